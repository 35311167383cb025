/*
 * veskal_browse.cpp -- the commands that look at a mounted volume: info,
 * ls, stat, and cat and get, which copy a file's data out.
 */
#include "veskal.h"
#include "veskal_maint.h"

#include "fd_io.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Carries out the reading commands on the mounted volume in run->vol. Apart from info, each
// resolves its path to a record number with ntfs_path_lookup and works by record from then on. ls
// gathers a folder through the ls_collect callback into an ls_list, prints the entries and, when
// asked, goes down into subfolders by recursion; cat and get share copy_out, which moves the data
// piece by piece until a read gives nothing. Errors mostly travel back as negative results for the
// caller to report, and veskal_stop is polled between entries and between pieces so that long work
// can be ended.
enum : uint64_t { PIECE = 1u << 20 }; /* bytes read and written at a time by cat and get */
// Bounds the recursion of ls_folder, and with it the stack, even when damaged folders lead back to
// each other. The starting folder has depth 0, so folders down to depth 128 are listed and
// anything below ends the listing.
enum : int { LS_MAX_DEPTH = 128 };

/* ---- ls ------------------------------------------------------------------ */

struct ls_entry {
    // A separate allocation owned by the list and released by ls_list_free.
    char *name;
    uint64_t record;
    bool dir;
};

// Entries of one folder, in the order ntfs_readdir hands them over. The first count items are
// complete, each with a name. error keeps a failure inside the callback, which can itself only ask
// for the walk to stop.
struct ls_list {
    ls_entry *items;
    size_t count;
    size_t capacity;
    int error;
};

// Also resets the list to empty, so that freeing it a second time does no harm.
void ls_list_free(ls_list *list)
{
    for (size_t i = 0; i < list->count; i++)
        std::free(list->items[i].name);
    std::free(list->items);
    *list = ls_list{};
}

// Callback of ntfs_readdir: 0 asks for the next entry, 1 stops the walk after list->error has been
// set. The entry's name is copied with a zero added, because it comes with a length and must
// outlive the call.
int ls_collect(void *user, const ntfs_dirent *entry, char *, uint64_t)
{
    ls_list *list = static_cast<ls_list *>(user);
    if (list->count == list->capacity) {
        // Room starts at 64 entries and doubles, 64, 128, 256, so that large folders need few
        // reallocations.
        size_t capacity = list->capacity ? list->capacity * 2 : 64;
        ls_entry *items = static_cast<ls_entry *>(std::realloc(list->items, capacity * sizeof *items));
        if (!items) {
            list->error = NTFS_ENOMEM;
            return 1;
        }
        // Stored only once realloc has succeeded; on failure the old array is still in the list,
        // and ls_list_free can release it.
        list->items = items;
        list->capacity = capacity;
    }
    char *name = static_cast<char *>(std::malloc(entry->name_length + 1));
    if (!name) {
        list->error = NTFS_ENOMEM;
        return 1;
    }
    std::memcpy(name, entry->name, entry->name_length);
    name[entry->name_length] = 0;
    // count goes up only here, after the name exists, so a failed allocation leaves no half-made
    // item behind.
    list->items[list->count++] = ls_entry{name, entry->record, entry->kind == NTFS_KIND_DIR};
    return 0;
}

/* path + separator + name, in a new buffer (null when memory runs out). */
char *join_path(const char *path, const char *separator, const char *name)
{
    size_t a = std::strlen(path), b = std::strlen(separator), c = std::strlen(name);
    char *joined = static_cast<char *>(std::malloc(a + b + c + 1));
    if (!joined)
        return nullptr;
    std::memcpy(joined, path, a);
    std::memcpy(joined + a, separator, b);
    // Copies c + 1 bytes, which brings the terminating zero along.
    std::memcpy(joined + a + b, name, c + 1);
    return joined;
}

// Writes the columns in front of the name and ends without a newline, which the caller adds after
// the name.
void ls_long_prefix(veskal_run_state *run, const ls_entry &e)
{
    ntfs_stat st;
    int rc = ntfs_getattr(run->vol, e.record, &st);
    if (rc < 0) {
        // A record that cannot be read still gets its line, with the reason in place of the time.
        // The field is 28 wide because a formatted time is: 19 characters of date and time, 8 for
        // the point and seven digits, and the Z.
        std::fprintf(run->out, "%10llu ? %12s %-28s ", static_cast<unsigned long long>(e.record), "?",
                     veskal_result_text(rc));
        return;
    }
    // The folder test comes first, so a folder that is also a reparse point shows as "d"; "l" is
    // left for other reparse points.
    char kind = st.kind == NTFS_KIND_DIR ? 'd' : (st.flags & NTFS_STAT_REPARSE) ? 'l' : '-';
    char when[64];
    veskal_format_ntfs_time(st.ntfs_times[1], when, sizeof when);
    std::fprintf(run->out, "%10llu %c %12llu %s ", static_cast<unsigned long long>(e.record), kind,
                 static_cast<unsigned long long>(st.size), when);
}

/* Lists the folder record (reached as path) at the given depth. A folder
 * below that cannot be read is told once and the listing goes on past it
 * (*failed is set); what ends the whole listing is answered. */
int ls_folder(veskal_run_state *run, const char *path, uint64_t record, int depth, bool *failed)
{
    ls_list list = {};
    int rc = ntfs_readdir(run->vol, record, 0, ls_collect, &list);
    // The callback's own error replaces whatever ntfs_readdir answered for the stopped walk.
    if (list.error)
        rc = list.error;
    /* What a damaged index gave before the damage is still listed. */
    int own = rc;
    // The loop below runs only while rc is 0, so a read error is put aside in own and answered at
    // the end. Running out of memory is the exception and skips the printing.
    if (rc != NTFS_ENOMEM)
        rc = 0;
    size_t length = std::strlen(path);
    // Keeps a path that ends in a slash from getting a second one: "/" gives "/a", and "/docs"
    // gives "/docs/a".
    const char *separator = length > 0 && path[length - 1] == '/' ? "" : "/";
    for (size_t i = 0; rc == 0 && i < list.count; i++) {
        if (veskal_stop) {
            rc = NTFS_ECANCELED;
            break;
        }
        const ls_entry &e = list.items[i];
        if (run->ls_long)
            ls_long_prefix(run, e);
        if (!run->ls_recursive) {
            std::fprintf(run->out, "%s%s\n", e.name, e.dir ? "/" : "");
            continue;
        }
        std::fprintf(run->out, "%s%s%s%s\n", path, separator, e.name, e.dir ? "/" : "");
        if (!e.dir)
            continue;
        if (depth >= LS_MAX_DEPTH) {
            std::fprintf(run->err, "veskal: directory nesting too deep at %s%s%s\n", path, separator, e.name);
            rc = NTFS_ELOOP;
            break;
        }
        char *sub = join_path(path, separator, e.name);
        if (!sub) {
            rc = NTFS_ENOMEM;
            break;
        }
        /* The entry's own record, not a lookup of its name: the listing
         * goes where the index points even when names collide by case. */
        int sub_rc = ls_folder(run, sub, e.record, depth + 1, failed);
        // Cancelling ends the loop without a message at this level. A folder that merely failed to
        // read leaves rc at 0, so its siblings are still listed.
        if (sub_rc == NTFS_ECANCELED) {
            rc = sub_rc;
        } else if (sub_rc == NTFS_ENOMEM || sub_rc == NTFS_ELOOP) {
            /* These end the whole listing, told at every level on the way out. */
            std::fprintf(run->err, "veskal: %s: %s\n", sub, veskal_result_text(sub_rc));
            rc = sub_rc;
        } else if (sub_rc < 0) {
            std::fprintf(run->err, "veskal: %s: %s\n", sub, veskal_result_text(sub_rc));
            *failed = true;
        }
        std::free(sub);
    }
    ls_list_free(&list);
    // An error that ended the loop wins; otherwise the folder's own read error goes up, and the
    // caller prints it with the path.
    return rc < 0 ? rc : own;
}

/* ---- cat and get ------------------------------------------------------- */

/* Copies the unnamed data of record to fd (or, when fd is -1, to stream). */
int copy_out(veskal_run_state *run, uint64_t record, int fd, FILE *stream)
{
    uint8_t *buffer = static_cast<uint8_t *>(std::malloc(PIECE));
    if (!buffer)
        return NTFS_ENOMEM;
    int rc = 0;
    // The offset moves by what was actually read, not by PIECE, so short reads leave no gap. A
    // read of 0 bytes is the end of the data.
    for (uint64_t offset = 0;;) {
        if (veskal_stop) {
            rc = NTFS_ECANCELED;
            break;
        }
        int64_t n = ntfs_read(run->vol, record, offset, buffer, PIECE);
        if (n < 0) {
            rc = static_cast<int>(n);
            break;
        }
        if (n == 0)
            break;
        if (fd >= 0) {
            /* A stop signal ends a write held up by a slow reader. */
            rc = fd_write_all(fd, buffer, static_cast<uint64_t>(n), &veskal_stop);
            // fd_write_all answers a negative errno value, which is turned into the tool's own
            // result codes here.
            rc = rc < 0 ? veskal_errno_result(-rc) : 0;
        } else if (std::fwrite(buffer, 1, static_cast<size_t>(n), stream) != static_cast<size_t>(n)) {
            rc = NTFS_EIO;
        }
        if (rc < 0)
            break;
        offset += static_cast<uint64_t>(n);
    }
    std::free(buffer);
    return rc;
}

} // namespace

void veskal_format_time(int64_t unix_ns, char *buffer, size_t capacity)
{
    int64_t seconds = unix_ns / 1000000000;
    int64_t fraction = unix_ns % 1000000000;
    // Division rounds toward zero, so times before 1970 can leave a negative remainder. For -1 ns
    // the parts are 0 and -1; borrowing a second makes them -1 and 999999999, printed as
    // 1969-12-31T23:59:59.9999999Z.
    if (fraction < 0) {
        fraction += 1000000000;
        seconds -= 1;
    }
    time_t t = static_cast<time_t>(seconds);
    struct tm tm;
    char date[64];
    if (!gmtime_r(&t, &tm) || std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &tm) == 0) {
        std::snprintf(buffer, capacity, "?");
        return;
    }
    // Seven digits are the 100 ns steps NTFS stores; the last two digits of the nanoseconds are
    // cut off, not rounded.
    std::snprintf(buffer, capacity, "%s.%07dZ", date, static_cast<int>(fraction / 100));
}

void veskal_format_ntfs_time(uint64_t ntfs_time, char *buffer, size_t capacity)
{
    /* 100 ns units since 1601: whole seconds keep every stored time in range. */
    int64_t seconds = static_cast<int64_t>(ntfs_time / 10000000) - 11644473600ll;
    // The remainder of an unsigned value cannot be negative, so no borrowing is needed here. One
    // step before 1970, 116444735999999999, gives -1 seconds and 9999999.
    int fraction = static_cast<int>(ntfs_time % 10000000);
    time_t t = static_cast<time_t>(seconds);
    struct tm tm;
    char date[64];
    if (!gmtime_r(&t, &tm) || std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &tm) == 0) {
        std::snprintf(buffer, capacity, "?");
        return;
    }
    std::snprintf(buffer, capacity, "%s.%07dZ", date, fraction);
}

int veskal_cmd_info(veskal_run_state *run)
{
    ntfs_statfs_info si;
    int rc = ntfs_statfs(run->vol, &si);
    if (rc < 0)
        return rc;
    FILE *out = run->out;
    typedef unsigned long long ull;
    std::fprintf(out, "label:             %s\n", si.label);
    std::fprintf(out, "serial:            %016llx\n", static_cast<ull>(si.serial));
    std::fprintf(out, "ntfs version:      %u.%u\n", si.major, si.minor);
    std::fprintf(out, "volume offset:     %llu\n", static_cast<ull>(run->volume_offset));
    std::fprintf(out, "sector size:       %u\n", si.sector_size);
    std::fprintf(out, "cluster size:      %u\n", si.cluster_size);
    std::fprintf(out, "mft record size:   %u\n", si.record_size);
    std::fprintf(out, "index block size:  %u\n", si.index_block_size);
    std::fprintf(out, "total clusters:    %llu\n", static_cast<ull>(si.clusters));
    std::fprintf(out, "free clusters:     %llu\n", static_cast<ull>(si.free_clusters));
    std::fprintf(out, "total bytes:       %llu\n", static_cast<ull>(si.clusters * si.cluster_size));
    std::fprintf(out, "free bytes:        %llu\n", static_cast<ull>(si.free_clusters * si.cluster_size));
    std::fprintf(out, "dirty:             %s\n", (si.volume_flags & 1) ? "yes" : "no");
    return 0;
}

int veskal_cmd_ls(veskal_run_state *run)
{
    uint64_t record = 0;
    int rc = ntfs_path_lookup(run->vol, run->ls_path, &record);
    if (rc < 0)
        return rc;
    bool failed = false;
    rc = ls_folder(run, run->ls_path, record, 0, &failed);
    // The messages for the failed subfolders are already printed by ls_folder; what is left is to
    // make the exit code show that the listing is incomplete.
    if (rc == 0 && failed)
        return veskal_told(VESKAL_EXIT_ERROR);
    return rc;
}

int veskal_cmd_stat(veskal_run_state *run)
{
    const char *path = run->settings->argv[0];
    uint64_t record = 0;
    int rc = ntfs_path_lookup(run->vol, path, &record);
    if (rc < 0)
        return rc;
    ntfs_stat st;
    rc = ntfs_getattr(run->vol, record, &st);
    if (rc < 0)
        return rc;
    FILE *out = run->out;
    typedef unsigned long long ull;
    uint32_t a = st.dos_attributes;
    std::fprintf(out, "path:        %s\n", path);
    std::fprintf(out, "inode:       %llu (sequence %u)\n", static_cast<ull>(st.record), st.sequence);
    std::fprintf(out, "type:        %s\n", st.kind == NTFS_KIND_DIR ? "directory" : "file");
    std::fprintf(out, "size:        %llu\n", static_cast<ull>(st.size));
    std::fprintf(out, "allocated:   %llu\n", static_cast<ull>(st.allocated));
    std::fprintf(out, "links:       %u\n", st.links);
    // The raw value is printed in full because only three of its bits are given names here.
    std::fprintf(out, "attributes:  0x%08x%s%s%s\n", a, (a & 1) ? " readonly" : "", (a & 2) ? " hidden" : "",
                 (a & 4) ? " system" : "");
    std::fprintf(out, "flags:      %s%s%s%s\n", (st.flags & NTFS_STAT_COMPRESSED) ? " compressed" : "",
                 (st.flags & NTFS_STAT_ENCRYPTED) ? " encrypted" : "", (st.flags & NTFS_STAT_SPARSE) ? " sparse" : "",
                 (st.flags & NTFS_STAT_REPARSE) ? " reparse" : "");
    if (st.flags & NTFS_STAT_REPARSE)
        std::fprintf(out, "reparse tag: 0x%08x\n", st.reparse_tag);
    uint64_t parent = 0;
    // A parent that cannot be found only drops this line; the rest of the report still stands.
    if (ntfs_get_parent(run->vol, record, &parent) == 0)
        std::fprintf(out, "parent:      %llu\n", static_cast<ull>(parent));
    char when[64];
    veskal_format_ntfs_time(st.ntfs_times[0], when, sizeof when);
    std::fprintf(out, "created:     %s\n", when);
    veskal_format_ntfs_time(st.ntfs_times[1], when, sizeof when);
    std::fprintf(out, "modified:    %s\n", when);
    veskal_format_ntfs_time(st.ntfs_times[2], when, sizeof when);
    std::fprintf(out, "changed:     %s\n", when);
    veskal_format_ntfs_time(st.ntfs_times[3], when, sizeof when);
    std::fprintf(out, "accessed:    %s\n", when);
    return 0;
}

int veskal_cmd_cat(veskal_run_state *run)
{
    uint64_t record = 0;
    int rc = ntfs_path_lookup(run->vol, run->settings->argv[0], &record);
    if (rc < 0)
        return rc;
    /* Whatever the stream holds goes out first; the data then goes straight
     * to its descriptor (a stream without one, as tests use, takes it too). */
    if (std::fflush(run->out) != 0)
        return NTFS_EIO;
    return copy_out(run, record, fileno(run->out), run->out);
}

int veskal_cmd_get(veskal_run_state *run)
{
    uint64_t record = 0;
    int rc = ntfs_path_lookup(run->vol, run->settings->argv[0], &record);
    if (rc < 0)
        return rc;
    // Opened after the lookup, since O_TRUNC empties an existing target: a wrong source path
    // leaves that file as it was.
    int fd = open(run->settings->argv[1], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return veskal_errno_result(errno);
    rc = copy_out(run, record, fd, nullptr);
    // close can be the first call to report a failed write, so its result counts, but it does not
    // replace an earlier error from the copy. It runs in either case, which releases the
    // descriptor.
    if (close(fd) != 0 && rc == 0)
        rc = veskal_errno_result(errno);
    return rc;
}
