/*
 * notify_memory.cpp -- the in-memory twin of the named-state service.
 */
#include "notify.h"

#include <climits>

// Plays the named-state service in maps, with no files or descriptors. Registering links a token
// to a name; set_state and get_state go through the token to states_, which is keyed by name, so
// all tokens of a name share one value. A post marks the tokens watching the name in pending_, and
// dispatch later empties that set and runs their handlers. Each public call takes lock_ for its
// map work, and handlers run after it is released.
int memory_notify_center::add(const std::string &name, bool watch, notify_handler handler, int *token)
{
    if (!token)
        return NOTIFY_INVALID_TOKEN;
    std::lock_guard<std::mutex> guard(lock_);
    if (!notify_name_is_valid(name))
        return NOTIFY_INVALID_NAME;
    // A refused name fails like an unusable folder would, and the registration is not counted.
    if (refused_.count(name) || next_token_ == INT_MAX)
        return NOTIFY_FAILED;
    int t = next_token_++;
    entry &e = tokens_[t];
    e.name = name;
    e.watch = watch;
    e.handler = std::move(handler);
    // Counts successful registrations over the object's life; cancel does not lower it.
    registrations_[name]++;
    *token = t;
    return NOTIFY_OK;
}

int memory_notify_center::register_check(const std::string &name, int *token)
{
    return add(name, false, nullptr, token);
}

int memory_notify_center::register_watch(const std::string &name, notify_handler handler, int *token)
{
    return add(name, true, std::move(handler), token);
}

int memory_notify_center::set_state(int token, uint64_t value)
{
    std::lock_guard<std::mutex> guard(lock_);
    auto it = tokens_.find(token);
    if (it == tokens_.end())
        return NOTIFY_INVALID_TOKEN;
    // refused_ is not consulted here, so a token obtained before refuse() can still set the value.
    states_[it->second.name] = value;
    return NOTIFY_OK;
}

int memory_notify_center::get_state(int token, uint64_t *value)
{
    std::lock_guard<std::mutex> guard(lock_);
    auto it = tokens_.find(token);
    if (it == tokens_.end() || !value)
        return NOTIFY_INVALID_TOKEN;
    // Uses find rather than [], which would insert a 0 and make peek report the name as set.
    auto s = states_.find(it->second.name);
    *value = s == states_.end() ? 0 : s->second;
    return NOTIFY_OK;
}

int memory_notify_center::post(const std::string &name)
{
    std::lock_guard<std::mutex> guard(lock_);
    if (!notify_name_is_valid(name))
        return NOTIFY_INVALID_NAME;
    if (refused_.count(name))
        return NOTIFY_FAILED;
    posts_[name]++;
    // Watchers are chosen at the time of the post, so one registered afterwards is not told of it.
    // pending_ is a set, so three posts before a dispatch still run a handler once.
    for (const auto &t : tokens_)
        if (t.second.watch && t.second.name == name)
            pending_.insert(t.first);
    return NOTIFY_OK;
}

int memory_notify_center::cancel(int token)
{
    std::lock_guard<std::mutex> guard(lock_);
    // Dropping the pending mark too means a post made before the cancel no longer reaches the
    // handler.
    pending_.erase(token);
    return tokens_.erase(token) ? NOTIFY_OK : NOTIFY_INVALID_TOKEN;
}

int memory_notify_center::dispatch()
{
    std::vector<std::pair<int, notify_handler>> due;
    {
        std::lock_guard<std::mutex> guard(lock_);
        for (int t : pending_) {
            auto it = tokens_.find(t);
            if (it != tokens_.end())
                due.emplace_back(t, it->second.handler);
        }
        // Cleared before the handlers run, so a post made by a handler waits for the next dispatch
        // instead of being lost or looping here.
        pending_.clear();
    }
    for (auto &d : due)
        if (d.second)
            d.second(d.first);
    return static_cast<int>(due.size());
}

void memory_notify_center::refuse(const std::string &name)
{
    std::lock_guard<std::mutex> guard(lock_);
    refused_.insert(name);
}

int memory_notify_center::registrations(const std::string &name)
{
    std::lock_guard<std::mutex> guard(lock_);
    auto it = registrations_.find(name);
    return it == registrations_.end() ? 0 : it->second;
}

int memory_notify_center::posts(const std::string &name)
{
    std::lock_guard<std::mutex> guard(lock_);
    auto it = posts_.find(name);
    return it == posts_.end() ? 0 : it->second;
}

// Looks the value up by name without a token; was_set tells a stored 0 from a name that was never
// set.
uint64_t memory_notify_center::peek(const std::string &name, bool *was_set)
{
    std::lock_guard<std::mutex> guard(lock_);
    auto it = states_.find(name);
    if (was_set)
        *was_set = it != states_.end();
    return it == states_.end() ? 0 : it->second;
}

// Needs no token and leaves pending_ alone, so no handler runs because of it.
void memory_notify_center::poke(const std::string &name, uint64_t value)
{
    std::lock_guard<std::mutex> guard(lock_);
    states_[name] = value;
}

size_t memory_notify_center::live_tokens()
{
    std::lock_guard<std::mutex> guard(lock_);
    return tokens_.size();
}
