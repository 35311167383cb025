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
 * A problem is damage the repair does not mend: the first one's code and
 * text (ntfs_check_problems.cpp) are kept in the report, every later phase
 * is skipped and the run answers -10003. Errors (-12, device read errors)
 * end the run at once.
 *
 * This source holds the run: its start, the order of the phases, the
 * passes (by digest, with the name table) and what they share. The phases
 * live in ntfs_check_records.cpp (1, 2), ntfs_check_names.cpp (2b to 5),
 * ntfs_check_bitmaps.cpp (6, 7), ntfs_check_indexes.cpp (8 and the count
 * by digest) and ntfs_check_boot.cpp (the mirror and the boot sectors);
 * their shared state is in ntfs_check.h.
 *
 * Layer 28 (see ntfs_internal.h).
 */
#include "ntfs_check.h"

#include <cstdarg>
#include <cstdio>
#include <random>

namespace chk {

/* ---- problems and reading ------------------------------------------------ */

/* Keeps the first problem's code and text (the table's format with the
 * arguments each call gives); from then on nothing more is mended. */
void ntfs_repair_problem(repair_run *r, uint32_t code, ...)
{
    if (!r->problem) {
        const ntfs_check_problem *p = ntfs_check_problem_of(code);
        va_list ap;
        va_start(ap, code);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
        vsnprintf(r->report->problem, sizeof r->report->problem, p ? p->text : "", ap);
#pragma GCC diagnostic pop
        va_end(ap);
        r->report->problem_code = code;
    }
    r->problem = 1;
}

void drop_unreadable(repair_run *r, uint64_t n)
{
    if (r->dropped && n < r->count && !bit_test(r->dropped, n)) {
        bit_put(r->dropped, n, true);
        r->dropped_count++;
    }
}

int ntfs_repair_note(repair_run *r, uint32_t code, ...)
{
    const ntfs_check_problem *p = ntfs_check_problem_of(code);
    if (!p)
        return 0;
    char text[512];
    va_list ap;
    va_start(ap, code);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    int length = vsnprintf(text, sizeof text, p->text, ap);
#pragma GCC diagnostic pop
    va_end(ap);
    if (length < 0)
        return 0;
    uint64_t need = std::strlen(text) + 1;
    if (r->notes_capacity - r->notes_used < need) {
        uint64_t capacity = r->notes_capacity ? r->notes_capacity * 2 : 1024;
        while (capacity - r->notes_used < need)
            capacity *= 2;
        auto *grown = static_cast<char *>(realloc(r->notes, capacity));
        if (!grown)
            return NTFS_ENOMEM;
        r->notes = grown;
        r->notes_capacity = capacity;
    }
    std::memcpy(r->notes + r->notes_used, text, need);
    r->notes_used += need;
    return 0;
}

/* A sector the repair writes at its end, with the rest of its mends. */
int plan_sector(repair_run *r, uint64_t offset, const uint8_t *data)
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
int ntfs_repair_read_attr(ntfs_volume *vol, uint64_t record, uint32_t type, uint8_t **out, uint64_t *length)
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
uint64_t ntfs_repair_change_time(ntfs_volume *vol, uint64_t record)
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
        ntfs_repair_problem(r, NTFS_CHECK_UPCASE_UNREADABLE);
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
        ntfs_repair_problem(r, NTFS_CHECK_UPCASE_DAMAGED,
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
        ntfs_repair_problem(r, NTFS_CHECK_UPCASE_SIZE,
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
    r->dropped = static_cast<uint8_t *>(calloc(1, r->count / 8 + 1));
    if (!r->state || !r->seq || !r->rebuilt || !r->dropped)
        return NTFS_ENOMEM;
    return 0;
}

/* Are the boot sector's fields that NTFS keeps zero all zero? */

} // namespace chk

using namespace chk;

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
    if (rc == 0 && !r->problem)
        check_mft_bitmap_length(r);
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
    free(d.dropped);
    free(d.notes);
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
    free(r.dropped);
    free(r.extents);
    free(r.names);
    free(r.buffer);
    free(r.unlinked);
    free(r.bad_names);
    free(r.named_out);
    /* Told once everything is written: a pass that stopped gave up nothing. */
    if (rc == 0 && !r.problem && r.fix && vol->check_note)
        for (uint64_t at = 0; at < r.notes_used; at += std::strlen(r.notes + at) + 1)
            vol->check_note(vol->check_note_user, NTFS_CHECK_NAME_DROPPED, r.notes + at);
    free(r.notes);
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


void ntfs_set_check_notes(ntfs_volume *vol, ntfs_check_note_fn note, void *user)
{
    if (!vol)
        return;
    vol->check_note = note;
    vol->check_note_user = user;
}
