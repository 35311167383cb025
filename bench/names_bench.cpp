/*
 * names_bench.cpp -- many names through the engine API, for scripts/bench:
 *
 *   names_bench one-folder IMAGE N
 *       inserts N names into one new folder, then removes them all; prints
 *       "insert SECONDS FIRST LAST" and "remove SECONDS FIRST LAST", where
 *       FIRST and LAST are the seconds of the first and the last tenth
 *       (equal when the cost per name stays flat as the folder grows),
 *       each followed by the index counters (splits, whole-index
 *       rewrites, collapses, replacements) so far.
 *   names_bench make-tree IMAGE FOLDERS FILES
 *       fills a volume with FOLDERS folders of FILES small files each (the
 *       volume the listing, walking and deleted-scan comparisons read).
 *   names_bench remove-every IMAGE FOLDERS FILES K
 *       removes every K-th file of such a tree (the deleted files).
 *
 * IMAGE is an empty or make-tree volume; it is written in place.
 */
#include "file_device.h"
#include "ntfs.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace {

double now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

struct Volume {
    int fd = -1;
    file_device ctx{};
    ntfs_device dev{};
    ntfs_volume *vol = nullptr;

    bool open(const char *path)
    {
        fd = ::open(path, O_RDWR | O_CLOEXEC);
        uint64_t size = 0;
        if (fd < 0 || file_device_size(fd, &size) < 0)
            return false;
        file_device_init(&ctx, fd, 0, size, 512, true, &dev);
        int rc = ntfs_mount(&dev, 0, &vol);
        if (rc < 0)
            std::fprintf(stderr, "names_bench: %s: %s\n", path, ntfs_strerror(rc));
        return rc == 0;
    }
    bool close()
    {
        int rc = vol ? ntfs_unmount(vol) : 0;
        vol = nullptr;
        if (fd >= 0)
            ::close(fd);
        fd = -1;
        return rc == 0;
    }
};

int fail(const char *what, int rc)
{
    std::fprintf(stderr, "names_bench: %s: %s\n", what, ntfs_strerror(rc));
    return 1;
}

void file_name(char *buf, size_t n, int i)
{
    std::snprintf(buf, n, "file_%06d_with_a_longer_name.txt", i);
}

/* The index counters so far (they only grow). */
void print_ix_stats(const char *when)
{
    ntfs_ix_stats st;
    ntfs_ix_stats_get(&st);
    std::printf("index %s: splits %llu rewrites %llu collapses %llu replacements %llu\n", when,
                (unsigned long long)st.splits, (unsigned long long)st.rewrites, (unsigned long long)st.collapses,
                (unsigned long long)st.replacements);
}

int one_folder(const char *image, int n)
{
    Volume v;
    if (!v.open(image))
        return 1;
    uint64_t dir = 0;
    int rc = ntfs_create(v.vol, NTFS_ROOT_RECORD, "big", 1, &dir);
    if (rc < 0)
        return fail("mkdir", rc);
    char name[64];
    std::vector<double> marks;
    int tenth = n / 10 > 0 ? n / 10 : 1;
    double start = now();
    for (int i = 0; i < n; i++) {
        if (i % tenth == 0)
            marks.push_back(now());
        uint64_t record = 0;
        file_name(name, sizeof name, i);
        rc = ntfs_create(v.vol, dir, name, 0, &record);
        if (rc < 0)
            return fail(name, rc);
    }
    rc = ntfs_sync(v.vol);
    if (rc < 0)
        return fail("sync", rc);
    double end = now();
    marks.push_back(end);
    std::printf("insert %.4f %.4f %.4f\n", end - start, marks[1] - marks[0], marks.back() - marks[marks.size() - 2]);
    print_ix_stats("after the inserts");
    marks.clear();
    start = now();
    /* Removed in the order they were made, from the front of the index. */
    for (int i = 0; i < n; i++) {
        if (i % tenth == 0)
            marks.push_back(now());
        file_name(name, sizeof name, i);
        rc = ntfs_unlink(v.vol, dir, name);
        if (rc < 0)
            return fail(name, rc);
    }
    rc = ntfs_sync(v.vol);
    if (rc < 0)
        return fail("sync", rc);
    end = now();
    marks.push_back(end);
    std::printf("remove %.4f %.4f %.4f\n", end - start, marks[1] - marks[0], marks.back() - marks[marks.size() - 2]);
    print_ix_stats("after the removals");
    return v.close() ? 0 : 1;
}

int make_tree(const char *image, int folders, int files)
{
    Volume v;
    if (!v.open(image))
        return 1;
    char name[64], text[96];
    for (int d = 0; d < folders; d++) {
        uint64_t dir = 0;
        std::snprintf(name, sizeof name, "folder_%04d", d);
        int rc = ntfs_create(v.vol, NTFS_ROOT_RECORD, name, 1, &dir);
        if (rc < 0)
            return fail(name, rc);
        for (int i = 0; i < files; i++) {
            uint64_t record = 0;
            file_name(name, sizeof name, i);
            rc = ntfs_create(v.vol, dir, name, 0, &record);
            if (rc < 0)
                return fail(name, rc);
            int length = std::snprintf(text, sizeof text, "file %d of folder %d, a few bytes of text\n", i, d);
            int64_t written = ntfs_write(v.vol, record, 0, text, (uint64_t)length);
            if (written != length)
                return fail(name, written < 0 ? (int)written : NTFS_EIO);
        }
    }
    return v.close() ? 0 : 1;
}

int remove_every(const char *image, int folders, int files, int k)
{
    Volume v;
    if (!v.open(image))
        return 1;
    char name[64];
    for (int d = 0; d < folders; d++) {
        uint64_t dir = 0;
        std::snprintf(name, sizeof name, "/folder_%04d", d);
        int rc = ntfs_path_lookup(v.vol, name, &dir);
        if (rc < 0)
            return fail(name, rc);
        for (int i = 0; i < files; i += k) {
            file_name(name, sizeof name, i);
            rc = ntfs_unlink(v.vol, dir, name);
            if (rc < 0)
                return fail(name, rc);
        }
    }
    return v.close() ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 4 && std::strcmp(argv[1], "one-folder") == 0)
        return one_folder(argv[2], std::atoi(argv[3]));
    if (argc == 5 && std::strcmp(argv[1], "make-tree") == 0)
        return make_tree(argv[2], std::atoi(argv[3]), std::atoi(argv[4]));
    if (argc == 6 && std::strcmp(argv[1], "remove-every") == 0)
        return remove_every(argv[2], std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]));
    std::fprintf(stderr, "usage: names_bench one-folder IMAGE N | make-tree IMAGE FOLDERS FILES |"
                         " remove-every IMAGE FOLDERS FILES K\n");
    return 2;
}
