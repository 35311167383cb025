/*
 * deleted and undelete on volumes whose files were removed through the
 * ntfs-3g mount and through the tool's own rm: the list against
 * ntfsundelete's scan and against what the files were, its escapes, the
 * copies byte for byte, the refusals with their messages, and the
 * Windows-made volumes.
 */
#include "harness.h"

#include "fixtures.h"
#include "image.h"
#include "need_made.h"
#include "ntfs_image.h"
#include "veskal.h"
#include "veskal_recover.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <map>
#include <regex>

namespace {

// The callers use this number as the file's record number in the list. It has to be read while the
// file exists: once the name is gone lstat fails and the result is 0. lstat reports on a link
// itself, not on its target.
uint64_t inode_of(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

/* A name with every byte the list escapes. */
const char *const ODD_NAME = "tab\there\\back\nline\rret.bin";

/* What a removed file was. */
struct Removed {
    std::string name;
    std::string folder;  /* its folder's path, "/" for the root */
    bool folder_deleted; /* the folder went afterwards */
    uint64_t parent;
    // Every byte the file had; its length is also the size the list has to show.
    std::string content;
};

/*
 * A 16 MiB mkntfs volume: files made through the ntfs-3g mount, most of
 * them removed again there (from the root, from a folder that stays, from
 * folders removed afterwards), one sparse; then one more removed by the
 * tool's rm. Made once per test program.
 */
struct RecoverVolume {
    // Stays empty until every step has succeeded, so a non-empty path means the whole volume is
    // ready to test.
    std::string image;
    std::string why;
    std::map<uint64_t, Removed> removed; /* by record */
    uint64_t live = 0;                   /* a file still in use */
    uint64_t sparse = 0;                 /* a removed sparse file */
    uint64_t gone_folder = 0;            /* a removed folder */
    uint64_t rm_record = 0;              /* removed by veskal rm */
};

// Static, so the directory outlives the test that first asks for it; the image inside is shared by
// all tests in the program. What a single test writes goes in a TempDir of its own.
TempDir &scratch()
{
    static TempDir dir;
    return dir;
}

// Works in a strict order: create everything, note the inode numbers, then remove. Returns false
// at the first step that fails, and the caller then gives up on the volume. rm_me.bin is created
// and noted here but left in place for the tool's own rm.
bool fill(RecoverVolume *v, const std::string &root)
{
    struct Made {
        std::string path, folder;
        bool folder_deleted;
        std::string content;
    };
    // The sizes run from 18 bytes to 2 MiB, and no two are equal, which lets a later test pick the
    // 2 MiB file by its size alone.
    const std::vector<Made> made = {
        {"/root_small.txt", "/", false, "tiny and resident\n"},
        {"/root_big.bin", "/", false, random_bytes(100000, 1)},
        {std::string("/") + ODD_NAME, "/", false, random_bytes(3000, 2)},
        {"/keep/in_keep.bin", "/keep", false, random_bytes(7000, 3)},
        {"/gone/sub/deep.bin", "/gone/sub", true, random_bytes(5000, 4)},
        {"/gone/two_mib.bin", "/gone", true, random_bytes(2 << 20, 5)},
    };
    if (mkdir((root + "/keep").c_str(), 0755) != 0 || mkdir((root + "/gone").c_str(), 0755) != 0 ||
        mkdir((root + "/gone/sub").c_str(), 0755) != 0 || !put_file(root + "/keep/live.txt", "still here\n") ||
        !put_file(root + "/rm_me.bin", random_bytes(50000, 6)))
        return false;
    for (const Made &m : made)
        if (!put_file(root + m.path, m.content))
            return false;
    /* 4 KiB of data at the start, then a hole to 2 MiB. */
    std::string sparse = root + "/sparse.bin";
    if (!put_file(sparse, random_bytes(4096, 7)) || truncate(sparse.c_str(), 2 << 20) != 0)
        return false;
    // These must come before the unlink and rmdir calls below, since a removed name no longer has
    // an inode number to ask for.
    v->live = inode_of(root + "/keep/live.txt");
    v->sparse = inode_of(sparse);
    v->gone_folder = inode_of(root + "/gone/sub");
    v->rm_record = inode_of(root + "/rm_me.bin");
    for (const Made &m : made) {
        std::string folder_path = m.folder == "/" ? root : root + m.folder;
        // The name is what follows the last slash: in "/gone/sub/deep.bin" that slash is at index
        // 9, so the name starts at 10 and is "deep.bin". The parent's number is taken now too, as
        // the folder itself may be removed below.
        Removed r{m.path.substr(m.path.rfind('/') + 1), m.folder, m.folder_deleted, inode_of(folder_path),
                  m.content};
        v->removed[inode_of(root + m.path)] = r;
    }
    // The file still exists at this point; it is entered early because its number and its folder's
    // can be read only while mounted. Its content is made again with the same arguments as at its
    // creation, so both calls must yield the same bytes.
    v->removed[v->rm_record] = {"rm_me.bin", "/", false, inode_of(root), random_bytes(50000, 6)};
    // Files go first because rmdir takes only empty folders; after that /gone/sub has to go before
    // /gone.
    for (const Made &m : made)
        if (unlink((root + m.path).c_str()) != 0)
            return false;
    return unlink(sparse.c_str()) == 0 && rmdir((root + "/gone/sub").c_str()) == 0 &&
           rmdir((root + "/gone").c_str()) == 0;
}

// Builds the volume on the first call and hands out the same object afterwards. On failure the
// image path stays empty and why holds the reason, which NEED_VOLUME passes on.
const RecoverVolume &recover_volume()
{
    static RecoverVolume v;
    static bool tried = false;
    if (tried)
        return v;
    // Set before the work starts, so a failed attempt is remembered too: later tests get the same
    // reason at once instead of trying again.
    tried = true;
    if (!have_ntfs_tools()) {
        v.why = "the ntfs-3g tools are not installed";
        return v;
    }
    if (!have_fuse()) {
        v.why = "FUSE mounts do not work here";
        return v;
    }
    std::string image = scratch().file("recover.img");
    MkntfsOptions o;
    o.size = 16ull << 20;
    if (!make_ntfs_image(image, o)) {
        v.why = "mkntfs failed";
        return v;
    }
    {
        // The block ends the mount's life before the tool touches the image, so the driver and the
        // tool do not both work on it. The unmount is checked as well, since the removals must
        // have reached the image.
        NtfsMount m(image, scratch().file("recover.mnt"));
        if (!m.ok() || !fill(&v, m.path()) || !m.unmount()) {
            v.why = "filling the volume through ntfs-3g failed";
            return v;
        }
    }
    // Runs on the unmounted image, so this removal is the tool's own work and not the driver's. It
    // is also the last change to the volume, on which the tests that expect intact files depend.
    ToolResult rm = run_tool({image, "rm", "/rm_me.bin"});
    if (rm.code != 0) {
        v.why = "veskal rm failed: " + rm.err;
        return v;
    }
    v.image = image;
    return v;
}

// A macro because it declares the reference in the test's own body, where the rest of the test
// uses it.
#define NEED_VOLUME(var)                                                                                 \
    const RecoverVolume &var = recover_volume();                                                          \
    NEED_MADE(!var.image.empty(), true, "the recovery volume: " << var.why)

/* ---- the list ------------------------------------------------------------ */

struct Line {
    // The numbers stand in the order of the line's first seven tab-separated fields; name and path
    // follow, with their escapes undone. raw keeps the line as it was read, for messages and for
    // checking the escapes themselves.
    uint64_t record, size;
    // 0 when all clusters can still be reused, 2 when none can, 1 for a share in between.
    int state;
    int64_t seconds;
    uint64_t parent;
    int path_known, records;
    std::string name, path;
    std::string raw;
};

// Undoes the list's escapes. It only ever clears *ok, so the caller sets it to true first and can
// use one flag for several fields.
std::string unescape(const std::string &s, bool *ok)
{
    std::string out;
    for (size_t i = 0; i < s.size(); i++) {
        if (s[i] != '\\') {
            out += s[i];
            continue;
        }
        // Takes the character after the backslash along with it, so an escaped backslash followed
        // by t gives a backslash and a t, not a tab. A backslash at the very end yields 0, which
        // matches no escape and clears *ok.
        char c = i + 1 < s.size() ? s[++i] : 0;
        if (c == 't')
            out += '\t';
        else if (c == 'n')
            out += '\n';
        else if (c == 'r')
            out += '\r';
        else if (c == '\\')
            out += '\\';
        else
            *ok = false;
    }
    return out;
}

/* Every line of a deleted list; a malformed one fails the test. */
std::vector<Line> parse_list(const std::string &text)
{
    std::vector<Line> lines;
    // An empty list is fine, but a list with text must end in a newline; otherwise its last line
    // may have been cut short.
    EXPECT_TRUE(text.empty() || text.back() == '\n') << "the list ends inside a line";
    static const std::regex number(R"(-?\d+)");
    for (const std::string &raw : lines_of(text)) {
        std::vector<std::string> f;
        size_t start = 0;
        // Splits at every tab and keeps empty fields, so a line whose path is empty still gives
        // nine: eight tabs, with nothing after the last.
        for (;;) {
            size_t tab = raw.find('\t', start);
            f.push_back(raw.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
            if (tab == std::string::npos)
                break;
            start = tab + 1;
        }
        // A line with another count is reported and skipped, because the code below reads f[0] to
        // f[8] by position.
        if (f.size() != 9) {
            ADD_FAILURE() << "not nine fields: " << raw;
            continue;
        }
        for (int i = 0; i < 7; i++)
            EXPECT_TRUE(std::regex_match(f[i], number)) << raw;
        Line l;
        bool ok = true;
        l.record = std::stoull(f[0]);
        l.size = std::stoull(f[1]);
        l.state = std::stoi(f[2]);
        l.seconds = std::stoll(f[3]);
        l.parent = std::stoull(f[4]);
        l.path_known = std::stoi(f[5]);
        l.records = std::stoi(f[6]);
        l.name = unescape(f[7], &ok);
        l.path = unescape(f[8], &ok);
        l.raw = raw;
        EXPECT_TRUE(ok) << "a stray backslash: " << raw;
        lines.push_back(l);
    }
    return lines;
}

// The list goes to a file in tmp, so standard output has to stay empty.
std::vector<Line> deleted_list(const std::string &image, const TempDir &tmp, ToolResult *result = nullptr)
{
    std::string list = tmp.file("deleted.txt");
    ToolResult r = run_tool({image, "deleted", list});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "");
    if (result)
        *result = r;
    return parse_list(read_file(list));
}

/* Every line of ours is a file of ntfsundelete's with the same name, size,
 * minute and share of reusable clusters. */
void expect_agrees_with_ntfsundelete(const std::string &image, const std::vector<Line> &ours)
{
    // The comparison runs one way: each of our lines must be in the other listing, but rows found
    // only there are accepted. That leaves room for files our list leaves out on purpose, such as
    // sparse ones.
    std::vector<UndeleteRow> theirs;
    ASSERT_TRUE(ntfsundelete_scan(image, &theirs)) << "ntfsundelete -s gave no listing";
    std::map<uint64_t, UndeleteRow> by_record;
    for (const UndeleteRow &r : theirs)
        by_record[r.record] = r;
    for (const Line &l : ours) {
        SCOPED_TRACE(l.raw);
        auto it = by_record.find(l.record);
        ASSERT_NE(it, by_record.end()) << "ntfsundelete does not list it";
        const UndeleteRow &r = it->second;
        EXPECT_EQ(r.flags[0], 'F');
        /* ntfsundelete shows control characters its own way. */
        if (l.name.find_first_of("\t\n\r") == std::string::npos) {
            EXPECT_EQ(r.name, l.name);
        }
        EXPECT_EQ(r.size, l.size);
        if (l.state == 0)
            EXPECT_EQ(r.percent, 100);
        else if (l.state == 2)
            EXPECT_EQ(r.percent, 0);
        else
            EXPECT_TRUE(r.percent > 0 && r.percent < 100) << r.percent;
        // The other listing is compared by the minute, so our seconds are divided down first: 119
        // seconds becomes minute 1. One minute of difference is allowed for rounding.
        EXPECT_LE(std::llabs(l.seconds / 60 - r.minute), 1) << "times differ";
    }
}

// The pointer leads into the caller's vector and is good only as long as that vector is unchanged.
// nullptr means the record is not listed, which some tests expect.
const Line *line_of(const std::vector<Line> &lines, uint64_t record)
{
    for (const Line &l : lines)
        if (l.record == record)
            return &l;
    return nullptr;
}

} // namespace

TEST(VeskalDeleted, ListsRemovedFilesWithTheirFolders)
{
    NEED_VOLUME(v);
    TempDir tmp;
    int64_t now = static_cast<int64_t>(std::time(nullptr));
    std::vector<Line> lines = deleted_list(v.image, tmp);
    // Goes from what was removed to the list, not the other way, so a file missing from the list
    // fails here. The list may hold further records; these are left to the comparison at the end.
    for (const auto &[record, r] : v.removed) {
        SCOPED_TRACE(r.folder + " " + r.name);
        const Line *l = line_of(lines, record);
        ASSERT_NE(l, nullptr) << "not listed";
        EXPECT_EQ(l->name, r.name);
        EXPECT_EQ(l->size, r.content.size());
        EXPECT_EQ(l->state, 0) << "nothing was written since: intact";
        EXPECT_EQ(l->parent, r.parent);
        EXPECT_EQ(l->path_known, 1);
        // This holds for /gone and /gone/sub too: the folder's path must still be found after the
        // folder itself was removed.
        EXPECT_EQ(l->path, r.folder);
        EXPECT_EQ(l->records, 1);
        // The volume may have been made by an earlier test, so its files can be older than now; an
        // hour leaves room for that.
        EXPECT_LE(std::llabs(l->seconds - now), 3600) << "the time is not from this run";
    }
    /* Sparse data is not offered; files in use are not listed. */
    EXPECT_EQ(line_of(lines, v.sparse), nullptr);
    EXPECT_EQ(line_of(lines, v.live), nullptr);
    // A removed folder gets no line of its own, although its name still appears in the path of
    // deep.bin.
    EXPECT_EQ(line_of(lines, v.gone_folder), nullptr);
    expect_agrees_with_ntfsundelete(v.image, lines);
}

TEST(VeskalDeleted, EscapesNamesSoEveryFileIsOneLine)
{
    NEED_VOLUME(v);
    TempDir tmp;
    std::vector<Line> lines = deleted_list(v.image, tmp);
    // Without this flag the test would pass if the odd name were missing or wrongly decoded, since
    // the loop would then check nothing.
    bool seen = false;
    for (const Line &l : lines) {
        if (l.name != ODD_NAME)
            continue;
        seen = true;
        /* The raw line holds the two-character escapes, exactly. */
        EXPECT_NE(l.raw.find("\ttab\\there\\\\back\\nline\\rret.bin\t/"), std::string::npos) << l.raw;
    }
    EXPECT_TRUE(seen);
}

TEST(VeskalDeleted, ListOfWindowsVolumesAgreesWithNtfsundelete)
{
    if (fixtures_dir().empty() || !have_ntfs_tools())
        GTEST_SKIP() << "no ../shared/fixtures folder (or no ntfs-3g tools): the Windows-made images are not here";
    for (const char *fixture : {"ntfs/ntfs-ptrn.raw.gz", "ntfs/ntfs-lastaccess.raw.gz"}) {
        SCOPED_TRACE(fixture);
        std::string disk = fixture_disk(fixture);
        std::string volume = fixture_volume(fixture);
        // Both forms of the image are needed: the tool reads the whole disk, while ntfsundelete is
        // given the volume alone.
        ASSERT_FALSE(disk.empty() || volume.empty());
        TempDir tmp;
        /* The whole disk: the volume is found through its partition table. */
        std::vector<Line> lines = deleted_list(disk, tmp);
        expect_agrees_with_ntfsundelete(volume, lines);
    }
}

TEST(VeskalDeleted, ProgressFileEndsAtOne)
{
    NEED_VOLUME(v);
    TempDir tmp;
    std::string progress = tmp.file("progress");
    ToolResult r = run_tool({"--progress", progress, v.image, "deleted", tmp.file("list")});
    ASSERT_EQ(r.code, 0) << r.err;
    // The whole file is compared, so the final value must have replaced the earlier ones, not been
    // added after them.
    EXPECT_EQ(read_file(progress), "1.0000\n");
}

TEST(VeskalDeleted, ListFailuresAreErrorsNotStops)
{
    NEED_VOLUME(v);
    TempDir tmp;
    /* A list that cannot be written is the command's failure (exit 1), not
     * a stop by the user (exit 3). */
    ToolResult full = run_tool({v.image, "deleted", "/dev/full"});
    EXPECT_EQ(full.code, 1);
    EXPECT_EQ(full.err, "veskal: deleted: No space left on device\n");
    EXPECT_TRUE(exists("/dev/full"));

    ToolResult missing = run_tool({v.image, "deleted", tmp.file("no/such/folder/list")});
    EXPECT_EQ(missing.code, 1);
    EXPECT_EQ(missing.err, "veskal: deleted: No such file or directory\n");

    /* A link at the list's name is never written through. */
    std::string victim = tmp.file("victim");
    ASSERT_TRUE(put_file(victim, "keep me\n"));
    ASSERT_EQ(symlink(victim.c_str(), tmp.file("link").c_str()), 0);
    ToolResult link = run_tool({v.image, "deleted", tmp.file("link")});
    EXPECT_EQ(link.code, 1);
    EXPECT_EQ(read_file(victim), "keep me\n");
}

TEST(VeskalUndelete, RecoversEveryIntactFileByteForByte)
{
    NEED_VOLUME(v);
    TempDir tmp;
    std::vector<Line> lines = deleted_list(v.image, tmp);
    // Counts the copies because the loop follows the list: a removed file that was not listed
    // would otherwise go unnoticed.
    int copied = 0;
    for (const Line &l : lines) {
        auto it = v.removed.find(l.record);
        if (it == v.removed.end())
            continue; /* what mkntfs or ntfs-3g left behind */
        SCOPED_TRACE(l.raw);
        std::string out = tmp.file("out-" + std::to_string(l.record));
        ToolResult r = run_tool({v.image, "undelete", std::to_string(l.record), out});
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(r.out, "");
        // Compared inside EXPECT_TRUE so that a failure prints the message and not up to 2 MiB of
        // binary data.
        EXPECT_TRUE(read_file(out) == it->second.content) << "the copy differs from the original";
        struct stat st;
        ASSERT_EQ(stat(out.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0644u);
        copied++;
    }
    EXPECT_EQ(copied, static_cast<int>(v.removed.size()));
}

TEST(VeskalUndelete, OverALongerFileLeavesExactlyTheRecoveredBytes)
{
    NEED_VOLUME(v);
    TempDir tmp;
    int tried = 0;
    for (const Line &l : deleted_list(v.image, tmp)) {
        auto it = v.removed.find(l.record);
        if (it == v.removed.end())
            continue;
        SCOPED_TRACE(l.raw);
        const std::string &content = it->second.content;
        std::string out = tmp.file("older-" + std::to_string(l.record));
        // The older file is 70000 bytes longer than the content: for the 18 bytes of
        // root_small.txt it has 70018. Writing over it without cutting it would leave a tail of x.
        ASSERT_TRUE(put_file(out, std::string(content.size() + 70000, 'x')));
        ToolResult r = run_tool({v.image, "undelete", std::to_string(l.record), out});
        ASSERT_EQ(r.code, 0) << r.err;
        std::string got = read_file(out);
        EXPECT_EQ(got.size(), content.size()) << "the older file's tail was left";
        EXPECT_TRUE(got == content) << "the copy differs from the original";
        tried++;
    }
    EXPECT_GT(tried, 0);
}

TEST(VeskalUndelete, RefusalsLeaveNoFile)
{
    NEED_VOLUME(v);
    struct Case {
        std::string record;
        std::string err;
    };
    // Built from the library's own text for the code, so the test checks which error is reported
    // without repeating its wording.
    const std::string unsupported = std::string("veskal: undelete: ") + veskal_result_text(NTFS_EOPNOTSUPP) + "\n";
    const std::vector<Case> cases = {
        {"15", "veskal: undelete: Invalid argument\n"},             /* a system record */
        {"99999999", "veskal: undelete: Invalid argument\n"},       /* past the file table */
        {"12x", "veskal: undelete: Invalid argument\n"},            /* not a number */
        {"-1", "veskal: undelete: Invalid argument\n"},
        {std::to_string(v.live), "veskal: undelete: File exists\n"},  /* in use */
        {std::to_string(v.sparse), unsupported},  /* data with holes */
        {std::to_string(v.gone_folder), unsupported},
    };
    TempDir tmp;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.record);
        std::string out = tmp.file("out");
        /* Even a file that was there before goes: its bytes were replaced. */
        ASSERT_TRUE(put_file(out, "old content"));
        ToolResult r = run_tool({v.image, "undelete", c.record, out});
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(r.err, c.err);
        // These two are refused as text, before the output is opened, so the old file survives. -1
        // must not wrap round to a huge record number, which would be refused only later, like
        // 99999999, with the output already gone.
        if (c.record != "12x" && c.record != "-1") {
            EXPECT_FALSE(exists(out)) << "a failed copy left its file";
        } else {
            EXPECT_EQ(read_file(out), "old content") << "refused before anything was opened";
        }
    }
}

TEST(VeskalUndelete, WritesOnlyTheFileItWasGiven)
{
    NEED_VOLUME(v);
    TempDir tmp;
    uint64_t record = v.rm_record;
    /* A link at the name is refused and left as it is, its target untouched. */
    std::string victim = tmp.file("victim");
    std::string link = tmp.file("link");
    ASSERT_TRUE(put_file(victim, "keep me\n"));
    ASSERT_EQ(symlink(victim.c_str(), link.c_str()), 0);
    ToolResult r = run_tool({v.image, "undelete", std::to_string(record), link});
    EXPECT_EQ(r.code, 1);
    // This is the text of ELOOP, the error open gives for a link when told not to follow one.
    EXPECT_EQ(r.err, "veskal: undelete: Too many levels of symbolic links\n");
    EXPECT_EQ(read_file(victim), "keep me\n");
    EXPECT_TRUE(exists(link));

    /* A device that fails the copy is not removed afterwards. */
    r = run_tool({v.image, "undelete", std::to_string(record), "/dev/full"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "veskal: undelete: No space left on device\n");
    EXPECT_TRUE(exists("/dev/full"));

    /* A stop through the cancel file removes the partial copy. */
    std::string cancel = tmp.file("cancel");
    std::string out = tmp.file("out");
    // The cancel file is there before the tool starts, so the stop does not depend on timing.
    ASSERT_TRUE(put_file(cancel, ""));
    uint64_t big = 0;
    // Finds two_mib.bin by its size; the sparse file was as long, but it is not in this map.
    for (const auto &[rec, removed] : v.removed)
        if (removed.content.size() == (2u << 20))
            big = rec;
    ASSERT_NE(big, 0u);
    r = run_binary({"--cancel", cancel, v.image, "undelete", std::to_string(big), out});
    EXPECT_EQ(r.code, 3);
    EXPECT_EQ(r.err, "veskal: stopped\n");
    EXPECT_FALSE(exists(out));
}

// Calls the line writer directly with a filled-in struct, so it needs no volume and can set times
// and path states that the made files do not have.
TEST(VeskalDeleted, LineFieldsAndEscapes)
{
    struct Case {
        int64_t ns;
        uint32_t path_state;
        const char *name;
        const char *path;
        const char *line;
    };
    // Nanoseconds are cut towards zero, not rounded down: -1900000000 gives -1, 1999999999 gives 1
    // and -999999999 gives a plain 0. Path states 1 and 2 both print as 1, and only 0 prints as 0.
    // The path is escaped like the name, a slash in a name stays as it is, and an empty path
    // leaves the line ending in a tab.
    const Case cases[] = {
        {-1900000000, 1, "a\tb", "/", "40\t12345\t1\t-1\t5\t1\t2\ta\\tb\t/\n"},
        {1999999999, 2, "back\\slash", "/old/dir", "40\t12345\t1\t1\t5\t1\t2\tback\\\\slash\t/old/dir\n"},
        {0, 0, "cr\rnl\n", "", "40\t12345\t1\t0\t5\t0\t2\tcr\\rnl\\n\t\n"},
        {-999999999, 1, "x/y", "/a\tb", "40\t12345\t1\t0\t5\t1\t2\tx/y\t/a\\tb\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        ntfs_deleted d;
        // Clears the fields the test does not set, so the writer sees no leftover stack bytes.
        std::memset(&d, 0, sizeof d);
        d.record = 40;
        d.size = 12345;
        d.state = NTFS_DELETED_PARTLY;
        d.modification_ns = c.ns;
        d.parent = 5;
        d.path_state = c.path_state;
        d.records = 2;
        std::strcpy(d.name, c.name);
        std::strcpy(d.path, c.path);
        FILE *f = std::tmpfile();
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(veskal_deleted_line(f, &d), 0);
        // Needed between writing and reading on one stream: it flushes what was written and goes
        // back to the start.
        std::rewind(f);
        char buffer[256] = {};
        size_t n = std::fread(buffer, 1, sizeof buffer - 1, f);
        std::fclose(f);
        // Built with the count read, so the closing newline and the exact length are compared too.
        EXPECT_EQ(std::string(buffer, n), c.line);
    }
}
