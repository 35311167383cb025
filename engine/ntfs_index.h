/*
 * ntfs_index.h -- what the files of the index layer share (ntfs_index_node,
 * _rewrite, _update, _repair). They hold the changes to a directory's
 * "$I30" index: inserts with in-place INDX block splits, removals with
 * predecessor replacement and collapse of emptied leaves, refreshes of the
 * duplicated information of an entry, and the rewrite of a whole index
 * from the sorted list of its entries, which also serves repair and the
 * shrinking of a root.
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
#ifndef CORVANE_NTFS_INDEX_H
#define CORVANE_NTFS_INDEX_H

#include "ntfs_internal.h"

/* ---- layout, the update context, paths and nodes (ntfs_index_node.cpp) -- */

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

struct ntfs_index {
    ntfs_volume *vol;
    uint64_t record;
    ntfs_cache_entry *base;
    ntfs_dir dir;
    uint32_t block_size;
    uint32_t vcn_shift;
    uint32_t root_minimal;
};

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

/* A node in place: its header, entries and the index length it may reach. */
struct ix_node {
    uint8_t *hdr;
    uint8_t *entries;
    uint32_t length; /* bytes of entries, the last entry included */
    uint32_t room;   /* bytes it may still take */
};

/* What a path search looks for. */
enum { IX_FIND_INSERT = 0, IX_FIND_EXACT = 1 };

extern ntfs_ix_stats ntfs_ix_counters;

int ntfs_ix_bitmap_read(ntfs_index *ix, uint8_t **out, uint64_t *length);
int ntfs_ix_bitmap_set(ntfs_index *ix, uint64_t index, bool set);
int ntfs_ix_block_node(ntfs_index *ix, ntfs_cache_entry *block, ix_node *out);
int ntfs_ix_blocks_held(ntfs_index *ix, uint64_t *out);
uint32_t ntfs_ix_entries_offset(uint32_t block_size);
uint32_t ntfs_ix_entry_size(uint32_t key_length, bool subnode);
void ntfs_ix_forget_alloc(ntfs_index *ix);
uint64_t ntfs_ix_index_of(const ntfs_index *ix, uint64_t vcn);
uint32_t ntfs_ix_key_name(const uint8_t *key, uint16_t name[255]);
bool ntfs_ix_key_valid(const uint8_t *key, uint64_t key_length);
int ntfs_ix_node_at(ntfs_index *ix, const ix_path *p, uint32_t level, ix_node *out);
int ntfs_ix_node_census(const ix_node &n, uint32_t *count, uint32_t *largest);
int ntfs_ix_node_edit(ntfs_index *ix, const ix_path *p, uint32_t level, uint32_t pos, uint32_t old_length,
                        const uint8_t *bytes, uint32_t length);
void ntfs_ix_node_set_subnode(ntfs_index *ix, const ix_path *p, uint32_t level, const ix_node &n, uint32_t pos,
                                uint64_t vcn);
int ntfs_ix_open_for_change(ntfs_volume *vol, uint64_t dir, ntfs_index *ix, bool whole);
void ntfs_ix_path_release(ntfs_index *ix, ix_path *p);
uint32_t ntfs_ix_put_entry(uint8_t *out, const uint8_t *key, uint32_t key_length, uint64_t ref, bool subnode,
                             uint64_t vcn);
uint32_t ntfs_ix_put_last(uint8_t *out, bool subnode, uint64_t vcn);
void ntfs_ix_root_changed(ntfs_index *ix);
int ntfs_ix_root_node(ntfs_index *ix, ix_node *out);
int ntfs_ix_root_offset(const ntfs_index *ix);
int ntfs_ix_take_block(ntfs_index *ix, uint64_t *out_index);
uint64_t ntfs_ix_vcn_of(const ntfs_index *ix, uint64_t index);
int ntfs_index_alloc_block(ntfs_index *ix, uint64_t n, bool *created_alloc, bool *created_bitmap);
void ntfs_index_close(ntfs_index *ix);
int ntfs_index_find_path(ntfs_index *ix, const uint16_t *name, uint32_t length, int mode, ix_path *p,
                                int *found);
int ntfs_index_open(ntfs_volume *vol, uint64_t record, ntfs_index *ix);
int ntfs_index_set_root(ntfs_index *ix, const uint8_t *entries, uint32_t length, uint8_t large);

/* ---- collected entries and the rewrite (ntfs_index_rewrite.cpp) -------- */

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

void ntfs_ix_fail(ntfs_volume *vol);
void ntfs_ix_list_free(ix_list *l);
int ntfs_ix_list_insert(ix_list *l, uint64_t at, const uint8_t *key, uint32_t key_length, uint64_t ref,
                          uint64_t subnode, bool has_subnode);
int ntfs_index_collect(ntfs_dir *dir, const uint8_t *root_value, uint32_t root_length, ix_list *out,
                              uint64_t *visits);
int ntfs_index_rebuild(ntfs_index *ix, ix_list *given, const uint16_t *remove, uint32_t remove_length,
                              const uint8_t *add_key, uint32_t add_key_length, uint64_t add_ref);

#endif
