/*
 * erase_runs.h -- erasing the free space of a mounted, writable volume:
 * one fill file of zeroes at the volume's root, written until the volume
 * is full, forced to the device and removed, in a thread of its own.
 *
 * The fill file ".corvane-wipe-<UUID>.tmp" is made new (never an existing
 * name), mode 0600. Writes go in 4 MiB pieces until the volume has no
 * room (ENOSPC, EDQUOT or a write of nothing), then in 4 KiB pieces for
 * the last bytes. The data is forced to the device once, at the end; when
 * that fails the run failed, whatever was written. Linux has no switch that
 * keeps one file out of the page cache; the pages written are handed back
 * to the cache after every 32 MiB instead.
 *
 * A run has its CopyJob as its stop token; the filling thread's progress
 * reaches the published state only while that job is the one under way.
 * A run is refused (silently) while another run of its ToolRunSet goes.
 */
#ifndef CORVANE_ERASE_RUNS_H
#define CORVANE_ERASE_RUNS_H

#include "app_clock.h"
#include "tool_drives.h"
#include "tool_run.h"

#include <QString>
#include <QCoro/QCoroTask>

#include <functional>
#include <optional>
#include <sys/types.h>

class ToolDiskGuard;
class ToolCenter;
struct CopyJob;

class EraseRuns : public ToolRun {
    Q_OBJECT

public:
    /* host: the tools controller that publishes the runs while they go;
     * guard: which disks hold the system. */
    EraseRuns(ToolCenter &host, ToolDiskGuard &guard, ToolDrives &drives, AppClock &clock, QObject *parent = nullptr);

    struct FillResult {
        qint64 written = 0;
        std::optional<QString> error;   /* the system's words; none when full or stopped */
    };
    /* The system calls of the fill (tests replace them); empty: the real ones. */
    struct FillIo {
        std::function<ssize_t(int fd, const void *data, size_t size)> write;
        std::function<int(int fd)> sync;
    };
    void setFillIo(FillIo io) { fillIo_ = std::move(io); }

    QCoro::Task<> eraseFreeSpace(ToolDrive drive);
    /* The wipe pane's: starts the run and returns at once; a name that
     * names no drive of the list starts nothing, a disk that holds the
     * system is refused with a failure outcome. */
    Q_INVOKABLE void startEraseFreeSpace(const QString &bsdName);

    /* Writes zeroes into a new file at path until the volume is full or the
     * job stops, forces them out, removes the file; post gets (written,
     * total) every 32 MiB and once at the end, on the filling thread. */
    static FillResult fillFreeSpace(const QString &path, CopyJob &job, qint64 total,
                                    const std::function<void(qint64, qint64)> &post, const FillIo &io = {});
    void applyFillProgress(qint64 written, qint64 total);
    /* Whole minutes of a run, halves away from zero, at least 1. */
    static int eraseMinutes(double seconds);

private:

    ToolCenter &host_;
    ToolDiskGuard &guard_;
    ToolDrives &drives_;
    AppClock &clock_;
    FillIo fillIo_;
};

#endif
