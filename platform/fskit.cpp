/*
 * fskit.cpp -- errors, the task pool, names, identifiers and the default
 * answers of the module interface.
 */
#include "fskit.h"

#include "host_errno.h"
#include "utf8.h"

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <thread>

namespace fskit {

// Builds the error values that replies carry, runs module work on shared worker threads, and
// answers volume calls that a volume does not override. Work enters through startTask, which runs
// the body on the calling thread while an InlineTasks lives there and otherwise queues it on one
// process-wide pool. waitForTasks watches that pool's count, so bodies run inline are not part of
// it. The fallback replies are sent on the caller's thread before the call returns. A volume's
// name and the module's container status are copied in and out under their own mutexes, so readers
// hold snapshots.
Error errorForPOSIXError(int code)
{
    Error e;
    e.domain = Error::posix;
    e.code = code;
    // The code is negated because the translation takes negative engine results: 45 goes in as
    // -45. Only the text uses the host's numbering; e.code stays in the engine's.
    e.description = code > 0 ? std::strerror(ntfs_result_to_errno(-code)) : "no error";
    return e;
}

Error moduleError(ModuleErrorCode code)
{
    Error e;
    e.domain = Error::module;
    e.code = code;
    e.description = code == invalidDirectoryCookie ? "the directory changed during its enumeration" : "module error";
    return e;
}

Error otherError(int code, std::string description)
{
    Error e;
    e.domain = Error::other;
    e.code = code;
    e.description = std::move(description);
    return e;
}

/* ---- tasks -------------------------------------------------------------- */

namespace {

/* A fixed set of worker threads taking bodies in order. It lives for the
 * whole process (never destroyed: tasks may still be parked at exit). */
class TaskPool {
public:
    static TaskPool &shared()
    {
        static TaskPool *pool = new TaskPool();
        return *pool;
    }

    void start(std::function<void()> body)
    {
        std::lock_guard<std::mutex> guard(lock_);
        // Threads are created on the first task, under the lock, so two first callers cannot both
        // create a set.
        if (workers_ == 0) {
            unsigned n = std::thread::hardware_concurrency();
            // hardware_concurrency may answer 0, hence the floor: 0 gives 4, 8 gives 8, 64 gives
            // 16. A body that blocks occupies its worker, so this is also the limit on blocked
            // bodies before queued ones stop moving.
            workers_ = n < 4 ? 4 : n > 16 ? 16 : n;
            for (unsigned i = 0; i < workers_; i++)
                std::thread([this] { work(); }).detach();
        }
        queue_.push_back(std::move(body));
        // Counted when queued, not when taken, so wait() cannot see zero while a body is still in
        // the queue.
        outstanding_++;
        ready_.notify_one();
    }

    // Covers queued and running bodies, including those added during the wait. A pool body must
    // not call it: its own count would keep it waiting forever.
    void wait()
    {
        std::unique_lock<std::mutex> guard(lock_);
        idle_.wait(guard, [this] { return outstanding_ == 0; });
    }

private:
    // An exception must not escape a body, as it would terminate the process.
    void work()
    {
        std::unique_lock<std::mutex> guard(lock_);
        for (;;) {
            ready_.wait(guard, [this] { return !queue_.empty(); });
            std::function<void()> body = std::move(queue_.front());
            queue_.pop_front();
            // Released so that bodies run in parallel and may call start(), which takes this same
            // non-recursive lock.
            guard.unlock();
            body();
            body = nullptr; /* what the body kept alive goes before the count drops */
            guard.lock();
            if (--outstanding_ == 0)
                idle_.notify_all();
        }
    }

    std::mutex lock_;
    std::condition_variable ready_, idle_;
    std::deque<std::function<void()>> queue_;
    uint64_t outstanding_ = 0;
    unsigned workers_ = 0;
};

} // namespace

namespace {
// Per thread: a guard on one thread leaves the tasks started by pool workers queued as usual.
thread_local bool tasksRunInline = false;
}

// Keeping the earlier value lets guards nest: the inner one restores true, the outer one false.
// Each must end on the thread that made it.
InlineTasks::InlineTasks() : previous_(tasksRunInline)
{
    tasksRunInline = true;
}

InlineTasks::~InlineTasks()
{
    tasksRunInline = previous_;
}

void startTask(std::function<void()> body)
{
    if (tasksRunInline) {
        // The caller must not hold a non-recursive lock that the body or its reply takes.
        body();
        return;
    }
    TaskPool::shared().start(std::move(body));
}

void waitForTasks()
{
    TaskPool::shared().wait();
}

/* ---- names and identifiers ------------------------------------------------ */

bool decodeUTF8(const std::string &s, std::vector<uint32_t> *out)
{
    return utf8::decode_all(s, out);
}


std::optional<std::string> FileName::text() const
{
    // Null output asks for validation only; the bytes are returned unchanged.
    if (!decodeUTF8(data_, nullptr))
        return std::nullopt;
    return data_;
}

std::string Identifier::uuidString() const
{
    // 32 digits, 4 hyphens and the NUL.
    char out[37];
    const uint8_t *b = bytes.data();
    std::snprintf(out, sizeof out, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", b[0], b[1],
                  b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
    return out;
}

FileName Volume::name() const
{
    std::lock_guard<std::mutex> guard(nameLock_);
    return name_;
}

void Volume::setName(FileName name)
{
    std::lock_guard<std::mutex> guard(nameLock_);
    name_ = std::move(name);
}

/* ---- the answers of calls a volume does not serve ------------------------------- */

namespace {

// The engine's number, not the host's ENOTSUP, which differs on Linux.
enum { ENOTSUP_CODE = 45 };

// The error lives on this stack frame, so a reply that needs it later must copy it. The T{} beside
// it carries no result.
template <class T> void refuse(const Reply<T> &reply)
{
    Error e = errorForPOSIXError(ENOTSUP_CODE);
    reply(T{}, &e);
}

} // namespace

void VolumeOperations::lookupItem(const FileName &, ItemRef, Reply<LookupResult> reply) { refuse(reply); }
// Succeeds instead of refusing, so a volume with nothing to release per item need not override it.
void VolumeOperations::reclaimItem(ItemRef, ErrorReply reply) { reply(nullptr); }
void VolumeOperations::enumerateDirectory(ItemRef, uint64_t, uint64_t, const GetAttributesRequest *,
                                          std::shared_ptr<DirectoryEntryPacker>, Reply<uint64_t> reply)
{
    refuse(reply);
}
void VolumeOperations::getAttributes(const GetAttributesRequest &, ItemRef, Reply<ItemAttributes> reply)
{
    refuse(reply);
}
void VolumeOperations::setAttributes(std::shared_ptr<SetAttributesRequest>, ItemRef, Reply<SetAttributesReply> reply)
{
    refuse(reply);
}
void VolumeOperations::createItem(const FileName &, ItemType, ItemRef, std::shared_ptr<SetAttributesRequest>,
                                  Reply<CreateReply> reply)
{
    refuse(reply);
}
void VolumeOperations::removeItem(ItemRef, const FileName &, ItemRef, Reply<RemoveReply> reply) { refuse(reply); }
void VolumeOperations::renameItem(ItemRef, ItemRef, const FileName &, const FileName &, ItemRef, ItemRef,
                                  Reply<RenameReply> reply)
{
    refuse(reply);
}
void VolumeOperations::createLink(ItemRef, const FileName &, ItemRef, Reply<LinkReply> reply) { refuse(reply); }
void VolumeOperations::createSymbolicLink(const FileName &, ItemRef, std::shared_ptr<SetAttributesRequest>,
                                          const FileName &, Reply<CreateReply> reply)
{
    refuse(reply);
}
void VolumeOperations::readSymbolicLink(ItemRef, Reply<FileName> reply) { refuse(reply); }

/* ---- the module ----------------------------------------------------------------- */

ContainerStatus UnaryFileSystem::containerStatus() const
{
    std::lock_guard<std::mutex> guard(statusLock_);
    return status_;
}

void UnaryFileSystem::setContainerStatus(ContainerStatus status)
{
    std::lock_guard<std::mutex> guard(statusLock_);
    status_ = std::move(status);
}

} // namespace fskit
