/*
 * veskal_sidefiles.cpp -- progress, cancel and map files of a long run.
 */
#include "veskal_sidefiles.h"
#include "veskal_recover.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

/* path + suffix into buffer; false when it does not fit (never cut: a cut
 * path would name some other file). */
bool side_path(char *buffer, size_t capacity, const char *path, const char *suffix)
{
    int n = std::snprintf(buffer, capacity, "%s%s", path, suffix);
    // snprintf answers the length it wanted without the terminator, so a result equal to capacity
    // already means a lost character.
    return n >= 0 && static_cast<size_t>(n) < capacity;
}

/* A file made here goes to the side-file owner; false (errno set) when
 * it cannot. */
bool give_to_owner(int fd)
{
    uid_t uid;
    gid_t gid;
    // With no owner configured the file stays as it was created, and that counts as success.
    if (!veskal_side_owner(&uid, &gid))
        return true;
    return fchown(fd, uid, gid) == 0 && fchmod(fd, 0600) == 0;
}

/* A fresh companion file, made by us: never an existing file, never a link. */
int open_companion(const char *tmp)
{
    const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    uid_t uid;
    gid_t gid;
    const mode_t mode = veskal_side_owner(&uid, &gid) ? 0600 : 0644;
    int fd = open(tmp, flags, mode);
    // There is a single retry: if the name is taken again between the unlink and the second open,
    // that open fails with EEXIST and the caller gets the error. ENOENT from unlink only means the
    // name has already gone.
    if (fd < 0 && errno == EEXIST) {
        /* Left by a run that was killed, or planted: the name goes (a link
         * is removed, not followed) and the companion is made anew. */
        if (unlink(tmp) == 0 || errno == ENOENT)
            fd = open(tmp, flags, mode);
    }
    if (fd >= 0 && !give_to_owner(fd)) {
        // close and unlink may overwrite errno, and the caller turns errno into its result.
        int saved = errno;
        close(fd);
        unlink(tmp);
        errno = saved;
        return -1;
    }
    return fd;
}


// Scales a byte position to a cell index. With total 4000 and count 8, byte 1500 gives 12000 /
// 4000 = cell 3. The product is taken in 128 bits because byte * count can overflow 64. Positions
// at or past total land in the last cell; total and count must not be zero.
uint64_t cell_of(uint64_t byte, uint64_t total, uint32_t count)
{
    uint64_t cell = static_cast<uint64_t>(static_cast<unsigned __int128>(byte) * count / total);
    return cell < count ? cell : count - 1;
}

} // namespace

// Parses "uid:gid" in decimal: "501:20" gives uid 501 and gid 20. The outputs are written only
// when the whole text is valid. Note that errno is cleared on the way, so a caller must not expect
// an earlier value to survive.
bool veskal_side_owner(uid_t *uid, gid_t *gid)
{
    const char *text = std::getenv(VESKAL_SIDE_OWNER_VARIABLE);
    if (!text || !*text)
        return false;
    char *end = nullptr;
    errno = 0;
    unsigned long u = std::strtoul(text, &end, 10);
    // 0xFFFFFFFF is refused because fchown takes an id of -1 as "leave unchanged".
    if (errno != 0 || end == text || *end != ':' || u >= 0xFFFFFFFFul)
        return false;
    const char *rest = end + 1;
    unsigned long g = std::strtoul(rest, &end, 10);
    if (errno != 0 || end == rest || *end != 0 || g >= 0xFFFFFFFFul)
        return false;
    *uid = static_cast<uid_t>(u);
    *gid = static_cast<gid_t>(g);
    return true;
}

// Answers a descriptor or a negative result. The exclusive create comes first so that made records
// whether the file is new, which decides both the ownership test and the clean-up. Without a
// configured owner the type, link and uid tests are skipped, so a device is accepted too.
int veskal_side_open(const char *path)
{
    uid_t uid = 0;
    gid_t gid = 0;
    const bool owned = veskal_side_owner(&uid, &gid);
    /* Never blocks on a FIFO planted at the name: the type is looked at
     * on the descriptor first. */
    const int flags = O_WRONLY | O_NOFOLLOW | O_CLOEXEC | (owned ? O_NONBLOCK : 0);
    bool made = true;
    int fd = open(path, flags | O_CREAT | O_EXCL, owned ? 0600 : 0644);
    if (fd < 0 && errno == EEXIST) {
        made = false;
        // No O_TRUNC here: an existing file keeps its contents until the tests below have passed.
        fd = open(path, flags);
    }
    if (fd < 0)
        return veskal_errno_result(errno);
    struct stat st;
    int rc = 0;
    // The order matters, as the first failing test ends the chain. More than one link is refused
    // because changing owner or truncating would reach the file's other names as well. O_NONBLOCK
    // is dropped only once the type is known, and truncation comes last, so a refused file loses
    // nothing.
    if (fstat(fd, &st) != 0)
        rc = veskal_errno_result(errno);
    else if (owned && !S_ISREG(st.st_mode))
        rc = NTFS_EACCES;
    else if (owned && st.st_nlink != 1)
        rc = NTFS_EMLINK;
    else if (owned && !made && st.st_uid != uid)
        rc = NTFS_EACCES;
    else if (owned && !give_to_owner(fd))
        rc = veskal_errno_result(errno);
    else if (owned && fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0)
        rc = veskal_errno_result(errno);
    else if (S_ISREG(st.st_mode) && st.st_size != 0 && ftruncate(fd, 0) != 0)
        rc = veskal_errno_result(errno);
    if (rc != 0) {
        close(fd);
        /* Only the file made here goes. */
        if (made)
            unlink(path);
        return rc;
    }
    return fd;
}

// Writes the data to path + ".tmp" and renames it over path, so a reader polling path finds either
// the old contents or the new ones, never a half-written file. The companion sits in the same
// directory, which keeps the rename within one file system.
int veskal_side_replace(const char *path, const void *data, size_t length)
{
    if (!path || !*path)
        return NTFS_EINVAL;
    char tmp[VESKAL_SIDE_PATH_MAX];
    if (!side_path(tmp, sizeof tmp, path, ".tmp"))
        return NTFS_ENAMETOOLONG;
    int fd = open_companion(tmp);
    if (fd < 0)
        return veskal_errno_result(errno);
    int rc = veskal_write_all(fd, data, length);
    // close can report a late write error; an earlier failure takes precedence over it.
    if (close(fd) != 0 && rc == 0)
        rc = veskal_errno_result(errno);
    if (rc == 0 && rename(tmp, path) != 0)
        rc = veskal_errno_result(errno);
    if (rc < 0)
        unlink(tmp);
    return rc;
}

double veskal_monotonic_seconds(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

/* ---- progress and cancel ------------------------------------------------ */

void veskal_progress_init(veskal_progress *p, const veskal_settings *settings)
{
    // The path pointers are borrowed from settings, which must outlive p. One stage is the
    // default, so the division in veskal_progress_report never meets zero.
    std::memset(p, 0, sizeof *p);
    p->path = settings ? settings->progress : nullptr;
    p->cancel = settings ? settings->cancel : nullptr;
    p->cancel_interval = VESKAL_CANCEL_INTERVAL;
    p->stages = 1;
}

void veskal_progress_set_stage(veskal_progress *p, uint32_t stage, uint32_t stages)
{
    p->stages = stages ? stages : 1;
    // A stage past the end is held at the last one, which keeps the reported fraction at 1 or
    // below.
    p->stage = stage < p->stages ? stage : p->stages - 1;
}

int veskal_progress_report(veskal_progress *p, uint64_t done, uint64_t total)
{
    // The fraction spreads over the stages: stage 1 of 4 with 50 of 200 done gives (1 + 0.25) / 4,
    // written as "0.3125". A zero total writes nothing but still polls for a stop. A failed write
    // is ignored, so it does not end the run.
    if (total != 0 && p->path) {
        double part = done >= total ? 1.0 : static_cast<double>(done) / static_cast<double>(total);
        double fraction = (static_cast<double>(p->stage) + part) / static_cast<double>(p->stages);
        char line[32];
        int n = std::snprintf(line, sizeof line, "%.4f\n", fraction);
        if (n > 0 && static_cast<size_t>(n) < sizeof line)
            veskal_side_replace(p->path, line, static_cast<size_t>(n));
    }
    return veskal_progress_poll(p);
}

int veskal_progress_poll(veskal_progress *p)
{
    if (veskal_stop)
        return 1;
    if (!p->cancel)
        return 0;
    double now = veskal_monotonic_seconds();
    // The first poll looks at once; later ones touch the file system at most once per interval,
    // however often they are called.
    if (p->cancel_looked && now - p->last_cancel < p->cancel_interval)
        return 0;
    p->cancel_looked = true;
    p->last_cancel = now;
    /* Its existence is the request: the file is never opened. */
    struct stat st;
    // lstat also counts a dangling link as a request. The flag is shared, so later polls answer 1
    // even if the cancel file is removed.
    if (lstat(p->cancel, &st) == 0)
        veskal_stop = 1;
    return veskal_stop ? 1 : 0;
}

int veskal_progress_callback(void *user, uint64_t done, uint64_t total)
{
    return veskal_progress_report(static_cast<veskal_progress *>(user), done, total);
}

/* ---- maps --------------------------------------------------------------- */

void veskal_map_writer_init(veskal_map_writer *w, const char *path, double interval)
{
    std::memset(w, 0, sizeof *w);
    w->path = path;
    w->interval = interval;
}

bool veskal_map_write(veskal_map_writer *w, const uint8_t *cells, uint32_t count, uint64_t shown_bytes,
                      uint64_t total_bytes, bool final)
{
    // False covers a write that was skipped as well as one that failed.
    if (!w->path || !cells || count == 0)
        return false;
    double now = veskal_monotonic_seconds();
    if (!final && w->wrote && now - w->last_write < w->interval)
        return false;
    // The time is noted before writing, so a failing path is also retried only once per interval.
    // The first and the final write ignore the interval.
    w->wrote = true;
    w->last_write = now;
    // The sizes go out before the cells, and only until one attempt succeeds; sizes passed after
    // that are not recorded.
    if (!w->info_written) {
        char info_path[VESKAL_SIDE_PATH_MAX];
        char line[64];
        int n = std::snprintf(line, sizeof line, "%llu %llu\n", static_cast<unsigned long long>(shown_bytes),
                              static_cast<unsigned long long>(total_bytes));
        if (side_path(info_path, sizeof info_path, w->path, ".info") && n > 0 &&
            veskal_side_replace(info_path, line, static_cast<size_t>(n)) == 0)
            w->info_written = true;
    }
    return veskal_side_replace(w->path, cells, count) == 0;
}

bool veskal_cluster_map_init(veskal_cluster_map *m, const veskal_settings *settings)
{
    std::memset(m, 0, sizeof *m);
    if (!settings || !settings->map || settings->map_cells == 0)
        return false;
    m->map.cells = static_cast<uint8_t *>(std::calloc(settings->map_cells, 1));
    if (!m->map.cells)
        return false;
    m->map.cell_count = settings->map_cells;
    m->map.changed = veskal_cluster_map_changed;
    // The map keeps a pointer to m itself, so m must not be copied or moved after this.
    m->map.user = m;
    veskal_map_writer_init(&m->writer, settings->map, VESKAL_CLUSTER_MAP_INTERVAL);
    return true;
}

void veskal_cluster_map_free(veskal_cluster_map *m)
{
    // After a failed init, or on a second call, the pointer is null and nothing is freed.
    std::free(m->map.cells);
    m->map.cells = nullptr;
    m->map.cell_count = 0;
}

void veskal_cluster_map_changed(void *user, ntfs_cluster_map *map, int final)
{
    veskal_cluster_map *m = static_cast<veskal_cluster_map *>(user);
    uint64_t size = map->cluster_size;
    veskal_map_write(&m->writer, map->cells, map->cell_count, map->clusters_shown * size, map->cluster_count * size,
                     final != 0);
}

int veskal_byte_map_init(veskal_byte_map *m, const veskal_settings *settings, uint64_t total)
{
    std::memset(m, 0, sizeof *m);
    // No map requested is success, with cells left null so that marking and writing do nothing;
    // only a failed allocation is an error. A zero total stops here because cell_of divides by it.
    if (!settings || !settings->map || settings->map_cells == 0 || total == 0)
        return 0;
    m->cells = static_cast<uint8_t *>(std::calloc(settings->map_cells, 1));
    if (!m->cells)
        return NTFS_ENOMEM;
    m->count = settings->map_cells;
    m->total = total;
    veskal_map_writer_init(&m->writer, settings->map, VESKAL_BYTE_MAP_INTERVAL);
    return 0;
}

void veskal_byte_map_free(veskal_byte_map *m)
{
    std::free(m->cells);
    m->cells = nullptr;
    m->count = 0;
}

void veskal_byte_map_mark(veskal_byte_map *m, uint64_t start, uint64_t end, uint8_t state, bool only_untouched)
{
    if (!m->cells || end <= start || start >= m->total)
        return;
    // end is exclusive, hence end - 1. With total 4000 and 8 cells, bytes 400 to 600 touch cells 0
    // and 1, and both are marked although only partly covered. An end past total stops at the last
    // cell. With only_untouched, cells that already hold a state keep it.
    uint64_t first = cell_of(start, m->total, m->count);
    uint64_t last = cell_of(end - 1, m->total, m->count);
    for (uint64_t i = first; i <= last; i++)
        if (!only_untouched || m->cells[i] == 0)
            m->cells[i] = state;
}

void veskal_byte_map_write(veskal_byte_map *m, bool final)
{
    veskal_map_write(&m->writer, m->cells, m->count, m->total, m->total, final);
}
