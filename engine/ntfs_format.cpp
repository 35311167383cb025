/*
 * ntfs_format.cpp -- writes a new, empty NTFS 3.1 volume.
 *
 * The layout is laid down directly: boot sector and its backup, the
 * system files' data ($AttrDef, $UpCase, $Secure, $MFT, $MFTMirr,
 * $LogFile) and the first 1024 file records. Directory indexes and the
 * bitmaps are left for the repair walk that follows, which fills the root
 * and $Extend indexes and marks every cluster and record the records use.
 *
 * The first failing step is kept (sticky) and nothing after it is written;
 * a failed format leaves a partly written device.
 *
 * Layer 31 (see ntfs_internal.h).
 */
#include "ntfs_internal.h"

#include <cstdlib>
#include <ctime>
#include <initializer_list>

namespace {

// Lays out an empty volume on a raw device, then mounts it and lets the repair finish it.
// ntfs_format works out the geometry, hands out clusters for the fixed areas and builds the file
// records in memory; boot sector, bitmaps, log and records go to the device only after that. The
// helpers share one format_state, which carries the geometry, the next unplaced cluster, the
// current parent reference and the first error. For a given record format_sysfile must come before
// other attributes are added, because it starts the record afresh.
struct upcase_range {
    uint16_t first, last;
    // Distance between the units changed: 1 takes the whole range, 2 every other unit, as where
    // capital and small letters alternate. It must not be 0, or the loop in build_upcase would not
    // end.
    uint16_t step;
    // Signed, since the capital may lie on either side: a delta of -32 takes 0x61 to 0x41.
    int32_t delta;
};

const upcase_range upcase_ranges[] = {
#include "ntfs_upcase_table.inc"
};

// Stored unchanged as the resident $Info stream of $UpCase.
const uint8_t upcase_info[32] = {0x20, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x69, 0x1B,
                                 0x6B, 0x77, 0x7E, 0xDC, 0xDA, 0x0A, 0x00, 0x00, 0x00, 0x00, 0x00,
                                 0x00, 0x00, 0xBC, 0x66, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};

// Also fixes the size of the $MFT bitmap: 1024 / 8 = 128 bytes, which fits in one cluster of any
// permitted size.
constexpr uint32_t FORMAT_RECORDS = 1024;
// The one security id in use. $STANDARD_INFORMATION, $SDS, $SDH and $SII must agree on it, or
// files would point at a descriptor that cannot be found.
constexpr uint32_t SECURITY_ID = 0x100;
// Room for 16 entries of 160 bytes: the 15 definitions and a zero entry that ends the table.
constexpr uint32_t ATTRDEF_BYTES = 2560;
constexpr uint32_t UPCASE_BYTES = 131072;
// The copy of the descriptor entry starts at 0x40000, and the entry's 100 bytes rounded up to 16
// take 0x70 more.
constexpr uint32_t SDS_BYTES = 0x40070;
constexpr uint32_t BOOT_BYTES = 8192;
constexpr uint16_t RECORD_VIEW_INDEX = 0x08;
constexpr uint16_t RECORD_EXTEND_FILE = 0x04;
constexpr uint32_t FILE_ATTR_VIEW_INDEX = 0x20000000;

// Kept on the heap because the upcase table alone takes 128 KiB. It must start zeroed: a zero
// result means no error so far.
struct format_state {
    ntfs_volume vol;          /* geometry and device access only */
    uint64_t now;             /* format time (NTFS time) */
    uint64_t parent_ref;      /* parent of new $FILE_NAMEs */
    uint8_t *records;         /* FORMAT_RECORDS images */
    uint16_t upcase[65536];
    // Moves forward as the areas at the front are placed. The MFT, its mirror and the log are
    // placed by fractions of the volume instead and do not advance it.
    uint64_t next_cluster;
    int result;               /* sticky: the first error */
    /* placed areas (first cluster, clusters) */
    uint64_t bitmap_lcn, bitmap_bytes;
    uint64_t mftbitmap_lcn;
    uint64_t attrdef_lcn, upcase_lcn, sds_lcn;
    uint64_t mft_lcn, mft_clusters;
    uint64_t mirr_lcn, mirr_clusters;
    uint64_t log_lcn, log_clusters, log_bytes;
};

// Rounds up: with 4096-byte clusters, 2560 bytes take 1 cluster and 4097 take 2.
uint64_t clusters_of(const format_state *s, uint64_t bytes)
{
    return (bytes + s->vol.cluster_size - 1) >> s->vol.cluster_shift;
}

uint8_t *record_at(format_state *s, uint32_t n)
{
    return s->records + static_cast<uint64_t>(n) * s->vol.record_size;
}

// Takes any return value directly, so calls can be wrapped in it: zero and positive values change
// nothing, and a later error does not replace the first.
void fail(format_state *s, int rc)
{
    if (s->result == 0 && rc < 0)
        s->result = rc;
}

/* ---- writing ------------------------------------------------------------ */

/* Data at a cluster, padded with zeros to whole clusters. */
void format_write(format_state *s, uint64_t lcn, const void *data, uint64_t length)
{
    if (s->result)
        return;
    // The device gets whole clusters, so 2560 bytes become a 4096-byte write whose tail is zero
    // from calloc.
    uint64_t padded = clusters_of(s, length) << s->vol.cluster_shift;
    uint8_t *buf = static_cast<uint8_t *>(calloc(1, padded ? padded : 1));
    if (!buf) {
        fail(s, NTFS_ENOMEM);
        return;
    }
    std::memcpy(buf, data, length);
    fail(s, ntfs_dev_write(&s->vol, lcn << s->vol.cluster_shift, buf, padded));
    free(buf);
}

/* A cluster range with one byte value, in writes of at most 1 MiB. */
void format_fill(format_state *s, uint64_t lcn, uint64_t count, uint8_t value)
{
    if (s->result)
        return;
    uint64_t total = count << s->vol.cluster_shift;
    // One buffer serves all the writes, so filling a 64 MiB log needs only 1 MiB of memory.
    uint64_t piece = total < 1048576 ? total : 1048576;
    uint8_t *buf = static_cast<uint8_t *>(malloc(piece ? piece : 1));
    if (!buf) {
        fail(s, NTFS_ENOMEM);
        return;
    }
    std::memset(buf, value, piece);
    uint64_t at = lcn << s->vol.cluster_shift;
    for (uint64_t done = 0; done < total && s->result == 0; done += piece) {
        // The last write may be shorter than the buffer; the loop also ends at the first failed
        // write.
        uint64_t n = total - done < piece ? total - done : piece;
        fail(s, ntfs_dev_write(&s->vol, at + done, buf, n));
    }
    free(buf);
}

/* ---- building records --------------------------------------------------- */

void add_attr(format_state *s, uint32_t n, const uint8_t *attr, uint32_t length)
{
    if (s->result)
        return;
    fail(s, ntfs_rec_insert_attr(&s->vol, record_at(s, n), attr, length, nullptr));
}

void format_add_resident(format_state *s, uint32_t n, uint32_t type, const uint16_t *name, uint32_t name_length,
                         const void *value, uint32_t value_length, int indexed)
{
    // Keeps the attribute within the 1024-byte buffer below: at most 984 bytes of name and value
    // leave 40 for the 24-byte header and the padding to 8 bytes.
    if (value_length + 2 * name_length >= 985) {
        fail(s, NTFS_EINVAL);
        return;
    }
    uint8_t attr[1024];
    uint32_t length = ntfs_build_resident(attr, type, name, name_length, value, value_length, indexed);
    add_attr(s, n, attr, length);
}

// Describes the stream with a single run, so the area must be contiguous. The count must be at
// least 1, because the highest VCN is count - 1. NTFS_LCN_HOLE as the cluster makes the whole
// stream sparse.
void format_add_nonresident(format_state *s, uint32_t n, uint32_t type, const uint16_t *name, uint32_t name_length,
                            int64_t lcn, uint64_t count, uint64_t data_size, uint64_t initialized)
{
    ntfs_run run = {0, lcn, count};
    ntfs_runlist rl = {&run, 1, 1};
    uint8_t attr[256] = {};
    // The name follows the 64-byte header and the runs start at the next multiple of 8: at 64
    // without a name, at 72 with one of four units.
    uint32_t pairs_offset = (64 + 2 * name_length + 7) & ~7u;
    int pairs = ntfs_rl_encode(&rl, attr + pairs_offset, sizeof attr - pairs_offset);
    if (pairs < 0) {
        fail(s, pairs);
        return;
    }
    // Rounding down and adding 8 always leaves at least one zero byte after the encoded runs,
    // which ends the list. Runs ending at 69 give a length of 72, and runs ending at 72 give 80.
    uint32_t length = ((pairs_offset + static_cast<uint32_t>(pairs)) & ~7u) + 8;
    put32(attr + NTFS_ATTR_TYPE, type);
    put32(attr + NTFS_ATTR_LENGTH, length);
    attr[NTFS_ATTR_NONRESIDENT] = 1;
    attr[NTFS_ATTR_NAME_LENGTH] = static_cast<uint8_t>(name_length);
    put16(attr + NTFS_ATTR_NAME_OFFSET, 64);
    put64(attr + NTFS_ATTR_HIGHEST_VCN, count - 1);
    put16(attr + NTFS_ATTR_PAIRS_OFFSET, static_cast<uint16_t>(pairs_offset));
    put64(attr + NTFS_ATTR_ALLOCATED_SIZE, count << s->vol.cluster_shift);
    put64(attr + NTFS_ATTR_DATA_SIZE, data_size);
    put64(attr + NTFS_ATTR_INITIALIZED_SIZE, initialized);
    if (name_length)
        std::memcpy(attr + 64, name, 2 * name_length);
    add_attr(s, n, attr, length);
}

/* An index root value: header, then the given entries and the end entry. */
void format_index_root(format_state *s, uint32_t n, const uint16_t *name, uint32_t name_length, uint32_t indexed_type,
                       uint32_t collation, const uint8_t *entries, uint32_t entries_length)
{
    // Holds 32 bytes of headers, the entries and a 16-byte end entry, so entries may take at most
    // 208 bytes. The largest passed here is 72.
    uint8_t value[256] = {};
    uint32_t block = s->vol.index_block_size;
    put32(value + 0, indexed_type);
    put32(value + 4, collation);
    put32(value + 8, block);
    // Index blocks are counted in clusters when they are at least a cluster long, else in units of
    // 512 bytes: 4096-byte blocks give 1 with 4096-byte clusters and 8 with 65536-byte ones.
    value[12] = static_cast<uint8_t>(block >= s->vol.cluster_size ? block / s->vol.cluster_size : block / 512);
    uint32_t all = entries_length + 16;
    // Offsets and sizes here count from the index header at byte 16, not from the start of the
    // value. With one 48-byte entry, all is 64, both sizes are 80 and the whole value is 96 bytes.
    put32(value + 16, 16);
    put32(value + 20, all + 16);
    put32(value + 24, all + 16);
    if (entries_length)
        std::memcpy(value + 32, entries, entries_length);
    uint8_t *end = value + 32 + entries_length;
    // The end entry has no key and no data. It is written even for an empty index, since readers
    // stop at its flag.
    put16(end + 8, 16);
    put16(end + 12, NTFS_IE_LAST);
    format_add_resident(s, n, NTFS_AT_INDEX_ROOT, name, name_length, value, 32 + all, 0);
}

// Widens ASCII to UTF-16 units without a terminator. The output is not bounds-checked, so the
// caller's array must fit the name: four units hold "$SDS" exactly.
void set_name(uint16_t *out, uint32_t *length, const char *ascii)
{
    *length = 0;
    while (ascii[*length]) {
        out[*length] = static_cast<uint8_t>(ascii[*length]);
        (*length)++;
    }
}

/* A system record: header, $STANDARD_INFORMATION and (when named) its $FILE_NAME. */
void format_sysfile(format_state *s, uint32_t n, const char *name, uint16_t record_flags, uint32_t own_bits,
                    uint64_t allocated, uint64_t data_size)
{
    uint8_t *r = record_at(s, n);
    // Clears whatever the record held. System records carry their own number as sequence number,
    // except record 0, which gets 1; the parent references built elsewhere rely on this, as with
    // record 5 and sequence 5 for the root.
    ntfs_rec_init(r, s->vol.record_size, n, static_cast<uint16_t>(n <= 1 ? 1 : n), record_flags);
    put16(r + NTFS_REC_LINKS, name ? 1 : 0);
    uint8_t si[72] = {};
    for (int i = 0; i < 4; i++)
        put64(si + 8 * i, s->now);
    uint32_t si_bits = NTFS_FILE_ATTR_HIDDEN | NTFS_FILE_ATTR_SYSTEM;
    // Only the files below $Extend get the view index bit here. $Secure has it in its $FILE_NAME
    // alone, through own_bits.
    if (record_flags & RECORD_EXTEND_FILE)
        si_bits |= FILE_ATTR_VIEW_INDEX;
    put32(si + NTFS_SI_ATTRIBUTES, si_bits);
    put32(si + 52, SECURITY_ID);
    format_add_resident(s, n, NTFS_AT_STANDARD_INFORMATION, nullptr, 0, si, sizeof si, 0);
    // Nameless records stop here with a link count of 0.
    if (!name)
        return;
    // Sixteen units, matched by the 32 bytes reserved in fn below, bound the name length; the
    // longest names used have 8.
    uint16_t units[16];
    uint32_t length = 0;
    set_name(units, &length, name);
    uint8_t fn[NTFS_FN_NAME + 32] = {};
    put64(fn + NTFS_FN_PARENT, s->parent_ref);
    for (int i = 0; i < 4; i++)
        put64(fn + NTFS_FN_CREATION + 8 * i, s->now);
    put64(fn + NTFS_FN_ALLOCATED_SIZE, allocated);
    put64(fn + NTFS_FN_DATA_SIZE, data_size);
    put32(fn + NTFS_FN_ATTRIBUTES, NTFS_FILE_ATTR_HIDDEN | NTFS_FILE_ATTR_SYSTEM | own_bits);
    fn[NTFS_FN_NAME_LENGTH] = static_cast<uint8_t>(length);
    // Children of the root carry one name that serves as both the Win32 and the DOS name; those
    // below $Extend are marked POSIX.
    fn[NTFS_FN_NAMESPACE] = (s->parent_ref & NTFS_REF_MASK) == NTFS_REC_ROOT ? NTFS_NS_WIN32_DOS : NTFS_NS_POSIX;
    std::memcpy(fn + NTFS_FN_NAME, units, 2 * length);
    // The last argument marks the attribute as indexed, since file names are what directory
    // indexes hold.
    format_add_resident(s, n, NTFS_AT_FILE_NAME, nullptr, 0, fn, NTFS_FN_NAME + 2 * length, 1);
}

void empty_data(format_state *s, uint32_t n)
{
    format_add_resident(s, n, NTFS_AT_DATA, nullptr, 0, nullptr, 0, 0);
}

uint64_t bytes_of(const format_state *s, uint64_t clusters)
{
    return clusters << s->vol.cluster_shift;
}

/* ---- system files ------------------------------------------------------- */

void format_attrdef(format_state *s, uint8_t *out)
{
    struct def {
        const char *name;
        uint32_t type, flags;
        // Allowed value sizes in bytes; UINT64_MAX stands for no upper limit.
        uint64_t min, max;
    };
    static const def defs[] = {
        {"$STANDARD_INFORMATION", 0x10, 0x40, 0x30, 0x48},
        {"$ATTRIBUTE_LIST", 0x20, 0x80, 0, UINT64_MAX},
        {"$FILE_NAME", 0x30, 0x42, 0x44, 0x242},
        {"$OBJECT_ID", 0x40, 0x40, 0, 0x100},
        {"$SECURITY_DESCRIPTOR", 0x50, 0x80, 0, UINT64_MAX},
        {"$VOLUME_NAME", 0x60, 0x40, 2, 0x100},
        {"$VOLUME_INFORMATION", 0x70, 0x40, 0x0C, 0x0C},
        {"$DATA", 0x80, 0, 0, UINT64_MAX},
        {"$INDEX_ROOT", 0x90, 0x40, 0, UINT64_MAX},
        {"$INDEX_ALLOCATION", 0xA0, 0x80, 0, UINT64_MAX},
        {"$BITMAP", 0xB0, 0x80, 0, UINT64_MAX},
        {"$REPARSE_POINT", 0xC0, 0x80, 0, 0x4000},
        {"$EA_INFORMATION", 0xD0, 0x40, 8, 8},
        {"$EA", 0xE0, 0, 0, 0x10000},
        {"$LOGGED_UTILITY_STREAM", 0x100, 0x80, 0, 0x10000},
    };
    // Besides clearing the unused name units, this leaves the 16th entry zero, from byte 2400 on,
    // as the end of the table.
    std::memset(out, 0, ATTRDEF_BYTES);
    for (size_t i = 0; i < sizeof defs / sizeof defs[0]; i++) {
        // Each entry starts with 128 bytes of name, room for 64 units. The display and collation
        // rules at 132 and 136 stay zero.
        uint8_t *e = out + 160 * i;
        for (size_t k = 0; defs[i].name[k]; k++)
            put16(e + 2 * k, static_cast<uint8_t>(defs[i].name[k]));
        put32(e + 128, defs[i].type);
        put32(e + 140, defs[i].flags);
        put64(e + 144, defs[i].min);
        put64(e + 152, defs[i].max);
    }
    (void)s;
}

void build_upcase(format_state *s)
{
    // Every unit first maps to itself, so the ranges need to list only the units that change.
    for (uint32_t c = 0; c < 65536; c++)
        s->upcase[c] = static_cast<uint16_t>(c);
    // The counter is wider than the range's bounds, so a range ending at 0xFFFF still ends instead
    // of wrapping to 0.
    for (const upcase_range &r : upcase_ranges)
        for (uint32_t c = r.first; c <= r.last; c += r.step)
            s->upcase[c] = static_cast<uint16_t>(static_cast<int32_t>(c) + r.delta);
}

/* The default security descriptor: owner and group Administrators, one ACE
 * allowing Everyone full access, inherited by files and folders. */
void security_descriptor(uint8_t sd[80])
{
    std::memset(sd, 0, 80);
    sd[0] = 1;
    // Self-relative with a DACL present: the four fields after it are offsets from the start of
    // the descriptor. The SACL offset at 12 stays zero, meaning none.
    put16(sd + 2, 0x8004);
    put32(sd + 4, 20);
    put32(sd + 8, 36);
    put32(sd + 16, 52);
    // Owner at 20 and group at 36 are the same 16-byte SID, S-1-5-32-544. The authority is a
    // big-endian six-byte number, hence the 5 in its last byte.
    for (uint32_t at : {20u, 36u}) {
        sd[at] = 1;
        sd[at + 1] = 2;
        sd[at + 7] = 5;
        put32(sd + at + 8, 32);
        put32(sd + at + 12, 544);
    }
    // The ACL takes 28 bytes, 8 of header and 20 for its one entry, which ends the descriptor at
    // 52 + 28 = 80.
    sd[52] = 2;
    put16(sd + 54, 28);
    put16(sd + 56, 1);
    sd[60] = 0;
    sd[61] = 0x03;
    put16(sd + 62, 20);
    put32(sd + 64, 0x001F01FF);
    sd[68] = 1;
    sd[69] = 1;
    sd[75] = 1;
}

// Rotates the sum left by 3 bits before adding each of the 20 little-endian words; overflow wraps.
// The result goes into the stream and both indexes, so all of them must use this one value.
uint32_t security_hash(const uint8_t sd[80])
{
    uint32_t hash = 0;
    for (int i = 0; i < 20; i++)
        hash = le32(sd + 4 * i) + ((hash << 3) | (hash >> 29));
    return hash;
}

// Places and writes the $SDS stream as well as building record 9, so it has to run while areas are
// still being handed out and before the MFT is placed.
void format_secure(format_state *s)
{
    uint8_t sd[80];
    security_descriptor(sd);
    uint32_t hash = security_hash(sd);
    uint8_t *sds = static_cast<uint8_t *>(calloc(1, SDS_BYTES));
    if (!sds) {
        fail(s, NTFS_ENOMEM);
        return;
    }
    for (uint32_t at : {0u, 0x40000u}) {
        put32(sds + at, hash);
        put32(sds + at + 4, SECURITY_ID);
        // Both copies carry offset 0, the place of the first one, as the index entries do.
        put64(sds + at + 8, 0);
        // 20 bytes of entry header and the 80-byte descriptor.
        put32(sds + at + 16, 100);
        std::memcpy(sds + at + 20, sd, 80);
    }
    s->sds_lcn = s->next_cluster;
    s->next_cluster += clusters_of(s, SDS_BYTES);
    format_write(s, s->sds_lcn, sds, SDS_BYTES);
    free(sds);

    // A file reference holds the record number in the low 48 bits and the sequence number in the
    // high 16.
    s->parent_ref = NTFS_REC_ROOT | (static_cast<uint64_t>(NTFS_REC_ROOT) << 48);
    format_sysfile(s, 9, "$Secure", NTFS_RECORD_IN_USE | RECORD_VIEW_INDEX, FILE_ATTR_VIEW_INDEX, 0, 0);
    uint16_t name[4];
    uint32_t len = 0;
    set_name(name, &len, "$SDS");
    format_add_nonresident(s, 9, NTFS_AT_DATA, name, len, static_cast<int64_t>(s->sds_lcn), clusters_of(s, SDS_BYTES),
                           SDS_BYTES, SDS_BYTES);

    // Key of 8 bytes (hash, then id) at 16 and 20 bytes of data at 24. The data repeats the header
    // of the $SDS entry: hash, id, offset and size.
    uint8_t sdh[48] = {};
    put16(sdh + 0, 24);
    put16(sdh + 2, 20);
    put16(sdh + 8, 48);
    put16(sdh + 10, 8);
    put32(sdh + 16, hash);
    put32(sdh + 20, SECURITY_ID);
    put32(sdh + 24, hash);
    put32(sdh + 28, SECURITY_ID);
    put64(sdh + 32, 0);
    put32(sdh + 40, 100);
    // The data ends at 44 and the entry is 48 bytes long; these two units fill the gap.
    sdh[44] = 0x49;
    sdh[46] = 0x49;
    set_name(name, &len, "$SDH");
    format_index_root(s, 9, name, len, 0, 18, sdh, sizeof sdh);

    // Same data under a 4-byte key, the id alone. It ends at 40, already a multiple of 4 and 8, so
    // there is no padding.
    uint8_t sii[40] = {};
    put16(sii + 0, 20);
    put16(sii + 2, 20);
    put16(sii + 8, 40);
    put16(sii + 10, 4);
    put32(sii + 16, SECURITY_ID);
    put32(sii + 20, hash);
    put32(sii + 24, SECURITY_ID);
    put64(sii + 28, 0);
    put32(sii + 36, 100);
    set_name(name, &len, "$SII");
    format_index_root(s, 9, name, len, 0, 16, sii, sizeof sii);
}

void format_extend(format_state *s)
{
    uint64_t saved = s->parent_ref;
    // format_sysfile takes the parent from the state, so it is switched to $Extend for these three
    // files and put back at the end.
    s->parent_ref = NTFS_REC_EXTEND | (static_cast<uint64_t>(NTFS_REC_EXTEND) << 48);
    uint16_t flags = NTFS_RECORD_IN_USE | RECORD_EXTEND_FILE | RECORD_VIEW_INDEX;
    uint16_t name[4];
    uint32_t len = 0;

    format_sysfile(s, 24, "$ObjId", flags, FILE_ATTR_VIEW_INDEX, 0, 0);
    set_name(name, &len, "$O");
    format_index_root(s, 24, name, len, 0, 19, nullptr, 0);

    format_sysfile(s, 25, "$Quota", flags, FILE_ATTR_VIEW_INDEX, 0, 0);
    // The name is still "$O" from the record before; set_name is called again only for "$Q".
    format_index_root(s, 25, name, len, 0, 17, nullptr, 0);
    // The entry for owner id 1, the defaults for new owners: nothing used, with threshold and
    // limit both unlimited. The 4-byte key and 48 bytes of data end at 68, rounded up to 72.
    uint8_t q[72] = {};
    put16(q + 0, 20);
    put16(q + 2, 48);
    put16(q + 8, 72);
    put16(q + 10, 4);
    put32(q + 16, 1);
    put32(q + 20, 2);
    put32(q + 24, 1);
    put64(q + 28, 0);
    put64(q + 36, s->now);
    put64(q + 44, UINT64_MAX);
    put64(q + 52, UINT64_MAX);
    put64(q + 60, 0);
    set_name(name, &len, "$Q");
    format_index_root(s, 25, name, len, 0, 16, q, sizeof q);

    format_sysfile(s, 26, "$Reparse", flags, FILE_ATTR_VIEW_INDEX, 0, 0);
    set_name(name, &len, "$R");
    format_index_root(s, 26, name, len, 0, 19, nullptr, 0);
    s->parent_ref = saved;
}

/* ---- the boot sector ---------------------------------------------------- */

int8_t size_byte(uint32_t size, uint32_t cluster)
{
    // Sizes of at least a cluster are stored as a cluster count, smaller ones as minus the power
    // of two. With 4096-byte clusters, a 4096-byte block gives 1 and a 1024-byte record gives -10,
    // stored as 0xF6.
    if (size >= cluster)
        return static_cast<int8_t>(size / cluster);
    int8_t shift = 0;
    while ((1u << shift) < size)
        shift++;
    return static_cast<int8_t>(-shift);
}

void build_boot(const format_state *s, uint64_t total_sectors, uint64_t serial, uint8_t *b)
{
    std::memset(b, 0, 512);
    b[0] = 0xEB;
    b[1] = 0x52;
    b[2] = 0x90;
    std::memcpy(b + 3, "NTFS    ", 8);
    put16(b + 11, static_cast<uint16_t>(s->vol.sector_size));
    // Fits in the byte because clusters are capped at 65536 bytes: 65536 / 512 = 128.
    b[13] = static_cast<uint8_t>(s->vol.cluster_size / s->vol.sector_size);
    b[21] = 0xF8;
    put16(b + 24, 63);
    put16(b + 26, 255);
    b[36] = 0x80;
    b[38] = 0x80;
    put64(b + 40, total_sectors);
    put64(b + 48, s->mft_lcn);
    put64(b + 56, s->mirr_lcn);
    b[64] = static_cast<uint8_t>(size_byte(s->vol.record_size, s->vol.cluster_size));
    b[68] = static_cast<uint8_t>(size_byte(s->vol.index_block_size, s->vol.cluster_size));
    put64(b + 72, serial);
    b[510] = 0x55;
    b[511] = 0xAA;
}

// Mixes the clock with the format time, so volumes given the same fixed format time still get
// different serials unless the clock readings coincide in effect.
uint64_t generated_serial(uint64_t now)
{
    struct timespec ts;
    timespec_get(&ts, TIME_UTC);
    return static_cast<uint64_t>(ts.tv_nsec) ^ (static_cast<uint64_t>(ts.tv_sec) << 20) ^ (now * 0x9E3779B97F4A7C15ull);
}

} // namespace

int ntfs_format(const ntfs_device *dev, const ntfs_format_options *options)
{
    // Reading is needed too, for the mount and repair at the end. The flush callback is optional.
    if (!dev || !dev->read || !dev->write)
        return NTFS_EINVAL;
    uint32_t block = dev->block_size;
    if (block > 512 && block != 4096)
        return NTFS_EINVAL;
    // Devices with blocks of up to 512 bytes, or with none stated, get 512-byte sectors.
    uint32_t sector = block > 512 ? block : 512;
    uint32_t cluster = options && options->cluster_size ? options->cluster_size : 4096;
    // Too small a cluster size is raised rather than refused: 256 becomes 512. Other sizes that
    // are not powers of two are refused below, as the shifts need one.
    if (cluster < sector)
        cluster = sector;
    if (cluster > 65536 || (cluster & (cluster - 1)))
        return NTFS_EINVAL;
    if (dev->size < (16ull << 20))
        return NTFS_NOSPC();
    // The last sector is kept out of the count for the backup boot sector. A 16 MiB device with
    // 512-byte sectors has 32768, so 32767 are counted and give 4095 whole clusters of 4096 bytes.
    uint64_t total_sectors = dev->size / sector - 1;
    uint64_t clusters = total_sectors * sector / cluster;
    if (clusters >= (1ull << 32))
        return NTFS_EFBIG;

    // Converted before anything is allocated or written, so a label that is invalid or too long
    // leaves the device untouched.
    uint16_t label[32];
    int label_units = 0;
    if (options && options->label) {
        label_units = ntfs_utf8_to_utf16(options->label, label, 32);
        if (label_units < 0)
            return label_units;
    }

    format_state *s = static_cast<format_state *>(calloc(1, sizeof *s));
    if (!s)
        return NTFS_ENOMEM;
    // Filled in by hand rather than by mounting, with what the record and device helpers need
    // here.
    ntfs_volume *v = &s->vol;
    v->dev = *dev;
    v->writable = 1;
    v->sector_size = sector;
    v->cluster_size = cluster;
    v->cluster_shift = static_cast<uint32_t>(__builtin_ctz(cluster));
    v->record_size = block > 1024 ? block : 1024;
    v->index_block_size = 4096;
    v->clusters = clusters;
    v->upcase = s->upcase;
    s->records = static_cast<uint8_t *>(calloc(FORMAT_RECORDS, v->record_size));
    if (!s->records) {
        free(s);
        return NTFS_ENOMEM;
    }
    // A given time and serial replace the clock, which makes these values repeatable.
    s->now = options && options->format_time ? options->format_time : ntfs_time_now();
    uint64_t serial = options && options->serial ? options->serial : generated_serial(s->now);
    build_upcase(s);
    // Unused records also get a valid header, with sequence 1 and no in-use flag; format_sysfile
    // later redoes those it takes.
    for (uint32_t n = 0; n < FORMAT_RECORDS; n++)
        ntfs_rec_init(record_at(s, n), v->record_size, n, 1, 0);

    /* Areas in order after the boot sector. */
    s->next_cluster = clusters_of(s, BOOT_BYTES);
    // One bit per cluster, rounded up to whole bytes and then to 8 bytes: 100001 clusters need
    // 12501 bytes and get 12504.
    s->bitmap_bytes = ((clusters + 7) / 8 + 7) & ~7ull;
    s->bitmap_lcn = s->next_cluster;
    s->next_cluster += clusters_of(s, s->bitmap_bytes);
    s->mftbitmap_lcn = s->next_cluster++;

    uint8_t *attrdef = static_cast<uint8_t *>(malloc(ATTRDEF_BYTES));
    if (!attrdef)
        fail(s, NTFS_ENOMEM);
    else
        format_attrdef(s, attrdef);
    // The area is placed even when the buffer could not be allocated; the sticky error then keeps
    // the writes from happening.
    s->attrdef_lcn = s->next_cluster;
    s->next_cluster += clusters_of(s, ATTRDEF_BYTES);
    if (attrdef)
        format_write(s, s->attrdef_lcn, attrdef, ATTRDEF_BYTES);
    free(attrdef);
    s->upcase_lcn = s->next_cluster;
    s->next_cluster += clusters_of(s, UPCASE_BYTES);
    format_write(s, s->upcase_lcn, s->upcase, UPCASE_BYTES);
    format_secure(s);

    s->mft_clusters = clusters_of(s, static_cast<uint64_t>(FORMAT_RECORDS) * v->record_size);
    // A third of the way in, unless the front areas reach further. With 4095 clusters of 4096
    // bytes the MFT starts at 1365 and ends before 1621, the mirror takes 2047, and a 2 MiB log
    // takes 2048 to 2559.
    s->mft_lcn = s->next_cluster > clusters / 3 ? s->next_cluster : clusters / 3;
    s->mirr_clusters = clusters_of(s, 4ull * v->record_size);
    uint64_t mft_end = s->mft_lcn + s->mft_clusters;
    s->mirr_lcn = mft_end > clusters / 2 ? mft_end : clusters / 2;
    s->log_bytes = dev->size < (256ull << 20) ? (2ull << 20) : dev->size < (4ull << 30) ? (16ull << 20) : (64ull << 20);
    s->log_clusters = clusters_of(s, s->log_bytes);
    s->log_lcn = s->mirr_lcn + s->mirr_clusters;
    // Demands 16 clusters beyond the log. The areas at the front have been written by now, so a
    // failure here does not leave the device as it was.
    if (clusters < s->log_lcn + s->log_clusters + 16)
        fail(s, NTFS_NOSPC());

    /* Records 0 to 15. */
    s->parent_ref = NTFS_REC_ROOT | (static_cast<uint64_t>(NTFS_REC_ROOT) << 48);
    uint64_t mft_bytes = static_cast<uint64_t>(FORMAT_RECORDS) * v->record_size;
    format_sysfile(s, 0, "$MFT", NTFS_RECORD_IN_USE, 0, bytes_of(s, s->mft_clusters), mft_bytes);
    format_add_nonresident(s, 0, NTFS_AT_DATA, nullptr, 0, static_cast<int64_t>(s->mft_lcn), s->mft_clusters,
                           mft_bytes, mft_bytes);
    format_add_nonresident(s, 0, NTFS_AT_BITMAP, nullptr, 0, static_cast<int64_t>(s->mftbitmap_lcn), 1,
                           FORMAT_RECORDS / 8, FORMAT_RECORDS / 8);
    format_sysfile(s, 1, "$MFTMirr", NTFS_RECORD_IN_USE, 0, bytes_of(s, s->mirr_clusters), 4ull * v->record_size);
    format_add_nonresident(s, 1, NTFS_AT_DATA, nullptr, 0, static_cast<int64_t>(s->mirr_lcn), s->mirr_clusters,
                           4ull * v->record_size, 4ull * v->record_size);
    format_sysfile(s, 2, "$LogFile", NTFS_RECORD_IN_USE, 0, bytes_of(s, s->log_clusters), s->log_bytes);
    format_add_nonresident(s, 2, NTFS_AT_DATA, nullptr, 0, static_cast<int64_t>(s->log_lcn), s->log_clusters,
                           s->log_bytes, s->log_bytes);
    format_sysfile(s, 3, "$Volume", NTFS_RECORD_IN_USE, 0, 0, 0);
    format_add_resident(s, 3, NTFS_AT_VOLUME_NAME, nullptr, 0, label, 2u * static_cast<uint32_t>(label_units), 0);
    // Version 3.1 in bytes 8 and 9; the flags after it are zero, so the volume is not marked
    // dirty.
    uint8_t volinfo[12] = {0, 0, 0, 0, 0, 0, 0, 0, 3, 1, 0, 0};
    format_add_resident(s, 3, NTFS_AT_VOLUME_INFORMATION, nullptr, 0, volinfo, sizeof volinfo, 0);
    empty_data(s, 3);
    format_sysfile(s, 4, "$AttrDef", NTFS_RECORD_IN_USE, 0, bytes_of(s, clusters_of(s, ATTRDEF_BYTES)), ATTRDEF_BYTES);
    format_add_nonresident(s, 4, NTFS_AT_DATA, nullptr, 0, static_cast<int64_t>(s->attrdef_lcn),
                           clusters_of(s, ATTRDEF_BYTES), ATTRDEF_BYTES, ATTRDEF_BYTES);
    // The root is its own parent, as parent_ref already refers to it.
    format_sysfile(s, 5, ".", NTFS_RECORD_IN_USE | NTFS_RECORD_IS_DIRECTORY, NTFS_FILE_ATTR_DIRECTORY, 0, 0);
    format_sysfile(s, 6, "$Bitmap", NTFS_RECORD_IN_USE, 0, bytes_of(s, clusters_of(s, s->bitmap_bytes)), s->bitmap_bytes);
    format_add_nonresident(s, 6, NTFS_AT_DATA, nullptr, 0, static_cast<int64_t>(s->bitmap_lcn),
                           clusters_of(s, s->bitmap_bytes), s->bitmap_bytes, s->bitmap_bytes);
    format_sysfile(s, 7, "$Boot", NTFS_RECORD_IN_USE, 0, bytes_of(s, clusters_of(s, BOOT_BYTES)), BOOT_BYTES);
    format_add_nonresident(s, 7, NTFS_AT_DATA, nullptr, 0, 0, clusters_of(s, BOOT_BYTES), BOOT_BYTES, BOOT_BYTES);
    format_sysfile(s, 8, "$BadClus", NTFS_RECORD_IN_USE, 0, 0, 0);
    empty_data(s, 8);
    {
        uint16_t bad[4];
        uint32_t len = 0;
        set_name(bad, &len, "$Bad");
        // A hole as long as the volume: it has the full data size but takes no clusters and has
        // nothing initialized.
        format_add_nonresident(s, 8, NTFS_AT_DATA, bad, len, NTFS_LCN_HOLE, clusters, bytes_of(s, clusters), 0);
    }
    format_sysfile(s, 10, "$UpCase", NTFS_RECORD_IN_USE, 0, bytes_of(s, clusters_of(s, UPCASE_BYTES)), UPCASE_BYTES);
    format_add_nonresident(s, 10, NTFS_AT_DATA, nullptr, 0, static_cast<int64_t>(s->upcase_lcn),
                           clusters_of(s, UPCASE_BYTES), UPCASE_BYTES, UPCASE_BYTES);
    {
        uint16_t info[5];
        uint32_t len = 0;
        set_name(info, &len, "$Info");
        format_add_resident(s, 10, NTFS_AT_DATA, info, len, upcase_info, sizeof upcase_info, 0);
    }
    format_sysfile(s, 11, "$Extend", NTFS_RECORD_IN_USE | NTFS_RECORD_IS_DIRECTORY, NTFS_FILE_ATTR_DIRECTORY, 0, 0);
    format_extend(s);
    // Added only now because the records had to exist first. Both indexes hold just the end entry
    // until the repair fills them.
    format_index_root(s, 5, NTFS_NAME_I30, 4, NTFS_AT_FILE_NAME, 1, nullptr, 0);
    format_index_root(s, 11, NTFS_NAME_I30, 4, NTFS_AT_FILE_NAME, 1, nullptr, 0);
    // These stay reserved: in use, but without a name and so in no directory.
    for (uint32_t n = 12; n <= 15; n++) {
        format_sysfile(s, n, nullptr, NTFS_RECORD_IN_USE, 0, 0, 0);
        empty_data(s, n);
    }

    /* Write everything out. */
    if (s->result == 0) {
        // Only the first 512 bytes are filled in; the rest of the boot area is written as zeros.
        uint8_t *area = static_cast<uint8_t *>(calloc(1, BOOT_BYTES));
        if (!area) {
            fail(s, NTFS_ENOMEM);
        } else {
            build_boot(s, total_sectors, serial, area);
            format_write(s, 0, area, BOOT_BYTES);
            uint8_t *backup = static_cast<uint8_t *>(calloc(1, sector));
            if (!backup) {
                fail(s, NTFS_ENOMEM);
            } else {
                std::memcpy(backup, area, 512);
                // ntfs_dev_write does not look at the sticky error, so it is checked here. The
                // target is the sector just past the counted ones.
                if (s->result == 0)
                    fail(s, ntfs_dev_write(v, total_sectors * sector, backup, sector));
                free(backup);
            }
            free(area);
        }
    }
    format_fill(s, s->bitmap_lcn, clusters_of(s, s->bitmap_bytes), 0);
    if (s->result == 0) {
        // Marks records 0 to 15. Records 24 to 26 are in use too, and their bits are left to the
        // repair.
        uint8_t mftbits[FORMAT_RECORDS / 8] = {0xFF, 0xFF};
        format_write(s, s->mftbitmap_lcn, mftbits, sizeof mftbits);
    }
    // A log filled with 0xFF bytes reads as empty, with nothing to replay.
    format_fill(s, s->log_lcn, s->log_clusters, 0xFF);
    if (s->result == 0) {
        uint8_t *encoded = static_cast<uint8_t *>(malloc(mft_bytes));
        if (!encoded) {
            fail(s, NTFS_ENOMEM);
        } else {
            // The sector fixups go into a second buffer, from which both the MFT and its mirror
            // are written, so the first four records match byte for byte.
            for (uint32_t n = 0; n < FORMAT_RECORDS; n++)
                ntfs_fixup_encode(record_at(s, n), encoded + static_cast<uint64_t>(n) * v->record_size, v->record_size);
            format_write(s, s->mft_lcn, encoded, mft_bytes);
            format_write(s, s->mirr_lcn, encoded, 4ull * v->record_size);
            free(encoded);
        }
    }
    if (s->result == 0 && dev->flush)
        fail(s, dev->flush(dev->context));

    int rc = s->result;
    // This volume was not mounted, so its buffer is released by hand.
    free(v->bounce);
    free(s->records);
    free(s);
    if (rc < 0)
        return rc;

    ntfs_volume *vol = nullptr;
    rc = ntfs_mount(dev, 0, &vol);
    // Results of -10000 and below are not passed to the caller; they become NTFS_EIO.
    if (rc < 0)
        return rc <= -10000 ? NTFS_EIO : rc;
    /* The cluster bitmap was laid down empty: the mount holds the volume
     * until the repair has built it from the records. */
    ntfs_repair_report report;
    rc = ntfs_repair_now(vol, &report);
    // Runs even when the repair failed, so the volume is not left mounted. Its own error counts
    // only if the repair returned 0.
    int urc = ntfs_unmount(vol);
    if (rc == 0)
        rc = urc;
    return rc <= -10000 ? NTFS_EIO : rc;
}
