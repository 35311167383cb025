/*
 * check_test.cpp -- check and repair of whole volumes.
 *
 * Clean volumes made by others (Windows, mkntfs, the ntfs-3g mount) must
 * check clean. Damage cases start from one small mkntfs volume filled
 * through the ntfs-3g mount, break one thing by hand in a copy of its
 * bytes (or through the index layer), then: check counts the damage,
 * repair mends it with the same counts, a second check is clean, ntfsfix
 * -n and ntfsresize -i -f accept the volume, and ntfsls and the engine
 * list and read every file as before (less what the damage took away).
 */
#include "read_images.h"
#include "write_support.h"

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <set>
#include <optional>
#include <tuple>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Gives failed assertions one line to print. The problem text comes last, so if snprintf cuts the
// line at 512 bytes the tail of that text goes first and the counts before it stay whole.
std::string describe(const ntfs_repair_report &r)
{
    char buf[512];
    snprintf(buf, sizeof buf,
             "ran %d records %llu files %llu dirs %llu released %llu claimed %llu bits %u unreadable %u stray %u "
             "orphans %u duplicates %u indexes %u problem \"%s\"",
             r.ran, (unsigned long long)r.records, (unsigned long long)r.files, (unsigned long long)r.directories,
             (unsigned long long)r.clusters_released, (unsigned long long)r.clusters_claimed, r.record_bits_fixed,
             r.unreadable_records, r.stray_extents, r.orphans_adopted, r.duplicates_renamed, r.directories_rebuilt,
             r.problem);
    return buf;
}

/* ntfs_check of an image file mounted read-only. */
int check_file(const std::string &img, ntfs_repair_report *out)
{
    // The device is declared before the volume and so outlives it: the unmount below still has a
    // device under it.
    FileDevice dev(img, false);
    ntfs_volume *vol = nullptr;
    // An image that cannot be opened gives NTFS_EIO without a mount attempt, so callers have one
    // code to look at. On this path and on a failed mount the function returns before the check,
    // and *out is not written.
    int rc = dev.ok() ? ntfs_mount(dev.dev(), NTFS_MOUNT_READONLY, &vol) : NTFS_EIO;
    if (rc < 0)
        return rc;
    rc = ntfs_check(vol, out);
    ntfs_unmount(vol);
    return rc;
}

/* ntfs_repair_now on an image file mounted writable; the unmount's result too. */
/* What a repair notes it gave up: (code, text) in the order told. */
using Notes = std::vector<std::pair<uint32_t, std::string>>;

// Mounts, repairs and unmounts in one go. The repair's own result is returned and the unmount's
// goes out by pointer, so neither hides the other. When the mount fails, none of the out
// parameters is written, which is why a caller that tests the unmount result sets it to a failing
// value first.
int repair_file(const std::string &img, ntfs_repair_report *out, int *unmount_rc = nullptr, Notes *notes = nullptr)
{
    FileDevice dev(img, true);
    ntfs_volume *vol = nullptr;
    int rc = dev.ok() ? ntfs_mount(dev.dev(), 0, &vol) : NTFS_EIO;
    if (rc < 0)
        return rc;
    // The notes are told while the repair runs, so the callback must be in place between the mount
    // and ntfs_repair_now. The lambda captures nothing, which lets it turn into a plain function
    // pointer; the list travels through the user pointer and must live until the volume is
    // unmounted.
    if (notes)
        ntfs_set_check_notes(
            vol,
            [](void *user, uint32_t code, const char *text) {
                static_cast<Notes *>(user)->emplace_back(code, text);
            },
            notes);
    rc = ntfs_repair_now(vol, out);
    // The volume is unmounted even when the repair failed. A writable unmount can still write, so
    // the image file is only final after this call.
    int urc = ntfs_unmount(vol);
    if (unmount_rc)
        *unmount_rc = urc;
    return rc;
}

/* ---- clean volumes ------------------------------------------------------------ */

void expect_clean(const std::string &img)
{
    // Clean means three things here: the check ran to its end, it counted no change, and it gave
    // no problem text. Any one alone could hold for a check that stopped early.
    ntfs_repair_report r;
    int rc = check_file(img, &r);
    EXPECT_EQ(rc, 0) << describe(r);
    EXPECT_EQ(r.ran, 1);
    EXPECT_EQ(ntfs_repair_changes(&r), 0u) << describe(r);
    EXPECT_STREQ(r.problem, "");
    // A check that walked nothing would also report no changes. These two lower bounds show it
    // really went through the records: a volume has its system files in the first records, and
    // even an empty one holds the root and $Extend as folders.
    EXPECT_GT(r.records, 16u);
    EXPECT_GE(r.directories, 2u);
}

TEST(CheckClean, FreshMkntfsVolumes)
{
    WT_REQUIRE_TOOLS();
    // The sizes change how records and clusters relate: at 512 bytes one file record spans more
    // than one cluster, while at 65536 many records lie in one cluster.
    for (uint32_t cluster : {512u, 4096u, 65536u}) {
        SCOPED_TRACE(cluster);
        std::string img = wt::new_image({32ull << 20, cluster});
        ASSERT_FALSE(img.empty());
        expect_clean(img);
    }
}

TEST(CheckClean, VolumesFilledThroughNtfs3g)
{
    WT_REQUIRE_FUSE();
    /* Among them a folder holding "a" beside "A" (POSIX names). */
    for (uint32_t cluster : {512u, 4096u}) {
        SCOPED_TRACE(cluster);
        const readtest::FilledImage &f = readtest::filled_image(cluster);
        ASSERT_FALSE(f.path.empty());
        expect_clean(f.path);
    }
}

TEST(CheckClean, WindowsMadeVolumes)
{
    for (const char *name : {"ntfs-lastaccess", "ntfs-ptrn"}) {
        SCOPED_TRACE(name);
        const readtest::WindowsVolume &v = readtest::windows_volume(name);
        // The skip leaves the whole test, not just this turn of the loop: when the first volume is
        // missing the second is not tried.
        if (v.path.empty())
            GTEST_SKIP() << "the Windows-made fixtures are not available (../shared/fixtures)";
        expect_clean(v.path);
    }
}

TEST(CheckClean, VolumesTheEngineFormats)
{
    for (uint32_t cluster : {512u, 4096u}) {
        SCOPED_TRACE(cluster);
        // This test formats and checks in memory with the engine alone, so unlike its neighbours
        // it needs no tool or FUSE requirement at the top.
        MemDevice dev(16ull << 20);
        ntfs_format_options o = {};
        o.cluster_size = cluster;
        o.label = "formatted";
        ASSERT_EQ(ntfs_format(dev.dev(), &o), 0);
        ntfs_volume *vol = nullptr;
        ASSERT_EQ(ntfs_mount(dev.dev(), NTFS_MOUNT_READONLY, &vol), 0);
        ntfs_repair_report r;
        EXPECT_EQ(ntfs_check(vol, &r), 0);
        EXPECT_EQ(ntfs_repair_changes(&r), 0u) << describe(r);
        ntfs_unmount(vol);
    }
}

/* ---- the damage base ----------------------------------------------------------- */

/* What ntfs-3g wrote: every path with its kind and content. */
struct Entry {
    // For a folder data stays empty; read_tree reads content for files only, and the comparisons
    // later look at data only when dir is false.
    bool dir = false;
    std::string data;
};
using Tree = std::map<std::string, Entry>;

// What the damage tests start from, built once by base(). An empty path means the build failed
// somewhere; path is set last, so a non-empty one vouches for tree and records too.
struct Base {
    std::string path;
    Tree tree;
    std::map<std::string, uint64_t> records;  /* path -> record number */
};

// The seed text is hashed into the generator's seed, so the same name and length give the same
// bytes again within a run. That lets a test name a file's content instead of keeping it, and
// gives differently named files different bytes to be told apart by.
std::string random_text(const std::string &seed, size_t n)
{
    Bytes b = wt::random_bytes(std::hash<std::string>()(seed), n);
    return std::string(b.begin(), b.end());
}

// rel starts with a slash, as the paths in Tree do, since it is joined to the root without a
// separator.
bool put(const std::string &root, const std::string &rel, const std::string &data)
{
    return readtest::write_file(root + rel, data);
}

// The ok && chain stops at the first failure, and nothing after it is tried. The names, sizes and
// number of files made here are part of the damage cases' expected counts: change one and the
// cases that use it must change with it.
bool fill_base(const std::string &root)
{
    bool ok = true;
    for (const char *d : {"/docs", "/folder", "/many", "/case", "/trio", "/attrlist", "/links"})
        ok = ok && mkdir((root + d).c_str(), 0755) == 0;
    // With 4096-byte clusters 5000 and 6000 bytes take two clusters each. The two names are
    // equally long because set_name can only overwrite a name with one of the same length.
    ok = ok && put(root, "/docs/abcd.txt", random_text("abcd", 5000));
    ok = ok && put(root, "/docs/bbcd.txt", random_text("bbcd", 6000));
    // A few bytes stay inside the file record, so this file owns no clusters and damage to it
    // leaves the cluster counts alone.
    ok = ok && put(root, "/docs/small.txt", "small\n");
    ok = ok && put(root, "/docs/x", "x\n");
    ok = ok && put(root, "/docs/y", "y\n");
    ok = ok && put(root, "/folder/inner.txt", random_text("inner", 3000));
    // 8000 bytes are two clusters of 4096, which is the released = 2 of the cases that lose this
    // file.
    ok = ok && put(root, "/lost.bin", random_text("lost", 8000));
    // 200 KiB are 50 clusters, enough for the cases that clear the bitmap bits of its first three
    // or five.
    ok = ok && put(root, "/big.bin", random_text("big", 200 * 1024));
    // Eighty names do not fit in the folder's record, so the index spills into index blocks. A
    // test further down needs that: it opens the folder's index allocation and takes its first
    // run.
    for (int i = 0; i < 80; i++) {
        char name[32];
        snprintf(name, sizeof name, "/many/f_%03d.txt", i);
        ok = ok && put(root, name, std::string(name) + "\n");
    }
    // Two names that differ only in case can live side by side because the mount writes them in
    // the POSIX namespace.
    ok = ok && put(root, "/case/a", "lower\n") && put(root, "/case/A", "upper\n");
    // Three names of eight units and two of three, each group equal in length, so that the
    // duplicate case can give a whole group one name in place.
    for (const char *n : {"/trio/abcd.txt", "/trio/abce.txt", "/trio/abcf.txt", "/trio/a.b", "/trio/a.c"})
        ok = ok && put(root, n, std::string(n) + "\n");
    ok = ok && put(root, "/attrlist/base.bin", random_text("attrlist", 5000));
    // Each link name is 100 units: "link_10_" is 8 and 92 letters follow. A $FILE_NAME value takes
    // 66 + 2 * 100 = 266 bytes, so sixteen of them need over 4 KiB. They cannot stay in one file
    // record, and the file gets an attribute list and extension records.
    for (int i = 0; ok && i < 16; i++) {
        std::string name = "/attrlist/link_" + std::to_string(10 + i) + "_" + std::string(92, 'L');
        ok = link((root + "/attrlist/base.bin").c_str(), (root + name).c_str()) == 0;
    }
    // Two equally long names of one record in one folder: the link count tests and the case of a
    // name carried twice depend on both properties.
    ok = ok && put(root, "/links/t.txt", "linked\n") && link((root + "/links/t.txt").c_str(), (root + "/links/u.txt").c_str()) == 0;
    return ok;
}

/* Every file and folder ntfsls lists, each file's content read through one
 * read-only ntfs-3g mount (a hundred ntfscat runs took most of each test's
 * time). */
bool read_tree(const std::string &img, Tree *out)
{
    std::vector<OracleEntry> list;
    // The list of paths comes from the tool and the content from a mount. A failure in either
    // makes the whole read false, so a caller never compares against half a tree.
    if (!oracle_list(img, &list))
        return false;
    out->clear();
    NtfsMount m(img, wt::scratch().file("check-read"), "ro");
    if (!m.ok())
        return false;
    for (const OracleEntry &e : list) {
        // Indexing creates the entry, so a folder gets its place in the tree although nothing is
        // read for it.
        Entry &t = (*out)[e.path];
        t.dir = e.dir;
        Bytes data;
        if (!e.dir && !readtest::read_file(m.path() + e.path, &data))
            return false;
        t.data.assign(data.begin(), data.end());
    }
    // A failed unmount counts as a failed read, since the image is opened by others right after.
    return m.unmount();
}

// Builds the volume on the first call and hands out the same object afterwards. Tests share it and
// so must not change the image at b.path: they work on copies of its bytes or open it read-only.
const Base &base()
{
    static Base b;
    static bool tried = false;
    if (tried)
        return b;
    // Set before any work, so a build that failed is not tried again by every test: later calls
    // return the object with its empty path and NEED_BASE fails at once.
    tried = true;
    MkntfsOptions o;
    // 24 MiB in clusters of 4096 bytes. The damage cases repeat this sum, (24 << 20) / 4096 - 1 =
    // 6143, to find clusters near the end, so both numbers here are tied to theirs.
    o.size = 24ull << 20;
    o.cluster_size = 4096;
    o.label = "check";
    std::string path = wt::scratch().file("check-base.img");
    if (!make_ntfs_image(path, o))
        return b;
    {
        // The scope ends the mount before the image is opened again below; reading it while
        // ntfs-3g still holds it could miss what was not yet written.
        NtfsMount m(path, wt::scratch().file("check-mnt"));
        if (!m.ok() || !fill_base(m.path()) || !m.unmount())
            return b;
    }
    Tree tree;
    if (!read_tree(path, &tree))
        return b;
    FileDevice dev(path, false);
    readtest::Mounted m(dev.dev());
    if (!m.vol)
        return b;
    for (const auto &[p, e] : tree) {
        // Record numbers are looked up once by path. Damage only changes copies of the volume, so
        // a number stays good for naming a record after the record's name was changed.
        uint64_t rec = 0;
        if (ntfs_path_lookup(m.vol, p.c_str(), &rec) != 0)
            return b;
        b.records[p] = rec;
    }
    b.tree = tree;
    // Last of all, because an empty path is the sign of failure: a return above leaves it empty
    // even when records is already partly filled.
    b.path = path;
    return b;
}

// Declares B in the test's own scope, so it cannot be wrapped in a block or stand as the body of
// an if. The assertion returns from the enclosing function, which must therefore return void.
#define NEED_BASE()                                                         \
    WT_REQUIRE_FUSE();                                                      \
    const Base &B = base();                                                 \
    ASSERT_FALSE(B.path.empty()) << "the damage base could not be made"

/* ---- hand-made damage ------------------------------------------------------------ */

/* A copy of the base's bytes being damaged. */
struct Damage {
    // One damaged volume in the making: bytes is changed by hand or through a mount, and expect is
    // kept in step by the case itself, since nothing here works out what a repair will do. load
    // must succeed before any other method that looks at the bytes.
    const Base *base;
    Bytes bytes;
    readtest::MftMap map;
    // Starts as the whole base tree. A case that loses, moves or renames files must say so here
    // with forget and move.
    Tree expect;  /* what the repaired volume should list and read */

    explicit Damage(const Base &b) : base(&b), expect(b.tree) {}

    // The number the base gave this path. It takes no notice of moves made in expect, and at
    // throws for a path the base does not have.
    uint64_t rec(const std::string &path) const { return base->records.at(path); }

    /* The mounts below lend the bytes to their device for the while and
     * take them back after: an image is tens of megabytes, and copying it
     * at every look was most of these tests' time. */

    /* A read-only engine mount of the bytes as they are now. */
    template <typename F> bool with_mount(F fn)
    {
        // While fn runs, bytes has been moved away and is empty. fn must work through the volume
        // alone and not call bit, set_bit, edit or anything else that reaches into bytes.
        MemDevice dev(std::move(bytes));
        bool ok = false;
        {
            // The inner scope unmounts the volume before the bytes are taken back from under its
            // device.
            readtest::Mounted m(dev.dev());
            ok = m.vol && fn(m.vol);
        }
        bytes = std::move(dev.bytes());
        return ok;
    }

    /* A writable engine mount; the bytes take what it wrote. */
    template <typename F> bool with_writable(F fn)
    {
        MemDevice dev(std::move(bytes));
        ntfs_volume *vol = nullptr;
        bool ok = ntfs_mount(dev.dev(), 0, &vol) == 0;
        if (ok) {
            ok = fn(vol);
            // The unmount stands first in the expression so that it runs even when fn failed. Its
            // result counts, because changes may reach the device only then.
            ok = ntfs_unmount(vol) == 0 && ok;
        }
        // Taken back after a failure too; otherwise the object would be left without an image.
        bytes = std::move(dev.bytes());
        return ok;
    }

    /* Device offset of byte `at` of an unnamed non-resident attribute. */
    uint64_t attr_offset(uint64_t record, uint32_t type, uint64_t at)
    {
        // UINT64_MAX is the answer for everything without a place of its own on the device: an
        // attribute that is missing, one stored in the record, and an offset in a sparse run or
        // past the runs.
        uint64_t result = UINT64_MAX;
        with_mount([&](ntfs_volume *vol) {
            ntfs_attr *h = nullptr;
            if (ntfs_attr_open(vol, record, type, nullptr, 0, &h) != 0)
                return false;
            if (h->non_resident) {
                // The offset is split into a cluster and a remainder. With 4096-byte clusters and
                // a run from VCN 0 at LCN 100, byte 5000 is in VCN 1 with 904 left over, so it
                // lies at (100 + 1) * 4096 + 904 = 414600.
                const ntfs_run *r = ntfs_rl_find(&h->rl, at >> vol->cluster_shift);
                if (r && r->lcn >= 0)
                    result = ((static_cast<uint64_t>(r->lcn) + ((at >> vol->cluster_shift) - r->vcn))
                              << vol->cluster_shift) + (at & (vol->cluster_size - 1));
            }
            ntfs_attr_free(h);
            return true;
        });
        return result;
    }

    /* The clusters of a file's unnamed data, in order. */
    std::vector<uint64_t> clusters_of(uint64_t record)
    {
        std::vector<uint64_t> out;
        with_mount([&](ntfs_volume *vol) {
            ntfs_attr *h = nullptr;
            if (ntfs_attr_open(vol, record, NTFS_AT_DATA, nullptr, 0, &h) != 0)
                return false;
            // A resident attribute has no runs to walk and gives an empty list, and a sparse run,
            // whose LCN is negative, adds nothing. Callers check the size of the list before they
            // use an element.
            for (uint64_t i = 0; h->non_resident && i < h->rl.count; i++)
                for (uint64_t c = 0; h->rl.runs[i].lcn >= 0 && c < h->rl.runs[i].length; c++)
                    out.push_back(static_cast<uint64_t>(h->rl.runs[i].lcn) + c);
            ntfs_attr_free(h);
            return true;
        });
        return out;
    }

    /* Where $Bitmap and the $MFT bitmap lie, found once. */
    std::vector<ntfs_run> cluster_bits, record_bits;

    // Fills bytes, then the map of where the $MFT lies, then the runs of the two bitmaps. The
    // later steps need the earlier ones, and none is repeated, so after a change that moved the
    // $MFT or a bitmap the object must be loaded anew.
    bool load(const std::string &path)
    {
        if (!readtest::read_file(path, &bytes))
            return false;
        bool mapped = false;
        {
            MemDevice dev(std::move(bytes));
            mapped = map.load(dev.dev());
            // Taken back before the result is looked at, so the image is in place whether or not
            // the map could be built.
            bytes = std::move(dev.bytes());
        }
        if (!mapped)
            return false;
        return with_mount([&](ntfs_volume *vol) {
            for (auto [record, type, out] : {std::tuple{NTFS_REC_BITMAP, NTFS_AT_DATA, &cluster_bits},
                                             std::tuple{NTFS_REC_MFT, NTFS_AT_BITMAP, &record_bits}}) {
                ntfs_attr *h = nullptr;
                if (ntfs_attr_open(vol, record, type, nullptr, 0, &h) != 0)
                    return false;
                // Copied out, because the runs belong to the handle and go with it two lines
                // below.
                out->assign(h->rl.runs, h->rl.runs + h->rl.count);
                // Both bitmaps must lie in clusters: bit_byte finds its byte through runs and has
                // no way into a record.
                bool ok = h->non_resident;
                ntfs_attr_free(h);
                if (!ok)
                    return false;
            }
            return true;
        });
    }

    /* The byte holding bit n of $Bitmap (record 6) or of the $MFT bitmap (record 0). */
    uint8_t *bit_byte(uint64_t record, uint64_t n)
    {
        // Only the $MFT's record number picks the record bitmap; any other number means $Bitmap.
        const std::vector<ntfs_run> &runs = record == NTFS_REC_MFT ? record_bits : cluster_bits;
        // Eight bits to the byte, lowest bit first. Bit 6123 is in byte 765, which is in cluster 0
        // of the bitmap, and its mask is 1 << 3, as 6123 = 765 * 8 + 3.
        uint64_t at = n >> 3, vcn = at >> map.cluster_shift;
        for (const ntfs_run &r : runs)
            if (vcn >= r.vcn && vcn < r.vcn + r.length && r.lcn >= 0)
                return bytes.data() + ((static_cast<uint64_t>(r.lcn) + (vcn - r.vcn)) << map.cluster_shift) +
                       (at & ((1ull << map.cluster_shift) - 1));
        // No run covers the byte. set_bit turns this into false, and so does bit.
        return nullptr;
    }

    /* Sets or clears bit n of $Bitmap or of the $MFT bitmap. */
    bool set_bit(uint64_t record, uint32_t, uint64_t n, bool on)
    {
        // The attribute type in the parameter list is unnamed and unused: callers write it for the
        // reader, and the record number alone selects the bitmap.
        uint8_t *b = bit_byte(record, n);
        if (!b)
            return false;
        uint8_t mask = static_cast<uint8_t>(1u << (n & 7));
        *b = on ? (*b | mask) : (*b & ~mask);
        return true;
    }
    bool bit(uint64_t record, uint32_t, uint64_t n)
    {
        // False stands for a clear bit and also for a bit no run covers, so a case that needs a
        // bit to exist has to set it through set_bit and check that result.
        uint8_t *b = bit_byte(record, n);
        return b && ((*b >> (n & 7)) & 1);
    }

    // fn returns void, so it may use the ASSERT macros. Such a failure only leaves fn, though, and
    // the caller goes on: whoever runs a damage case asks HasFatalFailure afterwards.
    bool edit(uint64_t n, const std::function<void(uint8_t *)> &fn) { return map.edit(bytes, n, fn); }

    /* A record that is free on disk, at or above `from`. */
    uint64_t free_record(uint64_t from)
    {
        // Free by both signs: the record's own flag and its bit in the $MFT bitmap. Were only one
        // of them looked at, a case that then sets the bit or the flag could count one mismatch
        // too many or too few. Callers start at 24, above the records kept for system files.
        for (uint64_t n = from; n < map.record_count; n++) {
            Bytes plain = map.plain(bytes, n);
            if (!plain.empty() && !(le16(plain.data() + NTFS_REC_FLAGS) & NTFS_RECORD_IN_USE) &&
                !bit(NTFS_REC_MFT, NTFS_AT_BITMAP, n))
                return n;
        }
        return UINT64_MAX;
    }

    void forget(const std::string &path)
    {
        // Drops the path and all below it. The slash is added before the prefix is compared, so
        // that forgetting "/folder" would not take a neighbour such as "/folder2". erase hands
        // back the next element, which keeps the walk valid.
        for (auto it = expect.begin(); it != expect.end();)
            it = it->first == path || it->first.rfind(path + "/", 0) == 0 ? expect.erase(it) : std::next(it);
    }
    void move(const std::string &from, const std::string &to)
    {
        // Moves this one entry and nothing below it. An entry already at the new path is
        // overwritten, which the case of the replacing rename uses and which makes the order of
        // moves matter where names are swapped round.
        expect[to] = expect.at(from);
        expect.erase(from);
    }
};

/* Offset of the first attribute of a type in a plain record, 0 when none. */
uint32_t find_attr(const uint8_t *rec, uint32_t type, int nth = 0)
{
    // Walks from attribute to attribute by their lengths until the end marker. The record must
    // still be well formed, so look an attribute up before its length is damaged. 0 can mean
    // "none" because the record header lies there and no attribute can.
    uint32_t off = le16(rec + NTFS_REC_ATTRS_OFFSET);
    while (le32(rec + off) != NTFS_AT_END) {
        // The counter goes down only on an attribute of the right type, since the left side is
        // tested first: nth = 1 gives the second $FILE_NAME however many other attributes lie
        // between.
        if (le32(rec + off) == type && nth-- == 0)
            return off;
        off += le32(rec + off + NTFS_ATTR_LENGTH);
    }
    return 0;
}

// For resident attributes only, whose header holds a value offset; a non-resident one has mapping
// pairs instead. attr must not be 0, or the record's header would be read as an attribute.
uint8_t *value_of(uint8_t *rec, uint32_t attr)
{
    return rec + attr + le16(rec + attr + NTFS_ATTR_VALUE_OFFSET);
}

/* Rewrites the units (same length) and, when given, the namespace of a record's first $FILE_NAME. */
void set_name(uint8_t *rec, const std::string &ascii, int name_space = -1, int nth = 0)
{
    uint8_t *fn = value_of(rec, find_attr(rec, NTFS_AT_FILE_NAME, nth));
    // An equal length keeps the attribute, and everything behind it in the record, where it is;
    // only the units change.
    ASSERT_EQ(fn[NTFS_FN_NAME_LENGTH], ascii.size());
    for (size_t i = 0; i < ascii.size(); i++)
        put16(fn + NTFS_FN_NAME + 2 * i, static_cast<uint8_t>(ascii[i]));
    // The default of -1 leaves the namespace as ntfs-3g wrote it.
    if (name_space >= 0)
        fn[NTFS_FN_NAMESPACE] = static_cast<uint8_t>(name_space);
}

/* Takes the attribute at offset `at` out of a plain record. */
void remove_attr(uint8_t *rec, uint32_t at)
{
    // find_attr answers 0 when it found nothing, and removing from 0 would shift the record's
    // header away.
    ASSERT_NE(at, 0u);
    uint32_t length = le32(rec + at + NTFS_ATTR_LENGTH), used = le32(rec + NTFS_REC_BYTES_IN_USE);
    // The bytes moved up include the end marker, which is part of the bytes in use. With 400 in
    // use, taking 112 bytes out at 152 moves 136 bytes from 264 to 152, clears 288 to 399 and
    // leaves 288 in use.
    std::memmove(rec + at, rec + at + length, used - at - length);
    std::memset(rec + used - length, 0, length);
    put32(rec + NTFS_REC_BYTES_IN_USE, used - length);
}

// Of two files with one name the one with the older change time is renamed, so the cases set this
// time to decide which file keeps its name.
void set_change_time(uint8_t *rec, uint64_t t)
{
    put64(value_of(rec, find_attr(rec, NTFS_AT_STANDARD_INFORMATION)) + NTFS_SI_CHANGE, t);
}

// Only their order matters. OLDER + 1 serves as a third time between the two.
constexpr uint64_t OLDER = 0x01D0000000000000ull, NEWER = 0x01D8000000000000ull;

/* Puts back /docs/small.txt's entry in /docs's index as `change` leaves a
 * copy of the record's name and its file reference. */
void replace_small_entry(Damage &d, const std::function<void(Bytes &key, uint64_t &ref)> &change)
{
    // The entry is taken out and put back through the index layer, so the index itself stays well
    // formed and only what the entry says about its file differs. The file's record is not
    // touched.
    uint64_t docs = d.rec("/docs"), file = d.rec("/docs/small.txt");
    Bytes rec = d.map.plain(d.bytes, file);
    ASSERT_FALSE(rec.empty());
    uint32_t a = find_attr(rec.data(), NTFS_AT_FILE_NAME);
    ASSERT_NE(a, 0u);
    // An index entry's key is a copy of the $FILE_NAME value, so the record's own value, before
    // change alters it, is exactly what the entry should hold.
    Bytes key(value_of(rec.data(), a), value_of(rec.data(), a) + ntfs_attr_value_length_of(rec.data() + a));
    // A file reference has the record number in its low 48 bits and the record's sequence number
    // in the upper 16.
    uint64_t ref = file | (uint64_t{le16(rec.data() + NTFS_REC_SEQUENCE)} << 48);
    change(key, ref);
    std::u16string name = u"small.txt";
    ASSERT_TRUE(d.with_writable([&](ntfs_volume *vol) {
        return ntfs_dir_remove(vol, docs, reinterpret_cast<const uint16_t *>(name.data()),
                               static_cast<uint32_t>(name.size())) == 0 &&
               ntfs_dir_insert(vol, docs, key.data(), key.size(), ref) == 0;
    }));
}

/* What one damage case expects check (and repair) to count. */
struct Counts {
    // All zero by default, so a case names only what it expects to be non-zero, and expect_counts
    // holds the rest to zero.
    uint64_t released = 0, claimed = 0;
    uint32_t bits = 0, unreadable = 0, stray = 0, orphans = 0, duplicates = 0, indexes = 0;
    uint32_t restored = 0;
};

void expect_counts(const ntfs_repair_report &r, const Counts &c, const char *what)
{
    // Each count is compared exactly, zeros included: a repair that does more than the case calls
    // for fails as surely as one that does less.
    SCOPED_TRACE(what);
    EXPECT_EQ(r.ran, 1);
    EXPECT_STREQ(r.problem, "");
    EXPECT_EQ(r.clusters_released, c.released) << describe(r);
    EXPECT_EQ(r.clusters_claimed, c.claimed) << describe(r);
    EXPECT_EQ(r.record_bits_fixed, c.bits) << describe(r);
    EXPECT_EQ(r.unreadable_records, c.unreadable) << describe(r);
    EXPECT_EQ(r.stray_extents, c.stray) << describe(r);
    EXPECT_EQ(r.orphans_adopted, c.orphans) << describe(r);
    EXPECT_EQ(r.duplicates_renamed, c.duplicates) << describe(r);
    EXPECT_EQ(r.directories_rebuilt, c.indexes) << describe(r);
    EXPECT_EQ(r.names_restored, c.restored) << describe(r);
}

/* The engine reads every expected file as expected (by path). */
void expect_engine_reads(const std::string &img, const Tree &expect)
{
    FileDevice dev(img, false);
    readtest::Mounted m(dev.dev());
    ASSERT_TRUE(m.vol);
    for (const auto &[path, e] : expect) {
        // Looks only for what is expected; files the volume has beyond that go unnoticed here.
        // That allows a caller to pass just a part of the tree.
        uint64_t rec = 0;
        ASSERT_EQ(ntfs_path_lookup(m.vol, path.c_str(), &rec), 0) << path;
        if (e.dir)
            continue;
        Bytes got;
        ASSERT_TRUE(wt::engine_read(m.vol, rec, &got)) << path;
        // Compared inside EXPECT_TRUE, so that a difference prints the path and not kilobytes of
        // random bytes.
        EXPECT_TRUE(std::string(got.begin(), got.end()) == e.data) << path;
    }
}

// One row of the table below. damage both breaks the bytes and brings the expected tree up to
// date; the counts are what the check must report for it.
struct DamageCase {
    // Serves as the test's name, where gtest takes only letters, digits and underscores, and as
    // the name of the image file.
    const char *name;
    std::function<void(Damage &)> damage;
    Counts counts;
    /* What repair counts, when it differs from what check counts. */
    std::optional<Counts> mended = std::nullopt;
};

// gtest finds this by the argument's type and prints the case's name in place of the raw bytes of
// the struct.
void PrintTo(const DamageCase &c, std::ostream *os)
{
    *os << c.name;
}

// Most counts can be worked out from fill_base: a lost file gives back its clusters, its record's
// bit has to be cleared, and the folder that listed it has its index written again.
const DamageCase kDamage[] = {
    {"ClusterBitsSetForFreeClusters",
     [](Damage &d) {
         /* Ten clusters near the end of the volume, free on a fresh fill. */
         uint64_t clusters = (24ull << 20) / 4096 - 1;
         // The volume has 6143 clusters, so this covers 6123 to 6132, ten in all.
         for (uint64_t c = clusters - 20; c < clusters - 10; c++) {
             // A cluster already in use here would not be counted as released and would make the
             // expected ten wrong.
             ASSERT_FALSE(d.bit(NTFS_REC_BITMAP, NTFS_AT_DATA, c));
             ASSERT_TRUE(d.set_bit(NTFS_REC_BITMAP, NTFS_AT_DATA, c, true));
         }
     },
     {.released = 10}},
    {"ClusterBitsClearForUsedClusters",
     [](Damage &d) {
         // The file keeps its runs; only the bitmap denies them. Five bits cleared are five
         // clusters for the repair to claim again.
         std::vector<uint64_t> cl = d.clusters_of(d.rec("/big.bin"));
         ASSERT_GE(cl.size(), 5u);
         for (int i = 0; i < 5; i++)
             ASSERT_TRUE(d.set_bit(NTFS_REC_BITMAP, NTFS_AT_DATA, cl[i], false));
     },
     {.claimed = 5}},
    {"RecordBitsWrong",
     [](Damage &d) {
         // One error in each direction, a used record shown free and a free one shown used, which
         // adds up to two.
         ASSERT_TRUE(d.set_bit(NTFS_REC_MFT, NTFS_AT_BITMAP, d.rec("/docs/small.txt"), false));
         uint64_t spare = d.free_record(24);
         ASSERT_NE(spare, UINT64_MAX);
         ASSERT_TRUE(d.set_bit(NTFS_REC_MFT, NTFS_AT_BITMAP, spare, true));
     },
     {.bits = 2}},
    {"IndexEntryMissing",
     [](Damage &d) {
         /* The record still names its folder; the folder's index forgot it. */
         uint64_t docs = d.rec("/docs");
         std::u16string name = u"small.txt";
         ASSERT_TRUE(d.with_writable([&](ntfs_volume *vol) {
             return ntfs_dir_remove(vol, docs, reinterpret_cast<const uint16_t *>(name.data()),
                                    static_cast<uint32_t>(name.size())) == 0;
         }));
         // Makes sure the name is really gone from the index before the check is asked to find
         // that out. The record itself was left alone by the removal, and from it the index can be
         // written again.
         ASSERT_TRUE(d.with_mount([&](ntfs_volume *vol) {
             uint64_t r;
             return ntfs_lookup(vol, docs, "small.txt", &r) == NTFS_ENOENT;
         }));
     },
     {.indexes = 1}},
    {"IndexEntryWithoutSequenceNumber",
     [](Damage &d) {
         /* The entry reaches its file by number alone: the index is
          * rewritten with the file's sequence number. */
         replace_small_entry(d, [](Bytes &, uint64_t &ref) { ref &= NTFS_REF_MASK; });
     },
     {.indexes = 1}},
    {"IndexEntryInAnotherNamespace",
     [](Damage &d) {
         /* The entry spells the name as the record does, in another
          * namespace: the index is rewritten from the record. */
         replace_small_entry(d, [](Bytes &key, uint64_t &) {
             // Flips between the two, so the entry differs from the record whichever namespace the
             // volume was filled with.
             key[NTFS_FN_NAMESPACE] = key[NTFS_FN_NAMESPACE] == NTFS_NS_POSIX ? NTFS_NS_WIN32 : NTFS_NS_POSIX;
         });
     },
     {.indexes = 1}},
    {"StaleIndexEntry",
     [](Damage &d) {
         /* An entry for a name no record carries, pointing at a free record. */
         uint64_t many = d.rec("/many");
         uint64_t spare = d.free_record(24);
         ASSERT_NE(spare, UINT64_MAX);
         Bytes rec = d.map.plain(d.bytes, d.rec("/many/f_000.txt"));
         ASSERT_FALSE(rec.empty());
         uint32_t a = find_attr(rec.data(), NTFS_AT_FILE_NAME);
         Bytes key(value_of(rec.data(), a), value_of(rec.data(), a) + ntfs_attr_value_length_of(rec.data() + a));
         // Units are two bytes, so unit 2 starts at byte 4 of the name, and its low byte alone
         // makes the letter.
         key[NTFS_FN_NAME + 2 * 2] = 'g'; /* f_000.txt -> f_g00.txt */
         ASSERT_TRUE(d.with_writable([&](ntfs_volume *vol) {
             // The reference carries sequence number 1 and a free record's number, so the entry
             // leads to nothing a name could be taken from.
             return ntfs_dir_insert(vol, many, key.data(), key.size(), spare | (1ull << 48)) == 0;
         }));
         // The entry must be found by name first, or the case would pass without any damage.
         ASSERT_TRUE(d.with_mount([&](ntfs_volume *vol) {
             uint64_t r;
             return ntfs_lookup(vol, many, "f_g00.txt", &r) == 0;
         }));
     },
     {.indexes = 1}},
    {"FolderRecordFreed",
     [](Damage &d) {
         /* Its file keeps naming it: the name moves to the root. */
         ASSERT_TRUE(d.edit(d.rec("/folder"), [](uint8_t *r) { put16(r + NTFS_REC_FLAGS, 0); }));
         // Before forget, which drops everything below the folder and would take this file with
         // it.
         d.move("/folder/inner.txt", "/inner.txt");
         d.forget("/folder");
     },
     {.bits = 1, .orphans = 1, .indexes = 1}},
    {"NameOfAnotherLifeOfItsFolder",
     [](Damage &d) {
         /* inner.txt names /folder with a sequence number the record does
          * not have: that folder is gone, the name moves to the root.
          * Check drops the name, so only repair finds the root's index
          * short of it. */
         uint64_t folder = d.rec("/folder");
         Bytes dir = d.map.plain(d.bytes, folder);
         uint16_t seq = le16(dir.data() + NTFS_REC_SEQUENCE);
         ASSERT_TRUE(d.edit(d.rec("/folder/inner.txt"), [&](uint8_t *r) {
             uint8_t *fn = value_of(r, find_attr(r, NTFS_AT_FILE_NAME));
             // Makes sure the name now carries the folder's true reference; otherwise adding one
             // to the sequence number might not be the only thing wrong.
             ASSERT_EQ(le64(fn + NTFS_FN_PARENT), folder | (uint64_t{seq} << 48));
             // The cast keeps the number within its 16 bits, so a sequence of 0xFFFF would turn to
             // 0 and not run into the record number.
             put64(fn + NTFS_FN_PARENT, folder | (uint64_t{static_cast<uint16_t>(seq + 1)} << 48));
         }));
         d.move("/folder/inner.txt", "/inner.txt");
     },
     {.orphans = 1, .indexes = 1},
     Counts{.orphans = 1, .indexes = 2}},
    {"FolderOfAFileWithExtensionRecordsFreed",
     [](Damage &d) {
         /* base.bin's 17 names lie in its extension records. */
         uint64_t folder = d.rec("/attrlist");
         ASSERT_TRUE(d.edit(folder, [](uint8_t *r) { put16(r + NTFS_REC_FLAGS, 0); }));
         Tree moved;
         // The files are gathered in a second map and put back after the walk, so the loop does
         // not meet entries it has just added.
         for (auto it = d.expect.begin(); it != d.expect.end();) {
             if (it->first.rfind("/attrlist/", 0) == 0) {
                 // "/attrlist" is nine characters, so substr(9) turns "/attrlist/base.bin" into
                 // "/base.bin", its place in the root.
                 moved[it->first.substr(9)] = it->second;
                 it = d.expect.erase(it);
             } else {
                 ++it;
             }
         }
         // base.bin and its sixteen links. Each name is adopted by itself, so the count of orphans
         // is 17 although it is one file.
         ASSERT_EQ(moved.size(), 17u);
         d.expect.insert(moved.begin(), moved.end());
         d.forget("/attrlist");
     },
     /* The folder had an attribute list too (ntfs-3g moved its index root
      * out): its extension record goes with it. */
     {.released = 4, .bits = 2, .stray = 1, .orphans = 17, .indexes = 1}},
    {"DuplicateNames",
     [](Damage &d) {
         /* bbcd.txt takes the name of abcd.txt in its record; being the
          * older, it is the one renamed, at the last dot. */
         ASSERT_TRUE(d.edit(d.rec("/docs/abcd.txt"), [](uint8_t *r) { set_change_time(r, NEWER); }));
         ASSERT_TRUE(d.edit(d.rec("/docs/bbcd.txt"), [](uint8_t *r) {
             set_name(r, "abcd.txt");
             set_change_time(r, OLDER);
         }));
         // The two units before the last dot give way to the suffix: "abcd.txt" becomes
         // "ab~1.txt", as long as before.
         d.move("/docs/bbcd.txt", "/docs/ab~1.txt");
     },
     {.duplicates = 1, .indexes = 1}},
    {"FileARenameWasReplacing",
     [](Damage &d) {
         /* A cut in a rename of bbcd.txt over abcd.txt, after bbcd.txt took
          * the name and before abcd.txt, written without links, was freed. */
         ASSERT_TRUE(d.edit(d.rec("/docs/abcd.txt"), [](uint8_t *r) { put16(r + NTFS_REC_LINKS, 0); }));
         ASSERT_TRUE(d.edit(d.rec("/docs/bbcd.txt"), [](uint8_t *r) { set_name(r, "abcd.txt"); }));
         // Overwrites the old entry, so from here on the name is expected to read with the bytes
         // that were in bbcd.txt.
         d.move("/docs/bbcd.txt", "/docs/abcd.txt");
     },
     {.released = 2, .bits = 1, .duplicates = 1, .indexes = 1}},
    {"Win32NamesDifferingInCase",
     [](Damage &d) {
         /* In the Win32 namespace case does not tell names apart. */
         ASSERT_TRUE(d.edit(d.rec("/docs/abcd.txt"), [](uint8_t *r) {
             set_name(r, "abcd.txt", NTFS_NS_WIN32);
             set_change_time(r, OLDER);
         }));
         ASSERT_TRUE(d.edit(d.rec("/docs/bbcd.txt"), [](uint8_t *r) {
             set_name(r, "ABCD.TXT", NTFS_NS_WIN32);
             set_change_time(r, NEWER);
         }));
         // The older file gives way and keeps its lower-case letters in the new name; the newer
         // one keeps the name in the case its record spells it.
         d.move("/docs/abcd.txt", "/docs/ab~1.txt");
         d.move("/docs/bbcd.txt", "/docs/ABCD.TXT");
     },
     {.duplicates = 1, .indexes = 1}},
    {"SuffixesAtTheLastDotOrTheEnd",
     [](Damage &d) {
         /* Three files called abcd.txt (oldest renamed first, each to the
          * first free suffix) and two called a.b (dot at unit 1: the
          * suffix replaces the last two units). */
         const std::pair<const char *, uint64_t> names[] = {
             {"/trio/abcd.txt", OLDER}, {"/trio/abce.txt", OLDER + 1}, {"/trio/abcf.txt", NEWER},
             {"/trio/a.b", OLDER}, {"/trio/a.c", NEWER}};
         for (auto [path, t] : names) {
             // Skips the six characters of "/trio/". The first three letters then tell which of
             // the two shared names the file is given.
             std::string name = path + 6;
             name = name.substr(0, 3) == "abc" ? "abcd.txt" : "a.b";
             ASSERT_TRUE(d.edit(d.rec(path), [&](uint8_t *r) {
                 set_name(r, name);
                 set_change_time(r, t);
             }));
         }
         // The order matters from here on: the entry must leave "/trio/abcd.txt" before abcf.txt
         // moves there two lines below, and likewise a.b before a.c.
         d.move("/trio/abcd.txt", "/trio/ab~1.txt");
         // Next in age, so it is renamed second; "ab~1.txt" is taken by then and it gets the next
         // suffix.
         d.move("/trio/abce.txt", "/trio/ab~2.txt");
         d.move("/trio/abcf.txt", "/trio/abcd.txt");
         // Only one unit stands before the dot, which is too few for the suffix, so the last two
         // of "a.b" are replaced and the extension goes.
         d.move("/trio/a.b", "/trio/a~1");
         d.move("/trio/a.c", "/trio/a.b");
     },
     {.duplicates = 3, .indexes = 1}},
    {"RecordWithBrokenFixup",
     [](Damage &d) {
         /* A torn write: the first stride's check bytes no longer match. */
         uint64_t n = d.rec("/lost.bin");
         uint8_t raw[4096];
         // The last argument tells reading (false) from writing (true). The record is changed in
         // its raw form, as it lies on the device, because the damage is in the check bytes
         // themselves.
         ASSERT_TRUE(d.map.raw(d.bytes, n, raw, false));
         // Bytes 510 and 511 end the first 512-byte stride and must match the update sequence
         // number. One changed byte there makes the whole record unreadable, and its two clusters,
         // its bit and its entry in the root go with it.
         raw[510] ^= 0xFF;
         ASSERT_TRUE(d.map.raw(d.bytes, n, raw, true));
         d.forget("/lost.bin");
     },
     {.released = 2, .bits = 1, .unreadable = 1, .indexes = 1}},
    {"RecordWithDamagedAttributes",
     [](Damage &d) {
         // The fixup stays good here, so the record reads back; it is the walk through its
         // attributes that fails. The result is the same as for a torn record.
         ASSERT_TRUE(d.edit(d.rec("/lost.bin"), [](uint8_t *r) {
             put32(r + find_attr(r, NTFS_AT_DATA) + NTFS_ATTR_LENGTH, 3); /* not a multiple of 8 */
         }));
         d.forget("/lost.bin");
     },
     {.released = 2, .bits = 1, .unreadable = 1, .indexes = 1}},
    {"InUseRecordWithoutNames",
     [](Damage &d) {
         uint64_t n = d.free_record(24);
         ASSERT_NE(n, UINT64_MAX);
         // The free record is merely marked as used. It has neither a name nor a base record, so
         // it is counted as stray and freed, not adopted like a file that lost its name.
         ASSERT_TRUE(d.edit(n, [&](uint8_t *r) { put16(r + NTFS_REC_FLAGS, NTFS_RECORD_IN_USE); }));
         // With the bit set as well, the record looks used on both sides. The one bit the case
         // counts is this one, which has to be cleared when the record is freed.
         ASSERT_TRUE(d.set_bit(NTFS_REC_MFT, NTFS_AT_BITMAP, n, true));
     },
     {.bits = 1, .stray = 1}},
    {"NameUnitDamagedInTheRecord",
     [](Damage &d) {
         /* One unit of abcd.txt's name changed in its record: the folder's
          * entry, the name lookups found, is the one kept. */
         ASSERT_TRUE(d.edit(d.rec("/docs/abcd.txt"), [](uint8_t *r) { set_name(r, "abcq.txt"); }));
     },
     {.restored = 1}},
    {"EntryInAnotherFolderForAFileNamedElsewhere",
     [](Damage &d) {
         /* /folder's index gains an entry for small.txt, whose one name is
          * in /docs: the file is named, so the entry gives it no second
          * name; it goes from the index. */
         uint64_t folder = d.rec("/folder"), file = d.rec("/docs/small.txt");
         Bytes rec = d.map.plain(d.bytes, file);
         ASSERT_FALSE(rec.empty());
         uint32_t a = find_attr(rec.data(), NTFS_AT_FILE_NAME);
         Bytes key(value_of(rec.data(), a), value_of(rec.data(), a) + ntfs_attr_value_length_of(rec.data() + a));
         Bytes dir = d.map.plain(d.bytes, folder);
         // The copied name says /docs as its parent. It is made to say /folder, with that folder's
         // sequence number, so the entry fits the index it goes into and only the file's own
         // record disagrees.
         put64(key.data() + NTFS_FN_PARENT, folder | (uint64_t{le16(dir.data() + NTFS_REC_SEQUENCE)} << 48));
         uint64_t ref = file | (uint64_t{le16(rec.data() + NTFS_REC_SEQUENCE)} << 48);
         ASSERT_TRUE(d.with_writable([&](ntfs_volume *vol) {
             return ntfs_dir_insert(vol, folder, key.data(), key.size(), ref) == 0;
         }));
     },
     {.indexes = 1}},
    {"NameGoneFromTheRecord",
     [](Damage &d) {
         /* small.txt's only $FILE_NAME is gone; its folder's entry gives it back. */
         ASSERT_TRUE(d.edit(d.rec("/docs/small.txt"), [](uint8_t *r) {
             // There must be no second name, such as a short DOS one, or the file would not be
             // nameless after the removal.
             ASSERT_EQ(find_attr(r, NTFS_AT_FILE_NAME, 1), 0u);
             remove_attr(r, find_attr(r, NTFS_AT_FILE_NAME));
         }));
     },
     {.restored = 1}},
    {"NamelessFileThatNoFolderReaches",
     [](Damage &d) {
         /* lost.bin loses its name and the root's entry no longer reaches
          * it (the record's sequence number moved on): it is placed in the
          * root under a found name, not freed. */
         uint64_t n = d.rec("/lost.bin");
         ASSERT_TRUE(d.edit(n, [](uint8_t *r) {
             remove_attr(r, find_attr(r, NTFS_AT_FILE_NAME));
             // The root's entry still holds the old sequence number, so it no longer leads to this
             // record and cannot give the name back as it does in the case above.
             put16(r + NTFS_REC_SEQUENCE, static_cast<uint16_t>(le16(r + NTFS_REC_SEQUENCE) + 1));
         }));
         // The name given to such a file is "found." and its record number in decimal.
         d.move("/lost.bin", "/found." + std::to_string(n));
     },
     {.orphans = 1, .indexes = 1}},
    {"ExtensionRecordItsBaseDoesNotList",
     [](Damage &d) {
         uint64_t n = d.free_record(24);
         ASSERT_NE(n, UINT64_MAX);
         uint64_t base = d.rec("/docs/small.txt");
         ASSERT_TRUE(d.edit(n, [&](uint8_t *r) {
             put16(r + NTFS_REC_FLAGS, NTFS_RECORD_IN_USE);
             // A base reference makes the record an extension. small.txt has no attribute list
             // that names it, so nothing reaches the record and it is freed.
             put64(r + NTFS_REC_BASE, base | (1ull << 48));
         }));
         ASSERT_TRUE(d.set_bit(NTFS_REC_MFT, NTFS_AT_BITMAP, n, true));
     },
     {.bits = 1, .stray = 1}},
};

class CheckDamage : public testing::TestWithParam<DamageCase> {};

// Runs one case through its whole course. The check must count the damage and write nothing, the
// repair must count and mend it, a second check must find nothing, and then the tools and the
// engine must agree with d.expect in both directions: nothing missing and nothing extra.
TEST_P(CheckDamage, CheckCountsRepairMendsAndTheVolumeReadsAsBefore)
{
    NEED_BASE();
    const DamageCase &c = GetParam();
    Damage d(B);
    ASSERT_TRUE(d.load(B.path));
    c.damage(d);
    // An assertion that fails in the case returns only from its lambda. Without this the test
    // would go on with a volume that is not damaged as the case says.
    if (HasFatalFailure())
        return;
    std::string img = wt::fresh_path(c.name);
    ASSERT_TRUE(wt::write_file(img, d.bytes));

    ntfs_repair_report checked, repaired, again;
    ASSERT_EQ(check_file(img, &checked), 0) << describe(checked);
    expect_counts(checked, c.counts, "check");
    // The image is read back and compared byte for byte, since a check must leave even a damaged
    // volume as it is.
    Bytes untouched;
    ASSERT_TRUE(readtest::read_file(img, &untouched));
    EXPECT_TRUE(untouched == d.bytes) << "check wrote to the volume";

    // Starts as a failure, so an unmount that was never reached does not pass for a good one.
    int unmount_rc = -1;
    Notes notes;
    ASSERT_EQ(repair_file(img, &repaired, &unmount_rc, &notes), 0) << describe(repaired);
    EXPECT_EQ(unmount_rc, 0);
    expect_counts(repaired, c.mended.value_or(c.counts), "repair");
    /* Every name a record that does not read back takes with it is told,
     * and only those: each is a file the case loses. */
    std::set<std::string> lost;
    // Only the start of each note is built, up to the folder's record number, as in "dropped name
    // 'lost.bin' in directory record ". Files that merely moved get in as well, because their old
    // path is no longer expected.
    for (const auto &[path, e] : B.tree)
        if (!d.expect.count(path) && !e.dir)
            lost.insert("dropped name '" + path.substr(path.rfind('/') + 1) + "' in directory record ");
    for (const auto &[code, text] : notes) {
        EXPECT_EQ(code, NTFS_CHECK_NAME_DROPPED) << text;
        bool named = false;
        // rfind from position 0 finds the text only at the very start, so this asks whether the
        // note begins with the expected words.
        for (const std::string &l : lost)
            named = named || text.rfind(l, 0) == 0;
        EXPECT_TRUE(named) << "a note names a file the case keeps: " << text;
    }
    // Notes are expected only where a record could not be read. In the cases that just rename or
    // move, lost is not empty either, and yet nothing may be told.
    EXPECT_EQ(notes.size(), c.counts.unreadable ? lost.size() : 0u) << describe(repaired);

    ASSERT_EQ(check_file(img, &again), 0) << describe(again);
    EXPECT_EQ(ntfs_repair_changes(&again), 0u) << describe(again);
    // The first check already left out what cannot be kept and counted what will be, so the number
    // of files is the same before and after the repair.
    EXPECT_EQ(again.files, checked.files);

    EXPECT_TRUE(wt::volume_ok(img));
    std::vector<OracleEntry> listed;
    ASSERT_TRUE(oracle_list(img, &listed));
    std::map<std::string, OracleEntry> by_path;
    for (const OracleEntry &e : listed)
        by_path[e.path] = e;
    for (const auto &[path, e] : d.expect) {
        auto it = by_path.find(path);
        if (it == by_path.end()) {
            ADD_FAILURE() << "ntfsls lacks " << path;
            continue;
        }
        EXPECT_EQ(it->second.dir, e.dir) << path;
        if (!e.dir) {
            EXPECT_EQ(it->second.size, e.data.size()) << path;
        }
        /* Moved and renamed files, and a few others, read through ntfscat too. */
        auto was = B.tree.find(path);
        // A path can be old and its content new, as after the rename that replaced a file, so the
        // content is compared as well as the path.
        bool moved = was == B.tree.end() || was->second.data != e.data;
        if (!e.dir && (moved || path == "/big.bin" || path == "/attrlist/base.bin")) {
            std::string data;
            EXPECT_TRUE(oracle_cat(img, path, &data) && data == e.data) << "ntfscat reads " << path << " otherwise";
        }
    }
    // The other direction: a leftover entry or a name given twice would show up as a path nobody
    // expects.
    for (const auto &[path, e] : by_path)
        EXPECT_TRUE(d.expect.count(path)) << "ntfsls lists an unexpected " << path;
    expect_engine_reads(img, d.expect);
}

INSTANTIATE_TEST_SUITE_P(Cases, CheckDamage, testing::ValuesIn(kDamage),
                         [](const testing::TestParamInfo<DamageCase> &i) { return std::string(i.param.name); });

/* A cut in a rename over t.txt before the source took the name leaves
 * t.txt's record without links but with both its names, which nobody else
 * holds: nothing for check to count, and the repair gives the record a link
 * count of its two names. */
TEST(CheckLinks, NamedRecordWithoutLinksGetsThemBack)
{
    NEED_BASE();
    Damage d(B);
    ASSERT_TRUE(d.load(B.path));
    uint64_t n = d.rec("/links/t.txt");
    ASSERT_EQ(d.rec("/links/u.txt"), n);
    ASSERT_TRUE(d.edit(n, [](uint8_t *r) {
        // One link for each name. The repaired record is held to the same number at the end.
        ASSERT_EQ(le16(r + NTFS_REC_LINKS), 2);
        put16(r + NTFS_REC_LINKS, 0);
    }));
    std::string img = wt::fresh_path("links");
    ASSERT_TRUE(wt::write_file(img, d.bytes));
    ntfs_repair_report checked, repaired;
    ASSERT_EQ(check_file(img, &checked), 0) << describe(checked);
    EXPECT_EQ(ntfs_repair_changes(&checked), 0u) << describe(checked);
    ASSERT_EQ(repair_file(img, &repaired), 0) << describe(repaired);
    // Even the repair reports no change for the restored link count, so the report cannot show it
    // and the record has to be read back from the image.
    EXPECT_EQ(ntfs_repair_changes(&repaired), 0u) << describe(repaired);
    Bytes after;
    ASSERT_TRUE(readtest::read_file(img, &after));
    // The map was made from the undamaged copy and still fits, as this repair does not move the
    // $MFT.
    Bytes rec = d.map.plain(after, n);
    ASSERT_FALSE(rec.empty());
    EXPECT_EQ(le16(rec.data() + NTFS_REC_LINKS), 2);
    EXPECT_TRUE(wt::volume_ok(img));
    expect_engine_reads(img, d.expect);
}


/* ---- damage the repair does not mend ---------------------------------------------- */

/* The nth $FILE_NAME of a plain record whose name is `ascii`; -1 when none. */
int name_index(const uint8_t *rec, const std::string &ascii)
{
    for (int nth = 0;; nth++) {
        uint32_t a = find_attr(rec, NTFS_AT_FILE_NAME, nth);
        if (!a)
            return -1;
        const uint8_t *fn = rec + a + le16(rec + a + NTFS_ATTR_VALUE_OFFSET);
        std::string name;
        // Each unit is cut down to a char, so the comparison holds for ASCII names only, which is
        // all these volumes have.
        for (uint32_t i = 0; i < fn[NTFS_FN_NAME_LENGTH]; i++)
            name += static_cast<char>(le16(fn + NTFS_FN_NAME + 2 * i));
        if (name == ascii)
            return nth;
    }
}

// One kind of damage that has no repair. damage breaks the bytes and also writes the exact text
// expected, since that text often holds a record or cluster number known only after the volume was
// made.
struct ProblemCase {
    const char *name;
    uint32_t code; /* the problem the check must find */
    /* Breaks the copy and answers the problem text the check must give. */
    std::function<void(Damage &, std::string *)> damage;
};

void PrintTo(const ProblemCase &c, std::ostream *os)
{
    *os << c.name;
}

// Damage to ordinary files and folders where mending would mean a choice nobody can make from what
// is on the volume.
const ProblemCase kProblems[] = {
    {"ClusterOfTwoFiles", NTFS_CHECK_CLUSTER_SHARED,
     [](Damage &d, std::string *text) {
         /* bbcd.txt's run is made to start at abcd.txt's first cluster. */
         uint64_t a = d.rec("/docs/abcd.txt"), b = d.rec("/docs/bbcd.txt");
         // Records are gone through in ascending order, so the lower one counts as the owner and
         // the message names the higher as the second.
         ASSERT_LT(a, b);
         std::vector<uint64_t> ca = d.clusters_of(a);
         ASSERT_FALSE(ca.empty());
         ASSERT_TRUE(d.edit(b, [&](uint8_t *r) {
             uint32_t at = find_attr(r, NTFS_AT_DATA);
             uint8_t *pairs = r + at + le16(r + at + NTFS_ATTR_PAIRS_OFFSET);
             // The first byte of a mapping pair holds two sizes: the low four bits for the length
             // field, the high four for the offset field. For the first run the offset counts from
             // 0 and so is the cluster number itself.
             unsigned l = pairs[0] & 15, o = pairs[0] >> 4;
             ASSERT_GE(o, 1u);
             // The offset is signed, so its top bit must stay clear: a two-byte field can hold
             // numbers up to 0x7FFF.
             ASSERT_LT(ca[0], 1ull << (8 * o - 1));
             for (unsigned i = 0; i < o; i++)
                 pairs[1 + l + i] = static_cast<uint8_t>(ca[0] >> (8 * i));
         }));
         *text = "cluster " + std::to_string(ca[0]) + " belongs to two files (second: record " + std::to_string(b) + ")";
     }},
    {"OneUnitNamesClash", NTFS_CHECK_NAME_TOO_SHORT,
     [](Damage &d, std::string *text) {
         // A name of one unit has no room for the two units of a suffix. y is made the older, so
         // it is the one to be renamed and the one the message names.
         uint64_t y = d.rec("/docs/y");
         ASSERT_TRUE(d.edit(d.rec("/docs/x"), [](uint8_t *r) { set_change_time(r, NEWER); }));
         ASSERT_TRUE(d.edit(y, [](uint8_t *r) {
             set_name(r, "x");
             set_change_time(r, OLDER);
         }));
         *text = "two entries share the name of record " + std::to_string(y) + " and it is too short to tell them apart";
     }},
    {"HardLinkWithTheSameNameTwice", NTFS_CHECK_SAME_NAME_TWICE,
     [](Damage &d, std::string *text) {
         uint64_t t = d.rec("/links/t.txt");
         ASSERT_EQ(d.rec("/links/u.txt"), t);
         ASSERT_TRUE(d.edit(t, [](uint8_t *r) {
             // The order of the two names in the record is not assumed; u.txt is looked up by its
             // text.
             int nth = name_index(r, "u.txt");
             ASSERT_GE(nth, 0);
             set_name(r, "t.txt", -1, nth);
         }));
         *text = "record " + std::to_string(t) + " carries the same name twice";
     }},
    {"NoFreeNameLeft", NTFS_CHECK_NO_FREE_NAME,
     [](Damage &d, std::string *text) {
         /* f_010 .. f_044 take every name the suffixes could give f_000.txt
          * (renamed, in their records and the folder's index alike). */
         static const char suffixes[] = "123456789abcdefghijklmnopqrstuvwxyz";
         uint64_t many = d.rec("/many");
         ASSERT_TRUE(d.with_writable([&](ntfs_volume *vol) {
             // Nine digits and 26 letters make 35 suffixes, used up one by one from "f_0~1.txt" to
             // "f_0~z.txt".
             for (int i = 0; i < 35; i++) {
                 char from[32];
                 snprintf(from, sizeof from, "f_%03d.txt", 10 + i);
                 std::string to = std::string("f_0~") + suffixes[i] + ".txt";
                 // A proper rename through the engine, so these files are sound and the only
                 // damage is the clash made afterwards.
                 if (ntfs_rename(vol, many, from, many, to.c_str()) != 0)
                     return false;
             }
             return true;
         }));
         // This file takes the name f_000.txt and, being older, would have to be renamed, but all
         // 35 names it could get are taken.
         uint64_t victim = d.rec("/many/f_001.txt");
         ASSERT_TRUE(d.edit(d.rec("/many/f_000.txt"), [](uint8_t *r) { set_change_time(r, NEWER); }));
         ASSERT_TRUE(d.edit(victim, [](uint8_t *r) {
             set_name(r, "f_000.txt");
             set_change_time(r, OLDER);
         }));
         *text = "no free name left beside record " + std::to_string(victim);
     }},
};

/* The device offset of byte `at` of a record's attribute, resident or not. */
uint64_t attr_byte(Damage &d, uint64_t record, uint32_t type, uint64_t at)
{
    Bytes plain = d.map.plain(d.bytes, record);
    // Two different numbers say why there is no offset: UINT64_MAX when the record or the
    // attribute is not there, one less when the value lies in the record. A caller that needs an
    // offset checks for less than both.
    uint32_t a = plain.empty() ? 0 : find_attr(plain.data(), type);
    if (!a)
        return UINT64_MAX;
    if (plain[a + NTFS_ATTR_NONRESIDENT])
        return d.attr_offset(record, type, at);
    return UINT64_MAX - 1; /* resident: edit the record */
}

// Damage to system files, to attribute types and to an attribute list. The messages name system
// files by record number, so they can be written out here; the others are put together from the
// base's numbers.
const ProblemCase kSystemProblems[] = {
    {"DataTypeDamaged", NTFS_CHECK_UNKNOWN_ATTRIBUTE_TYPE,
     [](Damage &d, std::string *text) {
         /* abcd.txt's data would read as missing: nothing tells its type back. */
         uint64_t n = d.rec("/docs/abcd.txt");
         // 0x80 becomes 0x81. The length stays as it was, so the walk through the record still
         // works and only the type is unknown.
         ASSERT_TRUE(d.edit(n, [](uint8_t *r) { put32(r + find_attr(r, NTFS_AT_DATA), 0x81); }));
         *text = "record " + std::to_string(n) + ": an attribute has the unknown type 0x81";
     }},
    {"DataTypeZero", NTFS_CHECK_UNKNOWN_ATTRIBUTE_TYPE,
     [](Damage &d, std::string *text) {
         uint64_t n = d.rec("/docs/abcd.txt");
         ASSERT_TRUE(d.edit(n, [](uint8_t *r) { put32(r + find_attr(r, NTFS_AT_DATA), 0); }));
         *text = "record " + std::to_string(n) + ": an attribute has the unknown type 0x0";
     }},
    {"SystemAttributesOutOfOrder", NTFS_CHECK_SYSTEM_ATTRIBUTES_UNORDERED,
     [](Damage &d, std::string *text) {
         /* $Volume's security descriptor turned into an $EA after its name. */
         ASSERT_TRUE(d.edit(NTFS_REC_VOLUME, [](uint8_t *r) { put32(r + find_attr(r, NTFS_AT_SECURITY_DESCRIPTOR), 0xE0); }));
         *text = "system record 3: its attributes are out of order";
     }},
    {"AttributeListNamesAnotherFilesRecord", NTFS_CHECK_ATTRIBUTE_LIST_FOREIGN,
     [](Damage &d, std::string *text) {
         uint64_t base = d.rec("/attrlist/base.bin"), other = d.rec("/docs/small.txt");
         Bytes plain = d.map.plain(d.bytes, base);
         ASSERT_FALSE(plain.empty());
         uint32_t a = find_attr(plain.data(), NTFS_AT_ATTRIBUTE_LIST);
         ASSERT_NE(a, 0u);
         Bytes other_rec = d.map.plain(d.bytes, other);
         // The reference is right in itself, sequence number and all. It leads to a live, readable
         // record, and the only thing wrong is that this record is no extension of base.bin.
         uint64_t ref = other | (uint64_t{le16(other_rec.data() + NTFS_REC_SEQUENCE)} << 48);
         /* The first entry naming an extension record names small.txt's instead. */
         auto retarget = [&](uint8_t *list, uint64_t length) {
             // An entry has 26 fixed bytes, with its length in two bytes at 4 and the file
             // reference in eight bytes at 16. Entries that name the base itself are passed over,
             // since they are no extension.
             for (uint64_t at = 0; at + 26 <= length; at += le16(list + at + 4))
                 if ((le64(list + at + 16) & NTFS_REF_MASK) != base) {
                     put64(list + at + 16, ref);
                     return true;
                 }
             return false;
         };
         // A list held in the record is changed through edit; one in clusters of its own is
         // changed straight in the image.
         if (plain[a + NTFS_ATTR_NONRESIDENT] == 0) {
             ASSERT_TRUE(d.edit(base, [&](uint8_t *r) {
                 ASSERT_TRUE(retarget(value_of(r, a), ntfs_attr_value_length_of(r + a)));
             }));
         } else {
             uint64_t length = le64(plain.data() + a + NTFS_ATTR_DATA_SIZE);
             ASSERT_LE(length, 4096u);
             /* Its first run, from the mapping pairs (one cluster holds it). */
             const uint8_t *pairs = plain.data() + a + le16(plain.data() + a + NTFS_ATTR_PAIRS_OFFSET);
             unsigned lb = pairs[0] & 15, ob = pairs[0] >> 4;
             ASSERT_TRUE(ob >= 1 && ob <= 8);
             uint64_t lcn = 0;
             for (unsigned i = 0; i < ob; i++)
                 lcn |= uint64_t{pairs[1 + lb + i]} << (8 * i);
             // Only the first run is decoded, so the whole list must lie in one cluster for it to
             // be found in one piece.
             ASSERT_LE(length, uint64_t{1} << d.map.cluster_shift);
             uint64_t off = lcn << d.map.cluster_shift;
             ASSERT_LT(off + length, d.bytes.size());
             ASSERT_TRUE(retarget(d.bytes.data() + off, length));
         }
         *text = "record " + std::to_string(base) + ": its attribute list names record " + std::to_string(other) +
                 ", which is not one of its own";
     }},
    {"UpCaseEntryDamaged", NTFS_CHECK_UPCASE_DAMAGED,
     [](Damage &d, std::string *text) {
         // The table has one two-byte entry for each unit, so the entry for 0x101 is at byte 514.
         // It should map the small letter to its capital at 0x100.
         uint64_t off = attr_byte(d, NTFS_REC_UPCASE, NTFS_AT_DATA, 2 * 0x101);
         ASSERT_LT(off, UINT64_MAX - 1);
         ASSERT_EQ(le16(d.bytes.data() + off), 0x100);
         put16(d.bytes.data() + off, 0x105);
         *text = "$UpCase is damaged: 1 of its entries map a unit wrongly";
     }},
    {"MftMirrMarkedAsAnExtension", NTFS_CHECK_SYSTEM_RECORD_EXTENSION,
     [](Damage &d, std::string *text) {
         // The reference names record 5 with sequence number 5. Any base reference would do, since
         // a system record must stand for itself.
         ASSERT_TRUE(d.edit(NTFS_REC_MFTMIRR, [](uint8_t *r) { put64(r + NTFS_REC_BASE, 5 | (5ull << 48)); }));
         *text = "system record 1 is marked as an extension of another record";
     }},
    {"MftMirrElsewhereThanTheBootSectorSays", NTFS_CHECK_MFTMIRR_MISPLACED,
     [](Damage &d, std::string *text) {
         ASSERT_TRUE(d.edit(NTFS_REC_MFTMIRR, [](uint8_t *r) {
             uint32_t at = find_attr(r, NTFS_AT_DATA);
             ASSERT_NE(at, 0u);
             uint8_t *pairs = r + at + le16(r + at + NTFS_ATTR_PAIRS_OFFSET);
             unsigned l = pairs[0] & 15, o = pairs[0] >> 4;
             // Lowering the number by 0x40 always fits the field it came from, so the pairs keep
             // their size and only these bytes change.
             ASSERT_TRUE(o >= 2 && o <= 8);
             uint64_t lcn = 0;
             for (unsigned i = 0; i < o; i++)
                 lcn |= uint64_t{pairs[1 + l + i]} << (8 * i);
             // Must be larger than the step taken away, or the run would start at or before the
             // boot sector and be another kind of damage.
             ASSERT_GT(lcn, 0x40u);
             lcn -= 0x40;
             for (unsigned i = 0; i < o; i++)
                 pairs[1 + l + i] = static_cast<uint8_t>(lcn >> (8 * i));
         }));
         *text = "system file 1 ($MFTMirr) is not where the boot sector places it";
     }},
    {"BootSectorAndBackupWithReservedFieldsSet", NTFS_CHECK_BOOT_RESERVED,
     [](Damage &d, std::string *text) {
         // The boot sector has the number of sectors at 40 and their size at 11. The backup is the
         // sector right behind those counted, so the product is its offset.
         uint64_t backup = le64(d.bytes.data() + 40) * le16(d.bytes.data() + 11);
         ASSERT_LE(backup + 512, d.bytes.size());
         // The field at 32 is zero on NTFS. Both copies are set, because a sound backup would give
         // something to restore from.
         put32(d.bytes.data() + 32, 1024);
         put32(d.bytes.data() + backup + 32, 1024);
         *text = "the boot sector has reserved fields set and its backup is no sound copy";
     }},
    /* $Secure's indexes, which every ntfs-3g mount opens: damage there in
     * a shape ntfs-3g refuses is a problem repair leaves alone. */
    {"SecureIndexEntriesOffsetDamaged", NTFS_CHECK_INDEX_ROOT_DAMAGED,
     [](Damage &d, std::string *text) {
         ASSERT_TRUE(d.edit(NTFS_REC_SECURE, [](uint8_t *r) {
             uint8_t *v = value_of(r, find_attr(r, NTFS_AT_INDEX_ROOT, 0));
             // The index header follows 16 bytes into the index root's value and begins with the
             // offset of the first entry, normally 16. The new value keeps the low byte and points
             // some 16 MiB past the record.
             ASSERT_EQ(le32(v + 16), 16u);
             put32(v + 16, 0x01000010);
         }));
         *text = "record 9: the index root $SDH is damaged";
     }},
    {"SecureIndexBlockSizeNotAPowerOfTwo", NTFS_CHECK_INDEX_ROOT_DAMAGED,
     [](Damage &d, std::string *text) {
         ASSERT_TRUE(d.edit(NTFS_REC_SECURE, [](uint8_t *r) {
             uint8_t *v = value_of(r, find_attr(r, NTFS_AT_INDEX_ROOT, 1));
             // The block size is at 8 in the index root. One more than a power of two is no longer
             // one.
             put32(v + 8, le32(v + 8) + 1);
         }));
         *text = "record 9: the index root $SII is damaged";
     }},
    {"SecureIndexEntriesEndBeforeTheirLength", NTFS_CHECK_INDEX_ROOT_DAMAGED,
     [](Damage &d, std::string *text) {
         ASSERT_TRUE(d.edit(NTFS_REC_SECURE, [](uint8_t *r) {
             uint8_t *v = value_of(r, find_attr(r, NTFS_AT_INDEX_ROOT, 0));
             uint8_t *first = v + 16 + le32(v + 16);
             // The entry at the front must be an ordinary one. Marking it as the last ends the
             // list there, while the header's length still covers the entries behind it.
             ASSERT_EQ(le16(first + 12) & NTFS_IE_LAST, 0);
             put16(first + 12, NTFS_IE_LAST);
         }));
         *text = "record 9: the index root $SDH is damaged";
     }},
    {"SecureIndexAllocatedBelowItsLength", NTFS_CHECK_INDEX_ROOT_DAMAGED,
     [](Damage &d, std::string *text) {
         ASSERT_TRUE(d.edit(NTFS_REC_SECURE, [](uint8_t *r) {
             uint8_t *v = value_of(r, find_attr(r, NTFS_AT_INDEX_ROOT, 1));
             // In the header the length of the entries is at 20 and the space allocated for them
             // at 24; the space may not be the smaller of the two.
             put32(v + 24, le32(v + 20) - 8);
         }));
         *text = "record 9: the index root $SII is damaged";
     }},
    {"SecureIndexRootNameDamaged", NTFS_CHECK_SII_MISSING,
     [](Damage &d, std::string *text) {
         ASSERT_TRUE(d.edit(NTFS_REC_SECURE, [](uint8_t *r) {
             uint8_t *a = r + find_attr(r, NTFS_AT_INDEX_ROOT, 1);
             uint8_t *name = a + le16(a + NTFS_ATTR_NAME_OFFSET);
             // The name is four units long, so its last one is at byte 6.
             ASSERT_EQ(le16(name + 6), 'I');
             put16(name + 6, 'J'); /* $SII -> $SIJ */
         }));
         *text = "record 9: the index root $SII is missing";
     }},
    {"SecureIndexRootTypeDamaged", NTFS_CHECK_SYSTEM_ATTRIBUTES_UNORDERED,
     [](Damage &d, std::string *text) {
         // Attributes are kept in ascending order of type. This one comes after $SDH's index root,
         // type 0x90, and now says 0x80.
         ASSERT_TRUE(d.edit(NTFS_REC_SECURE, [](uint8_t *r) { put32(r + find_attr(r, NTFS_AT_INDEX_ROOT, 1), NTFS_AT_DATA); }));
         *text = "system record 9: its attributes are out of order";
     }},
    /* Data a mount reads whole, marked as stored otherwise. */
    {"MftDataMarkedSparse", NTFS_CHECK_SYSTEM_DATA_FLAGS,
     [](Damage &d, std::string *text) {
         // The attribute flags have 0x8000 for sparse, 0x4000 for encrypted and the low byte for
         // compression; this case and the two after it take one each.
         ASSERT_TRUE(d.edit(NTFS_REC_MFT, [](uint8_t *r) { put16(r + find_attr(r, NTFS_AT_DATA) + NTFS_ATTR_FLAGS, 0x8000); }));
         *text = "system file 0: its data is marked compressed, encrypted or sparse";
     }},
    {"MftMirrDataMarkedCompressed", NTFS_CHECK_SYSTEM_DATA_FLAGS,
     [](Damage &d, std::string *text) {
         ASSERT_TRUE(d.edit(NTFS_REC_MFTMIRR, [](uint8_t *r) { put16(r + find_attr(r, NTFS_AT_DATA) + NTFS_ATTR_FLAGS, 0x0067); }));
         *text = "system file 1: its data is marked compressed, encrypted or sparse";
     }},
    {"AttrDefDataMarkedEncrypted", NTFS_CHECK_SYSTEM_DATA_FLAGS,
     [](Damage &d, std::string *text) {
         ASSERT_TRUE(d.edit(NTFS_REC_ATTRDEF, [](uint8_t *r) { put16(r + find_attr(r, NTFS_AT_DATA) + NTFS_ATTR_FLAGS, 0x4000); }));
         *text = "system file 4: its data is marked compressed, encrypted or sparse";
     }},
    {"MftMirrDataWithACompressionUnit", NTFS_CHECK_SYSTEM_COMPRESSION_UNIT,
     [](Damage &d, std::string *text) {
         // The flags still say the data is stored plainly, so only the unit of 2 to the 4th, or
         // 16, clusters contradicts them.
         ASSERT_TRUE(d.edit(NTFS_REC_MFTMIRR, [](uint8_t *r) { r[find_attr(r, NTFS_AT_DATA) + NTFS_ATTR_COMPRESSION_UNIT] = 4; }));
         *text = "system file 1: an attribute has a compression unit";
     }},
    {"AttrDefDataFromVcn1", NTFS_CHECK_SYSTEM_LOWEST_VCN,
     [](Damage &d, std::string *text) {
         ASSERT_TRUE(d.edit(NTFS_REC_ATTRDEF, [](uint8_t *r) {
             uint32_t a = find_attr(r, NTFS_AT_DATA);
             ASSERT_EQ(r[a + NTFS_ATTR_NONRESIDENT], 1);
             put64(r + a + NTFS_ATTR_LOWEST_VCN, 1);
         }));
         *text = "system file 4: an attribute does not start at VCN 0";
     }},
    {"RootStandardInformationCutShort", NTFS_CHECK_SYSTEM_STANDARD_INFORMATION,
     [](Damage &d, std::string *text) {
         ASSERT_TRUE(d.edit(NTFS_REC_ROOT, [](uint8_t *r) {
             // The shortest standard information has 48 bytes, so 36 cuts into its fixed fields.
             put32(r + find_attr(r, NTFS_AT_STANDARD_INFORMATION) + NTFS_ATTR_VALUE_LENGTH, 36);
         }));
         *text = "system file 5: its standard information is damaged";
     }},
    {"BitmapMarkedEncrypted", NTFS_CHECK_SYSTEM_ENCRYPTED,
     [](Damage &d, std::string *text) {
         ASSERT_TRUE(d.edit(NTFS_REC_BITMAP, [](uint8_t *r) {
             uint8_t *si = value_of(r, find_attr(r, NTFS_AT_STANDARD_INFORMATION));
             // This is the file attribute in the standard information and not the flag of a single
             // data attribute, so the message speaks of the whole file.
             put32(si + NTFS_SI_ATTRIBUTES, le32(si + NTFS_SI_ATTRIBUTES) | NTFS_FILE_ATTR_ENCRYPTED);
         }));
         *text = "system file 6: it is marked encrypted";
     }},
    {"LogFileStandardInformationNamed", NTFS_CHECK_SYSTEM_STANDARD_INFORMATION,
     [](Damage &d, std::string *text) {
         // Standard information never has a name; a length of 1 is enough to make it a different
         // attribute.
         ASSERT_TRUE(d.edit(NTFS_REC_LOGFILE, [](uint8_t *r) { r[find_attr(r, NTFS_AT_STANDARD_INFORMATION) + NTFS_ATTR_NAME_LENGTH] = 1; }));
         *text = "system file 2: its standard information is damaged";
     }},
    {"AttrDefInitializedPastItsAllocation", NTFS_CHECK_SYSTEM_INITIALIZED_PAST,
     [](Damage &d, std::string *text) {
         ASSERT_TRUE(d.edit(NTFS_REC_ATTRDEF, [](uint8_t *r) {
             uint32_t a = find_attr(r, NTFS_AT_DATA);
             // The top bit makes the size larger than any allocation could be.
             put64(r + a + NTFS_ATTR_INITIALIZED_SIZE, le64(r + a + NTFS_ATTR_INITIALIZED_SIZE) | 1ull << 63);
         }));
         *text = "system file 4: an attribute is initialized past what it holds";
     }},
    {"MftMirrDataInitializedInPart", NTFS_CHECK_SYSTEM_INITIALIZED_PART,
     [](Damage &d, std::string *text) {
         // What lies beyond the initialized size reads as zeros, so at 0 the mirror would show no
         // records at all although its clusters hold them.
         ASSERT_TRUE(d.edit(NTFS_REC_MFTMIRR, [](uint8_t *r) { put64(r + find_attr(r, NTFS_AT_DATA) + NTFS_ATTR_INITIALIZED_SIZE, 0); }));
         *text = "system file 1: its data is initialized only in part";
     }},
    {"RootIndexRootAllocatedPastItsValue", NTFS_CHECK_ROOT_INDEX_ROOT,
     [](Damage &d, std::string *text) {
         // 0xFFFF bytes allocated is more than the value, or the record around it, has room for.
         ASSERT_TRUE(d.edit(NTFS_REC_ROOT, [](uint8_t *r) { put32(value_of(r, find_attr(r, NTFS_AT_INDEX_ROOT)) + 24, 0xFFFF); }));
         *text = "system file 5: the root folder's index root is damaged";
     }},
    {"NtfsVersionNoMountKnows", NTFS_CHECK_VERSION_UNKNOWN,
     [](Damage &d, std::string *text) {
         ASSERT_TRUE(d.edit(NTFS_REC_VOLUME, [](uint8_t *r) {
             uint8_t *v = value_of(r, find_attr(r, NTFS_AT_VOLUME_INFORMATION));
             // The major number is at 8 and the minor at 9, so the volume goes to 3.2 with the
             // major number unchanged.
             ASSERT_EQ(v[8], 3);
             v[9] = 2;
         }));
         *text = "the volume gives NTFS version 3.2, which no mount knows";
     }},
    {"LogFileLastVcnBeyondItsExtents", NTFS_CHECK_SYSTEM_LAST_VCN,
     [](Damage &d, std::string *text) {
         ASSERT_TRUE(d.edit(NTFS_REC_LOGFILE, [](uint8_t *r) {
             // The runs are as before; only the field that repeats where they end is wrong.
             put64(r + find_attr(r, NTFS_AT_DATA) + NTFS_ATTR_HIGHEST_VCN, 1ull << 40);
         }));
         *text = "system file 2: its last VCN is not where its extents end";
     }},
};

class CheckProblem : public testing::TestWithParam<ProblemCase> {};

// Check and repair must both stop at the problem with the same text and code. Afterwards the
// volume takes no more changes, and the image read again still shows the same problem.
TEST_P(CheckProblem, ReportsTheFirstProblemAndMendsNothing)
{
    NEED_BASE();
    const ProblemCase &c = GetParam();
    Damage d(B);
    ASSERT_TRUE(d.load(B.path));
    std::string text;
    c.damage(d, &text);
    if (HasFatalFailure())
        return;
    /* Besides, clusters marked that nothing uses: a repair that stops must leave them. */
    uint64_t clusters = (24ull << 20) / 4096 - 1;
    // Ten marked clusters that a repair would release. They stay marked only if it stopped before
    // it wrote the bitmap, which the end of the test looks for on the image itself.
    for (uint64_t cl = clusters - 20; cl < clusters - 10; cl++)
        ASSERT_TRUE(d.set_bit(NTFS_REC_BITMAP, NTFS_AT_DATA, cl, true));
    std::string img = wt::fresh_path(c.name);
    ASSERT_TRUE(wt::write_file(img, d.bytes));

    ntfs_repair_report r;
    EXPECT_EQ(check_file(img, &r), NTFS_EREPAIR) << describe(r);
    EXPECT_EQ(r.ran, 1);
    EXPECT_EQ(text, r.problem);
    EXPECT_EQ(r.problem_code, c.code) << r.problem;

    FileDevice dev(img, true);
    ntfs_volume *vol = nullptr;
    ASSERT_EQ(ntfs_mount(dev.dev(), 0, &vol), 0);
    EXPECT_EQ(ntfs_repair_now(vol, &r), NTFS_EREPAIR);
    EXPECT_EQ(r.ran, 1);
    EXPECT_EQ(text, r.problem);
    EXPECT_EQ(r.problem_code, c.code) << r.problem;
    // The report must not claim the ten clusters either.
    EXPECT_EQ(r.clusters_released, 0u) << "the bitmap phase ran after the problem";
    /* The volume is failed now: it takes no more changes. */
    uint64_t made = 0;
    EXPECT_EQ(ntfs_create(vol, NTFS_ROOT_RECORD, "after.txt", 0, &made), NTFS_EIO);
    EXPECT_EQ(ntfs_repair_now(vol, &r), NTFS_EIO);
    // The result is not looked at, because the volume has been failed on purpose.
    ntfs_unmount(vol);

    EXPECT_EQ(check_file(img, &r), NTFS_EREPAIR);
    EXPECT_EQ(text, r.problem);
    EXPECT_EQ(r.problem_code, c.code) << r.problem;
    Damage after(B);
    // Loading the image into a second object gives access to the bits as they are now on disk.
    ASSERT_TRUE(after.load(img));
    for (uint64_t cl = clusters - 20; cl < clusters - 10; cl++)
        EXPECT_TRUE(after.bit(NTFS_REC_BITMAP, NTFS_AT_DATA, cl)) << cl;
}

INSTANTIATE_TEST_SUITE_P(Cases, CheckProblem, testing::ValuesIn(kProblems),
                         [](const testing::TestParamInfo<ProblemCase> &i) { return std::string(i.param.name); });
INSTANTIATE_TEST_SUITE_P(Shape, CheckProblem, testing::ValuesIn(kSystemProblems),
                         [](const testing::TestParamInfo<ProblemCase> &i) { return std::string(i.param.name); });

TEST(CheckProblem, UnreadableSystemRecord)
{
    NEED_BASE();
    Bytes bytes;
    ASSERT_TRUE(readtest::read_file(B.path, &bytes));
    MemDevice dev(bytes);
    readtest::MftMap map;
    ASSERT_TRUE(map.load(dev.dev()));
    readtest::Mounted m(dev.dev());
    ASSERT_TRUE(m.vol);
    /* Record 3 tears after the mount read it: drop the cached copy. */
    ntfs_cache_entry *e = ntfs_cache_lookup(m.vol, NTFS_OWNER_MFT, NTFS_REC_VOLUME);
    // Discarding is only possible when the record is cached. Either way the next look at it goes
    // to the device and meets the damage.
    if (e)
        ntfs_cache_discard(m.vol, e);
    uint8_t raw[4096];
    ASSERT_TRUE(map.raw(dev.bytes(), NTFS_REC_VOLUME, raw, false));
    // Bytes 1022 and 1023 are the check bytes of the second 512-byte stride.
    raw[1022] ^= 0x55;
    ASSERT_TRUE(map.raw(dev.bytes(), NTFS_REC_VOLUME, raw, true));
    ntfs_repair_report r;
    // The mount read the record while it was whole, so here the check is the first to find the
    // damage.
    EXPECT_EQ(ntfs_check(m.vol, &r), NTFS_EREPAIR);
    EXPECT_EQ(r.ran, 1);
    EXPECT_STREQ(r.problem, "system record 3 is unreadable");
}

TEST(CheckProblem, RepairNeedsAWritableVolume)
{
    NEED_BASE();
    FileDevice dev(B.path, false);
    readtest::Mounted m(dev.dev());
    ASSERT_TRUE(m.vol);
    ntfs_repair_report r;
    // Filled with a pattern, so that a zero found below was written by the call and is not left
    // over: a refused repair must still clear the report.
    std::memset(&r, 0x5A, sizeof r);
    EXPECT_EQ(ntfs_repair(m.vol, &r, 1), NTFS_EROFS);
    EXPECT_EQ(r.ran, 0);
    EXPECT_EQ(ntfs_repair_changes(&r), 0u);
    EXPECT_EQ(ntfs_repair_now(m.vol, &r), NTFS_EROFS);
    EXPECT_EQ(ntfs_check(nullptr, &r), NTFS_EINVAL);

    /* Nor does a writable volume the write gate holds read-only take it. */
    Bytes bytes;
    ASSERT_TRUE(readtest::read_file(B.path, &bytes));
    MemDevice mem(bytes);
    ntfs_volume *vol = nullptr;
    ASSERT_EQ(ntfs_mount(mem.dev(), 0, &vol), 0);
    // The gate refuses without harming the volume: opened again, the same mount repairs and finds
    // nothing to do.
    ntfs_set_soft_readonly(vol, 1);
    EXPECT_EQ(ntfs_repair_now(vol, &r), NTFS_EROFS);
    ntfs_set_soft_readonly(vol, 0);
    EXPECT_EQ(ntfs_repair_now(vol, &r), 0) << describe(r);
    EXPECT_EQ(ntfs_repair_changes(&r), 0u) << describe(r);
    EXPECT_EQ(ntfs_unmount(vol), 0);
}

TEST(CheckProblem, DeviceReadErrorEndsTheRun)
{
    NEED_BASE();
    Bytes bytes;
    ASSERT_TRUE(readtest::read_file(B.path, &bytes));
    MemDevice dev(bytes);
    readtest::Mounted m(dev.dev());
    ASSERT_TRUE(m.vol);
    // The failure is placed at the start, shortly after it and well into the run, as an error can
    // meet the check in different phases.
    for (uint64_t nth : {1, 5, 40}) {
        SCOPED_TRACE(nth);
        dev.fail_reads_after(nth, NTFS_EIO);
        ntfs_repair_report r;
        EXPECT_EQ(ntfs_check(m.vol, &r), NTFS_EIO);
        // A device that fails is no finding about the volume, so the run does not count as done
        // and there is no problem text.
        EXPECT_EQ(r.ran, 0);
        EXPECT_STREQ(r.problem, "");
        // Turned off again for the next turn, and for the check at the end, which shows that a
        // failed run leaves the mounted volume usable.
        dev.fail_reads_after(0);
    }
    ntfs_repair_report r;
    EXPECT_EQ(ntfs_check(m.vol, &r), 0) << describe(r);
    EXPECT_EQ(ntfs_repair_changes(&r), 0u) << describe(r);
}

/* ---- repair while mounting ------------------------------------------------------------ */

/* Sets or clears the dirty flag of $VOLUME_INFORMATION in record 3 (and its mirror copy). */
void set_dirty_flag(Damage &d, bool dirty)
{
    auto fn = [&](uint8_t *r) {
        uint8_t *v = value_of(r, find_attr(r, NTFS_AT_VOLUME_INFORMATION));
        // The volume flags begin at byte 10 of the value, and bit 0 is the dirty flag. The other
        // bits are kept.
        v[10] = static_cast<uint8_t>(dirty ? (v[10] | 1) : (v[10] & ~1));
    };
    ASSERT_TRUE(d.edit(NTFS_REC_VOLUME, fn));
    /* The $MFTMirr keeps records 0 to 3 too; ntfsfix compares them. */
    uint64_t mirror = d.attr_offset(NTFS_REC_MFTMIRR, NTFS_AT_DATA, 3ull * d.map.record_size);
    ASSERT_NE(mirror, UINT64_MAX);
    uint64_t main = d.map.device_offset(3ull * d.map.record_size);
    // The whole record is copied as it lies on the device, check bytes included, which leaves the
    // two copies identical.
    std::memcpy(d.bytes.data() + mirror, d.bytes.data() + main, d.map.record_size);
}

bool volume_dirty(const std::string &img)
{
    FileDevice dev(img, false);
    readtest::Mounted m(dev.dev());
    ntfs_statfs_info st;
    // A volume that cannot be mounted or asked counts as dirty, so the expectation of a clean one
    // cannot be met by a failure.
    return !m.vol || ntfs_statfs(m.vol, &st) != 0 || (st.volume_flags & 1);
}

TEST(MountRepair, DirtyVolumeIsRepairedAndLeftClean)
{
    NEED_BASE();
    Damage d(B);
    ASSERT_TRUE(d.load(B.path));
    std::vector<uint64_t> cl = d.clusters_of(d.rec("/big.bin"));
    ASSERT_GE(cl.size(), 3u);
    // Three bits cleared, added to the freed folder on the next lines, make up the counts expected
    // of the mount.
    for (int i = 0; i < 3; i++)
        ASSERT_TRUE(d.set_bit(NTFS_REC_BITMAP, NTFS_AT_DATA, cl[i], false));
    ASSERT_TRUE(d.edit(d.rec("/folder"), [](uint8_t *r) { put16(r + NTFS_REC_FLAGS, 0); }));
    set_dirty_flag(d, true);
    std::string img = wt::fresh_path("mount-repair");
    ASSERT_TRUE(wt::write_file(img, d.bytes));
    ASSERT_TRUE(volume_dirty(img));

    {
        /* Without the repair flag a dirty volume stays out. */
        FileDevice dev(img, true);
        ntfs_volume *vol = nullptr;
        // The device is closed at the end of this scope, before the image is opened a second time.
        EXPECT_EQ(ntfs_mount(dev.dev(), 0, &vol), NTFS_EDIRTY);
    }
    FileDevice dev(img, true);
    ntfs_volume *vol = nullptr;
    ASSERT_EQ(ntfs_mount(dev.dev(), NTFS_MOUNT_REPAIR, &vol), 0);
    ntfs_repair_report r;
    // The repair ran inside ntfs_mount, which returns only a code, so its report is fetched from
    // the volume afterwards.
    ntfs_repair_result(vol, &r);
    expect_counts(r, {.claimed = 3, .bits = 1, .orphans = 1, .indexes = 1}, "mount");
    uint64_t inner = 0;
    // The repaired tree is seen through the mount that did the repair, not only after a new one.
    EXPECT_EQ(ntfs_path_lookup(vol, "/inner.txt", &inner), 0);
    EXPECT_EQ(ntfs_unmount(vol), 0);

    EXPECT_FALSE(volume_dirty(img));
    EXPECT_EQ(check_file(img, &r), 0);
    EXPECT_EQ(ntfs_repair_changes(&r), 0u) << describe(r);
    EXPECT_TRUE(wt::volume_ok(img));
    d.move("/folder/inner.txt", "/inner.txt");
    d.forget("/folder");
    expect_engine_reads(img, d.expect);
}

TEST(MountRepair, NamesItDropsAreToldWithItsReport)
{
    NEED_BASE();
    Damage d(B);
    ASSERT_TRUE(d.load(B.path));
    /* A torn write in /lost.bin's record on a volume left dirty. */
    uint64_t n = d.rec("/lost.bin");
    uint8_t raw[4096];
    ASSERT_TRUE(d.map.raw(d.bytes, n, raw, false));
    // The same torn check bytes as in the damage case for this file, this time met by the repair
    // in the mount.
    raw[510] ^= 0xFF;
    ASSERT_TRUE(d.map.raw(d.bytes, n, raw, true));
    set_dirty_flag(d, true);
    MemDevice dev(d.bytes);
    ntfs_volume *vol = nullptr;
    ASSERT_EQ(ntfs_mount(dev.dev(), NTFS_MOUNT_REPAIR, &vol), 0);
    ntfs_repair_report r;
    ntfs_repair_result(vol, &r);
    EXPECT_EQ(r.unreadable_records, 1u) << describe(r);
    Notes notes;
    auto keep = [](void *user, uint32_t code, const char *text) {
        static_cast<Notes *>(user)->emplace_back(code, text);
    };
    // No callback can be set before there is a volume, so the mount keeps its notes and they are
    // played back here.
    ntfs_repair_result_notes(vol, keep, &notes);
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].first, NTFS_CHECK_NAME_DROPPED);
    // Record 5 is the root, the folder that listed the file.
    EXPECT_EQ(notes[0].second, "dropped name 'lost.bin' in directory record 5: its record cannot be read back");
    /* Told again to whoever asks; a repair after the mount's adds nothing to them. */
    EXPECT_EQ(ntfs_repair_now(vol, &r), 0) << describe(r);
    // The callback appends, so the list is emptied before the notes are fetched a second time.
    notes.clear();
    ntfs_repair_result_notes(vol, keep, &notes);
    EXPECT_EQ(notes.size(), 1u);
    EXPECT_EQ(ntfs_unmount(vol), 0);

    /* A mount that repaired nothing has nothing to tell. */
    Damage fresh(B);
    ASSERT_TRUE(fresh.load(B.path));
    MemDevice clean(fresh.bytes);
    ASSERT_EQ(ntfs_mount(clean.dev(), NTFS_MOUNT_REPAIR, &vol), 0);
    notes.clear();
    ntfs_repair_result_notes(vol, keep, &notes);
    EXPECT_TRUE(notes.empty());
    EXPECT_EQ(ntfs_unmount(vol), 0);
}

TEST(MountRepair, DamageRepairCannotMendRefusesTheMount)
{
    NEED_BASE();
    Damage d(B);
    ASSERT_TRUE(d.load(B.path));
    uint64_t y = d.rec("/docs/y");
    // The change times are left as they are: whichever of the two were to be renamed, one unit has
    // no room for a suffix.
    ASSERT_TRUE(d.edit(y, [](uint8_t *r) { set_name(r, "x"); }));
    set_dirty_flag(d, true);
    MemDevice dev(d.bytes);
    ntfs_volume *vol = nullptr;
    EXPECT_EQ(ntfs_mount(dev.dev(), NTFS_MOUNT_REPAIR, &vol), NTFS_EREPAIR);
    // A refused mount hands out no volume, so there is nothing to unmount.
    EXPECT_EQ(vol, nullptr);
}

TEST(MountRepair, CleanVolumeIsNotRepaired)
{
    NEED_BASE();
    Damage d(B);
    ASSERT_TRUE(d.load(B.path));
    /* Damage on a volume not marked dirty that writes cannot make worse
     * (a cluster marked that nothing uses): the mount leaves it to the caller. */
    uint64_t clusters = (24ull << 20) / 4096 - 1;
    ASSERT_FALSE(d.bit(NTFS_REC_BITMAP, NTFS_AT_DATA, clusters - 20));
    ASSERT_TRUE(d.set_bit(NTFS_REC_BITMAP, NTFS_AT_DATA, clusters - 20, true));
    MemDevice dev(d.bytes);
    ntfs_volume *vol = nullptr;
    ASSERT_EQ(ntfs_mount(dev.dev(), NTFS_MOUNT_REPAIR, &vol), 0);
    ntfs_repair_report r;
    // The pattern shows that ntfs_repair_result writes the report even when no repair ran.
    std::memset(&r, 0x5A, sizeof r);
    ntfs_repair_result(vol, &r);
    EXPECT_EQ(r.ran, 0);
    EXPECT_EQ(ntfs_repair_changes(&r), 0u);
    /* A check on the writable mount still sees it. */
    EXPECT_EQ(ntfs_check(vol, &r), 0);
    EXPECT_EQ(r.clusters_released, 1u);
    EXPECT_EQ(ntfs_unmount(vol), 0);

    /* A cluster a file uses shown free is another matter: the allocator
     * would hand it out, so the mount repairs first. */
    Damage u(B);
    ASSERT_TRUE(u.load(B.path));
    std::vector<uint64_t> cl = u.clusters_of(u.rec("/big.bin"));
    // at throws if the list is empty, where an index would read past it.
    ASSERT_TRUE(u.set_bit(NTFS_REC_BITMAP, NTFS_AT_DATA, cl.at(0), false));
    MemDevice udev(u.bytes);
    ASSERT_EQ(ntfs_mount(udev.dev(), NTFS_MOUNT_REPAIR, &vol), 0);
    ntfs_repair_result(vol, &r);
    EXPECT_EQ(r.ran, 1);
    EXPECT_EQ(r.clusters_claimed, 1u) << describe(r);
    EXPECT_EQ(ntfs_check(vol, &r), 0);
    EXPECT_EQ(ntfs_repair_changes(&r), 0u) << describe(r);
    EXPECT_EQ(ntfs_unmount(vol), 0);
}


/* ---- volumes the engine wrote ------------------------------------------------------------ */

/* A run of changes through the engine: new files and folders, data, removals,
 * a move and a truncation, with one sync in the middle. */
void change_volume(ntfs_volume *vol, const Base &b)
{
    // The numbers are those of the base, so the volume must be a copy of it. Results are ignored
    // on purpose here: the callers judge the volume as a whole afterwards.
    uint64_t docs = b.records.at("/docs"), many = b.records.at("/many");
    uint64_t dir = 0, rec = 0;
    ntfs_create(vol, NTFS_ROOT_RECORD, "newdir", 1, &dir);
    // Twelve files, by turns in the new folder and in /docs, from 3000 to 19500 bytes, or one to
    // five clusters.
    for (int i = 0; i < 12; i++) {
        std::string name = "new_" + std::to_string(i) + ".bin";
        if (ntfs_create(vol, i % 2 ? docs : dir, name.c_str(), 0, &rec) == 0) {
            std::string data = random_text(name, 3000 + 1500 * i);
            ntfs_write(vol, rec, 0, data.data(), data.size());
        }
        // A sync after the sixth file, so part of the changes is written out while others are
        // still to come.
        if (i == 5)
            ntfs_sync(vol);
    }
    // Removes f_000, f_003 and so on up to f_039. Higher numbers stay, and the power cut test
    // counts on f_050.txt among them.
    for (int i = 0; i < 40; i += 3) {
        char name[32];
        snprintf(name, sizeof name, "f_%03d.txt", i);
        ntfs_unlink(vol, many, name);
    }
    ntfs_rename(vol, docs, "abcd.txt", dir, "moved.txt");
    // From 200 KiB to 50000 bytes, so 37 of its 50 clusters are given back.
    ntfs_truncate(vol, b.records.at("/big.bin"), 50000);
    // Puts thirty longer names into the folder that has just lost fourteen, so its index both
    // shrinks and grows in one run.
    for (int i = 0; i < 30; i++) {
        std::string name = "g_" + std::to_string(i) + "_with_a_longer_name.txt";
        ntfs_create(vol, many, name.c_str(), 0, &rec);
    }
}

TEST(CheckEngineWrites, ChangedVolumeChecksClean)
{
    NEED_BASE();
    Bytes bytes;
    ASSERT_TRUE(readtest::read_file(B.path, &bytes));
    MemDevice dev(bytes);
    ntfs_volume *vol = nullptr;
    ASSERT_EQ(ntfs_mount(dev.dev(), 0, &vol), 0);
    change_volume(vol, B);
    ntfs_repair_report r;
    // Checked while still mounted, where some changes may exist only in memory, and once more
    // below from the bytes the unmount left.
    EXPECT_EQ(ntfs_check(vol, &r), 0);
    EXPECT_EQ(ntfs_repair_changes(&r), 0u) << describe(r);
    EXPECT_EQ(ntfs_unmount(vol), 0);
    std::string img = wt::fresh_path("engine-written");
    ASSERT_TRUE(wt::write_file(img, dev.bytes()));
    EXPECT_EQ(check_file(img, &r), 0);
    EXPECT_EQ(ntfs_repair_changes(&r), 0u) << describe(r);
    EXPECT_TRUE(wt::volume_ok(img));
}

/*
 * Power cuts: the same changes, with every device write after the nth
 * dropped (acknowledged, never stored). Whatever survives must mount with
 * repair, and then check clean, pass the ntfs-3g tools and read the files
 * the changes did not touch as before.
 */
TEST(CheckEngineWrites, InterruptedWritesAreMended)
{
    NEED_BASE();
    Bytes bytes;
    ASSERT_TRUE(readtest::read_file(B.path, &bytes));
    uint64_t total = 0;
    {
        // A first run without a cut counts the writes, and the cut points are then set as parts of
        // that number.
        MemDevice dev(bytes);
        ntfs_volume *vol = nullptr;
        ASSERT_EQ(ntfs_mount(dev.dev(), 0, &vol), 0);
        // The writes of the mount are not counted, as the cut runs also start counting after
        // theirs.
        dev.clear_calls();
        change_volume(vol, B);
        ASSERT_EQ(ntfs_unmount(vol), 0);
        total = dev.count('w');
    }
    ASSERT_GT(total, 10u);
    Tree untouched;
    // None of these is touched by change_volume, so each must read as before at every cut. Files
    // that were being changed may be in either state and are left out.
    for (const char *p : {"/docs/small.txt", "/docs/bbcd.txt", "/lost.bin", "/attrlist/base.bin", "/many/f_050.txt",
                          "/folder/inner.txt", "/case/a", "/case/A"})
        untouched[p] = B.tree.at(p);
    // From nothing stored at all to everything but the last two writes.
    for (uint64_t cut : {uint64_t{0}, total / 7, total / 4, total / 3, total / 2, 2 * total / 3, total - 2}) {
        SCOPED_TRACE("writes kept: " + std::to_string(cut) + " of " + std::to_string(total));
        MemDevice dev(bytes);
        ntfs_volume *vol = nullptr;
        ASSERT_EQ(ntfs_mount(dev.dev(), 0, &vol), 0);
        dev.drop_writes_after(cut);
        change_volume(vol, B);
        // The result says nothing here, as the dropped writes were acknowledged to the engine.
        ntfs_unmount(vol);
        // A new device with what was really stored: the state found after the power comes back.
        MemDevice after(dev.bytes());
        ntfs_repair_report r;
        ASSERT_EQ(ntfs_mount(after.dev(), NTFS_MOUNT_REPAIR | NTFS_MOUNT_FORCE, &vol), 0);
        ntfs_repair_result(vol, &r);
        // At some cuts, such as the one where nothing was stored, the volume can look clean and
        // the mount has no cause to repair, so the repair is asked for.
        if (!r.ran) {
            EXPECT_EQ(ntfs_repair_now(vol, &r), 0) << describe(r);
        }
        EXPECT_STREQ(r.problem, "");
        EXPECT_EQ(ntfs_unmount(vol), 0);
        std::string img = wt::fresh_path("cut");
        ASSERT_TRUE(wt::write_file(img, after.bytes()));
        EXPECT_EQ(check_file(img, &r), 0);
        EXPECT_EQ(ntfs_repair_changes(&r), 0u) << describe(r);
        EXPECT_TRUE(wt::volume_ok(img));
        expect_engine_reads(img, untouched);
    }
}

} // namespace

/* ---- writes never trust damaged metadata -------------------------------------------------- */

/* Clears every bit of $Bitmap: the clusters of every file look free. */
void zero_cluster_bitmap(Damage &d)
{
    // Bits 0 to 6142, the bitmap's own clusters among them.
    uint64_t clusters = (24ull << 20) / 4096 - 1;
    for (uint64_t c = 0; c < clusters; c++)
        ASSERT_TRUE(d.set_bit(NTFS_REC_BITMAP, NTFS_AT_DATA, c, false));
}

/* Points the first run of an unnamed non-resident attribute at `lcn`
 * (the run's offset field must be wide enough). */
void move_first_run(Damage &d, uint64_t record, uint32_t type, int64_t lcn)
{
    ASSERT_TRUE(d.edit(record, [&](uint8_t *r) {
        uint32_t a = find_attr(r, type);
        ASSERT_NE(a, 0u);
        ASSERT_EQ(r[a + NTFS_ATTR_NONRESIDENT], 1);
        uint8_t *p = r + a + le16(r + a + NTFS_ATTR_PAIRS_OFFSET);
        // The offsets of later runs count from the run before, so moving the first moves those
        // behind it by the same distance.
        unsigned lb = p[0] & 0x0F, ob = p[0] >> 4;
        ASSERT_GE(ob, 2u);
        // Checked as a signed number of ob bytes, for two bytes below 0x8000; a larger one would
        // be read back as negative.
        ASSERT_LT(lcn, 1ll << (8 * ob - 1));
        for (unsigned i = 0; i < ob; i++)
            p[1 + lb + i] = static_cast<uint8_t>(static_cast<uint64_t>(lcn) >> (8 * i));
    }));
}

/* Writes a new file of n random bytes at the root; false on any failure. */
bool write_new_file(ntfs_volume *vol, const char *name, const Bytes &data)
{
    uint64_t rec = 0;
    if (ntfs_create(vol, NTFS_ROOT_RECORD, name, 0, &rec) != 0)
        return false;
    // A short write counts as a failure, since the callers later expect the file with all its
    // bytes.
    return ntfs_write(vol, rec, 0, data.data(), data.size()) == static_cast<int64_t>(data.size());
}

TEST(WritesTrust, ZeroedBitmapHoldsAPlainWritableMountUntilRepaired)
{
    NEED_BASE();
    Damage d(B);
    ASSERT_TRUE(d.load(B.path));
    zero_cluster_bitmap(d);
    if (HasFatalFailure())
        return;
    MemDevice dev(d.bytes);
    ntfs_volume *vol = nullptr;
    // The mount itself succeeds. It is writes that are held back, and ntfs_mount_reason says why.
    ASSERT_EQ(ntfs_mount(dev.dev(), 0, &vol), 0);
    EXPECT_NE(std::string(ntfs_mount_reason()).find("cluster bitmap shows"), std::string::npos)
        << ntfs_mount_reason();
    uint64_t rec = 0;
    EXPECT_EQ(ntfs_create(vol, NTFS_ROOT_RECORD, "early.bin", 0, &rec), NTFS_EROFS);
    EXPECT_EQ(ntfs_create(vol, NTFS_ROOT_RECORD, "early", 1, &rec), NTFS_EROFS);
    /* The extension's write gate opening does not open the hold. */
    ntfs_set_soft_readonly(vol, 1);
    // The gate is closed and opened once; the hold is a state of its own and remains.
    ntfs_set_soft_readonly(vol, 0);
    EXPECT_EQ(ntfs_create(vol, NTFS_ROOT_RECORD, "early.bin", 0, &rec), NTFS_EROFS);
    ASSERT_EQ(ntfs_unmount(vol), 0);
    EXPECT_TRUE(dev.bytes() == d.bytes) << "a held mount wrote (the $LogFile reset or the dirty bit)";

    /* Repaired, it takes writes and gives no file's clusters away. */
    ASSERT_EQ(ntfs_mount(dev.dev(), 0, &vol), 0);
    ntfs_repair_report r;
    ASSERT_EQ(ntfs_repair_now(vol, &r), 0) << describe(r);
    // The files of the base fill more than 500 clusters, and all of them looked free.
    EXPECT_GT(r.clusters_claimed, 500u) << describe(r);
    // 5 MiB are 1280 clusters. An allocator that still took used clusters for free would very
    // likely run over other files, which the reads at the end would show.
    EXPECT_TRUE(write_new_file(vol, "after.bin", wt::random_bytes(7, 5 << 20)));
    ASSERT_EQ(ntfs_unmount(vol), 0);
    std::string img = wt::fresh_path("zeroed-bitmap-held");
    ASSERT_TRUE(wt::write_file(img, dev.bytes()));
    ASSERT_EQ(check_file(img, &r), 0) << describe(r);
    EXPECT_EQ(ntfs_repair_changes(&r), 0u) << describe(r);
    EXPECT_TRUE(wt::volume_ok(img));
    Tree expect = d.expect;
    // The same seed and length give the same bytes as those written above.
    Bytes big = wt::random_bytes(7, 5 << 20);
    expect["/after.bin"] = Entry{false, std::string(big.begin(), big.end())};
    expect_engine_reads(img, expect);
}

TEST(WritesTrust, ZeroedBitmapIsRepairedBeforeATool_sMountWrites)
{
    NEED_BASE();
    Damage d(B);
    ASSERT_TRUE(d.load(B.path));
    zero_cluster_bitmap(d);
    if (HasFatalFailure())
        return;
    std::string img = wt::fresh_path("zeroed-bitmap-repair");
    ASSERT_TRUE(wt::write_file(img, d.bytes));
    {
        FileDevice dev(img, true);
        ntfs_volume *vol = nullptr;
        // With the repair flag the mount does the repair first, so in contrast to the plain mount
        // above the volume takes writes at once.
        ASSERT_EQ(ntfs_mount(dev.dev(), NTFS_MOUNT_REPAIR, &vol), 0);
        ntfs_repair_report r;
        ntfs_repair_result(vol, &r);
        EXPECT_EQ(r.ran, 1);
        EXPECT_GT(r.clusters_claimed, 500u) << describe(r);
        // The reason is kept after a mount that succeeded as well, to tell why it repaired.
        EXPECT_NE(std::string(ntfs_mount_reason()).find("cluster bitmap"), std::string::npos);
        EXPECT_TRUE(write_new_file(vol, "put.bin", wt::random_bytes(9, 5 << 20)));
        ASSERT_EQ(ntfs_unmount(vol), 0);
    }
    ntfs_repair_report r;
    ASSERT_EQ(check_file(img, &r), 0) << describe(r);
    EXPECT_EQ(ntfs_repair_changes(&r), 0u) << describe(r);
    EXPECT_TRUE(wt::volume_ok(img));
    Tree expect = d.expect;
    Bytes data = wt::random_bytes(9, 5 << 20);
    expect["/put.bin"] = Entry{false, std::string(data.begin(), data.end())};
    expect_engine_reads(img, expect);
}

TEST(WritesTrust, LogFileOverAFolderIndexIsNeverReset)
{
    NEED_BASE();
    Damage d(B);
    ASSERT_TRUE(d.load(B.path));
    /* $LogFile's first run moved onto /many's index blocks. */
    int64_t index_lcn = -1;
    ASSERT_TRUE(d.with_mount([&](ntfs_volume *vol) {
        ntfs_attr *h = nullptr;
        if (ntfs_attr_open(vol, d.rec("/many"), NTFS_AT_INDEX_ALLOCATION, NTFS_NAME_I30, 4, &h) != 0)
            return false;
        // The first block of the index is enough: one shared cluster is damage that no repair can
        // divide.
        index_lcn = h->rl.count ? h->rl.runs[0].lcn : -1;
        ntfs_attr_free(h);
        return index_lcn > 0;
    }));
    // Clearing $LogFile in this state would overwrite the folder's index blocks, so the mount must
    // find the overlap before it writes anything.
    move_first_run(d, NTFS_REC_LOGFILE, NTFS_AT_DATA, index_lcn);
    if (HasFatalFailure())
        return;

    // Force gets past a dirty volume but not past this: both ways the mount is refused with the
    // bytes unchanged.
    for (uint32_t flags : {uint32_t(NTFS_MOUNT_REPAIR), uint32_t(NTFS_MOUNT_REPAIR | NTFS_MOUNT_FORCE)}) {
        SCOPED_TRACE(flags);
        MemDevice dev(d.bytes);
        ntfs_volume *vol = nullptr;
        EXPECT_EQ(ntfs_mount(dev.dev(), flags, &vol), NTFS_EREPAIR);
        EXPECT_NE(std::string(ntfs_mount_reason()).find("used by two files"), std::string::npos)
            << ntfs_mount_reason();
        EXPECT_TRUE(dev.bytes() == d.bytes) << "the refused mount wrote";
    }
    /* A plain writable mount is held; its repair finds the damage and writes nothing. */
    MemDevice dev(d.bytes);
    ntfs_volume *vol = nullptr;
    ASSERT_EQ(ntfs_mount(dev.dev(), 0, &vol), 0);
    uint64_t rec = 0;
    // The held mount refuses the change, so nothing has been written when the repair starts.
    EXPECT_EQ(ntfs_create(vol, NTFS_ROOT_RECORD, "new", 1, &rec), NTFS_EROFS);
    ntfs_repair_report r;
    EXPECT_EQ(ntfs_repair_now(vol, &r), NTFS_EREPAIR);
    EXPECT_EQ(r.problem_code, NTFS_CHECK_CLUSTER_SHARED) << r.problem;
    ntfs_unmount(vol);
    EXPECT_TRUE(dev.bytes() == d.bytes) << "repair wrote before it found what it cannot mend";
    /* The folder still lists every name. */
    std::string img = wt::fresh_path("logfile-over-index");
    ASSERT_TRUE(wt::write_file(img, dev.bytes()));
    Tree many;
    // Only /many is compared, since its index is what a written log would have destroyed.
    for (const auto &[p, e] : d.expect)
        if (p.rfind("/many/", 0) == 0)
            many[p] = e;
    expect_engine_reads(img, many);
}

TEST(WritesTrust, SystemFileRunsOutsideTheVolumeOrOverTheBootSectorRefuseWrites)
{
    NEED_BASE();
    struct Case {
        const char *what;
        uint64_t record;
        uint32_t type;
        int64_t lcn;
        const char *reason;
    } cases[] = {
        {"$UpCase over the boot sector", NTFS_REC_UPCASE, NTFS_AT_DATA, 0, "over the boot sector"},
        {"$LogFile past the end", NTFS_REC_LOGFILE, NTFS_AT_DATA, 6140, "extent list of system file 2 is damaged"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Damage d(B);
        ASSERT_TRUE(d.load(B.path));
        // LCN 0 is the boot sector's cluster. 6140 is three clusters short of the end at 6143, so
        // a longer run starting there passes it.
        move_first_run(d, c.record, c.type, c.lcn);
        if (HasFatalFailure())
            return;
        MemDevice dev(d.bytes);
        ntfs_volume *vol = nullptr;
        EXPECT_EQ(ntfs_mount(dev.dev(), NTFS_MOUNT_REPAIR, &vol), NTFS_EREPAIR);
        EXPECT_NE(std::string(ntfs_mount_reason()).find(c.reason), std::string::npos) << ntfs_mount_reason();
        EXPECT_TRUE(dev.bytes() == d.bytes);
    }
}

TEST(ReadsTrust, StreamClaimingMoreThanItsAllocationIsAnError)
{
    NEED_BASE();
    Damage d(B);
    ASSERT_TRUE(d.load(B.path));
    uint64_t lost = d.rec("/lost.bin");
    ASSERT_TRUE(d.edit(lost, [](uint8_t *r) {
        uint32_t a = find_attr(r, NTFS_AT_DATA);
        // Both sizes say 1 GiB, while the allocated size and the runs still describe two clusters.
        put64(r + a + NTFS_ATTR_DATA_SIZE, 1ull << 30);
        put64(r + a + NTFS_ATTR_INITIALIZED_SIZE, 1ull << 30);
    }));
    std::string img = wt::fresh_path("claims-more");
    ASSERT_TRUE(wt::write_file(img, d.bytes));
    {
        FileDevice dev(img, false);
        readtest::Mounted m(dev.dev());
        ASSERT_TRUE(m.vol);
        char buf[4096];
        // An error even at offset 0, where clusters do exist: the sizes contradict each other, so
        // no part of the stream is given out.
        EXPECT_EQ(ntfs_read(m.vol, lost, 0, buf, sizeof buf), NTFS_EIO);
        EXPECT_EQ(ntfs_read(m.vol, lost, 1 << 20, buf, sizeof buf), NTFS_EIO);
    }
    ntfs_repair_report r;
    EXPECT_EQ(check_file(img, &r), NTFS_EREPAIR);
    EXPECT_EQ(std::string(r.problem), "record " + std::to_string(lost) + ": a stream claims more than it holds");
}

/* A file whose data attribute's type was damaged has no data to find; it
 * is not an empty file, and a file that simply has no data still is. */
TEST(ReadsTrust, DataWhoseTypeIsDamagedIsAnErrorNotEmpty)
{
    NEED_BASE();
    Damage d(B);
    ASSERT_TRUE(d.load(B.path));
    uint64_t lost = d.rec("/lost.bin"), small = d.rec("/docs/small.txt");
    // 0x80 becomes 0x1080. The attribute is still there under an unknown type, which is how this
    // file differs from small.txt, whose data attribute is taken out altogether.
    ASSERT_TRUE(d.edit(lost, [](uint8_t *r) { put32(r + find_attr(r, NTFS_AT_DATA), 0x1080); }));
    ASSERT_TRUE(d.edit(small, [](uint8_t *r) { remove_attr(r, find_attr(r, NTFS_AT_DATA)); }));
    std::string img = wt::fresh_path("data-type");
    ASSERT_TRUE(wt::write_file(img, d.bytes));
    FileDevice dev(img, false);
    readtest::Mounted m(dev.dev());
    ASSERT_TRUE(m.vol);
    char buf[4096];
    EXPECT_EQ(ntfs_read(m.vol, lost, 0, buf, sizeof buf), NTFS_EIO);
    // No data attribute and nothing unknown in the record: the file reads as empty, with 0 bytes
    // and no error.
    EXPECT_EQ(ntfs_read(m.vol, small, 0, buf, sizeof buf), 0);
    ntfs_repair_report r;
    EXPECT_EQ(ntfs_check(m.vol, &r), NTFS_EREPAIR);
    EXPECT_EQ(std::string(r.problem), "record " + std::to_string(lost) + ": an attribute has the unknown type 0x1080");
}

/* Check, and repair before it writes, stop when asked; asked never, they
 * run to the end. */
TEST(CheckStop, AStopAskedEndsCheckAndRepairWithNothingChanged)
{
    NEED_BASE();
    std::string img = wt::fresh_path("stop");
    Bytes before;
    ASSERT_TRUE(readtest::read_file(B.path, &before));
    ASSERT_TRUE(wt::write_file(img, before));
    FileDevice dev(img, true);
    ntfs_volume *vol = nullptr;
    ASSERT_EQ(ntfs_mount(dev.dev(), 0, &vol), 0);
    int asked = 0;
    auto stop_after_one = [](void *user) {
        int *n = static_cast<int *>(user);
        // Answers no the first time and yes from then on, so a run gets past its first question
        // and is stopped at the second.
        return ++*n > 1 ? 1 : 0;
    };
    ntfs_set_stop(vol, stop_after_one, &asked);
    ntfs_repair_report r;
    EXPECT_EQ(ntfs_check(vol, &r), NTFS_ECANCELED);
    // Set back, so the repair too is stopped on its second question and not on its first.
    asked = 0;
    EXPECT_EQ(ntfs_repair_now(vol, &r), NTFS_ECANCELED);
    ntfs_set_stop(vol, nullptr, nullptr);
    // With the callback gone the same volume checks clean to the end: the cancelled repair neither
    // changed it nor left it failed.
    EXPECT_EQ(ntfs_check(vol, &r), 0) << describe(r);
    EXPECT_EQ(ntfs_repair_changes(&r), 0u) << describe(r);
    EXPECT_EQ(ntfs_unmount(vol), 0);
}
