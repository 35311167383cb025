/*
 * ntfs_check_boot.cpp -- $MFTMirr against the $MFT's first records, and
 * the boot sector against its backups: a damaged boot sector is taken back
 * from a sound copy, a stale backup is written again.
 *
 * Layer 28 (see ntfs_internal.h).
 */
#include "ntfs_check.h"

namespace chk {

static bool boot_reserved_zero(const uint8_t *b)
{
    return le16(b + 14) == 0 && b[16] == 0 && le16(b + 17) == 0 && le16(b + 19) == 0 && le16(b + 22) == 0 &&
           le32(b + 32) == 0;
}

/* 1 when $Bitmap holds at least 8 bytes more than the clusters the boot
 * sector gives the volume need (its size field was cut: the volume goes on
 * past where it says it ends), 0 when not, or an error. */
static int boot_size_cut(ntfs_volume *vol)
{
    ntfs_attr *h = nullptr;
    int rc = ntfs_attr_open(vol, NTFS_REC_BITMAP, NTFS_AT_DATA, nullptr, 0, &h);
    if (rc < 0)
        return rc == NTFS_ENOATTR ? 0 : rc;
    uint64_t need = (vol->clusters + 63) / 64 * 8;
    int cut = h->data_size >= need + 8 ? 1 : 0;
    ntfs_attr_free(h);
    return cut;
}

/* Compares the records $MFTMirr holds with the $MFT's, as stored. */
int compare_mirror(repair_run *r)
{
    ntfs_volume *vol = r->vol;
    uint8_t *a = static_cast<uint8_t *>(malloc(2ull * vol->record_size));
    if (!a)
        return NTFS_ENOMEM;
    uint8_t *b = a + vol->record_size;
    int rc = 0;
    /* Where the mirror holds more than four records (large clusters), its
     * copies are kept up to date for the system files (records 0 to 15)
     * only: those after them may lag behind on a sound volume. Of each
     * record, the bytes it uses count, not those behind them. */
    uint64_t kept = ntfs_mftmirr_records(vol) < MARKED_SYSTEM_RECORDS ? ntfs_mftmirr_records(vol)
                                                                        : MARKED_SYSTEM_RECORDS;
    for (uint64_t n = 0; n < kept && n < r->count && rc == 0; n++) {
        rc = ntfs_rl_pread(vol, &vol->mft_rl, n * vol->record_size, a, vol->record_size);
        if (rc == 0)
            rc = ntfs_dev_read(vol, (vol->mftmirr_cluster << vol->cluster_shift) + n * vol->record_size, b,
                               vol->record_size);
        uint32_t used = le32(a + NTFS_REC_BYTES_IN_USE);
        if (used == 0 || used > vol->record_size)
            used = vol->record_size;
        if (rc == 0 && std::memcmp(a, b, used) != 0 &&
            (n <= NTFS_REC_VOLUME || ntfs_fixup_decode(a, vol->record_size, "FILE") == 0))
            r->report->mirror_stale++;
    }
    free(a);
    if (rc < 0)
        return rc;
    /* The backup boot sector, in the sector after the volume's last (one
     * taken back from it is the same). */
    uint64_t backup = vol->total_sectors * vol->sector_size;
    if (r->report->boot_restored || backup + vol->sector_size > vol->dev.size)
        return 0;
    /* A boot sector whose size was cut would have its copy written over
     * clusters the volume still holds. */
    rc = boot_size_cut(vol);
    if (rc != 0) {
        if (rc > 0)
            ntfs_repair_problem(r, NTFS_CHECK_BOOT_SIZE_CUT);
        return rc < 0 ? rc : 0;
    }
    uint8_t *boot = static_cast<uint8_t *>(malloc(2ull * vol->sector_size));
    if (!boot)
        return NTFS_ENOMEM;
    rc = ntfs_dev_read(vol, 0, boot, vol->sector_size);
    if (rc == 0)
        rc = ntfs_dev_read(vol, backup, boot + vol->sector_size, vol->sector_size);
    if (rc == 0 && std::memcmp(boot, boot + vol->sector_size, vol->sector_size) != 0) {
        r->report->boot_backup_stale = 1;
        if (r->fix)
            rc = plan_sector(r, backup, boot);
    }
    free(boot);
    return rc;
}

/* Whether $Bitmap has the length a volume of that many clusters gives it:
 * a bit for every cluster, rounded up to 8 bytes. */
static int bitmap_fits(ntfs_volume *vol, uint64_t clusters, bool *fits)
{
    ntfs_attr *h = nullptr;
    int rc = ntfs_attr_open(vol, NTFS_REC_BITMAP, NTFS_AT_DATA, nullptr, 0, &h);
    if (rc < 0)
        return rc == NTFS_ENOMEM ? rc : 0;
    *fits = h->data_size * 8 >= clusters && h->data_size < (clusters + 63) / 64 * 8 + 8;
    ntfs_attr_free(h);
    return 0;
}

/*
 * The two copies of the boot sector disagree on the volume's size: the
 * boot sector's own backup place (the sector after the volume it gives)
 * holds no copy of it, while the device's last sector holds a boot sector
 * of the same volume (same layout and serial number) that gives the volume
 * as ending just before it, and whose cluster count $Bitmap agrees with.
 * That copy is the sound one: the boot sector is taken back from it and
 * the rest of the run sees the volume's size it gives. Answers 1 when so,
 * 0 when not, or an error.
 */
static int boot_from_last_sector(repair_run *r, const uint8_t *boot)
{
    ntfs_volume *vol = r->vol;
    uint64_t ss = vol->sector_size;
    if (vol->dev.size < 2 * ss)
        return 0;
    uint64_t last = (vol->dev.size / ss - 1) * ss;
    ntfs_boot_info primary, copy;
    if (ntfs_boot_parse(boot, vol->dev.size, &primary) != 0 || primary.total_sectors * ss == last)
        return 0;
    uint8_t *sector = static_cast<uint8_t *>(malloc(2 * ss));
    if (!sector)
        return NTFS_ENOMEM;
    uint8_t *own = sector + ss;
    int rc = ntfs_dev_read(vol, last, sector, ss);
    bool own_copy = false;
    if (rc == 0 && primary.total_sectors * ss + ss <= vol->dev.size) {
        rc = ntfs_dev_read(vol, primary.total_sectors * ss, own, ss);
        own_copy = rc == 0 && std::memcmp(own, boot, ss) == 0;
    }
    bool sound = false;
    if (rc == 0 && !own_copy && std::memcmp(sector, boot, ss) != 0 && boot_reserved_zero(sector) &&
        ntfs_boot_parse(sector, vol->dev.size, &copy) == 0 && copy.total_sectors * ss == last &&
        copy.sector_size == primary.sector_size && copy.cluster_size == primary.cluster_size &&
        copy.mft_cluster == primary.mft_cluster && copy.mftmirr_cluster == primary.mftmirr_cluster &&
        copy.record_size == primary.record_size && copy.index_block_size == primary.index_block_size &&
        copy.serial == primary.serial)
        rc = bitmap_fits(vol, copy.clusters, &sound);
    if (rc == 0 && sound) {
        r->report->boot_restored = 1;
        vol->total_sectors = copy.total_sectors;
        vol->clusters = copy.clusters;
        if (r->fix)
            rc = plan_sector(r, 0, sector);
    }
    free(sector);
    return rc < 0 ? rc : sound ? 1 : 0;
}

/*
 * A boot sector that describes no volume at all: the mount found the
 * volume through the copy in the device's last sector (the sector right
 * after the volume it gives), which is the one to take back. Answers 1
 * when it was taken back so, 0 when not (the checks that follow judge the
 * boot sector then), or an error.
 */
static int primary_from_last_sector(repair_run *r)
{
    ntfs_volume *vol = r->vol;
    uint64_t ss = vol->sector_size;
    uint8_t *boot = static_cast<uint8_t *>(malloc(2 * ss));
    if (!boot)
        return NTFS_ENOMEM;
    uint8_t *copy = boot + ss;
    ntfs_boot_info info;
    int rc = ntfs_dev_read(vol, 0, boot, ss);
    if (rc == 0 && ntfs_boot_parse(boot, vol->dev.size, &info) != 0) {
        uint64_t last = (vol->dev.size / ss - 1) * ss;
        rc = ntfs_dev_read(vol, last, copy, ss);
        if (rc == 0 && vol->total_sectors * ss == last && ntfs_boot_parse(copy, vol->dev.size, &info) == 0 &&
            info.total_sectors == vol->total_sectors && info.serial == vol->serial) {
            r->report->boot_restored = 1;
            rc = r->fix ? plan_sector(r, 0, copy) : 0;
            if (rc == 0)
                rc = 1;
        }
    }
    free(boot);
    return rc;
}

/*
 * Fields an NTFS boot sector keeps zero (the ntfs-3g tools refuse a volume
 * otherwise): a boot sector with any of them set is taken back from a
 * sound backup of the same volume, else it is a problem. Looked at before
 * anything else is mended.
 */
int check_boot_sector(repair_run *r)
{
    ntfs_volume *vol = r->vol;
    int found = primary_from_last_sector(r);
    if (found != 0)
        return found < 0 ? found : 0;
    {
        uint8_t *boot = static_cast<uint8_t *>(malloc(vol->sector_size));
        if (!boot)
            return NTFS_ENOMEM;
        int rc = ntfs_dev_read(vol, 0, boot, vol->sector_size);
        if (rc == 0)
            rc = boot_from_last_sector(r, boot);
        free(boot);
        if (rc != 0)
            return rc < 0 ? rc : 0;
    }
    uint64_t backup = vol->total_sectors * vol->sector_size;
    bool has_backup = backup + vol->sector_size <= vol->dev.size;
    uint8_t *boot = static_cast<uint8_t *>(calloc(2, vol->sector_size));
    if (!boot)
        return NTFS_ENOMEM;
    int rc = ntfs_dev_read(vol, 0, boot, vol->sector_size);
    if (rc == 0 && has_backup)
        rc = ntfs_dev_read(vol, backup, boot + vol->sector_size, vol->sector_size);
    if (rc == 0 && !boot_reserved_zero(boot)) {
        const uint8_t *copy = boot + vol->sector_size;
        ntfs_boot_info info;
        if (!has_backup || !boot_reserved_zero(copy) || ntfs_boot_parse(copy, vol->dev.size, &info) != 0 ||
            info.sector_size != vol->sector_size || info.cluster_size != vol->cluster_size ||
            info.total_sectors != vol->total_sectors || info.mft_cluster != le64(boot + 48) ||
            info.mftmirr_cluster != le64(boot + 56) || info.record_size != vol->record_size ||
            info.index_block_size != vol->index_block_size) {
            ntfs_repair_problem(r, NTFS_CHECK_BOOT_RESERVED);
        } else {
            r->report->boot_restored = 1;
            if (r->fix)
                rc = plan_sector(r, 0, copy);
        }
    }
    free(boot);
    return rc;
}

/* Checking (and the counting pass before a repair) may stop between
 * records: nothing has been written yet. */

} // namespace chk
