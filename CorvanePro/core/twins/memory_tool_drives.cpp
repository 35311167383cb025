/*
 * Answers the drive calls from plain lists and records the calls that act on drives, so a test can
 * check their order. Mounting, unmounting and renaming change the stored entry, which later
 * lookups then return. The failure flags leave an entry as it was, though the call is still
 * recorded.
 */
#include "memory_tool_drives.h"

// Points into the list itself, so callers can change the entry; adding or removing drives makes
// the pointer invalid.
ToolDrive *MemoryToolDrives::find(const QString &bsdName)
{
    for (ToolDrive &d : drives)
        if (d.info.bsdName == bsdName)
            return &d;
    return nullptr;
}

std::optional<ToolDrive> MemoryToolDrives::driveForBSDName(const QString &bsdName)
{
    if (ToolDrive *d = find(bsdName))
        return *d;
    return std::nullopt;
}

QCoro::Task<> MemoryToolDrives::unmount(ToolDrive drive)
{
    calls << QStringLiteral("unmount ") + drive.info.bsdName;
    // The argument is a copy, so the listed entry is looked up and changed instead.
    ToolDrive *d = find(drive.info.bsdName);
    if (d && !unmountFails) {
        d->mounter = Mounter::none;
        d->info.mountPath.reset();
    }
    co_return;
}

QCoro::Task<> MemoryToolDrives::mount(ToolDrive drive, bool force)
{
    calls << QStringLiteral("mount %1 force=%2").arg(drive.info.bsdName).arg(force ? 1 : 0);
    ToolDrive *d = find(drive.info.bsdName);
    if (d && !mountFails) {
        d->mounter = Mounter::corvane;
        d->info.mountPath = QStringLiteral("/media/user/") + d->info.volumeName;
    }
    co_return;
}

void MemoryToolDrives::clearProblems(const QStringList &bsdNames)
{
    calls << QStringLiteral("clear ") + bsdNames.join(QLatin1Char(' '));
    if (onClear)
        onClear(bsdNames);
}

QCoro::Task<CommandResult> MemoryToolDrives::unmountDisk(QString bsdName, bool whole)
{
    calls << QStringLiteral("unmountDisk %1 whole=%2").arg(bsdName).arg(whole ? 1 : 0);
    // Only gives the preset answer; the listed drives stay mounted.
    co_return unmountDiskResult;
}

void MemoryToolDrives::renamed(const QString &bsdName, const QString &name)
{
    calls << QStringLiteral("renamed %1 %2").arg(bsdName, name);
    if (ToolDrive *d = find(bsdName))
        d->info.volumeName = name;
}
