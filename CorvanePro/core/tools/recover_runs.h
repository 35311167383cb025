/*
 * recover_runs.h -- copying ticked deleted files out of the drive of the
 * open rescue into a folder on another drive.
 *
 * Each file is one veskal run ("undelete" for a listed file, "carve-read"
 * for one found by its content) writing a scratch file in the private
 * runtime folder; this process then copies it to its place, so every
 * recovered file is made by the user's own process, new (never over an
 * existing name) and readable by the user only (0600). The user confirms
 * once per recovery on the helper road.
 *
 * The destination must not lie on the drive being recovered: its file
 * system's device, and every device under it (device mapper, RAID), is
 * compared with the drive, a whole disk standing for all its partitions.
 *
 * A run is refused (silently) while another run of its ToolRunSet goes,
 * with nothing to recover, or while no rescue is open.
 */
#ifndef CORVANE_RECOVER_RUNS_H
#define CORVANE_RECOVER_RUNS_H

#include "tools/deleted_runs.h"

#include <QList>
#include <QString>
#include <QVariantList>
#include <QCoro/QCoroTask>

class RecoverRuns : public RescueRun {
    Q_OBJECT

public:
    /* rescue: the open rescue whose drive and list the runs read. */
    RecoverRuns(ToolCenter &host, HelperToolRunner &runner, ToolDiskGuard &guard, ToolDrives &drives,
                DeletedRuns &rescue, QObject *parent = nullptr);

    /* The files of the open rescue into the folder destination. */
    QCoro::Task<> recover(QList<DeletedFile> files, QString destination, bool keepFolders);
    /* The rescue pane's: the open list's entries with those records, in
     * the list's order, into the folder (a local file URL or a path).
     * Returns at once. */
    Q_INVOKABLE void recoverRecords(const QVariantList &records, const QString &folder, bool keepFolders);

    /* The name a recovered file is saved under ("a/b:c" -> "a-b-c"). */
    static QString recoveredFileName(const QString &name);
    /* Copies a scratch file to its place under destination: a new name,
     * the former folders when asked, the former date; false when it failed. */
    static bool placeRecoveredFile(const QString &scratch, const DeletedFile &file, const QString &destination,
                                   bool keepFolders);

private:
    /* The sentence a recovery ends with. */
    static QString recoveredText(int recovered, const QStringList &failed, bool disconnected,
                                 const QString &destination);

    DeletedRuns &rescue_;
};

#endif
