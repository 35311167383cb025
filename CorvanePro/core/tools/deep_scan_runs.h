/*
 * deep_scan_runs.h -- the deep scan: veskal "carve" reads the device (only
 * the free clusters of an NTFS volume) and lists the files it recognises
 * by their content; each hit becomes a carved DeletedFile with a made-up
 * name. The run draws the carve map, which the helper runner holds and
 * the tools controller publishes while it goes. Like the deleted-file scan it opens a rescue (the
 * list and drive of DeletedRuns), which a scan without hits closes at once.
 *
 * A run is refused (silently) while another run of its ToolRunSet goes,
 * when the name does not pass the disk name rule and, for a disk that is
 * not mounted, when the disk is internal.
 */
#ifndef CORVANE_DEEP_SCAN_RUNS_H
#define CORVANE_DEEP_SCAN_RUNS_H

#include "tools/deleted_runs.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QCoro/QCoroTask>

/* The hits of a carve list, named by kind ("photo-0001.jpg"). */
QList<DeletedFile> readCarveList(const QByteArray &text);
/* "photo", "video", "audio", "archive" or "document" in the current language. */
QString carveTypeName(const QString &kind);

class DeepScanRuns : public RescueRun {
    Q_OBJECT

public:
    /* rescue: the list and drive the scan opens and fills. */
    DeepScanRuns(ToolCenter &host, HelperToolRunner &runner, ToolDiskGuard &guard, ToolDrives &drives,
                 DeletedRuns &rescue, QObject *parent = nullptr);

    /* A mounted drive: unmounted first, then its free space read. */
    QCoro::Task<> deepScan(ToolDrive drive);
    /* An external disk or volume that is not mounted: read whole. */
    QCoro::Task<> deepScanUnmounted(DiskInfo disk);
    /* The rescue pane's; each returns at once. A name not listed (the
     * drive list for a drive, the tool disks for a disk) starts nothing. */
    Q_INVOKABLE void deepScanDrive(const QString &bsdName);
    Q_INVOKABLE void deepScanDisk(const QString &bsdName);

private:
    QCoro::Task<> carve(QString bsdName, QString displayName, bool unmountedDisk);
    /* The outcome of a scan that found nothing (stopped: by the user). */
    void endWithoutHits(const CommandResult &result, bool stopped, bool unmountedDisk);

    DeletedRuns &rescue_;
};

#endif
