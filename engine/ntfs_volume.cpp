/*
 * ntfs_volume.cpp -- mounting and unmounting a volume, its statistics and
 * the $LogFile verdict.
 *
 * Mount order: boot sector, the $MFT's own runlist (bootstrapped from
 * record 0 read straight at the boot sector's $MFT cluster), $MFTMirr,
 * $UpCase, $Volume. A read-only mount stops there and writes nothing.
 * Every mount failure frees the volume without writing a byte.
 */
#include "ntfs_internal.h"

#include <cstdlib>

/* ---- boot sector -------------------------------------------------------- */

static bool is_power_of_two(uint64_t v)
{
    return v != 0 && (v & (v - 1)) == 0;
}

static uint32_t log2_of(uint64_t v)
{
    uint32_t s = 0;
    while ((1ull << s) < v)
        s++;
    return s;
}

/* Record or index-block size from its boot-sector byte; 0 when invalid. */
static uint32_t boot_block_size(int8_t value, uint32_t cluster_size)
{
    uint64_t size;
    if (value > 0)
        size = static_cast<uint64_t>(value) * cluster_size;
    else if (value >= -30 && value <= -1)
        size = 1ull << -value;
    else
        return 0;
    if (!is_power_of_two(size) || size < 512 || size > 65536)
        return 0;
    return static_cast<uint32_t>(size);
}

int ntfs_boot_parse(const uint8_t *b, uint64_t device_size, ntfs_boot_info *out)
{
    std::memset(out, 0, sizeof *out);
    if (std::memcmp(b + 3, "NTFS    ", 8) != 0 || b[510] != 0x55 || b[511] != 0xAA)
        return NTFS_EINVAL;
    uint32_t sector = le16(b + 11);
    if (sector != 512 && sector != 1024 && sector != 2048 && sector != 4096)
        return NTFS_EINVAL;
    uint8_t spc_byte = b[13];
    uint64_t spc;
    if (spc_byte >= 1 && spc_byte <= 128 && is_power_of_two(spc_byte))
        spc = spc_byte;
    else if (spc_byte >= 244)
        spc = 1ull << (256 - spc_byte);
    else
        return NTFS_EINVAL;
    uint64_t cluster = sector * spc;
    if (cluster > 2097152)
        return NTFS_EINVAL;
    uint64_t total = le64(b + 40);
    if (total == 0 || total > (1ull << 62) / sector || total * sector > device_size)
        return NTFS_EINVAL;
    uint64_t clusters = total / spc;
    if (clusters < 16)
        return NTFS_EINVAL;
    uint64_t mft = le64(b + 48), mirr = le64(b + 56);
    if (mft >= clusters || mirr >= clusters)
        return NTFS_EINVAL;
    uint32_t record = boot_block_size(static_cast<int8_t>(b[64]), static_cast<uint32_t>(cluster));
    uint32_t index = boot_block_size(static_cast<int8_t>(b[68]), static_cast<uint32_t>(cluster));
    if (!record || !index)
        return NTFS_EINVAL;
    out->sector_size = sector;
    out->cluster_size = static_cast<uint32_t>(cluster);
    out->cluster_shift = log2_of(cluster);
    out->record_size = record;
    out->index_block_size = index;
    out->total_sectors = total;
    out->clusters = clusters;
    out->mft_cluster = mft;
    out->mftmirr_cluster = mirr;
    out->serial = le64(b + 72);
    return 0;
}

/* ---- tearing down ------------------------------------------------------- */

static void volume_free(ntfs_volume *vol)
{
    ntfs_attr_cache_destroy(vol);
    ntfs_alloc_destroy(vol);
    ntfs_cache_destroy(vol);
    ntfs_rl_free(&vol->mft_rl);
    free(vol->upcase);
    free(vol->bounce);
    free(vol);
}

/* ---- mount steps -------------------------------------------------------- */

int ntfs_mount_load_mft(ntfs_volume *vol)
{
    vol->loading = 1;
    vol->record_count = NTFS_MAX_RECORD;
    ntfs_attr *h = nullptr;
    int rc = ntfs_mft_bootstrap(vol);
    if (rc == 0)
        rc = ntfs_attr_open(vol, NTFS_REC_MFT, NTFS_AT_DATA, nullptr, 0, &h);
    vol->loading = 0;
    if (rc < 0) {
        ntfs_rl_free(&vol->mft_rl);
        return rc == NTFS_ENOATTR ? NTFS_EIO : rc;
    }
    if (!h->non_resident || h->rl.count == 0 || h->rl.runs[0].lcn != static_cast<int64_t>(vol->mft_cluster)) {
        ntfs_attr_free(h);
        return NTFS_EIO;
    }
    ntfs_rl_free(&vol->mft_rl);
    vol->mft_rl = h->rl;
    h->rl = {};
    uint64_t count = h->initialized_size / vol->record_size;
    ntfs_attr_free(h);
    if (count < NTFS_FIRST_USER_RECORD)
        return NTFS_EIO;
    vol->record_count = count;
    vol->mft_data_bytes = count * vol->record_size;
    vol->mft_allocated_bytes = ntfs_rl_end(&vol->mft_rl) << vol->cluster_shift;
    /* Records cached while the count was unknown stay valid: they were read
     * through the same runlist. */
    return 0;
}

/*
 * Record 1 may place $MFTMirr elsewhere than the boot sector says. Every
 * flush writes records 0 to 3 there, so the place is taken only when it is
 * plainly right: past the boot sector, inside the volume, clear of the
 * $MFT, with room for four records, and holding a copy of record 0.
 */
static bool mftmirr_place_is_sound(ntfs_volume *vol, const ntfs_attr *mirror, uint64_t lcn)
{
    uint64_t need = (4ull * vol->record_size + vol->cluster_size - 1) >> vol->cluster_shift;
    const ntfs_run *first = &mirror->rl.runs[0];
    if (lcn == 0 || first->length < need || lcn + need > vol->clusters)
        return false;
    for (uint64_t i = 0; i < vol->mft_rl.count; i++) {
        const ntfs_run *r = &vol->mft_rl.runs[i];
        if (r->lcn == NTFS_LCN_HOLE)
            continue;
        uint64_t start = static_cast<uint64_t>(r->lcn);
        if (lcn < start + r->length && start < lcn + need)
            return false;
    }
    uint8_t *copy = static_cast<uint8_t *>(malloc(vol->record_size));
    ntfs_cache_entry *rec0 = nullptr;
    bool same = false;
    if (copy && ntfs_dev_read(vol, lcn << vol->cluster_shift, copy, vol->record_size) == 0 &&
        ntfs_fixup_decode(copy, vol->record_size, "FILE") == 0 && ntfs_mft_get(vol, NTFS_REC_MFT, &rec0) == 0) {
        uint32_t used = le32(rec0->data + NTFS_REC_BYTES_IN_USE);
        uint32_t first_attr = le16(rec0->data + NTFS_REC_ATTRS_OFFSET);
        same = le32(copy + NTFS_REC_BYTES_IN_USE) == used && used <= vol->record_size && first_attr < used &&
               std::memcmp(copy + first_attr, rec0->data + first_attr, used - first_attr) == 0;
        ntfs_cache_put(vol, rec0);
    }
    free(copy);
    return same;
}

void ntfs_mount_check_mftmirr(ntfs_volume *vol)
{
    ntfs_attr *h = nullptr;
    if (ntfs_attr_open(vol, NTFS_REC_MFTMIRR, NTFS_AT_DATA, nullptr, 0, &h) < 0)
        return;
    if (h->non_resident && h->rl.count > 0) {
        int64_t lcn = h->rl.runs[0].lcn;
        if (lcn >= 0 && static_cast<uint64_t>(lcn) < vol->clusters && static_cast<uint64_t>(lcn) != vol->mftmirr_cluster &&
            mftmirr_place_is_sound(vol, h, static_cast<uint64_t>(lcn))) {
            vol->mftmirr_cluster = static_cast<uint64_t>(lcn);
            vol->boot_fix = 1;
        }
    }
    ntfs_attr_free(h);
}

int ntfs_mount_load_upcase(ntfs_volume *vol)
{
    vol->upcase = static_cast<uint16_t *>(malloc(65536 * sizeof(uint16_t)));
    if (!vol->upcase)
        return NTFS_ENOMEM;
    ntfs_attr *h = nullptr;
    int rc = ntfs_attr_open(vol, NTFS_REC_UPCASE, NTFS_AT_DATA, nullptr, 0, &h);
    if (rc < 0)
        return rc == NTFS_ENOATTR ? NTFS_EIO : rc;
    int64_t n = ntfs_attr_pread(vol, h, 0, vol->upcase, 131072);
    ntfs_attr_free(h);
    if (n < 0)
        return static_cast<int>(n);
    for (uint64_t i = static_cast<uint64_t>(n) / 2; i < 65536; i++)
        vol->upcase[i] = static_cast<uint16_t>(i);
    return 0;
}

int ntfs_mount_load_volume(ntfs_volume *vol)
{
    ntfs_inode inode;
    int rc = ntfs_inode_open(vol, NTFS_REC_VOLUME, &inode);
    if (rc < 0)
        return rc;
    bool have_info = false;
    vol->label[0] = 0;
    ntfs_attr_iter it;
    ntfs_iter_init(&it, &inode);
    while ((rc = ntfs_iter_next(&it)) == 1) {
        const uint8_t *a = ntfs_iter_attr(&it);
        uint32_t type = ntfs_attr_type_of(a);
        bool resident = a[NTFS_ATTR_NONRESIDENT] == 0;
        if (type == NTFS_AT_VOLUME_NAME && resident && vol->label[0] == 0) {
            uint16_t units[255];
            uint32_t length = ntfs_attr_value_length_of(a) / 2;
            if (length > 255)
                length = 255;
            std::memcpy(units, ntfs_attr_value_of(a), 2 * length);
            if (ntfs_utf16le_to_utf8(units, length, vol->label, sizeof vol->label) < 0)
                vol->label[0] = 0;
        } else if (type == NTFS_AT_VOLUME_INFORMATION && !have_info) {
            if (!resident || ntfs_attr_value_length_of(a) < 12) {
                rc = NTFS_EIO;
                break;
            }
            const uint8_t *v = ntfs_attr_value_of(a);
            vol->major = v[8];
            vol->minor = v[9];
            vol->volume_flags = le16(v + 10);
            have_info = true;
        }
    }
    ntfs_iter_end(&it);
    ntfs_inode_close(&inode);
    if (rc < 0)
        return rc;
    return have_info ? 0 : NTFS_EIO;
}

/* ---- the writable part of a mount ---------------------------------------- */

int ntfs_volume_set_dirty(ntfs_volume *vol, int dirty)
{
    ntfs_cache_entry *rec = nullptr;
    int rc = ntfs_rec_open(vol, NTFS_REC_VOLUME, &rec);
    if (rc < 0)
        return rc;
    int off = ntfs_rec_find(vol, rec->data, NTFS_AT_VOLUME_INFORMATION, nullptr, 0);
    uint8_t *a = off > 0 ? rec->data + off : nullptr;
    if (!a || a[NTFS_ATTR_NONRESIDENT] != 0 || ntfs_attr_value_length_of(a) <= 11) {
        ntfs_cache_put(vol, rec);
        return NTFS_EIO;
    }
    uint8_t *v = ntfs_attr_value_of(a);
    v[10] = static_cast<uint8_t>((v[10] & ~1u) | (dirty ? 1u : 0u));
    vol->volume_flags = le16(v + 10);
    ntfs_cache_dirty(vol, rec);
    ntfs_cache_put(vol, rec);
    rc = ntfs_cache_flush(vol);
    int rc2 = ntfs_dev_flush(vol);
    return rc < 0 ? rc : rc2;
}

int ntfs_logfile_reset(ntfs_volume *vol)
{
    if (!vol)
        return NTFS_EINVAL;
    ntfs_attr *h = nullptr;
    int rc = ntfs_attr_open(vol, NTFS_REC_LOGFILE, NTFS_AT_DATA, nullptr, 0, &h);
    if (rc < 0)
        return rc == NTFS_ENOATTR ? NTFS_EIO : rc;
    if (!h->non_resident) {
        ntfs_attr_free(h);
        return NTFS_EIO;
    }
    uint64_t length = h->allocated_size < h->data_size ? h->allocated_size : h->data_size;
    uint8_t *ones = static_cast<uint8_t *>(malloc(65536));
    if (!ones) {
        ntfs_attr_free(h);
        return NTFS_ENOMEM;
    }
    std::memset(ones, 0xFF, 65536);
    for (uint64_t off = 0; off < length && rc == 0; off += 65536) {
        uint64_t n = length - off < 65536 ? length - off : 65536;
        rc = ntfs_rl_pwrite(vol, &h->rl, off, ones, n);
    }
    free(ones);
    ntfs_attr_free(h);
    return rc;
}

/* Points the boot sector at the $MFTMirr place that record 1 gives. */
static int boot_write_mftmirr(ntfs_volume *vol)
{
    uint8_t *sector = static_cast<uint8_t *>(malloc(vol->sector_size));
    if (!sector)
        return NTFS_ENOMEM;
    int rc = ntfs_dev_read(vol, 0, sector, vol->sector_size);
    if (rc == 0) {
        put64(sector + 56, vol->mftmirr_cluster);
        rc = ntfs_dev_write(vol, 0, sector, vol->sector_size);
    }
    free(sector);
    if (rc == 0)
        vol->boot_fix = 0;
    return rc;
}

int ntfs_boot_write_mftmirr(ntfs_volume *vol)
{
    return boot_write_mftmirr(vol);
}

static int mount_writable(ntfs_volume *vol, uint32_t flags)
{
    if (vol->major != 3)
        return NTFS_EOPNOTSUPP;
    int verdict = ntfs_logfile_is_clean(vol);
    if (verdict < 0)
        return verdict;
    if (verdict == 0)
        return NTFS_ELOGFILE;
    bool repair = false;
    if (vol->volume_flags & 1) {
        if ((flags & NTFS_MOUNT_REPAIR) && ((flags & NTFS_MOUNT_FORCE) || verdict == 2))
            repair = true;
        else if (!(flags & NTFS_MOUNT_FORCE))
            return NTFS_EDIRTY;
    }
    vol->writable = 1;
    int rc = ntfs_alloc_init(vol);
    if (rc < 0)
        return rc;
    if (repair) {
        rc = ntfs_repair(vol, &vol->mount_report, 1);
        if (rc < 0)
            return rc == NTFS_ENOMEM ? rc : NTFS_EREPAIR;
        vol->dirty_set_by_mount = 1;
    }
    if (vol->boot_fix && (rc = boot_write_mftmirr(vol)) < 0)
        return rc;
    if ((rc = ntfs_logfile_reset(vol)) < 0)
        return rc;
    if (vol->volume_flags & 1)
        return 0;
    rc = ntfs_volume_set_dirty(vol, 1);
    if (rc < 0)
        return rc;
    vol->dirty_set_by_mount = 1;
    return 0;
}

int ntfs_mount(const ntfs_device *dev, uint32_t flags, ntfs_volume **out)
{
    if (!dev || !out || !dev->read)
        return NTFS_EINVAL;
    if (!(flags & NTFS_MOUNT_READONLY) && !dev->write)
        return NTFS_EROFS;
    if (dev->block_size > 1048576 || dev->size < 512)
        return NTFS_EINVAL;
    *out = nullptr;

    ntfs_volume *vol = static_cast<ntfs_volume *>(calloc(1, sizeof *vol));
    if (!vol)
        return NTFS_ENOMEM;
    vol->dev = *dev;
    vol->mount_flags = flags;
    int rc = 0;
    if (dev->block_size >= 2) {
        vol->bounce = static_cast<uint8_t *>(malloc(dev->block_size));
        if (!vol->bounce)
            rc = NTFS_ENOMEM;
    }
    if (rc == 0)
        rc = ntfs_cache_init(vol);

    uint8_t boot[512];
    ntfs_boot_info info;
    if (rc == 0)
        rc = ntfs_dev_read(vol, 0, boot, sizeof boot);
    if (rc == 0)
        rc = ntfs_boot_parse(boot, dev->size, &info);
    if (rc == 0) {
        vol->sector_size = info.sector_size;
        vol->cluster_size = info.cluster_size;
        vol->cluster_shift = info.cluster_shift;
        vol->record_size = info.record_size;
        vol->index_block_size = info.index_block_size;
        vol->total_sectors = info.total_sectors;
        vol->clusters = info.clusters;
        vol->mft_cluster = info.mft_cluster;
        vol->mftmirr_cluster = info.mftmirr_cluster;
        vol->serial = info.serial;
        rc = ntfs_mount_load_mft(vol);
    }
    if (rc == 0) {
        ntfs_mount_check_mftmirr(vol);
        rc = ntfs_mount_load_upcase(vol);
    }
    if (rc == 0)
        rc = ntfs_mount_load_volume(vol);
    if (rc == 0 && !(flags & NTFS_MOUNT_READONLY))
        rc = mount_writable(vol, flags);
    if (rc < 0) {
        vol->writable = 0;
        volume_free(vol);
        return rc;
    }
    *out = vol;
    return 0;
}

int ntfs_unmount(ntfs_volume *vol, int)
{
    if (!vol)
        return NTFS_EINVAL;
    int rc = 0;
    if (vol->writable) {
        rc = ntfs_flush_all(vol);
        if (rc == 0 && vol->dirty_set_by_mount && !vol->failed)
            rc = ntfs_volume_set_dirty(vol, 0);
    }
    vol->writable = 0;
    volume_free(vol);
    return rc;
}

int ntfs_sync(ntfs_volume *vol)
{
    if (!vol)
        return NTFS_EINVAL;
    return ntfs_flush_all(vol);
}

int ntfs_check(ntfs_volume *vol, ntfs_repair_report *out)
{
    if (!vol || !out)
        return NTFS_EINVAL;
    int rc = ntfs_flush_all(vol);
    if (rc < 0)
        return rc;
    return ntfs_repair(vol, out, 0);
}

int ntfs_repair_now(ntfs_volume *vol, ntfs_repair_report *out)
{
    if (!vol || !out)
        return NTFS_EINVAL;
    if (!vol->writable || vol->soft_readonly)
        return NTFS_EROFS;
    if (vol->failed)
        return NTFS_EIO; /* what is in memory can no longer be trusted to mend with */
    int rc = ntfs_flush_all(vol);
    if (rc < 0)
        return rc;
    rc = ntfs_repair(vol, out, 1);
    if (rc == NTFS_EREPAIR)
        vol->failed = 1;
    return rc;
}

/* ---- statistics --------------------------------------------------------- */

static int count_free_clusters(ntfs_volume *vol)
{
    ntfs_attr *h = nullptr;
    int rc = ntfs_attr_open(vol, NTFS_REC_BITMAP, NTFS_AT_DATA, nullptr, 0, &h);
    if (rc < 0)
        return rc == NTFS_ENOATTR ? NTFS_EIO : rc;
    uint64_t need = (vol->clusters + 7) / 8;
    if (h->data_size < need) {
        ntfs_attr_free(h);
        return NTFS_EIO;
    }
    uint8_t *buf = static_cast<uint8_t *>(malloc(65536));
    if (!buf) {
        ntfs_attr_free(h);
        return NTFS_ENOMEM;
    }
    uint64_t set = 0;
    for (uint64_t off = 0; off < need && rc == 0; off += 65536) {
        uint64_t n = need - off < 65536 ? need - off : 65536;
        int64_t got = ntfs_attr_pread(vol, h, off, buf, n);
        if (got < 0) {
            rc = static_cast<int>(got);
            break;
        }
        if (static_cast<uint64_t>(got) != n) {
            rc = NTFS_EIO;
            break;
        }
        uint64_t first_cluster = off * 8;
        uint64_t bits = vol->clusters - first_cluster < n * 8 ? vol->clusters - first_cluster : n * 8;
        uint64_t whole = bits / 8;
        for (uint64_t i = 0; i < whole; i++)
            set += static_cast<uint64_t>(__builtin_popcount(buf[i]));
        if (bits % 8)
            set += static_cast<uint64_t>(__builtin_popcount(buf[whole] & ((1u << (bits % 8)) - 1)));
    }
    free(buf);
    ntfs_attr_free(h);
    if (rc < 0)
        return rc;
    vol->free_clusters = vol->clusters - set;
    vol->free_known = 1;
    return 0;
}

int ntfs_statfs(ntfs_volume *vol, ntfs_statfs_info *out)
{
    if (!vol || !out)
        return NTFS_EINVAL;
    if (!vol->free_known) {
        int rc = count_free_clusters(vol);
        if (rc < 0)
            return rc;
    }
    std::memset(out, 0, sizeof *out);
    out->sector_size = vol->sector_size;
    out->cluster_size = vol->cluster_size;
    out->record_size = vol->record_size;
    out->index_block_size = vol->index_block_size;
    out->clusters = vol->clusters;
    out->free_clusters = vol->free_clusters + vol->pending_clusters;
    out->serial = vol->serial;
    out->major = vol->major;
    out->minor = vol->minor;
    out->volume_flags = vol->volume_flags;
    std::memcpy(out->label, vol->label, sizeof out->label);
    return 0;
}

void ntfs_repair_result(ntfs_volume *vol, ntfs_repair_report *out)
{
    if (!out)
        return;
    if (vol)
        *out = vol->mount_report;
    else
        std::memset(out, 0, sizeof *out);
}

/* ---- $LogFile ----------------------------------------------------------- */

enum { PAGE_NOT_CLEAN = 0, PAGE_CLEAN = 1, PAGE_EMPTY = 2, PAGE_INVALID = 3 };

int ntfs_logfile_check_restart(const uint8_t *page, uint64_t length, uint64_t *lsn, uint32_t *page_size)
{
    *lsn = 0;
    *page_size = 0;
    if (length < 512)
        return PAGE_INVALID;
    bool empty = true;
    for (int i = 0; i < 64; i++)
        if (page[i] != 0xFF)
            empty = false;
    if (empty)
        return PAGE_EMPTY;
    uint32_t area = le16(page + 24);
    if (std::memcmp(page, "RSTR", 4) != 0 || area < 24 || area > 464)
        return PAGE_INVALID;
    *page_size = le32(page + 16);
    const uint8_t *ra = page + area;
    *lsn = le64(ra);
    uint16_t in_use = le16(ra + 12);
    uint16_t flags = le16(ra + 14);
    return (in_use == 0xFFFF || (flags & 2)) ? PAGE_CLEAN : PAGE_NOT_CLEAN;
}

int ntfs_logfile_is_clean(ntfs_volume *vol)
{
    if (!vol)
        return NTFS_EINVAL;
    ntfs_attr *h = nullptr;
    int rc = ntfs_attr_open(vol, NTFS_REC_LOGFILE, NTFS_AT_DATA, nullptr, 0, &h);
    if (rc < 0)
        return rc == NTFS_ENOATTR ? NTFS_EIO : rc;
    uint8_t page[512];
    int64_t n = ntfs_attr_pread(vol, h, 0, page, sizeof page);
    if (n < 0 || n < 512) {
        ntfs_attr_free(h);
        return n < 0 ? static_cast<int>(n) : 0;
    }
    uint64_t lsn1 = 0, lsn2 = 0;
    uint32_t size1 = 0, size2 = 0;
    int first = ntfs_logfile_check_restart(page, sizeof page, &lsn1, &size1);
    uint64_t second_at = 4096;
    if ((first == PAGE_CLEAN || first == PAGE_NOT_CLEAN) && is_power_of_two(size1) && size1 >= 512 &&
        size1 <= 1048576)
        second_at = size1;
    n = ntfs_attr_pread(vol, h, second_at, page, sizeof page);
    ntfs_attr_free(h);
    if (n < 0)
        return static_cast<int>(n);
    int second = n < 512 ? PAGE_INVALID : ntfs_logfile_check_restart(page, sizeof page, &lsn2, &size2);

    bool second_valid = second == PAGE_CLEAN || second == PAGE_NOT_CLEAN;
    switch (first) {
    case PAGE_EMPTY:
        return second_valid ? second : PAGE_EMPTY;
    case PAGE_CLEAN:
    case PAGE_NOT_CLEAN:
        if (!second_valid)
            return first;
        return lsn2 > lsn1 ? second : first;
    default:
        return second_valid ? second : 0;
    }
}
