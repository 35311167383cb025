/*
 * corvanefs through real FUSE mounts: Windows-made and mkntfs volumes
 * listed, read and written with the ordinary file tools, the published
 * states of prepared volumes, BitLocker with and without its session key,
 * the write gate on a mounted volume, and clean volumes after unmount.
 *
 * Every mount is made by the built host in the foreground as our child and
 * is always unmounted (and the child reaped) before the test ends.
 */
#include "fuse_support.h"
#include "fuse_host.h"

#include "app_group.h"
#include "keychain.h"
#include "notify.h"

#include <algorithm>
#include <cstring>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>

using namespace fst;

namespace {

// Reads the serial with the engine itself, on a read-only mount of the image. `st` starts zeroed,
// so an image that does not mount gives 0 and not a random number. Call it before a host has the
// image mounted, as the write gate test does.
uint64_t serial_of(const std::string &img)
{
    wt::Mounted m(img, NTFS_MOUNT_READONLY);
    ntfs_statfs_info st{};
    if (m.rc == 0)
        ntfs_statfs(m.vol, &st);
    return st.serial;
}

// What the host must show is first read from the image by other means: the file's text by the
// oracle, the cluster counts by our engine. The host then mounts the same image, and the kernel's
// view through stat, statvfs, df and ls is held against those values.
TEST(Fuse, ServesAWindowsMadeVolume)
{
    NEED_FUSE();
    if (fixtures_dir().empty())
        GTEST_SKIP() << "the fixtures folder is absent";
    Places places;
    std::string disk = places.dir.file("disk.raw"), img = places.dir.file("volume.img");
    ASSERT_TRUE(unpack_fixture("ntfs/ntfs-lastaccess.raw.gz", disk));
    PartitionExtent part;
    ASSERT_TRUE(mbr_partition(disk, 0, &part));
    ASSERT_TRUE(extract_range(disk, part.offset, part.size, img));
    // Only the extracted partition is needed from here on, so the unpacked whole disk does not
    // keep its space for the rest of the test.
    unlink(disk.c_str());
    std::string want;
    ASSERT_TRUE(oracle_cat(img, "/test/1.txt", &want));
    // `probe` would live until the end of the test, so it is unmounted by hand below: the host
    // opens the same image for writing, and two engines must not have it mounted at once.
    wt::Mounted probe(img, NTFS_MOUNT_READONLY);
    ASSERT_EQ(0, probe.rc);
    ntfs_statfs_info st;
    ASSERT_EQ(0, ntfs_statfs(probe.vol, &st));
    probe.unmount();

    HostMount host(places, img, "win1");
    ASSERT_TRUE(host.mounted()) << host.errors();
    const std::string &mnt = places.mountpoint;
    // The value is read once and not polled, so the state has to be published by the time the
    // mount can be seen. No option was given, which is why a clean volume is expected as
    // read-write.
    EXPECT_EQ(rawValue(VolumeState::readWrite), places.value(NotifyKind::state, "win1"));
    std::vector<std::string> root = list_dir(mnt);
    EXPECT_TRUE(std::find(root.begin(), root.end(), "test") != root.end());
    EXPECT_TRUE(std::find(root.begin(), root.end(), ".") != root.end());
    // The whole listing is compared, so an extra name fails as much as a missing one. list_dir()
    // sorts by byte, which puts "." and ".." ahead of "1.txt", as '.' (0x2E) comes before '1'
    // (0x31).
    EXPECT_EQ((std::vector<std::string>{".", "..", "1.txt"}), list_dir(mnt + "/test"));
    EXPECT_EQ(want, slurp(mnt + "/test/1.txt"));
    struct stat sb;
    ASSERT_EQ(0, stat((mnt + "/test/1.txt").c_str(), &sb));
    EXPECT_EQ(static_cast<off_t>(want.size()), sb.st_size);
    EXPECT_TRUE(S_ISREG(sb.st_mode));
    struct statvfs vfs;
    ASSERT_EQ(0, statvfs(mnt.c_str(), &vfs));
    // statvfs counts in units of f_frsize, so the total is compared in bytes. The free count below
    // is compared as it stands, which also asks that f_frsize be the cluster size and that
    // mounting for writing has taken no cluster.
    EXPECT_EQ(st.clusters * st.cluster_size, vfs.f_blocks * vfs.f_frsize);
    EXPECT_EQ(st.free_clusters, vfs.f_bfree);
    std::string df;
    EXPECT_EQ(0, run_command("df -P " + shell_quote(mnt) + " 2>&1", &df));
    EXPECT_NE(std::string::npos, df.find(mnt)) << df;
    std::string ls;
    EXPECT_EQ(0, run_command("ls -la " + shell_quote(mnt + "/test") + " 2>&1", &ls));
    EXPECT_NE(std::string::npos, ls.find("1.txt")) << ls;

    // unmount() waits for the host to end as well, so the zero state and the image checks below
    // look at what the host left behind and not at a service still closing the volume.
    EXPECT_EQ(0, host.unmount()) << host.errors();
    EXPECT_EQ(0u, places.value(NotifyKind::state, "win1"));
    EXPECT_TRUE(wt::ntfsfix_ok(img));
    EXPECT_TRUE(engine_check_ok(img));
}

// The image is filled by the ntfs-3g side, changed through the mount at two places, and read again
// by the oracle after the unmount, so the engine is not the judge of its own writes.
TEST(Fuse, ServesAnMkntfsVolumeAndWritesItBack)
{
    NEED_FUSE();
    Places places;
    std::string img = places.dir.file("volume.img");
    MkntfsOptions o;
    o.size = 32 << 20;
    o.label = "Plain";
    ASSERT_TRUE(make_ntfs_image(img, o));
    ASSERT_TRUE(wt::put_file(img, "notes.txt", wt::Bytes(5000, 'n')));
    HostMount host(places, img, "plain1");
    ASSERT_TRUE(host.mounted()) << host.errors();
    const std::string &mnt = places.mountpoint;
    EXPECT_EQ((std::vector<std::string>{".", "..", "notes.txt"}), list_dir(mnt));
    EXPECT_EQ(std::string(5000, 'n'), slurp(mnt + "/notes.txt"));
    EXPECT_EQ(0, write_into(mnt + "/notes.txt", 100, "written through FUSE"));
    // Five bytes at offset 4998 of a 5000-byte file: two overwrite the old end and three are new,
    // so one write both changes data and extends the file, to 5003 bytes.
    EXPECT_EQ(0, write_into(mnt + "/notes.txt", 4998, "grows"));
    // write_into() opens without O_CREAT, so a name that is not there has to give ENOENT and must
    // not come into being.
    EXPECT_EQ(ENOENT, write_into(mnt + "/absent.txt", 0, "x"));
    EXPECT_EQ(0, host.unmount()) << host.errors();

    // The same two writes done on a string. The first text is 20 bytes long and replaces 20, so
    // nothing moves; the second puts five bytes where two were, which makes the 5003 bytes the
    // oracle must return.
    std::string want(5000, 'n');
    want.replace(100, 20, "written through FUSE");
    want.replace(4998, 2, "grows");
    std::string got;
    ASSERT_TRUE(oracle_cat(img, "/notes.txt", &got));
    EXPECT_EQ(want, got);
    EXPECT_TRUE(wt::volume_ok(img));
    EXPECT_TRUE(engine_check_ok(img));
}

/* Each prepared volume is served in the state that names its condition,
 * read-only in the kernel's eyes too, and left as it was found. */
TEST(Fuse, PublishedStatesOfPreparedVolumes)
{
    // The first case is a clean volume mounted with "ro": its state must come from the option
    // alone. The other four pass no option, so there the host has to find the reason for read-only
    // in the volume itself.
    NEED_FUSE();
    struct Case {
        const char *what;
        Prepared kind;
        std::vector<std::string> options;
        VolumeState state;
    } cases[] = {
        {"read-only asked", Prepared::clean, {"ro"}, VolumeState::readOnlyRequested},
        {"dirty", Prepared::dirty, {}, VolumeState::readOnlyDirty},
        {"hibernated", Prepared::hibernated, {}, VolumeState::readOnlyHibernated},
        {"damaged", Prepared::damaged, {}, VolumeState::readOnlyDamaged},
        {"unsupported version", Prepared::oldVersion, {}, VolumeState::readOnlyUnsupported},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets folders of its own, so although all cases use the name "prep1", a state
        // published by one case cannot be read by the next.
        Places places;
        std::string img = places.dir.file("volume.img");
        // The bytes are kept in memory to be compared with the image after the unmount. An empty
        // result means the volume could not be prepared, and the test stops there, as an empty
        // image would prove nothing.
        Bytes before = prepared_volume(c.kind);
        ASSERT_FALSE(before.empty());
        ASSERT_TRUE(wt::write_file(img, before));
        HostMount host(places, img, "prep1", c.options);
        ASSERT_TRUE(host.mounted()) << host.errors();
        EXPECT_EQ(rawValue(c.state), places.value(NotifyKind::state, "prep1"));
        // A volume that may not be written must still be listed: even the damaged and the
        // unsupported one show an empty root folder and no error.
        EXPECT_EQ((std::vector<std::string>{".", ".."}), list_dir(places.mountpoint));
        struct statvfs vfs;
        ASSERT_EQ(0, statvfs(places.mountpoint.c_str(), &vfs));
        EXPECT_TRUE(vfs.f_flag & ST_RDONLY);
        EXPECT_EQ(0, host.unmount()) << host.errors();
        Bytes after;
        // Read only after the host has ended, so a write made while closing the volume would show
        // too. The whole image is compared, which catches even a changed flag or time stamp.
        ASSERT_TRUE(wt::read_file(img, &after));
        EXPECT_TRUE(before == after) << "a read-only volume is not written";
        EXPECT_EQ(0u, places.value(NotifyKind::state, "prep1"));
    }
}

// No session key is stored for this name, so the host must give up without mounting, and still
// leave behind, for an app to read, why it did.
TEST(Fuse, LockedBitLockerVolumeIsNotMounted)
{
    NEED_FUSE();
    if (fixtures_dir().empty())
        GTEST_SKIP() << "the fixtures folder is absent";
    Places places;
    std::string img = places.dir.file("bde.img");
    ASSERT_TRUE(bitlocker_with_ntfs(img));
    HostMount host(places, img, "bde-locked");
    EXPECT_FALSE(host.mounted());
    // The HostMount constructor has already reaped the host when it saw it end without a mount.
    // unmount() therefore has nothing to do and hands back the stored exit status, which must be
    // 1.
    EXPECT_EQ(1, host.unmount());
    // errors() reads until the end of the pipe. That ends here because the host is gone and the
    // constructor closed our copy of the write end after the fork.
    EXPECT_NE(std::string::npos, host.errors().find("is a locked BitLocker volume"));
    // The three values are read after the host has ended, so they have to outlast the process that
    // published them. After a normal unmount, by contrast, the other tests expect the state to be
    // 0.
    EXPECT_EQ(rawValue(VolumeState::lockedBitLocker), places.value(NotifyKind::state, "bde-locked"));
    EXPECT_EQ(4294967296ull, places.value(NotifyKind::loadfail, "bde-locked"));
    // The expected value has 1 in its low byte and the kind of protector from bit 8 upwards, which
    // is what multiplying by 256 does.
    EXPECT_EQ(1u + 256u * NTFS_BDE_PROT_PASSWORD, places.value(NotifyKind::bitlocker, "bde-locked"));
}

/* The session key from the shared store opens the volume; it is written
 * only with the gate's permission. */
TEST(Fuse, BitLockerVolumeWithItsSessionKey)
{
    // Two hosts serve the same image one after the other with the same key: the first without a
    // gate file, so read-only, the second with the gate's permission. The bytes the second leaves
    // are then opened once more by the engine in this process.
    NEED_FUSE();
    if (fixtures_dir().empty())
        GTEST_SKIP() << "the fixtures folder is absent";
    kernel_keychain keys(KERNEL_KEYRING_USER, 120);
    // The key is kept outside this process, where the host can find it by name. With our process
    // id in the name, two runs at the same time do not replace or delete each other's key.
    const std::string bsd = "bde" + std::to_string(getpid());
    Bytes key = xts_fixture_key();
    if (storeBitLockerSessionKey(keys, key.data(), key.size(), bsd) != 0)
        GTEST_SKIP() << "no kernel keyring for the session key here";
    // Deletes the key on every way out of the test, including the early returns of a failed
    // ASSERT. It is declared after `keys`, and locals are destroyed in reverse order, so the
    // keychain it refers to still exists when it runs.
    struct KeyGone {
        kernel_keychain &keys;
        std::string bsd;
        ~KeyGone() { deleteBitLockerSessionKey(keys, bsd); }
    } gone{keys, bsd};

    Places places;
    std::string img = places.dir.file("bde.img");
    ASSERT_TRUE(bitlocker_with_ntfs(img));
    {
        // The block ends this host's life before the second host opens the same image.
        HostMount host(places, img, bsd);
        ASSERT_TRUE(host.mounted()) << host.errors();
        // Having the key is not enough to write: with no gate file the volume is served read-only,
        // and the write below fails with EROFS when the file is opened.
        EXPECT_EQ(rawValue(VolumeState::readOnlyRequested), places.value(NotifyKind::state, bsd));
        EXPECT_EQ("hello from BitLocker\n", slurp(places.mountpoint + "/hello.txt"));
        EXPECT_EQ(EROFS, write_into(places.mountpoint + "/hello.txt", 0, "HELLO"));
        EXPECT_EQ(0, host.unmount()) << host.errors();
    }
    // The gate is written before the second host starts, so this host has the permission from the
    // beginning and no waiting for a change is needed.
    WriteGate gate;
    gate.bitLockerWrite = true;
    places.setGate(gate);
    {
        HostMount host(places, img, bsd);
        ASSERT_TRUE(host.mounted()) << host.errors();
        EXPECT_EQ(rawValue(VolumeState::readWrite), places.value(NotifyKind::state, bsd));
        EXPECT_EQ(0x78C40787003Cull, places.value(NotifyKind::trace, bsd));
        EXPECT_EQ(0, write_into(places.mountpoint + "/hello.txt", 0, "HELLO"));
        EXPECT_EQ(0, host.unmount()) << host.errors();
    }
    /* written through the BitLocker layer: encrypted on the image, plain through the key */
    Bytes raw;
    ASSERT_TRUE(wt::read_file(img, &raw));
    EXPECT_EQ(std::search(raw.begin(), raw.end(), std::begin("HELLO from"), std::end("HELLO from") - 1), raw.end());
    // The engine is given the image's bytes from memory, without host or kernel between. This
    // shows that what reached the image decrypts with the same key, and that the text did not just
    // come from a cache of the mount.
    auto r = std::make_shared<MemResource>(raw, bsd);
    NTFSEngine engine(r);
    // The key has to be in place before mount(), which needs it to make sense of the encrypted
    // sectors.
    ASSERT_TRUE(engine.bitLockerKey.assign(key.data(), key.size()));
    ASSERT_EQ(0, engine.mount(true, false));
    NTFSEngine::Locked guard(engine);
    uint64_t rec = 0;
    ASSERT_EQ(0, ntfs_lookup(guard.volume(), NTFS_ROOT_RECORD, "hello.txt", &rec));
    char text[32] = {};
    // "HELLO" replaced five bytes by five, so the length stays 21 with the line feed. The buffer
    // of 32 starts zeroed and is not filled, so the text is terminated for the comparison below.
    ASSERT_EQ(21, ntfs_read(guard.volume(), rec, 0, text, sizeof text));
    EXPECT_STREQ("HELLO from BitLocker\n", text);
}

/* The gate's locked list turns writing off and on while the volume is
 * mounted, within a few sync periods. */
TEST(Fuse, WriteGateSwitchesAMountedVolume)
{
    // One file takes three writes: "one" while writing is allowed, "two" while it is refused,
    // "three" after it is allowed again. Its final contents tell which of them arrived.
    NEED_FUSE();
    Places places;
    std::string img = places.dir.file("volume.img");
    MkntfsOptions o;
    o.size = 32 << 20;
    ASSERT_TRUE(make_ntfs_image(img, o));
    ASSERT_TRUE(wt::put_file(img, "file.txt", wt::Bytes(100, 'f')));
    // The gate lists volumes by an upper-case UUID made from the serial number. It is worked out
    // before the host starts, as serial_of() mounts the image itself.
    const std::string key = upperCasedKey(NTFSEngine::volumeUUID(serial_of(img)).uuidString());
    HostMount host(places, img, "gate1");
    ASSERT_TRUE(host.mounted()) << host.errors();
    const std::string file = places.mountpoint + "/file.txt";
    ASSERT_EQ(rawValue(VolumeState::readWrite), places.value(NotifyKind::state, "gate1"));
    EXPECT_EQ(0, write_into(file, 0, "one"));

    WriteGate gate;
    gate.lockedVolumes = {key};
    places.setGate(gate);
    // The host takes up a new gate in its own time, so the test waits for the published state.
    // This is an ASSERT because a write tried before the switch would say nothing about the
    // refusal.
    ASSERT_TRUE(places.waitFor(NotifyKind::state, "gate1", rawValue(VolumeState::readOnlyRequested)));
    EXPECT_EQ(EROFS, write_into(file, 0, "two"));

    // An empty list locks no volume, so the same mount must go back to read-write without being
    // made anew.
    gate.lockedVolumes.clear();
    places.setGate(gate);
    ASSERT_TRUE(places.waitFor(NotifyKind::state, "gate1", rawValue(VolumeState::readWrite)));
    EXPECT_EQ(0, write_into(file, 3, "three"));
    EXPECT_EQ(0, host.unmount()) << host.errors();
    std::string got;
    ASSERT_TRUE(oracle_cat(img, "/file.txt", &got));
    // "one" at offset 0 and "three" at offset 3 make eight bytes, followed by 92 of the 100
    // original 'f'. Had the refused "two" got through, the text would begin with it.
    EXPECT_EQ("onethree" + std::string(92, 'f'), got);
    EXPECT_TRUE(engine_check_ok(img));
    std::string log = places.logText();
    EXPECT_NE(std::string::npos, log.find("gate1: writing refused by the app")) << log;
    EXPECT_NE(std::string::npos, log.find("gate1: writing allowed by the app")) << log;
}

/* A module whose volume serves no reads or writes of file data (no
 * VolumeReadWriteOperations), and asks for no read-only mount: a root
 * folder holding one file. */
class NoWritesVolume : public fskit::Volume, public fskit::VolumeOperations {
public:
    // The base class gets an empty identifier and a fixed name; no state is kept about the
    // resource, because the volume exists only in memory.
    NoWritesVolume() : fskit::Volume(fskit::VolumeIdentifier{}, fskit::FileName("NoWrites")) {}
    // The two items are told apart by pointer alone, so these objects must stay the same for the
    // life of the volume. Replies hand out further references to them, never copies.
    fskit::ItemRef root = std::make_shared<fskit::Item>();
    fskit::ItemRef file = std::make_shared<fskit::Item>();

    // Anything that is not `root` counts as the file, which holds because lookupItem() and
    // activate() give out no other item. The file's mode 0666 grants writing to all, so a refused
    // open cannot be blamed on permission bits.
    fskit::ItemAttributes attributesOf(const fskit::ItemRef &item)
    {
        fskit::ItemAttributes a;
        // `valid` names the fields that are filled in below. A field set here without its bit, or
        // a bit without its field, would misinform whoever reads the attributes, so the two have
        // to change together.
        a.valid = fskit::attrType | fskit::attrMode | fskit::attrLinkCount | fskit::attrSize | fskit::attrFileID;
        const bool isRoot = item == root;
        a.type = isRoot ? fskit::ItemType::directory : fskit::ItemType::file;
        a.mode = isRoot ? 0755 : 0666;
        a.linkCount = isRoot ? 2 : 1;
        a.size = isRoot ? 0 : 5;
        a.fileID = isRoot ? static_cast<uint64_t>(fskit::kRootDirectoryItemID) : 16;
        return a;
    }
    void activate(const fskit::TaskOptions &, fskit::Reply<fskit::ItemRef> reply) override { reply(root, nullptr); }
    void deactivate(const fskit::TaskOptions &, fskit::ErrorReply reply) override { reply(nullptr); }
    void mount(const fskit::TaskOptions &, fskit::ErrorReply reply) override { reply(nullptr); }
    void unmount(fskit::ErrorReply reply) override { reply(nullptr); }
    void synchronize(uint32_t, fskit::ErrorReply reply) override { reply(nullptr); }
    // No options are asked for, above all no read-only mount. The kernel would otherwise refuse
    // writing opens by itself, and the test would not reach the host's own refusal.
    uint32_t requestedMountOptions() override { return 0; }
    fskit::StatFSResult volumeStatistics() override
    {
        fskit::StatFSResult r;
        r.fileSystemTypeName = "nowrites";
        r.blockSize = r.ioSize = 4096;
        r.totalBlocks = 16;
        return r;
    }
    void lookupItem(const fskit::FileName &name, fskit::ItemRef directory,
                    fskit::Reply<fskit::LookupResult> reply) override
    {
        // The only name there is, and only in the root folder. Any other lookup falls through to
        // the error reply.
        if (directory == root && name.data() == "file.txt") {
            reply(fskit::LookupResult{file, name, attributesOf(file)}, nullptr);
            return;
        }
        // The error is a local whose address goes into the reply. That works because the reply is
        // called before this method returns, so `e` is still there.
        fskit::Error e = fskit::errorForPOSIXError(2); /* ENOENT */
        reply({}, &e);
    }
    void getAttributes(const fskit::GetAttributesRequest &, fskit::ItemRef item,
                       fskit::Reply<fskit::ItemAttributes> reply) override
    {
        reply(attributesOf(item), nullptr);
    }
    // Nothing to free: the volume's own members keep both items alive, and a later lookup gives
    // out the same object again.
    void reclaimItem(fskit::ItemRef, fskit::ErrorReply reply) override { reply(nullptr); }
};

// The smallest module that fuse_host_run() can serve. It accepts any resource without looking at
// it, which is why the test can hand it a file of zeros.
class NoWritesModule : public fskit::UnaryFileSystem {
public:
    void probeResource(std::shared_ptr<fskit::Resource>, fskit::Reply<fskit::ProbeResult> reply) override
    {
        reply(fskit::ProbeResult::makeUsable("NoWrites", fskit::ContainerIdentifier{}), nullptr);
    }
    void loadResource(std::shared_ptr<fskit::Resource>, const fskit::TaskOptions &,
                      fskit::Reply<std::shared_ptr<fskit::Volume>> reply) override
    {
        // Each load makes a new volume. The reply carries the only reference to it, so the caller
        // decides how long it lives.
        reply(std::make_shared<NoWritesVolume>(), nullptr);
    }
    void unloadResource(std::shared_ptr<fskit::Resource>, const fskit::TaskOptions &,
                        fskit::ErrorReply reply) override
    {
        reply(nullptr);
    }
    std::shared_ptr<fskit::Progress> startCheck(std::shared_ptr<fskit::Task>, const fskit::TaskOptions &,
                                                fskit::Error *error) override
    {
        *error = fskit::errorForPOSIXError(45);
        // No work was started, so there is no progress to give; the caller learns the reason from
        // `error`, set above. startFormat() answers in the same way.
        return nullptr;
    }
    std::shared_ptr<fskit::Progress> startFormat(std::shared_ptr<fskit::Task>, const fskit::TaskOptions &,
                                                 fskit::Error *error) override
    {
        *error = fskit::errorForPOSIXError(45);
        return nullptr;
    }
};

/* A volume served without write operations, on a mount the kernel takes as
 * writable: every open that would write or cut the file is refused with
 * EROFS by the host itself; reading opens still open. */
TEST(Fuse, AVolumeWithoutWriteOperationsRefusesWritingOpensWithEROFS)
{
    NEED_FUSE();
    Places places;
    // A file of 1 MiB stands in for the device. Its contents do not matter, as the module neither
    // reads it nor writes to it.
    const std::string device = places.dir.file("device.img");
    const std::string zeros(1 << 20, '\0');
    ASSERT_TRUE(wt::write_file(device, zeros.data(), zeros.size()));
    // The built corvanefs cannot be used here, because the module exists only in this test
    // program. The child therefore runs the host's own function with it.
    pid_t host = fork();
    ASSERT_GE(host, 0);
    if (host == 0) {
        NoWritesModule module;
        fuse_host_options o;
        o.device = device;
        o.mountpoint = places.mountpoint;
        o.bsd_name = "nowrites1";
        o.foreground = true;
        o.log_file = places.log;
        // fuse_host_run() returns when the service is over, and its result becomes the exit status
        // checked at the end. _exit() keeps the child from running the destructors of the test's
        // objects and from going on with the other tests.
        _exit(fuse_host_run(module, o));
    }
    bool mounted = false;
    // 600 looks at 50 ms apart give the mount half a minute to appear.
    for (int i = 0; i < 600 && !mounted; i++) {
        mounted = is_mounted(places.mountpoint);
        if (!mounted)
            usleep(50000);
    }
    EXPECT_TRUE(mounted) << places.logText();
    // A mount that did not come up is recorded above and the open cases are left out, but the test
    // still goes on to wait for the child below.
    if (mounted) {
        struct statvfs vfs {};
        ASSERT_EQ(0, statvfs(places.mountpoint.c_str(), &vfs));
        // Checked first, because on a read-only mount the kernel answers EROFS by itself and the
        // cases below would pass without the host being asked.
        EXPECT_EQ(0u, vfs.f_flag & ST_RDONLY) << "the kernel took the mount as read-only: the host is not reached";
        const std::string file = places.mountpoint + "/file.txt";
        struct {
            const char *what;
            int flags;
            int expected; /* errno, 0 for an open that works */
        } cases[] = {
            {"O_WRONLY", O_WRONLY, EROFS},
            {"O_RDWR", O_RDWR, EROFS},
            {"O_RDONLY|O_TRUNC", O_RDONLY | O_TRUNC, EROFS},
            {"O_WRONLY|O_APPEND", O_WRONLY | O_APPEND, EROFS},
            {"O_RDONLY", O_RDONLY, 0},
        };
        // O_RDONLY|O_TRUNC is in the table because it changes the file although its access mode
        // only reads; a check of the access mode alone would let it through. The plain O_RDONLY
        // case shows that not every open is refused.
        for (const auto &c : cases) {
            int fd = open(file.c_str(), c.flags | O_CLOEXEC);
            // errno is taken before close(), which may change it.
            int got = fd >= 0 ? 0 : errno;
            if (fd >= 0)
                close(fd);
            EXPECT_EQ(c.expected, got) << c.what << ": " << std::strerror(got);
        }
        // The unmount is what makes the host's loop end, so it has to come before the wait for the
        // child.
        EXPECT_TRUE(unmount_fuse(places.mountpoint));
    }
    int ws = 0;
    EXPECT_TRUE(wait_child(host, 30000, &ws)) << "the host did not end after the unmount";
    EXPECT_TRUE(WIFEXITED(ws) && WEXITSTATUS(ws) == 0) << places.logText();
}

/* The label ioctls on an open item of the mount: 0 or the errno. */
int label_ioctl(const std::string &path, unsigned long request, char (&label)[FSLABEL_MAX])
{
    // Opening for reading is enough for both requests and works on folders too, which cannot be
    // opened for writing. On a read-only mount the open still succeeds, so an EROFS from here
    // comes from the ioctl itself.
    int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0)
        return errno;
    // The errno is saved before close() can replace it.
    int rc = ioctl(fd, request, label) == 0 ? 0 : errno;
    close(fd);
    return rc;
}

int set_label(const std::string &path, const std::string &name)
{
    char label[FSLABEL_MAX] = {};
    // The buffer is zeroed and at most FSLABEL_MAX bytes are copied. A shorter name is therefore
    // terminated, while one of FSLABEL_MAX bytes or more fills the buffer with no end, as the case
    // "no end within FSLABEL_MAX" needs.
    std::memcpy(label, name.data(), std::min(name.size(), sizeof label));
    return label_ioctl(path, FS_IOC_SETFSLABEL, label);
}

std::string oracle_label(const std::string &img)
{
    std::string out;
    // A failure gives a text that none of the expected labels equals, so a tool that did not run
    // cannot pass for an empty name.
    if (run_command("ntfslabel " + shell_quote(img) + " 2>/dev/null", &out) != 0)
        return "<ntfslabel failed>";
    // The tool ends its output with a line break that is not part of the label. Spaces stay, as
    // they could belong to the name.
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
        out.pop_back();
    return out;
}

/* The volume's name is set on the mount's root folder and written back at
 * unmount; every other way of asking is refused as Linux refuses it. */
TEST(Fuse, VolumeNameIsSetOnTheRootFolder)
{
    NEED_FUSE();
    Places places;
    std::string img = places.dir.file("volume.img");
    MkntfsOptions o;
    o.size = 32 << 20;
    o.label = "Before";
    ASSERT_TRUE(make_ntfs_image(img, o));
    ASSERT_TRUE(wt::put_file(img, "file.txt", wt::Bytes(10, 'f')));
    {
        // Without allow_other the kernel turns away other users before their request reaches the
        // host, and the check with a second user below would not test the host's own rule.
        HostMount host(places, img, "label1", {"allow_other"});
        ASSERT_TRUE(host.mounted()) << host.errors();
        const std::string &root = places.mountpoint;
        char got[FSLABEL_MAX] = {};
        // The name is read once before any change, so the later comparisons start from a known
        // label and the reading ioctl is tested by itself.
        ASSERT_EQ(0, label_ioctl(root, FS_IOC_GETFSLABEL, got));
        EXPECT_STREQ("Before", got);

        // 'É' and 'é' are one UTF-16 unit but two bytes each, so this name is just within a limit
        // of 32 units though it has 34 bytes. A limit counted in bytes would refuse it; with one
        // more 'y' it has 33 units and must be refused.
        const std::string thirtyTwo = "Été " + std::string(28, 'x'); /* 32 UTF-16 units, 34 bytes */
        std::string noEnd(FSLABEL_MAX, 'n');
        struct Case {
            const char *what;
            std::string path;
            std::string name;
            int error;
        } cases[] = {
            {"a file is no volume", root + "/file.txt", "Other", ENOTTY},
            {"33 UTF-16 units", root, thirtyTwo + "y", EINVAL},
            {"no end within FSLABEL_MAX", root, noEnd, EINVAL},
            {"32 UTF-16 units", root, thirtyTwo, 0},
            {"a plain name", root, "Photos 2026", 0},
        };
        // The order matters: the refused names come first and "Photos 2026" last, so the label
        // read back below is the one from the final case.
        for (const Case &c : cases)
            EXPECT_EQ(c.error, set_label(c.path, c.name)) << c.what;
        ASSERT_EQ(0, label_ioctl(root, FS_IOC_GETFSLABEL, got));
        EXPECT_STREQ("Photos 2026", got);

        /* another user, even with access to the mount, may read the name
         * but not change it (the root folder is opened before the switch:
         * the test's own folders are closed to others) */
        pid_t child = fork();
        if (child == 0) {
            int fd = open(root.c_str(), O_RDONLY | O_DIRECTORY);
            // The group is changed before the user, because a process that has given up the root
            // user may no longer change its group. The exit statuses 100 and 101 mark trouble in
            // the child's own steps and lie far from EPERM, which is 1.
            if (fd < 0 || setgid(65534) != 0 || setuid(65534) != 0)
                _exit(100);
            char mine[FSLABEL_MAX] = {};
            if (ioctl(fd, FS_IOC_GETFSLABEL, mine) != 0 || std::strcmp(mine, "Photos 2026") != 0)
                _exit(101);
            std::strcpy(mine, "Theirs");
            // The child hands its errno to the parent as its exit status. A change that went
            // through would give 0 and fail the check for EPERM.
            _exit(ioctl(fd, FS_IOC_SETFSLABEL, mine) == 0 ? 0 : errno);
        }
        int ws = 0;
        // The child holds the root folder open, so it has to be gone before the unmount below, or
        // the mount would be busy.
        ASSERT_TRUE(wait_child(child, 30000, &ws));
        ASSERT_TRUE(WIFEXITED(ws));
        EXPECT_EQ(EPERM, WEXITSTATUS(ws));
        EXPECT_EQ(0, host.unmount()) << host.errors();
    }
    // Read from the image by ntfslabel once the host has ended, so the name must be in the volume
    // and not just in the host's memory.
    EXPECT_EQ("Photos 2026", oracle_label(img));
    EXPECT_TRUE(wt::ntfsfix_ok(img));
    EXPECT_TRUE(engine_check_ok(img));

    // The same image again, now read-only: the name can be asked for but not set, and the label on
    // the image stays as it was after this mount too.
    HostMount readOnly(places, img, "label2", {"ro"});
    ASSERT_TRUE(readOnly.mounted()) << readOnly.errors();
    EXPECT_EQ(EROFS, set_label(places.mountpoint, "Refused"));
    char got[FSLABEL_MAX] = {};
    ASSERT_EQ(0, label_ioctl(places.mountpoint, FS_IOC_GETFSLABEL, got));
    EXPECT_STREQ("Photos 2026", got);
    EXPECT_EQ(0, readOnly.unmount()) << readOnly.errors();
    EXPECT_EQ("Photos 2026", oracle_label(img));
}

/* A signal ends the service like an unmount: the volume is closed cleanly. */
TEST(Fuse, SignalUnmountsAndClosesTheVolume)
{
    // Here nobody unmounts from outside: the host gets SIGTERM while the volume holds a fresh
    // write, and has to take down the mount and close the volume by itself.
    NEED_FUSE();
    Places places;
    std::string img = places.dir.file("volume.img");
    MkntfsOptions o;
    o.size = 32 << 20;
    ASSERT_TRUE(make_ntfs_image(img, o));
    ASSERT_TRUE(wt::put_file(img, "file.txt", wt::Bytes(10, 'f')));
    HostMount host(places, img, "sig1");
    ASSERT_TRUE(host.mounted()) << host.errors();
    EXPECT_EQ(0, write_into(places.mountpoint + "/file.txt", 0, "signal"));
    // stop() gives 128 plus the signal's number for a process killed by it, 143 for SIGTERM. The 0
    // asked for here means the host caught the signal and ended in its own way.
    EXPECT_EQ(0, host.stop(SIGTERM)) << host.errors();
    EXPECT_FALSE(is_mounted(places.mountpoint));
    EXPECT_EQ(0u, places.value(NotifyKind::state, "sig1"));
    std::string got;
    ASSERT_TRUE(oracle_cat(img, "/file.txt", &got));
    // "signal" covers six of the ten 'f', so four remain. The write came just before the signal
    // and must not be lost.
    EXPECT_EQ("signalffff", got);
    EXPECT_TRUE(wt::ntfsfix_ok(img));
    EXPECT_TRUE(engine_check_ok(img));
}

/* A child that made its own mount namespace while the mounts were up, as
 * a service started with private mounts does: it holds a copy of every
 * mount until released. */
class NamespaceHolder {
public:
    NamespaceHolder()
    {
        // The pipe tells the parent when the namespace is ready. Without that wait an unmount
        // could come before the child has its copy of the mounts.
        int ready[2];
        if (pipe2(ready, O_CLOEXEC) != 0)
            return;
        pid_ = fork();
        if (pid_ == 0) {
            char c = 0;
            // unshare() copies the mounts, but where mounts are shared between namespaces an
            // unmount outside would also remove the copy. Making all of them private, from "/"
            // downwards, keeps the child's copies in place.
            if (unshare(CLONE_NEWNS) == 0 && mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0)
                c = 1;
            // One byte is sent in either case, 1 for success and 0 for failure, so the parent is
            // not left waiting when the namespace could not be made.
            if (write(ready[1], &c, 1) != 1)
                _exit(1);
            // The namespace lasts as long as a process lives in it, so the child just sleeps until
            // the destructor kills it.
            for (;;)
                pause();
        }
        // With our copy of the write end closed, the read below meets the end of the pipe if the
        // child dies without writing, and does not wait forever.
        close(ready[1]);
        char c = 0;
        // True only if the fork worked, a byte came and the byte was 1. A failed fork leaves pid_
        // at -1, so the destructor then has no child to kill.
        held_ = pid_ > 0 && read(ready[0], &c, 1) == 1 && c == 1;
        close(ready[0]);
    }
    ~NamespaceHolder()
    {
        // The child has nothing to clean up, so it is killed outright. Its namespace and the
        // copies of the mounts go with it, and the wait keeps it from staying as a zombie.
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            wait_child(pid_, 30000, nullptr);
        }
    }
    bool held() const { return held_; }

private:
    pid_t pid_ = -1;
    bool held_ = false;
};

/* The host ends after every unmount, and what was written through the
 * mount is on the volume: also when another mount namespace still holds a
 * copy of the mount, so that the kernel keeps the connection open. 200
 * mounts, eight volumes at a time, one round in four with such a copy.
 * Each volume's rounds run in a process of their own: a fork from a
 * process with several threads may leave the child a lock held forever. */
TEST(Fuse, HostEndsAfterEveryUnmount)
{
    // This process makes the images, starts a worker per volume and collects them. Each worker
    // does its 25 rounds of mount, write and unmount, and the volumes are checked here when their
    // worker has ended.
    NEED_FUSE();
    constexpr int kVolumes = 8, kRounds = 25;
    struct volume {
        Places places;
        std::string img;
        pid_t worker = -1;
    };
    // The volumes are held by pointer, so each stays at its address while the vector grows.
    std::vector<std::unique_ptr<volume>> volumes;
    for (int v = 0; v < kVolumes; v++) {
        auto vol = std::make_unique<volume>();
        vol->img = vol->places.dir.file("volume.img");
        MkntfsOptions o;
        o.size = 8 << 20;
        ASSERT_TRUE(make_ntfs_image(vol->img, o));
        volumes.push_back(std::move(vol));
    }
    /* The rounds of one volume: "" when all went well, else what failed. */
    auto cycle = [&](volume *vol, int v) -> std::string {
        // The name differs per volume, so eight hosts running at once can be told apart by it.
        // Problems are returned as text, because an assertion that fails in a forked worker would
        // not be counted in this process.
        std::string bsd = "cycle" + std::to_string(v);
        for (int r = 0; r < kRounds; r++) {
            std::string round = "round " + std::to_string(r);
            HostMount host(vol->places, vol->img, bsd);
            if (!host.mounted())
                return round + ": not mounted: " + host.errors();
            std::string name = vol->places.mountpoint + "/r" + std::to_string(r);
            // O_EXCL asks that the name be new: every round adds its own file, r0 to r24, and the
            // files of earlier rounds stay on the volume to be counted at the end.
            int fd = open(name.c_str(), O_CREAT | O_WRONLY | O_EXCL, 0644);
            bool written = fd >= 0 && write(fd, round.data(), round.size()) == static_cast<ssize_t>(round.size());
            // The result of close() counts as well, since a FUSE file system may report a failed
            // write only then.
            if (fd >= 0 && close(fd) != 0)
                written = false;
            if (!written)
                return round + ": cannot write " + name + ": " + std::strerror(errno);
            // Declared after `host`, so it is destroyed first: at the end of a round the namespace
            // goes before the host object does. It must be made while the mount is up, or it would
            // hold no copy of it.
            std::optional<NamespaceHolder> holder;
            // Rounds 1, 5, 9, 13, 17 and 21 get a holder, six of the 25.
            if (r % 4 == 1) {
                holder.emplace();
                if (!holder->held())
                    return round + ": no mount namespace of its own";
            }
            // The holder is still alive here. The host must end within 20 seconds all the same,
            // although the kernel keeps the connection open for the other copy of the mount.
            int rc = host.unmount(20000);
            if (rc != 0)
                return round + ": the host " + (rc < 0 ? "did not end" : "ended with " + std::to_string(rc)) +
                       (holder ? " (a copy of the mount held elsewhere)" : "") + "\n" + host.errors();
        }
        return "";
    };
    for (int v = 0; v < kVolumes; v++) {
        volume *vol = volumes[v].get();
        // Output still waiting in stdio buffers would be copied into the child by the fork and
        // could be printed twice.
        fflush(nullptr);
        vol->worker = fork();
        ASSERT_GE(vol->worker, 0);
        if (vol->worker == 0) {
            std::string failure = cycle(vol, v);
            // The stream is a temporary, closed at the end of this statement. That matters because
            // _exit() below runs no destructors, and the text could be lost in its buffer.
            std::ofstream(vol->places.dir.file("failure")) << failure;
            _exit(failure.empty() ? 0 : 1);
        }
    }
    for (auto &vol : volumes) {
        SCOPED_TRACE(vol->img);
        int ws = 0;
        ASSERT_EQ(vol->worker, waitpid(vol->worker, &ws, 0));
        EXPECT_TRUE(WIFEXITED(ws) && WEXITSTATUS(ws) == 0) << slurp(vol->places.dir.file("failure"));
        // If the rounds of a volume failed, its contents are unknown and further checks would only
        // bury the first message, so the test goes on with the next volume.
        if (!WIFEXITED(ws) || WEXITSTATUS(ws) != 0)
            continue;
        std::vector<OracleEntry> entries;
        ASSERT_TRUE(oracle_list(vol->img, &entries));
        // One file per round and nothing else, so a round whose file was lost shows in the count
        // even if it is not among those read below.
        EXPECT_EQ(static_cast<size_t>(kRounds), entries.size());
        // The first round, one that had a copy of the mount held elsewhere (1 % 4 is 1), and the
        // last.
        for (int r : {0, 1, kRounds - 1}) {
            std::string got;
            EXPECT_TRUE(oracle_cat(vol->img, "/r" + std::to_string(r), &got));
            EXPECT_EQ("round " + std::to_string(r), got);
        }
        EXPECT_TRUE(wt::ntfsfix_ok(vol->img));
        EXPECT_TRUE(engine_check_ok(vol->img));
    }
}

// The calls here fail or only print help before anything is mounted, so the test asks for the
// built program alone and not for a working FUSE.
TEST(Fuse, CommandLine)
{
    if (access(host_path().c_str(), X_OK) != 0)
        GTEST_SKIP() << "corvanefs was not built";
    std::string out;
    // The program says what is wrong on standard error, hence the 2>&1 in each command. A wrong
    // call exits with 2, which keeps it apart from the 1 for an image that cannot be served.
    EXPECT_EQ(2, run_command(shell_quote(host_path()) + " only-one 2>&1", &out));
    EXPECT_NE(std::string::npos, out.find("usage: corvanefs")) << out;
    EXPECT_EQ(0, run_command(shell_quote(host_path()) + " --help 2>&1", &out));
    TempDir dir;
    std::string none = dir.file("none.img");
    // The bytes are all zero, so this file can be opened but has no volume in it. The absent file
    // further down fails one step earlier, with another message.
    ASSERT_TRUE(wt::write_file(none, Bytes(1 << 20)));
    EXPECT_EQ(1, run_command(shell_quote(host_path()) + " -f " + shell_quote(none) + " " + shell_quote(dir.path()) +
                                 " 2>&1",
                             &out));
    EXPECT_NE(std::string::npos, out.find("holds no NTFS or BitLocker volume")) << out;
    EXPECT_EQ(1, run_command(shell_quote(host_path()) + " -f " + shell_quote(dir.file("absent")) + " " +
                                 shell_quote(dir.path()) + " 2>&1",
                             &out));
    EXPECT_NE(std::string::npos, out.find("cannot open")) << out;
}

/* ---- the file tools on a mounted volume ------------------------------------------ */

/* The names (relative paths) under a folder, sorted. */
std::vector<std::string> tree_names(const std::string &root)
{
    std::string out;
    // find runs inside the folder, so names start with "./" and the trees of two different places
    // can be compared directly. LC_ALL=C sorts by byte, whatever the locale. If the command fails
    // the list is empty, and the comparison fails.
    run_command("cd " + shell_quote(root) + " && find . -mindepth 1 | LC_ALL=C sort", &out);
    std::vector<std::string> names;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line))
        names.push_back(line);
    return names;
}

/* Runs a shell command; on failure the assertion carries its output. */
::testing::AssertionResult shell_ok(const std::string &command)
{
    std::string out;
    // The parentheses put the whole command in a subshell, so 2>&1 covers every part of a chain
    // joined with && and not just its last.
    int rc = run_command("(" + command + ") 2>&1", &out);
    if (rc != 0)
        return ::testing::AssertionFailure() << command << " -> " << rc << "\n" << out;
    return ::testing::AssertionSuccess();
}

/* A varied tree made by ntfs-3g is copied in with cp -a and out again (to
 * another ntfs-3g volume: its longest names do not fit other file
 * systems): contents, names, hard links and named streams (as user
 * attributes) come back byte for byte, and ntfs-3g reads the same tree
 * from our volume. The folder whose file has so many long names that its
 * record needs an attribute list stays out: the engine cannot add names to
 * such a file. */
TEST(Fuse, CopiesAVariedTreeInAndOutByteExact)
{
    // Three volumes take part: the source and the way out are mounted by ntfs-3g, and ours lies
    // between them. An error on the way in shows in the copy inside our mount, and one in reading
    // shows in the copy taken out.
    NEED_FUSE();
    Places places;
    std::string source_img = places.dir.file("source.img"), img = places.dir.file("volume.img"),
                out_img = places.dir.file("out.img");
    MkntfsOptions o;
    o.size = 64 << 20;
    ASSERT_TRUE(make_ntfs_image(source_img, o));
    ASSERT_TRUE(make_ntfs_image(out_img, o));
    o.size = 96 << 20;
    o.label = "Copy";
    ASSERT_TRUE(make_ntfs_image(img, o));
    NtfsMount source(source_img, places.dir.file("source"));
    ASSERT_TRUE(source.ok());
    ASSERT_TRUE(fill_varied_tree(source.path(), 7));
    NtfsMount out(out_img, places.dir.file("out"));
    ASSERT_TRUE(out.ok());
    const std::string tree = places.mountpoint + "/tree", back = out.path() + "/back";
    const std::string src = shell_quote(source.path());
    // getfattr starts in each tree's own folder, so the file names in its output are the same for
    // both and the texts can be compared whole. Hex keeps binary values intact. user.big is looked
    // for first, as two empty outputs would be equal too.
    auto same_streams = [&](const std::string &a, const std::string &b) {
        std::string want, got;
        run_command("cd " + shell_quote(a) + " && getfattr -d -e hex -R streams data", &want);
        run_command("cd " + shell_quote(b) + " && getfattr -d -e hex -R streams data", &got);
        EXPECT_NE(std::string::npos, got.find("user.big=0x")) << got;
        EXPECT_EQ(want, got);
    };
    {
        // The block ends with the unmount. Only then may the engine's check, ntfsfix and ntfs-3g
        // open the same image.
        HostMount host(places, img, "copy1");
        ASSERT_TRUE(host.mounted()) << host.errors();
        ASSERT_EQ(0, mkdir(tree.c_str(), 0755));
        EXPECT_TRUE(shell_ok("cd " + src + " && cp -a $(ls -A | grep -v '^attrlist$') " + shell_quote(tree)));
        // `back` does not exist yet, so cp makes it as the copy itself; if it did exist, the tree
        // would land one level deeper and the comparisons would fail.
        EXPECT_TRUE(shell_ok("cp -a " + shell_quote(tree) + " " + shell_quote(back)));
        EXPECT_TRUE(shell_ok("diff -r -x attrlist " + src + " " + shell_quote(tree)));
        EXPECT_TRUE(shell_ok("diff -r -x attrlist " + src + " " + shell_quote(back)));
        std::vector<std::string> want = tree_names(source.path());
        // rfind() with position 0 matches only at the start of the name, so the left-out folder
        // and all that lies in it go from the expected list.
        want.erase(std::remove_if(want.begin(), want.end(),
                                  [](const std::string &n) { return n.rfind("./attrlist", 0) == 0; }),
                   want.end());
        EXPECT_EQ(want, tree_names(tree));
        EXPECT_EQ(want, tree_names(back));
        struct stat a, b;
        ASSERT_EQ(0, stat((tree + "/links/target.txt").c_str(), &a));
        ASSERT_EQ(0, stat((tree + "/links/sub/other_dir_link.txt").c_str(), &b));
        // Both names must lead to one inode, and the link count is 3: diff alone would also be
        // content with separate files of the same text.
        EXPECT_EQ(a.st_ino, b.st_ino) << "hard links stay links";
        EXPECT_EQ(3u, a.st_nlink);
        same_streams(source.path(), tree);
        same_streams(source.path(), back);
        EXPECT_EQ(0, host.unmount()) << host.errors();
    }
    EXPECT_TRUE(engine_check_ok(img));
    EXPECT_TRUE(wt::ntfsfix_ok(img));
    // The last reader is ntfs-3g on our image, read-only, so that it changes nothing on the volume
    // it judges.
    NtfsMount copy(img, places.dir.file("copy"), "ro");
    ASSERT_TRUE(copy.ok());
    EXPECT_TRUE(shell_ok("diff -r -x attrlist " + src + " " + shell_quote(copy.path() + "/tree")));
    same_streams(source.path(), copy.path() + "/tree");
}

/* mv, ln, rm -r, truncate, touch -d, chmod, setfattr and getfattr on a
 * mounted volume, then what the ntfs-3g tools find on it. */
TEST(Fuse, FileToolsChangeTheVolume)
{
    // The steps build on each other: later commands use the names and sizes earlier ones leave,
    // and the checks at the end hold for the sum of them all. `m` is the mount's path quoted for
    // the shell, `mnt` the same path for system calls.
    NEED_FUSE();
    Places places;
    std::string img = places.dir.file("volume.img");
    MkntfsOptions o;
    o.size = 32 << 20;
    ASSERT_TRUE(make_ntfs_image(img, o));
    ASSERT_TRUE(wt::put_file(img, "keep.txt", wt::Bytes(3000, 'k')));
    HostMount host(places, img, "tools1");
    ASSERT_TRUE(host.mounted()) << host.errors();
    const std::string m = shell_quote(places.mountpoint);
    const std::string &mnt = places.mountpoint;
    ASSERT_TRUE(shell_ok("mkdir -p " + m + "/a/b/c " + m + "/gone/deeper && printf one > " + m + "/a/b/c/f1 && "
                         "printf twotwo > " + m + "/gone/deeper/f2 && printf three > " + m + "/three.txt"));
    EXPECT_TRUE(shell_ok("mv " + m + "/a/b/c/f1 " + m + "/moved.txt"));
    EXPECT_TRUE(shell_ok("mv " + m + "/a/b " + m + "/b-moved"));
    // Replaces the 3000-byte file with the five bytes "three". Cut to two bytes further down, it
    // must read "th", which also shows that nothing of the old contents comes back.
    EXPECT_TRUE(shell_ok("mv -f " + m + "/three.txt " + m + "/keep.txt"));
    EXPECT_TRUE(shell_ok("ln " + m + "/moved.txt " + m + "/b-moved/c/hard.txt"));
    EXPECT_TRUE(shell_ok("rm -r " + m + "/gone"));
    // One file grows from 3 to 70000 bytes, the other is cut. The 69997 bytes added to "one" must
    // read as zeros, which the oracle confirms after the unmount.
    EXPECT_TRUE(shell_ok("truncate -s 70000 " + m + "/moved.txt && truncate -s 2 " + m + "/keep.txt"));
    EXPECT_TRUE(shell_ok("touch -d '2001-02-03 04:05:06.5' " + m + "/moved.txt"));
    EXPECT_TRUE(shell_ok("touch -a -d '1999-12-31 23:00:00' " + m + "/keep.txt"));
    EXPECT_TRUE(shell_ok("chmod a-w " + m + "/keep.txt"));
    // A colon, and in the next command a dot at the end, are legal in a Linux attribute name but
    // not in a Windows stream name. They must come back unchanged through the mount; how they are
    // stored is checked at the end.
    EXPECT_TRUE(shell_ok("setfattr -n user.com.example:tag -v tagged " + m + "/moved.txt"));
    EXPECT_TRUE(shell_ok("setfattr -n 'user.ends.' -v dot " + m + "/moved.txt"));
    EXPECT_TRUE(shell_ok("setfattr -n user.gone -v x " + m + "/moved.txt && setfattr -x user.gone " + m + "/moved.txt"));
    std::string out;
    EXPECT_NE(0, run_command("setfattr -n trusted.x -v y " + m + "/moved.txt 2>&1", &out));
    EXPECT_NE(std::string::npos, out.find("Operation not supported")) << out;
    out.clear();
    EXPECT_NE(0, run_command("setfattr -x user.absent " + m + "/moved.txt 2>&1", &out));
    EXPECT_NE(std::string::npos, out.find("No such attribute")) << out;
    out.clear();
    // Read through the second name of the file: attributes belong to the file and not to the name
    // they were set by.
    EXPECT_EQ(0, run_command("getfattr --only-values -n user.com.example:tag " + m + "/b-moved/c/hard.txt", &out));
    EXPECT_EQ("tagged", out);
    out.clear();
    EXPECT_EQ(0, run_command("getfattr -d --absolute-names " + m + "/moved.txt", &out));
    EXPECT_NE(std::string::npos, out.find("user.com.example:tag=\"tagged\"")) << out;
    EXPECT_NE(std::string::npos, out.find("user.ends.=\"dot\"")) << out;
    EXPECT_EQ(std::string::npos, out.find("user.gone")) << out;
    /* symbolic links are refused */
    out.clear();
    EXPECT_NE(0, run_command("ln -s moved.txt " + m + "/sym 2>&1", &out));
    EXPECT_NE(std::string::npos, out.find("Operation not supported")) << out;
    /* a name that differs only in case finds the same file (and so the
     * kernel takes a rename between the two for a no-op) */
    struct stat s1, s2;
    ASSERT_EQ(0, stat((mnt + "/moved.txt").c_str(), &s1));
    ASSERT_EQ(0, stat((mnt + "/MOVED.TXT").c_str(), &s2));
    EXPECT_EQ(s1.st_ino, s2.st_ino);
    // The change of case goes through a third name, so the kernel has two real renames to pass on.
    EXPECT_TRUE(shell_ok("mv " + m + "/moved.txt " + m + "/tmp.txt && mv " + m + "/tmp.txt " + m + "/Moved.TXT"));

    struct stat sb;
    ASSERT_EQ(0, stat((mnt + "/Moved.TXT").c_str(), &sb));
    EXPECT_EQ(70000, sb.st_size);
    EXPECT_EQ(2u, sb.st_nlink);
    // 981173106 is 04:05:06 on 3 February 2001 in UTC, and the half second given to touch is
    // 500000000 ns. Likewise 946681200 below is 23:00:00 UTC on the last day of 1999, one hour
    // before 946684800.
    EXPECT_EQ(981173106, sb.st_mtim.tv_sec);
    EXPECT_EQ(500000000, sb.st_mtim.tv_nsec);
    ASSERT_EQ(0, stat((mnt + "/keep.txt").c_str(), &sb));
    EXPECT_EQ(0444u, sb.st_mode & 07777);
    EXPECT_EQ(946681200, sb.st_atim.tv_sec);
    // By byte order "Moved.TXT" comes first, since capitals sort before small letters. The name
    // must appear in its new case, and the removed folder and the refused symbolic link must have
    // left no name.
    EXPECT_EQ((std::vector<std::string>{"./Moved.TXT", "./a", "./b-moved", "./b-moved/c", "./b-moved/c/hard.txt",
                                        "./keep.txt"}),
              tree_names(mnt));
    EXPECT_EQ("th", slurp(mnt + "/keep.txt"));
    EXPECT_EQ(0, host.unmount()) << host.errors();

    EXPECT_TRUE(engine_check_ok(img));
    EXPECT_TRUE(wt::ntfsfix_ok(img));
    std::vector<OracleEntry> names;
    ASSERT_TRUE(oracle_list(img, &names));
    std::vector<std::string> paths;
    for (const OracleEntry &e : names)
        paths.push_back(e.path);
    std::sort(paths.begin(), paths.end());
    EXPECT_EQ((std::vector<std::string>{"/Moved.TXT", "/a", "/b-moved", "/b-moved/c", "/b-moved/c/hard.txt",
                                        "/keep.txt"}),
              paths);
    std::string data;
    ASSERT_TRUE(oracle_cat(img, "/b-moved/c/hard.txt", &data));
    EXPECT_EQ("one" + std::string(69997, '\0'), data);
    // The last argument names a stream. The three bytes are U+F03A in UTF-8, which is 0xF000 plus
    // the code of ':' (0x3A). The dot at the end of the other name is stored as U+F02E in the same
    // way.
    ASSERT_TRUE(oracle_cat(img, "/Moved.TXT", &data, "com.example\xEF\x80\xBAtag"));
    EXPECT_EQ("tagged", data);
    ASSERT_TRUE(oracle_cat(img, "/Moved.TXT", &data, "ends\xEF\x80\xAE"));
    EXPECT_EQ("dot", data);
    std::string info = wt::info_file(img, "/keep.txt");
    // Taking away all write permission with chmod has to arrive on the volume as the read-only
    // attribute, which Windows knows, and not just as a mode seen through the mount.
    EXPECT_NE(std::string::npos, info.find("READONLY")) << info;
    info = wt::info_file(img, "/Moved.TXT");
    EXPECT_NE(std::string::npos, info.find("File Altered Time:\t Sat Feb  3 04:05:06 2001")) << info;
}

/* Names listed while the folder changes: every name that stays is listed
 * exactly once, however the positions behind the listing shift. */
TEST(Fuse, ListingStaysRightWhileTheFolderChanges)
{
    // The folder gets 1500 files, and 100 entries are read. Then 500 files go and 200 come while
    // the same listing stays open, and the rest is read. The 1000 names that were there all along
    // are the ones that count.
    NEED_FUSE();
    Places places;
    std::string img = places.dir.file("volume.img");
    MkntfsOptions o;
    o.size = 32 << 20;
    ASSERT_TRUE(make_ntfs_image(img, o));
    HostMount host(places, img, "list1");
    ASSERT_TRUE(host.mounted()) << host.errors();
    const std::string dir = places.mountpoint + "/many";
    ASSERT_EQ(0, mkdir(dir.c_str(), 0755));
    std::set<std::string> kept;
    for (int i = 0; i < 1500; i++) {
        char name[48];
        std::snprintf(name, sizeof name, "file_%04d_with_a_longer_name", i);
        int fd = open((dir + "/" + name).c_str(), O_CREAT | O_WRONLY, 0644);
        ASSERT_GE(fd, 0);
        close(fd);
        // Every third file is going to be removed, so only the others are expected: 1000 names.
        if (i % 3 != 0)
            kept.insert(name);
    }
    DIR *d = opendir(dir.c_str());
    ASSERT_NE(nullptr, d);
    std::map<std::string, int> seen;
    int read_before = 0;
    while (read_before < 100) {
        dirent *e = readdir(d);
        ASSERT_NE(nullptr, e);
        seen[e->d_name]++;
        read_before++;
    }
    /* a third of the names go (many before the place the listing reached), others come */
    for (int i = 0; i < 1500; i += 3) {
        char name[48];
        std::snprintf(name, sizeof name, "file_%04d_with_a_longer_name", i);
        ASSERT_EQ(0, unlink((dir + "/" + name).c_str()));
    }
    for (int i = 0; i < 200; i++) {
        int fd = open((dir + "/added_" + std::to_string(i)).c_str(), O_CREAT | O_WRONLY, 0644);
        ASSERT_GE(fd, 0);
        close(fd);
    }
    while (dirent *e = readdir(d))
        seen[e->d_name]++;
    closedir(d);
    // operator[] makes an entry with 0 for a name that was not listed, so a missing name fails
    // here just as one listed twice does.
    for (const std::string &name : kept)
        EXPECT_EQ(1, seen[name]) << name;
    // Names that were removed or added during the listing may show up or not, but none of them
    // twice.
    for (const auto &s : seen)
        EXPECT_EQ(1, s.second) << s.first << " listed more than once";
    /* a new listing sees the folder as it is now */
    std::vector<std::string> now = list_dir(dir);
    // 1000 kept, 200 added, and "." and "..": 1202 names.
    EXPECT_EQ(kept.size() + 200 + 2, now.size());
    EXPECT_EQ(0, host.unmount()) << host.errors();
    EXPECT_TRUE(engine_check_ok(img));
}

/* Positions handed out by telldir lead back to the same names through the
 * mount, and a rewound listing sees the folder as it is now. */
TEST(Fuse, TelldirSeekdirAndRewinddirOfABigFolder)
{
    // 2000 files and the two dot entries make 2002. The listing is read in parts of 700, 900 and
    // the rest, with a jump back after the second part.
    NEED_FUSE();
    Places places;
    std::string img = places.dir.file("volume.img");
    MkntfsOptions o;
    o.size = 32 << 20;
    ASSERT_TRUE(make_ntfs_image(img, o));
    HostMount host(places, img, "seek1");
    ASSERT_TRUE(host.mounted()) << host.errors();
    const std::string dir = places.mountpoint + "/many";
    ASSERT_EQ(0, mkdir(dir.c_str(), 0755));
    for (int i = 0; i < 2000; i++) {
        int fd = open((dir + "/entry_" + std::to_string(i)).c_str(), O_CREAT | O_WRONLY, 0644);
        ASSERT_GE(fd, 0);
        close(fd);
    }
    DIR *d = opendir(dir.c_str());
    ASSERT_NE(nullptr, d);
    auto next_names = [&](int n) {
        std::vector<std::string> out;
        while (static_cast<int>(out.size()) < n) {
            dirent *e = readdir(d);
            if (!e)
                break;
            out.push_back(e->d_name);
        }
        return out;
    };
    std::vector<std::string> head = next_names(700);
    ASSERT_EQ(700u, head.size());
    // The position is taken after 700 entries, so the 900 read next are what seekdir() must bring
    // again, in the same order.
    long told = telldir(d);
    ASSERT_NE(-1, told);
    std::vector<std::string> after = next_names(900);
    ASSERT_EQ(900u, after.size());
    seekdir(d, told);
    EXPECT_EQ(after, next_names(900)) << "back to the told position";
    // Asks for more than there can be, so the lambda stops at the end of the folder. If the jump
    // back had lost or repeated names, the sum of 2002 below would not come out.
    std::vector<std::string> tail = next_names(5000);
    EXPECT_EQ(2002u, head.size() + after.size() + tail.size());
    // Made when the listing has reached its end, so only a listing begun anew by rewinddir() can
    // contain it: 2003 names, this one once.
    int fd = open((dir + "/late_arrival").c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    close(fd);
    rewinddir(d);
    std::vector<std::string> again = next_names(5000);
    closedir(d);
    EXPECT_EQ(2003u, again.size());
    EXPECT_EQ(1, std::count(again.begin(), again.end(), "late_arrival"));
    // The first 700 must match the first reading entry by entry. The new name does not disturb
    // this, as by name it comes after all the "entry_" files.
    EXPECT_EQ(std::vector<std::string>(again.begin(), again.begin() + 700), head)
        << "the same order from the start";
    EXPECT_EQ(0, host.unmount()) << host.errors();
}

/* A file removed while open stays readable and writable through its open
 * descriptor; its data goes at the last close and nothing is left behind. */
TEST(Fuse, OpenFileOutlivesItsName)
{
    // Two open files lose their names in the two ways there are: `fd` by unlink, `other` when
    // another file is renamed over it. Both must go on working, and neither may leave a hidden
    // name once closed.
    NEED_FUSE();
    Places places;
    std::string img = places.dir.file("volume.img");
    MkntfsOptions o;
    o.size = 32 << 20;
    ASSERT_TRUE(make_ntfs_image(img, o));
    HostMount host(places, img, "unl1");
    ASSERT_TRUE(host.mounted()) << host.errors();
    const std::string &mnt = places.mountpoint;
    int fd = open((mnt + "/open.bin").c_str(), O_CREAT | O_RDWR, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(5, pwrite(fd, "first", 5, 0));
    int other = open((mnt + "/target.bin").c_str(), O_CREAT | O_RDWR, 0644);
    ASSERT_GE(other, 0);
    ASSERT_EQ(6, pwrite(other, "target", 6, 0));
    ASSERT_EQ(0, unlink((mnt + "/open.bin").c_str()));
    int fd2 = open((mnt + "/replacement.bin").c_str(), O_CREAT | O_RDWR, 0644);
    ASSERT_GE(fd2, 0);
    close(fd2);
    ASSERT_EQ(0, rename((mnt + "/replacement.bin").c_str(), (mnt + "/target.bin").c_str())) << "over an open file";
    // Written after the name is gone, at offset 5 behind "first", so the read below has to return
    // old and new data together: 11 bytes.
    ASSERT_EQ(6, pwrite(fd, "second", 6, 5));
    char buf[16] = {};
    ASSERT_EQ(11, pread(fd, buf, sizeof buf, 0));
    EXPECT_STREQ("firstsecond", buf);
    // "target" is shorter than the text read before, whose end would otherwise remain in the
    // buffer and spoil the comparison.
    std::memset(buf, 0, sizeof buf);
    ASSERT_EQ(6, pread(other, buf, sizeof buf, 0));
    EXPECT_STREQ("target", buf);
    struct stat sb;
    EXPECT_NE(0, stat((mnt + "/open.bin").c_str(), &sb));
    close(fd);
    close(other);
    EXPECT_EQ(0, stat((mnt + "/target.bin").c_str(), &sb));
    // The name now belongs to the empty replacement; a size of 6 would mean that the old file is
    // still behind it.
    EXPECT_EQ(0, sb.st_size);
    // close() returns before the host has dealt with it, so the listing is looked at for up to 5
    // seconds until just ".", ".." and the one file are left.
    for (int i = 0; i < 50 && list_dir(mnt).size() != 3; i++)
        usleep(100000); /* the hidden names go when the last close is handled */
    EXPECT_EQ((std::vector<std::string>{".", "..", "target.bin"}), list_dir(mnt));
    EXPECT_EQ(0, host.unmount()) << host.errors();
    EXPECT_TRUE(engine_check_ok(img));
    std::vector<OracleEntry> names;
    ASSERT_TRUE(oracle_list(img, &names));
    ASSERT_EQ(1u, names.size());
    EXPECT_EQ("/target.bin", names[0].path);
}

/*
 * Six processes create, rename, unlink, open and read twelve shared names
 * for a while. An item may go between the kernel's lookup of a name and
 * the call on it, as on any disk; the caller must then hear what a local
 * file system says (the name is not there), never ESTALE.
 */
TEST(Fuse, NamesThatComeAndGoUnderOpenAnswerAsALocalDisk)
{
    NEED_FUSE();
    Places places;
    std::string img = places.dir.file("volume.img");
    MkntfsOptions o;
    o.size = 32 << 20;
    ASSERT_TRUE(make_ntfs_image(img, o));
    HostMount host(places, img, "storm1");
    ASSERT_TRUE(host.mounted()) << host.errors();
    const std::string mnt = places.mountpoint;

    // A worker stops after 6000 calls or 20 seconds from the common start, whichever comes first.
    // Few names for many processes make it likely that they meet on the same one.
    const int kProcesses = 6, kNames = 12, kOpsEach = 6000;
    const double kSeconds = 20;
    enum Op { CREATE, OPEN_WRITE, READ, RENAME, UNLINK, STAT, OPS };
    static const char *const kOpNames[OPS] = {"create", "open-write", "read", "rename", "unlink", "stat"};
    struct Tally {
        uint64_t calls[OPS];
        uint64_t stale[OPS];
        uint64_t other[OPS];   /* failures other than ENOENT and ESTALE (and any of a read or write) */
        int first_other;       /* the errno of the first of those */
    };
    // The workers are separate processes, so their counts reach this one only through a shared
    // mapping made before the forks. Each worker writes to its own Tally alone, and they are added
    // up after the workers have ended, so no lock is needed.
    Tally *shared = static_cast<Tally *>(
        mmap(nullptr, sizeof(Tally) * kProcesses, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(MAP_FAILED, shared);
    std::memset(shared, 0, sizeof(Tally) * kProcesses);
    struct timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    auto elapsed = [&] {
        struct timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        return static_cast<double>(now.tv_sec - start.tv_sec) + (now.tv_nsec - start.tv_nsec) / 1e9;
    };
    std::vector<pid_t> workers;
    for (int w = 0; w < kProcesses; w++) {
        pid_t pid = fork();
        if (pid == 0) {
            Tally &t = shared[w];
            // A seed of its own gives each worker a different run of calls, the same in each test
            // run; how the workers interleave still varies.
            unsigned seed = 0x5eed + static_cast<unsigned>(w) * 7919u;
            auto name = [&](unsigned r) {
                char b[16];
                std::snprintf(b, sizeof b, "/n%02u", r % kNames);
                return mnt + b;
            };
            // Has to be called straight after the call it records, because it reads errno. ENOENT
            // is not counted as a failure: another worker may have taken the name away.
            auto note = [&](Op op, int rc) {
                t.calls[op]++;
                if (rc >= 0)
                    return;
                if (errno == ESTALE)
                    t.stale[op]++;
                else if (errno != ENOENT) {
                    if (t.other[op]++ == 0 && t.first_other == 0)
                        t.first_other = errno;
                }
            };
            /* Once open, a file reads and writes whatever happens to its name. */
            auto io_failed = [&](Op op) {
                // Unlike note(), this counts ENOENT as a failure too, since the file is already
                // open and its name no longer matters.
                if (errno == ESTALE)
                    t.stale[op]++;
                else if (t.other[op]++ == 0 && t.first_other == 0)
                    t.first_other = errno;
            };
            char buffer[512];
            for (int i = 0; i < kOpsEach && elapsed() < kSeconds; i++) {
                unsigned r = rand_r(&seed);
                // One random number gives the operation and both names from different bits. With r
                // = 0x30205 (197125), r % 6 is 1, open-write; r >> 8 is 770 and gives n02; r >> 16
                // is 3 and gives n03.
                Op op = static_cast<Op>(r % OPS);
                const std::string a = name(r >> 8), b = name(r >> 16);
                int fd = -1, rc = 0;
                switch (op) {
                case CREATE:
                    fd = open(a.c_str(), O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0644);
                    note(op, fd);
                    if (fd >= 0) {
                        std::memset(buffer, 'a' + static_cast<int>(r % 26), sizeof buffer);
                        // The length is 1 to 512: never zero, and never more than the buffer
                        // holds.
                        if (write(fd, buffer, 1 + (r >> 4) % sizeof buffer) < 0)
                            io_failed(op);
                        close(fd);
                    }
                    break;
                case OPEN_WRITE:
                    fd = open(a.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
                    note(op, fd);
                    if (fd >= 0) {
                        if (write(fd, "more", 4) < 0)
                            io_failed(op);
                        close(fd);
                    }
                    break;
                case READ:
                    fd = open(a.c_str(), O_RDONLY | O_CLOEXEC);
                    note(op, fd);
                    if (fd >= 0) {
                        ssize_t n;
                        // Read to the end of the file, not just once, so that others may truncate,
                        // append to or remove it in between.
                        while ((n = read(fd, buffer, sizeof buffer)) > 0) {
                        }
                        if (n < 0)
                            io_failed(op);
                        close(fd);
                    }
                    break;
                case RENAME:
                    rc = rename(a.c_str(), b.c_str());
                    note(op, rc);
                    break;
                case UNLINK:
                    rc = unlink(a.c_str());
                    note(op, rc);
                    break;
                case STAT: {
                    struct stat st;
                    rc = stat(a.c_str(), &st);
                    note(op, rc);
                    break;
                }
                // r % OPS does not reach this value; the case is there so that the switch names
                // every value of the enum.
                case OPS:
                    break;
                }
            }
            _exit(0);
        }
        if (pid > 0)
            workers.push_back(pid);
    }
    for (pid_t pid : workers) {
        int status = 0;
        bool done = false;
        for (int i = 0; i < 1200 && !done; i++) { /* bounded: 120 s past the storm's own end */
            done = waitpid(pid, &status, WNOHANG) == pid;
            if (!done)
                usleep(100000);
        }
        // A worker that hangs is killed and reaped, so it cannot keep the mount busy. `done` stays
        // false, and the expectation below reports it.
        if (!done) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
        }
        EXPECT_TRUE(done && WIFEXITED(status) && WEXITSTATUS(status) == 0) << "worker " << pid;
    }
    EXPECT_EQ(kProcesses, static_cast<int>(workers.size()));
    uint64_t calls = 0, stale = 0, other = 0;
    std::string summary;
    for (int op = 0; op < OPS; op++) {
        uint64_t c = 0, s = 0, x = 0;
        for (int w = 0; w < kProcesses; w++) {
            c += shared[w].calls[op];
            s += shared[w].stale[op];
            x += shared[w].other[op];
        }
        calls += c;
        stale += s;
        other += x;
        summary += std::string(kOpNames[op]) + " " + std::to_string(c) + " (ESTALE " + std::to_string(s) +
                   ", other " + std::to_string(x) + ")\n";
    }
    for (int w = 0; w < kProcesses; w++)
        if (shared[w].first_other)
            summary += "first other failure: " + std::string(std::strerror(shared[w].first_other)) + "\n";
    // The mapping can go now, as the sums and the summary no longer refer to it.
    munmap(shared, sizeof(Tally) * kProcesses);
    RecordProperty("operations", static_cast<int>(calls));
    // Guards against a test that passes because hardly anything ran: with no calls there would be
    // no failures either. At most 6 times 6000 calls are possible.
    EXPECT_GT(calls, 1000u) << summary;
    EXPECT_EQ(0u, stale) << summary;
    EXPECT_EQ(0u, other) << summary;

    EXPECT_EQ(0, host.unmount()) << host.errors();
    EXPECT_TRUE(engine_check_ok(img));
    EXPECT_TRUE(wt::ntfsfix_ok(img));
}

/* fio writes and verifies (crc32c) with several jobs, sequential and random. */
TEST(Fuse, FioVerifiesWhatItWrote)
{
    NEED_FUSE();
    if (find_tool("fio").empty())
        GTEST_SKIP() << "fio is missing (scripts/setup installs it)";
    Places places;
    std::string img = places.dir.file("volume.img");
    MkntfsOptions o;
    o.size = 128 << 20;
    ASSERT_TRUE(make_ntfs_image(img, o));
    HostMount host(places, img, "fio1");
    ASSERT_TRUE(host.mounted()) << host.errors();
    const std::string m = shell_quote(places.mountpoint);
    // The jobs run one after another, and their names keep their files apart: 24, 12 and 8 MiB, 44
    // in all on a volume of 128 MiB.
    for (const char *job : {"--name=seq --rw=write --bs=256k --size=12m --numjobs=2",
                            "--name=rand --rw=randwrite --bs=4k --size=4m --numjobs=3",
                            "--name=mixed --rw=randrw --bs=16k --size=4m --numjobs=2"}) {
        std::string out;
        int rc = run_command(std::string("fio ") + job + " --directory=" + m +
                                 " --ioengine=psync --verify=crc32c --verify_fatal=1 --do_verify=1 --verify_state_save=0 2>&1",
                             &out);
        // Three signs are checked: the exit status, no "verify:" message in the output, and "err=
        // 0" in the summary, which shows that fio got as far as reporting its jobs.
        EXPECT_EQ(0, rc) << job << "\n" << out;
        EXPECT_EQ(std::string::npos, out.find("verify:")) << out;
        EXPECT_NE(std::string::npos, out.find("err= 0")) << out;
    }
    EXPECT_EQ(0, host.unmount()) << host.errors();
    EXPECT_TRUE(engine_check_ok(img));
    EXPECT_TRUE(wt::ntfsfix_ok(img));
}

/* stress-ng's file-system stressors, a few seconds each. */
TEST(Fuse, StressNgFileSystemStressors)
{
    NEED_FUSE();
    if (find_tool("stress-ng").empty())
        GTEST_SKIP() << "stress-ng is missing (scripts/setup installs it)";
    Places places;
    std::string img = places.dir.file("volume.img");
    MkntfsOptions o;
    o.size = 128 << 20;
    ASSERT_TRUE(make_ntfs_image(img, o));
    HostMount host(places, img, "stress1");
    ASSERT_TRUE(host.mounted()) << host.errors();
    std::string out;
    /* xattr is left out: its stressor counts the refusal of the attribute
     * that would fill the file's record as a missing feature */
    int rc = run_command("cd " + shell_quote(places.mountpoint) +
                             " && stress-ng --temp-path . --timeout 2s --hdd 2 --hdd-bytes 4m --dir 2 --dentry 2 "
                             "--link 2 --rename 2 --chmod 2 --utime 2 --seek 2 --seek-size 4m --getdent 2 "
                             "--filename 1 --dirdeep 1 --open 1 --fstat 1 --iomix 1 --iomix-bytes 4m "
                             "--sync-file 1 --sync-file-bytes 4m --metrics-brief 2>&1",
                         &out);
    // The stressors worked in the mount because the shell changed into it first and "." was given
    // as their folder. That shell has ended by now, so its working folder does not hold up the
    // unmount.
    EXPECT_EQ(0, rc) << out;
    EXPECT_EQ(std::string::npos, out.find("fail:")) << out;
    EXPECT_EQ(0, host.unmount()) << host.errors();
    EXPECT_TRUE(engine_check_ok(img));
    EXPECT_TRUE(wt::ntfsfix_ok(img));
}

} // namespace
