/*
 * corvanefs through real FUSE mounts: Windows-made and mkntfs volumes
 * listed, read and written with the ordinary file tools, the published
 * states of prepared volumes, BitLocker with and without its session key,
 * the write gate on a mounted volume, and clean volumes after unmount.
 *
 * Every mount is made by the built host in the foreground as our child and
 * is always unmounted (and the child reaped) before the test ends.
 */
#include "fs_support.h"

#include "app_group.h"
#include "keychain.h"
#include "notify.h"

#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>

using namespace fst;

namespace {

std::string host_path()
{
    return std::string(CORVANE_BINARY_DIR) + "/bin/corvanefs";
}

bool fuse_usable(std::string *why)
{
    if (access("/dev/fuse", R_OK | W_OK) != 0) {
        *why = "/dev/fuse cannot be used here";
        return false;
    }
    if (find_tool("fusermount3").empty()) {
        *why = "fusermount3 is missing";
        return false;
    }
    if (access(host_path().c_str(), X_OK) != 0) {
        *why = "corvanefs was not built";
        return false;
    }
    if (!wt::tools_present()) {
        *why = "the ntfs-3g tools are missing";
        return false;
    }
    if (!have_fuse()) {
        *why = "FUSE mounts do not work here";
        return false;
    }
    return true;
}

#define NEED_FUSE()                     \
    do {                                \
        std::string why;                \
        if (!fuse_usable(&why))         \
            GTEST_SKIP() << why;        \
    } while (0)

bool is_mounted(const std::string &path)
{
    std::ifstream in("/proc/self/mountinfo");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string id, parent, devno, root, point;
        fields >> id >> parent >> devno >> root >> point;
        if (point == path)
            return true;
    }
    return false;
}

/* The places a host uses: its notification folder and shared container. */
struct Places {
    TempDir dir;
    std::string runtime = dir.file("runtime");
    std::string config = dir.file("config");
    std::string mountpoint = dir.file("mnt");
    std::string log = dir.file("host.log");
    Places()
    {
        mkdir(runtime.c_str(), 0700);
        mkdir(config.c_str(), 0700);
        mkdir(mountpoint.c_str(), 0755);
        char resolved[PATH_MAX];
        if (realpath(mountpoint.c_str(), resolved))
            mountpoint = resolved;
    }
    linux_app_group_container container() { return linux_app_group_container(config + "/corvane/" + kAppGroupIdentifier); }
    uint64_t value(NotifyKind kind, const std::string &bsd)
    {
        linux_notify_center center(runtime + "/corvane");
        int token;
        uint64_t v = 0;
        if (center.register_check(notifyName(kind, bsd), &token) == NOTIFY_OK) {
            center.get_state(token, &v);
            center.cancel(token);
        }
        return v;
    }
    /* Polls a published value until it is `want` (30 s at most). */
    bool waitFor(NotifyKind kind, const std::string &bsd, uint64_t want)
    {
        for (int i = 0; i < 300; i++) {
            if (value(kind, bsd) == want)
                return true;
            usleep(100000);
        }
        return false;
    }
    void setGate(const WriteGate &gate)
    {
        std::vector<uint8_t> bytes;
        ASSERT_TRUE(encodeWriteGateBinary(gate, &bytes));
        linux_app_group_container c = container();
        ASSERT_EQ(0, c.write_file(kGateFileName, bytes));
    }
    std::string logText()
    {
        std::ifstream in(log);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
};

/* corvanefs -f IMAGE MOUNTPOINT as our child. */
class HostMount {
public:
    HostMount(Places &places, const std::string &image, const std::string &bsd,
              const std::vector<std::string> &options = {})
        : mountpoint_(places.mountpoint)
    {
        std::vector<std::string> args = {host_path(), "-f", "--log", places.log, "--log-level", "debug", "--name", bsd};
        for (const std::string &o : options) {
            args.push_back("-o");
            args.push_back(o);
        }
        args.push_back(image);
        args.push_back(places.mountpoint);
        int err[2];
        if (pipe(err) != 0)
            return;
        pid_ = fork();
        if (pid_ == 0) {
            setenv("XDG_RUNTIME_DIR", places.runtime.c_str(), 1);
            setenv("XDG_CONFIG_HOME", places.config.c_str(), 1);
            dup2(err[1], 2);
            close(err[0]);
            close(err[1]);
            std::vector<char *> argv;
            for (std::string &a : args)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        close(err[1]);
        errors_ = err[0];
        for (int i = 0; i < 1200 && pid_ > 0; i++) {
            if (is_mounted(mountpoint_)) {
                mounted_ = true;
                break;
            }
            int ws;
            if (waitpid(pid_, &ws, WNOHANG) == pid_) {
                status_ = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
                pid_ = -1;
                break;
            }
            usleep(50000);
        }
    }
    ~HostMount()
    {
        if (pid_ > 0) {
            if (is_mounted(mountpoint_))
                run_command("fusermount3 -u -z " + shell_quote(mountpoint_) + " 2>/dev/null");
            kill(pid_, SIGTERM);
            int ws;
            waitpid(pid_, &ws, 0);
        }
        if (errors_ >= 0)
            close(errors_);
    }
    bool mounted() const { return mounted_; }
    /* Unmounts and waits for the host: its exit status. */
    int unmount()
    {
        if (pid_ > 0) {
            if (is_mounted(mountpoint_))
                run_command("fusermount3 -u " + shell_quote(mountpoint_));
            return reap();
        }
        return status_;
    }
    /* Signals the host and waits for it. */
    int stop(int signal)
    {
        if (pid_ > 0)
            kill(pid_, signal);
        return reap();
    }
    /* What the host wrote to standard error (after it ended). */
    std::string errors()
    {
        std::string out;
        char buf[4096];
        ssize_t n;
        while (errors_ >= 0 && (n = read(errors_, buf, sizeof buf)) > 0)
            out.append(buf, static_cast<size_t>(n));
        return out;
    }
    int status() const { return status_; }

private:
    int reap()
    {
        int ws = 0;
        if (pid_ > 0 && waitpid(pid_, &ws, 0) == pid_)
            status_ = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
        pid_ = -1;
        return status_;
    }
    std::string mountpoint_;
    pid_t pid_ = -1;
    int errors_ = -1;
    int status_ = -1;
    bool mounted_ = false;
};

std::vector<std::string> list_dir(const std::string &path)
{
    std::vector<std::string> names;
    DIR *d = opendir(path.c_str());
    if (!d)
        return names;
    while (dirent *e = readdir(d))
        names.push_back(e->d_name);
    closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

std::string slurp(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return "<unreadable>";
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

/* Writes bytes into an existing file at an offset; the errno, 0 on success. */
int write_into(const std::string &path, off_t offset, const std::string &bytes)
{
    int fd = open(path.c_str(), O_WRONLY);
    if (fd < 0)
        return errno;
    ssize_t n = pwrite(fd, bytes.data(), bytes.size(), offset);
    int e = n == static_cast<ssize_t>(bytes.size()) ? 0 : (n < 0 ? errno : EIO);
    if (close(fd) != 0 && e == 0)
        e = errno;
    return e;
}

/* Our own check of a volume image, read-only. */
::testing::AssertionResult engine_check_ok(const std::string &img)
{
    wt::Mounted m(img, NTFS_MOUNT_READONLY);
    if (m.rc != 0)
        return ::testing::AssertionFailure() << "does not mount: " << m.rc;
    ntfs_statfs_info st;
    if (ntfs_statfs(m.vol, &st) != 0 || (st.volume_flags & 1))
        return ::testing::AssertionFailure() << "left marked dirty";
    ntfs_repair_report report;
    int rc = ntfs_check(m.vol, &report);
    if (rc != 0 || ntfs_repair_changes(&report) != 0)
        return ::testing::AssertionFailure() << "check " << rc << ": " << report.problem;
    return ::testing::AssertionSuccess();
}

uint64_t serial_of(const std::string &img)
{
    wt::Mounted m(img, NTFS_MOUNT_READONLY);
    ntfs_statfs_info st{};
    if (m.rc == 0)
        ntfs_statfs(m.vol, &st);
    return st.serial;
}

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
    unlink(disk.c_str());
    std::string want;
    ASSERT_TRUE(oracle_cat(img, "/test/1.txt", &want));
    wt::Mounted probe(img, NTFS_MOUNT_READONLY);
    ASSERT_EQ(0, probe.rc);
    ntfs_statfs_info st;
    ASSERT_EQ(0, ntfs_statfs(probe.vol, &st));
    probe.unmount();

    HostMount host(places, img, "win1");
    ASSERT_TRUE(host.mounted()) << host.errors();
    const std::string &mnt = places.mountpoint;
    EXPECT_EQ(rawValue(VolumeState::readWrite), places.value(NotifyKind::state, "win1"));
    std::vector<std::string> root = list_dir(mnt);
    EXPECT_TRUE(std::find(root.begin(), root.end(), "test") != root.end());
    EXPECT_TRUE(std::find(root.begin(), root.end(), ".") != root.end());
    EXPECT_EQ((std::vector<std::string>{".", "..", "1.txt"}), list_dir(mnt + "/test"));
    EXPECT_EQ(want, slurp(mnt + "/test/1.txt"));
    struct stat sb;
    ASSERT_EQ(0, stat((mnt + "/test/1.txt").c_str(), &sb));
    EXPECT_EQ(static_cast<off_t>(want.size()), sb.st_size);
    EXPECT_TRUE(S_ISREG(sb.st_mode));
    struct statvfs vfs;
    ASSERT_EQ(0, statvfs(mnt.c_str(), &vfs));
    EXPECT_EQ(st.clusters * st.cluster_size, vfs.f_blocks * vfs.f_frsize);
    EXPECT_EQ(st.free_clusters, vfs.f_bfree);
    std::string df;
    EXPECT_EQ(0, run_command("df -P " + shell_quote(mnt) + " 2>&1", &df));
    EXPECT_NE(std::string::npos, df.find(mnt)) << df;
    std::string ls;
    EXPECT_EQ(0, run_command("ls -la " + shell_quote(mnt + "/test") + " 2>&1", &ls));
    EXPECT_NE(std::string::npos, ls.find("1.txt")) << ls;

    EXPECT_EQ(0, host.unmount()) << host.errors();
    EXPECT_EQ(0u, places.value(NotifyKind::state, "win1"));
    EXPECT_TRUE(wt::ntfsfix_ok(img));
    EXPECT_TRUE(engine_check_ok(img));
}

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
    EXPECT_EQ(0, write_into(mnt + "/notes.txt", 4998, "grows"));
    EXPECT_EQ(ENOENT, write_into(mnt + "/absent.txt", 0, "x"));
    EXPECT_EQ(0, host.unmount()) << host.errors();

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
        Places places;
        std::string img = places.dir.file("volume.img");
        Bytes before = prepared_volume(c.kind);
        ASSERT_FALSE(before.empty());
        ASSERT_TRUE(wt::write_file(img, before));
        HostMount host(places, img, "prep1", c.options);
        ASSERT_TRUE(host.mounted()) << host.errors();
        EXPECT_EQ(rawValue(c.state), places.value(NotifyKind::state, "prep1"));
        EXPECT_EQ((std::vector<std::string>{".", ".."}), list_dir(places.mountpoint));
        struct statvfs vfs;
        ASSERT_EQ(0, statvfs(places.mountpoint.c_str(), &vfs));
        EXPECT_TRUE(vfs.f_flag & ST_RDONLY);
        EXPECT_EQ(0, host.unmount()) << host.errors();
        Bytes after;
        ASSERT_TRUE(wt::read_file(img, &after));
        EXPECT_TRUE(before == after) << "a read-only volume is not written";
        EXPECT_EQ(0u, places.value(NotifyKind::state, "prep1"));
    }
}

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
    EXPECT_EQ(1, host.unmount());
    EXPECT_NE(std::string::npos, host.errors().find("is a locked BitLocker volume"));
    EXPECT_EQ(rawValue(VolumeState::lockedBitLocker), places.value(NotifyKind::state, "bde-locked"));
    EXPECT_EQ(4294967296ull, places.value(NotifyKind::loadfail, "bde-locked"));
    EXPECT_EQ(1u + 256u * NTFS_BDE_PROT_PASSWORD, places.value(NotifyKind::bitlocker, "bde-locked"));
}

/* The session key from the shared store opens the volume; it is written
 * only with the gate's permission. */
TEST(Fuse, BitLockerVolumeWithItsSessionKey)
{
    NEED_FUSE();
    if (fixtures_dir().empty())
        GTEST_SKIP() << "the fixtures folder is absent";
    kernel_keychain keys(KERNEL_KEYRING_USER, 120);
    const std::string bsd = "bde" + std::to_string(getpid());
    Bytes key = xts_fixture_key();
    if (storeBitLockerSessionKey(keys, key.data(), key.size(), bsd) != 0)
        GTEST_SKIP() << "no kernel keyring for the session key here";
    struct KeyGone {
        kernel_keychain &keys;
        std::string bsd;
        ~KeyGone() { deleteBitLockerSessionKey(keys, bsd); }
    } gone{keys, bsd};

    Places places;
    std::string img = places.dir.file("bde.img");
    ASSERT_TRUE(bitlocker_with_ntfs(img));
    {
        HostMount host(places, img, bsd);
        ASSERT_TRUE(host.mounted()) << host.errors();
        EXPECT_EQ(rawValue(VolumeState::readOnlyRequested), places.value(NotifyKind::state, bsd));
        EXPECT_EQ("hello from BitLocker\n", slurp(places.mountpoint + "/hello.txt"));
        EXPECT_EQ(EROFS, write_into(places.mountpoint + "/hello.txt", 0, "HELLO"));
        EXPECT_EQ(0, host.unmount()) << host.errors();
    }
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
    auto r = std::make_shared<MemResource>(raw, bsd);
    NTFSEngine engine(r);
    ASSERT_TRUE(engine.bitLockerKey.assign(key.data(), key.size()));
    ASSERT_EQ(0, engine.mount(true, false));
    std::lock_guard<std::mutex> guard(engine.lock);
    uint64_t rec = 0;
    ASSERT_EQ(0, ntfs_lookup(engine.volume, NTFS_ROOT_RECORD, "hello.txt", &rec));
    char text[32] = {};
    ASSERT_EQ(21, ntfs_read(engine.volume, rec, 0, text, sizeof text));
    EXPECT_STREQ("HELLO from BitLocker\n", text);
}

/* The gate's locked list turns writing off and on while the volume is
 * mounted, within a few sync periods. */
TEST(Fuse, WriteGateSwitchesAMountedVolume)
{
    NEED_FUSE();
    Places places;
    std::string img = places.dir.file("volume.img");
    MkntfsOptions o;
    o.size = 32 << 20;
    ASSERT_TRUE(make_ntfs_image(img, o));
    ASSERT_TRUE(wt::put_file(img, "file.txt", wt::Bytes(100, 'f')));
    const std::string key = upperCasedKey(NTFSEngine::volumeUUID(serial_of(img)).uuidString());
    HostMount host(places, img, "gate1");
    ASSERT_TRUE(host.mounted()) << host.errors();
    const std::string file = places.mountpoint + "/file.txt";
    ASSERT_EQ(rawValue(VolumeState::readWrite), places.value(NotifyKind::state, "gate1"));
    EXPECT_EQ(0, write_into(file, 0, "one"));

    WriteGate gate;
    gate.lockedVolumes = {key};
    places.setGate(gate);
    ASSERT_TRUE(places.waitFor(NotifyKind::state, "gate1", rawValue(VolumeState::readOnlyRequested)));
    EXPECT_EQ(EROFS, write_into(file, 0, "two"));

    gate.lockedVolumes.clear();
    places.setGate(gate);
    ASSERT_TRUE(places.waitFor(NotifyKind::state, "gate1", rawValue(VolumeState::readWrite)));
    EXPECT_EQ(0, write_into(file, 3, "three"));
    EXPECT_EQ(0, host.unmount()) << host.errors();
    std::string got;
    ASSERT_TRUE(oracle_cat(img, "/file.txt", &got));
    EXPECT_EQ("onethree" + std::string(92, 'f'), got);
    EXPECT_TRUE(engine_check_ok(img));
    std::string log = places.logText();
    EXPECT_NE(std::string::npos, log.find("gate1: writing refused by the app")) << log;
    EXPECT_NE(std::string::npos, log.find("gate1: writing allowed by the app")) << log;
}

/* A signal ends the service like an unmount: the volume is closed cleanly. */
TEST(Fuse, SignalUnmountsAndClosesTheVolume)
{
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
    EXPECT_EQ(0, host.stop(SIGTERM)) << host.errors();
    EXPECT_FALSE(is_mounted(places.mountpoint));
    EXPECT_EQ(0u, places.value(NotifyKind::state, "sig1"));
    std::string got;
    ASSERT_TRUE(oracle_cat(img, "/file.txt", &got));
    EXPECT_EQ("signalffff", got);
    EXPECT_TRUE(wt::ntfsfix_ok(img));
    EXPECT_TRUE(engine_check_ok(img));
}

TEST(Fuse, CommandLine)
{
    if (access(host_path().c_str(), X_OK) != 0)
        GTEST_SKIP() << "corvanefs was not built";
    std::string out;
    EXPECT_EQ(2, run_command(shell_quote(host_path()) + " only-one 2>&1", &out));
    EXPECT_NE(std::string::npos, out.find("usage: corvanefs")) << out;
    EXPECT_EQ(0, run_command(shell_quote(host_path()) + " --help 2>&1", &out));
    TempDir dir;
    std::string none = dir.file("none.img");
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

} // namespace
