/*
 * disk_source.cpp -- block devices from udev, sysfs and the mount table.
 */
#include "disk_source.h"

#include "disks.h"
#include "volume.h"

#include <QFile>
#include <QSet>
#include <QSocketNotifier>

#include <cctype>
#include <cerrno>
#include <functional>
#include <string>

#include <fcntl.h>
#include <libudev.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

/* udev's \xNN escapes (the *_ENC properties). */
QString decodeUdev(const char *value)
{
    if (!value)
        return QString();
    QByteArray out;
    for (const char *p = value; *p; p++) {
        if (p[0] == '\\' && p[1] == 'x' && std::isxdigit(static_cast<unsigned char>(p[2])) &&
            std::isxdigit(static_cast<unsigned char>(p[3]))) {
            out.push_back(static_cast<char>(std::stoi(std::string(p + 2, 2), nullptr, 16)));
            p += 3;
        } else {
            out.push_back(*p);
        }
    }
    return QString::fromUtf8(out);
}

QString udevProperty(udev_device *dev, const char *name)
{
    const char *v = udev_device_get_property_value(dev, name);
    return v ? QString::fromUtf8(v) : QString();
}

QString sysattr(udev_device *dev, const char *name)
{
    const char *v = udev_device_get_sysattr_value(dev, name);
    return v ? QString::fromUtf8(v).trimmed() : QString();
}

/* \040-style escapes of the mount table. */
QString decodeOctal(const QByteArray &field)
{
    QByteArray out;
    for (int i = 0; i < field.size(); i++) {
        if (field[i] == '\\' && i + 3 < field.size() && field[i + 1] >= '0' &&
            field[i + 1] <= '3' && field[i + 2] >= '0' && field[i + 2] <= '7' && field[i + 3] >= '0' &&
            field[i + 3] <= '7') {
            out.push_back(static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0')));
            i += 3;
        } else {
            out.push_back(field[i]);
        }
    }
    return QString::fromUtf8(out);
}

QString protocolOf(const QString &bus, const QString &kernel)
{
    if (bus == QLatin1String("usb"))
        return QStringLiteral("USB");
    if (bus == QLatin1String("ata"))
        return QStringLiteral("SATA");
    if (bus == QLatin1String("scsi"))
        return QStringLiteral("SCSI");
    if (bus == QLatin1String("nvme") || kernel.startsWith(QLatin1String("nvme")))
        return QStringLiteral("PCI-Express");
    if (kernel.startsWith(QLatin1String("vd")))
        return QStringLiteral("Virtio");
    return bus.toUpper();
}

/* What is written on the device (dev, a partition or a whole disk): its
 * file system, label, identifier and content type. */
void describeVolume(udev_device *dev, bool partition, DiskInfo &info)
{
    const QString fsType = udevProperty(dev, "ID_FS_TYPE");
    info.fileSystemType = fsType;
    info.volumeName = decodeUdev(udev_device_get_property_value(dev, "ID_FS_LABEL_ENC"));
    if (info.volumeName.isEmpty())
        info.volumeName = udevProperty(dev, "ID_FS_LABEL");
    if (fsType == QLatin1String("ntfs"))
        info.volumeUUID = QString::fromStdString(ntfsVolumeIdentifierText(udevProperty(dev, "ID_FS_UUID").toStdString()));
    else
        info.volumeUUID = udevProperty(dev, "ID_FS_UUID").toUpper();
    info.volumeType = udevProperty(dev, "ID_FS_VERSION");
    if (fsType == QLatin1String("ntfs") || fsType.compare(QLatin1String("BitLocker"), Qt::CaseInsensitive) == 0)
        info.mediaContent = QStringLiteral("Windows_NTFS");
    else if (partition)
        info.mediaContent = udevProperty(dev, "ID_PART_ENTRY_TYPE");
    else if (udevProperty(dev, "ID_PART_TABLE_TYPE") == QLatin1String("gpt"))
        info.mediaContent = QStringLiteral("GUID_partition_scheme");
    else if (udevProperty(dev, "ID_PART_TABLE_TYPE") == QLatin1String("dos"))
        info.mediaContent = QStringLiteral("FDisk_partition_scheme");
}

/* The device itself: whether it can be written, removed and ejected, its
 * medium, serial, name and protocol, and whether it is internal. whole is
 * the whole disk a partition (dev) is on, or dev itself. A loop device is a
 * disk image, unless the external list names it (the administrator's word,
 * which the helper follows too: an external disk, open to the disk tools)
 * or loopsAsDisks, when it stands for a USB stick. */
void describeHardware(udev_device *dev, udev_device *whole, bool loop, bool loopsAsDisks, const disks_config &names,
                      const std::string &kernel, const QString &wholeKernel, DiskInfo &info)
{
    info.isWritable = sysattr(dev, "ro") != QLatin1String("1") && (!whole || sysattr(whole, "ro") != QLatin1String("1"));
    info.isRemovableMedia = whole && sysattr(whole, "removable") == QLatin1String("1");
    const QString rotational = whole ? QString::fromStdString(disk_sysfs_read(
                                           std::string(udev_device_get_syspath(whole)) + "/queue/rotational"))
                                     : QString();
    if (rotational == QLatin1String("1"))
        info.mediumType = QStringLiteral("Rotational");
    else if (rotational == QLatin1String("0"))
        info.mediumType = QStringLiteral("Solid State");

    info.serial = udevProperty(dev, "ID_SERIAL");
    if (loop && whole)
        info.serial = QString::fromStdString(
            disk_sysfs_read(std::string(udev_device_get_syspath(whole)) + "/loop/backing_file"));
    disk_target target{info.devicePath.toStdString(), kernel};
    disk_description description;
    const bool described = disk_describe(names, target, &description) == 0;
    if (loop && !loopsAsDisks && !(described && description.listed)) {
        info.deviceProtocol = QStringLiteral("Virtual Interface");
        info.deviceName = QStringLiteral("Disk Image");
        info.isInternal = true;
        info.mediumType.clear();
    } else if (loop) {
        info.deviceName = QStringLiteral("Loop Device");
        info.isInternal = false;
        info.isEjectable = true;
        if (loopsAsDisks) {
            info.deviceProtocol = QStringLiteral("USB");
            info.mediumType.clear();
        }
    } else {
        QString vendor = decodeUdev(udev_device_get_property_value(dev, "ID_VENDOR_ENC")).trimmed();
        QString model = decodeUdev(udev_device_get_property_value(dev, "ID_MODEL_ENC")).trimmed();
        if (vendor.isEmpty() && whole)
            vendor = QString::fromStdString(disk_sysfs_read(std::string(udev_device_get_syspath(whole)) + "/device/vendor"));
        if (model.isEmpty() && whole)
            model = QString::fromStdString(disk_sysfs_read(std::string(udev_device_get_syspath(whole)) + "/device/model"));
        QStringList parts;
        for (const QString &p : {vendor, model})
            if (!p.isEmpty())
                parts.push_back(p);
        info.deviceName = parts.join(QLatin1Char(' '));
        const bool external = described && disk_is_external(description);
        info.deviceProtocol = description.transport == "sd" ? QStringLiteral("Secure Digital")
                                                             : protocolOf(udevProperty(dev, "ID_BUS"), wholeKernel);
        info.isInternal = !external;
        info.isEjectable = info.isRemovableMedia || description.transport == "usb" || description.transport == "sd";
    }
}

} // namespace

QList<MountEntry> parseMountInfo(const QByteArray &text)
{
    QList<MountEntry> out;
    for (const QByteArray &line : text.split('\n')) {
        QList<QByteArray> f = line.split(' ');
        int dash = f.indexOf("-");
        if (f.size() < 7 || dash < 6 || dash + 2 >= f.size())
            continue;
        MountEntry e;
        QList<QByteArray> dev = f[2].split(':');
        if (dev.size() != 2)
            continue;
        e.major = dev[0].toUInt();
        e.minor = dev[1].toUInt();
        e.mountPoint = decodeOctal(f[4]);
        e.type = decodeOctal(f[dash + 1]);
        e.source = decodeOctal(f[dash + 2]);
        auto hasRo = [](const QByteArray &options) { return options.split(',').contains("ro"); };
        e.readOnly = hasRo(f[5]) || (dash + 3 < f.size() && hasRo(f[dash + 3]));
        out.push_back(e);
    }
    return out;
}

QString shownName(const DiskInfo &info)
{
    if (!info.volumeName.isEmpty())
        return info.volumeName;
    return info.devicePath.isEmpty() ? info.bsdName : info.devicePath;
}

QString volumeKindOfMount(const QString &mountType, const QString &fsType)
{
    const QString t = mountType.toLower();
    if (t == QLatin1String("fuse.corvane"))
        return QStringLiteral("corvane");
    if (t == QLatin1String("ntfs3") || t == QLatin1String("ntfs") || t == QLatin1String("fuse.ntfs-3g") ||
        ((t == QLatin1String("fuseblk") || t.startsWith(QLatin1String("fuseblk."))) && fsType == QLatin1String("ntfs")))
        return QStringLiteral("ntfs");
    if (t == QLatin1String("vfat") || t == QLatin1String("msdos"))
        return QStringLiteral("msdos");
    if (t == QLatin1String("hfsplus"))
        return QStringLiteral("hfs");
    if (t == QLatin1String("iso9660"))
        return QStringLiteral("cd9660");
    if (t == QLatin1String("fuseblk") && !fsType.isEmpty())
        return fsType;
    return mountType;
}

/* ---- the Linux source ------------------------------------------------------ */

struct UdevDiskSource::Private {
    Options options;
    udev *u = nullptr;
    udev_monitor *monitor = nullptr;
    std::unique_ptr<QSocketNotifier> udevNotifier;
    int mountsFd = -1;
    std::unique_ptr<QSocketNotifier> mountsNotifier;
    QHash<QString, QString> kernelToBSD;   /* what was reported, for removals */

    QList<MountEntry> mounts() const
    {
        QFile f(options.mountInfo);
        if (!f.open(QIODevice::ReadOnly))
            return {};
        return parseMountInfo(f.readAll());
    }
};

UdevDiskSource::UdevDiskSource(Options options, QObject *parent) : DiskSource(parent), d(new Private)
{
    d->options = std::move(options);
    d->u = udev_new();
}

UdevDiskSource::~UdevDiskSource()
{
    d->udevNotifier.reset();
    d->mountsNotifier.reset();
    if (d->mountsFd >= 0)
        close(d->mountsFd);
    if (d->monitor)
        udev_monitor_unref(d->monitor);
    if (d->u)
        udev_unref(d->u);
}

bool UdevDiskSource::start()
{
    if (!d->u || d->monitor)
        return d->monitor != nullptr;
    d->monitor = udev_monitor_new_from_netlink(d->u, "udev");
    if (!d->monitor)
        return false;
    udev_monitor_filter_add_match_subsystem_devtype(d->monitor, "block", nullptr);
    /* Room for a burst of events (partitioning, many loop devices at once);
     * past it the kernel drops events, and describeAll catches up. Beyond
     * the system's limit only root gets this size; the rest keep theirs. */
    udev_monitor_set_receive_buffer_size(d->monitor, 8 << 20);
    if (udev_monitor_enable_receiving(d->monitor) < 0) {
        udev_monitor_unref(d->monitor);
        d->monitor = nullptr;
        return false;
    }
    d->udevNotifier = std::make_unique<QSocketNotifier>(udev_monitor_get_fd(d->monitor), QSocketNotifier::Read);
    connect(d->udevNotifier.get(), &QSocketNotifier::activated, this, [this] { onUdevEvent(); });
    /* The mount table signals a change as an exceptional condition. */
    d->mountsFd = open(d->options.mountInfo.toLocal8Bit().constData(), O_RDONLY | O_CLOEXEC);
    if (d->mountsFd >= 0) {
        d->mountsNotifier = std::make_unique<QSocketNotifier>(d->mountsFd, QSocketNotifier::Exception);
        connect(d->mountsNotifier.get(), &QSocketNotifier::activated, this, [this] { onMountsChanged(); });
    }
    describeAll();
    return true;
}

/* The kernel names of the block devices udev knows that `keep` accepts
 * (it is handed only devices that have a name). */
static QStringList blockDeviceNames(udev *u, const std::function<bool(udev_device *)> &keep)
{
    QStringList names;
    udev_enumerate *e = udev_enumerate_new(u);
    if (!e)
        return names;
    udev_enumerate_add_match_subsystem(e, "block");
    udev_enumerate_scan_devices(e);
    for (udev_list_entry *it = udev_enumerate_get_list_entry(e); it; it = udev_list_entry_get_next(it)) {
        udev_device *dev = udev_device_new_from_syspath(u, udev_list_entry_get_name(it));
        if (!dev)
            continue;
        const char *name = udev_device_get_sysname(dev);
        if (name && keep(dev))
            names.push_back(QString::fromUtf8(name));
        udev_device_unref(dev);
    }
    udev_enumerate_unref(e);
    return names;
}

/* Whether a block device whose removal is being read has been added again
 * since: it is there, and udev holds a record of it (udev deletes a
 * device's record at its removal and makes it anew at its addition). A
 * partition table read again takes its partitions away and back at once;
 * the removal of one, read after its new mount shows in the mount table,
 * must not look like a stick pulled while mounted. */
static bool addedAgain(udev *u, const QString &kernelName)
{
    udev_device *dev = udev_device_new_from_subsystem_sysname(u, "block", kernelName.toUtf8().constData());
    if (!dev)
        return false;
    const bool recorded = udev_device_get_is_initialized(dev) > 0;
    udev_device_unref(dev);
    return recorded;
}

/* Every block device described anew, and those reported before that are
 * gone or no longer describable reported gone. */
void UdevDiskSource::describeAll()
{
    const QStringList names = blockDeviceNames(d->u, [](udev_device *) { return true; });
    QSet<QString> present;
    for (const QString &name : names)
        if (std::optional<DiskInfo> info = describeKernel(name)) {
            present.insert(name);
            emit described(*info);
        }
    const QStringList reported = d->kernelToBSD.keys();
    for (const QString &name : reported)
        if (!present.contains(name))
            reportGone(name);
}

void UdevDiskSource::reportGone(const QString &kernelName)
{
    auto known = d->kernelToBSD.find(kernelName);
    if (known == d->kernelToBSD.end())
        return;
    const QString bsd = known.value();
    d->kernelToBSD.erase(known);
    emit disappeared(bsd);
}

std::optional<DiskInfo> UdevDiskSource::describeKernel(const QString &kernelName)
{
    const std::string kernel = kernelName.toStdString();
    const std::string bsd = disk_name_of_kernel(d->options.names, kernel);
    if (bsd.empty())
        return std::nullopt;
    udev_device *dev = udev_device_new_from_subsystem_sysname(d->u, "block", kernel.c_str());
    if (!dev)
        return std::nullopt;
    DiskInfo info;
    info.bsdName = QString::fromStdString(bsd);
    const bool partition = udevProperty(dev, "DEVTYPE") == QLatin1String("partition");
    info.isWhole = !partition;
    udev_device *whole = partition ? udev_device_get_parent_with_subsystem_devtype(dev, "block", "disk") : dev;
    const QString wholeKernel = whole ? QString::fromUtf8(udev_device_get_sysname(whole)) : kernelName;
    info.wholeBSDName = info.bsdName;
    if (partition) {
        std::string w = disk_name_of_kernel(d->options.names, wholeKernel.toStdString());
        if (!w.empty())
            info.wholeBSDName = QString::fromStdString(w);
    }
    info.devicePath = QString::fromUtf8(udev_device_get_devnode(dev) ? udev_device_get_devnode(dev)
                                                                     : ("/dev/" + kernel).c_str());
    info.mediaSize = sysattr(dev, "size").toLongLong() * 512;
    const bool loop = wholeKernel.startsWith(QLatin1String("loop"));
    if (info.mediaSize <= 0 && loop) {
        udev_device_unref(dev);
        return std::nullopt; /* a loop device with nothing behind it */
    }
    if (loop && d->options.loopDevicesAsDisks && !d->options.names.external_file.empty()) {
        disk_description description;
        const disk_target target{info.devicePath.toStdString(), kernel};
        if (disk_describe(d->options.names, target, &description) != 0 || !description.listed) {
            udev_device_unref(dev);
            return std::nullopt; /* another test's loop device */
        }
    }
    if (loop && d->options.loopDevicesAsDisks && d->options.loopFilter) {
        const std::string backing =
            whole ? disk_sysfs_read(std::string(udev_device_get_syspath(whole)) + "/loop/backing_file") : std::string();
        if (!d->options.loopFilter(QString::fromStdString(backing))) {
            udev_device_unref(dev);
            return std::nullopt;
        }
    }

    describeVolume(dev, partition, info);
    const QString fsType = info.fileSystemType;

    /* The mount: the first entry for this device (by number, or for FUSE
     * file systems by the device named as the source). */
    dev_t number = udev_device_get_devnum(dev);
    for (const MountEntry &m : d->mounts()) {
        bool same = (m.major == major(number) && m.minor == minor(number)) || m.source == info.devicePath;
        if (!same)
            continue;
        info.mountPath = m.mountPoint;
        info.mountType = m.type;
        info.volumeKind = volumeKindOfMount(m.type, fsType);
        break;
    }

    describeHardware(dev, whole, loop, d->options.loopDevicesAsDisks, d->options.names, kernel, wholeKernel, info);
    udev_device_unref(dev);
    d->kernelToBSD.insert(kernelName, info.bsdName);
    return info;
}

bool UdevDiskSource::reportsEveryChange() const
{
    return d->monitor && d->mountsNotifier;
}

std::optional<DiskInfo> UdevDiskSource::describe(const QString &bsdName)
{
    disk_target target;
    if (disk_resolve(d->options.names, bsdName.toStdString(), &target) != 0 || target.kernel_name.empty())
        return std::nullopt;
    std::optional<DiskInfo> info = describeKernel(QString::fromStdString(target.kernel_name));
    if (info && info->bsdName != bsdName)
        return std::nullopt;
    return info;
}

QList<DiskInfo> UdevDiskSource::volumesOf(const QString &wholeBSDName)
{
    QList<DiskInfo> out;
    disk_target target;
    if (disk_resolve(d->options.names, wholeBSDName.toStdString(), &target) != 0 || target.kernel_name.empty())
        return out;
    /* the disk itself and the partitions whose disk it is */
    const QStringList names = blockDeviceNames(d->u, [&](udev_device *dev) {
        udev_device *parent = udev_device_get_parent_with_subsystem_devtype(dev, "block", "disk");
        const char *own = udev_device_get_sysname(dev);
        const char *parentName = parent ? udev_device_get_sysname(parent) : nullptr;
        return target.kernel_name == own || (parentName && target.kernel_name == parentName);
    });
    for (const QString &name : names)
        if (std::optional<DiskInfo> info = describeKernel(name))
            if (!info->isWhole || names.size() == 1)
                out.push_back(*info);
    return out;
}

QList<MountEntry> UdevDiskSource::mountTable()
{
    return d->mounts();
}

void UdevDiskSource::onUdevEvent()
{
    errno = 0;
    udev_device *dev = udev_monitor_receive_device(d->monitor);
    if (!dev) {
        /* Events were dropped while the socket was full: what they said is
         * found by looking at every device again. */
        if (errno == ENOBUFS)
            describeAll();
        return;
    }
    const QString name = QString::fromUtf8(udev_device_get_sysname(dev));
    const QString action = QString::fromUtf8(udev_device_get_action(dev) ? udev_device_get_action(dev) : "");
    udev_device_unref(dev);
    const bool removed = action == QLatin1String("remove");
    if (removed && addedAgain(d->u, name))
        return; /* read late: its addition follows, and describes it */
    std::optional<DiskInfo> info;
    if (!removed)
        info = describeKernel(name);
    if (info) {
        emit described(*info);
        return;
    }
    /* Gone, or no longer describable (a detached loop device changes to
     * size 0 instead of going away). */
    reportGone(name);
}

void UdevDiskSource::onMountsChanged()
{
    const QStringList names = d->kernelToBSD.keys();
    for (const QString &name : names)
        if (std::optional<DiskInfo> info = describeKernel(name))
            emit described(*info);
}
