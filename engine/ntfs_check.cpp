/*
 * ntfs_check.cpp -- consistency check and repair of a mounted volume.
 *
 * One walk serves both: ntfs_repair with fix 0 only counts what it would
 * change, with fix 1 it also mends. A check (fix 0) first counts by digest,
 * without a name table (see check_by_digest), and walks again as below only
 * when the volume's names and indexes do not plainly agree. A repair counts
 * so first; where the digest vouched for the names it mends nothing when
 * nothing is to change, and mends without the name table when only the
 * bitmaps, the mirror or the boot sector's copies are to change. The walk reads
 * every file record once through the block cache and rebuilds, from what
 * the records claim:
 *   - the cluster bitmap: every allocated run of every non-resident
 *     attribute of every file;
 *   - the $MFT bitmap: records 0 to 15 and every record that belongs to a
 *     file;
 *   - the name table: one entry per $FILE_NAME (parent, file, the record
 *     holding it, a copy of the value in one shared buffer). Sorted by
 *     parent and collation, each folder's expected index entries are one
 *     contiguous slice of it. After a count by digest it holds only the
 *     names of the folders that count could not vouch for (see
 *     check_by_digest): its size follows the damage, not the volume.
 *
 * Phases, in order:
 *   1 record walk: unreadable records and records whose attributes cannot
 *     be walked are counted (and freed), ownerless base records are freed,
 *     every run is claimed and every name entered;
 *   2 extension records must be listed by their base's $ATTRIBUTE_LIST;
 *   3 names whose folder is not an in-use folder move to the root;
 *   4 the name table is sorted; a file a rename was replacing, left
 *     named but without links by a cut, goes when another file holds its
 *     name, else gets its links back;
 *   5 entries sharing a name in one folder: the older file's is renamed;
 *   6 every record that belongs to a file must have an $MFT bitmap bit;
 *   7 both bitmaps are compared with the rebuilt ones (and replaced);
 *   8 every folder's index is compared with its names (and rewritten);
 *   9 everything is written back.
 *
 * Names share a folder only when their units are equal, or when both are
 * Win32 or DOS names equal under $UpCase: names in the POSIX namespace may
 * differ in case alone (another system may have made "a" beside "A"), and
 * a file's DOS name beside its own long name is no clash.
 *
 * The indexes are rewritten after the bitmaps are replaced, so the blocks
 * a rewrite takes and gives up go through an allocator that already holds
 * the rebuilt state.
 *
 * A problem is damage the repair does not mend: the first one's text is
 * kept in the report, every later phase is skipped and the run answers
 * -10003. Errors (-12, device read errors) end the run at once.
 *
 * Layer 28 (see ntfs_internal.h).
 */
#include "ntfs_internal.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <random>

namespace {

enum : uint8_t {
    ST_NONE = 0,
    ST_FILE = 1,
    ST_DIR = 2,
    ST_EXTENT = 3,
    ST_GONE = 4, /* an extension record found stray, until its names are dropped */
};

/* Records below this number are the system's own: never freed or counted as stray. */
constexpr uint64_t FIRST_CHECKED_RECORD = 24;
/* Records below this number must always be marked in the $MFT bitmap. */
constexpr uint64_t MARKED_SYSTEM_RECORDS = 16;
constexpr uint32_t FN_MIN_LENGTH = 68;

struct extent_entry {
    uint64_t record;
    uint64_t base;
};

struct name_entry {
    uint64_t parent;      /* record number of the folder */
    uint64_t file;        /* the base record of the file */
    uint64_t holder;      /* the record that holds this $FILE_NAME */
    uint64_t offset;      /* of the value copy in the name buffer */
    uint32_t length;      /* of the value copy: 66 + 2 x units */
    uint16_t parent_seq;  /* sequence number of the parent reference */
    uint8_t dropped;
};

struct repair_run {
    ntfs_volume *vol;
    ntfs_repair_report *report;
    int fix;
    int problem;
    uint64_t count;               /* records */
    uint8_t *state;               /* ST_* per record */
    uint16_t *seq;                /* sequence number per readable record */
    uint8_t *disk_bitmap;         /* $Bitmap as read */
    uint64_t disk_bitmap_length;
    uint8_t *disk_mft_bitmap;     /* the $MFT bitmap as read */
    uint64_t disk_mft_bitmap_length;
    uint8_t *rebuilt;             /* the cluster bitmap the records claim */
    uint64_t rebuilt_length;
    extent_entry *extents;
    uint64_t extent_count;
    uint64_t extent_capacity;
    name_entry *names;
    uint64_t name_count;
    uint64_t name_capacity;
    uint8_t *buffer;              /* the $FILE_NAME copies */
    uint64_t buffer_used;
    uint64_t buffer_capacity;
    extent_entry *bad_names;      /* file and holder of each $FILE_NAME too damaged to enter */
    uint64_t bad_name_count;
    uint64_t bad_name_capacity;
    uint64_t *unlinked;           /* base records with names and a link count of 0 */
    uint64_t unlinked_count;
    uint64_t unlinked_capacity;
    /* Counting by digest: names are not kept but summed, and the folders'
     * entries must sum the same (see check_by_digest). */
    int digest;
    int need_table;               /* something only the name table can settle */
    int need_all;                 /* ... and the table must hold every name */
    uint8_t *named;               /* per record: a name reaches the file */
    uint64_t seed;
    uint64_t name_sum[2];
    uint64_t name_total;
    uint64_t *folder_sum;         /* per record: its names' digests less its entries' */
    /* Folders whose names and index the count by digest vouched for (one
     * bit per record): the name table leaves their names out, and the
     * name phases leave their indexes alone (see check_by_digest). Null:
     * every name is kept. */
    uint8_t *sound;
    uint64_t sound_count;         /* records the bits cover */
    uint8_t *named_out;           /* per record (bits): a name left out of the table reaches the file */
    /* Boot sectors to write when the pass ends mended: where, and what. */
    uint64_t sector_at[2];
    uint8_t *sector_data[2];
    int sectors;
};

inline bool bit_test(const uint8_t *bits, uint64_t n)
{
    return (bits[n >> 3] >> (n & 7)) & 1;
}

inline void bit_put(uint8_t *bits, uint64_t n, bool set)
{
    if (set)
        bits[n >> 3] |= static_cast<uint8_t>(1u << (n & 7));
    else
        bits[n >> 3] &= static_cast<uint8_t>(~(1u << (n & 7)));
}

inline uint8_t *name_value(const repair_run *r, const name_entry &e)
{
    return r->buffer + e.offset;
}

inline uint32_t name_units(const repair_run *r, const name_entry &e)
{
    return name_value(r, e)[NTFS_FN_NAME_LENGTH];
}

inline uint8_t name_space(const repair_run *r, const name_entry &e)
{
    return name_value(r, e)[NTFS_FN_NAMESPACE];
}

} // namespace

/* ---- problems and reading ------------------------------------------------ */

/* Keeps the first problem's text; from then on nothing more is mended. */
__attribute__((format(printf, 2, 3))) static void ntfs_repair_problem(repair_run *r, const char *format, ...)
{
    if (!r->problem) {
        va_list ap;
        va_start(ap, format);
        vsnprintf(r->report->problem, sizeof r->report->problem, format, ap);
        va_end(ap);
    }
    r->problem = 1;
}

/* A sector the repair writes at its end, with the rest of its mends. */
static int plan_sector(repair_run *r, uint64_t offset, const uint8_t *data)
{
    if (r->sectors == 2)
        return NTFS_EIO;
    uint8_t *copy = static_cast<uint8_t *>(malloc(r->vol->sector_size));
    if (!copy)
        return NTFS_ENOMEM;
    std::memcpy(copy, data, r->vol->sector_size);
    r->sector_at[r->sectors] = offset;
    r->sector_data[r->sectors++] = copy;
    return 0;
}

static void free_planned(repair_run *r)
{
    for (int i = 0; i < r->sectors; i++)
        free(r->sector_data[i]);
    r->sectors = 0;
}

static int plain_error(int rc)
{
    return rc < -10000 || rc == NTFS_ENOATTR || rc == NTFS_ENOENT ? NTFS_EIO : rc;
}

/* The whole unnamed attribute of a record in a new buffer (8 spare zero
 * bytes behind it). A short read is -5. */
static int ntfs_repair_read_attr(ntfs_volume *vol, uint64_t record, uint32_t type, uint8_t **out, uint64_t *length)
{
    ntfs_attr *h = nullptr;
    int rc = ntfs_attr_open(vol, record, type, nullptr, 0, &h);
    if (rc < 0)
        return plain_error(rc);
    uint64_t size = h->data_size;
    if (size > (1ull << 36)) {
        ntfs_attr_free(h);
        return NTFS_EIO;
    }
    uint8_t *buf = static_cast<uint8_t *>(calloc(1, size + 8));
    if (!buf) {
        ntfs_attr_free(h);
        return NTFS_ENOMEM;
    }
    for (uint64_t off = 0; off < size;) {
        uint64_t n = size - off < 1048576 ? size - off : 1048576;
        int64_t got = ntfs_attr_pread(vol, h, off, buf + off, n);
        if (got < 0 || static_cast<uint64_t>(got) != n) {
            rc = got < 0 ? plain_error(static_cast<int>(got)) : NTFS_EIO;
            break;
        }
        off += n;
    }
    ntfs_attr_free(h);
    if (rc < 0) {
        free(buf);
        return rc;
    }
    *out = buf;
    *length = size;
    return 0;
}

/* The MFT change time of a record's resident $STANDARD_INFORMATION; 0 when unreadable. */
static uint64_t ntfs_repair_change_time(ntfs_volume *vol, uint64_t record)
{
    ntfs_cache_entry *e = nullptr;
    if (ntfs_mft_get(vol, record, &e) < 0)
        return 0;
    uint64_t t = 0;
    int off = ntfs_rec_find(vol, e->data, NTFS_AT_STANDARD_INFORMATION, nullptr, 0);
    if (off > 0) {
        const uint8_t *a = e->data + off;
        if (a[NTFS_ATTR_NONRESIDENT] == 0 && ntfs_attr_value_length_of(a) >= NTFS_SI_CHANGE + 8)
            t = le64(ntfs_attr_value_of(a) + NTFS_SI_CHANGE);
    }
    ntfs_cache_put(vol, e);
    return t;
}

/* ---- claiming clusters ----------------------------------------------------- */

enum { RUNS_RELEASE = 0, RUNS_CLAIM = 1 };

/* The first set bit in [first, first + count), or first + count. */
static uint64_t first_set(const uint8_t *bits, uint64_t first, uint64_t count)
{
    uint64_t n = first, end = first + count;
    while (n < end) {
        if ((n & 7) == 0 && end - n >= 8 && bits[n >> 3] == 0) {
            n += 8;
            continue;
        }
        if (bit_test(bits, n))
            return n;
        n++;
    }
    return end;
}

static void set_range(uint8_t *bits, uint64_t first, uint64_t count, bool set)
{
    uint64_t n = first, end = first + count;
    while (n < end) {
        if ((n & 7) == 0 && end - n >= 8) {
            uint64_t bytes = (end - n) >> 3;
            std::memset(bits + (n >> 3), set ? 0xFF : 0, bytes);
            n += bytes << 3;
            continue;
        }
        bit_put(bits, n, set);
        n++;
    }
}

/*
 * Claims (or releases) in the rebuilt bitmap every allocated run of the
 * non-resident attribute at a, held by record `record`. A malformed
 * attribute, a runlist that does not decode, a run outside the volume or
 * a cluster claimed twice is a problem. Answers 0 or -12.
 */
static int ntfs_repair_check_runs(repair_run *r, const uint8_t *a, int mode, uint64_t record, bool whole)
{
    ntfs_volume *vol = r->vol;
    unsigned long long rec = record;
    uint32_t length = ntfs_attr_length_of(a);
    uint32_t pairs = le16(a + NTFS_ATTR_PAIRS_OFFSET);
    if (length < 64 || pairs < 64 || pairs > length) {
        ntfs_repair_problem(r, "record %llu: malformed attribute", rec);
        return 0;
    }
    ntfs_runlist rl = {};
    uint64_t lowest = le64(a + NTFS_ATTR_LOWEST_VCN);
    if (mode == RUNS_CLAIM && lowest == 0 && le64(a + NTFS_ATTR_DATA_SIZE) > le64(a + NTFS_ATTR_ALLOCATED_SIZE)) {
        ntfs_repair_problem(r, "record %llu: a stream claims more than it holds", rec);
        return 0;
    }
    int rc = ntfs_rl_decode_from(vol, &rl, a + pairs, length - pairs, lowest);
    if (rc == NTFS_ENOMEM) {
        ntfs_rl_free(&rl);
        return rc;
    }
    if (rc < 0) {
        ntfs_rl_free(&rl);
        ntfs_repair_problem(r, "record %llu: unreadable extent list", rec);
        return 0;
    }
    /* A system file held in one record: its last VCN is where its runs
     * end, and its allocated size is what they hold (the ntfs-3g tools
     * check both). */
    if (mode == RUNS_CLAIM && whole && record < MARKED_SYSTEM_RECORDS && lowest == 0 &&
        le64(a + NTFS_ATTR_HIGHEST_VCN) + 1 != ntfs_rl_end(&rl)) {
        ntfs_rl_free(&rl);
        ntfs_repair_problem(r, "system file %llu: its last VCN is not where its extents end", rec);
        return 0;
    }
    /* A system file held in one extent: its allocated size is what its
     * runs hold (the ntfs-3g tools check it as well). An attribute whose
     * record has an attribute list may go on in extension records. */
    if (mode == RUNS_CLAIM && whole && record < MARKED_SYSTEM_RECORDS && lowest == 0 &&
        le64(a + NTFS_ATTR_HIGHEST_VCN) + 1 == ntfs_rl_end(&rl) &&
        le64(a + NTFS_ATTR_ALLOCATED_SIZE) != ntfs_rl_end(&rl) << vol->cluster_shift) {
        ntfs_rl_free(&rl);
        ntfs_repair_problem(r, "system file %llu: its allocated size does not match its extents", rec);
        return 0;
    }
    /* $MFTMirr's data starts where the boot sector places the mirror
     * (the ntfs-3g tools refuse the volume otherwise). */
    if (mode == RUNS_CLAIM && record == NTFS_REC_MFTMIRR && lowest == 0 && ntfs_attr_type_of(a) == NTFS_AT_DATA &&
        (rl.count == 0 || rl.runs[0].lcn != static_cast<int64_t>(vol->mftmirr_cluster))) {
        ntfs_rl_free(&rl);
        ntfs_repair_problem(r, "system file 1 ($MFTMirr) is not where the boot sector places it");
        return 0;
    }
    for (uint64_t i = 0; i < rl.count; i++) {
        const ntfs_run *run = &rl.runs[i];
        if (run->lcn == NTFS_LCN_HOLE)
            continue;
        uint64_t first = static_cast<uint64_t>(run->lcn);
        if (run->lcn < 0 || first >= vol->clusters || run->length > vol->clusters - first) {
            ntfs_repair_problem(r, "record %llu: extent outside the volume", rec);
            break;
        }
        if (mode == RUNS_CLAIM) {
            uint64_t taken = first_set(r->rebuilt, first, run->length);
            if (taken < first + run->length) {
                ntfs_repair_problem(r, "cluster %llu belongs to two files (second: record %llu)",
                                    static_cast<unsigned long long>(taken), rec);
                break;
            }
        }
        set_range(r->rebuilt, first, run->length, mode == RUNS_CLAIM);
    }
    ntfs_rl_free(&rl);
    return 0;
}

/* Room for one more item in a table that starts at `first` items and
 * doubles; false when memory runs out (the table is kept). */
template <typename T> static bool table_room(T **items, uint64_t count, uint64_t *capacity, uint64_t first)
{
    if (count < *capacity)
        return true;
    uint64_t grown_capacity = *capacity ? *capacity * 2 : first;
    auto *grown = static_cast<T *>(realloc(*items, grown_capacity * sizeof(T)));
    if (!grown)
        return false;
    *items = grown;
    *capacity = grown_capacity;
    return true;
}

/* ---- the name table ---------------------------------------------------------- */

/* A $FILE_NAME value that holds its whole name. */
static bool fn_value_ok(const uint8_t *value, uint32_t value_length)
{
    if (value_length < FN_MIN_LENGTH)
        return false;
    uint32_t units = value[NTFS_FN_NAME_LENGTH];
    return units > 0 && NTFS_FN_NAME + 2 * units <= value_length;
}

/* Copies a value into the shared name buffer; its offset, or -12. */
static int64_t store_copy(repair_run *r, const uint8_t *value, uint32_t length)
{
    if (r->buffer_capacity - r->buffer_used < length) {
        uint64_t capacity = r->buffer_capacity ? r->buffer_capacity : 65536;
        while (capacity - r->buffer_used < length)
            capacity *= 2;
        auto *grown = static_cast<uint8_t *>(realloc(r->buffer, capacity));
        if (!grown)
            return NTFS_ENOMEM;
        r->buffer = grown;
        r->buffer_capacity = capacity;
    }
    int64_t at = static_cast<int64_t>(r->buffer_used);
    std::memcpy(r->buffer + r->buffer_used, value, length);
    r->buffer_used += length;
    return at;
}

/* Two independent 64-bit digests of a name as its folder sees it: the
 * parent reference, the file, the namespace and the units. The seed is
 * new for every run, so that no volume can be made whose names and
 * entries differ and still sum alike. */
static void name_digest(uint64_t seed, uint64_t file, const uint8_t *value, uint64_t out[2])
{
    uint32_t units = value[NTFS_FN_NAME_LENGTH];
    uint64_t h0 = 0x9E3779B97F4A7C15ull ^ seed ^ file;
    uint64_t h1 = 0xC2B2AE3D27D4EB4Full ^ (seed >> 17 | seed << 47) ^ (file * 0x165667B19E3779F9ull);
    auto mix = [&](uint64_t w) {
        h0 = (h0 ^ w) * 0xFF51AFD7ED558CCDull;
        h0 ^= h0 >> 32;
        h1 = (h1 + w) * 0xC4CEB9FE1A85EC53ull;
        h1 ^= h1 >> 29;
    };
    mix(le64(value + NTFS_FN_PARENT));
    mix(static_cast<uint64_t>(units) | static_cast<uint64_t>(value[NTFS_FN_NAMESPACE]) << 8);
    const uint8_t *name = value + NTFS_FN_NAME;
    uint32_t bytes = 2 * units, at = 0;
    for (; at + 8 <= bytes; at += 8)
        mix(le64(name + at));
    uint64_t tail = 0;
    for (uint32_t i = 0; at + i < bytes; i++)
        tail |= static_cast<uint64_t>(name[at + i]) << (8 * i);
    mix(tail ^ (static_cast<uint64_t>(bytes) << 56));
    h0 ^= h0 >> 33;
    h0 *= 0xC4CEB9FE1A85EC53ull;
    h0 ^= h0 >> 33;
    h1 ^= h1 >> 31;
    h1 *= 0x94D049BB133111EBull;
    h1 ^= h1 >> 31;
    out[0] = h0;
    out[1] = h1;
}

/* Is the name's folder one the count by digest vouched for? */
static bool in_sound_folder(const repair_run *r, const uint8_t *value)
{
    uint64_t parent = le64(value + NTFS_FN_PARENT) & NTFS_REF_MASK;
    return r->sound && parent < r->sound_count && bit_test(r->sound, parent);
}

static bool sound_folder(const repair_run *r, uint64_t dir)
{
    return r->sound && dir < r->sound_count && bit_test(r->sound, dir);
}

/* Does a name the table left out reach the file? */
static bool named_elsewhere(const repair_run *r, uint64_t file)
{
    return r->named_out && file < r->count && bit_test(r->named_out, file);
}

static int add_name(repair_run *r, const uint8_t *value, uint32_t value_length, uint64_t file, uint64_t holder)
{
    if (value_length < FN_MIN_LENGTH)
        return 0;
    uint32_t units = value[NTFS_FN_NAME_LENGTH];
    uint32_t length = NTFS_FN_NAME + 2 * units;
    if (units == 0 || length > value_length)
        return 0;
    if (r->digest) {
        uint64_t d[2];
        name_digest(r->seed, file, value, d);
        r->name_sum[0] += d[0];
        r->name_sum[1] += d[1];
        r->name_total++;
        if (file < r->count)
            r->named[file] = 1;
        uint64_t parent = le64(value + NTFS_FN_PARENT) & NTFS_REF_MASK;
        if (parent < r->count)
            r->folder_sum[parent] += d[0];
        return 0;
    }
    if (in_sound_folder(r, value)) {
        if (file < r->count)
            bit_put(r->named_out, file, true);
        return 0;
    }
    if (!table_room(&r->names, r->name_count, &r->name_capacity, 1024))
        return NTFS_ENOMEM;
    int64_t at = store_copy(r, value, length);
    if (at < 0)
        return static_cast<int>(at);
    name_entry *e = &r->names[r->name_count++];
    e->parent = le64(value + NTFS_FN_PARENT) & NTFS_REF_MASK;
    e->parent_seq = static_cast<uint16_t>(le64(value + NTFS_FN_PARENT) >> 48);
    e->file = file;
    e->holder = holder;
    e->offset = static_cast<uint64_t>(at);
    e->length = length;
    e->dropped = 0;
    return 0;
}

static void compact_names(repair_run *r)
{
    uint64_t kept = 0;
    for (uint64_t i = 0; i < r->name_count; i++)
        if (!r->names[i].dropped)
            r->names[kept++] = r->names[i];
    r->name_count = kept;
}

/*
 * Order of the name table: by parent, then by the names under $UpCase,
 * then (for names equal under $UpCase) unit by unit, as indexes keep such
 * names side by side.
 */
static int ntfs_repair_name_cmp(const repair_run *r, const name_entry &a, const name_entry &b)
{
    if (a.parent != b.parent)
        return a.parent < b.parent ? -1 : 1;
    const uint8_t *va = name_value(r, a), *vb = name_value(r, b);
    uint32_t la = va[NTFS_FN_NAME_LENGTH], lb = vb[NTFS_FN_NAME_LENGTH];
    int c = ntfs_name_cmp(r->vol, reinterpret_cast<const uint16_t *>(va + NTFS_FN_NAME), la, vb + NTFS_FN_NAME, lb);
    if (c != 0)
        return c;
    for (uint32_t i = 0; i < la && i < lb; i++) {
        uint16_t ua = le16(va + NTFS_FN_NAME + 2 * i), ub = le16(vb + NTFS_FN_NAME + 2 * i);
        if (ua != ub)
            return ua < ub ? -1 : 1;
    }
    return la == lb ? 0 : (la < lb ? -1 : 1);
}

/* Bottom-up merge sort (stable) with one scratch table. */
static int ntfs_repair_sort_names(repair_run *r)
{
    uint64_t n = r->name_count;
    if (n < 2)
        return 0;
    auto *scratch = static_cast<name_entry *>(malloc(n * sizeof(name_entry)));
    if (!scratch)
        return NTFS_ENOMEM;
    name_entry *from = r->names, *to = scratch;
    for (uint64_t width = 1; width < n; width *= 2) {
        for (uint64_t lo = 0; lo < n; lo += 2 * width) {
            uint64_t mid = lo + width < n ? lo + width : n;
            uint64_t hi = lo + 2 * width < n ? lo + 2 * width : n;
            uint64_t i = lo, j = mid, k = lo;
            while (i < mid && j < hi)
                to[k++] = ntfs_repair_name_cmp(r, from[j], from[i]) < 0 ? from[j++] : from[i++];
            while (i < mid)
                to[k++] = from[i++];
            while (j < hi)
                to[k++] = from[j++];
        }
        name_entry *t = from;
        from = to;
        to = t;
    }
    if (from != r->names)
        std::memcpy(r->names, from, n * sizeof *from);
    free(scratch);
    return 0;
}

/*
 * The resident $FILE_NAME of a record whose value starts with the table
 * copy `value` (length bytes, the whole name); its offset or 0.
 */
static int find_name_value(const ntfs_volume *vol, const uint8_t *record, const uint8_t *value, uint32_t length)
{
    int off;
    for (off = ntfs_rec_attr_first(vol, record); off > 0;
         off = ntfs_rec_attr_next(vol, record, static_cast<uint32_t>(off))) {
        const uint8_t *a = record + off;
        if (ntfs_attr_type_of(a) != NTFS_AT_FILE_NAME || a[NTFS_ATTR_NONRESIDENT] != 0 ||
            ntfs_attr_value_length_of(a) < length)
            continue;
        if (std::memcmp(ntfs_attr_value_of(a), value, length) == 0)
            return off;
    }
    return 0;
}

/* Writes `value` over the holder's $FILE_NAME equal to `old` (same length).
 * Answers 1 when done, 0 when no such name is there, or an error. */
static int rewrite_name(repair_run *r, const name_entry &e, const uint8_t *old, const uint8_t *value)
{
    ntfs_cache_entry *rec = nullptr;
    int rc = ntfs_mft_get(r->vol, e.holder, &rec);
    if (rc < 0)
        return rc == NTFS_ENOMEM ? rc : 0;
    int off = find_name_value(r->vol, rec->data, old, e.length);
    if (off > 0) {
        std::memcpy(ntfs_attr_value_of(rec->data + off), value, e.length);
        ntfs_cache_dirty(r->vol, rec);
        ntfs_acache_drop(r->vol, e.file);
    }
    ntfs_cache_put(r->vol, rec);
    return off > 0 ? 1 : 0;
}

/* ---- phase 1: the record walk ------------------------------------------------ */

/* Tells a record that does not decode from one the device cannot read. */
static int device_reads_record(repair_run *r, uint64_t number)
{
    ntfs_volume *vol = r->vol;
    uint8_t *buf = static_cast<uint8_t *>(malloc(vol->record_size));
    if (!buf)
        return NTFS_ENOMEM;
    int rc = ntfs_rl_pread(vol, &vol->mft_rl, number * vol->record_size, buf, vol->record_size);
    free(buf);
    return rc;
}

/* $MFT's own record: its times, and its name, its data from VCN 0 in
 * clusters and its bitmap (with an attribute list, these may live in
 * extension records, which the list's own check covers). */
static bool mft_record_whole(const ntfs_volume *vol, const uint8_t *image)
{
    bool info = false, name = false, data = false, bitmap = false, list = false;
    for (int off = ntfs_rec_attr_first(vol, image); off > 0;
         off = ntfs_rec_attr_next(vol, image, static_cast<uint32_t>(off))) {
        const uint8_t *a = image + off;
        uint32_t type = ntfs_attr_type_of(a);
        bool unnamed = ntfs_attr_name_length_of(a) == 0;
        info |= type == NTFS_AT_STANDARD_INFORMATION;
        name |= type == NTFS_AT_FILE_NAME;
        list |= type == NTFS_AT_ATTRIBUTE_LIST;
        bitmap |= type == NTFS_AT_BITMAP && unnamed;
        data |= type == NTFS_AT_DATA && unnamed && a[NTFS_ATTR_NONRESIDENT] != 0 &&
                le64(a + NTFS_ATTR_LOWEST_VCN) == 0;
    }
    return info && (list || (name && data && bitmap));
}

/*
 * Every entry of a base record's attribute list must name the base itself
 * or a record in use that carries the base's reference (number and
 * sequence) and whose own sequence number the entry gives. The list is
 * read from the base record as stored. Answers 0 (possibly with a
 * problem) or an error.
 */
static int check_list_entries(repair_run *r, uint64_t n, const uint8_t *image)
{
    ntfs_volume *vol = r->vol;
    unsigned long long rec = n;
    int off = ntfs_rec_find(vol, image, NTFS_AT_ATTRIBUTE_LIST, nullptr, 0);
    if (off <= 0)
        return 0;
    const uint8_t *a = image + off;
    uint8_t *list = nullptr;
    uint64_t length = 0;
    if (a[NTFS_ATTR_NONRESIDENT] == 0) {
        length = ntfs_attr_value_length_of(a);
        list = static_cast<uint8_t *>(malloc(length + 1));
        if (!list)
            return NTFS_ENOMEM;
        std::memcpy(list, ntfs_attr_value_of(a), length);
    } else {
        uint32_t pairs = le16(a + NTFS_ATTR_PAIRS_OFFSET);
        length = le64(a + NTFS_ATTR_DATA_SIZE);
        if (pairs < 64 || pairs > ntfs_attr_length_of(a) || length > NTFS_ATTR_LIST_MAX) {
            ntfs_repair_problem(r, "record %llu: its attribute list is damaged", rec);
            return 0;
        }
        ntfs_runlist rl = {};
        int rc = ntfs_rl_decode(vol, &rl, a + pairs, ntfs_attr_length_of(a) - pairs, 0);
        list = rc == 0 ? static_cast<uint8_t *>(malloc(length + 1)) : nullptr;
        if (rc == 0 && !list)
            rc = NTFS_ENOMEM;
        if (rc == 0)
            rc = ntfs_rl_pread(vol, &rl, 0, list, length);
        ntfs_rl_free(&rl);
        if (rc == NTFS_ENOMEM) {
            free(list);
            return rc;
        }
        if (rc < 0) {
            free(list);
            ntfs_repair_problem(r, "record %llu: its attribute list is unreadable", rec);
            return 0;
        }
    }
    /* A list that leaves out attributes of the base record cannot be
     * trusted for the rest either: opening the file refuses it. */
    ntfs_inode inode;
    int opened = ntfs_inode_open(vol, n, &inode);
    if (opened == 0)
        ntfs_inode_close(&inode);
    if (opened == NTFS_ENOMEM) {
        free(list);
        return opened;
    }
    if (opened < 0) {
        free(list);
        ntfs_repair_problem(r, "record %llu: its attribute list is damaged", rec);
        return 0;
    }
    int rc = 0;
    uint16_t own_seq = le16(image + NTFS_REC_SEQUENCE);
    for (uint64_t at = 0; at + 26 <= length && rc == 0 && !r->problem;) {
        const uint8_t *entry = list + at;
        uint16_t entry_length = le16(entry + 4);
        if (entry_length < 26 || entry_length > length - at) {
            ntfs_repair_problem(r, "record %llu: its attribute list is damaged", rec);
            break;
        }
        at += entry_length;
        uint64_t ref = le64(entry + 16);
        uint64_t other = ref & NTFS_REF_MASK;
        uint16_t seq = static_cast<uint16_t>(ref >> 48);
        if (other == n)
            continue;
        bool belongs = false;
        ntfs_cache_entry *x = nullptr;
        if (other < r->count && (rc = ntfs_mft_get(vol, other, &x)) == 0) {
            uint64_t base = le64(x->data + NTFS_REC_BASE);
            uint16_t base_seq = static_cast<uint16_t>(base >> 48);
            belongs = (le16(x->data + NTFS_REC_FLAGS) & NTFS_RECORD_IN_USE) && (base & NTFS_REF_MASK) == n &&
                      (base_seq == 0 || base_seq == own_seq) &&
                      (seq == 0 || seq == le16(x->data + NTFS_REC_SEQUENCE));
            ntfs_cache_put(vol, x);
        }
        if (rc == NTFS_ENOMEM)
            break;
        rc = 0;
        if (!belongs)
            ntfs_repair_problem(r, "record %llu: its attribute list names record %llu, which is not one of its own",
                                rec, static_cast<unsigned long long>(other));
    }
    free(list);
    return rc;
}

/*
 * The shape of an index root a mount opens ($Secure's, the root folder's):
 * a block size that is a power of two, an index header that fits the
 * value, and a chain of entries that ends with the last entry exactly
 * where the header says the entries end.
 */
static bool index_root_ok(const uint8_t *a)
{
    uint32_t length = ntfs_attr_value_length_of(a);
    if (le16(a + NTFS_ATTR_VALUE_OFFSET) + static_cast<uint64_t>(length) > ntfs_attr_length_of(a) || length < 32)
        return false;
    const uint8_t *v = ntfs_attr_value_of(a);
    uint32_t block = le32(v + 8);
    if (block == 0 || (block & (block - 1)) != 0)
        return false;
    const uint8_t *node = v + 16;
    uint32_t first = le32(node), end = le32(node + 4), allocated = le32(node + 8);
    if (first < 16 || (first & 7) || end < first + 16 || allocated < end || allocated > length - 16)
        return false;
    for (uint32_t pos = first;;) {
        if (end - pos < 16)
            return false;
        uint32_t entry = le16(node + pos + 8);
        if (entry < 16 || (entry & 7) || entry > end - pos)
            return false;
        pos += entry;
        if (le16(node + pos - entry + 12) & NTFS_IE_LAST)
            return pos == end;
    }
}

/* The attribute's name as text for a message (units beyond ASCII as '?'). */
static void attr_name_text(const uint8_t *a, char *out, size_t size)
{
    const uint8_t *name = a + le16(a + NTFS_ATTR_NAME_OFFSET);
    size_t i = 0;
    for (; i < ntfs_attr_name_length_of(a) && i + 1 < size; i++) {
        uint16_t u = le16(name + 2 * i);
        out[i] = u >= 0x20 && u < 0x7F ? static_cast<char>(u) : '?';
    }
    out[i] = 0;
}

/* The system files a mount reads whole, and those it opens. */
static bool read_whole(uint64_t n)
{
    return n == NTFS_REC_MFT || n == NTFS_REC_MFTMIRR || n == NTFS_REC_ATTRDEF || n == NTFS_REC_BITMAP ||
           n == NTFS_REC_UPCASE;
}

static bool opened_by_mount(uint64_t n)
{
    return read_whole(n) || n == NTFS_REC_LOGFILE || n == NTFS_REC_VOLUME || n == NTFS_REC_ROOT ||
           n == NTFS_REC_SECURE;
}

/*
 * An attribute of system record n in the shape a mount needs (the ntfs-3g
 * tools refuse the volume otherwise): the files read whole keep their
 * data plain and wholly initialized, with no compression unit and no
 * encrypted mark; what a mount opens has whole, unnamed standard
 * information and is initialized no further than it holds; the root
 * folder's index root is in shape; the NTFS version is one a mount knows;
 * a record without an attribute list holds its attributes from VCN 0.
 * Answers false after noting the problem.
 */
static bool system_attr_sound(repair_run *r, uint64_t n, const uint8_t *a, bool whole)
{
    unsigned long long rec = n;
    uint32_t type = ntfs_attr_type_of(a);
    bool resident = a[NTFS_ATTR_NONRESIDENT] == 0;
    if (read_whole(n) && type == NTFS_AT_DATA && ntfs_attr_name_length_of(a) == 0 &&
        (le16(a + NTFS_ATTR_FLAGS) & (NTFS_ATTR_FLAG_COMPRESSION_MASK | NTFS_ATTR_FLAG_ENCRYPTED | NTFS_ATTR_FLAG_SPARSE))) {
        ntfs_repair_problem(r, "system file %llu: its data is marked compressed, encrypted or sparse", rec);
        return false;
    }
    if (read_whole(n) && !resident && a[NTFS_ATTR_COMPRESSION_UNIT] != 0) {
        ntfs_repair_problem(r, "system file %llu: an attribute has a compression unit", rec);
        return false;
    }
    if (!resident && whole && le64(a + NTFS_ATTR_LOWEST_VCN) != 0) {
        ntfs_repair_problem(r, "system file %llu: an attribute does not start at VCN 0", rec);
        return false;
    }
    if (type == NTFS_AT_STANDARD_INFORMATION && opened_by_mount(n) &&
        (!resident || ntfs_attr_value_length_of(a) < 48 || ntfs_attr_name_length_of(a) != 0)) {
        ntfs_repair_problem(r, "system file %llu: its standard information is damaged", rec);
        return false;
    }
    if (!resident && opened_by_mount(n) &&
        le64(a + NTFS_ATTR_INITIALIZED_SIZE) > le64(a + NTFS_ATTR_ALLOCATED_SIZE)) {
        ntfs_repair_problem(r, "system file %llu: an attribute is initialized past what it holds", rec);
        return false;
    }
    if (!resident && read_whole(n) && type == NTFS_AT_DATA && ntfs_attr_name_length_of(a) == 0 &&
        le64(a + NTFS_ATTR_INITIALIZED_SIZE) < le64(a + NTFS_ATTR_DATA_SIZE)) {
        ntfs_repair_problem(r, "system file %llu: its data is initialized only in part", rec);
        return false;
    }
    if (n == NTFS_REC_ROOT && type == NTFS_AT_INDEX_ROOT && resident && !index_root_ok(a)) {
        ntfs_repair_problem(r, "system file 5: the root folder's index root is damaged");
        return false;
    }
    if (type == NTFS_AT_STANDARD_INFORMATION && read_whole(n) &&
        (le32(ntfs_attr_value_of(a) + NTFS_SI_ATTRIBUTES) & NTFS_FILE_ATTR_ENCRYPTED)) {
        ntfs_repair_problem(r, "system file %llu: it is marked encrypted", rec);
        return false;
    }
    if (type == NTFS_AT_VOLUME_INFORMATION && n == NTFS_REC_VOLUME && resident) {
        const uint8_t *v = ntfs_attr_value_of(a);
        bool cut = ntfs_attr_value_length_of(a) < 12;
        unsigned major = cut ? 0 : v[8], minor = cut ? 0 : v[9];
        if (cut || major > 3 || (major == 3 && minor > 1)) {
            ntfs_repair_problem(r, "the volume gives NTFS version %u.%u, which no mount knows", major, minor);
            return false;
        }
    }
    return true;
}

/*
 * A record whose header gives a wrong place for its update sequence array
 * (an odd offset, say) while the array still sits where the layout puts it
 * (at 48, after the record's own number) and its number ends every sector:
 * only the offset is damaged, and the record is whole once it is set
 * right. Such a record enters the cache mended (the walk counts it, and a
 * repair writes it). Answers 1 with a referenced entry, 0 when the record
 * is not such a one, or an error.
 */
static int mend_update_sequence(repair_run *r, uint64_t n, ntfs_cache_entry **out)
{
    ntfs_volume *vol = r->vol;
    uint32_t size = vol->record_size;
    uint8_t *buf = static_cast<uint8_t *>(malloc(size));
    if (!buf)
        return NTFS_ENOMEM;
    int rc = ntfs_rl_pread(vol, &vol->mft_rl, n * size, buf, size);
    uint32_t count = size / 512 + 1;
    bool mendable = rc == 0 && std::memcmp(buf, "FILE", 4) == 0 && le16(buf + NTFS_REC_USA_OFFSET) != 48 &&
                    le16(buf + NTFS_REC_USA_COUNT) == count && 48 + 2 * count <= le16(buf + NTFS_REC_ATTRS_OFFSET) &&
                    le32(buf + 44) == static_cast<uint32_t>(n);
    for (uint32_t i = 1; mendable && i < count; i++)
        mendable = le16(buf + i * 512 - 2) == le16(buf + 48);
    if (mendable) {
        put16(buf + NTFS_REC_USA_OFFSET, 48);
        mendable = ntfs_fixup_decode(buf, size, "FILE") == 0 && ntfs_mft_check_header(vol, buf, n) == 0;
    }
    ntfs_cache_entry *e = nullptr;
    if (rc == 0 && mendable && (rc = ntfs_cache_insert(vol, NTFS_OWNER_MFT, n, size, &e)) == 0) {
        std::memcpy(e->data, buf, size);
        e->mended = 1;
        *out = e;
    }
    free(buf);
    return rc < 0 ? rc : mendable ? 1 : 0;
}

/*
 * Compressed data is read as a read would, unit by unit: what a read
 * refuses (a compression unit other than 16 clusters, a damaged LZNT1
 * stream) is damage to the file that no repair mends. Counting passes
 * only: a repair counts first and does not start after a problem.
 */
static int check_compressed(repair_run *r, uint64_t file, const uint8_t *a)
{
    uint16_t flags = le16(a + NTFS_ATTR_FLAGS);
    if (r->fix || !a[NTFS_ATTR_NONRESIDENT] || !(flags & NTFS_ATTR_FLAG_COMPRESSION_MASK) ||
        (flags & NTFS_ATTR_FLAG_ENCRYPTED) || le64(a + NTFS_ATTR_LOWEST_VCN) != 0)
        return 0;
    ntfs_volume *vol = r->vol;
    unsigned long long rec = file;
    uint16_t name[255];
    uint32_t name_length = ntfs_attr_name_length_of(a);
    const uint8_t *units = a + le16(a + NTFS_ATTR_NAME_OFFSET);
    for (uint32_t i = 0; i < name_length; i++)
        name[i] = le16(units + 2 * i);
    ntfs_attr *h = nullptr;
    int rc = ntfs_attr_open(vol, file, ntfs_attr_type_of(a), name, name_length, &h);
    if (rc == NTFS_ENOMEM)
        return rc;
    const uint64_t piece = 65536;
    uint8_t *buf = rc == 0 ? static_cast<uint8_t *>(malloc(piece)) : nullptr;
    if (rc == 0 && !buf) {
        ntfs_attr_free(h);
        return NTFS_ENOMEM;
    }
    for (uint64_t at = 0; rc == 0 && at < h->data_size; at += piece) {
        int64_t got = ntfs_attr_pread(vol, h, at, buf, piece);
        if (got < 0)
            rc = static_cast<int>(got);
    }
    free(buf);
    if (h)
        ntfs_attr_free(h);
    if (rc == NTFS_ENOMEM)
        return rc;
    if (rc == NTFS_EOPNOTSUPP)
        ntfs_repair_problem(r, "record %llu: its data is compressed in a way this tool does not read", rec);
    else if (rc < 0)
        ntfs_repair_problem(r, "record %llu: its compressed data is damaged", rec);
    return 0;
}

static int walk_record(repair_run *r, uint64_t n)
{
    ntfs_volume *vol = r->vol;
    unsigned long long rec = n;
    ntfs_cache_entry *e = nullptr;
    int rc = ntfs_mft_get(vol, n, &e);
    if (rc == NTFS_ENOMEM)
        return rc;
    if (rc < 0 && n >= FIRST_CHECKED_RECORD) {
        rc = mend_update_sequence(r, n, &e);
        if (rc < 0 && rc != NTFS_ENOMEM)
            rc = NTFS_EIO; /* the device's answer is told below */
        else if (rc == 0)
            rc = NTFS_EIO;
        else if (rc == 1)
            rc = 0;
        if (rc == NTFS_ENOMEM)
            return rc;
    }
    if (rc == 0 && e->mended) {
        /* Counted with the records that do not read, but kept: mended. */
        r->report->unreadable_records++;
        if (r->fix) {
            e->mended = 0;
            ntfs_cache_dirty(vol, e);
        }
    }
    if (rc < 0) {
        rc = device_reads_record(r, n);
        if (rc < 0)
            return rc;
        if (n < MARKED_SYSTEM_RECORDS) {
            ntfs_repair_problem(r, "system record %llu is unreadable", rec);
        } else if (n >= FIRST_CHECKED_RECORD && n < r->disk_mft_bitmap_length * 8 &&
                   bit_test(r->disk_mft_bitmap, n)) {
            r->report->unreadable_records++;
            if (r->fix) {
                ntfs_acache_drop(vol, n);
                return ntfs_mft_wipe(vol, n);
            }
        }
        return 0;
    }
    const uint8_t *image = e->data;
    r->seq[n] = le16(image + NTFS_REC_SEQUENCE);
    r->report->records++;
    uint16_t flags = le16(image + NTFS_REC_FLAGS);
    if (!(flags & NTFS_RECORD_IN_USE)) {
        if (n <= NTFS_REC_EXTEND)
            ntfs_repair_problem(r, "system record %llu is not in use", rec);
        ntfs_cache_put(vol, e);
        return 0;
    }
    if (n <= NTFS_REC_EXTEND && le64(image + NTFS_REC_BASE) != 0) {
        ntfs_repair_problem(r, "system record %llu is marked as an extension of another record", rec);
        ntfs_cache_put(vol, e);
        return 0;
    }

    bool has_list = false, has_name = false, has_info = false, unknown = false, unordered = false;
    uint32_t unknown_type = 0, previous_type = 0;
    int off;
    for (off = ntfs_rec_attr_first(vol, image); off > 0;
         off = ntfs_rec_attr_next(vol, image, static_cast<uint32_t>(off))) {
        uint32_t type = ntfs_attr_type_of(image + off);
        has_list |= type == NTFS_AT_ATTRIBUTE_LIST;
        has_name |= type == NTFS_AT_FILE_NAME;
        has_info |= type == NTFS_AT_STANDARD_INFORMATION;
        if (!unknown && !ntfs_attr_type_known(type)) {
            unknown = true;
            unknown_type = type;
        }
        unordered |= type < previous_type;
        previous_type = type;
    }
    /* A damaged type hides what the attribute was (a file's data reads as
     * missing): nothing here can tell it back. */
    if (off >= 0 && unknown) {
        ntfs_repair_problem(r, "record %llu: an attribute has the unknown type 0x%x", rec, unknown_type);
        ntfs_cache_put(vol, e);
        return 0;
    }
    /* A system record's attributes in another order than by type: one of
     * their types was damaged (the ntfs-3g tools refuse such a record). */
    if (off >= 0 && unordered && n < MARKED_SYSTEM_RECORDS) {
        ntfs_repair_problem(r, "system record %llu: its attributes are out of order", rec);
        ntfs_cache_put(vol, e);
        return 0;
    }
    if (off >= 0 && n == NTFS_REC_MFT && !mft_record_whole(vol, image)) {
        ntfs_repair_problem(r, "system record 0 ($MFT) lacks one of its own attributes");
        ntfs_cache_put(vol, e);
        return 0;
    }
    uint64_t base = le64(image + NTFS_REC_BASE);
    /* A base record without names or a list is an extension record whose
     * base reference is lost, unless it has times of its own: then it is a
     * file that lost its names (placed in the root later). */
    if (off < 0 || (n >= FIRST_CHECKED_RECORD && base == 0 && !has_list && !has_name && !has_info)) {
        if (off < 0 && n < FIRST_CHECKED_RECORD) {
            ntfs_repair_problem(r, "system record %llu has damaged attributes", rec);
        } else {
            if (off < 0)
                r->report->unreadable_records++;
            else
                r->report->stray_extents++;
            if (r->fix) {
                ntfs_acache_drop(vol, n);
                ntfs_mft_free(vol, n, e);
            }
        }
        ntfs_cache_put(vol, e);
        return 0;
    }

    uint64_t file = n;
    if (base != 0) {
        file = base & NTFS_REF_MASK;
        r->state[n] = ST_EXTENT;
        if (!table_room(&r->extents, r->extent_count, &r->extent_capacity, 64)) {
            ntfs_cache_put(vol, e);
            return NTFS_ENOMEM;
        }
        r->extents[r->extent_count++] = {n, file};
    } else if (flags & NTFS_RECORD_IS_DIRECTORY) {
        r->state[n] = ST_DIR;
        r->report->directories++;
    } else {
        r->state[n] = ST_FILE;
        r->report->files++;
    }
    if (base == 0 && n >= FIRST_CHECKED_RECORD && has_name && le16(image + NTFS_REC_LINKS) == 0 && r->digest) {
        r->need_table = r->need_all = 1;
    } else if (base == 0 && n >= FIRST_CHECKED_RECORD && has_name && le16(image + NTFS_REC_LINKS) == 0) {
        if (!table_room(&r->unlinked, r->unlinked_count, &r->unlinked_capacity, 16)) {
            ntfs_cache_put(vol, e);
            return NTFS_ENOMEM;
        }
        r->unlinked[r->unlinked_count++] = n;
    }

    rc = 0;
    bool listed = false;
    for (off = ntfs_rec_attr_first(vol, image); off > 0; off = ntfs_rec_attr_next(vol, image, static_cast<uint32_t>(off)))
        listed = listed || ntfs_attr_type_of(image + off) == NTFS_AT_ATTRIBUTE_LIST;
    for (off = ntfs_rec_attr_first(vol, image); off > 0 && rc == 0 && !r->problem;
         off = ntfs_rec_attr_next(vol, image, static_cast<uint32_t>(off))) {
        const uint8_t *a = image + off;
        if (n < MARKED_SYSTEM_RECORDS && base == 0 && !system_attr_sound(r, n, a, !listed))
            break;
        /* An extension record's clusters count once its base is known to
         * list it (phase 2): a stray one may share them with the live copy. */
        if (a[NTFS_ATTR_NONRESIDENT] && base == 0)
            rc = ntfs_repair_check_runs(r, a, RUNS_CLAIM, n, !listed);
        else if (n == NTFS_REC_SECURE && ntfs_attr_type_of(a) == NTFS_AT_INDEX_ROOT && !a[NTFS_ATTR_NONRESIDENT] &&
                 !index_root_ok(a)) {
            char name[64];
            attr_name_text(a, name, sizeof name);
            ntfs_repair_problem(r, "record %llu: the index root %s is damaged", rec, name);
        } else if (ntfs_attr_type_of(a) == NTFS_AT_FILE_NAME) {
            if (!fn_value_ok(ntfs_attr_value_of(a), ntfs_attr_value_length_of(a)) && r->digest) {
                r->need_table = r->need_all = 1;
                continue;
            }
            if (!fn_value_ok(ntfs_attr_value_of(a), ntfs_attr_value_length_of(a))) {
                if (!table_room(&r->bad_names, r->bad_name_count, &r->bad_name_capacity, 16))
                    rc = NTFS_ENOMEM;
                else
                    r->bad_names[r->bad_name_count++] = {file, n};
                continue;
            }
            rc = add_name(r, ntfs_attr_value_of(a), ntfs_attr_value_length_of(a), file, n);
        }
        if (rc == 0 && !r->problem)
            rc = check_compressed(r, file, a);
    }
    if (off < 0 && rc == 0)
        ntfs_repair_problem(r, "record %llu: damaged attributes", rec);
    if (rc == 0 && !r->problem && n == NTFS_REC_SECURE && !has_list) {
        static const uint16_t sdh[4] = {'$', 'S', 'D', 'H'}, sii[4] = {'$', 'S', 'I', 'I'};
        if (ntfs_rec_find(vol, image, NTFS_AT_INDEX_ROOT, sdh, 4) <= 0)
            ntfs_repair_problem(r, "record %llu: the index root $SDH is missing", rec);
        else if (ntfs_rec_find(vol, image, NTFS_AT_INDEX_ROOT, sii, 4) <= 0)
            ntfs_repair_problem(r, "record %llu: the index root $SII is missing", rec);
    }
    if (rc == 0 && !r->problem && base == 0 && has_list)
        rc = check_list_entries(r, n, image);
    ntfs_cache_put(vol, e);
    return rc;
}

/* ---- phase 2: extension records ----------------------------------------------- */

/* 1 when the base's $ATTRIBUTE_LIST names the record, 0 when not, or -12. */
static int listed_by_base(repair_run *r, uint64_t record, uint64_t base)
{
    if (base >= r->count || (r->state[base] != ST_FILE && r->state[base] != ST_DIR))
        return 0;
    return ntfs_al_lists_record(r->vol, base, record);
}

static int check_extents(repair_run *r)
{
    ntfs_volume *vol = r->vol;
    for (uint64_t i = 0; i < r->extent_count && !r->problem; i++) {
        uint64_t n = r->extents[i].record, base = r->extents[i].base;
        int rc = listed_by_base(r, n, base);
        if (rc < 0)
            return rc;
        ntfs_cache_entry *e = nullptr;
        if (rc == 1) {
            rc = ntfs_mft_get(vol, n, &e);
            if (rc < 0)
                return rc;
            for (int off = ntfs_rec_attr_first(vol, e->data); off > 0 && rc == 0 && !r->problem;
                 off = ntfs_rec_attr_next(vol, e->data, static_cast<uint32_t>(off)))
                if (e->data[off + NTFS_ATTR_NONRESIDENT])
                    rc = ntfs_repair_check_runs(r, e->data + off, RUNS_CLAIM, n, false);
            ntfs_cache_put(vol, e);
            if (rc < 0)
                return rc;
            continue;
        }
        r->report->stray_extents++;
        rc = ntfs_mft_get(vol, n, &e);
        if (rc < 0)
            return rc;
        /* its clusters were never claimed: they stay free unless a listed
         * extent holds them */
        if (r->fix) {
            if (base < r->count)
                ntfs_acache_drop(vol, base);
            ntfs_acache_drop(vol, n);
            ntfs_mft_free(vol, n, e);
        }
        ntfs_cache_put(vol, e);
        if (rc < 0)
            return rc;
        r->state[n] = ST_GONE;
    }
    for (uint64_t k = 0; k < r->name_count; k++) {
        const name_entry &e = r->names[k];
        if (r->state[e.holder] == ST_GONE || e.file >= r->count || r->state[e.file] == ST_GONE)
            r->names[k].dropped = 1;
    }
    for (uint64_t i = 0; i < r->extent_count; i++)
        if (r->state[r->extents[i].record] == ST_GONE)
            r->state[r->extents[i].record] = ST_NONE;
    return 0;
}

/* ---- phase 2b: names damaged in the record, whole in the folder ------------------ */

/*
 * A folder's index entry holds a copy of the $FILE_NAME it stands for. When
 * a record's own $FILE_NAME is damaged (a name unit, the parent reference,
 * the value length) while the entry that reaches the file is whole, the
 * entry is the better copy: the record takes it back, and the file stays
 * where it was found. An entry is used only for a file it reaches (its
 * sequence number agrees) and only in place of a $FILE_NAME that no entry
 * matches and that is plainly wrong: too damaged to read, naming a parent
 * that is no in-use folder, or naming the entry's own folder with a name
 * that folder does not know (a damaged unit: the name lookups found is
 * the one kept).
 */
namespace {

struct seen_entry {
    uint64_t dir;
    uint64_t file;
    uint64_t offset; /* of the key copy in the run's name buffer */
    uint32_t length;
    uint8_t matched;
};

struct seen_list {
    repair_run *r;
    uint64_t dir;
    seen_entry *items;
    uint64_t count;
    uint64_t capacity;
    const uint64_t *order;  /* the name table's indexes, by file */
    uint8_t *claimed;       /* per name: an entry matched it */
};

} // namespace

/* Is the name the one an entry of folder `dir` holds (key of `length` bytes, the whole name)? */
static bool same_name_key(const repair_run *r, const name_entry &n, uint64_t dir, const uint8_t *key, uint32_t length)
{
    const uint8_t *a = name_value(r, n);
    return n.parent == dir && n.length == length && a[NTFS_FN_NAMESPACE] == key[NTFS_FN_NAMESPACE] &&
           std::memcmp(a + NTFS_FN_NAME_LENGTH, key + NTFS_FN_NAME_LENGTH, n.length - NTFS_FN_NAME_LENGTH) == 0;
}

/* Matches an entry against the names of its file: the first one it equals
 * that no earlier entry took is taken, and the entry needs no keeping. */
static bool entry_matches_name(seen_list *l, uint64_t file, const uint8_t *key, uint32_t length)
{
    const repair_run *r = l->r;
    const uint64_t *lo = std::lower_bound(l->order, l->order + r->name_count, file,
                                          [r](uint64_t i, uint64_t f) { return r->names[i].file < f; });
    for (const uint64_t *p = lo; p < l->order + r->name_count && r->names[*p].file == file; p++) {
        if (!l->claimed[*p] && same_name_key(r, r->names[*p], l->dir, key, length)) {
            l->claimed[*p] = 1;
            return true;
        }
    }
    return false;
}

static int collect_entry(void *user, const uint8_t *key, uint32_t key_length, uint64_t ref)
{
    auto *l = static_cast<seen_list *>(user);
    repair_run *r = l->r;
    uint64_t file = ref & NTFS_REF_MASK;
    uint16_t seq = static_cast<uint16_t>(ref >> 48);
    if (file >= r->count || (r->state[file] != ST_FILE && r->state[file] != ST_DIR) ||
        (seq != 0 && seq != r->seq[file]) || !fn_value_ok(key, key_length) ||
        (le64(key + NTFS_FN_PARENT) & NTFS_REF_MASK) != l->dir)
        return 0;
    uint32_t length = NTFS_FN_NAME + 2 * key[NTFS_FN_NAME_LENGTH];
    if (entry_matches_name(l, file, key, length))
        return 0;
    if (!table_room(&l->items, l->count, &l->capacity, 256))
        return NTFS_ENOMEM;
    int64_t at = store_copy(r, key, length);
    if (at < 0)
        return static_cast<int>(at);
    l->items[l->count++] = {l->dir, file, static_cast<uint64_t>(at), length, 0};
    return 0;
}

/* Is the folder's entry the record's name with a unit or two changed (the
 * same length: what a damaged byte does to a name)? */
static bool damaged_copy_of(const repair_run *r, const name_entry &n, const seen_entry &x)
{
    const uint8_t *a = name_value(r, n), *b = r->buffer + x.offset;
    if (n.length != x.length || a[NTFS_FN_NAME_LENGTH] != b[NTFS_FN_NAME_LENGTH])
        return false;
    unsigned differ = 0;
    for (unsigned i = 0; i < a[NTFS_FN_NAME_LENGTH]; i++)
        differ += le16(a + NTFS_FN_NAME + 2 * i) != le16(b + NTFS_FN_NAME + 2 * i);
    return differ <= 2;
}

/* Sets the value of the resident $FILE_NAME at offset `off` of the holder. */
static int set_name_value(repair_run *r, uint64_t holder, uint64_t file, int off, const uint8_t *value,
                          uint32_t length)
{
    ntfs_cache_entry *rec = nullptr;
    int rc = ntfs_mft_get(r->vol, holder, &rec);
    if (rc < 0)
        return rc;
    rc = ntfs_rec_set_value(r->vol, rec->data, static_cast<uint32_t>(off), value, length);
    if (rc == 0) {
        ntfs_cache_dirty(r->vol, rec);
        ntfs_acache_drop(r->vol, file);
    }
    ntfs_cache_put(r->vol, rec);
    return rc;
}

/* Offset in the holder of a $FILE_NAME whose value equals `value` (exact
 * length), or, with value null, of the first one too damaged to read; 0. */
static int find_name_attr(repair_run *r, uint64_t holder, const uint8_t *value, uint32_t length)
{
    ntfs_cache_entry *rec = nullptr;
    int rc = ntfs_mft_get(r->vol, holder, &rec);
    if (rc < 0)
        return rc == NTFS_ENOMEM ? rc : 0;
    const uint8_t *image = rec->data;
    int found = 0;
    for (int off = ntfs_rec_attr_first(r->vol, image); off > 0 && !found;
         off = ntfs_rec_attr_next(r->vol, image, static_cast<uint32_t>(off))) {
        const uint8_t *a = image + off;
        if (ntfs_attr_type_of(a) != NTFS_AT_FILE_NAME || a[NTFS_ATTR_NONRESIDENT] != 0)
            continue;
        const uint8_t *v = ntfs_attr_value_of(a);
        uint32_t vl = ntfs_attr_value_length_of(a);
        if (value ? (vl >= length && fn_value_ok(v, vl) && NTFS_FN_NAME + 2u * v[NTFS_FN_NAME_LENGTH] == length &&
                     std::memcmp(v, value, length) == 0)
                  : !fn_value_ok(v, vl))
            found = off;
    }
    ntfs_cache_put(r->vol, rec);
    return found;
}

/* Gives the name entry (and, fixing, its holder's $FILE_NAME) the folder
 * entry's value; 1 when the holder has no room for it, and the record's
 * own name then stays (it is indexed as any other). */
static int take_entry(repair_run *r, name_entry &n, const seen_entry &x)
{
    if (r->fix) {
        int off = find_name_attr(r, n.holder, name_value(r, n), n.length);
        if (off < 0)
            return off;
        int rc = off > 0 ? set_name_value(r, n.holder, n.file, off, r->buffer + x.offset, x.length) : 0;
        if (rc == NTFS_ENOMEM)
            return rc;
        if (off == 0 || rc < 0)
            return 1;
    }
    n.offset = x.offset;
    n.length = x.length;
    n.parent = x.dir;
    n.parent_seq = r->seq[x.dir];
    put64(name_value(r, n) + NTFS_FN_PARENT, x.dir | (static_cast<uint64_t>(r->seq[x.dir]) << 48));
    r->report->names_restored++;
    return 0;
}

/* Is the name a system file's own, the one every NTFS volume gives it? */
static bool system_name_is_own(const repair_run *r, const name_entry &n)
{
    static const char *const own[] = {"$MFT",   "$MFTMirr", "$LogFile", "$Volume", "$AttrDef", ".",
                                      "$Bitmap", "$Boot",   "$BadClus", "$Secure", "$UpCase", "$Extend"};
    if (n.file >= sizeof own / sizeof own[0])
        return false;
    const char *want = own[n.file];
    uint32_t count = name_units(r, n);
    if (count != std::strlen(want))
        return false;
    const uint8_t *units = name_value(r, n) + NTFS_FN_NAME;
    for (uint32_t i = 0; i < count; i++) {
        if (le16(units + 2 * i) != static_cast<uint8_t>(want[i]))
            return false;
    }
    return true;
}

/* Does the name's folder have an entry of that name (under $UpCase)? */
static bool folder_knows(repair_run *r, const name_entry &n)
{
    uint16_t units[255];
    uint32_t count = name_units(r, n);
    std::memcpy(units, name_value(r, n) + NTFS_FN_NAME, 2 * count);
    uint64_t ref = 0;
    return ntfs_dir_lookup_ref(r->vol, n.parent, units, count, &ref) != NTFS_ENOENT;
}

static bool parent_is_folder(const repair_run *r, const name_entry &n)
{
    return n.parent < r->count && r->state[n.parent] == ST_DIR &&
           (n.parent_seq == 0 || n.parent_seq == r->seq[n.parent]);
}

/*
 * Gives a base record one more resident $FILE_NAME (value `value`) and
 * counts it in the link count (from 0 for the first) unless it is a DOS
 * name. Answers 0 (a record without room is a problem) or an error.
 */
static int add_name_attr(repair_run *r, uint64_t file, const uint8_t *value, uint32_t length, bool first)
{
    ntfs_cache_entry *e = nullptr;
    int rc = ntfs_mft_get(r->vol, file, &e);
    if (rc < 0)
        return rc == NTFS_ENOMEM ? rc : NTFS_EIO;
    uint8_t attr[24 + NTFS_FN_NAME + 2 * 255 + 8];
    uint32_t alen = ntfs_build_resident(attr, NTFS_AT_FILE_NAME, nullptr, 0, value, length, 1);
    if (ntfs_rec_insert_attr(r->vol, e->data, attr, alen, nullptr) == 0) {
        uint16_t links = first ? 0 : le16(e->data + NTFS_REC_LINKS);
        if (value[NTFS_FN_NAMESPACE] != NTFS_NS_DOS && links < 0xFFFF)
            links++;
        put16(e->data + NTFS_REC_LINKS, links);
        ntfs_cache_dirty(r->vol, e);
        ntfs_acache_drop(r->vol, file);
    } else {
        ntfs_repair_problem(r, "record %llu has no name and no room for one", static_cast<unsigned long long>(file));
    }
    ntfs_cache_put(r->vol, e);
    return 0;
}

static int restore_names(repair_run *r)
{
    compact_names(r);
    /* Entries that match a name of their file are settled as they are
     * read (an entry takes the first such name no earlier entry took);
     * only the others are kept. */
    uint64_t *order = static_cast<uint64_t *>(malloc((r->name_count + 1) * sizeof *order));
    uint8_t *claimed = static_cast<uint8_t *>(calloc(1, r->name_count + 1));
    if (!order || !claimed) {
        free(order);
        free(claimed);
        return NTFS_ENOMEM;
    }
    for (uint64_t i = 0; i < r->name_count; i++)
        order[i] = i;
    std::stable_sort(order, order + r->name_count,
                     [r](uint64_t a, uint64_t b) { return r->names[a].file < r->names[b].file; });
    seen_list l = {r, 0, nullptr, 0, 0, order, claimed};
    int rc = 0;
    for (uint64_t dir = 0; dir < r->count && rc == 0; dir++) {
        /* A folder the digest vouched for: each entry matches one of its
         * names (left out of the table), and nothing here is to change. */
        if (r->state[dir] != ST_DIR || sound_folder(r, dir))
            continue;
        l.dir = dir;
        uint64_t before = l.count;
        rc = ntfs_dir_entries(r->vol, dir, collect_entry, &l);
        if (rc != 0 && rc != NTFS_ENOMEM) {
            l.count = before; /* a damaged index: rewritten from the names later */
            rc = 0;
        }
    }
    if (rc < 0 || l.count == 0) {
        free(l.items);
        free(order);
        free(claimed);
        return rc;
    }
    seen_entry *xs = l.items;
    std::stable_sort(xs, xs + l.count, [](const seen_entry &a, const seen_entry &b) { return a.file < b.file; });

    uint64_t ni = 0, sorted = r->name_count; /* names added below are not in order[] */
    for (uint64_t xi = 0; xi < l.count && rc == 0 && !r->problem;) {
        uint64_t file = xs[xi].file, xend = xi;
        while (xend < l.count && xs[xend].file == file)
            xend++;
        while (ni < sorted && r->names[order[ni]].file < file)
            ni++;
        uint64_t nend = ni;
        while (nend < sorted && r->names[order[nend]].file == file)
            nend++;
        /* A damaged name takes an unmatched entry, one of its own
         * namespace first (a long name and its short name both damaged). */
        for (uint64_t a = ni; a < nend && rc == 0 && !r->problem; a++) {
            name_entry &n = r->names[order[a]];
            if (claimed[order[a]])
                continue;
            uint64_t pick = xend;
            for (uint64_t b = xi; b < xend; b++) {
                if (xs[b].matched)
                    continue;
                /* A name in another folder stays the record's (a move a
                 * cut stopped halfway), and so does one the folder holds
                 * (a rename over it a cut stopped halfway, settled with
                 * the names shared); one the folder does not know is the
                 * damaged copy when it differs from the entry in a unit or
                 * two, else a rename a cut stopped halfway, and stays (with
                 * a pair of names, taking one back would leave neither
                 * name of the rename). A system file's name never changes: one
                 * other than its own is the damaged copy, and its own
                 * stays (the folder's entry is then the damaged one, and
                 * the folder's index is rewritten). */
                bool wrong = !parent_is_folder(r, n) ||
                             (n.parent == xs[b].dir && !system_name_is_own(r, n) &&
                              (n.file < MARKED_SYSTEM_RECORDS ||
                               (!folder_knows(r, n) && damaged_copy_of(r, n, xs[b]))));
                if (!wrong)
                    continue;
                if (pick == xend || r->buffer[xs[b].offset + NTFS_FN_NAMESPACE] == name_space(r, n))
                    pick = b;
                if (r->buffer[xs[pick].offset + NTFS_FN_NAMESPACE] == name_space(r, n))
                    break;
            }
            if (pick == xend)
                continue;
            xs[pick].matched = 1;
            rc = take_entry(r, n, xs[pick]);
            if (rc == 1) {
                xs[pick].matched = 0;
                rc = 0;
            }
        }
        /* Entries still unmatched go, one each, into the $FILE_NAMEs of
         * the file too damaged to read (its other names may be fine). */
        for (uint64_t k = 0, b = xi; k < r->bad_name_count && rc == 0 && !r->problem; k++) {
            if (r->bad_names[k].record != file)
                continue;
            while (b < xend && xs[b].matched)
                b++;
            if (b == xend)
                break;
            uint64_t holder = r->bad_names[k].base;
            seen_entry &x = xs[b];
            x.matched = 1;
            if (r->fix) {
                int off = find_name_attr(r, holder, nullptr, 0);
                rc = off > 0 ? set_name_value(r, holder, file, off, r->buffer + x.offset, x.length) : off;
                if (rc == NTFS_ENOMEM)
                    break;
                if (off == 0 || rc < 0) {
                    rc = 0;
                    ntfs_repair_problem(r, "record %llu: a name could not be taken back from its folder",
                                        static_cast<unsigned long long>(file));
                    break;
                }
            }
            uint8_t key[NTFS_FN_NAME + 2 * 255];
            std::memcpy(key, r->buffer + x.offset, x.length); /* add_name may move the buffer */
            rc = add_name(r, key, x.length, file, holder);
            if (rc == 0)
                r->report->names_restored++;
        }
        /* A file left without any $FILE_NAME gains one per entry that
         * reaches it. */
        bool nameless = nend == ni && !named_elsewhere(r, file);
        for (uint64_t k = 0; k < r->bad_name_count && nameless; k++)
            nameless = r->bad_names[k].record != file;
        bool first = true;
        for (uint64_t b = xi; b < xend && nameless && rc == 0 && !r->problem; b++) {
            if (xs[b].matched)
                continue;
            xs[b].matched = 1;
            uint8_t key[NTFS_FN_NAME + 2 * 255];
            std::memcpy(key, r->buffer + xs[b].offset, xs[b].length);
            put64(key + NTFS_FN_PARENT, xs[b].dir | (static_cast<uint64_t>(r->seq[xs[b].dir]) << 48));
            if (r->fix && (rc = add_name_attr(r, file, key, xs[b].length, first)) != 0)
                break;
            first = false;
            rc = add_name(r, key, xs[b].length, file, file);
            if (rc == 0)
                r->report->names_restored++;
        }
        xi = xend;
        ni = nend;
    }
    free(order);
    free(claimed);
    free(xs);
    return rc;
}

/* ---- phase 3: files without a name --------------------------------------------------- */

/*
 * A file in use that no name of the table reaches (its names lost or too
 * damaged, and no folder entry to take one from) is placed in the root
 * under "found.<record number>", counted with the orphans: its own damaged
 * $FILE_NAME takes the new value, else it gains one. A clash with a name
 * already there is settled later like any other.
 */
static int place_nameless(repair_run *r)
{
    compact_names(r);
    auto *named = static_cast<uint8_t *>(calloc(1, r->count + 1));
    if (!named)
        return NTFS_ENOMEM;
    for (uint64_t i = 0; i < r->name_count; i++)
        if (r->names[i].file < r->count)
            named[r->names[i].file] = 1;
    int rc = 0;
    uint64_t root = NTFS_REC_ROOT;
    for (uint64_t n = FIRST_CHECKED_RECORD; n < r->count && rc == 0 && !r->problem; n++) {
        if (named[n] || named_elsewhere(r, n) || (r->state[n] != ST_FILE && r->state[n] != ST_DIR))
            continue;
        if (r->state[root] != ST_DIR) {
            ntfs_repair_problem(r, "record %llu has no name and the root is no folder to put it in",
                                static_cast<unsigned long long>(n));
            break;
        }
        char text[32];
        int units = snprintf(text, sizeof text, "found.%llu", static_cast<unsigned long long>(n));
        uint8_t value[NTFS_FN_NAME + 2 * 32] = {};
        put64(value + NTFS_FN_PARENT, root | (static_cast<uint64_t>(r->seq[root]) << 48));
        value[NTFS_FN_NAME_LENGTH] = static_cast<uint8_t>(units);
        value[NTFS_FN_NAMESPACE] = NTFS_NS_POSIX;
        for (int i = 0; i < units; i++)
            put16(value + NTFS_FN_NAME + 2 * i, static_cast<uint8_t>(text[i]));
        uint32_t length = NTFS_FN_NAME + 2 * static_cast<uint32_t>(units);
        ntfs_cache_entry *e = nullptr;
        if ((rc = ntfs_mft_get(r->vol, n, &e)) < 0)
            break;
        uint8_t *image = e->data;
        bool dir = le16(image + NTFS_REC_FLAGS) & NTFS_RECORD_IS_DIRECTORY;
        int si = ntfs_rec_find(r->vol, image, NTFS_AT_STANDARD_INFORMATION, nullptr, 0);
        uint32_t attributes = 0;
        if (si > 0 && image[si + NTFS_ATTR_NONRESIDENT] == 0 && ntfs_attr_value_length_of(image + si) >= 36) {
            const uint8_t *v = ntfs_attr_value_of(image + si);
            std::memcpy(value + NTFS_FN_CREATION, v, 32);
            attributes = le32(v + NTFS_SI_ATTRIBUTES);
        }
        put32(value + NTFS_FN_ATTRIBUTES, dir ? attributes | NTFS_FILE_ATTR_DIRECTORY : attributes);
        r->report->orphans_adopted++;
        if (r->fix) {
            int at = 0;
            for (at = ntfs_rec_attr_first(r->vol, image); at > 0;
                 at = ntfs_rec_attr_next(r->vol, image, static_cast<uint32_t>(at))) {
                const uint8_t *a = image + at;
                if (ntfs_attr_type_of(a) == NTFS_AT_FILE_NAME && a[NTFS_ATTR_NONRESIDENT] == 0)
                    break;
            }
            int set;
            if (at > 0) {
                set = ntfs_rec_set_value(r->vol, image, static_cast<uint32_t>(at), value, length);
            } else {
                uint8_t attr[24 + sizeof value + 8];
                uint32_t alen = ntfs_build_resident(attr, NTFS_AT_FILE_NAME, nullptr, 0, value, length, 1);
                set = ntfs_rec_insert_attr(r->vol, image, attr, alen, nullptr);
            }
            if (set == 0) {
                put16(image + NTFS_REC_LINKS, 1);
                ntfs_cache_dirty(r->vol, e);
                ntfs_acache_drop(r->vol, n);
            } else {
                ntfs_repair_problem(r, "record %llu has no name and no room for one",
                                    static_cast<unsigned long long>(n));
            }
        }
        ntfs_cache_put(r->vol, e);
        if (!r->problem)
            rc = add_name(r, value, length, n, n);
    }
    free(named);
    return rc;
}

/* ---- phase 3: names without a folder -------------------------------------------- */

static int adopt_orphans(repair_run *r)
{
    compact_names(r);
    uint64_t root = NTFS_REC_ROOT;
    uint64_t root_ref = root | (static_cast<uint64_t>(r->seq[root]) << 48);
    for (uint64_t i = 0; i < r->name_count && !r->problem; i++) {
        name_entry &e = r->names[i];
        /* A parent reference of an older life of the record names a folder that is gone. */
        bool gone = e.parent >= r->count || r->state[e.parent] != ST_DIR ||
                    (e.parent_seq != 0 && e.parent_seq != r->seq[e.parent]);
        if (!gone)
            continue;
        r->report->orphans_adopted++;
        if (!r->fix) {
            e.dropped = 1;
            continue;
        }
        uint8_t *value = name_value(r, e);
        uint8_t moved[NTFS_FN_NAME + 2 * 255];
        std::memcpy(moved, value, e.length);
        put64(moved + NTFS_FN_PARENT, root_ref);
        int rc = r->state[root] == ST_DIR ? rewrite_name(r, e, value, moved) : 0;
        if (rc < 0)
            return rc;
        if (rc == 0) {
            ntfs_repair_problem(r, "record %llu: a name could not be moved to the root",
                                static_cast<unsigned long long>(e.file));
            break;
        }
        std::memcpy(value, moved, e.length);
        e.parent = root;
        e.parent_seq = r->seq[root];
    }
    compact_names(r);
    return 0;
}

/* ---- phase 5: names shared in one folder ------------------------------------------ */

static bool units_equal(const repair_run *r, const name_entry &a, const name_entry &b)
{
    uint32_t la = name_units(r, a);
    return la == name_units(r, b) &&
           std::memcmp(name_value(r, a) + NTFS_FN_NAME, name_value(r, b) + NTFS_FN_NAME, 2 * la) == 0;
}

/* Two entries of one folder whose names are equal under $UpCase: do they clash? */
static bool names_clash(const repair_run *r, const name_entry &a, const name_entry &b)
{
    uint8_t na = name_space(r, a), nb = name_space(r, b);
    if (a.file == b.file && ((na == NTFS_NS_WIN32 && nb == NTFS_NS_DOS) || (na == NTFS_NS_DOS && nb == NTFS_NS_WIN32)))
        return false; /* a long name and its own short name */
    if (units_equal(r, a, b))
        return true;
    return na != NTFS_NS_POSIX && nb != NTFS_NS_POSIX;
}

static const char SUFFIXES[] = "123456789abcdefghijklmnopqrstuvwxyz";

/*
 * Gives entry `victim` (inside the folder's slice [lo, hi)) a name of the
 * same length that no other entry of the folder has under $UpCase, in the
 * table and, when fixing, in its record. Answers 0 (possibly with a
 * problem) or an error.
 */
static int rename_entry(repair_run *r, uint64_t lo, uint64_t hi, uint64_t victim)
{
    name_entry &e = r->names[victim];
    unsigned long long file = e.file;
    uint8_t *value = name_value(r, e);
    uint32_t units = value[NTFS_FN_NAME_LENGTH];
    if (units < 2) {
        ntfs_repair_problem(r, "two entries share the name of record %llu and it is too short to tell them apart",
                            file);
        return 0;
    }
    uint16_t name[255];
    std::memcpy(name, value + NTFS_FN_NAME, 2 * units);
    uint32_t at = units;
    for (uint32_t i = units; i-- > 0;) {
        if (name[i] == '.') {
            if (i >= 2)
                at = i;
            break;
        }
    }
    bool found = false;
    for (const char *s = SUFFIXES; *s && !found; s++) {
        name[at - 2] = '~';
        name[at - 1] = static_cast<uint16_t>(*s);
        found = true;
        for (uint64_t k = lo; k < hi && found; k++) {
            if (k == victim || r->names[k].dropped)
                continue;
            const uint8_t *other = name_value(r, r->names[k]);
            if (ntfs_name_cmp(r->vol, name, units, other + NTFS_FN_NAME, other[NTFS_FN_NAME_LENGTH]) == 0)
                found = false;
        }
    }
    if (!found) {
        ntfs_repair_problem(r, "no free name left beside record %llu", file);
        return 0;
    }
    r->report->duplicates_renamed++;
    uint8_t renamed[NTFS_FN_NAME + 2 * 255];
    std::memcpy(renamed, value, e.length);
    std::memcpy(renamed + NTFS_FN_NAME, name, 2 * units);
    if (r->fix) {
        int rc = rewrite_name(r, e, value, renamed);
        if (rc < 0)
            return rc;
        if (rc == 0) {
            ntfs_repair_problem(r, "record %llu: a name could not be changed", file);
            return 0;
        }
    }
    std::memcpy(value, renamed, e.length);
    return 0;
}

/* The entries [first, end) of one folder are equal under $UpCase; those that
 * clash are renamed, the older file's first, until none clash. */
static int settle_group(repair_run *r, uint64_t lo, uint64_t hi, uint64_t first, uint64_t end, uint8_t *renamed)
{
    for (;;) {
        uint64_t a = end, b = end;
        for (uint64_t i = first; i < end && a == end; i++) {
            if (renamed[i - first])
                continue;
            for (uint64_t j = i + 1; j < end; j++) {
                if (!renamed[j - first] && names_clash(r, r->names[i], r->names[j])) {
                    a = i;
                    b = j;
                    break;
                }
            }
        }
        if (a == end)
            return 0;
        if (r->names[a].file == r->names[b].file) {
            ntfs_repair_problem(r, "record %llu carries the same name twice",
                                static_cast<unsigned long long>(r->names[a].file));
            return 0;
        }
        uint64_t ta = ntfs_repair_change_time(r->vol, r->names[a].file);
        uint64_t tb = ntfs_repair_change_time(r->vol, r->names[b].file);
        uint64_t victim = tb < ta ? b : a;
        /* A system file keeps its name: the other entry gives way. */
        bool sys_a = r->names[a].file < MARKED_SYSTEM_RECORDS, sys_b = r->names[b].file < MARKED_SYSTEM_RECORDS;
        if (sys_a && sys_b) {
            ntfs_repair_problem(r, "two system files share the name of record %llu",
                                static_cast<unsigned long long>(r->names[a].file));
            return 0;
        }
        if (sys_a || sys_b)
            victim = sys_a ? b : a;
        int rc = rename_entry(r, lo, hi, victim);
        if (rc < 0 || r->problem)
            return rc;
        renamed[victim - first] = 1;
    }
}

static int settle_duplicates(repair_run *r)
{
    uint64_t before = r->report->duplicates_renamed;
    uint64_t lo = 0;
    while (lo < r->name_count && !r->problem) {
        uint64_t hi = lo + 1;
        while (hi < r->name_count && r->names[hi].parent == r->names[lo].parent)
            hi++;
        for (uint64_t first = lo; first < hi && !r->problem;) {
            const uint8_t *v = name_value(r, r->names[first]);
            uint64_t end = first + 1;
            while (end < hi) {
                const uint8_t *w = name_value(r, r->names[end]);
                if (ntfs_name_cmp(r->vol, reinterpret_cast<const uint16_t *>(v + NTFS_FN_NAME),
                                  v[NTFS_FN_NAME_LENGTH], w + NTFS_FN_NAME, w[NTFS_FN_NAME_LENGTH]) != 0)
                    break;
                end++;
            }
            if (end - first >= 2) {
                auto *renamed = static_cast<uint8_t *>(calloc(1, end - first));
                if (!renamed)
                    return NTFS_ENOMEM;
                int rc = settle_group(r, lo, hi, first, end, renamed);
                free(renamed);
                if (rc < 0)
                    return rc;
            }
            first = end;
        }
        lo = hi;
    }
    if (r->report->duplicates_renamed != before && !r->problem)
        return ntfs_repair_sort_names(r);
    return 0;
}

/* ---- phase 4, after the sort: files a rename was replacing ------------------------------------------ */

/* Releases the clusters of every non-resident attribute of a record and,
 * when fixing, frees it. */
static int drop_record(repair_run *r, uint64_t n)
{
    ntfs_cache_entry *e = nullptr;
    int rc = ntfs_mft_get(r->vol, n, &e);
    if (rc < 0)
        return rc;
    const uint8_t *image = e->data;
    for (int off = ntfs_rec_attr_first(r->vol, image); off > 0 && rc == 0;
         off = ntfs_rec_attr_next(r->vol, image, static_cast<uint32_t>(off)))
        if (image[off + NTFS_ATTR_NONRESIDENT])
            rc = ntfs_repair_check_runs(r, image + off, RUNS_RELEASE, n, false);
    if (rc == 0 && r->fix) {
        ntfs_acache_drop(r->vol, n);
        ntfs_cache_drop_owner(r->vol, static_cast<int64_t>(n));
        ntfs_mft_free(r->vol, n, e);
    }
    ntfs_cache_put(r->vol, e);
    r->state[n] = ST_NONE;
    return rc;
}

/*
 * A rename over a name writes the file that holds the name with a link
 * count of 0 before the source takes the name, and takes the name from it
 * after (see the namespace layer); a cut in between leaves a base record
 * with names but without links. Each of its names that a file not so
 * marked holds in the same folder (counted in duplicates_renamed) was
 * taken by a rename that got that far: it goes, with its DOS or Win32
 * partner. A file left without names goes whole (records and clusters:
 * the bitmaps then count it), unless it is a folder that still holds
 * names; any other keeps its remaining names and gets a link count of
 * their number.
 */
static int settle_replaced(repair_run *r)
{
    if (r->unlinked_count == 0)
        return 0;
    enum : uint8_t { PARTNER = 1, TAKEN = 2 };
    auto *mark = static_cast<uint8_t *>(calloc(1, r->count));
    auto *drop = static_cast<uint8_t *>(calloc(1, r->name_count + 1));
    if (!mark || !drop) {
        free(mark);
        free(drop);
        return NTFS_ENOMEM;
    }
    for (uint64_t i = 0; i < r->unlinked_count; i++)
        mark[r->unlinked[i]] = 1;
    for (uint64_t first = 0; first < r->name_count;) {
        const name_entry &f = r->names[first];
        const uint8_t *v = name_value(r, f);
        uint64_t end = first + 1;
        while (end < r->name_count && r->names[end].parent == f.parent) {
            const uint8_t *w = name_value(r, r->names[end]);
            if (ntfs_name_cmp(r->vol, reinterpret_cast<const uint16_t *>(v + NTFS_FN_NAME), v[NTFS_FN_NAME_LENGTH],
                              w + NTFS_FN_NAME, w[NTFS_FN_NAME_LENGTH]) != 0)
                break;
            end++;
        }
        for (uint64_t a = first; a < end; a++) {
            const name_entry &x = r->names[a];
            for (uint64_t b = first; b < end && mark[x.file] && !drop[a]; b++) {
                const name_entry &y = r->names[b];
                if (y.file != x.file && !mark[y.file] && names_clash(r, x, y))
                    drop[a] = TAKEN;
            }
        }
        first = end;
    }
    for (uint64_t a = 0; a < r->name_count; a++) {
        uint8_t ns = name_space(r, r->names[a]);
        if (drop[a] != TAKEN || (ns != NTFS_NS_WIN32 && ns != NTFS_NS_DOS))
            continue;
        uint8_t partner = ns == NTFS_NS_WIN32 ? NTFS_NS_DOS : NTFS_NS_WIN32;
        for (uint64_t k = 0; k < r->name_count; k++)
            if (!drop[k] && r->names[k].file == r->names[a].file && r->names[k].parent == r->names[a].parent &&
                name_space(r, r->names[k]) == partner)
                drop[k] = PARTNER;
    }
    int rc = 0;
    for (uint64_t i = 0; i < r->unlinked_count && rc == 0; i++) {
        uint64_t n = r->unlinked[i];
        uint64_t total = 0, kept = 0, taken = 0, inside = 0;
        for (uint64_t k = 0; k < r->name_count; k++) {
            const name_entry &e = r->names[k];
            if (e.file == n) {
                total++;
                kept += !drop[k];
                taken += drop[k] == TAKEN;
            }
            inside += e.parent == n;
        }
        if (kept == 0 && inside > 0) {
            for (uint64_t k = 0; k < r->name_count; k++)
                if (r->names[k].file == n)
                    drop[k] = 0;
            kept = total;
            taken = 0;
        }
        r->report->duplicates_renamed += static_cast<uint32_t>(taken);
        if (kept == 0) {
            if (r->state[n] == ST_DIR)
                r->report->directories--;
            else
                r->report->files--;
            for (uint64_t k = 0; k < r->extent_count && rc == 0; k++)
                if (r->extents[k].base == n && r->state[r->extents[k].record] == ST_EXTENT)
                    rc = drop_record(r, r->extents[k].record);
            if (rc == 0)
                rc = drop_record(r, n);
            continue;
        }
        if (!r->fix)
            continue;
        for (uint64_t k = 0; k < r->name_count && rc == 0; k++) {
            const name_entry &e = r->names[k];
            if (e.file != n || !drop[k])
                continue;
            ntfs_cache_entry *h = nullptr;
            if ((rc = ntfs_mft_get(r->vol, e.holder, &h)) < 0)
                break;
            int off = find_name_value(r->vol, h->data, name_value(r, e), e.length);
            if (off > 0) {
                ntfs_rec_remove_attr(r->vol, h->data, static_cast<uint32_t>(off));
                ntfs_cache_dirty(r->vol, h);
            } else {
                ntfs_repair_problem(r, "record %llu: a name could not be removed", static_cast<unsigned long long>(n));
            }
            ntfs_cache_put(r->vol, h);
        }
        ntfs_cache_entry *e = nullptr;
        if (rc == 0 && (rc = ntfs_mft_get(r->vol, n, &e)) == 0) {
            put16(e->data + NTFS_REC_LINKS, static_cast<uint16_t>(kept < 0xFFFF ? kept : 0xFFFF));
            ntfs_cache_dirty(r->vol, e);
            ntfs_cache_put(r->vol, e);
            ntfs_acache_drop(r->vol, n);
        }
    }
    for (uint64_t k = 0; k < r->name_count; k++)
        if (drop[k])
            r->names[k].dropped = 1;
    compact_names(r);
    free(mark);
    free(drop);
    return rc;
}

/* ---- bitmaps ------------------------------------------------------------------ */

static bool record_should_be_marked(const repair_run *r, uint64_t n)
{
    return n < MARKED_SYSTEM_RECORDS || (n < r->count && r->state[n] != ST_NONE);
}

static void compare_bitmaps(repair_run *r)
{
    ntfs_volume *vol = r->vol;
    for (uint64_t c = 0; c < vol->clusters; c++) {
        if ((c & 7) == 0 && vol->clusters - c >= 8 && r->disk_bitmap[c >> 3] == r->rebuilt[c >> 3]) {
            c += 7;
            continue;
        }
        bool on_disk = bit_test(r->disk_bitmap, c), claimed = bit_test(r->rebuilt, c);
        if (on_disk && !claimed)
            r->report->clusters_released++;
        else if (claimed && !on_disk)
            r->report->clusters_claimed++;
    }
    uint64_t bits = r->disk_mft_bitmap_length * 8;
    for (uint64_t n = 0; n < bits; n++)
        if (bit_test(r->disk_mft_bitmap, n) != record_should_be_marked(r, n))
            r->report->record_bits_fixed++;
    if (!r->fix)
        return;
    ntfs_alloc_replace(vol, r->rebuilt);
    uint64_t mbits = vol->mft_bitmap_length * 8;
    for (uint64_t n = 0; n < mbits; n++)
        bit_put(vol->mft_bitmap, n, record_should_be_marked(r, n));
    vol->mft_bitmap_dirty = 1;
    vol->record_search = FIRST_CHECKED_RECORD;
}

/* ---- directory indexes ------------------------------------------------------------ */

/* Compares every folder's index with the names that point to it (rewriting it when fixing). */
static int ntfs_repair_rebuild_dirs(repair_run *r)
{
    ntfs_volume *vol = r->vol;
    ntfs_ix_expected *expected = nullptr;
    uint64_t capacity = 0;
    uint64_t at = 0;
    int rc = 0;
    for (uint64_t dir = 0; dir < r->count && !r->problem; dir++) {
        /* A folder the digest vouched for has no names in the table: its
         * index already is what they give. */
        if (r->state[dir] != ST_DIR || sound_folder(r, dir))
            continue;
        while (at < r->name_count && r->names[at].parent < dir)
            at++;
        uint64_t end = at;
        while (end < r->name_count && r->names[end].parent == dir)
            end++;
        uint64_t n = end - at;
        if (n > capacity) {
            auto *grown = static_cast<ntfs_ix_expected *>(realloc(expected, n * sizeof(ntfs_ix_expected)));
            if (!grown) {
                rc = NTFS_ENOMEM;
                break;
            }
            expected = grown;
            capacity = n;
        }
        for (uint64_t i = 0; i < n; i++) {
            const name_entry &e = r->names[at + i];
            expected[i].key = name_value(r, e);
            expected[i].key_length = e.length;
            expected[i].ref = e.file | (static_cast<uint64_t>(r->seq[e.file]) << 48);
        }
        int changed = 0;
        rc = ntfs_dir_reconcile(vol, dir, expected, n, r->fix, &changed);
        if (rc == NTFS_ENOMEM)
            break;
        if (rc < 0) {
            ntfs_repair_problem(r, "the index of directory record %llu cannot be rewritten (error %d)",
                                static_cast<unsigned long long>(dir), rc);
            rc = 0;
            break;
        }
        if (changed > 0)
            r->report->directories_rebuilt += static_cast<uint32_t>(changed);
        at = end;
    }
    free(expected);
    return rc;
}

/* ---- counting by digest ------------------------------------------------------------ */

/*
 * A check of a sound volume need not keep its names. The walk only sums a
 * digest of every name (parent reference, file, namespace, units); each
 * folder's index is then read once: every entry must reach a file in use
 * with its own sequence number, hold a whole name naming that folder (with
 * no sequence number or the folder's), follow the one before it strictly
 * in collation order, and the index must agree with itself as the rebuild
 * compares it. When the entries of all folders sum to the names' digests
 * and every file in use is named, the name phases have nothing to find:
 * each entry matches one name, no name lacks a folder, no two share one,
 * and every index already is what its names would give. Anything else
 * sets need_table, and the check runs again with the name table.
 *
 * The same holds folder by folder: the walk also sums one digest per
 * parent, and a folder whose entries pass the checks above and sum to its
 * names' digests is sound. When the names need the table, it leaves out
 * the names of sound folders, so it holds only the names of the folders
 * in doubt (and of names whose folder is no folder): every entry of a
 * sound folder matches one of its names, none of them clashes, and no
 * name phase moves a name into such a folder (names without a folder go
 * to the root, which is never left out). What the folder-by-folder sums
 * cannot vouch for (a file with names but no links, a name too damaged to
 * read, an extension record no base lists) stops the walk, and the table
 * then holds every name.
 */
namespace {

struct digest_folder {
    repair_run *r;
    uint64_t dir;
    uint64_t sum[2];
    uint64_t total;
    uint8_t *keys;               /* this folder's keys, back to back */
    uint64_t keys_used;
    uint64_t keys_capacity;
    ntfs_ix_expected *items;
    uint64_t count;
    uint64_t capacity;
    int off;                     /* an entry the digest alone cannot vouch for */
};

} // namespace

static int digest_entry(void *user, const uint8_t *key, uint32_t key_length, uint64_t ref)
{
    auto *f = static_cast<digest_folder *>(user);
    repair_run *r = f->r;
    uint64_t file = ref & NTFS_REF_MASK;
    uint16_t seq = static_cast<uint16_t>(ref >> 48);
    uint64_t parent = le64(key + NTFS_FN_PARENT);
    uint16_t parent_seq = static_cast<uint16_t>(parent >> 48);
    if (f->off || file >= r->count || (r->state[file] != ST_FILE && r->state[file] != ST_DIR) ||
        seq != r->seq[file] || !fn_value_ok(key, key_length) || (parent & NTFS_REF_MASK) != f->dir ||
        (parent_seq != 0 && parent_seq != r->seq[f->dir])) {
        f->off = 1;
        return 0;
    }
    uint32_t length = NTFS_FN_NAME + 2 * key[NTFS_FN_NAME_LENGTH];
    if (f->count > 0) {
        const ntfs_ix_expected &prev = f->items[f->count - 1];
        const uint8_t *p = f->keys + (reinterpret_cast<uintptr_t>(prev.key));
        if (ntfs_name_cmp(r->vol, reinterpret_cast<const uint16_t *>(p + NTFS_FN_NAME), p[NTFS_FN_NAME_LENGTH],
                          key + NTFS_FN_NAME, key[NTFS_FN_NAME_LENGTH]) >= 0) {
            f->off = 1;
            return 0;
        }
    }
    if (!table_room(&f->items, f->count, &f->capacity, 256))
        return NTFS_ENOMEM;
    if (f->keys_capacity - f->keys_used < length) {
        uint64_t capacity = f->keys_capacity ? f->keys_capacity : 65536;
        while (capacity - f->keys_used < length)
            capacity *= 2;
        auto *grown = static_cast<uint8_t *>(realloc(f->keys, capacity));
        if (!grown)
            return NTFS_ENOMEM;
        f->keys = grown;
        f->keys_capacity = capacity;
    }
    std::memcpy(f->keys + f->keys_used, key, length);
    /* the key's offset for now; made a pointer once the folder is read */
    f->items[f->count++] = {reinterpret_cast<const uint8_t *>(static_cast<uintptr_t>(f->keys_used)), length, ref};
    f->keys_used += length;
    uint64_t d[2];
    name_digest(r->seed, file, key, d);
    f->sum[0] += d[0];
    f->sum[1] += d[1];
    f->total++;
    r->folder_sum[f->dir] -= d[0];
    return 0;
}

static int check_by_digest(repair_run *r)
{
    for (uint64_t n = FIRST_CHECKED_RECORD; n < r->count; n++)
        if ((r->state[n] == ST_FILE || r->state[n] == ST_DIR) && !r->named[n])
            r->need_table = 1;
    r->sound_count = r->count;
    r->sound = static_cast<uint8_t *>(calloc(1, r->count / 8 + 1));
    if (!r->sound)
        return NTFS_ENOMEM;
    digest_folder f = {};
    f.r = r;
    int rc = 0;
    for (uint64_t dir = 0; dir < r->count && rc == 0; dir++) {
        if (r->state[dir] != ST_DIR)
            continue;
        f.dir = dir;
        f.count = 0;
        f.keys_used = 0;
        f.off = 0;
        rc = ntfs_dir_entries(r->vol, dir, digest_entry, &f);
        if (rc == NTFS_ENOMEM)
            break;
        if (rc < 0 || f.off) {
            r->need_table = 1;
            rc = 0;
            continue;
        }
        for (uint64_t i = 0; i < f.count; i++)
            f.items[i].key = f.keys + reinterpret_cast<uintptr_t>(f.items[i].key);
        int changed = 0;
        rc = ntfs_dir_reconcile(r->vol, dir, f.items, f.count, 0, &changed);
        if (rc == NTFS_ENOMEM)
            break;
        if (rc < 0 || changed || r->folder_sum[dir] != 0) {
            r->need_table = 1;
            rc = 0;
            continue;
        }
        bit_put(r->sound, dir, true);
    }
    /* The root takes the names of files that lose their folder or all
     * their names: it is always in the table. */
    if (NTFS_REC_ROOT < r->count)
        bit_put(r->sound, NTFS_REC_ROOT, false);
    if (rc == 0 && !r->need_table &&
        (f.total != r->name_total || f.sum[0] != r->name_sum[0] || f.sum[1] != r->name_sum[1]))
        r->need_table = 1;
    free(f.keys);
    free(f.items);
    return rc;
}

/* ---- the run ---------------------------------------------------------------------- */

namespace {
struct upcase_range {
    uint16_t first, last;
    uint16_t step;
    int32_t delta;
};
const upcase_range upcase_ranges[] = {
#include "ntfs_upcase_table.inc"
};
} // namespace

/*
 * $UpCase against the table a new volume gets: an entry may map a unit to
 * itself where the table maps it further (a volume made before a letter
 * had its capital), but any other difference, or an ASCII letter left
 * alone, is damage. Answers 0 (possibly with a problem) or an error.
 */
static int check_upcase(repair_run *r)
{
    uint8_t *disk = nullptr;
    uint64_t length = 0;
    int rc = ntfs_repair_read_attr(r->vol, NTFS_REC_UPCASE, NTFS_AT_DATA, &disk, &length);
    if (rc == NTFS_ENOMEM)
        return rc;
    if (rc < 0 || length != 131072) {
        free(disk);
        ntfs_repair_problem(r, "$UpCase cannot be read");
        return 0;
    }
    auto *table = static_cast<uint16_t *>(malloc(65536 * sizeof(uint16_t)));
    if (!table) {
        free(disk);
        return NTFS_ENOMEM;
    }
    for (uint32_t c = 0; c < 65536; c++)
        table[c] = static_cast<uint16_t>(c);
    for (const upcase_range &u : upcase_ranges)
        for (uint32_t c = u.first; c <= u.last; c += u.step)
            table[c] = static_cast<uint16_t>(static_cast<int32_t>(c) + u.delta);
    uint64_t wrong = 0;
    for (uint32_t c = 0; c < 65536; c++) {
        uint16_t v = le16(disk + 2 * c);
        if (v != table[c] && (v != c || c < 0x80))
            wrong++;
    }
    free(table);
    free(disk);
    if (wrong)
        ntfs_repair_problem(r, "$UpCase is damaged: %llu of its entries map a unit wrongly",
                            static_cast<unsigned long long>(wrong));
    return 0;
}

static int repair_start(repair_run *r)
{
    ntfs_volume *vol = r->vol;
    int rc = ntfs_repair_read_attr(vol, NTFS_REC_BITMAP, NTFS_AT_DATA, &r->disk_bitmap, &r->disk_bitmap_length);
    if (rc < 0)
        return rc;
    if (r->disk_bitmap_length * 8 < vol->clusters)
        return NTFS_EIO;
    rc = ntfs_repair_read_attr(vol, NTFS_REC_MFT, NTFS_AT_BITMAP, &r->disk_mft_bitmap, &r->disk_mft_bitmap_length);
    if (rc < 0)
        return rc;
    /* $UpCase maps every UTF-16 unit: 65536 of them. */
    ntfs_attr *up = nullptr;
    rc = ntfs_attr_open(vol, NTFS_REC_UPCASE, NTFS_AT_DATA, nullptr, 0, &up);
    if (rc == NTFS_ENOMEM)
        return rc;
    if (rc < 0 || up->data_size != 131072)
        ntfs_repair_problem(r, "$UpCase holds %llu bytes, not 131072",
                            static_cast<unsigned long long>(rc < 0 ? 0 : up->data_size));
    if (up)
        ntfs_attr_free(up);
    if (!r->problem && (rc = check_upcase(r)) < 0)
        return rc;
    r->count = vol->record_count;
    r->state = static_cast<uint8_t *>(calloc(1, r->count + 1));
    r->seq = static_cast<uint16_t *>(calloc(r->count + 1, sizeof *r->seq));
    r->rebuilt_length = r->disk_bitmap_length;
    if (vol->bitmap && vol->bitmap_length > r->rebuilt_length)
        r->rebuilt_length = vol->bitmap_length;
    r->rebuilt = static_cast<uint8_t *>(calloc(1, r->rebuilt_length + 8));
    if (!r->state || !r->seq || !r->rebuilt)
        return NTFS_ENOMEM;
    return 0;
}

/* Are the boot sector's fields that NTFS keeps zero all zero? */
static bool boot_reserved_zero(const uint8_t *b)
{
    return le16(b + 14) == 0 && b[16] == 0 && le16(b + 17) == 0 && le16(b + 19) == 0 && le16(b + 22) == 0 &&
           le32(b + 32) == 0;
}

/* 1 when $Bitmap holds at least 8 bytes more than the clusters the boot
 * sector gives the volume need (its size field was cut: the volume goes on
 * past where it says it ends), 0 when not, or an error. */
static int boot_size_cut(ntfs_volume *vol)
{
    ntfs_attr *h = nullptr;
    int rc = ntfs_attr_open(vol, NTFS_REC_BITMAP, NTFS_AT_DATA, nullptr, 0, &h);
    if (rc < 0)
        return rc == NTFS_ENOATTR ? 0 : rc;
    uint64_t need = (vol->clusters + 63) / 64 * 8;
    int cut = h->data_size >= need + 8 ? 1 : 0;
    ntfs_attr_free(h);
    return cut;
}

/* Compares the records $MFTMirr holds with the $MFT's, as stored. */
static int compare_mirror(repair_run *r)
{
    ntfs_volume *vol = r->vol;
    uint8_t *a = static_cast<uint8_t *>(malloc(2ull * vol->record_size));
    if (!a)
        return NTFS_ENOMEM;
    uint8_t *b = a + vol->record_size;
    int rc = 0;
    /* Where the mirror holds more than four records (large clusters), its
     * copies are kept up to date for the system files (records 0 to 15)
     * only: those after them may lag behind on a sound volume. Of each
     * record, the bytes it uses count, not those behind them. */
    uint64_t kept = ntfs_mftmirr_records(vol) < MARKED_SYSTEM_RECORDS ? ntfs_mftmirr_records(vol)
                                                                        : MARKED_SYSTEM_RECORDS;
    for (uint64_t n = 0; n < kept && n < r->count && rc == 0; n++) {
        rc = ntfs_rl_pread(vol, &vol->mft_rl, n * vol->record_size, a, vol->record_size);
        if (rc == 0)
            rc = ntfs_dev_read(vol, (vol->mftmirr_cluster << vol->cluster_shift) + n * vol->record_size, b,
                               vol->record_size);
        uint32_t used = le32(a + NTFS_REC_BYTES_IN_USE);
        if (used == 0 || used > vol->record_size)
            used = vol->record_size;
        if (rc == 0 && std::memcmp(a, b, used) != 0 &&
            (n <= NTFS_REC_VOLUME || ntfs_fixup_decode(a, vol->record_size, "FILE") == 0))
            r->report->mirror_stale++;
    }
    free(a);
    if (rc < 0)
        return rc;
    /* The backup boot sector, in the sector after the volume's last (one
     * taken back from it is the same). */
    uint64_t backup = vol->total_sectors * vol->sector_size;
    if (r->report->boot_restored || backup + vol->sector_size > vol->dev.size)
        return 0;
    /* A boot sector whose size was cut would have its copy written over
     * clusters the volume still holds. */
    rc = boot_size_cut(vol);
    if (rc != 0) {
        if (rc > 0)
            ntfs_repair_problem(r, "the boot sector gives the volume fewer clusters than its cluster bitmap holds");
        return rc < 0 ? rc : 0;
    }
    uint8_t *boot = static_cast<uint8_t *>(malloc(2ull * vol->sector_size));
    if (!boot)
        return NTFS_ENOMEM;
    rc = ntfs_dev_read(vol, 0, boot, vol->sector_size);
    if (rc == 0)
        rc = ntfs_dev_read(vol, backup, boot + vol->sector_size, vol->sector_size);
    if (rc == 0 && std::memcmp(boot, boot + vol->sector_size, vol->sector_size) != 0) {
        r->report->boot_backup_stale = 1;
        if (r->fix)
            rc = plan_sector(r, backup, boot);
    }
    free(boot);
    return rc;
}

/* Whether $Bitmap has the length a volume of that many clusters gives it:
 * a bit for every cluster, rounded up to 8 bytes. */
static int bitmap_fits(ntfs_volume *vol, uint64_t clusters, bool *fits)
{
    ntfs_attr *h = nullptr;
    int rc = ntfs_attr_open(vol, NTFS_REC_BITMAP, NTFS_AT_DATA, nullptr, 0, &h);
    if (rc < 0)
        return rc == NTFS_ENOMEM ? rc : 0;
    *fits = h->data_size * 8 >= clusters && h->data_size < (clusters + 63) / 64 * 8 + 8;
    ntfs_attr_free(h);
    return 0;
}

/*
 * The two copies of the boot sector disagree on the volume's size: the
 * boot sector's own backup place (the sector after the volume it gives)
 * holds no copy of it, while the device's last sector holds a boot sector
 * of the same volume (same layout and serial number) that gives the volume
 * as ending just before it, and whose cluster count $Bitmap agrees with.
 * That copy is the sound one: the boot sector is taken back from it and
 * the rest of the run sees the volume's size it gives. Answers 1 when so,
 * 0 when not, or an error.
 */
static int boot_from_last_sector(repair_run *r, const uint8_t *boot)
{
    ntfs_volume *vol = r->vol;
    uint64_t ss = vol->sector_size;
    if (vol->dev.size < 2 * ss)
        return 0;
    uint64_t last = (vol->dev.size / ss - 1) * ss;
    ntfs_boot_info primary, copy;
    if (ntfs_boot_parse(boot, vol->dev.size, &primary) != 0 || primary.total_sectors * ss == last)
        return 0;
    uint8_t *sector = static_cast<uint8_t *>(malloc(2 * ss));
    if (!sector)
        return NTFS_ENOMEM;
    uint8_t *own = sector + ss;
    int rc = ntfs_dev_read(vol, last, sector, ss);
    bool own_copy = false;
    if (rc == 0 && primary.total_sectors * ss + ss <= vol->dev.size) {
        rc = ntfs_dev_read(vol, primary.total_sectors * ss, own, ss);
        own_copy = rc == 0 && std::memcmp(own, boot, ss) == 0;
    }
    bool sound = false;
    if (rc == 0 && !own_copy && std::memcmp(sector, boot, ss) != 0 && boot_reserved_zero(sector) &&
        ntfs_boot_parse(sector, vol->dev.size, &copy) == 0 && copy.total_sectors * ss == last &&
        copy.sector_size == primary.sector_size && copy.cluster_size == primary.cluster_size &&
        copy.mft_cluster == primary.mft_cluster && copy.mftmirr_cluster == primary.mftmirr_cluster &&
        copy.record_size == primary.record_size && copy.index_block_size == primary.index_block_size &&
        copy.serial == primary.serial)
        rc = bitmap_fits(vol, copy.clusters, &sound);
    if (rc == 0 && sound) {
        r->report->boot_restored = 1;
        vol->total_sectors = copy.total_sectors;
        vol->clusters = copy.clusters;
        if (r->fix)
            rc = plan_sector(r, 0, sector);
    }
    free(sector);
    return rc < 0 ? rc : sound ? 1 : 0;
}

/*
 * Fields an NTFS boot sector keeps zero (the ntfs-3g tools refuse a volume
 * otherwise): a boot sector with any of them set is taken back from a
 * sound backup of the same volume, else it is a problem. Looked at before
 * anything else is mended.
 */
static int check_boot_sector(repair_run *r)
{
    ntfs_volume *vol = r->vol;
    {
        uint8_t *boot = static_cast<uint8_t *>(malloc(vol->sector_size));
        if (!boot)
            return NTFS_ENOMEM;
        int rc = ntfs_dev_read(vol, 0, boot, vol->sector_size);
        if (rc == 0)
            rc = boot_from_last_sector(r, boot);
        free(boot);
        if (rc != 0)
            return rc < 0 ? rc : 0;
    }
    uint64_t backup = vol->total_sectors * vol->sector_size;
    bool has_backup = backup + vol->sector_size <= vol->dev.size;
    uint8_t *boot = static_cast<uint8_t *>(calloc(2, vol->sector_size));
    if (!boot)
        return NTFS_ENOMEM;
    int rc = ntfs_dev_read(vol, 0, boot, vol->sector_size);
    if (rc == 0 && has_backup)
        rc = ntfs_dev_read(vol, backup, boot + vol->sector_size, vol->sector_size);
    if (rc == 0 && !boot_reserved_zero(boot)) {
        const uint8_t *copy = boot + vol->sector_size;
        ntfs_boot_info info;
        if (!has_backup || !boot_reserved_zero(copy) || ntfs_boot_parse(copy, vol->dev.size, &info) != 0 ||
            info.sector_size != vol->sector_size || info.cluster_size != vol->cluster_size ||
            info.total_sectors != vol->total_sectors || info.mft_cluster != le64(boot + 48) ||
            info.mftmirr_cluster != le64(boot + 56) || info.record_size != vol->record_size ||
            info.index_block_size != vol->index_block_size) {
            ntfs_repair_problem(r, "the boot sector has reserved fields set and its backup is no sound copy");
        } else {
            r->report->boot_restored = 1;
            if (r->fix)
                rc = plan_sector(r, 0, copy);
        }
    }
    free(boot);
    return rc;
}

/* Checking (and the counting pass before a repair) may stop between
 * records: nothing has been written yet. */
static bool stop_asked(const repair_run *r, uint64_t n)
{
    return !r->fix && r->vol->stop && (n & 255) == 0 && r->vol->stop(r->vol->stop_user) != 0;
}

static int repair_phases(repair_run *r)
{
    ntfs_volume *vol = r->vol;
    int rc = repair_start(r);
    if (rc == 0)
        rc = check_boot_sector(r);
    if (rc == 0 && r->digest) {
        r->named = static_cast<uint8_t *>(calloc(1, r->count + 1));
        r->folder_sum = static_cast<uint64_t *>(calloc(r->count + 1, sizeof *r->folder_sum));
        if (!r->named || !r->folder_sum)
            rc = NTFS_ENOMEM;
    }
    if (rc == 0 && r->sound) {
        r->named_out = static_cast<uint8_t *>(calloc(1, r->count / 8 + 1));
        if (!r->named_out)
            rc = NTFS_ENOMEM;
    }
    for (uint64_t n = 0; rc == 0 && n < r->count && !r->problem && !r->need_all; n++)
        rc = stop_asked(r, n) ? NTFS_ECANCELED : walk_record(r, n);
    if (rc == 0 && !r->fix && vol->stop && vol->stop(vol->stop_user) != 0)
        rc = NTFS_ECANCELED;
    if (rc == 0 && r->need_all)
        return 0;
    uint64_t stray_before = r->report->stray_extents;
    if (rc == 0 && !r->problem)
        rc = check_extents(r);
    if (rc == 0 && !r->problem && r->digest) {
        if (r->report->stray_extents != stray_before)
            r->need_table = r->need_all = 1;
        else
            rc = check_by_digest(r);
        if (rc < 0 || r->need_table)
            return rc;
    }
    if (rc == 0 && !r->problem && !r->digest)
        rc = restore_names(r);
    if (rc == 0 && !r->problem && !r->digest)
        rc = place_nameless(r);
    if (rc == 0 && !r->problem && !r->digest)
        rc = adopt_orphans(r);
    if (rc == 0 && !r->problem && !r->digest)
        rc = ntfs_repair_sort_names(r);
    if (rc == 0 && !r->problem && !r->digest)
        rc = settle_replaced(r);
    if (rc == 0 && !r->problem && !r->digest)
        rc = settle_duplicates(r);
    if (rc == 0 && !r->problem) {
        for (uint64_t n = 0; n < r->count; n++) {
            if (r->state[n] != ST_NONE && n >= r->disk_mft_bitmap_length * 8) {
                ntfs_repair_problem(r, "the file table's bitmap is shorter than the table");
                break;
            }
        }
    }
    if (rc == 0 && !r->problem)
        compare_bitmaps(r);
    if (rc == 0 && !r->problem && !r->digest)
        rc = ntfs_repair_rebuild_dirs(r);
    if (rc == 0 && !r->problem)
        rc = compare_mirror(r);
    if (rc == 0 && !r->problem && r->fix) {
        for (uint64_t n = 0; n < ntfs_mftmirr_records(vol) && n < r->count && rc == 0; n++) {
            ntfs_cache_entry *e = nullptr;
            rc = ntfs_mft_get(vol, n, &e);
            if (rc == 0) {
                ntfs_cache_dirty(vol, e);
                ntfs_cache_put(vol, e);
            } else if (n > NTFS_REC_VOLUME && rc != NTFS_ENOMEM) {
                rc = 0; /* a record never formatted has no copy to keep */
            }
        }
        for (int i = 0; i < r->sectors && rc == 0; i++)
            rc = ntfs_dev_write(vol, r->sector_at[i], r->sector_data[i], vol->sector_size);
        if (rc == 0)
            rc = ntfs_flush_all(vol);
    }
    return rc;
}

/* The folders a count by digest vouched for, handed to the passes with
 * the name table that follow it. */
namespace {
struct table_scope {
    uint8_t *sound = nullptr;
    uint64_t count = 0;
    ~table_scope() { free(sound); }
};
} // namespace

/* A pass that counts (and with fix mends) names by digest, without a name
 * table: *need_table is set when what it found only the table can settle,
 * and the pass then stopped before its mending; scope (when not null) then
 * takes the folders it vouched for, if it could tell them. */
static int digest_pass(ntfs_volume *vol, ntfs_repair_report *report, int fix, bool *need_table, table_scope *scope)
{
    repair_run d = {};
    d.vol = vol;
    d.report = report;
    d.fix = fix ? 1 : 0;
    d.digest = 1;
    try {
        std::random_device random;
        d.seed = static_cast<uint64_t>(random()) << 32 | random();
    } catch (...) {
        d.seed = reinterpret_cast<uintptr_t>(&d) * 0x9E3779B97F4A7C15ull;
    }
    int rc = repair_phases(&d);
    free_planned(&d);
    free(d.state);
    free(d.seq);
    free(d.disk_bitmap);
    free(d.disk_mft_bitmap);
    free(d.rebuilt);
    free(d.extents);
    free(d.named);
    free(d.folder_sum);
    *need_table = d.need_table != 0;
    if (rc == 0 && d.need_table && !d.need_all && !d.problem && scope) {
        free(scope->sound);
        scope->sound = d.sound;
        scope->count = d.sound_count;
        d.sound = nullptr;
    }
    free(d.sound);
    if (rc < 0 || d.need_table)
        return rc;
    report->ran = 1;
    return d.problem ? NTFS_EREPAIR : 0;
}

/* A pass with the name table: every name of the volume in memory, or,
 * within a scope, those of the folders it did not vouch for. */
static int table_pass(ntfs_volume *vol, ntfs_repair_report *report, int fix, const table_scope *scope)
{
    repair_run r = {};
    r.vol = vol;
    r.report = report;
    r.fix = fix ? 1 : 0;
    if (scope && scope->sound && scope->count == vol->record_count) {
        r.sound = scope->sound;
        r.sound_count = scope->count;
    }
    int rc = repair_phases(&r);
    free_planned(&r);
    free(r.state);
    free(r.seq);
    free(r.disk_bitmap);
    free(r.disk_mft_bitmap);
    free(r.rebuilt);
    free(r.extents);
    free(r.names);
    free(r.buffer);
    free(r.unlinked);
    free(r.bad_names);
    free(r.named_out);
    if (rc < 0)
        return rc;
    report->ran = 1;
    return r.problem ? NTFS_EREPAIR : 0;
}

/* A count: by digest first; only what that cannot vouch for runs again
 * with the name table. *by_digest tells which one answered. */
static int count_pass(ntfs_volume *vol, ntfs_repair_report *report, bool *by_digest, table_scope *scope)
{
    bool need_table = false;
    int rc = digest_pass(vol, report, 0, &need_table, scope);
    *by_digest = !need_table;
    if (rc < 0 || !need_table)
        return rc;
    std::memset(report, 0, sizeof *report);
    return table_pass(vol, report, 0, scope);
}

void ntfs_set_stop(ntfs_volume *vol, ntfs_stop_fn stop, void *user)
{
    if (!vol)
        return;
    vol->stop = stop;
    vol->stop_user = user;
}

/*
 * A mending pass that stopped (on damage the count before it did not see,
 * or an error): the mends it made in memory are dropped, not written, and
 * the volume is failed, as what the allocator holds no longer matches the
 * device. Its writes are gathered for the end of the pass, so a pass that
 * stops before its end has written nothing.
 */
static void forget_mends(ntfs_volume *vol)
{
    for (int i = 0; i < NTFS_ACACHE_SLOTS; i++)
        if (vol->acache[i])
            ntfs_acache_drop(vol, vol->acache[i]->record);
    ntfs_cache_drop_dirty(vol);
    vol->bitmap_dirty = 0;
    vol->mft_bitmap_dirty = 0;
    vol->dup_count = 0;
    vol->pending_count = 0;
    vol->pending_clusters = 0;
    vol->failed = 1;
}

int ntfs_repair(ntfs_volume *vol, ntfs_repair_report *report, int fix)
{
    if (!vol || !report)
        return NTFS_EINVAL;
    std::memset(report, 0, sizeof *report);
    if (fix && !vol->writable)
        return NTFS_EROFS;
    /* A repair that would stop on damage it does not mend changes
     * nothing: a counting pass finds such damage first. */
    bool by_digest = false;
    table_scope scope;
    int rc = count_pass(vol, report, &by_digest, &scope);
    if (!fix || rc < 0)
        return rc;
    /* Nothing to mend where the digest vouched for the names: the mending
     * pass would find the same and only write back what is there. (What
     * the digest cannot vouch for, such as a named file without links,
     * the name table mends even when the count finds nothing to change.) */
    if (by_digest && ntfs_repair_changes(report) == 0)
        return 0;
    /* Where the names and indexes agree and no record goes, the mending
     * (bitmaps, the mirror, the boot sector's copies) needs no name table
     * either. */
    const bool names_agree = by_digest && report->unreadable_records == 0 && report->stray_extents == 0 &&
                             report->orphans_adopted == 0 && report->duplicates_renamed == 0 &&
                             report->directories_rebuilt == 0 && report->names_restored == 0;
    std::memset(report, 0, sizeof *report);
    if (names_agree) {
        bool need_table = false;
        rc = digest_pass(vol, report, 1, &need_table, nullptr);
        if (rc < 0)
            forget_mends(vol);
        if (rc < 0 || !need_table)
            return rc;
        std::memset(report, 0, sizeof *report);
    }
    rc = table_pass(vol, report, 1, &scope);
    if (rc < 0)
        forget_mends(vol);
    return rc;
}

uint64_t ntfs_repair_changes(const ntfs_repair_report *r)
{
    return r->clusters_released + r->clusters_claimed + r->record_bits_fixed + r->unreadable_records +
           r->stray_extents + r->orphans_adopted + r->duplicates_renamed + r->directories_rebuilt +
           r->names_restored + r->mirror_stale + r->boot_backup_stale + r->boot_restored;
}
