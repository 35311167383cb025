/*
 * ntfs_mft_alloc.cpp -- file-record allocation: handing records out and
 * taking them back, through the $MFT's bitmap the allocator holds.
 *
 * Records 0 to 23 are never handed out. When no record is free, the $MFT
 * grows through vol->grow_mft (ntfs_stream_grow_mft, a layer above: growing
 * is a write of the $MFT's own $DATA), and the search runs once more.
 *
 * Layer 16 (see ntfs_internal.h).
 */
#include "ntfs_internal.h"

#include <cstring>

// Changes one bit of the bitmap held in memory and marks it dirty; nothing is written here. Record
// 27, for example, is bit 3 of byte 3, mask 0x08. A number past the bitmap's end is ignored and
// leaves the dirty flag alone.
static void mft_bit_set(ntfs_volume *vol, uint64_t n, int set)
{
    if (n >= vol->mft_bitmap_length * 8)
        return;
    if (set)
        vol->mft_bitmap[n >> 3] |= static_cast<uint8_t>(1u << (n & 7));
    else
        vol->mft_bitmap[n >> 3] &= static_cast<uint8_t>(~(1u << (n & 7)));
    vol->mft_bitmap_dirty = 1;
}

/* The first record whose bit is clear, from `from` below the end; end when none. */
static uint64_t mft_find_clear(const ntfs_volume *vol, uint64_t from)
{
    // The bitmap may have more bits than the $MFT has records, so the lower count bounds the
    // search: 8 bytes and 40 records give 40, not 64.
    uint64_t end = vol->mft_bitmap_length * 8;
    if (vol->record_count < end)
        end = vol->record_count;
    if (from < NTFS_FIRST_FREE_RECORD)
        from = NTFS_FIRST_FREE_RECORD;
    if (from >= end)
        return end;
    return ntfs_bitmap_next_clear(vol->mft_bitmap, from, end);
}

// The same bound mft_find_clear answers when nothing is free, so callers can test its result
// against this one.
static uint64_t mft_search_end(const ntfs_volume *vol)
{
    uint64_t end = vol->mft_bitmap_length * 8;
    return vol->record_count < end ? vol->record_count : end;
}

/* Takes record n when it is free: 1 taken, 0 in use (its bit repaired), or an error. */
static int take_record(ntfs_volume *vol, uint64_t n, ntfs_cache_entry **out)
{
    ntfs_cache_entry *e = nullptr;
    uint16_t sequence = 1;
    int rc = ntfs_mft_get(vol, n, &e);
    // Lack of memory says nothing about the record, so it must not lead to the rebuilding below.
    if (rc == NTFS_ENOMEM)
        return rc;
    if (rc < 0) {
        // The bit is clear but the record cannot be read or fails its checks: it is built from
        // zeros, with sequence 1.
        rc = ntfs_cache_insert(vol, NTFS_OWNER_MFT, n, vol->record_size, &e);
        if (rc < 0)
            return rc;
        std::memset(e->data, 0, vol->record_size);
    } else if (le16(e->data + NTFS_REC_FLAGS) & NTFS_RECORD_IN_USE) {
        ntfs_cache_put(vol, e);
        // The record's own flag outweighs the bitmap; setting the bit keeps later searches from
        // stopping here again.
        mft_bit_set(vol, n, 1);
        return 0;
    } else {
        // ntfs_mft_free and ntfs_mft_retire have already advanced this number, so it is kept: a
        // file freed at 5 left 6, and references carrying 5 do not match the new file.
        sequence = le16(e->data + NTFS_REC_SEQUENCE);
    }
    ntfs_rec_format(vol, e->data, static_cast<uint32_t>(n), sequence, NTFS_RECORD_IN_USE);
    ntfs_cache_dirty(vol, e);
    mft_bit_set(vol, n, 1);
    *out = e;
    return 1;
}

// Counts clear bits without reading the records, so take_record may still find some of them in
// use. Counting stops at `enough`.
uint64_t ntfs_mft_count_mapped(const ntfs_volume *vol, uint64_t end, uint64_t enough)
{
    uint64_t limit = mft_search_end(vol) < end ? mft_search_end(vol) : end;
    uint64_t found = 0;
    for (uint64_t n = ntfs_bitmap_next_clear(vol->mft_bitmap, NTFS_FIRST_USER_RECORD, limit);
         n < limit && found < enough; n = ntfs_bitmap_next_clear(vol->mft_bitmap, n + 1, limit))
        found++;
    return found;
}

// Takes a record below `end` from those already present: it neither grows the $MFT nor moves
// record_search. On success the entry is still held and the caller must put it.
int ntfs_mft_alloc_mapped(ntfs_volume *vol, uint64_t end, uint64_t *out_number, ntfs_cache_entry **out)
{
    uint64_t limit = mft_search_end(vol) < end ? mft_search_end(vol) : end;
    for (uint64_t n = ntfs_bitmap_next_clear(vol->mft_bitmap, NTFS_FIRST_USER_RECORD, limit); n < limit;
         n = ntfs_bitmap_next_clear(vol->mft_bitmap, n + 1, limit)) {
        int rc = take_record(vol, n, out);
        if (rc < 0)
            return rc;
        if (rc == 1) {
            *out_number = n;
            return 0;
        }
    }
    return NTFS_NOSPC();
}

int ntfs_mft_alloc(ntfs_volume *vol, uint64_t *out_number, ntfs_cache_entry **out)
{
    bool grown = false;
    uint64_t from = vol->record_search;
    for (;;) {
        uint64_t end = mft_search_end(vol);
        uint64_t n = mft_find_clear(vol, from);
        // Freeing a record does not lower record_search, so free ones may lie before the starting
        // point.
        if (n >= end && from > NTFS_FIRST_FREE_RECORD)
            n = mft_find_clear(vol, NTFS_FIRST_FREE_RECORD);
        if (n >= end) {
            if (grown)
                return NTFS_NOSPC();
            uint64_t before = vol->record_count;
            int rc = vol->grow_mft ? vol->grow_mft(vol) : NTFS_NOSPC();
            if (rc < 0)
                return rc;
            if (vol->record_count == before)
                return NTFS_NOSPC();
            grown = true;
            // Resume at the first new record: with 256 before growth, at 256.
            from = before;
            continue;
        }

        ntfs_cache_entry *e = nullptr;
        int rc = take_record(vol, n, &e);
        if (rc < 0)
            return rc;
        vol->record_search = n + 1;
        if (rc == 0) {
            /* In use after all: its bit is repaired; look further. */
            from = n + 1;
            continue;
        }
        *out_number = n;
        *out = e;
        return 0;
    }
}

// Wraps from 0xFFFF to 1, so 0 is never produced.
static uint16_t next_sequence(uint16_t sequence)
{
    return sequence == 0xFFFF ? 1 : static_cast<uint16_t>(sequence + 1);
}

void ntfs_mft_free(ntfs_volume *vol, uint64_t number, ntfs_cache_entry *entry)
{
    ntfs_list_forget(vol, number);
    uint16_t sequence = next_sequence(le16(entry->data + NTFS_REC_SEQUENCE));
    ntfs_rec_format(vol, entry->data, static_cast<uint32_t>(number), sequence, 0);
    ntfs_cache_dirty(vol, entry);
    mft_bit_set(vol, number, 0);
}

// Like ntfs_mft_free, but leaves the attributes in the record. `image` may be a copy taken
// earlier, as unlink_record does before it removes the names; null means the entry as it stands.
void ntfs_mft_retire(ntfs_volume *vol, uint64_t number, ntfs_cache_entry *entry, const uint8_t *image)
{
    if (!image)
        image = entry->data;
    if (std::memcmp(image, "FILE", 4) != 0 || le32(image + NTFS_REC_NUMBER) != static_cast<uint32_t>(number)) {
        ntfs_mft_free(vol, number, entry);
        return;
    }
    ntfs_list_forget(vol, number);
    if (image != entry->data)
        std::memcpy(entry->data, image, vol->record_size);
    // This must follow the copy, which would otherwise overwrite the advanced sequence.
    put16(entry->data + NTFS_REC_SEQUENCE, next_sequence(le16(entry->data + NTFS_REC_SEQUENCE)));
    put16(entry->data + NTFS_REC_FLAGS, le16(entry->data + NTFS_REC_FLAGS) & ~NTFS_RECORD_IN_USE);
    ntfs_cache_dirty(vol, entry);
    mft_bit_set(vol, number, 0);
}

// Makes an empty, unused record without reading the old one. The bitmap is left alone, and the
// entry is put here.
int ntfs_mft_wipe(ntfs_volume *vol, uint64_t number)
{
    ntfs_cache_entry *e = nullptr;
    int rc = ntfs_cache_insert(vol, NTFS_OWNER_MFT, number, vol->record_size, &e);
    if (rc < 0)
        return rc;
    ntfs_list_forget(vol, number);
    std::memset(e->data, 0, vol->record_size);
    ntfs_rec_format(vol, e->data, static_cast<uint32_t>(number), 1, 0);
    ntfs_cache_dirty(vol, e);
    ntfs_cache_put(vol, e);
    return 0;
}
