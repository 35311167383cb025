/*
 * file_device.h -- an ntfs_device over a file descriptor (an image file or
 * a block device), with pread/pwrite looped to the full length.
 *
 * A short or zero transfer is an I/O error (-5): a callback never reports
 * success for fewer bytes than asked.
 */
#ifndef CORVANE_FILE_DEVICE_H
#define CORVANE_FILE_DEVICE_H

#include "ntfs.h"

#include <cstdint>

struct file_device {
    int fd;
    uint64_t base;  /* byte offset of the volume inside the file */
    int owns_fd;
};

/* Fills dev to read (and, when writable, write and flush) fd from byte base
 * for size bytes. The file_device must outlive the ntfs_device. */
void file_device_init(file_device *fdev, int fd, uint64_t base, uint64_t size, uint32_t block_size,
                      bool writable, ntfs_device *dev);

/* The size in bytes of a regular file or block device; a negative result on error. */
int file_device_size(int fd, uint64_t *out_size);
/* The logical sector size of a block device (512 for a regular file). */
uint32_t file_device_sector_size(int fd);

#endif
