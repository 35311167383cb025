/*
 * The browsing commands against volumes that mkntfs, the ntfs-3g mount and
 * Windows wrote, checked against what the ntfs-3g tools read in them:
 * info, ls (-l -R -a), stat, cat and get.
 */
#include "harness.h"

#include "image.h"
#include "ntfs.h"
#include "ntfs_image.h"

#include <gtest/gtest.h>

#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <regex>

namespace {

// One folder more than the 129 that the listing is expected to print, so a walk that went a level
// too far would show up as a 130th line.
const int NEST = 130; /* folders of the deep chain: past the listing's limit of 128 levels */

/* A volume with what the varied tree lacks: a folder chain deeper than
 * the recursive listing goes, and a file that is a reparse point (tag
 * 0x80000099). Made once; "" when FUSE is not usable (or it could not be
 * made, which fails the test). */
std::string make_odd_volume();

// Tests skip when this returns an empty path. Where the tools and FUSE are present, the failure is
// recorded on each such call, so a broken setup cannot pass for a plain skip.
std::string odd_volume()
{
    // The function-local static runs the costly setup at the first call only. An empty result is
    // kept as well, so a failed setup is not tried again.
    static std::string path = make_odd_volume();
    if (path.empty() && have_ntfs_tools() && have_fuse())
        ADD_FAILURE() << "the ntfs-3g tools and FUSE are here, yet the odd volume could not be made";
    return path;
}

// Formats an image, mounts it, fills it through the mount and unmounts it. The image path is
// handed out only when every step succeeded; each other way out returns the still empty path.
std::string make_odd_volume()
{
    // Static because the returned path points into this directory, which therefore has to outlive
    // the call.
    static TempDir dir;
    std::string path;
    if (!have_fuse())
        return path;
    std::string image = dir.file("odd.img");
    MkntfsOptions o;
    o.size = 16ull << 20;
    if (!make_ntfs_image(image, o))
        return path;
    NtfsMount mount(image, dir.file("mnt"));
    if (!mount.ok())
        return path;
    // The chain is one path of 130 "/d" parts below the mount point, made by a single mkdir -p.
    std::string chain = mount.path();
    for (int i = 0; i < NEST; i++)
        chain += "/d";
    // Little-endian reparse data: the four tag bytes 99 00 00 80 read as 0x80000099, then a data
    // length of 4, a reserved zero, and four data bytes that match that length.
    static const uint8_t reparse[] = {0x99, 0, 0, 0x80, 4, 0, 0, 0, 0xde, 0xad, 0xbe, 0xef};
    // The order matters: the attribute can be set only on a file that exists, so the zero-length
    // write creates "rp" first. The first failure stops the rest.
    bool ok = run_command("mkdir -p " + shell_quote(chain)) == 0 &&
              write_at(mount.path() + "/rp", 0, "", 0) &&
              setxattr((mount.path() + "/rp").c_str(), "system.ntfs_reparse_data", reparse, sizeof reparse, 0) == 0;
    // unmount() stands first in the condition so that it runs even when filling the volume failed.
    // The image may be read only after it, because the mount can still hold unwritten changes.
    if (mount.unmount() && ok)
        path = image;
    return path;
}

// Callers decide by the image path, not by the returned text: an empty path means skip, and the
// text is then the reason shown.
std::string need_varied(std::string *image)
{
    std::string why;
    *image = varied_volume(&why);
    return why;
}

/* The entries an ls -R listing shows, grouped by folder in listing order:
 * folder path -> names ("/" after a folder's name). */
typedef std::map<std::string, std::vector<std::string>> Folders;

// Takes an absolute path without a trailing slash. "/many/file_0001.txt" puts "file_0001.txt"
// under "/many"; the folder "/deep" puts "deep/" under "/".
void add_entry(Folders *folders, const std::string &path, bool dir)
{
    size_t slash = path.rfind('/');
    // For an entry of the root the last slash is at 0 and the substring would be empty, so the
    // root's key is written out as "/".
    std::string parent = slash == 0 ? "/" : path.substr(0, slash);
    (*folders)[parent].push_back(path.substr(slash + 1) + (dir ? "/" : ""));
}

// Expects the full paths that ls -R prints. An empty folder appears as a name in its parent but
// gets no key of its own, here and in folders_of_oracle alike, so the two maps stay comparable.
Folders folders_of_listing(const std::string &out)
{
    Folders folders;
    for (const std::string &line : lines_of(out)) {
        // The trailing slash is the listing's only mark of a folder. It is cut off before
        // add_entry, which would otherwise split the path at that slash and find an empty name.
        bool dir = !line.empty() && line.back() == '/';
        add_entry(&folders, dir ? line.substr(0, line.size() - 1) : line, dir);
    }
    return folders;
}

Folders folders_of_oracle(const std::vector<OracleEntry> &entries)
{
    Folders folders;
    for (const OracleEntry &e : entries)
        add_entry(&folders, e.path, e.dir);
    return folders;
}

/* One ls -l line, cut at its fixed columns. */
struct LongLine {
    uint64_t record = 0;
    // '-' for a file, 'd' for a folder, 'l' for a reparse point, '?' when the record could not be
    // read.
    char kind = 0;
    std::string size;   /* as shown, blanks trimmed */
    // The full 28 characters, untrimmed. For an unreadable record this column holds the error text
    // instead of a time.
    std::string time;
    // Keeps the "/" after a folder's name; with -R it is the full path.
    std::string name;
};

// The columns are record 0-9, kind 11, size 13-24, time 26-53 and name from 55 on, with single
// blanks between them. On false, *out may already be partly filled.
bool parse_long(const std::string &line, LongLine *out)
{
    // Checks which characters each column may hold. The shortest line is 56 characters: 55 up to
    // the name, and one of the name itself.
    static const std::regex shape(R"(^ *[0-9]{1,10} [-dl?] *[0-9?]{1,12} .{28} .+$)");
    if (line.size() < 56 || !std::regex_match(line, shape))
        return false;
    out->record = std::stoull(line.substr(0, 10));
    out->kind = line[11];
    std::string size = line.substr(13, 12);
    // The size is right-aligned in 12 characters, so "        3000" becomes "3000" and compares
    // directly with std::to_string.
    out->size = size.substr(size.find_first_not_of(' '));
    out->time = line.substr(26, 28);
    out->name = line.substr(55);
    // The pattern lets the leading blanks vary in number, so a shifted line could still match it.
    // Checking the four separator positions pins the columns down.
    return line[10] == ' ' && line[12] == ' ' && line[25] == ' ' && line[54] == ' ';
}

// The seven fraction digits are the 100-nanosecond steps of NTFS times. The whole text is 28
// characters long, exactly the width of the time column.
const std::regex TIME_SHAPE(R"(^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{7}Z$)");

/* "key:" and its value from a report (the value's leading blanks dropped). */
std::map<std::string, std::string> report_fields(const std::string &out, std::vector<std::string> *keys = nullptr)
{
    // The map loses the order of the report, so a caller that wants to check the order passes
    // keys. A key that occurs twice keeps its last value in the map but is listed twice in keys.
    std::map<std::string, std::string> fields;
    for (const std::string &line : lines_of(out)) {
        // Only the first colon splits the line, so the colons inside a time stay in the value.
        size_t colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        std::string key = line.substr(0, colon);
        size_t v = line.find_first_not_of(' ', colon + 1);
        // A key with nothing but blanks after it gets an empty value rather than being left out.
        fields[key] = v == std::string::npos ? "" : line.substr(v);
        if (keys)
            keys->push_back(key);
    }
    return fields;
}

/* ---- ls ----------------------------------------------------------------- */

TEST(VeskalLs, RecursiveListingMatchesNtfsls)
{
    std::string image;
    std::string why = need_varied(&image);
    if (image.empty())
        GTEST_SKIP() << why;
    // The first pass lists without system files, the second with them; the oracle is told the
    // same, so both sides hold the same set.
    for (bool system : {false, true}) {
        std::vector<OracleEntry> oracle;
        ASSERT_TRUE(oracle_list(image, &oracle, system));
        ToolResult r = run_tool(system ? std::vector<std::string>{image, "ls", "-R", "-a", "/"}
                                       : std::vector<std::string>{image, "ls", "-R", "/"});
        ASSERT_EQ(0, r.code) << r.err;
        EXPECT_EQ("", r.err);
        // One line per entry, with no headings or blank lines. This also catches an entry that is
        // printed twice.
        EXPECT_EQ(oracle.size(), lines_of(r.out).size());
        /* The same names in every folder. ntfsls lists a folder's index
         * root before its index blocks, so only our order is the names'. */
        Folders ours = folders_of_listing(r.out), theirs = folders_of_oracle(oracle);
        // The loop below walks only the oracle's folders; this comparison of counts is what
        // notices a folder that only our listing has.
        EXPECT_EQ(theirs.size(), ours.size());
        for (auto &[folder, names] : theirs) {
            // A copy, so that sorting it leaves ours in listing order for the order check further
            // down. A folder missing from ours yields an empty list here and fails the comparison.
            std::vector<std::string> mine = ours[folder];
            std::sort(names.begin(), names.end());
            std::sort(mine.begin(), mine.end());
            EXPECT_EQ(names, mine) << (system ? "with -a: " : "") << folder;
        }
        // The numbers are zero-padded, so name order equals number order: index 0 must be
        // file_0000.txt and index 349 file_0349.txt.
        std::vector<std::string> many = ours["/many"];
        ASSERT_EQ(350u, many.size());
        for (size_t i = 0; i < many.size(); i++) {
            char name[32];
            std::snprintf(name, sizeof name, "file_%04zu.txt", i);
            EXPECT_EQ(name, many[i]);
        }
    }
}

TEST(VeskalLs, LongListingColumnsMatchTheVolume)
{
    std::string image;
    std::string why = need_varied(&image);
    if (image.empty())
        GTEST_SKIP() << why;
    std::vector<OracleEntry> oracle;
    ASSERT_TRUE(oracle_list(image, &oracle));
    std::map<std::string, OracleEntry> by_path;
    for (const OracleEntry &e : oracle)
        by_path[e.path] = e;

    ToolResult r = run_tool({image, "ls", "-l", "-R", "/"});
    ASSERT_EQ(0, r.code) << r.err;
    std::vector<std::string> lines = lines_of(r.out);
    // Together with the lookup of each path below, equal counts tie the listing to the oracle's
    // entries.
    ASSERT_EQ(oracle.size(), lines.size());
    for (const std::string &line : lines) {
        LongLine l;
        ASSERT_TRUE(parse_long(line, &l)) << line;
        bool dir = l.name.back() == '/';
        std::string path = dir ? l.name.substr(0, l.name.size() - 1) : l.name;
        ASSERT_TRUE(by_path.count(path)) << line;
        const OracleEntry &e = by_path[path];
        EXPECT_EQ(e.record, l.record) << line;
        // The oracle only tells folders from the rest, so a reparse point or an unreadable record
        // in this volume would fail here.
        EXPECT_EQ(e.dir ? 'd' : '-', l.kind) << line;
        EXPECT_EQ(std::to_string(e.size), l.size) << line;
        EXPECT_TRUE(std::regex_match(l.time, TIME_SHAPE)) << line;
    }

    /* Without -R: names only, relative to the folder. */
    r = run_tool({image, "ls", "-l", "/links"});
    ASSERT_EQ(0, r.code) << r.err;
    std::vector<std::string> names;
    for (const std::string &line : lines_of(r.out)) {
        LongLine l;
        ASSERT_TRUE(parse_long(line, &l)) << line;
        names.push_back(l.name);
    }
    // Compared unsorted, so this checks the order too, and that the folder below appears as "sub/"
    // without its contents.
    EXPECT_EQ((std::vector<std::string>{"same_dir_link.txt", "sub/", "target.txt"}), names);
}

TEST(VeskalLs, ArgumentsAndPaths)
{
    std::string image;
    std::string why = need_varied(&image);
    if (image.empty())
        GTEST_SKIP() << why;
    ToolResult plain = run_tool({image, "ls", "-R", "/deep"});
    ASSERT_EQ(0, plain.code) << plain.err;
    std::vector<std::string> lines = lines_of(plain.out);
    // Ten nested folders and the one file at the bottom. The outermost comes first and the leaf
    // last, so each folder is printed before what it contains.
    ASSERT_EQ(11u, lines.size());
    EXPECT_EQ("/deep/level01/", lines[0]);
    EXPECT_EQ("/deep/level01/level02/level03/level04/level05/level06/level07/level08/level09/level10/leaf.txt",
              lines[10]);
    /* A path ending in "/" does not double it; a path given before -R and
     * the last of several paths count the same. */
    EXPECT_EQ(plain.out, run_tool({image, "ls", "/deep", "-R"}).out);
    EXPECT_EQ(plain.out, run_tool({image, "ls", "/many", "-R", "/deep"}).out);
    ToolResult trailing = run_tool({image, "ls", "-R", "/deep/"});
    EXPECT_EQ(plain.out, trailing.out);

    ToolResult root = run_tool({image, "ls"});
    ASSERT_EQ(0, root.code);
    EXPECT_EQ(root.out, run_tool({image, "ls", "/"}).out);
    // One string checks three things: names without a leading "/", the slash after the folder, and
    // the two entries standing next to each other in name order.
    EXPECT_NE(std::string::npos, root.out.find("\nempty_dir/\nempty_file\n"));
    EXPECT_EQ(std::string::npos, root.out.find("$MFT"));
    // Two letters in one argument, in either order, and the default path again. In the long form
    // the name follows a blank, hence the search text.
    ToolResult all = run_tool({image, "ls", "-la"});
    ASSERT_EQ(0, all.code);
    EXPECT_EQ(all.out, run_tool({image, "ls", "-al", "/"}).out);
    EXPECT_NE(std::string::npos, all.out.find(" $MFT\n"));

    ToolResult empty = run_tool({image, "ls", "/empty_dir"});
    EXPECT_EQ(0, empty.code);
    EXPECT_EQ("", empty.out);
}

TEST(VeskalLs, Failures)
{
    std::string image;
    std::string why = need_varied(&image);
    if (image.empty())
        GTEST_SKIP() << why;
    struct Case {
        // Without the image path, which the loop puts in front.
        std::vector<std::string> args;
        int code;
        std::string err; /* "usage" for the usage text */
    };
    // Exit code 1 goes with a command that was understood but failed, and its message names the
    // command and the system's error text. Exit code 2 goes with a wrong command line.
    const std::vector<Case> cases = {
        {{"ls", "/nope"}, 1, "veskal: ls: No such file or directory\n"},
        {{"ls", "-"}, 1, "veskal: ls: No such file or directory\n"}, /* "-" alone is a path */
        {{"ls", "/small/one.txt"}, 1, "veskal: ls: Not a directory\n"},
        {{"ls", "/small/one.txt/x"}, 1, "veskal: ls: Not a directory\n"},
        {{"ls", "-lx", "/"}, 2, "usage"},
        {{"ls", "--", "/"}, 2, "usage"},
        {{"stat"}, 2, "usage"},
        {{"cat"}, 2, "usage"},
        {{"get", "/small/one.txt"}, 2, "usage"},
        {{"stat", "/nope/x"}, 1, "veskal: stat: No such file or directory\n"},
        {{"cat", "/nope"}, 1, "veskal: cat: No such file or directory\n"},
        {{"cat", "/deep"}, 1, "veskal: cat: Is a directory\n"},
        {{"get", "/deep", "/dev/null"}, 1, "veskal: get: Is a directory\n"},
        {{"get", "/small/one.txt", "/nonexistent/dir/file"}, 1, "veskal: get: No such file or directory\n"},
        {{"frobnicate"}, 2, "usage"},
    };
    for (const Case &c : cases) {
        std::vector<std::string> args = {image};
        args.insert(args.end(), c.args.begin(), c.args.end());
        ToolResult r = run_tool(args);
        EXPECT_EQ(c.code, r.code) << c.args[0] << " " << (c.args.size() > 1 ? c.args[1] : "");
        EXPECT_EQ(c.err == "usage" ? usage_text() : c.err, r.err) << c.args[0];
        // A failing command must leave standard output empty, so that a caller who redirects it
        // does not take an error text for data.
        EXPECT_EQ("", r.out) << c.args[0];
    }
    /* The letters are checked before anything is mounted. */
    TempDir tmp;
    std::string zeros = tmp.file("zeros.img");
    ASSERT_TRUE(write_at(zeros, 0, "", 0));
    // The file has to exist before truncate can stretch it to 1048576 zero bytes. There is no
    // volume in it, so a mount attempt would end in another error; getting the usage text shows
    // that the options were checked first.
    ASSERT_EQ(0, truncate(zeros.c_str(), 1 << 20));
    ToolResult r = run_tool({"--offset", "0", zeros, "ls", "-Rq"});
    EXPECT_EQ(2, r.code);
    EXPECT_EQ(usage_text(), r.err);
}

TEST(VeskalLs, NestingDeeperThanTheLimit)
{
    std::string image = odd_volume();
    if (image.empty())
        GTEST_SKIP() << "FUSE mounts do not work here (or the ntfs-3g tools are missing)";
    ToolResult r = run_tool({image, "ls", "-R", "/"});
    // Running into the limit makes the whole command fail, although what was listed up to then
    // stays on standard output.
    EXPECT_EQ(1, r.code);
    /* Levels 0 to 128 are listed: the chain's first 129 folders. */
    std::vector<std::string> out = lines_of(r.out);
    // The file "rp" in the root is not among these lines: the error ends the walk instead of only
    // skipping the folder that is too deep.
    ASSERT_EQ(129u, out.size());
    std::string path;
    // The path grows by one "/d" each round and keeps its final value of 129 parts, from which the
    // error checks below start.
    for (int i = 1; i <= 129; i++) {
        path += "/d";
        EXPECT_EQ(path + "/", out[static_cast<size_t>(i - 1)]);
    }
    std::vector<std::string> err = lines_of(r.err);
    // 130 lines: one for the folder where the limit was hit, one for each of the 128 folders above
    // it on the way back up, and the command's own.
    ASSERT_EQ(130u, err.size());
    EXPECT_EQ("veskal: directory nesting too deep at " + path, err[0]);
    // Each round cuts one "/d" off. Level 128 is expected in err[1] and level 1, plain "/d", in
    // err[128]: the error is reported from the inside out.
    for (int level = 128; level >= 1; level--) {
        path.resize(path.size() - 2);
        EXPECT_EQ("veskal: " + path + ": Too many levels of symbolic links", err[static_cast<size_t>(129 - level)]);
    }
    EXPECT_EQ("veskal: ls: Too many levels of symbolic links", err[129]);
}

TEST(VeskalLs, ReparsePointAndUnreadableRecord)
{
    std::string image = odd_volume();
    if (image.empty())
        GTEST_SKIP() << "FUSE mounts do not work here (or the ntfs-3g tools are missing)";
    ToolResult r = run_tool({image, "ls", "-l"});
    ASSERT_EQ(0, r.code) << r.err;
    std::vector<std::string> lines = lines_of(r.out);
    // The root of this volume shows just the chain's first folder and the reparse point, in name
    // order.
    ASSERT_EQ(2u, lines.size());
    LongLine d, rp;
    ASSERT_TRUE(parse_long(lines[0], &d));
    ASSERT_TRUE(parse_long(lines[1], &rp));
    EXPECT_EQ('d', d.kind);
    EXPECT_EQ("d/", d.name);
    EXPECT_EQ('l', rp.kind);
    EXPECT_EQ("rp", rp.name);
    // The path has no leading slash here and is still looked up from the root.
    r = run_tool({image, "stat", "rp"});
    ASSERT_EQ(0, r.code) << r.err;
    std::map<std::string, std::string> f = report_fields(r.out);
    EXPECT_EQ("reparse", f["flags"]);
    EXPECT_EQ("0x80000099", f["reparse tag"]);

    /* Spoil the record of "rp": the listing still names it, with "?". */
    TempDir tmp;
    // The odd volume is shared by the tests of this run, so the damage goes into a copy.
    std::string spoilt = tmp.file("spoilt.img");
    ASSERT_TRUE(copy_into(image, spoilt, 0));
    std::string boot = read_file(spoilt).substr(0, 512);
    // The boot sector holds the bytes per sector at 11 and 12, low byte first, and the sectors per
    // cluster at 13. The casts keep bytes of 0x80 and above from turning negative where char is
    // signed.
    uint64_t cluster = static_cast<uint8_t>(boot[11]) | static_cast<uint8_t>(boot[12]) << 8;
    cluster *= static_cast<uint8_t>(boot[13]);
    uint64_t mft = 0;
    // Offset 0x30 holds the cluster where the MFT starts, as a 64-bit little-endian number;
    // copying it like this relies on a little-endian host.
    std::memcpy(&mft, boot.data() + 0x30, 8);
    // Overwrites the record's four-byte signature. With 4096-byte clusters, an MFT at cluster 4
    // and record 64, the offset is 4 * 4096 + 64 * 1024 = 81920. This holds for 1024-byte records
    // that lie in the MFT's first contiguous run.
    ASSERT_TRUE(write_at(spoilt, mft * cluster + rp.record * 1024, "XXXX", 4));
    r = run_tool({spoilt, "ls", "-l", "/"});
    ASSERT_EQ(0, r.code) << r.err;
    lines = lines_of(r.out);
    ASSERT_EQ(2u, lines.size());
    char expected[200];
    // The name and record number come from the folder's index, which is still intact. Kind and
    // size need the record itself and become "?", and the error text takes the 28 characters of
    // the time.
    std::snprintf(expected, sizeof expected, "%10llu ? %12s %-28s rp", static_cast<unsigned long long>(rp.record), "?",
                  "Input/output error");
    EXPECT_EQ(expected, lines[1]);
    r = run_tool({spoilt, "stat", "/rp"});
    EXPECT_EQ(1, r.code);
    EXPECT_EQ("veskal: stat: Input/output error\n", r.err);
}

/* ---- stat and info ---------------------------------------------------- */

TEST(VeskalStat, Report)
{
    std::string image;
    std::string why = need_varied(&image);
    if (image.empty())
        GTEST_SKIP() << why;
    std::vector<OracleEntry> oracle;
    ASSERT_TRUE(oracle_list(image, &oracle, true));
    // Record numbers depend on how the volume was filled, so they are taken from the oracle
    // instead of being written into the test.
    std::map<std::string, uint64_t> record;
    for (const OracleEntry &e : oracle)
        record[e.path] = e.record;

    ToolResult r = run_tool({image, "stat", "/links/target.txt"});
    ASSERT_EQ(0, r.code) << r.err;
    std::vector<std::string> keys;
    std::map<std::string, std::string> f = report_fields(r.out, &keys);
    EXPECT_EQ((std::vector<std::string>{"path", "inode", "type", "size", "allocated", "links", "attributes", "flags",
                                        "parent", "created", "modified", "changed", "accessed"}),
              keys);
    std::vector<std::string> lines = lines_of(r.out);
    // The lines are compared whole to fix the layout: values start at column 13. The allocated
    // size, lines[4], is left out.
    EXPECT_EQ("path:        /links/target.txt", lines[0]);
    EXPECT_EQ("inode:       " + std::to_string(record["/links/target.txt"]) + " (sequence 1)", lines[1]);
    EXPECT_EQ("type:        file", lines[2]);
    EXPECT_EQ("size:        3000", lines[3]);
    EXPECT_EQ("links:       3", lines[5]);
    // With no flag set the line ends after 12 characters, one blank short of where the other
    // values start.
    EXPECT_EQ("flags:      ", lines[7]);
    EXPECT_EQ("parent:      " + std::to_string(record["/links"]), lines[8]);
    for (const char *key : {"created", "modified", "changed", "accessed"})
        EXPECT_TRUE(std::regex_match(f[key], TIME_SHAPE)) << key << ": " << f[key];
    EXPECT_EQ("created:     " + f["created"], lines[9]);

    struct Case {
        const char *path;
        const char *type;
        const char *flags;
        const char *attributes; /* "" when any */
    };
    // The attribute words are sums of the NTFS bits: 0x820 is archive 0x20 plus compressed 0x800,
    // 0x220 is archive plus sparse 0x200, and 0x6 is hidden 0x2 plus system 0x4.
    const Case cases[] = {
        {"/deep/level01", "directory", "", ""},
        {"/compressed/text.txt", "file", "compressed", "0x00000820"},
        {"/sparse/holes.bin", "file", "sparse", "0x00000220"},
        {"/$MFT", "file", "", "0x00000006 hidden system"},
        {"/", "directory", "", ""},
    };
    for (const Case &c : cases) {
        r = run_tool({image, "stat", c.path});
        ASSERT_EQ(0, r.code) << c.path << ": " << r.err;
        f = report_fields(r.out);
        EXPECT_EQ(c.path, f["path"]);
        EXPECT_EQ(c.type, f["type"]) << c.path;
        EXPECT_EQ(c.flags, f["flags"]) << c.path;
        if (*c.attributes) {
            EXPECT_EQ(c.attributes, f["attributes"]) << c.path;
        }
    }
    EXPECT_EQ("0", report_fields(run_tool({image, "stat", "/deep"}).out)["size"]);
    EXPECT_EQ(std::to_string(record["/deep"]), report_fields(run_tool({image, "stat", "/deep/level01"}).out)["parent"]);
}

TEST(VeskalInfo, MatchesNtfsinfo)
{
    std::string image;
    std::string why = need_varied(&image);
    if (image.empty())
        GTEST_SKIP() << why;
    std::string info;
    ASSERT_EQ(0, run_command(shell_quote(find_tool("ntfsinfo")) + " -f -m " + shell_quote(image) + " 2>/dev/null",
                             &info));
    // Returns the rest of the line after a name in ntfsinfo's report. The 3 stands for the tab,
    // the colon and the blank: for "Cluster Size", 12 characters long, the value starts 15 after
    // the match. The tab keeps a name from matching in the middle of a longer one.
    auto ntfsinfo = [&](const std::string &name) {
        size_t at = info.find("\t" + name + ": ");
        EXPECT_NE(std::string::npos, at) << name;
        size_t start = at + name.size() + 3;
        return info.substr(start, info.find('\n', start) - start);
    };
    ToolResult r = run_tool({image, "info"});
    ASSERT_EQ(0, r.code) << r.err;
    std::vector<std::string> lines = lines_of(r.out);
    ASSERT_EQ(13u, lines.size());
    std::string boot = read_file(image).substr(0, 512);
    uint64_t serial = 0;
    // Offset 0x48 holds the 64-bit volume serial number. It prints as 16 hex digits, so the buffer
    // needs 17 characters.
    std::memcpy(&serial, boot.data() + 0x48, 8);
    char serial_text[17];
    std::snprintf(serial_text, sizeof serial_text, "%016llx", static_cast<unsigned long long>(serial));
    uint64_t clusters = std::stoull(ntfsinfo("Volume Size in Clusters"));
    uint64_t cluster_size = std::stoull(ntfsinfo("Cluster Size"));
    // Taken from our own report, so the lines below only show that it agrees with the byte count.
    // The independent check is the one against ntfsresize at the end.
    uint64_t free_clusters = std::stoull(report_fields(r.out)["free clusters"]);
    EXPECT_LT(free_clusters, clusters);
    EXPECT_EQ("label:             " + ntfsinfo("Volume Name"), lines[0]);
    EXPECT_EQ(std::string("serial:            ") + serial_text, lines[1]);
    EXPECT_EQ("ntfs version:      " + ntfsinfo("Volume Version"), lines[2]);
    EXPECT_EQ("volume offset:     0", lines[3]);
    EXPECT_EQ("sector size:       " + ntfsinfo("Sector Size"), lines[4]);
    EXPECT_EQ("cluster size:      " + ntfsinfo("Cluster Size"), lines[5]);
    EXPECT_EQ("mft record size:   " + ntfsinfo("MFT Record Size"), lines[6]);
    EXPECT_EQ("index block size:  " + ntfsinfo("Index Block Size"), lines[7]);
    EXPECT_EQ("total clusters:    " + std::to_string(clusters), lines[8]);
    EXPECT_EQ("free clusters:     " + std::to_string(free_clusters), lines[9]);
    EXPECT_EQ("total bytes:       " + std::to_string(clusters * cluster_size), lines[10]);
    EXPECT_EQ("free bytes:        " + std::to_string(free_clusters * cluster_size), lines[11]);
    EXPECT_EQ("dirty:             no", lines[12]);

    /* Free space as ntfs-3g counts it from the outside. */
    std::string resize;
    run_command(shell_quote(find_tool("ntfsresize")) + " -i -f " + shell_quote(image) + " 2>/dev/null", &resize);
    // The label is 21 characters long, which is the 21 added below. If the tool does not print
    // this line, the comparison is left out.
    size_t at = resize.find("Space in use       : ");
    if (at != std::string::npos) {
        uint64_t used_mb = std::stoull(resize.substr(at + 21));
        uint64_t used = (clusters - free_clusters) * cluster_size;
        // ntfsresize counts in whole units of 1000000 bytes, hence 1e6 and the tolerance of 1. For
        // 10485760 bytes in use, 10.49, both 10 and 11 pass.
        EXPECT_NEAR(static_cast<double>(used_mb), static_cast<double>(used) / 1e6, 1.0);
    }
}

/* ---- cat and get -------------------------------------------------------- */

TEST(VeskalCat, EveryFileEqualsNtfscat)
{
    std::string image;
    std::string why = need_varied(&image);
    if (image.empty())
        GTEST_SKIP() << why;
    std::vector<OracleEntry> oracle;
    ASSERT_TRUE(oracle_list(image, &oracle));
    int files = 0;
    for (const OracleEntry &e : oracle) {
        if (e.dir)
            continue;
        // The prefix "/many/file_0" is 12 characters long and the four digits start at 11:
        // "/many/file_0042.txt" gives 42 and the text "many 42". File 0000 still goes through
        // ntfscat, as a sample of the real path.
        std::string expected;
        /* ntfscat takes a while to start: the 350 one-line files of /many
         * are checked against the text they were given. */
        if (e.path.compare(0, 12, "/many/file_0") == 0 && e.path != "/many/file_0000.txt")
            expected = "many " + std::to_string(std::stoi(e.path.substr(11, 4))) + "\n";
        else
            ASSERT_TRUE(oracle_cat(image, e.path, &expected)) << e.path;
        ToolResult r = run_tool({image, "cat", e.path});
        ASSERT_EQ(0, r.code) << e.path << ": " << r.err;
        EXPECT_EQ(expected.size(), r.out.size()) << e.path;
        // Compared as a bool so that a mismatch does not print whole binary files; the size check
        // before it gives the first hint.
        EXPECT_TRUE(expected == r.out) << e.path;
        EXPECT_EQ(e.size, r.out.size()) << e.path;
        files++;
    }
    // Keeps the test from passing on a list that is nearly empty: the 350 files of /many alone are
    // not enough.
    EXPECT_GT(files, 380);
}

TEST(VeskalCat, GetWritesTheSameBytes)
{
    std::string image;
    std::string why = need_varied(&image);
    if (image.empty())
        GTEST_SKIP() << why;
    TempDir tmp;
    for (const char *path : {"/data/large.bin", "/compressed/mixed.bin", "/sparse/holes.bin", "/empty_file",
                             "/small/one.txt"}) {
        std::string local = tmp.file("out.bin");
        /* An older, longer file there is cut to the new length. */
        std::ofstream(local, std::ios::binary) << std::string(9 << 20, 'x');
        // The stream above is a temporary, closed at the end of its statement, so all 9437184
        // filler bytes are in the file before get runs. Any left behind would make the comparison
        // below fail.
        ToolResult r = run_tool({image, "get", path, local});
        ASSERT_EQ(0, r.code) << path << ": " << r.err;
        EXPECT_EQ("", r.out);
        std::string expected;
        ASSERT_TRUE(oracle_cat(image, path, &expected));
        EXPECT_TRUE(expected == read_file(local)) << path;
    }
}

/* ---- the Windows-made disks, found through their MBR ------------------- */

TEST(VeskalFixtures, LastAccessDiskAgainstTheOracles)
{
    std::string disk = fixture_disk("ntfs/ntfs-lastaccess.raw.gz");
    // Our tool gets the whole disk and has to find the partition itself; the oracles are given the
    // volume on its own.
    std::string volume = fixture_volume("ntfs/ntfs-lastaccess.raw.gz");
    if (disk.empty() || volume.empty() || !have_ntfs_tools())
        GTEST_SKIP() << "no ../shared/fixtures folder (or no ntfs-3g tools): the Windows-made images are not here";
    ToolResult r = run_tool({disk, "info"});
    ASSERT_EQ(0, r.code) << r.err;
    std::map<std::string, std::string> f = report_fields(r.out);
    EXPECT_EQ("Last access", f["label"]);
    // 65536 bytes is sector 128 at 512 bytes a sector.
    EXPECT_EQ("65536", f["volume offset"]);

    for (bool system : {false, true}) {
        std::vector<OracleEntry> oracle;
        ASSERT_TRUE(oracle_list(volume, &oracle, system));
        r = run_tool(system ? std::vector<std::string>{disk, "ls", "-R", "-a", "/"}
                            : std::vector<std::string>{disk, "ls", "-R", "/"});
        ASSERT_EQ(0, r.code) << r.err;
        Folders ours = folders_of_listing(r.out), theirs = folders_of_oracle(oracle);
        // Both sides are sorted in place, so the two maps can be compared whole, folders and names
        // at once.
        for (auto *folders : {&ours, &theirs})
            for (auto &entry : *folders)
                std::sort(entry.second.begin(), entry.second.end());
        EXPECT_EQ(theirs, ours);
        // File contents are compared in the first pass only, which leaves the system files out.
        if (system)
            continue;
        EXPECT_NE(std::string::npos, r.out.find("/test/1.txt\n"));
        for (const OracleEntry &e : oracle) {
            if (e.dir)
                continue;
            std::string expected;
            ASSERT_TRUE(oracle_cat(volume, e.path, &expected)) << e.path;
            ToolResult cat = run_tool({disk, "cat", e.path});
            ASSERT_EQ(0, cat.code) << e.path << ": " << cat.err;
            EXPECT_TRUE(expected == cat.out) << e.path;
        }
    }
}

TEST(VeskalFixtures, PatternDiskListsWhatWindowsWrote)
{
    std::string disk = fixture_disk("ntfs/ntfs-ptrn.raw.gz");
    if (disk.empty())
        GTEST_SKIP() << "no ../shared/fixtures folder: the Windows-made images are not here";
    ToolResult r = run_tool({disk, "info"});
    ASSERT_EQ(0, r.code) << r.err;
    std::map<std::string, std::string> f = report_fields(r.out);
    EXPECT_EQ("Slack", f["label"]);
    EXPECT_EQ("65536", f["volume offset"]);
    EXPECT_EQ("4096", f["cluster size"]);
    EXPECT_EQ("1024", f["mft record size"]);

    r = run_tool({disk, "ls", "-l", "-R", "/"});
    ASSERT_EQ(0, r.code) << r.err;
    // Keyed by full path, with the slash after a folder, so that one comparison covers names,
    // kinds and sizes.
    std::map<std::string, std::string> sizes;
    for (const std::string &line : lines_of(r.out)) {
        LongLine l;
        ASSERT_TRUE(parse_long(line, &l)) << line;
        sizes[l.name] = l.size;
    }
    const std::string bin = "/$RECYCLE.BIN/S-1-5-21-2341207468-2645333676-3461800803-1001";
    // Literal values instead of an oracle, so this test needs the disk image but not the ntfs-3g
    // tools. An entry too many fails the comparison just as a missing one does.
    const std::map<std::string, std::string> expected = {
        {"/1.txt", "4"},
        {"/2.txt", "1140"},
        {"/os_version.txt", "44"},
        {"/$RECYCLE.BIN/", "0"},
        {bin + "/", "0"},
        {bin + "/desktop.ini", "129"},
        {"/System Volume Information/", "0"},
        {"/System Volume Information/IndexerVolumeGuid", "76"},
        {"/System Volume Information/WPSettings.dat", "12"},
    };
    EXPECT_EQ(expected, sizes);
    for (const auto &[name, size] : expected) {
        if (name.back() == '/')
            continue;
        ToolResult cat = run_tool({disk, "cat", name});
        ASSERT_EQ(0, cat.code) << name << ": " << cat.err;
        // The size shown by ls and the number of bytes that cat delivers are obtained by separate
        // commands and have to agree.
        EXPECT_EQ(size, std::to_string(cat.out.size())) << name;
    }
    // The text has 40 characters between two line ends of 2 bytes each, which makes the 44 bytes
    // expected above. The carriage returns must come through unchanged.
    EXPECT_EQ("\r\nMicrosoft Windows [Version 10.0.18348.1]\r\n", run_tool({disk, "cat", "/os_version.txt"}).out);
}

} // namespace
