/*
 * A whole volume from a packed image (see fuzz_support.h), mounted
 * read-only and walked as a file browser would: every reachable file and
 * folder is looked at, read at its head and tail, its named streams read;
 * then the cluster bitmap is copied and the deleted-file scan runs over
 * the first records.
 */
#include "fuzz_support.h"

int fuzz_mount(const uint8_t *data, size_t size)
{
    fuzz::PackedDevice device(data, size, false);
    ntfs_volume *vol = nullptr;
    if (ntfs_mount(device.dev(), fuzz::mount_flags(device.flags()), &vol) != 0)
        return 0;
    fuzz::browse_volume(vol);
    ntfs_unmount(vol);
    return 0;
}
