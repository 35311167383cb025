/*
 * Keeps disk records in a hash, with their names in a separate list because the hash has no order
 * of its own. start() reports what is already there; from then on put() and remove() report as
 * they happen, while putQuietly() stays silent.
 */
#include "memory_disk_source.h"

bool MemoryDiskSource::start()
{
    if (failStart)
        return false;
    started_ = true;
    for (const QString &name : order_)
        emit described(disks_.value(name));
    return true;
}

std::optional<DiskInfo> MemoryDiskSource::describe(const QString &bsdName)
{
    describeCalls++;
    if (!disks_.contains(bsdName) || unreadable.contains(bsdName))
        return std::nullopt;
    return disks_.value(bsdName);
}

QList<DiskInfo> MemoryDiskSource::volumesOf(const QString &wholeBSDName)
{
    QList<DiskInfo> out;
    for (const QString &name : order_) {
        const DiskInfo &info = disks_[name];
        if (info.wholeBSDName == wholeBSDName && !info.isWhole)
            out.push_back(info);
    }
    // A disk without partitions stands for itself: with only disk4 stored, the answer is disk4;
    // once disk4s1 is added, it is disk4s1 alone.
    if (out.isEmpty() && disks_.contains(wholeBSDName))
        out.push_back(disks_.value(wholeBSDName));
    return out;
}

void MemoryDiskSource::putQuietly(const DiskInfo &info)
{
    // A known name keeps its place in the order.
    if (!disks_.contains(info.bsdName))
        order_.push_back(info.bsdName);
    disks_.insert(info.bsdName, info);
}

void MemoryDiskSource::put(const DiskInfo &info)
{
    putQuietly(info);
    if (started_)
        emit described(info);
}

void MemoryDiskSource::remove(const QString &bsdName)
{
    disks_.remove(bsdName);
    order_.removeAll(bsdName);
    if (started_)
        emit disappeared(bsdName);
}
