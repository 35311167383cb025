/*
 * RepeatedRefusals.h -- keeps refusals that a caller can repeat in a loop
 * (no space, a link too many, an attribute declined) from flooding the log:
 * each kind is logged at most once a second, and the line that is logged
 * tells how many of its kind were held back since the last one.
 */
#ifndef CORVANEFS_REPEATED_REFUSALS_H
#define CORVANEFS_REPEATED_REFUSALS_H

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>

class RepeatedRefusals {
public:
    /* Milliseconds of a clock that never goes back. */
    using Clock = std::function<int64_t()>;
    explicit RepeatedRefusals(Clock clock = nullptr);

    /* Whether a refusal of this kind is logged now; when it is, *held gets
     * how many of its kind were not logged since the last line. */
    bool admit(const std::string &kind, uint64_t *held);

    /* The process's own, on the monotonic clock. */
    static RepeatedRefusals &shared();

private:
    struct Kind {
        int64_t last = 0;
        uint64_t held = 0;
        bool seen = false;
    };
    Clock clock_;
    std::mutex lock_;
    std::map<std::string, Kind> kinds_;
};

#endif
