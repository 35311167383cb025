/*
 * tool_qml_disk_panes.cpp -- the entry points the format, partition and
 * rescue panes and the resize sheet call from QML.
 *
 * The views know disks and drives by name only. Each entry point looks the
 * name up in the controller's own lists (the drive model's tool disks, its
 * drive list) at the moment of the call, starts the run and returns; a
 * name that is not listed starts nothing. Progress and outcome reach the
 * views through the published properties, as for every other run.
 */
#include "tool_center.h"

#include <QPointer>
#include <QSet>
#include <QUrl>
#include <QVariantMap>

#include <concepts>

namespace {

void detachTask(QCoro::Task<> &&task)
{
    QCoro::Task<> dropped = std::move(task);
}

std::optional<DiskInfo> listedDisk(ToolDrives &drives, const QString &bsdName)
{
    if (bsdName.isEmpty())
        return std::nullopt;
    for (const DiskInfo &d : drives.toolDisks())
        if (d.bsdName == bsdName)
            return d;
    return std::nullopt;
}

} // namespace

bool ToolCenter::holdsSystemDisk(const QString &bsdName) const
{
    return holdsSystem(bsdName);
}

QStringList ToolCenter::fileSystemChoiceNames() const
{
    QStringList out;
    for (FileSystemChoice c : availableFileSystemChoices())
        out << rawValue(c);
    return out;
}
