/*
 * Disk names and the external-disk rule over a sysfs tree built for the
 * test: whole disks numbered in a stable order, partitions by number, the
 * names list, the external list, and what counts as external (USB,
 * removable media, SD cards but not eMMC storage).
 */
#include "disks.h"
#include "image.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <map>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

void write_text(const std::string &path, const std::string &text)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

void mkdirs(const std::string &path)
{
    for (size_t i = 1; i <= path.size(); i++)
        if (i == path.size() || path[i] == '/')
            mkdir(path.substr(0, i).c_str(), 0755);
}

/*
 * A machine: an ATA disk with one partition, a USB disk with two, a
 * removable-media ATA disk, an SD card and an eMMC chip, an NVMe disk, and
 * a loop device (virtual: not numbered).
 */
class HelperDisks : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (geteuid() != 0)
            GTEST_SKIP() << "device nodes for the fake /dev need root";
        cfg_.sys_root = tmp_.file("sys");
        cfg_.dev_root = tmp_.file("dev");
        mkdirs(cfg_.sys_root + "/block");
        mkdirs(cfg_.sys_root + "/class/block");
        mkdirs(cfg_.sys_root + "/dev/block");
        mkdirs(cfg_.dev_root);
        const std::string pci = "devices/pci0000:00";
        whole(pci + "/ata1/host0/target0:0:0/0:0:0:0/block", "sda", 8, 0, "0", "");
        part("sda", "sda1", 1, 8, 1);
        whole(pci + "/usb1/1-1/1-1:1.0/host1/target1:0:0/1:0:0:0/block", "sdb", 8, 16, "0", "");
        part("sdb", "sdb1", 1, 8, 17);
        part("sdb", "sdb2", 2, 8, 18);
        whole(pci + "/ata2/host2/target2:0:0/2:0:0:0/block", "sdc", 8, 32, "1", "");
        whole(pci + "/mmc_host/mmc0/mmc0:aaaa/block", "mmcblk0", 179, 0, "0", "SD");
        part("mmcblk0", "mmcblk0p1", 1, 179, 1);
        whole(pci + "/mmc_host/mmc1/mmc1:0001/block", "mmcblk1", 179, 8, "0", "MMC");
        whole(pci + "/nvme/nvme0/nvme0n1", "nvme0n1", 259, 0, "0", "");
        /* A virtual device: in sys/block, but with no device behind it. */
        std::string loop = cfg_.sys_root + "/devices/virtual/block/loop0";
        mkdirs(loop);
        write_text(loop + "/dev", "7:0\n");
        write_text(loop + "/removable", "0\n");
        symlink(loop.c_str(), (cfg_.sys_root + "/block/loop0").c_str());
        symlink(loop.c_str(), (cfg_.sys_root + "/class/block/loop0").c_str());
        symlink(loop.c_str(), (cfg_.sys_root + "/dev/block/7:0").c_str());
        ASSERT_TRUE(node("loop0", 7, 0));
    }

    /* A whole disk at <sys>/<path>/<name>; type: the MMC card type ("" none). */
    void whole(const std::string &path, const std::string &name, unsigned major_, unsigned minor_,
               const std::string &removable, const std::string &type)
    {
        std::string dir = cfg_.sys_root + "/" + path + "/" + name;
        mkdirs(dir);
        write_text(dir + "/dev", std::to_string(major_) + ":" + std::to_string(minor_) + "\n");
        write_text(dir + "/removable", removable + "\n");
        std::string device = dir.substr(0, dir.rfind("/block/"));
        if (!type.empty())
            write_text(device + "/type", type + "\n");
        symlink(device.c_str(), (dir + "/device").c_str());
        symlink(dir.c_str(), (cfg_.sys_root + "/block/" + name).c_str());
        symlink(dir.c_str(), (cfg_.sys_root + "/class/block/" + name).c_str());
        symlink(dir.c_str(), (cfg_.sys_root + "/dev/block/" + std::to_string(major_) + ":" +
                              std::to_string(minor_)).c_str());
        ASSERT_TRUE(node(name, major_, minor_));
        dirs_[name] = dir;
    }

    void part(const std::string &disk, const std::string &name, int number, unsigned major_, unsigned minor_)
    {
        std::string dir = dirs_[disk] + "/" + name;
        mkdirs(dir);
        write_text(dir + "/dev", std::to_string(major_) + ":" + std::to_string(minor_) + "\n");
        write_text(dir + "/partition", std::to_string(number) + "\n");
        symlink(dir.c_str(), (cfg_.sys_root + "/class/block/" + name).c_str());
        symlink(dir.c_str(), (cfg_.sys_root + "/dev/block/" + std::to_string(major_) + ":" +
                              std::to_string(minor_)).c_str());
        ASSERT_TRUE(node(name, major_, minor_));
    }

    bool node(const std::string &name, unsigned major_, unsigned minor_)
    {
        return mknod((cfg_.dev_root + "/" + name).c_str(), S_IFBLK | 0600, makedev(major_, minor_)) == 0;
    }

    /* The device a bare name resolves to, without the dev root; "" when none. */
    std::string resolved(const std::string &bare)
    {
        disk_target t;
        if (disk_resolve(cfg_, bare, &t) != 0)
            return "";
        return t.device.compare(0, cfg_.dev_root.size() + 1, cfg_.dev_root + "/") == 0
                   ? t.device.substr(cfg_.dev_root.size() + 1)
                   : t.device;
    }

    /* 1 external, 0 internal, -1 not resolved or not described. */
    int external(const std::string &bare)
    {
        disk_target t;
        disk_description d;
        if (disk_resolve(cfg_, bare, &t) != 0 || disk_describe(cfg_, t, &d) != 0)
            return -1;
        return disk_is_external(d) ? 1 : 0;
    }

    void write_list(const std::string &name, const std::string &text, mode_t mode = 0644)
    {
        write_text(tmp_.file(name), text);
        chmod(tmp_.file(name).c_str(), mode);
    }

    TempDir tmp_;
    disks_config cfg_;
    std::map<std::string, std::string> dirs_;
};

TEST_F(HelperDisks, WholeDisksInNaturalOrderPartitionsByNumber)
{
    EXPECT_EQ((std::vector<std::string>{"mmcblk0", "mmcblk1", "nvme0n1", "sda", "sdb", "sdc"}),
              disk_whole_disks(cfg_));
    const struct {
        const char *bare;
        const char *device;
    } cases[] = {
        {"disk0", "mmcblk0"}, {"disk0s1", "mmcblk0p1"}, {"disk2", "nvme0n1"}, {"disk3", "sda"},
        {"disk3s1", "sda1"},  {"disk4", "sdb"},         {"disk4s2", "sdb2"},  {"disk5", "sdc"},
        /* no such disk, partition or depth */
        {"disk6", ""},        {"disk4s3", ""},          {"disk4s0", ""},      {"disk5s1", ""},
        {"disk3s1s1", ""},    {"disk99999999999", ""},  {"disk", ""},         {"sda", ""},
        {"disk3/../..", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.device, resolved(c.bare)) << c.bare;
}

TEST_F(HelperDisks, WhatCountsAsExternal)
{
    const struct {
        const char *bare;
        int external;
    } cases[] = {
        {"disk0", 1},   /* SD card */
        {"disk0s1", 1}, /* ... and its partition */
        {"disk1", 0},   /* eMMC soldered to the board */
        {"disk2", 0},   /* NVMe */
        {"disk3", 0},   /* ATA */
        {"disk3s1", 0},
        {"disk4", 1},   /* USB */
        {"disk4s2", 1},
        {"disk5", 1},   /* removable media */
        {"disk6", -1},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.external, external(c.bare)) << c.bare;
}

TEST_F(HelperDisks, TheListsNameAndWidenButOnlyWhenRootOwnsThem)
{
    const std::string dev = cfg_.dev_root;
    const std::string image = tmp_.file("card.img");
    write_text(image, "an image");
    cfg_.names_file = tmp_.file("names");
    cfg_.external_file = tmp_.file("external");
    write_list("names", "# tests\n\n  disk7 " + dev + "/loop0  \ndisk3 " + dev + "/sdb1\ndisk8 " + image +
                            "\ndisk9 /nonexistent\n");
    write_list("external", dev + "/loop0\n" + dev + "/sda\n" + image + "\n");

    /* The names list wins over the numbering. */
    EXPECT_EQ("loop0", resolved("disk7"));
    EXPECT_EQ("sdb1", resolved("disk3"));
    EXPECT_EQ(image, resolved("disk8"));
    EXPECT_EQ("", resolved("disk9"));
    /* A listed whole disk makes its partitions external too; an image file
     * is external only when listed itself. */
    EXPECT_EQ(1, external("disk7"));
    EXPECT_EQ(1, external("disk8"));
    cfg_.names_file.clear();
    EXPECT_EQ(1, external("disk3s1"));
    EXPECT_EQ(0, external("disk2"));

    /* Lists that anyone else could have changed are not read. */
    cfg_.names_file = tmp_.file("names");
    for (mode_t mode : {0664, 0646}) {
        chmod(tmp_.file("names").c_str(), mode);
        chmod(tmp_.file("external").c_str(), mode);
        EXPECT_EQ("", resolved("disk7")) << std::oct << mode;
        EXPECT_EQ("sda", resolved("disk3")) << std::oct << mode;
        EXPECT_EQ(0, external("disk3s1")) << std::oct << mode;
    }
    chmod(tmp_.file("names").c_str(), 0644);
    ASSERT_EQ(0, chown(tmp_.file("names").c_str(), 4242, 0));
    EXPECT_EQ("", resolved("disk7"));
    ASSERT_EQ(0, chown(tmp_.file("names").c_str(), 0, 0));
    EXPECT_EQ("loop0", resolved("disk7"));
    /* Nor is a link to a list. */
    ASSERT_EQ(0, symlink(tmp_.file("names").c_str(), tmp_.file("names-link").c_str()));
    cfg_.names_file = tmp_.file("names-link");
    EXPECT_EQ("", resolved("disk7"));
}

TEST(HelperDiskNames, BareNamesAndNaturalOrder)
{
    const struct {
        const char *path;
        const char *bare;
    } cases[] = {
        {"/dev/disk4", "disk4"}, {"/dev/rdisk4s1", "disk4s1"}, {"/dev/disk12s3s1", "disk12s3s1"},
        {"/dev/disk", ""},       {"/dev/disk4s", ""},          {"/dev/rdisk4p1", ""},
        {"/dev/sda", ""},        {"/dev/disk4/", ""},          {"/dev//disk4", ""},
        {"disk4", ""},           {"/dev/rrdisk4", ""},         {"/dev/disk4s1 ", ""},
    };
    for (const auto &c : cases) {
        std::string bare;
        EXPECT_EQ(*c.bare != 0, disk_bare_name(c.path, &bare)) << c.path;
        if (*c.bare) {
            EXPECT_EQ(c.bare, bare);
        }
    }
    EXPECT_TRUE(disk_name_less("sda", "sdb"));
    EXPECT_TRUE(disk_name_less("nvme0n2", "nvme0n10"));
    EXPECT_TRUE(disk_name_less("nvme2n1", "nvme10n1"));
    EXPECT_TRUE(disk_name_less("sda", "sda1"));
    EXPECT_FALSE(disk_name_less("sdb", "sdb"));
    EXPECT_FALSE(disk_name_less("nvme0n10", "nvme0n2"));
}

} // namespace
