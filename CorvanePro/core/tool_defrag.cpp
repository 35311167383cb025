/*
 * tool_defrag.cpp -- defragmenting one NTFS volume: unmount, veskal's
 * "defrag" with a live cluster map through the helper runner, the report
 * as one sentence, and the volume mounted again after every run that got
 * as far as the command.
 */
#include "tool_center.h"

#include "app_name.h"
#include "texts.h"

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
        QStringList pieces = line.split(QLatin1Char(':'), Qt::SkipEmptyParts);
        return pieces.isEmpty() ? QString() : trimSpacesAndTabs(pieces.last());
    }
    return std::nullopt;
}

} // namespace

QString ToolCenter::defragSummary(const QString &output)
{
    static const QRegularExpression breaks(QStringLiteral("\r\n|[\n\r\v\f\u0085\u2028\u2029]"));
    const QStringList lines = output.split(breaks, Qt::SkipEmptyParts);
    const QString rewritten = reportValue(lines, QStringLiteral("rewritten")).value_or(QStringLiteral("0"));
    const QString pieces = reportValue(lines, QStringLiteral("pieces")).value_or(QString());
    return ToolDefragText::tr("Files rewritten: ") + rewritten +
           ToolDefragText::tr(". Pieces before / after: ") + pieces +
           QLatin1Char('.');
}

QCoro::Task<> ToolCenter::defragment(ToolDrive drive)
{
    if (activeTool() || !validBSDName(drive.info.bsdName))
        co_return;
    const QString bsd = drive.info.bsdName;
    beginTool(ToolKind::defrag, ToolDefragText::tr("Unmounting…"));
    if (!co_await unmountDrive(drive))
        co_return;
    setStage(ToolDefragText::tr("Rewriting fragmented files…"));
    setDefragMap(QByteArray());
    setDefragMapCoverage(std::nullopt);

    const QString app = QString::fromStdString(appDisplayName());
    const QString name =
        drive.info.volumeName.isEmpty() ? ToolDefragText::tr("Untitled") : drive.info.volumeName;
    HelperRun run;
    run.arguments = {QStringLiteral("/dev/r") + bsd, QStringLiteral("defrag")};
    run.reason = app +
                 ToolDefragText::tr(" needs direct access to “") +
                 name + ToolDefragText::tr("” to defragment it.");
    run.mapFile = sideFile(QStringLiteral("map"));
    run.stoppable = true;
    const CommandResult result = co_await runHelperTool(run);

    const QString summary = result.status == 0 ? defragSummary(result.output) : QString();
    drives_.clearProblems({bsd});
    if (const std::optional<ToolDrive> now = drives_.driveForBSDName(bsd); now && now->mounter == Mounter::none)
        co_await drives_.mount(*now, false);
    failTool(result, summary,
             ToolDefragText::tr("Stopped. The files already rewritten stay rewritten; the others were left as they were. Nothing is "
                  "lost."));
}
