/*
 * RepeatedRefusals.cpp -- at most one log line a second per kind of refusal.
 */
#include "RepeatedRefusals.h"

#include <chrono>

namespace {

const int64_t kIntervalMs = 1000;

int64_t monotonicMilliseconds()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

RepeatedRefusals::RepeatedRefusals(Clock clock) : clock_(clock ? std::move(clock) : Clock(monotonicMilliseconds)) {}

// The first refusal of a kind is admitted. With admissions at 0 ms and 1000 ms, those at 300 and
// 900 are held, and the second admission reports 2. `held` is written only on true.
bool RepeatedRefusals::admit(const std::string &kind, uint64_t *held)
{
    const int64_t now = clock_();
    std::lock_guard<std::mutex> guard(lock_);
    Kind &k = kinds_[kind];
    if (k.seen && now - k.last < kIntervalMs) {
        k.held++;
        return false;
    }
    *held = k.held;
    k.seen = true;
    k.last = now;
    k.held = 0;
    return true;
}

RepeatedRefusals &RepeatedRefusals::shared()
{
    // Never deleted, so it stays usable while other static objects are destroyed at exit.
    static RepeatedRefusals *refusals = new RepeatedRefusals();
    return *refusals;
}
