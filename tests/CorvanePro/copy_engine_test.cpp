/*
 * The copy-and-verify engine on temporary trees: what happens to a target
 * that exists under each policy, what the scan refuses, the faults (a
 * write that fails, a write that damages the copy, a stop in the middle),
 * the removal of moved sources, the worker; and one real round trip onto
 * an NTFS volume served by corvanefs from a loop device, checked clean
 * afterwards and read back through ntfs-3g.
 */
#include "copy_engine.h"
#include "corvanefs_volume.h"

#include "image.h"
#include "ntfs_image.h"
#include "sync_test_support.h"
#include "texts.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSignalSpy>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <random>
#include <set>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace synctest;

namespace {

/* Writes a file with a modification time of sec + nsec. */
void putAt(const std::string &path, const std::string &content, time_t sec, long nsec = 0)
{
    // The content goes first, because writing it would move the modification time again. A failed
    // assertion leaves this helper alone, not the test that called it.
    put(path, content);
    struct timespec t[2] = {{sec, nsec}, {sec, nsec}};
    ASSERT_EQ(0, utimensat(AT_FDCWD, path.c_str(), t, 0)) << path;
}

struct timespec mtimeOf(const std::string &path)
{
    // Zeroed so that a missing file gives time 0, which then fails the caller's comparison,
    // instead of an indeterminate value.
    struct stat st {};
    stat(path.c_str(), &st);
    return st.st_mtim;
}

/* Temporary copies left anywhere below root. */
std::vector<std::string> temporaries(const std::string &root)
{
    std::vector<std::string> found;
    for (const auto &[rel, content] : tree(root, true)) {
        (void)content;
        // Takes the last path component: "Docs/.corvane-1" gives ".corvane-1", and a name without
        // a slash is kept whole. The rfind from position 0 below is a test for the prefix.
        std::string name = rel.substr(rel.rfind('/') == std::string::npos ? 0 : rel.rfind('/') + 1);
        if (name.rfind(".corvane-", 0) == 0)
            found.push_back(rel);
    }
    return found;
}

// Shorthand for runs that need neither a stop, a replaced write nor progress; tests that do call
// runCopy with their own job. Verification is on unless switched off, so by default a copied file
// is also expected to be counted as verified.
CopyReport copyInto(const std::vector<std::string> &sources, const std::string &dest, ExistingPolicy policy,
                bool verify = true, bool keepStructure = false)
{
    // A new job for each call, since a stop stays set on the job it was given to.
    CopyJob job;
    return CopyEngine::runCopy(sources, dest, policy, verify, keepStructure, job, nullptr);
}

class CopyEngineTest : public ::testing::Test {
protected:
    // Failure texts and notes are compared word for word in English, so the language is set before
    // each test in case an earlier one left another.
    void SetUp() override { setCurrentLanguage(0); }
    TempDir src, dst;
};

TEST_F(CopyEngineTest, DigestText)
{
    put(src.file("abc"), "abc");
    put(src.file("empty"), "");
    CopyJob job;
    // The published SHA-256 values of "abc" and of no bytes at all. Reading from the device must
    // give the same digest as a normal read, and an empty file has a digest; it is not a failure.
    struct {
        const char *file;
        bool fromDevice;
        const char *hex;
    } cases[] = {
        {"abc", false, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abc", true, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"empty", true, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    };
    for (const auto &c : cases) {
        std::optional<CopyEngine::Sha256> d = CopyEngine::fileDigest(src.file(c.file), job, c.fromDevice);
        ASSERT_TRUE(d) << c.file;
        EXPECT_EQ(c.hex, CopyEngine::sha256Hex(*d)) << c.file;
    }
    EXPECT_FALSE(CopyEngine::fileDigest(src.file("missing"), job, false));
    /* A folder cannot be read to its end: no digest. */
    EXPECT_FALSE(CopyEngine::fileDigest(src.path(), job, false));
    // The same job and file gave a digest above, so the missing result below comes from the stop
    // alone.
    job.stop();
    EXPECT_FALSE(CopyEngine::fileDigest(src.file("abc"), job, false));
}

TEST_F(CopyEngineTest, PolicyRawValues)
{
    std::vector<std::string> raws;
    // Collects the raw values in the order of allPolicies, so the comparison below fixes both
    // their spelling and their order, while the loop proves that each one converts back.
    for (ExistingPolicy p : CopyEngine::allPolicies()) {
        raws.push_back(CopyEngine::rawValue(p));
        EXPECT_EQ(p, CopyEngine::policyFromRaw(raws.back()));
    }
    EXPECT_EQ((std::vector<std::string>{"skip", "replace", "keepBoth", "update"}), raws);
    // The match is exact: a capital letter or an empty text gives no policy instead of a default
    // one.
    EXPECT_FALSE(CopyEngine::policyFromRaw("Replace"));
    EXPECT_FALSE(CopyEngine::policyFromRaw(""));
}

TEST_F(CopyEngineTest, KeepBothNames)
{
    // With "a.txt" and "a 2.txt" taken, the next free name is "a 3.txt".
    put(dst.file("a.txt"), "1");
    put(dst.file("a 2.txt"), "2");
    makeDirs(dst.file("Photos"));
    // The number goes before the last extension, so "archive.tar.gz" becomes "archive.tar 2.gz". A
    // leading dot and a trailing dot do not start an extension. Counting begins at 2 even for
    // "report.pdf", which is not there: the function takes it that the plain name is in use.
    struct {
        const char *name, *want;
    } cases[] = {
        {"report.pdf", "report 2.pdf"}, {"a.txt", "a 3.txt"},    {"Photos", "Photos 2"},
        {"archive.tar.gz", "archive.tar 2.gz"}, {".hidden", ".hidden 2"}, {"trail.", "trail. 2"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(dst.file(c.want), CopyEngine::keepBothName(dst.file(c.name))) << c.name;
}

/* What each policy does to a file that is already at the target. */
TEST_F(CopyEngineTest, ExistingTargetPerPolicy)
{
    // The source is at t0 + 10 s. Under update with equal sizes, a target at t0 + 8.5 s is 1.5 s
    // older and stays, while one at t0 + 8 s is 2.0 s older and is replaced. With different sizes
    // the time does not count: even a target at t0 + 60 s, 50 s newer than the source, is
    // replaced.
    const time_t t0 = 1700000000;
    struct Case {
        const char *name;
        ExistingPolicy policy;
        std::string target;   /* content already there */
        time_t targetSec;     /* its time, source at t0 + 10 s */
        long targetNsec;
        std::string want;     /* content at the target afterwards */
        int copied, skipped;
        const char *written;  /* where the copy went */
    } cases[] = {
        {"skip", ExistingPolicy::skip, "old!", t0, 0, "old!", 0, 1, "f.txt"},
        {"replace", ExistingPolicy::replace, "old!", t0 + 100, 0, "new!", 1, 0, "f.txt"},
        {"update 1.5 s older", ExistingPolicy::update, "old!", t0 + 8, 500000000, "old!", 0, 1, "f.txt"},
        {"update 2.0 s older", ExistingPolicy::update, "old!", t0 + 8, 0, "new!", 1, 0, "f.txt"},
        {"update other size, target newer", ExistingPolicy::update, "longer old", t0 + 60, 0, "new!", 1, 0, "f.txt"},
        {"update other size, target 1 s older", ExistingPolicy::update, "longer old", t0 + 9, 0, "new!", 1, 0, "f.txt"},
        {"update other size, target older", ExistingPolicy::update, "longer old", t0, 0, "new!", 1, 0, "f.txt"},
        {"update same time", ExistingPolicy::update, "old!", t0 + 10, 0, "old!", 0, 1, "f.txt"},
        {"keepBoth", ExistingPolicy::keepBoth, "old!", t0, 0, "old!", 1, 0, "f 2.txt"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh folders for each row, so no file or second name from an earlier policy can change
        // the outcome.
        TempDir s, d;
        putAt(s.file("f.txt"), "new!", t0 + 10);
        putAt(d.file("f.txt"), c.target, c.targetSec, c.targetNsec);
        CopyReport r = copyInto({s.file("f.txt")}, d.path(), c.policy);
        // The streamed text is evaluated only when the expectation fails, so front() is not called
        // on an empty list.
        EXPECT_TRUE(r.failures.empty()) << r.failures.front();
        // For keepBoth the old content must still be under the plain name; the new content is
        // looked for under "f 2.txt" below.
        EXPECT_EQ(c.want, get(d.file("f.txt")));
        EXPECT_EQ(c.copied, r.copiedFiles);
        EXPECT_EQ(c.skipped, r.skipped);
        EXPECT_EQ(c.copied, r.verified);
        // A copy carries the source's date, t0 + 10 s, and counts the 4 bytes of "new!". Rows that
        // skip have no copy to check.
        if (c.copied) {
            EXPECT_EQ("new!", get(d.file(c.written)));
            EXPECT_EQ(t0 + 10, mtimeOf(d.file(c.written)).tv_sec);
            EXPECT_EQ(4, r.bytes);
        }
        EXPECT_TRUE(temporaries(d.path()).empty());
    }
}

/* A whole tree: folders before their contents, .DS_Store and links inside
 * folders left out, dates kept, verified, progress consistent. */
TEST_F(CopyEngineTest, TreeCopyAndScanRules)
{
    put(src.file("Docs/a.txt"), "alpha");
    put(src.file("Docs/sub/b.txt"), std::string(5000, 'b'), 1600000000);
    // Left out without a failure because it lies inside a chosen folder; the .DS_Store further
    // down is chosen by itself and is copied.
    put(src.file("Docs/.DS_Store"), "junk");
    put(src.file("Docs/sub/.hidden"), "h");
    makeDirs(src.file("Docs/empty"));
    ASSERT_EQ(0, symlink("a.txt", src.file("Docs/link").c_str()));
    put(src.file(".DS_Store"), "chosen");
    put(src.file("target.txt"), "via link");
    // A link that is chosen itself is followed and arrives as a file with the target's content,
    // unlike the link inside Docs, which is reported.
    ASSERT_EQ(0, symlink(src.file("target.txt").c_str(), src.file("chosenLink").c_str()));
    makeDirs(src.file("Empty"));

    std::vector<CopyProgress> seen;
    CopyJob job;
    CopyReport r = CopyEngine::runCopy(
        {src.file("Docs"), src.file(".DS_Store"), src.file("gone.txt"), src.file("chosenLink"), src.file("Empty")},
        dst.path(), ExistingPolicy::replace, true, false, job, [&](const CopyProgress &p) { seen.push_back(p); });

    // Failures come in scan order: Docs with its contents first, then the later sources. The run
    // goes on past both of them.
    EXPECT_EQ((std::vector<std::string>{"Docs/link: symbolic link not copied", "gone.txt: no longer exists"}),
              r.failures);
    std::map<std::string, std::string> want = {
        {"Docs", "/"},           {"Docs/a.txt", "alpha"}, {"Docs/sub", "/"}, {"Docs/sub/b.txt", std::string(5000, 'b')},
        {"Docs/sub/.hidden", "h"}, {"Docs/empty", "/"},   {".DS_Store", "chosen"}, {"chosenLink", "via link"},
        {"Empty", "/"},
    };
    // The five files are a.txt, b.txt, .hidden, .DS_Store and chosenLink; the four folders are
    // Docs, sub, empty and Empty. The bytes add up in that file order to 5 + 5000 + 1 + 6 + 8 =
    // 5020.
    EXPECT_EQ(want, tree(dst.path()));
    EXPECT_EQ(5, r.copiedFiles);
    EXPECT_EQ(5, r.verified);
    EXPECT_EQ(4, r.folders);
    EXPECT_EQ(5 + 5000 + 1 + 6 + 8, r.bytes);
    EXPECT_TRUE(r.mismatches.empty());
    EXPECT_FALSE(r.cancelled);
    EXPECT_TRUE(r.verifyRequested);
    EXPECT_EQ(1600000000, mtimeOf(dst.file("Docs/sub/b.txt")).tv_sec);
    /* The first report of each phase arrives, and nothing overshoots. */
    ASSERT_GE(seen.size(), 3u);
    EXPECT_EQ(CopyProgress::Phase::scanning, seen.front().phase);
    auto firstOf = [&](CopyProgress::Phase ph) {
        return *std::find_if(seen.begin(), seen.end(), [&](const CopyProgress &p) { return p.phase == ph; });
    };
    // The first copying report comes before any file is named, with the full total of 5020 bytes
    // already known. The verifying total counts each byte twice, 10040.
    CopyProgress c = firstOf(CopyProgress::Phase::copying), v = firstOf(CopyProgress::Phase::verifying);
    EXPECT_EQ(r.bytes, c.total);
    EXPECT_EQ(5, c.filesTotal);
    EXPECT_EQ("", c.current);
    EXPECT_EQ(2 * r.bytes, v.total);
    // While scanning, the limit is at least p.done itself, so the check cannot fail there; in the
    // other phases the work done may not exceed the total.
    for (const CopyProgress &p : seen)
        EXPECT_LE(p.done, std::max<int64_t>(p.total, p.phase == CopyProgress::Phase::scanning ? p.done : 0));
    EXPECT_TRUE(temporaries(dst.path()).empty());
}

/* What the scan refuses before anything is written. */
TEST_F(CopyEngineTest, RefusedSources)
{
    // Two files with the same name in different folders and a third that differs only in case. All
    // three can exist here, yet they would meet in one destination folder.
    put(src.file("one/x.txt"), "first");
    put(src.file("two/x.txt"), "second");
    put(src.file("two/X.TXT"), "third");
    put(src.file("Folder/in.txt"), "in");
    // The first source of a clashing pair is copied and the second refused, except under keepBoth,
    // where the second gets " 2". An empty map means that the destination's content is not
    // compared, as in the rows whose destination lies within the source.
    struct Case {
        const char *name;
        std::vector<std::string> sources;
        std::string dest;
        ExistingPolicy policy;
        std::vector<std::string> failures;
        std::map<std::string, std::string> written; /* below dest, "" = nothing checked */
    } cases[] = {
        {"two sources, one name", {src.file("one/x.txt"), src.file("two/x.txt")}, dst.file("a"),
         ExistingPolicy::replace, {"x.txt: another chosen item has the same name"}, {{"x.txt", "first"}}},
        {"names that differ only in case", {src.file("two/x.txt"), src.file("two/X.TXT")}, dst.file("b"),
         ExistingPolicy::replace, {"X.TXT: another chosen item has the same name"}, {{"x.txt", "second"}}},
        {"keep both gives the second its own name", {src.file("one/x.txt"), src.file("two/x.txt")}, dst.file("c"),
         ExistingPolicy::keepBoth, {}, {{"x.txt", "first"}, {"x 2.txt", "second"}}},
        {"destination inside the source", {src.file("Folder")}, src.file("Folder/sub/deeper"),
         ExistingPolicy::replace, {"Folder: the destination is inside this folder"}, {}},
        {"destination is the source", {src.file("Folder")}, src.file("Folder"), ExistingPolicy::replace,
         {"Folder: the destination is inside this folder"}, {}},
        {"destination inside the source through a link", {src.file("Folder")}, src.file("alias/deeper"),
         ExistingPolicy::replace, {"Folder: the destination is inside this folder"}, {}},
        {"target is the source itself", {src.file("Folder/in.txt")}, src.file("Folder"), ExistingPolicy::replace,
         {"in.txt: the target is the source itself"}, {}},
        {"target is the source itself, update", {src.file("Folder/in.txt")}, src.file("Folder/"),
         ExistingPolicy::update, {"in.txt: the target is the source itself"}, {}},
    };
    // Has to exist before the loop. "alias/deeper" leads to "Folder/deeper", which a comparison of
    // the path texts alone would not notice.
    ASSERT_EQ(0, symlink(src.file("Folder").c_str(), src.file("alias").c_str()));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        CopyReport r = copyInto(c.sources, c.dest, c.policy);
        EXPECT_EQ(c.failures, r.failures);
        if (!c.written.empty()) {
            EXPECT_EQ(c.written, tree(c.dest));
        }
        // The chosen folder must look as before in all rows: a refused copy may not even create
        // "sub/deeper" in it, since a new folder would show up in this tree.
        EXPECT_EQ((std::map<std::string, std::string>{{"in.txt", "in"}}), tree(src.file("Folder")));
    }
}

/* Copies that go wrong never leave a partial file under the real name nor
 * destroy the file they were to replace. */
TEST_F(CopyEngineTest, FaultsLeaveTheOldFile)
{
    // Static because the write replacements are plain function pointers: a lambda converts to one
    // only when it captures nothing, so the counter and the job to stop are reached this way.
    static int writes;
    static CopyJob *stopper;
    // Each row replaces the job's write. In the first no file arrives; in the second each write
    // has one bit of its first byte changed, which turns "fresh" into "gresh" ('f' 0x66 becomes
    // 'g' 0x67); in the third the data is right but the run is cut short.
    struct Case {
        const char *name;
        ssize_t (*write)(int, const void *, size_t);
        std::string failure;        /* of big.bin */
        std::string mismatch;       /* display listed */
        bool cancelled;
        const char *newFile;        /* content at fresh.txt ("<missing>" when not copied) */
    } cases[] = {
        {"write fails",
         [](int, const void *, size_t) -> ssize_t {
             // Behaves as a full disk does: the system's error text for errno must end up in the
             // failure line.
             errno = ENOSPC;
             return -1;
         },
         std::string("big.bin: ") + std::strerror(ENOSPC), "", false, "<missing>"},
        {"write damages the copy",
         [](int fd, const void *buf, size_t n) -> ssize_t {
             std::string bad(static_cast<const char *>(buf), n);
             bad[0] ^= 1;
             return ::write(fd, bad.data(), n);
         },
         "", "big.bin", false, "gresh"},
        {"stop in the middle of the large file",
         [](int fd, const void *buf, size_t n) -> ssize_t {
             // The five bytes of fresh.txt take the first write, so the second belongs to big.bin.
             // That piece is still written, and the engine has to notice the stop afterwards and
             // remove its temporary copy.
             if (++writes == 2) /* the first piece of big.bin */
                 stopper->stop();
             return ::write(fd, buf, n);
         },
         "", "", true, "fresh"},
    };
    // 9 MiB, 9437184 bytes, from a fixed seed, so that each run of the test copies the same data.
    std::string big(9 << 20, '\0');
    std::mt19937 rng(7);
    for (char &ch : big)
        ch = static_cast<char>(rng());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir s, d;
        // The order matters: a new file before the large one, the large one replacing an old
        // version, and a new file after it that a stop must keep from being copied.
        put(s.file("fresh.txt"), "fresh", 1650000000);
        put(s.file("big.bin"), big);
        put(s.file("after.txt"), "after");
        put(d.file("big.bin"), "the old version", 1500000000);
        // The counter outlives a row, and the third row depends on counting from zero.
        writes = 0;
        CopyJob job;
        stopper = &job;
        job.write = c.write;
        CopyReport r = CopyEngine::runCopy({s.file("fresh.txt"), s.file("big.bin"), s.file("after.txt")}, d.path(),
                                           ExistingPolicy::replace, true, false, job, nullptr);
        // Holds in all three rows: the replacement is written under a temporary name, so a failed,
        // damaged or stopped copy leaves the old file as it was.
        EXPECT_EQ("the old version", get(d.file("big.bin")));
        EXPECT_EQ(c.newFile, get(d.file("fresh.txt")));
        EXPECT_EQ(c.cancelled, r.cancelled);
        // Looks for one line among others, because a write that keeps failing also fails the two
        // small files.
        if (!c.failure.empty()) {
            EXPECT_NE(r.failures.end(), std::find(r.failures.begin(), r.failures.end(), c.failure));
        }
        if (!c.mismatch.empty()) {
            EXPECT_NE(r.mismatches.end(), std::find(r.mismatches.begin(), r.mismatches.end(), c.mismatch));
        }
        EXPECT_TRUE(temporaries(d.path()).empty()) << temporaries(d.path()).front();
        if (c.cancelled) {
            /* The copy before the stop stays with its date; nothing after
             * it was written and nothing was verified. */
            EXPECT_EQ(1650000000, mtimeOf(d.file("fresh.txt")).tv_sec);
            EXPECT_EQ("<missing>", get(d.file("after.txt")));
            EXPECT_EQ(1, r.copiedFiles);
            EXPECT_EQ(0, r.verified);
        }
        // big.bin comes first although it was chosen second: a replacement is checked before it
        // takes the old file's place, new files after the copying. Two files count as copied,
        // since the damaged replacement was not put in place. The name is made a std::string
        // because comparing two char pointers would compare addresses.
        if (std::string(c.name) == "write damages the copy") {
            /* A damaged new copy stays where it is, listed; a damaged
             * replacement never takes the old file's place. */
            EXPECT_EQ((std::vector<std::string>{"big.bin", "fresh.txt", "after.txt"}), r.mismatches);
            EXPECT_EQ(0, r.verified);
            EXPECT_EQ(2, r.copiedFiles);
        }
    }
}

/* A copy that differs from its source only in its last, partial piece is
 * told apart by the verify, whether it is a new file (checked after the
 * copy) or a replacement (checked before it takes the old file's place). */
TEST_F(CopyEngineTest, VerifyReadsTheLastPartialPiece)
{
    // Counts the damaged writes; static so that the lambda captures nothing and can still be
    // assigned to the job's write.
    static size_t damaged;
    /* the last byte of every short write, that is of the last piece */
    auto lastPieceDamaged = [](int fd, const void *buf, size_t n) -> ssize_t {
        std::string bad(static_cast<const char *>(buf), n);
        // Whole pieces pass unchanged. Just the shorter write at the end is altered, and only in
        // its last byte, so a verify that stopped at the last whole piece would find nothing
        // wrong.
        if (n < CopyEngine::kPiece) {
            bad[n - 1] ^= 1;
            damaged++;
        }
        return ::write(fd, bad.data(), n);
    };
    // Two whole pieces and 100 bytes: the expected writes are kPiece, kPiece and 100, of which the
    // last is damaged.
    std::string big(2 * CopyEngine::kPiece + 100, '\0');
    std::mt19937 rng(11);
    for (char &ch : big)
        ch = static_cast<char>(rng());
    struct {
        const char *name;
        bool replacing;
    } cases[] = {{"a new file", false}, {"a replacement", true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir s, d;
        put(s.file("big.bin"), big);
        if (c.replacing)
            put(d.file("big.bin"), "the old version", 1500000000);
        damaged = 0;
        CopyJob job;
        job.write = lastPieceDamaged;
        CopyReport r = CopyEngine::runCopy({s.file("big.bin")}, d.path(), ExistingPolicy::replace, true, false, job,
                                           nullptr);
        // The premise of the test: with no short write, or with several, the checks below would
        // not be about the last piece.
        ASSERT_EQ(1u, damaged) << "the copy was not written in whole pieces and one partial piece";
        EXPECT_EQ((std::vector<std::string>{"big.bin"}), r.mismatches);
        EXPECT_EQ(0, r.verified);
        // A source whose copy was not proved may not be listed here, for a move must not take it
        // away.
        EXPECT_TRUE(r.verifiedSources.empty());
        if (c.replacing) {
            EXPECT_EQ("the old version", get(d.file("big.bin")));
        }
        EXPECT_TRUE(temporaries(d.path()).empty()) << temporaries(d.path()).front();
    }
}

/* A stop while scanning ends the scan; the copy phase then marks the run
 * cancelled without writing anything. */
TEST_F(CopyEngineTest, StopBeforeTheCopy)
{
    put(src.file("a.txt"), "a");
    CopyJob job;
    // Set before the run begins, and runCopy does not clear it, so the scan ends before it has
    // found a.txt.
    job.stop();
    CopyReport r = CopyEngine::runCopy({src.file("a.txt")}, dst.path(), ExistingPolicy::replace, true, false, job,
                                       nullptr);
    EXPECT_FALSE(r.cancelled); /* nothing was found, so nothing was cut short */
    EXPECT_EQ(0, r.copiedFiles);
    EXPECT_TRUE(tree(dst.path()).empty());
}

/* A move takes away only sources proved copied, then only emptied
 * folders. */
TEST_F(CopyEngineTest, MoveRemovesOnlyVerifiedSources)
{
    // Sources with different fates: a.txt, b.txt and loose.txt are copied and proved, c.txt is
    // skipped under update, and the link is not copied at all.
    put(src.file("M/a.txt"), "a");
    put(src.file("M/sub/b.txt"), "b");
    put(src.file("M/kept/c.txt"), "c");
    ASSERT_EQ(0, symlink("a.txt", src.file("M/link").c_str()));
    put(src.file("loose.txt"), "loose");
    put(dst.file("M/kept/c.txt"), "n", 2000000000); /* newer, of the same size: left as it is */
    CopyReport r = copyInto({src.file("M"), src.file("loose.txt")}, dst.path(), ExistingPolicy::update);
    EXPECT_EQ(3, r.verified);
    // The empty result says that nothing went wrong: folders that still hold something are left in
    // place without being reported. M/sub is emptied and goes; M and M/kept stay.
    EXPECT_TRUE(CopyEngine::removeMovedSources(r).empty());
    /* The link was not copied, c.txt was skipped: both stay, with their
     * folders; everything proved copied is gone. */
    EXPECT_EQ((std::map<std::string, std::string>{
                  {"M", "/"}, {"M/kept", "/"}, {"M/kept/c.txt", "c"}, {"M/link", "<missing>"}}),
              tree(src.path()));
    // The tree above shows the link as "<missing>" because a.txt, to which it points, has been
    // moved away. lstat looks at the link itself and proves that it is still there.
    struct stat st;
    EXPECT_EQ(0, lstat(src.file("M/link").c_str(), &st));

    /* Without verification nothing is removed. */
    TempDir s2, d2;
    put(s2.file("x.txt"), "x");
    // The file is copied but not proved, so the report gives the removal nothing to take away.
    CopyReport unverified = copyInto({s2.file("x.txt")}, d2.path(), ExistingPolicy::replace, false);
    EXPECT_EQ(1, unverified.copiedFiles);
    EXPECT_TRUE(CopyEngine::removeMovedSources(unverified).empty());
    EXPECT_EQ("x", get(s2.file("x.txt")));
}

TEST_F(CopyEngineTest, WorkerReportsOnTheMainThread)
{
    put(src.file("F/a.txt"), "a");
    put(src.file("F/b.txt"), "b");
    CopyRun run;
    QSignalSpy done(&run, &CopyRun::finished);
    std::vector<CopyProgress::Phase> phases;
    bool mainThread = true;
    // Connected without a receiver object, so the lambda runs in the thread that emits the signal.
    // A report sent straight from the worker thread would therefore clear mainThread, which then
    // stays false.
    QObject::connect(&run, &CopyRun::progress, [&](const CopyProgress &p) {
        phases.push_back(p.phase);
        mainThread = mainThread && QThread::currentThread() == QCoreApplication::instance()->thread();
    });
    // One run at a time: the second start, made before the first has finished, is refused and does
    // not disturb the first.
    ASSERT_TRUE(run.start({src.file("F")}, dst.path(), ExistingPolicy::replace, true, false));
    EXPECT_FALSE(run.start({src.file("F")}, dst.path(), ExistingPolicy::replace, true, false));
    // Runs the event loop, which the reports need to reach this thread, and returns when the run
    // has finished or after 60 seconds.
    ASSERT_TRUE(done.wait(60000));
    EXPECT_FALSE(run.running());
    EXPECT_EQ(2, run.report().verified);
    EXPECT_TRUE(mainThread);
    // Neighbouring equal phases are folded into one, as the number of reports may vary. A phase
    // that came back later would still show up as an extra entry.
    EXPECT_EQ((std::vector<CopyProgress::Phase>{CopyProgress::Phase::scanning, CopyProgress::Phase::copying,
                                                CopyProgress::Phase::verifying}),
              std::vector<CopyProgress::Phase>(phases.begin(), std::unique(phases.begin(), phases.end())));

    /* A run stopped before it starts writes nothing. */
    TempDir d2;
    CopyRun stopped;
    QSignalSpy end(&stopped, &CopyRun::finished);
    // The stop is remembered by the start that follows: that start is accepted and finished still
    // arrives, so a caller waiting for the end is not left hanging.
    stopped.stop();
    ASSERT_TRUE(stopped.start({src.file("F")}, d2.path(), ExistingPolicy::replace, true, false));
    ASSERT_TRUE(end.wait(60000));
    EXPECT_EQ(0, stopped.report().copiedFiles);
    EXPECT_TRUE(tree(d2.path()).empty());
}

/* ---- folder compare and inspect finders -------------------------------- */

TEST_F(CopyEngineTest, CompareFolders)
{
    // One pair for each outcome: equal, same size with other bytes, other size, and a file on one
    // side only. The .DS_Store and "._" files must appear in none of the lists.
    put(src.file("same.txt"), "equal");
    put(dst.file("same.txt"), "equal");
    put(src.file("2024/a.jpg"), "photo A");
    put(dst.file("2024/a.jpg"), "photo B"); /* same size, other bytes */
    put(src.file("size.txt"), "short");
    put(dst.file("size.txt"), "much longer");
    put(src.file("only1.txt"), "1");
    put(dst.file("b/only2.txt"), "2");
    put(src.file(".DS_Store"), "x");
    put(dst.file("sub/._a.jpg"), "y");
    // Folders are not listed themselves, so kind.txt is found as a file only in the second tree
    // and counts as present there alone.
    makeDirs(src.file("kind.txt"));   /* a folder on one side, */
    put(dst.file("kind.txt"), "file"); /* a file on the other */
    std::vector<std::string> texts;
    CopyJob job;
    // The second root ends in a slash, and the names must still come out relative to it, without a
    // lost or an extra character.
    CompareReport r = CopyEngine::compareFolders(src.path(), dst.path() + "/", job,
                                                 [&](const std::string &t) { texts.push_back(t); });
    EXPECT_EQ(1, r.same);
    EXPECT_EQ((std::vector<std::string>{"2024/a.jpg", "size.txt"}), r.different);
    EXPECT_EQ((std::vector<std::string>{"only1.txt"}), r.onlyFirst);
    EXPECT_EQ((std::vector<std::string>{"b/only2.txt", "kind.txt"}), r.onlySecond);
    // Progress counts just the three names that are files on both sides, in sorted order. size.txt
    // gets its text too, although its sizes already tell the two apart.
    EXPECT_EQ((std::vector<std::string>{"1 / 3 · 2024/a.jpg", "2 / 3 · same.txt", "3 / 3 · size.txt"}), texts);

    /* A stop ends the compare with what it had: here nothing. */
    TempDir x, y;
    put(x.file("f"), "abc");
    put(y.file("f"), "abc");
    CopyJob stopped;
    stopped.stop();
    CompareReport none = CopyEngine::compareFolders(x.path(), y.path(), stopped, nullptr);
    EXPECT_EQ(0, none.same);
    EXPECT_TRUE(none.different.empty());
}

/* n bytes of a seeded random sequence: equal seeds, equal contents. */
std::string bytes(size_t n, int seed)
{
    std::string s(n, '\0');
    std::mt19937 rng(seed);
    for (char &c : s)
        c = static_cast<char>(rng());
    return s;
}

TEST_F(CopyEngineTest, FindDuplicates)
{
    // The smallest size considered is 4096 bytes: the equal pair of 4095 is left out and the pair
    // of 4096 is found, also across folders.
    put(src.file("small1"), bytes(4095, 1));
    put(src.file("small2"), bytes(4095, 1));
    put(src.file("edge1"), bytes(4096, 2));
    put(src.file("sub/edge2"), bytes(4096, 2));
    // Equal in size but made from different seeds, so size alone must not make them a group.
    put(src.file("other1"), bytes(5000, 3));
    put(src.file("other2"), bytes(5000, 4));
    // Groups are ordered by wasted space, that is, all copies but one. Three files of 1000000
    // bytes waste 2000000 and come before the two of 1500000 made next, which waste 1500000.
    for (const char *name : {"m1", "m2", "m3"})
        put(src.file(std::string("one/") + name), bytes(1000000, 5));
    for (const char *name : {"h1", "h2"})
        put(src.file(std::string("two/") + name), bytes(1500000, 6));
    CopyJob job;
    auto groups = CopyEngine::findDuplicates(src.path(), job, nullptr);
    std::vector<std::vector<std::string>> names;
    for (const auto &g : groups) {
        names.emplace_back();
        for (const FoundFile &f : g) {
            // Cuts off the root and the slash after it, which leaves a name relative to the tree.
            names.back().push_back(f.url.substr(src.path().size() + 1));
            EXPECT_EQ(g.front().size, f.size);
            EXPECT_EQ("", f.note);
        }
    }
    EXPECT_EQ((std::vector<std::vector<std::string>>{
                  {"one/m1", "one/m2", "one/m3"}, {"two/h1", "two/h2"}, {"edge1", "sub/edge2"}}),
              names);
    CopyJob stopped;
    stopped.stop();
    EXPECT_TRUE(CopyEngine::findDuplicates(src.path(), stopped, nullptr).empty());

    /* 400 groups: the 300 with most waste come back. */
    TempDir many;
    // Pairs of 4096 + i bytes, each with its own seed, so there are 400 separate groups and each
    // one wastes exactly the size of one file.
    for (int i = 0; i < 400; i++) {
        std::string content = bytes(4096 + static_cast<size_t>(i), 100 + i);
        put(many.file("a" + std::to_string(i)), content);
        put(many.file("b" + std::to_string(i)), content);
    }
    auto capped = CopyEngine::findDuplicates(many.path(), job, nullptr);
    ASSERT_EQ(300u, capped.size());
    // The largest is i = 399, 4495 bytes. 300 groups down from there end at i = 100, 4196 bytes;
    // the hundred smallest are dropped.
    EXPECT_EQ(4096 + 399, capped.front().front().size);
    EXPECT_EQ(4096 + 100, capped.back().front().size);
}

/* Files of one size that differ in their first bytes, only in their last
 * byte, or just past the first 64 KiB are told apart from true copies, at
 * sizes around that block; every candidate gets its one progress text, in
 * order; a stop in the middle gives nothing. */
TEST_F(CopyEngineTest, FindDuplicatesTellsSameSizeFilesApart)
{
    // Works on its own copy and changes one bit, so the result has the same size and differs in a
    // single byte.
    auto flipped = [](std::string s, size_t at) {
        s[at] ^= 1;
        return s;
    };
    const std::string x = bytes(200000, 1), y = bytes(200000, 2), z = bytes(200000, 3);
    // Contents of exactly 64 KiB, one byte more and one byte less, where a mistake in reading by
    // blocks would show, and one at the smallest size considered.
    const std::string block = bytes(65536, 4), past = bytes(65537, 5), under = bytes(65535, 6), low = bytes(4096, 7);
    const std::vector<std::pair<std::string, std::string>> files = {
        {"a1", x},                     {"deep/a2", x},
        {"b1", y},                     {"b2", flipped(y, 199999)},  /* the last byte */
        {"c1", z},                     {"c2", flipped(z, 0)},       /* the first byte */
        {"d1", block},                 {"d2", block},
        {"d3", flipped(block, 65535)}, /* the last byte of one whole block */
        {"e1", past},                  {"e2", flipped(past, 65536)}, /* the first byte past it */
        {"f1", under},                 {"f2", under},
        {"deep/f3", under},            {"g1", low},
        {"g2", low},                   {"h1", bytes(70000, 8)}, /* a size of its own */
    };
    for (const auto &[name, content] : files)
        put(src.file(name), content);
    CopyJob job;
    std::vector<std::string> texts;
    auto groups = CopyEngine::findDuplicates(src.path(), job, [&](const std::string &t) { texts.push_back(t); });
    std::vector<std::vector<std::string>> names;
    for (const auto &g : groups) {
        names.emplace_back();
        for (const FoundFile &f : g)
            names.back().push_back(f.url.substr(src.path().size() + 1));
    }
    // Ordered by waste: a with 200000, then the three files of f with 2 x 65535 = 131070, then d
    // with 65536 and g with 4096. The f group comes before d although its files are a byte
    // smaller. The b, c and e pairs and d3 are absent because one byte differs.
    EXPECT_EQ((std::vector<std::vector<std::string>>{
                  {"a1", "deep/a2"}, {"deep/f3", "f1", "f2"}, {"d1", "d2"}, {"g1", "g2"}}),
              names);
    /* 16 candidates (h1 alone in its size is none), each named once. */
    ASSERT_EQ(16u, texts.size());
    std::set<std::string> named;
    // The counter in each text must run from 1 to 16 without a gap. The remaining names go into a
    // set, where a file reported twice would leave fewer than 16.
    for (size_t i = 0; i < texts.size(); i++) {
        std::string prefix = std::to_string(i + 1) + " / 16 · ";
        ASSERT_EQ(0u, texts[i].rfind(prefix, 0)) << texts[i];
        named.insert(texts[i].substr(prefix.size()));
    }
    EXPECT_EQ(16u, named.size());
    EXPECT_FALSE(named.count("h1"));

    CopyJob stopped;
    // Stops from within the progress call, at the second candidate. The prefix is tested at
    // position 0, so "12 / 16" would not match.
    auto none = CopyEngine::findDuplicates(src.path(), stopped, [&](const std::string &t) {
        if (t.rfind("2 / ", 0) == 0)
            stopped.stop();
    });
    EXPECT_TRUE(none.empty());
}

TEST_F(CopyEngineTest, FindLeftovers)
{
    // Three files of 1024 bytes: the whole folder is reported as one entry of 3072 bytes, not file
    // by file.
    for (const char *name : {"a", "b", "c"})
        put(src.file(std::string(".Trashes/501/") + name), std::string(1024, 't'));
    // Its name ends like a temporary file, yet it must not be listed, as it lies inside this
    // system folder.
    put(src.file("System Volume Information/thing.tmp"), "hidden");
    put(src.file("$RECYCLE.BIN/S-1/x"), std::string(10, 'r'));
    put(src.file(".fseventsd/log"), std::string(20, 'f'));
    // The endings .tmp and .temp match in any case, while .DS_Store must be spelled exactly: the
    // lower-case file below is not reported.
    put(src.file("docs/report.TMP"), std::string(7, 'x'));
    put(src.file("docs/draft.Temp"), std::string(6, 'x'));
    put(src.file("docs/.ds_store"), "lower case");
    put(src.file("docs/.DS_Store"), "12345");
    put(src.file("docs/._photo.jpg"), "1234");
    put(src.file("docs/~$letter.docx"), "123");
    put(src.file("docs/.corvane-1A2B3C4D"), "12");
    put(src.file("docs/keep.txt"), "not a leftover");
    CopyJob job;
    std::vector<FoundFile> found = CopyEngine::findLeftovers(src.path(), job, nullptr);
    std::vector<std::pair<std::string, int64_t>> got;
    std::map<std::string, std::string> notes;
    for (const FoundFile &f : found) {
        std::string rel = f.url.substr(src.path().size() + 1);
        got.emplace_back(rel, f.size);
        notes[rel] = f.note;
    }
    // Three folders at the root and six files in docs. The lower-case .ds_store, keep.txt and
    // thing.tmp are the ones left out.
    ASSERT_EQ(9u, got.size());
    EXPECT_EQ((std::pair<std::string, int64_t>{".Trashes", 3072}), got[0]);
    EXPECT_EQ((std::pair<std::string, int64_t>{".fseventsd", 20}), got[1]);
    EXPECT_EQ((std::pair<std::string, int64_t>{"$RECYCLE.BIN", 10}), got[2]);
    EXPECT_EQ("Trash left on the drive", notes[".Trashes"]);
    EXPECT_EQ("Trash left on the drive", notes["$RECYCLE.BIN"]);
    EXPECT_EQ("System leftovers (rebuilt when needed)", notes[".fseventsd"]);
    EXPECT_EQ("Temporary file", notes["docs/report.TMP"]);
    EXPECT_EQ("Temporary file", notes["docs/draft.Temp"]);
    EXPECT_EQ("Temporary file", notes["docs/~$letter.docx"]);
    EXPECT_EQ("Temporary file", notes["docs/.corvane-1A2B3C4D"]);
    EXPECT_EQ("Folder view settings and thumbnails", notes["docs/.DS_Store"]);
    EXPECT_EQ("Mac companion file", notes["docs/._photo.jpg"]);
    // Largest first over the whole list: after 3072, 20 and 10 come the files of 7, 6, 5, 4, 3 and
    // 2 bytes.
    for (size_t i = 1; i < got.size(); i++)
        EXPECT_GE(got[i - 1].second, got[i].second);
    // The note is put into words when the search runs, so changing the language affects the next
    // call. The first entry is still .Trashes, the largest.
    setCurrentLanguage(1);
    EXPECT_EQ("Corbeille restée sur le disque", CopyEngine::findLeftovers(src.path(), job, nullptr)[0].note);
    setCurrentLanguage(0);
    CopyJob stopped;
    stopped.stop();
    EXPECT_TRUE(CopyEngine::findLeftovers(src.path(), stopped, nullptr).empty());
}

TEST_F(CopyEngineTest, BigFilesStepKeepsTheLargest)
{
    int count = 0;
    int64_t total = 0;
    std::vector<FoundFile> list;
    std::vector<std::string> texts;
    size_t longest = 0;
    // Sizes rise from 1 to 1000, so each new file belongs among the largest so far. The list may
    // grow to four times the limit, 800 entries; the 801st cuts it back to the 200 largest, here
    // 602 to 801.
    for (int i = 1; i <= 1000; i++) {
        CopyEngine::keepLargestFile("/f" + std::to_string(i), i, count, total, list, 200,
                                    [&](const std::string &t) { texts.push_back(t); });
        longest = std::max(longest, list.size());
        if (i == 801) {
            EXPECT_EQ(200u, list.size());
        }
    }
    EXPECT_EQ(800u, longest);
    EXPECT_EQ(1000, count);
    // Files dropped from the list still count: 1000 x 1001 / 2 = 500500. A progress text comes
    // once per 500 files.
    EXPECT_EQ(500500, total);
    EXPECT_EQ((std::vector<std::string>{"500", "1000"}), texts);
    // After the last cut the list has grown again to 399 entries, and it is not left in order. The
    // caller sorts it, and the first 200 are then 1000 down to 801.
    std::stable_sort(list.begin(), list.end(), [](const FoundFile &a, const FoundFile &b) { return a.size > b.size; });
    EXPECT_EQ(1000, list.front().size);
    EXPECT_EQ(801, list[199].size);
}

/* ---- onto a real NTFS volume -------------------------------------------- */

TEST(CopyEngineNtfs, TreeOntoTheVolumeVerifiesAndChecksClean)
{
    // Without the outside tools the result could not be checked, so the test is skipped with the
    // reason instead of failing.
    std::string why = corvanefs_test::missingTools({"ntfsfix", "ntfsresize"});
    if (!why.empty())
        GTEST_SKIP() << why;
    // This test does not use the fixture, so it sets the language itself.
    setCurrentLanguage(0);
    TempDir local, back;
    /* 300 small files in six nested folders, 50 to a folder, more than one
     * index block holds; empty files, a large file of two pieces, the
     * second one partial. */
    std::mt19937 rng(35);
    // i % 2 and i % 3 together make six folders: file 7 goes to d1/e1, and so does file 13.
    for (int i = 0; i < 300; i++) {
        std::string folder = "Tree/d" + std::to_string(i % 2) + "/e" + std::to_string(i % 3);
        put(local.file(folder + "/f" + std::to_string(i) + ".txt"), "file " + std::to_string(i) + "\n");
    }
    put(local.file("Tree/empty/nothing.bin"), "");
    put(local.file("Tree/zero.txt"), "");
    std::string big(CopyEngine::kPiece + 12345, '\0');
    for (char &ch : big)
        ch = static_cast<char>(rng());
    put(local.file("Tree/big/large.bin"), big);
    makeDirs(local.file("Tree/folder with no files"));

    corvanefs_test::Volume volume("CopyTest", "Photos", "copytest1");
    // A volume that could not be made or mounted says why here; nothing below makes sense without
    // it.
    ASSERT_EQ("", volume.problem);
    const std::string &vol = volume.mountpoint;
    makeDirs(vol + "/2024");

    CopyReport r = copyInto({local.file("Tree")}, vol + "/2024", ExistingPolicy::replace);
    EXPECT_TRUE(r.failures.empty()) << r.failures.front();
    EXPECT_TRUE(r.mismatches.empty());
    // 300 small files, the two empty ones and the large one. The empty files are verified like the
    // others.
    EXPECT_EQ(303, r.copiedFiles);
    EXPECT_EQ(303, r.verified);
    EXPECT_EQ(tree(local.file("Tree")), tree(vol + "/2024/Tree"));

    /* Again with replace: every file goes through a proved temporary copy
     * over the old one. */
    put(local.file("Tree/zero.txt"), "now with content");
    CopyReport again = copyInto({local.file("Tree/zero.txt"), local.file("Tree/big")}, vol + "/2024/Tree",
                            ExistingPolicy::replace);
    EXPECT_TRUE(again.failures.empty()) << again.failures.front();
    EXPECT_EQ(2, again.verified);
    EXPECT_EQ("now with content", get(vol + "/2024/Tree/zero.txt"));

    /* Back out with the folders above kept: a folder on the volume keeps
     * its path from the volume's root; the root itself goes by its name. */
    CopyReport out = copyInto({vol + "/2024/Tree/big", vol}, back.path(), ExistingPolicy::skip, true, true);
    EXPECT_TRUE(out.failures.empty()) << out.failures.front();
    EXPECT_EQ(big, get(back.file("2024/Tree/big/large.bin")));
    EXPECT_EQ("now with content", get(back.file("Photos/2024/Tree/zero.txt")));
    EXPECT_TRUE(temporaries(vol).empty());

    // Taken while the volume is mounted, for comparison with the other driver's view at the end.
    const auto onVolume = tree(vol + "/2024");
    // The checks below read the image file directly, so the volume must be unmounted first, with
    // everything written out.
    ASSERT_TRUE(volume.unmount()) << "the host did not end cleanly";
    std::string report;
    // Error output is collected together with normal output, so a failed check prints the whole
    // report.
    EXPECT_EQ(0, run_command(std::string(CORVANE_BINARY_DIR "/bin/veskal ") + shell_quote(volume.image) +
                                 " check 2>&1",
                             &report))
        << report;
    // With -n the tool changes nothing, so the checks that follow still see the image as the
    // volume left it.
    EXPECT_EQ(0, run_command(find_tool("ntfsfix") + " -n " + shell_quote(volume.image) + " 2>&1", &report))
        << report;
    // The exit status is kept aside so that the report can also be searched for the texts that
    // name an inconsistent volume. With -i it only gives information and resizes nothing.
    int rc = run_command(find_tool("ntfsresize") + " -i -f " + shell_quote(volume.image) + " 2>&1", &report);
    EXPECT_EQ(std::string::npos, report.find("accounting failed")) << report;
    EXPECT_EQ(std::string::npos, report.find("inconsistent")) << report;
    EXPECT_EQ(0, rc) << report;
    // Mounted read-only: a second driver must find the same names and contents as were seen
    // through the first.
    NtfsMount oracle(volume.image, volume.dir.file("oracle"), "ro");
    ASSERT_TRUE(oracle.ok());
    EXPECT_EQ(onVolume, tree(oracle.path() + "/2024"));
}

} // namespace
