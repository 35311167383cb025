/*
 * app_model.h -- the one object through which the application sees the
 * drives: the NTFS drive list, the disks the tools may use, the state of
 * the extension, recent ejects, volumes pulled without eject, and what the
 * application remembers per drive while it runs.
 *
 * Life: made once with the settings and the platform services, then
 * start(): the monitor's callbacks, the monitor, the 3 s tick (a repeating
 * timer; its cut-off times and every wait of the model come from the
 * clock), a check of the extension and a first refresh. Everything runs on
 * the thread that made it; callbacks from the monitor, the state watchers
 * and the tick reach it through queued calls that are dropped once it is
 * gone, and coroutines that wait look at a guard before they go on.
 *
 * The drive list refresh (refreshDrives):
 *   the monitor's NTFS volumes, sorted by name with numbers by value; the
 *   mount table through the disk source (a drive's entry is the first whose
 *   source is its kernel device, else the first on its mount path); the
 *   write gate; the states the extension publishes on the notify channel
 *   ("ca.tevo.corvane.state.<name>", repair, bitlocker, free). Only a mount
 *   of type "fuse.corvane" is ours; any other mount of an NTFS volume is the
 *   system's. The mount table carries no figures on Linux, so capacities of
 *   every mounted drive are measured off this thread, one measurement at a
 *   time, and kept per drive until it leaves the list. One state watcher per
 *   listed drive; everything kept for a drive goes when it leaves the list.
 *   A pass over unchanged inputs changes no property.
 *
 * The extension check (checkExtension): one look-up at a time through the
 * ExtensionProbe (extension_probe.h); a check asked for while one runs
 * is dropped. While the state is enabled every drive passes once through
 * the takeover: one the system mounted or nobody mounted is handed to the
 * mount hook after a short wait (8 s when the system has claimed it for
 * the extension, else 0.7 s) unless it becomes ours meanwhile.
 *
 * Unplugged without eject (handleUnsafeRemoval): a mounted external volume
 * of any file system that the application was not ejecting, not an EFI
 * partition, is remembered in
 * pulledVolumes (the user's defaults, "pulledVolumes", at most
 * kMaxPulledVolumes entries, the oldest of this run going first), told to
 * the user (notification) and to the application (driveNote).
 *
 * The drive actions (mount, unlock, unmount, eject, check, write access)
 * live in DriveActions, which the model owns once setDriveActions() gives
 * it the services they run on; they share the model's bookkeeping through
 * a DriveActionsHost over its own fields. The model reaches them through
 * AppModelActions, whose hooks do nothing until set (setDriveActions sets
 * them; tests may set their own), and the views through the invokable
 * methods below. Each finished eject is kept in ejected (EjectedDrive,
 * drive_actions.h) for 12 s.
 */
#ifndef CORVANE_APP_MODEL_H
#define CORVANE_APP_MODEL_H

#include "app_clock.h"
#include "app_group.h"
#include "extension_probe.h"
#include "app_settings.h"
#include "command_runner.h"
#include "file_manager.h"
#include "secret_store.h"
#include "user_presence.h"
#include "awake_keeper.h"
#include "disk_monitor.h"
#include "drive.h"
#include "drive_actions.h"
#include "drive_work.h"
#include "item_list_model.h"
#include "notify.h"
#include "tool_drives.h"

#include <QDateTime>
#include <QHash>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QSocketNotifier>
#include <QTimer>
#include <QUuid>
#include <QVariant>
#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

/* The drive actions the model calls; an unset hook does nothing. */
struct AppModelActions {
    std::function<QCoro::Task<>(Drive drive, bool force)> mount;
    std::function<QCoro::Task<>(Drive drive)> unmount;
    std::function<QCoro::Task<>(DiskInfo info)> eject;
    /* every volume of a whole disk, or one volume (the tools' unmount) */
    std::function<QCoro::Task<CommandResult>(QString bsdName, bool whole)> unmountDisk;
};

/* The kernel names ("sda") of the whole disks that hold "/", through any
 * stacked device (device mapper, RAID); empty when "/" is on no disk. */
QSet<QString> systemWholeDisks();

/* The platform services the model works with. */
struct AppModelServices {
    DiskSource &disks;
    ExtensionProbe &extension;
    AppClock &clock;
    /* the states the extension publishes */
    notify_center &notify;
    /* where the write gate is read */
    app_group_container &gate;
    AwakeKeeper &keeper;
    /* capacity of a mounted file system, off the calling thread */
    std::function<QCoro::Task<std::optional<Capacity>>(QString path)> capacity = measureCapacity;
    /* run the 3 s timer (tests call tick() themselves) */
    bool tick = true;
    /* remembered BitLocker secrets and the presence check before one is
     * read back; none: the shared ones */
    SecretStore *secrets = nullptr;
    UserPresence *presence = nullptr;
    /* kernel names of the whole disks "/" rests on */
    std::function<QSet<QString>()> systemDisks = systemWholeDisks;
    /* where a mounted volume is shown; none: it is not shown */
    FileManager *files = nullptr;
    /* where an unplugged drive is told; none: not told */
    DesktopNotifier *notices = nullptr;
};

/* Sorts by bsdName, numbers inside names by value (disk2s1 before
 * disk10s1), letters without regard to case. */
void sortDisksByBSDName(QList<DiskInfo> &disks);

/* The unplugged-drive notice in the current language. */
QString unpluggedTitle(const QString &name);
QString unpluggedBody();

inline constexpr int kMaxPulledVolumes = 64;
inline constexpr const char *kDisksChangedNotification = "ca.tevo.corvane.disksChanged";
inline constexpr const char *kDriveNoteNotification = "ca.tevo.corvane.driveNote";

class AppModel : public QObject {
    Q_OBJECT
    /* For the views: the drives as a list model (item_list_model.h), one
     * row per drive keyed by bsdName, its "item" role the drive's map
     * (driveItem) and every field of that map a role of its own. */
    Q_PROPERTY(ItemListModel *drives READ driveModel CONSTANT)
    Q_PROPERTY(int mountedCount READ mountedCount NOTIFY drivesChanged)
    Q_PROPERTY(int writableCount READ writableCount NOTIFY drivesChanged)
    /* The recent ejects, keyed by id: id, name, deviceName, clean, date. */
    Q_PROPERTY(ItemListModel *ejected READ ejectedModel CONSTANT)
    /* "unknown", "notInstalled", "disabled", "enabled" */
    Q_PROPERTY(QString extensionState READ extensionStateName NOTIFY extensionStateChanged)
    Q_PROPERTY(bool extensionEnabled READ extensionEnabled NOTIFY extensionStateChanged)
    /* "" for none */
    Q_PROPERTY(QString foreignExtensionOwner READ foreignExtensionOwnerText NOTIFY foreignExtensionOwnerChanged)
    /* The disks and partitions the tools may work on, keyed by bsdName: the
     * fields of diskItem, and systemDisk and isNTFS. */
    Q_PROPERTY(ItemListModel *toolDisks READ toolDiskModel CONSTANT)
    Q_PROPERTY(QVariantMap pulledVolumes READ pulledVolumeItems NOTIFY pulledVolumesChanged)
    /* the drive's map as in drives, or null */
    Q_PROPERTY(QVariant bitLockerPrompt READ bitLockerPromptItem NOTIFY bitLockerPromptChanged)

public:
    AppModel(AppSettings &settings, AppModelServices services, QObject *parent = nullptr);
    ~AppModel() override;

    /* Callbacks, the monitor, the tick, the first check and refresh. */
    void start();

    /* ---- published ---- */
    const QList<Drive> &drives() const { return drives_; }
    const QList<EjectedDrive> &ejected() const { return ejected_; }
    ExtensionState extensionState() const { return extensionState_; }
    const std::optional<QString> &foreignExtensionOwner() const { return foreignExtensionOwner_; }
    const QList<DiskInfo> &toolDisks() const { return toolDisks_; }
    const QMap<QString, QString> &pulledVolumes() const { return pulledVolumes_; }
    const std::optional<Drive> &bitLockerPrompt() const { return bitLockerPrompt_; }
    void setBitLockerPrompt(std::optional<Drive> drive);
    /* The unlock sheet was dismissed. */
    Q_INVOKABLE void clearBitLockerPrompt() { setBitLockerPrompt(std::nullopt); }
    /* Appends a record of a finished eject. */
    void appendEjected(EjectedDrive record);
    /* Removes every record of ejected with that id. */
    Q_INVOKABLE void removeEjected(const QString &id);
    /* Forgets a pulled volume by its key (and stores the rest). */
    Q_INVOKABLE void forgetPulled(const QString &volumeKey);

    /* ---- bookkeeping shared with the drive actions ---- */
    DriveWork &work() { return work_; }
    QSet<QString> &autoHandled() { return autoHandled_; }
    QSet<QString> &expectedRemovals() { return expectedRemovals_; }
    QSet<QString> &forceAfterUnlock() { return forceAfterUnlock_; }
    AppSettings &settings() { return settings_; }
    DiskMonitor &monitor() { return monitor_; }
    AppModelActions &actions() { return actions_; }
    const QHash<QString, std::pair<int64_t, int64_t>> &driverSpace() const { return driverSpace_; }
    bool spaceRefreshRunning() const { return spaceRefreshRunning_; }
    /* The names watched for state changes. */
    QStringList watchedNames() const { return stateTokens_.keys(); }
    bool extensionCheckRunning() const { return checkRunning_; }

    /* ---- operations ---- */
    Q_INVOKABLE void refreshDrives();
    Q_INVOKABLE void checkExtension();
    void applyExtensionState(ExtensionState state);
    std::optional<Drive> driveForBSDName(const QString &name) const;
    int mountedCount() const;
    int writableCount() const;
    void clearProblems(const QStringList &bsdNames);
    /* The drive's volume was renamed while mounted: the lists show the name
     * until the system's record of the volume holds it too, or the drive
     * leaves. */
    void driveRenamed(const QString &bsdName, const QString &name);
    bool setKeepAwake(bool on, const DiskInfo &info);
    QCoro::Task<> ejectAll();
    void tick();
    QCoro::Task<> releaseExpectedRemoval(QString name);
    void handleUnsafeRemoval(const DiskInfo &info);
    void takeOverDrives();
    QCoro::Task<> takeOverDrive(QString bsdName, bool claimed);
    /* Takeovers started and not yet ended (each waits a moment for its drive). */
    int takeoversRunning() const { return *takeovers_; }
    QCoro::Task<Mounter> waitForDrive(QString bsdName, std::chrono::milliseconds timeout);
    void refreshFreeSpace();
    void applyFreeSpace(const QHash<QString, Capacity> &results);

    /* The application came to the front. */
    Q_INVOKABLE void applicationBecameActive() { checkExtension(); }

    /* "~/NTFS", the folder our mount points may be made in. */
    static QString ntfsMountFolder();

    /* ---- for the views ---- */
    ItemListModel *driveModel() { return &driveModel_; }
    ItemListModel *ejectedModel() { return &ejectedModel_; }
    QString extensionStateName() const;
    bool extensionEnabled() const { return extensionState_ == ExtensionState::enabled; }
    QString foreignExtensionOwnerText() const { return foreignExtensionOwner_.value_or(QString()); }
    ItemListModel *toolDiskModel() { return &toolDiskModel_; }
    QVariantMap pulledVolumeItems() const;
    QVariant bitLockerPromptItem() const;
    /* The disk, or the whole disk it is on, holds "/". */
    bool onSystemDisk(const DiskInfo &disk) const;
    /* A drive for the views: name, deviceName, bsdName, status,
     * statusText, mounter, readOnly, readOnlyReason, usedFraction,
     * totalBytes, freeBytes, mountPath (and mountPathShown, the home folder
     * as "~"), volumeKey, fileSystem; volumeName, model and protocol as the
     * disk gives them, mediaSize, isInternal, isEjectable, isRotational;
     * state (the volume state's name), activity (its text, "" when idle),
     * problem ("", "failed" or "needsAccess") and problemText, repairs and
     * bitLocker as the extension publishes them; what the views derive
     * from those: mounted, busy, capacityBytes (the file system's size, else
     * the medium's) and usedBytes, and the BitLocker bits (isBitLocker,
     * protectorsKnown, hasPassword, hasRecoveryKey, suspended, unlockable);
     * info, the disk as diskItem gives it; and what the settings keep for
     * the drive's volume: keptReadOnly, keptAwake, and speed (its last
     * measured {"write", "read"}, else null). */
    QVariantMap driveItem(const Drive &drive) const;
    /* The fields of driveItem, each a role of drives. */
    static QList<QByteArray> driveItemFields();
    /* One disk or volume for the views (the tools' menus). */
    static QVariantMap diskItem(const DiskInfo &disk);
    /* The fields of a tool disk's map, each a role of toolDisks. */
    static QList<QByteArray> toolDiskItemFields();

    /* The tools controller's view of the drive list. */
    ToolDrives &toolDrives();

    /* ---- the drive actions ---- */
    /* Makes the model's DriveActions on those services, with the disk
     * service its monitor's actions use, and points every hook of
     * actions() at them. Once only; later calls change nothing. */
    void setDriveActions(DriveActions::Services services, DiskControl &control);
    /* None until setDriveActions. */
    DriveActions *driveActions() { return driveActions_.get(); }

    /* For the views, by BSD name; each does nothing for a name that is not
     * listed or while its hook (mount, unmount, eject) or the actions
     * (the others) are unset, and runs on its own. */
    Q_INVOKABLE void mount(const QString &bsdName, bool force);
    Q_INVOKABLE void unmount(const QString &bsdName);
    Q_INVOKABLE void eject(const QString &bsdName);
    Q_INVOKABLE void repair(const QString &bsdName);
    Q_INVOKABLE void grantWriteAccess(const QString &bsdName);
    /* The other drives list: checks and repairs a listed tool disk, then
     * says repairDone (also when nothing was done). */
    Q_INVOKABLE void repairDisk(const QString &bsdName);
    /* The keep-awake switch of a listed tool disk. */
    Q_INVOKABLE void keepAwake(const QString &bsdName, bool on);
    /* The top bar's eject-all: a call while one runs does nothing. */
    Q_INVOKABLE void ejectAllDrives();
    bool ejectAllRunning() const { return ejectAllRunning_; }
    /* secret: the password or recovery key as typed, or null/undefined for
     * a volume whose protection is suspended; the answer comes as
     * unlockFinished. */
    Q_INVOKABLE void unlockAndMount(const QString &bsdName, const QVariant &secret, bool isRecoveryKey);

    /* ---- what the drive views call (app_model_views.cpp) ---- */
    /* Sets bitLockerPrompt to the listed drive of that name; "" clears it. */
    Q_INVOKABLE void promptBitLocker(const QString &bsdName);
    /* Forgets the drive's problem, then refreshes the list. */
    Q_INVOKABLE void dismissProblem(const QString &bsdName);
    /* Opens the file manager on the drive's mount point; nothing without one. */
    Q_INVOKABLE void showInFileManager(const QString &bsdName);
    /* The 48 digits in eight groups of six joined by "-", or "". */
    Q_INVOKABLE QString formatRecoveryKey(const QString &text) const;
    /* Whether "bitLockerRemembered" names the volume key. */
    Q_INVOKABLE bool bitLockerRemembered(const QString &volumeKey) const;
    /* Keeps the secret in the Secret Service; bitLockerKeyRemembered
     * says whether it holds it afterwards. Returns at once. */
    Q_INVOKABLE void rememberBitLockerKey(const QString &secret, bool isRecoveryKey, const QString &volumeKey);
    Q_INVOKABLE void forgetBitLockerKey(const QString &volumeKey);
    /* Asks the user to confirm their presence, then reads the remembered
     * secret; bitLockerKeyRecalled brings {secret, isRecoveryKey}, or null
     * when there is no item or the confirmation failed. Returns at once. */
    Q_INVOKABLE void recallBitLockerKey(const QString &volumeKey);
    /* The write gate's permission to write unlocked BitLocker volumes,
     * and its writer (true when the gate holds the new value). */
    Q_INVOKABLE bool bitLockerWriteAllowed() const;
    Q_INVOKABLE bool setBitLockerWriteAllowed(bool allowed);

signals:
    void drivesChanged();
    void ejectedChanged();
    void extensionStateChanged();
    void foreignExtensionOwnerChanged();
    void toolDisksChanged();
    void pulledVolumesChanged();
    void bitLockerPromptChanged();
    /* the end of every drive list refresh */
    void disksChanged();
    /* a note about a drive for the tools controller (name, text, ok, title) */
    void driveNote(const QString &name, const QString &text, bool ok, const QString &title);
    /* the end of unlockAndMount: failure is empty on success or when
     * nothing was done, else the sentence for the unlock sheet */
    void unlockFinished(const QString &bsdName, const QString &failure);
    void repairDone(const QString &bsdName);
    /* the ends of rememberBitLockerKey and recallBitLockerKey */
    void bitLockerKeyRemembered(const QString &volumeKey, bool remembered);
    void bitLockerKeyRecalled(const QString &volumeKey, const QVariant &recalled);
    /* a running repair's progress, 0 to 1 */
    void repairProgress(const QString &bsdName, double fraction);

private:
    QCoro::Task<> runExtensionCheck();
    struct SpaceTarget {
        QString name, path;
        bool ours = false;
    };
    QCoro::Task<> measureFreeSpace(QList<SpaceTarget> targets);
    /* one refresh queued for the event loop, however many ask */
    void queueRefresh();
    void watch(const QString &name);
    void watchDispatch();
    /* hands drives_, ejected_ and toolDisks_ to their list models */
    void publishDrives();
    void publishToolDisks();
    void publishEjected();
    void storePulled();
    void setPulled(const QString &key, const QString &name);
    uint64_t readState(const char *kind, const QString &name);
    struct Renamed {
        QString name;
        QString volumeUUID;
    };
    /* the refresh's steps: one drive from its disk record and the mount
     * table, what our own mount of it publishes, the disks the tools use */
    Drive driveFor(const DiskInfo &disk, const QList<MountEntry> &mounts, const WriteGate &gate, bool &pulledChanged,
                   QHash<QString, Renamed> &renamed);
    void readOurMount(Drive &drive, const QString &key, const WriteGate &gate, bool &pulledChanged);
    void refreshToolDisks();

    AppSettings &settings_;
    AppModelServices services_;
    DiskMonitor monitor_;
    AppModelActions actions_;

    QList<Drive> drives_;
    QList<EjectedDrive> ejected_;
    ItemListModel driveModel_;
    ItemListModel ejectedModel_;
    ItemListModel toolDiskModel_;
    ExtensionState extensionState_ = ExtensionState::unknown;
    std::optional<QString> foreignExtensionOwner_;
    QSet<QString> forceAfterUnlock_;
    QList<DiskInfo> toolDisks_;
    QMap<QString, QString> pulledVolumes_;
    QStringList pulledOrder_;   /* oldest first */
    QSet<QString> expectedRemovals_;
    std::optional<Drive> bitLockerPrompt_;
    DriveWork work_;
    QSet<QString> autoHandled_;
    QHash<QString, std::optional<int>> stateTokens_;   /* none: the registration failed */
    QHash<QString, std::pair<int64_t, int64_t>> driverSpace_;
    QHash<QString, Renamed> renamed_;
    bool spaceRefreshRunning_ = false;
    bool spaceRefreshAgain_ = false; /* asked for while one ran */
    bool checkRunning_ = false;
    bool refreshQueued_ = false;
    bool started_ = false;
    bool ejectAllRunning_ = false;
    QSet<QString> systemDisks_;   /* kernel names, at the last refresh */
    std::unique_ptr<QSocketNotifier> watchNotifier_;
    std::unique_ptr<QTimer> timer_;
    std::unique_ptr<ToolDrives> toolDrives_;
    /* the drive actions and what they run on (gone before the fields) */
    std::unique_ptr<DriveActionsHost> actionsHost_;
    std::unique_ptr<DiskActions> diskActions_;
    std::unique_ptr<DriveActions> driveActions_;
    /* cleared when the model goes, for coroutines still waiting */
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    std::shared_ptr<int> takeovers_ = std::make_shared<int>(0);
};

#endif
