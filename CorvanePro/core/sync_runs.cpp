/*
 * sync_runs.cpp -- previews, runs and the preset road of the two-way sync
 * (see sync_runs.h).
 */
#include "sync_runs.h"
#include "app_clock.h"

#include "copy_engine.h"
#include "notifications.h"
#include "texts.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QUrl>
#include <QtConcurrent/QtConcurrentRun>
#include <QCoro/QCoroFuture>

#include <cmath>

namespace {

QString q(const std::string &s)
{
    return QString::fromStdString(s);
}

std::string num(long long n)
{
    return std::to_string(n);
}

/* Runs fn on the main thread while `self` still exists. Called from the
 * engines' threads, which never touch `self` themselves: the check is
 * made on the main thread, where `self` lives and dies. */
template <class T, class Fn>
void onMain(const QPointer<T> &self, Fn fn)
{
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [self, fn]() {
            if (self)
                fn();
        },
        Qt::QueuedConnection);
}

} // namespace

std::string syncDurationText(double seconds)
{
    long long s = static_cast<long long>(std::trunc(seconds));
    if (s < 60)
        return num(s) + " s";
    return num(s / 60) + " min " + num(s % 60) + " s";
}

std::string syncOutcomeText(const SyncReport &r)
{
    std::vector<std::string> sentences, items;
    if (r.cancelled)
        sentences.push_back(pickText("Stopped. What was done so far is kept; run the sync again to finish.",
                                     "Arrêtée. Ce qui a été fait est conservé ; relancez la synchronisation pour "
                                     "terminer.",
                                     "Detenida. Lo hecho hasta ahora se conserva; vuelva a sincronizar para terminar."));
    if (r.copied == 1)
        items.push_back(pickText("1 file copied (", "1 fichier copié (", "1 archivo copiado (") +
                        byteCountText(r.bytes) + ")");
    else if (r.copied > 1)
        items.push_back(num(r.copied) + pickText(" files copied (", " fichiers copiés (", " archivos copiados (") +
                        byteCountText(r.bytes) + ")");
    if (r.conflicts >= 1)
        items.push_back(num(r.conflicts) + pickText(" changed on both sides: both versions kept",
                                                    " modifiés des deux côtés : les deux versions gardées",
                                                    " cambiados en ambos lados: se conservaron las dos versiones"));
    if (r.trashed >= 1)
        items.push_back(num(r.trashed) + pickText(" moved to “Corvane Sync Trash”",
                                                  " déplacés dans « Corvane Sync Trash »",
                                                  " movidos a “Corvane Sync Trash”"));
    if (r.folders == 1)
        items.push_back(pickText("1 folder", "1 dossier", "1 carpeta"));
    else if (r.folders > 1)
        items.push_back(num(r.folders) + pickText(" folders", " dossiers", " carpetas"));
    if (!items.empty()) {
        std::string list;
        for (size_t i = 0; i < items.size(); i++)
            list += (i ? ", " : "") + items[i];
        sentences.push_back(pickText("Synchronised in ", "Synchronisé en ", "Sincronizado en ") +
                            syncDurationText(r.seconds) + pickText(": ", " : ", ": ") + list + ".");
        if (r.verifyRequested && r.copied >= 1 && r.mismatches.empty())
            sentences.push_back(pickText("Every copied file was read back and is identical (SHA-256).",
                                         "Chaque fichier copié a été relu et est identique (SHA-256).",
                                         "Cada archivo copiado se volvió a leer y es idéntico (SHA-256)."));
    } else if (!r.cancelled) {
        sentences.push_back(pickText("Nothing was changed.", "Rien n’a été modifié.", "No se modificó nada."));
    }
    if (r.postponed >= 1)
        sentences.push_back(num(r.postponed) +
                            pickText(" changed during the sync and were left for the next run.",
                                     " ont changé pendant la synchronisation et sont laissés pour la prochaine fois.",
                                     " cambiaron durante la sincronización y quedan para la próxima vez."));
    auto firstThree = [](const std::vector<std::string> &v, const char *sep) {
        std::string s;
        for (size_t i = 0; i < v.size() && i < 3; i++)
            s += (i ? sep : "") + v[i];
        if (v.size() > 3)
            s += "…";
        return s;
    };
    if (!r.mismatches.empty())
        sentences.push_back(num(static_cast<long long>(r.mismatches.size())) +
                            pickText(" copies DIFFERED from the original and were discarded: ",
                                     " copies DIFFÉRAIENT de l’original et ont été écartées : ",
                                     " copias DIFERÍAN del original y se descartaron: ") +
                            firstThree(r.mismatches, ", "));
    if (!r.failures.empty())
        sentences.push_back(num(static_cast<long long>(r.failures.size())) +
                            pickText(" not done: ", " non faits : ", " sin hacer: ") + firstThree(r.failures, "; "));
    std::string out;
    for (size_t i = 0; i < sentences.size(); i++)
        out += (i ? " " : "") + sentences[i];
    return out;
}

void writeUnchangedSyncState(const SyncPlan &plan, const std::string &key)
{
    writeSyncState(key, newSyncState(nullptr, plan));
}

QString localPathOf(const QString &urlOrPath)
{
    const QUrl url(urlOrPath);
    return url.isLocalFile() ? url.toLocalFile() : urlOrPath;
}

SyncRequest SyncRequest::fromMap(const QVariantMap &map)
{
    auto path = [&](const char *key) { return localPathOf(map.value(QLatin1String(key)).toString()); };
    return SyncRequest{path("folderA"), path("folderB"), map.value(QStringLiteral("key")).toString(),
                       map.value(QStringLiteral("verify")).toBool()};
}

SyncRuns::SyncRuns(AppClock &clock, QObject *parent) : ToolRun(parent), clock_(clock) {}

SyncRuns::~SyncRuns()
{
    if (const std::shared_ptr<CopyJob> job = stopToken())
        job->stop();
}

void SyncRuns::setSyncProgress(double progress)
{
    setProgressValue(progress < 0 ? std::nullopt : std::optional<double>(progress));
}

void SyncRuns::setOutcome(const QString &text, bool ok)
{
    if (text.isEmpty())
        ToolRun::setOutcome(std::nullopt);
    else
        ToolRun::setOutcome(ToolOutcome{ok ? ToolOutcome::success : ToolOutcome::failure, text});
}

void SyncRuns::begin(const QString &stage)
{
    /* the stop token first: whoever hears the run start can stop it */
    auto job = std::make_shared<CopyJob>();
    job->write = writeFile;
    setStopToken(job);
    setOutcome(QString(), false);
    setRunning(ToolKind::copy);
    setStage(stage);
    setSyncProgress(-1);
}

void SyncRuns::end()
{
    setStopToken(nullptr);
    setStage(QString());
    setSyncProgress(-1);
    setRunning(std::nullopt);
}

void SyncRuns::stop()
{
    stopRun();
}

QCoro::Task<std::optional<SyncPlan>> SyncRuns::previewSync(const SyncRequest &request)
{
    return previewFolders(request.folderA, request.folderB, request.key);
}

QCoro::Task<> SyncRuns::synchronise(SyncPlan plan, const SyncRequest &request)
{
    return synchroniseFolders(std::move(plan), request.folderA, request.folderB, request.key, request.verify);
}

QCoro::Task<> SyncRuns::runSyncPreset(const SyncRequest &request, const QString &name)
{
    return runPreset(request.folderA, request.folderB, request.key, request.verify, name);
}

QCoro::Task<std::optional<SyncPlan>> SyncRuns::previewFolders(QString folderA, QString folderB, QString key)
{
    if (running())
        co_return std::nullopt;
    const std::string a = folderA.toStdString(), b = folderB.toStdString(), k = key.toStdString();
    if (syncRootsNested(a, b)) {
        setOutcome(q(pickText("The two folders cannot be synchronised: one of them is inside the other.",
                              "Les deux dossiers ne peuvent pas être synchronisés : l’un est dans l’autre.",
                              "Las dos carpetas no se pueden sincronizar: una está dentro de la otra.")),
                   false);
        co_return std::nullopt;
    }
    begin(q(pickText("Comparing the two folders…", "Comparaison des deux dossiers…", "Comparando las dos carpetas…")));
    std::shared_ptr<CopyJob> job = stopToken();
    const std::string oldState = readSyncState(k);
    const std::string label = syncDateLabel(clock_.now());
    QPointer<SyncRuns> self(this);
    auto listed = [self](int count) {
        onMain(self, [self, count]() {
            if (self->running())
                self->setStage(q(pickText("Comparing the two folders… ", "Comparaison des deux dossiers… ",
                                          "Comparando las dos carpetas… ") +
                                 num(count) + pickText(" found", " trouvés", " encontrados")));
        });
    };
    /* The work is named before it is awaited: GCC 12 mishandles lambdas
     * made inside a co_await expression. */
    auto work = [a, b, oldState, label, job, listed]() {
        CopyEngine::ThreadCryptoRelease release;
        std::optional<std::pair<SyncListing, SyncListing>> listings = makeListings(a, b, *job, listed);
        if (!listings)
            return std::optional<SyncPlan>();
        return planSync(std::move(listings->first), std::move(listings->second), oldState, label);
    };
    QFuture<std::optional<SyncPlan>> future = QtConcurrent::run(std::move(work));
    std::optional<SyncPlan> plan = co_await future;
    if (!self)
        co_return std::nullopt;
    const bool stopped = job->isStopped();
    end();
    if (!plan) {
        if (!stopped)
            setOutcome(q(pickText("One of the two folders cannot be read. Is its drive plugged in?",
                                  "L’un des deux dossiers est illisible. Son disque est-il branché ?",
                                  "Una de las dos carpetas no se puede leer. ¿Está conectado su disco?")),
                       false);
        co_return std::nullopt;
    }
    if (stopped)
        co_return std::nullopt;
    plan->origin = syncPlanOrigin(a, b, k);
    co_return plan;
}

QCoro::Task<> SyncRuns::synchroniseFolders(SyncPlan plan, QString folderA, QString folderB, QString key, bool verify)
{
    if (running())
        co_return;
    const std::string a = folderA.toStdString(), b = folderB.toStdString(), k = key.toStdString();
    if (!(plan.origin == syncPlanOrigin(a, b, k)) || syncRootsNested(a, b)) {
        setOutcome(q(pickText("The folders changed since they were compared. Compare them again.",
                              "Les dossiers ont changé depuis la comparaison. Comparez-les à nouveau.",
                              "Las carpetas cambiaron desde la comparación. Vuelva a compararlas.")),
                   false);
        co_return;
    }
    begin(q(pickText("Synchronising…", "Synchronisation…", "Sincronizando…")));
    std::shared_ptr<CopyJob> job = stopToken();
    QPointer<SyncRuns> self(this);
    auto progress = [self, job](const CopyProgress &p) {
        onMain(self, [self, job, p]() {
            if (self->running() && !job->isStopped() && p.total > 0)
                self->setSyncProgress(std::min(1.0, static_cast<double>(p.done) / static_cast<double>(p.total)));
        });
    };
    auto shared = std::make_shared<SyncPlan>(std::move(plan));
    auto work = [shared, a, b, verify, job, progress]() {
        CopyEngine::ThreadCryptoRelease release;
        return runSync(*shared, a, b, verify, *job, progress);
    };
    QFuture<SyncReport> future = QtConcurrent::run(std::move(work));
    SyncReport report = co_await future;
    writeSyncState(k, newSyncState(&report, *shared));
    if (!self)
        co_return;
    const QString sentence = q(syncOutcomeText(report));
    setOutcome(sentence, !report.cancelled && report.mismatches.empty() && report.failures.empty());
    postNotification(notices,
                     report.cancelled ? q(pickText("Sync stopped", "Synchronisation arrêtée", "Sincronización detenida"))
                                      : q(pickText("Sync finished", "Synchronisation terminée",
                                                   "Sincronización terminada")),
                     sentence);
    end();
}

QCoro::Task<> SyncRuns::runPreset(QString folderA, QString folderB, QString key, bool verify, QString name)
{
    QPointer<SyncRuns> self(this);
    std::optional<SyncPlan> plan = co_await previewFolders(folderA, folderB, key);
    if (!self || !plan)
        co_return;
    if (plan->caution) {
        const std::string n = name.toStdString(), count = num(plan->trashA + plan->trashB);
        const QString text = q(pickText(
            "“" + n + "” was not synchronised by itself: it would move " + count +
                " files to the Corvane Sync Trash, which is what happens when one of the folders was emptied or is "
                "not the right one. Open Copy & Verify ▸ Two-way sync, load the preset and look at the preview.",
            "« " + n + " » n’a pas été synchronisé automatiquement : " + count +
                " fichiers iraient dans la corbeille Corvane Sync Trash, ce qui arrive quand l’un des dossiers a été "
                "vidé ou n’est pas le bon. Ouvrez Copier et vérifier ▸ Synchronisation, chargez le préréglage et "
                "regardez l’aperçu.",
            "“" + n + "” no se sincronizó por sí solo: movería " + count +
                " archivos a la papelera Corvane Sync Trash, que es lo que ocurre cuando una de las carpetas se vació "
                "o no es la correcta. Abra Copiar y verificar ▸ Sincronización, cargue el ajuste y mire la vista "
                "previa."));
        setOutcome(text, false);
        postNotification(notices,
                         q(pickText("Sync needs a look", "Synchronisation à vérifier",
                                    "La sincronización requiere revisión")),
                         text);
        co_return;
    }
    if (plan->actions.empty()) {
        writeUnchangedSyncState(*plan, key.toStdString());
        setOutcome(q(pickText("Both folders already hold the same files.",
                              "Les deux dossiers contiennent déjà les mêmes fichiers.",
                              "Las dos carpetas ya contienen los mismos archivos.")),
                   true);
        co_return;
    }
    co_await synchroniseFolders(std::move(*plan), folderA, folderB, key, verify);
}
