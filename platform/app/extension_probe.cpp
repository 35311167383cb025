/*
 * extension_probe.cpp -- the extension's state and the other NTFS
 * driver, from the files that say so.
 */
#include "extension_probe.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QtConcurrent/QtConcurrentRun>
#include <QCoro/QCoroFuture>

#include <fcntl.h>
#include <unistd.h>

namespace {

const QString kHost = QStringLiteral("corvanefs");

/* The driver a mount stands for; "" for anything that is not NTFS. */
QString driverOfMount(const MountEntry &m, const QSet<QString> &ntfsDevices)
{
    // Lower-casing makes the type comparisons below ignore case; the device in m.source is still
    // matched exactly.
    const QString t = m.type.toLower();
    if (t == QLatin1String("fuse.ntfs-3g") || t == QLatin1String("fuse.ntfs") || t == QLatin1String("ntfs-3g"))
        return QStringLiteral("ntfs-3g");
    // Other block-backed FUSE file systems share this type, so the mount counts only when its
    // source is in ntfsDevices: "fuseblk" on "/dev/sdb1" needs that very string in the set.
    if ((t == QLatin1String("fuseblk") || t == QLatin1String("fuseblk.ntfs-3g")) && ntfsDevices.contains(m.source))
        return QStringLiteral("ntfs-3g");
    if (t == QLatin1String("ntfs3"))
        return QStringLiteral("ntfs3");
    if (t == QLatin1String("ntfs"))
        return QStringLiteral("ntfs");
    // Our own "fuse.corvane" mounts end here too, so they are not taken for a foreign driver.
    return QString();
}

} // namespace

std::optional<QString> foreignNTFSDriver(const QList<MountEntry> &mounts, const QSet<QString> &ntfsDevices)
{
    std::optional<QString> found;
    // The loop runs to the end so that a later match replaces an earlier one: ntfs3 followed by
    // fuse.ntfs-3g gives "ntfs-3g". Mounts that are not NTFS leave the earlier find in place.
    for (const MountEntry &m : mounts) {
        QString driver = driverOfMount(m, ntfsDevices);
        if (!driver.isEmpty())
            found = driver;
    }
    return found;
}

LinuxExtensionProbe::LinuxExtensionProbe(SettingsStore &defaults, Options options)
    : defaults_(defaults), options_(std::move(options))
{
    // applicationDirPath() needs an application object; without one the list stays empty and the
    // host is looked up on PATH.
    if (options_.hostFolders.isEmpty() && QCoreApplication::instance())
        options_.hostFolders << QCoreApplication::applicationDirPath();
}

bool extensionChosen(const SettingsStore &defaults)
{
    const QVariant setting = defaults.value(QLatin1String(kExtensionEnabledKey));
    // The type is checked first because toBool() would also accept a string such as "true". A
    // missing key gives an invalid variant and so false.
    return setting.typeId() == QMetaType::Bool && setting.toBool();
}

QCoro::Task<ExtensionState> LinuxExtensionProbe::state()
{
    // The setting and the options are copied before the worker starts, so the lambda touches
    // neither the store nor this object.
    const bool chosen = extensionChosen(defaults_);
    const Options o = options_;
    QFuture<ExtensionState> future = QtConcurrent::run([o, chosen] {
        QString host = QStandardPaths::findExecutable(kHost, o.hostFolders);
        if (host.isEmpty())
            host = QStandardPaths::findExecutable(kHost);
        if (host.isEmpty())
            return ExtensionState::notInstalled;
        // Tested after the search, so a missing host is reported as notInstalled whatever the
        // setting says.
        if (!chosen)
            return ExtensionState::disabled;
        // Really opening the device tests presence and permission together. O_CLOEXEC keeps the
        // descriptor out of a program another thread may start meanwhile.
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
    /* Only a driver that serves an NTFS volume now counts: ntfs3 and ntfs-3g
     * are on most machines without ever being in the way. */
    co_return foreignNTFSDriver(mounts, ntfsDevices);
}

