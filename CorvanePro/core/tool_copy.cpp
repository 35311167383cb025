/*
 * tool_copy.cpp -- the copy tool of the tools controller, and the saved
 * presets it runs on request, when their drive is plugged in or once a
 * day.
 *
 * A copy run: the engine works on a pool thread with the run's CopyJob as
 * its stop token; its progress values hop to the main thread, where they
 * are applied only while this run's job is the one under way (a late value
 * of an ended run is dropped). The tool centre changes only on the main
 * thread; the job's flag is the one thing both threads touch.
 *
 * Moves: the sources go only after a run that copied and proved every
 * file. Even then the engine removes only the files it proved and then
 * the folders left empty, so a file that appeared in a source folder
 * during the run is never lost; a listed item still there afterwards
 * counts as one that could not be removed.
 *
 * Presets: bookmarks are paths here, so a bookmark "resolves" when its
 * path exists. The schedule (PresetSchedule) decides; this file runs what
 * it picks, stamps the preset and publishes the note. Sync presets go
 * through the two-way sync runs, whose outcome becomes the note.
 */
#include "tool_center.h"

#include "notifications.h"
#include "sync_runs.h"
#include "texts.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>
#include <QCoro/QCoroFuture>

#include <sys/stat.h>

namespace {

QString pick(const char *en, const char *fr, const char *es)
{
    return QString::fromUtf8(pickText(en, fr, es));
}

QString bytes(qint64 n)
{
    return QString::fromStdString(byteCountText(n));
}

QString num(qint64 n)
{
    return QString::number(n);
}

/* The first three entries joined with sep, and "…" when there are more. */
QString firstThree(const std::vector<std::string> &list, const char *sep)
{
    QString out;
    for (size_t i = 0; i < list.size() && i < 3; i++) {
        if (i)
            out += QString::fromUtf8(sep);
        out += QString::fromStdString(list[i]);
    }
    if (list.size() > 3)
        out += QStringLiteral("…");
    return out;
}

/* Starts a coroutine nobody waits for; it runs to its end on its own. */
void detach(QCoro::Task<> &&task)
{
    QCoro::Task<> dropped = std::move(task);
}

/* The path a preset's bookmark names, when something is there. */
std::optional<QString> resolved(const QByteArray &bookmark)
{
    const QString path = pathFromBookmark(bookmark);
    struct stat st;
    if (path.isEmpty() || lstat(QFile::encodeName(path).constData(), &st) != 0)
        return std::nullopt;
    return path;
}

bool movePossible(const CopyReport &r)
{
    return !r.cancelled && r.failures.empty() && r.mismatches.empty() && r.verifyRequested && r.skipped == 0 &&
           r.copiedFiles >= 1;
}

} // namespace

/* ---- the copy run ---------------------------------------------------------------------- */

QString ToolCenter::copyDurationText(double seconds)
{
    return QString::fromStdString(syncDurationText(seconds));
}

std::optional<double> ToolCenter::copyProgressFraction(const CopyProgress &p)
{
    std::optional<double> b, f;
    if (p.total > 0)
        b = double(p.done) / double(p.total);
    if (p.filesTotal > 0)
        f = double(p.filesDone) / double(p.filesTotal);
    std::optional<double> r;
    if (b && f)
        r = (*b + *f) / 2;
    else if (b)
        r = b;
    else if (f)
        r = f;
    if (r && *r > 1)
        r = 1.0;
    return r;
}

QString ToolCenter::copyOutcomeText(const CopyReport &r)
{
    if (!r.cancelled && r.copiedFiles == 0 && r.failures.empty() && r.mismatches.empty()) {
        if (r.skipped >= 1) {
            /* "identical" only for targets that were read and compared. */
            if (r.skippedIdentical == r.skipped)
                return pick("Nothing to copy: all ", "Rien à copier : les ", "Nada que copiar: los ") + num(r.skipped) +
                       pick(" files were already there, identical. Nothing was changed.",
                            " fichiers étaient déjà présents, identiques. Rien n’a été modifié.",
                            " archivos ya estaban allí, idénticos. No se modificó nada.");
            return pick("Nothing to copy: all ", "Rien à copier : les ", "Nada que copiar: los ") + num(r.skipped) +
                   pick(" files were already there. Nothing was changed.",
                        " fichiers étaient déjà présents. Rien n’a été modifié.",
                        " archivos ya estaban allí. No se modificó nada.");
        }
        if (r.folders == 1)
            return pick("There was no file to copy; 1 empty folder was created.",
                        "Il n’y avait aucun fichier à copier ; 1 dossier vide a été créé.",
                        "No había ningún archivo que copiar; se creó 1 carpeta vacía.");
        if (r.folders <= 0)
            return pick("There was no file to copy.", "Il n’y avait aucun fichier à copier.",
                        "No había ningún archivo que copiar.");
        return pick("There was no file to copy; ", "Il n’y avait aucun fichier à copier ; ",
                    "No había ningún archivo que copiar; se crearon ") +
               num(r.folders) +
               pick(" empty folders were created.", " dossiers vides ont été créés.", " carpetas vacías.");
    }
    QStringList pieces;
    if (r.cancelled)
        pieces << pick("Stopped. ", "Arrêtée. ", "Detenida. Se copiaron ") + num(r.copiedFiles) +
                      pick(" files were copied; the one in progress was removed.",
                           " fichiers ont été copiés ; celui en cours a été supprimé.",
                           " archivos; el que estaba en curso se eliminó.");
    else
        pieces << pick("Copied ", "", "Se copiaron ") + num(r.copiedFiles) +
                      pick(" files (", " fichiers copiés (", " archivos (") + bytes(r.bytes) +
                      pick(") in ", ") en ", ") en ") + copyDurationText(r.seconds) + QStringLiteral(".");
    if (!r.cancelled && r.verifyRequested && r.copiedFiles >= 1 && r.mismatches.empty())
        pieces << pick("Every file was read back and is identical (SHA-256).",
                       "Chaque fichier a été relu et est identique (SHA-256).",
                       "Cada archivo se volvió a leer y es idéntico (SHA-256).");
    if (r.skipped >= 1)
        pieces << num(r.skipped) + pick(" already there, skipped.", " déjà présents, ignorés.", " ya existían, omitidos.");
    if (!r.mismatches.empty())
        pieces << num(qint64(r.mismatches.size())) +
                      pick(" DIFFER from the original: ", " DIFFÈRENT de l’original : ", " DIFIEREN del original: ") +
                      firstThree(r.mismatches, ", ");
    if (!r.failures.empty())
        pieces << num(qint64(r.failures.size())) + pick(" not copied: ", " non copiés : ", " no copiados: ") +
                      firstThree(r.failures, "; ");
    return pieces.join(QLatin1Char(' '));
}

void ToolCenter::applyCopyProgress(const CopyProgress &p)
{
    if (running_ != ToolKind::copy)
        return;
    if (copyJob_ && copyJob_->isStopped())
        return;
    const int n = std::min(p.filesDone + 1, p.filesTotal);
    switch (p.phase) {
    case CopyProgress::Phase::scanning:
        setStage(pick("Looking at the files… ", "Analyse des fichiers… ", "Analizando los archivos… ") + num(p.done) +
                 pick(" found", " trouvés", " encontrados"));
        setProgressValue(std::nullopt);
        break;
    case CopyProgress::Phase::copying:
        setStage(pick("Copying ", "Copie ", "Copiando ") + num(n) + pick(" of ", " sur ", " de ") + num(p.filesTotal) +
                 QStringLiteral(" · ") + bytes(p.done) + pick(" of ", " sur ", " de ") + bytes(p.total));
        setProgressValue(copyProgressFraction(p));
        break;
    case CopyProgress::Phase::verifying:
        setStage(pick("Verifying ", "Vérification ", "Verificando ") + num(n) + pick(" of ", " sur ", " de ") +
                 num(p.filesTotal));
        setProgressValue(copyProgressFraction(p));
        break;
    }
    setDetail(QString::fromStdString(p.current));
}

QCoro::Task<> ToolCenter::copyAndVerify(QStringList sources, QString destination, ExistingPolicy policy, bool verify,
                                        bool keepStructure, bool move)
{
    if (anyToolRunning() || sources.isEmpty())
        co_return;
    beginTool(ToolKind::copy, pick("Looking at the files…", "Analyse des fichiers…", "Analizando los archivos…"));
    setDetail(QString());
    auto job = std::make_shared<CopyJob>();
    copyJob_ = job;

    std::vector<std::string> src;
    for (const QString &s : sources)
        src.push_back(QFile::encodeName(s).toStdString());
    const std::string dest = QFile::encodeName(destination).toStdString();
    QPointer<ToolCenter> self(this);
    auto progress = [self, job](const CopyProgress &p) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, job, p] {
                if (self && self->copyJob_ == job)
                    self->applyCopyProgress(p);
            },
            Qt::QueuedConnection);
    };
    /* Named before it is awaited: GCC 12 mishandles lambdas made inside a
     * co_await expression. */
    auto work = [src, dest, policy, verify, keepStructure, job, progress]() {
        CopyEngine::ThreadCryptoRelease release;
        return CopyEngine::runCopy(src, dest, policy, verify, keepStructure, *job, progress);
    };
    QFuture<CopyReport> future = QtConcurrent::run(std::move(work));
    const CopyReport report = co_await future;
    if (!self)
        co_return;
    if (copyJob_ == job)
        copyJob_.reset();

    QString sentence = copyOutcomeText(report);
    if (move) {
        QString moved;
        if (!movePossible(report)) {
            moved = pick("The originals were kept, because not every file was copied and verified.",
                         "Les originaux ont été conservés, car tous les fichiers n’ont pas été copiés et vérifiés.",
                         "Los originales se conservaron, porque no todos los archivos se copiaron y verificaron.");
        } else {
            CopyEngine::removeMovedSources(report);
            int left = 0;
            for (const std::string &s : src) {
                struct stat st;
                if (lstat(s.c_str(), &st) == 0)
                    left++;
            }
            moved = left == 0 ? pick("The originals were removed.", "Les originaux ont été supprimés.",
                                     "Los originales se eliminaron.")
                              : pick("", "", "No se pudieron eliminar ") + num(left) +
                                    pick(" originals could not be removed.", " originaux n’ont pas pu être supprimés.",
                                         " originales.");
        }
        sentence += QLatin1Char(' ') + moved;
    }
    const bool failed = report.cancelled || !report.mismatches.empty() || !report.failures.empty();
    setOutcome(ToolOutcome{failed ? ToolOutcome::failure : ToolOutcome::success, sentence});
    postNotification(report.cancelled ? pick("Copy stopped", "Copie arrêtée", "Copia detenida")
                                      : pick("Copy finished", "Copie terminée", "Copia terminada"),
                     sentence);
    resetTool();
}

void ToolCenter::startCopy(const QStringList &sources, const QString &destination, const QString &policy,
                           bool verify, bool keepStructure, bool move)
{
    const ExistingPolicy p = CopyEngine::policyFromRaw(policy.toStdString()).value_or(ExistingPolicy::update);
    detach(copyAndVerify(sources, destination, p, verify, keepStructure, move));
}

/* ---- presets ---------------------------------------------------------------------------- */

bool ToolCenter::anyToolRunning() const
{
    return running_.has_value() || (syncRuns_ && syncRuns_->running());
}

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
                                  pick("The folders of “", "Les dossiers de « ", "No se encuentran las carpetas de “") +
                                      preset.name +
                                      pick("” cannot be found. Is the drive plugged in?",
                                           " » sont introuvables. Le disque est-il branché?",
                                           "”. ¿Está conectado el disco?")};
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
            co_await sync->runSyncPreset(sources.first(), *destination, uuidText(preset.id), preset.verify,
                                         preset.name);
            if (!self)
                co_return std::nullopt;
            disconnect(c);
            result = *seen;
        }
    } else {
        const ExistingPolicy policy =
            CopyEngine::policyFromRaw(preset.policy.toStdString()).value_or(ExistingPolicy::update);
        co_await copyAndVerify(sources, *destination, policy, preset.verify, preset.keepStructure, false);
        if (!self)
            co_return std::nullopt;
        result = outcome_;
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
