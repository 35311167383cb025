/*
 * app_model_extension.cpp -- the extension's state and the other NTFS
 * driver, from the files that say so.
 */
#include "app_model_extension.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QtConcurrent/QtConcurrentRun>
#include <QCoro/QCoroFuture>
#include <QCoro/QCoroSignal>

#include <fcntl.h>
#include <sys/utsname.h>
#include <unistd.h>

namespace {

// The program whose presence counts as installed: state() looks for it in the host folders and
// then in PATH.
const QString kHost = QStringLiteral("corvanefs");

/* The driver a mount stands for; "" for anything that is not NTFS. */
QString driverOfMount(const MountEntry &m, const QSet<QString> &ntfsDevices)
{
    const QString t = m.type.toLower();
    if (t == QLatin1String("fuse.ntfs-3g") || t == QLatin1String("fuse.ntfs") || t == QLatin1String("ntfs-3g"))
        return QStringLiteral("ntfs-3g");
    // "fuseblk" is what any block device mounted through FUSE may report, so the type alone does
    // not prove NTFS. The mount's source must also be spelled exactly as in ntfsDevices; a fuseblk
    // mount of another file system falls through to the empty result.
    if ((t == QLatin1String("fuseblk") || t == QLatin1String("fuseblk.ntfs-3g")) && ntfsDevices.contains(m.source))
        return QStringLiteral("ntfs-3g");
    if (t == QLatin1String("ntfs3"))
        return QStringLiteral("ntfs3");
    if (t == QLatin1String("ntfs"))
        return QStringLiteral("ntfs");
    return QString();
}

// Checks the plain module and its three compressed forms under a kernel's module folder. The file
// only has to exist; whether the module is loaded is not asked.
bool hasNtfs3Module(const QString &folder)
{
    for (const char *name : {"ntfs3.ko", "ntfs3.ko.xz", "ntfs3.ko.zst", "ntfs3.ko.gz"})
        if (QFileInfo::exists(folder + QStringLiteral("/kernel/fs/ntfs3/") + QLatin1String(name)))
            return true;
    return false;
}

} // namespace

// A driver that holds a mount now outranks one that is merely present, and an installed ntfs-3g
// outranks an available ntfs3. With none of these the result is nullopt.
std::optional<QString> foreignNTFSDriver(const QList<MountEntry> &mounts, const QSet<QString> &ntfsDevices,
                                         bool ntfs3gInstalled, bool ntfs3Available)
{
    std::optional<QString> found;
    // There is no early exit, so the last NTFS mount decides: an ntfs3 mount followed by an
    // ntfs-3g mount gives "ntfs-3g".
    for (const MountEntry &m : mounts) {
        QString driver = driverOfMount(m, ntfsDevices);
        if (!driver.isEmpty())
            found = driver;
    }
    if (found)
        return found;
    if (ntfs3gInstalled)
        return QStringLiteral("ntfs-3g");
    if (ntfs3Available)
        return QStringLiteral("ntfs3");
    return std::nullopt;
}

LinuxExtensionProbe::LinuxExtensionProbe(SettingsStore &defaults, Options options)
    : defaults_(defaults), options_(std::move(options))
{
    // applicationDirPath() needs an application object, hence the second test. Without one the
    // list stays empty.
    if (options_.hostFolders.isEmpty() && QCoreApplication::instance())
        options_.hostFolders << QCoreApplication::applicationDirPath();
    // A release of "6.8.0-generic" gives "/lib/modules/6.8.0-generic". If uname() fails the path
    // stays empty and foreignOwner() skips the module check.
    if (options_.modules.isEmpty()) {
        struct utsname u;
        if (uname(&u) == 0)
            options_.modules = QStringLiteral("/lib/modules/") + QString::fromLocal8Bit(u.release);
    }
}

QCoro::Task<ExtensionState> LinuxExtensionProbe::state()
{
    // The setting is read and the options copied before the worker starts, so the lambda touches
    // neither this object nor the settings store from another thread.
    const QVariant setting = defaults_.value(QLatin1String(kExtensionEnabledKey));
    const bool chosen = setting.typeId() == QMetaType::Bool && setting.toBool();
    const Options o = options_;
    QFuture<ExtensionState> future = QtConcurrent::run([o, chosen] {
        QString host = QStandardPaths::findExecutable(kHost, o.hostFolders);
        if (host.isEmpty())
            host = QStandardPaths::findExecutable(kHost);
        if (host.isEmpty())
            return ExtensionState::notInstalled;
        if (!chosen)
            return ExtensionState::disabled;
        // Opening for reading and writing is the test of access to the device; the descriptor is
        // closed at once. A failure reads as disabled, the same answer as a switch that is off.
        int fd = ::open(o.fuseDevice.toLocal8Bit().constData(), O_RDWR | O_CLOEXEC);
        if (fd < 0)
            return ExtensionState::disabled;
        ::close(fd);
        return ExtensionState::enabled;
    });
    co_return co_await future;
}

QCoro::Task<std::optional<QString>> LinuxExtensionProbe::foreignOwner(QList<MountEntry> mounts, QSet<QString> ntfsDevices)
{
    const Options o = options_;
    QFuture<std::optional<QString>> future = QtConcurrent::run([o, mounts, ntfsDevices] {
        bool ntfs3g = false;
        for (const QString &program : o.ntfs3gPrograms)
            if (QFileInfo(program).isExecutable())
                ntfs3g = true;
        bool ntfs3 = false;
        QFile filesystems(o.filesystems);
        // The name is the text after the last tab, so "\tntfs3" matches. The empty piece after a
        // final newline still splits into one part, which gives last() something to return.
        if (filesystems.open(QIODevice::ReadOnly))
            for (const QByteArray &line : filesystems.readAll().split('\n'))
                if (line.split('\t').last().trimmed() == "ntfs3")
                    ntfs3 = true;
        // Covers a kernel that has the module on disk but does not list the file system yet.
        if (!ntfs3 && !o.modules.isEmpty())
            ntfs3 = hasNtfs3Module(o.modules);
        return foreignNTFSDriver(mounts, ntfsDevices, ntfs3g, ntfs3);
    });
    co_return co_await future;
}

QCoro::Task<ExtensionState> MemoryExtensionProbe::state()
{
    stateCalls++;
    // The call is counted before the wait, and the answer is read after it, so a test can change
    // the answer while the call is held.
    if (hold)
        co_await qCoro(this, &MemoryExtensionProbe::released);
    co_return answer;
}

QCoro::Task<std::optional<QString>> MemoryExtensionProbe::foreignOwner(QList<MountEntry>, QSet<QString>)
{
    ownerCalls++;
    if (hold)
        co_await qCoro(this, &MemoryExtensionProbe::released);
    /* a copy: QCoro moves from an lvalue handed to co_return */
    co_return std::optional<QString>(owner);
}
