/*
 * resize_runs.h -- how far an external NTFS partition can shrink and grow,
 * and resizing it together with its volume, keeping every file, through
 * the disk service, the helper runner (helper_tool_runner.h), unmounting
 * and the disk guard (tool_disk_guard.h).
 *
 * The measurement is a short run of its own: veskal's "resize-min" gives
 * the smallest and present sizes, the kernel's partition starts give the
 * room up to the next partition (or the disk's last MiB).
 *
 * The resize unmounts the whole disk, checks the volume, has veskal's
 * "resize-part" move the data and rewrite the GPT table, and checks the
 * volume again; the user confirms once, before the first check. After a
 * shrink a new partition can take the freed space: the disk service adds
 * it as an exFAT placeholder "CORVANE", then the format tool gives it its
 * file system and name as a run of its own.
 *
 * Sizes are bytes, rounded down once to a whole MiB: the bytes sent are
 * the bytes compared and named in the sentences. A disk that holds the
 * system, this program or the home folder is never resized. Volumes a run
 * took out of use are mounted again however it ends, except a resized
 * volume whose check afterwards found problems: the user is told not to
 * write to it. A run is refused (silently) while another run of its
 * ToolRunSet goes; a refusal with a reason is its failure outcome, shown
 * even when it is the last one again.
 */
#ifndef CORVANE_RESIZE_RUNS_H
#define CORVANE_RESIZE_RUNS_H

#include "app_clock.h"
#include "command_runner.h"
#include "disks.h"
#include "file_systems.h"
#include "tool_drives.h"
#include "tool_run.h"

#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QCoro/QCoroTask>

#include <optional>

class SettingsStore;
class HelperToolRunner;
class ToolDiskGuard;
class ToolCenter;

class ResizeRuns : public ToolRun {
    Q_OBJECT

public:
    /* How far an NTFS volume can shrink and grow, in bytes. */
    struct Limits {
        qint64 minimum = 0;   /* the smallest size veskal can shrink the volume to */
        qint64 current = 0;   /* the volume's present size */
        qint64 maximum = 0;   /* the partition's room in place; never below its size */
        bool operator==(const Limits &) const = default;
    };

    /* host: the tools controller whose format tool the runs use, and
     * which publishes them while they go; runner: where their commands
     * run; guard: what may be erased, the disk service and unmounting;
     * disks: how partitions' names resolve to the kernel's devices. */
    ResizeRuns(ToolCenter &host, HelperToolRunner &runner, ToolDiskGuard &guard, ToolDrives &drives, AppClock &clock,
               disks_config disks, QObject *parent = nullptr);

    /* Measures one external NTFS partition (kind format, no outcome on
     * success); none when refused or failed. The volume is mounted again
     * afterwards if it was. */
    QCoro::Task<std::optional<Limits>> measureResize(DiskInfo volume);
    /* Resizes the partition and its volume to newSize (whole MiB, rounded
     * down), checked before and after; after a shrink, optionally a new
     * partition of newPartition named name in the freed space. Runs only
     * when the user's "enableResize" is true. */
    QCoro::Task<> resize(DiskInfo volume, qint64 newSize, std::optional<FileSystemChoice> newPartition, QString name);
    /* Where "enableResize" is read; none: the user's settings file. */
    void setDefaults(SettingsStore *defaults) { defaults_ = defaults; }

    /* The decimal number after key on the first output line beginning with it. */
    static std::optional<qint64> parseResizeNumbers(const QString &key, const QString &output);
    /* A partition's offset from its disk's start, in bytes, as the kernel has it. */
    QCoro::Task<std::optional<qint64>> partitionOffset(QString bsdName);
    /* The room of the partition bsdName among the partitions (name, offset)
     * of its disk: up to the next start, or the disk's last MiB, in whole
     * MiB; never below mediaSize, which it is when anything is unknown. */
    static qint64 resizeMaximum(const QList<QPair<QString, qint64>> &partitions, const QString &bsdName,
                                std::optional<qint64> diskSize, qint64 mediaSize);
    /* The number after the last "s" of a partition's name (disk4s2: 2). */
    static std::optional<int> resizePartitionNumber(const QString &bsdName);

    /* ---- what the resize sheet calls ---- */
    /* Measures the listed tool disk of that name; the returned request
     * (owned by this controller, gone after it) emits measured(limits)
     * once: a map of minimum, current and maximum bytes, or null when it
     * cannot be measured. */
    Q_INVOKABLE QObject *measureResizeFor(const QString &bsdName);
    /* The listed tool disk of that name; choice "" when no partition is to
     * be made in the freed space. Returns at once. */
    Q_INVOKABLE void resizePartition(const QString &bsdName, qint64 newSize, const QString &choice, const QString &name);

private:
    void fail(const CommandResult &result, const QString &success, const std::optional<QString> &stopped = {});
    /* After a good resize: the success, or the new partition in the freed
     * space and its format. */
    QCoro::Task<> finishResize(DiskInfo volume, DiskInfo whole, qint64 bytes, qint64 oldSize,
                               std::optional<FileSystemChoice> newPartition, QString name, QList<ToolDrive> were);

    ToolCenter &host_;
    HelperToolRunner &runner_;
    ToolDiskGuard &guard_;
    ToolDrives &drives_;
    AppClock &clock_;
    disks_config disks_;
    SettingsStore *defaults_ = nullptr;
};

#endif
