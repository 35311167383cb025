/*
 * The two-way sync on real folders: listings, keys and escaping, the state
 * after a run, and whole passes (list, plan, run, state) on temporary
 * trees: edits on both sides converge, conflicts keep both versions, a
 * stop leaves both sides whole, a replacement that cannot land keeps the
 * old version. The same passes run on an NTFS volume in sync_ntfs_test.cpp.
 */
#include "sync_test_support.h"

#include "image.h"
#include "sync_engine.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QString>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

using namespace synctest;

namespace {

/* Every test gets its own data folder, so state files never meet. */
class SyncEngine : public ::testing::Test {
protected:
    void SetUp() override
    {
        qputenv("XDG_DATA_HOME", QByteArray::fromStdString(data.path()));
        a = dir.file("A");
        b = dir.file("B");
        makeDirs(a);
        makeDirs(b);
    }
    TempDir data, dir;
    std::string a, b;
};

const SyncStamp *stampOf(const SyncListing &l, const std::string &path)
{
    auto it = l.stamps.find(path);
    return it == l.stamps.end() ? nullptr : &it->second;
}

bool hasLine(const std::string &text, const std::string &line)
{
    return ("\n" + text + "\n").find("\n" + line + "\n") != std::string::npos;
}

TEST_F(SyncEngine, ListingOfASide)
{
    put(a + "/Straße/A\xcc\x88rger.TXT", "12345", 1700000100);                 /* decomposed Ä */
    put(a + "/tab\there.txt", "t");
    put(a + "/cr\rname/inner.txt", "x");                                        /* CR: left alone, below too */
    put(a + "/Corvane Sync Trash/2026-03-01/old.txt", "o");                     /* the trash: never listed */
    put(a + "/sub/Corvane Sync Trash/kept.txt", "k");                           /* deeper down: listed */
    ASSERT_EQ(0, symlink("Straße", (a + "/link").c_str()));                     /* a link: left alone */
    ASSERT_EQ(0, mkfifo((a + "/pipe").c_str(), 0644));                           /* a pipe: skipped */
    CopyJob job;
    std::optional<SyncListing> l = makeListing(a, job, nullptr);
    ASSERT_TRUE(l);
    EXPECT_EQ(3, l->leftAlone);
    EXPECT_TRUE(hasLine(l->text, "straße\td\t0\t0\tStraße")) << l->text;
    EXPECT_TRUE(hasLine(l->text, "straße/\xc3\xa4rger.txt\tf\t5\t1700000100\tStraße/A\xcc\x88rger.TXT")) << l->text;
    EXPECT_TRUE(hasLine(l->text, "tab\\there.txt\tf\t1\t1700000000\ttab\\there.txt")) << l->text;
    EXPECT_TRUE(hasLine(l->text, "sub/corvane sync trash/kept.txt\tf\t1\t1700000000\tsub/Corvane Sync Trash/kept.txt"));
    EXPECT_EQ(std::string::npos, l->text.find("old.txt"));
    EXPECT_EQ(std::string::npos, l->text.find("pipe"));
    EXPECT_EQ(std::string::npos, l->text.find("inner"));
    ASSERT_NE(nullptr, stampOf(*l, "tab\there.txt"));
    EXPECT_EQ((SyncStamp{false, 1, 1700000000}), *stampOf(*l, "tab\there.txt"));
    EXPECT_EQ((SyncStamp{true, 0, 0}), *stampOf(*l, "sub"));
    EXPECT_EQ("tab\there.txt", unescapeListingField(escapeListingField("tab\there.txt")));
    EXPECT_EQ(6u, l->stamps.size()) << l->text;

    /* Not a folder, or missing: no listing. */
    EXPECT_FALSE(makeListing(a + "/tab\there.txt", job, nullptr));
    EXPECT_FALSE(makeListing(a + "/absent", job, nullptr));
    /* Stopped: the whole listing is dropped. */
    job.stop();
    EXPECT_FALSE(makeListing(a, job, nullptr));
}

TEST_F(SyncEngine, ListingProgressEvery500)
{
    for (int i = 0; i < 1000; i++)
        put(a + "/f" + std::to_string(i), "");
    put(b + "/one", "");
    CopyJob job;
    std::vector<int> calls;
    ASSERT_TRUE(makeListing(a, job, [&](int n) { calls.push_back(n); }));
    EXPECT_EQ((std::vector<int>{500, 1000}), calls);
    calls.clear();
    ASSERT_TRUE(makeListing(b, job, [&](int n) { calls.push_back(n); }));
    EXPECT_TRUE(calls.empty());
}

/* Both sides listed at once give each side's own listing; progress counts
 * both sides together, and a side that cannot be listed gives none. */
TEST_F(SyncEngine, BothSidesListedTogether)
{
    for (int i = 0; i < 1000; i++)
        put(a + "/d" + std::to_string(i % 7) + "/F" + std::to_string(i), "a");
    for (int i = 0; i < 500; i++)
        put(b + "/E" + std::to_string(i), "bb");
    CopyJob job;
    std::mutex lock;
    std::vector<int> calls;
    auto both = makeListings(a, b, job, [&](int n) {
        std::lock_guard<std::mutex> hold(lock);
        calls.push_back(n);
    });
    ASSERT_TRUE(both);
    EXPECT_EQ(makeListing(a, job, nullptr)->text, both->first.text);
    EXPECT_EQ(makeListing(b, job, nullptr)->text, both->second.text);
    EXPECT_EQ(1007u, both->first.stamps.size());
    EXPECT_EQ(500u, both->second.stamps.size());
    ASSERT_EQ(3u, calls.size());
    EXPECT_EQ(1500, *std::max_element(calls.begin(), calls.end()));

    EXPECT_FALSE(makeListings(a, b + "/absent", job, nullptr));
    EXPECT_FALSE(makeListings(a + "/absent", b, job, nullptr));
    job.stop();
    EXPECT_FALSE(makeListings(a, b, job, nullptr));
}

/* Keys of plain ASCII names take a short way; they must be what the full
 * precomposition and Unicode lower-casing give. */
TEST_F(SyncEngine, AsciiKeysMatchTheFullLowerCasing)
{
    std::string every;
    for (int c = 1; c < 128; c++)
        every += static_cast<char>(c);
    for (const std::string &name : {every, std::string("Projects/Folder 0001/REPORT.TXT"), std::string("a/B/c")}) {
        QString full = QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()))
                           .normalized(QString::NormalizationForm_C)
                           .toLower();
        EXPECT_EQ(full.toStdString(), syncKey(name));
    }
    EXPECT_EQ("abc/\xc3\xa9t\xc3\xa9", syncKey("ABC/E\xcc\x81T\xc3\x89")); /* mixed: the full way */
}

TEST_F(SyncEngine, Escaping)
{
    struct Case {
        std::string raw, escaped;
    } cases[] = {{"plain", "plain"}, {"a\\b", "a\\\\b"}, {"t\tn\n", "t\\tn\\n"}, {"\\t", "\\\\t"}};
    for (const Case &c : cases) {
        EXPECT_EQ(c.escaped, escapeListingField(c.raw));
        EXPECT_EQ(c.raw, unescapeListingField(c.escaped));
    }
    EXPECT_EQ("ax", unescapeListingField("\\ax"));
    EXPECT_EQ("end", unescapeListingField("end\\"));
}

TEST_F(SyncEngine, KeysPairIdsAndStateFiles)
{
    EXPECT_EQ("straße/\xc3\xa4rger.txt", syncKey("Straße/A\xcc\x88rger.TXT"));
    std::string ab = syncPairID(a, b), ba = syncPairID(b, a);
    EXPECT_NE(ab, ba);
    EXPECT_EQ(29u, ab.size());
    EXPECT_EQ(0u, ab.rfind("pair-", 0));
    EXPECT_EQ(ab, syncPairID(a + "/./", b));
    std::optional<std::string> url = syncStateURL(ab);
    ASSERT_TRUE(url);
    EXPECT_EQ(data.path() + "/Corvane Lumbra/Sync/" + ab + ".state", *url);
    EXPECT_TRUE(syncStateURL("0C6B7E2A-1111-4222-8333-944455556666"));
    /* A key is a plain name: nothing that leaves the folder. */
    for (const char *bad : {"", "../x", "a/b", "..", "x y"})
        EXPECT_FALSE(syncStateURL(bad)) << bad;
    EXPECT_EQ("", readSyncState(ab));
    EXPECT_TRUE(writeSyncState(ab, "k\tf\t1\t2\t3\t4"));
    EXPECT_EQ("k\tf\t1\t2\t3\t4", readSyncState(ab));
}

/* State files of the older folder move into the current one the first time
 * it is asked for; a file already in the current folder wins. */
TEST_F(SyncEngine, StateFilesOfTheOldFolderMove)
{
    const std::string old = data.path() + "/corvane/Sync/";
    put(old + "pair-aaaaaaaaaaaaaaaaaaaaaaaa.state", "old\tf\t1\t2\t3\t4");
    put(old + "pair-bbbbbbbbbbbbbbbbbbbbbbbb.state", "stale");
    put(data.path() + "/Corvane Lumbra/Sync/pair-bbbbbbbbbbbbbbbbbbbbbbbb.state", "current");
    EXPECT_EQ("old\tf\t1\t2\t3\t4", readSyncState("pair-aaaaaaaaaaaaaaaaaaaaaaaa"));
    EXPECT_EQ("current", readSyncState("pair-bbbbbbbbbbbbbbbbbbbbbbbb"));
    struct stat st;
    EXPECT_NE(0, lstat((old + "pair-aaaaaaaaaaaaaaaaaaaaaaaa.state").c_str(), &st));
    EXPECT_EQ("current", readSyncState("pair-bbbbbbbbbbbbbbbbbbbbbbbb"));
}

TEST_F(SyncEngine, NewStateAfterARun)
{
    SyncPlan plan;
    plan.oldState = "moved.txt\tf\t1\t100\t1\t100\npostponed.txt\tf\t5\t100\t5\t100\ngone.txt\tf\t1\t1\t1\t1\nbroken";
    plan.listingA.stamps = {{"Postponed.txt", {false, 9, 500}}, {"Alike.txt", {false, 4, 10}}, {"D", {true, 0, 0}}};
    plan.listingB.stamps = {{"postponed.txt", {false, 5, 100}}, {"alike.txt", {false, 4, 11}}, {"d", {true, 0, 0}},
                            {"moved.txt", {false, 1, 100}}};
    SyncReport report;
    report.settled["moved.txt"] = SyncSettled::goneBoth();
    report.settled["new.txt"] = SyncSettled::same({false, 3, 7}, {false, 3, 8});
    EXPECT_EQ("alike.txt\tf\t4\t10\t4\t11\n"
              "d\td\t0\t0\t0\t0\n"
              "new.txt\tf\t3\t7\t3\t8\n"
              "postponed.txt\tf\t5\t100\t5\t100",
              newSyncState(&report, plan));
    /* Without a report: what both listings hold alike, and old lines for
     * the rest that is still somewhere. */
    EXPECT_EQ("alike.txt\tf\t4\t10\t4\t11\n"
              "d\td\t0\t0\t0\t0\n"
              "moved.txt\tf\t1\t100\t1\t100\n"
              "postponed.txt\tf\t5\t100\t5\t100",
              newSyncState(nullptr, plan));
}

/* Of two old lines with one key the later counts; keys are compared
 * unescaped and written escaped; "alike" allows 2 seconds, not 3. */
TEST_F(SyncEngine, NewStateMergesOldLinesAndListingsByKey)
{
    SyncPlan plan;
    plan.oldState = "k.txt\tf\t1\t1\t1\t1\nk.txt\tf\t2\t2\t2\t2\nt\\tab\tf\t7\t7\t7\t7\nfar.txt\tf\t1\t1\t1\t1";
    plan.listingA.stamps = {{"T\tab", {false, 3, 50}}, {"k.txt", {false, 9, 9}}, {"far.txt", {false, 1, 10}}};
    plan.listingB.stamps = {{"t\tab", {false, 3, 52}}, {"Far.txt", {false, 1, 13}}};
    EXPECT_EQ("far.txt\tf\t1\t1\t1\t1\n"
              "k.txt\tf\t2\t2\t2\t2\n"
              "t\\tab\tf\t3\t50\t3\t52",
              newSyncState(nullptr, plan));
}

TEST_F(SyncEngine, NestedRootsAreRefused)
{
    makeDirs(a + "/inner/deeper");
    ASSERT_EQ(0, symlink((a + "/inner").c_str(), (b + "/to-inner").c_str()));
    EXPECT_FALSE(syncRootsNested(a, b));
    EXPECT_TRUE(syncRootsNested(a, a));
    EXPECT_TRUE(syncRootsNested(a, a + "/inner/deeper"));
    EXPECT_TRUE(syncRootsNested(a + "/inner", a));
    EXPECT_TRUE(syncRootsNested(b + "/to-inner", a)) << "a link into A counts as inside";
    EXPECT_TRUE(syncRootsNested(a + "/inner/../inner", b + "/to-inner")) << "the same folder under two names";
}

/* ---- whole passes --------------------------------------------------------- */

TEST_F(SyncEngine, EditsOnBothSidesConverge)
{
    editsOnBothSidesConverge(a, b, "pair-local-edits");
}

TEST_F(SyncEngine, ConflictKeepsBothVersions)
{
    conflictKeepsBothVersions(a, b, "pair-local-conflict");
}

TEST_F(SyncEngine, StopMidRunLeavesBothSidesWhole)
{
    stopMidRunLeavesBothSidesWhole(a, b, "pair-local-stop");
}

TEST_F(SyncEngine, FailedReplaceKeepsTheOldVersion)
{
    failedReplaceKeepsTheOldVersion(a, b, "pair-local-fail");
}

TEST_F(SyncEngine, SecondTrashOfTheDayGetsANumber)
{
    SyncPlan plan;
    plan.label = kLabel;
    for (const char *content : {"one", "two", "three"}) {
        put(b + "/a/b.txt", content);
        EXPECT_FALSE(moveToSyncTrash("B", "a/b.txt", a, b, plan));
    }
    std::string day = b + "/Corvane Sync Trash/2026-03-01/a/";
    EXPECT_EQ("one", get(day + "b.txt"));
    EXPECT_EQ("two", get(day + "b 2.txt"));
    EXPECT_EQ("three", get(day + "b 3.txt"));
    EXPECT_EQ("<missing>", get(b + "/a/b.txt"));
}

TEST_F(SyncEngine, FolderOfJunkOnlyIsRemoved)
{
    put(a + "/junk/keep.txt", "k");
    put(a + "/full/keep.txt", "k");
    ASSERT_TRUE(syncPass(a, b, "pair-junk").listed);
    /* B removes both folders; A's junk folder has only junk left. */
    ASSERT_EQ(0, system(("rm -rf '" + b + "/junk' '" + b + "/full'").c_str()));
    put(a + "/junk/.DS_Store", "x");
    put(a + "/junk/._keep.txt", "x");
    put(a + "/full/real.txt", "new on A");
    Pass p = syncPass(a, b, "pair-junk");
    EXPECT_TRUE(p.report.failures.empty()) << describe(p.report);
    EXPECT_EQ("<missing>", get(a + "/junk/.DS_Store"));
    struct stat st;
    EXPECT_NE(0, stat((a + "/junk").c_str(), &st)) << "junk-only folder removed";
    EXPECT_EQ("new on A", get(a + "/full/real.txt")) << "a folder with a real file stays";
    EXPECT_EQ("new on A", get(b + "/full/real.txt"));
}

/* New on both sides with the same bytes but other times: settled without
 * a conflict copy, and remembered. */
TEST_F(SyncEngine, IdenticalNewFilesAreNotAConflict)
{
    put(a + "/same.txt", "identical", 1700000000);
    put(b + "/same.txt", "identical", 1700005000);
    Pass p = syncPass(a, b, "pair-same");
    ASSERT_EQ(1u, p.plan.actions.size());
    EXPECT_EQ(SyncAction::Kind::conflict, p.plan.actions[0].kind);
    EXPECT_TRUE(p.plan.actions[0].check);
    EXPECT_EQ(0, p.report.conflicts);
    EXPECT_EQ((std::map<std::string, std::string>{{"same.txt", "identical"}}), tree(a, true));
    EXPECT_EQ((std::map<std::string, std::string>{{"same.txt", "identical"}}), tree(b, true));
    EXPECT_TRUE(nextPlan(a, b, "pair-same").actions.empty());
}

/* A source edited after the listing is postponed; nothing is left behind
 * and the next pass copies the new content. */
TEST_F(SyncEngine, SourceChangedAfterTheListingIsPostponed)
{
    put(a + "/doc.txt", "first");
    CopyJob job;
    std::optional<SyncListing> la = makeListing(a, job, nullptr), lb = makeListing(b, job, nullptr);
    std::optional<SyncPlan> plan = planSync(*la, *lb, "", kLabel);
    ASSERT_TRUE(plan);
    put(a + "/doc.txt", "second, longer");
    SyncReport r = runSync(*plan, a, b, false, job, nullptr);
    EXPECT_EQ(1, r.postponed);
    EXPECT_EQ(0, r.copied);
    EXPECT_EQ("<missing>", get(b + "/doc.txt"));
    EXPECT_TRUE(leftovers(b).empty());
    EXPECT_TRUE(r.settled.empty());
}

TEST_F(SyncEngine, EmptyPlanGivesAnEmptyReport)
{
    CopyJob job;
    SyncPlan plan;
    SyncReport r = runSync(plan, a, b, true, job, nullptr);
    EXPECT_EQ(0, r.copied);
    EXPECT_EQ(0, r.trashed);
    EXPECT_FALSE(r.cancelled);
    EXPECT_TRUE(r.verifyRequested);
    EXPECT_TRUE(r.failures.empty());
}

} // namespace

/* ---- the passes shared with the NTFS tests ------------------------------------ */

namespace synctest {

void editsOnBothSidesConverge(const std::string &a, const std::string &b, const std::string &key)
{
    std::string big(300000, '\0');
    for (size_t i = 0; i < big.size(); i++)
        big[i] = static_cast<char>((i * 2654435761u) >> 13);
    put(a + "/docs/report.txt", "version 1");
    put(a + "/photos/p1.jpg", big);
    put(a + "/notes.md", "notes");
    put(b + "/music/song.mp3", "la la la");
    put(b + "/shared.txt", "shared");
    makeDirs(b + "/empty/folder");

    Pass first = syncPass(a, b, key, true);
    ASSERT_TRUE(first.listed);
    EXPECT_TRUE(first.report.failures.empty()) << describe(first.report);
    EXPECT_TRUE(first.report.mismatches.empty());
    EXPECT_EQ(5, first.report.copied);
    EXPECT_EQ(tree(a), tree(b));
    EXPECT_TRUE(nextPlan(a, b, key).actions.empty()) << "a second pass plans nothing";

    /* Edits on both sides: an edit on A, an edit and a new file on B, a
     * deletion on each side, a folder removed with its file. */
    put(a + "/docs/report.txt", "version 2, longer", 1700000500);
    put(b + "/shared.txt", "shared, edited on B", 1700000600);
    put(b + "/new/dir/file.txt", "new on B");
    ASSERT_EQ(0, unlink((b + "/notes.md").c_str()));
    ASSERT_EQ(0, unlink((a + "/music/song.mp3").c_str()));
    ASSERT_EQ(0, rmdir((a + "/music").c_str()));

    Pass second = syncPass(a, b, key, true);
    ASSERT_TRUE(second.listed);
    EXPECT_TRUE(second.report.failures.empty()) << describe(second.report);
    EXPECT_EQ(3, second.report.copied) << describe(second.report);
    EXPECT_EQ(2, second.report.trashed) << describe(second.report);
    EXPECT_EQ(tree(a), tree(b));
    EXPECT_EQ("version 2, longer", get(b + "/docs/report.txt"));
    EXPECT_EQ("shared, edited on B", get(a + "/shared.txt"));
    EXPECT_EQ("new on B", get(a + "/new/dir/file.txt"));
    EXPECT_EQ("<missing>", get(a + "/notes.md"));
    EXPECT_EQ("<missing>", get(b + "/music/song.mp3"));
    struct stat st;
    EXPECT_NE(0, stat((b + "/music").c_str(), &st)) << "the emptied folder went too";
    /* Nothing is destroyed: deleted and replaced versions wait in the
     * side's sync trash. */
    const std::string dayA = a + "/Corvane Sync Trash/2026-03-01/", dayB = b + "/Corvane Sync Trash/2026-03-01/";
    EXPECT_EQ("notes", get(dayA + "notes.md"));
    EXPECT_EQ("la la la", get(dayB + "music/song.mp3"));
    EXPECT_EQ("version 1", get(dayB + "docs/report.txt"));
    EXPECT_EQ("shared", get(dayA + "shared.txt"));
    EXPECT_TRUE(leftovers(a).empty());
    EXPECT_TRUE(leftovers(b).empty());
    EXPECT_TRUE(nextPlan(a, b, key).actions.empty()) << "converged: nothing left to do";
}

void conflictKeepsBothVersions(const std::string &a, const std::string &b, const std::string &key)
{
    put(a + "/x.txt", "base");
    put(a + "/sub/y.txt", "base y");
    ASSERT_TRUE(syncPass(a, b, key).listed);
    put(a + "/x.txt", "edited on A", 1700000100);
    put(b + "/x.txt", "edited on B later", 1700000200);
    put(a + "/sub/y.txt", "A's y, newer", 1700000900);
    put(b + "/sub/y.txt", "B's y", 1700000300);

    Pass p = syncPass(a, b, key, true);
    EXPECT_EQ(2, p.plan.conflicts);
    EXPECT_EQ(2, p.report.conflicts) << describe(p.report);
    EXPECT_TRUE(p.report.failures.empty()) << describe(p.report);
    for (const std::string &side : {a, b}) {
        EXPECT_EQ("edited on B later", get(side + "/x.txt")) << side;
        EXPECT_EQ("edited on A", get(side + "/x (conflict 2026-03-01).txt")) << side;
        EXPECT_EQ("A's y, newer", get(side + "/sub/y.txt")) << side;
        EXPECT_EQ("B's y", get(side + "/sub/y (conflict 2026-03-01).txt")) << side;
        EXPECT_TRUE(leftovers(side).empty()) << side;
    }
    EXPECT_EQ(1u, p.report.settled.count("x.txt"));
    EXPECT_EQ(1u, p.report.settled.count("x (conflict 2026-03-01).txt"));
    EXPECT_EQ(tree(a), tree(b));
    EXPECT_TRUE(nextPlan(a, b, key).actions.empty());
}

namespace {
std::string g_stopAt;
CopyJob *g_job = nullptr;
} // namespace

void stopMidRunLeavesBothSidesWhole(const std::string &a, const std::string &b, const std::string &key)
{
    put(a + "/c.txt", "base c");
    put(a + "/keep.txt", "keep v1");
    ASSERT_TRUE(syncPass(a, b, key).listed);
    /* Pending: a conflict (first in plan order), a large new file, an edit. */
    put(a + "/c.txt", "c from A", 1700000100);
    put(b + "/c.txt", "c from B, newer", 1700000200);
    std::string big(9 << 20, 'b');
    put(a + "/big.bin", big);
    put(a + "/keep.txt", "keep v2 from A", 1700000400);
    const auto before_a = tree(a, true), before_b = tree(b, true);

    for (const char *where : {"c.txt", "big.bin"}) {
        CopyJob job;
        g_stopAt = where;
        g_job = &job;
        Pass p = syncPass(a, b, key, false, &job, [](const CopyProgress &progress) {
            if (progress.current == g_stopAt)
                g_job->stop();
        });
        g_job = nullptr;
        EXPECT_TRUE(p.report.cancelled) << where;
        EXPECT_TRUE(p.report.failures.empty()) << describe(p.report);
        EXPECT_TRUE(leftovers(a).empty()) << where;
        EXPECT_TRUE(leftovers(b).empty()) << where;
        if (std::string(where) == "c.txt") {
            /* Stopped inside the conflict: the older version is back under
             * its name, nothing else was touched. */
            EXPECT_EQ(before_a, tree(a, true));
            EXPECT_EQ(before_b, tree(b, true));
        } else {
            /* The conflict was done; the copy of big.bin was abandoned
             * before it landed and keep.txt was not reached. */
            EXPECT_EQ("<missing>", get(b + "/big.bin"));
            EXPECT_EQ("keep v1", get(b + "/keep.txt"));
            EXPECT_EQ("keep v2 from A", get(a + "/keep.txt"));
            EXPECT_EQ("c from B, newer", get(a + "/c.txt"));
        }
    }
    /* The state written after the stops keeps the old base: the next pass
     * finishes the work. */
    Pass rest = syncPass(a, b, key);
    EXPECT_FALSE(rest.report.cancelled);
    EXPECT_TRUE(rest.report.failures.empty()) << describe(rest.report);
    EXPECT_EQ(tree(a), tree(b));
    EXPECT_EQ(big, get(b + "/big.bin"));
    EXPECT_EQ("keep v2 from A", get(b + "/keep.txt"));
    EXPECT_EQ("c from A", get(b + "/c (conflict 2026-03-01).txt"));
    EXPECT_TRUE(nextPlan(a, b, key).actions.empty());
}

namespace {
/* Renames that put a temporary copy in place fail; so do those that bring
 * a version back from the trash when g_failRestore is set. */
bool g_failRestore = false;
int failingRename(const char *from, const char *to)
{
    bool landing = strstr(from, ".corvane-sync-tmp") != nullptr;
    bool restoring = strstr(from, "/Corvane Sync Trash/") != nullptr && strstr(to, "/Corvane Sync Trash/") == nullptr;
    if (landing || (restoring && g_failRestore)) {
        errno = EIO;
        return -1;
    }
    return ::rename(from, to);
}
} // namespace

void failedReplaceKeepsTheOldVersion(const std::string &a, const std::string &b, const std::string &key)
{
    put(a + "/r.txt", "old version");
    put(a + "/s.txt", "old s");
    ASSERT_TRUE(syncPass(a, b, key).listed);
    put(a + "/r.txt", "new version, longer", 1700000100);
    put(a + "/s.txt", "new s, longer", 1700000100);
    const std::string trashR = b + "/Corvane Sync Trash/2026-03-01/r.txt";

    /* The new version cannot land: the old one is put back. */
    Pass p = syncPass(a, b, key, false, nullptr, nullptr, failingRename);
    ASSERT_EQ(2u, p.report.failures.size()) << describe(p.report);
    EXPECT_EQ(0u, p.report.failures[0].rfind("r.txt: ", 0)) << p.report.failures[0];
    EXPECT_EQ("old version", get(b + "/r.txt"));
    EXPECT_EQ("<missing>", get(trashR));
    EXPECT_TRUE(leftovers(b).empty());

    /* Nor can the old one come back: it stays in the trash, whole, and the
     * failure says where. */
    g_failRestore = true;
    p = syncPass(a, b, key, false, nullptr, nullptr, failingRename);
    g_failRestore = false;
    ASSERT_EQ(2u, p.report.failures.size()) << describe(p.report);
    EXPECT_NE(std::string::npos, p.report.failures[0].find(trashR)) << p.report.failures[0];
    EXPECT_EQ("<missing>", get(b + "/r.txt"));
    EXPECT_EQ("old version", get(trashR));
    EXPECT_EQ("old s", get(b + "/Corvane Sync Trash/2026-03-01/s.txt"));
    EXPECT_TRUE(leftovers(b).empty());

    /* Once renames work again, the next pass lands the new versions. */
    p = syncPass(a, b, key);
    EXPECT_TRUE(p.report.failures.empty()) << describe(p.report);
    EXPECT_EQ("new version, longer", get(b + "/r.txt"));
    EXPECT_EQ("new s, longer", get(b + "/s.txt"));
    EXPECT_EQ(tree(a), tree(b));
}

} // namespace synctest
