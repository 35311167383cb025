/*
 * A device that fails, or silently drops, every write from the k-th one
 * on, for every k of a workload: the volume left behind must mount again,
 * hold every file the workload had flushed exactly as flushed, never show
 * a file reading another file's new data, and be brought back to a clean,
 * consistent state by a repairing mount.
 */
#include "write_support.h"

#include <algorithm>

using namespace wt;

namespace {

/* The volume: 8 MiB, files copied in with ntfscp. */
const uint64_t KEEP_SEED = 201, A_SEED = 202, R_SEED = 203, B_SEED = 204, C_SEED = 205;
const size_t KEEP_SIZE = 30000, A_SIZE = 10000, R_SIZE = 200, B_SIZE = 50000, C_SIZE = 100;

const Bytes &fault_volume()
{
    static Bytes made;
    static bool tried = false;
    if (!tried) {
        tried = true;
        std::string path = cached_file(
            "faults.img", {"tests/engine/write_faults_test.cpp", "tests/engine/write_support.h"},
            [](const std::string &img) {
                const Bytes &base = mkntfs_bytes({8ull << 20, 4096});
                return !base.empty() && write_file(img, base) &&
                       put_file(img, "/keep.bin", random_bytes(KEEP_SEED, KEEP_SIZE)) &&
                       put_file(img, "/a.bin", random_bytes(A_SEED, A_SIZE)) &&
                       put_file(img, "/r.bin", random_bytes(R_SEED, R_SIZE)) &&
                       put_file(img, "/b.bin", random_bytes(B_SEED, B_SIZE)) &&
                       put_file(img, "/c.bin", random_bytes(C_SEED, C_SIZE));
            });
        if (path.empty() || !read_file(path, &made))
            made.clear();
    }
    return made;
}

/* What phase 1 leaves in a.bin and r.bin once it is flushed. */
struct Phase1 {
    Model a, r;
    Bytes a_write, r_write;
    Phase1()
    {
        a.data = random_bytes(A_SEED, A_SIZE);
        r.data = random_bytes(R_SEED, R_SIZE);
        a_write = random_bytes(300, 20000);
        r_write = random_bytes(301, 3000);
        a.write(5000, a_write);
        a.truncate(40000);
        r.write(150, r_write);
    }
};

const Phase1 &phase1()
{
    static Phase1 p;
    return p;
}

struct Outcome {
    int mount = 1;
    int sync = 1;
    uint64_t writes_at_sync = 0; /* device writes when phase 1's sync returned */
    uint64_t records_before = 0, records_after = 0;
    uint64_t c_size = 0;
};

const Bytes &c_data()
{
    static const Bytes data = random_bytes(302, 8 << 20);
    return data;
}

/*
 * Phase 1 changes a.bin and r.bin and syncs. Phase 2 grows the $MFT and
 * gives its records back, empties b.bin and grows c.bin over all free
 * space and half of b.bin's old clusters, then unmounts.
 */
Outcome workload(MemDevice &mem)
{
    Outcome o;
    ntfs_volume *vol = nullptr;
    o.mount = ntfs_mount(mem.dev(), 0, &vol);
    if (o.mount != 0)
        return o;
    const Phase1 &p = phase1();
    uint64_t ra = record_of(vol, "/a.bin"), rr = record_of(vol, "/r.bin");
    uint64_t rb = record_of(vol, "/b.bin"), rc = record_of(vol, "/c.bin");
    ntfs_stream_write(vol, ra, NTFS_AT_DATA, nullptr, 0, 5000, p.a_write.data(), p.a_write.size());
    ntfs_stream_truncate(vol, ra, NTFS_AT_DATA, nullptr, 0, 40000, NTFS_TRUNCATE_ZERO);
    ntfs_stream_write(vol, rr, NTFS_AT_DATA, nullptr, 0, 150, p.r_write.data(), p.r_write.size());
    ntfs_dup_mark(vol, ra);
    ntfs_dup_mark(vol, rr);
    o.sync = ntfs_sync(vol);
    o.writes_at_sync = mem.count('w');

    uint64_t count = vol->record_count;
    o.records_before = count;
    std::vector<uint64_t> taken;
    while (vol->record_count == count) {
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
    o.records_after = vol->record_count;
    uint64_t rk = record_of(vol, "/keep.bin");
    std::vector<uint16_t> x = u16("x");
    if (ntfs_stream_create(vol, rk, NTFS_AT_DATA, x.data(), 1) == 0)
        ntfs_stream_write(vol, rk, NTFS_AT_DATA, x.data(), 1, 0, c_data().data(), 9000);
    ntfs_dup_mark(vol, rk);
    ntfs_stream_truncate(vol, rb, NTFS_AT_DATA, nullptr, 0, 0, 0);
    ntfs_dup_mark(vol, rb);
    uint64_t grow = (vol->free_clusters + (B_SIZE / 4096) / 2) * vol->cluster_size;
    if (grow <= c_data().size() && ntfs_stream_write(vol, rc, NTFS_AT_DATA, nullptr, 0, 0, c_data().data(), grow) ==
                                         static_cast<int64_t>(grow))
        o.c_size = grow;
    ntfs_dup_mark(vol, rc);
    ntfs_op_end(vol);
    ntfs_unmount(vol);
    return o;
}

bool reads_as(ntfs_volume *vol, const std::string &path, const Bytes &want)
{
    Bytes got;
    return engine_read(vol, record_of(vol, path), &got) && got == want;
}

/*
 * The first cluster that an in-use record refers to while the $Bitmap on
 * the device calls it free ("" when there is none). Clusters marked used
 * that nothing refers to are a leak a repair mends; the reverse lets the
 * next allocation hand out a file's data to another file.
 */
std::string referenced_but_free(ntfs_volume *vol)
{
    Bytes bits;
    std::string failed = read_cluster_bitmap(vol, &bits);
    if (!failed.empty())
        return failed;
    for (uint64_t n = 0; n < vol->record_count; n++) {
        ntfs_cache_entry *e = nullptr;
        if (ntfs_mft_get(vol, n, &e) != 0)
            continue;
        const uint8_t *r = e->data;
        if (le16(r + NTFS_REC_FLAGS) & NTFS_RECORD_IN_USE) {
            for (int off = ntfs_rec_attr_first(vol, r); off > 0;
                 off = ntfs_rec_attr_next(vol, r, static_cast<uint32_t>(off))) {
                const uint8_t *a = r + off;
                if (a[NTFS_ATTR_NONRESIDENT] != 1)
                    continue;
                uint32_t pairs = le16(a + NTFS_ATTR_PAIRS_OFFSET);
                ntfs_runlist rl = {};
                if (ntfs_rl_decode(vol, &rl, a + pairs, ntfs_attr_length_of(a) - pairs,
                                   le64(a + NTFS_ATTR_LOWEST_VCN)) == 0) {
                    for (uint64_t i = 0; i < rl.count; i++) {
                        if (rl.runs[i].lcn < 0)
                            continue;
                        for (uint64_t c = 0; c < rl.runs[i].length; c++) {
                            uint64_t lcn = static_cast<uint64_t>(rl.runs[i].lcn) + c;
                            if (!bit_of(bits, lcn)) {
                                ntfs_rl_free(&rl);
                                ntfs_cache_put(vol, e);
                                return "record " + std::to_string(n) + " attribute 0x" +
                                       std::to_string(ntfs_attr_type_of(a)) + " uses free cluster " +
                                       std::to_string(lcn);
                            }
                        }
                    }
                }
                ntfs_rl_free(&rl);
            }
        }
        ntfs_cache_put(vol, e);
    }
    return "";
}

enum class Fault { Fail, Drop };

void check_fault_loop(Fault fault)
{
    const Bytes &base = fault_volume();
    ASSERT_FALSE(base.empty());
    MemDevice mem(base), copy(base);

    reset_device(mem, base);
    Outcome clean = workload(mem);
    ASSERT_EQ(0, clean.mount);
    ASSERT_EQ(0, clean.sync);
    uint64_t total = mem.count('w');
    {
        /* The workload did what it says when nothing fails. */
        View v(mem.bytes());
        ASSERT_EQ(0, v.rc);
        EXPECT_TRUE(reads_as(v.vol, "/a.bin", phase1().a.data));
        EXPECT_TRUE(reads_as(v.vol, "/b.bin", {}));
        EXPECT_EQ("", referenced_but_free(v.vol));
        Bytes x;
        std::vector<uint16_t> name = u16("x");
        ntfs_attr *h = nullptr;
        ASSERT_EQ(0, ntfs_attr_open(v.vol, record_of(v.vol, "/keep.bin"), NTFS_AT_DATA, name.data(), 1, &h));
        EXPECT_EQ(9000u, h->data_size);
        EXPECT_TRUE(h->non_resident);
        ntfs_attr_free(h);
        EXPECT_GT(clean.records_after, clean.records_before) << "the $MFT did not grow";
        ASSERT_GT(clean.c_size, 0u) << "c.bin did not grow into b.bin's clusters";
        EXPECT_TRUE(reads_as(v.vol, "/c.bin", Bytes(c_data().begin(), c_data().begin() + static_cast<long>(clean.c_size))));
        ntfs_statfs_info st;
        ASSERT_EQ(0, ntfs_statfs(v.vol, &st));
        EXPECT_EQ(0, st.volume_flags & 1);
    }
    const Bytes b_old = random_bytes(B_SEED, B_SIZE);
    int repair_checks = 0;
    for (uint64_t k = 0; k <= total; k++) {
        SCOPED_TRACE("k=" + std::to_string(k) + " of " + std::to_string(total));
        reset_device(mem, base);
        if (fault == Fault::Fail)
            mem.fail_writes_after(k + 1);
        else
            mem.drop_writes_after(k);
        Outcome o = workload(mem);
        mem.fail_writes_after(0);
        mem.drop_writes_after(UINT64_MAX / 2);
        bool flushed = fault == Fault::Fail ? (o.mount == 0 && o.sync == 0) : k >= clean.writes_at_sync;
        {
            View v(mem.bytes());
            ASSERT_EQ(0, v.rc) << "the volume no longer mounts";
            EXPECT_TRUE(reads_as(v.vol, "/keep.bin", random_bytes(KEEP_SEED, KEEP_SIZE)));
            if (flushed) {
                EXPECT_TRUE(reads_as(v.vol, "/a.bin", phase1().a.data)) << "a flushed file changed";
                EXPECT_TRUE(reads_as(v.vol, "/r.bin", phase1().r.data)) << "a flushed file changed";
            }
            EXPECT_EQ("", referenced_but_free(v.vol));
            /* b.bin is its old self or empty: never a mix with c.bin's data. */
            Bytes got;
            ASSERT_TRUE(engine_read(v.vol, record_of(v.vol, "/b.bin"), &got));
            EXPECT_TRUE(got == b_old || got.empty()) << "b.bin reads " << got.size() << " bytes, "
                                                     << first_difference(b_old, got);
        }
        /* A repairing mount brings it back; every few k the tools judge it. */
        ntfs_volume *vol = nullptr;
        std::string problem;
        int rc = repairing_mount(copy, mem.bytes(), &vol, &problem);
        EXPECT_EQ(0, rc) << "repair: " << problem;
        if (rc != 0)
            continue;
        EXPECT_EQ(0, ntfs_unmount(vol));
        {
            View v(copy.bytes());
            ASSERT_EQ(0, v.rc);
            EXPECT_TRUE(reads_as(v.vol, "/keep.bin", random_bytes(KEEP_SEED, KEEP_SIZE))) << "after repair";
            if (flushed) {
                EXPECT_TRUE(reads_as(v.vol, "/a.bin", phase1().a.data)) << "after repair";
                EXPECT_TRUE(reads_as(v.vol, "/r.bin", phase1().r.data)) << "after repair";
            }
            ntfs_statfs_info st;
            ASSERT_EQ(0, ntfs_statfs(v.vol, &st));
            EXPECT_EQ(0, st.volume_flags & 1) << "the repaired volume is not clean after unmount";
        }
        if (k % 16 == 0 || k + 3 >= total) {
            std::string img = fresh_path("fault");
            ASSERT_TRUE(copy.save(img));
            EXPECT_TRUE(volume_ok(img));
            repair_checks++;
        }
    }
    EXPECT_GT(repair_checks, 0);
}

TEST(WriteFaults, FailingDeviceAtEveryWrite)
{
    WT_REQUIRE_TOOLS();
    check_fault_loop(Fault::Fail);
}

TEST(WriteFaults, PowerCutAtEveryWrite)
{
    WT_REQUIRE_TOOLS();
    check_fault_loop(Fault::Drop);
}

} // namespace
