/*
 * fd_io.h -- whole-buffer transfers on a file descriptor. Each call repeats
 * interrupted (EINTR) and short transfers until the whole buffer has moved,
 * in pieces of at most 1 GiB. They answer 0, or a negative errno value of
 * this host: the one the system call failed with, -EIO when the file ended
 * (or the device took nothing) first, -ECANCELED when *stop was set.
 */
#ifndef CORVANE_FD_IO_H
#define CORVANE_FD_IO_H

#include <csignal>
#include <cstdint>

int fd_read_all(int fd, void *buffer, uint64_t length);
/* *ended, when given, is set when -EIO came from the end of the file or
 * device rather than from the system call. */
int fd_pread_all(int fd, uint64_t offset, void *buffer, uint64_t length, bool *ended = nullptr);
int fd_pwrite_all(int fd, uint64_t offset, const void *buffer, uint64_t length, bool *ended = nullptr);
/* stop, when given, is looked at before every write (a signal handler's flag). */
int fd_write_all(int fd, const void *buffer, uint64_t length, const volatile std::sig_atomic_t *stop = nullptr);
/* On a socket, without SIGPIPE when the peer has gone (-EPIPE instead). */
int fd_send_all(int sock, const void *buffer, uint64_t length);

/* Reads until length bytes, the end of the file or an error, whichever
 * comes first: answers the bytes read (what came before an error stays). */
uint64_t fd_read_upto(int fd, void *buffer, uint64_t length);
uint64_t fd_pread_upto(int fd, uint64_t offset, void *buffer, uint64_t length);

#endif
