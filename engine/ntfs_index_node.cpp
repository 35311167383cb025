/*
 * ntfs_index_node.cpp -- a directory index's layout and search: INDX
 * block layout, the index-update context, nodes in place, searching a
 * path, the index $BITMAP and setting the root.
 *
 * What the index files share, and the rules every change keeps, are in
 * ntfs_index.h.
 *
 * Layer 19 (see ntfs_internal.h).
 */
#include "ntfs_index.h"

#include <cstdlib>

/* ---- statistics ---------------------------------------------------------- */

ntfs_ix_stats ntfs_ix_counters;

void ntfs_ix_stats_get(ntfs_ix_stats *out)
{
    if (out)
        *out = ntfs_ix_counters;
}

/* ---- layout -------------------------------------------------------------- */



uint32_t ntfs_ix_usable(uint32_t block_size)
{
    return block_size - 8 * (block_size / 2048) - 48;
}

uint32_t ntfs_ix_fill_target(uint32_t block_size)
{
    uint32_t u = ntfs_ix_usable(block_size);
    if (u >= 1280 && 3 * u / 4 + 664 <= u)
        return 3 * u / 4;
    if (u >= 664)
        return u - 664;
    return 0;
}

/* The entries offset of a block, counted from its node header. */
uint32_t ntfs_ix_entries_offset(uint32_t block_size)
{
    return 8 * (block_size / 2048) + 24;
}

void ntfs_index_init_block(uint8_t *block, uint32_t block_size, uint64_t vcn, uint32_t index_length, uint8_t flags)
{
    std::memset(block, 0, block_size);
    std::memcpy(block, "INDX", 4);
    put16(block + 4, 40);
    put16(block + 6, static_cast<uint16_t>(block_size / 512 + 1));
    put64(block + 16, vcn);
    put32(block + 24, ntfs_ix_entries_offset(block_size));
    put32(block + 28, index_length);
    put32(block + 32, block_size - 24);
    block[36] = flags;
    put16(block + 40, 1);
}

uint32_t ntfs_ix_entry_size(uint32_t key_length, bool subnode)
{
    return ((16 + key_length + 7) & ~7u) + (subnode ? 8 : 0);
}

/* Writes an entry; answers its size. */
uint32_t ntfs_ix_put_entry(uint8_t *out, const uint8_t *key, uint32_t key_length, uint64_t ref, bool subnode,
                             uint64_t vcn)
{
    uint32_t size = ntfs_ix_entry_size(key_length, subnode);
    std::memset(out, 0, size);
    put64(out, ref);
    put16(out + 8, static_cast<uint16_t>(size));
    put16(out + 10, static_cast<uint16_t>(key_length));
    put16(out + 12, subnode ? NTFS_IE_SUBNODE : 0);
    std::memcpy(out + 16, key, key_length);
    if (subnode)
        put64(out + size - 8, vcn);
    return size;
}

uint32_t ntfs_ix_put_last(uint8_t *out, bool subnode, uint64_t vcn)
{
    uint32_t size = subnode ? IX_LAST_SUB : IX_LAST;
    std::memset(out, 0, size);
    put16(out + 8, static_cast<uint16_t>(size));
    put16(out + 12, static_cast<uint16_t>(NTFS_IE_LAST | (subnode ? NTFS_IE_SUBNODE : 0)));
    if (subnode)
        put64(out + size - 8, vcn);
    return size;
}

/* The name of a key, copied out (keys are checked to hold it). */
uint32_t ntfs_ix_key_name(const uint8_t *key, uint16_t name[255])
{
    uint32_t length = key[NTFS_FN_NAME_LENGTH];
    std::memcpy(name, key + NTFS_FN_NAME, 2 * length);
    return length;
}

bool ntfs_ix_key_valid(const uint8_t *key, uint64_t key_length)
{
    if (!key || key_length < IX_KEY_MIN || key_length > IX_KEY_MAX)
        return false;
    uint32_t name_length = key[NTFS_FN_NAME_LENGTH];
    return name_length >= 1 && key_length >= 66 + 2ull * name_length;
}

/* ---- the index-update context -------------------------------------------- */

/* The offset of the "$I30" $INDEX_ROOT in the held record; -5 when absent. */
int ntfs_ix_root_offset(const ntfs_index *ix)
{
    int off = ntfs_rec_find(ix->vol, ix->base->data, NTFS_AT_INDEX_ROOT, NTFS_NAME_I30, 4);
    return off == 0 ? NTFS_EIO : off;
}

int ntfs_index_open(ntfs_volume *vol, uint64_t record, ntfs_index *ix)
{
    std::memset(ix, 0, sizeof *ix);
    ntfs_cache_entry *base = nullptr;
    int rc = ntfs_mft_open(vol, record, &base);
    if (rc < 0)
        return rc;
    const uint8_t *r = base->data;
    if (!(le16(r + NTFS_REC_FLAGS) & NTFS_RECORD_IS_DIRECTORY))
        rc = NTFS_ENOTDIR;
    else if (ntfs_rec_has_attr_list(vol, r) && ntfs_rec_find(vol, r, NTFS_AT_INDEX_ROOT, NTFS_NAME_I30, 4) == 0)
        rc = NTFS_EOPNOTSUPP; /* a root held in an extension record */
    uint32_t block_size = 0;
    if (rc == 0) {
        int off = ntfs_rec_find(vol, r, NTFS_AT_INDEX_ROOT, NTFS_NAME_I30, 4);
        const uint8_t *a = off > 0 ? r + off : nullptr;
        const uint8_t *v = a ? ntfs_attr_value_of(a) : nullptr;
        if (!a || a[NTFS_ATTR_NONRESIDENT] != 0 || ntfs_attr_value_length_of(a) < 48 ||
            le32(v) != NTFS_AT_FILE_NAME || le32(v + 4) != 1) {
            rc = NTFS_EIO;
        } else {
            block_size = le32(v + 8);
            if (block_size < 512 || block_size > 65536 || (block_size & (block_size - 1)))
                rc = NTFS_EIO;
        }
    }
    if (rc < 0) {
        ntfs_cache_put(vol, base);
        return rc;
    }
    ix->vol = vol;
    ix->record = record;
    ix->base = base;
    ix->block_size = block_size;
    ix->vcn_shift = block_size < vol->cluster_size ? 9 : vol->cluster_shift;
    /* The directory handle takes its $INDEX_ALLOCATION handle when a block
     * is first read; the root is always read from the held record. */
    ix->dir.vol = vol;
    ix->dir.record = record;
    ix->dir.block_size = block_size;
    ix->dir.vcn_shift = ix->vcn_shift;
    return 0;
}

/* Forgets the allocation handle: the stream layer may have replaced it. */
void ntfs_ix_forget_alloc(ntfs_index *ix)
{
    ntfs_attr_put(ix->vol, ix->dir.alloc);
    ix->dir.alloc = nullptr;
}

void ntfs_index_close(ntfs_index *ix)
{
    if (!ix->vol)
        return;
    ntfs_dir_close(&ix->dir);
    ntfs_cache_put(ix->vol, ix->base);
    ix->vol = nullptr;
}

uint64_t ntfs_ix_vcn_of(const ntfs_index *ix, uint64_t index)
{
    return index * (ix->block_size >> ix->vcn_shift);
}

uint64_t ntfs_ix_index_of(const ntfs_index *ix, uint64_t vcn)
{
    return vcn / (ix->block_size >> ix->vcn_shift);
}

/* Number of INDX blocks the allocation holds (0 without one). */
int ntfs_ix_blocks_held(ntfs_index *ix, uint64_t *out)
{
    ntfs_attr *h = nullptr;
    int rc = ntfs_attr_get_named(ix->vol, ix->record, NTFS_AT_INDEX_ALLOCATION, NTFS_NAME_I30, 4, &h);
    *out = 0;
    if (rc == NTFS_ENOATTR)
        return 0;
    if (rc < 0)
        return rc;
    *out = h->data_size / ix->block_size;
    ntfs_attr_put(ix->vol, h);
    return 0;
}

/*
 * Empties a root an extension record holds, where it is: a rewrite of the
 * whole index does not need its entries, and an empty root comes back into
 * a crowded base record where a full one does not fit. Answers 0 when the
 * root is in the base record or was emptied, or an error.
 */
static int ix_empty_root_away(ntfs_volume *vol, uint64_t dir)
{
    ntfs_inode inode;
    int rc = ntfs_inode_open(vol, dir, &inode);
    if (rc < 0)
        return rc;
    uint64_t where = dir;
    ntfs_attr_iter it;
    ntfs_iter_init(&it, &inode);
    while ((rc = ntfs_iter_next(&it)) == 1) {
        const uint8_t *a = ntfs_iter_attr(&it);
        if (ntfs_attr_type_of(a) == NTFS_AT_INDEX_ROOT && ntfs_attr_name_is(a, NTFS_NAME_I30, 4)) {
            where = it.current_record;
            rc = 0;
            break;
        }
    }
    ntfs_iter_end(&it);
    ntfs_inode_close(&inode);
    if (rc < 0 || where == dir)
        return rc < 0 ? rc : 0;
    ntfs_cache_entry *ext = nullptr;
    if ((rc = ntfs_mft_get(vol, where, &ext)) < 0)
        return rc;
    int off = ntfs_rec_find(vol, ext->data, NTFS_AT_INDEX_ROOT, NTFS_NAME_I30, 4);
    if (off <= 0 || ext->data[off + NTFS_ATTR_NONRESIDENT] || ntfs_attr_value_length_of(ext->data + off) < 32) {
        ntfs_cache_put(vol, ext);
        return off < 0 ? off : NTFS_EIO;
    }
    uint8_t empty[32 + IX_LAST];
    std::memcpy(empty, ntfs_attr_value_of(ext->data + off), 16);
    put32(empty + 16, 16);
    put32(empty + 20, 16 + IX_LAST);
    put32(empty + 24, 16 + IX_LAST);
    empty[28] = empty[29] = empty[30] = empty[31] = 0;
    ntfs_ix_put_last(empty + 32, false, 0);
    rc = ntfs_rec_set_value(vol, ext->data, static_cast<uint32_t>(off), empty, sizeof empty);
    if (rc == 0) {
        ntfs_cache_dirty(vol, ext);
        ntfs_acache_drop_type(vol, dir, NTFS_AT_INDEX_ROOT);
    }
    ntfs_cache_put(vol, ext);
    return rc;
}

/* Opens a folder's index for a change: a root an extension record holds
 * comes back into the base record first, where the index changes it. For
 * a rewrite of the whole index (whole set), the root comes back empty. */
int ntfs_ix_open_for_change(ntfs_volume *vol, uint64_t dir, ntfs_index *ix, bool whole)
{
    ntfs_cache_entry *base = nullptr;
    int rc = ntfs_mft_open(vol, dir, &base);
    if (rc < 0)
        return rc;
    if (vol->writable && (le16(base->data + NTFS_REC_FLAGS) & NTFS_RECORD_IS_DIRECTORY) &&
        ntfs_rec_has_attr_list(vol, base->data)) {
        if (whole)
            rc = ix_empty_root_away(vol, dir);
        if (rc == 0)
            rc = ntfs_al_bring_home(vol, base, dir, NTFS_AT_INDEX_ROOT, NTFS_NAME_I30, 4);
    }
    ntfs_cache_put(vol, base);
    if (rc == NTFS_ENOATTR)
        rc = NTFS_EIO;
    return rc < 0 ? rc : ntfs_index_open(vol, dir, ix);
}

/* ---- nodes ----------------------------------------------------------------- */



void ntfs_ix_path_release(ntfs_index *ix, ix_path *p)
{
    for (uint32_t i = 1; i < p->depth; i++) {
        ntfs_cache_put(ix->vol, p->lv[i].block);
        p->lv[i].block = nullptr;
    }
    p->depth = 0;
}


int ntfs_ix_root_node(ntfs_index *ix, ix_node *out)
{
    int off = ntfs_ix_root_offset(ix);
    if (off < 0)
        return off;
    uint8_t *a = ix->base->data + off;
    uint8_t *v = ntfs_attr_value_of(a);
    uint32_t vlen = ntfs_attr_value_length_of(a);
    const uint8_t *entries;
    int rc = ntfs_ix_node_entries(v + 16, vlen - 16, &entries, &out->length);
    if (rc < 0)
        return rc;
    out->hdr = v + 16;
    out->entries = const_cast<uint8_t *>(entries);
    out->room = ntfs_rec_free_space(ix->vol, ix->base->data) & ~7u;
    return 0;
}

int ntfs_ix_block_node(ntfs_index *ix, ntfs_cache_entry *block, ix_node *out)
{
    const uint8_t *entries;
    int rc = ntfs_ix_node_entries(block->data + 24, ix->block_size - 24, &entries, &out->length);
    if (rc < 0)
        return rc;
    out->hdr = block->data + 24;
    out->entries = const_cast<uint8_t *>(entries);
    uint32_t limit = le32(out->hdr + 8);
    if (limit > ix->block_size - 24)
        limit = ix->block_size - 24;
    uint32_t used = le32(out->hdr + 4);
    out->room = limit > used ? limit - used : 0;
    return 0;
}

int ntfs_ix_node_at(ntfs_index *ix, const ix_path *p, uint32_t level, ix_node *out)
{
    return level == 0 ? ntfs_ix_root_node(ix, out) : ntfs_ix_block_node(ix, p->lv[level].block, out);
}

/* Real entries of a node and the size of its largest entry. */
int ntfs_ix_node_census(const ix_node &n, uint32_t *count, uint32_t *largest)
{
    uint32_t pos = 0;
    *count = 0;
    if (largest)
        *largest = 0;
    for (;;) {
        ntfs_ix_entry ie;
        int rc = ntfs_ix_entry_at(n.entries, n.length, pos, &ie);
        if (rc < 0)
            return rc;
        if (largest && ie.length > *largest)
            *largest = ie.length;
        if (ie.flags & NTFS_IE_LAST)
            return 0;
        (*count)++;
        pos += ie.length;
    }
}

void ntfs_ix_root_changed(ntfs_index *ix)
{
    ntfs_cache_dirty(ix->vol, ix->base);
    ntfs_acache_drop_type(ix->vol, ix->record, NTFS_AT_INDEX_ROOT);
}

/*
 * Replaces old_length bytes at pos of a node's entries with length new
 * bytes (a splice when old_length is 0, a cut when length is 0). The root
 * value grows or shrinks in the record; a block must keep its index length
 * within its allocated length (-28).
 */
int ntfs_ix_node_edit(ntfs_index *ix, const ix_path *p, uint32_t level, uint32_t pos, uint32_t old_length,
                        const uint8_t *bytes, uint32_t length)
{
    int64_t delta = static_cast<int64_t>(length) - static_cast<int64_t>(old_length);
    if (level == 0) {
        int off = ntfs_ix_root_offset(ix);
        if (off < 0)
            return off;
        uint8_t *a = ix->base->data + off;
        uint32_t vlen = ntfs_attr_value_length_of(a);
        uint32_t at = 16 + le32(ntfs_attr_value_of(a) + 16) + pos;
        if (delta > 0) {
            int rc = ntfs_rec_set_value(ix->vol, ix->base->data, static_cast<uint32_t>(off), nullptr,
                                        static_cast<uint32_t>(vlen + delta));
            if (rc < 0)
                return rc;
            a = ix->base->data + off;
        }
        uint8_t *v = ntfs_attr_value_of(a);
        std::memmove(v + at + length, v + at + old_length, vlen - at - old_length);
        if (length)
            std::memcpy(v + at, bytes, length);
        if (delta < 0)
            ntfs_rec_set_value(ix->vol, ix->base->data, static_cast<uint32_t>(off), nullptr,
                               static_cast<uint32_t>(vlen + delta));
        v = ntfs_attr_value_of(ix->base->data + off);
        put32(v + 20, static_cast<uint32_t>(le32(v + 20) + delta));
        put32(v + 24, static_cast<uint32_t>(le32(v + 24) + delta));
        ntfs_ix_root_changed(ix);
        return 0;
    }
    ntfs_cache_entry *block = p->lv[level].block;
    uint8_t *hdr = block->data + 24;
    uint32_t used = le32(hdr + 4);
    uint32_t limit = le32(hdr + 8);
    if (limit > ix->block_size - 24)
        limit = ix->block_size - 24;
    if (used + delta > limit)
        return NTFS_NOSPC();
    uint32_t at = le32(hdr) + pos;
    std::memmove(hdr + at + length, hdr + at + old_length, used - at - old_length);
    if (length)
        std::memcpy(hdr + at, bytes, length);
    if (delta < 0)
        std::memset(hdr + used + delta, 0, static_cast<size_t>(-delta));
    put32(hdr + 4, static_cast<uint32_t>(used + delta));
    ntfs_cache_dirty(ix->vol, block);
    return 0;
}

/* Points the entry at pos of a node to another sub-node (it has one). */
void ntfs_ix_node_set_subnode(ntfs_index *ix, const ix_path *p, uint32_t level, const ix_node &n, uint32_t pos,
                                uint64_t vcn)
{
    uint8_t *e = n.entries + pos;
    put64(e + le16(e + 8) - 8, vcn);
    if (level == 0)
        ntfs_ix_root_changed(ix);
    else
        ntfs_cache_dirty(ix->vol, p->lv[level].block);
}

/* ---- searching a path ------------------------------------------------------ */

static_assert(IX_MAX_LEVELS == NTFS_IX_MAX_DEPTH + 1, "a search's path fits an ix_path");

/* Takes the blocks of a path found by the walk. */
static int ix_materialize(ntfs_index *ix, const ntfs_ix_hit &s, ix_path *p)
{
    p->depth = 0;
    p->lv[0] = {nullptr, 0, s.pos[0]};
    p->depth = 1;
    for (uint32_t i = 1; i < s.depth; i++) {
        for (uint32_t j = 1; j < i; j++)
            if (s.vcn[j] == s.vcn[i]) {
                ntfs_ix_path_release(ix, p);
                return NTFS_EIO;
            }
        ntfs_cache_entry *block = nullptr;
        int rc = ntfs_dir_block(&ix->dir, s.vcn[i], &block);
        if (rc < 0) {
            ntfs_ix_path_release(ix, p);
            return rc;
        }
        p->lv[i] = {block, s.vcn[i], s.pos[i]};
        p->depth = i + 1;
    }
    return 0;
}

/*
 * Searches the path of a name. found is set when an equal entry is there
 * (for an insert: any entry equal under $UpCase, and no path is taken);
 * otherwise the path ends at the leaf position where the name belongs.
 */
int ntfs_index_find_path(ntfs_index *ix, const uint16_t *name, uint32_t length, int mode, ix_path *p,
                                int *found)
{
    ntfs_ix_search *f = static_cast<ntfs_ix_search *>(calloc(1, sizeof(ntfs_ix_search)));
    if (!f)
        return NTFS_ENOMEM;
    f->dir = &ix->dir;
    f->name = name;
    f->length = length;
    f->first_equal = mode == IX_FIND_INSERT;
    p->depth = 0;
    ix_node root;
    int rc = ntfs_ix_root_node(ix, &root);
    if (rc == 0)
        rc = ntfs_ix_search_name(f, root.hdr - 16, root.entries, root.length);
    *found = 0;
    if (rc == 0) {
        if (f->have_exact || f->have_folded) {
            *found = 1;
            if (mode != IX_FIND_INSERT)
                rc = ix_materialize(ix, f->have_exact ? f->exact : f->folded, p);
        } else if (f->have_leaf) {
            rc = ix_materialize(ix, f->leaf, p);
        } else {
            rc = NTFS_EIO;
        }
    }
    free(f);
    return rc;
}

/* ---- the index $BITMAP ------------------------------------------------------ */

/* Reads the whole index bitmap (none: length 0). */
int ntfs_ix_bitmap_read(ntfs_index *ix, uint8_t **out, uint64_t *length)
{
    *out = nullptr;
    *length = 0;
    ntfs_attr *h = nullptr;
    int rc = ntfs_attr_get_named(ix->vol, ix->record, NTFS_AT_BITMAP, NTFS_NAME_I30, 4, &h);
    if (rc == NTFS_ENOATTR)
        return 0;
    if (rc < 0)
        return rc;
    uint64_t n = h->data_size;
    uint8_t *bits = static_cast<uint8_t *>(calloc(1, n ? n : 1));
    if (!bits) {
        ntfs_attr_put(ix->vol, h);
        return NTFS_ENOMEM;
    }
    int64_t got = n ? ntfs_attr_pread(ix->vol, h, 0, bits, n) : 0;
    ntfs_attr_put(ix->vol, h);
    if (got < 0) {
        free(bits);
        return static_cast<int>(got);
    }
    *out = bits;
    *length = n;
    return 0;
}

int ntfs_ix_bitmap_set(ntfs_index *ix, uint64_t index, bool set)
{
    uint8_t *bits = nullptr;
    uint64_t length = 0;
    int rc = ntfs_ix_bitmap_read(ix, &bits, &length);
    if (rc < 0)
        return rc;
    uint8_t byte = index / 8 < length ? bits[index / 8] : 0;
    free(bits);
    uint8_t mask = static_cast<uint8_t>(1u << (index & 7));
    byte = set ? (byte | mask) : (byte & ~mask);
    int64_t n = ntfs_stream_write(ix->vol, ix->record, NTFS_AT_BITMAP, NTFS_NAME_I30, 4, index / 8, &byte, 1);
    ntfs_ix_forget_alloc(ix);
    return n < 0 ? static_cast<int>(n) : 0;
}

/*
 * Grows the allocation to hold at least n blocks, creating $INDEX_ALLOCATION
 * and $BITMAP when missing (created_* tell which were made here), and
 * sizes the bitmap to cover them.
 */
int ntfs_index_alloc_block(ntfs_index *ix, uint64_t n, bool *created_alloc, bool *created_bitmap)
{
    ntfs_volume *vol = ix->vol;
    ntfs_attr *h = nullptr;
    int rc = ntfs_attr_get_named(vol, ix->record, NTFS_AT_INDEX_ALLOCATION, NTFS_NAME_I30, 4, &h);
    uint64_t held = 0;
    bool resident = true;
    if (rc == NTFS_ENOATTR) {
        rc = ntfs_stream_create(vol, ix->record, NTFS_AT_INDEX_ALLOCATION, NTFS_NAME_I30, 4);
        if (rc == 0 && created_alloc)
            *created_alloc = true;
    } else if (rc == 0) {
        held = h->data_size / ix->block_size;
        resident = !h->non_resident;
        ntfs_attr_put(vol, h);
    }
    ntfs_ix_forget_alloc(ix);
    if (rc < 0)
        return rc;
    if (n < held)
        n = held;
    if (n != held || resident || n == 0) {
        rc = ntfs_stream_truncate(vol, ix->record, NTFS_AT_INDEX_ALLOCATION, NTFS_NAME_I30, 4, n * ix->block_size,
                                  NTFS_TRUNCATE_NONRESIDENT | NTFS_TRUNCATE_ZERO);
        ntfs_ix_forget_alloc(ix);
        if (rc < 0)
            return rc;
    }
    uint64_t need = ((n + 7) / 8 + 7) & ~7ull;
    if (need < 8)
        need = 8;
    uint64_t length = 0;
    rc = ntfs_attr_get_named(vol, ix->record, NTFS_AT_BITMAP, NTFS_NAME_I30, 4, &h);
    if (rc == NTFS_ENOATTR) {
        rc = ntfs_stream_create(vol, ix->record, NTFS_AT_BITMAP, NTFS_NAME_I30, 4);
        if (rc == 0 && created_bitmap)
            *created_bitmap = true;
    } else if (rc == 0) {
        length = h->data_size;
        ntfs_attr_put(vol, h);
    }
    if (rc == 0 && length < need)
        rc = ntfs_stream_truncate(vol, ix->record, NTFS_AT_BITMAP, NTFS_NAME_I30, 4, need, NTFS_TRUNCATE_ZERO);
    ntfs_ix_forget_alloc(ix);
    return rc;
}

/* Takes a block for a split: the first free one the allocation holds, else
 * one more block; its bit is set. */
int ntfs_ix_take_block(ntfs_index *ix, uint64_t *out_index)
{
    uint64_t held = 0;
    int rc = ntfs_ix_blocks_held(ix, &held);
    uint8_t *bits = nullptr;
    uint64_t length = 0;
    if (rc == 0)
        rc = ntfs_ix_bitmap_read(ix, &bits, &length);
    if (rc < 0)
        return rc;
    uint64_t limit = held < length * 8 ? held : length * 8;
    uint64_t index = held;
    for (uint64_t i = 0; i < limit; i++)
        if (!(bits[i / 8] & (1u << (i & 7)))) {
            index = i;
            break;
        }
    free(bits);
    if (index == held && (rc = ntfs_index_alloc_block(ix, held + 1, nullptr, nullptr)) < 0)
        return rc;
    rc = ntfs_ix_bitmap_set(ix, index, true);
    if (rc < 0)
        return rc;
    *out_index = index;
    return 0;
}

/* ---- setting the root --------------------------------------------------------- */

/* Replaces the root's entries (entries must not lie in the record). */
int ntfs_index_set_root(ntfs_index *ix, const uint8_t *entries, uint32_t length, uint8_t large)
{
    int off = ntfs_ix_root_offset(ix);
    if (off < 0)
        return off;
    int rc = ntfs_rec_set_value(ix->vol, ix->base->data, static_cast<uint32_t>(off), nullptr, 32 + length);
    if (rc < 0)
        return rc;
    uint8_t *v = ntfs_attr_value_of(ix->base->data + off);
    put32(v + 16, 16);
    put32(v + 20, 16 + length);
    put32(v + 24, 16 + length);
    v[28] = large;
    v[29] = v[30] = v[31] = 0;
    std::memcpy(v + 32, entries, length);
    ntfs_ix_root_changed(ix);
    return 0;
}
