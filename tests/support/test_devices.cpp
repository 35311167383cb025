/*
 * test_devices.cpp -- the image-file device and the recording, faulting
 * memory device of test_devices.h.
 */
#include "test_devices.h"

#include "file_device.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

/* ---- FileDevice --------------------------------------------------------- */

FileDevice::FileDevice(const std::string &path, bool writable, uint64_t offset, uint64_t size,
                       uint32_t block_size)
{
    int fd = open(path.c_str(), (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC);
    // Each early return leaves fdev_, dev_ and fd_ as they were initialised; fd_ is set last, once
    // everything else has succeeded, so a descriptor closed here is never closed again by the
    // destructor.
    if (fd < 0)
        return;
    uint64_t file_size = 0;
    if (file_device_size(fd, &file_size) != 0 || offset > file_size) {
        close(fd);
        return;
    }
    // A size of 0 means everything from offset to the end. The subtraction cannot wrap, because
    // offset > file_size was refused above.
    if (size == 0)
        size = file_size - offset;
    else if (size > file_size - offset) {
        close(fd);
        return;
    }
    fdev_ = new file_device{};
    file_device_init(fdev_, fd, offset, size, block_size, writable, &dev_);
    fd_ = fd;
}

FileDevice::~FileDevice()
{
    if (fd_ >= 0)
        close(fd_);
    delete fdev_;
}

/* ---- MemDevice ---------------------------------------------------------- */

MemDevice::MemDevice(uint64_t size, uint32_t block_size) : bytes_(size, 0)
{
    init_dev(block_size);
}

MemDevice::MemDevice(std::vector<uint8_t> bytes, uint32_t block_size) : bytes_(std::move(bytes))
{
    init_dev(block_size);
}

// The callbacks find the object through context, so dev_ is tied to this address: a copied or
// moved dev_ would still reach the old object.
void MemDevice::init_dev(uint32_t block_size)
{
    dev_.read = read_cb;
    dev_.write = write_cb;
    dev_.flush = flush_cb;
    dev_.context = this;
    dev_.size = bytes_.size();
    dev_.block_size = block_size;
}

namespace {

bool read_all_at(int fd, uint8_t *p, uint64_t length, uint64_t offset)
{
    while (length > 0) {
        // One call asks for at most 1 GiB and may return less, so the loop advances by what
        // arrived. End of file (0) counts as failure, as the caller wants the full length.
        ssize_t n = pread(fd, p, length > (1u << 30) ? (1u << 30) : length, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        offset += static_cast<uint64_t>(n);
        length -= static_cast<uint64_t>(n);
    }
    return true;
}

bool write_all_at(int fd, const uint8_t *p, uint64_t length, uint64_t offset)
{
    while (length > 0) {
        ssize_t n = pwrite(fd, p, length > (1u << 30) ? (1u << 30) : length, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        offset += static_cast<uint64_t>(n);
        length -= static_cast<uint64_t>(n);
    }
    return true;
}

bool all_zero(const uint8_t *p, size_t n)
{
    // Comparing the buffer with itself shifted by one byte proves each byte equal to its
    // neighbour; with p[0] zero, all are zero.
    return n == 0 || (p[0] == 0 && memcmp(p, p + 1, n - 1) == 0);
}

} // namespace

// On success the caller owns the new device in *out; on failure *out is null. The file is only
// read here, so later writes to the device change memory alone.
bool MemDevice::load(const std::string &path, MemDevice **out, uint32_t block_size, uint64_t offset,
                     uint64_t size)
{
    *out = nullptr;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    uint64_t file_size = 0;
    bool ok = file_device_size(fd, &file_size) == 0 && offset <= file_size;
    if (ok && size == 0)
        size = file_size - offset;
    // When offset lies past the end, ok is already false and the wrapped difference is never
    // evaluated.
    ok = ok && size <= file_size - offset;
    std::vector<uint8_t> bytes;
    if (ok) {
        bytes.resize(size);
        ok = read_all_at(fd, bytes.data(), size, offset);
    }
    close(fd);
    if (!ok)
        return false;
    *out = new MemDevice(std::move(bytes), block_size);
    return true;
}

bool MemDevice::save(const std::string &path) const
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    /* Zero blocks stay holes, so a saved image is as sparse as it can be. */
    const uint64_t chunk = 64 * 1024;
    bool ok = true;
    for (uint64_t at = 0; ok && at < bytes_.size(); at += chunk) {
        uint64_t n = bytes_.size() - at < chunk ? bytes_.size() - at : chunk;
        if (!all_zero(bytes_.data() + at, n))
            ok = write_all_at(fd, bytes_.data() + at, n, at);
    }
    // Skipped chunks at the end leave the file short, so its length is set here. With 100000 bytes
    // whose last 34464 are zero, writing stops at 65536 and this extends the file to 100000.
    ok = ok && ftruncate(fd, static_cast<off_t>(bytes_.size())) == 0;
    // close comes first so that it runs even after a failed write.
    return close(fd) == 0 && ok;
}

uint64_t MemDevice::count(char op) const
{
    uint64_t n = 0;
    for (const DeviceCall &c : calls_)
        n += c.op == op;
    return n;
}

void MemDevice::set_writable(bool writable)
{
    dev_.write = writable ? write_cb : nullptr;
    dev_.flush = writable ? flush_cb : nullptr;
}

// Counts from now: with 5 reads done, n = 1 makes read 6 and all later ones return result. n = 0
// disarms the fault.
void MemDevice::fail_reads_after(uint64_t n, int result)
{
    fail_reads_at_ = n ? reads_ + n : 0;
    read_result_ = result;
}

void MemDevice::fail_writes_after(uint64_t n, int result)
{
    fail_writes_at_ = n ? writes_ + n : 0;
    write_result_ = result;
}

// The next n writes still land and later ones are lost: with 5 writes done and n = 2, writes 6 and
// 7 are kept and 8 onwards dropped. Here 0 drops from the very next write.
void MemDevice::drop_writes_after(uint64_t n)
{
    drop_writes_at_ = writes_ + n + 1;
}

bool MemDevice::check_transfer(uint64_t offset, uint64_t length)
{
    uint32_t bs = dev_.block_size;
    // Misalignment is only noted and the transfer goes on. Block sizes 0 and 1 skip the test,
    // which also avoids dividing by zero.
    if (bs >= 2 && (offset % bs != 0 || length % bs != 0))
        misaligned_ = true;
    // Written as a subtraction because offset + length could overflow.
    if (offset > bytes_.size() || length > bytes_.size() - offset) {
        out_of_range_ = true;
        return false;
    }
    return true;
}

int MemDevice::read_cb(void *ctx, uint64_t offset, void *buffer, uint64_t length)
{
    MemDevice *m = static_cast<MemDevice *>(ctx);
    // Logged and counted before any check, so failed calls appear too. An armed fault takes
    // precedence over the range error, and neither touches the buffer.
    m->calls_.push_back({'r', offset, length});
    m->reads_++;
    bool in_range = m->check_transfer(offset, length);
    if (m->fail_reads_at_ && m->reads_ >= m->fail_reads_at_)
        return m->read_result_;
    if (!in_range)
        return NTFS_EIO;
    if (length)
        memcpy(buffer, m->bytes_.data() + offset, length);
    return 0;
}

int MemDevice::write_cb(void *ctx, uint64_t offset, const void *buffer, uint64_t length)
{
    MemDevice *m = static_cast<MemDevice *>(ctx);
    m->calls_.push_back({'w', offset, length});
    m->writes_++;
    bool in_range = m->check_transfer(offset, length);
    if (m->fail_writes_at_ && m->writes_ >= m->fail_writes_at_)
        return m->write_result_;
    if (!in_range)
        return NTFS_EIO;
    // A dropped write reports success but leaves bytes_ unchanged, so later reads return the old
    // data. Armed failures and range errors are still reported first.
    if (m->drop_writes_at_ && m->writes_ >= m->drop_writes_at_)
        return 0;
    if (length)
        memcpy(m->bytes_.data() + offset, buffer, length);
    return 0;
}

int MemDevice::flush_cb(void *ctx)
{
    MemDevice *m = static_cast<MemDevice *>(ctx);
    m->calls_.push_back({'f', 0, 0});
    return 0;
}
