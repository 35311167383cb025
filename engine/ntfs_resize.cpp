/*
 * ntfs_resize.cpp -- growing and shrinking a mounted volume in place.
 *
 * Shrinking to N clusters first moves every allocated cluster at or beyond
 * N into free space below it, one attribute at a time, then cuts the
 * cluster bitmap, $Bitmap and $BadClus and rewrites the boot sector and
 * its backup. Growing lengthens the bitmap and $Bitmap, then $BadClus and
 * the boot sector. The partition itself is the caller's business: a grown
 * volume must already fit the device.
 *
 * Invariants while shrinking:
 *   (1) the allocator hands out nothing at or beyond N (its limit);
 *   (2) an attribute switches to its new clusters only once its data has
 *       been copied there: all of its new clusters are taken first (a
 *       search may flush), then copied, then the record is rewritten; a
 *       failure before the record changes frees the new clusters and the
 *       attribute keeps its old runs;
 *   (3) the boot sector keeps the old size until every cluster beyond N
 *       is free.
 * A full check runs before and after; a volume that does not check clean
 * is never touched.
 *
 * $BadClus:$Bad lists the volume's bad clusters at their own places: it is
 * never moved. A shrink cuts the entries beyond the new end (they leave
 * the volume) and keeps those below; a grow adds a sparse tail.
 *
 * Layer 30 (see ntfs_internal.h).
 */
#include "ntfs_internal.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr uint64_t COPY_BYTES = 1048576;
constexpr uint64_t MIN_RESIZE_BYTES = 0x1000000; /* 16 MiB: more than 0xFFFFFF bytes */
constexpr uint64_t FLOOR_BYTES = 67108864;       /* 64 MiB */
// Limits the encoded mapping pairs of one attribute piece; both buffers that receive them have
// this size.
constexpr uint32_t MAX_PAIRS = 4096;
constexpr uint64_t RECORDS_PER_FLUSH = 1024;
// Bounds the retry loop in relocate_record, which would otherwise go on as long as rewriting a
// file kept failing to make its description fit.
constexpr int MAX_REWRITES = 2;

// There is no terminating zero, so this name is passed together with its length of 4.
const uint16_t NAME_BAD[4] = {'$', 'B', 'a', 'd'};

// One contiguous piece of a relocation: count clusters starting at file position vcn are copied
// from old_lcn to new_lcn. A run that finds no single free stretch becomes several entries.
struct move_entry {
    uint64_t vcn;
    uint64_t old_lcn;
    uint64_t new_lcn;
    uint64_t count;
};

// A zeroed list is a valid empty one. relocate_attr owns the array and frees it on its way out;
// count is also set to 0 there once the new clusters have been given back, so they are not freed
// twice.
struct move_list {
    move_entry *moves;
    uint64_t count;
    uint64_t capacity;
};

// State of one resize, shared by the steps below. The buffer belongs to ntfs_resize; progress and
// report may be null.
struct resize_state {
    ntfs_volume *vol;
    ntfs_progress_fn progress;
    void *user;
    uint8_t *buffer;
    uint64_t buffer_size;
    ntfs_resize_report *report;
    // The cluster count after the resize, called N in the functions below; the first cluster that
    // must be empty when shrinking.
    uint64_t new_clusters;
    // Computed from the bitmap before anything moves and used as the total for progress. Moved can
    // end up different, since the $MFT mirror moves whole even when only part of it lies beyond N.
    uint64_t to_move;
    uint64_t moved;
    uint32_t relocated;
};

/* The first failure text; later ones do not replace it. */
void ntfs_resize_message(ntfs_resize_report *report, const char *format, ...) __attribute__((format(printf, 2, 3)));
void ntfs_resize_message(ntfs_resize_report *report, const char *format, ...)
{
    // A null report is accepted. The test of the first character depends on ntfs_resize having
    // cleared the report at the start.
    if (!report || report->message[0])
        return;
    va_list ap;
    va_start(ap, format);
    vsnprintf(report->message, sizeof report->message, format, ap);
    va_end(ap);
}

inline bool bit_test(const uint8_t *bits, uint64_t n)
{
    // Bits count from the lowest of each byte: cluster 10 is bit 2 of byte 1.
    return (bits[n >> 3] >> (n & 7)) & 1;
}

// Counts the set bits from first up to, but not including, end. For 5 to 24 it takes bits 5, 6 and
// 7 singly, then two whole bytes; a whole byte is read only when all 8 of its bits are in range.
uint64_t count_set(const uint8_t *bits, uint64_t first, uint64_t end)
{
    uint64_t set = 0, n = first;
    while (n < end) {
        if ((n & 7) == 0 && end - n >= 8) {
            set += static_cast<uint64_t>(__builtin_popcount(bits[n >> 3]));
            n += 8;
            continue;
        }
        set += bit_test(bits, n) ? 1 : 0;
        n++;
    }
    return set;
}

int moves_push(move_list *m, uint64_t vcn, uint64_t old_lcn, uint64_t new_lcn, uint64_t count)
{
    if (m->count == m->capacity) {
        uint64_t capacity = m->capacity ? m->capacity * 2 : 8;
        move_entry *grown = static_cast<move_entry *>(realloc(m->moves, capacity * sizeof *grown));
        // A failed realloc leaves the old array valid and still owned by the list, so the caller
        // can release the clusters recorded so far.
        if (!grown)
            return NTFS_ENOMEM;
        m->moves = grown;
        m->capacity = capacity;
    }
    m->moves[m->count++] = {vcn, old_lcn, new_lcn, count};
    return 0;
}

/* Gives back the clusters a failed relocation took. */
void moves_release_new(ntfs_volume *vol, const move_list *m)
{
    // Only the new places are freed. The old ones still belong to the attribute, because its
    // record has not changed.
    for (uint64_t i = 0; i < m->count; i++)
        ntfs_cluster_free(vol, m->moves[i].new_lcn, m->moves[i].count);
}

/* ---- checking before and after ----------------------------------------- */

int ntfs_resize_verify(resize_state *st, const char *when)
{
    // Turns both a damaged volume and one that merely has something to repair into NTFS_EREPAIR.
    // After a resize the new size is already in force when this runs, so an error then does not
    // undo it.
    ntfs_repair_report check;
    std::memset(&check, 0, sizeof check);
    int rc = ntfs_check(st->vol, &check);
    if (rc == NTFS_EREPAIR) {
        ntfs_resize_message(st->report, "%s: %.120s", when, check.problem);
        return NTFS_EREPAIR;
    }
    if (rc < 0)
        return rc;
    if (ntfs_repair_changes(&check) > 0) {
        ntfs_resize_message(st->report, "%s: the volume is not consistent; run Check and repair first", when);
        return NTFS_EREPAIR;
    }
    return 0;
}

/* ---- relocating one attribute ------------------------------------------ */

/* Encodes the runs of rl from VCN `lowest` on. */
int encode_from(const ntfs_runlist *rl, uint64_t lowest, uint8_t *out, uint64_t capacity)
{
    // The view is a trimmed copy, so the caller's list stays whole. An empty list still allocates
    // one run, which keeps malloc from being asked for zero bytes.
    ntfs_runlist view = {};
    view.runs = static_cast<ntfs_run *>(malloc((rl->count ? rl->count : 1) * sizeof(ntfs_run)));
    if (!view.runs)
        return NTFS_ENOMEM;
    view.capacity = rl->count;
    for (uint64_t i = 0; i < rl->count; i++) {
        ntfs_run r = rl->runs[i];
        uint64_t end = r.vcn + r.length;
        if (end <= lowest)
            continue;
        // A run that straddles lowest loses its front. With lowest 12, a run at VCN 10, LCN 500,
        // length 8 becomes VCN 12, LCN 502, length 6; a hole has no cluster number to advance.
        if (r.vcn < lowest) {
            uint64_t cut = lowest - r.vcn;
            if (r.lcn >= 0)
                r.lcn += static_cast<int64_t>(cut);
            r.vcn = lowest;
            r.length -= cut;
        }
        view.runs[view.count++] = r;
    }
    int rc = ntfs_rl_encode(&view, out, capacity);
    free(view.runs);
    return rc;
}

// The second value is positive, so it cannot be mistaken for one of the negative error codes that
// the same function returns.
enum relocate_result { RELOCATED = 0, NO_ROOM_IN_RECORD = 1 };

/*
 * Moves the clusters at or beyond N of the non-resident attribute at
 * offset `off` of record `number` (cache entry e, base record `base`).
 * Answers 0 (moved, or nothing to move), NO_ROOM_IN_RECORD when the new
 * mapping pairs do not fit the record (nothing changed), or an error.
 */
int relocate_attr(resize_state *st, ntfs_cache_entry *e, uint64_t number, uint64_t base, uint32_t off)
{
    ntfs_volume *vol = st->vol;
    const uint64_t N = st->new_clusters;
    uint8_t *a = e->data + off;
    uint32_t length = ntfs_attr_length_of(a);
    uint32_t pairs_off = le16(a + NTFS_ATTR_PAIRS_OFFSET);
    uint32_t name_length = a[NTFS_ATTR_NAME_LENGTH];
    uint32_t name_off = le16(a + NTFS_ATTR_NAME_OFFSET);
    // The name must end before the mapping pairs: step 3 clears everything from pairs_off to the
    // end of the attribute and would wipe a name stored there.
    if (length < 64 || pairs_off < 64 || pairs_off > length ||
        (name_length && pairs_off < name_off + 2 * name_length))
        return NTFS_EIO;
    uint32_t type = ntfs_attr_type_of(a);
    if (base == NTFS_REC_BADCLUS && type == NTFS_AT_DATA && ntfs_attr_name_is(a, NAME_BAD, 4))
        return 0;
    // Pieces of the $MFT's data in extension records count as well, so this tests the base record,
    // while the mirror is recognised by the record's own number.
    bool mft_data = base == NTFS_REC_MFT && type == NTFS_AT_DATA && name_length == 0;
    bool mirror = number == NTFS_REC_MFTMIRR && type == NTFS_AT_DATA && name_length == 0;

    uint64_t lowest = le64(a + NTFS_ATTR_LOWEST_VCN);
    ntfs_runlist rl = {};
    int rc = ntfs_rl_decode_from(vol, &rl, a + pairs_off, length - pairs_off, lowest);
    bool beyond = false;
    // A run counts when its end passes N, even if it starts below. One that ends exactly at N
    // stays where it is.
    for (uint64_t i = 0; rc == 0 && i < rl.count; i++)
        if (rl.runs[i].lcn >= 0 && static_cast<uint64_t>(rl.runs[i].lcn) + rl.runs[i].length > N)
            beyond = true;
    if (rc < 0 || !beyond) {
        ntfs_rl_free(&rl);
        return rc;
    }

    move_list m = {};
    ntfs_runlist fresh = {};
    uint8_t *pairs = nullptr;
    bool switched = false;

    /* 1. New clusters for everything that moves. */
    if (mirror) {
        // The mirror moves as a whole into one stretch, because the boot sector names just its
        // first cluster. Clusters of it that already lie below N move too.
        uint64_t total = ntfs_rl_end(&rl);
        uint64_t covered = 0;
        for (uint64_t i = 0; i < rl.count; i++)
            if (rl.runs[i].lcn >= 0)
                covered += rl.runs[i].length;
        // The piece must start at VCN 0, have no holes and match the allocated size; otherwise one
        // block of total clusters would not describe the whole mirror.
        if (lowest != 0 || covered != total || (le64(a + NTFS_ATTR_ALLOCATED_SIZE) >> vol->cluster_shift) != total) {
            rc = NTFS_EIO;
        } else {
            uint64_t first = 0, got = 0;
            rc = ntfs_cluster_alloc(vol, total, UINT64_MAX, 0, &first, &got);
            // A shorter stretch is no use here, so it is given back at once and the search ends,
            // unlike the piecewise loop for other attributes.
            if (rc == 0 && got < total) {
                ntfs_cluster_free(vol, first, got);
                rc = NTFS_NOSPC();
            }
            if (rc == NTFS_ENOSPC)
                ntfs_resize_message(st->report, "no free stretch below the new end is long enough for the copy of "
                                                "the first file records");
            for (uint64_t i = 0; rc == 0 && i < rl.count; i++)
                rc = moves_push(&m, rl.runs[i].vcn, static_cast<uint64_t>(rl.runs[i].lcn), first + rl.runs[i].vcn,
                                rl.runs[i].length);
            // The moves pushed so far cover only part of the stretch, so all of it is freed here
            // and the list emptied; the cleanup further down then has nothing to free again.
            if (rc == NTFS_ENOMEM) {
                ntfs_cluster_free(vol, first, total);
                m.count = 0;
            }
        }
    } else {
        for (uint64_t i = 0; rc == 0 && i < rl.count; i++) {
            const ntfs_run r = rl.runs[i];
            if (r.lcn < 0)
                continue;
            uint64_t lcn = static_cast<uint64_t>(r.lcn);
            if (lcn + r.length <= N)
                continue;
            // Only the part from N on moves. With N = 1000, a run at VCN 40, LCN 990, length 20
            // gives start 1000, VCN 50 and 10 clusters remaining.
            uint64_t start = lcn > N ? lcn : N;
            uint64_t vcn = r.vcn + (start - lcn);
            uint64_t remaining = lcn + r.length - start;
            // Each search may answer with fewer clusters than asked. If 6 of 10 are found, the
            // next round starts at VCN 56 and old cluster 1006 with 4 remaining.
            while (remaining > 0 && rc == 0) {
                uint64_t first = 0, got = 0;
                rc = ntfs_cluster_alloc(vol, remaining, UINT64_MAX, 0, &first, &got);
                if (rc < 0)
                    break;
                // An empty answer would make this loop run for ever, and clusters past N would
                // have to move again, so both end it as lack of space.
                if (got == 0 || first + got > N) {
                    ntfs_cluster_free(vol, first, got);
                    rc = NTFS_NOSPC();
                    break;
                }
                rc = moves_push(&m, vcn, start, first, got);
                // The latest stretch is not in the list yet, so it has to be freed separately from
                // the ones the list releases.
                if (rc < 0) {
                    ntfs_cluster_free(vol, first, got);
                    break;
                }
                vcn += got;
                start += got;
                remaining -= got;
            }
        }
        if (rc < 0) {
            moves_release_new(vol, &m);
            m.count = 0;
        }
    }

    /* 2. The data, copied. The $MFT's records reach the device first. */
    if (rc == 0 && mft_data)
        rc = ntfs_flush_all(vol);
    for (uint64_t i = 0; rc == 0 && i < m.count; i++)
        rc = ntfs_copy_clusters(vol, st->buffer, st->buffer_size, m.moves[i].old_lcn, m.moves[i].new_lcn,
                                m.moves[i].count);

    /* 3. The new runlist, its mapping pairs, and the record. */
    if (rc == 0) {
        // The remapping works on a copy, and the record is touched only after encoding has
        // succeeded, so a failure up to that point leaves the old description intact.
        fresh.runs = static_cast<ntfs_run *>(malloc(rl.count * sizeof(ntfs_run)));
        pairs = static_cast<uint8_t *>(malloc(MAX_PAIRS));
        if (!fresh.runs || !pairs) {
            rc = NTFS_ENOMEM;
        } else {
            std::memcpy(fresh.runs, rl.runs, rl.count * sizeof(ntfs_run));
            fresh.count = fresh.capacity = rl.count;
        }
    }
    for (uint64_t i = 0; rc == 0 && i < m.count; i++)
        rc = ntfs_rl_remap(&fresh, m.moves[i].vcn, m.moves[i].count, static_cast<int64_t>(m.moves[i].new_lcn));
    int pairs_length = 0;
    bool describing = false;
    if (rc == 0) {
        // From here on NTFS_ENOSPC means that the description does not fit, not that clusters are
        // lacking. The flag keeps the two apart, since only the first can be helped by rewriting
        // the file.
        describing = true;
        ntfs_rl_merge(&fresh);
        pairs_length = encode_from(&fresh, lowest, pairs, MAX_PAIRS);
        if (pairs_length < 0)
            rc = pairs_length;
    }
    if (rc == 0) {
        // With pairs at 64 and 13 encoded bytes, 84 rounds down to 80. The record is resized only
        // when this differs from the old length; the clearing below removes old pairs that a
        // shorter encoding would leave behind.
        uint32_t new_length = (pairs_off + static_cast<uint32_t>(pairs_length) + 7) & ~7u;
        if (new_length != length)
            rc = ntfs_rec_resize_attr(vol, e->data, off, new_length);
        if (rc == 0) {
            a = e->data + off;
            std::memset(a + pairs_off, 0, new_length - pairs_off);
            std::memcpy(a + pairs_off, pairs, static_cast<size_t>(pairs_length));
            ntfs_cache_dirty(vol, e);
            switched = true;
        }
    }

    if (!switched) {
        moves_release_new(vol, &m);
        if (rc == NTFS_ENOSPC && describing)
            rc = NO_ROOM_IN_RECORD;
    } else {
        // The old clusters are given up only now that the record describes the new ones; the other
        // order could let them be reused while still referenced.
        for (uint64_t i = 0; i < m.count; i++) {
            ntfs_cluster_free(vol, m.moves[i].old_lcn, m.moves[i].count);
            st->moved += m.moves[i].count;
        }
        // Keyed by the base record, because an attribute found in an extension record belongs to
        // that file.
        ntfs_acache_drop(vol, base);
        st->relocated++;
        /* When the $MFT or its mirror moves, both boot sectors learn the
         * new place at once: a run stopped later must not leave a backup
         * that points at clusters given away. */
        if (mft_data) {
            // The $MFT's runs are also held in memory for reaching records. They must follow the
            // move before the flush, or the flush would write records to the clusters just freed.
            for (uint64_t i = 0; rc == 0 && i < m.count; i++)
                rc = ntfs_rl_remap(&vol->mft_rl, m.moves[i].vcn, m.moves[i].count,
                                   static_cast<int64_t>(m.moves[i].new_lcn));
            if (rc == 0) {
                ntfs_rl_merge(&vol->mft_rl);
                vol->mft_cluster = static_cast<uint64_t>(vol->mft_rl.runs[0].lcn);
                rc = ntfs_flush_all(vol);
            }
            if (rc == 0)
                rc = ntfs_boot_write_size(vol, vol->total_sectors, 1);
            if (rc < 0)
                vol->failed = 1; /* the $MFT's place in memory and on disk may differ */
        } else if (mirror) {
            // The checks above made the runs start at VCN 0 without holes, so the first move holds
            // the start of the whole stretch.
            vol->mftmirr_cluster = m.moves[0].new_lcn;
            /* Records 0 to 3 are written to the new copy at the flush. */
            for (uint64_t r = 0; r <= 3 && rc == 0; r++) {
                ntfs_cache_entry *re = nullptr;
                rc = ntfs_mft_get(vol, r, &re);
                if (rc == 0) {
                    ntfs_cache_dirty(vol, re);
                    ntfs_cache_put(vol, re);
                }
            }
            if (rc == 0)
                rc = ntfs_flush_all(vol);
            if (rc == 0)
                rc = ntfs_boot_write_size(vol, vol->total_sectors, 1);
        } else if (number == NTFS_REC_BITMAP && type == NTFS_AT_DATA && name_length == 0) {
            /* Chunks written back before the copy are in it; the rest are
             * still dirty. Write all of it to the new place to be sure. */
            ntfs_alloc_recount(vol);
        } else if (base == NTFS_REC_MFT && type == NTFS_AT_BITMAP) {
            vol->mft_bitmap_dirty = 1;
        }
    }
    free(pairs);
    ntfs_rl_free(&fresh);
    ntfs_rl_free(&rl);
    free(m.moves);
    return rc;
}

/* Moves what lies beyond N out of every non-resident attribute of one record. */
int relocate_record(resize_state *st, uint64_t n)
{
    ntfs_volume *vol = st->vol;
    int rewrites = 0;
    // Each round takes the record afresh, because rewriting the file may have changed its
    // attributes. Attributes moved in an earlier round no longer reach beyond N and are passed
    // over.
    for (;;) {
        ntfs_cache_entry *e = nullptr;
        int rc = ntfs_mft_get(vol, n, &e);
        if (rc < 0)
            return rc;
        if (!(le16(e->data + NTFS_REC_FLAGS) & NTFS_RECORD_IN_USE)) {
            ntfs_cache_put(vol, e);
            return 0;
        }
        uint64_t base_ref = le64(e->data + NTFS_REC_BASE);
        // A zero reference means this is itself a base record. Otherwise the mask strips the
        // sequence number from the upper bits and leaves the record number.
        uint64_t base = base_ref ? base_ref & NTFS_REF_MASK : n;
        int off = ntfs_rec_attr_first(vol, e->data);
        while (off > 0) {
            const uint8_t *a = e->data + off;
            if (a[NTFS_ATTR_NONRESIDENT]) {
                uint32_t before = st->relocated;
                rc = relocate_attr(st, e, n, base, static_cast<uint32_t>(off));
                if (rc != 0)
                    break;
                // Progress is reported only after an attribute has really moved, with the total
                // kept above zero. A nonzero answer cancels between attributes, so none is left
                // half switched.
                if (st->relocated != before && st->progress &&
                    st->progress(st->user, st->moved, st->to_move ? st->to_move : 1) != 0) {
                    rc = NTFS_ECANCELED;
                    break;
                }
            }
            // The offset stays good after a relocation: resizing keeps the start of the attribute
            // and shifts only what follows.
            off = ntfs_rec_attr_next(vol, e->data, static_cast<uint32_t>(off));
        }
        if (rc == 0 && off < 0)
            rc = off;
        // The entry is released before any rewrite, which works on the same file and may change
        // this very record.
        ntfs_cache_put(vol, e);
        if (rc != NO_ROOM_IN_RECORD)
            return rc;

        /* The record has no room for the longer description: rewrite the
         * file contiguously (below N) and take the record again. */
        if (base < NTFS_FIRST_USER_RECORD) {
            ntfs_resize_message(st->report, "file record %llu has no room to describe its data in a new place",
                                static_cast<unsigned long long>(n));
            return NTFS_NOSPC();
        }
        if (rewrites == MAX_REWRITES) {
            ntfs_resize_message(st->report, "a file record has no room to describe its data in a new place");
            return NTFS_NOSPC();
        }
        int rewritten = 0;
        rc = ntfs_defrag_file(vol, base, &rewritten);
        // An unsupported file is not returned as such: it falls through to the test below and is
        // reported as lack of room, as is one that was left unrewritten.
        if (rc < 0 && rc != NTFS_EOPNOTSUPP)
            return rc;
        if (!rewritten) {
            ntfs_resize_message(st->report, "file record %llu has no room to describe its data in a new place",
                                static_cast<unsigned long long>(n));
            return NTFS_NOSPC();
        }
        rewrites++;
    }
}

/* The allocated runs of $BadClus:$Bad (an empty list when it has none). */
int bad_runs(ntfs_volume *vol, ntfs_runlist *out)
{
    *out = {};
    ntfs_cache_entry *e = nullptr;
    int rc = ntfs_mft_get(vol, NTFS_REC_BADCLUS, &e);
    if (rc < 0)
        return rc;
    // An offset of 0 means there is no such stream, and a resident one has no runs; both leave the
    // list empty and answer 0. On success the caller must free the list.
    int off = ntfs_rec_find(vol, e->data, NTFS_AT_DATA, NAME_BAD, 4);
    if (off > 0 && e->data[off + NTFS_ATTR_NONRESIDENT]) {
        const uint8_t *a = e->data + off;
        uint32_t pairs = le16(a + NTFS_ATTR_PAIRS_OFFSET);
        rc = ntfs_rl_decode(vol, out, a + pairs, ntfs_attr_length_of(a) - pairs, 0);
    } else if (off < 0) {
        rc = off;
    }
    ntfs_cache_put(vol, e);
    if (rc < 0)
        ntfs_rl_free(out);
    return rc;
}

/* Bad clusters at or beyond first. */
uint64_t bad_beyond(const ntfs_runlist *bad, uint64_t first)
{
    uint64_t n = 0;
    for (uint64_t i = 0; i < bad->count; i++) {
        const ntfs_run &r = bad->runs[i];
        if (r.lcn < 0 || static_cast<uint64_t>(r.lcn) + r.length <= first)
            continue;
        // A run across the boundary counts from the boundary on: with first = 1000, a run at 995
        // of length 10 adds 5.
        uint64_t from = static_cast<uint64_t>(r.lcn) > first ? static_cast<uint64_t>(r.lcn) : first;
        n += static_cast<uint64_t>(r.lcn) + r.length - from;
    }
    return n;
}

/* ---- shrinking ---------------------------------------------------------- */

int ntfs_resize_shrink(resize_state *st, uint64_t total_sectors)
{
    ntfs_volume *vol = st->vol;
    const uint64_t N = st->new_clusters;
    const uint64_t old_clusters = vol->clusters;

    ntfs_runlist bad = {};
    int rc = bad_runs(vol, &bad);
    if (rc < 0)
        return rc;
    uint64_t bad_cut = bad_beyond(&bad, N);
    uint64_t used_beyond = count_set(vol->bitmap, N, old_clusters);
    uint64_t used_below = count_set(vol->bitmap, 0, N);
    // Bad clusters are marked used in the bitmap but never copied, so they are taken off; the
    // comparison keeps the subtraction from wrapping.
    st->to_move = used_beyond > bad_cut ? used_beyond - bad_cut : 0;
    uint64_t free_below = N - used_below;
    // Beyond the clusters themselves this asks for 2 percent plus 64 more, as moving can need
    // extra space. Moving 10000 clusters requires 10264 free ones. Refusing here happens before
    // anything on the volume has changed.
    if (free_below < st->to_move + st->to_move / 50 + 64) {
        ntfs_rl_free(&bad);
        ntfs_resize_message(st->report, "not enough free space below the new end to hold what lies beyond it");
        return NTFS_NOSPC();
    }

    rc = ntfs_flush_all(vol);
    if (rc == 0) {
        // The limit must be in place before the first relocation, or data could move to another
        // place beyond N. The search restarts at 0 because its last position may lie past the new
        // end.
        vol->alloc_limit = N;
        vol->next_fit = 0;
    }
    for (uint64_t n = 0; rc == 0 && n < vol->record_count; n++) {
        // Records marked free are skipped without being read. A record number past the end of the
        // record bitmap is still examined.
        if (n < vol->mft_bitmap_length * 8 && !bit_test(vol->mft_bitmap, n))
            continue;
        rc = relocate_record(st, n);
        if (rc == 0 && (n + 1) % RECORDS_PER_FLUSH == 0)
            rc = ntfs_flush_all(vol);
    }
    if (rc == 0)
        rc = ntfs_flush_all(vol);

    /* Bad clusters beyond the new end leave the volume with it. */
    for (uint64_t i = 0; rc == 0 && i < bad.count; i++) {
        const ntfs_run &r = bad.runs[i];
        if (r.lcn < 0 || static_cast<uint64_t>(r.lcn) + r.length <= N)
            continue;
        uint64_t from = static_cast<uint64_t>(r.lcn) > N ? static_cast<uint64_t>(r.lcn) : N;
        ntfs_bitmap_set_range(vol, from, static_cast<uint64_t>(r.lcn) + r.length - from, 0);
    }
    ntfs_rl_free(&bad);
    // Records have been emptied and bad clusters cleared, so a remaining bit marks space that no
    // walked attribute explains. Cutting it off could lose data, so the size stays as it was.
    if (rc == 0 && count_set(vol->bitmap, N, old_clusters) != 0) {
        ntfs_resize_message(st->report, "some space beyond the new end is still in use and belongs to no file record");
        rc = NTFS_EIO;
    }

    /* The new size. */
    if (rc == 0)
        rc = ntfs_boot_write_size(vol, total_sectors, 1);
    if (rc == 0)
        rc = ntfs_dev_flush(vol);
    if (rc == 0) {
        vol->total_sectors = total_sectors;
        vol->clusters = N;
        vol->alloc_limit = 0;
        // The bitmap is kept in units of 8 bytes: 1000 clusters give 16 units, or 128 bytes.
        // Below, it is shortened only when that number really falls.
        uint64_t length = (N + 63) / 64 * 8;
        if (length < vol->bitmap_length) {
            vol->bitmap_length = length;
            rc = ntfs_stream_truncate(vol, NTFS_REC_BITMAP, NTFS_AT_DATA, nullptr, 0, length, 0);
        }
        ntfs_alloc_recount(vol);
    }
    if (rc == 0)
        rc = ntfs_badclus_resize(vol, N);
    if (rc == 0)
        rc = ntfs_flush_all(vol);
    // Clears the limit on the failure paths too, where it would otherwise still hold N and
    // restrict later allocations.
    vol->alloc_limit = 0;
    return rc;
}

/* ---- growing (and a change of the sector count alone) -------------------- */

int ntfs_resize_set_size(resize_state *st, uint64_t total_sectors)
{
    ntfs_volume *vol = st->vol;
    const uint64_t N = st->new_clusters;
    const uint64_t old_clusters = vol->clusters;
    const uint64_t old_sectors = vol->total_sectors;

    // The backup boot sector follows the counted sectors, so the device needs room for one sector
    // more than total_sectors.
    if (total_sectors + 1 > vol->dev.size / vol->sector_size) {
        ntfs_resize_message(st->report, "the partition is not that large");
        return NTFS_NOSPC();
    }
    int rc = ntfs_flush_all(vol);
    if (rc < 0)
        return rc;

    uint64_t length = (N + 63) / 64 * 8;
    if (length > vol->bitmap_length) {
        uint64_t old_length = vol->bitmap_length;
        // Changed parts of the bitmap are tracked with one bit per 4096-byte chunk, so a longer
        // bitmap may need a longer map as well.
        uint64_t old_chunks = (old_length + 4095) / 4096;
        uint64_t chunks = (length + 4095) / 4096;
        uint8_t *bits = static_cast<uint8_t *>(realloc(vol->bitmap, length + 8));
        if (!bits)
            return NTFS_ENOMEM;
        // The pointer is stored at once because realloc may have released the old buffer.
        // bitmap_length stays at the old value until the stream on the volume is longer too.
        vol->bitmap = bits;
        std::memset(bits + old_length, 0, length + 8 - old_length);
        uint64_t old_map = (old_chunks + 7) / 8 + 1, map = (chunks + 7) / 8 + 1;
        if (map > old_map) {
            uint8_t *marks = static_cast<uint8_t *>(realloc(vol->bitmap_chunks, map));
            if (!marks)
                return NTFS_ENOMEM;
            std::memset(marks + old_map, 0, map - old_map);
            vol->bitmap_chunks = marks;
        }
        // The longer $Bitmap must find its clusters inside the old end, since the boot sectors
        // still give the old size while it is written.
        vol->alloc_limit = old_clusters;
        rc = ntfs_stream_truncate(vol, NTFS_REC_BITMAP, NTFS_AT_DATA, nullptr, 0, length, NTFS_TRUNCATE_ZERO);
        vol->alloc_limit = 0;
        if (rc < 0) {
            ntfs_resize_message(st->report, "no room on the volume for its longer bitmap");
            return rc;
        }
        vol->bitmap_length = length;
    }
    // The zeroing above covers only new bytes. With 1000 old clusters, bits 1000 to 1023 were
    // already in the last old unit and may be set, so the whole added range is cleared explicitly.
    if (N > old_clusters)
        ntfs_bitmap_set_range(vol, old_clusters, N - old_clusters, 0);
    vol->clusters = N;
    ntfs_alloc_recount(vol);
    rc = ntfs_badclus_resize(vol, N);
    if (rc == 0)
        rc = ntfs_flush_all(vol);
    if (rc < 0)
        return rc;

    // The boot sectors come after the flush of the longer bitmap and bad cluster list, so the
    // larger size is not announced before the structures that describe it are written.
    rc = ntfs_boot_write_size(vol, total_sectors, 1);
    if (rc == 0)
        vol->total_sectors = total_sectors;
    // The former backup boot sector is wiped once the new one is in place. It lay directly after
    // the old sector count, which is why old_sectors was saved at the start.
    if (rc == 0 && total_sectors != old_sectors) {
        uint8_t *zero = static_cast<uint8_t *>(calloc(1, vol->sector_size));
        if (!zero)
            return NTFS_ENOMEM;
        rc = ntfs_dev_write(vol, old_sectors * vol->sector_size, zero, vol->sector_size);
        free(zero);
    }
    if (rc == 0)
        rc = ntfs_dev_flush(vol);
    return rc;
}

} // namespace

// Copies straight between places on the device, in pieces of the buffer size. 300 clusters of 4096
// bytes with a 1048576-byte buffer take two rounds, the second of 180224 bytes. After an error the
// target may be partly written, so the source must remain the valid copy.
int ntfs_copy_clusters(ntfs_volume *vol, uint8_t *buffer, uint64_t buffer_size, uint64_t from, uint64_t to,
                       uint64_t count)
{
    uint64_t total = count << vol->cluster_shift;
    uint64_t src = from << vol->cluster_shift, dst = to << vol->cluster_shift;
    for (uint64_t done = 0; done < total;) {
        uint64_t n = total - done < buffer_size ? total - done : buffer_size;
        int rc = ntfs_dev_read(vol, src + done, buffer, n);
        if (rc == 0)
            rc = ntfs_dev_write(vol, dst + done, buffer, n);
        if (rc < 0)
            return rc;
        done += n;
    }
    return 0;
}

// Updates the size and the two $MFT places in the boot sector, keeping its other bytes by reading
// it first. It does not change vol->total_sectors; a caller changing the size does that after
// success.
int ntfs_boot_write_size(ntfs_volume *vol, uint64_t total_sectors, int backup)
{
    uint8_t *sector = static_cast<uint8_t *>(malloc(vol->sector_size));
    if (!sector)
        return NTFS_ENOMEM;
    int rc = ntfs_dev_read(vol, 0, sector, vol->sector_size);
    if (rc == 0) {
        put64(sector + 40, total_sectors);
        put64(sector + 48, vol->mft_cluster);
        put64(sector + 56, vol->mftmirr_cluster);
        // The backup goes first, at the sector just past the counted ones. If that write fails,
        // sector 0 is not touched and still describes the old state.
        if (backup)
            rc = ntfs_dev_write(vol, total_sectors * vol->sector_size, sector, vol->sector_size);
        if (rc == 0)
            rc = ntfs_dev_write(vol, 0, sector, vol->sector_size);
    }
    free(sector);
    return rc;
}

int ntfs_badclus_resize(ntfs_volume *vol, uint64_t clusters)
{
    ntfs_cache_entry *e = nullptr;
    int rc = ntfs_mft_get(vol, NTFS_REC_BADCLUS, &e);
    if (rc < 0)
        return rc;
    int off = ntfs_rec_find(vol, e->data, NTFS_AT_DATA, NAME_BAD, 4);
    // Nothing is changed when the list is absent, resident, or does not start at VCN 0. That is
    // success, except when the search itself failed.
    if (off <= 0 || !e->data[off + NTFS_ATTR_NONRESIDENT] || le64(e->data + off + NTFS_ATTR_LOWEST_VCN) != 0) {
        ntfs_cache_put(vol, e);
        return off < 0 ? off : 0;
    }
    uint8_t *a = e->data + off;
    uint32_t length = ntfs_attr_length_of(a);
    uint32_t pairs_off = le16(a + NTFS_ATTR_PAIRS_OFFSET);
    if (pairs_off < 64 || pairs_off > length) {
        ntfs_cache_put(vol, e);
        return NTFS_EIO;
    }
    /* Read with the old extent of the list, so that entries beyond a new,
     * smaller end still decode before they are cut. */
    ntfs_runlist old = {}, rl = {};
    uint64_t saved = vol->clusters;
    // After a shrink vol->clusters is already the smaller count, so it is raised to the old extent
    // for this one decode and restored before the result is looked at.
    uint64_t span = le64(a + NTFS_ATTR_HIGHEST_VCN) + 1;
    if (span > vol->clusters && span <= (1ull << 32))
        vol->clusters = span;
    rc = ntfs_rl_decode(vol, &old, a + pairs_off, length - pairs_off, 0);
    vol->clusters = saved;
    for (uint64_t i = 0; rc == 0 && i < old.count && old.runs[i].vcn < clusters; i++) {
        ntfs_run r = old.runs[i];
        uint64_t n = clusters - r.vcn < r.length ? clusters - r.vcn : r.length;
        // Space outside the new end becomes a hole of the same length, so the entries after it
        // keep their VCNs.
        if (r.lcn < 0 || static_cast<uint64_t>(r.lcn) >= clusters) {
            rc = ntfs_rl_append(&rl, NTFS_LCN_HOLE, n);
        } else {
            uint64_t inside = clusters - static_cast<uint64_t>(r.lcn);
            if (inside > n)
                inside = n;
            rc = ntfs_rl_append(&rl, r.lcn, inside);
            if (rc == 0 && inside < n)
                rc = ntfs_rl_append(&rl, NTFS_LCN_HOLE, n - inside);
        }
    }
    // The list must span the whole volume. After growing from 1000 to 1500 clusters this adds a
    // hole of 500.
    if (rc == 0 && ntfs_rl_end(&rl) < clusters)
        rc = ntfs_rl_append(&rl, NTFS_LCN_HOLE, clusters - ntfs_rl_end(&rl));
    uint8_t pairs[MAX_PAIRS];
    int pairs_length = 0;
    if (rc == 0) {
        pairs_length = ntfs_rl_encode(&rl, pairs, sizeof pairs);
        if (pairs_length < 0)
            rc = pairs_length;
    }
    if (rc == 0) {
        uint32_t new_length = (pairs_off + static_cast<uint32_t>(pairs_length) + 7) & ~7u;
        // This comes before any header field is changed, so a list that does not fit leaves the
        // record as it was.
        if (new_length != length)
            rc = ntfs_rec_resize_attr(vol, e->data, static_cast<uint32_t>(off), new_length);
        if (rc == 0) {
            a = e->data + off;
            std::memset(a + pairs_off, 0, new_length - pairs_off);
            std::memcpy(a + pairs_off, pairs, static_cast<size_t>(pairs_length));
            put64(a + NTFS_ATTR_HIGHEST_VCN, clusters - 1);
            put64(a + NTFS_ATTR_ALLOCATED_SIZE, clusters << vol->cluster_shift);
            put64(a + NTFS_ATTR_DATA_SIZE, clusters << vol->cluster_shift);
            // The initialized size is only lowered, never raised: it must not exceed the data
            // size, while a grown tail does not count as written.
            if (le64(a + NTFS_ATTR_INITIALIZED_SIZE) > (clusters << vol->cluster_shift))
                put64(a + NTFS_ATTR_INITIALIZED_SIZE, clusters << vol->cluster_shift);
            // Only a header that reaches 72 bytes and carries one of these flags has this field.
            // In a shorter header the write would land on the name or the mapping pairs.
            if (pairs_off >= 72 &&
                (le16(a + NTFS_ATTR_FLAGS) & (NTFS_ATTR_FLAG_COMPRESSION_MASK | NTFS_ATTR_FLAG_SPARSE)))
                put64(a + NTFS_ATTR_COMPRESSED_SIZE, ntfs_rl_real_clusters(&rl) << vol->cluster_shift);
            ntfs_cache_dirty(vol, e);
        }
    }
    ntfs_rl_free(&old);
    ntfs_rl_free(&rl);
    ntfs_cache_put(vol, e);
    ntfs_acache_drop(vol, NTFS_REC_BADCLUS);
    return rc;
}

/* ---- the public calls ---------------------------------------------------- */

int ntfs_resize_min(ntfs_volume *vol, uint64_t *out_bytes)
{
    if (!vol || !out_bytes)
        return NTFS_EINVAL;
    ntfs_statfs_info info;
    int rc = ntfs_statfs(vol, &info);
    if (rc < 0)
        return rc;
    uint64_t used = info.clusters - info.free_clusters;
    uint64_t cs = info.cluster_size;
    // Adds 5 percent and 32 MiB to the used space, plus a sector for the backup boot sector.
    // 100000 used clusters of 4096 bytes become 113192 clusters, 463634944 bytes with a 512-byte
    // sector, rounded up to 443 MiB.
    uint64_t bytes = cs * (used + used / 20 + 33554432 / cs) + info.sector_size;
    if (bytes <= FLOOR_BYTES)
        bytes = FLOOR_BYTES;
    else
        bytes = (bytes + 1048575) & ~1048575ull;
    *out_bytes = bytes;
    return 0;
}

int ntfs_resize(ntfs_volume *vol, uint64_t new_size, ntfs_progress_fn progress, void *user,
                ntfs_resize_report *report)
{
    if (report)
        std::memset(report, 0, sizeof *report);
    int rc = ntfs_write_guard(vol, 0);
    // This code is returned before the volume is looked at. The other failures wait until a
    // missing bitmap has been reported as read-only.
    if (rc == NTFS_EINVAL)
        return rc;
    if (!vol->bitmap)
        return NTFS_EROFS;
    if (rc < 0)
        return rc;
    if (vol->reserved_count > 0) {
        /* The layer underneath (BitLocker) keeps its metadata at fixed
         * places inside the volume: nothing may move them. */
        ntfs_resize_message(report, "a volume inside BitLocker cannot be resized here; decrypt it in Windows first");
        return NTFS_EOPNOTSUPP;
    }

    uint64_t ss = vol->sector_size, cs = vol->cluster_size;
    uint64_t total_sectors = new_size / ss;
    // The last sector is set aside for the backup boot sector. For 1 GiB with 512-byte sectors
    // that leaves 2097151, which hold 262143 whole clusters of 4096 bytes.
    total_sectors = total_sectors ? total_sectors - 1 : 0;
    uint64_t clusters = total_sectors * ss / cs;
    if (new_size < MIN_RESIZE_BYTES || clusters < 64 || clusters >= (1ull << 32)) {
        ntfs_resize_message(report, "a volume cannot be that small (or has too many clusters for its cluster size)");
        return NTFS_EINVAL;
    }
    if (report) {
        report->old_clusters = vol->clusters;
        report->new_clusters = clusters;
    }
    if (clusters == vol->clusters && total_sectors == vol->total_sectors)
        return 0;

    resize_state st = {};
    st.vol = vol;
    st.progress = progress;
    st.user = user;
    st.report = report;
    st.new_clusters = clusters;
    rc = ntfs_resize_verify(&st, "before resizing");
    if (rc < 0)
        return rc;

    // The buffer holds at least one whole cluster, even when clusters are larger than the usual
    // copy size.
    st.buffer_size = cs > COPY_BYTES ? cs : COPY_BYTES;
    st.buffer = static_cast<uint8_t *>(malloc(st.buffer_size));
    if (!st.buffer)
        return NTFS_ENOMEM;
    // An equal cluster count with a different sector count also takes the second path, which then
    // adds no clusters but moves the backup boot sector.
    if (clusters < vol->clusters)
        rc = ntfs_resize_shrink(&st, total_sectors);
    else
        rc = ntfs_resize_set_size(&st, total_sectors);
    vol->alloc_limit = 0;
    free(st.buffer);
    // Filled in after a failure or a cancel as well, so the caller can see how much had already
    // moved.
    if (report) {
        report->clusters_moved = st.moved;
        report->attributes_relocated = st.relocated;
    }
    if (rc == 0)
        rc = ntfs_resize_verify(&st, "after resizing");
    ntfs_op_end(vol);
    return rc;
}
