/*
 * Defragmentation and the cluster map, on files the ntfs-3g mount
 * fragmented: rewritten files end in one extent with the same bytes (as
 * ntfscat reads them), a file spread over an attribute list returns to its
 * base record, compressed files are left, copies that are no better are
 * thrown away, and the allocator never lands in a reserved range.
 */
#include "namei_support.h"

#include <fcntl.h>

#include <algorithm>

using namespace nt;

namespace {

const uint32_t CLUSTER = 4096;
const size_t LISTED_CLUSTERS = 250, HOLES_CLUSTERS = 120;

std::string listed_data() { return rnd(110, LISTED_CLUSTERS * CLUSTER - 3); }
std::string two_data() { return rnd(111, 16 * CLUSTER); }
/* Text: each 64 KiB unit compresses to a few clusters and a sparse rest. */
std::string compressed_data()
{
    std::string s;
    for (int i = 0; s.size() < 4 * 65536; i++)
        s += "line " + std::to_string(i) + " of a compressible file\n";
    return s.substr(0, 4 * 65536);
}
std::string holes_data() { return rnd(113, HOLES_CLUSTERS * CLUSTER - 5); }
std::string fill_data() { return rnd(114, 2 * CLUSTER); }

bool write_fd(int fd, const std::string &data, size_t at, size_t n)
{
    return fd >= 0 && write(fd, data.data() + at, n) == static_cast<ssize_t>(n);
}

bool append(const std::string &path, const std::string &data, size_t at, size_t n)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    bool ok = write_fd(fd, data, at, n);
    if (fd >= 0)
        ok = close(fd) == 0 && ok;
    return ok;
}

/*
 * A 12 MiB volume, 4 KiB clusters, fragmented through the ntfs-3g mount:
 *   /frag/listed.bin  250 clusters written one at a time, taking turns
 *                     with two other files that were then removed: 250
 *                     extents, an attribute list and extension records
 *   /frag/two.bin     two extents of 8 clusters
 *   /fill/f0000 ...   8 KiB files that filled the volume, every other one
 *                     removed again
 *   /frag/holes.bin   120 clusters written afterwards: they landed in the
 *                     holes the removed fill files left
 *   /comp/c.bin       compressed (the folder's flag): four 64 KiB units
 *                     of text, each a few clusters and a sparse rest
 * and last a 3 MiB file written before the fill was removed, leaving room
 * for copies.
 */
const std::string &frag_image()
{
    static std::string path;
    static bool tried = false;
    if (tried)
        return path;
    tried = true;
    path = readtest::cached_image("defrag.img", my_sources(), [](const std::string &tmp) {
        MkntfsOptions o;
        o.size = 12ull << 20;
        o.label = "Defrag";
        if (!make_ntfs_image(tmp, o))
            return false;
        std::string mnt = readtest::scratch().file("mnt-defrag");
        {
            NtfsMount m(tmp, mnt);
            if (!m.ok())
                return false;
            std::string r = m.path();
            const uint8_t compressed_be[4] = {0, 0, 0x08, 0};
            bool ok = mkdir((r + "/frag").c_str(), 0755) == 0 && mkdir((r + "/comp").c_str(), 0755) == 0 &&
                      setxattr((r + "/comp").c_str(), "system.ntfs_attrib_be", compressed_be, 4, 0) == 0 &&
                      write_all(r + "/comp/c.bin", compressed_data());
            const std::string ld = listed_data(), td = two_data(), gd = fill_data();
            /* Two pieces appended with the file closed in between, a new
             * small file written between them. */
            ok = ok && append(r + "/frag/two.bin", td, 0, 8 * CLUSTER) && append(r + "/sep", gd, 0, CLUSTER) &&
                 append(r + "/frag/two.bin", td, 8 * CLUSTER, 8 * CLUSTER) && unlink((r + "/sep").c_str()) == 0;
            /* One cluster at a time, taking turns with two other files (with
             * one, ntfs-3g keeps the file's clusters together). */
            int l = open((r + "/frag/listed.bin").c_str(), O_WRONLY | O_CREAT, 0644);
            int g = open((r + "/gap.bin").c_str(), O_WRONLY | O_CREAT, 0644);
            int g2 = open((r + "/gap2.bin").c_str(), O_WRONLY | O_CREAT, 0644);
            for (size_t i = 0; ok && i < LISTED_CLUSTERS; i++)
                ok = write_fd(g2, gd, 0, CLUSTER) &&
                     write_fd(l, ld, i * CLUSTER, std::min<size_t>(CLUSTER, ld.size() - i * CLUSTER)) &&
                     write_fd(g, gd, 0, CLUSTER);
            for (int fd : {l, g, g2})
                if (fd >= 0)
                    close(fd);
            ok = ok && unlink((r + "/gap.bin").c_str()) == 0 && unlink((r + "/gap2.bin").c_str()) == 0 &&
                 write_all(r + "/spacer.bin", rnd(115, 3 << 20)) && mkdir((r + "/fill").c_str(), 0755) == 0;
            const std::string fd8 = fill_data();
            int n = 0;
            for (; ok; n++) {
                char name[32];
                snprintf(name, sizeof name, "/fill/f%04d", n);
                if (!write_all(r + name, fd8)) {
                    unlink((r + name).c_str());
                    break;
                }
            }
            for (int i = 1; ok && i < n; i += 2) {
                char name[32];
                snprintf(name, sizeof name, "/fill/f%04d", i);
                ok = unlink((r + name).c_str()) == 0;
            }
            if (!m.unmount() || !ok || n < 400)
                return false;
        }
        {
            NtfsMount m(tmp, mnt);
            bool ok = m.ok() && write_all(m.path() + "/frag/holes.bin", holes_data());
            if (!m.unmount() || !ok)
                return false;
        }
        NtfsMount m(tmp, mnt);
        bool ok = m.ok() && unlink((m.path() + "/spacer.bin").c_str()) == 0;
        return m.unmount() && ok;
    });
    return path;
}

#define NEED_FRAG_IMAGE()                                                                      \
    do {                                                                                       \
        WT_REQUIRE_FUSE();                                                                     \
        if (frag_image().empty())                                                              \
            FAIL() << "the fragmented volume could not be made through the ntfs-3g mount";       \
    } while (0)

/* What the fragmented volume holds, from its listing (the fill files'
 * names depend on where the volume filled up). */
bool frag_tree(const std::string &img, Tree *out)
{
    std::vector<OracleEntry> listed;
    if (!oracle_list(img, &listed))
        return false;
    out->clear();
    const std::map<std::string, std::string> known = {{"/frag/listed.bin", listed_data()},
                                                      {"/frag/two.bin", two_data()},
                                                      {"/comp/c.bin", compressed_data()},
                                                      {"/frag/holes.bin", holes_data()}};
    const std::string fill = fill_data();
    for (const OracleEntry &e : listed) {
        if (e.dir) {
            (*out)[e.path] = dir_node();
        } else if (known.count(e.path)) {
            (*out)[e.path] = file_node(known.at(e.path));
        } else if (e.path.rfind("/fill/f", 0) == 0) {
            (*out)[e.path] = file_node(fill);
        } else {
            ADD_FAILURE() << "unexpected file " << e.path;
            return false;
        }
    }
    return out->count("/frag/holes.bin") == 1;
}

/* ntfscat reads every file but most fill files, which are all alike. */
bool read_sample(const std::string &path)
{
    if (path.rfind("/fill/f", 0) != 0)
        return true;
    return std::strtoul(path.c_str() + 7, nullptr, 10) % 64 == 0;
}

struct Extent {
    int64_t lcn;
    uint64_t length;
    bool operator==(const Extent &o) const { return lcn == o.lcn && length == o.length; }
};

void PrintTo(const Extent &e, std::ostream *os) { *os << "{lcn " << e.lcn << ", " << e.length << " clusters}"; }

/* The runs of a file's unnamed data as the engine decodes them. */
std::vector<Extent> runs_of(ntfs_volume *vol, uint64_t record)
{
    std::vector<Extent> out;
    ntfs_attr *h = nullptr;
    if (ntfs_attr_get(vol, record, NTFS_AT_DATA, &h) < 0)
        return out;
    for (uint64_t i = 0; i < h->rl.count; i++)
        out.push_back({h->rl.runs[i].lcn, h->rl.runs[i].length});
    ntfs_attr_put(vol, h);
    return out;
}

size_t extents(const std::vector<Extent> &runs)
{
    size_t n = 0;
    for (const Extent &r : runs)
        n += r.lcn != NTFS_LCN_HOLE;
    return n;
}

struct FreeRun {
    uint64_t first, count;
};

/* The runs of free clusters in the volume's bitmap, in order. */
std::vector<FreeRun> free_runs(const ntfs_volume *vol)
{
    std::vector<FreeRun> runs;
    for (uint64_t c = 0; c < vol->clusters;) {
        if ((vol->bitmap[c >> 3] >> (c & 7)) & 1) {
            c++;
            continue;
        }
        uint64_t end = c;
        while (end < vol->clusters && !((vol->bitmap[end >> 3] >> (end & 7)) & 1))
            end++;
        runs.push_back({c, end - c});
        c = end;
    }
    return runs;
}

/* How many records the MFT bitmap marks in use. */
uint64_t records_in_use(const ntfs_volume *vol)
{
    uint64_t n = 0;
    for (uint64_t i = 0; i < vol->mft_bitmap_length; i++)
        n += static_cast<uint64_t>(__builtin_popcount(vol->mft_bitmap[i]));
    return n;
}

/* "Total runs: N" of ntfsinfo's dump of a path (all extents of the attribute). */
int oracle_runs(const std::string &img, const std::string &path)
{
    std::string dump = wt::info_file(img, path);
    size_t at = dump.rfind("Total runs: ");
    return at == std::string::npos ? -1 : std::atoi(dump.c_str() + at + 12);
}

/* A private copy of the fragmented volume mounted writable, judged at the end. */
class Defrag : public ::testing::Test {
protected:
    void SetUp() override
    {
        NEED_FRAG_IMAGE();
        img = wt::fresh_path("defrag");
        ASSERT_TRUE(wt::copy_file(frag_image(), img));
        ASSERT_TRUE(frag_tree(img, &tree));
        mount();
    }
    void TearDown() override
    {
        if (!m || !m->vol)
            return;
        EXPECT_EQ(0, m->unmount());
        if (!HasFatalFailure() && !IsSkipped()) {
            EXPECT_TRUE(volume_as(img, tree, read_sample));
        }
    }
    void mount(uint32_t flags = 0)
    {
        m.reset(new wt::Mounted(img, flags));
        ASSERT_EQ(0, m->rc);
        vol = m->vol;
    }
    uint64_t rec(const std::string &path) { return wt::record_of(vol, path); }

    std::string img;
    Tree tree;
    std::unique_ptr<wt::Mounted> m;
    ntfs_volume *vol = nullptr;
};

} // namespace

TEST_F(Defrag, FileThatLandedInHolesBecomesOneExtent)
{
    ASSERT_GE(oracle_runs(img, "/frag/holes.bin"), 10) << "ntfs-3g did not put the file into the holes";
    uint64_t r = rec("/frag/holes.bin");
    std::vector<Extent> before = runs_of(vol, r);
    ASSERT_GE(extents(before), 10u);
    ntfs_stat st_before, st_after;
    ASSERT_EQ(0, ntfs_getattr(vol, r, &st_before));
    int moved = -1;
    ASSERT_EQ(0, ntfs_defrag_file(vol, r, &moved));
    EXPECT_EQ(1, moved);
    std::vector<Extent> after = runs_of(vol, r);
    EXPECT_EQ(1u, extents(after));
    ASSERT_EQ(0, ntfs_getattr(vol, r, &st_after));
    EXPECT_EQ(st_before.size, st_after.size);
    EXPECT_EQ(st_before.modification_ns, st_after.modification_ns);
    EXPECT_GE(st_after.change_ns, st_before.change_ns);
    Bytes got;
    ASSERT_TRUE(wt::engine_read(vol, r, &got));
    EXPECT_EQ(holes_data(), wt::as_string(got));
    /* None of the new clusters is one the file had. */
    for (const Extent &a : after)
        for (const Extent &b : before)
            EXPECT_FALSE(a.lcn < b.lcn + static_cast<int64_t>(b.length) && b.lcn < a.lcn + static_cast<int64_t>(a.length));
    /* Once is enough: a second call has nothing to do. */
    ASSERT_EQ(0, ntfs_defrag_file(vol, r, &moved));
    EXPECT_EQ(0, moved);
    EXPECT_EQ(after, runs_of(vol, r));
    ASSERT_EQ(0, m->unmount());
    EXPECT_EQ(1, oracle_runs(img, "/frag/holes.bin"));
}

TEST_F(Defrag, FileUnderAnAttributeListReturnsToItsBaseRecord)
{
    uint64_t r = rec("/frag/listed.bin");
    std::vector<std::pair<uint32_t, std::string>> attrs;
    std::vector<uint64_t> where;
    ASSERT_EQ(0, m->unmount());
    ASSERT_TRUE(oracle_record_attrs(img, r, &attrs, &where));
    std::set<uint64_t> extension(where.begin(), where.end());
    extension.erase(r);
    ASSERT_FALSE(extension.empty()) << "ntfs-3g kept the file in one record";
    ASSERT_TRUE(std::count_if(attrs.begin(), attrs.end(), [](const auto &a) { return a.first == NTFS_AT_ATTRIBUTE_LIST; }));
    mount();

    int moved = -1;
    ASSERT_EQ(0, ntfs_defrag_file(vol, r, &moved));
    EXPECT_EQ(1, moved);
    EXPECT_EQ(1u, extents(runs_of(vol, r)));
    ntfs_cache_entry *e = nullptr;
    ASSERT_EQ(0, ntfs_mft_open(vol, r, &e));
    EXPECT_FALSE(ntfs_rec_has_attr_list(vol, e->data));
    ntfs_cache_put(vol, e);
    ASSERT_EQ(0, m->unmount());

    /* ntfsinfo: every attribute in the base record, no list, the extension
     * records free; the file's name and other attributes kept. */
    std::vector<std::pair<uint32_t, std::string>> now;
    ASSERT_TRUE(oracle_record_attrs(img, r, &now, &where));
    for (uint64_t w : where)
        EXPECT_EQ(r, w);
    for (const auto &a : attrs) {
        if (a.first == NTFS_AT_ATTRIBUTE_LIST)
            continue;
        long want = a.first == NTFS_AT_DATA && a.second.empty() ? 1 : std::count(attrs.begin(), attrs.end(), a);
        EXPECT_EQ(want, std::count(now.begin(), now.end(), a)) << "attribute 0x" << std::hex << a.first << " " << a.second;
    }
    EXPECT_EQ(0, std::count_if(now.begin(), now.end(), [](const auto &a) { return a.first == NTFS_AT_ATTRIBUTE_LIST; }));
    for (uint64_t x : extension) {
        std::vector<std::pair<uint32_t, std::string>> gone;
        EXPECT_FALSE(oracle_record_attrs(img, x, &gone)) << "extension record " << x << " is still in use";
    }
    EXPECT_EQ(1, oracle_runs(img, "/frag/listed.bin"));
    mount();
}

TEST_F(Defrag, RefusalsAndFilesLeftAlone)
{
    int moved = -1;
    EXPECT_EQ(NTFS_EINVAL, ntfs_defrag_file(nullptr, 64, &moved));
    EXPECT_EQ(NTFS_EPERM, ntfs_defrag_file(vol, NTFS_REC_MFT, &moved));
    EXPECT_EQ(NTFS_EPERM, ntfs_defrag_file(vol, 15, &moved));
    EXPECT_EQ(NTFS_EOPNOTSUPP, ntfs_defrag_file(vol, rec("/frag"), &moved));
    /* Compressed: refused, never rewritten. */
    uint64_t c = rec("/comp/c.bin");
    std::vector<Extent> c_runs = runs_of(vol, c);
    ASSERT_GE(extents(c_runs), 2u) << "the compressed file is not fragmented";
    moved = -1;
    EXPECT_EQ(NTFS_EOPNOTSUPP, ntfs_defrag_file(vol, c, &moved));
    EXPECT_EQ(0, moved);
    EXPECT_EQ(c_runs, runs_of(vol, c));
    /* One extent, or resident data: nothing to do. */
    uint64_t fill = rec("/fill/f0000");
    std::vector<Extent> f_runs = runs_of(vol, fill);
    moved = -1;
    EXPECT_EQ(0, ntfs_defrag_file(vol, fill, &moved));
    EXPECT_EQ(0, moved);
    EXPECT_EQ(f_runs, runs_of(vol, fill));
    uint64_t small = 0;
    ASSERT_EQ(0, ntfs_create(vol, rec("/frag"), "small.txt", 0, &small));
    ASSERT_EQ(5, ntfs_write(vol, small, 0, "small", 5));
    tree["/frag/small.txt"] = file_node("small");
    EXPECT_EQ(0, ntfs_defrag_file(vol, small, &moved));
    EXPECT_EQ(0, moved);
    /* The failed state and a read-only volume. */
    vol->failed = 1;
    EXPECT_EQ(NTFS_EIO, ntfs_defrag_file(vol, rec("/frag/holes.bin"), &moved));
    vol->failed = 0;
    ASSERT_EQ(0, m->unmount());
    mount(NTFS_MOUNT_READONLY);
    EXPECT_EQ(NTFS_EROFS, ntfs_defrag_file(vol, rec("/frag/holes.bin"), &moved));
    EXPECT_EQ(NTFS_EROFS, ntfs_defrag(vol, 0, nullptr, nullptr, nullptr));
    ntfs_defrag_report report;
    EXPECT_EQ(0, ntfs_defrag(vol, 1, nullptr, nullptr, &report)) << "analysing works read-only";
    EXPECT_EQ(0u, report.rewritten);
    EXPECT_GE(report.fragmented, 4u);
    EXPECT_EQ(NTFS_EINVAL, ntfs_defrag(nullptr, 1, nullptr, nullptr, &report));
    uint8_t cells[16];
    ntfs_cluster_map map = {};
    map.cells = nullptr;
    map.cell_count = 16;
    EXPECT_EQ(NTFS_EINVAL, ntfs_defrag_mapped(vol, 1, nullptr, nullptr, &report, &map));
    map.cells = cells;
    map.cell_count = 0;
    EXPECT_EQ(NTFS_EINVAL, ntfs_defrag_mapped(vol, 1, nullptr, nullptr, &report, &map));
    EXPECT_EQ(nullptr, vol->cluster_map);
}

/* Too little free space for a copy (with 64 clusters to spare): left as it is. */
TEST_F(Defrag, TooLittleFreeSpaceLeavesTheFile)
{
    uint64_t r = rec("/frag/holes.bin");
    std::vector<Extent> before = runs_of(vol, r);
    uint64_t need = 0;
    for (const Extent &x : before)
        need += x.length;
    /* A file that takes all free space but need + 63 clusters. */
    uint64_t filler = 0;
    ASSERT_EQ(0, ntfs_create(vol, NTFS_ROOT_RECORD, "filler.bin", 0, &filler));
    ASSERT_EQ(0, ntfs_sync(vol));
    uint64_t avail = vol->free_clusters + vol->pending_clusters;
    ASSERT_GT(avail, need + 64 + 8);
    ASSERT_EQ(0, ntfs_truncate(vol, filler, (avail - (need + 63)) * CLUSTER));
    ASSERT_EQ(0, ntfs_sync(vol));
    avail = vol->free_clusters + vol->pending_clusters;
    ASSERT_LT(avail, need + 64);
    ASSERT_GE(avail, need) << "the test wants room for the data, only not for the margin";
    int moved = -1;
    EXPECT_EQ(0, ntfs_defrag_file(vol, r, &moved));
    EXPECT_EQ(0, moved);
    EXPECT_EQ(before, runs_of(vol, r));
    EXPECT_EQ(avail, vol->free_clusters + vol->pending_clusters);
    ntfs_stat st;
    ASSERT_EQ(0, ntfs_getattr(vol, filler, &st));
    tree["/filler.bin"] = file_node(std::string(st.size, '\0'));
}

/*
 * Free space only in small pieces (the large free runs reserved): the copy
 * would have as many extents as the file or more, so it is thrown away;
 * the file keeps its clusters and no cluster or record stays taken.
 */
TEST_F(Defrag, CopyThatIsNoBetterIsDiscarded)
{
    uint64_t r = rec("/frag/two.bin");
    std::vector<Extent> before = runs_of(vol, r);
    ASSERT_EQ(2u, extents(before));
    ASSERT_EQ(0, ntfs_sync(vol));
    /* Reserve every free run of 16 clusters or more. */
    int reserved = 0;
    for (const FreeRun &f : free_runs(vol)) {
        if (f.count >= 16) {
            ASSERT_LT(reserved, 8) << "too many large free runs to reserve";
            ASSERT_EQ(0, ntfs_reserve_range(vol, f.first * CLUSTER, f.count * CLUSTER));
            reserved++;
        }
    }
    ASSERT_GT(reserved, 0);
    uint64_t free_before = vol->free_clusters + vol->pending_clusters;
    ASSERT_GE(free_before, 16u + 64u);
    uint64_t records_before = records_in_use(vol);
    int moved = -1;
    EXPECT_EQ(0, ntfs_defrag_file(vol, r, &moved));
    EXPECT_EQ(0, moved);
    EXPECT_EQ(before, runs_of(vol, r));
    ASSERT_EQ(0, ntfs_sync(vol));
    EXPECT_EQ(free_before, vol->free_clusters + vol->pending_clusters);
    EXPECT_EQ(records_before, records_in_use(vol)) << "the temporary record was not given back";
}

/* The whole volume: analysis first, then the rewrite, with a map and progress. */
TEST_F(Defrag, WholeVolumeReportMapAndProgress)
{
    size_t lx = extents(runs_of(vol, rec("/frag/listed.bin")));
    size_t hx = extents(runs_of(vol, rec("/frag/holes.bin")));
    size_t tx = extents(runs_of(vol, rec("/frag/two.bin")));
    ASSERT_GE(lx, LISTED_CLUSTERS / 2);
    ASSERT_GE(hx, 10u);
    ASSERT_EQ(2u, tx);
    ntfs_defrag_report analysed;
    ASSERT_EQ(0, ntfs_defrag(vol, 1, nullptr, nullptr, &analysed));
    EXPECT_GE(analysed.fragmented, 4u) << "listed.bin, two.bin, holes.bin and the compressed file";
    EXPECT_EQ(0u, analysed.rewritten);
    EXPECT_EQ(analysed.fragmented, analysed.fragmented_left);
    EXPECT_EQ(analysed.extents_before, analysed.extents_after);
    EXPECT_GE(analysed.files_nonresident, 300u);
    EXPECT_GE(analysed.extents_before, analysed.files_nonresident + lx + hx + tx - 3);

    struct Watch {
        std::vector<std::pair<uint64_t, uint64_t>> progress;
        int changed = 0, forced = 0, last_force = -1;
        bool rewritten_seen = false, reading_seen = false;
    } w;
    std::vector<uint8_t> cells(512, 0xEE);
    ntfs_cluster_map map = {};
    map.cells = cells.data();
    map.cell_count = static_cast<uint32_t>(cells.size());
    map.user = &w;
    map.changed = [](void *user, ntfs_cluster_map *mp, int force) {
        Watch *x = static_cast<Watch *>(user);
        x->changed++;
        x->forced += force;
        x->last_force = force;
        for (uint32_t i = 0; i < mp->cell_count; i++) {
            x->rewritten_seen = x->rewritten_seen || mp->cells[i] == NTFS_CELL_REWRITTEN;
            x->reading_seen = x->reading_seen || mp->cells[i] == NTFS_CELL_READING;
        }
    };
    ntfs_defrag_report done;
    ASSERT_EQ(0, ntfs_defrag_mapped(
                     vol, 0,
                     [](void *user, uint64_t d, uint64_t t) {
                         static_cast<Watch *>(user)->progress.emplace_back(d, t);
                         return 0;
                     },
                     &w, &done, &map));
    EXPECT_EQ(analysed.fragmented, done.fragmented);
    EXPECT_EQ(analysed.files_nonresident, done.files_nonresident);
    EXPECT_EQ(analysed.extents_before, done.extents_before);
    EXPECT_GE(done.rewritten, 3u) << "listed.bin, two.bin and holes.bin";
    EXPECT_GE(done.fragmented_left, 1u) << "the compressed file";
    EXPECT_EQ(done.fragmented, done.rewritten + done.fragmented_left);
    EXPECT_LE(done.extents_after + (lx - 1) + (hx - 1) + (tx - 1), done.extents_before);
    EXPECT_GE(done.bytes_rewritten, listed_data().size() + two_data().size() + holes_data().size());
    for (const char *p : {"/frag/listed.bin", "/frag/two.bin", "/frag/holes.bin"})
        EXPECT_EQ(1u, extents(runs_of(vol, rec(p)))) << p;

    /* Progress: every 64 records, in order, ending at (count, count). */
    ASSERT_FALSE(w.progress.empty());
    for (size_t i = 0; i < w.progress.size(); i++) {
        EXPECT_EQ(vol->record_count, w.progress[i].second);
        if (i + 1 < w.progress.size()) {
            EXPECT_EQ(0u, w.progress[i].first % 64);
            EXPECT_LT(w.progress[i].first, w.progress[i + 1].first);
        }
    }
    EXPECT_EQ(vol->record_count, w.progress.back().first);

    /* The map: forced at the start, after each copy and at the end; the
     * copies showed as being read and as rewritten; $MFT cells are 5. */
    EXPECT_GE(w.forced, 2 + 2 * static_cast<int>(done.rewritten));
    EXPECT_EQ(1, w.last_force);
    EXPECT_TRUE(w.reading_seen);
    EXPECT_TRUE(w.rewritten_seen);
    EXPECT_EQ(vol->clusters, map.cluster_count);
    EXPECT_EQ(vol->clusters, map.clusters_shown) << "a full small volume is not zoomed";
    EXPECT_EQ(CLUSTER, map.cluster_size);
    EXPECT_EQ(nullptr, map.used) << "the engine's parts were not freed";
    EXPECT_EQ(nullptr, vol->cluster_map);
    for (uint64_t i = 0; i < vol->mft_rl.count; i++) {
        const ntfs_run &run = vol->mft_rl.runs[i];
        if (run.lcn == NTFS_LCN_HOLE)
            continue;
        uint64_t cell = static_cast<uint64_t>(run.lcn) * cells.size() / vol->clusters;
        EXPECT_EQ(NTFS_CELL_MFT, cells[cell]) << "cell " << cell;
    }
    for (uint8_t c : cells)
        EXPECT_LE(c, NTFS_CELL_MFT);
    uint64_t lr = runs_of(vol, rec("/frag/listed.bin"))[0].lcn;
    uint8_t shown = cells[lr * cells.size() / vol->clusters];
    EXPECT_TRUE(shown == NTFS_CELL_REWRITTEN || shown == NTFS_CELL_MFT) << int(shown);
}

TEST_F(Defrag, CancelStopsDetachesAndShowsTheLastPicture)
{
    struct Watch {
        int calls = 0, changed = 0, last_force = -1;
    } w;
    std::vector<uint8_t> cells(64, 0xEE);
    ntfs_cluster_map map = {};
    map.cells = cells.data();
    map.cell_count = 64;
    map.user = &w;
    map.changed = [](void *user, ntfs_cluster_map *, int force) {
        static_cast<Watch *>(user)->changed++;
        static_cast<Watch *>(user)->last_force = force;
    };
    ntfs_defrag_report report;
    EXPECT_EQ(NTFS_ECANCELED, ntfs_defrag_mapped(
                                  vol, 0,
                                  [](void *user, uint64_t, uint64_t) {
                                      static_cast<Watch *>(user)->calls++;
                                      return 1;
                                  },
                                  &w, &report, &map));
    EXPECT_EQ(1, w.calls);
    EXPECT_GE(w.changed, 2);
    EXPECT_EQ(1, w.last_force);
    EXPECT_EQ(nullptr, vol->cluster_map);
    EXPECT_EQ(nullptr, map.used);
    EXPECT_EQ(0u, report.rewritten);
    for (uint8_t c : cells)
        EXPECT_LE(c, NTFS_CELL_MFT);
    EXPECT_GE(extents(runs_of(vol, rec("/frag/holes.bin"))), 10u);
}

/*
 * Ranges kept for a BitLocker layer's metadata: the allocator never hands
 * them out, so neither a rewrite nor a growing file lands there, and a
 * file that (in a damaged or crafted volume) owns reserved clusters is not
 * moved, so they are never released.
 */
TEST_F(Defrag, ReservedRangesAreNeverUsedMovedOrFreed)
{
    ASSERT_EQ(0, ntfs_sync(vol));
    /* The largest free run: reserve its first half and a piece in the middle. */
    uint64_t best = 0, best_len = 0;
    for (const FreeRun &f : free_runs(vol)) {
        if (f.count > best_len) {
            best = f.first;
            best_len = f.count;
        }
    }
    ASSERT_GE(best_len, 600u);
    struct Range {
        uint64_t first, count;
    };
    std::vector<Range> ranges = {{best, best_len / 4}, {best + best_len - 16, 8}};
    /* And the clusters of the first extent of two.bin: in use by a file. */
    uint64_t two = rec("/frag/two.bin");
    std::vector<Extent> two_runs = runs_of(vol, two);
    ASSERT_EQ(2u, extents(two_runs));
    ranges.push_back({static_cast<uint64_t>(two_runs[0].lcn), two_runs[0].length});
    for (const Range &x : ranges)
        ASSERT_EQ(0, ntfs_reserve_range(vol, x.first * CLUSTER, x.count * CLUSTER));
    auto in_reserved = [&](const std::vector<Extent> &runs) {
        for (const Extent &r : runs)
            for (const Range &x : ranges)
                if (r.lcn != NTFS_LCN_HOLE && static_cast<uint64_t>(r.lcn) < x.first + x.count &&
                    x.first < static_cast<uint64_t>(r.lcn) + r.length)
                    return true;
        return false;
    };

    ntfs_defrag_report report;
    ASSERT_EQ(0, ntfs_defrag(vol, 0, nullptr, nullptr, &report));
    EXPECT_GE(report.rewritten, 2u);
    for (const char *p : {"/frag/listed.bin", "/frag/holes.bin"}) {
        std::vector<Extent> runs = runs_of(vol, rec(p));
        EXPECT_LE(extents(runs), 3u) << p;
        EXPECT_FALSE(in_reserved(runs)) << p << " was moved into a reserved range";
    }
    EXPECT_EQ(two_runs, runs_of(vol, two)) << "a file holding reserved clusters was moved";

    /* A file growing over the rest of the free space goes around them. */
    uint64_t grown = 0;
    ASSERT_EQ(0, ntfs_create(vol, NTFS_ROOT_RECORD, "grown.bin", 0, &grown));
    const std::string data = rnd(120, 600 * CLUSTER);
    int64_t n = ntfs_write(vol, grown, 0, data.data(), data.size());
    ASSERT_GT(n, 0);
    EXPECT_FALSE(in_reserved(runs_of(vol, grown))) << "a growing file took reserved clusters";
    tree["/grown.bin"] = file_node(data.substr(0, static_cast<size_t>(n)));
    ASSERT_EQ(0, ntfs_sync(vol));
    /* Reserved clusters keep their bitmap state: free ones stay free, the
     * file's stay taken. */
    for (size_t i = 0; i < ranges.size(); i++)
        for (uint64_t c = ranges[i].first; c < ranges[i].first + ranges[i].count; c++)
            ASSERT_EQ(i == 2, ((vol->bitmap[c >> 3] >> (c & 7)) & 1) != 0) << "cluster " << c;
}

/* ---- what counts as fragmented ------------------------------------------------ */

/* Two extents of 100 MiB average 64 MiB or more: not fragmented; two of
 * 10 MiB are. Made by the engine on a sparse 320 MiB volume without
 * writing the data (clusters allocated, nothing initialized). */
TEST(DefragThreshold, AverageExtentSizeDecides)
{
    WT_REQUIRE_TOOLS();
    std::string img = wt::fresh_path("threshold");
    MkntfsOptions o;
    o.size = 320ull << 20;
    ASSERT_TRUE(make_ntfs_image(img, o));
    wt::Mounted m(img, 0);
    ASSERT_EQ(0, m.rc);
    ntfs_volume *vol = m.vol;
    /* A file of two extents: the cluster after its first half is kept
     * out of the allocator's hands, so the second half goes elsewhere. */
    auto two_extents = [&](const char *name, uint64_t half) -> uint64_t {
        uint64_t a = 0;
        EXPECT_EQ(0, ntfs_create(vol, NTFS_ROOT_RECORD, name, 0, &a));
        EXPECT_EQ(0, ntfs_truncate(vol, a, half));
        std::vector<Extent> runs = runs_of(vol, a);
        EXPECT_EQ(1u, runs.size());
        if (!runs.empty()) {
            EXPECT_EQ(0, ntfs_reserve_range(vol, (runs[0].lcn + runs[0].length) * CLUSTER, CLUSTER));
        }
        EXPECT_EQ(0, ntfs_truncate(vol, a, 2 * half));
        EXPECT_EQ(2u, extents(runs_of(vol, a))) << name;
        return a;
    };
    uint64_t big = two_extents("big.bin", 100ull << 20);
    uint64_t mid = two_extents("mid.bin", 10ull << 20);
    ntfs_defrag_report r;
    ASSERT_EQ(0, ntfs_defrag(vol, 1, nullptr, nullptr, &r));
    EXPECT_EQ(2u, r.files_nonresident);
    EXPECT_EQ(1u, r.fragmented) << "only the file of two 10 MiB extents";
    EXPECT_EQ(4u, r.extents_before);
    int moved = -1;
    EXPECT_EQ(0, ntfs_defrag_file(vol, big, &moved));
    EXPECT_EQ(0, moved);
    ASSERT_EQ(0, ntfs_defrag(vol, 0, nullptr, nullptr, &r));
    EXPECT_EQ(1u, r.rewritten);
    EXPECT_EQ(20ull << 20, r.bytes_rewritten);
    EXPECT_EQ(3u, r.extents_after);
    EXPECT_EQ(1u, extents(runs_of(vol, mid)));
    EXPECT_EQ(2u, extents(runs_of(vol, big)));
    ASSERT_EQ(0, m.unmount());
    EXPECT_TRUE(wt::volume_ok(img));
    EXPECT_TRUE(engine_check_clean(img));
    std::string zeros;
    ASSERT_TRUE(oracle_cat(img, "/mid.bin", &zeros));
    EXPECT_EQ(20ull << 20, zeros.size());
    EXPECT_EQ(std::string::npos, zeros.find_first_not_of('\0'));
}

/* A large, mostly empty volume is pictured zoomed onto its used stretches. */
TEST(DefragMap, LargeEmptyVolumeIsZoomed)
{
    WT_REQUIRE_TOOLS();
    std::string img = wt::fresh_path("zoom");
    MkntfsOptions o;
    o.size = 10ull << 30;
    ASSERT_TRUE(make_ntfs_image(img, o));
    FileDevice dev(img, false);
    ntfs_volume *vol = nullptr;
    ASSERT_EQ(0, ntfs_mount(dev.dev(), NTFS_MOUNT_READONLY, &vol));
    std::vector<uint8_t> cells(1000, 0xEE);
    int forced = 0;
    ntfs_cluster_map map = {};
    map.cells = cells.data();
    map.cell_count = 1000;
    map.user = &forced;
    map.changed = [](void *user, ntfs_cluster_map *, int force) { *static_cast<int *>(user) += force; };
    ntfs_defrag_report r;
    ASSERT_EQ(0, ntfs_defrag_mapped(vol, 1, nullptr, nullptr, &r, &map));
    EXPECT_EQ(vol->clusters, map.cluster_count);
    EXPECT_LT(map.clusters_shown, map.cluster_count / 2) << "not zoomed";
    EXPECT_GE(map.clusters_shown, 1000u);
    EXPECT_GE(forced, 2);
    int mft = 0, used = 0;
    for (uint8_t c : cells) {
        mft += c == NTFS_CELL_MFT;
        used += c != NTFS_CELL_FREE;
        EXPECT_LE(c, NTFS_CELL_MFT);
    }
    EXPECT_GT(mft, 0);
    EXPECT_GT(used, 100) << "zoomed, the used stretches fill many cells";
    ntfs_unmount(vol);
}
