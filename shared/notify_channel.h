/*
 * notify_channel.h -- the per-volume 64-bit states that the extension
 * publishes and the application reads.
 *
 * A name is "ca.tevo.corvane." + kind + "." + BSD name. A value nobody has
 * set reads as 0, so 0 also means that nothing was published. Posting sets
 * the value, then tells the name's watchers.
 *
 * The request to mount a dirty volume read-write does not travel here (any
 * process of the user could set such a state): see force_request.h.
 */
#ifndef CORVANE_SHARED_NOTIFY_CHANNEL_H
#define CORVANE_SHARED_NOTIFY_CHANNEL_H

#include "notify.h"
#include "shared_ids.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

enum class NotifyKind {
    state,     /* VolumeState raw value (extension) */
    bitlocker, /* bitLockerNotifyValue (extension, at probe) */
    trace,     /* traceNotifyValue (extension, at fixed steps) */
    loadfail,  /* loadFailNotifyValue (extension's load; the application resets it to 0) */
    repair,    /* corrections made while mounting read-write (extension) */
    free,      /* free bytes (extension) */
};

/* "ca.tevo.corvane." + kind + "." */
std::string notifyPrefix(NotifyKind kind);
std::string notifyName(NotifyKind kind, const std::string &bsdName);

/* bitlocker: bit 0 set for a BitLocker volume, the protector bits of its
 * information record in bits 8 to 39; 0 for plain NTFS. */
uint64_t bitLockerNotifyValue(uint32_t protectors);
inline bool bitLockerIsBitLocker(uint64_t value) { return (value & 1) != 0; }
inline uint32_t bitLockerProtectors(uint64_t value) { return static_cast<uint32_t>(value >> 8); }

/* trace: the build stamp in bits 16 to 47, the step (10, 20, 40, 50, 55,
 * 60) in bits 0 to 15. */
uint64_t traceNotifyValue(uint16_t step, uint32_t stamp = kBuildStamp);
inline uint32_t traceStamp(uint64_t value) { return static_cast<uint32_t>(value >> 16); }
inline uint16_t traceStep(uint64_t value) { return static_cast<uint16_t>(value); }

/* loadfail: the kind in bits 32 to 63, the code as 32-bit two's complement
 * in bits 0 to 31. */
enum : uint32_t {
    kLoadFailNoSessionKey = 1,   /* the session key item was missing (code 0) */
    kLoadFailKeyRefused = 2,     /* the BitLocker layer refused the key (its status) */
    kLoadFailMountFailed = 3,    /* the NTFS mount failed (the engine result) */
};
uint64_t loadFailNotifyValue(uint32_t kind, int32_t code);
inline uint32_t loadFailKind(uint64_t value) { return static_cast<uint32_t>(value >> 32); }
inline int32_t loadFailCode(uint64_t value) { return static_cast<int32_t>(static_cast<uint32_t>(value)); }

/* One process's use of the service: it registers each name it posts once
 * and keeps the token until it ends (the cache is never pruned). post may
 * be called from any thread. */
class NotifyChannel {
public:
    explicit NotifyChannel(notify_center &center) : center_(center) {}
    NotifyChannel(const NotifyChannel &) = delete;
    NotifyChannel &operator=(const NotifyChannel &) = delete;

    /* Sets and posts; a name that cannot be registered is silently not posted. */
    void post(const std::string &name, uint64_t value);
    /* The value; 0 when never set or when the name cannot be registered. */
    uint64_t read(const std::string &name);
    notify_center &center() { return center_; }

private:
    notify_center &center_;
    std::mutex notifyLock_;
    std::map<std::string, int> notifyTokens_;
};

/* Through the process's service (notify_center_default()). */
void postNotifyState(const std::string &name, uint64_t value);
uint64_t readNotifyState(const std::string &name);

#endif
