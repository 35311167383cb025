/*
 * ntfs_check_names.cpp -- names and links: the name table (one copy of
 * every $FILE_NAME, sorted by folder and collation), names taken back
 * from their folder's entries, files without a name, names without a
 * folder, files a rename was replacing, and entries sharing a name.
 *
 * Layer 28 (see ntfs_internal.h).
 */
#include "ntfs_check.h"

#include <algorithm>
#include <cstdio>

namespace chk {

/* ---- the name table ---------------------------------------------------------- */

/* A $FILE_NAME value that holds its whole name. */
bool fn_value_ok(const uint8_t *value, uint32_t value_length)
{
    if (value_length < FN_MIN_LENGTH)
        return false;
    uint32_t units = value[NTFS_FN_NAME_LENGTH];
    return units > 0 && NTFS_FN_NAME + 2 * units <= value_length;
}

/* Copies a value into the shared name buffer; its offset, or -12. */
static int64_t store_copy(repair_run *r, const uint8_t *value, uint32_t length)
{
    if (r->buffer_capacity - r->buffer_used < length) {
        uint64_t capacity = r->buffer_capacity ? r->buffer_capacity : 65536;
        while (capacity - r->buffer_used < length)
            capacity *= 2;
        auto *grown = static_cast<uint8_t *>(realloc(r->buffer, capacity));
        if (!grown)
            return NTFS_ENOMEM;
        r->buffer = grown;
        r->buffer_capacity = capacity;
    }
    int64_t at = static_cast<int64_t>(r->buffer_used);
    std::memcpy(r->buffer + r->buffer_used, value, length);
    r->buffer_used += length;
    return at;
}

/* Two independent 64-bit digests of a name as its folder sees it: the
 * parent reference, the file, the namespace and the units. The seed is
 * new for every run, so that no volume can be made whose names and
 * entries differ and still sum alike. */
void name_digest(uint64_t seed, uint64_t file, const uint8_t *value, uint64_t out[2])
{
    uint32_t units = value[NTFS_FN_NAME_LENGTH];
    uint64_t h0 = 0x9E3779B97F4A7C15ull ^ seed ^ file;
    uint64_t h1 = 0xC2B2AE3D27D4EB4Full ^ (seed >> 17 | seed << 47) ^ (file * 0x165667B19E3779F9ull);
    auto mix = [&](uint64_t w) {
        h0 = (h0 ^ w) * 0xFF51AFD7ED558CCDull;
        h0 ^= h0 >> 32;
        h1 = (h1 + w) * 0xC4CEB9FE1A85EC53ull;
        h1 ^= h1 >> 29;
    };
    mix(le64(value + NTFS_FN_PARENT));
    mix(static_cast<uint64_t>(units) | static_cast<uint64_t>(value[NTFS_FN_NAMESPACE]) << 8);
    const uint8_t *name = value + NTFS_FN_NAME;
    uint32_t bytes = 2 * units, at = 0;
    for (; at + 8 <= bytes; at += 8)
        mix(le64(name + at));
    uint64_t tail = 0;
    for (uint32_t i = 0; at + i < bytes; i++)
        tail |= static_cast<uint64_t>(name[at + i]) << (8 * i);
    mix(tail ^ (static_cast<uint64_t>(bytes) << 56));
    h0 ^= h0 >> 33;
    h0 *= 0xC4CEB9FE1A85EC53ull;
    h0 ^= h0 >> 33;
    h1 ^= h1 >> 31;
    h1 *= 0x94D049BB133111EBull;
    h1 ^= h1 >> 31;
    out[0] = h0;
    out[1] = h1;
}

/* Is the name's folder one the count by digest vouched for? */
static bool in_sound_folder(const repair_run *r, const uint8_t *value)
{
    uint64_t parent = le64(value + NTFS_FN_PARENT) & NTFS_REF_MASK;
    return r->sound && parent < r->sound_count && bit_test(r->sound, parent);
}

bool sound_folder(const repair_run *r, uint64_t dir)
{
    return r->sound && dir < r->sound_count && bit_test(r->sound, dir);
}

/* Does a name the table left out reach the file? */
static bool named_elsewhere(const repair_run *r, uint64_t file)
{
    return r->named_out && file < r->count && bit_test(r->named_out, file);
}

int add_name(repair_run *r, const uint8_t *value, uint32_t value_length, uint64_t file, uint64_t holder)
{
    if (value_length < FN_MIN_LENGTH)
        return 0;
    uint32_t units = value[NTFS_FN_NAME_LENGTH];
    uint32_t length = NTFS_FN_NAME + 2 * units;
    if (units == 0 || length > value_length)
        return 0;
    if (r->digest) {
        uint64_t d[2];
        name_digest(r->seed, file, value, d);
        r->name_sum[0] += d[0];
        r->name_sum[1] += d[1];
        r->name_total++;
        if (file < r->count)
            r->named[file] = 1;
        uint64_t parent = le64(value + NTFS_FN_PARENT) & NTFS_REF_MASK;
        if (parent < r->count)
            r->folder_sum[parent] += d[0];
        return 0;
    }
    if (in_sound_folder(r, value)) {
        if (file < r->count)
            bit_put(r->named_out, file, true);
        return 0;
    }
    if (!table_room(&r->names, r->name_count, &r->name_capacity, 1024))
        return NTFS_ENOMEM;
    int64_t at = store_copy(r, value, length);
    if (at < 0)
        return static_cast<int>(at);
    name_entry *e = &r->names[r->name_count++];
    e->parent = le64(value + NTFS_FN_PARENT) & NTFS_REF_MASK;
    e->parent_seq = static_cast<uint16_t>(le64(value + NTFS_FN_PARENT) >> 48);
    e->file = file;
    e->holder = holder;
    e->offset = static_cast<uint64_t>(at);
    e->length = length;
    e->dropped = 0;
    return 0;
}

static void compact_names(repair_run *r)
{
    uint64_t kept = 0;
    for (uint64_t i = 0; i < r->name_count; i++)
        if (!r->names[i].dropped)
            r->names[kept++] = r->names[i];
    r->name_count = kept;
}

/*
 * Order of the name table: by parent, then by the names under $UpCase,
 * then (for names equal under $UpCase) unit by unit, as indexes keep such
 * names side by side.
 */
static int ntfs_repair_name_cmp(const repair_run *r, const name_entry &a, const name_entry &b)
{
    if (a.parent != b.parent)
        return a.parent < b.parent ? -1 : 1;
    const uint8_t *va = name_value(r, a), *vb = name_value(r, b);
    uint32_t la = va[NTFS_FN_NAME_LENGTH], lb = vb[NTFS_FN_NAME_LENGTH];
    int c = ntfs_name_cmp(r->vol, reinterpret_cast<const uint16_t *>(va + NTFS_FN_NAME), la, vb + NTFS_FN_NAME, lb);
    if (c != 0)
        return c;
    for (uint32_t i = 0; i < la && i < lb; i++) {
        uint16_t ua = le16(va + NTFS_FN_NAME + 2 * i), ub = le16(vb + NTFS_FN_NAME + 2 * i);
        if (ua != ub)
            return ua < ub ? -1 : 1;
    }
    return la == lb ? 0 : (la < lb ? -1 : 1);
}

/* Bottom-up merge sort (stable) with one scratch table. */
int ntfs_repair_sort_names(repair_run *r)
{
    uint64_t n = r->name_count;
    if (n < 2)
        return 0;
    auto *scratch = static_cast<name_entry *>(malloc(n * sizeof(name_entry)));
    if (!scratch)
        return NTFS_ENOMEM;
    name_entry *from = r->names, *to = scratch;
    for (uint64_t width = 1; width < n; width *= 2) {
        for (uint64_t lo = 0; lo < n; lo += 2 * width) {
            uint64_t mid = lo + width < n ? lo + width : n;
            uint64_t hi = lo + 2 * width < n ? lo + 2 * width : n;
            uint64_t i = lo, j = mid, k = lo;
            while (i < mid && j < hi)
                to[k++] = ntfs_repair_name_cmp(r, from[j], from[i]) < 0 ? from[j++] : from[i++];
            while (i < mid)
                to[k++] = from[i++];
            while (j < hi)
                to[k++] = from[j++];
        }
        name_entry *t = from;
        from = to;
        to = t;
    }
    if (from != r->names)
        std::memcpy(r->names, from, n * sizeof *from);
    free(scratch);
    return 0;
}

/*
 * The resident $FILE_NAME of a record whose value starts with the table
 * copy `value` (length bytes, the whole name); its offset or 0.
 */
static int find_name_value(const ntfs_volume *vol, const uint8_t *record, const uint8_t *value, uint32_t length)
{
    int off;
    for (off = ntfs_rec_attr_first(vol, record); off > 0;
         off = ntfs_rec_attr_next(vol, record, static_cast<uint32_t>(off))) {
        const uint8_t *a = record + off;
        if (ntfs_attr_type_of(a) != NTFS_AT_FILE_NAME || a[NTFS_ATTR_NONRESIDENT] != 0 ||
            ntfs_attr_value_length_of(a) < length)
            continue;
        if (std::memcmp(ntfs_attr_value_of(a), value, length) == 0)
            return off;
    }
    return 0;
}

/* Writes `value` over the holder's $FILE_NAME equal to `old` (same length).
 * Answers 1 when done, 0 when no such name is there, or an error. */
static int rewrite_name(repair_run *r, const name_entry &e, const uint8_t *old, const uint8_t *value)
{
    ntfs_cache_entry *rec = nullptr;
    int rc = ntfs_mft_get(r->vol, e.holder, &rec);
    if (rc < 0)
        return rc == NTFS_ENOMEM ? rc : 0;
    int off = find_name_value(r->vol, rec->data, old, e.length);
    if (off > 0) {
        std::memcpy(ntfs_attr_value_of(rec->data + off), value, e.length);
        ntfs_cache_dirty(r->vol, rec);
        ntfs_acache_drop(r->vol, e.file);
    }
    ntfs_cache_put(r->vol, rec);
    return off > 0 ? 1 : 0;
}

/* ---- phase 2b: names damaged in the record, whole in the folder ------------------ */

/*
 * A folder's index entry holds a copy of the $FILE_NAME it stands for. When
 * a record's own $FILE_NAME is damaged (a name unit, the parent reference,
 * the value length) while the entry that reaches the file is whole, the
 * entry is the better copy: the record takes it back, and the file stays
 * where it was found. An entry is used only for a file it reaches (its
 * sequence number agrees) and only in place of a $FILE_NAME that no entry
 * matches and that is plainly wrong: too damaged to read, naming a parent
 * that is no in-use folder, or naming the entry's own folder with a name
 * that folder does not know (a damaged unit: the name lookups found is
 * the one kept).
 */
namespace {

struct seen_entry {
    uint64_t dir;
    uint64_t file;
    uint64_t offset; /* of the key copy in the run's name buffer */
    uint32_t length;
    uint8_t matched;
};

struct seen_list {
    repair_run *r;
    uint64_t dir;
    seen_entry *items;
    uint64_t count;
    uint64_t capacity;
    const uint64_t *order;  /* the name table's indexes, by file */
    uint8_t *claimed;       /* per name: an entry matched it */
};

} // namespace

/* Is the name the one an entry of folder `dir` holds (key of `length` bytes, the whole name)? */
static bool same_name_key(const repair_run *r, const name_entry &n, uint64_t dir, const uint8_t *key, uint32_t length)
{
    const uint8_t *a = name_value(r, n);
    return n.parent == dir && n.length == length && a[NTFS_FN_NAMESPACE] == key[NTFS_FN_NAMESPACE] &&
           std::memcmp(a + NTFS_FN_NAME_LENGTH, key + NTFS_FN_NAME_LENGTH, n.length - NTFS_FN_NAME_LENGTH) == 0;
}

/* Matches an entry against the names of its file: the first one it equals
 * that no earlier entry took is taken, and the entry needs no keeping. */
static bool entry_matches_name(seen_list *l, uint64_t file, const uint8_t *key, uint32_t length)
{
    const repair_run *r = l->r;
    const uint64_t *lo = std::lower_bound(l->order, l->order + r->name_count, file,
                                          [r](uint64_t i, uint64_t f) { return r->names[i].file < f; });
    for (const uint64_t *p = lo; p < l->order + r->name_count && r->names[*p].file == file; p++) {
        if (!l->claimed[*p] && same_name_key(r, r->names[*p], l->dir, key, length)) {
            l->claimed[*p] = 1;
            return true;
        }
    }
    return false;
}

static int collect_entry(void *user, const uint8_t *key, uint32_t key_length, uint64_t ref)
{
    auto *l = static_cast<seen_list *>(user);
    repair_run *r = l->r;
    uint64_t file = ref & NTFS_REF_MASK;
    uint16_t seq = static_cast<uint16_t>(ref >> 48);
    if (file >= r->count || (r->state[file] != ST_FILE && r->state[file] != ST_DIR) ||
        (seq != 0 && seq != r->seq[file]) || !fn_value_ok(key, key_length) ||
        (le64(key + NTFS_FN_PARENT) & NTFS_REF_MASK) != l->dir)
        return 0;
    uint32_t length = NTFS_FN_NAME + 2 * key[NTFS_FN_NAME_LENGTH];
    if (entry_matches_name(l, file, key, length))
        return 0;
    if (!table_room(&l->items, l->count, &l->capacity, 256))
        return NTFS_ENOMEM;
    int64_t at = store_copy(r, key, length);
    if (at < 0)
        return static_cast<int>(at);
    l->items[l->count++] = {l->dir, file, static_cast<uint64_t>(at), length, 0};
    return 0;
}

/* Is the folder's entry the record's name with a unit or two changed (the
 * same length: what a damaged byte does to a name)? */
static bool damaged_copy_of(const repair_run *r, const name_entry &n, const seen_entry &x)
{
    const uint8_t *a = name_value(r, n), *b = r->buffer + x.offset;
    if (n.length != x.length || a[NTFS_FN_NAME_LENGTH] != b[NTFS_FN_NAME_LENGTH])
        return false;
    unsigned differ = 0;
    for (unsigned i = 0; i < a[NTFS_FN_NAME_LENGTH]; i++)
        differ += le16(a + NTFS_FN_NAME + 2 * i) != le16(b + NTFS_FN_NAME + 2 * i);
    return differ <= 2;
}

/* Sets the value of the resident $FILE_NAME at offset `off` of the holder. */
static int set_name_value(repair_run *r, uint64_t holder, uint64_t file, int off, const uint8_t *value,
                          uint32_t length)
{
    ntfs_cache_entry *rec = nullptr;
    int rc = ntfs_mft_get(r->vol, holder, &rec);
    if (rc < 0)
        return rc;
    rc = ntfs_rec_set_value(r->vol, rec->data, static_cast<uint32_t>(off), value, length);
    if (rc == 0) {
        ntfs_cache_dirty(r->vol, rec);
        ntfs_acache_drop(r->vol, file);
    }
    ntfs_cache_put(r->vol, rec);
    return rc;
}

/* Offset in the holder of a $FILE_NAME whose value equals `value` (exact
 * length), or, with value null, of the first one too damaged to read; 0. */
static int find_name_attr(repair_run *r, uint64_t holder, const uint8_t *value, uint32_t length)
{
    ntfs_cache_entry *rec = nullptr;
    int rc = ntfs_mft_get(r->vol, holder, &rec);
    if (rc < 0)
        return rc == NTFS_ENOMEM ? rc : 0;
    const uint8_t *image = rec->data;
    int found = 0;
    for (int off = ntfs_rec_attr_first(r->vol, image); off > 0 && !found;
         off = ntfs_rec_attr_next(r->vol, image, static_cast<uint32_t>(off))) {
        const uint8_t *a = image + off;
        if (ntfs_attr_type_of(a) != NTFS_AT_FILE_NAME || a[NTFS_ATTR_NONRESIDENT] != 0)
            continue;
        const uint8_t *v = ntfs_attr_value_of(a);
        uint32_t vl = ntfs_attr_value_length_of(a);
        if (value ? (vl >= length && fn_value_ok(v, vl) && NTFS_FN_NAME + 2u * v[NTFS_FN_NAME_LENGTH] == length &&
                     std::memcmp(v, value, length) == 0)
                  : !fn_value_ok(v, vl))
            found = off;
    }
    ntfs_cache_put(r->vol, rec);
    return found;
}

/* Gives the name entry (and, fixing, its holder's $FILE_NAME) the folder
 * entry's value; 1 when the holder has no room for it, and the record's
 * own name then stays (it is indexed as any other). */
static int take_entry(repair_run *r, name_entry &n, const seen_entry &x)
{
    if (r->fix) {
        int off = find_name_attr(r, n.holder, name_value(r, n), n.length);
        if (off < 0)
            return off;
        int rc = off > 0 ? set_name_value(r, n.holder, n.file, off, r->buffer + x.offset, x.length) : 0;
        if (rc == NTFS_ENOMEM)
            return rc;
        if (off == 0 || rc < 0)
            return 1;
    }
    n.offset = x.offset;
    n.length = x.length;
    n.parent = x.dir;
    n.parent_seq = r->seq[x.dir];
    put64(name_value(r, n) + NTFS_FN_PARENT, x.dir | (static_cast<uint64_t>(r->seq[x.dir]) << 48));
    r->report->names_restored++;
    return 0;
}

/* Is the name a system file's own, the one every NTFS volume gives it? */
static bool system_name_is_own(const repair_run *r, const name_entry &n)
{
    static const char *const own[] = {"$MFT",   "$MFTMirr", "$LogFile", "$Volume", "$AttrDef", ".",
                                      "$Bitmap", "$Boot",   "$BadClus", "$Secure", "$UpCase", "$Extend"};
    if (n.file >= sizeof own / sizeof own[0])
        return false;
    const char *want = own[n.file];
    uint32_t count = name_units(r, n);
    if (count != std::strlen(want))
        return false;
    const uint8_t *units = name_value(r, n) + NTFS_FN_NAME;
    for (uint32_t i = 0; i < count; i++) {
        if (le16(units + 2 * i) != static_cast<uint8_t>(want[i]))
            return false;
    }
    return true;
}

/* Does the name's folder have an entry of that name (under $UpCase)? */
static bool folder_knows(repair_run *r, const name_entry &n)
{
    uint16_t units[255];
    uint32_t count = name_units(r, n);
    std::memcpy(units, name_value(r, n) + NTFS_FN_NAME, 2 * count);
    uint64_t ref = 0;
    return ntfs_dir_lookup_ref(r->vol, n.parent, units, count, &ref) != NTFS_ENOENT;
}

static bool parent_is_folder(const repair_run *r, const name_entry &n)
{
    return n.parent < r->count && r->state[n.parent] == ST_DIR &&
           (n.parent_seq == 0 || n.parent_seq == r->seq[n.parent]);
}

/*
 * Gives a base record one more resident $FILE_NAME (value `value`) and
 * counts it in the link count (from 0 for the first) unless it is a DOS
 * name. Answers 0 (a record without room is a problem) or an error.
 */
static int add_name_attr(repair_run *r, uint64_t file, const uint8_t *value, uint32_t length, bool first)
{
    ntfs_cache_entry *e = nullptr;
    int rc = ntfs_mft_get(r->vol, file, &e);
    if (rc < 0)
        return rc == NTFS_ENOMEM ? rc : NTFS_EIO;
    uint8_t attr[24 + NTFS_FN_NAME + 2 * 255 + 8];
    uint32_t alen = ntfs_build_resident(attr, NTFS_AT_FILE_NAME, nullptr, 0, value, length, 1);
    if (ntfs_rec_insert_attr(r->vol, e->data, attr, alen, nullptr) == 0) {
        uint16_t links = first ? 0 : le16(e->data + NTFS_REC_LINKS);
        if (value[NTFS_FN_NAMESPACE] != NTFS_NS_DOS && links < 0xFFFF)
            links++;
        put16(e->data + NTFS_REC_LINKS, links);
        ntfs_cache_dirty(r->vol, e);
        ntfs_acache_drop(r->vol, file);
    } else {
        ntfs_repair_problem(r, NTFS_CHECK_NAMELESS_NO_ROOM, static_cast<unsigned long long>(file));
    }
    ntfs_cache_put(r->vol, e);
    return 0;
}

int restore_names(repair_run *r)
{
    compact_names(r);
    /* Entries that match a name of their file are settled as they are
     * read (an entry takes the first such name no earlier entry took);
     * only the others are kept. */
    uint64_t *order = static_cast<uint64_t *>(malloc((r->name_count + 1) * sizeof *order));
    uint8_t *claimed = static_cast<uint8_t *>(calloc(1, r->name_count + 1));
    if (!order || !claimed) {
        free(order);
        free(claimed);
        return NTFS_ENOMEM;
    }
    for (uint64_t i = 0; i < r->name_count; i++)
        order[i] = i;
    std::stable_sort(order, order + r->name_count,
                     [r](uint64_t a, uint64_t b) { return r->names[a].file < r->names[b].file; });
    seen_list l = {r, 0, nullptr, 0, 0, order, claimed};
    int rc = 0;
    for (uint64_t dir = 0; dir < r->count && rc == 0; dir++) {
        /* A folder the digest vouched for: each entry matches one of its
         * names (left out of the table), and nothing here is to change. */
        if (r->state[dir] != ST_DIR || sound_folder(r, dir))
            continue;
        l.dir = dir;
        uint64_t before = l.count;
        rc = ntfs_dir_entries(r->vol, dir, collect_entry, &l);
        if (rc != 0 && rc != NTFS_ENOMEM) {
            l.count = before; /* a damaged index: rewritten from the names later */
            rc = 0;
        }
    }
    if (rc < 0 || l.count == 0) {
        free(l.items);
        free(order);
        free(claimed);
        return rc;
    }
    seen_entry *xs = l.items;
    std::stable_sort(xs, xs + l.count, [](const seen_entry &a, const seen_entry &b) { return a.file < b.file; });

    uint64_t ni = 0, sorted = r->name_count; /* names added below are not in order[] */
    for (uint64_t xi = 0; xi < l.count && rc == 0 && !r->problem;) {
        uint64_t file = xs[xi].file, xend = xi;
        while (xend < l.count && xs[xend].file == file)
            xend++;
        while (ni < sorted && r->names[order[ni]].file < file)
            ni++;
        uint64_t nend = ni;
        while (nend < sorted && r->names[order[nend]].file == file)
            nend++;
        /* A damaged name takes an unmatched entry, one of its own
         * namespace first (a long name and its short name both damaged). */
        for (uint64_t a = ni; a < nend && rc == 0 && !r->problem; a++) {
            name_entry &n = r->names[order[a]];
            if (claimed[order[a]])
                continue;
            uint64_t pick = xend;
            for (uint64_t b = xi; b < xend; b++) {
                if (xs[b].matched)
                    continue;
                /* A name in another folder stays the record's (a move a
                 * cut stopped halfway), and so does one the folder holds
                 * (a rename over it a cut stopped halfway, settled with
                 * the names shared); one the folder does not know is the
                 * damaged copy when it differs from the entry in a unit or
                 * two, else a rename a cut stopped halfway, and stays (with
                 * a pair of names, taking one back would leave neither
                 * name of the rename). A system file's name never changes: one
                 * other than its own is the damaged copy, and its own
                 * stays (the folder's entry is then the damaged one, and
                 * the folder's index is rewritten). */
                bool wrong = !parent_is_folder(r, n) ||
                             (n.parent == xs[b].dir && !system_name_is_own(r, n) &&
                              (n.file < MARKED_SYSTEM_RECORDS ||
                               (!folder_knows(r, n) && damaged_copy_of(r, n, xs[b]))));
                if (!wrong)
                    continue;
                if (pick == xend || r->buffer[xs[b].offset + NTFS_FN_NAMESPACE] == name_space(r, n))
                    pick = b;
                if (r->buffer[xs[pick].offset + NTFS_FN_NAMESPACE] == name_space(r, n))
                    break;
            }
            if (pick == xend)
                continue;
            xs[pick].matched = 1;
            rc = take_entry(r, n, xs[pick]);
            if (rc == 1) {
                xs[pick].matched = 0;
                rc = 0;
            }
        }
        /* Entries still unmatched go, one each, into the $FILE_NAMEs of
         * the file too damaged to read (its other names may be fine). */
        for (uint64_t k = 0, b = xi; k < r->bad_name_count && rc == 0 && !r->problem; k++) {
            if (r->bad_names[k].record != file)
                continue;
            while (b < xend && xs[b].matched)
                b++;
            if (b == xend)
                break;
            uint64_t holder = r->bad_names[k].base;
            seen_entry &x = xs[b];
            x.matched = 1;
            if (r->fix) {
                int off = find_name_attr(r, holder, nullptr, 0);
                rc = off > 0 ? set_name_value(r, holder, file, off, r->buffer + x.offset, x.length) : off;
                if (rc == NTFS_ENOMEM)
                    break;
                if (off == 0 || rc < 0) {
                    rc = 0;
                    ntfs_repair_problem(r, NTFS_CHECK_NAME_NOT_TAKEN_BACK,
                                        static_cast<unsigned long long>(file));
                    break;
                }
            }
            uint8_t key[NTFS_FN_NAME + 2 * 255];
            std::memcpy(key, r->buffer + x.offset, x.length); /* add_name may move the buffer */
            rc = add_name(r, key, x.length, file, holder);
            if (rc == 0)
                r->report->names_restored++;
        }
        /* A file left without any $FILE_NAME gains one per entry that
         * reaches it. */
        bool nameless = nend == ni && !named_elsewhere(r, file);
        for (uint64_t k = 0; k < r->bad_name_count && nameless; k++)
            nameless = r->bad_names[k].record != file;
        bool first = true;
        for (uint64_t b = xi; b < xend && nameless && rc == 0 && !r->problem; b++) {
            if (xs[b].matched)
                continue;
            xs[b].matched = 1;
            uint8_t key[NTFS_FN_NAME + 2 * 255];
            std::memcpy(key, r->buffer + xs[b].offset, xs[b].length);
            put64(key + NTFS_FN_PARENT, xs[b].dir | (static_cast<uint64_t>(r->seq[xs[b].dir]) << 48));
            if (r->fix && (rc = add_name_attr(r, file, key, xs[b].length, first)) != 0)
                break;
            first = false;
            rc = add_name(r, key, xs[b].length, file, file);
            if (rc == 0)
                r->report->names_restored++;
        }
        xi = xend;
        ni = nend;
    }
    free(order);
    free(claimed);
    free(xs);
    return rc;
}

/* ---- phase 3: files without a name --------------------------------------------------- */

/*
 * A file in use that no name of the table reaches (its names lost or too
 * damaged, and no folder entry to take one from) is placed in the root
 * under "found.<record number>", counted with the orphans: its own damaged
 * $FILE_NAME takes the new value, else it gains one. A clash with a name
 * already there is settled later like any other.
 */
int place_nameless(repair_run *r)
{
    compact_names(r);
    auto *named = static_cast<uint8_t *>(calloc(1, r->count + 1));
    if (!named)
        return NTFS_ENOMEM;
    for (uint64_t i = 0; i < r->name_count; i++)
        if (r->names[i].file < r->count)
            named[r->names[i].file] = 1;
    int rc = 0;
    uint64_t root = NTFS_REC_ROOT;
    for (uint64_t n = FIRST_CHECKED_RECORD; n < r->count && rc == 0 && !r->problem; n++) {
        if (named[n] || named_elsewhere(r, n) || (r->state[n] != ST_FILE && r->state[n] != ST_DIR))
            continue;
        if (r->state[root] != ST_DIR) {
            ntfs_repair_problem(r, NTFS_CHECK_NAMELESS_NO_ROOT,
                                static_cast<unsigned long long>(n));
            break;
        }
        char text[32];
        int units = snprintf(text, sizeof text, "found.%llu", static_cast<unsigned long long>(n));
        uint8_t value[NTFS_FN_NAME + 2 * 32] = {};
        put64(value + NTFS_FN_PARENT, root | (static_cast<uint64_t>(r->seq[root]) << 48));
        value[NTFS_FN_NAME_LENGTH] = static_cast<uint8_t>(units);
        value[NTFS_FN_NAMESPACE] = NTFS_NS_POSIX;
        for (int i = 0; i < units; i++)
            put16(value + NTFS_FN_NAME + 2 * i, static_cast<uint8_t>(text[i]));
        uint32_t length = NTFS_FN_NAME + 2 * static_cast<uint32_t>(units);
        ntfs_cache_entry *e = nullptr;
        if ((rc = ntfs_mft_get(r->vol, n, &e)) < 0)
            break;
        uint8_t *image = e->data;
        bool dir = le16(image + NTFS_REC_FLAGS) & NTFS_RECORD_IS_DIRECTORY;
        int si = ntfs_rec_find(r->vol, image, NTFS_AT_STANDARD_INFORMATION, nullptr, 0);
        uint32_t attributes = 0;
        if (si > 0 && image[si + NTFS_ATTR_NONRESIDENT] == 0 && ntfs_attr_value_length_of(image + si) >= 36) {
            const uint8_t *v = ntfs_attr_value_of(image + si);
            std::memcpy(value + NTFS_FN_CREATION, v, 32);
            attributes = le32(v + NTFS_SI_ATTRIBUTES);
        }
        put32(value + NTFS_FN_ATTRIBUTES, dir ? attributes | NTFS_FILE_ATTR_DIRECTORY : attributes);
        r->report->orphans_adopted++;
        if (r->fix) {
            int at = 0;
            for (at = ntfs_rec_attr_first(r->vol, image); at > 0;
                 at = ntfs_rec_attr_next(r->vol, image, static_cast<uint32_t>(at))) {
                const uint8_t *a = image + at;
                if (ntfs_attr_type_of(a) == NTFS_AT_FILE_NAME && a[NTFS_ATTR_NONRESIDENT] == 0)
                    break;
            }
            int set;
            if (at > 0) {
                set = ntfs_rec_set_value(r->vol, image, static_cast<uint32_t>(at), value, length);
            } else {
                uint8_t attr[24 + sizeof value + 8];
                uint32_t alen = ntfs_build_resident(attr, NTFS_AT_FILE_NAME, nullptr, 0, value, length, 1);
                set = ntfs_rec_insert_attr(r->vol, image, attr, alen, nullptr);
            }
            if (set == 0) {
                put16(image + NTFS_REC_LINKS, 1);
                ntfs_cache_dirty(r->vol, e);
                ntfs_acache_drop(r->vol, n);
            } else {
                ntfs_repair_problem(r, NTFS_CHECK_NAMELESS_NO_ROOM,
                                    static_cast<unsigned long long>(n));
            }
        }
        ntfs_cache_put(r->vol, e);
        if (!r->problem)
            rc = add_name(r, value, length, n, n);
    }
    free(named);
    return rc;
}

/* ---- phase 3: names without a folder -------------------------------------------- */

int adopt_orphans(repair_run *r)
{
    compact_names(r);
    uint64_t root = NTFS_REC_ROOT;
    uint64_t root_ref = root | (static_cast<uint64_t>(r->seq[root]) << 48);
    for (uint64_t i = 0; i < r->name_count && !r->problem; i++) {
        name_entry &e = r->names[i];
        /* A parent reference of an older life of the record names a folder that is gone. */
        bool gone = e.parent >= r->count || r->state[e.parent] != ST_DIR ||
                    (e.parent_seq != 0 && e.parent_seq != r->seq[e.parent]);
        if (!gone)
            continue;
        r->report->orphans_adopted++;
        if (!r->fix) {
            e.dropped = 1;
            continue;
        }
        uint8_t *value = name_value(r, e);
        uint8_t moved[NTFS_FN_NAME + 2 * 255];
        std::memcpy(moved, value, e.length);
        put64(moved + NTFS_FN_PARENT, root_ref);
        int rc = r->state[root] == ST_DIR ? rewrite_name(r, e, value, moved) : 0;
        if (rc < 0)
            return rc;
        if (rc == 0) {
            ntfs_repair_problem(r, NTFS_CHECK_NAME_NOT_MOVED,
                                static_cast<unsigned long long>(e.file));
            break;
        }
        std::memcpy(value, moved, e.length);
        e.parent = root;
        e.parent_seq = r->seq[root];
    }
    compact_names(r);
    return 0;
}

/* ---- phase 5: names shared in one folder ------------------------------------------ */

static bool units_equal(const repair_run *r, const name_entry &a, const name_entry &b)
{
    uint32_t la = name_units(r, a);
    return la == name_units(r, b) &&
           std::memcmp(name_value(r, a) + NTFS_FN_NAME, name_value(r, b) + NTFS_FN_NAME, 2 * la) == 0;
}

/* Two entries of one folder whose names are equal under $UpCase: do they clash? */
static bool names_clash(const repair_run *r, const name_entry &a, const name_entry &b)
{
    uint8_t na = name_space(r, a), nb = name_space(r, b);
    if (a.file == b.file && ((na == NTFS_NS_WIN32 && nb == NTFS_NS_DOS) || (na == NTFS_NS_DOS && nb == NTFS_NS_WIN32)))
        return false; /* a long name and its own short name */
    if (units_equal(r, a, b))
        return true;
    return na != NTFS_NS_POSIX && nb != NTFS_NS_POSIX;
}

const char SUFFIXES[] = "123456789abcdefghijklmnopqrstuvwxyz";

/*
 * Gives entry `victim` (inside the folder's slice [lo, hi)) a name of the
 * same length that no other entry of the folder has under $UpCase, in the
 * table and, when fixing, in its record. Answers 0 (possibly with a
 * problem) or an error.
 */
static int rename_entry(repair_run *r, uint64_t lo, uint64_t hi, uint64_t victim)
{
    name_entry &e = r->names[victim];
    unsigned long long file = e.file;
    uint8_t *value = name_value(r, e);
    uint32_t units = value[NTFS_FN_NAME_LENGTH];
    if (units < 2) {
        ntfs_repair_problem(r, NTFS_CHECK_NAME_TOO_SHORT,
                            file);
        return 0;
    }
    uint16_t name[255];
    std::memcpy(name, value + NTFS_FN_NAME, 2 * units);
    uint32_t at = units;
    for (uint32_t i = units; i-- > 0;) {
        if (name[i] == '.') {
            if (i >= 2)
                at = i;
            break;
        }
    }
    bool found = false;
    for (const char *s = SUFFIXES; *s && !found; s++) {
        name[at - 2] = '~';
        name[at - 1] = static_cast<uint16_t>(*s);
        found = true;
        for (uint64_t k = lo; k < hi && found; k++) {
            if (k == victim || r->names[k].dropped)
                continue;
            const uint8_t *other = name_value(r, r->names[k]);
            if (ntfs_name_cmp(r->vol, name, units, other + NTFS_FN_NAME, other[NTFS_FN_NAME_LENGTH]) == 0)
                found = false;
        }
    }
    if (!found) {
        ntfs_repair_problem(r, NTFS_CHECK_NO_FREE_NAME, file);
        return 0;
    }
    r->report->duplicates_renamed++;
    uint8_t renamed[NTFS_FN_NAME + 2 * 255];
    std::memcpy(renamed, value, e.length);
    std::memcpy(renamed + NTFS_FN_NAME, name, 2 * units);
    if (r->fix) {
        int rc = rewrite_name(r, e, value, renamed);
        if (rc < 0)
            return rc;
        if (rc == 0) {
            ntfs_repair_problem(r, NTFS_CHECK_NAME_NOT_CHANGED, file);
            return 0;
        }
    }
    std::memcpy(value, renamed, e.length);
    return 0;
}

/* The entries [first, end) of one folder are equal under $UpCase; those that
 * clash are renamed, the older file's first, until none clash. */
static int settle_group(repair_run *r, uint64_t lo, uint64_t hi, uint64_t first, uint64_t end, uint8_t *renamed)
{
    for (;;) {
        uint64_t a = end, b = end;
        for (uint64_t i = first; i < end && a == end; i++) {
            if (renamed[i - first])
                continue;
            for (uint64_t j = i + 1; j < end; j++) {
                if (!renamed[j - first] && names_clash(r, r->names[i], r->names[j])) {
                    a = i;
                    b = j;
                    break;
                }
            }
        }
        if (a == end)
            return 0;
        if (r->names[a].file == r->names[b].file) {
            ntfs_repair_problem(r, NTFS_CHECK_SAME_NAME_TWICE,
                                static_cast<unsigned long long>(r->names[a].file));
            return 0;
        }
        uint64_t ta = ntfs_repair_change_time(r->vol, r->names[a].file);
        uint64_t tb = ntfs_repair_change_time(r->vol, r->names[b].file);
        uint64_t victim = tb < ta ? b : a;
        /* A system file keeps its name: the other entry gives way. */
        bool sys_a = r->names[a].file < MARKED_SYSTEM_RECORDS, sys_b = r->names[b].file < MARKED_SYSTEM_RECORDS;
        if (sys_a && sys_b) {
            ntfs_repair_problem(r, NTFS_CHECK_SYSTEM_NAMES_SHARED,
                                static_cast<unsigned long long>(r->names[a].file));
            return 0;
        }
        if (sys_a || sys_b)
            victim = sys_a ? b : a;
        int rc = rename_entry(r, lo, hi, victim);
        if (rc < 0 || r->problem)
            return rc;
        renamed[victim - first] = 1;
    }
}

int settle_duplicates(repair_run *r)
{
    uint64_t before = r->report->duplicates_renamed;
    uint64_t lo = 0;
    while (lo < r->name_count && !r->problem) {
        uint64_t hi = lo + 1;
        while (hi < r->name_count && r->names[hi].parent == r->names[lo].parent)
            hi++;
        for (uint64_t first = lo; first < hi && !r->problem;) {
            const uint8_t *v = name_value(r, r->names[first]);
            uint64_t end = first + 1;
            while (end < hi) {
                const uint8_t *w = name_value(r, r->names[end]);
                if (ntfs_name_cmp(r->vol, reinterpret_cast<const uint16_t *>(v + NTFS_FN_NAME),
                                  v[NTFS_FN_NAME_LENGTH], w + NTFS_FN_NAME, w[NTFS_FN_NAME_LENGTH]) != 0)
                    break;
                end++;
            }
            if (end - first >= 2) {
                auto *renamed = static_cast<uint8_t *>(calloc(1, end - first));
                if (!renamed)
                    return NTFS_ENOMEM;
                int rc = settle_group(r, lo, hi, first, end, renamed);
                free(renamed);
                if (rc < 0)
                    return rc;
            }
            first = end;
        }
        lo = hi;
    }
    if (r->report->duplicates_renamed != before && !r->problem)
        return ntfs_repair_sort_names(r);
    return 0;
}

/* ---- phase 4, after the sort: files a rename was replacing ------------------------------------------ */

/* Releases the clusters of every non-resident attribute of a record and,
 * when fixing, frees it. */
static int drop_record(repair_run *r, uint64_t n)
{
    ntfs_cache_entry *e = nullptr;
    int rc = ntfs_mft_get(r->vol, n, &e);
    if (rc < 0)
        return rc;
    const uint8_t *image = e->data;
    for (int off = ntfs_rec_attr_first(r->vol, image); off > 0 && rc == 0;
         off = ntfs_rec_attr_next(r->vol, image, static_cast<uint32_t>(off)))
        if (image[off + NTFS_ATTR_NONRESIDENT])
            rc = ntfs_repair_check_runs(r, image + off, RUNS_RELEASE, n, false);
    if (rc == 0 && r->fix) {
        ntfs_acache_drop(r->vol, n);
        ntfs_cache_drop_owner(r->vol, static_cast<int64_t>(n));
        ntfs_mft_free(r->vol, n, e);
    }
    ntfs_cache_put(r->vol, e);
    r->state[n] = ST_NONE;
    return rc;
}

/*
 * A rename over a name writes the file that holds the name with a link
 * count of 0 before the source takes the name, and takes the name from it
 * after (see the namespace layer); a cut in between leaves a base record
 * with names but without links. Each of its names that a file not so
 * marked holds in the same folder (counted in duplicates_renamed) was
 * taken by a rename that got that far: it goes, with its DOS or Win32
 * partner. A file left without names goes whole (records and clusters:
 * the bitmaps then count it), unless it is a folder that still holds
 * names; any other keeps its remaining names and gets a link count of
 * their number.
 */
int settle_replaced(repair_run *r)
{
    if (r->unlinked_count == 0)
        return 0;
    enum : uint8_t { PARTNER = 1, TAKEN = 2 };
    auto *mark = static_cast<uint8_t *>(calloc(1, r->count));
    auto *drop = static_cast<uint8_t *>(calloc(1, r->name_count + 1));
    if (!mark || !drop) {
        free(mark);
        free(drop);
        return NTFS_ENOMEM;
    }
    for (uint64_t i = 0; i < r->unlinked_count; i++)
        mark[r->unlinked[i]] = 1;
    for (uint64_t first = 0; first < r->name_count;) {
        const name_entry &f = r->names[first];
        const uint8_t *v = name_value(r, f);
        uint64_t end = first + 1;
        while (end < r->name_count && r->names[end].parent == f.parent) {
            const uint8_t *w = name_value(r, r->names[end]);
            if (ntfs_name_cmp(r->vol, reinterpret_cast<const uint16_t *>(v + NTFS_FN_NAME), v[NTFS_FN_NAME_LENGTH],
                              w + NTFS_FN_NAME, w[NTFS_FN_NAME_LENGTH]) != 0)
                break;
            end++;
        }
        for (uint64_t a = first; a < end; a++) {
            const name_entry &x = r->names[a];
            for (uint64_t b = first; b < end && mark[x.file] && !drop[a]; b++) {
                const name_entry &y = r->names[b];
                if (y.file != x.file && !mark[y.file] && names_clash(r, x, y))
                    drop[a] = TAKEN;
            }
        }
        first = end;
    }
    for (uint64_t a = 0; a < r->name_count; a++) {
        uint8_t ns = name_space(r, r->names[a]);
        if (drop[a] != TAKEN || (ns != NTFS_NS_WIN32 && ns != NTFS_NS_DOS))
            continue;
        uint8_t partner = ns == NTFS_NS_WIN32 ? NTFS_NS_DOS : NTFS_NS_WIN32;
        for (uint64_t k = 0; k < r->name_count; k++)
            if (!drop[k] && r->names[k].file == r->names[a].file && r->names[k].parent == r->names[a].parent &&
                name_space(r, r->names[k]) == partner)
                drop[k] = PARTNER;
    }
    int rc = 0;
    for (uint64_t i = 0; i < r->unlinked_count && rc == 0; i++) {
        uint64_t n = r->unlinked[i];
        uint64_t total = 0, kept = 0, taken = 0, inside = 0;
        for (uint64_t k = 0; k < r->name_count; k++) {
            const name_entry &e = r->names[k];
            if (e.file == n) {
                total++;
                kept += !drop[k];
                taken += drop[k] == TAKEN;
            }
            inside += e.parent == n;
        }
        if (kept == 0 && inside > 0) {
            for (uint64_t k = 0; k < r->name_count; k++)
                if (r->names[k].file == n)
                    drop[k] = 0;
            kept = total;
            taken = 0;
        }
        r->report->duplicates_renamed += static_cast<uint32_t>(taken);
        if (kept == 0) {
            if (r->state[n] == ST_DIR)
                r->report->directories--;
            else
                r->report->files--;
            for (uint64_t k = 0; k < r->extent_count && rc == 0; k++)
                if (r->extents[k].base == n && r->state[r->extents[k].record] == ST_EXTENT)
                    rc = drop_record(r, r->extents[k].record);
            if (rc == 0)
                rc = drop_record(r, n);
            continue;
        }
        if (!r->fix)
            continue;
        for (uint64_t k = 0; k < r->name_count && rc == 0; k++) {
            const name_entry &e = r->names[k];
            if (e.file != n || !drop[k])
                continue;
            ntfs_cache_entry *h = nullptr;
            if ((rc = ntfs_mft_get(r->vol, e.holder, &h)) < 0)
                break;
            int off = find_name_value(r->vol, h->data, name_value(r, e), e.length);
            if (off > 0) {
                ntfs_rec_remove_attr(r->vol, h->data, static_cast<uint32_t>(off));
                ntfs_cache_dirty(r->vol, h);
            } else {
                ntfs_repair_problem(r, NTFS_CHECK_NAME_NOT_REMOVED, static_cast<unsigned long long>(n));
            }
            ntfs_cache_put(r->vol, h);
        }
        ntfs_cache_entry *e = nullptr;
        if (rc == 0 && (rc = ntfs_mft_get(r->vol, n, &e)) == 0) {
            put16(e->data + NTFS_REC_LINKS, static_cast<uint16_t>(kept < 0xFFFF ? kept : 0xFFFF));
            ntfs_cache_dirty(r->vol, e);
            ntfs_cache_put(r->vol, e);
            ntfs_acache_drop(r->vol, n);
        }
    }
    for (uint64_t k = 0; k < r->name_count; k++)
        if (drop[k])
            r->names[k].dropped = 1;
    compact_names(r);
    free(mark);
    free(drop);
    return rc;
}


} // namespace chk
