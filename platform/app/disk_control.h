/*
 * disk_control.h -- unmounting, mounting and powering off disks.
 *
 * Our own FUSE mounts (type "fuse.corvane") are unmounted with
 * "fusermount3 -u"; every other mount, mounting and powering off go to
 * UDisks2 on the system bus (polkit decides what the user may do), and so
 * do checks of other file systems than ours (UDisks2 runs the system's
 * checker for the type, fsck.vfat, e2fsck, ...). A refusal
 * comes back as a DiskDissent: a status in the numbering the application's
 * texts use (busy, not mounted, not permitted, other) and, rarely, a text
 * of its own. The in-memory twin (twins/memory_disk_control.h) records
 * requests and answers what a test set.
 */
#ifndef CORVANE_DISK_CONTROL_H
#define CORVANE_DISK_CONTROL_H

#include "disk_source.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <optional>

/* Statuses of a refused request. */
namespace DiskStatus {
inline constexpr uint32_t error = 0xF8DA0001;
inline constexpr uint32_t busy = 0xF8DA0002;
inline constexpr uint32_t notFound = 0xF8DA0006;
inline constexpr uint32_t notMounted = 0xF8DA0007;
inline constexpr uint32_t notPermitted = 0xF8DA0008;
inline constexpr uint32_t unsupported = 0xF8DA000C;
/* Linux: the checker found damage it could not repair. */
inline constexpr uint32_t notRepaired = 0xF8DA0100;
} // namespace DiskStatus

struct DiskDissent {
    uint32_t status = DiskStatus::error;
    QString statusString;   /* shown as it is when not empty */
    bool operator==(const DiskDissent &) const = default;
};

class DiskControl {
public:
    virtual ~DiskControl() = default;
    /* Unmounts one mounted volume. */
    virtual QCoro::Task<std::optional<DiskDissent>> unmount(DiskInfo volume) = 0;
    /* Mounts a volume at the system's default place. */
    virtual QCoro::Task<std::optional<DiskDissent>> mount(DiskInfo volume) = 0;
    /* Powers off (or ejects the medium of) a whole disk whose volumes are
     * all unmounted; a loop device is detached. */
    virtual QCoro::Task<std::optional<DiskDissent>> powerOff(DiskInfo wholeDisk) = 0;
    /* Writes a new, empty file system of type ("exfat", "vfat", ...) named
     * label over a volume, or a new, empty partition table ("gpt", "dos")
     * over a whole disk. Nothing on it may be mounted. */
    virtual QCoro::Task<std::optional<DiskDissent>> format(DiskInfo block, QString type, QString label) = 0;
    /* Adds a partition to the table of a whole disk: offset and size in
     * bytes (size 0: all the free space from offset), the table's type of
     * partition (a GPT type GUID, or "0x0c" style for an MBR table), and
     * a new file system of fsType named label on it. */
    virtual QCoro::Task<std::optional<DiskDissent>> createPartition(DiskInfo wholeDisk, qint64 offset, qint64 size,
                                                                    QString partitionType, QString fsType,
                                                                    QString label) = 0;
    /* Removes a partition from its disk's table; its space becomes free. */
    virtual QCoro::Task<std::optional<DiskDissent>> deletePartition(DiskInfo partition) = 0;
    /* Checks an unmounted file system with the system's own checker for
     * its type and repairs what it finds: unsupported when the system has
     * no checker for the type, notRepaired when damage stays. */
    virtual QCoro::Task<std::optional<DiskDissent>> checkAndRepair(DiskInfo volume) = 0;
};

class LinuxDiskControl : public DiskControl {
public:
    QCoro::Task<std::optional<DiskDissent>> unmount(DiskInfo volume) override;
    QCoro::Task<std::optional<DiskDissent>> mount(DiskInfo volume) override;
    QCoro::Task<std::optional<DiskDissent>> powerOff(DiskInfo wholeDisk) override;
    QCoro::Task<std::optional<DiskDissent>> format(DiskInfo block, QString type, QString label) override;
    QCoro::Task<std::optional<DiskDissent>> createPartition(DiskInfo wholeDisk, qint64 offset, qint64 size,
                                                            QString partitionType, QString fsType,
                                                            QString label) override;
    QCoro::Task<std::optional<DiskDissent>> deletePartition(DiskInfo partition) override;
    QCoro::Task<std::optional<DiskDissent>> checkAndRepair(DiskInfo volume) override;
    /* "fusermount3" unless a test names another program. */
    QString fusermount = QStringLiteral("fusermount3");
};

/* The dissent a UDisks2 error name stands for. */
DiskDissent dissentOfUDisksError(const QString &errorName);

/* The UDisks2 object of a block device, as its manager resolves the
 * device's path; none when UDisks2 does not know the device or cannot be
 * asked. */
QCoro::Task<std::optional<QString>> udisksBlockObject(const QString &devicePath);

#endif
