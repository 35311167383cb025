/*
 * A whole volume from a packed image (see fuzz_support.h), mounted
 * read-only and walked as a file browser would: every reachable file and
 * folder is looked at, read at its head and tail, its named streams read;
 * then the cluster bitmap is copied and the deleted-file scan runs over
 * the first records.
 */
#include "fuzz_support.h"

namespace {
namespace mount_target {

int count_deleted(void *user, const ntfs_deleted *)
{
    return ++*static_cast<int *>(user) >= 64 ? 1 : 0;
}

int scan_progress(void *, uint64_t done, uint64_t)
{
    return done > 4096 ? 1 : 0;
}

} // namespace mount_target
} // namespace

int fuzz_mount(const uint8_t *data, size_t size)
{
    using namespace mount_target;
    fuzz::PackedDevice device(data, size, false);
    ntfs_volume *vol = nullptr;
    if (ntfs_mount(device.dev(), fuzz::mount_flags(device.flags()), &vol) != 0)
        return 0;
    fuzz::walk_volume(vol);
    uint8_t *bits = nullptr;
    uint64_t length = 0;
    uint32_t cluster = 0;
    if (ntfs_bitmap_copy(vol, &bits, &length, &cluster) == 0)
        free(bits);
    int found = 0;
    ntfs_deleted_scan(vol, count_deleted, &found, scan_progress, nullptr);
    ntfs_unmount(vol, 0);
    return 0;
}

#ifdef CORVANE_LIBFUZZER
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) { return fuzz_mount(data, size); }
#endif
