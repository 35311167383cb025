/*
 * NTFSItem.h -- an item the host knows: one NTFS file record.
 */
#ifndef CORVANEFS_NTFS_ITEM_H
#define CORVANEFS_NTFS_ITEM_H

#include "fskit.h"
#include "ntfs.h"

#include <atomic>
#include <cstdint>
#include <memory>

class NTFSItem : public fskit::Item {
public:
    NTFSItem(uint64_t record, bool directory) : ino(record), isDirectory(directory) {}
    NTFSItem() = delete;

    const uint64_t ino;        /* the file record number */
    const bool isDirectory;    /* fixed at creation */
    std::atomic<bool> isDead{false}; /* set once the file's last name is gone */
    /* Where the last listing of this folder stopped, so the next batch
     * resumes there instead of walking the index again (engine lock). */
    std::unique_ptr<ntfs_dir_cursor> listing;
};

/* The item ID the host sees for a record: the record itself, except the
 * root directory (record 5), which is 2. */
inline uint64_t itemID(uint64_t record)
{
    return record == 5 ? fskit::kRootDirectoryItemID : record;
}

#endif
