/*
 * ntfs_cache.cpp -- the block cache.
 *
 * The cache holds decoded file records (owner -1, keyed by record number)
 * and directory index blocks (owner = the directory's record, keyed by
 * VCN). It knows neither format: a dirty block goes back to the device
 * through the write-back callback of its kind (vol->cache_write), which
 * the layer that owns the kind sets when the volume is mounted -- file
 * records by the record layer (ntfs_mft_write_record), index blocks by the
 * index layer (ntfs_dir_write_block). A callback writes the block and
 * marks it clean with ntfs_cache_clean. Invariants:
 *   (1) referenced or dirty entries are never evicted;
 *   (2) an insert evicts at most one clean, unreferenced entry of its own
 *       kind, and only once the cache holds 512 file records or 2048 index
 *       blocks or more: the oldest one of that kind the eviction walk
 *       finds. Each kind has its own limit so that the records of a stream
 *       of new files cannot push out the folders' index blocks they were
 *       named in: listing the folders afterwards finds them still there;
 *   (3) cache_dirty counts each dirty entry once;
 *   (4) every entry older than evict_from[kind] is of another kind, dirty,
 *       referenced, or (once let go) moved to the newest end. The walk resumes there instead of passing the same
 *       dirty entries on every insert (thousands of them between two
 *       flushes make each insert as costly as the cache is big); a flush
 *       starts it from the oldest end again, and an entry that leaves its
 *       place moves evict_from on to the next newer one.
 * A flush writes index blocks first, file records second.
 *
 * Layer 9 (see ntfs_internal.h).
 */
#include "ntfs_internal.h"

#include <cstdlib>

static uint64_t cache_bucket(int64_t owner, uint64_t block)
{
    uint64_t h = (static_cast<uint64_t>(owner) * 0x9E3779B97F4A7C15ull) ^
                 (0x5D5927D39C3C1AB7ull - block * 0x3D4D51C2D82B14B1ull);
    h ^= h >> 29;
    return h % NTFS_CACHE_BUCKETS;
}

static int cache_kind(int64_t owner)
{
    return owner == NTFS_OWNER_MFT ? NTFS_CACHE_RECORD : NTFS_CACHE_INDEX_BLOCK;
}

static void forget_walks(ntfs_volume *vol)
{
    for (ntfs_cache_entry *&from : vol->evict_from)
        from = nullptr;
}

int ntfs_cache_init(ntfs_volume *vol)
{
    vol->buckets = static_cast<ntfs_cache_entry **>(calloc(NTFS_CACHE_BUCKETS, sizeof(ntfs_cache_entry *)));
    if (!vol->buckets)
        return NTFS_ENOMEM;
    vol->bucket_count = NTFS_CACHE_BUCKETS;
    vol->cache_entries = 0;
    vol->cache_kind_entries[NTFS_CACHE_RECORD] = vol->cache_kind_entries[NTFS_CACHE_INDEX_BLOCK] = 0;
    vol->cache_dirty = 0;
    vol->newest = vol->oldest = nullptr;
    forget_walks(vol);
    return 0;
}

static void lru_unlink(ntfs_volume *vol, ntfs_cache_entry *e)
{
    for (ntfs_cache_entry *&from : vol->evict_from)
        if (from == e)
            from = e->newer;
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
    vol->cache_kind_entries[cache_kind(entry->owner)]--;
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
    vol->cache_kind_entries[NTFS_CACHE_RECORD] = vol->cache_kind_entries[NTFS_CACHE_INDEX_BLOCK] = 0;
    vol->newest = vol->oldest = nullptr;
    forget_walks(vol);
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
    const int kind = cache_kind(owner);
    const uint64_t limit = kind == NTFS_CACHE_RECORD ? NTFS_CACHE_SOFT_LIMIT : NTFS_CACHE_BLOCKS_SOFT_LIMIT;
    if (vol->cache_kind_entries[kind] >= limit) {
        ntfs_cache_entry *&from = vol->evict_from[kind];
        ntfs_cache_entry *last = nullptr;
        for (ntfs_cache_entry *e = from ? from : vol->oldest; e; e = e->newer) {
            if (cache_kind(e->owner) == kind) {
                if (e->refs == 0 && !e->dirty) {
                    ntfs_cache_free_entry(vol, e); /* from moves past it */
                    last = nullptr;
                    break;
                }
                if (!e->dirty)
                    e->passed = 1; /* back within reach once let go */
            }
            last = e;
            from = e->newer;
        }
        if (last) /* nothing to evict: the next walk starts at the newest entry passed */
            from = last;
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
    e->mended = 0;
    ntfs_cache_entry **head = &vol->buckets[cache_bucket(owner, block)];
    e->next = *head;
    *head = e;
    lru_push_newest(vol, e);
    vol->cache_entries++;
    vol->cache_kind_entries[kind]++;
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

void ntfs_cache_drop_dirty(ntfs_volume *vol)
{
    ntfs_cache_entry *e = vol->newest;
    while (e) {
        ntfs_cache_entry *older = e->older;
        if (e->dirty && e->refs == 0)
            ntfs_cache_free_entry(vol, e);
        e = older;
    }
    forget_walks(vol);
}

void ntfs_cache_clean(ntfs_volume *vol, ntfs_cache_entry *e)
{
    if (e->dirty) {
        e->dirty = 0;
        vol->cache_dirty--;
        forget_walks(vol); /* a passed entry may be evictable now */
    }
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
            const int kind = cache_kind(e->owner);
            if ((kind == NTFS_CACHE_RECORD) != (pass == 1) || !e->dirty)
                continue;
            ntfs_cache_write_fn write = vol->cache_write[kind];
            int rc = write ? write(vol, e) : NTFS_EIO;
            if (rc < 0 && first_error == 0)
                first_error = rc;
        }
    }
    for (uint64_t i = 0; i < count; i++)
        ntfs_cache_put(vol, dirty[i]);
    free(dirty);
    return first_error;
}
