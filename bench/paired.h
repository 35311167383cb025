/*
 * paired.h -- the pairing of the file tools' benches: our run and the
 * standard tools' run alternately (A B A B ...), one ratio per pair, the
 * line printed as scripts/bench prints it:
 *
 *   LABEL: A s vs B s (medians): ratio median R, min M over N pairs (target T) ok|SHORT [load L0-L1]
 *
 * and below it the processor time (user + system) of each side, median:
 * ours from this process, theirs from the programs it waited for.
 */
#ifndef CORVANE_BENCH_PAIRED_H
#define CORVANE_BENCH_PAIRED_H

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <vector>

extern char **environ;

namespace bench {

inline std::string loadNow()
{
    char buf[64] = "?";
    if (FILE *f = fopen("/proc/loadavg", "r")) {
        if (fscanf(f, "%63s", buf) != 1)
            buf[0] = '?', buf[1] = 0;
        fclose(f);
    }
    return buf;
}

/* Runs argv (searched in PATH) with stdout sent to /dev/null; its exit
 * status, -1 when it could not run. */
inline int run(const std::vector<std::string> &args)
{
    std::vector<char *> argv;
    for (const auto &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", 1 /* O_WRONLY */, 0);
    pid_t pid;
    int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0)
        return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

/* User + system seconds of this process (who = RUSAGE_SELF) or of its
 * waited-for children (RUSAGE_CHILDREN). */
inline double cpuSeconds(int who)
{
    struct rusage u;
    getrusage(who, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

inline double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

/* Times ours against theirs over pairs pairs, each side prepared untimed by
 * prepare (may be empty); false when a run failed. */
inline bool paired(const char *label, double target, int pairs, const std::function<void()> &prepare,
                   const std::function<bool()> &ours, const std::function<bool()> &theirs)
{
    std::vector<double> a, b, r, ca, cb;
    std::string l0 = loadNow();
    for (int i = 0; i < pairs; i++) {
        for (int side = 0; side < 2; side++) {
            if (prepare)
                prepare();
            double self0 = cpuSeconds(RUSAGE_SELF), children0 = cpuSeconds(RUSAGE_CHILDREN);
            auto t0 = std::chrono::steady_clock::now();
            bool ok = side == 0 ? ours() : theirs();
            double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            (side == 0 ? ca : cb)
                .push_back(side == 0 ? cpuSeconds(RUSAGE_SELF) - self0 : cpuSeconds(RUSAGE_CHILDREN) - children0);
            if (!ok) {
                fprintf(stderr, "%s: the %s run failed\n", label, side == 0 ? "first" : "second");
                return false;
            }
            (side == 0 ? a : b).push_back(s);
        }
        r.push_back(a.back() / b.back());
    }
    double med = median(r);
    printf("%s: %.3f s vs %.3f s (medians): ratio median %.3f, min %.3f over %d pairs (target <= %.2f) %s "
           "[load %s-%s]\n",
           label, median(a), median(b), med, *std::min_element(r.begin(), r.end()), pairs, target,
           med <= target ? "ok" : "SHORT", l0.c_str(), loadNow().c_str());
    printf("  processor time: %.3f s vs %.3f s (medians)\n", median(ca), median(cb));
    fflush(stdout);
    return true;
}

} // namespace bench

#endif
