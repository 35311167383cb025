/*
 * tool_format.cpp -- erasing one external disk or volume and giving it a
 * new, empty file system.
 *
 * exFAT, FAT32 and the others are made by the disk service (UDisks2): a new
 * partition table and one partition over a whole disk, or a new file
 * system over a volume. NTFS is made in two steps: the disk service makes
 * an exFAT placeholder named "CORVANE", then "veskal format" writes the
 * NTFS volume over it through the helper runner, and the drive model
 * mounts it.
 *
 * Before anything is written, the volumes of the target are taken out of
 * use; when the erase itself fails, those that were mounted are mounted
 * again. A disk that holds the system, this program or the home folder is
 * never a target.
 */
#include "tool_center.h"

#include "tool_new_volumes.h"

#include <QCoreApplication>

namespace {

/* This file's texts; French and Spanish in the catalogue under "ToolFormat". */
struct ToolFormatText {
    Q_DECLARE_TR_FUNCTIONS(ToolFormat)
};

} // namespace

using namespace std::chrono_literals;

using namespace newvolumes;

QCoro::Task<CommandResult> ToolCenter::eraseWith(DiskInfo disk, FileSystemChoice choice, QString label)
{
    if (!diskControl_)
        co_return resultOfDissent(DiskDissent{DiskStatus::notFound, QString()});
    /* Every argument of an awaited call is a named value: no temporary
     * lives across a suspension. */
    const DiskInfo block = blockOf(disk.bsdName);
    const QString type = serviceType(choice);
    const QString name = label;
    if (!disk.isWhole) {
        const std::optional<DiskDissent> d = co_await diskControl_->format(block, type, name);
        co_return resultOfDissent(d);
    }
    const bool mbr = choice == FileSystemChoice::fat32;
    const QString table = mbr ? QStringLiteral("dos") : QStringLiteral("gpt");
    const QString none;
    std::optional<DiskDissent> d = co_await diskControl_->format(block, table, none);
    if (!d) {
        const QString partType = partitionType(choice, mbr);
        d = co_await diskControl_->createPartition(block, kMiB, 0, partType, type, name);
    }
    co_return resultOfDissent(d);
}

QCoro::Task<CommandResult> ToolCenter::writeNTFS(QString bsdName, QString name, bool authorised)
{
    /* The disk service may have mounted the placeholder. */
    co_await drives_.unmountDisk(bsdName, false);
    HelperRun run;
    run.arguments = {QStringLiteral("--erase"), QStringLiteral("/dev/r") + bsdName, QStringLiteral("format"), name};
    run.reason = formatReason();
    run.authorised = authorised;
    co_return co_await runHelperTool(run);
}

/* "“Data” is ready, formatted as exFAT." */
static QString formatSuccessText(const QString &name, FileSystemChoice choice)
{
    return ToolFormatText::tr("“") + name +
           ToolFormatText::tr("” is ready, formatted as ") +
           fileSystemTitle(choice) + QLatin1Char('.');
}

QCoro::Task<> ToolCenter::format(DiskInfo disk, FileSystemChoice choice, QString name)
{
    if (activeTool() || !validBSDName(disk.bsdName) || disk.isInternal)
        co_return;
    const QString cleaned = formatVolumeName(name, choice);
    if (const std::optional<QString> problem = fileSystemSizeProblem(disk.mediaSize, choice)) {
        setOutcome(ToolOutcome{ToolOutcome::failure, *problem});
        co_return;
    }
    if (const std::optional<QString> refusal = eraseRefusal(disk.bsdName)) {
        setOutcome(ToolOutcome{ToolOutcome::failure, *refusal});
        co_return;
    }
    beginTool(ToolKind::format, ToolFormatText::tr("Erasing…"));
    if (blankDiskID_ == disk.bsdName)
        setBlankDiskID(std::nullopt);
    const QString bsd = disk.bsdName;
    const QList<ToolDrive> were = mountedDrivesOf(drives_, disk);
    const CommandResult released = co_await unmountForTool(disk);
    if (released.status != 0) {
        drives_.clearProblems({bsd});
        co_await mountAgain(drives_, were);
        failTool(released, QString());
        co_return;
    }
    const bool ntfs = choice == FileSystemChoice::ntfs;
    const QString label = ntfs ? QStringLiteral("CORVANE") : cleaned;
    const CommandResult erased = co_await eraseWith(disk, choice, label);
    drives_.clearProblems({});
    if (erased.status != 0 || !ntfs) {
        drives_.clearProblems({bsd});
        if (erased.status != 0)
            co_await mountAgain(drives_, were);
        failTool(erased, formatSuccessText(cleaned, choice));
        co_return;
    }

    QString target = bsd;
    if (disk.isWhole) {
        co_await clock_.sleep(800ms);
        drives_.clearProblems({});
        co_await awaitListed([&bsd](const DiskInfo &d) { return d.wholeBSDName == bsd && !d.isWhole; });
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
        if (!found)
            for (const DiskInfo &c : candidates)
                if (!found || c.mediaSize > found->mediaSize)
                    found = c;
        if (!found || !validBSDName(found->bsdName)) {
            failTool(CommandResult{1, QString(), newPartitionNotFoundText()}, QString());
            co_return;
        }
        target = found->bsdName;
    }
    setStage(ToolFormatText::tr("Writing the NTFS volume…"));
    const CommandResult tool = co_await writeNTFS(target, cleaned, false);
    drives_.clearProblems({target});
    if (tool.status == 0)
        if (std::optional<ToolDrive> d = drives_.driveForBSDName(target); d && d->mounter != Mounter::corvane)
            co_await drives_.mount(*d, false);
    failTool(tool, formatSuccessText(cleaned, FileSystemChoice::ntfs));
}
