/*
 * The writing commands (put, mkdir, rm, mv, ln, truncate, label) on mkntfs
 * volumes, a partitioned disk and a Windows-made volume: what ntfs-3g's
 * tools and its mount read afterwards, and the messages and exit codes of
 * the failures.
 */
#include "harness.h"

#include "fixtures.h"
#include "image.h"
#include "ntfs_image.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <map>

namespace {

const uint64_t MiB = 1ull << 20;

/* A fresh mkntfs volume of size bytes, or "" without the tools (with
 * them, a volume mkntfs could not make fails the test). */
std::string fresh_volume(const TempDir &tmp, const std::string &name, uint64_t size = 16 * MiB,
                         uint32_t cluster = 4096)
{
    // An empty path is the signal that callers turn into a skip or a failed assertion, so it comes
    // before any attempt to make the volume.
    if (!have_ntfs_tools())
        return "";
    MkntfsOptions o;
    o.size = size;
    o.cluster_size = cluster;
    std::string path = tmp.file(name);
    if (make_ntfs_image(path, o))
        return path;
    // ADD_FAILURE records the failure without leaving the function, which the ASSERT macros could
    // not do here because the function returns a value. A caller that then skips still ends as a
    // failed test.
    ADD_FAILURE() << "the ntfs-3g tools are here, yet mkntfs could not make " << name;
    return "";
}

// Keys the entries by path so that two listings can be compared name by name. A failed listing
// gives an empty map, the same as a volume with no entries.
std::map<std::string, OracleEntry> listing(const std::string &image)
{
    std::vector<OracleEntry> entries;
    std::map<std::string, OracleEntry> by_path;
    if (oracle_list(image, &entries))
        for (const OracleEntry &e : entries)
            by_path[e.path] = e;
    return by_path;
}

std::string cat(const std::string &image, const std::string &path)
{
    // The marker keeps a failed read apart from an empty file, which would also come back as "".
    std::string data;
    return oracle_cat(image, path, &data) ? data : "<unreadable>";
}

/* ntfsfix -n: boot sectors, $MFTMirr and $LogFile as ntfs-3g wants them. */
bool ntfsfix_accepts(const std::string &image)
{
    std::string out;
    // The error stream is folded into out so that the failure message below shows everything the
    // tool said.
    int rc = run_command(shell_quote(find_tool("ntfsfix")) + " -n " + shell_quote(image) + " 2>&1", &out);
    if (rc != 0)
        ADD_FAILURE() << "ntfsfix -n:\n" << out;
    return rc == 0;
}

/* ntfsresize's cluster accounting: every run against the bitmap. */
bool clusters_account(const std::string &image)
{
    std::string out;
    run_command(shell_quote(find_tool("ntfsresize")) + " -i -f " + shell_quote(image) + " 2>&1", &out);
    // The verdict rests on this phrase in the output and not on the exit code, so the match
    // depends on the tool's wording.
    bool ok = out.find("You might resize at") != std::string::npos;
    if (!ok)
        ADD_FAILURE() << "ntfsresize -i -f:\n" << out;
    return ok;
}

std::string label_of(const std::string &image)
{
    std::string out;
    // The error stream is dropped here, because a warning mixed into the output would become part
    // of the label that the tests compare.
    run_command(shell_quote(find_tool("ntfslabel")) + " -f " + shell_quote(image) + " 2>/dev/null", &out);
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

/* An MBR disk holding volume as its one partition, at 1 MiB. */
std::string mbr_disk(const TempDir &tmp, const std::string &volume, uint64_t size)
{
    std::string disk = tmp.file("disk.img");
    // The partition length is passed in 512-byte sectors: 16 MiB gives 32768. An empty result
    // means the disk could not be written.
    return write_mbr_disk(disk, volume, static_cast<uint32_t>(size / 512)) ? disk : "";
}

// One volume to run the commands on. The tool gets image as it is, with no offset option, while
// offset and size only serve to cut the volume out again for checking.
struct Target {
    std::string name;
    std::string image;  /* what veskal gets */
    uint64_t offset;    /* where the volume lies in it */
    uint64_t size;      /* the volume's bytes */
};

/* The volume of a target as a bare image, for the ntfs-3g tools. */
std::string bare_volume(const TempDir &tmp, const Target &t)
{
    // A volume at offset 0 is checked in place. Any other is cut out of the disk on each call, so
    // the caller has to call again after the commands have run to see their effect.
    if (t.offset == 0)
        return t.image;
    std::string cut = tmp.file(t.name + "-volume.img");
    return extract_range(t.image, t.offset, t.size, cut) ? cut : "";
}

/* The names the sequence below leaves, with their contents. */
struct Expected {
    // Filled by run_sequence and read by expect_sequence_result: big is behind both /work/big.bin
    // and its link, note ends up in /renamed.txt, and cut and grown are in /cut.txt and
    // /grown.txt.
    std::string big, note, cut, grown;
};

/* Runs the whole sequence of writing commands; every one must succeed
 * quietly. */
void run_sequence(const TempDir &tmp, const Target &t, Expected *e)
{
    // The results leave through e because the ASSERT macros below need a function that returns
    // void.
    e->big = random_bytes(2 * MiB + 300007, 11); /* three 1 MiB pieces, the last one partial */
    e->note = "the second content\n";
    std::string text;
    // Numbered lines make each part of the text different, so data from the wrong place in the
    // file would not compare equal. The text passes 10000 bytes, well over the 4096 that are kept.
    for (int i = 0; text.size() < 10000; i++)
        text += "line " + std::to_string(i) + " of the file that gets cut\n";
    e->cut = text.substr(0, 0x1000);
    // Growing a file must add zeros: 5 bytes of "hello" and 8187 zero bytes make 8192.
    e->grown = "hello" + std::string(8192 - 5, '\0');
    std::string big = tmp.file("big.bin"), note1 = tmp.file("note1"), note2 = tmp.file("note2");
    std::string cut = tmp.file("cut.txt"), hello = tmp.file("hello"), gone = tmp.file("gone");
    ASSERT_TRUE(put_file(big, e->big));
    // The first content is much longer than the 19 bytes that replace it, so a put that failed to
    // shorten the file would leave some of these x's behind.
    ASSERT_TRUE(put_file(note1, std::string(5000, 'x')));
    ASSERT_TRUE(put_file(note2, e->note));
    ASSERT_TRUE(put_file(cut, text));
    ASSERT_TRUE(put_file(hello, "hello"));
    ASSERT_TRUE(put_file(gone, "to be removed"));
    // The order matters, as steps build on earlier ones: parents are made before their children,
    // the note is replaced before it is moved, and /empty-folder is removed while it has no
    // entries.
    const std::vector<std::vector<std::string>> steps = {
        {"mkdir", "/work"},
        {"mkdir", "/work/sub/"}, /* the trailing "/" is dropped */
        {"put", big, "/work/big.bin"},
        {"put", note1, "/work/sub/note.txt"},
        {"put", note2, "/work/sub/note.txt"}, /* replaces the content */
        {"ln", "/work/big.bin", "/work/sub/big-link.bin"},
        {"mv", "/work/sub/note.txt", "/renamed.txt"},
        {"put", gone, "gone.txt"}, /* no "/": an entry of the root */
        {"rm", "/gone.txt"},
        {"mkdir", "/empty-folder"},
        {"rm", "/empty-folder/"},
        {"put", cut, "/cut.txt"},
        {"truncate", "/cut.txt", "0x1000"},
        {"put", hello, "/grown.txt"},
        {"truncate", "/grown.txt", "8192"},
        {"mkdir", "/Ünïcødé 目录"},
        {"put", hello, "/Ünïcødé 目录/ファイル.txt"},
        {"label", "Written by veskal"},
    };
    for (const auto &step : steps) {
        // The target comes first, then the command word, then its own arguments, for example
        // image, "truncate", "/cut.txt", "0x1000".
        std::vector<std::string> args = {t.image};
        args.insert(args.end(), step.begin(), step.end());
        ToolResult r = run_tool(args);
        // EXPECT lets the remaining steps run after a failure, and the message names the target
        // and the step.
        EXPECT_EQ(0, r.code) << t.name << ": " << step[0] << " " << step[1] << "\n" << r.err;
        EXPECT_EQ("", r.out) << step[0];
        EXPECT_EQ("", r.err) << step[0];
    }
}

void expect_sequence_result(const TempDir &tmp, const Target &t, const Expected &e,
                            const std::map<std::string, OracleEntry> &before)
{
    // Taken only now, after the commands, so that a volume inside a disk is cut out with their
    // changes in it.
    std::string volume = bare_volume(tmp, t);
    ASSERT_FALSE(volume.empty());
    EXPECT_TRUE(ntfsfix_accepts(volume));
    EXPECT_TRUE(clusters_account(volume));
    EXPECT_EQ("Written by veskal", label_of(volume));

    std::map<std::string, OracleEntry> after = listing(volume);
    for (const auto &old : before) /* what was there stays */
        EXPECT_EQ(1u, after.count(old.first)) << old.first;
    const std::vector<std::string> added = {"/work",       "/work/sub",  "/work/big.bin", "/work/sub/big-link.bin",
                                            "/renamed.txt", "/cut.txt",   "/grown.txt",    "/Ünïcødé 目录",
                                            "/Ünïcødé 目录/ファイル.txt"};
    for (const std::string &p : added)
        EXPECT_EQ(1u, after.count(p)) << p;
    // The exact total catches entries that no check names. A volume that listed nothing before
    // must now show exactly the 9 added paths.
    EXPECT_EQ(before.size() + added.size(), after.size());
    EXPECT_EQ(0u, after.count("/gone.txt"));
    EXPECT_EQ(0u, after.count("/empty-folder"));
    EXPECT_EQ(0u, after.count("/work/sub/note.txt"));
    // The [] operator inserts an empty entry for a path that is absent, so the count and size
    // checks above have to come before this first use.
    EXPECT_TRUE(after["/work"].dir);
    EXPECT_TRUE(after["/work/sub"].dir);
    EXPECT_EQ(after["/work/big.bin"].record, after["/work/sub/big-link.bin"].record) << "one file, two names";
    EXPECT_EQ(0x1000u, after["/cut.txt"].size);

    // Comparing inside EXPECT_TRUE keeps a mismatch from printing more than 2 MB of random bytes,
    // as EXPECT_EQ would.
    EXPECT_TRUE(cat(volume, "/work/big.bin") == e.big);
    EXPECT_TRUE(cat(volume, "/work/sub/big-link.bin") == e.big);
    EXPECT_EQ(e.note, cat(volume, "/renamed.txt"));
    EXPECT_EQ(e.cut, cat(volume, "/cut.txt"));
    EXPECT_EQ(e.grown, cat(volume, "/grown.txt"));
    EXPECT_EQ("hello", cat(volume, "/Ünïcødé 目录/ファイル.txt"));
    for (const auto &old : before) {
        if (!old.second.dir) {
            // Reads each older file to its end and compares the byte count with the size listed
            // before the commands ran. The contents themselves are not compared.
            EXPECT_EQ(old.second.size, cat(volume, old.first).size()) << old.first;
        }
    }

    /* The same through the ntfs-3g mount, which refuses a volume left dirty
     * (the test says it was left out where FUSE does not work). */
    if (!have_fuse())
        return;
    // The target's name is part of the mount point, so the targets, which share one temporary
    // directory, do not share a mount point.
    NtfsMount mount(volume, tmp.file(t.name + ".mnt"));
    ASSERT_TRUE(mount.ok()) << "the ntfs-3g mount refused the volume";
    EXPECT_TRUE(read_file(mount.path() + "/work/big.bin") == e.big);
    EXPECT_EQ(e.note, read_file(mount.path() + "/renamed.txt"));
    EXPECT_EQ(e.grown, read_file(mount.path() + "/grown.txt"));
    struct stat st;
    ASSERT_EQ(0, stat((mount.path() + "/work/sub/big-link.bin").c_str(), &st));
    // Both /work/big.bin and /work/sub/big-link.bin count as links to the one file.
    EXPECT_EQ(2u, st.st_nlink);
    EXPECT_NE(0, access((mount.path() + "/gone.txt").c_str(), F_OK));
    // Unmounting explicitly lets the test check that it succeeded.
    EXPECT_TRUE(mount.unmount());
}

TEST(VeskalWrite, CommandsOnVolumesMadeElsewhere)
{
    TempDir tmp;
    std::vector<Target> targets;
    // Only this first volume may lead to a skip. Once it exists the tools are known to be present,
    // so the later ones are asserted.
    std::string plain = fresh_volume(tmp, "plain.img");
    if (plain.empty())
        GTEST_SKIP() << "the ntfs-3g tools are not installed";
    targets.push_back({"mkntfs", plain, 0, 16 * MiB});
    // With 512-byte clusters the same 16 MiB holds 32768 clusters instead of 4096, so the same
    // files need many more of them.
    std::string small = fresh_volume(tmp, "small-clusters.img", 16 * MiB, 512);
    ASSERT_FALSE(small.empty());
    targets.push_back({"mkntfs-512", small, 0, 16 * MiB});
    std::string inner = fresh_volume(tmp, "inner.img");
    ASSERT_FALSE(inner.empty());
    std::string disk = mbr_disk(tmp, inner, 16 * MiB);
    ASSERT_FALSE(disk.empty());
    // The offset must match where mbr_disk puts the partition, since bare_volume cuts from there.
    // The tool is not told it and has to find the volume itself.
    targets.push_back({"mbr-disk", disk, 1 * MiB, 16 * MiB});
    std::string windows = fixture_volume("ntfs/ntfs-lastaccess.raw.gz");
    if (!windows.empty()) {
        // The commands write to their target, so they get a copy and the fixture stays as it was.
        std::string copy = tmp.file("windows.img");
        ASSERT_TRUE(copy_into(windows, copy, 0));
        struct stat st;
        ASSERT_EQ(0, stat(copy.c_str(), &st));
        targets.push_back({"windows", copy, 0, static_cast<uint64_t>(st.st_size)});
    }
    for (const Target &t : targets) {
        SCOPED_TRACE(t.name);
        std::string volume = bare_volume(tmp, t);
        // This has to be taken before run_sequence, as it is the state that the later checks
        // expect to survive.
        std::map<std::string, OracleEntry> before = listing(volume);
        if (t.name == "windows") {
            // A file known to be in the fixture proves that the listing worked. With an empty map,
            // the checks on older entries would have nothing to compare.
            ASSERT_EQ(1u, before.count("/test/1.txt"));
        }
        Expected e;
        run_sequence(tmp, t, &e);
        expect_sequence_result(tmp, t, e, before);
    }
    // The skips come last, after every target has been checked, and only report what was left out.
    // A failure recorded earlier still decides the result.
    if (!have_fuse())
        GTEST_SKIP() << "the ntfs-3g mount's reading of the results was left out: FUSE mounts do not work here";
    if (windows.empty())
        GTEST_SKIP() << "ran on mkntfs volumes only: the Windows-made fixtures are not available";
}

TEST(VeskalWrite, FailuresAndMissingArguments)
{
    TempDir tmp;
    std::string image = fresh_volume(tmp, "errors.img");
    if (image.empty())
        GTEST_SKIP() << "the ntfs-3g tools are not installed";
    std::string local = tmp.file("local.txt");
    ASSERT_TRUE(put_file(local, "local\n"));
    // These entries are what the cases below run into: an empty directory, one with a file in it,
    // and a plain file. Hence ASSERT, as the cases mean nothing without them.
    for (const auto &step : std::vector<std::vector<std::string>>{
             {"mkdir", "/dir"}, {"mkdir", "/full"}, {"put", local, "/full/x"}, {"put", local, "/file.txt"}})
        ASSERT_EQ(0, run_tool({image, step[0], step[1], step.size() > 2 ? step[2] : ""}).code) << step[0];
    std::map<std::string, OracleEntry> before = listing(image);
    // /dir, /full, /full/x and /file.txt, and nothing else.
    ASSERT_EQ(4u, before.size());
    std::string huge = tmp.file("huge.bin"); /* more than the volume holds */
    // Writing zero bytes is meant to create the file, because truncate does not create one.
    // Extending it to 20 MiB then exceeds the 16 MiB volume without writing any data.
    ASSERT_TRUE(write_at(huge, 0, "", 0));
    ASSERT_EQ(0, truncate(huge.c_str(), static_cast<off_t>(20 * MiB)));

    const std::string usage = usage_text();
    struct Case {
        std::vector<std::string> args;
        int code;
        std::string err; /* "usage" for the usage text */
    };
    // All cases run in order on the same image, so none may remove a name that a later one uses.
    // Code 1 goes with a message made of the command and the system's error text, code 2 with the
    // usage text. The label of 33 characters is one over the limit, and "\xff" is not valid UTF-8.
    const std::vector<Case> cases = {
        {{"put", tmp.file("missing"), "/a"}, 1, "veskal: put: No such file or directory\n"},
        {{"put", tmp.path(), "/a"}, 1, "veskal: put: Is a directory\n"},
        {{"put", local, "/nodir/a"}, 1, "veskal: put: No such file or directory\n"},
        {{"put", local, "/file.txt/a"}, 1, "veskal: put: Not a directory\n"},
        {{"put", local, "/dir"}, 1, "veskal: put: Is a directory\n"},
        {{"put", local, "/"}, 1, "veskal: put: Invalid argument\n"},
        {{"put", huge, "/file.txt"}, 1, "veskal: put: No space left on device\n"},
        {{"mkdir", "/"}, 1, "veskal: mkdir: Invalid argument\n"},
        {{"mkdir", "/dir"}, 1, "veskal: mkdir: File exists\n"},
        {{"mkdir", "/file.txt"}, 1, "veskal: mkdir: File exists\n"},
        {{"rm", "/nope"}, 1, "veskal: rm: No such file or directory\n"},
        {{"rm", "/full"}, 1, "veskal: rm: Directory not empty\n"},
        {{"mv", "/nope", "/x"}, 1, "veskal: mv: No such file or directory\n"},
        {{"mv", "/file.txt", "/nodir/x"}, 1, "veskal: mv: No such file or directory\n"},
        {{"ln", "/nope", "/x"}, 1, "veskal: ln: No such file or directory\n"},
        {{"ln", "/file.txt", "/dir"}, 1, "veskal: ln: File exists\n"},
        {{"truncate", "/nope", "1"}, 1, "veskal: truncate: No such file or directory\n"},
        {{"truncate", "/file.txt", "12abc"}, 1, "veskal: truncate: Invalid argument\n"},
        {{"truncate", "/file.txt", "-1"}, 1, "veskal: truncate: Invalid argument\n"},
        {{"truncate", "/dir", "0"}, 1, "veskal: truncate: Is a directory\n"},
        {{"label", std::string(33, 'L')}, 1, "veskal: label: Invalid argument\n"},
        {{"label", "\xff"}, 1, "veskal: label: Illegal byte sequence\n"},
        {{"put", local}, 2, "usage"},
        {{"mkdir"}, 2, "usage"},
        {{"rm"}, 2, "usage"},
        {{"mv", "/file.txt"}, 2, "usage"},
        {{"ln", "/file.txt"}, 2, "usage"},
        {{"truncate", "/file.txt"}, 2, "usage"},
        {{"label"}, 2, "usage"},
    };
    for (const Case &c : cases) {
        std::vector<std::string> args = {image};
        args.insert(args.end(), c.args.begin(), c.args.end());
        ToolResult r = run_tool(args);
        std::string shown;
        for (const std::string &a : c.args)
            shown += a + " ";
        EXPECT_EQ(c.code, r.code) << shown;
        // The word "usage" stands for the whole usage text, so the comparison is exact in both
        // kinds of case.
        EXPECT_EQ(c.err == "usage" ? usage : c.err, r.err) << shown;
        EXPECT_EQ("", r.out) << shown;
    }
    /* Nothing of it changed a name, and the volume was left clean. */
    std::map<std::string, OracleEntry> after = listing(image);
    EXPECT_EQ(before.size(), after.size());
    for (const auto &b : before) {
        EXPECT_EQ(1u, after.count(b.first)) << b.first;
        // /file.txt is left out because the put of the oversized file has already replaced its
        // content. Its name must still be there.
        if (b.first != "/file.txt") {
            EXPECT_EQ(b.second.size, after[b.first].size) << b.first;
        }
    }
    /* The failed put left what it wrote (up to the full volume), and
     * every cluster it took is accounted for. */
    EXPECT_NE("local\n", cat(image, "/file.txt"));
    EXPECT_GT(after["/file.txt"].size, 0u);
    /* The longest label there is. */
    ToolResult r = run_tool({image, "label", std::string(32, 'L')});
    EXPECT_EQ(0, r.code) << r.err;
    EXPECT_EQ(std::string(32, 'L'), label_of(image));
    // These run after all the failures, so they also cover the clusters that the failed put had
    // taken.
    EXPECT_TRUE(ntfsfix_accepts(image));
    EXPECT_TRUE(clusters_account(image));
}

/* The built program as its own process: a writing run leaves its change
 * for the next run to read. */
TEST(VeskalWrite, BuiltProgramWritesAndReadsBack)
{
    TempDir tmp;
    std::string image = fresh_volume(tmp, "program.img", 8 * MiB);
    if (image.empty())
        GTEST_SKIP() << "the ntfs-3g tools are not installed";
    std::string local = tmp.file("in.bin");
    std::string data = random_bytes(100000, 3);
    ASSERT_TRUE(put_file(local, data));
    // Each run_binary call is a separate run, so the cat below can only see what this put stored
    // in the image.
    ToolResult r = run_binary({image, "put", local, "/in.bin"});
    EXPECT_EQ(0, r.code) << r.err;
    EXPECT_EQ("", r.err);
    r = run_binary({image, "cat", "/in.bin"});
    EXPECT_EQ(0, r.code);
    EXPECT_TRUE(r.out == data);
    // The content is read by ntfs-3g as well as by the program's own cat, so a mistake shared by
    // the program's writing and reading would still show.
    EXPECT_TRUE(cat(image, "/in.bin") == data);
}

} // namespace
