/*
 * The application model on the twins: the drive list refresh, the tick,
 * the extension check and takeover, and drives pulled without eject. Time
 * is the fake clock's; the event loop is spun only to run queued calls.
 */
#include "app_model.h"
#include "app_name.h"
#include "app_test_support.h"
#include "desktop_notifier.h"
#include "image.h"
#include "login_item.h"
#include "notifications.h"
#include "settings_store.h"
#include "texts.h"
#include "write_gate.h"
#include "fake_clock.h"
#include "memory_disk_source.h"
#include "memory_extension_probe.h"
#include "memory_login_item.h"
#include "memory_notifier.h"
#include "memory_settings_store.h"

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTimer>
#include <QSignalSpy>

#include <sys/stat.h>

using namespace std::chrono_literals;

namespace {

// Ten passes and not one, because a call run in one pass may queue the next: a change of the
// source queues a refresh, and a coroutine it resumes may queue more. No pass waits for events, so
// work that depends on real time is not finished here; tests with such work use spinUntil.
void settle()
{
    for (int i = 0; i < 10; i++)
        QCoreApplication::processEvents();
}

/* A clock whose waits can make something happen, as the world would while
 * the model waits. */
class EventfulClock : public FakeClock {
public:
    // Run at the end of every sleep. Left empty it does nothing, and a test may set it to nullptr
    // again to stop interfering halfway.
    std::function<void()> onSleep;
    QCoro::Task<> sleep(std::chrono::milliseconds d) override
    {
        // The base sleep comes first, so the hook acts when the wait is over and already counted.
        // With waits of 300 ms, the 20th call of the hook therefore stands for 6.0 s.
        co_await FakeClock::sleep(d);
        if (onSleep)
            onSleep();
    }
};

/* The shared container, counting the reads of its files. */
class CountingContainer : public memory_app_group_container {
public:
    // Tests set this back to 0 after make(), so that reads made while the model was built and
    // started do not count.
    int reads = 0;
    int read_file(const std::string &name, std::vector<uint8_t> *out) override
    {
        // Counted before the read is passed on, so a read that fails counts as well.
        reads++;
        return memory_app_group_container::read_file(name, out);
    }
};

// Each test fills the twins first and then calls make(), so the model meets a world that is
// already there. Later changes go through the same twins, followed by refreshDrives(), tick() or
// settle(), depending on which path is tested.
class Model : public ::testing::Test {
protected:
    // AppSettings is given the store, the login item and the gate, and the keeper is given the
    // clock. Members are constructed in the order of their declaration, so those four must stay
    // declared above the two that take them.
    Model() : settings(store, login, gate), keeper(clock) {}

    void SetUp() override
    {
        // The language is state of the whole process, and one test below leaves it on Spanish.
        // Without this line the English labels expected elsewhere would depend on the order of the
        // tests.
        setCurrentLanguage(kLanguageEnglish);
    }
    // The model goes while the twins it was handed are still alive.
    void TearDown() override { model.reset(); }

    // An unmounted NTFS partition on a USB stick. Pass it through mounted() to mount it, or change
    // single fields to make it something else.
    static DiskInfo volume(const QString &bsd, const QString &label, const QString &uuid)
    {
        DiskInfo d;
        d.bsdName = bsd;
        // The search starts at index 4 because "disk" itself contains an s. "disk10s1" has its
        // next s at index 6, which gives "disk10"; "disk2" has none, and left(-1) returns the
        // whole name.
        d.wholeBSDName = bsd.left(bsd.indexOf(QLatin1Char('s'), 4));
        d.volumeName = label;
        d.volumeUUID = uuid;
        d.mediaContent = QStringLiteral("Windows_NTFS");
        // The size also appears in the key of a volume that has no UUID, as "|1000000".
        d.mediaSize = 1000000;
        d.deviceProtocol = QStringLiteral("USB");
        d.deviceName = QStringLiteral("Stick");
        d.devicePath = QStringLiteral("/dev/x") + bsd;
        return d;
    }
    /* The volume mounted at /media/<label> by a driver of that type. */
    DiskInfo mounted(DiskInfo d, const QString &type, bool readOnly = false)
    {
        // Only the mount table and the returned copy are changed here. The caller still has to put
        // the copy into the source, or the model sees the mount but an old record. The path comes
        // from the label, so two volumes with one label would share it.
        d.mountPath = QStringLiteral("/media/") + d.volumeName;
        d.mountType = type;
        // The kind says which driver claims the volume, which is not the same as being mounted:
        // the takeover tests use a record of kind "corvane" without any mount.
        d.volumeKind = type == QLatin1String("fuse.corvane") ? QStringLiteral("corvane") : QStringLiteral("ntfs");
        MountEntry m;
        m.mountPoint = *d.mountPath;
        m.type = type;
        m.source = d.devicePath;
        m.readOnly = readOnly;
        // A device keeps at most one entry, so mounting it again replaces the driver type and the
        // read-only flag instead of adding a second line for the same device.
        source.mounts.removeIf([&](const MountEntry &e) { return e.source == d.devicePath; });
        source.mounts << m;
        return d;
    }
    // Takes the device out of the mount table only. The source's record keeps its mount path until
    // it is put again, which is how a record that lags behind the system is played.
    void unmountedAll(const QString &devicePath)
    {
        source.mounts.removeIf([&](const MountEntry &e) { return e.source == devicePath; });
    }
    // Sets the value under a name such as "ca.tevo.corvane.state.disk4s1" without announcing it. A
    // test then calls refreshDrives() to have it read, or posts the name to go through the
    // watcher.
    void state(const char *kind, const QString &bsd, uint64_t value)
    {
        center.poke(std::string("ca.tevo.corvane.") + kind + "." + bsd.toStdString(), value);
    }

    // Pass false to prepare the model between construction and start(), for example to mark a
    // drive busy before the first takeover. The tick is switched off in the services, so tests
    // call tick() themselves.
    AppModel &make(bool start = true)
    {
        AppModelServices s{.disks = source, .extension = probe, .clock = clock, .notify = center, .gate = gate,
                           .keeper = keeper, .capacity = {}, .tick = false};
        s.notices = &notifier;
        // A path missing from capacities gives no value, as a file system that cannot be read
        // would. The path is noted before the answer, so measured also shows failed attempts.
        s.capacity = [this](QString path) -> QCoro::Task<std::optional<Capacity>> {
            measured << path;
            co_return capacities.contains(path) ? std::optional<Capacity>(capacities.value(path)) : std::nullopt;
        };
        // When a test calls make() again, the new model is constructed before the old one is
        // destroyed. A test that must not have both alive resets the model first.
        model = std::make_unique<AppModel>(settings, s);
        // Records the request and mounts nothing, so the drive stays as it was in the source. That
        // is why the tests can tell "asked once" from "asked on every refresh". A forced mount is
        // noted as "disk4s1 force".
        model->actions().mount = [this](Drive d, bool force) -> QCoro::Task<> {
            mounts << d.info.bsdName + (force ? QStringLiteral(" force") : QString());
            if (onMount)
                onMount(d);
            co_return;
        };
        // Records the name only; the volume stays mounted in the table, so a later eject-all finds
        // the same drives again.
        model->actions().eject = [this](DiskInfo info) -> QCoro::Task<> {
            ejects << info.bsdName;
            co_return;
        };
        // start() leaves work in the event loop, so the list, the free space and the extension
        // state are settled before the test looks or attaches its signal spies.
        if (start) {
            model->start();
            settle();
        }
        return *model;
    }

    QStringList names() const
    {
        QStringList out;
        for (const Drive &d : model->drives())
            out << d.info.bsdName;
        return out;
    }

    // The order of these members matters: what another one is constructed from stands above it,
    // and the model comes last so that it is destroyed first.
    MemorySettingsStore store;
    MemoryLoginItem login;
    CountingContainer gate;
    AppSettings settings;
    MemoryDiskSource source;
    MemoryExtensionProbe probe;
    EventfulClock clock;
    memory_notify_center center;
    AwakeKeeper keeper;
    MemoryNotifier notifier;
    // Keyed by mount path, such as "/media/Ours", not by device name.
    QHash<QString, Capacity> capacities;
    QStringList measured;
    QStringList mounts, ejects;
    std::function<void(const Drive &)> onMount;
    std::unique_ptr<AppModel> model;
};

// The mount table decides who mounts a volume. The published state and repair count are then taken
// for our own mounts alone, while the BitLocker value is also read for a volume nobody mounted.
TEST_F(Model, DrivesFromTheMountTableAndTheExtensionsStates)
{
    source.put(volume("disk2s1", "Plain", "U2"));
    // Put second although it sorts last, so that the order expected below comes from the model and
    // not from the order of insertion.
    source.put(mounted(volume("disk10s1", "Ours", "U10"), "fuse.corvane"));
    source.put(mounted(volume("disk3s1", "Theirs", "U3"), "fuseblk", true));
    source.put(mounted(volume("disk4s1", "Odd", "U4"), "fuse.corvane"));
    source.put(mounted(volume("disk5s1", "Dirty", "U5"), "fuse.corvane"));
    source.put(mounted(volume("disk6s1", "Failed", "U6"), "fuse.corvane"));
    source.put(mounted(volume("disk7s1", "Kernel", "U7"), "ntfs3"));
    /* a type that only looks like ours is not ours */
    source.put(mounted(volume("disk8s1", "Lookalike", "U8"), "fuse.corvane-ntfs"));
    // The values used here read as 1 readWrite, 3 readOnlyDirty and 7 writeError. 12 belongs to no
    // known state and must come out as unknown, not as an error.
    state("state", "disk10s1", 1);
    state("repair", "disk10s1", 3);
    state("state", "disk3s1", 1); /* ignored: not ours */
    state("repair", "disk3s1", 5);
    state("state", "disk4s1", 12);
    state("state", "disk5s1", 3);
    state("state", "disk6s1", 7);
    // disk2s1 has no mount, yet its BitLocker value must arrive: it is how a locked volume is
    // recognised before anyone can mount it.
    state("bitlocker", "disk2s1", 1);
    AppModel &m = make();

    EXPECT_EQ(QStringList({"disk2s1", "disk3s1", "disk4s1", "disk5s1", "disk6s1", "disk7s1", "disk8s1", "disk10s1"}),
              names());
    struct Want {
        const char *bsd;
        Mounter mounter;
        VolumeState state;
        bool readOnly;
        uint64_t repairs;
        uint64_t bitLocker;
    };
    // Read-only has two sources here. For disk3s1 it comes from the mount entry, since the
    // published values are ignored; for disk5s1 the entry is read-write and the dirty state alone
    // makes it read-only. A write error is not read-only, although it does not count as writable
    // either.
    const Want table[] = {
        {"disk2s1", Mounter::none, VolumeState::unknown, false, 0, 1},
        {"disk3s1", Mounter::system, VolumeState::unknown, true, 0, 0},
        {"disk4s1", Mounter::corvane, VolumeState::unknown, false, 0, 0},
        {"disk5s1", Mounter::corvane, VolumeState::readOnlyDirty, true, 0, 0},
        {"disk6s1", Mounter::corvane, VolumeState::writeError, false, 0, 0},
        {"disk7s1", Mounter::system, VolumeState::unknown, false, 0, 0},
        {"disk8s1", Mounter::system, VolumeState::unknown, false, 0, 0},
        {"disk10s1", Mounter::corvane, VolumeState::readWrite, false, 3, 0},
    };
    for (const Want &w : table) {
        SCOPED_TRACE(w.bsd);
        std::optional<Drive> d = m.driveForBSDName(QLatin1String(w.bsd));
        ASSERT_TRUE(d);
        EXPECT_EQ(w.mounter, d->mounter);
        EXPECT_EQ(w.state, d->state);
        EXPECT_EQ(w.readOnly, d->mountedReadOnly);
        EXPECT_EQ(w.repairs, d->repairs);
        EXPECT_EQ(w.bitLocker, d->bitLocker);
        // The mount path and the mounter go together: a drive has both or neither.
        EXPECT_EQ(w.mounter != Mounter::none, d->info.mountPath.has_value());
    }
    EXPECT_EQ(7, m.mountedCount());
    EXPECT_EQ(2, m.writableCount()); /* disk4s1 and disk10s1: not the system's, not dirty, not failed */
    // Names are compared with their case, and a name that is not listed gives no drive instead of
    // an empty one.
    EXPECT_FALSE(m.driveForBSDName(QStringLiteral("DISK10S1")));
    EXPECT_FALSE(m.driveForBSDName(QStringLiteral("disk9s1")));

    /* the views' form */
    QVariantMap item = m.driveModel()->items().last().toMap();
    EXPECT_EQ(QStringLiteral("Ours"), item.value("name").toString());
    EXPECT_EQ(QStringLiteral("/dev/xdisk10s1"), item.value("deviceName").toString());
    EXPECT_EQ(QStringLiteral("readWrite"), item.value("status").toString());
    // Rows follow the sorted list, so row 1 is disk3s1 and row 5 below is disk7s1.
    EXPECT_EQ(QStringLiteral("systemReadOnly"), m.driveModel()->items()[1].toMap().value("status").toString());
    /* a read-write mount of the system's driver is not shown read-only */
    EXPECT_EQ(QStringLiteral("readWrite"), m.driveModel()->items()[5].toMap().value("status").toString());
}

/* Every state the extension publishes for a volume it serves, the read-only
 * ones and the others: whether the drive counts as mounted read-only, and
 * what its card says. */
TEST_F(Model, EveryPublishedStateOfOurMountReadsAsTheCardShowsIt)
{
    struct Want {
        VolumeState state;
        bool readOnly;
        const char *status;
        const char *statusText;
    };
    // An unknown state counts as writable, so a volume whose state was not published yet is not
    // shown as read-only. writeError is the one row that is neither read-only nor writable.
    const Want table[] = {
        {VolumeState::unknown, false, "readWrite", "Read & write"},
        {VolumeState::readWrite, false, "readWrite", "Read & write"},
        {VolumeState::readOnlyRequested, true, "readOnly", "Read-only"},
        {VolumeState::readOnlyDirty, true, "readOnly", "Read-only"},
        {VolumeState::readOnlyHibernated, true, "readOnly", "Read-only"},
        {VolumeState::readOnlyDevice, true, "readOnly", "Read-only"},
        {VolumeState::readOnlyUnsupported, true, "readOnly", "Read-only"},
        {VolumeState::writeError, false, "error", "Needs attention"},
        {VolumeState::readOnlyDamaged, true, "readOnly", "Read-only"},
        {VolumeState::lockedBitLocker, true, "readOnly", "Read-only"},
    };
    QStringList names;
    for (const Want &w : table) {
        // The raw value goes into the name, so every state gets its own drive: value 3 becomes
        // disk13s1 with the label State3 and the UUID U3.
        const QString n = QString::number(rawValue(w.state));
        names << QStringLiteral("disk1%1s1").arg(n);
        source.put(mounted(volume(names.last(), QStringLiteral("State") + n, QStringLiteral("U") + n),
                           QStringLiteral("fuse.corvane")));
        state("state", names.last(), rawValue(w.state));
    }
    AppModel &m = make();
    int writable = 0;
    for (size_t i = 0; i < std::size(table); ++i) {
        const Want &w = table[i];
        SCOPED_TRACE(names[int(i)].toStdString());
        std::optional<Drive> d = m.driveForBSDName(names[int(i)]);
        ASSERT_TRUE(d);
        EXPECT_EQ(Mounter::corvane, d->mounter);
        EXPECT_EQ(w.state, d->state);
        EXPECT_EQ(w.readOnly, d->mountedReadOnly);
        EXPECT_EQ(QString::fromUtf8(w.statusText), statusLabel(d->status()));
        // Looked up by name because the list is sorted by drive name while the table follows the
        // order written above.
        QVariantMap item;
        for (const QVariant &v : m.driveModel()->items())
            if (v.toMap().value("bsdName").toString() == names[int(i)])
                item = v.toMap();
        ASSERT_FALSE(item.isEmpty());
        EXPECT_EQ(w.readOnly, item.value("readOnly").toBool());
        EXPECT_EQ(QString::fromUtf8(w.status), item.value("status").toString());
        EXPECT_EQ(QString::fromUtf8(w.statusText), item.value("statusText").toString());
        // Adds 1 for a row that is not read-only and not in error. Only unknown and readWrite
        // qualify, hence the 2 below, which also guards the table itself against a careless edit.
        writable += !w.readOnly && w.state != VolumeState::writeError;
    }
    EXPECT_EQ(2, writable);
    EXPECT_EQ(writable, m.writableCount());
}

// A mount is matched by device first; when the table names the device differently, the mount path
// in the drive's record is enough.
TEST_F(Model, AMountFoundByItsPathWhenTheDeviceNameDiffers)
{
    DiskInfo d = mounted(volume("disk4s1", "Moved", "U4"), "fuse.corvane");
    // last() is the entry that mounted() has just appended, so nothing else may be mounted between
    // these two lines.
    source.mounts.last().source = QStringLiteral("/dev/mapper/other");
    source.put(d);
    make();
    EXPECT_EQ(Mounter::corvane, model->driveForBSDName("disk4s1")->mounter);
    EXPECT_EQ(QStringLiteral("/media/Moved"), model->driveForBSDName("disk4s1")->info.mountPath);

    /* gone from the table: not mounted, whatever the monitor's record says */
    source.mounts.clear();
    // The source still holds the record with the mount path. The model must drop the path all the
    // same, since the table no longer has it.
    model->refreshDrives();
    EXPECT_EQ(Mounter::none, model->driveForBSDName("disk4s1")->mounter);
    EXPECT_FALSE(model->driveForBSDName("disk4s1")->info.mountPath);
}

/* A name set while mounted shows at once, in the drive list and the tools'
 * lists, until the system's record reads the same; a drive that leaves, or
 * another volume under the same name, does not keep it. */
TEST_F(Model, ARenamedDriveShowsItsNewNameUntilTheSystemReadsIt)
{
    source.put(mounted(volume("disk4s1", "Old", "U4"), "fuse.corvane"));
    make();
    QSignalSpy changed(model.get(), &AppModel::drivesChanged);
    // The source is not touched: its record still says "Old". What shows from here on is the new
    // name laid over that record, in both lists and both models.
    model->toolDrives().renamed(QStringLiteral("disk4s1"), QStringLiteral("New"));
    EXPECT_EQ(1, changed.count());
    EXPECT_EQ(QStringLiteral("New"), model->driveForBSDName("disk4s1")->info.volumeName);
    EXPECT_EQ(QStringLiteral("New"), model->driveModel()->items()[0].toMap()[QStringLiteral("name")].toString());
    EXPECT_EQ(QStringLiteral("New"), model->toolDrives().driveForBSDName(QStringLiteral("disk4s1"))->info.volumeName);
    EXPECT_EQ(QStringLiteral("New"), model->toolDiskModel()->get(0)[QStringLiteral("volumeName")].toString());

    /* unmounted, the system not yet read it again: still the new name */
    unmountedAll(QStringLiteral("/dev/xdisk4s1"));
    model->refreshDrives();
    EXPECT_EQ(QStringLiteral("New"), model->driveForBSDName("disk4s1")->info.volumeName);

    /* the system reads it: its record rules again from then on */
    source.put(volume("disk4s1", "New", "U4"));
    model->refreshDrives();
    // A third name proves that the laid-over name is gone. Had it merely matched the record, "New"
    // would still hide "Later".
    source.put(volume("disk4s1", "Later", "U4"));
    model->refreshDrives();
    EXPECT_EQ(QStringLiteral("Later"), model->driveForBSDName("disk4s1")->info.volumeName);

    /* another volume under the same name is not renamed */
    model->toolDrives().renamed(QStringLiteral("disk4s1"), QStringLiteral("Mine"));
    // The kept name belongs to the volume, not to the device name: U5 under disk4s1 ends it.
    // Putting U4 back afterwards shows "Other" and not "Mine", so it was dropped and not just
    // hidden.
    source.put(volume("disk4s1", "Other", "U5"));
    model->refreshDrives();
    EXPECT_EQ(QStringLiteral("Other"), model->driveForBSDName("disk4s1")->info.volumeName);
    source.put(volume("disk4s1", "Other", "U4"));
    model->refreshDrives();
    EXPECT_EQ(QStringLiteral("Other"), model->driveForBSDName("disk4s1")->info.volumeName) << "forgotten";

    /* a name not listed: nothing */
    model->toolDrives().renamed(QStringLiteral("disk9s1"), QStringLiteral("Ghost"));
    EXPECT_FALSE(model->driveForBSDName("disk9s1"));
}

// Property signals are sent when the compared value differs, while disksChanged is sent once per
// refresh, here twice. Views bound to the properties thus do no work on a quiet tick.
TEST_F(Model, ARefreshThatChangesNothingChangesNoProperty)
{
    source.put(mounted(volume("disk4s1", "Ours", "U4"), "fuse.corvane"));
    state("state", "disk4s1", 1);
    // With a capacity at hand the first measurement is over before the spies are attached, so it
    // cannot add a change of its own.
    capacities.insert("/media/Ours", {1000, 400});
    make();
    QSignalSpy drives(model.get(), &AppModel::drivesChanged);
    QSignalSpy tools(model.get(), &AppModel::toolDisksChanged);
    QSignalSpy pulled(model.get(), &AppModel::pulledVolumesChanged);
    QSignalSpy announced(model.get(), &AppModel::disksChanged);
    model->refreshDrives();
    model->refreshDrives();
    settle();
    EXPECT_EQ(0, drives.count());
    EXPECT_EQ(0, tools.count());
    EXPECT_EQ(0, pulled.count());
    EXPECT_EQ(2, announced.count());

    state("state", "disk4s1", 3);
    model->refreshDrives();
    EXPECT_EQ(1, drives.count());
    EXPECT_TRUE(model->drives()[0].mountedReadOnly);
}

/* The views' drive list follows the drives row by row: a tick over
 * unchanged drives tells them nothing, a drive that comes or goes is one
 * row inserted or removed where it sorts, a drive whose state changes is
 * dataChanged for its row alone; never a reset. */
TEST_F(Model, TheDriveListChangesRowByRow)
{
    source.put(mounted(volume("disk2s1", "Two", "U2"), "fuse.corvane"));
    source.put(volume("disk4s1", "Four", "U4"));
    state("state", "disk2s1", 1);
    make();
    ItemListModel &list = *model->driveModel();
    // Checks the model's announcements against its contents on each change and aborts on the first
    // contradiction, such as a row count changed outside an insertion.
    QAbstractItemModelTester tester(&list, QAbstractItemModelTester::FailureReportingMode::Fatal);
    QSignalSpy inserted(&list, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(&list, &QAbstractItemModel::rowsRemoved);
    QSignalSpy changed(&list, &QAbstractItemModel::dataChanged);
    QSignalSpy reset(&list, &QAbstractItemModel::modelReset);
    // The signals carry the parent, the first and the last row. Each one adds two numbers, so {1,
    // 1} is a single insertion of row 1 alone.
    auto rowsOf = [](const QSignalSpy &spy) {
        QList<int> rows;
        for (const QList<QVariant> &args : spy)
            rows << args[1].toInt() << args[2].toInt();
        return rows;
    };

    model->tick();
    model->tick();
    settle();
    EXPECT_EQ(0, inserted.count() + removed.count() + changed.count());

    // put() tells the model by itself, so no refresh is asked for. disk3s1 sorts between disk2s1
    // and disk4s1 and must land in row 1.
    source.put(volume("disk3s1", "Three", "U3"));
    settle();
    EXPECT_EQ((QList<int>{1, 1}), rowsOf(inserted));
    EXPECT_EQ(QStringLiteral("Three"), list.get(1).value("volumeName").toString());

    state("state", "disk2s1", 3);
    model->refreshDrives();
    // An assertion that stops the test, since the next lines index into the spy. dataChanged names
    // the top left and bottom right index, and both must be row 0.
    ASSERT_EQ(1, changed.count());
    EXPECT_EQ(0, changed[0][0].toModelIndex().row());
    EXPECT_EQ(0, changed[0][1].toModelIndex().row());
    EXPECT_EQ(QStringLiteral("readOnly"), list.get(0).value("status").toString());

    // After the insertion disk4s1 has moved to row 2. The activity is no part of the disk's
    // record, yet it must show as a change of that row.
    model->work().start("disk4s1", DriveActivity::mounting);
    model->refreshDrives();
    ASSERT_EQ(2, changed.count());
    EXPECT_EQ(2, changed[1][0].toModelIndex().row());
    EXPECT_TRUE(list.get(2).value("busy").toBool());

    // The table is cleared before the record goes, so the refresh caused by the removal finds no
    // mount left for it.
    unmountedAll(QStringLiteral("/dev/xdisk2s1"));
    source.remove("disk2s1");
    settle();
    EXPECT_EQ((QList<int>{0, 0}), rowsOf(removed));
    EXPECT_EQ(2, list.count());
    EXPECT_EQ(0, reset.count());
}

// No refresh and no settle() follows the setters: the change of a setting must reach the row
// directly, once per setter, and leave the other volume's row alone.
TEST_F(Model, WhatTheSettingsKeepForAVolumeChangesItsRowAlone)
{
    source.put(mounted(volume("disk2s1", "Two", "U2"), "fuse.corvane"));
    source.put(volume("disk4s1", "Four", "U4"));
    make();
    ItemListModel &list = *model->driveModel();
    ASSERT_EQ(2, list.count());
    const QVariantMap before = list.get(1);
    EXPECT_FALSE(before.value("keptReadOnly").toBool());
    EXPECT_FALSE(before.value("keptAwake").toBool());
    // A speed that was not measured is an invalid value, not a pair of zeros, so a view can tell
    // the two apart.
    EXPECT_FALSE(before.value("speed").isValid());
    QSignalSpy changed(&list, &QAbstractItemModel::dataChanged);

    settings.setReadOnly(QStringLiteral("U4"), true);
    settings.setAwake(QStringLiteral("U4"), true);
    settings.setDriveSpeed(QStringLiteral("U4"), 92.5, 140);
    ASSERT_EQ(3, changed.count());
    for (const QList<QVariant> &args : changed)
        EXPECT_EQ(1, args[0].toModelIndex().row());
    const QVariantMap after = list.get(1);
    EXPECT_TRUE(after.value("keptReadOnly").toBool());
    EXPECT_TRUE(after.value("keptAwake").toBool());
    EXPECT_EQ((QVariantMap{{"write", 92.5}, {"read", 140.0}}), after.value("speed").toMap());
    EXPECT_FALSE(list.get(0).value("keptReadOnly").toBool());

    settings.setReadOnly(QStringLiteral("U4"), false);
    EXPECT_FALSE(list.get(1).value("keptReadOnly").toBool());
}

TEST_F(Model, WithoutNTFSDrivesNothingIsReadButTheToolsListIsBuilt)
{
    DiskInfo stick = volume("disk4s1", "Stick", "US");
    // The partition type alone could fit NTFS, but the kind says exFAT, so this is no drive of
    // ours though the tools may use it.
    stick.mediaContent = QStringLiteral("Microsoft Basic Data");
    stick.volumeKind = QStringLiteral("exfat");
    source.put(stick);
    make();
    QSignalSpy announced(model.get(), &AppModel::disksChanged);
    // Set to 0 after make(), so the two counters show this one refresh. With no NTFS drive the
    // mount table and the gate's files are left unread, but disksChanged is still sent.
    source.mountTableReads = 0;
    gate.reads = 0;
    model->refreshDrives();
    EXPECT_EQ(0, source.mountTableReads);
    EXPECT_EQ(0, gate.reads);
    EXPECT_EQ(1, announced.count());
    EXPECT_TRUE(model->drives().isEmpty());
    ASSERT_EQ(1, model->toolDisks().size());
    EXPECT_EQ(QStringLiteral("disk4s1"), model->toolDisks()[0].bsdName);
}

TEST_F(Model, TheGateLocksAVolumeUntilItsKeyLeaves)
{
    source.put(mounted(volume("disk4s1", "Ours", "ab-cd"), "fuse.corvane"));
    state("state", "disk4s1", 1);
    // Written before the model exists, so the lock has to be found in the shared container and not
    // learned from a signal. Its key differs in case from the volume's UUID, and the two must
    // still match.
    settings.setReadOnly("ab-cd", true); /* the gate holds it upper-cased */
    make();
    ASSERT_EQ(std::vector<std::string>{"AB-CD"}, loadWriteGate(gate).lockedVolumes);
    EXPECT_GT(gate.reads, 0);
    // The extension says read-write (1), but the lock outranks it. Once the key is gone, the same
    // published 1 makes the drive writable again.
    EXPECT_TRUE(model->drives()[0].mountedReadOnly);
    EXPECT_EQ(0, model->writableCount());
    settings.setReadOnly("ab-cd", false);
    model->refreshDrives();
    EXPECT_FALSE(model->drives()[0].mountedReadOnly);
    EXPECT_EQ(1, model->writableCount());
}

TEST_F(Model, APulledVolumeMountedCleanlyIsForgotten)
{
    // Stored before make(), because the model reads the list when it is constructed.
    store.setValue("pulledVolumes", QVariantMap{{"U4", "Ours"}, {"U5", "Dirty"}});
    source.put(mounted(volume("disk4s1", "Ours", "U4"), "fuse.corvane"));
    source.put(mounted(volume("disk5s1", "Dirty", "U5"), "fuse.corvane"));
    state("state", "disk4s1", 2);
    state("state", "disk5s1", 3);
    make();
    EXPECT_EQ(2, model->pulledVolumes().size()); /* read-only states keep the entries */
    // Only now is U4 served read-write, which shows that it was mounted without trouble. U5 stays
    // dirty and keeps its entry, and the shorter list must also reach the store.
    state("state", "disk4s1", 1);
    model->refreshDrives();
    EXPECT_EQ((QMap<QString, QString>{{"U5", "Dirty"}}), model->pulledVolumes());
    EXPECT_EQ((QVariantMap{{"U5", "Dirty"}}), store.value("pulledVolumes").toMap());
}

TEST_F(Model, WatchersFollowTheDrivesAndWhatLeavesIsForgotten)
{
    source.put(mounted(volume("disk4s1", "Ours", "U4"), "fuse.corvane"));
    capacities.insert("/media/Ours", {1000, 400});
    make();
    const std::string name = "ca.tevo.corvane.state.disk4s1";
    ASSERT_EQ(QStringList{"disk4s1"}, model->watchedNames());
    // Kept for comparison with the count after the drive comes back: a higher one proves a fresh
    // registration instead of a leftover.
    const int reads = center.registrations(name);

    /* a posted state refreshes the list */
    QSignalSpy drives(model.get(), &AppModel::drivesChanged);
    // poke() sets the value, post() announces it and dispatch() delivers the announcement. No
    // refresh is called, so the list can change only through the watcher.
    center.poke(name, 3);
    center.post(name);
    center.dispatch();
    settle();
    EXPECT_EQ(1, drives.count());
    EXPECT_EQ(VolumeState::readOnlyDirty, model->drives()[0].state);

    // Leaves something in each place that is kept per device name: activity, problem, takeover
    // mark and driver space. Device names are given out again, so anything left behind would stick
    // to the next drive called disk4s1.
    model->work().start("disk4s1", DriveActivity::unmounting);
    model->work().fail("disk4s1", "no");
    model->autoHandled().insert("disk4s1");
    EXPECT_TRUE(model->driverSpace().contains("disk4s1"));
    const size_t tokens = center.live_tokens();
    unmountedAll(QStringLiteral("/dev/xdisk4s1"));
    source.remove("disk4s1");
    settle();
    EXPECT_TRUE(model->drives().isEmpty());
    EXPECT_TRUE(model->watchedNames().isEmpty());
    // One token per watched name: the removal gives back exactly that one, and the return of the
    // drive takes it again.
    EXPECT_EQ(tokens - 1, center.live_tokens());
    EXPECT_FALSE(model->work().busy("disk4s1"));
    EXPECT_FALSE(model->work().hasProblem("disk4s1"));
    EXPECT_FALSE(model->autoHandled().contains("disk4s1"));
    EXPECT_FALSE(model->driverSpace().contains("disk4s1"));

    /* back under the same name: watched anew, nothing of before */
    source.put(volume("disk4s1", "Ours", "U4"));
    settle();
    EXPECT_EQ(QStringList{"disk4s1"}, model->watchedNames());
    EXPECT_EQ(tokens, center.live_tokens());
    EXPECT_GT(center.registrations(name), reads);
    EXPECT_FALSE(model->drives()[0].activity);
    EXPECT_FALSE(model->drives()[0].problem);

    /* a name the service refuses is watched no further, and nothing breaks */
    center.refuse("ca.tevo.corvane.state.disk5s1");
    source.put(volume("disk5s1", "Other", "U5"));
    settle();
    // The refused name is still among the watched names. The copy is sorted because the order of
    // watchedNames() is not what is tested.
    EXPECT_EQ(QStringList({"disk4s1", "disk5s1"}), [&] {
        QStringList w = model->watchedNames();
        w.sort();
        return w;
    }());
}

TEST_F(Model, FreeSpaceIsMeasuredAndTheExtensionsCountUsedWhenItFits)
{
    source.put(mounted(volume("disk4s1", "Ours", "U4"), "fuse.corvane"));
    source.put(mounted(volume("disk5s1", "Theirs", "U5"), "fuseblk"));
    source.put(volume("disk6s1", "Off", "U6"));
    capacities.insert("/media/Ours", {1000, 400});
    capacities.insert("/media/Theirs", {2000, 1500});
    struct Case {
        uint64_t counted;
        int64_t free;
    };
    // The volume holds 1000 bytes with 400 measured free. A count of 300 is used; 1000 equals the
    // total and is still used; 1001 cannot fit and falls back to 400; 0 stands for no count and
    // also gives 400.
    const Case cases[] = {{300, 300}, {1000, 1000}, {1001, 400}, {0, 400}};
    make();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.counted);
        state("free", "disk4s1", c.counted);
        // 10 would fit into the 2000 bytes of that volume, so the expected 1500 shows that the
        // count is passed over because of the driver and not because of its size.
        state("free", "disk5s1", 10); /* the system's mounts are not counted by the extension */
        model->refreshDrives();
        EXPECT_EQ(1000, model->driveForBSDName("disk4s1")->totalBytes);
        EXPECT_EQ(c.free, model->driveForBSDName("disk4s1")->freeBytes);
        EXPECT_EQ(2000, model->driveForBSDName("disk5s1")->totalBytes);
        EXPECT_EQ(1500, model->driveForBSDName("disk5s1")->freeBytes);
        EXPECT_EQ(0, model->driveForBSDName("disk6s1")->totalBytes);
    }
    EXPECT_FALSE(measured.contains("/media/Off"));

    /* a capacity that cannot be read leaves the last figures */
    capacities.remove("/media/Ours");
    model->refreshDrives();
    EXPECT_EQ(1000, model->driveForBSDName("disk4s1")->totalBytes);
    EXPECT_FALSE(model->spaceRefreshRunning());
}

// A measurement asked for while one runs is remembered and not started. However many requests
// arrive meanwhile, they lead to one more round after the current one.
TEST_F(Model, OneMeasurementAtATime)
{
    source.put(mounted(volume("disk4s1", "Ours", "U4"), "fuse.corvane"));
    AppModelServices s{.disks = source, .extension = probe, .clock = clock, .notify = center, .gate = gate,
                       .keeper = keeper, .capacity = {}, .tick = false};
    s.notices = &notifier;
    // Used here for its released signal alone: every release() lets the measurement that is
    // waiting go on.
    MemoryExtensionProbe gateKeeper;
    int started = 0;
    s.capacity = [&](QString) -> QCoro::Task<std::optional<Capacity>> {
        // Counted before the wait, so it shows measurements begun and not those finished.
        started++;
        co_await qCoro(&gateKeeper, &MemoryExtensionProbe::released);
        co_return Capacity{500, 100};
    };
    model = std::make_unique<AppModel>(settings, s);
    model->start();
    settle();
    // The first measurement is still held, so neither this refresh nor the tick may begin another;
    // both only leave a request.
    model->refreshDrives();
    model->tick();
    EXPECT_EQ(1, started);
    EXPECT_TRUE(model->spaceRefreshRunning());
    /* a drive mounted during the measurement: the figures asked for
     * meanwhile (by the list and the tick) are measured once, after it */
    source.put(mounted(volume("disk5s1", "Late", "U5"), "fuse.corvane"));
    model->refreshDrives();
    gateKeeper.release();
    settle();
    EXPECT_EQ(500, model->driveForBSDName("disk4s1")->totalBytes);
    // The first round has ended and the remembered one has begun with disk4s1. disk5s1 has to wait
    // for the next release, which brings the count to 3: one drive in the first round, two in the
    // second.
    EXPECT_EQ(2, started);
    EXPECT_TRUE(model->spaceRefreshRunning());
    gateKeeper.release();
    settle();
    EXPECT_EQ(3, started); /* the second goes over both drives, one after the other */
    // Ends the last measurement. A fourth start would mean that the remembered request was not
    // cleared when its round began, and nothing may be left waiting on the local object when the
    // test returns.
    gateKeeper.release();
    settle();
    EXPECT_EQ(3, started);
    EXPECT_FALSE(model->spaceRefreshRunning());
    EXPECT_EQ(500, model->driveForBSDName("disk5s1")->totalBytes);
}

// Left out are internal disks, media of size 0 and disk images. Both partitions and whole disks
// may pass, as other tests show, so isWhole is not what decides here.
TEST_F(Model, TheDisksTheToolsMayUse)
{
    DiskInfo kept = volume("disk10", "Big", "");
    kept.isWhole = true;
    DiskInfo small = volume("disk2", "Small", "");
    small.isWhole = true;
    DiskInfo internal = volume("disk0", "Sys", "");
    internal.isInternal = true;
    DiskInfo empty = volume("disk3", "", "");
    empty.mediaSize = 0;
    DiskInfo image = volume("disk5", "Img", "");
    // The two images are told apart on purpose: this one is known by its protocol alone, the next
    // by its device name alone, in mixed case and with USB still as its protocol.
    image.deviceProtocol = QStringLiteral("Virtual Interface");
    DiskInfo named = volume("disk6", "Img2", "");
    named.deviceName = QStringLiteral("Apple DISK IMAGE media");
    for (const DiskInfo &d : {kept, small, internal, empty, image, named})
        source.put(d);
    make();
    QStringList tools;
    for (const DiskInfo &d : model->toolDisks())
        tools << d.bsdName;
    EXPECT_EQ(QStringList({"disk2", "disk10"}), tools);
}

// Runs of digits compare as numbers and letters without regard to case. So disk2s10 follows
// disk2s2, and Disk3 falls between disk2 and disk10 instead of before all the lower-case names.
TEST_F(Model, NaturalOrderOfNames)
{
    QList<DiskInfo> disks;
    for (const char *n : {"disk10s1", "disk2s10", "disk2s1", "Disk3", "disk2s2", "disk1"}) {
        DiskInfo d;
        d.bsdName = QLatin1String(n);
        disks << d;
    }
    sortDisksByBSDName(disks);
    QStringList out;
    for (const DiskInfo &d : disks)
        out << d.bsdName;
    EXPECT_EQ(QStringList({"disk1", "disk2s1", "disk2s2", "disk2s10", "Disk3", "disk10s1"}), out);
}

TEST_F(Model, AnEjectRecordGoesAfterTwelveSeconds)
{
    make();
    QSignalSpy spy(model.get(), &AppModel::ejectedChanged);
    const QDateTime t0 = clock.now();
    model->appendEjected({QUuid::createUuid(), "A", "/dev/sdb", true, t0});
    // Ejected 1 ms after A, so that one step of the clock can separate them: at 12.001 s A is past
    // the limit while B is exactly 12.000 s old and stays.
    model->appendEjected({QUuid::createUuid(), "B", "/dev/sdc", false, t0.addMSecs(1)});
    // Drops the signals of the two additions, so the counts below belong to the ticks.
    spy.clear();
    clock.advance(12000ms);
    model->tick();
    EXPECT_EQ(2, model->ejected().size()); /* exactly 12.0 s: kept */
    EXPECT_EQ(0, spy.count());
    clock.advance(1ms);
    model->tick();
    ASSERT_EQ(1, model->ejected().size());
    EXPECT_EQ(QStringLiteral("B"), model->ejected()[0].name);
    EXPECT_EQ(1, spy.count());
    /* the views' list lost that one row */
    ASSERT_EQ(1, model->ejectedModel()->count());
    EXPECT_EQ(QStringLiteral("B"), model->ejectedModel()->get(0).value("name").toString());
}

TEST_F(Model, TheTickReadsTheDisksAgainOnlyFromASourceThatMissesChanges)
{
    /* a source that reports every change is not read again by the tick
     * while nothing is mounted; one that may miss a change is, and so is
     * any source while a volume is mounted; the change then shows */
    struct Case {
        bool reports, mounted;
    };
    for (const Case c : {Case{true, false}, Case{false, false}, Case{true, true}}) {
        SCOPED_TRACE(std::string(c.reports ? "reports every change" : "may miss a change") +
                     (c.mounted ? ", mounted" : ""));
        const bool walks = c.mounted || !c.reports;
        // Set before make(), so the model knows from its start what kind of source it has.
        source.reportsChanges = c.reports;
        DiskInfo old = volume("disk4s1", "OLD", "U1");
        if (c.mounted)
            old = mounted(old, QStringLiteral("ntfs3"));
        source.put(old);
        make();
        ASSERT_EQ(1, model->drives().size());
        DiskInfo renamed = old;
        renamed.volumeName = QStringLiteral("NEW");
        // Changes the record without telling anyone, as a source that misses a change would. Only
        // a new reading of the disks can find the name.
        source.putQuietly(renamed);
        source.describeCalls = 0;
        model->tick();
        model->tick();
        settle();
        // There is one disk, so each tick that reads again describes it once: 2 for two ticks, and
        // 0 when the tick trusts the source.
        EXPECT_EQ(walks ? 2 : 0, source.describeCalls);
        EXPECT_EQ(walks ? QStringLiteral("NEW") : QStringLiteral("OLD"), model->drives()[0].info.volumeName);
        /* what the source does report reaches the list at once */
        renamed.volumeName = QStringLiteral("NEWER");
        source.put(renamed);
        settle();
        EXPECT_EQ(QStringLiteral("NEWER"), model->drives()[0].info.volumeName);
        // The model goes before the drive is removed. Otherwise it would see a mounted volume
        // vanish and could record it as unplugged in the store shared with the next round.
        model.reset();
        source.remove("disk4s1");
        source.mounts.clear();
    }
}

TEST_F(Model, TheTickChecksTheExtensionOnlyWhileNotEnabled)
{
    probe.answer = ExtensionState::disabled;
    make();
    EXPECT_EQ(ExtensionState::disabled, model->extensionState());
    EXPECT_EQ(1, probe.stateCalls);
    model->tick();
    model->tick();
    settle();
    // One look-up at the start and one per tick. Each must be over before the next tick, or that
    // tick would start none.
    EXPECT_EQ(3, probe.stateCalls);
    EXPECT_EQ(3, probe.ownerCalls);

    probe.answer = ExtensionState::enabled;
    // This tick still asks, since the last known state is disabled. Its answer is what stops the
    // later ticks from asking.
    model->tick();
    settle();
    EXPECT_EQ(ExtensionState::enabled, model->extensionState());
    const int calls = probe.stateCalls;
    model->tick();
    model->tick();
    settle();
    EXPECT_EQ(calls, probe.stateCalls);

    /* becoming active asks again: disabled meanwhile; nothing mounted changes */
    probe.answer = ExtensionState::disabled;
    // Once enabled, the tick no longer asks, so coming to the front is the way to notice that the
    // extension was switched off. The hold on the system's own mounts must end with it.
    model->applicationBecameActive();
    settle();
    EXPECT_EQ(ExtensionState::disabled, model->extensionState());
    EXPECT_FALSE(model->monitor().holdSystemMounts);
}

TEST_F(Model, OneLookUpInFlight)
{
    probe.answer = ExtensionState::notInstalled;
    // With hold set, the probe's answers wait for release(), which keeps a look-up open for as
    // long as the test needs.
    probe.hold = true;
    make();
    QSignalSpy spy(model.get(), &AppModel::extensionStateChanged);
    for (int i = 0; i < 5; i++)
        model->tick();
    model->applicationBecameActive();
    settle();
    EXPECT_EQ(1, probe.ownerCalls);
    EXPECT_TRUE(model->extensionCheckRunning());
    // A look-up asks for the other owner and for the state, and each answer needs a release of its
    // own; hence the pairs, with settle() in between to let the second question be asked.
    probe.release();
    settle();
    probe.release();
    settle();
    EXPECT_EQ(1, probe.stateCalls);
    EXPECT_FALSE(model->extensionCheckRunning());
    EXPECT_EQ(ExtensionState::notInstalled, model->extensionState());
    EXPECT_EQ(1, spy.count());
    model->tick();
    EXPECT_EQ(2, probe.ownerCalls);
    // The look-up begun by the last tick is brought to its end, so nothing is still waiting when
    // the model is destroyed.
    probe.release();
    settle();
    probe.release();
    settle();
}

TEST_F(Model, TheForeignOwnerChangesOnlyWhenItDiffers)
{
    probe.owner = QStringLiteral("ntfs-3g");
    make();
    QSignalSpy spy(model.get(), &AppModel::foreignExtensionOwnerChanged);
    EXPECT_EQ(QStringLiteral("ntfs-3g"), model->foreignExtensionOwner());
    model->tick();
    settle();
    EXPECT_EQ(0, spy.count());
    // No owner is an empty optional, and going from a name to none is a change like any other.
    probe.owner.reset();
    model->tick();
    settle();
    EXPECT_EQ(1, spy.count());
    EXPECT_FALSE(model->foreignExtensionOwner());
}

/* Nothing publishes the state of a volume nobody mounted: a BitLocker
 * signature is enough to know it locked. It is not handed to the mount;
 * once served (unlocked) it is the extension's state that counts. */
TEST_F(Model, ABitLockerSignatureNobodyMountedIsLocked)
{
    DiskInfo locked = volume("disk5s1", "", "");
    // The signature in the disk's own record is the only sign here; nothing is published for
    // disk5s1 until further down.
    locked.fileSystemType = QStringLiteral("BitLocker");
    source.put(locked);
    DiskInfo plain = volume("disk2s1", "Plain", "U2");
    plain.fileSystemType = QStringLiteral("ntfs");
    source.put(plain);
    probe.answer = ExtensionState::enabled;
    make();
    std::optional<Drive> d = model->driveForBSDName(QStringLiteral("disk5s1"));
    ASSERT_TRUE(d);
    EXPECT_EQ(1u, d->bitLocker & 1);
    EXPECT_EQ(DriveStatus::lockedBitLocker, d->status().kind);
    EXPECT_EQ(QStringLiteral("Locked (BitLocker)"), statusLabel(d->status()));
    EXPECT_EQ(0u, model->driveForBSDName(QStringLiteral("disk2s1"))->bitLocker);
    EXPECT_EQ(QStringList{"disk2s1"}, mounts) << "the locked volume was handed to the mount";
    // Marked as handled although nothing was mounted: unlocking is up to the user, and without the
    // mark each refresh would consider the volume again.
    EXPECT_TRUE(model->autoHandled().contains("disk5s1"));

    /* unlocked and served: the extension's published state is what shows */
    source.put(mounted(locked, "fuse.corvane", true));
    // The value is 513, so the low bit that meant locked above is still set. Since the volume is
    // now mounted, the status must come from the mount, which is read-only, and not from that bit.
    state("bitlocker", "disk5s1", 1 | (2 << 8));
    model->refreshDrives();
    d = model->driveForBSDName(QStringLiteral("disk5s1"));
    ASSERT_TRUE(d);
    EXPECT_EQ(uint64_t(1 | (2 << 8)), d->bitLocker);
    EXPECT_EQ(DriveStatus::readOnly, d->status().kind);
}

// The takeover covers volumes nobody mounted and those another driver serves. Each drive is marked
// once it was dealt with, and the mark keeps a later refresh or tick from mounting it again.
TEST_F(Model, EnabledAtStartTakesOverEachDriveOnce)
{
    source.put(volume("disk2s1", "Plain", "U2"));
    source.put(mounted(volume("disk3s1", "Theirs", "U3"), "fuseblk", true));
    source.put(mounted(volume("disk4s1", "Ours", "U4"), "fuse.corvane"));
    source.put(volume("disk5s1", "Locked", "U5"));
    state("bitlocker", "disk5s1", 1);
    source.put(volume("disk6s1", "Busy", "U6"));
    probe.answer = ExtensionState::enabled;
    // Not started yet, so that disk6s1 is already busy when the first takeover looks at the
    // drives.
    make(false);
    model->work().start("disk6s1", DriveActivity::mounting);
    model->start();
    settle();
    EXPECT_EQ(ExtensionState::enabled, model->extensionState());
    EXPECT_TRUE(model->monitor().holdSystemMounts);
    // Sorted in a copy because the order in which the mounts are asked for is not promised.
    QStringList sorted = mounts;
    sorted.sort();
    EXPECT_EQ(QStringList({"disk2s1", "disk3s1"}), sorted);
    EXPECT_TRUE(model->autoHandled().contains("disk4s1")); /* ours already: handled, never mounted */
    EXPECT_TRUE(model->autoHandled().contains("disk5s1")); /* locked: the user's step */
    EXPECT_FALSE(model->autoHandled().contains("disk6s1")); /* busy: looked at again later */

    /* the user unmounts ours: the takeover leaves it alone */
    unmountedAll(QStringLiteral("/dev/xdisk4s1"));
    // Ending the activity starts nothing by itself here; the refresh and the tick give the
    // takeover its next look. disk6s1 was not marked while busy and is mounted now, but disk4s1
    // was marked and stays as the user left it.
    model->work().finish("disk6s1");
    model->refreshDrives();
    model->tick();
    settle();
    sorted = mounts;
    sorted.sort();
    EXPECT_EQ(QStringList({"disk2s1", "disk3s1", "disk6s1"}), sorted);

    /* after clearProblems a drive is considered again */
    model->work().fail("disk2s1", "x");
    // Takes the takeover mark away together with the problem, and leads to a new attempt without a
    // tick. That makes two requests for disk2s1 in all.
    model->clearProblems({"disk2s1"});
    settle();
    EXPECT_FALSE(model->driveForBSDName("disk2s1")->problem);
    EXPECT_EQ(2, mounts.count("disk2s1"));
}

TEST_F(Model, AnUnclaimedVolumeWaitsBrieflyThenIsMounted)
{
    source.put(volume("disk2s1", "Plain", "U2"));
    probe.answer = ExtensionState::enabled;
    make();
    EXPECT_EQ(QStringList{"disk2s1"}, mounts);
    // Three waits of 0.3 s, 0.9 s in total, give another mount the chance to appear first. They
    // are the fake clock's, so the test itself does not wait.
    EXPECT_EQ((QList<std::chrono::milliseconds>{300ms, 300ms, 300ms}), clock.sleeps());
}

TEST_F(Model, AClaimedVolumeServedWithinEightSecondsIsNotMountedAgain)
{
    DiskInfo claimed = volume("disk2s1", "Claimed", "U2");
    // The kind names our driver while there is no mount yet: the system is expected to mount the
    // volume through the extension, so the wait is longer than for an unclaimed one.
    claimed.volumeKind = QStringLiteral("corvane");
    source.put(claimed);
    probe.answer = ExtensionState::enabled;
    int waits = 0;
    clock.onSleep = [&] {
        // The count rises on each wait of 0.3 s, so 20 is 6.0 s, inside the limit of 8 s. The
        // takeover has to notice the mount and stop waiting right there, which the 20 waits below
        // confirm.
        if (++waits == 20) /* 6 s in: the system mounts it through the extension */
            source.put(mounted(claimed, "fuse.corvane"));
    };
    make();
    EXPECT_TRUE(mounts.isEmpty());
    EXPECT_EQ(20, waits);
    EXPECT_EQ(Mounter::corvane, model->driveForBSDName("disk2s1")->mounter);

    /* not served in time: mounted after 8 s */
    DiskInfo late = volume("disk3s1", "Late", "U3");
    late.volumeKind = QStringLiteral("corvane");
    clock.clearSleeps();
    // Without this the hook would go on counting and could touch the first drive again during the
    // second wait.
    clock.onSleep = nullptr;
    source.put(late);
    settle();
    EXPECT_EQ(QStringList{"disk3s1"}, mounts);
    // After 26 waits 7.8 s have passed, still within the limit; the 27th brings 8.1 s, and the
    // mount is asked for.
    EXPECT_EQ(27, clock.sleeps().size()); /* 0 .. 8.1 s in steps of 0.3 s */
}

TEST_F(Model, ADriveAUserActsOnDuringTheWaitIsLeftToThatAction)
{
    source.put(volume("disk2s1", "Plain", "U2"));
    probe.answer = ExtensionState::enabled;
    // The hook first runs inside start(), when make() has already set the model. The drive becomes
    // busy after the takeover has chosen it, so the takeover has to look at the activity again
    // after waiting.
    clock.onSleep = [&] { model->work().start("disk2s1", DriveActivity::mounting); };
    make();
    EXPECT_TRUE(mounts.isEmpty());
}

TEST_F(Model, EjectAllEjectsEachMountedDiskOnce)
{
    DiskInfo a = mounted(volume("disk4s1", "A", "UA"), "fuse.corvane");
    DiskInfo b = mounted(volume("disk4s2", "B", "UB"), "fuseblk");
    DiskInfo c = volume("disk5s1", "C", "UC");
    DiskInfo d = mounted(volume("disk6s1", "D", "UD"), "fuse.corvane");
    for (const DiskInfo &x : {a, b, c, d})
        source.put(x);
    make();
    await(model->ejectAll());
    // Two volumes of disk4 give one eject, under the name of the first. disk5s1 is not mounted and
    // is left out, and the other driver's volumes do not change the count.
    EXPECT_EQ(QStringList({"disk4s1", "disk6s1"}), ejects);
}

TEST_F(Model, AnExpectedRemovalIsReleasedAfterTwentySeconds)
{
    make();
    model->expectedRemovals().insert("disk4");
    // An eject that never led to a removal must not silence the notice for good. The 20 s pass on
    // the fake clock, and a name that is not in the set is accepted without effect.
    await(model->releaseExpectedRemoval("disk4"));
    EXPECT_FALSE(model->expectedRemovals().contains("disk4"));
    EXPECT_EQ(20000ms, clock.sleeps().last());
    await(model->releaseExpectedRemoval("disk9")); /* not there: nothing */
}

TEST_F(Model, KeepAwakeGoesToTheSettings)
{
    DiskInfo d = volume("disk4s1", "A", "UA");
    make();
    // Works from the record passed in: the drive was not put into the source. The setting is kept
    // under the volume's UUID, so it follows the volume to another device name.
    EXPECT_TRUE(model->setKeepAwake(true, d));
    EXPECT_EQ(QStringList{"UA"}, settings.awakeDrives());
    EXPECT_TRUE(model->setKeepAwake(false, d));
    EXPECT_TRUE(settings.awakeDrives().isEmpty());
}

/* ---- unplugged without eject ---- */

TEST_F(Model, TheUnpluggedNoticeInThreeLanguages)
{
    const std::string app = appDisplayName();
    struct Case {
        int language;
        QString title, body;
    };
    const Case cases[] = {
        {kLanguageEnglish, QString::fromUtf8("\u201CPhotos\u201D was unplugged without being ejected"),
         QString::fromStdString("Something being written may be incomplete. The next time it is plugged in, " + app +
                                " checks it or offers to. Use Eject before unplugging.")},
        {kLanguageFrench, QString::fromUtf8("\u00AB Photos \u00BB a été débranché sans être éjecté"),
         QString::fromStdString("Une écriture en cours a pu rester incomplète. Au prochain branchement, " + app +
                                " le vérifie ou propose de le faire. Utilisez Éjecter avant de débrancher.")},
        {kLanguageSpanish, QString::fromUtf8("\u201CPhotos\u201D se desconectó sin expulsarlo"),
         QString::fromStdString("Algo que se estaba escribiendo puede haber quedado incompleto. La próxima vez que se "
                                "conecte, " + app + " lo verifica u ofrece hacerlo. Use Expulsar antes de desconectar.")},
    };
    make();
    QSignalSpy notes(model.get(), &AppModel::driveNote);
    for (const Case &c : cases) {
        // Switched after the model was built, so the texts must be looked up when the notice is
        // made and not kept from construction.
        setCurrentLanguage(c.language);
        model->handleUnsafeRemoval(mounted(volume("disk4s1", "Photos", "UP"), "fuse.corvane"));
        ASSERT_FALSE(notes.isEmpty());
        // Taken out of the spy, so every round sees its own note. The note holds the name, the
        // body, a flag that is false here and the title; the desktop notice must carry the same
        // words.
        QList<QVariant> note = notes.takeLast();
        EXPECT_EQ(QStringLiteral("Photos"), note[0].toString());
        EXPECT_EQ(c.body, note[1].toString());
        EXPECT_FALSE(note[2].toBool());
        EXPECT_EQ(c.title, note[3].toString());
        EXPECT_EQ(c.title, notifier.notices.last().title);
        EXPECT_EQ(c.body, notifier.notices.last().body);
    }
    /* the same volume three times: one entry */
    EXPECT_EQ((QMap<QString, QString>{{"UP", "Photos"}}), model->pulledVolumes());
}

TEST_F(Model, WhichRemovalsAreReported)
{
    make();
    QSignalSpy notes(model.get(), &AppModel::driveNote);
    DiskInfo efi = volume("disk4s1", "EFI", "UE");
    // The GUID of an EFI system partition, in lower case; the next one gives the type by name.
    // Both forms must be recognised and kept quiet, since the user knows nothing of such a
    // partition.
    efi.mediaContent = QStringLiteral("c12a7328-f81f-11d2-ba4b-00a0c93ec93b");
    DiskInfo efi2 = volume("disk4s2", "EFI2", "UF");
    efi2.mediaContent = QStringLiteral("EFI");
    DiskInfo ejecting = volume("disk5s1", "Going", "UG");
    // Expected removals are held by whole disk, so "disk5" covers disk5s1 and any other volume on
    // it.
    model->expectedRemovals().insert("disk5");
    DiskInfo other = volume("disk6s1", "Stick", "UO");
    other.mediaContent = QStringLiteral("0FC63DAF-8483-4772-8E79-3D69D8477DE4");
    other.volumeKind = QStringLiteral("ext4");
    DiskInfo unnamed = volume("disk7s1", "", "");
    for (const DiskInfo &d : {efi, efi2, ejecting, other, unnamed})
        model->handleUnsafeRemoval(d);
    /* every mounted external volume counts, not only NTFS ones */
    ASSERT_EQ(2, notes.count());
    EXPECT_EQ(QStringLiteral("Stick"), notes[0][0].toString());
    /* an unnamed volume by its device, as the drive grid names it */
    EXPECT_EQ(QStringLiteral("/dev/xdisk7s1"), notes[1][0].toString());
    // A volume with a UUID is kept under it. The last one has neither label nor UUID, so its key
    // is built around its size, 1000000, and its device path serves as the name.
    EXPECT_EQ((QMap<QString, QString>{{"UO", "Stick"}, {"|1000000", "/dev/xdisk7s1"}}), model->pulledVolumes());

    /* once the eject is over, the same disk is reported again */
    model->expectedRemovals().remove("disk5");
    model->handleUnsafeRemoval(ejecting);
    EXPECT_EQ(3, notes.count());

    /* the latest name wins */
    ejecting.volumeName = QStringLiteral("Renamed");
    // Same UUID, so the entry is replaced and not added to.
    model->handleUnsafeRemoval(ejecting);
    EXPECT_EQ(QStringLiteral("Renamed"), model->pulledVolumes().value("UG"));
}

TEST_F(Model, PulledVolumesAreBoundedOldestFirst)
{
    make();
    // Six more than fit: K0 to K5 must go and K6 is the oldest left. The map is sorted by key and
    // not by age, so the order of arrival has to be known apart from it.
    for (int i = 0; i < kMaxPulledVolumes + 6; i++)
        model->handleUnsafeRemoval(volume(QStringLiteral("disk%1s1").arg(i + 10), "V", QStringLiteral("K%1").arg(i)));
    EXPECT_EQ(kMaxPulledVolumes, model->pulledVolumes().size());
    EXPECT_FALSE(model->pulledVolumes().contains("K0"));
    EXPECT_FALSE(model->pulledVolumes().contains("K5"));
    EXPECT_TRUE(model->pulledVolumes().contains("K6"));
    EXPECT_EQ(kMaxPulledVolumes, store.value("pulledVolumes").toMap().size());
}

TEST_F(Model, StoredPulledVolumesAreReadOnlyWhenAllTexts)
{
    struct Case {
        QVariant stored;
        int expected;
    };
    // One value that is no text rejects the whole map, not just its own entry. Anything other than
    // a map counts as empty.
    const Case cases[] = {
        {QVariantMap{{"A", "One"}, {"B", "Two"}}, 2},
        {QVariantMap{{"A", "One"}, {"B", 2}}, 0},
        {QStringList{"A"}, 0},
        {QStringLiteral("A"), 0},
    };
    for (const Case &c : cases) {
        store.setValue("pulledVolumes", c.stored);
        // Constructed but not started: reading the stored list does not depend on start().
        make(false);
        EXPECT_EQ(c.expected, model->pulledVolumes().size());
    }
    /* the wrong value is replaced by the next change */
    model->handleUnsafeRemoval(volume("disk4s1", "New", "N"));
    EXPECT_EQ((QVariantMap{{"N", "New"}}), store.value("pulledVolumes").toMap());
    model->forgetPulled("N");
    EXPECT_EQ(QVariantMap(), store.value("pulledVolumes").toMap());
}

TEST_F(Model, TheMonitorsRemovalReachesTheNotice)
{
    source.put(mounted(volume("disk4s1", "Photos", "UP"), "fuse.corvane"));
    make();
    QSignalSpy notes(model.get(), &AppModel::driveNote);
    // The volume leaves the table, then its disk leaves the source, whose record still carries the
    // mount path. The removal must arrive through the monitor, since the test does not call
    // handleUnsafeRemoval().
    unmountedAll(QStringLiteral("/dev/xdisk4s1"));
    source.remove("disk4s1");
    settle();
    EXPECT_EQ(1, notes.count());
    EXPECT_TRUE(model->pulledVolumes().contains("UP"));
    EXPECT_TRUE(model->drives().isEmpty());
}

TEST_F(Model, TheToolsViewOfTheDrives)
{
    source.put(mounted(volume("disk4s1", "Photos", "UP"), "fuse.corvane"));
    make();
    std::optional<ToolDrive> d = model->toolDrives().driveForBSDName("disk4s1");
    ASSERT_TRUE(d);
    EXPECT_EQ(QStringLiteral("/dev/xdisk4s1"), d->info.devicePath);
    EXPECT_EQ(Mounter::corvane, d->mounter);
    // The tools mount through the same action as the model itself, so the recorder sees the
    // request together with its force flag.
    await(model->toolDrives().mount(*d, true));
    EXPECT_EQ(QStringList{"disk4s1 force"}, mounts);
    CommandResult r = await(model->toolDrives().unmountDisk("disk4", true));
    // make() sets actions for mount and eject alone. An unmount without one must come back as a
    // failed command and not be taken for done.
    EXPECT_NE(0, r.status); /* no way to unmount was given */
}

/* ---- the extension's look-up ---- */

TEST(ExtensionLookUp, TheOtherNTFSDriver)
{
    auto mount = [](const char *type, const char *source) {
        MountEntry m;
        m.type = QLatin1String(type);
        m.source = QLatin1String(source);
        return m;
    };
    const QSet<QString> ntfs{QStringLiteral("/dev/sdb1")};
    struct Case {
        QList<MountEntry> mounts;
        std::optional<QString> expected;
    };
    // "fuseblk" is shared by several drivers, so it counts only for a device known to hold NTFS.
    // The types ntfs3 and fuse.ntfs-3g speak for themselves, even for a device outside the set.
    // With both present ntfs3 is named, although it comes second in the table.
    const Case cases[] = {
        {{}, std::nullopt},
        {{mount("ext4", "/dev/sda2"), mount("vfat", "/dev/sdb1")}, std::nullopt},
        {{mount("fuseblk", "/dev/sdb1")}, QStringLiteral("ntfs-3g")},
        {{mount("fuseblk", "/dev/sdc1")}, std::nullopt}, /* exFAT through FUSE, say */
        {{mount("fuse.corvane", "/dev/sdb1")}, std::nullopt},
        {{mount("fuseblk", "/dev/sdb1"), mount("ntfs3", "/dev/sdd1")}, QStringLiteral("ntfs3")},
        {{mount("fuse.ntfs-3g", "/tmp/x.img")}, QStringLiteral("ntfs-3g")},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.expected, foreignNTFSDriver(c.mounts, ntfs));
}

// Goes up one condition at a time: the program, the setting as a real bool, then the FUSE device.
// Each step shows that the ones before it are not enough.
TEST(ExtensionLookUp, InstalledEnabledDisabled)
{
    TempDir dir;
    const QString host = QString::fromStdString(dir.file("bin/corvanefs"));
    const QString fuse = QString::fromStdString(dir.file("fuse"));
    mkdir(dir.file("bin").c_str(), 0755);
    MemorySettingsStore defaults;
    LinuxExtensionProbe::Options o;
    o.hostFolders = {QString::fromStdString(dir.file("bin"))};
    o.fuseDevice = fuse;
    LinuxExtensionProbe probe(defaults, o);

    // A machine that has the program on its search path would not answer notInstalled, so this one
    // check is left out there.
    if (QStandardPaths::findExecutable(QStringLiteral("corvanefs")).isEmpty()) {
        EXPECT_EQ(ExtensionState::notInstalled, await(probe.state()));
    }
    {
        // The inner scope closes the file, so its contents are written before the mode is set. The
        // owner's execute right is part of what makes it a program.
        QFile f(host);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("#!/bin/sh\n");
    }
    QFile::setPermissions(host, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    EXPECT_EQ(ExtensionState::disabled, await(probe.state())); /* not set up */
    defaults.setValue(kExtensionEnabledKey, QStringLiteral("true"));
    EXPECT_EQ(ExtensionState::disabled, await(probe.state())); /* not a bool */
    defaults.setValue(kExtensionEnabledKey, true);
    EXPECT_EQ(ExtensionState::disabled, await(probe.state())); /* no FUSE device */
    {
        // Opening for writing creates the file, and an empty plain file is enough: the probe is
        // not asked to talk to a real device here.
        QFile f(fuse);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    EXPECT_EQ(ExtensionState::enabled, await(probe.state()));
    defaults.setValue(kExtensionEnabledKey, false);
    EXPECT_EQ(ExtensionState::disabled, await(probe.state()));
}

/* The ntfs-3g program and the kernel's ntfs3 are on almost every machine
 * (on this one too, as the tests use ntfs-3g): being there is no other
 * driver in the way; serving an NTFS volume is. */
TEST(ExtensionLookUp, WhatIsInstalledIsNoOtherDriver)
{
    MemorySettingsStore defaults;
    LinuxExtensionProbe probe(defaults, LinuxExtensionProbe::Options{});
    EXPECT_EQ(std::nullopt, await(probe.foreignOwner({}, {})));
    MountEntry kernel;
    kernel.type = QStringLiteral("ntfs3");
    kernel.source = QStringLiteral("/dev/sdb1");
    // The same probe with the same options now names a driver. What changed is a mount of a device
    // in the NTFS set, not what is installed.
    EXPECT_EQ(QStringLiteral("ntfs3"), await(probe.foreignOwner({kernel}, {kernel.source})));
}

TEST(AppModelPaths, TheNTFSMountFolderIsInTheHomeFolder)
{
    EXPECT_EQ(QDir::homePath() + QStringLiteral("/NTFS"), AppModel::ntfsMountFolder());
}

} // namespace

TEST_F(Model, ASecondEjectAllWhileOneRunsDoesNothing)
{
    DiskInfo a = mounted(volume("disk4s1", "A", "UA"), "fuse.corvane");
    DiskInfo b = mounted(volume("disk6s1", "B", "UB"), "fuse.corvane");
    source.put(a);
    source.put(b);
    make();
    /* each eject waits until let go, as a real one waits for the disk */
    QList<std::shared_ptr<bool>> gates;
    // Replaces the recorder set by make(). It captures the test's locals by reference, so every
    // eject must have ended before the test returns.
    model->actions().eject = [&](DiskInfo info) -> QCoro::Task<> {
        ejects << info.bsdName;
        auto gate = std::make_shared<bool>(false);
        gates << gate;
        while (!*gate) /* yields to the event loop until let go */
            co_await QCoro::sleepFor(std::chrono::milliseconds(1));
    };
    // Called by name, as a view does, which fails if the method cannot be invoked that way.
    QMetaObject::invokeMethod(model.get(), "ejectAllDrives");
    settle();
    EXPECT_TRUE(model->ejectAllRunning());
    model->ejectAllDrives();
    settle();
    // One name also shows that the ejects run one after the other: disk6s1 has not begun while
    // disk4s1 waits.
    EXPECT_EQ(QStringList{"disk4s1"}, ejects) << "the second click started nothing";
    *gates[0] = true;
    ASSERT_TRUE(spinUntil([&] { return gates.size() == 2; }));
    *gates[1] = true;
    ASSERT_TRUE(spinUntil([&] { return !model->ejectAllRunning(); }));
    EXPECT_EQ(QStringList({"disk4s1", "disk6s1"}), ejects);
    // The volumes are still mounted as far as the table goes, so the new run ejects both again and
    // adds the third and fourth gate. Both are opened to let the run end.
    model->ejectAllDrives(); /* over: a new click runs again */
    settle();
    ASSERT_TRUE(spinUntil([&] { return gates.size() == 3; }));
    *gates[2] = true;
    ASSERT_TRUE(spinUntil([&] { return gates.size() == 4; }));
    *gates[3] = true;
    ASSERT_TRUE(spinUntil([&] { return !model->ejectAllRunning(); }));
}

TEST_F(Model, RemoveEjectedDropsEveryRecordWithThatId)
{
    make();
    const QUuid id = QUuid::createUuid();
    const QDateTime t0 = clock.now();
    model->appendEjected({id, "A", "/dev/sdb", true, t0});
    model->appendEjected({QUuid::createUuid(), "B", "/dev/sdc", true, t0});
    model->appendEjected({id, "A", "/dev/sdb", true, t0});
    QSignalSpy changed(model.get(), &AppModel::ejectedChanged);
    // The id is passed as text without braces; further down it comes with them. Both records with
    // that id go in one call, and a single signal is sent for the two.
    QMetaObject::invokeMethod(model.get(), "removeEjected", Q_ARG(QString, id.toString(QUuid::WithoutBraces)));
    ASSERT_EQ(1, model->ejected().size());
    EXPECT_EQ(QStringLiteral("B"), model->ejected()[0].name);
    model->removeEjected(QStringLiteral("not an id"));
    model->removeEjected(id.toString());
    EXPECT_EQ(1, changed.count()) << "nothing removed, nothing published";
}

TEST_F(Model, ToolDisksCarryWhatTheOtherDrivesListReadsAndTheSystemDiskIsMarked)
{
    DiskInfo whole;
    whole.bsdName = whole.wholeBSDName = QStringLiteral("disk7");
    whole.isWhole = true;
    whole.mediaSize = 8000000;
    whole.deviceProtocol = QStringLiteral("USB");
    whole.devicePath = QStringLiteral("/dev/sdh");
    // A copy of the whole disk, so it keeps disk7 as its parent. That link is what lets a
    // partition be recognised as part of the system disk.
    DiskInfo root = whole;
    root.bsdName = QStringLiteral("disk7s2");
    root.isWhole = false;
    root.volumeKind = QStringLiteral("ext4");
    root.volumeUUID = QStringLiteral("R00T");
    root.mediaContent = QStringLiteral("0FC63DAF-8483-4772-8E79-3D69D8477DE4");
    root.mountPath = QStringLiteral("/");
    root.devicePath = QStringLiteral("/dev/sdh2");
    root.mediumType = QStringLiteral("Rotational");
    DiskInfo stick = volume("disk8s1", "Stick", "S1");
    stick.volumeKind = QStringLiteral("vfat");
    stick.mediaContent = QStringLiteral("Windows_NTFS");
    for (const DiskInfo &d : {whole, root, stick})
        source.put(d);
    AppModelServices s{.disks = source, .extension = probe, .clock = clock, .notify = center, .gate = gate,
                       .keeper = keeper, .capacity = {}, .tick = false};
    s.notices = &notifier;
    // Names the disk as the kernel does, without /dev/. "sdh" fits /dev/sdh of the whole disk, and
    // /dev/sdh2 must be marked through its parent. It has to be in the services before
    // construction, hence no make() here.
    s.systemDisks = [] { return QSet<QString>{QStringLiteral("sdh")}; };
    model = std::make_unique<AppModel>(settings, s);
    model->start();
    settle();
    QHash<QString, QVariantMap> items;
    // Read through the property, the way a view gets it, so the property's type is tested too.
    ItemListModel *disks = qvariant_cast<ItemListModel *>(model->property("toolDisks"));
    ASSERT_TRUE(disks);
    for (const QVariant &v : disks->items())
        items.insert(v.toMap().value("bsdName").toString(), v.toMap());
    ASSERT_EQ(3, items.size());
    EXPECT_TRUE(items["disk7"].value("systemDisk").toBool());
    EXPECT_TRUE(items["disk7s2"].value("systemDisk").toBool()) << "a volume of the disk holding /";
    EXPECT_FALSE(items["disk8s1"].value("systemDisk").toBool());
    EXPECT_EQ(QStringLiteral("ext4"), items["disk7s2"].value("volumeKind").toString());
    EXPECT_EQ(QStringLiteral("Windows_NTFS"), items["disk8s1"].value("mediaContent").toString());
    EXPECT_EQ(QStringLiteral("R00T"), items["disk7s2"].value("volumeKey").toString());
    EXPECT_TRUE(items["disk7s2"].value("rotational").toBool());
    EXPECT_EQ(QStringLiteral("USB"), items["disk8s1"].value("deviceProtocol").toString());
    EXPECT_FALSE(items["disk7s2"].value("keptAwake").toBool());
    settings.setAwake(QStringLiteral("R00T"), true);
    // The row is looked up by key because the test does not rely on the order. The list was built
    // before the setting changed, so the new value must have been carried into the existing row.
    EXPECT_TRUE(disks->get(disks->indexOf(QStringLiteral("disk7s2"))).value("keptAwake").toBool())
        << "the keep-awake switch follows the setting";
}
