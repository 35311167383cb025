/*
 * NTFSFileSystem.cpp -- probe, load, unload, check and format.
 */
#include "NTFSFileSystem.h"

#include "VolumeCalls.h"
#include "session_key.h"
#include "utf8.h"

#include <cstring>

using volume_calls::posix;

namespace {

/* Text up to its first zero byte (at most max bytes) with every malformed
 * UTF-8 sequence replaced by U+FFFD. */
std::string repairedUTF8(const char *text, size_t max)
{
    // The text need not end in a zero byte, since the scan stops at max.
    size_t n = 0;
    while (n < max && text[n])
        n++;
    std::string out;
    for (size_t i = 0; i < n;) {
        uint32_t cp;
        size_t len = utf8::decode(text, n, i, &cp);
        // A length of 0 marks a malformed sequence. Only one byte is then skipped, so decoding
        // picks up again at the next: the bytes 41 FF 42 give "A", U+FFFD, "B".
        if (len) {
            out.append(text + i, len);
            i += len;
        } else {
            utf8::append(&out, 0xFFFD);
            i++;
        }
    }
    return out;
}

} // namespace

std::shared_ptr<NTFSFileSystem> NTFSFileSystem::create(ExtensionServices services)
{
    // make_shared cannot reach the private constructor. The object has to be owned by a
    // shared_ptr, because the methods that start tasks call shared_from_this().
    return std::shared_ptr<NTFSFileSystem>(new NTFSFileSystem(services));
}

std::shared_ptr<NTFSEngine> NTFSFileSystem::engine()
{
    // The caller gets its own reference, so the engine stays alive for it even if an unload clears
    // the field meanwhile. The lock covers the pointer, not the engine's state.
    std::lock_guard<std::mutex> guard(fieldsLock_);
    return engine_;
}

std::shared_ptr<NTFSVolume> NTFSFileSystem::volume()
{
    // Locked separately from engine(), so calling one after the other may straddle a load or an
    // unload.
    std::lock_guard<std::mutex> guard(fieldsLock_);
    return volume_;
}

void NTFSFileSystem::post(NotifyKind kind, const std::string &bsdName, uint64_t value)
{
    // Without a channel the value is dropped silently; publishing does not affect the outcome of a
    // probe or load.
    if (services_.channel)
        services_.channel->post(notifyName(kind, bsdName), value);
}

bool NTFSFileSystem::readBitLockerSessionKey(const std::string &account, secret_bytes *out)
{
    if (!services_.keys)
        return false;
    // An empty stored key counts as no key, in line with hasBitLockerKey(), which also goes by the
    // size.
    return ::readBitLockerSessionKey(*services_.keys, account, out) && out->size() > 0;
}

/* ---- classes, labels and names --------------------------------------------------- */

NTFSFileSystem::BootClass NTFSFileSystem::bootSectorClass(fskit::BlockDeviceResource &resource)
{
    uint64_t bs = resource.blockSize();
    // Checked before the block size is used to size the buffer below.
    if (bs < 1 || bs > 65536)
        return BootClass::neither;
    std::vector<uint8_t> sector(std::max<uint64_t>(bs, 512));
    size_t got = 0;
    while (got < sector.size()) {
        fskit::IOResult r = resource.read(sector.data() + got, got, sector.size() - got);
        // An error or an early end only stops the loop. With 4096-byte blocks, a read that ends
        // after 1024 bytes is still classified, since 512 are enough.
        if (r.error || r.bytes == 0)
            break;
        got += r.bytes;
    }
    if (got < 512)
        return BootClass::neither;
    // Tested first, so a sector that matched both signatures would be treated as BitLocker.
    if (ntfs_bde_is_signature(sector.data()))
        return BootClass::bitLocker;
    if (ntfs_boot_is_signature(sector.data()))
        return BootClass::ntfs;
    return BootClass::neither;
}

std::string NTFSFileSystem::labelOf(const ntfs_statfs_info &info)
{
    return repairedUTF8(info.label, NTFS_LABEL_MAX);
}

std::string NTFSFileSystem::nameFromDescription(const char *description)
{
    std::string text = repairedUTF8(description, NTFS_BDE_DESCRIPTION_MAX);
    std::vector<std::string> pieces;
    size_t i = 0;
    // Splits at spaces and skips the empty pieces that doubled spaces leave. After the last word j
    // is text.size(), so i moves past it and the loop ends.
    while (i <= text.size()) {
        size_t j = text.find(' ', i);
        if (j == std::string::npos)
            j = text.size();
        if (j > i)
            pieces.push_back(text.substr(i, j - i));
        i = j + 1;
    }
    // The first and last words are dropped, so fewer than three leave no name: "HOST My Disk END"
    // gives "My Disk", "HOST END" gives "".
    if (pieces.size() < 3)
        return "";
    std::string middle;
    for (size_t k = 1; k + 1 < pieces.size(); k++)
        middle += (k > 1 ? " " : "") + pieces[k];
    // A bare drive letter is not taken as a name: "HOST E: END" gives "".
    if (middle.empty() || (middle.size() == 2 && middle[1] == ':'))
        return "";
    return middle;
}

void NTFSFileSystem::publishBitLockerState(const std::string &bsdName, const std::optional<ntfs_bde_info> &info)
{
    // Without information the value is 1, which still differs from the 0 that probe() posts for a
    // plain NTFS volume.
    post(NotifyKind::bitlocker, bsdName, info ? bitLockerNotifyValue(info->protectors) : 1);
    post(NotifyKind::state, bsdName, rawValue(VolumeState::lockedBitLocker));
}

/* ---- probe ------------------------------------------------------------------------------- */

void NTFSFileSystem::probeResource(std::shared_ptr<fskit::Resource> resource, fskit::Reply<fskit::ProbeResult> reply)
{
    // The task captures this reference, so the file system lives until the reply has been made.
    std::shared_ptr<NTFSFileSystem> self = shared_from_this();
    fskit::startTask([self, resource, reply]() {
        auto device = std::dynamic_pointer_cast<fskit::BlockDeviceResource>(resource);
        // A resource that is not a block device is an ordinary "not recognized" answer, not an
        // error.
        reply(device ? self->probe(device) : fskit::ProbeResult::makeNotRecognized(), nullptr);
    });
}

fskit::ProbeResult NTFSFileSystem::probe(const std::shared_ptr<fskit::BlockDeviceResource> &resource)
{
    const std::string bsd = resource->BSDName();
    switch (bootSectorClass(*resource)) {
    case BootClass::neither:
        return fskit::ProbeResult::makeNotRecognized();
    case BootClass::ntfs: {
        // Replaces any BitLocker value posted earlier under the same device name.
        post(NotifyKind::bitlocker, bsd, 0);
        NTFSEngine engine(resource);
        // Read-only and unforced, so mount() requests no repair during a probe.
        int rc = engine.mount(true, false);
        if (rc != 0) {
            fsLog().error("probe of %{public}s: NTFS signature present but the volume does not mount (%d)",
                          bsd.c_str(), rc);
            // The signature is there but the mount failed, so the volume is reported as recognized
            // rather than usable, with no name and the identifier of serial 0.
            return fskit::ProbeResult::makeRecognized("", NTFSEngine::volumeUUID(0));
        }
        ntfs_statfs_info st;
        std::string name;
        fskit::ContainerIdentifier id = NTFSEngine::volumeUUID(0);
        if (engine.statistics(&st) == 0) {
            name = labelOf(st);
            id = NTFSEngine::volumeUUID(st.serial);
        }
        engine.unmount();
        return fskit::ProbeResult::makeUsable(name, id);
    }
    case BootClass::bitLocker: {
        // The name improves in steps: this default, then the words taken from the BitLocker
        // description, then the label inside if the stored key opens the volume. An empty result
        // at any step keeps the name before it.
        std::string name = "BitLocker";
        NTFSEngine engine(resource);
        std::optional<ntfs_bde_info> info = engine.probeBitLocker();
        publishBitLockerState(bsd, info);
        post(NotifyKind::trace, bsd, traceNotifyValue(10));
        if (info) {
            std::string described = nameFromDescription(info->description);
            if (!described.empty())
                name = described;
        }
        // A separate engine carries the key and its mount. If there is no key or it does not open
        // the volume, the probe still answers usable, only without the inner label.
        NTFSEngine keyed(resource);
        keyed.quietKeyRefusal = true;
        if (readBitLockerSessionKey(bsd, &keyed.bitLockerKey) && keyed.mount(true, false) == 0) {
            ntfs_statfs_info st;
            if (keyed.statistics(&st) == 0) {
                std::string label = labelOf(st);
                if (!label.empty())
                    name = label;
            }
            keyed.unmount();
        }
        fskit::ContainerIdentifier id = NTFSEngine::volumeUUID(0);
        // The identifier comes from the BitLocker GUID even when the key opened the volume, so it
        // is the same locked or unlocked and matches the one load() chooses.
        if (info)
            std::memcpy(id.bytes.data(), info->guid, 16);
        return fskit::ProbeResult::makeUsable(name, id);
    }
    }
    return fskit::ProbeResult::makeNotRecognized();
}

/* ---- load and unload ------------------------------------------------------------------------ */

void NTFSFileSystem::loadResource(std::shared_ptr<fskit::Resource> resource, const fskit::TaskOptions &,
                                  fskit::Reply<std::shared_ptr<fskit::Volume>> reply)
{
    std::shared_ptr<NTFSFileSystem> self = shared_from_this();
    fskit::startTask([self, resource, reply]() {
        auto device = std::dynamic_pointer_cast<fskit::BlockDeviceResource>(resource);
        if (!device) {
            fskit::Error e = posix(NTFS_ENOTBLK);
            reply(nullptr, &e);
            return;
        }
        auto outcome = self->load(device);
        // The error is passed by pointer into outcome, which stays alive for the length of the
        // reply call.
        if (fskit::Error *e = std::get_if<fskit::Error>(&outcome))
            reply(nullptr, e);
        else
            reply(std::get<std::shared_ptr<fskit::Volume>>(outcome), nullptr);
    });
}

std::variant<std::shared_ptr<fskit::Volume>, fskit::Error>
NTFSFileSystem::load(std::shared_ptr<fskit::BlockDeviceResource> resource)
{
    {
        std::shared_ptr<NTFSEngine> held = engine();
        std::shared_ptr<NTFSVolume> existing = volume();
        // Loading the same resource again while it is mounted returns the existing volume. The
        // comparison is by object, so a new resource object for the same device is loaded afresh.
        if (held && existing && held->resource == resource && held->isMounted())
            return std::shared_ptr<fskit::Volume>(existing);
    }
    const std::string bsd = resource->BSDName();
    // Held only by this local until the load has worked: an early return destroys the engine,
    // which unmounts it, and leaves engine_ and volume_ as they were.
    auto engine = std::make_shared<NTFSEngine>(resource);
    std::optional<fskit::VolumeIdentifier> id;
    bool bitLocker = false;
    if (bootSectorClass(*resource) == BootClass::bitLocker) {
        bitLocker = true;
        std::optional<ntfs_bde_info> info = engine->probeBitLocker();
        post(NotifyKind::trace, bsd, traceNotifyValue(20));
        fskit::VolumeIdentifier guid = NTFSEngine::volumeUUID(0);
        if (info)
            std::memcpy(guid.bytes.data(), info->guid, 16);
        id = guid;
        // A missing key is the normal state of a locked volume, so it is logged as information.
        // Listeners get the loadfail value and then the locked state, and the caller gets EAUTH.
        if (!readBitLockerSessionKey(bsd, &engine->bitLockerKey)) {
            post(NotifyKind::loadfail, bsd, loadFailNotifyValue(kLoadFailNoSessionKey, 0));
            publishBitLockerState(bsd, info);
            setContainerStatus({fskit::ContainerState::notReady, posix(NTFS_EAUTH)});
            fsLog().info("%{public}s is a locked BitLocker volume", bsd.c_str());
            return posix(NTFS_EAUTH);
        }
    }
    int rc = engine->mount(true, false);
    if (rc != 0) {
        if (engine->hasBitLockerKey())
            publishBitLockerState(bsd, engine->probeBitLocker());
        // Nonzero only when the BitLocker layer could not open the volume. It decides between the
        // two loadfail values below, since rc is then just EACCES.
        int32_t status = engine->bitLockerStatus;
        if (status == NTFS_BDE_EKEY)
            fsLog().error("%{public}s: the BitLocker key is not the right one", bsd.c_str());
        post(NotifyKind::loadfail, bsd,
             status != 0 ? loadFailNotifyValue(kLoadFailKeyRefused, status)
                         : loadFailNotifyValue(kLoadFailMountFailed, rc));
        fsLog().error("load of %{public}s failed (%d)", bsd.c_str(), rc);
        // The container status says EIO whatever the cause; the more exact errno goes only into
        // the returned error.
        setContainerStatus({fskit::ContainerState::notReady, posix(NTFS_EIO)});
        // Results below -10000 are not errno values and become EIO. Others pass through: -6 gives
        // errno 6.
        fskit::Error failed = engineError(rc < -10000 ? NTFS_EIO : rc);
        /* what the engine could say beyond its result travels with the error */
        if (status == 0 && !engine->mountFailure.empty())
            failed.description = engine->mountFailure;
        return failed;
    }
    ntfs_statfs_info st;
    if ((rc = engine->statistics(&st)) != 0)
        return engineError(rc);
    std::string label = labelOf(st);
    // A BitLocker volume already has its GUID here; a plain one takes its identifier from the
    // serial, which is known only once it is mounted.
    if (!id)
        id = NTFSEngine::volumeUUID(st.serial);
    std::string name = label.empty() ? "Untitled" : label;
    std::shared_ptr<NTFSVolume> volume = NTFSVolume::create(engine, *id, name, services_);
    {
        // Both fields change under one hold of the lock, and the block ends before the status and
        // notifications go out.
        std::lock_guard<std::mutex> guard(fieldsLock_);
        engine_ = engine;
        volume_ = volume;
    }
    setContainerStatus({fskit::ContainerState::ready, std::nullopt});
    // Clears a failure that an earlier attempt posted for this device.
    post(NotifyKind::loadfail, bsd, 0);
    if (bitLocker)
        post(NotifyKind::trace, bsd, traceNotifyValue(40));
    fsLog().info("loaded %{public}s (%{public}s)", bsd.c_str(), name.c_str());
    return std::shared_ptr<fskit::Volume>(volume);
}

void NTFSFileSystem::unloadResource(std::shared_ptr<fskit::Resource>, const fskit::TaskOptions &,
                                    fskit::ErrorReply reply)
{
    std::shared_ptr<NTFSFileSystem> self = shared_from_this();
    fskit::startTask([self, reply]() {
        std::shared_ptr<NTFSVolume> volume = self->volume();
        // close() runs without fieldsLock_, so callers of engine() and volume() do not wait for
        // it. With nothing loaded the unload still succeeds.
        if (volume)
            volume->close();
        {
            std::lock_guard<std::mutex> guard(self->fieldsLock_);
            self->volume_.reset();
            self->engine_.reset();
        }
        reply(nullptr);
    });
}

void NTFSFileSystem::didFinishLoading()
{
    fsLog().debug("extension loaded");
}

/* ---- maintenance ------------------------------------------------------------------------------ */

std::shared_ptr<fskit::Progress> NTFSFileSystem::startCheck(std::shared_ptr<fskit::Task> task,
                                                            const fskit::TaskOptions &, fskit::Error *)
{
    auto progress = std::make_shared<fskit::Progress>(1);
    std::shared_ptr<NTFSFileSystem> self = shared_from_this();
    fskit::startTask([self, task, progress]() {
        // This reference keeps the engine alive for the whole check, even if an unload runs
        // alongside.
        std::shared_ptr<NTFSEngine> engine = self->engine();
        if (!engine) {
            task->logMessage("No NTFS volume is loaded.");
            fskit::Error e = posix(NTFS_ENXIO);
            task->didComplete(&e);
            return;
        }
        // The check reads the statistics and the dirty mark found at mount time; it does not go
        // through the volume's files.
        ntfs_statfs_info st;
        int rc;
        {
            // The Locked form is needed here, since statistics() would take the same mutex again.
            // The lock is released before any message is sent.
            NTFSEngine::Locked held(*engine);
            rc = engine->statisticsLocked(&st);
        }
        if (rc != 0) {
            task->logMessage("The volume could not be read.");
            fskit::Error e = posix(NTFS_ENXIO);
            task->didComplete(&e);
            return;
        }
        task->logMessage("NTFS " + std::to_string(st.major) + "." + std::to_string(st.minor) + ", " +
                         std::to_string(st.cluster_size) + "-byte clusters, " + std::to_string(st.clusters) +
                         " clusters.");
        /* The mark as this volume was found, not the one our own writable
         * mount keeps while it is mounted. */
        if (engine->foundDirty)
            task->logMessage("The volume is marked dirty. Run chkdsk on Windows; it will be mounted read-only here.");
        else
            task->logMessage("The volume appears to be clean.");
        // Reached only by a successful check; the failing paths complete the task with an error
        // and leave the count alone.
        progress->completedUnitCount = 1;
        task->didComplete(nullptr);
    });
    return progress;
}

std::shared_ptr<fskit::Progress> NTFSFileSystem::startFormat(std::shared_ptr<fskit::Task> task,
                                                             const fskit::TaskOptions &, fskit::Error *error)
{
    // The refusal is given as a message, as ENOTSUP if the caller passed an error pointer, and as
    // a null progress.
    task->logMessage("Formatting NTFS volumes is not supported. Format the drive on Windows.");
    if (error)
        *error = posix(NTFS_ENOTSUP);
    return nullptr;
}
