/*
 * drive_actions.h -- what the user does to a drive: mount (and unlock and
 * mount a BitLocker volume), unmount, eject, check and give write access.
 *
 * The actions work on the drive model through DriveActionsHost, the narrow
 * face of it they need: the drive list, the per-drive bookkeeping (what is
 * being done to a drive, its last problem, the drives the takeover leaves
 * alone, the disks expected to vanish, the forced mounts that wait for an
 * unlock), the settings, the disk monitor and its actions.
 *
 * The system's own commands come through VolumeCommands
 * (volume_commands.h): mounting starts our FUSE host corvanefs as the
 * desktop user on a descriptor of the device; unmounting ends our mounts with
 * "fusermount3 -u" and the system's through UDisks2; ejecting unmounts
 * every mounted volume of the disk, waits for the volumes we served to
 * close, and powers the disk off. When a command fails, the
 * disk monitor's actions (UDisks2 over D-Bus) get a second try, as the
 * flows say.
 *
 * Bookkeeping rules the flows keep:
 *   - one action per drive: a drive with an activity is left alone;
 *   - the monitor's "hold system mounts" flag is cleared while at least one
 *     of our mounts runs and restored when the last one ends, so
 *     overlapping mounts never put back a stale value;
 *   - the force request (shared/force_request.h) is posted before a mount
 *     and withdrawn once its outcome is known;
 *   - a BitLocker session key lives only from just before its mount until
 *     the mount's outcome is known, whatever the outcome;
 *   - mounts and unlocks end after a bounded time (kMountTimeout, the
 *     helper's own request deadline) instead of leaving a drive busy;
 *   - an eject says "safe to unplug" only once every volume we served has
 *     published its final state, and only when none reported a failed write.
 */
#ifndef CORVANE_DRIVE_ACTIONS_H
#define CORVANE_DRIVE_ACTIONS_H

#include "app_clock.h"
#include "app_group.h"
#include "app_settings.h"
#include "command_runner.h"
#include "desktop_notifier.h"
#include "disk_monitor.h"
#include "drive.h"
#include "drive_work.h"
#include "helper_client.h"
#include "keychain.h"
#include "notify_channel.h"
#include "volume_commands.h"

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <QCoro/QCoroTask>

#include <chrono>
#include <optional>

/* One eject, remembered for a few seconds so the views can show it. */
struct EjectedDrive {
    QUuid id;
    QString name;
    QString deviceName;
    bool clean = true;
    QDateTime date;
    bool operator==(const EjectedDrive &) const = default;
};

/* What the actions need of the drive model. */
class DriveActionsHost {
public:
    virtual ~DriveActionsHost() = default;
    /* The first listed drive with exactly that BSD name. */
    virtual std::optional<Drive> driveForBSDName(const QString &bsdName) = 0;
    virtual QList<Drive> drives() = 0;
    /* Rebuilds the drive list now. */
    virtual void refreshDrives() = 0;
    virtual ExtensionState extensionState() = 0;

    /* what is being done to each drive and what went wrong */
    virtual DriveWork &work() = 0;
    virtual QSet<QString> &autoHandled() = 0;
    virtual QSet<QString> &expectedRemovals() = 0;
    virtual QSet<QString> &forceAfterUnlock() = 0;
    /* Opens (a drive) or closes (none) the BitLocker unlock sheet. */
    virtual void setBitLockerPrompt(std::optional<Drive> drive) = 0;
    /* The volumes unplugged without eject, by volume key. */
    virtual bool isPulled(const QString &volumeKey) = 0;
    /* Takes the key out of the list; stores the list only when it changed. */
    virtual void removePulled(const QString &volumeKey) = 0;
    virtual void appendEjected(const EjectedDrive &record) = 0;
    /* Takes the whole-disk name out of expectedRemovals 20 s from now. */
    virtual void releaseExpectedRemoval(const QString &wholeBSDName) = 0;
    /* The in-app drive note ("name", "text", "ok", "title"). */
    virtual void postDriveNote(const QString &name, const QString &text, bool ok, const QString &title) = 0;

    virtual AppSettings &settings() = 0;
    virtual DiskMonitor &monitor() = 0;
    virtual DiskActions &diskActions() = 0;
};

/* The build stamp both the application and the extension carry. */
inline constexpr uint32_t kAppBuildStamp = kBuildStamp;

class DriveActions : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kMountTimeout = VolumeCommands::kMountTimeout;
    /* How long an eject waits for each served volume's final state. */
    static constexpr std::chrono::milliseconds kFinalStateWait{10'000};

    struct Services {
        HelperClient &helper;
        CommandRunner &runner;       /* lsof, pkexec */
        VolumeCommands &commands;
        keychain &sessionKeys;       /* where the BitLocker session key goes */
        NotifyChannel &notify;       /* the extension's published states */
        app_group_container &container; /* the force request */
        AppClock &clock;
        DesktopNotifier *notices = nullptr;  /* mounts, unlocks, ejects; none: not told */
    };

    DriveActions(DriveActionsHost &host, Services services, QObject *parent = nullptr);

    /* ---- mount ---- */
    QCoro::Task<> mount(QString bsdName, bool force);
    /* None on success or when nothing was done; else the sentence for the
     * unlock sheet. */
    QCoro::Task<std::optional<QString>> unlockAndMount(Drive drive, std::optional<QString> secret, bool isRecoveryKey);
    QString traceNote(const QString &bsdName);

    /* ---- unmount and eject ---- */
    QCoro::Task<> unmount(Drive drive);
    QCoro::Task<> eject(DiskInfo info);
    QCoro::Task<std::optional<QString>> unmountVolume(QString bsdName, std::optional<QString> mountPath);
    QCoro::Task<QStringList> volumeHolders(std::optional<QString> mountPath);
    static std::optional<QString> inUseMessage(const QStringList &names, const std::optional<QString> &fallback);
    /* Removes an empty mount point left in folder (ntfsMountFolder() unless
     * a test gives another); nothing outside it is touched. */
    static void removeLeftoverMountPoint(const std::optional<QString> &mountPath, const QString &folder);
    void removeLeftoverMountPoint(const std::optional<QString> &mountPath) const;
    /* A volume we served whose disk was pulled out: its mount, left
     * behind by the kernel, goes, and so does its empty mount point. */
    QCoro::Task<> releasePulled(DiskInfo info);
    bool wasPulled(const DiskInfo &info);
    void forgetPulled(const DiskInfo &info);

    /* ---- check and write access ---- */
    /* The helper's repair of the volume, after it was unmounted (the
     * repair writes to the device) and mounted again afterwards. It
     * reports its progress (repairProgress) and runs as long as the tool
     * takes: no deadline ends it. */
    QCoro::Task<> repair(DiskInfo info);
    QCoro::Task<> grantWriteAccess(Drive drive);

    static bool isValidBSDName(const QString &name);

    /* Tests: the user name grantWriteAccess takes (default: the process's). */
    QString userName;
    QString lsof = QStringLiteral("/usr/bin/lsof");
    QString chown = QStringLiteral("/usr/bin/chown");
    /* Tests: the folder leftover mount points are removed from. */
    QString mountFolder;
    /* The user's runtime folder, where the helper writes a repair's
     * progress (default: $XDG_RUNTIME_DIR, else /run/user/<uid>). */
    QString runtimeFolder;

signals:
    /* A running repair's progress, 0 to 1. */
    void repairProgress(const QString &bsdName, double fraction);

private:
    /* What the drive list, else the monitor's list of every disk, knows
     * of the name (an empty description but for the name when neither). */
    DiskInfo diskInfoOf(const QString &bsdName) const;
    /* The mount command, then the monitor's actions; none on success, else
     * the detail of both failures. */
    QCoro::Task<std::optional<QString>> mountDevice(QString bsdName);
    void beginHold();
    void endHold();
    QString mountResultText(const Drive &drive) const;

    DriveActionsHost &host_;
    Services s_;
    int holds_ = 0;
    bool heldValue_ = false;
};

#endif
