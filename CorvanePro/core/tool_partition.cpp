/*
 * tool_partition.cpp -- a new GPT layout of two to four partitions over a
 * whole external disk, the partitions a disk has now, and deleting one
 * partition into free space.
 *
 * Sizes are computed once, in bytes: every partition starts on a whole
 * MiB from the first MiB on and the last one ends before the disk's last
 * MiB (room for the table's backup). The size rule checks exactly the
 * bytes the disk service is given. NTFS partitions are made as exFAT
 * placeholders "CRVNE1" to "CRVNE4", then written by "veskal format" one
 * after the other, the user authenticating once per run.
 */
#include "tool_center.h"
#include "tools/format_runs.h"

#include "tool_new_volumes.h"

#include <QCoreApplication>

#include <algorithm>
#include <cmath>

namespace {

/* This file's texts; French and Spanish in the catalogue under "ToolPartition". */
struct ToolPartitionText {
    Q_DECLARE_TR_FUNCTIONS(ToolPartition)
};

} // namespace

using namespace std::chrono_literals;
using namespace newvolumes;

// Every share but the last is rounded down to whole MiB and the last partition takes what is left,
// so the sizes never add up to more than the usable bytes. With 1000 MiB and shares of 30 and 70,
// 998 MiB are usable: 299.4 becomes 299 MiB and the last gets 699 MiB.
QList<qint64> ToolCenter::partitionBytes(const QList<PartitionPlan> &plans, qint64 mediaSize)
{
    QList<qint64> out;
    if (plans.isEmpty())
        return out;
    const qint64 usable = std::max<qint64>(0, (mediaSize / kMiB) * kMiB - 2 * kMiB);
    double shares = 0;
    qint64 given = 0;
    for (qsizetype i = 0; i + 1 < plans.size(); i++) {
        shares += plans[i].share;
        const double exact = plans[i].share * double(usable) / 100.0;
        // The comparison is false for a zero, a negative and a NaN share, so those give 0 bytes.
        qint64 bytes = exact > 0 ? qint64(std::floor(exact / double(kMiB))) * kMiB : 0;
        // Shares that add up to more than 100 get only what is left: of 998 MiB, 80 and 50 as the
        // first two of three give 798 and 200 MiB, not 499.
        bytes = std::min(bytes, std::max<qint64>(0, usable - given));
        out << bytes;
        given += bytes;
    }
    // The last plan's own share is not read. When the shares before it reach 100 it gets 0, even
    // if rounding down left some MiB over.
    out << (100.0 - shares > 0 ? std::max<qint64>(0, usable - given) : 0);
    return out;
}

/* The name an NTFS partition has until veskal writes it: "CRVNE1" to "CRVNE4". */
static QString placeholderName(qsizetype i)
{
    return QStringLiteral("CRVNE") + QString::number(i + 1);
}

// Checks that change nothing come first, then the unmount, the new table with its partitions, and
// at last the NTFS volumes. A target that does not qualify returns without a word; a size or erase
// refusal sets the outcome without starting a tool. From beginTool on, every way out goes through
// failTool, which gets the success text along with a status of 0.
QCoro::Task<> ToolCenter::partition(DiskInfo disk, QList<PartitionPlan> plans)
{
    const qsizetype n = plans.size();
    if (activeTool() || !disk.isWhole || !validBSDName(disk.bsdName) || disk.isInternal || n < 2 || n > 4)
        co_return;
    const QList<qint64> bytes = partitionBytes(plans, disk.mediaSize);
    for (qsizetype i = 0; i < n; i++) {
        if (const std::optional<QString> problem = fileSystemSizeProblem(bytes[i], plans[i].choice)) {
            setOutcome(ToolOutcome{ToolOutcome::failure, ToolPartitionText::tr("Partition ") +
                                                             QString::number(i + 1) + ToolPartitionText::tr(": ") +
                                                             *problem});
            co_return;
        }
    }
    if (const std::optional<QString> refusal = eraseRefusal(disk.bsdName)) {
        setOutcome(ToolOutcome{ToolOutcome::failure, *refusal});
        co_return;
    }
    beginTool(ToolKind::format, ToolPartitionText::tr("Partitioning…"));
    const QString bsd = disk.bsdName;
    format_->forgetBlankDisk(bsd);

    QStringList names;
    for (qsizetype i = 0; i < n; i++) {
        QString text = plans[i].name.trimmed();
        if (text.isEmpty())
            text = QStringLiteral("Untitled ") + QString::number(i + 1);
        names << formatVolumeName(text, plans[i].choice);
    }

    // Read before the unmount, since only drives mounted at this moment are taken; afterwards
    // nothing would be left to mount again.
    const QList<ToolDrive> were = mountedDrivesOf(drives_, disk);
    CommandResult laid = co_await unmountForTool(disk);
    // Set once the disk service has accepted the new table. From then on the old partitions are
    // gone, so a later failure does not try to mount them.
    bool tableWritten = false;
    if (laid.status == 0) {
        if (!diskControl_) {
            laid = resultOfDissent(DiskDissent{DiskStatus::notFound, QString()});
        } else {
            const DiskInfo block = blockOf(bsd);
            /* Named arguments only: no temporary lives across a suspension. */
            const QString gpt = QStringLiteral("gpt"), none;
            std::optional<DiskDissent> d = co_await diskControl_->format(block, gpt, none);
            tableWritten = !d;
            // Partitions follow each other without gaps. For 299 and 699 MiB the offsets are 1 and
            // 300 MiB and the end is 999 MiB, leaving the last of 1000. The first refusal ends the
            // loop, and the partitions made before it stay.
            qint64 offset = kMiB;
            for (qsizetype i = 0; !d && i < n; i++) {
                const FileSystemChoice c = plans[i].choice;
                const QString partType = partitionType(c, false), fsType = serviceType(c);
                // The placeholder name is what the wait below looks for; the user's name comes
                // with "veskal format". The partition type needs no change then, as NTFS and exFAT
                // share one GPT type.
                const QString label = c == FileSystemChoice::ntfs ? placeholderName(i) : names[i];
                const qint64 size = bytes[i];
                d = co_await diskControl_->createPartition(block, offset, size, partType, fsType, label);
                offset += bytes[i];
            }
            laid = resultOfDissent(d);
        }
    }
    drives_.clearProblems({});
    if (laid.status != 0) {
        drives_.clearProblems({bsd});
        if (!tableWritten)
            co_await mountAgain(drives_, were);
        failTool(laid, QString());
        co_return;
    }
    co_await clock_.sleep(1000ms);
    drives_.clearProblems({});

    // Starts as the layout's success, so a run without an NTFS partition ends with it.
    CommandResult last{0, laid.output, laid.error};
    bool authorised = false;
    for (qsizetype i = 0; i < n; i++) {
        if (plans[i].choice != FileSystemChoice::ntfs)
            continue;
        const QString placeholder = placeholderName(i);
        // Matching the whole disk too keeps out a partition of the same name on another disk. The
        // captured names live in this coroutine's frame, which stays until the wait has ended.
        const std::optional<DiskInfo> listed = co_await awaitListed([&bsd, &placeholder](const DiskInfo &d) {
            return d.wholeBSDName == bsd && !d.isWhole && d.volumeName == placeholder;
        });
        std::optional<QString> part;
        if (listed)
            part = listed->bsdName;
        if (!part || !validBSDName(*part)) {
            // Ending here leaves the partitions in place: NTFS volumes already written stay, the
            // others remain exFAT placeholders.
            failTool(CommandResult{1, QString(), newPartitionNotFoundText()}, QString());
            co_return;
        }
        setStage(ToolPartitionText::tr("Writing the NTFS volume “") +
                 names[i] + ToolPartitionText::tr("”…"));
        const CommandResult tool = co_await writeNTFS(*part, names[i], authorised);
        authorised = true;
        drives_.clearProblems({*part});
        if (tool.status != 0) {
            failTool(tool, QString());
            co_return;
        }
        last = CommandResult{0, tool.output, tool.error};
    }
    drives_.clearProblems({bsd});
    failTool(last, ToolPartitionText::tr("The disk now has ") + QString::number(n) +
                       ToolPartitionText::tr(" partitions: ") +
                       partitionListText(names, plans).join(QStringLiteral(", ")) + QLatin1Char('.'));
}

QCoro::Task<CommandResult> ToolCenter::writeNTFS(QString bsdName, QString name, bool authorised)
{
    /* The disk service may have mounted the placeholder. */
    co_await drives_.unmountDisk(bsdName, false);
    HelperRun run;
    // For disk4s2 and the name Data this is "--erase /dev/rdisk4s2 format Data": the product's
    // name, not the kernel's device path.
    run.arguments = {QStringLiteral("--erase"), QStringLiteral("/dev/r") + bsdName, QStringLiteral("format"), name};
    run.reason = formatReason();
    run.authorised = authorised;
    co_return co_await runHelperTool(run);
}

QCoro::Task<std::optional<DiskInfo>> ToolCenter::awaitListed(std::function<bool(const DiskInfo &)> wanted)
{
    // There are up to 31 looks with 30 pauses of a second between them, so the wait gives up after
    // about 30 seconds.
    for (int look = 0;; look++) {
        for (const DiskInfo &d : drives_.toolDisks())
            if (wanted(d))
                co_return d;
        if (look == 30)
            co_return std::nullopt;
        co_await clock_.sleep(1000ms);
        // With no names this forgets no problem and only rebuilds the lists, so that the next look
        // does not go over the old ones.
        drives_.clearProblems({});
    }
}

QList<PartitionSlice> ToolCenter::partitionSlices(const DiskInfo &disk)
{
    QList<DiskInfo> parts;
    for (const DiskInfo &d : drives_.toolDisks())
        if (d.wholeBSDName == disk.bsdName && !d.isWhole)
            parts << d;
    std::stable_sort(parts.begin(), parts.end(), [](const DiskInfo &a, const DiskInfo &b) {
        return disk_name_less(a.bsdName.toStdString(), b.bsdName.toStdString());
    });
    QList<PartitionSlice> out;
    for (const DiskInfo &p : parts)
        out << PartitionSlice{p};
    return out;
}

QCoro::Task<> ToolCenter::deletePartition(DiskInfo partition)
{
    if (activeTool() || partition.isWhole || !validBSDName(partition.bsdName) || partition.isInternal)
        co_return;
    const QString bsd = partition.bsdName;
    if (const std::optional<QString> refusal = eraseRefusal(bsd)) {
        setOutcome(ToolOutcome{ToolOutcome::failure, *refusal});
        co_return;
    }
    beginTool(ToolKind::format, ToolPartitionText::tr("Deleting the partition…"));
    const QList<ToolDrive> were = mountedDrivesOf(drives_, partition);
    /* Deleting needs the volume out of use; whether that worked shows in
     * the disk service's answer. */
    co_await drives_.unmountDisk(bsd, false);
    // Stands when there is no disk service, so the run ends as a failure instead of reporting a
    // deletion.
    CommandResult result = resultOfDissent(DiskDissent{DiskStatus::notFound, QString()});
    if (diskControl_) {
        const DiskInfo block = blockOf(bsd);
        const std::optional<DiskDissent> d = co_await diskControl_->deletePartition(block);
        result = resultOfDissent(d);
    }
    co_await clock_.sleep(600ms);
    // The lists are rebuilt before mountAgain, which looks up each drive's present state in them.
    drives_.clearProblems({bsd, partition.wholeBSDName});
    if (result.status != 0)
        co_await mountAgain(drives_, were);
    const QString name = partition.volumeName.isEmpty() ? bsd : partition.volumeName;
    const QString size = QString::fromStdString(byteCountText(partition.mediaSize));
    failTool(result,
             ToolPartitionText::tr("The partition “") + name +
                 ToolPartitionText::tr("” was deleted. Its ") + size +
                 ToolPartitionText::tr(" are now free space on the disk; the other partitions were not touched."));
}
