/*
 * notify_channel.cpp -- posting and reading the per-volume states.
 */
#include "notify_channel.h"
#include "shared_ids.h"

#include <memory>

// Builds per-volume state names, packs small facts into one 64-bit value, and posts or reads them
// through a notify center. Posting registers a name once and keeps its token for reuse, while
// reading registers and cancels a token each time. The free functions at the end share one
// process-wide channel.
std::string notifyPrefix(NotifyKind kind)
{
    const char *k = "state";
    switch (kind) {
    case NotifyKind::state: k = "state"; break;
    case NotifyKind::bitlocker: k = "bitlocker"; break;
    case NotifyKind::trace: k = "trace"; break;
    case NotifyKind::loadfail: k = "loadfail"; break;
    case NotifyKind::repair: k = "repair"; break;
    case NotifyKind::free: k = "free"; break;
    }
    return std::string(kNotifyNamePrefix) + k + ".";
}

std::string notifyName(NotifyKind kind, const std::string &bsdName)
{
    return notifyPrefix(kind) + bsdName;
}

uint64_t bitLockerNotifyValue(uint32_t protectors)
{
    // The added 1 keeps the value nonzero even when protectors is 0, so it differs from the 0 that
    // read() returns on failure; protectors 4 gives 0x401.
    return 1 + (static_cast<uint64_t>(protectors) << 8);
}

uint64_t traceNotifyValue(uint16_t step, uint32_t stamp)
{
    // The step fills bits 0 to 15 and the stamp bits 16 to 47: stamp 2 with step 3 gives 0x20003.
    return (static_cast<uint64_t>(stamp) << 16) | step;
}

uint64_t loadFailNotifyValue(uint32_t kind, int32_t code)
{
    // Casting code to unsigned first stops sign extension from overwriting kind: kind 1 with code
    // -5 gives 0x1FFFFFFFB.
    return (static_cast<uint64_t>(kind) << 32) | static_cast<uint32_t>(code);
}

void NotifyChannel::post(const std::string &name, uint64_t value)
{
    int token;
    {
        std::lock_guard<std::mutex> guard(notifyLock_);
        auto it = notifyTokens_.find(name);
        if (it != notifyTokens_.end()) {
            token = it->second;
        } else {
            if (center_.register_check(name, &token) != NOTIFY_OK)
                return;
            notifyTokens_[name] = token;
        }
    }
    // The state is set before the post so that a listener woken by it finds the new value.
    center_.set_state(token, value);
    center_.post(name);
}

uint64_t NotifyChannel::read(const std::string &name)
{
    int token;
    if (center_.register_check(name, &token) != NOTIFY_OK)
        return 0;
    uint64_t value = 0;
    center_.get_state(token, &value);
    center_.cancel(token);
    return value;
}

namespace {

/* The process's channel, bound to the process's service (made anew should
 * a test install another service). */
NotifyChannel &process_channel()
{
    static std::mutex lock;
    static std::unique_ptr<NotifyChannel> channel;
    std::lock_guard<std::mutex> guard(lock);
    notify_center &center = notify_center_default();
    if (!channel || &channel->center() != &center)
        channel.reset(new NotifyChannel(center));
    return *channel;
}

} // namespace

void postNotifyState(const std::string &name, uint64_t value)
{
    process_channel().post(name, value);
}

uint64_t readNotifyState(const std::string &name)
{
    return process_channel().read(name);
}
