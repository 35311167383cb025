/*
 * sync_plan_bench.cpp -- planning a two-way sync of 100,000 files per
 * side (in 1,000 folders) against a state of the same size, with a few
 * hundred edits, deletions and new files on each side.
 *
 * Reports the time per plan and, measured once in a child process, how
 * far planning raises the process's peak resident memory above what the
 * three input texts already take.
 */
#include "sync_plan.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

struct Inputs {
    std::string state, a, b;
};

void add(std::string &text, const std::string &line)
{
    if (!text.empty())
        text += '\n';
    text += line;
}

Inputs makeInputs(int files)
{
    Inputs in;
    const int perFolder = 100;
    char path[128], key[128];
    for (int f = 0; f < files / perFolder; f++) {
        snprintf(path, sizeof path, "Projects/Folder %04d", f);
        snprintf(key, sizeof key, "projects/folder %04d", f);
        add(in.state, std::string(key) + "\td\t0\t0\t0\t0");
        add(in.a, std::string(key) + "\td\t0\t0\t" + path);
        add(in.b, std::string(key) + "\td\t0\t0\t" + path);
    }
    for (int i = 0; i < files; i++) {
        snprintf(path, sizeof path, "Projects/Folder %04d/Report %06d.TXT", i / perFolder, i);
        snprintf(key, sizeof key, "projects/folder %04d/report %06d.txt", i / perFolder, i);
        const long long size = 1000 + i % 5000, mtime = 1700000000 + i;
        add(in.state, std::string(key) + "\tf\t" + std::to_string(size) + "\t" + std::to_string(mtime) + "\t" +
                          std::to_string(size) + "\t" + std::to_string(mtime));
        long long sizeA = size, mtimeA = mtime, sizeB = size, mtimeB = mtime;
        bool onA = true, onB = true;
        if (i % 100 == 1)
            sizeA += 7, mtimeA += 600; /* edited on A */
        if (i % 100 == 2)
            sizeB += 9, mtimeB += 900; /* edited on B */
        if (i % 200 == 3)
            onB = false; /* deleted on B */
        if (i % 200 == 4)
            onA = false; /* deleted on A */
        if (i % 500 == 5)
            sizeA += 1, mtimeA += 60, sizeB += 2, mtimeB += 120; /* conflict */
        if (onA)
            add(in.a, std::string(key) + "\tf\t" + std::to_string(sizeA) + "\t" + std::to_string(mtimeA) + "\t" + path);
        if (onB)
            add(in.b, std::string(key) + "\tf\t" + std::to_string(sizeB) + "\t" + std::to_string(mtimeB) + "\t" + path);
    }
    /* New files on each side (not counted in the 100,000). */
    for (int i = 0; i < files / 200; i++) {
        snprintf(path, sizeof path, "Incoming/New %06d.bin", i);
        snprintf(key, sizeof key, "incoming/new %06d.bin", i);
        add(i % 2 ? in.a : in.b, std::string(key) + "\tf\t4096\t1700100000\t" + path);
    }
    return in;
}

long peakKiB()
{
    struct rusage ru;
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_maxrss;
}

/* The rise of the peak resident size while planning, in a fresh child so
 * that earlier runs do not hide it. */
long planningPeakKiB(int files)
{
    int fds[2];
    if (pipe(fds) != 0)
        return -1;
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        Inputs in = makeInputs(files);
        long before = peakKiB();
        char *out = nullptr;
        sync_plan_counts counts;
        corvane_sync_plan(in.state.c_str(), in.a.c_str(), in.b.c_str(), "2026-03-01", &out, &counts);
        long rise = peakKiB() - before;
        corvane_sync_free(out);
        ssize_t ignored = write(fds[1], &rise, sizeof rise);
        (void)ignored;
        _exit(0);
    }
    close(fds[1]);
    long rise = -1;
    if (read(fds[0], &rise, sizeof rise) != static_cast<ssize_t>(sizeof rise))
        rise = -1;
    close(fds[0]);
    waitpid(pid, nullptr, 0);
    return rise;
}

void BM_PlanSync(benchmark::State &state)
{
    const int files = static_cast<int>(state.range(0));
    Inputs in = makeInputs(files);
    sync_plan_counts counts{};
    size_t planBytes = 0;
    for (auto _ : state) {
        char *out = nullptr;
        int rc = corvane_sync_plan(in.state.c_str(), in.a.c_str(), in.b.c_str(), "2026-03-01", &out, &counts);
        if (rc != 0) {
            state.SkipWithError("planning failed");
            break;
        }
        planBytes = strlen(out);
        benchmark::DoNotOptimize(out);
        corvane_sync_free(out);
    }
    state.counters["inputMiB"] =
        static_cast<double>(in.state.size() + in.a.size() + in.b.size()) / (1024.0 * 1024.0);
    state.counters["planKiB"] = static_cast<double>(planBytes) / 1024.0;
    state.counters["actions"] = counts.toA + counts.toB + counts.trashA + counts.trashB + counts.conflicts +
                                counts.folders;
    state.counters["peakRiseMiB"] = static_cast<double>(planningPeakKiB(files)) / 1024.0;
}

} // namespace

BENCHMARK(BM_PlanSync)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK_MAIN();
