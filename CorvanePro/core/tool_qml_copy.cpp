/*
 * tool_qml_copy.cpp -- what the copy pane and its two forms call: the
 * two-way sync's preview and run as fire-and-forget entry points, the
 * saving of presets and the flags of the presets menu.
 *
 * A previewed plan stays here (the last one, under a token); the form gets
 * a map of what it shows and hands the token back to run it, so the plan
 * that runs is the one the user read, on the folders and key it was made
 * for (the sync runs check that once more when it starts).
 *
 * Folders come from the views as local file URLs or plain paths.
 */
#include "tool_center.h"

#include "detach.h"
#include "sync_runs.h"

#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QUrl>

#include <sys/stat.h>

namespace {

/* Starts a coroutine nobody waits for; it runs to its end on its own. */
QString localPath(const QString &urlOrPath)
{
    const QUrl url(urlOrPath);
    if (url.isLocalFile())
        return url.toLocalFile();
    return urlOrPath;
}

/* The bookmark of an item that is there; none for a path that names nothing. */
std::optional<QByteArray> bookmarkOf(const QString &urlOrPath)
{
    const QString path = localPath(urlOrPath);
    // lstat does not follow a link, so a symbolic link counts as there even when its target is
    // gone.
    struct stat st;
    if (path.isEmpty() || lstat(QFile::encodeName(path).constData(), &st) != 0)
        return std::nullopt;
    return bookmarkForPath(path);
}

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

// Caps what the form gets, not what runs: a plan of 1000 actions sends 400 rows with an
// actionCount of 1000, and the whole plan stays in reviewed_.
constexpr int kShownActions = 400;
constexpr int kShownNotes = 3;

} // namespace

QObject *ToolCenter::presetStoreObject() const
{
    return presets_;
}

QVariantMap ToolCenter::syncPlanMap(const SyncPlan &plan, int token, const QString &folderA, const QString &folderB,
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

/* ---- the sync runs in the tools window ---------------------------------------------------- */

void ToolCenter::followSyncRuns()
{
    if (!syncRuns_)
        return;
    syncRuns_->joinSet(runSet_);
    followRun(syncRuns_);
}

/* ---- preview and run ------------------------------------------------------------------------ */

void ToolCenter::previewSyncFor(const QVariantMap &request)
{
    // The task takes the map by value, so its copy lives on in the coroutine after the caller's
    // reference is gone.
    detach(previewSyncTask(request));
}

// Answers with syncPreviewed whenever the controller still exists after the wait. An empty map
// tells the form that there is no plan: there are no sync runs, a tool is running, a text is empty
// or the listing gave none.
QCoro::Task<> ToolCenter::previewSyncTask(QVariantMap request)
{
    /* the texts as the form gave them, for its answer */
    const QString folderA = request.value(QStringLiteral("folderA")).toString();
    const QString folderB = request.value(QStringLiteral("folderB")).toString();
    const QString key = request.value(QStringLiteral("key")).toString();
    // The controller may be destroyed while the listing is awaited. This pointer turns null then,
    // and it has to be checked after the wait before any member is touched.
    QPointer<ToolCenter> self(this);
    std::optional<SyncPlan> plan;
    if (syncRuns_ && !anyToolRunning() && !folderA.isEmpty() && !folderB.isEmpty() && !key.isEmpty()) {
        QPointer<SyncRuns> sync = syncRuns_;
        const SyncRequest pair = SyncRequest::fromMap(request);
        QCoro::Task<std::optional<SyncPlan>> listing = sync->previewSync(pair);
        plan = co_await std::move(listing);
    }
    if (!self)
        co_return;
    QVariant map;
    if (plan) {
        // Only a new plan replaces the last one: after a preview without a plan, the old plan and
        // its token still hold. A new plan raises the token, say from 4 to 5, so a form still
        // holding 4 is refused.
        reviewed_ = std::move(*plan);
        map = syncPlanMap(*reviewed_, ++reviewedToken_, folderA, folderB, key);
    }
    Q_EMIT syncPreviewed(folderA, folderB, key, map);
}

// A refused request is answered with syncFinished at once, so the form is not left waiting, and a
// reviewed plan stays for another try.
void ToolCenter::synchroniseReviewed(int token, const QVariantMap &request)
{
    if (!reviewed_ || token != reviewedToken_ || !syncRuns_ || anyToolRunning()) {
        Q_EMIT syncFinished(request.value(QStringLiteral("folderA")).toString(),
                            request.value(QStringLiteral("folderB")).toString(),
                            request.value(QStringLiteral("key")).toString());
        return;
    }
    // Moved out and cleared before the start, so one preview runs at most once; a second call with
    // the same token finds no plan.
    SyncPlan plan = std::move(*reviewed_);
    reviewed_.reset();
    detach(synchroniseTask(std::move(plan), request));
}

QCoro::Task<> ToolCenter::synchroniseTask(SyncPlan plan, QVariantMap request)
{
    QPointer<ToolCenter> self(this);
    // Relies on synchroniseReviewed, which starts this task only when there are sync runs.
    QPointer<SyncRuns> sync = syncRuns_;
    const SyncRequest pair = SyncRequest::fromMap(request);
    QCoro::Task<> run = sync->synchronise(std::move(plan), pair);
    co_await std::move(run);
    if (self)
        Q_EMIT syncFinished(request.value(QStringLiteral("folderA")).toString(),
                            request.value(QStringLiteral("folderB")).toString(),
                            request.value(QStringLiteral("key")).toString());
}

void ToolCenter::writeUnchangedSyncStateOf(int token, const QString &key)
{
    // Only the plan last previewed, made for this key and with nothing to do, may be recorded as
    // the pair's state; one with actions still has work ahead. The plan and its token stay valid
    // afterwards.
    if (!reviewed_ || token != reviewedToken_ || !reviewed_->actions.empty() ||
        reviewed_->origin.key != key.toStdString())
        return;
    ::writeUnchangedSyncState(*reviewed_, key.toStdString());
}

QString ToolCenter::syncPairIDOf(const QString &folderA, const QString &folderB) const
{
    // Both forms of a folder, file URL and plain path, are reduced to the path first, so they give
    // the same ID.
    return QString::fromStdString(syncPairID(localPath(folderA).toStdString(), localPath(folderB).toStdString()));
}

/* ---- presets -------------------------------------------------------------------------------- */

QString ToolCenter::saveCopyPreset(const QString &name, const QStringList &sources, const QString &destination,
                                   const QString &policy, bool verify, bool keepStructure)
{
    // An empty answer means that the preset was not saved; otherwise the answer is the new
    // preset's id.
    const QString trimmed = name.trimmed();
    if (!presets_ || trimmed.isEmpty() || destination.isEmpty())
        return QString();
    const std::optional<QByteArray> target = bookmarkOf(destination);
    if (!target)
        return QString();
    // A source that is no longer there is left out instead of refusing the preset: of three with
    // one missing, two are saved. With none left, nothing is saved.
    QList<QByteArray> marks;
    for (const QString &source : sources)
        if (std::optional<QByteArray> mark = bookmarkOf(source))
            marks << *mark;
    if (marks.isEmpty())
        return QString();
    // A policy the copy engine does not know is saved as "update".
    const QString raw = CopyEngine::policyFromRaw(policy.toStdString()) ? policy : QStringLiteral("update");
    const CopyPreset preset = CopyPreset::make(trimmed, marks, *target, raw, verify, keepStructure);
    if (!presets_->add(preset))
        return QString();
    return uuidText(preset.id);
}

QString ToolCenter::saveSyncPreset(const QString &name, const QString &folderA, const QString &folderB, bool verify,
                                   const QString &currentKey)
{
    const QString trimmed = name.trimmed();
    if (!presets_ || trimmed.isEmpty() || folderA.isEmpty() || folderB.isEmpty())
        return QString();
    const std::optional<QByteArray> a = bookmarkOf(folderA), b = bookmarkOf(folderB);
    if (!a || !b)
        return QString();
    // A sync preset uses the fields of a copy preset: folder A is its only source and folder B its
    // destination.
    CopyPreset preset = CopyPreset::make(trimmed, {*a}, *b, QStringLiteral("update"), verify, false);
    preset.sync = true;
    const QString newKey = uuidText(preset.id);

    /* The pair's history goes with it. */
    const std::optional<std::string> from = syncStateURL(currentKey.toStdString());
    const std::optional<std::string> to = syncStateURL(newKey.toStdString());
    if (from && to && QFileInfo::exists(QString::fromStdString(*from))) {
        // QFile::copy does not overwrite an existing file, so one already under the new key has to
        // go first.
        QFile::remove(QString::fromStdString(*to));
        QFile::copy(QString::fromStdString(*from), QString::fromStdString(*to));
    }
    if (!presets_->add(preset))
        return QString();
    /* The state the reviewed plan was made from is now the preset's too. */
    if (reviewed_ && reviewed_->origin.key == currentKey.toStdString() &&
        reviewed_->origin.rootA == localPath(folderA).toStdString() &&
        reviewed_->origin.rootB == localPath(folderB).toStdString())
        reviewed_->origin.key = newKey.toStdString();
    // The caller needs this key from now on: a reviewed plan moved to it above no longer matches
    // the old key in writeUnchangedSyncStateOf, while its token stays valid.
    return newKey;
}

bool ToolCenter::setPresetFlag(const QString &id, const QString &flag, bool on)
{
    if (!presets_)
        return false;
    // Text that is not a UUID gives a null QUuid, which matches no preset with a real id, so the
    // answer is false.
    const QUuid uuid(id);
    for (const CopyPreset &p : presets_->presets())
        if (p.id == uuid) {
            // The change is made on a copy, so an unknown flag leaves the store untouched.
            // Returning right after the update also keeps the loop from going on over the list
            // once the store has changed.
            CopyPreset changed = p;
            if (flag == QLatin1String("onPlug"))
                changed.onPlug = on;
            else if (flag == QLatin1String("daily"))
                changed.daily = on;
            else
                return false;
            return presets_->update(changed);
        }
    return false;
}

void ToolCenter::removePreset(const QString &id)
{
    if (presets_)
        presets_->remove(QUuid(id));
}
