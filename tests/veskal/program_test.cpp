/*
 * The built program: exit codes and messages of a whole process run, file
 * bytes on a real standard output, and reading commands that leave the
 * target untouched.
 */
#include "harness.h"

#include "fixtures.h"
#include "image.h"
#include "ntfs_image.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

const uint64_t MiB = 1ull << 20;

/* A whole disk: an MBR with one NTFS partition at 1 MiB. */
std::string mbr_disk(const TempDir &tmp, const std::string &volume)
{
    // The name is fixed, so a second call with the same directory reuses the path. The disk lasts
    // only as long as the caller's TempDir.
    std::string disk = tmp.file("disk.img");
    // An ASSERT cannot be used in a function that returns a value, so a failure is passed on as an
    // empty path for the caller to check.
    return write_mbr_disk(disk, volume, 16384) ? disk : "";
}

TEST(VeskalProgram, ExitCodesAndMessages)
{
    std::string volume = small_volume("Program");
    if (volume.empty())
        GTEST_SKIP() << "the ntfs-3g tools (mkntfs, ntfscp) are not installed";
    TempDir tmp;
    std::string zeros = tmp.file("zeros.img");
    // truncate() needs an existing file, so a write of no bytes comes first. The file is then
    // extended to 1 MiB that reads as zeros.
    ASSERT_TRUE(write_at(zeros, 0, "", 0));
    ASSERT_EQ(0, truncate(zeros.c_str(), static_cast<off_t>(MiB)));
    const std::string usage = usage_text();
    struct Case {
        std::vector<std::string> args;
        int code;
        std::string out;
        std::string err;
    };
    // Exit 2 with the usage text marks a command line that is refused, even when the volume itself
    // is fine, as with "ls -z". Exit 1 with one message marks a command that failed. In the last
    // row 0x100000 is 1 MiB, exactly the size of the file: an offset equal to the size already
    // counts as past the end.
    const std::vector<Case> cases = {
        {{}, 2, "", usage},
        {{volume}, 2, "", usage},
        {{"--part", "0", volume, "info"}, 2, "", usage},
        {{volume, "ls", "-z"}, 2, "", usage},
        {{volume, "frobnicate", "/x"}, 2, "", usage},
        {{volume, "stat"}, 2, "", usage},
        {{volume, "cat", "/hello.txt"}, 0, "hello veskal\n", ""},
        {{volume, "ls"}, 0, "hello.txt\n", ""},
        {{volume, "cat", "/missing"}, 1, "", "veskal: cat: No such file or directory\n"},
        {{tmp.file("none.img"), "info"}, 1, "", "veskal: " + tmp.file("none.img") + ": No such file or directory\n"},
        {{tmp.path(), "info"}, 1, "", "veskal: " + tmp.path() + ": cannot get size: Invalid argument\n"},
        {{zeros, "info"}, 1, "", "veskal: " + zeros + ": no NTFS volume found\n"},
        {{"--offset", "0x100000", zeros, "info"}, 1, "", "veskal: offset is past the end of " + zeros + "\n"},
    };
    for (const Case &c : cases) {
        ToolResult r = run_binary(c.args);
        // back() on an empty vector is undefined, hence the separate case.
        std::string shown = c.args.empty() ? "(none)" : c.args.back();
        EXPECT_EQ(c.code, r.code) << shown;
        EXPECT_EQ(c.out, r.out) << shown;
        EXPECT_EQ(c.err, r.err) << shown;
    }
}

TEST(VeskalProgram, FileBytesOnStandardOutput)
{
    std::string why;
    std::string image = varied_volume(&why);
    if (image.empty())
        GTEST_SKIP() << why;
    // The last name holds a space, which must arrive within one argument, and a character that
    // takes two UTF-16 units in an NTFS name.
    for (const char *path : {"/data/large.bin", "/compressed/mixed.bin", "/names/smile 😀.txt"}) {
        std::string expected;
        ASSERT_TRUE(oracle_cat(image, path, &expected));
        ToolResult r = run_binary({image, "cat", path});
        EXPECT_EQ(0, r.code) << path << ": " << r.err;
        // Compared inside EXPECT_TRUE so that a mismatch does not print the whole binary content.
        EXPECT_TRUE(expected == r.out) << path;
    }
}

/* get over an existing, longer file: what is left is exactly the file read. */
TEST(VeskalProgram, GetOverALongerFileLeavesExactlyTheFile)
{
    std::string why;
    std::string image = varied_volume(&why);
    if (image.empty())
        GTEST_SKIP() << why;
    TempDir tmp;
    std::string local = tmp.file("older.bin");
    // The empty file is the sharpest case: no data is written over the old bytes, so only cutting
    // the file can bring 100000 bytes down to 0.
    for (const char *path : {"/data/large.bin", "/compressed/mixed.bin", "/small/one.txt", "/empty_file"}) {
        std::string expected;
        ASSERT_TRUE(oracle_cat(image, path, &expected));
        // Refilled for each path, so the local file is 100000 bytes too long every time.
        ASSERT_TRUE(put_file(local, std::string(expected.size() + 100000, 'x')));
        ToolResult r = run_binary({image, "get", path, local});
        EXPECT_EQ(0, r.code) << path << ": " << r.err;
        std::string got = read_file(local);
        EXPECT_EQ(expected.size(), got.size()) << path << ": the older file's tail was left";
        EXPECT_TRUE(expected == got) << path;
    }
}

/* An output that cannot be written fails the command. */
TEST(VeskalProgram, FullStandardOutput)
{
    std::string volume = small_volume("Program");
    if (volume.empty())
        GTEST_SKIP() << "the ntfs-3g tools (mkntfs, ntfscp) are not installed";
    // Writes to /dev/full fail with ENOSPC, but not every system has the device.
    if (access("/dev/full", W_OK) != 0)
        GTEST_SKIP() << "no /dev/full here";
    TempDir tmp;
    struct Case {
        const char *command;
        const char *message;
    };
    const Case cases[] = {
        {"cat", "veskal: cat: No space left on device\n"},
        {"info", "veskal: info: Input/output error\n"}, /* the flush at the end fails */
    };
    for (const Case &c : cases) {
        std::string err = tmp.file("err");
        // A shell is needed for the redirections, and the quoting keeps each path one word. Both
        // rows get the path argument; info does not refuse it.
        int code = run_command(shell_quote(veskal_binary()) + " " + shell_quote(volume) + " " + c.command +
                               " /hello.txt >/dev/full 2>" + shell_quote(err));
        EXPECT_EQ(1, code) << c.command;
        EXPECT_EQ(c.message, read_file(err)) << c.command;
    }
}

/* Reading commands, the failing ones included, never change a byte of the target. */
TEST(VeskalProgram, ReadingCommandsLeaveTheTargetAlone)
{
    std::string volume = small_volume("Untouched");
    if (volume.empty())
        GTEST_SKIP() << "the ntfs-3g tools (mkntfs, ntfscp) are not installed";
    TempDir tmp;
    // The commands run on a copy and on a disk built around the volume, which also covers finding
    // the volume through a partition table.
    std::string bare = tmp.file("bare.img");
    ASSERT_TRUE(copy_into(volume, bare, 0));
    std::vector<std::string> targets = {bare, mbr_disk(tmp, volume)};
    ASSERT_FALSE(targets[1].empty());
    std::string windows = fixture_disk("ntfs/ntfs-lastaccess.raw.gz");
    if (!windows.empty())
        targets.push_back(windows);

    const std::string local = tmp.file("got.bin");
    // Two rows are there to fail: the missing file, and format without --erase, which must stop
    // before it writes.
    const std::vector<std::vector<std::string>> commands = {
        {"info"},
        {"ls", "-l", "-R", "-a", "/"},
        {"ls", "/hello.txt"},
        {"stat", "/hello.txt"},
        {"stat", "/"},
        {"cat", "/hello.txt"},
        {"get", "/hello.txt", local},
        {"cat", "/nothing-here"},
        {"format"},
    };
    for (const std::string &target : targets) {
        std::string before = file_digest(target);
        // Without this, two failed digests would both be empty and compare as equal.
        ASSERT_FALSE(before.empty());
        for (const auto &command : commands) {
            std::vector<std::string> args = {target};
            args.insert(args.end(), command.begin(), command.end());
            ToolResult r = run_binary(args);
            // Some commands are meant to fail, so the exit code is not pinned down; only a
            // negative one is an error.
            EXPECT_GE(r.code, 0) << command[0];
            /* The Windows disk is large: looked at once, after every command ran. */
            if (target != windows) {
                EXPECT_EQ(before, file_digest(target)) << target << ": " << command[0];
            }
        }
        EXPECT_EQ(before, file_digest(target)) << target;
        // Shows that the volume in the target can be opened. Otherwise every command might have
        // failed at the start and left the bytes unchanged for that reason alone.
        EXPECT_EQ(0, run_binary({target, "info"}).code) << target;
    }
}

} // namespace
