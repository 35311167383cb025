/*
 * The privileged helper.
 *
 * In this process, with a stand-in child program (helper_support.h): the
 * arguments the child gets (resolved disks, side paths through folder
 * descriptors), its descriptors, exit statuses and signals, output cut at
 * 262143 bytes, the secret on descriptor 4 and the image on 3, a client
 * that goes away, a full child table, the restart reply and the disk
 * cache.
 *
 * As the service (the built veskal started by hand under the helper's
 * service name, on its own socket, with loop devices named through the
 * disk names list): every command the whitelist allows run for real,
 * refusals as the client reads them, progress and map files, the cancel
 * file, a BitLocker secret, an image file, a dropped connection, a
 * partition named by number, a peer that is not the application, the
 * restart after the executable changed, the idle exit and the start rule.
 */
#include "harness.h"
#include "helper_support.h"

#include "fixtures.h"
#include "image.h"
#include "ntfs_image.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char **environ;

namespace {

const uint64_t MiB = 1ull << 20;


/* ---- in this process, with the stand-in ---------------------------------------- */

class HelperInProcess : public ::testing::Test {
protected:
    void SetUp() override
    {
        NEED_ROOT();
        world_.reset(new HelperWorld);
        disk_ = world_->image("disk.img", MiB);
        world_->add_disk("disk7", disk_, true);
        world_->add_disk("disk8", world_->image("disk2.img", MiB), true);
        helper_ = veskal_helper_new(world_->config(), world_->stand_in());
    }
    void TearDown() override
    {
        if (helper_)
            veskal_helper_free(helper_);
    }
    std::unique_ptr<HelperWorld> world_;
    std::string disk_;
    veskal_helper *helper_ = nullptr;
};

TEST_F(HelperInProcess, TheChildGetsResolvedDisksAndFolderDescriptors)
{
    const std::string R = world_->root();
    ASSERT_EQ(0, mkdir((R + "/sub").c_str(), 0700));
    HelperReply r = serve_args(helper_, {"--force", "--progress", R + "/corvane-p", "--map", R + "/sub/corvane-m",
                                         "--map-cells", "1600", "/dev/rdisk7", "check"});
    EXPECT_EQ(0, r.status);
    EXPECT_EQ("", r.err);
    EXPECT_EQ("--force\n--progress\n/proc/self/fd/5/corvane-p\n--map\n/proc/self/fd/6/corvane-m\n--map-cells\n"
              "1600\n" + disk_ + "\ncheck\n",
              r.out);

    /* Through those descriptors the child writes into the peer's folder. */
    xpc_memory_connection conn(helper_request({"--progress", R + "/sub/corvane-started", "/dev/rdisk8", "defrag"}),
                               self_peer());
    std::thread t([&] { veskal_helper_serve(helper_, &conn); });
    EXPECT_TRUE(eventually([&] { return read_file(R + "/sub/corvane-started") == "started\n"; }));
    conn.hang_up();
    t.join();
}

TEST_F(HelperInProcess, StatusesOutputAndDescriptors)
{
    HelperReply r = serve_args(helper_, {"--erase", "/dev/rdisk7", "wipe"});
    EXPECT_EQ(7, r.status);
    EXPECT_EQ("", r.out);
    EXPECT_EQ("failed\n", r.err);

    r = serve_args(helper_, {"/dev/rdisk7", "repair"});
    EXPECT_EQ(0x80 + SIGKILL, r.status);

    /* 1 MiB of output: the first 262143 bytes come back. */
    r = serve_args(helper_, {"/dev/rdisk7", "fragmentation"});
    EXPECT_EQ(0, r.status);
    EXPECT_EQ(std::string(262143, 'x'), r.out);

    /* The child holds /dev/null, its two output pipes and nothing of the
     * helper's: no connection, no pipe of another request running beside it. */
    const std::string R = world_->root();
    xpc_memory_connection busy(helper_request({"--progress", R + "/corvane-busy", "/dev/rdisk8", "defrag"}),
                               self_peer());
    std::thread t([&] { veskal_helper_serve(helper_, &busy); });
    ASSERT_TRUE(eventually([&] { return exists(R + "/corvane-busy"); }));
    r = serve_args(helper_, {"/dev/rdisk7", "resize-min"});
    busy.hang_up();
    t.join();
    EXPECT_EQ(0, r.status);
    std::vector<std::string> fds = lines_of(r.out);
    ASSERT_GE(fds.size(), 3u) << r.out;
    EXPECT_EQ("0 /dev/null", fds[0]);
    EXPECT_EQ("1 pipe:", fds[1].substr(0, 7));
    EXPECT_EQ("2 pipe:", fds[2].substr(0, 7));
    /* Beyond those, only the shell's own hold on its script. */
    for (size_t i = 3; i < fds.size(); i++)
        EXPECT_EQ(world_->stand_in(), fds[i].substr(fds[i].find(' ') + 1)) << r.out;
    EXPECT_EQ(3, reply_of(busy.last_reply()).status);
}

TEST_F(HelperInProcess, SecretOnDescriptorFourImageOnThree)
{
    xpc_dictionary request = helper_request({"--bitlocker-fd", "4", "/dev/rdisk7", "bitlocker-key"});
    request.set_string("secret", "pässwörd 12!@");
    HelperReply r = serve_once(helper_, request);
    EXPECT_EQ(0, r.status);
    EXPECT_EQ("pässwörd 12!@\n", r.out);

    const std::string image = world_->dir() + "/clone.img";
    put_file(image, "the bytes of the image");
    int fd = open(image.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    xpc_dictionary clone = helper_request({"/dev/rdisk7", "clone", "fd:3", "verify"});
    clone.set_fd("fd", fd);
    close(fd);
    r = serve_once(helper_, clone);
    EXPECT_EQ(0, r.status);
    EXPECT_EQ("the bytes of the image", r.out);

    /* A descriptor that no argument asks for is not handed on. */
    xpc_dictionary check = helper_request({"/dev/rdisk7", "resize-min"});
    int again = open(image.c_str(), O_RDONLY | O_CLOEXEC);
    check.adopt_fd("fd", again);
    r = serve_once(helper_, check);
    EXPECT_EQ(std::string::npos, r.out.find(image)) << r.out;
}

TEST_F(HelperInProcess, ClientGoingAwayStopsItsChildOnly)
{
    const std::string R = world_->root();
    xpc_memory_connection a(helper_request({"--progress", R + "/corvane-a", "/dev/rdisk7", "defrag"}), self_peer());
    xpc_memory_connection b(helper_request({"--progress", R + "/corvane-b", "/dev/rdisk8", "defrag"}), self_peer());
    std::thread ta([&] { veskal_helper_serve(helper_, &a); });
    std::thread tb([&] { veskal_helper_serve(helper_, &b); });
    ASSERT_TRUE(eventually([&] { return exists(R + "/corvane-a") && exists(R + "/corvane-b"); }));
    EXPECT_EQ(2, veskal_helper_get_stats(helper_).children);
    a.hang_up();
    ta.join();
    /* The stand-in answers SIGTERM with its stop status. */
    EXPECT_EQ(3, reply_of(a.last_reply()).status);
    EXPECT_FALSE(b.replied());
    EXPECT_EQ(1, veskal_helper_get_stats(helper_).children);
    b.hang_up();
    tb.join();
    EXPECT_EQ(3, reply_of(b.last_reply()).status);
    veskal_helper_stats s = veskal_helper_get_stats(helper_);
    EXPECT_EQ(0, s.children);
    EXPECT_EQ(0, s.in_flight);
}

TEST_F(HelperInProcess, NoFreeChildSlotRefusesTheRequest)
{
    const std::string R = world_->root();
    std::vector<std::unique_ptr<xpc_memory_connection>> conns;
    std::vector<std::thread> threads;
    for (int i = 0; i < VESKAL_HELPER_SLOTS; i++) {
        conns.emplace_back(new xpc_memory_connection(
            helper_request({"--progress", R + "/corvane-" + std::to_string(i), "/dev/rdisk7", "defrag"}), self_peer()));
        xpc_memory_connection *c = conns.back().get();
        threads.emplace_back([this, c] { veskal_helper_serve(helper_, c); });
    }
    ASSERT_TRUE(eventually([&] {
        for (int i = 0; i < VESKAL_HELPER_SLOTS; i++)
            if (!exists(R + "/corvane-" + std::to_string(i)))
                return false;
        return true;
    }));
    /* A ninth child could not be stopped by its client: it is not run. */
    EXPECT_EQ(refusal("veskal: could not start: Resource temporarily unavailable"),
              serve_args(helper_, {"/dev/rdisk7", "check"}));
    for (auto &c : conns)
        c->hang_up();
    for (std::thread &t : threads)
        t.join();
    for (auto &c : conns)
        EXPECT_EQ(3, reply_of(c->last_reply()).status);
    EXPECT_EQ(0, serve_args(helper_, {"/dev/rdisk7", "check"}).status);
}

TEST_F(HelperInProcess, ReplacedExecutableAnswersRestart)
{
    const std::string copy = world_->dir() + "/veskal-copy";
    ASSERT_EQ(0, run_command("cp " + shell_quote(world_->stand_in()) + " " + shell_quote(copy)));
    veskal_helper *h = veskal_helper_new(world_->config(), copy);
    EXPECT_EQ(0, serve_args(h, {"/dev/rdisk7", "check"}).status);
    EXPECT_FALSE(veskal_helper_get_stats(h).restart_pending);

    HelperReply restart;
    restart.got = true;
    restart.status = -2;
    restart.err = "corvane-helper-restart";
    /* A new modification time is a new executable; so is none at all. */
    struct timespec times[2] = {{0, UTIME_OMIT}, {std::time(nullptr) + 100, 0}};
    ASSERT_EQ(0, utimensat(AT_FDCWD, copy.c_str(), times, 0));
    EXPECT_EQ(restart, serve_args(h, {"/dev/rdisk7", "check"}));
    EXPECT_EQ(restart, serve_args(h, {"/dev/rdisk7", "info"}));
    EXPECT_TRUE(veskal_helper_get_stats(h).restart_pending);
    veskal_helper_free(h);

    veskal_helper *gone = veskal_helper_new(world_->config(), world_->dir() + "/no-such-program");
    EXPECT_EQ(restart, serve_args(gone, {"/dev/rdisk7", "check"}));
    veskal_helper_free(gone);
}

TEST_F(HelperInProcess, ExternalDiskIsDescribedOncePerTwentySeconds)
{
    EXPECT_EQ(0, serve_args(helper_, {"/dev/rdisk7", "check"}).status);
    EXPECT_EQ(0, serve_args(helper_, {"/dev/disk7", "check"}).status);
    EXPECT_EQ(1u, veskal_helper_get_stats(helper_).descriptions);
    EXPECT_EQ(0, serve_args(helper_, {"/dev/rdisk8", "check"}).status);
    EXPECT_EQ(0, serve_args(helper_, {"/dev/rdisk7", "check"}).status);
    EXPECT_EQ(3u, veskal_helper_get_stats(helper_).descriptions);

    /* A confirmation does not outlive its time, nor a disk dropped from
     * the external list. */
    veskal_helper_config cfg = world_->config();
    cfg.disk_cache_time = 1e-9;
    veskal_helper *h = veskal_helper_new(cfg, world_->stand_in());
    EXPECT_EQ(0, serve_args(h, {"/dev/rdisk7", "check"}).status);
    EXPECT_EQ(0, serve_args(h, {"/dev/rdisk7", "check"}).status);
    EXPECT_EQ(2u, veskal_helper_get_stats(h).descriptions);
    world_->add_disk("disk7", disk_, false);
    put_file(world_->dir() + "/external", world_->dir() + "/disk2.img\n");
    EXPECT_EQ(refusal(internal_disk("/dev/rdisk7")), serve_args(h, {"/dev/rdisk7", "check"}));
    veskal_helper_free(h);
}

/* ---- the service ------------------------------------------------------------------ */

/* A service test runs in its own world; serve() starts the service over
 * one disk of it. */
class HelperService : public ::testing::Test {
protected:
    void SetUp() override { NEED_ROOT(); }
    /* Puts image behind a loop device (losetup options), names it bare
     * ("disk8") as an external disk or not, and starts exe as the helper.
     * Skips the test where loop devices cannot be had. Used through SERVE. */
    void serve(const std::string &image, const std::string &bare, const std::string &options = "",
               bool external = true, const std::string &exe = veskal_binary())
    {
        loop_ = std::make_unique<Loop>(image, options);
        NEED_LOOP(*loop_);
        world_.add_disk(bare, loop_->path(), external);
        service_ = std::make_unique<Service>(world_, "", exe);
        NEED_SERVICE(*service_);
    }
    HelperWorld world_;
    std::unique_ptr<Loop> loop_;
    std::unique_ptr<Service> service_;
};

/* serve(), ending the test where it skipped or failed. */
#define SERVE(...)                            \
    do {                                      \
        serve(__VA_ARGS__);                   \
        if (IsSkipped() || HasFatalFailure()) \
            return;                           \
    } while (0)


/* A copy of the 8 MiB NTFS volume (/hello.txt), or "". */
std::string volume_copy(const HelperWorld &world, const std::string &name)
{
    std::string volume = small_volume("Helper");
    if (volume.empty())
        return "";
    std::string copy = world.dir() + "/" + name;
    struct stat st;
    if (stat(volume.c_str(), &st) != 0 || !copy_into(volume, copy, 0) ||
        truncate(copy.c_str(), st.st_size) != 0)
        return "";
    return copy;
}

TEST_F(HelperService, RunsEveryCommandTheWhitelistAllows)
{
    std::string volume = volume_copy(world_, "volume.img");
    if (volume.empty())
        GTEST_SKIP() << "the ntfs-3g tools (mkntfs, ntfscp) are not installed";
    /* The smallest volume format makes is a little over 12 MiB. */
    std::string blank = world_.image("blank.img", 16 * MiB);
    Loop a(volume), b(blank);
    NEED_LOOP(a);
    NEED_LOOP(b);
    world_.add_disk("disk7", a.path(), true);
    world_.add_disk("disk8", b.path(), true);
    Service service(world_);
    NEED_SERVICE(service);
    const std::string R = world_.root(), A = a.path(), B = b.path();

    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out;   /* the whole output, or its start when it ends with "..." */
        std::string err;
    };
    auto matches = [](const std::string &want, const std::string &got) {
        if (want.size() >= 3 && want.compare(want.size() - 3, 3, "...") == 0)
            return got.compare(0, want.size() - 3, want, 0, want.size() - 3) == 0;
        return want == got;
    };
    const std::string report = "  records read:               ...";
    const std::vector<Case> cases = {
        {{"/dev/rdisk7", "check"}, 0, report, ""},
        {{"/dev/rdisk7", "fragmentation"}, 0, "...", ""},
        {{"/dev/rdisk7", "repair"}, 0, "consistent, nothing to repair:\n...", ""},
        {{"/dev/rdisk7", "defrag"}, 0, "files with data on disk:...", ""},
        {{"/dev/rdisk7", "resize-min"}, 0, "minimum bytes:...", ""},
        {{"/dev/rdisk7", "bitlocker-info"}, 0, "bitlocker:         no\n", ""},
        {{"/dev/disk7", "deleted", R + "/corvane-deleted"}, 0, "", ""},
        {{"/dev/disk7", "undelete", "5", R + "/corvane-undeleted"}, 1, "", "veskal: undelete: ..."},
        {{"/dev/disk7", "carve", R + "/corvane-carved"}, 0, "found: ...", ""},
        {{"/dev/disk7", "carve-read", "0", "512", R + "/corvane-read"}, 0, "", ""},
        {{"/dev/disk7", "resize-part", "1", "16777216"}, 1, "", "veskal: ..."},
        {{"--erase", "/dev/rdisk7", "clone", "/dev/rdisk8", "verify"}, 0,
         "copied 8388608 bytes from " + A + " to " + B + " and verified them\n", ""},
        {{"--erase", "--progress", R + "/corvane-format", "/dev/rdisk8", "format", "Étiquette", "4096"}, 0,
         "formatted " + B + " as NTFS\n", ""},
        {{"/dev/rdisk8", "check"}, 0, report, ""},
        {{"--erase", "/dev/rdisk8", "wipe", "zero"}, 0, "wiped " + B + " with zeroes\n", ""},
    };
    for (const Case &c : cases) {
        HelperReply r = service.call(c.args);
        std::string shown = c.args[c.args.size() > 2 && c.args[0].compare(0, 2, "--") == 0 ? 2 : 1];
        ASSERT_TRUE(r.got) << shown << "\n" << service.log();
        EXPECT_EQ(c.status, r.status) << shown << ": " << r.err;
        EXPECT_TRUE(matches(c.out, r.out)) << shown << ": " << r.out;
        EXPECT_TRUE(matches(c.err, r.err)) << shown << ": " << r.err;
    }
    /* The list and the copy landed in the peer's folder, owned by root. */
    EXPECT_TRUE(exists(R + "/corvane-deleted"));
    EXPECT_FALSE(exists(R + "/corvane-undeleted"));
    EXPECT_EQ(read_file(volume).substr(0, 512), read_file(R + "/corvane-read"));
    EXPECT_EQ(std::string(16 * MiB, '\0'), read_file(blank));

    /* bitlocker-key with its secret, on a volume that is not BitLocker. */
    xpc_dictionary key = helper_request({"--bitlocker-fd", "4", "/dev/rdisk7", "bitlocker-key"});
    key.set_string("secret", "password12!@");
    HelperReply r = service.call(key);
    EXPECT_EQ(1, r.status);
    EXPECT_EQ("veskal: " + A + " is not a BitLocker volume\n", r.err);
}

TEST_F(HelperService, RefusalsAsTheClientReadsThem)
{
    std::string internal = world_.image("internal.img", 8 * MiB);
    /* A loop device is virtual, not removable: sysfs calls it internal. */
    SERVE(internal, "disk0", "", false);

    EXPECT_EQ(refusal(internal_disk("/dev/rdisk0")), service_->call({"/dev/rdisk0", "check"}));
    EXPECT_EQ(refusal(internal_disk("/dev/rdisk0s1")), service_->call({"/dev/rdisk0s1", "check"}));
    EXPECT_EQ(refusal(internal_disk("/dev/disk900")), service_->call({"/dev/disk900", "check"}));
    EXPECT_EQ(refusal(NOT_ACCEPTED), service_->call({"--offset", "0", "/dev/rdisk0", "check"}));
    EXPECT_EQ(refusal(NOT_ACCEPTED), service_->call({"/dev/rdisk0", "info"}));
    EXPECT_EQ(refusal(NOT_ACCEPTED), service_->call(std::vector<std::string>(21, "--force")));
    xpc_dictionary secret = helper_request({"--bitlocker-fd", "4", "/dev/rdisk0", "bitlocker-key"});
    secret.set_string("secret", std::string(401, 's'));
    EXPECT_EQ(refusal(internal_disk("/dev/rdisk0")), service_->call(secret));
    /* A frame that is not a dictionary, written after the greeting, still
     * gets the refusal. */
    int sock = xpc_connect(service_->socket());
    ASSERT_GE(sock, 0);
    xpc_dictionary greeting;
    ASSERT_EQ(0, xpc_receive(sock, &greeting, HELPER_REPLY_WAIT_MS));
    const char junk[] = "CVX1\x04\x00\x00\x00\xff\xff\xff\xff";
    ASSERT_EQ(12, write(sock, junk, 12));
    xpc_dictionary reply;
    EXPECT_EQ(0, xpc_receive(sock, &reply, HELPER_REPLY_WAIT_MS));
    close(sock);
    EXPECT_EQ(refusal(NOT_ACCEPTED), reply_of(reply));
    /* Nothing ran: the device is as it was. */
    EXPECT_EQ(std::string(8 * MiB, '\0'), read_file(internal));
}

TEST_F(HelperService, ProgressMapAndCancelFiles)
{
    std::string blank = world_.image("blank.img", 8 * MiB);
    SERVE(blank, "disk8");
    const std::string R = world_.root();

    HelperReply r = service_->call({"--erase", "--progress", R + "/corvane-progress", "--map", R + "/corvane-map",
                                  "--map-cells", "16", "/dev/rdisk8", "wipe", "random"});
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ("1.0000\n", read_file(R + "/corvane-progress"));
    EXPECT_EQ(std::string(16, '\1'), read_file(R + "/corvane-map"));
    EXPECT_EQ("8388608 8388608\n", read_file(R + "/corvane-map.info"));

    /* The cancel file stops the run at its first look. */
    put_file(R + "/corvane-cancel", "");
    r = service_->call({"--erase", "--progress", R + "/corvane-progress2", "--cancel", R + "/corvane-cancel",
                      "/dev/rdisk8", "wipe", "zero", "verify"});
    EXPECT_EQ(3, r.status);
    EXPECT_EQ("veskal: stopped. Part of " + loop_->path() + " was overwritten, the rest was not.\n", r.err);
    EXPECT_NE("1.0000\n", read_file(R + "/corvane-progress2"));
}

TEST_F(HelperService, SecretOnDescriptorFour)
{
    if (fixtures_dir().empty())
        GTEST_SKIP() << "the fixtures folder is not here";
    std::string image = world_.dir() + "/aes_128.img";
    ASSERT_TRUE(unpack_fixture("bitlocker/aes_128.bin.gz", image));
    SERVE(image, "disk9", "-r");

    xpc_dictionary key = helper_request({"--bitlocker-fd", "4", "/dev/rdisk9", "bitlocker-key"});
    key.set_string("secret", "password12!@");
    HelperReply r = service_->call(key);
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ("0280100084c3a3157e5f21dee140005220bc940e\n", r.out);
    /* The secret is never written to the log. */
    EXPECT_EQ(std::string::npos, service_->log().find("password12")) << service_->log();
}

TEST_F(HelperService, ImageFileOnDescriptorThree)
{
    std::string volume = volume_copy(world_, "volume.img");
    if (volume.empty())
        GTEST_SKIP() << "the ntfs-3g tools (mkntfs, ntfscp) are not installed";
    SERVE(volume, "disk7", "-r");

    /* The peer's own file, opened by the peer: the helper hands it on. */
    std::string copy = world_.dir() + "/copy.img";
    put_file(copy, "old content, longer than nothing");
    int fd = open(copy.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    xpc_dictionary clone = helper_request({"/dev/rdisk7", "clone", "fd:3", "verify"});
    clone.set_fd("fd", fd);
    close(fd);
    HelperReply r = service_->call(clone);
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ("copied 8388608 bytes from " + loop_->path() + " to fd:3 and verified them\n", r.out);
    EXPECT_TRUE(read_file(volume) == read_file(copy)) << service_->log();
}

TEST_F(HelperService, DroppedConnectionStopsItsChild)
{
    std::string blank = world_.image("blank.img", 64 * MiB);
    SERVE(blank, "disk8");
    const std::string R = world_.root();

    int sock = service_->send(helper_request(
        {"--erase", "--progress", R + "/corvane-progress", "/dev/rdisk8", "wipe", "random", "verify"}));
    ASSERT_GE(sock, 0);
    ASSERT_TRUE(eventually([&] { return exists(R + "/corvane-progress"); }));
    close(sock);
    ASSERT_TRUE(eventually([&] { return service_->log().find("wipe: status") != std::string::npos; }))
        << service_->log();
    std::string log = service_->log();
    /* Stopped through its stop path (3), or by the signal itself. */
    EXPECT_TRUE(log.find("wipe: status 3\n") != std::string::npos ||
                log.find("wipe: status 143\n") != std::string::npos)
        << log;
    EXPECT_NE("1.0000\n", read_file(R + "/corvane-progress"));
    /* The helper goes on serving. */
    EXPECT_EQ(refusal(NOT_ACCEPTED), service_->call({"/dev/rdisk8", "info"}));
}

TEST_F(HelperService, PartitionsByNumber)
{
    std::string volume = small_volume("Helper");
    if (volume.empty())
        GTEST_SKIP() << "the ntfs-3g tools (mkntfs, ntfscp) are not installed";
    /* A whole disk: an MBR with the volume as partition 1 at 1 MiB. */
    std::string disk = world_.dir() + "/disk.img";
    ASSERT_TRUE(write_mbr_disk(disk, volume, 16384));
    ASSERT_EQ(0, truncate(disk.c_str(), static_cast<off_t>(10 * MiB)));
    Loop loop(disk, "-P -r");
    NEED_LOOP(loop);
    /* Where the kernel does not scan the table itself, the partition is
     * added by hand. */
    if (!eventually([&] { return exists(loop.path() + "p1"); }, 0.5) && !find_tool("addpart").empty())
        run_command(shell_quote(find_tool("addpart")) + " " + shell_quote(loop.path()) + " 1 2048 16384 2>/dev/null");
    if (!eventually([&] { return exists(loop.path() + "p1"); }, 2))
        GTEST_SKIP() << "the kernel shows no partitions of loop devices here";
    world_.add_disk("disk7", loop.path(), true);
    Service service(world_);
    NEED_SERVICE(service);

    HelperReply r = service.call({"/dev/rdisk7s1", "bitlocker-info"});
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ("bitlocker:         no\n", r.out);
    r = service.call({"/dev/rdisk7s1", "check"});
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ("consistent", lines_of(r.out).back());
    EXPECT_EQ(refusal(internal_disk("/dev/rdisk7s2")), service.call({"/dev/rdisk7s2", "check"}));
}

TEST_F(HelperService, OnlyTheApplicationMayConnect)
{
    Service service(world_, "", veskal_binary(), "/bin/sh");
    NEED_SERVICE(service);
    EXPECT_FALSE(service.call(helper_request({"/dev/rdisk7", "check"})).got);
    EXPECT_TRUE(eventually([&] { return service.log().find("connection refused") != std::string::npos; }));
}

TEST_F(HelperService, RestartsWhenItsExecutableChanges)
{
    const std::string copy = world_.dir() + "/veskal";
    ASSERT_EQ(0, run_command("cp " + shell_quote(veskal_binary()) + " " + shell_quote(copy)));
    Service service(world_, "", copy);
    NEED_SERVICE(service);
    EXPECT_EQ(refusal(NOT_ACCEPTED), service.call({"/dev/rdisk7", "info"}));
    struct timespec times[2] = {{0, UTIME_OMIT}, {std::time(nullptr) + 100, 0}};
    ASSERT_EQ(0, utimensat(AT_FDCWD, copy.c_str(), times, 0));
    HelperReply r = service.call({"/dev/rdisk7", "check"});
    EXPECT_EQ(-2, r.status);
    EXPECT_EQ("", r.out);
    EXPECT_EQ("corvane-helper-restart", r.err);
    EXPECT_EQ(0, service.wait_exit());
}

TEST_F(HelperService, RestartWaitsForTheRunsOfOtherConnections)
{
    std::string blank = world_.image("blank.img", 512 * MiB); /* a wipe long enough to be stopped */
    const std::string copy = world_.dir() + "/veskal";
    ASSERT_EQ(0, run_command("cp " + shell_quote(veskal_binary()) + " " + shell_quote(copy)));
    SERVE(blank, "disk8", "", true, copy);
    const std::string R = world_.root();

    int sock = service_->send(helper_request({"--erase", "--progress", R + "/corvane-progress", "--cancel",
                                            R + "/corvane-cancel", "/dev/rdisk8", "wipe", "random", "verify"}));
    ASSERT_GE(sock, 0);
    ASSERT_TRUE(eventually([&] { return exists(R + "/corvane-progress"); }));
    struct timespec times[2] = {{0, UTIME_OMIT}, {std::time(nullptr) + 100, 0}};
    ASSERT_EQ(0, utimensat(AT_FDCWD, copy.c_str(), times, 0));
    /* The run is held still, so that it cannot end before the restart
     * delay has passed. */
    pid_t child = -1;
    ASSERT_TRUE(eventually([&] { return (child = child_of(service_->pid())) > 0; }, 10)) << service_->log();
    ASSERT_EQ(0, kill(child, SIGSTOP));
    HelperReply r = service_->call({"/dev/rdisk8", "check"});
    EXPECT_EQ(-2, r.status);
    /* Past the restart delay the helper is still there for the run. */
    usleep(600000);
    struct pollfd p = {sock, POLLIN, 0};
    EXPECT_EQ(0, poll(&p, 1, 0)) << "the run ended while it was stopped";
    EXPECT_FALSE(service_->exited());
    put_file(R + "/corvane-cancel", "");
    ASSERT_EQ(0, kill(child, SIGCONT));
    xpc_dictionary reply;
    EXPECT_EQ(0, xpc_receive(sock, &reply, HELPER_REPLY_WAIT_MS));
    close(sock);
    EXPECT_EQ(3, reply_of(reply).status) << reply_of(reply).err;
    EXPECT_EQ(0, service_->wait_exit());
}

TEST_F(HelperService, IdleExitWaitsForAnArrivedRequest)
{
    Service service(world_, "idle-exit = 0.3\nidle-check = 0.05\n");
    NEED_SERVICE(service);
    /* Connected but silent for longer than the idle time: the helper stays
     * for the request and answers it. */
    int sock = xpc_connect(service.socket());
    ASSERT_GE(sock, 0);
    usleep(800000);
    EXPECT_FALSE(service.exited());
    ASSERT_EQ(0, xpc_send_request(sock, helper_request({"/dev/rdisk7"}), HELPER_REPLY_WAIT_MS));
    xpc_dictionary reply;
    EXPECT_EQ(0, xpc_receive(sock, &reply, HELPER_REPLY_WAIT_MS));
    close(sock);
    EXPECT_EQ(refusal(NOT_ACCEPTED), reply_of(reply));
    /* Then, idle, it ends by itself. */
    EXPECT_EQ(0, service.wait_exit());
}

TEST(HelperIdleExit, OnlyAHelperThatCanBeStartedAgainEndsWhenIdle)
{
    /* systemd starts the helper again on its socket; a helper that made its
     * own socket (started by hand, or by the application without systemd)
     * would leave the tools with no helper until someone starts it. */
    struct Case {
        const char *lines;
        bool activated;
        double idle_exit;
    } cases[] = {
        {"", true, 120},
        {"", false, -1},
        {"idle-exit = 0.3\n", false, 0.3},
        {"idle-exit = 7\n", true, 7},
    };
    TempDir tmp;
    for (const Case &c : cases) {
        put_file(tmp.file("helper.conf"), std::string("app-binary = /bin/sh\n") + c.lines);
        chmod(tmp.file("helper.conf").c_str(), 0644);
        veskal_helper_config cfg;
        std::string why;
        ASSERT_EQ(0, veskal_helper_load_config(tmp.file("helper.conf"), &cfg, &why)) << why;
        EXPECT_EQ(c.idle_exit, veskal_helper_idle_exit(cfg, c.activated)) << c.lines << " activated " << c.activated;
    }
}

TEST_F(HelperService, StartRule)
{
    /* Under the service name with an argument it is the tool. */
    ToolResult r = run_binary({"info"}, "XPC_SERVICE_NAME=ca.tevo.corvane.helper");
    EXPECT_EQ(2, r.code);
    EXPECT_EQ(usage_text(), r.err);
    /* The helper without a configuration it can trust does not start. */
    TempDir tmp;
    r = run_binary({}, "XPC_SERVICE_NAME=ca.tevo.corvane.helper CORVANE_HELPER_CONFIG=" + tmp.file("none.conf"));
    EXPECT_EQ(1, r.code);
    EXPECT_EQ("veskal helper: " + tmp.file("none.conf") + " is missing, or not a file that only root can change\n",
              r.err);
    put_file(tmp.file("open.conf"), "app-binary = /bin/sh\n");
    chmod(tmp.file("open.conf").c_str(), 0666);
    r = run_binary({}, "XPC_SERVICE_NAME=ca.tevo.corvane.helper CORVANE_HELPER_CONFIG=" + tmp.file("open.conf"));
    EXPECT_EQ(1, r.code);
    put_file(tmp.file("bare.conf"), "socket = " + tmp.file("s") + "\n");
    chmod(tmp.file("bare.conf").c_str(), 0644);
    r = run_binary({}, "XPC_SERVICE_NAME=ca.tevo.corvane.helper CORVANE_HELPER_CONFIG=" + tmp.file("bare.conf"));
    EXPECT_EQ(1, r.code);
    EXPECT_EQ("veskal helper: " + tmp.file("bare.conf") + " names no application binary (app-binary)\n", r.err);
}

/* "--helper" (the application's start through pkexec, which clears the
 * environment): the command returns once the socket listens, and the
 * helper serves on in a session of its own; a helper that cannot start
 * returns its status and says why. */
TEST_F(HelperService, StartedInTheBackgroundItReturnsOnceItListens)
{
    const std::string socket = world_.dir() + "/helper.sock";
    const std::string config = world_.dir() + "/helper.conf";
    put_file(config, "socket = " + socket + "\napp-binary = " + self_exe() + "\ntemp-root = " + world_.dir() +
                         "/run-%u\nnames-list = " + world_.dir() + "/names\nexternal-list = " + world_.dir() +
                         "/external\n");
    chmod(config.c_str(), 0644);

    ToolResult r = run_binary({"--helper", world_.dir() + "/none.conf"});
    EXPECT_EQ(1, r.code);
    EXPECT_EQ("veskal helper: " + world_.dir() + "/none.conf is missing, or not a file that only root can change\n",
              r.err);
    EXPECT_NE(0, access(socket.c_str(), F_OK));

    /* what a helper in the environment would be told is no matter here */
    r = run_binary({"--helper", config}, "XPC_SERVICE_NAME=other CORVANE_HELPER_CONFIG=" + world_.dir() + "/none.conf");
    ASSERT_EQ(0, r.code) << r.err;
    EXPECT_EQ("veskal helper: serving " + socket + "\n", r.err);
    const int sock = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", socket.c_str());
    ASSERT_EQ(0, connect(sock, reinterpret_cast<struct sockaddr *>(&addr), sizeof addr))
        << "not listening when the start returned: " << std::strerror(errno);
    struct ucred helper = {};
    socklen_t length = sizeof helper;
    ASSERT_EQ(0, getsockopt(sock, SOL_SOCKET, SO_PEERCRED, &helper, &length));
    close(sock);
    ASSERT_GT(helper.pid, 0);
    EXPECT_EQ(helper.pid, getsid(helper.pid)) << "the helper leads a session of its own";
    const std::filesystem::path proc = "/proc/" + std::to_string(helper.pid);
    std::error_code ignored;
    EXPECT_EQ("/", std::filesystem::read_symlink(proc / "cwd", ignored).string());
    EXPECT_EQ("/dev/null", std::filesystem::read_symlink(proc / "fd/2", ignored).string());

    ASSERT_EQ(0, kill(helper.pid, SIGTERM));
    EXPECT_TRUE(eventually([&] { return access(socket.c_str(), F_OK) != 0; })) << "the helper did not end";
}

} // namespace
