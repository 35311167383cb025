/*
 * resize-part on GPT disks made by sgdisk, holding mkntfs volumes filled
 * with ntfscp: growing and shrinking keep both copies of the table valid
 * (sgdisk -v) and every file intact (ntfscat, ntfsresize's cluster
 * accounting); the refusals and their messages; copies that disagree; a
 * volume that refuses to grow gets its old table back, one that refuses to
 * shrink leaves the table untouched; disks of 4096-byte sectors, as an
 * image file and as a device.
 */
#include "harness.h"

#include "fixtures.h"
#include "image.h"
#include "ntfs_image.h"
#include "veskal_raw.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <utility>

namespace {

const uint64_t MiB = 1ull << 20;
const uint64_t DISK_SIZE = 64 * MiB;
const uint64_t PART_START = 1 * MiB;  /* partition 1: NTFS, 20 MiB */
const uint64_t PART_SIZE = 20 * MiB;
const uint64_t NEXT_START = 30 * MiB; /* partition 2: Linux data, 2 MiB */

std::string bytes_at(const std::string &path, uint64_t offset, size_t length)
{
    std::ifstream in(path, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(offset));
    std::string s(length, '\0');
    in.read(s.data(), static_cast<std::streamsize>(length));
    s.resize(static_cast<size_t>(in.gcount()));
    return s;
}

uint64_t le(const std::string &s, size_t at, int bytes)
{
    uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; i--)
        v = v << 8 | static_cast<uint8_t>(s[at + i]);
    return v;
}

std::string sgdisk()
{
    return find_tool("sgdisk");
}

/* Makes a GPT disk of disk_size bytes with sgdisk (sgdisk_target may be a
 * loop device over it); partitions as "-n ..." arguments. */
bool partition(const std::string &sgdisk_target, const std::string &arguments)
{
    return run_command(shell_quote(sgdisk()) + " " + arguments + " " + shell_quote(sgdisk_target) +
                       " >/dev/null 2>&1") == 0;
}

/* sgdisk's verdict on both copies; "" when it finds no problems (it says
 * so even after rebuilding a damaged copy in memory, with a caution). */
std::string gpt_problems(const std::string &disk)
{
    std::string out;
    int rc = run_command(shell_quote(sgdisk()) + " -v " + shell_quote(disk) + " 2>&1", &out);
    if (rc == 0 && out.find("No problems found") != std::string::npos && out.find("Caution") == std::string::npos &&
        out.find("Warning") == std::string::npos && out.find("ERROR") == std::string::npos)
        return "";
    return out.empty() ? "sgdisk -v failed" : out;
}

/* The last sector of partition n, as sgdisk reads it; 0 when unknown. */
uint64_t last_sector(const std::string &disk, int n)
{
    std::string out;
    run_command(shell_quote(sgdisk()) + " -i " + std::to_string(n) + " " + shell_quote(disk) + " 2>/dev/null", &out);
    size_t at = out.find("Last sector: ");
    return at == std::string::npos ? 0 : std::strtoull(out.c_str() + at + 13, nullptr, 10);
}

using Files = std::vector<std::pair<std::string, std::string>>; /* name, content */

/* The volume of [offset, offset + size) of a disk: every file reads back
 * through ntfscat, ntfsresize accounts its clusters, and its boot sector
 * fills the area to its last sector. */
::testing::AssertionResult volume_intact(const std::string &disk, uint64_t offset, uint64_t size, const Files &files)
{
    TempDir tmp;
    std::string cut = tmp.file("volume.img");
    if (!extract_range(disk, offset, size, cut))
        return ::testing::AssertionFailure() << "cannot cut the partition out";
    for (const auto &f : files) {
        std::string data;
        if (!oracle_cat(cut, "/" + f.first, &data))
            return ::testing::AssertionFailure() << "ntfscat cannot read " << f.first;
        if (data != f.second)
            return ::testing::AssertionFailure() << f.first << " changed";
    }
    std::string report;
    run_command(shell_quote(find_tool("ntfsresize")) + " -i -f " + shell_quote(cut) + " 2>&1", &report);
    if (report.find("You might resize at") == std::string::npos)
        return ::testing::AssertionFailure() << "ntfsresize -i -f:\n" << report;
    std::string boot = bytes_at(cut, 0, 512);
    uint64_t sector = le(boot, 11, 2), sectors = le(boot, 40, 8);
    uint64_t cluster = sector * le(boot, 13, 1);
    /* The backup boot sector follows the last counted sector. */
    uint64_t end = (sectors + 1) * sector;
    if (end > size || end + cluster <= size)
        return ::testing::AssertionFailure() << "the volume ends at byte " << end << " of a partition of " << size;
    return ::testing::AssertionSuccess();
}

/* The sectors that hold the two copies of the table (512-byte sectors). */
std::string table_bytes(const std::string &disk)
{
    return bytes_at(disk, 0, 34 * 512) + bytes_at(disk, DISK_SIZE - 33 * 512, 33 * 512);
}

struct BaseDisk {
    std::string path;
    std::string volume; /* the bare volume before it went into the disk */
    Files files;
    bool moves = false; /* b.bin lies past 16 MiB: shrinking there moves it */
    std::string why;
};

/*
 * Made once: a 64 MiB GPT disk; partition 1 (type 0700) from 1 MiB, 20 MiB,
 * holding an mkntfs volume with three files (written through ntfs-3g
 * where FUSE works, else with ntfscp); partition 2 (type 8300) from
 * 30 MiB, 2 MiB, holding no volume; 128 entries.
 */
const BaseDisk &base_disk()
{
    static TempDir dir;
    static BaseDisk d;
    static bool made = false;
    if (made)
        return d;
    made = true;
    if (!have_ntfs_tools()) {
        d.why = "the ntfs-3g tools are not installed";
        return d;
    }
    if (sgdisk().empty()) {
        d.why = "sgdisk is not installed";
        return d;
    }
    d.files = {{"a.bin", pattern_bytes(3 * MiB, 1)},
               {"b.bin", pattern_bytes(6 * MiB + 12345, 2)},
               {"note.txt", "partition and volume, resized together\n"}};
    std::string volume = dir.file("volume.img");
    MkntfsOptions o;
    o.size = PART_SIZE;
    if (!make_ntfs_image(volume, o)) {
        d.why = "mkntfs failed";
        return d;
    }
    if (have_fuse()) {
        /* Through ntfs-3g, with a filler written between the files and
         * removed again: b.bin ends near the end of the volume, so that a
         * shrink has to move it. */
        NtfsMount mount(volume, dir.file("mnt"));
        bool ok = mount.ok();
        std::string filler = dir.file("mnt") + "/filler.bin";
        for (size_t i = 0; ok && i < d.files.size(); i++) {
            if (i == 1) {
                put_file(filler, pattern_bytes(8 * MiB, 9));
                ok = read_file(filler).size() == 8 * MiB;
            }
            put_file(dir.file("mnt") + "/" + d.files[i].first, d.files[i].second);
        }
        ok = ok && unlink(filler.c_str()) == 0;
        if (!mount.unmount() || !ok) {
            d.why = "filling the volume through ntfs-3g failed";
            return d;
        }
        d.moves = true;
    } else {
        for (const auto &f : d.files) {
            std::string local = dir.file(f.first);
            put_file(local, f.second);
            if (run_command(shell_quote(find_tool("ntfscp")) + " -f " + shell_quote(volume) + " " +
                            shell_quote(local) + " " + shell_quote(f.first) + " >/dev/null 2>&1") != 0) {
                d.why = "ntfscp failed";
                return d;
            }
        }
    }
    std::string disk = dir.file("disk.img");
    put_file(disk, "");
    if (truncate(disk.c_str(), static_cast<off_t>(DISK_SIZE)) != 0 ||
        !partition(disk, "-n 1:2048:+20M -t 1:0700 -n 2:61440:+2M -t 2:8300") ||
        !copy_into(volume, disk, PART_START) || !gpt_problems(disk).empty()) {
        d.why = "sgdisk could not make the disk";
        return d;
    }
    d.path = disk;
    d.volume = volume;
    return d;
}

#define NEED_BASE(b)                  \
    do {                              \
        if ((b).path.empty())         \
            GTEST_SKIP() << (b).why;  \
    } while (0)

/* A private copy of the base disk. */
std::string copy_of_base(const TempDir &tmp, const std::string &name = "disk.img")
{
    std::string path = tmp.file(name);
    copy_into(base_disk().path, path, 0);
    return path;
}

std::string partition_line(const std::string &disk, uint64_t from, uint64_t to)
{
    return "partition 1 of " + disk + ": " + std::to_string(from) + " -> " + std::to_string(to) + " bytes";
}

TEST(VeskalResizePart, GrowAndShrinkKeepTablesAndFiles)
{
    const BaseDisk &base = base_disk();
    NEED_BASE(base);
    TempDir tmp;
    std::string disk = copy_of_base(tmp);

    /* Grow into the free space before partition 2 (a size that is not a
     * whole number of mebibytes is rounded down). */
    ToolResult r = run_tool({disk, "resize-part", "1", std::to_string(26 * MiB + 4000)});
    ASSERT_EQ(0, r.code) << r.err;
    EXPECT_EQ("", r.err);
    std::vector<std::string> lines = lines_of(r.out);
    ASSERT_EQ(4u, lines.size()) << r.out;
    EXPECT_EQ(0u, lines[0].find("clusters before / after:   5119 / 6655")) << lines[0];
    EXPECT_EQ(0u, lines[1].find("clusters moved:            ")) << lines[1];
    EXPECT_EQ(0u, lines[2].find("file records changed:      ")) << lines[2];
    EXPECT_EQ(partition_line(disk, PART_SIZE, 26 * MiB), lines[3]);
    EXPECT_EQ("", gpt_problems(disk));
    EXPECT_EQ(2048 + 26 * MiB / 512 - 1, last_sector(disk, 1));
    EXPECT_TRUE(volume_intact(disk, PART_START, 26 * MiB, base.files));

    /* Shrink to 16 MiB and a byte: exactly 16 MiB. */
    r = run_tool({disk, "resize-part", "1", std::to_string(16 * MiB + 1)});
    ASSERT_EQ(0, r.code) << r.err;
    lines = lines_of(r.out);
    ASSERT_EQ(4u, lines.size()) << r.out;
    EXPECT_EQ(0u, lines[0].find("clusters before / after:   6655 / 4095")) << lines[0];
    if (base.moves) {
        EXPECT_NE("clusters moved:            0", lines[1]) << "nothing lay past the new end";
    }
    EXPECT_EQ(partition_line(disk, 26 * MiB, 16 * MiB), lines[3]);
    EXPECT_EQ("", gpt_problems(disk));
    EXPECT_EQ(2048 + 16 * MiB / 512 - 1, last_sector(disk, 1));
    EXPECT_TRUE(volume_intact(disk, PART_START, 16 * MiB, base.files));

    /* The same size again: nothing to do, nothing written. */
    const std::string digest = file_digest(disk);
    r = run_tool({disk, "resize-part", "1", std::to_string(16 * MiB + MiB - 1)});
    EXPECT_EQ(0, r.code);
    EXPECT_EQ("partition 1 already has that size\n", r.out);
    EXPECT_EQ("", r.err);
    EXPECT_EQ(digest, file_digest(disk));
}

TEST(VeskalResizePart, Refusals)
{
    const BaseDisk &base = base_disk();
    NEED_BASE(base);
    TempDir tmp;
    std::string disk = copy_of_base(tmp);
    const std::string digest = file_digest(disk);
    const std::string no_gpt = " has no readable GPT partition table (only GPT disks can be resized here)\n";
    struct Case {
        std::string target;
        std::string n, bytes;
        int code;
        std::string err;
    };
    const std::string grown = std::to_string(24 * MiB);
    const Case cases[] = {
        {disk, "0", grown, 1, "veskal: " + disk + " has no partition 0\n"},
        {disk, "129", grown, 1, "veskal: " + disk + " has no partition 129\n"},
        {disk, "x", grown, 1, "veskal: " + disk + " has no partition 0\n"},
        {disk, "3", grown, 1, "veskal: partition 3 of " + disk + " is empty or out of range\n"},
        {disk, "2", grown, 1, "veskal: partition 2 of " + disk + " does not hold an NTFS volume\n"},
        {disk, "1", std::to_string(16 * MiB - 1), 1, "veskal: a partition cannot be that small\n"},
        {disk, "1", std::to_string(63 * MiB), 1, "veskal: the disk ends before that\n"},
        {disk, "1", std::to_string(30 * MiB), 1,
         "veskal: partition 2 is in the way: there is not that much free space after partition 1\n"},
        {disk, "1", "24M", 2, usage_text()},
        {base.volume, "1", grown, 1, "veskal: " + base.volume + no_gpt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.n + " " + c.bytes);
        ToolResult r = run_tool({c.target, "resize-part", c.n, c.bytes});
        EXPECT_EQ(c.code, r.code);
        EXPECT_EQ(c.err, r.err);
        EXPECT_EQ("", r.out);
    }
    EXPECT_EQ(digest, file_digest(disk)) << "a refusal wrote to the disk";
    /* Growing up to the start of partition 2 is fine. */
    ToolResult r = run_tool({disk, "resize-part", "1", std::to_string(NEXT_START - PART_START)});
    EXPECT_EQ(0, r.code) << r.err;
    EXPECT_EQ("", gpt_problems(disk));
}

/* Rewrites both CRCs of the copy whose header is at lba (512-byte sectors). */
void reseal(const std::string &disk, uint64_t lba)
{
    std::string h = bytes_at(disk, lba * 512, 512);
    uint64_t array = le(h, 72, 8);
    uint32_t count = static_cast<uint32_t>(le(h, 80, 4)), size = static_cast<uint32_t>(le(h, 84, 4));
    std::string entries = bytes_at(disk, array * 512, static_cast<size_t>(count) * size);
    uint8_t *p = reinterpret_cast<uint8_t *>(h.data());
    put_le32(p + 88, veskal_crc32(entries.data(), entries.size()));
    put_le32(p + 16, 0);
    put_le32(p + 16, veskal_crc32(p, static_cast<size_t>(le(h, 12, 4))));
    write_at(disk, lba * 512, h.data(), h.size());
}

TEST(VeskalResizePart, CopiesThatDisagree)
{
    const BaseDisk &base = base_disk();
    NEED_BASE(base);
    TempDir tmp;
    const uint64_t backup_lba = DISK_SIZE / 512 - 1;
    const uint64_t backup_array = backup_lba - 32;
    const std::string disagree = " do not agree. Repair the disk first (Disk Utility \xE2\x96\xB8 First Aid on the "
                                 "whole disk).\n";
    const std::string no_gpt = " has no readable GPT partition table (only GPT disks can be resized here)\n";
    struct Case {
        const char *what;
        uint64_t at;        /* a byte to change */
        bool reseal_backup; /* and the backup's CRCs made right again */
        bool primary_broken;
    };
    const Case cases[] = {
        {"backup header missing", backup_lba * 512, false, false},
        {"backup entry array fails its CRC", backup_array * 512 + 60, false, false},
        {"backup names another partition name, CRCs right", backup_array * 512 + 60, true, false},
        {"backup entries of another partition, CRCs right", backup_array * 512 + 128 + 40, true, false},
        {"primary header fails its CRC", 512 + 40, false, true},
        {"primary entry array fails its CRC", 1024 + 44, false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string disk = copy_of_base(tmp, "damaged.img");
        std::string b = bytes_at(disk, c.at, 1);
        b[0] = static_cast<char>(b[0] ^ 0x5A);
        ASSERT_TRUE(write_at(disk, c.at, b.data(), 1));
        if (c.reseal_backup)
            reseal(disk, backup_lba);
        EXPECT_NE("", gpt_problems(disk)) << "sgdisk finds the copies sound";
        const std::string digest = file_digest(disk);
        ToolResult r = run_tool({disk, "resize-part", "1", std::to_string(24 * MiB)});
        EXPECT_EQ(1, r.code);
        EXPECT_EQ(c.primary_broken ? "veskal: " + disk + no_gpt
                                   : "veskal: the two copies of the partition table of " + disk + disagree,
                  r.err);
        EXPECT_EQ(digest, file_digest(disk)) << "written although the copies disagree";
    }
}

/* Partition 1's entry ends before it starts, in both copies with their CRCs
 * right: every command that keeps to the partition says the entry is
 * damaged, and nothing is written. */
TEST(VeskalResizePart, EntryThatEndsBeforeItStarts)
{
    const BaseDisk &base = base_disk();
    NEED_BASE(base);
    TempDir tmp;
    const uint64_t backup_lba = DISK_SIZE / 512 - 1;
    const uint64_t backup_array = backup_lba - 32;
    std::string disk = copy_of_base(tmp, "reversed.img");
    uint8_t last[8];
    put_le32(last, static_cast<uint32_t>(PART_START / 512 - 1));
    put_le32(last + 4, 0);
    for (uint64_t array : {uint64_t{2}, backup_array})
        ASSERT_TRUE(write_at(disk, array * 512 + 40, last, sizeof last));
    reseal(disk, 1);
    reseal(disk, backup_lba);
    const std::string digest = file_digest(disk);
    const std::string offset = std::to_string(PART_START);
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    const Case cases[] = {
        {{disk, "resize", std::to_string(16 * MiB)},
         "veskal: cannot mount " + disk +
             ": the partition table entry of this volume is damaged (it ends before it starts)\n"},
        {{"--offset", offset, disk, "resize", std::to_string(16 * MiB)},
         "veskal: cannot mount " + disk +
             ": the partition table entry of this volume is damaged (it ends before it starts)\n"},
        {{disk, "resize-part", "1", std::to_string(24 * MiB)},
         "veskal: the partition table entry of partition 1 of " + disk +
             " is damaged (it ends before it starts)\n"},
        {{"--offset", offset, "--erase", disk, "format"},
         "veskal: format refused: the partition table entry of " + disk + " at offset " + offset +
             " is damaged (it ends before it starts)\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args[c.args.size() - 2] + " " + c.args.back());
        ToolResult r = run_tool(c.args);
        EXPECT_EQ(1, r.code);
        EXPECT_EQ(c.err, r.err);
        EXPECT_EQ("", r.out);
    }
    EXPECT_EQ(digest, file_digest(disk)) << "written through a damaged partition entry";
    /* Reading does not depend on the entry's end. */
    ToolResult ls = run_tool({disk, "ls", "/"});
    EXPECT_EQ(0, ls.code) << ls.err;
    EXPECT_NE(std::string::npos, ls.out.find("note.txt")) << ls.out;
}

/* Sets the dirty flag of $Volume in the volume at offset (both $MFT and
 * $MFTMirr copies of record 3), undoing and redoing the update sequence. */
bool set_dirty(const std::string &disk, uint64_t offset)
{
    std::string boot = bytes_at(disk, offset, 512);
    uint64_t sector = le(boot, 11, 2), cluster = sector * le(boot, 13, 1);
    int8_t per = static_cast<int8_t>(boot[64]);
    uint64_t record = per > 0 ? static_cast<uint64_t>(per) * cluster : 1ull << -per;
    for (uint64_t lcn : {le(boot, 48, 8), le(boot, 56, 8)}) {
        uint64_t at = offset + lcn * cluster + 3 * record;
        std::string r = bytes_at(disk, at, static_cast<size_t>(record));
        if (r.compare(0, 4, "FILE") != 0)
            return false;
        size_t usa = static_cast<size_t>(le(r, 4, 2)), count = static_cast<size_t>(le(r, 6, 2));
        for (size_t i = 1; i < count; i++)
            r.replace(i * 512 - 2, 2, r.substr(usa + 2 * i, 2));
        size_t a = static_cast<size_t>(le(r, 20, 2));
        while (a + 8 <= r.size() && le(r, a, 4) != 0x70 && le(r, a, 4) != 0xFFFFFFFF && le(r, a + 4, 4) != 0)
            a += static_cast<size_t>(le(r, a + 4, 4));
        if (a + 24 > r.size() || le(r, a, 4) != 0x70)
            return false;
        size_t flags = a + static_cast<size_t>(le(r, a + 20, 2)) + 10;
        r[flags] = static_cast<char>(r[flags] | 1);
        for (size_t i = 1; i < count; i++) {
            r.replace(usa + 2 * i, 2, r.substr(i * 512 - 2, 2));
            r.replace(i * 512 - 2, 2, r.substr(usa, 2));
        }
        if (!write_at(disk, at, r.data(), r.size()))
            return false;
    }
    return true;
}

TEST(VeskalResizePart, VolumeThatCannotGrowGetsItsTableBack)
{
    const BaseDisk &base = base_disk();
    NEED_BASE(base);
    TempDir tmp;
    std::string disk = copy_of_base(tmp);
    ASSERT_TRUE(set_dirty(disk, PART_START));
    const std::string tables = table_bytes(disk);
    ToolResult r = run_tool({disk, "resize-part", "1", std::to_string(24 * MiB)});
    EXPECT_EQ(1, r.code);
    EXPECT_EQ("veskal: " + disk +
                  " was not ejected cleanly. Run \"repair\" (or chkdsk in Windows) first; a volume is only resized "
                  "when it is known to be consistent.\n",
              r.err);
    EXPECT_EQ("", r.out);
    EXPECT_TRUE(table_bytes(disk) == tables) << "the grown table was not put back";
    EXPECT_EQ("", gpt_problems(disk));
    EXPECT_EQ(2048 + PART_SIZE / 512 - 1, last_sector(disk, 1));
}

TEST(VeskalResizePart, VolumeThatCannotShrinkLeavesTheTable)
{
    const BaseDisk &base = base_disk();
    NEED_BASE(base);
    TempDir tmp;
    /* 16 MiB of files in the 20 MiB volume: it cannot become 16 MiB. */
    std::string volume = tmp.file("volume.img"), more = tmp.file("more.bin");
    ASSERT_TRUE(copy_into(base.volume, volume, 0));
    put_file(more, pattern_bytes(7 * MiB, 3));
    ASSERT_EQ(0, run_command(shell_quote(find_tool("ntfscp")) + " -f " + shell_quote(volume) + " " +
                             shell_quote(more) + " more.bin >/dev/null 2>&1"));
    std::string disk = copy_of_base(tmp);
    ASSERT_TRUE(copy_into(volume, disk, PART_START));
    const std::string tables = table_bytes(disk);
    ToolResult r = run_tool({disk, "resize-part", "1", std::to_string(16 * MiB)});
    EXPECT_EQ(1, r.code);
    EXPECT_EQ(0u, r.err.find("veskal: resize refused: ")) << r.err;
    EXPECT_EQ("", r.out);
    EXPECT_TRUE(table_bytes(disk) == tables) << "the table changed";
    Files files = base.files;
    files.push_back({"more.bin", pattern_bytes(7 * MiB, 3)});
    EXPECT_TRUE(volume_intact(disk, PART_START, PART_SIZE, files));
}

/* A disk of 4096-byte sectors, partitioned through a loop device that has
 * them: resize-part finds its table at byte 4096 of the image file, and on
 * the device itself. */
TEST(VeskalResizePart, FourKibibyteSectors)
{
    const BaseDisk &base = base_disk();
    NEED_BASE(base);
    std::string losetup = find_tool("losetup");
    if (geteuid() != 0 || losetup.empty() || access("/dev/loop-control", F_OK) != 0)
        GTEST_SKIP() << "loop devices are not available here (root, losetup, /dev/loop-control)";
    TempDir tmp;
    std::string disk = tmp.file("disk4k.img"), volume = tmp.file("volume4k.img");
    put_file(disk, "");
    ASSERT_EQ(0, truncate(disk.c_str(), static_cast<off_t>(DISK_SIZE)));
    MkntfsOptions o;
    o.size = PART_SIZE;
    o.sector_size = 4096;
    ASSERT_TRUE(make_ntfs_image(volume, o));
    std::string note = tmp.file("note.txt");
    put_file(note, "four kibibyte sectors\n");
    ASSERT_EQ(0, run_command(shell_quote(find_tool("ntfscp")) + " -f " + shell_quote(volume) + " " +
                             shell_quote(note) + " note.txt >/dev/null 2>&1"));
    ASSERT_TRUE(copy_into(volume, disk, PART_START));
    const Files files = {{"note.txt", "four kibibyte sectors\n"}};

    std::string dev;
    auto attach = [&]() {
        std::string out;
        if (run_command(shell_quote(losetup) + " -b 4096 -f --show " + shell_quote(disk) + " 2>/dev/null", &out) !=
            0)
            return false;
        while (!out.empty() && (out.back() == '\n' || out.back() == ' '))
            out.pop_back();
        dev = out;
        return !dev.empty();
    };
    auto detach = [&]() {
        if (!dev.empty())
            run_command(shell_quote(losetup) + " -d " + shell_quote(dev) + " 2>/dev/null");
        dev.clear();
    };
    struct Detach {
        std::function<void()> f;
        ~Detach() { f(); }
    } cleanup{detach};
    if (!attach())
        GTEST_SKIP() << "losetup could not attach a loop device with 4096-byte sectors";
    ASSERT_TRUE(partition(dev, "-n 1:256:+20M -t 1:0700"));
    ASSERT_EQ("", gpt_problems(dev));
    detach();

    /* The image file: 512-byte sectors are tried first, then 4096. */
    ToolResult r = run_tool({disk, "resize-part", "1", std::to_string(24 * MiB)});
    ASSERT_EQ(0, r.code) << r.err;
    EXPECT_EQ(partition_line(disk, PART_SIZE, 24 * MiB), lines_of(r.out).back());
    EXPECT_TRUE(volume_intact(disk, PART_START, 24 * MiB, files));

    /* The device: only its own sector size. */
    ASSERT_TRUE(attach());
    EXPECT_EQ("", gpt_problems(dev));
    EXPECT_EQ(256 + 24 * MiB / 4096 - 1, last_sector(dev, 1));
    r = run_tool({dev, "resize-part", "1", std::to_string(18 * MiB)});
    ASSERT_EQ(0, r.code) << r.err;
    EXPECT_EQ("partition 1 of " + dev + ": 25165824 -> 18874368 bytes", lines_of(r.out).back());
    EXPECT_EQ("", gpt_problems(dev));
    EXPECT_EQ(256 + 18 * MiB / 4096 - 1, last_sector(dev, 1));
    detach();
    EXPECT_TRUE(volume_intact(disk, PART_START, 18 * MiB, files));
}

/* On a disk device the kernel's partition follows the table at once: the
 * partition device of a grown volume covers all of it, and that of a
 * shrunk one ends with it, with nobody reading the table again. */
TEST(VeskalResizePart, TheKernelsPartitionFollows)
{
    const BaseDisk &base = base_disk();
    NEED_BASE(base);
    std::string losetup = find_tool("losetup");
    if (geteuid() != 0 || losetup.empty() || access("/dev/loop-control", F_OK) != 0)
        GTEST_SKIP() << "loop devices are not available here (root, losetup, /dev/loop-control)";
    TempDir tmp;
    std::string disk = copy_of_base(tmp);
    std::string dev;
    ASSERT_EQ(0, run_command(shell_quote(losetup) + " -P -f --show " + shell_quote(disk), &dev));
    while (!dev.empty() && (dev.back() == '\n' || dev.back() == ' '))
        dev.pop_back();
    struct Detach {
        std::string d, tool;
        ~Detach() { run_command(shell_quote(tool) + " -d " + shell_quote(d) + " 2>/dev/null"); }
    } cleanup{dev, losetup};
    const std::string sys = "/sys/class/block/" + dev.substr(5) + "p1/size";
    run_command("udevadm settle -t 30 2>/dev/null; partx -a " + shell_quote(dev) + " 2>/dev/null; udevadm settle -t 30 2>/dev/null");
    if (read_file(sys).empty())
        GTEST_SKIP() << "the kernel made no partition device for the loop device";
    /* An open partition keeps the kernel from reading the table again on
     * its own (as udev has it do after a write to the disk); what it read
     * through the partition is dropped before each check. */
    const int held = open((dev + "p1").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_LE(0, held) << std::strerror(errno);
    struct Close {
        int fd;
        ~Close() { close(fd); }
    } closer{held};
    ASSERT_EQ(std::to_string(PART_SIZE / 512) + "\n", read_file(sys));

    ToolResult r = run_tool({dev, "resize-part", "1", std::to_string(26 * MiB)});
    ASSERT_EQ(0, r.code) << r.err;
    EXPECT_EQ(std::to_string(26 * MiB / 512) + "\n", read_file(sys));
    run_command("blockdev --flushbufs " + shell_quote(dev + "p1"));
    r = run_tool({dev + "p1", "check"});
    EXPECT_EQ(0, r.code) << r.out << r.err;

    r = run_tool({dev, "resize-part", "1", std::to_string(16 * MiB)});
    ASSERT_EQ(0, r.code) << r.err;
    EXPECT_EQ(std::to_string(16 * MiB / 512) + "\n", read_file(sys));
    run_command("blockdev --flushbufs " + shell_quote(dev + "p1"));
    r = run_tool({dev + "p1", "check"});
    EXPECT_EQ(0, r.code) << r.out << r.err;
}

TEST(VeskalResizePart, Crc32)
{
    EXPECT_EQ(0xCBF43926u, veskal_crc32("123456789", 9));
    EXPECT_EQ(0u, veskal_crc32("", 0));
}

} // namespace
