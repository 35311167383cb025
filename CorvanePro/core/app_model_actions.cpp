/*
 * app_model_actions.cpp -- how the model reaches the drive actions and the
 * tools controller reaches the model: the two hosts over the model's own
 * fields, the hooks, and the invokable actions the views call by BSD name.
 */
#include "app_model.h"

#include "detach.h"

#include <QPointer>

namespace {

/* Starts a coroutine nobody waits for; it runs to its end on its own. */
/* The tools controller's view: the model's drives and hooks. */
class ModelToolDrives : public ToolDrives {
public:
    // Keeps a reference to the model, so the model must outlive this object; AppModel does so by
    // owning it through toolDrives_.
    explicit ModelToolDrives(AppModel &model) : model_(model) {}

    // Copies just the four fields the tools use. The result is a snapshot: a later refresh of the
    // drive list does not reach it, which is why unmount and mount below go back to the model by
    // name.
    static ToolDrive toolDrive(const Drive &d)
    {
        ToolDrive t;
        t.info = d.info;
        t.mounter = d.mounter;
        t.mountedReadOnly = d.mountedReadOnly;
        t.freeBytes = d.freeBytes;
        return t;
    }

    std::optional<ToolDrive> driveForBSDName(const QString &bsdName) override
    {
        std::optional<Drive> d = model_.driveForBSDName(bsdName);
        if (!d)
            return std::nullopt;
        return toolDrive(*d);
    }
    QCoro::Task<> unmount(ToolDrive drive) override
    {
        // A ToolDrive lacks the rest of a Drive, so the full record is looked up again by name. A
        // drive that has left the list meanwhile ends the call quietly, with nothing reported to
        // the caller.
        std::optional<Drive> d = model_.driveForBSDName(drive.info.bsdName);
        if (d && model_.actions().unmount)
            co_await model_.actions().unmount(*d);
    }
    QCoro::Task<> mount(ToolDrive drive, bool force) override
    {
        std::optional<Drive> d = model_.driveForBSDName(drive.info.bsdName);
        if (d && model_.actions().mount)
            co_await model_.actions().mount(*d, force);
    }
    void clearProblems(const QStringList &bsdNames) override { model_.clearProblems(bsdNames); }
    QCoro::Task<CommandResult> unmountDisk(QString bsdName, bool whole) override
    {
        // The caller waits for a result here, so an unset hook has to answer as a failure: code 1
        // with a sentence. The name goes on without a look-up in the drive list, since it may be a
        // whole disk.
        if (!model_.actions().unmountDisk)
            co_return CommandResult{1, QString(), QStringLiteral("No way to unmount the disk.")};
        co_return co_await model_.actions().unmountDisk(bsdName, whole);
    }
    void renamed(const QString &bsdName, const QString &name) override { model_.driveRenamed(bsdName, name); }
    QList<DiskInfo> toolDisks() override { return model_.toolDisks(); }

private:
    AppModel &model_;
};

/* The drive actions' view of the model: its own fields and operations. */
class ModelActionsHost : public DriveActionsHost {
public:
    // Holds references only; setDriveActions makes the DiskActions first so that it exists when
    // this host is built.
    ModelActionsHost(AppModel &model, DiskActions &diskActions) : model_(model), diskActions_(diskActions) {}

    std::optional<Drive> driveForBSDName(const QString &bsdName) override { return model_.driveForBSDName(bsdName); }
    // Returns a copy, so an action can walk the list across a wait while a refresh replaces the
    // model's own. The sets and the DriveWork below are handed out by reference instead, so
    // changes to them land directly in the model.
    QList<Drive> drives() override { return model_.drives(); }
    void refreshDrives() override { model_.refreshDrives(); }
    ExtensionState extensionState() override { return model_.extensionState(); }
    DriveWork &work() override { return model_.work(); }
    QSet<QString> &autoHandled() override { return model_.autoHandled(); }
    QSet<QString> &expectedRemovals() override { return model_.expectedRemovals(); }
    QSet<QString> &forceAfterUnlock() override { return model_.forceAfterUnlock(); }
    void setBitLockerPrompt(std::optional<Drive> drive) override { model_.setBitLockerPrompt(std::move(drive)); }
    bool isPulled(const QString &volumeKey) override { return model_.pulledVolumes().contains(volumeKey); }
    void removePulled(const QString &volumeKey) override { model_.forgetPulled(volumeKey); }
    void appendEjected(const EjectedDrive &record) override { model_.appendEjected(record); }
    void releaseExpectedRemoval(const QString &wholeBSDName) override
    {
        // The interface returns nothing to wait on, so the model's coroutine is detached and the
        // caller goes on at once.
        detach(model_.releaseExpectedRemoval(wholeBSDName));
    }
    void postDriveNote(const QString &name, const QString &text, bool ok, const QString &title) override
    {
        emit model_.driveNote(name, text, ok, title);
    }
    AppSettings &settings() override { return model_.settings(); }
    DiskMonitor &monitor() override { return model_.monitor(); }
    DiskActions &diskActions() override { return diskActions_; }

private:
    AppModel &model_;
    DiskActions &diskActions_;
};


} // namespace

void AppModel::repairDisk(const QString &bsdName)
{
    // A copy, not a pointer into toolDisks_, because the list may be rebuilt while the repair
    // runs.
    std::optional<DiskInfo> disk;
    for (const DiskInfo &d : std::as_const(toolDisks_))
        if (d.bsdName == bsdName)
            disk = d;
    // The lambda captures nothing and takes all it needs as parameters: those are copied into the
    // coroutine's frame, while captures would vanish with the lambda at the end of repairDisk.
    auto run = [](QPointer<AppModel> model, DriveActions *actions, QString name,
                  std::optional<DiskInfo> info) -> QCoro::Task<> {
        if (actions && info)
            co_await actions->repair(*info);
        // The QPointer turns null when the model is destroyed, so it is tested after the wait. An
        // unlisted name skips the repair but still reaches this signal, so a view waiting for it
        // is released.
        if (model)
            emit model->repairDone(name);
    };
    detach(run(this, driveActions_.get(), bsdName, disk));
}

void AppModel::keepAwake(const QString &bsdName, bool on)
{
    for (const DiskInfo &d : std::as_const(toolDisks_)) {
        if (d.bsdName == bsdName) {
            setKeepAwake(on, d);
            return;
        }
    }
}

void AppModel::ejectAllDrives()
{
    if (ejectAllRunning_)
        return;
    // Set before the coroutine starts, so a second call arriving during its first wait is turned
    // away; cleared only once ejectAll has ended.
    ejectAllRunning_ = true;
    auto run = [](QPointer<AppModel> model) -> QCoro::Task<> {
        co_await model->ejectAll();
        if (model)
            model->ejectAllRunning_ = false;
    };
    detach(run(this));
}

ToolDrives &AppModel::toolDrives()
{
    // Made on first use and kept, so each call returns the same object and the reference holds as
    // long as the model.
    if (!toolDrives_)
        toolDrives_ = std::make_unique<ModelToolDrives>(*this);
    return *toolDrives_;
}

/* ---- the drive actions -------------------------------------------------------------- */

void AppModel::setDriveActions(DriveActions::Services services, DiskControl &control)
{
    // The hooks below hold plain pointers to the objects made here; replacing those objects would
    // leave earlier copies of the hooks dangling.
    if (driveActions_)
        return;
    // The order matters: the host refers to the DiskActions, and the DriveActions to the host. The
    // fields are declared in the same order, so destruction runs the other way round.
    diskActions_ = std::make_unique<DiskActions>(services_.disks, control);
    actionsHost_ = std::make_unique<ModelActionsHost>(*this, *diskActions_);
    driveActions_ = std::make_unique<DriveActions>(*actionsHost_, services);
    DriveActions *act = driveActions_.get();
    DiskActions *disk = diskActions_.get();
    connect(act, &DriveActions::repairProgress, this, &AppModel::repairProgress);
    // Passes the name alone, whereas unmount hands over the whole Drive and eject only its disk
    // record.
    actions_.mount = [act](Drive drive, bool force) { return act->mount(drive.info.bsdName, force); };
    actions_.unmount = [act](Drive drive) { return act->unmount(std::move(drive)); };
    actions_.eject = [act](DiskInfo info) { return act->eject(std::move(info)); };
    actions_.unmountDisk = [disk](QString bsdName, bool whole) -> QCoro::Task<CommandResult> {
        // The optional holds the reason for a refusal. A refusal of "busy" becomes {1, "",
        // "busy"}; no value becomes a default CommandResult.
        std::optional<QString> refused = co_await disk->unmount(bsdName, whole);
        co_return refused ? CommandResult{1, QString(), *refused} : CommandResult{};
    };
}

void AppModel::mount(const QString &bsdName, bool force)
{
    std::optional<Drive> d = driveForBSDName(bsdName);
    if (d && actions_.mount)
        detach(actions_.mount(*d, force));
}

void AppModel::unmount(const QString &bsdName)
{
    std::optional<Drive> d = driveForBSDName(bsdName);
    if (d && actions_.unmount)
        detach(actions_.unmount(*d));
}

void AppModel::eject(const QString &bsdName)
{
    std::optional<Drive> d = driveForBSDName(bsdName);
    if (d && actions_.eject)
        detach(actions_.eject(d->info));
}

void AppModel::repair(const QString &bsdName)
{
    std::optional<Drive> d = driveForBSDName(bsdName);
    // Goes to the DriveActions directly, as AppModelActions has no repair hook; setting hooks
    // alone therefore does not enable it.
    if (d && driveActions_)
        detach(driveActions_->repair(d->info));
}

void AppModel::grantWriteAccess(const QString &bsdName)
{
    std::optional<Drive> d = driveForBSDName(bsdName);
    if (d && driveActions_)
        detach(driveActions_->grantWriteAccess(*d));
}

namespace {

QCoro::Task<> unlockFor(QPointer<AppModel> model, DriveActions *actions, Drive drive, std::optional<QString> secret,
                        bool isRecoveryKey)
{
    // Copied before drive is moved into the call, since the signal needs it after the wait.
    const QString name = drive.info.bsdName;
    std::optional<QString> failure = co_await actions->unlockAndMount(std::move(drive), std::move(secret), isRecoveryKey);
    // Success and failure share one signal: no value from the action becomes the empty string.
    if (model)
        emit model->unlockFinished(name, failure.value_or(QString()));
}

} // namespace

void AppModel::unlockAndMount(const QString &bsdName, const QVariant &secret, bool isRecoveryKey)
{
    std::optional<Drive> d = driveForBSDName(bsdName);
    if (!d || !driveActions_) {
        // Answers even when nothing can be done, so that the unlock sheet is not left waiting.
        emit unlockFinished(bsdName, QString());
        return;
    }
    // No value and an empty string differ: null or undefined leaves this unset, while a typed ""
    // is still passed on as a secret.
    std::optional<QString> typed;
    if (secret.isValid() && !secret.isNull())
        typed = secret.toString();
    detach(unlockFor(QPointer<AppModel>(this), driveActions_.get(), *d, std::move(typed), isRecoveryKey));
}
