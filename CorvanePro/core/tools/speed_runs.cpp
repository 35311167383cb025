/*
 * speed_runs.cpp -- the speed test (see speed_runs.h).
 */
#include "tools/speed_runs.h"

#include "command_runner.h"
#include "detach.h"
#include "tool_center.h"

#include "texts.h"

#include <QCoreApplication>
#include <QCoro/QCoroFuture>
#include <QFile>
#include <QFuture>
#include <QPointer>
#include <QPromise>
#include <QThread>
#include <QUuid>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

// Every write and read moves one block of 4 MiB. 512 and 128 MB are 128 and 32 whole blocks, so
// the write loop ends exactly at the wanted size; a megabytes value that is no multiple of 4 would
// write more than that (6 gives 8 MiB).
const size_t kBlock = 4194304;
// O_DIRECT transfers need an aligned buffer address, length and file offset. aligned_alloc also
// wants a size that is a multiple of the alignment: 4194304 / 4096 = 1024.
const size_t kAlign = 4096;
const qint64 kMiB = 1048576;

/* This file's texts; French and Spanish in the catalogue under "ToolSpeed". */
struct ToolSpeedText {
    Q_DECLARE_TR_FUNCTIONS(ToolSpeed)
};

QString freeSpaceText()
{
    return ToolSpeedText::tr("Not enough free space for a test file.");
}

// The monotonic clock does not jump when the wall clock is set, so the difference of two readings
// is a true duration.
int64_t monotonicNs()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

// The error number is passed in as a value because close and unlink may change errno before the
// text is built. A full disk during writing gives "write: " and the system's text for ENOSPC.
SpeedError stepError(const char *step, int error)
{
    return SpeedError{QString::fromLatin1(step) + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(error))};
}

/* O_DIRECT, or a plain descriptor where the file system refuses it. */
int openUncached(const char *path, int flags, mode_t mode, bool *direct)
{
    int fd = open(path, flags | O_DIRECT | O_CLOEXEC, mode);
    *direct = fd >= 0;
    // Only EINVAL leads to the second try. After another failure errno is still that of the first
    // open, and the caller reads it.
    if (fd < 0 && errno == EINVAL)
        fd = open(path, flags | O_CLOEXEC, mode);
    return fd;
}

} // namespace

SpeedRuns::SpeedRuns(ToolCenter &host, ToolDrives &drives, QString temporaryFolder, QObject *parent)
    : ToolRun(parent), host_(host), drives_(drives), temporaryFolder_(std::move(temporaryFolder))
{
    /* A result stays only until the next tool begins. */
    connect(&host_, &ToolRun::runningChanged, this, [this] {
        // The signal alone does not clear the result: a change that leaves no tool active keeps it
        // on show.
        if (host_.activeTool())
            setResult(std::nullopt);
    });
}

void SpeedRuns::setResult(std::optional<SpeedResult> result)
{
    // An equal result emits nothing, so bindings are not evaluated again for no change.
    if (result_ == result)
        return;
    result_ = result;
    Q_EMIT resultChanged();
}

void SpeedRuns::setLiveSpeed(double value)
{
    if (liveSpeed_ == value)
        return;
    liveSpeed_ = value;
    Q_EMIT liveSpeedChanged();
}

QVariantMap SpeedRuns::resultMap() const
{
    if (!result_)
        return {};
    return {{QStringLiteral("writeMBps"), result_->writeMBps},
            {QStringLiteral("readMBps"), result_->readMBps},
            {QStringLiteral("megabytes"), result_->megabytes}};
}

void SpeedRuns::startSpeedTest(const QString &bsdName)
{
    if (const std::optional<ToolDrive> drive = drives_.driveForBSDName(bsdName))
        detach(speedTest(*drive));
}

void SpeedRuns::startSpeedTestThisComputer()
{
    detach(speedTestThisComputer());
}

// Blocks until the file is written, read back and removed, so it runs on a worker thread. report
// may be empty; otherwise it is called on that same thread after each block, with the average rate
// since the phase began rather than the rate of the last block.
std::variant<SpeedResult, SpeedError> SpeedRuns::speedTestLoop(const QString &path, int megabytes,
                                                                const SpeedReport &report)
{
    const QByteArray name = QFile::encodeName(path);
    auto *buffer = static_cast<uint64_t *>(std::aligned_alloc(kAlign, kBlock));
    // No file exists yet, so this return needs none of the cleanup that fail does.
    if (!buffer)
        return stepError("open", ENOMEM);
    // Fills the block with a pseudo-random sequence, because a device or file system that
    // compresses data or skips zeroes would give too high a rate. The unsigned arithmetic wraps on
    // overflow, which the generator relies on. The fill is done before the clock starts.
    uint64_t state = 0x9E3779B97F4A7C15ULL;
    for (size_t i = 0; i < kBlock / 8; i++) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        buffer[i] = state;
    }
    const qint64 size = static_cast<qint64>(megabytes) * kMiB;
    // Common exit for failures after the allocation: removes the file and frees the buffer. It
    // does not close the descriptor, so callers do that first. unlink does no harm when the open
    // failed and there is no file.
    auto fail = [&](SpeedError e) {
        unlink(name.constData());
        std::free(buffer);
        return e;
    };

    bool direct = false;
    int fd = openUncached(name.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600, &direct);
    if (fd < 0)
        return fail(stepError("open", errno));
    // The clock starts after the open, so creating the file does not count as writing.
    const int64_t t0 = monotonicNs();
    qint64 written = 0;
    while (written < size) {
        errno = 0;
        ssize_t n = write(fd, buffer, kBlock);
        if (n != static_cast<ssize_t>(kBlock)) {
            /* A short count is the end of the space (its errno is not set). */
            int e = n < 0 ? errno : ENOSPC;
            close(fd);
            return fail(stepError("write", e));
        }
        written += static_cast<qint64>(kBlock);
        const double seconds = static_cast<double>(monotonicNs() - t0) / 1e9;
        if (report)
            report(false, static_cast<double>(written) / static_cast<double>(size),
                   seconds > 0 ? static_cast<double>(written) / kMiB / seconds : 0, seconds);
    }
    // Without O_DIRECT, write may return once the data is in memory. Flushing inside the timed
    // part makes the rate count the transfer to the device.
    if (fsync(fd) != 0) {
        int e = errno;
        close(fd);
        return fail(stepError("fsync", e));
    }
    // This must follow fsync: DONTNEED does not drop dirty pages, and pages left in the cache
    // would answer the reads.
    if (!direct)
        posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    close(fd);
    const int64_t t1 = monotonicNs();
    // The floor of one millisecond keeps the division below from meeting zero.
    const double writeTime = std::max(0.001, static_cast<double>(t1 - t0) / 1e9);

    // direct is set afresh here, so the advice below follows how this second open went, not the
    // first.
    fd = openUncached(name.constData(), O_RDONLY, 0, &direct);
    if (fd < 0)
        return fail(stepError("open", errno));
    if (!direct)
        posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    const int64_t t2 = monotonicNs();
    qint64 done = 0;
    while (done < size) {
        errno = 0;
        ssize_t n = read(fd, buffer, kBlock);
        // End of file before the full size is a failure too. errno was cleared before the call, so
        // that case reports error 0 and not a number left by an earlier call.
        if (n < 1) {
            int e = errno;
            close(fd);
            return fail(stepError("read", e));
        }
        // A short read is accepted and the loop goes on, whereas a short write ends the test.
        done += n;
        const double seconds = static_cast<double>(monotonicNs() - t2) / 1e9;
        if (report)
            report(true, static_cast<double>(done) / static_cast<double>(size),
                   seconds > 0 ? static_cast<double>(done) / kMiB / seconds : 0, seconds);
    }
    close(fd);
    const int64_t t3 = monotonicNs();
    const double readTime = std::max(0.001, static_cast<double>(t3 - t2) / 1e9);
    std::free(buffer);
    unlink(name.constData());
    // The whole requested size over the whole phase: 512 MB in 4 s gives 128 MB/s.
    return SpeedResult{megabytes / writeTime, megabytes / readTime, megabytes};
}

// Rounds for display only, 128.4 to 128; the result and the stored speeds keep their fractions.
QString SpeedRuns::speedResultText(const SpeedResult &r)
{
    const QString w = QString::number(static_cast<qint64>(std::round(r.writeMBps)));
    const QString rd = QString::number(static_cast<qint64>(std::round(r.readMBps)));
    return ToolSpeedText::tr("Write %1 MB/s · Read %2 MB/s").arg(w, rd);
}

// drive is taken by value so that the coroutine's frame holds its own copy while it is suspended.
QCoro::Task<> SpeedRuns::speedTest(ToolDrive drive)
{
    if (busy() || !drive.info.mountPath || drive.mounter == Mounter::none)
        co_return;
    if (drive.mountedReadOnly) {
        refuse(ToolSpeedText::tr("The speed test needs to write: this drive is read-only."));
        co_return;
    }
    int megabytes = 0;
    // The limits are 700 MiB and 200 MiB, which leave at least 188 and 72 MiB over after the file.
    // With 500 MiB free the test uses 128 MB; with exactly 200 MiB it is refused.
    if (drive.freeBytes > 734003200LL)
        megabytes = 512;
    else if (drive.freeBytes > 209715200LL)
        megabytes = 128;
    else {
        refuse(freeSpaceText());
        co_return;
    }
    co_await runSpeedTest(*drive.info.mountPath, megabytes, drive.volumeKey());
}

QCoro::Task<> SpeedRuns::speedTestThisComputer()
{
    if (busy())
        co_return;
    // Without a volume key the result is shown but not stored.
    co_await runSpeedTest(temporaryFolder_, 512, std::nullopt);
}

QCoro::Task<> SpeedRuns::runSpeedTest(QString folder, int megabytes, std::optional<QString> volumeKey)
{
    if (busy())
        co_return;
    /* The drive list's free space may be old: the file must fit now. */
    struct statvfs fs;
    // Equality is refused as well: with 4096-byte fragments, 131072 available ones are exactly 512
    // MiB, one too few. If statvfs itself fails the run goes on, and the loop's own steps report
    // the error.
    if (statvfs(QFile::encodeName(folder).constData(), &fs) == 0 &&
        static_cast<unsigned long long>(fs.f_bavail) * fs.f_frsize <=
            static_cast<unsigned long long>(megabytes) * kMiB) {
        refuse(freeSpaceText());
        co_return;
    }
    beginRun(ToolKind::speed, ToolSpeedText::tr("Writing…"));
    setLiveSpeed(0);
    setProgress(0);
    // The random name keeps the O_TRUNC open from emptying an existing file.
    const QString path = folder + QStringLiteral("/.corvane-speed-") +
                         QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + QStringLiteral(".tmp");
    // Each run takes a new number, which its samples carry, so a late one can be told from those
    // of the next run.
    const quint64 run = ++speedRun_;

    QPointer<SpeedRuns> self(this);
    auto sample = [self, run](bool reading, double fraction, double rate) {
        /* A sample of an ended run, or once another tool runs, is dropped. */
        if (!self || self->speedRun_ != run || self->activeTool() != ToolKind::speed)
            return;
        self->setStage(reading ? ToolSpeedText::tr("Reading…") : ToolSpeedText::tr("Writing…"));
        // Writing fills the first half of the bar and reading the second: halfway through reading
        // is 0.5 + 0.5 * 0.5 = 0.75.
        self->setProgress((reading ? 0.5 : 0) + fraction * 0.5);
        self->setLiveSpeed(rate);
    };
    // Shared between the thread and this coroutine, so it lives until both have let go of it.
    auto result = std::make_shared<std::variant<SpeedResult, SpeedError>>(SpeedError{});
    auto done = std::make_shared<QPromise<void>>();
    QFuture<void> finished = done->future();
    done->start();
    QThread *thread = QThread::create([this, path, megabytes, result, done, sample] {
        *result = speedTestLoop(path, megabytes, [this, sample](bool reading, double fraction, double rate, double) {
            // The loop calls this on the worker thread; queueing moves the setters to the thread
            // this object lives in.
            QMetaObject::invokeMethod(this, [sample, reading, fraction, rate] { sample(reading, fraction, rate); },
                                      Qt::QueuedConnection);
        });
        // Finishing comes after the result is stored, since it is what resumes the coroutine that
        // reads it.
        done->finish();
    });
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start();
    // Suspends the coroutine without blocking its thread, so queued samples are handled meanwhile.
    co_await finished;
    /* Samples still queued belong to a run that has ended. */
    ++speedRun_;

    // The error is dressed as a command that ended with status 1, so the host words it as it does
    // a failed command. Nothing is stored.
    if (const SpeedError *e = std::get_if<SpeedError>(result.get())) {
        setOutcome(host_.commandOutcome(CommandResult{1, QString(), e->message}, QString()));
        endRun();
        co_return;
    }
    const SpeedResult r = std::get<SpeedResult>(*result);
    setResult(r);
    if (volumeKey && speedStore_)
        speedStore_(*volumeKey, r.writeMBps, r.readMBps);
    setOutcome(ToolOutcome{ToolOutcome::success, speedResultText(r)});
    endRun();
}
