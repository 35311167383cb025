/*
 * ntfs_dir.cpp -- directory indexes as the engine reads them: the "$I30"
 * root in the directory's record, INDX blocks through the block cache,
 * name lookup, path lookup, the parent of a file and resumable listings;
 * and writing INDX blocks back (the block cache's callback for them).
 *
 * Index nodes come from the disk and are checked before use: every walk is
 * bounded in depth (31 levels below the root) and, for listings, in the
 * number of blocks visited, so a looping or endless tree answers -5.
 *
 * Names that differ only in case may both exist (POSIX namespace): lookup
 * prefers the entry whose units match exactly and otherwise takes the first
 * entry that matches under $UpCase.
 *
 * Layer 14 (see ntfs_internal.h).
 */
#include "ntfs_internal.h"

#include <cstdlib>

/* ---- handles and nodes -------------------------------------------------- */

int ntfs_dir_open(ntfs_volume *vol, uint64_t record, ntfs_dir *out)
{
    // Clearing first leaves out->vol null on each error return below, and ntfs_dir_close takes a
    // null vol to mean there is nothing to release.
    std::memset(out, 0, sizeof *out);
    ntfs_attr *root = nullptr;
    int rc = ntfs_attr_get(vol, record, NTFS_AT_INDEX_ROOT, &root);
    // Having no $INDEX_ROOT is what tells a file from a directory, so this case gets its own
    // answer instead of a general error.
    if (rc == NTFS_ENOATTR)
        return NTFS_ENOTDIR;
    if (rc < 0)
        return rc;
    const uint8_t *v = root->value;
    // The value is read only when it is resident and holds both the 16-byte root header and the
    // 16-byte node header. Otherwise block_size is 0, which the test below refuses.
    uint32_t block_size = root->non_resident || root->data_size < 32 ? 0 : le32(v + 8);
    // Only an index over file names with collation rule 1 is accepted, since the searches depend
    // on that order. The block size must be a power of two from 512 to 65536: 4096 & 4095 is 0 and
    // passes, 6144 & 6143 is 4096 and fails.
    if (root->non_resident || root->data_size < 32 || le32(v) != NTFS_AT_FILE_NAME || le32(v + 4) != 1 ||
        block_size < 512 || block_size > 65536 || (block_size & (block_size - 1))) {
        ntfs_attr_put(vol, root);
        return NTFS_EIO;
    }
    out->vol = vol;
    out->record = record;
    out->root = root;
    out->block_size = block_size;
    // Sub-node numbers count clusters, or 512-byte units when a block is smaller than a cluster.
    // With 4096-byte blocks, the second block is VCN 1 on 4096-byte clusters (1 << 12) but VCN 8
    // on 65536-byte clusters (8 << 9).
    out->vcn_shift = block_size < vol->cluster_size ? 9 : vol->cluster_shift;
    return 0;
}

// Releases both attribute handles and clears the struct, so closing twice, or closing after a
// failed open, does nothing.
void ntfs_dir_close(ntfs_dir *dir)
{
    if (!dir->vol)
        return;
    ntfs_attr_put(dir->vol, dir->root);
    ntfs_attr_put(dir->vol, dir->alloc);
    std::memset(dir, 0, sizeof *dir);
}

// Finds the entry area of a node from the two offsets in its header, both relative to the node
// itself. A node has room for at least one 16-byte entry, the closing one. With first 16 and end
// 104, the entries start at byte 16 and take 88 bytes.
int ntfs_ix_node_entries(const uint8_t *node, uint32_t available, const uint8_t **out_entries, uint32_t *out_length)
{
    if (available < 16)
        return NTFS_EIO;
    uint32_t first = le32(node);
    uint32_t end = le32(node + 4);
    if (first < 16 || (first & 7) || end > available || end < first || end - first < 16)
        return NTFS_EIO;
    *out_entries = node + first;
    *out_length = end - first;
    return 0;
}

// Decodes and checks the entry at pos; the pointers in out refer to the caller's node and last
// only as long as it does. A success means a length of at least 16, so a walk that adds it to pos
// moves forward. For an entry flagged NTFS_IE_LAST the key is not checked and must not be read.
int ntfs_ix_entry_at(const uint8_t *entries, uint64_t length, uint32_t pos, ntfs_ix_entry *out)
{
    // Comparing by subtraction, after pos is known to be within length, cannot wrap around as pos
    // + 16 could.
    if (pos > length || length - pos < 16)
        return NTFS_EIO;
    const uint8_t *e = entries + pos;
    uint32_t elen = le16(e + 8);
    if (elen < 16 || (elen & 7) || elen > length - pos)
        return NTFS_EIO;
    uint16_t flags = le16(e + 12);
    uint32_t key_room = elen - 16;
    out->entry = e;
    out->key = e + 16;
    out->length = elen;
    out->flags = flags;
    out->subnode = 0;
    // The sub-node's VCN takes the last 8 bytes of the entry, so the room left for the key shrinks
    // by as much.
    if (flags & NTFS_IE_SUBNODE) {
        if (elen < 24)
            return NTFS_EIO;
        out->subnode = le64(e + elen - 8);
        key_room -= 8;
    }
    if (!(flags & NTFS_IE_LAST)) {
        // The fixed part of a key is 66 bytes and a name has at least one unit, hence the minimum
        // of 68. A five-unit name needs 66 + 10 = 76 bytes. The length is checked before the
        // name-length byte is read, which keeps that read inside the entry.
        uint32_t key_length = le16(e + 10);
        if (key_length < 68 || key_length > key_room)
            return NTFS_EIO;
        uint32_t name_length = e[16 + NTFS_FN_NAME_LENGTH];
        if (name_length < 1 || key_length < 66 + 2 * name_length)
            return NTFS_EIO;
    }
    return 0;
}

// Opens $INDEX_ALLOCATION on first use and keeps it until ntfs_dir_close. A small directory may
// have none, but a caller gets here only to follow a sub-node, so its absence means a damaged
// index.
static int dir_alloc_handle(ntfs_dir *dir)
{
    if (dir->alloc)
        return 0;
    int rc = ntfs_attr_get(dir->vol, dir->record, NTFS_AT_INDEX_ALLOCATION, &dir->alloc);
    return rc == NTFS_ENOATTR ? NTFS_EIO : rc;
}

// Answers a checked, decoded block from the cache, reading it in on a miss. The cache key is the
// directory's record plus the VCN. On success the caller holds the entry and must hand it back
// with ntfs_cache_put.
int ntfs_dir_block(ntfs_dir *dir, uint64_t vcn, ntfs_cache_entry **out)
{
    ntfs_volume *vol = dir->vol;
    ntfs_cache_entry *e = ntfs_cache_lookup(vol, static_cast<int64_t>(dir->record), vcn);
    if (e) {
        // A hit is not decoded again. Its length must still match, because callers take
        // dir->block_size as the extent of the data.
        if (e->length != dir->block_size) {
            ntfs_cache_put(vol, e);
            return NTFS_EIO;
        }
        *out = e;
        return 0;
    }
    int rc = dir_alloc_handle(dir);
    if (rc < 0)
        return rc;
    // Bounding the VCN first keeps the shift below from overflowing: under 2^40, shifts of up to
    // 24 bits fit in 64 bits.
    if (vcn >= (1ull << 40))
        return NTFS_EIO;
    uint64_t at = vcn << dir->vcn_shift;
    // The block must start on a block boundary and lie wholly within the attribute. The
    // subtraction follows the test of at, so it cannot go below zero.
    if (at % dir->block_size != 0 || at > dir->alloc->data_size || dir->alloc->data_size - at < dir->block_size)
        return NTFS_EIO;
    rc = ntfs_cache_insert(vol, static_cast<int64_t>(dir->record), vcn, dir->block_size, &e);
    if (rc < 0)
        return rc;
    // The data is read straight into the new cache entry and decoded in place. A short read counts
    // as an error, since the tail of the block would be undefined.
    int64_t n = ntfs_attr_pread(vol, dir->alloc, at, e->data, dir->block_size);
    if (n >= 0 && static_cast<uint64_t>(n) != dir->block_size)
        n = NTFS_EIO;
    rc = n < 0 ? static_cast<int>(n) : ntfs_fixup_decode(e->data, dir->block_size, "INDX");
    /* the block's own VCN, and the size its header claims for the node,
     * which is the whole block after the 24-byte block header */
    if (rc == 0 && (le64(e->data + 16) != vcn || le32(e->data + 32) != dir->block_size - 24))
        rc = NTFS_EIO;
    // A block that failed to load must leave the cache, or the next lookup would return it as a
    // hit with no further checks.
    if (rc < 0) {
        ntfs_cache_discard(vol, e);
        return rc;
    }
    *out = e;
    return 0;
}

/* The entries of the root node. */
static int root_entries(const ntfs_dir *dir, const uint8_t **entries, uint32_t *length)
{
    // The node follows the 16-byte root header. ntfs_dir_open has made sure of at least 32 bytes,
    // so the subtraction cannot wrap.
    return ntfs_ix_node_entries(dir->root->value + 16, static_cast<uint32_t>(dir->root->data_size - 16), entries, length);
}

/* The entries of an INDX block. */
static int block_entries(const ntfs_dir *dir, const ntfs_cache_entry *block, const uint8_t **entries, uint32_t *length)
{
    // Offsets in the node header count from byte 24 of the block, where the node starts, not from
    // the start of the block.
    return ntfs_ix_node_entries(block->data + 24, dir->block_size - 24, entries, length);
}

// An exact, case-sensitive match. The bytes are compared as stored, so name must hold its units in
// the on-disk little-endian order.
static bool key_name_is(const uint8_t *key, const uint16_t *name, uint32_t length)
{
    return key[NTFS_FN_NAME_LENGTH] == length && std::memcmp(key + NTFS_FN_NAME, name, 2 * length) == 0;
}

// Loads a sub-node for a walk that keeps its own visit count. On success *block stays held and
// *entries points into it, so the caller puts the block only when done with the entries. On
// failure nothing is held.
int ntfs_dir_subnode(ntfs_dir *dir, uint64_t vcn, uint32_t depth, uint64_t *visits, uint64_t max_visits,
                     ntfs_cache_entry **block, const uint8_t **entries, uint32_t *length)
{
    // The depth limit alone would not stop a tree whose entries share sub-nodes, as the visits
    // could multiply at each level. With room for 4 blocks, the fifth visit fails.
    if (depth > NTFS_IX_MAX_DEPTH || ++*visits > max_visits)
        return NTFS_EIO;
    int rc = ntfs_dir_block(dir, vcn, block);
    if (rc < 0)
        return rc;
    rc = block_entries(dir, *block, entries, length);
    if (rc < 0)
        ntfs_cache_put(dir->vol, *block);
    return rc;
}

/* ---- searching ---------------------------------------------------------- */

static void take_hit(const ntfs_ix_search *s, ntfs_ix_hit *out, uint32_t level, const uint8_t *base,
                     const ntfs_ix_entry &ie)
{
    *out = s->cur;
    // Depth counts the levels on the path, so a hit in the root has depth 1 and its block's VCN,
    // if any, is at index depth - 1. The offset counts from base, not from the first entry.
    out->depth = level + 1;
    out->offset = static_cast<uint32_t>(ie.entry - base);
    out->ref = le64(ie.entry);
}

// search_node and search_subnode call each other, going one level deeper for each sub-node.
static int search_node(ntfs_ix_search *s, const uint8_t *base, const uint8_t *entries, uint32_t length,
                       uint32_t level);

static int search_subnode(ntfs_ix_search *s, uint64_t vcn, uint32_t level)
{
    // Tested before cur.vcn and cur.pos are written at this level.
    if (level > NTFS_IX_MAX_DEPTH)
        return NTFS_EIO;
    ntfs_cache_entry *block = nullptr;
    int rc = ntfs_dir_block(s->dir, vcn, &block);
    if (rc < 0)
        return rc;
    /* Names equal under $UpCase lead into several sub-nodes; a crafted tree
     * of them must not make one search visit more blocks than exist. */
    rc = dir_alloc_handle(s->dir);
    // The handle is needed here for its size even when the block came from the cache, because
    // ntfs_dir_block then returns without opening it.
    if (rc < 0 || ++s->visits > s->dir->alloc->data_size / s->dir->block_size) {
        ntfs_cache_put(s->dir->vol, block);
        return rc < 0 ? rc : NTFS_EIO;
    }
    const uint8_t *entries;
    uint32_t length;
    rc = block_entries(s->dir, block, &entries, &length);
    if (rc == 0) {
        s->cur.vcn[level] = vcn;
        rc = search_node(s, block->data, entries, length, level);
    }
    // The block is held while the search below it runs, as the entries point into it. Hits record
    // VCNs and offsets, so they outlast this release.
    ntfs_cache_put(s->dir->vol, block);
    return rc;
}

/* Walks one node in collation order; base is the start of the root value
 * or of the block. */
static int search_node(ntfs_ix_search *s, const uint8_t *base, const uint8_t *entries, uint32_t length,
                       uint32_t level)
{
    // Looking for "b" among "a", "c" and the last entry: "a" sorts before it and is stepped over,
    // then "c" sorts after it, so the walk goes into the sub-node of "c" or, in a leaf, notes "c"
    // as the place where "b" belongs.
    uint32_t pos = 0;
    for (;;) {
        ntfs_ix_entry ie;
        int rc = ntfs_ix_entry_at(entries, length, pos, &ie);
        if (rc < 0)
            return rc;
        s->cur.pos[level] = pos;
        int cmp = -1; /* the last entry sorts after every name */
        if (!(ie.flags & NTFS_IE_LAST))
            cmp = ntfs_name_cmp(s->dir->vol, s->name, s->length, ie.key + NTFS_FN_NAME, ie.key[NTFS_FN_NAME_LENGTH]);
        // With first_equal set, the first entry met that is equal under $UpCase ends the search,
        // before its sub-node is entered. It is stored as exact even if the case differs.
        if (cmp == 0 && s->first_equal) {
            take_hit(s, &s->exact, level, base, ie);
            s->have_exact = true;
            return 0;
        }
        // An equal entry is entered too: names differing only in case may sit in its sub-node, and
        // the exact one may be among them. Going down first also means the fallback is the
        // earliest equal name in collation order.
        if (cmp <= 0 && (ie.flags & NTFS_IE_SUBNODE)) {
            rc = search_subnode(s, ie.subnode, level + 1);
            if (rc < 0 || s->have_exact)
                return rc;
        }
        if (cmp < 0) {
            // Equal names can lead the search into several leaves; only the first such place is
            // kept.
            if (!(ie.flags & NTFS_IE_SUBNODE) && !s->have_leaf) {
                take_hit(s, &s->leaf, level, base, ie);
                s->have_leaf = true;
            }
            return 0;
        }
        if (cmp == 0) {
            if (key_name_is(ie.key, s->name, s->length)) {
                take_hit(s, &s->exact, level, base, ie);
                s->have_exact = true;
                return 0;
            }
            // Kept as the fallback while the walk goes on, since the exact spelling may follow: a
            // search for "readme" passes "README" first.
            if (!s->have_folded) {
                take_hit(s, &s->folded, level, base, ie);
                s->have_folded = true;
            }
        }
        // If a node has no last entry, pos reaches the end of the entries and ntfs_ix_entry_at
        // answers NTFS_EIO, which ends the loop.
        pos += ie.length;
    }
}

// The caller sets dir, name and length and zeroes the rest; the flags and the visit count carry
// over from whatever s holds.
int ntfs_ix_search_name(ntfs_ix_search *s, const uint8_t *root, const uint8_t *entries, uint32_t length)
{
    return search_node(s, root, entries, length, 0);
}

int ntfs_dir_find(ntfs_dir *dir, const uint16_t *name, uint32_t name_length, ntfs_dir_pos *out)
{
    ntfs_ix_search s = {};
    s.dir = dir;
    s.name = name;
    s.length = name_length;
    const uint8_t *entries;
    uint32_t length;
    int rc = root_entries(dir, &entries, &length);
    if (rc == 0)
        rc = ntfs_ix_search_name(&s, dir->root->value, entries, length);
    if (rc < 0)
        return rc;
    // A completed search without a match still returns 0, so the outcome is read from the flags.
    // In a directory with "README" and "readme", "readme" finds the second and "ReadMe" the first
    // in index order.
    const ntfs_ix_hit *hit = s.have_exact ? &s.exact : s.have_folded ? &s.folded : nullptr;
    if (!hit)
        return NTFS_ENOENT;
    bool in_root = hit->depth == 1;
    *out = {in_root ? 1 : 0, in_root ? 0 : hit->vcn[hit->depth - 1], hit->offset, hit->ref};
    return 0;
}

// Answers the full reference, sequence number included; callers that want the record number apply
// NTFS_REF_MASK. *out_ref is left alone on failure.
int ntfs_dir_search(ntfs_dir *dir, const uint16_t *name, uint32_t name_length, uint64_t *out_ref)
{
    ntfs_dir_pos pos;
    int rc = ntfs_dir_find(dir, name, name_length, &pos);
    if (rc == 0)
        *out_ref = pos.ref;
    return rc;
}

int ntfs_dir_lookup_ref(ntfs_volume *vol, uint64_t record, const uint16_t *name, uint32_t name_length,
                        uint64_t *out_ref)
{
    ntfs_dir dir;
    int rc = ntfs_dir_open(vol, record, &dir);
    if (rc < 0)
        return rc;
    rc = ntfs_dir_search(&dir, name, name_length, out_ref);
    ntfs_dir_close(&dir);
    return rc;
}

/* ---- parent, name and path lookup --------------------------------------- */

int ntfs_get_parent(ntfs_volume *vol, uint64_t record, uint64_t *out_parent)
{
    ntfs_inode inode;
    int rc = ntfs_inode_open(vol, record, &inode);
    if (rc < 0)
        return rc;
    // The first name outside the DOS namespace wins and ends the loop; a DOS name is used only if
    // no other turns up. A file with several hard links thus answers the parent of the first such
    // name.
    bool found = false, found_dos = false;
    uint64_t parent = 0;
    ntfs_attr_iter it;
    ntfs_iter_init(&it, &inode);
    while ((rc = ntfs_iter_next(&it)) == 1) {
        const uint8_t *a = ntfs_iter_attr(&it);
        // More than 65 bytes are needed so that the namespace byte, the last one read here, lies
        // within the value.
        if (ntfs_attr_type_of(a) != NTFS_AT_FILE_NAME || a[NTFS_ATTR_NONRESIDENT] != 0 ||
            ntfs_attr_value_length_of(a) <= 65)
            continue;
        const uint8_t *fn = ntfs_attr_value_of(a);
        bool dos = fn[NTFS_FN_NAMESPACE] == NTFS_NS_DOS;
        if (!found || (found_dos && !dos)) {
            parent = le64(fn + NTFS_FN_PARENT) & NTFS_REF_MASK;
            found = true;
            found_dos = dos;
        }
        if (!dos)
            break;
    }
    // After the break rc is still 1, so only a failed iteration is negative below. The iterator
    // refers to the inode and is ended before it.
    ntfs_iter_end(&it);
    ntfs_inode_close(&inode);
    if (rc < 0)
        return rc;
    if (!found)
        return NTFS_ENOENT;
    *out_parent = parent;
    return 0;
}

int ntfs_lookup(ntfs_volume *vol, uint64_t dir_record, const char *name, uint64_t *out_record)
{
    if (!vol || !name || !out_record)
        return NTFS_EINVAL;
    uint16_t units[255];
    int n = ntfs_utf8_to_utf16(name, units, 255);
    if (n < 0)
        return n;
    if (n == 0)
        return NTFS_ENOENT;
    // The directory is opened even for "." and "..", so that asking for either in a plain file
    // answers NTFS_ENOTDIR.
    ntfs_dir dir;
    int rc = ntfs_dir_open(vol, dir_record, &dir);
    if (rc < 0)
        return rc;
    if (n == 1 && units[0] == '.') {
        *out_record = dir_record;
    } else if (n == 2 && units[0] == '.' && units[1] == '.') {
        rc = ntfs_get_parent(vol, dir_record, out_record);
    } else {
        uint64_t ref = 0;
        rc = ntfs_dir_search(&dir, units, static_cast<uint32_t>(n), &ref);
        if (rc == 0)
            *out_record = ref & NTFS_REF_MASK;
    }
    ntfs_dir_close(&dir);
    return rc;
}

// Resolves a path from the root, one component at a time. Repeated and trailing slashes are
// skipped, so "/a//b/" is "a" then "b", and an empty path or "/" answers the root. *out_record is
// written only on success.
int ntfs_path_lookup(ntfs_volume *vol, const char *path, uint64_t *out_record)
{
    if (!vol || !path || !out_record)
        return NTFS_EINVAL;
    uint64_t current = NTFS_ROOT_RECORD;
    char component[NTFS_NAME_BUFFER];
    const char *p = path;
    for (;;) {
        while (*p == '/')
            p++;
        if (!*p)
            break;
        const char *end = p;
        while (*end && *end != '/')
            end++;
        size_t length = static_cast<size_t>(end - p);
        // A name has at most 255 units and each takes at most 3 bytes in UTF-8, so 765 bytes is
        // the longest that can be valid. This also bounds the copy into component.
        if (length > 765)
            return NTFS_ENAMETOOLONG;
        std::memcpy(component, p, length);
        component[length] = 0;
        // current is passed by value and is also the output, so each step starts where the last
        // one ended. A file in mid-path fails on the next component, when it is opened as a
        // directory.
        int rc = ntfs_lookup(vol, current, component, &current);
        if (rc < 0)
            return rc;
        p = end;
    }
    *out_record = current;
    return 0;
}

/* ---- listing ------------------------------------------------------------ */

struct list_state {
    ntfs_dir *dir;
    // Entries numbered below start are walked but not delivered.
    uint64_t start;
    // The number the next walked entry gets, whether or not that entry is delivered.
    uint64_t position;
    uint64_t visits;
    uint64_t max_visits;
    ntfs_readdir_fn fn;
    void *user;
    // Set when the callback asks to stop; the recursion then unwinds with rc 0.
    bool stopped;
    /* Resuming after a key: entries up to it are passed over unnumbered. */
    bool seeking;
    uint32_t equal_skipped;       /* names equal to the key passed over so far */
    const ntfs_dir_cursor *from;  /* the key resumed after */
    ntfs_dir_cursor *track;       /* the last entry walked, when a cursor is kept */
    char name[NTFS_NAME_BUFFER];
};

/* Names that must never reach a caller who builds paths from them. */
static bool name_is_unsafe(const char *name, int length)
{
    if (length <= 0)
        return true;
    if ((length == 1 && name[0] == '.') || (length == 2 && name[0] == '.' && name[1] == '.'))
        return true;
    // The length is explicit because a name may contain a zero unit, which string functions would
    // take for its end.
    return std::memchr(name, '/', static_cast<size_t>(length)) != nullptr ||
           std::memchr(name, 0, static_cast<size_t>(length)) != nullptr;
}

// Negative when the cursor's name sorts before the entry, positive when it sorts after.
static int key_cmp(const ntfs_volume *vol, const ntfs_dir_cursor *c, const uint8_t *key)
{
    return ntfs_name_cmp(vol, c->name, c->name_length, key + NTFS_FN_NAME, key[NTFS_FN_NAME_LENGTH]);
}

/* Notes the entry as the last one walked; equal_before counts the run of
 * names equal to it under $UpCase that came just before. */
static void track_entry(list_state *s, const ntfs_ix_entry &ie, uint32_t equal_before)
{
    ntfs_dir_cursor *t = s->track;
    uint32_t units = ie.key[NTFS_FN_NAME_LENGTH];
    t->ref = le64(ie.entry);
    t->equal_before = equal_before;
    t->name_length = units;
    // The name is copied because the cursor outlives the block the entry is in. The length comes
    // from one byte, so it is at most 255 units.
    std::memcpy(t->name, ie.key + NTFS_FN_NAME, 2 * units);
}

static void track_walked(list_state *s, const ntfs_ix_entry &ie)
{
    ntfs_dir_cursor *t = s->track;
    // A name length of 0 means no entry was walked yet. For "AB", "Ab", "c" the counts are 0, 1,
    // 0.
    uint32_t equal = t->name_length && key_cmp(s->dir->vol, t, ie.key) == 0 ? t->equal_before + 1 : 0;
    track_entry(s, ie, equal);
}

static int deliver(list_state *s, const ntfs_ix_entry &ie, uint64_t position)
{
    ntfs_volume *vol = s->dir->vol;
    const uint8_t *key = ie.key;
    uint64_t record = le64(ie.entry) & NTFS_REF_MASK;
    // Entries dropped here and below have already used up a position, so numbering does not depend
    // on what is shown. DOS names are left out as the short aliases of other entries, and the root
    // directory's entry for itself is caught by the record comparison.
    if (position < s->start || key[NTFS_FN_NAMESPACE] == NTFS_NS_DOS || record == s->dir->record)
        return 0;
    if (record < NTFS_FIRST_USER_RECORD && !(vol->mount_flags & NTFS_MOUNT_SHOW_SYSTEM))
        return 0;
    uint32_t units = key[NTFS_FN_NAME_LENGTH];
    /* The converter reads the units bytewise, straight from the entry. */
    int length = ntfs_utf16le_to_utf8(reinterpret_cast<const uint16_t *>(key + NTFS_FN_NAME), units, s->name,
                                      sizeof s->name);
    if (length < 0)
        return length;
    if (name_is_unsafe(s->name, length))
        return 0;
    ntfs_dirent d;
    d.record = record;
    d.name = s->name;
    d.name_length = static_cast<uint64_t>(length);
    // Kind, size and time come from the copy in the index entry; the file's own record is not
    // opened.
    uint32_t attributes = le32(key + NTFS_FN_ATTRIBUTES);
    d.kind = (attributes & NTFS_FILE_ATTR_DIRECTORY) ? NTFS_KIND_DIR : NTFS_KIND_FILE;
    d.name_space = key[NTFS_FN_NAMESPACE];
    d.attributes = attributes;
    d.size = le64(key + NTFS_FN_DATA_SIZE);
    d.modification_ns = ntfs_time_to_unix_ns(le64(key + NTFS_FN_MODIFICATION));
    d.position = position;
    d.next = position + 1;
    // The callback gets the name buffer as writable space and may overwrite it, since nothing
    // reads it afterwards. d.name points into it and is valid only during the call.
    if (s->fn(s->user, &d, s->name, sizeof s->name) != 0)
        s->stopped = true;
    return 0;
}

/*
 * While seeking, an entry that sorts before the key is passed over with
 * its whole sub-node. Names equal to the key under $UpCase are passed over
 * up to the key itself; when the key is gone, as many of them as came
 * before it last time. Answers whether the entry still counts as listed.
 */
static bool seek_passes_over(list_state *s, const ntfs_ix_entry &ie)
{
    const ntfs_dir_cursor *from = s->from;
    int cmp = key_cmp(s->dir->vol, from, ie.key);
    // The first entry past the key is the next one to deliver. Its name differs from the key, so
    // its run of equal names starts at 0.
    if (cmp < 0) {
        s->seeking = false;
        if (s->track)
            track_entry(s, ie, 0);
        return false;
    }
    // The reference is compared with its sequence number, so a new file under the old name is not
    // taken for the key. The cursor needs no update here: it still describes this very entry.
    bool same = le64(ie.entry) == from->ref && ie.key[NTFS_FN_NAME_LENGTH] == from->name_length &&
                std::memcmp(ie.key + NTFS_FN_NAME, from->name, 2 * from->name_length) == 0;
    if (same) {
        s->seeking = false;
        return true;
    }
    // Say the key was "aB", listed after "AB" and "Ab", so equal_before is 2. If "aB" is gone,
    // those two are passed over and a third equal name counts as new.
    if (s->equal_skipped < from->equal_before) {
        s->equal_skipped++;
        return true;
    }
    s->seeking = false;
    if (s->track)
        track_entry(s, ie, s->equal_skipped);
    return false;
}

static int list_node(list_state *s, const uint8_t *entries, uint32_t length, uint32_t depth);

static int list_subnode(list_state *s, uint64_t vcn, uint32_t depth)
{
    ntfs_cache_entry *block = nullptr;
    const uint8_t *entries;
    uint32_t length;
    // The block stays held while list_node works on its entries, including the levels below, so a
    // listing holds one block for each level it is in.
    int rc = ntfs_dir_subnode(s->dir, vcn, depth, &s->visits, s->max_visits, &block, &entries, &length);
    if (rc < 0)
        return rc;
    rc = list_node(s, entries, length, depth);
    ntfs_cache_put(s->dir->vol, block);
    return rc;
}

static int list_node(list_state *s, const uint8_t *entries, uint32_t length, uint32_t depth)
{
    uint32_t pos = 0;
    for (;;) {
        ntfs_ix_entry ie;
        int rc = ntfs_ix_entry_at(entries, length, pos, &ie);
        if (rc < 0)
            return rc;
        /* Everything in the sub-node sorts before its entry: when the key
         * sorts after the entry, neither holds what comes next. */
        bool last = ie.flags & NTFS_IE_LAST;
        // This keeps resuming cheap: with the key "m", the root entries "c" and "h" are skipped
        // without reading their sub-nodes. An equal entry is still entered, as its sub-node may
        // hold equal names.
        if (s->seeking && !last && key_cmp(s->dir->vol, s->from, ie.key) > 0) {
            pos += ie.length;
            continue;
        }
        if (ie.flags & NTFS_IE_SUBNODE) {
            rc = list_subnode(s, ie.subnode, depth + 1);
            // Returning before the entry itself is handled leaves it unnumbered, so the next
            // listing begins with it.
            if (rc < 0 || s->stopped)
                return rc;
        }
        // The last entry has no name but may have a sub-node, so this test comes after the
        // descent.
        if (last)
            return 0;
        pos += ie.length;
        if (s->seeking) {
            if (seek_passes_over(s, ie))
                continue;
        } else if (s->track) {
            track_walked(s, ie);
        }
        // The position advances before a stop is noticed, so it already names the entry after the
        // one just delivered.
        rc = deliver(s, ie, s->position++);
        if (rc < 0 || s->stopped)
            return rc;
    }
}

static int list_dir(ntfs_volume *vol, uint64_t dir_record, uint64_t start, ntfs_dir_cursor *cursor,
                    ntfs_readdir_fn fn, void *user)
{
    if (!vol || !fn)
        return NTFS_EINVAL;
    ntfs_dir dir;
    int rc = ntfs_dir_open(vol, dir_record, &dir);
    if (rc < 0) {
        if (cursor)
            std::memset(cursor, 0, sizeof *cursor);
        return rc;
    }
    list_state *s = static_cast<list_state *>(calloc(1, sizeof *s));
    ntfs_dir_cursor *from = cursor ? static_cast<ntfs_dir_cursor *>(calloc(1, sizeof *from)) : nullptr;
    // Either allocation may have failed; free accepts null, so both can be released without asking
    // which.
    if (!s || (cursor && !from)) {
        free(s);
        free(from);
        ntfs_dir_close(&dir);
        return NTFS_ENOMEM;
    }
    s->dir = &dir;
    s->start = start;
    s->fn = fn;
    s->user = user;
    // The walk overwrites the caller's cursor as it goes, so the key to resume after is kept in a
    // private copy.
    if (cursor) {
        *from = *cursor;
        s->track = cursor;
        // The key is used only if it was left by a listing of this directory that ended at start.
        // Otherwise the cursor is cleared and entries are counted from 0 up to start. When it
        // matches, passed-over entries are unnumbered, so a listing that stopped after entry 41
        // gives 42 to the first new one.
        if (from->dir == dir_record && from->next == start && from->name_length > 0 && from->name_length <= 255) {
            s->seeking = true;
            s->from = from;
            s->position = start;
        } else {
            std::memset(cursor, 0, sizeof *cursor);
        }
    }
    // A directory that fits in its root has no allocation. max_visits then stays 0 and any
    // sub-node is refused. ntfs_dir_close releases the handle.
    rc = ntfs_attr_get(vol, dir_record, NTFS_AT_INDEX_ALLOCATION, &dir.alloc);
    if (rc == NTFS_ENOATTR)
        rc = 0;
    else if (rc == 0)
        s->max_visits = dir.alloc->data_size / dir.block_size;
    const uint8_t *entries;
    uint32_t length;
    if (rc == 0)
        rc = root_entries(&dir, &entries, &length);
    if (rc == 0)
        rc = list_node(s, entries, length, 0);
    // After an error the cursor is cleared, so the next call falls back to counting. After success
    // dir and next are filled in, which is what lets the next call match it.
    if (cursor) {
        if (rc < 0) {
            std::memset(cursor, 0, sizeof *cursor);
        } else {
            cursor->dir = dir_record;
            /* Past the end of a shorter folder the position stays where asked. */
            cursor->next = s->position > start ? s->position : start;
        }
    }
    free(from);
    free(s);
    ntfs_dir_close(&dir);
    return rc;
}

// Resumes by position alone: each call walks the index from its beginning and counts up to start.
// ntfs_readdir_resume avoids that walk while its cursor matches.
int ntfs_readdir(ntfs_volume *vol, uint64_t dir_record, uint64_t start, ntfs_readdir_fn fn, void *user)
{
    return list_dir(vol, dir_record, start, nullptr, fn, user);
}

int ntfs_readdir_resume(ntfs_volume *vol, uint64_t dir_record, uint64_t start, ntfs_dir_cursor *cursor,
                        ntfs_readdir_fn fn, void *user)
{
    if (!cursor)
        return NTFS_EINVAL;
    return list_dir(vol, dir_record, start, cursor, fn, user);
}

/* ---- writing index blocks back (the block cache's callback for them) ---- */

/* Writes one index block through its directory's $INDEX_ALLOCATION. */
static int write_block(ntfs_volume *vol, ntfs_cache_entry *e, const uint8_t *encoded)
{
    ntfs_attr *alloc = nullptr;
    int rc = ntfs_attr_get_named(vol, static_cast<uint64_t>(e->owner), NTFS_AT_INDEX_ALLOCATION,
                                 NTFS_NAME_I30, 4, &alloc);
    if (rc == NTFS_ENOENT || rc == NTFS_ENOATTR) {
        /* The directory or its allocation is gone: nothing to write. */
        ntfs_cache_clean(vol, e);
        return 0;
    }
    if (rc < 0)
        return rc;
    // The same unit rule as vcn_shift in ntfs_dir_open, worked out again because only the cache
    // entry is at hand. The two must agree, or blocks would be written elsewhere than they were
    // read from.
    uint64_t at = e->length < vol->cluster_size ? e->block << 9 : e->block << vol->cluster_shift;
    rc = ntfs_rl_pwrite(vol, &alloc->rl, at, encoded, e->length);
    ntfs_attr_put(vol, alloc);
    if (rc < 0)
        return rc;
    // Reached only after the whole write succeeded; on an error the entry is not marked clean.
    ntfs_cache_clean(vol, e);
    return 0;
}

int ntfs_dir_write_block(ntfs_volume *vol, ntfs_cache_entry *entry)
{
    return ntfs_fixup_write_back(vol, entry, write_block);
}
