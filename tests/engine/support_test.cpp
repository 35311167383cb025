/*
 * The test support itself: partition tables of the Windows images, the
 * recording and faulting memory device, and mkntfs images filled through
 * the ntfs-3g mount and read back by the ntfs-3g tools.
 */
#include "fixtures.h"
#include "image.h"
#include "ntfs_image.h"
#include "test_devices.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

namespace {

// Reads until end of file instead of asking for the size first, so it also works on /proc files,
// which report a size of 0. A file that cannot be opened gives an empty string, the same as an
// empty file, so callers cannot tell the two apart.
std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

/* The first n bytes of a file (the whole of a big image would be slow to read). */
std::string read_head(const std::string &path, size_t n)
{
    std::string s(n, '\0');
    std::ifstream in(path, std::ios::binary);
    in.read(s.data(), static_cast<std::streamsize>(n));
    // A file shorter than n ends the read early, and gcount() then tells how many bytes arrived.
    // Without this resize the string would keep its zero padding and look like file content. A
    // missing file gives an empty string.
    s.resize(static_cast<size_t>(in.gcount()));
    return s;
}

// Looks for the mount point as a whole field of the mount table. The spaces on both sides keep a
// search for ".../mnt" from matching ".../mnt2". The path has to be absolute and free of spaces,
// because the kernel writes a space there as an escape.
bool mounted_at(const std::string &dir)
{
    std::string table = read_file("/proc/self/mountinfo");
    return table.find(" " + dir + " ") != std::string::npos;
}

/* "Name: value" from ntfsinfo -m, as a number. */
uint64_t info_field(const std::string &info, const std::string &name)
{
    // The leading tab ties the match to the start of the label. The 3 skipped along with the name
    // are that tab, the colon and the space: for "Sector Size" (11 characters) the number starts
    // 14 characters after the match. stoull stops at the first character that is not a digit. A
    // label that is absent gives 0, which no caller here expects as a value.
    size_t at = info.find("\t" + name + ": ");
    return at == std::string::npos ? 0 : std::stoull(info.substr(at + name.size() + 3));
}

/* ---- fixtures ---------------------------------------------------------- */

TEST(Fixtures, MbrPartitionOfWindowsDisk)
{
    if (fixtures_dir().empty())
        GTEST_SKIP() << "no ../shared/fixtures folder: the Windows-made images are not here";
    TempDir tmp;
    std::string disk = tmp.file("lastaccess.raw");
    ASSERT_TRUE(unpack_fixture("ntfs/ntfs-lastaccess.raw.gz", disk));
    struct stat st;
    ASSERT_EQ(0, stat(disk.c_str(), &st));
    EXPECT_EQ(256ll << 20, st.st_size);

    PartitionExtent part{};
    ASSERT_TRUE(mbr_partition(disk, 0, &part));
    EXPECT_EQ(65536u, part.offset);
    EXPECT_EQ(0x07, part.type);
    EXPECT_LE(part.offset + part.size, static_cast<uint64_t>(st.st_size));
    // Slots run from 0 to 3, so 4 and -1 test the bounds while 1 and 3 are slots without a
    // partition. The refused calls get the same part that the lines below go on using, so the test
    // also relies on a refusal leaving it unchanged.
    for (int index : {1, 3, 4, -1})
        EXPECT_FALSE(mbr_partition(disk, index, &part)) << index;

    /* The volume starts at the partition: through an offset device and a slice. */
    FileDevice dev(disk, false, part.offset, part.size);
    ASSERT_TRUE(dev.ok());
    EXPECT_EQ(part.size, dev.dev()->size);
    // The device was opened with false for writing, and that shows as a null write callback, not
    // as a write that fails when called.
    EXPECT_EQ(nullptr, dev.dev()->write);
    char boot[512];
    ASSERT_EQ(0, dev.dev()->read(dev.dev()->context, 0, boot, sizeof boot));
    EXPECT_EQ(0, memcmp(boot + 3, "NTFS    ", 8));
    // The length is that of the whole disk but the start is 65536, so the range would end 65536
    // bytes after the file does.
    EXPECT_FALSE(FileDevice(disk, false, part.offset, st.st_size).ok()) << "past the end of the file";

    std::string slice = tmp.file("slice.img");
    ASSERT_TRUE(extract_range(disk, part.offset, 1 << 20, slice));
    EXPECT_EQ(std::string(boot, sizeof boot), read_head(slice, 512));
    EXPECT_FALSE(extract_range(disk, 0, (256ull << 20) + 1, tmp.file("too_long")));

    /* A volume boot sector also ends in 55 AA but is no partition table. */
    EXPECT_FALSE(mbr_partition(slice, 0, &part));
    EXPECT_FALSE(unpack_fixture("ntfs/no-such-image.raw.gz", tmp.file("x")));
}

TEST(Fixtures, UnpackKeepsHoles)
{
    if (fixtures_dir().empty())
        GTEST_SKIP() << "no ../shared/fixtures folder: the Windows-made images are not here";
    TempDir tmp;
    std::string image = tmp.file("bde.img");
    ASSERT_TRUE(unpack_fixture("bitlocker/aes_128.bin.gz", image));
    struct stat st;
    ASSERT_EQ(0, stat(image.c_str(), &st));
    EXPECT_EQ(51032064, st.st_size);
    // st_blocks counts units of 512 bytes whatever the block size of the file system. The image is
    // about 51 million bytes long but must occupy less than 4 MiB, which needs a temporary folder
    // on a file system that supports holes.
    EXPECT_LT(st.st_blocks * 512, 4 << 20) << "the unpacked image should be sparse";
    EXPECT_EQ("-FVE-FS-", read_head(image, 11).substr(3));
    PartitionExtent part{};
    EXPECT_FALSE(mbr_partition(image, 0, &part));
}

/* ---- MemDevice --------------------------------------------------------- */

int dev_read(MemDevice &m, uint64_t offset, void *buf, uint64_t length)
{
    // Goes through the callback table with its context pointer, as a user of the device does, so
    // the call is recorded and can be made to fail. Touching bytes() directly does neither.
    return m.dev()->read(m.dev()->context, offset, buf, length);
}

int dev_write(MemDevice &m, uint64_t offset, const void *buf, uint64_t length)
{
    // The write pointer is null after set_writable(false), so this helper must not be called in
    // that state.
    return m.dev()->write(m.dev()->context, offset, buf, length);
}

TEST(MemDevice, RecordsCallsAndChecksBlockSize)
{
    MemDevice m(8192, 512);
    EXPECT_EQ(8192u, m.dev()->size);
    EXPECT_EQ(512u, m.dev()->block_size);
    uint8_t buf[1024];
    memset(buf, 0xAB, sizeof buf);
    EXPECT_EQ(0, dev_write(m, 512, buf, 1024));
    EXPECT_EQ(0, m.dev()->flush(m.dev()->context));
    EXPECT_EQ(0, dev_read(m, 1024, buf, 512));
    EXPECT_FALSE(m.misaligned());
    // The write of 1024 bytes at 512 covers bytes 512 to 1535. Both ends are checked, and byte
    // 1536 must still hold its initial zero.
    EXPECT_EQ(0xAB, m.bytes()[512]);
    EXPECT_EQ(0xAB, m.bytes()[1535]);
    EXPECT_EQ(0, m.bytes()[1536]);

    ASSERT_EQ(3u, m.calls().size());
    EXPECT_EQ('w', m.calls()[0].op);
    EXPECT_EQ(512u, m.calls()[0].offset);
    EXPECT_EQ(1024u, m.calls()[0].length);
    EXPECT_EQ('f', m.calls()[1].op);
    EXPECT_EQ('r', m.calls()[2].op);
    EXPECT_EQ(1024u, m.calls()[2].offset);
    EXPECT_EQ(1u, m.count('r'));

    struct Case {
        uint64_t offset, length;
        bool misaligned;
    };
    // The length is cut to the 1024 bytes of buf, so the last case reads 1024 bytes at 4096, still
    // whole blocks. Misaligned reads are expected to succeed: the device notes them without
    // refusing them. A new device for each case keeps one case's flag out of the next.
    for (const Case &c : {Case{0, 512, false}, Case{512, 100, true}, Case{100, 512, true}, Case{4096, 4096, false}}) {
        MemDevice d(8192, 512);
        EXPECT_EQ(0, dev_read(d, c.offset, buf, std::min<uint64_t>(c.length, sizeof buf)));
        EXPECT_EQ(c.length <= sizeof buf ? c.misaligned : false, d.misaligned()) << c.offset << "+" << c.length;
    }

    /* Past the end: refused and noted, never read out of bounds. */
    EXPECT_EQ(NTFS_EIO, dev_read(m, 8000, buf, 512));
    // The read starts inside the device but would end at 8000 + 512 = 8512, past its 8192 bytes.
    EXPECT_TRUE(m.out_of_range());

    /* Without a block size nothing is misaligned. */
    MemDevice plain(4096);
    EXPECT_EQ(0, dev_read(plain, 3, buf, 7));
    EXPECT_FALSE(plain.misaligned());
}

TEST(MemDevice, CountdownFaultsAndDroppedWrites)
{
    MemDevice m(4096);
    uint8_t one = 1;
    uint8_t got = 0;
    EXPECT_EQ(0, dev_read(m, 0, &got, 1)); /* calls before the setting do not count */
    // The count names the first call to fail: with 2, one more read succeeds, then the second and
    // those after it fail until the setting is cleared with 0. drop_writes_after below counts
    // differently, as its 2 lets two writes through.
    m.fail_reads_after(2, NTFS_ENXIO);
    EXPECT_EQ(0, dev_read(m, 0, &got, 1));
    EXPECT_EQ(NTFS_ENXIO, dev_read(m, 0, &got, 1));
    EXPECT_EQ(NTFS_ENXIO, dev_read(m, 0, &got, 1));
    m.fail_reads_after(0);
    EXPECT_EQ(0, dev_read(m, 0, &got, 1));
    EXPECT_EQ(5u, m.count('r')); /* faulted calls are recorded too */

    m.fail_writes_after(1, NTFS_ENOSPC);
    EXPECT_EQ(NTFS_ENOSPC, dev_write(m, 10, &one, 1));
    EXPECT_EQ(0, m.bytes()[10]);
    m.fail_writes_after(0);

    // Writes 1 and 2 are stored; 3 and 4 still answer 0 but leave the bytes as they were. The
    // total of 5 recorded writes is the one refused above plus these four, so dropped writes are
    // recorded as well.
    m.drop_writes_after(2);
    for (uint64_t i = 0; i < 4; i++)
        EXPECT_EQ(0, dev_write(m, 100 + i, &one, 1));
    EXPECT_EQ(1, m.bytes()[100]);
    EXPECT_EQ(1, m.bytes()[101]);
    EXPECT_EQ(0, m.bytes()[102]);
    EXPECT_EQ(0, m.bytes()[103]);
    EXPECT_EQ(5u, m.count('w'));

    m.set_writable(false);
    EXPECT_EQ(nullptr, m.dev()->write);
    m.set_writable(true);
    EXPECT_NE(nullptr, m.dev()->write);
}

TEST(MemDevice, LoadAndSaveRanges)
{
    TempDir tmp;
    MemDevice src(1 << 20);
    // Neighbouring bytes of the pattern differ (1, 8, 15, ...), so a load that is off by one byte
    // shows up. The partial load below starts at pattern index 1 and must therefore begin with 8.
    for (size_t i = 0; i < 4096; i++)
        src.bytes()[(1 << 19) + i] = static_cast<uint8_t>(i * 7 + 1);
    ASSERT_TRUE(src.save(tmp.file("img")));
    struct stat st;
    ASSERT_EQ(0, stat(tmp.file("img").c_str(), &st));
    EXPECT_EQ(1 << 20, st.st_size);
    EXPECT_LT(st.st_blocks * 512, 1 << 19) << "zero blocks should stay holes";

    MemDevice *whole = nullptr;
    // load hands over a newly allocated device that the caller has to delete. When it fails, the
    // pointer must stay as it was, which the last check of this test relies on.
    ASSERT_TRUE(MemDevice::load(tmp.file("img"), &whole, 4096));
    EXPECT_EQ(src.bytes(), whole->bytes());
    EXPECT_EQ(4096u, whole->dev()->block_size);
    delete whole;

    MemDevice *part = nullptr;
    ASSERT_TRUE(MemDevice::load(tmp.file("img"), &part, 0, (1 << 19) + 1, 100));
    ASSERT_EQ(100u, part->bytes().size());
    EXPECT_EQ(src.bytes()[(1 << 19) + 1], part->bytes()[0]);
    delete part;

    MemDevice *none = nullptr;
    // Offset 1 << 20 is exactly the end of the image, so even one byte from there is too many.
    EXPECT_FALSE(MemDevice::load(tmp.file("img"), &none, 0, 1 << 20, 1));
    EXPECT_FALSE(MemDevice::load(tmp.file("missing"), &none));
    EXPECT_EQ(nullptr, none);
}

/* ---- mkntfs images and the ntfs-3g oracles ------------------------------ */

TEST(NtfsImage, RecordAndSectorSizes)
{
    if (!have_ntfs_tools())
        GTEST_SKIP() << "the ntfs-3g tools (mkntfs, ntfsinfo) are not installed";
    struct Case {
        uint32_t sector, cluster, record_asked, record_made; /* record_made 0: refused */
    };
    // Asking for record size 0 leaves the choice to mkntfs, and these rows expect the larger of
    // 1024 and the sector size. The three refused rows have a record larger than the cluster (4096
    // over 1024), a record smaller than the sector (1024 under 4096), and a cluster smaller than
    // the sector (2048 under 4096).
    const Case cases[] = {
        {512, 4096, 0, 1024},   {1024, 1024, 0, 1024}, {2048, 4096, 0, 2048}, {4096, 4096, 0, 4096},
        {512, 4096, 4096, 4096}, {512, 8192, 2048, 2048}, {512, 1024, 4096, 0}, {4096, 4096, 1024, 0},
        {4096, 2048, 0, 0},
    };
    TempDir tmp;
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.sector << "/" << c.cluster << "/" << c.record_asked);
        MkntfsOptions o;
        o.size = 16ull << 20;
        o.sector_size = c.sector;
        o.cluster_size = c.cluster;
        o.record_size = c.record_asked;
        // The apostrophe would end a single-quoted shell word, so finding the label whole in the
        // ntfsinfo output shows that it was passed on intact.
        o.label = "T'st";
        std::string img = tmp.file("v.img");
        bool made = make_ntfs_image(img, o);
        ASSERT_EQ(c.record_made != 0, made);
        // All rows share one image path, so going on after a refusal could inspect what an earlier
        // row left there.
        if (!made)
            continue;
        std::string info;
        ASSERT_EQ(0, run_command("ntfsinfo -m " + shell_quote(img) + " 2>/dev/null", &info));
        EXPECT_EQ(c.sector, info_field(info, "Sector Size"));
        EXPECT_EQ(c.cluster, info_field(info, "Cluster Size"));
        EXPECT_EQ(c.record_made, info_field(info, "MFT Record Size"));
        EXPECT_NE(std::string::npos, info.find("Volume Name: T'st"));
        std::string fix;
        // With -n ntfsfix changes nothing on the image. Its exit status is ignored, and the test
        // judges its printed verdict on the backup boot sector instead.
        run_command("ntfsfix -n " + shell_quote(img) + " 2>&1", &fix);
        EXPECT_NE(std::string::npos, fix.find("alternate boot sector... OK")) << fix;
    }
}

TEST(NtfsImage, FillThroughMountAndReadBackWithOracles)
{
    if (!have_fuse())
        GTEST_SKIP() << "no working FUSE here (no /dev/fuse, or ntfs-3g cannot mount as this user)";
    TempDir tmp;
    std::string img = tmp.file("v.img");
    ASSERT_TRUE(make_ntfs_image(img, MkntfsOptions{}));

    std::string text_through_mount, stream_through_mount;
    {
        NtfsMount mount(img, tmp.file("mnt"));
        ASSERT_TRUE(mount.ok());
        EXPECT_TRUE(mounted_at(tmp.path() + "/mnt"));
        ASSERT_TRUE(fill_varied_tree(mount.path(), 7));
        text_through_mount = read_file(mount.path() + "/compressed/mixed.bin");
        stream_through_mount.resize(20000);
        // ntfs-3g shows a named data stream as an extended attribute in the "user." namespace, so
        // "user.big" is the stream read back as "big" further down. A result of exactly 20000
        // means that the whole stream fitted the buffer.
        ASSERT_EQ(20000, getxattr((mount.path() + "/streams/host.txt").c_str(), "user.big",
                                  stream_through_mount.data(), 20000));
        // Unmounted explicitly so that the result can be checked, and before the block ends
        // because the tools below read the image file itself and need everything written to it.
        ASSERT_TRUE(mount.unmount());
        EXPECT_FALSE(mounted_at(tmp.path() + "/mnt"));
    }

    std::vector<OracleEntry> list;
    ASSERT_TRUE(oracle_list(img, &list));
    std::map<std::string, OracleEntry> by_path;
    for (const OracleEntry &e : list)
        by_path[e.path] = e;
    // Repeated paths collapse into one map entry, so equal sizes prove that the listing has no
    // duplicates.
    EXPECT_EQ(list.size(), by_path.size()) << "a path listed twice";

    EXPECT_TRUE(by_path.count("/deep/level01/level02/level03/level04/level05/level06/level07/level08/level09/"
                              "level10/leaf.txt"));
    // rfind with position 0 can match only at the start of the path, which makes it a prefix test.
    EXPECT_EQ(350, std::count_if(list.begin(), list.end(),
                                 [](const OracleEntry &e) { return e.path.rfind("/many/file_", 0) == 0; }));
    EXPECT_TRUE(by_path.at("/empty_dir").dir);
    EXPECT_FALSE(by_path.at("/empty_file").dir);
    EXPECT_EQ(0u, by_path.at("/empty_file").size);
    // The 7 here belongs to the file's fixed size and has nothing to do with the 7 passed to
    // fill_varied_tree.
    EXPECT_EQ((1u << 20) + 7, by_path.at("/data/large.bin").size);
    EXPECT_EQ(8u << 20, by_path.at("/sparse/holes.bin").size);
    EXPECT_TRUE(by_path.count("/names/" + std::string(255, 'L')));
    EXPECT_TRUE(by_path.count("/names/caf\xc3\xa9 d\xc3\xa9j\xc3\xa0 vu.txt"));
    // NTFS limits a name to 255 UTF-16 units. The last character needs a surrogate pair, so 253 +
    // 2 reaches the limit exactly, although the name is 257 bytes long in UTF-8.
    EXPECT_TRUE(by_path.count("/names/" + std::string(253, 'e') + "\xf0\x9f\x98\x80"));
    // Hard links are names of one file record, so the three paths must report the same number.
    uint64_t target = by_path.at("/links/target.txt").record;
    EXPECT_EQ(target, by_path.at("/links/same_dir_link.txt").record);
    EXPECT_EQ(target, by_path.at("/links/sub/other_dir_link.txt").record);
    EXPECT_EQ(17, std::count_if(list.begin(), list.end(), [&](const OracleEntry &e) {
                  return e.record == by_path.at("/attrlist/base.bin").record;
              }));
    for (const OracleEntry &e : list)
        EXPECT_GE(e.record, 16u) << e.path << ": no metafile without system_files";

    std::vector<OracleEntry> with_system;
    ASSERT_TRUE(oracle_list(img, &with_system, true));
    EXPECT_TRUE(std::any_of(with_system.begin(), with_system.end(),
                            [](const OracleEntry &e) { return e.path == "/$MFT" && e.record == 0; }));
    EXPECT_TRUE(std::any_of(with_system.begin(), with_system.end(),
                            [](const OracleEntry &e) { return e.path == "/$Extend" && e.dir; }));

    std::string data;
    // The bytes seen through the mount are compared with those the tool reads straight from the
    // image, so two separate reads of the compressed data have to agree.
    ASSERT_TRUE(oracle_cat(img, "/compressed/mixed.bin", &data));
    EXPECT_EQ(text_through_mount, data);
    ASSERT_TRUE(oracle_cat(img, "/streams/host.txt", &data, "big"));
    EXPECT_EQ(stream_through_mount, data);
    ASSERT_TRUE(oracle_cat(img, "/streams/host.txt", &data, "\xce\xa9mega"));
    EXPECT_EQ("omega\n", data);
    EXPECT_FALSE(oracle_cat(img, "/no/such/file", &data));

    /* The compressed folder's files are compressed, the sparse file sparse. */
    std::string info;
    run_command("ntfsinfo -f -F /compressed/text.txt " + shell_quote(img) + " 2>/dev/null", &info);
    EXPECT_NE(std::string::npos, info.find("COMPRESSED"));
    run_command("ntfsinfo -f -F /sparse/holes.bin " + shell_quote(img) + " 2>/dev/null", &info);
    EXPECT_NE(std::string::npos, info.find("SPARSE"));

    /* The overflowing record has an attribute list and extension records. */
    std::vector<std::pair<uint32_t, std::string>> attrs;
    std::vector<uint64_t> homes;
    uint64_t base = by_path.at("/attrlist/base.bin").record;
    // homes runs parallel to attrs and gives the record that holds each attribute. A value other
    // than base therefore means that an attribute has moved to an extension record.
    ASSERT_TRUE(oracle_record_attrs(img, base, &attrs, &homes));
    ASSERT_EQ(attrs.size(), homes.size());
    EXPECT_TRUE(std::count(attrs.begin(), attrs.end(), std::make_pair(0x20u, std::string())));
    // Type 0x30 is a file name attribute, one for each hard link, so the count matches the 17
    // paths found for this record in the listing.
    EXPECT_EQ(17, std::count_if(attrs.begin(), attrs.end(), [](const auto &a) { return a.first == 0x30; }));
    EXPECT_TRUE(std::count(attrs.begin(), attrs.end(), std::make_pair(0x80u, std::string("s7"))));
    EXPECT_TRUE(std::any_of(homes.begin(), homes.end(), [&](uint64_t r) { return r != base; }));

    // Record 5 is the root folder, whose index root (type 0x90) carries the name $I30.
    ASSERT_TRUE(oracle_record_attrs(img, 5, &attrs));
    EXPECT_TRUE(std::count(attrs.begin(), attrs.end(), std::make_pair(0x90u, std::string("$I30"))));
    EXPECT_FALSE(oracle_record_attrs(img, 100000, &attrs));
}

TEST(NtfsImage, MountIsReleasedByItsDestructor)
{
    if (!have_fuse())
        GTEST_SKIP() << "no working FUSE here (no /dev/fuse, or ntfs-3g cannot mount as this user)";
    TempDir tmp;
    MkntfsOptions o;
    o.size = 8ull << 20;
    ASSERT_TRUE(make_ntfs_image(tmp.file("v.img"), o));
    {
        NtfsMount mount(tmp.file("v.img"), tmp.file("mnt"));
        ASSERT_TRUE(mount.ok());
        int fd = open((mount.path() + "/open.txt").c_str(), O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(3, write(fd, "abc", 3));
        // The file has to be closed before the block ends, because an open descriptor would keep
        // the mount busy when the destructor releases it.
        close(fd);
    }
    EXPECT_FALSE(mounted_at(tmp.path() + "/mnt"));
    std::string data;
    // Reading the text back from the image shows that the destructor's unmount had also finished
    // writing the data, not just removed the mount point.
    ASSERT_TRUE(oracle_cat(tmp.file("v.img"), "/open.txt", &data));
    EXPECT_EQ("abc", data);

    // A mount that fails is reported through ok(), and it must leave no entry in the mount table.
    NtfsMount bad(tmp.file("missing.img"), tmp.file("mnt2"));
    EXPECT_FALSE(bad.ok());
    EXPECT_FALSE(mounted_at(tmp.path() + "/mnt2"));
}

} // namespace
