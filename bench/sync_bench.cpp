/*
 * sync_bench.cpp -- one whole two-way sync of two folders, as the
 * application runs it: read the pair's state, list both sides, plan, run
 * the plan (no read-back), store the new state.
 *
 *   sync_bench ROOT_A ROOT_B KEY
 *
 * The state file is the one of KEY under $XDG_DATA_HOME/Corvane Lumbra/Sync,
 * so a bench script points XDG_DATA_HOME at a folder of its own. Prints
 * what the run did and the time of each phase on stderr; exits 1 when a
 * side cannot be listed or a step failed. bench/sync_ab.sh times it against
 * `unison -batch`.
 */
#include "sync_engine.h"

#include <QCoreApplication>

#include <chrono>
#include <cstdio>
#include <sys/resource.h>

namespace {

double since(std::chrono::steady_clock::time_point t)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

/* Processor time of the whole process so far (every thread, user and
 * system), which a loaded machine stretches far less than wall time. */
double cpu()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 4) {
        std::fprintf(stderr, "usage: sync_bench ROOT_A ROOT_B KEY\n");
        return 2;
    }
    const std::string a = argv[1], b = argv[2], key = argv[3];
    CopyJob job;
    const double c0 = cpu();
    auto t0 = std::chrono::steady_clock::now();
    const std::string oldState = readSyncState(key);
    auto listings = makeListings(a, b, job, nullptr);
    if (!listings) {
        std::fprintf(stderr, "sync_bench: a side cannot be listed\n");
        return 1;
    }
    const double listed = since(t0), listedCpu = cpu();
    auto t1 = std::chrono::steady_clock::now();
    std::optional<SyncPlan> plan = planSync(std::move(listings->first), std::move(listings->second), oldState);
    if (!plan) {
        std::fprintf(stderr, "sync_bench: no plan\n");
        return 1;
    }
    const double planned = since(t1), plannedCpu = cpu();
    auto t2 = std::chrono::steady_clock::now();
    SyncReport report = runSync(*plan, a, b, false, job, nullptr);
    const double ran = since(t2), ranCpu = cpu();
    auto t3 = std::chrono::steady_clock::now();
    const bool stored = writeSyncState(key, newSyncState(&report, *plan));
    const double saved = since(t3), savedCpu = cpu();
    std::fprintf(stderr,
                 "%zu + %zu entries, %zu actions: %d copied, %d trashed, %d conflicts, %zu failures, %d postponed\n"
                 "list %.3f s, plan %.3f s, run %.3f s, state %.3f s, total %.3f s\n"
                 "processor time: list %.3f s, plan %.3f s, run %.3f s, state %.3f s\n",
                 plan->listingA.stamps.size(), plan->listingB.stamps.size(), plan->actions.size(), report.copied,
                 report.trashed, report.conflicts, report.failures.size(), report.postponed, listed, planned, ran,
                 saved, since(t0), listedCpu - c0, plannedCpu - listedCpu, ranCpu - plannedCpu, savedCpu - ranCpu);
    for (const std::string &f : report.failures)
        std::fprintf(stderr, "  %s\n", f.c_str());
    return stored && report.failures.empty() && report.mismatches.empty() ? 0 : 1;
}
