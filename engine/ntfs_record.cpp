/*
 * ntfs_record.cpp -- one record's image: update sequence fixups (of FILE
 * records and INDX blocks), formatting a fresh record, walking its
 * attributes with every header checked, and edits of its attribute area.
 *
 * The area runs from the first-attribute offset to bytes in use and ends
 * with the end marker. Invariants kept by every edit:
 *   (1) attributes are packed without gaps, sorted by type, then by name
 *       under the volume's collation;
 *   (2) bytes between bytes in use and the record size are zero.
 * Nothing here touches the device; callers mark the record dirty. Every
 * -28 is recorded with NTFS_NOSPC() and leaves the record unchanged.
 *
 * Layer 11 (see ntfs_internal.h).
 */
#include "ntfs_internal.h"

#include <cstdlib>

/* ---- update sequence (fixups) ------------------------------------------ */

int ntfs_fixup_decode(uint8_t *block, uint64_t length, const char magic[4])
{
    // The length must be a positive number of whole 512-byte sectors, because the last two bytes
    // of each sector are what the array replaces.
    if (length < 512 || length % 512 != 0)
        return NTFS_EIO;
    if (std::memcmp(block, magic, 4) != 0)
        return NTFS_EIO;
    uint32_t usa = le16(block + NTFS_REC_USA_OFFSET);
    uint32_t count = le16(block + NTFS_REC_USA_COUNT);
    // One slot holds the sequence number and one more serves each sector, so a 1024-byte record
    // needs exactly 3.
    if (count != length / 512 + 1)
        return NTFS_EIO;
    // The array must end before the tail of the first sector, otherwise restoring that tail would
    // overwrite the array itself. With offset 48 and count 3 it ends at 54.
    if (usa < 8 || (usa & 1) || usa + 2 * count > 510)
        return NTFS_EIO;
    uint16_t usn = le16(block + usa);
    // All tails are compared before the first one is restored, so a block refused here still holds
    // exactly the bytes that were read.
    for (uint32_t i = 1; i < count; i++)
        if (le16(block + i * 512 - 2) != usn)
            return NTFS_EIO; /* a torn write */
    for (uint32_t i = 1; i < count; i++)
        std::memcpy(block + i * 512 - 2, block + usa + 2 * i, 2);
    return 0;
}

// Builds the device image in out, which must hold length bytes. In block only the sequence number
// changes; its sector tails keep their real contents, so the cached record stays usable after a
// write.
void ntfs_fixup_encode(uint8_t *block, uint8_t *out, uint64_t length)
{
    uint32_t usa = le16(block + NTFS_REC_USA_OFFSET);
    uint32_t count = le16(block + NTFS_REC_USA_COUNT);
    uint16_t usn = le16(block + usa);
    // 0xFFFE and 0xFFFF both step to 1, so neither 0 nor 0xFFFF is written. The number differs
    // from the previous one, which is how decoding notices a block of which only some sectors were
    // written.
    usn = (usn >= 0xFFFE) ? 1 : static_cast<uint16_t>(usn + 1);
    put16(block + usa, usn);
    std::memcpy(out, block, length);
    for (uint32_t i = 1; i < count; i++) {
        uint64_t end = static_cast<uint64_t>(i) * 512;
        // The count comes from the block itself, so the loop stops once a sector or a slot would
        // lie outside the buffer.
        if (end > length || usa + 2 * i + 2 > length)
            break;
        // The real tail must be saved in its slot before the sequence number overwrites it.
        std::memcpy(out + usa + 2 * i, out + end - 2, 2);
        put16(out + end - 2, usn);
    }
}

// Hands write an encoded temporary copy, so the cached data never carries replaced tails. A clean
// entry answers 0 without calling write. The dirty flag is not cleared here, and the buffer is
// freed on return, so write must not keep it.
int ntfs_fixup_write_back(ntfs_volume *vol, ntfs_cache_entry *entry,
                          int (*write)(ntfs_volume *, ntfs_cache_entry *, const uint8_t *))
{
    if (!entry->dirty)
        return 0;
    uint8_t *encoded = static_cast<uint8_t *>(malloc(entry->length));
    if (!encoded)
        return NTFS_ENOMEM;
    ntfs_fixup_encode(entry->data, encoded, entry->length);
    int rc = write(vol, entry, encoded);
    free(encoded);
    return rc;
}

/* ---- formatting -------------------------------------------------------- */

uint32_t ntfs_rec_first_attr_offset(uint32_t record_size)
{
    // For 1024 bytes the count is 3: the array ends at 48 + 6 = 54 and the first attribute starts
    // at 56. For 4096 bytes the count is 9, and 66 rounds up to 72.
    uint32_t count = record_size / 512 + 1;
    return (48 + 2 * count + 7) & ~7u;
}

void ntfs_rec_init(uint8_t *record, uint32_t record_size, uint32_t number, uint16_t sequence, uint16_t flags)
{
    uint16_t usn = 1;
    // An earlier image in this buffer passes on its sequence number, so the next encode steps on
    // from it instead of starting again at 1. The buffer must therefore be readable before it is
    // cleared.
    if (std::memcmp(record, "FILE", 4) == 0 && le16(record + NTFS_REC_USA_OFFSET) == 48) {
        usn = le16(record + 48);
        if (usn < 2)
            usn = 1;
    }
    if (sequence < 2)
        sequence = 1;
    uint32_t first = ntfs_rec_first_attr_offset(record_size);
    std::memset(record, 0, record_size);
    std::memcpy(record, "FILE", 4);
    put16(record + NTFS_REC_USA_OFFSET, 48);
    put16(record + NTFS_REC_USA_COUNT, static_cast<uint16_t>(record_size / 512 + 1));
    put16(record + NTFS_REC_SEQUENCE, sequence);
    put16(record + NTFS_REC_ATTRS_OFFSET, static_cast<uint16_t>(first));
    put16(record + NTFS_REC_FLAGS, flags);
    // An empty area is the 4-byte end marker plus 4 bytes of padding, which keeps bytes in use a
    // multiple of 8.
    put32(record + NTFS_REC_BYTES_IN_USE, first + 8);
    put32(record + NTFS_REC_BYTES_ALLOCATED, record_size);
    put32(record + NTFS_REC_NUMBER, number);
    put16(record + 48, usn);
    put32(record + first, NTFS_AT_END);
}

void ntfs_rec_format(const ntfs_volume *vol, uint8_t *record, uint32_t number, uint16_t sequence, uint16_t flags)
{
    ntfs_rec_init(record, vol->record_size, number, sequence, flags);
}

/* ---- walking one record ------------------------------------------------ */

static uint32_t record_in_use_bytes(const ntfs_volume *vol, const uint8_t *record)
{
    // Clamped to the record size, so a walk stays inside the buffer even when the header claims
    // more.
    uint32_t in_use = le32(record + NTFS_REC_BYTES_IN_USE);
    return in_use < vol->record_size ? in_use : vol->record_size;
}

// Answers the offset itself for a sound attribute, 0 at the end marker and a negative code for
// damage. The walking loops rely on this: they run while the answer is above 0.
int ntfs_rec_attr_check(const ntfs_volume *vol, const uint8_t *record, uint32_t offset)
{
    uint32_t in_use = record_in_use_bytes(vol, record);
    if (offset >= in_use || in_use - offset < 4)
        return NTFS_EIO;
    const uint8_t *a = record + offset;
    if (le32(a) == NTFS_AT_END)
        return 0;
    uint32_t remaining = in_use - offset;
    if (remaining < 24)
        return NTFS_EIO;
    uint32_t length = le32(a + NTFS_ATTR_LENGTH);
    // The minimum of 24 also makes each step of a walk move forward, so a zero length cannot make
    // it loop.
    if (length < 24 || (length & 7) || length > remaining)
        return NTFS_EIO;
    uint32_t name_length = a[NTFS_ATTR_NAME_LENGTH];
    if (name_length > 0) {
        uint32_t name_offset = le16(a + NTFS_ATTR_NAME_OFFSET);
        // Comparing with length - name_offset, after name_offset is known to fit, keeps the
        // subtraction from wrapping.
        if (name_offset > length || 2 * name_length > length - name_offset)
            return NTFS_EIO;
    }
    uint8_t non_resident = a[NTFS_ATTR_NONRESIDENT];
    if (non_resident == 1) {
        uint32_t pairs = le16(a + NTFS_ATTR_PAIRS_OFFSET);
        if (length < 64 || pairs < 64 || pairs > length)
            return NTFS_EIO;
    } else if (non_resident == 0) {
        uint32_t value_offset = le16(a + NTFS_ATTR_VALUE_OFFSET);
        uint32_t value_length = le32(a + NTFS_ATTR_VALUE_LENGTH);
        if (value_offset < 24 || value_offset > length || value_length > length - value_offset)
            return NTFS_EIO;
    } else {
        return NTFS_EIO;
    }
    return static_cast<int>(offset);
}

int ntfs_rec_attr_first(const ntfs_volume *vol, const uint8_t *record)
{
    return ntfs_rec_attr_check(vol, record, le16(record + NTFS_REC_ATTRS_OFFSET));
}

// The offset must come from an earlier successful check, because the length there is used before
// anything is tested again.
int ntfs_rec_attr_next(const ntfs_volume *vol, const uint8_t *record, uint32_t offset)
{
    return ntfs_rec_attr_check(vol, record, offset + le32(record + offset + NTFS_ATTR_LENGTH));
}

bool ntfs_attr_name_is(const uint8_t *a, const uint16_t *name, uint32_t name_length)
{
    // Names are compared unit by unit, without folding case.
    if (a[NTFS_ATTR_NAME_LENGTH] != name_length)
        return false;
    return name_length == 0 || std::memcmp(a + le16(a + NTFS_ATTR_NAME_OFFSET), name, 2 * name_length) == 0;
}

/* ---- edits ------------------------------------------------------------ */

static uint32_t bytes_in_use(const uint8_t *record)
{
    return le32(record + NTFS_REC_BYTES_IN_USE);
}

int ntfs_rec_find(const ntfs_volume *vol, const uint8_t *record, uint32_t type, const uint16_t *name,
                  uint32_t name_length)
{
    // A null name finds the unnamed attribute, not just any attribute of the type. The answer is
    // an offset, 0 when nothing matches, or a negative code when the walk meets damage.
    if (!name)
        name_length = 0;
    int rc;
    for (rc = ntfs_rec_attr_first(vol, record); rc > 0; rc = ntfs_rec_attr_next(vol, record, static_cast<uint32_t>(rc))) {
        const uint8_t *a = record + rc;
        if (ntfs_attr_type_of(a) == type && ntfs_attr_name_is(a, name, name_length))
            return rc;
    }
    return rc;
}

int ntfs_rec_has_attr_list(const ntfs_volume *vol, const uint8_t *record)
{
    return ntfs_rec_find(vol, record, NTFS_AT_ATTRIBUTE_LIST, nullptr, 0) > 0 ? 1 : 0;
}

uint32_t ntfs_rec_free_space(const ntfs_volume *vol, const uint8_t *record)
{
    uint32_t used = bytes_in_use(record);
    return used > vol->record_size ? 0 : vol->record_size - used;
}

// Changes the length of one attribute and shifts what follows it. Growing 72 to 88 bytes at offset
// 200 with 400 in use moves the 128 bytes at 272 to 288, clears 272 to 287 and leaves 416 in use.
int ntfs_rec_resize_attr(const ntfs_volume *vol, uint8_t *record, uint32_t offset, uint32_t new_length)
{
    if (new_length & 7)
        return NTFS_EINVAL;
    uint8_t *a = record + offset;
    uint32_t old_length = ntfs_attr_length_of(a);
    uint32_t used = bytes_in_use(record);
    if (new_length > old_length && new_length - old_length > ntfs_rec_free_space(vol, record))
        return NTFS_NOSPC();
    uint32_t tail = offset + old_length;
    std::memmove(record + offset + new_length, record + tail, used - tail);
    // Clearing comes after the move: when growing, the gap still holds old tail bytes; when
    // shrinking, the stale bytes are at the end of the used area and must become zero.
    if (new_length > old_length)
        std::memset(a + old_length, 0, new_length - old_length);
    else
        std::memset(record + used - (old_length - new_length), 0, old_length - new_length);
    put32(a + NTFS_ATTR_LENGTH, new_length);
    put32(record + NTFS_REC_BYTES_IN_USE, used - old_length + new_length);
    return 0;
}

// Inserts a complete attribute, such as ntfs_build_resident makes, at its sorted place. The length
// argument must match the length in its header, or later walks lose their step.
int ntfs_rec_insert_attr(const ntfs_volume *vol, uint8_t *record, const uint8_t *attr, uint32_t length,
                         uint32_t *out_offset)
{
    if (length & 7)
        return NTFS_EINVAL;
    if (length > ntfs_rec_free_space(vol, record))
        return NTFS_NOSPC();
    uint32_t type = ntfs_attr_type_of(attr);
    const uint8_t *name = attr + le16(attr + NTFS_ATTR_NAME_OFFSET);
    uint32_t name_length = attr[NTFS_ATTR_NAME_LENGTH];
    uint16_t name_units[255];
    std::memcpy(name_units, name, 2 * name_length);

    int rc;
    uint32_t place = 0;
    for (rc = ntfs_rec_attr_first(vol, record); rc > 0; rc = ntfs_rec_attr_next(vol, record, static_cast<uint32_t>(rc))) {
        const uint8_t *a = record + rc;
        uint32_t t = ntfs_attr_type_of(a);
        if (t > type)
            break;
        // Only a strictly smaller name stops the search, so an attribute equal in type and name
        // goes in after those already there.
        if (t == type && ntfs_name_cmp(vol, name_units, name_length, ntfs_attr_name_of(a), ntfs_attr_name_length_of(a)) < 0)
            break;
    }
    if (rc < 0)
        return rc;
    if (rc > 0) {
        place = static_cast<uint32_t>(rc);
    } else {
        /* The end marker: find its offset (an empty area starts at the first-attribute offset). */
        place = le16(record + NTFS_REC_ATTRS_OFFSET);
        for (int off = ntfs_rec_attr_first(vol, record); off > 0;
             off = ntfs_rec_attr_next(vol, record, static_cast<uint32_t>(off)))
            place = static_cast<uint32_t>(off) + ntfs_attr_length_of(record + off);
    }
    uint32_t used = bytes_in_use(record);
    // The moved part includes the end marker, so it need not be written again.
    std::memmove(record + place + length, record + place, used - place);
    std::memcpy(record + place, attr, length);
    // The record's own counter supplies the instance number, overriding whatever the given
    // attribute carried.
    uint16_t instance = le16(record + NTFS_REC_NEXT_INSTANCE);
    put16(record + place + NTFS_ATTR_INSTANCE, instance);
    put16(record + NTFS_REC_NEXT_INSTANCE, static_cast<uint16_t>(instance + 1));
    put32(record + NTFS_REC_BYTES_IN_USE, used + length);
    if (out_offset)
        *out_offset = place;
    return 0;
}

// Closes the gap and clears the bytes freed at the end. Offsets of later attributes become stale,
// and the next-instance counter is not turned back.
void ntfs_rec_remove_attr(const ntfs_volume *, uint8_t *record, uint32_t offset)
{
    uint32_t length = ntfs_attr_length_of(record + offset);
    uint32_t used = bytes_in_use(record);
    std::memmove(record + offset, record + offset + length, used - offset - length);
    std::memset(record + used - length, 0, length);
    put32(record + NTFS_REC_BYTES_IN_USE, used - length);
}

// Sets the value of a resident attribute and resizes it to fit. With a null value the old bytes
// stay and any extension is zeroed. The value must not point into this record, since resizing may
// shift it.
int ntfs_rec_set_value(const ntfs_volume *vol, uint8_t *record, uint32_t offset, const void *value,
                       uint32_t value_length)
{
    uint8_t *a = record + offset;
    uint32_t value_offset = le16(a + NTFS_ATTR_VALUE_OFFSET);
    uint32_t old_value_length = ntfs_attr_value_length_of(a);
    // Computed in 64 bits so a huge value_length cannot wrap. A value of 50 bytes at offset 24
    // gives 80, leaving 6 padding bytes to clear.
    uint64_t wanted = (static_cast<uint64_t>(value_offset) + value_length + 7) & ~7ull;
    if (wanted > vol->record_size)
        return NTFS_NOSPC();
    int rc = ntfs_rec_resize_attr(vol, record, offset, static_cast<uint32_t>(wanted));
    if (rc < 0)
        return rc;
    a = record + offset;
    put32(a + NTFS_ATTR_VALUE_LENGTH, value_length);
    if (value)
        std::memcpy(a + value_offset, value, value_length);
    else if (value_length > old_value_length)
        std::memset(a + value_offset + old_value_length, 0, value_length - old_value_length);
    std::memset(a + value_offset + value_length, 0, wanted - value_offset - value_length);
    return 0;
}

uint32_t ntfs_build_resident(uint8_t *out, uint32_t type, const uint16_t *name, uint32_t name_length,
                             const void *value, uint32_t value_length, int indexed)
{
    if (!name)
        name_length = 0;
    // Four name units end at 32, so the value starts there; 10 value bytes then give a length of
    // 48. The caller's buffer must hold the rounded length.
    uint32_t value_offset = (24 + 2 * name_length + 7) & ~7u;
    uint32_t length = (value_offset + value_length + 7) & ~7u;
    std::memset(out, 0, length);
    put32(out + NTFS_ATTR_TYPE, type);
    put32(out + NTFS_ATTR_LENGTH, length);
    out[NTFS_ATTR_NAME_LENGTH] = static_cast<uint8_t>(name_length);
    put16(out + NTFS_ATTR_NAME_OFFSET, 24);
    put32(out + NTFS_ATTR_VALUE_LENGTH, value_length);
    put16(out + NTFS_ATTR_VALUE_OFFSET, static_cast<uint16_t>(value_offset));
    out[NTFS_ATTR_INDEXED] = indexed ? 1 : 0;
    if (name_length)
        std::memcpy(out + 24, name, 2 * name_length);
    if (value && value_length)
        std::memcpy(out + value_offset, value, value_length);
    return length;
}

// Stamps the chosen times with one shared clock reading and marks the record dirty itself. A
// record without a usable standard information attribute is left alone silently.
void ntfs_si_touch(ntfs_volume *vol, ntfs_cache_entry *record, uint32_t which)
{
    int off = ntfs_rec_find(vol, record->data, NTFS_AT_STANDARD_INFORMATION, nullptr, 0);
    if (off <= 0)
        return;
    uint8_t *a = record->data + off;
    // The four 8-byte times fill the first 32 bytes of the value, so a shorter value cannot hold
    // them all.
    if (a[NTFS_ATTR_NONRESIDENT] != 0 || ntfs_attr_value_length_of(a) < 32)
        return;
    uint8_t *si = ntfs_attr_value_of(a);
    uint64_t now = ntfs_time_now();
    if (which & NTFS_TOUCH_MODIFICATION)
        put64(si + NTFS_SI_MODIFICATION, now);
    if (which & NTFS_TOUCH_CHANGE)
        put64(si + NTFS_SI_CHANGE, now);
    if (which & NTFS_TOUCH_ACCESS)
        put64(si + NTFS_SI_ACCESS, now);
    ntfs_cache_dirty(vol, record);
}
