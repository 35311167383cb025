/*
 * The application model against the real stack: loop devices seen through
 * systemd-udevd (with udisksd and the system bus, all started by
 * scripts/services when absent), volumes served by our FUSE host and by
 * the ntfs-3g driver, the states the host publishes in its runtime folder.
 */
#include "app_model.h"
#include "app_test_support.h"
#include "real_stack.h"
#include "desktop_notifier.h"
#include "image.h"
#include "login_item.h"
#include "notifications.h"
#include "ntfs_image.h"
#include "settings_store.h"
#include "texts.h"
#include "write_gate.h"
#include "memory_extension_probe.h"
#include "memory_login_item.h"
#include "memory_notifier.h"
#include "memory_settings_store.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const std::string kHost = std::string(CORVANE_BINARY_DIR) + "/bin/corvanefs";


/* corvanefs serving a device, its states published in runtime/corvane. */
class Host {
public:
    // Returns as soon as the child is forked, before the volume is mounted, so a test has to wait
    // for the mount to show in the model. If the fork fails, pid_ is -1 and stop has nothing to
    // do.
    Host(const std::string &device, const std::string &mountpoint, const std::string &name, const std::string &runtime,
         const std::string &config, bool readOnly = false)
        : mountpoint_(mountpoint)
    {
        pid_ = fork();
        if (pid_ == 0) {
            // Set after the fork, so only the child sees these folders and the test's own
            // environment stays as it was.
            setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
            setenv("XDG_CONFIG_HOME", config.c_str(), 1);
            int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            dup2(null, 2);
            if (readOnly)
                execl(kHost.c_str(), kHost.c_str(), "-f", "-o", "ro", "--name", name.c_str(), device.c_str(),
                      mountpoint.c_str(), static_cast<char *>(nullptr));
            else
                execl(kHost.c_str(), kHost.c_str(), "-f", "--name", name.c_str(), device.c_str(), mountpoint.c_str(),
                      static_cast<char *>(nullptr));
            // Reached only if execl failed. _exit leaves without running the exit handlers and
            // flushing the buffers copied from the test process.
            _exit(127);
        }
    }
    ~Host() { stop(); }
    // Unmounts first, since serving the mount is what keeps the host running, and then waits for
    // the process. True means both went well. A second call, or one after kill, returns false and
    // does nothing, so the destructor may follow either.
    bool stop()
    {
        if (pid_ <= 0)
            return false;
        bool unmounted = !is_mounted(mountpoint_) || unmount_fuse(mountpoint_);
        bool exited = wait_child(pid_, 60000, nullptr);
        // The process has been waited for and its number may be used again, so it is forgotten
        // here.
        pid_ = -1;
        return unmounted && exited;
    }
    /* As if it died: its mount stays behind, the device is let go. */
    void kill()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            // Waits until the process is really gone, as only then are its open files, the device
            // among them, closed.
            waitpid(pid_, nullptr, 0);
        }
        pid_ = -1;
    }

private:
    std::string mountpoint_;
    pid_t pid_ = -1;
};

// The tests here share real services and devices with others on the machine, so each finds its own
// volume by device path or label and never by its place in a list.
class RealModel : public RealStackTest<RealModel> {
public:
    // Gives the first reason why the tests cannot run here, or an empty text if everything needed
    // is present.
    static std::string missing()
    {
        if (geteuid() != 0)
            return "the system services and loop devices need root";
        if (!have_ntfs_tools())
            return "the ntfs-3g tools are missing";
        if (find_tool("udevadm").empty() || find_tool("losetup").empty() || find_tool("udisksctl").empty())
            return "udev, udisks2 or losetup is missing";
        if (access(kHost.c_str(), X_OK) != 0)
            return "corvanefs was not built";
        if (!have_fuse())
            return "FUSE mounts do not work here";
        return {};
    }

protected:

    RealModel() : settings(store, login, gate), keeper(systemClock()) {}

    void SetUp() override
    {
        // TearDown runs even after a skip, with nothing below set up. That is why it checks the
        // model before using it.
        if (!started_)
            GTEST_SKIP() << why_;
        setCurrentLanguage(kLanguageEnglish);
        for (const char *d : {"run", "config", "mnt"})
            mkdir(tmp.file(d).c_str(), 0700);
        // Made after its parent "run" and before the notify center that is given this folder. The
        // hosts get "run" as their runtime folder and publish in the same place.
        mkdir(tmp.file("run/corvane").c_str(), 0700);
        center = std::make_unique<linux_notify_center>(tmp.file("run/corvane"));
        UdevDiskSource::Options o;
        // The test images are attached as loop devices, which the source lists as disks only with
        // this option.
        o.loopDevicesAsDisks = true;
        source = std::make_unique<UdevDiskSource>(o);
    }
    // The order matters: running takeovers end first, then the model goes, and only then is the
    // loop device detached, so no model is left to see it vanish.
    void TearDown() override
    {
        /* a takeover of another test's drive may still wait for it */
        if (model)
            spinUntil([&] { return model->takeoversRunning() == 0; }, 15000);
        model.reset();
        detachLoop(loop);
    }

    // Builds the model but does not start it, so a test can still replace an action or attach a
    // signal spy before the first drive is seen.
    AppModel &make(ExtensionProbe &probe)
    {
        // The clock and the capacity are the real ones here, but the model's own tick is off.
        // Periodic work is done only when a test calls tick, mostly through waitFor.
        AppModelServices s{.disks = *source, .extension = probe, .clock = systemClock(), .notify = *center,
                           .gate = gate, .keeper = keeper, .capacity = measureCapacity, .tick = false};
        s.notices = &notifier;
        model = std::make_unique<AppModel>(settings, s);
        return *model;
    }

    // Makes an NTFS image of 32 MiB (32 << 20 = 33554432 bytes). A failure is recorded with
    // EXPECT, so the path is returned even then.
    std::string ntfsImage(const std::string &name, const std::string &label)
    {
        MkntfsOptions o;
        o.size = 32ull << 20;
        o.label = label;
        std::string path = tmp.file(name);
        EXPECT_TRUE(make_ntfs_image(path, o)) << "mkntfs failed";
        return path;
    }

    // Remembers the device in loop for TearDown to detach. There is room for one only, so a second
    // call in the same test would lose track of the first. An empty result means the image could
    // not be attached.
    std::string attach(const std::string &image, bool partitions = false)
    {
        loop = attachLoop(image, partitions);
        if (loop.empty())
            return "";
        // The result is ignored, as partx also fails when the kernel has already added the
        // partitions. The test checks for the partition's device itself.
        if (partitions)
            run_command("partx -a " + shell_quote(loop) + " 2>/dev/null");
        // Waits until udev has worked through the new device's events, so that its properties are
        // there when the source reads them.
        run_command("udevadm settle -t 30");
        return loop;
    }

    /* The model's drive for a kernel device once pred holds (the tick
     * runs meanwhile). */
    std::optional<Drive> waitFor(const QString &device, const std::function<bool(const Drive &)> &pred,
                                 bool ticks = true)
    {
        // Holds a copy, which stays valid when the model's list changes later. It stays empty if
        // the time runs out. With ticks off, the wait shows that a change arrives through events
        // alone.
        std::optional<Drive> found;
        spinUntil([&] {
            if (ticks)
                model->tick();
            for (const Drive &d : model->drives())
                if (d.info.devicePath == device && pred(d)) {
                    found = d;
                    return true;
                }
            return false;
        }, 60000);
        return found;
    }

    // Declared first and so destroyed last, after everything that uses files or folders in it.
    TempDir tmp;
    MemorySettingsStore store;
    MemoryLoginItem login;
    memory_app_group_container gate;
    AppSettings settings;
    AwakeKeeper keeper;
    MemoryNotifier notifier;
    // Behind a pointer because its folder exists only once SetUp has made it.
    std::unique_ptr<linux_notify_center> center;
    std::unique_ptr<UdevDiskSource> source;
    std::unique_ptr<AppModel> model;
    std::string loop;
};

TEST_F(RealModel, AVolumeServedByCorvanefsIsListedWithItsStateCapacityAndReasons)
{
    const std::string image = ntfsImage("a.img", "CorvA");
    ASSERT_FALSE(attach(image).empty());
    const QString device = QString::fromStdString(loop);
    MemoryExtensionProbe probe; /* not installed: nothing is taken over */
    AppModel &m = make(probe);
    m.start();
    std::optional<Drive> d = waitFor(device, [](const Drive &) { return true; });
    ASSERT_TRUE(d) << "the loop volume never showed in the drive list";
    EXPECT_EQ(Mounter::none, d->mounter);
    // The same name is given to the host below, so the state it publishes can be matched to this
    // drive, whose name the model is already watching.
    const std::string bsd = d->info.bsdName.toStdString();
    EXPECT_TRUE(m.watchedNames().contains(d->info.bsdName));

    {
        // The block ends this host before the read-only one takes the same device and mount point.
        Host host(loop, tmp.file("mnt"), bsd, tmp.file("run"), tmp.file("config"));
        /* the mount table's change and the published state reach the list
         * without a tick */
        d = waitFor(device, [](const Drive &x) {
            return x.mounter == Mounter::corvane && x.state == VolumeState::readWrite && x.totalBytes > 0;
        }, false);
        ASSERT_TRUE(d) << "the corvanefs mount never showed as ours and writable";
        EXPECT_EQ(QString::fromStdString(tmp.file("mnt")), d->info.mountPath);
        EXPECT_FALSE(d->mountedReadOnly);
        // The volume cannot be larger than its image of 32 MiB. The lower bound of 30 MiB leaves
        // some room for what the file system does not count, yet would catch a wrong unit.
        EXPECT_LE(d->totalBytes, 32ll << 20);
        EXPECT_GT(d->totalBytes, 30ll << 20);
        EXPECT_GT(d->freeBytes, 0);
        EXPECT_LE(d->freeBytes, d->totalBytes);
        EXPECT_EQ(std::nullopt, d->readOnlyReasonText(WriteGate()));
        EXPECT_EQ(DriveStatus::readWrite, d->status().kind);
        EXPECT_TRUE(m.driverSpace().contains(d->info.bsdName));
        EXPECT_TRUE(host.stop());
    }
    d = waitFor(device, [](const Drive &x) { return x.mounter == Mounter::none; });
    ASSERT_TRUE(d);
    // The space the host reported goes with the mount, so no old numbers stay behind for an
    // unmounted drive.
    EXPECT_FALSE(m.driverSpace().contains(d->info.bsdName));

    /* read-only on request: the state says why */
    Host host(loop, tmp.file("mnt"), bsd, tmp.file("run"), tmp.file("config"), true);
    d = waitFor(device, [](const Drive &x) {
        return x.mounter == Mounter::corvane && x.state == VolumeState::readOnlyRequested;
    });
    ASSERT_TRUE(d) << "the read-only mount never showed its state";
    EXPECT_TRUE(d->mountedReadOnly);
    EXPECT_EQ(QStringLiteral("Mounted read-only as requested."), d->readOnlyReasonText(WriteGate()));
    EXPECT_EQ(DriveStatus::readOnly, d->status().kind);
    EXPECT_TRUE(host.stop());
}

TEST_F(RealModel, AVolumeTheSystemDriverServesIsTakenOverOnceTheExtensionIsEnabled)
{
    const std::string image = ntfsImage("s.img", "CorvS");
    ASSERT_FALSE(attach(image).empty());
    const QString device = QString::fromStdString(loop);
    // Mounted before the model starts, so the model meets a volume that another driver already
    // serves.
    auto system = std::make_unique<NtfsMount>(loop, tmp.file("mnt"));
    ASSERT_TRUE(system->ok());

    /* the real look-up: our host beside the tests' programs, set up, /dev/fuse */
    MemorySettingsStore defaults;
    // The settings are still empty, so the probe finds the host program but answers disabled until
    // the test sets the key.
    LinuxExtensionProbe::Options o;
    o.hostFolders = {QString::fromStdString(std::string(CORVANE_BINARY_DIR) + "/bin")};
    LinuxExtensionProbe probe(defaults, o);
    AppModel &m = make(probe);

    std::unique_ptr<Host> ours;
    QList<Drive> handed;
    // Stands in for the real mount action and is set before start, so that no takeover can slip
    // past it. The drive comes by value and stays the same while the coroutine runs.
    m.actions().mount = [&](Drive drive, bool force) -> QCoro::Task<> {
        /* other tests' loop devices are seen too: only ours is touched */
        if (drive.info.devicePath != device)
            co_return;
        /* the smallest mount there is: the system's mount goes, ours comes */
        handed << drive;
        EXPECT_FALSE(force);
        // The other driver has to let go of the device and the mount point before our host can use
        // them.
        system->unmount();
        ours = std::make_unique<Host>(drive.info.devicePath.toStdString(), tmp.file("mnt"), drive.info.bsdName.toStdString(),
                                      tmp.file("run"), tmp.file("config"));
        co_return;
    };
    m.start();
    std::optional<Drive> d = waitFor(device, [](const Drive &x) { return x.mounter == Mounter::system; });
    ASSERT_TRUE(d) << "the ntfs-3g mount never showed as the system's";
    // ntfs-3g publishes no state for the model to read, so the state stays unknown and the
    // read-write status has to come from the mount itself.
    EXPECT_EQ(VolumeState::unknown, d->state);
    /* ntfs-3g mounted it read-write: so the list shows it */
    EXPECT_FALSE(d->mountedReadOnly);
    EXPECT_EQ(DriveStatus::readWrite, d->status().kind);
    // The check runs in the background, and its result can be relied on only once it has ended.
    spinUntil([&] { return !m.extensionCheckRunning(); });
    EXPECT_EQ(ExtensionState::disabled, m.extensionState()); /* not set up yet */
    EXPECT_EQ(QStringLiteral("ntfs-3g"), m.foreignExtensionOwner());
    EXPECT_TRUE(handed.isEmpty());

    /* the set-up step says yes: the next check enables, the takeover follows */
    defaults.setValue(kExtensionEnabledKey, true);
    // The ticks in this wait bring on the next check of the extension, since the model does not
    // tick by itself here.
    d = waitFor(device, [](const Drive &x) { return x.mounter == Mounter::corvane && x.state == VolumeState::readWrite; });
    ASSERT_TRUE(d) << "the volume was not taken over";
    EXPECT_EQ(ExtensionState::enabled, m.extensionState());
    EXPECT_TRUE(m.monitor().holdSystemMounts);
    ASSERT_EQ(1, handed.size());
    // The action was handed the drive as it was before the change, still mounted by the system,
    // while d already shows our mount.
    EXPECT_EQ(Mounter::system, handed[0].mounter);
    EXPECT_EQ(d->info.bsdName, handed[0].info.bsdName);
    EXPECT_TRUE(m.autoHandled().contains(d->info.bsdName));

    /* handled once: unmounting it does not bring the takeover back */
    EXPECT_TRUE(ours->stop());
    d = waitFor(device, [](const Drive &x) { return x.mounter == Mounter::none; });
    ASSERT_TRUE(d);
    for (int i = 0; i < 3; i++)
        m.tick();
    // The condition never holds, so the full time passes with events running, and a second
    // takeover would have the chance to show itself.
    spinUntil([] { return false; }, 1000);
    EXPECT_EQ(1, handed.size());
}

TEST_F(RealModel, ADeviceGoneWhileMountedGivesTheNoticeAndThePulledEntry)
{
    // Only this test needs these tools, so they are checked here and not in missing, which would
    // skip the other tests as well.
    if (find_tool("sfdisk").empty() || find_tool("partx").empty())
        GTEST_SKIP() << "sfdisk or partx is missing";
    const std::string image = tmp.file("p.img");
    ASSERT_EQ(0, run_command("truncate -s 40M " + shell_quote(image)));
    ASSERT_EQ(0, run_command("echo 'start=2048, type=7' | sfdisk -q " + shell_quote(image)));
    ASSERT_FALSE(attach(image, true).empty());
    // The kernel adds "p" and the number to a loop device's name, so /dev/loop0 has /dev/loop0p1
    // as its first partition.
    const std::string part = loop + "p1";
    ASSERT_EQ(0, access(part.c_str(), F_OK)) << "the partition's device never showed";
    ASSERT_EQ(0, run_command("mkntfs -Q -F -q -L CorvP " + shell_quote(part) + " 2>&1"));
    // udev looked at the partition while it was still empty. The change event makes it look again
    // and find the file system and its label, which the wait below depends on.
    run_command("udevadm trigger --action=change " + shell_quote(part) + "; udevadm settle -t 30");

    MemoryExtensionProbe probe;
    AppModel &m = make(probe);
    QSignalSpy notes(&m, &AppModel::driveNote);
    m.start();
    const QString device = QString::fromStdString(part);
    std::optional<Drive> d = waitFor(device, [](const Drive &x) { return x.info.volumeName == QLatin1String("CorvP"); });
    ASSERT_TRUE(d) << "the NTFS partition never showed";
    // Taken while the drive is still listed, as the entry for the pulled volume is looked up by it
    // after the drive has gone.
    const QString key = d->volumeKey();
    ASSERT_FALSE(key.isEmpty());

    Host host(part, tmp.file("mnt"), d->info.bsdName.toStdString(), tmp.file("run"), tmp.file("config"));
    ASSERT_TRUE(waitFor(device, [](const Drive &x) { return x.mounter == Mounter::corvane; }));

    /* the device goes while its volume is still mounted */
    host.kill();
    // Works at once because the host was killed first: while a process holds the device open,
    // losetup only marks it for later removal.
    ASSERT_EQ(0, run_command("losetup -d " + shell_quote(loop)));
    // The device is already detached. Its name may soon belong to someone else, so TearDown must
    // not detach it again.
    loop.clear();
    /* other tests' devices may come and go meanwhile: ours is the one named CorvP */
    auto ours = [&] {
        // Collects the notes whose first argument is our label. The tests below read the others by
        // place: the body at 1, a flag at 2 and the title at 3.
        QList<QVariantList> out;
        for (const QList<QVariant> &note : std::as_const(notes))
            if (note[0].toString() == QLatin1String("CorvP"))
                out << note;
        return out;
    };
    EXPECT_TRUE(spinUntil([&] { return !ours().isEmpty(); }, 60000)) << "no notice came";
    ASSERT_EQ(1, ours().size());
    const QString title = QString::fromUtf8("\u201CCorvP\u201D was unplugged without being ejected");
    EXPECT_EQ(title, ours()[0][3].toString());
    EXPECT_EQ(unpluggedBody(), ours()[0][1].toString());
    EXPECT_FALSE(ours()[0][2].toBool());
    // The notifier may hold notices for other devices as well, so ours is searched for by title
    // and body.
    EXPECT_TRUE(std::any_of(notifier.notices.cbegin(), notifier.notices.cend(),
                            [&](const MemoryNotifier::Notice &n) { return n.title == title && n.body == unpluggedBody(); }));
    EXPECT_EQ(QStringLiteral("CorvP"), m.pulledVolumes().value(key));
    // The entry must be in the settings store too, not just in the model's memory, under the same
    // volume key.
    EXPECT_EQ(QStringLiteral("CorvP"), store.value("pulledVolumes").toMap().value(key).toString());
    EXPECT_TRUE(spinUntil([&] { return !m.driveForBSDName(d->info.bsdName); }));

    /* the dead mount is cleared away */
    run_command("fusermount3 -u -z " + shell_quote(tmp.file("mnt")) + " 2>/dev/null");
}

} // namespace
