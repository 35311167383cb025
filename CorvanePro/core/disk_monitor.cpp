/*
 * disk_monitor.cpp -- disk records, the monitor and the disk actions.
 */
#include "disk_monitor.h"

#include "app_name.h"
#include "texts.h"
#include "volume.h"

#include <QCoreApplication>

namespace {

/* This file's texts; French and Spanish in the catalogue under "DiskMonitor". */
struct DiskMonitorText {
    Q_DECLARE_TR_FUNCTIONS(DiskMonitor)
};

} // namespace

QString volumeKey(const DiskInfo &info)
{
    return QString::fromStdString(::volumeKey(info.volumeUUID.toStdString(), info.volumeName.toStdString(),
                                              static_cast<uint64_t>(info.mediaSize)));
}

bool isNTFSVolume(const DiskInfo &info)
{
    // A known file system kind decides alone. The partition content is consulted only when the
    // kind is empty, because that partition type is also used for exFAT: kind "exfat" with content
    // "Windows_NTFS" is not NTFS.
    const QString k = info.volumeKind.toLower();
    if (k.contains(QLatin1String("ntfs")) || k == QLatin1String("corvane"))
        return true;
    if (!k.isEmpty())
        return false;
    return info.mediaContent == QLatin1String("Windows_NTFS");
}

bool isRotational(const DiskInfo &info)
{
    // The order of the tests is the rule. Solid state, removable and virtual disks are ruled out
    // first, then disk images by name, even if their medium says "Rotational". That medium in turn
    // outranks the word list, so a rotational disk named "SSD dock" gives true.
    if (info.mediumType == QLatin1String("Solid State") || info.isRemovableMedia ||
        info.deviceProtocol == QLatin1String("Virtual Interface"))
        return false;
    const QString name = info.deviceName.toLower();
    if (name.contains(QLatin1String("disk image")))
        return false;
    if (info.mediumType == QLatin1String("Rotational"))
        return true;
    // The words must be lower case, as the name was lowered. "sd " keeps its space so that it
    // matches "sd reader" but not every name with those two letters in it. A name matching none
    // counts as rotational.
    for (const char *word : {"ssd", "flash", "nvme", "solid", "card", "sd ", "thumb", "stick"})
        if (name.contains(QLatin1String(word)))
            return false;
    return true;
}

QString fileSystemDisplayName(const DiskInfo &info)
{
    // Asked first so that the kind "corvane", and a partition without a kind but with NTFS
    // content, are both shown as NTFS.
    if (isNTFSVolume(info))
        return QStringLiteral("NTFS");
    const QString k = info.volumeKind.toLower();
    if (k == QLatin1String("exfat"))
        return QStringLiteral("exFAT");
    if (k == QLatin1String("msdos")) {
        // The kind is the same for all FAT sizes, so the size is searched for in the volume type;
        // without a match the plain "FAT" is used.
        const QString t = info.volumeType.toUpper();
        for (const char *fat : {"FAT32", "FAT16", "FAT12"})
            if (t.contains(QLatin1String(fat)))
                return QLatin1String(fat);
        return QStringLiteral("FAT");
    }
    if (k == QLatin1String("apfs"))
        return QStringLiteral("APFS");
    if (k == QLatin1String("hfs"))
        return DiskMonitorText::tr("Mac OS Extended (HFS+)");
    if (k == QLatin1String("udf"))
        return QStringLiteral("UDF");
    if (k == QLatin1String("cd9660"))
        return QStringLiteral("ISO 9660");
    // An unlisted kind is shown in its own spelling, not in the lowered form used for comparing.
    if (!k.isEmpty())
        return info.volumeKind;
    // Reached only with an empty kind: an EFI partition whose kind reads "msdos" has already been
    // named as FAT above.
    if (info.mediaContent == QLatin1String("EFI") ||
        info.mediaContent.toUpper() == QLatin1String("C12A7328-F81F-11D2-BA4B-00A0C93EC93B"))
        return QStringLiteral("EFI");
    return DiskMonitorText::tr("Unformatted");
}

QString noLongerConnectedText()
{
    return DiskMonitorText::tr("The drive is no longer connected.");
}

QString dissentText(const DiskDissent &dissent)
{
    // A text supplied with the refusal wins over the status, whatever the status is.
    if (!dissent.statusString.isEmpty())
        return dissent.statusString;
    switch (dissent.status) {
    case DiskStatus::notMounted:
        return DiskMonitorText::tr("The drive is not mounted.");
    case DiskStatus::notPermitted:
        return DiskMonitorText::tr("The system did not allow it.");
    case DiskStatus::busy:
        return DiskMonitorText::tr("The drive is in use by another app.");
    case DiskStatus::unsupported:
        return DiskMonitorText::tr("The system has no checker for this file system.");
    case DiskStatus::notRepaired:
        return DiskMonitorText::tr("The check found damage that could not be repaired.");
    default:
        break;
    }
    // Eight digits, padded with zeros. Upper-casing also turns the prefix into "0X", which is then
    // put back: status 49168 goes from "0x0000c010" through "0X0000C010" to "0x0000C010". X is no
    // hex digit, so only the prefix can match.
    const QString code = QStringLiteral("0x%1").arg(dissent.status, 8, 16, QLatin1Char('0')).toUpper().replace(
        QStringLiteral("0X"), QStringLiteral("0x"));
    return DiskMonitorText::tr("The system refused (error %1).")
        .arg(code);
}

/* ---- the monitor ---- */

DiskMonitor::DiskMonitor(DiskSource &source, QObject *parent) : QObject(parent), source_(source) {}

void DiskMonitor::start()
{
    // A second call must not connect again, or each signal would be handled twice.
    if (started_)
        return;
    // Connected before the source starts, so that disks described during its start are not missed.
    // If the start fails the connections are undone and started_ stays false, which lets a later
    // call try again.
    connect(&source_, &DiskSource::described, this, &DiskMonitor::described);
    connect(&source_, &DiskSource::disappeared, this, &DiskMonitor::disappeared);
    started_ = source_.start();
    if (!started_)
        disconnect(&source_, nullptr, this, nullptr); /* silent, as without a disk service */
}

bool DiskMonitor::record(const DiskInfo &info)
{
    // The result tells whether anything changed; a description equal to the known one returns
    // false, so that callers do not announce it.
    auto known = allDisks_.constFind(info.bsdName);
    if (known != allDisks_.constEnd()) {
        const DiskInfo &was = known.value();
        if (was == info)
            return false;
        /* A disk pulled while mounted may be described once more as it goes,
         * its file system no longer readable. The list takes that as it is
         * (a loop device let go stays as an empty one), but the volume that
         * was mounted there is kept for the notice of its removal. */
        if (info.volumeUUID.isEmpty() && info.volumeName.isEmpty() && was.mountPath &&
            (!was.volumeUUID.isEmpty() || !was.volumeName.isEmpty()))
            lastMounted_.insert(info.bsdName, was);
        else if (!info.volumeUUID.isEmpty() || !info.volumeName.isEmpty())
            lastMounted_.remove(info.bsdName);
    }
    // Must follow the block above, where "was" refers to the entry overwritten here.
    allDisks_.insert(info.bsdName, info);
    // disks_ is kept as the NTFS part of allDisks_. A volume reformatted from NTFS to exFAT leaves
    // it here while staying in the full list.
    if (isNTFSVolume(info))
        disks_.insert(info.bsdName, info);
    else
        disks_.remove(info.bsdName);
    return true;
}

void DiskMonitor::described(const DiskInfo &info)
{
    if (record(info) && onChange)
        onChange();
}

void DiskMonitor::disappeared(const QString &bsdName)
{
    disks_.remove(bsdName);
    // A name that was never recorded, or has already gone, ends here without either callback.
    auto known = allDisks_.find(bsdName);
    if (known == allDisks_.end())
        return;
    // Copied out first, since erasing ends the life of the entry.
    DiskInfo removed = known.value();
    allDisks_.erase(known);
    // Taking also removes the kept record, so a later disk given the same name cannot inherit it.
    const DiskInfo mounted = lastMounted_.take(bsdName); /* empty when none was kept */
    // The kept volume stands in only if the last description still had a mount path but no
    // identity. After a regular unmount the path is gone, so no removal notice follows.
    if (!mounted.bsdName.isEmpty() && removed.mountPath && removed.volumeUUID.isEmpty() && removed.volumeName.isEmpty())
        removed = mounted;
    /* A whole disk with a mount path is a volume too: a stick formatted
     * without a partition table. */
    if (removed.mountPath && !removed.isInternal && onUnsafeRemoval)
        onUnsafeRemoval(removed);
    // Both callbacks come after the maps are updated, so a handler that reads them no longer finds
    // the disk.
    if (onChange)
        onChange();
}

void DiskMonitor::rescan()
{
    if (!started_)
        return;
    bool changed = false;
    // The names are copied because record() writes to allDisks_ during the loop. A disk that can
    // no longer be described is left as it is; its entry goes in disappeared(). However many disks
    // changed, onChange is called once.
    const QStringList names = allDisks_.keys();
    for (const QString &name : names) {
        if (std::optional<DiskInfo> info = source_.describe(name); info && record(*info))
            changed = true;
    }
    if (changed && onChange)
        onChange();
}

std::optional<DiskDissent> DiskMonitor::approveMount(const DiskInfo &info) const
{
    // No value means the mount may go ahead. Only the exact kind "ntfs" is held back, a narrower
    // test than isNTFSVolume: a volume of kind "corvane" passes even while mounts are held.
    if (!holdSystemMounts || info.volumeKind.toLower() != QLatin1String("ntfs"))
        return std::nullopt;
    return DiskDissent{DiskStatus::notPermitted,
                       QString::fromStdString(appDisplayName()) + QStringLiteral(" mounts this volume read/write.")};
}

/* ---- actions ---- */

QCoro::Task<std::optional<QString>> DiskActions::unmount(QString bsdName, bool whole)
{
    std::optional<DiskInfo> info = source_.describe(bsdName);
    if (!info)
        co_return noLongerConnectedText();
    // For a single volume every refusal is reported, including "not mounted"; the whole-disk path
    // below passes over that one.
    if (!whole) {
        std::optional<DiskDissent> d = co_await control_.unmount(*info);
        if (d)
            co_return dissentText(*d);
        co_return std::nullopt;
    }
    const QList<DiskInfo> volumes = source_.volumesOf(info->wholeBSDName);
    // The list is taken once, before any waiting. The first real refusal ends the loop, and
    // volumes unmounted before it stay unmounted.
    for (const DiskInfo &volume : volumes) {
        if (!volume.mountPath)
            continue;
        // A volume may have been unmounted by others since the list was taken; that answer serves
        // the purpose and is not an error.
        std::optional<DiskDissent> d = co_await control_.unmount(volume);
        if (d && d->status != DiskStatus::notMounted)
            co_return dissentText(*d);
    }
    co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> DiskActions::eject(QString wholeBSDName)
{
    // Every volume has to be unmounted before power is cut, so one refusal leaves the disk powered
    // and is handed on as the answer.
    std::optional<QString> refused = co_await unmount(wholeBSDName, true);
    if (refused)
        co_return refused;
    // Described afresh, because the disk may have changed or gone during the unmounting.
    std::optional<DiskInfo> disk = source_.describe(wholeBSDName);
    if (!disk)
        co_return std::nullopt; /* gone: as good as ejected */
    co_await control_.powerOff(*disk);
    co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> DiskActions::checkAndRepair(QString bsdName)
{
    std::optional<DiskInfo> info = source_.describe(bsdName);
    if (!info)
        co_return noLongerConnectedText();
    // Noted before the unmount, as it decides whether the volume is mounted again at the end.
    const bool wasMounted = info->mountPath.has_value();
    if (wasMounted) {
        std::optional<DiskDissent> d = co_await control_.unmount(*info);
        if (d && d->status != DiskStatus::notMounted)
            co_return dissentText(*d);
    }
    // The answer is held back until the volume is mounted again, so that a failed check does not
    // leave a formerly mounted volume unmounted without an attempt to restore it.
    std::optional<DiskDissent> checked = co_await control_.checkAndRepair(*info);
    /* back where it was, checked or not */
    if (wasMounted)
        co_await control_.mount(*info);
    if (checked)
        co_return dissentText(*checked);
    co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> DiskActions::mount(QString bsdName, bool)
{
    std::optional<DiskInfo> info = source_.describe(bsdName);
    if (!info)
        co_return noLongerConnectedText();
    // Here each refusal is passed on as text; an empty result means the mount was accepted.
    std::optional<DiskDissent> d = co_await control_.mount(*info);
    if (d)
        co_return dissentText(*d);
    co_return std::nullopt;
}
