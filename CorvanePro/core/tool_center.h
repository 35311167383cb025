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
 * they go (mirrorRun). The copy,
 * sync and vault runs are followed the same way (followRun); the vault
 * tool (vault_runs.h), which the vault pane calls, is offered as the
 * property `vault`. All of them
 * share one ToolRunSet, so only one goes at a time.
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
#include "sync_engine.h"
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
#include <QUuid>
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


    /* ---- copy and verify runs, presets and their schedule ---- */
    /* The note the main window and the tray show after a preset ran by
     * itself, or a drive note of the application core. Every note has a
     * new id, so the same text twice still counts as a new note. */
    struct AutoRunNote {
        QUuid id;
        QString name;
        QString text;
        bool ok = false;
        std::optional<QString> title;
        bool operator==(const AutoRunNote &) const = default;
    };
    /* To QML: the note as a map (id, name, text, ok, title), or null. */
    Q_PROPERTY(QVariant autoRunNote READ autoRunNoteValue NOTIFY autoRunNoteChanged)

    /* The copy tool (copy_runs.h): its runs show here as the copy tool
     * while they go, as the sync runs and the vault runs do. */
    Q_PROPERTY(QObject *copyRuns READ copyRunsObject CONSTANT)
    CopyRuns *copyRuns() const { return copyRuns_; }
    QObject *copyRunsObject() const;

    /* The saved presets the schedule and runPreset read and stamp, and the
     * two-way sync that runs the sync presets. Set once by the shell. */
    void setPresetStore(PresetStore *store) { presets_ = store; }
    void setSyncRuns(SyncRuns *sync) { syncRuns_ = sync; followSyncRuns(); }
    /* Starts the 30 s schedule timer; its first tick comes 30 s later. */
    void startSchedule();
    /* Runs one preset (copy presets always as a copy), then stamps its
     * lastRun. Does nothing while a tool runs. */
    QCoro::Task<> runPreset(CopyPreset preset);
    /* The copy pane's run-now action. */
    Q_INVOKABLE void runPresetNow(const QString &id);
    /* Records which candidates' destinations are reachable and starts at
     * most one due preset; publishes a note when it ran one. */
    QCoro::Task<> checkSchedule();
    /* The timer's action, and the action on "ca.tevo.corvane.disksChanged"
     * (a check at once and another 3 s after it). */
    void scheduleTick();
    void disksChangedTask();
    /* A drive note's user info ("name", "text", "ok", "title") into
     * autoRunNote; values of the wrong kind count as absent. */
    void showDriveNote(const QVariantMap &userInfo);
    std::optional<AutoRunNote> autoRunNote() const { return autoRunNote_; }
    QVariantMap autoRunNoteMap() const;
    QVariant autoRunNoteValue() const { return autoRunNote_ ? QVariant(autoRunNoteMap()) : QVariant(); }
    Q_INVOKABLE void clearAutoRunNote() { setAutoRunNote(std::nullopt); }
    /* The candidates whose destination was reachable at the last check
     * that looked; none before the first. */
    std::optional<QSet<QUuid>> reachablePresets() const { return schedule_.reachable(); }

Q_SIGNALS:
    void autoRunNoteChanged();

private:
    void setAutoRunNote(std::optional<AutoRunNote> note);
    /* A tool of this controller, a copy, a sync or a vault run under way. */
    bool anyToolRunning() const { return activeTool() || othersRunning(); }
    /* Publishes a run of another controller as this one's own while it
     * goes (running, stage, progress, detail, stop) and its outcome. A run
     * that starts while this controller is busy is not followed; an empty
     * stage, or one after a stop ("Stopping…" stays), is not shown. */
    void followRun(ToolRun *run);
    /* Publishes a disk tool's run as this controller's own, field for
     * field, from its start until another run starts; the run joins the
     * set of runs that take turns. */
    void mirrorRun(ToolRun *run);
    /* runPreset's work; answers the outcome the run ended with (none when
     * it did not start or ended without one). */
    QCoro::Task<std::optional<ToolOutcome>> runPresetFor(CopyPreset preset);

    PresetStore *presets_ = nullptr;
    SyncRuns *syncRuns_ = nullptr;
    CopyRuns *copyRuns_ = nullptr;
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
    PresetSchedule schedule_;
    QTimer *scheduleTimer_ = nullptr;
    std::optional<AutoRunNote> autoRunNote_;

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

    /* ---- what the copy and sync panes call ---- */
    /* The saved presets (a PresetStore), set once by the shell before any
     * view is made. */
    Q_PROPERTY(QObject *presetStore READ presetStoreObject CONSTANT)
    QObject *presetStoreObject() const;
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
    /* Saves the copy form's selection as a preset; sources that are gone
     * are left out. Answers the new id, or "" when nothing was saved (an
     * empty name, no destination, no source left, or a destination inside
     * a source). */
    Q_INVOKABLE QString saveCopyPreset(const QString &name, const QStringList &sources, const QString &destination,
                                       const QString &policy, bool verify, bool keepStructure);
    /* Saves the sync pair as a preset and hands it the pair's state file
     * (the one of currentKey); a reviewed plan of that pair and key is
     * bound to the new preset's key. Answers the new id, or "". */
    Q_INVOKABLE QString saveSyncPreset(const QString &name, const QString &folderA, const QString &folderB,
                                       bool verify, const QString &currentKey);
    /* flag "onPlug" or "daily"; false when no preset has the id. */
    Q_INVOKABLE bool setPresetFlag(const QString &id, const QString &flag, bool on);
    Q_INVOKABLE void removePreset(const QString &id);
    /* A plan as the sync form reads it: counts, the first 400 actions,
     * the first three notes, and token, folderA, folderB and key. */
    static QVariantMap syncPlanMap(const SyncPlan &plan, int token, const QString &folderA, const QString &folderB,
                                   const QString &key);
Q_SIGNALS:
    void syncPreviewed(const QString &folderA, const QString &folderB, const QString &key, const QVariant &plan);
    void syncFinished(const QString &folderA, const QString &folderB, const QString &key);
private:
    /* The sync runs show in the tools window as the copy tool: running,
     * stage, progress, stop and outcome follow them. */
    void followSyncRuns();
    QCoro::Task<> previewSyncTask(QVariantMap request);
    QCoro::Task<> synchroniseTask(SyncPlan plan, QVariantMap request);
    std::optional<SyncPlan> reviewed_;
    int reviewedToken_ = 0;
public:

    /* ---- renaming a drive (tool_rename.cpp) ---- */
    /* Gives the drive's volume the name, trimmed: none when it was set or
     * there is nothing to do (an empty name, the current one), else the
     * sentence of why not (the name rule, a drive not mounted read/write)
     * or the system's refusal. The drive model learns the new name. */
    std::optional<QString> renameDrive(const ToolDrive &drive, const QString &name);
    /* The drive panel's: the listed drive of that BSD name; "" for none. */
    Q_INVOKABLE QString renameDrive(const QString &bsdName, const QString &name);

    /* ---- what the main window calls ---- */
    /* A note about a drive becomes the auto-run note, under a new id. */
    void receiveDriveNote(const QString &name, const QString &text, bool ok, const QString &title);
    /* Clears the note only while it is still the one with this id. */
    Q_INVOKABLE void expireAutoRunNote(const QString &id);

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
