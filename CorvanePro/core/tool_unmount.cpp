/*
 * tool_unmount.cpp -- taking a volume or a disk out of use for a disk
 * tool (see tool_disk_guard.h).
 */
#include "command_runner.h"
#include "tool_disk_guard.h"
#include "tool_drives.h"

#include <QCoreApplication>

namespace {

/* This file's texts; French and Spanish in the catalogue under "ToolCheck". */
struct ToolCheckText {
    Q_DECLARE_TR_FUNCTIONS(ToolCheck)
};

} // namespace

QString ToolDiskGuard::stillMountedText()
{
    return ToolCheckText::tr("The drive is in use and could not be unmounted.");
}

QCoro::Task<CommandResult> ToolDiskGuard::unmountForTool(DiskInfo disk)
{
    CommandResult r = co_await drives_.unmountDisk(disk.bsdName, disk.isWhole);
    if (r.status == 0)
        co_return r;
    if (r.detail().trimmed().toLower().contains(QLatin1String("not mounted")))
        co_return CommandResult{0, r.output, QString()};
    co_return r;
}

QCoro::Task<CommandResult> ToolDiskGuard::releaseDrive(ToolDrive drive)
{
    if (drive.mounter == Mounter::none)
        co_return CommandResult{0, QString(), QString()};
    co_await drives_.unmount(drive);
    const std::optional<ToolDrive> now = drives_.driveForBSDName(drive.info.bsdName);
    if (now && now->mounter != Mounter::none)
        co_return CommandResult{1, QString(), stillMountedText()};
    co_return CommandResult{0, QString(), QString()};
}
