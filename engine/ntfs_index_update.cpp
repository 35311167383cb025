/*
 * ntfs_index_update.cpp -- changes in place to a directory index:
 * inserts with INDX block splits, removals with predecessor replacement,
 * rebalancing and the collapse of emptied leaves, refreshes of an entry's
 * duplicated information, emptiness and the shrinking of a root.
 *
 * What the index files share, and the rules every change keeps, are in
 * ntfs_index.h.
 *
 * Layer 21 (see ntfs_internal.h).
 */
#include "ntfs_index.h"

#include <cstdlib>

/* ---- inserting --------------------------------------------------------------- */

/*
 * Splits the full nodes of a path from the leaf up and puts the last
 * separator into the first ancestor with room. Everything is planned and
 * built in memory first; IX_REWRITE asks for a whole-index rewrite instead.
 */
static int ix_split_insert(ntfs_index *ix, ix_path *p, const uint8_t *entry, uint32_t entry_size)
{
    ntfs_volume *vol = ix->vol;
    uint32_t bs = ix->block_size;
    uint32_t leaf = p->depth - 1;

    /* Plan: which levels split and which ancestor receives. */
    uint32_t rising = entry_size, splits = 0, level = leaf;
    ix_node n;
    int rc;
    for (;;) {
        if (level == 0 || bs < 2048)
            return IX_REWRITE;
        uint32_t count = 0, largest = 0;
        if ((rc = ntfs_ix_node_at(ix, p, level, &n)) < 0 || (rc = ntfs_ix_node_census(n, &count, &largest)) < 0)
            return rc;
        if (count < 2)
            return IX_REWRITE;
        rising = (rising > largest ? rising : largest) + 8;
        splits++;
        level--;
        if ((rc = ntfs_ix_node_at(ix, p, level, &n)) < 0)
            return rc;
        if (n.room >= rising)
            break;
    }
    uint32_t receiver = level;

    /* One new block per split. */
    uint64_t taken[IX_MAX_LEVELS];
    uint32_t took = 0;
    uint8_t *images = nullptr;
    ntfs_cache_entry *fresh[IX_MAX_LEVELS] = {};
    uint8_t sep[2][IX_ENTRY_MAX];
    const uint8_t *cur = entry;
    uint32_t cur_size = entry_size;
    for (; took < splits; took++)
        if ((rc = ntfs_ix_take_block(ix, &taken[took])) < 0)
            goto undo;
    if (receiver == 0) {
        if ((rc = ntfs_ix_root_node(ix, &n)) < 0)
            goto undo;
        if (n.room < rising) {
            rc = IX_REWRITE;
            goto undo;
        }
    }

    /* Build every new node image: left halves, then right halves. */
    images = static_cast<uint8_t *>(malloc(2ull * splits * bs));
    if (!images) {
        rc = NTFS_ENOMEM;
        goto undo;
    }
    for (uint32_t i = 0; i < splits; i++) {
        uint32_t lv = leaf - i;
        if ((rc = ntfs_ix_node_at(ix, p, lv, &n)) < 0)
            goto undo;
        uint32_t pos = p->lv[lv].pos;
        uint32_t total = n.length + cur_size;
        uint8_t *comb = static_cast<uint8_t *>(malloc(total));
        uint32_t *offs = static_cast<uint32_t *>(malloc((total / 16 + 2) * sizeof(uint32_t)));
        if (!comb || !offs) {
            free(comb);
            free(offs);
            rc = NTFS_ENOMEM;
            goto undo;
        }
        std::memcpy(comb, n.entries, pos);
        std::memcpy(comb + pos, cur, cur_size);
        std::memcpy(comb + pos + cur_size, n.entries + pos, n.length - pos);
        if (i > 0) {
            /* The entry that led to the split child now leads to its right half. */
            uint8_t *e = comb + pos + cur_size;
            put64(e + le16(e + 8) - 8, ntfs_ix_vcn_of(ix, taken[i - 1]));
        }
        uint32_t k = 0, at = 0;
        for (;;) {
            ntfs_ix_entry ie;
            if ((rc = ntfs_ix_entry_at(comb, total, at, &ie)) < 0)
                break;
            offs[k] = at;
            if (ie.flags & NTFS_IE_LAST)
                break;
            k++;
            at += ie.length;
        }
        /* offs[k] is the last entry; k real entries before it. */
        uint32_t l = 0;
        if (rc == 0 && k < 3)
            rc = NTFS_EIO;
        if (rc == 0) {
            uint32_t half = offs[k] / 2;
            l = k - 2;
            for (uint32_t j = 1; j + 3 <= k; j++)
                if (offs[j + 1] >= half) {
                    l = j;
                    break;
                }
        }
        const uint8_t *s = comb + (rc == 0 ? offs[l] : 0);
        bool s_sub = rc == 0 && (le16(s + 12) & NTFS_IE_SUBNODE);
        uint32_t left_bytes = 0, right_bytes = 0;
        if (rc == 0) {
            left_bytes = offs[l] + (s_sub ? IX_LAST_SUB : IX_LAST);
            right_bytes = total - offs[l + 1];
            uint32_t limit = le32(n.hdr + 8) < bs - 24 ? le32(n.hdr + 8) : bs - 24;
            if (le32(n.hdr) + left_bytes > limit || right_bytes > ntfs_ix_usable(bs))
                rc = NTFS_EIO;
        }
        if (rc == 0) {
            /* Left: the split block with the entries before the separator. */
            uint8_t *left = images + 2ull * i * bs;
            std::memcpy(left, p->lv[lv].block->data, bs);
            uint8_t *hdr = left + 24;
            uint8_t *out = hdr + le32(hdr);
            std::memset(out, 0, bs - 24 - le32(hdr));
            std::memcpy(out, comb, offs[l]);
            ntfs_ix_put_last(out + offs[l], s_sub, s_sub ? le64(s + le16(s + 8) - 8) : 0);
            put32(hdr + 4, le32(hdr) + left_bytes);
            /* Right: a new block with the entries after it and the last entry. */
            uint8_t *right = images + (2ull * i + 1) * bs;
            uint32_t eo = ntfs_ix_entries_offset(bs);
            ntfs_index_init_block(right, bs, ntfs_ix_vcn_of(ix, taken[i]), eo + right_bytes, n.hdr[12] & 1);
            std::memcpy(right + 24 + eo, comb + offs[l + 1], right_bytes);
            /* The separator rises, leading to the left half. */
            uint32_t key_length = le16(s + 10);
            cur_size = ntfs_ix_put_entry(sep[i & 1], s + 16, key_length, le64(s), true, p->lv[lv].vcn);
            cur = sep[i & 1];
        }
        free(comb);
        free(offs);
        if (rc < 0)
            goto undo;
    }
    if ((rc = ntfs_ix_node_at(ix, p, receiver, &n)) < 0)
        goto undo;
    if (n.room < cur_size) {
        rc = receiver == 0 ? IX_REWRITE : NTFS_NOSPC();
        goto undo;
    }

    /* The new blocks enter the cache. */
    for (uint32_t i = 0; i < splits; i++) {
        uint64_t vcn = ntfs_ix_vcn_of(ix, taken[i]);
        ntfs_cache_entry *old = ntfs_cache_lookup(vol, static_cast<int64_t>(ix->record), vcn);
        if (old) {
            if (old->refs > 1) {
                /* A block in use carries a clear bit: the bitmap is wrong. */
                ntfs_cache_put(vol, old);
                rc = NTFS_EIO;
                goto undo;
            }
            ntfs_cache_discard(vol, old);
        }
        if ((rc = ntfs_cache_insert(vol, static_cast<int64_t>(ix->record), vcn, bs, &fresh[i])) < 0)
            goto undo;
    }

    /* Apply: nothing below can fail. */
    for (uint32_t i = 0; i < splits; i++) {
        ntfs_cache_entry *split = p->lv[leaf - i].block;
        std::memcpy(split->data, images + 2ull * i * bs, bs);
        ntfs_cache_dirty(vol, split);
        std::memcpy(fresh[i]->data, images + (2ull * i + 1) * bs, bs);
        ntfs_cache_dirty(vol, fresh[i]);
        ntfs_cache_put(vol, fresh[i]);
    }
    ntfs_ix_node_set_subnode(ix, p, receiver, n, p->lv[receiver].pos, ntfs_ix_vcn_of(ix, taken[splits - 1]));
    rc = ntfs_ix_node_edit(ix, p, receiver, p->lv[receiver].pos, 0, cur, cur_size);
    if (rc < 0)
        ntfs_ix_fail(vol); /* cannot happen: the room was checked */
    ntfs_ix_counters.splits += splits;
    free(images);
    return rc;

undo:
    for (uint32_t i = 0; i < splits; i++)
        if (fresh[i])
            ntfs_cache_discard(vol, fresh[i]);
    for (uint32_t i = 0; i < took; i++)
        ntfs_ix_bitmap_set(ix, taken[i], false);
    free(images);
    return rc;
}

/* Inserts an entry in place, splitting or rewriting when it does not fit. */
static int ntfs_index_insert(ntfs_index *ix, const uint8_t *key, uint32_t key_length, uint64_t ref)
{
    uint16_t name[255];
    uint32_t length = ntfs_ix_key_name(key, name);
    ix_path p;
    int found = 0;
    int rc = ntfs_index_find_path(ix, name, length, IX_FIND_INSERT, &p, &found);
    if (rc < 0)
        return rc;
    if (found)
        return NTFS_EEXIST;
    uint8_t entry[IX_ENTRY_MAX];
    uint32_t size = ntfs_ix_put_entry(entry, key, key_length, ref, false, 0);
    uint32_t leaf = p.depth - 1;
    ix_node n;
    rc = ntfs_ix_node_at(ix, &p, leaf, &n);
    if (rc == 0 && n.room >= size)
        rc = ntfs_ix_node_edit(ix, &p, leaf, p.lv[leaf].pos, 0, entry, size);
    else if (rc == 0)
        rc = ix_split_insert(ix, &p, entry, size);
    ntfs_ix_path_release(ix, &p);
    if (rc == IX_REWRITE)
        rc = ntfs_index_rebuild(ix, nullptr, nullptr, 0, key, key_length, ref);
    return rc;
}

int ntfs_dir_insert(ntfs_volume *vol, uint64_t dir, const uint8_t *key, uint64_t key_length, uint64_t ref)
{
    int rc = ntfs_write_guard(vol, 0);
    if (rc < 0)
        return rc;
    if (!ntfs_ix_key_valid(key, key_length))
        return NTFS_EINVAL;
    ntfs_index ix;
    rc = ntfs_ix_open_for_change(vol, dir, &ix, false);
    if (rc < 0)
        return rc;
    rc = ntfs_index_insert(&ix, key, static_cast<uint32_t>(key_length), ref);
    ntfs_index_close(&ix);
    return rc;
}

/* ---- removing ---------------------------------------------------------------- */

/* What a collapse changed, to put it back when the taken entry finds no place. */
struct ix_undo {
    uint64_t leaf_vcn;
    uint8_t *leaf_image;     /* the leaf as it was, the removed entry included */
    uint64_t parent_vcn;     /* 0 with the root */
    uint32_t parent_level;
    uint8_t *parent_image;   /* the parent block, or the root value */
    uint32_t parent_length;
};

static void ix_undo_collapse(ntfs_index *ix, const ix_undo &u)
{
    ntfs_volume *vol = ix->vol;
    uint32_t bs = ix->block_size;
    ntfs_cache_entry *e = ntfs_cache_lookup(vol, static_cast<int64_t>(ix->record), u.leaf_vcn);
    if (e) {
        ntfs_cache_put(vol, e);
        ntfs_ix_fail(vol);
        return;
    }
    if (ntfs_cache_insert(vol, static_cast<int64_t>(ix->record), u.leaf_vcn, bs, &e) < 0) {
        ntfs_ix_fail(vol);
        return;
    }
    std::memcpy(e->data, u.leaf_image, bs);
    ntfs_cache_dirty(vol, e);
    ntfs_cache_put(vol, e);
    if (ntfs_ix_bitmap_set(ix, ntfs_ix_index_of(ix, u.leaf_vcn), true) < 0)
        ntfs_ix_fail(vol);
    if (u.parent_level == 0) {
        int off = ntfs_ix_root_offset(ix);
        if (off < 0 ||
            ntfs_rec_set_value(vol, ix->base->data, static_cast<uint32_t>(off), u.parent_image, u.parent_length) < 0)
            ntfs_ix_fail(vol);
        else
            ntfs_ix_root_changed(ix);
    } else if (ntfs_dir_block(&ix->dir, u.parent_vcn, &e) < 0) {
        ntfs_ix_fail(vol);
    } else {
        std::memcpy(e->data, u.parent_image, bs);
        ntfs_cache_dirty(vol, e);
        ntfs_cache_put(vol, e);
    }
}

/*
 * Drops a leaf that has just been emptied: its parent gives up one entry
 * (the one leading to the leaf, or when that is the last entry, its last
 * real entry, whose sub-node the last entry takes), the block is freed and
 * the entry taken is inserted again. The path is released. When the taken
 * entry finds no place, even by a rewrite, everything is put back (the
 * removed entry included: undo holds the leaf as it was) and the error
 * answered.
 */
static int ntfs_index_drop_empty_leaf(ntfs_index *ix, ix_path *p, ix_undo *undo)
{
    ntfs_volume *vol = ix->vol;
    uint32_t bs = ix->block_size;
    uint32_t leaf = p->depth - 1, parent = leaf - 1;
    ix_node n;
    uint32_t count = 0;
    int rc = ntfs_ix_node_at(ix, p, parent, &n);
    if (rc == 0)
        rc = ntfs_ix_node_census(n, &count, nullptr);
    if (rc < 0) {
        ntfs_ix_path_release(ix, p);
        return rc;
    }
    if (count == 0 || (parent != 0 && count == 1)) {
        /* Checked by the caller before the cut; a rewrite takes the empty leaf out. */
        ntfs_ix_path_release(ix, p);
        return ntfs_index_rebuild(ix, nullptr, nullptr, 0, nullptr, 0, 0);
    }
    uint32_t pos = p->lv[parent].pos;
    ntfs_ix_entry ie;
    rc = ntfs_ix_entry_at(n.entries, n.length, pos, &ie);
    uint32_t take = pos;
    if (rc == 0 && (ie.flags & NTFS_IE_LAST)) {
        /* The last real entry goes; its sub-node becomes the last entry's. */
        uint32_t at = 0;
        for (uint32_t i = 0; i + 1 < count; i++) {
            ntfs_ix_entry e;
            if ((rc = ntfs_ix_entry_at(n.entries, n.length, at, &e)) < 0)
                break;
            at += e.length;
        }
        take = at;
        if (rc == 0)
            rc = ntfs_ix_entry_at(n.entries, n.length, take, &ie);
        if (rc == 0 && !(ie.flags & NTFS_IE_SUBNODE))
            rc = NTFS_EIO;
    }
    uint8_t key[IX_KEY_MAX];
    uint32_t key_length = 0;
    uint64_t ref = 0, moved_subnode = ie.subnode;
    if (rc == 0) {
        key_length = le16(ie.entry + 10);
        ref = le64(ie.entry);
        std::memcpy(key, ie.key, key_length);
        /* What the parent was, for the way back. */
        if (parent == 0) {
            int off = ntfs_ix_root_offset(ix);
            const uint8_t *a = ix->base->data + off;
            undo->parent_length = ntfs_attr_value_length_of(a);
            undo->parent_image = static_cast<uint8_t *>(malloc(undo->parent_length));
            if (undo->parent_image)
                std::memcpy(undo->parent_image, ntfs_attr_value_of(a), undo->parent_length);
        } else {
            undo->parent_length = bs;
            undo->parent_image = static_cast<uint8_t *>(malloc(bs));
            if (undo->parent_image)
                std::memcpy(undo->parent_image, p->lv[parent].block->data, bs);
        }
        undo->parent_level = parent;
        undo->parent_vcn = p->lv[parent].vcn;
        if (!undo->parent_image)
            rc = NTFS_ENOMEM;
    }
    if (rc < 0) {
        ntfs_ix_path_release(ix, p);
        return rc;
    }
    if (take != pos) {
        /* The last entry (at pos, after the taken one) takes its sub-node. */
        ntfs_ix_node_set_subnode(ix, p, parent, n, pos, moved_subnode);
    }
    ntfs_ix_node_edit(ix, p, parent, take, ie.length, nullptr, 0); /* a cut: cannot fail */
    ntfs_ix_counters.collapses++;

    uint64_t leaf_vcn = p->lv[leaf].vcn;
    ntfs_cache_discard(vol, p->lv[leaf].block);
    p->lv[leaf].block = nullptr;
    ntfs_ix_path_release(ix, p);
    ntfs_ix_bitmap_set(ix, ntfs_ix_index_of(ix, leaf_vcn), false);

    rc = ntfs_index_insert(ix, key, key_length, ref);
    if (rc < 0 && rc != NTFS_EEXIST) {
        bool failed_before = vol->failed;
        rc = ntfs_index_rebuild(ix, nullptr, nullptr, 0, key, key_length, ref);
        if (rc < 0 && rc != NTFS_EEXIST && !failed_before && !vol->failed)
            ix_undo_collapse(ix, *undo);
    }
    return rc == NTFS_EEXIST ? 0 : rc;
}

/* ---- rebalancing ------------------------------------------------------------- */

/*
 * A node a rebalance changes: a copy of its entries (the last entry
 * included), edited in memory and copied back only once every node of the
 * plan is known to fit.
 */
struct ix_work {
    uint32_t level;
    uint64_t vcn;            /* 0 for the root */
    ntfs_cache_entry *block; /* none for the root */
    bool held;               /* a sibling's block, taken by the plan */
    bool changed, freed;
    uint8_t *buf;
    uint32_t length, cap;
    uint32_t old_length, room;
};

/* At most a node of the path and one sibling per level. */
struct ix_plan {
    ix_work node[2 * IX_MAX_LEVELS];
    uint32_t count;
};

static void ix_plan_free(ntfs_index *ix, ix_plan *pl)
{
    for (uint32_t i = 0; i < pl->count; i++) {
        if (pl->node[i].held)
            ntfs_cache_put(ix->vol, pl->node[i].block);
        free(pl->node[i].buf);
    }
    pl->count = 0;
}

/* The plan's copy of a node, made on first use. */
static int ix_plan_node(ntfs_index *ix, ix_plan *pl, uint32_t level, uint64_t vcn, ntfs_cache_entry *block,
                        ix_work **out)
{
    for (uint32_t i = 0; i < pl->count; i++) {
        const ix_work &w = pl->node[i];
        if ((level == 0 && w.level == 0) || (level > 0 && w.level > 0 && w.vcn == vcn)) {
            if (w.level != level)
                return NTFS_EIO; /* one block at two levels */
            *out = &pl->node[i];
            return 0;
        }
    }
    if (pl->count == 2 * IX_MAX_LEVELS)
        return IX_REWRITE;
    ix_work *w = &pl->node[pl->count];
    *w = {};
    w->level = level;
    w->vcn = level == 0 ? 0 : vcn;
    int rc = 0;
    if (level > 0 && !block) {
        if ((rc = ntfs_dir_block(&ix->dir, vcn, &block)) < 0)
            return rc;
        w->held = true;
    }
    w->block = level > 0 ? block : nullptr;
    pl->count++; /* from here the plan releases it */
    ix_node n;
    rc = level == 0 ? ntfs_ix_root_node(ix, &n) : ntfs_ix_block_node(ix, block, &n);
    if (rc < 0)
        return rc;
    w->old_length = w->length = n.length;
    w->room = n.room;
    w->cap = n.length + 3 * IX_ENTRY_MAX;
    w->buf = static_cast<uint8_t *>(malloc(w->cap));
    if (!w->buf)
        return NTFS_ENOMEM;
    std::memcpy(w->buf, n.entries, n.length);
    *out = w;
    return 0;
}

/* The entry at index i of a node (its last entry when i is its count), and its offset. */
static int ix_work_at(const ix_work *w, uint32_t index, ntfs_ix_entry *ie, uint32_t *offset)
{
    uint32_t at = 0;
    for (uint32_t i = 0;; i++) {
        int rc = ntfs_ix_entry_at(w->buf, w->length, at, ie);
        if (rc < 0)
            return rc;
        if (i == index) {
            *offset = at;
            return 0;
        }
        if (ie->flags & NTFS_IE_LAST)
            return NTFS_EIO;
        at += ie->length;
    }
}

static int ix_work_count(const ix_work *w, uint32_t *count)
{
    ix_node n = {nullptr, w->buf, w->length, 0};
    return ntfs_ix_node_census(n, count, nullptr);
}

/* Replaces the entry at index i (or puts bytes before it, with replace false). */
static int ix_work_splice(ix_work *w, uint32_t index, bool replace, const uint8_t *bytes, uint32_t length)
{
    ntfs_ix_entry ie;
    uint32_t at = 0;
    int rc = ix_work_at(w, index, &ie, &at);
    if (rc < 0)
        return rc;
    uint32_t old_length = replace ? ie.length : 0;
    if (w->length - old_length + length > w->cap)
        return IX_REWRITE;
    std::memmove(w->buf + at + length, w->buf + at + old_length, w->length - at - old_length);
    if (length)
        std::memcpy(w->buf + at, bytes, length);
    w->length = w->length - old_length + length;
    w->changed = true;
    return 0;
}

/* An entry's key and file reference, leading to another sub-node (or none). */
static uint32_t ix_entry_resub(uint8_t *out, const uint8_t *entry, bool subnode, uint64_t vcn)
{
    return ntfs_ix_put_entry(out, entry + 16, le16(entry + 10), le64(entry), subnode, vcn);
}

/* Copies an entry of a node out, so later edits of the node leave it alone. */
static int ix_work_copy(const ix_work *w, uint32_t index, uint8_t out[IX_ENTRY_MAX], ntfs_ix_entry *ie)
{
    uint32_t at;
    int rc = ix_work_at(w, index, ie, &at);
    if (rc < 0)
        return rc;
    std::memcpy(out, ie->entry, ie->length);
    ie->entry = out;
    ie->key = out + 16;
    return 0;
}

/*
 * Mends the node at level lx of the path, left without entries (only its
 * last entry, leading to one sub-node or to none), from the sibling beside
 * it under the same parent, with the parent's entry between them:
 * - a sibling with two entries or more gives one: the separator comes down
 *   into the empty node and the sibling's nearest entry takes its place;
 * - a sibling with one entry takes the separator and the empty node's
 *   sub-node and the empty node is freed; a parent other than the root left
 *   without entries is mended the same way one level up. A root left
 *   without entries leads to the merged node; a root without entries whose
 *   only child empties leads to that child's sub-node instead.
 * Everything is planned in pl; IX_REWRITE when it cannot be done in place.
 */
static int ix_rebalance(ntfs_index *ix, ix_plan *pl, const ix_path *p, uint32_t lx)
{
    for (;; lx--) {
        ix_work *x, *pw, *s;
        ntfs_ix_entry xl, e;
        uint32_t k = 0, at;
        int rc = ix_plan_node(ix, pl, lx, p->lv[lx].vcn, p->lv[lx].block, &x);
        if (rc == 0)
            rc = ix_work_at(x, 0, &xl, &at);
        if (rc == 0 && !(xl.flags & NTFS_IE_LAST))
            rc = NTFS_EIO;
        if (rc == 0)
            rc = ix_plan_node(ix, pl, lx - 1, p->lv[lx - 1].vcn, p->lv[lx - 1].block, &pw);
        if (rc == 0)
            rc = ix_work_count(pw, &k);
        if (rc != 0)
            return rc;
        bool internal = xl.flags & NTFS_IE_SUBNODE;
        uint64_t c = xl.subnode;
        uint8_t tmp[2 * IX_ENTRY_MAX];
        if (k == 0) {
            if (lx - 1 != 0 || !internal)
                return IX_REWRITE;
            /* The root's only child emptied: the root leads past it, to its sub-node. */
            if ((rc = ix_work_splice(pw, 0, true, tmp, ntfs_ix_put_last(tmp, true, c))) != 0)
                return rc;
            x->freed = true;
            return 0;
        }
        /* Which child of the parent the empty node is. */
        uint32_t i = 0;
        for (;; i++) {
            if ((rc = ix_work_at(pw, i, &e, &at)) < 0)
                return rc;
            if (!(e.flags & NTFS_IE_SUBNODE))
                return NTFS_EIO;
            if (e.subnode == x->vcn)
                break;
            if (i == k)
                return NTFS_EIO;
        }
        bool right = i < k; /* the sibling is on the right */
        uint32_t j = right ? i : k - 1;
        uint8_t kbuf[IX_ENTRY_MAX], sbuf[IX_ENTRY_MAX];
        ntfs_ix_entry sep, sib, slast;
        if ((rc = ix_work_copy(pw, j, kbuf, &sep)) < 0 || (rc = ix_work_at(pw, right ? i + 1 : k - 1, &e, &at)) < 0)
            return rc;
        uint64_t svcn = e.subnode;
        for (uint32_t l = 1; l < p->depth; l++)
            if (p->lv[l].vcn == svcn)
                return NTFS_EIO;
        uint32_t m = 0;
        if ((rc = ix_plan_node(ix, pl, lx, svcn, nullptr, &s)) != 0 || (rc = ix_work_count(s, &m)) < 0 ||
            (rc = ix_work_at(s, m, &slast, &at)) < 0)
            return rc;
        if (m == 0 || static_cast<bool>(slast.flags & NTFS_IE_SUBNODE) != internal)
            return IX_REWRITE; /* not a tree this can mend in place */
        if ((rc = ix_work_copy(s, right ? 0 : m - 1, sbuf, &sib)) < 0)
            return rc;
        uint64_t slast_sub = slast.subnode;
        uint32_t n1, n2;
        if (right && m >= 2) {
            /* X: the separator (over X's sub-node), then the sibling's first sub-node. */
            n1 = ix_entry_resub(tmp, sep.entry, internal, c);
            n2 = ntfs_ix_put_last(tmp + n1, internal, sib.subnode);
            if ((rc = ix_work_splice(x, 0, true, tmp, n1 + n2)) != 0)
                return rc;
            n1 = ix_entry_resub(tmp, sib.entry, true, x->vcn);
            if ((rc = ix_work_splice(pw, j, true, tmp, n1)) != 0 || (rc = ix_work_splice(s, 0, true, nullptr, 0)) != 0)
                return rc;
        } else if (right) {
            /* The sibling takes the separator in front; X goes. */
            n1 = ix_entry_resub(tmp, sep.entry, internal, c);
            if ((rc = ix_work_splice(s, 0, false, tmp, n1)) != 0 || (rc = ix_work_splice(pw, j, true, nullptr, 0)) != 0)
                return rc;
            x->freed = true;
        } else if (m >= 2) {
            /* X: the separator over the sibling's last sub-node, then its own. */
            n1 = ix_entry_resub(tmp, sep.entry, internal, slast_sub);
            n2 = ntfs_ix_put_last(tmp + n1, internal, c);
            if ((rc = ix_work_splice(x, 0, true, tmp, n1 + n2)) != 0)
                return rc;
            n1 = ntfs_ix_put_last(tmp, internal, sib.subnode);
            if ((rc = ix_work_splice(s, m, true, nullptr, 0)) != 0 || (rc = ix_work_splice(s, m - 1, true, tmp, n1)) != 0)
                return rc;
            n1 = ix_entry_resub(tmp, sib.entry, true, s->vcn);
            if ((rc = ix_work_splice(pw, j, true, tmp, n1)) != 0)
                return rc;
        } else {
            /* The sibling takes the separator at its end and X's sub-node; X goes. */
            n1 = ix_entry_resub(tmp, sep.entry, internal, slast_sub);
            n2 = ntfs_ix_put_last(tmp + n1, internal, c);
            if ((rc = ix_work_splice(s, m, true, tmp, n1 + n2)) != 0)
                return rc;
            n1 = ntfs_ix_put_last(tmp, true, s->vcn);
            if ((rc = ix_work_splice(pw, k, true, tmp, n1)) != 0 || (rc = ix_work_splice(pw, j, true, nullptr, 0)) != 0)
                return rc;
            x->freed = true;
        }
        if (!x->freed || lx - 1 == 0 || k > 1)
            return 0;
    }
}

/*
 * Applies a plan once every node is known to fit: nothing below fails but
 * a broken record, which leaves the volume failed. Freed blocks leave the
 * path and the cache and their bits are cleared.
 */
static int ix_plan_commit(ntfs_index *ix, ix_plan *pl, ix_path *p)
{
    for (uint32_t i = 0; i < pl->count; i++) {
        const ix_work &w = pl->node[i];
        if (!w.freed && w.changed && w.length > w.old_length && w.length - w.old_length > w.room)
            return IX_REWRITE;
    }
    for (uint32_t i = 0; i < pl->count; i++) {
        ix_work &w = pl->node[i];
        if (w.freed || !w.changed)
            continue;
        ix_path one = {};
        one.lv[1].block = w.block;
        if (ntfs_ix_node_edit(ix, &one, w.level == 0 ? 0 : 1, 0, w.old_length, w.buf, w.length) < 0) {
            ntfs_ix_fail(ix->vol);
            return NTFS_EIO;
        }
    }
    for (uint32_t i = 0; i < pl->count; i++) {
        ix_work &w = pl->node[i];
        if (!w.freed)
            continue;
        for (uint32_t l = 1; l < p->depth; l++)
            if (p->lv[l].block == w.block)
                p->lv[l].block = nullptr;
        if (w.held)
            ntfs_cache_put(ix->vol, w.block);
        w.held = false;
        ntfs_cache_discard(ix->vol, w.block);
        ntfs_ix_bitmap_set(ix, ntfs_ix_index_of(ix, w.vcn), false);
    }
    ntfs_ix_counters.collapses++;
    return 0;
}

/* The index of the entry at an offset of a node. */
static int ix_work_index_of(const ix_work *w, uint32_t offset, uint32_t *index)
{
    uint32_t at = 0;
    for (uint32_t i = 0;; i++) {
        ntfs_ix_entry ie;
        if (at == offset) {
            *index = i;
            return 0;
        }
        int rc = ntfs_ix_entry_at(w->buf, w->length, at, &ie);
        if (rc < 0)
            return rc;
        if ((ie.flags & NTFS_IE_LAST) || at > offset)
            return NTFS_EIO;
        at += ie.length;
    }
}

/*
 * Cuts the only entry of the leaf at the end of the path and mends the
 * emptied leaf from a sibling (see ix_rebalance); with a replacement, the
 * entry at the path's position of level at takes its place first.
 */
static int ix_cut_and_rebalance(ntfs_index *ix, ix_path *p, const uint8_t *replacement, uint32_t size, uint32_t at)
{
    if (ix->block_size < 2048)
        return IX_REWRITE;
    uint32_t leaf = p->depth - 1, index = 0;
    ix_plan pl;
    pl.count = 0;
    ix_work *w;
    int rc = 0;
    if (replacement) {
        rc = ix_plan_node(ix, &pl, at, p->lv[at].vcn, p->lv[at].block, &w);
        if (rc == 0)
            rc = ix_work_index_of(w, p->lv[at].pos, &index);
        if (rc == 0)
            rc = ix_work_splice(w, index, true, replacement, size);
    }
    if (rc == 0)
        rc = ix_plan_node(ix, &pl, leaf, p->lv[leaf].vcn, p->lv[leaf].block, &w);
    if (rc == 0)
        rc = ix_work_splice(w, 0, true, nullptr, 0);
    if (rc == 0)
        rc = ix_rebalance(ix, &pl, p, leaf);
    if (rc == 0)
        rc = ix_plan_commit(ix, &pl, p);
    ix_plan_free(ix, &pl);
    return rc;
}

/*
 * Removes an entry that has a sub-node by putting its in-order predecessor
 * in its place; a predecessor leaf left empty is mended from a sibling;
 * IX_REWRITE when that cannot be done in place. The walk down to the
 * predecessor's leaf extends the path.
 */
static int ix_replace_by_predecessor(ntfs_index *ix, ix_path *p, const ntfs_ix_entry &victim)
{
    uint32_t level = p->depth - 1;
    uint64_t vcn = victim.subnode;
    uint32_t count = 0;
    int rc = 0;
    for (;;) {
        if (p->depth >= IX_MAX_LEVELS)
            return NTFS_EIO;
        for (uint32_t i = 1; i < p->depth; i++)
            if (p->lv[i].vcn == vcn)
                return NTFS_EIO;
        ntfs_cache_entry *block = nullptr;
        if ((rc = ntfs_dir_block(&ix->dir, vcn, &block)) < 0)
            return rc;
        p->lv[p->depth++] = {block, vcn, 0}; /* the path holds it from here */
        ix_node n;
        rc = ntfs_ix_block_node(ix, block, &n);
        if (rc == 0)
            rc = ntfs_ix_node_census(n, &count, nullptr);
        if (rc == 0 && count == 0)
            rc = IX_REWRITE; /* an INDX node without entries */
        ntfs_ix_entry e = {};
        uint32_t at = 0, prev = 0;
        for (; rc == 0; at += e.length) {
            if ((rc = ntfs_ix_entry_at(n.entries, n.length, at, &e)) < 0 || (e.flags & NTFS_IE_LAST))
                break;
            prev = at;
        }
        if (rc != 0)
            return rc;
        if (!(e.flags & NTFS_IE_SUBNODE)) {
            p->lv[p->depth - 1].pos = prev; /* the predecessor */
            break;
        }
        p->lv[p->depth - 1].pos = at;
        vcn = e.subnode;
    }

    /* The predecessor: the leaf's final real entry. */
    uint32_t leaf = p->depth - 1;
    ix_node ln;
    ntfs_ix_entry pred;
    if ((rc = ntfs_ix_block_node(ix, p->lv[leaf].block, &ln)) < 0 ||
        (rc = ntfs_ix_entry_at(ln.entries, ln.length, p->lv[leaf].pos, &pred)) < 0)
        return rc;
    uint8_t replacement[IX_ENTRY_MAX];
    uint32_t size = ix_entry_resub(replacement, pred.entry, true, victim.subnode);
    if (count == 1) {
        /* The leaf would empty. */
        rc = ix_cut_and_rebalance(ix, p, replacement, size, level);
        if (rc == 0)
            ntfs_ix_counters.replacements++;
        return rc;
    }
    ix_node n;
    rc = ntfs_ix_node_at(ix, p, level, &n);
    if (rc == 0 && size > victim.length && n.room < size - victim.length)
        rc = IX_REWRITE;
    if (rc == 0)
        rc = ntfs_ix_node_edit(ix, p, level, p->lv[level].pos, victim.length, replacement, size);
    if (rc == 0) {
        ntfs_ix_counters.replacements++;
        ntfs_ix_node_edit(ix, p, leaf, p->lv[leaf].pos, pred.length, nullptr, 0); /* a cut: cannot fail */
    }
    return rc;
}

/* Removes the entry an exact search for `name` found at the end of the
 * path, and lets go of the path. */
static int ix_remove_at(ntfs_index *ix, ix_path *path, const uint16_t *name, uint32_t name_length)
{
    ix_path &p = *path;
    int rc;
    uint32_t level = p.depth - 1;
    ix_node n;
    ntfs_ix_entry victim;
    rc = ntfs_ix_node_at(ix, &p, level, &n);
    if (rc == 0)
        rc = ntfs_ix_entry_at(n.entries, n.length, p.lv[level].pos, &victim);
    if (rc == 0 && (victim.flags & NTFS_IE_SUBNODE)) {
        rc = ix_replace_by_predecessor(ix, &p, victim);
        ntfs_ix_path_release(ix, &p);
    } else if (rc == 0) {
        uint32_t count = 0, parent_count = 0;
        rc = ntfs_ix_node_census(n, &count, nullptr);
        bool empties = rc == 0 && level > 0 && count == 1;
        if (empties) {
            /* A parent without an entry to give up cannot take a collapse:
             * rewrite without the name. */
            ix_node pn;
            rc = ntfs_ix_node_at(ix, &p, level - 1, &pn);
            if (rc == 0)
                rc = ntfs_ix_node_census(pn, &parent_count, nullptr);
            if (rc == 0 && parent_count == 0)
                rc = IX_REWRITE;
        }
        if (rc != 0) {
            ntfs_ix_path_release(ix, &p);
        } else if (empties && level - 1 != 0 && parent_count == 1) {
            /* Its parent would empty too: mend from a sibling. */
            rc = ix_cut_and_rebalance(ix, &p, nullptr, 0, 0);
            ntfs_ix_path_release(ix, &p);
        } else if (empties) {
            /* The leaf empties: keep it as it was in case the collapse must be undone. */
            ix_undo undo = {};
            undo.leaf_vcn = p.lv[level].vcn;
            undo.leaf_image = static_cast<uint8_t *>(malloc(ix->block_size));
            if (!undo.leaf_image) {
                rc = NTFS_ENOMEM;
                ntfs_ix_path_release(ix, &p);
            } else {
                std::memcpy(undo.leaf_image, p.lv[level].block->data, ix->block_size);
                ntfs_ix_node_edit(ix, &p, level, p.lv[level].pos, victim.length, nullptr, 0); /* a cut */
                rc = ntfs_index_drop_empty_leaf(ix, &p, &undo);
            }
            free(undo.leaf_image);
            free(undo.parent_image);
        } else {
            rc = ntfs_ix_node_edit(ix, &p, level, p.lv[level].pos, victim.length, nullptr, 0);
            ntfs_ix_path_release(ix, &p);
        }
    } else {
        ntfs_ix_path_release(ix, &p);
    }
    if (rc == IX_REWRITE)
        rc = ntfs_index_rebuild(ix, nullptr, name, name_length, nullptr, 0, 0);
    return rc;
}

int ntfs_dir_remove(ntfs_volume *vol, uint64_t dir, const uint16_t *name, uint32_t name_length)
{
    int rc = ntfs_write_guard(vol, 0);
    if (rc < 0)
        return rc;
    if (!name || name_length == 0 || name_length > 255)
        return NTFS_ENOENT;
    ntfs_index ix;
    rc = ntfs_ix_open_for_change(vol, dir, &ix, false);
    if (rc < 0)
        return rc;
    ix_path p;
    int found = 0;
    rc = ntfs_index_find_path(&ix, name, name_length, IX_FIND_EXACT, &p, &found);
    if (rc == 0 && !found) {
        ntfs_ix_path_release(&ix, &p);
        rc = NTFS_ENOENT;
    }
    if (rc == 0)
        rc = ix_remove_at(&ix, &p, name, name_length);
    ntfs_index_close(&ix);
    return rc;
}

/* A name found with its path kept: the index stays open and the path's
 * blocks held until the name is removed or let go. */
struct ntfs_dir_held {
    ntfs_index ix;
    ix_path path;
    uint16_t name[255];
    uint32_t length;
};

int ntfs_dir_hold(ntfs_volume *vol, uint64_t dir, const uint16_t *name, uint32_t name_length, ntfs_dir_held **out,
                  uint64_t *ref)
{
    *out = nullptr;
    int rc = ntfs_write_guard(vol, 0);
    if (rc < 0)
        return rc;
    if (!name || name_length == 0 || name_length > 255)
        return NTFS_ENOENT;
    ntfs_dir_held *h = static_cast<ntfs_dir_held *>(malloc(sizeof *h));
    if (!h)
        return NTFS_ENOMEM;
    rc = ntfs_index_open(vol, dir, &h->ix);
    if (rc == 0 && ntfs_rec_has_attr_list(vol, h->ix.base->data)) {
        ntfs_index_close(&h->ix);
        rc = NTFS_EOPNOTSUPP; /* a change may first have to bring the root home */
    }
    if (rc < 0) {
        free(h);
        return rc;
    }
    int found = 0;
    rc = ntfs_index_find_path(&h->ix, name, name_length, IX_FIND_EXACT, &h->path, &found);
    if (rc < 0) {
        ntfs_index_close(&h->ix);
        free(h);
        return rc;
    }
    ix_node n;
    ntfs_ix_entry e;
    uint32_t level = h->path.depth - 1;
    rc = found ? ntfs_ix_node_at(&h->ix, &h->path, level, &n) : NTFS_ENOENT;
    if (rc == 0)
        rc = ntfs_ix_entry_at(n.entries, n.length, h->path.lv[level].pos, &e);
    if (rc == 0 && (e.flags & NTFS_IE_LAST))
        rc = NTFS_EIO;
    if (rc < 0) {
        ntfs_ix_path_release(&h->ix, &h->path);
        ntfs_index_close(&h->ix);
        free(h);
        return rc;
    }
    h->length = ntfs_ix_key_name(e.key, h->name);
    *ref = le64(e.entry);
    *out = h;
    return 0;
}

uint32_t ntfs_dir_held_name(const ntfs_dir_held *h, const uint16_t **name)
{
    *name = h->name;
    return h->length;
}

int ntfs_dir_remove_held(ntfs_dir_held *h)
{
    int rc = ix_remove_at(&h->ix, &h->path, h->name, h->length);
    ntfs_index_close(&h->ix);
    free(h);
    return rc;
}

void ntfs_dir_let_go(ntfs_dir_held *h)
{
    if (!h)
        return;
    ntfs_ix_path_release(&h->ix, &h->path);
    ntfs_index_close(&h->ix);
    free(h);
}

/* ---- duplicated information, emptiness, shrinking ---------------------------- */

int ntfs_dir_update_dup(ntfs_volume *vol, uint64_t dir, const uint16_t *name, uint32_t name_length,
                        const uint8_t dup[56])
{
    if (!vol || !name || name_length == 0 || name_length > 255)
        return NTFS_ENOENT;
    ntfs_index ix;
    int rc = ntfs_index_open(vol, dir, &ix);
    if (rc == NTFS_EOPNOTSUPP)
        return 0; /* indexes of records with attribute lists are left alone */
    if (rc < 0)
        return rc;
    ix_path p;
    int found = 0;
    rc = ntfs_index_find_path(&ix, name, name_length, IX_FIND_EXACT, &p, &found);
    if (rc == 0 && !found)
        rc = NTFS_ENOENT;
    if (rc == 0) {
        uint32_t level = p.depth - 1;
        ix_node n;
        rc = ntfs_ix_node_at(&ix, &p, level, &n);
        if (rc == 0) {
            std::memcpy(n.entries + p.lv[level].pos + 16 + NTFS_FN_CREATION, dup, 56);
            if (level == 0)
                ntfs_ix_root_changed(&ix);
            else
                ntfs_cache_dirty(vol, p.lv[level].block);
        }
    }
    ntfs_ix_path_release(&ix, &p);
    ntfs_index_close(&ix);
    return rc;
}

int ntfs_dir_is_empty(ntfs_volume *vol, uint64_t dir)
{
    if (!vol)
        return NTFS_EINVAL;
    ntfs_dir d;
    int rc = ntfs_dir_open(vol, dir, &d);
    if (rc < 0)
        return rc;
    const uint8_t *entries;
    uint32_t length;
    ntfs_ix_entry ie;
    rc = ntfs_ix_node_entries(d.root->value + 16, static_cast<uint32_t>(d.root->data_size - 16), &entries, &length);
    if (rc == 0)
        rc = ntfs_ix_entry_at(entries, length, 0, &ie);
    if (rc == 0)
        rc = (ie.flags & NTFS_IE_LAST) && !(ie.flags & NTFS_IE_SUBNODE) ? 1 : 0;
    ntfs_dir_close(&d);
    return rc;
}

int ntfs_dir_shrink_root(ntfs_volume *vol, uint64_t dir)
{
    int rc = ntfs_write_guard(vol, 0);
    if (rc < 0)
        return rc;
    ntfs_index ix;
    rc = ntfs_ix_open_for_change(vol, dir, &ix, false);
    if (rc < 0)
        return rc;
    ix.root_minimal = 1;
    rc = ntfs_index_rebuild(&ix, nullptr, nullptr, 0, nullptr, 0, 0);
    ntfs_index_close(&ix);
    return rc;
}
