/*
 * NTFSVolume.h -- one served NTFS volume: activation, the write gate, the
 * sync and keep-awake timers, state publishing, and the item operations.
 *
 * Every call with a reply runs its body in a task of its own and answers
 * the reply from there. Every engine call holds the engine's lock; the item
 * table, the verifiers and needsSync are used only under it. The published
 * state, the soft read-only switch and the published free space change
 * under it too and can be read at any time.
 */
#ifndef CORVANEFS_NTFS_VOLUME_H
#define CORVANEFS_NTFS_VOLUME_H

#include "ExtensionServices.h"
#include "NTFSEngine.h"
#include "NTFSItem.h"
#include "RepeatedRefusals.h"
#include "fskit.h"
#include "notify_channel.h"
#include "timer_queue.h"
#include "volume.h"
#include "write_gate.h"

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <variant>

class NTFSVolume : public fskit::Volume,
                   public fskit::VolumeOperations,
                   public fskit::VolumeReadWriteOperations,
                   public fskit::VolumeXattrOperations,
                   public fskit::VolumeRenameOperations,
                   public std::enable_shared_from_this<NTFSVolume> {
public:
    /* The sync timer's period (and leeway), the keep-awake timer's. */
    static constexpr std::chrono::milliseconds kSyncInterval{2000}, kSyncLeeway{250};
    static constexpr std::chrono::milliseconds kAwakeInterval{30000}, kAwakeLeeway{2000};

    /* Made by the load over an engine mounted read-only. */
    static std::shared_ptr<NTFSVolume> create(std::shared_ptr<NTFSEngine> engine, fskit::VolumeIdentifier id,
                                              const std::string &name, ExtensionServices services);
    ~NTFSVolume() override;

    const std::shared_ptr<NTFSEngine> engine;
    const std::shared_ptr<NTFSItem> root;
    const uint32_t ownerID, groupID;
    const std::string bsdName;
    const std::string volumeKey;
    std::atomic<bool> softReadOnly{false};
    std::map<uint64_t, std::shared_ptr<NTFSItem>> items;  /* under the engine lock */
    std::map<uint64_t, uint64_t> verifiers;               /* under the engine lock */
    bool needsSync = false;                               /* under the engine lock */
    RepeatedRefusals refusals;                            /* what is logged of repeated refusals */
    std::atomic<uint64_t> publishedFree{UINT64_MAX};

    VolumeState state() const { return static_cast<VolumeState>(state_.load()); }

    /* ---- lifecycle ---- */
    void activate(const fskit::TaskOptions &options, fskit::Reply<fskit::ItemRef> reply) override;
    void deactivate(const fskit::TaskOptions &options, fskit::ErrorReply reply) override;
    void mount(const fskit::TaskOptions &options, fskit::ErrorReply reply) override;
    void unmount(fskit::ErrorReply reply) override;
    void synchronize(uint32_t flags, fskit::ErrorReply reply) override;
    uint32_t requestedMountOptions() override;

    /* Cancels both timers (waiting for a running tick), unmounts the engine
     * volume and publishes unknown, or writeError when a write failed or
     * the unmount could not write everything. Nothing is published when
     * nothing was mounted. */
    void close();

    /* Whether activation options ask for a read-only mount. */
    static bool optionsAskReadOnly(const fskit::TaskOptions &options);

    /* One tick of each timer (the timers call these). */
    void syncTick();
    void awakeTick();
    /* Reads the gate and switches soft read-only when its locked list says so. */
    void evaluateWriteGate();
    /* Posts the free bytes when they changed since the last post. */
    void publishFreeSpace();
    bool syncTimerRunning();
    bool awakeTimerRunning();

    /* ---- statistics and constant answers ---- */
    fskit::VolumeCapabilities supportedVolumeCapabilities() override;
    fskit::StatFSResult volumeStatistics() override;
    bool enableOpenUnlinkEmulation() override { return true; }
    uint32_t maximumLinkCount() override { return 1023; }
    uint32_t maximumNameLength() override { return 255; }
    bool restrictsOwnershipChanges() override { return true; }
    bool truncatesLongNames() override { return false; }
    uint32_t maximumFileSizeInBits() override { return 63; }

    /* ---- items ---- */
    void lookupItem(const fskit::FileName &name, fskit::ItemRef directory,
                    fskit::Reply<fskit::LookupResult> reply) override;
    void reclaimItem(fskit::ItemRef item, fskit::ErrorReply reply) override;
    void enumerateDirectory(fskit::ItemRef directory, uint64_t cookie, uint64_t verifier,
                            const fskit::GetAttributesRequest *attributes,
                            std::shared_ptr<fskit::DirectoryEntryPacker> packer,
                            fskit::Reply<uint64_t> reply) override;
    void getAttributes(const fskit::GetAttributesRequest &request, fskit::ItemRef item,
                       fskit::Reply<fskit::ItemAttributes> reply) override;
    void setAttributes(std::shared_ptr<fskit::SetAttributesRequest> request, fskit::ItemRef item,
                       fskit::Reply<SetAttributesReply> reply) override;

    /* ---- changes ---- */
    void createItem(const fskit::FileName &name, fskit::ItemType type, fskit::ItemRef directory,
                    std::shared_ptr<fskit::SetAttributesRequest> attributes, fskit::Reply<CreateReply> reply) override;
    void removeItem(fskit::ItemRef item, const fskit::FileName &name, fskit::ItemRef directory,
                    fskit::Reply<RemoveReply> reply) override;
    void renameItem(fskit::ItemRef item, fskit::ItemRef sourceDirectory, const fskit::FileName &sourceName,
                    const fskit::FileName &destinationName, fskit::ItemRef destinationDirectory,
                    fskit::ItemRef overItem, fskit::Reply<RenameReply> reply) override;
    void createLink(fskit::ItemRef item, const fskit::FileName &name, fskit::ItemRef directory,
                    fskit::Reply<LinkReply> reply) override;
    void createSymbolicLink(const fskit::FileName &name, fskit::ItemRef directory,
                            std::shared_ptr<fskit::SetAttributesRequest> attributes, const fskit::FileName &contents,
                            fskit::Reply<CreateReply> reply) override;
    void readSymbolicLink(fskit::ItemRef item, fskit::Reply<fskit::FileName> reply) override;

    /* ---- reads and writes ---- */
    void read(fskit::ItemRef item, int64_t offset, size_t length, void *buffer, size_t capacity,
              fskit::Reply<ReadReply> reply) override;
    void write(std::shared_ptr<const std::vector<uint8_t>> contents, fskit::ItemRef item, int64_t offset,
               fskit::Reply<WriteReply> reply) override;

    /* ---- extended attributes and the volume name ---- */
    bool xattrOperationsInhibited() override { return false; }
    void getXattr(const fskit::FileName &name, fskit::ItemRef item, fskit::Reply<std::vector<uint8_t>> reply) override;
    void listXattrs(fskit::ItemRef item, fskit::Reply<std::vector<fskit::FileName>> reply) override;
    void setXattr(const fskit::FileName &name, std::optional<std::vector<uint8_t>> value, fskit::ItemRef item,
                  fskit::SetXattrPolicy policy, fskit::Reply<fskit::FreeSpace> reply) override;
    bool isVolumeRenameInhibited() override { return false; }
    void setVolumeName(const fskit::FileName &name, fskit::Reply<fskit::FileName> reply) override;

    /* Extended-attribute names and the stream names that keep them. */
    static std::string streamName(const std::string &attributeName);
    static std::string attributeName(const std::string &streamName);
    /* The largest attribute value handed out (a stream size read from the
     * volume is checked against it before anything is allocated). */
    static constexpr uint64_t kXattrValueLimit = 64ull << 20;

    /* Item table and verifiers (under the engine lock). */
    std::shared_ptr<NTFSItem> item(uint64_t record, bool isDirectory);
    void markDead(const std::shared_ptr<NTFSItem> &item);
    void dropItem(const std::shared_ptr<NTFSItem> &item);
    void bumpVerifier(uint64_t directory);
    uint64_t verifier(uint64_t directory) const;
    /* Applies a set-attributes request to an item (under the engine lock):
     * marks what it handled as consumed; the first error stops it. */
    std::optional<fskit::Error> apply(fskit::SetAttributesRequest &request, const std::shared_ptr<NTFSItem> &item);
    /* Item attributes of a stat (under the engine lock: the parent is looked up). */
    fskit::ItemAttributes attributes(const ntfs_stat &stat);
    /* The record of a name in a directory and the form of the name found
     * (a second try in composed form); system records other than the root
     * are never found. An engine result. */
    int lookup(const std::string &name, uint64_t directory, uint64_t *record, std::string *found);
    /* The free space of a changing reply (under the engine lock). */
    fskit::FreeSpace refreshFreeSpace();

private:
    NTFSVolume(std::shared_ptr<NTFSEngine> engine, fskit::VolumeIdentifier id, const std::string &name,
               ExtensionServices services);

    template <class T> using Outcome = std::variant<T, fskit::Error>;
    /* Runs body in a task and answers reply with its outcome. */
    template <class T, class Body> void answer(fskit::Reply<T> reply, Body body);
    void answerError(fskit::ErrorReply reply, std::function<std::optional<fskit::Error>()> body);

    Outcome<fskit::ItemRef> activation(const fskit::TaskOptions &options);
    void startSyncTimer();
    void startAwakeTimer();
    void stopTimers();
    WriteGate readGate();
    void post(NotifyKind kind, uint64_t value);
    void postTrace(uint16_t step);

    ExtensionServices services_;
    std::atomic<uint64_t> state_{0};
    bool syncFailing_ = false; /* under the engine lock: the last periodic flush failed */
    std::mutex timerLock_;
    serial_timer_queue::timer_id syncTimer_ = 0, awakeTimer_ = 0;
    serial_timer_queue timerQueue_{"ca.tevo.corvane.fs.sync"};
};

template <class T, class Body> inline void NTFSVolume::answer(fskit::Reply<T> reply, Body body)
{
    std::shared_ptr<NTFSVolume> self = shared_from_this();
    fskit::startTask([self, reply = std::move(reply), body = std::move(body)]() mutable {
        Outcome<T> outcome = body();
        if (fskit::Error *e = std::get_if<fskit::Error>(&outcome))
            reply(T{}, e);
        else
            reply(std::move(std::get<T>(outcome)), nullptr);
    });
}

#endif
