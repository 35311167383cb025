/*
 * ntfs_index_rewrite.cpp -- collecting a directory index's entries,
 * reading every entry, and the rewrite of a whole index from the sorted
 * list of its entries (the fallback of every change that does not fit in
 * place, repair, and the shrinking of a root).
 *
 * What the index files share, and the rules every change keeps, are in
 * ntfs_index.h.
 *
 * Layer 20 (see ntfs_internal.h).
 */
#include "ntfs_index.h"

#include <cstdlib>

/* ---- collecting the entries ------------------------------------------------- */



void ntfs_ix_list_free(ix_list *l)
{
    for (uint64_t i = 0; i < l->count; i++)
        free(l->items[i].key);
    free(l->items);
    *l = {};
}

/* Makes room for one more item at index at. */
static int ix_list_open_slot(ix_list *l, uint64_t at)
{
    if (l->count == l->capacity) {
        uint64_t capacity = l->capacity ? l->capacity * 2 : 64;
        ntfs_ix_collected *items =
            static_cast<ntfs_ix_collected *>(realloc(l->items, capacity * sizeof(ntfs_ix_collected)));
        if (!items)
            return NTFS_ENOMEM;
        l->items = items;
        l->capacity = capacity;
    }
    std::memmove(l->items + at + 1, l->items + at, (l->count - at) * sizeof(ntfs_ix_collected));
    l->count++;
    return 0;
}

int ntfs_ix_list_insert(ix_list *l, uint64_t at, const uint8_t *key, uint32_t key_length, uint64_t ref,
                          uint64_t subnode, bool has_subnode)
{
    uint8_t *copy = static_cast<uint8_t *>(malloc(key_length));
    if (!copy)
        return NTFS_ENOMEM;
    std::memcpy(copy, key, key_length);
    int rc = ix_list_open_slot(l, at);
    if (rc < 0) {
        free(copy);
        return rc;
    }
    l->items[at] = {copy, key_length, ref, subnode, static_cast<uint8_t>(has_subnode ? 1 : 0)};
    return 0;
}

struct ix_collect_state {
    ntfs_dir *dir;
    ix_list *list;
    uint64_t visits;
    uint64_t max_visits;
};

static int ix_collect_node(ix_collect_state *s, const uint8_t *entries, uint32_t length, uint32_t depth)
{
    uint32_t pos = 0;
    for (;;) {
        ntfs_ix_entry ie;
        int rc = ntfs_ix_entry_at(entries, length, pos, &ie);
        if (rc < 0)
            return rc;
        if (ie.flags & NTFS_IE_SUBNODE) {
            ntfs_cache_entry *block = nullptr;
            const uint8_t *sub;
            uint32_t sub_length;
            rc = ntfs_dir_subnode(s->dir, ie.subnode, depth + 1, &s->visits, s->max_visits, &block, &sub, &sub_length);
            if (rc < 0)
                return rc;
            rc = ix_collect_node(s, sub, sub_length, depth + 1);
            ntfs_cache_put(s->dir->vol, block);
            if (rc < 0)
                return rc;
        }
        if (ie.flags & NTFS_IE_LAST)
            return 0;
        rc = ntfs_ix_list_insert(s->list, s->list->count, ie.key, le16(ie.entry + 10), le64(ie.entry), ie.subnode,
                            ie.flags & NTFS_IE_SUBNODE);
        if (rc < 0)
            return rc;
        pos += ie.length;
    }
}

/*
 * Collects every entry of a directory in order (the root value given),
 * counting the INDX blocks visited: at most 31 levels deep and no more
 * blocks than the allocation holds.
 */
int ntfs_index_collect(ntfs_dir *dir, const uint8_t *root_value, uint32_t root_length, ix_list *out,
                              uint64_t *visits)
{
    ix_collect_state s = {dir, out, 0, 0};
    if (!dir->alloc) {
        int rc = ntfs_attr_get_named(dir->vol, dir->record, NTFS_AT_INDEX_ALLOCATION, NTFS_NAME_I30, 4, &dir->alloc);
        if (rc < 0 && rc != NTFS_ENOATTR)
            return rc;
    }
    if (dir->alloc)
        s.max_visits = dir->alloc->data_size / dir->block_size;
    const uint8_t *entries;
    uint32_t length;
    int rc = root_length >= 16 ? ntfs_ix_node_entries(root_value + 16, root_length - 16, &entries, &length) : NTFS_EIO;
    if (rc == 0)
        rc = ix_collect_node(&s, entries, length, 0);
    if (visits)
        *visits = s.visits;
    if (rc < 0)
        ntfs_ix_list_free(out);
    return rc;
}

/* ---- reading every entry ------------------------------------------------------ */

int ntfs_dir_entries(ntfs_volume *vol, uint64_t dir, ntfs_dir_entry_fn fn, void *user)
{
    if (!vol || !fn)
        return NTFS_EINVAL;
    ntfs_dir d;
    int rc = ntfs_dir_open(vol, dir, &d);
    if (rc < 0)
        return rc;
    ix_list list = {};
    rc = ntfs_index_collect(&d, d.root->value, static_cast<uint32_t>(d.root->data_size), &list, nullptr);
    for (uint64_t i = 0; rc == 0 && i < list.count; i++)
        rc = fn(user, list.items[i].key, list.items[i].key_length, list.items[i].ref);
    ntfs_ix_list_free(&list);
    ntfs_dir_close(&d);
    return rc;
}

/* ---- the whole-index rewrite ----------------------------------------------- */

/* One entry of a level being built. */
struct ix_item {
    const ntfs_ix_collected *entry;
    uint64_t subnode;
    bool has_subnode;
};

static uint32_t ix_item_size(const ix_item &it)
{
    return ntfs_ix_entry_size(it.entry->key_length, it.has_subnode);
}

/* Built blocks, block index i at bytes i x block size. */
struct ix_blocks {
    uint8_t *data;
    uint64_t count;
    uint64_t capacity;
};

/*
 * Packs entries [first, end) of a level and a last entry into the next
 * block: -28 when they exceed the usable bytes.
 */
static int ntfs_index_pack_block(const ntfs_index *ix, ix_blocks *b, const ix_item *items, uint64_t first,
                                 uint64_t end, bool leaf, uint64_t last_subnode, uint64_t *out_vcn)
{
    uint32_t bs = ix->block_size;
    uint64_t bytes = leaf ? IX_LAST : IX_LAST_SUB;
    for (uint64_t i = first; i < end; i++)
        bytes += ix_item_size(items[i]);
    if (bytes > ntfs_ix_usable(bs))
        return NTFS_NOSPC();
    if (b->count == b->capacity) {
        uint64_t capacity = b->capacity ? b->capacity * 2 : 16;
        uint8_t *data = static_cast<uint8_t *>(realloc(b->data, capacity * bs));
        if (!data)
            return NTFS_ENOMEM;
        b->data = data;
        b->capacity = capacity;
    }
    uint64_t vcn = ntfs_ix_vcn_of(ix, b->count);
    uint8_t *block = b->data + b->count * bs;
    uint32_t eo = ntfs_ix_entries_offset(bs);
    ntfs_index_init_block(block, bs, vcn, eo + static_cast<uint32_t>(bytes), leaf ? 0 : 1);
    uint8_t *out = block + 24 + eo;
    for (uint64_t i = first; i < end; i++)
        out += ntfs_ix_put_entry(out, items[i].entry->key, items[i].entry->key_length, items[i].entry->ref,
                            items[i].has_subnode, items[i].subnode);
    ntfs_ix_put_last(out, !leaf, last_subnode);
    b->count++;
    *out_vcn = vcn;
    return 0;
}

/*
 * Builds the blocks of a large layout bottom-up and answers the entries
 * that go into the root (risen entries, the last one pointing to the
 * rightmost top block).
 */
static int ix_build_large(const ntfs_index *ix, const ix_list *list, int64_t budget, ix_blocks *blocks,
                          uint8_t **root_entries, uint32_t *root_length)
{
    uint32_t target = ntfs_ix_fill_target(ix->block_size);
    uint64_t n = list->count;
    ix_item *items = static_cast<ix_item *>(malloc((n ? n : 1) * sizeof(ix_item)));
    ix_item *risen = static_cast<ix_item *>(malloc((n ? n : 1) * sizeof(ix_item)));
    if (!items || !risen) {
        free(items);
        free(risen);
        return NTFS_ENOMEM;
    }
    for (uint64_t i = 0; i < n; i++)
        items[i] = {&list->items[i], 0, false};
    int rc = NTFS_EIO;
    uint64_t rightmost = 0;
    for (uint32_t level = 0; level < IX_MAX_LEVELS; level++) {
        bool leaf = level == 0;
        uint32_t last_size = leaf ? IX_LAST : IX_LAST_SUB;
        uint64_t rise = 0, first = 0, bytes = 0;
        rc = 0;
        for (uint64_t i = 0; i < n && rc == 0; i++) {
            uint32_t size = ix_item_size(items[i]);
            if (i > first && i != n - 1 && bytes + size + last_size > target) {
                uint64_t vcn = 0;
                rc = ntfs_index_pack_block(ix, blocks, items, first, i, leaf, items[i].subnode, &vcn);
                risen[rise++] = {items[i].entry, vcn, true};
                first = i + 1;
                bytes = 0;
                continue;
            }
            bytes += size;
        }
        if (rc == 0)
            rc = ntfs_index_pack_block(ix, blocks, items, first, n, leaf, rightmost, &rightmost);
        if (rc < 0)
            break;
        uint64_t risen_bytes = IX_LAST_SUB;
        for (uint64_t i = 0; i < rise; i++)
            risen_bytes += ix_item_size(risen[i]);
        if (rise == 0 && budget < IX_LAST_SUB) {
            rc = NTFS_NOSPC();
            break;
        }
        if (static_cast<int64_t>(risen_bytes) <= budget) {
            uint8_t *out = static_cast<uint8_t *>(malloc(risen_bytes));
            if (!out) {
                rc = NTFS_ENOMEM;
                break;
            }
            uint32_t at = 0;
            for (uint64_t i = 0; i < rise; i++)
                at += ntfs_ix_put_entry(out + at, risen[i].entry->key, risen[i].entry->key_length, risen[i].entry->ref,
                                   true, risen[i].subnode);
            at += ntfs_ix_put_last(out + at, true, rightmost);
            *root_entries = out;
            *root_length = at;
            rc = 0;
            break;
        }
        ix_item *swap = items;
        items = risen;
        risen = swap;
        n = rise;
        rc = NTFS_EIO; /* stays when the levels run out */
    }
    free(items);
    free(risen);
    return rc;
}

/* Sum of the entry sizes of a small layout (no sub-nodes), last entry included. */
static uint64_t ix_small_bytes(const ix_list *list)
{
    uint64_t bytes = IX_LAST;
    for (uint64_t i = 0; i < list->count; i++)
        bytes += ntfs_ix_entry_size(list->items[i].key_length, false);
    return bytes;
}

/* Room the root's entries may take in the record. */
static int64_t ix_root_room(ntfs_index *ix)
{
    int off = ntfs_ix_root_offset(ix);
    if (off < 0)
        return off;
    const uint8_t *a = ix->base->data + off;
    return static_cast<int64_t>(ntfs_rec_free_space(ix->vol, ix->base->data) & ~7u) + ntfs_attr_length_of(a) -
           le16(a + NTFS_ATTR_VALUE_OFFSET) - 32;
}

static uint32_t ix_attr_length(ntfs_index *ix, uint32_t type)
{
    int off = ntfs_rec_find(ix->vol, ix->base->data, type, NTFS_NAME_I30, 4);
    return off > 0 ? ntfs_attr_length_of(ix->base->data + off) : 0;
}

void ntfs_ix_fail(ntfs_volume *vol)
{
    vol->failed = 1;
}

/* Writes the large layout: the blocks, the allocation, the bitmap, the root. */
static int ix_apply_large(ntfs_index *ix, const ix_blocks *blocks, const uint8_t *root_entries, uint32_t root_length,
                          const uint8_t *saved_root, uint32_t saved_length)
{
    ntfs_volume *vol = ix->vol;
    uint32_t bs = ix->block_size;
    uint64_t count = blocks->count;

    uint64_t held = 0;
    int rc = ntfs_ix_blocks_held(ix, &held);
    if (rc < 0)
        return rc;
    if (count > held) {
        uint64_t missing = (count - held) * bs;
        if (vol->free_clusters + vol->pending_clusters < (missing >> vol->cluster_shift) + 2)
            return NTFS_NOSPC();
    }

    /* An empty small root while the allocation grows. */
    uint8_t empty[IX_LAST];
    ntfs_ix_put_last(empty, false, 0);
    rc = ntfs_index_set_root(ix, empty, IX_LAST, 0);
    if (rc < 0)
        return rc;
    bool created_alloc = false, created_bitmap = false;
    rc = ntfs_index_alloc_block(ix, count, &created_alloc, &created_bitmap);
    if (rc < 0) {
        /* Put the old root back, in a record laid out as before. */
        if (created_bitmap)
            ntfs_stream_remove(vol, ix->record, NTFS_AT_BITMAP, NTFS_NAME_I30, 4);
        if (created_alloc)
            ntfs_stream_remove(vol, ix->record, NTFS_AT_INDEX_ALLOCATION, NTFS_NAME_I30, 4);
        ntfs_ix_forget_alloc(ix);
        int off = ntfs_ix_root_offset(ix);
        if (off < 0 || ntfs_rec_set_value(vol, ix->base->data, static_cast<uint32_t>(off), saved_root, saved_length) < 0)
            ntfs_ix_fail(vol);
        else
            ntfs_ix_root_changed(ix);
        return rc;
    }

    ntfs_cache_drop_owner(vol, static_cast<int64_t>(ix->record));
    for (uint64_t i = 0; i < count; i++) {
        uint64_t vcn = ntfs_ix_vcn_of(ix, i);
        ntfs_cache_entry *e = ntfs_cache_lookup(vol, static_cast<int64_t>(ix->record), vcn);
        if (e) {
            /* Someone still holds an old block: it cannot be replaced. */
            ntfs_cache_put(vol, e);
            ntfs_ix_fail(vol);
            return NTFS_EIO;
        }
        rc = ntfs_cache_insert(vol, static_cast<int64_t>(ix->record), vcn, bs, &e);
        if (rc < 0) {
            ntfs_ix_fail(vol);
            return rc;
        }
        std::memcpy(e->data, blocks->data + i * bs, bs);
        ntfs_cache_dirty(vol, e);
        ntfs_cache_put(vol, e);
    }
    rc = ntfs_stream_truncate(vol, ix->record, NTFS_AT_INDEX_ALLOCATION, NTFS_NAME_I30, 4, count * bs,
                              NTFS_TRUNCATE_NONRESIDENT | NTFS_TRUNCATE_ZERO);
    ntfs_ix_forget_alloc(ix);
    if (rc < 0) {
        ntfs_ix_fail(vol);
        return rc;
    }
    uint8_t *bits = nullptr;
    uint64_t length = 0;
    rc = ntfs_ix_bitmap_read(ix, &bits, &length);
    if (rc == 0) {
        std::memset(bits, 0, length);
        for (uint64_t i = 0; i < count && i / 8 < length; i++)
            bits[i / 8] |= static_cast<uint8_t>(1u << (i & 7));
        int64_t n = ntfs_stream_write(vol, ix->record, NTFS_AT_BITMAP, NTFS_NAME_I30, 4, 0, bits, length);
        if (n < 0)
            rc = static_cast<int>(n);
        free(bits);
    }
    ntfs_ix_forget_alloc(ix);
    if (rc == 0)
        rc = ntfs_index_set_root(ix, root_entries, root_length, 1);
    if (rc < 0)
        ntfs_ix_fail(vol);
    return rc;
}

/* Writes the small layout: every entry in the root. */
static int ix_apply_small(ntfs_index *ix, const ix_list *list)
{
    ntfs_volume *vol = ix->vol;
    uint64_t bytes = ix_small_bytes(list);
    uint8_t *entries = static_cast<uint8_t *>(malloc(bytes));
    if (!entries)
        return NTFS_ENOMEM;
    uint32_t at = 0;
    for (uint64_t i = 0; i < list->count; i++)
        at += ntfs_ix_put_entry(entries + at, list->items[i].key, list->items[i].key_length, list->items[i].ref, false, 0);
    at += ntfs_ix_put_last(entries + at, false, 0);

    ntfs_cache_drop_owner(vol, static_cast<int64_t>(ix->record));
    ntfs_ix_forget_alloc(ix);
    int rc = 0;
    if (ix_attr_length(ix, NTFS_AT_INDEX_ALLOCATION))
        rc = ntfs_stream_remove(vol, ix->record, NTFS_AT_INDEX_ALLOCATION, NTFS_NAME_I30, 4);
    if (rc == 0 && ix_attr_length(ix, NTFS_AT_BITMAP))
        rc = ntfs_stream_remove(vol, ix->record, NTFS_AT_BITMAP, NTFS_NAME_I30, 4);
    ntfs_ix_forget_alloc(ix);
    if (rc == 0)
        rc = ntfs_index_set_root(ix, entries, at, 0);
    free(entries);
    if (rc < 0)
        ntfs_ix_fail(vol);
    return rc;
}

/* The position of a name in a sorted list: exact units first, then the
 * first entry equal under $UpCase; -1 when absent. */
static int64_t ix_list_find(const ntfs_volume *vol, const ix_list *list, const uint16_t *name, uint32_t length)
{
    int64_t folded = -1;
    for (uint64_t i = 0; i < list->count; i++) {
        const uint8_t *key = list->items[i].key;
        if (list->items[i].key_length < IX_KEY_MIN)
            continue;
        uint32_t units = key[NTFS_FN_NAME_LENGTH];
        if (units == length && std::memcmp(key + NTFS_FN_NAME, name, 2 * units) == 0)
            return static_cast<int64_t>(i);
        if (folded < 0 && ntfs_name_cmp(vol, name, length, key + NTFS_FN_NAME, units) == 0)
            folded = static_cast<int64_t>(i);
    }
    return folded;
}

/*
 * Rewrites the whole index from its entries: those of given (taken over),
 * else the ones collected from the tree; less the entry named remove, plus
 * the entry add_key. Answers -2 / -17 for a name to remove that is absent
 * / to add that is present, -28 when the layout does not fit, all before
 * changing anything.
 */
int ntfs_index_rebuild(ntfs_index *ix, ix_list *given, const uint16_t *remove, uint32_t remove_length,
                              const uint8_t *add_key, uint32_t add_key_length, uint64_t add_ref)
{
    ntfs_volume *vol = ix->vol;
    ntfs_ix_counters.rewrites++;
    ix_list list = {};
    uint8_t *saved = nullptr;
    uint8_t *root_entries = nullptr;
    ix_blocks blocks = {};
    uint32_t saved_length = 0, root_length = 0;
    int rc = ntfs_ix_root_offset(ix);
    if (rc >= 0) {
        const uint8_t *a = ix->base->data + rc;
        saved_length = ntfs_attr_value_length_of(a);
        saved = static_cast<uint8_t *>(malloc(saved_length));
        rc = saved ? 0 : NTFS_ENOMEM;
        if (saved)
            std::memcpy(saved, ntfs_attr_value_of(a), saved_length);
    }
    if (rc == 0) {
        if (given) {
            list = *given;
            *given = {};
        } else {
            ntfs_ix_forget_alloc(ix);
            rc = ntfs_index_collect(&ix->dir, saved, saved_length, &list, nullptr);
            ntfs_ix_forget_alloc(ix);
        }
    }
    if (rc == 0 && remove) {
        int64_t at = ix_list_find(vol, &list, remove, remove_length);
        if (at < 0) {
            rc = NTFS_ENOENT;
        } else {
            free(list.items[at].key);
            std::memmove(list.items + at, list.items + at + 1, (list.count - at - 1) * sizeof(ntfs_ix_collected));
            list.count--;
        }
    }
    if (rc == 0 && add_key) {
        uint16_t name[255];
        uint32_t length = ntfs_ix_key_name(add_key, name);
        uint64_t lo = 0, hi = list.count;
        while (rc == 0 && lo < hi) {
            uint64_t mid = lo + (hi - lo) / 2;
            const uint8_t *key = list.items[mid].key;
            int cmp = ntfs_name_cmp(vol, name, length, key + NTFS_FN_NAME, key[NTFS_FN_NAME_LENGTH]);
            if (cmp == 0)
                rc = NTFS_EEXIST;
            else if (cmp < 0)
                hi = mid;
            else
                lo = mid + 1;
        }
        if (rc == 0)
            rc = ntfs_ix_list_insert(&list, lo, add_key, add_key_length, add_ref, 0, false);
    }

    /* Room in the record for the root's entries, and what a large layout
     * adds to the record besides them. */
    int64_t t = 0, d = 40;
    if (rc == 0) {
        if (!ix_attr_length(ix, NTFS_AT_INDEX_ALLOCATION))
            d += 72;
        if (!ix_attr_length(ix, NTFS_AT_BITMAP))
            d += 40;
        t = ix_root_room(ix);
        if (t >= 0 && t < d + IX_LAST_SUB) {
            /* Resident streams go non-resident first; when that is not
             * enough, or the folder is spread over extension records
             * already, other attributes move out to extension records. */
            uint32_t want = static_cast<uint32_t>(d + IX_LAST_SUB + ntfs_rec_free_space(vol, ix->base->data) - t);
            if (ntfs_rec_has_attr_list(vol, ix->base->data) || ntfs_make_room(vol, ix->record, want) < 0)
                ntfs_al_make_room(vol, ix->base, ix->record, want, nullptr);
            ntfs_ix_forget_alloc(ix);
            t = ix_root_room(ix);
        }
        if (t < 0)
            rc = static_cast<int>(t);
    }
    if (rc == 0) {
        uint64_t small = ix_small_bytes(&list);
        if (!ix->root_minimal &&
            small <= static_cast<uint64_t>(t) + ix_attr_length(ix, NTFS_AT_INDEX_ALLOCATION) + ix_attr_length(ix, NTFS_AT_BITMAP)) {
            rc = ix_apply_small(ix, &list);
        } else {
            int64_t budget = t - d > 0 ? t - d : 0;
            if (ix->root_minimal && budget > IX_LAST_SUB)
                budget = IX_LAST_SUB;
            rc = ix_build_large(ix, &list, budget, &blocks, &root_entries, &root_length);
            if (rc == 0)
                rc = ix_apply_large(ix, &blocks, root_entries, root_length, saved, saved_length);
        }
    }
    ntfs_ix_forget_alloc(ix);
    free(blocks.data);
    free(root_entries);
    free(saved);
    ntfs_ix_list_free(&list);
    return rc;
}
