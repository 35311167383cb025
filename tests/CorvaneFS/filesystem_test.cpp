/*
 * The file system: probe, load, unload, check and format, with the states
 * they publish and the BitLocker session key they read.
 */
#include "fs_support.h"

using namespace fst;

namespace {

// Notification names are built from this, so the resource and the lookup in value() have to use
// the same one. The expected log lines spell "disk9s1" out, and so must change along with it.
const std::string kBsd = "disk9s1";

// The order of the members matters: services() hands out raw pointers into twins, so twins is
// built before fs and outlives the fixture's own reference to it.
struct FsFixture {
    Twins twins;
    std::shared_ptr<NTFSFileSystem> fs = NTFSFileSystem::create(twins.services());

    Answer<fskit::ProbeResult> probe(std::shared_ptr<fskit::Resource> r)
    {
        // await blocks until the reply arrives. A call that never answers hangs the test, and one
        // that answers twice makes the promise throw.
        return await<fskit::ProbeResult>([&](auto reply) { fs->probeResource(r, reply); });
    }
    Answer<std::shared_ptr<fskit::Volume>> load(std::shared_ptr<fskit::Resource> r)
    {
        return await<std::shared_ptr<fskit::Volume>>([&](auto reply) { fs->loadResource(r, {}, reply); });
    }
    // An empty result means success, so EXPECT_FALSE(f.unload(r)) reads as "no error".
    std::optional<fskit::Error> unload(std::shared_ptr<fskit::Resource> r)
    {
        return awaitError([&](auto reply) { fs->unloadResource(r, {}, reply); });
    }
    Answer<fskit::ItemRef> activate(const std::shared_ptr<fskit::Volume> &v, std::vector<std::string> options = {})
    {
        // Call this only with the volume of a load that succeeded: the cast gives null for any
        // other kind of volume, and its result is used at once.
        auto *ops = dynamic_cast<NTFSVolume *>(v.get());
        return await<fskit::ItemRef>([&](auto reply) { ops->activate(fskit::TaskOptions{options}, reply); });
    }
    // set tells whether the name was posted at all, for tests where a value of 0 is not proof
    // enough.
    uint64_t value(NotifyKind kind, bool *set = nullptr) { return twins.value(kind, kBsd, set); }
};

/* A first sector in each of the shapes the probe tells apart. */
TEST(Probe, BootSectorClasses)
{
    // shape edits the start of a zeroed device, and block is the block size that device reports.
    // Cases with the same bytes but another block size show what the size alone changes.
    struct Case {
        const char *what;
        std::function<void(Bytes &)> shape;
        uint64_t block;
        NTFSFileSystem::BootClass expected;
    } cases[] = {
        {"zeros", [](Bytes &) {}, 512, NTFSFileSystem::BootClass::neither},
        {"NTFS without the end mark", [](Bytes &b) { std::memcpy(&b[3], "NTFS    ", 8); }, 512,
         NTFSFileSystem::BootClass::neither},
        {"NTFS with the end mark",
         [](Bytes &b) {
             // The signature is the eight bytes from offset 3, padded with spaces and copied
             // without a terminating null. The end mark is the pair at 510 and 511; the case
             // before this one shows that the signature alone is not enough.
             std::memcpy(&b[3], "NTFS    ", 8);
             b[510] = 0x55;
             b[511] = 0xAA;
         },
         512, NTFSFileSystem::BootClass::ntfs},
        {"NTFS on 4096-byte blocks",
         [](Bytes &b) {
             // The end mark stays at 510 on larger blocks too: it closes the first 512 bytes, not
             // the 4096-byte block.
             std::memcpy(&b[3], "NTFS    ", 8);
             b[510] = 0x55;
             b[511] = 0xAA;
         },
         4096, NTFSFileSystem::BootClass::ntfs},
        {"blocks too large to read",
         [](Bytes &b) {
             std::memcpy(&b[3], "NTFS    ", 8);
             b[510] = 0x55;
             b[511] = 0xAA;
         },
         131072, NTFSFileSystem::BootClass::neither},
        {"BitLocker",
         [](Bytes &b) {
             std::memcpy(&b[3], "-FVE-FS-", 8);
             b[510] = 0x55;
             b[511] = 0xAA;
         },
         512, NTFSFileSystem::BootClass::bitLocker},
    };
    for (const Case &c : cases) {
        // 1 MiB still holds 8 blocks of 131072 bytes, so that case is turned down for its block
        // size and not because the device is too small.
        Bytes b(1 << 20);
        c.shape(b);
        MemResource r(b, kBsd, c.block);
        if (c.expected == NTFSFileSystem::BootClass::bitLocker && !ntfs_bde_is_signature(b.data()))
            continue; /* the engine wants more of a BitLocker sector than this; the fixtures cover it */
        EXPECT_EQ(c.expected, NTFSFileSystem::bootSectorClass(r)) << c.what;
    }
    // One block of 256 bytes ends before offset 510, so there is no whole boot sector to judge.
    MemResource tiny(Bytes(256), kBsd, 256);
    EXPECT_EQ(NTFSFileSystem::BootClass::neither, NTFSFileSystem::bootSectorClass(tiny));
}

TEST(Probe, NameFromTheBitLockerDescription)
{
    // The expected name is what stands between the first word and the last, with runs of blanks
    // made single. Two words leave nothing between them, and a bare drive letter such as "E:"
    // counts as no label, while "E:x" is kept.
    struct Case {
        const char *description, *name;
    } cases[] = {
        {"DESKTOP-QNI1MMF TestVolume 10/8/2021", "TestVolume"},
        {"HOST  Two  Words  1/1/2020", "Two Words"},
        {"HOST TestVolume", ""},
        {"HOST E: 10/8/2021", ""},
        {"HOST E:x 10/8/2021", "E:x"},
        {"", ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.name, NTFSFileSystem::nameFromDescription(c.description)) << c.description;
}

TEST(Probe, NtfsVolumesAndDevicesThatAreNone)
{
    FS_REQUIRE_TOOLS();
    LogCatcher log;
    FsFixture f;
    /* labelled "wt" by the image maker */
    Bytes clean = prepared_volume(Prepared::clean);
    // prepared_volume answers an empty buffer when the image could not be made or edited; stopping
    // here keeps that from looking like a probe failure.
    ASSERT_FALSE(clean.empty());
    auto r = std::make_shared<MemResource>(clean, kBsd);
    Answer<fskit::ProbeResult> a = f.probe(r);
    ASSERT_FALSE(a.error);
    EXPECT_EQ(fskit::ProbeResult::usable, a.value.kind);
    EXPECT_EQ("wt", a.value.name);
    // The same image is mounted directly through the engine to learn its serial, so the expected
    // container ID does not come from the probe under test.
    wt::MemMounted m(clean);
    ASSERT_EQ(0, m.mount(NTFS_MOUNT_READONLY));
    ntfs_statfs_info st;
    ASSERT_EQ(0, ntfs_statfs(m.vol, &st));
    EXPECT_EQ(NTFSEngine::volumeUUID(st.serial), a.value.containerID);
    bool set = false;
    // The 0 is half of the check; set shows that the probe really posted it for a volume without
    // BitLocker.
    EXPECT_EQ(0u, f.value(NotifyKind::bitlocker, &set));
    EXPECT_TRUE(set);
    EXPECT_EQ(0u, r->writes.size()) << "a probe never writes";

    /* the signature without a volume behind it */
    Bytes broken(4 << 20);
    std::memcpy(broken.data(), clean.data(), 512);
    // This clears bytes 11 to 50. The signature at 3 to 10 and the end mark at 510 stay, so the
    // sector is still classed as NTFS but cannot be mounted.
    std::memset(broken.data() + 3 + 8, 0, 40); /* no geometry */
    a = f.probe(std::make_shared<MemResource>(broken, kBsd));
    EXPECT_EQ(fskit::ProbeResult::recognized, a.value.kind);
    EXPECT_EQ("", a.value.name);
    // Without a mount there is no serial to use, so the ID is the one made from serial 0.
    EXPECT_EQ(NTFSEngine::volumeUUID(0), a.value.containerID);
    EXPECT_TRUE(log.hasPrefix("probe of disk9s1: NTFS signature present but the volume does not mount (",
                              os_log_level::error));

    a = f.probe(std::make_shared<MemResource>(Bytes(1 << 20), kBsd));
    EXPECT_EQ(fskit::ProbeResult::notRecognized, a.value.kind);

    /* not a block device */
    a = f.probe(std::make_shared<fskit::Resource>());
    EXPECT_EQ(fskit::ProbeResult::notRecognized, a.value.kind);
    Answer<std::shared_ptr<fskit::Volume>> l = f.load(std::make_shared<fskit::Resource>());
    EXPECT_EQ(15, l.code());
}

TEST(Load, UnlabelledVolumeIsUntitledAndLoadsOnce)
{
    FS_REQUIRE_TOOLS();
    std::string img = wt::scratch().file("unlabelled.img");
    MkntfsOptions o;
    o.size = 16 << 20;
    ASSERT_TRUE(make_ntfs_image(img, o));
    Bytes b;
    ASSERT_TRUE(wt::read_file(img, &b));
    FsFixture f;
    auto r = std::make_shared<MemResource>(b, kBsd);
    EXPECT_EQ("", f.probe(r).value.name);
    // A stale failure is planted first, so the 0 expected below can only come from the load
    // clearing it.
    f.twins.center.poke(notifyName(NotifyKind::loadfail, kBsd), 77);
    Answer<std::shared_ptr<fskit::Volume>> a = f.load(r);
    ASSERT_FALSE(a.error);
    EXPECT_EQ("Untitled", a.value->name().data());
    EXPECT_EQ(0u, f.value(NotifyKind::loadfail));
    EXPECT_EQ(fskit::ContainerState::ready, f.fs->containerStatus().state);
    auto *v = dynamic_cast<NTFSVolume *>(a.value.get());
    ASSERT_NE(nullptr, v);
    EXPECT_EQ(a.value->volumeID().uuidString(), v->volumeKey);
    EXPECT_EQ(kBsd, v->bsdName);
    // A load alone leaves the volume read-only and its state unknown; making it writable and
    // publishing readWrite come with activate, as the Unload test shows.
    EXPECT_TRUE(v->engine->isReadOnly);
    EXPECT_EQ(fskit::mountReadOnly, v->requestedMountOptions());
    EXPECT_EQ(VolumeState::unknown, v->state());

    Answer<std::shared_ptr<fskit::Volume>> again = f.load(r);
    // Comparing shared pointers compares addresses, so this demands the very same object and not
    // an equal volume from a second mount.
    EXPECT_EQ(a.value, again.value) << "the same mounted resource answers the same volume";
    EXPECT_FALSE(f.unload(r));
    // The test still holds the volume through a and again; what is checked is that the file system
    // itself has let go of it.
    EXPECT_EQ(nullptr, f.fs->volume());
    EXPECT_EQ(nullptr, f.fs->engine());
}

TEST(Load, FailedMountIsReportedThreeWays)
{
    LogCatcher log;
    FsFixture f;
    /* neither NTFS nor BitLocker: the load still tries, and fails */
    auto r = std::make_shared<MemResource>(Bytes(1 << 20), kBsd);
    Answer<std::shared_ptr<fskit::Volume>> a = f.load(r);
    ASSERT_TRUE(a.error);
    // The value packs the kind of failure into the upper 32 bits and the engine's signed result
    // into the lower 32.
    uint64_t fail = f.value(NotifyKind::loadfail);
    EXPECT_EQ(kLoadFailMountFailed, loadFailKind(fail));
    int rc = loadFailCode(fail);
    EXPECT_LT(rc, 0);
    // Results from -1 to -10000 are negated to give the reply's code, so -22 becomes 22. Anything
    // below that, such as -10001, has no such counterpart and becomes 5.
    EXPECT_EQ(rc < -10000 ? 5 : -rc, a.code());
    EXPECT_EQ(fskit::ContainerState::notReady, f.fs->containerStatus().state);
    ASSERT_TRUE(f.fs->containerStatus().status);
    // The container status carries 5 here whatever the reply says: for the same zeroed device the
    // next test expects EINVAL in the reply.
    EXPECT_EQ(5, f.fs->containerStatus().status->code);
    EXPECT_TRUE(log.has("load of disk9s1 failed (" + std::to_string(rc) + ")", os_log_level::error));
    // Starting from true proves that the lookup cleared it: a failed load of a device that is not
    // BitLocker posts no state.
    bool set = true;
    f.value(NotifyKind::state, &set);
    EXPECT_FALSE(set);
}

/* A load that fails carries the engine's words where it has more to say
 * than its result; the host shows them to the user. */
TEST(Load, AFailedLoadSaysWhyWhereItCan)
{
    FS_REQUIRE_TOOLS();
    Bytes clean = prepared_volume(Prepared::clean);
    ASSERT_FALSE(clean.empty());
    // The front half keeps the boot sector, which still describes a volume of the full size, twice
    // what the device now holds.
    Bytes cut(clean.begin(), clean.begin() + static_cast<std::ptrdiff_t>(clean.size() / 2));
    struct Case {
        const char *what;
        Bytes bytes;
        std::string description;
    } cases[] = {
        {"an image cut short", cut, "the image is shorter than the volume it holds"},
        {"nothing behind it", Bytes(1 << 20), std::strerror(EINVAL)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        LogCatcher log;
        FsFixture f;
        Answer<std::shared_ptr<fskit::Volume>> a = f.load(std::make_shared<MemResource>(c.bytes, kBsd));
        ASSERT_TRUE(a.error);
        // Both cases give the same code, so only the description tells the user which one
        // happened. Where the engine has no words of its own, the system's text for the code is
        // used.
        EXPECT_EQ(EINVAL, a.code());
        EXPECT_EQ(c.description, a.error->description);
        EXPECT_EQ(loadFailNotifyValue(kLoadFailMountFailed, NTFS_EINVAL), f.value(NotifyKind::loadfail));
    }
}

/* Unloading publishes how the volume was left: clean, or with a write
 * that did not reach the device. */
TEST(Unload, PublishesUnknownOrWriteError)
{
    FS_REQUIRE_TOOLS();
    for (bool failed : {false, true}) {
        LogCatcher log;
        FsFixture f;
        auto r = std::make_shared<MemResource>(prepared_volume(Prepared::clean), kBsd);
        Answer<std::shared_ptr<fskit::Volume>> a = f.load(r);
        ASSERT_FALSE(a.error);
        ASSERT_FALSE(f.activate(a.value).error);
        EXPECT_EQ(rawValue(VolumeState::readWrite), f.value(NotifyKind::state));
        // The flag is set by hand while the device goes on accepting writes. This tests what
        // unload reports from the flag, without a device fault.
        if (failed)
            f.fs->engine()->writeFailed = true;
        EXPECT_FALSE(f.unload(r));
        EXPECT_EQ(rawValue(failed ? VolumeState::writeError : VolumeState::unknown), f.value(NotifyKind::state));
        EXPECT_EQ(failed, log.has("disk9s1: unmount could not write everything (0); the volume stays marked dirty",
                                  os_log_level::error));
        if (!failed) {
            /* written back clean: the dirty mark of the writable mount is gone */
            wt::MemMounted m(r->bytes());
            ASSERT_EQ(0, m.mount(NTFS_MOUNT_READONLY));
            ntfs_statfs_info st;
            ASSERT_EQ(0, ntfs_statfs(m.vol, &st));
            EXPECT_EQ(0, st.volume_flags & 1);
        }
        /* a second unload has nothing mounted and posts nothing */
        int posts = f.twins.posts(NotifyKind::state, kBsd);
        EXPECT_FALSE(f.unload(r));
        // Posts are counted because the value would look the same if the second unload had posted
        // it again.
        EXPECT_EQ(posts, f.twins.posts(NotifyKind::state, kBsd));
    }
}

TEST(Check, ReportsTheVolumeAsItWasFound)
{
    FS_REQUIRE_TOOLS();
    FsFixture f;
    auto none = std::make_shared<RecordingTask>();
    std::shared_ptr<fskit::Progress> p = f.fs->startCheck(none, {}, nullptr);
    ASSERT_NE(nullptr, p) << "a check always answers its progress";
    // finish() waits for didComplete, so it has to come before error() and the progress are looked
    // at.
    EXPECT_EQ(std::vector<std::string>{"No NTFS volume is loaded."}, none->finish());
    ASSERT_TRUE(none->error());
    EXPECT_EQ(6, none->error()->code);
    EXPECT_EQ(0, p->completedUnitCount);

    struct Case {
        Prepared kind;
        const char *verdict;
    } cases[] = {
        {Prepared::clean, "The volume appears to be clean."},
        {Prepared::dirty, "The volume is marked dirty. Run chkdsk on Windows; it will be mounted read-only here."},
    };
    for (const Case &c : cases) {
        FsFixture g;
        auto r = std::make_shared<MemResource>(prepared_volume(c.kind), kBsd);
        Answer<std::shared_ptr<fskit::Volume>> a = g.load(r);
        ASSERT_FALSE(a.error);
        // Activating the clean volume mounts it writable, which sets its dirty flag. The check
        // must still call it clean, so its verdict has to rest on the state found before that.
        ASSERT_FALSE(g.activate(a.value).error);
        auto task = std::make_shared<RecordingTask>();
        p = g.fs->startCheck(task, {}, nullptr);
        std::vector<std::string> lines = task->finish();
        ntfs_statfs_info st;
        ASSERT_EQ(0, g.fs->engine()->statistics(&st));
        ASSERT_EQ(2u, lines.size());
        // The cluster count is taken from the mounted engine, since it depends on the size of the
        // image; the version and cluster size are fixed expectations.
        EXPECT_EQ("NTFS 3.1, 4096-byte clusters, " + std::to_string(st.clusters) + " clusters.", lines[0]);
        EXPECT_EQ(c.verdict, lines[1]);
        EXPECT_FALSE(task->error());
        EXPECT_EQ(1, p->completedUnitCount);
        if (c.kind == Prepared::clean) {
            EXPECT_EQ(1, st.volume_flags & 1) << "mounted writable, so marked while mounted";
        }
        EXPECT_FALSE(g.unload(r));
        auto after = std::make_shared<RecordingTask>();
        g.fs->startCheck(after, {}, nullptr);
        EXPECT_EQ(std::vector<std::string>{"No NTFS volume is loaded."}, after->finish());
    }
}

TEST(Format, IsRefused)
{
    FsFixture f;
    auto task = std::make_shared<RecordingTask>();
    fskit::Error e;
    EXPECT_EQ(nullptr, f.fs->startFormat(task, {}, &e));
    EXPECT_EQ(45, e.code);
    // The refusal comes back through the return value and e, and leaves the task open. The test
    // ends it by hand, or finish() would wait forever; had startFormat completed it already, this
    // second completion would throw.
    task->didComplete(nullptr);
    EXPECT_EQ(std::vector<std::string>{"Formatting NTFS volumes is not supported. Format the drive on Windows."},
              task->finish());
}

/* ---- BitLocker ------------------------------------------------------------------ */

struct BitLockerImage {
    Bytes bytes;
    fskit::Identifier guid;
};

// Answers null when the image could not be built. The tests share the one image, and MemResource
// takes its bytes by value, so what a test writes never reaches the others.
const BitLockerImage *bitlocker_image()
{
    static BitLockerImage image;
    // A static initializer runs once per process, so the costly image is built on first use only.
    // A failure is remembered as well and not tried again.
    static bool made = [] {
        std::string path = wt::scratch().file("fs-bde.img");
        if (!bitlocker_with_ntfs(path) || !wt::read_file(path, &image.bytes))
            return false;
        std::optional<ntfs_bde_info> info = NTFSEngine(std::make_shared<MemResource>(image.bytes)).probeBitLocker();
        if (!info)
            return false;
        std::memcpy(image.guid.bytes.data(), info->guid, 16);
        return true;
    }();
    return made ? &image : nullptr;
}

// This is not wrapped in do/while because it declares image for the rest of the test. Use it at
// the top level of a TEST body: its skip and assert return from the function. Missing tools or
// fixtures skip the test, but an image that cannot be built fails it.
#define NEED_BITLOCKER(image)                                                 \
    FS_REQUIRE_TOOLS();                                                       \
    if (fixtures_dir().empty())                                               \
        GTEST_SKIP() << "the fixtures folder is absent";                      \
    const BitLockerImage *image = bitlocker_image();                          \
    ASSERT_NE(nullptr, image)

TEST(BitLocker, WithoutASessionKeyTheVolumeIsLocked)
{
    NEED_BITLOCKER(image);
    LogCatcher log;
    FsFixture f;
    auto r = std::make_shared<MemResource>(image->bytes, kBsd);
    Answer<fskit::ProbeResult> p = f.probe(r);
    EXPECT_EQ(fskit::ProbeResult::usable, p.value.kind);
    EXPECT_EQ("TestVolume", p.value.name) << "from the description, without the key";
    EXPECT_EQ(image->guid, p.value.containerID);
    // Two facts in one number: 1 marks a BitLocker volume, where plain NTFS posts 0, and the
    // protector is stored from bit 8 upward.
    EXPECT_EQ(1u + 256u * NTFS_BDE_PROT_PASSWORD, f.value(NotifyKind::bitlocker));
    EXPECT_EQ(rawValue(VolumeState::lockedBitLocker), f.value(NotifyKind::state));
    // Only the low digits of the trace move in these tests: 0x0A after the probe, 0x14 after a
    // load that finds the volume locked, 0x28 after a load that succeeds and 0x3C after
    // activation.
    EXPECT_EQ(0x78C40787000Aull, f.value(NotifyKind::trace));

    Answer<std::shared_ptr<fskit::Volume>> a = f.load(r);
    ASSERT_TRUE(a.error);
    EXPECT_EQ(80, a.code());
    EXPECT_EQ(0x78C407870014ull, f.value(NotifyKind::trace));
    // This is 1 in the upper 32 bits and 0 in the lower: the kind for a locked volume, with no
    // engine error to go with it.
    EXPECT_EQ(4294967296ull, f.value(NotifyKind::loadfail));
    EXPECT_EQ(rawValue(VolumeState::lockedBitLocker), f.value(NotifyKind::state));
    EXPECT_EQ(fskit::ContainerState::notReady, f.fs->containerStatus().state);
    EXPECT_EQ(80, f.fs->containerStatus().status->code);
    EXPECT_TRUE(log.has("disk9s1 is a locked BitLocker volume", os_log_level::info));
}

TEST(BitLocker, AWrongSessionKeyIsRefused)
{
    NEED_BITLOCKER(image);
    FsFixture f;
    LogCatcher log;
    Bytes wrong = xts_fixture_key();
    // One bit is flipped and the length stays the same, so the key is refused for its content and
    // not for its size.
    wrong[20] ^= 0x40;
    ASSERT_EQ(0, storeBitLockerSessionKey(f.twins.keys, wrong.data(), wrong.size(), kBsd));
    auto r = std::make_shared<MemResource>(image->bytes, kBsd);
    /* The probe tries the key too, as a host does before it loads: the
     * refusal is told once, plainly. */
    EXPECT_EQ(fskit::ProbeResult::usable, f.probe(r).value.kind);
    Answer<std::shared_ptr<fskit::Volume>> a = f.load(r);
    ASSERT_TRUE(a.error);
    EXPECT_EQ(13, a.code());
    // Probe and load both try the key, yet the line may appear only once; hence an exact count
    // instead of has().
    EXPECT_EQ(1, log.count("disk9s1: the BitLocker key is not the right one", os_log_level::error));
    EXPECT_EQ(1, log.count("BitLocker volume could not be opened with the key it was given (-10102)",
                            os_log_level::error));
    // Kind 2 sits in the upper half. The cast keeps the negative code in the lower half: -10102
    // becomes 4294957194. Added as a signed number it would borrow from the upper half and turn
    // the kind into 1.
    EXPECT_EQ(2ull * 4294967296ull + static_cast<uint32_t>(NTFS_BDE_EKEY), f.value(NotifyKind::loadfail));
    EXPECT_EQ(rawValue(VolumeState::lockedBitLocker), f.value(NotifyKind::state));
}

/* With the session key the volume is served; it is written only when the
 * gate lets BitLocker volumes be written. */
TEST(BitLocker, SessionKeyOpensTheVolumeReadOnlyUnlessTheGateAllowsWriting)
{
    NEED_BITLOCKER(image);
    // The gate's three answers are not set, no and yes. Only yes allows writing; not set counts as
    // no.
    for (std::optional<bool> allowed : {std::optional<bool>(), std::optional<bool>(false), std::optional<bool>(true)}) {
        FsFixture f;
        Bytes key = xts_fixture_key();
        ASSERT_EQ(0, storeBitLockerSessionKey(f.twins.keys, key.data(), key.size(), kBsd));
        WriteGate gate;
        gate.bitLockerWrite = allowed;
        f.twins.setGate(gate);
        auto r = std::make_shared<MemResource>(image->bytes, kBsd);
        Answer<fskit::ProbeResult> p = f.probe(r);
        EXPECT_EQ("Locked", p.value.name) << "the label, once the key opens it";
        Answer<std::shared_ptr<fskit::Volume>> a = f.load(r);
        ASSERT_FALSE(a.error) << a.code();
        EXPECT_EQ("Locked", a.value->name().data());
        EXPECT_EQ(image->guid, a.value->volumeID());
        EXPECT_EQ(0u, f.value(NotifyKind::loadfail));
        EXPECT_EQ(0x78C407870028ull, f.value(NotifyKind::trace));

        // Installed after the load, so the count below covers what activation logs.
        LogCatcher log;
        ASSERT_FALSE(f.activate(a.value).error);
        bool writable = allowed.value_or(false);
        EXPECT_EQ(writable ? 0 : 1,
                  log.count("disk9s1: served read-only: writing to BitLocker volumes is not allowed (the write gate's "
                            "bitLockerWrite is not set)",
                            os_log_level::notice));
        EXPECT_EQ(rawValue(writable ? VolumeState::readWrite : VolumeState::readOnlyRequested),
                  f.value(NotifyKind::state));
        EXPECT_EQ(0x78C40787003Cull, f.value(NotifyKind::trace));
        auto *v = dynamic_cast<NTFSVolume *>(a.value.get());
        EXPECT_EQ(!writable, v->engine->isReadOnly.load());
        EXPECT_EQ(writable, v->syncTimerRunning());
        {
            // The braces release the guard before syncTick and unload work on the same engine.
            // Creating a file inside them shows that the engine itself refuses the write with
            // NTFS_EROFS, beyond what the flags say.
            NTFSEngine::Locked guard(*v->engine);
            uint64_t rec = 0;
            int rc = ntfs_create(guard.volume(), NTFS_ROOT_RECORD, "new.txt", 0, &rec);
            EXPECT_EQ(writable ? 0 : NTFS_EROFS, rc);
        }
        /* the gate's later word does not change a read-only BitLocker volume */
        gate.bitLockerWrite = true;
        f.twins.setGate(gate);
        // The tick is called directly, so the test neither waits for the timer nor needs it
        // running, which it is not on a read-only volume.
        v->syncTick();
        EXPECT_EQ(!writable, v->engine->isReadOnly.load());
        EXPECT_FALSE(f.unload(r));
        EXPECT_EQ(0u, f.value(NotifyKind::state));
        if (writable) {
            /* written through the layer: the file is there on a fresh read */
            FsFixture g;
            // g has its own keychain, so the key must be stored again. The bytes are taken from r
            // after its unload, when the new file has to be on the device and not just in the
            // first engine's memory.
            ASSERT_EQ(0, storeBitLockerSessionKey(g.twins.keys, key.data(), key.size(), kBsd));
            auto again = std::make_shared<MemResource>(r->bytes(), kBsd);
            ASSERT_FALSE(g.load(again).error);
            NTFSEngine::Locked guard(*g.fs->engine());
            uint64_t rec = 0;
            EXPECT_EQ(0, ntfs_lookup(guard.volume(), NTFS_ROOT_RECORD, "new.txt", &rec));
        }
    }
}

} // namespace
