/*
 * tool_center.h -- the application's one controller of disk and file
 * tools.
 *
 * ToolCenter runs at most one tool at a time. It publishes the running
 * tool, a stage sentence, a progress fraction and the live maps and, when
 * the tool ends, at most one outcome sentence in the user's language.
 * Views only read these properties and call the entry points; everything
 * runs on the main thread.
 *
 * Some tools are run controllers of their own (core/tools: check, speed
 * test, erase free space, whole-disk wipe, defragment, format, partition,
 * resize, clone, inspect), offered
 * as properties; their runs are published here field for field while
 * they go (mirrorRun). The copy tool's controllers are offered the same
 * way: the copy runs, the two-way sync runs with the sync form's calls,
 * and the preset runs with the presets, their schedule and the auto-run
 * note; so is the vault tool (vault_runs.h), as the property `vault`. The
 * copy, sync and vault runs, and a preset's refusal, are followed
 * (followRun). All of them share one ToolRunSet, so only one goes at a
 * time.
 *
 * A run: an entry point passes the one-tool rule (running is none) and,
 * for a disk tool, the name rule ("^disk[0-9]+(s[0-9]+)*$"); then
 * beginTool; then its work; then failTool (from a CommandResult), its own
 * outcome and endRun, or resetTool. running is none exactly when no tool
 * is under way.
 *
 * The plumbing the disk tools share is not here: running a veskal command
 * through the helper (HelperToolRunner, helper_tool_runner.h), and what
 * may be erased, the disk service and unmounting (ToolDiskGuard,
 * tool_disk_guard.h). This controller owns one of each, hands them to the
 * tools and publishes the helper run's state (its hints, whether it can
 * be stopped, the maps it draws) as its own.
 *
 * Stop tokens: a stoppable helper run has a cancel file (stopHelper
 * creates it); an in-process run has its CopyJob (stopJob). The speed
 * test has neither and cannot be stopped.
 */
#ifndef CORVANE_TOOL_CENTER_H
#define CORVANE_TOOL_CENTER_H

#include "tool_center_config.h"
#include "tool_run.h"

#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>
#include <QCoro/QCoroTask>

#include <memory>
#include <optional>

class AppClock;
class CommandRunner;
class DiskControl;
class HelperClient;
class HelperToolRunner;
class ToolDiskGuard;
class ToolDrives;
class UserAuthority;
struct CommandResult;
struct CopyJob;
struct ToolDrive;

class CheckRuns;
class SpeedRuns;
class EraseRuns;
class DeletedRuns;
class DeepScanRuns;
class RecoverRuns;
class WipeRuns;
class DefragRuns;
class FormatRuns;
class CloneRuns;
class InspectRuns;
class PartitionRuns;
class ResizeRuns;
class CopyRuns;
class SyncRuns;
class PresetRuns;
class VaultRuns;

class ToolCenter : public ToolRun {
    Q_OBJECT
    Q_PROPERTY(QString running READ runningText NOTIFY runningChanged)
    Q_PROPERTY(QVariant progress READ progressValue NOTIFY progressChanged)
    Q_PROPERTY(QString stage READ stage NOTIFY stageChanged)
    Q_PROPERTY(QVariantMap outcome READ outcomeMap NOTIFY outcomeChanged)
    Q_PROPERTY(bool needsDiskAccess READ needsDiskAccess NOTIFY needsDiskAccessChanged)
    Q_PROPERTY(bool helperNeedsApproval READ helperNeedsApproval NOTIFY helperNeedsApprovalChanged)
    Q_PROPERTY(QString helperProblem READ helperProblem NOTIFY helperProblemChanged)
    Q_PROPERTY(QByteArray carveMap READ carveMap NOTIFY carveMapChanged)
    Q_PROPERTY(QByteArray wipeMap READ wipeMap NOTIFY wipeMapChanged)
    Q_PROPERTY(QDateTime wipeStarted READ wipeStartedValue NOTIFY wipeStartedChanged)
    Q_PROPERTY(bool helperStoppable READ helperStoppable NOTIFY helperStoppableChanged)
    Q_PROPERTY(QString detail READ detail NOTIFY detailChanged)

public:

    ToolCenter(ToolDrives &drives, HelperClient &helper, CommandRunner &commands, UserAuthority &authority,
               AppClock &clock, ToolCenterConfig config, QObject *parent = nullptr);
    ~ToolCenter() override;

    /* ---- published state ---- */
    std::optional<ToolKind> running() const { return activeTool(); }
    QString runningText() const { return activeTool() ? rawValue(*activeTool()) : QString(); }
    std::optional<double> progress() const { return fraction(); }
    QVariant progressValue() const { return fractionValue(); }
    std::optional<ToolOutcome> outcome() const { return toolOutcome(); }
    QVariantMap outcomeMap() const;
    bool needsDiskAccess() const { return needsDiskAccess_; }
    /* the helper run's, as the runner holds them */
    bool helperNeedsApproval() const;
    QString helperProblem() const;
    QByteArray carveMap() const;
    QByteArray wipeMap() const;
    QDateTime wipeStartedValue() const;
    bool helperStoppable() const;
    std::shared_ptr<CopyJob> copyJob() const { return stopToken(); }
    void setCopyJob(std::shared_ptr<CopyJob> job) { setStopToken(std::move(job)); }

    /* ---- lifecycle ---- */
    void beginTool(ToolKind kind, const QString &stage);
    void failTool(const CommandResult &result, const QString &success, const std::optional<QString> &stopped = {});
    /* The outcome a command's result ends a run with: success with that
     * sentence, none when the user cancelled, the stop sentence (stopped,
     * else "Stopped."), a disconnected drive's, else the command's words.
     * A refused raw device also sets needsDiskAccess. */
    std::optional<ToolOutcome> commandOutcome(const CommandResult &result, const QString &success,
                                              const std::optional<QString> &stopped = {});
    void resetTool();
    Q_INVOKABLE void stopHelper();
    Q_INVOKABLE bool canStop() const;
    Q_INVOKABLE void stopJob();
    using ToolRun::setStage;

    static bool isStoppedError(const CommandResult &result);
    static bool isDisconnectError(const QString &text);
    static QString disconnectText();
    static bool validBSDName(const QString &bsdName);

    /* ---- what the disk tools share ---- */
    /* Running veskal through the helper; its state shows here. */
    HelperToolRunner &helperRuns() const { return *helperRuns_; }
    /* What may be erased, the disk service and unmounting. */
    ToolDiskGuard &diskGuard() const { return *diskGuard_; }
    /* Unmounts a mounted drive for the run under way here: false (and that
     * run failed with why) when it is still in use. */
    QCoro::Task<bool> unmountDrive(ToolDrive drive);

    /* ---- the tools with runs of their own (core/tools) ---- */
    Q_PROPERTY(QObject *check READ checkObject CONSTANT)
    CheckRuns *check() const { return check_; }
    QObject *checkObject() const;
    Q_PROPERTY(QObject *erase READ eraseObject CONSTANT)
    EraseRuns *erase() const { return erase_; }
    QObject *eraseObject() const;
    Q_PROPERTY(QObject *speed READ speedObject CONSTANT)
    SpeedRuns *speed() const { return speed_; }
    QObject *speedObject() const;
    Q_PROPERTY(QObject *deleted READ deletedObject CONSTANT)
    DeletedRuns *deleted() const { return deleted_; }
    QObject *deletedObject() const;
    Q_PROPERTY(QObject *deepScan READ deepScanObject CONSTANT)
    DeepScanRuns *deepScan() const { return deepScan_; }
    QObject *deepScanObject() const;
    Q_PROPERTY(QObject *recover READ recoverObject CONSTANT)
    RecoverRuns *recover() const { return recover_; }
    QObject *recoverObject() const;
    Q_PROPERTY(QObject *wipe READ wipeObject CONSTANT)
    WipeRuns *wipe() const { return wipe_; }
    QObject *wipeObject() const;
    Q_PROPERTY(QObject *defrag READ defragObject CONSTANT)
    DefragRuns *defrag() const { return defrag_; }
    QObject *defragObject() const;
    Q_PROPERTY(QObject *format READ formatObject CONSTANT)
    FormatRuns *format() const { return format_; }
    QObject *formatObject() const;
    Q_PROPERTY(QObject *clone READ cloneObject CONSTANT)
    CloneRuns *clone() const { return clone_; }
    QObject *cloneObject() const;
    Q_PROPERTY(QObject *inspect READ inspectObject CONSTANT)
    InspectRuns *inspect() const { return inspect_; }
    QObject *inspectObject() const;
    Q_PROPERTY(QObject *partition READ partitionObject CONSTANT)
    PartitionRuns *partition() const { return partition_; }
    QObject *partitionObject() const;
    Q_PROPERTY(QObject *resize READ resizeObject CONSTANT)
    ResizeRuns *resize() const { return resize_; }
    QObject *resizeObject() const;

    /* ---- format, partition, delete partition ---- */
    /* The system's disk service: UDisks2, or its twin (the disk guard's). */
    void setDiskControl(DiskControl *control);
    DiskControl *diskControl() const;
    /* Where files and unlocked vaults are shown and items go to the Trash;
     * none: nothing is shown or removed. */
    void setFileManager(class FileManager *files);
    /* Where the end of a copy or a vault lock is told; none: not told. */
    void setNotifier(class DesktopNotifier *notices);

    /* ---- the copy tool: copy, two-way sync and presets ---- */
    /* The copy tool (copy_runs.h): its runs show here as the copy tool
     * while they go, as the sync runs and the vault runs do. */
    Q_PROPERTY(QObject *copyRuns READ copyRunsObject CONSTANT)
    CopyRuns *copyRuns() const { return copyRuns_; }
    QObject *copyRunsObject() const;
    /* The two-way sync (sync_runs.h) and the sync form's calls. Set once
     * by the shell before any view is made; its runs show here as the copy
     * tool and take their turn with the others. */
    Q_PROPERTY(QObject *syncRuns READ syncRunsObject CONSTANT)
    void setSyncRuns(SyncRuns *sync);
    SyncRuns *syncRuns() const { return syncRuns_; }
    QObject *syncRunsObject() const;
    /* The saved presets, their schedule and the auto-run note
     * (preset_runs.h); the sync runs set here run its sync presets. */
    Q_PROPERTY(QObject *presetRuns READ presetRunsObject CONSTANT)
    PresetRuns *presetRuns() const { return presetRuns_; }
    QObject *presetRunsObject() const;

private:
    /* Publishes a run of another controller as this one's own while it
     * goes (running, stage, progress, detail, stop) and its outcome. A run
     * that starts while this controller is busy is not followed; an empty
     * stage, or one after a stop ("Stopping…" stays), is not shown. */
    void followRun(ToolRun *run);
    /* Publishes a disk tool's run as this controller's own, field for
     * field, from its start until another run starts; the run joins the
     * set of runs that take turns. */
    void mirrorRun(ToolRun *run);

    SyncRuns *syncRuns_ = nullptr;
    CopyRuns *copyRuns_ = nullptr;
    PresetRuns *presetRuns_ = nullptr;
    /* the run followed now; none while idle or running a tool of its own */
    QPointer<ToolRun> followed_;
    /* the disk tool's run published now (mirrorRun) */
    QPointer<ToolRun> mirrored_;
    CheckRuns *check_ = nullptr;
    SpeedRuns *speed_ = nullptr;
    EraseRuns *erase_ = nullptr;
    DeletedRuns *deleted_ = nullptr;
    DeepScanRuns *deepScan_ = nullptr;
    RecoverRuns *recover_ = nullptr;
    WipeRuns *wipe_ = nullptr;
    DefragRuns *defrag_ = nullptr;
    FormatRuns *format_ = nullptr;
    CloneRuns *clone_ = nullptr;
    InspectRuns *inspect_ = nullptr;
    PartitionRuns *partition_ = nullptr;
    ResizeRuns *resize_ = nullptr;
    std::shared_ptr<ToolRunSet> runSet_;

public:

    /* ---- what the speed, wipe, erase and defragment panes call ---- */
    /* The outcome line goes (a tool row was picked). */
    Q_INVOKABLE void clearOutcome();
    /* Never offered for erasing: the disk holds the system, this program
     * or the home folder, or its name does not resolve. */
    Q_INVOKABLE bool isSystemDisk(const QString &bsdName) const;

    /* ---- what the format, partition, rescue and clone panes ask ---- */
    /* True when the disk or volume holds the running system; the panes
     * never offer one. */
    Q_INVOKABLE bool holdsSystemDisk(const QString &bsdName) const;
    /* The raw values of the file systems that can be made here, in order. */
    Q_INVOKABLE QStringList fileSystemChoiceNames() const;

    /* ---- renaming a drive (tool_rename.cpp) ---- */
    /* Gives the drive's volume the name, trimmed: none when it was set or
     * there is nothing to do (an empty name, the current one), else the
     * sentence of why not (the name rule, a drive not mounted read/write)
     * or the system's refusal. The drive model learns the new name. */
    std::optional<QString> renameDrive(const ToolDrive &drive, const QString &name);
    /* The drive panel's: the listed drive of that BSD name; "" for none. */
    Q_INVOKABLE QString renameDrive(const QString &bsdName, const QString &name);

    /* ---- the vault tool ---- */
    /* Its lock and unlock runs, which the vault pane starts and the main
     * window hands vault files to; they are followed here like the copy
     * and sync runs. */
    Q_PROPERTY(QObject *vault READ vaultObject CONSTANT)
    VaultRuns *vault() const { return vault_; }
    QObject *vaultObject() const;
private:
    VaultRuns *vault_ = nullptr;
public:

signals:
    void needsDiskAccessChanged();
    void helperNeedsApprovalChanged();
    void helperProblemChanged();
    void carveMapChanged();
    void wipeMapChanged();
    void wipeStartedChanged();
    void helperStoppableChanged();

private:
    void setNeedsDiskAccess(bool v);
    /* The helper run's state changes announce themselves as this one's. */
    void publishHelperRuns();

    ToolDrives &drives_;
    AppClock &clock_;
    ToolCenterConfig config_;

    bool needsDiskAccess_ = false;
    HelperToolRunner *helperRuns_ = nullptr;
    std::unique_ptr<ToolDiskGuard> diskGuard_;
};

#endif
