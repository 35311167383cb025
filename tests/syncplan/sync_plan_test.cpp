/*
 * The planner on listings in memory: one table of cases over the decisions
 * (new, edited, deleted on each side, conflicts, folders, ignored names,
 * names that differ by case only), then the text rules, the caution and
 * the errors.
 */
#include "sync_plan.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

namespace {

// The date is passed to the planner rather than read from a clock, so the conflict names expected
// below, such as "n (conflict 2026-03-01).md", hold on whatever day the tests run.
const char *kDate = "2026-03-01";

/* A side listing line: key, kind, size, mtime, path (the key lower-cased
 * from the path when none is given). */
std::string side(const std::string &path, char kind = 'f', long long size = 10, long long mtime = 1000,
                 std::string key = "")
{
    // Only the bytes A to Z are folded; bytes of a multi-byte character stay as they are. Since an
    // empty key means "derive it", a line that really has no key cannot be built here and is
    // written out by hand in TextRules.
    if (key.empty())
        for (char c : path)
            key += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    // Five fields parted by TABs and no newline at the end: side("x/Y.bin", 'f', 7) gives key
    // x/y.bin, f, 7, 1000, x/Y.bin.
    return key + "\t" + kind + "\t" + std::to_string(size) + "\t" + std::to_string(mtime) + "\t" + path;
}

// A line of the remembered state: key, kind, then size and mtime on A and the same pair on B.
// Unlike side(), it takes the key as given, so the caller must pass it already lower-cased: the
// folder listed as "Pics" is remembered as st("pics", 'd', ...). The defaults match those of
// side(), so st("a.txt") with side("a.txt") means an unchanged file.
std::string st(const std::string &key, char kind = 'f', long long sizeA = 10, long long mtimeA = 1000,
               long long sizeB = 10, long long mtimeB = 1000)
{
    return key + "\t" + kind + "\t" + std::to_string(sizeA) + "\t" + std::to_string(mtimeA) + "\t" +
           std::to_string(sizeB) + "\t" + std::to_string(mtimeB);
}

std::string join(const std::vector<std::string> &lines)
{
    std::string out;
    // The newline goes between lines only, so the last line ends without one, and an empty list
    // becomes the empty string, which is how the tests pass an empty listing.
    for (size_t i = 0; i < lines.size(); i++)
        out += (i ? "\n" : "") + lines[i];
    return out;
}

// The result of one planner call, with the text copied out. The text is empty both for a plan
// without actions and when no output came back, so check rc before drawing anything from an empty
// text.
struct Planned {
    int rc;
    std::string text;
    sync_plan_counts counts;
};

Planned plan(const std::vector<std::string> &state, const std::vector<std::string> &a,
             const std::vector<std::string> &b)
{
    // Value-initialised, so the counts are zero even if the call fails and leaves them untouched.
    Planned p{};
    char *out = nullptr;
    std::string s = join(state), la = join(a), lb = join(b);
    p.rc = corvane_sync_plan(s.c_str(), la.c_str(), lb.c_str(), kDate, &out, &p.counts);
    // Building a std::string from a null pointer is undefined, hence the test. The copy has to be
    // made before the buffer is given back just below.
    if (out)
        p.text = out;
    corvane_sync_free(out);
    return p;
}

TEST(SyncPlan, TableOfCases)
{
    // A case gives the three inputs as lists of lines and the whole expected text, so an extra
    // action, a missing one or a different order all fail it.
    struct Case {
        const char *what;
        std::vector<std::string> state, a, b;
        // In a copy line the letter is the source side, followed by the source path, the path on
        // the other side in that side's own spelling (a.txt to A.TXT) and the source's size. In
        // mkdir, rmdir and trash lines it is the side acted on. In a conflict line it is the side
        // that keeps the name, the newer one, or A on equal times; the last field is 0 in the case
        // whose file the state knows and 1 in those where it is new on both sides.
        std::string want;
    } cases[] = {
        {"nothing new", {}, {}, {}, ""},
        {"new on A", {}, {side("Doc.txt")}, {}, "copy\tA\tDoc.txt\tDoc.txt\t10\n"},
        {"new on B", {}, {}, {side("x/Y.bin", 'f', 7)}, "copy\tB\tx/Y.bin\tx/Y.bin\t7\n"},
        {"unchanged on both", {st("a.txt")}, {side("a.txt")}, {side("a.txt")}, ""},
        {"edited on A", {st("a.txt")}, {side("a.txt", 'f', 12, 2000)}, {side("A.TXT", 'f', 10, 1000, "a.txt")},
         "copy\tA\ta.txt\tA.TXT\t12\n"},
        {"edited on B", {st("a.txt")}, {side("a.txt")}, {side("a.txt", 'f', 10, 1003)}, "copy\tB\ta.txt\ta.txt\t10\n"},
        {"changed by 2 s only counts as unchanged", {st("a.txt")}, {side("a.txt", 'f', 10, 1002)}, {side("a.txt")}, ""},
        {"changed by 3 s counts as changed", {st("a.txt")}, {side("a.txt", 'f', 10, 997)}, {side("a.txt")},
         "copy\tA\ta.txt\ta.txt\t10\n"},
        {"edited alike on both", {st("a.txt")}, {side("a.txt", 'f', 20, 5000)}, {side("a.txt", 'f', 20, 5001)}, ""},
        {"edited differently on both: B newer keeps the name",
         {st("docs/report.txt")},
         {side("docs/report.txt", 'f', 11, 3000)},
         {side("docs/report.txt", 'f', 12, 4000)},
         "conflict\tB\tdocs/report.txt\tdocs/report.txt\tdocs/report (conflict 2026-03-01).txt\t0\n"},
        {"new on both, not alike; equal times make B the older",
         {},
         {side("n.md", 'f', 1, 4000)},
         {side("n.md", 'f', 2, 4000)},
         "conflict\tA\tn.md\tn.md\tn (conflict 2026-03-01).md\t1\n"},
        {"new on both, alike", {}, {side("n.md", 'f', 5, 4000)}, {side("n.md", 'f', 5, 4002)}, ""},
        {"deleted on B, unchanged on A", {st("a.txt")}, {side("a.txt")}, {}, "trash\tA\ta.txt\n"},
        {"deleted on A, unchanged on B", {st("a.txt")}, {}, {side("a.txt")}, "trash\tB\ta.txt\n"},
        {"deleted on B, edited on A: copied back", {st("a.txt")}, {side("a.txt", 'f', 99)}, {},
         "copy\tA\ta.txt\ta.txt\t99\n"},
        {"deleted on A, edited on B: copied back", {st("a.txt")}, {}, {side("a.txt", 'f', 99)},
         "copy\tB\ta.txt\ta.txt\t99\n"},
        {"deleted on both", {st("a.txt")}, {}, {}, ""},
        {"folder new on A", {}, {side("Pics", 'd', 0, 0)}, {}, "mkdir\tB\tPics\n"},
        {"folder new on B", {}, {}, {side("Pics", 'd', 0, 0)}, "mkdir\tA\tPics\n"},
        {"folder removed on B", {st("pics", 'd', 0, 0, 0, 0)}, {side("Pics", 'd', 0, 0)}, {}, "rmdir\tA\tPics\n"},
        {"folder removed on A", {st("pics", 'd', 0, 0, 0, 0)}, {}, {side("Pics", 'd', 0, 0)}, "rmdir\tB\tPics\n"},
        {"folder on both", {}, {side("p", 'd', 0, 0)}, {side("P", 'd', 0, 0, "p")}, ""},
        {"state of the other kind counts as unknown", {st("p")}, {side("p", 'd', 0, 0)}, {}, "mkdir\tB\tp\n"},
        {"file on one side, folder on the other",
         {},
         {side("Notes")},
         {side("notes", 'd', 0, 0)},
         "note\tLeft alone: a file on one side and a folder on the other have the same name\tNotes\n"},
        {"names that differ by case only",
         {},
         {side("Read.me", 'f', 1, 1, "read.me"), side("READ.ME", 'f', 2, 2, "read.me")},
         {},
         "note\tLeft alone: two names that differ only by upper and lower case\t"},
        {"the sync trash and what it holds are ignored",
         {},
         {side("Corvane Sync Trash", 'd', 0, 0), side("Corvane Sync Trash/2026-03-01/x.txt")},
         {},
         ""},
        {"a folder whose name only begins like the trash is synced", {}, {side("corvane sync trashy", 'd', 0, 0)}, {},
         "mkdir\tB\tcorvane sync trashy\n"},
        {"junk names and temporary copies are ignored",
         {},
         {side("d/.DS_Store"), side("Thumbs.db"), side("x/desktop.ini"), side("._x"),
          side("a.corvane-sync-tmp")},
         {},
         ""},
        {"a file named just .corvane-sync-tmp is synced", {}, {side(".corvane-sync-tmp")}, {},
         "copy\tA\t.corvane-sync-tmp\t.corvane-sync-tmp\t10\n"},
        {"conflict name of a dot file", {}, {side(".profile", 'f', 1, 1)}, {side(".profile", 'f', 2, 2)},
         "conflict\tB\t.profile\t.profile\t.profile (conflict 2026-03-01)\t1\n"},
        {"extension looked for in the last component only", {}, {side("a.b/c", 'f', 1, 1)}, {side("a.b/c", 'f', 2, 2)},
         "conflict\tB\ta.b/c\ta.b/c\ta.b/c (conflict 2026-03-01)\t1\n"},
        {"candidate taken on A, ASCII case folded",
         {},
         {side("report.txt", 'f', 1, 1), side("report (conflict 2026-03-01).TXT", 'f', 1, 1)},
         {side("report.txt", 'f', 2, 2), side("report (conflict 2026-03-01).TXT", 'f', 1, 1)},
         "conflict\tB\treport.txt\treport.txt\treport (conflict 2026-03-01 2).txt\t1\n"},
        {"order: mkdir parents first, rmdir children first, then by kind",
         {st("old", 'd', 0, 0, 0, 0), st("old/inner", 'd', 0, 0, 0, 0)},
         {side("new", 'd', 0, 0), side("new/sub", 'd', 0, 0), side("old", 'd', 0, 0), side("old/inner", 'd', 0, 0),
          side("z.txt"), side("new/sub/f.txt")},
         {},
         "mkdir\tB\tnew\nmkdir\tB\tnew/sub\ncopy\tA\tnew/sub/f.txt\tnew/sub/f.txt\t10\n"
         "copy\tA\tz.txt\tz.txt\t10\nrmdir\tA\told/inner\nrmdir\tA\told\n"},
    };
    for (const Case &c : cases) {
        /* One more file, alike on both sides and known, keeps either side
         * from looking emptied. */
        std::vector<std::string> state = c.state, a = c.a, b = c.b;
        // The defaults agree in all three lists, so this file adds no line to the text and the
        // expected strings need not mention it.
        state.push_back(st("zz-kept.txt"));
        a.push_back(side("zz-kept.txt"));
        b.push_back(side("zz-kept.txt"));
        Planned p = plan(state, a, b);
        ASSERT_EQ(0, p.rc) << c.what;
        // No case here moves more than one file to the trash, so a caution would be wrong in each
        // of them.
        EXPECT_EQ(0, p.counts.caution) << c.what;
        if (std::string(c.what) == "names that differ by case only") {
            // Either spelling may stand for the pair, so the expected text stops after the TAB and
            // both endings are accepted. The single note shows that the two names are reported
            // together, not once each.
            EXPECT_TRUE(p.text == c.want + "Read.me\n" || p.text == c.want + "READ.ME\n") << p.text;
            EXPECT_EQ(1, p.counts.notes);
            continue;
        }
        EXPECT_EQ(c.want, p.text) << c.what;
    }
}

TEST(SyncPlan, CountsAddUp)
{
    // Each entry feeds one counter: new-a.bin goes to B and new-b.bin to A, gone-b.txt is trashed
    // on A and gone-a.txt on B, and both.txt is a conflict. The folders fold and old, the pair x
    // and X, and k, a file on A but a folder on B, supply the rest.
    Planned p = plan({st("gone-b.txt"), st("gone-a.txt"), st("both.txt"), st("old", 'd', 0, 0, 0, 0)},
                     {side("new-a.bin", 'f', 300), side("gone-b.txt"), side("both.txt", 'f', 1, 9000),
                      side("fold", 'd', 0, 0), side("x"), side("X", 'f', 1, 1, "x"), side("k")},
                     {side("new-b.bin", 'f', 40), side("gone-a.txt"), side("both.txt", 'f', 2, 9100),
                      side("old", 'd', 0, 0), side("k", 'd', 0, 0)});
    ASSERT_EQ(0, p.rc);
    EXPECT_EQ(1, p.counts.toB);
    // Exactly the size of new-a.bin: the conflict over both.txt adds neither to the copies nor to
    // their bytes.
    EXPECT_EQ(300, p.counts.bytesToB);
    EXPECT_EQ(1, p.counts.toA);
    EXPECT_EQ(40, p.counts.bytesToA);
    EXPECT_EQ(1, p.counts.trashA);
    EXPECT_EQ(1, p.counts.trashB);
    EXPECT_EQ(1, p.counts.conflicts);
    // Folders made and folders removed share this counter: fold is created on B, and old, gone
    // from A, is removed there.
    EXPECT_EQ(2, p.counts.folders);
    // One note for x and X, one for k.
    EXPECT_EQ(2, p.counts.notes);
    EXPECT_EQ(0, p.counts.caution);
}

/* A name already given to an earlier conflict of the same plan is taken,
 * even where no listing holds it. */
TEST(SyncPlan, ConflictNamesAreNotReused)
{
    // The explicit keys k1 and k2 make two separate entries with the same path, so both conflicts
    // first want the same new name. Neither listing holds that name; only the plan's own earlier
    // line can make it taken, and the second gets " 2".
    Planned p = plan({}, {side("s.txt", 'f', 1, 1, "k1"), side("s.txt", 'f', 1, 1, "k2")},
                     {side("s.txt", 'f', 2, 2, "k1"), side("s.txt", 'f', 2, 2, "k2")});
    ASSERT_EQ(0, p.rc);
    EXPECT_EQ("conflict\tB\ts.txt\ts.txt\ts (conflict 2026-03-01).txt\t1\n"
              "conflict\tB\ts.txt\ts.txt\ts (conflict 2026-03-01 2).txt\t1\n",
              p.text);
}

TEST(SyncPlan, TextRules)
{
    /* A state line with seven pieces keeps its sixth field up to the sixth
     * TAB; a side line with six pieces is skipped; a kind is judged by its
     * first character; lines without a key are skipped. */
    Planned p = plan({st("a.txt") + "\textra"},
                     {side("a.txt"), side("six.txt") + "\tmore", "b.txt\tfile\t5\t1000\tb.txt", "\tf\t1\t1\tnokey"},
                     {side("a.txt")});
    ASSERT_EQ(0, p.rc);
    // Only b.txt yields an action, its kind "file" being taken as f. A copy of six.txt or nokey
    // would show up here as an additional line.
    EXPECT_EQ("copy\tA\tb.txt\tb.txt\t5\n", p.text);
    /* Numbers read as strtoll reads them. */
    p = plan({"a.txt\tf\t 10xyz\t+1000\t10\t1000"}, {side("a.txt")}, {side("a.txt", 'f', 10, 1000)});
    // " 10xyz" reads as 10 and "+1000" as 1000, so the remembered values equal those of both sides
    // and nothing is to be done.
    EXPECT_EQ("", p.text);
    /* Escaped fields travel as they are. */
    p = plan({}, {"t\\tab\tf\t3\t4\tT\\tab"}, {});
    // The input holds a backslash and the letter t, not a TAB, so it does not split the field, and
    // it comes out unchanged in both paths.
    EXPECT_EQ("copy\tA\tT\\tab\tT\\tab\t3\n", p.text);
    /* Keys compare as unsigned bytes: é (0xc3) after z. */
    p = plan({}, {side("\xc3\xa9.txt"), side("z.txt")}, {});
    // With signed chars 0xc3 would be negative and sort before z. The listing gives the accented
    // name first, so the expected order also shows that the plan does not just follow the input.
    EXPECT_EQ("copy\tA\tz.txt\tz.txt\t10\ncopy\tA\t\xc3\xa9.txt\t\xc3\xa9.txt\t10\n", p.text);
}

// Makes n lines named prefix0.txt, prefix1.txt and so on, for the state or for a side. The same
// prefix and number give matching, unchanged files; a smaller n on one side means the rest were
// deleted there: 11 known, 11 on A and 6 on B leaves f6 to f10, five files, to be trashed on A.
std::vector<std::string> files(const char *prefix, int n, bool asState)
{
    std::vector<std::string> out;
    for (int i = 0; i < n; i++) {
        std::string k = std::string(prefix) + std::to_string(i) + ".txt";
        out.push_back(asState ? st(k) : side(k));
    }
    return out;
}

// Takes the left list by value, so appending changes a copy and the caller's list stays whole.
std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string> &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The cases sit on both sides of each limit. Losses over both sides together warn at 20 files if
// that is more than half of those known: 20 of 39 does, 20 of 40 and 19 of 19 do not. When one
// side has lost every known file, 5 are enough and 4 are not, while 5 of 11 stays quiet.
TEST(SyncPlan, Caution)
{
    struct Case {
        const char *what;
        std::vector<std::string> state, a, b;
        int caution;
        // The expected first line with its newline, or null where no caution is due.
        const char *line;
    } cases[] = {
        {"every known file trashed on one side (5)", files("f", 5, true), files("f", 5, false), {}, 1,
         "caution\t5 of the 5 files known from the last run would be moved to the sync trash\n"},
        {"4 known, all trashed, other side keeps one new file", files("f", 4, true), files("f", 4, false),
         {side("keep.txt")}, 0, nullptr},
        {"4 known, all deleted on B", files("f", 4, true), files("f", 4, false), {}, 0, nullptr},
        {"50 of 100 trashed on A", files("f", 100, true), files("f", 100, false), files("f", 50, false), 0, nullptr},
        {"5 of 11 trashed on A", files("f", 11, true), files("f", 11, false), files("f", 6, false), 0, nullptr},
        {"51 of 100 trashed", files("f", 100, true), files("f", 100, false) + files("n", 100, false),
         files("f", 49, false) + files("n", 100, false), 1,
         "caution\t51 of the 100 files known from the last run would be moved to the sync trash\n"},
        {"19 of 19 trashed, 10 on A and 9 on B", files("a", 10, true) + files("b", 9, true),
         files("a", 10, false), files("b", 9, false), 0, nullptr},
        {"20 of 40 trashed across both sides", files("a", 10, true) + files("b", 10, true) + files("k", 20, true),
         files("a", 10, false) + files("k", 20, false), files("b", 10, false) + files("k", 20, false), 0, nullptr},
        {"20 of 39 trashed across both sides", files("a", 10, true) + files("b", 10, true) + files("k", 19, true),
         files("a", 10, false) + files("k", 19, false), files("b", 10, false) + files("k", 19, false), 1,
         "caution\t20 of the 39 files known from the last run would be moved to the sync trash\n"},
        {"side B empty, state remembers two files", files("f", 2, true), files("f", 2, false), {}, 0, nullptr},
        {"side A empty, B edited everything: nothing trashed", files("f", 1, true), {}, {side("f0.txt", 'f', 99)}, 0,
         nullptr},
        {"side A empty, 6 known unchanged on B: all trashed on B", files("f", 6, true), {}, files("f", 6, false), 1,
         "caution\t6 of the 6 files known from the last run would be moved to the sync trash\n"},
        {"both empty, nothing known", {}, {}, {}, 0, nullptr},
        {"one side empty, nothing known: first sync", {}, files("f", 30, false), {}, 0, nullptr},
    };
    for (const Case &c : cases) {
        // The lists go in without the extra kept file of TableOfCases, since an emptied side is
        // part of what is tested here.
        Planned p = plan(c.state, c.a, c.b);
        ASSERT_EQ(0, p.rc) << c.what;
        EXPECT_EQ(c.caution, p.counts.caution) << c.what;
        // rfind from position 0 tests whether the text begins with the word, so the caution has to
        // be the very first line, and has to be absent there when the count is 0.
        EXPECT_EQ(c.caution == 1, p.text.rfind("caution\t", 0) == 0) << c.what;
        if (c.line) {
            // Cuts out the first line with its newline. If there were no newline, npos + 1 wraps
            // to 0 and the piece is empty, so the comparison fails cleanly.
            EXPECT_EQ(c.line, p.text.substr(0, p.text.find('\n') + 1)) << c.what;
        }
    }
}

/* The caution does not remove any action. */
TEST(SyncPlan, CautionKeepsTheActions)
{
    Planned p = plan(files("f", 5, true), files("f", 5, false), {});
    ASSERT_EQ(1, p.counts.caution);
    EXPECT_EQ(5, p.counts.trashA);
    EXPECT_EQ(std::string::npos, p.text.find("trash\tB"));
    size_t lines = 0;
    for (char c : p.text)
        lines += c == '\n';
    // Five trash lines and the caution; every line ends in a newline, so counting newlines counts
    // lines.
    EXPECT_EQ(6u, lines);
}

TEST(SyncPlan, NullArgumentsAndOutput)
{
    // A marker that is never dereferenced. Being neither null nor a real buffer, it shows whether
    // a refused call wrote to the output, just as the 77 does for the counts.
    char *out = reinterpret_cast<char *>(0x1);
    sync_plan_counts counts{};
    counts.toA = 77;
    EXPECT_EQ(-EINVAL, corvane_sync_plan(nullptr, "", "", kDate, &out, &counts));
    EXPECT_EQ(-EINVAL, corvane_sync_plan("", nullptr, "", kDate, &out, &counts));
    EXPECT_EQ(-EINVAL, corvane_sync_plan("", "", nullptr, kDate, &out, &counts));
    EXPECT_EQ(-EINVAL, corvane_sync_plan("", "", "", nullptr, &out, &counts));
    EXPECT_EQ(-EINVAL, corvane_sync_plan("", "", "", kDate, nullptr, &counts));
    // Checked after all five refusals, so not one of them may have stored a pointer or reset the
    // counts.
    EXPECT_EQ(reinterpret_cast<char *>(0x1), out);
    EXPECT_EQ(77, counts.toA);
    // The marker is cleared first, so that a non-null pointer after the call can only come from
    // the planner. This call also shows that the counts may be left out.
    out = nullptr;
    ASSERT_EQ(0, corvane_sync_plan("", "", "", kDate, &out, nullptr));
    ASSERT_NE(nullptr, out);
    // A plan with nothing to do is an empty string, not a null pointer, and still has to be freed.
    EXPECT_STREQ("", out);
    corvane_sync_free(out);
    corvane_sync_free(nullptr);
}

} // namespace
