/*
 * copy_job.h -- the stop token of one in-process run (copy, sync, vault).
 *
 * The tools controller makes one per run and keeps it while the run goes;
 * its stop action sets `stopped` under `lock`, and the engine reads the flag
 * under the same lock before each item and each piece.
 */
#ifndef CORVANE_COPY_JOB_H
#define CORVANE_COPY_JOB_H

#include <mutex>

struct CopyJob {
    std::mutex lock;
    bool stopped = false;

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

#endif
