/*
 * tool_drives.h -- what the tools controller needs of the drive model:
 * the drives it works on, and taking a volume out of use and back.
 *
 * The drive model (disk list from udev, mounts through corvanefs and
 * UDisks2) implements ToolDrives; the tools controller sees nothing else
 * of it. MemoryToolDrives (twins/) is the in-memory twin: drives the test sets,
 * unmount and mount that succeed or fail as told, every call recorded.
 *
 * A disk or partition is the system's DiskInfo (disk_source.h): bsdName is
 * the product's name of it ("disk4s1"), the one on the helper's wire;
 * devicePath is the kernel device users see ("/dev/sdb1"), deviceName the
 * device's model.
 */
#ifndef CORVANE_TOOL_DRIVES_H
#define CORVANE_TOOL_DRIVES_H

#include "drive.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QCoro/QCoroTask>

#include <optional>

struct CommandResult;

/* One NTFS drive of the drive list. */
struct ToolDrive {
    DiskInfo info;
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
    virtual QList<DiskInfo> toolDisks() { return {}; }
    /* The disk or partition of toolDisks() named bsdName; none for "" or
     * a name not listed. */
    std::optional<DiskInfo> listedDisk(const QString &bsdName)
    {
        if (bsdName.isEmpty())
            return std::nullopt;
        for (const DiskInfo &d : toolDisks())
            if (d.bsdName == bsdName)
                return d;
        return std::nullopt;
    }
    /* The drive's volume was given that name while mounted: the list shows
     * it from now on, before the system reads the volume again. */
    virtual void renamed(const QString &bsdName, const QString &name) = 0;
};

#endif
