/*
 * The drive model with its own drive actions, on twins: the takeover and
 * the views' calls reach the actions, what the actions record shows in
 * the model's drive list, and the tools see the model's disks.
 */
#include "app_model.h"
#include "app_test_support.h"
#include "desktop_notifier.h"
#include "disk_control.h"
#include "drive_actions.h"
#include "helper_channel.h"
#include "helper_client.h"
#include "helper_service.h"
#include "keychain.h"
#include "login_item.h"
#include "notifications.h"
#include "notify_channel.h"
#include "process_runner.h"
#include "settings_store.h"
#include "texts.h"
#include "fake_clock.h"
#include "memory_disk_control.h"
#include "memory_disk_source.h"
#include "memory_extension_probe.h"
#include "memory_helper_channel.h"
#include "memory_helper_service.h"
#include "memory_login_item.h"
#include "memory_notifier.h"
#include "memory_process_runner.h"
#include "memory_settings_store.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

namespace {

/* The system's volume commands: each call recorded, answered as told. */
class JoinCommands : public VolumeCommands {
public:
    // Kept in the order the calls came in, so a test compares the whole list and also catches a
    // call too many.
    QStringList calls;
    QHash<QString, CommandResult> answers; /* by call text; absent: success */
    // Runs before the answer is looked up, so a test can look at the model in the middle of a
    // command or change the source before the result comes back.
    std::function<void(const QString &call)> onCall;

    // The text is taken by value, so the coroutine's frame owns it and no caller's temporary has
    // to outlive the call.
    QCoro::Task<CommandResult> answer(QString call)
    {
        calls << call;
        if (onCall)
            onCall(call);
        co_return answers.value(call, CommandResult{});
    }
    QCoro::Task<CommandResult> mount(DiskInfo volume) override { return answer(QStringLiteral("mount ") + volume.bsdName); }
    QCoro::Task<CommandResult> unmount(DiskInfo volume) override
    {
        return answer(QStringLiteral("unmount ") + volume.bsdName);
    }
    // The flag is not recorded: two calls that differ only in it leave the same text in calls.
    QCoro::Task<CommandResult> powerOff(DiskInfo wholeDisk, bool) override
    {
        return answer(QStringLiteral("powerOff ") + wholeDisk.bsdName);
    }
    QCoro::Task<CommandResult> release(DiskInfo volume) override
    {
        return answer(QStringLiteral("release ") + volume.bsdName);
    }
};

// Holds the model and the twins it is built on. Several members take references to others in their
// constructors, so the order of declaration below is also the order of construction and must keep
// each one after what it uses.
class Join : public ::testing::Test {
protected:
    Join() : settings(store, login, gate) {}

    // The texts are compared in English, and the helper service must already report itself enabled
    // when a test builds the model.
    void SetUp() override
    {
        setCurrentLanguage(kLanguageEnglish);
        service.current = kHelperEnabled;
    }
    // The model refers to the twins, so it goes first, while they are all still alive.
    void TearDown() override { model.reset(); }

    static DiskInfo volume(const QString &bsd, const QString &label)
    {
        DiskInfo d;
        d.bsdName = bsd;
        // The search starts at index 4 to pass over the "s" inside "disk". For "disk2s1" it finds
        // the one at index 5, and the first five characters give "disk2". A name with no later "s"
        // gives -1, for which left returns the whole name.
        d.wholeBSDName = bsd.left(bsd.indexOf(QLatin1Char('s'), 4));
        d.volumeName = label;
        d.volumeUUID = QStringLiteral("U-") + bsd;
        d.mediaContent = QStringLiteral("Windows_NTFS");
        d.mediaSize = 1000000;
        d.isEjectable = true;
        d.devicePath = QStringLiteral("/dev/x") + bsd;
        return d;
    }
    /* The volume as our FUSE host serves it. */
    DiskInfo servedByUs(DiskInfo d)
    {
        // Works on a copy and returns it, so the caller still has to put it into the source. For
        // the label "Plain" the mount path becomes "/media/Plain".
        d.mountPath = QStringLiteral("/media/") + d.volumeName;
        d.mountType = QStringLiteral("fuse.corvane");
        d.volumeKind = QStringLiteral("corvane");
        MountEntry m;
        m.mountPoint = *d.mountPath;
        m.type = d.mountType;
        m.source = d.devicePath;
        // The mount table entry must agree with the disk's own fields, hence the copies above.
        // Each call adds another entry, so a test that unmounts has to clear the list itself.
        source.mounts << m;
        return d;
    }

    // Builds and starts the model with the extension in the given state. The disks, answers and
    // callbacks a test needs from the first moment must be set before this call. The reference is
    // good until TearDown or the next make.
    AppModel &make(ExtensionState extension)
    {
        probe.answer = extension;
        AppModelServices s{.disks = source, .extension = probe, .clock = clock, .notify = center, .gate = gate,
                           .keeper = keeper, .capacity = {}, .tick = false};
        // No capacity is ever measured, as the mount paths are made up and have no file system
        // behind them.
        s.capacity = [](QString) -> QCoro::Task<std::optional<Capacity>> { co_return std::nullopt; };
        s.notices = &notifier;
        model = std::make_unique<AppModel>(settings, s);
        // The actions are set before start, because with the extension enabled the start alone can
        // lead to a takeover, which has to find them in place.
        model->setDriveActions(DriveActions::Services{helper, runner, commands, keys, notify, gate, clock, &notifier},
                               control);
        model->start();
        return *model;
    }

    /* Runs queued calls until done holds, a bounded number of rounds. */
    template <typename F> bool settleUntil(F done)
    {
        // The condition is tested before every round, so one that already holds runs no events.
        // One that is always false runs all 2000 rounds, which the tests use to give an unwanted
        // call time to show up.
        for (int i = 0; i < 2000 && !done(); i++)
            QCoreApplication::processEvents();
        return done();
    }

    MemorySettingsStore store;
    MemoryLoginItem login;
    memory_app_group_container gate;
    AppSettings settings;
    MemoryDiskSource source;
    MemoryDiskControl control;
    MemoryExtensionProbe probe;
    FakeClock clock;
    AwakeKeeper keeper{systemClock()};
    memory_notify_center center;
    NotifyChannel notify{center};
    MemoryNotifier notifier;
    MemoryHelperChannel channel;
    MemoryHelperService service;
    MemorySettingsStore helperDefaults;
    HelperClient helper{channel, service, helperDefaults, clock, QStringLiteral("/usr/lib/corvane/CorvanePro")};
    MemoryProcessRunner processes;
    CommandRunner runner{processes};
    memory_keychain keys;
    JoinCommands commands;
    // Declared last, so that even without the reset in TearDown it would be destroyed before
    // everything it refers to.
    std::unique_ptr<AppModel> model;
};

} // namespace

TEST_F(Join, ATakeoverThatFailsShowsTheActivityThenTheProblemInTheModel)
{
    source.put(volume("disk2s1", "Plain"));
    // Status 1 makes the mount fail. The error text ends in a newline, which the problem shown
    // further down must not have.
    commands.answers[QStringLiteral("mount disk2s1")] = CommandResult{1, QString(), QStringLiteral("corvanefs: cannot open\n")};
    std::optional<DriveActivity> seen;
    QVariant seenStatus;
    // The activity is gone again once the command ends, so it is read from inside the call. The
    // callback is set before the model exists, but runs only on a command, when make has filled
    // the pointer.
    commands.onCall = [&](const QString &) {
        std::optional<Drive> d = model->driveForBSDName(QStringLiteral("disk2s1"));
        seen = d ? d->activity : std::nullopt;
        seenStatus = model->driveModel()->items().value(0).toMap().value(QStringLiteral("status"));
    };
    make(ExtensionState::enabled);

    // Both halves are needed: before the first command nothing is busy either, so the second alone
    // could hold at once.
    ASSERT_TRUE(settleUntil([&] { return !commands.calls.isEmpty() && !model->work().anyBusy(); }));
    EXPECT_EQ(QStringList{"mount disk2s1"}, commands.calls);
    EXPECT_EQ(std::optional<DriveActivity>(DriveActivity::mounting), seen);
    EXPECT_EQ(QStringLiteral("working"), seenStatus.toString());

    std::optional<Drive> after = model->driveForBSDName(QStringLiteral("disk2s1"));
    ASSERT_TRUE(after);
    EXPECT_FALSE(after->activity);
    ASSERT_TRUE(after->problem);
    EXPECT_EQ(QStringLiteral("corvanefs: cannot open"), after->problem->text);
    EXPECT_EQ(QStringLiteral("unmounted"), model->driveModel()->items().value(0).toMap().value(QStringLiteral("status")).toString());
    /* the takeover tries a drive once: no second mount of the failed one */
    model->takeOverDrives();
    // Runs every round, so that a second mount, if one were started, would be in the list by the
    // next line.
    settleUntil([] { return false; });
    EXPECT_EQ(1, commands.calls.size());
}

TEST_F(Join, TheViewsCallsReachTheActionsAndTheirResultShows)
{
    const DiskInfo plain = volume("disk2s1", "Plain");
    source.put(plain);
    // The commands change nothing by themselves, so the callback plays the system: it puts the
    // volume back as mounted or unmounted, and the model learns of it through the source.
    commands.onCall = [&](const QString &call) {
        if (call == QLatin1String("mount disk2s1"))
            source.put(servedByUs(plain));
        if (call == QLatin1String("unmount disk2s1")) {
            source.mounts.clear();
            source.put(plain);
        }
    };
    AppModel &m = make(ExtensionState::disabled);
    settleUntil([] { return false; });
    ASSERT_TRUE(commands.calls.isEmpty()); /* no takeover while disabled */

    /* the extension enabled meanwhile, the user mounts */
    m.work().start(QStringLiteral("disk2s1"), DriveActivity::mounting); /* keeps the takeover off */
    m.applyExtensionState(ExtensionState::enabled);
    settleUntil([] { return false; });
    m.work().finish(QStringLiteral("disk2s1"));
    QSignalSpy changed(&m, &AppModel::drivesChanged);
    m.mount(QStringLiteral("disk2s1"), false);
    // The new mounter comes by way of the source and the end of the work by way of the command, so
    // the wait covers both. The drive must stay listed throughout, as the optional is dereferenced
    // unchecked.
    ASSERT_TRUE(settleUntil([&] { return m.driveForBSDName(QStringLiteral("disk2s1"))->mounter == Mounter::corvane &&
                                         !m.work().anyBusy(); }));
    EXPECT_EQ(QStringList{"mount disk2s1"}, commands.calls);
    EXPECT_GE(changed.count(), 1);
    EXPECT_EQ(1, m.mountedCount());
    // The user's own mount leaves the drive marked as handled too, so the unmount below is not
    // answered by a takeover mounting it again.
    EXPECT_TRUE(m.autoHandled().contains(QStringLiteral("disk2s1")));

    m.unmount(QStringLiteral("disk2s1"));
    ASSERT_TRUE(settleUntil([&] { return m.driveForBSDName(QStringLiteral("disk2s1"))->mounter == Mounter::none &&
                                         !m.work().anyBusy(); }));
    EXPECT_EQ(QStringList({"mount disk2s1", "unmount disk2s1"}), commands.calls);
    EXPECT_EQ(0, m.mountedCount());

    /* a name that is not listed does nothing */
    m.mount(QStringLiteral("disk9s1"), true);
    m.unmount(QStringLiteral("disk9s1"));
    settleUntil([] { return false; });
    // Still the two calls from before: neither request for the unlisted name reached the commands.
    EXPECT_EQ(2, commands.calls.size());

    /* without the extension the unlock sheet hears why before anything runs */
    m.applyExtensionState(ExtensionState::disabled);
    QSignalSpy unlocked(&m, &AppModel::unlockFinished);
    m.unlockAndMount(QStringLiteral("disk2s1"), QStringLiteral("secret"), false);
    // The signal carries the drive's name and an error text, and a text that is not empty means
    // the unlock failed.
    ASSERT_TRUE(settleUntil([&] { return unlocked.count() == 1; }));
    EXPECT_EQ(QStringLiteral("disk2s1"), unlocked.at(0).at(0).toString());
    EXPECT_FALSE(unlocked.at(0).at(1).toString().isEmpty());
    // Nothing went to the helper, so the password did not leave the model either.
    EXPECT_TRUE(channel.sent().empty());
}

/* A disk pulled out while we serve its volume: the notice, then our mount
 * of it is let go of; a volume the system serves is left to the system. */
TEST_F(Join, APulledVolumesMountIsLetGoOf)
{
    source.put(servedByUs(volume("disk2s1", "Ours")));
    DiskInfo system = volume("disk3s1", "Theirs");
    // A mount path with the type ntfs3 and without our volume kind is what makes this one the
    // system's.
    system.mountPath = QStringLiteral("/media/Theirs");
    system.mountType = QStringLiteral("ntfs3");
    source.put(system);
    AppModel &m = make(ExtensionState::enabled);
    settleUntil([] { return false; });
    // With the extension enabled the start may already have asked for commands on these drives.
    // Clearing the list leaves only what the pulled disks cause.
    commands.calls.clear();
    QSignalSpy notes(&m, &AppModel::driveNote);

    source.remove(QStringLiteral("disk2s1"));
    ASSERT_TRUE(settleUntil([&] { return commands.calls.contains(QStringLiteral("release disk2s1")); })) << notes.count() << " " << commands.calls.join(QLatin1Char(',')).toStdString();
    EXPECT_EQ(1, notes.count());
    source.remove(QStringLiteral("disk3s1"));
    ASSERT_TRUE(settleUntil([&] { return notes.count() == 2; }));
    // The notice for the second disk is already in. The extra rounds give a wrong release of it
    // the time to be recorded before the list is compared.
    settleUntil([] { return false; });
    EXPECT_EQ(QStringList{"release disk2s1"}, commands.calls);
}

TEST_F(Join, TheToolsSeeTheModelsDisksAndUnmountThroughItsDiskActions)
{
    DiskInfo whole;
    whole.bsdName = QStringLiteral("disk4");
    whole.wholeBSDName = QStringLiteral("disk4");
    whole.isWhole = true;
    whole.mediaContent = QStringLiteral("GUID_partition_scheme");
    whole.mediaSize = 4000000;
    whole.devicePath = QStringLiteral("/dev/sdb");
    source.put(whole);
    DiskInfo part = volume("disk4s1", "Data");
    // Changed before servedByUs, which copies the device path into the mount entry. Done
    // afterwards, the disk and its mount would name different devices.
    part.devicePath = QStringLiteral("/dev/sdb1");
    source.put(servedByUs(part));
    AppModel &m = make(ExtensionState::disabled);
    settleUntil([] { return false; });

    // Without this, two empty lists would match and the loop below would check nothing.
    ASSERT_FALSE(m.toolDisks().isEmpty());
    const QList<DiskInfo> disks = m.toolDrives().toolDisks();
    ASSERT_EQ(m.toolDisks().size(), disks.size());
    for (int i = 0; i < disks.size(); i++) {
        EXPECT_EQ(m.toolDisks()[i].bsdName, disks[i].bsdName);
        EXPECT_EQ(m.toolDisks()[i].devicePath, disks[i].devicePath);
        EXPECT_EQ(m.toolDisks()[i].mediaContent, disks[i].mediaContent);
        EXPECT_EQ(m.toolDisks()[i].isWhole, disks[i].isWhole);
    }

    // The request names the whole disk, but the unmount must arrive for its volume, disk4s1. It is
    // looked for in the disk control, not among the volume commands, because the tools go through
    // the model's disk actions.
    const CommandResult r = await(m.toolDrives().unmountDisk(QStringLiteral("disk4"), true));
    EXPECT_EQ(0, r.status) << r.detail().toStdString();
    EXPECT_TRUE(control.requests.contains(QStringLiteral("unmount disk4s1"))) << control.requests.join(", ").toStdString();
}
