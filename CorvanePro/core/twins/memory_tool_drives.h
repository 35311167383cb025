/*
 * memory_tool_drives.h -- the in-memory twin of tool_drives.h, for tests.
 */
#ifndef CORVANE_MEMORY_TOOL_DRIVES_H
#define CORVANE_MEMORY_TOOL_DRIVES_H

#include "command_runner.h"
#include "tool_drives.h"

class MemoryToolDrives : public ToolDrives {
public:
    QList<ToolDrive> drives;
    /* unmount leaves the drive mounted (in use) */
    bool unmountFails = false;
    /* mount leaves the drive unmounted */
    bool mountFails = false;
    /* the answer of unmountDisk */
    CommandResult unmountDiskResult;
    /* the answer of toolDisks */
    QList<DiskInfo> disks;
    /* called by clearProblems after it is recorded (tests change disks) */
    std::function<void(const QStringList &bsdNames)> onClear;
    /* every call, in order: "unmount disk4s1", "mount disk4s1 force=0",
     * "clear disk4s1", "unmountDisk disk4 whole=1", "renamed disk4s1 Name" */
    QStringList calls;

    std::optional<ToolDrive> driveForBSDName(const QString &bsdName) override;
    QCoro::Task<> unmount(ToolDrive drive) override;
    QCoro::Task<> mount(ToolDrive drive, bool force) override;
    void clearProblems(const QStringList &bsdNames) override;
    QCoro::Task<CommandResult> unmountDisk(QString bsdName, bool whole) override;
    QList<DiskInfo> toolDisks() override { return disks; }
    void renamed(const QString &bsdName, const QString &name) override;

private:
    ToolDrive *find(const QString &bsdName);
};

#endif
