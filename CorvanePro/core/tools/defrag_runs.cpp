/*
 * defrag_runs.cpp -- defragmenting one NTFS volume (see defrag_runs.h).
 */
#include "tools/defrag_runs.h"

#include "app_name.h"
#include "command_runner.h"
#include "detach.h"
#include "helper_tool_runner.h"
#include "tool_disk_guard.h"
#include "tool_center.h"

#include <QCoreApplication>
#include <QRegularExpression>

namespace {

/* This file's texts; French and Spanish in the catalogue under "ToolDefrag". */
struct ToolDefragText {
    Q_DECLARE_TR_FUNCTIONS(ToolDefrag)
};

/* The last colon-separated piece of the first line that begins with word. */
std::optional<QString> reportValue(const QStringList &lines, const QString &word)
{
    for (const QString &line : lines) {
        if (!line.startsWith(word))
            continue;
        // A report line "pieces: 812 / 240" splits into "pieces" and " 812 / 240", and the trimmed
        // last piece "812 / 240" is the value.
        QStringList pieces = line.split(QLatin1Char(':'), Qt::SkipEmptyParts);
        return pieces.isEmpty() ? QString() : trimSpacesAndTabs(pieces.last());
    }
    // No such line gives nullopt rather than an empty text, so defragSummary can choose a
    // different default for each value.
    return std::nullopt;
}

} // namespace

DefragRuns::DefragRuns(ToolCenter &host, HelperToolRunner &runner, ToolDiskGuard &guard, ToolDrives &drives,
                       QObject *parent)
    : ToolRun(parent), host_(host), runner_(runner), guard_(guard), drives_(drives)
{
}

QVariant DefragRuns::mapCoverageValue() const
{
    // An invalid QVariant reaches the property's readers while the coverage is unknown.
    if (!coverage_)
        return {};
    return QVariantMap{{QStringLiteral("shown"), coverage_->first}, {QStringLiteral("total"), coverage_->second}};
}

void DefragRuns::setMap(const QByteArray &map)
{
    // An unchanged map emits nothing, so its readers are not made to read and draw the same cells
    // again.
    if (map_ == map)
        return;
    map_ = map;
    Q_EMIT mapChanged();
}

void DefragRuns::setMapCoverage(Coverage coverage)
{
    if (coverage_ == coverage)
        return;
    coverage_ = coverage;
    Q_EMIT mapCoverageChanged();
}

QString DefragRuns::defragSummary(const QString &output)
{
    // The CR LF pair comes first in the pattern so that it counts as one break; a lone CR or LF
    // and the Unicode line separators also end a line.
    static const QRegularExpression breaks(QStringLiteral("\r\n|[\n\r\v\f\u0085\u2028\u2029]"));
    const QStringList lines = output.split(breaks, Qt::SkipEmptyParts);
    const QString rewritten = reportValue(lines, QStringLiteral("rewritten")).value_or(QStringLiteral("0"));
    const QString pieces = reportValue(lines, QStringLiteral("pieces")).value_or(QString());
    return ToolDefragText::tr("Files rewritten: %1. Pieces before / after: %2.").arg(rewritten, pieces);
}

void DefragRuns::startDefragment(const QString &bsdName)
{
    if (const std::optional<ToolDrive> drive = drives_.driveForBSDName(bsdName))
        detach(defragment(*drive));
}

// The drive is taken by value because startDefragment returns while this coroutine may still be
// suspended, and its own copy is gone by then.
QCoro::Task<> DefragRuns::defragment(ToolDrive drive)
{
    // The name is checked here because it becomes part of the device path handed to the helper
    // below.
    if (activeTool() || othersRunning() || !ToolCenter::validBSDName(drive.info.bsdName))
        co_return;
    const QString bsd = drive.info.bsdName;
    beginRun(ToolKind::defrag, ToolDefragText::tr("Unmounting…"));
    const CommandResult released = co_await guard_.releaseDrive(drive);
    if (released.status != 0) {
        setOutcome(host_.commandOutcome(released, QString()));
        endRun();
        co_return;
    }
    setStage(ToolDefragText::tr("Rewriting fragmented files…"));
    // The last run's map and coverage must go before the helper starts: the sink takes a coverage
    // during the run only while none is set, so old figures would otherwise stay until the end.
    setMap(QByteArray());
    setMapCoverage(std::nullopt);

    const QString app = QString::fromStdString(appDisplayName());
    const QString name =
        drive.info.volumeName.isEmpty() ? ToolDefragText::tr("Untitled") : drive.info.volumeName;
    HelperRun run;
    run.arguments = {QStringLiteral("/dev/r") + bsd, QStringLiteral("defrag")};
    run.reason = ToolDefragText::tr("%1 needs direct access to “%2” to defragment it.").arg(app, name);
    run.mapFile = runner_.sideFile(QStringLiteral("map"));
    run.stoppable = true;
    /* The coverage the helper wrote last counts at the end; while it runs,
     * the first one told stays. */
    run.mapSink = [this](const std::optional<QByteArray> &map, const HelperCoverage &coverage, bool last) {
        if (last && coverage)
            setMapCoverage(coverage);
        if (map)
            setMap(*map);
        // Told {10, 100} and then {20, 100} during the run, the pane keeps {10, 100}; a last call
        // with {90, 100} replaces it.
        if (!last && coverage && !coverage_)
            setMapCoverage(coverage);
    };
    const CommandResult result = co_await runner_.runHelperTool(run, this);

    // The report is read only after success; a failed or stopped run has no summary to show.
    const QString summary = result.status == 0 ? defragSummary(result.output) : QString();
    drives_.clearProblems({bsd});
    // The drive is looked up again because the copy passed in dates from before the unmounting.
    // This step is reached after success, failure and stop alike, and leaves out a drive that is
    // gone or already mounted.
    if (const std::optional<ToolDrive> now = drives_.driveForBSDName(bsd); now && now->mounter == Mounter::none)
        co_await drives_.mount(*now, false);
    setOutcome(host_.commandOutcome(
        result, summary,
        ToolDefragText::tr("Stopped. The files already rewritten stay rewritten; the others were left as they were. Nothing is "
                           "lost.")));
    endRun();
}
