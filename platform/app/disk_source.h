/*
 * disk_source.h -- the disks the system sees: what each one is, and when
 * one comes, changes or goes.
 *
 * A DiskInfo describes one whole disk or one partition under its product
 * name ("disk4s1", device_names.h). The Linux source reads udev's database
 * and sysfs for the block devices and /proc/self/mountinfo for their
 * mounts, and watches udev's "block" events and the mount table. The
 * in-memory twin (twins/memory_disk_source.h) is filled by tests.
 *
 * Fields, as the Linux source fills them:
 *   volumeName    the file system's label (udev ID_FS_LABEL_ENC, decoded)
 *   volumeKind    the type of the mounted file system, in the names the
 *                 rest of the application uses: "corvane" for our own
 *                 FUSE mounts (fuse.corvane), "ntfs" for ntfs3 and the
 *                 ntfs-3g driver, "msdos" (vfat), "exfat", "hfs", "udf",
 *                 "cd9660", else the kernel's type; "" when not mounted
 *   volumeUUID    NTFS: the identifier the extension gives the volume
 *                 (shared/volume.h); others: udev's UUID, upper-cased
 *   mediaContent  "Windows_NTFS" for an NTFS or BitLocker volume; else the
 *                 partition's type (ID_PART_ENTRY_TYPE), or for a whole
 *                 disk its table ("GUID_partition_scheme",
 *                 "FDisk_partition_scheme")
 *   isInternal    not removable media, not on USB, not an SD card
 *   deviceProtocol "USB", "Secure Digital", "SATA", "SCSI", "PCI-Express",
 *                 "Virtio", "Virtual Interface" (loop devices), ...
 *   mediumType    "Rotational" or "Solid State" from queue/rotational
 * Loop devices are disk images: "Virtual Interface", named "Disk Image",
 * internal. A source made with loopDevicesAsDisks describes them as
 * external disks instead (tests use loop devices for drives); when its
 * names carry an external list, only the loop devices that list names are
 * described at all, and with a loopFilter only those whose backing file it
 * admits. Tests run side by side, each with its own loop devices, and a
 * model that takes NTFS volumes over must never reach another test's: a
 * number a test let go may be another test's loop device a moment later,
 * while its backing file stays the test's own.
 */
#ifndef CORVANE_DISK_SOURCE_H
#define CORVANE_DISK_SOURCE_H

#include "device_names.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

struct DiskInfo {
    QString bsdName;
    QString wholeBSDName;
    QString volumeName;
    QString volumeKind;
    QString volumeUUID;
    std::optional<QString> mountPath;
    int64_t mediaSize = 0;
    QString mediaContent;
    bool isInternal = false;
    bool isWhole = false;
    bool isEjectable = false;
    bool isWritable = false;
    QString deviceName;
    QString deviceProtocol;
    QString volumeType;
    QString mediumType;
    bool isRemovableMedia = false;
    /* Linux: the kernel's device ("/dev/sdb1"), what users see, and the
     * kernel's type of the mount ("fuse.corvane", "ntfs3", "fuseblk"). */
    QString devicePath;
    QString mountType;
    /* The device's serial (udev's ID_SERIAL); a loop device's backing file. */
    QString serial;
    /* What is written on the device, mounted or not, as blkid names it
     * (udev's ID_FS_TYPE: "ntfs", "BitLocker", "vfat", ...); "" when
     * nothing it knows. */
    QString fileSystemType;

    bool operator==(const DiskInfo &other) const = default;
};

/* How a volume is named to the user: its name, else its device as the
 * kernel names it ("/dev/sdb1"), as the drive grid shows it. */
QString shownName(const DiskInfo &info);

/* One mounted file system, as the mount table gives it. */
struct MountEntry {
    unsigned major = 0, minor = 0;
    QString mountPoint;
    QString type;      /* "fuse.corvane", "ntfs3", ... */
    QString source;    /* "/dev/sdb1" */
    bool readOnly = false; /* "ro" in the mount's or the file system's options */
    bool operator==(const MountEntry &) const = default;
};

class DiskSource : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    /* Starts watching; every disk present is then reported once by
     * described(). False when the system's disk service cannot be reached. */
    virtual bool start() = 0;
    /* A fresh description of a disk known by its product name; none when
     * it is gone or cannot be described. */
    virtual std::optional<DiskInfo> describe(const QString &bsdName) = 0;
    /* The volumes of a whole disk (its partitions, or the disk itself when it
     * holds a file system directly), freshly described. */
    virtual QList<DiskInfo> volumesOf(const QString &wholeBSDName) = 0;
    /* The mount table as it is now, in its own order; empty when it cannot
     * be read. Read without asking any file system for figures. */
    virtual QList<MountEntry> mountTable() = 0;
    /* Whether, once started, every change of a described disk is reported
     * by described() or disappeared() as it happens, so that describing
     * each disk again on a timer finds nothing new. */
    virtual bool reportsEveryChange() const { return false; }

signals:
    /* A disk appeared or its description may have changed. */
    void described(const DiskInfo &info);
    void disappeared(const QString &bsdName);
};

class UdevDiskSource : public DiskSource {
    Q_OBJECT
public:
    struct Options {
        disks_config names;            /* sysfs, /dev and the names list */
        QString mountInfo = QStringLiteral("/proc/self/mountinfo");
        bool loopDevicesAsDisks = false;
        /* With loopDevicesAsDisks: whether a loop device is described, by
         * its backing file (the kernel's absolute path); unset, all are. */
        std::function<bool(const QString &backingFile)> loopFilter;
    };
    explicit UdevDiskSource(Options options, QObject *parent = nullptr);
    ~UdevDiskSource() override;

    bool start() override;
    std::optional<DiskInfo> describe(const QString &bsdName) override;
    QList<DiskInfo> volumesOf(const QString &wholeBSDName) override;
    QList<MountEntry> mountTable() override;
    /* True while udev's events and the mount table's changes are watched. */
    bool reportsEveryChange() const override;

    /* A description of a kernel block device ("sdb1"); none when it has no
     * product name, no size (an unused loop device) or no udev record. */
    std::optional<DiskInfo> describeKernel(const QString &kernelName);

private:
    void onUdevEvent();
    void onMountsChanged();
    void describeAll();
    void reportGone(const QString &kernelName);

    struct Private;
    std::unique_ptr<Private> d;
};

/* Mount table helpers (exposed for tests). */
QList<MountEntry> parseMountInfo(const QByteArray &text);
/* The kind a mount type stands for; fsType: udev's ID_FS_TYPE of the device. */
QString volumeKindOfMount(const QString &mountType, const QString &fsType);

#endif
