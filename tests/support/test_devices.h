/*
 * test_devices.h -- ntfs_device implementations for tests: an image file,
 * a memory image with a block size, a recorder of calls, and a device that
 * fails or drops writes after a countdown.
 *
 * MemDevice records every call in order ('r' and 'w' with their range, 'f'
 * with 0, 0), faulted and out-of-range calls included, so a test can check
 * both what the engine asked and how often.
 */
#ifndef CORVANE_TEST_DEVICES_H
#define CORVANE_TEST_DEVICES_H

#include "ntfs.h"

#include <cstdint>
#include <string>
#include <vector>

/* An image file opened as a device (read-only or writable): bytes
 * [offset, offset + size) of the file; size 0 means the rest of the file.
 * ok() is false when the file cannot be opened or is shorter than asked. */
class FileDevice {
public:
    FileDevice(const std::string &path, bool writable, uint64_t offset = 0, uint64_t size = 0,
               uint32_t block_size = 0);
    ~FileDevice();
    FileDevice(const FileDevice &) = delete;
    FileDevice &operator=(const FileDevice &) = delete;
    bool ok() const { return fd_ >= 0; }
    const ntfs_device *dev() const { return &dev_; }

private:
    int fd_ = -1;
    ntfs_device dev_{};
    struct file_device *fdev_ = nullptr;
};

struct DeviceCall {
    char op;          /* 'r', 'w' or 'f' */
    uint64_t offset;
    uint64_t length;
};

/*
 * A device over a byte vector in memory. It records every call, can insist
 * that transfers respect a block size, and can fail calls after a countdown.
 */
class MemDevice {
public:
    /* A zeroed, writable device. A block size of 2 or more is reported in
     * dev()->block_size and checked on every transfer (see misaligned()). */
    explicit MemDevice(uint64_t size, uint32_t block_size = 0);
    explicit MemDevice(std::vector<uint8_t> bytes, uint32_t block_size = 0);
    MemDevice(const MemDevice &) = delete;
    MemDevice &operator=(const MemDevice &) = delete;
    /* Loads an image file whole, or bytes [offset, offset + size) of it
     * (size 0: the rest), into a new writable device the caller deletes.
     * Fine for small images. save() writes the bytes back as a sparse file. */
    static bool load(const std::string &path, MemDevice **out, uint32_t block_size = 0,
                     uint64_t offset = 0, uint64_t size = 0);
    bool save(const std::string &path) const;

    const ntfs_device *dev() const { return &dev_; }
    ntfs_device *dev() { return &dev_; }
    std::vector<uint8_t> &bytes() { return bytes_; }
    const std::vector<DeviceCall> &calls() const { return calls_; }
    void clear_calls() { calls_.clear(); }
    uint64_t count(char op) const;

    /* Without a write callback the device reads as read-only. */
    void set_writable(bool writable);
    /* The nth call (1-based) of this kind and every later one answers result
     * (without transferring anything); n = 0 turns the fault off. Only calls
     * made after the setting count. */
    void fail_reads_after(uint64_t n, int result = NTFS_EIO);
    void fail_writes_after(uint64_t n, int result = NTFS_EIO);
    /* Counting from now, the first n writes land and every later one is
     * acknowledged but dropped (a power cut). */
    void drop_writes_after(uint64_t n);
    /* Set when a transfer did not respect the block size. */
    bool misaligned() const { return misaligned_; }
    /* Set when a transfer reached past the end of the device (it answered -5). */
    bool out_of_range() const { return out_of_range_; }

private:
    static int read_cb(void *ctx, uint64_t offset, void *buffer, uint64_t length);
    static int write_cb(void *ctx, uint64_t offset, const void *buffer, uint64_t length);
    static int flush_cb(void *ctx);
    void init_dev(uint32_t block_size);
    bool check_transfer(uint64_t offset, uint64_t length);

    std::vector<uint8_t> bytes_;
    ntfs_device dev_{};
    std::vector<DeviceCall> calls_;
    uint64_t reads_ = 0, writes_ = 0;
    uint64_t fail_reads_at_ = 0, fail_writes_at_ = 0, drop_writes_at_ = 0;
    int read_result_ = NTFS_EIO, write_result_ = NTFS_EIO;
    bool misaligned_ = false;
    bool out_of_range_ = false;
};

#endif
