/*
 * Finding the volume in the target: bare volumes, MBR disks (512- and
 * 4096-byte sectors), GPT disks made by sgdisk and by hand, --part and
 * --offset, VHD images, and targets that hold no NTFS volume.
 */
#include "harness.h"

#include "fixtures.h"
#include "image.h"
#include "ntfs_image.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// 64-bit, so products such as 12 * MiB are formed in uint64_t. One MiB is LBA 2048 in 512-byte
// sectors, which is how the entries below pair with the copy offsets: 2048 * 12 goes with 12 MiB.
const uint64_t MiB = 1ull << 20;

// lba counts sectors without saying how large they are, so one entry can name two byte offsets.
struct MbrEntry {
    uint8_t type;
    uint32_t lba;
};

/* An MBR disk of size bytes holding the given entries. */
bool make_mbr_disk(const std::string &path, uint64_t size, const std::vector<MbrEntry> &entries)
{
    uint8_t mbr[512] = {};
    // The table has four slots; a fifth entry would be dropped without an error.
    for (size_t i = 0; i < entries.size() && i < 4; i++) {
        // The table starts at byte 446 and each slot takes 16 bytes, so slot 3 ends at 510, where
        // the signature begins.
        uint8_t *e = mbr + 446 + 16 * i;
        e[4] = entries[i].type;
        put_le32(e + 8, entries[i].lba);
        // The sector count is the same for each entry and may exceed the disk: 16384 sectors are 8
        // MiB at 512 bytes but 64 MiB at 4096, on a disk of 12 MiB.
        put_le32(e + 12, 16384);
    }
    mbr[510] = 0x55;
    mbr[511] = 0xAA;
    unlink(path.c_str());
    // The write comes first because truncate does not create a file. Growing the file afterwards
    // makes the rest read as zeros without writing it.
    return write_at(path, 0, mbr, sizeof mbr) && truncate(path.c_str(), static_cast<off_t>(size)) == 0;
}

/* A GPT disk with sector bytes per sector, entries of entry_size bytes,
 * the given first LBAs (0: an entry whose first LBA is 0) and a
 * protective MBR. Only what the volume search reads is filled in. */
bool make_gpt_disk(const std::string &path, uint64_t size, uint32_t sector, const std::vector<uint64_t> &firsts,
                   uint32_t entry_size = 128)
{
    // Room for the MBR, the header and 128 entries. With 4096-byte sectors and 128-byte entries
    // that is 8192 + 16384 = 24576 bytes.
    std::vector<uint8_t> head(2 * sector + 128 * entry_size, 0);
    uint8_t *mbr = head.data();
    mbr[446 + 4] = 0xEE;
    put_le32(mbr + 446 + 8, 1);
    mbr[510] = 0x55;
    mbr[511] = 0xAA;
    // The header sits at LBA 1, so its byte offset equals the sector size: 512 or 4096.
    uint8_t *h = head.data() + sector;
    std::memcpy(h, "EFI PART", 8);
    put_le64(h + 72, 2);           /* the entry array at LBA 2 */
    put_le32(h + 80, 128);         /* entries */
    put_le32(h + 84, entry_size);
    // firsts may hold at most 128 values, the number of slots in head. Entry 2 of a
    // 4096-byte-sector disk lands at 8192 + 2 * 128 = 8448.
    for (size_t i = 0; i < firsts.size(); i++) {
        uint8_t *e = head.data() + 2 * sector + i * entry_size;
        // An all-zero type GUID marks an unused GPT entry, so one nonzero byte puts the entry in
        // use even when its first LBA is 0.
        e[0] = 0xA2; /* any type GUID */
        put_le64(e + 32, firsts[i]);
        put_le64(e + 40, firsts[i] + 1000);
    }
    // Rebuilding at a path already in use, as the malformed header test does, starts from a fresh
    // file.
    unlink(path.c_str());
    return write_at(path, 0, head.data(), head.size()) && truncate(path.c_str(), static_cast<off_t>(size)) == 0;
}

/* The value of "key:" in a report, or "". */
std::string field(const std::string &report, const std::string &key)
{
    // The colon is part of the comparison, so "volume" does not match a line starting "volume
    // offset:". The first matching line wins.
    for (const std::string &line : lines_of(report))
        if (line.compare(0, key.size() + 1, key + ":") == 0) {
            size_t v = line.find_first_not_of(' ', key.size() + 1);
            return v == std::string::npos ? "" : line.substr(v);
        }
    // A missing key and a key with nothing after it give the same result.
    return "";
}

// GoogleTest builds a new fixture for each test, so disk images in tmp are not shared between
// tests. The volumes carry different labels so that a test can tell which one the tool chose, not
// just that it found one.
class VeskalVolume : public ::testing::Test {
protected:
    void SetUp() override
    {
        vol_a = small_volume("First");
        vol_b = small_volume("Second");
        vol_4k = small_volume("Wide", 4096);
        // Skipping in SetUp also keeps the test body from running, so no test works with an empty
        // path.
        if (vol_a.empty() || vol_b.empty() || vol_4k.empty())
            GTEST_SKIP() << "the ntfs-3g tools (mkntfs, ntfscp) are not installed";
    }

    /* info and cat through the tool; expects the volume labelled label at offset. */
    void expect_found(const std::vector<std::string> &options, const std::string &disk, const std::string &label,
                      uint64_t offset)
    {
        std::vector<std::string> args = options;
        args.push_back(disk);
        args.push_back("info");
        ToolResult r = run_tool(args);
        // A failed ASSERT leaves only this helper: cat is not tried, but the calling test goes on.
        ASSERT_EQ(0, r.code) << r.err;
        EXPECT_EQ(label, field(r.out, "label"));
        EXPECT_EQ(std::to_string(offset), field(r.out, "volume offset"));
        // Replaces "info" in place, giving options, disk, "cat", "/hello.txt". Reading a file
        // shows that the volume also mounts at the reported offset.
        args.back() = "cat";
        args.push_back("/hello.txt");
        r = run_tool(args);
        EXPECT_EQ(0, r.code) << r.err;
        EXPECT_EQ("hello veskal\n", r.out);
    }

    void expect_not_found(const std::vector<std::string> &options, const std::string &disk)
    {
        std::vector<std::string> args = options;
        args.push_back(disk);
        args.push_back("info");
        ToolResult r = run_tool(args);
        EXPECT_EQ(1, r.code);
        EXPECT_EQ("veskal: " + disk + ": no NTFS volume found\n", r.err);
        EXPECT_EQ("", r.out);
    }

    TempDir tmp;
    std::string vol_a, vol_b, vol_4k;
};

TEST_F(VeskalVolume, BareVolumeIsAtZeroWhateverPartSays)
{
    // The boot sector at byte 0 settles the search, so asking for a third partition neither fails
    // nor moves the offset.
    expect_found({}, vol_a, "First", 0);
    expect_found({"--part", "3"}, vol_a, "First", 0);
}

TEST_F(VeskalVolume, MbrEntriesInTableOrder)
{
    std::string disk = tmp.file("mbr.img");
    /* Entry 0 is not NTFS; entry 1 holds "Second" at 12 MiB, entry 2 "First" at 1 MiB. */
    ASSERT_TRUE(make_mbr_disk(disk, 24 * MiB, {{0x83, 2048 * 10}, {0x07, 2048 * 12}, {0x07, 2048}}));
    // "Second" lies higher on the disk but earlier in the table, so a search by disk position
    // would return the wrong label.
    ASSERT_TRUE(copy_into(vol_b, disk, 12 * MiB));
    ASSERT_TRUE(copy_into(vol_a, disk, 1 * MiB));
    expect_found({}, disk, "Second", 12 * MiB);
    // --part counts from 1 and passes over the entry that is not NTFS: 2 means table entry 2 here,
    // and 3 finds nothing.
    expect_found({"--part", "2"}, disk, "First", 1 * MiB);
    expect_not_found({"--part", "3"}, disk);
    /* --offset skips the search. */
    expect_found({"--offset", "0x100000"}, disk, "First", 1 * MiB);
}

TEST_F(VeskalVolume, MbrOfFourKilobyteSectors)
{
    // An MBR does not record its sector size, so where a boot sector turns up has to decide it.
    std::string disk = tmp.file("mbr4k.img");
    /* LBA 256: 128 KiB in 512-byte sectors (nothing there), 1 MiB in 4096-byte ones. */
    ASSERT_TRUE(make_mbr_disk(disk, 12 * MiB, {{0x07, 256}}));
    ASSERT_TRUE(copy_into(vol_4k, disk, 1 * MiB));
    expect_found({}, disk, "Wide", 1 * MiB);
}

TEST_F(VeskalVolume, GptMadeBySgdisk)
{
    std::string sgdisk = find_tool("sgdisk");
    if (sgdisk.empty())
        GTEST_SKIP() << "sgdisk (package gdisk) is not installed";
    std::string disk = tmp.file("gpt.img");
    // An empty write creates the file that truncate then grows.
    ASSERT_TRUE(write_at(disk, 0, "", 0));
    ASSERT_EQ(0, truncate(disk.c_str(), static_cast<off_t>(20 * MiB)));
    // Each partition spans 16384 sectors, 8 MiB, starting at 1 MiB and 9 MiB. The second ends at
    // 17 MiB, leaving space for the backup table at the end of the 20 MiB disk.
    ASSERT_EQ(0, run_command(shell_quote(sgdisk) + " -n 1:2048:18431 -t 1:0700 -n 2:18432:34815 -t 2:0700 " +
                             shell_quote(disk) + " >/dev/null 2>&1"));
    ASSERT_TRUE(copy_into(vol_a, disk, 2048 * 512));
    ASSERT_TRUE(copy_into(vol_b, disk, 18432 * 512));
    expect_found({}, disk, "First", 1 * MiB);
    expect_found({"--part", "2"}, disk, "Second", 18432 * 512);
    expect_not_found({"--part", "3"}, disk);
}

TEST_F(VeskalVolume, GptOfFourKilobyteSectorsSkipsEmptyAndOutsideEntries)
{
    std::string disk = tmp.file("gpt4k.img");
    /* Entry 0 starts at LBA 0, entry 1 past the end of the disk: neither counts. */
    ASSERT_TRUE(make_gpt_disk(disk, 12 * MiB, 4096, {0, 1 << 20, 256}));
    // LBA 256 * 4096 is 1 MiB. This third entry answers as the first volume because the two before
    // it are not counted, and --part 2 finds nothing.
    ASSERT_TRUE(copy_into(vol_4k, disk, 1 * MiB));
    expect_found({}, disk, "Wide", 1 * MiB);
    expect_not_found({"--part", "2"}, disk);
}

TEST_F(VeskalVolume, GptWithMalformedHeaderIsNoVolume)
{
    std::string disk = tmp.file("badgpt.img");
    ASSERT_TRUE(make_gpt_disk(disk, 12 * MiB, 512, {2048}, 64)); /* entries below 128 bytes */
    // The entry does point at a real volume, so the refusal comes from the entry size alone.
    ASSERT_TRUE(copy_into(vol_a, disk, 1 * MiB));
    expect_not_found({}, disk);
    /* An entry array past the end of the disk cannot be read. */
    ASSERT_TRUE(make_gpt_disk(disk, 12 * MiB, 512, {2048}));
    uint8_t far[8];
    put_le64(far, 1ull << 40);
    // Overwrites the array's LBA in the header at LBA 1. LBA 2^40 is byte 2^49, far beyond the 12
    // MiB disk.
    ASSERT_TRUE(write_at(disk, 512 + 72, far, sizeof far));
    expect_not_found({}, disk);
}

TEST_F(VeskalVolume, TargetsWithoutVolume)
{
    std::string zeros = tmp.file("zeros.img"), tiny = tmp.file("tiny.img"), empty_mbr = tmp.file("empty.img");
    ASSERT_TRUE(write_at(zeros, 0, "", 0));
    ASSERT_EQ(0, truncate(zeros.c_str(), static_cast<off_t>(4 * MiB)));
    expect_not_found({}, zeros);
    ASSERT_TRUE(copy_into(vol_a, tiny, 0));
    // One byte short of 8192.
    ASSERT_EQ(0, truncate(tiny.c_str(), 8191)); /* an NTFS boot sector, but under 8 KiB */
    expect_not_found({}, tiny);
    ASSERT_TRUE(make_mbr_disk(empty_mbr, 4 * MiB, {}));
    expect_not_found({}, empty_mbr);

    /* A partition that lies past the end of a cut-off disk does not count. */
    std::string cut = tmp.file("cut.img");
    ASSERT_TRUE(make_mbr_disk(cut, 24 * MiB, {{0x07, 2048 * 12}}));
    ASSERT_TRUE(copy_into(vol_a, cut, 12 * MiB));
    // The first 2048 bytes of the partition survive, boot sector included, so a matching signature
    // alone must not be enough.
    ASSERT_EQ(0, truncate(cut.c_str(), static_cast<off_t>(12 * MiB + 2048)));
    expect_not_found({}, cut);
}

TEST_F(VeskalVolume, OffsetsThatDoNotHoldTheVolume)
{
    ToolResult r = run_tool({"--offset", std::to_string(8 * MiB), vol_a, "info"});
    EXPECT_EQ(1, r.code);
    EXPECT_EQ("veskal: offset is past the end of " + vol_a + "\n", r.err);
    // 1 MiB plus 1 byte is inside the file but not on a sector boundary; 4096 below is aligned but
    // is not the start of the volume. Both get as far as the mount, and only the start of the
    // message is compared.
    r = run_tool({"--offset", "1048577", vol_a, "info"});
    EXPECT_EQ(1, r.code);
    EXPECT_EQ(0u, r.err.find("veskal: cannot mount " + vol_a + ": ")) << r.err;
    r = run_tool({"--offset", "4096", vol_a, "info"});
    EXPECT_EQ(1, r.code);
    EXPECT_EQ(0u, r.err.find("veskal: cannot mount " + vol_a + ": ")) << r.err;
    EXPECT_EQ("", r.out);
}

TEST_F(VeskalVolume, TruncatedVolumeIsRefusedAtMount)
{
    std::string cut = tmp.file("cut.img");
    ASSERT_TRUE(copy_into(vol_a, cut, 0));
    // The boot sector is intact and the file is well over 8 KiB, so the search succeeds and the
    // mount has to notice the missing end.
    ASSERT_EQ(0, truncate(cut.c_str(), static_cast<off_t>(3 * MiB)));
    for (const char *command : {"info", "ls", "cat"}) {
        ToolResult r = run_tool({cut, command, "/hello.txt"});
        EXPECT_EQ(1, r.code) << command;
        EXPECT_EQ(0u, r.err.find("veskal: cannot mount " + cut + ": ")) << r.err;
        EXPECT_EQ("", r.out);
    }
}

TEST_F(VeskalVolume, VhdImages)
{
    std::string qemu = find_tool("qemu-img");
    if (qemu.empty())
        GTEST_SKIP() << "qemu-img (package qemu-utils) is not installed";
    std::string disk = tmp.file("disk.img");
    ASSERT_TRUE(make_mbr_disk(disk, 12 * MiB, {{0x07, 2048}}));
    ASSERT_TRUE(copy_into(vol_a, disk, 1 * MiB));
    struct Case {
        const char *options;
        const char *message;
    };
    // A null message marks the format that must work; the others must fail with exactly this text.
    const Case cases[] = {
        {"-O vpc -o subformat=fixed", nullptr},
        {"-O vpc -o subformat=dynamic", "veskal: this is a dynamic VHD; create a \"Fixed size\" VHD instead\n"},
        {"-O vhdx", "veskal: VHDX is not supported; create a \"Fixed size\" VHD instead\n"},
    };
    for (const Case &c : cases) {
        std::string image = tmp.file("image.vhd");
        unlink(image.c_str());
        ASSERT_EQ(0, run_command(shell_quote(qemu) + " convert -f raw " + c.options + " " + shell_quote(disk) + " " +
                                 shell_quote(image) + " >/dev/null 2>&1"))
            << c.options;
        if (!c.message) {
            // A fixed VHD is the raw disk followed by a footer, so the volume keeps its offset.
            expect_found({}, image, "First", 1 * MiB);
            continue;
        }
        ToolResult r = run_tool({image, "ls"});
        EXPECT_EQ(1, r.code) << c.options;
        EXPECT_EQ(c.message, r.err);
        EXPECT_EQ("", r.out);
    }
}

/* A BitLocker volume is found like an NTFS one and reported locked. */
TEST_F(VeskalVolume, BitLockerVolumeIsFoundAndLocked)
{
    if (fixtures_dir().empty())
        GTEST_SKIP() << "no ../shared/fixtures folder: the Windows-made images are not here";
    std::string part = tmp.file("bde.bin"), disk = tmp.file("bde-disk.img");
    ASSERT_TRUE(unpack_fixture("bitlocker/aes_128.bin.gz", part));
    // The disk ends where the partition begins; the copy then extends it.
    ASSERT_TRUE(make_mbr_disk(disk, 1 * MiB, {{0x07, 2048}}));
    ASSERT_TRUE(copy_into(part, disk, 1 * MiB));
    const std::string locked =
        " is locked with BitLocker. Give its password (--bitlocker-fd) or its recovery key "
        "(--bitlocker-fd with --bitlocker-recovery).\n";
    for (const std::string &target : {part, disk}) {
        ToolResult r = run_tool({target, "ls"});
        // A locked volume has its own exit code, apart from the 1 used for a volume that is not
        // found or cannot be mounted.
        EXPECT_EQ(4, r.code);
        EXPECT_EQ("veskal: " + target + locked, r.err);
        EXPECT_EQ("", r.out);
    }
}

} // namespace
