/*
 * Disk names keyed on the kernel's disk sequence numbers, over a sysfs tree
 * built for the test: both ways, and stable while other disks come and go.
 */
#include "device_names.h"
#include "image.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

void mkdirs(const std::string &path)
{
    for (size_t i = 1; i <= path.size(); i++)
        if (i == path.size() || path[i] == '/')
            mkdir(path.substr(0, i).c_str(), 0755);
}

class DeviceNames : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (geteuid() != 0)
            GTEST_SKIP() << "device nodes for the fake /dev need root";
        cfg.sys_root = tmp.file("sys");
        cfg.dev_root = tmp.file("dev");
        for (const char *d : {"/block", "/class/block", "/dev/block"})
            mkdirs(cfg.sys_root + d);
        mkdirs(cfg.dev_root);
    }

    /* A block device; parent: the whole disk of a partition. */
    void device(const std::string &name, unsigned ma, unsigned mi, const std::string &seq,
                const std::string &parent = "", int partition = 0)
    {
        std::string dir = parent.empty() ? cfg.sys_root + "/devices/x/block/" + name
                                         : cfg.sys_root + "/devices/x/block/" + parent + "/" + name;
        mkdirs(dir);
        std::ofstream(dir + "/dev") << ma << ":" << mi << "\n";
        if (!seq.empty())
            std::ofstream(dir + "/diskseq") << seq << "\n";
        if (partition)
            std::ofstream(dir + "/partition") << partition << "\n";
        if (parent.empty())
            symlink(dir.c_str(), (cfg.sys_root + "/block/" + name).c_str());
        symlink(dir.c_str(), (cfg.sys_root + "/class/block/" + name).c_str());
        symlink(dir.c_str(), (cfg.sys_root + "/dev/block/" + std::to_string(ma) + ":" + std::to_string(mi)).c_str());
        ASSERT_EQ(0, mknod((cfg.dev_root + "/" + name).c_str(), S_IFBLK | 0600, makedev(ma, mi)));
    }
    /* Gives a whole disk the "device" link of a physical one. */
    void physical(const std::string &name) { mkdirs(cfg.sys_root + "/devices/x/block/" + name + "/device"); }
    void unplug(const std::string &name)
    {
        unlink((cfg.sys_root + "/block/" + name).c_str());
        unlink((cfg.sys_root + "/class/block/" + name).c_str());
    }
    std::string resolved(const std::string &bare)
    {
        disk_target t;
        return disk_resolve(cfg, bare, &t) == 0 ? t.kernel_name : "";
    }

    TempDir tmp;
    disks_config cfg;
};

TEST_F(DeviceNames, BothWaysBySequenceNumber)
{
    device("sda", 8, 0, "9");
    device("sda1", 8, 1, "", "sda", 1);
    device("sdb", 8, 16, "1204");
    device("sdb2", 8, 18, "", "sdb", 2);
    device("loop3", 7, 3, "1177");

    const std::pair<const char *, const char *> names[] = {
        {"sda", "disk9"}, {"sda1", "disk9s1"}, {"sdb", "disk1204"}, {"sdb2", "disk1204s2"}, {"loop3", "disk1177"},
    };
    for (const auto &[kernel, bare] : names) {
        EXPECT_EQ(bare, disk_name_of_kernel(cfg, kernel)) << kernel;
        EXPECT_EQ(kernel, resolved(bare)) << bare;
    }
    for (const char *none : {"disk0", "disk1", "disk9s2", "disk1204s1", "disk10", "disk9s1s1"})
        EXPECT_EQ("", resolved(none)) << none;
    EXPECT_EQ("", disk_name_of_kernel(cfg, "sdz"));
    EXPECT_EQ("", disk_name_of_kernel(cfg, "../sda"));
    EXPECT_EQ((std::vector<std::string>{"sda", "loop3", "sdb"}), disk_whole_disks(cfg));
}

/* Where the kernel numbers some disks, one it left unnumbered has no name;
 * where it numbers none, the physical disks are numbered by place. */
TEST_F(DeviceNames, WithoutASequenceNumber)
{
    device("sdb", 8, 16, "");
    device("sdb1", 8, 17, "", "sdb", 1);
    device("sda", 8, 0, "");
    device("loop0", 7, 0, "");
    physical("sda");
    physical("sdb");
    const std::pair<const char *, const char *> byPlace[] = {
        {"sda", "disk0"}, {"sdb", "disk1"}, {"sdb1", "disk1s1"}, {"loop0", ""},
    };
    for (const auto &[kernel, bare] : byPlace)
        EXPECT_EQ(bare, disk_name_of_kernel(cfg, kernel)) << kernel;
    EXPECT_EQ("sdb", resolved("disk1"));

    device("sdc", 8, 32, "31");
    EXPECT_EQ("disk31", disk_name_of_kernel(cfg, "sdc"));
    for (const char *kernel : {"sda", "sdb", "sdb1", "loop0"})
        EXPECT_EQ("", disk_name_of_kernel(cfg, kernel)) << kernel;
    EXPECT_EQ("", resolved("disk1"));
}

TEST_F(DeviceNames, ANameStaysWithItsDiskWhenAnotherComesOrGoes)
{
    device("sdb", 8, 16, "20");
    device("sdc", 8, 32, "21");
    const std::string name = disk_name_of_kernel(cfg, "sdc");
    ASSERT_EQ("disk21", name);
    unplug("sdb");                        /* a disk leaves between listing and request */
    EXPECT_EQ("sdc", resolved(name));
    device("sda", 8, 0, "22");            /* and another arrives */
    EXPECT_EQ("sdc", resolved(name));
    unplug("sdc");
    EXPECT_EQ("", resolved(name));        /* gone: the name does not pass to another disk */
    EXPECT_EQ("", resolved("disk20"));
}

} // namespace
