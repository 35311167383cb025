/*
 * read_images.h -- images and helpers shared by the read-path tests
 * (device, mft, record, attr, mount, dir and readpath tests) and by other
 * engine tests that read the same volumes.
 *
 * The images that take time to make (the Windows-made volumes cut out of
 * their disk images, volumes filled through the ntfs-3g mount) are made
 * once and kept under the build folder in test-images/, because ctest runs
 * every test in a process of its own: a file lock makes concurrent test
 * processes wait for the one making an image, and an image older than the
 * sources that describe it is made again. Those files are shared: open
 * them read-only; tests that edit bytes copy an image into a MemDevice.
 * Small mkntfs images are made per process in a temporary folder.
 */
#ifndef CORVANE_TEST_READ_IMAGES_H
#define CORVANE_TEST_READ_IMAGES_H

#include "fixtures.h"
#include "image.h"
#include "ntfs_image.h"
#include "ntfs_internal.h"
#include "test_devices.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace readtest {

using Bytes = std::vector<uint8_t>;

/* The program's scratch folder (removed when the program ends). */
inline TempDir &scratch()
{
    static TempDir dir;
    return dir;
}

inline bool read_file(const std::string &path, Bytes *out)
{
    out->clear();
    FILE *f = fopen(path.c_str(), "rb");
    if (!f)
        return false;
    struct stat st;
    bool ok = fstat(fileno(f), &st) == 0;
    if (ok) {
        out->resize(static_cast<size_t>(st.st_size));
        ok = fread(out->data(), 1, out->size(), f) == out->size();
    }
    fclose(f);
    return ok;
}

inline bool write_file(const std::string &path, const std::string &data)
{
    FILE *f = fopen(path.c_str(), "wb");
    if (!f)
        return false;
    bool ok = fwrite(data.data(), 1, data.size(), f) == data.size();
    return fclose(f) == 0 && ok;
}

/* ---- the shared image cache --------------------------------------------- */

inline const std::string &cache_dir()
{
    static std::string dir = [] {
        const char *env = std::getenv("CORVANE_TEST_IMAGES");
        std::string d = env && *env ? std::string(env) : std::string(CORVANE_BINARY_DIR) + "/test-images";
        mkdir(d.c_str(), 0755);
        return d;
    }();
    return dir;
}

/* True when path exists and is not older than any of the inputs. */
inline bool fresh_file(const std::string &path, const std::vector<std::string> &inputs)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        return false;
    for (const std::string &in : inputs) {
        struct stat is;
        if (stat(in.c_str(), &is) == 0 && is.st_mtime > st.st_mtime)
            return false;
    }
    return true;
}

/*
 * The cached file `name`: made by make(temporary path) unless a fresh one
 * exists. Answers its path, or "" when it cannot be made. The lock is
 * held while making, so parallel test processes make it once.
 */
inline std::string cached_image(const std::string &name, const std::vector<std::string> &inputs,
                                const std::function<bool(const std::string &tmp)> &make)
{
    return make_cached(cache_dir() + "/" + name, [&](const std::string &path) { return fresh_file(path, inputs); },
                       make);
}

/* The sources that decide what the filled images hold. */
inline std::vector<std::string> fill_sources()
{
    return {std::string(CORVANE_SOURCE_DIR) + "/tests/support/ntfs_image.cpp",
            std::string(CORVANE_SOURCE_DIR) + "/tests/engine/read_images.h"};
}

/* ---- Windows-made volumes --------------------------------------------- */

struct WindowsVolume {
    std::string path;  /* the NTFS partition alone, as a file (shared: read-only) */
    std::string label; /* as the fixtures' README gives it */
};

/*
 * "ntfs-ptrn" or "ntfs-lastaccess": the volume cut out of the disk image
 * in one pass over the decompressed stream. Empty path when the fixtures
 * are absent or cannot be unpacked.
 */
inline const WindowsVolume &windows_volume(const std::string &name)
{
    static std::map<std::string, WindowsVolume> done;
    auto it = done.find(name);
    if (it != done.end())
        return it->second;
    WindowsVolume &v = done[name];
    v.label = name == "ntfs-ptrn" ? "Slack" : "Last access";
    std::string dir = fixtures_dir();
    if (dir.empty())
        return v;
    std::string source = dir + "/ntfs/" + name + ".raw.gz";
    if (access(source.c_str(), R_OK) != 0)
        return v;
    v.path = cached_image(name + ".vol", {source}, [&](const std::string &out) {
        /* The partition table first (a few bytes of the stream), then the
         * partition alone. */
        std::string mbr = scratch().file(name + ".mbr");
        if (run_command("gzip -dc " + shell_quote(source) + " 2>/dev/null | head -c 512 > " + shell_quote(mbr)) != 0)
            return false;
        PartitionExtent part{};
        if (!mbr_partition(mbr, 0, &part))
            return false;
        std::string cmd = "gzip -dc " + shell_quote(source) +
                          " | dd bs=1M iflag=fullblock,skip_bytes,count_bytes conv=sparse status=none skip=" +
                          std::to_string(part.offset) + " count=" + std::to_string(part.size) +
                          " of=" + shell_quote(out);
        struct stat st;
        return run_command(cmd) == 0 && stat(out.c_str(), &st) == 0 && static_cast<uint64_t>(st.st_size) == part.size;
    });
    return v;
}

#define NEED_WINDOWS_VOLUME(var, name)                                                   \
    const ::readtest::WindowsVolume &var = ::readtest::windows_volume(name);             \
    if (var.path.empty())                                                                \
    GTEST_SKIP() << "the Windows-made fixture " name " is not available (../shared/fixtures)"

#define NEED_NTFS_TOOLS()                                                                \
    if (!have_ntfs_tools())                                                              \
    GTEST_SKIP() << "the ntfs-3g tools (mkntfs, ntfsinfo, ntfsls, ntfscat) are not installed"

#define NEED_FUSE()                                                                      \
    if (!have_fuse())                                                                    \
    GTEST_SKIP() << "FUSE mounts with ntfs-3g do not work here"

/* ---- mkntfs images ---------------------------------------------------- */

inline std::string geometry_key(const MkntfsOptions &o)
{
    return std::to_string(o.size) + "-" + std::to_string(o.sector_size) + "-" + std::to_string(o.cluster_size) +
           "-" + std::to_string(o.record_size) + "-" + o.label;
}

/* A fresh mkntfs image of that geometry, made once per program; "" on failure. */
inline std::string mkntfs_image(const MkntfsOptions &o)
{
    static std::map<std::string, std::string> done;
    std::string key = geometry_key(o);
    auto it = done.find(key);
    if (it != done.end())
        return it->second;
    std::string path = scratch().file("mk-" + key + ".img");
    if (!make_ntfs_image(path, o))
        path.clear();
    done[key] = path;
    return path;
}

/* The small image most hand-edit tests start from: 8 MiB, 4 KiB clusters. */
inline MkntfsOptions small_options()
{
    MkntfsOptions o;
    o.size = 8ull << 20;
    o.label = "ReadTest";
    return o;
}

/* The bytes of an image, read once per path. */
inline const Bytes &image_bytes(const std::string &path)
{
    static std::map<std::string, Bytes> done;
    auto it = done.find(path);
    if (it != done.end())
        return it->second;
    Bytes &b = done[path];
    read_file(path, &b);
    return b;
}

/* ---- volumes filled through the ntfs-3g mount --------------------------- */

/*
 * fill_varied_tree, then:
 *   /thousands/n0000_<name>.txt .. n2999_...   3000 names, each file holding
 *                                              its name and "\n" (when asked for)
 *   /case/a, /case/A, /case/Ärger, /case/äRGER  names equal under $UpCase;
 *                                              each file holds its own name
 * varied_records is the $MFT record count after the varied tree, before
 * the thousands: records below it hold the varied layouts.
 */
struct FilledImage {
    std::string path;
    uint64_t varied_records = 0;
};

inline const char *const kCaseNames[] = {"a", "A", "\xC3\x84rger", "\xC3\xA4RGER"};
enum { kThousands = 3000 };

inline std::string thousands_name(unsigned i)
{
    char buf[64];
    snprintf(buf, sizeof buf, "n%04u_some_longer_file_name_%u.txt", i, i * 7919 % 10007);
    return buf;
}

inline bool fill_extras(const std::string &root, bool thousands)
{
    if (mkdir((root + "/thousands").c_str(), 0755) != 0 || mkdir((root + "/case").c_str(), 0755) != 0)
        return false;
    for (unsigned i = 0; thousands && i < kThousands; i++) {
        std::string name = thousands_name(i);
        if (!write_file(root + "/thousands/" + name, name + "\n"))
            return false;
    }
    for (const char *name : kCaseNames)
        if (!write_file(root + "/case/" + name, std::string(name) + "\n"))
            return false;
    return true;
}

/* A 96 MiB volume of that geometry, filled through the ntfs-3g mount (needs
 * FUSE); without `thousands` the folder /thousands stays empty. */
inline const FilledImage &filled_image(uint32_t cluster, uint32_t sector = 512, bool thousands = true)
{
    static std::map<std::string, FilledImage> done;
    std::string key = std::to_string(cluster) + "-" + std::to_string(sector) + (thousands ? "-t" : "");
    auto it = done.find(key);
    if (it != done.end())
        return it->second;
    FilledImage &f = done[key];
    std::string name = "filled-" + key + ".img";
    std::string records_file = cache_dir() + "/" + name + ".records";
    f.path = cached_image(name, fill_sources(), [&](const std::string &tmp) {
        MkntfsOptions o;
        o.size = 96ull << 20;
        o.cluster_size = cluster;
        o.sector_size = sector;
        o.label = "Filled";
        std::string mnt = scratch().file("mnt-" + key);
        if (!make_ntfs_image(tmp, o))
            return false;
        {
            NtfsMount m(tmp, mnt);
            if (!m.ok() || !fill_varied_tree(m.path(), 20261214) || !m.unmount())
                return false;
        }
        uint64_t varied = 0;
        {
            FileDevice dev(tmp, false);
            ntfs_volume *vol = nullptr;
            if (!dev.ok() || ntfs_mount(dev.dev(), NTFS_MOUNT_READONLY, &vol) != 0)
                return false;
            varied = vol->record_count;
            ntfs_unmount(vol);
        }
        NtfsMount m(tmp, mnt);
        return m.ok() && fill_extras(m.path(), thousands) && m.unmount() &&
               write_file(records_file, std::to_string(varied));
    });
    Bytes records;
    if (!f.path.empty() && read_file(records_file, &records))
        f.varied_records = std::strtoull(std::string(records.begin(), records.end()).c_str(), nullptr, 10);
    if (f.varied_records == 0)
        f.path.clear();
    return f;
}

/*
 * An 8 MiB volume for index edits (needs FUSE):
 *   /big/f000.txt .. f199.txt   200 names: a root node over INDX blocks;
 *                               each file holds its name
 *   /sub/inner.txt              "inner\n"
 *   /case/a, /case/A            "a\n", "A\n"
 */
inline const std::string &dir_image()
{
    static std::string path;
    static bool tried = false;
    if (tried)
        return path;
    tried = true;
    path = cached_image("dirs.img", fill_sources(), [](const std::string &tmp) {
        MkntfsOptions o;
        o.size = 8ull << 20;
        o.label = "Dirs";
        if (!make_ntfs_image(tmp, o))
            return false;
        NtfsMount m(tmp, scratch().file("mnt-dirs"));
        bool ok = m.ok() && mkdir((m.path() + "/big").c_str(), 0755) == 0 &&
                  mkdir((m.path() + "/sub").c_str(), 0755) == 0 && mkdir((m.path() + "/case").c_str(), 0755) == 0 &&
                  write_file(m.path() + "/sub/inner.txt", "inner\n") && write_file(m.path() + "/case/a", "a\n") &&
                  write_file(m.path() + "/case/A", "A\n");
        for (int i = 0; ok && i < 200; i++) {
            char name[32];
            snprintf(name, sizeof name, "f%03d.txt", i);
            ok = write_file(m.path() + "/big/" + name, name);
        }
        return m.unmount() && ok;
    });
    return path;
}

/* ---- mounted volumes -------------------------------------------------- */

/* A read-only engine mount, unmounted by the destructor. */
struct Mounted {
    ntfs_volume *vol = nullptr;
    int rc = 0;
    Mounted() = default;
    explicit Mounted(const ntfs_device *dev, uint32_t flags = NTFS_MOUNT_READONLY)
    {
        rc = ntfs_mount(dev, flags, &vol);
        if (rc < 0)
            vol = nullptr;
    }
    ~Mounted() { reset(); }
    Mounted(const Mounted &) = delete;
    Mounted &operator=(const Mounted &) = delete;
    void reset()
    {
        if (vol)
            ntfs_unmount(vol);
        vol = nullptr;
    }
    ntfs_volume *operator->() const { return vol; }
    operator ntfs_volume *() const { return vol; }
};

/* ---- raw edits of an image in memory ---------------------------------- */

/*
 * Where the $MFT lies on an image: geometry and the $MFT runlist, taken
 * from one engine mount. Lets a test read and rewrite whole records of a
 * MemDevice (fixups decoded for the edit and encoded again).
 */
struct MftMap {
    uint32_t record_size = 0;
    uint32_t cluster_shift = 0;
    uint64_t mft_cluster = 0;
    uint64_t mftmirr_cluster = 0;
    uint64_t record_count = 0;
    std::vector<ntfs_run> runs;

    bool load(const ntfs_device *dev)
    {
        Mounted m(dev);
        if (!m.vol)
            return false;
        record_size = m->record_size;
        cluster_shift = m->cluster_shift;
        mft_cluster = m->mft_cluster;
        mftmirr_cluster = m->mftmirr_cluster;
        record_count = m->record_count;
        runs.assign(m->mft_rl.runs, m->mft_rl.runs + m->mft_rl.count);
        return true;
    }

    /* Device offset of byte `at` of the $MFT's data (UINT64_MAX when unmapped). */
    uint64_t device_offset(uint64_t at) const
    {
        uint64_t vcn = at >> cluster_shift;
        for (const ntfs_run &r : runs)
            if (vcn >= r.vcn && vcn < r.vcn + r.length && r.lcn >= 0)
                return ((static_cast<uint64_t>(r.lcn) + (vcn - r.vcn)) << cluster_shift) +
                       (at & ((1ull << cluster_shift) - 1));
        return UINT64_MAX;
    }

    /* Copies record n (raw, fixups applied) out of or into the device bytes. */
    bool raw(Bytes &disk, uint64_t n, uint8_t *buf, bool write) const
    {
        uint64_t cluster = 1ull << cluster_shift;
        uint64_t at = n * record_size;
        for (uint64_t done = 0; done < record_size;) {
            uint64_t off = device_offset(at + done);
            if (off == UINT64_MAX)
                return false;
            uint64_t piece = cluster - ((at + done) & (cluster - 1));
            if (piece > record_size - done)
                piece = record_size - done;
            if (off + piece > disk.size())
                return false;
            if (write)
                std::memcpy(disk.data() + off, buf + done, piece);
            else
                std::memcpy(buf + done, disk.data() + off, piece);
            done += piece;
        }
        return true;
    }

    /* Decodes record n, lets fn edit the plain bytes, encodes and stores it. */
    bool edit(Bytes &disk, uint64_t n, const std::function<void(uint8_t *)> &fn) const
    {
        Bytes rec(record_size), out(record_size);
        if (!raw(disk, n, rec.data(), false) || ntfs_fixup_decode(rec.data(), record_size, "FILE") != 0)
            return false;
        fn(rec.data());
        ntfs_fixup_encode(rec.data(), out.data(), record_size);
        return raw(disk, n, out.data(), true);
    }

    /* The plain (decoded) bytes of record n. */
    Bytes plain(Bytes &disk, uint64_t n) const
    {
        Bytes rec(record_size);
        if (!raw(disk, n, rec.data(), false) || ntfs_fixup_decode(rec.data(), record_size, "FILE") != 0)
            rec.clear();
        return rec;
    }
};

/* ---- hand-made attributes ----------------------------------------------- */

/* A resident attribute record (name at 24, value 8-aligned after it). */
inline Bytes make_resident(uint32_t type, const std::u16string &name, const void *value, uint32_t length,
                           uint16_t instance = 0)
{
    uint32_t value_offset = (24 + 2 * static_cast<uint32_t>(name.size()) + 7) & ~7u;
    uint32_t total = (value_offset + length + 7) & ~7u;
    Bytes a(total);
    put32(a.data(), type);
    put32(a.data() + 4, total);
    a[9] = static_cast<uint8_t>(name.size());
    put16(a.data() + 10, 24);
    put16(a.data() + 14, instance);
    put32(a.data() + 16, length);
    put16(a.data() + 20, static_cast<uint16_t>(value_offset));
    if (!name.empty())
        std::memcpy(a.data() + 24, name.data(), 2 * name.size());
    if (length)
        std::memcpy(a.data() + value_offset, value, length);
    return a;
}

inline Bytes make_resident(uint32_t type, const std::u16string &name, const std::string &value, uint16_t instance = 0)
{
    return make_resident(type, name, value.data(), static_cast<uint32_t>(value.size()), instance);
}

struct NonResident {
    uint32_t type = NTFS_AT_DATA;
    std::u16string name;
    uint16_t flags = 0;
    uint8_t compression_unit = 0;
    uint64_t lowest_vcn = 0;
    uint64_t highest_vcn = 0;
    uint64_t allocated = 0;
    uint64_t size = 0;
    uint64_t initialized = 0;
    uint64_t compressed = 0;
    bool with_compressed_field = false; /* mapping pairs at 72, compressed size at 64 */
    std::vector<ntfs_run> runs;         /* lcn NTFS_LCN_HOLE for sparse runs */
    uint16_t instance = 0;
};

/* A non-resident attribute record with its runs encoded as mapping pairs. */
inline Bytes make_nonresident(const NonResident &n)
{
    ntfs_runlist rl{};
    for (const ntfs_run &r : n.runs)
        ntfs_rl_push(&rl, r.vcn, r.lcn, r.length);
    Bytes pairs(16 + 20 * n.runs.size());
    int len = ntfs_rl_encode(&rl, pairs.data(), pairs.size());
    ntfs_rl_free(&rl);
    if (len < 0)
        return Bytes();
    uint32_t name_offset = n.with_compressed_field ? 72 : 64;
    uint32_t pairs_offset = (name_offset + 2 * static_cast<uint32_t>(n.name.size()) + 7) & ~7u;
    uint32_t total = (pairs_offset + static_cast<uint32_t>(len) + 7) & ~7u;
    Bytes a(total);
    put32(a.data(), n.type);
    put32(a.data() + 4, total);
    a[8] = 1;
    a[9] = static_cast<uint8_t>(n.name.size());
    put16(a.data() + 10, static_cast<uint16_t>(name_offset));
    put16(a.data() + 12, n.flags);
    put16(a.data() + 14, n.instance);
    put64(a.data() + 16, n.lowest_vcn);
    put64(a.data() + 24, n.highest_vcn);
    put16(a.data() + 32, static_cast<uint16_t>(pairs_offset));
    a[34] = n.compression_unit;
    put64(a.data() + 40, n.allocated);
    put64(a.data() + 48, n.size);
    put64(a.data() + 56, n.initialized);
    if (n.with_compressed_field)
        put64(a.data() + 64, n.compressed);
    if (!n.name.empty())
        std::memcpy(a.data() + name_offset, n.name.data(), 2 * n.name.size());
    std::memcpy(a.data() + pairs_offset, pairs.data(), static_cast<size_t>(len));
    return a;
}

/* Puts an attribute just before the end marker of a plain record (the
 * caller keeps the type order); false when it does not fit. */
inline bool append_attr(uint8_t *rec, const Bytes &attr)
{
    uint32_t used = le32(rec + NTFS_REC_BYTES_IN_USE);
    if (attr.empty() || used + attr.size() > le32(rec + NTFS_REC_BYTES_ALLOCATED)) {
        ADD_FAILURE() << "the attribute does not fit the record";
        return false;
    }
    uint32_t end = le16(rec + NTFS_REC_ATTRS_OFFSET);
    while (le32(rec + end) != NTFS_AT_END)
        end += le32(rec + end + NTFS_ATTR_LENGTH);
    std::memmove(rec + end + attr.size(), rec + end, used - end);
    std::memcpy(rec + end, attr.data(), attr.size());
    put32(rec + NTFS_REC_BYTES_IN_USE, used + static_cast<uint32_t>(attr.size()));
    return true;
}

/* Offset of the first attribute of type (and name) in a plain record, or 0. */
inline uint32_t find_attr(const uint8_t *rec, uint32_t type, const std::u16string &name = u"")
{
    uint32_t off = le16(rec + NTFS_REC_ATTRS_OFFSET);
    uint32_t used = le32(rec + NTFS_REC_BYTES_IN_USE);
    while (off + 8 <= used && le32(rec + off) != NTFS_AT_END) {
        const uint8_t *a = rec + off;
        if (le32(a) == type && a[NTFS_ATTR_NAME_LENGTH] == name.size() &&
            std::memcmp(a + le16(a + NTFS_ATTR_NAME_OFFSET), name.data(), 2 * name.size()) == 0)
            return off;
        uint32_t len = le32(a + NTFS_ATTR_LENGTH);
        if (len == 0)
            return 0;
        off += len;
    }
    return 0;
}

/*
 * A device that forwards to another and checks that every transfer
 * respects its block size (the engine must split unaligned requests).
 */
struct AlignedDevice {
    ntfs_device dev{};
    const ntfs_device *inner = nullptr;
    bool misaligned = false;
    uint64_t reads = 0;

    AlignedDevice(const ntfs_device *under, uint32_t block_size) : inner(under)
    {
        dev = *under;
        dev.context = this;
        dev.read = read_cb;
        dev.write = under->write ? write_cb : nullptr;
        dev.flush = under->flush ? flush_cb : nullptr;
        dev.block_size = block_size;
    }
    AlignedDevice(const AlignedDevice &) = delete;
    AlignedDevice &operator=(const AlignedDevice &) = delete;

    void check(uint64_t offset, uint64_t length)
    {
        uint64_t bs = dev.block_size;
        /* The device's last block may be short. */
        if (offset % bs != 0 || (length % bs != 0 && offset + length != dev.size))
            misaligned = true;
    }
    static int read_cb(void *ctx, uint64_t offset, void *buffer, uint64_t length)
    {
        AlignedDevice *d = static_cast<AlignedDevice *>(ctx);
        d->check(offset, length);
        d->reads++;
        return d->inner->read(d->inner->context, offset, buffer, length);
    }
    static int write_cb(void *ctx, uint64_t offset, const void *buffer, uint64_t length)
    {
        AlignedDevice *d = static_cast<AlignedDevice *>(ctx);
        d->check(offset, length);
        return d->inner->write(d->inner->context, offset, buffer, length);
    }
    static int flush_cb(void *ctx)
    {
        AlignedDevice *d = static_cast<AlignedDevice *>(ctx);
        return d->inner->flush(d->inner->context);
    }
};

/* ---- running the oracles side by side ------------------------------------ */

/* Calls fn(0) .. fn(n - 1) on a few threads (each call runs one tool). */
inline void parallel_for(size_t n, const std::function<void(size_t)> &fn)
{
    std::atomic<size_t> next{0};
    std::vector<std::thread> threads;
    size_t count = std::min<size_t>(8, std::max<size_t>(1, std::thread::hardware_concurrency()));
    for (size_t t = 0; t < count && t < n; t++)
        threads.emplace_back([&] {
            for (size_t i = next++; i < n; i = next++)
                fn(i);
        });
    for (std::thread &t : threads)
        t.join();
}

/* ---- engine walks -------------------------------------------------------- */

struct ListedEntry {
    uint64_t record;
    std::string name;
    uint8_t kind;
    uint8_t name_space;
    uint64_t size;
    uint64_t position;
    uint64_t next;
};

/* Lists a directory from a position; stop_after > 0 stops after that many. */
inline int list_dir(ntfs_volume *vol, uint64_t dir, std::vector<ListedEntry> *out, uint64_t start = 0,
                    size_t stop_after = 0)
{
    struct Ctx {
        std::vector<ListedEntry> *out;
        size_t stop_after;
    } ctx{out, stop_after};
    out->clear();
    return ntfs_readdir(
        vol, dir, start,
        [](void *user, const ntfs_dirent *e, char *, uint64_t) -> int {
            Ctx *c = static_cast<Ctx *>(user);
            c->out->push_back({e->record, std::string(e->name, e->name_length), e->kind, e->name_space, e->size,
                               e->position, e->next});
            return c->stop_after && c->out->size() >= c->stop_after ? 1 : 0;
        },
        &ctx);
}

/* Reads a whole file's unnamed data through ntfs_read in pieces of `chunk`. */
inline int64_t read_all(ntfs_volume *vol, uint64_t record, std::string *out, uint64_t chunk = 1 << 20)
{
    out->clear();
    ntfs_stat st;
    int rc = ntfs_getattr(vol, record, &st);
    if (rc < 0)
        return rc;
    std::string buf(chunk, '\0');
    uint64_t at = 0;
    for (;;) {
        int64_t n = ntfs_read(vol, record, at, buf.data(), chunk);
        if (n < 0)
            return n;
        if (n == 0)
            break;
        out->append(buf.data(), static_cast<size_t>(n));
        at += static_cast<uint64_t>(n);
    }
    return static_cast<int64_t>(out->size());
}

} // namespace readtest

#endif
