/*
 * Multi-sector blocks as they come off the disk: FILE records, INDX blocks
 * and $LogFile restart pages. The update sequence is checked and undone;
 * a record that passes goes through the same header and attribute walks
 * the engine makes before it trusts one, and then through the in-record
 * edits the write path makes, which must leave it walkable. An accepted
 * block encoded again must decode to itself.
 *
 * Input: u8 kind (FILE, INDX, RSTR or any), u8 size (512 << n % 4), u8
 * edit choices, then the block (zero-padded).
 */
#include "fuzz_support.h"

namespace {
namespace fixup_target {

const char *const MAGICS[4] = {"FILE", "INDX", "RSTR", "BAAD"};

/* Walks every attribute; answers the count, or -1 when the walk fails. */
int walk_attrs(const ntfs_volume *vol, const uint8_t *rec)
{
    int count = 0;
    int off;
    for (off = ntfs_rec_attr_first(vol, rec); off > 0; off = ntfs_rec_attr_next(vol, rec, static_cast<uint32_t>(off))) {
        const uint8_t *a = rec + off;
        if (a[NTFS_ATTR_NONRESIDENT] == 1) {
            ntfs_runlist rl = {};
            ntfs_raw_rl_decode(vol, a, &rl, le64(a + NTFS_ATTR_LOWEST_VCN));
            ntfs_rl_free(&rl);
        }
        if (++count > 1024)
            return -1;
    }
    return off < 0 ? -1 : count;
}

void record_checks(ntfs_volume *vol, uint8_t *rec, uint32_t size, uint8_t choices)
{
    vol->record_size = size;
    if (ntfs_mft_check_header(vol, rec, le32(rec + NTFS_REC_NUMBER)) < 0)
        return;
    ntfs_raw_summary sum;
    ntfs_deleted_summary(vol, rec, &sum);
    ntfs_rec_free_space(vol, rec);
    ntfs_rec_has_attr_list(vol, rec);
    int before = walk_attrs(vol, rec);
    if (before < 0)
        return;
    static const uint16_t name[3] = {'a', 'b', 'c'};
    ntfs_rec_find(vol, rec, NTFS_AT_DATA, nullptr, 0);
    ntfs_rec_find(vol, rec, NTFS_AT_DATA, name, 3);

    /* The edits of the write path, on a record that passed the checks. */
    int off = ntfs_rec_find(vol, rec, NTFS_AT_STANDARD_INFORMATION, nullptr, 0);
    if (off > 0 && rec[off + NTFS_ATTR_NONRESIDENT] == 0) {
        uint8_t value[96] = {};
        ntfs_rec_set_value(vol, rec, static_cast<uint32_t>(off), value, (choices & 1) ? 72 : 48);
        FUZZ_REQUIRE(walk_attrs(vol, rec) >= 0);
    }
    if (choices & 2) {
        uint8_t attr[64];
        uint32_t length = ntfs_build_resident(attr, NTFS_AT_DATA, name, (choices & 4) ? 3 : 0, "xyz", 3, 0);
        int had = walk_attrs(vol, rec);
        if (ntfs_rec_insert_attr(vol, rec, attr, length, nullptr) == 0)
            FUZZ_REQUIRE(walk_attrs(vol, rec) == had + 1);
    }
    if (choices & 8) {
        int first = ntfs_rec_attr_first(vol, rec);
        if (first > 0) {
            int had = walk_attrs(vol, rec);
            ntfs_rec_remove_attr(vol, rec, static_cast<uint32_t>(first));
            FUZZ_REQUIRE(walk_attrs(vol, rec) == had - 1);
        }
    }
}

void index_checks(uint8_t *block, uint32_t size)
{
    const uint8_t *entries;
    uint32_t length;
    if (ntfs_ix_node_entries(block + 24, size - 24, &entries, &length) < 0)
        return;
    uint32_t pos = 0;
    for (int i = 0; i < 4096; i++) {
        ntfs_ix_entry ie;
        if (ntfs_ix_entry_at(entries, length, pos, &ie) < 0 || (ie.flags & NTFS_IE_LAST))
            break;
        FUZZ_REQUIRE(ie.length > 0);
        pos += ie.length;
    }
}

} // namespace fixup_target
} // namespace

int fuzz_fixup(const uint8_t *data, size_t size)
{
    using namespace fixup_target;
    if (size < 3)
        return 0;
    const char *magic = MAGICS[data[0] % 4];
    uint32_t length = 512u << (data[1] % 4);
    uint8_t choices = data[2];
    std::vector<uint8_t> block(length, 0), copy;
    std::memcpy(block.data(), data + 3, size - 3 < length ? size - 3 : length);
    copy = block;

    uint16_t usa = le16(block.data() + NTFS_REC_USA_OFFSET);
    int rc = ntfs_fixup_decode(block.data(), length, magic);
    if (rc == 0) {
        /* Encoding again (the next sequence number) decodes to the same block. */
        std::vector<uint8_t> decoded = block, out(length);
        ntfs_fixup_encode(decoded.data(), out.data(), length);
        FUZZ_REQUIRE(ntfs_fixup_decode(out.data(), length, magic) == 0);
        put16(decoded.data() + usa, le16(out.data() + usa));
        FUZZ_REQUIRE(std::memcmp(out.data(), decoded.data(), length) == 0);
    }
    if (std::memcmp(magic, "RSTR", 4) == 0) {
        uint64_t lsn;
        uint32_t page_size;
        ntfs_logfile_check_restart(copy.data(), length, &lsn, &page_size);
    }
    if (rc != 0)
        return 0;

    /* ASCII case folding is all that attribute names need here. */
    static std::vector<uint16_t> upcase;
    if (upcase.empty())
        for (uint32_t i = 0; i < 65536; i++)
            upcase.push_back(static_cast<uint16_t>(i >= 'a' && i <= 'z' ? i - 32 : i));
    ntfs_volume *vol = static_cast<ntfs_volume *>(calloc(1, sizeof(ntfs_volume)));
    if (vol) {
        vol->upcase = upcase.data();
        vol->cluster_shift = 12;
        vol->cluster_size = 4096;
        vol->clusters = 1u << 20;
        vol->sector_size = 512;
        if (std::memcmp(magic, "FILE", 4) == 0)
            record_checks(vol, block.data(), length, choices);
        else if (std::memcmp(magic, "INDX", 4) == 0)
            index_checks(block.data(), length);
    }
    free(vol);
    return 0;
}
