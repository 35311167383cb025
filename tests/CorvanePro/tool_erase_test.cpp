/*
 * Erase free space: the fill's pieces and ends with scripted writes (so no
 * test fills a real disk here), the run's sentences in three languages,
 * stopping, a failed final sync, and late progress. The real round trip,
 * on a loop volume, is in tool_format_real_test.cpp.
 */
#include "app_test_support.h"
#include "image.h"
#include "command_runner.h"
#include "copy_job.h"
#include "helper_client.h"
#include "tool_center.h"
#include "tool_drives.h"
#include "tools/erase_runs.h"

#include "texts.h"
#include "fake_clock.h"
#include "memory_helper_channel.h"
#include "memory_helper_service.h"
#include "memory_process_runner.h"
#include "memory_settings_store.h"
#include "memory_tool_drives.h"
#include "memory_user_authority.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QThread>
#include <QSignalSpy>

#include <atomic>
#include <cerrno>
#include <mutex>

namespace {

// Signed 64-bit, so products such as 50 * kMiB have the same type as the qint64 totals the fill
// posts.
const qint64 kMiB = 1048576;

// Sets the language for one scope. The destructor goes back to English, not to the language set
// before, so later tests that compare English text are unaffected even when an assertion leaves
// the scope early.
struct Language {
    explicit Language(int l) { setCurrentLanguage(l); }
    ~Language() { setCurrentLanguage(kLanguageEnglish); }
};

/* Writes answered from a script: a byte count, or -errno. The last answer repeats. */
struct ScriptedWrites {
    // Runs started through the tool center write from another thread than the test's, so the
    // script and its log are guarded.
    std::mutex lock;
    std::vector<ssize_t> answers;
    std::vector<size_t> asked;
    size_t next = 0;
    ssize_t write(size_t size)
    {
        std::lock_guard<std::mutex> hold(lock);
        asked.push_back(size);
        // The index stops at the last answer: with three answers, calls one to four get answers 1,
        // 2, 3, 3. An empty script would wrap size() - 1 and read out of range, so answers needs
        // at least one entry.
        const ssize_t a = answers[std::min(next++, answers.size() - 1)];
        // Mimics write(2): -ENOSPC in the script becomes a return of -1 with errno set to ENOSPC.
        if (a < 0) {
            errno = int(-a);
            return -1;
        }
        return a;
    }
    // The write closure holds this object's address, so the script must outlive the fill that uses
    // it. By default the sync succeeds; a status of -1 with an errno scripts a failed one.
    EraseRuns::FillIo io(int syncStatus = 0, int syncErrno = 0)
    {
        EraseRuns::FillIo io;
        io.write = [this](int, const void *, size_t size) { return write(size); };
        io.sync = [syncStatus, syncErrno](int) {
            errno = syncErrno;
            return syncStatus;
        };
        return io;
    }
};

// A tool center over in-memory parts, with one mounted drive. Member order matters: client and
// commands are built from the members above them, and center comes after what it is given, so it
// is destroyed before them.
struct Rig {
    TempDir tmp;
    MemoryToolDrives drives;
    MemoryHelperChannel channel;
    MemoryHelperService service;
    MemorySettingsStore defaults;
    FakeClock clock;
    HelperClient client{channel, service, defaults, clock, QStringLiteral("/x")};
    MemoryProcessRunner processes;
    CommandRunner commands{processes};
    MemoryUserAuthority authority;
    std::unique_ptr<ToolCenter> center;
    ToolDrive drive;

    Rig()
    {
        ToolCenterConfig config;
        // The runtime folder and the drive's mount path are the same temporary folder, so
        // leftovers() sees what a run leaves in either.
        config.runtimeFolder = QString::fromStdString(tmp.path());
        center = std::make_unique<ToolCenter>(drives, client, commands, authority, clock, config);
        drive.info.bsdName = QStringLiteral("disk4s1");
        drive.info.mountPath = QString::fromStdString(tmp.path());
        drive.mounter = Mounter::corvane;
        // A claimed figure that serves as the total for progress; when the drive counts as full is
        // decided by the scripted writes.
        drive.freeBytes = 100 * kMiB;
    }
    QStringList leftovers() const
    {
        // Hidden is asked for as well, or a fill file whose name starts with a dot would go
        // unnoticed.
        return QDir(QString::fromStdString(tmp.path())).entryList(QDir::Files | QDir::Hidden);
    }
};

std::string outcomeText(const ToolCenter &c)
{
    return c.outcome() ? c.outcome()->text.toStdString() : std::string("(none)");
}

} // namespace

TEST(ToolErase, TheFillTakesBigPiecesThenSmallOnesUntilFull)
{
    TempDir tmp;
    struct Case {
        const char *what;
        std::vector<ssize_t> answers;
        std::vector<size_t> asked;
        qint64 written;
        const char *error;
    };
    // The two request sizes: 4 MiB until the first sign of a full drive, then 4 KiB to use up the
    // gaps too small for a big piece. A second sign of full, now at the small size, ends the fill.
    const size_t big = 4194304, small = 4096;
    // In the first row two big writes succeed, the third gets ENOSPC, two small ones succeed and
    // the sixth request ends it: 8388608 + 8192 = 8396800 bytes. In the EINTR row the size stays
    // big after the interruption and after the short write of 100 bytes, which is counted as it
    // came.
    const std::vector<Case> cases = {
        {"no space, then the last 4 KiB pieces",
         {ssize_t(big), ssize_t(big), -ENOSPC, 4096, 4096, -ENOSPC},
         {big, big, big, small, small, small},
         2 * 4194304 + 8192,
         ""},
        {"a write of nothing counts as full", {ssize_t(big), 0, 0}, {big, big, small}, 4194304, ""},
        {"a quota reached is full too", {-EDQUOT, -EDQUOT}, {big, small}, 0, ""},
        {"an interrupted write is tried again", {-EINTR, 100, -ENOSPC, -ENOSPC}, {big, big, big, small}, 100, ""},
        {"any other error ends the fill", {ssize_t(big), -EIO}, {big, big}, 4194304, "Input/output error"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedWrites w;
        w.answers = c.answers;
        CopyJob job;
        std::vector<std::pair<qint64, qint64>> posts;
        const QString path = QString::fromStdString(tmp.file("fill"));
        const EraseRuns::FillResult r = EraseRuns::fillFreeSpace(
            path, job, 50 * kMiB, [&](qint64 a, qint64 b) { posts.push_back({a, b}); }, w.io());
        EXPECT_EQ(c.asked, w.asked);
        EXPECT_EQ(c.written, r.written);
        EXPECT_EQ(std::string(c.error), r.error.value_or(QString()).toStdString());
        ASSERT_FALSE(posts.empty());
        // A closing post is due however the fill ends, also after an error or with nothing
        // written: the quota row expects 0 of 50 MiB.
        EXPECT_EQ(std::make_pair(c.written, 50 * kMiB), posts.back());
        EXPECT_FALSE(QFile::exists(path)) << "the fill file is removed";
    }
}

TEST(ToolErase, ProgressEvery32MiBAndTheFileIsNew)
{
    TempDir tmp;
    ScriptedWrites w;
    // Twenty writes of 4 MiB make 80 MiB, so posts fall at 32 and 64 MiB and the closing one at
    // 80. The final ENOSPC repeats for the small piece.
    w.answers = std::vector<ssize_t>(20, 4194304);
    w.answers.push_back(-ENOSPC);
    CopyJob job;
    std::vector<qint64> posts;
    const QString path = QString::fromStdString(tmp.file("fill"));
    EraseRuns::fillFreeSpace(path, job, kMiB, [&](qint64 a, qint64) { posts.push_back(a); }, w.io());
    EXPECT_EQ((std::vector<qint64>{32 * kMiB, 64 * kMiB, 80 * kMiB}), posts);

    /* an existing name is never written over */
    QFile existing(path);
    ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
    existing.write("keep");
    existing.close();
    // The script would now answer "full", which ends a fill without an error. The error text
    // therefore shows that the fill stopped at creating the file, and the content read back shows
    // it was neither emptied nor removed.
    const EraseRuns::FillResult r = EraseRuns::fillFreeSpace(path, job, kMiB, [](qint64, qint64) {}, w.io());
    EXPECT_EQ(QStringLiteral("File exists"), r.error.value_or(QString()));
    EXPECT_EQ(0, r.written);
    ASSERT_TRUE(existing.open(QIODevice::ReadOnly));
    EXPECT_EQ(QByteArray("keep"), existing.readAll());
}

TEST(ToolErase, MinutesAreRoundedAndAtLeastOne)
{
    // The argument counts seconds, rounded to the nearest minute: 89 / 60 gives 1, 90 / 60 is 1.5
    // and gives 2. Below half a minute the result would be 0 and is raised to 1.
    EXPECT_EQ(1, EraseRuns::eraseMinutes(0));
    EXPECT_EQ(1, EraseRuns::eraseMinutes(20));
    EXPECT_EQ(1, EraseRuns::eraseMinutes(89));
    EXPECT_EQ(2, EraseRuns::eraseMinutes(90));
    EXPECT_EQ(3, EraseRuns::eraseMinutes(179));
}

TEST(ToolErase, FinishedSentencesInThreeLanguages)
{
    struct Case {
        int language;
        const char *before, *after;
        const char *detail;
    };
    const std::vector<Case> cases = {
        {kLanguageEnglish, "Erased ", " of free space in 1 min. Your files were not touched.", " of "},
        {kLanguageFrench, "", " d’espace libre effacés en 1 min. Vos fichiers n’ont pas été touchés.", " sur "},
        {kLanguageSpanish, "Se borraron ", " de espacio libre en 1 min. Sus archivos no se tocaron.", " de "},
    };
    for (const Case &c : cases) {
        Language l(c.language);
        Rig rig;
        ScriptedWrites w;
        // Nine big writes give the 36 MiB named in the sentence. The test does not move the clock,
        // so the time shown is the least eraseMinutes gives, 1 min.
        w.answers = std::vector<ssize_t>(9, 4194304);
        w.answers.push_back(-ENOSPC);
        rig.center->erase()->setFillIo(w.io());
        QStringList details;
        QObject::connect(rig.center.get(), &ToolCenter::detailChanged, [&] { details << rig.center->detail(); });
        await(rig.center->erase()->eraseFreeSpace(rig.drive));
        EXPECT_EQ((ToolOutcome{ToolOutcome::success, QString::fromUtf8(c.before) +
                                                         QString::fromStdString(byteCountText(36 * kMiB)) +
                                                         QString::fromUtf8(c.after)}),
                  rig.center->outcome());
        EXPECT_FALSE(rig.center->running());
        EXPECT_FALSE(rig.center->copyJob());
        EXPECT_EQ(QString(), rig.center->detail());
        EXPECT_TRUE(rig.leftovers().isEmpty());
        /* late posts of the ended run change nothing */
        QCoreApplication::processEvents();
        EXPECT_FALSE(rig.center->progress());
        EXPECT_EQ(QString(), rig.center->detail());
    }
}

TEST(ToolErase, RefusalsStopAndAFailedSync)
{
    Language en(kLanguageEnglish);
    {
        Rig rig;
        // Counts changes of the running state over the three refusals; 0 at the end shows that
        // none of them started a run.
        QSignalSpy running(rig.center.get(), &ToolCenter::runningChanged);
        ToolDrive unmounted = rig.drive;
        unmounted.mounter = Mounter::none;
        await(rig.center->erase()->eraseFreeSpace(unmounted));
        unmounted = rig.drive;
        // The mounter is still set here, so the missing mount path alone has to cause the refusal.
        // Both of these refusals are silent, while a read-only drive gets a sentence.
        unmounted.info.mountPath.reset();
        await(rig.center->erase()->eraseFreeSpace(unmounted));
        EXPECT_FALSE(rig.center->outcome());
        ToolDrive readOnly = rig.drive;
        readOnly.mountedReadOnly = true;
        await(rig.center->erase()->eraseFreeSpace(readOnly));
        EXPECT_EQ("This drive is read-only.", outcomeText(*rig.center));
        EXPECT_EQ(0, running.count());
    }
    {
        /* stopped during the first write: that write counts, no more follow */
        Rig rig;
        std::atomic<bool> entered{false}, go{false};
        EraseRuns::FillIo io;
        // Holds the fill's thread inside its first write until the test lets go, so the stop is
        // certain to arrive during that write.
        io.write = [&](int, const void *, size_t size) {
            entered = true;
            while (!go)
                QThread::msleep(1);
            return ssize_t(size);
        };
        io.sync = [](int) { return 0; };
        rig.center->erase()->setFillIo(io);
        QCoro::Task<> run = rig.center->erase()->eraseFreeSpace(rig.drive);
        ASSERT_TRUE(spinUntil([&] { return entered.load(); }));
        EXPECT_TRUE(rig.center->canStop());
        rig.center->stopJob();
        // Released after stopJob(), not before: otherwise the fill could ask for a second piece
        // and the sentence would name more than 4 MiB.
        go = true;
        await(std::move(run));
        EXPECT_EQ((ToolOutcome{ToolOutcome::failure, QStringLiteral("Stopped. ") +
                                                         QString::fromStdString(byteCountText(4 * kMiB)) +
                                                         QStringLiteral(" of free space was erased; the rest was not.")}),
                  rig.center->outcome());
        EXPECT_TRUE(rig.leftovers().isEmpty());
    }
    {
        /* zeroes that never reached the device erased nothing */
        Rig rig;
        ScriptedWrites w;
        w.answers = {4194304, -ENOSPC, -ENOSPC};
        // The 4 MiB write succeeds and the sync fails with EIO, so the outcome is the system's
        // error text with no count of erased bytes.
        rig.center->erase()->setFillIo(w.io(-1, EIO));
        await(rig.center->erase()->eraseFreeSpace(rig.drive));
        EXPECT_EQ((ToolOutcome{ToolOutcome::failure, QStringLiteral("Input/output error")}), rig.center->outcome());
        EXPECT_TRUE(rig.leftovers().isEmpty());
    }
    {
        /* no free space at all: the total is 1, the bar is full at once */
        Rig rig;
        rig.drive.freeBytes = 0;
        ScriptedWrites w;
        w.answers = {100, -ENOSPC, -ENOSPC};
        rig.center->erase()->setFillIo(w.io());
        QList<double> progress;
        QObject::connect(rig.center.get(), &ToolCenter::progressChanged, [&] {
            // progress() is empty when no run is going on, so it is tested before it is read.
            if (rig.center->progress())
                progress << *rig.center->progress();
        });
        await(rig.center->erase()->eraseFreeSpace(rig.drive));
        EXPECT_EQ(ToolOutcome::success, rig.center->outcome()->kind);
        // The run starts at 0.0; its closing post of 100 bytes against a total of 1 is held at 1.0
        // instead of giving 100.
        EXPECT_EQ(QList<double>({0.0, 1.0}), progress);
    }
}
