/*
 * partition_runs.cpp -- a new layout over a whole disk, a disk's
 * partitions, and deleting one (see partition_runs.h).
 */
#include "tools/partition_runs.h"

#include "detach.h"
#include "disk_control.h"
#include "helper_tool_runner.h"
#include "tool_disk_guard.h"
#include "tool_center.h"
#include "tool_new_volumes.h"
#include "tools/format_runs.h"

#include <QCoreApplication>
#include <QUuid>
#include <QVariantMap>

#include <algorithm>
#include <cmath>

namespace {

/* This file's texts; French and Spanish in the catalogue under "ToolPartition". */
struct ToolPartitionText {
    Q_DECLARE_TR_FUNCTIONS(ToolPartition)
};

/* The name an NTFS partition has until veskal writes it: "CRVNE1" to "CRVNE4". */
QString placeholderName(qsizetype i)
{
    return QStringLiteral("CRVNE") + QString::number(i + 1);
}

} // namespace

using namespace std::chrono_literals;
using namespace newvolumes;

PartitionRuns::PartitionRuns(ToolCenter &host, HelperToolRunner &runner, ToolDiskGuard &guard, ToolDrives &drives,
                             AppClock &clock, QObject *parent)
    : ToolRun(parent), host_(host), runner_(runner), guard_(guard), drives_(drives), clock_(clock)
{
}

void PartitionRuns::fail(const CommandResult &result, const QString &success)
{
    endWith(host_.commandOutcome(result, success));
}

/* ---- the panes' starts --------------------------------------------------------------------- */

void PartitionRuns::partitionDisk(const QString &bsdName, const QVariantList &plans)
{
    const std::optional<DiskInfo> disk = drives_.listedDisk(bsdName);
    if (!disk)
        return;
    QList<PartitionPlan> list;
    for (const QVariant &v : plans) {
        const QVariantMap m = v.toMap();
        const std::optional<FileSystemChoice> fs = fileSystemChoiceFromRaw(m.value(QStringLiteral("choice")).toString());
        if (!fs)
            return;
        list << PartitionPlan{QUuid::createUuid(), m.value(QStringLiteral("name")).toString(), *fs,
                              m.value(QStringLiteral("share")).toDouble()};
    }
    detach(partition(*disk, list));
}

void PartitionRuns::deletePartitionOf(const QString &bsdName)
{
    if (const std::optional<DiskInfo> disk = drives_.listedDisk(bsdName))
        detach(deletePartition(*disk));
}

/* ---- a new layout -------------------------------------------------------------------------- */

QList<qint64> PartitionRuns::partitionBytes(const QList<PartitionPlan> &plans, qint64 mediaSize)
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
        qint64 bytes = exact > 0 ? qint64(std::floor(exact / double(kMiB))) * kMiB : 0;
        bytes = std::min(bytes, std::max<qint64>(0, usable - given));
        out << bytes;
        given += bytes;
    }
    out << (100.0 - shares > 0 ? std::max<qint64>(0, usable - given) : 0);
    return out;
}

QCoro::Task<> PartitionRuns::partition(DiskInfo disk, QList<PartitionPlan> plans)
{
    const qsizetype n = plans.size();
    if (busy() || !disk.isWhole || !ToolCenter::validBSDName(disk.bsdName) || disk.isInternal || n < 2 || n > 4)
        co_return;
    const QList<qint64> bytes = partitionBytes(plans, disk.mediaSize);
    for (qsizetype i = 0; i < n; i++) {
        if (const std::optional<QString> problem = fileSystemSizeProblem(bytes[i], plans[i].choice)) {
            refuse(ToolPartitionText::tr("Partition %1: %2").arg(QString::number(i + 1), *problem));
            co_return;
        }
    }
    if (const std::optional<QString> refusal = guard_.eraseRefusal(disk.bsdName)) {
        refuse(*refusal);
        co_return;
    }
    beginRun(ToolKind::format, ToolPartitionText::tr("Partitioning…"));
    const QString bsd = disk.bsdName;
    host_.format()->forgetBlankDisk(bsd);

    QStringList names;
    for (qsizetype i = 0; i < n; i++) {
        QString text = plans[i].name.trimmed();
        if (text.isEmpty())
            text = QStringLiteral("Untitled ") + QString::number(i + 1);
        names << formatVolumeName(text, plans[i].choice);
    }

    const QList<ToolDrive> were = mountedDrivesOf(drives_, disk);
    CommandResult laid = co_await guard_.unmountForTool(disk);
    bool tableWritten = false;
    if (laid.status == 0) {
        if (DiskControl *control = guard_.diskControl(); !control) {
            laid = ToolDiskGuard::resultOfDissent(DiskDissent{DiskStatus::notFound, QString()});
        } else {
            const DiskInfo block = guard_.blockOf(bsd);
            /* Named arguments only: no temporary lives across a suspension. */
            const QString gpt = QStringLiteral("gpt"), none;
            std::optional<DiskDissent> d = co_await control->format(block, gpt, none);
            tableWritten = !d;
            qint64 offset = kMiB;
            for (qsizetype i = 0; !d && i < n; i++) {
                const FileSystemChoice c = plans[i].choice;
                const QString partType = partitionType(c, false), fsType = serviceType(c);
                const QString label = c == FileSystemChoice::ntfs ? placeholderName(i) : names[i];
                const qint64 size = bytes[i];
                d = co_await control->createPartition(block, offset, size, partType, fsType, label);
                offset += bytes[i];
            }
            laid = ToolDiskGuard::resultOfDissent(d);
        }
    }
    drives_.clearProblems({});
    if (laid.status != 0) {
        drives_.clearProblems({bsd});
        if (!tableWritten)
            co_await mountAgain(drives_, were);
        fail(laid, QString());
        co_return;
    }
    co_await clock_.sleep(1000ms);
    drives_.clearProblems({});

    CommandResult last{0, laid.output, laid.error};
    bool authorised = false;
    for (qsizetype i = 0; i < n; i++) {
        if (plans[i].choice != FileSystemChoice::ntfs)
            continue;
        const QString placeholder = placeholderName(i);
        const std::optional<DiskInfo> listed = co_await guard_.awaitListed([&bsd, &placeholder](const DiskInfo &d) {
            return d.wholeBSDName == bsd && !d.isWhole && d.volumeName == placeholder;
        });
        std::optional<QString> part;
        if (listed)
            part = listed->bsdName;
        if (!part || !ToolCenter::validBSDName(*part)) {
            fail(CommandResult{1, QString(), newPartitionNotFoundText()}, QString());
            co_return;
        }
        setStage(ToolPartitionText::tr("Writing the NTFS volume “%1”…").arg(names[i]));
        const CommandResult tool = co_await runner_.writeNTFS(*part, names[i], authorised, this);
        authorised = true;
        drives_.clearProblems({*part});
        if (tool.status != 0) {
            fail(tool, QString());
            co_return;
        }
        last = CommandResult{0, tool.output, tool.error};
    }
    drives_.clearProblems({bsd});
    fail(last, ToolPartitionText::tr("The disk now has %1 partitions: %2.")
                   .arg(QString::number(n), partitionListText(names, plans).join(QStringLiteral(", "))));
}

/* ---- a disk's partitions ------------------------------------------------------------------- */

QList<PartitionSlice> PartitionRuns::partitionSlices(const DiskInfo &disk)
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

QCoro::Task<> PartitionRuns::deletePartition(DiskInfo partition)
{
    if (busy() || partition.isWhole || !ToolCenter::validBSDName(partition.bsdName) || partition.isInternal)
        co_return;
    const QString bsd = partition.bsdName;
    if (const std::optional<QString> refusal = guard_.eraseRefusal(bsd)) {
        refuse(*refusal);
        co_return;
    }
    beginRun(ToolKind::format, ToolPartitionText::tr("Deleting the partition…"));
    const QList<ToolDrive> were = mountedDrivesOf(drives_, partition);
    /* Deleting needs the volume out of use; whether that worked shows in
     * the disk service's answer. */
    co_await drives_.unmountDisk(bsd, false);
    CommandResult result = ToolDiskGuard::resultOfDissent(DiskDissent{DiskStatus::notFound, QString()});
    if (DiskControl *control = guard_.diskControl()) {
        const DiskInfo block = guard_.blockOf(bsd);
        const std::optional<DiskDissent> d = co_await control->deletePartition(block);
        result = ToolDiskGuard::resultOfDissent(d);
    }
    co_await clock_.sleep(600ms);
    drives_.clearProblems({bsd, partition.wholeBSDName});
    if (result.status != 0)
        co_await mountAgain(drives_, were);
    const QString name = shownName(partition);
    const QString size = QString::fromStdString(byteCountText(partition.mediaSize));
    fail(result, ToolPartitionText::tr("The partition “%1” was deleted. Its %2 are now free space on the disk; the other partitions "
                                       "were not touched.")
                     .arg(name, size));
}
