/*
 * Sync runs as the user starts them: preview, run, the preset road, the
 * refusals (nested folders, a plan made for other folders, a cautioned
 * preset), and the outcome sentences in the three languages.
 */
#include "app_test_support.h"
#include "sync_test_support.h"

#include "desktop_notifier.h"
#include "image.h"
#include "notifications.h"
#include "sync_runs.h"
#include "texts.h"
#include "memory_notifier.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

#include <sys/stat.h>

using namespace synctest;

namespace {

// Exercises SyncRuns on real temporary folders and checks the outcome text, the notices and the
// stored state. The fixture supplies folders A and B, a private data home and an in-memory
// notifier that tests attach to their own SyncRuns. A manual run has two steps: previewSync yields
// an optional plan, and synchronise takes that plan with a request naming the folders and key
// again. runSyncPreset covers both steps in one call. The language is shared by the whole process,
// so tests that switch it must leave English behind.
class SyncRunsTest : public ::testing::Test {
protected:
    // gtest builds a new fixture for each test, so A and B start empty. The data home is set
    // before a test creates its SyncRuns or touches any state.
    void SetUp() override
    {
        qputenv("XDG_DATA_HOME", QByteArray::fromStdString(data.path()));
        a = dir.file("A");
        b = dir.file("B");
        makeDirs(a);
        makeDirs(b);
        setCurrentLanguage(kLanguageEnglish);
    }
    // Runs even after a failed ASSERT, so a test that switched to Spanish cannot change the
    // sentences the next one expects.
    void TearDown() override { setCurrentLanguage(kLanguageEnglish); }
    QString qa() const { return QString::fromStdString(a); }
    QString qb() const { return QString::fromStdString(b); }
    // Two separate directories: the data home stays outside the trees being compared.
    TempDir data, dir;
    std::string a, b;
    // Outlives the SyncRuns objects that point to it, since those are locals of the test body and
    // are destroyed before the fixture.
    MemoryNotifier notices;
};

TEST(SyncOutcome, Sentences)
{
    // A plain TEST has no fixture, so the language is set by hand, and before the table below
    // builds its expected strings.
    setCurrentLanguage(kLanguageEnglish);
    auto report = [](int copied, int64_t bytes, int conflicts, int trashed, int folders) {
        SyncReport r;
        r.copied = copied;
        r.bytes = bytes;
        r.conflicts = conflicts;
        r.trashed = trashed;
        r.folders = folders;
        // Just under four seconds, yet the sentences expect “3 s”: durations are cut to whole
        // seconds, not rounded.
        r.seconds = 3.9;
        return r;
    };
    struct Case {
        const char *what;
        SyncReport r;
        std::string want;
    } cases[] = {
        {"one file, verified", [&] { SyncReport r = report(1, 2500, 0, 0, 0); r.verifyRequested = true; return r; }(),
         "Synchronised in 3 s: 1 file copied (" + byteCountText(2500) +
             "). Every copied file was read back and is identical (SHA-256)."},
        {"items in order", report(2, 10, 1, 4, 1),
         "Synchronised in 3 s: 2 files copied (" + byteCountText(10) +
             "), 1 changed on both sides: both versions kept, 4 moved to “Corvane Sync Trash”, 1 folder."},
        {"folders only", report(0, 0, 0, 0, 3), "Synchronised in 3 s: 3 folders."},
        {"nothing", report(0, 0, 0, 0, 0), "Nothing was changed."},
        {"stopped before anything", [&] { SyncReport r = report(0, 0, 0, 0, 0); r.cancelled = true; return r; }(),
         "Stopped. What was done so far is kept; run the sync again to finish."},
        {"stopped after a trash", [&] { SyncReport r = report(0, 0, 0, 1, 0); r.cancelled = true; return r; }(),
         "Stopped. What was done so far is kept; run the sync again to finish. Synchronised in 3 s: 1 moved to "
         "“Corvane Sync Trash”."},
        {"postponed, mismatches, failures, no verified sentence",
         [&] {
             // Four mismatches exceed what the sentence lists: the count says 4, but only m1 to m3
             // are named before the ellipsis. Both failures fit and are named in full.
             // Verification was requested, but the sentence claiming identical copies must not
             // appear beside mismatches.
             SyncReport r = report(1, 5, 0, 0, 0);
             r.verifyRequested = true;
             r.postponed = 2;
             r.mismatches = {"m1", "m2", "m3", "m4"};
             r.failures = {"f1: x", "f2: y"};
             return r;
         }(),
         "Synchronised in 3 s: 1 file copied (" + byteCountText(5) +
             "). 2 changed during the sync and were left for the next run. 4 copies DIFFERED from the original and "
             "were discarded: m1, m2, m3… 2 not done: f1: x; f2: y"},
    };
    // The reports were finished when the table was built. EXPECT rather than ASSERT lets the
    // remaining cases run after a mismatch.
    for (const Case &c : cases)
        EXPECT_EQ(c.want, syncOutcomeText(c.r)) << c.what;
    // 59.99 is still cut to 59 and does not roll over into a minute; 75 splits into 1 min and 15
    // s.
    EXPECT_EQ("59 s", syncDurationText(59.99));
    EXPECT_EQ("1 min 15 s", syncDurationText(75));

    // One report serves both translations. Zero trashed items leave no phrase behind, so the list
    // goes straight from conflicts to folders.
    SyncReport r = report(2, 10, 1, 0, 2);
    setCurrentLanguage(kLanguageFrench);
    EXPECT_EQ("Synchronisé en 3 s : 2 fichiers copiés (" + byteCountText(10) +
                  "), 1 modifiés des deux côtés : les deux versions gardées, 2 dossiers.",
              syncOutcomeText(r));
    setCurrentLanguage(kLanguageSpanish);
    EXPECT_EQ("Sincronizado en 3 s: 2 archivos copiados (" + byteCountText(10) +
                  "), 1 cambiados en ambos lados: se conservaron las dos versiones, 2 carpetas.",
              syncOutcomeText(r));
    // No TearDown here, so English is restored by hand; the checks above are EXPECTs and do not
    // return early.
    setCurrentLanguage(kLanguageEnglish);
}

TEST_F(SyncRunsTest, PreviewThenSynchronise)
{
    // Gives three actions: one.txt is copied to B, and on A the folder “two” is created and
    // three.txt copied into it.
    put(a + "/one.txt", "one");
    put(b + "/two/three.txt", "three");
    const std::string key = syncPairID(a, b);
    SyncRuns runs{systemClock()};
    runs.notices = &notices;
    QSignalSpy running(&runs, &SyncRuns::runningChanged);
    std::optional<SyncPlan> plan = await(runs.previewSync({qa(), qb(), QString::fromStdString(key)}));
    ASSERT_TRUE(plan);
    EXPECT_EQ(3u, plan->actions.size());
    EXPECT_FALSE(runs.running());
    // Two signals for one preview: running switches on, then off again.
    EXPECT_EQ(2, running.count());
    EXPECT_EQ(QString(), runs.outcome()) << "a preview ends without an outcome";
    EXPECT_EQ("", readSyncState(key)) << "a preview never writes the state";

    // The request repeats the folders and key of the preview; a plan is refused when they differ.
    // The last field asks for verification, which the closing sentence of the outcome then
    // reports.
    await(runs.synchronise(*plan, {qa(), qb(), QString::fromStdString(key), true}));
    EXPECT_TRUE(runs.outcomeOk()) << runs.outcome().toStdString();
    EXPECT_TRUE(runs.outcome().startsWith("Synchronised in ")) << runs.outcome().toStdString();
    EXPECT_TRUE(runs.outcome().endsWith("Every copied file was read back and is identical (SHA-256).")) << runs.outcome().toStdString();
    // Exactly one notice in total, so the preview added none. ASSERT guards the index below.
    ASSERT_EQ(1, notices.notices.size());
    EXPECT_EQ("Sync finished", notices.notices[0].title);
    EXPECT_EQ(runs.outcome(), notices.notices[0].body);
    EXPECT_EQ(tree(a), tree(b));
    EXPECT_NE("", readSyncState(key));

    // Now planned against the state the run has just written. An empty plan is still a plan,
    // unlike the missing one a refusal returns.
    plan = await(runs.previewSync({qa(), qb(), QString::fromStdString(key)}));
    ASSERT_TRUE(plan);
    EXPECT_TRUE(plan->actions.empty()) << "a second run plans nothing";
}

/* The sync form's map: folders as paths or local file URLs. */
TEST(SyncRequest, FromTheForm)
{
    // A file URL is decoded, so %20 becomes a space, while a plain path passes through unchanged.
    const SyncRequest r = SyncRequest::fromMap({{"folderA", "file:///d/A%20b"},
                                                {"folderB", "/d/B"},
                                                {"key", "pair-1"},
                                                {"verify", true}});
    EXPECT_EQ("/d/A b", r.folderA);
    EXPECT_EQ("/d/B", r.folderB);
    EXPECT_EQ("pair-1", r.key);
    EXPECT_TRUE(r.verify);
    EXPECT_FALSE(SyncRequest::fromMap({}).verify);
}

TEST_F(SyncRunsTest, PreviewRefusals)
{
    SyncRuns runs{systemClock()};
    runs.notices = &notices;
    // The inner folder must exist, so that the refusal is about nesting and not about an
    // unreadable folder.
    makeDirs(a + "/inside");
    EXPECT_FALSE(await(runs.previewSync({qa(), QString::fromStdString(a + "/inside"), "pair-x"})));
    EXPECT_EQ("The two folders cannot be synchronised: one of them is inside the other.", runs.outcome());
    EXPECT_FALSE(runs.outcomeOk());
    // This path is never created, standing in for a drive that is absent.
    EXPECT_FALSE(await(runs.previewSync({qa(), QString::fromStdString(dir.file("unplugged")), "pair-x"})));
    EXPECT_EQ("One of the two folders cannot be read. Is its drive plugged in?", runs.outcome());
    EXPECT_FALSE(runs.running());
}

/* A plan runs only where and for whom it was made. */
TEST_F(SyncRunsTest, PlanForOtherFoldersIsDiscarded)
{
    put(a + "/one.txt", "one");
    SyncRuns runs{systemClock()};
    runs.notices = &notices;
    std::optional<SyncPlan> plan = await(runs.previewSync({qa(), qb(), "pair-one"}));
    ASSERT_TRUE(plan);
    const QString refused = "The folders changed since they were compared. Compare them again.";
    // Right folders, wrong key: the plan was made against the state of pair-one.
    await(runs.synchronise(*plan, {qa(), qb(), "pair-two", false}));
    EXPECT_EQ(refused, runs.outcome());
    // C is created so that it is readable and differs from B only in being another folder.
    const std::string c = dir.file("C");
    makeDirs(c);
    await(runs.synchronise(*plan, {qa(), QString::fromStdString(c), "pair-one", false}));
    EXPECT_EQ(refused, runs.outcome());
    /* B is swapped for another folder under the same name. */
    ASSERT_EQ(0, rename(b.c_str(), dir.file("B-old").c_str()));
    // Path and key now match the plan, so only the identity of the folder can give the swap away.
    // The old B was renamed, not deleted, so its inode stays in use and the new folder cannot
    // receive the same number.
    makeDirs(b);
    await(runs.synchronise(*plan, {qa(), qb(), "pair-one", false}));
    EXPECT_EQ(refused, runs.outcome());
    // Had any of the three attempts run, one.txt would have been copied into the new B or a state
    // recorded.
    EXPECT_EQ("<missing>", get(b + "/one.txt"));
    EXPECT_EQ("", readSyncState("pair-one"));
    EXPECT_TRUE(notices.notices.isEmpty());
}

TEST_F(SyncRunsTest, PresetWithCautionDoesNotRun)
{
    for (int i = 0; i < 12; i++)
        put(a + "/f" + std::to_string(i) + ".txt", "content");
    // This pass records all 12 files as present on both sides. Only because of that does an
    // emptied B read as 12 deletions to carry over to A; without a state the files would count as
    // new and be copied to B.
    ASSERT_TRUE(syncPass(a, b, "pair-preset").listed);
    const std::string state = readSyncState("pair-preset");
    /* B's drive was emptied (or is not the right one). */
    ASSERT_EQ(0, system(("rm -rf '" + b + "'/*").c_str()));
    SyncRuns runs{systemClock()};
    runs.notices = &notices;
    await(runs.runSyncPreset({qa(), qb(), "pair-preset", false}, "Photos"));
    const QString text =
        "“Photos” was not synchronised by itself: it would move 12 files to the Corvane Sync Trash, which is what "
        "happens when one of the folders was emptied or is not the right one. Open Copy & Verify ▸ Two-way sync, "
        "load the preset and look at the preview.";
    EXPECT_EQ(text, runs.outcome());
    EXPECT_FALSE(runs.outcomeOk());
    ASSERT_EQ(1, notices.notices.size());
    EXPECT_EQ("Sync needs a look", notices.notices[0].title);
    EXPECT_EQ(text, notices.notices[0].body);
    // tree() leaves out the trash folder at the top, so a file moved there would lower the count.
    EXPECT_EQ(12u, tree(a).size()) << "nothing was trashed";
    EXPECT_EQ(state, readSyncState("pair-preset")) << "nor the state written";
}

TEST_F(SyncRunsTest, PresetWithNothingToDo)
{
    // Same size and content, times one second apart: that difference is tolerated and not taken
    // for a change.
    put(a + "/same.txt", "same", 1700000000);
    put(b + "/same.txt", "same", 1700000001);
    SyncRuns runs{systemClock()};
    runs.notices = &notices;
    await(runs.runSyncPreset({qa(), qb(), "0C6B7E2A-1111-4222-8333-944455556666", false}, "Docs"));
    EXPECT_EQ("Both folders already hold the same files.", runs.outcome());
    EXPECT_TRUE(runs.outcomeOk());
    EXPECT_TRUE(notices.notices.isEmpty());
    // The state is written although nothing was copied. The line holds the path, the kind, then
    // size and time for A and for B, each side keeping its own time.
    EXPECT_EQ("same.txt\tf\t4\t1700000000\t4\t1700000001", readSyncState("0C6B7E2A-1111-4222-8333-944455556666"));
}

TEST_F(SyncRunsTest, PresetRunsAPlainPlan)
{
    put(a + "/new.txt", "new");
    SyncRuns runs{systemClock()};
    runs.notices = &notices;
    // Switched after runs was created: the outcome and notice follow the language in force when
    // they are produced.
    setCurrentLanguage(kLanguageSpanish);
    await(runs.runSyncPreset({qa(), qb(), "pair-plain", false}, "Docs"));
    EXPECT_TRUE(runs.outcome().startsWith("Sincronizado en ")) << runs.outcome().toStdString();
    ASSERT_EQ(1, notices.notices.size());
    EXPECT_EQ("Sincronización terminada", notices.notices[0].title);
    EXPECT_EQ("new", get(b + "/new.txt"));
}

} // namespace
