/*
 * tool_copy.cpp -- the saved presets the tools controller runs on request,
 * when their drive is plugged in or once a day.
 *
 * Presets: bookmarks are paths here, so a bookmark "resolves" when its
 * path exists. The schedule (PresetSchedule) decides; this file runs what
 * it picks, stamps the preset and publishes the note. Copy presets go
 * through the copy runs and sync presets through the two-way sync runs;
 * the run's outcome becomes the note.
 */
#include "tool_center.h"

#include "copy_runs.h"
#include "detach.h"
#include "sync_runs.h"
#include "texts.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QPointer>

#include <sys/stat.h>

namespace {

/* This file's texts; French and Spanish in the catalogue under "ToolCopy". */
struct ToolCopyText {
    Q_DECLARE_TR_FUNCTIONS(ToolCopy)
};

/* Starts a coroutine nobody waits for; it runs to its end on its own. */
/* The path a preset's bookmark names, when something is there. */
std::optional<QString> resolved(const QByteArray &bookmark)
{
    const QString path = pathFromBookmark(bookmark);
    struct stat st;
    if (path.isEmpty() || lstat(QFile::encodeName(path).constData(), &st) != 0)
        return std::nullopt;
    return path;
}


} // namespace

/* ---- presets ---------------------------------------------------------------------------- */

void ToolCenter::setAutoRunNote(std::optional<AutoRunNote> note)
{
    if (autoRunNote_ == note)
        return;
    autoRunNote_ = std::move(note);
    emit autoRunNoteChanged();
}

QVariantMap ToolCenter::autoRunNoteMap() const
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

QCoro::Task<> ToolCenter::runPreset(CopyPreset preset)
{
    co_await runPresetFor(std::move(preset));
}

QCoro::Task<std::optional<ToolOutcome>> ToolCenter::runPresetFor(CopyPreset preset)
{
    if (anyToolRunning())
        co_return std::nullopt;
    QStringList sources;
    for (const QByteArray &b : preset.sources)
        if (std::optional<QString> path = resolved(b))
            sources << *path;
    const std::optional<QString> destination = resolved(preset.destination);
    if (!destination || sources.isEmpty()) {
        const ToolOutcome missing{ToolOutcome::failure,
                                  ToolCopyText::tr("The folders of “") +
                                      preset.name +
                                      ToolCopyText::tr("” cannot be found. Is the drive plugged in?")};
        setOutcome(missing);
        co_return missing;
    }
    QPointer<ToolCenter> self(this);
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
        QPointer<CopyRuns> copy = copyRuns_;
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

void ToolCenter::runPresetNow(const QString &id)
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

QCoro::Task<> ToolCenter::checkSchedule()
{
    if (!presets_)
        co_return;
    const QList<CopyPreset> presets = presets_->presets();
    auto reachable = [](const CopyPreset &p) {
        const std::optional<QString> path = resolved(p.destination);
        return path && QFileInfo::exists(*path);
    };
    const std::optional<QUuid> due = schedule_.check(presets, reachable, clock_.now(), anyToolRunning());
    if (!due)
        co_return;
    auto it = std::find_if(presets.begin(), presets.end(), [&](const CopyPreset &p) { return p.id == *due; });
    if (it == presets.end())
        co_return;
    const CopyPreset preset = *it;
    QPointer<ToolCenter> self(this);
    const std::optional<ToolOutcome> outcome = co_await runPresetFor(preset);
    if (!self || !outcome)
        co_return;
    setAutoRunNote(AutoRunNote{QUuid::createUuid(), preset.name, outcome->text, outcome->kind == ToolOutcome::success,
                               std::nullopt});
}

void ToolCenter::startSchedule()
{
    if (scheduleTimer_)
        return;
    scheduleTimer_ = new QTimer(this);
    scheduleTimer_->setInterval(30000);
    connect(scheduleTimer_, &QTimer::timeout, this, &ToolCenter::scheduleTick);
    scheduleTimer_->start();
}

void ToolCenter::scheduleTick()
{
    detach([](QPointer<ToolCenter> self) -> QCoro::Task<> {
        if (self)
            co_await self->checkSchedule();
    }(QPointer<ToolCenter>(this)));
}

void ToolCenter::disksChangedTask()
{
    detach([](QPointer<ToolCenter> self) -> QCoro::Task<> {
        if (!self)
            co_return;
        co_await self->checkSchedule();
        if (!self)
            co_return;
        /* The second look, 3 s after the first returned. A timer of the
         * tool centre rather than a suspended wait: it goes with the tool
         * centre, so quitting in between leaves nothing behind. */
        auto *later = new QTimer(self);
        later->setSingleShot(true);
        later->setInterval(3000);
        QObject::connect(later, &QTimer::timeout, self, [center = self.data(), later] {
            later->deleteLater();
            center->scheduleTick();
        });
        later->start();
    }(QPointer<ToolCenter>(this)));
}

void ToolCenter::showDriveNote(const QVariantMap &info)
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
