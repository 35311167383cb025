/*
 * Format, partition and delete partition against the real stack: loop
 * disks seen through systemd-udevd, the disk service udisksd on the system
 * bus (started by scripts/services when absent), the real helper serving
 * veskal; the results checked by fsck.exfat, fsck.fat, sgdisk and the
 * ntfs-3g tools. And the disk holding a protected folder is never erased.
 */
#include "app_test_support.h"
#include "real_stack.h"
#include "corvanefs_volume.h"
#include "image.h"
#include "ntfs.h"
#include "ntfs_image.h"
#include "test_devices.h"
#include "command_runner.h"
#include "disk_control.h"
#include "file_systems.h"
#include "helper_client.h"
#include "tool_center.h"
#include "tool_disk_guard.h"
#include "tool_drives.h"
#include "tools/clone_runs.h"
#include "tools/deep_scan_runs.h"
#include "tools/deleted_runs.h"
#include "tools/recover_runs.h"
#include "tools/erase_runs.h"
#include "tools/format_runs.h"
#include "tools/partition_runs.h"
#include "tools/wipe_runs.h"

#include "texts.h"
#include "memory_helper_channel.h"
#include "memory_helper_service.h"
#include "memory_process_runner.h"
#include "memory_settings_store.h"
#include "memory_tool_drives.h"
#include "memory_user_authority.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>

#include <cstring>
#include <random>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

const qint64 kMiB = 1048576;

/* A loop device over a sparse image, with its partitions scanned. */
struct Loop {
    std::string device;
    // device stays empty when the image cannot be sized, so tests assert on it before going on.
    // Sizing an image that already has that size leaves its bytes alone, which the recovery test
    // relies on.
    Loop(const std::string &image, const std::string &size)
    {
        if (run_command("truncate -s " + size + " " + shell_quote(image)) == 0)
            device = attachLoop(image, true);
        settleUdev();
    }
    ~Loop() { detachLoop(device); }
    // Drops "/dev/": "/dev/loop3" gives "loop3". On an empty device substr throws, one more reason
    // to check device first.
    std::string kernel() const { return device.substr(5); }
    std::string part(int n) const { return device + "p" + std::to_string(n); }
    // The name the app uses for the disk, looked up from the kernel's name; its first partition is
    // this name followed by "s1".
    QString bsd() const { return QString::fromStdString(disk_name_of_kernel(disks_config(), kernel())); }
};

/* Lists that take the loop device, and any more devices, as external. */
disks_config helperLists(TempDir &tmp, const std::string &loop, const std::vector<std::string> &more)
{
    // One device path per line. A second disk that a run writes to, such as the target of a clone,
    // has to be named in more.
    std::string external = loop + "\n";
    for (const std::string &m : more)
        external += m + "\n";
    return diskLists(tmp, "", external);
}

/* Waits for udev, then has the kernel's partitions match the disk's table:
 * kernels built without partition-table parsers know only the partitions
 * added one by one, and lose them whenever the table is read again (as
 * udev has it read after a program wrote to the whole disk). */
void settlePartitions(const std::string &device)
{
    // The first settle lets a pending re-read of the table finish, as it would drop partitions
    // added before it. partx -u then corrects the partitions the kernel knows and -a adds those it
    // lacks; complaints about ones already there are discarded. The last settle waits for the
    // device nodes.
    run_command("udevadm settle -t 30; partx -u " + shell_quote(device) + " 2>/dev/null; partx -a " + shell_quote(device) +
                " 2>/dev/null; udevadm settle -t 30");
}

/* The drive model's twin, listing the disks udev describes now. */
struct UdevToolDrives : MemoryToolDrives {
    UdevDiskSource source{[] {
        UdevDiskSource::Options o;
        o.loopDevicesAsDisks = true;
        return o;
    }()};
    QString whole;

    QList<DiskInfo> toolDisks() override
    {
        // The whole disk comes first, then its volumes. volumesOf may name the whole disk too, so
        // it is skipped there to avoid listing it twice. Each call asks udev again, so the list
        // follows a table that has just changed.
        QList<DiskInfo> out;
        if (std::optional<DiskInfo> d = source.describe(whole))
            out << *d;
        for (const DiskInfo &d : source.volumesOf(whole))
            if (d.bsdName != whole)
                out << d;
        return out;
    }
    std::string device;

    void clearProblems(const QStringList &bsdNames) override
    {
        // After the base class has done its part, the partitions are put back, so a run that calls
        // this finds them known to the kernel again. It blocks until udev has settled.
        MemoryToolDrives::clearProblems(bsdNames);
        settlePartitions(device);
    }
};

/* sgdisk's verdict on a disk's table. Its closing of the disk makes udev
 * have the table read again, which on kernels without partition-table
 * parsers drops the partitions: they are added back after it. */
int sgdiskVerify(const std::string &device, std::string *out)
{
    // The status is kept before the partitions are settled, so those commands cannot replace
    // sgdisk's own result.
    const int rc = run_command("sgdisk -v " + shell_quote(device) + " 2>&1", out);
    settlePartitions(device);
    return rc;
}

std::string blkid(const std::string &device, const char *tag)
{
    std::string out;
    // -p probes the device itself and bypasses blkid's cache, which matters because the tests
    // format the same partition several times. A tag that is not found gives an empty string.
    run_command("blkid -p -o value -s " + std::string(tag) + " " + shell_quote(device) + " 2>/dev/null", &out);
    return trimmed(out);
}

class RealDiskRuns : public RealStackTest<RealDiskRuns> {
public:
    // Gives the first reason the tests cannot run here, or an empty string when what they need is
    // present.
    static std::string missing()
    {
        if (geteuid() != 0)
            return "the system services and loop devices need root";
        if (!have_ntfs_tools())
            return "the ntfs-3g tools are missing";
        if (find_tool("udisksctl").empty() || find_tool("udevadm").empty() || find_tool("sgdisk").empty() ||
            find_tool("fsck.exfat").empty() || find_tool("fsck.fat").empty())
            return "udisks2, udev, gdisk, exfatprogs or dosfstools is missing";
        return {};
    }

protected:
    void SetUp() override
    {
        // A skip in SetUp keeps GoogleTest from running the test body, so no disk is touched when
        // the services did not start.
        if (!started_)
            GTEST_SKIP() << why_;
    }

    /* The tools controller over the real helper, udisksd and udev. */
    struct Stack {
        // Declared first because channel takes its socket path; client in turn needs channel,
        // service and defaults. Members are initialized in this order and destroyed in reverse.
        RealHelper helper;
        SocketHelperChannel channel;
        MemorySettingsStore defaults;
        MemoryHelperService service;
        HelperClient client;
        MemoryProcessRunner processes; /* pkexec: must never run */
        CommandRunner commands{processes};
        MemoryUserAuthority authority;
        UdevToolDrives drives;
        LinuxDiskControl control;
        std::unique_ptr<ToolCenter> center;

        Stack(TempDir &tmp, const Loop &loop, QStringList protectedPaths = {}, std::vector<std::string> more = {})
            : helper(tmp, helperLists(tmp, loop.device, more)), channel(QString::fromStdString(helper.socket)),
              client(channel, service, defaults, systemClock(), QStringLiteral("/x"))
        {
            // Presents the helper as enabled, so work goes over the socket to the real one. Tests
            // check at the end that processes recorded no call.
            service.current = kHelperEnabled;
            drives.whole = loop.bsd();
            drives.device = loop.device;
            drives.source.start();
            ToolCenterConfig config;
            config.veskalPath = QStringLiteral(CORVANE_BINARY_DIR "/bin/veskal");
            // The same runtime folder as the helper's, so one look at it after a run shows files
            // left by either side.
            config.runtimeFolder = QString::fromStdString(helper.runtime);
            // The center and the helper share the same disk lists, so both agree on names and on
            // which disks count as external.
            config.disks = helper.disks;
            config.protectedPaths = protectedPaths;
            center = std::make_unique<ToolCenter>(drives, client, commands, authority, systemClock(), config);
            // Passed by address: control is declared before center and so outlives it.
            center->setDiskControl(&control);
        }
        // Describes the disk as it is now. When udev lists no whole disk the result is an empty
        // DiskInfo, which is why tests assert on bsdName before they start a run that erases.
        DiskInfo disk()
        {
            for (const DiskInfo &d : drives.toolDisks())
                if (d.isWhole)
                    return d;
            return DiskInfo();
        }
        std::string outcome() const
        {
            return center->outcome() ? center->outcome()->text.toStdString() : std::string("(none)");
        }
    };

    TempDir tmp;
};

} // namespace

TEST_F(RealDiskRuns, FormatsAWholeDiskAsExFATFAT32AndNTFS)
{
    English en;
    Loop loop(tmp.file("disk.img"), "300M");
    ASSERT_FALSE(loop.device.empty()) << "losetup failed";
    Stack s(tmp, loop);
    ASSERT_TRUE(s.helper.ready()) << s.helper.log();
    DiskInfo disk = s.disk();
    ASSERT_EQ(loop.bsd(), disk.bsdName);
    ASSERT_EQ(300 * kMiB, disk.mediaSize);
    std::string out;

    // The three formats follow each other on one disk, so each has to replace the file system and,
    // where it differs, the partition table of the one before.
    await(s.center->format()->format(disk, FileSystemChoice::exfat, QStringLiteral("Photos")));
    EXPECT_EQ("“Photos” is ready, formatted as exFAT.", s.outcome());
    EXPECT_EQ(0, run_command("fsck.exfat -n " + shell_quote(loop.part(1)) + " 2>&1", &out)) << out;
    EXPECT_EQ("Photos", blkid(loop.part(1), "LABEL"));
    // Besides checking the table, this adds back partitions that sgdisk's closing of the disk may
    // have dropped, so the next steps find them.
    EXPECT_EQ(0, sgdiskVerify(loop.device, &out)) << out;

    // The label is given in lower case and expected in capitals, both in the sentence and on the
    // volume.
    await(s.center->format()->format(disk, FileSystemChoice::fat32, QStringLiteral("my disk")));
    EXPECT_EQ("“MY DISK” is ready, formatted as FAT32.", s.outcome());
    EXPECT_EQ(0, run_command("fsck.fat -n " + shell_quote(loop.part(1)) + " 2>&1", &out)) << out;
    EXPECT_EQ("MY DISK", blkid(loop.part(1), "LABEL"));
    // FAT32 gets an MBR table, which blkid calls "dos". The NTFS run after it has to bring GPT
    // back, checked below.
    EXPECT_EQ("dos", blkid(loop.device, "PTTYPE"));

    await(s.center->format()->format(disk, FileSystemChoice::ntfs, QStringLiteral("Data")));
    EXPECT_EQ("“Data” is ready, formatted as NTFS.", s.outcome()) << s.helper.log();
    EXPECT_EQ(0, run_command("ntfsfix -n " + shell_quote(loop.part(1)) + " 2>&1", &out)) << out;
    EXPECT_EQ("Data", blkid(loop.part(1), "LABEL"));
    // A second opinion besides ntfsfix: the program's own check of the volume it made.
    EXPECT_EQ(0, run_command(std::string(CORVANE_BINARY_DIR "/bin/veskal ") + shell_quote(loop.part(1)) + " check 2>&1", &out))
        << out;
    EXPECT_EQ("gpt", blkid(loop.device, "PTTYPE"));

    /* one volume, formatted again in place */
    DiskInfo volume;
    // The disk holds a single partition at this point, so the last entry that is not the whole
    // disk is that volume; the assertion on its name confirms it before it is formatted.
    for (const DiskInfo &d : s.drives.toolDisks())
        if (!d.isWhole)
            volume = d;
    ASSERT_EQ(loop.bsd() + QStringLiteral("s1"), volume.bsdName);
    await(s.center->format()->format(volume, FileSystemChoice::exfat, QStringLiteral("Again")));
    EXPECT_EQ("“Again” is ready, formatted as exFAT.", s.outcome());
    EXPECT_EQ(0, run_command("fsck.exfat -n " + shell_quote(loop.part(1)) + " 2>&1", &out)) << out;
    EXPECT_EQ("Again", blkid(loop.part(1), "LABEL"));

    EXPECT_TRUE(s.processes.calls().isEmpty()) << "every veskal run went through the helper";
    // The runs left no file behind in the runtime folder, hidden ones included.
    EXPECT_EQ(QStringList(), QDir(QString::fromStdString(s.helper.runtime)).entryList(QDir::Files | QDir::Hidden));
}

TEST_F(RealDiskRuns, PartitionsADiskIntoThreeThenDeletesOne)
{
    English en;
    Loop loop(tmp.file("disk.img"), "600M");
    ASSERT_FALSE(loop.device.empty()) << "losetup failed";
    Stack s(tmp, loop);
    ASSERT_TRUE(s.helper.ready()) << s.helper.log();
    const DiskInfo disk = s.disk();
    ASSERT_EQ(loop.bsd(), disk.bsdName);
    std::string out;

    // The numbers are percentages of the disk and add up to 100. Three different file systems let
    // one run cover each format.
    const QList<PartitionPlan> plans = {{QUuid(), QStringLiteral("Win"), FileSystemChoice::ntfs, 40},
                                        {QUuid(), QStringLiteral("Share"), FileSystemChoice::exfat, 30},
                                        {QUuid(), QStringLiteral("Old"), FileSystemChoice::fat32, 30}};
    await(s.center->partition()->partition(disk, plans));
    // The run has rewritten the table, so the partition nodes are made to match it before the
    // checks open them.
    settlePartitions(loop.device);
    EXPECT_EQ("The disk now has 3 partitions: Win (NTFS), Share (exFAT), OLD (FAT32).", s.outcome()) << s.helper.log();
    EXPECT_EQ(0, sgdiskVerify(loop.device, &out)) << out;
    EXPECT_NE(std::string::npos, out.find("No problems found")) << out;
    EXPECT_EQ(0, run_command("ntfsfix -n " + shell_quote(loop.part(1)) + " 2>&1", &out)) << out;
    EXPECT_EQ(0, run_command("fsck.exfat -n " + shell_quote(loop.part(2)) + " 2>&1", &out)) << out;
    EXPECT_EQ(0, run_command("fsck.fat -n " + shell_quote(loop.part(3)) + " 2>&1", &out)) << out;
    EXPECT_EQ("Win", blkid(loop.part(1), "LABEL"));
    EXPECT_EQ("Share", blkid(loop.part(2), "LABEL"));
    EXPECT_EQ("OLD", blkid(loop.part(3), "LABEL"));
    /* the sizes sent are the sizes on the disk */
    const QList<qint64> bytes = PartitionRuns::partitionBytes(plans, disk.mediaSize);
    for (int n = 1; n <= 3; n++) {
        std::string size;
        ASSERT_EQ(0, run_command("blockdev --getsize64 " + shell_quote(loop.part(n)), &size));
        EXPECT_EQ(std::to_string(bytes[n - 1]) + "\n", size) << "partition " << n;
    }

    const QList<PartitionSlice> slices = s.center->partition()->partitionSlices(disk);
    ASSERT_EQ(3, slices.size());
    EXPECT_EQ(loop.bsd() + QStringLiteral("s2"), slices[1].id());
    // The middle partition is deleted on purpose: the ones before and after it must keep their
    // numbers and contents, which the later checks of partitions 1 and 3 prove.
    await(s.center->partition()->deletePartition(slices[1].info));
    settlePartitions(loop.device);
    EXPECT_EQ("The partition “Share” was deleted. Its " + byteCountText(bytes[1]) +
                  " are now free space on the disk; the other partitions were not touched.",
              s.outcome());
    EXPECT_EQ(0, sgdiskVerify(loop.device, &out)) << out;
    // The printed table includes partition names, so "Share" must no longer appear. Reading it can
    // drop the kernel's partitions again, hence the settle after it.
    ASSERT_EQ(0, run_command("sgdisk -p " + shell_quote(loop.device) + " 2>&1", &out)) << out;
    settlePartitions(loop.device);
    EXPECT_EQ(std::string::npos, out.find("Share")) << out;
    EXPECT_EQ(2, s.center->partition()->partitionSlices(disk).size());
    EXPECT_EQ(0, run_command("ntfsfix -n " + shell_quote(loop.part(1)) + " 2>&1", &out)) << out;
    EXPECT_EQ(0, run_command("fsck.fat -n " + shell_quote(loop.part(3)) + " 2>&1", &out)) << out;
    // Partitioning and deleting together asked for authority once.
    EXPECT_EQ(1, s.authority.asked.size());
    EXPECT_TRUE(s.processes.calls().isEmpty());
}

TEST_F(RealDiskRuns, WipesADiskAndReadsItBack)
{
    English en;
    const std::string image = tmp.file("wipe.img");
    Loop loop(image, "64M");
    ASSERT_FALSE(loop.device.empty()) << "losetup failed";
    std::string out;
    // Random bytes go into the first MiB and into 30 to 34 MiB, so a wipe that skipped the start
    // or the middle would not compare equal to zeroes. fsync makes sure they are on the device
    // before the wipe starts.
    ASSERT_EQ(0, run_command("dd if=/dev/urandom of=" + shell_quote(loop.device) +
                             " bs=1M count=4 seek=30 conv=fsync status=none && dd if=/dev/urandom of=" +
                             shell_quote(loop.device) + " bs=1M count=1 conv=fsync status=none"));
    Stack s(tmp, loop);
    ASSERT_TRUE(s.helper.ready()) << s.helper.log();
    const DiskInfo disk = s.disk();
    ASSERT_EQ(loop.bsd(), disk.bsdName);

    // The first flag picks random data over zeroes, the second asks for the read-back. This run
    // writes zeroes and checks them, so both the sentence and the map below reflect the check.
    await(s.center->wipe()->wipeDisk(disk, false, true));
    EXPECT_EQ("Every byte of the disk was overwritten and read back to check. It is now blank: format it below to use "
              "it again.",
              s.outcome())
        << s.helper.log();
    EXPECT_EQ(std::optional<QString>(loop.bsd()), s.center->format()->blankDiskID());
    EXPECT_FALSE(s.center->format()->blankIsPartial());
    EXPECT_EQ(QByteArray(1600, 2), s.center->wipe()->map()) << "every cell read back";
    // 67108864 is the full 64 MiB. Without the limit cmp would reach the end of the disk while
    // /dev/zero goes on, and report a difference.
    EXPECT_EQ(0, run_command("cmp -n 67108864 " + shell_quote(loop.device) + " /dev/zero 2>&1", &out)) << out;

    // Now random data without a read-back: the sentence leaves out the check, and the disk must
    // differ from zeroes.
    await(s.center->wipe()->wipeDisk(disk, true, false));
    EXPECT_EQ("Every byte of the disk was overwritten. It is now blank: format it below to use it again.", s.outcome());
    EXPECT_NE(0, run_command("cmp -n 67108864 " + shell_quote(loop.device) + " /dev/zero >/dev/null 2>&1"));
    EXPECT_EQ(QStringList(), QDir(QString::fromStdString(s.helper.runtime)).entryList(QDir::Files | QDir::Hidden));

    /* the blank disk is formatted from the pane: the name is cleared */
    await(s.center->format()->format(disk, FileSystemChoice::exfat, QStringLiteral("Fresh")));
    EXPECT_EQ("“Fresh” is ready, formatted as exFAT.", s.outcome());
    EXPECT_FALSE(s.center->format()->blankDiskID());
    EXPECT_EQ(0, run_command("fsck.exfat -n " + shell_quote(loop.part(1)) + " 2>&1", &out)) << out;
    EXPECT_TRUE(s.processes.calls().isEmpty());
}

TEST_F(RealDiskRuns, ClonesADiskToAnImageAndToAnotherDisk)
{
    English en;
    Loop loop(tmp.file("source.img"), "32M");
    Loop target(tmp.file("target.img"), "40M");
    ASSERT_FALSE(loop.device.empty() || target.device.empty()) << "losetup failed";
    std::string out;
    // The whole source is random. The target and a new image read as zeroes where nothing was
    // written, so a gap in the copy cannot pass the comparison.
    ASSERT_EQ(0, run_command("dd if=/dev/urandom of=" + shell_quote(loop.device) + " bs=1M count=32 conv=fsync status=none"));
    // The target is added to the external disks, as the helper is to write to it as well.
    Stack s(tmp, loop, {}, {target.device});
    ASSERT_TRUE(s.helper.ready()) << s.helper.log();
    const DiskInfo disk = s.disk();
    ASSERT_EQ(loop.bsd(), disk.bsdName);
    ASSERT_EQ(32 * kMiB, disk.mediaSize);

    const std::string image = tmp.file("copy.img");
    // An empty destination disk with a path means a copy into an image file; further down a disk
    // with an empty path means disk to disk. The last flag asks for verification.
    await(s.center->clone()->clone(disk, {}, QString::fromStdString(image), true));
    EXPECT_EQ(byteCountText(32 * kMiB) + " copied and verified, identical to the source.", s.outcome()) << s.helper.log();
    EXPECT_EQ(0, run_command("cmp " + shell_quote(loop.device) + " " + shell_quote(image) + " 2>&1", &out)) << out;
    struct stat st;
    ASSERT_EQ(0, stat(image.c_str(), &st));
    EXPECT_EQ(32 * kMiB, qint64(st.st_size));
    // The image holds a full copy of the disk, so its owner alone may read or write it.
    EXPECT_EQ(mode_t(0600), st.st_mode & 07777);

    // The drive model lists the source alone, so the target is described by copying that entry and
    // replacing its names and size.
    DiskInfo dest = disk;
    dest.bsdName = dest.wholeBSDName = target.bsd();
    dest.mediaSize = 40 * kMiB;
    await(s.center->clone()->clone(disk, dest, {}, true));
    EXPECT_EQ(byteCountText(32 * kMiB) + " copied and verified, identical to the source. The copy has the same volume "
                                         "identity as the source, so it was left unmounted: use one of the two drives "
                                         "at a time.",
              s.outcome())
        << s.helper.log();
    // Compares the first 32 MiB. The target is 8 MiB longer, and without the limit cmp would
    // report the source ending early.
    EXPECT_EQ(0, run_command("cmp -n 33554432 " + shell_quote(loop.device) + " " + shell_quote(target.device) + " 2>&1", &out))
        << out;
    EXPECT_EQ(1600, s.center->clone()->map().size());
    EXPECT_EQ(QStringList(), QDir(QString::fromStdString(s.helper.runtime)).entryList(QDir::Files | QDir::Hidden));
    EXPECT_TRUE(s.processes.calls().isEmpty());
}

TEST_F(RealDiskRuns, RecoversADeletedFileByteExactButNeverOntoTheDrive)
{
    English en;
    const std::string image = tmp.file("lost.img");
    MkntfsOptions options;
    // 16 MiB, the same size given to Loop below; a smaller one there would cut the end off the
    // finished volume.
    options.size = 16ull << 20;
    options.label = "LOST";
    ASSERT_TRUE(make_ntfs_image(image, options));
    // 300000 bytes are too many to fit inside an NTFS file record, so the content lies in clusters
    // of its own that recovery has to find. The fixed seed gives the same bytes in each run.
    std::string data(300000, '\0');
    std::mt19937 gen(3);
    for (char &c : data)
        c = static_cast<char>(gen());
    {
        // The file is made and deleted directly in the image. This scope ends, and closes the
        // image, before the loop device is attached to it.
        FileDevice dev(image, true);
        ntfs_volume *vol = nullptr;
        ASSERT_TRUE(dev.ok());
        ASSERT_EQ(0, ntfs_mount(dev.dev(), 0, &vol));
        uint64_t photos = 0, gone = 0;
        ASSERT_EQ(0, ntfs_create(vol, NTFS_ROOT_RECORD, "Photos", 1, &photos));
        ASSERT_EQ(0, ntfs_create(vol, photos, "gone day.jpg", 0, &gone));
        ASSERT_EQ(int64_t(data.size()), ntfs_write(vol, gone, 0, data.data(), data.size()));
        ASSERT_EQ(0, ntfs_unlink(vol, photos, "gone day.jpg"));
        ASSERT_EQ(0, ntfs_unmount(vol));
    }
    Loop loop(image, "16M");
    ASSERT_FALSE(loop.device.empty()) << "losetup failed";
    Stack s(tmp, loop);
    ASSERT_TRUE(s.helper.ready()) << s.helper.log();
    ToolDrive drive;
    // The volume fills the image without a partition table, so the whole disk is itself the drive
    // to scan.
    drive.info = s.disk();
    ASSERT_EQ(loop.bsd(), drive.info.bsdName);
    drive.mounter = Mounter::corvane;
    s.drives.drives = {drive};

    await(s.center->deleted()->scanDeleted(drive));
    ASSERT_EQ(std::optional<QString>(loop.bsd()), s.center->deleted()->rescueDriveID()) << s.outcome() << s.helper.log();
    QList<DeletedFile> wanted;
    // Hidden system entries may turn up among the deleted files; they are left out so that the one
    // file this test deleted remains.
    for (const DeletedFile &d : s.center->deleted()->deletedFiles())
        if (!d.isHiddenSystemEntry())
            wanted << d;
    ASSERT_EQ(1, wanted.size());

    const QString out = QString::fromStdString(tmp.file("out"));
    QDir().mkpath(out);
    await(s.center->recover()->recover(wanted, out, true));
    EXPECT_EQ("1 file recovered into “out”. Open it to check: a recovered file can be damaged if part of it was "
              "overwritten.",
              s.outcome())
        << s.helper.log();
    // The file comes back inside the folder it was deleted from, recreated under the chosen one.
    QFile back(out + QStringLiteral("/Photos/gone day.jpg"));
    ASSERT_TRUE(back.open(QIODevice::ReadOnly));
    EXPECT_TRUE(back.readAll() == QByteArray::fromStdString(data)) << "byte-exact";
    struct stat st;
    ASSERT_EQ(0, stat(QFile::encodeName(back.fileName()).constData(), &st));
    // The recovered file belongs to the user who asked for it and, with mode 0600, is closed to
    // others.
    EXPECT_EQ(geteuid(), st.st_uid);
    EXPECT_EQ(mode_t(0600), st.st_mode & 07777);
    EXPECT_EQ(QStringList(), QDir(QString::fromStdString(s.helper.runtime)).entryList(QDir::Files | QDir::Hidden));

    /* a folder on the drive itself (here through the system's read-only NTFS mount) is refused */
    const std::string ro = tmp.file("ro");
    mkdir(ro.c_str(), 0755);
    // data takes the command's output here and loses the original bytes, so the comparison with
    // the recovered file has to come before this.
    if (!find_tool("ntfs-3g").empty() &&
        run_command("ntfs-3g -o ro " + shell_quote(loop.device) + " " + shell_quote(ro) + " 2>&1", &data) == 0) {
        // Unmounts when the block is left, also after a failed check, and so before the loop
        // device below the mount is detached.
        struct Unmount {
            std::string d;
            ~Unmount() { umount2(d.c_str(), MNT_DETACH); }
        } unmount{ro};
        await(s.center->recover()->recover(wanted, QString::fromStdString(ro + "/Photos"), false));
        EXPECT_EQ("That folder is on the drive being recovered. Choose a folder on another drive, so nothing is "
                  "written over the files you want back.",
                  s.outcome());
        s.center->clearOutcome();
        await(s.center->recover()->recover(wanted, QString::fromStdString(ro + "/Photos"), false));
        EXPECT_EQ("That folder is on the drive being recovered. Choose a folder on another drive, so nothing is "
                  "written over the files you want back.",
                  s.outcome())
            << "the same refusal shows again after the outcome line went";
    } else {
        ADD_FAILURE() << "ntfs-3g could not mount the volume: " << data;
    }
}

TEST_F(RealDiskRuns, NeverErasesTheDiskHoldingAProtectedFolder)
{
    English en;
    if (find_tool("mkfs.ext4").empty())
        GTEST_SKIP() << "mkfs.ext4 (e2fsprogs) is not installed";
    Loop loop(tmp.file("home.img"), "200M");
    ASSERT_FALSE(loop.device.empty()) << "losetup failed";
    std::string out;
    // The partition node has to exist before mkfs.ext4 can use it, hence partx and the settle in
    // between. A semicolon follows partx so that its failure does not end the chain; the status
    // tested is that of mkfs.ext4.
    ASSERT_EQ(0, run_command("sgdisk -n 1:2048:+100M " + shell_quote(loop.device) + " >/dev/null && partx -u " +
                                 shell_quote(loop.device) + " ; udevadm settle -t 30 ; mkfs.ext4 -q -F " +
                                 shell_quote(loop.part(1)) + " 2>&1",
                             &out))
        << out;
    const std::string mnt = tmp.file("mnt");
    mkdir(mnt.c_str(), 0755);
    ASSERT_EQ(0, mount(loop.part(1).c_str(), mnt.c_str(), "ext4", 0, nullptr)) << std::strerror(errno);
    // Declared after loop, so it is destroyed first and the file system is off the device before
    // that is detached.
    struct Unmount {
        std::string d;
        ~Unmount() { umount2(d.c_str(), MNT_DETACH); }
    } unmount{mnt};
    mkdir((mnt + "/home").c_str(), 0755);

    // A second disk without the protected folder, to show that the guard does not simply refuse
    // whatever it is asked about.
    Loop other(tmp.file("other.img"), "200M");
    ASSERT_FALSE(other.device.empty());
    Stack s(tmp, loop, {QString::fromStdString(mnt + "/home")});
    EXPECT_TRUE(s.center->diskGuard().holdsSystem(loop.bsd()));
    // The folder lies on the partition, yet both the partition and the disk around it are held
    // back, since erasing either would destroy it.
    EXPECT_TRUE(s.center->diskGuard().holdsSystem(loop.bsd() + QStringLiteral("s1")));
    EXPECT_FALSE(s.center->diskGuard().holdsSystem(other.bsd()));

    const DiskInfo disk = s.disk();
    ASSERT_EQ(loop.bsd(), disk.bsdName);
    await(s.center->format()->format(disk, FileSystemChoice::exfat, QStringLiteral("X")));
    EXPECT_EQ(ToolDiskGuard::holdsSystemText().toStdString(), s.outcome());
    await(s.center->partition()->partition(disk, {{QUuid(), QStringLiteral("A"), FileSystemChoice::exfat, 50},
                                                  {QUuid(), QStringLiteral("B"), FileSystemChoice::exfat, 50}}));
    EXPECT_EQ(ToolDiskGuard::holdsSystemText().toStdString(), s.outcome());
    DiskInfo part;
    for (const DiskInfo &d : s.drives.toolDisks())
        if (!d.isWhole)
            part = d;
    ASSERT_FALSE(part.bsdName.isEmpty());
    await(s.center->partition()->deletePartition(part));
    EXPECT_EQ(ToolDiskGuard::holdsSystemText().toStdString(), s.outcome());
    EXPECT_FALSE(s.center->running());
    // The refusal comes before the first step of a run: the drive model saw no call, and the mount
    // and the table are as they were.
    EXPECT_TRUE(s.drives.calls.isEmpty()) << "nothing was unmounted";
    EXPECT_EQ(0, sgdiskVerify(loop.device, &out)) << out;
    struct stat st;
    EXPECT_EQ(0, stat((mnt + "/home").c_str(), &st)) << "the protected folder is still there";

    /* an image of the disk is never stored on the disk itself */
    await(s.center->clone()->clone(disk, {}, QString::fromStdString(mnt + "/home/disk.img"), false));
    EXPECT_EQ("The image cannot be stored on the drive being copied. Choose a folder on another drive.", s.outcome());
    // No empty or partial image was created before the refusal either.
    EXPECT_NE(0, access((mnt + "/home/disk.img").c_str(), F_OK));

    /* the disk of "/" itself, when "/" lives on a disk with a product name */
    struct stat root;
    // Major number 0 means a file system without a block device of its own, such as tmpfs or
    // overlay, so there is no disk to look up.
    if (stat("/", &root) == 0 && major(root.st_dev) != 0) {
        const std::string sys = "/sys/dev/block/" + std::to_string(major(root.st_dev)) + ":" +
                                std::to_string(minor(root.st_dev));
        char real[4096] = {};
        // The entry is a link to the device's folder, whose last part is the kernel's name: 8:1
        // may resolve to a path ending in "sda/sda1", which gives "sda1". A device without a name
        // in the app is passed over.
        if (realpath(sys.c_str(), real)) {
            const std::string name = disk_name_of_kernel(disks_config(), std::string(std::strrchr(real, '/') + 1));
            if (!name.empty()) {
                EXPECT_TRUE(s.center->diskGuard().holdsSystem(QString::fromStdString(name))) << name;
            }
        }
    }
}

TEST(RealEraseFreeSpace, ADeletedFileIsGoneFromTheDeviceAndTheVolumeChecksClean)
{
    const std::string missing = corvanefs_test::missingTools({"ntfsfix"});
    if (!missing.empty())
        GTEST_SKIP() << missing;
    English en;
    corvanefs_test::Volume volume("ERASE", "mnt", "ERASE");
    ASSERT_EQ("", volume.problem);
    const std::string mnt = volume.mountpoint;
    /* a file with a pattern found nowhere else, deleted */
    std::string secret;
    // The running number makes each piece different, and the text grows until it reaches 3 MiB,
    // enough to fill many clusters.
    for (int i = 0; secret.size() < 3 * 1048576; i++)
        secret += "corvane-secret-" + std::to_string(i) + ";";
    ASSERT_TRUE(putText(mnt + "/secret.txt", secret));
    // The first sync puts the secret on the device before it is deleted. Otherwise it might never
    // have left memory, and its absence at the end would prove nothing. The second does the same
    // for the deletion.
    ASSERT_EQ(0, run_command("sync && rm " + shell_quote(mnt + "/secret.txt") + " && sync"));
    ASSERT_TRUE(putText(mnt + "/kept.txt", "kept"));

    MemoryHelperChannel channel;
    MemoryHelperService service;
    MemorySettingsStore defaults;
    HelperClient client(channel, service, defaults, systemClock(), QStringLiteral("/x"));
    MemoryProcessRunner processes;
    CommandRunner commands(processes);
    MemoryUserAuthority authority;
    MemoryToolDrives drives;
    TempDir tmp;
    ToolCenterConfig config;
    config.runtimeFolder = QString::fromStdString(tmp.path());
    ToolCenter center(drives, client, commands, authority, systemClock(), config);
    ToolDrive drive;
    drive.info.bsdName = QStringLiteral("disk7");
    drive.info.mountPath = QString::fromStdString(mnt);
    drive.mounter = Mounter::corvane;
    struct statvfs fs;
    ASSERT_EQ(0, statvfs(mnt.c_str(), &fs));
    // Both factors are widened before they are multiplied. The product is the space an ordinary
    // user can fill and serves as the total for progress.
    drive.freeBytes = qint64(fs.f_bavail) * qint64(fs.f_frsize);

    // No scripted writes are set here, so the fill really writes to the mounted volume until it is
    // full.
    await(center.erase()->eraseFreeSpace(drive));
    ASSERT_TRUE(center.outcome());
    EXPECT_EQ(ToolOutcome::success, center.outcome()->kind) << center.outcome()->text.toStdString();
    EXPECT_TRUE(center.outcome()->text.startsWith(QStringLiteral("Erased "))) << center.outcome()->text.toStdString();
    // The fill file is gone, and the file that was not deleted is still there.
    EXPECT_EQ(QStringList({"kept.txt"}), QDir(QString::fromStdString(mnt)).entryList(QDir::Files | QDir::Hidden));
    // The image is searched after the unmount, when what the volume still held in memory has been
    // written to it.
    ASSERT_TRUE(volume.unmount());

    std::string out;
    EXPECT_EQ(0, run_command("ntfsfix -n " + shell_quote(volume.image) + " 2>&1", &out)) << out;
    // grep returns 0 on a match, so a nonzero status is wanted here.
    EXPECT_NE(0, run_command("grep -c corvane-secret- " + shell_quote(volume.image), &out)) << "found in " << out << " places";
    // The counterpart to the search above: the content of kept.txt must be found, which shows that
    // grep can read the image and that live data survived. NTFS stores names in UTF-16, so the
    // file's name does not match this plain text.
    EXPECT_EQ(0, run_command("grep -c kept " + shell_quote(volume.image) + " >/dev/null"));
}
