/*
 * vault_runs_test.cpp -- the vault tool's runs: refusals, outcome
 * sentences, progress and stop, on real files with the password store,
 * Trash, file manager, clock and notifier as twins.
 */
#include "app_test_support.h"
#include "vault_passwords.h"
#include "vault_runs.h"

#include "app_clock.h"
#include "memory_file_manager.h"
#include "notifications.h"
#include "texts.h"
#include "fake_clock.h"
#include "fake_user_presence.h"
#include "memory_notifier.h"
#include "memory_secret_store.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>

#include <fstream>

namespace {

// Drives VaultRuns on real files in a temporary folder, while the clock, notifier, password store
// and file manager are in-memory twins. Each test builds a Fixture, starts a lock or unlock, waits
// for it with await, and then reads the outcome from runs and the side effects from the twins. The
// beforeEngine hook lets a test move the clock or hold the run before the engine starts. The
// interface language is shared by the whole process and outcome texts depend on it, so the fixture
// sets English at both ends.
struct Fixture {
    QTemporaryDir dir;
    FakeClock clock;
    MemoryNotifier notifier;
    MemorySecretStore store;
    VaultRuns runs{clock};
    MemoryFileManager files;

    Fixture()
    {
        runs.notices = &notifier;
        setCurrentLanguage(kLanguageEnglish);
        runs.store = &store;
        runs.files = &files;
    }
    ~Fixture()
    {
        // One test switches to French partway; without this the tests after it would inherit that
        // language.
        setCurrentLanguage(kLanguageEnglish);
    }
    QString file(const QString &name, const std::string &content)
    {
        QString p = dir.filePath(name);
        // Names such as Tree/a.txt need their folder first, because an ofstream does not create
        // one.
        QDir().mkpath(QFileInfo(p).path());
        // The stream is a temporary, so it is flushed and closed at the end of this statement and
        // the file is complete before its path is handed out.
        std::ofstream(p.toStdString(), std::ios::binary) << content;
        return p;
    }
    QString path(const QString &name) const { return dir.filePath(name); }
};

} // namespace

// Five starts are turned away: a lock without items, a lock and an unlock with an empty password,
// and one of each while another tool runs. A refused start must not show up as a failed run, so no
// outcome may appear.
TEST(VaultRuns, RefusedStartsChangeNothing)
{
    Fixture f;
    QString a = f.file("a.txt", "a");
    QSignalSpy running(&f.runs, &VaultRuns::runningChanged);
    QSignalSpy outcome(&f.runs, &VaultRuns::outcomeChanged);
    await(f.runs.lockVault({}, f.path("v.corvanevault"), "n", "pw", false, false));
    await(f.runs.lockVault({a}, f.path("v.corvanevault"), "n", "", false, false));
    await(f.runs.unlockVault(f.path("v.corvanevault"), "", f.dir.path()));
    // From here the lock's arguments are complete, so the other tool is the one reason left to
    // refuse it.
    f.runs.otherToolRunning = [] { return true; };
    await(f.runs.lockVault({a}, f.path("v.corvanevault"), "n", "pw", false, false));
    await(f.runs.unlockVault(f.path("v.corvanevault"), "pw", f.dir.path()));
    // The spies count signals, so a run that began and ended at once would be caught too, which
    // reading the final state would miss.
    EXPECT_EQ(running.count(), 0);
    EXPECT_EQ(outcome.count(), 0);
    EXPECT_FALSE(f.runs.hasOutcome());
    EXPECT_FALSE(QFile::exists(f.path("v.corvanevault")));
    EXPECT_FALSE(f.runs.savePassword()) << "saving the password starts off";
}

// Trouble after the vault is written does not turn the lock into a failure: the run stays a
// success and its sentence reports what went wrong. The last two arguments ask to save the
// password and to move the originals to the Trash.
TEST(VaultRuns, LockWithRefusedStoreAndOneItemKept)
{
    Fixture f;
    QStringList items{f.file("one.txt", "11"), f.file("two.txt", "222"), f.file("three.txt", "3333")};
    f.files.cannotTrash << items[1];
    f.store.storeStatus = SecretStatus::failed;
    // The hook runs after the start time was taken, so these 59 seconds become the duration in the
    // notification.
    f.runs.beforeEngine = [&] { f.clock.advance(std::chrono::seconds(59)); };
    await(f.runs.lockVault(items, f.path("Box.corvanevault"), "Box", "pw", true, true));
    ASSERT_TRUE(f.runs.hasOutcome());
    EXPECT_TRUE(f.runs.outcomeSuccess());
    // The three files hold 2 + 3 + 4 = 9 bytes, which shows as 0 KB. Two of three originals are
    // counted as moved, since two.txt cannot be trashed.
    EXPECT_EQ(f.runs.outcomeText(),
              QString::fromUtf8("Locked 3 files (0 KB) in \u201cBox.corvanevault\u201d, then opened it again to "
                                "check every byte. The password could not be saved: keep it somewhere safe. 2 "
                                "originals moved to the Trash."));
    EXPECT_EQ(f.files.trashed(), (QStringList{items[0], items[2]}));
    ASSERT_EQ(f.notifier.notices.size(), 1);
    EXPECT_EQ(f.notifier.notices[0].title, QStringLiteral("Vault locked"));
    EXPECT_EQ(f.notifier.notices[0].body, QString::fromUtf8("Box.corvanevault \u00b7 59 s"));
    EXPECT_TRUE(f.runs.running().isEmpty());
    EXPECT_TRUE(f.runs.stage().isEmpty());
    EXPECT_FALSE(f.runs.progress());
}

TEST(VaultRuns, SavedPasswordAndSkippedLinksThenUnlock)
{
    Fixture f;
    f.file("Tree/a.txt", "alpha");
    QFile::link(f.path("Tree/a.txt"), f.path("Tree/l1"));
    // This link points at nothing, the one before it at a real file. Both are skipped and counted,
    // which gives the 2 links in the sentence.
    QFile::link(f.path("nowhere"), f.path("Tree/l2"));
    f.runs.beforeEngine = [&] { f.clock.advance(std::chrono::seconds(125)); };
    await(f.runs.lockVault({f.path("Tree")}, f.path("T.corvanevault"), "Tree", "s3cret", true, false));
    EXPECT_EQ(f.runs.outcomeText(),
              QString::fromUtf8("Locked 1 files (0 KB) in \u201cT.corvanevault\u201d, then opened it again to check "
                                "every byte. Password saved in your password manager. 2 links skipped."));
    EXPECT_EQ(f.notifier.notices.value(0).body, QString::fromUtf8("T.corvanevault \u00b7 2 min 5 s"));
    // The header can be read without the password, and it is what the saved password is looked up
    // by.
    auto header = VaultEngine::readHeader(f.path("T.corvanevault").toStdString());
    ASSERT_TRUE(header);
    FakeUserPresence yes;
    EXPECT_EQ(loadVaultPassword(*header, QString(), yes, f.store), QStringLiteral("s3cret"));

    QDir().mkpath(f.path("out"));
    // Without the hook the unlocks below leave the clock where it is.
    f.runs.beforeEngine = nullptr;
    await(f.runs.unlockVault(f.path("T.corvanevault"), "wrong", f.path("out")));
    EXPECT_FALSE(f.runs.outcomeSuccess());
    EXPECT_EQ(f.runs.outcomeText(), QStringLiteral("Wrong password."));
    // A failed unlock has no folder to show, so the file manager is not asked for anything.
    EXPECT_TRUE(f.files.items.isEmpty());
    EXPECT_TRUE(QDir(f.path("out")).isEmpty());

    // The vault was locked in English; the outcome sentence follows the language in force when the
    // unlock runs.
    setCurrentLanguage(kLanguageFrench);
    await(f.runs.unlockVault(f.path("T.corvanevault"), "s3cret", f.path("out")));
    EXPECT_TRUE(f.runs.outcomeSuccess());
    EXPECT_EQ(f.runs.outcomeText(),
              QString::fromUtf8("1 fichiers (0 Ko) déverrouillés dans « Tree ». Chaque bloc a été vérifié."));
    EXPECT_EQ(f.files.items, QStringList{f.path("out/Tree")});
    EXPECT_TRUE(f.files.folders.isEmpty()) << "the folder is shown selected in its parent";
    EXPECT_EQ(f.notifier.notices.size(), 1) << "an unlock posts no notification";
}

/* A run's outcome is its tab's: the other tab shows its own, or none. */
TEST(VaultRuns, EachTabShowsItsOwnOutcome)
{
    Fixture f;
    const QString locked = QString::fromUtf8("Locked 1 files (0 KB) in \u201cV.corvanevault\u201d, then opened it again "
                                             "to check every byte.");
    await(f.runs.lockVault({f.file("a.txt", "a")}, f.path("V.corvanevault"), "V", "pw", false, false));
    EXPECT_EQ(QStringLiteral("lock"), f.runs.mode());
    EXPECT_EQ(locked, f.runs.outcomeText());

    struct Step {
        const char *mode;
        bool shown;
        QString text;
    };
    // The spy starts after the lock has finished, so it sees just the two tab switches below.
    QSignalSpy outcome(&f.runs, &VaultRuns::outcomeChanged);
    for (const Step &s : {Step{"unlock", false, QString()}, Step{"lock", true, locked}}) {
        f.runs.setMode(QString::fromUtf8(s.mode));
        EXPECT_EQ(s.shown, f.runs.hasOutcome()) << s.mode;
        EXPECT_EQ(s.text, f.runs.outcomeText()) << s.mode;
    }
    EXPECT_EQ(2, outcome.count());

    /* an unlock runs on its own tab, and keeps its outcome there */
    await(f.runs.unlockVault(f.path("V.corvanevault"), "wrong", f.dir.path()));
    EXPECT_EQ(QStringLiteral("unlock"), f.runs.mode());
    EXPECT_EQ(QStringLiteral("Wrong password."), f.runs.outcomeText());
    // The failed unlock must not have replaced the lock's sentence, so both tabs are visited
    // again.
    for (const Step &s : {Step{"lock", true, locked}, Step{"unlock", true, QStringLiteral("Wrong password.")}}) {
        f.runs.setMode(QString::fromUtf8(s.mode));
        EXPECT_EQ(s.shown, f.runs.hasOutcome()) << s.mode;
        EXPECT_EQ(s.text, f.runs.outcomeText()) << s.mode;
    }

    /* another tool was picked: neither tab keeps one */
    f.runs.forgetOutcomes();
    for (const char *mode : {"lock", "unlock"}) {
        f.runs.setMode(QString::fromUtf8(mode));
        EXPECT_FALSE(f.runs.hasOutcome()) << mode;
    }
}

TEST(VaultRuns, ProgressAndStop)
{
    Fixture f;
    f.file("big.bin", std::string(3 << 20, 'x'));
    // It starts with no permits, so acquire in the hook holds the run until the timer callback
    // releases it. The hook has to run off the main thread, or the event loop could not reach the
    // timer.
    QSemaphore go;
    f.runs.beforeEngine = [&] { go.acquire(); };
    QStringList stages;
    std::optional<double> seen;
    // A zero timer fires once await turns the event loop, which is after lockVault has started the
    // run.
    QTimer::singleShot(0, [&] {
        EXPECT_EQ(f.runs.running(), QStringLiteral("encrypt"));
        EXPECT_EQ(f.runs.stage(), QString::fromUtf8("Preparing the key…"));
        // The total covers packing and checking, so the text shows half of it: 40,000,000 gives 20
        // MB. The fraction uses the whole: 10 of 40 is 0.25.
        f.runs.applyVaultProgress({10000000, 40000000, QStringLiteral("big.bin"), false}, true);
        stages << f.runs.stage();
        seen = f.runs.progress();
        EXPECT_EQ(f.runs.detail(), QStringLiteral("big.bin"));
        // With a total of 0 there is no fraction to give, so progress is empty and nothing is
        // divided by zero.
        f.runs.applyVaultProgress({5, 0, QString(), false}, true);
        EXPECT_FALSE(f.runs.progress());
        // 50 of 40 is held at 1.0, and the verifying flag changes the stage text.
        f.runs.applyVaultProgress({50, 40, QString(), true}, true);
        stages << f.runs.stage();
        EXPECT_EQ(f.runs.progress(), 1.0);
        f.runs.applyVaultProgress({1, 4, QString(), false}, false);
        stages << f.runs.stage();
        f.runs.stopJob();
        // A report that arrives after the stop must not replace the stopping text.
        f.runs.applyVaultProgress({2, 4, QString(), false}, true);
        stages << f.runs.stage();
        // Released last, so that the engine's own reports cannot mix with the ones fed in above.
        go.release();
    });
    await(f.runs.lockVault({f.path("big.bin")}, f.path("b.corvanevault"), "n", "pw", false, false));
    EXPECT_EQ(stages, (QStringList{QString::fromUtf8("Encrypting · 10 MB of 20 MB"),
                                   QString::fromUtf8("Checking the vault…"), QString::fromUtf8("Decrypting…"),
                                   QString::fromUtf8("Stopping…")}));
    EXPECT_EQ(seen, 0.25);
    EXPECT_FALSE(f.runs.outcomeSuccess());
    EXPECT_EQ(f.runs.outcomeText(), QStringLiteral("Stopped."));
    // A stopped run posts no notification, unlike a finished lock.
    EXPECT_TRUE(f.notifier.notices.isEmpty());
    EXPECT_FALSE(QFile::exists(f.path("b.corvanevault")));
    EXPECT_TRUE(f.runs.running().isEmpty());
}

// Part seconds are dropped, not rounded: 59,999 ms stays 59 s. From 60 seconds on, minutes are
// split off, so 125 s is 2 min 5 s.
TEST(VaultRuns, ElapsedText)
{
    QDateTime t0(QDate(2026, 1, 1), QTime(12, 0), Qt::UTC);
    EXPECT_EQ(VaultRuns::elapsedText(t0, t0.addMSecs(59999)), QStringLiteral("59 s"));
    EXPECT_EQ(VaultRuns::elapsedText(t0, t0.addSecs(60)), QStringLiteral("1 min 0 s"));
    EXPECT_EQ(VaultRuns::elapsedText(t0, t0.addSecs(125)), QStringLiteral("2 min 5 s"));
}
