/*
 * readdir_bench.cpp -- what listing a large folder costs: a whole listing
 * of folders of 1,000, 10,000 and 100,000 names (the time per name must
 * stay flat: linear, not quadratic), the same listing taken in pages that
 * resume where the previous one stopped, and name lookups in those folders.
 *
 * The volume is made once through the ntfs-3g mount (the 100,000 files take
 * a while) and kept in <build>/bench-images/readdir.img for later runs.
 *
 *   cmake --build build --target readdir_bench && build/bin/readdir_bench
 */
#include "ntfs.h"
#include "ntfs_image.h"
#include "test_devices.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

const int kSizes[] = {1000, 10000, 100000};

std::string folder_name(int n) { return "/n" + std::to_string(n); }

std::string file_name(int i)
{
    char buf[48];
    std::snprintf(buf, sizeof buf, "entry_%06d_of_a_large_folder.txt", i);
    return buf;
}

/* Makes the volume: one folder per size, each with that many empty files. */
bool make_volume(const std::string &path)
{
    std::string tmp = path + ".tmp";
    MkntfsOptions o;
    o.size = 1ull << 30;
    o.label = "Readdir";
    if (!make_ntfs_image(tmp, o))
        return false;
    {
        NtfsMount m(tmp, path + ".mnt");
        if (!m.ok())
            return false;
        for (int n : kSizes) {
            std::string dir = m.path() + folder_name(n);
            if (mkdir(dir.c_str(), 0755) != 0)
                return false;
            for (int i = 0; i < n; i++) {
                int fd = open((dir + "/" + file_name(i)).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
                if (fd < 0 || close(fd) != 0)
                    return false;
            }
            std::fprintf(stderr, "readdir_bench: made %s (%d names)\n", folder_name(n).c_str(), n);
        }
        if (!m.unmount())
            return false;
    }
    rmdir((path + ".mnt").c_str());
    return rename(tmp.c_str(), path.c_str()) == 0;
}

/* The volume, mounted read-only once for all benchmarks. */
struct Volume {
    FileDevice *dev = nullptr;
    ntfs_volume *vol = nullptr;
    uint64_t folder[3] = {};
    bool ok = false;

    Volume()
    {
        std::string dir = std::string(CORVANE_BINARY_DIR) + "/bench-images";
        mkdir(dir.c_str(), 0755);
        std::string path = dir + "/readdir.img";
        if (access(path.c_str(), R_OK) != 0) {
            std::fprintf(stderr, "readdir_bench: making %s through the ntfs-3g mount (once)\n", path.c_str());
            if (!have_ntfs_tools() || !have_fuse() || !make_volume(path)) {
                std::fprintf(stderr, "readdir_bench: cannot make the volume (ntfs-3g tools and FUSE needed)\n");
                return;
            }
        }
        dev = new FileDevice(path, false);
        if (!dev->ok() || ntfs_mount(dev->dev(), NTFS_MOUNT_READONLY, &vol) != 0)
            return;
        for (int i = 0; i < 3; i++)
            if (ntfs_path_lookup(vol, folder_name(kSizes[i]).c_str(), &folder[i]) != 0)
                return;
        ok = true;
    }
    uint64_t folder_of(int64_t n) const
    {
        for (int i = 0; i < 3; i++)
            if (kSizes[i] == n)
                return folder[i];
        return 0;
    }
};

Volume &volume()
{
    static Volume v;
    return v;
}

struct Counter {
    uint64_t names = 0;
    uint64_t next = 0;
    uint64_t stop_after = 0;
};

int count_name(void *user, const ntfs_dirent *e, char *, uint64_t)
{
    Counter *c = static_cast<Counter *>(user);
    c->names++;
    c->next = e->next;
    return c->stop_after && c->names >= c->stop_after ? 1 : 0;
}

/* One whole listing per iteration. */
void BM_ListFolder(benchmark::State &state)
{
    Volume &v = volume();
    if (!v.ok) {
        state.SkipWithError("no volume");
        return;
    }
    uint64_t dir = v.folder_of(state.range(0));
    for (auto _ : state) {
        Counter c;
        if (ntfs_readdir(v.vol, dir, 0, count_name, &c) != 0 || c.names != static_cast<uint64_t>(state.range(0))) {
            state.SkipWithError("listing failed");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_ListFolder)
    ->Arg(kSizes[0])
    ->Arg(kSizes[1])
    ->Arg(kSizes[2])
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

/* The whole folder in pages of 1,000 names, each page resuming at the
 * position after the previous one (as a caller serving a directory
 * stream in pieces does). */
void BM_ListFolderInPages(benchmark::State &state)
{
    Volume &v = volume();
    if (!v.ok) {
        state.SkipWithError("no volume");
        return;
    }
    uint64_t dir = v.folder_of(state.range(0));
    for (auto _ : state) {
        uint64_t total = 0, start = 0;
        for (;;) {
            Counter c;
            c.stop_after = 1000;
            if (ntfs_readdir(v.vol, dir, start, count_name, &c) != 0) {
                state.SkipWithError("listing failed");
                return;
            }
            total += c.names;
            if (c.names < c.stop_after)
                break;
            start = c.next;
        }
        if (total != static_cast<uint64_t>(state.range(0))) {
            state.SkipWithError("pages lost names");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_ListFolderInPages)
    ->Arg(kSizes[0])
    ->Arg(kSizes[1])
    ->Arg(kSizes[2])
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

/* 1,000 lookups of names spread over the folder. */
void BM_LookupNames(benchmark::State &state)
{
    Volume &v = volume();
    if (!v.ok) {
        state.SkipWithError("no volume");
        return;
    }
    int n = static_cast<int>(state.range(0));
    uint64_t dir = v.folder_of(n);
    std::vector<std::string> names;
    for (int i = 0; i < 1000; i++)
        names.push_back(file_name(static_cast<int>((static_cast<uint64_t>(i) * 7919) % static_cast<uint64_t>(n))));
    for (auto _ : state) {
        for (const std::string &name : names) {
            uint64_t rec = 0;
            if (ntfs_lookup(v.vol, dir, name.c_str(), &rec) != 0) {
                state.SkipWithError("lookup failed");
                return;
            }
            benchmark::DoNotOptimize(rec);
        }
    }
    state.SetItemsProcessed(state.iterations() * 1000);
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_LookupNames)
    ->Arg(kSizes[0])
    ->Arg(kSizes[1])
    ->Arg(kSizes[2])
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oLogN);

} // namespace

BENCHMARK_MAIN();
