/*
 * sync_runs.h -- the two-way sync as the user runs it: a preview that
 * lists both folders and plans, a run that carries a plan out and rewrites
 * the pair's state file, and the preset road that chains both without a
 * user in between but never runs a plan that carries a caution.
 *
 * One run at a time; the engines work on a worker thread and stop through
 * the run's CopyJob; progress reaches the published fields on the main
 * thread. A pair is named by its key (syncPairID, or a saved preset's
 * identifier), which names its state file.
 *
 * The sync form calls the preview and the run as fire-and-forget entry
 * points (sync_runs_pane.cpp). A previewed plan stays here (the last one,
 * under a token); the form gets a map of what it shows and hands the token
 * back to run it, so the plan that runs is the one the user read, on the
 * folders and key it was made for (synchronise checks that once more when
 * it starts).
 */
#ifndef CORVANE_SYNC_RUNS_H
#define CORVANE_SYNC_RUNS_H

#include "copy_job.h"
#include "sync_engine.h"
#include "tool_run.h"

#include <QObject>
#include <QString>
#include <QVariantMap>
#include <QCoro/QCoroTask>

#include <memory>
#include <optional>

class AppClock;
class DesktopNotifier;

/* A local file URL as its path; any other text as it is. */
QString localPathOf(const QString &urlOrPath);

/* "75 s" style: below a minute "s s", else "m min s s". */
std::string syncDurationText(double seconds);
/* The sentence that ends a finished or stopped run. */
std::string syncOutcomeText(const SyncReport &report);
/* Writes the state a plan with nothing to do leaves (errors ignored). */
void writeUnchangedSyncState(const SyncPlan &plan, const std::string &key);

/* What the sync form asks for: the pair of folders, the key that names
 * the pair's state file, and whether copies are read back. */
struct SyncRequest {
    QString folderA;
    QString folderB;
    QString key;
    bool verify = false;

    /* The form's map: folderA and folderB (paths or local file URLs, read
     * as paths), key and verify (false when absent). */
    static SyncRequest fromMap(const QVariantMap &map);
};

/* A run is a ToolRun of the copy tool: the tools window shows a sync as
 * the copy tool at work. */
class SyncRuns : public ToolRun {
    Q_OBJECT
    Q_PROPERTY(bool running READ running NOTIFY runningChanged)
    Q_PROPERTY(QString stage READ stage NOTIFY stageChanged)
    /* 0 to 1; -1 while it cannot be told */
    Q_PROPERTY(double progress READ progress NOTIFY progressChanged)
    Q_PROPERTY(QString outcome READ outcome NOTIFY outcomeChanged)
    Q_PROPERTY(bool outcomeOk READ outcomeOk NOTIFY outcomeChanged)

public:
    explicit SyncRuns(AppClock &clock, QObject *parent = nullptr);
    ~SyncRuns() override;

    /* Where a run's end is told; none: not told. */
    DesktopNotifier *notices = nullptr;
    /* The write(2) of the runs' file copies; none: write(2). */
    CopyJob::WriteFn writeFile = nullptr;

    bool running() const { return activeTool().has_value(); }
    double progress() const { return fraction().value_or(-1); }
    QString outcome() const { return toolOutcome() ? toolOutcome()->text : QString(); }
    bool outcomeOk() const { return toolOutcome() && toolOutcome()->kind == ToolOutcome::success; }

    /* Lists A then B and plans. None while another run is on, when the
     * folders are nested, a folder cannot be listed, or the user stopped. */
    QCoro::Task<std::optional<SyncPlan>> previewSync(const SyncRequest &request);
    /* Carries a plan out; refused when the plan was made for other folders
     * or another key, or the folders changed identity since. */
    QCoro::Task<> synchronise(SyncPlan plan, const SyncRequest &request);
    /* A saved preset's run, named name in the sentences. */
    QCoro::Task<> runSyncPreset(const SyncRequest &request, const QString &name);
    /* Stops the running preview or sync at its next check. */
    void stop();
    /* The stop token of the run under way; none while idle. */
    std::shared_ptr<CopyJob> job() const { return stopToken(); }

    /* ---- what the sync form calls (sync_runs_pane.cpp) ---- */
    /* Lists both folders of the request (a map as SyncRequest::fromMap
     * reads it) and plans them. The answer comes through syncPreviewed
     * with the request's folderA, folderB and key as they were given: the
     * plan as a map, or null when there is none (another tool runs, a
     * folder cannot be read, the user stopped). */
    Q_INVOKABLE void previewSyncFor(const QVariantMap &request);
    /* Runs the plan of the last preview, named by its token, on the
     * request's folders and key, which must be those it was made for;
     * syncFinished follows when the run has ended or was refused. A plan
     * runs at most once. */
    Q_INVOKABLE void synchroniseReviewed(int token, const QVariantMap &request);
    /* The state file of a previewed plan without actions, written at once. */
    Q_INVOKABLE void writeUnchangedSyncStateOf(int token, const QString &key);
    /* The pair's key when no preset names it: "pair-" and 24 hex digits. */
    Q_INVOKABLE QString syncPairIDOf(const QString &folderA, const QString &folderB) const;
    /* A saved preset took over the state of the pair of folderA and folderB
     * (paths or local file URLs) under key: the reviewed plan of that pair
     * and key runs under newKey from now on. */
    void rebindReviewed(const QString &folderA, const QString &folderB, const QString &key, const QString &newKey);
    /* A plan as the sync form reads it: counts, the first 400 actions,
     * the first three notes, and token, folderA, folderB and key. */
    static QVariantMap syncPlanMap(const SyncPlan &plan, int token, const QString &folderA, const QString &folderB,
                                   const QString &key);

Q_SIGNALS:
    void syncPreviewed(const QString &folderA, const QString &folderB, const QString &key, const QVariant &plan);
    void syncFinished(const QString &folderA, const QString &folderB, const QString &key);

private:
    AppClock &clock_;
    /* the plan of the last preview, until it runs, and its token */
    std::optional<SyncPlan> reviewed_;
    int reviewedToken_ = 0;

    /* The runs themselves. The request's fields go in one by one: a
     * coroutine given a request as a value lost track of its copies
     * (GCC 12). */
    QCoro::Task<std::optional<SyncPlan>> previewFolders(QString folderA, QString folderB, QString key);
    QCoro::Task<> synchroniseFolders(SyncPlan plan, QString folderA, QString folderB, QString key, bool verify);
    QCoro::Task<> runPreset(QString folderA, QString folderB, QString key, bool verify, QString name);
    void begin(const QString &stage);
    void end();
    /* -1: none */
    void setSyncProgress(double progress);
    void setOutcome(const QString &text, bool ok);
    QCoro::Task<> previewSyncTask(QVariantMap request);
    QCoro::Task<> synchroniseTask(SyncPlan plan, QVariantMap request);
};

#endif
