/*
 * partition_runs.h -- a new GPT layout of two to four partitions over a
 * whole external disk, the partitions a disk has now, and deleting one
 * partition into free space, through the disk service, the helper runner
 * (helper_tool_runner.h), unmounting and the disk guard (tool_disk_guard.h).
 *
 * Sizes are computed once, in bytes: every partition starts on a whole
 * MiB from the first MiB on and the last one ends before the disk's last
 * MiB (room for the table's backup). The size rule checks exactly the
 * bytes the disk service is given. NTFS partitions are made as exFAT
 * placeholders "CRVNE1" to "CRVNE4", then written by "veskal format" one
 * after the other, the user authenticating once per run.
 *
 * A disk that holds the system, this program or the home folder is never
 * a target. A run is refused (silently) while another run of its
 * ToolRunSet goes; a refusal with a reason is its failure outcome, shown
 * even when it is the last one again.
 */
#ifndef CORVANE_PARTITION_RUNS_H
#define CORVANE_PARTITION_RUNS_H

#include "app_clock.h"
#include "command_runner.h"
#include "file_systems.h"
#include "tool_drives.h"
#include "tool_run.h"

#include <QList>
#include <QString>
#include <QVariantList>
#include <QCoro/QCoroTask>

#include <optional>

class HelperToolRunner;
class ToolDiskGuard;
class ToolCenter;

class PartitionRuns : public ToolRun {
    Q_OBJECT

public:
    /* host: the tools controller that publishes the runs while they go
     * and keeps the blank disk; runner: where their commands run; guard:
     * what may be erased, the disk service and unmounting. */
    PartitionRuns(ToolCenter &host, HelperToolRunner &runner, ToolDiskGuard &guard, ToolDrives &drives,
                  AppClock &clock, QObject *parent = nullptr);

    QCoro::Task<> partition(DiskInfo disk, QList<PartitionPlan> plans);
    /* The disk's partitions as listed now, in natural order of their names. */
    QList<PartitionSlice> partitionSlices(const DiskInfo &disk);
    QCoro::Task<> deletePartition(DiskInfo partition);
    /* Each plan's bytes, as they are checked and sent: whole MiB from the
     * first MiB on, the last plan taking the rest up to the last MiB. */
    static QList<qint64> partitionBytes(const QList<PartitionPlan> &plans, qint64 mediaSize);

    /* The format pane's: the listed tool disk of that name; plans are maps
     * of name, choice (raw value) and share, in order. An unlisted disk or
     * a plan without a known file system starts nothing. Returns at once. */
    Q_INVOKABLE void partitionDisk(const QString &bsdName, const QVariantList &plans);
    /* The partition bar's: the listed tool disk of that name. Returns at once. */
    Q_INVOKABLE void deletePartitionOf(const QString &bsdName);

private:
    void fail(const CommandResult &result, const QString &success);

    ToolCenter &host_;
    HelperToolRunner &runner_;
    ToolDiskGuard &guard_;
    ToolDrives &drives_;
    AppClock &clock_;
};

#endif
