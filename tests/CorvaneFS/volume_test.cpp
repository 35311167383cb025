/*
 * The volume: activation and the state it publishes, the write gate, the
 * sync and keep-awake ticks, free space, the lifecycle calls, and the item
 * calls the host needs to list and read.
 */
#include "fs_support.h"

using namespace fst;

namespace {

// The resource carries this name, and the notification names and the force request file are
// derived from it, so both sides of a test must use the same one.
const std::string kBsd = "disk7s2";

/* A volume loaded (read-only) over a prepared image with the twins. */
struct Loaded {
    // Declared first and so destroyed last: the file system, the resource and the volume are gone
    // before the services they were given.
    Twins twins;
    std::shared_ptr<NTFSFileSystem> fs = NTFSFileSystem::create(twins.services());
    std::shared_ptr<MemResource> resource;
    std::shared_ptr<NTFSVolume> volume;

    explicit Loaded(Bytes bytes, bool writable = true)
    {
        resource = std::make_shared<MemResource>(std::move(bytes), kBsd);
        resource->writable = writable;
    }
    // Unloads only what was loaded, and waits for the reply so that the unload is over before the
    // members are destroyed.
    ~Loaded()
    {
        if (volume)
            awaitError([&](auto reply) { fs->unloadResource(resource, {}, reply); });
    }
    // Has to succeed before any other helper that uses volume. The cast leaves volume null when
    // the reply carries no NTFSVolume, and the result is then false.
    bool load()
    {
        auto a = await<std::shared_ptr<fskit::Volume>>([&](auto reply) { fs->loadResource(resource, {}, reply); });
        volume = std::dynamic_pointer_cast<NTFSVolume>(a.value);
        return volume != nullptr;
    }
    Answer<fskit::ItemRef> activate(std::vector<std::string> options = {})
    {
        return await<fskit::ItemRef>([&](auto reply) { volume->activate(fskit::TaskOptions{options}, reply); });
    }
    // Zero can be a posted value as well as the absence of one; a test that must tell them apart
    // passes set, which is false when nothing was posted.
    uint64_t value(NotifyKind kind, bool *set = nullptr) { return twins.value(kind, kBsd, set); }
    int posts(NotifyKind kind) { return twins.posts(kind, kBsd); }
    // Replaces the whole gate, so unlocking means setting an empty one. The volume takes notice at
    // activation or at its next syncTick, which is why tests call syncTick after this. Keys in the
    // list are upper-cased.
    void lockGate(bool locked)
    {
        WriteGate gate;
        if (locked)
            gate.lockedVolumes = {upperCasedKey(volume->volumeKey)};
        twins.setGate(gate);
    }
    // Makes an empty file in the root directly in the engine, bypassing the host's calls. The lock
    // is needed because the volume's timers work on the same engine.
    int create(const char *name)
    {
        NTFSEngine::Locked guard(*volume->engine);
        uint64_t record = 0;
        int rc = ntfs_create(guard.volume(), NTFS_ROOT_RECORD, name, 0, &record);
        // The direct call does not mark the volume as changed, so it is done here; without the
        // mark syncTick would have nothing to flush. A refused create leaves the mark as it was.
        if (rc == 0)
            volume->needsSync = true;
        return rc;
    }
};

// Declares a loaded volume under the given name in the caller's scope, so inside a loop each pass
// gets a fresh one that is unloaded at the end of the pass. It expands to several statements with
// ASSERT checks, so it belongs directly in a test body and not under an if without braces. A
// further argument sets whether the device is writable.
#define LOADED(name, kind, ...)                        \
    FS_REQUIRE_TOOLS();                                \
    Bytes name##_bytes = prepared_volume(kind);        \
    ASSERT_FALSE(name##_bytes.empty());                \
    Loaded name(std::move(name##_bytes), ##__VA_ARGS__); \
    ASSERT_TRUE(name.load())

// Every string in the list is searched, and words within it may be parted by blanks or commas.
// Letter case does not matter, and words match whole: "RDONLY" between commas counts, "rdonlyx"
// does not, and "r o" is two words that mean nothing here.
TEST(Activation, ReadOnlyOptions)
{
    struct Case {
        std::vector<std::string> options;
        bool asks;
    } cases[] = {
        {{"noatime ro"}, true},     {{"nosuid,RDONLY,noexec"}, true}, {{"rdonlyx"}, false},
        {{"-r"}, true},             {{"", "Read-Only"}, true},        {{"--rdonly"}, true},
        {{"readonly"}, true},       {{"r o"}, false},                 {{}, false},
        {{"rw,noatime"}, false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.asks, NTFSVolume::optionsAskReadOnly(fskit::TaskOptions{c.options}))
            << (c.options.empty() ? "" : c.options.back());
}

/* The state each kind of volume gets, and whether it ends up written. */
TEST(Activation, StatesOfPreparedVolumes)
{
    // The state says why a volume cannot be written, readWrite whether it ends up writable, and
    // repaired whether activation counted a repair. Where two reasons apply the device comes
    // first: a write-protected device with "ro" asked is readOnlyDevice, not readOnlyRequested.
    struct Case {
        const char *what;
        Prepared kind;
        std::vector<std::string> options;
        bool writableDevice;
        VolumeState state;
        bool readWrite;
        bool repaired;
    } cases[] = {
        {"clean", Prepared::clean, {}, true, VolumeState::readWrite, true, false},
        {"read-only asked", Prepared::clean, {"noatime ro"}, true, VolumeState::readOnlyRequested, false, false},
        {"not read-only", Prepared::clean, {"rdonlyx"}, true, VolumeState::readWrite, true, false},
        {"write-protected", Prepared::clean, {}, false, VolumeState::readOnlyDevice, false, false},
        {"write-protected, read-only asked", Prepared::clean, {"ro"}, false, VolumeState::readOnlyDevice, false,
         false},
        {"dirty", Prepared::dirty, {}, true, VolumeState::readOnlyDirty, false, false},
        {"dirty, empty journal: repaired", Prepared::dirtyEmptyLog, {}, true, VolumeState::readWrite, true, true},
        {"hibernated", Prepared::hibernated, {}, true, VolumeState::readOnlyHibernated, false, false},
        {"damaged", Prepared::damaged, {}, true, VolumeState::readOnlyDamaged, false, false},
        {"NTFS 1.2", Prepared::oldVersion, {}, true, VolumeState::readOnlyUnsupported, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        LogCatcher log;
        LOADED(v, c.kind, c.writableDevice);
        // A count left from earlier. Cases without a repair expect 0 afterwards, so activation has
        // to replace the 99 and not merely leave the value alone.
        v.twins.center.poke(notifyName(NotifyKind::repair, kBsd), 99);
        Answer<fskit::ItemRef> a = v.activate(c.options);
        ASSERT_FALSE(a.error) << a.code();
        EXPECT_EQ(v.volume->root, a.value);
        EXPECT_EQ(rawValue(c.state), v.value(NotifyKind::state));
        EXPECT_EQ(c.state, v.volume->state());
        EXPECT_EQ(!c.readWrite, v.volume->engine->isReadOnly.load());
        EXPECT_EQ(c.readWrite ? 0u : uint32_t(fskit::mountReadOnly), v.volume->requestedMountOptions());
        EXPECT_EQ(c.readWrite, v.volume->syncTimerRunning()) << "the sync timer runs for writable mounts only";
        // The keep-awake timer runs for read-only mounts too, unlike the sync timer.
        EXPECT_TRUE(v.volume->awakeTimerRunning());
        EXPECT_TRUE(v.volume->engine->isMounted());
        uint64_t repair = v.value(NotifyKind::repair);
        EXPECT_EQ(c.repaired, repair >= 1) << repair;
        EXPECT_TRUE(log.has("activated disk7s2: state " + std::to_string(rawValue(c.state)), os_log_level::info));
        // These four states come from the condition of the volume itself, and only they are logged
        // as a refusal. A read-only request or a write-protected device is the expected outcome
        // and gives no such notice.
        bool refused = c.state == VolumeState::readOnlyDirty || c.state == VolumeState::readOnlyHibernated ||
                       c.state == VolumeState::readOnlyDamaged || c.state == VolumeState::readOnlyUnsupported;
        EXPECT_EQ(refused, log.hasPrefix("disk7s2: read/write refused (", os_log_level::notice));
        // Free space is published for read-only volumes as well.
        bool set = false;
        EXPECT_NE(0u, v.value(NotifyKind::free, &set));
        EXPECT_TRUE(set);
        if (!c.writableDevice || !c.readWrite) {
            EXPECT_EQ(NTFS_EROFS, v.create("x.txt"));
        }
        // Forgets the calls made so far, so that the writes counted below can come only from
        // close.
        v.resource->clearCalls();
        /* closing a volume that was never written leaves the device alone */
        if (!c.readWrite) {
            v.volume->close();
            EXPECT_EQ(0u, v.resource->writes.size());
            // After a normal close the published state is back to 0.
            EXPECT_EQ(0u, v.value(NotifyKind::state));
        }
    }
}

/* The application's request to mount a dirty volume anyway: used up by
 * the activation, which repairs the volume while mounting it. */
TEST(Activation, ForcedMountTakesTheRequest)
{
    LOADED(v, Prepared::dirty);
    // The request has to be there before activation, which looks for it while mounting. Without it
    // this image stays readOnlyDirty, as the table of prepared volumes shows.
    ASSERT_TRUE(postForceRequest(v.twins.container, kBsd, true));
    ASSERT_FALSE(v.activate().error);
    EXPECT_EQ(rawValue(VolumeState::readWrite), v.value(NotifyKind::state));
    EXPECT_GE(v.value(NotifyKind::repair), 1u);
    // The request is a file in the shared container. With the file gone, a later activation is not
    // forced by the same request.
    EXPECT_FALSE(v.twins.container.file_exists(forceRequestFileName(kBsd)));
}

/* A remount that fails on the device fails the activation: no state is
 * published and nothing stays mounted. */
TEST(Activation, DeviceFailureDuringTheRemountFailsIt)
{
    LogCatcher log;
    LOADED(v, Prepared::clean);
    // Set after loading, which needs a readable device, so the failure strikes the remount inside
    // activate.
    v.resource->readError = 5;
    Answer<fskit::ItemRef> a = v.activate();
    ASSERT_TRUE(a.error);
    // The device's own error code reaches the caller unchanged.
    EXPECT_EQ(5, a.code());
    // Starts as true so that the check below proves value cleared it. Reading a 0 alone would not
    // show that no state was posted.
    bool set = true;
    v.value(NotifyKind::state, &set);
    EXPECT_FALSE(set);
    EXPECT_FALSE(v.volume->engine->isMounted());
    EXPECT_FALSE(v.volume->syncTimerRunning());
    EXPECT_TRUE(log.hasPrefix("read/write mount of disk7s2 failed (", os_log_level::error));
}

/* Locked at activation: remounted writable, then switched off in the same
 * activation; the log still names the state the remount chose. Unlocked
 * at a tick: writable again; locked again: flushed first. */
TEST(WriteGate, LockedListSwitchesWritingOffAndOn)
{
    LogCatcher log;
    LOADED(v, Prepared::clean);
    v.lockGate(true);
    ASSERT_FALSE(v.activate().error);
    EXPECT_EQ(rawValue(VolumeState::readOnlyRequested), v.value(NotifyKind::state));
    EXPECT_EQ(2, v.posts(NotifyKind::state)) << "readWrite, then readOnlyRequested";
    EXPECT_TRUE(log.has("activated disk7s2: state 1", os_log_level::info));
    EXPECT_TRUE(log.has("disk7s2: writing refused by the app", os_log_level::info));
    // Two separate switches: softReadOnly refuses changes on a mount that is still writable, while
    // the engine's isReadOnly describes the mount itself. That is why the gate can allow writing
    // again at a tick without a new activation.
    EXPECT_TRUE(v.volume->softReadOnly);
    EXPECT_FALSE(v.volume->engine->isReadOnly) << "still mounted writable underneath";
    EXPECT_EQ(NTFS_EROFS, v.create("refused.txt"));

    v.lockGate(false);
    // Ticks are called directly, so the test does not have to wait for the timer.
    v.volume->syncTick();
    EXPECT_EQ(rawValue(VolumeState::readWrite), v.value(NotifyKind::state));
    EXPECT_TRUE(log.has("disk7s2: writing allowed by the app", os_log_level::info));
    EXPECT_FALSE(v.volume->softReadOnly);
    ASSERT_EQ(0, v.create("allowed.txt"));

    // The file was created before this point, so writes recorded from here on come from the tick
    // that locks the volume.
    v.resource->clearCalls();
    v.lockGate(true);
    v.volume->syncTick();
    EXPECT_EQ(rawValue(VolumeState::readOnlyRequested), v.value(NotifyKind::state));
    EXPECT_GT(v.resource->writes.size(), 0u) << "the change was flushed before writing stopped";
    EXPECT_EQ(NTFS_EROFS, v.create("again.txt"));
    // The gate is still locked at the next tick, so the state stays the same and the number of
    // posts must too.
    int posts = v.posts(NotifyKind::state);
    v.volume->syncTick();
    EXPECT_EQ(posts, v.posts(NotifyKind::state)) << "no change, no post";
}

/* Volumes read-only for another reason are never switched by the gate. */
TEST(WriteGate, LeavesOtherReadOnlyVolumesAlone)
{
    // The clean volume is mounted with "ro" and so has the same published state a locked one would
    // have. Only softReadOnly tells them apart: it stays false, so unlocking must not make the
    // volume writable.
    for (Prepared kind : {Prepared::dirty, Prepared::clean}) {
        LOADED(v, kind);
        v.lockGate(true);
        ASSERT_FALSE(v.activate(kind == Prepared::clean ? std::vector<std::string>{"ro"} : std::vector<std::string>{})
                         .error);
        VolumeState expected = kind == Prepared::clean ? VolumeState::readOnlyRequested : VolumeState::readOnlyDirty;
        EXPECT_EQ(rawValue(expected), v.value(NotifyKind::state));
        v.lockGate(false);
        v.volume->syncTick();
        EXPECT_EQ(rawValue(expected), v.value(NotifyKind::state));
        // The single post is the one from activation; neither the locked nor the unlocked gate
        // adds another.
        EXPECT_EQ(1, v.posts(NotifyKind::state));
        EXPECT_FALSE(v.volume->softReadOnly);
    }
}

// Ticks do nothing until needsSync is set, and a successful flush clears it again.
TEST(SyncTick, FlushesOnlyAfterAChange)
{
    LOADED(v, Prepared::clean);
    ASSERT_FALSE(v.activate().error);
    // Mounting may flush the device too, and those calls must not count against the idle ticks.
    v.resource->clearCalls();
    v.volume->syncTick();
    v.volume->syncTick();
    EXPECT_EQ(0, v.resource->flushes) << "nothing changed";
    ASSERT_EQ(0, v.create("one.txt"));
    v.volume->syncTick();
    // One sync may flush the device more than once, so the test keeps the number reached and
    // compares with it: if it is 2 after the first tick, it must still be 2 after the second.
    int after = v.resource->flushes;
    EXPECT_GE(after, 1);
    v.volume->syncTick();
    EXPECT_EQ(after, v.resource->flushes) << "two ticks, one flush";
    {
        // needsSync is shared with the timer's thread and is read under the engine's lock.
        NTFSEngine::Locked guard(*v.volume->engine);
        EXPECT_FALSE(v.volume->needsSync);
    }
}

/* A flush the device refuses is published as a write error (once) and
 * kept for the next tick; the failure is logged once. */
TEST(SyncTick, FailedFlushIsPublishedAndRetried)
{
    LogCatcher log;
    LOADED(v, Prepared::clean);
    ASSERT_FALSE(v.activate().error);
    ASSERT_EQ(0, v.create("one.txt"));
    // Set after the create, so the change is already accepted and the first failure appears when
    // the tick flushes it.
    v.resource->flushError = 5;
    v.volume->syncTick();
    EXPECT_EQ(rawValue(VolumeState::writeError), v.value(NotifyKind::state));
    {
        // The lock is confined to this block so that it is released before the next tick needs the
        // engine.
        NTFSEngine::Locked guard(*v.volume->engine);
        EXPECT_TRUE(v.volume->needsSync) << "what did not reach the device is still to be flushed";
    }
    int posts = v.posts(NotifyKind::state);
    int flushes = v.resource->flushes;
    v.volume->syncTick();
    EXPECT_GT(v.resource->flushes, flushes) << "tried again";
    EXPECT_EQ(posts, v.posts(NotifyKind::state)) << "the write error is posted once";
    // Two ticks have failed by now, and the log still holds one line for them.
    EXPECT_EQ(1, log.count("disk7s2: periodic sync failed", os_log_level::error));

    // A tick can only log and publish a failure; a caller of synchronize gets the device's code in
    // the reply.
    auto e = awaitError([&](auto reply) { v.volume->synchronize(0, reply); });
    ASSERT_TRUE(e) << "synchronize answers the failure";
    EXPECT_EQ(5, e->code);

    /* the gate no longer switches a volume in writeError */
    v.lockGate(true);
    // The volume was writable when mounted, so the gate would lock it if its state were still
    // readWrite. In writeError the state is left as it is.
    v.volume->syncTick();
    EXPECT_EQ(rawValue(VolumeState::writeError), v.value(NotifyKind::state));
    // The device works again and close can finish, yet the state stays writeError and does not go
    // to 0 as after a normal close: the failure remains visible after the volume is gone.
    v.resource->flushError = 0;
    v.volume->close();
    EXPECT_EQ(rawValue(VolumeState::writeError), v.value(NotifyKind::state));
}

// Counterpart of the refused flush: here the write itself fails. The engine records it in
// writeFailed, and the state is posted at the first failing tick only.
TEST(SyncTick, FailedWriteIsPublishedOnce)
{
    LOADED(v, Prepared::clean);
    ASSERT_FALSE(v.activate().error);
    ASSERT_EQ(0, v.create("one.txt"));
    // The create has already succeeded, so the error first shows when the tick writes the change
    // out.
    v.resource->writeError = 28;
    v.volume->syncTick();
    EXPECT_TRUE(v.volume->engine->writeFailed);
    EXPECT_EQ(rawValue(VolumeState::writeError), v.value(NotifyKind::state));
    int posts = v.posts(NotifyKind::state);
    v.volume->syncTick();
    EXPECT_EQ(posts, v.posts(NotifyKind::state));
}

// Free space is checked at activation and at ticks, and posted only when the figure differs from
// the last one published.
TEST(FreeSpace, PostedWhenItChanges)
{
    LOADED(v, Prepared::clean);
    // The starting value matches no real amount of free space, so the first figure counts as a
    // change and is posted.
    EXPECT_EQ(UINT64_MAX, v.volume->publishedFree);
    ASSERT_FALSE(v.activate().error);
    ntfs_statfs_info st;
    ASSERT_EQ(0, v.volume->engine->statistics(&st));
    // The published figure is in bytes: 1,000 free clusters of 4,096 bytes would be posted as
    // 4,096,000.
    EXPECT_EQ(st.free_clusters * st.cluster_size, v.value(NotifyKind::free));
    EXPECT_EQ(1, v.posts(NotifyKind::free));
    v.volume->syncTick();
    EXPECT_EQ(1, v.posts(NotifyKind::free)) << "unchanged";
    {
        // Create, write and the needsSync mark happen under one lock, so the sync timer cannot run
        // between them and see half of the change.
        NTFSEngine::Locked guard(*v.volume->engine);
        uint64_t record = 0;
        ASSERT_EQ(0, ntfs_create(guard.volume(), NTFS_ROOT_RECORD, "big.bin", 0, &record));
        // One MiB takes 256 clusters of 4,096 bytes, enough to move the free figure.
        Bytes data(1 << 20, 0x42);
        ASSERT_EQ(static_cast<int64_t>(data.size()),
                  ntfs_write(guard.volume(), record, 0, data.data(), data.size()));
        // Set by hand, as in Loaded::create, because ntfs_write is called past the volume.
        v.volume->needsSync = true;
    }
    v.volume->syncTick();
    EXPECT_EQ(2, v.posts(NotifyKind::free));
    EXPECT_LT(v.value(NotifyKind::free), st.free_clusters * st.cluster_size);
}

// An awake tick touches the device with a single read, and only if the gate's list holds this
// volume's key.
TEST(AwakeTick, ReadsOnlyForVolumesTheGateKeepsAwake)
{
    LOADED(v, Prepared::clean);
    ASSERT_FALSE(v.activate().error);
    struct Case {
        // A gate without a list and a list that names only other volumes both mean that the device
        // is left alone.
        std::optional<std::vector<std::string>> awake;
        size_t reads;
    } cases[] = {
        {std::nullopt, 0},
        {std::vector<std::string>{"OTHER"}, 0},
        {std::vector<std::string>{upperCasedKey(v.volume->volumeKey)}, 1},
    };
    for (const Case &c : cases) {
        WriteGate gate;
        gate.awakeVolumes = c.awake;
        v.twins.setGate(gate);
        // Clears the reads made by mounting and by the case before, so that the count belongs to
        // this one tick.
        v.resource->clearCalls();
        v.volume->awakeTick();
        EXPECT_EQ(c.reads, v.resource->reads.size());
    }
}

// Walks through the calls in the order mount, synchronize, unmount, deactivate, then repeats two
// of them on the closed volume to show how they answer.
TEST(Lifecycle, CallsAroundTheMount)
{
    LOADED(v, Prepared::clean);
    ASSERT_FALSE(v.activate().error);
    EXPECT_FALSE(awaitError([&](auto reply) { v.volume->mount({}, reply); }));
    ASSERT_EQ(0, v.create("one.txt"));
    EXPECT_FALSE(awaitError([&](auto reply) { v.volume->synchronize(0, reply); }));
    {
        NTFSEngine::Locked guard(*v.volume->engine);
        EXPECT_FALSE(v.volume->needsSync);
    }
    EXPECT_FALSE(awaitError([&](auto reply) { v.volume->unmount(reply); }));
    // Deactivation stops both timers, sets the published state to 0 and takes the volume out of
    // the engine; the checks below look at each of these.
    EXPECT_FALSE(awaitError([&](auto reply) { v.volume->deactivate({}, reply); }));
    EXPECT_FALSE(v.volume->syncTimerRunning());
    EXPECT_FALSE(v.volume->awakeTimerRunning());
    EXPECT_EQ(0u, v.value(NotifyKind::state));
    EXPECT_FALSE(v.volume->engine->isMounted());
    // Without a mounted volume synchronize has nothing to write and answers an error, while a
    // second unmount succeeds.
    auto e = awaitError([&](auto reply) { v.volume->synchronize(0, reply); });
    ASSERT_TRUE(e);
    EXPECT_EQ(6, e->code);
    EXPECT_FALSE(awaitError([&](auto reply) { v.volume->unmount(reply); })) << "ignored without a volume";
    /* the volume is in order for the other tools */
    std::string img = wt::scratch().file("lifecycle.img");
    // The device lives in memory, so its bytes go to a file for the outside tools. This is done
    // after deactivation, when the changes have been written out.
    ASSERT_TRUE(wt::write_file(img, v.resource->bytes()));
    EXPECT_TRUE(wt::ntfsfix_ok(img));
    Bytes one;
    EXPECT_TRUE(wt::cat(img, "one.txt", &one));
}

/* The real timer: a change reaches the device without anyone asking. */
TEST(Timers, SyncTimerFlushesByItself)
{
    LOADED(v, Prepared::clean);
    ASSERT_FALSE(v.activate().error);
    v.resource->clearCalls();
    ASSERT_EQ(0, v.create("later.txt"));
    bool flushed = false;
    // Polls up to 600 times at 50 ms, a limit of 30 seconds, and stops as soon as the flush is
    // seen.
    for (int i = 0; i < 600 && !flushed; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // Taken after the sleep and released at the end of each pass, so the timer can get the
        // engine's lock while the test sleeps.
        NTFSEngine::Locked guard(*v.volume->engine);
        // Nothing here calls syncTick or synchronize, so a cleared mark means that the timer did
        // the flush.
        flushed = !v.volume->needsSync;
    }
    EXPECT_TRUE(flushed);
}

/* ---- items ------------------------------------------------------------------------- */

struct ListedEntry {
    std::string name;
    fskit::ItemType type;
    // next is the cookie that resumes the listing after this entry.
    uint64_t id, next;
    bool attributes;
};

// Takes entries until its room is used up, as a host's buffer of limited size would, and keeps
// what it was given for comparison.
class ListPacker : public fskit::DirectoryEntryPacker {
public:
    explicit ListPacker(size_t room) : room_(room) {}
    bool packEntry(const fskit::FileName &name, fskit::ItemType type, uint64_t itemID, uint64_t nextCookie,
                   const fskit::ItemAttributes *attributes) override
    {
        // A refused entry is not stored, so a listing resumed from the last stored cookie has to
        // offer it again.
        if (entries.size() >= room_)
            return false;
        // Only the presence of attributes is noted; their content is not compared.
        entries.push_back({name.data(), type, itemID, nextCookie, attributes != nullptr});
        return true;
    }
    std::vector<ListedEntry> entries;

private:
    size_t room_;
};

// Follows one volume through listing, lookup, reading, attributes and reclaiming. The steps build
// on each other: the item found by lookup is the one read and later reclaimed.
TEST(Items, ListLookUpAndRead)
{
    FS_REQUIRE_TOOLS();
    std::string img = wt::new_image();
    ASSERT_FALSE(img.empty());
    // Put into the image by an outside tool before loading; the 1,100 other files are made through
    // the engine once the volume is active.
    ASSERT_TRUE(wt::put_file(img, "hundred.txt", Bytes(100, 'h')));
    Bytes bytes;
    ASSERT_TRUE(wt::read_file(img, &bytes));
    Loaded v(bytes);
    ASSERT_TRUE(v.load());
    ASSERT_FALSE(v.activate().error);
    /* 1,100 files: more than one listing pass (1,024 entries each) */
    for (int i = 0; i < 1100; i++)
        ASSERT_EQ(0, v.create(("f" + std::to_string(10000 + i)).c_str()));

    // Each call uses a new packer, so the entries returned belong to that listing alone. The error
    // check is an EXPECT because ASSERT cannot be used in a function that returns a value.
    auto list = [&](uint64_t cookie, size_t room, bool attrs, uint64_t *verifier = nullptr, uint64_t given = 0) {
        auto packer = std::make_shared<ListPacker>(room);
        fskit::GetAttributesRequest request;
        auto a = await<uint64_t>([&](auto reply) {
            v.volume->enumerateDirectory(v.volume->root, cookie, given, attrs ? &request : nullptr, packer, reply);
        });
        EXPECT_FALSE(a.error);
        if (verifier)
            *verifier = a.value;
        return packer->entries;
    };
    uint64_t verifier = 0;
    std::vector<ListedEntry> all = list(0, 5000, false, &verifier);
    EXPECT_EQ(1u, verifier);
    // 1,100 created files, hundred.txt and the two dot entries make 1,103.
    ASSERT_GE(all.size(), 1103u);
    EXPECT_EQ(".", all[0].name);
    // The host sees the root as 2 and its parent as 1, the same numbers getAttributes reports for
    // the root further down.
    EXPECT_EQ(2u, all[0].id);
    EXPECT_EQ(1u, all[0].next);
    EXPECT_EQ("..", all[1].name);
    EXPECT_EQ(1u, all[1].id);
    EXPECT_EQ(2u, all[1].next);
    std::vector<std::string> names;
    for (size_t i = 2; i < all.size(); i++)
        names.push_back(all[i].name);
    // An exact count: nothing is lost or repeated where one pass ends and the next begins, and no
    // other name of the root shows up.
    EXPECT_EQ(1101u, names.size());
    EXPECT_TRUE(std::find(names.begin(), names.end(), "hundred.txt") != names.end());
    for (const ListedEntry &e : all)
        EXPECT_FALSE(e.attributes);

    /* resumed where the packer refused */
    std::vector<ListedEntry> first = list(0, 11, false);
    ASSERT_EQ(11u, first.size());
    // The first listing stored entries 0 to 10, so the cookie of entry 10 must continue with entry
    // 11. The verifier from the full listing is handed back along with it.
    std::vector<ListedEntry> rest = list(first.back().next, 5000, false, nullptr, verifier);
    ASSERT_EQ(all.size() - 11, rest.size());
    EXPECT_EQ(all[11].name, rest[0].name);

    std::vector<ListedEntry> withAttrs = list(0, 5000, true);
    EXPECT_EQ(all.size() - 2, withAttrs.size()) << "no . and .. with attributes";
    EXPECT_TRUE(withAttrs[0].attributes);

    auto found = await<fskit::LookupResult>(
        [&](auto reply) { v.volume->lookupItem(fskit::FileName("hundred.txt"), v.volume->root, reply); });
    ASSERT_FALSE(found.error);
    EXPECT_EQ(fskit::ItemType::file, found.value.attributes.type);
    EXPECT_EQ(100u, found.value.attributes.size);
    EXPECT_EQ(0644u, found.value.attributes.mode);
    EXPECT_EQ(2u, found.value.attributes.parentID);
    auto again = await<fskit::LookupResult>(
        [&](auto reply) { v.volume->lookupItem(fskit::FileName("hundred.txt"), v.volume->root, reply); });
    // Both lookups return the same object, which comes from the volume's table of items.
    EXPECT_EQ(found.value.item, again.value.item) << "one item per record";

    auto missing = await<fskit::LookupResult>(
        [&](auto reply) { v.volume->lookupItem(fskit::FileName("nope"), v.volume->root, reply); });
    EXPECT_EQ(2, missing.code());
    auto empty = await<fskit::LookupResult>(
        [&](auto reply) { v.volume->lookupItem(fskit::FileName(""), v.volume->root, reply); });
    EXPECT_EQ(92, empty.code());
    // The byte FF cannot occur in UTF-8. Such a name gets the same code as an empty one, not the
    // code of a name that was not found.
    auto notUtf8 = await<fskit::LookupResult>(
        [&](auto reply) { v.volume->lookupItem(fskit::FileName("\xff"), v.volume->root, reply); });
    EXPECT_EQ(92, notUtf8.code());
    // A plain Item that the volume did not create is turned away as a directory.
    auto foreign = await<fskit::LookupResult>([&](auto reply) {
        v.volume->lookupItem(fskit::FileName("x"), std::make_shared<fskit::Item>(), reply);
    });
    EXPECT_EQ(22, foreign.code());

    Bytes buffer(1 << 20);
    // Asks for 1 MiB of a file of 100 bytes: reading past the end shortens the count and is no
    // error.
    auto r = await<fskit::VolumeReadWriteOperations::ReadReply>([&](auto reply) {
        v.volume->read(found.value.item, 0, buffer.size(), buffer.data(), buffer.size(), reply);
    });
    ASSERT_FALSE(r.error);
    EXPECT_EQ(100u, r.value.count);
    EXPECT_EQ(Bytes(100, 'h'), Bytes(buffer.begin(), buffer.begin() + 100));
    auto negative = await<fskit::VolumeReadWriteOperations::ReadReply>([&](auto reply) {
        v.volume->read(found.value.item, -1, 10, buffer.data(), buffer.size(), reply);
    });
    EXPECT_EQ(22, negative.code());
    auto dir = await<fskit::VolumeReadWriteOperations::ReadReply>([&](auto reply) {
        v.volume->read(v.volume->root, 0, 10, buffer.data(), buffer.size(), reply);
    });
    EXPECT_EQ(21, dir.code());
    auto notDir = await<uint64_t>([&](auto reply) {
        v.volume->enumerateDirectory(found.value.item, 0, 0, nullptr, std::make_shared<ListPacker>(10), reply);
    });
    EXPECT_EQ(20, notDir.code());

    auto attrs = await<fskit::ItemAttributes>(
        [&](auto reply) { v.volume->getAttributes({}, v.volume->root, reply); });
    ASSERT_FALSE(attrs.error);
    EXPECT_EQ(fskit::ItemType::directory, attrs.value.type);
    EXPECT_EQ(2u, attrs.value.fileID);
    EXPECT_EQ(1u, attrs.value.parentID);
    EXPECT_EQ(0755u, attrs.value.mode);

    /* reclaimed items leave the table; the root never does */
    EXPECT_FALSE(awaitError([&](auto reply) { v.volume->reclaimItem(found.value.item, reply); }));
    // Reclaiming the root is answered without an error although the root stays in the table.
    EXPECT_FALSE(awaitError([&](auto reply) { v.volume->reclaimItem(v.volume->root, reply); }));
    // Declared after v and so released first: the lock is free again when the destructor of v
    // unloads the volume.
    NTFSEngine::Locked guard(*v.volume->engine);
    // hundred.txt was the only other item handed out, and the failed lookups left nothing behind.
    // The table is keyed by record number, not by the id the host sees.
    EXPECT_EQ(1u, v.volume->items.size());
    EXPECT_EQ(v.volume->root, v.volume->items[NTFS_ROOT_RECORD]);
}

// Loading is enough for the figures; the volume is not activated here.
TEST(Items, StatisticsOfTheVolume)
{
    LOADED(v, Prepared::clean);
    fskit::StatFSResult s = v.volume->volumeStatistics();
    ntfs_statfs_info st;
    ASSERT_EQ(0, v.volume->engine->statistics(&st));
    EXPECT_EQ("corvane", s.fileSystemTypeName);
    EXPECT_EQ(4096u, s.blockSize);
    EXPECT_EQ(1048576u, s.ioSize);
    EXPECT_EQ(st.clusters, s.totalBlocks);
    EXPECT_EQ(st.free_clusters, s.freeBlocks);
    EXPECT_EQ(st.free_clusters, s.availableBlocks);
    EXPECT_EQ(st.clusters - st.free_clusters, s.usedBlocks);
    // There is no fixed number of files, so the total is what the clusters could hold as records:
    // 4,096 / 1,024 = 4 for each cluster. 1,000 clusters would give 4,000 files.
    EXPECT_EQ(4 * st.clusters, s.totalFiles) << "1024-byte records in 4096-byte clusters";
    EXPECT_EQ(4 * st.free_clusters, s.freeFiles);
    v.volume->close();
    // Asking after close is allowed: the type name stays and the block count is zero.
    s = v.volume->volumeStatistics();
    EXPECT_EQ("corvane", s.fileSystemTypeName);
    EXPECT_EQ(0u, s.totalBlocks);
}

} // namespace
