/*
 * tool_qml_panes.cpp -- what the speed-test, erase, wipe and defragment
 * panes call: each looks the drive or disk up by name in the lists as
 * they are now and starts the run without waiting for it.
 *
 * Nothing here decides more than the entry points do, except that a disk
 * holding the system is never erased, whole or its free space, and that a
 * blank disk is remembered by what it is, not only by its name.
 */
#include "tool_center.h"

namespace {

/* Starts a run nobody waits for; it goes on to its end by itself. */
void detach(QCoro::Task<> &&task)
{
    QCoro::Task<> dropped = std::move(task);
}

/* The same disk: same name, device, size and serial. */
bool sameDisk(const DiskInfo &a, const DiskInfo &b)
{
    return a.bsdName == b.bsdName && a.devicePath == b.devicePath && a.mediaSize == b.mediaSize &&
           a.serial == b.serial;
}

} // namespace

void ToolCenter::startWipe(const QString &bsdName, bool random, bool verify)
{
    const QList<DiskInfo> disks = drives_.toolDisks();
    for (const DiskInfo &disk : disks)
        if (disk.bsdName == bsdName) {
            detach(wipe(disk, random, verify));
            return;
        }
}

void ToolCenter::startFormatBlankDisk(const QString &bsdName, const QString &choice, const QString &name)
{
    const std::optional<FileSystemChoice> c = fileSystemChoiceFromRaw(choice);
    if (!c || bsdName.isEmpty() || blankDiskID_ != bsdName)
        return;
    const QList<DiskInfo> disks = drives_.toolDisks();
    for (const DiskInfo &disk : disks)
        if (disk.bsdName == bsdName) {
            if (blankDisk_ && !sameDisk(*blankDisk_, disk))
                return;
            detach(format(disk, *c, name));
            return;
        }
}

void ToolCenter::startDefragment(const QString &bsdName)
{
    if (const std::optional<ToolDrive> drive = drives_.driveForBSDName(bsdName))
        detach(defragment(*drive));
}

void ToolCenter::clearOutcome()
{
    setOutcome(std::nullopt);
}

void ToolCenter::leaveBlank()
{
    setBlankDiskID(std::nullopt);
}

bool ToolCenter::isSystemDisk(const QString &bsdName) const
{
    return holdsSystem(bsdName);
}

void ToolCenter::rememberBlankDisk(const DiskInfo &disk)
{
    blankDisk_ = disk;
}

void ToolCenter::checkBlankDisk()
{
    if (!blankDiskID_)
        return;
    const QList<DiskInfo> disks = drives_.toolDisks();
    for (const DiskInfo &disk : disks)
        if (disk.bsdName == *blankDiskID_ && (!blankDisk_ || sameDisk(*blankDisk_, disk)))
            return;
    blankDisk_.reset();
    setBlankDiskID(std::nullopt);
}
