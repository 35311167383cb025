/*
 * Mapping pairs as they come from an attribute: decoded on a volume of a
 * given cluster size and count, appended as a second extent when more
 * pairs follow the first end mark, then encoded and decoded again: the
 * round trip must give the same runs, and every lookup must land in a run
 * that holds the VCN.
 *
 * Input: u8 cluster shift (9 + n % 8), u32 clusters, then the pairs.
 */
#include "fuzz_support.h"

namespace {
namespace runlist_target {

void check_lookups(const ntfs_runlist *rl)
{
    for (uint64_t i = 0; i < rl->count; i++) {
        const ntfs_run &r = rl->runs[i];
        FUZZ_REQUIRE(i == 0 ? r.vcn == 0 : r.vcn == rl->runs[i - 1].vcn + rl->runs[i - 1].length);
        const ntfs_run *a = ntfs_rl_find(rl, r.vcn);
        const ntfs_run *b = ntfs_rl_find(rl, r.vcn + r.length - 1);
        FUZZ_REQUIRE(a == &r && b == &r);
    }
    FUZZ_REQUIRE(ntfs_rl_find(rl, ntfs_rl_end(rl)) == nullptr);
}

} // namespace runlist_target
} // namespace

int fuzz_runlist(const uint8_t *data, size_t size)
{
    using namespace runlist_target;
    if (size < 5)
        return 0;
    ntfs_volume *vol = static_cast<ntfs_volume *>(calloc(1, sizeof(ntfs_volume)));
    if (!vol)
        return 0;
    vol->cluster_shift = 9 + data[0] % 8;
    vol->cluster_size = 1u << vol->cluster_shift;
    vol->clusters = le32(data + 1);
    const uint8_t *pairs = data + 5;
    uint64_t length = size - 5;

    ntfs_runlist rl = {};
    int rc = ntfs_rl_decode(vol, &rl, pairs, length, 0);
    if (rc == 0) {
        /* Pairs after the first end mark: the next extent. */
        uint64_t end = 0;
        while (end < length && pairs[end] != 0)
            end += 1 + (pairs[end] & 0x0F) + (pairs[end] >> 4);
        if (end + 1 < length)
            rc = ntfs_rl_decode(vol, &rl, pairs + end + 1, length - end - 1, ntfs_rl_end(&rl));
    }
    if (rc == 0) {
        check_lookups(&rl);
        uint64_t capacity = rl.count * 19 + 1;
        uint8_t *encoded = static_cast<uint8_t *>(malloc(capacity));
        if (encoded) {
            int n = ntfs_rl_encode(&rl, encoded, capacity);
            FUZZ_REQUIRE(n > 0);
            ntfs_runlist again = {};
            FUZZ_REQUIRE(ntfs_rl_decode(vol, &again, encoded, static_cast<uint64_t>(n), 0) == 0);
            FUZZ_REQUIRE(again.count == rl.count);
            for (uint64_t i = 0; i < rl.count; i++)
                FUZZ_REQUIRE(again.runs[i].vcn == rl.runs[i].vcn && again.runs[i].lcn == rl.runs[i].lcn &&
                             again.runs[i].length == rl.runs[i].length);
            /* One byte short of room is refused, never overrun. */
            FUZZ_REQUIRE(ntfs_rl_encode(&rl, encoded, static_cast<uint64_t>(n) - 1) < 0);
            ntfs_rl_free(&again);
            free(encoded);
        }
        ntfs_rl_real_clusters(&rl);
    }
    ntfs_rl_free(&rl);
    free(vol);
    return 0;
}
