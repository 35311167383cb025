/*
 * runlist_test.cpp -- mapping pairs, runlist lookup, edits and transfers.
 */
#include "ntfs_internal.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// A plain copy of one run, so that a whole runlist can be compared with a single EXPECT_EQ on
// vectors. An lcn of -1 stands for a hole, the same value the tables below pass to the engine as
// NTFS_LCN_HOLE.
struct Span {
    uint64_t vcn;
    int64_t lcn;
    uint64_t length;
    bool operator==(const Span &o) const { return vcn == o.vcn && lcn == o.lcn && length == o.length; }
};

// googletest finds this by argument-dependent lookup, so it has to stay in the namespace of Span.
// Without it a failed comparison would print the raw bytes of each run.
void PrintTo(const Span &r, std::ostream *os)
{
    *os << "{vcn " << r.vcn << ", lcn " << r.lcn << ", len " << r.length << "}";
}

// Copies the runs out by value. The result stays valid when a later edit moves or frees the
// engine's array, and slots beyond count are left out.
std::vector<Span> runs_of(const ntfs_runlist &rl)
{
    std::vector<Span> out;
    for (uint64_t i = 0; i < rl.count; i++)
        out.push_back({rl.runs[i].vcn, rl.runs[i].lcn, rl.runs[i].length});
    return out;
}

/* A runlist owned by the test. */
struct Rl {
    // Starts zeroed, with no array and a count of 0. That is the state the first push or decode
    // works from, and the destructor can free it even if nothing was ever added.
    ntfs_runlist rl{};
    Rl() = default;
    // Pushes the runs exactly as listed, without joining neighbours or checking for gaps, which
    // lets tests build lists no decode would give. A failed push is reported with EXPECT because
    // the ASSERT macros need a function returning void, and a constructor is not one.
    explicit Rl(const std::vector<Span> &runs)
    {
        for (const Span &r : runs)
            EXPECT_EQ(ntfs_rl_push(&rl, r.vcn, r.lcn, r.length), 0);
    }
    ~Rl() { ntfs_rl_free(&rl); }
    // A copy would hold the same array pointer, and both destructors would then free it.
    Rl(const Rl &) = delete;
    Rl &operator=(const Rl &) = delete;
    ntfs_runlist *operator->() { return &rl; }
    ntfs_runlist *get() { return &rl; }
    std::vector<Span> runs() const { return runs_of(rl); }
};

/*
 * A tiny volume over memory: enough geometry for decoding and transfers.
 * The device records its calls and can fail them.
 */
struct MemVolume {
    ntfs_volume *vol;
    Bytes disk;
    std::vector<std::pair<char, uint64_t>> calls; /* op, offset */
    // While non-zero, this value is returned by every read and no data is copied. The call is
    // still recorded, so a test can tell a failed device call from one that was never made.
    int fail_reads = 0;
    int fail_writes = 0;

    // Sets only the fields that decoding and transfers need. With with_device false the callbacks
    // stay null and disk stays empty, so a test can claim INT64_MAX clusters without the memory
    // for them.
    MemVolume(uint64_t clusters, uint32_t cluster_shift, bool with_device = true)
    {
        vol = static_cast<ntfs_volume *>(std::calloc(1, sizeof(ntfs_volume)));
        vol->cluster_shift = cluster_shift;
        // One test uses a cluster shift of 63. Shifting a 32-bit value by 32 or more is undefined,
        // so such volumes get a cluster size of 0 instead.
        vol->cluster_size = cluster_shift < 32 ? 1u << cluster_shift : 0;
        vol->clusters = clusters;
        vol->writable = 1;
        if (!with_device)
            return; /* decode-only volumes may be far larger than memory */
        disk.assign(clusters << cluster_shift, 0);
        // i * 7 alone repeats every 256 bytes, which would make all 512-byte clusters look alike.
        // The i / 251 term moves on by 2 or 3 from one such cluster to the next, so a read from
        // the wrong cluster gives the wrong bytes.
        for (size_t i = 0; i < disk.size(); i++)
            disk[i] = static_cast<uint8_t>(i * 7 + i / 251 + 1);
        vol->dev.read = read_cb;
        vol->dev.write = write_cb;
        // The callbacks are static and get the object back through this pointer. The object must
        // therefore stay where it is, which is one reason copying is deleted.
        vol->dev.context = this;
        vol->dev.size = disk.size();
    }
    ~MemVolume()
    {
        // This volume never goes through an unmount, so its bounce buffer is freed by hand, before
        // the struct that holds the pointer. If none was allocated the pointer is still null from
        // calloc, which free accepts.
        std::free(vol->bounce);
        std::free(vol);
    }
    MemVolume(const MemVolume &) = delete;
    MemVolume &operator=(const MemVolume &) = delete;

    static int read_cb(void *ctx, uint64_t offset, void *buffer, uint64_t length)
    {
        auto *m = static_cast<MemVolume *>(ctx);
        // Recorded before the failure check, so that failed calls are counted too.
        m->calls.push_back({'r', offset});
        if (m->fail_reads)
            return m->fail_reads;
        std::memcpy(buffer, m->disk.data() + offset, length);
        return 0;
    }
    static int write_cb(void *ctx, uint64_t offset, const void *buffer, uint64_t length)
    {
        auto *m = static_cast<MemVolume *>(ctx);
        m->calls.push_back({'w', offset});
        if (m->fail_writes)
            return m->fail_writes;
        std::memcpy(m->disk.data() + offset, buffer, length);
        return 0;
    }
    uint64_t count(char op) const
    {
        uint64_t n = 0;
        for (auto &c : calls)
            n += c.first == op;
        return n;
    }
};

/* ---- decoding ----------------------------------------------------------- */

struct DecodeCase {
    const char *name;
    Bytes pairs;
    // The runs the list must hold after the call. For refused input these are the runs decoded
    // before the error, since decoding does not take back what it has already added.
    std::vector<Span> expect;
};

TEST(RunlistDecode, WellFormedPairs)
{
    // The low half of a header byte counts the length bytes and the high half the bytes of the
    // signed LCN delta. 0x11 0x30 0x20 is thus 48 clusters at LCN 32, a following delta of 0xF0
    // (-16) leads to LCN 16, and 0x01 0x10 has no delta and is a hole of 16. A hole does not move
    // the running LCN: after 32 and a hole, delta 8 gives 40.
    const DecodeCase cases[] = {
        {"one real run", {0x11, 0x30, 0x20, 0x00}, {{0, 32, 48}}},
        {"real then sparse", {0x11, 0x30, 0x20, 0x01, 0x10, 0x00}, {{0, 32, 48}, {48, -1, 16}}},
        {"negative delta moves back", {0x11, 0x30, 0x20, 0x11, 0x10, 0xF0, 0x00}, {{0, 32, 48}, {48, 16, 16}}},
        {"sparse keeps the running LCN",
         {0x11, 0x04, 0x20, 0x01, 0x04, 0x11, 0x04, 0x08, 0x00},
         {{0, 32, 4}, {4, -1, 4}, {8, 40, 4}}},
        {"area ends without a terminator", {0x11, 0x30, 0x20}, {{0, 32, 48}}},
        {"two-byte length 128", {0x02, 0x80, 0x00, 0x00}, {{0, -1, 128}}},
        {"eight-byte positive length", {0x08, 1, 0, 0, 0, 0, 0, 0, 0, 0x00}, {{0, -1, 1}}},
        {"adjacent real runs stay separate", {0x11, 0x02, 0x05, 0x11, 0x03, 0x02, 0x00}, {{0, 5, 2}, {2, 7, 3}}},
        {"run ends on the last cluster", {0x11, 0x01, 0x4F, 0x00}, {{0, 79, 1}}},
        {"empty area", {}, {}},
        {"only a terminator", {0x00, 0xFF, 0xFF}, {}},
    };
    for (const DecodeCase &c : cases) {
        // 80 clusters make LCN 79 (0x4F) the last valid one. List and volume are new for each case
        // because decoding appends to what the list already holds.
        MemVolume mv(80, 12, false);
        Rl rl;
        EXPECT_EQ(ntfs_rl_decode(mv.vol, rl.get(), c.pairs.data(), c.pairs.size(), 0), 0) << c.name;
        EXPECT_EQ(rl.runs(), c.expect) << c.name;
    }
}

TEST(RunlistDecode, MalformedPairsAnswerEio)
{
    // The refusals follow from signed fields and the 80 clusters: 0x80 is -128, LCN 0x50 is 80, 49
    // clusters from LCN 32 reach 81, and delta 0xD0 (-48) takes LCN 32 to -16. The seven length
    // bytes of the last case give 2^50 + 1 clusters, one more than fit in 2^62 bytes at 4096 bytes
    // each.
    const DecodeCase cases[] = {
        {"length size 9", {0x09, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0x00}, {}},
        {"offset size 9", {0x91, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0x00}, {}},
        {"length size 0", {0x10, 0x05, 0x00}, {}},
        {"length 0x80 in one byte is negative", {0x11, 0x80, 0x20, 0x00}, {}},
        {"eight-byte negative length", {0x08, 0, 0, 0, 0, 0, 0, 0, 0x80, 0x00}, {}},
        {"zero length", {0x11, 0x00, 0x20, 0x00}, {}},
        {"LCN equal to the cluster count", {0x11, 0x01, 0x50, 0x00}, {}},
        {"run past the last cluster", {0x11, 0x31, 0x20, 0x00}, {}},
        {"negative LCN", {0x11, 0x01, 0xF0, 0x00}, {}},
        {"header past the area's end", {0x11, 0x30}, {}},
        {"offset cut by the area's end", {0x21, 0x30, 0x20}, {}},
        {"error after a good run keeps the good run", {0x11, 0x30, 0x20, 0x11, 0x10, 0xD0, 0x00}, {{0, 32, 48}}},
        {"length beyond 2^62 bytes", {0x07, 0x01, 0, 0, 0, 0, 0, 0x04, 0x00}, {}},
    };
    for (const DecodeCase &c : cases) {
        MemVolume mv(80, 12, false);
        Rl rl;
        EXPECT_EQ(ntfs_rl_decode(mv.vol, rl.get(), c.pairs.data(), c.pairs.size(), 0), NTFS_EIO) << c.name;
        EXPECT_EQ(rl.runs(), c.expect) << c.name;
    }
}

TEST(RunlistDecode, ArithmeticLimits)
{
    /* Cluster shift 12: a stream holds at most 2^50 clusters. */
    const uint64_t max = 1ull << 50;
    // The largest cluster count a signed LCN allows, so the volume's end does not refuse these
    // runs before the arithmetic checks are reached.
    MemVolume mv(INT64_MAX, 12, false);
    {
        /* Exactly 2^50 clusters fits; one more cluster after it does not. */
        Bytes p = {0x07, 0, 0, 0, 0, 0, 0, 0x04, 0x01, 0x01, 0x00};
        Rl rl;
        EXPECT_EQ(ntfs_rl_decode(mv.vol, rl.get(), p.data(), p.size(), 0), NTFS_EIO);
        EXPECT_EQ(rl.runs(), (std::vector<Span>{{0, -1, max}}));
    }
    {
        /* The running LCN overflows: +2^62-1 then +2^63-1. */
        Bytes p = {0x81, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x3F,
                   0x81, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0x00};
        Rl rl;
        EXPECT_EQ(ntfs_rl_decode(mv.vol, rl.get(), p.data(), p.size(), 0), NTFS_EIO);
        // The first run, at LCN 2^62-1, is valid and stays. Only the second delta takes the sum
        // beyond the signed 64-bit range.
        ASSERT_EQ(rl->count, 1u);
    }
    {
        /* An eight-byte delta of -2^63 from 0. */
        Bytes p = {0x81, 0x01, 0, 0, 0, 0, 0, 0, 0, 0x80, 0x00};
        // The sum with 0 does not overflow here; it is the most negative LCN there is, and it must
        // be refused like any other negative one.
        Rl rl;
        EXPECT_EQ(ntfs_rl_decode(mv.vol, rl.get(), p.data(), p.size(), 0), NTFS_EIO);
        EXPECT_EQ(rl->count, 0u);
    }
    {
        /* A cluster shift that would make the byte limit meaningless. */
        MemVolume bad(80, 63, false);
        Bytes p = {0x11, 0x01, 0x01, 0x00};
        Rl rl;
        EXPECT_EQ(ntfs_rl_decode(bad.vol, rl.get(), p.data(), p.size(), 0), NTFS_EIO);
    }
}

TEST(RunlistDecode, ExtentsContinueAtTheRunlistEnd)
{
    MemVolume mv(1000, 12, false);
    Rl rl;
    const Bytes first = {0x11, 0x30, 0x20, 0x00};
    const Bytes second = {0x11, 0x10, 0x64, 0x00}; /* each extent counts LCNs from 0 again */
    // The last argument is the VCN the extent starts at, and it must equal the current end of the
    // list, here 48. 47 would overlap and 49 would leave a gap. Both refusals leave the list as it
    // was, or the third call would not fit.
    ASSERT_EQ(ntfs_rl_decode(mv.vol, rl.get(), first.data(), first.size(), 0), 0);
    EXPECT_EQ(ntfs_rl_decode(mv.vol, rl.get(), second.data(), second.size(), 47), NTFS_EIO);
    EXPECT_EQ(ntfs_rl_decode(mv.vol, rl.get(), second.data(), second.size(), 49), NTFS_EIO);
    ASSERT_EQ(ntfs_rl_decode(mv.vol, rl.get(), second.data(), second.size(), 48), 0);
    // The second extent lands at LCN 100, not at 32 + 100, because each call starts its running
    // LCN from 0.
    EXPECT_EQ(rl.runs(), (std::vector<Span>{{0, 32, 48}, {48, 100, 16}}));

    // An empty list ends at VCN 0, so its first extent must start there.
    Rl empty;
    EXPECT_EQ(ntfs_rl_decode(mv.vol, empty.get(), first.data(), first.size(), 5), NTFS_EIO);
}

/* Whatever the bytes, a decoded runlist stays inside the volume and the byte limit. */
TEST(RunlistDecode, RandomBytesNeverYieldARunOutsideTheVolume)
{
    // A fixed seed, so that a failure comes back on every run.
    std::mt19937_64 rng(0x5eed0103);
    const uint64_t clusters = 5000;
    MemVolume mv(clusters, 12, false);
    int accepted = 0;
    for (int iter = 0; iter < 4000; iter++) {
        Bytes p;
        // A quarter of the inputs are pure noise, which mostly dies in the first header. The rest
        // start from encoder output, so that they get deep into the decoder before something is
        // wrong.
        if (iter % 4 == 0) {
            p.resize(1 + rng() % 40);
            for (auto &byte : p)
                byte = static_cast<uint8_t>(rng());
        } else {
            /* A valid area for a slightly larger volume, then a few bytes flipped. */
            Rl valid;
            for (int i = 0, n = 1 + rng() % 8; i < n; i++) {
                uint64_t len = 1 + rng() % 1500;
                // LCNs are drawn for a volume 200 clusters larger, so a run can end up to 199
                // clusters past the real end. Some areas are therefore well formed and still have
                // to be refused.
                ntfs_rl_push(valid.get(), ntfs_rl_end(valid.get()),
                             rng() % 3 ? static_cast<int64_t>(rng() % (clusters + 200 - len)) : NTFS_LCN_HOLE, len);
            }
            p.resize(128);
            int n = ntfs_rl_encode(valid.get(), p.data(), p.size());
            ASSERT_GT(n, 0);
            p.resize(static_cast<size_t>(n));
            for (int flips = rng() % 3; flips > 0; flips--)
                p[rng() % p.size()] ^= static_cast<uint8_t>(1u << (rng() % 8));
        }
        Rl rl;
        int r = ntfs_rl_decode(mv.vol, rl.get(), p.data(), p.size(), 0);
        ASSERT_TRUE(r == 0 || r == NTFS_EIO) << r;
        accepted += r == 0;
        uint64_t vcn = 0;
        // Runs left by a refused decode are checked as well. The limits are tested by subtraction,
        // because adding length to vcn or lcn could wrap and hide a bad run.
        for (const Span &run : rl.runs()) {
            ASSERT_EQ(run.vcn, vcn);
            ASSERT_GT(run.length, 0u);
            ASSERT_LE(run.length, (1ull << 50) - run.vcn);
            if (run.lcn != NTFS_LCN_HOLE) {
                ASSERT_GE(run.lcn, 0);
                ASSERT_LT(static_cast<uint64_t>(run.lcn), clusters);
                ASSERT_LE(run.length, clusters - static_cast<uint64_t>(run.lcn));
            }
            vcn += run.length;
        }
    }
    EXPECT_GT(accepted, 100); /* the property was exercised on accepted input too */
}

TEST(RunlistDecode, RunCountIsCapped)
{
    /* 4194304 one-cluster sparse runs fill a runlist; one more pair is refused. */
    MemVolume mv(80, 12, false);
    // Each pair is the two bytes 0x01 0x01, a hole of one cluster, and the extra last byte stays 0
    // as the terminator. Decoding does not join the holes, so every pair takes a slot of its own.
    const uint64_t pairs = NTFS_RL_MAX_RUNS + 1;
    Bytes p(pairs * 2 + 1, 0);
    for (uint64_t i = 0; i < pairs; i++) {
        p[2 * i] = 0x01;
        p[2 * i + 1] = 0x01;
    }
    Rl rl;
    EXPECT_EQ(ntfs_rl_decode(mv.vol, rl.get(), p.data(), p.size(), 0), NTFS_EIO);
    EXPECT_EQ(rl->count, NTFS_RL_MAX_RUNS);
    EXPECT_EQ(ntfs_rl_push(rl.get(), NTFS_RL_MAX_RUNS, -1, 1), NTFS_EIO);
    // A real run is appended because a hole could simply lengthen the last run, which needs no new
    // slot.
    EXPECT_EQ(ntfs_rl_append(rl.get(), 7, 1), NTFS_EIO);
    EXPECT_EQ(rl->count, NTFS_RL_MAX_RUNS);
}

/* ---- encoding ----------------------------------------------------------- */

TEST(RunlistEncode, ShortestFields)
{
    struct Case {
        const char *name;
        std::vector<Span> runs;
        Bytes expect;
    };
    // Fields are signed, so 128 needs the bytes 0x80 0x00 and LCN 200 needs 0xC8 0x00, while -128
    // fits in the single byte 0x80. A delta of 0 still gets its byte, since a pair without one
    // would be read as a hole. After the hole the delta counts from the last real run: 60 - 50 =
    // 0x0A.
    const Case cases[] = {
        {"real then sparse", {{0, 32, 48}, {48, -1, 16}}, {0x11, 0x30, 0x20, 0x01, 0x10, 0x00}},
        {"length 128 takes two bytes", {{0, 1, 128}}, {0x12, 0x80, 0x00, 0x01, 0x00}},
        {"length 127 takes one byte", {{0, 1, 127}}, {0x11, 0x7F, 0x01, 0x00}},
        {"delta -129 takes two bytes", {{0, 200, 1}, {1, 71, 1}}, {0x21, 0x01, 0xC8, 0x00, 0x21, 0x01, 0x7F, 0xFF, 0x00}},
        {"delta -128 takes one byte", {{0, 200, 1}, {1, 72, 1}}, {0x21, 0x01, 0xC8, 0x00, 0x11, 0x01, 0x80, 0x00}},
        {"delta 0 still has an offset byte", {{0, 0, 2}}, {0x11, 0x02, 0x00, 0x00}},
        {"sparse run leaves the previous LCN", {{0, 50, 1}, {1, -1, 3}, {4, 60, 1}},
         {0x11, 0x01, 0x32, 0x01, 0x03, 0x11, 0x01, 0x0A, 0x00}},
        {"empty runlist", {}, {0x00}},
    };
    for (const Case &c : cases) {
        Rl rl(c.runs);
        uint8_t buf[64];
        int n = ntfs_rl_encode(rl.get(), buf, sizeof buf);
        // The returned size includes the terminating zero byte, so even an empty runlist takes one
        // byte.
        ASSERT_EQ(n, static_cast<int>(c.expect.size())) << c.name;
        EXPECT_EQ(Bytes(buf, buf + n), c.expect) << c.name;
    }
}

TEST(RunlistEncode, EveryShortCapacityIsNospc)
{
    // This encodes to 12 bytes: 3 for the first pair, 2 for the hole, 6 for length 300 with delta
    // 999968, and the terminator. Capacities 0 to 11 so run out at a header, a length, an offset
    // and the terminator in turn.
    Rl rl(std::vector<Span>{{0, 32, 48}, {48, -1, 16}, {64, 1000000, 300}});
    uint8_t buf[64];
    int full = ntfs_rl_encode(rl.get(), buf, sizeof buf);
    ASSERT_GT(full, 0);
    for (int cap = 0; cap < full; cap++) {
        EXPECT_EQ(ntfs_rl_encode(rl.get(), buf, static_cast<uint64_t>(cap)), NTFS_ENOSPC) << cap;
        std::string place = ntfs_last_nospc();
        // rfind from position 0 tests for a prefix: the recorded place must be in the runlist
        // code, so the error is known to come from the encoder.
        EXPECT_EQ(place.rfind("ntfs_runlist.cpp:", 0), 0u) << place;
    }
    EXPECT_EQ(ntfs_rl_encode(rl.get(), buf, static_cast<uint64_t>(full)), full);
}

TEST(RunlistEncode, RunsNoPairCanHoldAreRefused)
{
    uint8_t buf[64];
    // Pushing accepts both runs; the encoder is what refuses them. Length 0 has no valid pair, and
    // 2^63 would turn negative in a signed eight-byte field.
    Rl zero(std::vector<Span>{{0, 5, 0}});
    EXPECT_EQ(ntfs_rl_encode(zero.get(), buf, sizeof buf), NTFS_EINVAL);
    Rl huge(std::vector<Span>{{0, -1, 1ull << 63}});
    EXPECT_EQ(ntfs_rl_encode(huge.get(), buf, sizeof buf), NTFS_EINVAL);
}

/* Random runlists, split into extents, come back unchanged through encode and decode. */
TEST(RunlistEncode, RoundTripProperty)
{
    std::mt19937_64 rng(0xc0ffee);
    for (int iter = 0; iter < 400; iter++) {
        // Cluster sizes from 512 bytes to 64 KiB. The limit below is the decoder's 2^62 bytes,
        // expressed in clusters of the size chosen.
        const uint32_t shift = 9 + rng() % 8;
        const uint64_t clusters = 1 + (rng() % 2 ? rng() % 100000 : rng() % (1ull << 40));
        MemVolume mv(clusters, shift, false);
        const uint64_t limit = (1ull << 62) >> shift;

        std::vector<Span> runs;
        uint64_t vcn = 0;
        const int n = 1 + rng() % 40;
        for (int i = 0; i < n; i++) {
            uint64_t len;
            // The ranges lie around the points where a length field grows: 120 to 139 crosses from
            // one byte to two at 128, and up to 70000 crosses from two to three at 32768.
            switch (rng() % 4) {
            case 0: len = 1 + rng() % 4; break;
            case 1: len = 120 + rng() % 20; break;
            case 2: len = 1 + rng() % 70000; break;
            default: len = 1 + rng() % (1ull << 34); break;
            }
            if (len > limit - vcn)
                break;
            int64_t lcn = NTFS_LCN_HOLE;
            // About a quarter of the runs stay holes, and so does any run longer than the volume.
            // The modulus keeps lcn + len within the cluster count, so the decoder has no reason
            // to refuse.
            if (rng() % 4 && len <= clusters)
                lcn = static_cast<int64_t>(rng() % (clusters - len + 1));
            runs.push_back({vcn, lcn, len});
            vcn += len;
        }
        if (runs.empty())
            continue;

        /* Cut into extents; each is encoded on its own. */
        Rl decoded;
        size_t start = 0;
        while (start < runs.size()) {
            size_t end = start + 1 + rng() % runs.size();
            if (end > runs.size())
                end = runs.size();
            Rl extent(std::vector<Span>(runs.begin() + start, runs.begin() + end));
            // A pair takes at most 17 bytes, a header and two fields of eight, so 40 runs and the
            // terminator need at most 681.
            uint8_t buf[1024];
            int bytes = ntfs_rl_encode(extent.get(), buf, sizeof buf);
            ASSERT_GT(bytes, 0);
            ASSERT_EQ(buf[bytes - 1], 0);
            // Every extent was encoded with its first LCN counted from 0, and is appended at the
            // VCN where the previous one ended.
            ASSERT_EQ(ntfs_rl_decode(mv.vol, decoded.get(), buf, static_cast<uint64_t>(bytes), runs[start].vcn), 0)
                << "iteration " << iter;
            start = end;
        }
        // Neighbouring runs may happen to be contiguous, or both be holes. The comparison expects
        // them to keep their borders through both directions.
        ASSERT_EQ(decoded.runs(), runs) << "iteration " << iter;
    }
}

/* ---- lookup ------------------------------------------------------------- */

TEST(RunlistFind, FindsTheHoldingRun)
{
    Rl empty;
    EXPECT_EQ(ntfs_rl_find(empty.get(), 0), nullptr);

    /* Starts at VCN 10 (a later extent) and has a gap at 20..24. */
    Rl rl(std::vector<Span>{{10, 100, 5}, {15, -1, 5}, {25, 7, 1}, {26, 300, 1000}});
    const struct {
        uint64_t vcn;
        int index; /* -1: none */
    } cases[] = {{0, -1}, {9, -1}, {10, 0}, {14, 0}, {15, 1}, {19, 1}, {20, -1}, {24, -1},
                 {25, 2}, {26, 3}, {1025, 3}, {1026, -1}, {UINT64_MAX, -1}};
    for (auto &c : cases) {
        const ntfs_run *run = ntfs_rl_find(rl.get(), c.vcn);
        if (c.index < 0)
            EXPECT_EQ(run, nullptr) << c.vcn;
        else
            EXPECT_EQ(run, rl->runs + c.index) << c.vcn;
    }
    EXPECT_EQ(ntfs_rl_end(rl.get()), 1026u);
    EXPECT_EQ(ntfs_rl_end(empty.get()), 0u);
}

/* ---- transfers ---------------------------------------------------------- */

/* 512-byte clusters; VCN 0-1 at LCN 10, VCN 2-4 sparse, VCN 5-6 at LCN 4. */
const std::vector<Span> kLayout = {{0, 10, 2}, {2, -1, 3}, {5, 4, 2}};

// Builds the expected bytes straight from the disk image, independent of the engine's read path.
// The shift by 9 ties it to 512-byte clusters, and kLayout gives 7 * 512 = 3584 bytes.
Bytes expected_stream(const MemVolume &mv, const std::vector<Span> &runs)
{
    Bytes out;
    for (const Span &r : runs) {
        uint64_t bytes = r.length << 9;
        if (r.lcn < 0)
            out.insert(out.end(), bytes, 0);
        else
            out.insert(out.end(), mv.disk.begin() + (r.lcn << 9), mv.disk.begin() + (r.lcn << 9) + bytes);
    }
    return out;
}

TEST(RunlistTransfer, ReadThroughRealAndSparseRuns)
{
    MemVolume mv(64, 9);
    Rl rl(kLayout);
    const Bytes stream = expected_stream(mv, kLayout);
    /* Every start and length pattern that crosses the run borders. */
    const uint64_t offsets[] = {0, 1, 511, 512, 1023, 1024, 2000, 2559, 2560, 3000};
    for (uint64_t off : offsets) {
        for (uint64_t len : {1ull, 100ull, 513ull, 3584ull - off}) {
            if (off + len > stream.size())
                continue;
            // Filled with a value other than 0, so that a hole the engine skipped instead of
            // zeroing would show.
            Bytes got(len, 0xEE);
            mv.calls.clear();
            ASSERT_EQ(ntfs_rl_pread(mv.vol, rl.get(), off, got.data(), len), 0) << off << "+" << len;
            EXPECT_EQ(got, Bytes(stream.begin() + off, stream.begin() + off + len)) << off << "+" << len;
            EXPECT_EQ(mv.count('w'), 0u);
        }
    }
    /* One device call per real piece: the whole stream takes two. */
    mv.calls.clear();
    Bytes all(stream.size());
    ASSERT_EQ(ntfs_rl_pread(mv.vol, rl.get(), 0, all.data(), all.size()), 0);
    // The two clusters of a run are read in one call, and the hole between the runs makes none.
    ASSERT_EQ(mv.calls.size(), 2u);
    EXPECT_EQ(mv.calls[0].second, 10u << 9);
    EXPECT_EQ(mv.calls[1].second, 4u << 9);
}

TEST(RunlistTransfer, ReadPastTheLastRunIsEio)
{
    MemVolume mv(64, 9);
    Rl rl(kLayout);
    Bytes buf(4096, 0xEE);
    // Byte 7 * 512 is the first after the last run, which holds VCN 5 and 6.
    EXPECT_EQ(ntfs_rl_pread(mv.vol, rl.get(), 7 * 512, buf.data(), 1), NTFS_EIO);
    /* Pieces before the missing VCN are read. */
    EXPECT_EQ(ntfs_rl_pread(mv.vol, rl.get(), 6 * 512, buf.data(), 513), NTFS_EIO);
    // VCN 6 is the second cluster of the run at LCN 4, hence LCN 5. Its 512 bytes arrive although
    // the call as a whole fails on the next byte.
    EXPECT_EQ(Bytes(buf.begin(), buf.begin() + 512), Bytes(mv.disk.begin() + 5 * 512, mv.disk.begin() + 6 * 512));
    /* Length 0 answers 0 wherever it points. */
    EXPECT_EQ(ntfs_rl_pread(mv.vol, rl.get(), 1ull << 40, buf.data(), 0), 0);
    /* A range that wraps the 64-bit offset. */
    EXPECT_EQ(ntfs_rl_pread(mv.vol, rl.get(), UINT64_MAX - 10, buf.data(), 100), NTFS_EIO);
    // Just that one partial read reached the device; the other requests were answered without it.
    EXPECT_TRUE(mv.calls.size() == 1u);
}

TEST(RunlistTransfer, WriteLandsOnTheMappedClusters)
{
    MemVolume mv(64, 9);
    Rl rl(std::vector<Span>{{0, 10, 2}, {2, 30, 1}, {3, 4, 2}});
    // The whole disk is compared afterwards, so a stray write to an unrelated cluster is caught as
    // well.
    const Bytes before = mv.disk;
    Bytes data(1500);
    for (size_t i = 0; i < data.size(); i++)
        data[i] = static_cast<uint8_t>(0xA0 ^ i);
    /* VCN 1 + 300 .. VCN 4 + 240: crosses three runs. */
    const uint64_t off = 512 + 300;
    ASSERT_EQ(ntfs_rl_pwrite(mv.vol, rl.get(), off, data.data(), data.size()), 0);
    EXPECT_EQ(mv.count('w'), 3u);

    Bytes expect = before;
    // 812 is byte 300 of VCN 1. The 1500 bytes split into 212 up to the end of LCN 11, 512 for LCN
    // 30, and 776 that fill LCN 4 and run 264 bytes into LCN 5.
    std::memcpy(&expect[11 * 512 + 300], &data[0], 212);
    std::memcpy(&expect[30 * 512], &data[212], 512);
    std::memcpy(&expect[4 * 512], &data[724], 776);
    EXPECT_EQ(mv.disk, expect);

    Bytes back(data.size());
    ASSERT_EQ(ntfs_rl_pread(mv.vol, rl.get(), off, back.data(), back.size()), 0);
    EXPECT_EQ(back, data);
}

TEST(RunlistTransfer, WriteThroughSparseIsEio)
{
    MemVolume mv(64, 9);
    Rl rl(kLayout);
    Bytes data(1024, 0x5A);
    // Transfers never allocate, so a hole cannot be written at this level; it has to be filled
    // with clusters first.
    EXPECT_EQ(ntfs_rl_pwrite(mv.vol, rl.get(), 2 * 512, data.data(), 10), NTFS_EIO);
    EXPECT_EQ(mv.count('w'), 0u);
    /* The piece before the hole is written, then the hole stops the transfer. */
    EXPECT_EQ(ntfs_rl_pwrite(mv.vol, rl.get(), 512, data.data(), 1024), NTFS_EIO);
    EXPECT_EQ(mv.count('w'), 1u);
    EXPECT_EQ(Bytes(mv.disk.begin() + 11 * 512, mv.disk.begin() + 12 * 512), Bytes(512, 0x5A));
}

TEST(RunlistTransfer, ZeroSkipsHoles)
{
    MemVolume mv(64, 9);
    Rl rl(kLayout);
    const Bytes before = mv.disk;
    // The range runs from byte 100 to byte 3484, 100 short of the end. Both runs lose only their
    // covered part, and the hole needs no write because it already reads as zeros.
    ASSERT_EQ(ntfs_rl_zero(mv.vol, rl.get(), 100, 7 * 512 - 200), 0);
    EXPECT_EQ(mv.count('w'), 2u);
    Bytes expect = before;
    std::fill(expect.begin() + 10 * 512 + 100, expect.begin() + 12 * 512, 0);
    std::fill(expect.begin() + 4 * 512, expect.begin() + 6 * 512 - 100, 0);
    EXPECT_EQ(mv.disk, expect);
}

TEST(RunlistTransfer, DeviceErrorsAndReadOnlyVolumes)
{
    MemVolume mv(64, 9);
    Rl rl(kLayout);
    Bytes buf(4096);
    mv.fail_reads = NTFS_ENXIO;
    // The device's own error code comes back unchanged; it is not turned into NTFS_EIO.
    EXPECT_EQ(ntfs_rl_pread(mv.vol, rl.get(), 0, buf.data(), 512), NTFS_ENXIO);
    /* A read that touches only holes never reaches the device. */
    EXPECT_EQ(ntfs_rl_pread(mv.vol, rl.get(), 2 * 512, buf.data(), 3 * 512), 0);
    mv.fail_reads = 0;

    mv.fail_writes = NTFS_EIO;
    EXPECT_EQ(ntfs_rl_zero(mv.vol, rl.get(), 0, 512), NTFS_EIO);
    mv.fail_writes = 0;

    // Writing and zeroing both check this flag. The device would accept the data now, so
    // NTFS_EROFS can only come from the check.
    mv.vol->writable = 0;
    EXPECT_EQ(ntfs_rl_pwrite(mv.vol, rl.get(), 0, buf.data(), 512), NTFS_EROFS);
    EXPECT_EQ(ntfs_rl_zero(mv.vol, rl.get(), 0, 512), NTFS_EROFS);
}

TEST(RunlistTransfer, RunsOutsideTheDeviceNeverWrap)
{
    /* Hand-built runs (not decoded) with LCNs whose byte offsets would wrap. */
    MemVolume mv(64, 9);
    Bytes buf(512);
    // 2^55 clusters of 512 bytes are exactly 2^64 bytes, which wraps to offset 0. Without a range
    // check the read would succeed with the contents of cluster 0.
    Rl wraps(std::vector<Span>{{0, static_cast<int64_t>(1ull << 55), 4}});
    EXPECT_EQ(ntfs_rl_pread(mv.vol, wraps.get(), 0, buf.data(), 512), NTFS_EIO);
    // The volume has clusters 0 to 63, so LCN 64 is the first one outside.
    Rl beyond(std::vector<Span>{{0, 64, 1}});
    EXPECT_EQ(ntfs_rl_pread(mv.vol, beyond.get(), 0, buf.data(), 512), NTFS_EIO);
    EXPECT_TRUE(mv.calls.empty());
}

/* ---- editing ------------------------------------------------------------ */

TEST(RunlistEdit, Append)
{
    struct Step {
        int64_t lcn;
        uint64_t length;
    };
    struct Case {
        const char *name;
        std::vector<Step> steps;
        std::vector<Span> expect;
    };
    // A run of 3 at LCN 40 ends before 43, so an append at 43 lengthens it while 44 or 37 starts a
    // new run. Holes have no position and join whenever one follows another.
    const Case cases[] = {
        {"first run starts at VCN 0", {{40, 3}}, {{0, 40, 3}}},
        {"contiguous real run lengthens", {{40, 3}, {43, 2}}, {{0, 40, 5}}},
        {"non-contiguous real run appends", {{40, 3}, {44, 2}}, {{0, 40, 3}, {3, 44, 2}}},
        {"run before the last one appends", {{40, 3}, {37, 3}}, {{0, 40, 3}, {3, 37, 3}}},
        {"sparse after sparse lengthens", {{-1, 3}, {-1, 4}}, {{0, -1, 7}}},
        {"sparse after real appends", {{40, 3}, {-1, 4}}, {{0, 40, 3}, {3, -1, 4}}},
        {"real after sparse appends", {{-1, 4}, {0, 1}}, {{0, -1, 4}, {4, 0, 1}}},
        {"length 0 does nothing", {{40, 3}, {99, 0}, {-1, 0}}, {{0, 40, 3}}},
    };
    for (const Case &c : cases) {
        Rl rl;
        for (const Step &s : c.steps)
            ASSERT_EQ(ntfs_rl_append(rl.get(), s.lcn, s.length), 0) << c.name;
        EXPECT_EQ(rl.runs(), c.expect) << c.name;
    }

    Rl rl(std::vector<Span>{{0, -1, UINT64_MAX - 5}});
    // The list ends at 2^64 - 6, so 6 more clusters would wrap the end to 0. LCN -2 is refused
    // because -1 is the one negative value with a meaning.
    EXPECT_EQ(ntfs_rl_append(rl.get(), 1, 6), NTFS_EIO);
    EXPECT_EQ(ntfs_rl_append(rl.get(), -2, 1), NTFS_EIO);
    EXPECT_EQ(rl->count, 1u);
}

TEST(RunlistEdit, TruncateAndRealClusters)
{
    const std::vector<Span> base = {{0, 10, 4}, {4, -1, 6}, {10, 50, 5}};
    struct Case {
        uint64_t vcn;
        std::vector<Span> expect;
        uint64_t real;
    };
    // Cutting at 12 leaves 2 of the last run's 5 clusters, so 4 + 2 = 6 are real; the hole never
    // counts. A VCN at or past the end, 15, changes nothing, and 0 empties the list.
    const Case cases[] = {
        {100, base, 9},
        {15, base, 9},
        {12, {{0, 10, 4}, {4, -1, 6}, {10, 50, 2}}, 6},
        {10, {{0, 10, 4}, {4, -1, 6}}, 4},
        {5, {{0, 10, 4}, {4, -1, 1}}, 4},
        {1, {{0, 10, 1}}, 1},
        {0, {}, 0},
    };
    for (const Case &c : cases) {
        Rl rl(base);
        ntfs_rl_truncate(rl.get(), c.vcn);
        EXPECT_EQ(rl.runs(), c.expect) << c.vcn;
        EXPECT_EQ(ntfs_rl_real_clusters(rl.get()), c.real) << c.vcn;
        EXPECT_EQ(ntfs_rl_end(rl.get()), c.expect.empty() ? 0 : std::min<uint64_t>(c.vcn, 15)) << c.vcn;
    }
}

TEST(RunlistEdit, FillSplitsAndJoins)
{
    struct Case {
        const char *name;
        std::vector<Span> before;
        uint64_t vcn, count;
        int64_t lcn;
        std::vector<Span> after;
    };
    // Joining needs contiguous LCNs: 10 clusters at 100 end before 110, so a fill at 110 joins the
    // run before it, and a fill of 3 at 57 ends where the run at 60 begins. When both sides match,
    // three runs become one. A fill in the middle turns one run into three, which is the case that
    // needs two more slots.
    const Case cases[] = {
        {"middle of a hole makes three runs", {{0, -1, 20}}, 10, 4, 500,
         {{0, -1, 10}, {10, 500, 4}, {14, -1, 6}}},
        {"whole hole after a run ending at the LCN joins it", {{0, 100, 10}, {10, -1, 20}}, 10, 20, 110,
         {{0, 100, 30}}},
        {"whole hole between two contiguous runs makes one run",
         {{0, 100, 10}, {10, -1, 5}, {15, 115, 3}}, 10, 5, 110, {{0, 100, 18}}},
        {"start of a hole joins the run before", {{0, 100, 10}, {10, -1, 8}}, 10, 3, 110,
         {{0, 100, 13}, {13, -1, 5}}},
        {"end of a hole joins the run after", {{0, -1, 8}, {8, 60, 2}}, 5, 3, 57, {{0, -1, 5}, {5, 57, 5}}},
        {"non-contiguous neighbours stay apart", {{0, 100, 10}, {10, -1, 2}, {12, 300, 1}}, 10, 2, 200,
         {{0, 100, 10}, {10, 200, 2}, {12, 300, 1}}},
        {"later extent start", {{40, -1, 10}}, 45, 5, 9, {{40, -1, 5}, {45, 9, 5}}},
    };
    for (const Case &c : cases) {
        Rl rl(c.before);
        ASSERT_EQ(ntfs_rl_fill(rl.get(), c.vcn, c.count, c.lcn), 0) << c.name;
        EXPECT_EQ(rl.runs(), c.after) << c.name;
    }
}

TEST(RunlistEdit, FillRejectsBadRequests)
{
    const std::vector<Span> base = {{0, 100, 10}, {10, -1, 20}};
    const struct {
        const char *name;
        uint64_t vcn, count;
        int64_t lcn;
    } cases[] = {
        {"not a hole", 5, 1, 7},
        {"no run holds the VCN", 30, 1, 7},
        {"count 0", 12, 0, 7},
        {"longer than the hole", 25, 6, 7},
        {"sparse LCN", 12, 1, -1},
        {"LCN overflows", 12, 2, INT64_MAX},
    };
    for (auto &c : cases) {
        Rl rl(base);
        EXPECT_EQ(ntfs_rl_fill(rl.get(), c.vcn, c.count, c.lcn), NTFS_EIO) << c.name;
        // A refused fill must leave the list untouched, so every check has to come before the
        // first change.
        EXPECT_EQ(rl.runs(), base) << c.name;
    }
}

TEST(RunlistEdit, FillGrowsAFullArray)
{
    /* Eight alternating runs fill the first array; a split needs two more slots. */
    std::vector<Span> runs;
    // Even entries are real and far apart, odd ones are holes. Entry 3 is the hole at VCN 30 to 39
    // that the fill splits.
    for (uint64_t i = 0; i < 8; i++)
        runs.push_back({i * 10, i % 2 ? NTFS_LCN_HOLE : static_cast<int64_t>(1000 + i * 100), 10});
    Rl rl(runs);
    ASSERT_EQ(rl->capacity, 8u);
    ASSERT_EQ(ntfs_rl_fill(rl.get(), 33, 2, 5), 0);
    // The grown array has room for twice the ten runs needed, so later fills do not each have to
    // move it.
    EXPECT_EQ(rl->capacity, 20u);
    ASSERT_EQ(rl->count, 10u);
    EXPECT_EQ(rl.runs()[3], (Span{30, -1, 3}));
    EXPECT_EQ(rl.runs()[4], (Span{33, 5, 2}));
    EXPECT_EQ(rl.runs()[5], (Span{35, -1, 5}));
    // The last run moved up by two slots. This would fail if the tail were lost or overwritten
    // while the array was moved.
    EXPECT_EQ(rl.runs()[9], runs[7]);
    EXPECT_EQ(ntfs_rl_end(rl.get()), 80u);
}

} // namespace
