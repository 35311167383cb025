/*
 * ntfs_namei.cpp -- namespace operations (create, unlink, rename, link),
 * data, times, attributes and label of files, the soft read-only switch,
 * and named streams.
 *
 * Names arrive as UTF-8 and are compared through $UpCase; where two names
 * of one folder differ only in case, the one whose units match exactly is
 * the one meant. New names are POSIX-namespace names without DOS partners.
 *
 * Ordering rules that keep a crash or a failure from losing a file:
 *   - a new record is linked into its parent only once it is complete, and
 *     freed again when the link fails;
 *   - an unlinked file's index entry goes first; its record and clusters
 *     follow (clusters stay reserved until the next flush);
 *   - a rename keeps a replaced target until the new name is in its
 *     folder; when the new name cannot be inserted, the old name and the
 *     target's entry go back, and if even that fails the volume is put in
 *     the failed state rather than leaving a nameless record;
 *   - a replaced target is written with a link count of 0 before the
 *     source takes its name, and loses the name only once the source holds
 *     it on the device, so the repair can tell which of the two records
 *     holding one name a cut rename meant to keep.
 *
 * Layer 26 (see ntfs_internal.h).
 */
#include "ntfs_internal.h"

#include <cstdlib>
#include <new>
#include <vector>

static constexpr uint32_t MAX_UNITS = 255;

/* ---- names ---------------------------------------------------------------- */

/* UTF-8 to at most 255 units: -22 NULL, -2 empty, -63, -92. */
static int convert_name(const char *utf8, uint16_t *units, uint32_t *length)
{
    if (!utf8)
        return NTFS_EINVAL;
    int n = ntfs_utf8_to_utf16(utf8, units, MAX_UNITS);
    if (n < 0)
        return n;
    if (n == 0)
        return NTFS_ENOENT;
    *length = static_cast<uint32_t>(n);
    return 0;
}

/* The start of a change that names an item: the writable guard, then the
 * name (as convert_name). */
static int guarded_name(ntfs_volume *vol, const char *utf8, uint16_t *units, uint32_t *length)
{
    int rc = ntfs_write_guard(vol, 0);
    return rc < 0 ? rc : convert_name(utf8, units, length);
}

/* The start of a change that gives an item a new name: as guarded_name,
 * and the name one NTFS may hold (-22 when not). */
static int guarded_new_name(ntfs_volume *vol, const char *utf8, uint16_t *units, uint32_t *length)
{
    int rc = guarded_name(vol, utf8, units, length);
    if (rc == 0 && !ntfs_name_valid(units, *length))
        rc = NTFS_EINVAL;
    return rc;
}

/* 0 when the folder holds no name equal to `name` under $UpCase, -17 when
 * it does. */
static int name_free(ntfs_volume *vol, uint64_t parent, const uint16_t *name, uint32_t length)
{
    uint64_t found = 0;
    int rc = ntfs_dir_lookup_ref(vol, parent, name, length, &found);
    if (rc == 0)
        return NTFS_EEXIST;
    return rc == NTFS_ENOENT ? 0 : rc;
}

/* The file reference a folder's name leads to, and its record: -1 when
 * that is a system file. */
static int named_user_file(ntfs_volume *vol, uint64_t parent, const uint16_t *name, uint32_t length, uint64_t *ref,
                           uint64_t *record)
{
    int rc = ntfs_dir_lookup_ref(vol, parent, name, length, ref);
    if (rc < 0)
        return rc;
    *record = *ref & NTFS_REF_MASK;
    return *record < NTFS_FIRST_USER_RECORD ? NTFS_EPERM : 0;
}

int ntfs_name_valid(const uint16_t *units, uint32_t count)
{
    if (count < 1 || count > MAX_UNITS)
        return 0;
    if ((count == 1 && units[0] == '.') || (count == 2 && units[0] == '.' && units[1] == '.'))
        return 0;
    for (uint32_t i = 0; i < count; i++) {
        uint16_t u = units[i];
        if (u < 0x20)
            return 0;
        switch (u) {
        case 0x22: case 0x2A: case 0x2F: case 0x3A: case 0x3C: case 0x3E: case 0x3F: case 0x5C: case 0x7C:
            return 0;
        default:
            break;
        }
    }
    uint16_t last = units[count - 1];
    return last != ' ' && last != '.';
}

static bool is_dot_or_dotdot(const uint16_t *units, uint32_t n)
{
    return (n == 1 && units[0] == '.') || (n == 2 && units[0] == '.' && units[1] == '.');
}

static uint64_t file_reference(const uint8_t *record, uint64_t number)
{
    return number | (static_cast<uint64_t>(le16(record + NTFS_REC_SEQUENCE)) << 48);
}

/* The resident $FILE_NAME of a record under a parent with a name: the one
 * whose units match exactly, else one equal through $UpCase; 0 when none. */
int ntfs_find_name_attr(const ntfs_volume *vol, const uint8_t *record, uint64_t parent, const uint16_t *name,
                        uint32_t length)
{
    int folded = 0;
    for (int off = ntfs_rec_attr_first(vol, record); off > 0; off = ntfs_rec_attr_next(vol, record, static_cast<uint32_t>(off))) {
        const uint8_t *a = record + off;
        if (ntfs_attr_type_of(a) != NTFS_AT_FILE_NAME || a[NTFS_ATTR_NONRESIDENT] != 0 ||
            ntfs_attr_value_length_of(a) < NTFS_FN_NAME)
            continue;
        const uint8_t *fn = ntfs_attr_value_of(a);
        uint32_t units = fn[NTFS_FN_NAME_LENGTH];
        if ((le64(fn + NTFS_FN_PARENT) & NTFS_REF_MASK) != parent || NTFS_FN_NAME + 2 * units > ntfs_attr_value_length_of(a))
            continue;
        if (units == length && std::memcmp(fn + NTFS_FN_NAME, name, 2 * length) == 0)
            return off;
        if (!folded && ntfs_name_cmp(vol, name, length, fn + NTFS_FN_NAME, units) == 0)
            folded = off;
    }
    return folded;
}

int ntfs_find_name_partner(const ntfs_volume *vol, const uint8_t *record, uint64_t parent, uint32_t offset)
{
    const uint8_t *fn = ntfs_attr_value_of(record + offset);
    uint8_t ns = fn[NTFS_FN_NAMESPACE];
    uint8_t want;
    if (ns == NTFS_NS_WIN32)
        want = NTFS_NS_DOS;
    else if (ns == NTFS_NS_DOS)
        want = NTFS_NS_WIN32;
    else
        return 0;
    for (int off = ntfs_rec_attr_first(vol, record); off > 0; off = ntfs_rec_attr_next(vol, record, static_cast<uint32_t>(off))) {
        const uint8_t *a = record + off;
        if (static_cast<uint32_t>(off) == offset || ntfs_attr_type_of(a) != NTFS_AT_FILE_NAME ||
            a[NTFS_ATTR_NONRESIDENT] != 0 || ntfs_attr_value_length_of(a) < NTFS_FN_NAME)
            continue;
        const uint8_t *other = ntfs_attr_value_of(a);
        if ((le64(other + NTFS_FN_PARENT) & NTFS_REF_MASK) == parent && other[NTFS_FN_NAMESPACE] == want)
            return off;
    }
    return 0;
}

/*
 * A $FILE_NAME value for `name` under `parent`: copied from a template
 * (offsets 0 to 65) when given, else zero. Answers its length; -20 when
 * the parent is not a directory.
 */
int ntfs_make_file_name(ntfs_volume *vol, const uint8_t *tmpl, uint64_t parent, const uint16_t *name,
                        uint32_t length, uint8_t *out)
{
    ntfs_cache_entry *prec = nullptr;
    int rc = ntfs_mft_open(vol, parent, &prec);
    if (rc < 0)
        return rc;
    bool dir = le16(prec->data + NTFS_REC_FLAGS) & NTFS_RECORD_IS_DIRECTORY;
    uint64_t ref = file_reference(prec->data, parent);
    ntfs_cache_put(vol, prec);
    if (!dir)
        return NTFS_ENOTDIR;
    if (tmpl)
        std::memcpy(out, tmpl, NTFS_FN_NAME);
    else
        std::memset(out, 0, NTFS_FN_NAME);
    put64(out + NTFS_FN_PARENT, ref);
    out[NTFS_FN_NAME_LENGTH] = static_cast<uint8_t>(length);
    out[NTFS_FN_NAMESPACE] = NTFS_NS_POSIX;
    std::memcpy(out + NTFS_FN_NAME, name, 2 * length);
    return static_cast<int>(NTFS_FN_NAME + 2 * length);
}

/* Modification and MFT change time now, and a refresh of the file's names. */
static void ntfs_touch(ntfs_volume *vol, uint64_t record)
{
    ntfs_cache_entry *rec = nullptr;
    if (ntfs_mft_open(vol, record, &rec) < 0)
        return;
    ntfs_si_touch(vol, rec, NTFS_TOUCH_MODIFICATION | NTFS_TOUCH_CHANGE);
    ntfs_cache_put(vol, rec);
    ntfs_dup_mark(vol, record);
}

static void dup_forget(ntfs_volume *vol, uint64_t record)
{
    for (uint64_t i = 0; i < vol->dup_count; i++) {
        if (vol->dup_list[i] == record) {
            vol->dup_list[i] = vol->dup_list[--vol->dup_count];
            return;
        }
    }
}

/* ---- create -------------------------------------------------------------- */

static uint32_t build_index_root(const ntfs_volume *vol, uint8_t *v)
{
    std::memset(v, 0, 48);
    put32(v + 0, NTFS_AT_FILE_NAME);
    put32(v + 4, 1);
    put32(v + 8, vol->index_block_size);
    v[12] = static_cast<uint8_t>(vol->index_block_size >= vol->cluster_size ? vol->index_block_size / vol->cluster_size
                                                                              : vol->index_block_size / 512);
    put32(v + 16, 16);
    put32(v + 20, 32);
    put32(v + 24, 32);
    put16(v + 32 + 8, 16);
    put16(v + 32 + 12, NTFS_IE_LAST);
    return 48;
}

int ntfs_create(ntfs_volume *vol, uint64_t parent, const char *utf8, int is_dir, uint64_t *out_record)
{
    uint16_t name[MAX_UNITS];
    uint32_t length = 0;
    int rc = guarded_new_name(vol, utf8, name, &length);
    if (rc < 0)
        return rc;

    ntfs_cache_entry *prec = nullptr;
    if ((rc = ntfs_mft_open(vol, parent, &prec)) < 0)
        return rc;
    if (!(le16(prec->data + NTFS_REC_FLAGS) & NTFS_RECORD_IS_DIRECTORY)) {
        ntfs_cache_put(vol, prec);
        return NTFS_ENOTDIR;
    }
    uint64_t parent_ref = file_reference(prec->data, parent);
    uint32_t security = 0;
    int off = ntfs_rec_find(vol, prec->data, NTFS_AT_STANDARD_INFORMATION, nullptr, 0);
    if (off > 0 && prec->data[off + NTFS_ATTR_NONRESIDENT] == 0 && ntfs_attr_value_length_of(prec->data + off) >= 72)
        security = le32(ntfs_attr_value_of(prec->data + off) + 52);
    ntfs_cache_put(vol, prec);

    if ((rc = name_free(vol, parent, name, length)) < 0)
        return rc;

    uint64_t number = 0;
    ntfs_cache_entry *rec = nullptr;
    if ((rc = ntfs_mft_alloc(vol, &number, &rec)) < 0) {
        ntfs_op_end(vol);
        return rc;
    }
    uint64_t now = ntfs_time_now();
    uint8_t si[72] = {};
    for (int i = 0; i < 4; i++)
        put64(si + 8 * i, now);
    put32(si + NTFS_SI_ATTRIBUTES, is_dir ? 0u : static_cast<uint32_t>(NTFS_FILE_ATTR_ARCHIVE));
    put32(si + 52, security);
    uint8_t fn[NTFS_FN_NAME + 2 * MAX_UNITS] = {};
    put64(fn + NTFS_FN_PARENT, parent_ref);
    for (int i = 0; i < 4; i++)
        put64(fn + NTFS_FN_CREATION + 8 * i, now);
    put32(fn + NTFS_FN_ATTRIBUTES, is_dir ? NTFS_FILE_ATTR_DIRECTORY : NTFS_FILE_ATTR_ARCHIVE);
    fn[NTFS_FN_NAME_LENGTH] = static_cast<uint8_t>(length);
    fn[NTFS_FN_NAMESPACE] = NTFS_NS_POSIX;
    std::memcpy(fn + NTFS_FN_NAME, name, 2 * length);
    uint32_t fn_length = NTFS_FN_NAME + 2 * length;

    uint8_t attr[24 + 8 + NTFS_FN_NAME + 2 * MAX_UNITS + 8];
    uint32_t alen = ntfs_build_resident(attr, NTFS_AT_STANDARD_INFORMATION, nullptr, 0, si, sizeof si, 0);
    rc = ntfs_rec_insert_attr(vol, rec->data, attr, alen, nullptr);
    if (rc == 0) {
        alen = ntfs_build_resident(attr, NTFS_AT_FILE_NAME, nullptr, 0, fn, fn_length, 1);
        rc = ntfs_rec_insert_attr(vol, rec->data, attr, alen, nullptr);
    }
    if (rc == 0 && is_dir) {
        uint8_t root[48];
        build_index_root(vol, root);
        alen = ntfs_build_resident(attr, NTFS_AT_INDEX_ROOT, NTFS_NAME_I30, 4, root, sizeof root, 0);
        rc = ntfs_rec_insert_attr(vol, rec->data, attr, alen, nullptr);
        put16(rec->data + NTFS_REC_FLAGS, NTFS_RECORD_IN_USE | NTFS_RECORD_IS_DIRECTORY);
    } else if (rc == 0) {
        alen = ntfs_build_resident(attr, NTFS_AT_DATA, nullptr, 0, nullptr, 0, 0);
        rc = ntfs_rec_insert_attr(vol, rec->data, attr, alen, nullptr);
    }
    put16(rec->data + NTFS_REC_LINKS, 1);
    ntfs_cache_dirty(vol, rec);
    uint64_t ref = file_reference(rec->data, number);
    if (rc == 0)
        rc = ntfs_dir_insert(vol, parent, fn, fn_length, ref);
    if (rc < 0) {
        ntfs_acache_drop(vol, number);
        ntfs_mft_free(vol, number, rec);
        ntfs_cache_put(vol, rec);
        ntfs_op_end(vol);
        return rc;
    }
    ntfs_cache_put(vol, rec);
    ntfs_touch(vol, parent);
    if (out_record)
        *out_record = number;
    ntfs_op_end(vol);
    return 0;
}

/* ---- unlink --------------------------------------------------------------- */

/* A $FILE_NAME of a file and the record that holds it. */
struct name_at {
    uint64_t record;
    uint16_t instance;
    uint32_t length;
    uint8_t value[NTFS_FN_NAME + 2 * MAX_UNITS];
};

/* The names of a file over all its records (the extension records its
 * attribute list names too): those under `parent`, or all when parent is
 * ~0; no more than `most`. */
static int names_of(ntfs_volume *vol, uint64_t record, uint64_t parent, std::vector<name_at> *out,
                    size_t most = SIZE_MAX)
{
    ntfs_inode inode;
    int rc = ntfs_inode_open(vol, record, &inode);
    if (rc < 0)
        return rc;
    ntfs_attr_iter it;
    ntfs_iter_init(&it, &inode);
    while (out->size() < most && (rc = ntfs_iter_next(&it)) == 1) {
        const uint8_t *a = ntfs_iter_attr(&it);
        uint32_t length = ntfs_attr_value_length_of(a);
        if (ntfs_attr_type_of(a) != NTFS_AT_FILE_NAME || a[NTFS_ATTR_NONRESIDENT] != 0 || length < NTFS_FN_NAME)
            continue;
        const uint8_t *fn = ntfs_attr_value_of(a);
        if (NTFS_FN_NAME + 2u * fn[NTFS_FN_NAME_LENGTH] > length ||
            (parent != ~0ull && (le64(fn + NTFS_FN_PARENT) & NTFS_REF_MASK) != parent))
            continue;
        name_at n;
        n.record = it.current_record;
        n.instance = le16(a + NTFS_ATTR_INSTANCE);
        n.length = length < sizeof n.value ? length : static_cast<uint32_t>(sizeof n.value);
        std::memcpy(n.value, fn, n.length);
        try {
            out->push_back(n);
        } catch (const std::bad_alloc &) {
            rc = NTFS_ENOMEM;
            break;
        }
    }
    ntfs_iter_end(&it);
    ntfs_inode_close(&inode);
    return rc < 0 ? rc : 0;
}

/* Of a file's names under one parent: the one spelt `name` (the same
 * units first, else equal through $UpCase), -1 when none; *partner gets
 * its DOS or Win32 partner, -1 when it has none. */
static int pick_name(const ntfs_volume *vol, const std::vector<name_at> &names, const uint16_t *name, uint32_t length,
                     int *partner)
{
    int found = -1, folded = -1;
    for (size_t i = 0; i < names.size() && found < 0; i++) {
        const uint8_t *fn = names[i].value;
        uint32_t units = fn[NTFS_FN_NAME_LENGTH];
        if (units == length && std::memcmp(fn + NTFS_FN_NAME, name, 2 * length) == 0)
            found = static_cast<int>(i);
        else if (folded < 0 && ntfs_name_cmp(vol, name, length, reinterpret_cast<const uint16_t *>(fn + NTFS_FN_NAME), units) == 0)
            folded = static_cast<int>(i);
    }
    if (found < 0)
        found = folded;
    *partner = -1;
    if (found < 0)
        return -1;
    uint8_t ns = names[static_cast<size_t>(found)].value[NTFS_FN_NAMESPACE];
    uint8_t want = ns == NTFS_NS_WIN32 ? NTFS_NS_DOS : ns == NTFS_NS_DOS ? NTFS_NS_WIN32 : 0xFF;
    for (size_t i = 0; i < names.size() && want != 0xFF && *partner < 0; i++)
        if (static_cast<int>(i) != found && names[i].value[NTFS_FN_NAMESPACE] == want)
            *partner = static_cast<int>(i);
    return found;
}

/* The names of a file (as names_of) and which of them is spelt `name` (as
 * pick_name); -5 when none is. */
static int find_listed_name(ntfs_volume *vol, uint64_t record, uint64_t parent, const uint16_t *name,
                            uint32_t length, std::vector<name_at> *names, int *found, int *partner)
{
    int rc = names_of(vol, record, parent, names);
    if (rc < 0)
        return rc;
    *found = pick_name(vol, *names, name, length, partner);
    return *found < 0 ? NTFS_EIO : 0;
}

/* Removes one listed name from a file's records. */
static int remove_listed_name(ntfs_volume *vol, ntfs_cache_entry *rec, uint64_t record, uint64_t where, uint16_t instance)
{
    return ntfs_al_replace(vol, rec, record, NTFS_AT_FILE_NAME, where, instance, nullptr, 0);
}

/* What an unlink needs to know, found before anything changes. */
struct unlink_plan {
    uint64_t record;
    uint64_t parent;
    bool is_dir;
    bool has_list;
    uint16_t name[MAX_UNITS];
    uint32_t name_length;
    uint16_t partner[MAX_UNITS];
    uint32_t partner_length;
    bool has_partner;
    /* a listed file: where the name and its partner are */
    uint64_t name_record, partner_record;
    uint16_t name_instance, partner_instance;
    uint8_t key[NTFS_FN_NAME + 2 * MAX_UNITS]; /* the $FILE_NAME value, to put the entry back */
    uint32_t key_length;
    uint64_t ref;
};

static void copy_name(const uint8_t *fn, uint16_t *out, uint32_t *length)
{
    *length = fn[NTFS_FN_NAME_LENGTH];
    std::memcpy(out, fn + NTFS_FN_NAME, 2 * *length);
}

static int unlink_prepare(ntfs_volume *vol, uint64_t parent, const uint16_t *name, uint32_t length, uint64_t record,
                          unlink_plan *p)
{
    ntfs_cache_entry *rec = nullptr;
    int rc = ntfs_mft_open(vol, record, &rec);
    if (rc < 0)
        return rc == NTFS_ENOENT ? NTFS_EIO : rc;
    std::memset(p, 0, sizeof *p);
    p->record = record;
    p->parent = parent;
    p->is_dir = le16(rec->data + NTFS_REC_FLAGS) & NTFS_RECORD_IS_DIRECTORY;
    p->has_list = ntfs_rec_has_attr_list(vol, rec->data);
    p->ref = file_reference(rec->data, record);
    if (p->is_dir) {
        rc = ntfs_dir_is_empty(vol, record);
        if (rc == 0)
            rc = NTFS_ENOTEMPTY;
        if (rc < 0) {
            ntfs_cache_put(vol, rec);
            return rc;
        }
        rc = 0;
    }
    if (p->has_list) {
        ntfs_cache_put(vol, rec);
        std::vector<name_at> names;
        int found = -1, partner = -1;
        if ((rc = find_listed_name(vol, record, parent, name, length, &names, &found, &partner)) < 0)
            return rc;
        const name_at &n = names[static_cast<size_t>(found)];
        copy_name(n.value, p->name, &p->name_length);
        p->key_length = n.length;
        std::memcpy(p->key, n.value, n.length);
        p->name_record = n.record;
        p->name_instance = n.instance;
        if (partner >= 0) {
            const name_at &q = names[static_cast<size_t>(partner)];
            copy_name(q.value, p->partner, &p->partner_length);
            p->partner_record = q.record;
            p->partner_instance = q.instance;
            p->has_partner = true;
        }
        return 0;
    }
    int off = ntfs_find_name_attr(vol, rec->data, parent, name, length);
    if (off <= 0) {
        ntfs_cache_put(vol, rec);
        return NTFS_EIO;
    }
    const uint8_t *fn = ntfs_attr_value_of(rec->data + off);
    copy_name(fn, p->name, &p->name_length);
    p->key_length = ntfs_attr_value_length_of(rec->data + off);
    if (p->key_length > sizeof p->key)
        p->key_length = sizeof p->key;
    std::memcpy(p->key, fn, p->key_length);
    int partner = ntfs_find_name_partner(vol, rec->data, parent, static_cast<uint32_t>(off));
    if (partner > 0) {
        copy_name(ntfs_attr_value_of(rec->data + partner), p->partner, &p->partner_length);
        p->has_partner = true;
    }
    ntfs_cache_put(vol, rec);
    return rc;
}

/* Removes the name (and its DOS partner) from the parent's index: through
 * the held path when the search that found the file held it (let go either
 * way). When the partner cannot be removed, the name goes back and the
 * error is answered, so the index never lists half a pair. */
static int unlink_index(ntfs_volume *vol, const unlink_plan *p, ntfs_dir_held *held = nullptr)
{
    const uint16_t *held_name = nullptr;
    uint32_t held_length = held ? ntfs_dir_held_name(held, &held_name) : 0;
    int rc;
    if (held && held_length == p->name_length && std::memcmp(held_name, p->name, 2 * held_length) == 0) {
        rc = ntfs_dir_remove_held(held);
    } else {
        /* The search met another spelling than the record's name (two names
         * of one file equal under $UpCase): remove the record's by name. */
        ntfs_dir_let_go(held);
        rc = ntfs_dir_remove(vol, p->parent, p->name, p->name_length);
    }
    if (rc < 0 || !p->has_partner)
        return rc;
    rc = ntfs_dir_remove(vol, p->parent, p->partner, p->partner_length);
    if (rc < 0 && ntfs_dir_insert(vol, p->parent, p->key, p->key_length, p->ref) < 0)
        vol->failed = 1;
    return rc;
}

/* Frees the clusters of every non-resident attribute of one record image. */
static int free_record_clusters(ntfs_volume *vol, const uint8_t *image)
{
    for (int off = ntfs_rec_attr_first(vol, image); off > 0; off = ntfs_rec_attr_next(vol, image, static_cast<uint32_t>(off))) {
        const uint8_t *a = image + off;
        if (!a[NTFS_ATTR_NONRESIDENT])
            continue;
        uint32_t pairs = le16(a + NTFS_ATTR_PAIRS_OFFSET);
        uint32_t length = ntfs_attr_length_of(a);
        if (pairs < 64 || pairs >= length)
            continue;
        ntfs_runlist rl = {};
        uint64_t lowest = le64(a + NTFS_ATTR_LOWEST_VCN);
        int rc = lowest ? ntfs_rl_append(&rl, NTFS_LCN_HOLE, lowest) : 0;
        if (rc == NTFS_ENOMEM) {
            ntfs_rl_free(&rl);
            return rc;
        }
        if (rc == 0 && ntfs_rl_decode(vol, &rl, a + pairs, length - pairs, lowest) == 0)
            ntfs_cluster_free_rl(vol, &rl, 0);
        ntfs_rl_free(&rl);
    }
    return 0;
}

/* Collects the extension records a file's attribute list names. */
static int collect_extensions(ntfs_volume *vol, uint64_t record, uint64_t **out, uint64_t *count)
{
    *out = nullptr;
    *count = 0;
    ntfs_inode inode;
    int rc = ntfs_inode_open(vol, record, &inode);
    if (rc < 0 || !inode.attr_list) {
        if (rc == 0)
            ntfs_inode_close(&inode);
        return rc == NTFS_ENOMEM ? rc : 0;
    }
    uint64_t capacity = 0;
    for (uint32_t pos = 0; pos + NTFS_AL_MIN_LENGTH <= inode.attr_list_length;) {
        const uint8_t *e = inode.attr_list + pos;
        uint32_t len = le16(e + NTFS_AL_LENGTH);
        if (len < NTFS_AL_MIN_LENGTH)
            break;
        uint64_t n = le64(e + NTFS_AL_REFERENCE) & NTFS_REF_MASK;
        pos += len;
        if (n < NTFS_FIRST_USER_RECORD || n >= vol->record_count || n == record)
            continue;
        bool seen = false;
        for (uint64_t i = 0; i < *count; i++)
            seen = seen || (*out)[i] == n;
        if (seen)
            continue;
        if (*count == capacity) {
            capacity = capacity ? capacity * 2 : 8;
            uint64_t *grown = static_cast<uint64_t *>(realloc(*out, capacity * sizeof(uint64_t)));
            if (!grown) {
                ntfs_inode_close(&inode);
                return NTFS_ENOMEM;
            }
            *out = grown;
        }
        (*out)[(*count)++] = n;
    }
    ntfs_inode_close(&inode);
    return 0;
}

/* Whether a record may own cached index blocks: only one with an
 * $INDEX_ALLOCATION does (folders, or a record with an index some other
 * way). Dropping a plain file's blocks would walk the whole cache for
 * nothing, which made every unlink cost as much as the cache is big. */
static bool has_index_allocation(ntfs_volume *vol, uint64_t record)
{
    ntfs_cache_entry *e = nullptr;
    if (ntfs_mft_get(vol, record, &e) < 0)
        return true;
    bool found = false;
    int at;
    for (at = ntfs_rec_attr_first(vol, e->data); at > 0 && !found;
         at = ntfs_rec_attr_next(vol, e->data, static_cast<uint32_t>(at)))
        found = ntfs_attr_type_of(e->data + at) == NTFS_AT_INDEX_ALLOCATION;
    found = found || at < 0; /* a malformed record: drop to be safe */
    ntfs_cache_put(vol, e);
    return found;
}

/* Releases the records of a file that lost its last name. */
static int release_file(ntfs_volume *vol, uint64_t record, bool is_dir, const uint8_t *copy)
{
    uint64_t *ext = nullptr, count = 0;
    int rc = collect_extensions(vol, record, &ext, &count);
    ntfs_acache_drop(vol, record);
    if (is_dir || count > 0 || has_index_allocation(vol, record))
        ntfs_cache_drop_owner(vol, static_cast<int64_t>(record));
    dup_forget(vol, record);
    if (rc < 0)
        return rc;
    for (uint64_t i = 0; i <= count; i++) {
        uint64_t n = i < count ? ext[i] : record;
        ntfs_cache_entry *e = nullptr;
        if (ntfs_mft_get(vol, n, &e) < 0)
            continue;
        const uint8_t *r = e->data;
        bool ours = (le16(r + NTFS_REC_FLAGS) & NTFS_RECORD_IN_USE) &&
                    (n == record ? le64(r + NTFS_REC_BASE) == 0 : (le64(r + NTFS_REC_BASE) & NTFS_REF_MASK) == record);
        if (ours) {
            free_record_clusters(vol, r);
            if (!is_dir && (n != record || copy))
                ntfs_mft_retire(vol, n, e, n == record ? copy : nullptr);
            else
                ntfs_mft_free(vol, n, e);
        }
        ntfs_cache_put(vol, e);
    }
    free(ext);
    return 0;
}

/* Updates the record after its index entries are gone. */
static int unlink_record(ntfs_volume *vol, const unlink_plan *p)
{
    ntfs_cache_entry *rec = nullptr;
    int rc = ntfs_mft_open(vol, p->record, &rec);
    if (rc < 0)
        return rc;
    uint16_t links = le16(rec->data + NTFS_REC_LINKS);
    if (p->has_list && (p->has_partner ? 2 : 1) < links) {
        /* A name of several goes from whichever record holds it. */
        rc = remove_listed_name(vol, rec, p->record, p->name_record, p->name_instance);
        if (rc == 0 && p->has_partner)
            rc = remove_listed_name(vol, rec, p->record, p->partner_record, p->partner_instance);
        if (rc < 0)
            vol->failed = 1; /* its index entries are gone already */
        put16(rec->data + NTFS_REC_LINKS, static_cast<uint16_t>(links - (p->has_partner ? 2 : 1)));
        ntfs_cache_dirty(vol, rec);
        ntfs_si_touch(vol, rec, NTFS_TOUCH_CHANGE);
        ntfs_cache_put(vol, rec);
        ntfs_dup_mark(vol, p->record);
        return rc;
    }
    int off = ntfs_find_name_attr(vol, rec->data, p->parent, p->name, p->name_length);
    int partner = off > 0 && p->has_partner ? ntfs_find_name_partner(vol, rec->data, p->parent, static_cast<uint32_t>(off)) : 0;
    uint32_t removing = (off > 0 ? 1 : 0) + (partner > 0 ? 1 : 0);
    if (p->has_list)
        removing = p->has_partner ? 2 : 1; /* the file's last names, wherever they are */
    bool last = removing >= links;
    uint8_t *copy = nullptr;
    if (last && !p->is_dir) {
        copy = static_cast<uint8_t *>(malloc(vol->record_size));
        if (copy)
            std::memcpy(copy, rec->data, vol->record_size);
    }
    if (off > 0 && partner > 0) {
        int hi = off > partner ? off : partner, lo = off > partner ? partner : off;
        ntfs_rec_remove_attr(vol, rec->data, static_cast<uint32_t>(hi));
        ntfs_rec_remove_attr(vol, rec->data, static_cast<uint32_t>(lo));
    } else if (off > 0) {
        ntfs_rec_remove_attr(vol, rec->data, static_cast<uint32_t>(off));
    }
    put16(rec->data + NTFS_REC_LINKS, static_cast<uint16_t>(links > removing ? links - removing : 0));
    ntfs_cache_dirty(vol, rec);
    if (!last) {
        ntfs_si_touch(vol, rec, NTFS_TOUCH_CHANGE);
        ntfs_cache_put(vol, rec);
        ntfs_dup_mark(vol, p->record);
        return 0;
    }
    ntfs_cache_put(vol, rec);
    rc = release_file(vol, p->record, p->is_dir, copy);
    free(copy);
    return rc;
}

int ntfs_unlink_entry(ntfs_volume *vol, uint64_t parent, const uint16_t *name, uint32_t length, uint64_t record)
{
    unlink_plan *p = static_cast<unlink_plan *>(malloc(sizeof *p));
    if (!p)
        return NTFS_ENOMEM;
    int rc = unlink_prepare(vol, parent, name, length, record, p);
    if (rc == 0)
        rc = unlink_index(vol, p);
    if (rc == 0)
        rc = unlink_record(vol, p);
    free(p);
    return rc;
}

/* Removes a name from its folder: one search finds the file and keeps the
 * path to its entry, which the removal then takes (folders whose root may
 * live in an extension record search again). `expected` is the record the
 * name must lead to, ~0 for any. */
static int unlink_name(ntfs_volume *vol, uint64_t parent, const char *utf8, uint64_t expected)
{
    uint16_t name[MAX_UNITS];
    uint32_t length = 0;
    int rc = guarded_name(vol, utf8, name, &length);
    if (rc < 0)
        return rc;
    if (is_dot_or_dotdot(name, length))
        return NTFS_EINVAL;
    uint64_t ref = 0, record = 0;
    ntfs_dir_held *held = nullptr;
    rc = ntfs_dir_hold(vol, parent, name, length, &held, &ref);
    if (rc == NTFS_EOPNOTSUPP)
        rc = ntfs_dir_lookup_ref(vol, parent, name, length, &ref);
    record = ref & NTFS_REF_MASK;
    if (rc == 0 && expected != ~0ull && record != expected)
        rc = NTFS_ESTALE;
    else if (rc == 0 && record < NTFS_FIRST_USER_RECORD)
        rc = NTFS_EPERM;
    if (rc < 0) {
        ntfs_dir_let_go(held);
        return rc;
    }
    unlink_plan *p = static_cast<unlink_plan *>(malloc(sizeof *p));
    rc = p ? unlink_prepare(vol, parent, name, length, record, p) : NTFS_ENOMEM;
    if (rc == 0) {
        rc = unlink_index(vol, p, held);
        if (rc == 0)
            rc = unlink_record(vol, p);
    } else {
        ntfs_dir_let_go(held);
    }
    free(p);
    if (rc == 0 || rc == NTFS_ENOMEM)
        ntfs_touch(vol, parent);
    ntfs_op_end(vol);
    return rc;
}

int ntfs_unlink(ntfs_volume *vol, uint64_t parent, const char *utf8)
{
    return unlink_name(vol, parent, utf8, ~0ull);
}

int ntfs_unlink_record(ntfs_volume *vol, uint64_t parent, const char *utf8, uint64_t record)
{
    return unlink_name(vol, parent, utf8, record);
}

/* ---- rename --------------------------------------------------------------- */

static bool same_units(const uint16_t *a, uint32_t al, const uint16_t *b, uint32_t bl)
{
    return al == bl && std::memcmp(a, b, 2 * al) == 0;
}

/* True when `dir` lies on the way from `from` up to the root, and also
 * when the way cannot be followed (an unreadable parent, too many steps):
 * a move that might make a cycle is refused. */
static bool may_be_ancestor(ntfs_volume *vol, uint64_t dir, uint64_t from)
{
    uint64_t current = from;
    for (int steps = 0; steps < 4096; steps++) {
        if (current == dir)
            return true;
        if (current == NTFS_ROOT_RECORD)
            return false;
        uint64_t parent = 0;
        if (ntfs_get_parent(vol, current, &parent) < 0)
            return true;
        current = parent;
    }
    return true;
}

/* Gives a marked target its link count back (the rename did not happen). */
static void unmark_replaced(ntfs_volume *vol, const unlink_plan *target, uint16_t links)
{
    ntfs_cache_entry *rec = nullptr;
    if (ntfs_mft_open(vol, target->record, &rec) < 0) {
        vol->failed = 1;
        return;
    }
    put16(rec->data + NTFS_REC_LINKS, links);
    ntfs_cache_dirty(vol, rec);
    ntfs_cache_put(vol, rec);
}

/*
 * A rename over a name changes two records: the source takes the name and
 * the file that held it loses it. That file is first written with a link
 * count of 0 (its names kept), then the source and the indexes reach the
 * device, and only then does it lose the name (and, with its last one,
 * its records). Whatever a cut or a failed write leaves, the repair
 * settles it: a name of a record without links that another file holds
 * was taken by the rename and goes; the record keeps its other names, with
 * their number as its link count, or goes with its last one.
 * The link count as it was is left in *links.
 */
static int mark_replaced(ntfs_volume *vol, const unlink_plan *target, uint16_t *links)
{
    ntfs_cache_entry *rec = nullptr;
    int rc = ntfs_mft_open(vol, target->record, &rec);
    if (rc < 0)
        return rc == NTFS_ENOENT ? NTFS_EIO : rc;
    *links = le16(rec->data + NTFS_REC_LINKS);
    put16(rec->data + NTFS_REC_LINKS, 0);
    ntfs_cache_dirty(vol, rec);
    ntfs_cache_put(vol, rec);
    rc = ntfs_flush_all(vol);
    if (rc < 0)
        unmark_replaced(vol, target, *links);
    return rc;
}

int ntfs_rename(ntfs_volume *vol, uint64_t old_parent, const char *old_utf8, uint64_t new_parent, const char *new_utf8)
{
    uint16_t old_name[MAX_UNITS], new_name[MAX_UNITS];
    uint32_t old_length = 0, new_length = 0;
    int rc = guarded_name(vol, old_utf8, old_name, &old_length);
    if (rc < 0)
        return rc;
    if ((rc = convert_name(new_utf8, new_name, &new_length)) < 0)
        return rc;
    if (!ntfs_name_valid(new_name, new_length))
        return NTFS_EINVAL;

    uint64_t src_ref = 0, src = 0;
    if ((rc = named_user_file(vol, old_parent, old_name, old_length, &src_ref, &src)) < 0)
        return rc;
    int src_dir = 0;
    if ((rc = ntfs_mft_is_dir(vol, src, &src_dir)) < 0)
        return rc == NTFS_ENOENT ? NTFS_EIO : rc;

    uint64_t target_ref = 0;
    bool has_target = false;
    rc = ntfs_dir_lookup_ref(vol, new_parent, new_name, new_length, &target_ref);
    if (rc < 0 && rc != NTFS_ENOENT)
        return rc;
    if (rc == 0) {
        uint64_t target = target_ref & NTFS_REF_MASK;
        if (target == src) {
            bool spelling = old_parent == new_parent &&
                            ntfs_name_cmp(vol, old_name, old_length, new_name, new_length) == 0 &&
                            !same_units(old_name, old_length, new_name, new_length);
            if (!spelling)
                return 0;
        } else {
            if (target < NTFS_FIRST_USER_RECORD)
                return NTFS_EPERM;
            int target_dir = 0;
            if ((rc = ntfs_mft_is_dir(vol, target, &target_dir)) < 0)
                return rc == NTFS_ENOENT ? NTFS_EIO : rc;
            if (!target_dir && src_dir)
                return NTFS_ENOTDIR;
            if (target_dir && !src_dir)
                return NTFS_EISDIR;
            has_target = true;
        }
    }
    if (src_dir && new_parent != old_parent && may_be_ancestor(vol, src, new_parent))
        return NTFS_EINVAL;

    /* The source's names: the kept (non-DOS) one and a dropped DOS partner. */
    ntfs_cache_entry *rec = nullptr;
    if ((rc = ntfs_mft_open(vol, src, &rec)) < 0)
        return rc == NTFS_ENOENT ? NTFS_EIO : rc;
    bool has_list = ntfs_rec_has_attr_list(vol, rec->data);
    uint8_t old_fn[NTFS_FN_NAME + 2 * MAX_UNITS], new_fn[NTFS_FN_NAME + 2 * MAX_UNITS];
    uint32_t old_fn_length = 0;
    uint16_t kept_name[MAX_UNITS], dos_name[MAX_UNITS];
    uint32_t kept_length = 0, dos_length = 0;
    uint32_t old_attr_value = 0;
    int partner = 0;
    /* a listed file: where the kept name and its DOS partner are */
    name_at kept_at = {}, dos_at = {};
    if (has_list) {
        ntfs_cache_put(vol, rec);
        std::vector<name_at> names;
        int found = -1, other = -1;
        if ((rc = find_listed_name(vol, src, old_parent, old_name, old_length, &names, &found, &other)) < 0)
            return rc;
        if (other >= 0 && names[static_cast<size_t>(found)].value[NTFS_FN_NAMESPACE] == NTFS_NS_DOS)
            std::swap(found, other);
        kept_at = names[static_cast<size_t>(found)];
        if (other >= 0) {
            dos_at = names[static_cast<size_t>(other)];
            copy_name(dos_at.value, dos_name, &dos_length);
            partner = 1;
        }
        old_fn_length = kept_at.length;
        std::memcpy(old_fn, kept_at.value, old_fn_length);
        copy_name(old_fn, kept_name, &kept_length);
    } else {
        int off = ntfs_find_name_attr(vol, rec->data, old_parent, old_name, old_length);
        if (off <= 0) {
            ntfs_cache_put(vol, rec);
            return NTFS_EIO;
        }
        partner = ntfs_find_name_partner(vol, rec->data, old_parent, static_cast<uint32_t>(off));
        if (partner > 0 && ntfs_attr_value_of(rec->data + off)[NTFS_FN_NAMESPACE] == NTFS_NS_DOS) {
            int t = off;
            off = partner;
            partner = t;
        }
        old_fn_length = ntfs_attr_value_length_of(rec->data + off);
        if (old_fn_length > sizeof old_fn)
            old_fn_length = sizeof old_fn;
        std::memcpy(old_fn, ntfs_attr_value_of(rec->data + off), old_fn_length);
        copy_name(old_fn, kept_name, &kept_length);
        if (partner > 0)
            copy_name(ntfs_attr_value_of(rec->data + partner), dos_name, &dos_length);
        old_attr_value = (le16(rec->data + off + NTFS_ATTR_VALUE_OFFSET) + old_fn_length + 7) & ~7u;
        ntfs_cache_put(vol, rec);
    }

    int new_fn_length = ntfs_make_file_name(vol, old_fn, new_parent, new_name, new_length, new_fn);
    if (new_fn_length < 0)
        return new_fn_length;
    uint32_t grow = 0;
    bool via_list = has_list; /* the record change goes through the attribute list layer */
    if (!has_list) {
        uint32_t new_attr_value = ((old_attr_value - old_fn_length) + static_cast<uint32_t>(new_fn_length) + 7) & ~7u;
        grow = new_attr_value > old_attr_value ? new_attr_value - old_attr_value : 0;
    }
    if (grow > 0) {
        int64_t room = ntfs_record_room(vol, src);
        if (room >= 0 && room < grow) {
            rc = ntfs_make_room(vol, src, grow);
            if (rc < 0 && src_dir)
                rc = ntfs_dir_shrink_root(vol, src);
            room = ntfs_record_room(vol, src);
        }
        if (room < 0)
            return static_cast<int>(room);
        if (room < grow) {
            if (src_dir)
                return NTFS_NOSPC();
            via_list = true; /* other attributes move out to extension records */
        }
    }

    unlink_plan *target = nullptr;
    if (has_target) {
        target = static_cast<unlink_plan *>(malloc(sizeof *target));
        if (!target)
            return NTFS_ENOMEM;
        rc = unlink_prepare(vol, new_parent, new_name, new_length, target_ref & NTFS_REF_MASK, target);
        if (rc < 0) {
            free(target);
            return rc;
        }
    }

    uint16_t target_links = 0;
    if (target && (rc = mark_replaced(vol, target, &target_links)) < 0) {
        free(target);
        ntfs_op_end(vol);
        return rc;
    }

    rc = ntfs_dir_remove(vol, old_parent, kept_name, kept_length);
    if (rc == 0 && partner > 0 && (rc = ntfs_dir_remove(vol, old_parent, dos_name, dos_length)) < 0) {
        if (ntfs_dir_insert(vol, old_parent, old_fn, old_fn_length, src_ref) < 0)
            vol->failed = 1;
    } else if (rc == 0 && target && (rc = unlink_index(vol, target)) < 0) {
        if (ntfs_dir_insert(vol, old_parent, old_fn, old_fn_length, src_ref) < 0)
            vol->failed = 1;
    }
    if (rc < 0) {
        if (target)
            unmark_replaced(vol, target, target_links);
        free(target);
        ntfs_op_end(vol);
        return rc;
    }

    int insert_rc = ntfs_dir_insert(vol, new_parent, new_fn, static_cast<uint32_t>(new_fn_length), src_ref);
    const uint8_t *final_fn = new_fn;
    uint32_t final_length = static_cast<uint32_t>(new_fn_length);
    if (insert_rc < 0) {
        /* Put everything back: the target's entry, then the old name. */
        if (target && ntfs_dir_insert(vol, new_parent, target->key, target->key_length, target->ref) < 0)
            vol->failed = 1;
        if (ntfs_dir_insert(vol, old_parent, old_fn, old_fn_length, src_ref) < 0)
            vol->failed = 1;
        if (target)
            unmark_replaced(vol, target, target_links);
        final_fn = old_fn;
        final_length = old_fn_length;
    }

    if (via_list && (rc = ntfs_mft_open(vol, src, &rec)) == 0) {
        if (!has_list) {
            /* the names are still in the base record, found there now */
            int koff = ntfs_find_name_attr(vol, rec->data, old_parent, kept_name, kept_length);
            int doff = partner > 0 ? ntfs_find_name_attr(vol, rec->data, old_parent, dos_name, dos_length) : 0;
            kept_at.record = dos_at.record = src;
            kept_at.instance = koff > 0 ? le16(rec->data + koff + NTFS_ATTR_INSTANCE) : 0;
            dos_at.instance = doff > 0 ? le16(rec->data + doff + NTFS_ATTR_INSTANCE) : 0;
            if (koff <= 0 || (partner > 0 && doff <= 0))
                rc = NTFS_EIO;
        }
        if (rc == 0 && partner > 0 && (rc = remove_listed_name(vol, rec, src, dos_at.record, dos_at.instance)) == 0) {
            uint16_t links = le16(rec->data + NTFS_REC_LINKS);
            put16(rec->data + NTFS_REC_LINKS, links > 2 ? links - 1 : 1);
        }
        uint8_t attr[24 + NTFS_FN_NAME + 2 * MAX_UNITS + 8];
        uint32_t alen = ntfs_build_resident(attr, NTFS_AT_FILE_NAME, nullptr, 0, final_fn, final_length, 1);
        if (rc == 0)
            rc = ntfs_al_replace(vol, rec, src, NTFS_AT_FILE_NAME, kept_at.record, kept_at.instance, attr, alen);
        if (rc < 0)
            vol->failed = 1;
        ntfs_cache_dirty(vol, rec);
        ntfs_si_touch(vol, rec, NTFS_TOUCH_CHANGE);
        ntfs_cache_put(vol, rec);
        ntfs_dup_mark(vol, src);
        if (rc < 0 && insert_rc == 0)
            insert_rc = rc;
    } else if (via_list) {
        vol->failed = 1;
    } else if ((rc = ntfs_mft_open(vol, src, &rec)) == 0) {
        if (partner > 0) {
            int doff = ntfs_find_name_attr(vol, rec->data, old_parent, dos_name, dos_length);
            if (doff > 0 && ntfs_attr_value_of(rec->data + doff)[NTFS_FN_NAMESPACE] == NTFS_NS_DOS) {
                ntfs_rec_remove_attr(vol, rec->data, static_cast<uint32_t>(doff));
                uint16_t links = le16(rec->data + NTFS_REC_LINKS);
                put16(rec->data + NTFS_REC_LINKS, links > 2 ? links - 1 : 1);
            }
        }
        int koff = ntfs_find_name_attr(vol, rec->data, old_parent, kept_name, kept_length);
        if (koff <= 0 || ntfs_rec_set_value(vol, rec->data, static_cast<uint32_t>(koff), final_fn, final_length) < 0)
            vol->failed = 1;
        ntfs_cache_dirty(vol, rec);
        ntfs_si_touch(vol, rec, NTFS_TOUCH_CHANGE);
        ntfs_cache_put(vol, rec);
        ntfs_dup_mark(vol, src);
    } else {
        vol->failed = 1;
    }
    if (target && insert_rc == 0) {
        /* The target loses the name once the source holds it on the device;
         * when that write fails it stays marked for the repair. */
        int flush_rc = ntfs_flush_all(vol);
        if (flush_rc == 0) {
            unmark_replaced(vol, target, target_links);
            unlink_record(vol, target);
        } else {
            insert_rc = flush_rc;
        }
    }
    free(target);
    ntfs_touch(vol, old_parent);
    if (new_parent != old_parent)
        ntfs_touch(vol, new_parent);
    ntfs_op_end(vol);
    return insert_rc;
}

/* ---- link ----------------------------------------------------------------- */

int ntfs_link(ntfs_volume *vol, uint64_t record, uint64_t new_parent, const char *utf8)
{
    uint16_t name[MAX_UNITS];
    uint32_t length = 0;
    int rc = guarded_new_name(vol, utf8, name, &length);
    if (rc < 0)
        return rc;
    if (record < NTFS_FIRST_USER_RECORD)
        return NTFS_EPERM;
    if ((rc = name_free(vol, new_parent, name, length)) < 0)
        return rc;

    ntfs_cache_entry *rec = nullptr;
    if ((rc = ntfs_mft_open(vol, record, &rec)) < 0)
        return rc;
    if (le16(rec->data + NTFS_REC_FLAGS) & NTFS_RECORD_IS_DIRECTORY) {
        ntfs_cache_put(vol, rec);
        return NTFS_EPERM;
    }
    /* NTFS keeps at most 1024 names of a file. */
    if (le16(rec->data + NTFS_REC_LINKS) >= 1024) {
        ntfs_cache_put(vol, rec);
        return NTFS_EMLINK;
    }
    bool listed = ntfs_rec_has_attr_list(vol, rec->data);
    uint8_t tmpl_copy[NTFS_FN_NAME];
    {
        /* any name of the file lends the times and sizes: the first one
         * (a file near its 1024 names would be read whole for each link) */
        std::vector<name_at> names;
        rc = names_of(vol, record, ~0ull, &names, 1);
        if (rc == 0 && names.empty())
            rc = NTFS_EIO;
        if (rc < 0) {
            ntfs_cache_put(vol, rec);
            return rc;
        }
        std::memcpy(tmpl_copy, names[0].value, NTFS_FN_NAME);
    }
    uint8_t fn[NTFS_FN_NAME + 2 * MAX_UNITS];
    int fn_length = ntfs_make_file_name(vol, tmpl_copy, new_parent, name, length, fn);
    if (fn_length < 0) {
        ntfs_cache_put(vol, rec);
        return fn_length;
    }
    uint8_t attr[24 + NTFS_FN_NAME + 2 * MAX_UNITS + 8];
    uint32_t alen = ntfs_build_resident(attr, NTFS_AT_FILE_NAME, nullptr, 0, fn, static_cast<uint32_t>(fn_length), 1);
    uint32_t at = 0;
    rc = listed ? NTFS_ENOSPC : ntfs_rec_insert_attr(vol, rec->data, attr, alen, &at);
    if (rc == NTFS_ENOSPC && !listed) {
        if (ntfs_stream_make_room_in(vol, rec, record, alen, nullptr) == 0)
            rc = ntfs_rec_insert_attr(vol, rec->data, attr, alen, &at);
    }
    if (rc == NTFS_ENOSPC) {
        /* other attributes move out to extension records */
        rc = ntfs_al_replace(vol, rec, record, 0, 0, 0, attr, alen);
        listed = rc == 0 || ntfs_rec_has_attr_list(vol, rec->data);
    }
    if (rc < 0) {
        ntfs_cache_put(vol, rec);
        ntfs_op_end(vol);
        return rc;
    }
    ntfs_cache_dirty(vol, rec);
    uint64_t ref = file_reference(rec->data, record);
    ntfs_cache_put(vol, rec);
    rc = ntfs_dir_insert(vol, new_parent, fn, static_cast<uint32_t>(fn_length), ref);
    if ((ntfs_mft_open(vol, record, &rec)) == 0) {
        if (rc < 0) {
            int off = ntfs_find_name_attr(vol, rec->data, new_parent, name, length);
            if (off > 0 && listed) {
                if (remove_listed_name(vol, rec, record, record, le16(rec->data + off + NTFS_ATTR_INSTANCE)) < 0)
                    vol->failed = 1;
            } else if (off > 0) {
                ntfs_rec_remove_attr(vol, rec->data, static_cast<uint32_t>(off));
            }
        } else {
            put16(rec->data + NTFS_REC_LINKS, static_cast<uint16_t>(le16(rec->data + NTFS_REC_LINKS) + 1));
            ntfs_si_touch(vol, rec, NTFS_TOUCH_CHANGE);
        }
        ntfs_cache_dirty(vol, rec);
        ntfs_cache_put(vol, rec);
    }
    if (rc == 0) {
        ntfs_dup_mark(vol, record);
        ntfs_touch(vol, new_parent);
    }
    ntfs_op_end(vol);
    return rc;
}

/* ---- data ----------------------------------------------------------------- */

static int ensure_data(ntfs_volume *vol, uint64_t record)
{
    if (record < NTFS_FIRST_USER_RECORD)
        return NTFS_EPERM;
    ntfs_cache_entry *rec = nullptr;
    int rc = ntfs_mft_open(vol, record, &rec);
    if (rc < 0)
        return rc;
    bool dir = le16(rec->data + NTFS_REC_FLAGS) & NTFS_RECORD_IS_DIRECTORY;
    bool list = ntfs_rec_has_attr_list(vol, rec->data);
    int off = ntfs_rec_find(vol, rec->data, NTFS_AT_DATA, nullptr, 0);
    ntfs_cache_put(vol, rec);
    if (dir)
        return NTFS_EISDIR;
    if (off < 0)
        return off;
    if (off == 0 && !list)
        return ntfs_stream_create(vol, record, NTFS_AT_DATA, nullptr, 0);
    return 0;
}

/* Rewrites a file whose record has an attribute list so that it fits its
 * base record again; *rewritten tells whether it was. */
int ntfs_compact_listed(ntfs_volume *vol, uint64_t record, int *rewritten)
{
    *rewritten = 0;
    ntfs_cache_entry *rec = nullptr;
    int rc = ntfs_mft_open(vol, record, &rec);
    if (rc < 0)
        return rc;
    bool list = ntfs_rec_has_attr_list(vol, rec->data);
    ntfs_cache_put(vol, rec);
    if (!list)
        return 0;
    return ntfs_defrag_file(vol, record, rewritten);
}

/* Runs change() (a change to one of the file's streams); where the file's
 * attribute list leaves it no room (-45), compacts the file into its base
 * record and runs it once more. */
template <typename Change> static int64_t compacting(ntfs_volume *vol, uint64_t record, Change change)
{
    int64_t rc = change();
    if (rc == NTFS_EOPNOTSUPP) {
        int rewritten = 0;
        if (ntfs_compact_listed(vol, record, &rewritten) == 0 && rewritten)
            rc = change();
    }
    return rc;
}

int64_t ntfs_write(ntfs_volume *vol, uint64_t record, uint64_t offset, const void *buffer, uint64_t length)
{
    int rc = ntfs_write_guard(vol, 0);
    if (rc < 0)
        return rc;
    if (!buffer && length > 0)
        return NTFS_EINVAL;
    if ((rc = ensure_data(vol, record)) < 0)
        return rc;
    int64_t n = compacting(vol, record, [&] {
        return ntfs_stream_write(vol, record, NTFS_AT_DATA, nullptr, 0, offset, buffer, length);
    });
    if (n == NTFS_ENOATTR)
        n = NTFS_EIO;
    if (n > 0)
        ntfs_touch(vol, record);
    ntfs_op_end(vol);
    return n;
}

int ntfs_truncate(ntfs_volume *vol, uint64_t record, uint64_t size)
{
    int rc = ntfs_write_guard(vol, 0);
    if (rc < 0)
        return rc;
    if ((rc = ensure_data(vol, record)) < 0)
        return rc;
    rc = static_cast<int>(compacting(vol, record, [&] {
        return ntfs_stream_truncate(vol, record, NTFS_AT_DATA, nullptr, 0, size, 0);
    }));
    if (rc == NTFS_ENOATTR)
        rc = NTFS_EIO;
    if (rc == 0)
        ntfs_touch(vol, record);
    ntfs_op_end(vol);
    return rc;
}

/* ---- times, attributes, label --------------------------------------------- */

/* The resident $STANDARD_INFORMATION value of a record with at least min bytes. */
static uint8_t *si_value(ntfs_volume *vol, ntfs_cache_entry *rec, uint32_t min)
{
    int off = ntfs_rec_find(vol, rec->data, NTFS_AT_STANDARD_INFORMATION, nullptr, 0);
    if (off <= 0 || rec->data[off + NTFS_ATTR_NONRESIDENT] != 0 || ntfs_attr_value_length_of(rec->data + off) < min)
        return nullptr;
    return ntfs_attr_value_of(rec->data + off);
}

/* Runs edit() on the resident $STANDARD_INFORMATION value (at least min
 * bytes) of a record, sets its change time and has the names refreshed. */
template <typename Edit> static int edit_si(ntfs_volume *vol, uint64_t record, uint32_t min, Edit edit)
{
    ntfs_cache_entry *rec = nullptr;
    int rc = ntfs_mft_open(vol, record, &rec);
    if (rc < 0)
        return rc;
    uint8_t *si = si_value(vol, rec, min);
    if (!si) {
        ntfs_cache_put(vol, rec);
        return NTFS_EIO;
    }
    edit(si);
    put64(si + NTFS_SI_CHANGE, ntfs_time_now());
    ntfs_cache_dirty(vol, rec);
    ntfs_cache_put(vol, rec);
    ntfs_dup_mark(vol, record);
    ntfs_op_end(vol);
    return 0;
}

int ntfs_settimes(ntfs_volume *vol, uint64_t record, const ntfs_times *times)
{
    int rc = ntfs_write_guard(vol, 0);
    if (rc < 0)
        return rc;
    if (!times)
        return NTFS_EINVAL;
    return edit_si(vol, record, 32, [times](uint8_t *si) {
        if (times->creation_ns != INT64_MIN)
            put64(si + NTFS_SI_CREATION, ntfs_time_from_unix_ns(times->creation_ns));
        if (times->modification_ns != INT64_MIN)
            put64(si + NTFS_SI_MODIFICATION, ntfs_time_from_unix_ns(times->modification_ns));
        if (times->access_ns != INT64_MIN)
            put64(si + NTFS_SI_ACCESS, ntfs_time_from_unix_ns(times->access_ns));
    });
}

int ntfs_setattrs(ntfs_volume *vol, uint64_t record, uint32_t set, uint32_t clear)
{
    int rc = ntfs_write_guard(vol, 0);
    if (rc < 0)
        return rc;
    return edit_si(vol, record, 36, [set, clear](uint8_t *si) {
        const uint32_t changeable = 0x27;
        uint32_t attributes = le32(si + NTFS_SI_ATTRIBUTES);
        attributes = (attributes | (set & changeable)) & ~(clear & changeable);
        put32(si + NTFS_SI_ATTRIBUTES, attributes);
    });
}

int ntfs_set_label(ntfs_volume *vol, const char *utf8)
{
    int rc = ntfs_write_guard(vol, 0);
    if (rc < 0)
        return rc;
    if (!utf8)
        return NTFS_EINVAL;
    uint16_t units[32];
    int n = ntfs_utf8_to_utf16(utf8, units, 32);
    if (n == NTFS_ENAMETOOLONG)
        return NTFS_EINVAL;
    if (n < 0)
        return n;
    ntfs_cache_entry *rec = nullptr;
    if ((rc = ntfs_mft_open(vol, NTFS_REC_VOLUME, &rec)) < 0)
        return rc;
    int off = ntfs_rec_find(vol, rec->data, NTFS_AT_VOLUME_NAME, nullptr, 0);
    if (off < 0) {
        rc = off;
    } else if (off > 0 && rec->data[off + NTFS_ATTR_NONRESIDENT] == 0) {
        rc = ntfs_rec_set_value(vol, rec->data, static_cast<uint32_t>(off), units, static_cast<uint32_t>(2 * n));
    } else if (off > 0) {
        rc = NTFS_EIO; /* a non-resident label is not ours to rewrite */
    } else {
        uint8_t attr[24 + 64 + 8];
        uint32_t alen = ntfs_build_resident(attr, NTFS_AT_VOLUME_NAME, nullptr, 0, units, static_cast<uint32_t>(2 * n), 0);
        rc = ntfs_rec_insert_attr(vol, rec->data, attr, alen, nullptr);
    }
    if (rc == 0) {
        ntfs_cache_dirty(vol, rec);
        if (ntfs_utf16le_to_utf8(units, static_cast<size_t>(n), vol->label, sizeof vol->label) < 0)
            vol->label[0] = 0;
    }
    ntfs_cache_put(vol, rec);
    ntfs_op_end(vol);
    return rc;
}

int ntfs_is_readonly(const ntfs_volume *vol)
{
    return !vol || !vol->writable ? 1 : 0;
}

void ntfs_set_soft_readonly(ntfs_volume *vol, int on)
{
    if (vol)
        vol->soft_readonly = (vol->soft_readonly & NTFS_HELD_FOR_REPAIR) | (on != 0 ? 1u : 0u);
}

/* ---- named streams -------------------------------------------------------- */

int ntfs_stream_list(ntfs_volume *vol, uint64_t record, ntfs_stream_list_fn fn, void *user)
{
    if (!vol || !fn)
        return NTFS_EINVAL;
    ntfs_inode inode;
    int rc = ntfs_inode_open(vol, record, &inode);
    if (rc < 0)
        return rc;
    char name[NTFS_NAME_BUFFER];
    ntfs_attr_iter it;
    ntfs_iter_init(&it, &inode);
    while ((rc = ntfs_iter_next(&it)) == 1) {
        const uint8_t *a = ntfs_iter_attr(&it);
        uint32_t units = ntfs_attr_name_length_of(a);
        if (ntfs_attr_type_of(a) != NTFS_AT_DATA || units == 0)
            continue;
        bool resident = a[NTFS_ATTR_NONRESIDENT] == 0;
        if (!resident && le64(a + NTFS_ATTR_LOWEST_VCN) != 0)
            continue;
        uint64_t size = resident ? ntfs_attr_value_length_of(a) : le64(a + NTFS_ATTR_DATA_SIZE);
        uint16_t units_copy[MAX_UNITS];
        std::memcpy(units_copy, ntfs_attr_name_of(a), 2 * units);
        if (ntfs_utf16le_to_utf8(units_copy, units, name, sizeof name) < 0)
            continue;
        if (fn(user, name, size, sizeof name) != 0) {
            rc = 0;
            break;
        }
    }
    ntfs_iter_end(&it);
    ntfs_inode_close(&inode);
    return rc < 0 ? rc : 0;
}

static int stream_name(const char *utf8, uint16_t *units, uint32_t *length)
{
    if (!utf8 || !*utf8)
        return NTFS_EINVAL;
    return convert_name(utf8, units, length);
}

/* The start of a change to a named stream: the writable guard, the stream's
 * name, and a file whose streams may change (a user file or the root). */
static int guarded_stream(ntfs_volume *vol, uint64_t record, const char *utf8, uint16_t *units, uint32_t *length)
{
    int rc = ntfs_write_guard(vol, 0);
    if (rc == 0)
        rc = stream_name(utf8, units, length);
    if (rc == 0 && record < NTFS_FIRST_USER_RECORD && record != NTFS_ROOT_RECORD)
        rc = NTFS_EPERM;
    return rc;
}

/* The handle of a named stream: -2 when the file has none of that name. */
static int open_stream(ntfs_volume *vol, uint64_t record, const char *utf8, ntfs_attr **out)
{
    uint16_t name[MAX_UNITS];
    uint32_t length = 0;
    int rc = stream_name(utf8, name, &length);
    if (rc < 0)
        return rc;
    rc = ntfs_attr_get_named(vol, record, NTFS_AT_DATA, name, length, out);
    return rc == NTFS_ENOATTR ? NTFS_ENOENT : rc;
}

int64_t ntfs_stream_size(ntfs_volume *vol, uint64_t record, const char *utf8)
{
    if (!vol)
        return NTFS_EINVAL;
    ntfs_attr *h = nullptr;
    int rc = open_stream(vol, record, utf8, &h);
    if (rc < 0)
        return rc;
    int64_t size = static_cast<int64_t>(h->data_size);
    ntfs_attr_put(vol, h);
    return size;
}

int64_t ntfs_stream_read(ntfs_volume *vol, uint64_t record, const char *utf8, uint64_t offset, void *buffer,
                         uint64_t length)
{
    if (!vol || (!buffer && length > 0))
        return NTFS_EINVAL;
    ntfs_attr *h = nullptr;
    int rc = open_stream(vol, record, utf8, &h);
    if (rc < 0)
        return rc;
    int64_t n = ntfs_attr_pread(vol, h, offset, buffer, length);
    ntfs_attr_put(vol, h);
    return n;
}

int ntfs_stream_set(ntfs_volume *vol, uint64_t record, const char *utf8, const void *data, uint64_t length)
{
    uint16_t name[MAX_UNITS];
    uint32_t units = 0;
    int rc = guarded_stream(vol, record, utf8, name, &units);
    if (rc < 0)
        return rc;
    if (!ntfs_name_valid(name, units))
        return NTFS_EINVAL;
    if (!data && length > 0)
        return NTFS_EINVAL;
    rc = static_cast<int>(compacting(vol, record, [&] {
        return ntfs_stream_create(vol, record, NTFS_AT_DATA, name, units);
    }));
    if (rc == NTFS_EEXIST)
        rc = ntfs_stream_truncate(vol, record, NTFS_AT_DATA, name, units, 0, 0);
    if (rc == 0 && length > 0) {
        int64_t n = ntfs_stream_write(vol, record, NTFS_AT_DATA, name, units, 0, data, length);
        if (n < 0 || static_cast<uint64_t>(n) != length) {
            ntfs_stream_remove(vol, record, NTFS_AT_DATA, name, units);
            rc = n < 0 ? static_cast<int>(n) : NTFS_EIO;
        }
    }
    if (rc == 0) {
        ntfs_cache_entry *rec = nullptr;
        if (ntfs_mft_open(vol, record, &rec) == 0) {
            ntfs_si_touch(vol, rec, NTFS_TOUCH_CHANGE);
            ntfs_cache_put(vol, rec);
        }
    }
    ntfs_op_end(vol);
    return rc;
}

int ntfs_stream_delete(ntfs_volume *vol, uint64_t record, const char *utf8)
{
    uint16_t name[MAX_UNITS];
    uint32_t units = 0;
    int rc = guarded_stream(vol, record, utf8, name, &units);
    if (rc < 0)
        return rc;
    rc = ntfs_stream_remove(vol, record, NTFS_AT_DATA, name, units);
    if (rc == NTFS_ENOATTR)
        rc = NTFS_ENOENT;
    ntfs_op_end(vol);
    return rc;
}
