/*
 * clone_runs.h -- copying a whole external drive or volume block for block
 * onto another one, or into a new image file, by "veskal clone" through
 * the helper runner (helper_tool_runner.h), with a live byte map.
 *
 * The image file is made here, by the user's process (mode 0600: it holds
 * everything on the drive), and reaches the helper as descriptor 3; only
 * the administrator road names its path. An image is refused on the drive
 * being copied (also under stacked devices) and where its folder has less
 * free space than the source's size; a destination drive is refused when
 * it holds the system, this program or the home folder.
 *
 * The source's volumes that were mounted are mounted again on every exit
 * after they were taken out of use. A cloned destination carries the
 * source's volume identity: it stays unmounted so the two are never
 * mounted together, and the closing sentence says so.
 *
 * While a run goes it publishes the map (one byte a cell: 0 not copied
 * yet, 1 copied, 2 compared with the source), the time the first map
 * arrived, the source's size and whether the copy is read back. A run is
 * refused (silently) while another run of its ToolRunSet goes.
 */
#ifndef CORVANE_CLONE_RUNS_H
#define CORVANE_CLONE_RUNS_H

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

class CloneRuns : public ByteMapRun {
    Q_OBJECT

public:
    /* host: the tools controller that publishes the runs while they go;
     * runner: where their commands run; guard: what may be erased, and
     * unmounting. */
    CloneRuns(ToolCenter &host, HelperToolRunner &runner, ToolDiskGuard &guard, ToolDrives &drives, AppClock &clock,
              QObject *parent = nullptr);

    /* The source onto the destination, or into a new image file (image,
     * when there is no destination). */
    QCoro::Task<> clone(DiskInfo source, std::optional<DiskInfo> destination, std::optional<QString> image,
                        bool verify);
    /* The clone pane's: the listed tool disks of those names; destination
     * "" with an image file (a local file URL or an absolute path). A name
     * not listed, or an image that is no local path, starts nothing.
     * Returns at once. */
    Q_INVOKABLE void cloneDisk(const QString &source, const QString &destination, const QString &image, bool verify);

private:
    /* Why the clone may not start (none when it may): the sentence of a
     * refusal, or an empty one for a request that starts nothing. */
    std::optional<QString> refusalOf(const DiskInfo &source, const std::optional<DiskInfo> &destination,
                                     const std::optional<QString> &image) const;
    /* The source's and the destination's volumes out of use; on failure
     * the source's are mounted again and the run has ended. */
    QCoro::Task<bool> release(DiskInfo source, std::optional<DiskInfo> destination, QList<ToolDrive> sourceWere);
    void fail(const CommandResult &result, const QString &success, const std::optional<QString> &stopped = {});

    ToolCenter &host_;
    HelperToolRunner &runner_;
    ToolDiskGuard &guard_;
    ToolDrives &drives_;
};

#endif
