/*
 * file_systems.h -- the file systems a new volume can get, their names
 * and descriptions, the rules that turn a typed name into one the file
 * system accepts, and the size rule.
 *
 * On this system NTFS is made by "veskal format", exFAT and FAT32 by
 * mkfs.exfat and mkfs.fat; APFS ("mkapfs") and Mac OS Extended
 * ("mkfs.hfsplus") only where their maker is installed, so the choices
 * offered are the five cases less those without a maker
 * (availableFileSystemChoices).
 *
 * All plain values, no state; texts follow the process-wide language.
 */
#ifndef CORVANE_FILE_SYSTEMS_H
#define CORVANE_FILE_SYSTEMS_H

#include "tool_drives.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <functional>
#include <optional>

enum class FileSystemChoice { ntfs, exfat, fat32, apfs, macExtended };

/* Every case, in order. */
const QList<FileSystemChoice> &allFileSystemChoices();
QString rawValue(FileSystemChoice choice);
/* Only the five raw values exactly as written. */
std::optional<FileSystemChoice> fileSystemChoiceFromRaw(const QString &raw);
QString fileSystemTitle(FileSystemChoice choice);
QString fileSystemDetail(FileSystemChoice choice);
qint64 fileSystemMinimumSize(FileSystemChoice choice);
inline constexpr qint64 kFat32MaximumSize = 2199023255552LL; /* 2^41 */

/* The program that makes the file system ("" for NTFS, made by veskal). */
QString fileSystemMaker(FileSystemChoice choice);
/* The cases whose maker exists: ntfs always; the others when exists()
 * finds their maker (by default: an executable in /usr/sbin, /sbin,
 * /usr/bin or /bin). */
QList<FileSystemChoice> availableFileSystemChoices(
    const std::function<bool(const QString &program)> &exists = {});

struct PartitionPlan {
    QUuid id;
    QString name;
    FileSystemChoice choice = FileSystemChoice::ntfs;
    double share = 0;
    bool operator==(const PartitionPlan &) const = default;
};

struct PartitionSlice {
    DiskInfo info;
    QString id() const { return info.bsdName; }
    bool operator==(const PartitionSlice &) const = default;
};

/* "Data (exFAT)" for each pair of name and plan, as many as the shorter list. */
QStringList partitionListText(const QStringList &names, const QList<PartitionPlan> &plans);
/* The name a new volume of that file system gets. */
QString formatVolumeName(const QString &name, FileSystemChoice choice);
/* The characters of the text a FAT32 name keeps. */
QString volumeNameCharacters(const QString &text);
/* Why a volume of that size cannot have that file system, or none. */
std::optional<QString> fileSystemSizeProblem(qint64 size, FileSystemChoice choice);

/*
 * The name rule of a renamed drive: none when there is nothing to do or
 * the name may be set (*accepted then holds the trimmed name), else the
 * sentence that says why not. Setting the name belongs to the drive model.
 */
std::optional<QString> renameDriveProblem(const ToolDrive &drive, const QString &newName, QString *accepted);

#endif
