/*
 * The disk source, monitor and actions against the real stack: loop
 * devices seen through systemd-udevd, mounts and power-off through udisksd
 * on the system bus (all started by scripts/services when absent), our own
 * FUSE host and the ntfs-3g driver.
 */
#include "app_test_support.h"
#include "real_stack.h"
#include "awake_keeper.h"
#include "disk_monitor.h"
#include "drive.h"
#include "fixtures.h"
#include "image.h"
#include "ntfs_image.h"
#include "texts.h"
#include "volume.h"

#include <gtest/gtest.h>

#include <QDir>

#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {


/* A loop device over an image, detached at the end unless detached before. */
class Loop {
public:
    explicit Loop(const std::string &image) : device_(attachLoop(image)) { settleUdev(); }
    ~Loop() { detach(); }
    const std::string &device() const { return device_; }
    QString path() const { return QString::fromStdString(device_); }
    void detach()
    {
        detachLoop(device_);
        device_.clear();
    }

private:
    std::string device_;
};

/* The serial number in an NTFS boot sector, read straight from the image. */
uint64_t bootSerial(const std::string &image)
{
    std::ifstream in(image, std::ios::binary);
    in.seekg(0x48);
    unsigned char b[8] = {};
    in.read(reinterpret_cast<char *>(b), 8);
    uint64_t serial = 0;
    for (int i = 7; i >= 0; i--)
        serial = serial << 8 | b[i];
    return serial;
}

class RealDisks : public RealStackTest<RealDisks> {
public:
    static std::string missing()
    {
        if (geteuid() != 0)
            return "the system services and loop devices need root";
        if (!have_ntfs_tools())
            return "the ntfs-3g tools are missing";
        if (find_tool("udisksctl").empty() || find_tool("udevadm").empty() || find_tool("losetup").empty())
            return "udisks2, udev or losetup is missing";
        return {};
    }

protected:
    void SetUp() override
    {
        if (!started_)
            GTEST_SKIP() << why_;
        UdevDiskSource::Options o;
        o.loopDevicesAsDisks = true;
        source = std::make_unique<UdevDiskSource>(o);
        monitor = std::make_unique<DiskMonitor>(*source);
        monitor->start();
        ASSERT_TRUE(monitor->started());
    }

    std::string ntfsImage(const std::string &name, const std::string &label)
    {
        MkntfsOptions o;
        o.size = 32ull << 20;
        o.label = label;
        std::string path = tmp.file(name);
        EXPECT_TRUE(make_ntfs_image(path, o)) << "mkntfs failed";
        return path;
    }

    /* Whether the monitor lists the device. */
    static bool lists(DiskMonitor &m, const QString &device)
    {
        for (const DiskInfo &d : m.allDisks())
            if (d.devicePath == device)
                return true;
        return false;
    }

    /* The record the monitor keeps for a device, once pred holds for it. */
    std::optional<DiskInfo> waitFor(const QString &device, const std::function<bool(const DiskInfo &)> &pred)
    {
        std::optional<DiskInfo> found;
        spinUntil([&] {
            monitor->rescan();
            for (const DiskInfo &d : monitor->allDisks())
                if (d.devicePath == device && pred(d)) {
                    found = d;
                    return true;
                }
            return false;
        });
        return found;
    }
    bool waitGone(const QString &bsd)
    {
        return spinUntil([&] { return !monitor->allDisks().contains(bsd); });
    }

    TempDir tmp;
    std::unique_ptr<UdevDiskSource> source;
    std::unique_ptr<DiskMonitor> monitor;
    LinuxDiskControl control;
};

TEST_F(RealDisks, AnNTFSLoopVolumeAppearsChangesAndGoes)
{
    const std::string image = ntfsImage("a.img", "CorvA");
    Loop loop(image);
    ASSERT_FALSE(loop.device().empty());
    std::optional<DiskInfo> info = waitFor(loop.path(), [](const DiskInfo &d) { return !d.mediaContent.isEmpty(); });
    ASSERT_TRUE(info) << "the loop device never showed with its file system";

    const std::string kernel = loop.device().substr(5);
    std::string seq;
    std::ifstream("/sys/block/" + kernel + "/diskseq") >> seq;
    EXPECT_EQ(QStringLiteral("disk") + QString::fromStdString(seq), info->bsdName);
    EXPECT_EQ(info->bsdName, info->wholeBSDName);
    EXPECT_EQ(QStringLiteral("CorvA"), info->volumeName);
    EXPECT_EQ(QString::fromStdString(identifierText(ntfsVolumeIdentifier(bootSerial(image)))), info->volumeUUID);
    EXPECT_EQ(32ll << 20, info->mediaSize);
    EXPECT_EQ(QStringLiteral("Windows_NTFS"), info->mediaContent);
    EXPECT_TRUE(info->isWhole);
    EXPECT_TRUE(info->isWritable);
    EXPECT_FALSE(info->isInternal);
    EXPECT_FALSE(info->mountPath);
    EXPECT_TRUE(monitor->disks().contains(info->bsdName));
    EXPECT_EQ(QStringLiteral("NTFS"), fileSystemDisplayName(*info));

    /* The helper's resolver finds the same device under the same name. */
    disk_target target;
    ASSERT_EQ(0, disk_resolve(disks_config(), info->bsdName.toStdString(), &target));
    EXPECT_EQ(kernel, target.kernel_name);

    ASSERT_EQ(0, run_command("ntfslabel " + shell_quote(loop.device()) + " CorvB 2>&1"));
    run_command("udevadm settle -t 30");
    EXPECT_TRUE(waitFor(loop.path(), [](const DiskInfo &d) { return d.volumeName == QLatin1String("CorvB"); }))
        << "the new label never showed";

    bool unsafe = false;
    monitor->onUnsafeRemoval = [&](const DiskInfo &) { unsafe = true; };
    loop.detach();
    EXPECT_TRUE(waitGone(info->bsdName));
    EXPECT_FALSE(monitor->disks().contains(info->bsdName));
    EXPECT_FALSE(unsafe); /* it was not mounted */
}

/* A removal read after udev has seen the device added again (a partition
 * table read anew takes a partition away and back at once) is no device
 * gone: a volume mounted meanwhile would look pulled while mounted. A
 * removal that stands is told as before, a device still there but not
 * added again included (as the journeys pull a stick). Both events of a
 * pair are handled by udev before this program reads the first. */
TEST_F(RealDisks, ARemovalAlreadyUndoneIsNoDeviceGone)
{
    Loop loop(ntfsImage("a.img", "CorvA"));
    ASSERT_FALSE(loop.device().empty());
    std::optional<DiskInfo> info = waitFor(loop.path(), [](const DiskInfo &d) { return !d.mediaContent.isEmpty(); });
    ASSERT_TRUE(info) << "the loop device never showed with its file system";
    const QString bsd = info->bsdName;
    QStringList gone;
    bool relabelled = false;
    QObject::connect(source.get(), &DiskSource::disappeared, [&](const QString &name) { gone << name; });
    QObject::connect(source.get(), &DiskSource::described, [&](const DiskInfo &d) {
        if (d.bsdName == bsd && d.volumeName == QLatin1String("CorvC"))
            relabelled = true;
    });
    const std::string device = shell_quote(loop.device());

    /* The new label, read from the device by udev at the addition, tells
     * that the events were read up to it: udev gives one device's events
     * in order. */
    std::string out;
    ASSERT_EQ(0, run_command("udevadm trigger --action=remove " + device + " && udevadm settle -t 30 && ntfslabel " + device +
                                 " CorvC 2>&1 && udevadm trigger --action=add " + device + " && udevadm settle -t 30",
                             &out))
        << out;
    ASSERT_TRUE(spinUntil([&] { return relabelled; })) << "the addition was never read";
    EXPECT_FALSE(gone.contains(bsd)) << "a removal undone before it was read was taken for the device going";
    EXPECT_TRUE(monitor->allDisks().contains(bsd));

    ASSERT_EQ(0, run_command("udevadm trigger --action=remove " + device + " && udevadm settle -t 30"));
    EXPECT_TRUE(spinUntil([&] { return gone.contains(bsd); })) << "a removal that stands was not told";
    EXPECT_FALSE(monitor->allDisks().contains(bsd));
    run_command("udevadm trigger --action=add " + device + " && udevadm settle -t 30");
}

/* Tests that drive a model which takes NTFS volumes over list their own
 * loop devices: another test's volume beside them is never listed, so
 * never mounted from under that test. */
TEST_F(RealDisks, WithAnExternalListOnlyTheLoopDevicesItNamesAreListed)
{
    Loop ours(ntfsImage("ours.img", "CorvOurs"));
    Loop theirs(ntfsImage("theirs.img", "CorvTheirs"));
    ASSERT_FALSE(ours.device().empty());
    ASSERT_FALSE(theirs.device().empty());
    UdevDiskSource::Options o;
    o.names = diskLists(tmp, "", ours.device() + "\n");
    o.loopDevicesAsDisks = true;
    UdevDiskSource scoped(o);
    DiskMonitor seen(scoped);
    seen.start();
    ASSERT_TRUE(seen.started());
    auto listed = [&](const QString &device) { return lists(seen, device); };
    ASSERT_TRUE(spinUntil([&] { seen.rescan(); return listed(ours.path()); })) << "our loop device never showed";
    EXPECT_FALSE(listed(theirs.path()));
    /* a change on the other device (its label) does not bring it in either */
    ASSERT_EQ(0, run_command("ntfslabel " + shell_quote(theirs.device()) + " CorvOther 2>&1"));
    run_command("udevadm settle -t 30");
    QCoreApplication::processEvents();
    seen.rescan();
    EXPECT_FALSE(listed(theirs.path()));
    EXPECT_TRUE(listed(ours.path()));
}

/* On the desktop a loop device is a disk image, kept out of the disk
 * tools, unless the administrator's external list names it: the helper
 * then takes it as an external disk, and so does the drive list. */
TEST_F(RealDisks, ALoopDeviceTheExternalListNamesIsAnExternalDiskAndAnotherADiskImage)
{
    Loop listed(ntfsImage("listed.img", "CorvListed"));
    Loop other(ntfsImage("other.img", "CorvOther"));
    ASSERT_FALSE(listed.device().empty());
    ASSERT_FALSE(other.device().empty());
    UdevDiskSource::Options o;
    o.names = diskLists(tmp, "", listed.device() + "\n");
    UdevDiskSource scoped(o);
    DiskMonitor seen(scoped);
    seen.start();
    ASSERT_TRUE(seen.started());
    auto record = [&](const QString &device) -> std::optional<DiskInfo> {
        for (const DiskInfo &d : seen.allDisks())
            if (d.devicePath == device)
                return d;
        return std::nullopt;
    };
    ASSERT_TRUE(spinUntil([&] {
        seen.rescan();
        return record(listed.path()) && record(other.path());
    })) << "the loop devices never showed";
    const DiskInfo external = *record(listed.path());
    EXPECT_FALSE(external.isInternal);
    EXPECT_TRUE(external.isEjectable);
    EXPECT_EQ(QStringLiteral("Loop Device"), external.deviceName);
    EXPECT_NE(QStringLiteral("Virtual Interface"), external.deviceProtocol);
    const DiskInfo image = *record(other.path());
    EXPECT_TRUE(image.isInternal);
    EXPECT_EQ(QStringLiteral("Disk Image"), image.deviceName);
    EXPECT_EQ(QStringLiteral("Virtual Interface"), image.deviceProtocol);
}

/* A test that let its loop device go may find the number on another
 * test's image a moment later, still named in its external list: a loop
 * filter keyed on the backing file keeps that disk out. */
TEST_F(RealDisks, ALoopFilterKeepsOutAListedNumberBackedByAnotherFile)
{
    const std::string oursImage = ntfsImage("ours.img", "CorvOurs");
    Loop ours(oursImage);
    Loop theirs(ntfsImage("theirs.img", "CorvTheirs"));
    ASSERT_FALSE(ours.device().empty());
    ASSERT_FALSE(theirs.device().empty());
    char *real = realpath(oursImage.c_str(), nullptr);
    ASSERT_NE(nullptr, real);
    const QString oursBacking = QString::fromUtf8(real);
    free(real);
    UdevDiskSource::Options o;
    o.names = diskLists(tmp, "", ours.device() + "\n" + theirs.device() + "\n");
    o.loopDevicesAsDisks = true;
    QStringList asked;
    o.loopFilter = [&](const QString &backing) {
        asked << backing;
        return backing == oursBacking;
    };
    UdevDiskSource scoped(o);
    DiskMonitor seen(scoped);
    seen.start();
    ASSERT_TRUE(seen.started());
    auto listed = [&](const QString &device) { return lists(seen, device); };
    ASSERT_TRUE(spinUntil([&] { seen.rescan(); return listed(ours.path()); })) << "our loop device never showed";
    EXPECT_FALSE(listed(theirs.path())) << "listed by number, but backed by another test's image";
    EXPECT_TRUE(asked.contains(oursBacking)) << "the filter is given the kernel's backing file: "
                                              << asked.join(QLatin1Char(' ')).toStdString();
}

TEST_F(RealDisks, ABitLockerVolumeIsALockedNTFSDrive)
{
    const std::string image = tmp.file("bl.img");
    if (fixtures_dir().empty())
        GTEST_SKIP() << "the fixtures folder is absent (../shared/fixtures)";
    ASSERT_TRUE(unpack_fixture("bitlocker/aes_128.bin.gz", image));
    Loop loop(image);
    ASSERT_FALSE(loop.device().empty());
    std::optional<DiskInfo> info = waitFor(loop.path(), [](const DiskInfo &d) { return !d.mediaContent.isEmpty(); });
    ASSERT_TRUE(info);
    EXPECT_TRUE(isNTFSVolume(*info));
    EXPECT_TRUE(monitor->disks().contains(info->bsdName));
    EXPECT_EQ(QStringLiteral("Windows_NTFS"), info->mediaContent);
    Drive drive;
    drive.info = *info;
    drive.mounter = mounterOf(*info);
    drive.bitLocker = 1; /* as the extension publishes it for a BitLocker volume */
    EXPECT_EQ(DriveStatus::lockedBitLocker, drive.status().kind);
    EXPECT_EQ(QStringLiteral("BitLocker · NTFS"), drive.fileSystemLabel());
}

TEST_F(RealDisks, UnmountAndPowerOffThroughUDisks)
{
    const std::string image = ntfsImage("u.img", "CorvU" + std::to_string(getpid() % 10000));
    Loop loop(image);
    ASSERT_FALSE(loop.device().empty());
    std::string out;
    ASSERT_EQ(0, run_command("udisksctl mount --no-user-interaction -b " + shell_quote(loop.device()) + " 2>&1", &out))
        << out;
    std::optional<DiskInfo> info = waitFor(loop.path(), [](const DiskInfo &d) { return d.mountPath.has_value(); });
    ASSERT_TRUE(info) << "the mount never showed";
    EXPECT_EQ(QStringLiteral("ntfs"), info->volumeKind) << info->mountType.toStdString();
    EXPECT_EQ(Mounter::system, mounterOf(*info));
    DiskActions actions(*source, control);

    /* Busy: a file held open on the volume. */
    const std::string held = info->mountPath->toStdString() + "/held.txt";
    int fd = open(held.c_str(), O_RDWR | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    setCurrentLanguage(kLanguageEnglish);
    EXPECT_EQ(QStringLiteral("The drive is in use by another app."), await(actions.unmount(info->bsdName, false)));
    close(fd);

    EXPECT_EQ(std::nullopt, await(actions.unmount(info->bsdName, false)));
    EXPECT_TRUE(waitFor(loop.path(), [](const DiskInfo &d) { return !d.mountPath; }));

    /* Mount again through the actions, then eject: unmounted and detached. */
    EXPECT_EQ(std::nullopt, await(actions.mount(info->bsdName, false)));
    EXPECT_TRUE(waitFor(loop.path(), [](const DiskInfo &d) { return d.mountPath.has_value(); }));
    EXPECT_EQ(std::nullopt, await(actions.eject(info->wholeBSDName)));
    EXPECT_TRUE(waitGone(info->bsdName));
    EXPECT_EQ(QStringLiteral("The drive is no longer connected."), await(actions.eject(info->wholeBSDName)));
}

/* A mount or unmount made by someone else (the desktop's automounter
 * through udisksd) changes no device: the mount table's own change is what
 * tells of it, and the monitor's record follows without being asked. */
TEST_F(RealDisks, ASystemMountIsSeenAsTheMountTableChanges)
{
    if (find_tool("mkfs.ext4").empty())
        GTEST_SKIP() << "e2fsprogs is missing";
    const std::string image = tmp.file("stick.img");
    const std::string label = "Stick" + std::to_string(getpid() % 10000);
    ASSERT_EQ(0, run_command("truncate -s 16M " + shell_quote(image) + " && mkfs.ext4 -q -L " + label + " " +
                             shell_quote(image) + " 2>&1"));
    Loop loop(image);
    ASSERT_FALSE(loop.device().empty());
    auto recorded = [&]() -> std::optional<DiskInfo> {
        for (const DiskInfo &d : monitor->allDisks())
            if (d.devicePath == loop.path())
                return d;
        return std::nullopt;
    };
    ASSERT_TRUE(spinUntil([&] { return recorded() && recorded()->fileSystemType == QLatin1String("ext4"); }))
        << "the loop device never showed with its file system";
    int changes = 0;
    monitor->onChange = [&] { changes++; };

    std::string out;
    ASSERT_EQ(0, run_command("udisksctl mount --no-user-interaction -b " + shell_quote(loop.device()) + " 2>&1", &out))
        << out;
    EXPECT_TRUE(spinUntil([&] { return recorded() && recorded()->mountPath.has_value(); }))
        << "the mount never reached the monitor by itself";
    EXPECT_GE(changes, 1);
    ASSERT_TRUE(recorded());
    EXPECT_EQ(QStringLiteral("ext4"), recorded()->volumeKind);
    EXPECT_EQ(QStringLiteral("ext4"), recorded()->mountType);

    ASSERT_EQ(0, run_command("udisksctl unmount --no-user-interaction -b " + shell_quote(loop.device()) + " 2>&1", &out))
        << out;
    EXPECT_TRUE(spinUntil([&] { return recorded() && !recorded()->mountPath; }))
        << "the unmount never reached the monitor by itself";
    monitor->onChange = nullptr;
}

TEST_F(RealDisks, OurMountsAndTheSystemsAreToldApart)
{
    if (!have_fuse())
        GTEST_SKIP() << "FUSE mounts do not work here";
    const std::string host = std::string(CORVANE_BINARY_DIR) + "/bin/corvanefs";
    ASSERT_EQ(0, access(host.c_str(), X_OK)) << "corvanefs was not built";
    const std::string image = ntfsImage("m.img", "CorvM");
    Loop loop(image);
    ASSERT_FALSE(loop.device().empty());
    const std::string mountpoint = tmp.file("mnt"), runtime = tmp.file("run"), config = tmp.file("config");
    for (const std::string &d : {mountpoint, runtime, config})
        mkdir(d.c_str(), 0700);

    pid_t pid = fork();
    if (pid == 0) {
        setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        setenv("XDG_CONFIG_HOME", config.c_str(), 1);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        execl(host.c_str(), host.c_str(), "-f", loop.device().c_str(), mountpoint.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    ASSERT_GT(pid, 0);
    std::optional<DiskInfo> ours = waitFor(loop.path(), [](const DiskInfo &d) { return d.mountPath.has_value(); });
    if (!ours) {
        kill(pid, SIGTERM);
        wait_child(pid, 30000, nullptr);
        FAIL() << "the corvanefs mount never showed";
    }
    EXPECT_EQ(QStringLiteral("corvane"), ours->volumeKind);
    EXPECT_EQ(QStringLiteral("fuse.corvane"), ours->mountType);
    EXPECT_EQ(Mounter::corvane, mounterOf(*ours));
    EXPECT_TRUE(isNTFSVolume(*ours));

    /* Our own mount is ended with fusermount3, not through udisksd. */
    DiskActions actions(*source, control);
    EXPECT_EQ(std::nullopt, await(actions.unmount(ours->bsdName, false)));
    EXPECT_TRUE(wait_child(pid, 60000, nullptr));
    EXPECT_TRUE(waitFor(loop.path(), [](const DiskInfo &d) { return !d.mountPath; }));

    {
        NtfsMount system(loop.device(), mountpoint);
        ASSERT_TRUE(system.ok());
        std::optional<DiskInfo> theirs = waitFor(loop.path(), [](const DiskInfo &d) { return d.mountPath.has_value(); });
        ASSERT_TRUE(theirs);
        EXPECT_EQ(QStringLiteral("ntfs"), theirs->volumeKind) << theirs->mountType.toStdString();
        EXPECT_EQ(Mounter::system, mounterOf(*theirs));
    }
}

TEST_F(RealDisks, KeepAwakeLeavesALinkPlantedOnAVolumeAlone)
{
    if (!have_fuse())
        GTEST_SKIP() << "FUSE mounts do not work here";
    const std::string image = ntfsImage("k.img", "CorvK");
    const std::string outside = tmp.file("precious.txt");
    { std::ofstream(outside) << "not yours\n"; }
    NtfsMount mount(image, tmp.file("k"));
    ASSERT_TRUE(mount.ok());
    const std::string file = mount.path() + "/.corvane-keep-awake";
    ASSERT_EQ(0, symlink(outside.c_str(), file.c_str()));

    AwakeKeeper::touch(QString::fromStdString(mount.path()), false, 1767225600);
    AwakeKeeper::touch(QString::fromStdString(mount.path()), true, 1767225600);
    std::ifstream in(outside);
    EXPECT_EQ("not yours\n", std::string(std::istreambuf_iterator<char>(in), {}));
    struct stat st;
    ASSERT_EQ(0, lstat(file.c_str(), &st));
    EXPECT_TRUE(S_ISLNK(st.st_mode));

    /* Without the link the file is written on the volume. */
    ASSERT_EQ(0, unlink(file.c_str()));
    AwakeKeeper::touch(QString::fromStdString(mount.path()), false, 1767225600);
    std::ifstream written(file);
    EXPECT_EQ("1767225600\n", std::string(std::istreambuf_iterator<char>(written), {}));
}

} // namespace
