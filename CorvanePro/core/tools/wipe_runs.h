/*
 * wipe_runs.h -- overwriting every byte of one external whole disk with
 * zeroes or random data, optionally read back, by "veskal wipe" through
 * the helper runner (helper_tool_runner.h), with a live byte map.
 *
 * The disk holding the system, this program or the home folder is never
 * wiped. A completed or stopped wipe leaves the disk without a layout and
 * the tools controller names it as the blank disk for the format offer; a
 * stopped one, in either pass, counts as partial.
 *
 * While a run goes it publishes the map (one byte a cell: 0 old content,
 * 1 overwritten, 2 read back), the time the first map arrived, the disk's
 * size and whether it reads back. A run is refused (silently) while
 * another run of its ToolRunSet goes.
 */
#ifndef CORVANE_WIPE_RUNS_H
#define CORVANE_WIPE_RUNS_H

#include "app_clock.h"
#include "tool_drives.h"
#include "tools/byte_map_run.h"

#include <QString>
#include <QCoro/QCoroTask>

#include <optional>

class HelperToolRunner;
class ToolDiskGuard;
class ToolCenter;
struct CommandResult;

class WipeRuns : public ByteMapRun {
    Q_OBJECT

public:
    /* host: the tools controller that publishes the runs while they go
     * and keeps the blank disk; runner: where their commands run; guard:
     * what may be erased, and unmounting. */
    WipeRuns(ToolCenter &host, HelperToolRunner &runner, ToolDiskGuard &guard, ToolDrives &drives, AppClock &clock,
             QObject *parent = nullptr);

    QCoro::Task<> wipeDisk(DiskInfo disk, bool random, bool verify);
    /* The wipe pane's: the listed tool disk of that name; a name not
     * listed starts nothing. Returns at once. */
    Q_INVOKABLE void startWipe(const QString &bsdName, bool random, bool verify);

private:
    void fail(const CommandResult &result, const QString &success, const std::optional<QString> &stopped = {});

    ToolCenter &host_;
    HelperToolRunner &runner_;
    ToolDiskGuard &guard_;
    ToolDrives &drives_;
};

#endif
