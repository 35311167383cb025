/*
 * memory_disk_control.h -- the in-memory twin of disk_control.h, for tests.
 */
#ifndef CORVANE_MEMORY_DISK_CONTROL_H
#define CORVANE_MEMORY_DISK_CONTROL_H

#include "disk_control.h"

class MemoryDiskControl : public DiskControl {
public:
    QCoro::Task<std::optional<DiskDissent>> unmount(DiskInfo volume) override;
    QCoro::Task<std::optional<DiskDissent>> mount(DiskInfo volume) override;
    QCoro::Task<std::optional<DiskDissent>> powerOff(DiskInfo wholeDisk) override;
    QCoro::Task<std::optional<DiskDissent>> format(DiskInfo block, QString type, QString label) override;
    QCoro::Task<std::optional<DiskDissent>> createPartition(DiskInfo wholeDisk, qint64 offset, qint64 size,
                                                            QString partitionType, QString fsType,
                                                            QString label) override;
    QCoro::Task<std::optional<DiskDissent>> deletePartition(DiskInfo partition) override;
    QCoro::Task<std::optional<DiskDissent>> checkAndRepair(DiskInfo volume) override;

    /* "unmount disk4s1", "mount disk4s1", "powerOff disk4",
     * "format disk4 gpt ", "createPartition disk4 1048576 0 <type> exfat Data",
     * "deletePartition disk4s2", "checkAndRepair disk4s1", in order. */
    QStringList requests;
    /* Answers by request text; absent: success. */
    QHash<QString, DiskDissent> refusals;
    /* Called after each successful request (tests update the twin source). */
    std::function<void(const QString &request)> onSuccess;

private:
    std::optional<DiskDissent> answer(const QString &request);
};

#endif
