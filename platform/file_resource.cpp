/*
 * file_resource.cpp -- reads, writes and flushes with pread, pwrite and fsync.
 */
#include "file_resource.h"

#include "file_device.h"
#include "host_errno.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {

fskit::Error host_error(int host_errno)
{
    return fskit::errorForPOSIXError(-ntfs_result_from_errno(host_errno));
}

} // namespace

std::shared_ptr<file_block_resource> file_block_resource::open(const std::string &path, const std::string &bsd_name,
                                                               bool read_only, int *error)
{
    int dummy;
    if (!error)
        error = &dummy;
    bool writable = !read_only;
    int fd = -1;
    if (writable) {
        fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0 && (errno == EACCES || errno == EROFS || errno == EPERM))
            writable = false;
    }
    if (fd < 0 && !writable)
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *error = ntfs_result_from_errno(errno);
        return nullptr;
    }
    uint64_t size = 0;
    int rc = file_device_size(fd, &size);
    if (rc < 0) {
        ::close(fd);
        *error = rc;
        return nullptr;
    }
    std::shared_ptr<file_block_resource> r(new file_block_resource());
    r->fd_ = fd;
    r->path_ = path;
    r->writable_ = writable;
    r->block_size_ = file_device_sector_size(fd);
    if (r->block_size_ == 0)
        r->block_size_ = 512;
    r->block_count_ = size / r->block_size_;
    if (r->block_count_ == 0) {
        *error = -22; /* EINVAL: not even one block */
        return nullptr;
    }
    if (!bsd_name.empty()) {
        r->bsd_name_ = bsd_name;
    } else {
        size_t slash = path.find_last_of('/');
        r->bsd_name_ = slash == std::string::npos ? path : path.substr(slash + 1);
    }
    *error = 0;
    return r;
}

file_block_resource::~file_block_resource()
{
    if (fd_ >= 0)
        ::close(fd_);
}

fskit::IOResult file_block_resource::read(void *buffer, uint64_t offset, size_t length)
{
    fskit::IOResult r;
    for (;;) {
        ssize_t n = pread(fd_, buffer, length, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            r.error = host_error(errno);
        else
            r.bytes = static_cast<size_t>(n);
        return r;
    }
}

fskit::IOResult file_block_resource::write(const void *buffer, uint64_t offset, size_t length)
{
    fskit::IOResult r;
    if (!writable_) {
        r.error = fskit::errorForPOSIXError(30); /* EROFS */
        return r;
    }
    for (;;) {
        ssize_t n = pwrite(fd_, buffer, length, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            r.error = host_error(errno);
        else
            r.bytes = static_cast<size_t>(n);
        return r;
    }
}

std::optional<fskit::Error> file_block_resource::metadataFlush()
{
    if (!writable_)
        return std::nullopt;
    if (fsync(fd_) != 0 && errno != EINVAL)
        return host_error(errno);
    return std::nullopt;
}
