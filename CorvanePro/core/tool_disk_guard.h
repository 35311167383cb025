/*
 * tool_disk_guard.h -- what the disk tools ask before and around their
 * work on a disk: whether it may be erased, its device, the disk service
 * and what its refusals read as, taking a volume or a disk out of use,
 * and the wait for a partition the disk service has just made.
 *
 * Never erased as a whole: a disk holding "/", the running program, the
 * user's home folder or a protected path (directly or under a stacked
 * device), and a name that does not resolve to a device.
 *
 * Time (the wait's pauses) comes from the injected clock.
 */
#ifndef CORVANE_TOOL_DISK_GUARD_H
#define CORVANE_TOOL_DISK_GUARD_H

#include "disks.h"

#include <QString>
#include <QStringList>
#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

class AppClock;
class DiskControl;
class ToolDrives;
struct CommandResult;
struct DiskDissent;
struct DiskInfo;
struct ToolCenterConfig;
struct ToolDrive;

class ToolDiskGuard {
public:
    ToolDiskGuard(ToolDrives &drives, AppClock &clock, const ToolCenterConfig &config);

    /* ---- what may be erased ---- */
    /* True when the disk (or volume) holds "/", the running program, the
     * home folder or a protected path, directly or under a stacked device
     * (device mapper, RAID); also when its name does not resolve. */
    bool holdsSystem(const QString &bsdName) const;
    /* True when a file under one of the paths lives on the disk (or volume),
     * directly or under a stacked device; also when the name does not resolve. */
    bool pathIsOnDisk(const QStringList &paths, const QString &bsdName) const;
    static QString holdsSystemText();
    /* Why a tool may not erase the disk (or volume): its name does not
     * resolve to a device, or it holds the system; nothing when it may. */
    std::optional<QString> eraseRefusal(const QString &bsdName) const;

    /* ---- the disk service ---- */
    /* The system's disk service: UDisks2, or its twin; none until set. */
    void setDiskControl(DiskControl *control) { diskControl_ = control; }
    DiskControl *diskControl() const { return diskControl_; }
    /* The disk service's description of a product name. */
    DiskInfo blockOf(const QString &bsdName) const;
    /* A disk-service call's refusal as a command result. */
    static CommandResult resultOfDissent(const std::optional<DiskDissent> &dissent);
    /* The first listed disk that `wanted` accepts. A table just written is
     * read again by the system, which takes the disk's partitions away and
     * lists them anew: while none is accepted, looks again every second,
     * at most 30 times. */
    QCoro::Task<std::optional<DiskInfo>> awaitListed(std::function<bool(const DiskInfo &)> wanted);

    /* ---- unmounting (tool_unmount.cpp) ---- */
    /* Unmounts the volume or the whole disk; one not mounted counts as done. */
    QCoro::Task<CommandResult> unmountForTool(DiskInfo disk);
    /* Unmounts a mounted drive: status 0 when it is no longer mounted,
     * else a failure that says it is still in use. */
    QCoro::Task<CommandResult> releaseDrive(ToolDrive drive);
    /* "The drive is in use and could not be unmounted." */
    static QString stillMountedText();

private:
    /* The kernel's device of a product name ("" when it does not resolve). */
    QString devicePathOf(const QString &bsdName) const;

    ToolDrives &drives_;
    AppClock &clock_;
    const disks_config disks_;
    const QStringList protectedPaths_;
    DiskControl *diskControl_ = nullptr;
};

#endif
