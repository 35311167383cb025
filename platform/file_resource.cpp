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

// ntfs results are negative while the fskit call takes a positive number, hence the sign change.
fskit::Error host_error(int host_errno)
{
    return fskit::errorForPOSIXError(-ntfs_result_from_errno(host_errno));
}

/* The number N of a path "/dev/fd/N", else -1. */
int inherited_descriptor(const std::string &path)
{
    const std::string prefix = "/dev/fd/";
    // At most six digits are accepted, so the number stays at or below 999999 and cannot overflow
    // an int.
    if (path.rfind(prefix, 0) != 0 || path.size() == prefix.size() || path.size() > prefix.size() + 6)
        return -1;
    int n = 0;
    for (size_t i = prefix.size(); i < path.size(); i++) {
        if (path[i] < '0' || path[i] > '9')
            return -1;
        n = n * 10 + (path[i] - '0');
    }
    // Descriptors 0 to 2 are the standard streams and are refused; such a path is then opened by
    // name like any other.
    return n > 2 ? n : -1;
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
    std::string shown = path;
    int inherited = inherited_descriptor(path);
    if (inherited >= 0) {
        /* A descriptor the starter opened for us (the user may not be
         * allowed to open the device node itself): used as it is, never
         * opened again by name. */
        int mode = fcntl(inherited, F_GETFL);
        if (mode < 0) {
            *error = ntfs_result_from_errno(errno);
            return nullptr;
        }
        // The copy is closed on exec, which an inherited descriptor need not be. The inherited
        // number is closed once the copy exists, so the same "/dev/fd/N" path cannot be counted on
        // a second time.
        fd = fcntl(inherited, F_DUPFD_CLOEXEC, 0);
        if (fd < 0) {
            *error = ntfs_result_from_errno(errno);
            return nullptr;
        }
        ::close(inherited);
        // The access mode was fixed when the descriptor was opened, so writing needs both the
        // caller's wish and O_RDWR.
        writable = writable && (mode & O_ACCMODE) == O_RDWR;
        char target[4096];
        // readlink adds no terminator, so one byte is kept free for it. Targets that do not begin
        // with "/", such as those of pipes, leave the given path as the shown name.
        ssize_t n = readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), target, sizeof target - 1);
        if (n > 0 && target[0] == '/') {
            target[n] = 0;
            shown = target;
        }
    }
    if (fd < 0 && writable) {
        fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
        // Only a refusal of write access leads to the read-only attempt. Any other error, such as
        // ENOENT, leaves writable set, so the second open is skipped and errno still tells why the
        // first one failed.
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
    // From here the object owns the descriptor, and its destructor closes it on the early return
    // below as well.
    std::shared_ptr<file_block_resource> r(new file_block_resource());
    r->fd_ = fd;
    r->path_ = shown;
    r->writable_ = writable;
    r->block_size_ = file_device_sector_size(fd);
    if (r->block_size_ == 0)
        r->block_size_ = 512;
    // Bytes after the last full block are left out: 1000000 bytes in blocks of 512 give 1953
    // blocks, and the last 64 bytes are not counted.
    r->block_count_ = size / r->block_size_;
    if (r->block_count_ == 0) {
        *error = -22; /* EINVAL: not even one block */
        return nullptr;
    }
    if (!bsd_name.empty()) {
        r->bsd_name_ = bsd_name;
    } else {
        // Without a given name the last part of the shown path serves: "/dev/sdb1" gives "sdb1".
        size_t slash = shown.find_last_of('/');
        r->bsd_name_ = slash == std::string::npos ? shown : shown.substr(slash + 1);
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
    // Only interrupted calls are repeated. A short transfer is handed back with its count, and a
    // read at the end of the file gives 0 bytes without an error, so callers must look at bytes.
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
    // Refused before any system call, so the rule also holds when an inherited descriptor itself
    // allows writing.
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
    // Nothing can have been written through a read-only resource, so flushing it succeeds at once.
    if (!writable_)
        return std::nullopt;
    if (fsync(fd_) != 0 && errno != EINVAL)
        return host_error(errno);
    return std::nullopt;
}
