/*
 * timer_queue.cpp -- the queue's thread and its timers.
 */
#include "timer_queue.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

using clock_type = std::chrono::steady_clock;

// Runs the timers on one thread, which sleeps on changed until the earliest is due, calls its
// handler with the lock released, then works out its next time. The lock guards the fields here,
// and the queue object and the thread share them through a shared_ptr. schedule, cancel and the
// destructor change the map and notify, so the thread looks again instead of sleeping on a stale
// time. The running id lets cancel wait for a handler in progress.
struct serial_timer_queue::state {
    struct timer {
        clock_type::time_point next;
        duration interval;
        duration leeway;
        std::shared_ptr<std::function<void()>> handler;
    };
    std::mutex lock;
    std::condition_variable changed;
    std::map<timer_id, timer> timers;
    timer_id next_id = 1;
    timer_id running = 0;
    bool stop = false;
    bool started = false;
    std::thread thread;
    std::thread::id thread_id;

    /* The thread keeps the state alive by itself, so it may outlive the
     * queue object when that is destroyed from one of its handlers. */
    static void run(std::shared_ptr<state> s)
    {
        std::unique_lock<std::mutex> guard(s->lock);
        while (!s->stop) {
            if (s->timers.empty()) {
                s->changed.wait(guard);
                continue;
            }
            auto first = s->timers.begin();
            // Equal times go to the smaller id, as the map is in id order and only an earlier time
            // replaces first.
            for (auto it = s->timers.begin(); it != s->timers.end(); ++it)
                if (it->second.next < first->second.next)
                    first = it;
            clock_type::time_point now = clock_type::now();
            if (first->second.next > now) {
                clock_type::time_point due = first->second.next; /* the timer may go while we wait */
                s->changed.wait_until(guard, due);
                continue;
            }
            timer_id id = first->first;
            // This copy keeps the function alive if cancel erases the timer while it runs.
            std::shared_ptr<std::function<void()>> handler = first->second.handler;
            s->running = id;
            guard.unlock();
            (*handler)();
            // Released before the lock is retaken, since destroying what the handler captured may
            // call back into the queue.
            handler.reset();
            guard.lock();
            s->running = 0;
            // The handler may have cancelled its own timer, so it is looked up afresh. Due at 100
            // ms with an interval of 10, a handler ending at 105 is next due at 110; one ending at
            // 125, at 135.
            auto it = s->timers.find(id);
            if (it != s->timers.end()) {
                clock_type::time_point next = it->second.next + it->second.interval;
                now = clock_type::now();
                it->second.next = next > now ? next : now + it->second.interval;
            }
            s->changed.notify_all();
        }
    }
};

serial_timer_queue::serial_timer_queue(std::string label) : label_(std::move(label)), state_(std::make_shared<state>())
{
}

serial_timer_queue::~serial_timer_queue()
{
    std::unique_lock<std::mutex> guard(state_->lock);
    state_->stop = true;
    state_->timers.clear();
    state_->changed.notify_all();
    if (!state_->started)
        return;
    // A thread cannot join itself, so from a handler it is detached, and it ends once that handler
    // returns and it sees stop.
    if (std::this_thread::get_id() == state_->thread_id) {
        guard.unlock();
        state_->thread.detach();
        return;
    }
    guard.unlock();
    state_->thread.join();
}

serial_timer_queue::timer_id serial_timer_queue::schedule(duration first, duration interval, duration leeway,
                                                          std::function<void()> handler)
{
    std::lock_guard<std::mutex> guard(state_->lock);
    if (!state_->started) {
        state_->started = true;
        state_->thread = std::thread(state::run, state_);
        // The new thread needs the lock held here, so no handler runs before thread_id is set.
        state_->thread_id = state_->thread.get_id();
    }
    timer_id id = state_->next_id++;
    if (interval <= duration::zero())
        interval = std::chrono::milliseconds(1);
    state_->timers[id] = state::timer{clock_type::now() + first, interval, leeway,
                                      std::make_shared<std::function<void()>>(std::move(handler))};
    state_->changed.notify_all();
    return id;
}

void serial_timer_queue::cancel(timer_id id)
{
    std::unique_lock<std::mutex> guard(state_->lock);
    state_->timers.erase(id);
    state_->changed.notify_all();
    if (std::this_thread::get_id() == state_->thread_id)
        return;
    state_->changed.wait(guard, [&] { return state_->running != id; });
}

bool serial_timer_queue::on_queue() const
{
    std::lock_guard<std::mutex> guard(state_->lock);
    return state_->started && std::this_thread::get_id() == state_->thread_id;
}

size_t serial_timer_queue::timer_count() const
{
    std::lock_guard<std::mutex> guard(state_->lock);
    return state_->timers.size();
}
