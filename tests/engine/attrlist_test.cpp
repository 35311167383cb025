/*
 * Files spread over extension records behind an $ATTRIBUTE_LIST, as
 * ntfs-3g and Windows make them: the $MFT itself, and ordinary files and
 * folders changed through the engine, judged by the ntfs-3g tools.
 */
#include "attrlist_support.h"
#include "namei_support.h"

#include <algorithm>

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
        EXPECT_EQ(ntfs_unmount(vol, 0), 0);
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
    ASSERT_EQ(0, ntfs_rec_open(vol, rec, &e));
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

} // namespace
