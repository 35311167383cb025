/*
 * write_support.h -- images, oracles and small helpers shared by the
 * write-path tests (alloc, stream, writable mount and write faults).
 *
 * Volumes are made by mkntfs and filled by ntfscp or the ntfs-3g mount,
 * changed through the engine, and then judged by the ntfs-3g tools:
 * ntfsfix -n (boot sectors, $MFTMirr, $LogFile), ntfsresize -i -f (every
 * runlist against $Bitmap) and ntfscat (the bytes of each file). Base
 * images are made once per program in one scratch folder; each test works
 * on its own copy.
 */
#ifndef CORVANE_TEST_WRITE_SUPPORT_H
#define CORVANE_TEST_WRITE_SUPPORT_H

#include "image.h"
#include "ntfs_image.h"
#include "ntfs_internal.h"
#include "test_devices.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace wt {

using Bytes = std::vector<uint8_t>;

inline TempDir &scratch()
{
    static TempDir dir;
    return dir;
}

/* A new file name in the scratch folder. */
inline std::string fresh_path(const std::string &stem)
{
    static unsigned counter = 0;
    return scratch().file(stem + "-" + std::to_string(++counter) + ".img");
}

inline bool read_file(const std::string &path, Bytes *out)
{
    out->clear();
    FILE *f = fopen(path.c_str(), "rb");
    if (!f)
        return false;
    bool ok = fseek(f, 0, SEEK_END) == 0;
    long size = ok ? ftell(f) : -1;
    ok = ok && size >= 0 && fseek(f, 0, SEEK_SET) == 0;
    if (ok) {
        out->resize(static_cast<size_t>(size));
        ok = size == 0 || fread(out->data(), 1, out->size(), f) == out->size();
    }
    fclose(f);
    return ok;
}

inline bool write_file(const std::string &path, const void *data, size_t size)
{
    FILE *f = fopen(path.c_str(), "wb");
    if (!f)
        return false;
    bool ok = size == 0 || fwrite(data, 1, size, f) == size;
    return fclose(f) == 0 && ok;
}

inline bool write_file(const std::string &path, const Bytes &data)
{
    return write_file(path, data.data(), data.size());
}

inline bool copy_file(const std::string &from, const std::string &to)
{
    Bytes b;
    return read_file(from, &b) && write_file(to, b);
}

/* Repeatable pseudo-random bytes. */
inline Bytes random_bytes(uint64_t seed, size_t n)
{
    Bytes b(n);
    uint64_t x = seed * 0x9E3779B97F4A7C15ull + 0x1234567;
    for (size_t i = 0; i < n; i++) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        b[i] = static_cast<uint8_t>(x >> 24);
    }
    return b;
}

inline std::string as_string(const Bytes &b)
{
    return std::string(b.begin(), b.end());
}

/* ---- the tools ---------------------------------------------------------- */

inline bool tools_present()
{
    return have_ntfs_tools() && !find_tool("ntfsfix").empty() && !find_tool("ntfsresize").empty();
}

#define WT_REQUIRE_TOOLS()                                                                        \
    do {                                                                                          \
        if (!wt::tools_present())                                                                 \
            GTEST_SKIP() << "the ntfs-3g tools (mkntfs, ntfscp, ntfsfix, ntfsresize) are missing"; \
    } while (0)

#define WT_REQUIRE_FUSE()                                                              \
    do {                                                                               \
        WT_REQUIRE_TOOLS();                                                            \
        if (!have_fuse())                                                              \
            GTEST_SKIP() << "no usable FUSE here: the ntfs-3g mount cannot fill images"; \
    } while (0)

/* Runs a tool with its standard error merged into the output. */
inline int run_tool(const std::string &tool, const std::string &args, std::string *out)
{
    std::string t = find_tool(tool);
    if (t.empty())
        return -1;
    out->clear();
    return run_command("LC_ALL=C " + shell_quote(t) + " " + args + " 2>&1", out);
}

/* ntfsfix -n: boot sector, $MFT against $MFTMirr, $LogFile. */
inline ::testing::AssertionResult ntfsfix_ok(const std::string &img)
{
    std::string out;
    int rc = run_tool("ntfsfix", "-n " + shell_quote(img), &out);
    if (rc != 0)
        return ::testing::AssertionFailure() << "ntfsfix -n answered " << rc << ":\n" << out;
    return ::testing::AssertionSuccess();
}

/* ntfsresize -i -f: every runlist against $Bitmap (and the $MFT bitmap).
 * A full volume passes the accounting and then says it cannot shrink. */
inline ::testing::AssertionResult accounting_ok(const std::string &img)
{
    std::string out;
    int rc = run_tool("ntfsresize", "-i -f " + shell_quote(img), &out);
    bool full = out.find("Space in use") != std::string::npos && out.find("Volume is full") != std::string::npos;
    if (out.find("accounting failed") != std::string::npos || out.find("inconsistent") != std::string::npos ||
        (rc != 0 && !full))
        return ::testing::AssertionFailure() << "ntfsresize -i -f answered " << rc << ":\n" << out;
    return ::testing::AssertionSuccess();
}

/* Both volume checks. */
inline ::testing::AssertionResult volume_ok(const std::string &img)
{
    ::testing::AssertionResult a = ntfsfix_ok(img);
    if (!a)
        return a;
    return accounting_ok(img);
}

/* ntfscat of a path (and a named stream); false when it fails. */
inline bool cat(const std::string &img, const std::string &path, Bytes *out, const std::string &stream = "")
{
    std::string s;
    if (!oracle_cat(img, path, &s, stream))
        return false;
    out->assign(s.begin(), s.end());
    return true;
}

/* ntfsinfo -v -i N, or "" when it fails. */
inline std::string info(const std::string &img, uint64_t record)
{
    std::string out;
    if (run_tool("ntfsinfo", "-f -v -i " + std::to_string(record) + " " + shell_quote(img), &out) != 0)
        return "";
    return out;
}

/* ntfsinfo -v -F PATH, or "" when it fails. */
inline std::string info_file(const std::string &img, const std::string &path)
{
    std::string out;
    if (run_tool("ntfsinfo", "-f -v -F " + shell_quote(path) + " " + shell_quote(img), &out) != 0)
        return "";
    return out;
}

/* The record number of a path as ntfsinfo finds it; ~0 when it does not. */
inline uint64_t record_of_path(const std::string &img, const std::string &path)
{
    std::string out;
    if (run_tool("ntfsinfo", "-f -F " + shell_quote(path) + " " + shell_quote(img), &out) != 0)
        return ~0ull;
    size_t at = out.find("Dumping Inode ");
    return at == std::string::npos ? ~0ull : std::strtoull(out.c_str() + at + 14, nullptr, 10);
}

/* The part of an ntfsinfo dump that describes one attribute
 * ("$DATA", "$BITMAP", "$FILE_NAME" ...); the first one, or the one of
 * that name when `name` is given (ntfsinfo prints "Name: ..." lines). */
inline std::string info_attr(const std::string &dump, const std::string &attr, int nth = 0)
{
    std::string head = "Dumping attribute " + attr + " ";
    size_t at = 0;
    for (int i = 0; i <= nth; i++) {
        at = dump.find(head, i == 0 ? 0 : at + 1);
        if (at == std::string::npos)
            return "";
    }
    size_t end = dump.find("Dumping attribute ", at + head.size());
    if (end == std::string::npos)
        end = dump.find("End of inode", at);
    return dump.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

/* "Field:  123 (0x7b)" inside an ntfsinfo excerpt; ~0 when absent. */
inline uint64_t info_number(const std::string &text, const std::string &field)
{
    size_t at = text.find(field + ":");
    if (at == std::string::npos)
        return ~0ull;
    at += field.size() + 1;
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t'))
        at++;
    return std::strtoull(text.c_str() + at, nullptr, 10);
}

/* ---- images ------------------------------------------------------------- */

/*
 * Fixture images kept in the build folder, so that the test programs
 * ctest starts one per test do not make them again: `name` is made by
 * make(temporary path) unless it exists and is newer than every source
 * file named (paths below the source tree: the recipe). A lock makes
 * parallel programs make it once. Answers its path, or "".
 */
inline std::string cached_file(const std::string &name, const std::vector<std::string> &sources,
                               const std::function<bool(const std::string &tmp)> &make)
{
    static const std::string dir = [] {
        std::string d = std::string(CORVANE_BINARY_DIR) + "/test-images-write";
        mkdir(d.c_str(), 0755);
        return d;
    }();
    auto fresh = [&](const std::string &path) {
        struct stat st;
        bool ok = stat(path.c_str(), &st) == 0;
        for (const std::string &src : sources) {
            struct stat ss;
            if (ok && stat((std::string(CORVANE_SOURCE_DIR) + "/" + src).c_str(), &ss) == 0 &&
                ss.st_mtime >= st.st_mtime)
                ok = false;
        }
        return ok;
    };
    return make_cached(dir + "/" + name, fresh, make);
}

struct Geometry {
    uint64_t size = 16ull << 20;
    uint32_t cluster = 4096;
    uint32_t sector = 512;
    bool operator<(const Geometry &o) const
    {
        if (size != o.size)
            return size < o.size;
        return cluster != o.cluster ? cluster < o.cluster : sector < o.sector;
    }
};

inline void PrintTo(const Geometry &g, std::ostream *os)
{
    *os << g.size << " bytes, clusters of " << g.cluster << ", sectors of " << g.sector;
}

/* The bytes of a fresh mkntfs image (mkntfs runs once per geometry);
 * empty when mkntfs fails. */
inline const Bytes &mkntfs_bytes(Geometry g = {})
{
    static std::map<Geometry, Bytes> made;
    auto it = made.find(g);
    if (it == made.end()) {
        std::string name = "mkntfs-" + std::to_string(g.size) + "-" + std::to_string(g.cluster) + "-" +
                           std::to_string(g.sector) + ".img";
        std::string path = cached_file(name, {"tests/engine/write_support.h"}, [&](const std::string &tmp) {
            MkntfsOptions o;
            o.size = g.size;
            o.cluster_size = g.cluster;
            o.sector_size = g.sector;
            o.label = "wt";
            return make_ntfs_image(tmp, o);
        });
        Bytes b;
        if (path.empty() || !read_file(path, &b))
            b.clear();
        it = made.emplace(g, std::move(b)).first;
    }
    return it->second;
}

/* A fresh mkntfs image at a new path; "" when mkntfs fails. */
inline std::string new_image(Geometry g = {})
{
    const Bytes &b = mkntfs_bytes(g);
    std::string path = fresh_path("vol");
    return !b.empty() && write_file(path, b) ? path : "";
}

/* Copies a local buffer in as PATH with ntfscp. */
inline bool put_file(const std::string &img, const std::string &path, const Bytes &data)
{
    std::string local = scratch().file("ntfscp-source");
    if (!write_file(local, data))
        return false;
    std::string out;
    int rc = run_tool("ntfscp", "-f " + shell_quote(img) + " " + shell_quote(local) + " " + shell_quote(path), &out);
    if (rc != 0)
        fprintf(stderr, "ntfscp %s failed (%d):\n%s", path.c_str(), rc, out.c_str());
    return rc == 0;
}

/* Cluster geometry and the $Bitmap of an image, read by the ntfs-3g tools. */
struct ImageLayout {
    uint32_t cluster_size = 0;
    uint64_t clusters = 0;
    Bytes bitmap;
};

inline bool read_layout(const std::string &img, ImageLayout *out)
{
    Bytes boot;
    FILE *f = fopen(img.c_str(), "rb");
    if (!f)
        return false;
    boot.resize(512);
    bool ok = fread(boot.data(), 1, 512, f) == 512;
    fclose(f);
    if (!ok)
        return false;
    uint32_t sector = le16(&boot[11]);
    uint32_t spc = boot[13] <= 128 ? boot[13] : 1u << (256 - boot[13]);
    out->cluster_size = sector * spc;
    out->clusters = le64(&boot[40]) / spc;
    std::string s;
    std::string t = find_tool("ntfscat");
    if (run_command(shell_quote(t) + " -f -i 6 " + shell_quote(img) + " 2>/dev/null", &s) != 0)
        return false;
    out->bitmap.assign(s.begin(), s.end());
    return out->bitmap.size() * 8 >= out->clusters;
}

inline bool bit_of(const Bytes &bits, uint64_t n)
{
    return (bits[n >> 3] >> (n & 7)) & 1;
}

/* Fills every free cluster of an image with a pattern, so that a missing
 * zeroing shows up as pattern bytes in a file. Answers the clusters filled
 * (0 on failure). */
inline uint64_t fill_free_space(const std::string &img, uint8_t pattern = 0xA5)
{
    ImageLayout l;
    if (!read_layout(img, &l))
        return 0;
    FILE *f = fopen(img.c_str(), "r+b");
    if (!f)
        return 0;
    Bytes junk(l.cluster_size, pattern);
    uint64_t filled = 0;
    for (uint64_t c = 0; c < l.clusters; c++) {
        if (bit_of(l.bitmap, c))
            continue;
        if (fseek(f, static_cast<long>(c * l.cluster_size), SEEK_SET) != 0 ||
            fwrite(junk.data(), 1, junk.size(), f) != junk.size())
            break;
        filled++;
    }
    fclose(f);
    return filled;
}

/* ---- the engine on an image --------------------------------------------- */

/* A mounted volume's $Bitmap as stored, one bit a cluster, into *bits:
 * "", or what kept it from being read whole. */
inline std::string read_cluster_bitmap(ntfs_volume *vol, Bytes *bits)
{
    ntfs_attr *h = nullptr;
    if (ntfs_attr_open(vol, NTFS_REC_BITMAP, NTFS_AT_DATA, nullptr, 0, &h) != 0)
        return "$Bitmap unreadable";
    bits->resize((vol->clusters + 7) / 8);
    int64_t got = ntfs_attr_pread(vol, h, 0, bits->data(), bits->size());
    ntfs_attr_free(h);
    return got == static_cast<int64_t>(bits->size()) ? "" : "$Bitmap short";
}

/* A volume mounted through the engine on an image file, unmounted by the
 * destructor when the test did not. */
struct Mounted {
    std::unique_ptr<FileDevice> file;
    ntfs_volume *vol = nullptr;
    int rc = 0;

    Mounted(const std::string &img, uint32_t flags)
    {
        file.reset(new FileDevice(img, !(flags & NTFS_MOUNT_READONLY)));
        rc = file->ok() ? ntfs_mount(file->dev(), flags, &vol) : NTFS_EIO;
    }
    ~Mounted()
    {
        if (vol)
            ntfs_unmount(vol);
    }
    int unmount()
    {
        int r = ntfs_unmount(vol);
        vol = nullptr;
        return r;
    }
};

/* A volume mounted through the engine on a memory device. */
struct MemMounted {
    std::unique_ptr<MemDevice> mem;
    ntfs_volume *vol = nullptr;
    int rc = 0;

    explicit MemMounted(Bytes bytes) : mem(new MemDevice(std::move(bytes))) {}
    int mount(uint32_t flags)
    {
        rc = ntfs_mount(mem->dev(), flags, &vol);
        return rc;
    }
    ~MemMounted()
    {
        if (vol)
            ntfs_unmount(vol);
    }
    int unmount()
    {
        int r = ntfs_unmount(vol);
        vol = nullptr;
        return r;
    }
};

/* A read-only device over bytes the caller keeps (no copy). */
inline int view_read(void *ctx, uint64_t offset, void *buffer, uint64_t length)
{
    const Bytes *b = static_cast<const Bytes *>(ctx);
    if (offset > b->size() || length > b->size() - offset)
        return NTFS_EIO;
    std::memcpy(buffer, b->data() + offset, length);
    return 0;
}

inline ntfs_device view_device(const Bytes &bytes)
{
    ntfs_device d{};
    d.read = view_read;
    d.context = const_cast<Bytes *>(&bytes);
    d.size = bytes.size();
    return d;
}

/* A read-only mount of bytes in memory, unmounted by the destructor. */
struct View {
    ntfs_device dev;
    ntfs_volume *vol = nullptr;
    int rc;
    explicit View(const Bytes &bytes) : dev(view_device(bytes)) { rc = ntfs_mount(&dev, NTFS_MOUNT_READONLY, &vol); }
    ~View()
    {
        if (vol)
            ntfs_unmount(vol);
    }
    View(const View &) = delete;
    View &operator=(const View &) = delete;
};

/* Puts a memory device back to the given bytes (of its size) with no
 * fault armed and no calls recorded: cheaper than a new device when a
 * fault loop runs the same workload many times. */
inline void reset_device(MemDevice &mem, const Bytes &bytes)
{
    std::memcpy(mem.bytes().data(), bytes.data(), bytes.size());
    mem.clear_calls();
    mem.fail_writes_after(0);
    mem.fail_reads_after(0);
    mem.drop_writes_after(UINT64_MAX / 2);
}

/* Puts `copy` back to `bytes` and mounts it writable, repairing (with
 * force) what an interruption left: the mount's result, with the repair's
 * problem text in *problem when it mounted. */
inline int repairing_mount(MemDevice &copy, const Bytes &bytes, ntfs_volume **vol, std::string *problem)
{
    reset_device(copy, bytes);
    *vol = nullptr;
    int rc = ntfs_mount(copy.dev(), NTFS_MOUNT_REPAIR | NTFS_MOUNT_FORCE, vol);
    ntfs_repair_report report{};
    if (rc == 0)
        ntfs_repair_result(*vol, &report);
    *problem = rc == 0 ? report.problem : ntfs_mount_reason();
    return rc;
}

inline uint64_t record_of(ntfs_volume *vol, const std::string &path)
{
    uint64_t rec = 0;
    return ntfs_path_lookup(vol, path.c_str(), &rec) == 0 ? rec : ~0ull;
}

/* The whole unnamed $DATA of a file as the engine reads it. */
inline bool engine_read(ntfs_volume *vol, uint64_t record, Bytes *out)
{
    ntfs_stat st;
    if (ntfs_getattr(vol, record, &st) < 0)
        return false;
    out->assign(st.size, 0);
    int64_t n = st.size ? ntfs_read(vol, record, 0, out->data(), st.size) : 0;
    return n == static_cast<int64_t>(st.size);
}

/* UTF-16 of an ASCII name, for named streams. */
inline std::vector<uint16_t> u16(const std::string &ascii)
{
    return std::vector<uint16_t>(ascii.begin(), ascii.end());
}

/* ---- a model of one stream ------------------------------------------------ */

struct Model {
    Bytes data;
    void write(uint64_t offset, const Bytes &b)
    {
        if (b.empty())
            return;
        if (offset + b.size() > data.size())
            data.resize(offset + b.size(), 0);
        std::memcpy(data.data() + offset, b.data(), b.size());
    }
    void truncate(uint64_t size) { data.resize(size, 0); }
};

/* First differing offset of two buffers, for readable failures. */
inline std::string first_difference(const Bytes &want, const Bytes &got)
{
    if (want == got)
        return "equal";
    size_t n = want.size() < got.size() ? want.size() : got.size();
    size_t i = 0;
    while (i < n && want[i] == got[i])
        i++;
    char buf[160];
    snprintf(buf, sizeof buf, "sizes %zu (want) and %zu (got); first difference at %zu", want.size(), got.size(), i);
    std::string s = buf;
    if (i < n) {
        snprintf(buf, sizeof buf, ": want 0x%02x got 0x%02x", want[i], got[i]);
        s += buf;
    }
    return s;
}

/* ---- raw records in an image -------------------------------------------- */

/* The byte offset of record n in an image whose $MFT starts at mft_cluster
 * and is contiguous up to n (mkntfs volumes are). */
inline uint64_t record_offset(uint64_t mft_cluster, uint32_t cluster, uint64_t n, uint32_t record_size = 1024)
{
    return mft_cluster * cluster + n * record_size;
}

/* Reads, decodes, lets a callback edit and re-encodes one record of an
 * image in place (both the $MFT and, for records 0 to 3, the $MFTMirr copy). */
template <typename Edit>
bool edit_record(Bytes &image, uint64_t n, Edit edit)
{
    uint32_t sector = le16(&image[11]);
    uint32_t spc = image[13] <= 128 ? image[13] : 1u << (256 - image[13]);
    uint32_t cluster = sector * spc;
    int8_t rs = static_cast<int8_t>(image[64]);
    uint32_t record_size = rs > 0 ? rs * cluster : 1u << -rs;
    std::vector<uint64_t> places = {le64(&image[48]) * cluster + n * record_size};
    if (n <= 3)
        places.push_back(le64(&image[56]) * cluster + n * record_size);
    for (uint64_t at : places) {
        if (at + record_size > image.size())
            return false;
        Bytes rec(image.begin() + static_cast<long>(at), image.begin() + static_cast<long>(at + record_size));
        if (ntfs_fixup_decode(rec.data(), record_size, "FILE") != 0)
            return false;
        edit(rec.data());
        Bytes enc(record_size);
        ntfs_fixup_encode(rec.data(), enc.data(), record_size);
        std::memcpy(&image[at], enc.data(), record_size);
    }
    return true;
}

/* The offset of the first attribute of a type in a decoded record; 0 when none. */
inline uint32_t find_attr(const uint8_t *rec, uint32_t type)
{
    uint32_t off = le16(rec + NTFS_REC_ATTRS_OFFSET);
    while (off + 8 <= 1024 && le32(rec + off) != NTFS_AT_END) {
        if (le32(rec + off) == type)
            return off;
        uint32_t len = le32(rec + off + 4);
        if (len == 0)
            return 0;
        off += len;
    }
    return 0;
}

} // namespace wt

#endif
