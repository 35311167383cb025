/*
 * ntfs_check_bitmaps.cpp -- the cluster bitmap and the $MFT bitmap against
 * what the record walk rebuilt from the records (phase 7), and the $MFT
 * bitmap's length against the table (phase 6).
 *
 * Layer 28 (see ntfs_internal.h).
 */
#include "ntfs_check.h"

namespace chk {

/* ---- bitmaps ------------------------------------------------------------------ */

/* Every record that belongs to a file must have an $MFT bitmap bit. */
void check_mft_bitmap_length(repair_run *r)
{
    for (uint64_t n = 0; n < r->count; n++) {
        if (r->state[n] != ST_NONE && n >= r->disk_mft_bitmap_length * 8) {
            ntfs_repair_problem(r, NTFS_CHECK_MFT_BITMAP_SHORT);
            return;
        }
    }
}

static bool record_should_be_marked(const repair_run *r, uint64_t n)
{
    return n < MARKED_SYSTEM_RECORDS || (n < r->count && r->state[n] != ST_NONE);
}

void compare_bitmaps(repair_run *r)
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


} // namespace chk
