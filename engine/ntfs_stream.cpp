/*
 * ntfs_stream.cpp -- writing, sizing and placing attribute values of files
 * whose attributes live in their base record.
 *
 * Every change is made to the shared attribute handle and to the cached
 * record together, so the two stay equal. Non-resident streams take their
 * clusters from the allocator with slack behind them; holes of sparse
 * streams are filled when written. Growth that fails leaves the stream as
 * it was: added clusters are queued for freeing, runlist and sizes
 * restored. A runlist that no longer fits the base record is spread over
 * extension records behind an $ATTRIBUTE_LIST (ntfs_attrlist.cpp).
 * Growing the $MFT is a write of its own $DATA: it lives here, and record
 * allocation reaches it through vol->grow_mft.
 *
 * Layer 18 (see ntfs_internal.h).
 */
#include "ntfs_internal.h"

#include <cstdlib>

static constexpr uint64_t INT63_MAX = 0x7FFFFFFFFFFFFFFFull;

/* ---- small helpers -------------------------------------------------------- */

static bool is_compressed_or_encrypted(const ntfs_attr *h)
{
    return (h->flags & NTFS_ATTR_FLAG_COMPRESSION_MASK) || (h->flags & NTFS_ATTR_FLAG_ENCRYPTED);
}

static bool is_sparse(const ntfs_attr *h)
{
    return h->flags & NTFS_ATTR_FLAG_SPARSE;
}

static void invalidate_unit(ntfs_volume *vol, uint64_t record)
{
    if (vol->unit_valid && vol->unit_record == record)
        vol->unit_valid = 0;
}

/* The offset of h's attribute in the record; 0 when absent. */
static int find_attr(ntfs_volume *vol, const uint8_t *record, const ntfs_attr *h)
{
    return ntfs_rec_find(vol, record, h->type, h->name, h->name_length);
}

static uint64_t clusters_for(const ntfs_volume *vol, uint64_t bytes)
{
    return (bytes + vol->cluster_size - 1) >> vol->cluster_shift;
}

static int rl_copy(const ntfs_runlist *src, ntfs_runlist *dst)
{
    *dst = {};
    if (src->count == 0)
        return 0;
    dst->runs = static_cast<ntfs_run *>(malloc(src->count * sizeof(ntfs_run)));
    if (!dst->runs)
        return NTFS_ENOMEM;
    std::memcpy(dst->runs, src->runs, src->count * sizeof(ntfs_run));
    dst->count = dst->capacity = src->count;
    return 0;
}

/* ---- committing a runlist into the record ------------------------------- */

int ntfs_stream_commit(ntfs_volume *vol, ntfs_cache_entry *rec, ntfs_attr *h)
{
    if (ntfs_rec_has_attr_list(vol, rec->data))
        return ntfs_al_commit(vol, rec, h->record, h);
    int off = find_attr(vol, rec->data, h);
    if (off < 0)
        return off;
    if (off == 0 || rec->data[off + NTFS_ATTR_NONRESIDENT] == 0)
        return NTFS_EIO;
    uint64_t cap = h->rl.count * 17 + 8;
    uint8_t *pairs = static_cast<uint8_t *>(malloc(cap));
    if (!pairs)
        return NTFS_ENOMEM;
    int pairs_length = ntfs_rl_encode(&h->rl, pairs, cap);
    if (pairs_length < 0) {
        free(pairs);
        return NTFS_EIO;
    }
    uint8_t *a = rec->data + off;
    bool named = a[NTFS_ATTR_NAME_LENGTH] > 0;
    uint32_t name_offset = le16(a + NTFS_ATTR_NAME_OFFSET);
    uint32_t old_pairs = le16(a + NTFS_ATTR_PAIRS_OFFSET);
    bool compressed_or_sparse = h->flags & (NTFS_ATTR_FLAG_COMPRESSION_MASK | NTFS_ATTR_FLAG_SPARSE);
    bool had_field = old_pairs >= 72 && (le16(a + NTFS_ATTR_FLAGS) & (NTFS_ATTR_FLAG_COMPRESSION_MASK | NTFS_ATTR_FLAG_SPARSE));
    uint32_t pairs_offset;
    if (named)
        pairs_offset = (name_offset + 2 * a[NTFS_ATTR_NAME_LENGTH] + 7) & ~7u;
    else
        pairs_offset = had_field && compressed_or_sparse ? 72 : 64;
    bool field = (named ? name_offset : pairs_offset) >= 72;
    uint32_t length = (pairs_offset + static_cast<uint32_t>(pairs_length) + 7) & ~7u;
    int rc = ntfs_rec_resize_attr(vol, rec->data, static_cast<uint32_t>(off), length);
    if (rc < 0) {
        free(pairs);
        return rc;
    }
    a = rec->data + off;
    std::memset(a + pairs_offset, 0, length - pairs_offset);
    std::memcpy(a + pairs_offset, pairs, static_cast<size_t>(pairs_length));
    free(pairs);
    put64(a + NTFS_ATTR_LOWEST_VCN, 0);
    put64(a + NTFS_ATTR_HIGHEST_VCN, ntfs_rl_end(&h->rl) - 1);
    put16(a + NTFS_ATTR_PAIRS_OFFSET, static_cast<uint16_t>(pairs_offset));
    put64(a + NTFS_ATTR_ALLOCATED_SIZE, h->allocated_size);
    put64(a + NTFS_ATTR_DATA_SIZE, h->data_size);
    put64(a + NTFS_ATTR_INITIALIZED_SIZE, h->initialized_size);
    if (field && compressed_or_sparse)
        put64(a + NTFS_ATTR_COMPRESSED_SIZE, h->compressed_size);
    ntfs_cache_dirty(vol, rec);
    return 0;
}

/* ---- allocating for a stream -------------------------------------------- */

struct placed_runs {
    ntfs_pending_run *runs;
    uint64_t count;
    uint64_t capacity;
};

static void placed_forget(ntfs_volume *vol, placed_runs *p, bool free_them)
{
    if (free_them)
        for (uint64_t i = 0; i < p->count; i++)
            ntfs_cluster_free(vol, p->runs[i].first, p->runs[i].count);
    free(p->runs);
    *p = {};
}

int ntfs_stream_fill_holes(ntfs_volume *vol, ntfs_attr *h, uint64_t first_vcn, uint64_t end_vcn, void *placed_out)
{
    placed_runs *placed = static_cast<placed_runs *>(placed_out);
    uint64_t vcn = first_vcn;
    while (vcn < end_vcn) {
        const ntfs_run *run = ntfs_rl_find(&h->rl, vcn);
        if (!run)
            return NTFS_EIO;
        uint64_t run_end = run->vcn + run->length;
        if (run->lcn != NTFS_LCN_HOLE) {
            vcn = run_end;
            continue;
        }
        uint64_t n = (run_end < end_vcn ? run_end : end_vcn) - vcn;
        uint64_t hint = UINT64_MAX;
        if (vcn > 0) {
            const ntfs_run *before = ntfs_rl_find(&h->rl, vcn - 1);
            if (before && before->lcn != NTFS_LCN_HOLE)
                hint = static_cast<uint64_t>(before->lcn) + (vcn - before->vcn);
        }
        uint64_t lcn = 0, got = 0;
        int rc = ntfs_cluster_alloc(vol, n, hint, 0, &lcn, &got);
        if (rc < 0)
            return rc;
        rc = ntfs_dev_zero(vol, lcn << vol->cluster_shift, got << vol->cluster_shift);
        if (rc == 0)
            rc = ntfs_rl_fill(&h->rl, vcn, got, static_cast<int64_t>(lcn));
        if (rc == 0 && placed) {
            if (placed->count == placed->capacity) {
                uint64_t cap = placed->capacity ? placed->capacity * 2 : 8;
                ntfs_pending_run *runs = static_cast<ntfs_pending_run *>(realloc(placed->runs, cap * sizeof *runs));
                if (!runs)
                    rc = NTFS_ENOMEM;
                else {
                    placed->runs = runs;
                    placed->capacity = cap;
                }
            }
            if (rc == 0)
                placed->runs[placed->count++] = {lcn, got};
        }
        if (rc < 0) {
            ntfs_cluster_free(vol, lcn, got);
            return rc;
        }
        h->compressed_size += got << vol->cluster_shift;
        vcn += got;
    }
    return 0;
}

/* ---- resident values ---------------------------------------------------- */

int ntfs_stream_resize_resident(ntfs_volume *vol, ntfs_cache_entry *rec, ntfs_attr *h, uint32_t length)
{
    int off = find_attr(vol, rec->data, h);
    if (off < 0)
        return off;
    if (off == 0)
        return NTFS_EIO;
    if (length > h->data_size) {
        uint8_t *bigger = static_cast<uint8_t *>(realloc(h->value, length));
        if (!bigger)
            return NTFS_ENOMEM;
        std::memset(bigger + h->data_size, 0, length - h->data_size);
        h->value = bigger;
    }
    int rc = ntfs_rec_set_value(vol, rec->data, static_cast<uint32_t>(off), nullptr, length);
    if (rc < 0)
        return rc;
    h->data_size = h->initialized_size = length;
    h->allocated_size = h->compressed_size = (length + 7ull) & ~7ull;
    ntfs_cache_dirty(vol, rec);
    return 0;
}

static bool may_be_nonresident(uint32_t type)
{
    return type == NTFS_AT_DATA || type == NTFS_AT_INDEX_ALLOCATION || type == NTFS_AT_BITMAP;
}

int ntfs_stream_make_nonresident(ntfs_volume *vol, ntfs_cache_entry *rec, uint64_t record, ntfs_attr *h)
{
    if (h->non_resident)
        return 0;
    if (!may_be_nonresident(h->type))
        return NTFS_NOSPC();
    uint64_t value_length = h->data_size;
    uint64_t clusters = clusters_for(vol, value_length);
    ntfs_runlist rl = {};
    ntfs_attr tmp = {};
    int rc = 0;
    uint8_t *padded = nullptr;
    uint8_t *pairs = nullptr;
    uint8_t *attr = nullptr;
    if (clusters > 0) {
        tmp.rl = rl;
        rc = ntfs_cluster_alloc_to(vol, &tmp, clusters);
        rl = tmp.rl;
        if (rc == 0) {
            padded = static_cast<uint8_t *>(calloc(1, clusters << vol->cluster_shift));
            if (!padded)
                rc = NTFS_ENOMEM;
        }
        if (rc == 0)
            std::memcpy(padded, h->value, value_length);
    }
    uint32_t name_bytes = 2u * h->name_length;
    uint32_t pairs_offset = (64 + name_bytes + 7) & ~7u;
    int pairs_length = 0;
    if (rc == 0) {
        pairs = static_cast<uint8_t *>(malloc(rl.count * 17 + 8));
        if (!pairs)
            rc = NTFS_ENOMEM;
        else if ((pairs_length = ntfs_rl_encode(&rl, pairs, rl.count * 17 + 8)) < 0)
            rc = NTFS_EIO;
    }
    uint32_t length = (pairs_offset + static_cast<uint32_t>(pairs_length) + 7) & ~7u;
    int off = 0;
    if (rc == 0) {
        off = find_attr(vol, rec->data, h);
        if (off <= 0)
            rc = off < 0 ? off : NTFS_EIO;
    }
    if (rc == 0) {
        uint32_t old_length = ntfs_attr_length_of(rec->data + off);
        if (length > old_length && length - old_length > ntfs_rec_free_space(vol, rec->data)) {
            int room = ntfs_rec_has_attr_list(vol, rec->data)
                           ? NTFS_ENOSPC
                           : ntfs_stream_make_room_in(vol, rec, record, length - old_length, h);
            /* else other attributes move out to extension records */
            if (room == NTFS_ENOSPC)
                room = ntfs_al_make_room(vol, rec, record, length - old_length, h);
            if (room < 0)
                rc = room;
            else if ((off = find_attr(vol, rec->data, h)) <= 0)
                rc = NTFS_EIO;
        }
    }
    /* The value goes into its clusters once the record has room for the
     * new form: a refusal leaves even the free clusters as they were. */
    if (rc == 0 && clusters > 0)
        rc = ntfs_rl_pwrite(vol, &rl, 0, padded, clusters << vol->cluster_shift);
    free(padded);
    if (rc == 0) {
        attr = static_cast<uint8_t *>(calloc(1, length));
        if (!attr)
            rc = NTFS_ENOMEM;
    }
    if (rc == 0) {
        const uint8_t *old = rec->data + off;
        put32(attr + NTFS_ATTR_TYPE, h->type);
        put32(attr + NTFS_ATTR_LENGTH, length);
        attr[NTFS_ATTR_NONRESIDENT] = 1;
        attr[NTFS_ATTR_NAME_LENGTH] = h->name_length;
        put16(attr + NTFS_ATTR_NAME_OFFSET, 64);
        put16(attr + NTFS_ATTR_INSTANCE, le16(old + NTFS_ATTR_INSTANCE));
        put64(attr + NTFS_ATTR_HIGHEST_VCN, ntfs_rl_end(&rl) - 1);
        put16(attr + NTFS_ATTR_PAIRS_OFFSET, static_cast<uint16_t>(pairs_offset));
        put64(attr + NTFS_ATTR_ALLOCATED_SIZE, clusters << vol->cluster_shift);
        put64(attr + NTFS_ATTR_DATA_SIZE, value_length);
        put64(attr + NTFS_ATTR_INITIALIZED_SIZE, value_length);
        if (name_bytes)
            std::memcpy(attr + 64, h->name, name_bytes);
        std::memcpy(attr + pairs_offset, pairs, static_cast<size_t>(pairs_length));
        rc = ntfs_rec_resize_attr(vol, rec->data, static_cast<uint32_t>(off), length);
    }
    if (rc == 0) {
        std::memcpy(rec->data + off, attr, length);
        ntfs_cache_dirty(vol, rec);
        free(h->value);
        h->value = nullptr;
        h->non_resident = 1;
        h->rl = rl;
        h->flags = 0;
        h->compression_unit = 0;
        h->allocated_size = h->compressed_size = clusters << vol->cluster_shift;
        h->data_size = h->initialized_size = value_length;
    } else {
        ntfs_cluster_free_rl(vol, &rl, 0);
        ntfs_rl_free(&rl);
    }
    free(pairs);
    free(attr);
    return rc;
}

/* ---- making room in a record -------------------------------------------- */

int ntfs_stream_make_room_in(ntfs_volume *vol, ntfs_cache_entry *rec, uint64_t record, uint32_t bytes, const ntfs_attr *keep)
{
    if (ntfs_rec_has_attr_list(vol, rec->data))
        return NTFS_NOSPC();
    while (ntfs_rec_free_space(vol, rec->data) < bytes) {
        int best = 0;
        uint32_t best_length = 0;
        for (int off = ntfs_rec_attr_first(vol, rec->data); off > 0;
             off = ntfs_rec_attr_next(vol, rec->data, static_cast<uint32_t>(off))) {
            const uint8_t *a = rec->data + off;
            if (ntfs_attr_type_of(a) != NTFS_AT_DATA || a[NTFS_ATTR_NONRESIDENT] != 0)
                continue;
            uint32_t value_length = ntfs_attr_value_length_of(a);
            if (value_length < 64 || value_length <= best_length)
                continue;
            if (keep && keep->type == NTFS_AT_DATA && ntfs_attr_name_is(a, keep->name, keep->name_length))
                continue;
            best = off;
            best_length = value_length;
        }
        if (best == 0)
            break;
        const uint8_t *a = rec->data + best;
        uint16_t name[255];
        uint32_t name_length = ntfs_attr_name_length_of(a);
        std::memcpy(name, ntfs_attr_name_of(a), 2 * name_length);
        ntfs_attr *h = nullptr;
        if (ntfs_attr_get_named(vol, record, NTFS_AT_DATA, name, name_length, &h) < 0)
            break;
        int rc = ntfs_stream_make_nonresident(vol, rec, record, h);
        ntfs_attr_put(vol, h);
        if (rc < 0)
            break;
    }
    return ntfs_rec_free_space(vol, rec->data) >= bytes ? 0 : NTFS_NOSPC();
}

int ntfs_make_room(ntfs_volume *vol, uint64_t record, uint32_t bytes)
{
    ntfs_cache_entry *rec = nullptr;
    int rc = ntfs_mft_open(vol, record, &rec);
    if (rc < 0)
        return rc;
    rc = ntfs_stream_make_room_in(vol, rec, record, bytes, nullptr);
    ntfs_cache_put(vol, rec);
    return rc;
}

int64_t ntfs_record_room(ntfs_volume *vol, uint64_t record)
{
    ntfs_cache_entry *rec = nullptr;
    int rc = ntfs_mft_open(vol, record, &rec);
    if (rc < 0)
        return rc;
    int64_t room = ntfs_rec_has_attr_list(vol, rec->data) ? 0 : ntfs_rec_free_space(vol, rec->data);
    ntfs_cache_put(vol, rec);
    return room;
}

/* ---- resizing non-resident streams -------------------------------------- */

/* Rewrites a fragmented stream into fewer runs so that its mapping pairs
 * fit the record. */
static int make_contiguous(ntfs_volume *vol, ntfs_cache_entry *rec, ntfs_attr *h)
{
    uint64_t end = ntfs_rl_end(&h->rl);
    if (ntfs_rl_range_has_hole(&h->rl, 0, end) || vol->free_clusters + vol->pending_clusters < end)
        return NTFS_NOSPC();
    ntfs_attr fresh = {};
    int rc = 0;
    uint64_t remaining = end;
    while (remaining > 0 && rc == 0) {
        uint64_t hint = UINT64_MAX;
        if (fresh.rl.count > 0) {
            const ntfs_run *last = &fresh.rl.runs[fresh.rl.count - 1];
            hint = static_cast<uint64_t>(last->lcn) + last->length;
        }
        uint64_t first = 0, got = 0;
        rc = ntfs_cluster_alloc(vol, remaining, hint, 0, &first, &got);
        if (rc == 0 && (rc = ntfs_rl_append(&fresh.rl, static_cast<int64_t>(first), got)) < 0)
            ntfs_cluster_free(vol, first, got);
        if (rc == 0)
            remaining -= got;
    }
    if (rc == 0 && fresh.rl.count >= h->rl.count)
        rc = NTFS_NOSPC();
    uint64_t copy = (h->initialized_size + vol->cluster_size - 1) & ~static_cast<uint64_t>(vol->cluster_size - 1);
    if (copy > (end << vol->cluster_shift))
        copy = end << vol->cluster_shift;
    uint8_t *buf = nullptr;
    if (rc == 0 && copy > 0) {
        buf = static_cast<uint8_t *>(malloc(1048576));
        if (!buf)
            rc = NTFS_ENOMEM;
    }
    for (uint64_t off = 0; rc == 0 && off < copy; off += 1048576) {
        uint64_t n = copy - off < 1048576 ? copy - off : 1048576;
        rc = ntfs_rl_pread(vol, &h->rl, off, buf, n);
        if (rc == 0)
            rc = ntfs_rl_pwrite(vol, &fresh.rl, off, buf, n);
    }
    free(buf);
    if (rc == 0) {
        ntfs_runlist old = h->rl;
        h->rl = fresh.rl;
        rc = ntfs_stream_commit(vol, rec, h);
        if (rc == 0) {
            ntfs_cluster_free_rl(vol, &old, 0);
            ntfs_rl_free(&old);
            return 0;
        }
        fresh.rl = h->rl;
        h->rl = old;
    }
    ntfs_cluster_free_rl(vol, &fresh.rl, 0);
    ntfs_rl_free(&fresh.rl);
    return NTFS_NOSPC();
}

int ntfs_stream_resize_nonresident(ntfs_volume *vol, ntfs_cache_entry *rec, uint64_t record, ntfs_attr *h,
                                   uint64_t size, uint32_t flags)
{
    uint64_t old_end = ntfs_rl_end(&h->rl);
    uint64_t saved[4] = {h->allocated_size, h->data_size, h->initialized_size, h->compressed_size};
    uint64_t need = clusters_for(vol, size);
    int rc = 0;
    bool grew = need > old_end;
    if (grew) {
        if (is_sparse(h))
            rc = ntfs_rl_append(&h->rl, NTFS_LCN_HOLE, need - old_end);
        else
            rc = ntfs_cluster_alloc_to(vol, h, need - old_end);
        if (rc < 0)
            return rc;
    } else if (need < old_end) {
        ntfs_cluster_free_rl(vol, &h->rl, need);
        ntfs_rl_truncate(&h->rl, need);
    }
    h->allocated_size = need << vol->cluster_shift;
    h->compressed_size = is_sparse(h) ? ntfs_rl_real_clusters(&h->rl) << vol->cluster_shift : h->allocated_size;
    h->data_size = size;
    if (h->initialized_size > size)
        h->initialized_size = size;
    if ((flags & NTFS_TRUNCATE_ZERO) && h->initialized_size < size) {
        rc = ntfs_rl_zero(vol, &h->rl, h->initialized_size, size - h->initialized_size);
        if (rc == 0)
            h->initialized_size = size;
    }
    if (rc == 0) {
        rc = ntfs_stream_commit(vol, rec, h);
        if (rc == NTFS_ENOSPC && !ntfs_rec_has_attr_list(vol, rec->data)) {
            if (ntfs_stream_make_room_in(vol, rec, record, 64, h) == 0)
                rc = ntfs_stream_commit(vol, rec, h);
            if (rc == NTFS_ENOSPC && !is_sparse(h))
                rc = make_contiguous(vol, rec, h);
            if (rc == NTFS_ENOSPC)
                rc = ntfs_al_commit(vol, rec, record, h);
        }
    }
    if (rc < 0 && grew) {
        ntfs_cluster_free_rl(vol, &h->rl, old_end);
        ntfs_rl_truncate(&h->rl, old_end);
        h->allocated_size = saved[0];
        h->data_size = saved[1];
        h->initialized_size = saved[2];
        h->compressed_size = saved[3];
    }
    invalidate_unit(vol, record);
    return rc;
}

/* ---- writing ------------------------------------------------------------ */

/* Takes the base record and the shared handle of an attribute. */
static int open_stream(ntfs_volume *vol, uint64_t record, uint32_t type, const uint16_t *name, uint32_t name_length,
                       ntfs_cache_entry **rec, ntfs_attr **h)
{
    int rc = ntfs_mft_open(vol, record, rec);
    if (rc < 0)
        return rc;
    rc = ntfs_attr_get_named(vol, record, type, name, name_length, h);
    if (rc < 0) {
        ntfs_cache_put(vol, *rec);
        *rec = nullptr;
    }
    return rc;
}

/* A resident value a listed file holds in an extension record comes into
 * its base record, where it can change. */
static int bring_home(ntfs_volume *vol, ntfs_cache_entry *rec, uint64_t record, const ntfs_attr *h)
{
    return ntfs_al_bring_home(vol, rec, record, h->type, h->name, h->name_length);
}

static int64_t write_resident(ntfs_volume *vol, ntfs_cache_entry *rec, ntfs_attr *h, uint64_t offset,
                              const uint8_t *buf, uint64_t length)
{
    int off = find_attr(vol, rec->data, h);
    if (off <= 0)
        return off < 0 ? off : NTFS_EIO;
    std::memcpy(ntfs_attr_value_of(rec->data + off) + offset, buf, length);
    std::memcpy(h->value + offset, buf, length);
    ntfs_cache_dirty(vol, rec);
    return static_cast<int64_t>(length);
}

static int64_t stream_write(ntfs_volume *vol, uint64_t record, uint32_t type, const uint16_t *name,
                            uint32_t name_length, uint64_t offset, const void *buffer, uint64_t length, bool meta)
{
    int rc = ntfs_write_guard(vol, meta);
    if (rc < 0)
        return rc;
    if (length == 0)
        return 0;
    if (offset > INT63_MAX || length > INT63_MAX - offset)
        return NTFS_EFBIG;
    ntfs_cache_entry *rec = nullptr;
    ntfs_attr *h = nullptr;
    rc = open_stream(vol, record, type, name, name_length, &rec, &h);
    if (rc < 0)
        return rc;
    const uint8_t *buf = static_cast<const uint8_t *>(buffer);
    bool has_list = ntfs_rec_has_attr_list(vol, rec->data);
    uint64_t end = offset + length;
    int64_t result = static_cast<int64_t>(length);

    if (!h->non_resident) {
        if (has_list && (rc = bring_home(vol, rec, record, h)) < 0) {
            result = rc;
            goto out;
        }
        if (end > h->data_size) {
            rc = end <= vol->record_size ? ntfs_stream_resize_resident(vol, rec, h, static_cast<uint32_t>(end))
                                         : NTFS_ENOSPC;
            if (rc == NTFS_ENOSPC)
                rc = ntfs_stream_make_nonresident(vol, rec, record, h);
            if (rc < 0) {
                result = rc;
                goto out;
            }
        }
        if (!h->non_resident) {
            result = write_resident(vol, rec, h, offset, buf, length);
            goto out;
        }
    }

    if (is_compressed_or_encrypted(h)) {
        result = NTFS_EOPNOTSUPP;
        goto out;
    }
    {
        uint64_t first_vcn = offset >> vol->cluster_shift;
        uint64_t end_vcn = clusters_for(vol, end);
        if (end > h->data_size) {
            rc = ntfs_stream_resize_nonresident(vol, rec, record, h, end, 0);
            if (rc < 0) {
                result = rc;
                goto out;
            }
        }
        if (ntfs_rl_range_has_hole(&h->rl, first_vcn, end_vcn)) {
            ntfs_runlist saved_rl;
            uint64_t saved_compressed = h->compressed_size;
            rc = rl_copy(&h->rl, &saved_rl);
            if (rc < 0) {
                result = rc;
                goto out;
            }
            placed_runs placed = {};
            rc = ntfs_stream_fill_holes(vol, h, first_vcn, end_vcn, &placed);
            if (rc == 0) {
                rc = ntfs_stream_commit(vol, rec, h);
                if (rc == NTFS_ENOSPC && !ntfs_rec_has_attr_list(vol, rec->data))
                    rc = ntfs_al_commit(vol, rec, record, h);
            }
            if (rc < 0) {
                placed_forget(vol, &placed, true);
                ntfs_rl_free(&h->rl);
                h->rl = saved_rl;
                h->compressed_size = saved_compressed;
                result = rc;
                goto out;
            }
            placed_forget(vol, &placed, false);
            ntfs_rl_free(&saved_rl);
        }
        if (end > h->initialized_size) {
            if (h->initialized_size < offset)
                rc = ntfs_rl_zero(vol, &h->rl, h->initialized_size, offset - h->initialized_size);
            if (rc == 0)
                rc = ntfs_rl_pwrite(vol, &h->rl, offset, buf, length);
            if (rc == 0) {
                h->initialized_size = end;
                rc = ntfs_stream_commit(vol, rec, h);
            }
        } else {
            rc = ntfs_rl_pwrite(vol, &h->rl, offset, buf, length);
        }
        if (rc < 0)
            result = rc;
        invalidate_unit(vol, record);
    }
out:
    ntfs_attr_put(vol, h);
    ntfs_cache_put(vol, rec);
    return result;
}

int64_t ntfs_stream_write(ntfs_volume *vol, uint64_t record, uint32_t type, const uint16_t *name,
                          uint32_t name_length, uint64_t offset, const void *buffer, uint64_t length)
{
    return stream_write(vol, record, type, name, name_length, offset, buffer, length, false);
}

int64_t ntfs_stream_write_meta(ntfs_volume *vol, uint64_t record, uint32_t type, const uint16_t *name,
                               uint32_t name_length, uint64_t offset, const void *buffer, uint64_t length)
{
    return stream_write(vol, record, type, name, name_length, offset, buffer, length, true);
}

/* ---- setting a size ----------------------------------------------------- */

static int stream_truncate(ntfs_volume *vol, uint64_t record, uint32_t type, const uint16_t *name,
                           uint32_t name_length, uint64_t size, uint32_t flags, bool meta)
{
    int rc = ntfs_write_guard(vol, meta);
    if (rc < 0)
        return rc;
    if (size > INT63_MAX)
        return NTFS_EFBIG;
    ntfs_cache_entry *rec = nullptr;
    ntfs_attr *h = nullptr;
    rc = open_stream(vol, record, type, name, name_length, &rec, &h);
    if (rc < 0)
        return rc;
    if (!h->non_resident && ntfs_rec_has_attr_list(vol, rec->data))
        rc = bring_home(vol, rec, record, h);
    if (rc == 0 && h->non_resident && is_compressed_or_encrypted(h)) {
        rc = NTFS_EOPNOTSUPP;
    } else if (rc == 0 && !h->non_resident) {
        if ((flags & NTFS_TRUNCATE_NONRESIDENT) || size > vol->record_size)
            rc = NTFS_ENOSPC;
        else
            rc = ntfs_stream_resize_resident(vol, rec, h, static_cast<uint32_t>(size));
        if (rc == NTFS_ENOSPC) {
            rc = ntfs_stream_make_nonresident(vol, rec, record, h);
            if (rc == 0)
                rc = ntfs_stream_resize_nonresident(vol, rec, record, h, size, flags);
        }
    } else if (rc == 0) {
        rc = ntfs_stream_resize_nonresident(vol, rec, record, h, size, flags);
    }
    ntfs_attr_put(vol, h);
    ntfs_cache_put(vol, rec);
    return rc;
}

int ntfs_stream_truncate(ntfs_volume *vol, uint64_t record, uint32_t type, const uint16_t *name,
                         uint32_t name_length, uint64_t size, uint32_t flags)
{
    return stream_truncate(vol, record, type, name, name_length, size, flags, false);
}

int ntfs_stream_truncate_meta(ntfs_volume *vol, uint64_t record, uint32_t type, const uint16_t *name,
                              uint32_t name_length, uint64_t size, uint32_t flags)
{
    return stream_truncate(vol, record, type, name, name_length, size, flags, true);
}

/* ---- creating and removing ---------------------------------------------- */

int ntfs_stream_create(ntfs_volume *vol, uint64_t record, uint32_t type, const uint16_t *name, uint32_t name_length)
{
    int rc = ntfs_write_guard(vol, 0);
    if (rc < 0)
        return rc;
    if (!name)
        name_length = 0;
    if (name_length > 255)
        return NTFS_ENAMETOOLONG;
    ntfs_cache_entry *rec = nullptr;
    rc = ntfs_mft_open(vol, record, &rec);
    if (rc < 0)
        return rc;
    uint8_t attr[24 + 2 * 255 + 8];
    uint32_t length = 0;
    ntfs_attr *existing = nullptr;
    if (ntfs_rec_has_attr_list(vol, rec->data)) {
        rc = ntfs_attr_get_named(vol, record, type, name, name_length, &existing);
        if (rc == 0) {
            ntfs_attr_put(vol, existing);
            rc = NTFS_EEXIST;
        } else if (rc == NTFS_ENOATTR) {
            length = ntfs_build_resident(attr, type, name, name_length, nullptr, 0, 0);
            rc = ntfs_al_insert(vol, rec, record, attr, length);
            if (rc == 0)
                ntfs_acache_drop_type(vol, record, type);
        }
    } else if ((rc = ntfs_rec_find(vol, rec->data, type, name, name_length)) != 0) {
        rc = rc > 0 ? NTFS_EEXIST : rc;
    } else {
        length = ntfs_build_resident(attr, type, name, name_length, nullptr, 0, 0);
        rc = ntfs_rec_insert_attr(vol, rec->data, attr, length, nullptr);
        if (rc == NTFS_ENOSPC) {
            if (ntfs_stream_make_room_in(vol, rec, record, length, nullptr) == 0)
                rc = ntfs_rec_insert_attr(vol, rec->data, attr, length, nullptr);
            if (rc == NTFS_ENOSPC) /* other attributes move out to extension records */
                rc = ntfs_al_insert(vol, rec, record, attr, length);
            if (rc == NTFS_ENOSPC)
                rc = NTFS_NOSPC();
        }
        if (rc == 0) {
            ntfs_cache_dirty(vol, rec);
            ntfs_acache_drop_type(vol, record, type);
        }
    }
    ntfs_cache_put(vol, rec);
    return rc;
}

int ntfs_stream_remove(ntfs_volume *vol, uint64_t record, uint32_t type, const uint16_t *name, uint32_t name_length)
{
    int rc = ntfs_write_guard(vol, 0);
    if (rc < 0)
        return rc;
    ntfs_cache_entry *rec = nullptr;
    rc = ntfs_mft_open(vol, record, &rec);
    if (rc < 0)
        return rc;
    ntfs_attr *h = nullptr;
    rc = ntfs_attr_get_named(vol, record, type, name, name_length, &h);
    if (rc == 0 && ntfs_rec_has_attr_list(vol, rec->data)) {
        if (h->non_resident)
            ntfs_cluster_free_rl(vol, &h->rl, 0);
        rc = ntfs_al_remove(vol, rec, record, type, name, name_length);
        ntfs_attr_put(vol, h);
        ntfs_acache_drop(vol, record);
    } else if (rc == 0) {
        int off = find_attr(vol, rec->data, h);
        if (off > 0) {
            /* The clusters are queued only once nothing refers to them. */
            if (h->non_resident)
                ntfs_cluster_free_rl(vol, &h->rl, 0);
            ntfs_rec_remove_attr(vol, rec->data, static_cast<uint32_t>(off));
            ntfs_cache_dirty(vol, rec);
        } else {
            rc = off < 0 ? off : NTFS_EIO;
        }
        ntfs_attr_put(vol, h);
        ntfs_acache_drop(vol, record);
    }
    ntfs_cache_put(vol, rec);
    return rc;
}

/* ---- growing the $MFT (the record allocator's callback) ------------------ */

/* Grows the $MFT by 64 records (whole clusters). The new clusters are
 * zeroed before the $MFT claims them, so stale record images never count. */
int ntfs_stream_grow_mft(ntfs_volume *vol)
{
    ntfs_cache_entry *rec0 = nullptr;
    int rc = ntfs_mft_get(vol, NTFS_REC_MFT, &rec0);
    if (rc < 0)
        return rc;
    uint64_t cluster_mask = vol->cluster_size - 1;
    uint64_t old_end = ntfs_rl_end(&vol->mft_rl);
    uint64_t want = (vol->mft_data_bytes + 64ull * vol->record_size + cluster_mask) & ~cluster_mask;
    uint64_t have = old_end << vol->cluster_shift;
    if (want <= have)
        want = have + (((64ull * vol->record_size) + cluster_mask) & ~cluster_mask);
    uint64_t missing = (want - have) >> vol->cluster_shift;

    rc = 0;
    while (missing > 0 && rc == 0) {
        uint64_t hint = UINT64_MAX;
        if (vol->mft_rl.count > 0) {
            const ntfs_run *last = &vol->mft_rl.runs[vol->mft_rl.count - 1];
            if (last->lcn != NTFS_LCN_HOLE)
                hint = static_cast<uint64_t>(last->lcn) + last->length;
        }
        uint64_t first = 0, got = 0;
        rc = ntfs_cluster_alloc(vol, missing, hint, 0, &first, &got);
        if (rc == 0)
            rc = ntfs_dev_zero(vol, first << vol->cluster_shift, got << vol->cluster_shift);
        if (rc == 0)
            rc = ntfs_rl_append(&vol->mft_rl, static_cast<int64_t>(first), got);
        else if (got)
            ntfs_cluster_free(vol, first, got);
        if (rc == 0)
            missing -= got;
    }

    ntfs_attr *h = nullptr;
    uint64_t allocated = ntfs_rl_end(&vol->mft_rl) << vol->cluster_shift;
    uint64_t new_count = allocated / vol->record_size;
    if (rc == 0)
        rc = ntfs_attr_get(vol, NTFS_REC_MFT, NTFS_AT_DATA, &h);
    if (rc == 0) {
        ntfs_runlist saved = h->rl;
        uint64_t sizes[4] = {h->allocated_size, h->data_size, h->initialized_size, h->compressed_size};
        h->rl = vol->mft_rl; /* borrowed for the commit */
        h->allocated_size = h->compressed_size = allocated;
        h->data_size = h->initialized_size = new_count * vol->record_size;
        rc = ntfs_stream_commit(vol, rec0, h);
        /* A runlist record 0 no longer holds goes on in extension records
         * behind an attribute list. */
        if (rc == NTFS_ENOSPC && !ntfs_rec_has_attr_list(vol, rec0->data))
            rc = ntfs_al_commit(vol, rec0, NTFS_REC_MFT, h);
        h->rl = saved;
        if (rc < 0) {
            h->allocated_size = sizes[0];
            h->data_size = sizes[1];
            h->initialized_size = sizes[2];
            h->compressed_size = sizes[3];
        }
        ntfs_attr_put(vol, h);
    }
    if (rc < 0) {
        ntfs_cluster_free_rl(vol, &vol->mft_rl, old_end);
        ntfs_rl_truncate(&vol->mft_rl, old_end);
        ntfs_cache_put(vol, rec0);
        /* An allocator that ran out already named its place. */
        return rc == NTFS_ENOMEM || rc == NTFS_ENOSPC ? rc : NTFS_NOSPC();
    }
    ntfs_cache_put(vol, rec0);

    vol->mft_allocated_bytes = allocated;
    vol->mft_data_bytes = new_count * vol->record_size;
    while (vol->record_count < new_count) {
        ntfs_cache_entry *e = ntfs_cache_lookup(vol, NTFS_OWNER_MFT, vol->record_count);
        if (!e && ntfs_cache_insert(vol, NTFS_OWNER_MFT, vol->record_count, vol->record_size, &e) < 0)
            break;
        std::memset(e->data, 0, vol->record_size);
        ntfs_rec_format(vol, e->data, static_cast<uint32_t>(vol->record_count), 1, 0);
        ntfs_cache_dirty(vol, e);
        ntfs_cache_put(vol, e);
        vol->record_count++;
    }
    ntfs_acache_drop(vol, NTFS_REC_MFT);
    uint64_t bitmap_bytes = ((vol->record_count + 7) / 8 + 7) & ~7ull;
    if (bitmap_bytes > vol->mft_bitmap_length) {
        uint8_t *bigger = static_cast<uint8_t *>(realloc(vol->mft_bitmap, bitmap_bytes));
        if (bigger) {
            std::memset(bigger + vol->mft_bitmap_length, 0, bitmap_bytes - vol->mft_bitmap_length);
            vol->mft_bitmap = bigger;
            if (ntfs_stream_truncate_meta(vol, NTFS_REC_MFT, NTFS_AT_BITMAP, nullptr, 0, bitmap_bytes,
                                          NTFS_TRUNCATE_ZERO) == 0) {
                vol->mft_bitmap_length = bitmap_bytes;
                vol->mft_bitmap_dirty = 1;
            }
        }
    }
    return 0;
}
