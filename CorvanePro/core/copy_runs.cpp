/*
 * copy_runs.cpp -- the copy tool's runs (see copy_runs.h).
 */
#include "copy_runs.h"

#include "detach.h"
#include "notifications.h"
#include "sync_runs.h"
#include "text_catalogue.h"
#include "texts.h"

#include <QCoreApplication>
#include <QFile>
#include <QMetaObject>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>
#include <QCoro/QCoroFuture>

#include <sys/stat.h>

namespace {

/* This file's texts; French and Spanish in the catalogue under "CopyRuns". */
struct CopyRunsText {
    // The macro gives the struct a static tr() whose context is the text "CopyRuns", so free
    // functions can translate too. Changing that text would cut every sentence below off from its
    // catalogue entries.
    Q_DECLARE_TR_FUNCTIONS(CopyRuns)
};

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
    // Entries one to three are joined and the mark follows with no separator before it: a, b, c, d
    // with ", " gives "a, b, c…". An empty list gives an empty text.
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
bool movePossible(const CopyReport &r)
{
    // The gate before originals are removed. One skipped file is enough to close it, since this
    // run did not copy and prove that file: ten copied and one skipped keeps all eleven. The last
    // term refuses a run that copied nothing, where every other term could hold.
    return !r.cancelled && r.failures.empty() && r.mismatches.empty() && r.verifyRequested && r.skipped == 0 &&
           r.copiedFiles >= 1;
}

} // namespace

/* ---- the request ---------------------------------------------------------------------- */

CopyRequest CopyRequest::fromMap(const QVariantMap &map)
{
    CopyRequest r;
    // A key absent from the map yields an empty list, and copyAndVerify then returns before it
    // starts a run.
    r.sources = map.value(QStringLiteral("sources")).toStringList();
    r.destination = map.value(QStringLiteral("destination")).toString();
    r.policy = CopyEngine::policyFromRaw(map.value(QStringLiteral("policy")).toString().toStdString())
                   .value_or(ExistingPolicy::update);
    r.verify = map.value(QStringLiteral("verify")).toBool();
    r.keepStructure = map.value(QStringLiteral("keepStructure")).toBool();
    r.move = map.value(QStringLiteral("move")).toBool();
    return r;
}

/* ---- the runs ------------------------------------------------------------------------- */

CopyRuns::CopyRuns(QObject *parent) : ToolRun(parent) {}

void CopyRuns::stop()
{
    stopRun();
}

/* ---- the copy run ---------------------------------------------------------------------- */

QString CopyRuns::copyDurationText(double seconds)
{
    return QString::fromStdString(syncDurationText(seconds));
}

std::optional<double> CopyRuns::copyProgressFraction(const CopyProgress &p)
{
    // The two shares are kept apart because either total may be zero, which must not be divided
    // by. With 50 of 200 bytes and 3 of 4 files the result is (0.25 + 0.75) / 2 = 0.5.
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
    // A done count above its total must not overfill the bar: 120 of 100 bytes, with no file
    // total, gives 1.2 and becomes 1.
    if (r && *r > 1)
        r = 1.0;
    return r;
}

QString CopyRuns::copyOutcomeText(const CopyReport &r)
{
    // Only a run that was not stopped, copied nothing and met no trouble gets one of these
    // sentences. With no copies but two failures it falls through, so that the failures are named.
    if (!r.cancelled && r.copiedFiles == 0 && r.failures.empty() && r.mismatches.empty()) {
        // Skipped files take precedence: when there are any, created folders are not mentioned.
        if (r.skipped >= 1) {
            /* "identical" only for targets that were read and compared. */
            if (r.skippedIdentical == r.skipped)
                return CopyRunsText::tr("Nothing to copy: all %1 files were already there, identical. Nothing was changed.")
                    .arg(num(r.skipped));
            return CopyRunsText::tr("Nothing to copy: all %1 files were already there. Nothing was changed.")
                .arg(num(r.skipped));
        }
        if (r.folders == 1)
            return CopyRunsText::tr("There was no file to copy; 1 empty folder was created.");
        if (r.folders <= 0)
            return CopyRunsText::tr("There was no file to copy.");
        return CopyRunsText::tr("There was no file to copy; %1 empty folders were created.").arg(num(r.folders));
    }
    // From here the sentence is built of independent pieces in a fixed order, joined by single
    // spaces; each one appears only when its count or condition calls for it.
    QStringList pieces;
    if (r.cancelled)
        pieces << CopyRunsText::tr("Stopped. %1 files were copied; the one in progress was removed.")
                      .arg(num(r.copiedFiles));
    else
        pieces << CopyRunsText::tr("Copied %1 files (%2) in %3.")
                      .arg(num(r.copiedFiles), bytes(r.bytes), copyDurationText(r.seconds));
    // This claim speaks of the copied files only, so failures elsewhere do not suppress it, while
    // a single mismatch, a stop or a run without verification does.
    if (!r.cancelled && r.verifyRequested && r.copiedFiles >= 1 && r.mismatches.empty())
        pieces << CopyRunsText::tr("Every file was read back and is identical (SHA-256).");
    if (r.skipped >= 1)
        pieces << CopyRunsText::tr("%1 already there, skipped.").arg(num(r.skipped));
    // Both values go to one arg() call, which fills the places in a single pass. Chained calls
    // would replace a "%1" that happens to be part of a file name.
    if (!r.mismatches.empty())
        pieces << CopyRunsText::tr("%1 DIFFER from the original: %2")
                      .arg(num(qint64(r.mismatches.size())), firstThree(r.mismatches, ", "));
    if (!r.failures.empty())
        pieces << CopyRunsText::tr("%1 not copied: %2").arg(num(qint64(r.failures.size())), firstThree(r.failures, "; "));
    return pieces.join(QLatin1Char(' '));
}

void CopyRuns::applyCopyProgress(const CopyProgress &p)
{
    // Values arrive through the event queue, so one may be delivered when no copy runs any more.
    // The next check drops those that come after a stop, which would otherwise overwrite the stage
    // shown since.
    if (activeTool() != ToolKind::copy)
        return;
    if (stopToken() && stopToken()->isStopped())
        return;
    // filesDone counts finished files, so the one in hand is the next: 3 of 10 done shows 4. The
    // cap keeps 10 of 10 from showing 11.
    const int n = std::min(p.filesDone + 1, p.filesTotal);
    switch (p.phase) {
    case CopyProgress::Phase::scanning:
        // While scanning, done is shown as a number of files found, not as bytes, and no share can
        // be formed from it; the progress is therefore cleared.
        setStage(CopyRunsText::tr("Looking at the files… %1 found").arg(num(p.done)));
        setProgressValue(std::nullopt);
        break;
    case CopyProgress::Phase::copying:
        setStage(CopyRunsText::tr("Copying %1 of %2").arg(num(n), num(p.filesTotal)) + QStringLiteral(" · ") +
                 CopyRunsText::tr("%1 of %2").arg(bytes(p.done), bytes(p.total)));
        setProgressValue(copyProgressFraction(p));
        break;
    case CopyProgress::Phase::verifying:
        setStage(CopyRunsText::tr("Verifying %1 of %2").arg(num(n), num(p.filesTotal)));
        setProgressValue(copyProgressFraction(p));
        break;
    }
    setDetail(QString::fromStdString(p.current));
}

QCoro::Task<> CopyRuns::copyAndVerify(CopyRequest request)
{
    // Nothing suspends between this check and beginRun, so a second start on the same thread
    // cannot slip in between. A refused call leaves stage, detail and outcome untouched.
    if (activeTool() || othersRunning() || request.sources.isEmpty())
        co_return;
    /* the stop token first: whoever hears the run start can stop it */
    auto job = std::make_shared<CopyJob>();
    job->write = writeFile;
    setStopToken(job);
    beginRun(ToolKind::copy, CopyRunsText::tr("Looking at the files…"));
    setDetail(QString());

    // Paths become file name bytes in vectors of their own; the worker gets copies of these and
    // never reaches into the request or this object.
    std::vector<std::string> src;
    for (const QString &s : request.sources)
        src.push_back(QFile::encodeName(s).toStdString());
    const std::string dest = QFile::encodeName(request.destination).toStdString();
    const ExistingPolicy policy = request.policy;
    const bool verify = request.verify, keepStructure = request.keepStructure;
    // The object may be destroyed while the engine works, so both the queued progress calls and
    // the code after the wait go through this guarded pointer.
    QPointer<CopyRuns> self(this);
    // Called on the pool thread, it only posts; self is looked at in the inner lambda, on the
    // application's thread. Comparing jobs, not tools, tells this run from a later copy run, and
    // holding the shared job keeps its address from being reused by that run.
    auto progress = [self, job](const CopyProgress &p) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, job, p] {
                if (self && self->stopToken() == job)
                    self->applyCopyProgress(p);
            },
            Qt::QueuedConnection);
    };
    /* Named before it is awaited: GCC 12 mishandles lambdas made inside a
     * co_await expression. */
    auto work = [src, dest, policy, verify, keepStructure, job, progress]() {
        // Declared before the call so that it is destroyed on the pool thread, after runCopy has
        // finished.
        CopyEngine::ThreadCryptoRelease release;
        return CopyEngine::runCopy(src, dest, policy, verify, keepStructure, *job, progress);
    };
    QFuture<CopyReport> future = QtConcurrent::run(std::move(work));
    const CopyReport report = co_await future;
    if (!self)
        co_return;
    // From here on, progress values of this run still in the queue no longer match the token and
    // are dropped, so they cannot alter the stage after the end.
    if (stopToken() == job)
        setStopToken(nullptr);

    QString sentence = copyOutcomeText(report);
    if (request.move) {
        QString moved;
        if (!movePossible(report)) {
            moved = CopyRunsText::tr("The originals were kept, because not every file was copied and verified.");
        } else {
            CopyEngine::removeMovedSources(report);
            int left = 0;
            // lstat does not follow links, so a source that is a dangling symbolic link still
            // counts as present.
            for (const std::string &s : src) {
                struct stat st;
                if (lstat(s.c_str(), &st) == 0)
                    left++;
            }
            moved = left == 0 ? CopyRunsText::tr("The originals were removed.")
                              : CopyRunsText::tr("%1 originals could not be removed.").arg(left);
        }
        sentence += QLatin1Char(' ') + moved;
    }
    // Originals that were kept or left behind change the sentence but not this verdict, which
    // rests on the copying alone.
    const bool failed = report.cancelled || !report.mismatches.empty() || !report.failures.empty();
    setOutcome(ToolOutcome{failed ? ToolOutcome::failure : ToolOutcome::success, sentence});
    postNotification(notices,
                     report.cancelled ? CopyRunsText::tr("Copy stopped")
                                      : CopyRunsText::tr("Copy finished"),
                     sentence);
    // Comes last: until the run is reset, the check at the top of copyAndVerify refuses another
    // start, so the outcome and the notification belong to this run.
    resetRun();
}

void CopyRuns::start(const QVariantMap &request)
{
    // The request is passed by value into the coroutine, which therefore does not depend on the
    // caller's map once this returns.
    detach(copyAndVerify(CopyRequest::fromMap(request)));
}

