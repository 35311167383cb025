/*
 * tool_run.h -- what every tool run shares: the tool kinds, the outcome
 * sentence a run ends with, the trimming of a report line, and ToolRun,
 * the state a run publishes while it goes.
 *
 * A ToolRun holds the running tool (none while idle), a progress fraction
 * (none while it cannot be told), a stage sentence, a detail line (the
 * item being worked on), at most one outcome and the stop token of an
 * in-process run. Each field is assigned only when it changes and then
 * announces itself; everything happens on the object's thread.
 *
 * A run goes beginRun, its work, then its outcome and endRun or resetRun.
 * Runs that must not overlap (one tool at a time) share a ToolRunSet and
 * ask othersRunning() before they begin.
 *
 * Subclasses publish these fields to QML under the names and shapes their
 * views read; the base itself publishes only the change signals.
 */
#ifndef CORVANE_TOOL_RUN_H
#define CORVANE_TOOL_RUN_H

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>

#include <memory>
#include <optional>

struct CopyJob;

enum class ToolKind { copy, encrypt, speed, wipe, inspect, defrag, format, clone, rescue };
const QList<ToolKind> &allToolKinds();
QString rawValue(ToolKind kind);
std::optional<ToolKind> toolKindFromRaw(const QString &raw);

/* The text without the spaces and tabs that begin and end it (a line of
 * a command's report). */
QString trimSpacesAndTabs(const QString &s);

struct ToolOutcome {
    enum Kind { success, failure } kind = success;
    QString text;
    bool operator==(const ToolOutcome &) const = default;
};

class ToolRun;

/* The runs of which at most one goes at a time. Holds them weakly. */
class ToolRunSet {
public:
    void add(ToolRun *run);
    /* True when a run of the set other than `except` is under way. */
    bool anyRunning(const ToolRun *except = nullptr) const;

private:
    QList<QPointer<ToolRun>> runs_;
};

class ToolRun : public QObject {
    Q_OBJECT

public:
    explicit ToolRun(QObject *parent = nullptr);

    std::optional<ToolKind> activeTool() const { return running_; }
    std::optional<double> fraction() const { return progress_; }
    /* The fraction for QML: a number, or null while it cannot be told. */
    QVariant fractionValue() const { return progress_ ? QVariant(*progress_) : QVariant(); }
    QString stage() const { return stage_; }
    QString detail() const { return detail_; }
    const std::optional<ToolOutcome> &toolOutcome() const { return outcome_; }
    /* The stop token of the in-process run under way; none otherwise. */
    std::shared_ptr<CopyJob> stopToken() const { return job_; }

    /* Joins the set whose runs this one does not overlap. */
    void joinSet(std::shared_ptr<ToolRunSet> set);
    /* Another run of the set is under way. */
    bool othersRunning() const { return set_ && set_->anyRunning(this); }

    /* "Stopping…" in the user's language. */
    static QString stoppingText();

    /* ---- a run's course (the owner and tests drive it) ---- */
    /* No outcome, the tool running, no progress, the stage. */
    void beginRun(ToolKind kind, const QString &stage);
    /* Running and progress none, stage empty; the outcome stays. */
    void endRun();
    /* endRun, and the detail line empty. */
    void resetRun();
    /* The progress, held between 0 and 1. */
    void setProgress(double value);
    /* No progress (none while it cannot be told). */
    void clearProgress() { setProgressValue(std::nullopt); }
    void setStopToken(std::shared_ptr<CopyJob> job) { job_ = std::move(job); }
    /* Sets the stop token's flag and the stage "Stopping…"; false (and
     * nothing changed) when no token is held. */
    bool stopRun();

Q_SIGNALS:
    void runningChanged();
    void progressChanged();
    void stageChanged();
    void detailChanged();
    void outcomeChanged();

protected:
    /* This run or another of its set is under way: a new one may not begin. */
    bool busy() const { return activeTool() || othersRunning(); }
    /* The outcome, then the run's end. */
    void endWith(std::optional<ToolOutcome> outcome);
    /* A refusal before any run: shown even when it is the last one again. */
    void refuse(const QString &text);

    void setRunning(std::optional<ToolKind> kind);
    void setProgressValue(std::optional<double> value);
    void setStage(const QString &stage);
    void setDetail(const QString &detail);
    void setOutcome(std::optional<ToolOutcome> outcome);

private:
    std::optional<ToolKind> running_;
    std::optional<double> progress_;
    QString stage_;
    QString detail_;
    std::optional<ToolOutcome> outcome_;
    std::shared_ptr<CopyJob> job_;
    std::shared_ptr<ToolRunSet> set_;
};

#endif
