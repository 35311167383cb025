/*
 * NTFSEngine.h -- the bridge between a block-device resource and the NTFS
 * volume engine.
 *
 * One engine per loaded resource. It builds the engine's device record
 * over the resource (transfers cut into pieces of at most 1 MiB), owns the
 * lock that serialises every engine call on the volume, mounts and
 * unmounts (also through the BitLocker layer with a key the application
 * handed over), and turns engine results into module errors.
 */
#ifndef CORVANEFS_NTFS_ENGINE_H
#define CORVANEFS_NTFS_ENGINE_H

#include "fskit.h"
#include "keychain.h"
#include "ntfs.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

class NTFSEngine {
public:
    explicit NTFSEngine(std::shared_ptr<fskit::BlockDeviceResource> resource);
    /* Releasing the engine unmounts what is mounted. */
    ~NTFSEngine();
    NTFSEngine(const NTFSEngine &) = delete;
    NTFSEngine &operator=(const NTFSEngine &) = delete;

    static constexpr uint64_t maxTransfer = 1048576;

    const std::shared_ptr<fskit::BlockDeviceResource> resource;

    /*
     * The engine's lock, held from construction to destruction, and the
     * mounted volume: every engine call on the volume is made through one.
     */
    class Locked {
    public:
        explicit Locked(NTFSEngine &engine) : engine_(engine), guard_(engine.lock_) {}
        Locked(const Locked &) = delete;
        Locked &operator=(const Locked &) = delete;
        /* The mounted volume, or nullptr. */
        ntfs_volume *volume() const { return engine_.volume_; }
        /* Whether a volume is mounted; when none is, *error is ENXIO. */
        bool mounted(fskit::Error *error) const;

    private:
        NTFSEngine &engine_;
        std::lock_guard<std::mutex> guard_;
    };
    /* The mounted volume (or nullptr) for code that runs while its caller
     * holds a Locked. */
    ntfs_volume *lockedVolume() const { return volume_; }
    std::atomic<bool> isReadOnly{true};
    /* Set by a failed device write or flush; never cleared. */
    std::atomic<bool> writeFailed{false};
    /* Corrections made by the repair of the last mount (at least 1 when one ran). */
    std::atomic<uint64_t> repairChanges{0};
    /* The exported BitLocker volume key to open the volume with (set before mounting). */
    secret_bytes bitLockerKey;
    /* The BitLocker layer's result when the last mount could not open the volume with the key. */
    std::atomic<int32_t> bitLockerStatus{0};
    /* A key that does not open the volume is not logged (the probe's look
     * with the key: the load that follows says it). */
    bool quietKeyRefusal = false;
    /* The BitLocker handle under the mounted volume (under the lock). */
    ntfs_bde *bitLocker = nullptr;
    /* Whether the volume was marked dirty when the last mount found it,
     * before a writable mount marks it itself. */
    std::atomic<bool> foundDirty{false};
    /* Why the last mount failed, in words, when the engine could say more
     * than its result ("the image is shorter than the volume it holds");
     * "" otherwise. Set by mount() under the lock. */
    std::string mountFailure;

    /* Mounts (read-only or read-write, forced or not) under the lock: 0 or
     * a negative engine result. */
    int mount(bool readOnly, bool force);
    /* ntfs_statfs of the mounted volume under the lock; ENXIO (-6) when
     * nothing is mounted. The Locked form expects the lock held. */
    int statistics(ntfs_statfs_info *out);
    int statisticsLocked(ntfs_statfs_info *out);
    /* Forgets and unmounts the mounted volume, then closes the BitLocker
     * handle: the unmount result (0 when nothing was mounted). */
    int unmount();
    int unmountLocked();
    bool isMounted();

    /* The BitLocker information of the resource, or none when it is not
     * BitLocker (or unreadable as such). */
    std::optional<ntfs_bde_info> probeBitLocker();
    bool hasBitLockerKey() const { return bitLockerKey.size() > 0; }
    /* Reads one random block to keep the drive awake. */
    void touchDevice();

    /* The volume identifier made from an NTFS serial number. */
    static fskit::VolumeIdentifier volumeUUID(uint64_t serial);

    /* The device record over the resource (what mounts and probes use). */
    ntfs_device deviceRecord();

private:
    /* Every engine call on this volume is made while holding it. */
    std::mutex lock_;
    /* The mounted volume, or nullptr (read and written under the lock). */
    ntfs_volume *volume_ = nullptr;

    static int deviceRead(void *context, uint64_t offset, void *buffer, uint64_t length);
    static int deviceWrite(void *context, uint64_t offset, const void *buffer, uint64_t length);
    static int deviceFlush(void *context);

    ntfs_device rawDevice_{};
    ntfs_device bitLockerDevice_{};
};

/* An engine result as a module error: the read-only states give EROFS,
 * -28 ENOSPC (its place logged), others their errno; a non-negative value
 * is the errno itself. */
fskit::Error engineError(int result);
/* The errno of an error for the engine: a POSIX code when it is one and
 * positive, else EIO (5). */
int errnoValue(const fskit::Error &error);

#endif
