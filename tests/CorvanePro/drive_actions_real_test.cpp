/*
 * The drive actions against the real stack: loop devices seen through
 * udev, our FUSE host corvanefs started on a descriptor of the device,
 * fusermount3, lsof, UDisks2 for the power-off, the real helper service
 * for BitLocker, and gnome-keyring for remembered secrets.
 */
#include "app_name.h"
#include "app_test_support.h"
#include "private_keyring.h"
#include "real_stack.h"
#include "bitlocker_unlock.h"
#include "drive_actions.h"
#include "extension_probe.h"
#include "fixtures.h"
#include "force_request.h"
#include "image.h"
#include "ntfs_image.h"
#include "session_key.h"
#include "notifications.h"
#include "test_devices.h"
#include "texts.h"
#include "write_gate.h"

#include "ntfs.h"
#include "ntfs_internal.h"
#include "fake_user_presence.h"
#include "memory_helper_channel.h"
#include "memory_helper_service.h"
#include "memory_login_item.h"
#include "memory_notifier.h"
#include "memory_settings_store.h"

#include <cstring>
#include <fcntl.h>

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

namespace {


/* A loop device over an image, detached at the end (when still there). */
struct Loop {
    // Also decides what the destructor detaches. A test whose eject has already detached the
    // device empties this text.
    std::string device;
    // Waits for udev after attaching, because the disk source reads udev's records and they appear
    // a little later than the device.
    explicit Loop(const std::string &image) : device(attachLoop(image)) { settleUdev(); }
    ~Loop() { detachLoop(device); }
};

/* The private folders the application and its FUSE host share, as the
 * desktop user's runtime and settings folders. */
struct UserFolders {
    // Held by reference: the temporary folder has to outlive this object.
    TempDir &tmp;
    std::string runtime, config;
    QByteArray oldRuntime, oldConfig;
    explicit UserFolders(TempDir &t) : tmp(t)
    {
        // Both folders are made before the variables point to them, readable by their owner alone,
        // as the XDG rules ask of a runtime folder. Child processes inherit the variables, and
        // that is how the started corvanefs comes to use the same two folders as the test.
        runtime = tmp.file("runtime");
        config = tmp.file("config");
        mkdir(runtime.c_str(), 0700);
        mkdir(config.c_str(), 0700);
        oldRuntime = qgetenv("XDG_RUNTIME_DIR");
        oldConfig = qgetenv("XDG_CONFIG_HOME");
        qputenv("XDG_RUNTIME_DIR", QByteArray::fromStdString(runtime));
        qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(config));
    }
    // The environment belongs to the whole process, so the earlier values are put back for the
    // tests that follow.
    ~UserFolders()
    {
        qputenv("XDG_RUNTIME_DIR", oldRuntime);
        qputenv("XDG_CONFIG_HOME", oldConfig);
    }
};

/* The drive model over the real disk source: the listed volumes are the
 * ones the test names, described afresh at every refresh. */
class RealHost : public DriveActionsHost {
public:
    // The members are initialised in the order of their declaration, not of this list: the source
    // and control come before the monitor and the actions built on them, and the two in-memory
    // stores before the settings. Moving a declaration can break this without any change here.
    RealHost(const disks_config &disks, NotifyChannel &notify, app_group_container &container)
        : source(options(disks)), monitorReal(source), actionsReal(source, control), notify_(notify),
          appSettings(defaults, login, container)
    {
        monitorReal.start();
    }
    // Static because it is called while the first member is still being built. Loop devices have
    // to be allowed explicitly, since the whole fixture stands on one.
    static UdevDiskSource::Options options(const disks_config &disks)
    {
        UdevDiskSource::Options o;
        o.names = disks;
        o.loopDevicesAsDisks = true;
        return o;
    }

    UdevDiskSource source;
    LinuxDiskControl control;
    DiskMonitor monitorReal;
    DiskActions actionsReal;
    NotifyChannel &notify_;
    MemorySettingsStore defaults;
    MemoryLoginItem login;
    AppSettings appSettings;
    QStringList watched;
    // The drives as they were at the last refresh. driveForBSDName and drives() read this list and
    // never ask the source, so a change made behind the actions' back stays unseen until
    // refreshDrives runs.
    QList<Drive> list;
    DriveWork driveWork;
    // The sets and lists from here on are the host's side of the conversation: the actions reach
    // them by reference or through the overrides below, and the tests read them afterwards to see
    // what was done.
    QSet<QString> handled, removals, forced;
    QList<EjectedDrive> ejected;
    std::optional<Drive> prompt;

    std::optional<Drive> driveForBSDName(const QString &bsdName) override
    {
        for (const Drive &d : list)
            if (d.info.bsdName == bsdName)
                return d;
        return std::nullopt;
    }
    QList<Drive> drives() override { return list; }
    void refreshDrives() override
    {
        // Starts from nothing each time, so a disk that can no longer be described drops out of
        // the list and does not linger with old values.
        list.clear();
        for (const QString &bsd : watched) {
            std::optional<DiskInfo> info = source.describe(bsd);
            if (!info)
                continue;
            Drive d;
            d.info = *info;
            d.mounter = mounterOf(*info);
            // The state comes from the corvanefs process through the notify channel, under a name
            // made from the kind and the disk. The test therefore sees what the host really
            // published, not what the actions assume.
            const uint64_t state = notify_.read(notifyName(NotifyKind::state, bsd.toStdString()));
            // The channel carries a bare number. Values below 10 are taken as a state; a larger
            // one becomes unknown, so the cast does not produce a value outside the range the code
            // expects.
            d.state = state < 10 ? VolumeState(state) : VolumeState::unknown;
            // Anything but a published readWrite counts as read-only on our own mounts, including
            // a state that is not known. Mounts made by another driver are not judged here.
            d.mountedReadOnly = d.mounter == Mounter::corvane && d.state != VolumeState::readWrite;
            d.repairs = notify_.read(notifyName(NotifyKind::repair, bsd.toStdString()));
            list << d;
        }
    }
    ExtensionState extension = ExtensionState::enabled;
    ExtensionState extensionState() override { return extension; }
    DriveWork &work() override { return driveWork; }
    QSet<QString> &autoHandled() override { return handled; }
    QSet<QString> &expectedRemovals() override { return removals; }
    QSet<QString> &forceAfterUnlock() override { return forced; }
    void setBitLockerPrompt(std::optional<Drive> drive) override { prompt = drive; }
    // No disk is pulled in these tests, so nothing is remembered as pulled and the matching
    // removal has nothing to do.
    bool isPulled(const QString &) override { return false; }
    void removePulled(const QString &) override {}
    void appendEjected(const EjectedDrive &record) override { ejected << record; }
    void releaseExpectedRemoval(const QString &) override {}
    QStringList notes;
    void postDriveNote(const QString &, const QString &text, bool, const QString &) override { notes << text; }
    AppSettings &settings() override { return appSettings; }
    DiskMonitor &monitor() override { return monitorReal; }
    DiskActions &diskActions() override { return actionsReal; }
};

/* Everything one real test needs: services, folders, a loop device named
 * disk7, the host and the actions. */
class RealDriveActions : public RealStackTest<RealDriveActions> {
public:
    // Returns the reason these tests cannot run, or an empty text when everything is there. The
    // first lack found is the one shown in the skip message.
    static std::string missing()
    {
        if (geteuid() != 0)
            return "loop devices, FUSE and the system services need root";
        if (!have_ntfs_tools())
            return "the ntfs-3g tools are missing";
        if (access(CORVANE_BINARY_DIR "/bin/corvanefs", X_OK) != 0)
            return "corvanefs was not built";
        if (access("/dev/fuse", R_OK | W_OK) != 0 || !have_fuse())
            return "FUSE mounts do not work here";
        if (find_tool("udisksctl").empty() || find_tool("lsof").empty() || find_tool("fusermount3").empty())
            return "udisks2, lsof or fusermount3 is missing";
        return {};
    }

protected:

    /* Attaches the image as disk7 and builds the actions around it. */
    bool attach(const std::string &image)
    {
        loop = std::make_unique<Loop>(image);
        // rfind with position 0 looks at the start of the text only, so this tests for the prefix.
        // A failed attach gives something else, and the rest of the fixture must not be built on
        // it.
        if (loop->device.rfind("/dev/loop", 0) != 0)
            return false;
        // One list gives the device the name disk7, the other names it as external. The tests can
        // then speak of disk7 whatever number the loop device received.
        disks = diskLists(tmp, "disk7 " + loop->device + "\n", loop->device + "\n");
        // Comes before the notify center, whose path is taken from its runtime folder, and before
        // the container, which must find the private settings folder in the environment.
        folders = std::make_unique<UserFolders>(tmp);
        center = std::make_unique<linux_notify_center>(folders->runtime + "/corvane");
        notify = std::make_unique<NotifyChannel>(*center);
        container = std::make_unique<linux_app_group_container>(
            linux_app_group_container::default_folder(kAppGroupIdentifier));
        host = std::make_unique<RealHost>(disks, *notify, *container);
        host->watched << QStringLiteral("disk7");
        commands = std::make_unique<LinuxVolumeCommands>(runner);
        commands->corvanefs = QStringLiteral(CORVANE_BINARY_DIR "/bin/corvanefs");
        commands->mountFolder = QString::fromStdString(tmp.file("NTFS"));
        // The actions are built last, over services that already exist. A test that puts another
        // helper in place has to build the actions anew as well, because these were made with the
        // earlier one.
        actions = std::make_unique<DriveActions>(
            *host, DriveActions::Services{*helper, runner, *commands, keys, *notify, *container, systemClock(),
                                          &notifier});
        actions->mountFolder = commands->mountFolder;
        /* A loop device used a moment ago by another test may still carry
         * that volume's name in udev's records: wait for this one's. */
        std::string label;
        // With -p, blkid reads the label from the device itself and not from its cache, so it is
        // the true value to compare udev's record with. The output ends in a line break, which the
        // loop takes off: "ROUNDTRIP" and a newline become "ROUNDTRIP".
        run_command("blkid -p -o value -s LABEL " + shell_quote(loop->device) + " 2>/dev/null", &label);
        while (!label.empty() && (label.back() == '\n' || label.back() == ' '))
            label.pop_back();
        // A change event makes udev read the device again. It works in the background, hence the
        // repeated look below. Where blkid found no label there is nothing to compare, and it is
        // enough that disk7 can be described.
        run_command("udevadm trigger --action=change " + shell_quote(loop->device) + " 2>/dev/null");
        return spinUntil([&] {
            host->refreshDrives();
            std::optional<Drive> d = host->driveForBSDName(QStringLiteral("disk7"));
            return d && (label.empty() || d->info.volumeName == QString::fromStdString(label));
        });
    }
    void TearDown() override
    {
        // A test that stopped half-way may have left its volume mounted, and attach may have
        // failed before there was a host. The unmounting goes straight to fusermount3, since the
        // actions may be the very thing that failed.
        if (host)
            for (const Drive &d : host->list)
                if (d.info.mountPath && d.mounter == Mounter::corvane)
                    run_command("fusermount3 -u " + shell_quote(d.info.mountPath->toStdString()) + " 2>/dev/null");
        if (loop && !loop->device.empty()) {
            /* a host still serving lets go of the device once unmounted */
            spinUntil([&] { return run_command("fuser -s " + shell_quote(loop->device) + " 2>/dev/null") != 0; }, 10000);
        }
    }

    // Reads the last refreshed list. If disk7 is not in it, a default record is returned, so that
    // a comparison fails in the ordinary way and no empty optional is opened.
    Drive drive() { return host->driveForBSDName(QStringLiteral("disk7")).value_or(Drive()); }

    English en;
    // Members are destroyed in reverse order, and the order here relies on it: the actions go
    // before the helper, the commands and the host they were built on, the loop device is detached
    // after those, and the folder with its image goes later still.
    TempDir tmp;
    disks_config disks;
    std::unique_ptr<Loop> loop;
    std::unique_ptr<UserFolders> folders;
    std::unique_ptr<linux_notify_center> center;
    std::unique_ptr<NotifyChannel> notify;
    std::unique_ptr<linux_app_group_container> container;
    std::unique_ptr<RealHost> host;
    QtProcessRunner processes;
    CommandRunner runner{processes};
    std::unique_ptr<LinuxVolumeCommands> commands;
    kernel_keychain keys;
    MemoryHelperChannel noChannel;
    MemoryHelperService service;
    MemorySettingsStore helperDefaults;
    std::unique_ptr<SocketHelperChannel> channel;
    // The default helper client talks to an in-memory channel, which is enough for tests that need
    // no privileged work. Tests that do need it fill the channel above with a socket to the real
    // helper and replace this client.
    std::unique_ptr<HelperClient> helper = std::make_unique<HelperClient>(noChannel, service, helperDefaults,
                                                                          systemClock(), QStringLiteral("/x"));
    std::unique_ptr<DriveActions> actions;
    MemoryNotifier notifier;

};

// A macro and not a function, because GTEST_SKIP returns from the function it stands in, and that
// has to be the test itself. The do-while makes it one statement that takes a semicolon.
#define NEED_STACK()                 \
    do {                             \
        if (!started_)               \
            GTEST_SKIP() << why_;    \
    } while (0)

// Makes a volume of 32 MiB (33554432 bytes) and returns its path, or an empty text when the tools
// fail, which the callers assert on. The file name is fixed, so one temporary folder holds one
// such volume.
std::string ntfsImage(TempDir &tmp, const std::string &label)
{
    MkntfsOptions o;
    o.size = 32ull << 20;
    o.label = label;
    std::string path = tmp.file("volume.img");
    return make_ntfs_image(path, o) ? path : std::string();
}

/* The volume key of the fixture aes-xts_128, as "veskal bitlocker-key"
 * prints it. */
const char *const kFixtureKey = "048020004eb949c473f0edfc379ad041670ddb9c4da0abdb4482a2c8bb47250493aa1ed5";

/*
 * The Windows-made BitLocker images hold only what a key check needs: the
 * NTFS volume inside is zeros past its first 32 KiB. A small volume made by
 * mkntfs, holding one file, is written inside through the engine's
 * BitLocker layer under the image's own volume key, below the first
 * metadata copy.
 */
void putVolumeInside(TempDir &tmp, const std::string &image)
{
    // The inner volume takes 16 MiB, 16777216 bytes. The copy loop below relies on the image
    // having exactly this size.
    const uint64_t MiB = 1ull << 20, size = 16 * MiB;
    MkntfsOptions o;
    o.size = size;
    o.label = "Inside";
    const std::string inner = tmp.file("inner.img");
    // A failed ASSERT leaves only this function, not the test that called it. That is why the
    // callers wrap the call in ASSERT_NO_FATAL_FAILURE; without it they would go on with a
    // half-written image.
    ASSERT_TRUE(make_ntfs_image(inner, o));
    putText(tmp.file("inside.txt"), "locked away");
    ASSERT_EQ(0, run_command("ntfscp " + shell_quote(inner) + " " + shell_quote(tmp.file("inside.txt")) + " inside.txt"));
    const std::string blobHex = kFixtureKey;
    std::vector<uint8_t> blob;
    // Turns each pair of digits into one byte: "04" gives 4 and "80" gives 128.
    for (size_t i = 0; i + 1 < blobHex.size(); i += 2)
        blob.push_back(uint8_t(std::stoi(blobHex.substr(i, 2), nullptr, 16)));
    FileDevice raw(image, true);
    ASSERT_TRUE(raw.ok());
    ntfs_bde *bde = nullptr;
    ASSERT_EQ(0, ntfs_bde_open(raw.dev(), &bde));
    ntfs_device dev{};
    // The key opens the volume directly, without a password. Only after this step can the device
    // of the plain contents be asked for.
    ASSERT_EQ(0, ntfs_bde_unlock_key(bde, blob.data(), blob.size()));
    ASSERT_EQ(0, ntfs_bde_device(bde, 1, &dev));
    QFile in(QString::fromStdString(inner));
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    // Sixteen steps of 1 MiB, at offsets 0 to 15 MiB. The offsets are those of the volume as seen
    // from inside; the BitLocker layer encrypts each piece on its way into the image. A short read
    // would shift or cut the contents, so the length of each piece is checked.
    for (uint64_t at = 0; at < size; at += MiB) {
        QByteArray chunk = in.read(qint64(MiB));
        ASSERT_EQ(qsizetype(MiB), chunk.size());
        ASSERT_EQ(0, dev.write(dev.context, at, chunk.constData(), MiB)) << "at " << at;
    }
    // The flush comes before the close, while the device still belongs to an open BitLocker
    // volume, so that the image is complete when it is attached afterwards.
    ASSERT_EQ(0, dev.flush(dev.context));
    ntfs_bde_close(bde);
}

} // namespace

TEST_F(RealDriveActions, MountWriteEjectAndTheVolumeChecksClean)
{
    NEED_STACK();
    const std::string image = ntfsImage(tmp, "ROUNDTRIP");
    ASSERT_FALSE(image.empty()) << "mkntfs failed";
    ASSERT_TRUE(attach(image)) << "the loop device did not show up as disk7";

    // The flag asks for a forced mount; false is the ordinary one. The result is not returned but
    // left in the host: the refreshed drive, a problem text if it failed, and the notice.
    await(actions->mount(QStringLiteral("disk7"), false));
    Drive d = drive();
    ASSERT_EQ(Mounter::corvane, d.mounter) << host->driveWork.problemText(QStringLiteral("disk7")).toStdString();
    ASSERT_TRUE(d.info.mountPath);
    EXPECT_EQ(QStringLiteral("fuse.corvane"), d.info.mountType);
    EXPECT_EQ(commands->mountFolder + QStringLiteral("/ROUNDTRIP"), *d.info.mountPath);
    EXPECT_EQ(VolumeState::readWrite, d.state) << "the host published its state in the user's runtime folder";
    EXPECT_TRUE(host->handled.contains(QStringLiteral("disk7")));
    ASSERT_EQ(1, notifier.notices.size());
    EXPECT_EQ(QStringLiteral("ROUNDTRIP"), notifier.notices[0].title);
    EXPECT_EQ(QStringLiteral("Ready to read and write."), notifier.notices[0].body);
    /* the mount table names the device the descriptor was opened on */
    const QString mountinfo = QString::fromStdString(readText("/proc/self/mountinfo"));
    EXPECT_TRUE(mountinfo.contains(QStringLiteral(" fuse.corvane ") + QString::fromStdString(loop->device) + QLatin1Char(' ')))
        << mountinfo.toStdString();

    const QString file = *d.info.mountPath + QStringLiteral("/hello.txt");
    {
        // The block closes the file before the eject. A descriptor left open would keep the volume
        // busy, and the eject would be refused.
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_EQ(5, f.write("hello"));
    }

    DiskInfo info = d.info;
    await(actions->eject(info));
    EXPECT_FALSE(host->driveWork.hasProblem(QStringLiteral("disk7"))) << host->driveWork.problemText(QStringLiteral("disk7")).toStdString();
    ASSERT_EQ(1, host->ejected.size());
    EXPECT_TRUE(host->ejected[0].clean);
    EXPECT_EQ(QStringLiteral("ROUNDTRIP"), host->ejected[0].name);
    ASSERT_EQ(2, notifier.notices.size());
    EXPECT_EQ(QStringLiteral("Safe to unplug."), notifier.notices[1].body);
    EXPECT_FALSE(QFileInfo::exists(*d.info.mountPath)) << "the empty mount point went";
    // A state of 0 is what remains when no host serves the volume any more.
    EXPECT_EQ(0u, notify->read(notifyName(NotifyKind::state, "disk7")));
    EXPECT_TRUE(spinUntil([&] { return run_command("losetup " + shell_quote(loop->device) + " >/dev/null 2>&1") != 0; }, 10000))
        << "the loop device was detached as the disk's power-off";
    loop->device.clear(); /* gone: never detach a number someone else may have taken since */

    /* The volume was left clean, and holds the file. */
    std::string check, fix, cat;
    // The three tools read the image file directly, after the loop device over it is gone, so they
    // judge what really reached the disk. ntfsfix runs with -n and changes nothing, which keeps
    // the check from mending what it is meant to find.
    EXPECT_EQ(0, run_command(shell_quote(CORVANE_BINARY_DIR "/bin/veskal") + " " + shell_quote(image) + " check 2>&1", &check))
        << check;
    EXPECT_EQ(0, run_command("ntfsfix -n " + shell_quote(image) + " 2>&1", &fix)) << fix;
    EXPECT_EQ(0, run_command("ntfscat " + shell_quote(image) + " hello.txt 2>&1", &cat));
    EXPECT_EQ("hello", cat);
}

/* With the extension switched off in the set-up step, our host is given no
 * volume: the mount fails with the sentence that says so, and nothing is
 * mounted or made. */
TEST_F(RealDriveActions, WithTheExtensionOffNothingIsMounted)
{
    NEED_STACK();
    const std::string image = ntfsImage(tmp, "SWITCHEDOFF");
    ASSERT_FALSE(image.empty()) << "mkntfs failed";
    ASSERT_TRUE(attach(image)) << "the loop device did not show up as disk7";
    // The switch is asked for in two places, by the commands that would start corvanefs and by the
    // actions through the host. Both must say off, as they would in the application.
    commands->extensionOn = [] { return false; };
    host->extension = ExtensionState::disabled;

    await(actions->mount(QStringLiteral("disk7"), false));
    const Drive d = drive();
    EXPECT_EQ(Mounter::none, d.mounter);
    EXPECT_FALSE(d.info.mountPath);
    EXPECT_EQ(QStringLiteral("The %1 file system extension is not enabled in Settings.").arg(QString::fromStdString(appDisplayName())),
              host->driveWork.problemText(QStringLiteral("disk7")));
    EXPECT_TRUE(notifier.notices.isEmpty());
    // Looks at the parent folder itself, not a folder named after the volume: even that may not
    // have been made by the time the mount is given up.
    EXPECT_FALSE(QFileInfo::exists(commands->mountFolder)) << "no mount point was made";
    // The space after the device name keeps a short number from matching a longer one: without it
    // /dev/loop1 would also be found in a line for /dev/loop10.
    EXPECT_FALSE(QString::fromStdString(readText("/proc/self/mountinfo")).contains(QString::fromStdString(loop->device) + QLatin1Char(' ')));
}

TEST_F(RealDriveActions, ABusyVolumeRefusesToUnmountAndNamesItsHolder)
{
    NEED_STACK();
    const std::string image = ntfsImage(tmp, "BUSY");
    ASSERT_FALSE(image.empty()) << "mkntfs failed";
    ASSERT_TRUE(attach(image));
    await(actions->mount(QStringLiteral("disk7"), false));
    Drive d = drive();
    ASSERT_EQ(Mounter::corvane, d.mounter) << host->driveWork.problemText(QStringLiteral("disk7")).toStdString();

    QProcess holder;
    // A working directory inside the mount is enough to keep it busy, with no file open at all.
    // The process found there must still be named in the message.
    holder.setWorkingDirectory(*d.info.mountPath);
    holder.start(QStringLiteral("/usr/bin/sleep"), {QStringLiteral("300")});
    ASSERT_TRUE(holder.waitForStarted());

    await(actions->unmount(d));
    EXPECT_EQ(QStringLiteral("The drive is in use by: sleep. Close its files there (or quit that app), then try again."),
              host->driveWork.problemText(QStringLiteral("disk7")));
    // After the refusal the volume must still be served, not be left half taken down.
    EXPECT_EQ(Mounter::corvane, drive().mounter);
    EXPECT_FALSE(host->handled.contains(QStringLiteral("disk7")) && drive().mounter == Mounter::none);

    holder.kill();
    // The volume is free only when the process has really ended, so the second attempt waits for
    // that and not just for the signal to be sent.
    holder.waitForFinished();
    await(actions->unmount(drive()));
    EXPECT_FALSE(host->driveWork.hasProblem(QStringLiteral("disk7")));
    EXPECT_EQ(Mounter::none, drive().mounter);
    EXPECT_FALSE(QFileInfo::exists(*d.info.mountPath));
}

TEST_F(RealDriveActions, ABitLockerVolumeIsUnlockedThroughTheHelperAndMounted)
{
    NEED_STACK();
    const std::string image = tmp.file("bitlocker.img");
    if (fixtures_dir().empty())
        GTEST_SKIP() << "the fixtures folder is absent (../shared/fixtures)";
    ASSERT_TRUE(unpack_fixture("bitlocker/aes-xts_128.bin.gz", image));
    // The volume is written into the image before it is attached, so that the loop device and udev
    // never see the version without it.
    ASSERT_NO_FATAL_FAILURE(putVolumeInside(tmp, image));
    ASSERT_TRUE(attach(image));
    // Started after attach, because the lists that tell the helper which device disk7 is are
    // written there.
    RealHelper real(tmp, disks);
    ASSERT_TRUE(real.ready()) << real.log();
    channel = std::make_unique<SocketHelperChannel>(QString::fromStdString(real.socket));
    // Reports the helper as already enabled, so the client goes to the socket with its requests
    // and has nothing to register first.
    service.current = kHelperEnabled;
    helper = std::make_unique<HelperClient>(*channel, service, helperDefaults, systemClock(), QStringLiteral("/x"));
    actions = std::make_unique<DriveActions>(
        *host, DriveActions::Services{*helper, runner, *commands, keys, *notify, *container, systemClock(),
                                          &notifier});
    actions->mountFolder = commands->mountFolder;

    /* A wrong password: the Part's sentence, nothing mounted, no key left. */
    std::optional<QString> answer = await(actions->unlockAndMount(drive(), QStringLiteral("not the password"), false));
    // The fallback text stands for an empty optional, which here would mean that the wrong
    // password had worked. It shows up readably if the comparison fails.
    EXPECT_EQ(QStringLiteral("That password does not open this drive."), answer.value_or(QStringLiteral("(none)")))
        << real.log();
    EXPECT_EQ(Mounter::none, drive().mounter);
    secret_bytes left;
    // The unlock hands the key to corvanefs through the keyring under the name of the disk. After
    // a refused password nothing may be there for a later mount to pick up.
    EXPECT_FALSE(readBitLockerSessionKey(keys, "disk7", &left));

    answer = await(actions->unlockAndMount(drive(), QStringLiteral("password12!@"), false));
    EXPECT_EQ(std::nullopt, answer) << answer.value_or(QString()).toStdString() << "\n" << real.log();
    Drive d = drive();
    ASSERT_EQ(Mounter::corvane, d.mounter);
    EXPECT_FALSE(readBitLockerSessionKey(keys, "disk7", &left)) << "the session key is gone once mounted";
    EXPECT_TRUE(d.mountedReadOnly) << "BitLocker volumes are served read-only until the gate allows writing";
    // Still the first notice: the wrong password was answered with a returned sentence, not with a
    // notice.
    ASSERT_EQ(1, notifier.notices.size());
    EXPECT_EQ(QStringLiteral("Unlocked, read-only."), notifier.notices[0].body);
    /* the volume inside is readable through the mount */
    QFile inside(*d.info.mountPath + QStringLiteral("/inside.txt"));
    ASSERT_TRUE(inside.open(QIODevice::ReadOnly));
    EXPECT_EQ(QByteArray("locked away"), inside.readAll());
    // Closed before the unmount, which would otherwise find the volume in use by the test itself.
    inside.close();
    await(actions->unmount(d));
    EXPECT_EQ(Mounter::none, drive().mounter);
}

/* A volume mounted by corvanefs, repaired through the real helper: it is
 * unmounted first (the repair writes to the device), the helper accepts
 * the run with its progress file in the user's runtime folder, and the
 * volume is mounted again afterwards. */
TEST_F(RealDriveActions, ARepairThroughTheHelperUnmountsFirstAndMountsAgain)
{
    NEED_STACK();
    const std::string image = ntfsImage(tmp, "MENDED");
    ASSERT_FALSE(image.empty()) << "mkntfs failed";
    ASSERT_TRUE(attach(image));
    RealHelper real(tmp, disks);
    ASSERT_TRUE(real.ready()) << real.log();
    channel = std::make_unique<SocketHelperChannel>(QString::fromStdString(real.socket));
    service.current = kHelperEnabled;
    helper = std::make_unique<HelperClient>(*channel, service, helperDefaults, systemClock(), QStringLiteral("/x"));
    actions = std::make_unique<DriveActions>(
        *host, DriveActions::Services{*helper, runner, *commands, keys, *notify, *container, systemClock(),
                                          &notifier});
    actions->mountFolder = commands->mountFolder;
    // The progress file must lie where the running helper accepts it, which is the runtime folder
    // it was started with, not the one made by attach.
    actions->runtimeFolder = QString::fromStdString(real.runtime);

    await(actions->mount(QStringLiteral("disk7"), false));
    ASSERT_EQ(Mounter::corvane, drive().mounter) << host->driveWork.problemText(QStringLiteral("disk7")).toStdString();
    await(actions->repair(drive().info));
    // The outcome of a repair arrives as a note at the host, not as a problem text, and there is
    // exactly one for the whole round of unmounting, repairing and mounting.
    ASSERT_EQ(1, host->notes.size());
    EXPECT_EQ(QStringLiteral("Checked: the volume is in order."), host->notes[0]) << real.log();
    // The note alone could come from the client's side. The log proves that the helper carried out
    // the run and that it ended with status 0.
    EXPECT_NE(std::string::npos, real.log().find(": repair: status 0")) << real.log();
    EXPECT_EQ(Mounter::corvane, drive().mounter) << "mounted again after the repair";
    EXPECT_TRUE(QDir(QString::fromStdString(real.runtime)).entryList(QDir::Files).isEmpty())
        << "the progress file is removed";
    await(actions->unmount(drive()));
}

/* The helper started by hand from a configuration that names its socket,
 * without systemd, its program outside the installed place: the client
 * made as the application makes it from that configuration finds the
 * socket and sends the unlock there, with no registration and no start. */
TEST_F(RealDriveActions, AHelperStartedByHandIsFoundThroughItsConfiguration)
{
    NEED_STACK();
    const std::string image = tmp.file("bitlocker.img");
    if (fixtures_dir().empty())
        GTEST_SKIP() << "the fixtures folder is absent (../shared/fixtures)";
    ASSERT_TRUE(unpack_fixture("bitlocker/aes-xts_128.bin.gz", image));
    ASSERT_NO_FATAL_FAILURE(putVolumeInside(tmp, image));
    ASSERT_TRUE(attach(image));
    RealHelper real(tmp, disks);
    ASSERT_TRUE(real.ready()) << real.log();

    // Reads the paths as the application would, from the configuration in the temporary folder.
    // The next check makes sure the socket named there is the one the helper listens on; otherwise
    // the requests below would prove nothing.
    SystemdHelperService::Paths paths =
        SystemdHelperService::configuredPaths(QString::fromStdString(tmp.file("helper.conf")));
    EXPECT_EQ(QString::fromStdString(real.socket), paths.socket);
    /* no systemd here; a direct start would fail (and is not wanted) */
    paths.runtimeFolder = QString::fromStdString(tmp.file("no-systemd"));
    // /bin/false fails whenever it is run, so an attempt to start the helper through pkexec could
    // not succeed unnoticed.
    paths.pkexec = QStringLiteral("/bin/false");
    SystemdHelperService hand(processes, paths);
    channel = std::make_unique<SocketHelperChannel>(paths.socket);
    helper = std::make_unique<HelperClient>(*channel, hand, helperDefaults, systemClock(), QStringLiteral("/x"));

    // Calls the unlock without the drive actions around it, so the key itself comes back and can
    // be compared. The result carries either an error text or the key.
    UnlockResult wrong = await(unlockBitLocker(*helper, QStringLiteral("disk7"), QStringLiteral("not the password"), false));
    EXPECT_EQ(QStringLiteral("That password does not open this drive."), wrong.error.value_or(QStringLiteral("(a key)")))
        << real.log();
    UnlockResult right = await(unlockBitLocker(*helper, QStringLiteral("disk7"), QStringLiteral("password12!@"), false));
    EXPECT_EQ(std::nullopt, right.error) << right.error.value_or(QString()).toStdString() << "\n" << real.log();
    std::string hex;
    // Writes each byte as two lower-case digits, the form of the fixture key. The buffer has room
    // for the two digits and the closing zero, and %02x keeps leading zeros: the byte 4 becomes
    // "04".
    for (size_t i = 0; i < right.key.size(); i++) {
        char two[3];
        std::snprintf(two, sizeof two, "%02x", right.key.data()[i]);
        hex += two;
    }
    EXPECT_EQ(std::string(kFixtureKey), hex);
    EXPECT_NE(std::string::npos, real.log().find("bitlocker-key")) << "the helper logs the requests: " << real.log();
    // An empty text means that no registration was tried and failed on the way, although the
    // service was given paths with which it could not have started anything.
    EXPECT_EQ(QString(), helper->lastHelperRegistrationError());
}

/* A remembered secret in a real Secret Service: gnome-keyring on this
 * test's own session bus, keeping its keyrings in a private folder. */
TEST(SessionBusBitLockerRemembered, SurvivesARestartAndForgetRemovesIt)
{
    if (QStandardPaths::findExecutable(QStringLiteral("gnome-keyring-daemon")).isEmpty())
        GTEST_SKIP() << "gnome-keyring-daemon is not installed";
    ASSERT_TRUE(QDBusConnection::sessionBus().isConnected()) << "no session bus";
    PrivateKeyring keyring;

    const QString volume = QStringLiteral("5A4E3C2B1A09F8E7");
    const QString recovery = QStringLiteral("284867-596541-514998-422114-660297-261613-215424-199408");
    MemorySettingsStore defaults;
    FakeUserPresence presence;
    {
        ASSERT_TRUE(keyring.start()) << "the keyring daemon did not take its name";
        SecretServiceStore store;
        // The flag true marks the secret as a recovery key, and it must come back with it:
        // recalling the secret below returns the same mark beside the text.
        ASSERT_TRUE(rememberBitLockerKey(store, defaults, recovery, true, volume));
        // The settings hold only which volumes have a remembered secret. The secret itself goes to
        // the keyring.
        EXPECT_EQ(QStringList{volume}, defaults.value(QStringLiteral("bitLockerRemembered")).toStringList());
        ASSERT_TRUE(keyring.stop());
    }
    {
        ASSERT_TRUE(keyring.start());
        // A new store for the restarted daemon. What it finds can then come only from the
        // keyring's folder, not from anything the first store may have kept in memory.
        SecretServiceStore store;
        std::optional<RecalledSecret> recalled = recallBitLockerKey(presence, store, volume, bitLockerRecallReason());
        ASSERT_TRUE(recalled) << "the secret survived the restart";
        EXPECT_TRUE(recalled->isRecoveryKey);
        EXPECT_EQ(recovery, recalled->secret);

        forgetBitLockerKey(store, defaults, volume);
        // Forgetting has to clear both places, the keyring and the list in the settings. A volume
        // left in the list would be offered for recall with no secret behind it.
        EXPECT_FALSE(recallBitLockerKey(presence, store, volume, bitLockerRecallReason()));
        EXPECT_EQ(QStringList(), defaults.value(QStringLiteral("bitLockerRemembered")).toStringList());
        keyring.stop();
    }
    /* nothing of the secret in a plain file of the keyring's folder */
    QProcess grep;
    // grep -l prints the names of files that hold the text, so an empty output means that none
    // did. The first two groups of the recovery key are enough to recognise it.
    grep.start(QStringLiteral("grep"), {QStringLiteral("-rl"), QStringLiteral("284867-596541"), keyring.path()});
    ASSERT_TRUE(grep.waitForFinished());
    EXPECT_EQ(QByteArray(), grep.readAllStandardOutput());
}

/*
 * The application as a desktop user who is not root: run by the test
 * below in a process of its own under another user id, it is skipped
 * otherwise. It unlocks the BitLocker volume disk7 (the helper's answer is
 * a twin here: the real helper asks polkit about every user but root, and
 * the unlock through it has its own test above), mounts it with corvanefs
 * started as this user on a descriptor of the device, and reads the
 * states the host published: the session key the host found was in this
 * user's keyring, the write gate in this user's settings folder, the
 * states in this user's runtime folder.
 */
TEST(UserRoleDriveActions, UnlockAndMountAsTheDesktopUser)
{
    if (qEnvironmentVariableIsEmpty("CORVANE_ROLE_NAMES"))
        GTEST_SKIP() << "run by RealDriveActions.TheDesktopUserAndItsExtensionAgree as another user";
    // Guards the point of the test: as root, the rights on the device and on the folders would not
    // be tried at all.
    ASSERT_NE(0u, geteuid());
    English en;
    disks_config disks;
    // The lists were written by the test that started this process, which also holds the loop
    // device. Only their paths are handed over, through the environment.
    disks.names_file = qEnvironmentVariable("CORVANE_ROLE_NAMES").toStdString();
    disks.external_file = qEnvironmentVariable("CORVANE_ROLE_EXTERNAL").toStdString();
    // Takes the default folder, not a path made up here, so that this process and corvanefs each
    // work it out from the environment and have to arrive at the same place.
    linux_notify_center center(linux_notify_center::default_folder());
    NotifyChannel notify(center);
    linux_app_group_container container(linux_app_group_container::default_folder(kAppGroupIdentifier));
    RealHost host(disks, notify, container);
    host.watched << QStringLiteral("disk7");
    QtProcessRunner processes;
    CommandRunner runner(processes);
    LinuxVolumeCommands commands(runner);
    commands.corvanefs = QStringLiteral(CORVANE_BINARY_DIR "/bin/corvanefs");
    kernel_keychain keys;
    MemoryHelperChannel channel;
    // Answers with status 0 and the key as one line of text, whatever password was asked with. The
    // password in this test therefore proves nothing; the key is what has to open the volume.
    channel.setHandler([](const xpc_dictionary &, xpc_dictionary *reply) {
        MemoryHelperChannel::makeReply(reply, 0, std::string(kFixtureKey) + "\n", "");
        return 0;
    });
    MemoryHelperService service;
    service.current = kHelperEnabled;
    MemorySettingsStore helperDefaults;
    HelperClient helper(channel, service, helperDefaults, systemClock(), QStringLiteral("/x"));
    MemoryNotifier notifier;
    DriveActions actions(host,
                         DriveActions::Services{helper, runner, commands, keys, notify, container, systemClock(), &notifier});
    // The record of the device may not be readable at the first look, and the unlock below needs a
    // drive to start from.
    ASSERT_TRUE(spinUntil([&] {
        host.refreshDrives();
        return host.driveForBSDName(QStringLiteral("disk7")).has_value();
    }));
    auto drive = [&] { return host.driveForBSDName(QStringLiteral("disk7")).value_or(Drive()); };
    secret_bytes left;

    /* The gate does not allow writing to BitLocker volumes: read-only. */
    std::optional<QString> answer = await(actions.unlockAndMount(drive(), QStringLiteral("password12!@"), false));
    ASSERT_EQ(std::nullopt, answer) << answer.value_or(QString()).toStdString();
    Drive d = drive();
    ASSERT_EQ(Mounter::corvane, d.mounter);
    // No mount folder was set on the commands, so this also shows the default: a folder NTFS in
    // the home of the user.
    EXPECT_TRUE(d.info.mountPath->startsWith(QDir::homePath() + QStringLiteral("/NTFS/")));
    EXPECT_EQ(VolumeState::readOnlyRequested, d.state) << "published in this user's runtime folder";
    EXPECT_EQ(QStringLiteral("Unlocked, read-only."), notifier.notices.value(0).body);
    EXPECT_FALSE(readBitLockerSessionKey(keys, "disk7", &left));
    const QString mountinfo = QString::fromStdString(readText("/proc/self/mountinfo"));
    // The kernel writes the owner of a FUSE mount into its options as user_id, so this is its own
    // account of who serves the volume, independent of what the host published.
    EXPECT_TRUE(mountinfo.contains(QStringLiteral("user_id=") + QString::number(geteuid())))
        << "the FUSE server runs as this user\n" << mountinfo.toStdString();
    await(actions.unmount(d));
    ASSERT_EQ(Mounter::none, drive().mounter) << host.driveWork.problemText(QStringLiteral("disk7")).toStdString();

    /* This user's gate allows it: read-write, and a file written. */
    ASSERT_TRUE(setBitLockerWrite(container, true));
    answer = await(actions.unlockAndMount(drive(), QStringLiteral("password12!@"), false));
    ASSERT_EQ(std::nullopt, answer) << answer.value_or(QString()).toStdString();
    d = drive();
    ASSERT_EQ(Mounter::corvane, d.mounter);
    EXPECT_EQ(VolumeState::readWrite, d.state);
    EXPECT_EQ(QStringLiteral("Unlocked: ready to read and write."), notifier.notices.value(1).body);
    {
        // Writing needs more than the published state: the user must be allowed to write through
        // the mount and to the device. The block closes the file before the unmount.
        QFile f(*d.info.mountPath + QStringLiteral("/from-user.txt"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_EQ(4, f.write("mine"));
    }
    EXPECT_FALSE(readBitLockerSessionKey(keys, "disk7", &left));
    await(actions.unmount(d));
    EXPECT_EQ(Mounter::none, drive().mounter);
    // The mount leaves the table before the host has finished closing the volume, so the state
    // reaches 0 a moment later and has to be waited for.
    EXPECT_TRUE(spinUntil([&] { return notify.read(notifyName(NotifyKind::state, "disk7")) == 0; }))
        << "the host closed the volume cleanly";
}

TEST_F(RealDriveActions, TheDesktopUserAndItsExtensionAgree)
{
    NEED_STACK();
    if (find_tool("setpriv").empty())
        GTEST_SKIP() << "setpriv is missing";
    const std::string image = tmp.file("bitlocker.img");
    if (fixtures_dir().empty())
        GTEST_SKIP() << "the fixtures folder is absent (../shared/fixtures)";
    ASSERT_TRUE(unpack_fixture("bitlocker/aes-xts_128.bin.gz", image));
    ASSERT_NO_FATAL_FAILURE(putVolumeInside(tmp, image));
    ASSERT_TRUE(attach(image));

    /* The user's own folders, and the device handed to the user as write
     * access does. */
    const uid_t user = 65534;
    const std::string home = tmp.file("home"), runtime = tmp.file("user-runtime"), config = tmp.file("user-config");
    // Made by root and then given away. The rights 0700 would shut the user out of folders that
    // still belonged to root.
    for (const std::string &dir : {home, runtime, config}) {
        ASSERT_EQ(0, mkdir(dir.c_str(), 0700));
        ASSERT_EQ(0, chown(dir.c_str(), user, user));
    }
    // The temporary folder itself belongs to root. The user must be able to pass through it to
    // reach these folders and to read the two disk lists.
    ASSERT_EQ(0, chmod(tmp.path().c_str(), 0755));
    ASSERT_EQ(0, chown(loop->device.c_str(), user, user));

    QProcess app;
    // Starts from the full environment and replaces what differs. The runtime and settings folders
    // must be replaced, because the ones set by attach belong to root. The role variables are what
    // lets the other test run instead of being skipped.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), QString::fromStdString(home));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), QString::fromStdString(runtime));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), QString::fromStdString(config));
    env.insert(QStringLiteral("CORVANE_ROLE_NAMES"), QString::fromStdString(disks.names_file));
    env.insert(QStringLiteral("CORVANE_ROLE_EXTERNAL"), QString::fromStdString(disks.external_file));
    app.setProcessEnvironment(env);
    // Both outputs arrive as one text, so a failure here shows what the test in the other process
    // printed.
    app.setProcessChannelMode(QProcess::MergedChannels);
    // setpriv drops the user, the group and the extra groups before it runs this same test program
    // again, with a filter that lets through just the user's test.
    app.start(QStringLiteral("/usr/bin/setpriv"),
              {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"), QStringLiteral("--clear-groups"), testProgram(),
               QStringLiteral("--gtest_filter=UserRoleDriveActions.*")});
    ASSERT_TRUE(app.waitForStarted());
    ASSERT_TRUE(spinUntil([&] { return app.state() == QProcess::NotRunning; }, 300000));
    const QString out = QString::fromUtf8(app.readAll());
    EXPECT_EQ(0, app.exitCode()) << out.toStdString();
    // An exit code of 0 is not enough: the test framework also returns it when a test was skipped
    // or when the filter matched nothing. The text proves that one test ran and passed.
    EXPECT_TRUE(out.contains(QStringLiteral("[  PASSED  ] 1 test."))) << out.toStdString();
    EXPECT_FALSE(out.contains(QStringLiteral("SKIPPED"))) << out.toStdString();
}

/* Writes both $LogFile restart pages as Windows leaves them after a
 * clean shutdown: with the dirty mark set, the volume then counts as one
 * that Windows must check, not one the mount may repair by itself. */
bool putRestartPages(const std::string &image)
{
    // The byte position and length of the first run of $LogFile. Both stay 0 when the run cannot
    // be found, and the length check then turns that into a failure.
    uint64_t at = 0, length = 0;
    {
        // The block ends before anything is written: the volume is opened only to find the log,
        // and it has to be unmounted and closed before its bytes change underneath.
        FileDevice raw(image, false);
        ntfs_volume *vol = nullptr;
        if (!raw.ok() || ntfs_mount(raw.dev(), NTFS_MOUNT_READONLY, &vol) != 0)
            return false;
        ntfs_attr *log = nullptr;
        if (ntfs_attr_open(vol, NTFS_REC_LOGFILE, NTFS_AT_DATA, nullptr, 0, &log) == 0 && log->rl.count > 0 &&
            log->rl.runs[0].lcn >= 0) {
            // Cluster numbers become bytes here: a run at cluster 4 with clusters of 4096 bytes
            // begins at byte 16384, and the second page then lies at 20480. A negative cluster
            // number, which stands for a run without space on the disk, was ruled out above.
            at = uint64_t(log->rl.runs[0].lcn) * vol->cluster_size;
            length = log->rl.runs[0].length * vol->cluster_size;
        }
        if (log)
            ntfs_attr_free(log);
        ntfs_unmount(vol);
    }
    // Two pages of 4096 bytes are written one behind the other, so the first run has to hold at
    // least 8192.
    if (length < 8192)
        return false;
    // NTFS stores its numbers with the lowest byte first, and these write them so on any machine:
    // 4096 as four bytes becomes 00 10 00 00.
    auto put16 = [](uint8_t *p, uint16_t v) { p[0] = uint8_t(v), p[1] = uint8_t(v >> 8); };
    auto put32 = [](uint8_t *p, uint32_t v) { for (int i = 0; i < 4; i++) p[i] = uint8_t(v >> (8 * i)); };
    auto put64 = [](uint8_t *p, uint64_t v) { for (int i = 0; i < 8; i++) p[i] = uint8_t(v >> (8 * i)); };
    int fd = open(image.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool ok = true;
    for (int k = 0; k < 2; k++) {
        uint8_t page[4096] = {};
        std::memcpy(page, "RSTR", 4);
        put16(page + 4, 30);
        // The update sequence array starts at byte 30 and has 9 entries: the sequence number and
        // one for each of the eight 512-byte sectors of the page. The page is otherwise zero, so
        // the number and the ends of the sectors are all 0 and already agree, with no fixing up
        // needed.
        put16(page + 6, 9);
        put32(page + 16, 4096);
        put32(page + 20, 4096);
        // The restart area begins at byte 64, behind the array, which ends at 30 + 9 * 2 = 48. It
        // must match the address of area below.
        put16(page + 24, 64);
        put16(page + 26, 1);
        put16(page + 28, 1);
        uint8_t *area = page + 64;
        // The sequence numbers differ, 100 in the first page and 90 in the second, so a reader
        // that takes the newer page takes the first.
        put64(area, 100 - 10 * k);
        put16(area + 8, 1);
        put16(area + 10, 0xFFFF);
        // 0xFFFF is the mark for no client. In the list of clients in use it says that nobody has
        // the log open, which is how a clean shutdown looks.
        put16(area + 12, 0xFFFF);
        // A short write counts as a failure, and after one the second page is not tried. The loop
        // still runs to its end, so the file is closed in each case.
        ok = ok && pwrite(fd, page, sizeof page, off_t(at + 4096ull * k)) == ssize_t(sizeof page);
    }
    close(fd);
    return ok;
}

/* A volume whose host died while it was mounted read-write stays marked
 * dirty: a plain mount serves it read-only and says why; a forced mount
 * repairs it and serves it read-write. */
TEST_F(RealDriveActions, ADirtyVolumeMountsReadOnlyUnlessForced)
{
    NEED_STACK();
    const std::string image = ntfsImage(tmp, "DIRTY");
    ASSERT_FALSE(image.empty()) << "mkntfs failed";
    ASSERT_TRUE(attach(image));
    await(actions->mount(QStringLiteral("disk7"), false));
    Drive d = drive();
    ASSERT_EQ(Mounter::corvane, d.mounter);
    {
        QFile f(*d.info.mountPath + QStringLiteral("/unsaved.txt"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("x");
    }
    /* the host dies with the volume in use */
    ASSERT_EQ(0, run_command("fuser -s -k -KILL " + shell_quote(loop->device) + " 2>/dev/null"));
    ASSERT_TRUE(spinUntil([&] { return run_command("fuser -s " + shell_quote(loop->device) + " 2>/dev/null") != 0; }));
    // The mount stays in the table after its server has died. The lazy unmount takes it out at
    // once, even if something still refers to it.
    run_command("fusermount3 -u -z " + shell_quote(d.info.mountPath->toStdString()) + " 2>/dev/null");
    ASSERT_TRUE(spinUntil([&] {
        // The unmount went past the actions, so the list has to be refreshed by hand before it can
        // show the change.
        host->refreshDrives();
        return drive().mounter == Mounter::none;
    }));
    // Sets the records back to empty, so the counts below begin with the mount of the dirty
    // volume.
    host->handled.clear();
    notifier.notices.clear();
    // Written through the loop device and not into the image file behind it, so the next host
    // reads the pages by the same way they were written.
    ASSERT_TRUE(putRestartPages(loop->device)) << "the volume's $LogFile could not be found";

    await(actions->mount(QStringLiteral("disk7"), false));
    d = drive();
    ASSERT_EQ(Mounter::corvane, d.mounter) << host->driveWork.problemText(QStringLiteral("disk7")).toStdString();
    EXPECT_TRUE(d.mountedReadOnly);
    EXPECT_EQ(VolumeState::readOnlyDirty, d.state);
    ASSERT_EQ(1, notifier.notices.size());
    // The notice has to give the very reason that the drive itself reports, so the two texts
    // cannot drift apart. The fallback keeps a missing reason from passing.
    EXPECT_EQ(d.readOnlyReasonText().value_or(QStringLiteral("(no reason)")), notifier.notices[0].body);

    /* Forced: the mount flow unmounts it first, then the host repairs it. */
    await(actions->mount(QStringLiteral("disk7"), true));
    d = drive();
    ASSERT_EQ(Mounter::corvane, d.mounter) << host->driveWork.problemText(QStringLiteral("disk7")).toStdString();
    EXPECT_FALSE(d.mountedReadOnly);
    EXPECT_EQ(VolumeState::readWrite, d.state);
    ASSERT_EQ(2, notifier.notices.size());
    // The repair counter published by the host decides which sentence is due. Above 1 the user is
    // told of the repair; otherwise the notice is that of an ordinary mount.
    EXPECT_EQ(d.repairs > 1 ? QStringLiteral("It had not been ejected last time: checked, repaired, ready to read and write.")
                            : QStringLiteral("Ready to read and write."),
              notifier.notices[1].body);
    // The force request is a file in the shared container. One left behind would make a later
    // plain mount of disk7 a forced one.
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(
        container->file_path(forceRequestFileName("disk7")))))
        << "the force request does not outlive the mount";
    await(actions->unmount(d));
    EXPECT_EQ(Mounter::none, drive().mounter);
    std::string fix;
    // Passes only on a volume that is in order, so it also confirms that the repair and the
    // unmount took the dirty mark away.
    EXPECT_EQ(0, run_command("ntfsfix -n " + shell_quote(image) + " 2>&1", &fix)) << fix;
}
