/*
 * timer_queue.h -- a serial queue that runs repeating timers, one handler
 * at a time, on a thread of its own.
 *
 * A timer first fires after its delay, then every interval; a fire that
 * comes late (the queue was busy) is not repeated, the next one is due an
 * interval later. Cancelling a timer guarantees that none of its handlers
 * runs after the call: it waits for a handler that is running, except when
 * it is called from a handler on the same queue (which cannot wait for
 * itself). Destroying the queue cancels every timer the same way.
 */
#ifndef CORVANE_TIMER_QUEUE_H
#define CORVANE_TIMER_QUEUE_H

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class serial_timer_queue {
public:
    using timer_id = uint64_t;
    using duration = std::chrono::nanoseconds;

    explicit serial_timer_queue(std::string label);
    ~serial_timer_queue();
    serial_timer_queue(const serial_timer_queue &) = delete;
    serial_timer_queue &operator=(const serial_timer_queue &) = delete;

    const std::string &label() const { return label_; }
    /* A new timer (ids start at 1). The leeway is how late a fire may come;
     * this queue fires as close to the time as its thread wakes. */
    timer_id schedule(duration first, duration interval, duration leeway, std::function<void()> handler);
    void cancel(timer_id id);
    /* Whether the calling thread is the queue's. */
    bool on_queue() const;
    /* How many timers are scheduled. */
    size_t timer_count() const;

private:
    struct state;
    std::string label_;
    std::shared_ptr<state> state_;
};

#endif
