/*
 * Connects the callbacks of an ntfs_device to a file descriptor, and finds the size and sector
 * size of what the descriptor refers to. The init function stores the descriptor and base in the
 * file_device and passes that as the context, from which each callback gets them back. Errors of
 * the host are translated to ntfs results before they leave.
 */
#include "file_device.h"

#include "fd_io.h"
#include "host_errno.h"

#include <cerrno>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

int dev_read(void *context, uint64_t offset, void *buffer, uint64_t length)
{
    file_device *f = static_cast<file_device *>(context);
    // Offsets from the caller count from the start of the volume: with base 1048576, offset 4096
    // reads at byte 1052672 of the file.
    int rc = fd_pread_all(f->fd, f->base + offset, buffer, length);
    return rc < 0 ? ntfs_result_from_errno(-rc) : 0;
}

int dev_write(void *context, uint64_t offset, const void *buffer, uint64_t length)
{
    file_device *f = static_cast<file_device *>(context);
    int rc = fd_pwrite_all(f->fd, f->base + offset, buffer, length);
    return rc < 0 ? ntfs_result_from_errno(-rc) : 0;
}

int dev_flush(void *context)
{
    file_device *f = static_cast<file_device *>(context);
    // fsync gives EINVAL for a descriptor that does not support syncing, which is taken as nothing
    // to flush.
    if (fsync(f->fd) != 0 && errno != EINVAL)
        return ntfs_result_from_errno(errno);
    return 0;
}

} // namespace

void file_device_init(file_device *fdev, int fd, uint64_t base, uint64_t size, uint32_t block_size,
                      bool writable, ntfs_device *dev)
{
    fdev->fd = fd;
    fdev->base = base;
    fdev->owns_fd = 0;
    dev->read = dev_read;
    // A read-only device has null write and flush callbacks, so these must be tested before they
    // are called.
    dev->write = writable ? dev_write : nullptr;
    dev->flush = writable ? dev_flush : nullptr;
    dev->context = fdev;
    dev->size = size;
    dev->block_size = block_size;
}

int file_device_size(int fd, uint64_t *out_size)
{
    struct stat st;
    if (fstat(fd, &st) != 0)
        return ntfs_result_from_errno(errno);
    if (S_ISBLK(st.st_mode)) {
        uint64_t bytes = 0;
        // st_size does not give the capacity of a block device, so the kernel is asked for it in
        // bytes.
        if (ioctl(fd, BLKGETSIZE64, &bytes) != 0)
            return ntfs_result_from_errno(errno);
        *out_size = bytes;
        return 0;
    }
    if (!S_ISREG(st.st_mode))
        return NTFS_EINVAL;
    *out_size = static_cast<uint64_t>(st.st_size);
    return 0;
}

uint32_t file_device_sector_size(int fd)
{
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISBLK(st.st_mode)) {
        int sector = 0;
        if (ioctl(fd, BLKSSZGET, &sector) == 0 && sector > 0)
            return static_cast<uint32_t>(sector);
    }
    return 512;
}
