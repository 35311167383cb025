/*
 * copy_job.h -- the stop token and the progress record of the in-process
 * file engines (copy, sync, vault).
 *
 * A run gets a new CopyJob; a stop from the main thread sets `stopped`
 * under `lock`, and the engine reads it under the same lock before each
 * item and each 4 MiB piece. Progress records travel by value from the
 * engine's thread to whoever shows them.
 *
 * A job also carries the write(2) its file copies write with, so a test
 * can hand one that fails or stops midway.
 */
#ifndef CORVANE_COPY_JOB_H
#define CORVANE_COPY_JOB_H

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

struct CopyJob {
    using WriteFn = ssize_t (*)(int fd, const void *buf, size_t count);

    std::mutex lock;
    bool stopped = false;
    /* the file copies' write; none: write(2) */
    WriteFn write = nullptr;

    void stop()
    {
        std::lock_guard<std::mutex> hold(lock);
        stopped = true;
    }
    bool isStopped()
    {
        std::lock_guard<std::mutex> hold(lock);
        return stopped;
    }
};

struct CopyProgress {
    enum class Phase { scanning, copying, verifying };
    Phase phase = Phase::copying;
    int64_t done = 0;   /* bytes handled (items found while scanning) */
    int64_t total = 0;  /* bytes planned */
    int filesDone = 0;
    int filesTotal = 0;
    std::string current; /* the item being worked on */
};

using CopyProgressFn = std::function<void(const CopyProgress &)>;

#endif
