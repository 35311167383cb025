/*
 * ntfs_check_records.cpp -- the record walk of check and repair
 * (phase 1: every record read, its attributes walked, its runs claimed in
 * the rebuilt cluster bitmap and its names entered) and the extension
 * records (phase 2: each must be listed by its base's $ATTRIBUTE_LIST).
 * System files are held to the shapes the ntfs-3g tools accept.
 *
 * Layer 28 (see ntfs_internal.h).
 */
#include "ntfs_check.h"

namespace chk {

/* ---- claiming clusters ----------------------------------------------------- */

/* The first set bit in [first, first + count), or first + count. */
static uint64_t first_set(const uint8_t *bits, uint64_t first, uint64_t count)
{
    uint64_t n = first, end = first + count;
    while (n < end) {
        if ((n & 7) == 0 && end - n >= 8 && bits[n >> 3] == 0) {
            n += 8;
            continue;
        }
        if (bit_test(bits, n))
            return n;
        n++;
    }
    return end;
}

static void set_range(uint8_t *bits, uint64_t first, uint64_t count, bool set)
{
    uint64_t n = first, end = first + count;
    while (n < end) {
        if ((n & 7) == 0 && end - n >= 8) {
            uint64_t bytes = (end - n) >> 3;
            std::memset(bits + (n >> 3), set ? 0xFF : 0, bytes);
            n += bytes << 3;
            continue;
        }
        bit_put(bits, n, set);
        n++;
    }
}

/*
 * Claims (or releases) in the rebuilt bitmap every allocated run of the
 * non-resident attribute at a, held by record `record`. A malformed
 * attribute, a runlist that does not decode, a run outside the volume or
 * a cluster claimed twice is a problem. Answers 0 or -12.
 */
int ntfs_repair_check_runs(repair_run *r, const uint8_t *a, int mode, uint64_t record, bool whole)
{
    ntfs_volume *vol = r->vol;
    unsigned long long rec = record;
    uint32_t length = ntfs_attr_length_of(a);
    uint32_t pairs = le16(a + NTFS_ATTR_PAIRS_OFFSET);
    if (length < 64 || pairs < 64 || pairs > length) {
        ntfs_repair_problem(r, NTFS_CHECK_MALFORMED_ATTRIBUTE, rec);
        return 0;
    }
    ntfs_runlist rl = {};
    uint64_t lowest = le64(a + NTFS_ATTR_LOWEST_VCN);
    if (mode == RUNS_CLAIM && lowest == 0 && le64(a + NTFS_ATTR_DATA_SIZE) > le64(a + NTFS_ATTR_ALLOCATED_SIZE)) {
        ntfs_repair_problem(r, NTFS_CHECK_STREAM_OVERCLAIMS, rec);
        return 0;
    }
    int rc = ntfs_rl_decode_from(vol, &rl, a + pairs, length - pairs, lowest);
    if (rc == NTFS_ENOMEM) {
        ntfs_rl_free(&rl);
        return rc;
    }
    if (rc < 0) {
        ntfs_rl_free(&rl);
        ntfs_repair_problem(r, NTFS_CHECK_EXTENT_LIST_UNREADABLE, rec);
        return 0;
    }
    /* A system file held in one record: its last VCN is where its runs
     * end, and its allocated size is what they hold (the ntfs-3g tools
     * check both). */
    if (mode == RUNS_CLAIM && whole && record < MARKED_SYSTEM_RECORDS && lowest == 0 &&
        le64(a + NTFS_ATTR_HIGHEST_VCN) + 1 != ntfs_rl_end(&rl)) {
        ntfs_rl_free(&rl);
        ntfs_repair_problem(r, NTFS_CHECK_SYSTEM_LAST_VCN, rec);
        return 0;
    }
    /* A system file held in one extent: its allocated size is what its
     * runs hold (the ntfs-3g tools check it as well). An attribute whose
     * record has an attribute list may go on in extension records. */
    if (mode == RUNS_CLAIM && whole && record < MARKED_SYSTEM_RECORDS && lowest == 0 &&
        le64(a + NTFS_ATTR_HIGHEST_VCN) + 1 == ntfs_rl_end(&rl) &&
        le64(a + NTFS_ATTR_ALLOCATED_SIZE) != ntfs_rl_end(&rl) << vol->cluster_shift) {
        ntfs_rl_free(&rl);
        ntfs_repair_problem(r, NTFS_CHECK_SYSTEM_ALLOCATED_SIZE, rec);
        return 0;
    }
    /* $MFTMirr's data starts where the boot sector places the mirror
     * (the ntfs-3g tools refuse the volume otherwise). */
    if (mode == RUNS_CLAIM && record == NTFS_REC_MFTMIRR && lowest == 0 && ntfs_attr_type_of(a) == NTFS_AT_DATA &&
        (rl.count == 0 || rl.runs[0].lcn != static_cast<int64_t>(vol->mftmirr_cluster))) {
        ntfs_rl_free(&rl);
        ntfs_repair_problem(r, NTFS_CHECK_MFTMIRR_MISPLACED);
        return 0;
    }
    for (uint64_t i = 0; i < rl.count; i++) {
        const ntfs_run *run = &rl.runs[i];
        if (run->lcn == NTFS_LCN_HOLE)
            continue;
        uint64_t first = static_cast<uint64_t>(run->lcn);
        if (run->lcn < 0 || first >= vol->clusters || run->length > vol->clusters - first) {
            ntfs_repair_problem(r, NTFS_CHECK_EXTENT_OUTSIDE, rec);
            break;
        }
        if (mode == RUNS_CLAIM) {
            uint64_t taken = first_set(r->rebuilt, first, run->length);
            if (taken < first + run->length) {
                ntfs_repair_problem(r, NTFS_CHECK_CLUSTER_SHARED,
                                    static_cast<unsigned long long>(taken), rec);
                break;
            }
        }
        set_range(r->rebuilt, first, run->length, mode == RUNS_CLAIM);
    }
    ntfs_rl_free(&rl);
    return 0;
}

/* ---- phase 1: the record walk ------------------------------------------------ */

/* Tells a record that does not decode from one the device cannot read. */
static int device_reads_record(repair_run *r, uint64_t number)
{
    ntfs_volume *vol = r->vol;
    uint8_t *buf = static_cast<uint8_t *>(malloc(vol->record_size));
    if (!buf)
        return NTFS_ENOMEM;
    int rc = ntfs_rl_pread(vol, &vol->mft_rl, number * vol->record_size, buf, vol->record_size);
    free(buf);
    return rc;
}

/* $MFT's own record: its times, and its name, its data from VCN 0 in
 * clusters and its bitmap (with an attribute list, these may live in
 * extension records, which the list's own check covers). */
static bool mft_record_whole(const ntfs_volume *vol, const uint8_t *image)
{
    bool info = false, name = false, data = false, bitmap = false, list = false;
    for (int off = ntfs_rec_attr_first(vol, image); off > 0;
         off = ntfs_rec_attr_next(vol, image, static_cast<uint32_t>(off))) {
        const uint8_t *a = image + off;
        uint32_t type = ntfs_attr_type_of(a);
        bool unnamed = ntfs_attr_name_length_of(a) == 0;
        info |= type == NTFS_AT_STANDARD_INFORMATION;
        name |= type == NTFS_AT_FILE_NAME;
        list |= type == NTFS_AT_ATTRIBUTE_LIST;
        bitmap |= type == NTFS_AT_BITMAP && unnamed;
        data |= type == NTFS_AT_DATA && unnamed && a[NTFS_ATTR_NONRESIDENT] != 0 &&
                le64(a + NTFS_ATTR_LOWEST_VCN) == 0;
    }
    return info && (list || (name && data && bitmap));
}

/*
 * Every entry of a base record's attribute list must name the base itself
 * or a record in use that carries the base's reference (number and
 * sequence) and whose own sequence number the entry gives. The list is
 * read from the base record as stored. Answers 0 (possibly with a
 * problem) or an error.
 */
static int check_list_entries(repair_run *r, uint64_t n, const uint8_t *image)
{
    ntfs_volume *vol = r->vol;
    unsigned long long rec = n;
    int off = ntfs_rec_find(vol, image, NTFS_AT_ATTRIBUTE_LIST, nullptr, 0);
    if (off <= 0)
        return 0;
    const uint8_t *a = image + off;
    uint8_t *list = nullptr;
    uint64_t length = 0;
    if (a[NTFS_ATTR_NONRESIDENT] == 0) {
        length = ntfs_attr_value_length_of(a);
        list = static_cast<uint8_t *>(malloc(length + 1));
        if (!list)
            return NTFS_ENOMEM;
        std::memcpy(list, ntfs_attr_value_of(a), length);
    } else {
        uint32_t pairs = le16(a + NTFS_ATTR_PAIRS_OFFSET);
        length = le64(a + NTFS_ATTR_DATA_SIZE);
        if (pairs < 64 || pairs > ntfs_attr_length_of(a) || length > NTFS_ATTR_LIST_MAX) {
            ntfs_repair_problem(r, NTFS_CHECK_ATTRIBUTE_LIST_DAMAGED, rec);
            return 0;
        }
        ntfs_runlist rl = {};
        int rc = ntfs_rl_decode(vol, &rl, a + pairs, ntfs_attr_length_of(a) - pairs, 0);
        list = rc == 0 ? static_cast<uint8_t *>(malloc(length + 1)) : nullptr;
        if (rc == 0 && !list)
            rc = NTFS_ENOMEM;
        if (rc == 0)
            rc = ntfs_rl_pread(vol, &rl, 0, list, length);
        ntfs_rl_free(&rl);
        if (rc == NTFS_ENOMEM) {
            free(list);
            return rc;
        }
        if (rc < 0) {
            free(list);
            ntfs_repair_problem(r, NTFS_CHECK_ATTRIBUTE_LIST_UNREADABLE, rec);
            return 0;
        }
    }
    /* A list that leaves out attributes of the base record cannot be
     * trusted for the rest either: opening the file refuses it. */
    ntfs_inode inode;
    int opened = ntfs_inode_open(vol, n, &inode);
    if (opened == 0)
        ntfs_inode_close(&inode);
    if (opened == NTFS_ENOMEM) {
        free(list);
        return opened;
    }
    if (opened < 0) {
        free(list);
        ntfs_repair_problem(r, NTFS_CHECK_ATTRIBUTE_LIST_DAMAGED, rec);
        return 0;
    }
    int rc = 0;
    uint16_t own_seq = le16(image + NTFS_REC_SEQUENCE);
    for (uint64_t at = 0; at + 26 <= length && rc == 0 && !r->problem;) {
        const uint8_t *entry = list + at;
        uint16_t entry_length = le16(entry + 4);
        if (entry_length < 26 || entry_length > length - at) {
            ntfs_repair_problem(r, NTFS_CHECK_ATTRIBUTE_LIST_DAMAGED, rec);
            break;
        }
        at += entry_length;
        uint64_t ref = le64(entry + 16);
        uint64_t other = ref & NTFS_REF_MASK;
        uint16_t seq = static_cast<uint16_t>(ref >> 48);
        if (other == n)
            continue;
        bool belongs = false;
        ntfs_cache_entry *x = nullptr;
        if (other < r->count && (rc = ntfs_mft_get(vol, other, &x)) == 0) {
            uint64_t base = le64(x->data + NTFS_REC_BASE);
            uint16_t base_seq = static_cast<uint16_t>(base >> 48);
            belongs = (le16(x->data + NTFS_REC_FLAGS) & NTFS_RECORD_IN_USE) && (base & NTFS_REF_MASK) == n &&
                      (base_seq == 0 || base_seq == own_seq) &&
                      (seq == 0 || seq == le16(x->data + NTFS_REC_SEQUENCE));
            ntfs_cache_put(vol, x);
        }
        if (rc == NTFS_ENOMEM)
            break;
        rc = 0;
        if (!belongs)
            ntfs_repair_problem(r, NTFS_CHECK_ATTRIBUTE_LIST_FOREIGN,
                                rec, static_cast<unsigned long long>(other));
    }
    free(list);
    return rc;
}

/*
 * The shape of an index root a mount opens ($Secure's, the root folder's):
 * a block size that is a power of two, an index header that fits the
 * value, and a chain of entries that ends with the last entry exactly
 * where the header says the entries end.
 */
static bool index_root_ok(const uint8_t *a)
{
    uint32_t length = ntfs_attr_value_length_of(a);
    if (le16(a + NTFS_ATTR_VALUE_OFFSET) + static_cast<uint64_t>(length) > ntfs_attr_length_of(a) || length < 32)
        return false;
    const uint8_t *v = ntfs_attr_value_of(a);
    uint32_t block = le32(v + 8);
    if (block == 0 || (block & (block - 1)) != 0)
        return false;
    const uint8_t *node = v + 16;
    uint32_t first = le32(node), end = le32(node + 4), allocated = le32(node + 8);
    if (first < 16 || (first & 7) || end < first + 16 || allocated < end || allocated > length - 16)
        return false;
    for (uint32_t pos = first;;) {
        if (end - pos < 16)
            return false;
        uint32_t entry = le16(node + pos + 8);
        if (entry < 16 || (entry & 7) || entry > end - pos)
            return false;
        pos += entry;
        if (le16(node + pos - entry + 12) & NTFS_IE_LAST)
            return pos == end;
    }
}

/* The attribute's name as text for a message (units beyond ASCII as '?'). */
static void attr_name_text(const uint8_t *a, char *out, size_t size)
{
    const uint8_t *name = a + le16(a + NTFS_ATTR_NAME_OFFSET);
    size_t i = 0;
    for (; i < ntfs_attr_name_length_of(a) && i + 1 < size; i++) {
        uint16_t u = le16(name + 2 * i);
        out[i] = u >= 0x20 && u < 0x7F ? static_cast<char>(u) : '?';
    }
    out[i] = 0;
}

/* The system files a mount reads whole, and those it opens. */
static bool read_whole(uint64_t n)
{
    return n == NTFS_REC_MFT || n == NTFS_REC_MFTMIRR || n == NTFS_REC_ATTRDEF || n == NTFS_REC_BITMAP ||
           n == NTFS_REC_UPCASE;
}

static bool opened_by_mount(uint64_t n)
{
    return read_whole(n) || n == NTFS_REC_LOGFILE || n == NTFS_REC_VOLUME || n == NTFS_REC_ROOT ||
           n == NTFS_REC_SECURE;
}

/*
 * An attribute of system record n in the shape a mount needs (the ntfs-3g
 * tools refuse the volume otherwise): the files read whole keep their
 * data plain and wholly initialized, with no compression unit and no
 * encrypted mark; what a mount opens has whole, unnamed standard
 * information and is initialized no further than it holds; the root
 * folder's index root is in shape; the NTFS version is one a mount knows;
 * a record without an attribute list holds its attributes from VCN 0.
 * Answers false after noting the problem.
 */
static bool system_attr_sound(repair_run *r, uint64_t n, const uint8_t *a, bool whole)
{
    unsigned long long rec = n;
    uint32_t type = ntfs_attr_type_of(a);
    bool resident = a[NTFS_ATTR_NONRESIDENT] == 0;
    if (read_whole(n) && type == NTFS_AT_DATA && ntfs_attr_name_length_of(a) == 0 &&
        (le16(a + NTFS_ATTR_FLAGS) & (NTFS_ATTR_FLAG_COMPRESSION_MASK | NTFS_ATTR_FLAG_ENCRYPTED | NTFS_ATTR_FLAG_SPARSE))) {
        ntfs_repair_problem(r, NTFS_CHECK_SYSTEM_DATA_FLAGS, rec);
        return false;
    }
    if (read_whole(n) && !resident && a[NTFS_ATTR_COMPRESSION_UNIT] != 0) {
        ntfs_repair_problem(r, NTFS_CHECK_SYSTEM_COMPRESSION_UNIT, rec);
        return false;
    }
    if (!resident && whole && le64(a + NTFS_ATTR_LOWEST_VCN) != 0) {
        ntfs_repair_problem(r, NTFS_CHECK_SYSTEM_LOWEST_VCN, rec);
        return false;
    }
    if (type == NTFS_AT_STANDARD_INFORMATION && opened_by_mount(n) &&
        (!resident || ntfs_attr_value_length_of(a) < 48 || ntfs_attr_name_length_of(a) != 0)) {
        ntfs_repair_problem(r, NTFS_CHECK_SYSTEM_STANDARD_INFORMATION, rec);
        return false;
    }
    if (!resident && opened_by_mount(n) &&
        le64(a + NTFS_ATTR_INITIALIZED_SIZE) > le64(a + NTFS_ATTR_ALLOCATED_SIZE)) {
        ntfs_repair_problem(r, NTFS_CHECK_SYSTEM_INITIALIZED_PAST, rec);
        return false;
    }
    if (!resident && read_whole(n) && type == NTFS_AT_DATA && ntfs_attr_name_length_of(a) == 0 &&
        le64(a + NTFS_ATTR_INITIALIZED_SIZE) < le64(a + NTFS_ATTR_DATA_SIZE)) {
        ntfs_repair_problem(r, NTFS_CHECK_SYSTEM_INITIALIZED_PART, rec);
        return false;
    }
    if (n == NTFS_REC_ROOT && type == NTFS_AT_INDEX_ROOT && resident && !index_root_ok(a)) {
        ntfs_repair_problem(r, NTFS_CHECK_ROOT_INDEX_ROOT);
        return false;
    }
    if (type == NTFS_AT_STANDARD_INFORMATION && read_whole(n) &&
        (le32(ntfs_attr_value_of(a) + NTFS_SI_ATTRIBUTES) & NTFS_FILE_ATTR_ENCRYPTED)) {
        ntfs_repair_problem(r, NTFS_CHECK_SYSTEM_ENCRYPTED, rec);
        return false;
    }
    if (type == NTFS_AT_VOLUME_INFORMATION && n == NTFS_REC_VOLUME && resident) {
        const uint8_t *v = ntfs_attr_value_of(a);
        bool cut = ntfs_attr_value_length_of(a) < 12;
        unsigned major = cut ? 0 : v[8], minor = cut ? 0 : v[9];
        if (cut || major > 3 || (major == 3 && minor > 1)) {
            ntfs_repair_problem(r, NTFS_CHECK_VERSION_UNKNOWN, major, minor);
            return false;
        }
    }
    return true;
}

/*
 * A record whose header gives a wrong place for its update sequence array
 * (an odd offset, say) while the array still sits where the layout puts it
 * (at 48, after the record's own number) and its number ends every sector:
 * only the offset is damaged, and the record is whole once it is set
 * right. Such a record enters the cache mended (the walk counts it, and a
 * repair writes it). Answers 1 with a referenced entry, 0 when the record
 * is not such a one, or an error.
 */
static int mend_update_sequence(repair_run *r, uint64_t n, ntfs_cache_entry **out)
{
    ntfs_volume *vol = r->vol;
    uint32_t size = vol->record_size;
    uint8_t *buf = static_cast<uint8_t *>(malloc(size));
    if (!buf)
        return NTFS_ENOMEM;
    int rc = ntfs_rl_pread(vol, &vol->mft_rl, n * size, buf, size);
    uint32_t count = size / 512 + 1;
    bool mendable = rc == 0 && std::memcmp(buf, "FILE", 4) == 0 && le16(buf + NTFS_REC_USA_OFFSET) != 48 &&
                    le16(buf + NTFS_REC_USA_COUNT) == count && 48 + 2 * count <= le16(buf + NTFS_REC_ATTRS_OFFSET) &&
                    le32(buf + 44) == static_cast<uint32_t>(n);
    for (uint32_t i = 1; mendable && i < count; i++)
        mendable = le16(buf + i * 512 - 2) == le16(buf + 48);
    if (mendable) {
        put16(buf + NTFS_REC_USA_OFFSET, 48);
        mendable = ntfs_fixup_decode(buf, size, "FILE") == 0 && ntfs_mft_check_header(vol, buf, n) == 0;
    }
    ntfs_cache_entry *e = nullptr;
    if (rc == 0 && mendable && (rc = ntfs_cache_insert(vol, NTFS_OWNER_MFT, n, size, &e)) == 0) {
        std::memcpy(e->data, buf, size);
        e->mended = 1;
        *out = e;
    }
    free(buf);
    return rc < 0 ? rc : mendable ? 1 : 0;
}

/*
 * Compressed data is read as a read would, unit by unit: what a read
 * refuses (a compression unit other than 16 clusters, a damaged LZNT1
 * stream) is damage to the file that no repair mends. Counting passes
 * only: a repair counts first and does not start after a problem.
 */
static int check_compressed(repair_run *r, uint64_t file, const uint8_t *a)
{
    uint16_t flags = le16(a + NTFS_ATTR_FLAGS);
    if (r->fix || !a[NTFS_ATTR_NONRESIDENT] || !(flags & NTFS_ATTR_FLAG_COMPRESSION_MASK) ||
        (flags & NTFS_ATTR_FLAG_ENCRYPTED) || le64(a + NTFS_ATTR_LOWEST_VCN) != 0)
        return 0;
    ntfs_volume *vol = r->vol;
    unsigned long long rec = file;
    uint16_t name[255];
    uint32_t name_length = ntfs_attr_name_length_of(a);
    const uint8_t *units = a + le16(a + NTFS_ATTR_NAME_OFFSET);
    for (uint32_t i = 0; i < name_length; i++)
        name[i] = le16(units + 2 * i);
    ntfs_attr *h = nullptr;
    int rc = ntfs_attr_open(vol, file, ntfs_attr_type_of(a), name, name_length, &h);
    if (rc == NTFS_ENOMEM)
        return rc;
    const uint64_t piece = 65536;
    uint8_t *buf = rc == 0 ? static_cast<uint8_t *>(malloc(piece)) : nullptr;
    if (rc == 0 && !buf) {
        ntfs_attr_free(h);
        return NTFS_ENOMEM;
    }
    for (uint64_t at = 0; rc == 0 && at < h->data_size; at += piece) {
        int64_t got = ntfs_attr_pread(vol, h, at, buf, piece);
        if (got < 0)
            rc = static_cast<int>(got);
    }
    free(buf);
    if (h)
        ntfs_attr_free(h);
    if (rc == NTFS_ENOMEM)
        return rc;
    if (rc == NTFS_EOPNOTSUPP)
        ntfs_repair_problem(r, NTFS_CHECK_COMPRESSION_UNREAD, rec);
    else if (rc < 0)
        ntfs_repair_problem(r, NTFS_CHECK_COMPRESSED_DAMAGED, rec);
    return 0;
}

int walk_record(repair_run *r, uint64_t n)
{
    ntfs_volume *vol = r->vol;
    unsigned long long rec = n;
    ntfs_cache_entry *e = nullptr;
    int rc = ntfs_mft_get(vol, n, &e);
    if (rc == NTFS_ENOMEM)
        return rc;
    if (rc < 0 && n >= FIRST_CHECKED_RECORD) {
        rc = mend_update_sequence(r, n, &e);
        if (rc < 0 && rc != NTFS_ENOMEM)
            rc = NTFS_EIO; /* the device's answer is told below */
        else if (rc == 0)
            rc = NTFS_EIO;
        else if (rc == 1)
            rc = 0;
        if (rc == NTFS_ENOMEM)
            return rc;
    }
    if (rc == 0 && e->mended) {
        /* Counted with the records that do not read, but kept: mended. */
        r->report->unreadable_records++;
        if (r->fix) {
            e->mended = 0;
            ntfs_cache_dirty(vol, e);
        }
    }
    if (rc < 0) {
        rc = device_reads_record(r, n);
        if (rc < 0)
            return rc;
        if (n < MARKED_SYSTEM_RECORDS) {
            ntfs_repair_problem(r, NTFS_CHECK_SYSTEM_RECORD_UNREADABLE, rec);
        } else if (n >= FIRST_CHECKED_RECORD && n < r->disk_mft_bitmap_length * 8 &&
                   bit_test(r->disk_mft_bitmap, n)) {
            r->report->unreadable_records++;
            drop_unreadable(r, n);
            if (r->fix) {
                ntfs_acache_drop(vol, n);
                return ntfs_mft_wipe(vol, n);
            }
        }
        return 0;
    }
    const uint8_t *image = e->data;
    r->seq[n] = le16(image + NTFS_REC_SEQUENCE);
    r->report->records++;
    uint16_t flags = le16(image + NTFS_REC_FLAGS);
    if (!(flags & NTFS_RECORD_IN_USE)) {
        if (n <= NTFS_REC_EXTEND)
            ntfs_repair_problem(r, NTFS_CHECK_SYSTEM_RECORD_FREE, rec);
        ntfs_cache_put(vol, e);
        return 0;
    }
    if (n <= NTFS_REC_EXTEND && le64(image + NTFS_REC_BASE) != 0) {
        ntfs_repair_problem(r, NTFS_CHECK_SYSTEM_RECORD_EXTENSION, rec);
        ntfs_cache_put(vol, e);
        return 0;
    }

    bool has_list = false, has_name = false, has_info = false, unknown = false, unordered = false;
    uint32_t unknown_type = 0, previous_type = 0;
    int off;
    for (off = ntfs_rec_attr_first(vol, image); off > 0;
         off = ntfs_rec_attr_next(vol, image, static_cast<uint32_t>(off))) {
        uint32_t type = ntfs_attr_type_of(image + off);
        has_list |= type == NTFS_AT_ATTRIBUTE_LIST;
        has_name |= type == NTFS_AT_FILE_NAME;
        has_info |= type == NTFS_AT_STANDARD_INFORMATION;
        if (!unknown && !ntfs_attr_type_known(type)) {
            unknown = true;
            unknown_type = type;
        }
        unordered |= type < previous_type;
        previous_type = type;
    }
    /* A damaged type hides what the attribute was (a file's data reads as
     * missing): nothing here can tell it back. */
    if (off >= 0 && unknown) {
        ntfs_repair_problem(r, NTFS_CHECK_UNKNOWN_ATTRIBUTE_TYPE, rec, unknown_type);
        ntfs_cache_put(vol, e);
        return 0;
    }
    /* A system record's attributes in another order than by type: one of
     * their types was damaged (the ntfs-3g tools refuse such a record). */
    if (off >= 0 && unordered && n < MARKED_SYSTEM_RECORDS) {
        ntfs_repair_problem(r, NTFS_CHECK_SYSTEM_ATTRIBUTES_UNORDERED, rec);
        ntfs_cache_put(vol, e);
        return 0;
    }
    if (off >= 0 && n == NTFS_REC_MFT && !mft_record_whole(vol, image)) {
        ntfs_repair_problem(r, NTFS_CHECK_MFT_ATTRIBUTE_MISSING);
        ntfs_cache_put(vol, e);
        return 0;
    }
    uint64_t base = le64(image + NTFS_REC_BASE);
    /* A base record without names or a list is an extension record whose
     * base reference is lost, unless it has times of its own: then it is a
     * file that lost its names (placed in the root later). */
    if (off < 0 || (n >= FIRST_CHECKED_RECORD && base == 0 && !has_list && !has_name && !has_info)) {
        if (off < 0 && n < FIRST_CHECKED_RECORD) {
            ntfs_repair_problem(r, NTFS_CHECK_SYSTEM_ATTRIBUTES_DAMAGED, rec);
        } else {
            if (off < 0) {
                r->report->unreadable_records++;
                drop_unreadable(r, n);
            } else {
                r->report->stray_extents++;
            }
            if (r->fix) {
                ntfs_acache_drop(vol, n);
                ntfs_mft_free(vol, n, e);
            }
        }
        ntfs_cache_put(vol, e);
        return 0;
    }

    uint64_t file = n;
    if (base != 0) {
        file = base & NTFS_REF_MASK;
        r->state[n] = ST_EXTENT;
        if (!table_room(&r->extents, r->extent_count, &r->extent_capacity, 64)) {
            ntfs_cache_put(vol, e);
            return NTFS_ENOMEM;
        }
        r->extents[r->extent_count++] = {n, file};
    } else if (flags & NTFS_RECORD_IS_DIRECTORY) {
        r->state[n] = ST_DIR;
        r->report->directories++;
    } else {
        r->state[n] = ST_FILE;
        r->report->files++;
    }
    if (base == 0 && n >= FIRST_CHECKED_RECORD && has_name && le16(image + NTFS_REC_LINKS) == 0 && r->digest) {
        r->need_table = r->need_all = 1;
    } else if (base == 0 && n >= FIRST_CHECKED_RECORD && has_name && le16(image + NTFS_REC_LINKS) == 0) {
        if (!table_room(&r->unlinked, r->unlinked_count, &r->unlinked_capacity, 16)) {
            ntfs_cache_put(vol, e);
            return NTFS_ENOMEM;
        }
        r->unlinked[r->unlinked_count++] = n;
    }

    rc = 0;
    bool listed = false;
    for (off = ntfs_rec_attr_first(vol, image); off > 0; off = ntfs_rec_attr_next(vol, image, static_cast<uint32_t>(off)))
        listed = listed || ntfs_attr_type_of(image + off) == NTFS_AT_ATTRIBUTE_LIST;
    for (off = ntfs_rec_attr_first(vol, image); off > 0 && rc == 0 && !r->problem;
         off = ntfs_rec_attr_next(vol, image, static_cast<uint32_t>(off))) {
        const uint8_t *a = image + off;
        if (n < MARKED_SYSTEM_RECORDS && base == 0 && !system_attr_sound(r, n, a, !listed))
            break;
        /* An extension record's clusters count once its base is known to
         * list it (phase 2): a stray one may share them with the live copy. */
        if (a[NTFS_ATTR_NONRESIDENT] && base == 0)
            rc = ntfs_repair_check_runs(r, a, RUNS_CLAIM, n, !listed);
        else if (n == NTFS_REC_SECURE && ntfs_attr_type_of(a) == NTFS_AT_INDEX_ROOT && !a[NTFS_ATTR_NONRESIDENT] &&
                 !index_root_ok(a)) {
            char name[64];
            attr_name_text(a, name, sizeof name);
            ntfs_repair_problem(r, NTFS_CHECK_INDEX_ROOT_DAMAGED, rec, name);
        } else if (ntfs_attr_type_of(a) == NTFS_AT_FILE_NAME) {
            if (!fn_value_ok(ntfs_attr_value_of(a), ntfs_attr_value_length_of(a)) && r->digest) {
                r->need_table = r->need_all = 1;
                continue;
            }
            if (!fn_value_ok(ntfs_attr_value_of(a), ntfs_attr_value_length_of(a))) {
                if (!table_room(&r->bad_names, r->bad_name_count, &r->bad_name_capacity, 16))
                    rc = NTFS_ENOMEM;
                else
                    r->bad_names[r->bad_name_count++] = {file, n};
                continue;
            }
            rc = add_name(r, ntfs_attr_value_of(a), ntfs_attr_value_length_of(a), file, n);
        }
        if (rc == 0 && !r->problem)
            rc = check_compressed(r, file, a);
    }
    if (off < 0 && rc == 0)
        ntfs_repair_problem(r, NTFS_CHECK_ATTRIBUTES_DAMAGED, rec);
    if (rc == 0 && !r->problem && n == NTFS_REC_SECURE && !has_list) {
        static const uint16_t sdh[4] = {'$', 'S', 'D', 'H'}, sii[4] = {'$', 'S', 'I', 'I'};
        if (ntfs_rec_find(vol, image, NTFS_AT_INDEX_ROOT, sdh, 4) <= 0)
            ntfs_repair_problem(r, NTFS_CHECK_SDH_MISSING, rec);
        else if (ntfs_rec_find(vol, image, NTFS_AT_INDEX_ROOT, sii, 4) <= 0)
            ntfs_repair_problem(r, NTFS_CHECK_SII_MISSING, rec);
    }
    if (rc == 0 && !r->problem && base == 0 && has_list)
        rc = check_list_entries(r, n, image);
    ntfs_cache_put(vol, e);
    return rc;
}

/* ---- phase 2: extension records ----------------------------------------------- */

/* 1 when the base's $ATTRIBUTE_LIST names the record, 0 when not, or -12. */
static int listed_by_base(repair_run *r, uint64_t record, uint64_t base)
{
    if (base >= r->count || (r->state[base] != ST_FILE && r->state[base] != ST_DIR))
        return 0;
    return ntfs_al_lists_record(r->vol, base, record);
}

int check_extents(repair_run *r)
{
    ntfs_volume *vol = r->vol;
    for (uint64_t i = 0; i < r->extent_count && !r->problem; i++) {
        uint64_t n = r->extents[i].record, base = r->extents[i].base;
        int rc = listed_by_base(r, n, base);
        if (rc < 0)
            return rc;
        ntfs_cache_entry *e = nullptr;
        if (rc == 1) {
            rc = ntfs_mft_get(vol, n, &e);
            if (rc < 0)
                return rc;
            for (int off = ntfs_rec_attr_first(vol, e->data); off > 0 && rc == 0 && !r->problem;
                 off = ntfs_rec_attr_next(vol, e->data, static_cast<uint32_t>(off)))
                if (e->data[off + NTFS_ATTR_NONRESIDENT])
                    rc = ntfs_repair_check_runs(r, e->data + off, RUNS_CLAIM, n, false);
            ntfs_cache_put(vol, e);
            if (rc < 0)
                return rc;
            continue;
        }
        r->report->stray_extents++;
        rc = ntfs_mft_get(vol, n, &e);
        if (rc < 0)
            return rc;
        /* its clusters were never claimed: they stay free unless a listed
         * extent holds them */
        if (r->fix) {
            if (base < r->count)
                ntfs_acache_drop(vol, base);
            ntfs_acache_drop(vol, n);
            ntfs_mft_free(vol, n, e);
        }
        ntfs_cache_put(vol, e);
        if (rc < 0)
            return rc;
        r->state[n] = ST_GONE;
    }
    for (uint64_t k = 0; k < r->name_count; k++) {
        const name_entry &e = r->names[k];
        if (r->state[e.holder] == ST_GONE || e.file >= r->count || r->state[e.file] == ST_GONE)
            r->names[k].dropped = 1;
    }
    for (uint64_t i = 0; i < r->extent_count; i++)
        if (r->state[r->extents[i].record] == ST_GONE)
            r->state[r->extents[i].record] = ST_NONE;
    return 0;
}


} // namespace chk
