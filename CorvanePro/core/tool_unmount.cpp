/*
 * tool_unmount.cpp -- taking a volume or a disk out of use for a disk
 * tool.
 */
#include "tool_center.h"

#include <QCoreApplication>

namespace {

/* This file's texts; French and Spanish in the catalogue under "ToolCheck". */
struct ToolCheckText {
    Q_DECLARE_TR_FUNCTIONS(ToolCheck)
};

} // namespace

QString ToolCenter::stillMountedText()
{
    return ToolCheckText::tr("The drive is in use and could not be unmounted.");
}

QString trimSpacesAndTabs(const QString &s)
{
    qsizetype b = 0, e = s.size();
    while (b < e && (s[b] == QLatin1Char(' ') || s[b] == QLatin1Char('\t')))
        b++;
    while (e > b && (s[e - 1] == QLatin1Char(' ') || s[e - 1] == QLatin1Char('\t')))
        e--;
    return s.mid(b, e - b);
}

QCoro::Task<CommandResult> ToolCenter::unmountForTool(DiskInfo disk)
{
    CommandResult r = co_await drives_.unmountDisk(disk.bsdName, disk.isWhole);
    if (r.status == 0)
        co_return r;
    if (r.detail().trimmed().toLower().contains(QLatin1String("not mounted")))
        co_return CommandResult{0, r.output, QString()};
    co_return r;
}

QCoro::Task<CommandResult> ToolCenter::releaseDrive(ToolDrive drive)
{
    if (drive.mounter == Mounter::none)
        co_return CommandResult{0, QString(), QString()};
    co_await drives_.unmount(drive);
    const std::optional<ToolDrive> now = drives_.driveForBSDName(drive.info.bsdName);
    if (now && now->mounter != Mounter::none)
        co_return CommandResult{1, QString(), stillMountedText()};
    co_return CommandResult{0, QString(), QString()};
}

QCoro::Task<bool> ToolCenter::unmountDrive(ToolDrive drive)
{
    const CommandResult released = co_await releaseDrive(drive);
    if (released.status != 0) {
        failTool(released, QString());
        co_return false;
    }
    co_return true;
}
