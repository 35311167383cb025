/*
 * awake_keeper.cpp -- the keep-awake timer and the touch file.
 */
#include "awake_keeper.h"

#include "disk_monitor.h"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {
const char kTouchFile[] = ".corvane-keep-awake";
}

AwakeKeeper::AwakeKeeper(AppClock &clock, QObject *parent) : QObject(parent), clock_(clock)
{
    // The single thread also keeps a removal behind the writes queued before it.
    queue_.setMaxThreadCount(1); /* one touch after another */
}

AwakeKeeper::~AwakeKeeper()
{
    // No touch outlives the keeper: those still queued are run to their end first.
    queue_.waitForDone();
}

void AwakeKeeper::update(const QList<DiskInfo> &disks, const AppSettings &settings)
{
    const QStringList awake = settings.awakeDrives();
    QList<Target> found;
    for (const DiskInfo &disk : disks) {
        const QString kind = disk.volumeKind.toLower();
        if (kind.contains(QLatin1String("ntfs")) || kind == QLatin1String("corvane"))
            continue;
        // A volume with no kind reported is judged by its partition type instead.
        if (kind.isEmpty() && disk.mediaContent == QLatin1String("Windows_NTFS"))
            continue;
        if (disk.isWhole || !isRotational(disk))
            continue;
        const QString key = volumeKey(disk);
        if (!awake.contains(key) || !disk.mountPath)
            continue;
        found.push_back({key, *disk.mountPath});
    }
    // The list is rebuilt from nothing on each call, so a drive unmounted or unticked drops out
    // here.
    targets_ = found;
    if (!targets_.isEmpty()) {
        // A running timer keeps its rhythm through repeated updates. A newly added target gets its
        // first touch at the next firing, as touchAll reads targets_ afresh.
        if (timer_)
            return;
        timer_ = std::make_unique<QTimer>();
        timer_->setInterval(30000);
        timer_->setTimerType(Qt::CoarseTimer);
        connect(timer_.get(), &QTimer::timeout, this, &AwakeKeeper::touchAll);
        timer_->start();
        touchAll();
    } else {
        timer_.reset();
    }
}

void AwakeKeeper::stop(const DiskInfo &disk)
{
    if (!disk.mountPath)
        return;
    // Only the file is removed; targets_ stays as it is. Unless an update drops the disk, the next
    // firing makes the file again.
    queueTouch(*disk.mountPath, true);
}

void AwakeKeeper::touchAll()
{
    for (const Target &t : targets_)
        queueTouch(t.path, false);
}

void AwakeKeeper::queueTouch(const QString &root, bool remove)
{
    // The time is taken when the touch is queued, on the caller's thread, so the worker needs
    // nothing of the keeper.
    const qint64 seconds = clock_.now().toSecsSinceEpoch();
    queue_.start([root, remove, seconds] { touch(root, remove, seconds); });
}

void AwakeKeeper::waitForTouches()
{
    queue_.waitForDone();
}

void AwakeKeeper::touch(const QString &root, bool remove, qint64 seconds)
{
    int dir = open(root.toLocal8Bit().constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return;
    if (remove) {
        struct stat st;
        // Without following links, a symbolic link is seen as a link, fails the regular-file test
        // and stays.
        if (fstatat(dir, kTouchFile, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
            unlinkat(dir, kTouchFile, 0);
        close(dir);
        return;
    }
    /* No O_TRUNC here: only once the descriptor is known to be a regular
     * file may its contents go. O_NONBLOCK keeps a planted FIFO from
     * holding the queue. */
    int fd = openat(dir, kTouchFile, O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
    // The folder's descriptor served only to find the file; fd stays valid without it.
    close(dir);
    if (fd < 0)
        return;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || ftruncate(fd, 0) != 0) {
        close(fd);
        return;
    }
    const std::string line = std::to_string(seconds) + "\n";
    ssize_t written = write(fd, line.data(), line.size());
    (void)written;
    // Pushes the line out of the system's cache towards the disk, where a plain write could
    // linger.
    fsync(fd);
    close(fd);
}
