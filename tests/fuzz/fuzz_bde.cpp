/*
 * BitLocker metadata from a packed partition image (see fuzz_support.h):
 * the probe, opening the handle (boot sector, the three metadata copies,
 * their entries and protectors), the clear-key unlock and the unlock with
 * an exported key blob; an unlocked handle's volume is then mounted
 * read-only and walked. The blob's bytes also go through the recovery
 * password parser.
 *
 * Input: u8 blob length n, n blob bytes, then the packed image.
 */
#include "fuzz_support.h"

int fuzz_bde(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    size_t n = data[0];
    if (n > size - 1)
        n = size - 1;
    const uint8_t *blob = data + 1;
    std::string text(reinterpret_cast<const char *>(blob), n);
    uint8_t recovery[16];
    ntfs_bde_recovery_to_bytes(text.c_str(), recovery);

    fuzz::PackedDevice device(data + 1 + n, size - 1 - n, false);
    const ntfs_device *raw = device.dev();
    std::vector<uint8_t> sector(512, 0);
    if (raw->size >= 512 && raw->read(raw->context, 0, sector.data(), 512) == 0)
        ntfs_bde_is_signature(sector.data());
    ntfs_bde_info info;
    ntfs_bde_probe(raw, &info);
    ntfs_bde *bde = nullptr;
    if (ntfs_bde_open(raw, &bde) != 0)
        return 0;
    ntfs_bde_info_of(bde, &info);
    uint64_t offsets[4], lengths[4];
    int ranges = ntfs_bde_metadata_ranges(bde, offsets, lengths);
    FUZZ_REQUIRE(ranges >= 0 && ranges <= 4);
    if (ntfs_bde_unlock_clear(bde) != 0)
        ntfs_bde_unlock_key(bde, blob, n);
    if (ntfs_bde_is_unlocked(bde)) {
        uint8_t exported[NTFS_BDE_BLOB_MAX];
        size_t length = sizeof exported;
        ntfs_bde_export_key(bde, exported, &length);
        ntfs_device inner;
        if (ntfs_bde_device(bde, 0, &inner) == 0) {
            ntfs_volume *vol = nullptr;
            if (ntfs_mount(&inner, NTFS_MOUNT_READONLY, &vol) == 0) {
                for (int i = 0; i < ranges; i++)
                    ntfs_reserve_range(vol, offsets[i], lengths[i]);
                fuzz::walk_volume(vol);
                ntfs_unmount(vol);
            }
        }
    }
    ntfs_bde_close(bde);
    return 0;
}
