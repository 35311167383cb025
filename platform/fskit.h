/*
 * fskit.h -- the file-system module interface: what a unary file-system
 * module offers its host and what the host hands it.
 *
 * A module is one UnaryFileSystem. The host gives it a block-device
 * resource to probe, load (which answers a Volume), and unload; it can also
 * ask it to check or format the resource. A loaded Volume is activated,
 * receives the item operations of the families it adopts (common
 * operations, reads and writes, extended attributes, volume rename), is
 * synchronised and finally deactivated.
 *
 * Calls that take a reply answer it exactly once, from any thread, usually
 * from a task of their own (startTask). Errors are POSIX errors whose codes
 * are the engine's numbering (the macOS errno values, ntfs.h); the host
 * translates them where they leave to the operating system.
 */
#ifndef CORVANE_FSKIT_H
#define CORVANE_FSKIT_H

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace fskit {

/* ---- errors ------------------------------------------------------------ */

struct Error {
    enum Domain { posix, module, other };
    Domain domain = posix;
    int code = 0;             /* POSIX: an errno in the engine's numbering */
    std::string description;  /* for logs */
};

/* A POSIX error with its usual text. */
Error errorForPOSIXError(int code);
/* The module interface's own errors (domain module). */
enum ModuleErrorCode : int {
    /* An enumeration resumed with a verifier that is no longer the
     * directory's: the directory changed, the caller starts over. */
    invalidDirectoryCookie = 4506,
};
Error moduleError(ModuleErrorCode code);
/* Any other error (a domain the module does not know). */
Error otherError(int code, std::string description);

using ErrorReply = std::function<void(const Error *error)>;
template <class T> using Reply = std::function<void(T result, const Error *error)>;

/* ---- tasks --------------------------------------------------------------- */

/* Runs body asynchronously on the module's task pool (no priority). */
void startTask(std::function<void()> body);
/* Waits until every task started so far has ended (the host, before it
 * tears a volume down). */
void waitForTasks();
/* While one lives on a thread, the tasks that thread starts run at once on
 * it, before startTask returns: for a host that already serves every
 * request on a thread of its own and gains nothing from a second hand-off. */
class InlineTasks {
public:
    InlineTasks();
    ~InlineTasks();
    InlineTasks(const InlineTasks &) = delete;
    InlineTasks &operator=(const InlineTasks &) = delete;

private:
    bool previous_;
};

/* ---- names and identifiers ------------------------------------------------- */

/* Appends the code points of UTF-8 text to *out (when given); false when
 * the text is not well-formed UTF-8 (overlong forms, surrogates and values
 * past U+10FFFF are not). */
bool decodeUTF8(const std::string &s, std::vector<uint32_t> *out);

/* A file name as bytes; text() is the name when the bytes are UTF-8. */
class FileName {
public:
    FileName() = default;
    explicit FileName(std::string bytes) : data_(std::move(bytes)) {}
    const std::string &data() const { return data_; }
    std::optional<std::string> text() const;
    bool operator==(const FileName &other) const = default;

private:
    std::string data_;
};

/* A 16-byte identifier (of a container or a volume). */
struct Identifier {
    std::array<uint8_t, 16> bytes{};
    /* Upper-case hexadecimal, 8-4-4-4-12. */
    std::string uuidString() const;
    bool operator==(const Identifier &other) const = default;
};
using ContainerIdentifier = Identifier;
using VolumeIdentifier = Identifier;

/* ---- resources ------------------------------------------------------------- */

class Resource {
public:
    virtual ~Resource() = default;
};

struct IOResult {
    size_t bytes = 0;              /* transferred */
    std::optional<Error> error;    /* set when the transfer failed */
};

/* A block device (or an image standing for one). */
class BlockDeviceResource : public Resource {
public:
    virtual std::string BSDName() const = 0;
    virtual uint64_t blockSize() const = 0;
    virtual uint64_t blockCount() const = 0;
    virtual bool isWritable() const = 0;
    /* May transfer fewer bytes than asked. */
    virtual IOResult read(void *buffer, uint64_t offset, size_t length) = 0;
    virtual IOResult write(const void *buffer, uint64_t offset, size_t length) = 0;
    /* Makes what was written durable. */
    virtual std::optional<Error> metadataFlush() = 0;
};

/* ---- probe, load and maintenance ------------------------------------------- */

struct ProbeResult {
    enum Kind { notRecognized, recognized, usableButLimited, usable };
    Kind kind = notRecognized;
    std::string name;
    ContainerIdentifier containerID;

    static ProbeResult makeNotRecognized() { return {}; }
    static ProbeResult makeRecognized(std::string name, ContainerIdentifier id)
    {
        return {recognized, std::move(name), id};
    }
    static ProbeResult makeUsable(std::string name, ContainerIdentifier id) { return {usable, std::move(name), id}; }
};

/* Options of a load, an activation, a check or a format: the option
 * strings as the user gave them. */
struct TaskOptions {
    std::vector<std::string> taskOptions;
};

enum class ContainerState { notReady, ready, active, blocked };
struct ContainerStatus {
    ContainerState state = ContainerState::notReady;
    std::optional<Error> status;
};

/* Progress of a check or format. */
class Progress {
public:
    explicit Progress(int64_t total) : totalUnitCount(total) {}
    std::atomic<int64_t> totalUnitCount;
    std::atomic<int64_t> completedUnitCount{0};
};

/* A maintenance task: its messages and its end. */
class Task {
public:
    virtual ~Task() = default;
    virtual void logMessage(const std::string &text) = 0;
    virtual void didComplete(const Error *error) = 0;
};

/* ---- items and their attributes --------------------------------------------- */

class Item {
public:
    virtual ~Item() = default;
};
using ItemRef = std::shared_ptr<Item>;

enum class ItemType { unknown, file, directory, symlink };

struct TimeSpec {
    int64_t seconds = 0;
    int64_t nanoseconds = 0;
    bool operator==(const TimeSpec &other) const = default;
};

/* Which attributes a request names or a record holds. */
enum ItemAttribute : uint32_t {
    attrType = 1u << 0,
    attrMode = 1u << 1,
    attrLinkCount = 1u << 2,
    attrUID = 1u << 3,
    attrGID = 1u << 4,
    attrFlags = 1u << 5,
    attrSize = 1u << 6,
    attrAllocSize = 1u << 7,
    attrFileID = 1u << 8,
    attrParentID = 1u << 9,
    attrAccessTime = 1u << 10,
    attrModifyTime = 1u << 11,
    attrChangeTime = 1u << 12,
    attrBirthTime = 1u << 13,
    attrBackupTime = 1u << 14,
    attrAddedTime = 1u << 15,
};

enum : uint32_t { kItemFlagHidden = 0x8000 };

struct ItemAttributes {
    uint32_t valid = 0; /* ItemAttribute bits of the fields below that are set */
    ItemType type = ItemType::unknown;
    uint32_t mode = 0;  /* permission bits */
    uint32_t linkCount = 0;
    uint32_t uid = 0;
    uint32_t gid = 0;
    uint32_t flags = 0;
    uint64_t size = 0;
    uint64_t allocSize = 0;
    uint64_t fileID = 0;
    uint64_t parentID = 0;
    TimeSpec accessTime, modifyTime, changeTime, birthTime, backupTime, addedTime;
    bool isValid(uint32_t attribute) const { return (valid & attribute) != 0; }
};

/* The attributes a caller wants (a get or an enumeration). */
struct GetAttributesRequest {
    uint32_t wantedAttributes = ~0u;
};

/* Attribute changes: the requested fields are those valid in attributes;
 * the module marks what it handled in consumedAttributes. */
struct SetAttributesRequest {
    ItemAttributes attributes;
    uint32_t consumedAttributes = 0;
};

/* Special item IDs. */
enum : uint64_t { kParentOfRootItemID = 1, kRootDirectoryItemID = 2 };

/* Takes directory entries until it is full. */
class DirectoryEntryPacker {
public:
    virtual ~DirectoryEntryPacker() = default;
    /* False when the entry did not fit (it was not taken). */
    virtual bool packEntry(const FileName &name, ItemType type, uint64_t itemID, uint64_t nextCookie,
                           const ItemAttributes *attributes) = 0;
};

struct LookupResult {
    ItemRef item;
    FileName name;
    ItemAttributes attributes;
};

/* Free space that a changing reply carries; noUpdate when unknown. */
struct FreeSpace {
    bool known = false;
    uint64_t bytes = 0;
    static FreeSpace noUpdate() { return {}; }
    static FreeSpace of(uint64_t bytes) { return {true, bytes}; }
};

/* ---- volumes ------------------------------------------------------------------ */

struct StatFSResult {
    std::string fileSystemTypeName;
    uint64_t blockSize = 0;
    uint64_t ioSize = 0;
    uint64_t totalBlocks = 0;
    uint64_t availableBlocks = 0;
    uint64_t freeBlocks = 0;
    uint64_t usedBlocks = 0;
    uint64_t totalFiles = 0;
    uint64_t freeFiles = 0;
};

enum class CaseFormat { sensitive = 0, insensitive = 1, insensitiveCasePreserving = 2 };

struct VolumeCapabilities {
    bool supportsPersistentObjectIDs = false;
    bool supports64BitObjectIDs = false;
    bool supportsHardLinks = false;
    bool supportsSymbolicLinks = false;
    bool supportsSparseFiles = false;
    bool supports2TBFiles = false;
    bool supportsHiddenFiles = false;
    bool supportsFastStatFS = false;
    bool doesNotSupportSettingFilePermissions = false;
    bool doesNotSupportImmutableFiles = false;
    CaseFormat caseFormat = CaseFormat::sensitive;
};

enum MountOption : uint32_t { mountReadOnly = 1 };

enum class SetXattrPolicy { alwaysSet = 0, mustCreate = 1, mustReplace = 2, deleteXattr = 3 };

/* The base of every volume: identifier and name. */
class Volume {
public:
    Volume(VolumeIdentifier id, FileName name) : volumeID_(id), name_(std::move(name)) {}
    virtual ~Volume() = default;
    const VolumeIdentifier &volumeID() const { return volumeID_; }
    FileName name() const;
    void setName(FileName name);

private:
    VolumeIdentifier volumeID_;
    mutable std::mutex nameLock_;
    FileName name_;
};

/* The operations every volume has: lifecycle, items and their attributes,
 * namespace changes, statistics and path configuration. Calls a volume
 * does not serve answer ENOTSUP (45). */
class VolumeOperations {
public:
    virtual ~VolumeOperations() = default;

    virtual void activate(const TaskOptions &options, Reply<ItemRef> reply) = 0;
    virtual void deactivate(const TaskOptions &options, ErrorReply reply) = 0;
    virtual void mount(const TaskOptions &options, ErrorReply reply) = 0;
    virtual void unmount(ErrorReply reply) = 0;
    virtual void synchronize(uint32_t flags, ErrorReply reply) = 0;
    /* mountReadOnly and the like. */
    virtual uint32_t requestedMountOptions() = 0;

    virtual VolumeCapabilities supportedVolumeCapabilities() { return {}; }
    virtual StatFSResult volumeStatistics() = 0;
    virtual bool enableOpenUnlinkEmulation() { return false; }
    virtual uint32_t maximumLinkCount() { return 1; }
    virtual uint32_t maximumNameLength() { return 255; }
    virtual bool restrictsOwnershipChanges() { return true; }
    virtual bool truncatesLongNames() { return false; }
    virtual uint32_t maximumFileSizeInBits() { return 63; }

    virtual void lookupItem(const FileName &name, ItemRef directory, Reply<LookupResult> reply);
    virtual void reclaimItem(ItemRef item, ErrorReply reply);
    /* Replies the directory's verifier. A call that resumes (cookie not 0)
     * passes the verifier the previous call replied. */
    virtual void enumerateDirectory(ItemRef directory, uint64_t cookie, uint64_t verifier,
                                    const GetAttributesRequest *attributes,
                                    std::shared_ptr<DirectoryEntryPacker> packer, Reply<uint64_t> reply);
    virtual void getAttributes(const GetAttributesRequest &request, ItemRef item, Reply<ItemAttributes> reply);

    struct SetAttributesReply {
        ItemAttributes attributes;
        FreeSpace freeSpace;
        uint32_t consumedAttributes = 0;
    };
    virtual void setAttributes(std::shared_ptr<SetAttributesRequest> request, ItemRef item,
                               Reply<SetAttributesReply> reply);

    struct CreateReply {
        ItemRef item;
        FileName name;
        ItemAttributes attributes;
        ItemAttributes directoryAttributes;
        FreeSpace freeSpace;
    };
    virtual void createItem(const FileName &name, ItemType type, ItemRef directory,
                            std::shared_ptr<SetAttributesRequest> attributes, Reply<CreateReply> reply);
    struct RemoveReply {
        std::optional<ItemAttributes> attributes;
        ItemAttributes directoryAttributes;
        FreeSpace freeSpace;
    };
    virtual void removeItem(ItemRef item, const FileName &name, ItemRef directory, Reply<RemoveReply> reply);
    struct RenameReply {
        FileName name;
        ItemAttributes attributes;
        ItemAttributes sourceDirectoryAttributes;
        ItemAttributes destinationDirectoryAttributes;
        std::optional<ItemAttributes> replacedAttributes;
        FreeSpace freeSpace;
    };
    virtual void renameItem(ItemRef item, ItemRef sourceDirectory, const FileName &sourceName,
                            const FileName &destinationName, ItemRef destinationDirectory, ItemRef overItem,
                            Reply<RenameReply> reply);
    struct LinkReply {
        FileName name;
        ItemAttributes attributes;
        ItemAttributes directoryAttributes;
        FreeSpace freeSpace;
    };
    virtual void createLink(ItemRef item, const FileName &name, ItemRef directory, Reply<LinkReply> reply);
    virtual void createSymbolicLink(const FileName &name, ItemRef directory,
                                    std::shared_ptr<SetAttributesRequest> attributes, const FileName &contents,
                                    Reply<CreateReply> reply);
    virtual void readSymbolicLink(ItemRef item, Reply<FileName> reply);
};

/* Reads and writes of file data. */
class VolumeReadWriteOperations {
public:
    virtual ~VolumeReadWriteOperations() = default;
    struct ReadReply {
        size_t count = 0;
        ItemAttributes attributes;
    };
    /* Reads up to length bytes into buffer (which holds capacity bytes). */
    virtual void read(ItemRef item, int64_t offset, size_t length, void *buffer, size_t capacity,
                      Reply<ReadReply> reply) = 0;
    struct WriteReply {
        size_t count = 0;
        ItemAttributes attributes;
        FreeSpace freeSpace;
    };
    virtual void write(std::shared_ptr<const std::vector<uint8_t>> contents, ItemRef item, int64_t offset,
                       Reply<WriteReply> reply) = 0;
};

/* Extended attributes. */
class VolumeXattrOperations {
public:
    virtual ~VolumeXattrOperations() = default;
    virtual bool xattrOperationsInhibited() { return false; }
    virtual void getXattr(const FileName &name, ItemRef item, Reply<std::vector<uint8_t>> reply) = 0;
    virtual void listXattrs(ItemRef item, Reply<std::vector<FileName>> reply) = 0;
    /* value: none to delete. */
    virtual void setXattr(const FileName &name, std::optional<std::vector<uint8_t>> value, ItemRef item,
                          SetXattrPolicy policy, Reply<FreeSpace> reply) = 0;
};

/* Renaming the volume. */
class VolumeRenameOperations {
public:
    virtual ~VolumeRenameOperations() = default;
    virtual bool isVolumeRenameInhibited() { return false; }
    virtual void setVolumeName(const FileName &name, Reply<FileName> reply) = 0;
};

/* ---- the module ---------------------------------------------------------------- */

class UnaryFileSystem {
public:
    virtual ~UnaryFileSystem() = default;

    virtual void probeResource(std::shared_ptr<Resource> resource, Reply<ProbeResult> reply) = 0;
    /* The volume answered also adopts VolumeOperations. */
    virtual void loadResource(std::shared_ptr<Resource> resource, const TaskOptions &options,
                              Reply<std::shared_ptr<Volume>> reply) = 0;
    virtual void unloadResource(std::shared_ptr<Resource> resource, const TaskOptions &options,
                                ErrorReply reply) = 0;
    virtual void didFinishLoading() {}

    /* Maintenance: a progress object, or none with *error set. */
    virtual std::shared_ptr<Progress> startCheck(std::shared_ptr<Task> task, const TaskOptions &options,
                                                 Error *error) = 0;
    virtual std::shared_ptr<Progress> startFormat(std::shared_ptr<Task> task, const TaskOptions &options,
                                                  Error *error) = 0;

    ContainerStatus containerStatus() const;
    void setContainerStatus(ContainerStatus status);

private:
    mutable std::mutex statusLock_;
    ContainerStatus status_;
};

} // namespace fskit

#endif
