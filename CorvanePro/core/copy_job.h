/*
 * copy_job.h -- the stop token of one in-process tool run.
 *
 * Made with no arguments; the tools controller sets stopped (under the
 * lock) when the user stops, and whoever runs the job reads it under the
 * lock and ends early.
 */
#ifndef CORVANE_COPY_JOB_H
#define CORVANE_COPY_JOB_H

#include <mutex>

class CopyJob {
public:
    void stop()
    {
        std::lock_guard<std::mutex> guard(lock);
        stopped = true;
    }
    bool isStopped()
    {
        std::lock_guard<std::mutex> guard(lock);
        return stopped;
    }

    std::mutex lock;
    bool stopped = false;
};

#endif
