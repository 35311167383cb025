/*
 * ntfs_undelete.cpp -- deleted files: finding the records that still
 * describe a removed file, telling how much of its data was overwritten
 * since, rebuilding the folder path it lived in, and copying it out.
 *
 * A removed file's records are no longer in use, so the ordinary open path
 * refuses them. Records are read here straight from the device through the
 * $MFT runlist (never through the block cache, so a scan does not flush
 * the cache with records nobody else wants); only a record the cache holds
 * changed and not yet written back is taken from the cache, since the
 * device does not have it yet. Nothing here writes.
 *
 * Everything in a deleted record is untrusted, more so than in a live one:
 * the record may be half overwritten by a file that took its place. Every
 * offset and length is checked before use, and a record that does not
 * make sense is skipped by the scan and refused by the copy.
 *
 * Layer 24 (see ntfs_internal.h).
 */
#include "ntfs_internal.h"

#include <cstdlib>

// Each record is first boiled down to a summary of attribute offsets, which ntfs_deleted_data
// turns into a resident value or a checked runlist, following an attribute list into extension
// records when there is one. The scan does this record by record, compares the clusters with the
// volume bitmap, resolves the parent folder and hands the result to a callback. The copy repeats
// the same steps for one record and streams its bytes to a writer. Summary offsets and resident
// value pointers refer into the record buffer, so it must stay allocated and unchanged while they
// are in use.
static constexpr uint64_t PIECE_BYTES = 1048576;
// Bounds the walk up the parents: folders that name each other in a loop end as an unknown path
// instead of running forever.
static constexpr uint32_t PATH_LEVELS = 128;
static constexpr uint64_t PROGRESS_STRIDE = 256;

/* ---- the cluster bitmap ------------------------------------------------- */

static void bitmap_release(uint8_t *bits, int owned)
{
    // Both callers start with owned at 0, so a bitmap that was not fetched, or that belongs to
    // someone else, is left alone.
    if (owned)
        free(bits);
}

/* Set bits among clusters [first, first + count); clusters past the bitmap count as in use. */
static uint64_t bits_set(const uint8_t *bits, uint64_t length, uint64_t first, uint64_t count)
{
    uint64_t set = 0, n = first, end = first + count;
    uint64_t limit = length * 8;
    while (n < end) {
        // The rest of the range is added in one go. With a 2-byte bitmap the limit is 16, so for
        // clusters 14 to 18 bits 14 and 15 are read and the last three are simply counted as set.
        if (n >= limit)
            return set + (end - n);
        // Whole bytes are counted at once, but only from a byte boundary with 8 clusters left. For
        // first 5 and count 16, bits 5 to 7 go singly, 8 to 15 as one byte, and 16 to 20 singly
        // again. The limit is a multiple of 8, so the byte lies inside the bitmap.
        if ((n & 7) == 0 && end - n >= 8) {
            set += static_cast<uint64_t>(__builtin_popcount(bits[n >> 3]));
            n += 8;
            continue;
        }
        set += (bits[n >> 3] >> (n & 7)) & 1;
        n++;
    }
    return set;
}

/* ---- raw records --------------------------------------------------------- */

int ntfs_raw_attr_at(const ntfs_volume *, const uint8_t *record, uint32_t offset)
{
    uint32_t in_use = le32(record + NTFS_REC_BYTES_IN_USE);
    // The first test keeps the unsigned subtraction from wrapping. The 8 bytes are the type and
    // length fields, which are read next.
    if (offset > in_use || in_use - offset < 8)
        return 0;
    const uint8_t *a = record + offset;
    if (le32(a + NTFS_ATTR_TYPE) == NTFS_AT_END)
        return 0;
    uint32_t length = le32(a + NTFS_ATTR_LENGTH);
    // The minimum of 24 also guarantees that a walk moves forward: a zero length would return the
    // same offset again and again.
    if ((length & 7) || length < 24 || length > in_use - offset)
        return NTFS_EIO;
    return static_cast<int>(offset);
}

/* The next attribute after the one at offset (its length was checked). */
static int raw_attr_next(const ntfs_volume *vol, const uint8_t *record, uint32_t offset)
{
    return ntfs_raw_attr_at(vol, record, offset + le32(record + offset + NTFS_ATTR_LENGTH));
}

/* The bounds of a resident attribute's value: 0, or -5 when it leaves the attribute. */
static int resident_value(const uint8_t *a, const uint8_t **value, uint32_t *length)
{
    if (a[NTFS_ATTR_NONRESIDENT] != 0)
        return NTFS_EIO;
    uint64_t offset = le16(a + NTFS_ATTR_VALUE_OFFSET);
    uint64_t n = le32(a + NTFS_ATTR_VALUE_LENGTH);
    // The sum is taken in 64 bits. In 32 bits an offset of 24 and a length of 0xFFFFFFF0 would
    // wrap to 8 and pass.
    if (offset + n > ntfs_attr_length_of(a))
        return NTFS_EIO;
    *value = a + offset;
    *length = static_cast<uint32_t>(n);
    return 0;
}

/* A usable $FILE_NAME: resident, at least 66 bytes, its name inside the value. */
static const uint8_t *file_name_value(const uint8_t *a)
{
    const uint8_t *v = nullptr;
    uint32_t n = 0;
    // The fixed part must be present before the name length byte inside it is read.
    if (resident_value(a, &v, &n) < 0 || n < NTFS_FN_NAME)
        return nullptr;
    // The name length counts 2-byte units, so a 10-unit name needs 66 + 20 = 86 bytes of value.
    if (NTFS_FN_NAME + 2u * v[NTFS_FN_NAME_LENGTH] > n)
        return nullptr;
    return v;
}

// Walks the attributes once and notes where the useful ones start. An offset of 0 means absent,
// which is unambiguous because the walk yields only positive offsets. On a malformed attribute the
// error is returned and out holds just what came before it.
int ntfs_deleted_summary(const ntfs_volume *vol, const uint8_t *record, ntfs_raw_summary *out)
{
    std::memset(out, 0, sizeof *out);
    out->directory = (le16(record + NTFS_REC_FLAGS) & NTFS_RECORD_IS_DIRECTORY) ? 1 : 0;
    bool dos_name = false;
    int rc;
    for (rc = ntfs_raw_attr_at(vol, record, le16(record + NTFS_REC_ATTRS_OFFSET)); rc > 0;
         rc = raw_attr_next(vol, record, static_cast<uint32_t>(rc))) {
        uint32_t off = static_cast<uint32_t>(rc);
        const uint8_t *a = record + off;
        switch (ntfs_attr_type_of(a)) {
        case NTFS_AT_ATTRIBUTE_LIST:
            if (!out->list)
                out->list = off;
            break;
        case NTFS_AT_DATA:
            // Only the unnamed stream is the file's content; named streams are passed over.
            if (!out->data && ntfs_attr_name_length_of(a) == 0)
                out->data = off;
            break;
        case NTFS_AT_FILE_NAME: {
            const uint8_t *v = file_name_value(a);
            if (!v)
                break;
            bool dos = v[NTFS_FN_NAMESPACE] == NTFS_NS_DOS;
            // The first usable name is taken, and a DOS name gives way to the first other one
            // found later. With DOS, long, long in that order, the second name is kept and the
            // third ignored.
            if (!out->name || (dos_name && !dos)) {
                out->name = off;
                dos_name = dos;
            }
            break;
        }
        default:
            break;
        }
    }
    if (rc < 0)
        return rc;
    return 0;
}

/* The name of a checked $FILE_NAME value as UTF-8; the length in bytes, or 0 when it does not convert. */
static int value_name(const uint8_t *v, char *out, size_t capacity)
{
    out[0] = 0;
    uint32_t units = v[NTFS_FN_NAME_LENGTH];
    if (units == 0)
        return 0;
    // A name that fails to convert, or does not fit as the converter reports it, is treated like
    // no name, and out is left as an empty string.
    int n = ntfs_utf16le_to_utf8(reinterpret_cast<const uint16_t *>(v + NTFS_FN_NAME), units, out, capacity);
    if (n <= 0) {
        out[0] = 0;
        return 0;
    }
    return n;
}

/* The best name of a summary as UTF-8; the length in bytes, or 0 when none converts. */
static int summary_name(const uint8_t *record, const ntfs_raw_summary *sum, char *out, size_t capacity)
{
    out[0] = 0;
    if (!sum->name)
        return 0;
    // The value is not null here: the summary records a name offset only after file_name_value
    // accepted it, provided the record has not changed since.
    return value_name(file_name_value(record + sum->name), out, capacity);
}

/* ---- runlists of raw records --------------------------------------------- */

int ntfs_raw_rl_decode(const ntfs_volume *vol, const uint8_t *attr, ntfs_runlist *rl, uint64_t lowest_vcn)
{
    uint16_t flags = le16(attr + NTFS_ATTR_FLAGS);
    // Tested before the layout so that a compressed or encrypted stream is reported as unsupported
    // and not as damaged.
    if ((flags & NTFS_ATTR_FLAG_COMPRESSION_MASK) || (flags & NTFS_ATTR_FLAG_ENCRYPTED))
        return NTFS_EOPNOTSUPP;
    uint32_t length = ntfs_attr_length_of(attr);
    // A non-resident header takes 64 bytes; this must hold before the VCN and the run offset are
    // read from it.
    if (attr[NTFS_ATTR_NONRESIDENT] != 1 || length < 64)
        return NTFS_EIO;
    // The piece must begin at exactly the cluster the caller expects, otherwise its runs would be
    // put at the wrong place in the file.
    if (le64(attr + NTFS_ATTR_LOWEST_VCN) != lowest_vcn)
        return NTFS_EIO;
    uint32_t pairs = le16(attr + NTFS_ATTR_PAIRS_OFFSET);
    // The run data has to start behind the header and inside the attribute, which also keeps
    // length - pairs from wrapping.
    if (pairs < 64 || pairs > length)
        return NTFS_EIO;
    return ntfs_rl_decode(vol, rl, attr + pairs, length - pairs, lowest_vcn);
}

int ntfs_deleted_check_runs(const ntfs_volume *vol, const ntfs_runlist *rl, uint64_t size)
{
    uint64_t clusters = 0;
    for (uint64_t i = 0; i < rl->count; i++) {
        const ntfs_run *r = &rl->runs[i];
        // A negative LCN is a run without clusters on disk. Such files are refused, so users of a
        // checked runlist can cast the LCN to unsigned.
        if (r->lcn < 0)
            return NTFS_EOPNOTSUPP;
        // Comparing with the clusters left after the start avoids an overflowing sum: on a volume
        // of 1000 clusters, a run at 990 may be at most 10 long.
        if (static_cast<uint64_t>(r->lcn) >= vol->clusters || r->length > vol->clusters - static_cast<uint64_t>(r->lcn))
            return NTFS_EIO;
        clusters += r->length;
    }
    // Rounds up without adding to size, which could wrap for a huge value. With 4096-byte
    // clusters, 10000 bytes give 2 whole clusters plus 1 for the remainder, so 3. Having more
    // clusters than needed is accepted.
    uint64_t needed = (size >> vol->cluster_shift) + ((size & (vol->cluster_size - 1)) ? 1 : 0);
    if (clusters < needed)
        return NTFS_EIO;
    return 0;
}

/* ---- locating a deleted file's data ------------------------------------- */

static uint16_t sequence_after(uint16_t sequence)
{
    // Removing a file advances its record's sequence number, so a reference holding 7 matches a
    // removed record now showing 8. Zero is skipped on wrapping because a zero sequence in a
    // reference means it is not given.
    return sequence == 0xFFFF ? 1 : static_cast<uint16_t>(sequence + 1);
}

/*
 * Reads the extension record an attribute-list entry of the removed file
 * `number` names, into ext. It must still be out of use, name that file as
 * its base, and both references must be one removal behind the sequence
 * numbers on disk (a zero sequence in a reference is taken on trust);
 * otherwise the record has been used again since: -17.
 */
static int listed_record(ntfs_volume *vol, uint64_t number, const uint8_t *record, uint64_t entry_ref, uint8_t *ext)
{
    uint64_t where = entry_ref & NTFS_REF_MASK;
    // Checked before the read: the low records belong to the file system itself and cannot be
    // extensions of a user file.
    if (where < NTFS_FIRST_USER_RECORD || where >= vol->record_count)
        return NTFS_EIO;
    int rc = ntfs_mft_read_raw(vol, where, ext);
    if (rc < 0)
        return rc;
    uint64_t base = le64(ext + NTFS_REC_BASE);
    uint16_t base_sequence = static_cast<uint16_t>(base >> 48);
    uint16_t entry_sequence = static_cast<uint16_t>(entry_ref >> 48);
    if ((le16(ext + NTFS_REC_FLAGS) & NTFS_RECORD_IN_USE) || (base & NTFS_REF_MASK) != number)
        return NTFS_EEXIST;
    // Two separate checks follow. This one ties the extension's base reference to the base record
    // on disk; the next ties the list entry to the extension record. Either can fail alone when
    // just one of the two records was used again.
    if (base_sequence != 0 && sequence_after(base_sequence) != le16(record + NTFS_REC_SEQUENCE))
        return NTFS_EEXIST;
    if (entry_sequence != 0 && sequence_after(entry_sequence) != le16(ext + NTFS_REC_SEQUENCE))
        return NTFS_EEXIST;
    return 0;
}

/* The entry of a removed file's attribute list at *pos, moving *pos past
 * it: nullptr at the end, or with *rc = -5 for an entry that is not whole
 * or not aligned. */
static const uint8_t *next_list_entry(const uint8_t *list, uint32_t list_length, uint32_t *pos, int *rc)
{
    // The position stays at or below the list length, so the subtraction cannot wrap. A tail too
    // short for an entry counts as the normal end, and rc is left as it was; callers must enter
    // with rc at 0 to tell the end from an error.
    if (list_length - *pos < NTFS_AL_MIN_LENGTH)
        return nullptr;
    const uint8_t *entry = list + *pos;
    uint32_t length = le16(entry + NTFS_AL_LENGTH);
    if (length < NTFS_AL_MIN_LENGTH || (length & 7) || length > list_length - *pos) {
        *rc = NTFS_EIO;
        return nullptr;
    }
    *pos += length;
    return entry;
}

/* The attribute list of a removed base record: resident, or read from clusters nobody took since. */
static int read_list(ntfs_volume *vol, const uint8_t *record, const ntfs_raw_summary *sum, const uint8_t *bits,
                     uint64_t bits_length, const uint8_t **list, uint32_t *list_length, uint8_t **buffer);

// The resident value is not freed because it points into the caller's record buffer. After a
// failed ntfs_deleted_data the copy calls this a second time, on an extent that is already zeroed.
void ntfs_deleted_extent_free(ntfs_deleted_extent *ext)
{
    ntfs_rl_free(&ext->rl);
    std::memset(ext, 0, sizeof *ext);
}

/* Reads a non-resident attribute list whose clusters nobody took since. */
static int read_listed(ntfs_volume *vol, const uint8_t *a, const uint8_t *bits, uint64_t bits_length,
                       uint8_t **out, uint32_t *out_length)
{
    uint32_t length = ntfs_attr_length_of(a);
    uint16_t flags = le16(a + NTFS_ATTR_FLAGS);
    if (length < 64 || (flags & NTFS_ATTR_FLAG_COMPRESSION_MASK) || (flags & NTFS_ATTR_FLAG_ENCRYPTED))
        return NTFS_EIO;
    uint64_t size = le64(a + NTFS_ATTR_DATA_SIZE);
    // The limit also bounds the allocation below, since the size comes straight from the deleted
    // record.
    if (size < 1 || size > NTFS_ATTR_LIST_MAX)
        return NTFS_EIO;
    ntfs_runlist rl = {};
    int rc = ntfs_raw_rl_decode(vol, a, &rl, 0);
    // A list that cannot be decoded is damage to the record; the unsupported code is left to
    // describe the file's own data.
    if (rc == NTFS_EOPNOTSUPP)
        rc = NTFS_EIO;
    uint64_t clusters = 0;
    for (uint64_t i = 0; rc == 0 && i < rl.count; i++) {
        const ntfs_run *r = &rl.runs[i];
        if (r->lcn < 0)
            rc = NTFS_EIO;
        else if (bits_set(bits, bits_length, static_cast<uint64_t>(r->lcn), r->length) != 0)
            rc = NTFS_ENOENT; /* taken by another file since */
        else
            clusters += r->length;
    }
    if (rc == 0 && clusters < (size + vol->cluster_size - 1) >> vol->cluster_shift)
        rc = NTFS_EIO;
    uint8_t *buf = nullptr;
    if (rc == 0) {
        buf = static_cast<uint8_t *>(malloc(size));
        if (!buf)
            rc = NTFS_ENOMEM;
    }
    if (rc == 0)
        rc = ntfs_rl_pread(vol, &rl, 0, buf, size);
    ntfs_rl_free(&rl);
    if (rc < 0) {
        // The buffer is null when the failure came before the allocation, which free accepts. The
        // out parameters are set only on success.
        free(buf);
        return rc;
    }
    *out = buf;
    *out_length = static_cast<uint32_t>(size);
    return 0;
}

/* The unnamed $DATA of a record that an attribute-list entry at vcn points to. */
static int listed_data(const ntfs_volume *vol, const uint8_t *record, uint64_t vcn, const uint8_t **out)
{
    // Looks for resident data or the piece starting at vcn. If neither is there, the first unnamed
    // $DATA is returned instead, and ntfs_raw_rl_decode then refuses it because its lowest VCN
    // differs.
    const uint8_t *first = nullptr;
    int rc;
    for (rc = ntfs_raw_attr_at(vol, record, le16(record + NTFS_REC_ATTRS_OFFSET)); rc > 0;
         rc = raw_attr_next(vol, record, static_cast<uint32_t>(rc))) {
        const uint8_t *a = record + rc;
        if (ntfs_attr_type_of(a) != NTFS_AT_DATA || ntfs_attr_name_length_of(a) != 0)
            continue;
        if (!first)
            first = a;
        if (a[NTFS_ATTR_NONRESIDENT] == 0 || (ntfs_attr_length_of(a) >= 64 && le64(a + NTFS_ATTR_LOWEST_VCN) == vcn)) {
            *out = a;
            return 0;
        }
    }
    if (rc < 0)
        return rc;
    if (!first)
        return NTFS_EIO; /* the list names data this record does not hold */
    *out = first;
    return 0;
}

/* Takes the sizes of the first non-resident piece. */
static void take_sizes(const uint8_t *a, ntfs_deleted_extent *out)
{
    out->size = le64(a + NTFS_ATTR_DATA_SIZE);
    out->initialized = le64(a + NTFS_ATTR_INITIALIZED_SIZE);
    // Keeps initialized at or below size, which copy_runs relies on when it works out where zeros
    // begin.
    if (out->initialized > out->size)
        out->initialized = out->size;
}

static int read_list(ntfs_volume *vol, const uint8_t *record, const ntfs_raw_summary *sum, const uint8_t *bits,
                     uint64_t bits_length, const uint8_t **list, uint32_t *list_length, uint8_t **buffer)
{
    *list = nullptr;
    *list_length = 0;
    *buffer = nullptr;
    if (!bits)
        return NTFS_EINVAL;
    const uint8_t *la = record + sum->list;
    // A resident list is used in place inside the record, so buffer stays null; otherwise list and
    // buffer are the same allocation. Callers free only buffer and can do so in both cases.
    if (la[NTFS_ATTR_NONRESIDENT] == 0)
        return resident_value(la, list, list_length);
    int rc = read_listed(vol, la, bits, bits_length, buffer, list_length);
    *list = *buffer;
    return rc;
}

// Goes through the list entries in order and decodes each unnamed $DATA piece into one runlist. On
// failure out may be partly filled; ntfs_deleted_data clears it.
static int data_from_list(ntfs_volume *vol, uint64_t number, const uint8_t *record, const ntfs_raw_summary *sum,
                          const uint8_t *bits, uint64_t bits_length, ntfs_deleted_extent *out)
{
    const uint8_t *list = nullptr;
    uint32_t list_length = 0;
    uint8_t *list_buffer = nullptr;
    int rc = read_list(vol, record, sum, bits, bits_length, &list, &list_length, &list_buffer);
    if (rc < 0)
        return rc;

    uint8_t *ext = static_cast<uint8_t *>(malloc(vol->record_size));
    // Distinct record numbers met so far, kept only to report how many records hold the data.
    // Entries naming 40, 40 and 52 give 2.
    uint64_t *seen = static_cast<uint64_t *>(malloc(16 * sizeof(uint64_t)));
    uint64_t seen_count = 0, seen_capacity = 16;
    if (!ext || !seen)
        rc = NTFS_ENOMEM;
    uint64_t pieces = 0;
    uint32_t pos = 0;
    const uint8_t *entry;
    while (rc == 0 && (entry = next_list_entry(list, list_length, &pos, &rc)) != nullptr) {
        if (le32(entry + NTFS_AL_TYPE) != NTFS_AT_DATA || entry[NTFS_AL_NAME_LENGTH] != 0)
            continue;
        uint64_t vcn = le64(entry + NTFS_AL_LOWEST_VCN);
        uint64_t where = le64(entry + NTFS_AL_REFERENCE) & NTFS_REF_MASK;
        const uint8_t *image = record;
        if (where != number) {
            rc = listed_record(vol, number, record, le64(entry + NTFS_AL_REFERENCE), ext);
            if (rc < 0)
                break;
            // The one ext buffer is overwritten by each further extension record, so nothing may
            // keep a pointer into it past this round.
            image = ext;
        }
        bool known = false;
        for (uint64_t i = 0; i < seen_count && !known; i++)
            known = seen[i] == where;
        if (!known) {
            if (seen_count == seen_capacity) {
                // The old array is still valid when realloc fails, so seen is replaced only
                // afterwards and the free at the end covers both outcomes.
                uint64_t *more = static_cast<uint64_t *>(realloc(seen, 2 * seen_capacity * sizeof *seen));
                if (!more) {
                    rc = NTFS_ENOMEM;
                    break;
                }
                seen = more;
                seen_capacity *= 2;
            }
            seen[seen_count++] = where;
        }
        const uint8_t *a = nullptr;
        rc = listed_data(vol, image, vcn, &a);
        if (rc < 0)
            break;
        if (out->resident) {
            rc = NTFS_EOPNOTSUPP; /* resident data followed by more pieces */
            break;
        }
        if (a[NTFS_ATTR_NONRESIDENT] == 0) {
            // The value pointer must refer to the base record, which the caller keeps; in ext it
            // would dangle once that buffer is reused or freed.
            if (where != number || pieces != 0) {
                rc = NTFS_EOPNOTSUPP;
                break;
            }
            rc = resident_value(a, &out->value, &out->value_length);
            if (rc < 0)
                break;
            out->resident = 1;
            out->size = out->initialized = out->value_length;
        } else {
            // The sizes are taken from the piece at VCN 0, so a list that begins further into the
            // file cannot be used.
            if (pieces == 0 && vcn != 0) {
                rc = NTFS_EIO;
                break;
            }
            rc = ntfs_raw_rl_decode(vol, a, &out->rl, vcn);
            if (rc < 0)
                break;
            if (pieces == 0)
                take_sizes(a, out);
        }
        pieces++;
    }
    free(ext);
    free(list_buffer);
    // A list without any unnamed $DATA entry describes no content, which gives the same answer as
    // a record without data.
    if (rc == 0 && pieces == 0)
        rc = NTFS_ENOENT;
    out->records = static_cast<uint32_t>(seen_count);
    free(seen);
    return rc;
}

/*
 * The best $FILE_NAME a removed file keeps in the extension records its
 * attribute list names (a long name is preferred to a short one), copied
 * into value (NTFS_FN_NAME + 510 bytes). -2 when there is none.
 */
static int listed_name(ntfs_volume *vol, uint64_t number, const uint8_t *record, const ntfs_raw_summary *sum,
                       const uint8_t *bits, uint64_t bits_length, uint8_t *ext, uint8_t *value)
{
    const uint8_t *list = nullptr;
    uint32_t list_length = 0;
    uint8_t *list_buffer = nullptr;
    int rc = read_list(vol, record, sum, bits, bits_length, &list, &list_length, &list_buffer);
    if (rc < 0)
        return rc;
    bool found = false, found_dos = false;
    // Number of the record now held in ext, or 0 for none. It saves reading and searching the same
    // record again when several names in a row point to it.
    uint64_t last_read = 0;
    uint32_t pos = 0;
    const uint8_t *entry;
    // Stops as soon as a name other than a DOS one is found; while there is only a DOS name the
    // search goes on for a better one.
    while (!(found && !found_dos) && (entry = next_list_entry(list, list_length, &pos, &rc)) != nullptr) {
        uint64_t where = le64(entry + NTFS_AL_REFERENCE) & NTFS_REF_MASK;
        // Names in the base record are skipped because the scan comes here only after the summary
        // found no usable name there.
        if (le32(entry + NTFS_AL_TYPE) != NTFS_AT_FILE_NAME || where == number || where == last_read)
            continue;
        /* A record that no longer belongs to the file is passed over; its other names may still be there. */
        last_read = 0;
        int got = listed_record(vol, number, record, le64(entry + NTFS_AL_REFERENCE), ext);
        if (got == NTFS_ENOMEM) {
            rc = got;
            break;
        }
        if (got < 0)
            continue;
        last_read = where;
        int at;
        // A malformed attribute ends the walk of this record only; names already copied from it
        // are kept.
        for (at = ntfs_raw_attr_at(vol, ext, le16(ext + NTFS_REC_ATTRS_OFFSET)); at > 0;
             at = raw_attr_next(vol, ext, static_cast<uint32_t>(at))) {
            const uint8_t *a = ext + at;
            if (ntfs_attr_type_of(a) != NTFS_AT_FILE_NAME)
                continue;
            const uint8_t *v = file_name_value(a);
            if (!v || v[NTFS_FN_NAME_LENGTH] == 0)
                continue;
            bool dos = v[NTFS_FN_NAMESPACE] == NTFS_NS_DOS;
            if (!found || (found_dos && !dos)) {
                // Copied out because ext may be reused for the next entry. The length is one byte,
                // so at most 66 + 2 * 255 = 576 bytes are written.
                std::memcpy(value, v, NTFS_FN_NAME + 2u * v[NTFS_FN_NAME_LENGTH]);
                found = true;
                found_dos = dos;
            }
        }
    }
    free(list_buffer);
    // A broken list entry makes the whole search fail, even when a DOS name had been found before
    // it.
    if (rc < 0)
        return rc;
    return found ? 0 : NTFS_ENOENT;
}

// Finds the file's content and fills out with either a value inside record or a runlist that
// passed the bounds check. On success the caller must release out; on failure it is already
// cleared. The bitmap is needed only when the record has an attribute list.
int ntfs_deleted_data(ntfs_volume *vol, uint64_t number, const uint8_t *record, const ntfs_raw_summary *sum,
                      const uint8_t *bits, uint64_t bits_length, ntfs_deleted_extent *out)
{
    std::memset(out, 0, sizeof *out);
    int rc;
    // The list comes first even when the base record has data of its own, because that may be just
    // one of several pieces.
    if (sum->list) {
        rc = data_from_list(vol, number, record, sum, bits, bits_length, out);
    } else if (!sum->data) {
        rc = NTFS_ENOENT;
    } else {
        const uint8_t *a = record + sum->data;
        out->records = 1;
        if (a[NTFS_ATTR_NONRESIDENT] == 0) {
            rc = resident_value(a, &out->value, &out->value_length);
            out->resident = 1;
            out->size = out->initialized = out->value_length;
        } else {
            rc = ntfs_raw_rl_decode(vol, a, &out->rl, 0);
            if (rc == 0)
                take_sizes(a, out);
        }
    }
    // Checked once over the joined runs, since a single piece need not cover the whole size.
    if (rc == 0 && !out->resident)
        rc = ntfs_deleted_check_runs(vol, &out->rl, out->size);
    if (rc < 0)
        ntfs_deleted_extent_free(out);
    return rc;
}

/* ---- the folder path ------------------------------------------------------ */

int ntfs_deleted_path(ntfs_volume *vol, uint64_t parent, char *out)
{
    out[0] = 0;
    uint8_t *rec = static_cast<uint8_t *>(malloc(vol->record_size));
    if (!rec)
        return NTFS_ENOMEM;
    char text[NTFS_DELETED_PATH_MAX];
    char name[NTFS_NAME_BUFFER];
    // The path grows backwards from the end of text because the walk starts at the innermost
    // folder. For a file in /a/bc, first "/bc" is placed and then "/a" in front of it.
    uint32_t pos = NTFS_DELETED_PATH_MAX - 1;
    text[pos] = 0;
    int passed_deleted = 0;
    int answer = 0;
    uint64_t ref = parent;
    for (uint32_t level = 0; level < PATH_LEVELS; level++) {
        uint64_t n = ref & NTFS_REF_MASK;
        uint16_t sequence = static_cast<uint16_t>(ref >> 48);
        if (n == NTFS_REC_ROOT) {
            // Nothing was added, so the file lived in the root itself and the path is a single
            // slash.
            if (pos == NTFS_DELETED_PATH_MAX - 1)
                text[--pos] = '/';
            std::memcpy(out, text + pos, NTFS_DELETED_PATH_MAX - pos);
            answer = passed_deleted ? 2 : 1;
            break;
        }
        if (n < NTFS_FIRST_USER_RECORD || n >= vol->record_count || ntfs_mft_read_raw(vol, n, rec) < 0)
            break;
        uint16_t flags = le16(rec + NTFS_REC_FLAGS);
        if (!(flags & NTFS_RECORD_IS_DIRECTORY) || le64(rec + NTFS_REC_BASE) != 0)
            break;
        uint16_t on_disk = le16(rec + NTFS_REC_SEQUENCE);
        if (flags & NTFS_RECORD_IN_USE) {
            // A live folder must carry exactly the sequence in the reference, while a removed one
            // must be a single step ahead of it.
            if (sequence != 0 && on_disk != sequence)
                break; /* the record holds another folder now */
        } else {
            if (sequence != 0 && on_disk != sequence_after(sequence))
                break;
            passed_deleted = 1;
        }
        ntfs_raw_summary sum;
        if (ntfs_deleted_summary(vol, rec, &sum) < 0)
            break;
        int length = summary_name(rec, &sum, name, sizeof name);
        // Room is needed for the name and the slash before it; a path that does not fit is given
        // up, not shortened.
        if (length <= 0 || static_cast<uint32_t>(length) + 1 > pos)
            break;
        pos -= static_cast<uint32_t>(length);
        std::memcpy(text + pos, name, static_cast<size_t>(length));
        text[--pos] = '/';
        // The next parent comes from the same $FILE_NAME that supplied the name, so both describe
        // one place in the tree.
        ref = le64(file_name_value(rec + sum.name) + NTFS_FN_PARENT);
    }
    free(rec);
    return answer;
}

/* ---- the scan ------------------------------------------------------------ */

namespace {

/* Reads the $MFT in stretches of records and hands them out one by one. */
struct raw_reader {
    ntfs_volume *vol;
    uint8_t *buffer;
    uint64_t capacity; /* records */
    // Number of the first record in buffer.
    uint64_t first;
    // Records held in buffer. Zero means none, which makes the next call try a stretch starting at
    // its own record.
    uint64_t count;
};

} // namespace

// Serves a record from the current stretch or loads a new one starting at number, which must be
// below record_count. After a failed stretch read only the requested record is read singly.
static int reader_get(raw_reader *r, uint64_t number, uint8_t *rec)
{
    ntfs_volume *vol = r->vol;
    if (number < r->first || number - r->first >= r->count) {
        r->first = number;
        // Shortens the last stretch to the end of the $MFT. With 10000 records, a capacity of 1024
        // and number 9216, the count is 784.
        r->count = vol->record_count - number < r->capacity ? vol->record_count - number : r->capacity;
        if (ntfs_rl_pread(vol, &vol->mft_rl, number * vol->record_size, r->buffer, r->count * vol->record_size) < 0)
            r->count = 0; /* a bad stretch: read its records one at a time */
    }
    if (r->count == 0)
        return ntfs_mft_read_raw(vol, number, rec);
    // Decoding works on the caller's copy, so the stretch keeps the bytes as they were read.
    std::memcpy(rec, r->buffer + (number - r->first) * vol->record_size, vol->record_size);
    return ntfs_mft_raw_decode(vol, number, rec);
}

int ntfs_deleted_scan(ntfs_volume *vol, ntfs_deleted_fn fn, void *user, ntfs_progress_fn progress,
                      void *progress_user)
{
    if (!vol || !fn)
        return NTFS_EINVAL;
    uint8_t *bits = nullptr;
    uint64_t bits_length = 0;
    int owned = 0;
    int rc = ntfs_bitmap_get(vol, &bits, &bits_length, &owned);
    if (rc < 0)
        return rc;
    const uint64_t total = vol->record_count;
    raw_reader reader = {};
    reader.vol = vol;
    // About 1 MiB per read: with 1024-byte records a stretch is 1024 records. A record larger than
    // that still gives a capacity of 1.
    reader.capacity = PIECE_BYTES / vol->record_size ? PIECE_BYTES / vol->record_size : 1;
    reader.buffer = static_cast<uint8_t *>(malloc(reader.capacity * vol->record_size));
    uint8_t *rec = static_cast<uint8_t *>(malloc(vol->record_size));
    uint8_t *ext_rec = static_cast<uint8_t *>(malloc(vol->record_size));
    uint8_t *name_value = static_cast<uint8_t *>(malloc(NTFS_FN_NAME + 512));
    ntfs_deleted *file = static_cast<ntfs_deleted *>(calloc(1, sizeof *file));
    char *last_path = static_cast<char *>(malloc(NTFS_DELETED_PATH_MAX));
    // The allocations are checked together. With rc set the loop is skipped and the frees at the
    // end accept those that are null.
    if (!reader.buffer || !rec || !ext_rec || !name_value || !file || !last_path)
        rc = NTFS_ENOMEM;
    // Neighbouring records often share a folder, so the last path is kept and resolved again only
    // when the parent reference changes.
    bool have_last = false;
    uint64_t last_parent = 0;
    uint32_t last_state = 0;

    for (uint64_t n = NTFS_FIRST_USER_RECORD; rc == 0 && n < total; n++) {
        if (progress && n % PROGRESS_STRIDE == 0 && progress(progress_user, n, total) != 0) {
            rc = NTFS_ECANCELED;
            break;
        }
        int got = reader_get(&reader, n, rec);
        if (got < 0) {
            // Only running out of memory stops the scan, through the loop condition; an unreadable
            // record is just passed over.
            if (got == NTFS_ENOMEM)
                rc = got;
            continue;
        }
        // Extension records have a base and are skipped here, because their pieces are reached
        // through the base record's attribute list.
        if ((le16(rec + NTFS_REC_FLAGS) & NTFS_RECORD_IN_USE) || le64(rec + NTFS_REC_BASE) != 0)
            continue;
        ntfs_raw_summary sum;
        if (ntfs_deleted_summary(vol, rec, &sum) < 0 || sum.directory || (!sum.data && !sum.list))
            continue;
        const uint8_t *fn_value = nullptr;
        if (sum.name) {
            fn_value = file_name_value(rec + sum.name);
        } else if (sum.list) {
            /* Every name went to extension records. */
            got = listed_name(vol, n, rec, &sum, bits, bits_length, ext_rec, name_value);
            if (got == NTFS_ENOMEM)
                rc = got;
            if (got < 0)
                continue;
            fn_value = name_value;
        } else {
            continue;
        }
        if (value_name(fn_value, file->name, sizeof file->name) <= 0)
            continue;
        ntfs_deleted_extent ext;
        got = ntfs_deleted_data(vol, n, rec, &sum, bits, bits_length, &ext);
        // Files whose data cannot be located, such as compressed ones or those whose list clusters
        // were reused, are left out of the results.
        if (got < 0) {
            if (got == NTFS_ENOMEM)
                rc = got;
            continue;
        }
        if (ext.size == 0) {
            ntfs_deleted_extent_free(&ext);
            continue;
        }
        // The full reference, sequence included, is kept for the path lookup: the same record
        // number with another sequence is a different folder.
        uint64_t parent_ref = le64(fn_value + NTFS_FN_PARENT);
        file->record = n;
        file->parent = parent_ref & NTFS_REF_MASK;
        file->size = ext.size;
        file->clusters = 0;
        file->clusters_in_use = 0;
        file->modification_ns = ntfs_time_to_unix_ns(le64(fn_value + NTFS_FN_MODIFICATION));
        file->records = ext.records;
        for (uint64_t i = 0; i < ext.rl.count; i++) {
            const ntfs_run *r = &ext.rl.runs[i];
            file->clusters += r->length;
            // The cast relies on ntfs_deleted_check_runs having refused runs with a negative LCN.
            file->clusters_in_use += bits_set(bits, bits_length, static_cast<uint64_t>(r->lcn), r->length);
        }
        ntfs_deleted_extent_free(&ext);
        // This test must come first: resident data has no clusters, so both counts are 0 and the
        // second test would also match. With 10 clusters of which 3 are in use, the state is
        // partly overwritten.
        if (file->clusters_in_use == 0)
            file->state = NTFS_DELETED_INTACT;
        else if (file->clusters_in_use == file->clusters)
            file->state = NTFS_DELETED_OVERWRITTEN;
        else
            file->state = NTFS_DELETED_PARTLY;

        if (!have_last || parent_ref != last_parent) {
            int state = ntfs_deleted_path(vol, parent_ref, last_path);
            if (state < 0) {
                rc = state;
                break;
            }
            last_state = static_cast<uint32_t>(state);
            last_parent = parent_ref;
            have_last = true;
        }
        std::memcpy(file->path, last_path, NTFS_DELETED_PATH_MAX);
        file->path_state = last_state;
        // The same structure is filled again for the next file, so a callback must copy what it
        // wants to keep. A nonzero result ends the scan as cancelled.
        if (fn(user, file) != 0)
            rc = NTFS_ECANCELED;
    }
    // The final report comes only after a complete scan, and its result is ignored because nothing
    // is left to cancel.
    if (rc == 0 && progress)
        progress(progress_user, total, total);
    free(last_path);
    free(file);
    free(name_value);
    free(ext_rec);
    free(rec);
    free(reader.buffer);
    bitmap_release(bits, owned);
    return rc;
}

/* ---- copying one out ------------------------------------------------------- */

static int copy_runs(ntfs_volume *vol, const ntfs_deleted_extent *ext, ntfs_deleted_write_fn write, void *user,
                     ntfs_progress_fn progress, void *progress_user)
{
    uint8_t *buf = static_cast<uint8_t *>(malloc(PIECE_BYTES));
    if (!buf)
        return NTFS_ENOMEM;
    const uint64_t sector = vol->sector_size ? vol->sector_size : 512;
    uint64_t written = 0;
    int rc = 0;
    // The loop also ends once size bytes are written, so clusters allocated beyond the end of the
    // file are not read.
    for (uint64_t i = 0; rc == 0 && i < ext->rl.count && written < ext->size; i++) {
        const ntfs_run *r = &ext->rl.runs[i];
        const uint64_t start = static_cast<uint64_t>(r->lcn) << vol->cluster_shift;
        const uint64_t run_bytes = r->length << vol->cluster_shift;
        for (uint64_t at = 0; rc == 0 && at < run_bytes && written < ext->size;) {
            uint64_t piece = run_bytes - at;
            if (piece > ext->size - written)
                piece = ext->size - written;
            if (piece > PIECE_BYTES)
                piece = PIECE_BYTES;
            // The device read is rounded up to whole sectors while only piece bytes are handed on:
            // a final piece of 1000 bytes with 512-byte sectors reads 1024.
            uint64_t length = (piece + sector - 1) / sector * sector;
            if (length > PIECE_BYTES)
                length = PIECE_BYTES;
            rc = ntfs_dev_read(vol, start + at, buf, length);
            if (rc < 0)
                break;
            /* Past the initialized size the file reads as zeros, whatever the clusters hold. */
            if (written + piece > ext->initialized) {
                // With initialized 5000, written 4096 and a piece of 4096, from is 904 and the
                // rest of the piece is cleared. Once written has passed initialized, from is 0 and
                // the whole piece is cleared.
                uint64_t from = ext->initialized > written ? ext->initialized - written : 0;
                std::memset(buf + from, 0, piece - from);
            }
            // Any nonzero result from the writer stops the copy and is returned to the caller
            // unchanged.
            rc = write(user, buf, piece);
            if (rc != 0)
                break;
            written += piece;
            at += piece;
            if (progress && progress(progress_user, written, ext->size) != 0)
                rc = NTFS_ECANCELED;
        }
    }
    free(buf);
    return rc;
}

// Copies the file without refusing clusters that are in use again: the bytes are delivered as the
// disk holds them now, and the state reported by the scan tells how far they can still be the
// file's own.
int ntfs_deleted_read(ntfs_volume *vol, uint64_t record, ntfs_deleted_write_fn write, void *user,
                      ntfs_progress_fn progress, void *progress_user)
{
    if (!vol || !write || record < NTFS_FIRST_USER_RECORD || record >= vol->record_count)
        return NTFS_EINVAL;
    uint8_t *rec = static_cast<uint8_t *>(malloc(vol->record_size));
    if (!rec)
        return NTFS_ENOMEM;
    uint8_t *bits = nullptr;
    uint64_t bits_length = 0;
    int owned = 0;
    ntfs_raw_summary sum;
    int rc = ntfs_mft_read_raw(vol, record, rec);
    if (rc == 0) {
        // The record has been given to a new file, so what it describes is no longer the removed
        // one.
        if (le16(rec + NTFS_REC_FLAGS) & NTFS_RECORD_IN_USE)
            rc = NTFS_EEXIST;
        else if (le64(rec + NTFS_REC_BASE) != 0)
            rc = NTFS_EOPNOTSUPP;
    }
    if (rc == 0)
        rc = ntfs_deleted_summary(vol, rec, &sum);
    if (rc == 0 && (sum.directory || (!sum.data && !sum.list)))
        rc = NTFS_EOPNOTSUPP;
    // Only an attribute list is checked against the bitmap, so the bitmap is not fetched for a
    // file that has none.
    if (rc == 0 && sum.list)
        rc = ntfs_bitmap_get(vol, &bits, &bits_length, &owned);
    ntfs_deleted_extent ext;
    // Zeroed before any step that may be skipped, so that the release below works whichever step
    // failed.
    std::memset(&ext, 0, sizeof ext);
    if (rc == 0)
        rc = ntfs_deleted_data(vol, record, rec, &sum, bits, bits_length, &ext);
    if (rc == 0) {
        if (ext.resident)
            rc = write(user, ext.value, ext.value_length);
        else
            rc = copy_runs(vol, &ext, write, user, progress, progress_user);
    }
    ntfs_deleted_extent_free(&ext);
    bitmap_release(bits, owned);
    free(rec);
    return rc;
}
