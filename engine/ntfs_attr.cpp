/*
 * ntfs_attr.cpp -- attribute handles, the attribute cache and reads of
 * attribute data (plain, sparse and LZNT1-compressed).
 *
 * A handle is one attribute of one file: its sizes, flags, name and either
 * a copy of its resident value or the runlist joined from all its extents.
 * Handles from ntfs_attr_open belong to the caller; handles from
 * ntfs_attr_get/_named are shared through a 64-slot cache and given back
 * with ntfs_attr_put. Code that changes an attribute's record behind the
 * cache drops the cached handles (ntfs_acache_drop, _drop_type).
 *
 * One decompressed compression unit is kept per volume so that sequential
 * small reads of a compressed stream decompress each unit once.
 *
 * Layer 13 (see ntfs_internal.h).
 */
#include "ntfs_internal.h"

#include <cstdlib>

const uint16_t NTFS_NAME_I30[4] = {'$', 'I', '3', '0'};

/* ---- opening ------------------------------------------------------------ */

void ntfs_attr_free(ntfs_attr *attr)
{
    if (!attr)
        return;
    if (attr->charged_to)
        attr->charged_to->rl_bytes -= attr->charged;
    free(attr->name);
    free(attr->value);
    ntfs_rl_free(&attr->rl);
    free(attr);
}

/* Shares the runlist decoded so far into the volume while the $MFT loads. */
static int share_mft_runlist(ntfs_volume *vol, const ntfs_runlist *rl)
{
    ntfs_rl_free(&vol->mft_rl);
    if (rl->count == 0)
        return 0;
    vol->mft_rl.runs = static_cast<ntfs_run *>(malloc(rl->count * sizeof(ntfs_run)));
    if (!vol->mft_rl.runs)
        return NTFS_ENOMEM;
    std::memcpy(vol->mft_rl.runs, rl->runs, rl->count * sizeof(ntfs_run));
    vol->mft_rl.count = vol->mft_rl.capacity = rl->count;
    return 0;
}

static void acache_evict(ntfs_volume *vol, int slot);

/* Charges a handle's runlist to the volume's memory budget, first giving up
 * cached handles nobody uses when the budget would be exceeded. */
static int charge_runlist(ntfs_volume *vol, ntfs_attr *h)
{
    uint64_t bytes = h->rl.capacity * sizeof(ntfs_run);
    while (vol->rl_bytes + bytes > NTFS_MEMORY_BUDGET) {
        int victim = -1;
        for (int i = 0; i < NTFS_ACACHE_SLOTS; i++) {
            ntfs_attr *c = vol->acache[i];
            if (c && c->refs == 0 && c->charged && (victim < 0 || c->last_use < vol->acache[victim]->last_use))
                victim = i;
        }
        if (victim < 0)
            return NTFS_ENOMEM;
        acache_evict(vol, victim);
    }
    vol->rl_bytes += bytes;
    h->charged_to = vol;
    h->charged = bytes;
    return 0;
}

/* Takes the sizes and flags of the first extent of a non-resident attribute. */
static int take_first_extent(ntfs_attr *h, const uint8_t *a)
{
    if (le64(a + NTFS_ATTR_LOWEST_VCN) != 0)
        return NTFS_EIO;
    h->non_resident = 1;
    h->flags = le16(a + NTFS_ATTR_FLAGS);
    h->compression_unit = a[NTFS_ATTR_COMPRESSION_UNIT];
    h->allocated_size = le64(a + NTFS_ATTR_ALLOCATED_SIZE);
    h->data_size = le64(a + NTFS_ATTR_DATA_SIZE);
    h->initialized_size = le64(a + NTFS_ATTR_INITIALIZED_SIZE);
    if (static_cast<int64_t>(h->data_size) < 0)
        return NTFS_EIO;
    if (h->initialized_size > h->data_size)
        h->initialized_size = h->data_size;
    bool has_compressed = le16(a + NTFS_ATTR_PAIRS_OFFSET) >= 72 &&
                          (h->flags & (NTFS_ATTR_FLAG_COMPRESSION_MASK | NTFS_ATTR_FLAG_SPARSE));
    h->compressed_size = has_compressed ? le64(a + NTFS_ATTR_COMPRESSED_SIZE) : h->allocated_size;
    return 0;
}

static int take_resident(ntfs_attr *h, const uint8_t *a)
{
    uint32_t length = ntfs_attr_value_length_of(a);
    h->value = static_cast<uint8_t *>(malloc(length ? length : 1));
    if (!h->value)
        return NTFS_ENOMEM;
    std::memcpy(h->value, ntfs_attr_value_of(a), length);
    h->flags = le16(a + NTFS_ATTR_FLAGS);
    h->data_size = h->initialized_size = length;
    h->allocated_size = h->compressed_size = (length + 7ull) & ~7ull;
    return 0;
}

int ntfs_attr_open(ntfs_volume *vol, uint64_t record, uint32_t type, const uint16_t *name, uint32_t name_length,
                   ntfs_attr **out)
{
    if (!name)
        name_length = 0;
    if (name_length > 255)
        return NTFS_ENOATTR;
    ntfs_attr *h = static_cast<ntfs_attr *>(calloc(1, sizeof *h));
    if (!h)
        return NTFS_ENOMEM;
    h->record = record;
    h->type = type;
    h->name_length = static_cast<uint8_t>(name_length);
    if (name_length) {
        h->name = static_cast<uint16_t *>(malloc(2 * name_length));
        if (!h->name) {
            free(h);
            return NTFS_ENOMEM;
        }
        std::memcpy(h->name, name, 2 * name_length);
    }

    bool bootstrap = vol->loading && record == NTFS_REC_MFT && type == NTFS_AT_DATA && name_length == 0;
    ntfs_inode inode;
    int rc = ntfs_inode_open(vol, record, &inode);
    if (rc < 0) {
        ntfs_attr_free(h);
        return rc;
    }
    ntfs_attr_iter it;
    ntfs_iter_init(&it, &inode);
    bool found = false;
    while ((rc = ntfs_iter_next(&it)) == 1) {
        const uint8_t *a = ntfs_iter_attr(&it);
        if (ntfs_attr_type_of(a) != type || !ntfs_attr_name_is(a, name, name_length))
            continue;
        bool resident = a[NTFS_ATTR_NONRESIDENT] == 0;
        if (found && resident != !h->non_resident) {
            rc = NTFS_EIO; /* resident and non-resident under one name */
            break;
        }
        if (resident) {
            /* the first resident value counts; the walk goes on only to
             * find a non-resident one under the same name */
            if (!found && (rc = take_resident(h, a)) < 0)
                break;
            found = true;
            continue;
        }
        if (!found && (rc = take_first_extent(h, a)) < 0)
            break;
        found = true;
        uint32_t pairs = le16(a + NTFS_ATTR_PAIRS_OFFSET);
        rc = ntfs_rl_decode(vol, &h->rl, a + pairs, ntfs_attr_length_of(a) - pairs, le64(a + NTFS_ATTR_LOWEST_VCN));
        if (rc == 0 && bootstrap)
            rc = share_mft_runlist(vol, &h->rl);
        if (rc < 0)
            break;
    }
    ntfs_iter_end(&it);
    ntfs_inode_close(&inode);
    if (rc == 0 && !found)
        rc = NTFS_ENOATTR;
    if (rc == 0 && h->rl.capacity)
        rc = charge_runlist(vol, h);
    if (rc < 0) {
        if (bootstrap)
            ntfs_rl_free(&vol->mft_rl);
        ntfs_attr_free(h);
        return rc;
    }
    *out = h;
    return 0;
}

/* ---- reading ------------------------------------------------------------ */

static bool unit_is_held(const ntfs_volume *vol, const ntfs_attr *h, uint64_t unit)
{
    return vol->unit_valid && vol->unit_record == h->record && vol->unit_type == h->type &&
           vol->unit_index == unit && vol->unit_name_length == h->name_length &&
           (h->name_length == 0 || std::memcmp(vol->unit_name, h->name, 2 * h->name_length) == 0);
}

static int grow_unit_buffers(ntfs_volume *vol, uint64_t size)
{
    if (vol->unit_buf_size >= size)
        return 0;
    vol->unit_valid = 0;
    uint8_t *unit = static_cast<uint8_t *>(realloc(vol->unit_buf, size));
    if (!unit)
        return NTFS_ENOMEM;
    vol->unit_buf = unit;
    uint8_t *raw = static_cast<uint8_t *>(realloc(vol->raw_buf, size));
    if (!raw)
        return NTFS_ENOMEM;
    vol->raw_buf = raw;
    vol->unit_buf_size = size;
    return 0;
}

/* Brings compression unit `unit` of h into the volume's unit buffer. */
static int load_unit(ntfs_volume *vol, ntfs_attr *h, uint64_t unit, uint64_t unit_size)
{
    if (unit_is_held(vol, h, unit))
        return 0;
    int rc = grow_unit_buffers(vol, unit_size);
    if (rc < 0)
        return rc;
    vol->unit_valid = 0;
    uint64_t unit_clusters = 1ull << h->compression_unit;
    uint64_t vcn = unit * unit_clusters;
    uint64_t end = vcn + unit_clusters;
    uint64_t real = 0, covered = 0, raw_bytes = 0;
    while (vcn < end) {
        const ntfs_run *run = ntfs_rl_find(&h->rl, vcn);
        if (!run)
            return NTFS_EIO; /* the runlist ends before the data it holds */
        uint64_t run_end = run->vcn + run->length;
        uint64_t n = (run_end < end ? run_end : end) - vcn;
        if (run->lcn != NTFS_LCN_HOLE) {
            uint64_t at = (static_cast<uint64_t>(run->lcn) + (vcn - run->vcn)) << vol->cluster_shift;
            rc = ntfs_dev_read(vol, at, vol->raw_buf + raw_bytes, n << vol->cluster_shift);
            if (rc < 0)
                return rc;
            raw_bytes += n << vol->cluster_shift;
            real += n;
        }
        covered += n;
        vcn += n;
    }
    if (real == 0) {
        std::memset(vol->unit_buf, 0, unit_size);
    } else if (real < covered && le16(vol->raw_buf) == 0) {
        /* Clusters that hold no chunk at all: a unit of zeros would be
         * sparse, so this is damage, not data. */
        return NTFS_EIO;
    } else if (real == covered) {
        std::memcpy(vol->unit_buf, vol->raw_buf, raw_bytes);
        std::memset(vol->unit_buf + raw_bytes, 0, unit_size - raw_bytes);
    } else {
        rc = ntfs_lznt1_decompress(vol->raw_buf, raw_bytes, vol->unit_buf, unit_size);
        if (rc < 0)
            return rc;
    }
    vol->unit_valid = 1;
    vol->unit_record = h->record;
    vol->unit_type = h->type;
    vol->unit_index = unit;
    vol->unit_name_length = h->name_length;
    if (h->name_length)
        std::memcpy(vol->unit_name, h->name, 2 * h->name_length);
    return 0;
}

/* The compression unit of compressed data: log2 of 16 clusters. */
static const uint8_t COMPRESSION_UNIT = 4;

static int64_t read_compressed(ntfs_volume *vol, ntfs_attr *h, uint64_t offset, uint8_t *out, uint64_t length)
{
    /* NTFS compresses in units of 16 clusters. Data read in units of
     * another size would cut its LZNT1 streams in the wrong places and
     * read in part as zeros. */
    if (h->compression_unit != COMPRESSION_UNIT)
        return NTFS_EOPNOTSUPP;
    uint64_t unit_size = static_cast<uint64_t>(vol->cluster_size) << h->compression_unit;
    if (unit_size % 4096 != 0 || unit_size > 1048576)
        return NTFS_EOPNOTSUPP;
    uint64_t done = 0;
    while (done < length) {
        uint64_t pos = offset + done;
        uint64_t unit = pos / unit_size;
        uint64_t in_unit = pos % unit_size;
        uint64_t n = unit_size - in_unit;
        if (n > length - done)
            n = length - done;
        if (pos >= h->initialized_size) {
            std::memset(out + done, 0, n);
        } else {
            int rc = load_unit(vol, h, unit, unit_size);
            if (rc < 0)
                return rc;
            uint64_t valid = h->initialized_size - pos;
            uint64_t copy = valid < n ? valid : n;
            std::memcpy(out + done, vol->unit_buf + in_unit, copy);
            std::memset(out + done + copy, 0, n - copy);
        }
        done += n;
    }
    return static_cast<int64_t>(length);
}

int64_t ntfs_attr_pread(ntfs_volume *vol, ntfs_attr *h, uint64_t offset, void *buffer, uint64_t length)
{
    if (length == 0 || offset >= h->data_size)
        return 0;
    if (length > h->data_size - offset)
        length = h->data_size - offset;
    if (length > 2147483647)
        length = 2147483647;
    uint8_t *out = static_cast<uint8_t *>(buffer);
    if (!h->non_resident) {
        std::memcpy(out, h->value + offset, length);
        return static_cast<int64_t>(length);
    }
    if (h->flags & NTFS_ATTR_FLAG_ENCRYPTED)
        return NTFS_EOPNOTSUPP;
    /* A stream cannot hold more than it has allocated: the rest would be
     * made up. */
    if (h->data_size > h->allocated_size || h->initialized_size > (ntfs_rl_end(&h->rl) << vol->cluster_shift))
        return NTFS_EIO;
    uint32_t compression = h->flags & NTFS_ATTR_FLAG_COMPRESSION_MASK;
    if (compression == 1)
        return read_compressed(vol, h, offset, out, length);
    if (compression != 0)
        return NTFS_EOPNOTSUPP;
    uint64_t plain = 0;
    if (offset < h->initialized_size)
        plain = h->initialized_size - offset < length ? h->initialized_size - offset : length;
    int rc = ntfs_rl_pread(vol, &h->rl, offset, out, plain);
    if (rc < 0)
        return rc;
    std::memset(out + plain, 0, length - plain);
    return static_cast<int64_t>(length);
}

/* ---- the attribute cache ------------------------------------------------ */

static const uint16_t *default_name(uint64_t record, uint32_t type, uint32_t *length)
{
    bool indexed = type == NTFS_AT_INDEX_ROOT || type == NTFS_AT_INDEX_ALLOCATION || type == NTFS_AT_BITMAP;
    if (indexed && !(type == NTFS_AT_BITMAP && record == NTFS_REC_MFT)) {
        *length = 4;
        return NTFS_NAME_I30;
    }
    *length = 0;
    return nullptr;
}

static bool handle_matches(const ntfs_attr *h, uint64_t record, uint32_t type, const uint16_t *name,
                           uint32_t name_length)
{
    return h->record == record && h->type == type && h->name_length == name_length &&
           (name_length == 0 || std::memcmp(h->name, name, 2 * name_length) == 0);
}

int ntfs_attr_get_named(ntfs_volume *vol, uint64_t record, uint32_t type, const uint16_t *name,
                        uint32_t name_length, ntfs_attr **out)
{
    if (!name)
        name_length = 0;
    int empty = -1, victim = -1;
    for (int i = 0; i < NTFS_ACACHE_SLOTS; i++) {
        ntfs_attr *h = vol->acache[i];
        if (!h) {
            if (empty < 0)
                empty = i;
            continue;
        }
        if (handle_matches(h, record, type, name, name_length)) {
            h->refs++;
            h->last_use = ++vol->acache_use;
            *out = h;
            return 0;
        }
        if (h->refs == 0 && (victim < 0 || h->last_use < vol->acache[victim]->last_use))
            victim = i;
    }
    ntfs_attr *h = nullptr;
    int rc = ntfs_attr_open(vol, record, type, name, name_length, &h);
    if (rc < 0)
        return rc;
    h->refs = 1;
    h->last_use = ++vol->acache_use;
    int slot = empty >= 0 ? empty : victim;
    if (slot >= 0) {
        if (vol->acache[slot])
            ntfs_attr_free(vol->acache[slot]);
        vol->acache[slot] = h;
        h->cached = 1;
    }
    *out = h;
    return 0;
}

int ntfs_attr_get(ntfs_volume *vol, uint64_t record, uint32_t type, ntfs_attr **out)
{
    uint32_t length;
    const uint16_t *name = default_name(record, type, &length);
    return ntfs_attr_get_named(vol, record, type, name, length, out);
}

void ntfs_attr_put(ntfs_volume *, ntfs_attr *attr)
{
    if (!attr)
        return;
    if (attr->refs > 0)
        attr->refs--;
    if (attr->refs == 0 && !attr->cached)
        ntfs_attr_free(attr);
}

/* Empties the slot; a handle still in use is freed by its last put. */
static void acache_evict(ntfs_volume *vol, int slot)
{
    ntfs_attr *h = vol->acache[slot];
    vol->acache[slot] = nullptr;
    h->cached = 0;
    if (h->refs == 0)
        ntfs_attr_free(h);
}

void ntfs_acache_drop(ntfs_volume *vol, uint64_t record)
{
    for (int i = 0; i < NTFS_ACACHE_SLOTS; i++)
        if (vol->acache[i] && vol->acache[i]->record == record)
            acache_evict(vol, i);
    if (vol->unit_valid && vol->unit_record == record)
        vol->unit_valid = 0;
    ntfs_list_forget(vol, record);
}

void ntfs_acache_drop_type(ntfs_volume *vol, uint64_t record, uint32_t type)
{
    for (int i = 0; i < NTFS_ACACHE_SLOTS; i++)
        if (vol->acache[i] && vol->acache[i]->record == record && vol->acache[i]->type == type)
            acache_evict(vol, i);
    if (type == NTFS_AT_ATTRIBUTE_LIST)
        ntfs_list_forget(vol, record);
}

void ntfs_attr_cache_destroy(ntfs_volume *vol)
{
    for (int i = 0; i < NTFS_ACACHE_SLOTS; i++) {
        ntfs_attr_free(vol->acache[i]);
        vol->acache[i] = nullptr;
    }
    ntfs_list_forget(vol, ~0ull);
    free(vol->unit_buf);
    free(vol->raw_buf);
    vol->unit_buf = vol->raw_buf = nullptr;
    vol->unit_buf_size = 0;
    vol->unit_valid = 0;
}

/* ---- file attributes and data ------------------------------------------- */

/* The reparse tag of a non-resident $REPARSE_POINT, 0 when it cannot be read. */
static uint32_t read_reparse_tag(ntfs_volume *vol, uint64_t record)
{
    ntfs_attr *h = nullptr;
    if (ntfs_attr_open(vol, record, NTFS_AT_REPARSE_POINT, nullptr, 0, &h) < 0)
        return 0;
    uint8_t tag[4] = {};
    int64_t n = ntfs_attr_pread(vol, h, 0, tag, 4);
    ntfs_attr_free(h);
    return n == 4 ? le32(tag) : 0;
}

int ntfs_getattr(ntfs_volume *vol, uint64_t record, ntfs_stat *st)
{
    if (!vol || !st)
        return NTFS_EINVAL;
    std::memset(st, 0, sizeof *st);
    for (uint64_t &t : st->ntfs_times)
        t = ntfs_time_from_unix_ns(0); /* as the nanosecond times read without $STANDARD_INFORMATION */
    ntfs_inode inode;
    int rc = ntfs_inode_open(vol, record, &inode);
    if (rc < 0)
        return rc;
    const uint8_t *base = inode.base->data;
    st->record = record;
    st->sequence = le16(base + NTFS_REC_SEQUENCE);
    st->kind = (le16(base + NTFS_REC_FLAGS) & NTFS_RECORD_IS_DIRECTORY) ? NTFS_KIND_DIR : NTFS_KIND_FILE;

    bool have_data = false, nonresident_tag = false;
    ntfs_attr_iter it;
    ntfs_iter_init(&it, &inode);
    while ((rc = ntfs_iter_next(&it)) == 1) {
        const uint8_t *a = ntfs_iter_attr(&it);
        uint32_t type = ntfs_attr_type_of(a);
        bool resident = a[NTFS_ATTR_NONRESIDENT] == 0;
        if (type == NTFS_AT_DATA && !have_data && ntfs_attr_name_length_of(a) == 0 &&
            (resident || le64(a + NTFS_ATTR_LOWEST_VCN) == 0)) {
            have_data = true;
            if (resident) {
                st->size = ntfs_attr_value_length_of(a);
            } else {
                uint16_t flags = le16(a + NTFS_ATTR_FLAGS);
                st->size = le64(a + NTFS_ATTR_DATA_SIZE);
                bool has_compressed = le16(a + NTFS_ATTR_PAIRS_OFFSET) >= 72 &&
                                      (flags & (NTFS_ATTR_FLAG_COMPRESSION_MASK | NTFS_ATTR_FLAG_SPARSE));
                st->allocated = has_compressed ? le64(a + NTFS_ATTR_COMPRESSED_SIZE) : le64(a + NTFS_ATTR_ALLOCATED_SIZE);
                if (flags & NTFS_ATTR_FLAG_COMPRESSION_MASK)
                    st->flags |= NTFS_STAT_COMPRESSED;
                if (flags & NTFS_ATTR_FLAG_ENCRYPTED)
                    st->flags |= NTFS_STAT_ENCRYPTED;
                if (flags & NTFS_ATTR_FLAG_SPARSE)
                    st->flags |= NTFS_STAT_SPARSE;
            }
        } else if (type == NTFS_AT_REPARSE_POINT) {
            st->flags |= NTFS_STAT_REPARSE;
            if (resident && ntfs_attr_value_length_of(a) >= 4)
                st->reparse_tag = le32(ntfs_attr_value_of(a));
            else if (!resident)
                nonresident_tag = true;
        } else if (type == NTFS_AT_STANDARD_INFORMATION && resident && ntfs_attr_value_length_of(a) >= 36) {
            const uint8_t *si = ntfs_attr_value_of(a);
            st->creation_ns = ntfs_time_to_unix_ns(le64(si + NTFS_SI_CREATION));
            st->modification_ns = ntfs_time_to_unix_ns(le64(si + NTFS_SI_MODIFICATION));
            st->change_ns = ntfs_time_to_unix_ns(le64(si + NTFS_SI_CHANGE));
            st->access_ns = ntfs_time_to_unix_ns(le64(si + NTFS_SI_ACCESS));
            for (int i = 0; i < 4; i++)
                st->ntfs_times[i] = le64(si + 8 * i);
            st->dos_attributes = le32(si + NTFS_SI_ATTRIBUTES);
        } else if (type == NTFS_AT_FILE_NAME && resident && ntfs_attr_value_length_of(a) > 65 &&
                   ntfs_attr_value_of(a)[NTFS_FN_NAMESPACE] != NTFS_NS_DOS) {
            st->links++;
        }
    }
    ntfs_iter_end(&it);
    ntfs_inode_close(&inode);
    if (rc < 0)
        return rc;
    if (nonresident_tag)
        st->reparse_tag = read_reparse_tag(vol, record);
    if (st->kind == NTFS_KIND_DIR)
        st->size = st->allocated = 0;
    return 0;
}

static const uint32_t DEDUP_TAG = 0x80000013;

/* 1 when one of the record's attributes has a type no volume holds (its
 * header is damaged: it may be the missing data), 0 when not, or an error. */
static int has_damaged_type(ntfs_volume *vol, uint64_t record)
{
    ntfs_inode inode;
    int rc = ntfs_inode_open(vol, record, &inode);
    if (rc < 0)
        return rc;
    ntfs_attr_iter it;
    ntfs_iter_init(&it, &inode);
    bool damaged = false;
    while (!damaged && (rc = ntfs_iter_next(&it)) == 1)
        damaged = !ntfs_attr_type_known(ntfs_attr_type_of(ntfs_iter_attr(&it)));
    ntfs_iter_end(&it);
    ntfs_inode_close(&inode);
    return rc < 0 ? rc : damaged ? 1 : 0;
}

int64_t ntfs_read(ntfs_volume *vol, uint64_t record, uint64_t offset, void *buffer, uint64_t length)
{
    if (!vol || (!buffer && length > 0))
        return NTFS_EINVAL;
    ntfs_attr *h = nullptr;
    int rc = ntfs_attr_get(vol, record, NTFS_AT_DATA, &h);
    if (rc == NTFS_ENOATTR) {
        ntfs_stat st;
        rc = ntfs_getattr(vol, record, &st);
        if (rc < 0)
            return rc;
        if (st.kind == NTFS_KIND_DIR)
            return NTFS_EISDIR;
        /* No data is an empty file, unless the data may be the attribute
         * whose type was damaged: then the contents are unknown. */
        rc = has_damaged_type(vol, record);
        return rc < 0 ? rc : rc ? NTFS_EIO : 0;
    }
    if (rc < 0)
        return rc;
    if (!h->kind_checked) {
        ntfs_stat st;
        rc = ntfs_getattr(vol, record, &st);
        if (rc < 0) {
            ntfs_attr_put(vol, h);
            return rc;
        }
        h->is_directory = st.kind == NTFS_KIND_DIR;
        h->unsupported = (st.reparse_tag & ~4u) == DEDUP_TAG;
        h->kind_checked = 1;
    }
    int64_t n;
    if (h->is_directory)
        n = NTFS_EISDIR;
    else if (h->unsupported)
        n = NTFS_EOPNOTSUPP;
    else
        n = ntfs_attr_pread(vol, h, offset, buffer, length);
    ntfs_attr_put(vol, h);
    return n;
}
