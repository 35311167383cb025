/*
 * copy_runs.h -- the copy tool: one copy-and-verify run at a time, its
 * published stage, detail and progress, and one outcome sentence and a
 * notification at the end.
 *
 * A run takes a CopyRequest, the copy form's settings as one value. The
 * engine works on a pool thread with the run's CopyJob as its stop token;
 * its progress values hop to the main thread, where they are applied only
 * while this run's job is the one under way (a late value of an ended run
 * is dropped). The job's flag is the one thing both threads touch.
 *
 * Moves: the sources go only after a run that copied and proved every
 * file. Even then the engine removes only the files it proved and then
 * the folders left empty, so a file that appeared in a source folder
 * during the run is never lost; a listed item still there afterwards
 * counts as one that could not be removed.
 *
 * A run is refused (silently) while another run of its ToolRunSet goes,
 * or with no source.
 */
#ifndef CORVANE_COPY_RUNS_H
#define CORVANE_COPY_RUNS_H

#include "copy_engine.h"
#include "copy_job.h"
#include "tool_run.h"

#include <QStringList>
#include <QVariantMap>
#include <QCoro/QCoroTask>

#include <optional>

class DesktopNotifier;

/* What the copy form asks for. */
struct CopyRequest {
    QStringList sources;          /* files or folders, copied in this order */
    QString destination;          /* the folder they go into */
    ExistingPolicy policy = ExistingPolicy::update;
    bool verify = false;          /* read every copy back and compare digests */
    bool keepStructure = false;   /* keep the sources' folders under the destination */
    bool move = false;            /* remove the sources after a run that proved every file */

    /* The form's map: sources (a list of paths), destination (a path),
     * policy (a raw value; "update" when unknown), verify, keepStructure,
     * move (false when absent). */
    static CopyRequest fromMap(const QVariantMap &map);
};

class CopyRuns : public ToolRun {
    Q_OBJECT
    Q_PROPERTY(QString running READ running NOTIFY runningChanged)
    Q_PROPERTY(QVariant progress READ fractionValue NOTIFY progressChanged)
    Q_PROPERTY(QString stage READ stage NOTIFY stageChanged)
    Q_PROPERTY(QString detail READ detail NOTIFY detailChanged)

public:
    explicit CopyRuns(QObject *parent = nullptr);

    /* Where a run's end is told; none: not told. */
    DesktopNotifier *notices = nullptr;
    /* The write(2) of the runs' file copies; none: write(2). */
    CopyJob::WriteFn writeFile = nullptr;

    /* "copy" while a run goes, else "". */
    QString running() const { return activeTool() ? rawValue(*activeTool()) : QString(); }
    std::optional<double> progress() const { return fraction(); }

    QCoro::Task<> copyAndVerify(CopyRequest request);
    /* The copy pane's start: a map as CopyRequest::fromMap reads it. */
    Q_INVOKABLE void start(const QVariantMap &request);
    /* Stops the run under way at its next item or piece. */
    Q_INVOKABLE void stop();

    /* One engine progress value into stage, progress and detail; ignored
     * unless a copy runs and its job was not stopped. */
    void applyCopyProgress(const CopyProgress &progress);
    /* The mean of the byte and the file share (either alone when only one
     * is known), at most 1; none when neither is known or while scanning. */
    static std::optional<double> copyProgressFraction(const CopyProgress &progress);
    /* The sentence that ends a finished or stopped copy run. */
    static QString copyOutcomeText(const CopyReport &report);
    /* "59 s", "1 min 15 s": whole seconds, truncated. */
    static QString copyDurationText(double seconds);
};

#endif
