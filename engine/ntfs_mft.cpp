/*
 * ntfs_mft.cpp -- FILE records through the block cache: reading and
 * checking them, opening files and walking their attributes across their
 * extension records, raw records as the device holds them, and writing
 * records back (the block cache's callback for records, with the $MFTMirr
 * copy of the first ones).
 *
 * Records are read once into the block cache and kept there decoded
 * (fixups removed). A record is checked when it is read (header) and each
 * attribute when a walk reaches it, so callers of the walk may trust the
 * attribute header, its name and its value bounds.
 *
 * Calling order for a walk: ntfs_inode_open, ntfs_iter_init, ntfs_iter_next
 * while it answers 1, ntfs_iter_end, ntfs_inode_close.
 *
 * Layer 12 (see ntfs_internal.h).
 */
#include "ntfs_internal.h"

#include <cstdlib>

/* ---- reading records --------------------------------------------------- */

int ntfs_mft_check_header(const ntfs_volume *vol, const uint8_t *record, uint64_t number)
{
    uint32_t in_use = le32(record + NTFS_REC_BYTES_IN_USE);
    uint32_t first = le16(record + NTFS_REC_ATTRS_OFFSET);
    if (in_use > vol->record_size)
        return NTFS_EIO;
    if (first < 48 || (first & 7) || in_use < first + 8)
        return NTFS_EIO;
    if (le16(record + NTFS_REC_USA_OFFSET) >= 48 && le32(record + NTFS_REC_NUMBER) != static_cast<uint32_t>(number))
        return NTFS_EIO;
    return 0;
}

int ntfs_mft_get(ntfs_volume *vol, uint64_t number, ntfs_cache_entry **out)
{
    if (number > NTFS_MAX_RECORD)
        return NTFS_EINVAL;
    ntfs_cache_entry *e = ntfs_cache_lookup(vol, NTFS_OWNER_MFT, number);
    if (e) {
        *out = e;
        return 0;
    }
    if (number >= vol->record_count)
        return NTFS_ENOENT;
    int rc = ntfs_cache_insert(vol, NTFS_OWNER_MFT, number, vol->record_size, &e);
    if (rc < 0)
        return rc;
    if (vol->mft_rl.count > 0)
        rc = ntfs_rl_pread(vol, &vol->mft_rl, number * vol->record_size, e->data, vol->record_size);
    else if (number == 0)
        rc = ntfs_dev_read(vol, vol->mft_cluster << vol->cluster_shift, e->data, vol->record_size);
    else
        rc = NTFS_EIO; /* the $MFT's runlist is not known yet */
    if (rc == 0)
        rc = ntfs_fixup_decode(e->data, vol->record_size, "FILE");
    if (rc == 0)
        rc = ntfs_mft_check_header(vol, e->data, number);
    if (rc < 0) {
        ntfs_cache_discard(vol, e);
        return rc;
    }
    *out = e;
    return 0;
}

int ntfs_mft_open(ntfs_volume *vol, uint64_t number, ntfs_cache_entry **out)
{
    ntfs_cache_entry *e = nullptr;
    int rc = ntfs_mft_get(vol, number, &e);
    if (rc < 0)
        return rc;
    if (!(le16(e->data + NTFS_REC_FLAGS) & NTFS_RECORD_IN_USE) || le64(e->data + NTFS_REC_BASE) != 0) {
        ntfs_cache_put(vol, e);
        return NTFS_ENOENT;
    }
    *out = e;
    return 0;
}

int ntfs_mft_is_dir(ntfs_volume *vol, uint64_t record, int *out)
{
    ntfs_cache_entry *rec = nullptr;
    int rc = ntfs_mft_open(vol, record, &rec);
    if (rc < 0)
        return rc;
    *out = (le16(rec->data + NTFS_REC_FLAGS) & NTFS_RECORD_IS_DIRECTORY) ? 1 : 0;
    ntfs_cache_put(vol, rec);
    return 0;
}

/* ---- raw records (as the device holds them) ---------------------------- */

/*
 * Checks a record image just read from the device (fixups still applied)
 * and decodes it; a record the cache holds changed replaces it first.
 */
int ntfs_mft_raw_decode(ntfs_volume *vol, uint64_t number, uint8_t *rec)
{
    bool from_cache = false;
    if (vol->cache_dirty > 0) {
        ntfs_cache_entry *e = ntfs_cache_lookup(vol, NTFS_OWNER_MFT, number);
        if (e) {
            if (e->dirty && e->length == vol->record_size) {
                std::memcpy(rec, e->data, vol->record_size);
                from_cache = true;
            }
            ntfs_cache_put(vol, e);
        }
    }
    if (std::memcmp(rec, "FILE", 4) != 0)
        return NTFS_ENOENT;
    if (!from_cache && ntfs_fixup_decode(rec, vol->record_size, "FILE") < 0)
        return NTFS_EIO;
    uint32_t first = le16(rec + NTFS_REC_ATTRS_OFFSET);
    uint32_t in_use = le32(rec + NTFS_REC_BYTES_IN_USE);
    if (first < 48 || first >= vol->record_size)
        return NTFS_EIO;
    if (in_use < first + 8 || in_use > vol->record_size)
        return NTFS_EIO;
    return 0;
}

int ntfs_mft_read_raw(ntfs_volume *vol, uint64_t number, uint8_t *buffer)
{
    if (!vol || !buffer)
        return NTFS_EINVAL;
    if (number >= vol->record_count || vol->mft_rl.count == 0)
        return NTFS_ENOENT;
    int rc = ntfs_rl_pread(vol, &vol->mft_rl, number * vol->record_size, buffer, vol->record_size);
    if (rc < 0)
        return rc;
    return ntfs_mft_raw_decode(vol, number, buffer);
}

/* ---- opening files ----------------------------------------------------- */

/* Whether an attribute list of a base record names every attribute the
 * base record itself holds (the list excepted), by type and instance: a
 * list cut short or emptied by damage does not, and the attributes it no
 * longer names would be missed. */
static bool list_covers_base(const ntfs_volume *vol, const uint8_t *base, uint64_t record, const uint8_t *list,
                             uint64_t length)
{
    /* A record holds at most record size / 24 attributes. */
    struct own {
        uint32_t type;
        uint16_t instance;
        bool named;
    };
    own attrs[4096 / 24 + 1];
    uint32_t count = 0;
    int off;
    for (off = ntfs_rec_attr_first(vol, base); off > 0 && count < sizeof attrs / sizeof attrs[0];
         off = ntfs_rec_attr_next(vol, base, static_cast<uint32_t>(off))) {
        uint32_t type = ntfs_attr_type_of(base + off);
        if (type != NTFS_AT_ATTRIBUTE_LIST)
            attrs[count++] = {type, le16(base + off + NTFS_ATTR_INSTANCE), false};
    }
    if (off < 0)
        return false;
    uint32_t left = count;
    for (uint64_t at = 0; left > 0 && at + NTFS_AL_MIN_LENGTH <= length;) {
        const uint8_t *entry = list + at;
        uint32_t entry_length = le16(entry + NTFS_AL_LENGTH);
        if (entry_length < NTFS_AL_MIN_LENGTH || entry_length > length - at)
            return false;
        at += entry_length;
        if ((le64(entry + NTFS_AL_REFERENCE) & NTFS_REF_MASK) != record)
            continue;
        uint32_t type = le32(entry + NTFS_AL_TYPE);
        uint16_t instance = le16(entry + NTFS_AL_INSTANCE);
        for (uint32_t i = 0; i < count; i++) {
            if (!attrs[i].named && attrs[i].type == type && attrs[i].instance == instance) {
                attrs[i].named = true;
                left--;
                break;
            }
        }
    }
    return left == 0;
}

/* ---- the last list value stored in clusters ----------------------------- */

/*
 * Each opening of a file reads its attribute list; one in clusters of its
 * own (a file with hundreds of names) would be read from the device every
 * time. The value last read or written is kept with the list attribute
 * that named it: it serves while the base record holds that very
 * attribute (the same clusters, the same size). A list is only written
 * into fresh clusters, and whoever moves or frees them changes the base
 * record or lets go of the value.
 */
void ntfs_list_forget(ntfs_volume *vol, uint64_t record)
{
    if (!vol->list_attr || (record != ~0ull && record != vol->list_record))
        return;
    free(vol->list_attr);
    free(vol->list_value);
    vol->list_attr = vol->list_value = nullptr;
    vol->list_attr_length = vol->list_length = 0;
}

void ntfs_list_keep(ntfs_volume *vol, uint64_t record, const uint8_t *attr, const uint8_t *value, uint32_t length)
{
    ntfs_list_forget(vol, ~0ull);
    uint32_t attr_length = ntfs_attr_length_of(attr);
    uint8_t *a = static_cast<uint8_t *>(malloc(attr_length));
    uint8_t *v = static_cast<uint8_t *>(malloc(length ? length : 1));
    if (!a || !v) {
        free(a);
        free(v);
        return;
    }
    std::memcpy(a, attr, attr_length);
    std::memcpy(v, value, length);
    vol->list_record = record;
    vol->list_attr = a;
    vol->list_attr_length = attr_length;
    vol->list_value = v;
    vol->list_length = length;
}

/* The kept value when it is that of the list attribute a of record. */
static const uint8_t *kept_list(const ntfs_volume *vol, uint64_t record, const uint8_t *a, uint64_t size)
{
    if (!vol->list_attr || vol->list_record != record || vol->list_length != size ||
        vol->list_attr_length != ntfs_attr_length_of(a) || std::memcmp(vol->list_attr, a, vol->list_attr_length) != 0)
        return nullptr;
    return vol->list_value;
}

/* Copies the $ATTRIBUTE_LIST value at a into the inode. */
static int load_attr_list(ntfs_volume *vol, ntfs_inode *inode, const uint8_t *a)
{
    if (a[NTFS_ATTR_NONRESIDENT] == 0) {
        uint32_t length = ntfs_attr_value_length_of(a);
        if (length > NTFS_ATTR_LIST_MAX)
            return NTFS_EIO;
        inode->attr_list = static_cast<uint8_t *>(malloc(length ? length : 1));
        if (!inode->attr_list)
            return NTFS_ENOMEM;
        std::memcpy(inode->attr_list, ntfs_attr_value_of(a), length);
        inode->attr_list_length = length;
        return 0;
    }
    uint64_t size = le64(a + NTFS_ATTR_DATA_SIZE);
    if (le64(a + NTFS_ATTR_LOWEST_VCN) != 0 || size > NTFS_ATTR_LIST_MAX)
        return NTFS_EIO;
    if (const uint8_t *kept = kept_list(vol, inode->record, a, size)) {
        inode->attr_list = static_cast<uint8_t *>(malloc(size ? size : 1));
        if (!inode->attr_list)
            return NTFS_ENOMEM;
        std::memcpy(inode->attr_list, kept, size);
        inode->attr_list_length = static_cast<uint32_t>(size);
        return 0;
    }
    ntfs_runlist rl = {};
    uint32_t pairs = le16(a + NTFS_ATTR_PAIRS_OFFSET);
    int rc = ntfs_rl_decode(vol, &rl, a + pairs, ntfs_attr_length_of(a) - pairs, 0);
    if (rc == 0) {
        inode->attr_list = static_cast<uint8_t *>(malloc(size ? size : 1));
        if (!inode->attr_list)
            rc = NTFS_ENOMEM;
    }
    if (rc == 0)
        rc = ntfs_rl_pread(vol, &rl, 0, inode->attr_list, size);
    ntfs_rl_free(&rl);
    if (rc < 0) {
        free(inode->attr_list);
        inode->attr_list = nullptr;
        return rc;
    }
    inode->attr_list_length = static_cast<uint32_t>(size);
    ntfs_list_keep(vol, inode->record, a, inode->attr_list, inode->attr_list_length);
    return 0;
}

int ntfs_inode_open(ntfs_volume *vol, uint64_t record, ntfs_inode *out)
{
    std::memset(out, 0, sizeof *out);
    ntfs_cache_entry *base = nullptr;
    int rc = ntfs_mft_get(vol, record, &base);
    if (rc < 0)
        return rc;
    const uint8_t *r = base->data;
    if (!(le16(r + NTFS_REC_FLAGS) & NTFS_RECORD_IN_USE) || le64(r + NTFS_REC_BASE) != 0) {
        ntfs_cache_put(vol, base);
        return NTFS_ENOENT;
    }
    out->vol = vol;
    out->record = record;
    out->base = base;
    for (rc = ntfs_rec_attr_first(vol, r); rc > 0; rc = ntfs_rec_attr_next(vol, r, static_cast<uint32_t>(rc))) {
        uint32_t type = ntfs_attr_type_of(r + rc);
        if (type > NTFS_AT_ATTRIBUTE_LIST)
            break;
        if (type == NTFS_AT_ATTRIBUTE_LIST) {
            rc = load_attr_list(vol, out, r + rc);
            /* The walk would miss what a damaged list leaves out: the file
             * would read as empty, with no names. */
            if (rc == 0 && !list_covers_base(vol, r, record, out->attr_list, out->attr_list_length)) {
                free(out->attr_list);
                out->attr_list = nullptr;
                rc = NTFS_EIO;
            }
            break;
        }
    }
    if (rc < 0) {
        ntfs_cache_put(vol, base);
        std::memset(out, 0, sizeof *out);
        return rc;
    }
    return 0;
}

void ntfs_inode_close(ntfs_inode *inode)
{
    if (!inode || !inode->vol)
        return;
    ntfs_cache_put(inode->vol, inode->base);
    free(inode->attr_list);
    std::memset(inode, 0, sizeof *inode);
}

/* ---- iterating over a file's attributes -------------------------------- */

void ntfs_iter_init(ntfs_attr_iter *it, ntfs_inode *inode)
{
    std::memset(it, 0, sizeof *it);
    it->inode = inode;
    it->image = inode->base->data;
    it->current_record = inode->record;
}

static void iter_release(ntfs_attr_iter *it)
{
    if (it->ext) {
        ntfs_cache_put(it->inode->vol, it->ext);
        it->ext = nullptr;
    }
}

/* One step through the attribute list: the attribute its next entry names. */
static int iter_next_listed(ntfs_attr_iter *it)
{
    ntfs_inode *inode = it->inode;
    ntfs_volume *vol = inode->vol;
    iter_release(it);
    it->image = inode->base->data;
    it->current_record = inode->record;
    uint32_t pos = it->list_pos;
    if (pos > inode->attr_list_length || inode->attr_list_length - pos < NTFS_AL_MIN_LENGTH)
        return 0;
    const uint8_t *entry = inode->attr_list + pos;
    uint32_t length = le16(entry + NTFS_AL_LENGTH);
    if (length < NTFS_AL_MIN_LENGTH || length > inode->attr_list_length - pos)
        return NTFS_EIO;
    it->list_pos = pos + length;
    uint32_t type = le32(entry + NTFS_AL_TYPE);
    uint16_t instance = le16(entry + NTFS_AL_INSTANCE);
    uint64_t number = le64(entry + NTFS_AL_REFERENCE) & NTFS_REF_MASK;

    if (number != inode->record) {
        ntfs_cache_entry *ext = nullptr;
        int rc = ntfs_mft_get(vol, number, &ext);
        if (rc < 0)
            return rc == NTFS_ENOENT ? NTFS_EIO : rc;
        const uint8_t *r = ext->data;
        if (!(le16(r + NTFS_REC_FLAGS) & NTFS_RECORD_IN_USE) ||
            (le64(r + NTFS_REC_BASE) & NTFS_REF_MASK) != inode->record) {
            ntfs_cache_put(vol, ext);
            return NTFS_EIO;
        }
        it->ext = ext;
        it->image = ext->data;
        it->current_record = number;
    }
    int rc;
    for (rc = ntfs_rec_attr_first(vol, it->image); rc > 0;
         rc = ntfs_rec_attr_next(vol, it->image, static_cast<uint32_t>(rc))) {
        const uint8_t *a = it->image + rc;
        if (ntfs_attr_type_of(a) == type && le16(a + NTFS_ATTR_INSTANCE) == instance)
            break;
    }
    if (rc <= 0) {
        iter_release(it);
        it->image = inode->base->data;
        return NTFS_EIO;
    }
    it->offset = static_cast<uint32_t>(rc);
    return 1;
}

int ntfs_iter_next(ntfs_attr_iter *it)
{
    if (it->inode->attr_list) {
        it->started = 1;
        return iter_next_listed(it);
    }
    const ntfs_volume *vol = it->inode->vol;
    int rc;
    if (!it->started) {
        it->started = 1;
        rc = ntfs_rec_attr_first(vol, it->image);
    } else {
        rc = ntfs_rec_attr_next(vol, it->image, it->offset);
    }
    if (rc <= 0)
        return rc;
    it->offset = static_cast<uint32_t>(rc);
    return 1;
}

void ntfs_iter_end(ntfs_attr_iter *it)
{
    iter_release(it);
}

/* ---- writing records back (the block cache's callback for records) ---- */

/* Writes one file record (and its $MFTMirr copy for the records the mirror holds). */
static int write_record(ntfs_volume *vol, ntfs_cache_entry *e, const uint8_t *encoded)
{
    int rc = ntfs_rl_pwrite(vol, &vol->mft_rl, e->block * vol->record_size, encoded, e->length);
    if (rc < 0)
        return rc;
    if (e->block < ntfs_mftmirr_records(vol)) {
        uint64_t at = (vol->mftmirr_cluster << vol->cluster_shift) + e->block * vol->record_size;
        rc = ntfs_dev_write(vol, at, encoded, e->length);
        if (rc < 0)
            return rc;
    }
    ntfs_cache_clean(vol, e);
    return 0;
}

int ntfs_mft_write_record(ntfs_volume *vol, ntfs_cache_entry *entry)
{
    return ntfs_fixup_write_back(vol, entry, write_record);
}
