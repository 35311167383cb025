/*
 * app_model_items.cpp -- the model as the views read it: each drive, disk
 * and recent eject as a map, and the list models that carry them.
 */
#include "app_model.h"

#include <QDir>

namespace {

// These names are what the views compare against, so renaming one changes the contract with them.
// The switch has no default, which lets a compiler's switch warning point at an enumerator added
// later.
const char *statusName(DriveStatus::Kind kind)
{
    switch (kind) {
    case DriveStatus::working: return "working";
    case DriveStatus::readWrite: return "readWrite";
    case DriveStatus::readOnly: return "readOnly";
    case DriveStatus::systemReadOnly: return "systemReadOnly";
    case DriveStatus::unmounted: return "unmounted";
    case DriveStatus::lockedBitLocker: return "lockedBitLocker";
    case DriveStatus::error: return "error";
    }
    // Reached only by a value outside the enumeration's named cases.
    return "unmounted";
}

const char *mounterName(Mounter m)
{
    switch (m) {
    case Mounter::none: return "none";
    case Mounter::corvane: return "corvane";
    case Mounter::system: return "system";
    }
    return "none";
}

// Gives the finer state behind the "state" key, separate from the "status" that statusName()
// spells. A value outside the cases becomes "unknown".
const char *volumeStateName(VolumeState state)
{
    switch (state) {
    case VolumeState::unknown: return "unknown";
    case VolumeState::readWrite: return "readWrite";
    case VolumeState::readOnlyRequested: return "readOnlyRequested";
    case VolumeState::readOnlyDirty: return "readOnlyDirty";
    case VolumeState::readOnlyHibernated: return "readOnlyHibernated";
    case VolumeState::readOnlyDevice: return "readOnlyDevice";
    case VolumeState::readOnlyUnsupported: return "readOnlyUnsupported";
    case VolumeState::writeError: return "writeError";
    case VolumeState::readOnlyDamaged: return "readOnlyDamaged";
    case VolumeState::lockedBitLocker: return "lockedBitLocker";
    }
    return "unknown";
}

} // namespace

// Flattens one drive into the map its views read. Optional values become an empty string, except
// the speed, which becomes an invalid QVariant. The map is a snapshot: a later change to the drive
// or the settings shows only once the map is built again.
QVariantMap AppModel::driveItem(const Drive &d) const
{
    // Taken once, so that "status" and "statusText" describe the same state.
    const DriveStatus status = d.status();
    QVariantMap m;
    m.insert(QStringLiteral("bsdName"), d.info.bsdName);
    m.insert(QStringLiteral("name"), shownName(d.info));
    // "deviceName" carries the device path; the info's own deviceName field goes out as "model"
    // below. diskItem() follows the same naming.
    m.insert(QStringLiteral("deviceName"), d.info.devicePath);
    m.insert(QStringLiteral("status"), QLatin1String(statusName(status.kind)));
    m.insert(QStringLiteral("statusText"), statusLabel(status));
    m.insert(QStringLiteral("mounter"), QLatin1String(mounterName(d.mounter)));
    m.insert(QStringLiteral("readOnly"), d.mountedReadOnly);
    m.insert(QStringLiteral("readOnlyReason"), d.readOnlyReasonText().value_or(QString()));
    m.insert(QStringLiteral("usedFraction"), d.usedFraction());
    // The cast gives QVariant a fixed signed 64-bit type whatever integer type the field has.
    m.insert(QStringLiteral("totalBytes"), static_cast<qint64>(d.totalBytes));
    m.insert(QStringLiteral("freeBytes"), static_cast<qint64>(d.freeBytes));
    m.insert(QStringLiteral("mountPath"), d.info.mountPath.value_or(QString()));
    m.insert(QStringLiteral("volumeKey"), d.volumeKey());
    m.insert(QStringLiteral("fileSystem"), d.fileSystemLabel());
    {
        /* the mount point as people read it: the home folder as "~" */
        QString shown = d.info.mountPath.value_or(QString());
        const QString home = QDir::homePath();
        // The slash keeps a sibling folder from matching: with home "/home/ann", "/home/ann/usb"
        // becomes "~/usb" while "/home/annex" stays whole. A home of "/" is left out, or the root
        // mount itself would be shown as "~".
        if (!shown.isEmpty() && home != QLatin1String("/") && (shown == home || shown.startsWith(home + QLatin1Char('/'))))
            shown = QLatin1Char('~') + shown.mid(home.size());
        m.insert(QStringLiteral("mountPathShown"), shown);
    }
    m.insert(QStringLiteral("volumeName"), d.info.volumeName);
    m.insert(QStringLiteral("model"), d.info.deviceName);
    m.insert(QStringLiteral("protocol"), d.info.deviceProtocol);
    m.insert(QStringLiteral("mediaSize"), static_cast<qint64>(d.info.mediaSize));
    m.insert(QStringLiteral("isInternal"), d.info.isInternal);
    m.insert(QStringLiteral("isEjectable"), d.info.isEjectable);
    m.insert(QStringLiteral("isRotational"), isRotational(d.info));
    m.insert(QStringLiteral("state"), QLatin1String(volumeStateName(d.state)));
    m.insert(QStringLiteral("activity"), d.activity ? activityText(*d.activity) : QString());
    // An empty string means no problem. Only needsAccess has a name of its own; every other kind
    // is "failed", with the details left to "problemText".
    m.insert(QStringLiteral("problem"), !d.problem ? QString()
                                        : d.problem->kind == DriveProblem::needsAccess ? QStringLiteral("needsAccess")
                                                                                      : QStringLiteral("failed"));
    m.insert(QStringLiteral("problemText"), d.problem ? d.problem->text : QString());
    m.insert(QStringLiteral("repairs"), static_cast<qint64>(d.repairs));
    m.insert(QStringLiteral("bitLocker"), static_cast<qint64>(d.bitLocker));
    // Follows the mounter and not the mount path, so "mounted" can be true while "mountPath" is
    // empty.
    m.insert(QStringLiteral("mounted"), d.mounter != Mounter::none);
    m.insert(QStringLiteral("busy"), d.activity.has_value());
    m.insert(QStringLiteral("capacityBytes"), static_cast<qint64>(d.capacityBytes()));
    m.insert(QStringLiteral("usedBytes"), static_cast<qint64>(d.usedBytes()));
    m.insert(QStringLiteral("isBitLocker"), d.isBitLocker());
    m.insert(QStringLiteral("protectorsKnown"), d.protectorsKnown());
    m.insert(QStringLiteral("hasPassword"), d.hasPassword());
    m.insert(QStringLiteral("hasRecoveryKey"), d.hasRecoveryKey());
    m.insert(QStringLiteral("suspended"), d.suspended());
    m.insert(QStringLiteral("unlockable"), d.unlockable());
    /* the disk as the tools' menus describe it */
    m.insert(QStringLiteral("info"), diskItem(d.info));
    // The user's lists and speeds are looked up by volume key, not by device name, and the match
    // is exact, letter case included.
    const QString key = d.volumeKey();
    m.insert(QStringLiteral("keptReadOnly"), settings_.readOnlyDrives().contains(key));
    m.insert(QStringLiteral("keptAwake"), settings_.awakeDrives().contains(key));
    const std::optional<std::pair<double, double>> speed = settings_.driveSpeed(key);
    // driveSpeed() gives a pair only when both numbers are known, so a view finds either both
    // "write" and "read" or an invalid value.
    m.insert(QStringLiteral("speed"), speed ? QVariant(QVariantMap{{QStringLiteral("write"), speed->first},
                                                                   {QStringLiteral("read"), speed->second}})
                                            : QVariant());
    return m;
}

// Names the same keys that driveItem() inserts. The two are kept in step by hand: a key added,
// renamed or dropped in one needs the same change in the other.
QList<QByteArray> AppModel::driveItemFields()
{
    return {"bsdName", "name", "deviceName", "status", "statusText", "mounter", "readOnly", "readOnlyReason",
            "usedFraction", "totalBytes", "freeBytes", "mountPath", "mountPathShown", "volumeKey", "fileSystem",
            "volumeName", "model", "protocol", "mediaSize", "isInternal", "isEjectable", "isRotational", "state",
            "activity", "problem", "problemText", "repairs", "bitLocker", "mounted", "busy", "capacityBytes",
            "usedBytes", "isBitLocker", "protectorsKnown", "hasPassword", "hasRecoveryKey", "suspended",
            "unlockable", "info", "keptReadOnly", "keptAwake", "speed"};
}

// Rebuilds every item in the order of drives_ and hands the list over in one call. Kept-read-only,
// kept-awake and speed values come from the settings, so a change there reaches the model only
// through another run.
void AppModel::publishDrives()
{
    QList<QVariantMap> items;
    items.reserve(drives_.size());
    // as_const keeps the loop from detaching an implicitly shared Qt container.
    for (const Drive &d : std::as_const(drives_))
        items << driveItem(d);
    driveModel_.setItems(items);
}

void AppModel::publishEjected()
{
    QList<QVariantMap> items;
    // The id goes out as text without braces, so anything that hands it back must parse or compare
    // it in that form.
    for (const EjectedDrive &e : std::as_const(ejected_))
        items << QVariantMap{{QStringLiteral("id"), e.id.toString(QUuid::WithoutBraces)},
                             {QStringLiteral("name"), e.name},
                             {QStringLiteral("deviceName"), e.deviceName},
                             {QStringLiteral("clean"), e.clean},
                             {QStringLiteral("date"), e.date}};
    // The model is filled before the signal, so a slot that reads it on ejectedChanged finds the
    // new list.
    ejectedModel_.setItems(items);
    emit ejectedChanged();
}

// Spells the state for the views; a value outside the cases reads as "unknown", like the state of
// that name.
QString AppModel::extensionStateName() const
{
    switch (extensionState_) {
    case ExtensionState::unknown: return QStringLiteral("unknown");
    case ExtensionState::notInstalled: return QStringLiteral("notInstalled");
    case ExtensionState::disabled: return QStringLiteral("disabled");
    case ExtensionState::enabled: return QStringLiteral("enabled");
    }
    return QStringLiteral("unknown");
}

// Works from the DiskInfo alone and so leaves out what depends on settings or on other disks;
// publishToolDisks() adds that. driveItem() nests the same map under "info". Some spellings differ
// between the two maps: "rotational" and "deviceProtocol" here are "isRotational" and "protocol"
// there.
QVariantMap AppModel::diskItem(const DiskInfo &d)
{
    return QVariantMap{{QStringLiteral("bsdName"), d.bsdName},
                       {QStringLiteral("wholeBSDName"), d.wholeBSDName},
                       {QStringLiteral("deviceName"), d.devicePath},
                       {QStringLiteral("model"), d.deviceName},
                       {QStringLiteral("volumeName"), d.volumeName},
                       {QStringLiteral("fileSystem"), fileSystemDisplayName(d)},
                       {QStringLiteral("mediaSize"), static_cast<qint64>(d.mediaSize)},
                       {QStringLiteral("isWhole"), d.isWhole},
                       {QStringLiteral("isInternal"), d.isInternal},
                       {QStringLiteral("mountPath"), d.mountPath.value_or(QString())},
                       {QStringLiteral("volumeKind"), d.volumeKind},
                       {QStringLiteral("mediaContent"), d.mediaContent},
                       {QStringLiteral("deviceProtocol"), d.deviceProtocol},
                       {QStringLiteral("volumeKey"), volumeKey(d)},
                       {QStringLiteral("rotational"), isRotational(d)}};
}

// The fifteen keys of diskItem() followed by the three that publishToolDisks() adds. A change to
// either place has to be repeated here.
QList<QByteArray> AppModel::toolDiskItemFields()
{
    return {"bsdName", "wholeBSDName", "deviceName", "model", "volumeName", "fileSystem", "mediaSize", "isWhole",
            "isInternal", "mountPath", "volumeKind", "mediaContent", "deviceProtocol", "volumeKey", "rotational",
            "systemDisk", "isNTFS", "keptAwake"};
}

void AppModel::publishToolDisks()
{
    QList<QVariantMap> items;
    items.reserve(toolDisks_.size());
    for (const DiskInfo &d : std::as_const(toolDisks_)) {
        // Starts from the shared map and adds the three values that need more than the DiskInfo or
        // that only the tools' list carries.
        QVariantMap m = diskItem(d);
        m.insert(QStringLiteral("systemDisk"), onSystemDisk(d));
        m.insert(QStringLiteral("isNTFS"), isNTFSVolume(d));
        m.insert(QStringLiteral("keptAwake"), settings_.awakeDrives().contains(volumeKey(d)));
        items << m;
    }
    toolDiskModel_.setItems(items);
}

// A partition is judged by the disk it lies on: the entry whose bsdName equals the partition's
// wholeBSDName is looked up and its kernel name is sought in systemDisks_.
bool AppModel::onSystemDisk(const DiskInfo &d) const
{
    // With no system disk known the answer is false for every disk, so false does not prove that a
    // disk is unrelated to the system.
    if (systemDisks_.isEmpty())
        return false;
    for (const DiskInfo &other : monitor_.allDisks()) {
        // systemDisks_ is searched by the name without its five-character prefix: "/dev/sda" is
        // looked up as "sda". The first fitting entry settles the answer.
        if (other.bsdName == d.wholeBSDName && other.devicePath.startsWith(QLatin1String("/dev/")))
            return systemDisks_.contains(other.devicePath.mid(5));
    }
    // No entry with a "/dev/" path was found for the whole disk, so the disk's own name is tried.
    // A path outside "/dev/" gives false.
    return d.devicePath.startsWith(QLatin1String("/dev/")) && systemDisks_.contains(d.devicePath.mid(5));
}
QVariantMap AppModel::pulledVolumeItems() const
{
    QVariantMap out;
    // Copies the entries into a QVariantMap, the form in which QML can read them by key.
    for (auto it = pulledVolumes_.cbegin(); it != pulledVolumes_.cend(); ++it)
        out.insert(it.key(), it.value());
    return out;
}

QVariant AppModel::bitLockerPromptItem() const
{
    // An invalid QVariant stands for no open prompt; otherwise the view gets the same map as for
    // any listed drive.
    if (!bitLockerPrompt_)
        return QVariant();
    return driveItem(*bitLockerPrompt_);
}
