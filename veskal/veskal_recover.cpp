/*
 * veskal_recover.cpp -- deleted and undelete: the list of deleted files the
 * file table still describes, and copying one of them out.
 *
 * Everything these commands print or write comes from records that are no
 * longer in use: names and folder paths are arbitrary text, escaped in the
 * list and never used to make a path on this machine. The copy goes only to
 * the file named on the command line.
 */
#include "veskal_recover.h"

#include "veskal_sidefiles.h"

#include "fd_io.h"
#include "host_errno.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

typedef unsigned long long ull;
typedef long long sll;

/* Writes text with the list's escapes; false when the stream failed. */
bool put_escaped(FILE *f, const char *text)
{
    for (const char *c = text; *c; c++) {
        int rc;
        switch (*c) {
        case '\t':
            rc = std::fputs("\\t", f);
            break;
        case '\n':
            rc = std::fputs("\\n", f);
            break;
        case '\r':
            rc = std::fputs("\\r", f);
            break;
        case '\\':
            rc = std::fputs("\\\\", f);
            break;
        default:
            rc = std::fputc(static_cast<unsigned char>(*c), f);
            break;
        }
        if (rc == EOF)
            return false;
    }
    return true;
}

/* A failed stream call as a result (errno, or -5 when it left none). */
int stream_error(int saved_errno)
{
    return saved_errno ? veskal_errno_result(saved_errno) : NTFS_EIO;
}

struct list_writer {
    FILE *list;
    int error; /* the list's first write failure, 0 while it is fine */
};

int on_deleted(void *user, const ntfs_deleted *file)
{
    list_writer *w = static_cast<list_writer *>(user);
    int rc = veskal_deleted_line(w->list, file);
    if (rc < 0) {
        w->error = rc;
        return 1;
    }
    return 0;
}

int write_to_fd(void *user, const void *buffer, uint64_t length)
{
    return veskal_write_all(*static_cast<int *>(user), buffer, length);
}

} // namespace

int veskal_deleted_line(FILE *list, const ntfs_deleted *d)
{
    errno = 0;
    /* Seconds, truncated toward zero (1.9 s before 1970 is -1). */
    sll seconds = static_cast<sll>(d->modification_ns / 1000000000);
    int known = d->path_state != NTFS_DELETED_PATH_UNKNOWN ? 1 : 0;
    bool ok = std::fprintf(list, "%llu\t%llu\t%d\t%lld\t%llu\t%d\t%d\t", static_cast<ull>(d->record),
                           static_cast<ull>(d->size), static_cast<int>(d->state), seconds,
                           static_cast<ull>(d->parent), known, static_cast<int>(d->records)) >= 0 &&
              put_escaped(list, d->name) && std::fputc('\t', list) != EOF && put_escaped(list, d->path) &&
              std::fputc('\n', list) != EOF && !std::ferror(list);
    return ok ? 0 : stream_error(errno);
}

FILE *veskal_open_list(const char *path)
{
    int fd = veskal_side_open(path);
    if (fd < 0) {
        errno = ntfs_result_to_errno(fd);
        return nullptr;
    }
    FILE *f = fdopen(fd, "w");
    if (!f) {
        int saved = errno;
        close(fd);
        errno = saved;
    }
    return f;
}

int veskal_output_open(veskal_output *out, const char *path)
{
    std::memset(out, 0, sizeof *out);
    out->path = path;
    out->fd = veskal_side_open(path);
    if (out->fd < 0)
        return out->fd;
    struct stat st;
    if (fstat(out->fd, &st) == 0 && S_ISREG(st.st_mode)) {
        out->regular = true;
        out->device = static_cast<uint64_t>(st.st_dev);
        out->inode = static_cast<uint64_t>(st.st_ino);
    }
    return 0;
}

int veskal_output_close(veskal_output *out, int result)
{
    if (close(out->fd) != 0 && result == 0)
        result = veskal_errno_result(errno);
    out->fd = -1;
    struct stat st;
    if (result != 0 && out->regular && lstat(out->path, &st) == 0 && S_ISREG(st.st_mode) &&
        static_cast<uint64_t>(st.st_dev) == out->device && static_cast<uint64_t>(st.st_ino) == out->inode)
        unlink(out->path);
    return result;
}

int veskal_write_all(int fd, const void *buffer, uint64_t length)
{
    int rc = fd_write_all(fd, buffer, length);
    return rc < 0 ? veskal_errno_result(-rc) : 0;
}

int veskal_cmd_deleted(veskal_run_state *run)
{
    list_writer w;
    w.error = 0;
    w.list = veskal_open_list(run->settings->argv[0]);
    if (!w.list)
        return veskal_errno_result(errno);
    veskal_progress progress;
    veskal_progress_init(&progress, run->settings);
    int rc = ntfs_deleted_scan(run->vol, on_deleted, &w, veskal_progress_callback, &progress);
    /* A list that could not be written ends the scan as the writer's refusal:
     * that is the list's failure, not a stop. */
    if (rc == NTFS_ECANCELED && w.error < 0)
        rc = w.error;
    errno = 0;
    int closed = std::fclose(w.list);
    if (closed != 0 && rc == 0)
        rc = stream_error(errno);
    return rc;
}

int veskal_cmd_undelete(veskal_run_state *run)
{
    const char *path = run->settings->argv[1];
    uint64_t record = 0;
    /* A record that is not a number is refused, never read as record 0;
     * nothing is created for it. */
    if (!veskal_parse_decimal(run->settings->argv[0], &record))
        return NTFS_EINVAL;
    veskal_output output;
    int rc = veskal_output_open(&output, path);
    if (rc < 0)
        return rc;
    veskal_progress progress;
    veskal_progress_init(&progress, run->settings);
    rc = ntfs_deleted_read(run->vol, record, write_to_fd, &output.fd, veskal_progress_callback, &progress);
    /* Only the file made here goes: a failed open removes nothing. */
    rc = veskal_output_close(&output, rc);
    return rc;
}
