/*
 * helper_tool_runner.h -- running a veskal command line with
 * administrator rights for a disk tool, and the state such a run shows.
 *
 * A run goes through the privileged helper, or through pkexec with an
 * argument vector when the helper cannot be used; both roads only after
 * the helper's own request rule passed here. The side files (progress,
 * cancel, map and its ".info") live in the user's private runtime folder,
 * are polled while the command runs and are gone after every run.
 *
 * One run goes at a time. While it goes the runner holds its cancel file
 * (a stoppable run), its poll and the maps it draws; the hints of the
 * helper (it waits for the user's approval, or has a problem) belong to
 * the run that found them. The tools controller publishes all of it as
 * its own (tool_center.h). A run's progress goes to the run it is given,
 * else to the publisher the runner was made with.
 *
 * Time (the first map's moment, the helper's restart pauses) comes from
 * the injected clock.
 */
#ifndef CORVANE_HELPER_TOOL_RUNNER_H
#define CORVANE_HELPER_TOOL_RUNNER_H

#include "disks.h"
#include "tool_helper_run.h"
#include "tool_run.h"

#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QCoro/QCoroTask>

#include <optional>

class AppClock;
class CommandRunner;
class HelperClient;
class ToolDrives;
class UserAuthority;
struct CommandResult;
struct ToolCenterConfig;

class HelperToolRunner : public QObject {
    Q_OBJECT

public:
    /* publisher: where a run's progress goes when it is given no run of
     * its own. */
    HelperToolRunner(ToolRun &publisher, ToolDrives &drives, HelperClient &helper, CommandRunner &commands,
                     UserAuthority &authority, AppClock &clock, const ToolCenterConfig &config,
                     QObject *parent = nullptr);

    /* ---- a run ---- */
    /* The command's progress goes to target (the publisher when none). */
    QCoro::Task<CommandResult> runHelperTool(HelperRun run, ToolRun *target = nullptr);
    /* One tick of the poll: publishes the files of poll when it is still
     * the run under way; a tick of an ended run changes nothing. */
    void pollHelperFiles(const HelperPoll &poll);
    /* The request rule the helper applies, applied here first: "" when
     * the arguments pass, else the helper's reply text for the refusal. */
    QString requestRefusal(const QStringList &arguments) const;
    /* A new side file's path in the runtime folder: "corvane-<kind>-<UUID>". */
    QString sideFile(const QString &kind) const;
    /* A stoppable helper run drawing the wipe map in its side file, its
     * prompt saying reason. */
    HelperRun wipingRun(const QStringList &arguments, const QString &reason) const;
    /* "veskal format" of an NTFS volume named name over the placeholder
     * bsdName, which is unmounted first; its progress goes to target (the
     * publisher when none). */
    QCoro::Task<CommandResult> writeNTFS(QString bsdName, QString name, bool authorised, ToolRun *target = nullptr);
    /* Creates the cancel file of the stoppable run under way; false (and
     * nothing done) when none goes. */
    bool requestStop();

    /* ---- the state of the run under way, and what runs left ---- */
    bool needsApproval() const { return needsApproval_; }
    QString problem() const { return problem_; }
    bool stoppable() const { return stoppable_; }
    std::optional<QString> cancelFile() const { return cancelFile_; }
    QByteArray carveMap() const { return carveMap_; }
    QByteArray wipeMap() const { return wipeMap_; }
    /* When the first wipe map was read. */
    std::optional<QDateTime> wipeStarted() const { return wipeStarted_; }
    /* The running command's poll interval (0 when none runs). */
    int pollInterval() const { return pollTimer_ ? pollTimer_->interval() : 0; }
    /* The side files of the run under way. */
    std::optional<HelperPoll> currentPoll() const { return poll_; }
    /* The helper's hints go (a new run of any tool begins). */
    void clearHints();
    /* The last deep scan's map goes (a new scan begins). */
    void clearCarveMap() { setCarveMap(QByteArray()); }

Q_SIGNALS:
    void needsApprovalChanged();
    void problemChanged();
    void stoppableChanged();
    void carveMapChanged();
    void wipeMapChanged();
    void wipeStartedChanged();

private:
    void setNeedsApproval(bool v);
    void setProblem(const QString &v);
    void setStoppable(bool v);
    void setCarveMap(const QByteArray &v);
    void setWipeMap(const QByteArray &v);
    void setWipeStarted(std::optional<QDateTime> v);

    QCoro::Task<CommandResult> sendThroughRoads(const HelperRun &run, const QStringList &options,
                                                const QStringList &administratorCommand);
    void finishHelperRun(const HelperPoll &poll, const QString &cancelFile);

    ToolRun &publisher_;
    ToolDrives &drives_;
    HelperClient &helper_;
    CommandRunner &commands_;
    UserAuthority &authority_;
    AppClock &clock_;
    const QString veskalPath_;
    const QString runtimeFolder_;
    const disks_config disks_;

    bool needsApproval_ = false;
    QString problem_;
    bool stoppable_ = false;
    std::optional<QString> cancelFile_;
    QByteArray carveMap_;
    QByteArray wipeMap_;
    std::optional<QDateTime> wipeStarted_;
    QTimer *pollTimer_ = nullptr;
    std::optional<HelperPoll> poll_;
    /* where the run under way publishes its progress */
    QPointer<ToolRun> pollTarget_;
    quint64 runs_ = 0;
};

#endif
