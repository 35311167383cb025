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

/* This file's texts; French and Spanish in the catalogue under "SyncRuns". */
struct SyncRunsText {
    // Runs the comparison and the sync on a worker thread, as coroutines that publish stage,
    // progress and outcome once the worker is done. begin sets the stop token and the published
    // fields and end resets them; in between, running() turns further runs away. The worker holds
    // copies or shared pointers and reaches the object only through onMain. The object can be
    // deleted during a co_await, so a QPointer is checked before members are used again. A preset
    // chains the same preview and sync, and the origin stored by the first is what the second
    // checks.
    Q_DECLARE_TR_FUNCTIONS(SyncRuns)
};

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
    // The queued call returns at once, so fn can run after the run that sent it has ended; that is
    // why the callers' lambdas check running() again.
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
    // Fractions are cut, not rounded: 59.9 gives "59 s" and 125.7 gives "2 min 5 s".
    long long s = static_cast<long long>(std::trunc(seconds));
    if (s < 60)
        return num(s) + " s";
    return num(s / 60) + " min " + num(s % 60) + " s";
}

std::string syncOutcomeText(const SyncReport &r)
{
    const auto n = [](long long count) { return QString::number(count); };
    std::vector<QString> sentences, items;
    if (r.cancelled)
        sentences.push_back(SyncRunsText::tr("Stopped. What was done so far is kept; run the sync again to finish."));
    const QString bytes = QString::fromStdString(byteCountText(r.bytes));
    if (r.copied == 1)
        items.push_back(SyncRunsText::tr("1 file copied (%1)").arg(bytes));
    else if (r.copied > 1)
        items.push_back(SyncRunsText::tr("%1 files copied (%2)").arg(n(r.copied), bytes));
    if (r.conflicts >= 1)
        items.push_back(SyncRunsText::tr("%1 changed on both sides: both versions kept").arg(n(r.conflicts)));
    if (r.trashed >= 1)
        items.push_back(SyncRunsText::tr("%1 moved to “Corvane Sync Trash”").arg(n(r.trashed)));
    if (r.folders == 1)
        items.push_back(SyncRunsText::tr("1 folder"));
    else if (r.folders > 1)
        items.push_back(SyncRunsText::tr("%1 folders").arg(n(r.folders)));
    // The counts are joined into one sentence. A stopped run without any counts skips both
    // branches, since "Nothing was changed" would only repeat what the first sentence implies.
    if (!items.empty()) {
        QString list;
        for (size_t i = 0; i < items.size(); i++)
            list += (i ? QStringLiteral(", ") : QString()) + items[i];
        sentences.push_back(
            SyncRunsText::tr("Synchronised in %1: %2.").arg(QString::fromStdString(syncDurationText(r.seconds)), list));
        // The claim covers every copy, so a single mismatch drops it, as does a run that copied
        // nothing.
        if (r.verifyRequested && r.copied >= 1 && r.mismatches.empty())
            sentences.push_back(SyncRunsText::tr("Every copied file was read back and is identical (SHA-256)."));
    } else if (!r.cancelled) {
        sentences.push_back(SyncRunsText::tr("Nothing was changed."));
    }
    if (r.postponed >= 1)
        sentences.push_back(
            SyncRunsText::tr("%1 changed during the sync and were left for the next run.").arg(n(r.postponed)));
    // Keeps the sentence short: a, b, c, d becomes "a, b, c…", while the count before it still
    // gives the full number. Failures are joined with "; " because each entry is itself a "name:
    // reason" text.
    auto firstThree = [](const std::vector<std::string> &v, const char *sep) {
        std::string s;
        for (size_t i = 0; i < v.size() && i < 3; i++)
            s += (i ? sep : "") + v[i];
        if (v.size() > 3)
            s += "…";
        return QString::fromStdString(s);
    };
    if (!r.mismatches.empty())
        sentences.push_back(SyncRunsText::tr("%1 copies DIFFERED from the original and were discarded: %2")
                                .arg(n(static_cast<long long>(r.mismatches.size())), firstThree(r.mismatches, ", ")));
    if (!r.failures.empty())
        sentences.push_back(SyncRunsText::tr("%1 not done: %2")
                                .arg(n(static_cast<long long>(r.failures.size())), firstThree(r.failures, "; ")));
    QString out;
    for (size_t i = 0; i < sentences.size(); i++)
        out += (i ? QStringLiteral(" ") : QString()) + sentences[i];
    return out.toStdString();
}

void writeUnchangedSyncState(const SyncPlan &plan, const std::string &key)
{
    // No run took place, so there is no report to pass and the new state comes from the plan
    // alone.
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
    // This only asks the worker to stop and does not wait for it. The worker shares ownership of
    // the job, so it can finish after this object is gone.
    if (const std::shared_ptr<CopyJob> job = stopToken())
        job->stop();
}

void SyncRuns::setSyncProgress(double progress)
{
    setProgressValue(progress < 0 ? std::nullopt : std::optional<double>(progress));
}

void SyncRuns::setOutcome(const QString &text, bool ok)
{
    // An empty text clears the outcome, and ok then has no effect.
    if (text.isEmpty())
        ToolRun::setOutcome(std::nullopt);
    else
        ToolRun::setOutcome(ToolOutcome{ok ? ToolOutcome::success : ToolOutcome::failure, text});
}

void SyncRuns::begin(const QString &stage)
{
    /* the stop token first: whoever hears the run start can stop it */
    auto job = std::make_shared<CopyJob>();
    // The write function is taken over here, so setting writeFile during a run affects only the
    // next one.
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
    // Running is cleared last: when running() turns false, token, stage and progress have already
    // been reset.
    setRunning(std::nullopt);
}

void SyncRuns::stop()
{
    stopRun();
}

QCoro::Task<std::optional<SyncPlan>> SyncRuns::previewSync(const SyncRequest &request)
{
    // This is not a coroutine itself: the fields are copied into previewFolders' parameters, so
    // the request need not live until the preview ends.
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
    // Returns without setting an outcome, because the published fields belong to the run under
    // way.
    if (running())
        co_return std::nullopt;
    const std::string a = folderA.toStdString(), b = folderB.toStdString(), k = key.toStdString();
    // Checked before begin, so a refused pair never shows as running.
    if (syncRootsNested(a, b)) {
        setOutcome(SyncRunsText::tr("The two folders cannot be synchronised: one of them is inside the other."),
                   false);
        co_return std::nullopt;
    }
    begin(SyncRunsText::tr("Comparing the two folders…"));
    std::shared_ptr<CopyJob> job = stopToken();
    const std::string oldState = readSyncState(k);
    // The label is fixed once at the start, so a comparison that passes midnight still yields a
    // plan with a single date.
    const std::string label = syncDateLabel(clock_.now());
    QPointer<SyncRuns> self(this);
    auto listed = [self](int count) {
        onMain(self, [self, count]() {
            if (self->running())
                self->setStage(SyncRunsText::tr("Comparing the two folders… %1 found").arg(count));
        });
    };
    /* The work is named before it is awaited: GCC 12 mishandles lambdas
     * made inside a co_await expression. */
    auto work = [a, b, oldState, label, job, listed]() {
        CopyEngine::ThreadCryptoRelease release;
        std::optional<std::pair<SyncListing, SyncListing>> listings = makeListings(a, b, *job, listed);
        if (!listings)
            return std::optional<SyncPlan>();
        // The old state goes in as text read before the worker started; the listings are moved
        // because they can be large.
        return planSync(std::move(listings->first), std::move(listings->second), oldState, label);
    };
    QFuture<std::optional<SyncPlan>> future = QtConcurrent::run(std::move(work));
    std::optional<SyncPlan> plan = co_await future;
    if (!self)
        co_return std::nullopt;
    const bool stopped = job->isStopped();
    end();
    if (!plan) {
        // A stop also leaves no plan, so the message about an unreadable folder is held back when
        // the job was stopped.
        if (!stopped)
            setOutcome(SyncRunsText::tr("One of the two folders cannot be read. Is its drive plugged in?"),
                       false);
        co_return std::nullopt;
    }
    // The stop can arrive after both listings were complete; the finished plan is dropped then
    // too.
    if (stopped)
        co_return std::nullopt;
    // Without this the origin would stay at its defaults and synchroniseFolders would refuse the
    // plan.
    plan->origin = syncPlanOrigin(a, b, k);
    co_return plan;
}

QCoro::Task<> SyncRuns::synchroniseFolders(SyncPlan plan, QString folderA, QString folderB, QString key, bool verify)
{
    if (running())
        co_return;
    const std::string a = folderA.toStdString(), b = folderB.toStdString(), k = key.toStdString();
    // The comparison covers the folder texts, the key and the device and inode numbers, so another
    // drive mounted at the same path is refused although the path still matches. Nesting is tested
    // again because links may have changed since the preview.
    if (!(plan.origin == syncPlanOrigin(a, b, k)) || syncRootsNested(a, b)) {
        setOutcome(SyncRunsText::tr("The folders changed since they were compared. Compare them again."),
                   false);
        co_return;
    }
    begin(SyncRunsText::tr("Synchronising…"));
    std::shared_ptr<CopyJob> job = stopToken();
    QPointer<SyncRuns> self(this);
    auto progress = [self, job](const CopyProgress &p) {
        onMain(self, [self, job, p]() {
            // A total of zero would divide by zero, and a stopped job should not move the bar any
            // more. 30 of 120 gives 0.25; the cap holds the value at 1 if more is done than was
            // planned.
            if (self->running() && !job->isStopped() && p.total > 0)
                self->setSyncProgress(std::min(1.0, static_cast<double>(p.done) / static_cast<double>(p.total)));
        });
    };
    // The plan is shared because the worker runs it and newSyncState needs it again afterwards.
    auto shared = std::make_shared<SyncPlan>(std::move(plan));
    auto work = [shared, a, b, verify, job, progress]() {
        CopyEngine::ThreadCryptoRelease release;
        return runSync(*shared, a, b, verify, *job, progress);
    };
    QFuture<SyncReport> future = QtConcurrent::run(std::move(work));
    SyncReport report = co_await future;
    // Written before the check of self: the files have been changed whether or not the object
    // still exists, and the state has to record that. It uses only locals of the coroutine. A
    // stopped run passes here too, so what it settled is kept.
    writeSyncState(k, newSyncState(&report, *shared));
    if (!self)
        co_return;
    const QString sentence = q(syncOutcomeText(report));
    // Postponed files do not count against success; they are only mentioned in the sentence.
    setOutcome(sentence, !report.cancelled && report.mismatches.empty() && report.failures.empty());
    postNotification(notices,
                     report.cancelled ? SyncRunsText::tr("Sync stopped")
                                      : SyncRunsText::tr("Sync finished"),
                     sentence);
    // Comes after the outcome, so the result is already in place when running() turns false.
    end();
}

QCoro::Task<> SyncRuns::runPreset(QString folderA, QString folderB, QString key, bool verify, QString name)
{
    QPointer<SyncRuns> self(this);
    std::optional<SyncPlan> plan = co_await previewFolders(folderA, folderB, key);
    // When there is no plan, previewFolders has already set any message there is to show, so
    // nothing is added here.
    if (!self || !plan)
        co_return;
    // This has to come before the plan is run, since nobody looks at a preset's plan. The number
    // shown adds both sides: 3 files in A and 40 in B give 43.
    if (plan->caution) {
        const QString text =
            SyncRunsText::tr("“%1” was not synchronised by itself: it would move %2 files to the Corvane Sync Trash, "
                             "which is what happens when one of the folders was emptied or is not the right one. Open "
                             "Copy & Verify ▸ Two-way sync, load the preset and look at the preview.")
                .arg(name, QString::number(plan->trashA + plan->trashB));
        setOutcome(text, false);
        postNotification(notices,
                         SyncRunsText::tr("Sync needs a look"),
                         text);
        co_return;
    }
    // The state file is rewritten even though no file is touched, and the outcome is set without
    // begin and end because the preview's run is already over.
    if (plan->actions.empty()) {
        writeUnchangedSyncState(*plan, key.toStdString());
        setOutcome(SyncRunsText::tr("Both folders already hold the same files."),
                   true);
        co_return;
    }
    // previewFolders has ended its own run by now, so the running() check in synchroniseFolders
    // lets this second stage start. The same folders and key are passed on, as the plan's origin
    // requires.
    co_await synchroniseFolders(std::move(*plan), folderA, folderB, key, verify);
}
