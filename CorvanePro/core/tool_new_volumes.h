/*
 * tool_new_volumes.h -- what the format and partition runs share: the
 * disk service's names for each file system choice and their texts.
 */
#ifndef CORVANE_TOOL_NEW_VOLUMES_H
#define CORVANE_TOOL_NEW_VOLUMES_H

#include "app_name.h"
#include "file_systems.h"
#include "texts.h"
#include "tool_drives.h"

#include <QCoreApplication>
#include <QString>

namespace newvolumes {

/* These texts; French and Spanish in the catalogue under "NewVolumes". */
struct NewVolumesText {
    Q_DECLARE_TR_FUNCTIONS(NewVolumes)
};

inline constexpr qint64 kMiB = 1048576;

/* The file system the disk service makes for a choice (NTFS: its placeholder). */
inline QString serviceType(FileSystemChoice choice)
{
    switch (choice) {
    case FileSystemChoice::ntfs:
    case FileSystemChoice::exfat: return QStringLiteral("exfat");
    case FileSystemChoice::fat32: return QStringLiteral("vfat");
    case FileSystemChoice::apfs: return QStringLiteral("apfs");
    case FileSystemChoice::macExtended: return QStringLiteral("hfsplus");
    }
    return QString();
}

/* The partition's type in a GPT table, or in an MBR table. */
inline QString partitionType(FileSystemChoice choice, bool mbr)
{
    if (mbr)
        return choice == FileSystemChoice::fat32 ? QStringLiteral("0x0c") : QStringLiteral("0x07");
    switch (choice) {
    case FileSystemChoice::apfs: return QStringLiteral("7C3457EF-0000-11AA-AA11-00306543ECAC");
    case FileSystemChoice::macExtended: return QStringLiteral("48465300-0000-11AA-AA11-00306543ECAC");
    default: return QStringLiteral("EBD0A0A2-B9E5-4433-87C0-68B6B72699C7");
    }
}

inline QString newPartitionNotFoundText()
{
    return NewVolumesText::tr("The new partition could not be found.");
}

inline QString formatReason()
{
    return NewVolumesText::tr("%1 needs direct access to the drive to format it as NTFS.")
        .arg(QString::fromStdString(appDisplayName()));
}

/* The drives of a disk or volume that are mounted now. */
inline QList<ToolDrive> mountedDrivesOf(ToolDrives &drives, const DiskInfo &disk)
{
    QStringList names{disk.bsdName};
    if (disk.isWhole)
        for (const DiskInfo &d : drives.toolDisks())
            if (d.wholeBSDName == disk.bsdName && !d.isWhole)
                names << d.bsdName;
    QList<ToolDrive> out;
    for (const QString &n : names)
        if (std::optional<ToolDrive> d = drives.driveForBSDName(n); d && d->mounter != Mounter::none)
            out << *d;
    return out;
}

/* Mounts again those of the drives the tool left unmounted. */
inline QCoro::Task<> mountAgain(ToolDrives &drives, QList<ToolDrive> were)
{
    for (const ToolDrive &w : were)
        if (std::optional<ToolDrive> now = drives.driveForBSDName(w.info.bsdName); now && now->mounter == Mounter::none)
            co_await drives.mount(*now, false);
}

} // namespace newvolumes

#endif
