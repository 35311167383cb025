/*
 * The consistency check on a packed image (see fuzz_support.h), on a
 * read-only mount; with the image's repair flag also a writable mount that
 * repairs (what a user's "repair" does), a check of the result and a clean
 * unmount. All writes stay in memory.
 */
#include "fuzz_support.h"

int fuzz_check(const uint8_t *data, size_t size)
{
    {
        fuzz::PackedDevice device(data, size, false);
        ntfs_volume *vol = nullptr;
        if (ntfs_mount(device.dev(), fuzz::mount_flags(device.flags()), &vol) == 0) {
            ntfs_repair_report report;
            ntfs_check(vol, &report);
            ntfs_unmount(vol);
        }
    }
    fuzz::PackedDevice device(data, size, true);
    if (!(device.flags() & fuzz::IMG_TRY_REPAIR))
        return 0;
    ntfs_volume *vol = nullptr;
    if (ntfs_mount(device.dev(), NTFS_MOUNT_REPAIR | NTFS_MOUNT_FORCE, &vol) != 0)
        return 0;
    ntfs_repair_report report;
    ntfs_repair_result(vol, &report);
    ntfs_check(vol, &report);
    ntfs_unmount(vol);
    return 0;
}
