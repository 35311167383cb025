/*
 * ntfs_attrlist.cpp -- files whose attributes do not fit their base
 * record: the $ATTRIBUTE_LIST and the extension records it names.
 *
 * The $MFT itself may be such a file: its $DATA then starts in record 0
 * and goes on in extension records, which can only be read once the part
 * of the $MFT that holds them is mapped. The first extent, always in
 * record 0, maps them.
 *
 * Layer 17 (see ntfs_internal.h).
 */
#include "ntfs_internal.h"

#include <cstdlib>

/* ---- the $MFT's first extent --------------------------------------------- */

int ntfs_al_map_mft(ntfs_volume *vol)
{
    ntfs_cache_entry *rec0 = nullptr;
    int rc = ntfs_mft_get(vol, NTFS_REC_MFT, &rec0);
    if (rc < 0)
        return rc;
    const uint8_t *r = rec0->data;
    int off;
    for (off = ntfs_rec_attr_first(vol, r); off > 0; off = ntfs_rec_attr_next(vol, r, static_cast<uint32_t>(off))) {
        const uint8_t *a = r + off;
        if (ntfs_attr_type_of(a) == NTFS_AT_DATA && ntfs_attr_name_length_of(a) == 0 &&
            a[NTFS_ATTR_NONRESIDENT] == 1 && le64(a + NTFS_ATTR_LOWEST_VCN) == 0)
            break;
    }
    if (off <= 0) {
        ntfs_cache_put(vol, rec0);
        return off < 0 ? off : NTFS_EIO;
    }
    const uint8_t *a = r + off;
    uint32_t pairs = le16(a + NTFS_ATTR_PAIRS_OFFSET);
    ntfs_runlist rl = {};
    rc = ntfs_rl_decode(vol, &rl, a + pairs, ntfs_attr_length_of(a) - pairs, 0);
    ntfs_cache_put(vol, rec0);
    if (rc < 0) {
        /* the runs read before the bad pair */
        ntfs_rl_free(&rl);
        return rc;
    }
    if (rl.count == 0) {
        ntfs_rl_free(&rl);
        return NTFS_EIO;
    }
    ntfs_rl_free(&vol->mft_rl);
    vol->mft_rl = rl;
    return 0;
}

/* ---- list entries ---------------------------------------------------------- */

namespace {

/* One entry of a list as the code that changes it works on it. A file
 * near its 1024 names has as many entries: they are small, and their names
 * (most have none) are held apart, so that loading, sorting and erasing
 * entries moves little. */
struct al_entry {
    uint32_t type;
    uint8_t name_length;
    uint16_t *name; /* the entries' own copy; null when name_length is 0 */
    uint64_t lowest_vcn;
    uint64_t ref;      /* record number and sequence number */
    uint16_t instance;
};

struct al_entries {
    al_entry *items;
    uint32_t count;
    uint32_t capacity;
};

void entries_free(al_entries *e)
{
    for (uint32_t i = 0; i < e->count; i++)
        free(e->items[i].name);
    free(e->items);
    *e = {};
}

/* Adds an entry, with a copy of its name. */
int entries_push(al_entries *e, uint32_t type, const uint8_t *name, uint8_t name_length, uint64_t lowest_vcn,
                 uint64_t ref, uint16_t instance)
{
    if (e->count == e->capacity) {
        uint32_t capacity = e->capacity ? e->capacity * 2 : 16;
        al_entry *items = static_cast<al_entry *>(realloc(e->items, capacity * sizeof *items));
        if (!items)
            return NTFS_ENOMEM;
        e->items = items;
        e->capacity = capacity;
    }
    al_entry item = {type, name_length, nullptr, lowest_vcn, ref, instance};
    if (name_length) {
        item.name = static_cast<uint16_t *>(malloc(2u * name_length));
        if (!item.name)
            return NTFS_ENOMEM;
        std::memcpy(item.name, name, 2u * name_length);
    }
    e->items[e->count++] = item;
    return 0;
}

void entries_erase(al_entries *e, uint32_t i)
{
    free(e->items[i].name);
    std::memmove(e->items + i, e->items + i + 1, (e->count - i - 1) * sizeof *e->items);
    e->count--;
}

uint64_t ref_of(const uint8_t *record, uint64_t number)
{
    return number | (static_cast<uint64_t>(le16(record + NTFS_REC_SEQUENCE)) << 48);
}

/* Adds the entry describing an attribute at a in a record. */
int entries_push_attr(al_entries *e, const uint8_t *record, uint64_t number, const uint8_t *a)
{
    return entries_push(e, ntfs_attr_type_of(a), reinterpret_cast<const uint8_t *>(ntfs_attr_name_of(a)),
                        ntfs_attr_name_length_of(a), a[NTFS_ATTR_NONRESIDENT] ? le64(a + NTFS_ATTR_LOWEST_VCN) : 0,
                        ref_of(record, number), le16(a + NTFS_ATTR_INSTANCE));
}

/* Reads the list of a file, or makes one from its base record. */
int entries_load(ntfs_volume *vol, ntfs_cache_entry *base, uint64_t record, al_entries *out)
{
    *out = {};
    int rc;
    if (ntfs_rec_has_attr_list(vol, base->data)) {
        ntfs_inode inode;
        rc = ntfs_inode_open(vol, record, &inode);
        if (rc < 0)
            return rc;
        for (uint32_t pos = 0; rc == 0 && inode.attr_list_length - pos >= NTFS_AL_MIN_LENGTH;) {
            const uint8_t *p = inode.attr_list + pos;
            uint32_t length = le16(p + NTFS_AL_LENGTH);
            uint32_t name_length = p[NTFS_AL_NAME_LENGTH];
            uint32_t name_offset = p[NTFS_AL_NAME_OFFSET];
            if (length < NTFS_AL_MIN_LENGTH || length > inode.attr_list_length - pos ||
                (name_length && (name_offset > length || 2 * name_length > length - name_offset))) {
                rc = NTFS_EIO;
                break;
            }
            rc = entries_push(out, le32(p + NTFS_AL_TYPE), p + name_offset, static_cast<uint8_t>(name_length),
                              le64(p + NTFS_AL_LOWEST_VCN), le64(p + NTFS_AL_REFERENCE), le16(p + NTFS_AL_INSTANCE));
            pos += length;
        }
        ntfs_inode_close(&inode);
    } else {
        const uint8_t *r = base->data;
        for (rc = ntfs_rec_attr_first(vol, r); rc > 0; rc = ntfs_rec_attr_next(vol, r, static_cast<uint32_t>(rc))) {
            int prc = entries_push_attr(out, r, record, r + rc);
            if (prc < 0) {
                rc = prc;
                break;
            }
        }
    }
    if (rc < 0)
        entries_free(out);
    return rc < 0 ? rc : 0;
}

int entry_cmp(const ntfs_volume *vol, const al_entry &a, const al_entry &b)
{
    if (a.type != b.type)
        return a.type < b.type ? -1 : 1;
    int c = ntfs_name_cmp(vol, a.name, a.name_length, b.name, b.name_length);
    if (c == 0 && (a.name_length != b.name_length ||
                   (a.name_length && std::memcmp(a.name, b.name, 2 * a.name_length) != 0))) {
        uint32_t n = a.name_length < b.name_length ? a.name_length : b.name_length;
        for (uint32_t i = 0; i < n && c == 0; i++)
            c = a.name[i] < b.name[i] ? -1 : a.name[i] > b.name[i] ? 1 : 0;
        if (c == 0)
            c = a.name_length < b.name_length ? -1 : 1;
    }
    if (c != 0)
        return c;
    if (a.lowest_vcn != b.lowest_vcn)
        return a.lowest_vcn < b.lowest_vcn ? -1 : 1;
    return 0;
}

/* Sorts by type, name and lowest VCN; equal keys keep their order. */
void entries_sort(const ntfs_volume *vol, al_entries *e)
{
    for (uint32_t i = 1; i < e->count; i++) {
        al_entry item = e->items[i];
        uint32_t j = i;
        while (j > 0 && entry_cmp(vol, e->items[j - 1], item) > 0) {
            e->items[j] = e->items[j - 1];
            j--;
        }
        e->items[j] = item;
    }
}

uint32_t entry_length(const al_entry &e)
{
    return (NTFS_AL_MIN_LENGTH + 2u * e.name_length + 7) & ~7u;
}

/* The bytes of the entries, the list value's size. */
uint32_t entries_bytes(const al_entries *e)
{
    uint32_t total = 0;
    for (uint32_t i = 0; i < e->count; i++)
        total += entry_length(e->items[i]);
    return total;
}

/* The list's value; *length gets its size. */
uint8_t *entries_encode(const al_entries *e, uint32_t *length)
{
    uint32_t total = 0;
    for (uint32_t i = 0; i < e->count; i++)
        total += entry_length(e->items[i]);
    uint8_t *out = static_cast<uint8_t *>(calloc(1, total ? total : 1));
    if (!out)
        return nullptr;
    uint32_t pos = 0;
    for (uint32_t i = 0; i < e->count; i++) {
        const al_entry &x = e->items[i];
        uint8_t *p = out + pos;
        put32(p + NTFS_AL_TYPE, x.type);
        put16(p + NTFS_AL_LENGTH, static_cast<uint16_t>(entry_length(x)));
        p[NTFS_AL_NAME_LENGTH] = x.name_length;
        p[NTFS_AL_NAME_OFFSET] = NTFS_AL_MIN_LENGTH;
        put64(p + NTFS_AL_LOWEST_VCN, x.lowest_vcn);
        put64(p + NTFS_AL_REFERENCE, x.ref);
        put16(p + NTFS_AL_INSTANCE, x.instance);
        if (x.name_length)
            std::memcpy(p + NTFS_AL_MIN_LENGTH, x.name, 2 * x.name_length);
        pos += entry_length(x);
    }
    *length = total;
    return out;
}

/* ---- the records of one file ---------------------------------------------- */

/* The records a change of one file holds: the base and its extension records. */
struct file_records {
    ntfs_volume *vol;
    uint64_t base_number;
    ntfs_cache_entry *base;
    uint64_t numbers[NTFS_AL_MAX_RECORDS];
    ntfs_cache_entry *entries[NTFS_AL_MAX_RECORDS];
    uint8_t fresh[NTFS_AL_MAX_RECORDS]; /* taken by this change */
    uint32_t count;
    /* The $MFT's own records come from below this record (what record 0
     * maps), never from a grown $MFT; 0 for any other file. */
    uint64_t mapped_end;
};

void records_release(file_records *f)
{
    for (uint32_t i = 0; i < f->count; i++)
        ntfs_cache_put(f->vol, f->entries[i]);
    f->count = 0;
}

/* The cached image of record `number` of the file (base or extension). */
int records_get(file_records *f, uint64_t number, ntfs_cache_entry **out)
{
    if (number == f->base_number) {
        *out = f->base;
        return 0;
    }
    for (uint32_t i = 0; i < f->count; i++)
        if (f->numbers[i] == number) {
            *out = f->entries[i];
            return 0;
        }
    if (f->count == NTFS_AL_MAX_RECORDS)
        return NTFS_NOSPC();
    ntfs_cache_entry *e = nullptr;
    int rc = ntfs_mft_get(f->vol, number, &e);
    if (rc < 0)
        return rc == NTFS_ENOENT ? NTFS_EIO : rc;
    const uint8_t *r = e->data;
    if (!(le16(r + NTFS_REC_FLAGS) & NTFS_RECORD_IN_USE) || (le64(r + NTFS_REC_BASE) & NTFS_REF_MASK) != f->base_number) {
        ntfs_cache_put(f->vol, e);
        return NTFS_EIO;
    }
    f->numbers[f->count] = number;
    f->entries[f->count++] = e;
    *out = e;
    return 0;
}

/* A fresh extension record of the file. */
int records_new(file_records *f, uint64_t *number, ntfs_cache_entry **out)
{
    if (f->count == NTFS_AL_MAX_RECORDS)
        return NTFS_NOSPC();
    ntfs_cache_entry *e = nullptr;
    uint64_t n = 0;
    int rc = f->mapped_end ? ntfs_mft_alloc_mapped(f->vol, f->mapped_end, &n, &e) : ntfs_mft_alloc(f->vol, &n, &e);
    if (rc < 0)
        return rc;
    put64(e->data + NTFS_REC_BASE, ref_of(f->base->data, f->base_number));
    ntfs_cache_dirty(f->vol, e);
    f->numbers[f->count] = n;
    f->fresh[f->count] = 1;
    f->entries[f->count++] = e;
    *number = n;
    *out = e;
    return 0;
}

/*
 * Puts a change on the device in an order a cut cannot break: the fresh
 * extension records first, then the base record whose list names them.
 * What changed in the records the file used before (extents taken out,
 * records left empty and freed) reaches the device at the next flush, when
 * nothing there refers to it any more; a cut before that leaves only
 * unlisted extension records, which the repairing mount frees.
 */
bool record_is_empty(const ntfs_volume *vol, const uint8_t *record);

int write_in_order(file_records *f)
{
    ntfs_volume *vol = f->vol;
    int rc = 0;
    for (uint32_t i = 0; i < f->count && rc == 0; i++)
        if (f->fresh[i] && !record_is_empty(vol, f->entries[i]->data))
            rc = ntfs_mft_write_record(vol, f->entries[i]);
    if (rc == 0)
        rc = ntfs_mft_write_record(vol, f->base);
    if (rc < 0)
        return rc;
    for (uint32_t i = 0; i < f->count; i++)
        if (record_is_empty(vol, f->entries[i]->data))
            ntfs_mft_free(vol, f->numbers[i], f->entries[i]);
    return 0;
}

/* Offset of the attribute of an entry in its record; 0 when missing. */
int find_instance(const ntfs_volume *vol, const uint8_t *record, uint32_t type, uint16_t instance)
{
    int rc;
    for (rc = ntfs_rec_attr_first(vol, record); rc > 0; rc = ntfs_rec_attr_next(vol, record, static_cast<uint32_t>(rc)))
        if (ntfs_attr_type_of(record + rc) == type && le16(record + rc + NTFS_ATTR_INSTANCE) == instance)
            return rc;
    return rc;
}

bool record_is_empty(const ntfs_volume *vol, const uint8_t *record)
{
    return ntfs_rec_attr_first(vol, record) == 0;
}

/* Inserts an attribute into some extension record with room (a new one
 * when none has), adding its entry. */
int place_in_extension(file_records *f, al_entries *entries, const uint8_t *attr, uint32_t length)
{
    ntfs_volume *vol = f->vol;
    ntfs_cache_entry *target = nullptr;
    uint64_t number = 0;
    for (uint32_t i = 0; i < f->count; i++)
        if (f->fresh[i] && ntfs_rec_free_space(vol, f->entries[i]->data) >= length) {
            target = f->entries[i];
            number = f->numbers[i];
            break;
        }
    int rc = 0;
    if (!target)
        rc = records_new(f, &number, &target);
    if (rc < 0)
        return rc;
    uint32_t offset = 0;
    rc = ntfs_rec_insert_attr(vol, target->data, attr, length, &offset);
    if (rc < 0)
        return rc;
    ntfs_cache_dirty(vol, target);
    return entries_push_attr(entries, target->data, number, target->data + offset);
}

/* ---- mapping pairs split into extents -------------------------------------- */

unsigned signed_bytes(int64_t v)
{
    unsigned n = 1;
    while (n < 8) {
        int64_t lo = -(int64_t{1} << (8 * n - 1)), hi = (int64_t{1} << (8 * n - 1)) - 1;
        if (v >= lo && v <= hi)
            break;
        n++;
    }
    return n;
}

unsigned pair_bytes(const ntfs_run &run, int64_t prev_lcn)
{
    unsigned size = 1 + signed_bytes(static_cast<int64_t>(run.length));
    if (run.lcn >= 0)
        size += signed_bytes(run.lcn - prev_lcn);
    return size;
}

/* Builds the non-resident attribute record of runs [first, end) of h. */
int build_extent(ntfs_volume *vol, const ntfs_attr *h, uint64_t first, uint64_t end, uint8_t *out, uint32_t capacity,
                 uint32_t *length)
{
    bool compressed_or_sparse = h->flags & (NTFS_ATTR_FLAG_COMPRESSION_MASK | NTFS_ATTR_FLAG_SPARSE);
    uint32_t name_offset = compressed_or_sparse ? 72 : 64;
    uint32_t pairs_offset = (name_offset + 2u * h->name_length + 7) & ~7u;
    ntfs_runlist part = {first < end ? h->rl.runs + first : nullptr, end - first, end - first};
    if (capacity < pairs_offset + 8)
        return NTFS_NOSPC();
    std::memset(out, 0, capacity);
    int pairs = ntfs_rl_encode(&part, out + pairs_offset, capacity - pairs_offset);
    if (pairs < 0)
        return pairs;
    uint32_t total = (pairs_offset + static_cast<uint32_t>(pairs) + 7) & ~7u;
    if (total > capacity)
        return NTFS_NOSPC();
    /* an empty runlist is one extent holding no run */
    uint64_t lowest = first < end ? h->rl.runs[first].vcn : 0;
    uint64_t highest = first < end ? h->rl.runs[end - 1].vcn + h->rl.runs[end - 1].length - 1 : ~0ull;
    put32(out + NTFS_ATTR_TYPE, h->type);
    put32(out + NTFS_ATTR_LENGTH, total);
    out[NTFS_ATTR_NONRESIDENT] = 1;
    out[NTFS_ATTR_NAME_LENGTH] = h->name_length;
    put16(out + NTFS_ATTR_NAME_OFFSET, static_cast<uint16_t>(name_offset));
    put16(out + NTFS_ATTR_FLAGS, h->flags);
    if (h->name_length)
        std::memcpy(out + name_offset, h->name, 2 * h->name_length);
    put64(out + NTFS_ATTR_LOWEST_VCN, lowest);
    put64(out + NTFS_ATTR_HIGHEST_VCN, highest);
    put16(out + NTFS_ATTR_PAIRS_OFFSET, static_cast<uint16_t>(pairs_offset));
    out[NTFS_ATTR_COMPRESSION_UNIT] = h->compression_unit;
    if (lowest == 0) {
        put64(out + NTFS_ATTR_ALLOCATED_SIZE, h->allocated_size);
        put64(out + NTFS_ATTR_DATA_SIZE, h->data_size);
        put64(out + NTFS_ATTR_INITIALIZED_SIZE, h->initialized_size);
        if (compressed_or_sparse)
            put64(out + NTFS_ATTR_COMPRESSED_SIZE, h->compressed_size);
    }
    (void)vol;
    *length = total;
    return 0;
}

/* How many runs from `first` on fit an attribute of at most `capacity` bytes. */
uint64_t runs_that_fit(const ntfs_attr *h, uint64_t first, uint32_t capacity)
{
    bool compressed_or_sparse = h->flags & (NTFS_ATTR_FLAG_COMPRESSION_MASK | NTFS_ATTR_FLAG_SPARSE);
    uint32_t pairs_offset = ((compressed_or_sparse ? 72 : 64) + 2u * h->name_length + 7) & ~7u;
    if (capacity < pairs_offset + 8)
        return 0;
    uint64_t room = capacity - pairs_offset - 1; /* the terminating zero */
    uint64_t used = 0, i = first;
    int64_t prev = 0;
    for (; i < h->rl.count; i++) {
        unsigned n = pair_bytes(h->rl.runs[i], prev);
        if (used + n > room)
            break;
        used += n;
        if (h->rl.runs[i].lcn >= 0)
            prev = h->rl.runs[i].lcn;
    }
    return i - first;
}

/* ---- the list attribute in the base record ---------------------------------- */

int remove_list(file_records *f)
{
    ntfs_volume *vol = f->vol;
    uint8_t *r = f->base->data;
    int off = ntfs_rec_find(vol, r, NTFS_AT_ATTRIBUTE_LIST, nullptr, 0);
    if (off <= 0)
        return off;
    if (r[off + NTFS_ATTR_NONRESIDENT]) {
        ntfs_runlist rl = {};
        uint32_t pairs = le16(r + off + NTFS_ATTR_PAIRS_OFFSET);
        int rc = ntfs_rl_decode(vol, &rl, r + off + pairs, ntfs_attr_length_of(r + off) - pairs, 0);
        if (rc < 0) {
            ntfs_rl_free(&rl);
            return rc;
        }
        ntfs_list_forget(vol, f->base_number);
        ntfs_cluster_free_rl(vol, &rl, 0);
        ntfs_rl_free(&rl);
    }
    ntfs_rec_remove_attr(vol, r, static_cast<uint32_t>(off));
    ntfs_cache_dirty(vol, f->base);
    return 0;
}

/* The bytes a non-resident list of `length` bytes in one run needs in the record. */
constexpr uint32_t NONRESIDENT_LIST_BYTES = 64 + 24;
/* Bytes a record keeps free when its list comes back from clusters. */
constexpr uint32_t LIST_RETURN_SPARE = 128;

/* The attribute a change is working on, which stays where it is. */
struct kept {
    uint32_t type;
    const uint16_t *name;
    uint32_t name_length;
};

/* The rank of a name (see move_rank). */
constexpr int move_rank_name = 4;

/* How willing the base record is to give an attribute up: 0 never, then
 * from 1 (first) on. Non-resident streams go first, then resident values
 * other than the kept one, then names, and the file's own resident data
 * last. $STANDARD_INFORMATION, the list and a folder's index stay. */
int move_rank(const uint8_t *a, const kept *keep)
{
    uint32_t type = ntfs_attr_type_of(a);
    if (keep && type == keep->type && ntfs_attr_name_is(a, keep->name, keep->name_length))
        return 0;
    switch (type) {
    case NTFS_AT_STANDARD_INFORMATION:
    case NTFS_AT_ATTRIBUTE_LIST:
    case NTFS_AT_INDEX_ROOT:
    case NTFS_AT_INDEX_ALLOCATION:
    case NTFS_AT_BITMAP:
        return 0;
    case NTFS_AT_FILE_NAME:
        return move_rank_name;
    default:
        break;
    }
    if (a[NTFS_ATTR_NONRESIDENT])
        return 1;
    if (type == NTFS_AT_DATA)
        return ntfs_attr_name_length_of(a) ? 2 : 5;
    return 3;
}

/* Moves the attribute at off in the base record into an extension record
 * (see place_in_extension), its entry with it. */
int move_attr_out(file_records *f, al_entries *entries, uint32_t off)
{
    ntfs_volume *vol = f->vol;
    uint8_t *r = f->base->data;
    uint32_t length = ntfs_attr_length_of(r + off);
    uint8_t *copy = static_cast<uint8_t *>(malloc(length));
    if (!copy)
        return NTFS_ENOMEM;
    std::memcpy(copy, r + off, length);
    uint16_t instance = le16(copy + NTFS_ATTR_INSTANCE);
    uint32_t type = ntfs_attr_type_of(copy);
    /* placed first: the base record stays whole when that fails */
    int rc = place_in_extension(f, entries, copy, length);
    free(copy);
    if (rc < 0)
        return rc;
    for (uint32_t i = 0; i < entries->count; i++)
        if ((entries->items[i].ref & NTFS_REF_MASK) == f->base_number && entries->items[i].type == type &&
            entries->items[i].instance == instance) {
            entries_erase(entries, i);
            break;
        }
    ntfs_rec_remove_attr(vol, r, off);
    ntfs_cache_dirty(vol, f->base);
    return 0;
}

/* Whether an extension record this change took has `length` bytes free. */
bool fresh_room(const file_records *f, uint32_t length)
{
    for (uint32_t i = 0; i < f->count; i++)
        if (f->fresh[i] && ntfs_rec_free_space(f->vol, f->entries[i]->data) >= length)
            return true;
    return false;
}

/* The largest attribute of the base record of the given rank (any rank
 * from 1 on when rank is 0, the most willing first) and, when fits_fresh,
 * only one that fits an extension record this change took; 0 when none. */
int pick_to_move(file_records *f, const kept *keep, int rank_wanted, bool fits_fresh)
{
    ntfs_volume *vol = f->vol;
    const uint8_t *r = f->base->data;
    int best = 0, best_rank = 0;
    uint32_t best_length = 0;
    for (int off = ntfs_rec_attr_first(vol, r); off > 0; off = ntfs_rec_attr_next(vol, r, static_cast<uint32_t>(off))) {
        const uint8_t *a = r + off;
        int rank = move_rank(a, keep);
        uint32_t length = ntfs_attr_length_of(a);
        if (rank == 0 || (rank_wanted && rank != rank_wanted) || (fits_fresh && !fresh_room(f, length)))
            continue;
        if (best == 0 || rank < best_rank || (rank == best_rank && length > best_length)) {
            best = off;
            best_rank = rank;
            best_length = length;
        }
    }
    return best;
}

/* Moves one attribute out of the base record into an extension record:
 * the largest of the most willing kind. When that is a name, the other
 * names follow it while the extension records this change took have room
 * for them: those records are written anyway, and the room the names leave
 * in the base record takes the file's next names, where one extension
 * record per new name would leave the file with as many records as names.
 * 0 when one moved, -28 when none is left to move. */
int move_one_out(file_records *f, al_entries *entries, const kept *keep)
{
    int best = pick_to_move(f, keep, 0, false);
    if (best == 0)
        return NTFS_NOSPC();
    bool name = ntfs_attr_type_of(f->base->data + best) == NTFS_AT_FILE_NAME;
    int rc = move_attr_out(f, entries, static_cast<uint32_t>(best));
    while (rc == 0 && name && (best = pick_to_move(f, keep, move_rank_name, true)) > 0)
        rc = move_attr_out(f, entries, static_cast<uint32_t>(best));
    return rc;
}

/* Writes the list value into the base record: resident when it fits,
 * else into clusters of its own. */
int store_list(file_records *f, al_entries *entries, const kept *keep = nullptr, bool out_of_record = false)
{
    ntfs_volume *vol = f->vol;
    int rc = 0;
    for (;;) {
        entries_sort(vol, entries);
        uint32_t length = 0;
        uint8_t *value = entries_encode(entries, &length);
        if (!value)
            return NTFS_ENOMEM;
        uint8_t *r = f->base->data;
        int off = ntfs_rec_find(vol, r, NTFS_AT_ATTRIBUTE_LIST, nullptr, 0);
        if (off < 0) {
            free(value);
            return off;
        }
        uint32_t held = off > 0 ? ntfs_attr_length_of(r + off) : 0;
        uint32_t room = ntfs_rec_free_space(vol, r) + held;
        uint32_t resident = (24 + length + 7) & ~7u;
        /* A list in clusters comes back only with room to spare: the room
         * its going out made may be planned for something else. */
        uint32_t spare = off > 0 && r[off + NTFS_ATTR_NONRESIDENT] ? LIST_RETURN_SPARE : 0;
        if (resident + spare <= room && !(out_of_record && resident > NONRESIDENT_LIST_BYTES)) {
            if ((rc = remove_list(f)) == 0) {
                uint8_t *attr = static_cast<uint8_t *>(malloc(resident));
                if (!attr) {
                    rc = NTFS_ENOMEM;
                } else {
                    uint32_t n = ntfs_build_resident(attr, NTFS_AT_ATTRIBUTE_LIST, nullptr, 0, value, length, 0);
                    rc = ntfs_rec_insert_attr(vol, f->base->data, attr, n, nullptr);
                    free(attr);
                }
            }
            free(value);
            if (rc == 0)
                ntfs_cache_dirty(vol, f->base);
            return rc;
        }
        if (room < 72) { /* no non-resident list fits: 64 bytes of header and its pairs */
            free(value);
            rc = move_one_out(f, entries, keep);
            if (rc < 0)
                return rc;
            continue; /* the moved attribute's entry changed the list */
        }
        /* Non-resident: fresh clusters, written before the record names them. */
        ntfs_attr tmp = {};
        uint64_t clusters = (length + vol->cluster_size - 1) >> vol->cluster_shift;
        rc = ntfs_cluster_alloc_to(vol, &tmp, clusters);
        uint8_t *padded = nullptr;
        if (rc == 0) {
            padded = static_cast<uint8_t *>(calloc(1, clusters << vol->cluster_shift));
            if (!padded)
                rc = NTFS_ENOMEM;
        }
        if (rc == 0) {
            std::memcpy(padded, value, length);
            rc = ntfs_rl_pwrite(vol, &tmp.rl, 0, padded, clusters << vol->cluster_shift);
        }
        free(padded);
        uint8_t attr[256];
        uint32_t n = 0;
        if (rc == 0) {
            tmp.type = NTFS_AT_ATTRIBUTE_LIST;
            tmp.allocated_size = tmp.compressed_size = clusters << vol->cluster_shift;
            tmp.data_size = tmp.initialized_size = length;
            rc = build_extent(vol, &tmp, 0, tmp.rl.count, attr, sizeof attr, &n);
        }
        bool too_big = rc == 0 && n > room;
        uint32_t at = 0;
        if (rc == 0 && !too_big)
            rc = remove_list(f);
        if (rc == 0 && !too_big)
            rc = ntfs_rec_insert_attr(vol, f->base->data, attr, n, &at);
        if (rc == 0 && !too_big)
            ntfs_list_keep(vol, f->base_number, f->base->data + at, value, length);
        free(value);
        if (rc < 0 || too_big) {
            ntfs_cluster_free_rl(vol, &tmp.rl, 0);
            ntfs_rl_free(&tmp.rl);
            if (too_big && (rc = move_one_out(f, entries, keep)) == 0)
                continue;
            return rc;
        }
        ntfs_rl_free(&tmp.rl);
        ntfs_cache_dirty(vol, f->base);
        return 0;
    }
}

/* Frees `bytes` in the base record: attributes move out one by one, and
 * when none is left to move, a resident list goes into clusters of its own. */
int room_in_base(file_records *f, al_entries *entries, const kept *keep, uint32_t bytes, bool *changed)
{
    ntfs_volume *vol = f->vol;
    bool list_out = false;
    while (ntfs_rec_free_space(vol, f->base->data) < bytes) {
        int rc = move_one_out(f, entries, keep);
        if (rc == NTFS_ENOSPC && !list_out) {
            int off = ntfs_rec_find(vol, f->base->data, NTFS_AT_ATTRIBUTE_LIST, nullptr, 0);
            if (off > 0 && f->base->data[off + NTFS_ATTR_NONRESIDENT] == 0 &&
                ntfs_attr_length_of(f->base->data + off) > NONRESIDENT_LIST_BYTES) {
                list_out = true;
                rc = store_list(f, entries, keep, true);
            }
        }
        if (rc < 0)
            return rc;
        *changed = true;
    }
    return 0;
}

} // namespace

/* ---- committing a runlist over the file's records ------------------------ */

namespace {
int mft_data_commit(ntfs_volume *vol, ntfs_cache_entry *base, ntfs_attr *h);
int mft_attr_in_place(ntfs_volume *vol, ntfs_cache_entry *base, ntfs_attr *h);
} // namespace

int ntfs_al_commit(ntfs_volume *vol, ntfs_cache_entry *base, uint64_t record, ntfs_attr *h)
{
    if (!h->non_resident)
        return NTFS_NOSPC();
    if (record == NTFS_REC_MFT)
        return h->type == NTFS_AT_DATA && h->name_length == 0 ? mft_data_commit(vol, base, h)
                                                              : mft_attr_in_place(vol, base, h);
    file_records *f = static_cast<file_records *>(calloc(1, sizeof *f));
    if (!f)
        return NTFS_ENOMEM;
    f->vol = vol;
    f->base_number = record;
    f->base = base;
    al_entries entries = {};
    uint32_t cap = vol->record_size - ntfs_rec_first_attr_offset(vol->record_size) - 8;
    uint8_t *attr = static_cast<uint8_t *>(malloc(vol->record_size));
    int rc = attr ? entries_load(vol, base, record, &entries) : NTFS_ENOMEM;
    bool changed = false;

    /* What the change may need, checked before anything changes: a list
     * grown past the record goes into fresh clusters, and fresh extension
     * records may grow the $MFT. */
    if (rc == 0) {
        uint64_t per_extent = cap > 200 ? (cap - 80) / 6 : 1;
        uint64_t extents = h->rl.count / per_extent + 1;
        uint64_t list_bytes = (entries.count + extents) * 40ull;
        uint64_t need = (list_bytes + vol->cluster_size - 1) / vol->cluster_size;
        /* free records among those the $MFT has: no growth when enough */
        uint64_t end = vol->mft_bitmap_length * 8 < vol->record_count ? vol->mft_bitmap_length * 8 : vol->record_count;
        uint64_t found = 0;
        for (uint64_t n = ntfs_bitmap_next_clear(vol->mft_bitmap, NTFS_FIRST_USER_RECORD, end);
             n < end && found <= extents; n = ntfs_bitmap_next_clear(vol->mft_bitmap, n + 1, end))
            found++;
        if (found <= extents)
            need += ((64ull * vol->record_size) >> vol->cluster_shift) + 1;
        if (vol->free_clusters + vol->pending_clusters < need)
            rc = NTFS_NOSPC();
    }

    /* The old extents go; nothing has changed before this point. */
    for (uint32_t i = entries.count; rc == 0 && i-- > 0;) {
        const al_entry &e = entries.items[i];
        if (e.type != h->type || e.name_length != h->name_length ||
            (e.name_length && std::memcmp(e.name, h->name, 2 * e.name_length) != 0))
            continue;
        ntfs_cache_entry *rec = nullptr;
        rc = records_get(f, e.ref & NTFS_REF_MASK, &rec);
        int off = rc == 0 ? find_instance(vol, rec->data, e.type, e.instance) : 0;
        if (rc == 0 && off <= 0)
            rc = off < 0 ? off : NTFS_EIO;
        if (rc == 0 && rec->data[off + NTFS_ATTR_NONRESIDENT] == 0)
            rc = NTFS_EIO; /* resident and non-resident under one name */
        if (rc == 0) {
            ntfs_rec_remove_attr(vol, rec->data, static_cast<uint32_t>(off));
            ntfs_cache_dirty(vol, rec);
            entries_erase(&entries, i);
            changed = true;
        }
    }

    /* Back into the base record alone when the file needs no list any more. */
    bool elsewhere = false;
    for (uint32_t i = 0; i < entries.count; i++)
        elsewhere = elsewhere || (entries.items[i].ref & NTFS_REF_MASK) != record;
    uint32_t length = 0;
    if (rc == 0 && !elsewhere && runs_that_fit(h, 0, cap) == h->rl.count &&
        build_extent(vol, h, 0, h->rl.count, attr, cap, &length) == 0) {
        int off = ntfs_rec_find(vol, base->data, NTFS_AT_ATTRIBUTE_LIST, nullptr, 0);
        uint32_t held = off > 0 ? ntfs_attr_length_of(base->data + off) : 0;
        if (off >= 0 && length <= ntfs_rec_free_space(vol, base->data) + held) {
            rc = remove_list(f);
            if (rc == 0)
                rc = ntfs_rec_insert_attr(vol, base->data, attr, length, nullptr);
            if (rc == 0) {
                ntfs_cache_dirty(vol, base);
                goto tidy;
            }
        }
    }

    /* Each extent into an extension record, then the list. */
    for (uint64_t first = 0; rc == 0 && (first < h->rl.count || (first == 0 && h->rl.count == 0));) {
        uint64_t n = runs_that_fit(h, first, cap);
        if (n == 0 && h->rl.count > 0) {
            rc = NTFS_EIO;
            break;
        }
        rc = build_extent(vol, h, first, first + n, attr, cap, &length);
        if (rc == 0)
            rc = place_in_extension(f, &entries, attr, length);
        changed = true;
        first += n;
        if (h->rl.count == 0)
            break;
    }
    if (rc == 0)
        rc = store_list(f, &entries);

tidy:
    if (rc == 0)
        rc = write_in_order(f);
    if (rc < 0 && changed) {
        /* The file's records no longer describe the attribute whole. */
        vol->failed = 1;
    }
    records_release(f);
    entries_free(&entries);
    free(attr);
    free(f);
    return rc;
}

/* ---- adding and removing attributes of a listed file ---------------------- */

namespace {

/* Removes every extent of (type, name) from the file's records; answers
 * whether any was removed through *removed. */
int remove_all(file_records *f, al_entries *entries, uint32_t type, const uint16_t *name, uint32_t name_length,
               bool *removed)
{
    ntfs_volume *vol = f->vol;
    for (uint32_t i = entries->count; i-- > 0;) {
        const al_entry &e = entries->items[i];
        if (e.type != type || e.name_length != name_length || (name_length && std::memcmp(e.name, name, 2 * name_length) != 0))
            continue;
        ntfs_cache_entry *rec = nullptr;
        int rc = records_get(f, e.ref & NTFS_REF_MASK, &rec);
        int off = rc == 0 ? find_instance(vol, rec->data, e.type, e.instance) : 0;
        if (rc == 0 && off <= 0)
            rc = off < 0 ? off : NTFS_EIO;
        if (rc < 0)
            return rc;
        ntfs_rec_remove_attr(vol, rec->data, static_cast<uint32_t>(off));
        ntfs_cache_dirty(vol, rec);
        entries_erase(entries, i);
        *removed = true;
    }
    return 0;
}

/* The list after a change: dropped when everything is back in the base
 * record, else stored; then empty extension records are freed. */
int finish(file_records *f, al_entries *entries, const kept *keep = nullptr, bool list_outside = false)
{
    bool elsewhere = false;
    for (uint32_t i = 0; i < entries->count; i++)
        elsewhere = elsewhere || (entries->items[i].ref & NTFS_REF_MASK) != f->base_number;
    int rc = elsewhere ? store_list(f, entries, keep, list_outside) : remove_list(f);
    if (rc == 0)
        rc = write_in_order(f);
    return rc;
}

file_records *records_start(ntfs_volume *vol, ntfs_cache_entry *base, uint64_t record)
{
    file_records *f = static_cast<file_records *>(calloc(1, sizeof *f));
    if (f) {
        f->vol = vol;
        f->base_number = record;
        f->base = base;
    }
    return f;
}

void records_end(file_records *f)
{
    records_release(f);
    free(f);
}

} // namespace

int ntfs_al_remove(ntfs_volume *vol, ntfs_cache_entry *base, uint64_t record, uint32_t type, const uint16_t *name,
                   uint32_t name_length)
{
    if (!name)
        name_length = 0;
    file_records *f = records_start(vol, base, record);
    if (!f)
        return NTFS_ENOMEM;
    al_entries entries = {};
    bool removed = false;
    int rc = entries_load(vol, base, record, &entries);
    if (rc == 0)
        rc = remove_all(f, &entries, type, name, name_length, &removed);
    if (rc == 0 && !removed)
        rc = NTFS_ENOATTR;
    if (rc == 0)
        rc = finish(f, &entries);
    if (rc < 0 && removed)
        vol->failed = 1;
    entries_free(&entries);
    records_end(f);
    return rc;
}

int ntfs_al_insert(ntfs_volume *vol, ntfs_cache_entry *base, uint64_t record, const uint8_t *attr, uint32_t length)
{
    return ntfs_al_replace(vol, base, record, 0, 0, 0, attr, length);
}

int ntfs_al_replace(ntfs_volume *vol, ntfs_cache_entry *base, uint64_t record, uint32_t old_type, uint64_t old_record,
                    uint16_t old_instance, const uint8_t *attr, uint32_t length)
{
    file_records *f = records_start(vol, base, record);
    if (!f)
        return NTFS_ENOMEM;
    al_entries entries = {};
    int rc = entries_load(vol, base, record, &entries);
    bool changed = false;
    if (rc == 0 && old_type != 0) {
        uint32_t i = 0;
        while (i < entries.count && !(entries.items[i].type == old_type && entries.items[i].instance == old_instance &&
                                      (entries.items[i].ref & NTFS_REF_MASK) == old_record))
            i++;
        ntfs_cache_entry *rec = nullptr;
        rc = i < entries.count ? records_get(f, old_record, &rec) : NTFS_ENOATTR;
        int off = rc == 0 ? find_instance(vol, rec->data, old_type, old_instance) : 0;
        if (rc == 0 && off <= 0)
            rc = off < 0 ? off : NTFS_EIO;
        if (rc == 0) {
            ntfs_rec_remove_attr(vol, rec->data, static_cast<uint32_t>(off));
            ntfs_cache_dirty(vol, rec);
            entries_erase(&entries, i);
            changed = true;
        }
    }
    if (rc == 0 && attr) {
        /* A list entry's worth of room is kept beside the attribute. */
        uint32_t extra = (NTFS_AL_MIN_LENGTH + 2u * ntfs_attr_name_length_of(attr) + 7) & ~7u;
        rc = room_in_base(f, &entries, nullptr, length + extra, &changed);
        uint32_t offset = 0;
        if (rc == 0)
            rc = ntfs_rec_insert_attr(vol, base->data, attr, length, &offset);
        if (rc == 0) {
            changed = true;
            ntfs_cache_dirty(vol, base);
            rc = entries_push_attr(&entries, base->data, record, base->data + offset);
        }
    }
    if (rc == 0)
        rc = finish(f, &entries);
    if (rc < 0 && changed)
        vol->failed = 1;
    entries_free(&entries);
    records_end(f);
    return rc;
}

int ntfs_al_bring_home(ntfs_volume *vol, ntfs_cache_entry *base, uint64_t record, uint32_t type, const uint16_t *name,
                       uint32_t name_length)
{
    int rc = ntfs_rec_find(vol, base->data, type, name, name_length);
    if (rc != 0)
        return rc < 0 ? rc : 0;
    ntfs_inode inode;
    if ((rc = ntfs_inode_open(vol, record, &inode)) < 0)
        return rc;
    uint64_t where = 0;
    uint16_t instance = 0;
    uint8_t *copy = nullptr;
    uint32_t length = 0;
    bool found = false;
    ntfs_attr_iter it;
    ntfs_iter_init(&it, &inode);
    while (!found && (rc = ntfs_iter_next(&it)) == 1) {
        const uint8_t *a = ntfs_iter_attr(&it);
        if (ntfs_attr_type_of(a) != type || !ntfs_attr_name_is(a, name, name_length))
            continue;
        found = true;
        if (a[NTFS_ATTR_NONRESIDENT]) {
            rc = NTFS_EOPNOTSUPP; /* only resident values come home */
            break;
        }
        where = it.current_record;
        instance = le16(a + NTFS_ATTR_INSTANCE);
        length = ntfs_attr_length_of(a);
        copy = static_cast<uint8_t *>(malloc(length));
        if (!copy) {
            rc = NTFS_ENOMEM;
            break;
        }
        std::memcpy(copy, a, length);
    }
    ntfs_iter_end(&it);
    ntfs_inode_close(&inode);
    if (rc >= 0 && !found)
        rc = NTFS_ENOATTR;
    if (rc >= 0)
        rc = ntfs_al_replace(vol, base, record, type, where, instance, copy, length);
    free(copy);
    return rc;
}

int ntfs_al_make_room(ntfs_volume *vol, ntfs_cache_entry *base, uint64_t record, uint32_t bytes, const ntfs_attr *keep)
{
    if (ntfs_rec_free_space(vol, base->data) >= bytes)
        return 0;
    file_records *f = records_start(vol, base, record);
    if (!f)
        return NTFS_ENOMEM;
    kept k = {};
    if (keep)
        k = {keep->type, keep->name, keep->name_length};
    al_entries entries = {};
    int rc = entries_load(vol, base, record, &entries);
    bool changed = false;
    if (rc == 0) {
        /* The list is stored after the moves, made or grown in the base
         * record: its growth is asked for beside the bytes. A move changes
         * where an entry points, never how many there are. */
        int off = ntfs_rec_find(vol, base->data, NTFS_AT_ATTRIBUTE_LIST, nullptr, 0);
        uint32_t held = off > 0 ? ntfs_attr_length_of(base->data + off) : 0;
        uint32_t resident = (24 + entries_bytes(&entries) + 7) & ~7u;
        uint32_t growth = off >= 0 && resident > held ? resident - held : 0;
        rc = room_in_base(f, &entries, keep ? &k : nullptr, bytes + growth, &changed);
        if (rc == NTFS_ENOSPC && ntfs_rec_free_space(vol, base->data) >= bytes)
            rc = 0; /* the list may still go elsewhere: the end decides */
    }
    /* What moved stays moved: each move leaves a whole file. A list in
     * clusters comes back into the record only when the room asked for
     * stays free beside it. */
    if (changed) {
        int off = ntfs_rec_find(vol, base->data, NTFS_AT_ATTRIBUTE_LIST, nullptr, 0);
        bool outside = false;
        if (off > 0 && base->data[off + NTFS_ATTR_NONRESIDENT]) {
            uint32_t held = ntfs_attr_length_of(base->data + off);
            uint32_t resident = (24 + entries_bytes(&entries) + 7) & ~7u;
            outside = ntfs_rec_free_space(vol, base->data) + held < resident + bytes;
        }
        int frc = finish(f, &entries, keep ? &k : nullptr, outside);
        if (frc < 0)
            vol->failed = 1;
        if (rc == 0)
            rc = frc;
    }
    if (rc == 0 && ntfs_rec_free_space(vol, base->data) < bytes)
        rc = NTFS_NOSPC();
    entries_free(&entries);
    records_end(f);
    return rc;
}

int ntfs_al_lists_record(ntfs_volume *vol, uint64_t base, uint64_t record)
{
    ntfs_inode inode;
    int rc = ntfs_inode_open(vol, base, &inode);
    if (rc < 0)
        return rc == NTFS_ENOMEM ? rc : 0;
    int found = 0;
    const uint8_t *list = inode.attr_list;
    uint32_t length = inode.attr_list_length, pos = 0;
    while (list && !found && length - pos >= NTFS_AL_MIN_LENGTH) {
        const uint8_t *entry = list + pos;
        uint32_t size = le16(entry + NTFS_AL_LENGTH);
        if (size < NTFS_AL_MIN_LENGTH || size > length - pos)
            break;
        found = (le64(entry + NTFS_AL_REFERENCE) & NTFS_REF_MASK) == record;
        pos += size;
    }
    ntfs_inode_close(&inode);
    return found;
}

/* ---- the $MFT's own runlist ---------------------------------------------------- */

/*
 * The $MFT's $DATA grows only at its end. Its first extent stays in record
 * 0 and maps every extension record that holds the others, so that the
 * record map can be rebuilt from record 0 alone while mounting. A change
 * is copy-on-write except in record 0, which is written last:
 *   - the last extent, when record 0 holds it, is rewritten there with as
 *     many runs as fit (some room kept free), the rest going to fresh
 *     extension records;
 *   - else, when it lives alone in an extension record of its own, it is
 *     rewritten with the new runs into fresh records and its old record
 *     is freed once record 0 no longer lists it;
 *   - else (a record shared with other attributes, or one of the first 16)
 *     it stays as it is and the new runs start extents of their own.
 * A cut before record 0 is written leaves only unlisted fresh records
 * (stray, freed by the repairing mount); after it, an unlisted old record.
 */
namespace {

/* Bytes record 0 keeps free beside its extent of the $MFT's runlist: room
 * for more list entries and a longer $BITMAP, which stay in record 0. */
constexpr uint32_t MFT_BASE_SLACK = 128;

/* A copy of src in which a run starts at vcn (a run holding it is split);
 * *index gets that run's index (the run count when vcn is the end). */
int rl_split_copy(const ntfs_runlist *src, uint64_t vcn, ntfs_runlist *out, uint64_t *index)
{
    *out = {};
    out->runs = static_cast<ntfs_run *>(malloc((src->count + 1) * sizeof(ntfs_run)));
    if (!out->runs)
        return NTFS_ENOMEM;
    out->capacity = src->count + 1;
    *index = ~0ull;
    for (uint64_t i = 0; i < src->count; i++) {
        ntfs_run r = src->runs[i];
        if (vcn > r.vcn && vcn < r.vcn + r.length) {
            uint64_t head = vcn - r.vcn;
            out->runs[out->count++] = {r.vcn, r.lcn, head};
            r = {vcn, r.lcn == NTFS_LCN_HOLE ? NTFS_LCN_HOLE : r.lcn + static_cast<int64_t>(head), r.length - head};
        }
        if (r.vcn == vcn)
            *index = out->count;
        out->runs[out->count++] = r;
    }
    if (vcn == ntfs_rl_end(src))
        *index = out->count;
    return *index == ~0ull ? NTFS_EIO : 0;
}

/* Record numbers below this are mapped by an extent of record 0 ending at end_vcn. */
uint64_t mapped_below(const ntfs_volume *vol, uint64_t end_vcn)
{
    uint64_t n = (end_vcn << vol->cluster_shift) / vol->record_size;
    return n < vol->record_count ? n : vol->record_count;
}

int mft_data_commit(ntfs_volume *vol, ntfs_cache_entry *base, ntfs_attr *h)
{
    file_records *f = records_start(vol, base, NTFS_REC_MFT);
    if (!f)
        return NTFS_ENOMEM;
    al_entries entries = {};
    ntfs_runlist rl = {};
    uint8_t *attr = static_cast<uint8_t *>(malloc(vol->record_size));
    int rc = attr ? entries_load(vol, base, NTFS_REC_MFT, &entries) : NTFS_ENOMEM;

    /* The extent at VCN 0 (record 0) and the last one. */
    uint32_t first = ~0u, last = ~0u;
    for (uint32_t i = 0; rc == 0 && i < entries.count; i++) {
        const al_entry &e = entries.items[i];
        if (e.type != NTFS_AT_DATA || e.name_length != 0)
            continue;
        if (e.lowest_vcn == 0 && (e.ref & NTFS_REF_MASK) == NTFS_REC_MFT)
            first = i;
        if (last == ~0u || e.lowest_vcn > entries.items[last].lowest_vcn)
            last = i;
    }
    if (rc == 0 && (first == ~0u || last == ~0u))
        rc = NTFS_EIO;
    ntfs_cache_entry *tail = nullptr;
    uint64_t tail_number = 0, lowest = 0, old_end = 0;
    bool alone = false;
    if (rc == 0) {
        tail_number = entries.items[last].ref & NTFS_REF_MASK;
        lowest = entries.items[last].lowest_vcn;
        rc = records_get(f, tail_number, &tail);
    }
    if (rc == 0) {
        int off = find_instance(vol, tail->data, NTFS_AT_DATA, entries.items[last].instance);
        if (off <= 0 || tail->data[off + NTFS_ATTR_NONRESIDENT] == 0)
            rc = off < 0 ? off : NTFS_EIO;
        else {
            old_end = le64(tail->data + off + NTFS_ATTR_HIGHEST_VCN) + 1;
            alone = ntfs_rec_attr_first(vol, tail->data) == off &&
                    ntfs_rec_attr_next(vol, tail->data, static_cast<uint32_t>(off)) == 0;
        }
    }
    bool in_base = tail_number == NTFS_REC_MFT;
    /* The runlist only grows at its end; record 0 holds no other extent. */
    if (rc == 0 && (old_end <= lowest || old_end > ntfs_rl_end(&h->rl) || (in_base && last != first)))
        rc = NTFS_EIO;
    bool keep_tail = !in_base && (tail_number < NTFS_FIRST_USER_RECORD || !alone);
    uint64_t start = 0;
    if (rc == 0)
        rc = rl_split_copy(&h->rl, keep_tail ? old_end : lowest, &rl, &start);
    ntfs_attr part = *h;
    part.rl = rl;

    /* The plan: runs [start, start + in_record) in record 0, the rest in
     * `extents` fresh records, and the list that names them all. */
    uint32_t cap = vol->record_size - ntfs_rec_first_attr_offset(vol->record_size) - 8;
    int off0 = rc == 0 ? find_instance(vol, base->data, NTFS_AT_DATA, entries.items[first].instance) : 0;
    if (rc == 0 && off0 <= 0)
        rc = off0 < 0 ? off0 : NTFS_EIO;
    int off_list = rc == 0 ? ntfs_rec_find(vol, base->data, NTFS_AT_ATTRIBUTE_LIST, nullptr, 0) : 0;
    if (off_list < 0)
        rc = off_list;
    uint64_t in_record = 0, extents = 0;
    /* The list's value, when it no longer fits record 0 and goes into
     * clusters of its own (its bytes; 0 while it stays resident). */
    uint32_t list_outside = 0;
    if (rc == 0) {
        uint32_t held_list = off_list > 0 ? ntfs_attr_length_of(base->data + off_list) : 0;
        uint32_t room = ntfs_rec_free_space(vol, base->data) + held_list +
                        (in_base ? ntfs_attr_length_of(base->data + off0) : 0);
        uint32_t kept_bytes = entries_bytes(&entries) - (keep_tail || in_base ? 0 : entry_length(entries.items[last]));
        uint32_t per_entry = entry_length(entries.items[first]);
        for (;;) {
            uint32_t value = 24 + kept_bytes + static_cast<uint32_t>(extents) * per_entry;
            uint32_t list = extents == 0 && off_list == 0 ? 0 : (value + 7) & ~7u;
            /* The list in clusters of its own, in one run: its header and
             * one mapping pair. */
            uint64_t clusters = (value - 24 + vol->cluster_size - 1) >> vol->cluster_shift;
            uint32_t outside = (64 + 2 + signed_bytes(static_cast<int64_t>(clusters)) +
                                signed_bytes(static_cast<int64_t>(vol->clusters)) + 7) & ~7u;
            uint64_t covered = start;
            list_outside = 0;
            if (in_base) {
                in_record = 0;
                if (room > list + MFT_BASE_SLACK)
                    in_record = runs_that_fit(&part, start, room - list - MFT_BASE_SLACK);
                if (in_record == 0 && room > list)
                    in_record = runs_that_fit(&part, start, room - list);
                if (in_record == 0 && list > outside && room > outside) {
                    in_record = runs_that_fit(&part, start, room - outside);
                    list_outside = in_record ? value - 24 : 0;
                }
                if (in_record == 0) {
                    rc = NTFS_NOSPC();
                    break;
                }
                covered += in_record;
            } else if (list > room) {
                if (room < outside) {
                    rc = NTFS_NOSPC();
                    break;
                }
                list_outside = value - 24;
            }
            uint64_t need = 0;
            for (uint64_t i = covered; i < part.rl.count && rc == 0; need++) {
                uint64_t n = runs_that_fit(&part, i, cap);
                if (n == 0)
                    rc = NTFS_EIO;
                i += n;
            }
            if (rc < 0 || need <= extents)
                break;
            if (++extents > 64) {
                rc = NTFS_NOSPC();
                break;
            }
        }
    }

    /* Fresh records come from what record 0's extent maps after the change. */
    if (rc == 0) {
        uint64_t end_vcn;
        if (in_base) {
            const ntfs_run &r = part.rl.runs[start + in_record - 1];
            end_vcn = r.vcn + r.length;
        } else {
            end_vcn = le64(base->data + off0 + NTFS_ATTR_HIGHEST_VCN) + 1;
        }
        f->mapped_end = mapped_below(vol, end_vcn);
        if (f->mapped_end <= NTFS_FIRST_USER_RECORD || ntfs_mft_count_mapped(vol, f->mapped_end, extents) < extents)
            rc = NTFS_NOSPC();
        /* A list that moves into clusters must find them: once record 0
         * has changed, running out would leave it half described. */
        uint64_t list_clusters = (list_outside + vol->cluster_size - 1) >> vol->cluster_shift;
        if (rc == 0 && list_clusters > vol->free_clusters)
            rc = NTFS_NOSPC();
    }

    /* Nothing has changed before this point. Nothing may flush in between
     * either: the order of the writes below is what keeps a cut whole. */
    uint32_t was_flushing = vol->flushing;
    bool changed = false;
    if (rc == 0) {
        vol->flushing = 1;
        changed = true;
        if (!keep_tail && !in_base) {
            int off = find_instance(vol, tail->data, NTFS_AT_DATA, entries.items[last].instance);
            ntfs_rec_remove_attr(vol, tail->data, static_cast<uint32_t>(off));
            ntfs_cache_dirty(vol, tail);
            entries_erase(&entries, last);
        }
        uint8_t *a0 = base->data + off0;
        if (in_base) {
            uint32_t length = 0;
            uint16_t instance = le16(a0 + NTFS_ATTR_INSTANCE);
            rc = build_extent(vol, &part, start, start + in_record, attr, cap, &length);
            if (rc == 0)
                rc = ntfs_rec_resize_attr(vol, base->data, static_cast<uint32_t>(off0), length);
            if (rc == 0) {
                put16(attr + NTFS_ATTR_INSTANCE, instance);
                std::memcpy(base->data + off0, attr, length);
            }
        } else {
            put64(a0 + NTFS_ATTR_ALLOCATED_SIZE, h->allocated_size);
            put64(a0 + NTFS_ATTR_DATA_SIZE, h->data_size);
            put64(a0 + NTFS_ATTR_INITIALIZED_SIZE, h->initialized_size);
        }
        ntfs_cache_dirty(vol, base);
    }
    for (uint64_t i = start + in_record; rc == 0 && i < part.rl.count;) {
        uint64_t n = runs_that_fit(&part, i, cap);
        uint32_t length = 0;
        rc = build_extent(vol, &part, i, i + n, attr, cap, &length);
        if (rc == 0)
            rc = place_in_extension(f, &entries, attr, length);
        i += n;
    }
    if (rc == 0) {
        kept data = {NTFS_AT_DATA, nullptr, 0};
        rc = finish(f, &entries, &data);
    }
    vol->flushing = was_flushing;
    if (rc < 0 && changed)
        vol->failed = 1; /* record 0 no longer describes the $MFT whole */
    ntfs_rl_free(&rl);
    entries_free(&entries);
    free(attr);
    records_end(f);
    return rc;
}

/* Another non-resident attribute of record 0 (its $BITMAP) changes where
 * it is, in one extent: the $MFT's extension records are kept for its data. */
int mft_attr_in_place(ntfs_volume *vol, ntfs_cache_entry *base, ntfs_attr *h)
{
    int off = ntfs_rec_find(vol, base->data, h->type, h->name, h->name_length);
    if (off <= 0)
        return off < 0 ? off : NTFS_NOSPC();
    uint8_t *a = base->data + off;
    if (a[NTFS_ATTR_NONRESIDENT] == 0 || le64(a + NTFS_ATTR_LOWEST_VCN) != 0)
        return NTFS_NOSPC();
    al_entries entries = {};
    int rc = entries_load(vol, base, NTFS_REC_MFT, &entries);
    uint32_t extents = 0;
    for (uint32_t i = 0; rc == 0 && i < entries.count; i++) {
        const al_entry &e = entries.items[i];
        extents += e.type == h->type && e.name_length == h->name_length &&
                   (e.name_length == 0 || std::memcmp(e.name, h->name, 2 * e.name_length) == 0);
    }
    entries_free(&entries);
    if (rc < 0)
        return rc;
    if (extents != 1)
        return NTFS_NOSPC();
    uint32_t held = ntfs_attr_length_of(a);
    uint32_t room = ntfs_rec_free_space(vol, base->data) + held;
    if (runs_that_fit(h, 0, room) < h->rl.count)
        return NTFS_NOSPC();
    uint8_t *attr = static_cast<uint8_t *>(malloc(room));
    if (!attr)
        return NTFS_ENOMEM;
    uint32_t length = 0;
    uint16_t instance = le16(a + NTFS_ATTR_INSTANCE);
    rc = build_extent(vol, h, 0, h->rl.count, attr, room, &length);
    if (rc == 0)
        rc = ntfs_rec_resize_attr(vol, base->data, static_cast<uint32_t>(off), length);
    if (rc == 0) {
        put16(attr + NTFS_ATTR_INSTANCE, instance);
        std::memcpy(base->data + off, attr, length);
        ntfs_cache_dirty(vol, base);
    }
    free(attr);
    return rc;
}

} // namespace
