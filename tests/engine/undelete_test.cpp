/*
 * undelete_test.cpp -- the deleted-file scan and copy-out, on volumes whose
 * files were made and removed through the ntfs-3g mount, checked against
 * ntfsundelete's own scan and against the original bytes; hand-edited
 * records and bitmaps for the refusals; the Windows-made volumes.
 */
#include "read_images.h"

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <ftw.h>
#include <set>
#include <sys/statvfs.h>

using namespace readtest;

namespace {

/* ---- what the engine reports ------------------------------------------- */

struct Found {
    uint64_t record, parent, size, clusters, in_use;
    int64_t mtime_ns;
    uint32_t state, path_state, records;
    std::string name, path;
};

int scan_all(ntfs_volume *vol, std::vector<Found> *out)
{
    out->clear();
    return ntfs_deleted_scan(
        vol,
        [](void *user, const ntfs_deleted *d) -> int {
            static_cast<std::vector<Found> *>(user)->push_back({d->record, d->parent, d->size, d->clusters,
                                                                 d->clusters_in_use, d->modification_ns, d->state,
                                                                 d->path_state, d->records, d->name, d->path});
            return 0;
        },
        out, nullptr, nullptr);
}

const Found *find_record(const std::vector<Found> &list, uint64_t record)
{
    for (const Found &f : list)
        if (f.record == record)
            return &f;
    return nullptr;
}

struct Sink {
    std::string data;
    uint64_t calls = 0;
    uint64_t largest = 0;
    int answer = 0; /* what the write callback answers */
};

int sink_write(void *user, const void *buffer, uint64_t length)
{
    Sink *s = static_cast<Sink *>(user);
    s->data.append(static_cast<const char *>(buffer), length);
    s->calls++;
    s->largest = std::max(s->largest, length);
    return s->answer;
}

int read_deleted(ntfs_volume *vol, uint64_t record, std::string *out)
{
    Sink s;
    int rc = ntfs_deleted_read(vol, record, sink_write, &s, nullptr, nullptr);
    *out = s.data;
    return rc;
}

/* ---- ntfsundelete's scan --------------------------------------------------- */

/*
 * Our list against ntfsundelete's: every file we report is in its list
 * with the same name and size, a matching share of recoverable clusters
 * and the same minute; every named file of its list with data is ours,
 * unless `skipped` says why we leave it out (sparse or compressed data).
 */
void expect_agrees(const std::string &image, const std::vector<Found> &ours,
                   const std::function<bool(uint64_t)> &skipped = nullptr)
{
    std::vector<UndeleteRow> theirs;
    ASSERT_TRUE(ntfsundelete_scan(image, &theirs));
    std::map<uint64_t, const UndeleteRow *> by_record;
    for (const UndeleteRow &r : theirs)
        by_record[r.record] = &r;
    for (const Found &f : ours) {
        SCOPED_TRACE("record " + std::to_string(f.record) + " " + f.name);
        auto it = by_record.find(f.record);
        ASSERT_NE(it, by_record.end()) << "ntfsundelete does not list it";
        const UndeleteRow &r = *it->second;
        EXPECT_EQ(r.flags[0], 'F');
        EXPECT_EQ(r.name, f.name);
        EXPECT_EQ(r.size, f.size);
        if (f.state == NTFS_DELETED_INTACT)
            EXPECT_EQ(r.percent, 100);
        else if (f.state == NTFS_DELETED_OVERWRITTEN)
            EXPECT_EQ(r.percent, 0);
        else
            EXPECT_TRUE(r.percent > 0 && r.percent < 100) << r.percent;
        int64_t minute = f.mtime_ns / 1000000000 / 60;
        EXPECT_LE(std::llabs(minute - r.minute), 1) << "times differ";
    }
    for (const UndeleteRow &r : theirs) {
        if (r.flags[0] != 'F' || r.name == "<none>" || r.size == 0 || find_record(ours, r.record))
            continue;
        EXPECT_TRUE(skipped && skipped(r.record)) << "record " << r.record << " " << r.name << " (" << r.size
                                                  << " bytes) is listed by ntfsundelete only";
    }
}

/* ---- volumes filled and emptied through the ntfs-3g mount ---------------- */

struct Original {
    std::vector<std::string> paths; /* every name it had */
    std::string content;
    bool dir = false;
};
using Originals = std::map<uint64_t, Original>;

/* Every file and folder below a mounted volume's root, by record number
 * (ntfs-3g numbers its inodes by file record). */
bool snapshot(const std::string &root, Originals *out)
{
    out->clear();
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        struct stat st;
        std::string full = it->path().string();
        if (lstat(full.c_str(), &st) != 0)
            return false;
        Original &o = (*out)[st.st_ino];
        o.paths.push_back(full.substr(root.size()));
        o.dir = S_ISDIR(st.st_mode);
        if (S_ISREG(st.st_mode) && o.paths.size() == 1) {
            Bytes b;
            if (!read_file(full, &b))
                return false;
            o.content.assign(b.begin(), b.end());
        }
    }
    return !ec;
}

std::string random_bytes(uint64_t n, uint32_t seed)
{
    std::string s(n, '\0');
    uint64_t x = 0x9E3779B97F4A7C15ull * (seed + 1);
    for (uint64_t i = 0; i < n; i++) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        s[i] = static_cast<char>(x >> 24);
    }
    return s;
}

bool starts_with(const std::string &s, const std::string &prefix)
{
    return s.compare(0, prefix.size(), prefix) == 0;
}

int64_t now_ns()
{
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

uint64_t inode_of(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

const char *const TAB_NAME = "tab\tand\\back.txt";

/* ---- notes kept beside a cached image ------------------------------------ */

/* What a test must know about how an image was made, as a little binary
 * file kept beside the image in the shared cache. */
struct Notes {
    std::string bytes;
    size_t at = 0;
    bool ok = true;

    void put64(uint64_t v) { bytes.append(reinterpret_cast<const char *>(&v), 8); }
    void put(const std::string &s)
    {
        put64(s.size());
        bytes += s;
    }
    uint64_t get64()
    {
        uint64_t v = 0;
        if (bytes.size() - at < 8) {
            ok = false;
            return 0;
        }
        std::memcpy(&v, bytes.data() + at, 8);
        at += 8;
        return v;
    }
    std::string get()
    {
        uint64_t n = get64();
        if (!ok || bytes.size() - at < n) {
            ok = false;
            return "";
        }
        std::string s = bytes.substr(at, n);
        at += n;
        return s;
    }
    bool load(const std::string &path)
    {
        Bytes b;
        if (!read_file(path, &b))
            return false;
        bytes.assign(b.begin(), b.end());
        return true;
    }
};

/* The sources that decide what this file's images hold. */
std::vector<std::string> undelete_sources()
{
    std::vector<std::string> inputs = fill_sources();
    inputs.push_back(std::string(CORVANE_SOURCE_DIR) + "/tests/engine/undelete_test.cpp");
    return inputs;
}

/*
 * A cached image made by make(tmp, notes) together with its notes file;
 * an image whose notes are missing or unreadable is made again once.
 */
std::string cached_with_notes(const std::string &name, const std::vector<std::string> &inputs,
                              const std::function<bool(const std::string &, Notes *)> &make, Notes *notes)
{
    std::string notes_path = cache_dir() + "/" + name + ".notes";
    for (int attempt = 0; attempt < 2; attempt++) {
        std::string path = cached_image(name, inputs, [&](const std::string &tmp) {
            Notes fresh;
            return make(tmp, &fresh) && write_file(notes_path, fresh.bytes);
        });
        if (path.empty())
            return "";
        *notes = Notes();
        if (notes->load(notes_path))
            return path;
        unlink(path.c_str());
    }
    return "";
}

/*
 * The varied tree plus a few files of our own, then nearly everything
 * removed: the root's files, whole folders (some deep), a file whose folder
 * stays and one whose folders go afterwards. Left in place: /keep/live.txt
 * and /streams. Made once for all test processes (shared: read-only).
 */
struct TreeVolume {
    std::string image;
    Originals before;
    std::map<std::string, uint64_t> record_of; /* path -> record, before removal */
    int64_t start_ns = 0, end_ns = 0;
};

bool make_tree(const std::string &image, Notes *notes)
{
    MkntfsOptions o;
    o.size = 32ull << 20;
    if (!make_ntfs_image(image, o))
        return false;
    notes->put64(static_cast<uint64_t>(now_ns() - 2000000000));
    Originals before;
    {
        NtfsMount m(image, scratch().file("tree.mnt"));
        if (!m.ok() || !fill_varied_tree(m.path(), 11))
            return false;
        const std::string r = m.path();
        bool ok = write_file(r + "/root_small.txt", "tiny and resident\n") &&
                  write_file(r + "/root_big.bin", random_bytes(100000, 1)) &&
                  write_file(r + "/" + TAB_NAME, random_bytes(3000, 2)) &&
                  mkdir((r + "/keep").c_str(), 0755) == 0 &&
                  write_file(r + "/keep/in_live.bin", random_bytes(7000, 3)) &&
                  write_file(r + "/keep/live.txt", "still here\n") &&
                  mkdir((r + "/gone").c_str(), 0755) == 0 && mkdir((r + "/gone/sub").c_str(), 0755) == 0 &&
                  write_file(r + "/gone/sub/deep.bin", random_bytes(5000, 4));
        if (!ok || !snapshot(r, &before))
            return false;
        std::error_code ec;
        for (const char *name : {"deep", "many", "small", "data", "names", "links", "sparse", "compressed",
                                 "attrlist", "empty_file", "empty_dir", "root_small.txt", "root_big.bin",
                                 "keep/in_live.bin", "gone/sub/deep.bin", "gone"})
            if (!std::filesystem::remove_all(r + "/" + name, ec) || ec)
                return false;
        if (unlink((r + "/" + TAB_NAME).c_str()) != 0 || !m.unmount())
            return false;
    }
    notes->put64(static_cast<uint64_t>(now_ns() + 2000000000));
    notes->put64(before.size());
    for (const auto &[record, orig] : before) {
        notes->put64(record);
        notes->put64(orig.dir ? 1 : 0);
        notes->put64(orig.paths.size());
        bool compared = true; /* sparse and compressed files are never copied out */
        for (const std::string &p : orig.paths) {
            notes->put(p);
            if (starts_with(p, "/sparse/") || starts_with(p, "/compressed/"))
                compared = false;
        }
        notes->put(compared ? orig.content : std::string());
    }
    return true;
}

const TreeVolume &tree_volume()
{
    static TreeVolume v;
    static bool made = false;
    if (made)
        return v;
    made = true;
    Notes notes;
    std::string image = cached_with_notes("undelete-tree.img", undelete_sources(), make_tree, &notes);
    if (image.empty())
        return v;
    v.start_ns = static_cast<int64_t>(notes.get64());
    v.end_ns = static_cast<int64_t>(notes.get64());
    for (uint64_t n = notes.get64(); notes.ok && n > 0; n--) {
        uint64_t record = notes.get64();
        Original &o = v.before[record];
        o.dir = notes.get64() != 0;
        for (uint64_t k = notes.get64(); notes.ok && k > 0; k--)
            o.paths.push_back(notes.get());
        o.content = notes.get();
        for (const std::string &p : o.paths)
            v.record_of[p] = record;
    }
    v.record_of[""] = NTFS_REC_ROOT;
    if (notes.ok && !v.before.empty())
        v.image = image;
    return v;
}

#define NEED_TREE(var)                                                                                  \
    NEED_NTFS_TOOLS();                                                                                  \
    NEED_FUSE();                                                                                        \
    const TreeVolume &var = tree_volume();                                                              \
    ASSERT_FALSE(var.image.empty()) << "could not make the test volume"

/* Whether a deleted record reads and its base holds no usable name
 * (ntfs-3g moves names into extension records when the base fills up). */
bool no_name_in_base(ntfs_volume *vol, uint64_t record)
{
    Bytes rec(vol->record_size);
    ntfs_raw_summary sum;
    return ntfs_mft_read_raw(vol, record, rec.data()) == 0 && ntfs_deleted_summary(vol, rec.data(), &sum) == 0 &&
           sum.name == 0;
}

/* Files the scan leaves out on purpose: sparse or compressed data (known
 * by their original paths), and files with no name in their base record
 * whose extension records no longer hold one either (ntfs-3g takes a name
 * out of its extension record as it removes it; ntfsundelete may still
 * show a name for such a file, the scan lists none it cannot read). */
std::function<bool(uint64_t)> left_out(ntfs_volume *vol, const Originals *before = nullptr)
{
    return [vol, before](uint64_t record) {
        if (no_name_in_base(vol, record))
            return true;
        auto it = before ? before->find(record) : Originals::const_iterator();
        if (!before || it == before->end())
            return false;
        for (const std::string &p : it->second.paths)
            if (starts_with(p, "/sparse/") || starts_with(p, "/compressed/"))
                return true;
        return false;
    };
}

/* ---- raw edits ----------------------------------------------------------------- */

/* Sets (or clears) bits of the $Bitmap held in a device's bytes: the
 * clusters of each (first, count) range. */
bool edit_bitmap(MemDevice *dev, const std::vector<std::pair<uint64_t, uint64_t>> &ranges, bool set)
{
    Mounted m(dev->dev());
    if (!m.vol)
        return false;
    ntfs_attr *h = nullptr;
    if (ntfs_attr_open(m.vol, NTFS_REC_BITMAP, NTFS_AT_DATA, nullptr, 0, &h) < 0)
        return false;
    bool ok = true;
    for (const auto &[first, count] : ranges) {
        for (uint64_t c = first; c < first + count && ok; c++) {
            uint64_t byte = c / 8;
            const ntfs_run *run = ntfs_rl_find(&h->rl, byte >> m->cluster_shift);
            if (!run || run->lcn < 0) {
                ok = false;
                break;
            }
            uint64_t at = ((static_cast<uint64_t>(run->lcn) + ((byte >> m->cluster_shift) - run->vcn))
                           << m->cluster_shift) +
                          (byte & (m->cluster_size - 1));
            uint8_t bit = static_cast<uint8_t>(1u << (c & 7));
            uint8_t &b = dev->bytes()[at];
            b = set ? (b | bit) : (b & ~bit);
        }
    }
    ntfs_attr_free(h);
    return ok;
}

bool edit_bitmap(MemDevice *dev, uint64_t first, uint64_t count, bool set)
{
    return edit_bitmap(dev, {{first, count}}, set);
}

std::vector<std::pair<uint64_t, uint64_t>> ranges_of(const std::vector<ntfs_run> &runs)
{
    std::vector<std::pair<uint64_t, uint64_t>> out;
    for (const ntfs_run &r : runs)
        out.push_back({static_cast<uint64_t>(r.lcn), r.length});
    return out;
}

/* The runs of a deleted file's data, as the engine finds them. */
bool deleted_runs(ntfs_volume *vol, uint64_t record, std::vector<ntfs_run> *runs, uint32_t *records = nullptr,
                  ntfs_raw_summary *summary = nullptr)
{
    Bytes rec(vol->record_size);
    uint8_t *bits = nullptr;
    uint64_t length = 0;
    int owned = 0;
    ntfs_raw_summary sum;
    if (ntfs_mft_read_raw(vol, record, rec.data()) < 0 || ntfs_deleted_summary(vol, rec.data(), &sum) < 0 ||
        ntfs_bitmap_get(vol, &bits, &length, &owned) < 0)
        return false;
    ntfs_deleted_extent ext;
    int rc = ntfs_deleted_data(vol, record, rec.data(), &sum, bits, length, &ext);
    if (owned)
        free(bits);
    if (rc < 0)
        return false;
    runs->assign(ext.rl.runs, ext.rl.runs + ext.rl.count);
    if (records)
        *records = ext.records;
    if (summary)
        *summary = sum;
    ntfs_deleted_extent_free(&ext);
    return true;
}

/* ---- the tree volume -------------------------------------------------------- */

TEST(DeletedScan, AgreesWithNtfsundeleteAndTheOriginals)
{
    NEED_TREE(v);
    FileDevice dev(v.image, false);
    ASSERT_TRUE(dev.ok());
    Mounted m(dev.dev());
    ASSERT_EQ(m.rc, 0);
    std::vector<Found> found;
    ASSERT_EQ(scan_all(m, &found), 0);
    ASSERT_GT(found.size(), 360u); /* the 350 files of /many among them */
    expect_agrees(v.image, found, left_out(m, &v.before));

    std::set<uint64_t> seen;
    for (const Found &f : found) {
        SCOPED_TRACE(f.path + " | " + f.name);
        EXPECT_TRUE(seen.insert(f.record).second) << "listed twice";
        auto it = v.before.find(f.record);
        ASSERT_NE(it, v.before.end()) << "not a file of ours";
        const Original &o = it->second;
        EXPECT_FALSE(o.dir);
        EXPECT_EQ(f.size, o.content.size());
        EXPECT_GT(f.size, 0u);
        /* The name and folder are those of one of its names. */
        std::string full = (f.path == "/" ? "" : f.path) + "/" + f.name;
        EXPECT_NE(std::find(o.paths.begin(), o.paths.end(), full), o.paths.end());
        EXPECT_EQ(v.record_of.at(f.path == "/" ? std::string("") : f.path), f.parent);
        EXPECT_GE(f.mtime_ns, v.start_ns);
        EXPECT_LE(f.mtime_ns, v.end_ns);
        EXPECT_EQ(f.state, NTFS_DELETED_INTACT);
        EXPECT_EQ(f.in_use, 0u);
        EXPECT_EQ(f.records, 1u);
        if (f.clusters == 0)
            EXPECT_LE(f.size, m->record_size); /* resident */
        else
            EXPECT_GE(f.clusters * m->cluster_size, f.size);
        bool under_gone = starts_with(f.path, "/gone") || starts_with(f.path, "/deep") ||
                          starts_with(f.path, "/many") || starts_with(f.path, "/small") ||
                          starts_with(f.path, "/data") || starts_with(f.path, "/names") ||
                          starts_with(f.path, "/links") || starts_with(f.path, "/attrlist");
        EXPECT_EQ(f.path_state, under_gone ? NTFS_DELETED_PATH_VIA_DELETED : NTFS_DELETED_PATH_KNOWN);
    }

    struct Expect {
        const char *path;
        const char *folder;
        uint32_t path_state;
        bool resident;
    } cases[] = {
        {"/root_small.txt", "/", NTFS_DELETED_PATH_KNOWN, true},
        {"/root_big.bin", "/", NTFS_DELETED_PATH_KNOWN, false},
        {"/tab\tand\\back.txt", "/", NTFS_DELETED_PATH_KNOWN, false},
        {"/keep/in_live.bin", "/keep", NTFS_DELETED_PATH_KNOWN, false},
        {"/gone/sub/deep.bin", "/gone/sub", NTFS_DELETED_PATH_VIA_DELETED, false},
        {"/deep/level01/level02/level03/level04/level05/level06/level07/level08/level09/level10/leaf.txt",
         "/deep/level01/level02/level03/level04/level05/level06/level07/level08/level09/level10",
         NTFS_DELETED_PATH_VIA_DELETED, true},
        {"/data/large.bin", "/data", NTFS_DELETED_PATH_VIA_DELETED, false},
    };
    for (const Expect &c : cases) {
        SCOPED_TRACE(c.path);
        const Found *f = find_record(found, v.record_of.at(c.path));
        ASSERT_NE(f, nullptr) << "not listed";
        EXPECT_EQ(std::string(c.folder) + (std::string(c.folder) == "/" ? "" : "/") + f->name, c.path);
        EXPECT_EQ(f->path, c.folder);
        EXPECT_EQ(f->path_state, c.path_state);
        EXPECT_EQ(f->clusters == 0, c.resident);
    }
    /* Left out: folders, empty files, sparse and compressed data, live files. */
    for (const char *path : {"/gone", "/gone/sub", "/empty_file", "/sparse/holes.bin", "/sparse/tail_hole.bin",
                             "/sparse/hole_only.bin", "/compressed/text.txt", "/compressed/small.txt",
                             "/keep/live.txt", "/streams/host.txt", "/many"})
        EXPECT_EQ(find_record(found, v.record_of.at(path)), nullptr) << path;

    /* ntfs-3g moved the last name of the file with many names and streams
     * into an extension record: the scan cannot name it, but its data
     * (behind an attribute list) still copies out. */
    uint64_t many_names = v.record_of.at("/attrlist/base.bin");
    EXPECT_EQ(find_record(found, many_names), nullptr);
    std::vector<ntfs_run> runs;
    uint32_t records = 0;
    ntfs_raw_summary sum;
    ASSERT_TRUE(deleted_runs(m, many_names, &runs, &records, &sum));
    EXPECT_NE(sum.list, 0u);
    EXPECT_EQ(sum.name, 0u);
    EXPECT_EQ(records, 1u);
    std::string data;
    ASSERT_EQ(read_deleted(m, many_names, &data), 0);
    EXPECT_TRUE(data == v.before.at(many_names).content);
}

TEST(DeletedRead, RecoversListedFilesByteExactAndRefusesTheRest)
{
    NEED_TREE(v);
    FileDevice dev(v.image, false);
    Mounted m(dev.dev());
    ASSERT_EQ(m.rc, 0);
    std::vector<Found> found;
    ASSERT_EQ(scan_all(m, &found), 0);
    ASSERT_FALSE(found.empty());
    for (const Found &f : found) {
        std::string data;
        ASSERT_EQ(read_deleted(m, f.record, &data), 0) << f.name;
        EXPECT_TRUE(data == v.before.at(f.record).content) << f.path << "/" << f.name;
    }

    struct Case {
        const char *what;
        uint64_t record;
        int rc;
    } cases[] = {
        {"record 15", 15, NTFS_EINVAL},
        {"the root", NTFS_REC_ROOT, NTFS_EINVAL},
        {"past the last record", m->record_count, NTFS_EINVAL},
        {"a live file", v.record_of.at("/keep/live.txt"), NTFS_EEXIST},
        {"a live folder", v.record_of.at("/keep"), NTFS_EEXIST},
        {"a deleted folder", v.record_of.at("/gone/sub"), NTFS_EOPNOTSUPP},
        {"sparse data", v.record_of.at("/sparse/holes.bin"), NTFS_EOPNOTSUPP},
        {"nothing but a hole", v.record_of.at("/sparse/hole_only.bin"), NTFS_EOPNOTSUPP},
        {"compressed data", v.record_of.at("/compressed/text.txt"), NTFS_EOPNOTSUPP},
    };
    for (const Case &c : cases) {
        Sink s;
        EXPECT_EQ(ntfs_deleted_read(m, c.record, sink_write, &s, nullptr, nullptr), c.rc) << c.what;
        EXPECT_EQ(s.calls, 0u) << c.what;
    }
    uint64_t record = v.record_of.at("/root_big.bin");
    EXPECT_EQ(ntfs_deleted_read(nullptr, record, sink_write, nullptr, nullptr, nullptr), NTFS_EINVAL);
    EXPECT_EQ(ntfs_deleted_read(m, record, nullptr, nullptr, nullptr, nullptr), NTFS_EINVAL);
    EXPECT_EQ(ntfs_deleted_scan(nullptr, [](void *, const ntfs_deleted *) { return 0; }, nullptr, nullptr, nullptr),
              NTFS_EINVAL);
    EXPECT_EQ(ntfs_deleted_scan(m, nullptr, nullptr, nullptr, nullptr), NTFS_EINVAL);
}

TEST(DeletedScan, ProgressAndStoppingOfScanAndCopy)
{
    NEED_TREE(v);
    FileDevice dev(v.image, false);
    Mounted m(dev.dev());
    ASSERT_EQ(m.rc, 0);
    const uint64_t total = m->record_count;
    ASSERT_GT(total, 256u);

    struct Ctx {
        std::vector<std::pair<uint64_t, uint64_t>> progress;
        std::vector<uint64_t> files;
        uint64_t stop_progress_at = 0; /* answer 1 when done reaches this */
        size_t stop_after_files = 0;
    };
    auto on_file = [](void *user, const ntfs_deleted *d) -> int {
        Ctx *c = static_cast<Ctx *>(user);
        c->files.push_back(d->record);
        return c->stop_after_files && c->files.size() >= c->stop_after_files ? 1 : 0;
    };
    auto on_progress = [](void *user, uint64_t done, uint64_t all) -> int {
        Ctx *c = static_cast<Ctx *>(user);
        c->progress.push_back({done, all});
        return c->stop_progress_at && done == c->stop_progress_at ? 1 : 0;
    };

    Ctx full;
    ASSERT_EQ(ntfs_deleted_scan(m, on_file, &full, on_progress, &full), 0);
    std::vector<std::pair<uint64_t, uint64_t>> want;
    for (uint64_t n = 256; n < total; n += 256)
        want.push_back({n, total});
    want.push_back({total, total});
    EXPECT_EQ(full.progress, want);

    Ctx stop;
    stop.stop_progress_at = 256;
    EXPECT_EQ(ntfs_deleted_scan(m, on_file, &stop, on_progress, &stop), NTFS_ECANCELED);
    EXPECT_EQ(stop.progress.size(), 1u); /* no closing call after a stop */
    for (uint64_t r : stop.files)
        EXPECT_LT(r, 256u);
    EXPECT_EQ(stop.files.size(), static_cast<size_t>(std::count_if(full.files.begin(), full.files.end(),
                                                                    [](uint64_t r) { return r < 256; })));

    Ctx three;
    three.stop_after_files = 3;
    EXPECT_EQ(ntfs_deleted_scan(m, on_file, &three, on_progress, &three), NTFS_ECANCELED);
    EXPECT_EQ(three.files.size(), 3u);
    EXPECT_TRUE(three.progress.empty() || three.progress.back().first != total);

    /* A copy goes out in pieces of at most 1 MiB, with progress after each. */
    uint64_t record = v.record_of.at("/data/large.bin");
    const std::string &content = v.before.at(record).content;
    ASSERT_EQ(content.size(), (1u << 20) + 7);

    struct ReadProgress {
        std::vector<std::pair<uint64_t, uint64_t>> calls;
        size_t stop_at = 0; /* answer 1 on this call (1-based), 0 never */
    } p;
    auto progress = [](void *user, uint64_t done, uint64_t total) -> int {
        ReadProgress *pr = static_cast<ReadProgress *>(user);
        pr->calls.push_back({done, total});
        return pr->stop_at && pr->calls.size() == pr->stop_at ? 1 : 0;
    };
    Sink s;
    ASSERT_EQ(ntfs_deleted_read(m, record, sink_write, &s, progress, &p), 0);
    EXPECT_TRUE(s.data == content);
    EXPECT_LE(s.largest, 1u << 20);
    ASSERT_GE(p.calls.size(), 2u);
    for (size_t i = 0; i < p.calls.size(); i++) {
        EXPECT_EQ(p.calls[i].second, content.size());
        if (i > 0) {
            EXPECT_GT(p.calls[i].first, p.calls[i - 1].first);
        }
    }
    EXPECT_EQ(p.calls.back().first, content.size());

    /* Stopped by the progress callback after the first piece. */
    ReadProgress halt;
    halt.stop_at = 1;
    Sink s2;
    EXPECT_EQ(ntfs_deleted_read(m, record, sink_write, &s2, progress, &halt), NTFS_ECANCELED);
    EXPECT_EQ(s2.calls, 1u);
    /* A write callback's own answer comes back as it is. */
    Sink s3;
    s3.answer = -28;
    EXPECT_EQ(ntfs_deleted_read(m, record, sink_write, &s3, nullptr, nullptr), -28);
    EXPECT_EQ(s3.calls, 1u);
    s3.answer = 7;
    EXPECT_EQ(ntfs_deleted_read(m, v.record_of.at("/root_small.txt"), sink_write, &s3, nullptr, nullptr), 7);
}

TEST(DeletedScan, DamagedRecordsAreSkippedAndRefused)
{
    NEED_TREE(v);
    MemDevice *raw = nullptr;
    ASSERT_TRUE(MemDevice::load(v.image, &raw));
    std::unique_ptr<MemDevice> dev(raw);
    MftMap mft;
    ASSERT_TRUE(mft.load(dev->dev()));
    Bytes &disk = dev->bytes();

    const uint64_t small = v.record_of.at("/root_small.txt");
    const uint64_t live_data = v.record_of.at("/keep/in_live.bin");
    const uint64_t tab = v.record_of.at(std::string("/") + TAB_NAME);
    const uint64_t deep = v.record_of.at("/gone/sub/deep.bin");
    const uint64_t sub = v.record_of.at("/gone/sub");
    const uint64_t leaf = v.record_of.at(
        "/deep/level01/level02/level03/level04/level05/level06/level07/level08/level09/level10/leaf.txt");
    const uint64_t large = v.record_of.at("/data/large.bin");
    const uint64_t multi = v.record_of.at("/data/multi.bin");
    const uint64_t exact = v.record_of.at("/data/exact.bin");

    ASSERT_TRUE(mft.edit(disk, small, [](uint8_t *r) { std::memcpy(r, "BAAD", 4); }));
    ASSERT_TRUE(mft.edit(disk, tab, [](uint8_t *r) { put16(r + NTFS_REC_ATTRS_OFFSET, 30); }));
    ASSERT_TRUE(mft.edit(disk, live_data, [](uint8_t *r) {
        uint32_t a = find_attr(r, NTFS_AT_DATA);
        put64(r + a + NTFS_ATTR_DATA_SIZE, 1ull << 30); /* more than its runs hold */
    }));
    ASSERT_TRUE(mft.edit(disk, multi, [](uint8_t *r) {
        uint32_t a = find_attr(r, NTFS_AT_STANDARD_INFORMATION);
        put32(r + a + NTFS_ATTR_LENGTH, le32(r + a + NTFS_ATTR_LENGTH) + 4); /* not a multiple of 8 */
    }));
    ASSERT_TRUE(mft.edit(disk, leaf, [](uint8_t *r) { put64(r + NTFS_REC_BASE, 17); })); /* an extension now */
    {
        /* A torn record: its update sequence no longer checks. */
        Bytes rec(mft.record_size);
        ASSERT_TRUE(mft.raw(disk, large, rec.data(), false));
        rec[510] ^= 0xFF;
        ASSERT_TRUE(mft.raw(disk, large, rec.data(), true));
    }
    /* The folder of deep.bin taken by a file. */
    ASSERT_TRUE(mft.edit(disk, sub, [](uint8_t *r) {
        put16(r + NTFS_REC_FLAGS, NTFS_RECORD_IN_USE);
        put16(r + NTFS_REC_SEQUENCE, static_cast<uint16_t>(le16(r + NTFS_REC_SEQUENCE) + 1));
    }));
    /* Only the first 1000 bytes written: the rest reads as zeros. */
    ASSERT_TRUE(mft.edit(disk, exact, [](uint8_t *r) {
        uint32_t a = find_attr(r, NTFS_AT_DATA);
        put64(r + a + NTFS_ATTR_INITIALIZED_SIZE, 1000);
    }));

    Mounted m(dev->dev());
    ASSERT_EQ(m.rc, 0);
    std::vector<Found> found;
    ASSERT_EQ(scan_all(m, &found), 0);
    for (uint64_t gone : {small, tab, live_data, multi, leaf, large})
        EXPECT_EQ(find_record(found, gone), nullptr) << "record " << gone << " should be skipped";
    const Found *d = find_record(found, deep);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->path_state, NTFS_DELETED_PATH_UNKNOWN);
    EXPECT_EQ(d->path, "");
    EXPECT_EQ(d->parent, sub);

    struct Case {
        const char *what;
        uint64_t record;
        int rc;
    } cases[] = {
        {"not a FILE record", small, NTFS_ENOENT},
        {"first attribute inside the header", tab, NTFS_EIO},
        {"data size beyond its runs", live_data, NTFS_EIO},
        {"attribute length not a multiple of 8", multi, NTFS_EIO},
        {"an extension record", leaf, NTFS_EOPNOTSUPP},
        {"torn update sequence", large, NTFS_EIO},
        {"the folder taken by a file", sub, NTFS_EEXIST},
    };
    for (const Case &c : cases) {
        Sink s;
        EXPECT_EQ(ntfs_deleted_read(m, c.record, sink_write, &s, nullptr, nullptr), c.rc) << c.what;
        EXPECT_EQ(s.calls, 0u) << c.what;
    }
    ASSERT_NE(find_record(found, exact), nullptr);
    std::string data;
    ASSERT_EQ(read_deleted(m, exact, &data), 0);
    std::string want = v.before.at(exact).content.substr(0, 1000);
    want.resize(65536, '\0');
    EXPECT_TRUE(data == want);
}

/* Some clusters of one file and all of another marked in use again, as
 * when new files take them: reported partly and wholly overwritten, in
 * agreement with ntfsundelete's shares, and still read out as they are. */
TEST(DeletedScan, ClustersTakenAgain)
{
    NEED_TREE(v);
    MemDevice *raw = nullptr;
    ASSERT_TRUE(MemDevice::load(v.image, &raw));
    std::unique_ptr<MemDevice> dev(raw);
    const uint64_t big = v.record_of.at("/root_big.bin");
    const uint64_t large = v.record_of.at("/data/large.bin");
    std::vector<ntfs_run> big_runs, large_runs;
    {
        Mounted m(dev->dev());
        ASSERT_EQ(m.rc, 0);
        ASSERT_TRUE(deleted_runs(m, big, &big_runs));
        ASSERT_TRUE(deleted_runs(m, large, &large_runs));
    }
    uint64_t big_clusters = 0;
    for (const ntfs_run &r : big_runs)
        big_clusters += r.length;
    ASSERT_GE(big_clusters, 2u);
    std::vector<std::pair<uint64_t, uint64_t>> half;
    uint64_t taken = 0;
    for (const ntfs_run &r : big_runs) {
        uint64_t n = std::min<uint64_t>(r.length, big_clusters / 2 - taken);
        half.push_back({static_cast<uint64_t>(r.lcn), n});
        taken += n;
    }
    ASSERT_TRUE(edit_bitmap(dev.get(), half, true));
    ASSERT_TRUE(edit_bitmap(dev.get(), ranges_of(large_runs), true));
    TempDir tmp;
    ASSERT_TRUE(dev->save(tmp.file("taken.img")));

    Mounted m(dev->dev());
    ASSERT_EQ(m.rc, 0);
    std::vector<Found> found;
    ASSERT_EQ(scan_all(m, &found), 0);
    expect_agrees(tmp.file("taken.img"), found, left_out(m, &v.before));
    const Found *b = find_record(found, big);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->state, NTFS_DELETED_PARTLY);
    EXPECT_EQ(b->clusters, big_clusters);
    EXPECT_EQ(b->in_use, big_clusters / 2);
    const Found *l = find_record(found, large);
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->state, NTFS_DELETED_OVERWRITTEN);
    EXPECT_EQ(l->in_use, l->clusters);
    for (uint64_t r : {big, large}) {
        std::string data;
        ASSERT_EQ(read_deleted(m, r, &data), 0);
        EXPECT_TRUE(data == v.before.at(r).content);
    }
}

TEST(DeletedScan, FolderTakenByAnotherFolder)
{
    NEED_TREE(v);
    MemDevice *raw = nullptr;
    ASSERT_TRUE(MemDevice::load(v.image, &raw));
    std::unique_ptr<MemDevice> dev(raw);
    MftMap mft;
    ASSERT_TRUE(mft.load(dev->dev()));
    const uint64_t deep = v.record_of.at("/gone/sub/deep.bin");
    const uint64_t sub = v.record_of.at("/gone/sub");
    const uint64_t in_live = v.record_of.at("/keep/in_live.bin");
    const uint64_t keep = v.record_of.at("/keep");
    /* /gone/sub deleted a second time (a later folder came and went), and
     * /keep, still live, with another sequence number. */
    ASSERT_TRUE(mft.edit(dev->bytes(), sub, [](uint8_t *r) {
        put16(r + NTFS_REC_SEQUENCE, static_cast<uint16_t>(le16(r + NTFS_REC_SEQUENCE) + 1));
    }));
    ASSERT_TRUE(mft.edit(dev->bytes(), keep, [](uint8_t *r) {
        put16(r + NTFS_REC_SEQUENCE, static_cast<uint16_t>(le16(r + NTFS_REC_SEQUENCE) + 1));
    }));
    Mounted m(dev->dev());
    ASSERT_EQ(m.rc, 0);
    std::vector<Found> found;
    ASSERT_EQ(scan_all(m, &found), 0);
    for (uint64_t r : {deep, in_live}) {
        const Found *f = find_record(found, r);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->path_state, NTFS_DELETED_PATH_UNKNOWN) << f->name;
        EXPECT_EQ(f->path, "") << f->name;
    }
}

TEST(DeletedScan, WritableMountSeesTheSameAndRecordsNotYetWritten)
{
    NEED_TREE(v);
    MemDevice *raw = nullptr;
    ASSERT_TRUE(MemDevice::load(v.image, &raw));
    std::unique_ptr<MemDevice> dev(raw);
    std::vector<Found> ro, rw;
    uint8_t *ro_bits = nullptr;
    uint64_t ro_length = 0;
    uint32_t cluster = 0;
    {
        Mounted m(dev->dev());
        ASSERT_EQ(m.rc, 0);
        ASSERT_EQ(scan_all(m, &ro), 0);
        ASSERT_EQ(ntfs_bitmap_copy(m, &ro_bits, &ro_length, &cluster), 0);
        EXPECT_EQ(cluster, m->cluster_size);
        EXPECT_GE(ro_length * 8, m->clusters);
    }
    std::unique_ptr<uint8_t, decltype(&free)> hold(ro_bits, &free);

    /* ntfscat reads the same $Bitmap. */
    std::string theirs;
    ASSERT_EQ(run_command("ntfscat -f " + shell_quote(v.image) + " '$Bitmap' 2>/dev/null", &theirs), 0);
    ASSERT_EQ(theirs.size(), ro_length);
    EXPECT_EQ(std::memcmp(theirs.data(), ro_bits, ro_length), 0);

    Mounted m(dev->dev(), NTFS_MOUNT_FORCE);
    ASSERT_EQ(m.rc, 0);
    ASSERT_NE(m->bitmap, nullptr);
    ASSERT_EQ(scan_all(m, &rw), 0);
    ASSERT_EQ(rw.size(), ro.size());
    for (size_t i = 0; i < ro.size(); i++) {
        EXPECT_EQ(rw[i].record, ro[i].record);
        EXPECT_EQ(rw[i].state, ro[i].state);
        EXPECT_EQ(rw[i].path, ro[i].path);
    }
    uint8_t *rw_bits = nullptr;
    uint64_t rw_length = 0;
    ASSERT_EQ(ntfs_bitmap_copy(m, &rw_bits, &rw_length, nullptr), 0);
    EXPECT_NE(rw_bits, m->bitmap); /* a copy, not the allocator's own */
    ASSERT_EQ(rw_length, ro_length);
    EXPECT_EQ(std::memcmp(rw_bits, ro_bits, ro_length), 0);
    free(rw_bits);

    /* A record retired in the cache and not yet written back is seen. */
    const uint64_t live = v.record_of.at("/keep/live.txt");
    ntfs_cache_entry *e = nullptr;
    ASSERT_EQ(ntfs_mft_get(m, live, &e), 0);
    ntfs_mft_retire(m, live, e, nullptr);
    ntfs_cache_put(m, e);
    ASSERT_EQ(scan_all(m, &rw), 0);
    const Found *f = find_record(rw, live);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(std::string(f->name), "live.txt");
    EXPECT_EQ(f->path, "/keep");
    std::string data;
    ASSERT_EQ(read_deleted(m, live, &data), 0);
    EXPECT_EQ(data, "still here\n");
}

/*
 * The volume used again after the removals: new files take some of the
 * freed records and then one more file fills every free cluster. The
 * records taken are gone from the list and refused; the rest are reported
 * overwritten and still read out (with what the clusters hold now).
 */
TEST(DeletedScan, ReusedRecordsAndClusters)
{
    NEED_TREE(v);
    TempDir tmp;
    std::string image = tmp.file("reused.img");
    ASSERT_EQ(run_command("cp --sparse=always " + shell_quote(v.image) + " " + shell_quote(image)), 0);
    std::vector<uint64_t> taken;
    {
        NtfsMount mnt(image, tmp.file("mnt"));
        ASSERT_TRUE(mnt.ok());
        for (int i = 0; i < 3; i++) {
            std::string p = mnt.path() + "/new" + std::to_string(i) + ".txt";
            ASSERT_TRUE(write_file(p, "new file\n"));
            taken.push_back(inode_of(p));
        }
        std::string chunk = random_bytes(1 << 20, 9);
        FILE *fill = fopen((mnt.path() + "/fill.bin").c_str(), "wb");
        ASSERT_NE(fill, nullptr);
        while (fwrite(chunk.data(), 1, chunk.size(), fill) == chunk.size() && fflush(fill) == 0) {
        }
        fclose(fill);
        ASSERT_TRUE(mnt.unmount());
    }
    FileDevice dev(image, false);
    Mounted m(dev.dev());
    ASSERT_EQ(m.rc, 0);
    std::vector<Found> found;
    ASSERT_EQ(scan_all(m, &found), 0);
    expect_agrees(image, found, left_out(m, &v.before));

    for (uint64_t r : taken) {
        EXPECT_EQ(find_record(found, r), nullptr);
        if (v.before.count(r)) {
            std::string data;
            EXPECT_EQ(read_deleted(m, r, &data), NTFS_EEXIST);
        }
    }
    size_t overwritten = 0;
    for (const Found &f : found) {
        if (f.clusters == 0) {
            EXPECT_EQ(f.state, NTFS_DELETED_INTACT);
            continue;
        }
        EXPECT_EQ(f.state, f.in_use == f.clusters ? NTFS_DELETED_OVERWRITTEN
                           : f.in_use == 0        ? NTFS_DELETED_INTACT
                                                  : NTFS_DELETED_PARTLY);
        if (f.state != NTFS_DELETED_OVERWRITTEN)
            continue;
        overwritten++;
        std::string data;
        ASSERT_EQ(read_deleted(m, f.record, &data), 0);
        EXPECT_EQ(data.size(), f.size);
        EXPECT_FALSE(data == v.before.at(f.record).content) << f.name << " still holds its old bytes";
    }
    EXPECT_GT(overwritten, 5u);
}

/* ---- a file whose data spans extension records ---------------------------- */

/*
 * Free space cut into single clusters (a large file, then many one-cluster
 * files of which every other one is removed) makes the next file's data so
 * fragmented that its runs spill into extension records behind an
 * attribute list. Two images: one with that file still live (deleted by
 * hand in the tests, the way Windows leaves a removed file's records: the
 * in-use flags cleared, sequence numbers moved on, the clusters freed) and
 * one where ntfs-3g removed it.
 */
struct FragVolume {
    std::string live;    /* the file still there */
    std::string removed; /* removed through the ntfs-3g mount */
    uint64_t record = 0;
    std::string content;
};

bool make_frag(const std::string &image, Notes *notes)
{
    MkntfsOptions o;
    o.size = 16ull << 20;
    if (!make_ntfs_image(image, o))
        return false;
    NtfsMount m(image, scratch().file("frag.mnt"));
    if (!m.ok())
        return false;
    struct statvfs sv;
    if (statvfs(m.path().c_str(), &sv) != 0 || sv.f_bavail < 1500)
        return false;
    if (!write_file(m.path() + "/fill.bin", random_bytes((sv.f_bavail - 1200) * 4096, 5)) ||
        mkdir((m.path() + "/g").c_str(), 0755) != 0)
        return false;
    int made_files = 0;
    for (;; made_files++) {
        std::string p = m.path() + "/g/" + std::to_string(made_files);
        if (!write_file(p, random_bytes(4096, 100 + made_files))) {
            unlink(p.c_str());
            break;
        }
    }
    for (int i = 0; i < made_files; i += 2)
        unlink((m.path() + "/g/" + std::to_string(i)).c_str());
    if (statvfs(m.path().c_str(), &sv) != 0 || sv.f_bavail < 300)
        return false;
    std::string target = m.path() + "/target.bin";
    uint64_t size = (sv.f_bavail - 4) * 4096 - 1234;
    if (!write_file(target, random_bytes(size, 6)))
        return false;
    notes->put64(inode_of(target));
    notes->put64(size);
    return m.unmount();
}

const FragVolume &frag_volume()
{
    static FragVolume v;
    static bool made = false;
    if (made)
        return v;
    made = true;
    Notes notes;
    std::string live = cached_with_notes("undelete-frag-live.img", undelete_sources(), make_frag, &notes);
    if (live.empty())
        return v;
    uint64_t record = notes.get64();
    uint64_t size = notes.get64();
    if (!notes.ok)
        return v;
    std::vector<std::string> inputs = undelete_sources();
    inputs.push_back(live);
    std::string removed = cached_image("undelete-frag-removed.img", inputs, [&](const std::string &tmp) {
        if (run_command("cp --sparse=always " + shell_quote(live) + " " + shell_quote(tmp)) != 0)
            return false;
        NtfsMount m(tmp, scratch().file("frag.mnt"));
        return m.ok() && unlink((m.path() + "/target.bin").c_str()) == 0 && m.unmount();
    });
    if (removed.empty())
        return v;
    v.record = record;
    v.content = random_bytes(size, 6);
    v.live = live;
    v.removed = removed;
    return v;
}

#define NEED_FRAG(var)                                                                                  \
    NEED_NTFS_TOOLS();                                                                                  \
    NEED_FUSE();                                                                                        \
    const FragVolume &var = frag_volume();                                                              \
    ASSERT_FALSE(var.live.empty()) << "could not make the fragmented volume"

/* The other records a file's attribute list names, those holding pieces
 * of its data, and the list's own runs. */
struct Layout {
    std::vector<uint64_t> others;
    std::vector<uint64_t> data_records;
    std::vector<ntfs_run> list_runs;
    std::vector<ntfs_run> data_runs;
};

bool layout_of(MemDevice *dev, uint64_t record, Layout *out)
{
    Mounted m(dev->dev());
    if (!m.vol)
        return false;
    ntfs_attr *h = nullptr;
    if (ntfs_attr_open(m, record, NTFS_AT_DATA, nullptr, 0, &h) < 0)
        return false;
    out->data_runs.assign(h->rl.runs, h->rl.runs + h->rl.count);
    ntfs_attr_free(h);
    ntfs_inode inode;
    if (ntfs_inode_open(m, record, &inode) < 0)
        return false;
    const uint8_t *list = inode.attr_list;
    for (uint32_t pos = 0; list && pos + NTFS_AL_MIN_LENGTH <= inode.attr_list_length;) {
        const uint8_t *e = list + pos;
        uint64_t where = le64(e + NTFS_AL_REFERENCE) & NTFS_REF_MASK;
        if (where != record && std::find(out->others.begin(), out->others.end(), where) == out->others.end())
            out->others.push_back(where);
        if (le32(e) == NTFS_AT_DATA && e[NTFS_AL_NAME_LENGTH] == 0 && where != record &&
            std::find(out->data_records.begin(), out->data_records.end(), where) == out->data_records.end())
            out->data_records.push_back(where);
        pos += le16(e + NTFS_AL_LENGTH);
    }
    int off = ntfs_rec_find(m, inode.base->data, NTFS_AT_ATTRIBUTE_LIST, nullptr, 0);
    if (off > 0 && inode.base->data[off + NTFS_ATTR_NONRESIDENT]) {
        ntfs_runlist rl = {};
        if (ntfs_raw_rl_decode(m, inode.base->data + off, &rl, 0) == 0)
            out->list_runs.assign(rl.runs, rl.runs + rl.count);
        ntfs_rl_free(&rl);
    }
    ntfs_inode_close(&inode);
    return !out->data_records.empty() && !out->list_runs.empty();
}

/* Removes a file by hand: records out of use with their next sequence
 * number, clusters of its data and attribute list free. */
bool hand_delete(MemDevice *dev, uint64_t record, Layout *layout)
{
    if (!layout_of(dev, record, layout))
        return false;
    MftMap mft;
    if (!mft.load(dev->dev()))
        return false;
    std::vector<uint64_t> records = layout->others;
    records.push_back(record);
    for (uint64_t r : records)
        if (!mft.edit(dev->bytes(), r, [](uint8_t *p) {
                put16(p + NTFS_REC_FLAGS, le16(p + NTFS_REC_FLAGS) & ~NTFS_RECORD_IN_USE);
                put16(p + NTFS_REC_SEQUENCE, static_cast<uint16_t>(le16(p + NTFS_REC_SEQUENCE) + 1));
            }))
            return false;
    std::vector<std::pair<uint64_t, uint64_t>> ranges = ranges_of(layout->data_runs);
    for (const auto &range : ranges_of(layout->list_runs))
        ranges.push_back(range);
    return edit_bitmap(dev, ranges, false);
}

TEST(DeletedRead, FragmentedDataAcrossExtensionRecords)
{
    NEED_FRAG(v);
    MemDevice *raw = nullptr;
    ASSERT_TRUE(MemDevice::load(v.live, &raw));
    std::unique_ptr<MemDevice> dev(raw);
    Layout layout;
    ASSERT_TRUE(hand_delete(dev.get(), v.record, &layout));
    Mounted m(dev->dev());
    ASSERT_EQ(m.rc, 0);

    std::vector<ntfs_run> runs;
    uint32_t records = 0;
    ntfs_raw_summary sum;
    ASSERT_TRUE(deleted_runs(m, v.record, &runs, &records, &sum));
    EXPECT_NE(sum.list, 0u);
    EXPECT_GT(runs.size(), 100u);
    EXPECT_EQ(records, 1 + layout.data_records.size());
    std::string data;
    ASSERT_EQ(read_deleted(m, v.record, &data), 0);
    EXPECT_EQ(data.size(), v.content.size());
    EXPECT_TRUE(data == v.content);
    std::vector<Found> found;
    EXPECT_EQ(scan_all(m, &found), 0);
    /* ntfs-3g had moved its name out of the base record. */
    const Found *f = find_record(found, v.record);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->name, "target.bin");
    EXPECT_EQ(f->path, "/");
    EXPECT_EQ(f->size, v.content.size());
    EXPECT_EQ(f->records, 1 + layout.data_records.size());
}

/*
 * ntfs-3g frees the extension records first and drops their entries from
 * the attribute list, so the removed file's list no longer reaches the
 * later pieces of its data: refused as data that does not cover its size,
 * rather than copied out short. The one-cluster files removed to cut up the
 * free space are listed, in agreement with ntfsundelete; neither scan can
 * name the big file, whose name ntfs-3g had moved out of its base record.
 */
TEST(DeletedRead, RemovedByNtfs3gWithItsListCut)
{
    NEED_FRAG(v);
    FileDevice dev(v.removed, false);
    Mounted m(dev.dev());
    ASSERT_EQ(m.rc, 0);
    Sink s;
    EXPECT_EQ(ntfs_deleted_read(m, v.record, sink_write, &s, nullptr, nullptr), NTFS_EIO);
    EXPECT_EQ(s.calls, 0u);
    std::vector<Found> found;
    ASSERT_EQ(scan_all(m, &found), 0);
    EXPECT_GT(found.size(), 100u);
    expect_agrees(v.removed, found, left_out(m));
}

TEST(DeletedRead, ExtensionRecordsOrAttributeListTakenAgain)
{
    NEED_FRAG(v);
    struct Case {
        const char *what;
        int rc;
        std::function<void(MemDevice *, const MftMap &, const Layout &)> edit;
    } cases[] = {
        {"extension record in use again", NTFS_EEXIST,
         [](MemDevice *d, const MftMap &mft, const Layout &l) {
             mft.edit(d->bytes(), l.data_records.back(), [](uint8_t *r) {
                 put16(r + NTFS_REC_FLAGS, le16(r + NTFS_REC_FLAGS) | NTFS_RECORD_IN_USE);
             });
         }},
        {"extension record of another file", NTFS_EEXIST,
         [](MemDevice *d, const MftMap &mft, const Layout &l) {
             mft.edit(d->bytes(), l.data_records.back(), [](uint8_t *r) { put64(r + NTFS_REC_BASE, 40); });
         }},
        {"attribute list clusters in use again", NTFS_ENOENT,
         [](MemDevice *d, const MftMap &, const Layout &l) {
             edit_bitmap(d, static_cast<uint64_t>(l.list_runs[0].lcn), 1, true);
         }},
        {"a data piece that starts elsewhere", NTFS_EIO,
         [](MemDevice *d, const MftMap &mft, const Layout &l) {
             mft.edit(d->bytes(), l.data_records.back(), [](uint8_t *r) {
                 uint32_t a = find_attr(r, NTFS_AT_DATA);
                 put64(r + a + NTFS_ATTR_LOWEST_VCN, le64(r + a + NTFS_ATTR_LOWEST_VCN) + 1);
             });
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        MemDevice *raw = nullptr;
        ASSERT_TRUE(MemDevice::load(v.live, &raw));
        std::unique_ptr<MemDevice> dev(raw);
        Layout layout;
        ASSERT_TRUE(hand_delete(dev.get(), v.record, &layout));
        MftMap mft;
        ASSERT_TRUE(mft.load(dev->dev()));
        c.edit(dev.get(), mft, layout);
        Mounted m(dev->dev());
        ASSERT_EQ(m.rc, 0);
        Sink s;
        EXPECT_EQ(ntfs_deleted_read(m, v.record, sink_write, &s, nullptr, nullptr), c.rc);
        EXPECT_EQ(s.calls, 0u);
        std::vector<Found> found;
        EXPECT_EQ(scan_all(m, &found), 0);
    }
}

/* ---- names held in extension records ------------------------------------------ */

/*
 * A file given many long hard links through the ntfs-3g mount, so that its
 * names spill into extension records, and then the names its base record
 * kept removed: every name it has left lies in an extension record. One
 * copy as made, one where ntfs-3g removed the file's last names.
 */
struct LinksVolume {
    std::string live;
    std::string removed;
    uint64_t record = 0;
    std::string content;
    std::set<std::string> names; /* the names it has left */
};

std::string link_name(int i)
{
    char text[32];
    std::snprintf(text, sizeof text, "link_%02d_", i);
    return text + std::string(100, 'n');
}

constexpr int LINKS = 40;
constexpr int LINKS_REMOVED = 4; /* the first names, those the base record holds and a few more */

bool make_links(const std::string &image, Notes *notes)
{
    MkntfsOptions o;
    o.size = 16ull << 20;
    if (!make_ntfs_image(image, o))
        return false;
    NtfsMount m(image, scratch().file("links.mnt"));
    if (!m.ok())
        return false;
    std::string first = m.path() + "/a";
    if (!write_file(first, random_bytes(50000, 77)))
        return false;
    for (int i = 0; i < LINKS; i++)
        if (link(first.c_str(), (m.path() + "/" + link_name(i)).c_str()) != 0)
            return false;
    notes->put64(inode_of(first));
    if (unlink(first.c_str()) != 0)
        return false;
    for (int i = 0; i < LINKS_REMOVED; i++)
        if (unlink((m.path() + "/" + link_name(i)).c_str()) != 0)
            return false;
    return m.unmount();
}

const LinksVolume &links_volume()
{
    static LinksVolume v;
    static bool made = false;
    if (made)
        return v;
    made = true;
    Notes notes;
    std::string live = cached_with_notes("undelete-links-live.img", undelete_sources(), make_links, &notes);
    if (live.empty())
        return v;
    uint64_t record = notes.get64();
    if (!notes.ok)
        return v;
    std::vector<std::string> inputs = undelete_sources();
    inputs.push_back(live);
    std::string removed = cached_image("undelete-links-removed.img", inputs, [&](const std::string &tmp) {
        if (run_command("cp --sparse=always " + shell_quote(live) + " " + shell_quote(tmp)) != 0)
            return false;
        NtfsMount m(tmp, scratch().file("links.mnt"));
        if (!m.ok())
            return false;
        for (int i = LINKS_REMOVED; i < LINKS; i++)
            if (unlink((m.path() + "/" + link_name(i)).c_str()) != 0)
                return false;
        return m.unmount();
    });
    if (removed.empty())
        return v;
    v.record = record;
    v.content = random_bytes(50000, 77);
    for (int i = LINKS_REMOVED; i < LINKS; i++)
        v.names.insert(link_name(i));
    v.live = live;
    v.removed = removed;
    return v;
}

#define NEED_LINKS(var)                                                                                 \
    NEED_NTFS_TOOLS();                                                                                  \
    NEED_FUSE();                                                                                        \
    const LinksVolume &var = links_volume();                                                            \
    ASSERT_FALSE(var.live.empty()) << "could not make the hard-link volume"

/* The extension records a file's attribute list names, and the list's own runs. */
std::vector<uint64_t> extension_records(ntfs_volume *vol, uint64_t record, std::vector<ntfs_run> *list_runs = nullptr)
{
    std::vector<uint64_t> out;
    ntfs_inode inode;
    if (ntfs_inode_open(vol, record, &inode) < 0)
        return out;
    int off = ntfs_rec_find(vol, inode.base->data, NTFS_AT_ATTRIBUTE_LIST, nullptr, 0);
    if (list_runs && off > 0 && inode.base->data[off + NTFS_ATTR_NONRESIDENT]) {
        ntfs_runlist rl = {};
        if (ntfs_raw_rl_decode(vol, inode.base->data + off, &rl, 0) == 0)
            list_runs->assign(rl.runs, rl.runs + rl.count);
        ntfs_rl_free(&rl);
    }
    const uint8_t *list = inode.attr_list;
    for (uint32_t pos = 0; list && pos + NTFS_AL_MIN_LENGTH <= inode.attr_list_length;) {
        const uint8_t *e = list + pos;
        uint64_t where = le64(e + NTFS_AL_REFERENCE) & NTFS_REF_MASK;
        if (where != record && std::find(out.begin(), out.end(), where) == out.end())
            out.push_back(where);
        pos += le16(e + NTFS_AL_LENGTH);
    }
    ntfs_inode_close(&inode);
    return out;
}

/*
 * Removed the way Windows leaves a file (records out of use with their next
 * sequence number, data clusters free, the records' contents kept), then
 * edited: the file is listed under one of its names, in the root, and
 * copied out byte-exact, unless its extension records were used again.
 */
TEST(DeletedScan, NamesOnlyInExtensionRecords)
{
    NEED_LINKS(v);
    {
        FileDevice dev(v.live, false);
        Mounted m(dev.dev());
        ASSERT_EQ(m.rc, 0);
        ASSERT_TRUE(no_name_in_base(m, v.record)) << "ntfs-3g kept a name in the base record";
        ASSERT_GE(extension_records(m, v.record).size(), 2u);
    }
    using Edit = std::function<void(MemDevice *, const MftMap &, const std::vector<uint64_t> &)>;
    struct Case {
        const char *what;
        bool listed;
        Edit edit;
    } cases[] = {
        {"as removed", true, nullptr},
        {"one extension record in use again", true,
         [](MemDevice *d, const MftMap &mft, const std::vector<uint64_t> &ext) {
             mft.edit(d->bytes(), ext.front(), [](uint8_t *r) {
                 put16(r + NTFS_REC_FLAGS, le16(r + NTFS_REC_FLAGS) | NTFS_RECORD_IN_USE);
             });
         }},
        {"every extension record in use again", false,
         [](MemDevice *d, const MftMap &mft, const std::vector<uint64_t> &ext) {
             for (uint64_t n : ext)
                 mft.edit(d->bytes(), n, [](uint8_t *r) {
                     put16(r + NTFS_REC_FLAGS, le16(r + NTFS_REC_FLAGS) | NTFS_RECORD_IN_USE);
                 });
         }},
        {"every extension record freed once more", false,
         [](MemDevice *d, const MftMap &mft, const std::vector<uint64_t> &ext) {
             for (uint64_t n : ext)
                 mft.edit(d->bytes(), n, [](uint8_t *r) {
                     put16(r + NTFS_REC_SEQUENCE, static_cast<uint16_t>(le16(r + NTFS_REC_SEQUENCE) + 1));
                 });
         }},
        {"every extension record of an older base", false,
         [](MemDevice *d, const MftMap &mft, const std::vector<uint64_t> &ext) {
             for (uint64_t n : ext)
                 mft.edit(d->bytes(), n, [](uint8_t *r) {
                     uint64_t base = le64(r + NTFS_REC_BASE);
                     put64(r + NTFS_REC_BASE, base + (uint64_t{1} << 48));
                 });
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        MemDevice *raw = nullptr;
        ASSERT_TRUE(MemDevice::load(v.live, &raw));
        std::unique_ptr<MemDevice> dev(raw);
        std::vector<uint64_t> ext;
        std::vector<ntfs_run> freed; /* the list's runs and the data's */
        {
            Mounted m(dev->dev());
            ASSERT_EQ(m.rc, 0);
            ext = extension_records(m, v.record, &freed);
            ntfs_attr *h = nullptr;
            ASSERT_EQ(ntfs_attr_open(m, v.record, NTFS_AT_DATA, nullptr, 0, &h), 0);
            freed.insert(freed.end(), h->rl.runs, h->rl.runs + h->rl.count);
            ntfs_attr_free(h);
        }
        MftMap mft;
        ASSERT_TRUE(mft.load(dev->dev()));
        std::vector<uint64_t> records = ext;
        records.push_back(v.record);
        for (uint64_t r : records)
            ASSERT_TRUE(mft.edit(dev->bytes(), r, [](uint8_t *p) {
                put16(p + NTFS_REC_FLAGS, le16(p + NTFS_REC_FLAGS) & ~NTFS_RECORD_IN_USE);
                put16(p + NTFS_REC_SEQUENCE, static_cast<uint16_t>(le16(p + NTFS_REC_SEQUENCE) + 1));
            }));
        ASSERT_TRUE(edit_bitmap(dev.get(), ranges_of(freed), false));
        if (c.edit)
            c.edit(dev.get(), mft, ext);

        Mounted m(dev->dev());
        ASSERT_EQ(m.rc, 0);
        std::vector<Found> found;
        ASSERT_EQ(scan_all(m, &found), 0);
        const Found *f = find_record(found, v.record);
        if (!c.listed) {
            EXPECT_EQ(f, nullptr) << f->name;
            continue;
        }
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(v.names.count(f->name), 1u) << f->name;
        EXPECT_EQ(f->path, "/");
        EXPECT_EQ(f->parent, uint64_t{NTFS_REC_ROOT});
        EXPECT_EQ(f->size, v.content.size());
        EXPECT_EQ(f->state, NTFS_DELETED_INTACT);
        std::string data;
        ASSERT_EQ(read_deleted(m, v.record, &data), 0);
        EXPECT_TRUE(data == v.content);
    }
}

/*
 * ntfs-3g takes each name out of its record as it removes it, and drops an
 * extension record left empty from the attribute list: the removed file
 * has no name left anywhere. Our scan agrees with ntfsundelete's, and the
 * data the base record still describes is copied out byte-exact.
 */
TEST(DeletedScan, NamesInExtensionRecordsRemovedByNtfs3g)
{
    NEED_LINKS(v);
    FileDevice dev(v.removed, false);
    Mounted m(dev.dev());
    ASSERT_EQ(m.rc, 0);
    std::vector<Found> found;
    ASSERT_EQ(scan_all(m, &found), 0);
    expect_agrees(v.removed, found, left_out(m));
    std::string data;
    ASSERT_EQ(read_deleted(m, v.record, &data), 0);
    EXPECT_TRUE(data == v.content);
}

/* ---- Windows-made volumes ---------------------------------------------------- */

class WindowsDeleted : public ::testing::TestWithParam<const char *> {};

TEST_P(WindowsDeleted, ScansWithoutErrorAndAgrees)
{
    const WindowsVolume &vol = windows_volume(GetParam());
    if (vol.path.empty())
        GTEST_SKIP() << GetParam() << " is not available";
    FileDevice dev(vol.path, false);
    ASSERT_TRUE(dev.ok());
    Mounted m(dev.dev());
    ASSERT_EQ(m.rc, 0);
    std::vector<Found> found;
    uint64_t last_progress = 0;
    ASSERT_EQ(ntfs_deleted_scan(
                  m,
                  [](void *user, const ntfs_deleted *d) -> int {
                      static_cast<std::vector<Found> *>(user)->push_back(
                          {d->record, d->parent, d->size, d->clusters, d->clusters_in_use, d->modification_ns,
                           d->state, d->path_state, d->records, d->name, d->path});
                      return 0;
                  },
                  &found,
                  [](void *user, uint64_t done, uint64_t) -> int {
                      *static_cast<uint64_t *>(user) = done;
                      return 0;
                  },
                  &last_progress),
              0);
    EXPECT_EQ(last_progress, m->record_count);
    if (have_ntfs_tools())
        expect_agrees(vol.path, found, left_out(m));
    for (const Found &f : found) {
        std::string data;
        int rc = read_deleted(m, f.record, &data);
        EXPECT_EQ(rc, 0) << f.name;
        if (rc == 0) {
            EXPECT_EQ(data.size(), f.size) << f.name;
        }
    }
    uint8_t *bits = nullptr;
    uint64_t length = 0;
    ASSERT_EQ(ntfs_bitmap_copy(m, &bits, &length, nullptr), 0);
    EXPECT_GE(length * 8, m->clusters);
    free(bits);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, WindowsDeleted, ::testing::Values("ntfs-ptrn", "ntfs-lastaccess"),
                         [](const ::testing::TestParamInfo<const char *> &info) {
                             return std::string(info.param) == "ntfs-ptrn" ? "ptrn" : "lastaccess";
                         });

} // namespace
