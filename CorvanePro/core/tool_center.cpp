/*
 * tool_center.cpp -- the tool centre's state and the wiring of its tools
 * and their shared plumbing, the start and end of a run, stop requests
 * and the sentences of a command's failure.
 */
#include "tool_center.h"

#include "app_name.h"
#include "command_runner.h"
#include "copy_job.h"
#include "copy_runs.h"
#include "helper_tool_runner.h"
#include "preset_runs.h"
#include "sync_runs.h"
#include "tools/check_runs.h"
#include "tools/clone_runs.h"
#include "tools/deep_scan_runs.h"
#include "tools/deleted_runs.h"
#include "tools/recover_runs.h"
#include "tools/defrag_runs.h"
#include "tools/format_runs.h"
#include "tools/inspect_runs.h"
#include "tools/partition_runs.h"
#include "tools/resize_runs.h"
#include "tools/erase_runs.h"
#include "tools/speed_runs.h"
#include "tools/wipe_runs.h"
#include "texts.h"
#include "tool_disk_guard.h"
#include "tool_drives.h"
#include "vault_runs.h"

#include <QCoreApplication>
#include <QRegularExpression>

namespace {

/* This file's texts; French and Spanish in the catalogue under "ToolCenter". */
struct ToolCenterText {
    // The macro's argument is the context under which tr() looks a sentence up, so it has to stay
    // the same as the catalogue's or the translations are no longer found.
    Q_DECLARE_TR_FUNCTIONS(ToolCenter)
};

QString displayName()
{
    return QString::fromStdString(appDisplayName());
}

/* The system refused the raw device (EPERM). */
QString diskAccessText()
{
    const QString n = displayName();
    // One arg() call fills both places, since it replaces all occurrences of %1.
    return ToolCenterText::tr("The system did not let %1 work on this disk directly. Ask an administrator to allow %1 to use the "
                              "disk, then try again. Nothing was changed on the drive.")
        .arg(n);
}

/* What follows the first "veskal: ", or all of the text. */
QString withoutPrefix(const QString &text)
{
    // The marker may stand anywhere, so what precedes it goes too; 8 is its length with the space.
    // "error: veskal: disk busy" gives "disk busy".
    const qsizetype at = text.indexOf(QLatin1String("veskal: "));
    return at < 0 ? text : text.mid(at + 8);
}

} // namespace

/* ---- the centre ------------------------------------------------------------------------- */

ToolCenter::ToolCenter(ToolDrives &drives, HelperClient &helper, CommandRunner &commands, UserAuthority &authority,
                       AppClock &clock, ToolCenterConfig config, QObject *parent)
    : ToolRun(parent), drives_(drives), clock_(clock), config_(std::move(config))
{
    // Created before the first joinSet(): this controller and the runs it makes take turns through
    // this one set, so they must all be handed the same object.
    runSet_ = std::make_shared<ToolRunSet>();
    // The parameter config was moved from in the initializer list, so from here on the member
    // config_ is the one to pass. The helper runner and the disk guard come before the tools,
    // because many of their constructors take references to them.
    helperRuns_ = new HelperToolRunner(*this, drives_, helper, commands, authority, clock_, config_, this);
    publishHelperRuns();
    diskGuard_ = std::make_unique<ToolDiskGuard>(drives_, clock_, config_);
    joinSet(runSet_);
    copyRuns_ = new CopyRuns(this);
    // followRun() does not join a run to the set as mirrorRun() does, so the copy, preset and
    // vault runs are joined by hand.
    copyRuns_->joinSet(runSet_);
    followRun(copyRuns_);
    presetRuns_ = new PresetRuns(*copyRuns_, clock_, this);
    presetRuns_->joinSet(runSet_);
    followRun(presetRuns_);
    check_ = new CheckRuns(*this, *helperRuns_, drives_, this);
    mirrorRun(check_);
    speed_ = new SpeedRuns(*this, drives_, config_.temporaryFolder, this);
    mirrorRun(speed_);
    erase_ = new EraseRuns(*this, *diskGuard_, drives_, clock_, this);
    mirrorRun(erase_);
    deleted_ = new DeletedRuns(*this, *helperRuns_, *diskGuard_, drives_, this);
    mirrorRun(deleted_);
    // This tool and recover_ take a reference to *deleted_, so deleted_ has to be made before
    // both.
    deepScan_ = new DeepScanRuns(*this, *helperRuns_, *diskGuard_, drives_, *deleted_, this);
    mirrorRun(deepScan_);
    recover_ = new RecoverRuns(*this, *helperRuns_, *diskGuard_, drives_, *deleted_, this);
    mirrorRun(recover_);
    wipe_ = new WipeRuns(*this, *helperRuns_, *diskGuard_, drives_, clock_, this);
    mirrorRun(wipe_);
    defrag_ = new DefragRuns(*this, *helperRuns_, *diskGuard_, drives_, this);
    mirrorRun(defrag_);
    format_ = new FormatRuns(*this, *helperRuns_, *diskGuard_, drives_, clock_, this);
    mirrorRun(format_);
    clone_ = new CloneRuns(*this, *helperRuns_, *diskGuard_, drives_, clock_, this);
    mirrorRun(clone_);
    inspect_ = new InspectRuns(this);
    mirrorRun(inspect_);
    partition_ = new PartitionRuns(*this, *helperRuns_, *diskGuard_, drives_, clock_, this);
    mirrorRun(partition_);
    resize_ = new ResizeRuns(*this, *helperRuns_, *diskGuard_, drives_, clock_, config_.disks, this);
    mirrorRun(resize_);
    vault_ = new VaultRuns(clock_, this);
    vault_->joinSet(runSet_);
    // A callback rather than a value, so the vault learns the state at the moment it asks. A
    // followed run counts as a running tool here, the vault's own included.
    vault_->otherToolRunning = [this] { return activeTool().has_value(); };
    followRun(vault_);
}

// Defined here because the header only forward-declares ToolDiskGuard, and the unique_ptr needs
// the complete type to delete it.
ToolCenter::~ToolCenter() = default;

void ToolCenter::publishHelperRuns()
{
    // Signal to signal, with nothing copied: the getters below read the runner each time they are
    // called, so the forwarded notice is enough for a view to fetch the new value.
    connect(helperRuns_, &HelperToolRunner::needsApprovalChanged, this, &ToolCenter::helperNeedsApprovalChanged);
    connect(helperRuns_, &HelperToolRunner::problemChanged, this, &ToolCenter::helperProblemChanged);
    connect(helperRuns_, &HelperToolRunner::stoppableChanged, this, &ToolCenter::helperStoppableChanged);
    connect(helperRuns_, &HelperToolRunner::carveMapChanged, this, &ToolCenter::carveMapChanged);
    connect(helperRuns_, &HelperToolRunner::wipeMapChanged, this, &ToolCenter::wipeMapChanged);
    connect(helperRuns_, &HelperToolRunner::wipeStartedChanged, this, &ToolCenter::wipeStartedChanged);
}

bool ToolCenter::helperNeedsApproval() const
{
    return helperRuns_->needsApproval();
}

QString ToolCenter::helperProblem() const
{
    return helperRuns_->problem();
}

QByteArray ToolCenter::carveMap() const
{
    return helperRuns_->carveMap();
}

QByteArray ToolCenter::wipeMap() const
{
    return helperRuns_->wipeMap();
}

QDateTime ToolCenter::wipeStartedValue() const
{
    // The property's type has no "none", so a missing start time becomes a null QDateTime, which a
    // reader has to test for.
    return helperRuns_->wipeStarted().value_or(QDateTime());
}

bool ToolCenter::helperStoppable() const
{
    return helperRuns_->stoppable();
}

void ToolCenter::setDiskControl(DiskControl *control)
{
    diskGuard_->setDiskControl(control);
}

DiskControl *ToolCenter::diskControl() const
{
    return diskGuard_->diskControl();
}

void ToolCenter::setFileManager(FileManager *files)
{
    inspect_->setFileManager(files);
    vault_->files = files;
}

void ToolCenter::setNotifier(DesktopNotifier *notices)
{
    copyRuns_->notices = notices;
    vault_->notices = notices;
}

QObject *ToolCenter::copyRunsObject() const
{
    return copyRuns_;
}

void ToolCenter::setSyncRuns(SyncRuns *sync)
{
    syncRuns_ = sync;
    presetRuns_->setSyncRuns(sync);
    // Null is stored and handed to the presets too, but there is then no run to join or follow.
    // The connections below are made anew on each call and not undone, which is why the controller
    // is to be set once.
    if (!sync)
        return;
    sync->joinSet(runSet_);
    followRun(sync);
}

QObject *ToolCenter::syncRunsObject() const
{
    return syncRuns_;
}

QObject *ToolCenter::presetRunsObject() const
{
    return presetRuns_;
}

QObject *ToolCenter::checkObject() const
{
    return check_;
}

QObject *ToolCenter::speedObject() const
{
    return speed_;
}

QObject *ToolCenter::eraseObject() const
{
    return erase_;
}

QObject *ToolCenter::deletedObject() const
{
    return deleted_;
}

QObject *ToolCenter::deepScanObject() const
{
    return deepScan_;
}

QObject *ToolCenter::recoverObject() const
{
    return recover_;
}

QObject *ToolCenter::wipeObject() const
{
    return wipe_;
}

QObject *ToolCenter::defragObject() const
{
    return defrag_;
}

QObject *ToolCenter::formatObject() const
{
    return format_;
}

QObject *ToolCenter::cloneObject() const
{
    return clone_;
}

QObject *ToolCenter::inspectObject() const
{
    return inspect_;
}

QObject *ToolCenter::partitionObject() const
{
    return partition_;
}

QObject *ToolCenter::resizeObject() const
{
    return resize_;
}

QObject *ToolCenter::vaultObject() const
{
    return vault_;
}

// The run starts in its own controller, and the handlers below copy its state across by signal.
// mirrored_ names the run whose signals count, so a tool that is not shown here cannot change the
// stage, progress or detail. Unlike followRun(), nothing here tests for a busy centre: taking
// turns is left to the shared set.
void ToolCenter::mirrorRun(ToolRun *run)
{
    run->joinSet(runSet_);
    connect(run, &ToolRun::runningChanged, this, [this, run] {
        if (run->activeTool()) {
            beginTool(*run->activeTool(), run->stage());
            // Set after beginTool(), which clears mirrored_; in the other order the run's later
            // stage and progress would be ignored.
            mirrored_ = run;
        } else if (mirrored_ == run) {
            // mirrored_ is kept past the end, so an outcome the run reports after it stopped
            // running still gets through below. The next beginTool() clears it.
            setRunning(std::nullopt);
        }
    });
    connect(run, &ToolRun::stageChanged, this, [this, run] {
        if (mirrored_ == run)
            setStage(run->stage());
    });
    connect(run, &ToolRun::progressChanged, this, [this, run] {
        if (mirrored_ == run)
            setProgressValue(run->fraction());
    });
    connect(run, &ToolRun::detailChanged, this, [this, run] {
        if (mirrored_ == run)
            setDetail(run->detail());
    });
    /* a refusal before any run shows while no tool runs */
    connect(run, &ToolRun::outcomeChanged, this, [this, run] {
        if (mirrored_ == run || !activeTool())
            setOutcome(run->toolOutcome());
    });
}

void ToolCenter::followRun(ToolRun *run)
{
    connect(run, &ToolRun::runningChanged, this, [this, run] {
        if (run->activeTool()) {
            // Besides a run that starts while another is shown, this catches a repeated
            // runningChanged of the run already followed, which must not begin the tool again and
            // wipe its progress.
            if (activeTool())
                return;
            // The run and its token are in place before beginTool() announces the tool, so a view
            // that asks canStop() at that moment gets the answer for this run.
            followed_ = run;
            setStopToken(run->stopToken());
            beginTool(*run->activeTool(), run->stage());
            // After beginTool(), which empties the progress. The run may have reported both values
            // before it was followed, so they are fetched once here instead of waiting for the
            // next signal.
            setDetail(run->detail());
            setProgressValue(run->fraction());
        } else if (followed_ == run) {
            // A followed run is let go at its end, unlike a mirrored one. An outcome that arrives
            // later still passes the test at the bottom as long as no tool is active.
            followed_ = nullptr;
            setStopToken(nullptr);
            resetTool();
        }
    });
    connect(run, &ToolRun::stageChanged, this, [this, run] {
        // A run that blanks its stage or changes it after its end leaves the last sentence
        // standing here.
        if (followed_ != run || !run->activeTool() || run->stage().isEmpty())
            return;
        if (stopToken() && stopToken()->isStopped())
            return; /* "Stopping…" stays */
        setStage(run->stage());
    });
    connect(run, &ToolRun::progressChanged, this, [this, run] {
        if (followed_ == run)
            setProgressValue(run->fraction());
    });
    connect(run, &ToolRun::detailChanged, this, [this, run] {
        if (followed_ == run)
            setDetail(run->detail());
    });
    connect(run, &ToolRun::outcomeChanged, this, [this, run] {
        if (followed_ == run || !activeTool())
            setOutcome(run->toolOutcome());
    });
}

void ToolCenter::setNeedsDiskAccess(bool v)
{
    if (needsDiskAccess_ == v)
        return;
    needsDiskAccess_ = v;
    emit needsDiskAccessChanged();
}

QVariantMap ToolCenter::outcomeMap() const
{
    const std::optional<ToolOutcome> &outcome = toolOutcome();
    // No outcome gives an empty map, so a reader must look for the keys first: a missing "success"
    // does not mean failure.
    if (!outcome)
        return {};
    return {{QStringLiteral("success"), outcome->kind == ToolOutcome::success},
            {QStringLiteral("text"), outcome->text}};
}

/* ---- lifecycle -------------------------------------------------------------------------- */

void ToolCenter::beginTool(ToolKind kind, const QString &stage)
{
    // Cuts the link to the run shown before, so its late signals cannot overwrite the state set
    // below. followed_ is left alone, because followRun() sets it before calling this.
    mirrored_ = nullptr;
    setOutcome(std::nullopt);
    setNeedsDiskAccess(false);
    /* the helper's hints belong to the run that found them */
    helperRuns_->clearHints();
    // Comes after the old outcome, access flag and hints are gone, so a view woken by the new tool
    // does not show them as its own.
    setRunning(kind);
    setProgressValue(std::nullopt);
    setStage(stage);
}

void ToolCenter::resetTool()
{
    resetRun();
}

void ToolCenter::stopHelper()
{
    // The stop sentence shows only when the runner accepts the request; otherwise the stage stays
    // as it is.
    if (helperRuns_->requestStop())
        setStage(stoppingText());
}

bool ToolCenter::canStop() const
{
    if (helperRuns_->stoppable())
        return true;
    const std::optional<ToolKind> running = activeTool();
    /* a run of another controller shown here stops through its own token */
    std::shared_ptr<CopyJob> token = stopToken();
    // A mirrored run's token replaces the one held here. A followed run is asked only when none is
    // held, since followRun() has normally stored its token already.
    if (mirrored_ && mirrored_->activeTool())
        token = mirrored_->stopToken();
    else if (followed_ && followed_->activeTool() && !token)
        token = followed_->stopToken();
    // A token alone is not enough: the tool must also be one of these four kinds. A format run
    // with a token but no stoppable helper run gives false.
    return token && running &&
           (*running == ToolKind::copy || *running == ToolKind::encrypt || *running == ToolKind::wipe ||
            *running == ToolKind::inspect);
}

void ToolCenter::stopJob()
{
    // The local copy of the shared pointer keeps the job alive through stop(), even if the token
    // held here is replaced meanwhile.
    if (const std::shared_ptr<CopyJob> job = stopToken())
        job->stop();
    if (followed_)
        followed_->stopRun();
    // mirrored_ outlives its run, so it is asked only while its tool is active. followed_ is
    // cleared at the end of its run and needs no such test.
    if (mirrored_ && mirrored_->activeTool())
        mirrored_->stopRun();
    setStage(stoppingText());
}

bool ToolCenter::isStoppedError(const CommandResult &result)
{
    // Status 3 means stopped whatever the text says; the words are the second sign, for a result
    // that carries another status.
    if (result.status == 3)
        return true;
    return result.detail().trimmed().contains(QLatin1String("veskal: stopped"));
}

bool ToolCenter::isDisconnectError(const QString &text)
{
    // The phrases are compared in lower case and found anywhere in the text. "No such device or
    // address" therefore counts as a disconnect as well.
    const QString t = text.toLower();
    return t.contains(QLatin1String("disconnected during the operation")) ||
           t.contains(QLatin1String("device not configured")) || t.contains(QLatin1String("no such device"));
}

QString ToolCenter::disconnectText()
{
    const QString n = displayName();
    return ToolCenterText::tr("The drive disconnected during the operation. Plug it back in: %1 checks it when it mounts, and "
                              "repairs what the interruption left. If it happens again, try another cable, adapter or USB port; a "
                              "drive that keeps dropping off may be failing.")
        .arg(n);
}

bool ToolCenter::validBSDName(const QString &bsdName)
{
    /* The whole name: not even a line break may follow it. */
    static const QRegularExpression rule(QRegularExpression::anchoredPattern(QStringLiteral("disk[0-9]+(s[0-9]+)*")));
    // "disk2", "disk2s1" and "disk2s1s3" pass; "disk", "disk2s" and "/dev/disk2" do not. The name
    // becomes part of a device path, so nothing beyond this form may get through.
    return rule.match(bsdName).hasMatch();
}

void ToolCenter::failTool(const CommandResult &result, const QString &success, const std::optional<QString> &stopped)
{
    // Despite the name this ends successful runs too: status 0 gives the success sentence. The
    // outcome is set first, so it is already there when the run ends.
    setOutcome(commandOutcome(result, success, stopped));
    endRun();
}

std::optional<ToolOutcome> ToolCenter::commandOutcome(const CommandResult &result, const QString &success,
                                                      const std::optional<QString> &stopped)
{
    if (result.status == 0)
        return ToolOutcome{ToolOutcome::success, success};
    const QString t = result.detail();
    // Tested before the stop, so a cancel by the user stays without a sentence even when the
    // status is 3.
    if (t.trimmed().toLower().contains(QLatin1String("user canceled")))
        return std::nullopt;
    // A stop wins over the disconnect test below: status 3 with "no such device" in its text is
    // still reported as stopped.
    if (isStoppedError(result))
        return ToolOutcome{ToolOutcome::failure, stopped ? *stopped : ToolCenterText::tr("Stopped.")};
    const QString c = t.trimmed();
    if (isDisconnectError(c)) {
        // The command's own words follow the general sentence in brackets, cut to 160 characters:
        // "veskal: no such device" adds " (no such device)".
        const QString d = withoutPrefix(c).trimmed();
        QString text = disconnectText();
        if (!d.isEmpty())
            text += QStringLiteral(" (") + d.left(160) + QLatin1Char(')');
        return ToolOutcome{ToolOutcome::failure, text};
    }
    QString m = withoutPrefix(c);
    // Here the command's words are replaced, not added to. "Permission denied" does not match and
    // is shown as the command wrote it. The flag stays up until the next beginTool().
    if (m.toLower().contains(QLatin1String("operation not permitted"))) {
        setNeedsDiskAccess(true);
        m = diskAccessText();
    }
    // A command that failed without a word still has to end in a sentence.
    return ToolOutcome{ToolOutcome::failure, m.isEmpty() ? ToolCenterText::tr("The operation failed.") : m};
}

QCoro::Task<bool> ToolCenter::unmountDrive(ToolDrive drive)
{
    // The drive is a parameter by value, so the coroutine keeps its own copy while it is suspended
    // and does not depend on the caller's.
    const CommandResult released = co_await diskGuard_->releaseDrive(drive);
    if (released.status != 0) {
        // The success sentence can be empty because the status is not 0 here. The run has ended
        // after this call, so a caller that gets false must return without ending it again.
        failTool(released, QString());
        co_return false;
    }
    co_return true;
}
