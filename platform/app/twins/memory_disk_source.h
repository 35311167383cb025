/*
 * memory_disk_source.h -- the in-memory twin of disk_source.h, for tests.
 */
#ifndef CORVANE_MEMORY_DISK_SOURCE_H
#define CORVANE_MEMORY_DISK_SOURCE_H

#include "disk_source.h"

/* The twin: tests put, change and remove disks. */
class MemoryDiskSource : public DiskSource {
    Q_OBJECT
public:
    using DiskSource::DiskSource;
    bool start() override;
    std::optional<DiskInfo> describe(const QString &bsdName) override;
    QList<DiskInfo> volumesOf(const QString &wholeBSDName) override;
    QList<MountEntry> mountTable() override
    {
        mountTableReads++;
        return mounts;
    }

    /* What mountTable() answers, and how often it was asked. */
    QList<MountEntry> mounts;
    int mountTableReads = 0;
    /* Stores the record; reports it when started (appeared or changed). */
    void put(const DiskInfo &info);
    /* Stores the record without telling anyone (as a change nobody reported). */
    void putQuietly(const DiskInfo &info);
    /* Forgets the disk and reports it gone. */
    void remove(const QString &bsdName);
    /* Names that describe() answers none for, while kept. */
    QStringList unreadable;
    /* What reportsEveryChange() answers, and how often describe() was asked. */
    bool reportsChanges = false;
    int describeCalls = 0;
    bool reportsEveryChange() const override { return reportsChanges; }
    bool failStart = false;
    bool started() const { return started_; }

private:
    QHash<QString, DiskInfo> disks_;
    QStringList order_;
    bool started_ = false;
};

#endif
