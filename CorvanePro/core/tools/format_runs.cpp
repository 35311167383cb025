/*
 * format_runs.cpp -- erasing a disk or volume with a new file system, and
 * the blank disk (see format_runs.h).
 */
#include "tools/format_runs.h"

#include "detach.h"
#include "disk_control.h"
#include "helper_tool_runner.h"
#include "tool_disk_guard.h"
#include "tool_center.h"
#include "tool_new_volumes.h"

#include <QCoreApplication>

namespace {

/* This file's texts; French and Spanish in the catalogue under "ToolFormat". */
struct ToolFormatText {
    Q_DECLARE_TR_FUNCTIONS(ToolFormat)
};

/* The same disk: same name, device, size and serial. */
bool sameDisk(const DiskInfo &a, const DiskInfo &b)
{
    // The name alone is not enough, since another disk can later be listed under the same one;
    // device, size and serial tell them apart.
    return a.bsdName == b.bsdName && a.devicePath == b.devicePath && a.mediaSize == b.mediaSize &&
           a.serial == b.serial;
}

/* "“Data” is ready, formatted as exFAT." */
QString formatSuccessText(const QString &name, FileSystemChoice choice)
{
    // Both values go into one arg() call, so a volume whose own name contains "%2" is shown as
    // typed and not filled in a second time.
    return ToolFormatText::tr("“%1” is ready, formatted as %2.").arg(name, fileSystemTitle(choice));
}

} // namespace

using namespace std::chrono_literals;

using namespace newvolumes;

FormatRuns::FormatRuns(ToolCenter &host, HelperToolRunner &runner, ToolDiskGuard &guard, ToolDrives &drives,
                       AppClock &clock, QObject *parent)
    : ToolRun(parent), host_(host), runner_(runner), guard_(guard), drives_(drives), clock_(clock)
{
}

// Ends the run for good and bad results alike: format() also comes here after a success, with the
// text to show. Callers that can only have failed pass an empty one.
void FormatRuns::fail(const CommandResult &result, const QString &success)
{
    endWith(host_.commandOutcome(result, success));
}

/* ---- the blank disk ------------------------------------------------------------------------ */

void FormatRuns::setBlankDiskID(std::optional<QString> id)
{
    // The signal goes out on a real change only. blankDisk_ is left as it is here; markBlankDisk
    // and checkBlankDisk look after it.
    if (blankDiskID_ == id)
        return;
    blankDiskID_ = id;
    Q_EMIT blankDiskIDChanged();
}

void FormatRuns::setBlankIsPartial(bool partial)
{
    if (blankIsPartial_ == partial)
        return;
    blankIsPartial_ = partial;
    Q_EMIT blankIsPartialChanged();
}

void FormatRuns::rememberBlankDisk(const DiskInfo &disk)
{
    blankDisk_ = disk;
}

// The disk's details are stored before its name is published, so a slot that answers
// blankDiskIDChanged with checkBlankDisk compares against this disk and not the one marked before
// it.
void FormatRuns::markBlankDisk(const DiskInfo &disk, bool partial)
{
    rememberBlankDisk(disk);
    setBlankDiskID(disk.bsdName);
    setBlankIsPartial(partial);
}

void FormatRuns::forgetBlankDisk(const QString &bsdName)
{
    // With no blank disk the optional is empty and equals no name, so nothing happens.
    if (blankDiskID_ == bsdName)
        setBlankDiskID(std::nullopt);
}

void FormatRuns::leaveBlank()
{
    setBlankDiskID(std::nullopt);
}

// Keeps the mark while a listed disk has the name and, if details were remembered, also matches
// them. Another disk under the same name therefore ends the offer just as a missing one does.
void FormatRuns::checkBlankDisk()
{
    if (!blankDiskID_)
        return;
    const QList<DiskInfo> disks = drives_.toolDisks();
    for (const DiskInfo &disk : disks)
        if (disk.bsdName == *blankDiskID_ && (!blankDisk_ || sameDisk(*blankDisk_, disk)))
            return;
    blankDisk_.reset();
    setBlankDiskID(std::nullopt);
}

void FormatRuns::startFormatBlankDisk(const QString &bsdName, const QString &choice, const QString &name)
{
    const std::optional<FileSystemChoice> c = fileSystemChoiceFromRaw(choice);
    // This also stops the call when no disk is marked blank, as an empty blankDiskID_ differs from
    // every name.
    if (!c || bsdName.isEmpty() || blankDiskID_ != bsdName)
        return;
    const QList<DiskInfo> disks = drives_.toolDisks();
    for (const DiskInfo &disk : disks)
        if (disk.bsdName == bsdName) {
            // The name is still listed but now belongs to another disk, which must not be erased
            // on the strength of the old offer.
            if (blankDisk_ && !sameDisk(*blankDisk_, disk))
                return;
            // format() takes its arguments by value, so the coroutine has its own copies once this
            // list and these strings are gone.
            detach(format(disk, *c, name));
            return;
        }
}

/* ---- the format ---------------------------------------------------------------------------- */

void FormatRuns::formatDisk(const QString &bsdName, const QString &choice, const QString &name)
{
    // Only the choice and the listing are checked here; size, system disk and a run under way are
    // format()'s to refuse.
    const std::optional<FileSystemChoice> fs = fileSystemChoiceFromRaw(choice);
    if (bsdName.isEmpty() || !fs)
        return;
    const QList<DiskInfo> disks = drives_.toolDisks();
    for (const DiskInfo &disk : disks)
        if (disk.bsdName == bsdName) {
            detach(format(disk, *fs, name));
            return;
        }
}

// Returns the service's answer as a CommandResult, so format() treats both steps of the erase and
// the later helper command alike. Without a disk service the result is a notFound dissent.
QCoro::Task<CommandResult> FormatRuns::eraseWith(DiskInfo disk, FileSystemChoice choice, QString label)
{
    DiskControl *control = guard_.diskControl();
    if (!control)
        co_return ToolDiskGuard::resultOfDissent(DiskDissent{DiskStatus::notFound, QString()});
    /* Every argument of an awaited call is a named value: no temporary
     * lives across a suspension. */
    const DiskInfo block = guard_.blockOf(disk.bsdName);
    const QString type = serviceType(choice);
    const QString name = label;
    // A volume keeps its place in the existing partition table: only its file system is replaced.
    if (!disk.isWhole) {
        const std::optional<DiskDissent> d = co_await control->format(block, type, name);
        co_return ToolDiskGuard::resultOfDissent(d);
    }
    // FAT32 on a whole disk gets a "dos" table, every other choice "gpt"; partitionType needs the
    // same flag so that the type fits the table.
    const bool mbr = choice == FileSystemChoice::fat32;
    const QString table = mbr ? QStringLiteral("dos") : QStringLiteral("gpt");
    const QString none;
    std::optional<DiskDissent> d = co_await control->format(block, table, none);
    // The partition is tried only once the new table is in place. If either step fails, its
    // dissent is what gets returned.
    if (!d) {
        const QString partType = partitionType(choice, mbr);
        d = co_await control->createPartition(block, kMiB, 0, partType, type, name);
    }
    co_return ToolDiskGuard::resultOfDissent(d);
}

// Checks first, then unmounts, erases and, for NTFS only, finds the placeholder and writes over
// it. Everything that can refuse the request comes before beginRun, so a refusal leaves no run to
// end; after beginRun each way out goes through fail().
QCoro::Task<> FormatRuns::format(DiskInfo disk, FileSystemChoice choice, QString name)
{
    if (busy() || !ToolCenter::validBSDName(disk.bsdName) || disk.isInternal)
        co_return;
    const QString cleaned = formatVolumeName(name, choice);
    if (const std::optional<QString> problem = fileSystemSizeProblem(disk.mediaSize, choice)) {
        refuse(*problem);
        co_return;
    }
    if (const std::optional<QString> refusal = guard_.eraseRefusal(disk.bsdName)) {
        refuse(*refusal);
        co_return;
    }
    beginRun(ToolKind::format, ToolFormatText::tr("Erasing…"));
    forgetBlankDisk(disk.bsdName);
    const QString bsd = disk.bsdName;
    // Taken before unmounting, because afterwards the drives no longer show which of them were
    // mounted and need mounting again on failure.
    const QList<ToolDrive> were = mountedDrivesOf(drives_, disk);
    const CommandResult released = co_await guard_.unmountForTool(disk);
    if (released.status != 0) {
        drives_.clearProblems({bsd});
        co_await mountAgain(drives_, were);
        fail(released, QString());
        co_return;
    }
    const bool ntfs = choice == FileSystemChoice::ntfs;
    // The user's name is held back for the NTFS step; the placeholder gets a fixed label by which
    // it can be found below.
    const QString label = ntfs ? QStringLiteral("CORVANE") : cleaned;
    const CommandResult erased = co_await eraseWith(disk, choice, label);
    drives_.clearProblems({});
    // The other file systems are finished here, whether they worked or not. The old volumes are
    // mounted again only after a failure, since a success has replaced them.
    if (erased.status != 0 || !ntfs) {
        drives_.clearProblems({bsd});
        if (erased.status != 0)
            co_await mountAgain(drives_, were);
        fail(erased, formatSuccessText(cleaned, choice));
        co_return;
    }

    // Erasing a volume leaves its name in use, so it is the target itself. A whole disk has just
    // got a new partition whose name must first be looked up.
    QString target = bsd;
    if (disk.isWhole) {
        co_await clock_.sleep(800ms);
        drives_.clearProblems({});
        co_await guard_.awaitListed([&bsd](const DiskInfo &d) { return d.wholeBSDName == bsd && !d.isWhole; });
        /* The placeholder by its name or kind, else the largest partition. */
        QList<DiskInfo> candidates;
        for (const DiskInfo &d : drives_.toolDisks())
            if (d.wholeBSDName == bsd && !d.isWhole)
                candidates << d;
        std::optional<DiskInfo> found;
        for (const DiskInfo &c : candidates)
            if (c.volumeName == QLatin1String("CORVANE") || c.volumeKind.toLower() == QLatin1String("exfat")) {
                found = c;
                break;
            }
        // A strict comparison, so of two equally large partitions the first listed stays. With 200
        // MB and 30 GB and no match by name or kind, the 30 GB one is taken.
        if (!found)
            for (const DiskInfo &c : candidates)
                if (!found || c.mediaSize > found->mediaSize)
                    found = c;
        // The name found here is about to be written over by the helper, so it passes the same
        // check as the one the run began with.
        if (!found || !ToolCenter::validBSDName(found->bsdName)) {
            fail(CommandResult{1, QString(), newPartitionNotFoundText()}, QString());
            co_return;
        }
        target = found->bsdName;
    }
    setStage(ToolFormatText::tr("Writing the NTFS volume…"));
    const CommandResult tool = co_await runner_.writeNTFS(target, cleaned, false);
    drives_.clearProblems({target});
    // Mounts the new volume unless Corvane already has it mounted. The outcome below reports the
    // writing only, whatever the mount did.
    if (tool.status == 0)
        if (std::optional<ToolDrive> d = drives_.driveForBSDName(target); d && d->mounter != Mounter::corvane)
            co_await drives_.mount(*d, false);
    fail(tool, formatSuccessText(cleaned, FileSystemChoice::ntfs));
}
