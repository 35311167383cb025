/*
 * sync_runs_pane.cpp -- what the sync form calls on the sync runs: the
 * preview and the run of a reviewed plan as fire-and-forget entry points,
 * the plan as the form shows it, and the pair's key and state file.
 *
 * Folders come from the views as local file URLs or plain paths.
 */
#include "sync_runs.h"

#include "detach.h"

#include <QPointer>

namespace {

// Joins the form's calls to the coroutines that list and synchronise two folders. A preview keeps
// its plan in reviewed_ under a new token and sends the form a shortened map of it. A run takes
// that stored plan, not one sent by the form, and needs the token of the latest stored preview.
// Both answer by signal even when they refuse, echoing the folder and key texts of the request.
// The stored plan can also have its state written when it holds no actions, or be moved to another
// key.
QString kindName(SyncAction::Kind kind)
{
    switch (kind) {
    case SyncAction::Kind::makeFolder: return QStringLiteral("makeFolder");
    case SyncAction::Kind::copy: return QStringLiteral("copy");
    case SyncAction::Kind::conflict: return QStringLiteral("conflict");
    case SyncAction::Kind::trash: return QStringLiteral("trash");
    case SyncAction::Kind::removeFolder: return QStringLiteral("removeFolder");
    }
    return QString();
}

// These limit only the entries copied into the map. With 1000 actions the form gets the first 400,
// while actionCount still says 1000.
constexpr int kShownActions = 400;
constexpr int kShownNotes = 3;

} // namespace

QVariantMap SyncRuns::syncPlanMap(const SyncPlan &plan, int token, const QString &folderA, const QString &folderB,
                                  const QString &key)
{
    QVariantList actions;
    for (size_t i = 0; i < plan.actions.size() && i < size_t(kShownActions); i++) {
        const SyncAction &a = plan.actions[i];
        actions << QVariantMap{{QStringLiteral("id"), a.id},
                               {QStringLiteral("kind"), kindName(a.kind)},
                               {QStringLiteral("side"), QString::fromStdString(a.side)},
                               {QStringLiteral("path"), QString::fromStdString(a.path)},
                               {QStringLiteral("keptAs"), QString::fromStdString(a.keptAs)},
                               {QStringLiteral("size"), qint64(a.size)}};
    }
    QVariantList notes;
    for (size_t i = 0; i < plan.notes.size() && i < size_t(kShownNotes); i++)
        notes << QVariantList{QString::fromStdString(plan.notes[i].first),
                              QString::fromStdString(plan.notes[i].second)};
    return {{QStringLiteral("token"), token},
            {QStringLiteral("folderA"), folderA},
            {QStringLiteral("folderB"), folderB},
            {QStringLiteral("key"), key},
            {QStringLiteral("actionCount"), int(plan.actions.size())},
            {QStringLiteral("actions"), actions},
            {QStringLiteral("noteCount"), int(plan.notes.size())},
            {QStringLiteral("notes"), notes},
            {QStringLiteral("caution"), plan.caution},
            {QStringLiteral("toB"), plan.toB},
            {QStringLiteral("toA"), plan.toA},
            {QStringLiteral("trashA"), plan.trashA},
            {QStringLiteral("trashB"), plan.trashB},
            {QStringLiteral("conflicts"), plan.conflicts},
            {QStringLiteral("folders"), plan.folders},
            {QStringLiteral("bytesToB"), qint64(plan.bytesToB)},
            {QStringLiteral("bytesToA"), qint64(plan.bytesToA)}};
}

/* ---- preview and run ------------------------------------------------------------------------ */

void SyncRuns::previewSyncFor(const QVariantMap &request)
{
    detach(previewSyncTask(request));
}

// The request is taken by value so that the coroutine owns its copy; a reference could dangle once
// the detached caller has returned.
QCoro::Task<> SyncRuns::previewSyncTask(QVariantMap request)
{
    /* the texts as the form gave them, for its answer */
    const QString folderA = request.value(QStringLiteral("folderA")).toString();
    const QString folderB = request.value(QStringLiteral("folderB")).toString();
    const QString key = request.value(QStringLiteral("key")).toString();
    // The object can be destroyed while the listing is awaited. The check after the await must
    // come before any use of a member or signal.
    QPointer<SyncRuns> self(this);
    std::optional<SyncPlan> plan;
    // When busy, or with a text missing, plan stays empty and the signal below goes out with an
    // invalid map, so the form still gets an answer.
    if (!busy() && !folderA.isEmpty() && !folderB.isEmpty() && !key.isEmpty()) {
        const SyncRequest pair = SyncRequest::fromMap(request);
        QCoro::Task<std::optional<SyncPlan>> listing = previewSync(pair);
        plan = co_await std::move(listing);
    }
    if (!self)
        co_return;
    QVariant map;
    // Without a new plan, the plan stored earlier and its token stay as they were.
    if (plan) {
        reviewed_ = std::move(*plan);
        // Raising the token makes those handed out earlier stale. The map is built from reviewed_
        // because plan has just been moved from.
        map = syncPlanMap(*reviewed_, ++reviewedToken_, folderA, folderB, key);
    }
    Q_EMIT syncPreviewed(folderA, folderB, key, map);
}

void SyncRuns::synchroniseReviewed(int token, const QVariantMap &request)
{
    // A refusal leaves reviewed_ alone, so a plan turned away because of busy() can still be run
    // later with the same token.
    if (!reviewed_ || token != reviewedToken_ || busy()) {
        Q_EMIT syncFinished(request.value(QStringLiteral("folderA")).toString(),
                            request.value(QStringLiteral("folderB")).toString(),
                            request.value(QStringLiteral("key")).toString());
        return;
    }
    SyncPlan plan = std::move(*reviewed_);
    // Moving out of an optional leaves it engaged. Without the reset, a second call with the same
    // token would pass the check and run a moved-from plan.
    reviewed_.reset();
    detach(synchroniseTask(std::move(plan), request));
}

QCoro::Task<> SyncRuns::synchroniseTask(SyncPlan plan, QVariantMap request)
{
    QPointer<SyncRuns> self(this);
    const SyncRequest pair = SyncRequest::fromMap(request);
    QCoro::Task<> run = synchronise(std::move(plan), pair);
    co_await std::move(run);
    // The signal tells only that the run is over and carries no result. The texts come from the
    // coroutine's own copy of the request.
    if (self)
        Q_EMIT syncFinished(request.value(QStringLiteral("folderA")).toString(),
                            request.value(QStringLiteral("folderB")).toString(),
                            request.value(QStringLiteral("key")).toString());
}

/* ---- the pair's key and state --------------------------------------------------------------- */

void SyncRuns::writeUnchangedSyncStateOf(int token, const QString &key)
{
    // The state is written only for the current token, a plan with nothing to do and the key it
    // was made for. reviewed_ is tested first because the later tests dereference it.
    if (!reviewed_ || token != reviewedToken_ || !reviewed_->actions.empty() ||
        reviewed_->origin.key != key.toStdString())
        return;
    ::writeUnchangedSyncState(*reviewed_, key.toStdString());
}

QString SyncRuns::syncPairIDOf(const QString &folderA, const QString &folderB) const
{
    return QString::fromStdString(
        syncPairID(localPathOf(folderA).toStdString(), localPathOf(folderB).toStdString()));
}

// Lets a reviewed plan survive a change of key: writeUnchangedSyncStateOf would otherwise refuse
// it under newKey. The old key and both roots must match, or nothing changes. The token stays
// valid.
void SyncRuns::rebindReviewed(const QString &folderA, const QString &folderB, const QString &key,
                              const QString &newKey)
{
    if (reviewed_ && reviewed_->origin.key == key.toStdString() &&
        reviewed_->origin.rootA == localPathOf(folderA).toStdString() &&
        reviewed_->origin.rootB == localPathOf(folderB).toStdString())
        reviewed_->origin.key = newKey.toStdString();
}
