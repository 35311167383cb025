/*
 * veskal_raw.cpp -- clone and wipe: the whole target, byte for byte, in
 * 1 MiB pieces through aligned buffers, with progress, the cancel file and
 * a byte map.
 *
 * Clone copies the target (opened read-only) to a disk device, an image
 * file it creates or overwrites, or an image file the caller opened and
 * handed over as "fd:N". It never writes onto its own source: a
 * destination that is the same file or device, a partition of the same
 * disk that overlaps it, a loop device over the same image file, or a file
 * kept on a file system that lives inside the source is refused before
 * anything is opened for writing or truncated. On a disk device the first
 * mebibyte is zeroed first and written last, so an interrupted clone never
 * looks like a complete volume.
 *
 * Wipe overwrites the target from --offset to its end with zeros or with
 * xoshiro256** output seeded from /dev/urandom, which the read-back pass
 * replays from the same seed.
 *
 * Writing opens of block devices are exclusive, and read-back passes read
 * the medium rather than the page cache (veskal_raw.h).
 */
#include "veskal_raw.h"

#include "veskal_sidefiles.h"

#include "fd_io.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

typedef unsigned long long ull;

const uint64_t UNIT = VESKAL_RAW_UNIT;
const size_t WORDS_PER_UNIT = VESKAL_RAW_UNIT / 8; /* generator outputs per piece */
const size_t READBACK_CAPACITY = VESKAL_RAW_UNIT + VESKAL_RAW_READBACK_SLACK;

uint8_t *alloc_aligned(size_t length)
{
    void *p = nullptr;
    if (posix_memalign(&p, VESKAL_RAW_ALIGN, length) != 0)
        return nullptr;
    return static_cast<uint8_t *>(p);
}

/* All of length at offset; 0, -5 when the medium ends first (*short_io
 * set), or the negative errno. Interrupted calls are repeated. */
int read_full(int fd, uint64_t offset, uint8_t *p, size_t length, bool *short_io)
{
    int rc = fd_pread_all(fd, offset, p, length, short_io);
    return rc < 0 ? veskal_errno_result(-rc) : 0;
}

int write_full(int fd, uint64_t offset, const uint8_t *p, size_t length, bool *short_io)
{
    int rc = fd_pwrite_all(fd, offset, p, length, short_io);
    return rc < 0 ? veskal_errno_result(-rc) : 0;
}

int sync_fd(int fd)
{
    /* A descriptor that cannot be synchronised (a pipe, a character
     * device) has nothing to flush. */
    if (fsync(fd) != 0 && errno != EINVAL)
        return veskal_errno_result(errno);
    return 0;
}

const char *io_text(int rc, bool short_io, const char *short_text)
{
    return short_io ? short_text : veskal_result_text(rc);
}

/* ---- where the bytes of a descriptor live -------------------------------- */

/*
 * A stretch of bytes: of one file (device and inode) or of one whole disk
 * (its device number). A container region holds the bytes somewhere
 * inside it without being them: the file system device of an image file.
 */
enum region_kind { REGION_FILE, REGION_DISK };

struct region {
    region_kind kind;
    dev_t dev;
    ino_t ino;
    uint64_t start;
    uint64_t end;      /* exclusive; UINT64_MAX: to the end */
    bool container;
};

const int MAX_REGIONS = 16;
const int MAX_DEPTH = 4;

struct region_list {
    region r[MAX_REGIONS];
    int count;
};

void add_region(region_list *list, const region &r)
{
    if (list->count < MAX_REGIONS)
        list->r[list->count++] = r;
}

bool read_small_file(const char *path, char *buffer, size_t capacity)
{
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    ssize_t n = read(fd, buffer, capacity - 1);
    close(fd);
    if (n <= 0)
        return false;
    buffer[n] = 0;
    while (n > 0 && (buffer[n - 1] == '\n' || buffer[n - 1] == ' '))
        buffer[--n] = 0;
    return n > 0;
}

bool read_sys_u64(const char *path, uint64_t *out)
{
    char text[64];
    if (!read_small_file(path, text, sizeof text))
        return false;
    char *end = nullptr;
    errno = 0;
    unsigned long long v = std::strtoull(text, &end, 10);
    if (errno != 0 || end == text || *end != 0)
        return false;
    *out = v;
    return true;
}

void add_file_regions(region_list *list, dev_t dev, ino_t ino, uint64_t start, uint64_t end, bool container,
                      int depth);

/*
 * The regions of the block device number devnum, bytes [start, end) of it:
 * the stretch of its whole disk and, for a loop device, the stretch of the
 * file behind it (with that file's own regions). Without /sys nothing but
 * the device itself is known.
 */
void add_disk_regions(region_list *list, dev_t devnum, uint64_t start, uint64_t end, bool container, int depth)
{
    if (depth > MAX_DEPTH)
        return;
    char dir[128];
    std::snprintf(dir, sizeof dir, "/sys/dev/block/%u:%u", major(devnum), minor(devnum));
    char path[PATH_MAX + 64];
    dev_t whole = devnum;
    uint64_t part_start = 0, sectors = 0;
    std::snprintf(path, sizeof path, "%s/partition", dir);
    if (access(path, F_OK) == 0) {
        /* A partition: its disk is the folder above it in /sys. */
        std::snprintf(path, sizeof path, "%s/start", dir);
        char real[PATH_MAX];
        char disk_dev[64];
        unsigned maj = 0, min = 0;
        if (read_sys_u64(path, &part_start) && realpath(dir, real)) {
            char *slash = std::strrchr(real, '/');
            if (slash) {
                *slash = 0;
                std::snprintf(path, sizeof path, "%s/dev", real);
                if (read_small_file(path, disk_dev, sizeof disk_dev) && std::sscanf(disk_dev, "%u:%u", &maj, &min) == 2)
                    whole = makedev(maj, min);
            }
        }
        if (whole == devnum)
            part_start = 0; /* the disk is unknown: the partition stands for itself */
    }
    std::snprintf(path, sizeof path, "%s/size", dir);
    uint64_t length = read_sys_u64(path, &sectors) ? sectors * 512 : UINT64_MAX;
    uint64_t base = part_start * 512;
    uint64_t from = base + start;
    uint64_t to = end == UINT64_MAX ? (length == UINT64_MAX ? UINT64_MAX : base + length) : base + end;
    add_region(list, region{REGION_DISK, whole, 0, from, to, container});

    /* A loop device: its bytes are those of its backing file. */
    char whole_dir[128];
    std::snprintf(whole_dir, sizeof whole_dir, "/sys/dev/block/%u:%u/loop", major(whole), minor(whole));
    char backing[PATH_MAX];
    std::snprintf(path, sizeof path, "%s/backing_file", whole_dir);
    if (!read_small_file(path, backing, sizeof backing))
        return;
    uint64_t loop_offset = 0, limit = 0;
    std::snprintf(path, sizeof path, "%s/offset", whole_dir);
    read_sys_u64(path, &loop_offset);
    std::snprintf(path, sizeof path, "%s/sizelimit", whole_dir);
    read_sys_u64(path, &limit);
    struct stat st;
    if (stat(backing, &st) != 0)
        return;
    uint64_t file_from = loop_offset + from;
    uint64_t file_to = to == UINT64_MAX ? (limit ? loop_offset + limit : UINT64_MAX) : loop_offset + to;
    add_file_regions(list, st.st_dev, st.st_ino, file_from, file_to, container, depth + 1);
}

/* Bytes [start, end) of a file: the file itself, and the file system
 * device that holds it as a container. */
void add_file_regions(region_list *list, dev_t dev, ino_t ino, uint64_t start, uint64_t end, bool container,
                      int depth)
{
    add_region(list, region{REGION_FILE, dev, ino, start, end, container});
    if (major(dev) != 0)
        add_disk_regions(list, dev, 0, UINT64_MAX, true, depth + 1);
}

void regions_of(const struct stat &st, region_list *list)
{
    list->count = 0;
    if (S_ISBLK(st.st_mode))
        add_disk_regions(list, st.st_rdev, 0, UINT64_MAX, false, 0);
    else if (S_ISREG(st.st_mode))
        add_file_regions(list, st.st_dev, st.st_ino, 0, UINT64_MAX, false, 0);
    else
        add_region(list, region{REGION_FILE, st.st_dev, st.st_ino, 0, UINT64_MAX, false});
}

/* True when writing b can change the bytes of a (or the other way round):
 * they share bytes, or one lies inside the other's stretch of a disk. */
bool overlaps(const struct stat &a, const struct stat &b)
{
    if (S_ISBLK(a.st_mode) && S_ISBLK(b.st_mode) && a.st_rdev == b.st_rdev)
        return true;
    if (!S_ISBLK(a.st_mode) && !S_ISBLK(b.st_mode) && a.st_dev == b.st_dev && a.st_ino == b.st_ino)
        return true;
    region_list ra, rb;
    regions_of(a, &ra);
    regions_of(b, &rb);
    for (int i = 0; i < ra.count; i++)
        for (int j = 0; j < rb.count; j++) {
            const region &x = ra.r[i];
            const region &y = rb.r[j];
            if (x.container && y.container)
                continue; /* two files on one file system */
            if (x.kind != y.kind || x.dev != y.dev || (x.kind == REGION_FILE && x.ino != y.ino))
                continue;
            if (x.start < y.end && y.start < x.end)
                return true;
        }
    return false;
}

/* ---- progress and the map of one pass ------------------------------------ */

struct pass_state {
    veskal_progress progress;
    veskal_byte_map map;
    bool map_ready;
};

/* The map's cells over total bytes, written once before the work. Answers
 * 0 or -12. */
int map_begin(pass_state *ps, const veskal_settings *s, uint64_t total)
{
    ps->map_ready = false;
    int rc = veskal_byte_map_init(&ps->map, s, total);
    if (rc < 0)
        return rc;
    ps->map_ready = true;
    veskal_byte_map_write(&ps->map, true);
    return 0;
}

void map_mark(pass_state *ps, uint64_t start, uint64_t end, uint8_t state)
{
    if (!ps->map_ready)
        return;
    veskal_byte_map_mark(&ps->map, start, end, state, false);
    veskal_byte_map_write(&ps->map, false);
}

void map_end(pass_state *ps)
{
    if (!ps->map_ready)
        return;
    veskal_byte_map_write(&ps->map, true);
    veskal_byte_map_free(&ps->map);
    ps->map_ready = false;
}

/* ---- clone --------------------------------------------------------------- */

struct destination {
    const char *name;
    int fd;
    bool owned;       /* opened here: closed at the end */
    bool created;     /* a new file made by this run */
    bool device;      /* a disk device (not an image file) */
};

bool is_fd_word(const char *name)
{
    return std::strncmp(name, "fd:", 3) == 0;
}

/* Whether a new file of this name would land in the devices folder (or
 * below it): there a name that does not exist is a mistyped device. */
bool in_devices_folder(const char *name)
{
    const char *slash = std::strrchr(name, '/');
    std::string folder = !slash ? "." : slash == name ? "/" : std::string(name, static_cast<size_t>(slash - name));
    char real[PATH_MAX];
    if (!realpath(folder.c_str(), real))
        return false;
    return std::strcmp(real, "/dev") == 0 || std::strncmp(real, "/dev/", 5) == 0;
}

/* The destination, opened and checked against the source; prints the
 * refusal and answers its exit code, or 0. */
int open_destination(veskal_run_state *run, const struct stat &source, destination *d)
{
    const veskal_settings *s = run->settings;
    FILE *err = run->err;
    const char *name = d->name;

    if (is_fd_word(name)) {
        uint64_t number = 0;
        struct stat st;
        if (!veskal_parse_decimal(name + 3, &number) || number < 3 || number > INT_MAX ||
            fstat(static_cast<int>(number), &st) != 0 || !S_ISREG(st.st_mode)) {
            std::fprintf(err, "veskal: %s is not an open image file\n", name);
            return VESKAL_EXIT_ERROR;
        }
        if (overlaps(source, st)) {
            std::fprintf(err, "veskal: %s holds %s itself; clone to another drive or file\n", name, s->target);
            return VESKAL_EXIT_ERROR;
        }
        d->fd = static_cast<int>(number);
        d->owned = false;
        if (ftruncate(d->fd, 0) != 0) {
            std::fprintf(err, "veskal: %s: %s\n", name, veskal_result_text(veskal_errno_result(errno)));
            return VESKAL_EXIT_ERROR;
        }
        return 0;
    }

    int fd = -1;
    struct stat st;
    for (int attempt = 0; attempt < 3 && fd < 0; attempt++) {
        struct stat pre;
        bool exists = lstat(name, &pre) == 0;
        if (exists && !s->erase) {
            std::fprintf(err, "veskal: clone overwrites %s. Pass --erase to confirm.\n", name);
            return VESKAL_EXIT_USAGE;
        }
        if (!exists && in_devices_folder(name)) {
            std::fprintf(err, "veskal: %s does not exist: check the device name (no image file is made in /dev)\n",
                         name);
            return VESKAL_EXIT_ERROR;
        }
        int flags = O_RDWR | O_CLOEXEC;
        if (!exists)
            flags |= O_CREAT | O_EXCL; /* a new file: never one that appeared meanwhile */
        else if (stat(name, &pre) == 0 && S_ISBLK(pre.st_mode))
            flags |= O_EXCL;           /* a device: not while anyone has it mounted */
        fd = open(name, flags, 0644);
        if (fd < 0) {
            if (!exists && errno == EEXIST)
                continue; /* made by someone else meanwhile: decide again */
            std::fprintf(err, "veskal: %s: %s\n", name, veskal_result_text(veskal_errno_result(errno)));
            return VESKAL_EXIT_ERROR;
        }
        if (fstat(fd, &st) != 0) {
            int e = errno;
            close(fd);
            std::fprintf(err, "veskal: %s: %s\n", name, veskal_result_text(veskal_errno_result(e)));
            return VESKAL_EXIT_ERROR;
        }
        if (S_ISBLK(st.st_mode) && !(flags & O_EXCL)) {
            close(fd); /* turned into a device meanwhile: open it again, exclusively */
            fd = -1;
            continue;
        }
        d->created = !exists;
    }
    if (fd < 0) {
        std::fprintf(err, "veskal: %s: %s\n", name, veskal_result_text(NTFS_EBUSY));
        return VESKAL_EXIT_ERROR;
    }
    d->fd = fd;
    d->owned = true;

    if (overlaps(source, st)) {
        std::fprintf(err, "veskal: %s holds %s itself; clone to another drive or file\n", name, s->target);
        if (d->created)
            unlink(name);
        return VESKAL_EXIT_ERROR;
    }
    if (S_ISREG(st.st_mode)) {
        if (!d->created && ftruncate(fd, 0) != 0) {
            std::fprintf(err, "veskal: %s: %s\n", name, veskal_result_text(veskal_errno_result(errno)));
            return VESKAL_EXIT_ERROR;
        }
        return 0;
    }
    /* A disk device: it must hold the whole target. */
    d->device = true;
    uint64_t size = 0;
    if (file_device_size(fd, &size) < 0)
        size = 0; /* unknown: too small for anything */
    if (size < run->target_size) {
        std::fprintf(err, "veskal: %s is smaller than %s (%llu < %llu bytes)\n", name, s->target,
                     static_cast<ull>(size), static_cast<ull>(run->target_size));
        return VESKAL_EXIT_ERROR;
    }
    return 0;
}

struct clone_state {
    veskal_run_state *run;
    destination dest;
    uint8_t *data;      /* what is written */
    uint8_t *back;      /* read back */
    pass_state pass;
    bool verify;
    bool held_back;     /* the first mebibyte is written last */
};

int clone_stopped(clone_state *c, bool verifying)
{
    sync_fd(c->dest.fd);
    std::fprintf(c->run->err, "veskal: stopped. The copy on %s is incomplete%s.\n", c->dest.name,
                 verifying ? " (all of it was written; the check was not finished)" : "");
    return VESKAL_EXIT_STOPPED;
}

int clone_copy(clone_state *c)
{
    veskal_run_state *run = c->run;
    const char *target = run->settings->target;
    const uint64_t size = run->target_size;
    FILE *err = run->err;
    bool short_io = false;

    if (c->held_back) {
        std::memset(c->data, 0, UNIT);
        int rc = write_full(c->dest.fd, 0, c->data, UNIT, &short_io);
        if (rc < 0) {
            std::fprintf(err, "veskal: writing %s at 0: %s\n", c->dest.name, io_text(rc, short_io, "short write"));
            return VESKAL_EXIT_ERROR;
        }
    }
    if (size != 0 && map_begin(&c->pass, run->settings, size) < 0) {
        std::fprintf(err, "veskal: out of memory\n");
        return VESKAL_EXIT_ERROR;
    }

    veskal_progress_set_stage(&c->pass.progress, 0, c->verify ? 2 : 1);
    for (uint64_t at = 0; at < size;) {
        size_t length = static_cast<size_t>(size - at < UNIT ? size - at : UNIT);
        int rc = read_full(run->fd, at, c->data, length, &short_io);
        if (rc < 0) {
            std::fprintf(err, "veskal: reading %s at %llu: %s\n", target, static_cast<ull>(at),
                         io_text(rc, short_io, "short read"));
            return VESKAL_EXIT_ERROR;
        }
        /* The first mebibyte of a device is written once everything else is. */
        if (!(c->held_back && at == 0)) {
            rc = write_full(c->dest.fd, at, c->data, length, &short_io);
            if (rc < 0) {
                std::fprintf(err, "veskal: writing %s at %llu: %s\n", c->dest.name, static_cast<ull>(at),
                             io_text(rc, short_io, "short write"));
                return VESKAL_EXIT_ERROR;
            }
            map_mark(&c->pass, at, at + length, 1);
        }
        at += length;
        if (veskal_progress_report(&c->pass.progress, at, size) != 0 && at < size)
            return clone_stopped(c, false);
    }

    if (c->held_back) {
        int rc = read_full(run->fd, 0, c->data, UNIT, &short_io);
        if (rc < 0) {
            std::fprintf(err, "veskal: reading %s at 0: %s\n", target, io_text(rc, short_io, "short read"));
            return VESKAL_EXIT_ERROR;
        }
        rc = write_full(c->dest.fd, 0, c->data, UNIT, &short_io);
        if (rc < 0) {
            std::fprintf(err, "veskal: writing %s at 0: %s\n", c->dest.name, io_text(rc, short_io, "short write"));
            return VESKAL_EXIT_ERROR;
        }
        map_mark(&c->pass, 0, UNIT, 1);
    }
    int rc = sync_fd(c->dest.fd);
    if (rc < 0) {
        std::fprintf(err, "veskal: %s: %s\n", c->dest.name, veskal_result_text(rc));
        return VESKAL_EXIT_ERROR;
    }
    return 0;
}

int clone_verify(clone_state *c)
{
    veskal_run_state *run = c->run;
    const char *target = run->settings->target;
    const uint64_t size = run->target_size;
    FILE *err = run->err;
    bool short_io = false;

    veskal_readback rb;
    veskal_readback_begin(&rb, c->dest.fd, c->back, READBACK_CAPACITY);
    veskal_progress_set_stage(&c->pass.progress, 1, 2);
    int code = 0;
    for (uint64_t at = 0; at < size && code == 0;) {
        size_t length = static_cast<size_t>(size - at < UNIT ? size - at : UNIT);
        int rc = read_full(run->fd, at, c->data, length, &short_io);
        if (rc < 0) {
            std::fprintf(err, "veskal: reading %s at %llu: %s\n", target, static_cast<ull>(at),
                         io_text(rc, short_io, "short read"));
            code = VESKAL_EXIT_ERROR;
            break;
        }
        const uint8_t *copy = nullptr;
        rc = veskal_readback_read(&rb, at, length, &copy, &short_io);
        if (rc < 0) {
            std::fprintf(err, "veskal: reading %s at %llu: %s\n", c->dest.name, static_cast<ull>(at),
                         io_text(rc, short_io, "short read"));
            code = VESKAL_EXIT_ERROR;
            break;
        }
        if (std::memcmp(c->data, copy, length) != 0) {
            std::fprintf(err, "veskal: verification failed near byte %llu of %s\n", static_cast<ull>(at),
                         c->dest.name);
            code = VESKAL_EXIT_ERROR;
            break;
        }
        map_mark(&c->pass, at, at + length, 2);
        at += length;
        if (veskal_progress_report(&c->pass.progress, at, size) != 0 && at < size)
            code = clone_stopped(c, true);
    }
    veskal_readback_end(&rb);
    return code;
}

/* ---- wipe ---------------------------------------------------------------- */

/* What a wipe ends with besides 0 and an errno: stopped, or a byte that
 * did not read back. */
enum : int {
    WIPE_STOPPED = 3,
    WIPE_MISMATCH = NTFS_EILSEQ, /* -92 */
};

struct wipe_job {
    int fd;
    uint64_t start;     /* the range on the target */
    uint64_t end;
    bool random;
    bool verify;
    uint8_t seed[32];
    uint8_t *data;
    uint8_t *back;
    pass_state pass;
    uint64_t first_bad; /* absolute offset of the first byte that differs */
    bool written;       /* the write pass reached the end of the range */
};

void fill_piece(veskal_xoshiro *g, uint8_t *buffer)
{
    for (size_t i = 0; i < WORDS_PER_UNIT; i++) {
        uint64_t v = veskal_xoshiro_next(g);
        std::memcpy(buffer + 8 * i, &v, 8);
    }
}

int wipe_write_pass(wipe_job *w, veskal_xoshiro *g)
{
    const uint64_t total = w->end - w->start;
    veskal_progress_set_stage(&w->pass.progress, 0, w->verify ? 2 : 1);
    for (uint64_t at = w->start; at < w->end;) {
        size_t length = static_cast<size_t>(w->end - at < UNIT ? w->end - at : UNIT);
        if (w->random)
            fill_piece(g, w->data);
        bool short_io = false;
        int rc = write_full(w->fd, at, w->data, length, &short_io);
        if (rc < 0)
            return rc;
        map_mark(&w->pass, at - w->start, at - w->start + length, 1);
        at += length;
        w->written = at >= w->end;
        /* A stop on the last piece of the last pass changes nothing. */
        if (veskal_progress_report(&w->pass.progress, at - w->start, total) != 0 && (w->verify || at < w->end))
            return WIPE_STOPPED;
    }
    return 0;
}

int wipe_read_pass(wipe_job *w, veskal_xoshiro *g)
{
    const uint64_t total = w->end - w->start;
    if (!w->random)
        std::memset(w->data, 0, UNIT);
    veskal_readback rb;
    veskal_readback_begin(&rb, w->fd, w->back, READBACK_CAPACITY);
    veskal_progress_set_stage(&w->pass.progress, 1, 2);
    int result = 0;
    for (uint64_t at = w->start; at < w->end;) {
        size_t length = static_cast<size_t>(w->end - at < UNIT ? w->end - at : UNIT);
        if (w->random)
            fill_piece(g, w->data);
        const uint8_t *back = nullptr;
        bool short_io = false;
        result = veskal_readback_read(&rb, at, length, &back, &short_io);
        if (result < 0)
            break;
        if (std::memcmp(w->data, back, length) != 0) {
            size_t i = 0;
            while (i < length && w->data[i] == back[i])
                i++;
            w->first_bad = at + i;
            result = WIPE_MISMATCH;
            break;
        }
        map_mark(&w->pass, at - w->start, at - w->start + length, 2);
        at += length;
        if (veskal_progress_report(&w->pass.progress, at - w->start, total) != 0 && at < w->end) {
            result = WIPE_STOPPED;
            break;
        }
    }
    veskal_readback_end(&rb);
    return result;
}

int wipe_range(wipe_job *w, const veskal_settings *s)
{
    w->first_bad = UINT64_MAX;
    w->data = alloc_aligned(UNIT);
    w->back = alloc_aligned(READBACK_CAPACITY);
    if (!w->data || !w->back)
        return NTFS_ENOMEM;
    if (w->random) {
        int ufd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
        bool short_io = false;
        int rc = ufd < 0 ? NTFS_EIO : read_full(ufd, 0, w->seed, sizeof w->seed, &short_io);
        if (ufd >= 0)
            close(ufd);
        if (rc < 0)
            return NTFS_EIO;
    } else {
        std::memset(w->data, 0, UNIT);
    }
    if (w->end > w->start) {
        int rc = map_begin(&w->pass, s, w->end - w->start);
        if (rc < 0)
            return rc;
    }

    veskal_xoshiro g;
    veskal_xoshiro_seed(&g, w->seed);
    int result = wipe_write_pass(w, &g);
    int synced = sync_fd(w->fd);
    if (result == 0 && synced < 0)
        result = synced;
    if (result == 0 && w->verify) {
        veskal_xoshiro_seed(&g, w->seed); /* the read-back replays the same data */
        result = wipe_read_pass(w, &g);
    }
    return result;
}

} // namespace

/* ---- shared pieces ------------------------------------------------------- */

int veskal_raw_hold_exclusively(veskal_run_state *run)
{
    const char *target = run->settings->target;
    struct stat before;
    if (fstat(run->fd, &before) != 0 || !S_ISBLK(before.st_mode))
        return 0;
    /* Our own shared descriptor goes first, so an exclusive one made by the
     * common open never stands in the way. */
    close(run->fd);
    run->fd = -1;
    int fd = open(target, O_RDWR | O_EXCL | O_CLOEXEC);
    if (fd < 0) {
        std::fprintf(run->err, "veskal: %s: %s\n", target, veskal_result_text(veskal_errno_result(errno)));
        return VESKAL_EXIT_ERROR;
    }
    struct stat after;
    if (fstat(fd, &after) != 0 || !S_ISBLK(after.st_mode) || after.st_rdev != before.st_rdev) {
        close(fd);
        std::fprintf(run->err, "veskal: %s: %s\n", target, veskal_result_text(NTFS_ENXIO));
        return VESKAL_EXIT_ERROR;
    }
    run->fd = fd;
    return 0;
}

void veskal_readback_begin(veskal_readback *rb, int fd, uint8_t *buffer, size_t capacity)
{
    std::memset(rb, 0, sizeof *rb);
    rb->fd = fd;
    rb->buffer = buffer;
    rb->capacity = capacity;
    rb->saved_flags = fcntl(fd, F_GETFL);
    struct stat st;
    if (fstat(fd, &st) != 0)
        return;
    if (S_ISBLK(st.st_mode)) {
        uint32_t align = file_device_sector_size(fd);
        bool usable = align >= 512 && align <= VESKAL_RAW_ALIGN && (align & (align - 1)) == 0 &&
                      capacity >= VESKAL_RAW_UNIT + 2 * static_cast<size_t>(align);
        if (usable && rb->saved_flags >= 0 && fcntl(fd, F_SETFL, rb->saved_flags | O_DIRECT) == 0) {
            rb->direct = true;
            rb->align = align;
            return;
        }
    }
    /* Written pages are clean after the caller's fsync: dropping them makes
     * the reads go to the medium. */
    posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
}

int veskal_readback_read(veskal_readback *rb, uint64_t offset, size_t length, const uint8_t **data,
                         bool *short_read)
{
    *short_read = false;
    if (!rb->direct) {
        if (length > rb->capacity)
            return NTFS_EINVAL;
        *data = rb->buffer;
        return read_full(rb->fd, offset, rb->buffer, length, short_read);
    }
    uint64_t a = rb->align;
    uint64_t from = offset / a * a;
    uint64_t to = (offset + length + a - 1) / a * a;
    if (to - from > rb->capacity)
        return NTFS_EINVAL;
    int rc = read_full(rb->fd, from, rb->buffer, static_cast<size_t>(to - from), short_read);
    *data = rb->buffer + (offset - from);
    return rc;
}

void veskal_readback_end(veskal_readback *rb)
{
    if (rb->direct)
        fcntl(rb->fd, F_SETFL, rb->saved_flags);
    rb->direct = false;
}

void veskal_xoshiro_seed(veskal_xoshiro *g, const uint8_t seed[32])
{
    for (int i = 0; i < 4; i++)
        std::memcpy(&g->s[i], seed + 8 * i, 8);
    if ((g->s[0] | g->s[1] | g->s[2] | g->s[3]) == 0)
        g->s[0] = 0x9E3779B97F4A7C15ull;
}

uint64_t veskal_xoshiro_next(veskal_xoshiro *g)
{
    uint64_t *s = g->s;
    uint64_t x = s[1] * 5;
    uint64_t result = ((x << 7) | (x >> 57)) * 9;
    uint64_t t = s[1] << 17;
    s[2] ^= s[0];
    s[3] ^= s[1];
    s[1] ^= s[2];
    s[0] ^= s[3];
    s[2] ^= t;
    s[3] = (s[3] << 45) | (s[3] >> 19);
    return result;
}

/* ---- commands ------------------------------------------------------------ */

int veskal_cmd_clone(veskal_run_state *run)
{
    const veskal_settings *s = run->settings;
    clone_state c;
    std::memset(&c, 0, sizeof c);
    c.run = run;
    c.dest.name = s->argv[0];
    c.dest.fd = -1;
    c.verify = s->argc >= 2 && std::strcmp(s->argv[1], "verify") == 0;
    veskal_progress_init(&c.pass.progress, s);

    struct stat source;
    if (fstat(run->fd, &source) != 0) {
        std::fprintf(run->err, "veskal: %s: %s\n", s->target, veskal_result_text(veskal_errno_result(errno)));
        return VESKAL_EXIT_ERROR;
    }
    int code = open_destination(run, source, &c.dest);
    if (code == 0) {
        c.held_back = run->target_size > UNIT && c.dest.device;
        c.data = alloc_aligned(UNIT);
        c.back = alloc_aligned(READBACK_CAPACITY);
        if (!c.data || !c.back) {
            std::fprintf(run->err, "veskal: out of memory\n");
            code = VESKAL_EXIT_ERROR;
        }
    }
    if (code == 0)
        code = clone_copy(&c);
    if (code == 0 && c.verify)
        code = clone_verify(&c);
    map_end(&c.pass);
    std::free(c.data);
    std::free(c.back);
    if (c.dest.owned && c.dest.fd >= 0 && close(c.dest.fd) != 0 && code == 0) {
        std::fprintf(run->err, "veskal: %s: %s\n", c.dest.name, veskal_result_text(veskal_errno_result(errno)));
        code = VESKAL_EXIT_ERROR;
    }
    if (code != 0)
        return code;
    std::fprintf(run->out, "copied %llu bytes from %s to %s%s\n", static_cast<ull>(run->target_size), s->target,
                 c.dest.name, c.verify ? " and verified them" : "");
    return std::fflush(run->out) == 0 ? VESKAL_EXIT_OK : VESKAL_EXIT_ERROR;
}

int veskal_cmd_wipe(veskal_run_state *run)
{
    const veskal_settings *s = run->settings;
    wipe_job w;
    std::memset(&w, 0, sizeof w);
    for (int i = 0; i < s->argc; i++) {
        const char *word = s->argv[i];
        if (std::strcmp(word, "random") == 0) {
            w.random = true;
        } else if (std::strcmp(word, "verify") == 0) {
            w.verify = true;
        } else if (std::strcmp(word, "zero") != 0) {
            veskal_usage(run->err);
            return VESKAL_EXIT_USAGE;
        }
    }
    if (!s->erase) {
        std::fprintf(run->err, "veskal: wipe overwrites all of %s. Pass --erase to confirm.\n", s->target);
        return VESKAL_EXIT_USAGE;
    }
    /* An offset at or past the end would wipe nothing and still say done. */
    if (s->offset_given && run->volume_offset >= run->target_size) {
        std::fprintf(run->err, "veskal: offset is past the end of %s\n", s->target);
        return VESKAL_EXIT_ERROR;
    }
    int code = veskal_raw_hold_exclusively(run);
    if (code != 0)
        return code;

    w.fd = run->fd;
    w.start = run->volume_offset;
    w.end = run->target_size;
    veskal_progress_init(&w.pass.progress, s);
    int result = wipe_range(&w, s);
    map_end(&w.pass);
    std::free(w.data);
    std::free(w.back);
    std::memset(w.seed, 0, sizeof w.seed);

    if (result == WIPE_STOPPED && w.written) {
        std::fprintf(run->err, "veskal: stopped. All of %s was overwritten; the check was not finished.\n",
                     s->target);
        return VESKAL_EXIT_STOPPED;
    }
    if (result == WIPE_STOPPED) {
        std::fprintf(run->err, "veskal: stopped. Part of %s was overwritten, the rest was not.\n", s->target);
        return VESKAL_EXIT_STOPPED;
    }
    if (result == WIPE_MISMATCH) {
        std::fprintf(run->err,
                     "veskal: verification failed: byte %llu of %s does not read back as written. The drive may "
                     "be failing.\n",
                     static_cast<ull>(w.first_bad), s->target);
        return VESKAL_EXIT_ERROR;
    }
    if (result < 0) {
        std::fprintf(run->err, "veskal: wipe failed: %s\n", veskal_result_text(result));
        return VESKAL_EXIT_ERROR;
    }
    std::fprintf(run->out, "wiped %s with %s%s\n", s->target, w.random ? "random data" : "zeroes",
                 w.verify ? " and read it back" : "");
    return std::fflush(run->out) == 0 ? VESKAL_EXIT_OK : VESKAL_EXIT_ERROR;
}
