/*
 * tool_run.cpp -- the tool kinds, a report line's trimming and the state
 * every tool run shares (see tool_run.h).
 */
#include "copy_job.h"
#include "tool_run.h"

/* ---- kinds ------------------------------------------------------------------------------ */

const QList<ToolKind> &allToolKinds()
{
    static const QList<ToolKind> all = {ToolKind::copy,   ToolKind::encrypt, ToolKind::speed,
                                        ToolKind::wipe,   ToolKind::inspect, ToolKind::defrag,
                                        ToolKind::format, ToolKind::clone,   ToolKind::rescue};
    return all;
}

QString rawValue(ToolKind kind)
{
    // The names stand in the order of the enum, because the kind's number is the index:
    // ToolKind::wipe is 3 and gives "wipe". A kind added to the enum needs its name at the same
    // position here, and an entry in allToolKinds() so that toolKindFromRaw can find it.
    static const char *const names[] = {"copy", "encrypt", "speed", "wipe", "inspect",
                                        "defrag", "format", "clone", "rescue"};
    return QString::fromLatin1(names[static_cast<int>(kind)]);
}

std::optional<ToolKind> toolKindFromRaw(const QString &raw)
{
    // The match is exact, case included: "wipe" gives ToolKind::wipe, while "Wipe" or an empty
    // text gives none.
    for (ToolKind k : allToolKinds())
        if (rawValue(k) == raw)
            return k;
    return std::nullopt;
}

/* ---- report lines ----------------------------------------------------------------------- */

QString trimSpacesAndTabs(const QString &s)
{
    qsizetype b = 0, e = s.size();
    // For " \tok " b stops at 2 and e at 4, which leaves "ok". A text of blanks alone brings b up
    // to e, so the second loop does not run and the result is empty.
    while (b < e && (s[b] == QLatin1Char(' ') || s[b] == QLatin1Char('\t')))
        b++;
    while (e > b && (s[e - 1] == QLatin1Char(' ') || s[e - 1] == QLatin1Char('\t')))
        e--;
    return s.mid(b, e - b);
}

/* ---- the set of runs that take turns ------------------------------------------------------ */

void ToolRunSet::add(ToolRun *run)
{
    if (run && !runs_.contains(run))
        runs_ << run;
}

bool ToolRunSet::anyRunning(const ToolRun *except) const
{
    // A run destroyed since it was added stays in the list as a null pointer, hence the test
    // before it is used.
    for (const QPointer<ToolRun> &run : runs_)
        if (run && run != except && run->activeTool())
            return true;
    return false;
}

/* ---- one run's state ---------------------------------------------------------------------- */

ToolRun::ToolRun(QObject *parent) : QObject(parent) {}

void ToolRun::joinSet(std::shared_ptr<ToolRunSet> set)
{
    set_ = std::move(set);
    if (set_)
        set_->add(this);
}

QString ToolRun::stoppingText()
{
    return tr("Stopping…");
}

void ToolRun::setRunning(std::optional<ToolKind> kind)
{
    if (running_ == kind)
        return;
    // The field is assigned before the signal, so a directly connected slot that reads
    // activeTool() gets the new value. The setters below keep the same order.
    running_ = kind;
    Q_EMIT runningChanged();
}

void ToolRun::setProgressValue(std::optional<double> value)
{
    if (progress_ == value)
        return;
    progress_ = value;
    Q_EMIT progressChanged();
}

void ToolRun::setStage(const QString &stage)
{
    if (stage_ == stage)
        return;
    stage_ = stage;
    Q_EMIT stageChanged();
}

void ToolRun::setDetail(const QString &detail)
{
    if (detail_ == detail)
        return;
    detail_ = detail;
    Q_EMIT detailChanged();
}

void ToolRun::setOutcome(std::optional<ToolOutcome> outcome)
{
    if (outcome_ == outcome)
        return;
    outcome_ = std::move(outcome);
    Q_EMIT outcomeChanged();
}

void ToolRun::beginRun(ToolKind kind, const QString &stage)
{
    // The last run's outcome goes before the new tool shows as running. The detail line and the
    // stop token are left as they were.
    setOutcome(std::nullopt);
    setRunning(kind);
    setProgressValue(std::nullopt);
    setStage(stage);
}

void ToolRun::endRun()
{
    setRunning(std::nullopt);
    setProgressValue(std::nullopt);
    setStage(QString());
}

void ToolRun::resetRun()
{
    endRun();
    setDetail(QString());
}

void ToolRun::endWith(std::optional<ToolOutcome> outcome)
{
    // The outcome comes first, so that whoever reacts to runningChanged already finds it.
    setOutcome(std::move(outcome));
    endRun();
}

void ToolRun::refuse(const QString &text)
{
    // Without this clearing, setOutcome would see an equal outcome and return without a signal.
    setOutcome(std::nullopt);
    setOutcome(ToolOutcome{ToolOutcome::failure, text});
}

void ToolRun::setProgress(double value)
{
    setProgressValue(value <= 0 ? 0.0 : value > 1 ? 1.0 : value);
}

bool ToolRun::stopRun()
{
    if (!job_)
        return false;
    // This only asks: the tool stays active until the run's own course reaches endRun.
    job_->stop();
    setStage(stoppingText());
    return true;
}
