/*
 * ntfs_error.cpp -- the engine's texts for its result codes.
 *
 * Layer 1 (see ntfs_internal.h).
 */
#include "ntfs.h"

namespace {

// Turns an engine result code into a fixed English text. The table pairs codes with texts, and
// ntfs_strerror walks it from the top and hands out the text of the first entry that matches.
// Nothing is allocated or changed, so a lookup needs no setup and no cleanup.
struct result_text {
    int result;
    // Points at a string literal, which lives as long as the program.
    const char *text;
};

// Order matters only when two codes share one value: the earlier entry then wins. The table has no
// end marker because the range-based loop knows its length, so a new code needs just a new line
// here.
const result_text texts[] = {
    {NTFS_OK, "Success"},
    {NTFS_EPERM, "Operation not permitted"},
    {NTFS_ENOENT, "No such file or directory"},
    {NTFS_ESRCH, "No such process"},
    {NTFS_EINTR, "Interrupted system call"},
    {NTFS_EIO, "Input/output error"},
    {NTFS_ENXIO, "Device not configured"},
    {NTFS_E2BIG, "Argument list too long"},
    {NTFS_ENOEXEC, "Exec format error"},
    {NTFS_EBADF, "Bad file descriptor"},
    {NTFS_ECHILD, "No child processes"},
    {NTFS_EDEADLK, "Resource deadlock avoided"},
    {NTFS_ENOMEM, "Cannot allocate memory"},
    {NTFS_EACCES, "Permission denied"},
    {NTFS_EFAULT, "Bad address"},
    {NTFS_ENOTBLK, "Block device required"},
    {NTFS_EBUSY, "Resource busy"},
    {NTFS_EEXIST, "File exists"},
    {NTFS_EXDEV, "Cross-device link"},
    {NTFS_ENODEV, "Operation not supported by device"},
    {NTFS_ENOTDIR, "Not a directory"},
    {NTFS_EISDIR, "Is a directory"},
    {NTFS_EINVAL, "Invalid argument"},
    {NTFS_ENFILE, "Too many open files in system"},
    {NTFS_EMFILE, "Too many open files"},
    {NTFS_ENOTTY, "Inappropriate ioctl for device"},
    {NTFS_ETXTBSY, "Text file busy"},
    {NTFS_EFBIG, "File too large"},
    {NTFS_ENOSPC, "No space left on device"},
    {NTFS_ESPIPE, "Illegal seek"},
    {NTFS_EROFS, "Read-only file system"},
    {NTFS_EMLINK, "Too many links"},
    {NTFS_EPIPE, "Broken pipe"},
    {NTFS_EDOM, "Numerical argument out of domain"},
    {NTFS_ERANGE, "Result too large"},
    {NTFS_EAGAIN, "Resource temporarily unavailable"},
    {NTFS_ENOTSUP, "Operation not supported"},
    {NTFS_ELOOP, "Too many levels of symbolic links"},
    {NTFS_ENAMETOOLONG, "File name too long"},
    {NTFS_ENOTEMPTY, "Directory not empty"},
    {NTFS_ESTALE, "Stale NFS file handle"},
    {NTFS_EAUTH, "Authentication error"},
    {NTFS_ECANCELED, "Operation canceled"},
    {NTFS_EILSEQ, "Illegal byte sequence"},
    {NTFS_ENOATTR, "Attribute not found"},
    {NTFS_EOPNOTSUPP, "Operation not supported"},
    {NTFS_EDIRTY, "Volume is marked dirty"},
    {NTFS_ELOGFILE, "Volume was not shut down cleanly"},
    {NTFS_EREPAIR, "Volume damage could not be repaired"},
    {NTFS_BDE_ENOTBDE, "Not a BitLocker volume"},
    {NTFS_BDE_EKEY, "Wrong password or recovery key"},
    {NTFS_BDE_ENOPROT, "No BitLocker protector of that kind"},
    {NTFS_BDE_EUNSUP, "Unsupported BitLocker volume"},
    {NTFS_BDE_EDAMAGED, "BitLocker metadata is damaged"},
    {NTFS_BDE_EDECRYPTED, "BitLocker volume is fully decrypted"},
};

} // namespace

// The result is never null and the caller must not free it. The code is compared as it is, sign
// included, so a caller passes the value an engine function returned without negating it.
const char *ntfs_strerror(int result)
{
    for (const result_text &t : texts)
        if (t.result == result)
            return t.text;
    // Reached by codes without an entry, so callers can print the result without checking it
    // first.
    return "Unknown error";
}
