/*
 * format_runs.h -- erasing one external disk or volume and giving it a
 * new, empty file system, and the blank disk a wipe left behind.
 *
 * exFAT, FAT32 and the others are made by the disk service (UDisks2): a new
 * partition table and one partition over a whole disk, or a new file
 * system over a volume. NTFS is made in two steps: the disk service makes
 * an exFAT placeholder named "CORVANE", then "veskal format" writes the
 * NTFS volume over it through the helper runner (helper_tool_runner.h),
 * and the drive model mounts it.
 *
 * Before anything is written, the volumes of the target are taken out of
 * use; when the erase itself fails, those that were mounted are mounted
 * again. A disk that holds the system, this program or the home folder is
 * never a target. A run is refused (silently) while another run of its
 * ToolRunSet goes.
 *
 * The blank disk is named by blankDiskID and known by its device, size and
 * serial; it is offered a format until it is formatted, partitioned, left
 * blank or gone from the disk list.
 */
#ifndef CORVANE_FORMAT_RUNS_H
#define CORVANE_FORMAT_RUNS_H

#include "app_clock.h"
#include "command_runner.h"
#include "file_systems.h"
#include "tool_drives.h"
#include "tool_run.h"

#include <QString>
#include <QCoro/QCoroTask>

#include <optional>

class HelperToolRunner;
class ToolDiskGuard;
class ToolCenter;

class FormatRuns : public ToolRun {
    Q_OBJECT
    Q_PROPERTY(QString blankDiskID READ blankDiskIDText NOTIFY blankDiskIDChanged)
    Q_PROPERTY(bool blankIsPartial READ blankIsPartial NOTIFY blankIsPartialChanged)

public:
    /* host: the tools controller that publishes the runs while they go;
     * runner: where their commands run; guard: what may be erased, the
     * disk service and unmounting. */
    FormatRuns(ToolCenter &host, HelperToolRunner &runner, ToolDiskGuard &guard, ToolDrives &drives, AppClock &clock,
               QObject *parent = nullptr);

    QCoro::Task<> format(DiskInfo disk, FileSystemChoice choice, QString name);
    /* The format pane's: the listed tool disk of that name, the choice's
     * raw value; an unlisted disk or an unknown choice starts nothing.
     * Returns at once. */
    Q_INVOKABLE void formatDisk(const QString &bsdName, const QString &choice, const QString &name);

    /* ---- the blank disk ---- */
    std::optional<QString> blankDiskID() const { return blankDiskID_; }
    QString blankDiskIDText() const { return blankDiskID_.value_or(QString()); }
    void setBlankDiskID(std::optional<QString> id);
    bool blankIsPartial() const { return blankIsPartial_; }
    void rememberBlankDisk(const DiskInfo &disk);
    /* A wipe that ended or was stopped left the disk blank (partial: stopped). */
    void markBlankDisk(const DiskInfo &disk, bool partial);
    /* The disk is being written anew: it is no longer the blank one. */
    void forgetBlankDisk(const QString &bsdName);
    /* The wipe pane's format of the blank disk; only that disk, while it
     * is still the same disk. Returns at once. */
    Q_INVOKABLE void startFormatBlankDisk(const QString &bsdName, const QString &choice, const QString &name);
    /* "Leave it blank": the blank disk is no longer offered a format. */
    Q_INVOKABLE void leaveBlank();
    /* When the disk list no longer holds the blank disk, the mark goes. */
    Q_INVOKABLE void checkBlankDisk();

Q_SIGNALS:
    void blankDiskIDChanged();
    void blankIsPartialChanged();

private:
    void fail(const CommandResult &result, const QString &success);
    void setBlankIsPartial(bool partial);
    /* The disk service's erase: a new table and one partition over a
     * whole disk, or a new file system over a volume. */
    QCoro::Task<CommandResult> eraseWith(DiskInfo disk, FileSystemChoice choice, QString label);

    ToolCenter &host_;
    HelperToolRunner &runner_;
    ToolDiskGuard &guard_;
    ToolDrives &drives_;
    AppClock &clock_;
    std::optional<QString> blankDiskID_;
    bool blankIsPartial_ = false;
    std::optional<DiskInfo> blankDisk_;
};

#endif
