/*
 * drive.cpp -- drive status, read-only reasons, labels and capacity.
 */
#include "drive.h"

#include "app_name.h"
#include "disk_monitor.h"
#include "extension_probe.h"
#include "notify_channel.h"
#include "ntfs.h"
#include "texts.h"
#include "write_gate.h"

#include <QCoreApplication>
#include <QFuture>
#include <QPromise>
#include <QThreadPool>
#include <QCoro/QCoroFuture>

#include <cmath>
#include <sys/statvfs.h>

namespace {

/* This file's texts; French and Spanish in the catalogue under "Drive". */
struct DriveText {
    // Gives a plain struct a static tr() whose catalogue context is "Drive", so the free functions
    // here can translate without a QObject. Changing the argument would cut these texts off from
    // their translations.
    Q_DECLARE_TR_FUNCTIONS(Drive)
};

/* Capacity reads get threads of their own, so that reads stuck on a hung
 * mount never starve the process's shared pool. */
QThreadPool &capacityPool()
{
    // The pool is allocated once and not deleted: QThreadPool's destructor waits for its running
    // threads, so destroying it at exit would hang the process on a read stuck in a dead mount.
    static QThreadPool *pool = [] {
        auto *p = new QThreadPool;
        // Four reads run at once; a fifth waits in the pool's queue until one returns.
        p->setMaxThreadCount(4);
        p->setExpiryTimeout(30000);
        return p;
    }();
    return *pool;
}

} // namespace

// The mount path decides first: a record without one is none whatever its volumeKind says. With a
// path, every kind other than "corvane" counts as system.
Mounter mounterOf(const DiskInfo &info)
{
    if (!info.mountPath)
        return Mounter::none;
    return info.volumeKind == QLatin1String("corvane") ? Mounter::corvane : Mounter::system;
}

QString activityText(DriveActivity activity)
{
    switch (activity) {
    case DriveActivity::mounting:
        return DriveText::tr("Mounting…");
    case DriveActivity::unmounting:
        return DriveText::tr("Unmounting…");
    case DriveActivity::ejecting:
        return DriveText::tr("Ejecting…");
    }
    // Reached just for a value outside the three enumerators, each of which returns above.
    return QString();
}

DriveStatus Drive::status() const
{
    // The order of the tests is the priority. A running activity hides everything else, a write
    // error hides the mounter, and the BitLocker bit counts just for an unmounted volume. A drive
    // in writeError that is being ejected therefore shows as working, and as error once the
    // activity is gone.
    if (activity)
        return {DriveStatus::working, activityText(*activity)};
    if (state == VolumeState::writeError)
        return {DriveStatus::error, QString()};
    switch (mounter) {
    case Mounter::none:
        return {(bitLocker & 1) ? DriveStatus::lockedBitLocker : DriveStatus::unmounted, QString()};
    case Mounter::corvane:
        return {mountedReadOnly ? DriveStatus::readOnly : DriveStatus::readWrite, QString()};
    case Mounter::system:
        break;
    }
    /* the system's drivers (ntfs3, ntfs-3g) mostly write: the mount's own flags say */
    return {mountedReadOnly ? DriveStatus::systemReadOnly : DriveStatus::readWrite, QString()};
}

QString statusLabel(const DriveStatus &status)
{
    switch (status.kind) {
    case DriveStatus::working:
        return status.text;
    case DriveStatus::readWrite:
        return DriveText::tr("Read & write");
    case DriveStatus::readOnly:
        return DriveText::tr("Read-only");
    case DriveStatus::systemReadOnly:
        return DriveText::tr("Read-only (system driver)");
    case DriveStatus::unmounted:
        return DriveText::tr("Not mounted");
    case DriveStatus::lockedBitLocker:
        return DriveText::tr("Locked (BitLocker)");
    case DriveStatus::error:
        return DriveText::tr("Needs attention");
    }
    return QString();
}

std::optional<QString> Drive::readOnlyReasonText() const
{
    return readOnlyReasonText(loadWriteGate());
}

std::optional<QString> Drive::readOnlyReasonText(const WriteGate &gate) const
{
    // The state explains a read-only mount just where our host serves the volume; for a system
    // mount or none there is no reason to give, and callers need a sentence of their own.
    if (mounter != Mounter::corvane)
        return std::nullopt;
    const std::string name = appDisplayName();
    switch (state) {
    case VolumeState::readOnlyRequested:
        // Anything but true in the gate counts as writing switched off. With it on, or without
        // BitLocker, the same state means the user asked for read-only.
        if ((bitLocker & 1) && gate.bitLockerWrite != true)
            return DriveText::tr("BitLocker drives are opened read-only. Writing to them is experimental: it can be switched on in Settings.");
        return DriveText::tr("Mounted read-only as requested.");
    case VolumeState::readOnlyDirty:
        return DriveText::tr("This volume is marked as needing a check, usually because it was unplugged without being ejected. It is read-only until it is checked: here with “Check and repair”, or on Windows with “chkdsk /f”.");
    case VolumeState::readOnlyHibernated:
        return DriveText::tr("Windows is hibernated or used Fast Startup on this volume. Start Windows, choose Restart (not Shut down), or turn off Fast Startup, then try again.");
    case VolumeState::readOnlyDevice:
        return DriveText::tr("The device itself is write-protected.");
    case VolumeState::readOnlyUnsupported:
        return DriveText::tr("This volume uses an NTFS variant %1 does not write to.").arg(QString::fromStdString(name));
    case VolumeState::writeError:
        return DriveText::tr("A write to this drive failed. Run “chkdsk /f” on Windows before trusting its contents.");
    case VolumeState::readOnlyDamaged:
        return DriveText::tr("This drive was not ejected last time, and the check found damage that only Windows can repair. Nothing was changed. Run “chkdsk /f” on it from Windows.");
    case VolumeState::unknown:
    case VolumeState::readWrite:
    case VolumeState::lockedBitLocker:
        break;
    }
    return std::nullopt;
}

QString Drive::fileSystemLabel() const
{
    const QString name = fileSystemDisplayName(info);
    if (!(bitLocker & 1))
        return name;
    // Keeps the word from showing twice: "NTFS" becomes "BitLocker · NTFS", while an empty name or
    // one that already contains BitLocker gives plain "BitLocker".
    if (name.isEmpty() || name.contains(QLatin1String("BitLocker")))
        return QStringLiteral("BitLocker");
    return QStringLiteral("BitLocker · ") + name;
}

double Drive::usedFraction() const
{
    if (mounter == Mounter::none)
        return 0;
    const int64_t capacity = totalBytes > 0 ? totalBytes : info.mediaSize;
    if (capacity <= 0)
        return 0;
    // With 1000 bytes in total and 250 free, 750 are used and the result is 0.75. Free space above
    // the capacity gives a negative difference, which the next test turns into 0.
    const int64_t used = capacity - freeBytes;
    if (used <= 0)
        return 0;
    return std::clamp(static_cast<double>(used) / static_cast<double>(capacity), 0.0, 1.0);
}

QString Drive::volumeKey() const
{
    // The leading :: is needed: inside the class the plain name finds this member, which takes no
    // argument, and not the function of disk_monitor.h.
    return ::volumeKey(info);
}

int64_t Drive::capacityBytes() const
{
    return totalBytes > 0 ? totalBytes : info.mediaSize;
}

int64_t Drive::usedBytes() const
{
    return std::max<int64_t>(0, capacityBytes() - freeBytes);
}

bool Drive::isBitLocker() const
{
    return bitLockerIsBitLocker(bitLocker);
}

bool Drive::protectorsKnown() const
{
    return bitLockerProtectors(bitLocker) != 0;
}

bool Drive::hasPassword() const
{
    return (bitLockerProtectors(bitLocker) & NTFS_BDE_PROT_PASSWORD) != 0;
}

bool Drive::hasRecoveryKey() const
{
    return (bitLockerProtectors(bitLocker) & NTFS_BDE_PROT_RECOVERY) != 0;
}

bool Drive::suspended() const
{
    return (bitLockerProtectors(bitLocker) & NTFS_BDE_PROT_CLEAR) != 0;
}

bool Drive::unlockable() const
{
    // Unknown protectors count as unlockable, so the user may still try; the answer is false just
    // when protectors are known and none of them is a password, a recovery key or a suspended one.
    return !protectorsKnown() || hasPassword() || hasRecoveryKey() || suspended();
}

QString percentShownText(double fraction)
{
    if (!std::isfinite(fraction))
        return QStringLiteral("–");
    return QString::fromStdString(percentText(fraction));
}

ExtensionState extensionStateOf(const std::optional<QList<std::pair<QString, bool>>> &modules)
{
    if (!modules)
        return ExtensionState::unknown;
    // A list without our identifier, even an empty one, means not installed; unknown is kept for a
    // list that could not be had. If the identifier occurs twice, the later entry wins.
    ExtensionState state = ExtensionState::notInstalled;
    for (const auto &[identifier, enabled] : *modules)
        if (identifier == QLatin1String("ca.tevo.corvane.fs"))
            state = enabled ? ExtensionState::enabled : ExtensionState::disabled;
    return state;
}

QCoro::Task<std::optional<Capacity>> measureCapacity(QString path)
{
    // Shared, because the pool takes a copyable function and QPromise can only be moved. The
    // lambda's share also keeps the promise alive until the read ends, even if the waiting
    // coroutine is gone.
    auto promise = std::make_shared<QPromise<std::optional<Capacity>>>();
    QFuture<std::optional<Capacity>> future = promise->future();
    promise->start();
    capacityPool().start([promise, path] {
        struct statvfs st;
        std::optional<Capacity> result;
        if (statvfs(path.toLocal8Bit().constData(), &st) == 0) {
            // statvfs counts blocks in f_frsize units, with f_bsize standing in when that is 0:
            // 1000 blocks of 4096 give 4096000 bytes. f_bavail leaves out blocks reserved for
            // root, so those count as used.
            const uint64_t unit = st.f_frsize ? st.f_frsize : st.f_bsize;
            result = Capacity{static_cast<int64_t>(st.f_blocks * unit), static_cast<int64_t>(st.f_bavail * unit)};
        }
        // Added on failure too, as an empty optional: result() below needs one stored result.
        promise->addResult(result);
        promise->finish();
    });
    co_await future;
    co_return future.result();
}
