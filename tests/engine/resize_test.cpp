/*
 * Resize: the smallest size, every refusal with its message, and filled
 * volumes (made by our format, by mkntfs, and by Windows) shrunk to their
 * smallest size and grown back. Files are compared through ntfscat before
 * and after; the ntfs-3g tools judge the boot sectors (ntfsfix -n), the
 * cluster accounting (ntfsresize -i -f) and the volume (ntfsresize --check).
 *
 * An image file stands for its partition: after a shrink the file is cut
 * to the new size, before a grow it is lengthened, as a partition editor
 * would do around the engine.
 */
#include "read_images.h"
#include "write_support.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <set>

namespace {

using wt::Bytes;
constexpr uint64_t MiB = 1ull << 20;
typedef std::map<std::string, std::string> Snapshot;

const char kTwoFilesMessagePrefix[] = "before resizing: ";

/* Named streams the fill below makes. */
const std::map<std::string, std::vector<std::string>> kStreams = {
    {"/streams/host.txt", {"small", "big"}},
    {"/attrlist/base.bin", {"s0", "s3", "s7"}},
};

/* Every file of a volume (and its named streams above), as ntfscat reads
 * them; the tool runs side by side on a few threads. */
bool snapshot(const std::string &img, Snapshot *out)
{
    out->clear();
    std::vector<OracleEntry> all;
    if (!oracle_list(img, &all))
        return false;
    std::vector<std::pair<std::string, std::string>> wanted; /* path, stream */
    std::set<std::string> seen;
    for (const OracleEntry &e : all) {
        if (e.dir || !seen.insert(e.path).second)
            continue;
        wanted.push_back({e.path, ""});
        auto it = kStreams.find(e.path);
        if (it != kStreams.end())
            for (const std::string &st : it->second)
                wanted.push_back({e.path, st});
    }
    std::vector<std::string> data(wanted.size());
    std::vector<char> ok(wanted.size(), 0);
    readtest::parallel_for(wanted.size(), [&](size_t i) {
        ok[i] = oracle_cat(img, wanted[i].first, &data[i], wanted[i].second);
    });
    for (size_t i = 0; i < wanted.size(); i++) {
        if (!ok[i])
            return false;
        (*out)[wanted[i].first + (wanted[i].second.empty() ? "" : ":" + wanted[i].second)] = data[i];
    }
    return !out->empty();
}

bool set_file_size(const std::string &path, uint64_t size)
{
    return truncate(path.c_str(), static_cast<off_t>(size)) == 0;
}

uint64_t file_size(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

std::string snapshot_difference(const Snapshot &a, const Snapshot &b)
{
    if (a.size() != b.size())
        return "file counts " + std::to_string(a.size()) + " and " + std::to_string(b.size());
    for (const auto &[path, data] : a) {
        auto it = b.find(path);
        if (it == b.end())
            return path + " is gone";
        if (it->second != data)
            return path + " changed";
    }
    return "";
}


/* Bytes [offset, offset + length) of a file. */
Bytes read_at(const std::string &path, uint64_t offset, size_t length)
{
    Bytes b(length);
    int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0 || pread(fd, b.data(), length, static_cast<off_t>(offset)) != static_cast<ssize_t>(length))
        b.clear();
    if (fd >= 0)
        close(fd);
    return b;
}

/* A sparse copy of an image. */
bool copy_image(const std::string &from, const std::string &to)
{
    return run_command("cp --sparse=always " + shell_quote(from) + " " + shell_quote(to)) == 0;
}

/* The boot sector and its backup in the last sector both give size. */
::testing::AssertionResult boot_sectors_describe(const std::string &img, uint64_t size)
{
    if (file_size(img) != size)
        return ::testing::AssertionFailure() << "the image is " << file_size(img) << " bytes, not " << size;
    Bytes b = read_at(img, 0, 512);
    uint32_t sector = b.size() == 512 ? le16(&b[11]) : 0;
    if (sector < 512)
        return ::testing::AssertionFailure() << "no boot sector";
    uint64_t total = le64(&b[40]);
    if (total != size / sector - 1)
        return ::testing::AssertionFailure() << "total sectors " << total << ", want " << size / sector - 1;
    if (read_at(img, (size / sector - 1) * sector, 512) != b)
        return ::testing::AssertionFailure() << "the backup boot sector differs";
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult oracles_accept(const std::string &img)
{
    ::testing::AssertionResult a = wt::volume_ok(img);
    if (!a)
        return a;
    std::string out;
    if (wt::run_tool("ntfsresize", "--check " + shell_quote(img), &out) != 0)
        return ::testing::AssertionFailure() << "ntfsresize --check:\n" << out;
    return ::testing::AssertionSuccess();
}

/* One resize of an image file through a writable mount. */
int resize_image(const std::string &img, uint64_t size, ntfs_resize_report *report,
                 ntfs_progress_fn progress = nullptr, void *user = nullptr)
{
    FileDevice dev(img, true);
    if (!dev.ok())
        return NTFS_EIO;
    ntfs_volume *vol = nullptr;
    int rc = ntfs_mount(dev.dev(), 0, &vol);
    if (rc < 0)
        return rc;
    rc = ntfs_resize(vol, size, progress, user, report);
    int urc = ntfs_unmount(vol);
    return rc < 0 ? rc : urc;
}

uint64_t minimum_of(const std::string &img)
{
    wt::Mounted m(img, NTFS_MOUNT_READONLY);
    uint64_t min = 0;
    if (m.rc < 0 || ntfs_resize_min(m.vol, &min) < 0)
        return 0;
    return min;
}

/* ---- the filled volumes ------------------------------------------------------ */

enum Maker { OURS, MKNTFS, WINDOWS };

struct Base {
    Maker maker;
    uint64_t size;
    uint32_t cluster;
    const char *name;
};

void PrintTo(const Base &b, std::ostream *os) { *os << b.name; }

bool put(const std::string &path, const Bytes &data)
{
    return wt::write_file(path, data);
}

/*
 * What the volumes hold: plain, fragmented, sparse and (with clusters of
 * 4 KiB or less) compressed data, named streams, a file whose record
 * overflows into an attribute list, a folder with INDX blocks, resident
 * files, and some megabytes of data spread over the volume.
 */
bool fill(const std::string &root, bool compression)
{
    for (const char *d : {"/data", "/sparse", "/compressed", "/streams", "/many", "/attrlist", "/small"})
        if (mkdir((root + d).c_str(), 0755) != 0)
            return false;
    bool ok = true;
    for (int i = 0; i < 6; i++)
        ok = ok && put(root + "/data/late" + std::to_string(i) + ".bin", wt::random_bytes(100 + i, 3 * MiB + 4097 * i));
    /* Two files written in turns: both fragmented. */
    FILE *a = fopen((root + "/data/frag_a.bin").c_str(), "wb");
    FILE *b = fopen((root + "/data/frag_b.bin").c_str(), "wb");
    ok = ok && a && b;
    for (int i = 0; ok && i < 40; i++) {
        Bytes chunk = wt::random_bytes(500 + i, 20000);
        ok = fwrite(chunk.data(), 1, chunk.size(), a) == chunk.size() && fflush(a) == 0 &&
             fwrite(chunk.data(), 1, 7000, b) == 7000 && fflush(b) == 0;
    }
    if (a)
        ok = fclose(a) == 0 && ok;
    if (b)
        ok = fclose(b) == 0 && ok;
    /* Holes. */
    int fd = open((root + "/sparse/holes.bin").c_str(), O_CREAT | O_WRONLY, 0644);
    Bytes piece = wt::random_bytes(7, 65536);
    ok = ok && fd >= 0 && pwrite(fd, piece.data(), piece.size(), 0) == 65536 &&
         pwrite(fd, piece.data(), piece.size(), 3 * MiB) == 65536 &&
         pwrite(fd, piece.data(), 100, 8 * MiB - 100) == 100;
    if (fd >= 0)
        ok = close(fd) == 0 && ok;
    if (compression) {
        uint8_t be[4] = {};
        const char *attr = "system.ntfs_attrib_be";
        ok = ok && getxattr((root + "/compressed").c_str(), attr, be, 4) == 4;
        be[2] |= 0x08;
        ok = ok && setxattr((root + "/compressed").c_str(), attr, be, 4, 0) == 0;
        std::string text;
        for (int i = 0; text.size() < 300000; i++)
            text += "line " + std::to_string(i) + " of a compressible text\n";
        ok = ok && wt::write_file(root + "/compressed/text.txt", text.data(), text.size());
        ok = ok && put(root + "/compressed/random.bin", wt::random_bytes(8, 100000));
    }
    ok = ok && wt::write_file(root + "/streams/host.txt", "host\n", 5);
    Bytes big = wt::random_bytes(9, 20000);
    ok = ok && setxattr((root + "/streams/host.txt").c_str(), "user.small", "twenty bytes of text", 20, 0) == 0 &&
         setxattr((root + "/streams/host.txt").c_str(), "user.big", big.data(), big.size(), 0) == 0;
    for (int i = 0; ok && i < 60; i++) {
        std::string line = "many " + std::to_string(i) + "\n";
        ok = wt::write_file(root + "/many/file_" + std::to_string(1000 + i) + ".txt", line.data(), line.size());
    }
    ok = ok && put(root + "/attrlist/base.bin", wt::random_bytes(10, 5000));
    for (int i = 0; ok && i < 16; i++)
        ok = link((root + "/attrlist/base.bin").c_str(),
                  (root + "/attrlist/link_" + std::to_string(10 + i) + "_" + std::string(92, 'L')).c_str()) == 0;
    for (int i = 0; ok && i < 8; i++) {
        Bytes v = wt::random_bytes(20 + i, 100);
        ok = setxattr((root + "/attrlist/base.bin").c_str(), ("user.s" + std::to_string(i)).c_str(), v.data(),
                      v.size(), 0) == 0;
    }
    ok = ok && put(root + "/small/r100.bin", wt::random_bytes(11, 100)) && put(root + "/small/empty", Bytes());
    return ok;
}

/* A filled volume, made once per process; "" with the reason in *why. */
std::string filled_base(const Base &b, std::string *why)
{
    static std::map<std::string, std::string> made;
    auto it = made.find(b.name);
    if (it != made.end())
        return it->second;
    /* What is missing here is told on every call; only attempts are kept. */
    if (b.maker == WINDOWS) {
        const readtest::WindowsVolume &w = readtest::windows_volume("ntfs-lastaccess");
        if (w.path.empty()) {
            *why = "the Windows-made fixtures are not available";
            return "";
        }
        return made[b.name] = w.path;
    }
    if (!wt::tools_present() || !have_fuse()) {
        *why = "the ntfs-3g tools or FUSE are missing";
        return "";
    }
    std::string &path = made[b.name];
    std::string img = readtest::scratch().file(std::string("resize-base-") + b.name + ".img");
    if (b.maker == MKNTFS) {
        MkntfsOptions o;
        o.size = b.size;
        o.cluster_size = b.cluster;
        if (!make_ntfs_image(img, o))
            return "";
    } else {
        FILE *f = fopen(img.c_str(), "wb");
        if (!f || fclose(f) != 0 || !set_file_size(img, b.size))
            return "";
        FileDevice dev(img, true);
        ntfs_format_options o = {};
        o.cluster_size = b.cluster;
        o.label = "Resize";
        if (ntfs_format(dev.dev(), &o) != 0)
            return "";
    }
    NtfsMount m(img, readtest::scratch().file(std::string("mnt-") + b.name));
    if (!m.ok() || !fill(m.path(), b.cluster <= 4096))
        return "";
    if (!m.unmount())
        return "";
    path = img;
    return path;
}

const Base kBases[] = {
    {OURS, 256 * MiB, 4096, "ours_4k"},
    {OURS, 192 * MiB, 65536, "ours_64k"},
    {MKNTFS, 160 * MiB, 512, "mkntfs_512"},
    {WINDOWS, 0, 0, "windows"},
};

class ResizeRoundTrip : public ::testing::TestWithParam<Base> {};

TEST_P(ResizeRoundTrip, ShrinkToTheMinimumAndGrowBack)
{
    const Base &b = GetParam();
    std::string why;
    std::string base = filled_base(b, &why);
    if (base.empty() && !why.empty())
        GTEST_SKIP() << why;
    ASSERT_FALSE(base.empty());
    std::string img = readtest::scratch().file(std::string("trip-") + b.name + ".img");
    ASSERT_TRUE(copy_image(base, img));
    uint64_t old_size = file_size(img);

    Snapshot before, after;
    ASSERT_TRUE(snapshot(img, &before));
    Bytes boot = read_at(img, 0, 512);
    ASSERT_EQ(boot.size(), 512u);
    uint32_t cluster = le16(&boot[11]) * (boot[13] <= 128 ? boot[13] : 1u << (256 - boot[13]));
    uint64_t old_mft = le64(&boot[48]), old_mirror = le64(&boot[56]);

    uint64_t min = minimum_of(img);
    ASSERT_GT(min, 0u);
    ASSERT_LT(min, old_size);
    ntfs_resize_report r;
    ASSERT_EQ(resize_image(img, min, &r), 0) << r.message;
    EXPECT_STREQ(r.message, "");
    uint64_t new_clusters = (min / 512 - 1) * 512 / cluster;
    EXPECT_EQ(r.new_clusters, new_clusters);
    EXPECT_GT(r.old_clusters, r.new_clusters);
    EXPECT_GT(r.clusters_moved, 0u);
    EXPECT_GT(r.attributes_relocated, 0u);
    ASSERT_TRUE(set_file_size(img, min));
    EXPECT_TRUE(boot_sectors_describe(img, min));
    EXPECT_TRUE(oracles_accept(img));
    ASSERT_TRUE(snapshot(img, &after));
    EXPECT_EQ(snapshot_difference(before, after), "");

    /* What lay beyond the new end moved, the boot sector says where. */
    boot = read_at(img, 0, 512);
    ASSERT_EQ(boot.size(), 512u);
    if (old_mft >= new_clusters) {
        EXPECT_LT(le64(&boot[48]), new_clusters);
    }
    if (old_mirror >= new_clusters) {
        EXPECT_LT(le64(&boot[56]), new_clusters);
    }
    EXPECT_EQ(le64(&boot[56]) == old_mirror, old_mirror < new_clusters);

    /* Back to the old size. */
    ASSERT_TRUE(set_file_size(img, old_size));
    ASSERT_EQ(resize_image(img, old_size, &r), 0) << r.message;
    EXPECT_EQ(r.clusters_moved, 0u);
    EXPECT_EQ(r.old_clusters, new_clusters);
    EXPECT_TRUE(boot_sectors_describe(img, old_size));
    EXPECT_TRUE(oracles_accept(img));
    ASSERT_TRUE(snapshot(img, &after));
    EXPECT_EQ(snapshot_difference(before, after), "");
    /* The free space is whole again: a file as large as it fits. */
    wt::Mounted m(img, NTFS_MOUNT_READONLY);
    ASSERT_EQ(m.rc, 0);
    ntfs_statfs_info info;
    ASSERT_EQ(ntfs_statfs(m.vol, &info), 0);
    EXPECT_EQ(info.clusters, r.new_clusters);
    EXPECT_GT(info.free_clusters, info.clusters - (min / cluster));
}

std::string base_name(const ::testing::TestParamInfo<Base> &info)
{
    return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(Volumes, ResizeRoundTrip, ::testing::ValuesIn(kBases), base_name);

/* ---- the smallest size --------------------------------------------------------- */

struct MinCase {
    uint64_t clusters;
    uint64_t used;
    uint32_t cluster;
    uint64_t want;
};

TEST(ResizeMin, Formula)
{
    const MinCase cases[] = {
        {600000, 2560, 4096, 64 * MiB},          /* the formula stays below the floor */
        {600000, 262144, 4096, 1161822208ull},   /* 1160983040 rounded up to whole MiB */
        {200000, 105000, 65536, 7259291648ull},  /* 64 KiB clusters: 7258898944 rounded up */
        {600000, 0, 4096, 64 * MiB},
    };
    MemDevice mem(16 * MiB);
    ASSERT_EQ(ntfs_format(mem.dev(), nullptr), 0);
    ntfs_volume *vol = nullptr;
    ASSERT_EQ(ntfs_mount(mem.dev(), NTFS_MOUNT_READONLY, &vol), 0);
    uint64_t saved_clusters = vol->clusters;
    uint32_t saved_cluster = vol->cluster_size;
    for (const MinCase &c : cases) {
        vol->clusters = c.clusters;
        vol->cluster_size = c.cluster;
        vol->free_clusters = c.clusters - c.used;
        vol->free_known = 1;
        uint64_t min = 0;
        EXPECT_EQ(ntfs_resize_min(vol, &min), 0);
        EXPECT_EQ(min, c.want) << c.used << " clusters of " << c.cluster << " in use";
    }
    vol->clusters = saved_clusters;
    vol->cluster_size = saved_cluster;
    uint64_t min = 0;
    EXPECT_EQ(ntfs_resize_min(nullptr, &min), NTFS_EINVAL);
    EXPECT_EQ(ntfs_resize_min(vol, nullptr), NTFS_EINVAL);
    ntfs_unmount(vol);
}

/* ---- refusals -------------------------------------------------------------------- */

/* A small volume of ours with two files, mounted writable on a memory device. */
struct Small {
    std::unique_ptr<MemDevice> mem;
    ntfs_volume *vol = nullptr;
    uint64_t a = 0, b = 0;

    explicit Small(uint64_t size = 64 * MiB, uint64_t device = 0)
    {
        mem.reset(new MemDevice(device ? device : size));
        mem->dev()->size = size;
        ntfs_format_options o = {};
        o.format_time = 132000000000000000ull;
        o.serial = 7;
        EXPECT_EQ(ntfs_format(mem->dev(), &o), 0);
        mem->dev()->size = device ? device : size;
        EXPECT_EQ(ntfs_mount(mem->dev(), 0, &vol), 0);
        if (!vol)
            return;
        EXPECT_EQ(ntfs_create(vol, NTFS_ROOT_RECORD, "a.bin", 0, &a), 0);
        EXPECT_EQ(ntfs_create(vol, NTFS_ROOT_RECORD, "b.bin", 0, &b), 0);
        Bytes data = wt::random_bytes(1, 40000);
        EXPECT_EQ(ntfs_write(vol, a, 0, data.data(), data.size()), static_cast<int64_t>(data.size()));
        EXPECT_EQ(ntfs_write(vol, b, 0, data.data(), data.size()), static_cast<int64_t>(data.size()));
        EXPECT_EQ(ntfs_sync(vol), 0);
    }
    ~Small()
    {
        if (vol)
            ntfs_unmount(vol);
    }
};

TEST(ResizeRefusal, SizesAndGuards)
{
    Small s(64 * MiB, 80 * MiB);
    ASSERT_NE(s.vol, nullptr);
    ntfs_resize_report r;
    const char *small = "a volume cannot be that small (or has too many clusters for its cluster size)";
    EXPECT_EQ(ntfs_resize(s.vol, 15 * MiB, nullptr, nullptr, &r), NTFS_EINVAL);
    EXPECT_STREQ(r.message, small);
    EXPECT_EQ(ntfs_resize(s.vol, 0xFFFFFF, nullptr, nullptr, &r), NTFS_EINVAL);
    EXPECT_STREQ(r.message, small);
    EXPECT_EQ(ntfs_resize(s.vol, (1ull << 32) * 4096 + 4096, nullptr, nullptr, &r), NTFS_EINVAL);
    EXPECT_STREQ(r.message, small);

    /* The current size: nothing to do. */
    uint64_t writes = s.mem->count('w');
    EXPECT_EQ(ntfs_resize(s.vol, 64 * MiB, nullptr, nullptr, &r), 0);
    EXPECT_STREQ(r.message, "");
    EXPECT_EQ(r.old_clusters, r.new_clusters);
    EXPECT_EQ(s.mem->count('w'), writes);

    /* Larger than the device. */
    EXPECT_EQ(ntfs_resize(s.vol, 80 * MiB + 512, nullptr, nullptr, &r), NTFS_ENOSPC);
    EXPECT_STREQ(r.message, "the partition is not that large");

    EXPECT_EQ(ntfs_resize(nullptr, 32 * MiB, nullptr, nullptr, &r), NTFS_EINVAL);
    ntfs_set_soft_readonly(s.vol, 1);
    EXPECT_EQ(ntfs_resize(s.vol, 32 * MiB, nullptr, nullptr, &r), NTFS_EROFS);
    ntfs_set_soft_readonly(s.vol, 0);

    /* Under a BitLocker layer the layer's metadata must stay where it is. */
    ASSERT_EQ(ntfs_reserve_range(s.vol, 8 * MiB, 65536), 0);
    EXPECT_EQ(ntfs_resize(s.vol, 32 * MiB, nullptr, nullptr, &r), NTFS_EOPNOTSUPP);
    EXPECT_STREQ(r.message, "a volume inside BitLocker cannot be resized here; decrypt it in Windows first");
    s.vol->reserved_count = 0;

    /* A read-only mount. */
    ntfs_unmount(s.vol);
    s.vol = nullptr;
    ASSERT_EQ(ntfs_mount(s.mem->dev(), NTFS_MOUNT_READONLY, &s.vol), 0);
    EXPECT_EQ(ntfs_resize(s.vol, 32 * MiB, nullptr, nullptr, &r), NTFS_EROFS);
}

TEST(ResizeRefusal, NoRoomBelowTheNewEnd)
{
    Small s(64 * MiB);
    ASSERT_NE(s.vol, nullptr);
    Bytes big = wt::random_bytes(3, 30 * MiB);
    ASSERT_EQ(ntfs_write(s.vol, s.a, 0, big.data(), big.size()), static_cast<int64_t>(big.size()));
    ntfs_resize_report r;
    EXPECT_EQ(ntfs_resize(s.vol, 24 * MiB, nullptr, nullptr, &r), NTFS_ENOSPC);
    EXPECT_STREQ(r.message, "not enough free space below the new end to hold what lies beyond it");
    EXPECT_EQ(r.clusters_moved, 0u);
    EXPECT_EQ(s.vol->alloc_limit, 0u) << "the allocator is still limited";
    Bytes got;
    ASSERT_TRUE(wt::engine_read(s.vol, s.a, &got));
    EXPECT_TRUE(got == big);
}

TEST(ResizeRefusal, AClusterOfTwoFiles)
{
    Small s;
    ASSERT_NE(s.vol, nullptr);
    /* b's first run is pointed at a's clusters. */
    ntfs_attr *ha = nullptr;
    ASSERT_EQ(ntfs_attr_get(s.vol, s.a, NTFS_AT_DATA, &ha), 0);
    int64_t lcn = ha->rl.runs[0].lcn;
    ntfs_attr_put(s.vol, ha);
    ntfs_cache_entry *e = nullptr;
    ASSERT_EQ(ntfs_mft_get(s.vol, s.b, &e), 0);
    int off = ntfs_rec_find(s.vol, e->data, NTFS_AT_DATA, nullptr, 0);
    ASSERT_GT(off, 0);
    uint8_t *a = e->data + off;
    ntfs_runlist rl = {};
    uint32_t pairs = le16(a + NTFS_ATTR_PAIRS_OFFSET);
    ASSERT_EQ(ntfs_rl_decode(s.vol, &rl, a + pairs, ntfs_attr_length_of(a) - pairs, 0), 0);
    rl.runs[0].lcn = lcn;
    ASSERT_GT(ntfs_rl_encode(&rl, a + pairs, ntfs_attr_length_of(a) - pairs), 0);
    ntfs_rl_free(&rl);
    ntfs_cache_dirty(s.vol, e);
    ntfs_cache_put(s.vol, e);
    ntfs_acache_drop(s.vol, s.b);
    ASSERT_EQ(ntfs_sync(s.vol), 0);

    ntfs_repair_report check;
    ASSERT_EQ(ntfs_check(s.vol, &check), NTFS_EREPAIR);
    ASSERT_NE(std::string(check.problem).find("belongs to two files"), std::string::npos) << check.problem;
    ntfs_resize_report r;
    EXPECT_EQ(ntfs_resize(s.vol, 32 * MiB, nullptr, nullptr, &r), NTFS_EREPAIR);
    EXPECT_EQ(std::string(r.message), kTwoFilesMessagePrefix + std::string(check.problem));
}

TEST(ResizeRefusal, AFixableInconsistency)
{
    Small s;
    ASSERT_NE(s.vol, nullptr);
    /* A free cluster marked in use. */
    uint64_t free_cluster = ntfs_bitmap_next_clear(s.vol->bitmap, 100, s.vol->clusters);
    ntfs_bitmap_set_range(s.vol, free_cluster, 1, 1);
    ASSERT_EQ(ntfs_sync(s.vol), 0);
    ntfs_resize_report r;
    EXPECT_EQ(ntfs_resize(s.vol, 32 * MiB, nullptr, nullptr, &r), NTFS_EREPAIR);
    EXPECT_STREQ(r.message, "before resizing: the volume is not consistent; run Check and repair first");
}

/* ---- stopping ---------------------------------------------------------------------- */

int stop_at_first(void *user, uint64_t done, uint64_t total)
{
    int *calls = static_cast<int *>(user);
    ++*calls;
    EXPECT_GE(total, 1u);
    EXPECT_LE(done, total);
    return 1;
}

TEST(Resize, StoppedByProgressKeepsTheOldSize)
{
    Base b = kBases[0];
    std::string why;
    std::string base = filled_base(b, &why);
    if (base.empty() && !why.empty())
        GTEST_SKIP() << why;
    ASSERT_FALSE(base.empty());
    std::string img = readtest::scratch().file("stopped.img");
    ASSERT_TRUE(copy_image(base, img));
    Snapshot before, after;
    ASSERT_TRUE(snapshot(img, &before));
    uint64_t size = file_size(img);
    int calls = 0;
    ntfs_resize_report r;
    EXPECT_EQ(resize_image(img, 80 * MiB, &r, stop_at_first, &calls), NTFS_ECANCELED);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(r.attributes_relocated, 1u);
    EXPECT_TRUE(boot_sectors_describe(img, size));
    EXPECT_TRUE(oracles_accept(img));
    ASSERT_TRUE(snapshot(img, &after));
    EXPECT_EQ(snapshot_difference(before, after), "");
    wt::Mounted m(img, NTFS_MOUNT_READONLY);
    ASSERT_EQ(m.rc, 0);
    ntfs_repair_report check;
    EXPECT_EQ(ntfs_check(m.vol, &check), 0) << check.problem;
    EXPECT_EQ(ntfs_repair_changes(&check), 0u);
}

} // namespace

namespace {

/* $BadClus:$Bad of a mounted volume, decoded. */
ntfs_runlist bad_list(ntfs_volume *vol, uint64_t *highest)
{
    ntfs_runlist rl = {};
    ntfs_cache_entry *e = nullptr;
    EXPECT_EQ(ntfs_mft_get(vol, NTFS_REC_BADCLUS, &e), 0);
    const uint16_t bad[4] = {'$', 'B', 'a', 'd'};
    int off = ntfs_rec_find(vol, e->data, NTFS_AT_DATA, bad, 4);
    EXPECT_GT(off, 0);
    const uint8_t *a = e->data + off;
    uint32_t pairs = le16(a + NTFS_ATTR_PAIRS_OFFSET);
    EXPECT_EQ(ntfs_rl_decode(vol, &rl, a + pairs, ntfs_attr_length_of(a) - pairs, 0), 0);
    *highest = le64(a + NTFS_ATTR_HIGHEST_VCN);
    ntfs_cache_put(vol, e);
    return rl;
}

/* Bad clusters below the new end stay listed; those beyond leave with it. */
TEST(Resize, BadClustersBelowTheNewEndStayListed)
{
    Small s;
    ASSERT_NE(s.vol, nullptr);
    ntfs_volume *vol = s.vol;
    const uint64_t N = (32 * MiB / 512 - 1) * 512 / 4096;
    uint64_t lo = ntfs_bitmap_next_clear(vol->bitmap, 2000, N);
    uint64_t hi = ntfs_bitmap_next_clear(vol->bitmap, N + 500, vol->clusters);
    ASSERT_LT(lo, N);
    ASSERT_LT(hi, vol->clusters);

    /* List lo and hi as bad, as chkdsk would. */
    ntfs_runlist rl = {};
    ASSERT_EQ(ntfs_rl_append(&rl, NTFS_LCN_HOLE, lo), 0);
    ASSERT_EQ(ntfs_rl_append(&rl, static_cast<int64_t>(lo), 1), 0);
    ASSERT_EQ(ntfs_rl_append(&rl, NTFS_LCN_HOLE, hi - lo - 1), 0);
    ASSERT_EQ(ntfs_rl_append(&rl, static_cast<int64_t>(hi), 1), 0);
    ASSERT_EQ(ntfs_rl_append(&rl, NTFS_LCN_HOLE, vol->clusters - hi - 1), 0);
    ntfs_cache_entry *e = nullptr;
    ASSERT_EQ(ntfs_mft_get(vol, NTFS_REC_BADCLUS, &e), 0);
    const uint16_t bad[4] = {'$', 'B', 'a', 'd'};
    int off = ntfs_rec_find(vol, e->data, NTFS_AT_DATA, bad, 4);
    ASSERT_GT(off, 0);
    uint8_t pairs[64];
    int n = ntfs_rl_encode(&rl, pairs, sizeof pairs);
    ASSERT_GT(n, 0);
    uint32_t pairs_off = le16(e->data + off + NTFS_ATTR_PAIRS_OFFSET);
    ASSERT_EQ(ntfs_rec_resize_attr(vol, e->data, static_cast<uint32_t>(off), (pairs_off + n + 7) & ~7u), 0);
    std::memcpy(e->data + off + pairs_off, pairs, static_cast<size_t>(n));
    ntfs_cache_dirty(vol, e);
    ntfs_cache_put(vol, e);
    ntfs_rl_free(&rl);
    ntfs_acache_drop(vol, NTFS_REC_BADCLUS);
    ntfs_bitmap_set_range(vol, lo, 1, 1);
    ntfs_bitmap_set_range(vol, hi, 1, 1);
    vol->free_clusters -= 2;
    ASSERT_EQ(ntfs_sync(vol), 0);
    ntfs_repair_report check;
    ASSERT_EQ(ntfs_check(vol, &check), 0) << check.problem;
    ASSERT_EQ(ntfs_repair_changes(&check), 0u);

    ntfs_resize_report r;
    ASSERT_EQ(ntfs_resize(vol, 32 * MiB, nullptr, nullptr, &r), 0) << r.message;
    EXPECT_EQ(r.new_clusters, N);
    uint64_t highest = 0;
    rl = bad_list(vol, &highest);
    EXPECT_EQ(highest, N - 1);
    EXPECT_EQ(ntfs_rl_end(&rl), N);
    EXPECT_EQ(ntfs_rl_real_clusters(&rl), 1u);
    const ntfs_run *run = ntfs_rl_find(&rl, lo);
    ASSERT_NE(run, nullptr);
    EXPECT_EQ(run->lcn, static_cast<int64_t>(lo));
    ntfs_rl_free(&rl);
    /* Nothing was moved onto the bad cluster, and the bitmap still holds it. */
    EXPECT_TRUE(vol->bitmap[lo >> 3] & (1u << (lo & 7)));

    /* Growing back lists the bad cluster still, with a sparse tail. */
    s.mem->dev()->size = 64 * MiB;
    ntfs_unmount(vol);
    s.vol = nullptr;
    ASSERT_EQ(ntfs_mount(s.mem->dev(), 0, &s.vol), 0);
    ASSERT_EQ(ntfs_resize(s.vol, 64 * MiB, nullptr, nullptr, &r), 0) << r.message;
    rl = bad_list(s.vol, &highest);
    EXPECT_EQ(highest, s.vol->clusters - 1);
    EXPECT_EQ(ntfs_rl_real_clusters(&rl), 1u);
    ntfs_rl_free(&rl);
}

} // namespace
