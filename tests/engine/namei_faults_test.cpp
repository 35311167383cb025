/*
 * Namespace operations under a device that fails, or silently drops (a
 * power cut), the k-th write of the flush that follows them, for every k:
 * the surviving volume mounts, and once a repairing mount has run, it holds
 * the names of before the operation or of after it -- never a lost name,
 * never one name twice -- and checks clean. Operations whose own steps
 * fail (an index that cannot grow on a full volume) change nothing.
 *
 * The engine writes to the device only when it flushes, so the faults are
 * armed after the mount and cover the operation, the sync after it and the
 * unmount. Each loop tries every k up to 48 writes and every third one
 * beyond, to keep the run short under the sanitizers.
 */
#include "namei_support.h"

#include <cctype>
#include <functional>

using namespace nt;

namespace {

/* path -> kind and content (of files), as the engine lists and reads them. */
struct Entry {
    bool dir = false;
    std::string data;
    bool operator==(const Entry &o) const { return dir == o.dir && data == o.data; }
};
using Names = std::map<std::string, Entry>;

/* Walks the volume from the root; a name seen twice in one folder, or a
 * name whose record does not read, is reported in *trouble. */
void walk(ntfs_volume *vol, uint64_t dir, const std::string &path, Names *out, std::string *trouble, int depth = 0)
{
    std::vector<readtest::ListedEntry> entries;
    int rc = readtest::list_dir(vol, dir, &entries);
    if (rc < 0) {
        *trouble += "listing " + path + " failed (" + std::to_string(rc) + ")\n";
        return;
    }
    std::set<std::string> seen;
    for (const auto &e : entries) {
        if (e.name == "." || e.name == "..")
            continue;
        std::string p = path + "/" + e.name;
        if (!seen.insert(e.name).second)
            *trouble += "listed twice: " + p + "\n";
        Entry x;
        x.dir = e.kind == NTFS_KIND_DIR;
        if (x.dir) {
            if (depth < 16)
                walk(vol, e.record, p, out, trouble, depth + 1);
        } else {
            Bytes data;
            if (!wt::engine_read(vol, e.record, &data))
                *trouble += "does not read: " + p + "\n";
            x.data = wt::as_string(data);
        }
        (*out)[p] = x;
    }
}

Names names_of_volume(ntfs_volume *vol, std::string *trouble)
{
    Names n;
    walk(vol, NTFS_ROOT_RECORD, "", &n, trouble);
    return n;
}

std::string diff(const Names &want, const Names &got)
{
    std::string s;
    for (const auto &[p, e] : want)
        if (!got.count(p))
            s += "  lost " + p + "\n";
        else if (!(got.at(p) == e))
            s += "  changed " + p + "\n";
    for (const auto &[p, e] : got)
        if (!want.count(p))
            s += "  new " + p + "\n";
    return s;
}

const Bytes &base_bytes()
{
    static Bytes b;
    if (b.empty())
        wt::read_file(namei_image(), &b);
    return b;
}

/* One namespace operation: what it does on a mounted volume. */
struct Op {
    const char *what;
    std::function<int(ntfs_volume *)> run;
};

uint64_t at(ntfs_volume *vol, const char *path)
{
    return wt::record_of(vol, path);
}

const std::vector<Op> &ops()
{
    static const std::vector<Op> list = {
        {"create a file", [](ntfs_volume *v) { return ntfs_create(v, at(v, "/docs"), "created.txt", 0, nullptr); }},
        {"create a folder in a big folder",
         [](ntfs_volume *v) { return ntfs_create(v, at(v, "/big"), "f074.txt.dir", 1, nullptr); }},
        {"unlink a file with clusters", [](ntfs_volume *v) { return ntfs_unlink(v, at(v, "/docs"), "b.bin"); }},
        {"unlink a Win32 name and its DOS partner",
         [](ntfs_volume *v) { return ntfs_unlink(v, at(v, "/dos"), "LongFileName.txt"); }},
        {"unlink the upper-case twin", [](ntfs_volume *v) { return ntfs_unlink(v, at(v, "/case"), "A"); }},
        {"rename to another folder",
         [](ntfs_volume *v) { return ntfs_rename(v, at(v, "/docs"), "a.txt", at(v, "/empty"), "moved.txt"); }},
        {"rename over a file with clusters",
         [](ntfs_volume *v) { return ntfs_rename(v, at(v, "/docs"), "notes.txt", NTFS_ROOT_RECORD, "data.bin"); }},
        {"rename a twin into a big folder",
         [](ntfs_volume *v) { return ntfs_rename(v, at(v, "/case"), "a", at(v, "/big"), "a"); }},
        {"rename a pair over a pair",
         [](ntfs_volume *v) {
             return ntfs_rename(v, at(v, "/dos"), "Another File.txt", at(v, "/dos"), "LongFileName.txt");
         }},
        {"rename a folder", [](ntfs_volume *v) { return ntfs_rename(v, at(v, "/docs"), "sub", NTFS_ROOT_RECORD, "top"); }},
    };
    return list;
}

struct Trial {
    int op_rc = 1;
    uint64_t writes = 0;
};

/* Mounts, arms the fault, runs the operation, syncs and unmounts. */
Trial run_trial(MemDevice &mem, const Op &op, const std::function<void(MemDevice &)> &arm)
{
    Trial t;
    ntfs_volume *vol = nullptr;
    if (ntfs_mount(mem.dev(), 0, &vol) != 0) {
        ADD_FAILURE() << "the base volume does not mount";
        return t;
    }
    mem.clear_calls();
    arm(mem);
    t.op_rc = op.run(vol);
    ntfs_sync(vol);
    ntfs_unmount(vol);
    t.writes = mem.count('w');
    mem.fail_writes_after(0);
    mem.drop_writes_after(UINT64_MAX / 2);
    return t;
}

enum class Fault { Fail, Drop };

void fault_loop(const Op &op, Fault fault)
{
    const Bytes &base = base_bytes();
    ASSERT_FALSE(base.empty());
    MemDevice mem(base), copy(base);

    /* Before and after, from clean runs. */
    Names before, after;
    {
        wt::View v(base);
        ASSERT_EQ(0, v.rc);
        std::string trouble;
        before = names_of_volume(v.vol, &trouble);
        ASSERT_EQ("", trouble);
    }
    wt::reset_device(mem, base);
    Trial clean = run_trial(mem, op, [](MemDevice &) {});
    ASSERT_EQ(0, clean.op_rc);
    /* The writes of the clean run, to tell what a failing k cut. */
    std::string writes;
    {
        wt::View v(base);
        ASSERT_EQ(0, v.rc);
        uint64_t mft = static_cast<uint64_t>(v.vol->mft_rl.runs[0].lcn) * v.vol->cluster_size;
        uint64_t mft_end = mft + v.vol->mft_rl.runs[0].length * v.vol->cluster_size;
        int i = 0;
        for (const DeviceCall &c : mem.calls()) {
            if (c.op != 'w')
                continue;
            writes += "  write " + std::to_string(++i) + ": ";
            if (c.offset >= mft && c.offset < mft_end)
                writes += "$MFT records " + std::to_string((c.offset - mft) / v.vol->record_size) + ".." +
                          std::to_string((c.offset + c.length - mft) / v.vol->record_size - 1);
            else
                writes += "cluster " + std::to_string(c.offset / v.vol->cluster_size) + " +" + std::to_string(c.length);
            writes += "\n";
        }
    }
    {
        wt::View v(mem.bytes());
        ASSERT_EQ(0, v.rc);
        std::string trouble;
        after = names_of_volume(v.vol, &trouble);
        ASSERT_EQ("", trouble);
        ntfs_repair_report r;
        EXPECT_EQ(0, ntfs_check(v.vol, &r));
        EXPECT_EQ(0u, ntfs_repair_changes(&r)) << r.problem;
    }
    ASSERT_NE(diff(before, after), "") << "the operation changed no name";
    ASSERT_GT(clean.writes, 0u);

    int trials = 0;
    std::string failing;
    for (uint64_t k = 0; k < clean.writes; k += k < 48 ? 1 : 3) {
        bool had_failure = ::testing::Test::HasFailure();
        SCOPED_TRACE(std::string(fault == Fault::Fail ? "failing" : "dropping") + " from write " +
                     std::to_string(k + 1) + " of " + std::to_string(clean.writes));
        wt::reset_device(mem, base);
        run_trial(mem, op, [&](MemDevice &d) {
            if (fault == Fault::Fail)
                d.fail_writes_after(k + 1);
            else
                d.drop_writes_after(k);
        });
        trials++;
        /* Read-only: it mounts; what it lists is before or after, unless
         * the check finds the damage (the repair below must mend it). */
        {
            wt::View v(mem.bytes());
            ASSERT_EQ(0, v.rc) << "the volume no longer mounts read-only";
            std::string trouble;
            Names now = names_of_volume(v.vol, &trouble);
            ntfs_repair_report r;
            int crc = ntfs_check(v.vol, &r);
            bool damaged = crc != 0 || ntfs_repair_changes(&r) != 0;
            if (!damaged) {
                EXPECT_EQ("", trouble);
                EXPECT_TRUE(now == before || now == after)
                    << "a volume that checks clean holds neither state:\nagainst before:\n" << diff(before, now)
                    << "against after:\n" << diff(after, now);
            }
        }
        /* Writable with repair: then exactly before or after, clean. */
        wt::reset_device(copy, mem.bytes());
        ntfs_volume *vol = nullptr;
        int rc = ntfs_mount(copy.dev(), NTFS_MOUNT_REPAIR | NTFS_MOUNT_FORCE, &vol);
        ntfs_repair_report report{};
        if (rc == 0)
            ntfs_repair_result(vol, &report);
        ASSERT_EQ(0, rc) << "repairing mount: " << report.problem;
        std::string trouble;
        Names now = names_of_volume(vol, &trouble);
        EXPECT_EQ("", trouble);
        EXPECT_TRUE(now == before || now == after)
            << "after repair (" << report.duplicates_renamed << " renamed, " << report.orphans_adopted
            << " adopted), neither state:\nagainst before:\n"
            << diff(before, now) << "against after:\n"
            << diff(after, now);
        ntfs_repair_report r;
        EXPECT_EQ(0, ntfs_check(vol, &r)) << r.problem;
        EXPECT_EQ(0u, ntfs_repair_changes(&r));
        EXPECT_EQ(0, ntfs_unmount(vol));
        if (::testing::Test::HasFailure() && !had_failure)
            failing += " " + std::to_string(k + 1);
    }
    EXPECT_GT(trials, 0);
    EXPECT_EQ("", failing) << "the writes of the operation, its sync and the unmount:\n" << writes;
}

class NameFaults : public ::testing::TestWithParam<size_t> {
protected:
    void SetUp() override { NT_REQUIRE_IMAGE(); }
};

std::string op_name(const ::testing::TestParamInfo<size_t> &info)
{
    std::string s;
    for (const char *p = ops()[info.param].what; *p; p++)
        s += isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return s;
}

} // namespace

TEST_P(NameFaults, FailingWrites)
{
    fault_loop(ops()[GetParam()], Fault::Fail);
}

TEST_P(NameFaults, PowerCut)
{
    fault_loop(ops()[GetParam()], Fault::Drop);
}

INSTANTIATE_TEST_SUITE_P(Namei, NameFaults, ::testing::Range<size_t>(0, 10), op_name);

/* ---- steps that fail inside the operation -------------------------------------- */

namespace {

/* The volume with every free cluster taken by one file. */
struct FullVolume {
    std::unique_ptr<wt::MemMounted> m;
    ntfs_volume *vol = nullptr;
    bool ok = false;

    FullVolume()
    {
        m.reset(new wt::MemMounted(base_bytes()));
        if (m->mount(0) != 0)
            return;
        vol = m->vol;
        uint64_t filler = 0;
        if (ntfs_create(vol, NTFS_ROOT_RECORD, "filler", 0, &filler) != 0 || ntfs_sync(vol) != 0)
            return;
        for (int round = 0; round < 4; round++) {
            ntfs_stat st;
            if (ntfs_getattr(vol, filler, &st) != 0)
                return;
            uint64_t more = vol->free_clusters + vol->pending_clusters;
            if (more == 0)
                break;
            if (ntfs_truncate(vol, filler, st.size + more * vol->cluster_size) != 0 &&
                ntfs_truncate(vol, filler, st.size + (more - 1) * vol->cluster_size) != 0)
                return;
            if (ntfs_sync(vol) != 0)
                return;
        }
        ok = vol->free_clusters + vol->pending_clusters <= 1;
    }
};

uint64_t records_in_use(ntfs_volume *vol)
{
    uint64_t n = 0;
    for (uint64_t i = 0; i < vol->mft_bitmap_length; i++)
        n += static_cast<uint64_t>(__builtin_popcount(vol->mft_bitmap[i]));
    return n;
}

} // namespace

/*
 * On a full volume a folder's index cannot take a new block: once renames
 * within /big to long names have filled the index's blocks, a rename, a
 * create and a link into it fail with -28 and change nothing -- the old
 * name stays where it was, no record stays taken, no name appears.
 */
TEST(NameiFullIndex, FailedInsertsChangeNothing)
{
    NT_REQUIRE_IMAGE();
    FullVolume f;
    ASSERT_TRUE(f.ok) << "could not fill the volume";
    ntfs_volume *vol = f.vol;
    uint64_t big = at(vol, "/big"), docs = at(vol, "/docs");
    auto long_name = [](int i, char tail) {
        char n[16];
        snprintf(n, sizeof n, "%03d", i);
        return std::string(240, 'q') + n + tail;
    };
    /* Grow the index in place until it needs a block it cannot have. */
    int rc = 0, i = 0;
    for (; i < 150; i++) {
        char old_name[24];
        snprintf(old_name, sizeof old_name, "f%03d.txt", i);
        rc = ntfs_rename(vol, big, old_name, big, long_name(i, 'x').c_str());
        if (rc != 0)
            break;
    }
    ASSERT_EQ(NTFS_ENOSPC, rc) << "the index never ran out of room";
    ASSERT_LT(records_in_use(vol), vol->record_count) << "no free record: a create would fail for that";
    std::string trouble;
    Names before = names_of_volume(vol, &trouble);
    ASSERT_EQ("", trouble);
    uint64_t used = records_in_use(vol);
    char failed_name[16];
    snprintf(failed_name, sizeof failed_name, "f%03d.txt", i);
    EXPECT_TRUE(before.count(std::string("/big/") + failed_name)) << "the refused rename lost its old name";

    uint64_t notes = at(vol, "/docs/notes.txt");
    for (char tail : {'a', 'y', 'z'}) {
        SCOPED_TRACE(tail);
        std::string name = long_name(i, tail);
        EXPECT_EQ(NTFS_ENOSPC, ntfs_rename(vol, docs, "a.txt", big, name.c_str()));
        EXPECT_EQ(NTFS_ENOSPC, ntfs_create(vol, big, name.c_str(), 0, nullptr));
        EXPECT_EQ(NTFS_ENOSPC, ntfs_create(vol, big, name.c_str(), 1, nullptr));
        EXPECT_EQ(NTFS_ENOSPC, ntfs_link(vol, notes, big, name.c_str()));
        ASSERT_EQ(0, vol->failed);
        Names now = names_of_volume(vol, &trouble);
        ASSERT_EQ("", trouble);
        EXPECT_EQ("", diff(before, now));
    }
    ASSERT_EQ(0, ntfs_sync(vol));
    EXPECT_EQ(used, records_in_use(vol)) << "a failed create kept its record";
    RecordNames rn;
    ASSERT_TRUE(record_names(vol, notes, &rn));
    EXPECT_EQ(1, rn.links);
    EXPECT_EQ(1u, rn.names.size());
    ASSERT_TRUE(record_names(vol, at(vol, "/docs/a.txt"), &rn));
    ASSERT_EQ(1u, rn.names.size());
    EXPECT_EQ(u"a.txt", rn.names[0].name);
    EXPECT_EQ(docs, rn.names[0].parent);
    ntfs_repair_report r;
    EXPECT_EQ(0, ntfs_check(vol, &r)) << r.problem;
    EXPECT_EQ(0u, ntfs_repair_changes(&r));
    ASSERT_EQ(0, f.m->unmount());
    std::string img = wt::fresh_path("full-index");
    ASSERT_TRUE(f.m->mem->save(img));
    EXPECT_TRUE(wt::volume_ok(img));
}
