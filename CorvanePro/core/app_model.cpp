/*
 * app_model.cpp -- the application model: drive list refresh, the tick,
 * the extension check and takeover, unplugged drives.
 */
#include "app_model.h"

#include "app_name.h"
#include "detach.h"
#include "notifications.h"
#include "notify_channel.h"
#include "texts.h"
#include "write_gate.h"

#include <QCoreApplication>
#include <QDir>
#include <QMetaObject>

#include <algorithm>
#include <utility>

using namespace std::chrono_literals;

namespace {

/* This file's texts; French and Spanish in the catalogue under "AppModel". */
struct AppModelText {
    // Gives the struct a static tr() with the context "AppModel", so the free functions below can
    // translate without an object.
    Q_DECLARE_TR_FUNCTIONS(AppModel)
};

/* Compares names with runs of digits by value, letters without case. */
int naturalCompare(const QString &a, const QString &b)
{
    int i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (a[i].isDigit() && b[j].isDigit()) {
            // Leading zeros are skipped so that runs compare by value: "sdb007" and "sdb7" are
            // level here.
            int si = i, sj = j;
            while (si < a.size() && a[si] == QLatin1Char('0'))
                si++;
            while (sj < b.size() && b[sj] == QLatin1Char('0'))
                sj++;
            int ei = si, ej = sj;
            while (ei < a.size() && a[ei].isDigit())
                ei++;
            while (ej < b.size() && b[ej].isDigit())
                ej++;
            // Without leading zeros the longer run is the larger number, so "sdb2" comes before
            // "sdb10". Nothing is converted to an integer, so a long run cannot overflow.
            if (ei - si != ej - sj)
                return (ei - si) < (ej - sj) ? -1 : 1;
            int c = QStringView(a).mid(si, ei - si).compare(QStringView(b).mid(sj, ej - sj));
            if (c != 0)
                return c < 0 ? -1 : 1;
            i = ei;
            j = ej;
            continue;
        }
        const QChar ca = a[i].toCaseFolded(), cb = b[j].toCaseFolded();
        if (ca != cb)
            return ca < cb ? -1 : 1;
        i++;
        j++;
    }
    if (i < a.size() || j < b.size())
        return i < a.size() ? 1 : -1;
    // Names that differ in letter case or leading zeros alone end up here as equal; a caller that
    // needs a strict order has to break the tie itself.
    return 0;
}

bool isEFIPartition(const DiskInfo &info)
{
    // The content may be given as a short name or as the partition type GUID of an EFI system
    // partition. The GUID is matched in either case, the short name exactly.
    return info.mediaContent == QLatin1String("EFI") ||
           info.mediaContent.toUpper() == QLatin1String("C12A7328-F81F-11D2-BA4B-00A0C93EC93B");
}

/* Starts a coroutine nobody waits for; it runs to its end on its own. */
} // namespace

void sortDisksByBSDName(QList<DiskInfo> &disks)
{
    std::stable_sort(disks.begin(), disks.end(), [](const DiskInfo &a, const DiskInfo &b) {
        int c = naturalCompare(a.bsdName, b.bsdName);
        // The plain comparison breaks ties of the natural one, so that "sdb01" and "sdb1" have a
        // fixed order whatever order they arrive in.
        return c != 0 ? c < 0 : a.bsdName < b.bsdName;
    });
}

QString unpluggedTitle(const QString &name)
{
    return AppModelText::tr("“%1” was unplugged without being ejected").arg(name);
}

QString unpluggedBody()
{
    return AppModelText::tr("Something being written may be incomplete. The next time it is plugged in, %1 checks it "
                            "or offers to. Use Eject before unplugging.")
        .arg(QString::fromStdString(appDisplayName()));
}

/* ---- life ------------------------------------------------------------------ */

AppModel::AppModel(AppSettings &settings, AppModelServices services, QObject *parent)
    : QObject(parent), settings_(settings), services_(std::move(services)), monitor_(services_.disks),
      driveModel_("bsdName", driveItemFields(), this),
      ejectedModel_("id", {"id", "name", "deviceName", "clean", "date"}, this),
      toolDiskModel_("bsdName", toolDiskItemFields(), this)
{
    const QVariant stored = settings_.defaults().value(QLatin1String(DefaultsKey::pulledVolumes));
    if (stored.typeId() == QMetaType::QVariantMap) {
        const QVariantMap map = stored.toMap();
        // The stored map is taken whole or not at all: a single value that is not a string leaves
        // the list empty.
        bool texts = std::all_of(map.cbegin(), map.cend(), [](const QVariant &v) { return v.typeId() == QMetaType::QString; });
        if (texts)
            for (auto it = map.cbegin(); it != map.cend(); ++it) {
                pulledVolumes_.insert(it.key(), it.value().toString());
                // The stored map is sorted by key and does not keep the order of unplugging, so
                // after a start the trimming below drops the lowest keys first.
                pulledOrder_ << it.key();
            }
        while (pulledOrder_.size() > kMaxPulledVolumes)
            pulledVolumes_.remove(pulledOrder_.takeFirst());
    }
    settings_.pushDriveSetsToGate();
    /* the drives and tool disks carry what the settings keep for their volumes */
    for (auto changed : {&AppSettings::readOnlyDrivesChanged, &AppSettings::awakeDrivesChanged,
                         &AppSettings::driveSpeedsChanged})
        connect(&settings_, changed, this, &AppModel::publishDrives);
    connect(&settings_, &AppSettings::awakeDrivesChanged, this, &AppModel::publishToolDisks);
}

// The flag is shared with the coroutines, which hold their own copy of the pointer and test it
// after a wait; once it is false they end without touching the model.
AppModel::~AppModel()
{
    *alive_ = false;
    // An empty token stands for a drive whose watch could not be registered, so there is nothing
    // to cancel for it.
    for (const std::optional<int> &token : std::as_const(stateTokens_))
        if (token)
            services_.notify.cancel(*token);
}

void AppModel::start()
{
    if (started_)
        return;
    started_ = true;
    // The callbacks are set before the monitor starts, so that what it reports from its first
    // moment on is not lost.
    monitor_.onUnsafeRemoval = [this](const DiskInfo &info) {
        // Queued onto the model's thread with its own copy of the disk, so the handler does not
        // run inside the monitor's callback.
        QMetaObject::invokeMethod(this, [this, info] { handleUnsafeRemoval(info); }, Qt::QueuedConnection);
    };
    monitor_.onChange = [this] { queueRefresh(); };
    monitor_.start();
    if (services_.tick) {
        timer_ = std::make_unique<QTimer>();
        timer_->setInterval(3000);
        connect(timer_.get(), &QTimer::timeout, this, &AppModel::tick);
        timer_->start();
    }
    checkExtension();
    refreshDrives();
}

QString AppModel::ntfsMountFolder()
{
    static const QString folder = QDir(QDir::homePath()).filePath(QStringLiteral("NTFS"));
    return folder;
}

/* ---- small operations ------------------------------------------------------- */

std::optional<Drive> AppModel::driveForBSDName(const QString &name) const
{
    for (const Drive &d : drives_)
        if (d.info.bsdName == name)
            return d;
    return std::nullopt;
}

// Counts volumes mounted by another driver as well as ours.
int AppModel::mountedCount() const
{
    return static_cast<int>(std::count_if(drives_.cbegin(), drives_.cend(),
                                          [](const Drive &d) { return d.mounter != Mounter::none; }));
}

// A volume of ours whose state is still unknown counts as writable unless the mount table or the
// write gate says read-only.
int AppModel::writableCount() const
{
    return static_cast<int>(std::count_if(drives_.cbegin(), drives_.cend(), [](const Drive &d) {
        return d.mounter == Mounter::corvane && !d.mountedReadOnly && d.state != VolumeState::writeError;
    }));
}

void AppModel::driveRenamed(const QString &bsdName, const QString &name)
{
    std::optional<Drive> drive = driveForBSDName(bsdName);
    if (!drive)
        return;
    // driveFor shows this name in place of the one the system still reports. The UUID ties it to
    // the volume, so another one that later gets the same device name does not inherit it.
    renamed_.insert(bsdName, Renamed{name, drive->info.volumeUUID});
    refreshDrives();
}

void AppModel::clearProblems(const QStringList &bsdNames)
{
    for (const QString &name : bsdNames) {
        // Forgetting that the drive was handled lets the takeover at the end of the refresh below
        // try it once more.
        autoHandled_.remove(name);
        work_.clearProblem(name);
    }
    monitor_.rescan();
    refreshDrives();
}

bool AppModel::setKeepAwake(bool on, const DiskInfo &info)
{
    // The setting is stored first because the keeper's update is given the settings to work from.
    settings_.setAwake(volumeKey(info), on);
    if (!on)
        services_.keeper.stop(info);
    services_.keeper.update(toolDisks_, settings_);
    return true;
}

QCoro::Task<> AppModel::ejectAll()
{
    std::shared_ptr<bool> alive = alive_;
    // The list and the action are copied because both members can change while an eject is
    // awaited.
    const QList<Drive> copy = drives_;
    const std::function<QCoro::Task<>(DiskInfo)> eject = actions_.eject;
    QSet<QString> handled;
    for (const Drive &d : copy) {
        // One eject is asked for per whole disk: with sdb1 and sdb2 both mounted, it is called for
        // the first in the list and the other is passed over.
        if (d.mounter == Mounter::none || handled.contains(d.info.wholeBSDName))
            continue;
        handled.insert(d.info.wholeBSDName);
        if (eject)
            co_await eject(d.info);
        if (!*alive)
            co_return;
    }
}

void AppModel::tick()
{
    /* Where the source reports every change as it happens (udev's events,
     * the mount table's changes) and no volume is mounted, reading every
     * disk again here would find nothing new, and would open a handful of
     * files per block device every three seconds. While a volume is
     * mounted the walk stays: a disk pulled then is noticed through it. */
    const QMap<QString, DiskInfo> &all = monitor_.allDisks();
    const bool mounted = std::any_of(all.cbegin(), all.cend(), [](const DiskInfo &d) { return d.mountPath.has_value(); });
    if (mounted || !services_.disks.reportsEveryChange())
        monitor_.rescan();
    refreshDrives();
    // Repeated at each tick until the extension is found enabled; after that the timer no longer
    // asks.
    if (extensionState_ != ExtensionState::enabled)
        checkExtension();
    // A record is dropped once it is more than 12 seconds old, which at a tick of three seconds
    // means some 12 to 15 seconds after its date.
    const QDateTime cutoff = services_.clock.now().addMSecs(-12000);
    auto old = [&](const EjectedDrive &e) { return e.date < cutoff; };
    if (std::any_of(ejected_.cbegin(), ejected_.cend(), old)) {
        ejected_.removeIf(old);
        publishEjected();
    }
}

// Ends the grace time of an expected removal: for 20 seconds the disk may vanish without a
// warning, after which losing it counts as unplugged again. The name is taken by value because the
// coroutine outlives its caller.
QCoro::Task<> AppModel::releaseExpectedRemoval(QString name)
{
    std::shared_ptr<bool> alive = alive_;
    co_await services_.clock.sleep(20000ms);
    if (*alive)
        expectedRemovals_.remove(name);
}

void AppModel::setBitLockerPrompt(std::optional<Drive> drive)
{
    if (drive == bitLockerPrompt_)
        return;
    bitLockerPrompt_ = std::move(drive);
    emit bitLockerPromptChanged();
}

void AppModel::appendEjected(EjectedDrive record)
{
    ejected_.append(std::move(record));
    publishEjected();
}

/* ---- pulled volumes ----------------------------------------------------------- */

void AppModel::storePulled()
{
    QVariantMap map;
    for (auto it = pulledVolumes_.cbegin(); it != pulledVolumes_.cend(); ++it)
        map.insert(it.key(), it.value());
    settings_.defaults().setValue(QLatin1String(DefaultsKey::pulledVolumes), map);
    emit pulledVolumesChanged();
}

void AppModel::setPulled(const QString &key, const QString &name)
{
    // The key moves to the newest place instead of being listed twice; with a duplicate, trimming
    // the older entry would remove the name while the key is still listed.
    pulledOrder_.removeAll(key);
    pulledOrder_ << key;
    pulledVolumes_.insert(key, name);
    while (pulledOrder_.size() > kMaxPulledVolumes)
        pulledVolumes_.remove(pulledOrder_.takeFirst());
    storePulled();
}

void AppModel::forgetPulled(const QString &volumeKey)
{
    // An unknown key changes nothing, so neither the settings are written nor the signal sent.
    if (!pulledVolumes_.remove(volumeKey))
        return;
    pulledOrder_.removeAll(volumeKey);
    storePulled();
}

void AppModel::handleUnsafeRemoval(const DiskInfo &info)
{
    // Expected removals are kept by whole disk, so one entry silences the warning for all
    // partitions of that disk.
    if (expectedRemovals_.contains(info.wholeBSDName))
        return;
    if (isEFIPartition(info))
        return;
    const QString name = shownName(info);
    // Recorded until the volume is seen mounted read-write again (readOurMount) or forgetPulled is
    // called for it.
    setPulled(volumeKey(info), name);
    const QString title = unpluggedTitle(name);
    const QString body = unpluggedBody();
    emit driveNote(name, body, false, title);
    postNotification(services_.notices, title, body);
    /* the kernel keeps our FUSE mount of the gone disk: let go of it */
    if (driveActions_)
        detach(driveActions_->releasePulled(info));
}

/* ---- the drive list refresh ------------------------------------------------------ */

uint64_t AppModel::readState(const char *kind, const QString &name)
{
    // Registers, reads and cancels in one go, so no token is left behind. A failure gives 0, which
    // callers cannot tell from a published 0 and treat as no information.
    const std::string full = std::string("ca.tevo.corvane.") + kind + "." + name.toStdString();
    int token = 0;
    if (services_.notify.register_check(full, &token) != NOTIFY_OK)
        return 0;
    uint64_t value = 0;
    if (services_.notify.get_state(token, &value) != NOTIFY_OK)
        value = 0;
    services_.notify.cancel(token);
    return value;
}

void AppModel::watch(const QString &name)
{
    int token = 0;
    const std::string full = notifyName(NotifyKind::state, name.toStdString());
    // The refresh is queued and not run here: it cancels and registers watches itself, which
    // should not happen in the middle of a dispatch.
    auto handler = [this](int) { queueRefresh(); };
    if (services_.notify.register_watch(full, handler, &token) == NOTIFY_OK)
        stateTokens_.insert(name, token);
    else
        stateTokens_.insert(name, std::nullopt);
    watchDispatch();
}

void AppModel::watchDispatch()
{
    const int fd = services_.notify.watch_fd();
    // Called after each registration, so a descriptor that appears or changes gets a new notifier,
    // while an unchanged one keeps the notifier it has.
    if (fd < 0 || (watchNotifier_ && watchNotifier_->socket() == fd))
        return;
    watchNotifier_ = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    connect(watchNotifier_.get(), &QSocketNotifier::activated, this, [this] { services_.notify.dispatch(); });
}

void AppModel::queueRefresh()
{
    if (refreshQueued_)
        return;
    // Several changes before the event loop runs again lead to one refresh.
    refreshQueued_ = true;
    QMetaObject::invokeMethod(this, [this] {
        // Cleared before the refresh, so that a change reported while it runs queues another one
        // instead of being lost.
        refreshQueued_ = false;
        refreshDrives();
    }, Qt::QueuedConnection);
}

/* The mount table's entry for a volume: the first whose source is its
 * kernel device, else the first on its mount path. */
static const MountEntry *mountEntryFor(const DiskInfo &disk, const QList<MountEntry> &mounts)
{
    // The whole table is searched by device before the mount path is tried. An empty device path
    // is left out, since it would match an entry with an empty source.
    for (const MountEntry &m : mounts)
        if (!disk.devicePath.isEmpty() && m.source == disk.devicePath)
            return &m;
    if (disk.mountPath)
        for (const MountEntry &m : mounts)
            if (m.mountPoint == *disk.mountPath)
                return &m;
    return nullptr;
}

// Fills in a drive that our driver has mounted. The caller has already set mountedReadOnly from
// the mount table; this method can turn it on but does not turn it off.
void AppModel::readOurMount(Drive &d, const QString &key, const WriteGate &gate, bool &pulledChanged)
{
    const QString name = d.info.bsdName;
    d.mounter = Mounter::corvane;
    // A state that cannot be read or is not a known value becomes unknown, which leaves the
    // read-only question to the write gate below.
    d.state = volumeStateFromRaw(readState("state", name)).value_or(VolumeState::unknown);
    bool gateRule = false;
    switch (d.state) {
    case VolumeState::readOnlyRequested:
    case VolumeState::readOnlyDirty:
    case VolumeState::readOnlyHibernated:
    case VolumeState::readOnlyDevice:
    case VolumeState::readOnlyUnsupported:
    case VolumeState::readOnlyDamaged:
    case VolumeState::lockedBitLocker:
        d.mountedReadOnly = true;
        break;
    case VolumeState::readWrite:
        // Mounted read-write again, the volume no longer needs its unplugged record. The caller
        // stores the list once after all drives, so this just notes the change.
        if (pulledVolumes_.remove(key)) {
            pulledOrder_.removeAll(key);
            pulledChanged = true;
        }
        gateRule = true;
        break;
    case VolumeState::unknown:
    case VolumeState::writeError:
        gateRule = true;
        break;
    }
    // These states do not settle by themselves whether writing is allowed, so a volume the gate
    // has locked is shown as read-only even when its state says read-write.
    if (gateRule) {
        // The key is brought to upper case for the comparison with the gate's locked volumes.
        const std::string upper = upperCasedKey(key.toStdString());
        if (std::find(gate.lockedVolumes.cbegin(), gate.lockedVolumes.cend(), upper) != gate.lockedVolumes.cend())
            d.mountedReadOnly = true;
    }
    d.repairs = readState("repair", name);
}

Drive AppModel::driveFor(const DiskInfo &disk, const QList<MountEntry> &mounts, const WriteGate &gate,
                         bool &pulledChanged, QHash<QString, Renamed> &renamed)
{
    Drive d;
    d.info = disk;
    const QString name = disk.bsdName;
    const QString key = volumeKey(disk);
    /* a name given here stands until the system reads the same one */
    if (auto r = renamed_.constFind(name);
        r != renamed_.cend() && r->volumeUUID == disk.volumeUUID && r->name != disk.volumeName) {
        d.info.volumeName = r->name;
        // Collects the names that are still needed. The refresh replaces renamed_ with this set,
        // which drops a name once the system reads the same one or its drive has gone.
        renamed.insert(name, *r);
    }
    if (const MountEntry *entry = mountEntryFor(disk, mounts); !entry) {
        // The mount table outranks the monitor here: with no entry the volume counts as unmounted
        // even if the disk was reported with a path.
        d.info.mountPath.reset();
        // Old figures are dropped on unmounting, so a later mount does not start with sizes
        // measured before.
        driverSpace_.remove(name);
    } else {
        d.info.mountPath = entry->mountPoint;
        d.mountedReadOnly = entry->readOnly;
        /* the mount table has no figures here: the measured ones */
        auto space = driverSpace_.constFind(name);
        // Without the remembered figures, the rebuilt drive would lose its sizes at each refresh
        // until the next measurement ended.
        if (space != driverSpace_.cend()) {
            d.totalBytes = space->first;
            d.freeBytes = space->second;
        }
        if (entry->type != QLatin1String("fuse.corvane"))
            d.mounter = Mounter::system;
        else
            readOurMount(d, key, gate, pulledChanged);
    }
    d.bitLocker = readState("bitlocker", name);
    /* Nothing probes a volume here before it is mounted: a BitLocker
     * signature on one nobody mounted is a locked volume, which is
     * never handed to the mount, only to the unlock sheet. */
    if (d.mounter == Mounter::none && !(d.bitLocker & 1) &&
        disk.fileSystemType.compare(QLatin1String("BitLocker"), Qt::CaseInsensitive) == 0)
        d.bitLocker = 1;
    d.activity = work_.activity(name);
    d.problem = work_.problem(name);
    return d;
}

// Rebuilds the list from what the monitor last read, without reading the disks again; callers that
// need a fresh reading, such as tick and waitForDrive, call rescan first. It runs without a wait,
// so the steps see one consistent list.
void AppModel::refreshDrives()
{
    /* 1. the NTFS volumes, in name order */
    QList<DiskInfo> disks = monitor_.disks().values();
    sortDisksByBSDName(disks);

    /* 2. the mount table and the gate, only when there is a drive */
    QList<MountEntry> mounts;
    WriteGate gate;
    if (!disks.isEmpty()) {
        mounts = services_.disks.mountTable();
        gate = loadWriteGate(services_.gate);
    }

    /* 3. one drive per volume */
    QList<Drive> list;
    bool pulledChanged = false;
    QHash<QString, Renamed> renamed;
    for (const DiskInfo &disk : std::as_const(disks))
        list << driveFor(disk, mounts, gate, pulledChanged, renamed);
    if (pulledChanged)
        storePulled();
    // Must be done before refreshToolDisks, which applies the same names to the tool disks.
    renamed_ = renamed;

    /* 4. forget drives that left */
    QSet<QString> names;
    for (const Drive &d : std::as_const(list))
        names.insert(d.info.bsdName);
    // The names are copied because the loop takes entries out of the map.
    const QStringList watched = stateTokens_.keys();
    for (const QString &name : watched) {
        if (names.contains(name))
            continue;
        std::optional<int> token = stateTokens_.take(name);
        if (token)
            services_.notify.cancel(*token);
        // With everything kept under the name gone, a drive that comes back is treated as new and
        // can be taken over again.
        work_.forget(name);
        autoHandled_.remove(name);
        driverSpace_.remove(name);
    }

    /* 5. watch new drives */
    for (const Drive &d : std::as_const(list))
        if (!stateTokens_.contains(d.info.bsdName))
            watch(d.info.bsdName);

    /* 6. publish */
    const bool changed = list != drives_;
    drives_ = list;
    /* every pass: the maps hold texts in the current language and the
     * write gate's reading, which change without the drives changing */
    publishDrives();
    if (changed)
        emit drivesChanged();

    /* 7-10 */
    refreshToolDisks();
    services_.keeper.update(toolDisks_, settings_);
    emit disksChanged();
    takeOverDrives();
    refreshFreeSpace();
}

void AppModel::refreshToolDisks()
{
    if (services_.systemDisks)
        systemDisks_ = services_.systemDisks();
    QList<DiskInfo> tools;
    for (const DiskInfo &disk : monitor_.allDisks()) {
        // Leaves out internal disks, those without a size, and virtual disks or disk images,
        // recognised by their protocol or device name.
        if (disk.isInternal || disk.mediaSize < 1 || disk.deviceProtocol == QLatin1String("Virtual Interface") ||
            disk.deviceName.toLower().contains(QLatin1String("disk image")))
            continue;
        tools << disk;
        // Changes the copy in the list, not the monitor's disk.
        if (auto r = renamed_.constFind(disk.bsdName); r != renamed_.cend() && r->volumeUUID == disk.volumeUUID)
            tools.last().volumeName = r->name;
    }
    sortDisksByBSDName(tools);
    const bool changed = tools != toolDisks_;
    toolDisks_ = tools;
    /* every pass: whether a disk holds the system can change on its own */
    publishToolDisks();
    if (changed)
        emit toolDisksChanged();
}

/* ---- free space ----------------------------------------------------------------- */

void AppModel::refreshFreeSpace()
{
    // One measurement runs at a time. Further requests set a single flag, so any number of them
    // leads to one more round.
    if (spaceRefreshRunning_) {
        /* a drive mounted meanwhile is measured once this one ends */
        spaceRefreshAgain_ = true;
        return;
    }
    QList<SpaceTarget> targets;
    for (const Drive &d : std::as_const(drives_))
        if (d.mounter != Mounter::none && d.info.mountPath)
            targets.append({d.info.bsdName, *d.info.mountPath, d.mounter == Mounter::corvane});
    // Has to return before the running flag is set, since without a measurement nothing would
    // clear it.
    if (targets.isEmpty())
        return;
    // Set before the start, because the coroutine runs at once up to its first real wait and may
    // even finish, clearing the flag, before the call returns.
    spaceRefreshRunning_ = true;
    detach(measureFreeSpace(std::move(targets)));
}

QCoro::Task<> AppModel::measureFreeSpace(QList<SpaceTarget> targets)
{
    std::shared_ptr<bool> alive = alive_;
    const auto capacity = services_.capacity;
    QHash<QString, Capacity> results;
    for (const SpaceTarget &t : targets) {
        std::optional<Capacity> c = co_await capacity(t.path);
        if (!*alive)
            co_return;
        // A volume that could not be measured gets no entry, and its drive keeps the figures it
        // has.
        if (!c)
            continue;
        /* the extension's own count of free bytes, when it gave one that fits */
        const uint64_t counted = t.ours ? readState("free", t.name) : 0;
        // With a total of 1000 bytes a count of 400 replaces the measured figure, while 1200 is
        // ignored. A negative total is taken as 0, as the cast would otherwise turn it into a huge
        // limit.
        if (counted != 0 && counted <= static_cast<uint64_t>(std::max<int64_t>(c->totalBytes, 0)))
            c->freeBytes = static_cast<int64_t>(counted);
        results.insert(t.name, *c);
    }
    applyFreeSpace(results);
}

void AppModel::applyFreeSpace(const QHash<QString, Capacity> &results)
{
    spaceRefreshRunning_ = false;
    // The list may have been rebuilt during the measurement, so results are matched by name to the
    // drives of now; one that has left or been unmounted is passed over.
    QList<Drive> copy = drives_;
    bool changed = false;
    for (Drive &d : copy) {
        if (d.mounter == Mounter::none)
            continue;
        auto r = results.constFind(d.info.bsdName);
        if (r == results.cend())
            continue;
        // Remembered apart from the list, for driveFor to fill in at the next refresh.
        driverSpace_.insert(d.info.bsdName, {r->totalBytes, r->freeBytes});
        if (d.totalBytes != r->totalBytes || d.freeBytes != r->freeBytes) {
            d.totalBytes = r->totalBytes;
            d.freeBytes = r->freeBytes;
            changed = true;
        }
    }
    if (changed) {
        drives_ = copy;
        publishDrives();
        emit drivesChanged();
    }
    // The flag is cleared before the new round starts, so requests that arrive during that round
    // are noted afresh.
    if (std::exchange(spaceRefreshAgain_, false))
        refreshFreeSpace();
}

/* ---- the extension and the takeover ------------------------------------------------ */

void AppModel::checkExtension()
{
    if (checkRunning_)
        return; /* one look-up at a time */
    // Set before the start, as the check may run to its end within the call below.
    checkRunning_ = true;
    detach(runExtensionCheck());
}

QCoro::Task<> AppModel::runExtensionCheck()
{
    std::shared_ptr<bool> alive = alive_;
    ExtensionProbe &probe = services_.extension;
    QSet<QString> ntfsDevices;
    for (const DiskInfo &d : monitor_.disks())
        ntfsDevices.insert(d.devicePath);
    // Asks about a foreign owner with the current mount table and the device paths of the NTFS
    // volumes, before the state is looked up.
    std::optional<QString> owner = co_await probe.foreignOwner(services_.disks.mountTable(), ntfsDevices);
    if (!*alive)
        co_return;
    if (owner != foreignExtensionOwner_) {
        foreignExtensionOwner_ = owner;
        emit foreignExtensionOwnerChanged();
    }
    ExtensionState state = co_await probe.state();
    if (!*alive)
        co_return;
    // Cleared before the result is applied, so that whoever reacts to the change can start a new
    // check.
    checkRunning_ = false;
    applyExtensionState(state);
}

void AppModel::applyExtensionState(ExtensionState state)
{
    // A repeated check with the same answer does nothing; the refresh calls takeOverDrives on its
    // own.
    if (state == extensionState_)
        return;
    extensionState_ = state;
    emit extensionStateChanged();
    // Follows the state both ways, and is set before the takeover begins.
    monitor_.holdSystemMounts = extensionState_ == ExtensionState::enabled;
    takeOverDrives();
}

void AppModel::takeOverDrives()
{
    if (extensionState_ != ExtensionState::enabled)
        return;
    for (const Drive &d : std::as_const(drives_)) {
        const QString name = d.info.bsdName;
        // A busy drive is not marked as handled, so a later refresh looks at it again.
        if (autoHandled_.contains(name) || work_.busy(name))
            continue;
        // Marked even when nothing is done below, so a drive gets one automatic attempt until it
        // leaves or clearProblems names it. A mount the user undoes is therefore not made again at
        // the next tick.
        autoHandled_.insert(name);
        if (d.mounter == Mounter::corvane)
            continue;
        if (d.mounter == Mounter::none && (d.bitLocker & 1))
            continue; /* locked: unlocking is the user's step */
        const bool claimed = d.info.volumeKind.toLower() == QLatin1String("corvane");
        // Queued because takeOverDrive begins by refreshing, which replaces drives_ while this
        // loop is still walking through it.
        QMetaObject::invokeMethod(this, [this, name, claimed] { detach(takeOverDrive(name, claimed)); },
                                  Qt::QueuedConnection);
    }
}

QCoro::Task<> AppModel::takeOverDrive(QString bsdName, bool claimed)
{
    std::shared_ptr<bool> alive = alive_;
    std::shared_ptr<int> running = takeovers_;
    ++*running;
    // Lowers the count on every way out of the coroutine. It holds its own pointer to the counter,
    // which stays valid if the model is destroyed meanwhile.
    struct Ended {
        std::shared_ptr<int> running;
        ~Ended() { --*running; }
    } ended_guard{running};
    // A volume already marked as ours gets up to 8 seconds to appear mounted by itself; another
    // one gets a short wait before we mount it.
    const Mounter ended = co_await waitForDrive(bsdName, claimed ? 8000ms : 700ms);
    if (!*alive)
        co_return;
    // Looked up again, as the drive may have left or changed during the wait.
    std::optional<Drive> drive = driveForBSDName(bsdName);
    if (!drive)
        co_return;
    // Another operation may have started on the drive in the meantime; it is then left alone.
    if (!work_.busy(bsdName) && ended != Mounter::corvane && actions_.mount)
        co_await actions_.mount(*drive, false);
}

// Gives the last mounter seen, so none can mean unmounted, gone, or a model that was destroyed.
// The drive is read at least once, even with no time to wait.
QCoro::Task<Mounter> AppModel::waitForDrive(QString bsdName, std::chrono::milliseconds timeout)
{
    std::shared_ptr<bool> alive = alive_;
    AppClock &clock = services_.clock;
    const QDateTime deadline = clock.now().addMSecs(timeout.count());
    for (;;) {
        monitor_.rescan();
        // This refresh calls takeOverDrives too, but the drive is already marked as handled, so no
        // second takeover starts for it.
        refreshDrives();
        std::optional<Drive> d = driveForBSDName(bsdName);
        const Mounter m = d ? d->mounter : Mounter::none;
        if (m == Mounter::corvane)
            co_return m;
        // Tested after the reading, so the wait can overrun: 700 ms gives readings at about 0,
        // 300, 600 and 900 ms, the last of which is the answer.
        if (clock.now() >= deadline)
            co_return m;
        co_await clock.sleep(300ms);
        if (!*alive)
            co_return Mounter::none;
    }
}

void AppModel::removeEjected(const QString &id)
{
    const QUuid uuid(id);
    auto same = [&](const EjectedDrive &e) { return e.id == uuid; };
    // A malformed id becomes a null UUID and is ignored like an unknown one, without publishing
    // the list again.
    if (uuid.isNull() || !std::any_of(ejected_.cbegin(), ejected_.cend(), same))
        return;
    ejected_.removeIf(same);
    publishEjected();
}
