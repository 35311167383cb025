/*
 * The writable mount: what it may write, the verdicts on the $LogFile and
 * the dirty bit, the version check, the $MFTMirr place taken from record 1,
 * soft read-only and the failed state, and the write-back rules of a
 * mounted volume (sync, the batch step, read-only mounts).
 */
#include "write_support.h"

#include <algorithm>

using namespace wt;

namespace {

/* ---- editing mkntfs images ------------------------------------------------ */

struct Extent {
    uint64_t offset; /* device bytes */
    uint64_t length;
};

/* The device extents of record n's unnamed $DATA (the first `limit` bytes),
 * read through a read-only mount of the bytes. */
std::vector<Extent> data_extents(const Bytes &image, uint64_t n, uint64_t limit = UINT64_MAX)
{
    std::vector<Extent> out;
    View m(image);
    if (m.rc != 0)
        return out;
    ntfs_attr *h = nullptr;
    if (ntfs_attr_open(m.vol, n, NTFS_AT_DATA, nullptr, 0, &h) != 0)
        return out;
    uint64_t want = std::min({limit, h->data_size, h->allocated_size});
    uint32_t cs = m.vol->cluster_size;
    for (uint64_t i = 0; i < h->rl.count && want > 0; i++) {
        const ntfs_run &r = h->rl.runs[i];
        uint64_t bytes = std::min(want, r.length * cs);
        if (r.lcn >= 0)
            out.push_back({static_cast<uint64_t>(r.lcn) * cs, bytes});
        want -= bytes;
    }
    ntfs_attr_free(h);
    return out;
}

enum class Page { Empty, Clean, NotClean, Junk };

/* Writes one $LogFile restart page (4096 bytes at page_index × 4096),
 * naming system_page as its system page size and its restart area at
 * area_offset. */
void put_restart_page(Bytes &image, int page_index, Page kind, uint64_t lsn, uint32_t system_page = 4096,
                      uint16_t area_offset = 64)
{
    std::vector<Extent> log = data_extents(image, NTFS_REC_LOGFILE);
    ASSERT_FALSE(log.empty());
    ASSERT_GE(log[0].length, 4096ull * (page_index + 1));
    uint8_t *p = &image[log[0].offset + 4096ull * page_index];
    if (kind == Page::Empty) {
        std::memset(p, 0xFF, 4096);
        return;
    }
    std::memset(p, 0, 4096);
    if (kind == Page::Junk) {
        std::memcpy(p, "JUNK", 4);
        return;
    }
    std::memcpy(p, "RSTR", 4);
    put16(p + 4, 30);   /* update sequence array */
    put16(p + 6, 9);
    put32(p + 16, system_page);
    put32(p + 20, 4096); /* log page size */
    put16(p + 24, area_offset);
    put16(p + 26, 1);
    put16(p + 28, 1);
    uint8_t *ra = p + (area_offset <= 4000 ? area_offset : 64);
    put64(ra, lsn);
    put16(ra + 8, 1);    /* log clients */
    put16(ra + 10, 0xFFFF);
    put16(ra + 12, kind == Page::Clean ? 0xFFFF : 0); /* first client in use */
    put16(ra + 14, 0);
}

/* The $VOLUME_INFORMATION value of record 3 in a decoded record. */
uint8_t *volume_information(uint8_t *rec)
{
    uint32_t off = find_attr(rec, NTFS_AT_VOLUME_INFORMATION);
    return off ? rec + off + le16(rec + off + NTFS_ATTR_VALUE_OFFSET) : nullptr;
}

bool set_volume_flags(Bytes &image, uint16_t set, uint16_t clear)
{
    bool found = false;
    bool ok = edit_record(image, NTFS_REC_VOLUME, [&](uint8_t *rec) {
        uint8_t *v = volume_information(rec);
        if (v) {
            put16(v + 10, static_cast<uint16_t>((le16(v + 10) | set) & ~clear));
            found = true;
        }
    });
    return ok && found;
}

bool set_version(Bytes &image, uint8_t major, uint8_t minor)
{
    bool found = false;
    bool ok = edit_record(image, NTFS_REC_VOLUME, [&](uint8_t *rec) {
        uint8_t *v = volume_information(rec);
        if (v) {
            v[8] = major;
            v[9] = minor;
            found = true;
        }
    });
    return ok && found;
}

/* The volume flags as record 3 on the device holds them (read-only mount). */
int disk_volume_flags(const Bytes &image)
{
    View m(image);
    if (m.rc != 0)
        return -1;
    ntfs_statfs_info st;
    return ntfs_statfs(m.vol, &st) == 0 ? st.volume_flags : -1;
}

int disk_log_verdict(const Bytes &image)
{
    View m(image);
    if (m.rc != 0)
        return -1000;
    return ntfs_logfile_is_clean(m.vol);
}

/* Byte ranges that differ between two images of the same size. */
std::vector<Extent> differences(const Bytes &a, const Bytes &b)
{
    std::vector<Extent> out;
    size_t i = 0, n = std::min(a.size(), b.size());
    while (i < n) {
        if (a[i] == b[i]) {
            i++;
            continue;
        }
        size_t j = i;
        while (j < n && a[j] != b[j])
            j++;
        out.push_back({i, j - i});
        i = j;
    }
    return out;
}

bool inside(const Extent &e, const std::vector<Extent> &allowed)
{
    for (const Extent &a : allowed)
        if (e.offset >= a.offset && e.offset + e.length <= a.offset + a.length)
            return true;
    return false;
}

/* A fresh volume whose $LogFile holds two clean restart pages, as Windows
 * leaves it, so that the mount's reset shows. */
Bytes logged_volume()
{
    Bytes b = mkntfs_bytes();
    if (b.empty())
        return b;
    put_restart_page(b, 0, Page::Clean, 100);
    put_restart_page(b, 1, Page::Clean, 90);
    return b;
}

/* ---- an untouched volume ------------------------------------------------------ */

/* Mounting writable and unmounting cleanly changes the $LogFile (reset to
 * 0xFF, whole, in 64 KiB writes), record 3 (the dirty bit, set and cleared)
 * and its $MFTMirr copy: nothing else. */
TEST(WritableMount, UntouchedVolumeChangesOnlyLogFileAndVolumeFlags)
{
    WT_REQUIRE_TOOLS();
    Bytes before = logged_volume();
    ASSERT_FALSE(before.empty());
    ASSERT_EQ(1, disk_log_verdict(before));
    std::vector<Extent> log = data_extents(before, NTFS_REC_LOGFILE);
    ASSERT_EQ(1u, log.size());
    uint32_t cs = 4096, rs = 1024;
    uint64_t mft = le64(&before[48]), mirr = le64(&before[56]);
    std::vector<Extent> allowed = {log[0], {mft * cs + 3 * rs, rs}, {mirr * cs + 3 * rs, rs}};

    MemMounted m(before);
    ASSERT_EQ(0, m.mount(0));
    ntfs_statfs_info st;
    ASSERT_EQ(0, ntfs_statfs(m.vol, &st));
    EXPECT_EQ(1, st.volume_flags & 1) << "a writable volume reads as dirty while mounted";
    EXPECT_EQ(1, disk_volume_flags(m.mem->bytes()) & 1) << "the dirty bit is on the device during the mount";
    ASSERT_EQ(0, ntfs_sync(m.vol));
    EXPECT_EQ(1, disk_volume_flags(m.mem->bytes()) & 1);

    uint64_t log_bytes = 0;
    for (const DeviceCall &c : m.mem->calls()) {
        if (c.op != 'w' || !inside({c.offset, c.length}, {log[0]}))
            continue;
        EXPECT_LE(c.length, 65536u);
        log_bytes += c.length;
    }
    EXPECT_EQ(log[0].length, log_bytes) << "the whole $LogFile is written once";
    ASSERT_EQ(0, m.unmount());

    const Bytes &after = m.mem->bytes();
    for (const Extent &d : differences(before, after))
        EXPECT_TRUE(inside(d, allowed)) << "bytes " << d.offset << "+" << d.length << " changed";
    for (uint64_t i = 0; i < log[0].length; i++) {
        if (after[log[0].offset + i] != 0xFF) {
            ADD_FAILURE() << "$LogFile byte " << i << " not reset";
            break;
        }
    }
    EXPECT_EQ(2, disk_log_verdict(after));
    EXPECT_EQ(0, disk_volume_flags(after) & 1) << "a clean unmount clears the dirty bit";
    EXPECT_EQ(0, std::memcmp(&after[mft * cs + 3 * rs], &after[mirr * cs + 3 * rs], rs))
        << "record 3 and its mirror copy differ";

    /* Apart from its update sequence, record 3 is what it was. */
    Bytes r_before(before.begin() + static_cast<long>(mft * cs + 3 * rs),
                   before.begin() + static_cast<long>(mft * cs + 4 * rs));
    Bytes r_after(after.begin() + static_cast<long>(mft * cs + 3 * rs), after.begin() + static_cast<long>(mft * cs + 4 * rs));
    ASSERT_EQ(0, ntfs_fixup_decode(r_before.data(), rs, "FILE"));
    ASSERT_EQ(0, ntfs_fixup_decode(r_after.data(), rs, "FILE"));
    uint32_t usa = le16(&r_before[4]), usa_end = usa + 2 * le16(&r_before[6]);
    for (uint32_t i = 0; i < rs; i++) {
        if (i < usa || i >= usa_end) {
            EXPECT_EQ(r_before[i], r_after[i]) << "record 3 byte " << i;
        }
    }

    std::string img = fresh_path("untouched");
    ASSERT_TRUE(write_file(img, after));
    EXPECT_TRUE(volume_ok(img));
}

/* A read-only mount writes nothing, and its sync and batch step do nothing. */
TEST(WritableMount, ReadOnlyMountWritesNothing)
{
    WT_REQUIRE_TOOLS();
    Bytes b = logged_volume();
    MemMounted m(b);
    ASSERT_EQ(0, m.mount(NTFS_MOUNT_READONLY));
    EXPECT_EQ(0, ntfs_sync(m.vol));
    EXPECT_EQ(0, ntfs_flush_all(m.vol));
    ntfs_dup_mark(m.vol, 5);
    ntfs_op_end(m.vol);
    uint16_t name[1] = {'x'};
    uint8_t byte = 1;
    EXPECT_EQ(NTFS_EROFS, ntfs_stream_write(m.vol, 5, NTFS_AT_DATA, nullptr, 0, 0, &byte, 1));
    EXPECT_EQ(NTFS_EROFS, ntfs_stream_truncate(m.vol, 5, NTFS_AT_DATA, nullptr, 0, 0, 0));
    EXPECT_EQ(NTFS_EROFS, ntfs_stream_create(m.vol, 5, NTFS_AT_DATA, name, 1));
    EXPECT_EQ(NTFS_EROFS, ntfs_stream_remove(m.vol, 5, NTFS_AT_DATA, name, 1));
    ntfs_repair_report report;
    EXPECT_EQ(NTFS_EROFS, ntfs_repair_now(m.vol, &report));
    EXPECT_EQ(0, m.unmount());
    EXPECT_EQ(0u, m.mem->count('w'));
    EXPECT_TRUE(b == m.mem->bytes());
}

/* ---- verdicts --------------------------------------------------------------- */

enum class Log { Fresh, Clean, Empty, NotClean, NewerNotClean };

struct Verdict {
    const char *what;
    bool dirty;
    Log log;
    uint32_t flags;
    int rc;
    bool dirty_after; /* when the mount succeeded: the dirty bit after unmount */
};

void PrintTo(const Verdict &v, std::ostream *os) { *os << v.what; }

class MountVerdict : public ::testing::TestWithParam<Verdict> {};

TEST_P(MountVerdict, AnswersAndWritesAsTheRulesSay)
{
    WT_REQUIRE_TOOLS();
    const Verdict &v = GetParam();
    Bytes b = mkntfs_bytes();
    ASSERT_FALSE(b.empty());
    switch (v.log) {
    case Log::Fresh:
        break;
    case Log::Clean:
        put_restart_page(b, 0, Page::Clean, 100);
        put_restart_page(b, 1, Page::Clean, 90);
        break;
    case Log::Empty:
        put_restart_page(b, 0, Page::Empty, 0);
        put_restart_page(b, 1, Page::Empty, 0);
        break;
    case Log::NotClean:
        put_restart_page(b, 0, Page::NotClean, 100);
        put_restart_page(b, 1, Page::NotClean, 90);
        break;
    case Log::NewerNotClean:
        put_restart_page(b, 0, Page::Clean, 10);
        put_restart_page(b, 1, Page::NotClean, 20);
        break;
    }
    if (v.dirty) {
        ASSERT_TRUE(set_volume_flags(b, 1, 0));
    }

    MemMounted m(b);
    int rc = m.mount(v.flags);
    ASSERT_EQ(v.rc, rc);
    if (rc != 0) {
        EXPECT_EQ(nullptr, m.vol);
        EXPECT_EQ(0u, m.mem->count('w')) << "a refused mount wrote";
        EXPECT_TRUE(b == m.mem->bytes());
        return;
    }
    ntfs_statfs_info st;
    ASSERT_EQ(0, ntfs_statfs(m.vol, &st));
    EXPECT_EQ(1, st.volume_flags & 1);
    ntfs_repair_report report;
    ntfs_repair_result(m.vol, &report);
    bool repaired = v.dirty && (v.flags & NTFS_MOUNT_REPAIR);
    EXPECT_EQ(repaired ? 1 : 0, report.ran);
    ASSERT_EQ(0, m.unmount());
    EXPECT_EQ(v.dirty_after ? 1 : 0, disk_volume_flags(m.mem->bytes()) & 1);
    EXPECT_EQ(2, disk_log_verdict(m.mem->bytes())) << "every writable mount resets the $LogFile";
    std::string img = fresh_path("verdict");
    ASSERT_TRUE(write_file(img, m.mem->bytes()));
    if (!v.dirty_after) {
        EXPECT_TRUE(volume_ok(img));
    } else {
        EXPECT_TRUE(accounting_ok(img));
    }
}

INSTANTIATE_TEST_SUITE_P(
    WritableMount, MountVerdict,
    ::testing::Values(
        Verdict{"clean volume", false, Log::Fresh, 0, 0, false},
        Verdict{"clean volume, clean log", false, Log::Clean, 0, 0, false},
        Verdict{"clean volume, repair asked: nothing to repair", false, Log::Clean, NTFS_MOUNT_REPAIR, 0, false},
        Verdict{"dirty, not forced", true, Log::Clean, 0, NTFS_EDIRTY, false},
        Verdict{"dirty, empty log, not forced", true, Log::Empty, 0, NTFS_EDIRTY, false},
        Verdict{"dirty, forced: stays dirty", true, Log::Clean, NTFS_MOUNT_FORCE, 0, true},
        Verdict{"dirty, repair with a clean (not empty) log", true, Log::Clean, NTFS_MOUNT_REPAIR, NTFS_EDIRTY, false},
        Verdict{"dirty, repair with an empty log: repaired, clean after", true, Log::Empty, NTFS_MOUNT_REPAIR, 0, false},
        Verdict{"dirty, repair and force: repaired, clean after", true, Log::Clean,
                NTFS_MOUNT_REPAIR | NTFS_MOUNT_FORCE, 0, false},
        Verdict{"log not clean", false, Log::NotClean, 0, NTFS_ELOGFILE, false},
        Verdict{"log not clean, forced", false, Log::NotClean, NTFS_MOUNT_FORCE, NTFS_ELOGFILE, false},
        Verdict{"log not clean, repair", true, Log::NotClean, NTFS_MOUNT_REPAIR, NTFS_ELOGFILE, false},
        Verdict{"log not clean, repair and force", true, Log::NotClean, NTFS_MOUNT_REPAIR | NTFS_MOUNT_FORCE,
                NTFS_ELOGFILE, false},
        Verdict{"newer restart page not clean", false, Log::NewerNotClean, NTFS_MOUNT_FORCE, NTFS_ELOGFILE, false}),
    [](const ::testing::TestParamInfo<Verdict> &info) { return "case" + std::to_string(info.index); });

struct PagesCase {
    Page first;
    uint64_t lsn1;
    Page second;
    uint64_t lsn2;
    int verdict;
};

void PrintTo(const PagesCase &c, std::ostream *os)
{
    static const char *const kinds[] = {"empty", "clean", "not clean", "junk"};
    *os << "pages " << kinds[static_cast<int>(c.first)] << " (lsn " << c.lsn1 << "), "
        << kinds[static_cast<int>(c.second)] << " (lsn " << c.lsn2 << ")";
}

class RestartPages : public ::testing::TestWithParam<PagesCase> {};

TEST_P(RestartPages, Verdict)
{
    WT_REQUIRE_TOOLS();
    const PagesCase &c = GetParam();
    Bytes b = mkntfs_bytes();
    put_restart_page(b, 0, c.first, c.lsn1);
    put_restart_page(b, 1, c.second, c.lsn2);
    EXPECT_EQ(c.verdict, disk_log_verdict(b));
}

/* The second restart page lies at the first one's system page size when
 * that size is sound, else at 4096; a restart area outside 24 to 464 makes
 * a page invalid. */
TEST(WritableMount, RestartPageSizeAndAreaOffset)
{
    WT_REQUIRE_TOOLS();
    Bytes b = mkntfs_bytes();
    /* Page size 8192: the page at 4096 is not the second page. */
    put_restart_page(b, 0, Page::Clean, 10, 8192);
    put_restart_page(b, 1, Page::NotClean, 50);
    put_restart_page(b, 2, Page::Clean, 20, 8192);
    EXPECT_EQ(1, disk_log_verdict(b));
    put_restart_page(b, 2, Page::NotClean, 20, 8192);
    EXPECT_EQ(0, disk_log_verdict(b));
    /* A page size that is not a power of two: the second page at 4096. */
    put_restart_page(b, 0, Page::Clean, 10, 3000);
    put_restart_page(b, 1, Page::Clean, 50);
    EXPECT_EQ(1, disk_log_verdict(b));
    put_restart_page(b, 1, Page::NotClean, 50);
    EXPECT_EQ(0, disk_log_verdict(b));
    put_restart_page(b, 0, Page::Clean, 10, 2u << 20);
    EXPECT_EQ(0, disk_log_verdict(b)) << "2 MiB is no page size: the not-clean page at 4096 decides";
    /* Restart area offsets at the edges. */
    put_restart_page(b, 0, Page::NotClean, 100, 4096, 464);
    put_restart_page(b, 1, Page::Empty, 0);
    EXPECT_EQ(0, disk_log_verdict(b));
    put_restart_page(b, 0, Page::NotClean, 100, 4096, 472);
    EXPECT_EQ(0, disk_log_verdict(b)) << "invalid first, empty second: not clean";
    put_restart_page(b, 1, Page::Clean, 1);
    EXPECT_EQ(1, disk_log_verdict(b)) << "invalid first: the second decides";
    put_restart_page(b, 0, Page::NotClean, 100, 4096, 16);
    EXPECT_EQ(1, disk_log_verdict(b));
}

INSTANTIATE_TEST_SUITE_P(WritableMount, RestartPages,
                         ::testing::Values(PagesCase{Page::Empty, 0, Page::Empty, 0, 2},
                                           PagesCase{Page::Empty, 0, Page::Clean, 5, 1},
                                           PagesCase{Page::Empty, 0, Page::NotClean, 5, 0},
                                           PagesCase{Page::Empty, 0, Page::Junk, 0, 2},
                                           PagesCase{Page::NotClean, 10, Page::Clean, 20, 1},
                                           PagesCase{Page::Clean, 20, Page::NotClean, 10, 1},
                                           PagesCase{Page::Clean, 10, Page::NotClean, 20, 0},
                                           PagesCase{Page::Clean, 10, Page::Clean, 10, 1},
                                           PagesCase{Page::NotClean, 10, Page::NotClean, 10, 0},
                                           PagesCase{Page::NotClean, 10, Page::Junk, 0, 0},
                                           PagesCase{Page::Junk, 0, Page::Clean, 3, 1},
                                           PagesCase{Page::Junk, 0, Page::Junk, 0, 0}));

/* A dirty volume whose repair finds damage it does not mend: the mount
 * answers -10003 before the $LogFile and the dirty bit are touched, and,
 * with nothing else wrong, leaves the volume as it was. */
TEST(WritableMount, RepairThatCannotMendFailsTheMountBeforeTheReset)
{
    WT_REQUIRE_TOOLS();
    Bytes b = mkntfs_bytes();
    put_restart_page(b, 0, Page::Clean, 100);
    put_restart_page(b, 1, Page::Clean, 90);
    ASSERT_TRUE(set_volume_flags(b, 1, 0));
    /* $Secure (record 9) torn: a sector that does not end with the update
     * sequence number. The mount itself never reads it. */
    uint64_t at = record_offset(le64(&b[48]), 4096, 9) + 510;
    b[at] ^= 0xFF;

    for (uint32_t flags : {NTFS_MOUNT_REPAIR | NTFS_MOUNT_FORCE, uint32_t(NTFS_MOUNT_REPAIR)}) {
        if (flags == NTFS_MOUNT_REPAIR) {
            /* The repair flag alone needs an empty $LogFile. */
            put_restart_page(b, 0, Page::Empty, 0);
            put_restart_page(b, 1, Page::Empty, 0);
        }
        MemMounted m(b);
        EXPECT_EQ(NTFS_EREPAIR, m.mount(flags));
        EXPECT_EQ(nullptr, m.vol);
        /* Nothing else is wrong with the volume: nothing was mended. */
        EXPECT_EQ(0u, m.mem->count('w')) << "flags " << flags;
        EXPECT_TRUE(b == m.mem->bytes()) << "the $LogFile or the dirty bit changed under a failed mount";
    }
}

/* An NTFS 1.2 volume reads, but is never written. */
TEST(WritableMount, OldVersionIsReadOnly)
{
    WT_REQUIRE_TOOLS();
    Bytes b = logged_volume();
    ASSERT_TRUE(set_version(b, 1, 2));
    MemMounted m(b);
    for (uint32_t flags : {0u, 2u, 8u, 10u}) {
        EXPECT_EQ(NTFS_EOPNOTSUPP, m.mount(flags)) << flags;
        EXPECT_EQ(0u, m.mem->count('w'));
    }
    ASSERT_EQ(0, m.mount(NTFS_MOUNT_READONLY));
    ntfs_statfs_info st;
    ASSERT_EQ(0, ntfs_statfs(m.vol, &st));
    EXPECT_EQ(1, st.major);
    EXPECT_EQ(2, st.minor);
    EXPECT_EQ(0, m.unmount());
    EXPECT_EQ(0u, m.mem->count('w'));
}

TEST(WritableMount, DeviceWithoutWriteIsRefusedWritable)
{
    WT_REQUIRE_TOOLS();
    MemMounted m(logged_volume());
    m.mem->set_writable(false);
    EXPECT_EQ(NTFS_EROFS, m.mount(0));
    EXPECT_EQ(0, m.mount(NTFS_MOUNT_READONLY));
}

/* ---- the $MFTMirr place ----------------------------------------------------------- */

/* Record 1's $DATA rewritten as one run of `length` clusters at lcn (the
 * pairs written with an explicit offset field, so that lcn 0 stays real). */
bool point_mirror_at(Bytes &image, uint64_t lcn, uint64_t length = 1)
{
    uint32_t cluster = le16(&image[11]) * image[13];
    bool ok = false;
    bool edited = edit_record(image, NTFS_REC_MFTMIRR, [&](uint8_t *rec) {
        uint32_t off = find_attr(rec, NTFS_AT_DATA);
        if (!off || rec[off + NTFS_ATTR_NONRESIDENT] != 1)
            return;
        uint8_t *a = rec + off;
        uint32_t pairs = le16(a + NTFS_ATTR_PAIRS_OFFSET), alen = le32(a + NTFS_ATTR_LENGTH);
        uint8_t buf[16] = {};
        uint32_t n = 0;
        uint32_t lbytes = length < 0x80 ? 1 : 2, obytes = lcn < 0x80 ? 1 : lcn < 0x8000 ? 2 : 3;
        buf[n++] = static_cast<uint8_t>(lbytes | (obytes << 4));
        for (uint32_t i = 0; i < lbytes; i++)
            buf[n++] = static_cast<uint8_t>(length >> (8 * i));
        for (uint32_t i = 0; i < obytes; i++)
            buf[n++] = static_cast<uint8_t>(lcn >> (8 * i));
        buf[n++] = 0;
        if (pairs + n > alen)
            return;
        std::memset(a + pairs, 0, alen - pairs);
        std::memcpy(a + pairs, buf, n);
        put64(a + NTFS_ATTR_HIGHEST_VCN, length - 1);
        put64(a + NTFS_ATTR_ALLOCATED_SIZE, length * cluster);
        if (le64(a + NTFS_ATTR_DATA_SIZE) > length * cluster) {
            put64(a + NTFS_ATTR_DATA_SIZE, length * cluster);
            put64(a + NTFS_ATTR_INITIALIZED_SIZE, length * cluster);
        }
        ok = true;
    });
    return edited && ok;
}

/* The boot sector names a stale place; record 1 names the real mirror,
 * which holds a copy of record 0. The writable mount points the boot
 * sector back at it and never writes at the stale place. */
TEST(MftMirrPlace, StaleBootSectorIsCorrectedFromRecordOne)
{
    WT_REQUIRE_TOOLS();
    Bytes b = logged_volume();
    uint64_t mirr = le64(&b[56]);
    std::vector<Extent> mirror = data_extents(b, NTFS_REC_MFTMIRR);
    ASSERT_EQ(mirr * 4096, mirror[0].offset);
    uint64_t stale = 3000; /* a free cluster */
    std::memset(&b[stale * 4096], 0x3C, 4096);
    put64(&b[56], stale);
    Bytes stale_before(b.begin() + static_cast<long>(stale * 4096), b.begin() + static_cast<long>(stale * 4096 + 4096));

    {
        MemMounted ro(b);
        ASSERT_EQ(0, ro.mount(NTFS_MOUNT_READONLY));
        EXPECT_EQ(0, ro.unmount());
        EXPECT_EQ(0u, ro.mem->count('w')) << "a read-only mount fixed the boot sector";
    }
    MemMounted m(b);
    ASSERT_EQ(0, m.mount(0));
    EXPECT_EQ(mirr, m.vol->mftmirr_cluster);
    EXPECT_EQ(mirr, le64(&m.mem->bytes()[56])) << "the boot sector still names the stale place";
    ASSERT_EQ(0, m.unmount());
    const Bytes &after = m.mem->bytes();
    EXPECT_EQ(mirr, le64(&after[56]));
    EXPECT_TRUE(std::equal(stale_before.begin(), stale_before.end(), after.begin() + static_cast<long>(stale * 4096)))
        << "records were mirrored into the stale place";
    std::string img = fresh_path("mirror-fixed");
    ASSERT_TRUE(write_file(img, after));
    EXPECT_TRUE(volume_ok(img));
}

struct BadPlace {
    const char *what;
    int64_t lcn;      /* -1: the first $MFT cluster; -2: inside the $MFT; -3: a free cluster of junk */
};

void PrintTo(const BadPlace &b, std::ostream *os) { *os << b.what; }

class MftMirrBadPlace : public ::testing::TestWithParam<BadPlace> {};

/* Record 1 names a place that is not plainly a mirror: the boot sector's
 * place stays, and nothing is written at record 1's place. */
TEST_P(MftMirrBadPlace, KeepsTheBootSectorPlace)
{
    WT_REQUIRE_TOOLS();
    Bytes b = logged_volume();
    uint64_t mft = le64(&b[48]), mirr = le64(&b[56]);
    uint64_t lcn = 0;
    switch (GetParam().lcn) {
    case -1: lcn = mft; break;
    case -2: lcn = mft + 3; break;
    case -3:
        lcn = 3000;
        std::memset(&b[lcn * 4096], 0x3C, 4096);
        break;
    default: lcn = static_cast<uint64_t>(GetParam().lcn); break;
    }
    ASSERT_TRUE(point_mirror_at(b, lcn));
    Bytes place_before(b.begin() + static_cast<long>(lcn * 4096), b.begin() + static_cast<long>(lcn * 4096 + 4096));
    Bytes boot_before(b.begin(), b.begin() + 512);

    MemMounted m(b);
    ASSERT_EQ(0, m.mount(0));
    EXPECT_EQ(mirr, m.vol->mftmirr_cluster);
    ASSERT_EQ(0, m.unmount());
    const Bytes &after = m.mem->bytes();
    EXPECT_TRUE(std::equal(boot_before.begin(), boot_before.end(), after.begin())) << "the boot sector changed";
    if (lcn != mft && lcn != mft + 3) {
        EXPECT_TRUE(std::equal(place_before.begin(), place_before.end(), after.begin() + static_cast<long>(lcn * 4096)))
            << "records were mirrored into record 1's place";
    }
    /* The mirror the boot sector names got the new record 3. */
    uint64_t r3 = mft * 4096 + 3 * 1024, m3 = mirr * 4096 + 3 * 1024;
    EXPECT_EQ(0, std::memcmp(&after[r3], &after[m3], 1024));
    /* The $MFT itself is intact (a place inside it would have been overwritten). */
    View ro(after);
    ASSERT_EQ(0, ro.rc);
    for (uint64_t n = 0; n < 16; n++) {
        ntfs_cache_entry *e = nullptr;
        EXPECT_EQ(0, ntfs_mft_get(ro.vol, n, &e)) << "record " << n;
        if (e)
            ntfs_cache_put(ro.vol, e);
    }
}

INSTANTIATE_TEST_SUITE_P(WritableMount, MftMirrBadPlace,
                         ::testing::Values(BadPlace{"the boot sector", 0}, BadPlace{"the $MFT's first cluster", -1},
                                           BadPlace{"inside the $MFT", -2}, BadPlace{"a cluster of junk", -3}),
                         [](const ::testing::TestParamInfo<BadPlace> &info) { return "case" + std::to_string(info.index); });

/* With 512-byte clusters four records need 8 clusters: a first run of 4
 * has no room for them. */
TEST(MftMirrPlace, RunTooShortForFourRecordsIsRefused)
{
    WT_REQUIRE_TOOLS();
    Bytes b = mkntfs_bytes({16ull << 20, 512});
    ASSERT_FALSE(b.empty());
    uint64_t mirr = le64(&b[56]), mft = le64(&b[48]);
    uint64_t lcn = 20000; /* free: give it a copy of records 0 to 3 */
    std::memcpy(&b[lcn * 512], &b[mft * 512], 4096);
    ASSERT_TRUE(point_mirror_at(b, lcn, 4));
    put64(&b[56], mirr);
    Bytes boot_before(b.begin(), b.begin() + 512);
    MemMounted m(b);
    ASSERT_EQ(0, m.mount(0));
    EXPECT_EQ(mirr, m.vol->mftmirr_cluster);
    ASSERT_EQ(0, m.unmount());
    EXPECT_TRUE(std::equal(boot_before.begin(), boot_before.end(), m.mem->bytes().begin()));
}

/* ---- soft read-only and the failed state ------------------------------------------ */

struct Guard {
    const char *what;
    int setup; /* 0 soft read-only; 1 failed; 2 both */
    int rc;
};

void PrintTo(const Guard &g, std::ostream *os) { *os << g.what; }

class ChangeGuards : public ::testing::TestWithParam<Guard> {};

TEST_P(ChangeGuards, PublicChangesAreRefusedInOrder)
{
    WT_REQUIRE_TOOLS();
    std::string img = new_image();
    ASSERT_TRUE(put_file(img, "/f.bin", random_bytes(10, 9000)));
    Bytes b;
    ASSERT_TRUE(read_file(img, &b));
    MemMounted m(b);
    ASSERT_EQ(0, m.mount(0));
    uint64_t rec = record_of(m.vol, "/f.bin");
    const Guard &g = GetParam();
    m.vol->soft_readonly = g.setup != 1;
    m.vol->failed = g.setup != 0;
    m.mem->clear_calls();
    uint8_t byte = 1;
    uint16_t name[1] = {'s'};
    EXPECT_EQ(g.rc, ntfs_stream_write(m.vol, rec, NTFS_AT_DATA, nullptr, 0, 0, &byte, 1));
    EXPECT_EQ(g.rc, ntfs_stream_truncate(m.vol, rec, NTFS_AT_DATA, nullptr, 0, 1, 0));
    EXPECT_EQ(g.rc, ntfs_stream_create(m.vol, rec, NTFS_AT_DATA, name, 1));
    EXPECT_EQ(g.rc, ntfs_stream_remove(m.vol, rec, NTFS_AT_DATA, nullptr, 0));
    EXPECT_EQ(0u, m.mem->count('w'));
    EXPECT_EQ(0u, m.vol->cache_dirty);
    EXPECT_EQ(NTFS_EINVAL, ntfs_stream_write(nullptr, rec, NTFS_AT_DATA, nullptr, 0, 0, &byte, 1));
    m.vol->soft_readonly = 0;
    m.vol->failed = 0;
}

INSTANTIATE_TEST_SUITE_P(WritableMount, ChangeGuards,
                         ::testing::Values(Guard{"soft read-only", 0, NTFS_EROFS}, Guard{"failed", 1, NTFS_EIO},
                                           Guard{"both: read-only first", 2, NTFS_EROFS}));

/* Soft read-only stops public changes only: the write-back of what was
 * changed before still goes out, bitmaps and records alike, and a growing
 * $MFT still grows its bitmap. */
TEST(SoftReadOnly, WriteBackStillRuns)
{
    WT_REQUIRE_TOOLS();
    std::string img = new_image();
    Bytes data = random_bytes(11, 50000);
    ASSERT_TRUE(put_file(img, "/f.bin", random_bytes(12, 100)));
    uint64_t bitmap_bits = 0;
    {
        Mounted m(img, 0);
        ASSERT_EQ(0, m.rc);
        ntfs_volume *vol = m.vol;
        uint64_t rec = record_of(vol, "/f.bin");
        ASSERT_EQ(static_cast<int64_t>(data.size()),
                  ntfs_stream_write(vol, rec, NTFS_AT_DATA, nullptr, 0, 0, data.data(), data.size()));
        ntfs_dup_mark(vol, rec);
        ASSERT_TRUE(vol->bitmap_dirty);
        vol->soft_readonly = 1;
        EXPECT_EQ(NTFS_EROFS, ntfs_stream_truncate(vol, rec, NTFS_AT_DATA, nullptr, 0, 0, 0));
        /* Take records until the $MFT grows: its bitmap must follow. */
        uint64_t count = vol->record_count;
        std::vector<uint64_t> taken;
        while (vol->record_count == count) {
            uint64_t n = 0;
            ntfs_cache_entry *e = nullptr;
            ASSERT_EQ(0, ntfs_mft_alloc(vol, &n, &e));
            ntfs_cache_put(vol, e);
            taken.push_back(n);
        }
        EXPECT_GE(vol->mft_bitmap_length * 8, vol->record_count) << "the $MFT bitmap did not grow";
        bitmap_bits = vol->mft_bitmap_length * 8;
        for (uint64_t n : taken) {
            ntfs_cache_entry *e = nullptr;
            ASSERT_EQ(0, ntfs_mft_get(vol, n, &e));
            ntfs_mft_free(vol, n, e);
            ntfs_cache_put(vol, e);
        }
        EXPECT_EQ(0, ntfs_sync(vol));
        EXPECT_FALSE(vol->bitmap_dirty);
        EXPECT_EQ(0u, vol->cache_dirty);
        EXPECT_EQ(0, vol->failed);
        EXPECT_EQ(0, m.unmount());
    }
    EXPECT_TRUE(volume_ok(img));
    Bytes got;
    ASSERT_TRUE(cat(img, "/f.bin", &got));
    EXPECT_EQ(first_difference(data, got), "equal");
    std::string dump = info(img, 0);
    EXPECT_EQ(bitmap_bits / 8, info_number(info_attr(dump, "$BITMAP"), "Data size"));
}

/* A flush that fails leaves the volume failed for good: public changes
 * answer -5, the write-back itself still runs, and unmount leaves the
 * dirty bit set. */
TEST(FailedState, FailedFlushIsNeverForgotten)
{
    WT_REQUIRE_TOOLS();
    std::string img = new_image();
    ASSERT_TRUE(put_file(img, "/f.bin", random_bytes(13, 5000)));
    Bytes b;
    ASSERT_TRUE(read_file(img, &b));
    MemMounted m(b);
    ASSERT_EQ(0, m.mount(0));
    uint64_t rec = record_of(m.vol, "/f.bin");
    Bytes data = random_bytes(14, 20000);
    ASSERT_EQ(static_cast<int64_t>(data.size()),
              ntfs_stream_write(m.vol, rec, NTFS_AT_DATA, nullptr, 0, 0, data.data(), data.size()));
    m.mem->fail_writes_after(1);
    EXPECT_EQ(NTFS_EIO, ntfs_sync(m.vol));
    EXPECT_EQ(1, m.vol->failed);
    m.mem->fail_writes_after(0);
    uint8_t byte = 0;
    EXPECT_EQ(NTFS_EIO, ntfs_stream_write(m.vol, rec, NTFS_AT_DATA, nullptr, 0, 0, &byte, 1));
    /* The device works again: the write-back completes, the state stays. */
    EXPECT_EQ(0, ntfs_sync(m.vol));
    EXPECT_EQ(0u, m.vol->cache_dirty);
    EXPECT_FALSE(m.vol->bitmap_dirty);
    EXPECT_EQ(1, m.vol->failed);
    EXPECT_EQ(0, m.unmount());
    EXPECT_EQ(1, disk_volume_flags(m.mem->bytes()) & 1) << "a failed volume keeps its dirty bit";
    MemMounted ro(m.mem->bytes());
    ASSERT_EQ(0, ro.mount(NTFS_MOUNT_READONLY));
    Bytes got;
    ASSERT_TRUE(engine_read(ro.vol, rec, &got));
    EXPECT_EQ(first_difference(data, got), "equal");
}

/* ---- the batch step ------------------------------------------------------------ */

TEST(BatchStep, FlushesAfter256FilesWaitForRefresh)
{
    WT_REQUIRE_TOOLS();
    MemMounted m(mkntfs_bytes());
    ASSERT_EQ(0, m.mount(0));
    ntfs_volume *vol = m.vol;
    /* Numbers no record has: their refresh is dropped. */
    for (uint64_t i = 0; i < 256; i++) {
        ntfs_dup_mark(vol, 1000000 + i);
        ntfs_dup_mark(vol, 1000000 + i); /* once only */
    }
    EXPECT_EQ(256u, vol->dup_count);
    ntfs_op_end(vol);
    EXPECT_EQ(256u, vol->dup_count);
    ntfs_dup_mark(vol, 2000000);
    ntfs_op_end(vol);
    EXPECT_EQ(0u, vol->dup_count) << "the refresh list was not flushed";
}

TEST(BatchStep, FlushesAfter2048DirtyEntries)
{
    WT_REQUIRE_TOOLS();
    MemMounted m(mkntfs_bytes());
    ASSERT_EQ(0, m.mount(0));
    ntfs_volume *vol = m.vol;
    /* Enough records to dirty: grow the $MFT past 2049 records. */
    std::vector<uint64_t> taken;
    while (vol->record_count < 2100) {
        uint64_t n = 0;
        ntfs_cache_entry *e = nullptr;
        ASSERT_EQ(0, ntfs_mft_alloc(vol, &n, &e)) << ntfs_last_nospc();
        ntfs_cache_put(vol, e);
        taken.push_back(n);
    }
    for (uint64_t n : taken) {
        ntfs_cache_entry *e = nullptr;
        ASSERT_EQ(0, ntfs_mft_get(vol, n, &e));
        ntfs_mft_free(vol, n, e);
        ntfs_cache_put(vol, e);
    }
    ASSERT_EQ(0, ntfs_sync(vol));
    ASSERT_EQ(0u, vol->cache_dirty);

    /* Dirty 2048 readable records (mkntfs leaves some reserved ones blank). */
    uint64_t n = 0;
    for (uint64_t dirtied = 0; dirtied < 2048; n++) {
        ASSERT_LT(n, vol->record_count);
        ntfs_cache_entry *e = nullptr;
        if (ntfs_mft_get(vol, n, &e) != 0)
            continue;
        ntfs_cache_dirty(vol, e);
        ntfs_cache_put(vol, e);
        dirtied++;
    }
    uint64_t writes = m.mem->count('w');
    ntfs_op_end(vol);
    EXPECT_EQ(2048u, vol->cache_dirty);
    EXPECT_EQ(writes, m.mem->count('w'));
    ntfs_cache_entry *e = nullptr;
    while (ntfs_mft_get(vol, n, &e) != 0)
        n++;
    ntfs_cache_dirty(vol, e);
    ntfs_cache_put(vol, e);
    ntfs_op_end(vol);
    EXPECT_EQ(0u, vol->cache_dirty);
    EXPECT_GT(m.mem->count('w'), writes);
    ASSERT_EQ(0, m.unmount());
    std::string img = fresh_path("batch");
    ASSERT_TRUE(write_file(img, m.mem->bytes()));
    EXPECT_TRUE(volume_ok(img));
}

} // namespace
