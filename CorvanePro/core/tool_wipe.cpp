/*
 * tool_wipe.cpp -- overwriting every byte of one external whole disk with
 * zeroes or random data, optionally read back, by "veskal wipe" through
 * the helper runner with a live byte map.
 *
 * The disk holding the system, this program or the home folder is never
 * wiped. A completed or stopped wipe leaves the disk without a layout and
 * names it in blankDiskID for the format pane; a stopped one, in either
 * pass, counts as partial.
 */
#include "tool_center.h"

#include "app_name.h"
#include "texts.h"

#include <QCoreApplication>

namespace {

/* This file's texts; French and Spanish in the catalogue under "ToolWipe". */
struct ToolWipeText {
    Q_DECLARE_TR_FUNCTIONS(ToolWipe)
};

QString wipeStage(bool random, bool verify)
{
    if (!random && !verify)
        return ToolWipeText::tr("Overwriting the whole disk…");
    if (!random)
        return ToolWipeText::tr("Overwriting the whole disk with zeroes, then reading it back…");
    if (!verify)
        return ToolWipeText::tr("Overwriting the whole disk with random data…");
    return ToolWipeText::tr("Overwriting the whole disk with random data, then reading it back…");
}

} // namespace

HelperRun ToolCenter::wipingRun(const QStringList &arguments, const QString &need) const
{
    HelperRun run;
    run.arguments = arguments;
    run.reason = QString::fromStdString(appDisplayName()) + need;
    run.mapFile = sideFile(QStringLiteral("map"));
    run.wipeMap = true;
    run.stoppable = true;
    return run;
}

QCoro::Task<> ToolCenter::wipe(DiskInfo disk, bool random, bool verify)
{
    if (activeTool() || !disk.isWhole || !validBSDName(disk.bsdName) || disk.isInternal)
        co_return;
    if (const std::optional<QString> refusal = eraseRefusal(disk.bsdName)) {
        setOutcome(ToolOutcome{ToolOutcome::failure, *refusal});
        co_return;
    }
    const QString bsd = disk.bsdName;
    beginTool(ToolKind::wipe, ToolWipeText::tr("Unmounting…"));
    setBlankDiskID(std::nullopt);
    setWipeMap(QByteArray());
    setWipeStarted(std::nullopt);
    setWipeBytes(disk.mediaSize);
    setWipeVerifies(verify);

    const CommandResult released = co_await unmountForTool(disk);
    if (released.status != 0) {
        failTool(released, QString());
        co_return;
    }
    setStage(wipeStage(random, verify));
    QStringList arguments{QStringLiteral("--erase"), QStringLiteral("/dev/r") + bsd, QStringLiteral("wipe"),
                          random ? QStringLiteral("random") : QStringLiteral("zero")};
    if (verify)
        arguments << QStringLiteral("verify");
    HelperRun run = wipingRun(arguments, ToolWipeText::tr(" needs direct access to the disk to erase it completely."));
    const CommandResult result = co_await runHelperTool(run);
    setWipeStarted(std::nullopt);
    drives_.clearProblems({bsd});

    const bool stopped = result.status != 0 && isStoppedError(result);
    if (result.status == 0 || stopped) {
        rememberBlankDisk(disk);
        setBlankDiskID(bsd);
        setBlankIsPartial(result.status != 0);
    }
    const QString message = (result.error.isEmpty() ? result.output : result.error).trimmed();
    if (result.status != 0 && !stopped && message.contains(QLatin1String("verification failed"))) {
        setOutcome(ToolOutcome{
            ToolOutcome::failure,
            ToolWipeText::tr("The disk was overwritten, but reading it back did not give what was written. This drive does not "
                 "store data reliably: do not trust it with files.")});
        endRun();
        co_return;
    }
    const QString success =
        verify ? ToolWipeText::tr("Every byte of the disk was overwritten and read back to check. It is now blank: format it below "
                      "to use it again.")
               : ToolWipeText::tr("Every byte of the disk was overwritten. It is now blank: format it below to use it again.");
    const QString stopText =
        ToolWipeText::tr("Stopped. The beginning of the disk was overwritten and the rest still holds its old content. The disk has "
             "no usable layout now: format it below, or erase it again.");
    failTool(result, success, stopText);
}
