/*
 * Cluster and file-record allocation: the next-fit search with slack,
 * deferred frees, the flush-then-retry when only pending frees are left,
 * record allocation, release and $MFT growth, judged where it matters by
 * the ntfs-3g tools on the written image.
 */
#include "write_support.h"

#include <algorithm>
#include <set>

using namespace wt;

namespace {

/* ---- a volume whose free space the test shapes ---------------------------- */

struct FreeRun {
    uint64_t first;
    uint64_t count;
};

/* Marks every cluster used but the given runs. Only for memory devices:
 * the shaped bitmap would be written back at unmount. */
void shape_free_space(ntfs_volume *vol, const std::vector<FreeRun> &free_runs)
{
    ntfs_bitmap_set_range(vol, 0, vol->clusters, 1);
    for (const FreeRun &r : free_runs)
        ntfs_bitmap_set_range(vol, r.first, r.count, 0);
    ntfs_alloc_recount(vol);
}

bool cluster_used(const ntfs_volume *vol, uint64_t c)
{
    return (vol->bitmap[c >> 3] >> (c & 7)) & 1;
}

uint64_t used_in(const ntfs_volume *vol, uint64_t first, uint64_t count)
{
    uint64_t n = 0;
    for (uint64_t c = first; c < first + count; c++)
        n += cluster_used(vol, c);
    return n;
}

Bytes base_bytes(Geometry g = {})
{
    return mkntfs_bytes(g);
}

constexpr uint64_t NONE = UINT64_MAX;

struct SearchCase {
    const char *what;
    std::vector<FreeRun> free_runs;
    uint64_t next_fit;
    uint64_t limit;
    uint64_t count, hint, slack;
    int rc;
    uint64_t first, length, next_fit_after;
};

void PrintTo(const SearchCase &c, std::ostream *os) { *os << c.what; }

class ClusterSearch : public ::testing::TestWithParam<SearchCase> {};

TEST_P(ClusterSearch, TakesTheRunTheRulesName)
{
    WT_REQUIRE_TOOLS();
    const SearchCase &c = GetParam();
    MemMounted m(base_bytes());
    ASSERT_EQ(0, m.mount(0));
    ntfs_volume *vol = m.vol;
    ASSERT_GE(vol->clusters, 4000u);
    shape_free_space(vol, c.free_runs);
    vol->next_fit = c.next_fit;
    vol->alloc_limit = c.limit;
    uint64_t free_before = vol->free_clusters;

    uint64_t first = 0, length = 0;
    int rc = ntfs_cluster_alloc(vol, c.count, c.hint, c.slack, &first, &length);
    ASSERT_EQ(c.rc, rc);
    if (rc == NTFS_ENOSPC) {
        EXPECT_NE(nullptr, std::strstr(ntfs_last_nospc(), "ntfs_alloc")) << ntfs_last_nospc();
    }
    if (rc < 0) {
        EXPECT_EQ(free_before, vol->free_clusters);
        return;
    }
    EXPECT_EQ(c.first, first);
    EXPECT_EQ(c.length, length);
    EXPECT_EQ(c.next_fit_after, vol->next_fit);
    EXPECT_EQ(free_before - length, vol->free_clusters);
    EXPECT_EQ(length, used_in(vol, first, length));
    /* Nothing else changed hands. */
    uint64_t free_runs_total = 0;
    for (const FreeRun &r : c.free_runs)
        free_runs_total += r.count;
    EXPECT_EQ(free_runs_total - length, vol->free_clusters);
}

INSTANTIATE_TEST_SUITE_P(
    Alloc, ClusterSearch,
    ::testing::Values(
        SearchCase{"one run of 100, 150 asked: the whole run", {{1000, 100}}, 500, 0, 150, NONE, 0, 0, 1000, 100, 1100},
        SearchCase{"count 0", {{1000, 100}}, 500, 0, 0, NONE, 0, NTFS_EINVAL, 0, 0, 0},
        SearchCase{"slack 40 skips the 10-run for the 50-run", {{1000, 10}, {1100, 50}}, 900, 0, 8, NONE, 40, 0, 1100,
                   8, 1148},
        SearchCase{"slack 100 fits nowhere: first run of at least 8", {{1000, 10}, {1100, 50}}, 900, 0, 8, NONE, 100,
                   0, 1000, 8, 1008},
        SearchCase{"hint inside a free run: from there, up to its end", {{1000, 100}}, 500, 0, 80, 1050, 0, 0, 1050,
                   50, 500},
        SearchCase{"hint on a used cluster: the search", {{1000, 100}}, 500, 0, 80, 999, 0, 0, 1000, 80, 1080},
        SearchCase{"hint past the limit: the search", {{100, 50}, {3000, 50}}, 0, 2000, 10, 3000, 0, 0, 100, 10, 110},
        SearchCase{"wraps to the space before the next-fit hint", {{100, 20}}, 2000, 0, 10, NONE, 0, 0, 100, 10, 110},
        SearchCase{"the allocation limit hides the big run", {{100, 20}, {3000, 500}}, 0, 2000, 40, NONE, 0, 0, 100,
                   20, 120},
        SearchCase{"no run long enough: the first longest", {{100, 5}, {200, 30}, {300, 30}, {400, 20}}, 0, 0, 40,
                   NONE, 0, 0, 200, 30, 230},
        SearchCase{"a run found on the second pass beats nothing", {{100, 60}, {3000, 10}}, 2000, 0, 50, NONE, 0, 0,
                   100, 50, 150},
        SearchCase{"nothing free", {}, 0, 0, 1, NONE, 0, NTFS_ENOSPC, 0, 0, 0},
        SearchCase{"only clusters beyond the limit free", {{3000, 50}}, 0, 2000, 1, NONE, 0, NTFS_ENOSPC, 0, 0, 0}),
    [](const ::testing::TestParamInfo<SearchCase> &info) { return "case" + std::to_string(info.index); });

/* ---- deferred frees ----------------------------------------------------- */

TEST(PendingFrees, AdjacentRunsMergeAndStayUsedUntilFlush)
{
    WT_REQUIRE_TOOLS();
    MemMounted m(base_bytes());
    ASSERT_EQ(0, m.mount(0));
    ntfs_volume *vol = m.vol;
    shape_free_space(vol, {{3000, 100}});
    ntfs_statfs_info st;
    ASSERT_EQ(0, ntfs_statfs(vol, &st));
    ASSERT_EQ(100u, st.free_clusters);

    ntfs_cluster_free(vol, 1010, 10);
    ntfs_cluster_free(vol, 1020, 10);
    EXPECT_EQ(1u, vol->pending_count);
    EXPECT_EQ(20u, vol->pending_clusters);
    ntfs_cluster_free(vol, 1500, 5); /* not after the last run: a second run */
    ntfs_cluster_free(vol, 1000, 10);
    EXPECT_EQ(3u, vol->pending_count);
    EXPECT_EQ(35u, vol->pending_clusters);
    /* Ignored: nothing, and runs that leave the volume. */
    ntfs_cluster_free(vol, 1600, 0);
    ntfs_cluster_free(vol, vol->clusters - 2, 5);
    ntfs_cluster_free(vol, vol->clusters, 1);
    EXPECT_EQ(3u, vol->pending_count);
    EXPECT_EQ(35u, vol->pending_clusters);

    EXPECT_EQ(30u, used_in(vol, 1000, 30)) << "pending clusters stay marked used";
    ASSERT_EQ(0, ntfs_statfs(vol, &st));
    EXPECT_EQ(135u, st.free_clusters) << "statistics count pending clusters as free";

    ASSERT_EQ(0, ntfs_sync(vol));
    EXPECT_EQ(0u, vol->pending_count);
    EXPECT_EQ(0u, vol->pending_clusters);
    EXPECT_EQ(0u, used_in(vol, 1000, 30));
    EXPECT_EQ(135u, vol->free_clusters);
}

TEST(PendingFrees, FreedRunIsNotReusedWhileOtherSpaceRemains)
{
    WT_REQUIRE_TOOLS();
    MemMounted m(base_bytes());
    ASSERT_EQ(0, m.mount(0));
    ntfs_volume *vol = m.vol;
    shape_free_space(vol, {{1000, 100}, {2000, 100}});
    uint64_t first = 0, length = 0;
    ASSERT_EQ(0, ntfs_cluster_alloc(vol, 100, 1000, 0, &first, &length));
    ASSERT_EQ(1000u, first);
    ASSERT_EQ(100u, length);
    ntfs_cluster_free(vol, 1000, 100);

    for (uint64_t hint : {uint64_t(1000), uint64_t(1050), NONE}) {
        vol->next_fit = 0;
        ASSERT_EQ(0, ntfs_cluster_alloc(vol, 10, hint, 0, &first, &length)) << hint;
        EXPECT_GE(first, 2000u) << "hint " << hint << ": a pending cluster was handed out";
    }
    EXPECT_EQ(1u, vol->pending_count);
}

/* When only pending clusters are left, the allocation writes everything
 * back first and then hands them out; when that write-back fails it answers
 * -28 and keeps them pending. */
TEST(PendingFrees, OnlyPendingLeftFlushesThenReuses)
{
    WT_REQUIRE_TOOLS();
    MemMounted m(base_bytes());
    ASSERT_EQ(0, m.mount(0));
    ntfs_volume *vol = m.vol;
    shape_free_space(vol, {{1000, 100}});
    uint64_t first = 0, length = 0;
    ASSERT_EQ(0, ntfs_cluster_alloc(vol, 100, NONE, 0, &first, &length));
    ASSERT_EQ(0, ntfs_sync(vol));
    ntfs_cluster_free(vol, 1000, 100);
    ASSERT_EQ(0u, vol->free_clusters);

    m.mem->clear_calls();
    ASSERT_EQ(0, ntfs_cluster_alloc(vol, 40, NONE, 0, &first, &length));
    EXPECT_EQ(1000u, first);
    EXPECT_EQ(40u, length);
    EXPECT_EQ(0u, vol->pending_count);
    EXPECT_EQ(60u, vol->free_clusters);
    EXPECT_GT(m.mem->count('w'), 0u) << "the bitmap went out before the clusters were reused";
    EXPECT_GT(m.mem->count('f'), 0u);
    EXPECT_EQ(0, vol->failed);
}

TEST(PendingFrees, FailedWriteBackKeepsThemPending)
{
    WT_REQUIRE_TOOLS();
    MemMounted m(base_bytes());
    ASSERT_EQ(0, m.mount(0));
    ntfs_volume *vol = m.vol;
    shape_free_space(vol, {{1000, 100}});
    uint64_t first = 0, length = 0;
    ASSERT_EQ(0, ntfs_cluster_alloc(vol, 100, NONE, 0, &first, &length));
    ntfs_cluster_free(vol, 1000, 100);

    m.mem->fail_writes_after(1);
    EXPECT_EQ(NTFS_ENOSPC, ntfs_cluster_alloc(vol, 40, NONE, 0, &first, &length));
    EXPECT_EQ(1u, vol->pending_count);
    EXPECT_EQ(100u, vol->pending_clusters);
    EXPECT_EQ(100u, used_in(vol, 1000, 100));
    EXPECT_EQ(1, vol->failed);
    m.mem->fail_writes_after(0);
}

/*
 * The fault the deferral exists for: file A gives its clusters up, file B
 * needs them at once on a full volume. A's record must reach the device
 * before B's data lands in A's old clusters, else a crash between the two
 * leaves A pointing at B's data.
 */
TEST(PendingFrees, OldOwnerRecordReachesDeviceBeforeItsClustersAreReused)
{
    WT_REQUIRE_TOOLS();
    std::string img = new_image({8ull << 20, 4096});
    ASSERT_FALSE(img.empty());
    Bytes a0 = random_bytes(1, 64 * 1024), b0 = random_bytes(2, 8192);
    ASSERT_TRUE(put_file(img, "/a.bin", a0));
    ASSERT_TRUE(put_file(img, "/b.bin", b0));
    Bytes bytes;
    ASSERT_TRUE(read_file(img, &bytes));
    MemMounted m(bytes);
    ASSERT_EQ(0, m.mount(0));
    ntfs_volume *vol = m.vol;
    uint64_t ra = record_of(vol, "/a.bin"), rb = record_of(vol, "/b.bin");
    ASSERT_NE(~0ull, ra);
    ASSERT_NE(~0ull, rb);

    /* Fill the volume with B (no zeroing: the tail reads as zeros). */
    Model b{b0};
    uint64_t size = b0.size() + vol->free_clusters * vol->cluster_size;
    ASSERT_EQ(0, ntfs_stream_truncate(vol, rb, NTFS_AT_DATA, nullptr, 0, size, 0)) << ntfs_last_nospc();
    b.truncate(size);
    ASSERT_EQ(0u, vol->free_clusters);
    ASSERT_EQ(0, ntfs_sync(vol));

    /* A gives up its 16 clusters; B grows into them. */
    ntfs_attr *ha = nullptr;
    ASSERT_EQ(0, ntfs_attr_get(vol, ra, NTFS_AT_DATA, &ha));
    std::vector<FreeRun> a_runs;
    for (uint64_t i = 0; i < ha->rl.count; i++)
        a_runs.push_back({static_cast<uint64_t>(ha->rl.runs[i].lcn), ha->rl.runs[i].length});
    ntfs_attr_put(vol, ha);
    ASSERT_EQ(0, ntfs_stream_truncate(vol, ra, NTFS_AT_DATA, nullptr, 0, 0, 0));
    ASSERT_EQ(16u, vol->pending_clusters);

    m.mem->clear_calls();
    Bytes tail = random_bytes(3, 16 * 4096);
    ASSERT_EQ(static_cast<int64_t>(tail.size()),
              ntfs_stream_write(vol, rb, NTFS_AT_DATA, nullptr, 0, size, tail.data(), tail.size()))
        << ntfs_last_nospc();
    b.write(size, tail);

    uint64_t a_record_at = vol->mft_cluster * vol->cluster_size + ra * vol->record_size;
    long record_write = -1, reuse_write = -1;
    const std::vector<DeviceCall> &calls = m.mem->calls();
    for (size_t i = 0; i < calls.size(); i++) {
        const DeviceCall &c = calls[i];
        if (c.op != 'w')
            continue;
        if (record_write < 0 && c.offset <= a_record_at && a_record_at < c.offset + c.length)
            record_write = static_cast<long>(i);
        for (const FreeRun &r : a_runs) {
            uint64_t lo = r.first * vol->cluster_size, hi = (r.first + r.count) * vol->cluster_size;
            if (reuse_write < 0 && c.offset < hi && lo < c.offset + c.length)
                reuse_write = static_cast<long>(i);
        }
    }
    ASSERT_GE(reuse_write, 0) << "B did not grow into A's old clusters";
    ASSERT_GE(record_write, 0) << "A's record was never written";
    EXPECT_LT(record_write, reuse_write) << "A's old clusters were overwritten before A's record left them";

    ntfs_dup_mark(vol, ra);
    ntfs_dup_mark(vol, rb);
    ASSERT_EQ(0, m.unmount());
    std::string out = fresh_path("reuse");
    ASSERT_TRUE(m.mem->save(out));
    EXPECT_TRUE(volume_ok(out));
    Bytes got;
    ASSERT_TRUE(cat(out, "/a.bin", &got));
    EXPECT_TRUE(got.empty());
    ASSERT_TRUE(cat(out, "/b.bin", &got));
    EXPECT_EQ(first_difference(b.data, got), "equal");
}

/* ---- bitmaps of more than one chunk ----------------------------------------- */

/* 32 MiB of 512-byte clusters: an 8 KiB $Bitmap, written back per 4 KiB
 * chunk. Clusters taken and given back in the second chunk must land in the
 * right place of $Bitmap. */
TEST(ClusterBitmap, ChangesInALaterChunkReachTheRightBytes)
{
    WT_REQUIRE_TOOLS();
    std::string img = new_image({32ull << 20, 512});
    ASSERT_FALSE(img.empty());
    ASSERT_TRUE(put_file(img, "/f.bin", random_bytes(4, 1000)));
    uint64_t rec = 0;
    {
        Mounted m(img, 0);
        ASSERT_EQ(0, m.rc);
        ntfs_volume *vol = m.vol;
        ASSERT_GT(vol->bitmap_length, 4096u);
        rec = record_of(vol, "/f.bin");
        ASSERT_NE(~0ull, rec);
        /* Empty it, then steer its new clusters into the second chunk
         * (clusters 32768 on). */
        ASSERT_EQ(0, ntfs_stream_truncate(vol, rec, NTFS_AT_DATA, nullptr, 0, 0, 0));
        ASSERT_EQ(0, ntfs_sync(vol));
        vol->next_fit = 40000;
        Bytes more = random_bytes(5, 300 * 1024);
        ASSERT_EQ(static_cast<int64_t>(more.size()),
                  ntfs_stream_write(vol, rec, NTFS_AT_DATA, nullptr, 0, 0, more.data(), more.size()));
        ntfs_attr *h = nullptr;
        ASSERT_EQ(0, ntfs_attr_get(vol, rec, NTFS_AT_DATA, &h));
        ASSERT_GE(h->rl.runs[0].lcn, 32768);
        ntfs_attr_put(vol, h);
        ntfs_dup_mark(vol, rec);
        ASSERT_EQ(0, m.unmount());
    }
    EXPECT_TRUE(volume_ok(img));
    {
        Mounted m(img, 0);
        ASSERT_EQ(0, m.rc);
        ASSERT_EQ(0, ntfs_stream_truncate(m.vol, rec, NTFS_AT_DATA, nullptr, 0, 512 * 7, 0));
        ntfs_dup_mark(m.vol, rec);
        ASSERT_EQ(0, m.unmount());
    }
    EXPECT_TRUE(volume_ok(img));
}

/* ---- reserved ranges ---------------------------------------------------------- */

/* The last run of n free clusters of a writable mount's bitmap. */
uint64_t last_free_run(const ntfs_volume *vol, uint64_t n)
{
    for (uint64_t first = vol->clusters - n; first > 0; first--)
        if (used_in(vol, first, n) == 0)
            return first;
    return NONE;
}

/*
 * A layer underneath keeps ranges of the volume (BitLocker's metadata): a
 * range the bitmap shows free and one it marks in use (as a file that owns
 * it would). Reserved from the mount on, neither is ever handed out, and
 * every free-space figure counts both as in use, each cluster once.
 */
TEST(ReservedRanges, NeverHandedOutAndNeverCountedFree)
{
    WT_REQUIRE_TOOLS();
    const Bytes base = base_bytes();
    uint64_t plain_free = 0, free_first = 0, used_first = 0, cluster = 0;
    {
        MemMounted m(base);
        ASSERT_EQ(0, m.mount(0));
        ntfs_statfs_info st;
        ASSERT_EQ(0, ntfs_statfs(m.vol, &st));
        plain_free = st.free_clusters;
        cluster = st.cluster_size;
        free_first = last_free_run(m.vol, 16);
        ASSERT_NE(NONE, free_first);
        used_first = m.vol->mft_cluster;
        ASSERT_EQ(4u, used_in(m.vol, used_first, 4));
    }
    /* 16 free clusters (given twice, overlapping) and 4 used ones. */
    const uint64_t offsets[] = {free_first * cluster, (free_first + 8) * cluster, used_first * cluster};
    const uint64_t lengths[] = {12 * cluster, 8 * cluster, 4 * cluster};

    for (uint32_t flags : {uint32_t(NTFS_MOUNT_READONLY), uint32_t(0)}) {
        SCOPED_TRACE(flags);
        MemMounted m(base);
        ASSERT_EQ(0, ntfs_mount_reserving(m.mem->dev(), flags, offsets, lengths, 3, &m.vol));
        ntfs_statfs_info st;
        ASSERT_EQ(0, ntfs_statfs(m.vol, &st));
        EXPECT_EQ(plain_free - 16, st.free_clusters);
    }

    /* Reserved on a writable mount after the fact: counted out at once. */
    {
        MemMounted m(base);
        ASSERT_EQ(0, m.mount(0));
        for (int i = 0; i < 3; i++)
            ASSERT_EQ(0, ntfs_reserve_range(m.vol, offsets[i], lengths[i]));
        ntfs_statfs_info st;
        ASSERT_EQ(0, ntfs_statfs(m.vol, &st));
        EXPECT_EQ(plain_free - 16, st.free_clusters);
    }

    /* Taking everything there is leaves the free range alone and nothing
     * counted free; releasing the used range (its owner deleted) frees
     * nothing either. */
    MemMounted m(base);
    ASSERT_EQ(0, ntfs_mount_reserving(m.mem->dev(), 0, offsets, lengths, 3, &m.vol));
    ntfs_volume *vol = m.vol;
    uint64_t taken = 0, first = 0, length = 0;
    while (ntfs_cluster_alloc(vol, 64, 0, 0, &first, &length) == 0) {
        EXPECT_FALSE(ntfs_clusters_reserved(vol, first, length)) << first << "+" << length;
        taken += length;
    }
    EXPECT_EQ(plain_free - 16, taken);
    EXPECT_EQ(0u, used_in(vol, free_first, 16));
    ntfs_statfs_info st;
    ASSERT_EQ(0, ntfs_statfs(vol, &st));
    EXPECT_EQ(0u, st.free_clusters);
    ntfs_cluster_free(vol, used_first, 4);
    ASSERT_EQ(0, ntfs_statfs(vol, &st));
    EXPECT_EQ(0u, st.free_clusters);
    ntfs_alloc_release(vol);
    EXPECT_EQ(0u, vol->free_clusters);
    EXPECT_EQ(NTFS_ENOSPC, ntfs_cluster_alloc(vol, 1, 0, 0, &first, &length));
    /* The shaped volume is not written back. */
    vol->writable = 0;
}

TEST(ReservedRanges, MountRefusesMalformedLists)
{
    WT_REQUIRE_TOOLS();
    MemMounted m(base_bytes());
    const uint64_t offsets[9] = {}, lengths[9] = {4096, 4096, 4096, 4096, 4096, 4096, 4096, 4096, 4096};
    ntfs_volume *vol = nullptr;
    EXPECT_EQ(NTFS_EINVAL, ntfs_mount_reserving(m.mem->dev(), NTFS_MOUNT_READONLY, offsets, lengths, 9, &vol));
    EXPECT_EQ(NTFS_EINVAL, ntfs_mount_reserving(m.mem->dev(), NTFS_MOUNT_READONLY, nullptr, lengths, 1, &vol));
    EXPECT_EQ(NTFS_EINVAL, ntfs_mount_reserving(m.mem->dev(), NTFS_MOUNT_READONLY, offsets, lengths, -1, &vol));
    EXPECT_EQ(nullptr, vol);
}

/* ---- file records --------------------------------------------------------- */

bool record_in_use(ntfs_volume *vol, uint64_t n)
{
    ntfs_cache_entry *e = nullptr;
    if (ntfs_mft_get(vol, n, &e) < 0)
        return false;
    bool in_use = le16(e->data + NTFS_REC_FLAGS) & NTFS_RECORD_IN_USE;
    ntfs_cache_put(vol, e);
    return in_use;
}

bool mft_bit(const ntfs_volume *vol, uint64_t n)
{
    return n < vol->mft_bitmap_length * 8 && ((vol->mft_bitmap[n >> 3] >> (n & 7)) & 1);
}

/* Gives back every step-th record of taken, as a deleting caller would:
 * 0, or what getting the first one that failed answered. */
int free_records(ntfs_volume *vol, const std::vector<uint64_t> &taken, size_t step = 1)
{
    for (size_t i = 0; i < taken.size(); i += step) {
        ntfs_cache_entry *e = nullptr;
        int rc = ntfs_mft_get(vol, taken[i], &e);
        if (rc != 0)
            return rc;
        ntfs_mft_free(vol, taken[i], e);
        ntfs_cache_put(vol, e);
    }
    return 0;
}

TEST(MftAlloc, SkipsAnInUseRecordWhoseBitIsClearAndRepairsTheBit)
{
    WT_REQUIRE_TOOLS();
    std::string img = new_image();
    ASSERT_TRUE(put_file(img, "/f.bin", random_bytes(6, 100)));
    Bytes bytes;
    ASSERT_TRUE(read_file(img, &bytes));
    MemMounted m(bytes);
    ASSERT_EQ(0, m.mount(0));
    ntfs_volume *vol = m.vol;
    uint64_t used = record_of(vol, "/f.bin");
    ASSERT_NE(~0ull, used);
    ASSERT_GE(used, 24u);
    /* Clear its bit and every bit below it down to 0, and start there. */
    for (uint64_t n = 0; n <= used; n++)
        vol->mft_bitmap[n >> 3] &= static_cast<uint8_t>(~(1u << (n & 7)));
    std::set<uint64_t> in_use_before;
    for (uint64_t n = 24; n < vol->record_count; n++)
        if (record_in_use(vol, n))
            in_use_before.insert(n);
    ASSERT_TRUE(in_use_before.count(used));
    vol->mft_bitmap_dirty = 0;
    vol->record_search = 0;

    /* Take records until one past the in-use record comes out. */
    uint64_t n = 0;
    while (n <= used) {
        ntfs_cache_entry *e = nullptr;
        ASSERT_EQ(0, ntfs_mft_alloc(vol, &n, &e));
        EXPECT_GE(n, 24u) << "records below 24 are never handed out";
        EXPECT_FALSE(in_use_before.count(n)) << "record " << n << " was in use";
        EXPECT_TRUE(le16(e->data + NTFS_REC_FLAGS) & NTFS_RECORD_IN_USE);
        EXPECT_EQ(n, le32(e->data + NTFS_REC_NUMBER));
        ntfs_cache_put(vol, e);
    }
    for (uint64_t r : in_use_before)
        EXPECT_TRUE(mft_bit(vol, r)) << "the bit of in-use record " << r << " was not repaired";
    EXPECT_EQ(1, vol->mft_bitmap_dirty);
}

struct SequenceCase {
    uint16_t before, after;
};

void PrintTo(const SequenceCase &c, std::ostream *os) { *os << "sequence " << c.before << " -> " << c.after; }

class MftFree : public ::testing::TestWithParam<SequenceCase> {};

TEST_P(MftFree, AdvancesTheSequenceNeverToZeroAndReuseKeepsIt)
{
    WT_REQUIRE_TOOLS();
    const SequenceCase &c = GetParam();
    MemMounted m(base_bytes());
    ASSERT_EQ(0, m.mount(0));
    ntfs_volume *vol = m.vol;
    uint64_t n = 0;
    ntfs_cache_entry *e = nullptr;
    ASSERT_EQ(0, ntfs_mft_alloc(vol, &n, &e));
    put16(e->data + NTFS_REC_SEQUENCE, c.before);
    ntfs_mft_free(vol, n, e);
    EXPECT_EQ(c.after, le16(e->data + NTFS_REC_SEQUENCE));
    EXPECT_FALSE(le16(e->data + NTFS_REC_FLAGS) & NTFS_RECORD_IN_USE);
    EXPECT_FALSE(mft_bit(vol, n));
    ntfs_cache_put(vol, e);
    ASSERT_EQ(0, ntfs_sync(vol));

    /* The released record as the device holds it. */
    MemMounted again(m.mem->bytes());
    ASSERT_EQ(0, again.mount(NTFS_MOUNT_READONLY));
    ASSERT_EQ(0, ntfs_mft_get(again.vol, n, &e));
    EXPECT_EQ(c.after, le16(e->data + NTFS_REC_SEQUENCE));
    EXPECT_FALSE(le16(e->data + NTFS_REC_FLAGS) & NTFS_RECORD_IN_USE);
    ntfs_cache_put(again.vol, e);

    /* Handed out again, it keeps that sequence number. */
    vol->record_search = n;
    uint64_t n2 = 0;
    ASSERT_EQ(0, ntfs_mft_alloc(vol, &n2, &e));
    EXPECT_EQ(n, n2);
    EXPECT_EQ(c.after, le16(e->data + NTFS_REC_SEQUENCE));

    /* Retiring follows the same rule. */
    put16(e->data + NTFS_REC_SEQUENCE, c.before);
    ntfs_mft_retire(vol, n2, e, nullptr);
    EXPECT_EQ(c.after, le16(e->data + NTFS_REC_SEQUENCE));
    EXPECT_FALSE(le16(e->data + NTFS_REC_FLAGS) & NTFS_RECORD_IN_USE);
    EXPECT_FALSE(mft_bit(vol, n2));
    ntfs_cache_put(vol, e);
}

INSTANTIATE_TEST_SUITE_P(Alloc, MftFree,
                         ::testing::Values(SequenceCase{1, 2}, SequenceCase{0xFFFE, 0xFFFF}, SequenceCase{0xFFFF, 1}));

TEST(MftRetire, KeepsTheAttributesOfAFileRecordAndClearsInUse)
{
    WT_REQUIRE_TOOLS();
    std::string img = new_image();
    ASSERT_TRUE(put_file(img, "/gone.bin", random_bytes(7, 3000)));
    Bytes bytes;
    ASSERT_TRUE(read_file(img, &bytes));
    MemMounted m(bytes);
    ASSERT_EQ(0, m.mount(0));
    ntfs_volume *vol = m.vol;
    uint64_t n = record_of(vol, "/gone.bin");
    ASSERT_NE(~0ull, n);
    ntfs_cache_entry *e = nullptr;
    ASSERT_EQ(0, ntfs_mft_open(vol, n, &e));
    uint16_t seq = le16(e->data + NTFS_REC_SEQUENCE);
    ntfs_mft_retire(vol, n, e, nullptr);
    ntfs_cache_put(vol, e);
    EXPECT_FALSE(mft_bit(vol, n));

    /* A foreign image (another record's number) falls back to a plain free. */
    uint64_t other = 0;
    ntfs_cache_entry *o = nullptr;
    ASSERT_EQ(0, ntfs_mft_alloc(vol, &other, &o));
    Bytes foreign(o->data, o->data + vol->record_size);
    put32(foreign.data() + NTFS_REC_NUMBER, static_cast<uint32_t>(other + 1));
    put16(foreign.data() + NTFS_REC_FLAGS, NTFS_RECORD_IN_USE);
    ntfs_mft_retire(vol, other, o, foreign.data());
    EXPECT_EQ(other, le32(o->data + NTFS_REC_NUMBER));
    EXPECT_FALSE(le16(o->data + NTFS_REC_FLAGS) & NTFS_RECORD_IN_USE);
    ntfs_cache_put(vol, o);
    ASSERT_EQ(0, ntfs_sync(vol));

    MemMounted again(m.mem->bytes());
    ASSERT_EQ(0, again.mount(NTFS_MOUNT_READONLY));
    ASSERT_EQ(0, ntfs_mft_get(again.vol, n, &e));
    EXPECT_FALSE(le16(e->data + NTFS_REC_FLAGS) & NTFS_RECORD_IN_USE);
    EXPECT_EQ(seq == 0xFFFF ? 1 : seq + 1, le16(e->data + NTFS_REC_SEQUENCE));
    EXPECT_GT(ntfs_rec_find(again.vol, e->data, NTFS_AT_FILE_NAME, nullptr, 0), 0)
        << "the retired record lost its attributes";
    EXPECT_GT(ntfs_rec_find(again.vol, e->data, NTFS_AT_DATA, nullptr, 0), 0);
    ntfs_cache_put(again.vol, e);
    ntfs_inode inode;
    EXPECT_EQ(NTFS_ENOENT, ntfs_inode_open(again.vol, n, &inode));
}

TEST(MftWipe, FormatsAFreeRecordWithoutReadingIt)
{
    WT_REQUIRE_TOOLS();
    MemMounted m(base_bytes());
    ASSERT_EQ(0, m.mount(0));
    ntfs_volume *vol = m.vol;
    uint64_t n = 20; /* reserved, not in use */
    ASSERT_LT(n, vol->record_count);
    uint64_t at = vol->mft_cluster * vol->cluster_size + n * vol->record_size;
    std::memset(&m.mem->bytes()[at], 0x5A, vol->record_size); /* unreadable */
    m.mem->clear_calls();
    ASSERT_EQ(0, ntfs_mft_wipe(vol, n));
    for (const DeviceCall &c : m.mem->calls())
        EXPECT_FALSE(c.op == 'r' && c.offset < at + vol->record_size && at < c.offset + c.length);
    ASSERT_EQ(0, ntfs_sync(vol));
    MemMounted again(m.mem->bytes());
    ASSERT_EQ(0, again.mount(NTFS_MOUNT_READONLY));
    ntfs_cache_entry *e = nullptr;
    ASSERT_EQ(0, ntfs_mft_get(again.vol, n, &e));
    EXPECT_EQ(1, le16(e->data + NTFS_REC_SEQUENCE));
    EXPECT_FALSE(le16(e->data + NTFS_REC_FLAGS) & NTFS_RECORD_IN_USE);
    ntfs_cache_put(again.vol, e);
}

/* ---- $MFT growth ------------------------------------------------------------ */

/* Sum of the run lengths ntfsinfo prints for one attribute's runlist. */
uint64_t runlist_clusters(const std::string &attr_dump)
{
    size_t at = attr_dump.find("Runlist:");
    if (at == std::string::npos)
        return 0;
    at = attr_dump.find('\n', at);
    uint64_t total = 0;
    while (at != std::string::npos && at + 1 < attr_dump.size()) {
        size_t end = attr_dump.find('\n', at + 1);
        std::string line = attr_dump.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1);
        unsigned long long vcn, lcn, len;
        if (sscanf(line.c_str(), " 0x%llx 0x%llx 0x%llx", &vcn, &lcn, &len) != 3)
            break;
        total += len;
        at = end;
    }
    return total;
}

/* The $MFT's record 0 as ntfsinfo reads it, against what the test expects
 * after a growth to `count` records. */
void expect_mft_sizes(const std::string &img, uint64_t count)
{
    std::string dump = info(img, 0);
    std::string data = info_attr(dump, "$DATA");
    std::string bitmap = info_attr(dump, "$BITMAP");
    ASSERT_FALSE(data.empty()) << dump;
    uint64_t allocated = info_number(data, "Allocated size");
    EXPECT_EQ(count * 1024, info_number(data, "Data size")) << data;
    EXPECT_EQ(count * 1024, info_number(data, "Initialized size")) << data;
    EXPECT_EQ(runlist_clusters(data) * 4096, allocated) << "allocated size against the runlist:\n" << data;
    EXPECT_GE(allocated, count * 1024) << data;
    EXPECT_GE(info_number(bitmap, "Data size") * 8, count) << bitmap;
    EXPECT_EQ(0u, info_number(bitmap, "Data size") % 8) << bitmap;
}

/* Many small files: records are taken until the $MFT has to grow, twice,
 * each growth written and judged on its own; some records are kept, the
 * others given back. The $MFT's sizes, runlist and bitmap must agree, as
 * ntfsinfo, ntfsfix and ntfsresize see them. */
TEST(MftGrowth, ManyRecordsGrowTheMftBy64RecordsAtATime)
{
    WT_REQUIRE_TOOLS();
    std::string img = new_image();
    ASSERT_FALSE(img.empty());
    std::vector<uint64_t> taken;
    uint64_t count0 = 0, grown_count = 0;
    for (int growth = 0; growth < 2; growth++) {
        SCOPED_TRACE("growth " + std::to_string(growth + 1));
        {
            Mounted m(img, 0);
            ASSERT_EQ(0, m.rc);
            ntfs_volume *vol = m.vol;
            if (growth == 0)
                count0 = vol->record_count;
            uint64_t data0 = vol->mft_data_bytes, before = vol->record_count;
            while (vol->record_count == before) {
                uint64_t n = 0;
                ntfs_cache_entry *e = nullptr;
                ASSERT_EQ(0, ntfs_mft_alloc(vol, &n, &e)) << ntfs_last_nospc();
                ntfs_cache_put(vol, e);
                taken.push_back(n);
                if (vol->record_count != before) {
                    EXPECT_EQ(before, n) << "the first new record is the first one handed out";
                }
            }
            /* Data bytes plus 64 records, in whole clusters. */
            EXPECT_EQ((data0 + 64 * 1024 + 4095) / 4096 * 4096 / 1024, vol->record_count);
            grown_count = vol->record_count;
            ASSERT_EQ(0, m.unmount());
        }
        EXPECT_TRUE(volume_ok(img));
        expect_mft_sizes(img, grown_count);
    }
    std::set<uint64_t> unique(taken.begin(), taken.end());
    EXPECT_EQ(taken.size(), unique.size()) << "a record was handed out twice";
    {
        /* Give back every other record. */
        Mounted m(img, 0);
        ASSERT_EQ(0, m.rc);
        ASSERT_EQ(0, free_records(m.vol, taken, 2));
        ASSERT_EQ(0, m.unmount());
    }
    EXPECT_TRUE(volume_ok(img));
    expect_mft_sizes(img, grown_count);

    /* The $MFT bitmap as ntfscat reads it: kept records set, freed ones clear. */
    std::string bits;
    ASSERT_EQ(0, run_command(shell_quote(find_tool("ntfscat")) + " -f -i 0 -a 0xb0 " + shell_quote(img) +
                                 " 2>/dev/null",
                             &bits));
    Bytes bb(bits.begin(), bits.end());
    ASSERT_GE(bb.size() * 8, grown_count);
    for (size_t i = 0; i < taken.size(); i++)
        EXPECT_EQ(i % 2 == 1, bit_of(bb, taken[i])) << "record " << taken[i];

    /* Every record between the old count and the new one exists: the kept
     * ones in use, the rest formatted and free. */
    Mounted ro(img, NTFS_MOUNT_READONLY);
    ASSERT_EQ(0, ro.rc);
    EXPECT_EQ(grown_count, ro.vol->record_count);
    std::set<uint64_t> kept;
    for (size_t i = 1; i < taken.size(); i += 2)
        kept.insert(taken[i]);
    for (uint64_t n = count0; n < grown_count; n++) {
        ntfs_cache_entry *e = nullptr;
        ASSERT_EQ(0, ntfs_mft_get(ro.vol, n, &e)) << "record " << n;
        EXPECT_EQ(kept.count(n) != 0, (le16(e->data + NTFS_REC_FLAGS) & NTFS_RECORD_IN_USE) != 0) << n;
        ntfs_cache_put(ro.vol, e);
    }
}

/* A $MFT whose clusters already hold more than its data plus 64 records
 * (as a volume whose $MFT shrank leaves it): growing never writes an
 * allocated size smaller than the runlist covers. */
TEST(MftGrowth, AllocationAlreadyBeyondTheData)
{
    WT_REQUIRE_TOOLS();
    std::string img = new_image();
    uint64_t count0 = 0;
    {
        /* Grow twice, then cut the data back to the old record count. */
        Mounted m(img, 0);
        ASSERT_EQ(0, m.rc);
        count0 = m.vol->record_count;
        std::vector<uint64_t> taken;
        while (m.vol->record_count < count0 + 100) {
            uint64_t n = 0;
            ntfs_cache_entry *e = nullptr;
            ASSERT_EQ(0, ntfs_mft_alloc(m.vol, &n, &e));
            ntfs_cache_put(m.vol, e);
            taken.push_back(n);
        }
        ASSERT_EQ(0, free_records(m.vol, taken));
        ASSERT_EQ(0, m.unmount());
    }
    Bytes b;
    ASSERT_TRUE(read_file(img, &b));
    ASSERT_TRUE(edit_record(b, NTFS_REC_MFT, [&](uint8_t *rec) {
        uint32_t off = find_attr(rec, NTFS_AT_DATA);
        put64(rec + off + NTFS_ATTR_DATA_SIZE, count0 * 1024);
        put64(rec + off + NTFS_ATTR_INITIALIZED_SIZE, count0 * 1024);
    }));
    ASSERT_TRUE(write_file(img, b));
    ASSERT_TRUE(volume_ok(img)) << "the edited volume itself";
    std::string before = info_attr(info(img, 0), "$DATA");
    uint64_t cover = runlist_clusters(before) * 4096;
    ASSERT_GT(cover, (count0 * 1024 + 64 * 1024 + 4095) / 4096 * 4096) << before;

    uint64_t grown = 0;
    {
        Mounted m(img, 0);
        ASSERT_EQ(0, m.rc);
        ASSERT_EQ(count0, m.vol->record_count);
        std::vector<uint64_t> taken;
        while (m.vol->record_count == count0) {
            uint64_t n = 0;
            ntfs_cache_entry *e = nullptr;
            ASSERT_EQ(0, ntfs_mft_alloc(m.vol, &n, &e)) << ntfs_last_nospc();
            ntfs_cache_put(m.vol, e);
            taken.push_back(n);
        }
        grown = m.vol->record_count;
        EXPECT_GE(grown, count0 + 64);
        EXPECT_GE(m.vol->mft_allocated_bytes, cover);
        EXPECT_EQ(ntfs_rl_end(&m.vol->mft_rl) * 4096, m.vol->mft_allocated_bytes);
        ASSERT_EQ(0, free_records(m.vol, taken));
        ASSERT_EQ(0, m.unmount());
    }
    EXPECT_TRUE(volume_ok(img));
    expect_mft_sizes(img, grown);
}

/* A $MFT that cannot get the clusters to grow stays as it was, and the
 * clusters it took on the way are given back. */
TEST(MftGrowth, FailedGrowthLeavesTheMftAsItWas)
{
    WT_REQUIRE_TOOLS();
    std::string img = new_image();
    ASSERT_TRUE(put_file(img, "/filler.bin", random_bytes(8, 8192)));
    std::string record0_before = info_attr(info(img, 0), "$DATA");
    std::vector<uint64_t> taken;
    {
        Mounted m(img, 0);
        ASSERT_EQ(0, m.rc);
        ntfs_volume *vol = m.vol;
        uint64_t filler = record_of(vol, "/filler.bin");
        uint64_t size = (2 + vol->free_clusters - 5) * vol->cluster_size;
        ASSERT_EQ(0, ntfs_stream_truncate(vol, filler, NTFS_AT_DATA, nullptr, 0, size, 0));
        ASSERT_EQ(5u, vol->free_clusters);
        ntfs_dup_mark(vol, filler);
        ASSERT_EQ(0, ntfs_sync(vol));

        uint64_t count = vol->record_count, allocated = vol->mft_allocated_bytes, runs = vol->mft_rl.count;
        uint64_t end = ntfs_rl_end(&vol->mft_rl);
        int rc = 0;
        while (rc == 0) {
            uint64_t n = 0;
            ntfs_cache_entry *e = nullptr;
            rc = ntfs_mft_alloc(vol, &n, &e);
            if (rc == 0) {
                ntfs_cache_put(vol, e);
                taken.push_back(n);
            }
            ASSERT_LT(taken.size(), 1000u);
        }
        EXPECT_EQ(NTFS_ENOSPC, rc);
        EXPECT_NE(nullptr, std::strstr(ntfs_last_nospc(), "ntfs_alloc")) << ntfs_last_nospc();
        EXPECT_EQ(count, vol->record_count);
        EXPECT_EQ(allocated, vol->mft_allocated_bytes);
        EXPECT_EQ(runs, vol->mft_rl.count);
        EXPECT_EQ(end, ntfs_rl_end(&vol->mft_rl));
        ntfs_statfs_info st;
        ASSERT_EQ(0, ntfs_statfs(vol, &st));
        EXPECT_EQ(5u, st.free_clusters) << "clusters taken for the growth were kept";
        ASSERT_EQ(0, free_records(vol, taken));
        ASSERT_EQ(0, m.unmount());
    }
    EXPECT_TRUE(volume_ok(img));
    EXPECT_EQ(record0_before, info_attr(info(img, 0), "$DATA"));
}

/* Writes images of in-use FILE records into the clusters after the $MFT,
 * numbered as the records the $MFT would hold there once it grows: what an
 * earlier volume could have left behind. */
void plant_stale_records(Bytes &image, uint64_t mft_cluster, uint64_t from_cluster, uint64_t clusters)
{
    for (uint64_t c = from_cluster; c < from_cluster + clusters; c++) {
        for (uint64_t s = 0; s < 4; s++) {
            uint64_t n = (c - mft_cluster) * 4 + s;
            Bytes rec(1024);
            ntfs_rec_init(rec.data(), 1024, static_cast<uint32_t>(n), 7, NTFS_RECORD_IN_USE);
            Bytes enc(1024);
            ntfs_fixup_encode(rec.data(), enc.data(), 1024);
            std::memcpy(&image[c * 4096 + s * 1024], enc.data(), 1024);
        }
    }
}

/* The clusters a growing $MFT takes are zeroed before it claims them: when
 * the write-back stops anywhere (a power cut after the k-th write), no
 * stale record image there ever reads as a record in use. */
TEST(MftGrowth, StaleRecordImagesNeverBecomeRecords)
{
    WT_REQUIRE_TOOLS();
    Bytes base = base_bytes({8ull << 20, 4096});
    ASSERT_FALSE(base.empty());
    uint64_t mft_cluster = le64(&base[48]);
    uint64_t count0 = 0, mft_end = 0;
    {
        MemMounted probe(base);
        ASSERT_EQ(0, probe.mount(NTFS_MOUNT_READONLY));
        count0 = probe.vol->record_count;
        ASSERT_EQ(1u, probe.vol->mft_rl.count);
        mft_end = mft_cluster + probe.vol->mft_rl.runs[0].length;
    }
    plant_stale_records(base, mft_cluster, mft_end, 40);

    /* Records are taken until the $MFT grows, given back, and written. */
    MemDevice mem(base);
    uint64_t mounted_writes = 0;
    auto workload = [&]() {
        ntfs_volume *vol = nullptr;
        if (ntfs_mount(mem.dev(), 0, &vol) != 0)
            return;
        mounted_writes = mem.count('w');
        std::vector<uint64_t> taken;
        while (vol->record_count == count0) {
            uint64_t n = 0;
            ntfs_cache_entry *e = nullptr;
            if (ntfs_mft_alloc(vol, &n, &e) != 0)
                break;
            ntfs_cache_put(vol, e);
            taken.push_back(n);
        }
        for (uint64_t n : taken) {
            ntfs_cache_entry *e = nullptr;
            if (ntfs_mft_get(vol, n, &e) == 0) {
                ntfs_mft_free(vol, n, e);
                ntfs_cache_put(vol, e);
            }
        }
        ntfs_sync(vol);
        ntfs_unmount(vol);
    };

    reset_device(mem, base);
    workload();
    uint64_t total = mem.count('w');
    ASSERT_GT(total, mounted_writes);
    {
        ntfs_volume *ro = nullptr;
        ASSERT_EQ(0, ntfs_mount(mem.dev(), NTFS_MOUNT_READONLY, &ro));
        EXPECT_GT(ro->record_count, count0) << "the $MFT did not grow";
        EXPECT_EQ(1u, ro->mft_rl.count) << "the $MFT grew elsewhere than into the planted clusters";
        EXPECT_GT(mft_cluster + ro->mft_rl.runs[0].length, mft_end);
        ntfs_unmount(ro);
    }
    /* The writes of the mount itself are the fault tests' business. */
    for (uint64_t k = mounted_writes; k <= total; k++) {
        reset_device(mem, base);
        mem.drop_writes_after(k);
        workload();
        ntfs_volume *ro = nullptr;
        ASSERT_EQ(0, ntfs_mount(mem.dev(), NTFS_MOUNT_READONLY, &ro)) << "k=" << k;
        for (uint64_t n = count0; n < ro->record_count; n++) {
            ntfs_cache_entry *e = nullptr;
            if (ntfs_mft_get(ro, n, &e) != 0)
                continue;
            EXPECT_FALSE(le16(e->data + NTFS_REC_FLAGS) & NTFS_RECORD_IN_USE)
                << "k=" << k << ": the stale image of record " << n << " reads as a record in use";
            ntfs_cache_put(ro, e);
        }
        ntfs_unmount(ro);
    }
}

} // namespace
