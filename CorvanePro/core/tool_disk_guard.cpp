/*
 * tool_disk_guard.cpp -- the disks a tool never erases as a whole: the one
 * holding "/", the running program or the user's home folder, whatever
 * sysfs says about removability, what a disk-service refusal reads as,
 * and the wait for a partition the disk service has just made (see
 * tool_disk_guard.h).
 *
 * A folder's device is its file system's device number, or, for file
 * systems with anonymous numbers (btrfs), the source of its mount. Under a
 * stacked device (device mapper, RAID) the devices it rests on count too,
 * through sysfs "slaves" folders, down to the disks.
 */
#include "tool_disk_guard.h"

#include "app_clock.h"
#include "command_runner.h"
#include "disk_control.h"
#include "disk_source.h"
#include "texts.h"
#include "tool_center_config.h"
#include "tool_drives.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace {

/* This file's texts; French and Spanish in the catalogue under "ToolDiskGuard". */
struct ToolDiskGuardText {
    Q_DECLARE_TR_FUNCTIONS(ToolDiskGuard)
};

/* The block device a folder's files live on, as "major:minor". */
std::optional<QString> backingDevice(const QString &path)
{
    const QString real = QFileInfo(path).canonicalFilePath();
    if (real.isEmpty())
        return std::nullopt;
    struct stat st;
    if (stat(QFile::encodeName(real).constData(), &st) != 0)
        return std::nullopt;
    if (major(st.st_dev) != 0)
        return QStringLiteral("%1:%2").arg(major(st.st_dev)).arg(minor(st.st_dev));
    /* An anonymous number: the source of the deepest mount above it. */
    QFile f(QStringLiteral("/proc/self/mountinfo"));
    if (!f.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QList<MountEntry> mounts = parseMountInfo(f.readAll());
    const MountEntry *best = nullptr;
    for (const MountEntry &m : mounts) {
        const bool above = m.mountPoint == QLatin1String("/") || real == m.mountPoint ||
                           real.startsWith(m.mountPoint + QLatin1Char('/'));
        if (above && (!best || m.mountPoint.size() >= best->mountPoint.size()))
            best = &m;
    }
    if (!best || !best->source.startsWith(QLatin1String("/dev/")))
        return std::nullopt;
    struct stat dev;
    if (stat(QFile::encodeName(best->source).constData(), &dev) != 0 || !S_ISBLK(dev.st_mode))
        return std::nullopt;
    return QStringLiteral("%1:%2").arg(major(dev.st_rdev)).arg(minor(dev.st_rdev));
}

/* The kernel device, and every device it is stacked on. */
void withLowerDevices(const QString &name, QSet<QString> &out, int depth = 0)
{
    if (name.isEmpty() || out.contains(name) || depth > 16)
        return;
    out.insert(name);
    const QStringList lower =
        QDir(QStringLiteral("/sys/class/block/") + name + QStringLiteral("/slaves")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    for (const QString &l : lower)
        withLowerDevices(l, out, depth + 1);
}

/* The whole disk of a kernel device (itself when it is no partition). */
QString wholeDiskOf(const QString &name)
{
    const QString dir = QStringLiteral("/sys/class/block/") + name;
    if (!QFile::exists(dir + QStringLiteral("/partition")))
        return name;
    return QFileInfo(QFileInfo(dir).canonicalFilePath()).dir().dirName();
}

} // namespace

ToolDiskGuard::ToolDiskGuard(ToolDrives &drives, AppClock &clock, const ToolCenterConfig &config)
    : drives_(drives), clock_(clock), disks_(config.disks), protectedPaths_(config.protectedPaths)
{
}

bool ToolDiskGuard::pathIsOnDisk(const QStringList &paths, const QString &bsdName) const
{
    disk_target target;
    if (disk_resolve(disks_, bsdName.toStdString(), &target) != 0)
        return true;
    const QString kernel = QString::fromStdString(target.kernel_name);
    if (kernel.isEmpty())
        return false; /* an image file, no disk */
    const bool whole = wholeDiskOf(kernel) == kernel;
    for (const QString &path : paths) {
        const std::optional<QString> number = backingDevice(path);
        if (!number)
            continue;
        const QString name =
            QFileInfo(QFileInfo(QStringLiteral("/sys/dev/block/") + *number).canonicalFilePath()).fileName();
        QSet<QString> devices;
        withLowerDevices(name, devices);
        for (const QString &d : devices)
            if (d == kernel || (whole && wholeDiskOf(d) == kernel))
                return true;
    }
    return false;
}

bool ToolDiskGuard::holdsSystem(const QString &bsdName) const
{
    QStringList paths{QStringLiteral("/"), QDir::homePath()};
    if (QCoreApplication::instance())
        paths << QCoreApplication::applicationFilePath();
    paths << protectedPaths_;
    return pathIsOnDisk(paths, bsdName);
}

std::optional<QString> ToolDiskGuard::eraseRefusal(const QString &bsdName) const
{
    if (devicePathOf(bsdName).isEmpty())
        return resultOfDissent(DiskDissent{DiskStatus::notFound, {}}).error;
    if (holdsSystem(bsdName))
        return holdsSystemText();
    return std::nullopt;
}

QString ToolDiskGuard::holdsSystemText()
{
    return ToolDiskGuardText::tr("This disk holds the running system, this app or your home folder, so it is never erased.");
}

QString ToolDiskGuard::devicePathOf(const QString &bsdName) const
{
    disk_target target;
    if (disk_resolve(disks_, bsdName.toStdString(), &target) != 0)
        return QString();
    return QString::fromStdString(target.device);
}

DiskInfo ToolDiskGuard::blockOf(const QString &bsdName) const
{
    DiskInfo d;
    d.bsdName = bsdName;
    d.devicePath = devicePathOf(bsdName);
    return d;
}

CommandResult ToolDiskGuard::resultOfDissent(const std::optional<DiskDissent> &dissent)
{
    if (!dissent)
        return CommandResult{0, QString(), QString()};
    QString text = dissent->statusString;
    if (text.isEmpty()) {
        switch (dissent->status) {
        case DiskStatus::busy:
            text = ToolDiskGuardText::tr("The disk is in use.");
            break;
        case DiskStatus::notFound:
            text = ToolDiskGuardText::tr("The disk could not be found.");
            break;
        case DiskStatus::notPermitted:
            text = ToolDiskGuardText::tr("You are not allowed to change this disk.");
            break;
        default:
            break;
        }
    }
    return CommandResult{1, QString(), text};
}

QCoro::Task<std::optional<DiskInfo>> ToolDiskGuard::awaitListed(std::function<bool(const DiskInfo &)> wanted)
{
    using namespace std::chrono_literals;
    for (int look = 0;; look++) {
        for (const DiskInfo &d : drives_.toolDisks())
            if (wanted(d))
                co_return d;
        if (look == 30)
            co_return std::nullopt;
        co_await clock_.sleep(1000ms);
        drives_.clearProblems({});
    }
}
