/*
 * Files spread over extension records behind an $ATTRIBUTE_LIST, as
 * ntfs-3g and Windows make them: the $MFT itself, and ordinary files and
 * folders changed through the engine, judged by the ntfs-3g tools.
 */
#include "attrlist_support.h"
#include "namei_support.h"

#include <dirent.h>

#include <algorithm>
#include <map>
#include <set>

using namespace wt;

namespace {

std::string small_name(uint64_t i)
{
    char name[32];
    snprintf(name, sizeof name, "/f%05llu", static_cast<unsigned long long>(i));
    return name;
}

/* True when ntfsinfo shows the record's unnamed $DATA in more than one record. */
bool data_spread(const std::string &img, uint64_t record)
{
    std::vector<std::pair<uint32_t, std::string>> attrs;
    std::vector<uint64_t> where;
    if (!oracle_record_attrs(img, record, &attrs, &where))
        return false;
    bool list = false, elsewhere = false;
    for (size_t i = 0; i < attrs.size(); i++) {
        list = list || attrs[i].first == NTFS_AT_ATTRIBUTE_LIST;
        elsewhere = elsewhere || (attrs[i].first == NTFS_AT_DATA && attrs[i].second.empty() && where[i] != record);
    }
    return list && elsewhere;
}

bool has_list(const std::string &img, uint64_t record)
{
    std::vector<std::pair<uint32_t, std::string>> attrs;
    if (!oracle_record_attrs(img, record, &attrs))
        return false;
    for (const auto &a : attrs)
        if (a.first == NTFS_AT_ATTRIBUTE_LIST)
            return true;
    return false;
}

/* The ntfs-3g checks, our check and ntfscat of one file. */
::testing::AssertionResult judged(const std::string &img, const std::string &path, const Bytes &want)
{
    ::testing::AssertionResult a = volume_ok(img);
    if (a)
        a = nt::engine_check_clean(img);
    if (!a)
        return a;
    Bytes got;
    if (!cat(img, path, &got))
        return ::testing::AssertionFailure() << "ntfscat " << path << " failed";
    if (got != want)
        return ::testing::AssertionFailure() << path << ": " << first_difference(want, got);
    return ::testing::AssertionSuccess();
}

/* ---- the $MFT over extension records --------------------------------------- */

TEST(AttrListMft, MountsAndReadsEveryPartOfTheMft)
{
    WT_REQUIRE_FUSE();
    uint64_t files = 0;
    std::string img = mft_attrlist_copy(&files);
    ASSERT_FALSE(img.empty());
    ASSERT_TRUE(data_spread(img, NTFS_REC_MFT)) << "the recipe no longer spreads the $MFT:\n" << info(img, 0);
    ASSERT_GT(files, 1000u);

    {
        FileDevice dev(img, false);
        ntfs_volume *vol = nullptr;
        ASSERT_EQ(ntfs_mount(dev.dev(), NTFS_MOUNT_READONLY, &vol), 0);
        /* the record count covers the $MFT's whole data, not only its first extent */
        uint64_t mft_bytes = info_number(info_attr(info(img, 0), "$DATA"), "Data size");
        EXPECT_EQ(vol->record_count, mft_bytes / vol->record_size);
        EXPECT_GT(vol->mft_rl.count, 1u);
        Bytes got;
        uint64_t rec = record_of(vol, "/big");
        ASSERT_NE(rec, ~0ull);
        ASSERT_TRUE(engine_read(vol, rec, &got));
        EXPECT_TRUE(got == mft_big_bytes()) << first_difference(mft_big_bytes(), got);
        /* every file kept reads back, those the $MFT grew into last included */
        uint64_t highest = 0, first_extent = (vol->mft_rl.runs[0].length << vol->cluster_shift) / vol->record_size;
        for (uint64_t i = 1; i < files; i += 2) {
            rec = record_of(vol, small_name(i));
            ASSERT_NE(rec, ~0ull) << small_name(i);
            highest = std::max(highest, rec);
            if (i % 512 != 1 && rec < first_extent)
                continue;
            ASSERT_TRUE(engine_read(vol, rec, &got)) << small_name(i);
            EXPECT_TRUE(got == mft_fill_bytes(i)) << small_name(i);
        }
        EXPECT_GE(highest, first_extent) << "no file lies beyond the $MFT's first extent";
        ntfs_repair_report r;
        EXPECT_EQ(ntfs_check(vol, &r), 0);
        EXPECT_EQ(ntfs_repair_changes(&r), 0u) << r.problem;
        EXPECT_EQ(ntfs_unmount(vol), 0);
    }

    /* writable: files held in records of every extent of the $MFT change */
    Bytes big = mft_big_bytes();
    uint64_t last = (files - 1) | 1;
    if (last >= files)
        last -= 2;
    Bytes small = mft_fill_bytes(last);
    {
        Mounted m(img, 0);
        ASSERT_EQ(m.rc, 0);
        Bytes more = random_bytes(501, 1000000);
        uint64_t rec = record_of(m.vol, "/big");
        ASSERT_EQ(ntfs_write(m.vol, rec, big.size(), more.data(), more.size()), static_cast<int64_t>(more.size()));
        big.insert(big.end(), more.begin(), more.end());
        rec = record_of(m.vol, small_name(last));
        Bytes patch = random_bytes(502, 6000);
        ASSERT_EQ(ntfs_write(m.vol, rec, 1000, patch.data(), patch.size()), static_cast<int64_t>(patch.size()));
        small.resize(7000);
        std::copy(patch.begin(), patch.end(), small.begin() + 1000);
        ASSERT_EQ(m.unmount(), 0);
    }
    EXPECT_TRUE(judged(img, "/big", big));
    EXPECT_TRUE(judged(img, small_name(last), small));
}

/* ---- the $MFT growing past record 0 ------------------------------------------ */

/* The contents the engine gives to its file number i (resident). */
Bytes grown_bytes(uint64_t i)
{
    return random_bytes(3000000 + i, 40 + i % 50);
}

/* Under the root, or in the folder `dir` ("/d"). */
std::string grown_name(uint64_t i, const std::string &dir = "")
{
    char name[32];
    snprintf(name, sizeof name, "/g%05llu", static_cast<unsigned long long>(i));
    return dir + name;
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

/*
 * Creates /gNNNNN files (grown_bytes) through the engine, from number
 * *made on, until the $MFT has grown `growths` times after its runlist
 * first spread over extension records (or has grown `growths` times when
 * it was spread already). Answers "" or what failed.
 */
std::string grow_mft(ntfs_volume *vol, uint64_t *made, int growths, uint64_t limit, const std::string &dir = "")
{
    uint64_t parent = dir.empty() ? NTFS_REC_ROOT : record_of(vol, dir);
    uint64_t count = vol->record_count;
    int grown = mft_listed(vol) ? 0 : -1;
    for (; *made < limit; (*made)++) {
        uint64_t rec = 0;
        std::string name = grown_name(*made, dir);
        Bytes data = grown_bytes(*made);
        int rc = ntfs_create(vol, parent, name.c_str() + dir.size() + 1, 0, &rec);
        if (rc != 0)
            return "create " + name + ": " + std::to_string(rc) + " with " + std::to_string(vol->record_count) +
                   " records (" + ntfs_last_nospc() + ")";
        if (ntfs_write(vol, rec, 0, data.data(), data.size()) != static_cast<int64_t>(data.size()))
            return "write " + name;
        ntfs_op_end(vol);
        if (vol->record_count != count) {
            count = vol->record_count;
            if (grown < 0 && mft_listed(vol))
                grown = 0;
            else if (grown >= 0 && ++grown == growths) {
                (*made)++;
                return "";
            }
        }
    }
    return "the $MFT did not grow as far as asked";
}

/* Every /gNNNNN below `made` reads back through ntfscat, and through the
 * engine (mounted again, read-only). */
::testing::AssertionResult grown_files_read(const std::string &img, uint64_t first, uint64_t made,
                                            const std::string &dir = "")
{
    std::vector<std::pair<std::string, std::string>> items;
    std::vector<uint64_t> numbers;
    for (uint64_t i = first; i < made; i += 7)
        numbers.push_back(i);
    numbers.push_back(made - 1);
    for (uint64_t i : numbers)
        items.push_back({grown_name(i, dir), ""});
    std::vector<std::string> data;
    std::vector<bool> ok;
    nt::cat_many(img, items, &data, &ok);
    for (size_t k = 0; k < items.size(); k++) {
        uint64_t i = numbers[k];
        if (!ok[k] || data[k] != as_string(grown_bytes(i)))
            return ::testing::AssertionFailure() << "ntfscat " << items[k].first << (ok[k] ? ": differs" : ": failed");
    }
    Mounted m(img, NTFS_MOUNT_READONLY);
    if (m.rc != 0)
        return ::testing::AssertionFailure() << "mounting again: " << m.rc;
    for (uint64_t i = first; i < made; i++) {
        Bytes got;
        uint64_t rec = record_of(m.vol, grown_name(i, dir));
        if (rec == ~0ull || !engine_read(m.vol, rec, &got) || got != grown_bytes(i))
            return ::testing::AssertionFailure() << "the engine reads " << grown_name(i, dir) << " wrong";
    }
    return ::testing::AssertionSuccess();
}

/* Leaves the free space of a new volume in one-cluster holes: 4 KiB
 * files made through the engine until it is full, every other one removed. */
void make_one_cluster_holes(const std::string &img)
{
    {
        Mounted m(img, 0);
        ASSERT_EQ(m.rc, 0);
        Bytes block = random_bytes(8, 4096);
        int n = 0;
        for (;; n++) {
            std::string name = "p" + std::to_string(n);
            uint64_t r = 0;
            if (ntfs_create(m.vol, NTFS_REC_ROOT, name.c_str(), 0, &r) != 0 ||
                ntfs_write(m.vol, r, 0, block.data(), block.size()) != 4096) {
                ntfs_unlink(m.vol, NTFS_REC_ROOT, name.c_str());
                break;
            }
        }
        ASSERT_GT(n, 300);
        for (int i = 0; i < n; i += 2)
            ASSERT_EQ(ntfs_unlink(m.vol, NTFS_REC_ROOT, ("p" + std::to_string(i)).c_str()), 0);
        ASSERT_EQ(m.unmount(), 0);
    }
}

/* An 8 MiB volume whose free space lies in one-cluster holes: each growth
 * of the $MFT takes 16 holes, until its runlist no longer fits record 0. */
TEST(AttrListMft, GrowsPastRecordZeroIntoHoles)
{
    WT_REQUIRE_TOOLS();
    std::string img = new_image({8ull << 20, 4096});
    ASSERT_FALSE(img.empty());
    ASSERT_NO_FATAL_FAILURE(make_one_cluster_holes(img));
    ASSERT_FALSE(has_list(img, NTFS_REC_MFT));

    uint64_t made = 0;
    {
        Mounted m(img, 0);
        ASSERT_EQ(m.rc, 0);
        ASSERT_EQ(grow_mft(m.vol, &made, 2, 20000), "");
        EXPECT_TRUE(mft_listed(m.vol));
        EXPECT_EQ(m.vol->failed, 0);
        ASSERT_EQ(m.unmount(), 0);
    }
    ASSERT_TRUE(data_spread(img, NTFS_REC_MFT)) << info(img, 0);
    EXPECT_TRUE(volume_ok(img));
    EXPECT_TRUE(nt::engine_check_clean(img));
    EXPECT_TRUE(grown_files_read(img, 0, made));
    std::vector<OracleEntry> list;
    ASSERT_TRUE(oracle_list(img, &list));
    uint64_t listed = 0;
    for (const OracleEntry &e : list)
        listed += e.path.compare(0, 2, "/g") == 0;
    EXPECT_EQ(listed, made);

    /* mounted again, the spread $MFT grows on */
    uint64_t before = made;
    {
        Mounted m(img, 0);
        ASSERT_EQ(m.rc, 0);
        ASSERT_EQ(grow_mft(m.vol, &made, 2, 20000), "");
        ASSERT_EQ(m.unmount(), 0);
    }
    EXPECT_TRUE(volume_ok(img));
    EXPECT_TRUE(nt::engine_check_clean(img));
    EXPECT_TRUE(grown_files_read(img, before, made));
}

/* The $MFT ntfs-3g spread over record 0 and an extension record grows
 * through the engine (files made in /d: ntfs-3g spread the root's own
 * index over extension records as well). */
TEST(AttrListMft, AnMftNtfs3gSpreadGrowsOn)
{
    WT_REQUIRE_FUSE();
    uint64_t files = 0;
    std::string img = mft_attrlist_copy(&files);
    ASSERT_FALSE(img.empty());
    ASSERT_TRUE(data_spread(img, NTFS_REC_MFT)) << info(img, 0);
    uint64_t made = 0;
    Bytes big = mft_big_bytes();
    big.resize(1u << 20);
    {
        Mounted m(img, 0);
        ASSERT_EQ(m.rc, 0);
        /* the volume is full: /big gives clusters back, no records */
        ASSERT_EQ(ntfs_truncate(m.vol, record_of(m.vol, "/big"), big.size()), 0);
        ASSERT_EQ(grow_mft(m.vol, &made, 3, 100000, "/d"), "");
        EXPECT_EQ(m.vol->failed, 0);
        ASSERT_EQ(m.unmount(), 0);
    }
    EXPECT_TRUE(data_spread(img, NTFS_REC_MFT)) << info(img, 0);
    EXPECT_TRUE(volume_ok(img));
    EXPECT_TRUE(nt::engine_check_clean(img));
    EXPECT_TRUE(grown_files_read(img, 0, made, "/d"));
    EXPECT_TRUE(judged(img, "/big", big));
}

/* ---- streams spread over extension records --------------------------------- */

TEST(AttrListStream, FragmentedFreeSpaceWritesUntilReallyFull)
{
    WT_REQUIRE_FUSE();
    std::string img = private_copy(holes_image(), "holes");
    ASSERT_FALSE(img.empty());
    Model model;
    uint64_t rec = 0, free_before = 0;
    {
        Mounted m(img, 0);
        ASSERT_EQ(m.rc, 0);
        ntfs_statfs_info st;
        ASSERT_EQ(ntfs_statfs(m.vol, &st), 0);
        free_before = st.free_clusters * st.cluster_size;
        ASSERT_EQ(ntfs_create(m.vol, NTFS_REC_ROOT, "fill.bin", 0, &rec), 0);
        int64_t rc = 0;
        for (uint64_t i = 0;; i++) {
            Bytes chunk = random_bytes(9000 + i, 65536);
            rc = ntfs_write(m.vol, rec, model.data.size(), chunk.data(), chunk.size());
            if (rc < 0)
                break;
            ASSERT_EQ(rc, 65536);
            model.write(model.data.size(), chunk);
        }
        EXPECT_EQ(rc, NTFS_ENOSPC);
        EXPECT_EQ(m.vol->failed, 0) << "running out of space left the file half rewritten";
        /* the list, its clusters and the extension records take a little */
        EXPECT_GE(model.data.size(), free_before - free_before / 20)
            << "stopped at " << model.data.size() << " of " << free_before << " free bytes";
        ASSERT_EQ(m.unmount(), 0);
    }
    ASSERT_TRUE(has_list(img, rec)) << info(img, rec);
    EXPECT_TRUE(judged(img, "/fill.bin", model.data));
    {
        /* the ntfs-3g mount reads what we spread */
        TempDir dir;
        NtfsMount m(img, dir.file("mnt"), "ro");
        ASSERT_TRUE(m.ok());
        Bytes got;
        ASSERT_TRUE(read_file(m.path() + "/fill.bin", &got));
        EXPECT_TRUE(got == model.data) << first_difference(model.data, got);
        EXPECT_TRUE(m.unmount());
    }

    /* shrinking back into the base record drops the list and its records */
    {
        Mounted m(img, 0);
        ASSERT_EQ(m.rc, 0);
        ASSERT_EQ(ntfs_truncate(m.vol, rec, 100000), 0);
        model.truncate(100000);
        ASSERT_EQ(m.unmount(), 0);
    }
    EXPECT_FALSE(has_list(img, rec)) << info(img, rec);
    EXPECT_TRUE(judged(img, "/fill.bin", model.data));
}

TEST(AttrListStream, Ntfs3gFragmentedFileAppendedAndTruncated)
{
    WT_REQUIRE_FUSE();
    std::string img = private_copy(ntfs3g_frag_image(), "frag");
    ASSERT_FALSE(img.empty());
    uint64_t rec = record_of_path(img, "/frag.bin");
    ASSERT_NE(rec, ~0ull);
    ASSERT_TRUE(data_spread(img, rec)) << "ntfs-3g no longer spreads the file:\n" << info(img, rec);
    Model model;
    model.data = frag_bytes();

    struct Step {
        const char *what;
        uint64_t offset; /* write here, or truncate to it when length is 0 */
        size_t length;
    };
    const Step steps[] = {
        {"overwrite the middle", 7000000, 300000},
        {"append", 20000000, 123457},
        {"truncate into an extension record's extent", 15000001, 0},
        {"grow by truncation", 16500000, 0},
        {"write past the end", 17000000, 4096},
        {"truncate to one cluster", 4000, 0},
        {"truncate to nothing", 0, 0},
        {"grow again", 0, 5000000},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.what);
        {
            Mounted m(img, 0);
            ASSERT_EQ(m.rc, 0);
            if (s.length == 0) {
                ASSERT_EQ(ntfs_truncate(m.vol, rec, s.offset), 0);
                model.truncate(s.offset);
            } else {
                Bytes b = random_bytes(s.offset + s.length, s.length);
                ASSERT_EQ(ntfs_write(m.vol, rec, s.offset, b.data(), b.size()), static_cast<int64_t>(b.size()));
                model.write(s.offset, b);
            }
            Bytes got;
            ASSERT_TRUE(engine_read(m.vol, rec, &got));
            ASSERT_TRUE(got == model.data) << first_difference(model.data, got);
            ASSERT_EQ(m.unmount(), 0);
        }
        ASSERT_TRUE(judged(img, "/frag.bin", model.data));
    }
}

/* The fragmented file ntfs-3g spread over extension records takes a named
 * stream, an extended attribute and a new name that is then renamed, once
 * as ntfs-3g left it and once after the defragmenter ran over it; at last
 * its first name goes. */
TEST(AttrListStream, Ntfs3gFragmentedFileTakesStreamsAndNames)
{
    WT_REQUIRE_FUSE();
    std::string img = private_copy(ntfs3g_frag_image(), "frag-names");
    ASSERT_FALSE(img.empty());
    uint64_t rec = record_of_path(img, "/frag.bin");
    ASSERT_NE(rec, ~0ull);
    ASSERT_TRUE(data_spread(img, rec)) << "ntfs-3g no longer spreads the file:\n" << info(img, rec);
    const Bytes data = frag_bytes();
    std::map<std::string, Bytes> streams;
    std::vector<std::string> names = {"/frag.bin"};
    for (int round = 0; round < 2; round++) {
        SCOPED_TRACE(round == 0 ? "as ntfs-3g left it" : "after the defragmenter");
        const std::string tag = std::to_string(round);
        {
            Mounted m(img, 0);
            ASSERT_EQ(0, m.rc);
            ntfs_volume *vol = m.vol;
            if (round == 1) {
                int moved = -1;
                ASSERT_EQ(0, ntfs_defrag_file(vol, rec, &moved)) << ntfs_last_nospc();
            }
            const std::string stream = "stream" + tag, xattr = "user.tag" + tag;
            Bytes v = random_bytes(300 + round, 5000), x = random_bytes(310 + round, 120);
            std::vector<uint16_t> n = u16(stream);
            ASSERT_EQ(0, ntfs_stream_create(vol, rec, NTFS_AT_DATA, n.data(), static_cast<uint32_t>(n.size())))
                << ntfs_last_nospc();
            ASSERT_EQ(static_cast<int64_t>(v.size()), ntfs_stream_write(vol, rec, NTFS_AT_DATA, n.data(),
                                                                         static_cast<uint32_t>(n.size()), 0, v.data(),
                                                                         v.size()));
            streams[stream] = v;
            ASSERT_EQ(0, ntfs_stream_set(vol, rec, xattr.c_str(), x.data(), x.size())) << ntfs_last_nospc();
            streams[xattr] = x;
            const std::string linked = "/linked " + tag + std::string(150, 'L'), renamed = "/renamed " + tag;
            ASSERT_EQ(0, ntfs_link(vol, rec, NTFS_ROOT_RECORD, linked.c_str() + 1)) << ntfs_last_nospc();
            ASSERT_EQ(0, ntfs_rename(vol, NTFS_ROOT_RECORD, linked.c_str() + 1, NTFS_ROOT_RECORD, renamed.c_str() + 1))
                << ntfs_last_nospc();
            names.push_back(renamed);
            EXPECT_EQ(0, vol->failed);
            ASSERT_EQ(0, m.unmount());
        }
        EXPECT_TRUE(judged(img, "/frag.bin", data));
    }
    {
        Mounted m(img, 0);
        ASSERT_EQ(0, m.rc);
        ASSERT_EQ(0, ntfs_unlink(m.vol, NTFS_ROOT_RECORD, "frag.bin"));
        ASSERT_EQ(0, m.unmount());
    }
    names.erase(names.begin());
    EXPECT_TRUE(judged(img, names.back(), data));
    Bytes got;
    EXPECT_FALSE(cat(img, "/frag.bin", &got));
    for (size_t i = 0; i + 1 < names.size(); i++) {
        ASSERT_TRUE(cat(img, names[i], &got)) << names[i];
        EXPECT_TRUE(got == data) << names[i] << ": " << first_difference(data, got);
    }
    for (const auto &s : streams) {
        ASSERT_TRUE(cat(img, names.back(), &got, s.first)) << s.first;
        EXPECT_EQ("equal", first_difference(s.second, got)) << s.first;
    }
}

/* ---- a listed file whose base record is full ------------------------------- */

std::string pad_name(size_t i)
{
    return std::string("p") + static_cast<char>('A' + i);
}

/* Fills the base record of a listed file until less than 48 bytes are
 * free, with resident named streams pad_name(pads->size()) (each value is
 * pushed onto pads) listed like any other: one stream of 64 bytes and
 * more takes all but 32 bytes; below 64 bytes free, a stream without a
 * value pushes something out first and the next round fills again. */
void fill_base_record(ntfs_volume *vol, uint64_t rec, std::vector<Bytes> *pads)
{
    ASSERT_LE(pads->size() + 8, 26u);
    ntfs_cache_entry *e = nullptr;
    ASSERT_EQ(0, ntfs_mft_open(vol, rec, &e));
    const uint32_t entry = 32, header = 32; /* a 2-unit name's list entry; its attribute before the value */
    for (int round = 0; round < 8 && ntfs_rec_free_space(vol, e->data) >= 48; round++) {
        uint32_t free_space = ntfs_rec_free_space(vol, e->data);
        uint32_t value = free_space >= entry + header ? (free_space - entry - header) & ~7u : 0;
        std::vector<uint16_t> name = u16(pad_name(pads->size()));
        pads->push_back(random_bytes(4242 + pads->size(), value));
        std::vector<uint8_t> attr(header + value + 8);
        uint32_t length = ntfs_build_resident(attr.data(), NTFS_AT_DATA, name.data(), 2, pads->back().data(), value, 0);
        EXPECT_EQ(0, ntfs_al_insert(vol, e, rec, attr.data(), length));
        ntfs_acache_drop(vol, rec);
    }
    EXPECT_LT(ntfs_rec_free_space(vol, e->data), 48u) << "the base record still has room";
    ntfs_cache_put(vol, e);
}

/* The named streams of a file and the record holding each (its first
 * extent's). */
std::map<std::string, uint64_t> stream_records(ntfs_volume *vol, uint64_t rec)
{
    std::map<std::string, uint64_t> out;
    ntfs_inode inode;
    if (ntfs_inode_open(vol, rec, &inode) < 0)
        return out;
    ntfs_attr_iter it;
    ntfs_iter_init(&it, &inode);
    while (ntfs_iter_next(&it) == 1) {
        const uint8_t *a = ntfs_iter_attr(&it);
        if (ntfs_attr_type_of(a) != NTFS_AT_DATA || ntfs_attr_name_length_of(a) == 0)
            continue;
        std::string name;
        for (uint32_t i = 0; i < ntfs_attr_name_length_of(a); i++)
            name += static_cast<char>(ntfs_attr_name_of(a)[i]);
        out.emplace(name, it.current_record);
    }
    ntfs_iter_end(&it);
    ntfs_inode_close(&inode);
    return out;
}

/* Streams of a file whose base record holds only resident attributes and
 * no room: a new stream and a resident value made non-resident push other
 * attributes (resident values, names) out to extension records. */
TEST(AttrListRoom, FullBaseRecordGivesAttributesToExtensionRecords)
{
    WT_REQUIRE_FUSE();
    std::string img = private_copy(links_image(), "links");
    ASSERT_FALSE(img.empty());
    uint64_t rec = record_of_path(img, "/list.bin");
    ASSERT_NE(rec, ~0ull);
    ASSERT_TRUE(has_list(img, rec)) << "ntfs-3g kept the file in one record:\n" << info(img, rec);
    std::vector<Bytes> pads;
    Bytes fresh = random_bytes(63, 3000), more = random_bytes(64, 20000), small = random_bytes(65, 40);
    Model data{links_data()};
    std::vector<uint16_t> nx = u16("new"), mx = u16("more"), sx = u16("small");
    {
        Mounted m(img, 0);
        ASSERT_EQ(0, m.rc);
        ntfs_volume *vol = m.vol;
        ASSERT_EQ(0, ntfs_stream_create(vol, rec, NTFS_AT_DATA, nx.data(), 3));
        ASSERT_NO_FATAL_FAILURE(fill_base_record(vol, rec, &pads));
        /* the resident "new" becomes non-resident and needs more room */
        EXPECT_EQ(static_cast<int64_t>(fresh.size()),
                  ntfs_stream_write(vol, rec, NTFS_AT_DATA, nx.data(), 3, 0, fresh.data(), fresh.size()))
            << ntfs_last_nospc();
        /* new attributes while the base record stays full */
        for (const std::vector<uint16_t> *n : {&mx, &sx}) {
            ASSERT_NO_FATAL_FAILURE(fill_base_record(vol, rec, &pads));
            EXPECT_EQ(0, ntfs_stream_create(vol, rec, NTFS_AT_DATA, n->data(), static_cast<uint32_t>(n->size())))
                << ntfs_last_nospc();
        }
        EXPECT_EQ(static_cast<int64_t>(more.size()),
                  ntfs_stream_write(vol, rec, NTFS_AT_DATA, mx.data(), 4, 0, more.data(), more.size()));
        EXPECT_EQ(static_cast<int64_t>(small.size()),
                  ntfs_stream_write(vol, rec, NTFS_AT_DATA, sx.data(), 5, 0, small.data(), small.size()));
        Bytes tail = random_bytes(66, 7000);
        EXPECT_EQ(static_cast<int64_t>(tail.size()), ntfs_write(vol, rec, 4000, tail.data(), tail.size()));
        data.write(4000, tail);
        /* resident values pushed out to extension records still change */
        ntfs_cache_entry *e = nullptr;
        ASSERT_EQ(0, ntfs_mft_open(vol, rec, &e));
        EXPECT_EQ(0, ntfs_al_make_room(vol, e, rec, 600, nullptr));
        ntfs_cache_put(vol, e);
        int pushed_out = 0;
        std::map<std::string, uint64_t> held = stream_records(vol, rec);
        for (size_t i = 0; i < pads.size(); i++) {
            std::vector<uint16_t> p = u16(pad_name(i));
            pushed_out += held[pad_name(i)] != rec;
            Bytes b = random_bytes(700 + i, 16);
            ASSERT_EQ(16, ntfs_stream_write(vol, rec, NTFS_AT_DATA, p.data(), 2, 0, b.data(), b.size())) << i;
            if (pads[i].size() < b.size())
                pads[i].resize(b.size(), 0);
            std::copy(b.begin(), b.end(), pads[i].begin());
            if (i % 2 == 1) {
                ASSERT_EQ(0, ntfs_stream_truncate(vol, rec, NTFS_AT_DATA, p.data(), 2, pads[i].size() + 40, 0)) << i;
                pads[i].resize(pads[i].size() + 40, 0);
            }
        }
        EXPECT_GT(pushed_out, 0) << "no value was held in an extension record";
        ASSERT_EQ(0, m.unmount());
    }
    EXPECT_TRUE(judged(img, "/list.bin", data.data));
    Bytes got;
    std::vector<std::pair<std::string, const Bytes *>> streams = {{"new", &fresh}, {"more", &more}, {"small", &small}};
    for (size_t i = 0; i < pads.size(); i++)
        streams.emplace_back(pad_name(i), &pads[i]);
    for (const auto &s : streams) {
        ASSERT_TRUE(cat(img, "/list.bin", &got, s.first)) << s.first;
        EXPECT_EQ("equal", first_difference(*s.second, got)) << s.first;
    }
    for (int i = 0; i < 8; i++) {
        ASSERT_TRUE(cat(img, "/list.bin", &got, "s" + std::to_string(i)));
        EXPECT_EQ("equal", first_difference(link_stream(i), got)) << i;
    }
    for (int i = 0; i < 16; i++) {
        ASSERT_TRUE(cat(img, link_name(i), &got)) << link_name(i);
        EXPECT_EQ("equal", first_difference(data.data, got));
    }
}

/* ---- record 0 of the $MFT full -------------------------------------------- */

/* Whether the next new record needs the $MFT to grow. */
bool mft_full(const ntfs_volume *vol)
{
    uint64_t end = std::min<uint64_t>(vol->record_count, vol->mft_bitmap_length * 8);
    return ntfs_bitmap_next_clear(vol->mft_bitmap, NTFS_FIRST_FREE_RECORD, end) >= end;
}

/* 1 when record 0's attribute list lies in clusters of its own, 0 when
 * resident, -1 without one. */
int mft_list_outside(ntfs_volume *vol)
{
    ntfs_cache_entry *e = nullptr;
    if (ntfs_mft_get(vol, NTFS_REC_MFT, &e) != 0)
        return -1;
    int off = ntfs_rec_find(vol, e->data, NTFS_AT_ATTRIBUTE_LIST, nullptr, 0);
    int out = off > 0 ? e->data[off + NTFS_ATTR_NONRESIDENT] : -1;
    ntfs_cache_put(vol, e);
    return out;
}

/* Takes free clusters until `leave` are left; the runs go into *held. */
void hold_clusters(ntfs_volume *vol, uint64_t leave, std::vector<std::pair<uint64_t, uint64_t>> *held)
{
    ASSERT_EQ(0, ntfs_flush_all(vol)); /* pending frees count as free from here on */
    while (vol->free_clusters > leave) {
        uint64_t first = 0, got = 0;
        ASSERT_EQ(0, ntfs_cluster_alloc(vol, vol->free_clusters - leave, 0, 0, &first, &got));
        held->emplace_back(first, got);
    }
    ASSERT_EQ(leave, vol->free_clusters);
}

void give_back(ntfs_volume *vol, std::vector<std::pair<uint64_t, uint64_t>> *held)
{
    for (const auto &r : *held)
        ntfs_cluster_free(vol, r.first, r.second);
    held->clear();
    ASSERT_EQ(0, ntfs_flush_all(vol));
}

/* Record 0 of an $MFT spread over extension records, filled up (named
 * streams beside its own attributes), grows on until its attribute list
 * no longer fits it: with no cluster left for the list beside the $MFT's
 * own growth, the growth is refused before anything changes; with one, the
 * list moves into clusters of its own. */
TEST(AttrListMft, FullRecordZeroMovesItsListOutOrRefusesCleanly)
{
    WT_REQUIRE_TOOLS();
    std::string img = new_image({8ull << 20, 4096});
    ASSERT_FALSE(img.empty());
    ASSERT_NO_FATAL_FAILURE(make_one_cluster_holes(img));
    uint64_t made = 0, refused = 0;
    std::vector<Bytes> pads;
    {
        Mounted m(img, 0);
        ASSERT_EQ(m.rc, 0);
        ntfs_volume *vol = m.vol;
        ASSERT_EQ(grow_mft(vol, &made, 1, 20000), "");
        ASSERT_EQ(0, mft_list_outside(vol));
        ASSERT_NO_FATAL_FAILURE(fill_base_record(vol, NTFS_REC_MFT, &pads));
        const uint64_t growth = (64ull * vol->record_size + vol->cluster_size - 1) / vol->cluster_size;
        std::vector<std::pair<uint64_t, uint64_t>> held;
        for (int growths = 0; growths < 60 && mft_list_outside(vol) == 0; growths++) {
            while (!mft_full(vol)) {
                uint64_t rec = 0;
                ASSERT_EQ(0, ntfs_create(vol, NTFS_REC_ROOT, grown_name(made).c_str() + 1, 0, &rec)) << made;
                made++;
            }
            /* exactly the clusters of the $MFT's own growth are free */
            ASSERT_NO_FATAL_FAILURE(hold_clusters(vol, growth, &held));
            uint64_t count = vol->record_count, rec = 0;
            int rc = ntfs_create(vol, NTFS_REC_ROOT, grown_name(made).c_str() + 1, 0, &rec);
            EXPECT_EQ(0, vol->failed) << "growth " << growths;
            if (vol->record_count == count) {
                /* the list needs a cluster too: nothing changed */
                EXPECT_EQ(NTFS_ENOSPC, rc);
                EXPECT_EQ(0, mft_list_outside(vol));
                EXPECT_EQ(growth, vol->free_clusters + vol->pending_clusters); /* its clusters given back */
                refused++;
            } else if (rc == 0) {
                made++;
            }
            ASSERT_NO_FATAL_FAILURE(give_back(vol, &held));
            if (vol->record_count == count) {
                ASSERT_EQ(0, ntfs_create(vol, NTFS_REC_ROOT, grown_name(made).c_str() + 1, 0, &rec))
                    << ntfs_last_nospc();
                made++;
                EXPECT_EQ(1, mft_list_outside(vol));
            }
        }
        EXPECT_EQ(1u, refused);
        EXPECT_EQ(1, mft_list_outside(vol)) << "record 0 kept its list";
        EXPECT_EQ(0, vol->failed);
        ASSERT_EQ(m.unmount(), 0);
    }
    EXPECT_NE(std::string::npos, info_attr(info(img, 0), "$ATTRIBUTE_LIST").find("Resident: \t\t No")) << info(img, 0);
    EXPECT_TRUE(volume_ok(img));
    EXPECT_TRUE(nt::engine_check_clean(img));
    /* the $MFT grows on from a list held in clusters */
    uint64_t before = made;
    {
        Mounted m(img, 0);
        ASSERT_EQ(m.rc, 0);
        ASSERT_EQ(grow_mft(m.vol, &made, 2, 20000), "");
        EXPECT_EQ(0, m.vol->failed);
        ASSERT_EQ(m.unmount(), 0);
    }
    EXPECT_TRUE(volume_ok(img));
    EXPECT_TRUE(nt::engine_check_clean(img));
    EXPECT_TRUE(grown_files_read(img, before, made));
    Mounted m(img, NTFS_MOUNT_READONLY);
    ASSERT_EQ(m.rc, 0);
    for (size_t i = 0; i < pads.size(); i++) {
        std::vector<uint16_t> name = u16(pad_name(i));
        ntfs_attr *h = nullptr;
        ASSERT_EQ(0, ntfs_attr_open(m.vol, NTFS_REC_MFT, NTFS_AT_DATA, name.data(), 2, &h)) << i;
        Bytes got(pads[i].size() + 1);
        EXPECT_EQ(static_cast<int64_t>(pads[i].size()), ntfs_attr_pread(m.vol, h, 0, got.data(), got.size()));
        got.resize(pads[i].size());
        EXPECT_EQ(pads[i], got) << i;
        ntfs_attr_free(h);
    }
}

/* ---- a full base record without a list ------------------------------------ */

/* The file of the full-record cases: its data stays resident. */
Bytes full_file_data()
{
    return random_bytes(81, 50);
}

std::string filler_name(size_t i)
{
    return "q" + std::to_string(10 + i);
}

bool listed(ntfs_volume *vol, uint64_t rec)
{
    ntfs_cache_entry *e = nullptr;
    if (ntfs_mft_open(vol, rec, &e) != 0)
        return false;
    bool out = ntfs_rec_has_attr_list(vol, e->data);
    ntfs_cache_put(vol, e);
    return out;
}

/* Fills the base record of a file without a list to its last byte with
 * resident named streams (filler_name(), values pushed onto *values) whose
 * values are all under 64 bytes: making room moves none of them. */
void fill_without_list(ntfs_volume *vol, uint64_t rec, std::vector<Bytes> *values)
{
    /* a 3-unit name's stream: 32 bytes of header, then the value */
    for (int64_t room; (room = ntfs_record_room(vol, rec)) >= 32;) {
        size_t i = values->size();
        ASSERT_LT(i, 40u);
        size_t size = room >= 64 ? 32 : static_cast<size_t>(room - 32);
        std::vector<uint16_t> n = u16(filler_name(i));
        ASSERT_EQ(0, ntfs_stream_create(vol, rec, NTFS_AT_DATA, n.data(), 3)) << i;
        values->push_back(random_bytes(900 + i, size));
        ASSERT_EQ(static_cast<int64_t>(size),
                  ntfs_stream_write(vol, rec, NTFS_AT_DATA, n.data(), 3, 0, values->back().data(), size));
    }
    /* the last bytes (under 32) go to the first value */
    int64_t room = ntfs_record_room(vol, rec);
    ASSERT_FALSE(values->empty());
    if (room > 0) {
        Bytes more = random_bytes(950, static_cast<size_t>(room));
        std::vector<uint16_t> n = u16(filler_name(0));
        ASSERT_EQ(room, ntfs_stream_write(vol, rec, NTFS_AT_DATA, n.data(), 3, (*values)[0].size(), more.data(),
                                          more.size()));
        (*values)[0].insert((*values)[0].end(), more.begin(), more.end());
    }
    ASSERT_EQ(0, ntfs_record_room(vol, rec));
    ASSERT_FALSE(listed(vol, rec));
    ASSERT_LT((*values)[0].size(), 64u);
}

/* Takes every free record of the $MFT as it stands and every free
 * cluster but `leave` (into /filler): too few for the $MFT to grow. */
void fill_whole_volume(ntfs_volume *vol, uint64_t leave)
{
    uint64_t filler = 0, made = 0;
    ASSERT_EQ(0, ntfs_create(vol, NTFS_ROOT_RECORD, "filler", 0, &filler));
    Bytes first = random_bytes(960, 4096);
    ASSERT_EQ(4096, ntfs_write(vol, filler, 0, first.data(), first.size()));
    while (!mft_full(vol)) {
        uint64_t rec = 0;
        ASSERT_LT(made, 10000u);
        ASSERT_EQ(0, ntfs_create(vol, NTFS_ROOT_RECORD, ("e" + std::to_string(made++)).c_str(), 0, &rec));
    }
    ASSERT_EQ(0, ntfs_sync(vol));
    ASSERT_EQ(0, ntfs_flush_all(vol));
    ntfs_attr *h = nullptr;
    ASSERT_EQ(0, ntfs_attr_get(vol, filler, NTFS_AT_DATA, &h));
    ASSERT_GT(vol->free_clusters, leave);
    uint64_t size = h->allocated_size + (vol->free_clusters - leave) * vol->cluster_size;
    ntfs_attr_put(vol, h);
    ASSERT_EQ(0, ntfs_stream_truncate(vol, filler, NTFS_AT_DATA, nullptr, 0, size, 0)) << ntfs_last_nospc();
    ASSERT_EQ(0, ntfs_sync(vol));
    ASSERT_EQ(leave, vol->free_clusters);
    ASSERT_TRUE(mft_full(vol));
}

enum class FullOp { stream, xattr, link, grow };

struct FullRecordCase {
    const char *what;
    FullOp op;
    bool volume_full;
    uint64_t clusters_left; /* on a full volume */
    int rc;
};

void PrintTo(const FullRecordCase &c, std::ostream *os)
{
    *os << c.what;
}

class FullRecordWithoutList : public ::testing::TestWithParam<FullRecordCase> {};

/* A file whose base record is full to the last byte of values under 64
 * bytes, and that has no attribute list yet, takes a new named stream, an
 * extended attribute, a hard link, or a value grown past the record: it
 * gets a list and an extension record. Only a volume with no free record
 * and no cluster to grow the $MFT answers -28, and nothing changes. */
TEST_P(FullRecordWithoutList, StartsAListOrRefusesOnAFullVolume)
{
    WT_REQUIRE_TOOLS();
    const FullRecordCase &c = GetParam();
    std::string img = new_image();
    ASSERT_FALSE(img.empty());
    const Bytes data = full_file_data();
    ASSERT_TRUE(put_file(img, "/file", data));
    uint64_t rec = record_of_path(img, "/file");
    ASSERT_NE(rec, ~0ull);
    std::vector<Bytes> values;
    {
        Mounted m(img, 0);
        ASSERT_EQ(0, m.rc);
        ASSERT_NO_FATAL_FAILURE(fill_without_list(m.vol, rec, &values));
        if (c.volume_full) {
            ASSERT_NO_FATAL_FAILURE(fill_whole_volume(m.vol, c.clusters_left));
        }
        ASSERT_EQ(0, m.unmount());
    }
    const std::string stream_name = "new", xattr_name = "com.example.tag", link = "/second name";
    const Bytes value = random_bytes(82, 2000);
    Bytes before, after;
    {
        Mounted m(img, 0);
        ASSERT_EQ(0, m.rc);
        ntfs_volume *vol = m.vol;
        /* the image as the mounted volume has it, to compare with after a refusal */
        ASSERT_EQ(0, ntfs_sync(vol));
        ASSERT_TRUE(read_file(img, &before));
        int rc = 0;
        /* the second value has 32 bytes or less: made non-resident, its attribute grows */
        std::vector<uint16_t> n = u16(stream_name), q1 = u16(filler_name(1));
        ASSERT_GE(values.size(), 2u);
        ASSERT_LE(values[1].size(), 32u);
        switch (c.op) {
        case FullOp::stream:
            rc = ntfs_stream_create(vol, rec, NTFS_AT_DATA, n.data(), static_cast<uint32_t>(n.size()));
            if (rc == 0 && ntfs_stream_write(vol, rec, NTFS_AT_DATA, n.data(), static_cast<uint32_t>(n.size()), 0,
                                             value.data(), value.size()) != static_cast<int64_t>(value.size()))
                rc = NTFS_EIO;
            break;
        case FullOp::xattr:
            rc = ntfs_stream_set(vol, rec, xattr_name.c_str(), value.data(), value.size());
            break;
        case FullOp::link:
            rc = ntfs_link(vol, rec, NTFS_ROOT_RECORD, link.c_str() + 1);
            break;
        case FullOp::grow: {
            int64_t n1 = ntfs_stream_write(vol, rec, NTFS_AT_DATA, q1.data(), 3, 0, value.data(), value.size());
            rc = n1 == static_cast<int64_t>(value.size()) ? 0 : n1 < 0 ? static_cast<int>(n1) : NTFS_EIO;
            if (rc == 0)
                values[1] = value;
            break;
        }
        }
        EXPECT_EQ(c.rc, rc) << ntfs_last_nospc();
        EXPECT_EQ(0, vol->failed);
        EXPECT_EQ(c.rc == 0, listed(vol, rec));
        ASSERT_EQ(0, ntfs_sync(vol));
        ASSERT_TRUE(read_file(img, &after));
        if (c.volume_full) {
            EXPECT_EQ(c.clusters_left, vol->free_clusters) << "a cluster taken on the way was kept";
        }
        ASSERT_EQ(0, m.unmount());
    }
    if (c.rc != 0) {
        EXPECT_TRUE(before == after) << "the refused change left the volume changed: " << first_difference(before, after);
    } else {
        EXPECT_TRUE(has_list(img, rec)) << info(img, rec);
    }
    EXPECT_TRUE(judged(img, "/file", data));
    Bytes got;
    for (size_t i = 0; i < values.size(); i++) {
        ASSERT_TRUE(cat(img, "/file", &got, filler_name(i))) << i;
        EXPECT_EQ("equal", first_difference(values[i], got)) << filler_name(i);
    }
    if (c.rc != 0) {
        EXPECT_FALSE(cat(img, "/file", &got, stream_name));
    } else if (c.op == FullOp::stream || c.op == FullOp::xattr) {
        ASSERT_TRUE(cat(img, "/file", &got, c.op == FullOp::stream ? stream_name : xattr_name));
        EXPECT_EQ("equal", first_difference(value, got));
    } else if (c.op == FullOp::link) {
        ASSERT_TRUE(cat(img, link, &got));
        EXPECT_EQ("equal", first_difference(data, got));
        ntfs_stat st;
        Mounted m(img, NTFS_MOUNT_READONLY);
        ASSERT_EQ(0, m.rc);
        ASSERT_EQ(0, ntfs_getattr(m.vol, rec, &st));
        EXPECT_EQ(2u, st.links);
    }
}

INSTANTIATE_TEST_SUITE_P(
    AttrListRoom, FullRecordWithoutList,
    ::testing::Values(FullRecordCase{"a named stream", FullOp::stream, false, 0, 0},
                      FullRecordCase{"an extended attribute", FullOp::xattr, false, 0, 0},
                      FullRecordCase{"a hard link", FullOp::link, false, 0, 0},
                      FullRecordCase{"a small value grown past the record", FullOp::grow, false, 0, 0},
                      FullRecordCase{"a named stream on a full volume", FullOp::stream, true, 0, NTFS_ENOSPC},
                      /* the cluster the value would move to is there, the extension record is not */
                      FullRecordCase{"a small value grown on a full volume with one cluster", FullOp::grow, true, 1,
                                     NTFS_ENOSPC}),
    [](const ::testing::TestParamInfo<FullRecordCase> &i) {
        std::string name;
        for (const char *p = i.param.what; *p; p++)
            name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
        return name;
    });

/* ---- names of a listed file ------------------------------------------------ */

/* The names of a file (ASCII ones) and the record holding each. */
std::map<std::string, uint64_t> name_records(ntfs_volume *vol, uint64_t rec)
{
    std::map<std::string, uint64_t> out;
    ntfs_inode inode;
    if (ntfs_inode_open(vol, rec, &inode) < 0)
        return out;
    ntfs_attr_iter it;
    ntfs_iter_init(&it, &inode);
    while (ntfs_iter_next(&it) == 1) {
        const uint8_t *a = ntfs_iter_attr(&it);
        if (ntfs_attr_type_of(a) != NTFS_AT_FILE_NAME || a[NTFS_ATTR_NONRESIDENT])
            continue;
        const uint8_t *fn = ntfs_attr_value_of(a);
        std::string name;
        for (uint32_t i = 0; i < fn[NTFS_FN_NAME_LENGTH]; i++)
            name += static_cast<char>(le16(fn + NTFS_FN_NAME + 2 * i));
        out["/" + name] = it.current_record;
    }
    ntfs_iter_end(&it);
    ntfs_inode_close(&inode);
    return out;
}

/* Renaming, removing and adding names of a file ntfs-3g spread over
 * extension records: names held there and in the base record alike. */
TEST(AttrListNames, NamesAnywhereInTheFilesRecordsChange)
{
    WT_REQUIRE_FUSE();
    std::string img = private_copy(links_image(), "names");
    ASSERT_FALSE(img.empty());
    uint64_t rec = record_of_path(img, "/list.bin");
    ASSERT_NE(rec, ~0ull);
    std::set<std::string> want, gone;
    {
        Mounted m(img, 0);
        ASSERT_EQ(0, m.rc);
        ntfs_volume *vol = m.vol;
        std::map<std::string, uint64_t> where = name_records(vol, rec);
        ASSERT_EQ(17u, where.size());
        std::vector<std::string> in_base, elsewhere;
        for (const auto &w : where) {
            (w.second == rec ? in_base : elsewhere).push_back(w.first);
            want.insert(w.first);
        }
        ASSERT_GE(elsewhere.size(), 4u) << "ntfs-3g kept the names in the base record";
        ASSERT_GE(in_base.size(), 1u);
        auto rename = [&](const std::string &from, const std::string &to) {
            EXPECT_EQ(0, ntfs_rename(vol, NTFS_ROOT_RECORD, from.c_str() + 1, NTFS_ROOT_RECORD, to.c_str() + 1))
                << from << " -> " << to << " " << ntfs_last_nospc();
            want.erase(from);
            gone.insert(from);
            want.insert(to);
        };
        auto unlink_name = [&](const std::string &name) {
            EXPECT_EQ(0, ntfs_unlink(vol, NTFS_ROOT_RECORD, name.c_str() + 1)) << name;
            want.erase(name);
            gone.insert(name);
        };
        rename(elsewhere[0], "/short");
        rename(elsewhere[1], "/" + std::string(200, 'R'));
        unlink_name(elsewhere[2]);
        unlink_name(elsewhere[3]);
        unlink_name(in_base[0]);
        rename(in_base.size() > 1 ? in_base[1] : elsewhere[4], "/" + std::string(180, 'B'));
        for (int i = 0; i < 6; i++) {
            std::string name = "/added_" + std::to_string(i) + std::string(150, 'A');
            EXPECT_EQ(0, ntfs_link(vol, rec, NTFS_ROOT_RECORD, name.c_str() + 1)) << name << " " << ntfs_last_nospc();
            want.insert(name);
        }
        ntfs_stat st;
        ASSERT_EQ(0, ntfs_getattr(vol, rec, &st));
        EXPECT_EQ(want.size(), st.links);
        EXPECT_EQ(want.size(), name_records(vol, rec).size());
        ASSERT_EQ(0, m.unmount());
    }
    Bytes data = links_data(), got;
    EXPECT_TRUE(judged(img, *want.begin(), data));
    for (const std::string &name : want) {
        ASSERT_TRUE(cat(img, name, &got)) << name;
        EXPECT_EQ("equal", first_difference(data, got)) << name;
    }
    for (const std::string &name : gone)
        EXPECT_FALSE(cat(img, name, &got)) << name;
    for (int i = 0; i < 8; i++) {
        ASSERT_TRUE(cat(img, *want.begin(), &got, "s" + std::to_string(i)));
        EXPECT_EQ("equal", first_difference(link_stream(i), got)) << i;
    }
}

/* Hard links to a file until its names no longer fit its base record:
 * the record gets an attribute list and extension records; then most
 * names go again. */
TEST(AttrListNames, LinksBeyondTheBaseRecord)
{
    WT_REQUIRE_TOOLS();
    std::string img = new_image();
    ASSERT_FALSE(img.empty());
    Bytes data = random_bytes(71, 3000), got;
    ASSERT_TRUE(put_file(img, "/file", data));
    uint64_t rec = record_of_path(img, "/file");
    ASSERT_NE(rec, ~0ull);
    auto link_path = [](int i) { return "/l" + std::to_string(i) + std::string(200, 'x'); };
    const int links = 24;
    {
        Mounted m(img, 0);
        ASSERT_EQ(0, m.rc);
        for (int i = 0; i < links; i++)
            ASSERT_EQ(0, ntfs_link(m.vol, rec, NTFS_ROOT_RECORD, link_path(i).c_str() + 1)) << i << " " << ntfs_last_nospc();
        ntfs_stat st;
        ASSERT_EQ(0, ntfs_getattr(m.vol, rec, &st));
        EXPECT_EQ(static_cast<uint32_t>(links + 1), st.links);
        ASSERT_EQ(0, m.unmount());
    }
    EXPECT_TRUE(has_list(img, rec)) << info(img, rec);
    EXPECT_TRUE(judged(img, link_path(links - 1), data));
    {
        Mounted m(img, 0);
        ASSERT_EQ(0, m.rc);
        for (int i = 0; i < links; i += 2)
            ASSERT_EQ(0, ntfs_unlink(m.vol, NTFS_ROOT_RECORD, link_path(i).c_str() + 1)) << i;
        ASSERT_EQ(0, ntfs_unlink(m.vol, NTFS_ROOT_RECORD, "file"));
        ASSERT_EQ(0, m.unmount());
    }
    EXPECT_TRUE(judged(img, link_path(1), data));
    for (int i = 0; i < links; i++)
        EXPECT_EQ(i % 2 == 1, cat(img, link_path(i), &got)) << i;
    EXPECT_FALSE(cat(img, "/file", &got));
}

/* A file with hundreds of names, each new one stat'ed as the host does:
 * its records stay in the record cache and its list in clusters is read
 * once, so a link and a stat read next to nothing from the device, with
 * 600 names as with 100. */
TEST(AttrListNames, ManyNamesReadLittlePerLink)
{
    WT_REQUIRE_TOOLS();
    std::string img = new_image();
    ASSERT_FALSE(img.empty());
    Bytes data = random_bytes(72, 100), got;
    ASSERT_TRUE(put_file(img, "/file", data));
    uint64_t rec = record_of_path(img, "/file");
    ASSERT_NE(rec, ~0ull);
    MemDevice *loaded = nullptr;
    ASSERT_TRUE(MemDevice::load(img, &loaded));
    std::unique_ptr<MemDevice> mem(loaded);
    ntfs_volume *vol = nullptr;
    ASSERT_EQ(0, ntfs_mount(mem->dev(), 0, &vol));
    auto link_path = [](int i) { return "/l" + std::to_string(i); };
    uint64_t reads_at[2] = {};
    const int links = 700;
    for (int i = 0; i < links; i++) {
        if (i == 100 || i == 600)
            reads_at[i == 600] = mem->count('r');
        ASSERT_EQ(0, ntfs_link(vol, rec, NTFS_ROOT_RECORD, link_path(i).c_str() + 1)) << i << " " << ntfs_last_nospc();
        ntfs_stat st;
        ASSERT_EQ(0, ntfs_getattr(vol, rec, &st));
        ASSERT_EQ(static_cast<uint32_t>(i + 2), st.links);
        if (i == 199) {
            EXPECT_LE(mem->count('r') - reads_at[0], 100u * 2) << "reads of links 100 to 199";
        }
    }
    EXPECT_LE(mem->count('r') - reads_at[1], 100u * 2) << "reads of links 600 to 699";
    ASSERT_EQ(0, ntfs_unmount(vol));
    ASSERT_TRUE(mem->save(img));
    EXPECT_TRUE(judged(img, link_path(links - 1), data));
    for (int i : {0, links / 2, links - 1}) {
        ASSERT_TRUE(cat(img, link_path(i), &got)) << i;
        EXPECT_EQ("equal", first_difference(data, got)) << i;
    }
}

/* ---- a folder whose index root is in an extension record ------------------------ */

/* The record of a folder (/dir in folder_image()), after checking that
 * its index root lies in an extension record. */
uint64_t folder_with_root_elsewhere(const std::string &img, const std::string &path = "/dir")
{
    uint64_t dir_rec = record_of_path(img, path);
    std::vector<std::pair<uint32_t, std::string>> attrs;
    std::vector<uint64_t> where;
    if (dir_rec == ~0ull || !oracle_record_attrs(img, dir_rec, &attrs, &where))
        return ~0ull;
    for (size_t i = 0; i < attrs.size(); i++)
        if (attrs[i].first == NTFS_AT_INDEX_ROOT && where[i] != dir_rec)
            return dir_rec;
    return ~0ull;
}

/* Files made, removed and renamed inside a folder whose index root
 * ntfs-3g put in an extension record. */
TEST(AttrListFolder, IndexRootInAnExtensionRecordChanges)
{
    WT_REQUIRE_FUSE();
    std::string img = private_copy(folder_image(), "folder");
    ASSERT_FALSE(img.empty());
    uint64_t dir_rec = folder_with_root_elsewhere(img);
    ASSERT_NE(dir_rec, ~0ull) << "ntfs-3g kept the index root in the base record";
    Bytes data = random_bytes(91, 6000), got;
    {
        Mounted m(img, 0);
        ASSERT_EQ(0, m.rc);
        ntfs_volume *vol = m.vol;
        uint64_t made = 0;
        ASSERT_EQ(0, ntfs_create(vol, dir_rec, "new file", 0, &made));
        EXPECT_EQ(static_cast<int64_t>(data.size()), ntfs_write(vol, made, 0, data.data(), data.size()));
        EXPECT_EQ(0, ntfs_unlink(vol, dir_rec, folder_entry(0).substr(5).c_str()));
        EXPECT_EQ(0, ntfs_rename(vol, dir_rec, folder_entry(1).substr(5).c_str(), dir_rec, "renamed"));
        EXPECT_EQ(0, ntfs_rename(vol, dir_rec, folder_entry(2).substr(5).c_str(), NTFS_ROOT_RECORD, "out"));
        ASSERT_EQ(0, ntfs_create(vol, dir_rec, "sub", 1, &made));
        EXPECT_EQ(0, vol->failed);
        ASSERT_EQ(0, m.unmount());
    }
    EXPECT_TRUE(judged(img, "/dir/new file", data));
    for (const std::string &path : {std::string("/dir/renamed"), std::string("/out"), folder_entry(3), folder_entry(16)}) {
        EXPECT_TRUE(cat(img, path, &got)) << path;
        EXPECT_TRUE(got.empty()) << path;
    }
    for (int i : {0, 1, 2})
        EXPECT_FALSE(cat(img, folder_entry(i), &got)) << i;
    std::string listing;
    ASSERT_EQ(0, run_tool("ntfsls", "-f -p /dir " + shell_quote(img), &listing));
    for (const char *name : {"new file", "renamed", "sub"})
        EXPECT_NE(std::string::npos, listing.find(name)) << listing;
}

/* The repair rewrites the index of such a folder: an entry whose file
 * record is no longer in use goes. */
TEST(AttrListFolder, RepairRewritesAnIndexWhoseRootIsInAnExtensionRecord)
{
    WT_REQUIRE_FUSE();
    std::string img = private_copy(folder_image(), "folder-repair");
    ASSERT_FALSE(img.empty());
    ASSERT_NE(folder_with_root_elsewhere(img), ~0ull) << "ntfs-3g kept the index root in the base record";
    uint64_t lost = record_of_path(img, folder_entry(5));
    ASSERT_NE(lost, ~0ull);
    Bytes bytes, got;
    ASSERT_TRUE(read_file(img, &bytes));
    ASSERT_TRUE(edit_record(bytes, lost, [](uint8_t *r) { put16(r + NTFS_REC_FLAGS, 0); }));
    ASSERT_TRUE(write_file(img, bytes));
    {
        Mounted m(img, 0);
        ASSERT_EQ(0, m.rc);
        ntfs_repair_report report{};
        EXPECT_EQ(0, ntfs_repair_now(m.vol, &report));
        EXPECT_STREQ("", report.problem);
        EXPECT_GE(report.directories_rebuilt, 1u);
        ASSERT_EQ(0, m.unmount());
    }
    EXPECT_TRUE(volume_ok(img));
    EXPECT_TRUE(nt::engine_check_clean(img));
    EXPECT_FALSE(cat(img, folder_entry(5), &got));
    for (int i : {0, 4, 6, 16})
        EXPECT_TRUE(cat(img, folder_entry(i), &got)) << i;
}

/* The names ntfs-3g lists in a folder (readdir through its mount). */
std::set<std::string> mounted_names(const std::string &dir)
{
    std::set<std::string> out;
    DIR *d = opendir(dir.c_str());
    if (!d)
        return out;
    while (const dirent *e = readdir(d))
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
            out.insert(e->d_name);
    closedir(d);
    return out;
}

Bytes mounted_xattr(const std::string &path, const std::string &name)
{
    ssize_t n = getxattr(path.c_str(), name.c_str(), nullptr, 0);
    Bytes out(n > 0 ? static_cast<size_t>(n) : 0);
    if (n > 0 && getxattr(path.c_str(), name.c_str(), out.data(), out.size()) != n)
        out.clear();
    return out;
}

/* A folder whose base record is full (extended attributes, named streams,
 * a long name) and whose index root ntfs-3g put in an extension record
 * takes many new long names, names moved in, out and within, and loses
 * some: its root grows in its base record, other attributes moving out. */
TEST(AttrListFolder, CrowdedFolderTakesNamesAndKeepsItsAttributes)
{
    WT_REQUIRE_FUSE();
    std::string img = private_copy(crowded_folder_image(), "crowded");
    ASSERT_FALSE(img.empty());
    const std::string folder = crowded_folder();
    uint64_t dir_rec = folder_with_root_elsewhere(img, folder);
    ASSERT_NE(dir_rec, ~0ull) << "ntfs-3g kept the index root in the base record";
    auto leaf = [&](const std::string &path) { return path.substr(folder.size() + 1); };
    auto fresh_name = [](int i) { return "n" + std::to_string(10 + i) + std::string(240, 'M'); };
    std::set<std::string> want, gone;
    for (int i = 0; i < 20; i++)
        want.insert(leaf(crowded_entry(i)));
    std::map<std::string, Bytes> contents;
    std::vector<Bytes> pads;
    {
        Mounted m(img, 0);
        ASSERT_EQ(0, m.rc);
        ntfs_volume *vol = m.vol;
        for (int i = 0; i < 40; i++) {
            /* the base record full again, the root minimal in it */
            if (i % 10 == 1) {
                ASSERT_NO_FATAL_FAILURE(fill_base_record(vol, dir_rec, &pads));
            }
            uint64_t made = 0;
            ASSERT_EQ(0, ntfs_create(vol, dir_rec, fresh_name(i).c_str(), i % 10 == 9, &made))
                << i << " " << ntfs_last_nospc();
            want.insert(fresh_name(i));
            if (i % 10 == 3) {
                Bytes b = random_bytes(800 + i, 3000 + 100 * i);
                ASSERT_EQ(static_cast<int64_t>(b.size()), ntfs_write(vol, made, 0, b.data(), b.size()));
                contents[fresh_name(i)] = b;
            }
        }
        uint64_t outside = 0;
        ASSERT_EQ(0, ntfs_create(vol, NTFS_ROOT_RECORD, "incoming", 0, &outside));
        struct Move {
            uint64_t from_dir;
            std::string from;
            uint64_t to_dir;
            std::string to;
        };
        const Move moves[] = {
            {dir_rec, leaf(crowded_entry(0)), dir_rec, "r" + std::string(250, 'R')},
            {dir_rec, leaf(crowded_entry(1)), NTFS_ROOT_RECORD, "moved out"},
            {NTFS_ROOT_RECORD, "incoming", dir_rec, "i" + std::string(250, 'I')},
            {dir_rec, fresh_name(3), dir_rec, "short"},
        };
        for (const Move &mv : moves) {
            EXPECT_EQ(0, ntfs_rename(vol, mv.from_dir, mv.from.c_str(), mv.to_dir, mv.to.c_str()))
                << mv.from << " -> " << mv.to << " " << ntfs_last_nospc();
            if (mv.from_dir == dir_rec) {
                want.erase(mv.from);
                gone.insert(mv.from);
            }
            if (mv.to_dir == dir_rec)
                want.insert(mv.to);
        }
        contents["short"] = contents[fresh_name(3)];
        contents.erase(fresh_name(3));
        for (int i = 2; i < 6; i++) {
            EXPECT_EQ(0, ntfs_unlink(vol, dir_rec, leaf(crowded_entry(i)).c_str())) << i;
            want.erase(leaf(crowded_entry(i)));
            gone.insert(leaf(crowded_entry(i)));
        }
        EXPECT_EQ(0, vol->failed);
        ASSERT_EQ(0, m.unmount());
    }
    EXPECT_TRUE(volume_ok(img));
    EXPECT_TRUE(nt::engine_check_clean(img));
    EXPECT_NE("", info_file(img, folder));
    std::string listing;
    ASSERT_EQ(0, run_tool("ntfsls", "-f -p " + shell_quote(folder) + " " + shell_quote(img), &listing));
    for (const std::string &name : want)
        EXPECT_NE(std::string::npos, listing.find(name)) << name.substr(0, 8) << "...";
    for (const auto &c : contents) {
        Bytes got;
        ASSERT_TRUE(cat(img, folder + "/" + c.first, &got)) << c.first.substr(0, 8);
        EXPECT_EQ("equal", first_difference(c.second, got)) << c.first.substr(0, 8);
    }
    TempDir dir;
    NtfsMount mnt(img, dir.file("mnt"));
    ASSERT_TRUE(mnt.ok());
    std::string at = mnt.path() + folder;
    std::set<std::string> listed = mounted_names(at);
    EXPECT_EQ(want, listed);
    for (const std::string &name : gone)
        EXPECT_EQ(0u, listed.count(name)) << name.substr(0, 8);
    EXPECT_EQ(crowded_eas(), mounted_xattr(at, "system.ntfs_ea"));
    for (int i = 0; i < 12; i++)
        EXPECT_EQ(crowded_stream(i), mounted_xattr(at, "user.s" + std::to_string(i))) << i;
    for (size_t i = 0; i < pads.size(); i++)
        EXPECT_EQ(pads[i], mounted_xattr(at, "user." + pad_name(i))) << pad_name(i);
    EXPECT_TRUE(mnt.unmount());
}

} // namespace
namespace {

/* A folder made through the engine takes small named streams until its
 * record holds no more, then long names: its index root must grow in the
 * full record, so the record gets an attribute list and the streams go to
 * extension records; then more streams. The ntfs-3g mount reads every
 * stream and lists every name. */
TEST(AttrListFolder, EngineFolderOfSmallStreamsTakesLongNames)
{
    WT_REQUIRE_FUSE();
    std::string img = new_image();
    ASSERT_FALSE(img.empty());
    auto stream = [](int i) { return random_bytes(40 + i, 60); };
    auto entry = [](int i) { return "e" + std::to_string(10 + i) + std::string(200, 'c'); };
    uint64_t dir = 0;
    int streams = 0;
    {
        Mounted m(img, 0);
        ASSERT_EQ(0, m.rc);
        ASSERT_EQ(0, ntfs_create(m.vol, NTFS_ROOT_RECORD, "crowd", 1, &dir));
        auto add_stream = [&](int i) {
            std::vector<uint16_t> n = u16("s" + std::to_string(i));
            uint32_t units = static_cast<uint32_t>(n.size());
            Bytes v = stream(i);
            ASSERT_EQ(0, ntfs_stream_create(m.vol, dir, NTFS_AT_DATA, n.data(), units)) << i << " " << ntfs_last_nospc();
            ASSERT_EQ(static_cast<int64_t>(v.size()), ntfs_stream_write(m.vol, dir, NTFS_AT_DATA, n.data(), units, 0,
                                                                         v.data(), v.size()))
                << i << " " << ntfs_last_nospc();
        };
        /* a 60-byte stream of a 2- or 3-unit name takes 96 bytes */
        for (; ntfs_record_room(m.vol, dir) >= 96; streams++) {
            ASSERT_LT(streams, 30);
            ASSERT_NO_FATAL_FAILURE(add_stream(streams));
        }
        ASSERT_GE(streams, 5);
        EXPECT_GT(ntfs_record_room(m.vol, dir), 0) << "the streams started a list";
        for (int i = 0; i < 16; i++) {
            uint64_t f = 0;
            ASSERT_EQ(0, ntfs_create(m.vol, dir, entry(i).c_str(), 0, &f)) << i << " " << ntfs_last_nospc();
        }
        for (; streams < 30; streams++)
            ASSERT_NO_FATAL_FAILURE(add_stream(streams));
        EXPECT_EQ(0, m.vol->failed);
        ASSERT_EQ(0, m.unmount());
    }
    EXPECT_TRUE(has_list(img, dir)) << info(img, dir);
    EXPECT_TRUE(volume_ok(img));
    EXPECT_TRUE(nt::engine_check_clean(img));
    TempDir tmp;
    NtfsMount mnt(img, tmp.file("mnt"));
    ASSERT_TRUE(mnt.ok());
    std::string at = mnt.path() + "/crowd";
    std::set<std::string> want;
    for (int i = 0; i < 16; i++)
        want.insert(entry(i));
    EXPECT_EQ(want, mounted_names(at));
    for (int i = 0; i < streams; i++)
        EXPECT_EQ(stream(i), mounted_xattr(at, "user.s" + std::to_string(i))) << i;
    EXPECT_TRUE(mnt.unmount());
}

} // namespace
