/*
 * host_errno.h -- translation between this host's errno values and the
 * engine's result codes (which carry the macOS numbers). Used where host
 * results enter the engine (device callbacks) and where engine results
 * leave to the host (the file-system host, the tool's messages).
 * Numbers 1 to 34 except 11 are the same on both sides.
 */
#ifndef CORVANE_HOST_ERRNO_H
#define CORVANE_HOST_ERRNO_H

/* A positive host errno -> a negative engine result code. */
int ntfs_result_from_errno(int host_errno);
/* A negative engine result code -> a positive host errno (EIO for engine codes). */
int ntfs_result_to_errno(int result);

#endif
