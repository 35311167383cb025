/*
 * tool_qml_disk_panes.cpp -- what the format, partition, rescue and clone
 * panes ask of the tools controller from QML. The runs themselves start
 * from their own controllers (core/tools).
 */
#include "tool_center.h"

#include "file_systems.h"
#include "tool_disk_guard.h"

bool ToolCenter::holdsSystemDisk(const QString &bsdName) const
{
    return diskGuard_->holdsSystem(bsdName);
}

QStringList ToolCenter::fileSystemChoiceNames() const
{
    QStringList out;
    for (FileSystemChoice c : availableFileSystemChoices())
        out << rawValue(c);
    return out;
}
