/*
 * Power cuts in the middle of ordinary namespace work. A mixed workload
 * runs through the public calls (create, write, rename, unlink, truncate
 * to grow and to shrink, a folder filling up past its root), with a sync
 * after every step, on a device that drops every write after the k-th one;
 * it is replayed for every k. A second workload makes files whose runlists
 * outgrow their base record (an attribute list and extension records),
 * grows, shrinks and removes them. What is left on the device must then:
 *
 *   - mount read-only, and mount again repairing (with force);
 *   - check clean after that repair;
 *   - hold every file that a sync had flushed before the cut, and that the
 *     interrupted step did not touch, byte for byte, under its path after
 *     the repair; before it, such a file may be missing from its folder
 *     (a cut inside the flush of a step that moved its index entry between
 *     nodes leaves it in neither until the repair rebuilds the index), but
 *     one that is found reads intact;
 *   - give no cluster to two attributes, nor one that $Bitmap calls free;
 *   - and, every few cuts, pass the ntfs-3g tools' checks.
 *
 * The write-fault tests beside this one cut the engine's own write-back
 * (the $MFT growing, streams) through internal calls; this one cuts the
 * namespace operations a file system serves.
 */
#include "write_support.h"

#include <functional>
#include <set>

using namespace wt;

namespace {

using Files = std::map<std::string, Bytes>; /* path -> contents */

/* random_bytes(), made once: a workload is replayed hundreds of times, and
 * making its megabytes afresh on every replay cost more than the engine's
 * own work. */
const Bytes &pattern(uint64_t seed, size_t n)
{
    static std::map<std::pair<uint64_t, size_t>, Bytes> made;
    auto it = made.find({seed, n});
    if (it == made.end())
        it = made.emplace(std::make_pair(seed, n), random_bytes(seed, n)).first;
    return it->second;
}

struct Ctx {
    ntfs_volume *vol;
    Files files;
    std::set<std::string> touched; /* paths the current step changes */
    /* Whether the files' contents are followed (the clean run); a replay
     * after a cut only issues the calls, and copying megabytes of expected
     * contents on every replay would cost more than the engine's work. */
    bool follow = true;
};

uint64_t rec(Ctx &c, const std::string &path)
{
    return record_of(c.vol, path);
}

void split(const std::string &path, std::string *dir, std::string *name)
{
    size_t slash = path.rfind('/');
    *dir = slash == 0 ? "/" : path.substr(0, slash);
    *name = path.substr(slash + 1);
}

bool create(Ctx &c, const std::string &path, bool is_dir)
{
    std::string dir, name;
    split(path, &dir, &name);
    uint64_t out = 0;
    c.touched.insert(path);
    if (ntfs_create(c.vol, rec(c, dir), name.c_str(), is_dir ? 1 : 0, &out) != 0)
        return false;
    if (!is_dir)
        c.files[path] = {};
    return true;
}

bool write(Ctx &c, const std::string &path, uint64_t offset, const Bytes &data)
{
    c.touched.insert(path);
    if (ntfs_write(c.vol, rec(c, path), offset, data.data(), data.size()) != static_cast<int64_t>(data.size()))
        return false;
    if (!c.follow)
        return true;
    Bytes &f = c.files[path];
    if (f.size() < offset + data.size())
        f.resize(offset + data.size(), 0);
    std::copy(data.begin(), data.end(), f.begin() + static_cast<long>(offset));
    return true;
}

bool truncate_to(Ctx &c, const std::string &path, uint64_t size)
{
    c.touched.insert(path);
    if (ntfs_truncate(c.vol, rec(c, path), size) != 0)
        return false;
    if (c.follow)
        c.files[path].resize(size, 0);
    return true;
}

bool rename_to(Ctx &c, const std::string &from, const std::string &to)
{
    std::string fd, fn, td, tn;
    split(from, &fd, &fn);
    split(to, &td, &tn);
    c.touched.insert(from);
    c.touched.insert(to);
    if (ntfs_rename(c.vol, rec(c, fd), fn.c_str(), rec(c, td), tn.c_str()) != 0)
        return false;
    auto it = c.files.find(from);
    if (it != c.files.end()) {
        c.files[to] = it->second;
        c.files.erase(from);
    }
    return true;
}

bool unlink_path(Ctx &c, const std::string &path)
{
    std::string dir, name;
    split(path, &dir, &name);
    c.touched.insert(path);
    if (ntfs_unlink(c.vol, rec(c, dir), name.c_str()) != 0)
        return false;
    c.files.erase(path);
    return true;
}

bool link_to(Ctx &c, const std::string &existing, const std::string &path)
{
    std::string dir, name;
    split(path, &dir, &name);
    c.touched.insert(path);
    if (ntfs_link(c.vol, rec(c, existing), rec(c, dir), name.c_str()) != 0)
        return false;
    if (c.follow)
        c.files[path] = c.files[existing];
    return true;
}

std::string many(int i)
{
    char name[64];
    snprintf(name, sizeof name, "/d/entry-with-a-longer-name-%03d.txt", i);
    return name;
}

using Steps = std::vector<std::function<bool(Ctx &)>>;

/* The steps; each answers false when a call failed (only the clean run
 * looks: after a cut, the engine goes on with its writes dropped). */
const Steps &steps()
{
    static const Steps list = {
        [](Ctx &c) { return create(c, "/a.txt", false) && write(c, "/a.txt", 0, pattern(1, 300)); },
        [](Ctx &c) { return create(c, "/d", true) && create(c, "/d/b.bin", false); },
        [](Ctx &c) { return write(c, "/d/b.bin", 0, pattern(2, 20000)); },
        [](Ctx &c) { return write(c, "/a.txt", 300, pattern(3, 30000)); }, /* resident to clusters */
        [](Ctx &c) { return rename_to(c, "/a.txt", "/d/a2.txt"); },
        [](Ctx &c) { return truncate_to(c, "/d/b.bin", 90000); },              /* grow */
        [](Ctx &c) { return create(c, "/c.bin", false) && write(c, "/c.bin", 0, pattern(4, 12000)); },
        [](Ctx &c) {
            for (int i = 0; i < 40; i++)
                if (!create(c, many(i), false) || !write(c, many(i), 0, pattern(100 + i, 40)))
                    return false;
            return true;
        },
        [](Ctx &c) { return truncate_to(c, "/d/a2.txt", 1000); },              /* shrink */
        [](Ctx &c) { return unlink_path(c, "/c.bin"); },
        [](Ctx &c) { return rename_to(c, "/d/b.bin", "/b-moved.bin"); },
        [](Ctx &c) {
            for (int i = 0; i < 40; i += 3)
                if (!unlink_path(c, many(i)))
                    return false;
            return true;
        },
        [](Ctx &c) { return write(c, "/b-moved.bin", 85000, pattern(5, 15000)); },
        [](Ctx &c) { return create(c, "/e.bin", false) && write(c, "/e.bin", 0, pattern(6, 9000)); },
        [](Ctx &c) { return truncate_to(c, "/e.bin", 0) && unlink_path(c, "/d/a2.txt"); },
    };
    return list;
}

/* What one run of the workload saw. */
struct WorkloadRun {
    int mount = 1;
    bool all_ok = true;
    int first_failed = -1; /* the first step that failed, when one did */
    std::vector<uint64_t> writes_at_sync; /* device writes issued when step i's sync returned */
    std::vector<Files> flushed;           /* the files after step i */
    std::vector<std::set<std::string>> touched;
};

/* follow: the files and what each step touched are kept (the clean run). */
WorkloadRun workload(MemDevice &mem, const Steps &list = steps(), bool follow = true)
{
    WorkloadRun r;
    Ctx c;
    c.vol = nullptr;
    c.follow = follow;
    r.mount = ntfs_mount(mem.dev(), 0, &c.vol);
    if (r.mount != 0)
        return r;
    c.files["/keep.bin"] = pattern(7, 25000);
    for (const auto &step : list) {
        c.touched.clear();
        bool ok = step(c);
        ok = ntfs_sync(c.vol) == 0 && ok;
        if (!ok && r.all_ok)
            r.first_failed = static_cast<int>(r.flushed.size());
        r.all_ok = r.all_ok && ok;
        r.writes_at_sync.push_back(mem.count('w'));
        if (follow) {
            r.flushed.push_back(c.files);
            r.touched.push_back(c.touched);
        }
    }
    ntfs_unmount(c.vol);
    return r;
}

/*
 * Walks every in-use record's non-resident attributes: "" when no cluster
 * belongs to two of them and every one of them is marked in $Bitmap; else
 * the first cluster that is not.
 */
std::string cluster_owners(ntfs_volume *vol)
{
    Bytes bits;
    std::string failed = read_cluster_bitmap(vol, &bits);
    if (!failed.empty())
        return failed;
    std::vector<uint64_t> owner(vol->clusters, ~0ull);
    for (uint64_t n = 0; n < vol->record_count; n++) {
        ntfs_cache_entry *e = nullptr;
        if (ntfs_mft_get(vol, n, &e) != 0)
            continue;
        const uint8_t *r = e->data;
        std::string found;
        if (le16(r + NTFS_REC_FLAGS) & NTFS_RECORD_IN_USE) {
            for (int off = ntfs_rec_attr_first(vol, r); off > 0 && found.empty();
                 off = ntfs_rec_attr_next(vol, r, static_cast<uint32_t>(off))) {
                const uint8_t *a = r + off;
                if (a[NTFS_ATTR_NONRESIDENT] != 1)
                    continue;
                uint32_t pairs = le16(a + NTFS_ATTR_PAIRS_OFFSET);
                ntfs_runlist rl = {};
                /* From VCN 0 whatever the extent's first VCN: only the clusters matter. */
                if (ntfs_rl_decode(vol, &rl, a + pairs, ntfs_attr_length_of(a) - pairs, 0) != 0)
                    found = "record " + std::to_string(n) + ": undecodable mapping pairs";
                for (uint64_t i = 0; i < rl.count && found.empty(); i++) {
                    if (rl.runs[i].lcn < 0)
                        continue;
                    for (uint64_t k = 0; k < rl.runs[i].length && found.empty(); k++) {
                        uint64_t lcn = static_cast<uint64_t>(rl.runs[i].lcn) + k;
                        if (owner[lcn] != ~0ull)
                            found = "cluster " + std::to_string(lcn) + " belongs to records " +
                                    std::to_string(owner[lcn]) + " and " + std::to_string(n);
                        else if (!bit_of(bits, lcn))
                            found = "cluster " + std::to_string(lcn) + " of record " + std::to_string(n) +
                                    " is free in $Bitmap";
                        owner[lcn] = n;
                    }
                }
                ntfs_rl_free(&rl);
            }
        }
        ntfs_cache_put(vol, e);
        if (!found.empty())
            return found;
    }
    return "";
}

/* The files that must have survived a cut after sync `s` (-1: none yet),
 * with the contents they must hold. */
Files must_survive(const WorkloadRun &clean, int s)
{
    Files out;
    out["/keep.bin"] = pattern(7, 25000);
    if (s < 0)
        return out;
    const std::set<std::string> *next =
        static_cast<size_t>(s + 1) < clean.touched.size() ? &clean.touched[static_cast<size_t>(s) + 1] : nullptr;
    for (const auto &[path, data] : clean.flushed[static_cast<size_t>(s)])
        if (!next || !next->count(path))
            out[path] = data;
    return out;
}

/* The first file of want that is not intact ("" when all are); with
 * allow_missing a file that is not found at all is passed over. */
std::string first_damaged(ntfs_volume *vol, const Files &want, bool allow_missing = false)
{
    for (const auto &[path, data] : want) {
        Bytes got;
        uint64_t r = record_of(vol, path);
        if (r == ~0ull && allow_missing)
            continue;
        if (r == ~0ull)
            return path + " is gone";
        if (!engine_read(vol, r, &got))
            return path + " does not read";
        if (got != data)
            return path + ": " + first_difference(data, got);
    }
    return "";
}

const Bytes &base_volume()
{
    static Bytes made;
    static bool tried = false;
    if (!tried) {
        tried = true;
        std::string img = new_image({8ull << 20, 4096});
        if (img.empty() || !put_file(img, "/keep.bin", pattern(7, 25000)) || !read_file(img, &made))
            made.clear();
    }
    return made;
}

/* Replays a workload with a cut after every one of its device writes. */
void cut_everywhere(const Bytes &base, const Steps &list, const std::string &gone)
{
    MemDevice mem(base), copy(base);

    WorkloadRun clean = workload(mem, list);
    ASSERT_EQ(0, clean.mount);
    ASSERT_TRUE(clean.all_ok) << "the workload itself failed at step " << clean.first_failed;
    const uint64_t total = mem.count('w');
    {
        View v(mem.bytes());
        ASSERT_EQ(0, v.rc);
        EXPECT_EQ("", first_damaged(v.vol, clean.flushed.back()));
        EXPECT_EQ(record_of(v.vol, gone), ~0ull);
        EXPECT_EQ("", cluster_owners(v.vol));
    }
    ASSERT_GT(total, 20u);

    /* what must survive a cut after each sync, made once (index s + 1) */
    std::vector<Files> survivors;
    for (int s = -1; s < static_cast<int>(clean.writes_at_sync.size()); s++)
        survivors.push_back(must_survive(clean, s));

    int tool_checks = 0;
    for (uint64_t k = 0; k <= total; k++) {
        SCOPED_TRACE("cut after write " + std::to_string(k) + " of " + std::to_string(total));
        reset_device(mem, base);
        mem.drop_writes_after(k);
        workload(mem, list, false);
        mem.drop_writes_after(UINT64_MAX / 2);

        int s = -1;
        while (static_cast<size_t>(s + 1) < clean.writes_at_sync.size() &&
               clean.writes_at_sync[static_cast<size_t>(s) + 1] <= k)
            s++;
        const Files &want = survivors[static_cast<size_t>(s + 1)];
        {
            View v(mem.bytes());
            ASSERT_EQ(0, v.rc) << "the cut volume does not mount read-only";
            EXPECT_EQ("", first_damaged(v.vol, want, true)) << "before repair, after step " << s;
        }

        ntfs_volume *vol = nullptr;
        std::string problem;
        ASSERT_EQ(0, repairing_mount(copy, mem.bytes(), &vol, &problem)) << "repairing mount: " << problem;
        ntfs_repair_report check{};
        EXPECT_EQ(0, ntfs_check(vol, &check)) << "check after repair: " << check.problem;
        EXPECT_EQ(0, ntfs_unmount(vol));
        {
            View v(copy.bytes());
            ASSERT_EQ(0, v.rc);
            EXPECT_EQ("", first_damaged(v.vol, want)) << "after repair, after step " << s;
            EXPECT_EQ("", cluster_owners(v.vol));
            ntfs_statfs_info st;
            ASSERT_EQ(0, ntfs_statfs(v.vol, &st));
            EXPECT_EQ(0, st.volume_flags & 1) << "not clean after the repairing mount's unmount";
        }
        if (k % 20 == 0 || k == total) {
            std::string img = fresh_path("cut");
            ASSERT_TRUE(copy.save(img));
            EXPECT_TRUE(volume_ok(img));
            remove(img.c_str());
            tool_checks++;
        }
    }
    EXPECT_GT(tool_checks, 1);
}


TEST(CrashConsistency, PowerCutAtEveryWriteOfANamespaceWorkload)
{
    WT_REQUIRE_TOOLS();
    const Bytes &base = base_volume();
    ASSERT_FALSE(base.empty());
    cut_everywhere(base, steps(), "/c.bin");
}

/* The base volume with its free space cut into one-cluster holes: filled
 * with one-cluster files, every other one removed. */
const Bytes &holey_volume()
{
    static Bytes made;
    static bool tried = false;
    if (!tried) {
        tried = true;
        const Bytes &base = base_volume();
        if (base.empty())
            return made;
        MemDevice mem(base);
        ntfs_volume *vol = nullptr;
        if (ntfs_mount(mem.dev(), 0, &vol) != 0)
            return made;
        const Bytes &block = pattern(8, 4096);
        int n = 0;
        for (;; n++) {
            std::string name = "p" + std::to_string(n);
            uint64_t r = 0;
            if (ntfs_create(vol, NTFS_REC_ROOT, name.c_str(), 0, &r) != 0 ||
                ntfs_write(vol, r, 0, block.data(), block.size()) != 4096) {
                ntfs_unlink(vol, NTFS_REC_ROOT, name.c_str());
                break;
            }
        }
        bool ok = n > 200;
        for (int i = 0; ok && i < n; i += 2)
            ok = ntfs_unlink(vol, NTFS_REC_ROOT, ("p" + std::to_string(i)).c_str()) == 0;
        if (ntfs_unmount(vol) == 0 && ok)
            made = mem.bytes();
    }
    return made;
}

/* True when the file's base record holds an attribute list. */
bool listed(Ctx &c, const std::string &path)
{
    ntfs_cache_entry *e = nullptr;
    if (ntfs_mft_get(c.vol, rec(c, path), &e) != 0)
        return false;
    bool list = ntfs_rec_has_attr_list(c.vol, e->data);
    ntfs_cache_put(c.vol, e);
    return list;
}

/* Files whose runlists outgrow their base record and shrink back: the
 * attribute list made, grown, dropped, and a listed file removed. */
const Steps &list_steps()
{
    static const Steps list = {
        [](Ctx &c) { return create(c, "/l.bin", false) && write(c, "/l.bin", 0, pattern(11, 1 << 20)) && listed(c, "/l.bin"); },
        [](Ctx &c) { return write(c, "/l.bin", 1 << 20, pattern(12, 100000)); },
        [](Ctx &c) { return create(c, "/m.bin", false) && write(c, "/m.bin", 0, pattern(13, 1 << 20)) && listed(c, "/m.bin"); },
        [](Ctx &c) { return truncate_to(c, "/l.bin", 8000) && !listed(c, "/l.bin"); },
        [](Ctx &c) { return unlink_path(c, "/m.bin"); },
    };
    return list;
}

/* A long name of the file of names_steps(). */
std::string long_link(int i)
{
    return "/link-" + std::to_string(i) + "-" + std::string(200, 'n');
}

/* Names and streams beyond a base record: links that give the file an
 * attribute list, a rename and unlinks of names wherever they are held, a
 * stream made non-resident in a full base record, and the file's end. */
const Steps &names_steps()
{
    static const Steps list = {
        [](Ctx &c) { return create(c, "/n.bin", false) && write(c, "/n.bin", 0, pattern(21, 3000)); },
        [](Ctx &c) {
            for (int i = 0; i < 5; i++)
                if (!link_to(c, "/n.bin", long_link(i)))
                    return false;
            return listed(c, "/n.bin");
        },
        [](Ctx &c) { return rename_to(c, long_link(1), "/renamed-" + std::string(150, 'r')); },
        [](Ctx &c) { return unlink_path(c, long_link(2)) && unlink_path(c, "/n.bin"); },
        [](Ctx &c) {
            std::vector<uint16_t> x = u16("x");
            const Bytes &v = pattern(22, 2000);
            uint64_t r = rec(c, long_link(0));
            c.touched.insert(long_link(0));
            return ntfs_stream_create(c.vol, r, NTFS_AT_DATA, x.data(), 1) == 0 &&
                   ntfs_stream_write(c.vol, r, NTFS_AT_DATA, x.data(), 1, 0, v.data(), v.size()) == 2000;
        },
        [](Ctx &c) { return link_to(c, long_link(0), "/short") && unlink_path(c, long_link(3)); },
        [](Ctx &c) {
            return unlink_path(c, long_link(0)) && unlink_path(c, long_link(4)) &&
                   unlink_path(c, "/renamed-" + std::string(150, 'r')) && unlink_path(c, "/short");
        },
    };
    return list;
}

TEST(CrashConsistency, PowerCutAtEveryWriteOfANamesBeyondTheRecordWorkload)
{
    WT_REQUIRE_TOOLS();
    const Bytes &base = base_volume();
    ASSERT_FALSE(base.empty());
    cut_everywhere(base, names_steps(), long_link(0));
}

bool mft_listed(ntfs_volume *vol)
{
    ntfs_cache_entry *e = nullptr;
    if (ntfs_mft_get(vol, NTFS_REC_MFT, &e) != 0)
        return false;
    bool list = ntfs_rec_has_attr_list(vol, e->data);
    ntfs_cache_put(vol, e);
    return list;
}

std::string mft_file(int i)
{
    return "/r" + std::to_string(i);
}

/* Creates files r<from> ... on the volume until `count` are made or the
 * $MFT gets an attribute list; answers how many were made. */
int create_until_listed(ntfs_volume *vol, int from, int count)
{
    int i = from;
    for (; i < from + count && !mft_listed(vol); i++) {
        uint64_t r = 0;
        if (ntfs_create(vol, NTFS_REC_ROOT, mft_file(i).c_str() + 1, 0, &r) != 0)
            break;
        ntfs_op_end(vol);
    }
    return i - from;
}

/* The holey volume with its $MFT full and its runlist one growth short
 * of leaving record 0: the first record asked for makes it spread. */
const Bytes &mft_edge_volume()
{
    static Bytes made;
    static bool tried = false;
    if (!tried) {
        tried = true;
        const Bytes &holey = holey_volume();
        if (holey.empty())
            return made;
        /* how many files until the $MFT spreads ... */
        MemDevice probe(holey);
        ntfs_volume *vol = nullptr;
        if (ntfs_mount(probe.dev(), 0, &vol) != 0)
            return made;
        int needed = create_until_listed(vol, 0, 20000);
        bool spread = mft_listed(vol);
        ntfs_unmount(vol);
        if (!spread || needed < 2)
            return made;
        /* ... and one fewer */
        MemDevice mem(holey);
        if (ntfs_mount(mem.dev(), 0, &vol) != 0)
            return made;
        bool ok = create_until_listed(vol, 0, needed - 1) == needed - 1 && !mft_listed(vol);
        if (ntfs_unmount(vol) == 0 && ok)
            made = mem.bytes();
    }
    return made;
}

/* Files made one at a time: the first spreads the $MFT's runlist over an
 * extension record, the next ones grow it on there, then some go. */
const Steps &mft_steps()
{
    static const Steps list = {
        [](Ctx &c) { return create(c, "/s0", false) && write(c, "/s0", 0, pattern(31, 200)) && mft_listed(c.vol); },
        [](Ctx &c) {
            uint64_t count = c.vol->record_count;
            for (int i = 1; i < 90; i++)
                if (!create(c, "/s" + std::to_string(i), false))
                    return false;
            return c.vol->record_count > count;
        },
        [](Ctx &c) { return write(c, "/s5", 0, pattern(32, 9000)) && unlink_path(c, "/s7"); },
        [](Ctx &c) {
            for (int i = 90; i < 160; i++)
                if (!create(c, "/s" + std::to_string(i), false))
                    return false;
            return unlink_path(c, "/s0");
        },
    };
    return list;
}

TEST(CrashConsistency, PowerCutAtEveryWriteOfTheMftSpreadingPastRecordZero)
{
    WT_REQUIRE_TOOLS();
    const Bytes &base = mft_edge_volume();
    ASSERT_FALSE(base.empty());
    cut_everywhere(base, mft_steps(), "/s7");
}

TEST(CrashConsistency, PowerCutAtEveryWriteOfAnAttributeListWorkload)
{
    WT_REQUIRE_TOOLS();
    const Bytes &base = holey_volume();
    ASSERT_FALSE(base.empty());
    cut_everywhere(base, list_steps(), "/m.bin");
}

/* A long name inside the folder of crowd_steps(). */
std::string crowd_entry(int i)
{
    return "/crowd/e" + std::to_string(10 + i) + "-" + std::string(200, 'c');
}

/* A folder whose record fills with small named streams, then takes long
 * names: its index root grows in the full record, which gets an attribute
 * list as other attributes move out; then names move and go. */
const Steps &crowd_steps()
{
    static const Steps list = {
        [](Ctx &c) {
            if (!create(c, "/crowd", true))
                return false;
            uint64_t r = rec(c, "/crowd");
            /* a 60-byte stream of a 2- or 3-unit name takes 96 bytes */
            int i = 0;
            for (; i < 30 && ntfs_record_room(c.vol, r) >= 96; i++) {
                std::vector<uint16_t> n = u16("s" + std::to_string(i));
                uint32_t units = static_cast<uint32_t>(n.size());
                const Bytes &v = pattern(40 + i, 60);
                if (ntfs_stream_create(c.vol, r, NTFS_AT_DATA, n.data(), units) != 0 ||
                    ntfs_stream_write(c.vol, r, NTFS_AT_DATA, n.data(), units, 0, v.data(), v.size()) != 60)
                    return false;
            }
            return i >= 5 && i < 30 && !listed(c, "/crowd"); /* the record is full */
        },
        [](Ctx &c) {
            for (int i = 0; i < 12; i++)
                if (!create(c, crowd_entry(i), false) || !write(c, crowd_entry(i), 0, pattern(60 + i, 100)))
                    return false;
            return listed(c, "/crowd");
        },
        [](Ctx &c) {
            return rename_to(c, crowd_entry(0), "/crowd/r-" + std::string(220, 'r')) &&
                   rename_to(c, crowd_entry(1), "/out.bin");
        },
        [](Ctx &c) {
            for (int i = 2; i < 12; i += 2)
                if (!unlink_path(c, crowd_entry(i)))
                    return false;
            return true;
        },
    };
    return list;
}

TEST(CrashConsistency, PowerCutAtEveryWriteOfACrowdedFolderWorkload)
{
    WT_REQUIRE_TOOLS();
    const Bytes &base = base_volume();
    ASSERT_FALSE(base.empty());
    cut_everywhere(base, crowd_steps(), crowd_entry(2));
}

bool add_stream(Ctx &c, const std::string &path, const std::string &name, const Bytes &value)
{
    std::vector<uint16_t> n = u16(name);
    uint32_t units = static_cast<uint32_t>(n.size());
    uint64_t r = rec(c, path);
    c.touched.insert(path);
    return ntfs_stream_create(c.vol, r, NTFS_AT_DATA, n.data(), units) == 0 &&
           (value.empty() || ntfs_stream_write(c.vol, r, NTFS_AT_DATA, n.data(), units, 0, value.data(), value.size()) ==
                                 static_cast<int64_t>(value.size()));
}

/* A file whose base record fills to its last byte with values under 64
 * bytes, and no list: a new stream starts the list, other attributes
 * moving out to an extension record; then a small value grows out of the
 * record, and the file goes. */
const Steps &full_record_steps()
{
    static const Steps list = {
        [](Ctx &c) {
            if (!create(c, "/full.bin", false) || !write(c, "/full.bin", 0, pattern(70, 50)))
                return false;
            uint64_t r = rec(c, "/full.bin");
            int i = 0;
            for (int64_t room; (room = ntfs_record_room(c.vol, r)) >= 32 && i < 40; i++) {
                size_t size = room >= 64 ? 32 : static_cast<size_t>(room - 32);
                if (!add_stream(c, "/full.bin", "q" + std::to_string(10 + i), pattern(71 + i, size)))
                    return false;
            }
            return ntfs_record_room(c.vol, r) < 32 && !listed(c, "/full.bin");
        },
        [](Ctx &c) { return add_stream(c, "/full.bin", "new", pattern(72, 3000)) && listed(c, "/full.bin"); },
        [](Ctx &c) {
            std::vector<uint16_t> n = u16("q11");
            const Bytes &v = pattern(73, 500);
            c.touched.insert("/full.bin");
            return ntfs_stream_write(c.vol, rec(c, "/full.bin"), NTFS_AT_DATA, n.data(), 3, 0, v.data(), v.size()) ==
                   static_cast<int64_t>(v.size());
        },
        [](Ctx &c) { return unlink_path(c, "/full.bin"); },
    };
    return list;
}

TEST(CrashConsistency, PowerCutAtEveryWriteOfAFullRecordWorkload)
{
    WT_REQUIRE_TOOLS();
    const Bytes &base = base_volume();
    ASSERT_FALSE(base.empty());
    cut_everywhere(base, full_record_steps(), "/full.bin");
}
} // namespace
