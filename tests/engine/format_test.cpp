/*
 * Format: the geometry a device gets and what is refused, repeatable
 * output under a fixed time and serial number, the $UpCase table against
 * the ones mkntfs and Windows write, and volumes the ntfs-3g tools accept
 * at every cluster size from 16 MiB to several TiB (sparse files: only the
 * places format writes are ever touched).
 */
#include "read_images.h"
#include "write_support.h"

#include <sys/stat.h>

#include <set>

namespace {

using wt::Bytes;
constexpr uint64_t MiB = 1ull << 20;
constexpr uint64_t TiB = 1ull << 40;
constexpr uint64_t FIXED_TIME = 132000000000000000ull; /* 2019-04-19 */
constexpr uint64_t FIXED_SERIAL = 0x1122334455667788ull;

struct UpcaseRange {
    uint16_t first, last;
    uint16_t step;
    int32_t delta;
};

const UpcaseRange kRanges[] = {
#include "ntfs_upcase_table.inc"
};

std::vector<uint16_t> table_from_ranges()
{
    std::vector<uint16_t> t(65536);
    for (uint32_t c = 0; c < 65536; c++)
        t[c] = static_cast<uint16_t>(c);
    for (const UpcaseRange &r : kRanges)
        for (uint32_t c = r.first; c <= r.last; c += r.step)
            t[c] = static_cast<uint16_t>(static_cast<int32_t>(c) + r.delta);
    return t;
}

std::vector<uint16_t> table_from_bytes(const std::string &bytes)
{
    std::vector<uint16_t> t(bytes.size() / 2);
    std::memcpy(t.data(), bytes.data(), t.size() * 2);
    return t;
}

/* $UpCase of an image as ntfscat reads it. */
bool image_upcase(const std::string &img, std::vector<uint16_t> *out)
{
    std::string data;
    if (run_command("ntfscat -f " + shell_quote(img) + " '$UpCase' 2>/dev/null", &data) != 0 || data.size() != 131072)
        return false;
    *out = table_from_bytes(data);
    return true;
}

/* A device that must never be touched. */
int untouched_read(void *, uint64_t, void *, uint64_t)
{
    ADD_FAILURE() << "the device was read";
    return NTFS_EIO;
}
int untouched_write(void *, uint64_t, const void *, uint64_t)
{
    ADD_FAILURE() << "the device was written";
    return NTFS_EIO;
}

ntfs_format_options fixed(uint32_t cluster = 0, const char *label = nullptr)
{
    ntfs_format_options o = {};
    o.label = label;
    o.cluster_size = cluster;
    o.serial = FIXED_SERIAL;
    o.format_time = FIXED_TIME;
    return o;
}

/* A sparse image file of `size` bytes formatted through the engine. */
int format_file(const std::string &path, uint64_t size, const ntfs_format_options *o, uint32_t block = 0)
{
    FILE *f = fopen(path.c_str(), "wb");
    if (!f)
        return NTFS_EIO;
    fclose(f);
    if (truncate(path.c_str(), static_cast<off_t>(size)) != 0)
        return NTFS_EIO;
    FileDevice dev(path, true, 0, 0, block);
    return dev.ok() ? ntfs_format(dev.dev(), o) : NTFS_EIO;
}

/* ---- geometry and refusals ------------------------------------------------ */

struct GeometryCase {
    const char *what;
    uint64_t size;
    uint32_t block;
    uint32_t cluster;
    const char *label;
    int rc;
    /* expected boot sector fields when rc is 0 */
    uint16_t sector;
    uint8_t spc;
    int8_t record_byte;
    int8_t index_byte;
};

void PrintTo(const GeometryCase &c, std::ostream *os) { *os << c.what; }

const GeometryCase kGeometry[] = {
    {"16 MiB, defaults", 16 * MiB, 0, 0, nullptr, 0, 512, 8, -10, 1},
    {"16 MiB less one sector", 16 * MiB - 512, 0, 0, nullptr, NTFS_ENOSPC, 0, 0, 0, 0},
    {"512-byte clusters", 16 * MiB, 512, 512, nullptr, 0, 512, 1, 2, 8},
    {"4096-byte sectors", 16 * MiB, 4096, 4096, nullptr, 0, 4096, 1, 1, 1},
    {"4096-byte sectors raise a smaller cluster", 16 * MiB, 4096, 1024, nullptr, 0, 4096, 1, 1, 1},
    {"64 KiB clusters", 16 * MiB, 0, 65536, nullptr, 0, 512, 128, -10, -12},
    {"128 KiB clusters", 16 * MiB, 0, 131072, nullptr, NTFS_EINVAL, 0, 0, 0, 0},
    {"3000-byte clusters", 16 * MiB, 0, 3000, nullptr, NTFS_EINVAL, 0, 0, 0, 0},
    {"2048-byte blocks", 16 * MiB, 2048, 0, nullptr, NTFS_EINVAL, 0, 0, 0, 0},
    {"a 32-unit label", 16 * MiB, 0, 0, "abcdefghijklmnopqrstuvwxyz012345", 0, 512, 8, -10, 1},
    {"a 33-unit label", 16 * MiB, 0, 0, "abcdefghijklmnopqrstuvwxyz0123456", NTFS_ENAMETOOLONG, 0, 0, 0, 0},
    {"a malformed label", 16 * MiB, 0, 0, "bad \xC3", NTFS_EILSEQ, 0, 0, 0, 0},
};

class FormatGeometry : public ::testing::TestWithParam<GeometryCase> {};

TEST_P(FormatGeometry, BootSectorAndResult)
{
    const GeometryCase &c = GetParam();
    MemDevice mem(c.size, c.block);
    ntfs_format_options o = fixed(c.cluster, c.label);
    ASSERT_EQ(ntfs_format(mem.dev(), &o), c.rc) << c.what;
    if (c.rc != 0) {
        EXPECT_EQ(mem.count('w'), 0u) << "a refused format wrote";
        return;
    }
    EXPECT_FALSE(mem.misaligned());
    const uint8_t *b = mem.bytes().data();
    EXPECT_EQ(le16(b + 11), c.sector);
    EXPECT_EQ(b[13], c.spc);
    EXPECT_EQ(static_cast<int8_t>(b[64]), c.record_byte);
    EXPECT_EQ(static_cast<int8_t>(b[68]), c.index_byte);
    EXPECT_EQ(le64(b + 40), c.size / c.sector - 1);
    EXPECT_EQ(le64(b + 72), FIXED_SERIAL);
    /* The backup in the last sector. */
    EXPECT_EQ(std::memcmp(b, b + c.size - c.sector, 512), 0);

    ntfs_volume *vol = nullptr;
    ASSERT_EQ(ntfs_mount(mem.dev(), NTFS_MOUNT_READONLY, &vol), 0);
    ntfs_statfs_info info;
    ASSERT_EQ(ntfs_statfs(vol, &info), 0);
    EXPECT_EQ(info.label, std::string(c.label ? c.label : ""));
    EXPECT_EQ(info.major, 3);
    EXPECT_EQ(info.minor, 1);
    EXPECT_EQ(info.volume_flags & 1, 0) << "left dirty";
    ntfs_repair_report r;
    EXPECT_EQ(ntfs_check(vol, &r), 0) << r.problem;
    EXPECT_EQ(ntfs_repair_changes(&r), 0u);
    ntfs_unmount(vol);
}

INSTANTIATE_TEST_SUITE_P(Cases, FormatGeometry, ::testing::ValuesIn(kGeometry));

TEST(Format, RefusesBeforeTouchingTheDevice)
{
    ntfs_device dev = {};
    dev.read = untouched_read;
    dev.write = untouched_write;
    dev.size = (1ull << 32) * 512 + 512 * 2; /* 2^32 clusters of 512 bytes */
    ntfs_format_options o = fixed(512);
    EXPECT_EQ(ntfs_format(&dev, &o), NTFS_EFBIG);
    dev.size = (1ull << 32) * 512; /* one cluster fewer: allowed, but the layout is checked first */
    dev.write = nullptr;
    EXPECT_EQ(ntfs_format(&dev, &o), NTFS_EINVAL);
    EXPECT_EQ(ntfs_format(nullptr, &o), NTFS_EINVAL);
}

TEST(Format, NullOptionsGiveDefaultsAndAFreshSerial)
{
    MemDevice a(16 * MiB), b(16 * MiB);
    ASSERT_EQ(ntfs_format(a.dev(), nullptr), 0);
    ASSERT_EQ(ntfs_format(b.dev(), nullptr), 0);
    EXPECT_EQ(a.bytes()[13], 8); /* 4096-byte clusters */
    EXPECT_NE(le64(&a.bytes()[72]), 0u);
    EXPECT_NE(le64(&a.bytes()[72]), le64(&b.bytes()[72]));
    ntfs_volume *vol = nullptr;
    ASSERT_EQ(ntfs_mount(a.dev(), NTFS_MOUNT_READONLY, &vol), 0);
    ntfs_statfs_info info;
    ASSERT_EQ(ntfs_statfs(vol, &info), 0);
    EXPECT_STREQ(info.label, "");
    ntfs_unmount(vol);
}

TEST(Format, FixedTimeAndSerialGiveTheSameBytes)
{
    for (uint32_t cluster : {512u, 4096u, 65536u}) {
        MemDevice a(24 * MiB), b(24 * MiB);
        ntfs_format_options o = fixed(cluster, "Same");
        ASSERT_EQ(ntfs_format(a.dev(), &o), 0);
        ASSERT_EQ(ntfs_format(b.dev(), &o), 0);
        EXPECT_TRUE(a.bytes() == b.bytes()) << cluster << ": " << wt::first_difference(a.bytes(), b.bytes());
    }
}

TEST(Format, AFailingWriteIsReturnedAndNothingFollowsIt)
{
    for (uint64_t n : {1ull, 3ull, 6ull}) {
        MemDevice mem(16 * MiB);
        mem.fail_writes_after(n, NTFS_EIO);
        ntfs_format_options o = fixed();
        EXPECT_EQ(ntfs_format(mem.dev(), &o), NTFS_EIO) << n;
        EXPECT_EQ(mem.count('w'), n) << "writes went on after the failing one";
    }
}

/* ---- $UpCase --------------------------------------------------------------- */

TEST(FormatUpcase, RangesAndChanges)
{
    EXPECT_EQ(sizeof kRanges / sizeof kRanges[0], 134u);
    const UpcaseRange &last = kRanges[133];
    EXPECT_EQ(last.first, 0xFF41);
    EXPECT_EQ(last.last, 0xFF5A);
    EXPECT_EQ(last.delta, -32);
    std::vector<uint16_t> t = table_from_ranges();
    uint32_t changed = 0;
    for (uint32_t c = 0; c < 65536; c++)
        changed += t[c] != c;
    EXPECT_EQ(changed, 973u);
    EXPECT_EQ(t[0x61], 0x41);
    EXPECT_EQ(t[0xFF], 0x178);
    EXPECT_EQ(t[0x101], 0x100);
    EXPECT_EQ(t[0x102], 0x102);
    EXPECT_EQ(t[0x180], 0x243);
    EXPECT_EQ(t[0xF7], 0xF7);
}

/* The checked-in table is what the generator makes from the Unicode data. */
TEST(FormatUpcase, GeneratorMakesTheCheckedInTable)
{
    if (access("/usr/share/unicode/UnicodeData.txt", R_OK) != 0)
        GTEST_SKIP() << "the Unicode data (Debian's unicode-data) is not installed";
    std::string made, kept;
    ASSERT_EQ(run_command("python3 " CORVANE_SOURCE_DIR "/scripts/gen_upcase.py /usr/share/unicode", &made), 0);
    readtest::Bytes b;
    ASSERT_TRUE(readtest::read_file(CORVANE_SOURCE_DIR "/engine/ntfs_upcase_table.inc", &b));
    kept.assign(b.begin(), b.end());
    EXPECT_EQ(made, kept);
}

TEST(FormatUpcase, SameAsMkntfsAndWindows)
{
    NEED_NTFS_TOOLS();
    std::vector<uint16_t> ours = table_from_ranges(), theirs;
    std::string img = readtest::scratch().file("upcase-ours.img");
    ntfs_format_options o = fixed();
    ASSERT_EQ(format_file(img, 16 * MiB, &o), 0);
    ASSERT_TRUE(image_upcase(img, &theirs));
    EXPECT_TRUE(ours == theirs) << "the $UpCase written differs from the table";

    MkntfsOptions m;
    m.size = 16 * MiB;
    std::string mk = readtest::mkntfs_image(m);
    ASSERT_FALSE(mk.empty());
    ASSERT_TRUE(image_upcase(mk, &theirs));
    EXPECT_TRUE(ours == theirs) << "mkntfs writes another $UpCase";

    for (const char *name : {"ntfs-ptrn", "ntfs-lastaccess"}) {
        const readtest::WindowsVolume &w = readtest::windows_volume(name);
        if (w.path.empty())
            continue;
        ASSERT_TRUE(image_upcase(w.path, &theirs)) << name;
        EXPECT_TRUE(ours == theirs) << name << " has another $UpCase";
    }
}

/* ---- what the new volume holds ---------------------------------------------- */

TEST(FormatContents, SystemFilesAndTheirIndexes)
{
    NEED_NTFS_TOOLS();
    std::string img = readtest::scratch().file("contents.img");
    ntfs_format_options o = fixed(0, "Contents");
    ASSERT_EQ(format_file(img, 32 * MiB, &o), 0);
    std::vector<OracleEntry> all;
    ASSERT_TRUE(oracle_list(img, &all, true));
    std::vector<std::string> paths;
    for (const OracleEntry &e : all)
        paths.push_back(e.path);
    std::vector<std::string> want = {"/$AttrDef", "/$BadClus", "/$Bitmap", "/$Boot",    "/$Extend", "/$LogFile",
                                     "/$MFT",     "/$MFTMirr", "/$Secure", "/$UpCase",  "/$Volume"};
    for (const std::string &p : want)
        EXPECT_NE(std::find(paths.begin(), paths.end(), p), paths.end()) << p << " is not listed";
    for (const char *p : {"/$Extend/$ObjId", "/$Extend/$Quota", "/$Extend/$Reparse"})
        EXPECT_NE(std::find(paths.begin(), paths.end(), p), paths.end()) << p << " is not listed";
    EXPECT_EQ(paths.size(), want.size() + 3) << "more names than the system files";

    /* The root's own entry "." is in its index, with records 0 to 11. */
    FileDevice dev(img, false);
    ntfs_volume *vol = nullptr;
    ASSERT_EQ(ntfs_mount(dev.dev(), NTFS_MOUNT_READONLY | NTFS_MOUNT_SHOW_SYSTEM, &vol), 0);
    std::vector<readtest::ListedEntry> listed;
    ASSERT_EQ(readtest::list_dir(vol, NTFS_ROOT_RECORD, &listed), 0);
    std::set<uint64_t> records;
    for (const readtest::ListedEntry &e : listed)
        records.insert(e.record);
    for (uint64_t r = 0; r <= 11; r++)
        if (r != NTFS_ROOT_RECORD) {
            EXPECT_TRUE(records.count(r)) << "record " << r << " is not in the root index";
        }
    const uint16_t dot[1] = {'.'};
    uint64_t ref = 0;
    ASSERT_EQ(ntfs_dir_lookup_ref(vol, NTFS_ROOT_RECORD, dot, 1, &ref), 0) << "no \".\" in the root index";
    EXPECT_EQ(ref & NTFS_REF_MASK, NTFS_ROOT_RECORD);
    ntfs_unmount(vol);

    std::string ours_def;
    ASSERT_EQ(run_command("ntfscat -f " + shell_quote(img) + " '$AttrDef'", &ours_def), 0);
    EXPECT_EQ(ours_def.size(), 2560u);
    std::string label;
    ASSERT_EQ(run_command("ntfslabel -f " + shell_quote(img) + " 2>/dev/null", &label), 0);
    EXPECT_EQ(label, "Contents\n");
}

/* ---- volumes the ntfs-3g tools accept ------------------------------------------ */

struct OracleCase {
    uint64_t size;
    uint32_t cluster;
    bool fill; /* mount with ntfs-3g, write files, then check with the engine */
};

void PrintTo(const OracleCase &c, std::ostream *os)
{
    *os << c.size << " bytes, clusters of " << c.cluster << (c.fill ? ", filled" : "");
}

const OracleCase kOracle[] = {
    {16 * MiB, 512, true},         {16 * MiB, 1024, false},   {32 * MiB, 2048, false},
    {64 * MiB, 4096, true},        {64 * MiB, 8192, false},   {128 * MiB, 16384, false},
    {256 * MiB, 32768, false},     {300 * MiB, 65536, true},  {5 * 1024 * MiB, 4096, false},
    {2 * TiB, 4096, false},        {6 * TiB, 65536, true},
};

std::string oracle_name(const ::testing::TestParamInfo<OracleCase> &info)
{
    return std::to_string(info.param.size >> 20) + "MiB_" + std::to_string(info.param.cluster);
}

class FormatOracle : public ::testing::TestWithParam<OracleCase> {};

TEST_P(FormatOracle, AcceptedByNtfs3g)
{
    NEED_NTFS_TOOLS();
    const OracleCase &c = GetParam();
    TempDir tmp;
    std::string img = tmp.file("vol.img");
    ntfs_format_options o = fixed(c.cluster, "Oracle");
    ASSERT_EQ(format_file(img, c.size, &o), 0);

    std::string out;
    EXPECT_EQ(wt::run_tool("ntfsinfo", "-m " + shell_quote(img), &out), 0) << out;
    EXPECT_NE(out.find("Cluster Size: " + std::to_string(c.cluster)), std::string::npos) << out;
    EXPECT_EQ(wt::run_tool("ntfsls", "-a -s " + shell_quote(img), &out), 0) << out;
    EXPECT_NE(out.find("$MFTMirr"), std::string::npos) << out;
    EXPECT_TRUE(wt::ntfsfix_ok(img));
    EXPECT_EQ(wt::run_tool("ntfsresize", "--check " + shell_quote(img), &out), 0) << out;
    EXPECT_TRUE(wt::accounting_ok(img));

    if (!c.fill)
        return;
    NEED_FUSE();
    {
        NtfsMount m(img, tmp.file("mnt"));
        ASSERT_TRUE(m.ok());
        Bytes data = wt::random_bytes(c.cluster, 300000);
        ASSERT_TRUE(wt::write_file(m.path() + "/one.bin", data));
        ASSERT_EQ(mkdir((m.path() + "/folder").c_str(), 0755), 0);
        for (int i = 0; i < 40; i++)
            ASSERT_TRUE(wt::write_file(m.path() + "/folder/f" + std::to_string(i), wt::random_bytes(i, 100 * i)));
        ASSERT_TRUE(m.unmount());
    }
    wt::Mounted mounted(img, NTFS_MOUNT_READONLY);
    ASSERT_EQ(mounted.rc, 0);
    ntfs_repair_report r;
    EXPECT_EQ(ntfs_check(mounted.vol, &r), 0) << r.problem;
    EXPECT_EQ(ntfs_repair_changes(&r), 0u);
    Bytes got;
    ASSERT_TRUE(wt::engine_read(mounted.vol, wt::record_of(mounted.vol, "/one.bin"), &got));
    EXPECT_TRUE(got == wt::random_bytes(c.cluster, 300000));
}

INSTANTIATE_TEST_SUITE_P(Sizes, FormatOracle, ::testing::ValuesIn(kOracle), oracle_name);

} // namespace
