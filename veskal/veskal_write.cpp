/*
 * veskal_write.cpp -- copying a file into the volume, and the namespace,
 * size and label changes.
 */
#include "veskal_write.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Bounds the memory put needs, whatever the size of the file.
enum : uint64_t { PIECE = 1u << 20 }; /* bytes read and written at a time by put */

// The index is not checked against the number of arguments; the command's count must be settled
// before its function runs.
const char *arg(const veskal_run_state *run, int i)
{
    return run->settings->argv[i];
}

/* Reads up to length bytes, repeating interrupted reads; the bytes read, 0
 * at the end, or a negative result (-89 when a stop signal cut a read
 * held up by a slow writer). */
int64_t read_some(int fd, uint8_t *buffer, uint64_t length)
{
    for (;;) {
        // Tested before every read, including the first, so a long copy also stops between pieces.
        // A read interrupted by a signal returns here, and goes on only if no stop was asked for.
        if (veskal_stop)
            return NTFS_ECANCELED;
        ssize_t n = read(fd, buffer, length);
        if (n >= 0)
            return n;
        if (errno != EINTR)
            return veskal_errno_result(errno);
    }
}

/* The local file's bytes into the file record, from offset 0. */
int copy_in(veskal_run_state *run, int fd, uint64_t record)
{
    uint8_t *buffer = static_cast<uint8_t *>(std::malloc(PIECE));
    if (!buffer)
        return NTFS_ENOMEM;
    int rc = 0;
    for (uint64_t offset = 0;;) {
        int64_t n = read_some(fd, buffer, PIECE);
        // Zero is the end of the file and becomes success; a negative result passes through
        // unchanged.
        if (n <= 0) {
            rc = static_cast<int>(n);
            break;
        }
        int64_t written = ntfs_write(run->vol, record, offset, buffer, static_cast<uint64_t>(n));
        if (written < 0) {
            rc = static_cast<int>(written);
            break;
        }
        // A short write ends the copy, because the unwritten rest of the buffer would be lost when
        // the next read overwrites it.
        if (written != n) {
            rc = NTFS_EIO;
            break;
        }
        // Advances by the bytes actually read, not by PIECE, so short reads from a pipe leave no
        // gaps. A 2.5 MiB file read in full pieces is written at 0, 1048576 and 2097152.
        offset += static_cast<uint64_t>(n);
    }
    std::free(buffer);
    return rc;
}

} // namespace

int veskal_split_path(ntfs_volume *vol, const char *path, uint64_t *parent, char *name, size_t capacity)
{
    size_t length = std::strlen(path);
    char *copy = static_cast<char *>(std::malloc(length + 1));
    if (!copy)
        return NTFS_ENOMEM;
    // The path is cut up in place below, so the work is done on a copy and the caller's string
    // stays whole.
    std::memcpy(copy, path, length + 1);
    // "/a/b/" becomes "/a/b". Stopping at length 1 keeps a lone "/" and also keeps an empty path
    // from being indexed before its start.
    while (length > 1 && copy[length - 1] == '/')
        copy[--length] = 0;
    char *slash = std::strrchr(copy, '/');
    const char *leaf = copy;
    int rc = 0;
    if (!slash) {
        *parent = NTFS_ROOT_RECORD;
    } else {
        *slash = 0;
        // Ending the copy at the slash leaves two strings in it: "/a/b" gives parent "/a" and leaf
        // "b". For "/b" the first part is empty, so "/" is looked up instead.
        leaf = slash + 1;
        rc = ntfs_path_lookup(vol, copy[0] ? copy : "/", parent);
    }
    // Catches both "" and "/". A failed parent lookup is kept in preference to this result.
    if (rc == 0 && leaf[0] == 0)
        rc = NTFS_EINVAL;
    // A name as long as the capacity is refused too, since the terminator needs a byte.
    if (rc == 0 && std::strlen(leaf) >= capacity)
        rc = NTFS_ENAMETOOLONG;
    if (rc == 0)
        std::memcpy(name, leaf, std::strlen(leaf) + 1);
    // leaf points into the copy, so it may be freed only after the name has been copied out.
    std::free(copy);
    return rc;
}

int veskal_cmd_put(veskal_run_state *run)
{
    int fd = open(arg(run, 0), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return veskal_errno_result(errno);
    /* A folder opens but never reads: refused before anything is created. */
    struct stat st;
    // From here on failures are carried in rc instead of returned, so that the descriptor is
    // closed at the single exit below.
    int rc = fstat(fd, &st) != 0 ? veskal_errno_result(errno) : S_ISDIR(st.st_mode) ? NTFS_EISDIR : 0;
    uint64_t parent = 0, record = 0;
    char name[NTFS_NAME_BUFFER];
    if (rc == 0)
        rc = veskal_split_path(run->vol, arg(run, 1), &parent, name, sizeof name);
    if (rc == 0) {
        // The fourth argument is 0 for a file; mkdir passes 1 for a folder.
        rc = ntfs_create(run->vol, parent, name, 0, &record);
        if (rc == NTFS_EEXIST) {
            rc = ntfs_lookup(run->vol, parent, name, &record);
            // An existing file keeps its record and is emptied first; otherwise copying 4 bytes
            // over a 10-byte file would leave 6 old bytes at the end.
            if (rc == 0)
                rc = ntfs_truncate(run->vol, record, 0);
        }
    }
    if (rc == 0)
        rc = copy_in(run, fd, record);
    close(fd);
    return rc;
}

int veskal_cmd_mkdir(veskal_run_state *run)
{
    uint64_t parent = 0, record = 0;
    char name[NTFS_NAME_BUFFER];
    int rc = veskal_split_path(run->vol, arg(run, 0), &parent, name, sizeof name);
    return rc < 0 ? rc : ntfs_create(run->vol, parent, name, 1, &record);
}

int veskal_cmd_rm(veskal_run_state *run)
{
    uint64_t parent = 0;
    char name[NTFS_NAME_BUFFER];
    int rc = veskal_split_path(run->vol, arg(run, 0), &parent, name, sizeof name);
    return rc < 0 ? rc : ntfs_unlink(run->vol, parent, name);
}

int veskal_cmd_mv(veskal_run_state *run)
{
    uint64_t old_parent = 0, new_parent = 0;
    char old_name[NTFS_NAME_BUFFER], new_name[NTFS_NAME_BUFFER];
    int rc = veskal_split_path(run->vol, arg(run, 0), &old_parent, old_name, sizeof old_name);
    // Both paths are resolved before the rename, so a bad destination fails with nothing changed.
    if (rc == 0)
        rc = veskal_split_path(run->vol, arg(run, 1), &new_parent, new_name, sizeof new_name);
    return rc < 0 ? rc : ntfs_rename(run->vol, old_parent, old_name, new_parent, new_name);
}

int veskal_cmd_ln(veskal_run_state *run)
{
    uint64_t old_parent = 0, new_parent = 0, record = 0;
    char old_name[NTFS_NAME_BUFFER], new_name[NTFS_NAME_BUFFER];
    int rc = veskal_split_path(run->vol, arg(run, 0), &old_parent, old_name, sizeof old_name);
    if (rc == 0)
        rc = veskal_split_path(run->vol, arg(run, 1), &new_parent, new_name, sizeof new_name);
    // The first path is the existing entry and the second the new name. The link is made to the
    // record, so the old name serves only to find it.
    if (rc == 0)
        rc = ntfs_lookup(run->vol, old_parent, old_name, &record);
    return rc < 0 ? rc : ntfs_link(run->vol, record, new_parent, new_name);
}

int veskal_cmd_truncate(veskal_run_state *run)
{
    uint64_t record = 0, size = 0;
    // The lookup comes first: with both a missing path and a bad size, the lookup's failure is the
    // one answered.
    int rc = ntfs_path_lookup(run->vol, arg(run, 0), &record);
    if (rc < 0)
        return rc;
    /* A size that is not a number is refused, never read as 0. */
    if (!veskal_parse_u64(arg(run, 1), &size))
        return NTFS_EINVAL;
    return ntfs_truncate(run->vol, record, size);
}

int veskal_cmd_label(veskal_run_state *run)
{
    return ntfs_set_label(run->vol, arg(run, 0));
}
