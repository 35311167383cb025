/*
 * The command line: options, the usage text and its exit code, and the
 * time format the reports use.
 */
#include "harness.h"
#include "image.h"
#include "veskal.h"

#include <gtest/gtest.h>

#include <climits>
#include <unistd.h>

namespace {

/* The usage text, written out: a slip in any line of the tool's shows here. */
const char *const USAGE =
        "usage: veskal [options] <image-or-device> <command> [args]\n"
        "  info                      volume summary\n"
        "  ls [-l] [-R] [-a] [path]  list a directory\n"
        "  stat <path>               details of one file or directory\n"
        "  cat <path>                write a file to standard output\n"
        "  get <path> <local-file>   copy a file out of the volume\n"
        "  put <local-file> <path>   copy a file into the volume\n"
        "  mkdir <path> | rm <path> | mv <path> <new-path> | ln <path> <new-path>\n"
        "  truncate <path> <size> | label <name>\n"
        "  check | repair            examine the volume / repair what an interruption left\n"
        "  fragmentation | defrag    report fragmentation / rewrite fragmented files\n"
        "  format [label] [cluster]  create an empty NTFS volume (needs --erase)\n"
        "  clone <destination> [verify]  raw copy of the whole target (--erase to overwrite)\n"
        "  wipe [zero|random] [verify]   overwrite the whole target (needs --erase)\n"
        "  deleted <listfile>        list deleted files still described by the file table\n"
        "  undelete <record> <file>  copy one deleted file out\n"
        "  carve <listfile>          deep scan of the free space for files, by content\n"
        "  carve-read <offset> <length> <file>   copy out one file found by carve\n"
        "  resize <bytes> | resize-min   resize the volume keeping its files / smallest possible size\n"
        "  resize-part <n> <bytes>   on a whole GPT disk: resize the NTFS volume of partition n and the partition\n"
        "  bitlocker-info | bitlocker-key   what protects a BitLocker volume / its volume key (with the secret)\n"
        "options: --offset BYTES, --part N, --force (write to a volume flagged dirty),\n"
        "         --bitlocker-fd N (password on descriptor N), --bitlocker-recovery, --bitlocker-write,\n"
        "         --erase (confirm format, clone over a target, wipe),\n"
        "         --progress FILE, --map FILE, --map-cells N, --cancel FILE\n";

// USAGE is held against the function and against what the built program prints, so any change to
// the tool's usage text has to be repeated in USAGE.
TEST(VeskalUsage, TextIsTheWholeBlockWordForWord)
{
    // The right side is a std::string, so this compares characters, not pointers.
    EXPECT_EQ(USAGE, usage_text());
    /* The built program, on a command line it refuses. */
    ToolResult r = run_binary({"only-one-argument"});
    // A lone word is taken as the target with no command after it, which is refused before the
    // target is looked at.
    EXPECT_EQ(2, r.code);
    EXPECT_EQ("", r.out);
    EXPECT_EQ(USAGE, r.err);
}

TEST(VeskalUsage, TextIsTheWholeBlock)
{
    std::vector<std::string> lines = lines_of(usage_text());
    // An assertion, because the lines up to index 24 are read below. The count is 1 heading, 20
    // command lines and 4 option lines.
    ASSERT_EQ(25u, lines.size());
    EXPECT_EQ("usage: veskal [options] <image-or-device> <command> [args]", lines[0]);
    EXPECT_EQ("  ls [-l] [-R] [-a] [path]  list a directory", lines[2]);
    EXPECT_EQ("  resize-part <n> <bytes>   on a whole GPT disk: resize the NTFS volume of partition n and the partition",
              lines[19]);
    EXPECT_EQ("         --progress FILE, --map FILE, --map-cells N, --cancel FILE", lines[24]);
    // Tested on the unsplit text, as the split lines no longer carry their newline.
    EXPECT_EQ('\n', usage_text().back());
}

/* Command lines the parser refuses: the usage text on standard error, exit 2. */
TEST(VeskalUsage, MalformedCommandLines)
{
    // Rows with an option, a target and "info" would be complete without the option, so only its
    // value can be at fault. 15 and 100001 lie just outside the limits 16 and 100000 accepted in
    // the next test. For a repeated --part the last value decides: 2 then 0 is refused here, 0
    // then 2 passes there. "0x" has a prefix but no digits, and the twenty nines exceed 64 bits.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"image.img"},
        {"--force", "image.img"},
        {"--bogus", "image.img", "info"},
        {"--", "image.img", "info"},
        {"--offset"},
        {"--part", "0", "image.img", "info"},
        {"--part", "-1", "image.img", "info"},
        {"--part", "x", "image.img", "info"},
        {"--part", "2", "--part", "0", "image.img", "info"},
        {"--map-cells", "15", "image.img", "info"},
        {"--map-cells", "100001", "image.img", "info"},
        {"--map-cells", "", "image.img", "info"},
        {"--offset", "64M", "image.img", "info"},
        {"--offset", "-512", "image.img", "info"},
        {"--offset", "0x", "image.img", "info"},
        {"--offset", "99999999999999999999", "image.img", "info"},
        {"--bitlocker-fd", "three", "image.img", "info"},
        {"--progress"},
    };
    const std::string usage = usage_text();
    for (const auto &args : cases) {
        // The brackets keep an empty argument visible: the row with an empty cell count shows as
        // [--map-cells][][image.img][info].
        std::string shown;
        for (const std::string &a : args)
            shown += "[" + a + "]";
        ToolResult r = run_tool(args);
        EXPECT_EQ(2, r.code) << shown;
        EXPECT_EQ(usage, r.err) << shown;
        EXPECT_EQ("", r.out) << shown;
    }
}

/* Accepted options get as far as opening the target. */
TEST(VeskalUsage, AcceptedOptionsReachTheTarget)
{
    // Each row gets a missing image and "info" appended, so exit 1 with the open error proves that
    // parsing succeeded; a refusal would give 2. In the last row --progress takes the next word as
    // its value whatever it looks like, so "--force" is a file name there.
    const std::vector<std::vector<std::string>> cases = {
        {"--map-cells", "16"},
        {"--map-cells", "100000"},
        {"--part", "1"},
        {"--part", "0", "--part", "2"}, /* the later one counts */
        {"--offset", "0x10000"},
        {"--offset", "0200"},
        {"--force", "--erase", "--bitlocker-recovery", "--bitlocker-write"},
        {"--progress", "--force", "--cancel", "c", "--map", "m", "--bitlocker-fd", "4"},
    };
    /* Options only come first: after the target, "--offset" is the command. */
    ToolResult late = run_tool({"/nonexistent/image.img", "--offset"});
    // Read as an option, "--offset" would lack its value and give exit 2. As a command name it is
    // unknown, but the failure to open the target is reported first.
    EXPECT_EQ(1, late.code);
    EXPECT_EQ("veskal: /nonexistent/image.img: No such file or directory\n", late.err);
    for (const auto &options : cases) {
        std::vector<std::string> args = options;
        args.push_back("/nonexistent/image.img");
        args.push_back("info");
        ToolResult r = run_tool(args);
        EXPECT_EQ(1, r.code) << options[0];
        EXPECT_EQ("veskal: /nonexistent/image.img: No such file or directory\n", r.err) << options[0];
    }
}

TEST(VeskalUsage, ParsedValues)
{
    std::vector<std::string> args = {"--offset", "0x200", "--part", "3", "--part", "2", "--map-cells", "400",
                                     "--bitlocker-fd", "4", "--force", "disk.img", "ls", "-l", "/x"};
    // The pointers lead into the strings of args, so args must stay alive and unchanged while argv
    // is in use. No null pointer ends this array, so the parser has only the count to stop at.
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(a.data());
    veskal_settings s;
    // An assertion, since the fields mean nothing after a failed parse.
    ASSERT_EQ(0, veskal_parse_options(static_cast<int>(argv.size()), argv.data(), &s));
    EXPECT_TRUE(s.offset_given);
    EXPECT_EQ(512u, s.offset);
    EXPECT_EQ(2, s.part); /* a later repetition overrides */
    EXPECT_EQ(400u, s.map_cells);
    EXPECT_EQ(4, s.bitlocker_fd);
    EXPECT_TRUE(s.force);
    // No --erase was given, so the parser itself must have left this false.
    EXPECT_FALSE(s.erase);
    EXPECT_STREQ("disk.img", s.target);
    EXPECT_STREQ("ls", s.command);
    // The count covers the words after the command, "-l" and "/x". "-l" is left to the command and
    // not tried as an option of the tool. The assertion guards the index below.
    ASSERT_EQ(2, s.argc);
    EXPECT_STREQ("/x", s.argv[1]);

    // The prefix selects the base: a leading 0 means octal, so "010" is 8, while "0" alone is
    // still zero.
    uint64_t v = 0;
    EXPECT_TRUE(veskal_parse_u64("010", &v));
    EXPECT_EQ(8u, v);
    EXPECT_TRUE(veskal_parse_u64("0", &v));
    EXPECT_EQ(0u, v);
    // The largest 64-bit value is a valid result and so cannot double as the sign of an overflow.
    // The twenty nines refused in MalformedCommandLines have as many digits but do overflow.
    EXPECT_TRUE(veskal_parse_u64("18446744073709551615", &v));
    EXPECT_EQ(UINT64_MAX, v);
    EXPECT_FALSE(veskal_parse_u64("09", &v)); /* not octal */
    // The strtoull family skips leading blanks, so a parser built on it has to refuse them itself.
    EXPECT_FALSE(veskal_parse_u64(" 1", &v));
    EXPECT_FALSE(veskal_parse_u64("1k", &v));
    // The decimal parser knows no prefixes, unlike the one above.
    EXPECT_FALSE(veskal_parse_decimal("0x10", &v));
}

/* Started as the helper would be (no arguments, the helper's service name,
 * root), the program is the helper: here it finds no configuration and
 * says so. With any argument it is the tool. */
TEST(VeskalUsage, HelperStartRunsTheHelperOnlyWithoutArguments)
{
    const std::string usage = usage_text();
    // The service name is set here too, so the argument alone makes the program act as the tool.
    // This half needs no root and therefore runs before the skip.
    ToolResult r = run_binary({"x"}, "XPC_SERVICE_NAME=ca.tevo.corvane.helper");
    EXPECT_EQ(2, r.code);
    EXPECT_EQ(usage, r.err);
    if (geteuid() != 0)
        GTEST_SKIP() << "the helper starts only as root";
    TempDir dir;
    // Never created, and the directory is new, so the file is certain to be missing.
    const std::string missing = dir.path() + "/helper.conf";
    r = run_binary({}, "XPC_SERVICE_NAME=ca.tevo.corvane.helper CORVANE_HELPER_CONFIG=" + missing);
    // Exit 1 and the "veskal helper:" prefix show which side ran: the tool without arguments would
    // print the usage text and exit with 2.
    EXPECT_EQ(1, r.code);
    EXPECT_EQ("veskal helper: " + missing + " is missing, or not a file that only root can change\n", r.err);
}

TEST(VeskalTime, Format)
{
    struct Case {
        int64_t ns;
        const char *text;
    };
    // Seconds are rounded down, so the fraction is never negative: -1.5 s becomes second -2 plus
    // 0.5, which is 23:59:58.5. INT64_MIN is second -9223372037 plus 145224192 ns, cut to
    // .1452241; it has no positive counterpart in 64 bits, so negating it first would overflow.
    const Case cases[] = {
        {0, "1970-01-01T00:00:00.0000000Z"},
        {1772366400123456700ll, "2026-03-01T12:00:00.1234567Z"},
        {1772366400123456789ll, "2026-03-01T12:00:00.1234567Z"}, /* below 100 ns is cut */
        {-1, "1969-12-31T23:59:59.9999999Z"},                   /* seconds down, fraction up */
        {-1500000000ll, "1969-12-31T23:59:58.5000000Z"},
        {-2208988800ll * 1000000000 + 700, "1900-01-01T00:00:00.0000007Z"},
        {INT64_MIN, "1677-09-21T00:12:43.1452241Z"},
        {INT64_MAX, "2262-04-11T23:47:16.8547758Z"},
    };
    for (const Case &c : cases) {
        // The text takes 28 characters and a terminator, so 64 bytes leave room.
        char text[64];
        veskal_format_time(c.ns, text, sizeof text);
        // Both sides are C strings; EXPECT_EQ would compare their addresses.
        EXPECT_STREQ(c.text, text) << c.ns;
    }
}

} // namespace
