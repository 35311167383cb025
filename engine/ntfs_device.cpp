/*
 * ntfs_device.cpp -- device access, the block cache and the ENOSPC place.
 *
 * Device access checks every range against the device size and splits
 * transfers on devices with a block size: an unaligned head and tail go
 * through the volume's one-block bounce buffer (read-modify-write when
 * writing), the aligned middle goes straight to the caller's buffer. Head
 * and tail blocks never reach past the device's end.
 *
 * The block cache holds decoded file records (owner -1, keyed by record
 * number) and directory index blocks (owner = the directory's record,
 * keyed by VCN). Invariants:
 *   (1) referenced or dirty entries are never evicted;
 *   (2) at most one clean, unreferenced entry is evicted per insert, and
 *       only once the cache holds 512 entries or more: the oldest one the
 *       eviction walk finds;
 *   (3) cache_dirty counts each dirty entry once;
 *   (4) every entry older than evict_from is dirty, referenced, or
 *       (once let go) moved to the newest end. The walk resumes there instead of passing the same
 *       dirty entries on every insert (thousands of them between two
 *       flushes make each insert as costly as the cache is big); a flush
 *       starts it from the oldest end again, and an entry that leaves its
 *       place moves evict_from on to the next newer one.
 * Write-back encodes fixups into a fresh buffer, so the cached copy keeps
 * its plain bytes; records 0 to 3 also go to $MFTMirr.
 */
#include "ntfs_internal.h"

#include <cstdio>
#include <cstdlib>

/* ---- device access ----------------------------------------------------- */

static int dev_result(int rc)
{
    return rc < 0 ? rc : 0;
}

static int ensure_bounce(ntfs_volume *vol)
{
    if (!vol->bounce) {
        vol->bounce = static_cast<uint8_t *>(malloc(vol->dev.block_size));
        if (!vol->bounce)
            return NTFS_ENOMEM;
    }
    return 0;
}

/* Bytes of the device block starting at blk (the last block may be short). */
static uint64_t block_span(const ntfs_volume *vol, uint64_t blk)
{
    uint64_t bs = vol->dev.block_size;
    uint64_t left = vol->dev.size - blk;
    return left < bs ? left : bs;
}

int ntfs_dev_read(ntfs_volume *vol, uint64_t offset, void *buffer, uint64_t length)
{
    if (length == 0)
        return 0;
    if (offset > vol->dev.size || vol->dev.size - offset < length)
        return NTFS_EIO;
    uint64_t bs = vol->dev.block_size;
    if (bs <= 1)
        return dev_result(vol->dev.read(vol->dev.context, offset, buffer, length));

    int rc = ensure_bounce(vol);
    if (rc < 0)
        return rc;
    uint8_t *out = static_cast<uint8_t *>(buffer);
    uint64_t in_block = offset % bs;
    if (in_block != 0) {
        uint64_t blk = offset - in_block;
        rc = dev_result(vol->dev.read(vol->dev.context, blk, vol->bounce, block_span(vol, blk)));
        if (rc < 0)
            return rc;
        uint64_t n = bs - in_block < length ? bs - in_block : length;
        std::memcpy(out, vol->bounce + in_block, n);
        out += n;
        offset += n;
        length -= n;
    }
    uint64_t middle = length - length % bs;
    if (middle > 0) {
        rc = dev_result(vol->dev.read(vol->dev.context, offset, out, middle));
        if (rc < 0)
            return rc;
        out += middle;
        offset += middle;
        length -= middle;
    }
    if (length > 0) {
        rc = dev_result(vol->dev.read(vol->dev.context, offset, vol->bounce, block_span(vol, offset)));
        if (rc < 0)
            return rc;
        std::memcpy(out, vol->bounce, length);
    }
    return 0;
}

/* Read-modify-write of part of the block at blk through the bounce buffer. */
static int dev_patch_block(ntfs_volume *vol, uint64_t blk, uint64_t at, const uint8_t *src, uint64_t n)
{
    uint64_t span = block_span(vol, blk);
    int rc = dev_result(vol->dev.read(vol->dev.context, blk, vol->bounce, span));
    if (rc < 0)
        return rc;
    std::memcpy(vol->bounce + at, src, n);
    return dev_result(vol->dev.write(vol->dev.context, blk, vol->bounce, span));
}

int ntfs_dev_write(ntfs_volume *vol, uint64_t offset, const void *buffer, uint64_t length)
{
    if (length == 0)
        return 0;
    if (!vol->writable || !vol->dev.write)
        return NTFS_EROFS;
    if (offset > vol->dev.size || vol->dev.size - offset < length)
        return NTFS_EIO;
    vol->flush_needed = 1;
    uint64_t bs = vol->dev.block_size;
    if (bs <= 1)
        return dev_result(vol->dev.write(vol->dev.context, offset, buffer, length));

    int rc = ensure_bounce(vol);
    if (rc < 0)
        return rc;
    const uint8_t *in = static_cast<const uint8_t *>(buffer);
    uint64_t in_block = offset % bs;
    if (in_block != 0) {
        uint64_t n = bs - in_block < length ? bs - in_block : length;
        rc = dev_patch_block(vol, offset - in_block, in_block, in, n);
        if (rc < 0)
            return rc;
        in += n;
        offset += n;
        length -= n;
    }
    uint64_t middle = length - length % bs;
    if (middle > 0) {
        rc = dev_result(vol->dev.write(vol->dev.context, offset, in, middle));
        if (rc < 0)
            return rc;
        in += middle;
        offset += middle;
        length -= middle;
    }
    if (length > 0)
        return dev_patch_block(vol, offset, 0, in, length);
    return 0;
}

int ntfs_dev_flush(ntfs_volume *vol)
{
    if (!vol->dev.flush || !vol->flush_needed)
        return 0;
    int rc = vol->dev.flush(vol->dev.context);
    if (rc < 0)
        return rc;
    vol->flush_needed = 0;
    return 0;
}

int ntfs_dev_zero(ntfs_volume *vol, uint64_t offset, uint64_t length)
{
    static const uint8_t zeros[65536] = {};
    while (length > 0) {
        uint64_t n = length < sizeof zeros ? length : sizeof zeros;
        int rc = ntfs_dev_write(vol, offset, zeros, n);
        if (rc < 0)
            return rc;
        offset += n;
        length -= n;
    }
    return 0;
}

/* ---- the place that last ran out of space ------------------------------ */

/* Per thread: the extension serves several volumes from several threads. */
static thread_local char nospc_place[96];

int ntfs_nospc_at(const char *file, int line)
{
    const char *base = std::strrchr(file, '/');
    base = base ? base + 1 : file;
    std::snprintf(nospc_place, sizeof nospc_place, "%s:%d", base, line);
    return NTFS_ENOSPC;
}

const char *ntfs_last_nospc(void)
{
    return nospc_place;
}

/* ---- block cache ------------------------------------------------------- */

static uint64_t cache_bucket(int64_t owner, uint64_t block)
{
    uint64_t h = (static_cast<uint64_t>(owner) * 0x9E3779B97F4A7C15ull) ^
                 (0x5D5927D39C3C1AB7ull - block * 0x3D4D51C2D82B14B1ull);
    h ^= h >> 29;
    return h % NTFS_CACHE_BUCKETS;
}

int ntfs_cache_init(ntfs_volume *vol)
{
    vol->buckets = static_cast<ntfs_cache_entry **>(calloc(NTFS_CACHE_BUCKETS, sizeof(ntfs_cache_entry *)));
    if (!vol->buckets)
        return NTFS_ENOMEM;
    vol->bucket_count = NTFS_CACHE_BUCKETS;
    vol->cache_entries = 0;
    vol->cache_dirty = 0;
    vol->newest = vol->oldest = vol->evict_from = nullptr;
    return 0;
}

static void lru_unlink(ntfs_volume *vol, ntfs_cache_entry *e)
{
    if (vol->evict_from == e)
        vol->evict_from = e->newer;
    if (e->newer)
        e->newer->older = e->older;
    else
        vol->newest = e->older;
    if (e->older)
        e->older->newer = e->newer;
    else
        vol->oldest = e->newer;
    e->newer = e->older = nullptr;
}

static void lru_push_newest(ntfs_volume *vol, ntfs_cache_entry *e)
{
    e->newer = nullptr;
    e->older = vol->newest;
    if (vol->newest)
        vol->newest->newer = e;
    vol->newest = e;
    if (!vol->oldest)
        vol->oldest = e;
}

void ntfs_cache_free_entry(ntfs_volume *vol, ntfs_cache_entry *entry)
{
    ntfs_cache_entry **link = &vol->buckets[cache_bucket(entry->owner, entry->block)];
    while (*link && *link != entry)
        link = &(*link)->next;
    if (*link)
        *link = entry->next;
    lru_unlink(vol, entry);
    vol->cache_entries--;
    if (entry->dirty)
        vol->cache_dirty--;
    free(entry);
}

void ntfs_cache_destroy(ntfs_volume *vol)
{
    if (!vol->buckets)
        return;
    ntfs_cache_entry *e = vol->newest;
    while (e) {
        ntfs_cache_entry *older = e->older;
        free(e);
        e = older;
    }
    free(vol->buckets);
    vol->buckets = nullptr;
    vol->bucket_count = 0;
    vol->cache_entries = vol->cache_dirty = 0;
    vol->newest = vol->oldest = vol->evict_from = nullptr;
}

ntfs_cache_entry *ntfs_cache_lookup(ntfs_volume *vol, int64_t owner, uint64_t block)
{
    for (ntfs_cache_entry *e = vol->buckets[cache_bucket(owner, block)]; e; e = e->next) {
        if (e->owner == owner && e->block == block) {
            lru_unlink(vol, e);
            lru_push_newest(vol, e);
            e->refs++;
            return e;
        }
    }
    return nullptr;
}

int ntfs_cache_insert(ntfs_volume *vol, int64_t owner, uint64_t block, uint32_t length, ntfs_cache_entry **out)
{
    if (vol->cache_entries >= NTFS_CACHE_SOFT_LIMIT) {
        ntfs_cache_entry *last = nullptr;
        for (ntfs_cache_entry *e = vol->evict_from ? vol->evict_from : vol->oldest; e; e = e->newer) {
            if (e->refs == 0 && !e->dirty) {
                ntfs_cache_free_entry(vol, e); /* evict_from moves past it */
                last = nullptr;
                break;
            }
            if (!e->dirty)
                e->passed = 1; /* back within reach once let go */
            last = e;
            vol->evict_from = e->newer;
        }
        if (last) /* nothing to evict: the next walk starts at the newest entry passed */
            vol->evict_from = last;
    }
    ntfs_cache_entry *e = static_cast<ntfs_cache_entry *>(malloc(sizeof(ntfs_cache_entry) + length));
    if (!e)
        return NTFS_ENOMEM;
    e->owner = owner;
    e->block = block;
    e->length = length;
    e->refs = 1;
    e->dirty = 0;
    e->passed = 0;
    ntfs_cache_entry **head = &vol->buckets[cache_bucket(owner, block)];
    e->next = *head;
    *head = e;
    lru_push_newest(vol, e);
    vol->cache_entries++;
    *out = e;
    return 0;
}

void ntfs_cache_put(ntfs_volume *vol, ntfs_cache_entry *entry)
{
    if (entry && entry->refs > 0 && --entry->refs == 0 && entry->passed && !entry->dirty) {
        /* The eviction walk passed it while it was referenced: it moves to
         * the newest end, where the walk will find it again. (A dirty one
         * keeps its place, and so its turn in the next flush: the flush
         * restarts the walk anyway.) */
        entry->passed = 0;
        lru_unlink(vol, entry);
        lru_push_newest(vol, entry);
    }
}

void ntfs_cache_discard(ntfs_volume *vol, ntfs_cache_entry *entry)
{
    if (entry)
        ntfs_cache_free_entry(vol, entry);
}

void ntfs_cache_dirty(ntfs_volume *vol, ntfs_cache_entry *entry)
{
    if (!entry->dirty) {
        entry->dirty = 1;
        vol->cache_dirty++;
    }
}

void ntfs_cache_drop_owner(ntfs_volume *vol, int64_t owner)
{
    ntfs_cache_entry *e = vol->newest;
    while (e) {
        ntfs_cache_entry *older = e->older;
        if (e->owner == owner && e->refs == 0)
            ntfs_cache_free_entry(vol, e);
        e = older;
    }
}

static void mark_clean(ntfs_volume *vol, ntfs_cache_entry *e)
{
    if (e->dirty) {
        e->dirty = 0;
        vol->cache_dirty--;
        vol->evict_from = nullptr; /* a passed entry may be evictable now */
    }
}

/* Writes one file record (and its $MFTMirr copy for the records the mirror holds). */
static int flush_record(ntfs_volume *vol, ntfs_cache_entry *e, const uint8_t *encoded)
{
    int rc = ntfs_rl_pwrite(vol, &vol->mft_rl, e->block * vol->record_size, encoded, e->length);
    if (rc < 0)
        return rc;
    if (e->block < ntfs_mftmirr_records(vol)) {
        uint64_t at = (vol->mftmirr_cluster << vol->cluster_shift) + e->block * vol->record_size;
        rc = ntfs_dev_write(vol, at, encoded, e->length);
        if (rc < 0)
            return rc;
    }
    mark_clean(vol, e);
    return 0;
}

int ntfs_cache_write_record(ntfs_volume *vol, ntfs_cache_entry *entry)
{
    if (!entry->dirty)
        return 0;
    uint8_t *encoded = static_cast<uint8_t *>(malloc(entry->length));
    if (!encoded)
        return NTFS_ENOMEM;
    ntfs_fixup_encode(entry->data, encoded, entry->length);
    int rc = flush_record(vol, entry, encoded);
    free(encoded);
    return rc;
}

/* Writes one index block through its directory's $INDEX_ALLOCATION. */
static int flush_index_block(ntfs_volume *vol, ntfs_cache_entry *e, const uint8_t *encoded)
{
    ntfs_attr *alloc = nullptr;
    int rc = ntfs_attr_get_named(vol, static_cast<uint64_t>(e->owner), NTFS_AT_INDEX_ALLOCATION,
                                 NTFS_NAME_I30, 4, &alloc);
    if (rc == NTFS_ENOENT || rc == NTFS_ENOATTR) {
        /* The directory or its allocation is gone: nothing to write. */
        mark_clean(vol, e);
        return 0;
    }
    if (rc < 0)
        return rc;
    uint64_t at = e->length < vol->cluster_size ? e->block << 9 : e->block << vol->cluster_shift;
    rc = ntfs_rl_pwrite(vol, &alloc->rl, at, encoded, e->length);
    ntfs_attr_put(vol, alloc);
    if (rc < 0)
        return rc;
    mark_clean(vol, e);
    return 0;
}

int ntfs_cache_flush(ntfs_volume *vol)
{
    if (vol->cache_dirty == 0)
        return 0;
    uint64_t count = 0;
    ntfs_cache_entry **dirty = static_cast<ntfs_cache_entry **>(malloc(vol->cache_dirty * sizeof *dirty));
    if (!dirty)
        return NTFS_ENOMEM;
    for (ntfs_cache_entry *e = vol->newest; e && count < vol->cache_dirty; e = e->older) {
        if (e->dirty) {
            e->refs++;
            dirty[count++] = e;
        }
    }

    int first_error = 0;
    for (int pass = 0; pass < 2; pass++) {
        for (uint64_t i = 0; i < count; i++) {
            ntfs_cache_entry *e = dirty[i];
            bool is_record = e->owner == NTFS_OWNER_MFT;
            if (is_record != (pass == 1) || !e->dirty)
                continue;
            uint8_t *encoded = static_cast<uint8_t *>(malloc(e->length));
            int rc;
            if (!encoded) {
                rc = NTFS_ENOMEM;
            } else {
                ntfs_fixup_encode(e->data, encoded, e->length);
                rc = is_record ? flush_record(vol, e, encoded) : flush_index_block(vol, e, encoded);
                free(encoded);
            }
            if (rc < 0 && first_error == 0)
                first_error = rc;
        }
    }
    for (uint64_t i = 0; i < count; i++)
        ntfs_cache_put(vol, dirty[i]);
    free(dirty);
    return first_error;
}
