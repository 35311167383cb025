/*
 * wipe_runs.cpp -- the whole-disk wipe (see wipe_runs.h).
 */
#include "tools/wipe_runs.h"

#include "app_name.h"
#include "command_runner.h"
#include "detach.h"
#include "helper_tool_runner.h"
#include "tool_disk_guard.h"
#include "tool_center.h"
#include "tools/format_runs.h"

#include <QCoreApplication>

namespace {

/* This file's texts; French and Spanish in the catalogue under "ToolWipe". */
struct ToolWipeText {
    Q_DECLARE_TR_FUNCTIONS(ToolWipe)
};

// Picks one whole sentence per combination instead of joining parts, so each can be translated
// with its own word order.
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

WipeRuns::WipeRuns(ToolCenter &host, HelperToolRunner &runner, ToolDiskGuard &guard, ToolDrives &drives,
                   AppClock &clock, QObject *parent)
    : ByteMapRun(clock, parent), host_(host), runner_(runner), guard_(guard), drives_(drives)
{
}

// Despite its name this also ends successful runs: the host chooses the outcome from the command's
// result, and the run ends with it.
void WipeRuns::fail(const CommandResult &result, const QString &success, const std::optional<QString> &stopped)
{
    endWith(host_.commandOutcome(result, success, stopped));
}

// The name only selects an entry; the wipe works on the listed disk's own description, so its size
// and flags do not come from the caller.
void WipeRuns::startWipe(const QString &bsdName, bool random, bool verify)
{
    const QList<DiskInfo> disks = drives_.toolDisks();
    for (const DiskInfo &disk : disks)
        if (disk.bsdName == bsdName) {
            detach(wipeDisk(disk, random, verify));
            return;
        }
}

QCoro::Task<> WipeRuns::wipeDisk(DiskInfo disk, bool random, bool verify)
{
    // These cases end without a message. The name must be valid because it becomes part of the
    // device path handed to the helper.
    if (busy() || !disk.isWhole || !ToolCenter::validBSDName(disk.bsdName) || disk.isInternal)
        co_return;
    // Asked before the run begins, so a refused disk is neither unmounted nor shown as a running
    // wipe.
    if (const std::optional<QString> refusal = guard_.eraseRefusal(disk.bsdName)) {
        refuse(*refusal);
        co_return;
    }
    const QString bsd = disk.bsdName;
    beginRun(ToolKind::wipe, ToolWipeText::tr("Unmounting…"));
    // Withdraws an earlier format offer, which is made again below only if this wipe leaves a
    // blank disk.
    host_.format()->setBlankDiskID(std::nullopt);
    beginMap(disk.mediaSize, verify);

    const CommandResult released = co_await guard_.unmountForTool(disk);
    // The helper starts only once the disk is released; a failed unmount ends the run with nothing
    // overwritten.
    if (released.status != 0) {
        fail(released, QString());
        co_return;
    }
    setStage(wipeStage(random, verify));
    // For disk4 with random data and verification the arguments are --erase /dev/rdisk4 wipe
    // random verify.
    QStringList arguments{QStringLiteral("--erase"), QStringLiteral("/dev/r") + bsd, QStringLiteral("wipe"),
                          random ? QStringLiteral("random") : QStringLiteral("zero")};
    if (verify)
        arguments << QStringLiteral("verify");
    HelperRun run =
        runner_.wipingRun(arguments, ToolWipeText::tr("%1 needs direct access to the disk to erase it completely.")
                                         .arg(QString::fromStdString(appDisplayName())));
    run.mapSink = mapSink();
    const CommandResult result = co_await runner_.runHelperTool(run, this);
    // Closing the map and clearing the disk's problems happen for every result of the helper,
    // before the outcomes part.
    endMap();
    drives_.clearProblems({bsd});

    const bool stopped = result.status != 0 && ToolCenter::isStoppedError(result);
    // A stopped wipe is marked too, with true for partial, since its beginning is already
    // overwritten. Other failures, a failed verification included, mark nothing.
    if (result.status == 0 || stopped)
        host_.format()->markBlankDisk(disk, result.status != 0);
    const QString message = (result.error.isEmpty() ? result.output : result.error).trimmed();
    // The case is recognised by the helper's English wording, so a change of that text there must
    // be made here too; otherwise the general failure message appears.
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
    // Success, a stop and the remaining failures all end here, each with its own text chosen from
    // the result.
    fail(result, success, stopText);
}
