/*
 * readpath_test.cpp -- every file of a volume listed and read through the
 * engine and compared with what ntfsls and ntfscat read: the Windows-made
 * volumes and mkntfs volumes filled through the ntfs-3g mount (thousands
 * of files, deep trees, long and non-Latin names, hard links, sparse,
 * compressed, resident and non-resident data, attribute lists, named
 * streams), each through a plain device and through one whose transfers
 * must be whole 4096-byte blocks.
 */
#include "read_images.h"

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

using readtest::AlignedDevice;
using readtest::ListedEntry;
using readtest::list_dir;
using readtest::Mounted;

/* What the engine sees of a volume: every name, recursively. */
struct EngineEntry {
    uint64_t record;
    bool dir;
    std::string path;
};

/* Lists the tree from the root, folders in listing order (like ntfsls -R). */
int engine_tree(ntfs_volume *vol, std::vector<EngineEntry> *out)
{
    std::vector<std::pair<uint64_t, std::string>> folders = {{NTFS_ROOT_RECORD, ""}};
    for (size_t f = 0; f < folders.size(); f++) {
        std::vector<ListedEntry> entries;
        int rc = list_dir(vol, folders[f].first, &entries);
        if (rc < 0)
            return rc;
        for (const ListedEntry &e : entries) {
            std::string path = folders[f].second + "/" + e.name;
            out->push_back({e.record, e.kind == NTFS_KIND_DIR, path});
            if (e.kind == NTFS_KIND_DIR)
                folders.push_back({e.record, path});
        }
    }
    return 0;
}

/* Contents the test knows without asking ntfscat (bulk folders). */
bool known_content(const std::string &path, std::string *data)
{
    static const std::string many = "/many/file_";
    if (path.rfind(many, 0) == 0) {
        *data = "many " + std::to_string(std::stoi(path.substr(many.size(), 4))) + "\n";
        return true;
    }
    static const std::string thousands = "/thousands/";
    if (path.rfind(thousands, 0) == 0) {
        *data = path.substr(thousands.size()) + "\n";
        return true;
    }
    return false;
}

/* $MFT, $Extend/$Quota ...: the metafiles ntfsls -s adds. */
bool is_metafile(const std::string &path)
{
    return path.rfind("/$", 0) == 0;
}

/* ntfscat hands out $MFT and $MFTMirr with their records' fixups undone. */
bool fixups_undone(const std::string &path)
{
    return path == "/$MFT" || path == "/$MFTMirr";
}

struct Oracle {
    std::vector<OracleEntry> entries;
    std::map<uint64_t, std::string> content;           /* by record */
    std::map<std::string, std::string> streams;        /* "path:name" */
};

/*
 * Reads what the tools say once per image: the listing, the data of every
 * file (one ntfscat per record; bulk folders by their known contents,
 * sampled through ntfscat) and the named streams asked for.
 */
const Oracle &oracle_of(const std::string &image, bool system_files, uint64_t max_content,
                        const std::vector<std::pair<std::string, std::string>> &streams)
{
    static std::map<std::string, Oracle> done;
    auto it = done.find(image);
    if (it != done.end())
        return it->second;
    Oracle &o = done[image];
    EXPECT_TRUE(oracle_list(image, &o.entries, system_files));
    /* One ntfscat per record; the bulk folders by their known contents,
     * a few of them through ntfscat as well. */
    std::vector<const OracleEntry *> wanted;
    size_t bulk = 0;
    for (const OracleEntry &e : o.entries) {
        if (e.dir || o.content.count(e.record) || e.size > max_content)
            continue;
        std::string data;
        if (known_content(e.path, &data) && bulk++ % 499 != 0) {
            o.content[e.record] = data;
            continue;
        }
        o.content[e.record] = std::string();
        wanted.push_back(&e);
    }
    std::vector<std::string> data(wanted.size());
    std::vector<char> read(wanted.size());
    readtest::parallel_for(wanted.size(), [&](size_t i) { read[i] = oracle_cat(image, wanted[i]->path, &data[i]); });
    for (size_t i = 0; i < wanted.size(); i++) {
        std::string known;
        if (known_content(wanted[i]->path, &known)) {
            EXPECT_EQ(data[i], known) << "the bulk contents are what the test wrote";
        }
        /* Metafiles such as $Extend/$Quota have no unnamed data for ntfscat to read. */
        EXPECT_TRUE(read[i] || (is_metafile(wanted[i]->path) && wanted[i]->size == 0)) << wanted[i]->path;
        o.content[wanted[i]->record] = read[i] ? data[i] : std::string();
    }
    for (const auto &[path, name] : streams) {
        std::string value;
        EXPECT_TRUE(oracle_cat(image, path, &value, name)) << path << ":" << name;
        o.streams[path + ":" + name] = value;
    }
    return o;
}

std::string utf8_units(const std::string &utf8, std::vector<uint16_t> *units)
{
    units->assign(256, 0);
    int n = ntfs_utf8_to_utf16(utf8.c_str(), units->data(), 255);
    units->resize(n > 0 ? static_cast<size_t>(n) : 0);
    return utf8;
}

/* Compares the last components of two paths as the volume collates names. */
int collate(ntfs_volume *vol, const std::string &a, const std::string &b)
{
    std::vector<uint16_t> ua, ub;
    utf8_units(a.substr(a.rfind('/') + 1), &ua);
    utf8_units(b.substr(b.rfind('/') + 1), &ub);
    return ntfs_name_cmp(vol, ua.data(), ua.size(), ub.data(), ub.size());
}

/*
 * Lists and reads a whole volume through the engine on `dev` and compares
 * everything with the oracle. Reads go in pieces of an odd size so that
 * they start and end inside clusters, blocks and compression units.
 */
void compare_volume(const std::string &image, const ntfs_device *dev, bool system_files, uint64_t max_content,
                    const std::vector<std::pair<std::string, std::string>> &streams = {})
{
    const Oracle &o = oracle_of(image, system_files, max_content, streams);
    ASSERT_FALSE(o.entries.empty());
    Mounted v(dev, NTFS_MOUNT_READONLY | (system_files ? static_cast<uint32_t>(NTFS_MOUNT_SHOW_SYSTEM) : 0u));
    ASSERT_NE(v.vol, nullptr) << v.rc;

    /* Listing: the same names per folder (ntfsls goes through the root node,
     * then the index blocks in VCN order; the engine in collation order). */
    std::vector<EngineEntry> tree;
    ASSERT_EQ(engine_tree(v, &tree), 0);
    std::map<std::string, std::vector<std::string>> engine_folders, oracle_folders;
    std::map<std::string, const EngineEntry *> by_path;
    for (const EngineEntry &e : tree) {
        engine_folders[e.path.substr(0, e.path.rfind('/'))].push_back(e.path);
        by_path[e.path] = &e;
    }
    for (const OracleEntry &e : o.entries)
        oracle_folders[e.path.substr(0, e.path.rfind('/'))].push_back(e.path);
    EXPECT_EQ(engine_folders.size(), oracle_folders.size());
    for (auto &[folder, names] : oracle_folders) {
        std::vector<std::string> engine = engine_folders[folder];
        for (size_t i = 1; i < engine.size(); i++)
            EXPECT_LE(collate(v, engine[i - 1], engine[i]), 0) << "listing order: " << engine[i - 1] << ", " << engine[i];
        std::sort(engine.begin(), engine.end());
        std::sort(names.begin(), names.end());
        EXPECT_EQ(engine, names) << "folder \"" << folder << "\"";
    }

    uint64_t files = 0, bytes = 0;
    std::string buf(65536 + 4093, '\0');
    for (const OracleEntry &e : o.entries) {
        SCOPED_TRACE(e.path);
        auto found = by_path.find(e.path);
        ASSERT_NE(found, by_path.end());
        EXPECT_EQ(found->second->record, e.record);
        EXPECT_EQ(found->second->dir, e.dir);
        uint64_t rec = 0;
        ASSERT_EQ(ntfs_path_lookup(v, e.path.c_str(), &rec), 0);
        EXPECT_EQ(rec, e.record);
        ntfs_stat st;
        ASSERT_EQ(ntfs_getattr(v, e.record, &st), 0);
        EXPECT_EQ(st.kind, e.dir ? NTFS_KIND_DIR : NTFS_KIND_FILE);
        if (e.dir) {
            EXPECT_EQ(ntfs_read(v, e.record, 0, buf.data(), 10), NTFS_EISDIR);
            continue;
        }
        ntfs_attr *unnamed = nullptr;
        bool has_data = ntfs_attr_open(v, e.record, NTFS_AT_DATA, nullptr, 0, &unnamed) == 0;
        ntfs_attr_free(unnamed);
        /* For metafiles without unnamed data ($Secure) ntfsls shows the index's
         * size and ntfscat another stream. */
        if (!has_data && is_metafile(e.path)) {
            EXPECT_EQ(ntfs_read(v, e.record, 0, buf.data(), 10), 0);
            continue;
        }
        EXPECT_EQ(st.size, e.size);
        auto want = o.content.find(e.record);
        if (want == o.content.end())
            continue; /* larger than this comparison reads */
        /* Read in pieces and compare each with the oracle's bytes as it comes. */
        const std::string &expected = want->second;
        uint64_t at = 0;
        bool same = true;
        std::string head; /* $MFT and $MFTMirr: whole, for their fixups */
        for (;;) {
            int64_t n = ntfs_read(v, e.record, at, buf.data(), buf.size());
            ASSERT_GE(n, 0) << "read at " << at;
            if (n == 0)
                break;
            if (fixups_undone(e.path))
                head.append(buf.data(), static_cast<size_t>(n));
            else
                same = same && at + static_cast<uint64_t>(n) <= expected.size() &&
                       std::memcmp(buf.data(), expected.data() + at, static_cast<size_t>(n)) == 0;
            at += static_cast<uint64_t>(n);
        }
        if (fixups_undone(e.path)) {
            for (size_t r = 0; r + v->record_size <= head.size(); r += v->record_size)
                if (head.compare(r, 4, "FILE") == 0) {
                    EXPECT_EQ(ntfs_fixup_decode(reinterpret_cast<uint8_t *>(head.data() + r), v->record_size, "FILE"), 0);
                }
            same = head == expected;
        }
        EXPECT_EQ(at, expected.size());
        EXPECT_TRUE(same) << "contents differ";
        files++;
        bytes += at;
    }
    for (const auto &[path, name] : streams) {
        SCOPED_TRACE(path + ":" + name);
        uint64_t rec = 0;
        ASSERT_EQ(ntfs_path_lookup(v, path.c_str(), &rec), 0);
        std::vector<uint16_t> units;
        utf8_units(name, &units);
        ntfs_attr *h = nullptr;
        ASSERT_EQ(ntfs_attr_get_named(v, rec, NTFS_AT_DATA, units.data(), static_cast<uint32_t>(units.size()), &h), 0);
        std::string data(h->data_size, '\0');
        EXPECT_EQ(ntfs_attr_pread(v, h, 0, data.data(), data.size()), static_cast<int64_t>(data.size()));
        ntfs_attr_put(v, h);
        EXPECT_TRUE(data == o.streams.at(path + ":" + name));
    }
    printf("      %llu names, %llu files read (%llu bytes)%s\n", static_cast<unsigned long long>(o.entries.size()),
           static_cast<unsigned long long>(files), static_cast<unsigned long long>(bytes),
           dev->block_size > 1 ? " through 4096-byte blocks" : "");
}

/* Runs the comparison on a plain device and on a 4096-byte block device. */
void compare_both_ways(const std::string &image, bool system_files, uint64_t max_content,
                       const std::vector<std::pair<std::string, std::string>> &streams = {})
{
    FileDevice plain(image, false);
    ASSERT_TRUE(plain.ok());
    {
        SCOPED_TRACE("plain device");
        compare_volume(image, plain.dev(), system_files, max_content, streams);
    }
    AlignedDevice blocks(plain.dev(), 4096);
    {
        SCOPED_TRACE("4096-byte blocks");
        compare_volume(image, &blocks.dev, system_files, max_content, streams);
    }
    EXPECT_FALSE(blocks.misaligned) << "a transfer did not respect the 4096-byte block size";
    EXPECT_GT(blocks.reads, 0u);
}

const std::vector<std::pair<std::string, std::string>> kVariedStreams = {
    {"/streams/host.txt", "small"},         {"/streams/host.txt", "big"},
    {"/streams/host.txt", "\xce\xa9mega"},  {"/streams/host.txt", "empty"},
    {"/attrlist/base.bin", "s0"},            {"/attrlist/base.bin", "s7"},
};

TEST(ReadPath, WindowsVolumePtrn)
{
    NEED_NTFS_TOOLS();
    NEED_WINDOWS_VOLUME(w, "ntfs-ptrn");
    compare_both_ways(w.path, true, 4u << 20);
}

TEST(ReadPath, WindowsVolumeLastAccess)
{
    NEED_NTFS_TOOLS();
    NEED_WINDOWS_VOLUME(w, "ntfs-lastaccess");
    compare_both_ways(w.path, true, 4u << 20);
}

TEST(ReadPath, FilledVolumeWithThousandsOfFiles)
{
    NEED_NTFS_TOOLS();
    NEED_FUSE();
    const readtest::FilledImage &f = readtest::filled_image(4096, 512);
    ASSERT_FALSE(f.path.empty());
    compare_both_ways(f.path, false, 16u << 20, kVariedStreams);
}

TEST(ReadPath, FilledVolumeWithSmallClusters)
{
    NEED_NTFS_TOOLS();
    NEED_FUSE();
    const readtest::FilledImage &f = readtest::filled_image(512, 512, false);
    ASSERT_FALSE(f.path.empty());
    compare_both_ways(f.path, false, 16u << 20, kVariedStreams);
}

TEST(ReadPath, FilledVolumeWithLargeClustersAndSectors)
{
    NEED_NTFS_TOOLS();
    NEED_FUSE();
    const readtest::FilledImage &f = readtest::filled_image(65536, 4096, false);
    ASSERT_FALSE(f.path.empty());
    compare_both_ways(f.path, false, 16u << 20, kVariedStreams);
}

TEST(ReadPath, FilledVolumeLayoutsAreWhatTheTestMeans)
{
    /* The comparisons above only mean something if the layouts exist. */
    NEED_NTFS_TOOLS();
    NEED_FUSE();
    const readtest::FilledImage &f = readtest::filled_image(4096, 512);
    ASSERT_FALSE(f.path.empty());
    FileDevice dev(f.path, false);
    Mounted v(dev.dev());
    ASSERT_NE(v.vol, nullptr);
    auto stat_of = [&](const char *path) {
        ntfs_stat st{};
        uint64_t rec = 0;
        EXPECT_EQ(ntfs_path_lookup(v, path, &rec), 0) << path;
        EXPECT_EQ(ntfs_getattr(v, rec, &st), 0) << path;
        return st;
    };
    EXPECT_TRUE(stat_of("/compressed/text.txt").flags & NTFS_STAT_COMPRESSED);
    EXPECT_LT(stat_of("/compressed/text.txt").allocated, 300u << 10) << "compressed text takes less room";
    EXPECT_TRUE(stat_of("/sparse/holes.bin").flags & NTFS_STAT_SPARSE);
    EXPECT_EQ(stat_of("/links/target.txt").links, 3u);
    EXPECT_EQ(stat_of("/attrlist/base.bin").links, 17u);
    EXPECT_EQ(stat_of("/small/r600.bin").allocated, 0u) << "resident data";
    EXPECT_GT(stat_of("/data/large.bin").allocated, 1u << 20);
    uint64_t base = 0;
    ASSERT_EQ(ntfs_path_lookup(v, "/attrlist/base.bin", &base), 0);
    ntfs_inode inode;
    ASSERT_EQ(ntfs_inode_open(v, base, &inode), 0);
    EXPECT_NE(inode.attr_list, nullptr);
    ntfs_inode_close(&inode);
    std::vector<ListedEntry> entries;
    uint64_t thousands = 0;
    ASSERT_EQ(ntfs_path_lookup(v, "/thousands", &thousands), 0);
    ASSERT_EQ(list_dir(v, thousands, &entries), 0);
    EXPECT_EQ(entries.size(), static_cast<size_t>(readtest::kThousands));
}

TEST(ReadPath, NamesDifferingOnlyInCaseReachTheirOwnFiles)
{
    NEED_NTFS_TOOLS();
    NEED_FUSE();
    const readtest::FilledImage &f = readtest::filled_image(4096, 512);
    ASSERT_FALSE(f.path.empty());
    std::vector<OracleEntry> oracle;
    ASSERT_TRUE(oracle_list(f.path, &oracle));
    FileDevice dev(f.path, false);
    Mounted v(dev.dev());
    ASSERT_NE(v.vol, nullptr);
    std::set<uint64_t> records;
    for (const char *name : readtest::kCaseNames) {
        SCOPED_TRACE(name);
        std::string path = std::string("/case/") + name;
        uint64_t expected = UINT64_MAX;
        for (const OracleEntry &e : oracle)
            if (e.path == path)
                expected = e.record;
        ASSERT_NE(expected, UINT64_MAX) << "ntfsls lists it";
        uint64_t rec = 0;
        ASSERT_EQ(ntfs_path_lookup(v, path.c_str(), &rec), 0);
        EXPECT_EQ(rec, expected);
        records.insert(rec);
        std::string data;
        ASSERT_GE(readtest::read_all(v, rec, &data), 0);
        EXPECT_EQ(data, std::string(name) + "\n");
    }
    EXPECT_EQ(records.size(), 4u);
}

} // namespace
