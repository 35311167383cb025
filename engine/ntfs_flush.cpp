/*
 * ntfs_flush.cpp -- writing a volume back: the duplicated information in
 * names and index entries, the allocator's bitmaps, the block cache, then
 * the device; the end of an operation, which writes back once enough has
 * gathered.
 *
 * The allocator calls ntfs_flush_all through vol->write_back (set when
 * mounting) when pending frees stand between it and free space: they
 * become usable once the metadata that gave them up is on the device.
 *
 * Layer 23 (see ntfs_internal.h).
 */
#include "ntfs_internal.h"

#include <cstdlib>
#include <cstring>

/* ---- duplicated information ------------------------------------------- */

void ntfs_dup_mark(ntfs_volume *vol, uint64_t record)
{
    for (uint64_t i = 0; i < vol->dup_count; i++)
        if (vol->dup_list[i] == record)
            return;
    if (vol->dup_count == vol->dup_capacity) {
        uint64_t capacity = vol->dup_capacity ? vol->dup_capacity * 2 : 64;
        uint64_t *list = static_cast<uint64_t *>(realloc(vol->dup_list, capacity * sizeof *list));
        if (!list)
            return; /* not remembered: its names keep the older information */
        vol->dup_list = list;
        vol->dup_capacity = capacity;
    }
    vol->dup_list[vol->dup_count++] = record;
}

/* Refreshes the duplicated information of one file in its names and in
 * their parents' index entries. */
static void dup_refresh(ntfs_volume *vol, uint64_t number)
{
    ntfs_stat st;
    ntfs_cache_entry *rec = nullptr;
    if (ntfs_getattr(vol, number, &st) < 0 || ntfs_mft_open(vol, number, &rec) < 0)
        return;
    uint8_t *r = rec->data;
    int off = ntfs_rec_find(vol, r, NTFS_AT_STANDARD_INFORMATION, nullptr, 0);
    if (off <= 0 || r[off + NTFS_ATTR_NONRESIDENT] != 0 || ntfs_attr_value_length_of(r + off) < 36) {
        ntfs_cache_put(vol, rec);
        return;
    }
    const uint8_t *si = ntfs_attr_value_of(r + off);
    uint8_t dup[56] = {};
    std::memcpy(dup, si, 32); /* the four times, in the same order */
    uint64_t allocated = st.allocated, size = st.size;
    if (allocated == 0 && size != 0)
        allocated = size <= vol->record_size ? (size + 7) & ~7ull : 0;
    bool dir = st.kind == NTFS_KIND_DIR;
    if (dir)
        allocated = size = 0;
    uint32_t attributes = le32(si + NTFS_SI_ATTRIBUTES) & ~NTFS_FILE_ATTR_DIRECTORY;
    if (dir)
        attributes |= NTFS_FILE_ATTR_DIRECTORY;
    put64(dup + 32, allocated);
    put64(dup + 40, size);
    put32(dup + 48, attributes);

    for (off = ntfs_rec_attr_first(vol, r); off > 0; off = ntfs_rec_attr_next(vol, r, static_cast<uint32_t>(off))) {
        uint8_t *a = r + off;
        if (ntfs_attr_type_of(a) != NTFS_AT_FILE_NAME || a[NTFS_ATTR_NONRESIDENT] != 0 ||
            ntfs_attr_value_length_of(a) < 68)
            continue;
        uint8_t *fn = ntfs_attr_value_of(a);
        std::memcpy(fn + NTFS_FN_CREATION, dup, 52);
        uint32_t units = fn[NTFS_FN_NAME_LENGTH];
        if (NTFS_FN_NAME + 2 * units <= ntfs_attr_value_length_of(a)) {
            uint16_t name[255];
            std::memcpy(name, fn + NTFS_FN_NAME, 2 * units);
            ntfs_dir_update_dup(vol, le64(fn + NTFS_FN_PARENT) & NTFS_REF_MASK, name, units, fn + NTFS_FN_CREATION);
        }
    }
    ntfs_cache_dirty(vol, rec);
    ntfs_cache_put(vol, rec);
}

int ntfs_dup_flush(ntfs_volume *vol)
{
    while (vol->dup_count > 0)
        dup_refresh(vol, vol->dup_list[--vol->dup_count]);
    return 0;
}

/* ---- the allocator's bitmaps ----------------------------------------------- */

int ntfs_flush_bitmaps(ntfs_volume *vol)
{
    int first_error = 0;
    if (vol->bitmap && vol->bitmap_dirty) {
        bool all = true;
        for (uint64_t c = 0; c < (vol->bitmap_length + NTFS_BITMAP_CHUNK - 1) / NTFS_BITMAP_CHUNK; c++) {
            if (!(vol->bitmap_chunks[c >> 3] & (1u << (c & 7))))
                continue;
            uint64_t off = c * NTFS_BITMAP_CHUNK;
            uint64_t n = vol->bitmap_length - off < NTFS_BITMAP_CHUNK ? vol->bitmap_length - off : NTFS_BITMAP_CHUNK;
            int64_t rc = ntfs_stream_write_meta(vol, NTFS_REC_BITMAP, NTFS_AT_DATA, nullptr, 0, off,
                                                vol->bitmap + off, n);
            if (rc >= 0 && static_cast<uint64_t>(rc) != n)
                rc = NTFS_EIO;
            if (rc < 0) {
                if (!first_error)
                    first_error = static_cast<int>(rc);
                all = false;
                continue;
            }
            vol->bitmap_chunks[c >> 3] &= static_cast<uint8_t>(~(1u << (c & 7)));
        }
        if (all)
            vol->bitmap_dirty = 0;
    }
    if (vol->mft_bitmap && vol->mft_bitmap_dirty) {
        int64_t rc = ntfs_stream_write_meta(vol, NTFS_REC_MFT, NTFS_AT_BITMAP, nullptr, 0, 0, vol->mft_bitmap,
                                            vol->mft_bitmap_length);
        if (rc >= 0 && static_cast<uint64_t>(rc) != vol->mft_bitmap_length)
            rc = NTFS_EIO;
        if (rc < 0) {
            if (!first_error)
                first_error = static_cast<int>(rc);
        } else {
            vol->mft_bitmap_dirty = 0;
        }
    }
    return first_error;
}

/* ---- the whole volume ------------------------------------------------------ */

int ntfs_flush_all(ntfs_volume *vol)
{
    if (!vol->writable || vol->flushing)
        return 0;
    vol->flushing = 1;
    ntfs_dup_flush(vol);
    int rc = ntfs_flush_bitmaps(vol);
    int rc2 = ntfs_cache_flush(vol);
    if (rc == 0)
        rc = rc2;
    int rc3 = ntfs_dev_flush(vol);
    if (rc == 0)
        rc = rc3;
    if (rc == 0 && vol->pending_count > 0) {
        /* The metadata that gave these clusters up is on the device now. */
        ntfs_alloc_release(vol);
        rc = ntfs_flush_bitmaps(vol);
        if (rc == 0)
            rc = ntfs_dev_flush(vol);
    }
    vol->flushing = 0;
    if (rc < 0)
        vol->failed = 1;
    return rc;
}

void ntfs_op_end(ntfs_volume *vol)
{
    if (vol && vol->writable && (vol->cache_dirty > 2048 || vol->dup_count > 256))
        ntfs_flush_all(vol);
}
