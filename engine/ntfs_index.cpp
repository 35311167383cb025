/*
 * ntfs_index.cpp -- changes to a directory's "$I30" index: inserts with
 * in-place INDX block splits, removals with predecessor replacement and
 * collapse of emptied leaves, refreshes of the duplicated information of
 * an entry, and the rewrite of a whole index from the sorted list of its
 * entries, which also serves repair and the shrinking of a root.
 *
 * Every change in place is planned before anything is touched: the new
 * blocks are taken, every new node image is built in memory and checked,
 * and only then copied into the cached blocks and the record, so a -28,
 * -5 or -12 found on the way leaves the index as it was. Whatever does not
 * fit in place falls back to the whole-index rewrite, which checks its
 * room first; once it has started changing the directory a failure leaves
 * the volume failed (a failed growth of the allocation puts the old root
 * back).
 *
 * Names compare under $UpCase. A search for a name to remove or refresh
 * prefers the entry whose units match exactly, then the first one equal
 * under $UpCase (as lookups do), so removing "a" leaves an "A" that a
 * POSIX namespace put beside it. An insert refuses any name equal under
 * $UpCase to one present.
 *
 * All changes go through the block cache and reach the device at the next
 * flush; the index $BITMAP is written through the stream layer.
 */
#include "ntfs_internal.h"

#include <cstdlib>

/* ---- statistics ---------------------------------------------------------- */

namespace {
ntfs_ix_stats g_stats;
}

void ntfs_ix_stats_get(ntfs_ix_stats *out)
{
    if (out)
        *out = g_stats;
}

/* ---- layout -------------------------------------------------------------- */

enum : uint32_t {
    IX_MAX_LEVELS = 32,      /* the root and 31 INDX levels */
    IX_KEY_MIN = 68,
    IX_KEY_MAX = 576,        /* 66 + 2 x 255 */
    IX_ENTRY_MAX = 616,      /* the largest entry: (16 + 576) rounded to 8, plus 8 */
    IX_LAST = 16,            /* a last entry without sub-node */
    IX_LAST_SUB = 24,        /* a last entry with one */
};

/* Answer of the in-place steps that asks for a whole-index rewrite. */
static constexpr int IX_REWRITE = 1;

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
static uint32_t ix_entries_offset(uint32_t block_size)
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
    put32(block + 24, ix_entries_offset(block_size));
    put32(block + 28, index_length);
    put32(block + 32, block_size - 24);
    block[36] = flags;
    put16(block + 40, 1);
}

static uint32_t ix_entry_size(uint32_t key_length, bool subnode)
{
    return ((16 + key_length + 7) & ~7u) + (subnode ? 8 : 0);
}

/* Writes an entry; answers its size. */
static uint32_t ix_put_entry(uint8_t *out, const uint8_t *key, uint32_t key_length, uint64_t ref, bool subnode,
                             uint64_t vcn)
{
    uint32_t size = ix_entry_size(key_length, subnode);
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

static uint32_t ix_put_last(uint8_t *out, bool subnode, uint64_t vcn)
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
static uint32_t ix_key_name(const uint8_t *key, uint16_t name[255])
{
    uint32_t length = key[NTFS_FN_NAME_LENGTH];
    std::memcpy(name, key + NTFS_FN_NAME, 2 * length);
    return length;
}

static bool ix_key_valid(const uint8_t *key, uint64_t key_length)
{
    if (!key || key_length < IX_KEY_MIN || key_length > IX_KEY_MAX)
        return false;
    uint32_t name_length = key[NTFS_FN_NAME_LENGTH];
    return name_length >= 1 && key_length >= 66 + 2ull * name_length;
}

/* ---- the index-update context -------------------------------------------- */

struct ntfs_index {
    ntfs_volume *vol;
    uint64_t record;
    ntfs_cache_entry *base;
    ntfs_dir dir;
    uint32_t block_size;
    uint32_t vcn_shift;
    uint32_t root_minimal;
};

static int ix_guard(const ntfs_volume *vol)
{
    if (!vol)
        return NTFS_EINVAL;
    if (!vol->writable || vol->soft_readonly)
        return NTFS_EROFS;
    if (vol->failed)
        return NTFS_EIO;
    return 0;
}

/* The offset of the "$I30" $INDEX_ROOT in the held record; -5 when absent. */
static int ix_root_offset(const ntfs_index *ix)
{
    int off = ntfs_rec_find(ix->vol, ix->base->data, NTFS_AT_INDEX_ROOT, NTFS_NAME_I30, 4);
    return off == 0 ? NTFS_EIO : off;
}

static int ntfs_index_open(ntfs_volume *vol, uint64_t record, ntfs_index *ix)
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
static void ix_forget_alloc(ntfs_index *ix)
{
    ntfs_attr_put(ix->vol, ix->dir.alloc);
    ix->dir.alloc = nullptr;
}

static void ntfs_index_close(ntfs_index *ix)
{
    if (!ix->vol)
        return;
    ntfs_dir_close(&ix->dir);
    ntfs_cache_put(ix->vol, ix->base);
    ix->vol = nullptr;
}

static uint64_t ix_vcn_of(const ntfs_index *ix, uint64_t index)
{
    return index * (ix->block_size >> ix->vcn_shift);
}

static uint64_t ix_index_of(const ntfs_index *ix, uint64_t vcn)
{
    return vcn / (ix->block_size >> ix->vcn_shift);
}

/* Number of INDX blocks the allocation holds (0 without one). */
static int ix_blocks_held(ntfs_index *ix, uint64_t *out)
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

/* ---- nodes ----------------------------------------------------------------- */

/* One level of a path: level 0 is the root (no block). */
struct ix_level {
    ntfs_cache_entry *block;
    uint64_t vcn;
    uint32_t pos; /* offset of the entry in the node's entries */
};

struct ix_path {
    ix_level lv[IX_MAX_LEVELS];
    uint32_t depth;
};

static void ix_path_release(ntfs_index *ix, ix_path *p)
{
    for (uint32_t i = 1; i < p->depth; i++) {
        ntfs_cache_put(ix->vol, p->lv[i].block);
        p->lv[i].block = nullptr;
    }
    p->depth = 0;
}

/* A node in place: its header, entries and the index length it may reach. */
struct ix_node {
    uint8_t *hdr;
    uint8_t *entries;
    uint32_t length; /* bytes of entries, the last entry included */
    uint32_t room;   /* bytes it may still take */
};

static int ix_root_node(ntfs_index *ix, ix_node *out)
{
    int off = ix_root_offset(ix);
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

static int ix_block_node(ntfs_index *ix, ntfs_cache_entry *block, ix_node *out)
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

static int ix_node_at(ntfs_index *ix, const ix_path *p, uint32_t level, ix_node *out)
{
    return level == 0 ? ix_root_node(ix, out) : ix_block_node(ix, p->lv[level].block, out);
}

/* Real entries of a node and the size of its largest entry. */
static int ix_node_census(const ix_node &n, uint32_t *count, uint32_t *largest)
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

static void ix_root_changed(ntfs_index *ix)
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
static int ix_node_edit(ntfs_index *ix, const ix_path *p, uint32_t level, uint32_t pos, uint32_t old_length,
                        const uint8_t *bytes, uint32_t length)
{
    int64_t delta = static_cast<int64_t>(length) - static_cast<int64_t>(old_length);
    if (level == 0) {
        int off = ix_root_offset(ix);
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
        ix_root_changed(ix);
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
static void ix_node_set_subnode(ntfs_index *ix, const ix_path *p, uint32_t level, const ix_node &n, uint32_t pos,
                                uint64_t vcn)
{
    uint8_t *e = n.entries + pos;
    put64(e + le16(e + 8) - 8, vcn);
    if (level == 0)
        ix_root_changed(ix);
    else
        ntfs_cache_dirty(ix->vol, p->lv[level].block);
}

/* ---- searching a path ------------------------------------------------------ */

enum { IX_FIND_INSERT = 0, IX_FIND_EXACT = 1 };

struct ix_snapshot {
    uint64_t vcn[IX_MAX_LEVELS];
    uint32_t pos[IX_MAX_LEVELS];
    uint32_t depth;
};

struct ix_find {
    ntfs_index *ix;
    const uint16_t *name;
    uint32_t length;
    int mode;
    ix_snapshot cur;
    ix_snapshot exact, folded, leaf;
    bool have_exact, have_folded, have_leaf;
    uint64_t visits;
};

static void ix_snap(const ix_find *f, ix_snapshot *out, uint32_t level)
{
    *out = f->cur;
    out->depth = level + 1;
}

static int ix_find_node(ix_find *f, const uint8_t *entries, uint32_t length, uint32_t level);

static int ix_find_subnode(ix_find *f, uint64_t vcn, uint32_t level)
{
    ntfs_index *ix = f->ix;
    if (level >= IX_MAX_LEVELS)
        return NTFS_EIO;
    int rc = 0;
    if (!ix->dir.alloc) {
        rc = ntfs_attr_get_named(ix->vol, ix->record, NTFS_AT_INDEX_ALLOCATION, NTFS_NAME_I30, 4, &ix->dir.alloc);
        if (rc < 0)
            return rc == NTFS_ENOATTR ? NTFS_EIO : rc;
    }
    ntfs_cache_entry *block = nullptr;
    rc = ntfs_dir_block(&ix->dir, vcn, &block);
    if (rc < 0)
        return rc;
    /* A tree that visits more blocks than the allocation holds loops. */
    if (++f->visits > ix->dir.alloc->data_size / ix->block_size) {
        ntfs_cache_put(ix->vol, block);
        return NTFS_EIO;
    }
    ix_node n;
    rc = ix_block_node(ix, block, &n);
    if (rc == 0) {
        f->cur.vcn[level] = vcn;
        rc = ix_find_node(f, n.entries, n.length, level);
    }
    ntfs_cache_put(ix->vol, block);
    return rc;
}

/*
 * Walks one node in collation order. For an insert the first equal name
 * ends the walk. Otherwise names equal under $UpCase may sit in the
 * sub-nodes of equal entries and in the entries after them, so those are
 * visited until an exact match turns up. The first stop at an entry
 * without sub-node is where the name would be inserted.
 */
static int ix_find_node(ix_find *f, const uint8_t *entries, uint32_t length, uint32_t level)
{
    uint32_t pos = 0;
    for (;;) {
        ntfs_ix_entry ie;
        int rc = ntfs_ix_entry_at(entries, length, pos, &ie);
        if (rc < 0)
            return rc;
        f->cur.pos[level] = pos;
        int cmp = -1;
        if (!(ie.flags & NTFS_IE_LAST))
            cmp = ntfs_name_cmp(f->ix->vol, f->name, f->length, ie.key + NTFS_FN_NAME, ie.key[NTFS_FN_NAME_LENGTH]);
        if (cmp == 0 && f->mode == IX_FIND_INSERT) {
            ix_snap(f, &f->exact, level);
            f->have_exact = true;
            return 0;
        }
        if (cmp <= 0 && (ie.flags & NTFS_IE_SUBNODE)) {
            rc = ix_find_subnode(f, ie.subnode, level + 1);
            if (rc < 0 || f->have_exact)
                return rc;
            f->cur.pos[level] = pos;
        }
        if (cmp < 0) {
            if (!(ie.flags & NTFS_IE_SUBNODE) && !f->have_leaf) {
                ix_snap(f, &f->leaf, level);
                f->have_leaf = true;
            }
            return 0;
        }
        if (cmp == 0) {
            uint32_t units = ie.key[NTFS_FN_NAME_LENGTH];
            if (units == f->length && std::memcmp(ie.key + NTFS_FN_NAME, f->name, 2 * units) == 0) {
                ix_snap(f, &f->exact, level);
                f->have_exact = true;
                return 0;
            }
            if (!f->have_folded) {
                ix_snap(f, &f->folded, level);
                f->have_folded = true;
            }
        }
        pos += ie.length;
    }
}

/* Takes the blocks of a path found by the walk. */
static int ix_materialize(ntfs_index *ix, const ix_snapshot &s, ix_path *p)
{
    p->depth = 0;
    p->lv[0] = {nullptr, 0, s.pos[0]};
    p->depth = 1;
    for (uint32_t i = 1; i < s.depth; i++) {
        for (uint32_t j = 1; j < i; j++)
            if (s.vcn[j] == s.vcn[i]) {
                ix_path_release(ix, p);
                return NTFS_EIO;
            }
        ntfs_cache_entry *block = nullptr;
        int rc = ntfs_dir_block(&ix->dir, s.vcn[i], &block);
        if (rc < 0) {
            ix_path_release(ix, p);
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
static int ntfs_index_find_path(ntfs_index *ix, const uint16_t *name, uint32_t length, int mode, ix_path *p,
                                int *found)
{
    ix_find *f = static_cast<ix_find *>(calloc(1, sizeof(ix_find)));
    if (!f)
        return NTFS_ENOMEM;
    f->ix = ix;
    f->name = name;
    f->length = length;
    f->mode = mode;
    p->depth = 0;
    ix_node root;
    int rc = ix_root_node(ix, &root);
    if (rc == 0)
        rc = ix_find_node(f, root.entries, root.length, 0);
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
static int ix_bitmap_read(ntfs_index *ix, uint8_t **out, uint64_t *length)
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

static int ix_bitmap_set(ntfs_index *ix, uint64_t index, bool set)
{
    uint8_t *bits = nullptr;
    uint64_t length = 0;
    int rc = ix_bitmap_read(ix, &bits, &length);
    if (rc < 0)
        return rc;
    uint8_t byte = index / 8 < length ? bits[index / 8] : 0;
    free(bits);
    uint8_t mask = static_cast<uint8_t>(1u << (index & 7));
    byte = set ? (byte | mask) : (byte & ~mask);
    int64_t n = ntfs_stream_write(ix->vol, ix->record, NTFS_AT_BITMAP, NTFS_NAME_I30, 4, index / 8, &byte, 1);
    ix_forget_alloc(ix);
    return n < 0 ? static_cast<int>(n) : 0;
}

/*
 * Grows the allocation to hold at least n blocks, creating $INDEX_ALLOCATION
 * and $BITMAP when missing (created_* tell which were made here), and
 * sizes the bitmap to cover them.
 */
static int ntfs_index_alloc_block(ntfs_index *ix, uint64_t n, bool *created_alloc, bool *created_bitmap)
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
    ix_forget_alloc(ix);
    if (rc < 0)
        return rc;
    if (n < held)
        n = held;
    if (n != held || resident || n == 0) {
        rc = ntfs_stream_truncate(vol, ix->record, NTFS_AT_INDEX_ALLOCATION, NTFS_NAME_I30, 4, n * ix->block_size,
                                  NTFS_TRUNCATE_NONRESIDENT | NTFS_TRUNCATE_ZERO);
        ix_forget_alloc(ix);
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
    ix_forget_alloc(ix);
    return rc;
}

/* Takes a block for a split: the first free one the allocation holds, else
 * one more block; its bit is set. */
static int ix_take_block(ntfs_index *ix, uint64_t *out_index)
{
    uint64_t held = 0;
    int rc = ix_blocks_held(ix, &held);
    uint8_t *bits = nullptr;
    uint64_t length = 0;
    if (rc == 0)
        rc = ix_bitmap_read(ix, &bits, &length);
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
    rc = ix_bitmap_set(ix, index, true);
    if (rc < 0)
        return rc;
    *out_index = index;
    return 0;
}

/* ---- setting the root --------------------------------------------------------- */

/* Replaces the root's entries (entries must not lie in the record). */
static int ntfs_index_set_root(ntfs_index *ix, const uint8_t *entries, uint32_t length, uint8_t large)
{
    int off = ix_root_offset(ix);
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
    ix_root_changed(ix);
    return 0;
}

/* ---- collecting the entries ------------------------------------------------- */

struct ntfs_ix_collected {
    uint8_t *key;
    uint32_t key_length;
    uint64_t ref;
    uint64_t subnode;
    uint8_t has_subnode;
};

struct ix_list {
    ntfs_ix_collected *items;
    uint64_t count;
    uint64_t capacity;
};

static void ix_list_free(ix_list *l)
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

static int ix_list_insert(ix_list *l, uint64_t at, const uint8_t *key, uint32_t key_length, uint64_t ref,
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
            if (depth + 1 > NTFS_IX_MAX_DEPTH || ++s->visits > s->max_visits)
                return NTFS_EIO;
            ntfs_cache_entry *block = nullptr;
            rc = ntfs_dir_block(s->dir, ie.subnode, &block);
            if (rc < 0)
                return rc;
            const uint8_t *sub;
            uint32_t sub_length;
            rc = ntfs_ix_node_entries(block->data + 24, s->dir->block_size - 24, &sub, &sub_length);
            if (rc == 0)
                rc = ix_collect_node(s, sub, sub_length, depth + 1);
            ntfs_cache_put(s->dir->vol, block);
            if (rc < 0)
                return rc;
        }
        if (ie.flags & NTFS_IE_LAST)
            return 0;
        rc = ix_list_insert(s->list, s->list->count, ie.key, le16(ie.entry + 10), le64(ie.entry), ie.subnode,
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
static int ntfs_index_collect(ntfs_dir *dir, const uint8_t *root_value, uint32_t root_length, ix_list *out,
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
        ix_list_free(out);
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
    return ix_entry_size(it.entry->key_length, it.has_subnode);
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
    uint64_t vcn = ix_vcn_of(ix, b->count);
    uint8_t *block = b->data + b->count * bs;
    uint32_t eo = ix_entries_offset(bs);
    ntfs_index_init_block(block, bs, vcn, eo + static_cast<uint32_t>(bytes), leaf ? 0 : 1);
    uint8_t *out = block + 24 + eo;
    for (uint64_t i = first; i < end; i++)
        out += ix_put_entry(out, items[i].entry->key, items[i].entry->key_length, items[i].entry->ref,
                            items[i].has_subnode, items[i].subnode);
    ix_put_last(out, !leaf, last_subnode);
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
                at += ix_put_entry(out + at, risen[i].entry->key, risen[i].entry->key_length, risen[i].entry->ref,
                                   true, risen[i].subnode);
            at += ix_put_last(out + at, true, rightmost);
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
        bytes += ix_entry_size(list->items[i].key_length, false);
    return bytes;
}

/* Room the root's entries may take in the record. */
static int64_t ix_root_room(ntfs_index *ix)
{
    int off = ix_root_offset(ix);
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

static void ix_fail(ntfs_volume *vol)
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
    int rc = ix_blocks_held(ix, &held);
    if (rc < 0)
        return rc;
    if (count > held) {
        uint64_t missing = (count - held) * bs;
        if (vol->free_clusters + vol->pending_clusters < (missing >> vol->cluster_shift) + 2)
            return NTFS_NOSPC();
    }

    /* An empty small root while the allocation grows. */
    uint8_t empty[IX_LAST];
    ix_put_last(empty, false, 0);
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
        ix_forget_alloc(ix);
        int off = ix_root_offset(ix);
        if (off < 0 || ntfs_rec_set_value(vol, ix->base->data, static_cast<uint32_t>(off), saved_root, saved_length) < 0)
            ix_fail(vol);
        else
            ix_root_changed(ix);
        return rc;
    }

    ntfs_cache_drop_owner(vol, static_cast<int64_t>(ix->record));
    for (uint64_t i = 0; i < count; i++) {
        uint64_t vcn = ix_vcn_of(ix, i);
        ntfs_cache_entry *e = ntfs_cache_lookup(vol, static_cast<int64_t>(ix->record), vcn);
        if (e) {
            /* Someone still holds an old block: it cannot be replaced. */
            ntfs_cache_put(vol, e);
            ix_fail(vol);
            return NTFS_EIO;
        }
        rc = ntfs_cache_insert(vol, static_cast<int64_t>(ix->record), vcn, bs, &e);
        if (rc < 0) {
            ix_fail(vol);
            return rc;
        }
        std::memcpy(e->data, blocks->data + i * bs, bs);
        ntfs_cache_dirty(vol, e);
        ntfs_cache_put(vol, e);
    }
    rc = ntfs_stream_truncate(vol, ix->record, NTFS_AT_INDEX_ALLOCATION, NTFS_NAME_I30, 4, count * bs,
                              NTFS_TRUNCATE_NONRESIDENT | NTFS_TRUNCATE_ZERO);
    ix_forget_alloc(ix);
    if (rc < 0) {
        ix_fail(vol);
        return rc;
    }
    uint8_t *bits = nullptr;
    uint64_t length = 0;
    rc = ix_bitmap_read(ix, &bits, &length);
    if (rc == 0) {
        std::memset(bits, 0, length);
        for (uint64_t i = 0; i < count && i / 8 < length; i++)
            bits[i / 8] |= static_cast<uint8_t>(1u << (i & 7));
        int64_t n = ntfs_stream_write(vol, ix->record, NTFS_AT_BITMAP, NTFS_NAME_I30, 4, 0, bits, length);
        if (n < 0)
            rc = static_cast<int>(n);
        free(bits);
    }
    ix_forget_alloc(ix);
    if (rc == 0)
        rc = ntfs_index_set_root(ix, root_entries, root_length, 1);
    if (rc < 0)
        ix_fail(vol);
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
        at += ix_put_entry(entries + at, list->items[i].key, list->items[i].key_length, list->items[i].ref, false, 0);
    at += ix_put_last(entries + at, false, 0);

    ntfs_cache_drop_owner(vol, static_cast<int64_t>(ix->record));
    ix_forget_alloc(ix);
    int rc = 0;
    if (ix_attr_length(ix, NTFS_AT_INDEX_ALLOCATION))
        rc = ntfs_stream_remove(vol, ix->record, NTFS_AT_INDEX_ALLOCATION, NTFS_NAME_I30, 4);
    if (rc == 0 && ix_attr_length(ix, NTFS_AT_BITMAP))
        rc = ntfs_stream_remove(vol, ix->record, NTFS_AT_BITMAP, NTFS_NAME_I30, 4);
    ix_forget_alloc(ix);
    if (rc == 0)
        rc = ntfs_index_set_root(ix, entries, at, 0);
    free(entries);
    if (rc < 0)
        ix_fail(vol);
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
static int ntfs_index_rebuild(ntfs_index *ix, ix_list *given, const uint16_t *remove, uint32_t remove_length,
                              const uint8_t *add_key, uint32_t add_key_length, uint64_t add_ref)
{
    ntfs_volume *vol = ix->vol;
    g_stats.rewrites++;
    ix_list list = {};
    uint8_t *saved = nullptr;
    uint8_t *root_entries = nullptr;
    ix_blocks blocks = {};
    uint32_t saved_length = 0, root_length = 0;
    int rc = ix_root_offset(ix);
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
            ix_forget_alloc(ix);
            rc = ntfs_index_collect(&ix->dir, saved, saved_length, &list, nullptr);
            ix_forget_alloc(ix);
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
        uint32_t length = ix_key_name(add_key, name);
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
            rc = ix_list_insert(&list, lo, add_key, add_key_length, add_ref, 0, false);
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
            int64_t want = d + IX_LAST_SUB + ntfs_rec_free_space(vol, ix->base->data) - t;
            ntfs_make_room(vol, ix->record, static_cast<uint32_t>(want));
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
    ix_forget_alloc(ix);
    free(blocks.data);
    free(root_entries);
    free(saved);
    ix_list_free(&list);
    return rc;
}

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
        if ((rc = ix_node_at(ix, p, level, &n)) < 0 || (rc = ix_node_census(n, &count, &largest)) < 0)
            return rc;
        if (count < 2)
            return IX_REWRITE;
        rising = (rising > largest ? rising : largest) + 8;
        splits++;
        level--;
        if ((rc = ix_node_at(ix, p, level, &n)) < 0)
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
        if ((rc = ix_take_block(ix, &taken[took])) < 0)
            goto undo;
    if (receiver == 0) {
        if ((rc = ix_root_node(ix, &n)) < 0)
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
        if ((rc = ix_node_at(ix, p, lv, &n)) < 0)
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
            put64(e + le16(e + 8) - 8, ix_vcn_of(ix, taken[i - 1]));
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
            ix_put_last(out + offs[l], s_sub, s_sub ? le64(s + le16(s + 8) - 8) : 0);
            put32(hdr + 4, le32(hdr) + left_bytes);
            /* Right: a new block with the entries after it and the last entry. */
            uint8_t *right = images + (2ull * i + 1) * bs;
            uint32_t eo = ix_entries_offset(bs);
            ntfs_index_init_block(right, bs, ix_vcn_of(ix, taken[i]), eo + right_bytes, n.hdr[12] & 1);
            std::memcpy(right + 24 + eo, comb + offs[l + 1], right_bytes);
            /* The separator rises, leading to the left half. */
            uint32_t key_length = le16(s + 10);
            cur_size = ix_put_entry(sep[i & 1], s + 16, key_length, le64(s), true, p->lv[lv].vcn);
            cur = sep[i & 1];
        }
        free(comb);
        free(offs);
        if (rc < 0)
            goto undo;
    }
    if ((rc = ix_node_at(ix, p, receiver, &n)) < 0)
        goto undo;
    if (n.room < cur_size) {
        rc = receiver == 0 ? IX_REWRITE : NTFS_NOSPC();
        goto undo;
    }

    /* The new blocks enter the cache. */
    for (uint32_t i = 0; i < splits; i++) {
        uint64_t vcn = ix_vcn_of(ix, taken[i]);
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
    ix_node_set_subnode(ix, p, receiver, n, p->lv[receiver].pos, ix_vcn_of(ix, taken[splits - 1]));
    rc = ix_node_edit(ix, p, receiver, p->lv[receiver].pos, 0, cur, cur_size);
    if (rc < 0)
        ix_fail(vol); /* cannot happen: the room was checked */
    g_stats.splits += splits;
    free(images);
    return rc;

undo:
    for (uint32_t i = 0; i < splits; i++)
        if (fresh[i])
            ntfs_cache_discard(vol, fresh[i]);
    for (uint32_t i = 0; i < took; i++)
        ix_bitmap_set(ix, taken[i], false);
    free(images);
    return rc;
}

/* Inserts an entry in place, splitting or rewriting when it does not fit. */
static int ntfs_index_insert(ntfs_index *ix, const uint8_t *key, uint32_t key_length, uint64_t ref)
{
    uint16_t name[255];
    uint32_t length = ix_key_name(key, name);
    ix_path p;
    int found = 0;
    int rc = ntfs_index_find_path(ix, name, length, IX_FIND_INSERT, &p, &found);
    if (rc < 0)
        return rc;
    if (found)
        return NTFS_EEXIST;
    uint8_t entry[IX_ENTRY_MAX];
    uint32_t size = ix_put_entry(entry, key, key_length, ref, false, 0);
    uint32_t leaf = p.depth - 1;
    ix_node n;
    rc = ix_node_at(ix, &p, leaf, &n);
    if (rc == 0 && n.room >= size)
        rc = ix_node_edit(ix, &p, leaf, p.lv[leaf].pos, 0, entry, size);
    else if (rc == 0)
        rc = ix_split_insert(ix, &p, entry, size);
    ix_path_release(ix, &p);
    if (rc == IX_REWRITE)
        rc = ntfs_index_rebuild(ix, nullptr, nullptr, 0, key, key_length, ref);
    return rc;
}

/* Opens a folder's index for a change: a root an extension record holds
 * comes back into the base record first, where the index changes it. */
static int ix_open_for_change(ntfs_volume *vol, uint64_t dir, ntfs_index *ix)
{
    ntfs_cache_entry *base = nullptr;
    int rc = ntfs_mft_open(vol, dir, &base);
    if (rc < 0)
        return rc;
    if (vol->writable && (le16(base->data + NTFS_REC_FLAGS) & NTFS_RECORD_IS_DIRECTORY) &&
        ntfs_rec_has_attr_list(vol, base->data))
        rc = ntfs_al_bring_home(vol, base, dir, NTFS_AT_INDEX_ROOT, NTFS_NAME_I30, 4);
    ntfs_cache_put(vol, base);
    if (rc == NTFS_ENOATTR)
        rc = NTFS_EIO;
    return rc < 0 ? rc : ntfs_index_open(vol, dir, ix);
}

int ntfs_dir_insert(ntfs_volume *vol, uint64_t dir, const uint8_t *key, uint64_t key_length, uint64_t ref)
{
    int rc = ix_guard(vol);
    if (rc < 0)
        return rc;
    if (!ix_key_valid(key, key_length))
        return NTFS_EINVAL;
    ntfs_index ix;
    rc = ix_open_for_change(vol, dir, &ix);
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
        ix_fail(vol);
        return;
    }
    if (ntfs_cache_insert(vol, static_cast<int64_t>(ix->record), u.leaf_vcn, bs, &e) < 0) {
        ix_fail(vol);
        return;
    }
    std::memcpy(e->data, u.leaf_image, bs);
    ntfs_cache_dirty(vol, e);
    ntfs_cache_put(vol, e);
    if (ix_bitmap_set(ix, ix_index_of(ix, u.leaf_vcn), true) < 0)
        ix_fail(vol);
    if (u.parent_level == 0) {
        int off = ix_root_offset(ix);
        if (off < 0 ||
            ntfs_rec_set_value(vol, ix->base->data, static_cast<uint32_t>(off), u.parent_image, u.parent_length) < 0)
            ix_fail(vol);
        else
            ix_root_changed(ix);
    } else if (ntfs_dir_block(&ix->dir, u.parent_vcn, &e) < 0) {
        ix_fail(vol);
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
    int rc = ix_node_at(ix, p, parent, &n);
    if (rc == 0)
        rc = ix_node_census(n, &count, nullptr);
    if (rc < 0) {
        ix_path_release(ix, p);
        return rc;
    }
    if (count == 0 || (parent != 0 && count == 1)) {
        /* Checked by the caller before the cut; a rewrite takes the empty leaf out. */
        ix_path_release(ix, p);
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
            int off = ix_root_offset(ix);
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
        ix_path_release(ix, p);
        return rc;
    }
    if (take != pos) {
        /* The last entry (at pos, after the taken one) takes its sub-node. */
        ix_node_set_subnode(ix, p, parent, n, pos, moved_subnode);
    }
    ix_node_edit(ix, p, parent, take, ie.length, nullptr, 0); /* a cut: cannot fail */
    g_stats.collapses++;

    uint64_t leaf_vcn = p->lv[leaf].vcn;
    ntfs_cache_discard(vol, p->lv[leaf].block);
    p->lv[leaf].block = nullptr;
    ix_path_release(ix, p);
    ix_bitmap_set(ix, ix_index_of(ix, leaf_vcn), false);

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
    rc = level == 0 ? ix_root_node(ix, &n) : ix_block_node(ix, block, &n);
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
    return ix_node_census(n, count, nullptr);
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
    return ix_put_entry(out, entry + 16, le16(entry + 10), le64(entry), subnode, vcn);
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
            if ((rc = ix_work_splice(pw, 0, true, tmp, ix_put_last(tmp, true, c))) != 0)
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
            n2 = ix_put_last(tmp + n1, internal, sib.subnode);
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
            n2 = ix_put_last(tmp + n1, internal, c);
            if ((rc = ix_work_splice(x, 0, true, tmp, n1 + n2)) != 0)
                return rc;
            n1 = ix_put_last(tmp, internal, sib.subnode);
            if ((rc = ix_work_splice(s, m, true, nullptr, 0)) != 0 || (rc = ix_work_splice(s, m - 1, true, tmp, n1)) != 0)
                return rc;
            n1 = ix_entry_resub(tmp, sib.entry, true, s->vcn);
            if ((rc = ix_work_splice(pw, j, true, tmp, n1)) != 0)
                return rc;
        } else {
            /* The sibling takes the separator at its end and X's sub-node; X goes. */
            n1 = ix_entry_resub(tmp, sep.entry, internal, slast_sub);
            n2 = ix_put_last(tmp + n1, internal, c);
            if ((rc = ix_work_splice(s, m, true, tmp, n1 + n2)) != 0)
                return rc;
            n1 = ix_put_last(tmp, true, s->vcn);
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
        if (ix_node_edit(ix, &one, w.level == 0 ? 0 : 1, 0, w.old_length, w.buf, w.length) < 0) {
            ix_fail(ix->vol);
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
        ix_bitmap_set(ix, ix_index_of(ix, w.vcn), false);
    }
    g_stats.collapses++;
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
        rc = ix_block_node(ix, block, &n);
        if (rc == 0)
            rc = ix_node_census(n, &count, nullptr);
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
    if ((rc = ix_block_node(ix, p->lv[leaf].block, &ln)) < 0 ||
        (rc = ntfs_ix_entry_at(ln.entries, ln.length, p->lv[leaf].pos, &pred)) < 0)
        return rc;
    uint8_t replacement[IX_ENTRY_MAX];
    uint32_t size = ix_entry_resub(replacement, pred.entry, true, victim.subnode);
    if (count == 1) {
        /* The leaf would empty. */
        rc = ix_cut_and_rebalance(ix, p, replacement, size, level);
        if (rc == 0)
            g_stats.replacements++;
        return rc;
    }
    ix_node n;
    rc = ix_node_at(ix, p, level, &n);
    if (rc == 0 && size > victim.length && n.room < size - victim.length)
        rc = IX_REWRITE;
    if (rc == 0)
        rc = ix_node_edit(ix, p, level, p->lv[level].pos, victim.length, replacement, size);
    if (rc == 0) {
        g_stats.replacements++;
        ix_node_edit(ix, p, leaf, p->lv[leaf].pos, pred.length, nullptr, 0); /* a cut: cannot fail */
    }
    return rc;
}

int ntfs_dir_remove(ntfs_volume *vol, uint64_t dir, const uint16_t *name, uint32_t name_length)
{
    int rc = ix_guard(vol);
    if (rc < 0)
        return rc;
    if (!name || name_length == 0 || name_length > 255)
        return NTFS_ENOENT;
    ntfs_index ix;
    rc = ix_open_for_change(vol, dir, &ix);
    if (rc < 0)
        return rc;
    ix_path p;
    int found = 0;
    rc = ntfs_index_find_path(&ix, name, name_length, IX_FIND_EXACT, &p, &found);
    if (rc == 0 && !found) {
        ix_path_release(&ix, &p);
        rc = NTFS_ENOENT;
    }
    if (rc < 0) {
        ntfs_index_close(&ix);
        return rc;
    }
    uint32_t level = p.depth - 1;
    ix_node n;
    ntfs_ix_entry victim;
    rc = ix_node_at(&ix, &p, level, &n);
    if (rc == 0)
        rc = ntfs_ix_entry_at(n.entries, n.length, p.lv[level].pos, &victim);
    if (rc == 0 && (victim.flags & NTFS_IE_SUBNODE)) {
        rc = ix_replace_by_predecessor(&ix, &p, victim);
        ix_path_release(&ix, &p);
    } else if (rc == 0) {
        uint32_t count = 0, parent_count = 0;
        rc = ix_node_census(n, &count, nullptr);
        bool empties = rc == 0 && level > 0 && count == 1;
        if (empties) {
            /* A parent without an entry to give up cannot take a collapse:
             * rewrite without the name. */
            ix_node pn;
            rc = ix_node_at(&ix, &p, level - 1, &pn);
            if (rc == 0)
                rc = ix_node_census(pn, &parent_count, nullptr);
            if (rc == 0 && parent_count == 0)
                rc = IX_REWRITE;
        }
        if (rc != 0) {
            ix_path_release(&ix, &p);
        } else if (empties && level - 1 != 0 && parent_count == 1) {
            /* Its parent would empty too: mend from a sibling. */
            rc = ix_cut_and_rebalance(&ix, &p, nullptr, 0, 0);
            ix_path_release(&ix, &p);
        } else if (empties) {
            /* The leaf empties: keep it as it was in case the collapse must be undone. */
            ix_undo undo = {};
            undo.leaf_vcn = p.lv[level].vcn;
            undo.leaf_image = static_cast<uint8_t *>(malloc(ix.block_size));
            if (!undo.leaf_image) {
                rc = NTFS_ENOMEM;
                ix_path_release(&ix, &p);
            } else {
                std::memcpy(undo.leaf_image, p.lv[level].block->data, ix.block_size);
                ix_node_edit(&ix, &p, level, p.lv[level].pos, victim.length, nullptr, 0); /* a cut */
                rc = ntfs_index_drop_empty_leaf(&ix, &p, &undo);
            }
            free(undo.leaf_image);
            free(undo.parent_image);
        } else {
            rc = ix_node_edit(&ix, &p, level, p.lv[level].pos, victim.length, nullptr, 0);
            ix_path_release(&ix, &p);
        }
    } else {
        ix_path_release(&ix, &p);
    }
    if (rc == IX_REWRITE)
        rc = ntfs_index_rebuild(&ix, nullptr, name, name_length, nullptr, 0, 0);
    ntfs_index_close(&ix);
    return rc;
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
        rc = ix_node_at(&ix, &p, level, &n);
        if (rc == 0) {
            std::memcpy(n.entries + p.lv[level].pos + 16 + NTFS_FN_CREATION, dup, 56);
            if (level == 0)
                ix_root_changed(&ix);
            else
                ntfs_cache_dirty(vol, p.lv[level].block);
        }
    }
    ix_path_release(&ix, &p);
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
    int rc = ix_guard(vol);
    if (rc < 0)
        return rc;
    ntfs_index ix;
    rc = ix_open_for_change(vol, dir, &ix);
    if (rc < 0)
        return rc;
    ix.root_minimal = 1;
    rc = ntfs_index_rebuild(&ix, nullptr, nullptr, 0, nullptr, 0, 0);
    ntfs_index_close(&ix);
    return rc;
}

/* ---- reconciling ------------------------------------------------------------- */

/* Whether an entry of the index is the one expected. */
static bool ntfs_index_matches(const ntfs_ix_collected &have, const ntfs_ix_expected &want)
{
    if (have.ref != want.ref || have.key_length <= 65 || want.key_length <= 65)
        return false;
    const uint8_t *a = have.key, *b = want.key;
    uint32_t units = a[NTFS_FN_NAME_LENGTH];
    if (units != b[NTFS_FN_NAME_LENGTH] || a[NTFS_FN_NAMESPACE] != b[NTFS_FN_NAMESPACE])
        return false;
    if (66 + 2 * units > have.key_length || 66 + 2 * units > want.key_length)
        return false;
    return std::memcmp(a + NTFS_FN_NAME, b + NTFS_FN_NAME, 2 * units) == 0;
}

static uint64_t ix_count_bits(const uint8_t *bits, uint64_t length)
{
    uint64_t n = 0;
    for (uint64_t i = 0; i < length; i++)
        n += static_cast<uint64_t>(std::popcount(bits[i]));
    return n;
}

/* Compares a directory's index with the expected entries: 1 different, 0 same. */
static int ix_compare(ntfs_volume *vol, uint64_t record, const ntfs_ix_expected *expected, uint64_t count)
{
    ntfs_dir d;
    int rc = ntfs_dir_open(vol, record, &d);
    if (rc < 0)
        return rc;
    ix_list list = {};
    uint64_t visits = 0;
    rc = ntfs_index_collect(&d, d.root->value, static_cast<uint32_t>(d.root->data_size), &list, &visits);
    int differs = 0;
    if (rc == NTFS_EIO) {
        differs = 1; /* a damaged index differs from anything */
        rc = 0;
    } else if (rc == 0) {
        differs = list.count != count;
        for (uint64_t i = 0; !differs && i < count; i++)
            differs = !ntfs_index_matches(list.items[i], expected[i]);
        if (!differs) {
            ntfs_attr *h = nullptr;
            uint64_t bits_set = 0;
            int brc = ntfs_attr_get_named(vol, record, NTFS_AT_BITMAP, NTFS_NAME_I30, 4, &h);
            if (brc == 0) {
                uint8_t *bits = static_cast<uint8_t *>(malloc(h->data_size ? h->data_size : 1));
                int64_t got = bits ? ntfs_attr_pread(vol, h, 0, bits, h->data_size) : static_cast<int64_t>(NTFS_ENOMEM);
                if (got >= 0)
                    bits_set = ix_count_bits(bits, static_cast<uint64_t>(got));
                else if (got == NTFS_ENOMEM)
                    brc = NTFS_ENOMEM;
                free(bits);
                ntfs_attr_put(vol, h);
            }
            if (brc == NTFS_ENOMEM)
                rc = brc;
            differs = bits_set != visits;
        }
    }
    ix_list_free(&list);
    ntfs_dir_close(&d);
    return rc < 0 ? rc : differs;
}

int ntfs_dir_reconcile(ntfs_volume *vol, uint64_t dir, const ntfs_ix_expected *expected, uint64_t count, int fix,
                       int *changed)
{
    if (!vol || !changed || (count && !expected))
        return NTFS_EINVAL;
    *changed = 0;
    /* The expected entries must be valid keys in collation order. */
    for (uint64_t i = 0; i < count; i++) {
        if (!ix_key_valid(expected[i].key, expected[i].key_length))
            return NTFS_EINVAL;
        if (i > 0) {
            uint16_t name[255];
            uint32_t length = ix_key_name(expected[i - 1].key, name);
            const uint8_t *key = expected[i].key;
            if (ntfs_name_cmp(vol, name, length, key + NTFS_FN_NAME, key[NTFS_FN_NAME_LENGTH]) > 0)
                return NTFS_EINVAL;
        }
    }
    int differs = ix_compare(vol, dir, expected, count);
    if (differs < 0)
        return differs;
    if (!fix || !differs) {
        *changed = differs;
        return 0;
    }
    if (!vol->writable)
        return NTFS_EROFS;
    ntfs_index ix;
    int rc = ix_open_for_change(vol, dir, &ix);
    if (rc < 0)
        return rc;
    ix_list list = {};
    for (uint64_t i = 0; i < count && rc == 0; i++)
        rc = ix_list_insert(&list, i, expected[i].key, expected[i].key_length, expected[i].ref, 0, false);
    if (rc == 0) {
        *changed = 1;
        rc = ntfs_index_rebuild(&ix, &list, nullptr, 0, nullptr, 0, 0);
    }
    ix_list_free(&list);
    ntfs_index_close(&ix);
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
    ix_list_free(&list);
    ntfs_dir_close(&d);
    return rc;
}
