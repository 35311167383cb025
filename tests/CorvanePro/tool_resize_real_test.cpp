/*
 * Resize against the real stack: a GPT loop disk seen through
 * systemd-udevd, the disk service udisksd on the system bus (started by
 * scripts/services when absent) and the real helper serving veskal. An
 * NTFS partition is measured, shrunk with a new exFAT partition in the
 * freed space, then grown again; after each step sgdisk, the ntfs-3g tools
 * and veskal find the disk and the volume clean, and every file reads back
 * byte for byte.
 */
#include "app_test_support.h"
#include "real_stack.h"
#include "image.h"
#include "ntfs_image.h"
#include "command_runner.h"
#include "disk_control.h"
#include "file_systems.h"
#include "helper_client.h"
#include "tool_center.h"
#include "tools/resize_runs.h"

#include "texts.h"
#include "memory_helper_service.h"
#include "memory_process_runner.h"
#include "memory_settings_store.h"
#include "memory_tool_drives.h"
#include "memory_user_authority.h"

#include <gtest/gtest.h>

#include <QDir>

#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const qint64 kMiB = 1048576;

/* Waits for udev, then has the kernel's partitions match the disk's table
 * (kernels that learn of partitions only as they are added lose them when
 * the table is read again). */
void settlePartitions(const std::string &device)
{
    run_command("udevadm settle -t 30; partx -u " + shell_quote(device) + " 2>/dev/null; partx -a " +
                shell_quote(device) + " 2>/dev/null; udevadm settle -t 30");
}

/* The drive model's twin, listing the disks udev describes now; nothing of
 * the disk is mounted. */
struct UdevToolDrives : MemoryToolDrives {
    UdevDiskSource source{[] {
        UdevDiskSource::Options o;
        o.loopDevicesAsDisks = true;
        return o;
    }()};
    QString whole;
    std::string device;

    QList<DiskInfo> toolDisks() override
    {
        QList<DiskInfo> out;
        if (std::optional<DiskInfo> d = source.describe(whole))
            out << *d;
        for (const DiskInfo &d : source.volumesOf(whole))
            if (d.bsdName != whole)
                out << d;
        return out;
    }
    void clearProblems(const QStringList &bsdNames) override
    {
        MemoryToolDrives::clearProblems(bsdNames);
        settlePartitions(device);
    }
};

class RealResize : public RealStackTest<RealResize> {
public:
    static std::string missing()
    {
        if (geteuid() != 0)
            return "the system services and loop devices need root";
        if (!have_ntfs_tools() || find_tool("ntfsresize").empty() || find_tool("ntfscp").empty() ||
            find_tool("ntfscat").empty())
            return "the ntfs-3g tools are missing";
        if (find_tool("udisksctl").empty() || find_tool("udevadm").empty() || find_tool("sgdisk").empty() ||
            find_tool("fsck.exfat").empty() || find_tool("partx").empty())
            return "udisks2, udev, gdisk, exfatprogs or util-linux is missing";
        return {};
    }

protected:
    void SetUp() override
    {
        if (!started_)
            GTEST_SKIP() << why_;
    }
    TempDir tmp;
};

std::string blkid(const std::string &device, const char *tag)
{
    std::string out;
    run_command("blkid -p -o value -s " + std::string(tag) + " " + shell_quote(device) + " 2>/dev/null", &out);
    return trimmed(out);
}

} // namespace

TEST_F(RealResize, ShrinksWithANewPartitionThenGrowsKeepingEveryFile)
{
    English en;
    const std::string image = tmp.file("disk.img");
    ASSERT_EQ(0, run_command("truncate -s 256M " + shell_quote(image)));
    const std::string device = attachLoop(image, true);
    ASSERT_FALSE(device.empty()) << "losetup failed";
    struct Detach {
        std::string d;
        ~Detach() { detachLoop(d); }
    } detach{device};
    const std::string part1 = device + "p1", part2 = device + "p2";
    std::string out;
    ASSERT_EQ(0, run_command("sgdisk -n 1:2048:+128M -t 1:0700 " + shell_quote(device) + " 2>&1", &out)) << out;
    settlePartitions(device);
    ASSERT_EQ(0, run_command("mkntfs -q -F -f -L Data " + shell_quote(part1) + " 2>&1", &out)) << out;

    /* files of several sizes; the last ones lie far enough in for a shrink to move them */
    struct File {
        std::string name;
        std::string data;
    };
    std::vector<File> files = {{"small.txt", "corvane"},
                               {"photo.jpg", std::string(300000, '\0')},
                               {"film.bin", std::string(6 * 1048576, '\0')},
                               {"filler.bin", std::string(24 * 1048576, '\0')},
                               {"late.bin", std::string(2 * 1048576 + 17, '\0')}};
    std::mt19937 gen(34);
    for (File &f : files)
        if (f.data.size() > 100)
            for (char &c : f.data)
                c = static_cast<char>(gen());
    for (const File &f : files) {
        ASSERT_TRUE(putText(tmp.file(f.name), f.data));
        ASSERT_EQ(0, run_command("ntfscp -f " + shell_quote(part1) + " " + shell_quote(tmp.file(f.name)) + " " +
                                     shell_quote(f.name) + " 2>&1",
                                 &out))
            << out;
    }
    auto checkClean = [&](const char *when) {
        SCOPED_TRACE(when);
        std::string o;
        EXPECT_EQ(0, run_command("sgdisk -v " + shell_quote(device) + " 2>&1", &o)) << o;
        EXPECT_NE(std::string::npos, o.find("No problems found")) << o;
        settlePartitions(device);
        EXPECT_EQ(0, run_command("ntfsresize -i -f " + shell_quote(part1) + " 2>&1", &o)) << o;
        EXPECT_EQ(std::string::npos, o.find("inconsistent")) << o;
        EXPECT_EQ(0, run_command("ntfsfix -n " + shell_quote(part1) + " 2>&1", &o)) << o;
        EXPECT_EQ(0, run_command(std::string(CORVANE_BINARY_DIR "/bin/veskal ") + shell_quote(part1) + " check 2>&1", &o))
            << o;
        for (const File &f : files) {
            std::string back;
            EXPECT_EQ(0, run_command("ntfscat " + shell_quote(part1) + " " + shell_quote(f.name) + " 2>/dev/null", &back))
                << f.name;
            EXPECT_TRUE(back == f.data) << f.name << " differs (" << back.size() << " bytes read)";
        }
    };

    RealHelper helper(tmp, diskLists(tmp, "", device + "\n"));
    ASSERT_TRUE(helper.ready()) << helper.log();
    SocketHelperChannel channel(QString::fromStdString(helper.socket));
    MemorySettingsStore defaults;
    defaults.setValue(QStringLiteral("enableResize"), true);
    MemoryHelperService service;
    service.current = kHelperEnabled;
    HelperClient client(channel, service, defaults, systemClock(), QStringLiteral("/x"));
    MemoryProcessRunner processes; /* pkexec: must never run */
    CommandRunner commands(processes);
    MemoryUserAuthority authority;
    UdevToolDrives drives;
    drives.whole = QString::fromStdString(disk_name_of_kernel(disks_config(), device.substr(5)));
    drives.device = device;
    drives.source.start();
    LinuxDiskControl control;
    ToolCenterConfig config;
    config.veskalPath = QStringLiteral(CORVANE_BINARY_DIR "/bin/veskal");
    config.runtimeFolder = QString::fromStdString(helper.runtime);
    config.disks = helper.disks;
    ToolCenter center(drives, client, commands, authority, systemClock(), config);
    center.setDiskControl(&control);
    center.resize()->setDefaults(&defaults);
    auto volume = [&]() {
        for (const DiskInfo &d : drives.toolDisks())
            if (d.bsdName == drives.whole + QStringLiteral("s1"))
                return d;
        return DiskInfo();
    };
    auto outcome = [&] { return center.outcome() ? center.outcome()->text.toStdString() : std::string("(none)"); };
    auto partitionBytes = [&](const std::string &dev) {
        std::string size;
        run_command("blockdev --getsize64 " + shell_quote(dev), &size);
        return trimmed(size);
    };

    DiskInfo data = volume();
    ASSERT_EQ(128 * kMiB, data.mediaSize) << data.bsdName.toStdString();

    /* the limits: the room runs to the disk's last MiB */
    std::optional<ResizeRuns::Limits> limits = await(center.resize()->measureResize(data));
    ASSERT_TRUE(limits) << outcome() << helper.log();
    /* the files take a third of the volume: it can shrink by more than a third */
    EXPECT_LT(32 * kMiB, limits->minimum);
    const qint64 shrunk = (limits->minimum + kMiB - 1) / kMiB * kMiB + 2 * kMiB;
    ASSERT_LT(shrunk, 100 * kMiB);
    EXPECT_LE(limits->current, 128 * kMiB);
    EXPECT_GT(limits->current, 127 * kMiB);
    EXPECT_EQ(254 * kMiB, limits->maximum);

    /* shrink as far as it goes (and a little), a new exFAT partition in the freed space */
    await(center.resize()->resize(data, shrunk + 4096, FileSystemChoice::exfat, QStringLiteral("Spare")));
    settlePartitions(device);
    EXPECT_EQ("“Data” is now " + byteCountText(shrunk) +
                  ", with all its files. It was checked before and after. A new exFAT partition was created in the "
                  "freed space.",
              outcome())
        << helper.log();
    EXPECT_EQ(std::to_string(shrunk), partitionBytes(part1));
    EXPECT_EQ(0, run_command("fsck.exfat -n " + shell_quote(part2) + " 2>&1", &out)) << out;
    EXPECT_EQ("Spare", blkid(part2, "LABEL"));
    checkClean("after the shrink");

    /* the new partition goes; the volume grows into the space again */
    ASSERT_EQ(0, run_command("sgdisk -d 2 " + shell_quote(device) + " 2>&1", &out)) << out;
    run_command("partx -d --nr 2 " + shell_quote(device) + " 2>/dev/null");
    settlePartitions(device);
    data = volume();
    ASSERT_EQ(shrunk, data.mediaSize);
    limits = await(center.resize()->measureResize(data));
    ASSERT_TRUE(limits) << outcome();
    EXPECT_EQ(254 * kMiB, limits->maximum);
    await(center.resize()->resize(data, 200 * kMiB, std::nullopt, QString()));
    settlePartitions(device);
    EXPECT_EQ("“Data” is now " + byteCountText(200 * kMiB) + ", with all its files. It was checked before and after.",
              outcome())
        << helper.log();
    EXPECT_EQ(std::to_string(200 * kMiB), partitionBytes(part1));
    checkClean("after the growth");

    EXPECT_EQ(4, authority.asked.size()) << "one confirmation per run: two measurements, two resizes";
    EXPECT_TRUE(processes.calls().isEmpty()) << "every veskal run went through the helper";
    EXPECT_EQ(QStringList(), QDir(QString::fromStdString(helper.runtime)).entryList(QDir::Files | QDir::Hidden));
}
