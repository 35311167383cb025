/*
 * Turns single system calls, which may move fewer bytes than asked or be interrupted, into
 * transfers of a whole buffer. The public functions choose an operation and hand it to one shared
 * loop, which advances the buffer and the file offset together by what has already moved. The loop
 * keeps the running count apart from its result, so strict callers look at the error while the
 * "upto" callers ignore it and take the count. No state is kept between calls.
 */
#include "fd_io.h"

#include <cerrno>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr uint64_t PIECE = 1ull << 30;

enum class op { read, pread, write, pwrite, send };

/* One transfer of at most PIECE bytes at offset (for pread and pwrite). */
ssize_t transfer(op kind, int fd, uint8_t *p, uint64_t length, uint64_t offset)
{
    // The limit is applied in 64 bits before the cast, so a length above 4 GiB cannot wrap where
    // size_t has 32 bits.
    size_t n = length > PIECE ? static_cast<size_t>(PIECE) : static_cast<size_t>(length);
    switch (kind) {
    case op::read:
        return read(fd, p, n);
    case op::pread:
        return pread(fd, p, n, static_cast<off_t>(offset));
    case op::write:
        return write(fd, p, n);
    case op::pwrite:
        return pwrite(fd, p, n, static_cast<off_t>(offset));
    case op::send:
        return send(fd, p, n, MSG_NOSIGNAL);
    }
    return -1;
}

/* Moves all of length bytes; *done receives how many moved. */
int transfer_all(op kind, int fd, uint8_t *p, uint64_t length, uint64_t offset, uint64_t *done,
                 const volatile std::sig_atomic_t *stop = nullptr, bool *ended = nullptr)
{
    *done = 0;
    if (ended)
        *ended = false;
    while (*done < length) {
        // An interrupted call comes back through this test, so a signal handler that sets the flag
        // ends the loop before another transfer starts.
        if (stop && *stop)
            return -ECANCELED;
        // After a short transfer the rest is asked for: with length 100 and 60 bytes moved, the
        // next call takes 40 bytes at p + 60 and offset + 60. A length of 0 makes no system call
        // and succeeds.
        ssize_t n = transfer(kind, fd, p + *done, length - *done, offset + *done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return -errno;
        }
        // Zero bytes is no error to the system, so errno holds nothing useful here; repeating the
        // call could loop forever.
        if (n == 0) {
            if (ended)
                *ended = true;
            return -EIO;
        }
        *done += static_cast<uint64_t>(n);
    }
    return 0;
}

} // namespace

int fd_read_all(int fd, void *buffer, uint64_t length)
{
    uint64_t done;
    return transfer_all(op::read, fd, static_cast<uint8_t *>(buffer), length, 0, &done);
}

int fd_pread_all(int fd, uint64_t offset, void *buffer, uint64_t length, bool *ended)
{
    uint64_t done;
    return transfer_all(op::pread, fd, static_cast<uint8_t *>(buffer), length, offset, &done, nullptr, ended);
}

int fd_pwrite_all(int fd, uint64_t offset, const void *buffer, uint64_t length, bool *ended)
{
    uint64_t done;
    return transfer_all(op::pwrite, fd, static_cast<uint8_t *>(const_cast<void *>(buffer)), length, offset, &done,
                        nullptr, ended);
}

int fd_write_all(int fd, const void *buffer, uint64_t length, const volatile std::sig_atomic_t *stop)
{
    uint64_t done;
    return transfer_all(op::write, fd, static_cast<uint8_t *>(const_cast<void *>(buffer)), length, 0, &done, stop);
}

int fd_send_all(int sock, const void *buffer, uint64_t length)
{
    uint64_t done;
    return transfer_all(op::send, sock, static_cast<uint8_t *>(const_cast<void *>(buffer)), length, 0, &done);
}

// The result is dropped on purpose: the count is set to zero before the first transfer and grows
// with each one, so it is valid on failure too.
uint64_t fd_read_upto(int fd, void *buffer, uint64_t length)
{
    uint64_t done;
    transfer_all(op::read, fd, static_cast<uint8_t *>(buffer), length, 0, &done);
    return done;
}

uint64_t fd_pread_upto(int fd, uint64_t offset, void *buffer, uint64_t length)
{
    uint64_t done;
    transfer_all(op::pread, fd, static_cast<uint8_t *>(buffer), length, offset, &done);
    return done;
}
