/*
 * app_model.cpp -- the application model: drive list refresh, the tick,
 * the extension check and takeover, unplugged drives.
 */
#include "app_model.h"

#include "app_name.h"
#include "notifications.h"
#include "notify_channel.h"
#include "texts.h"
#include "write_gate.h"

#include <QDir>
#include <QMetaObject>

#include <algorithm>

using namespace std::chrono_literals;

namespace {

QString pick(const std::string &en, const std::string &fr, const std::string &es)
{
    return QString::fromStdString(pickText(en, fr, es));
}

/* Compares names with runs of digits by value, letters without case. */
int naturalCompare(const QString &a, const QString &b)
{
    int i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (a[i].isDigit() && b[j].isDigit()) {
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
    return 0;
}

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

bool isEFIPartition(const DiskInfo &info)
{
    return info.mediaContent == QLatin1String("EFI") ||
           info.mediaContent.toUpper() == QLatin1String("C12A7328-F81F-11D2-BA4B-00A0C93EC93B");
}

/* Starts a coroutine nobody waits for; it runs to its end on its own. */
void detach(QCoro::Task<> &&task)
{
    QCoro::Task<> dropped = std::move(task);
}

/* The tools controller's view: the model's drives and hooks. */
class ModelToolDrives : public ToolDrives {
public:
    explicit ModelToolDrives(AppModel &model) : model_(model) {}

    static ToolDrive toolDrive(const Drive &d)
    {
        ToolDrive t;
        t.info = toolDiskInfo(d.info);
        t.mounter = d.mounter;
        t.mountedReadOnly = d.mountedReadOnly;
        t.freeBytes = d.freeBytes;
        return t;
    }

    std::optional<ToolDrive> driveForBSDName(const QString &bsdName) override
    {
        std::optional<Drive> d = model_.driveForBSDName(bsdName);
        if (!d)
            return std::nullopt;
        return toolDrive(*d);
    }
    QCoro::Task<> unmount(ToolDrive drive) override
    {
        std::optional<Drive> d = model_.driveForBSDName(drive.info.bsdName);
        if (d && model_.actions().unmount)
            co_await model_.actions().unmount(*d);
    }
    QCoro::Task<> mount(ToolDrive drive, bool force) override
    {
        std::optional<Drive> d = model_.driveForBSDName(drive.info.bsdName);
        if (d && model_.actions().mount)
            co_await model_.actions().mount(*d, force);
    }
    void clearProblems(const QStringList &bsdNames) override { model_.clearProblems(bsdNames); }
    QCoro::Task<CommandResult> unmountDisk(QString bsdName, bool whole) override
    {
        if (!model_.actions().unmountDisk)
            co_return CommandResult{1, QString(), QStringLiteral("No way to unmount the disk.")};
        co_return co_await model_.actions().unmountDisk(bsdName, whole);
    }
    void renamed(const QString &bsdName, const QString &name) override { model_.driveRenamed(bsdName, name); }
    QList<ToolDiskInfo> toolDisks() override
    {
        QList<ToolDiskInfo> list;
        for (const DiskInfo &d : model_.toolDisks())
            list << toolDiskInfo(d);
        return list;
    }

    static ToolDiskInfo toolDiskInfo(const DiskInfo &d)
    {
        ToolDiskInfo t;
        t.bsdName = d.bsdName;
        t.wholeBSDName = d.wholeBSDName;
        t.deviceName = d.devicePath.isEmpty() ? d.deviceName : d.devicePath;
        t.volumeName = d.volumeName;
        t.volumeKind = d.volumeKind;
        t.volumeUUID = d.volumeUUID;
        t.serial = d.serial;
        t.mediaContent = d.mediaContent;
        t.mediaSize = d.mediaSize;
        t.mountPath = d.mountPath;
        t.isInternal = d.isInternal;
        t.isWhole = d.isWhole;
        return t;
    }

private:
    AppModel &model_;
};

/* The drive actions' view of the model: its own fields and operations. */
class ModelActionsHost : public DriveActionsHost {
public:
    ModelActionsHost(AppModel &model, DiskActions &diskActions) : model_(model), diskActions_(diskActions) {}

    std::optional<Drive> driveForBSDName(const QString &bsdName) override { return model_.driveForBSDName(bsdName); }
    QList<Drive> drives() override { return model_.drives(); }
    void refreshDrives() override { model_.refreshDrives(); }
    ExtensionState extensionState() override { return model_.extensionState(); }
    QMap<QString, DriveActivity> &activities() override { return model_.activities(); }
    QMap<QString, DriveProblem> &problems() override { return model_.problems(); }
    QSet<QString> &autoHandled() override { return model_.autoHandled(); }
    QSet<QString> &expectedRemovals() override { return model_.expectedRemovals(); }
    QSet<QString> &forceAfterUnlock() override { return model_.forceAfterUnlock(); }
    void setBitLockerPrompt(std::optional<Drive> drive) override { model_.setBitLockerPrompt(std::move(drive)); }
    bool isPulled(const QString &volumeKey) override { return model_.pulledVolumes().contains(volumeKey); }
    void removePulled(const QString &volumeKey) override { model_.forgetPulled(volumeKey); }
    void appendEjected(const EjectedDrive &record) override { model_.appendEjected(record); }
    void releaseExpectedRemoval(const QString &wholeBSDName) override
    {
        detach(model_.releaseExpectedRemoval(wholeBSDName));
    }
    void postDriveNote(const QString &name, const QString &text, bool ok, const QString &title) override
    {
        emit model_.driveNote(name, text, ok, title);
    }
    AppSettings &settings() override { return model_.settings(); }
    DiskMonitor &monitor() override { return model_.monitor(); }
    DiskActions &diskActions() override { return diskActions_; }

private:
    AppModel &model_;
    DiskActions &diskActions_;
};

} // namespace

void sortDisksByBSDName(QList<DiskInfo> &disks)
{
    std::stable_sort(disks.begin(), disks.end(), [](const DiskInfo &a, const DiskInfo &b) {
        int c = naturalCompare(a.bsdName, b.bsdName);
        return c != 0 ? c < 0 : a.bsdName < b.bsdName;
    });
}

QString unpluggedTitle(const QString &name)
{
    const std::string n = name.toStdString();
    return pick("\u201C" + n + "\u201D was unplugged without being ejected",
                "\u00AB " + n + " \u00BB a \u00E9t\u00E9 d\u00E9branch\u00E9 sans \u00EAtre \u00E9ject\u00E9",
                "\u201C" + n + "\u201D se desconect\u00F3 sin expulsarlo");
}

QString unpluggedBody()
{
    const std::string app = appDisplayName();
    return pick("Something being written may be incomplete. The next time it is plugged in, " + app +
                    " checks it or offers to. Use Eject before unplugging.",
                "Une \u00E9criture en cours a pu rester incompl\u00E8te. Au prochain branchement, " + app +
                    " le v\u00E9rifie ou propose de le faire. Utilisez \u00C9jecter avant de d\u00E9brancher.",
                "Algo que se estaba escribiendo puede haber quedado incompleto. La pr\u00F3xima vez que se conecte, " +
                    app + " lo verifica u ofrece hacerlo. Use Expulsar antes de desconectar.");
}

/* ---- life ------------------------------------------------------------------ */

AppModel::AppModel(AppSettings &settings, AppModelServices services, QObject *parent)
    : QObject(parent), settings_(settings), services_(std::move(services)), monitor_(services_.disks)
{
    const QVariant stored = settings_.defaults().value(QLatin1String(DefaultsKey::pulledVolumes));
    if (stored.typeId() == QMetaType::QVariantMap) {
        const QVariantMap map = stored.toMap();
        bool texts = std::all_of(map.cbegin(), map.cend(), [](const QVariant &v) { return v.typeId() == QMetaType::QString; });
        if (texts)
            for (auto it = map.cbegin(); it != map.cend(); ++it) {
                pulledVolumes_.insert(it.key(), it.value().toString());
                pulledOrder_ << it.key();
            }
        while (pulledOrder_.size() > kMaxPulledVolumes)
            pulledVolumes_.remove(pulledOrder_.takeFirst());
    }
    settings_.pushDriveSetsToGate();
}

AppModel::~AppModel()
{
    *alive_ = false;
    for (const std::optional<int> &token : std::as_const(stateTokens_))
        if (token)
            services_.notify.cancel(*token);
}

void AppModel::start()
{
    if (started_)
        return;
    started_ = true;
    monitor_.onUnsafeRemoval = [this](const DiskInfo &info) {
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

int AppModel::mountedCount() const
{
    return static_cast<int>(std::count_if(drives_.cbegin(), drives_.cend(),
                                          [](const Drive &d) { return d.mounter != Mounter::none; }));
}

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
    renamed_.insert(bsdName, Renamed{name, drive->info.volumeUUID});
    refreshDrives();
}

void AppModel::clearProblems(const QStringList &bsdNames)
{
    for (const QString &name : bsdNames) {
        autoHandled_.remove(name);
        problems_.remove(name);
    }
    monitor_.rescan();
    refreshDrives();
}

bool AppModel::setKeepAwake(bool on, const DiskInfo &info)
{
    settings_.setAwake(volumeKey(info), on);
    if (!on)
        services_.keeper.stop(info);
    services_.keeper.update(toolDisks_, settings_);
    return true;
}

QCoro::Task<> AppModel::ejectAll()
{
    std::shared_ptr<bool> alive = alive_;
    const QList<Drive> copy = drives_;
    const std::function<QCoro::Task<>(DiskInfo)> eject = actions_.eject;
    QSet<QString> handled;
    for (const Drive &d : copy) {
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
    if (extensionState_ != ExtensionState::enabled)
        checkExtension();
    const QDateTime cutoff = services_.clock.now().addMSecs(-12000);
    auto old = [&](const EjectedDrive &e) { return e.date < cutoff; };
    if (std::any_of(ejected_.cbegin(), ejected_.cend(), old)) {
        ejected_.removeIf(old);
        emit ejectedChanged();
    }
}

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
    emit ejectedChanged();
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
    pulledOrder_.removeAll(key);
    pulledOrder_ << key;
    pulledVolumes_.insert(key, name);
    while (pulledOrder_.size() > kMaxPulledVolumes)
        pulledVolumes_.remove(pulledOrder_.takeFirst());
    storePulled();
}

void AppModel::forgetPulled(const QString &volumeKey)
{
    if (!pulledVolumes_.remove(volumeKey))
        return;
    pulledOrder_.removeAll(volumeKey);
    storePulled();
}

void AppModel::handleUnsafeRemoval(const DiskInfo &info)
{
    if (expectedRemovals_.contains(info.wholeBSDName))
        return;
    if (isEFIPartition(info))
        return;
    const QString name = info.volumeName.isEmpty() ? info.bsdName : info.volumeName;
    setPulled(volumeKey(info), name);
    const QString title = unpluggedTitle(name);
    const QString body = unpluggedBody();
    emit driveNote(name, body, false, title);
    postNotification(title, body);
    /* the kernel keeps our FUSE mount of the gone disk: let go of it */
    if (driveActions_)
        detach(driveActions_->releasePulled(info));
}

/* ---- the drive list refresh ------------------------------------------------------ */

uint64_t AppModel::readState(const char *kind, const QString &name)
{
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
    if (fd < 0 || (watchNotifier_ && watchNotifier_->socket() == fd))
        return;
    watchNotifier_ = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    connect(watchNotifier_.get(), &QSocketNotifier::activated, this, [this] { services_.notify.dispatch(); });
}

void AppModel::queueRefresh()
{
    if (refreshQueued_)
        return;
    refreshQueued_ = true;
    QMetaObject::invokeMethod(this, [this] {
        refreshQueued_ = false;
        refreshDrives();
    }, Qt::QueuedConnection);
}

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
    for (const DiskInfo &disk : std::as_const(disks)) {
        Drive d;
        d.info = disk;
        const QString name = disk.bsdName;
        /* a name given here stands until the system reads the same one */
        if (auto r = renamed_.constFind(name);
            r != renamed_.cend() && r->volumeUUID == disk.volumeUUID && r->name != disk.volumeName) {
            d.info.volumeName = r->name;
            renamed.insert(name, *r);
        }
        const MountEntry *entry = nullptr;
        for (const MountEntry &m : std::as_const(mounts))
            if (!disk.devicePath.isEmpty() && m.source == disk.devicePath) {
                entry = &m;
                break;
            }
        if (!entry && disk.mountPath)
            for (const MountEntry &m : std::as_const(mounts))
                if (m.mountPoint == *disk.mountPath) {
                    entry = &m;
                    break;
                }
        if (!entry) {
            d.info.mountPath.reset();
            driverSpace_.remove(name);
        } else {
            d.info.mountPath = entry->mountPoint;
            d.mountedReadOnly = entry->readOnly;
            /* the mount table has no figures here: the measured ones */
            auto space = driverSpace_.constFind(name);
            if (space != driverSpace_.cend()) {
                d.totalBytes = space->first;
                d.freeBytes = space->second;
            }
            if (entry->type != QLatin1String("fuse.corvane")) {
                d.mounter = Mounter::system;
            } else {
                d.mounter = Mounter::corvane;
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
                    if (pulledVolumes_.remove(volumeKey(disk))) {
                        pulledOrder_.removeAll(volumeKey(disk));
                        pulledChanged = true;
                    }
                    gateRule = true;
                    break;
                case VolumeState::unknown:
                case VolumeState::writeError:
                    gateRule = true;
                    break;
                }
                if (gateRule) {
                    const std::string key = upperCasedKey(volumeKey(disk).toStdString());
                    if (std::find(gate.lockedVolumes.cbegin(), gate.lockedVolumes.cend(), key) != gate.lockedVolumes.cend())
                        d.mountedReadOnly = true;
                }
                d.repairs = readState("repair", name);
            }
        }
        d.bitLocker = readState("bitlocker", name);
        /* Nothing probes a volume here before it is mounted: a BitLocker
         * signature on one nobody mounted is a locked volume, which is
         * never handed to the mount, only to the unlock sheet. */
        if (d.mounter == Mounter::none && !(d.bitLocker & 1) &&
            disk.fileSystemType.compare(QLatin1String("BitLocker"), Qt::CaseInsensitive) == 0)
            d.bitLocker = 1;
        if (auto a = activities_.constFind(name); a != activities_.cend())
            d.activity = *a;
        if (auto p = problems_.constFind(name); p != problems_.cend())
            d.problem = *p;
        list << d;
    }
    if (pulledChanged)
        storePulled();
    renamed_ = renamed;

    /* 4. forget drives that left */
    QSet<QString> names;
    for (const Drive &d : std::as_const(list))
        names.insert(d.info.bsdName);
    const QStringList watched = stateTokens_.keys();
    for (const QString &name : watched) {
        if (names.contains(name))
            continue;
        std::optional<int> token = stateTokens_.take(name);
        if (token)
            services_.notify.cancel(*token);
        activities_.remove(name);
        problems_.remove(name);
        autoHandled_.remove(name);
        driverSpace_.remove(name);
    }

    /* 5. watch new drives */
    for (const Drive &d : std::as_const(list))
        if (!stateTokens_.contains(d.info.bsdName))
            watch(d.info.bsdName);

    /* 6. publish */
    if (list != drives_) {
        drives_ = list;
        emit drivesChanged();
    }

    /* 7. the disks the tools may use */
    if (services_.systemDisks)
        systemDisks_ = services_.systemDisks();
    QList<DiskInfo> tools;
    for (const DiskInfo &disk : monitor_.allDisks()) {
        if (disk.isInternal || disk.mediaSize < 1 || disk.deviceProtocol == QLatin1String("Virtual Interface") ||
            disk.deviceName.toLower().contains(QLatin1String("disk image")))
            continue;
        tools << disk;
        if (auto r = renamed_.constFind(disk.bsdName); r != renamed_.cend() && r->volumeUUID == disk.volumeUUID)
            tools.last().volumeName = r->name;
    }
    sortDisksByBSDName(tools);
    if (tools != toolDisks_) {
        toolDisks_ = tools;
        emit toolDisksChanged();
    }

    /* 8-11 */
    services_.keeper.update(toolDisks_, settings_);
    emit disksChanged();
    takeOverDrives();
    refreshFreeSpace();
}

/* ---- free space ----------------------------------------------------------------- */

void AppModel::refreshFreeSpace()
{
    if (spaceRefreshRunning_)
        return;
    QList<SpaceTarget> targets;
    for (const Drive &d : std::as_const(drives_))
        if (d.mounter != Mounter::none && d.info.mountPath)
            targets.append({d.info.bsdName, *d.info.mountPath, d.mounter == Mounter::corvane});
    if (targets.isEmpty())
        return;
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
        if (!c)
            continue;
        /* the extension's own count of free bytes, when it gave one that fits */
        const uint64_t counted = t.ours ? readState("free", t.name) : 0;
        if (counted != 0 && counted <= static_cast<uint64_t>(std::max<int64_t>(c->totalBytes, 0)))
            c->freeBytes = static_cast<int64_t>(counted);
        results.insert(t.name, *c);
    }
    applyFreeSpace(results);
}

void AppModel::applyFreeSpace(const QHash<QString, Capacity> &results)
{
    spaceRefreshRunning_ = false;
    QList<Drive> copy = drives_;
    bool changed = false;
    for (Drive &d : copy) {
        if (d.mounter == Mounter::none)
            continue;
        auto r = results.constFind(d.info.bsdName);
        if (r == results.cend())
            continue;
        driverSpace_.insert(d.info.bsdName, {r->totalBytes, r->freeBytes});
        if (d.totalBytes != r->totalBytes || d.freeBytes != r->freeBytes) {
            d.totalBytes = r->totalBytes;
            d.freeBytes = r->freeBytes;
            changed = true;
        }
    }
    if (changed) {
        drives_ = copy;
        emit drivesChanged();
    }
}

/* ---- the extension and the takeover ------------------------------------------------ */

void AppModel::checkExtension()
{
    if (checkRunning_)
        return; /* one look-up at a time */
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
    checkRunning_ = false;
    applyExtensionState(state);
}

void AppModel::applyExtensionState(ExtensionState state)
{
    if (state == extensionState_)
        return;
    extensionState_ = state;
    emit extensionStateChanged();
    monitor_.holdSystemMounts = extensionState_ == ExtensionState::enabled;
    takeOverDrives();
}

void AppModel::takeOverDrives()
{
    if (extensionState_ != ExtensionState::enabled)
        return;
    for (const Drive &d : std::as_const(drives_)) {
        const QString name = d.info.bsdName;
        if (autoHandled_.contains(name) || activities_.contains(name))
            continue;
        autoHandled_.insert(name);
        if (d.mounter == Mounter::corvane)
            continue;
        if (d.mounter == Mounter::none && (d.bitLocker & 1))
            continue; /* locked: unlocking is the user's step */
        const bool claimed = d.info.volumeKind.toLower() == QLatin1String("corvane");
        QMetaObject::invokeMethod(this, [this, name, claimed] { detach(takeOverDrive(name, claimed)); },
                                  Qt::QueuedConnection);
    }
}

QCoro::Task<> AppModel::takeOverDrive(QString bsdName, bool claimed)
{
    std::shared_ptr<bool> alive = alive_;
    std::shared_ptr<int> running = takeovers_;
    ++*running;
    struct Ended {
        std::shared_ptr<int> running;
        ~Ended() { --*running; }
    } ended_guard{running};
    const Mounter ended = co_await waitForDrive(bsdName, claimed ? 8000ms : 700ms);
    if (!*alive)
        co_return;
    std::optional<Drive> drive = driveForBSDName(bsdName);
    if (!drive)
        co_return;
    if (!activities_.contains(bsdName) && ended != Mounter::corvane && actions_.mount)
        co_await actions_.mount(*drive, false);
}

QCoro::Task<Mounter> AppModel::waitForDrive(QString bsdName, std::chrono::milliseconds timeout)
{
    std::shared_ptr<bool> alive = alive_;
    AppClock &clock = services_.clock;
    const QDateTime deadline = clock.now().addMSecs(timeout.count());
    for (;;) {
        monitor_.rescan();
        refreshDrives();
        std::optional<Drive> d = driveForBSDName(bsdName);
        const Mounter m = d ? d->mounter : Mounter::none;
        if (m == Mounter::corvane)
            co_return m;
        if (clock.now() >= deadline)
            co_return m;
        co_await clock.sleep(300ms);
        if (!*alive)
            co_return Mounter::none;
    }
}

/* ---- for the views ---------------------------------------------------------------- */

QVariantMap AppModel::driveItem(const Drive &d)
{
    const DriveStatus status = d.status();
    QVariantMap m;
    m.insert(QStringLiteral("bsdName"), d.info.bsdName);
    m.insert(QStringLiteral("name"), d.info.volumeName.isEmpty() ? d.info.devicePath : d.info.volumeName);
    m.insert(QStringLiteral("deviceName"), d.info.devicePath);
    m.insert(QStringLiteral("status"), QLatin1String(statusName(status.kind)));
    m.insert(QStringLiteral("statusText"), statusLabel(status));
    m.insert(QStringLiteral("mounter"), QLatin1String(mounterName(d.mounter)));
    m.insert(QStringLiteral("readOnly"), d.mountedReadOnly);
    m.insert(QStringLiteral("readOnlyReason"), d.readOnlyReasonText().value_or(QString()));
    m.insert(QStringLiteral("usedFraction"), d.usedFraction());
    m.insert(QStringLiteral("totalBytes"), static_cast<qint64>(d.totalBytes));
    m.insert(QStringLiteral("freeBytes"), static_cast<qint64>(d.freeBytes));
    m.insert(QStringLiteral("mountPath"), d.info.mountPath.value_or(QString()));
    m.insert(QStringLiteral("volumeKey"), d.volumeKey());
    m.insert(QStringLiteral("fileSystem"), d.fileSystemLabel());
    {
        /* the mount point as people read it: the home folder as "~" */
        QString shown = d.info.mountPath.value_or(QString());
        const QString home = QDir::homePath();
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
    m.insert(QStringLiteral("problem"), !d.problem ? QString()
                                        : d.problem->kind == DriveProblem::needsAccess ? QStringLiteral("needsAccess")
                                                                                      : QStringLiteral("failed"));
    m.insert(QStringLiteral("problemText"), d.problem ? d.problem->text : QString());
    m.insert(QStringLiteral("repairs"), static_cast<qint64>(d.repairs));
    m.insert(QStringLiteral("bitLocker"), static_cast<qint64>(d.bitLocker));
    /* the disk as the tools' menus describe it */
    m.insert(QStringLiteral("info"), diskItem(d.info));
    return m;
}

QVariantList AppModel::driveItems() const
{
    QVariantList out;
    for (const Drive &d : drives_)
        out << driveItem(d);
    return out;
}

QVariantList AppModel::ejectedItems() const
{
    QVariantList out;
    for (const EjectedDrive &e : ejected_)
        out << QVariantMap{{QStringLiteral("id"), e.id.toString(QUuid::WithoutBraces)},
                           {QStringLiteral("name"), e.name},
                           {QStringLiteral("deviceName"), e.deviceName},
                           {QStringLiteral("clean"), e.clean},
                           {QStringLiteral("date"), e.date}};
    return out;
}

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

QVariantList AppModel::toolDiskItems() const
{
    QVariantList out;
    for (const DiskInfo &d : toolDisks_)
    {
        QVariantMap m = diskItem(d);
        m.insert(QStringLiteral("systemDisk"), onSystemDisk(d));
        m.insert(QStringLiteral("isNTFS"), isNTFSVolume(d));
        out << m;
    }
    return out;
}

bool AppModel::onSystemDisk(const DiskInfo &d) const
{
    if (systemDisks_.isEmpty())
        return false;
    for (const DiskInfo &other : monitor_.allDisks()) {
        if (other.bsdName == d.wholeBSDName && other.devicePath.startsWith(QLatin1String("/dev/")))
            return systemDisks_.contains(other.devicePath.mid(5));
    }
    return d.devicePath.startsWith(QLatin1String("/dev/")) && systemDisks_.contains(d.devicePath.mid(5));
}

void AppModel::removeEjected(const QString &id)
{
    const QUuid uuid(id);
    auto same = [&](const EjectedDrive &e) { return e.id == uuid; };
    if (uuid.isNull() || !std::any_of(ejected_.cbegin(), ejected_.cend(), same))
        return;
    ejected_.removeIf(same);
    emit ejectedChanged();
}

void AppModel::repairDisk(const QString &bsdName)
{
    std::optional<DiskInfo> disk;
    for (const DiskInfo &d : std::as_const(toolDisks_))
        if (d.bsdName == bsdName)
            disk = d;
    auto run = [](QPointer<AppModel> model, DriveActions *actions, QString name,
                  std::optional<DiskInfo> info) -> QCoro::Task<> {
        if (actions && info)
            co_await actions->repair(*info);
        if (model)
            emit model->repairDone(name);
    };
    detach(run(this, driveActions_.get(), bsdName, disk));
}

void AppModel::keepAwake(const QString &bsdName, bool on)
{
    for (const DiskInfo &d : std::as_const(toolDisks_)) {
        if (d.bsdName == bsdName) {
            setKeepAwake(on, d);
            return;
        }
    }
}

void AppModel::ejectAllDrives()
{
    if (ejectAllRunning_)
        return;
    ejectAllRunning_ = true;
    auto run = [](QPointer<AppModel> model) -> QCoro::Task<> {
        co_await model->ejectAll();
        if (model)
            model->ejectAllRunning_ = false;
    };
    detach(run(this));
}

QVariantMap AppModel::pulledVolumeItems() const
{
    QVariantMap out;
    for (auto it = pulledVolumes_.cbegin(); it != pulledVolumes_.cend(); ++it)
        out.insert(it.key(), it.value());
    return out;
}

QVariant AppModel::bitLockerPromptItem() const
{
    if (!bitLockerPrompt_)
        return QVariant();
    return driveItem(*bitLockerPrompt_);
}

ToolDrives &AppModel::toolDrives()
{
    if (!toolDrives_)
        toolDrives_ = std::make_unique<ModelToolDrives>(*this);
    return *toolDrives_;
}

/* ---- the drive actions -------------------------------------------------------------- */

void AppModel::setDriveActions(DriveActions::Services services, DiskControl &control)
{
    if (driveActions_)
        return;
    diskActions_ = std::make_unique<DiskActions>(services_.disks, control);
    actionsHost_ = std::make_unique<ModelActionsHost>(*this, *diskActions_);
    driveActions_ = std::make_unique<DriveActions>(*actionsHost_, services);
    DriveActions *act = driveActions_.get();
    DiskActions *disk = diskActions_.get();
    connect(act, &DriveActions::repairProgress, this, &AppModel::repairProgress);
    actions_.mount = [act](Drive drive, bool force) { return act->mount(drive.info.bsdName, force); };
    actions_.unmount = [act](Drive drive) { return act->unmount(std::move(drive)); };
    actions_.eject = [act](DiskInfo info) { return act->eject(std::move(info)); };
    actions_.unmountDisk = [disk](QString bsdName, bool whole) -> QCoro::Task<CommandResult> {
        std::optional<QString> refused = co_await disk->unmount(bsdName, whole);
        co_return refused ? CommandResult{1, QString(), *refused} : CommandResult{};
    };
}

void AppModel::mount(const QString &bsdName, bool force)
{
    std::optional<Drive> d = driveForBSDName(bsdName);
    if (d && actions_.mount)
        detach(actions_.mount(*d, force));
}

void AppModel::unmount(const QString &bsdName)
{
    std::optional<Drive> d = driveForBSDName(bsdName);
    if (d && actions_.unmount)
        detach(actions_.unmount(*d));
}

void AppModel::eject(const QString &bsdName)
{
    std::optional<Drive> d = driveForBSDName(bsdName);
    if (d && actions_.eject)
        detach(actions_.eject(d->info));
}

void AppModel::repair(const QString &bsdName)
{
    std::optional<Drive> d = driveForBSDName(bsdName);
    if (d && driveActions_)
        detach(driveActions_->repair(d->info));
}

void AppModel::grantWriteAccess(const QString &bsdName)
{
    std::optional<Drive> d = driveForBSDName(bsdName);
    if (d && driveActions_)
        detach(driveActions_->grantWriteAccess(*d));
}

namespace {

QCoro::Task<> unlockFor(QPointer<AppModel> model, DriveActions *actions, Drive drive, std::optional<QString> secret,
                        bool isRecoveryKey)
{
    const QString name = drive.info.bsdName;
    std::optional<QString> failure = co_await actions->unlockAndMount(std::move(drive), std::move(secret), isRecoveryKey);
    if (model)
        emit model->unlockFinished(name, failure.value_or(QString()));
}

} // namespace

void AppModel::unlockAndMount(const QString &bsdName, const QVariant &secret, bool isRecoveryKey)
{
    std::optional<Drive> d = driveForBSDName(bsdName);
    if (!d || !driveActions_) {
        emit unlockFinished(bsdName, QString());
        return;
    }
    std::optional<QString> typed;
    if (secret.isValid() && !secret.isNull())
        typed = secret.toString();
    detach(unlockFor(QPointer<AppModel>(this), driveActions_.get(), *d, std::move(typed), isRecoveryKey));
}
