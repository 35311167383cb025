/*
 * format, resize-min and resize through the tool: the erase confirmation,
 * volumes the ntfs-3g tools accept at every cluster size (up to a sparse
 * multi-TiB image), formats and resizes that keep to their partition on
 * MBR and GPT disks, the resize report lines, and every refusal with its
 * exact message.
 */
#include "harness.h"

#include "fixtures.h"
#include "image.h"
#include "ntfs_image.h"
#include "ntfs_internal.h"
#include "test_devices.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

namespace {

const uint64_t MiB = 1ull << 20;
const uint64_t TiB = 1ull << 40;

// This has to be a macro, not a function: GTEST_SKIP returns from the function it is written in,
// so only an expansion inside the test body ends the test. It belongs at the top of a test, before
// work that would be wasted by a skip.
#define NEED_TOOLS()                                                                        \
    if (!have_ntfs_tools() || find_tool("ntfsfix").empty() || find_tool("ntfsresize").empty()) \
    GTEST_SKIP() << "the ntfs-3g tools are not installed"

// Makes a new file of the given length that reads as zeros and takes almost no disk space, which
// is what lets the 3 TiB cases run. The old file is unlinked first, so nothing of its contents can
// show through. False means that the open, the ftruncate or the close failed.
bool sparse_file(const std::string &path, uint64_t size)
{
    unlink(path.c_str());
    int fd = open(path.c_str(), O_CREAT | O_WRONLY, 0644);
    if (fd < 0)
        return false;
    bool ok = ftruncate(fd, static_cast<off_t>(size)) == 0;
    // The close comes first in the expression so that the descriptor is released even when
    // ftruncate has failed.
    return close(fd) == 0 && ok;
}

// Reads exactly length bytes at offset. A failed open or a short read, such as a range that runs
// past the end of the file, gives an empty string instead of a partial one.
std::string bytes_at(const std::string &path, uint64_t offset, size_t length)
{
    std::string b(length, '\0');
    int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0 || pread(fd, &b[0], length, static_cast<off_t>(offset)) != static_cast<ssize_t>(length))
        b.clear();
    if (fd >= 0)
        close(fd);
    return b;
}

// Reads the 64-bit value at byte position at; b must hold at least at + 8 bytes. memcpy copes with
// an unaligned position and keeps the host's byte order, so the result is the on-disk value on a
// little-endian host. The tests use it with position 40 of an NTFS boot sector, the volume's
// sector count.
uint64_t le64_of(const std::string &b, size_t at)
{
    uint64_t v = 0;
    std::memcpy(&v, b.data() + at, 8);
    return v;
}

/* The output of one of the ntfs-3g tools and its exit status. */
int tool(const std::string &name, const std::string &args, std::string *out)
{
    // LC_ALL=C keeps the messages untranslated, since callers search them for fixed English text,
    // and 2>&1 puts error output into the same string. args goes to the shell as it is, so callers
    // must quote the paths in it themselves.
    return run_command("LC_ALL=C " + shell_quote(find_tool(name)) + " " + args + " 2>&1", out);
}

::testing::AssertionResult ntfs3g_accepts(const std::string &img)
{
    // Runs each tool in a mode that inspects without changing the image (ntfsfix -n is a dry run),
    // so a test can go on using the image afterwards. A zero exit status is not enough: output
    // containing "inconsistent" or "BAD" also fails. The first failure ends the loop, and its
    // output becomes the assertion message.
    std::string out;
    const char *checks[][2] = {{"ntfsinfo", "-m"}, {"ntfsls", "-a -s"}, {"ntfsfix", "-n"}, {"ntfsresize", "--check"},
                               {"ntfsresize", "-i -f"}};
    for (auto &c : checks) {
        int rc = tool(c[0], std::string(c[1]) + " " + shell_quote(img), &out);
        if (rc != 0 || out.find("inconsistent") != std::string::npos || out.find("BAD") != std::string::npos)
            return ::testing::AssertionFailure() << c[0] << " " << c[1] << " answered " << rc << ":\n" << out;
    }
    return ::testing::AssertionSuccess();
}

/* `veskal IMG check` says "consistent". */
::testing::AssertionResult checks_clean(const std::vector<std::string> &where)
{
    // where holds what comes before the command word, which is the image path and could also be
    // options ahead of it. The verdict must be the last line of the output; exit status 0 with
    // another last line counts as a failure.
    std::vector<std::string> args = where;
    args.push_back("check");
    ToolResult r = run_tool(args);
    std::vector<std::string> lines = lines_of(r.out);
    if (r.code != 0 || lines.empty() || lines.back() != "consistent")
        return ::testing::AssertionFailure() << "check exited " << r.code << ":\n" << r.out << r.err;
    return ::testing::AssertionSuccess();
}

/* A fresh volume formatted by the tool. */
std::string formatted(const TempDir &tmp, const std::string &name, uint64_t size, const char *cluster = nullptr)
{
    // An empty string stands for failure of either step, so callers assert that the returned path
    // is not empty before using it. Leaving out cluster lets the tool pick its default size.
    std::string img = tmp.file(name);
    if (!sparse_file(img, size))
        return "";
    std::vector<std::string> args = {"--erase", img, "format", "Vol"};
    if (cluster)
        args.push_back(cluster);
    return run_tool(args).code == 0 ? img : "";
}

/* ---- format ---------------------------------------------------------------- */

TEST(Format, NeedsTheEraseConfirmation)
{
    TempDir tmp;
    std::string img = tmp.file("keep.img");
    ASSERT_TRUE(sparse_file(img, 16 * MiB));
    // The text sits at offset 0, where a format would put the boot sector, so even the start of a
    // format would change the digest taken next.
    ASSERT_TRUE(write_at(img, 0, "precious", 8));
    std::string before = file_digest(img);
    ToolResult r = run_tool({img, "format", "Label"});
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.err, "veskal: format erases " + img + ". Pass --erase to confirm.\n");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(file_digest(img), before);
}

// One volume geometry to format. cluster_bytes is the size expected in the result, kept apart from
// the typed text because that may be hexadecimal, octal or absent.
struct FormatCase {
    uint64_t size;
    const char *cluster; /* as typed, or null for the default */
    uint32_t cluster_bytes;
    bool fill;           /* mount with ntfs-3g, write files, then check with the tool */
};

// googletest finds this overload through the parameter's namespace, so it must stay in the same
// one as FormatCase. Without it a failing case would be shown as raw bytes.
void PrintTo(const FormatCase &c, std::ostream *os)
{
    *os << c.size << " bytes, clusters of " << c.cluster_bytes << (c.fill ? ", filled" : "");
}

// The typed sizes also cover C-style number prefixes: "0x2000" is 8192 and "040000", being octal,
// is 4 x 4096 = 16384. The 3 TiB volumes have 6442450944 sectors of 512 bytes, more than 32 bits
// can count, while 4096-byte clusters bring the cluster count down to 805306368, which does fit.
const FormatCase kFormats[] = {
    {16 * MiB, "512", 512, true},      {16 * MiB, "1024", 1024, false},  {16 * MiB, "2048", 2048, false},
    {16 * MiB, nullptr, 4096, true},   {16 * MiB, "0x2000", 8192, false}, {32 * MiB, "16384", 16384, false},
    {64 * MiB, "040000", 16384, false}, {64 * MiB, "32768", 32768, false}, {64 * MiB, "65536", 65536, true},
    {3 * TiB, "65536", 65536, true},   {3 * TiB, "4096", 4096, false},
};

// Holds no state; it exists to hand each FormatCase to the test body through GetParam.
class ToolFormat : public ::testing::TestWithParam<FormatCase> {};

TEST_P(ToolFormat, AcceptedByNtfs3gAndWritable)
{
    NEED_TOOLS();
    const FormatCase &c = GetParam();
    TempDir tmp;
    std::string img = tmp.file("new.img");
    ASSERT_TRUE(sparse_file(img, c.size));
    std::vector<std::string> args = {"--erase", img, "format", "Fresh"};
    if (c.cluster)
        args.push_back(c.cluster);
    ToolResult r = run_tool(args);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "formatted " + img + " as NTFS\n");
    EXPECT_EQ(r.err, "");
    // The image is checked before the mount below, so this judges what the format wrote and not
    // what ntfs-3g may have changed later.
    EXPECT_TRUE(ntfs3g_accepts(img));
    std::string info;
    tool("ntfsinfo", "-m " + shell_quote(img), &info);
    // The newline is part of the searched text so that the whole number has to match: without it,
    // an expected 512 would also be found in 5120.
    EXPECT_NE(info.find("Cluster Size: " + std::to_string(c.cluster_bytes) + "\n"), std::string::npos) << info;
    EXPECT_NE(info.find("Volume Name: Fresh\n"), std::string::npos) << info;
    if (!c.fill)
        return;
    // By this point the format and its checks have already run, so a machine without FUSE loses
    // only the part that writes files.
    if (!have_fuse())
        GTEST_SKIP() << "FUSE mounts with ntfs-3g do not work here";
    {
        // The mount is confined to this block and unmounted explicitly, because the checks after
        // it read the image directly and need everything ntfs-3g wrote to be in it.
        NtfsMount m(img, tmp.file("mnt"));
        ASSERT_TRUE(m.ok());
        ASSERT_EQ(mkdir((m.path() + "/folder").c_str(), 0755), 0);
        for (int i = 0; i < 30; i++) {
            // Sizes run from 1 byte for f0 to 29001 for f29, so the same loop makes files far
            // smaller than a cluster and, with 512-byte clusters, files of up to 57 clusters. The
            // letter starts again at 'a' with f26, which makes f29 a run of 'd'.
            std::string text(1000 * i + 1, static_cast<char>('a' + i % 26));
            ASSERT_TRUE(write_at(m.path() + "/folder/f" + std::to_string(i), 0, text.data(), text.size()));
        }
        ASSERT_TRUE(m.unmount());
    }
    EXPECT_TRUE(checks_clean({img}));
    std::string data;
    ASSERT_TRUE(oracle_cat(img, "/folder/f29", &data));
    EXPECT_EQ(data, std::string(29001, 'a' + 29 % 26));
}

std::string format_name(const ::testing::TestParamInfo<FormatCase> &info)
{
    // Test names may hold only letters, digits and underscores, and must be unique. The index at
    // the end guarantees the second even for equal geometries: the first case becomes 16MiB_512_0
    // and the fourth, with no typed size, 16MiB_4096_default_3.
    return std::to_string(info.param.size >> 20) + "MiB_" + std::to_string(info.param.cluster_bytes) +
           (info.param.cluster ? "" : "_default") + "_" + std::to_string(info.index);
}

INSTANTIATE_TEST_SUITE_P(Geometries, ToolFormat, ::testing::ValuesIn(kFormats), format_name);

TEST(Format, Refusals)
{
    TempDir tmp;
    std::string img = tmp.file("refused.img");
    ASSERT_TRUE(sparse_file(img, 16 * MiB));
    // Exit code 1 goes with a format that was tried and refused, code 2 with a command line that
    // could not be parsed. 3000 is not a power of two, 131072 is twice the largest size in
    // kFormats, and \xC3 opens a two-byte UTF-8 character that is cut off. "12ab" starts like a
    // number but is not one, so it gets the usage text.
    struct Case {
        std::vector<std::string> args;
        int code;
        std::string err;
    } cases[] = {
        {{"--erase", img, "format", "L", "3000"}, 1, "veskal: format failed: Invalid argument\n"},
        {{"--erase", img, "format", "L", "131072"}, 1, "veskal: format failed: Invalid argument\n"},
        {{"--erase", img, "format", std::string(33, 'x')}, 1, "veskal: format failed: File name too long\n"},
        {{"--erase", img, "format", "bad\xC3"}, 1, "veskal: format failed: Illegal byte sequence\n"},
        {{"--erase", img, "format", "L", "12ab"}, 2, usage_text()},
    };
    for (const Case &c : cases) {
        ToolResult r = run_tool(c.args);
        EXPECT_EQ(r.code, c.code) << c.args.back();
        EXPECT_EQ(r.err, c.err) << c.args.back();
        EXPECT_EQ(r.out, "");
    }
    std::string small = tmp.file("small.img");
    // One sector less than 16 MiB, the smallest size in kFormats, so together the two tests pin
    // the limit to the exact sector.
    ASSERT_TRUE(sparse_file(small, 16 * MiB - 512));
    ToolResult r = run_tool({"--erase", small, "format"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "veskal: format failed: No space left on device\n");
}

/* ---- partitioned disks ---------------------------------------------------------- */

/* An MBR disk with two partitions (1 MiB to 33 MiB, 33 MiB to 49 MiB) whose
 * second one holds a pattern; the disk is 64 MiB. */
const uint64_t P1 = 1 * MiB, P1_END = 33 * MiB, P2 = 33 * MiB, P2_END = 49 * MiB;

// Writes the table by hand: entries of 16 bytes start at byte 446, with the type at +4, the first
// sector at +8 and the sector count at +12, both in 512-byte units. The first partition is thus
// 65536 sectors from sector 2048, the second 32768 sectors from sector 67584. The bytes 55 AA at
// the end mark the sector as a valid MBR.
bool make_mbr_disk(const std::string &path)
{
    uint8_t mbr[512] = {};
    uint8_t *e = mbr + 446;
    e[4] = 0x07;
    put_le32(e + 8, static_cast<uint32_t>(P1 / 512));
    put_le32(e + 12, static_cast<uint32_t>((P1_END - P1) / 512));
    e += 16;
    e[4] = 0x83;
    put_le32(e + 8, static_cast<uint32_t>(P2 / 512));
    put_le32(e + 12, static_cast<uint32_t>((P2_END - P2) / 512));
    mbr[510] = 0x55;
    mbr[511] = 0xAA;
    if (!sparse_file(path, 64 * MiB) || !write_at(path, 0, mbr, sizeof mbr))
        return false;
    // The pattern fills the second partition from end to end and the first one ends right where it
    // starts, so a write even one sector too long becomes visible.
    std::string pattern(P2_END - P2, 'P');
    return write_at(path, P2, pattern.data(), pattern.size());
}

TEST(FormatPartition, KeepsToThePartitionThatStartsAtTheOffset)
{
    NEED_TOOLS();
    TempDir tmp;
    std::string disk = tmp.file("mbr.img");
    ASSERT_TRUE(make_mbr_disk(disk));
    std::string mbr = bytes_at(disk, 0, 512);
    std::string second = bytes_at(disk, P2, P2_END - P2);

    /* An offset inside the first partition: refused, nothing written. */
    std::string before = file_digest(disk);
    // 2 MiB lies within the first partition but is not its start. The digest comparison below
    // covers the whole disk, so it would also catch a write outside the partitions.
    ToolResult r = run_tool({"--offset", std::to_string(2 * MiB), "--erase", disk, "format"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "veskal: format refused: no partition of " + disk +
                         " starts at offset 2097152, and a volume there would overwrite the partitions after it\n");
    EXPECT_EQ(file_digest(disk), before);

    /* At the first partition: the volume ends where it ends. */
    r = run_tool({"--offset", "0x100000", "--erase", disk, "format", "First"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(bytes_at(disk, 0, 512), mbr);
    EXPECT_EQ(bytes_at(disk, P2, P2_END - P2), second) << "the second partition was written";
    std::string boot = bytes_at(disk, P1, 512);
    // The partition has 65536 sectors but the boot sector records 65535: NTFS leaves the last one
    // out of the count and keeps the backup boot sector there, which the next check reads.
    EXPECT_EQ(le64_of(boot, 40), (P1_END - P1) / 512 - 1);
    EXPECT_EQ(bytes_at(disk, P1_END - 512, 512), boot) << "no backup boot sector at the partition's end";
    std::string vol = tmp.file("p1.img");
    // The ntfs-3g tools are given a path and no offset, so the volume is copied out to a file
    // where it starts at byte 0.
    ASSERT_TRUE(extract_range(disk, P1, P1_END - P1, vol));
    EXPECT_TRUE(ntfs3g_accepts(vol));
    /* The volume search finds it, and check is happy. */
    EXPECT_TRUE(checks_clean({disk}));

    /* Resize within the partition: growing past its end is refused. */
    r = run_tool({disk, "resize", std::to_string(40 * MiB)});
    // 40 MiB from the 1 MiB mark would still fit on the 64 MiB disk. The limit that applies is
    // therefore the 32 MiB partition, not the end of the image.
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "veskal: resize refused: the partition is not that large\n");
    EXPECT_EQ(bytes_at(disk, P2, P2_END - P2), second);
}

TEST(FormatPartition, GptBackupAndNeighbourSurvive)
{
    NEED_TOOLS();
    if (find_tool("sgdisk").empty())
        GTEST_SKIP() << "sgdisk (gdisk) is not installed";
    TempDir tmp;
    std::string disk = tmp.file("gpt.img");
    ASSERT_TRUE(sparse_file(disk, 80 * MiB));
    std::string out;
    // The first partition takes 61440 sectors from sector 2048 and so ends just before sector
    // 63488. With no gap between the two, an overrun by one sector would hit the pattern.
    const uint64_t p2 = 63488 * 512; /* 31 MiB */
    ASSERT_EQ(run_command("sgdisk -n 1:2048:+30M -t 1:0700 -n 2:63488:+20M -t 2:8300 " + shell_quote(disk) + " 2>&1",
                          &out),
              0)
        << out;
    std::string pattern(20 * MiB, 'G');
    ASSERT_TRUE(write_at(disk, p2, pattern.data(), pattern.size()));

    ToolResult r = run_tool({"--offset", std::to_string(2048 * 512), "--erase", disk, "format", "Gpt"});
    ASSERT_EQ(r.code, 0) << r.err;
    // GPT keeps a second copy of its table at the end of the disk. sgdisk -v checks both copies,
    // so a format that ran on to the end of the disk instead of the partition would show up here.
    EXPECT_EQ(run_command("sgdisk -v " + shell_quote(disk) + " 2>&1", &out), 0) << out;
    EXPECT_NE(out.find("No problems found"), std::string::npos) << out;
    EXPECT_EQ(bytes_at(disk, p2, pattern.size()), pattern);
    std::string boot = bytes_at(disk, 2048 * 512, 512);
    EXPECT_EQ(le64_of(boot, 40), 30 * MiB / 512 - 1);
    EXPECT_TRUE(checks_clean({disk}));
}

/* ---- resize-min and resize --------------------------------------------------------- */

TEST(ResizeMin, TwoLines)
{
    NEED_TOOLS();
    TempDir tmp;
    std::string img = formatted(tmp, "min.img", 100 * MiB);
    ASSERT_FALSE(img.empty());
    ToolResult r = run_tool({img, "resize-min"});
    ASSERT_EQ(r.code, 0) << r.err;
    std::string boot = bytes_at(img, 0, 512);
    // The recorded count is 204799 sectors, as the backup boot sector is left out. Dividing by 8
    // drops the incomplete last cluster and gives 25599 clusters of 4096 bytes; with one sector
    // added for the backup, the volume takes 104854016 bytes, slightly less than the 100 MiB file.
    uint64_t current = le64_of(boot, 40) / 8 * 4096 + 512; /* clusters x cluster size + sector size */
    EXPECT_EQ(r.out, "minimum bytes:     67108864\ncurrent bytes:     " + std::to_string(current) + "\n");
}

/* A volume of ours with files put by ntfscp, and their bytes. */
std::string filled(const TempDir &tmp, const std::string &name, std::map<std::string, std::string> *files)
{
    // Small clusters on a 160 MiB volume give the resize tests many clusters to handle, while the
    // files add up to less than 5 MB and fit easily into 64 MiB. An empty return means that a step
    // failed.
    std::string img = formatted(tmp, name, 160 * MiB, "1024");
    if (img.empty())
        return "";
    for (int i = 0; i < 12; i++) {
        std::string local = tmp.file("local" + std::to_string(i));
        std::string data;
        // The numbers rise within a file and, since i stays below 7919, no two files share one. A
        // cluster that is lost, swapped or copied to the wrong place therefore changes the text.
        // Whole numbers are appended, so a file may end slightly above its target size, which goes
        // from 300 to 770300 bytes.
        for (int k = 0; data.size() < static_cast<size_t>(70000 * i + 300); k++)
            data += std::to_string(k * 7919 + i) + ",";
        if (!write_at(local, 0, data.data(), data.size()))
            return "";
        std::string path = "/file" + std::to_string(i) + ".txt";
        std::string out;
        if (tool("ntfscp", "-f " + shell_quote(img) + " " + shell_quote(local) + " " + shell_quote(path), &out) != 0)
            return "";
        (*files)[path] = data;
    }
    return img;
}

::testing::AssertionResult files_intact(const std::string &img, const std::map<std::string, std::string> &files)
{
    for (const auto &[path, data] : files) {
        std::string got;
        if (!oracle_cat(img, path, &got) || got != data)
            return ::testing::AssertionFailure() << path << " differs";
    }
    return ::testing::AssertionSuccess();
}

TEST(Resize, ShrinkAndGrowReportTheirLines)
{
    NEED_TOOLS();
    TempDir tmp;
    std::map<std::string, std::string> files;
    std::string img = filled(tmp, "trip.img", &files);
    ASSERT_FALSE(img.empty());

    ToolResult r = run_tool({img, "resize", std::to_string(64 * MiB)});
    ASSERT_EQ(r.code, 0) << r.err;
    std::vector<std::string> lines = lines_of(r.out);
    ASSERT_EQ(lines.size(), 3u) << r.out;
    // One cluster is missing from each round figure, 163839 and 65535, because the last sector
    // belongs to the backup boot sector and the cluster around it is no longer whole.
    EXPECT_EQ(lines[0], "clusters before / after:   " + std::to_string(160 * MiB / 1024 - 1) + " / " +
                            std::to_string(64 * MiB / 1024 - 1));
    // rfind with position 0 tests for a prefix, and the labels are padded to 27 characters, which
    // is where the number is parsed from. How much has to move depends on the layout of the
    // volume, so the test asks only for more than zero.
    EXPECT_EQ(lines[1].rfind("clusters moved:            ", 0), 0u);
    EXPECT_GT(std::strtoull(lines[1].c_str() + 27, nullptr, 10), 0u);
    EXPECT_EQ(lines[2].rfind("file records changed:      ", 0), 0u);
    EXPECT_GT(std::strtoull(lines[2].c_str() + 27, nullptr, 10), 0u);
    // Cutting the file off at the new size removes everything behind it. If the resize had left
    // file data or metadata there, the checks that follow could not find it.
    ASSERT_EQ(truncate(img.c_str(), static_cast<off_t>(64 * MiB)), 0);
    EXPECT_TRUE(ntfs3g_accepts(img));
    EXPECT_TRUE(files_intact(img, files));

    // The image has to be enlarged before the tool is asked to grow the volume, since a size
    // beyond the end of the file is refused. The added range reads as zeros, so no old data can
    // come back with it.
    ASSERT_EQ(truncate(img.c_str(), static_cast<off_t>(160 * MiB)), 0);
    r = run_tool({img, "resize", std::to_string(160 * MiB)});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "clusters before / after:   " + std::to_string(64 * MiB / 1024 - 1) + " / " +
                         std::to_string(160 * MiB / 1024 - 1) + "\nclusters moved:            0\n" +
                         "file records changed:      0\n");
    EXPECT_TRUE(ntfs3g_accepts(img));
    EXPECT_TRUE(files_intact(img, files));
    EXPECT_TRUE(checks_clean({img}));
}

TEST(Resize, Refusals)
{
    NEED_TOOLS();
    TempDir tmp;
    std::string img = formatted(tmp, "refuse.img", 64 * MiB);
    ASSERT_FALSE(img.empty());
    // 15728640 is 15 MiB, below the smallest volume that can be formatted, and the second case
    // asks for 4096 bytes more than the image has. A size with a unit suffix and a missing size
    // both fail in parsing. The cases share one image, which must still be acceptable after all of
    // them.
    struct Case {
        std::vector<std::string> args;
        int code;
        std::string err;
    } cases[] = {
        {{img, "resize", "15728640"}, 1,
         "veskal: resize refused: a volume cannot be that small (or has too many clusters for its cluster size)\n"},
        {{img, "resize", std::to_string(64 * MiB + 4096)}, 1, "veskal: resize refused: the partition is not that large\n"},
        {{img, "resize", "64M"}, 2, usage_text()},
        {{img, "resize"}, 2, usage_text()},
    };
    for (const Case &c : cases) {
        ToolResult r = run_tool(c.args);
        EXPECT_EQ(r.code, c.code) << c.args.back();
        EXPECT_EQ(r.err, c.err) << c.args.back();
        EXPECT_EQ(r.out, "");
    }
    EXPECT_TRUE(ntfs3g_accepts(img));
}

TEST(Resize, DirtyOrHibernatedVolumesAreRefused)
{
    NEED_TOOLS();
    TempDir tmp;
    std::string img = formatted(tmp, "dirty.img", 64 * MiB);
    ASSERT_FALSE(img.empty());
    /* The dirty flag of $Volume, set through the engine. */
    {
        // This mount is not read-only, so it marks the volume dirty on disk, and the unmount
        // leaves the mark in place as after an unclean removal. The block closes the device before
        // the tool opens the same image.
        FileDevice dev(img, true);
        ntfs_volume *vol = nullptr;
        ASSERT_EQ(ntfs_mount(dev.dev(), 0, &vol), 0);
        vol->dirty_set_by_mount = 0; /* leave it set at unmount */
        ASSERT_EQ(ntfs_unmount(vol), 0);
    }
    std::string refusal = "veskal: " + img +
                          " was not ejected cleanly. Run \"repair\" (or chkdsk in Windows) first; a volume is only "
                          "resized when it is known to be consistent.\n";
    // The refusal must be word for word the same with --force, which does not override it. The
    // option is inserted at the front because options come before the image path.
    for (bool force : {false, true}) {
        std::vector<std::string> args = {img, "resize", std::to_string(32 * MiB)};
        if (force)
            args.insert(args.begin(), "--force");
        ToolResult r = run_tool(args);
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(r.err, refusal);
    }

    /* A $LogFile whose restart page says Windows is not done with it. */
    std::string img2 = formatted(tmp, "hibernated.img", 64 * MiB);
    ASSERT_FALSE(img2.empty());
    // Declared outside the block because the position is looked up through a mounted volume but
    // written to only after the unmount, straight into the image.
    uint64_t log_at = 0;
    {
        FileDevice dev(img2, false);
        ntfs_volume *vol = nullptr;
        ASSERT_EQ(ntfs_mount(dev.dev(), NTFS_MOUNT_READONLY, &vol), 0);
        ntfs_attr *h = nullptr;
        ASSERT_EQ(ntfs_attr_open(vol, NTFS_REC_LOGFILE, NTFS_AT_DATA, nullptr, 0, &h), 0);
        // The first run's cluster number shifted by cluster_shift is a byte offset into the
        // volume; with 4096-byte clusters, cluster 100 would be at 409600. The volume starts at
        // byte 0 of the image, so it is the file offset too.
        log_at = static_cast<uint64_t>(h->rl.runs[0].lcn) << vol->cluster_shift;
        ntfs_attr_free(h);
        ntfs_unmount(vol);
    }
    // Only the fields needed to recognise the page and its state are filled in, and only its first
    // 512 bytes are replaced. The client field is a 16-bit index, where 0xFFFF would mean that no
    // client is using the log; 1 says that one still is.
    uint8_t page[512];
    std::memset(page, 0, sizeof page);
    std::memcpy(page, "RSTR", 4);
    put_le32(page + 16, 4096); /* system page size */
    page[24] = 0x30;           /* restart area offset */
    page[0x30 + 12] = 1;       /* clients in use: not clean */
    ASSERT_TRUE(write_at(img2, log_at, page, sizeof page));
    ToolResult r = run_tool({img2, "resize", std::to_string(32 * MiB)});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "veskal: Windows did not fully shut down on " + img2 + " (hibernation or Fast Startup).\n");
}

TEST(Resize, StoppedByTheCancelFile)
{
    NEED_TOOLS();
    TempDir tmp;
    std::map<std::string, std::string> files;
    std::string img = filled(tmp, "stop.img", &files);
    ASSERT_FALSE(img.empty());
    std::string cancel = tmp.file("cancel");
    ASSERT_TRUE(write_at(cancel, 0, "x", 1));
    std::string boot = bytes_at(img, 0, 512);
    // The cancel file exists before the tool starts, so the resize finds it while the volume still
    // has its old size. Exit code 3 tells a requested stop apart from a refusal, which is 1.
    ToolResult r = run_binary({"--cancel", cancel, img, "resize", std::to_string(64 * MiB)});
    EXPECT_EQ(r.code, 3);
    EXPECT_EQ(r.err, "veskal: stopped. The volume keeps its old size; the files already moved stay where they are.\n");
    EXPECT_EQ(r.out, "");
    // The sector count in the boot sector is what gives the volume its size. With it unchanged,
    // the checks below show that a stop partway leaves a consistent volume and that files already
    // moved are still readable.
    EXPECT_EQ(le64_of(bytes_at(img, 0, 512), 40), le64_of(boot, 40));
    EXPECT_TRUE(ntfs3g_accepts(img));
    EXPECT_TRUE(files_intact(img, files));
    EXPECT_TRUE(checks_clean({img}));
}

TEST(Resize, BitLockerVolumesAreRefused)
{
    std::string dir = fixtures_dir();
    if (dir.empty())
        GTEST_SKIP() << "the BitLocker fixtures are not available";
    TempDir tmp;
    std::string img = tmp.file("bde.img");
    ASSERT_TRUE(unpack_fixture("bitlocker/aes-xts_128.bin.gz", img));
    std::string before = file_digest(img);
    ToolResult r = run_tool({img, "resize", std::to_string(32 * MiB)});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "veskal: resize refused: " + img +
                         " is encrypted with BitLocker, whose metadata stays at fixed places; decrypt it in Windows "
                         "first\n");
    // The refusal has to come before the first write, so the whole image is compared and not just
    // the boot sector.
    EXPECT_EQ(file_digest(img), before);
}

} // namespace
