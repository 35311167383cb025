/*
 * ntfs_check.cpp -- consistency check and repair of a mounted volume.
 */
#include "ntfs_internal.h"

int ntfs_repair(ntfs_volume *vol, ntfs_repair_report *report, int fix)
{
    std::memset(report, 0, sizeof *report);
    if (fix && !vol->writable)
        return NTFS_EROFS;
    return NTFS_EREPAIR; /* check and repair are not built yet */
}

uint64_t ntfs_repair_changes(const ntfs_repair_report *r)
{
    return r->clusters_released + r->clusters_claimed + r->record_bits_fixed + r->unreadable_records +
           r->stray_extents + r->orphans_adopted + r->duplicates_renamed + r->directories_rebuilt;
}
