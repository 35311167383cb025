/*
 * ntfs_check_indexes.cpp -- every folder's index against the names that
 * point to it (phase 8, rewritten when mending), and the count by digest
 * that vouches for sound folders without a name table.
 *
 * Layer 28 (see ntfs_internal.h).
 */
#include "ntfs_check.h"

namespace chk {

/* ---- directory indexes ------------------------------------------------------------ */

namespace {
struct dropped_names {
    repair_run *r;
    uint64_t dir;
};
} // namespace

/* Notes each name of a folder's index whose record goes as unreadable
 * (a DOS name beside its long name is the same file's: told once). */
static int note_dropped(void *user, const uint8_t *key, uint32_t key_length, uint64_t ref)
{
    auto *d = static_cast<dropped_names *>(user);
    repair_run *r = d->r;
    uint64_t file = ref & NTFS_REF_MASK;
    if (file >= r->count || !bit_test(r->dropped, file) || !fn_value_ok(key, key_length) ||
        key[NTFS_FN_NAMESPACE] == NTFS_NS_DOS)
        return 0;
    uint16_t units[255];
    uint32_t count = key[NTFS_FN_NAME_LENGTH];
    std::memcpy(units, key + NTFS_FN_NAME, 2ull * count);
    char name[4 * 255 + 1];
    int length = ntfs_utf16le_to_utf8(units, count, name, sizeof name - 1);
    if (length < 0)
        length = 0;
    name[length] = 0;
    return ntfs_repair_note(r, NTFS_CHECK_NAME_DROPPED, name, static_cast<unsigned long long>(d->dir));
}

/* Compares every folder's index with the names that point to it (rewriting it when fixing). */
int ntfs_repair_rebuild_dirs(repair_run *r)
{
    ntfs_volume *vol = r->vol;
    ntfs_ix_expected *expected = nullptr;
    uint64_t capacity = 0;
    uint64_t at = 0;
    int rc = 0;
    for (uint64_t dir = 0; dir < r->count && !r->problem; dir++) {
        /* A folder the digest vouched for has no names in the table: its
         * index already is what they give. */
        if (r->state[dir] != ST_DIR || sound_folder(r, dir))
            continue;
        while (at < r->name_count && r->names[at].parent < dir)
            at++;
        uint64_t end = at;
        while (end < r->name_count && r->names[end].parent == dir)
            end++;
        uint64_t n = end - at;
        if (n > capacity) {
            auto *grown = static_cast<ntfs_ix_expected *>(realloc(expected, n * sizeof(ntfs_ix_expected)));
            if (!grown) {
                rc = NTFS_ENOMEM;
                break;
            }
            expected = grown;
            capacity = n;
        }
        for (uint64_t i = 0; i < n; i++) {
            const name_entry &e = r->names[at + i];
            expected[i].key = name_value(r, e);
            expected[i].key_length = e.length;
            expected[i].ref = e.file | (static_cast<uint64_t>(r->seq[e.file]) << 48);
        }
        if (r->fix && r->dropped_count) {
            dropped_names d = {r, dir};
            rc = ntfs_dir_entries(vol, dir, note_dropped, &d);
            if (rc == NTFS_ENOMEM)
                break;
            rc = 0; /* a damaged index is rewritten below all the same */
        }
        int changed = 0;
        rc = ntfs_dir_reconcile(vol, dir, expected, n, r->fix, &changed);
        if (rc == NTFS_ENOMEM)
            break;
        if (rc < 0) {
            ntfs_repair_problem(r, NTFS_CHECK_INDEX_NOT_REWRITTEN,
                                static_cast<unsigned long long>(dir), rc);
            rc = 0;
            break;
        }
        if (changed > 0)
            r->report->directories_rebuilt += static_cast<uint32_t>(changed);
        at = end;
    }
    free(expected);
    return rc;
}

/* ---- counting by digest ------------------------------------------------------------ */

/*
 * A check of a sound volume need not keep its names. The walk only sums a
 * digest of every name (parent reference, file, namespace, units); each
 * folder's index is then read once: every entry must reach a file in use
 * with its own sequence number, hold a whole name naming that folder (with
 * no sequence number or the folder's), follow the one before it strictly
 * in collation order, and the index must agree with itself as the rebuild
 * compares it. When the entries of all folders sum to the names' digests
 * and every file in use is named, the name phases have nothing to find:
 * each entry matches one name, no name lacks a folder, no two share one,
 * and every index already is what its names would give. Anything else
 * sets need_table, and the check runs again with the name table.
 *
 * The same holds folder by folder: the walk also sums one digest per
 * parent, and a folder whose entries pass the checks above and sum to its
 * names' digests is sound. When the names need the table, it leaves out
 * the names of sound folders, so it holds only the names of the folders
 * in doubt (and of names whose folder is no folder): every entry of a
 * sound folder matches one of its names, none of them clashes, and no
 * name phase moves a name into such a folder (names without a folder go
 * to the root, which is never left out). What the folder-by-folder sums
 * cannot vouch for (a file with names but no links, a name too damaged to
 * read, an extension record no base lists) stops the walk, and the table
 * then holds every name.
 */
namespace {

struct digest_folder {
    repair_run *r;
    uint64_t dir;
    uint64_t sum[2];
    uint64_t total;
    uint8_t *keys;               /* this folder's keys, back to back */
    uint64_t keys_used;
    uint64_t keys_capacity;
    ntfs_ix_expected *items;
    uint64_t count;
    uint64_t capacity;
    int off;                     /* an entry the digest alone cannot vouch for */
};

} // namespace

static int digest_entry(void *user, const uint8_t *key, uint32_t key_length, uint64_t ref)
{
    auto *f = static_cast<digest_folder *>(user);
    repair_run *r = f->r;
    uint64_t file = ref & NTFS_REF_MASK;
    uint16_t seq = static_cast<uint16_t>(ref >> 48);
    uint64_t parent = le64(key + NTFS_FN_PARENT);
    uint16_t parent_seq = static_cast<uint16_t>(parent >> 48);
    if (f->off || file >= r->count || (r->state[file] != ST_FILE && r->state[file] != ST_DIR) ||
        seq != r->seq[file] || !fn_value_ok(key, key_length) || (parent & NTFS_REF_MASK) != f->dir ||
        (parent_seq != 0 && parent_seq != r->seq[f->dir])) {
        f->off = 1;
        return 0;
    }
    uint32_t length = NTFS_FN_NAME + 2 * key[NTFS_FN_NAME_LENGTH];
    if (f->count > 0) {
        const ntfs_ix_expected &prev = f->items[f->count - 1];
        const uint8_t *p = f->keys + (reinterpret_cast<uintptr_t>(prev.key));
        if (ntfs_name_cmp(r->vol, reinterpret_cast<const uint16_t *>(p + NTFS_FN_NAME), p[NTFS_FN_NAME_LENGTH],
                          key + NTFS_FN_NAME, key[NTFS_FN_NAME_LENGTH]) >= 0) {
            f->off = 1;
            return 0;
        }
    }
    if (!table_room(&f->items, f->count, &f->capacity, 256))
        return NTFS_ENOMEM;
    if (f->keys_capacity - f->keys_used < length) {
        uint64_t capacity = f->keys_capacity ? f->keys_capacity : 65536;
        while (capacity - f->keys_used < length)
            capacity *= 2;
        auto *grown = static_cast<uint8_t *>(realloc(f->keys, capacity));
        if (!grown)
            return NTFS_ENOMEM;
        f->keys = grown;
        f->keys_capacity = capacity;
    }
    std::memcpy(f->keys + f->keys_used, key, length);
    /* the key's offset for now; made a pointer once the folder is read */
    f->items[f->count++] = {reinterpret_cast<const uint8_t *>(static_cast<uintptr_t>(f->keys_used)), length, ref};
    f->keys_used += length;
    uint64_t d[2];
    name_digest(r->seed, file, key, d);
    f->sum[0] += d[0];
    f->sum[1] += d[1];
    f->total++;
    r->folder_sum[f->dir] -= d[0];
    return 0;
}

int check_by_digest(repair_run *r)
{
    for (uint64_t n = FIRST_CHECKED_RECORD; n < r->count; n++)
        if ((r->state[n] == ST_FILE || r->state[n] == ST_DIR) && !r->named[n])
            r->need_table = 1;
    r->sound_count = r->count;
    r->sound = static_cast<uint8_t *>(calloc(1, r->count / 8 + 1));
    if (!r->sound)
        return NTFS_ENOMEM;
    digest_folder f = {};
    f.r = r;
    int rc = 0;
    for (uint64_t dir = 0; dir < r->count && rc == 0; dir++) {
        if (r->state[dir] != ST_DIR)
            continue;
        f.dir = dir;
        f.count = 0;
        f.keys_used = 0;
        f.off = 0;
        rc = ntfs_dir_entries(r->vol, dir, digest_entry, &f);
        if (rc == NTFS_ENOMEM)
            break;
        if (rc < 0 || f.off) {
            r->need_table = 1;
            rc = 0;
            continue;
        }
        for (uint64_t i = 0; i < f.count; i++)
            f.items[i].key = f.keys + reinterpret_cast<uintptr_t>(f.items[i].key);
        int changed = 0;
        rc = ntfs_dir_reconcile(r->vol, dir, f.items, f.count, 0, &changed);
        if (rc == NTFS_ENOMEM)
            break;
        if (rc < 0 || changed || r->folder_sum[dir] != 0) {
            r->need_table = 1;
            rc = 0;
            continue;
        }
        bit_put(r->sound, dir, true);
    }
    /* The root takes the names of files that lose their folder or all
     * their names: it is always in the table. */
    if (NTFS_REC_ROOT < r->count)
        bit_put(r->sound, NTFS_REC_ROOT, false);
    if (rc == 0 && !r->need_table &&
        (f.total != r->name_total || f.sum[0] != r->name_sum[0] || f.sum[1] != r->name_sum[1]))
        r->need_table = 1;
    free(f.keys);
    free(f.items);
    return rc;
}


} // namespace chk
