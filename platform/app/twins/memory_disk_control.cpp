/*
 * Turns each disk operation into one line of text and hands it to answer(), which records it,
 * looks for a prepared refusal and otherwise reports success. No disk is touched, so a test that
 * wants the change to show makes it in onSuccess. The text is both the record and the key into
 * refusals, so its wording and spacing must match what tests write.
 */
#include "memory_disk_control.h"

// The request is recorded before the refusal is looked up, so refused requests are listed too, but
// they never reach onSuccess.
std::optional<DiskDissent> MemoryDiskControl::answer(const QString &request)
{
    requests.push_back(request);
    auto it = refusals.find(request);
    if (it != refusals.end())
        return it.value();
    if (onSuccess)
        onSuccess(request);
    return std::nullopt;
}

QCoro::Task<std::optional<DiskDissent>> MemoryDiskControl::unmount(DiskInfo volume)
{
    co_return answer(QStringLiteral("unmount ") + volume.bsdName);
}

QCoro::Task<std::optional<DiskDissent>> MemoryDiskControl::mount(DiskInfo volume)
{
    co_return answer(QStringLiteral("mount ") + volume.bsdName);
}

QCoro::Task<std::optional<DiskDissent>> MemoryDiskControl::powerOff(DiskInfo wholeDisk)
{
    co_return answer(QStringLiteral("powerOff ") + wholeDisk.bsdName);
}

QCoro::Task<std::optional<DiskDissent>> MemoryDiskControl::format(DiskInfo block, QString type, QString label)
{
    co_return answer(QStringLiteral("format %1 %2 %3").arg(block.bsdName, type, label));
}

QCoro::Task<std::optional<DiskDissent>> MemoryDiskControl::createPartition(DiskInfo wholeDisk, qint64 offset,
                                                                           qint64 size, QString partitionType,
                                                                           QString fsType, QString label)
{
    // The three texts go in with one arg() call, which fills their places in a single pass, so a
    // label such as "%1" stays as it is.
    co_return answer(QStringLiteral("createPartition %1 %2 %3 %4 %5 %6")
                         .arg(wholeDisk.bsdName)
                         .arg(offset)
                         .arg(size)
                         .arg(partitionType, fsType, label));
}

QCoro::Task<std::optional<DiskDissent>> MemoryDiskControl::checkAndRepair(DiskInfo volume)
{
    co_return answer(QStringLiteral("checkAndRepair ") + volume.bsdName);
}

QCoro::Task<std::optional<DiskDissent>> MemoryDiskControl::deletePartition(DiskInfo partition)
{
    co_return answer(QStringLiteral("deletePartition ") + partition.bsdName);
}
