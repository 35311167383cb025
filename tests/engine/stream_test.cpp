/*
 * Writing, sizing and placing attribute values, checked against a model of
 * each stream and read back by ntfscat; every written volume must pass
 * ntfsfix -n and the cluster accounting of ntfsresize. Free space is
 * filled with a pattern first, so that a range the engine should have
 * zeroed and did not shows up as pattern bytes.
 */
#include "namei_support.h"
#include "write_support.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>

using namespace wt;

namespace {

/* ---- fixtures ---------------------------------------------------------------- */

struct FileSpec {
    const char *path;
    // The contents are never stored: the same seed and size give the same bytes again, so the
    // fixture and each later check rebuild them separately.
    uint64_t seed;
    size_t size;
};

/* Files copied in with ntfscp: small ones stay resident. */
const FileSpec COPIED[] = {
    {"/res.bin", 21, 100},     {"/empty.bin", 0, 0},      {"/data.bin", 22, 20000},
    {"/four.bin", 23, 4096},   {"/ten.bin", 24, 40960},   {"/big.bin", 25, 300 * 1024},
};

// Gives the bytes a file held when the fixture was made. An unknown path gives an empty result,
// the same as for /empty.bin.
Bytes original(const std::string &path)
{
    for (const FileSpec &f : COPIED)
        if (path == f.path)
            return random_bytes(f.seed, f.size);
    return {};
}

/* The ntfscp volume, free space filled with 0xA5. */
const Bytes &copied_volume()
{
    static Bytes made;
    // Set before the build, so that a fixture that cannot be made is tried once and not again by
    // each test. An empty result then stands for failure, and callers have to check for it or fail
    // at the mount.
    static bool tried = false;
    if (!tried) {
        tried = true;
        std::string path = cached_file("stream-copied.img", {"tests/engine/stream_test.cpp", "tests/engine/write_support.h"},
                                       [](const std::string &tmp) {
                                           if (!write_file(tmp, mkntfs_bytes()) || mkntfs_bytes().empty())
                                               return false;
                                           for (const FileSpec &f : COPIED)
                                               if (!put_file(tmp, f.path, random_bytes(f.seed, f.size)))
                                                   return false;
                                           // Comes last, when all files are in, because it fills
                                           // whatever space is still free then.
                                           return fill_free_space(tmp) > 0;
                                       });
        if (path.empty() || !read_file(path, &made))
            made.clear();
    }
    return made;
}

/* A fresh copy of a fixture as an image file. */
std::string copy_of(const Bytes &fixture, const char *stem)
{
    std::string img = fresh_path(stem);
    return write_file(img, fixture) ? img : "";
}

/* ---- the table of operations ------------------------------------------------------- */

struct Op {
    char kind; /* 'w' write (seed = data), 't' truncate (flags in seed) */
    uint64_t at;
    uint64_t length;
    uint64_t seed;
};

struct OpsCase {
    const char *what;
    const char *file;
    std::vector<Op> ops;
    // The residency expected at the end. Value -1 is for cases where it depends on how much room
    // the file's record happens to have.
    int resident_after; /* 1 resident, 0 not, -1 either */
};

void PrintTo(const OpsCase &c, std::ostream *os) { *os << c.what; }

// The seed is combined with the step number when the operation runs, so two writes in one case
// carry different data even with the default seed.
Op W(uint64_t at, uint64_t length, uint64_t seed = 7) { return {'w', at, length, seed}; }
// A truncation has no data, so its flags travel in the seed field and are cast back when it runs.
Op T(uint64_t size, uint32_t flags = 0) { return {'t', size, 0, flags}; }

/* `times` writes of `each` bytes, one after the other from `start`. */
std::vector<Op> appends(uint64_t start, int times, uint64_t each)
{
    std::vector<Op> ops;
    // Seeds differ by write, so pieces stored in the wrong order would be noticed. With 997 bytes
    // a piece, the end of the file falls on a different place in its cluster each time.
    for (int i = 0; i < times; i++)
        ops.push_back(W(start + i * each, each, 100 + i));
    return ops;
}

/* Single bytes at cluster ends and starts, pieces that end or start in the
 * middle of clusters, and a write over nearly all of a 300 KiB file. */
std::vector<Op> offset_classes()
{
    // With 4096-byte clusters, 4097 + 4095 ends exactly at 8192, while 8191 + 8194 takes one byte,
    // three... two whole clusters and one byte more. 307199 is the file's last byte and 307200 the
    // first beyond it. 311295 is the last byte of cluster 75, so two bytes there need a new
    // cluster. The long piece starts 5 bytes before cluster 48 and ends 5 bytes into cluster 64.
    return {W(0, 1), W(4095, 1), W(4096, 1), W(4097, 4095), W(8191, 8194), W(307199, 1), W(307200, 1),
            W(311295, 2), W(65536 * 3 - 5, 65546), W(1, 307000, 9)};
}

class StreamOps : public ::testing::TestWithParam<OpsCase> {};

/* Each case changes one file; then the volume must be consistent, the file
 * must read as the model, the other files as they were, and its $FILE_NAME
 * must carry its new sizes. */
TEST_P(StreamOps, ReadsBackAsTheModelSays)
{
    WT_REQUIRE_TOOLS();
    const OpsCase &c = GetParam();
    const Bytes &fixture = copied_volume();
    ASSERT_FALSE(fixture.empty());
    std::string img = copy_of(fixture, "ops");
    // The model starts with the bytes the fixture gave this file, and each operation is applied to
    // both sides.
    Model model{original(c.file)};
    {
        Mounted m(img, 0);
        ASSERT_EQ(0, m.rc);
        uint64_t rec = record_of(m.vol, c.file);
        ASSERT_NE(~0ull, rec);
        for (size_t i = 0; i < c.ops.size(); i++) {
            const Op &op = c.ops[i];
            if (op.kind == 'w') {
                // Adding the index keeps the data of each step distinct, so a write that was lost
                // or overwritten by the wrong step shows up.
                Bytes data = random_bytes(op.seed * 1000 + i, op.length);
                ASSERT_EQ(static_cast<int64_t>(op.length),
                          ntfs_stream_write(m.vol, rec, NTFS_AT_DATA, nullptr, 0, op.at, data.data(), data.size()))
                    << "op " << i << " " << ntfs_last_nospc();
                // Reached only once the engine has reported the full length, so the model never
                // runs ahead of the stream.
                model.write(op.at, data);
            } else {
                ASSERT_EQ(0, ntfs_stream_truncate(m.vol, rec, NTFS_AT_DATA, nullptr, 0, op.at,
                                                  static_cast<uint32_t>(op.seed)))
                    << "op " << i;
                model.truncate(op.at);
            }
            // Marking queues the record for the refresh of the sizes in its $FILE_NAME, which is
            // checked at the end. Without it those copies would keep the old sizes.
            ntfs_dup_mark(m.vol, rec);
            ntfs_op_end(m.vol);
        }
        /* The engine's own view before the write-back. */
        Bytes got;
        // A difference here lies in the engine's view of the stream. If this read matches and
        // ntfscat later does not, the fault is in what was written back.
        ASSERT_TRUE(engine_read(m.vol, rec, &got));
        EXPECT_EQ("equal", first_difference(model.data, got)) << "engine, before unmount";
        // Unmounted explicitly so that the result can be checked, and before the outside tools
        // open the image.
        ASSERT_EQ(0, m.unmount());
    }
    EXPECT_TRUE(volume_ok(img));
    Bytes got;
    ASSERT_TRUE(cat(img, c.file, &got));
    EXPECT_EQ("equal", first_difference(model.data, got)) << "ntfscat";
    /* The other files are untouched (read through their own runlists). */
    Mounted view(img, NTFS_MOUNT_READONLY);
    ASSERT_EQ(0, view.rc);
    for (const FileSpec &f : COPIED) {
        if (std::string(f.path) == c.file)
            continue;
        ASSERT_TRUE(engine_read(view.vol, record_of(view.vol, f.path), &got));
        EXPECT_EQ("equal", first_difference(random_bytes(f.seed, f.size), got)) << "bystander " << f.path;
    }
    std::string dump = info_file(img, c.file);
    if (c.resident_after >= 0) {
        std::string data = info_attr(dump, "$DATA");
        EXPECT_NE(std::string::npos, data.find(c.resident_after ? "Resident: \t\t Yes" : "Resident: \t\t No")) << data;
    }
    /* The sizes in $FILE_NAME follow the stream (a resident value counts
     * its size rounded up to 8 as allocated). */
    std::string name = info_attr(dump, "$FILE_NAME"), data = info_attr(dump, "$DATA");
    EXPECT_EQ(model.data.size(), info_number(name, "Data Size")) << name;
    bool resident = data.find("Resident: \t\t Yes") != std::string::npos;
    // A resident value of 100 bytes counts as (100 + 7) / 8 * 8 = 104. For a non-resident stream
    // the figure must equal the allocated size in its $DATA attribute.
    EXPECT_EQ(resident ? (model.data.size() + 7) / 8 * 8 : info_number(data, "Allocated size"),
              info_number(name, "Allocated Size"))
        << name << data;
}

// /data.bin holds 20000 bytes in five 4096-byte clusters, so 480 bytes of slack lie behind its
// end, and growth must not expose them. Shrinking and growing again has the same danger: after
// T(1) and T(50000) the old bytes from 1 on must read as zeros. The cases are named by number
// because a test name may not contain the spaces and punctuation of the descriptions.
INSTANTIATE_TEST_SUITE_P(
    Stream, StreamOps,
    ::testing::Values(
        OpsCase{"in place, inside one cluster", "/data.bin", {W(5, 10)}, 0},
        OpsCase{"across a cluster boundary", "/data.bin", {W(4090, 20)}, 0},
        OpsCase{"whole aligned clusters", "/data.bin", {W(4096, 8192)}, 0},
        OpsCase{"ending exactly at the end", "/data.bin", {W(19990, 10)}, 0},
        OpsCase{"growing from the end", "/data.bin", {W(20000, 5000)}, 0},
        OpsCase{"growing from inside past the end", "/data.bin", {W(18000, 30000)}, 0},
        OpsCase{"far past the end: zeros between", "/data.bin", {W(1 << 20, 100)}, 0},
        OpsCase{"initialized 4096, write at 1 MiB", "/four.bin", {T(2 << 20), W(1 << 20, 10)}, 0},
        OpsCase{"length 0 changes nothing", "/data.bin", {W(7000, 0), W(50000, 0)}, 0},
        OpsCase{"down to 1 byte, up again, write inside", "/data.bin", {T(1), T(50000), W(25000, 10)}, 0},
        OpsCase{"up without zeroing, then write past it", "/data.bin", {T(100000), W(200000, 50)}, 0},
        OpsCase{"up with zeroing, then write inside", "/data.bin", {T(100000, NTFS_TRUNCATE_ZERO), W(60000, 50)}, 0},
        OpsCase{"up without zeroing, then writes between initialized and data size", "/data.bin",
                {T(100000), W(60000, 50), W(15000, 10000), W(99990, 10)}, 0},
        OpsCase{"to 0 and written again", "/data.bin", {T(0), W(0, 5000)}, 0},
        OpsCase{"to the same size", "/data.bin", {T(20000)}, 0},
        OpsCase{"resident grows in its record", "/res.bin", {W(100, 200)}, 1},
        OpsCase{"resident written in place", "/res.bin", {W(10, 20)}, 1},
        OpsCase{"resident grows past the record", "/res.bin", {W(50, 5000)}, 0},
        OpsCase{"resident moved out by flag 1", "/res.bin", {T(100, NTFS_TRUNCATE_NONRESIDENT), W(3, 4)}, 0},
        OpsCase{"resident shrinks", "/res.bin", {T(10)}, 1},
        OpsCase{"resident grows by truncation", "/res.bin", {T(600)}, -1},
        OpsCase{"resident truncated past the record size", "/res.bin", {T(3000)}, 0},
        OpsCase{"empty resident: 10 bytes at 1000", "/empty.bin", {W(1000, 10)}, 0},
        OpsCase{"empty resident grows by many appends", "/empty.bin", appends(0, 40, 997), 0},
        OpsCase{"many appends", "/data.bin", appends(20000, 40, 997), 0},
        OpsCase{"a big write at an odd offset", "/big.bin", {W(12345, 300000)}, 0},
        OpsCase{"every offset class", "/big.bin", offset_classes(), 0},
        OpsCase{"cut inside a run, then grown", "/big.bin", {T(100001), W(150000, 70000)}, 0},
        OpsCase{"cut to one cluster's worth, then up with zeroing", "/ten.bin",
                {T(1), T(40960, NTFS_TRUNCATE_ZERO)}, 0}),
    [](const ::testing::TestParamInfo<OpsCase> &info) { return "case" + std::to_string(info.index); });


/* ---- single rules ------------------------------------------------------------ */

/* 10 bytes at 1000 of an empty resident value in a record without room for
 * 1010 bytes: non-resident in one 4096-byte cluster, 1000 zeros, the 10. */
TEST(Stream, EmptyResidentValueWrittenAt1000BecomesOneCluster)
{
    WT_REQUIRE_TOOLS();
    std::string img = copy_of(copied_volume(), "res1000");
    Bytes ten = random_bytes(40, 10);
    {
        Mounted m(img, 0);
        ASSERT_EQ(0, m.rc);
        uint64_t rec = record_of(m.vol, "/empty.bin");
        // The case needs a record with too little room for 1010 bytes. With more room the value
        // could stay resident, so the test stops here if the fixture ever changes.
        int64_t room = ntfs_record_room(m.vol, rec);
        ASSERT_GT(room, 0);
        ASSERT_LT(room, 1010) << "the record has room: the case does not arise";
        ASSERT_EQ(10, ntfs_stream_write(m.vol, rec, NTFS_AT_DATA, nullptr, 0, 1000, ten.data(), 10));
        ntfs_dup_mark(m.vol, rec);
        ASSERT_EQ(0, m.unmount());
    }
    EXPECT_TRUE(volume_ok(img));
    std::string data = info_attr(info_file(img, "/empty.bin"), "$DATA");
    EXPECT_NE(std::string::npos, data.find("Resident: \t\t No")) << data;
    // 1010 bytes round up to one cluster. The initialized size covers the 1000 bytes of gap too,
    // so these must really be zeros on disk and not the pattern left in free space.
    EXPECT_EQ(4096u, info_number(data, "Allocated size")) << data;
    EXPECT_EQ(1010u, info_number(data, "Data size"));
    EXPECT_EQ(1010u, info_number(data, "Initialized size"));
    // The model starts empty, so writing at 1000 also supplies the zeros in front.
    Model want;
    want.write(1000, ten);
    Bytes got;
    ASSERT_TRUE(cat(img, "/empty.bin", &got));
    EXPECT_EQ("equal", first_difference(want.data, got));
}

/* Writes inside the initialized size go to the device alone. */
TEST(Stream, WriteInsideInitializedSizeLeavesTheRecordAlone)
{
    WT_REQUIRE_TOOLS();
    MemMounted m(copied_volume());
    ASSERT_EQ(0, m.mount(0));
    uint64_t rec = record_of(m.vol, "/data.bin");
    // Flushes whatever mounting and the path lookup left behind, and the recorded calls are then
    // cleared, so that everything counted below comes from the one write.
    ASSERT_EQ(0, ntfs_sync(m.vol));
    m.mem->clear_calls();
    Bytes data = random_bytes(41, 5000);
    ASSERT_EQ(5000, ntfs_stream_write(m.vol, rec, NTFS_AT_DATA, nullptr, 0, 7000, data.data(), data.size()));
    // Bytes 7000 to 11999 lie inside the 20000 initialized ones, so no size changes and no cached
    // block may become dirty.
    EXPECT_EQ(0u, m.vol->cache_dirty);
    uint64_t written = 0;
    for (const DeviceCall &c : m.mem->calls())
        if (c.op == 'w')
            written += c.length;
    // Sums lengths instead of counting calls, so the write may be split in any way. A cluster
    // written whole around a partial change would raise the sum above 5000.
    EXPECT_EQ(5000u, written);
}

/* Truncating a 10-cluster stream to 1 byte keeps one cluster; the other
 * nine stay marked used until the next flush. */
TEST(Stream, TruncatedClustersAreFreedAtTheNextFlush)
{
    WT_REQUIRE_TOOLS();
    std::string img = copy_of(copied_volume(), "ten");
    {
        Mounted m(img, 0);
        ASSERT_EQ(0, m.rc);
        ntfs_volume *vol = m.vol;
        uint64_t rec = record_of(vol, "/ten.bin");
        ntfs_attr *h = nullptr;
        ASSERT_EQ(0, ntfs_attr_get(vol, rec, NTFS_AT_DATA, &h));
        ASSERT_EQ(10u, ntfs_rl_end(&h->rl));
        // A single run lets the test name the clusters by number: first to first + 9.
        ASSERT_EQ(1u, h->rl.count) << "ntfscp made it in pieces: the test expects one run";
        // Copied out before the handle is given back, because the truncation below changes the
        // stream's runlist.
        uint64_t first = static_cast<uint64_t>(h->rl.runs[0].lcn);
        ntfs_attr_put(vol, h);
        ntfs_statfs_info before, after;
        ASSERT_EQ(0, ntfs_statfs(vol, &before));
        ASSERT_EQ(0, ntfs_stream_truncate(vol, rec, NTFS_AT_DATA, nullptr, 0, 1, 0));
        ASSERT_EQ(0, ntfs_attr_get(vol, rec, NTFS_AT_DATA, &h));
        EXPECT_EQ(1u, ntfs_rl_end(&h->rl));
        EXPECT_EQ(4096u, h->allocated_size);
        EXPECT_EQ(1u, h->data_size);
        ntfs_attr_put(vol, h);
        // The nine clusters are waiting and not yet free, so the space cannot be given to another
        // file while the record on disk may still point to it.
        EXPECT_EQ(9u, vol->pending_clusters);
        // The bitmap holds one bit per cluster, with cluster c in byte c / 8 at bit c % 8. Cluster
        // first is left out of the loop because the stream keeps it.
        for (uint64_t c = first + 1; c < first + 10; c++)
            EXPECT_TRUE((vol->bitmap[c >> 3] >> (c & 7)) & 1) << "cluster " << c << " released before the flush";
        ASSERT_EQ(0, ntfs_statfs(vol, &after));
        // The reported free space already includes the pending clusters, although their bits are
        // still set.
        EXPECT_EQ(before.free_clusters + 9, after.free_clusters);
        ntfs_dup_mark(vol, rec);
        ASSERT_EQ(0, ntfs_sync(vol));
        EXPECT_EQ(0u, vol->pending_clusters);
        // The flush has written the shorter runlist, so the bits can now be cleared.
        for (uint64_t c = first + 1; c < first + 10; c++)
            EXPECT_FALSE((vol->bitmap[c >> 3] >> (c & 7)) & 1) << "cluster " << c;
        ASSERT_EQ(0, m.unmount());
    }
    EXPECT_TRUE(volume_ok(img));
    Bytes got;
    ASSERT_TRUE(cat(img, "/ten.bin", &got));
    // The one byte left must be the first byte of the original. This relies on the generator
    // giving the same first byte for length 1 as for the full 40960.
    EXPECT_EQ("equal", first_difference(Bytes(1, random_bytes(24, 1)[0]), got));
}

TEST(Stream, OffsetsAndSizesBeyondTheSignedRangeAreRefused)
{
    WT_REQUIRE_TOOLS();
    MemMounted m(copied_volume());
    ASSERT_EQ(0, m.mount(0));
    uint64_t rec = record_of(m.vol, "/data.bin");
    uint8_t buf[20] = {};
    // The largest signed 64-bit value, which is the highest size a stream may reach.
    const uint64_t max = 0x7FFFFFFFFFFFFFFFull;
    EXPECT_EQ(NTFS_EFBIG, ntfs_stream_write(m.vol, rec, NTFS_AT_DATA, nullptr, 0, max + 1, buf, 1));
    // The offset is valid here but the end, max + 10, is not.
    EXPECT_EQ(NTFS_EFBIG, ntfs_stream_write(m.vol, rec, NTFS_AT_DATA, nullptr, 0, max - 10, buf, 20));
    // The end wraps around to 1, so comparing the sum alone would let this through.
    EXPECT_EQ(NTFS_EFBIG, ntfs_stream_write(m.vol, rec, NTFS_AT_DATA, nullptr, 0, UINT64_MAX, buf, 2));
    // An empty write succeeds whatever its offset, so the length has to be looked at before the
    // range.
    EXPECT_EQ(0, ntfs_stream_write(m.vol, rec, NTFS_AT_DATA, nullptr, 0, UINT64_MAX, buf, 0));
    EXPECT_EQ(NTFS_EFBIG, ntfs_stream_truncate(m.vol, rec, NTFS_AT_DATA, nullptr, 0, max + 1, 0));
    // The refusals come before any change: no cached block has become dirty.
    EXPECT_EQ(0u, m.vol->cache_dirty);
}

/* A file is marked for the refresh on every write but refreshed once; then
 * its $FILE_NAME and its entry in the root index carry its new sizes. */
TEST(Stream, DuplicatedInformationIsRefreshedOncePerFlush)
{
    WT_REQUIRE_TOOLS();
    std::string img = copy_of(copied_volume(), "dup");
    uint64_t size = 20000;
    {
        Mounted m(img, 0);
        ASSERT_EQ(0, m.rc);
        uint64_t rec = record_of(m.vol, "/data.bin");
        for (int i = 0; i < 10; i++) {
            Bytes more = random_bytes(50 + i, 3000);
            ASSERT_EQ(3000, ntfs_stream_write(m.vol, rec, NTFS_AT_DATA, nullptr, 0, size, more.data(), 3000));
            size += 3000;
            ntfs_dup_mark(m.vol, rec);
            ntfs_op_end(m.vol);
        }
        // Ten marks on the same record make one entry, so the refresh costs one pass per flush
        // however many writes there were.
        EXPECT_EQ(1u, m.vol->dup_count);
        ASSERT_EQ(0, ntfs_sync(m.vol));
        EXPECT_EQ(0u, m.vol->dup_count);
        ASSERT_EQ(0, m.unmount());
    }
    EXPECT_TRUE(volume_ok(img));
    std::string dump = info_file(img, "/data.bin");
    std::string name = info_attr(dump, "$FILE_NAME"), data = info_attr(dump, "$DATA");
    // Ten writes of 3000 bytes bring the size from 20000 to 50000.
    EXPECT_EQ(size, info_number(name, "Data Size")) << name;
    EXPECT_EQ(info_number(data, "Allocated size"), info_number(name, "Allocated Size")) << name << data;

    Mounted view(img, NTFS_MOUNT_READONLY);
    ASSERT_EQ(0, view.rc);
    struct Found {
        // Starts at a value no file has, so an entry that is never found fails the test as well.
        uint64_t size = ~0ull;
    } found;
    // The callback has no captures and gets its target through the user pointer. The name comes
    // with its length, which is used to build the string, and returning 0 lets the listing go on.
    ASSERT_EQ(0, ntfs_readdir(view.vol, NTFS_ROOT_RECORD, 0,
                              [](void *user, const ntfs_dirent *d, char *, uint64_t) {
                                  if (std::string(d->name, d->name_length) == "data.bin")
                                      static_cast<Found *>(user)->size = d->size;
                                  return 0;
                              },
                              &found));
    EXPECT_EQ(size, found.size) << "the root index entry keeps the old size";
}

/* ---- failures leave streams as they were -------------------------------------------- */

/* Grows /big.bin over all free space (no zeroing), so that nothing is left. */
void fill_volume(ntfs_volume *vol, uint64_t leave = 0)
{
    uint64_t rec = record_of(vol, "/big.bin");
    ASSERT_NE(~0ull, rec);
    ntfs_attr *h = nullptr;
    ASSERT_EQ(0, ntfs_attr_get(vol, rec, NTFS_AT_DATA, &h));
    // Counts from the allocated size and not the data size, so the growth takes exactly the free
    // clusters minus those to leave. Counting from the data size would lose the unused part of the
    // last cluster.
    uint64_t size = h->allocated_size + (vol->free_clusters - leave) * vol->cluster_size;
    ntfs_attr_put(vol, h);
    ASSERT_EQ(0, ntfs_stream_truncate(vol, rec, NTFS_AT_DATA, nullptr, 0, size, 0)) << ntfs_last_nospc();
    // An ASSERT in a helper ends only the helper. Callers wrap the call in ASSERT_NO_FATAL_FAILURE
    // so that the test stops too.
    ASSERT_EQ(leave, vol->free_clusters);
    // Flushes the setup, so that the failing operation starts without any pending work.
    ASSERT_EQ(0, ntfs_sync(vol));
}

struct Failing {
    const char *what;
    const char *file;
    uint64_t leave; /* free clusters left */
    uint64_t at, length;
};

void PrintTo(const Failing &c, std::ostream *os) { *os << c.what; }

class FailedGrowth : public ::testing::TestWithParam<Failing> {};

TEST_P(FailedGrowth, LeavesTheStreamAndTheFreeSpaceAsTheyWere)
{
    WT_REQUIRE_TOOLS();
    const Failing &c = GetParam();
    std::string img = copy_of(copied_volume(), "nospace");
    Bytes before_record;
    {
        Mounted m(img, 0);
        ASSERT_EQ(0, m.rc);
        ntfs_volume *vol = m.vol;
        ASSERT_NO_FATAL_FAILURE(fill_volume(vol, c.leave));
        uint64_t rec = record_of(vol, c.file);
        ntfs_cache_entry *e = nullptr;
        ASSERT_EQ(0, ntfs_mft_open(vol, rec, &e));
        // Copies the raw record, since the cache entry is given back on the next line. Comparing
        // all bytes later also catches a change that no size or runlist check would see.
        before_record.assign(e->data, e->data + vol->record_size);
        ntfs_cache_put(vol, e);
        ntfs_statfs_info st0, st1;
        ASSERT_EQ(0, ntfs_statfs(vol, &st0));
        Bytes data = random_bytes(60, c.length);
        // Growth is tried both ways to the same final size: by a write, and by a truncation that
        // carries no data.
        EXPECT_EQ(NTFS_ENOSPC, ntfs_stream_write(vol, rec, NTFS_AT_DATA, nullptr, 0, c.at, data.data(), data.size()));
        EXPECT_EQ(NTFS_ENOSPC, ntfs_stream_truncate(vol, rec, NTFS_AT_DATA, nullptr, 0, c.at + c.length, 0));
        ASSERT_EQ(0, ntfs_statfs(vol, &st1));
        // Clusters taken before the shortage was noticed have to be returned, or each failed write
        // would lose space.
        EXPECT_EQ(st0.free_clusters, st1.free_clusters) << "clusters of the failed growth were kept";
        ASSERT_EQ(0, ntfs_mft_open(vol, rec, &e));
        EXPECT_TRUE(std::equal(before_record.begin(), before_record.end(), e->data)) << "the record changed";
        ntfs_cache_put(vol, e);
        Bytes got;
        ASSERT_TRUE(engine_read(vol, rec, &got));
        // Read through the engine first, while its cached state from the failure is still in use,
        // and once more by ntfscat after the unmount.
        EXPECT_EQ("equal", first_difference(original(c.file), got));
        ASSERT_EQ(0, m.unmount());
    }
    EXPECT_TRUE(volume_ok(img));
    Bytes got;
    ASSERT_TRUE(cat(img, c.file, &got));
    EXPECT_EQ("equal", first_difference(original(c.file), got));
}

// The first case needs 257 clusters in all, 252 more than the five it has, with 10 free. The
// second needs 15, so the 3 free ones cover only part of the growth. The third needs two clusters
// for 5050 bytes and finds none, so the value has to stay in its record.
INSTANTIATE_TEST_SUITE_P(Stream, FailedGrowth,
                         ::testing::Values(Failing{"non-resident, far past the end", "/data.bin", 10, 1 << 20, 100},
                                           Failing{"non-resident, some clusters there", "/data.bin", 3, 20000, 40000},
                                           Failing{"resident to non-resident", "/res.bin", 0, 50, 5000}));

/*
 * A stream grown into single free clusters has more runs than its record
 * can describe: it is rewritten into fewer runs. With room held only by
 * pending frees, the allocation writes everything back first; asking for
 * more than the free and pending clusters together, the growth fails and
 * leaves the stream as it was.
 */
class FragmentedGrowth : public ::testing::TestWithParam<bool> {};

TEST_P(FragmentedGrowth, IsMadeContiguousOrUndone)
{
    WT_REQUIRE_TOOLS();
    // true makes the growth fit once the pending clusters are released; false asks for one cluster
    // more than even those provide.
    const bool room = GetParam();
    std::string img = copy_of(copied_volume(), "contiguous");
    const uint64_t gaps = 300;
    Model model{original("/data.bin")};
    {
        Mounted m(img, 0);
        ASSERT_EQ(0, m.rc);
        ntfs_volume *vol = m.vol;
        uint64_t rf = record_of(vol, "/data.bin"), rh = record_of(vol, "/big.bin");
        /* H: 512 contiguous clusters, soon given up (or only its own 75). */
        if (room) {
            // Grows /big.bin to 512 clusters so that giving them up later leaves more space than
            // the rewritten stream needs. The flush after it leaves nothing pending.
            ASSERT_EQ(0, ntfs_stream_truncate(vol, rh, NTFS_AT_DATA, nullptr, 0, 512 * 4096, 0));
            ASSERT_EQ(0, ntfs_sync(vol));
        }
        /* Every free cluster taken but every other one of a stretch. */
        uint64_t start = ntfs_bitmap_next_clear(vol->bitmap, 0, vol->clusters);
        // Looks for the first stretch of 600 clear bits, moving on from one clear bit to the next.
        // The assertion after the loop stops the test if the volume has no such stretch.
        while (start < vol->clusters && ntfs_bitmap_clear_run(vol->bitmap, start, vol->clusters, 2 * gaps) < 2 * gaps)
            start = ntfs_bitmap_next_clear(vol->bitmap, start + 1, vol->clusters);
        ASSERT_LT(start, vol->clusters);
        std::vector<std::pair<uint64_t, uint64_t>> reserved;
        for (uint64_t c = 0; c < vol->clusters; c++) {
            if ((vol->bitmap[c >> 3] >> (c & 7)) & 1)
                continue;
            // Clusters at even distances from start stay free and their neighbours are taken,
            // which leaves 300 single clusters and no two of them adjacent.
            if (c >= start && c < start + 2 * gaps && (c - start) % 2 == 0)
                continue;
            // Setting the bit does not touch the counter, so the two are changed together to keep
            // the engine's accounting right.
            ntfs_bitmap_set_range(vol, c, 1, 1);
            vol->free_clusters--;
            reserved.push_back({c, 1});
        }
        ASSERT_EQ(gaps, vol->free_clusters);
        // These clusters are pending and not free, so the allocator cannot use them before a
        // flush. The growth therefore starts with nothing but the 300 single clusters.
        ASSERT_EQ(0, ntfs_stream_truncate(vol, rh, NTFS_AT_DATA, nullptr, 0, 0, 0));
        ASSERT_EQ(room ? 512u : 75u, vol->pending_clusters);
        ntfs_statfs_info st0, st1;
        ASSERT_EQ(0, ntfs_statfs(vol, &st0));

        uint64_t size = model.data.size();
        // The file already has 5 clusters. With room it grows to 305, which uses up every single
        // cluster and gives a run for each. Without room it grows to 5 + 300 + 75 + 1 = 381, one
        // more than exist. Subtracting the size turns the total into the bytes to append.
        uint64_t grow = (5 + gaps + (room ? 0 : vol->pending_clusters + 1)) * 4096 - size;
        Bytes more = random_bytes(70, grow);
        int64_t rc = ntfs_stream_write(vol, rf, NTFS_AT_DATA, nullptr, 0, size, more.data(), more.size());
        ntfs_attr *h = nullptr;
        ASSERT_EQ(0, ntfs_attr_get(vol, rf, NTFS_AT_DATA, &h));
        if (room) {
            ASSERT_EQ(static_cast<int64_t>(grow), rc) << ntfs_last_nospc();
            model.write(size, more);
            // Up to two runs are accepted, as the rewritten stream need not come out as one piece.
            // What matters is that it no longer has hundreds.
            EXPECT_LE(h->rl.count, 2u) << "the stream was not rewritten into fewer runs";
        } else {
            EXPECT_EQ(NTFS_ENOSPC, rc);
            // The runlist and all three sizes must be back at their starting values, not only the
            // data size a reader would notice.
            EXPECT_EQ(5u, ntfs_rl_end(&h->rl));
            EXPECT_EQ(20480u, h->allocated_size);
            EXPECT_EQ(20000u, h->data_size);
            EXPECT_EQ(20000u, h->initialized_size);
            ASSERT_EQ(0, ntfs_statfs(vol, &st1));
            EXPECT_EQ(st0.free_clusters, st1.free_clusters) << "the clusters of the failed growth were kept";
        }
        ntfs_attr_put(vol, h);
        Bytes got;
        ASSERT_TRUE(engine_read(vol, rf, &got));
        EXPECT_EQ("equal", first_difference(model.data, got));

        // No file owns the reserved clusters, so they are released before the unmount; otherwise
        // the volume check would find them in use by nothing.
        for (const auto &r : reserved)
            ntfs_cluster_free(vol, r.first, r.second);
        ntfs_dup_mark(vol, rf);
        ntfs_dup_mark(vol, rh);
        ASSERT_EQ(0, m.unmount());
    }
    EXPECT_TRUE(volume_ok(img));
    Bytes got;
    ASSERT_TRUE(cat(img, "/data.bin", &got));
    EXPECT_EQ("equal", first_difference(model.data, got));
    ASSERT_TRUE(cat(img, "/big.bin", &got));
    // /big.bin was cut to 0 in both variants, and a failed growth elsewhere must not undo that.
    EXPECT_TRUE(got.empty());
}

INSTANTIATE_TEST_SUITE_P(Stream, FragmentedGrowth, ::testing::Bool());

/* ---- named streams and room in the record ----------------------------------------- */

int64_t write_named(ntfs_volume *vol, uint64_t rec, const std::string &name, uint64_t at, const Bytes &data)
{
    // The name length is counted in UTF-16 units, not bytes. The result is the engine's own: the
    // number of bytes written or an error.
    std::vector<uint16_t> u = u16(name);
    return ntfs_stream_write(vol, rec, NTFS_AT_DATA, u.data(), static_cast<uint32_t>(u.size()), at, data.data(),
                             data.size());
}

// Answers false for a stream that does not exist as well as for a non-resident one, so a test that
// expects false relies on the stream having been created before.
bool named_is_resident(ntfs_volume *vol, uint64_t rec, const std::string &name)
{
    std::vector<uint16_t> u = u16(name);
    ntfs_attr *h = nullptr;
    if (ntfs_attr_get_named(vol, rec, NTFS_AT_DATA, u.data(), static_cast<uint32_t>(u.size()), &h) != 0)
        return false;
    bool resident = !h->non_resident;
    ntfs_attr_put(vol, h);
    return resident;
}

/* Named streams made, grown and removed by the engine, read by ntfscat. */
TEST(NamedStreams, CreateWriteAndRemove)
{
    WT_REQUIRE_TOOLS();
    std::string img = copy_of(copied_volume(), "named");
    Bytes a = random_bytes(80, 30000), b = random_bytes(81, 50), c = random_bytes(82, 9000);
    {
        Mounted m(img, 0);
        ASSERT_EQ(0, m.rc);
        ntfs_volume *vol = m.vol;
        uint64_t rec = record_of(vol, "/data.bin");
        std::vector<uint16_t> na = u16("alpha"), nb = u16("beta"), nc = u16("gamma"), nx = u16("nothere");
        ASSERT_EQ(0, ntfs_stream_create(vol, rec, NTFS_AT_DATA, na.data(), 5));
        EXPECT_EQ(NTFS_EEXIST, ntfs_stream_create(vol, rec, NTFS_AT_DATA, na.data(), 5));
        EXPECT_EQ(NTFS_EEXIST, ntfs_stream_create(vol, rec, NTFS_AT_DATA, nullptr, 0)) << "the unnamed stream exists";
        ASSERT_EQ(0, ntfs_stream_create(vol, rec, NTFS_AT_DATA, nb.data(), 4));
        ASSERT_EQ(0, ntfs_stream_create(vol, rec, NTFS_AT_DATA, nc.data(), 5));
        std::vector<uint16_t> upper = u16("ALPHA");
        // The name differs from "alpha" in case alone and still makes a second stream. Both exist
        // side by side until this one is removed.
        EXPECT_EQ(0, ntfs_stream_create(vol, rec, NTFS_AT_DATA, upper.data(), 5)) << "names are compared exactly";
        EXPECT_EQ(static_cast<int64_t>(a.size()), write_named(vol, rec, "alpha", 0, a));
        EXPECT_EQ(static_cast<int64_t>(b.size()), write_named(vol, rec, "beta", 0, b));
        EXPECT_TRUE(named_is_resident(vol, rec, "beta"));
        EXPECT_EQ(static_cast<int64_t>(c.size()), write_named(vol, rec, "gamma", 0, c));
        ASSERT_EQ(0, ntfs_sync(vol));
        ntfs_statfs_info st0, st1;
        ASSERT_EQ(0, ntfs_statfs(vol, &st0));
        EXPECT_EQ(0, ntfs_stream_remove(vol, rec, NTFS_AT_DATA, nc.data(), 5));
        EXPECT_EQ(0, ntfs_stream_remove(vol, rec, NTFS_AT_DATA, upper.data(), 5));
        ASSERT_EQ(0, ntfs_statfs(vol, &st1));
        // 9000 bytes take three clusters of 4096. "ALPHA" was never written, is still an empty
        // resident value and gives nothing back.
        EXPECT_EQ(st0.free_clusters + 3, st1.free_clusters) << "gamma's 3 clusters";
        // A removed stream and one that never existed get the same answer.
        EXPECT_EQ(NTFS_ENOATTR, ntfs_stream_remove(vol, rec, NTFS_AT_DATA, nc.data(), 5));
        EXPECT_EQ(NTFS_ENOATTR, ntfs_stream_remove(vol, rec, NTFS_AT_DATA, nx.data(), 7));
        ntfs_dup_mark(vol, rec);
        ASSERT_EQ(0, m.unmount());
    }
    EXPECT_TRUE(volume_ok(img));
    Bytes got;
    ASSERT_TRUE(cat(img, "/data.bin", &got, "alpha"));
    EXPECT_EQ("equal", first_difference(a, got));
    ASSERT_TRUE(cat(img, "/data.bin", &got, "beta"));
    EXPECT_EQ("equal", first_difference(b, got));
    ASSERT_TRUE(cat(img, "/data.bin", &got));
    EXPECT_EQ("equal", first_difference(original("/data.bin"), got));
    std::vector<std::pair<uint32_t, std::string>> attrs;
    // Lists the record's attributes with an outside tool, so a removed stream cannot hide behind a
    // lookup that merely skips it.
    ASSERT_TRUE(oracle_record_attrs(img, record_of_path(img, "/data.bin"), &attrs));
    for (const auto &t : attrs)
        EXPECT_TRUE(t.second != "gamma" && t.second != "ALPHA") << "removed stream " << t.second << " is still there";
}

/* Removing and making again a stream of the same name (and the unnamed
 * one) never brings back the old value's clusters or sizes. */
TEST(NamedStreams, RemadeStreamsStartEmpty)
{
    WT_REQUIRE_TOOLS();
    std::string img = copy_of(copied_volume(), "remade");
    Bytes small = random_bytes(84, 10), unnamed = random_bytes(85, 6000);
    {
        Mounted m(img, 0);
        ASSERT_EQ(0, m.rc);
        ntfs_volume *vol = m.vol;
        uint64_t rec = record_of(vol, "/data.bin");
        std::vector<uint16_t> n = u16("n");
        ASSERT_EQ(0, ntfs_stream_create(vol, rec, NTFS_AT_DATA, n.data(), 1));
        // Large enough to be non-resident, so the removal has a runlist and five clusters to drop.
        // The 10 bytes written after it must not see either.
        ASSERT_EQ(20000, write_named(vol, rec, "n", 0, random_bytes(86, 20000)));
        ASSERT_EQ(0, ntfs_stream_remove(vol, rec, NTFS_AT_DATA, n.data(), 1));
        ASSERT_EQ(0, ntfs_stream_create(vol, rec, NTFS_AT_DATA, n.data(), 1));
        ASSERT_EQ(10, write_named(vol, rec, "n", 0, small));
        ntfs_attr *h = nullptr;
        ASSERT_EQ(0, ntfs_attr_get_named(vol, rec, NTFS_AT_DATA, n.data(), 1, &h));
        EXPECT_EQ(10u, h->data_size);
        ntfs_attr_put(vol, h);

        ASSERT_EQ(0, ntfs_stream_remove(vol, rec, NTFS_AT_DATA, nullptr, 0));
        Bytes none;
        // Either outcome is accepted: the read may fail, or succeed with no bytes. Old contents
        // are what must not come back.
        EXPECT_FALSE(engine_read(vol, rec, &none) && !none.empty());
        ASSERT_EQ(0, ntfs_stream_create(vol, rec, NTFS_AT_DATA, nullptr, 0));
        ASSERT_EQ(0, ntfs_attr_get(vol, rec, NTFS_AT_DATA, &h));
        EXPECT_EQ(0u, h->data_size);
        // A stream made anew starts resident and empty, even where the removed one had clusters.
        EXPECT_FALSE(h->non_resident);
        ntfs_attr_put(vol, h);
        ASSERT_EQ(static_cast<int64_t>(unnamed.size()),
                  ntfs_stream_write(vol, rec, NTFS_AT_DATA, nullptr, 0, 0, unnamed.data(), unnamed.size()));
        ntfs_dup_mark(vol, rec);
        ASSERT_EQ(0, m.unmount());
    }
    EXPECT_TRUE(volume_ok(img));
    Bytes got;
    ASSERT_TRUE(cat(img, "/data.bin", &got, "n"));
    EXPECT_EQ("equal", first_difference(small, got));
    ASSERT_TRUE(cat(img, "/data.bin", &got));
    EXPECT_EQ("equal", first_difference(unnamed, got));
}

/* A record full of resident values: a new stream gets room by moving the
 * largest value of 64 bytes or more out; with none left to move, the file
 * gets an attribute list and an extension record. */
TEST(NamedStreams, CreatingInAFullRecordMakesRoom)
{
    WT_REQUIRE_TOOLS();
    std::string img = copy_of(copied_volume(), "fullrec");
    // Name and expected contents of each stream created, in order. Entry 0 is "big", and the loops
    // below rely on that.
    std::vector<std::pair<std::string, Bytes>> made;
    {
        Mounted m(img, 0);
        ASSERT_EQ(0, m.rc);
        ntfs_volume *vol = m.vol;
        uint64_t rec = record_of(vol, "/empty.bin");
        /* Fill the record with one 200-byte value and then 40-byte ones. */
        std::vector<uint16_t> big = u16("big");
        ASSERT_EQ(0, ntfs_stream_create(vol, rec, NTFS_AT_DATA, big.data(), 3));
        made.push_back({"big", random_bytes(87, 200)});
        ASSERT_EQ(200, write_named(vol, rec, "big", 0, made.back().second));
        // Stops while there is still room for one more such value, so that none of these streams
        // pushes "big" out. The assertion inside the loop checks this each time.
        for (int i = 0; ntfs_record_room(vol, rec) >= 80; i++) {
            std::string name = "f" + std::to_string(i);
            std::vector<uint16_t> u = u16(name);
            ASSERT_EQ(0, ntfs_stream_create(vol, rec, NTFS_AT_DATA, u.data(), static_cast<uint32_t>(u.size())));
            made.push_back({name, random_bytes(88 + i, 40)});
            ASSERT_EQ(40, write_named(vol, rec, name, 0, made.back().second));
            ASSERT_TRUE(named_is_resident(vol, rec, "big"));
        }
        /* No room for one more attribute header: "big" moves out. */
        std::string name = "g";
        // Empty streams use up the rest in small steps. Each name is one letter longer than the
        // last, which keeps the names distinct.
        while (ntfs_record_room(vol, rec) >= 32) {
            std::vector<uint16_t> u = u16(name);
            ASSERT_EQ(0, ntfs_stream_create(vol, rec, NTFS_AT_DATA, u.data(), static_cast<uint32_t>(u.size())));
            made.push_back({name, {}});
            name += "g";
        }
        ASSERT_TRUE(named_is_resident(vol, rec, "big"));
        std::vector<uint16_t> u = u16("last");
        // With less than 32 bytes left, the new stream cannot be added as things are. "big" is the
        // only value of 64 bytes or more, so it is the one to go.
        EXPECT_EQ(0, ntfs_stream_create(vol, rec, NTFS_AT_DATA, u.data(), 4));
        made.push_back({"last", {}});
        EXPECT_FALSE(named_is_resident(vol, rec, "big")) << "room was not made from the 200-byte value";
        /* Now only values under 64 bytes are left: once not even a header
         * fits, a new stream starts an attribute list and other attributes
         * move out to an extension record. */
        std::string more = "h";
        while (ntfs_record_room(vol, rec) >= 32) {
            std::vector<uint16_t> h = u16(more);
            ASSERT_EQ(0, ntfs_stream_create(vol, rec, NTFS_AT_DATA, h.data(), static_cast<uint32_t>(h.size())));
            made.push_back({more, {}});
            more += "h";
            // Bounds the loop, in case creating streams ever stops using up the record's room.
            ASSERT_LT(more.size(), 40u);
        }
        // Moving "big" must have been enough. The others are too small to be moved and have to be
        // in place still, before the record overflows for good.
        for (const auto &s : made) {
            if (s.first != "big") {
                ASSERT_TRUE(named_is_resident(vol, rec, s.first)) << s.first << ": moved while values of 64 bytes were left";
            }
        }
        std::vector<uint16_t> n = u16("n");
        // Nothing can be turned non-resident to make room now, so this creation succeeds only by
        // spreading the attributes over more than one record.
        ASSERT_EQ(0, ntfs_stream_create(vol, rec, NTFS_AT_DATA, n.data(), 1)) << ntfs_last_nospc();
        made.push_back({"n", random_bytes(89, 3000)});
        EXPECT_EQ(3000, write_named(vol, rec, "n", 0, made.back().second)) << ntfs_last_nospc();
        /* the small values still grow, wherever they now live */
        for (size_t i = 1; i < made.size() && made[i].first[0] == 'f'; i++) {
            Bytes eight = random_bytes(200 + i, 8);
            ASSERT_EQ(8, write_named(vol, rec, made[i].first, 40, eight)) << made[i].first << " " << ntfs_last_nospc();
            made[i].second.insert(made[i].second.end(), eight.begin(), eight.end());
        }
        // No step may have put the volume into its failed state, even where the call itself
        // succeeded.
        EXPECT_EQ(0, vol->failed);
        ntfs_dup_mark(vol, rec);
        ASSERT_EQ(0, m.unmount());
    }
    EXPECT_TRUE(volume_ok(img));
    EXPECT_TRUE(nt::engine_check_clean(img));
    uint64_t rec = record_of_path(img, "/empty.bin");
    std::vector<std::pair<uint32_t, std::string>> attrs;
    ASSERT_TRUE(oracle_record_attrs(img, rec, &attrs));
    // Confirms that the overflow really happened; without an attribute list the steps above would
    // have tested an ordinary record.
    EXPECT_TRUE(std::any_of(attrs.begin(), attrs.end(),
                            [](const auto &a) { return a.first == NTFS_AT_ATTRIBUTE_LIST; }))
        << info(img, rec);
    for (const auto &s : made) {
        Bytes got;
        ASSERT_TRUE(cat(img, "/empty.bin", &got, s.first)) << s.first;
        EXPECT_EQ("equal", first_difference(s.second, got)) << s.first;
    }
    Bytes got;
    ASSERT_TRUE(cat(img, "/empty.bin", &got));
    EXPECT_TRUE(got.empty());
}

/* Room is made by moving the largest resident $DATA values of 64 bytes or
 * more out of the record; smaller ones never move. */
TEST(NamedStreams, MakingRoomMovesOnlyLargeValues)
{
    WT_REQUIRE_TOOLS();
    std::string img = copy_of(copied_volume(), "room");
    struct Named {
        const char *name;
        size_t size;
    };
    // 63 lies just under the 64-byte limit and 80 over it. With the 100-byte unnamed value of
    // /res.bin the candidates are 150, 100 and 80, in the order they should move.
    const Named streams[] = {{"s1", 40}, {"s3", 63}, {"m", 80}, {"l", 150}};
    {
        Mounted m(img, 0);
        ASSERT_EQ(0, m.rc);
        ntfs_volume *vol = m.vol;
        uint64_t rec = record_of(vol, "/res.bin");
        for (const Named &s : streams) {
            std::vector<uint16_t> u = u16(s.name);
            ASSERT_EQ(0, ntfs_stream_create(vol, rec, NTFS_AT_DATA, u.data(), static_cast<uint32_t>(u.size())));
            ASSERT_EQ(static_cast<int64_t>(s.size),
                      write_named(vol, rec, s.name, 0, random_bytes(90 + s.size, s.size)));
            ASSERT_TRUE(named_is_resident(vol, rec, s.name)) << s.name;
        }
        int64_t room = ntfs_record_room(vol, rec);
        ASSERT_GT(room, 0);
        // Asks for 50 bytes more than are free. Moving the 150-byte value brings more than that,
        // so the two other candidates have to stay.
        ASSERT_EQ(0, ntfs_make_room(vol, rec, static_cast<uint32_t>(room + 50)));
        EXPECT_GE(ntfs_record_room(vol, rec), room + 50);
        EXPECT_FALSE(named_is_resident(vol, rec, "l")) << "the largest value moves first";
        EXPECT_TRUE(named_is_resident(vol, rec, "m")) << "enough room after the first: nothing more moves";

        // No record can offer its whole size as room, so this request always fails, but only after
        // every candidate has been moved. The moves are kept: an error here does not mean that the
        // record is unchanged.
        EXPECT_EQ(NTFS_ENOSPC, ntfs_make_room(vol, rec, vol->record_size));
        EXPECT_FALSE(named_is_resident(vol, rec, "m"));
        for (const char *small : {"s1", "s3"})
            EXPECT_TRUE(named_is_resident(vol, rec, small)) << small << ": values under 64 bytes never move";
        EXPECT_FALSE(named_is_resident(vol, rec, "")) << "the unnamed value (100 bytes) moves as well";
        ntfs_dup_mark(vol, rec);
        ASSERT_EQ(0, m.unmount());
    }
    EXPECT_TRUE(volume_ok(img));
    Bytes got;
    ASSERT_TRUE(cat(img, "/res.bin", &got));
    EXPECT_EQ("equal", first_difference(original("/res.bin"), got));
    for (const Named &s : streams) {
        ASSERT_TRUE(cat(img, "/res.bin", &got, s.name));
        EXPECT_EQ("equal", first_difference(random_bytes(90 + s.size, s.size), got)) << s.name;
    }
}

/* ---- files the ntfs-3g mount makes: sparse, compressed, attribute lists --------- */

bool put_at(const std::string &path, const Bytes &data, uint64_t offset, bool create = true)
{
    // There is no O_TRUNC, so a second call on the same path adds to the file. Writing at an
    // offset past the end leaves the range before it unwritten, which is how the sparse files get
    // their holes.
    int fd = open(path.c_str(), O_WRONLY | (create ? O_CREAT : 0) | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = pwrite(fd, data.data() + done, data.size() - done, static_cast<off_t>(offset + done));
        // A write may take fewer bytes than asked, so the loop goes on from where it stopped. A
        // result of 0 counts as failure, since it would otherwise loop for ever.
        if (n <= 0) {
            close(fd);
            return false;
        }
        done += static_cast<size_t>(n);
    }
    // Closing can still report a write error, so its result is part of the answer.
    return close(fd) == 0;
}

// The lines repeat after 50, so the text compresses well. The last line is cut to give exactly n
// bytes, and the same n always gives the same text.
Bytes text_bytes(size_t n)
{
    std::string s;
    for (int i = 0; s.size() < n; i++)
        s += "a compressible line of text, number " + std::to_string(i % 50) + "\n";
    s.resize(n);
    return Bytes(s.begin(), s.end());
}

const uint64_t SPARSE_SIZE = 2 << 20;

/* /sparse.bin: 64 KiB at 0 and at 1 MiB, holes elsewhere up to 2 MiB;
 * /hole_first.bin: 4 KiB at 512 KiB, holes elsewhere up to 1 MiB. */
Bytes sparse_original(const std::string &path = "/sparse.bin")
{
    // Repeats the seeds, sizes and offsets used when the volume is made below. The two have to be
    // changed together, or every sparse test will report a difference.
    Model m;
    if (path == "/hole_first.bin") {
        m.truncate(1 << 20);
        m.write(512 * 1024, random_bytes(37, 4096));
        return m.data;
    }
    m.truncate(SPARSE_SIZE);
    m.write(0, random_bytes(31, 65536));
    m.write(1 << 20, random_bytes(32, 65536));
    return m.data;
}

/* Made through the ntfs-3g mount: sparse files, a file with an attribute
 * list, a compressed file, a small folder; free space filled with 0xA5. */
bool make_mounted_volume(const std::string &img)
{
    if (mkntfs_bytes().empty() || !write_file(img, mkntfs_bytes()))
        return false;
    bool ok = false;
    {
        // The mount lives in a block of its own and is gone before the free space is filled, so
        // the image is never written from two sides.
        NtfsMount mnt(img, scratch().file("mnt-stream"));
        if (mnt.ok()) {
            std::string r = mnt.path();
            ok = put_at(r + "/sparse.bin", random_bytes(31, 65536), 0) &&
                 put_at(r + "/sparse.bin", random_bytes(32, 65536), 1 << 20) &&
                 truncate((r + "/sparse.bin").c_str(), SPARSE_SIZE) == 0;
            ok = ok && put_at(r + "/hole_first.bin", random_bytes(37, 4096), 512 * 1024) &&
                 truncate((r + "/hole_first.bin").c_str(), 1 << 20) == 0;
            // One cluster that a later test grows until the volume is nearly full.
            ok = ok && put_at(r + "/filler.bin", random_bytes(33, 4096), 0);
            ok = ok && put_at(r + "/list.bin", random_bytes(34, 5000), 0);
            for (int i = 0; ok && i < 16; i++)
                ok = link((r + "/list.bin").c_str(), (r + "/link_" + std::to_string(100 + i) + std::string(90, 'L')).c_str()) == 0;
            for (int i = 0; ok && i < 8; i++) {
                Bytes v = random_bytes(35 + i, 100);
                // The mount stores user attributes as named streams, so the tests find these as
                // "s0" to "s7".
                ok = setxattr((r + "/list.bin").c_str(), ("user.s" + std::to_string(i)).c_str(), v.data(), v.size(), 0) == 0;
            }
            ok = ok && mkdir((r + "/small").c_str(), 0755) == 0 &&
                 put_at(r + "/small/one.bin", random_bytes(36, 3000), 0);
            ok = ok && mkdir((r + "/comp").c_str(), 0755) == 0;
            uint8_t be[4] = {};
            // Reads the folder's attribute bits first, so that one bit is added and the rest kept.
            // The value is big-endian, which puts bit 0x800 into the third byte.
            ok = ok && getxattr((r + "/comp").c_str(), "system.ntfs_attrib_be", be, 4) == 4;
            be[2] |= 0x08;
            ok = ok && setxattr((r + "/comp").c_str(), "system.ntfs_attrib_be", be, 4, 0) == 0;
            // Created after the folder has been changed, because a new file takes its compression
            // from the folder it is made in.
            ok = ok && put_at(r + "/comp/c.txt", text_bytes(100000), 0);
            // The unmount stands first in the expression, so it also runs when an earlier step has
            // failed.
            ok = mnt.unmount() && ok;
        }
    }
    return ok && fill_free_space(img) > 0;
}

const Bytes &mounted_volume()
{
    static Bytes made;
    static bool tried = false;
    if (!tried) {
        tried = true;
        // Without FUSE the path stays empty and so does the result. The build itself is tried once
        // per process, as for the other fixture.
        std::string path = have_fuse() ? cached_file("stream-mounted.img",
                                                     {"tests/engine/stream_test.cpp", "tests/engine/write_support.h"},
                                                     make_mounted_volume)
                                       : "";
        if (path.empty() || !read_file(path, &made))
            made.clear();
    }
    return made;
}

// Stops a test when the machine has what is needed and the files could still not be made: that is
// an error, not a reason to skip. It expands to several statements, so it belongs at the start of
// a test body and not behind an if.
#define WT_REQUIRE_MOUNTED_VOLUME()                                                   \
    WT_REQUIRE_FUSE();                                                                \
    if (mounted_volume().empty())                                                     \
        FAIL() << "the ntfs-3g mount could not make the sparse/compressed files"

struct SparseCase {
    const char *what;
    std::vector<Op> ops;
    // Counted in clusters. One figure serves for two checks: the compressed size must rise by it
    // and the free space fall by it.
    int64_t real_change; /* clusters that become real (negative: given back) */
    const char *file = "/sparse.bin";
};

void PrintTo(const SparseCase &c, std::ostream *os) { *os << c.what; }

class SparseOps : public ::testing::TestWithParam<SparseCase> {};

/* Writing into a hole makes real only the clusters of the written range
 * (zeroed around the data), and the compressed size grows by them. */
TEST_P(SparseOps, HolesFilledOnlyWhereWritten)
{
    WT_REQUIRE_MOUNTED_VOLUME();
    const SparseCase &c = GetParam();
    std::string img = copy_of(mounted_volume(), "sparse");
    Model model{sparse_original(c.file)};
    {
        Mounted m(img, 0);
        ASSERT_EQ(0, m.rc);
        ntfs_volume *vol = m.vol;
        uint64_t rec = record_of(vol, c.file);
        ntfs_attr *h = nullptr;
        ASSERT_EQ(0, ntfs_attr_get(vol, rec, NTFS_AT_DATA, &h));
        // The case is pointless if the file was stored in full, so this is checked before anything
        // is changed.
        ASSERT_TRUE(h->flags & NTFS_ATTR_FLAG_SPARSE) << "ntfs-3g did not make a sparse file";
        uint64_t compressed0 = h->compressed_size;
        ntfs_attr_put(vol, h);
        ntfs_statfs_info st0, st1;
        ASSERT_EQ(0, ntfs_statfs(vol, &st0));
        for (size_t i = 0; i < c.ops.size(); i++) {
            const Op &op = c.ops[i];
            if (op.kind == 'w') {
                Bytes data = random_bytes(op.seed * 1000 + i, op.length);
                ASSERT_EQ(static_cast<int64_t>(op.length),
                          ntfs_stream_write(vol, rec, NTFS_AT_DATA, nullptr, 0, op.at, data.data(), data.size()));
                model.write(op.at, data);
            } else {
                ASSERT_EQ(0, ntfs_stream_truncate(vol, rec, NTFS_AT_DATA, nullptr, 0, op.at, static_cast<uint32_t>(op.seed)));
                model.truncate(op.at);
            }
        }
        ASSERT_EQ(0, ntfs_attr_get(vol, rec, NTFS_AT_DATA, &h));
        // For a sparse stream this size counts only the clusters that are really there. It must
        // follow the fills and cuts exactly, while the data size follows the model.
        EXPECT_EQ(static_cast<int64_t>(compressed0) + c.real_change * vol->cluster_size,
                  static_cast<int64_t>(h->compressed_size));
        EXPECT_TRUE(h->flags & NTFS_ATTR_FLAG_SPARSE);
        ntfs_attr_put(vol, h);
        ASSERT_EQ(0, ntfs_statfs(vol, &st1));
        // A second, independent count of the same change, this time from the volume's side.
        EXPECT_EQ(static_cast<int64_t>(st0.free_clusters) - c.real_change, static_cast<int64_t>(st1.free_clusters));
        ntfs_dup_mark(vol, rec);
        ASSERT_EQ(0, m.unmount());
    }
    EXPECT_TRUE(volume_ok(img));
    Bytes got;
    ASSERT_TRUE(cat(img, c.file, &got));
    EXPECT_EQ("equal", first_difference(model.data, got));
    std::string data = info_attr(info_file(img, c.file), "$DATA");
    EXPECT_EQ(model.data.size(), info_number(data, "Data size"));
}

// Examples of the counts: 8 KiB from 60 KiB has its first half in existing data, so one cluster is
// new. Crossing the 2 MiB end with 5000 bytes needs the hole's last cluster and two beyond it. 1
// << 20 | 5000 is 1 MiB + 5000, which keeps 2 of the 16 clusters there and gives back 14. A cut at
// 512 KiB gives back all 16. Writing all of /hole_first.bin needs 256 clusters, one of which
// exists.
INSTANTIATE_TEST_SUITE_P(
    Stream, SparseOps,
    ::testing::Values(SparseCase{"inside a hole", {W(200 * 1024, 100)}, 1},
                      SparseCase{"from data into a hole", {W(60 * 1024, 8192)}, 1},
                      SparseCase{"from a hole into data", {W((1 << 20) - 100, 200)}, 1},
                      SparseCase{"a long stretch of hole", {W(100 * 1024, 300 * 1024)}, 75},
                      SparseCase{"across the end", {W(SPARSE_SIZE - 10, 5000)}, 3},
                      SparseCase{"grown by truncation: a hole, no cluster", {T(4 << 20)}, 0},
                      SparseCase{"grown by truncation, then written", {T(4 << 20), W(3 << 20, 10)}, 1},
                      SparseCase{"cut inside the data, then written in the hole", {T(1 << 20 | 5000), W(500000, 1)}, 1 - 14},
                      SparseCase{"cut inside a hole, grown, written past the cut", {T(512 * 1024), T(3 << 20), W(2 << 20, 10)},
                                 1 - 16},
                      SparseCase{"a hole at the start", {W(0, 10)}, 1, "/hole_first.bin"},
                      SparseCase{"the first cluster after the data", {W(516 * 1024, 4096)}, 1, "/hole_first.bin"},
                      SparseCase{"across the end of a trailing hole", {W((1 << 20) - 5, 10)}, 2, "/hole_first.bin"},
                      SparseCase{"all of it", {W(0, 1 << 20)}, 255, "/hole_first.bin"}),
    [](const ::testing::TestParamInfo<SparseCase> &info) { return "case" + std::to_string(info.index); });

/* A hole filled from free space in pieces: each round takes what it can
 * get and the rest of the hole is filled in the next. */
TEST(Stream, HoleFilledFromScatteredFreeSpace)
{
    WT_REQUIRE_MOUNTED_VOLUME();
    std::string img = copy_of(mounted_volume(), "sparse-pieces");
    Model model{sparse_original()};
    {
        Mounted m(img, 0);
        ASSERT_EQ(0, m.rc);
        ntfs_volume *vol = m.vol;
        uint64_t rec = record_of(vol, "/sparse.bin");
        /* Free space: runs of 30 clusters with one used cluster between. */
        std::vector<uint64_t> reserved;
        uint64_t kept = 0;
        for (uint64_t c = 0; c < vol->clusters; c++) {
            if ((vol->bitmap[c >> 3] >> (c & 7)) & 1)
                continue;
            // kept numbers the clusters that were free at the start. Of every 31 the last is
            // taken, and so is all that follows the tenth group, which leaves 10 * 30 = 300.
            if (kept % 31 != 30 && kept < 31 * 10) {
                kept++;
                continue;
            }
            kept++;
            ntfs_bitmap_set_range(vol, c, 1, 1);
            vol->free_clusters--;
            reserved.push_back(c);
        }
        ASSERT_EQ(300u, vol->free_clusters);
        // From 3 bytes into cluster 50 to 4 bytes before the end of cluster 149: exactly 100
        // clusters, all in the hole. No free run has more than 30, so at least four pieces are
        // needed, and the ends of the range test the zeroing around the data.
        Bytes data = random_bytes(64, 100 * 4096 - 7);
        ASSERT_EQ(static_cast<int64_t>(data.size()),
                  ntfs_stream_write(vol, rec, NTFS_AT_DATA, nullptr, 0, 200 * 1024 + 3, data.data(), data.size()));
        model.write(200 * 1024 + 3, data);
        // 100 of the 300 are gone, so no piece was allocated twice or left over.
        EXPECT_EQ(200u, vol->free_clusters);
        Bytes got;
        ASSERT_TRUE(engine_read(vol, rec, &got));
        EXPECT_EQ("equal", first_difference(model.data, got));
        // Released before the unmount, as no file accounts for these clusters.
        for (uint64_t c : reserved)
            ntfs_cluster_free(vol, c, 1);
        ntfs_dup_mark(vol, rec);
        ASSERT_EQ(0, m.unmount());
    }
    EXPECT_TRUE(volume_ok(img));
    Bytes got;
    ASSERT_TRUE(cat(img, "/sparse.bin", &got));
    EXPECT_EQ("equal", first_difference(model.data, got));
}

/* A hole fill that runs out of clusters part way gives back what it placed. */
TEST(Stream, FailedHoleFillGivesItsClustersBack)
{
    WT_REQUIRE_MOUNTED_VOLUME();
    std::string img = copy_of(mounted_volume(), "sparse-full");
    {
        Mounted m(img, 0);
        ASSERT_EQ(0, m.rc);
        ntfs_volume *vol = m.vol;
        uint64_t rec = record_of(vol, "/sparse.bin"), filler = record_of(vol, "/filler.bin");
        // /filler.bin has one cluster, so this size makes it take all free clusters but 50.
        uint64_t size = (1 + vol->free_clusters - 50) * vol->cluster_size;
        ASSERT_EQ(0, ntfs_stream_truncate(vol, filler, NTFS_AT_DATA, nullptr, 0, size, 0));
        ASSERT_EQ(50u, vol->free_clusters);
        ASSERT_EQ(0, ntfs_sync(vol));
        ntfs_attr *h = nullptr;
        ASSERT_EQ(0, ntfs_attr_get(vol, rec, NTFS_AT_DATA, &h));
        uint64_t compressed0 = h->compressed_size, runs0 = h->rl.count;
        ntfs_attr_put(vol, h);
        Bytes data = random_bytes(61, 100 * 4096);
        // 100 clusters are needed from cluster 32 on and 50 are free, so the fill gets some way
        // before it fails.
        EXPECT_EQ(NTFS_ENOSPC, ntfs_stream_write(vol, rec, NTFS_AT_DATA, nullptr, 0, 128 * 1024, data.data(), data.size()));
        ASSERT_EQ(0, ntfs_attr_get(vol, rec, NTFS_AT_DATA, &h));
        EXPECT_EQ(compressed0, h->compressed_size);
        // With the run count equal as well, the hole must have been put back together and not left
        // in pieces.
        EXPECT_EQ(runs0, h->rl.count);
        EXPECT_TRUE(ntfs_rl_range_has_hole(&h->rl, 32, 132));
        ntfs_attr_put(vol, h);
        ntfs_statfs_info st;
        ASSERT_EQ(0, ntfs_statfs(vol, &st));
        // The free count returns to 50. Together with the unchanged compressed size, this shows
        // that both sides of the accounting were undone.
        EXPECT_EQ(50u, st.free_clusters);
        Bytes got;
        ASSERT_TRUE(engine_read(vol, rec, &got));
        EXPECT_EQ("equal", first_difference(sparse_original(), got));
        ntfs_dup_mark(vol, filler);
        ASSERT_EQ(0, m.unmount());
    }
    EXPECT_TRUE(volume_ok(img));
    Bytes got;
    ASSERT_TRUE(cat(img, "/sparse.bin", &got));
    EXPECT_EQ("equal", first_difference(sparse_original(), got));
}

/* The refresh also reaches an entry held in a small folder's index root. */
TEST(Stream, DuplicatedInformationReachesAnIndexRootEntry)
{
    WT_REQUIRE_MOUNTED_VOLUME();
    std::string img = copy_of(mounted_volume(), "dup-root");
    uint64_t dir = 0;
    {
        Mounted m(img, 0);
        ASSERT_EQ(0, m.rc);
        uint64_t rec = record_of(m.vol, "/small/one.bin");
        dir = record_of(m.vol, "/small");
        ntfs_attr *alloc = nullptr;
        // A folder without this attribute has all its entries in the index root, inside its own
        // record. That is the path this test is meant to take, unlike the larger root folder.
        ASSERT_NE(0, ntfs_attr_get_named(m.vol, dir, NTFS_AT_INDEX_ALLOCATION, NTFS_NAME_I30, 4, &alloc))
            << "the folder has index blocks: the case does not arise";
        Bytes more = random_bytes(63, 7000);
        // 3000 bytes from the end of the 3000-byte file on: 3000 + 7000 gives the 10000 expected
        // below.
        ASSERT_EQ(7000, ntfs_stream_write(m.vol, rec, NTFS_AT_DATA, nullptr, 0, 3000, more.data(), more.size()));
        ntfs_dup_mark(m.vol, rec);
        ASSERT_EQ(0, m.unmount());
    }
    EXPECT_TRUE(volume_ok(img));
    Mounted view(img, NTFS_MOUNT_READONLY);
    ASSERT_EQ(0, view.rc);
    uint64_t size = ~0ull;
    ASSERT_EQ(0, ntfs_readdir(view.vol, dir, 0,
                              [](void *user, const ntfs_dirent *d, char *, uint64_t) {
                                  if (std::string(d->name, d->name_length) == "one.bin")
                                      *static_cast<uint64_t *>(user) = d->size;
                                  return 0;
                              },
                              &size));
    EXPECT_EQ(10000u, size);
    std::string name = info_attr(info_file(img, "/small/one.bin"), "$FILE_NAME");
    EXPECT_EQ(10000u, info_number(name, "Data Size")) << name;
}

/* Compressed streams and layout changes of files with an attribute list
 * are refused without a change; in-place writes of the latter work. */
TEST(Stream, CompressedFilesAreRefusedAndListedFilesChangeAcrossTheirRecords)
{
    WT_REQUIRE_MOUNTED_VOLUME();
    std::string img = copy_of(mounted_volume(), "refused");
    Model listed{random_bytes(34, 5000)};
    Bytes fresh_stream = random_bytes(63, 3000);
    {
        Mounted m(img, 0);
        ASSERT_EQ(0, m.rc);
        ntfs_volume *vol = m.vol;
        uint64_t comp = record_of(vol, "/comp/c.txt"), list = record_of(vol, "/list.bin");
        ASSERT_NE(~0ull, comp);
        ASSERT_NE(~0ull, list);
        ntfs_cache_entry *e = nullptr;
        ASSERT_EQ(0, ntfs_mft_open(vol, list, &e));
        // Both preconditions depend on what ntfs-3g made of the files, so they are checked before
        // the engine is judged by them.
        ASSERT_EQ(1, ntfs_rec_has_attr_list(vol, e->data)) << "ntfs-3g kept the file in one record";
        ntfs_cache_put(vol, e);
        ntfs_attr *h = nullptr;
        ASSERT_EQ(0, ntfs_attr_get(vol, comp, NTFS_AT_DATA, &h));
        ASSERT_TRUE(h->non_resident && (h->flags & NTFS_ATTR_FLAG_COMPRESSION_MASK)) << "c.txt is not compressed";
        ntfs_attr_put(vol, h);
        // Flushed so that the count of dirty blocks taken below is stable, and a change in it can
        // only come from the refused calls.
        ASSERT_EQ(0, ntfs_sync(vol));

        Bytes b = random_bytes(62, 100);
        std::vector<uint16_t> s0 = u16("s0"), s1 = u16("s1"), nx = u16("new");
        uint64_t dirty0 = vol->cache_dirty;
        EXPECT_EQ(NTFS_EOPNOTSUPP, ntfs_stream_write(vol, comp, NTFS_AT_DATA, nullptr, 0, 10, b.data(), b.size()));
        // Starts exactly at the end of the 100000-byte file. Overwriting, growing and cutting a
        // compressed stream are thus all refused, and none leaves a dirty block.
        EXPECT_EQ(NTFS_EOPNOTSUPP, ntfs_stream_write(vol, comp, NTFS_AT_DATA, nullptr, 0, 100000, b.data(), b.size()));
        EXPECT_EQ(NTFS_EOPNOTSUPP, ntfs_stream_truncate(vol, comp, NTFS_AT_DATA, nullptr, 0, 10, 0));
        EXPECT_EQ(dirty0, vol->cache_dirty);
        // Even a request for 0 bytes is refused, and the room is reported as 0: once a file has an
        // attribute list, this way of making room does not apply to it.
        EXPECT_EQ(NTFS_ENOSPC, ntfs_make_room(vol, list, 0));
        EXPECT_EQ(0, ntfs_record_room(vol, list));

        /* The listed file: in place, grown, cut, and streams made and removed. */
        EXPECT_EQ(100, ntfs_stream_write(vol, list, NTFS_AT_DATA, nullptr, 0, 4900, b.data(), b.size()));
        listed.write(4900, b);
        // The first write ended exactly at 5000 and changed no size. This one ends at 5090, so it
        // has to update sizes wherever the $DATA attribute is kept.
        EXPECT_EQ(100, ntfs_stream_write(vol, list, NTFS_AT_DATA, nullptr, 0, 4990, b.data(), b.size()));
        listed.write(4990, b);
        EXPECT_EQ(0, ntfs_stream_truncate(vol, list, NTFS_AT_DATA, nullptr, 0, 100, 0));
        listed.truncate(100);
        // After the cut to 100 the stream grows back over its old length. Bytes 100 to 4999 must
        // read as zeros and not as the former contents.
        EXPECT_EQ(0, ntfs_stream_truncate(vol, list, NTFS_AT_DATA, nullptr, 0, 5000, 0));
        listed.truncate(5000);
        EXPECT_EQ(NTFS_EEXIST, ntfs_stream_create(vol, list, NTFS_AT_DATA, s0.data(), 2));
        EXPECT_EQ(0, ntfs_stream_create(vol, list, NTFS_AT_DATA, nx.data(), 3));
        EXPECT_EQ(static_cast<int64_t>(fresh_stream.size()),
                  ntfs_stream_write(vol, list, NTFS_AT_DATA, nx.data(), 3, 0, fresh_stream.data(), fresh_stream.size()));
        EXPECT_EQ(0, ntfs_stream_remove(vol, list, NTFS_AT_DATA, s0.data(), 2));
        // Removing it twice shows that the attribute list entry went together with the attribute.
        EXPECT_EQ(NTFS_ENOATTR, ntfs_stream_remove(vol, list, NTFS_AT_DATA, s0.data(), 2));
        EXPECT_EQ(0, ntfs_stream_remove(vol, list, NTFS_AT_DATA, s1.data(), 2));
        ASSERT_EQ(0, m.unmount());
    }
    EXPECT_TRUE(volume_ok(img));
    Bytes got;
    ASSERT_TRUE(cat(img, "/list.bin", &got));
    EXPECT_EQ("equal", first_difference(listed.data, got));
    ASSERT_TRUE(cat(img, "/comp/c.txt", &got));
    EXPECT_EQ("equal", first_difference(text_bytes(100000), got));
    ASSERT_TRUE(cat(img, "/list.bin", &got, "new"));
    EXPECT_EQ("equal", first_difference(fresh_stream, got));
    EXPECT_FALSE(cat(img, "/list.bin", &got, "s0"));
    EXPECT_FALSE(cat(img, "/list.bin", &got, "s1"));
    // The six streams that were not touched keep their contents, although attributes around them
    // were added and removed.
    for (int i = 2; i < 8; i++) {
        ASSERT_TRUE(cat(img, "/list.bin", &got, "s" + std::to_string(i)));
        EXPECT_EQ("equal", first_difference(random_bytes(35 + i, 100), got));
    }
}

/* ---- other geometries --------------------------------------------------------------- */

class Geometries : public ::testing::TestWithParam<Geometry> {};

/* The same kinds of change on clusters from 512 bytes to 64 KiB and on
 * 4096-byte records: offsets across cluster ends, growth, truncation,
 * zeroing, resident to non-resident, a named stream and a growing $MFT. */
TEST_P(Geometries, ChangesReadBackAndTheVolumeStaysConsistent)
{
    WT_REQUIRE_TOOLS();
    const Geometry g = GetParam();
    std::string img = new_image(g);
    ASSERT_FALSE(img.empty());
    // The three files are copied in from their models; the named stream is made later and starts
    // empty.
    Model data{random_bytes(111, 20000)}, res{random_bytes(112, 100)}, empty, named;
    ASSERT_TRUE(put_file(img, "/data.bin", data.data));
    ASSERT_TRUE(put_file(img, "/res.bin", res.data));
    ASSERT_TRUE(put_file(img, "/empty.bin", {}));
    ASSERT_GT(fill_free_space(img), 0u);
    const uint64_t cs = g.cluster;
    {
        Mounted m(img, 0);
        ASSERT_EQ(0, m.rc);
        ntfs_volume *vol = m.vol;
        ASSERT_EQ(cs, vol->cluster_size);
        uint64_t rd = record_of(vol, "/data.bin"), rr = record_of(vol, "/res.bin"), re = record_of(vol, "/empty.bin");
        int step = 0;
        // Applies one write to stream and model together. An ASSERT inside a lambda leaves only
        // the lambda, so every call below is wrapped in ASSERT_NO_FATAL_FAILURE. The step counter
        // gives each write its own data, and a null name selects the unnamed stream.
        auto write = [&](uint64_t rec, Model &model, const char *name, uint64_t at, uint64_t length) {
            Bytes b = random_bytes(500 + step++, length);
            std::vector<uint16_t> u = u16(name ? name : "");
            ASSERT_EQ(static_cast<int64_t>(length),
                      ntfs_stream_write(vol, rec, NTFS_AT_DATA, name ? u.data() : nullptr,
                                        static_cast<uint32_t>(u.size()), at, b.data(), b.size()))
                << "step " << step << " " << ntfs_last_nospc();
            model.write(at, b);
            ntfs_dup_mark(vol, rec);
        };
        auto truncate = [&](uint64_t rec, Model &model, uint64_t size, uint32_t flags) {
            ASSERT_EQ(0, ntfs_stream_truncate(vol, rec, NTFS_AT_DATA, nullptr, 0, size, flags)) << size;
            model.truncate(size);
            ntfs_dup_mark(vol, rec);
        };
        // Offsets are given partly in clusters, so the same list does different things by
        // geometry. A write at cs - 3 crosses the first cluster end inside the file for small
        // clusters, but lies far past its 20000 bytes for 64 KiB ones. Likewise 300000 is beyond 6
        // * cs + 5 for clusters of 8 KiB or less and within it for 64 KiB.
        ASSERT_NO_FATAL_FAILURE(write(rd, data, nullptr, 5, 10));
        ASSERT_NO_FATAL_FAILURE(write(rd, data, nullptr, cs - 3, 7));
        ASSERT_NO_FATAL_FAILURE(write(rd, data, nullptr, 20000, 5000));
        ASSERT_NO_FATAL_FAILURE(truncate(rd, data, 1, 0));
        // Up from 1 byte with zeroing, then up again without it, so the write at 300000 meets a
        // stream with both kinds of growth behind it.
        ASSERT_NO_FATAL_FAILURE(truncate(rd, data, 3 * cs + 5, NTFS_TRUNCATE_ZERO));
        ASSERT_NO_FATAL_FAILURE(truncate(rd, data, 6 * cs + 5, 0));
        ASSERT_NO_FATAL_FAILURE(write(rd, data, nullptr, 300000, 77));
        ASSERT_NO_FATAL_FAILURE(write(rr, res, nullptr, 50, 5000));
        ASSERT_NO_FATAL_FAILURE(write(re, empty, nullptr, 1000, 10));
        std::vector<uint16_t> n = u16("n");
        ASSERT_EQ(0, ntfs_stream_create(vol, rd, NTFS_AT_DATA, n.data(), 1));
        ASSERT_NO_FATAL_FAILURE(write(rd, named, "n", 0, 30));
        ASSERT_NO_FATAL_FAILURE(write(rd, named, "n", 30, 3 * cs + 1));
        ntfs_op_end(vol);

        uint64_t count = vol->record_count;
        std::vector<uint64_t> taken;
        // Takes records until the count rises, which is the moment $MFT itself had to grow. All of
        // them are remembered for the clean-up.
        while (vol->record_count == count) {
            uint64_t r = 0;
            ntfs_cache_entry *e = nullptr;
            ASSERT_EQ(0, ntfs_mft_alloc(vol, &r, &e)) << ntfs_last_nospc();
            ntfs_cache_put(vol, e);
            taken.push_back(r);
        }
        // $MFT grows by 64 records, rounded up to whole clusters. With 1024-byte records and 64
        // KiB clusters, 100 records would become (102400 + 65536) rounded up to 196608 bytes,
        // which is 192 records. With clusters of 1024 bytes the result is just 164.
        EXPECT_EQ((count * vol->record_size + 64ull * vol->record_size + cs - 1) / cs * cs / vol->record_size,
                  vol->record_count);
        // No folder names these records, so they are freed again before the volume is checked. The
        // entry is held while its record is freed and given back afterwards.
        for (uint64_t r : taken) {
            ntfs_cache_entry *e = nullptr;
            ASSERT_EQ(0, ntfs_mft_get(vol, r, &e));
            ntfs_mft_free(vol, r, e);
            ntfs_cache_put(vol, e);
        }
        ASSERT_EQ(0, m.unmount());
    }
    EXPECT_TRUE(volume_ok(img));
    Bytes got;
    ASSERT_TRUE(cat(img, "/data.bin", &got));
    EXPECT_EQ("equal", first_difference(data.data, got)) << "data.bin";
    ASSERT_TRUE(cat(img, "/res.bin", &got));
    EXPECT_EQ("equal", first_difference(res.data, got)) << "res.bin";
    ASSERT_TRUE(cat(img, "/empty.bin", &got));
    EXPECT_EQ("equal", first_difference(empty.data, got)) << "empty.bin";
    ASSERT_TRUE(cat(img, "/data.bin", &got, "n"));
    EXPECT_EQ("equal", first_difference(named.data, got)) << "data.bin:n";
}

// The values are volume size, cluster size and, in the last case, sector size. The volume with 64
// KiB clusters is twice as large as the others. Cluster and sector go into the test name, so a
// failure shows its geometry at once.
INSTANTIATE_TEST_SUITE_P(Stream, Geometries,
                         ::testing::Values(Geometry{16ull << 20, 512}, Geometry{16ull << 20, 1024},
                                           Geometry{16ull << 20, 2048}, Geometry{16ull << 20, 8192},
                                           Geometry{32ull << 20, 65536}, Geometry{16ull << 20, 4096, 4096}),
                         [](const ::testing::TestParamInfo<Geometry> &info) {
                             return "cluster" + std::to_string(info.param.cluster) + "_sector" +
                                    std::to_string(info.param.sector);
                         });

} // namespace

