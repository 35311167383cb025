#include "host_errno.h"

#include "ntfs.h"

#include <cerrno>

namespace {

struct errno_pair {
    int host;
    int result;
};

/* The numbers that differ between this host and the engine's codes. */
const errno_pair differing[] = {
    {EAGAIN, NTFS_EAGAIN},
    {EOPNOTSUPP, NTFS_EOPNOTSUPP}, /* the same number as ENOTSUP on Linux */
    {ENOTSUP, NTFS_ENOTSUP},
    {ELOOP, NTFS_ELOOP},
    {ENAMETOOLONG, NTFS_ENAMETOOLONG},
    {ENOTEMPTY, NTFS_ENOTEMPTY},
    {ESTALE, NTFS_ESTALE},
    {ECANCELED, NTFS_ECANCELED},
    {EILSEQ, NTFS_EILSEQ},
    {ENODATA, NTFS_ENOATTR},
    {EACCES, NTFS_EAUTH}, /* leaving only: EACCES enters as -13 */
};

} // namespace

int ntfs_result_from_errno(int host_errno)
{
    if (host_errno <= 0)
        return NTFS_EIO;
    if (host_errno <= 34 && host_errno != 11)
        return -host_errno;
    for (const errno_pair &p : differing)
        if (p.host == host_errno)
            return p.result;
    return NTFS_EIO;
}

int ntfs_result_to_errno(int result)
{
    if (result >= 0)
        return 0;
    if (result >= -34 && result != -11)
        return -result;
    for (const errno_pair &p : differing)
        if (p.result == result)
            return p.host;
    return EIO;
}
