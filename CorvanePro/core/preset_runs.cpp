/*
 * preset_runs.cpp -- the saved presets run on request, when their drive is
 * plugged in or once a day, their saving from the copy pane, and the
 * auto-run note (see preset_runs.h).
 *
 * The schedule (PresetSchedule) decides; this file runs what it picks,
 * stamps the preset and publishes the note. Copy presets go through the
 * copy runs and sync presets through the two-way sync runs; the run's
 * outcome becomes the note.
 */
#include "preset_runs.h"

#include "app_clock.h"
#include "copy_runs.h"
#include "detach.h"
#include "sync_runs.h"
#include "texts.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <sys/stat.h>

namespace {

/* This file's texts; French and Spanish in the catalogue under "ToolCopy". */
struct ToolCopyText {
    Q_DECLARE_TR_FUNCTIONS(ToolCopy)
};

/* Something is at the path (a link counts, even when it leads nowhere). */
bool itemAt(const QString &path)
{
    struct stat st;
    return !path.isEmpty() && lstat(QFile::encodeName(path).constData(), &st) == 0;
}

/* The path a preset's bookmark names, when something is there. */
std::optional<QString> resolved(const QByteArray &bookmark)
{
    const QString path = pathFromBookmark(bookmark);
    if (!itemAt(path))
        return std::nullopt;
    return path;
}

/* The bookmark of an item that is there; none for a path that names nothing. */
std::optional<QByteArray> bookmarkOf(const QString &urlOrPath)
{
    const QString path = localPathOf(urlOrPath);
    if (!itemAt(path))
        return std::nullopt;
    return bookmarkForPath(path);
}

} // namespace

PresetRuns::PresetRuns(CopyRuns &copy, AppClock &clock, QObject *parent)
    : ToolRun(parent), copy_(copy), clock_(clock)
{
}

QObject *PresetRuns::presetStoreObject() const
{
    return presets_;
}

/* ---- the auto-run note ------------------------------------------------------------------ */

void PresetRuns::setAutoRunNote(std::optional<AutoRunNote> note)
{
    if (autoRunNote_ == note)
        return;
    autoRunNote_ = std::move(note);
    emit autoRunNoteChanged();
}

QVariantMap PresetRuns::autoRunNoteMap() const
{
    if (!autoRunNote_)
        return {};
    QVariantMap m{{QStringLiteral("id"), uuidText(autoRunNote_->id)},
                  {QStringLiteral("name"), autoRunNote_->name},
                  {QStringLiteral("text"), autoRunNote_->text},
                  {QStringLiteral("ok"), autoRunNote_->ok}};
    if (autoRunNote_->title)
        m.insert(QStringLiteral("title"), *autoRunNote_->title);
    return m;
}

void PresetRuns::showDriveNote(const QVariantMap &info)
{
    auto text = [&](const char *key) {
        const QVariant v = info.value(QLatin1String(key));
        return v.typeId() == QMetaType::QString ? std::optional<QString>(v.toString()) : std::nullopt;
    };
    const QVariant ok = info.value(QStringLiteral("ok"));
    setAutoRunNote(AutoRunNote{QUuid::createUuid(), text("name").value_or(QString()),
                               text("text").value_or(QString()),
                               ok.typeId() == QMetaType::Bool && ok.toBool(), text("title")});
}

void PresetRuns::receiveDriveNote(const QString &name, const QString &text, bool ok, const QString &title)
{
    QVariantMap info{{QStringLiteral("name"), name}, {QStringLiteral("text"), text}, {QStringLiteral("ok"), ok}};
    if (!title.isEmpty())
        info.insert(QStringLiteral("title"), title);
    showDriveNote(info);
}

void PresetRuns::expireAutoRunNote(const QString &id)
{
    if (!id.isEmpty() && autoRunNoteMap().value(QStringLiteral("id")).toString() == id)
        clearAutoRunNote();
}

/* ---- runs ------------------------------------------------------------------------------- */

QCoro::Task<> PresetRuns::runPreset(CopyPreset preset)
{
    co_await runPresetFor(std::move(preset));
}

QCoro::Task<std::optional<ToolOutcome>> PresetRuns::runPresetFor(CopyPreset preset)
{
    if (busy())
        co_return std::nullopt;
    QStringList sources;
    for (const QByteArray &b : preset.sources)
        if (std::optional<QString> path = resolved(b))
            sources << *path;
    const std::optional<QString> destination = resolved(preset.destination);
    if (!destination || sources.isEmpty()) {
        const QString missing = ToolCopyText::tr("The folders of “%1” cannot be found. Is the drive plugged in?").arg(preset.name);
        refuse(missing);
        co_return ToolOutcome{ToolOutcome::failure, missing};
    }
    QPointer<PresetRuns> self(this);
    std::optional<ToolOutcome> result;
    if (preset.isSync()) {
        if (QPointer<SyncRuns> sync = syncRuns_) {
            /* The sync runs publish their own outcome; the last one set
             * during this run is the preset's. */
            auto seen = std::make_shared<std::optional<ToolOutcome>>();
            QMetaObject::Connection c = connect(sync, &SyncRuns::outcomeChanged, this, [sync, seen] {
                if (sync->outcome().isEmpty())
                    seen->reset();
                else
                    *seen = ToolOutcome{sync->outcomeOk() ? ToolOutcome::success : ToolOutcome::failure,
                                        sync->outcome()};
            });
            const SyncRequest pair{sources.first(), *destination, uuidText(preset.id), preset.verify};
            QCoro::Task<> run = sync->runSyncPreset(pair, preset.name);
            co_await std::move(run);
            if (!self)
                co_return std::nullopt;
            disconnect(c);
            result = *seen;
        }
    } else {
        CopyRequest request;
        request.sources = sources;
        request.destination = *destination;
        request.policy = CopyEngine::policyFromRaw(preset.policy.toStdString()).value_or(ExistingPolicy::update);
        request.verify = preset.verify;
        request.keepStructure = preset.keepStructure;
        QPointer<CopyRuns> copy = &copy_;
        /* made before it is awaited: GCC 12 loses track of a value argument
         * made inside a co_await expression */
        QCoro::Task<> run = copy->copyAndVerify(std::move(request));
        co_await std::move(run);
        if (!self || !copy)
            co_return std::nullopt;
        result = copy->toolOutcome();
    }
    /* Every run is stamped, whatever its end: a daily preset that failed
     * or was refused waits for the next day instead of starting again at
     * every check. */
    if (presets_)
        presets_->stampLastRun(preset.id, clock_.now());
    co_return result;
}

void PresetRuns::runPresetNow(const QString &id)
{
    if (!presets_)
        return;
    const QUuid uuid(id);
    for (const CopyPreset &p : presets_->presets())
        if (p.id == uuid) {
            detach(runPreset(p));
            return;
        }
}

/* ---- the schedule ----------------------------------------------------------------------- */

QCoro::Task<> PresetRuns::checkSchedule()
{
    if (!presets_)
        co_return;
    const QList<CopyPreset> presets = presets_->presets();
    auto reachable = [](const CopyPreset &p) {
        const std::optional<QString> path = resolved(p.destination);
        return path && QFileInfo::exists(*path);
    };
    const std::optional<QUuid> due = schedule_.check(presets, reachable, clock_.now(), busy());
    if (!due)
        co_return;
    auto it = std::find_if(presets.begin(), presets.end(), [&](const CopyPreset &p) { return p.id == *due; });
    if (it == presets.end())
        co_return;
    const CopyPreset preset = *it;
    QPointer<PresetRuns> self(this);
    const std::optional<ToolOutcome> outcome = co_await runPresetFor(preset);
    if (!self || !outcome)
        co_return;
    setAutoRunNote(AutoRunNote{QUuid::createUuid(), preset.name, outcome->text, outcome->kind == ToolOutcome::success,
                               std::nullopt});
}

void PresetRuns::startSchedule()
{
    if (scheduleTimer_)
        return;
    scheduleTimer_ = new QTimer(this);
    scheduleTimer_->setInterval(30000);
    connect(scheduleTimer_, &QTimer::timeout, this, &PresetRuns::scheduleTick);
    scheduleTimer_->start();
}

void PresetRuns::scheduleTick()
{
    detach([](QPointer<PresetRuns> self) -> QCoro::Task<> {
        if (self)
            co_await self->checkSchedule();
    }(QPointer<PresetRuns>(this)));
}

void PresetRuns::disksChangedTask()
{
    detach([](QPointer<PresetRuns> self) -> QCoro::Task<> {
        if (!self)
            co_return;
        co_await self->checkSchedule();
        if (!self)
            co_return;
        /* The second look, 3 s after the first returned. A timer of this
         * controller rather than a suspended wait: it goes with the
         * controller, so quitting in between leaves nothing behind. */
        auto *later = new QTimer(self);
        later->setSingleShot(true);
        later->setInterval(3000);
        QObject::connect(later, &QTimer::timeout, self, [runs = self.data(), later] {
            later->deleteLater();
            runs->scheduleTick();
        });
        later->start();
    }(QPointer<PresetRuns>(this)));
}

/* ---- saving presets --------------------------------------------------------------------- */

QString PresetRuns::saveCopyPreset(const QString &name, const QStringList &sources, const QString &destination,
                                   const QString &policy, bool verify, bool keepStructure)
{
    const QString trimmed = name.trimmed();
    if (!presets_ || trimmed.isEmpty() || destination.isEmpty())
        return QString();
    const std::optional<QByteArray> target = bookmarkOf(destination);
    if (!target)
        return QString();
    QList<QByteArray> marks;
    for (const QString &source : sources)
        if (std::optional<QByteArray> mark = bookmarkOf(source))
            marks << *mark;
    if (marks.isEmpty())
        return QString();
    const QString raw = CopyEngine::policyFromRaw(policy.toStdString()) ? policy : QStringLiteral("update");
    const CopyPreset preset = CopyPreset::make(trimmed, marks, *target, raw, verify, keepStructure);
    if (!presets_->add(preset))
        return QString();
    return uuidText(preset.id);
}

QString PresetRuns::saveSyncPreset(const QString &name, const QString &folderA, const QString &folderB, bool verify,
                                   const QString &currentKey)
{
    const QString trimmed = name.trimmed();
    if (!presets_ || trimmed.isEmpty() || folderA.isEmpty() || folderB.isEmpty())
        return QString();
    const std::optional<QByteArray> a = bookmarkOf(folderA), b = bookmarkOf(folderB);
    if (!a || !b)
        return QString();
    CopyPreset preset = CopyPreset::make(trimmed, {*a}, *b, QStringLiteral("update"), verify, false);
    preset.sync = true;
    const QString newKey = uuidText(preset.id);

    /* The pair's history goes with it. */
    const std::optional<std::string> from = syncStateURL(currentKey.toStdString());
    const std::optional<std::string> to = syncStateURL(newKey.toStdString());
    if (from && to && QFileInfo::exists(QString::fromStdString(*from))) {
        QFile::remove(QString::fromStdString(*to));
        QFile::copy(QString::fromStdString(*from), QString::fromStdString(*to));
    }
    if (!presets_->add(preset))
        return QString();
    /* The state the reviewed plan was made from is now the preset's too. */
    if (syncRuns_)
        syncRuns_->rebindReviewed(folderA, folderB, currentKey, newKey);
    return newKey;
}

bool PresetRuns::setPresetFlag(const QString &id, const QString &flag, bool on)
{
    if (!presets_)
        return false;
    const QUuid uuid(id);
    for (const CopyPreset &p : presets_->presets())
        if (p.id == uuid) {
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

void PresetRuns::removePreset(const QString &id)
{
    if (presets_)
        presets_->remove(QUuid(id));
}
