/*
 * device_test.cpp -- device access (range checks, block-size splitting
 * through the bounce buffer, flush bookkeeping), the block cache (lookup,
 * soft limit and eviction, references, dirty counting) and the ENOSPC place.
 *
 * Write-back of cached records and index blocks needs a real $MFT and is
 * tested in mft_test.cpp.
 */
#include "read_images.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using readtest::Bytes;

/* A bare volume over a MemDevice: just what device access and the cache use. */
struct DevVolume {
    // Allocated and freed here. Its device struct is a copy of the one mem hands out, so a test
    // can swap a callback in vol->dev and leave mem's own struct as it was.
    ntfs_volume *vol;
    MemDevice mem;

    explicit DevVolume(uint64_t size, uint32_t block_size = 0, bool writable = true) : mem(size, block_size)
    {
        // The i / 4096 term keeps blocks apart: i * 13 alone repeats every 256 bytes, so all
        // 4096-byte blocks would look alike. With it, offset 0 holds 1 and offset 4096 holds 2,
        // and data taken from the wrong block shows up.
        for (uint64_t i = 0; i < size; i++)
            mem.bytes()[i] = static_cast<uint8_t>(i * 13 + i / 4096 + 1);
        // Zeroed memory matters: the bounce pointer starts null and flush_needed starts at 0,
        // which the destructor and the flush tests rely on.
        vol = static_cast<ntfs_volume *>(calloc(1, sizeof(ntfs_volume)));
        vol->dev = *mem.dev();
        vol->writable = writable ? 1 : 0;
        EXPECT_EQ(ntfs_cache_init(vol), 0);
    }
    ~DevVolume()
    {
        // The cache goes first because it is reached through vol. The bounce buffer is freed
        // separately, and free() accepts the null it holds when no access was ever split.
        ntfs_cache_destroy(vol);
        free(vol->bounce);
        free(vol);
    }
    std::vector<DeviceCall> calls() const { return mem.calls(); }
};

// Renders a call log for failure messages, for example "r(0,4096) w(0,4096) ", in the order the
// device saw the calls.
std::string show(const std::vector<DeviceCall> &calls)
{
    std::string s;
    for (const DeviceCall &c : calls)
        s += std::string(1, c.op) + "(" + std::to_string(c.offset) + "," + std::to_string(c.length) + ") ";
    return s;
}

// Gives a braced list such as {{'r', 0, B}} its element type, so expected logs can be written
// inline in tables and in assertions.
std::vector<DeviceCall> calls_of(std::initializer_list<DeviceCall> list) { return list; }

// Order counts as well as content: a read-modify-write with its two calls swapped is a mismatch.
// The size comparison comes first so that b[i] stays in range.
bool same_calls(const std::vector<DeviceCall> &a, const std::vector<DeviceCall> &b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); i++)
        if (a[i].op != b[i].op || a[i].offset != b[i].offset || a[i].length != b[i].length)
            return false;
    return true;
}

/* ---- range checks ------------------------------------------------------- */

TEST(DeviceRead, RangeRulesAtTheDeviceEnd)
{
    DevVolume v(8192);
    uint8_t buf[16];
    /* Length 0 answers 0 wherever it points, without a call. */
    EXPECT_EQ(ntfs_dev_read(v.vol, 1ull << 40, buf, 0), 0);
    // Offset 8192 is the first one past the data, the edge case between a valid position and one
    // outside.
    EXPECT_EQ(ntfs_dev_read(v.vol, 8192, buf, 0), 0);
    EXPECT_EQ(v.mem.count('r'), 0u);
    /* Ending exactly at the end is fine; one byte more is -5 and never reaches the device. */
    EXPECT_EQ(ntfs_dev_read(v.vol, 8192 - 16, buf, 16), 0);
    EXPECT_EQ(std::memcmp(buf, v.mem.bytes().data() + 8192 - 16, 16), 0);
    // 8177 + 16 = 8193, one byte past the end.
    EXPECT_EQ(ntfs_dev_read(v.vol, 8192 - 15, buf, 16), NTFS_EIO);
    // Here the offset itself lies past the end. A check that only computed size - offset would
    // wrap to a huge remainder and let this read through.
    EXPECT_EQ(ntfs_dev_read(v.vol, 8193, buf, 1), NTFS_EIO);
    /* A length that would wrap the 64-bit end is still outside. */
    EXPECT_EQ(ntfs_dev_read(v.vol, 100, buf, UINT64_MAX - 50), NTFS_EIO);
    // In the wrapping case above, 100 + (UINT64_MAX - 50) comes to 49 in 64 bits, which a plain
    // comparison of the end with the size would accept. The single counted read is the valid one
    // at 8176.
    EXPECT_EQ(v.mem.count('r'), 1u);
    EXPECT_FALSE(v.mem.out_of_range());
}

TEST(DeviceWrite, RefusedWithoutWritableMountOrCallbackAndOutsideTheDevice)
{
    uint8_t buf[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    {
        DevVolume v(8192, 0, false);
        EXPECT_EQ(ntfs_dev_write(v.vol, 0, buf, 8), NTFS_EROFS);
        // A refused write must not ask for a flush, since nothing can have reached the device.
        EXPECT_EQ(v.vol->flush_needed, 0u);
    }
    {
        DevVolume v(8192);
        // The mount is still writable here, so the missing callback alone has to produce the
        // refusal.
        v.vol->dev.write = nullptr;
        EXPECT_EQ(ntfs_dev_write(v.vol, 0, buf, 8), NTFS_EROFS);
    }
    {
        DevVolume v(8192);
        EXPECT_EQ(ntfs_dev_write(v.vol, 1ull << 40, buf, 0), 0); /* nothing to write */
        EXPECT_EQ(ntfs_dev_write(v.vol, 8190, buf, 8), NTFS_EIO);
        EXPECT_EQ(ntfs_dev_write(v.vol, 8, buf, UINT64_MAX), NTFS_EIO);
        EXPECT_EQ(v.mem.calls().size(), 0u);
        // Ends exactly at 8192, the last position where 8 bytes fit.
        EXPECT_EQ(ntfs_dev_write(v.vol, 8184, buf, 8), 0);
        EXPECT_EQ(std::memcmp(v.mem.bytes().data() + 8184, buf, 8), 0);
    }
}

/* ---- splitting on block-size devices ------------------------------------- */

struct SplitCase {
    const char *what;
    // 'r' or 'w'. It picks the function under test and uses the same letters as the op field of
    // the recorded calls.
    char op;
    uint64_t device_size;
    uint64_t offset;
    uint64_t length;
    // The complete device log in order, including the reads a partial write needs before it can
    // write a block back.
    std::vector<DeviceCall> expected;
};

TEST(DeviceSplit, BouncePathPatterns)
{
    const uint64_t B = 4096;
    // Worked example, "head, middle and tail": 8392 bytes from 4000 end at 12392. Block 0 is read
    // whole for its last 96 bytes, 4096 to 12287 goes in one direct call, and block 3 is read
    // whole for its first 104 bytes; 96 + 8192 + 104 = 8392. On a device of 9192 bytes the last
    // block has only 1000 bytes, so its calls are 1000 long; a full 4096 would run off the end.
    const std::vector<SplitCase> cases = {
        {"aligned read is one call", 'r', 4 * B, B, 2 * B, calls_of({{'r', B, 2 * B}})},
        {"read inside one block", 'r', 4 * B, 100, 200, calls_of({{'r', 0, B}})},
        {"read across a block edge: head and tail, no middle", 'r', 4 * B, B - 6, 10,
         calls_of({{'r', 0, B}, {'r', B, B}})},
        {"head, middle and tail", 'r', 4 * B, 4000, 200 + 2 * B,
         calls_of({{'r', 0, B}, {'r', B, 2 * B}, {'r', 3 * B, B}})},
        {"aligned start, short tail", 'r', 4 * B, B, B + 1, calls_of({{'r', B, B}, {'r', 2 * B, B}})},
        {"tail in the short last block", 'r', 2 * B + 1000, 2 * B + 10, 100, calls_of({{'r', 2 * B, 1000}})},
        {"aligned write is one call", 'w', 4 * B, B, 2 * B, calls_of({{'w', B, 2 * B}})},
        {"write across a block edge: two read-modify-write cycles", 'w', 4 * B, B - 6, 10,
         calls_of({{'r', 0, B}, {'w', 0, B}, {'r', B, B}, {'w', B, B}})},
        {"write head, middle and tail", 'w', 4 * B, 4000, 200 + B,
         calls_of({{'r', 0, B}, {'w', 0, B}, {'w', B, B}, {'r', 2 * B, B}, {'w', 2 * B, B}})},
        {"write into the short last block", 'w', 2 * B + 1000, 2 * B + 990, 10,
         calls_of({{'r', 2 * B, 1000}, {'w', 2 * B, 1000}})},
    };
    for (const SplitCase &c : cases) {
        SCOPED_TRACE(c.what);
        // A new volume for each case, so the log and flush_needed start empty.
        DevVolume v(c.device_size, static_cast<uint32_t>(B));
        // A copy, because the write cases change the device bytes and are compared with this
        // earlier state.
        Bytes before = v.mem.bytes();
        Bytes data(c.length);
        for (size_t i = 0; i < data.size(); i++)
            data[i] = static_cast<uint8_t>(0xA0 ^ (i * 31));
        if (c.op == 'r') {
            ASSERT_EQ(ntfs_dev_read(v.vol, c.offset, data.data(), c.length), 0);
            EXPECT_EQ(std::memcmp(data.data(), before.data() + c.offset, c.length), 0);
        } else {
            ASSERT_EQ(ntfs_dev_write(v.vol, c.offset, data.data(), c.length), 0);
            // The whole device is compared, not just the written range, so a read-modify-write
            // that damages the rest of its block is caught.
            Bytes expected = before;
            std::memcpy(expected.data() + c.offset, data.data(), c.length);
            EXPECT_TRUE(v.mem.bytes() == expected) << "the bytes around the write changed";
            EXPECT_EQ(v.vol->flush_needed, 1u);
        }
        EXPECT_TRUE(same_calls(v.calls(), c.expected)) << "got " << show(v.calls());
        EXPECT_FALSE(v.mem.out_of_range());
    }
}

TEST(DeviceSplit, NoBlockSizeMeansOneCallWhateverTheAlignment)
{
    // Block sizes 0 and 1 both mean there is no alignment to keep, so the odd offsets 3 and 7 go
    // straight to the callback without a bounce.
    for (uint32_t bs : {0u, 1u}) {
        DevVolume v(16384, bs);
        uint8_t buf[5000];
        ASSERT_EQ(ntfs_dev_read(v.vol, 3, buf, sizeof buf), 0);
        ASSERT_EQ(ntfs_dev_write(v.vol, 7, buf, sizeof buf), 0);
        EXPECT_TRUE(same_calls(v.calls(), calls_of({{'r', 3, 5000}, {'w', 7, 5000}}))) << show(v.calls());
    }
}

TEST(DeviceSplit, CallbackErrorsAreAnsweredAndPositiveResultsAreSuccess)
{
    const uint64_t B = 512;
    /* A failure in the head, the middle or the tail call is answered as it is. */
    for (uint64_t failing = 1; failing <= 3; failing++) {
        DevVolume v(8 * B, static_cast<uint32_t>(B));
        // The read with this number is the one that fails. An unusual code shows that the
        // callback's own value is passed on and not replaced by NTFS_EIO.
        v.mem.fail_reads_after(failing, -77);
        uint8_t buf[3 * 512];
        EXPECT_EQ(ntfs_dev_read(v.vol, 10, buf, 2 * B + 100), -77) << "call " << failing;
        EXPECT_EQ(v.mem.count('r'), failing) << "nothing is read after the failing call";
    }
    {
        /* The read of a read-modify-write cycle fails: the block is not written. */
        DevVolume v(8 * B, static_cast<uint32_t>(B));
        // Writing the block back after a failed read would put stale buffer contents over the
        // bytes around the 10 being changed.
        v.mem.fail_reads_after(1, NTFS_EIO);
        uint8_t buf[10] = {};
        EXPECT_EQ(ntfs_dev_write(v.vol, 5, buf, 10), NTFS_EIO);
        EXPECT_EQ(v.mem.count('w'), 0u);
    }
    {
        /* Callbacks that answer a positive count succeed. */
        ntfs_volume *vol = static_cast<ntfs_volume *>(calloc(1, sizeof(ntfs_volume)));
        // The range 100 to 799 starts and ends inside 512-byte blocks, so these positive results
        // come back from bounce calls. They must neither be taken for errors nor leak out as the
        // answer, which has to be 0.
        vol->dev.read = [](void *, uint64_t, void *buf, uint64_t len) -> int {
            std::memset(buf, 7, len);
            return static_cast<int>(len);
        };
        vol->dev.write = [](void *, uint64_t, const void *, uint64_t) -> int { return 1; };
        vol->dev.size = 4096;
        vol->dev.block_size = 512;
        vol->writable = 1;
        uint8_t buf[700];
        EXPECT_EQ(ntfs_dev_read(vol, 100, buf, sizeof buf), 0);
        EXPECT_EQ(buf[0], 7);
        EXPECT_EQ(ntfs_dev_write(vol, 100, buf, sizeof buf), 0);
        // This volume was built by hand without DevVolume and without a cache, so only the bounce
        // buffer and the struct need freeing.
        free(vol->bounce);
        free(vol);
    }
}

/* ---- flush and zero ------------------------------------------------------ */

struct FlushProbe {
    int calls = 0;
    // What the flush callback returns next; the test changes it between calls.
    int answer = 0;
};

TEST(DeviceFlush, CalledOnlyAfterAWriteAndClearedOnlyBySuccess)
{
    DevVolume v(8192);
    FlushProbe probe;
    // The callback is a plain function pointer, so its lambda cannot capture the probe. A static
    // variable needs no capture and carries the pointer instead.
    static FlushProbe *current = nullptr;
    current = &probe;
    v.vol->dev.flush = [](void *) -> int {
        current->calls++;
        return current->answer;
    };
    EXPECT_EQ(ntfs_dev_flush(v.vol), 0);
    EXPECT_EQ(probe.calls, 0) << "nothing written yet";
    uint8_t b = 1;
    ASSERT_EQ(ntfs_dev_write(v.vol, 0, &b, 1), 0);
    probe.answer = -5;
    EXPECT_EQ(ntfs_dev_flush(v.vol), -5);
    EXPECT_EQ(v.vol->flush_needed, 1u) << "a failed flush must be retried";
    // A positive answer counts as success, as with reads and writes: the caller gets 0 and the
    // flag is cleared.
    probe.answer = 3;
    EXPECT_EQ(ntfs_dev_flush(v.vol), 0);
    EXPECT_EQ(v.vol->flush_needed, 0u);
    EXPECT_EQ(ntfs_dev_flush(v.vol), 0);
    // Two calls, the failed one and the successful one. The first flush and the last found the
    // flag clear and never reached the callback.
    EXPECT_EQ(probe.calls, 2);
    /* A failed write attempt still counts as a write. */
    v.mem.fail_writes_after(1);
    // The flag has to be set even on failure, since a write that reports an error may still have
    // changed part of the device.
    EXPECT_EQ(ntfs_dev_write(v.vol, 0, &b, 1), NTFS_EIO);
    EXPECT_EQ(v.vol->flush_needed, 1u);
    /* Without a flush callback the flag stays and the answer is 0. */
    v.vol->dev.flush = nullptr;
    EXPECT_EQ(ntfs_dev_flush(v.vol), 0);
}

TEST(DeviceZero, WritesPiecesOfAtMost64KiBAndStopsAtTheFirstError)
{
    DevVolume v(300000);
    // 150000 = 65536 + 65536 + 18928, so the last piece starts at 1000 + 131072 = 132072.
    ASSERT_EQ(ntfs_dev_zero(v.vol, 1000, 150000), 0);
    EXPECT_TRUE(same_calls(v.calls(), calls_of({{'w', 1000, 65536}, {'w', 66536, 65536}, {'w', 132072, 18928}})))
        << show(v.calls());
    const Bytes &b = v.mem.bytes();
    EXPECT_EQ(std::count(b.begin() + 1000, b.begin() + 151000, 0), 150000);
    // The bytes just before and just after the range must keep the constructor's pattern. Both
    // values are nonzero (188 and 29), so zeroing one byte too many would show.
    EXPECT_EQ(b[999], static_cast<uint8_t>(999 * 13 + 1));
    EXPECT_EQ(b[151000], static_cast<uint8_t>(151000 * 13 + 151000 / 4096 + 1));
    v.mem.clear_calls();
    v.mem.fail_writes_after(2, -28);
    // 200000 bytes would take four pieces; the second fails, so the other two are never tried.
    EXPECT_EQ(ntfs_dev_zero(v.vol, 0, 200000), -28);
    EXPECT_EQ(v.mem.count('w'), 2u);
}

/* ---- the block cache ----------------------------------------------------- */

ntfs_cache_entry *insert(ntfs_volume *vol, int64_t owner, uint64_t block, uint32_t length = 64)
{
    // Stays null if the insert fails, so callers can test the result. A returned entry carries one
    // reference that the caller must give back with ntfs_cache_put, or the entry can't be evicted.
    ntfs_cache_entry *e = nullptr;
    EXPECT_EQ(ntfs_cache_insert(vol, owner, block, length, &e), 0);
    return e;
}

TEST(BlockCache, LookupInsertAndReferences)
{
    DevVolume v(4096);
    ntfs_volume *vol = v.vol;
    EXPECT_EQ(ntfs_cache_lookup(vol, -1, 7), nullptr);
    ntfs_cache_entry *a = insert(vol, -1, 7, 1024);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->refs, 1);
    EXPECT_EQ(a->dirty, 0u);
    EXPECT_EQ(a->length, 1024u);
    std::memset(a->data, 0x5A, 1024);
    /* The same block number under another owner is another entry. */
    ntfs_cache_entry *b = insert(vol, 5, 7, 4096);
    // A successful lookup takes a reference of its own, so every hit needs a matching put.
    EXPECT_EQ(ntfs_cache_lookup(vol, -1, 7), a);
    EXPECT_EQ(a->refs, 2);
    EXPECT_EQ(ntfs_cache_lookup(vol, 5, 7), b);
    EXPECT_EQ(ntfs_cache_lookup(vol, 5, 8), nullptr);
    EXPECT_EQ(a->data[1023], 0x5A);
    ntfs_cache_put(vol, a);
    ntfs_cache_put(vol, a);
    // One put more than the two references held, from the insert and the lookup; the surplus is
    // ignored.
    ntfs_cache_put(vol, a);
    EXPECT_EQ(a->refs, 0) << "references never go below 0";
    ntfs_cache_put(vol, nullptr);
    EXPECT_EQ(vol->cache_entries, 2u);
    /* Lookup moves an entry to the newest end. */
    EXPECT_EQ(vol->newest, b);
    // The puts above did not reorder anything: b was still newest from its own lookup. Only this
    // lookup moves a to the newest end, which leaves b as the oldest.
    ntfs_cache_put(vol, ntfs_cache_lookup(vol, -1, 7));
    EXPECT_EQ(vol->newest, a);
    EXPECT_EQ(vol->oldest, b);
}

TEST(BlockCache, ManyEntriesStayFindableThroughChainsAndFrees)
{
    DevVolume v(4096);
    ntfs_volume *vol = v.vol;
    /* Far more entries than buckets, every one referenced so none is evicted. */
    std::vector<ntfs_cache_entry *> all;
    // Three entries per bucket on average, so chains must form whatever the hash does.
    const uint64_t count = 3 * NTFS_CACHE_BUCKETS;
    for (uint64_t i = 0; i < count; i++) {
        // Every third entry is a record (-1), the rest belong to owners 16 to 22. The lookup loop
        // below repeats this formula and must stay in step with it.
        int64_t owner = i % 3 == 0 ? -1 : static_cast<int64_t>(i % 7 + 16);
        all.push_back(insert(vol, owner, i, 16));
        all.back()->data[0] = static_cast<uint8_t>(i);
    }
    EXPECT_EQ(vol->cache_entries, count);
    // Discard removes entries that are still referenced. Taking out every second one unlinks
    // entries from different positions in the chains, and the survivors must remain reachable.
    for (uint64_t i = 0; i < count; i += 2)
        ntfs_cache_discard(vol, all[i]);
    EXPECT_EQ(vol->cache_entries, count / 2);
    for (uint64_t i = 0; i < count; i++) {
        int64_t owner = i % 3 == 0 ? -1 : static_cast<int64_t>(i % 7 + 16);
        ntfs_cache_entry *e = ntfs_cache_lookup(vol, owner, i);
        if (i % 2 == 0) {
            EXPECT_EQ(e, nullptr) << i;
        } else {
            // ASSERT rather than EXPECT, because the next line dereferences e.
            ASSERT_EQ(e, all[i]) << i;
            EXPECT_EQ(e->data[0], static_cast<uint8_t>(i));
            ntfs_cache_put(vol, e);
        }
    }
}

TEST(BlockCache, SoftLimitEvictsTheOldestCleanUnreferencedEntryOnly)
{
    DevVolume v(4096);
    ntfs_volume *vol = v.vol;
    std::vector<ntfs_cache_entry *> e(512);
    for (uint64_t i = 0; i < 512; i++)
        e[i] = insert(vol, -1, i);
    /* 0 is referenced, 1 dirty, 2 used recently: the victim is 3. */
    for (uint64_t i = 1; i < 512; i++)
        ntfs_cache_put(vol, e[i]);
    // Entry 1 has no reference left, but its pointer is still valid because nothing has been
    // evicted yet. The dirty mark alone must now protect it.
    ntfs_cache_dirty(vol, e[1]);
    ntfs_cache_put(vol, ntfs_cache_lookup(vol, -1, 2));
    // The cache holds 512 entries, so this insert has to make room: one goes, one comes, and the
    // count stays at 512.
    ntfs_cache_entry *n = insert(vol, -1, 1000);
    ntfs_cache_put(vol, n);
    EXPECT_EQ(vol->cache_entries, 512u);
    EXPECT_EQ(ntfs_cache_lookup(vol, -1, 3), nullptr) << "the oldest clean unreferenced entry goes";
    for (uint64_t keep : {0ull, 1ull, 2ull, 4ull}) {
        ntfs_cache_entry *k = ntfs_cache_lookup(vol, -1, keep);
        EXPECT_NE(k, nullptr) << keep;
        ntfs_cache_put(vol, k);
    }
    /* Below the limit nothing is evicted. */
    ntfs_cache_discard(vol, ntfs_cache_lookup(vol, -1, 4));
    // Discard takes the entry away together with the reference the lookup just added, so no put
    // follows. Two discards and one insert give 512 - 2 + 1 = 511.
    ntfs_cache_discard(vol, ntfs_cache_lookup(vol, -1, 5));
    ntfs_cache_put(vol, insert(vol, -1, 2000));
    EXPECT_EQ(vol->cache_entries, 511u);
    EXPECT_EQ(vol->cache_dirty, 1u);
    ntfs_cache_put(vol, e[0]);
}

TEST(BlockCache, GrowsPastTheLimitWhenEveryEntryIsReferencedOrDirty)
{
    DevVolume v(4096);
    ntfs_volume *vol = v.vol;
    std::vector<ntfs_cache_entry *> e;
    for (uint64_t i = 0; i < 512; i++)
        e.push_back(insert(vol, -1, i));
    /* Half referenced, half dirty and unreferenced. */
    for (uint64_t i = 0; i < 512; i += 2) {
        // Even entries become dirty and unreferenced, odd ones stay clean but referenced, so the
        // walk finds no victim and the insert below must succeed by growing to 513.
        ntfs_cache_dirty(vol, e[i]);
        ntfs_cache_put(vol, e[i]);
    }
    ntfs_cache_entry *extra = insert(vol, -1, 512);
    EXPECT_EQ(vol->cache_entries, 513u);
    // Looking the entries up in index order also renews their age in that order, so entry 1 is
    // still older than entry 3 when both are released.
    for (uint64_t i = 0; i < 512; i++) {
        ntfs_cache_entry *k = ntfs_cache_lookup(vol, -1, i);
        EXPECT_EQ(k, e[i]) << i;
        ntfs_cache_put(vol, k);
    }
    /* Above the limit an insert still frees one entry at most: the older of
     * the two that became clean and unreferenced. */
    ntfs_cache_put(vol, e[1]);
    ntfs_cache_put(vol, e[3]);
    ntfs_cache_put(vol, insert(vol, -1, 513));
    EXPECT_EQ(vol->cache_entries, 513u);
    EXPECT_EQ(ntfs_cache_lookup(vol, -1, 1), nullptr);
    // Entry 3 was evictable too, yet it stays: 513 + 1 - 1 = 513, one eviction for one insert,
    // even with the cache over its limit.
    ntfs_cache_entry *kept = ntfs_cache_lookup(vol, -1, 3);
    EXPECT_EQ(kept, e[3]);
    ntfs_cache_put(vol, kept);
    ntfs_cache_put(vol, extra);
}

/* Records and index blocks are held up to limits of their own: a stream of
 * new records pushes out older records only, and index blocks go only for
 * index blocks. */
TEST(BlockCache, EachKindEvictsOnlyItsOwnEntries)
{
    DevVolume v(4096);
    ntfs_volume *vol = v.vol;
    // The index blocks go in first and are therefore older than every record. Eviction by age
    // alone would take them first.
    for (uint64_t i = 0; i < 100; i++)
        ntfs_cache_put(vol, insert(vol, 16, i, 4096));
    for (uint64_t i = 0; i < 5000; i++)
        ntfs_cache_put(vol, insert(vol, -1, i));
    EXPECT_EQ(vol->cache_entries, 100u + NTFS_CACHE_SOFT_LIMIT);
    for (uint64_t i = 0; i < 100; i++) {
        ntfs_cache_entry *k = ntfs_cache_lookup(vol, 16, i);
        EXPECT_NE(k, nullptr) << "index block " << i << " outlives the records";
        ntfs_cache_put(vol, k);
    }
    // The newest record that had to go. With a limit of 512 the survivors are 4488 to 4999, and
    // this is 4487.
    EXPECT_EQ(ntfs_cache_lookup(vol, -1, 5000 - NTFS_CACHE_SOFT_LIMIT - 1), nullptr);
    ntfs_cache_entry *newest_record = ntfs_cache_lookup(vol, -1, 4999);
    EXPECT_NE(newest_record, nullptr);
    ntfs_cache_put(vol, newest_record);

    /* Index blocks past their own limit push out the oldest index blocks,
     * never a record. */
    for (uint64_t i = 100; i < NTFS_CACHE_BLOCKS_SOFT_LIMIT + 200; i++)
        ntfs_cache_put(vol, insert(vol, 17, i, 4096));
    // Together with the first 100, limit + 200 index blocks were inserted, so 200 went: all of
    // owner 16, then the first 100 of owner 17. The limit counts index blocks across owners, not
    // for each one.
    EXPECT_EQ(vol->cache_entries, NTFS_CACHE_BLOCKS_SOFT_LIMIT + NTFS_CACHE_SOFT_LIMIT);
    EXPECT_EQ(ntfs_cache_lookup(vol, 16, 0), nullptr) << "the oldest index block went";
    for (uint64_t i = 5000 - NTFS_CACHE_SOFT_LIMIT; i < 5000; i++) {
        ntfs_cache_entry *k = ntfs_cache_lookup(vol, -1, i);
        // Stops at the first missing record, so one fault does not bring a failure for each of the
        // others.
        ASSERT_NE(k, nullptr) << "record " << i;
        ntfs_cache_put(vol, k);
    }
}

/* The eviction walk resumes where it stopped; an entry it passed because
 * it was referenced must still be evicted in its turn once let go. */
TEST(BlockCache, EntryPassedWhileReferencedIsEvictedOnceLetGo)
{
    DevVolume v(4096);
    ntfs_volume *vol = v.vol;
    std::vector<ntfs_cache_entry *> e;
    for (uint64_t i = 0; i < 512; i++)
        e.push_back(insert(vol, -1, i));
    // Entry 0 keeps its reference and is the oldest, so the eviction walk meets it first and has
    // to step over it.
    for (uint64_t i = 1; i < 512; i++)
        ntfs_cache_put(vol, e[i]);
    ntfs_cache_put(vol, insert(vol, -1, 1000)); /* passes 0, evicts 1 */
    EXPECT_EQ(ntfs_cache_lookup(vol, -1, 1), nullptr);
    ntfs_cache_put(vol, e[0]);
    // 520 inserts exceed the 512 entries present, so every one of those must have been evicted by
    // the end, entry 0 included. A walk that never came back to it would leave it in the cache.
    for (uint64_t i = 0; i < 520; i++)
        ntfs_cache_put(vol, insert(vol, -1, 2000 + i));
    EXPECT_EQ(vol->cache_entries, 512u);
    EXPECT_EQ(ntfs_cache_lookup(vol, -1, 0), nullptr) << "an entry passed while referenced stays for good";
}

TEST(BlockCache, DirtyCountingDiscardAndDropOwner)
{
    DevVolume v(4096);
    ntfs_volume *vol = v.vol;
    ntfs_cache_entry *r = insert(vol, -1, 1);
    ntfs_cache_dirty(vol, r);
    ntfs_cache_dirty(vol, r);
    EXPECT_EQ(vol->cache_dirty, 1u) << "an entry counts once";
    // Discarding a dirty entry must lower the dirty count as well; otherwise the count would stay
    // above what the cache really holds.
    ntfs_cache_discard(vol, r);
    EXPECT_EQ(vol->cache_dirty, 0u);
    EXPECT_EQ(vol->cache_entries, 0u);

    ntfs_cache_entry *held = insert(vol, 40, 0);
    ntfs_cache_entry *dirty = insert(vol, 40, 1);
    ntfs_cache_entry *plain = insert(vol, 40, 2);
    ntfs_cache_entry *other = insert(vol, 41, 0);
    ntfs_cache_entry *rec = insert(vol, -1, 40);
    ntfs_cache_dirty(vol, dirty);
    ntfs_cache_dirty(vol, held);
    ntfs_cache_put(vol, dirty);
    ntfs_cache_put(vol, plain);
    ntfs_cache_put(vol, other);
    ntfs_cache_put(vol, rec);
    // Of five entries, the two unreferenced ones of owner 40 go, which leaves three. The dirty
    // count drops from 2 to 1 because the held entry keeps its mark.
    ntfs_cache_drop_owner(vol, 40);
    EXPECT_EQ(vol->cache_entries, 3u);
    EXPECT_EQ(vol->cache_dirty, 1u);
    EXPECT_EQ(ntfs_cache_lookup(vol, 40, 1), nullptr) << "unreferenced entries go, dirty or not";
    EXPECT_EQ(ntfs_cache_lookup(vol, 40, 2), nullptr);
    ntfs_cache_entry *k = ntfs_cache_lookup(vol, 40, 0);
    EXPECT_EQ(k, held) << "a referenced entry stays";
    ntfs_cache_put(vol, k);
    // The second put gives back the reference from the insert; the first one was for the lookup.
    ntfs_cache_put(vol, k);
    k = ntfs_cache_lookup(vol, 41, 0);
    EXPECT_EQ(k, other);
    ntfs_cache_put(vol, k);
    k = ntfs_cache_lookup(vol, -1, 40);
    EXPECT_EQ(k, rec) << "a file record with the same number is another owner";
    ntfs_cache_put(vol, k);
}

TEST(BlockCache, FlushWithNothingDirtyWritesNothing)
{
    DevVolume v(4096);
    ntfs_cache_put(v.vol, insert(v.vol, -1, 3));
    EXPECT_EQ(ntfs_cache_flush(v.vol), 0);
    EXPECT_EQ(v.mem.calls().size(), 0u);
}

/* ---- the place that last ran out of space ----------------------------------- */

TEST(NoSpace, PlaceIsFileNameColonLineWithoutDirectories)
{
    // Recording the place also answers the error code, so a caller can do both in one return
    // statement.
    EXPECT_EQ(ntfs_nospc_at("/work/engine/ntfs_alloc.cpp", 312), NTFS_ENOSPC);
    EXPECT_STREQ(ntfs_last_nospc(), "ntfs_alloc.cpp:312");
    EXPECT_EQ(ntfs_nospc_at("plain.cpp", 7), NTFS_ENOSPC);
    EXPECT_STREQ(ntfs_last_nospc(), "plain.cpp:7");
    // Nothing follows the last slash, so the name is empty and only the colon and the line remain.
    EXPECT_EQ(ntfs_nospc_at("dir/", 9), NTFS_ENOSPC);
    EXPECT_STREQ(ntfs_last_nospc(), ":9");
    /* Longer text is cut to the 96-byte buffer. */
    std::string longname = "/x/" + std::string(200, 'n') + ".cpp";
    ntfs_nospc_at(longname.c_str(), 1);
    // 95 characters and the terminator fill the 96 bytes. The name alone is 204 characters long,
    // so the colon and line number are cut off too.
    EXPECT_EQ(std::strlen(ntfs_last_nospc()), 95u);
    EXPECT_EQ(std::string(ntfs_last_nospc()), std::string(95, 'n'));
    /* The engine's own places carry no directory either. */
    EXPECT_EQ(NTFS_NOSPC(), NTFS_ENOSPC);
    EXPECT_EQ(std::string(ntfs_last_nospc()).find('/'), std::string::npos);
    // rfind with position 0 can only match at the start, which makes this a prefix test. The macro
    // records the place where it is used, here this file; the line number is left open so that
    // edits above do not break the test.
    EXPECT_EQ(std::string(ntfs_last_nospc()).rfind("device_test.cpp:", 0), 0u);
}

/* The texts users read for the codes a change that cannot be made answers
 * (-102 is not about sockets here). */
TEST(ResultText, RefusalsReadAsTheyMean)
{
    const struct {
        int result;
        const char *text;
    } cases[] = {
        {NTFS_EOPNOTSUPP, "Operation not supported"},
        {NTFS_ENOTSUP, "Operation not supported"},
        {NTFS_ENOSPC, "No space left on device"},
        {NTFS_EMLINK, "Too many links"},
    };
    // The number is printed on failure because two of the codes share one text, and the text alone
    // would not tell which case failed.
    for (const auto &c : cases)
        EXPECT_STREQ(c.text, ntfs_strerror(c.result)) << c.result;
}

} // namespace
