/*
 * NTFSFileSystem.h -- the module's file system: probe, load, unload,
 * check and format of block-device resources.
 *
 * It holds at most one engine and one volume. Along the way it publishes
 * per-device states (bitlocker, state, trace, loadfail) on the
 * notification channel and reads the BitLocker session key that the
 * application stored for the device.
 */
#ifndef CORVANEFS_NTFS_FILE_SYSTEM_H
#define CORVANEFS_NTFS_FILE_SYSTEM_H

#include "ExtensionServices.h"
#include "NTFSEngine.h"
#include "NTFSVolume.h"
#include "fskit.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>

class NTFSFileSystem : public fskit::UnaryFileSystem, public std::enable_shared_from_this<NTFSFileSystem> {
public:
    static std::shared_ptr<NTFSFileSystem> create(ExtensionServices services);

    void probeResource(std::shared_ptr<fskit::Resource> resource, fskit::Reply<fskit::ProbeResult> reply) override;
    void loadResource(std::shared_ptr<fskit::Resource> resource, const fskit::TaskOptions &options,
                      fskit::Reply<std::shared_ptr<fskit::Volume>> reply) override;
    void unloadResource(std::shared_ptr<fskit::Resource> resource, const fskit::TaskOptions &options,
                        fskit::ErrorReply reply) override;
    void didFinishLoading() override;
    std::shared_ptr<fskit::Progress> startCheck(std::shared_ptr<fskit::Task> task, const fskit::TaskOptions &options,
                                                fskit::Error *error) override;
    std::shared_ptr<fskit::Progress> startFormat(std::shared_ptr<fskit::Task> task,
                                                 const fskit::TaskOptions &options, fskit::Error *error) override;

    std::shared_ptr<NTFSEngine> engine();
    std::shared_ptr<NTFSVolume> volume();

    enum class BootClass { ntfs, bitLocker, neither };
    static BootClass bootSectorClass(fskit::BlockDeviceResource &resource);
    /* The volume label: up to its first zero byte, at most 385 bytes, with
     * malformed UTF-8 replaced. */
    static std::string labelOf(const ntfs_statfs_info &info);
    /* The name a BitLocker description gives ("" when it gives none). */
    static std::string nameFromDescription(const char *description);

    /* The session key item of a device; false when there is none. */
    bool readBitLockerSessionKey(const std::string &account, secret_bytes *out);

private:
    explicit NTFSFileSystem(ExtensionServices services) : services_(services) {}
    fskit::ProbeResult probe(const std::shared_ptr<fskit::BlockDeviceResource> &resource);
    std::variant<std::shared_ptr<fskit::Volume>, fskit::Error> load(std::shared_ptr<fskit::BlockDeviceResource> r);
    void publishBitLockerState(const std::string &bsdName, const std::optional<ntfs_bde_info> &info);
    void post(NotifyKind kind, const std::string &bsdName, uint64_t value);

    ExtensionServices services_;
    std::mutex fieldsLock_;
    std::shared_ptr<NTFSEngine> engine_;
    std::shared_ptr<NTFSVolume> volume_;
};

#endif
