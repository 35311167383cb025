/*
 * inspect_runs.h -- the inspect scans (big files, duplicates, leftovers,
 * folder compare) and the removal of what they found.
 *
 * A scan runs on a pool thread with the run's CopyJob as stop token; its
 * progress texts come back as queued calls that hold the controller weakly
 * and carry the run's number, so a text of an ended run never shows. The
 * run is over before the result reaches the pane.
 *
 * Removal is a run of its own: each ticked item is first checked against
 * what the scan saw (size and modification time), then moved to the
 * desktop's Trash, or deleted at once where its volume has no Trash.
 *
 * What a leftover is decides whether it starts ticked: only what the
 * system makes again by itself does. Trashed files, saved document
 * versions and "._" companions start unticked with a warning; temporary
 * files start unticked.
 *
 * A scan or removal is refused while another run of its ToolRunSet goes.
 */
#ifndef CORVANE_INSPECT_RUNS_H
#define CORVANE_INSPECT_RUNS_H

#include "copy_engine.h"
#include "copy_job.h"
#include "tool_run.h"

#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <QCoro/QCoroTask>

#include <functional>
#include <optional>
#include <string>
#include <vector>

class FileManager;

class InspectRuns : public ToolRun {
    Q_OBJECT

public:
    explicit InspectRuns(QObject *parent = nullptr);

    /* Where items go to the Trash and are shown; none: nothing is shown
     * or removed. */
    void setFileManager(FileManager *files) { fileManager_ = files; }

    /* A runner refuses (none) while another run goes; otherwise it runs
     * the scan on a worker thread as an inspect run with its stop token,
     * the scan's progress texts in detail, and gives the result, or none
     * when the scan was stopped. */
    using InspectProgress = std::function<void(const std::string &)>;
    struct BigFiles {
        std::vector<FoundFile> files;
        int count = 0;
        int64_t bytes = 0;
    };
    using DuplicateGroups = std::vector<std::vector<FoundFile>>;
    QCoro::Task<std::optional<BigFiles>> runBigFileScan(QString stage,
                                                        std::function<BigFiles(CopyJob &, const InspectProgress &)> scan);
    QCoro::Task<std::optional<DuplicateGroups>>
    runDuplicateScan(QString stage, std::function<DuplicateGroups(CopyJob &, const InspectProgress &)> scan);
    QCoro::Task<std::optional<std::vector<FoundFile>>>
    runJunkScan(QString stage, std::function<std::vector<FoundFile>(CopyJob &, const InspectProgress &)> scan);
    QCoro::Task<std::optional<CompareReport>>
    runFolderCompare(QString stage, std::function<CompareReport(CopyJob &, const InspectProgress &)> scan);
    static BigFiles bigFileScan(const std::string &folder, CopyJob &job, const InspectProgress &progress);
    /* The scan's progress function: callable from any thread; the text
     * reaches detail only while this inspect run is still under way. */
    InspectProgress inspectDetailPoster();

    /* What a leftover is: "rebuilt" (the system makes it again), "trash"
     * (trashed files), "versions" (saved document versions), "companion"
     * ("._" files), "temporary". Only "rebuilt" starts ticked; trash,
     * versions and companion files carry a warning. */
    static QString leftoverKind(const QString &path);
    static QString leftoverWarning(const QString &kind);
    /* A path inside an application bundle or a document package. */
    static bool insidePackage(const QString &path);
    /* Results as the pane shows them: maps with the lists and "summary";
     * each file a map of path, name, location (relative to folder), size,
     * modified (ms), note and, by kind, inPackage or kind/ticked/warning. */
    static QVariantMap bigFilesResult(const BigFiles &result, const QString &folder);
    static QVariantMap duplicatesResult(const DuplicateGroups &groups, const QString &folder);
    static QVariantMap junkResult(const std::vector<FoundFile> &items, const QString &folder);
    static QVariantMap compareResult(const CompareReport &report);

    /* mode: "big", "duplicates", "junk" or "compare"; folders as paths or
     * local file URLs. inspectScanEnded(mode, result map or null) follows. */
    Q_INVOKABLE void startInspectScan(const QString &mode, const QString &folder, const QString &other);
    /* Removes the items (maps with path, size and modified as the scan gave
     * them) as an inspect run with stop: each to the Trash where its
     * volume has one, else deleted at once; an item whose size or date no
     * longer match the scan is left alone and counted as failed.
     * inspectRemovalEnded({gone: paths no longer there, summary}) follows. */
    Q_INVOKABLE void removeInspectItems(const QVariantList &items);
    QCoro::Task<QVariantMap> removeLeftovers(QVariantList items);
    /* One file (a map as above) to the Trash, else deleted; true when it is
     * gone. A failure becomes the outcome. */
    Q_INVOKABLE bool deleteInspectFile(const QVariantMap &file);
    /* Opens the file manager at the item. */
    Q_INVOKABLE void showInFileManager(const QString &path) const;

Q_SIGNALS:
    void inspectScanEnded(const QString &mode, const QVariant &result);
    void inspectRemovalEnded(const QVariantMap &result);

private:
    template <typename T>
    QCoro::Task<std::optional<T>> runInspect(QString stage, std::function<T(CopyJob &, const InspectProgress &)> scan);

    FileManager *fileManager_ = nullptr;
    quint64 inspectRun_ = 0;
};

#endif
