/*
 * deleted_runs.h -- the rescue list and the deleted-file scan.
 *
 * veskal "deleted" writes the list of a volume's deleted files into a side
 * file, which becomes the rescue list (DeletedFileList, a list model). The
 * drive stays unmounted while the rescue is open (rescueDriveID names it)
 * and is mounted again by remountAfterScan. A scan that finds nothing at
 * all closes the rescue itself and mounts the drive again; one that finds
 * only the systems' own files keeps it open, counting none.
 *
 * The deep scan and the recovery (deep_scan_runs.h, recover_runs.h) work
 * on the same rescue: the deep scan fills the list with what it found, the
 * recovery reads the ticked entries from it.
 *
 * Runs are refused (silently) while another run of their ToolRunSet goes
 * or when the drive's name does not pass the disk name rule.
 */
#ifndef CORVANE_DELETED_RUNS_H
#define CORVANE_DELETED_RUNS_H

#include "tool_drives.h"
#include "tool_run.h"

#include <QAbstractListModel>
#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QCoro/QCoroTask>

#include <optional>

class HelperToolRunner;
class ToolDiskGuard;
class ToolCenter;
struct CommandResult;

/* One file the rescue tool can recover: listed from a volume's file table
 * (record: its file record) or found by its content (carved; record: its
 * byte offset on the device). */
struct DeletedFile {
    enum class State { intact = 0, partial = 1, overwritten = 2 };
    enum class FolderState { unknown = 0, exists = 1, deleted = 2 };
    quint64 record = 0;
    qint64 size = 0;
    State state = State::intact;
    QDateTime modified;
    QString name;
    bool carved = false;
    QString folder;
    FolderState folderState = FolderState::unknown;

    quint64 id() const { return record; }
    /* The volume's own files and the systems' leftovers, not shown. */
    bool isHiddenSystemEntry() const;
    /* The folder's names from the root down, bins named for people. */
    QStringList recycleFolderLabel() const;
    bool operator==(const DeletedFile &) const = default;
};
/* Tab, line feed, carriage return and backslash escapes undone. */
QString unescapeListField(const QString &field);
/* Intact first, then partial, then overwritten; newest first in each. */
void sortDeletedFiles(QList<DeletedFile> &files);
/* The lines of a deleted list that read as one; others are dropped. */
QList<DeletedFile> readDeletedList(const QByteArray &text);

/* The open rescue's entries, one row each, in the list's order. */
class DeletedFileList : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(int count READ rowCount NOTIFY countChanged)

public:
    enum Role {
        RecordRole = Qt::UserRole + 1,
        SizeRole,
        StateRole,          /* DeletedFile::State as a number */
        ModifiedRole,
        NameRole,
        CarvedRole,
        FolderRole,
        FolderStateRole,    /* DeletedFile::FolderState as a number */
        HiddenRole,         /* a system leftover */
    };

    explicit DeletedFileList(QObject *parent = nullptr);

    const QList<DeletedFile> &files() const { return files_; }
    /* Takes the new list: the rows of the same records at both ends stay
     * (and change where their entry did), the rows between are removed
     * and the new ones inserted. */
    void setFiles(const QList<DeletedFile> &files);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

Q_SIGNALS:
    void countChanged();

private:
    QList<DeletedFile> files_;
};

/* What the scans and the recovery of a rescue share. */
class RescueRun : public ToolRun {
    Q_OBJECT

public:
    /* host: the tools controller that publishes the runs while they go;
     * runner: where their commands run and their side files go; guard:
     * which disks a file lives on. */
    RescueRun(ToolCenter &host, HelperToolRunner &runner, ToolDiskGuard &guard, ToolDrives &drives,
              QObject *parent = nullptr);

protected:
    /* Takes a mounted drive out of use; when it stays mounted, the run
     * ends with "in use" and false. */
    QCoro::Task<bool> unmountForScan(ToolDrive drive);
    /* The command's outcome, then the run's end. */
    void endWith(const CommandResult &result, const QString &success, const std::optional<QString> &stopped = {});

    ToolCenter &host_;
    HelperToolRunner &runner_;
    ToolDiskGuard &guard_;
    ToolDrives &drives_;
};

class DeletedRuns : public RescueRun {
    Q_OBJECT
    Q_PROPERTY(QObject *files READ filesObject CONSTANT)
    Q_PROPERTY(QString rescueDriveID READ rescueDriveIDText NOTIFY rescueDriveIDChanged)

public:
    DeletedRuns(ToolCenter &host, HelperToolRunner &runner, ToolDiskGuard &guard, ToolDrives &drives,
                QObject *parent = nullptr);

    DeletedFileList *fileList() const { return files_; }
    QObject *filesObject() const;
    const QList<DeletedFile> &deletedFiles() const { return files_->files(); }
    /* The drive of the open rescue; none while no rescue is open. */
    std::optional<QString> rescueDriveID() const { return rescueDriveID_; }
    QString rescueDriveIDText() const { return rescueDriveID_.value_or(QString()); }

    QCoro::Task<> scanDeleted(ToolDrive drive);
    /* Closes the open rescue: the list and the outcome go, and the drive
     * is mounted again when it is listed and not mounted. */
    QCoro::Task<> remountAfterScan();
    /* The rescue pane's; each returns at once. A name not listed starts
     * nothing. */
    Q_INVOKABLE void scanDeletedOn(const QString &bsdName);
    Q_INVOKABLE void handBackAfterScan();

    /* ---- the rescue, as the deep scan fills it ---- */
    /* A new scan begins: the list and the last deep-scan map go. */
    void clearForScan();
    void openRescue(const QString &bsdName) { setRescueDriveID(bsdName); }
    void setFiles(const QList<DeletedFile> &files) { files_->setFiles(files); }

Q_SIGNALS:
    void rescueDriveIDChanged();

private:
    void setRescueDriveID(std::optional<QString> id);

    DeletedFileList *files_;
    std::optional<QString> rescueDriveID_;
};

#endif
