/*
 * NTFSEngine.cpp -- device callbacks, mounts through the BitLocker layer,
 * statistics, the awake read and error mapping.
 */
#include "NTFSEngine.h"

#include "RepeatedRefusals.h"
#include "volume.h"

#include "ExtensionServices.h"

#include <algorithm>
#include <random>
#include <vector>

// Connects one block-device resource to the NTFS engine through C callbacks whose context is the
// NTFSEngine itself. mount() builds the raw device record, puts the BitLocker device on top when a
// key is set, and keeps the resulting volume; unmounting takes the volume down first and the
// BitLocker handle after it. One mutex guards that state, and the callbacks take no lock because
// mounts and probes call the engine while holding it. Failures travel as negative results until
// engineError() turns them into module errors.
NTFSEngine::NTFSEngine(std::shared_ptr<fskit::BlockDeviceResource> r) : resource(std::move(r)) {}

NTFSEngine::~NTFSEngine()
{
    unmount();
}

/* ---- device callbacks ----------------------------------------------------- */

ntfs_device NTFSEngine::deviceRecord()
{
    // The context is a bare pointer, so the record must not outlive this engine. 2048 blocks of
    // 512 bytes give a size of 1048576; without a resource the size is 0.
    ntfs_device dev{};
    dev.read = deviceRead;
    dev.write = deviceWrite;
    dev.flush = deviceFlush;
    dev.context = this;
    uint64_t bs = resource ? resource->blockSize() : 0;
    dev.size = resource ? resource->blockCount() * bs : 0;
    dev.block_size = static_cast<uint32_t>(bs);
    return dev;
}

int NTFSEngine::deviceRead(void *context, uint64_t offset, void *buffer, uint64_t length)
{
    NTFSEngine *engine = static_cast<NTFSEngine *>(context);
    if (!engine || !buffer)
        return NTFS_EINVAL;
    uint8_t *out = static_cast<uint8_t *>(buffer);
    uint64_t done = 0;
    // A request of 2.5 MiB becomes pieces of 1048576, 1048576 and 524288 bytes. A short read only
    // moves done forward, and the next piece starts where it ended.
    while (done < length) {
        size_t piece = static_cast<size_t>(std::min(length - done, maxTransfer));
        fskit::IOResult r = engine->resource->read(out + done, offset + done, piece);
        if (r.error) {
            fsLog().error("read of %ld bytes at %llu failed: %{public}s", static_cast<long>(piece),
                          static_cast<unsigned long long>(offset + done), r.error->description.c_str());
            return -errnoValue(*r.error);
        }
        // Zero bytes without an error would keep the loop running forever, so it counts as an I/O
        // error.
        if (r.bytes < 1)
            return NTFS_EIO;
        // Capped at the piece, so a larger reported count cannot carry done past length.
        done += std::min<uint64_t>(r.bytes, piece);
    }
    return 0;
}

int NTFSEngine::deviceWrite(void *context, uint64_t offset, const void *buffer, uint64_t length)
{
    NTFSEngine *engine = static_cast<NTFSEngine *>(context);
    if (!engine || !buffer)
        return NTFS_EINVAL;
    const uint8_t *in = static_cast<const uint8_t *>(buffer);
    uint64_t done = 0;
    while (done < length) {
        size_t piece = static_cast<size_t>(std::min(length - done, maxTransfer));
        fskit::IOResult r = engine->resource->write(in + done, offset + done, piece);
        if (r.error) {
            // The flag stays set after this call, so a later write that succeeds does not hide
            // this failure.
            engine->writeFailed = true;
            fsLog().error("write of %ld bytes at %llu failed: %{public}s", static_cast<long>(piece),
                          static_cast<unsigned long long>(offset + done), r.error->description.c_str());
            return -errnoValue(*r.error);
        }
        if (r.bytes < 1) {
            engine->writeFailed = true;
            return NTFS_EIO;
        }
        done += std::min<uint64_t>(r.bytes, piece);
    }
    return 0;
}

/* A flush that fails leaves what was written without a promise that it is
 * on the device: it is a write failure like any other. */
int NTFSEngine::deviceFlush(void *context)
{
    NTFSEngine *engine = static_cast<NTFSEngine *>(context);
    if (!engine)
        return NTFS_EINVAL;
    std::optional<fskit::Error> e = engine->resource->metadataFlush();
    if (!e)
        return 0;
    engine->writeFailed = true;
    fsLog().error("device flush: %{public}s", e->description.c_str());
    return -errnoValue(*e);
}

/* ---- mount and unmount -------------------------------------------------------- */

bool NTFSEngine::Locked::mounted(fskit::Error *error) const
{
    if (engine_.volume_)
        return true;
    *error = fskit::errorForPOSIXError(-NTFS_ENXIO);
    return false;
}

/* A boot sector that would be sound on a larger device: the device (an
 * image cut short, or the volume inside BitLocker) ends before the volume. */
static bool bootSaysLonger(const ntfs_device &dev)
{
    // A whole block is read when blocks are larger than 512 bytes: 4096-byte blocks mean 4096
    // bytes from offset 0.
    const uint64_t length = dev.block_size > 512 ? dev.block_size : 512;
    if (dev.size < length)
        return false;
    std::vector<uint8_t> sector(length);
    // The first check gets UINT64_MAX as the device size, so only the sector's own content can
    // fail it; the second gets the real size. Passing the first and failing the second leaves the
    // size as the cause.
    return dev.read(dev.context, 0, sector.data(), length) == 0 && ntfs_boot_check(sector.data(), UINT64_MAX) == 0 &&
           ntfs_boot_check(sector.data(), dev.size) != 0;
}

int NTFSEngine::mount(bool readOnly, bool force)
{
    std::lock_guard<std::mutex> guard(lock_);
    mountFailure.clear();
    // A remount drops the old volume first and the BitLocker handle under it afterwards, because
    // the volume may still use that handle's device while it unmounts.
    if (volume_) {
        ntfs_unmount(volume_);
        volume_ = nullptr;
    }
    rawDevice_ = deviceRecord();
    if (bitLocker) {
        ntfs_bde_close(bitLocker);
        bitLocker = nullptr;
    }
    const ntfs_device *dev = &rawDevice_;
    // Open, unlock and device creation each run only if the step before returned 0, so rc holds
    // the first failure.
    if (hasBitLockerKey()) {
        bitLockerStatus = 0;
        ntfs_bde *bde = nullptr;
        int rc = ntfs_bde_open(&rawDevice_, &bde);
        if (rc == 0)
            rc = ntfs_bde_unlock_key(bde, bitLockerKey.data(), bitLockerKey.size());
        if (rc == 0)
            rc = ntfs_bde_device(bde, readOnly ? 0 : 1, &bitLockerDevice_);
        if (rc != 0) {
            // The handle exists when the open worked but a later step failed, and nothing else
            // would close it.
            if (bde)
                ntfs_bde_close(bde);
            // The caller gets EACCES for each of these failures, so the layer's own result is kept
            // here for load() to tell them apart.
            bitLockerStatus = rc;
            if (!quietKeyRefusal)
                fsLog().error("BitLocker volume could not be opened with the key it was given (%d)", rc);
            return NTFS_EACCES;
        }
        if (!readOnly && !bitLockerDevice_.write) {
            ntfs_bde_close(bde);
            return NTFS_EROFS;
        }
        // From here the engine owns the handle. It stays open even if the NTFS mount below fails,
        // until the next mount or unmount closes it.
        bitLocker = bde;
        dev = &bitLockerDevice_;
    }
    // Repair is requested only for read-write mounts; a forced read-only mount passes READONLY and
    // FORCE.
    uint32_t flags = (readOnly ? NTFS_MOUNT_READONLY : NTFS_MOUNT_REPAIR) | (force ? uint32_t(NTFS_MOUNT_FORCE) : 0u);
    /* Inside BitLocker, the layer's metadata areas lie within the volume:
     * the engine must never hand out their clusters. */
    uint64_t offsets[4], lengths[4];
    int ranges = bitLocker ? ntfs_bde_metadata_ranges(bitLocker, offsets, lengths) : 0;
    ntfs_volume *vol = nullptr;
    // A negative range count is itself an error and becomes rc without a mount being tried.
    int rc = ranges < 0 ? ranges : ntfs_mount_reserving(dev, flags, offsets, lengths, ranges, &vol);
    // The engine's own reason comes first. The length test reads the device again and runs only
    // for EINVAL without a reason.
    if (rc != 0 && ntfs_mount_reason()[0]) {
        mountFailure = ntfs_mount_reason();
        fsLog().error("not mounted %{public}s: %{public}s", readOnly ? "read-only" : "read-write",
                      ntfs_mount_reason());
    } else if (rc == NTFS_EINVAL && bootSaysLonger(*dev)) {
        mountFailure = "the image is shorter than the volume it holds";
    }
    // Cleared before rc is looked at, so a failed mount does not keep the count of an earlier
    // repair.
    repairChanges = 0;
    if (rc == 0) {
        volume_ = vol;
        isReadOnly = readOnly;
        ntfs_repair_report report;
        ntfs_repair_result(vol, &report);
        if (report.ran) {
            // A repair that ran and corrected nothing still counts as 1, so 0 means that no repair
            // ran.
            repairChanges = std::max<uint64_t>(1, ntfs_repair_changes(&report));
            fsLog().notice("volume was not unmounted cleanly: checked, %llu corrections",
                           static_cast<unsigned long long>(repairChanges.load()));
            /* the names it had to give up, each on a line of its own */
            ntfs_repair_result_notes(
                vol, [](void *, uint32_t, const char *text) { fsLog().notice("%{public}s", text); }, nullptr);
        }
        /* A writable mount marks the volume dirty itself until it unmounts;
         * what counts is the mark it found. */
        foundDirty = ntfs_found_dirty(vol) != 0;
    }
    return rc;
}

int NTFSEngine::statisticsLocked(ntfs_statfs_info *out)
{
    if (!volume_)
        return NTFS_ENXIO;
    return ntfs_statfs(volume_, out);
}

int NTFSEngine::statistics(ntfs_statfs_info *out)
{
    // The mutex is not recursive: code that already holds a Locked must call statisticsLocked(),
    // or it would deadlock here.
    std::lock_guard<std::mutex> guard(lock_);
    return statisticsLocked(out);
}

int NTFSEngine::unmountLocked()
{
    int rc = 0;
    if (volume_) {
        ntfs_volume *vol = volume_;
        // Cleared before the unmount call, so the volume counts as gone even when ntfs_unmount()
        // returns an error.
        volume_ = nullptr;
        rc = ntfs_unmount(vol);
    }
    if (bitLocker) {
        ntfs_bde_close(bitLocker);
        bitLocker = nullptr;
    }
    return rc;
}

int NTFSEngine::unmount()
{
    std::lock_guard<std::mutex> guard(lock_);
    return unmountLocked();
}

bool NTFSEngine::isMounted()
{
    std::lock_guard<std::mutex> guard(lock_);
    return volume_ != nullptr;
}

/* ---- BitLocker, awake reads, identifiers ------------------------------------------ */

std::optional<ntfs_bde_info> NTFSEngine::probeBitLocker()
{
    std::lock_guard<std::mutex> guard(lock_);
    // A local record leaves rawDevice_ alone, which a mounted volume may be using.
    ntfs_device dev = deviceRecord();
    ntfs_bde_info info;
    int rc = ntfs_bde_probe(&dev, &info);
    if (rc == NTFS_EIO || rc == NTFS_BDE_ENOTBDE)
        return std::nullopt;
    return info;
}

void NTFSEngine::touchDevice()
{
    if (!resource)
        return;
    uint64_t bs = resource->blockSize(), count = resource->blockCount();
    // This also keeps count - 1 below from wrapping around when the device reports no blocks.
    if (bs < 1 || bs > 65536 || count < 17)
        return;
    // One generator per thread, seeded once, so concurrent calls share no random state.
    thread_local std::mt19937_64 random{std::random_device{}()};
    uint64_t index = std::uniform_int_distribution<uint64_t>(0, count - 1)(random);
    std::vector<uint8_t> scratch(static_cast<size_t>(bs));
    // The result is dropped because the read itself is the purpose. It goes straight to the
    // resource without lock_, so it does not wait for a running engine call.
    resource->read(scratch.data(), index * bs, scratch.size());
}

fskit::VolumeIdentifier NTFSEngine::volumeUUID(uint64_t serial)
{
    fskit::VolumeIdentifier id;
    id.bytes = ntfsVolumeIdentifier(serial);
    return id;
}

/* ---- errors ------------------------------------------------------------------------ */

fskit::Error engineError(int result)
{
    if (result == NTFS_EDIRTY || result == NTFS_ELOGFILE || result == NTFS_EREPAIR)
        return fskit::errorForPOSIXError(-NTFS_EROFS);
    if (result == NTFS_ENOSPC) {
        uint64_t held = 0;
        // Only the log line depends on admit(); ENOSPC is returned either way.
        if (RepeatedRefusals::shared().admit("no space", &held)) {
            if (held)
                fsLog().error("no space: answered at %{public}s (%llu more since the last report)", ntfs_last_nospc(),
                              static_cast<unsigned long long>(held));
            else
                fsLog().error("no space: answered at %{public}s", ntfs_last_nospc());
        }
        return fskit::errorForPOSIXError(-NTFS_ENOSPC);
    }
    // Both signs give the same errno: -5 and 5 each become 5.
    return fskit::errorForPOSIXError(result < 0 ? -result : result);
}

int errnoValue(const fskit::Error &error)
{
    // The result is positive in both branches, so the device callbacks can negate it without ever
    // producing 0, which would read as success.
    if (error.domain == fskit::Error::posix && error.code > 0)
        return error.code;
    return 5;
}
