/*
 * tool_drives.h -- what the tools controller needs of the drive model:
 * the drives it works on, and taking a volume out of use and back.
 *
 * The drive model (disk list from udev, mounts through corvanefs and
 * UDisks2) implements ToolDrives; the tools controller sees nothing else
 * of it. MemoryToolDrives (twins/) is the in-memory twin: drives the test sets,
 * unmount and mount that succeed or fail as told, every call recorded.
 *
 * Names: bsdName is the product's name of the disk or partition
 * ("disk4s1"), the one on the helper's wire; deviceName is the kernel
 * device users see ("/dev/sdb1").
 */
#ifndef CORVANE_TOOL_DRIVES_H
#define CORVANE_TOOL_DRIVES_H

#include "command_runner.h"
#include "drive.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

/* One disk or partition as the system describes it. */
struct ToolDiskInfo {
    QString bsdName;
    QString wholeBSDName;
    QString deviceName;          /* the kernel device, "/dev/sdb1" */
    QString volumeName;
    QString volumeKind;
    QString volumeUUID;
    QString serial;              /* the device's serial, "" when it has none */
    QString mediaContent;        /* the partition's type, or the disk's table */
    qint64 mediaSize = 0;
    std::optional<QString> mountPath;
    bool isInternal = false;
    bool isWhole = false;
    bool operator==(const ToolDiskInfo &) const = default;
};

/* One NTFS drive of the drive list. */
struct ToolDrive {
    ToolDiskInfo info;
    Mounter mounter = Mounter::none;
    bool mountedReadOnly = false;
    qint64 freeBytes = 0;

    /* The volume UUID, or the name, "|" and the media size. */
    QString volumeKey() const;
    bool operator==(const ToolDrive &) const = default;
};

class ToolDrives {
public:
    virtual ~ToolDrives() = default;
    /* The first drive of the current list with exactly that name. */
    virtual std::optional<ToolDrive> driveForBSDName(const QString &bsdName) = 0;
    /* Takes the drive's volume out of use; whether it worked shows only in
     * the drive list afterwards. */
    virtual QCoro::Task<> unmount(ToolDrive drive) = 0;
    /* Mounts the drive's volume again and tells the user the result itself. */
    virtual QCoro::Task<> mount(ToolDrive drive, bool force) = 0;
    /* Forgets the problems recorded for the names and rebuilds the lists. */
    virtual void clearProblems(const QStringList &bsdNames) = 0;
    /* Unmounts every volume of a whole disk, or one volume: status 0, or
     * the failure (its text says "not mounted" when nothing was). */
    virtual QCoro::Task<CommandResult> unmountDisk(QString bsdName, bool whole) = 0;
    /* Every disk and partition the tools may work on, as listed now,
     * ascending by name. */
    virtual QList<ToolDiskInfo> toolDisks() { return {}; }
    /* The drive's volume was given that name while mounted: the list shows
     * it from now on, before the system reads the volume again. */
    virtual void renamed(const QString &bsdName, const QString &name) = 0;
};

#endif
