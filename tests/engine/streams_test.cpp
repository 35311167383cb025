/*
 * Named streams: listed, sized, read, set whole and deleted by name, on
 * files the ntfs-3g mount wrote (including a stream whose runs span two
 * records under an attribute list) and on files of our own; ntfscat -n
 * reads back every byte.
 */
#include "namei_support.h"

#include <fcntl.h>

#include <algorithm>

using namespace nt;

namespace {

using Streams = NameiVolume;

/* name -> size, as ntfs_stream_list reports them (a repeat is kept apart). */
struct Listed {
    std::map<std::string, uint64_t> sizes;
    std::vector<std::string> order;
    int calls = 0;
    int stop_after = 0;
};

int collect(void *user, const char *name, uint64_t size, uint64_t capacity)
{
    Listed *l = static_cast<Listed *>(user);
    EXPECT_EQ(static_cast<uint64_t>(NTFS_NAME_BUFFER), capacity);
    l->calls++;
    l->order.push_back(name);
    l->sizes[name] = size;
    return l->stop_after && l->calls >= l->stop_after ? 1 : 0;
}

Listed list_streams(ntfs_volume *vol, uint64_t record, int *rc = nullptr)
{
    Listed l;
    int r = ntfs_stream_list(vol, record, collect, &l);
    if (rc)
        *rc = r;
    else
        EXPECT_EQ(0, r);
    return l;
}

std::string read_stream(ntfs_volume *vol, uint64_t record, const std::string &name)
{
    int64_t size = ntfs_stream_size(vol, record, name.c_str());
    if (size < 0)
        return "<" + std::to_string(size) + ">";
    std::string data(static_cast<size_t>(size), '\0');
    int64_t n = ntfs_stream_read(vol, record, name.c_str(), 0, data.data(), data.size());
    if (n != size)
        return "<short read " + std::to_string(n) + ">";
    return data;
}

/* The named $DATA attributes of a record as ntfsinfo dumps them. */
std::vector<std::string> oracle_stream_names(const std::string &img, uint64_t record)
{
    std::vector<std::pair<uint32_t, std::string>> attrs;
    std::vector<std::string> names;
    if (!oracle_record_attrs(img, record, &attrs))
        return {"<ntfsinfo failed>"};
    for (const auto &a : attrs)
        if (a.first == NTFS_AT_DATA && !a.second.empty())
            names.push_back(a.second);
    return names;
}

} // namespace

TEST_F(Streams, ListSizeAndReadWhatNtfs3gWrote)
{
    uint64_t host = rec("/host.txt");
    const Node &want = tree.at("/host.txt");
    Listed l = list_streams(vol, host);
    EXPECT_EQ(2, l.calls);
    ASSERT_EQ(want.streams.size(), l.sizes.size());
    for (const auto &[name, value] : want.streams) {
        SCOPED_TRACE(name);
        EXPECT_EQ(value.size(), l.sizes[name]);
        EXPECT_EQ(static_cast<int64_t>(value.size()), ntfs_stream_size(vol, host, name.c_str()));
        EXPECT_EQ(value, read_stream(vol, host, name));
    }
    /* Reads at an offset, across the end and past it. */
    const std::string &big = want.streams.at("big");
    std::string part(100, '\0');
    EXPECT_EQ(100, ntfs_stream_read(vol, host, "big", 5000, part.data(), 100));
    EXPECT_EQ(big.substr(5000, 100), part);
    EXPECT_EQ(10, ntfs_stream_read(vol, host, "big", big.size() - 10, part.data(), 100));
    EXPECT_EQ(big.substr(big.size() - 10), part.substr(0, 10));
    EXPECT_EQ(0, ntfs_stream_read(vol, host, "big", big.size() + 5, part.data(), 100));
    /* The unnamed stream is not listed; a file without streams lists nothing. */
    EXPECT_EQ(0, list_streams(vol, rec("/docs/a.txt")).calls);
    /* A nonzero answer stops the walk, and the result is still 0. */
    Listed one;
    one.stop_after = 1;
    EXPECT_EQ(0, ntfs_stream_list(vol, host, collect, &one));
    EXPECT_EQ(1, one.calls);
}

TEST_F(Streams, MissingAndMalformedNames)
{
    uint64_t host = rec("/host.txt");
    char b[4];
    struct Case {
        std::string name;
        int rc; /* of size and read */
    };
    const Case cases[] = {
        {"nope", NTFS_ENOENT},
        {"small:x", NTFS_ENOENT}, /* not a valid name, and no stream has it */
        {"SMALL", NTFS_ENOENT},   /* stream names match exactly */
        {"", NTFS_EINVAL},
        {std::string(256, 's'), NTFS_ENAMETOOLONG},
        {"bad\xC3", NTFS_EILSEQ},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name.substr(0, 20));
        EXPECT_EQ(c.rc, ntfs_stream_size(vol, host, c.name.c_str()));
        EXPECT_EQ(c.rc, ntfs_stream_read(vol, host, c.name.c_str(), 0, b, sizeof b));
    }
    EXPECT_EQ(NTFS_EINVAL, ntfs_stream_size(vol, host, nullptr));
    EXPECT_EQ(NTFS_EINVAL, ntfs_stream_read(vol, host, nullptr, 0, b, sizeof b));
    EXPECT_EQ(NTFS_EINVAL, ntfs_stream_size(nullptr, host, "small"));
    EXPECT_EQ(NTFS_EINVAL, ntfs_stream_list(nullptr, host, collect, nullptr));
    EXPECT_EQ(NTFS_EINVAL, ntfs_stream_list(vol, host, nullptr, nullptr));
    /* Set refuses what size and read only miss. */
    EXPECT_EQ(NTFS_EINVAL, ntfs_stream_set(vol, host, "small:x", "x", 1));
    EXPECT_EQ(NTFS_EINVAL, ntfs_stream_set(vol, host, "ends.", "x", 1));
    EXPECT_EQ(NTFS_EINVAL, ntfs_stream_set(vol, host, "", "x", 1));
    EXPECT_EQ(NTFS_EINVAL, ntfs_stream_set(vol, host, nullptr, "x", 1));
    EXPECT_EQ(NTFS_ENAMETOOLONG, ntfs_stream_set(vol, host, std::string(256, 's').c_str(), "x", 1));
    EXPECT_EQ(NTFS_ENOENT, ntfs_stream_delete(vol, host, "nope")) << "a missing stream is -2, not -93";
    EXPECT_EQ(NTFS_EINVAL, ntfs_stream_delete(vol, host, ""));
    EXPECT_EQ(NTFS_EINVAL, ntfs_stream_delete(vol, host, nullptr));
    /* System records: the root may carry streams, the others may not; that
     * check comes before the name rule. */
    EXPECT_EQ(NTFS_EPERM, ntfs_stream_set(vol, NTFS_REC_VOLUME, "s", "x", 1));
    EXPECT_EQ(NTFS_EPERM, ntfs_stream_set(vol, NTFS_REC_VOLUME, "bad:name", "x", 1));
    EXPECT_EQ(NTFS_EPERM, ntfs_stream_delete(vol, NTFS_REC_MFT, "s"));
}

/* Set whole, replace with longer, shorter and empty values, delete: ntfscat
 * reads exactly the last value each time. */
TEST_F(Streams, SetReplaceAndDeleteAsTheModelSays)
{
    uint64_t a = rec("/docs/a.txt");
    Node &na = tree["/docs/a.txt"];
    struct Step {
        const char *name;
        size_t length; /* ~0: delete */
    };
    const Step steps[] = {
        {"s", 100},         /* resident */
        {"s", 30000},       /* non-resident */
        {"s", 10},          /* shorter: exactly the new value */
        {"s", 0},           /* empty but present */
        {"t", 5000},
        {"\xCE\xA9mega", 7},
        {"t", ~size_t(0)},  /* delete */
        {"s", 9000},
    };
    uint64_t seed = 70;
    for (const Step &s : steps) {
        SCOPED_TRACE(std::string(s.name) + " " + std::to_string(s.length));
        if (s.length == ~size_t(0)) {
            ASSERT_EQ(0, ntfs_stream_delete(vol, a, s.name));
            na.streams.erase(s.name);
            EXPECT_EQ(NTFS_ENOENT, ntfs_stream_size(vol, a, s.name));
        } else {
            std::string v = rnd(seed++, s.length);
            ASSERT_EQ(0, ntfs_stream_set(vol, a, s.name, v.data(), v.size()));
            na.streams[s.name] = v;
        }
        Listed l = list_streams(vol, a);
        ASSERT_EQ(na.streams.size(), l.sizes.size());
        for (const auto &[name, value] : na.streams) {
            EXPECT_EQ(value.size(), l.sizes[name]) << name;
            EXPECT_EQ(value, read_stream(vol, a, name)) << name;
        }
    }
    /* The unnamed data is untouched. */
    Bytes got;
    ASSERT_TRUE(wt::engine_read(vol, a, &got));
    EXPECT_EQ("alpha\n", wt::as_string(got));
    remount();
    EXPECT_EQ(na.streams.at("s"), read_stream(vol, a, "s"));
}

TEST_F(Streams, RootFolderAndOtherFoldersCarryStreams)
{
    const std::string v = rnd(80, 3000);
    ASSERT_EQ(0, ntfs_stream_set(vol, NTFS_ROOT_RECORD, "root stream", v.data(), v.size()));
    ASSERT_EQ(0, ntfs_stream_set(vol, rec("/docs/sub"), "folder stream", "folder", 6));
    EXPECT_EQ(v, read_stream(vol, NTFS_ROOT_RECORD, "root stream"));
    remount();
    EXPECT_EQ(v, read_stream(vol, NTFS_ROOT_RECORD, "root stream"));
    EXPECT_EQ("folder", read_stream(vol, rec("/docs/sub"), "folder stream"));
    /* The folders still list their names. */
    EXPECT_EQ(tree.count("/docs/sub/deep.txt"), names_of(vol, rec("/docs/sub")).count("deep.txt"));
    ASSERT_EQ(0, ntfs_stream_delete(vol, NTFS_ROOT_RECORD, "root stream"));
    EXPECT_EQ(NTFS_ENOENT, ntfs_stream_size(vol, NTFS_ROOT_RECORD, "root stream"));
}

/* The change time moves with a set; the stream survives the file's other
 * names going away. */
TEST_F(Streams, SetTouchesTheChangeTimeAndStreamsFollowTheFile)
{
    uint64_t t = rec("/links/t.bin");
    ntfs_stat before, after;
    ASSERT_EQ(0, ntfs_getattr(vol, t, &before));
    ASSERT_EQ(0, ntfs_stream_set(vol, t, "tag", "tagged", 6));
    ASSERT_EQ(0, ntfs_getattr(vol, t, &after));
    EXPECT_GT(after.change_ns, before.change_ns);
    EXPECT_EQ(before.modification_ns, after.modification_ns);
    ASSERT_EQ(0, ntfs_unlink(vol, rec("/links"), "t.bin"));
    tree.erase("/links/t.bin");
    tree["/links/u.bin"].streams["tag"] = "tagged";
    EXPECT_EQ("tagged", read_stream(vol, rec("/links/u.bin"), "tag"));
}

/* A value that cannot be written whole leaves no stream behind and no
 * clusters taken. */
TEST_F(Streams, SetThatRunsOutOfSpaceLeavesNoPartialStream)
{
    uint64_t host = rec("/host.txt");
    ntfs_statfs_info st;
    ASSERT_EQ(0, ntfs_sync(vol));
    ASSERT_EQ(0, ntfs_statfs(vol, &st));
    uint64_t free_before = st.free_clusters;
    ASSERT_LT(free_before, 2048u);
    std::string huge = rnd(90, (free_before + 16) * st.cluster_size);
    int rc = ntfs_stream_set(vol, host, "huge", huge.data(), huge.size());
    EXPECT_EQ(NTFS_ENOSPC, rc);
    EXPECT_EQ(NTFS_ENOENT, ntfs_stream_size(vol, host, "huge"));
    /* Replacing an existing value the same way loses it, never leaves a part. */
    rc = ntfs_stream_set(vol, host, "big", huge.data(), huge.size());
    EXPECT_EQ(NTFS_ENOSPC, rc);
    int64_t size = ntfs_stream_size(vol, host, "big");
    EXPECT_TRUE(size == NTFS_ENOENT || size == static_cast<int64_t>(tree["/host.txt"].streams["big"].size()))
        << "the stream was left with " << size << " bytes";
    if (size == NTFS_ENOENT)
        tree["/host.txt"].streams.erase("big");
    EXPECT_EQ(tree["/host.txt"].streams.size(), list_streams(vol, host).sizes.size());
    ASSERT_EQ(0, ntfs_sync(vol));
    ASSERT_EQ(0, ntfs_statfs(vol, &st));
    EXPECT_GE(st.free_clusters, free_before) << "clusters leaked";
    EXPECT_EQ(0, vol->failed);
}

TEST(StreamsReadOnly, ListSizeAndReadWorkSetAndDeleteDoNot)
{
    NT_REQUIRE_IMAGE();
    FileDevice dev(namei_image(), false);
    ntfs_volume *vol = nullptr;
    ASSERT_EQ(0, ntfs_mount(dev.dev(), NTFS_MOUNT_READONLY, &vol));
    uint64_t host = wt::record_of(vol, "/host.txt");
    EXPECT_EQ(2, list_streams(vol, host).calls);
    EXPECT_EQ(20, ntfs_stream_size(vol, host, "small"));
    EXPECT_EQ(base_tree().at("/host.txt").streams.at("big"), read_stream(vol, host, "big"));
    EXPECT_EQ(NTFS_EROFS, ntfs_stream_set(vol, host, "small", "x", 1));
    EXPECT_EQ(NTFS_EROFS, ntfs_stream_delete(vol, host, "small"));
    ntfs_unmount(vol);
}

/* ---- a stream whose runs fill two records ------------------------------------ */

namespace {

/*
 * A 4 MiB volume where ntfs-3g wrote a 200-cluster stream "split" of
 * /host.txt one cluster at a time, taking turns with two other files that
 * were then removed: 200 extents, more than one record holds, so the stream's
 * attribute spans two records under an attribute list.
 */
const std::string &split_image()
{
    static std::string path;
    static bool tried = false;
    if (tried)
        return path;
    tried = true;
    path = readtest::cached_image("streams-split.img", my_sources(), [](const std::string &tmp) {
        MkntfsOptions o;
        o.size = 4ull << 20;
        o.label = "Split";
        if (!make_ntfs_image(tmp, o))
            return false;
        NtfsMount m(tmp, readtest::scratch().file("mnt-split"), "streams_interface=windows");
        if (!m.ok())
            return false;
        std::string host = m.path() + "/host.txt";
        bool ok = write_all(host, "host\n");
        int s = open((host + ":split").c_str(), O_WRONLY | O_CREAT, 0644);
        /* Two other files take turns with the stream (with one, ntfs-3g
         * keeps the stream's clusters together). */
        int other = open((m.path() + "/other.bin").c_str(), O_WRONLY | O_CREAT, 0644);
        int third = open((m.path() + "/third.bin").c_str(), O_WRONLY | O_CREAT, 0644);
        const std::string value = rnd(91, 200 * 4096);
        for (size_t i = 0; ok && i < 200; i++)
            ok = s >= 0 && other >= 0 && third >= 0 && write(third, value.data(), 4096) == 4096 &&
                 write(s, value.data() + i * 4096, 4096) == 4096 && write(other, value.data(), 4096) == 4096;
        for (int fd : {s, other, third})
            if (fd >= 0)
                close(fd);
        ok = ok && unlink((m.path() + "/other.bin").c_str()) == 0 && unlink((m.path() + "/third.bin").c_str()) == 0;
        return m.unmount() && ok;
    });
    return path;
}

} // namespace

TEST(StreamsSplit, AStreamOverTwoRecordsIsListedOnceAndReadWhole)
{
    WT_REQUIRE_FUSE();
    const std::string &base = split_image();
    ASSERT_FALSE(base.empty());
    const std::string value = rnd(91, 200 * 4096);
    std::string img = wt::fresh_path("split");
    ASSERT_TRUE(wt::copy_file(base, img));
    uint64_t host = 0;
    {
        wt::Mounted m(img, 0);
        ASSERT_EQ(0, m.rc);
        host = wt::record_of(m.vol, "/host.txt");
    }
    std::vector<std::string> names = oracle_stream_names(img, host);
    ASSERT_EQ(2u, std::count(names.begin(), names.end(), "split"))
        << "ntfs-3g did not split the stream over two records";

    wt::Mounted m(img, 0);
    ASSERT_EQ(0, m.rc);
    Listed l = list_streams(m.vol, host);
    EXPECT_EQ(1, l.calls) << "the split stream was listed more than once";
    EXPECT_EQ(value.size(), l.sizes["split"]);
    EXPECT_EQ(value, read_stream(m.vol, host, "split"));

    /* Another stream still goes in (the base record may have to be rewritten
     * first); the split one is still whole afterwards. */
    int rc = ntfs_stream_set(m.vol, host, "more", "more", 4);
    EXPECT_TRUE(rc == 0 || rc == NTFS_EOPNOTSUPP) << rc;
    EXPECT_EQ(value, read_stream(m.vol, host, "split"));
    /* Deleting the split stream frees its clusters and both parts, or is
     * refused whole (a layout change under an attribute list). */
    int del = ntfs_stream_delete(m.vol, host, "split");
    EXPECT_TRUE(del == 0 || del == NTFS_EOPNOTSUPP) << del;
    if (del == 0) {
        EXPECT_EQ(NTFS_ENOENT, ntfs_stream_size(m.vol, host, "split"));
    } else {
        EXPECT_EQ(value, read_stream(m.vol, host, "split"));
    }
    ASSERT_EQ(0, m.unmount());

    Tree want;
    want["/host.txt"] = file_node("host\n");
    if (rc == 0)
        want["/host.txt"].streams["more"] = "more";
    if (del != 0)
        want["/host.txt"].streams["split"] = value;
    EXPECT_TRUE(volume_as(img, want));
    names = oracle_stream_names(img, host);
    EXPECT_EQ(del == 0 ? 0 : 2, std::count(names.begin(), names.end(), "split"));
}
