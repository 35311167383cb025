/*
 * check, repair, fragmentation and defrag: their report lines and exit
 * codes on clean, damaged and dirty volumes (mkntfs and Windows-made), the
 * repair a writing mount runs by itself, and the progress, cancel and map
 * files of a defragmentation.
 *
 * Damage is made by hand in the image's bytes (the dirty bit, a stray
 * $Bitmap bit, a torn record), so the tool meets volumes it did not write;
 * the ntfs-3g tools then judge what repair and defrag left.
 */
#include "harness.h"

#include "fixtures.h"
#include "image.h"
#include "ntfs_image.h"
#include "test_devices.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <random>

namespace {

const uint64_t MiB = 1ull << 20;
typedef unsigned long long ull;

/* ---- images and their bytes ------------------------------------------------ */

std::string fresh_volume(const TempDir &tmp, const std::string &name, uint64_t size = 16 * MiB)
{
    if (!have_ntfs_tools())
        return "";
    MkntfsOptions o;
    o.size = size;
    std::string path = tmp.file(name);
    if (make_ntfs_image(path, o))
        return path;
    ADD_FAILURE() << "the ntfs-3g tools are here, yet mkntfs could not make " << name;
    return "";
}

/* A copy of the Windows-made volume, or "" without the fixtures. */
std::string windows_volume(const TempDir &tmp, const std::string &name)
{
    std::string cut = fixture_volume("ntfs/ntfs-lastaccess.raw.gz");
    if (cut.empty())
        return "";
    std::string copy = tmp.file(name);
    return copy_into(cut, copy, 0) ? copy : "";
}

/* Bytes of an image, read and written at offsets. */
struct Image {
    std::string path;
    uint32_t cluster = 0, record = 0;
    uint64_t mft = 0, mirror = 0; /* byte offsets */

    bool open(const std::string &p)
    {
        path = p;
        std::string boot = bytes(0, 512);
        if (boot.size() != 512)
            return false;
        const uint8_t *b = reinterpret_cast<const uint8_t *>(boot.data());
        uint32_t sector = le16(b + 11);
        uint32_t spc = b[13] > 0x80 ? 1u << (256 - b[13]) : b[13];
        cluster = sector * spc;
        int8_t cpr = static_cast<int8_t>(b[64]);
        record = cpr > 0 ? cpr * cluster : 1u << -cpr;
        mft = le64(b + 48) * cluster;
        mirror = le64(b + 56) * cluster;
        return cluster != 0;
    }
    std::string bytes(uint64_t at, size_t n) const
    {
        std::ifstream f(path, std::ios::binary);
        f.seekg(static_cast<std::streamoff>(at));
        std::string s(n, '\0');
        f.read(s.data(), static_cast<std::streamsize>(n));
        s.resize(static_cast<size_t>(f.gcount()));
        return s;
    }
    bool put(uint64_t at, const std::string &s) const { return write_at(path, at, s.data(), s.size()); }

    /* Record n (of the first 16, which lie in $MFT's first run) with its
     * fixups undone; false when they do not match. */
    bool read_record(uint64_t base, uint32_t n, std::string *out) const
    {
        *out = bytes(base + static_cast<uint64_t>(n) * record, record);
        uint8_t *r = reinterpret_cast<uint8_t *>(out->data());
        if (out->size() != record || std::memcmp(r, "FILE", 4) != 0)
            return false;
        uint16_t usa = le16(r + 4), count = le16(r + 6);
        for (uint16_t i = 1; i < count; i++) {
            uint8_t *end = r + i * 512 - 2;
            if (std::memcmp(end, r + usa, 2) != 0)
                return false;
            std::memcpy(end, r + usa + 2 * i, 2);
        }
        return true;
    }
    bool write_record(uint64_t base, uint32_t n, std::string rec) const
    {
        uint8_t *r = reinterpret_cast<uint8_t *>(rec.data());
        uint16_t usa = le16(r + 4), count = le16(r + 6);
        for (uint16_t i = 1; i < count; i++) {
            uint8_t *end = r + i * 512 - 2;
            std::memcpy(r + usa + 2 * i, end, 2);
            std::memcpy(end, r + usa, 2);
        }
        return put(base + static_cast<uint64_t>(n) * record, rec);
    }
    /* Offset of the first attribute of type in a decoded record, or 0. */
    static uint32_t find_attr(const std::string &rec, uint32_t type)
    {
        const uint8_t *r = reinterpret_cast<const uint8_t *>(rec.data());
        for (uint32_t off = le16(r + 20); off + 8 <= rec.size();) {
            uint32_t t = le32(r + off), len = le32(r + off + 4);
            if (t == 0xFFFFFFFF || len == 0)
                break;
            if (t == type)
                return off;
            off += len;
        }
        return 0;
    }

    /* Sets or clears the dirty bit of $Volume (record 3) in $MFT and its mirror. */
    bool set_dirty(bool dirty) const
    {
        for (uint64_t base : {mft, mirror}) {
            std::string rec;
            if (!read_record(base, 3, &rec))
                return false;
            uint32_t a = find_attr(rec, 0x70);
            if (a == 0)
                return false;
            uint8_t *v = reinterpret_cast<uint8_t *>(rec.data()) + a + le16(reinterpret_cast<uint8_t *>(rec.data()) + a + 20);
            uint16_t flags = static_cast<uint16_t>((le16(v + 10) & ~1u) | (dirty ? 1u : 0u));
            v[10] = static_cast<uint8_t>(flags);
            v[11] = static_cast<uint8_t>(flags >> 8);
            if (!write_record(base, 3, rec))
                return false;
        }
        return true;
    }

    /* Sets one $Bitmap bit of a free cluster in the middle of the volume;
     * answers that cluster, or 0. */
    uint64_t mark_free_cluster() const
    {
        std::string rec;
        if (!read_record(mft, 6, &rec))
            return 0;
        uint32_t a = find_attr(rec, 0x80);
        const uint8_t *r = reinterpret_cast<const uint8_t *>(rec.data());
        if (a == 0 || r[a + 8] == 0)
            return 0;
        /* The first run of the mapping pairs: the bitmap's first cluster. */
        const uint8_t *pairs = r + a + le16(r + a + 32);
        uint32_t len_size = pairs[0] & 15, off_size = pairs[0] >> 4;
        int64_t lcn = 0;
        for (uint32_t i = 0; i < off_size; i++)
            lcn |= static_cast<int64_t>(pairs[1 + len_size + i]) << (8 * i);
        if (off_size && (pairs[len_size + off_size] & 0x80))
            lcn -= 1ll << (8 * off_size);
        uint64_t at = static_cast<uint64_t>(lcn) * cluster;
        uint64_t data_size = le64(r + a + 48);
        std::string bits = bytes(at, data_size);
        for (size_t i = bits.size() / 2; i < bits.size(); i++) {
            if (bits[i] == 0 && (i + 1 >= bits.size() || bits[i + 1] == 0) && bits[i - 1] == 0) {
                return put(at + i, std::string(1, '\x01')) ? i * 8 : 0;
            }
        }
        return 0;
    }

    /* Breaks record n's first update-sequence check. */
    bool tear_record(uint32_t n) const
    {
        uint64_t at = mft + static_cast<uint64_t>(n) * record + 510;
        std::string b = bytes(at, 1);
        b[0] = static_cast<char>(b[0] ^ 0xFF);
        return put(at, b);
    }
};

/* What the engine's own check says of an image (read-only mount). */
int engine_check(const std::string &image, ntfs_repair_report *r)
{
    FileDevice dev(image, false);
    ntfs_volume *vol = nullptr;
    int rc = dev.ok() ? ntfs_mount(dev.dev(), NTFS_MOUNT_READONLY, &vol) : NTFS_EIO;
    if (rc < 0)
        return rc;
    rc = ntfs_check(vol, r);
    ntfs_unmount(vol);
    return rc;
}

/* The nine report lines as the tool prints them. */
std::string report_lines(const ntfs_repair_report &r)
{
    char b[1024];
    std::snprintf(b, sizeof b,
                  "  records read:               %llu (%llu files, %llu directories)\n"
                  "  clusters marked but unused: %llu\n"
                  "  clusters used but unmarked: %llu\n"
                  "  record bitmap bits wrong:   %u\n"
                  "  unreadable records:         %u\n"
                  "  extent records unowned:     %u\n"
                  "  files without a folder:     %u\n"
                  "  entries sharing a name:     %u\n"
                  "  directory indexes to redo:  %u\n",
                  static_cast<ull>(r.records), static_cast<ull>(r.files), static_cast<ull>(r.directories),
                  static_cast<ull>(r.clusters_released), static_cast<ull>(r.clusters_claimed), r.record_bits_fixed,
                  r.unreadable_records, r.stray_extents, r.orphans_adopted, r.duplicates_renamed,
                  r.directories_rebuilt);
    return b;
}

/* The value of "key:" in a report, or "". */
std::string field(const std::string &report, const std::string &key)
{
    for (const std::string &line : lines_of(report)) {
        std::string l = line.substr(line.find_first_not_of(' ') == std::string::npos ? 0 : line.find_first_not_of(' '));
        if (l.compare(0, key.size() + 1, key + ":") == 0) {
            size_t v = l.find_first_not_of(' ', key.size() + 1);
            return v == std::string::npos ? "" : l.substr(v);
        }
    }
    return "";
}

bool ntfsfix_accepts(const std::string &image)
{
    std::string out;
    int rc = run_command(shell_quote(find_tool("ntfsfix")) + " -n " + shell_quote(image) + " 2>&1", &out);
    if (rc != 0)
        ADD_FAILURE() << "ntfsfix -n:\n" << out;
    return rc == 0;
}

/* ntfsresize's cluster accounting: true when it finds the bitmap right. */
bool clusters_account(const std::string &image)
{
    std::string out;
    run_command(shell_quote(find_tool("ntfsresize")) + " -i -f " + shell_quote(image) + " 2>&1", &out);
    return out.find("You might resize at") != std::string::npos;
}

/* The ntfs-3g mount takes the volume (it refuses one left dirty). */
bool ntfs3g_mounts(const TempDir &tmp, const std::string &image)
{
    if (!have_fuse())
        return true;
    NtfsMount m(image, tmp.file("mnt"));
    return m.ok() && m.unmount();
}

/* ---- check and repair ------------------------------------------------------ */

TEST(VeskalCheck, CleanVolumesReadConsistent)
{
    TempDir tmp;
    std::vector<std::string> images;
    std::string fresh = fresh_volume(tmp, "fresh.img");
    if (fresh.empty())
        GTEST_SKIP() << "the ntfs-3g tools are not installed";
    images.push_back(fresh);
    std::string why;
    std::string varied = varied_volume(&why);
    if (!varied.empty())
        images.push_back(varied);
    std::string windows = fixture_volume("ntfs/ntfs-lastaccess.raw.gz");
    if (!windows.empty())
        images.push_back(windows);
    for (const std::string &image : images) {
        SCOPED_TRACE(image);
        std::string before = file_digest(image);
        ntfs_repair_report r;
        ASSERT_EQ(0, engine_check(image, &r));
        ToolResult t = run_tool({image, "check"});
        EXPECT_EQ(0, t.code);
        EXPECT_EQ(report_lines(r) + "consistent\n", t.out);
        EXPECT_EQ("", t.err);
        EXPECT_GE(r.directories, 2u);
        EXPECT_EQ(before, file_digest(image)) << "check wrote to the target";
        /* repair on a consistent volume changes nothing it reports. */
        if (image == fresh) {
            t = run_tool({image, "repair"});
            EXPECT_EQ(0, t.code);
            EXPECT_EQ("consistent, nothing to repair:\n" + report_lines(r), t.out);
            EXPECT_EQ("", t.err);
        }
    }
}

TEST(VeskalCheck, FixableDamageIsReportedThenRepaired)
{
    TempDir tmp;
    std::vector<std::string> images;
    std::string fresh = fresh_volume(tmp, "stray.img");
    if (fresh.empty())
        GTEST_SKIP() << "the ntfs-3g tools are not installed";
    images.push_back(fresh);
    std::string windows = windows_volume(tmp, "windows.img");
    if (!windows.empty())
        images.push_back(windows);
    for (const std::string &image : images) {
        SCOPED_TRACE(image);
        Image img;
        ASSERT_TRUE(img.open(image));
        ASSERT_NE(0u, img.mark_free_cluster());
        EXPECT_FALSE(clusters_account(image)) << "ntfsresize does not see the stray bit";
        std::string before = file_digest(image);

        ToolResult t = run_tool({image, "check"});
        EXPECT_EQ(1, t.code);
        std::vector<std::string> lines = lines_of(t.out);
        ASSERT_EQ(10u, lines.size()) << t.out;
        EXPECT_EQ("  clusters marked but unused: 1", lines[1]);
        EXPECT_EQ("inconsistent: \"repair\" would fix the above", lines[9]);
        EXPECT_EQ("", t.err);
        EXPECT_EQ(before, file_digest(image));

        t = run_tool({image, "repair"});
        EXPECT_EQ(0, t.code) << t.err;
        EXPECT_EQ("", t.err);
        lines = lines_of(t.out);
        ASSERT_EQ(10u, lines.size()) << t.out;
        EXPECT_EQ("repaired:", lines[0]);
        EXPECT_EQ("  clusters marked but unused: 1", lines[2]);

        t = run_tool({image, "check"});
        EXPECT_EQ(0, t.code);
        EXPECT_EQ("consistent", lines_of(t.out).back());
        EXPECT_TRUE(clusters_account(image));
        EXPECT_TRUE(ntfsfix_accepts(image));
        EXPECT_TRUE(ntfs3g_mounts(tmp, image));
    }
    if (windows.empty())
        GTEST_SKIP() << "ran on an mkntfs volume only: the Windows-made fixtures are not available";
}

TEST(VeskalCheck, DamageRepairDoesNotMend)
{
    TempDir tmp;
    std::string image = fresh_volume(tmp, "torn.img");
    if (image.empty())
        GTEST_SKIP() << "the ntfs-3g tools are not installed";
    Image img;
    ASSERT_TRUE(img.open(image));
    ASSERT_TRUE(img.tear_record(9)); /* $Secure: the mount itself never reads it */
    ntfs_repair_report r;
    ASSERT_EQ(NTFS_EREPAIR, engine_check(image, &r));
    ASSERT_NE('\0', r.problem[0]);
    /* ntfs-3g refuses the volume now: the names are compared through ls. */
    ToolResult names_before = run_tool({image, "ls", "-R", "/"});
    ASSERT_EQ(0, names_before.code);

    ToolResult t = run_tool({image, "check"});
    EXPECT_EQ(2, t.code);
    EXPECT_EQ(std::string("damaged: ") + r.problem + "\n", t.out);
    EXPECT_EQ("", t.err);

    t = run_tool({image, "repair"});
    EXPECT_EQ(1, t.code);
    EXPECT_EQ("", t.out);
    EXPECT_EQ(std::string("veskal: damage this tool does not repair: ") + r.problem + "\nNothing was changed.\n",
              t.err);
    EXPECT_EQ(names_before.out, run_tool({image, "ls", "-R", "/"}).out);

    /* Dirty as well: a writing mount's own repair refuses it. */
    ASSERT_TRUE(img.set_dirty(true));
    std::string before = file_digest(image);
    t = run_tool({"--force", image, "mkdir", "/x"});
    EXPECT_EQ(1, t.code);
    EXPECT_EQ("veskal: " + image +
                  " was not unmounted cleanly and has damage this tool does not repair.\n"
                  "Nothing was changed. Run \"chkdsk /f\" on it in Windows. (\"check\" says what is wrong.)\n",
              t.err);
    EXPECT_EQ(before, file_digest(image));
}

/* A volume left dirty: refused without --force when its $LogFile holds a
 * clean shutdown (as Windows leaves it), repaired by the mount otherwise. */
TEST(VeskalCheck, WritingMountRepairsDirtyVolumes)
{
    TempDir tmp;
    std::string fresh = fresh_volume(tmp, "dirty.img");
    if (fresh.empty())
        GTEST_SKIP() << "the ntfs-3g tools are not installed";
    Image img;
    ASSERT_TRUE(img.open(fresh));
    ASSERT_TRUE(img.set_dirty(true));

    /* repair on it: the mount did the work and told it; nothing more. */
    ToolResult t = run_tool({fresh, "repair"});
    EXPECT_EQ(0, t.code);
    EXPECT_EQ("", t.out);
    ntfs_repair_report clean;
    ASSERT_EQ(0, engine_check(fresh, &clean));
    EXPECT_EQ("veskal: " + fresh + " was not unmounted cleanly; it was checked and found consistent.\n" +
                  report_lines(clean),
              t.err);
    EXPECT_TRUE(ntfs3g_mounts(tmp, fresh)) << "the volume was left dirty";

    /* Dirty with a stray bit: the notice says repaired, and the command runs. */
    ASSERT_TRUE(img.set_dirty(true));
    ASSERT_NE(0u, img.mark_free_cluster());
    t = run_tool({fresh, "mkdir", "/after"});
    EXPECT_EQ(0, t.code);
    EXPECT_EQ("", t.out);
    std::vector<std::string> lines = lines_of(t.err);
    ASSERT_EQ(10u, lines.size()) << t.err;
    EXPECT_EQ("veskal: " + fresh + " was not unmounted cleanly; it was checked and repaired.", lines[0]);
    EXPECT_EQ("  clusters marked but unused: 1", lines[2]);
    EXPECT_TRUE(clusters_account(fresh));
    EXPECT_TRUE(ntfs3g_mounts(tmp, fresh));
    std::vector<OracleEntry> names;
    ASSERT_TRUE(oracle_list(fresh, &names));
    EXPECT_EQ(1, std::count_if(names.begin(), names.end(), [](const OracleEntry &e) { return e.path == "/after"; }));

    /* Windows's clean shutdown in the $LogFile: only --force lets a writing
     * command at it, after the mount's repair. */
    std::string windows = windows_volume(tmp, "windows-dirty.img");
    if (windows.empty())
        GTEST_SKIP() << "the Windows-made fixtures are not available";
    Image win;
    ASSERT_TRUE(win.open(windows));
    ASSERT_TRUE(win.set_dirty(true));
    std::string before = file_digest(windows);
    t = run_tool({windows, "mkdir", "/x"});
    EXPECT_EQ(1, t.code);
    EXPECT_EQ("veskal: " + windows + " is marked dirty. Run \"chkdsk /f\" on it in Windows first (or pass --force).\n",
              t.err);
    EXPECT_EQ(before, file_digest(windows));
    t = run_tool({"--force", windows, "mkdir", "/x"});
    EXPECT_EQ(0, t.code);
    EXPECT_EQ("veskal: " + windows + " was not unmounted cleanly; it was checked and found consistent.",
              lines_of(t.err)[0]);
    EXPECT_EQ(10u, lines_of(t.err).size());
    EXPECT_TRUE(ntfs3g_mounts(tmp, windows));
    EXPECT_TRUE(ntfsfix_accepts(windows));
}

/* A name the mount's own repair takes off the volume is told by name
 * below its report, as the repair command tells it. */
TEST(VeskalCheck, WritingMountRepairNamesWhatItDrops)
{
    TempDir tmp;
    std::string image = fresh_volume(tmp, "dirty-torn.img");
    if (image.empty())
        GTEST_SKIP() << "the ntfs-3g tools are not installed";
    ASSERT_EQ(0, run_tool({image, "mkdir", "/gone"}).code);
    ASSERT_EQ(0, run_tool({image, "mkdir", "/kept"}).code);
    uint64_t gone = 0;
    {
        FileDevice dev(image, false);
        ntfs_volume *vol = nullptr;
        ASSERT_EQ(0, ntfs_mount(dev.dev(), NTFS_MOUNT_READONLY, &vol));
        EXPECT_EQ(0, ntfs_path_lookup(vol, "/gone", &gone));
        ntfs_unmount(vol);
    }
    Image img;
    ASSERT_TRUE(img.open(image));
    ASSERT_TRUE(img.tear_record(static_cast<uint32_t>(gone)));
    ASSERT_TRUE(img.set_dirty(true));

    ToolResult t = run_tool({image, "repair"});
    EXPECT_EQ(0, t.code) << t.err;
    EXPECT_EQ("", t.out);
    std::vector<std::string> lines = lines_of(t.err);
    ASSERT_GE(lines.size(), 3u) << t.err;
    EXPECT_EQ("veskal: " + image + " was not unmounted cleanly; it was checked and repaired.", lines[0]);
    EXPECT_EQ("  unreadable records:         1", lines[5]) << t.err;
    EXPECT_EQ("dropped name 'gone' in directory record 5: its record cannot be read back", lines.back());
    EXPECT_EQ(1, std::count_if(lines.begin(), lines.end(),
                               [](const std::string &l) { return l.rfind("dropped", 0) == 0; }));

    t = run_tool({image, "check"});
    EXPECT_EQ(0, t.code) << t.out;
    EXPECT_EQ("consistent", lines_of(t.out).back());
    EXPECT_EQ(0, run_tool({image, "ls", "/kept"}).code);
    EXPECT_TRUE(ntfsfix_accepts(image));
}

/* ---- fragmentation and defrag --------------------------------------------- */

/* A volume with one file in many pieces: "/frag.bin", written a piece at a
 * time in turn with "/other.bin", which is then removed. Empty files made
 * first put it past record 64, where the first progress call (and so the
 * first look at the cancel file) comes. */
std::string fragmented_volume(const TempDir &tmp, const std::string &name, std::string *content)
{
    std::string image = fresh_volume(tmp, name, 24 * MiB);
    if (image.empty())
        return "";
    FileDevice dev(image, true);
    ntfs_volume *vol = nullptr;
    if (!dev.ok() || ntfs_mount(dev.dev(), 0, &vol) != 0)
        return "";
    bool ok = true;
    for (int i = 0; ok && i < 60; i++) {
        uint64_t r = 0;
        ok = ntfs_create(vol, NTFS_ROOT_RECORD, ("f" + std::to_string(i)).c_str(), 0, &r) == 0;
    }
    uint64_t frag = 0, other = 0;
    ok = ok && ntfs_create(vol, NTFS_ROOT_RECORD, "frag.bin", 0, &frag) == 0 &&
              ntfs_create(vol, NTFS_ROOT_RECORD, "other.bin", 0, &other) == 0;
    std::mt19937 gen(7);
    std::string piece(64 * 1024, '\0');
    content->clear();
    for (int i = 0; ok && i < 24; i++) {
        for (char &c : piece)
            c = static_cast<char>(gen());
        ok = ntfs_write(vol, frag, content->size(), piece.data(), piece.size()) == static_cast<int64_t>(piece.size()) &&
             ntfs_write(vol, other, content->size(), piece.data(), piece.size()) ==
                 static_cast<int64_t>(piece.size());
        content->append(piece);
    }
    if (ok)
        ok = ntfs_unlink(vol, NTFS_ROOT_RECORD, "other.bin") == 0;
    if (ntfs_unmount(vol) != 0)
        ok = false;
    return ok ? image : "";
}

uint64_t number(const std::string &text)
{
    return std::strtoull(text.c_str(), nullptr, 10);
}

TEST(VeskalDefrag, ReportsMapsAndProgress)
{
    TempDir tmp;
    std::string content;
    std::string image = fragmented_volume(tmp, "frag.img", &content);
    if (image.empty()) {
        if (!have_ntfs_tools())
            GTEST_SKIP() << "the ntfs-3g tools are not installed";
        FAIL() << "could not make the fragmented volume";
    }
    ToolResult info = run_tool({image, "info"});
    ASSERT_EQ(0, info.code);
    const std::string total_bytes = field(info.out, "total bytes");

    /* fragmentation: three lines, read-only, with a map of 16 cells. */
    std::string map = tmp.file("corvane-map"), progress = tmp.file("corvane-progress");
    std::string before = file_digest(image);
    ToolResult t = run_tool({"--map", map, "--map-cells", "16", "--progress", progress, image, "fragmentation"});
    EXPECT_EQ(0, t.code) << t.err;
    EXPECT_EQ("", t.err);
    std::vector<std::string> lines = lines_of(t.out);
    ASSERT_EQ(3u, lines.size()) << t.out;
    EXPECT_EQ(0u, lines[0].find("files with data on disk:   "));
    EXPECT_EQ(0u, lines[1].find("fragmented:                "));
    EXPECT_EQ(0u, lines[2].find("pieces before / after:     "));
    EXPECT_GE(number(field(t.out, "fragmented")), 1u);
    EXPECT_EQ(before, file_digest(image));
    EXPECT_EQ(16u, read_file(map).size());
    EXPECT_EQ("1.0000\n", read_file(progress));
    std::vector<std::string> info_line = lines_of(read_file(map + ".info"));
    ASSERT_EQ(1u, info_line.size());
    EXPECT_EQ(" " + total_bytes, info_line[0].substr(info_line[0].find(' ')));

    /* defrag: five lines; links planted at every side file's names are
     * replaced, never followed. */
    std::string victim = tmp.file("victim");
    ASSERT_TRUE(write_at(victim, 0, "precious", 8));
    std::string map2 = tmp.file("corvane-map2"), progress2 = tmp.file("corvane-progress2");
    for (const std::string &name : {map2, map2 + ".tmp", map2 + ".info", map2 + ".info.tmp", progress2,
                                    progress2 + ".tmp"})
        ASSERT_EQ(0, symlink(victim.c_str(), name.c_str()));
    t = run_tool({"--map", map2, "--progress", progress2, image, "defrag"});
    EXPECT_EQ(0, t.code) << t.err;
    EXPECT_EQ("", t.err);
    lines = lines_of(t.out);
    ASSERT_EQ(5u, lines.size()) << t.out;
    EXPECT_EQ(0u, lines[2].find("rewritten:                 "));
    EXPECT_EQ(0u, lines[3].find("left as they are:          "));
    EXPECT_GE(number(field(t.out, "rewritten")), 1u);
    EXPECT_NE(std::string::npos, field(t.out, "rewritten").find(" (1 MiB moved)")) << "1.5 MiB moved";
    EXPECT_EQ("precious", read_file(victim));
    std::string cells = read_file(map2);
    ASSERT_EQ(2000u, cells.size());
    EXPECT_NE(std::string::npos, cells.find('\x05')) << "$MFT";
    EXPECT_NE(std::string::npos, cells.find('\x04')) << "rewritten clusters";
    EXPECT_EQ(std::string::npos, cells.find_first_not_of(std::string("\0\1\2\3\4\5", 6)));
    info_line = lines_of(read_file(map2 + ".info"));
    ASSERT_EQ(1u, info_line.size());
    EXPECT_EQ(" " + total_bytes, info_line[0].substr(info_line[0].find(' ')));
    EXPECT_EQ("1.0000\n", read_file(progress2));
    struct stat st;
    for (const std::string &name : {map2, map2 + ".info", progress2}) {
        ASSERT_EQ(0, lstat(name.c_str(), &st));
        EXPECT_TRUE(S_ISREG(st.st_mode)) << name;
    }

    /* The file reads as before and the volume is consistent to ntfs-3g. */
    std::string data;
    ASSERT_TRUE(oracle_cat(image, "/frag.bin", &data));
    EXPECT_TRUE(data == content);
    EXPECT_TRUE(ntfsfix_accepts(image));
    EXPECT_TRUE(clusters_account(image));
    EXPECT_TRUE(ntfs3g_mounts(tmp, image));
    t = run_tool({image, "fragmentation"});
    EXPECT_EQ(0, t.code);
    EXPECT_EQ("0", field(t.out, "fragmented"));
    t = run_tool({image, "check"});
    EXPECT_EQ("consistent", lines_of(t.out).back());
}

TEST(VeskalDefrag, CancelFileStopsTheRun)
{
    TempDir tmp;
    std::string content;
    std::string image = fragmented_volume(tmp, "stop.img", &content);
    if (image.empty()) {
        if (!have_ntfs_tools())
            GTEST_SKIP() << "the ntfs-3g tools are not installed";
        FAIL() << "could not make the fragmented volume";
    }
    std::string cancel = tmp.file("corvane-cancel"), map = tmp.file("corvane-map");
    ASSERT_TRUE(write_at(cancel, 0, "", 0));
    /* The built program: the stop flag belongs to the process. */
    ToolResult t = run_binary({"--cancel", cancel, "--map", map, image, "defrag"});
    EXPECT_EQ(3, t.code);
    EXPECT_EQ("veskal: stopped\n", t.err);
    std::vector<std::string> lines = lines_of(t.out);
    ASSERT_EQ(5u, lines.size()) << t.out;
    EXPECT_EQ("rewritten:                 0 (0 MiB moved)", lines[2]);
    EXPECT_TRUE(access(cancel.c_str(), F_OK) == 0) << "the cancel file is the caller's";
    EXPECT_EQ(2000u, read_file(map).size()) << "the final map is written";
    /* Stopped cleanly: the volume is consistent and nothing moved. */
    t = run_tool({image, "check"});
    EXPECT_EQ("consistent", lines_of(t.out).back());
    t = run_tool({image, "fragmentation"});
    EXPECT_GE(number(field(t.out, "fragmented")), 1u);
    std::string data;
    ASSERT_TRUE(oracle_cat(image, "/frag.bin", &data));
    EXPECT_TRUE(data == content);
    EXPECT_TRUE(ntfs3g_mounts(tmp, image));
}

TEST(VeskalMaint, ReadOnlyCommandsLeaveADirtyVolumeAlone)
{
    TempDir tmp;
    std::string image = fresh_volume(tmp, "ro.img", 8 * MiB);
    if (image.empty())
        GTEST_SKIP() << "the ntfs-3g tools are not installed";
    /* check and fragmentation open the target read-only: a volume flagged
     * dirty is looked at, not refused and not repaired. */
    Image img;
    ASSERT_TRUE(img.open(image));
    ASSERT_TRUE(img.set_dirty(true));
    std::string before = file_digest(image);
    for (const char *command : {"check", "fragmentation"}) {
        ToolResult t = run_tool({image, command});
        EXPECT_EQ(0, t.code) << command << ": " << t.err;
        EXPECT_EQ("", t.err) << command;
    }
    EXPECT_EQ(before, file_digest(image));
}

} // namespace
