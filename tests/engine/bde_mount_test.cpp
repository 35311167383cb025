/*
 * bde_mount_test.cpp -- whole NTFS volumes mounted through the BitLocker
 * layer: every file listed and read, and files written through the layer
 * read back after the volume is unlocked again.
 *
 * The Windows-made images of the fixtures folder carry real BitLocker
 * metadata, protectors and volume keys, but they are cut down to what a
 * key check needs: the first 32 KiB of the volume, the three metadata
 * copies and the volume header. Everything else, the $MFT included, is
 * zeros on disk, so the NTFS volume Windows made there cannot be mounted.
 * To mount a whole volume under each image's own keys and cipher, a volume
 * that ntfs-3g made and filled is written into the image through the layer
 * (unlocked with the image's exported key), below the first metadata copy
 * so that no metadata area is touched. The decrypted volume is then read
 * back through the layer and checked against that volume byte for byte,
 * against ntfsls on the decrypted dump, and file by file against an ntfs-3g
 * mount of the dump.
 *
 * No key stretching here: the images' volume keys are known.
 */
#include "fixtures.h"
#include "image.h"
#include "need_made.h"
#include "ntfs_image.h"
#include "test_devices.h"

#include "ntfs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <unistd.h>
#include <vector>

namespace {

struct BdeImage {
    const char *file;
    const char *blob; /* the volume key as exported (method, length, 0, key) */
};

const BdeImage images[] = {
    {"aes_128", "0280100084c3a3157e5f21dee140005220bc940e"},
    {"aes_128_diffuser",
     "0080400010730f695df62a49cd3aa1b1c9ae3edf2229c338a3740830e2b19d2b"
     "83f9cada268af0e0613921085edc89e1b804de354fd265acf4e5c410b47764bb9565666b"},
    {"aes-xts_128", "048020004eb949c473f0edfc379ad041670ddb9c4da0abdb4482a2c8bb47250493aa1ed5"},
    {"recovery_password", "048020009a9948cb808a66b275415e599f853060bfa922afd8d3e09c61568dafa32d2611"},
};

void PrintTo(const BdeImage &b, std::ostream *os) { *os << b.file; }

/* The NTFS volume put inside: 16 MiB, which ends well below the first
 * metadata copy of every image (the lowest starts at 33 MiB). */
const uint64_t INNER_SIZE = 16ull << 20;
const uint64_t CHUNK = 1ull << 20;

std::vector<uint8_t> hex(const std::string &s)
{
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < s.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoul(s.substr(i, 2), nullptr, 16)));
    return out;
}

std::string slurp(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

/* One scratch folder per program for the shared inner volume. */
TempDir &scratch()
{
    static TempDir dir;
    return dir;
}

/* The volume ntfs-3g makes and fills once per program; "" with the reason
 * when the tools or FUSE are missing. */
const std::string &inner_volume(std::string *why)
{
    static std::string path, reason;
    static bool tried = false;
    if (!tried) {
        tried = true;
        std::string image = scratch().file("inner.img");
        MkntfsOptions o;
        o.size = INNER_SIZE;
        o.label = "Inside";
        reason = make_varied_image(image, o, 7);
        if (reason.empty())
            path = image;
    }
    *why = reason;
    return path;
}

/* An image's handle, unlocked with its exported key, and its device. */
struct Unlocked {
    FileDevice raw;
    ntfs_bde *bde = nullptr;
    ntfs_device dev{};
    int rc = -1;

    Unlocked(const std::string &path, const BdeImage &image, bool writable) : raw(path, writable)
    {
        if (!raw.ok())
            return;
        std::vector<uint8_t> blob = hex(image.blob);
        if ((rc = ntfs_bde_open(raw.dev(), &bde)) != 0)
            return;
        if ((rc = ntfs_bde_unlock_key(bde, blob.data(), blob.size())) != 0)
            return;
        rc = ntfs_bde_device(bde, writable ? 1 : 0, &dev);
    }
    ~Unlocked() { ntfs_bde_close(bde); }
};

/* Writes the whole inner volume (zeros included) through the layer. */
void put_inside(const std::string &path, const BdeImage &image, const std::string &inner)
{
    Unlocked u(path, image, true);
    ASSERT_EQ(u.rc, 0);
    ASSERT_NE(u.dev.write, nullptr);
    int in = open(inner.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(in, 0);
    std::vector<uint8_t> buf(CHUNK);
    for (uint64_t at = 0; at < INNER_SIZE; at += CHUNK) {
        ASSERT_EQ(pread(in, buf.data(), CHUNK, static_cast<off_t>(at)), static_cast<ssize_t>(CHUNK));
        ASSERT_EQ(u.dev.write(u.dev.context, at, buf.data(), CHUNK), 0) << "at " << at;
    }
    close(in);
    ASSERT_EQ(u.dev.flush(u.dev.context), 0);
}

/* The decrypted first INNER_SIZE bytes, read through the layer, as a file. */
void dump_inside(const std::string &path, const BdeImage &image, const std::string &dest)
{
    Unlocked u(path, image, false);
    ASSERT_EQ(u.rc, 0);
    int out = open(dest.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(out, 0);
    std::vector<uint8_t> buf(CHUNK);
    for (uint64_t at = 0; at < INNER_SIZE; at += CHUNK) {
        ASSERT_EQ(u.dev.read(u.dev.context, at, buf.data(), CHUNK), 0) << "at " << at;
        ASSERT_EQ(pwrite(out, buf.data(), CHUNK, static_cast<off_t>(at)), static_cast<ssize_t>(CHUNK));
    }
    ASSERT_EQ(close(out), 0);
}

struct Listed {
    std::string path;
    uint64_t record;
    bool dir;
    uint64_t size;
    bool operator<(const Listed &o) const { return std::tie(path, record) < std::tie(o.path, o.record); }
    bool operator==(const Listed &o) const
    {
        return path == o.path && record == o.record && dir == o.dir && size == o.size;
    }
};

std::ostream &operator<<(std::ostream &os, const Listed &l)
{
    return os << l.path << " #" << l.record << (l.dir ? " dir" : " file") << " " << l.size;
}

struct WalkState {
    std::vector<ntfs_dirent> entries;
    std::vector<std::string> names;
};

int collect(void *user, const ntfs_dirent *e, char *, uint64_t)
{
    WalkState *w = static_cast<WalkState *>(user);
    w->entries.push_back(*e);
    w->names.emplace_back(e->name, e->name_length);
    return 0;
}

/* Every name under dir through the engine, as ntfsls lists them. */
void walk(ntfs_volume *vol, uint64_t dir, const std::string &prefix, std::vector<Listed> *out, int depth = 0)
{
    ASSERT_LT(depth, 64);
    WalkState w;
    ASSERT_EQ(ntfs_readdir(vol, dir, 0, collect, &w), 0) << prefix;
    for (size_t i = 0; i < w.entries.size(); i++) {
        const ntfs_dirent &e = w.entries[i];
        std::string path = prefix + "/" + w.names[i];
        ntfs_stat st;
        ASSERT_EQ(ntfs_getattr(vol, e.record, &st), 0) << path;
        bool is_dir = st.kind == NTFS_KIND_DIR;
        out->push_back({path, e.record, is_dir, is_dir ? 0 : st.size});
        if (is_dir)
            walk(vol, e.record, path, out, depth + 1);
    }
}

std::string read_all(ntfs_volume *vol, uint64_t record, uint64_t size)
{
    std::string data(size, '\0');
    uint64_t done = 0;
    while (done < size) {
        int64_t n = ntfs_read(vol, record, done, data.data() + done, size - done);
        if (n <= 0)
            return "<read failed at " + std::to_string(done) + ": " + std::to_string(n) + ">";
        done += static_cast<uint64_t>(n);
    }
    return data;
}

/* Mounts the decrypted volume read-only, lists it and reads every file;
 * compares with ntfsls on the dump and with an ntfs-3g mount of the dump. */
void expect_same_as_ntfs3g(const std::string &path, const BdeImage &image, const std::string &dump,
                           const std::string &mountpoint)
{
    Unlocked u(path, image, false);
    ASSERT_EQ(u.rc, 0);
    ntfs_volume *vol = nullptr;
    ASSERT_EQ(ntfs_mount(&u.dev, NTFS_MOUNT_READONLY, &vol), 0);
    std::vector<Listed> ours;
    walk(vol, 5, "", &ours);

    std::vector<OracleEntry> oracle;
    ASSERT_TRUE(oracle_list(dump, &oracle));
    std::vector<Listed> theirs;
    for (const OracleEntry &e : oracle)
        theirs.push_back({e.path, e.record, e.dir, e.dir ? 0 : e.size});
    std::sort(ours.begin(), ours.end());
    std::sort(theirs.begin(), theirs.end());
    EXPECT_EQ(ours, theirs);
    ASSERT_GT(ours.size(), 10u);

    NtfsMount mount(dump, mountpoint, "ro");
    ASSERT_TRUE(mount.ok());
    size_t files = 0;
    for (const Listed &l : ours) {
        if (l.dir)
            continue;
        std::string expected = slurp(mount.path() + l.path);
        EXPECT_EQ(expected.size(), l.size) << l.path;
        EXPECT_TRUE(read_all(vol, l.record, l.size) == expected) << l.path << " differs";
        files++;
    }
    EXPECT_GT(files, 10u);
    EXPECT_TRUE(mount.unmount());
    EXPECT_EQ(ntfs_unmount(vol), 0);
}

std::string pattern(size_t n, uint32_t seed)
{
    std::string s(n, '\0');
    uint32_t x = seed;
    for (size_t i = 0; i < n; i++) {
        x = x * 1103515245u + 12345u;
        s[i] = static_cast<char>(x >> 16);
    }
    return s;
}

class BdeMount : public testing::TestWithParam<BdeImage> {};

TEST_P(BdeMount, WholeVolumeListsReadsAndTakesWrites)
{
    const BdeImage &image = GetParam();
    if (fixtures_dir().empty())
        GTEST_SKIP() << "the fixtures folder is absent";
    std::string why;
    const std::string &inner = inner_volume(&why);
    NEED_MADE(!inner.empty(), true, "the inner volume: " << why);

    TempDir dir;
    std::string path = dir.file(std::string(image.file) + ".bin");
    ASSERT_TRUE(unpack_fixture(std::string("bitlocker/") + image.file + ".bin.gz", path));
    ASSERT_NO_FATAL_FAILURE(put_inside(path, image, inner));

    /* The layer gives back exactly the volume ntfs-3g wrote. */
    std::string dump = dir.file("dump.img");
    ASSERT_NO_FATAL_FAILURE(dump_inside(path, image, dump));
    EXPECT_TRUE(slurp(dump) == slurp(inner)) << "the decrypted volume differs from what was written";
    ASSERT_NO_FATAL_FAILURE(expect_same_as_ntfs3g(path, image, dump, dir.file("mnt")));

    /* Writing through the layer: a folder, a resident and a non-resident
     * file, and a file of the volume rewritten in place. */
    const std::string big = pattern(300 * 1024 + 11, 0xB17), small = "written through BitLocker\n";
    uint64_t target = 0;
    {
        Unlocked u(path, image, true);
        ASSERT_EQ(u.rc, 0);
        ntfs_volume *vol = nullptr;
        ASSERT_EQ(ntfs_mount(&u.dev, NTFS_MOUNT_REPAIR, &vol), 0);
        uint64_t folder = 0, a = 0, b = 0;
        ASSERT_EQ(ntfs_create(vol, 5, "written", 1, &folder), 0);
        ASSERT_EQ(ntfs_create(vol, folder, "big.bin", 0, &a), 0);
        ASSERT_EQ(ntfs_write(vol, a, 0, big.data(), big.size()), static_cast<int64_t>(big.size()));
        ASSERT_EQ(ntfs_create(vol, folder, "small.txt", 0, &b), 0);
        ASSERT_EQ(ntfs_write(vol, b, 0, small.data(), small.size()), static_cast<int64_t>(small.size()));
        ASSERT_EQ(ntfs_path_lookup(vol, "/data/exact.bin", &target), 0);
        ASSERT_EQ(ntfs_write(vol, target, 4096, big.data(), 8192), 8192);
        ASSERT_EQ(ntfs_unmount(vol), 0);
    }
    {
        std::string again = dir.file("again.img");
        ASSERT_NO_FATAL_FAILURE(dump_inside(path, image, again));
        std::string got;
        ASSERT_TRUE(oracle_cat(again, "/written/big.bin", &got));
        EXPECT_TRUE(got == big);
        ASSERT_TRUE(oracle_cat(again, "/written/small.txt", &got));
        EXPECT_EQ(got, small);
        std::string before, after;
        ASSERT_TRUE(oracle_cat(inner, "/data/exact.bin", &before));
        ASSERT_TRUE(oracle_cat(again, "/data/exact.bin", &after));
        ASSERT_EQ(after.size(), before.size());
        before.replace(4096, 8192, big.substr(0, 8192));
        EXPECT_TRUE(after == before);
        /* ntfs-3g finds every cluster accounted for. */
        std::string report;
        EXPECT_EQ(run_command(shell_quote(find_tool("ntfsresize")) + " -i -f " + shell_quote(again) + " 2>&1",
                              &report),
                  0)
            << report;
        EXPECT_EQ(report.find("inconsistent"), std::string::npos) << report;
    }
    /* And the engine reads them back through a fresh unlock. */
    Unlocked u(path, image, false);
    ASSERT_EQ(u.rc, 0);
    ntfs_volume *vol = nullptr;
    ASSERT_EQ(ntfs_mount(&u.dev, NTFS_MOUNT_READONLY, &vol), 0);
    uint64_t record = 0;
    ASSERT_EQ(ntfs_path_lookup(vol, "/written/big.bin", &record), 0);
    EXPECT_TRUE(read_all(vol, record, big.size()) == big);
    ASSERT_EQ(ntfs_path_lookup(vol, "/written/small.txt", &record), 0);
    EXPECT_EQ(read_all(vol, record, small.size()), small);
    EXPECT_EQ(ntfs_unmount(vol), 0);
}

/* As shipped, an image unlocks and its boot sector decrypts, but its $MFT
 * lies in the part that was cut away: the mount fails cleanly. The image
 * is first extended with zeros to the size its boot sector claims (it is
 * cut short), so that the mount gets past the boot sector's size check. */
TEST_P(BdeMount, ShippedImageFailsToMountCleanly)
{
    const BdeImage &image = GetParam();
    if (fixtures_dir().empty())
        GTEST_SKIP() << "the fixtures folder is absent";
    TempDir dir;
    std::string path = dir.file(std::string(image.file) + ".bin");
    ASSERT_TRUE(unpack_fixture(std::string("bitlocker/") + image.file + ".bin.gz", path));
    ASSERT_EQ(truncate(path.c_str(), 128896 * 512), 0);
    Unlocked u(path, image, false);
    ASSERT_EQ(u.rc, 0);
    uint8_t boot[512];
    ASSERT_EQ(u.dev.read(u.dev.context, 0, boot, sizeof boot), 0);
    ASSERT_EQ(std::memcmp(boot + 3, "NTFS    ", 8), 0);
    uint64_t sectors = 0;
    std::memcpy(&sectors, boot + 0x28, 8);
    EXPECT_EQ(sectors, 128895u);
    ntfs_volume *vol = nullptr;
    EXPECT_EQ(ntfs_mount(&u.dev, NTFS_MOUNT_READONLY, &vol), NTFS_EIO);
    EXPECT_EQ(vol, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Images, BdeMount, testing::ValuesIn(images),
                         [](const testing::TestParamInfo<BdeImage> &info) {
                             std::string name = info.param.file;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

} // namespace
