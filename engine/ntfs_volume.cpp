/*
 * ntfs_volume.cpp -- mounting and unmounting a volume, its statistics and
 * the $LogFile verdict.
 *
 * Mount order: boot sector, the $MFT's own runlist (bootstrapped from
 * record 0 read straight at the boot sector's $MFT cluster), $MFTMirr,
 * $UpCase, $Volume. A read-only mount stops there and writes nothing.
 * Every mount failure frees the volume without writing a byte.
 *
 * Layer 29 (see ntfs_internal.h).
 */
#include "ntfs_internal.h"

#include <cstdio>
#include <cstdlib>

/* ---- tearing down ------------------------------------------------------- */

static void volume_free(ntfs_volume *vol)
{
    ntfs_attr_cache_destroy(vol);
    ntfs_alloc_destroy(vol);
    ntfs_cache_destroy(vol);
    ntfs_rl_free(&vol->mft_rl);
    free(vol->upcase);
    free(vol->bounce);
    free(vol->mount_notes);
    free(vol);
}

/* ---- mount steps -------------------------------------------------------- */

int ntfs_mount_load_mft(ntfs_volume *vol)
{
    vol->loading = 1;
    vol->record_count = NTFS_MAX_RECORD;
    ntfs_attr *h = nullptr;
    int rc = ntfs_al_map_mft(vol);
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
    vol->mftmirr_records = 4;
    if (ntfs_attr_open(vol, NTFS_REC_MFTMIRR, NTFS_AT_DATA, nullptr, 0, &h) < 0)
        return;
    /* The mirror holds as many records as its data does (a whole cluster
     * of them on large clusters), of those the $MFT has, in its first run. */
    if (h->non_resident && h->rl.count > 0 && h->rl.runs[0].lcn >= 0) {
        uint64_t held = h->data_size / vol->record_size;
        uint64_t room = (h->rl.runs[0].length << vol->cluster_shift) / vol->record_size;
        if (held > room)
            held = room;
        if (held > vol->record_count)
            held = vol->record_count;
        if (held > 4)
            vol->mftmirr_records = held;
    }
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

/*
 * Looks for $VOLUME_INFORMATION in record 3 stepping only by attribute
 * lengths, so that another attribute's damaged value does not stop it.
 */
static int salvage_volume_information(ntfs_volume *vol)
{
    ntfs_cache_entry *e = nullptr;
    int rc = ntfs_mft_get(vol, NTFS_REC_VOLUME, &e);
    if (rc < 0)
        return rc;
    const uint8_t *image = e->data;
    uint32_t used = le32(image + NTFS_REC_BYTES_IN_USE);
    if (used > vol->record_size)
        used = vol->record_size;
    rc = NTFS_EIO;
    for (uint32_t off = le16(image + NTFS_REC_ATTRS_OFFSET); off + 24 <= used;) {
        const uint8_t *a = image + off;
        uint32_t type = le32(a), length = le32(a + NTFS_ATTR_LENGTH);
        if (type == NTFS_AT_END || length < 24 || (length & 7) || length > used - off)
            break;
        if (type == NTFS_AT_VOLUME_INFORMATION) {
            uint32_t value_offset = le16(a + NTFS_ATTR_VALUE_OFFSET);
            uint32_t value_length = ntfs_attr_value_length_of(a);
            if (a[NTFS_ATTR_NONRESIDENT] == 0 && value_offset <= length && value_length >= 12 &&
                value_length <= length - value_offset) {
                const uint8_t *v = a + value_offset;
                vol->major = v[8];
                vol->minor = v[9];
                vol->volume_flags = le16(v + 10);
                rc = 0;
            }
            break;
        }
        off += length;
    }
    ntfs_cache_put(vol, e);
    return rc;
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
    if (rc == NTFS_EIO && !have_info) {
        /* A damaged attribute (a label of a wild length, say) must not
         * hide the volume: the version and flags are looked for past it. */
        vol->label[0] = 0;
        rc = salvage_volume_information(vol);
        if (rc == 0)
            have_info = true;
    }
    if (rc < 0)
        return rc;
    return have_info ? 0 : NTFS_EIO;
}

/* ---- the writable part of a mount ---------------------------------------- */

int ntfs_volume_set_dirty(ntfs_volume *vol, int dirty)
{
    ntfs_cache_entry *rec = nullptr;
    int rc = ntfs_mft_open(vol, NTFS_REC_VOLUME, &rec);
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

/* What every writable mount writes: the boot sector's $MFTMirr place when
 * it was wrong, the $LogFile reset and the dirty bit. */
static int mount_writes(ntfs_volume *vol)
{
    int rc;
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

/* Holds a writable mount: nothing is written, not even the $LogFile
 * reset, until ntfs_repair_now has mended the volume. */
static int mount_held(ntfs_volume *vol)
{
    vol->writable = 1;
    int rc = ntfs_alloc_init(vol);
    if (rc < 0)
        return rc;
    vol->soft_readonly |= NTFS_HELD_FOR_REPAIR;
    return 0;
}

/*
 * A boot sector too damaged to describe any volume (its signature, its
 * sector size): the volume's own backup, in the device's last sector,
 * describes one that ends just before it. The last sector of every
 * sector size lies within one span at the device's end, read once. True
 * when that backup is a sound boot sector; out then holds what it gives.
 */
static bool boot_from_backup(ntfs_volume *vol, ntfs_boot_info *out)
{
    uint64_t device = vol->dev.size;
    if (device < 2 * 512)
        return false;
    uint64_t largest = 512;
    while (largest < 4096 && device >= 4 * largest)
        largest *= 2;
    uint64_t start = (device / largest - 1) * largest, end = device / 512 * 512;
    uint8_t *span = static_cast<uint8_t *>(malloc(end - start));
    if (!span)
        return false;
    bool found = false;
    if (ntfs_dev_read(vol, start, span, end - start) == 0)
        for (uint64_t size = 512; size <= largest && !found; size *= 2) {
            uint64_t last = (device / size - 1) * size;
            found = ntfs_boot_parse(span + (last - start), device, out) == 0 && out->sector_size == size &&
                    out->total_sectors * size == last;
        }
    free(span);
    return found;
}

/* Keeps one note of the mount's repair; a note that finds no memory is
 * lost, the repair it tells of is not. */
static void keep_mount_note(void *user, uint32_t, const char *text)
{
    auto *vol = static_cast<ntfs_volume *>(user);
    size_t need = std::strlen(text) + 1;
    auto *grown = static_cast<char *>(realloc(vol->mount_notes, vol->mount_notes_used + need));
    if (!grown)
        return;
    std::memcpy(grown + vol->mount_notes_used, text, need);
    vol->mount_notes = grown;
    vol->mount_notes_used += need;
}

static int mount_writable(ntfs_volume *vol, uint32_t flags)
{
    if (vol->major != 3)
        return NTFS_EOPNOTSUPP;
    /* Nothing is written before the runlists writes go through (the
     * $LogFile's first) are known to be sound, nor before the allocator is
     * known not to hand out clusters files use. Damaged runlists come
     * before the $LogFile's verdict: read through them, it means nothing. */
    ntfs_validation check;
    int rc = ntfs_validate_for_write(vol, &check);
    if (rc < 0)
        return rc;
    if (check.unsound) {
        ntfs_set_mount_reason("%s", check.reason);
        ntfs_validation_done(&check);
        return (flags & NTFS_MOUNT_REPAIR) ? NTFS_EREPAIR : mount_held(vol);
    }
    int verdict = ntfs_logfile_is_clean(vol);
    if (verdict < 0 || verdict == 0)
        ntfs_validation_done(&check);
    if (verdict < 0)
        return verdict;
    if (verdict == 0)
        return NTFS_ELOGFILE;
    bool repair = false;
    if (vol->volume_flags & 1) {
        if ((flags & NTFS_MOUNT_REPAIR) && ((flags & NTFS_MOUNT_FORCE) || verdict == 2)) {
            repair = true;
        } else if (!(flags & NTFS_MOUNT_FORCE)) {
            ntfs_validation_done(&check);
            return NTFS_EDIRTY;
        }
    }
    vol->writable = 1;
    rc = ntfs_alloc_init(vol);
    if (rc == 0)
        ntfs_validation_count_unmarked(vol, &check);
    ntfs_validation_done(&check);
    if (rc < 0)
        return rc;
    unsigned long long unmarked = check.unmarked;
    if (unmarked) {
        ntfs_set_mount_reason("the cluster bitmap shows %llu cluster%s in use by files as free", unmarked,
                              unmarked == 1 ? "" : "s");
        if (!(flags & NTFS_MOUNT_REPAIR)) {
            vol->soft_readonly |= NTFS_HELD_FOR_REPAIR;
            return 0;
        }
        repair = true;
    }
    /* Held for a repair to come: what the mount writes waits for it. */
    if (!repair && (flags & NTFS_MOUNT_HOLD)) {
        vol->soft_readonly |= NTFS_HELD_FOR_REPAIR;
        return 0;
    }
    if (repair) {
        /* What the repair gives up is kept for whoever shows its report:
         * nobody can have asked to be told before the volume exists. */
        ntfs_set_check_notes(vol, keep_mount_note, vol);
        rc = ntfs_repair(vol, &vol->mount_report, 1);
        ntfs_set_check_notes(vol, nullptr, nullptr);
        if (rc == NTFS_EREPAIR && !(vol->volume_flags & 1))
            ntfs_set_mount_reason("%s", vol->mount_report.problem);
        if (rc < 0)
            return rc == NTFS_ENOMEM ? rc : NTFS_EREPAIR;
        vol->dirty_set_by_mount = 1;
    }
    return mount_writes(vol);
}

/* The calls lower layers make upward, each set here by the layer above
 * them that owns it (see ntfs_internal.h). */
static void set_upcalls(ntfs_volume *vol)
{
    vol->cache_write[NTFS_CACHE_RECORD] = ntfs_mft_write_record;
    vol->cache_write[NTFS_CACHE_INDEX_BLOCK] = ntfs_dir_write_block;
    vol->write_back = ntfs_flush_all;
    vol->grow_mft = ntfs_stream_grow_mft;
}

int ntfs_mount(const ntfs_device *dev, uint32_t flags, ntfs_volume **out)
{
    return ntfs_mount_reserving(dev, flags, nullptr, nullptr, 0, out);
}

int ntfs_mount_reserving(const ntfs_device *dev, uint32_t flags, const uint64_t *offsets, const uint64_t *lengths,
                         int count, ntfs_volume **out)
{
    if (!dev || !out || !dev->read || count < 0 || count > NTFS_RESERVED_MAX || (count > 0 && (!offsets || !lengths)))
        return NTFS_EINVAL;
    if (!(flags & NTFS_MOUNT_READONLY) && !dev->write)
        return NTFS_EROFS;
    if (dev->block_size > 1048576 || dev->size < 512)
        return NTFS_EINVAL;
    *out = nullptr;
    ntfs_set_mount_reason("%s", "");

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
    set_upcalls(vol);

    uint8_t boot[512];
    ntfs_boot_info info;
    bool from_backup = false;
    if (rc == 0)
        rc = ntfs_dev_read(vol, 0, boot, sizeof boot);
    if (rc == 0) {
        rc = ntfs_boot_parse(boot, dev->size, &info);
        if (rc == NTFS_EINVAL && boot_from_backup(vol, &info)) {
            rc = 0;
            from_backup = true;
            ntfs_set_mount_reason("%s", "the boot sector is damaged; its backup in the last sector is sound");
        }
    }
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
        /* Before anything can allocate, a repair at mount included. */
        for (int i = 0; i < count && rc == 0; i++)
            rc = ntfs_reserve_range(vol, offsets[i], lengths[i]);
    }
    if (rc == 0) {
        rc = ntfs_mount_load_mft(vol);
    }
    if (rc == 0) {
        ntfs_mount_check_mftmirr(vol);
        rc = ntfs_mount_load_upcase(vol);
    }
    if (rc == 0)
        rc = ntfs_mount_load_volume(vol);
    /* A volume found through its backup boot sector takes no writes
     * before a repair has put the boot sector back. */
    if (rc == 0 && !(flags & NTFS_MOUNT_READONLY))
        rc = mount_writable(vol, from_backup ? flags | NTFS_MOUNT_HOLD : flags);
    if (rc < 0) {
        vol->writable = 0;
        volume_free(vol);
        return rc;
    }
    *out = vol;
    return 0;
}

int ntfs_unmount(ntfs_volume *vol)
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
    if (!vol->writable || (vol->soft_readonly & ~NTFS_HELD_FOR_REPAIR))
        return NTFS_EROFS;
    if (vol->failed)
        return NTFS_EIO; /* what is in memory can no longer be trusted to mend with */
    int rc = ntfs_flush_all(vol);
    if (rc < 0)
        return rc;
    uint32_t held = vol->soft_readonly & NTFS_HELD_FOR_REPAIR;
    if (held) {
        /* Runlists writes would go through that are damaged: the repair
         * does not mend them and must not write through them. */
        ntfs_validation check;
        rc = ntfs_validate_for_write(vol, &check);
        if (rc < 0)
            return rc;
        bool unsound = check.unsound != 0;
        if (unsound) {
            /* What check finds says it best; else the reason found here. */
            rc = ntfs_repair(vol, out, 0);
            if (rc >= 0 && rc != NTFS_EREPAIR) {
                out->ran = 1;
                std::snprintf(out->problem, sizeof out->problem, "%s", check.reason);
            }
            if (rc >= 0 || rc == NTFS_EREPAIR) {
                rc = NTFS_EREPAIR;
                vol->failed = 1; /* every change answers -5 from here on */
                vol->soft_readonly &= ~NTFS_HELD_FOR_REPAIR;
            }
        }
        ntfs_validation_done(&check);
        if (unsound)
            return rc;
    }
    vol->soft_readonly &= ~NTFS_HELD_FOR_REPAIR; /* the repair's own writes go through */
    rc = ntfs_repair(vol, out, 1);
    if (rc == NTFS_EREPAIR)
        vol->failed = 1; /* from here on every change answers -5 */
    else
        vol->soft_readonly |= held;
    if (rc == 0 && held) {
        /* Mended: what the mount held back can be written now. */
        ntfs_validation check;
        rc = ntfs_validate_for_write(vol, &check);
        if (rc == 0) {
            if (check.unsound || check.unmarked)
                rc = NTFS_EREPAIR;
            ntfs_validation_done(&check);
        }
        /* A log Windows left is not reset here either. */
        int verdict = rc == 0 ? ntfs_logfile_is_clean(vol) : 0;
        if (rc == 0 && verdict <= 0)
            rc = verdict < 0 ? verdict : NTFS_ELOGFILE;
        if (rc == 0)
            rc = mount_writes(vol);
        if (rc == 0) {
            vol->soft_readonly &= ~NTFS_HELD_FOR_REPAIR;
        } else if (rc != NTFS_ELOGFILE) {
            vol->failed = 1;
            vol->soft_readonly &= ~NTFS_HELD_FOR_REPAIR;
        }
    }
    return rc;
}

uint64_t ntfs_bytes_written(const ntfs_volume *vol)
{
    return vol ? vol->bytes_written : 0;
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
        set += ntfs_reserved_free(vol, buf, first_cluster, bits);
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

void ntfs_repair_result_notes(ntfs_volume *vol, ntfs_check_note_fn note, void *user)
{
    if (!vol || !note)
        return;
    for (uint64_t at = 0; at < vol->mount_notes_used; at += std::strlen(vol->mount_notes + at) + 1)
        note(user, NTFS_CHECK_NAME_DROPPED, vol->mount_notes + at);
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
    uint32_t first_stray = 0;
    for (uint8_t byte : page)
        first_stray += byte != 0xFF;
    uint64_t second_at = 4096;
    if ((first == PAGE_CLEAN || first == PAGE_NOT_CLEAN) && std::has_single_bit(size1) && size1 >= 512 &&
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
        /* A few stray bytes in a log never used (both pages otherwise all
         * 0xFF) are no log Windows left: Windows keeps both restart pages. */
        if (second == PAGE_EMPTY && first_stray <= 16)
            return PAGE_EMPTY;
        return second_valid ? second : 0;
    }
}

int ntfs_found_dirty(const ntfs_volume *vol)
{
    return (vol->volume_flags & 1) != 0 && !vol->dirty_set_by_mount;
}
