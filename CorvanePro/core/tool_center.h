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
 * Disk tools run veskal through runHelperTool (tool_helper_run.cpp): the
 * privileged helper, or pkexec with an argument vector when the helper
 * cannot be used; both roads only after the helper's own request rule
 * passed here. The side files (progress, cancel, map and its ".info")
 * live in the user's private runtime folder, are polled while the command
 * runs and are gone after every run.
 *
 * Stop tokens: a stoppable helper run has a cancel file (stopHelper
 * creates it); an in-process run has its CopyJob (stopJob). The speed
 * test has neither and cannot be stopped.
 *
 * Time (the helper's restart pauses) comes from the injected clock.
 */
#ifndef CORVANE_TOOL_CENTER_H
#define CORVANE_TOOL_CENTER_H

#include "app_clock.h"
#include "command_runner.h"
#include "copy_engine.h"
#include "copy_job.h"
#include "copy_presets.h"
#include "disk_control.h"
#include "disks.h"
#include "file_systems.h"
#include "helper_client.h"
#include "tool_drives.h"
#include "tool_helper_run.h"
#include "tool_run.h"
#include "user_authority.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QUrl>
#include <QVariant>
#include <QVariantMap>
#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>
#include <sys/types.h>
#include <variant>

/* The text without the spaces and tabs that begin and end it. */
QString trimSpacesAndTabs(const QString &s);


/* What the tools controller is given of the system. */
struct ToolCenterConfig {
    QString veskalPath = QStringLiteral("/usr/lib/corvane/veskal");
    /* The user's private runtime folder, where the side files go and the
     * only folder the helper takes them from. */
    QString runtimeFolder;
    /* How the helper resolves disk names and tells external disks. */
    disks_config disks;
    /* Where a speed test of this computer writes its file. */
    QString temporaryFolder;
    /* Folders whose disks are never erased as a whole, besides "/", the
     * running program and the home folder, which always count. */
    QStringList protectedPaths;

    /* The installed system's: $XDG_RUNTIME_DIR, /etc/corvane's lists. */
    static ToolCenterConfig system();
};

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

    /* ---- published state ---- */
    std::optional<ToolKind> running() const { return activeTool(); }
    QString runningText() const { return activeTool() ? rawValue(*activeTool()) : QString(); }
    std::optional<double> progress() const { return fraction(); }
    QVariant progressValue() const { return fractionValue(); }
    std::optional<ToolOutcome> outcome() const { return toolOutcome(); }
    QVariantMap outcomeMap() const;
    bool needsDiskAccess() const { return needsDiskAccess_; }
    bool helperNeedsApproval() const { return helperNeedsApproval_; }
    QString helperProblem() const { return helperProblem_; }
    QByteArray carveMap() const { return carveMap_; }
    QByteArray wipeMap() const { return wipeMap_; }
    std::optional<QDateTime> wipeStarted() const { return wipeStarted_; }
    QDateTime wipeStartedValue() const { return wipeStarted_.value_or(QDateTime()); }
    bool helperStoppable() const { return helperStoppable_; }
    std::optional<QString> helperCancelFile() const { return helperCancelFile_; }
    std::shared_ptr<CopyJob> copyJob() const { return stopToken(); }
    void setCopyJob(std::shared_ptr<CopyJob> job) { setStopToken(std::move(job)); }
    /* The running helper command's poll interval (0 when none runs). */
    int pollInterval() const { return pollTimer_ ? pollTimer_->interval() : 0; }
    /* The side files of the helper run under way. */
    std::optional<HelperPoll> currentPoll() const { return poll_; }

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

    /* ---- helper runs ---- */
    /* The command's progress goes to target (this controller when none). */
    QCoro::Task<CommandResult> runHelperTool(HelperRun run, ToolRun *target = nullptr);
    /* One tick of the poll: publishes the files of poll when it is still
     * the run under way; a tick of an ended run changes nothing. */
    void pollHelperFiles(const HelperPoll &poll);
    /* The request rule the helper applies, applied here first: "" when
     * the arguments pass, else the helper's reply text for the refusal. */
    QString requestRefusal(const QStringList &arguments) const;

    /* ---- unmounting ---- */
    QCoro::Task<CommandResult> unmountForTool(DiskInfo disk);
    QCoro::Task<bool> unmountDrive(ToolDrive drive);
    /* Unmounts a mounted drive: status 0 when it is no longer mounted,
     * else a failure that says it is still in use. */
    QCoro::Task<CommandResult> releaseDrive(ToolDrive drive);
    /* A new side file's path in the runtime folder: "corvane-<kind>-<UUID>". */
    QString sideFile(const QString &kind) const;
    /* "The drive is in use and could not be unmounted." */
    static QString stillMountedText();
    /* A disk-service call's refusal as a command result. */
    static CommandResult resultOfDissent(const std::optional<DiskDissent> &dissent);
    /* The disk service's description of a product name. */
    DiskInfo blockOf(const QString &bsdName) const;
    /* The first listed disk that `wanted` accepts. A table just written is
     * read again by the system, which takes the disk's partitions away and
     * lists them anew: while none is accepted, looks again every second,
     * at most 30 times. */
    QCoro::Task<std::optional<DiskInfo>> awaitListed(std::function<bool(const DiskInfo &)> wanted);
    /* "veskal format" of an NTFS volume named name over the placeholder
     * bsdName, which is unmounted first; its progress goes to target (this
     * controller when none). */
    QCoro::Task<CommandResult> writeNTFS(QString bsdName, QString name, bool authorised, ToolRun *target = nullptr);
    /* A stoppable helper run drawing the wipe map in its side file; its
     * prompt says the app needs what `need` goes on to say. */
    HelperRun wipingRun(const QStringList &arguments, const QString &need) const;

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
    /* The last deep scan's map goes (a new scan begins). */
    void clearCarveMap() { setCarveMap(QByteArray()); }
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
    /* The system's disk service: UDisks2, or its twin. */
    void setDiskControl(DiskControl *control) { diskControl_ = control; }
    DiskControl *diskControl() const { return diskControl_; }
    /* Where files and unlocked vaults are shown and items go to the Trash;
     * none: nothing is shown or removed. */
    void setFileManager(class FileManager *files);
    /* Where the end of a copy or a vault lock is told; none: not told. */
    void setNotifier(class DesktopNotifier *notices);
    /* True when the disk (or volume) holds "/", the running program, the
     * home folder or a protected path, directly or under a stacked device
     * (device mapper, RAID); also when its name does not resolve. */
    bool holdsSystem(const QString &bsdName) const;
    /* True when a file under one of the paths lives on the disk (or volume),
     * directly or under a stacked device; also when the name does not resolve. */
    bool pathIsOnDisk(const QStringList &paths, const QString &bsdName) const;
    static QString holdsSystemText();
    /* Why a tool may not erase the disk (or volume): its name does not
     * resolve to a device, or it holds the system; nothing when it may. */
    std::optional<QString> eraseRefusal(const QString &bsdName) const;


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
    void setHelperNeedsApproval(bool v);
    void setHelperProblem(const QString &v);
    void setCarveMap(const QByteArray &v);
    void setWipeMap(const QByteArray &v);
    void setWipeStarted(std::optional<QDateTime> v);
    void setHelperStoppable(bool v);

    QCoro::Task<CommandResult> sendThroughRoads(const HelperRun &run, const QStringList &options,
                                                const QStringList &administratorCommand);
    /* A request that cannot be carried out: its failure, no run. */
    void refuseRun(const QString &text) { setOutcome(ToolOutcome{ToolOutcome::failure, text}); }
    /* The kernel's device of a product name ("" when it does not resolve). */
    QString devicePathOf(const QString &bsdName) const;
    void finishHelperRun(const HelperPoll &poll, const QString &cancelFile);

    ToolDrives &drives_;
    HelperClient &helper_;
    CommandRunner &commands_;
    UserAuthority &authority_;
    AppClock &clock_;
    ToolCenterConfig config_;

    bool needsDiskAccess_ = false;
    bool helperNeedsApproval_ = false;
    QString helperProblem_;
    QByteArray carveMap_;
    QByteArray wipeMap_;
    std::optional<QDateTime> wipeStarted_;
    bool helperStoppable_ = false;
    std::optional<QString> helperCancelFile_;
    DiskControl *diskControl_ = nullptr;
    QTimer *pollTimer_ = nullptr;
    std::optional<HelperPoll> poll_;
    /* where the helper run under way publishes its progress */
    QPointer<ToolRun> pollTarget_;
    quint64 runs_ = 0;
};

#endif
