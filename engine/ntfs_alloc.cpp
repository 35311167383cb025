/*
 * ntfs_alloc.cpp -- free space of a writable volume: the cluster bitmap
 * (and the $MFT's, which record allocation uses), deferred frees, and the
 * one loader of $Bitmap, for the allocator and for readers of the bitmap.
 *
 * The whole $Bitmap is held in memory; the write-back (ntfs_flush.cpp)
 * writes the 4 KiB chunks that changed. Invariants:
 *   (1) clusters freed by a change stay marked used (pending) until the
 *       metadata that no longer refers to them has reached the device, so
 *       a crash never leaves an old file pointing at another file's data;
 *   (2) bits past the cluster count stay set;
 *   (3) records 0 to 23 are never handed out to files; the $MFT's own
 *       extension records come from 16 on, below what record 0 maps.
 * Searches are next-fit from a moving hint and may ask for slack behind
 * the run they take, so that growing streams stay contiguous. When only
 * pending frees stand in the way, the allocator writes everything back
 * through vol->write_back (ntfs_flush_all, a layer above) and searches
 * once more.
 *
 * Layer 15 (see ntfs_internal.h).
 */
#include "ntfs_internal.h"

#include <cstdlib>


/* ---- bit helpers ------------------------------------------------------- */

static inline bool bit_test(const uint8_t *bits, uint64_t n)
{
    return (bits[n >> 3] >> (n & 7)) & 1;
}

uint64_t ntfs_bitmap_next_clear(const uint8_t *bits, uint64_t from, uint64_t end)
{
    uint64_t n = from;
    while (n < end) {
        if ((n & 7) == 0 && end - n >= 8 && bits[n >> 3] == 0xFF) {
            n += 8;
            continue;
        }
        if (!bit_test(bits, n))
            return n;
        n++;
    }
    return end;
}

uint64_t ntfs_bitmap_clear_run(const uint8_t *bits, uint64_t from, uint64_t end, uint64_t max)
{
    uint64_t n = from;
    while (n < end && n - from < max) {
        if ((n & 7) == 0 && end - n >= 8 && max - (n - from) >= 8 && bits[n >> 3] == 0) {
            n += 8;
            continue;
        }
        if (bit_test(bits, n))
            break;
        n++;
    }
    return n - from;
}

void ntfs_bitmap_set_range(ntfs_volume *vol, uint64_t first, uint64_t count, int set)
{
    if (count == 0)
        return;
    for (uint64_t c = first >> 15; c <= (first + count - 1) >> 15; c++)
        vol->bitmap_chunks[c >> 3] |= static_cast<uint8_t>(1u << (c & 7));
    vol->bitmap_dirty = 1;
    uint64_t n = first, end = first + count;
    while (n < end) {
        if ((n & 7) == 0 && end - n >= 8) {
            uint64_t bytes = (end - n) >> 3;
            std::memset(vol->bitmap + (n >> 3), set ? 0xFF : 0, bytes);
            n += bytes << 3;
            continue;
        }
        if (set)
            vol->bitmap[n >> 3] |= static_cast<uint8_t>(1u << (n & 7));
        else
            vol->bitmap[n >> 3] &= static_cast<uint8_t>(~(1u << (n & 7)));
        n++;
    }
}

static uint64_t count_set(const uint8_t *bits, uint64_t nbits)
{
    uint64_t set = 0, whole = nbits >> 3;
    for (uint64_t i = 0; i < whole; i++)
        set += static_cast<uint64_t>(__builtin_popcount(bits[i]));
    if (nbits & 7)
        set += static_cast<uint64_t>(__builtin_popcount(bits[whole] & ((1u << (nbits & 7)) - 1)));
    return set;
}

/* ---- loading and writing back ------------------------------------------ */

static uint64_t chunk_count(const ntfs_volume *vol)
{
    return (vol->bitmap_length + NTFS_BITMAP_CHUNK - 1) / NTFS_BITMAP_CHUNK;
}

/* Reads the whole of an attribute into a new buffer of length + spare bytes. */
static int read_whole(ntfs_volume *vol, ntfs_attr *h, uint64_t length, uint64_t spare, uint8_t **out)
{
    uint8_t *buf = static_cast<uint8_t *>(calloc(1, length + spare));
    if (!buf)
        return NTFS_ENOMEM;
    for (uint64_t off = 0; off < length;) {
        uint64_t n = length - off < 1048576 ? length - off : 1048576;
        int64_t got = ntfs_attr_pread(vol, h, off, buf + off, n);
        if (got < 0 || static_cast<uint64_t>(got) != n) {
            free(buf);
            return got < 0 ? static_cast<int>(got) : NTFS_EIO;
        }
        off += n;
    }
    *out = buf;
    return 0;
}

/* The $Bitmap, read whole into a new buffer of length + spare bytes. */
static int load_bitmap(ntfs_volume *vol, uint64_t spare, uint8_t **out, uint64_t *out_length)
{
    ntfs_attr *h = nullptr;
    int rc = ntfs_attr_open(vol, NTFS_REC_BITMAP, NTFS_AT_DATA, nullptr, 0, &h);
    if (rc < 0)
        return rc == NTFS_ENOATTR ? NTFS_EIO : rc;
    uint64_t length = h->data_size;
    if (length < (vol->clusters + 7) / 8 || length > 68719476736ull) {
        ntfs_attr_free(h);
        return NTFS_EIO;
    }
    rc = read_whole(vol, h, length, spare, out);
    ntfs_attr_free(h);
    if (rc < 0)
        return rc;
    *out_length = length;
    return 0;
}

int ntfs_alloc_init(ntfs_volume *vol)
{
    uint64_t length = 0;
    int rc = load_bitmap(vol, 8, &vol->bitmap, &length);
    if (rc < 0)
        return rc;
    vol->bitmap_length = length;
    vol->bitmap_chunks = static_cast<uint8_t *>(calloc(1, (chunk_count(vol) + 7) / 8 + 1));
    if (!vol->bitmap_chunks)
        return NTFS_ENOMEM;
    for (uint64_t n = vol->clusters; n < length * 8; n++)
        vol->bitmap[n >> 3] |= static_cast<uint8_t>(1u << (n & 7));
    vol->free_clusters = vol->clusters - count_set(vol->bitmap, vol->clusters) -
                         ntfs_reserved_free(vol, vol->bitmap, 0, vol->clusters);
    vol->free_known = 1;
    uint64_t hint = vol->mft_cluster + vol->clusters / 8 + (vol->mft_allocated_bytes >> vol->cluster_shift);
    vol->next_fit = hint < vol->clusters ? hint : 0;

    ntfs_attr *h = nullptr;
    rc = ntfs_attr_open(vol, NTFS_REC_MFT, NTFS_AT_BITMAP, nullptr, 0, &h);
    if (rc < 0)
        return rc == NTFS_ENOATTR ? NTFS_EIO : rc;
    length = h->data_size;
    if (length < 1 || length > 1073741824ull) {
        ntfs_attr_free(h);
        return NTFS_EIO;
    }
    rc = read_whole(vol, h, length, 0, &vol->mft_bitmap);
    ntfs_attr_free(h);
    if (rc < 0)
        return rc;
    vol->mft_bitmap_length = length;
    uint64_t start = NTFS_FIRST_FREE_RECORD;
    for (uint64_t n = length * 8; n > 0; n--) {
        if (bit_test(vol->mft_bitmap, n - 1)) {
            start = n > NTFS_FIRST_FREE_RECORD ? n : NTFS_FIRST_FREE_RECORD;
            break;
        }
    }
    vol->record_search = start;
    return 0;
}

/* A copy of the cluster bitmap for readers (the deleted-file scan,
 * defragmentation's map, carving): the allocator's own when loaded. */
int ntfs_bitmap_get(ntfs_volume *vol, uint8_t **out, uint64_t *length, int *owned)
{
    if (!vol || !out || !length || !owned)
        return NTFS_EINVAL;
    *out = nullptr;
    *length = 0;
    *owned = 0;
    if (vol->bitmap) {
        *out = vol->bitmap;
        *length = vol->bitmap_length;
        return 0;
    }
    uint8_t *bits = nullptr;
    uint64_t size = 0;
    int rc = load_bitmap(vol, 0, &bits, &size);
    if (rc < 0)
        return rc;
    *out = bits;
    *length = size;
    *owned = 1;
    return 0;
}

int ntfs_bitmap_copy(ntfs_volume *vol, uint8_t **out_bitmap, uint64_t *out_length, uint32_t *out_cluster_size)
{
    if (!vol || !out_bitmap || !out_length)
        return NTFS_EINVAL;
    *out_bitmap = nullptr;
    *out_length = 0;
    uint8_t *bits = nullptr;
    uint64_t length = 0;
    int owned = 0;
    int rc = ntfs_bitmap_get(vol, &bits, &length, &owned);
    if (rc < 0)
        return rc;
    if (!owned) {
        uint8_t *copy = static_cast<uint8_t *>(malloc(length ? length : 1));
        if (!copy)
            return NTFS_ENOMEM;
        std::memcpy(copy, bits, length);
        bits = copy;
    }
    *out_bitmap = bits;
    *out_length = length;
    if (out_cluster_size)
        *out_cluster_size = vol->cluster_size;
    return 0;
}

void ntfs_alloc_destroy(ntfs_volume *vol)
{
    free(vol->bitmap);
    free(vol->bitmap_chunks);
    free(vol->mft_bitmap);
    free(vol->pending);
    free(vol->dup_list);
    vol->bitmap = vol->bitmap_chunks = vol->mft_bitmap = nullptr;
    vol->pending = nullptr;
    vol->dup_list = nullptr;
    vol->bitmap_length = vol->mft_bitmap_length = 0;
    vol->pending_count = vol->pending_capacity = vol->pending_clusters = 0;
    vol->dup_count = vol->dup_capacity = 0;
}

/* ---- reserved clusters --------------------------------------------------- */

/* Reserved clusters of [first, first + count), each counted once however
 * many ranges hold it; with bits (bit 0 = cluster base), only those whose
 * bit is clear. */
static uint64_t reserved_in(const ntfs_volume *vol, uint64_t first, uint64_t count, const uint8_t *bits,
                            uint64_t base, uint32_t ranges)
{
    uint64_t n = 0;
    for (uint32_t i = 0; i < ranges; i++) {
        const ntfs_pending_run &r = vol->reserved[i];
        uint64_t from = r.first > first ? r.first : first;
        uint64_t to = r.first + r.count < first + count ? r.first + r.count : first + count;
        for (uint64_t c = from; c < to; c++) {
            bool earlier = false;
            for (uint32_t j = 0; j < i && !earlier; j++)
                earlier = c >= vol->reserved[j].first && c < vol->reserved[j].first + vol->reserved[j].count;
            if (!earlier && (!bits || !bit_test(bits, c - base)))
                n++;
        }
    }
    return n;
}

uint64_t ntfs_reserved_free(const ntfs_volume *vol, const uint8_t *bits, uint64_t base, uint64_t count)
{
    return reserved_in(vol, base, count, bits, base, vol->reserved_count);
}

/* Clusters reserved from the start count as in use in every free-space
 * figure, whether the bitmap marks them (a layer that owns them through a
 * file) or not. */
static uint64_t usable(const ntfs_volume *vol, uint64_t first, uint64_t count)
{
    return count - reserved_in(vol, first, count, nullptr, 0, vol->reserved_count);
}

int ntfs_reserve_range(ntfs_volume *vol, uint64_t offset, uint64_t length)
{
    if (!vol || length == 0 || vol->reserved_count >= NTFS_RESERVED_MAX)
        return NTFS_EINVAL;
    uint64_t first = offset >> vol->cluster_shift;
    uint64_t end = (offset + length + vol->cluster_size - 1) >> vol->cluster_shift;
    if (first >= vol->clusters)
        return 0;
    if (end > vol->clusters)
        end = vol->clusters;
    vol->reserved[vol->reserved_count++] = {first, end - first};
    if (vol->free_known && vol->bitmap) {
        /* Free clusters of the new range (not already reserved) leave the count. */
        uint64_t before = reserved_in(vol, first, end - first, vol->bitmap, 0, vol->reserved_count - 1);
        uint64_t after = reserved_in(vol, first, end - first, vol->bitmap, 0, vol->reserved_count);
        uint64_t gone = after - before;
        vol->free_clusters = vol->free_clusters > gone ? vol->free_clusters - gone : 0;
    } else {
        vol->free_known = 0; /* counted again, without the range, when asked */
    }
    return 0;
}

int ntfs_clusters_reserved(const ntfs_volume *vol, uint64_t first, uint64_t count)
{
    for (uint32_t i = 0; i < vol->reserved_count; i++) {
        const ntfs_pending_run &r = vol->reserved[i];
        if (first < r.first + r.count && r.first < first + count)
            return 1;
    }
    return 0;
}

/* Cuts a free run [*pos, *pos + *n) so that it holds no reserved cluster:
 * answers false when *pos itself is reserved (and moves *pos past it). */
static bool clip_reserved(const ntfs_volume *vol, uint64_t *pos, uint64_t *n)
{
    for (uint32_t i = 0; i < vol->reserved_count; i++) {
        const ntfs_pending_run &r = vol->reserved[i];
        if (*pos >= r.first && *pos < r.first + r.count) {
            *pos = r.first + r.count;
            return false;
        }
        if (r.first > *pos && r.first < *pos + *n)
            *n = r.first - *pos;
    }
    return true;
}

/* ---- finding clusters --------------------------------------------------- */

static void take(ntfs_volume *vol, uint64_t first, uint64_t count)
{
    ntfs_bitmap_set_range(vol, first, count, 1);
    vol->free_clusters -= count;
}

int ntfs_cluster_find_run(ntfs_volume *vol, uint64_t count, uint64_t hint, uint64_t slack, uint64_t *out_first,
                          uint64_t *out_length)
{
    if (count == 0)
        return NTFS_EINVAL;
    if (vol->free_clusters == 0)
        return NTFS_NOSPC();
    uint64_t limit = vol->alloc_limit && vol->alloc_limit < vol->clusters ? vol->alloc_limit : vol->clusters;

    if (hint < limit && !bit_test(vol->bitmap, hint) && !ntfs_clusters_reserved(vol, hint, 1)) {
        uint64_t n = ntfs_bitmap_clear_run(vol->bitmap, hint, limit, count);
        clip_reserved(vol, &hint, &n);
        take(vol, hint, n);
        *out_first = hint;
        *out_length = n;
        return 0;
    }

    uint64_t want = count + slack;
    if (want < count)
        want = UINT64_MAX;
    uint64_t start = vol->next_fit < limit ? vol->next_fit : 0;
    bool have_fit = false, have_longest = false;
    uint64_t fit = 0, longest = 0, longest_length = 0;
    for (int pass = 0; pass < 2; pass++) {
        uint64_t pos = pass == 0 ? start : 0;
        uint64_t end = pass == 0 ? limit : start;
        while (pos < end) {
            pos = ntfs_bitmap_next_clear(vol->bitmap, pos, end);
            if (pos >= end)
                break;
            uint64_t n = ntfs_bitmap_clear_run(vol->bitmap, pos, end, want);
            if (!clip_reserved(vol, &pos, &n))
                continue;
            if (n >= want) {
                take(vol, pos, count);
                vol->next_fit = pos + count + slack;
                *out_first = pos;
                *out_length = count;
                return 0;
            }
            if (!have_fit && n >= count) {
                fit = pos;
                have_fit = true;
            }
            if (!have_longest || n > longest_length) {
                longest = pos;
                longest_length = n;
                have_longest = true;
            }
            pos += n;
        }
    }
    uint64_t first, length;
    if (have_fit) {
        first = fit;
        length = count;
    } else if (have_longest) {
        first = longest;
        length = longest_length;
    } else {
        return NTFS_NOSPC();
    }
    take(vol, first, length);
    vol->next_fit = first + length;
    *out_first = first;
    *out_length = length;
    return 0;
}

int ntfs_cluster_alloc(ntfs_volume *vol, uint64_t count, uint64_t hint, uint64_t slack, uint64_t *out_first,
                       uint64_t *out_length)
{
    int rc = ntfs_cluster_find_run(vol, count, hint, slack, out_first, out_length);
    if (rc != NTFS_ENOSPC || vol->pending_count == 0 || vol->flushing)
        return rc;
    /* Pending frees become usable only once the metadata that gave them up
     * is on the device: write everything back (which then releases them)
     * and search once more. The write-back is a layer above: it comes
     * through the callback it set. */
    if (!vol->write_back || vol->write_back(vol) < 0)
        return NTFS_NOSPC();
    return ntfs_cluster_find_run(vol, count, hint, slack, out_first, out_length);
}

int ntfs_cluster_alloc_to(ntfs_volume *vol, ntfs_attr *h, uint64_t count)
{
    uint64_t old_end = ntfs_rl_end(&h->rl);
    uint64_t slack = count + old_end < 64 ? 0 : (count + old_end > 65536 ? 65536 : count + old_end);
    uint64_t remaining = count;
    int rc = 0;
    while (remaining > 0) {
        uint64_t hint = UINT64_MAX;
        if (h->rl.count > 0) {
            const ntfs_run *last = &h->rl.runs[h->rl.count - 1];
            if (last->lcn != NTFS_LCN_HOLE)
                hint = static_cast<uint64_t>(last->lcn) + last->length;
        }
        uint64_t first = 0, got = 0;
        rc = ntfs_cluster_alloc(vol, remaining, hint, slack, &first, &got);
        if (rc < 0)
            break;
        rc = ntfs_rl_append(&h->rl, static_cast<int64_t>(first), got);
        if (rc < 0) {
            ntfs_cluster_free(vol, first, got);
            break;
        }
        remaining -= got;
    }
    if (rc < 0) {
        ntfs_cluster_free_rl(vol, &h->rl, old_end);
        ntfs_rl_truncate(&h->rl, old_end);
    }
    return rc;
}

/* ---- freeing ------------------------------------------------------------ */

void ntfs_cluster_free(ntfs_volume *vol, uint64_t first, uint64_t count)
{
    if (count == 0 || first >= vol->clusters || count > vol->clusters - first)
        return;
    if (vol->pending_count > 0) {
        ntfs_pending_run *last = &vol->pending[vol->pending_count - 1];
        if (last->first + last->count == first) {
            last->count += count;
            vol->pending_clusters += usable(vol, first, count);
            return;
        }
    }
    if (vol->pending_count == vol->pending_capacity) {
        uint64_t capacity = vol->pending_capacity ? vol->pending_capacity * 2 : 64;
        ntfs_pending_run *runs = static_cast<ntfs_pending_run *>(realloc(vol->pending, capacity * sizeof *runs));
        if (!runs) {
            ntfs_bitmap_set_range(vol, first, count, 0);
            vol->free_clusters += usable(vol, first, count);
            return;
        }
        vol->pending = runs;
        vol->pending_capacity = capacity;
    }
    vol->pending[vol->pending_count++] = {first, count};
    vol->pending_clusters += usable(vol, first, count);
}

void ntfs_alloc_release(ntfs_volume *vol)
{
    for (uint64_t i = 0; i < vol->pending_count; i++) {
        ntfs_bitmap_set_range(vol, vol->pending[i].first, vol->pending[i].count, 0);
        vol->free_clusters += usable(vol, vol->pending[i].first, vol->pending[i].count);
    }
    vol->pending_count = 0;
    vol->pending_clusters = 0;
}

void ntfs_cluster_free_rl(ntfs_volume *vol, const ntfs_runlist *rl, uint64_t vcn)
{
    for (uint64_t i = 0; i < rl->count; i++) {
        const ntfs_run *r = &rl->runs[i];
        uint64_t end = r->vcn + r->length;
        if (r->lcn == NTFS_LCN_HOLE || end <= vcn)
            continue;
        uint64_t from = vcn > r->vcn ? vcn : r->vcn;
        ntfs_cluster_free(vol, static_cast<uint64_t>(r->lcn) + (from - r->vcn), end - from);
    }
}

static void set_tail_bits(ntfs_volume *vol)
{
    for (uint64_t n = vol->clusters; n < vol->bitmap_length * 8; n++)
        vol->bitmap[n >> 3] |= static_cast<uint8_t>(1u << (n & 7));
}

static void mark_all_chunks(ntfs_volume *vol)
{
    std::memset(vol->bitmap_chunks, 0xFF, (chunk_count(vol) + 7) / 8);
    vol->bitmap_dirty = 1;
    vol->next_fit = 0;
}

void ntfs_alloc_replace(ntfs_volume *vol, const uint8_t *bitmap)
{
    vol->pending_count = 0;
    vol->pending_clusters = 0;
    std::memcpy(vol->bitmap, bitmap, vol->bitmap_length);
    set_tail_bits(vol);
    vol->free_clusters = vol->clusters - count_set(vol->bitmap, vol->clusters) -
                         ntfs_reserved_free(vol, vol->bitmap, 0, vol->clusters);
    vol->free_known = 1;
    mark_all_chunks(vol);
}

void ntfs_alloc_recount(ntfs_volume *vol)
{
    set_tail_bits(vol);
    vol->free_clusters = vol->clusters - count_set(vol->bitmap, vol->clusters) -
                         ntfs_reserved_free(vol, vol->bitmap, 0, vol->clusters);
    vol->free_known = 1;
    mark_all_chunks(vol);
}
