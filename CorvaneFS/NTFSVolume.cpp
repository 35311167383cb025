/*
 * NTFSVolume.cpp -- creation, the answering convention, activation, the
 * write gate, the timers, state and free-space publishing, and close.
 */
#include "NTFSVolume.h"

#include "force_request.h"
#include "shared_ids.h"

#include <algorithm>
#include <cctype>
#include <unistd.h>

// Brings an NTFS volume into service and takes it out again. Activation decides between a
// read/write and a read-only mount, records the choice in state_, posts it and starts the timers;
// close stops the timers, unmounts and posts the final state. In between, the sync tick flushes
// pending changes, notices write failures, applies the application's write gate and reports free
// space. State changes are made under the engine lock and posted after it is released. Replies
// that need engine work are answered from a task that keeps the volume alive.
NTFSVolume::NTFSVolume(std::shared_ptr<NTFSEngine> e, fskit::VolumeIdentifier id, const std::string &name,
                       ExtensionServices services)
    : fskit::Volume(id, fskit::FileName(name)), engine(std::move(e)),
      root(std::make_shared<NTFSItem>(NTFS_ROOT_RECORD, true)), ownerID(getuid()), groupID(getgid()),
      bsdName(engine->resource ? engine->resource->BSDName() : std::string()), volumeKey(id.uuidString()),
      services_(services)
{
    items[NTFS_ROOT_RECORD] = root;
}

// The constructor is private so that a volume is owned by a shared_ptr from the start.
// shared_from_this in the answering helpers and weak_from_this in the timers depend on that.
// std::make_shared could not reach the private constructor, hence the plain new.
std::shared_ptr<NTFSVolume> NTFSVolume::create(std::shared_ptr<NTFSEngine> engine, fskit::VolumeIdentifier id,
                                               const std::string &name, ExtensionServices services)
{
    return std::shared_ptr<NTFSVolume>(new NTFSVolume(std::move(engine), id, name, services));
}

// Only the timers are stopped here; flushing and unmounting belong to close. The timers must be
// gone before the members their ticks use are destroyed.
NTFSVolume::~NTFSVolume()
{
    stopTimers();
}

/* ---- answering ------------------------------------------------------------------- */

void NTFSVolume::answerError(fskit::ErrorReply reply, std::function<std::optional<fskit::Error>()> body)
{
    // The bodies capture a bare this, so the task holds self to keep the volume alive until the
    // reply has been made.
    std::shared_ptr<NTFSVolume> self = shared_from_this();
    fskit::startTask([self, reply = std::move(reply), body = std::move(body)]() {
        std::optional<fskit::Error> e = body();
        // A null pointer means success. The error lives in this task's frame, so the pointer is
        // good only for the duration of the reply call.
        reply(e ? &*e : nullptr);
    });
}

void NTFSVolume::post(NotifyKind kind, uint64_t value)
{
    if (services_.channel)
        services_.channel->post(notifyName(kind, bsdName), value);
}

void NTFSVolume::postTrace(uint16_t step)
{
    post(NotifyKind::trace, traceNotifyValue(step));
}

// Loaded anew on each call, so a change made by the application takes effect at the next tick
// without a restart. Without a shared container the default gate applies.
WriteGate NTFSVolume::readGate()
{
    if (!services_.container)
        return WriteGate{};
    return loadWriteGate(*services_.container);
}

/* ---- lifecycle calls ---------------------------------------------------------------- */

bool NTFSVolume::optionsAskReadOnly(const fskit::TaskOptions &options)
{
    static const char *const words[] = {"rdonly", "ro", "-r", "readonly", "--rdonly", "read-only"};
    for (const std::string &option : options.taskOptions) {
        size_t i = 0;
        while (i < option.size()) {
            size_t j = option.find_first_of(", ", i);
            if (j == std::string::npos)
                j = option.size();
            std::string piece = option.substr(i, j - i);
            i = j + 1;
            if (piece.empty())
                continue;
            // The cast to unsigned char is needed because tolower is undefined for negative
            // values, which bytes of non-ASCII text can be where char is signed.
            for (char &c : piece)
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            for (const char *w : words)
                if (piece == w)
                    return true;
        }
    }
    return false;
}

void NTFSVolume::activate(const fskit::TaskOptions &options, fskit::Reply<fskit::ItemRef> reply)
{
    answer(std::move(reply), [this, options]() { return activation(options); });
}

NTFSVolume::Outcome<fskit::ItemRef> NTFSVolume::activation(const fskit::TaskOptions &options)
{
    const bool bitLocker = engine->hasBitLockerKey();
    if (bitLocker)
        postTrace(50);
    const bool writable = engine->resource->isWritable();
    bool blocked = false;
    if (bitLocker) {
        WriteGate gate = readGate();
        // An unset bitLockerWrite blocks just as false does: writing to a BitLocker volume needs
        // an explicit yes.
        blocked = !(gate.bitLockerWrite && *gate.bitLockerWrite);
    }
    VolumeState chosen;
    // The order of these cases matters. A read-only request or an unwritable device leaves the
    // existing mount alone, and the force request is taken only in the last branch, so it is not
    // used up by an activation that would not write anyway.
    if (optionsAskReadOnly(options)) {
        chosen = writable ? VolumeState::readOnlyRequested : VolumeState::readOnlyDevice;
    } else if (!writable) {
        chosen = VolumeState::readOnlyDevice;
    } else if (blocked) {
        chosen = VolumeState::readOnlyRequested;
        fsLog().notice("%{public}s: served read-only: writing to BitLocker volumes is not allowed (the write gate's "
                       "bitLockerWrite is not set)",
                       bsdName.c_str());
    } else {
        /* The application's request to mount a dirty volume anyway comes
         * through the shared container and is used up here. */
        bool force = services_.container && takeForceRequest(*services_.container, bsdName);
        // The engine arrives mounted read-only, and that mount has to go before the read/write
        // attempt. From here on a refusal leaves nothing mounted, which the isMounted check below
        // makes good.
        engine->unmount();
        int rc = engine->mount(false, force);
        switch (rc) {
        case 0: chosen = VolumeState::readWrite; break;
        case NTFS_EDIRTY: chosen = VolumeState::readOnlyDirty; break;
        case NTFS_ELOGFILE: chosen = VolumeState::readOnlyHibernated; break;
        case NTFS_EREPAIR: chosen = VolumeState::readOnlyDamaged; break;
        // Lack of memory and I/O errors fail the activation outright; the other refusals describe
        // the volume and still allow it to be served read-only.
        case NTFS_ENOMEM:
        case NTFS_EIO:
            fsLog().error("read/write mount of %{public}s failed (%d)", bsdName.c_str(), rc);
            return engineError(rc);
        default: chosen = VolumeState::readOnlyUnsupported; break;
        }
        if (rc != 0)
            fsLog().notice("%{public}s: read/write refused (%d), falling back to read-only", bsdName.c_str(), rc);
    }
    // True after a refused read/write mount, or when a volume is activated again after close. If
    // the earlier read-only mount is still there, it is simply kept.
    if (!engine->isMounted()) {
        int rc = engine->mount(true, false);
        if (rc != 0) {
            if (bitLocker)
                postTrace(55);
            // Codes below -10000 are turned into NTFS_EIO before they are translated for the host.
            return engineError(rc < -10000 ? NTFS_EIO : rc);
        }
    }
    if (bitLocker)
        postTrace(60);
    // The repair count is posted only for a read/write mount; otherwise 0 replaces whatever was
    // posted for this device before.
    post(NotifyKind::repair, chosen == VolumeState::readWrite ? engine->repairChanges.load() : 0);
    {
        // Both change under one hold, because evaluateWriteGate tells a requested read-only mount
        // from a gated one by softReadOnly. The gate is evaluated only after this, so a locked
        // volume is posted as read/write first and then as read-only.
        NTFSEngine::Locked held(*engine);
        state_ = rawValue(chosen);
        softReadOnly = false;
    }
    post(NotifyKind::state, rawValue(chosen));
    publishFreeSpace();
    evaluateWriteGate();
    startSyncTimer();
    startAwakeTimer();
    fsLog().info("activated %{public}s: state %llu", bsdName.c_str(),
                 static_cast<unsigned long long>(rawValue(chosen)));
    return fskit::ItemRef(root);
}

void NTFSVolume::deactivate(const fskit::TaskOptions &, fskit::ErrorReply reply)
{
    answerError(std::move(reply), [this]() -> std::optional<fskit::Error> {
        close();
        return std::nullopt;
    });
}

// Answers directly, without a task, since the engine was already mounted during activation.
void NTFSVolume::mount(const fskit::TaskOptions &, fskit::ErrorReply reply)
{
    reply(nullptr);
}

// Flushes but leaves the engine mounted; the engine volume is released by close, which deactivate
// calls.
void NTFSVolume::unmount(fskit::ErrorReply reply)
{
    answerError(std::move(reply), [this]() -> std::optional<fskit::Error> {
        NTFSEngine::Locked held(*engine);
        if (held.volume())
            ntfs_sync(held.volume());
        return std::nullopt;
    });
}

void NTFSVolume::synchronize(uint32_t, fskit::ErrorReply reply)
{
    answerError(std::move(reply), [this]() -> std::optional<fskit::Error> {
        NTFSEngine::Locked held(*engine);
        if (!held.volume())
            return fskit::errorForPOSIXError(-NTFS_ENXIO);
        needsSync = false;
        int rc = ntfs_sync(held.volume());
        if (rc < 0) {
            needsSync = true; /* what did not reach the device is still to be flushed */
            return engineError(rc);
        }
        return std::nullopt;
    });
}

// Follows the engine's real mount mode. A volume held back only by the write gate does not ask for
// a read-only mount, so writing can be allowed again later without remounting.
uint32_t NTFSVolume::requestedMountOptions()
{
    return engine->isReadOnly ? uint32_t(fskit::mountReadOnly) : 0u;
}

void NTFSVolume::close()
{
    // Comes before the engine lock is taken: cancelling waits for a running tick, and a tick needs
    // that lock, so the reverse order could deadlock.
    stopTimers();
    bool mounted;
    int rc = 0;
    {
        NTFSEngine::Locked held(*engine);
        mounted = held.volume() != nullptr;
        if (mounted)
            rc = engine->unmountLocked();
    }
    if (!mounted)
        return;
    VolumeState closed = VolumeState::unknown;
    // writeFailed counts even when the unmount itself returned 0, so an earlier lost write is
    // still reported.
    if (rc != 0 || engine->writeFailed) {
        fsLog().error("%{public}s: unmount could not write everything (%d); the volume stays marked dirty",
                      bsdName.c_str(), rc);
        closed = VolumeState::writeError;
    }
    {
        NTFSEngine::Locked held(*engine);
        state_ = rawValue(closed);
    }
    post(NotifyKind::state, rawValue(closed));
}

/* ---- the write gate ---------------------------------------------------------------------- */

void NTFSVolume::evaluateWriteGate()
{
    // A read-only state may be lifted only if the gate imposed it. A mount that was requested
    // read-only at activation has softReadOnly false and is never switched, nor is a dirty,
    // damaged or failed volume.
    auto switchable = [this] {
        VolumeState s = state();
        return s == VolumeState::readWrite || (s == VolumeState::readOnlyRequested && softReadOnly);
    };
    if (!switchable())
        return;
    WriteGate gate = readGate();
    const std::string key = upperCasedKey(volumeKey);
    const bool allowed =
        std::find(gate.lockedVolumes.begin(), gate.lockedVolumes.end(), key) == gate.lockedVolumes.end();
    VolumeState now;
    {
        NTFSEngine::Locked held(*engine);
        /* Looked at again: close or the sync tick may have changed it meanwhile. */
        if (!switchable() || allowed != softReadOnly)
            return;
        softReadOnly = !allowed;
        if (held.volume()) {
            // Flushed while the volume still accepts writes, so changes made before the lock reach
            // the device.
            if (!allowed)
                ntfs_sync(held.volume());
            ntfs_set_soft_readonly(held.volume(), allowed ? 0 : 1);
        }
        now = allowed ? VolumeState::readWrite : VolumeState::readOnlyRequested;
        state_ = rawValue(now);
    }
    post(NotifyKind::state, rawValue(now));
    fsLog().info("%{public}s: writing %{public}s by the app", bsdName.c_str(), allowed ? "allowed" : "refused");
}

/* ---- timers ----------------------------------------------------------------------------- */

void NTFSVolume::startSyncTimer()
{
    std::lock_guard<std::mutex> guard(timerLock_);
    // A repeated activation replaces the old timer instead of adding a second one.
    if (syncTimer_) {
        timerQueue_.cancel(syncTimer_);
        syncTimer_ = 0;
    }
    // Without a read/write mount there is nothing to flush and no gate to apply, so these ticks do
    // not run at all.
    if (engine->isReadOnly)
        return;
    // A weak reference keeps the timer from holding the volume alive; a tick that comes after its
    // release does nothing.
    std::weak_ptr<NTFSVolume> weak = weak_from_this();
    syncTimer_ = timerQueue_.schedule(kSyncInterval, kSyncInterval, kSyncLeeway, [weak] {
        if (std::shared_ptr<NTFSVolume> v = weak.lock())
            v->syncTick();
    });
}

void NTFSVolume::startAwakeTimer()
{
    std::lock_guard<std::mutex> guard(timerLock_);
    if (awakeTimer_) {
        timerQueue_.cancel(awakeTimer_);
        awakeTimer_ = 0;
    }
    std::weak_ptr<NTFSVolume> weak = weak_from_this();
    awakeTimer_ = timerQueue_.schedule(kAwakeInterval, kAwakeInterval, kAwakeLeeway, [weak] {
        if (std::shared_ptr<NTFSVolume> v = weak.lock())
            v->awakeTick();
    });
}

void NTFSVolume::stopTimers()
{
    // Held while cancel waits for a running tick, so the ticks must never take timerLock_.
    std::lock_guard<std::mutex> guard(timerLock_);
    if (syncTimer_)
        timerQueue_.cancel(syncTimer_);
    if (awakeTimer_)
        timerQueue_.cancel(awakeTimer_);
    // With the ids at zero a second call does nothing, as when the destructor follows close.
    syncTimer_ = awakeTimer_ = 0;
}

bool NTFSVolume::syncTimerRunning()
{
    std::lock_guard<std::mutex> guard(timerLock_);
    return syncTimer_ != 0;
}

bool NTFSVolume::awakeTimerRunning()
{
    std::lock_guard<std::mutex> guard(timerLock_);
    return awakeTimer_ != 0;
}

void NTFSVolume::syncTick()
{
    bool failed = false;
    {
        NTFSEngine::Locked held(*engine);
        if (held.volume() && needsSync) {
            needsSync = false;
            int rc = ntfs_sync(held.volume());
            if (rc != 0) {
                /* Kept for the next tick; said once until a flush succeeds. */
                needsSync = true;
                if (!syncFailing_)
                    fsLog().error("%{public}s: periodic sync failed", bsdName.c_str());
            }
            syncFailing_ = rc != 0;
        }
        // This state stays until close or a new activation: evaluateWriteGate does not switch out
        // of it, and the test here keeps it from being posted on each tick.
        if (engine->writeFailed && state() != VolumeState::writeError) {
            state_ = rawValue(VolumeState::writeError);
            failed = true;
        }
    }
    if (failed)
        post(NotifyKind::state, rawValue(VolumeState::writeError));
    evaluateWriteGate();
    publishFreeSpace();
}

void NTFSVolume::awakeTick()
{
    WriteGate gate = readGate();
    if (!gate.awakeVolumes)
        return;
    // The list is searched by exact comparison, so the key is brought to upper case first.
    const std::string key = upperCasedKey(volumeKey);
    if (std::find(gate.awakeVolumes->begin(), gate.awakeVolumes->end(), key) != gate.awakeVolumes->end())
        engine->touchDevice();
}

/* ---- free space ----------------------------------------------------------------------------- */

void NTFSVolume::publishFreeSpace()
{
    uint64_t free = 0;
    bool changed = false;
    {
        NTFSEngine::Locked held(*engine);
        ntfs_statfs_info st;
        // With 1000 free clusters of 4096 bytes the value is 4096000. publishedFree starts at
        // UINT64_MAX, so the first reading is posted; a failed reading leaves the last value
        // standing.
        if (engine->statisticsLocked(&st) == 0 && st.cluster_size != 0) {
            free = st.free_clusters * st.cluster_size;
            if (free != publishedFree) {
                publishedFree = free;
                changed = true;
            }
        }
    }
    if (changed)
        post(NotifyKind::free, free);
}

fskit::FreeSpace NTFSVolume::refreshFreeSpace()
{
    ntfs_statfs_info st;
    // A failed reading does not fail the change being answered; the reply just carries no new
    // figure.
    if (engine->statisticsLocked(&st) != 0)
        return fskit::FreeSpace::noUpdate();
    return fskit::FreeSpace::of(st.free_clusters * st.cluster_size);
}
