/*
 * erase_runs.cpp -- erasing a volume's free space (see erase_runs.h).
 */
#include "tools/erase_runs.h"

#include "command_runner.h"
#include "copy_engine.h"
#include "copy_job.h"
#include "detach.h"
#include "tool_disk_guard.h"
#include "tool_center.h"

#include "text_catalogue.h"
#include "texts.h"

#include <QCoreApplication>
#include <QCoro/QCoroFuture>
#include <QFile>
#include <QFuture>
#include <QPromise>
#include <QThread>
#include <QUuid>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

/* This file's texts; French and Spanish in the catalogue under "ToolErase". */
struct ToolEraseText {
    Q_DECLARE_TR_FUNCTIONS(ToolErase)
};

QString bytes(qint64 n)
{
    return QString::fromStdString(byteCountText(n));
}

const size_t kPiece = 4194304;
const size_t kLastPiece = 4096;
// Eight full pieces of 4194304 bytes make one progress step.
const qint64 kPostEvery = 33554432;

} // namespace

EraseRuns::EraseRuns(ToolCenter &host, ToolDiskGuard &guard, ToolDrives &drives, AppClock &clock, QObject *parent)
    : ToolRun(parent), host_(host), guard_(guard), drives_(drives), clock_(clock)
{
}

void EraseRuns::startEraseFreeSpace(const QString &bsdName)
{
    const std::optional<ToolDrive> drive = drives_.driveForBSDName(bsdName);
    if (!drive || busy())
        return;
    // A refusal is shown as an outcome without a run being started, so there is no run to end.
    if (const std::optional<QString> refusal = guard_.eraseRefusal(drive->info.bsdName)) {
        setOutcome(ToolOutcome{ToolOutcome::failure, *refusal});
        return;
    }
    detach(eraseFreeSpace(*drive));
}

int EraseRuns::eraseMinutes(double seconds)
{
    // Rounded to the nearest minute but at least 1: 20 s gives 1, 90 s gives 2.
    const long long m = std::llround(seconds / 60.0);
    return m < 1 ? 1 : int(m);
}

// Runs on the worker thread: it writes zeroes into a new file until the volume is full, syncs,
// then removes the file. It touches no member and hands everything back through the result and
// post.
EraseRuns::FillResult EraseRuns::fillFreeSpace(const QString &path, CopyJob &job, qint64 total,
                                                 const std::function<void(qint64, qint64)> &post, const FillIo &io)
{
    FillResult r;
    const QByteArray name = QFile::encodeName(path);
    // O_EXCL refuses a path that already exists, so the file unlinked at the end is the one
    // created here.
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        r.error = QString::fromLocal8Bit(std::strerror(errno));
        return r;
    }
    std::vector<char> zeroes(kPiece, 0);
    size_t size = kPiece;
    qint64 sincePost = 0;
    // A stop is noticed between two writes, and what was written by then is still synced and
    // counted.
    while (!job.isStopped()) {
        const ssize_t n = io.write ? io.write(fd, zeroes.data(), size) : ::write(fd, zeroes.data(), size);
        if (n > 0) {
            r.written += n;
            sincePost += n;
            if (sincePost > kPostEvery - 1) {
                post(r.written, total);
                sincePost = 0;
                // Asks the kernel to drop the file's cached pages, so a long fill does not crowd
                // out the cache of other programs.
                posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
            }
            continue;
        }
        // A signal interrupted the write before it wrote anything, so the same piece is tried
        // again.
        if (n < 0 && errno == EINTR)
            continue;
        // A full volume or a used-up quota is the expected end of the fill, not an error.
        if (n < 0 && errno != ENOSPC && errno != EDQUOT) {
            r.error = QString::fromLocal8Bit(std::strerror(errno));
            break;
        }
        // A large write can fail while a little room is left, so the rest is filled in pieces of
        // 4096 bytes; the second refusal ends the loop.
        if (size > kLastPiece) {
            size = kLastPiece;
            continue;
        }
        break; /* full */
    }
    /* Zeroes still in the cache erased nothing: a failed sync fails the run. */
    if ((io.sync ? io.sync(fd) : ::fsync(fd)) != 0 && !r.error)
        r.error = QString::fromLocal8Bit(std::strerror(errno));
    ::close(fd);
    ::unlink(name.constData());
    // Reports the bytes since the last progress step, which may be fewer than kPostEvery.
    post(r.written, total);
    return r;
}

void EraseRuns::applyFillProgress(qint64 written, qint64 total)
{
    // Progress arrives through the event queue and may come after the run has ended, so it is
    // dropped then.
    if (activeTool() != ToolKind::wipe || !stopToken())
        return;
    // The total was measured before the fill, and the space freed meanwhile can take the written
    // bytes past it; the bar stops at 1.
    setProgress(std::min(1.0, double(written) / double(total)));
    setDetail(ToolEraseText::tr("%1 of %2").arg(bytes(written), bytes(total)));
}

QCoro::Task<> EraseRuns::eraseFreeSpace(ToolDrive drive)
{
    if (busy() || !drive.info.mountPath || drive.mounter == Mounter::none)
        co_return;
    if (drive.mountedReadOnly) {
        setOutcome(ToolOutcome{ToolOutcome::failure, ToolEraseText::tr("This drive is read-only.")});
        co_return;
    }
    beginRun(ToolKind::wipe, ToolEraseText::tr("Erasing free space…"));
    setDetail(QString());
    setProgress(0);
    auto job = std::make_shared<CopyJob>();
    setStopToken(job);
    // At least 1, because applyFillProgress divides by it.
    const qint64 total = drive.freeBytes < 2 ? 1 : drive.freeBytes;
    // The file lies in the volume's root so that it fills that volume. The fresh UUID avoids
    // clashes under O_EXCL, and the ".corvane-" prefix is one that isHiddenSystemEntry hides from
    // the rescue list.
    const QString path = *drive.info.mountPath + QStringLiteral("/.corvane-wipe-") +
                         QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + QStringLiteral(".tmp");
    const QDateTime started = clock_.now();

    // Shared by the worker and this coroutine; the worker fills it before it finishes the promise,
    // and it is read only after the wait.
    auto result = std::make_shared<FillResult>();
    auto done = std::make_shared<QPromise<void>>();
    QFuture<void> finished = done->future();
    done->start();
    const FillIo io = fillIo_;
    QThread *thread = QThread::create([this, path, job, total, result, done, io] {
        *result = fillFreeSpace(
            path, *job, total,
            [this, job](qint64 written, qint64 all) {
                /* Only while this run's job is the one under way. */
                QMetaObject::invokeMethod(
                    this, [this, job, written, all] { if (stopToken() == job) applyFillProgress(written, all); },
                    Qt::QueuedConnection);
            },
            io);
        done->finish();
    });
    // Connected before the start, so that even a very short run has its thread object deleted.
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start(QThread::LowPriority);
    co_await finished;

    // With the token gone, progress still queued fails the job check and cannot overwrite the
    // outcome's display.
    setStopToken(nullptr);
    setDetail(QString());
    const bool stopped = job->isStopped();
    // An error comes before a stop: if the sync fails after the user stopped, the erased amount is
    // not claimed.
    if (result->error) {
        setOutcome(host_.commandOutcome(CommandResult{1, QString(), *result->error}, QString()));
        endRun();
    } else if (stopped) {
        setOutcome(host_.commandOutcome(CommandResult{1, QString(),
                                                      ToolEraseText::tr("Stopped. %1 of free space was erased; the rest was not.")
                                                          .arg(bytes(result->written))},
                                        QString()));
        endRun();
    } else {
        const int minutes = eraseMinutes(double(started.msecsTo(clock_.now())) / 1000.0);
        setOutcome(ToolOutcome{ToolOutcome::success,
                               ToolEraseText::tr("Erased %1 of free space in %2 min. Your files were not touched.")
                                   .arg(bytes(result->written), QString::number(minutes))});
        endRun();
    }
}
