/*
 * The helper against hostile local users: who may connect, which process
 * a request is taken from, polkit's word on it (a real polkitd on a
 * private system bus), connection limits and timeouts, and the files its
 * runs write into the user's folder.
 *
 * The users played: root (this process), "nobody" as a member of the
 * tools' group, and "daemon" and "bin" as members that polkit turns down
 * (by a rule, and by the action's defaults). The group is a number no
 * name stands for.
 */
#include "harness.h"
#include "helper_support.h"

#include "veskal_recover.h"
#include "veskal_sidefiles.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <grp.h>
#include <memory>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

const uint64_t MiB = 1ull << 20;
const gid_t TOOLS = 4243;           /* the tools' group */
const uid_t NOBODY = 65534;
const uid_t DAEMON = 1;             /* turned down by a rule */
const uid_t BIN = 2;                /* turned down by the action's defaults */

struct User {
    uid_t uid;
    gid_t gid;
    std::vector<gid_t> groups;
};
const User NOBODY_IN_GROUP = {NOBODY, NOBODY, {TOOLS}};

/* What a client made of its request: "status|err", "no reply", or
 * "connect <errno>". */
std::string ask(const std::string &socket, const std::vector<std::string> &args)
{
    int sock = xpc_connect(socket);
    if (sock < 0)
        return "connect " + std::to_string(-sock);
    xpc_dictionary reply;
    int rc = xpc_send_request(sock, helper_request(args), HELPER_REPLY_WAIT_MS);
    if (rc == 0)
        rc = xpc_receive(sock, &reply, HELPER_REPLY_WAIT_MS);
    close(sock);
    if (rc != 0)
        return "no reply";
    HelperReply r = reply_of(reply);
    return std::to_string(r.status) + "|" + r.err;
}

std::string refused()
{
    return "-1|" + std::string(NOT_ACCEPTED);
}

/* The reply of a request that got through every check: the disk it names
 * is not one of the world's. */
std::string admitted()
{
    return "-1|" + internal_disk("/dev/rdisk7");
}

/* Becomes who (in a child process). */
bool become(const User &who)
{
    return setgroups(who.groups.size(), who.groups.data()) == 0 && setresgid(who.gid, who.gid, who.gid) == 0 &&
           setresuid(who.uid, who.uid, who.uid) == 0 && prctl(PR_SET_DUMPABLE, 1) == 0;
}

/* Reads fd to its end, for at most seconds; false when the time ran out. */
bool read_all(int fd, std::string *out, double seconds = 120)
{
    for (int waited = 0; waited < static_cast<int>(seconds * 10);) {
        struct pollfd p = {fd, POLLIN, 0};
        int n = poll(&p, 1, 100);
        if (n == 0) {
            waited++;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        char buffer[4096];
        ssize_t got = read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return true;
        out->append(buffer, static_cast<size_t>(got));
    }
    return false;
}

/* Runs fn as who in a child process and answers what it wrote to its pipe
 * (the descriptor fn gets); the child is killed when it takes too long. */
std::string run_as(const User &who, const std::function<void(int)> &fn)
{
    int p[2];
    if (pipe2(p, O_CLOEXEC) != 0)
        return "no pipe";
    pid_t pid = fork();
    if (pid == 0) {
        close(p[0]);
        if (!become(who)) {
            ssize_t n = write(p[1], "cannot become the user", 22);
            (void)n;
            _exit(1);
        }
        fn(p[1]);
        _exit(0);
    }
    close(p[1]);
    std::string out;
    if (pid < 0 || !read_all(p[0], &out))
        out = "timed out: " + out;
    close(p[0]);
    if (pid > 0) {
        kill(pid, SIGKILL);
        int status;
        waitpid(pid, &status, 0);
    }
    return out;
}

void say(int fd, const std::string &text)
{
    ssize_t n = write(fd, text.data(), text.size());
    (void)n;
}

/* The user's private folder in the world. */
std::string user_root(const HelperWorld &world, uid_t uid)
{
    std::string root = world.dir() + "/run-" + std::to_string(uid);
    mkdir(root.c_str(), 0700);
    if (chown(root.c_str(), uid, uid) != 0)
        return "";
    return root;
}

std::string tool_path(const std::vector<std::string> &candidates)
{
    for (const std::string &c : candidates)
        if (access(c.c_str(), X_OK) == 0)
            return c;
    return "";
}

/*
 * A private system bus with a polkitd on it. polkitd reads its actions
 * and rules from fixed folders; it runs in a mount namespace of its own
 * where those folders are this test's.
 */
class PolkitBus {
public:
    explicit PolkitBus(const std::string &rules)
    {
        dbus_ = tool_path({"/usr/bin/dbus-daemon", "/bin/dbus-daemon"});
        polkitd_ = tool_path({"/usr/lib/polkit-1/polkitd", "/usr/libexec/polkitd", "/usr/libexec/polkit-1/polkitd"});
        unshare_ = tool_path({"/usr/bin/unshare", "/bin/unshare"});
        if (dbus_.empty() || polkitd_.empty() || unshare_.empty()) {
            missing_ = true;
            return;
        }
        /* polkitd runs as its own user: it must reach all of this. */
        chmod(tmp_.path().c_str(), 0755);
        mkdir(tmp_.file("actions").c_str(), 0755);
        mkdir(tmp_.file("rules").c_str(), 0755);
        mkdir(tmp_.file("empty").c_str(), 0755);
        std::string policy = read_file(std::string(CORVANE_SOURCE_DIR) + "/packaging/ca.tevo.corvane.helper.policy");
        put_file(tmp_.file("actions/ca.tevo.corvane.helper.policy"), policy);
        put_file(tmp_.file("rules/50-corvane-test.rules"), rules);
        chmod(tmp_.file("actions/ca.tevo.corvane.helper.policy").c_str(), 0644);
        chmod(tmp_.file("rules/50-corvane-test.rules").c_str(), 0644);
        socket_ = tmp_.file("bus");
        put_file(tmp_.file("bus.conf"),
                 "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                 " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                 "<busconfig><type>system</type><listen>unix:path=" + socket_ + "</listen><auth>EXTERNAL</auth>\n"
                 "<policy context=\"default\"><allow user=\"*\"/><allow own=\"*\"/><allow send_destination=\"*\"/>"
                 "<allow receive_sender=\"*\"/></policy></busconfig>\n");
        bus_pid_ = spawn({dbus_, "--config-file=" + tmp_.file("bus.conf"), "--nofork", "--nopidfile"},
                         tmp_.file("bus.log"));
        if (bus_pid_ < 0 || !eventually([&] { return exists(socket_); }, 30))
            return;
        const std::string script =
            "mount --bind " + shell_quote(tmp_.file("actions")) + " /usr/share/polkit-1/actions && " +
            "mount --bind " + shell_quote(tmp_.file("rules")) + " /etc/polkit-1/rules.d && " +
            "mount --bind " + shell_quote(tmp_.file("empty")) + " /usr/share/polkit-1/rules.d && " +
            "exec " + shell_quote(polkitd_) + " --no-debug";
        polkit_pid_ = spawn({unshare_, "-m", "--propagation", "private", "/bin/sh", "-c", script},
                            tmp_.file("polkit.log"), "DBUS_SYSTEM_BUS_ADDRESS=" + address());
        if (polkit_pid_ < 0)
            return;
        /* Ready once it owns its name on the bus. */
        for (int i = 0; i < 300 && !started_; i++) {
            std::string out;
            started_ = run_command("DBUS_SYSTEM_BUS_ADDRESS=" + shell_quote(address()) +
                                       " dbus-send --system --print-reply --dest=org.freedesktop.DBus / "
                                       "org.freedesktop.DBus.NameHasOwner string:org.freedesktop.PolicyKit1 2>&1",
                                   &out) == 0 &&
                       out.find("boolean true") != std::string::npos;
            if (!started_)
                usleep(100000);
        }
    }
    ~PolkitBus()
    {
        for (pid_t pid : {polkit_pid_, bus_pid_}) {
            if (pid > 0) {
                kill(pid, SIGTERM);
                int status;
                waitpid(pid, &status, 0);
            }
        }
    }
    bool missing() const { return missing_; }
    bool ready() const { return started_; }
    std::string address() const { return "unix:path=" + socket_; }
    std::string log() const { return read_file(tmp_.file("bus.log")) + read_file(tmp_.file("polkit.log")); }

private:
    static pid_t spawn(const std::vector<std::string> &args, const std::string &log, const std::string &env = "")
    {
        std::vector<std::string> env_text;
        for (char **e = environ; *e; e++)
            if (std::strncmp(*e, "DBUS_SYSTEM_BUS_ADDRESS=", 24) != 0)
                env_text.push_back(*e);
        if (!env.empty())
            env_text.push_back(env);
        std::vector<char *> envp, argv;
        for (std::string &s : env_text)
            envp.push_back(s.data());
        envp.push_back(nullptr);
        std::vector<std::string> copy = args;
        for (std::string &a : copy)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        pid_t pid = -1;
        if (posix_spawn(&pid, copy[0].c_str(), &actions, nullptr, argv.data(), envp.data()) != 0)
            pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        return pid;
    }

    TempDir tmp_;
    std::string dbus_, polkitd_, unshare_, socket_;
    bool missing_ = false;
    bool started_ = false;
    pid_t bus_pid_ = -1, polkit_pid_ = -1;
};

const char RULES[] = R"JS(
polkit.addRule(function(action, subject) {
    if (action.id != "ca.tevo.corvane.helper.run")
        return polkit.Result.NOT_HANDLED;
    if (subject.user == "nobody")
        return polkit.Result.YES;
    if (subject.user == "daemon")
        return polkit.Result.NO;
    return polkit.Result.NOT_HANDLED;
});
)JS";

/* A world whose socket other users can reach, with the tools' group. */
class HelperPeerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        NEED_ROOT();
        chmod(world_.dir().c_str(), 0711);
    }
    std::string config(const std::string &more = "") const
    {
        return "app-group = " + std::to_string(TOOLS) + "\n" + more;
    }
    HelperWorld world_;
};

TEST_F(HelperPeerTest, TheSocketIsRootsAndTheGroupsOnly)
{
    Service service(world_, config());
    NEED_SERVICE(service);
    struct stat st;
    ASSERT_EQ(0, lstat(service.socket().c_str(), &st));
    EXPECT_EQ(0u, st.st_uid);
    EXPECT_EQ(TOOLS, st.st_gid);
    EXPECT_EQ(0660u, st.st_mode & 07777);

    /* A user outside the group never reaches the service. */
    const std::string before = service.log();
    EXPECT_EQ("connect " + std::to_string(EACCES),
              run_as({NOBODY, NOBODY, {}}, [&](int out) { say(out, ask(service.socket(), {"/dev/rdisk7", "check"})); }));
    EXPECT_EQ(before, service.log());
    /* A member in the group does (and polkit, not there, turns it down). */
    EXPECT_EQ(refused(), run_as(NOBODY_IN_GROUP, [&](int out) {
                  say(out, ask(service.socket(), {"/dev/rdisk7", "check"}));
              }));
}

TEST_F(HelperPeerTest, WithoutPolkitOnlyRootIsServed)
{
    Service service(world_, config());
    NEED_SERVICE(service);
    EXPECT_EQ(refused(), run_as(NOBODY_IN_GROUP, [&](int out) {
                  say(out, ask(service.socket(), {"/dev/rdisk7", "check"}));
              }));
    EXPECT_NE(std::string::npos, service.log().find("the authority cannot be asked")) << service.log();
    EXPECT_EQ(admitted(), ask(service.socket(), {"/dev/rdisk7", "check"}));
}

/*
 * The race of a peer that connects, then execs the application's binary
 * while a child of it keeps the socket and writes the request: refused
 * every time, whether the helper looked at the program before or after
 * the exec. Without an exec (the peer already runs the binary) the
 * child's request is refused too, while the peer's own gets through.
 */
TEST_F(HelperPeerTest, ARequestWrittenByAnotherProcessIsRefused)
{
    const std::string app = tool_path({"/usr/bin/sleep", "/bin/sleep"});
    ASSERT_FALSE(app.empty());
    char resolved[PATH_MAX];
    ASSERT_NE(nullptr, realpath(app.c_str(), resolved));
    const std::string sleep_binary = resolved;

    struct Variant {
        const char *name;
        bool exec_app;
    };
    for (const Variant v : {Variant{"exec", true}, Variant{"no exec", false}}) {
        Service service(world_, config(), veskal_binary(), v.exec_app ? sleep_binary : self_exe());
        NEED_SERVICE(service);
        int answered = 0;
        for (int attempt = 0; attempt < 40; attempt++) {
            int p[2];
            ASSERT_EQ(0, pipe2(p, O_CLOEXEC));
            pid_t peer = fork();
            if (peer == 0) {
                close(p[0]);
                int sock = xpc_connect(service.socket());
                if (sock < 0)
                    _exit(1);
                pid_t keeper = fork();
                if (keeper == 0) {
                    /* The child: once its parent runs the binary, it writes the request. */
                    pid_t parent = getppid();
                    const std::string exe_link = "/proc/" + std::to_string(parent) + "/exe";
                    for (int i = 0; v.exec_app && i < 500; i++) {
                        char target[PATH_MAX];
                        ssize_t n = readlink(exe_link.c_str(), target, sizeof target - 1);
                        if (n > 0 && std::string(target, static_cast<size_t>(n)) == sleep_binary)
                            break;
                        usleep(10000);
                    }
                    xpc_dictionary reply;
                    std::string result = "no reply";
                    if (xpc_send_request(sock, helper_request({"/dev/rdisk7", "check"}), HELPER_REPLY_WAIT_MS) == 0 &&
                        xpc_receive(sock, &reply, HELPER_REPLY_WAIT_MS) == 0) {
                        HelperReply r = reply_of(reply);
                        result = std::to_string(r.status) + "|" + r.err;
                    }
                    say(p[1], result);
                    _exit(0);
                }
                if (v.exec_app) {
                    char arg0[] = "sleep", arg1[] = "30";
                    char *argv[] = {arg0, arg1, nullptr};
                    execv(sleep_binary.c_str(), argv);
                    _exit(1);
                }
                close(p[1]);
                pause();
                _exit(0);
            }
            close(p[1]);
            std::string result;
            EXPECT_TRUE(read_all(p[0], &result, 60)) << "attempt " << attempt;
            close(p[0]);
            kill(peer, SIGKILL);
            int status;
            waitpid(peer, &status, 0);
            /* Refused at the door (the program was not yet the binary), or
             * refused with its reply; never served. */
            EXPECT_TRUE(result == "no reply" || result == refused()) << v.name << " attempt " << attempt << ": "
                                                                     << result;
            if (result == refused())
                answered++;
        }
        RecordProperty(v.exec_app ? "refused_with_reply_after_exec" : "refused_with_reply", answered);
        if (!v.exec_app) {
            EXPECT_EQ(40, answered) << service.log();
            EXPECT_NE(std::string::npos, service.log().find("written by another process")) << service.log();
            EXPECT_EQ(admitted(), ask(service.socket(), {"/dev/rdisk7", "check"}));
        }
    }
}

/*
 * A process connects, writes a whole request, then execs the application's
 * binary and keeps the socket: every check on the process passes after the
 * exec, yet the request was written before it. It is never read: the
 * connection is closed (and logged) without a reply. Half of the tries
 * hold the helper still until the exec is done, so that it looks at the
 * process only afterwards; the others leave it to the race.
 */
TEST_F(HelperPeerTest, ARequestWrittenBeforeAnExecIsNeverRead)
{
    const std::string app = tool_path({"/usr/bin/sleep", "/bin/sleep"});
    ASSERT_FALSE(app.empty());
    char resolved[PATH_MAX];
    ASSERT_NE(nullptr, realpath(app.c_str(), resolved));
    const std::string sleep_binary = resolved;
    Service service(world_, config(), veskal_binary(), sleep_binary);
    NEED_SERVICE(service);
    struct sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    ASSERT_LT(service.socket().size(), sizeof addr.sun_path);
    std::memcpy(addr.sun_path, service.socket().c_str(), service.socket().size() + 1);
    const int kTries = 200;
    int held = 0, closed = 0;
    std::vector<std::string> served;
    for (int attempt = 0; attempt < kTries; attempt++) {
        const bool hold = attempt % 2 == 0;
        /* The socket is ours too, so that we see what the helper sends
         * back to the binary (which never reads). */
        int sock = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(sock, 0);
        if (hold) {
            ASSERT_EQ(0, kill(service.pid(), SIGSTOP));
        }
        pid_t peer = fork();
        if (peer == 0) {
            if (connect(sock, reinterpret_cast<struct sockaddr *>(&addr), sizeof addr) != 0)
                _exit(1);
            if (xpc_send(sock, helper_request({"/dev/rdisk7", "check"})) != 0)
                _exit(2);
            fcntl(sock, F_SETFD, 0); /* kept across the exec */
            char arg0[] = "sleep", arg1[] = "30";
            char *argv[] = {arg0, arg1, nullptr};
            execv(sleep_binary.c_str(), argv);
            _exit(3);
        }
        if (peer < 0) {
            kill(service.pid(), SIGCONT);
            FAIL() << "fork: " << std::strerror(errno);
        }
        /* Until it runs the binary, or ended (a helper that looked first
         * closed the connection, and the write failed). */
        const std::string exe_link = "/proc/" + std::to_string(peer) + "/exe";
        bool execd = false, ended = false;
        int status = 0;
        eventually(
            [&] {
                char target[PATH_MAX];
                ssize_t n = readlink(exe_link.c_str(), target, sizeof target - 1);
                execd = n > 0 && std::string(target, static_cast<size_t>(n)) == sleep_binary;
                ended = !execd && waitpid(peer, &status, WNOHANG) == peer;
                return execd || ended;
            },
            30);
        if (hold) {
            ASSERT_EQ(0, kill(service.pid(), SIGCONT));
            EXPECT_TRUE(execd) << "attempt " << attempt << (ended ? ": it ended with " + std::to_string(status) : "");
        }
        held += hold && execd;
        /* What comes back: at most the greeting, then the end. */
        std::string result = "closed";
        for (int m = 0; m < 2; m++) {
            xpc_dictionary got;
            int rc = xpc_receive(sock, &got, 60000);
            if (rc == -ECONNRESET)
                break;
            if (rc != 0) {
                result = "receive " + std::to_string(rc);
                break;
            }
            if (got.has("nonce") && got.size() == 1 && m == 0)
                continue;
            HelperReply r = reply_of(got);
            result = "served: " + std::to_string(r.status) + "|" + r.err;
            break;
        }
        if (!ended) {
            kill(peer, SIGKILL);
            waitpid(peer, &status, 0);
        }
        close(sock);
        if (result == "closed")
            closed++;
        else
            served.push_back((hold ? "held, attempt " : "raced, attempt ") + std::to_string(attempt) + ": " + result);
    }
    EXPECT_EQ(kTries, closed) << served.size() << " requests written before the exec were read, first: "
                              << (served.empty() ? "" : served[0]) << "\n" << service.log().substr(0, 4000);
    EXPECT_EQ(kTries / 2, held);
    /* Each held try was turned away for writing before the helper looked. */
    const std::string log = service.log();
    int logged = 0;
    for (size_t at = log.find("wrote before the helper looked at it"); at != std::string::npos;
         at = log.find("wrote before the helper looked at it", at + 1))
        logged++;
    EXPECT_GE(logged, held) << log.substr(0, 4000);
    EXPECT_FALSE(service.exited());
}

TEST_F(HelperPeerTest, PolkitDecidesForEveryOtherUser)
{
    PolkitBus polkit(RULES);
    if (polkit.missing())
        GTEST_SKIP() << "dbus-daemon, polkitd or unshare is not installed";
    ASSERT_TRUE(polkit.ready()) << polkit.log();

    std::string blank = world_.image("blank.img", 8 * MiB);
    Loop loop(blank);
    NEED_LOOP(loop);
    world_.add_disk("disk8", loop.path(), true);
    Service service(world_, config(), veskal_binary(), self_exe(), {"DBUS_SYSTEM_BUS_ADDRESS=" + polkit.address()});
    NEED_SERVICE(service);
    const std::string R = user_root(world_, NOBODY);
    ASSERT_FALSE(R.empty());

    /* A rule lets nobody in: the request runs, and what it writes into
     * the user's folder is the user's, mode 0600. */
    EXPECT_EQ(admitted(), run_as(NOBODY_IN_GROUP, [&](int out) {
                  say(out, ask(service.socket(), {"/dev/rdisk7", "check"}));
              })) << service.log() << polkit.log();
    std::string wiped = run_as(NOBODY_IN_GROUP, [&](int out) {
        say(out, ask(service.socket(), {"--erase", "--progress", R + "/corvane-progress", "--map", R + "/corvane-map",
                                        "--map-cells", "16", "/dev/rdisk8", "wipe", "zero"}));
    });
    EXPECT_EQ("0|", wiped) << service.log();
    std::string carved = run_as(NOBODY_IN_GROUP, [&](int out) {
        say(out, ask(service.socket(), {"/dev/rdisk8", "carve", R + "/corvane-carved"}));
    });
    EXPECT_EQ("0|", carved) << service.log();
    for (const char *name : {"corvane-progress", "corvane-map", "corvane-map.info", "corvane-carved"}) {
        struct stat st;
        ASSERT_EQ(0, lstat((R + "/" + name).c_str(), &st)) << name;
        EXPECT_EQ(NOBODY, st.st_uid) << name;
        EXPECT_EQ(NOBODY, st.st_gid) << name;
        EXPECT_EQ(0600u, st.st_mode & 07777) << name;
    }
    EXPECT_EQ("1.0000\n", read_file(R + "/corvane-progress"));

    /* A rule that says no, and no rule at all: the action's default wants
     * an administrator's password that no one here can give. The second is
     * the application's binary run to send a request of someone else's
     * choosing (as LD_PRELOAD would make it): the program check passes,
     * the authorisation does not. */
    for (uid_t uid : {DAEMON, BIN}) {
        EXPECT_EQ(refused(), run_as({uid, uid, {TOOLS}}, [&](int out) {
                      say(out, ask(service.socket(), {"/dev/rdisk7", "check"}));
                  })) << uid << "\n" << service.log();
    }
    EXPECT_NE(std::string::npos, service.log().find("(user 1): not authorised: user 1 is not authorised"))
        << service.log();
    EXPECT_NE(std::string::npos, service.log().find("(user 2): not authorised: user 2 is not authorised"))
        << service.log();
    /* Root stays served. */
    EXPECT_EQ(admitted(), ask(service.socket(), {"/dev/rdisk7", "check"}));
}

/* When the application runs veskal through pkexec instead of the helper,
 * polkit knows the program by its installed path and keeps the answer, so
 * the several commands of one run ask once. */
TEST(HelperPolicy, PkexecOfVeskalKeepsItsAnswer)
{
    if (geteuid() != 0 || find_tool("pkaction").empty())
        GTEST_SKIP() << "needs root (for the private polkitd) and pkaction";
    PolkitBus polkit("");
    if (polkit.missing())
        GTEST_SKIP() << "dbus-daemon, polkitd or unshare is not installed";
    ASSERT_TRUE(polkit.ready()) << polkit.log();
    std::string out;
    ASSERT_EQ(0, run_command("DBUS_SYSTEM_BUS_ADDRESS=" + shell_quote(polkit.address()) +
                                 " pkaction --verbose --action-id ca.tevo.corvane.veskal 2>&1",
                             &out))
        << out << polkit.log();
    EXPECT_NE(std::string::npos, out.find("implicit active:   auth_admin_keep")) << out;
    EXPECT_NE(std::string::npos, out.find("implicit any:      no")) << out;
    EXPECT_NE(std::string::npos, out.find("org.freedesktop.policykit.exec.path -> /usr/lib/corvane/veskal")) << out;
}

TEST_F(HelperPeerTest, IdleConnectionsOfOneUserLockNoOneOut)
{
    std::string blank = world_.image("blank.img", 256 * MiB);
    Loop loop(blank);
    NEED_LOOP(loop);
    world_.add_disk("disk8", loop.path(), true);
    Service service(world_, config("request-wait = 5\n"));
    NEED_SERVICE(service);
    const std::string R = world_.root();

    /* A run of root's, held still while everything else happens. */
    int running = service.send(helper_request({"--erase", "--progress", R + "/corvane-progress", "--cancel",
                                               R + "/corvane-cancel", "/dev/rdisk8", "wipe", "random", "verify"}));
    ASSERT_GE(running, 0);
    pid_t child = -1;
    ASSERT_TRUE(eventually([&] { return exists(R + "/corvane-progress") && (child = child_of(service.pid())) > 0; },
                           30))
        << service.log();
    ASSERT_EQ(0, kill(child, SIGSTOP));

    /* nobody opens 100 connections and sends nothing; meanwhile root is
     * served. */
    int go[2];
    ASSERT_EQ(0, pipe2(go, O_CLOEXEC));
    int p[2];
    ASSERT_EQ(0, pipe2(p, O_CLOEXEC));
    pid_t idle = fork();
    if (idle == 0) {
        close(p[0]);
        close(go[1]);
        if (!become(NOBODY_IN_GROUP))
            _exit(1);
        std::vector<int> socks;
        for (int i = 0; i < 100; i++) {
            int s = xpc_connect(service.socket());
            if (s >= 0)
                socks.push_back(s);
        }
        say(p[1], "opened " + std::to_string(socks.size()) + "\n");
        char c;
        if (read(go[0], &c, 1) != 1)
            _exit(1);
        auto closed = [&] {
            int n = 0;
            for (int s : socks) {
                char b;
                if (recv(s, &b, 1, MSG_DONTWAIT) == 0)
                    n++;
            }
            return n;
        };
        say(p[1], "closed at once " + std::to_string(closed()) + "\n");
        /* Then the helper stops waiting for the rest. */
        eventually([&] { return closed() == static_cast<int>(socks.size()); }, 60);
        say(p[1], "closed later " + std::to_string(closed()) + "\n");
        _exit(0);
    }
    close(p[1]);
    close(go[0]);
    std::string line;
    for (int i = 0; i < 600 && line.find('\n') == std::string::npos; i++) {
        char buffer[64];
        struct pollfd pp = {p[0], POLLIN, 0};
        if (poll(&pp, 1, 100) > 0) {
            ssize_t n = read(p[0], buffer, sizeof buffer);
            if (n <= 0)
                break;
            line.append(buffer, static_cast<size_t>(n));
        }
    }
    EXPECT_EQ("opened 100\n", line);
    EXPECT_EQ(admitted(), ask(service.socket(), {"/dev/rdisk7", "check"}));
    say(go[1], "g");
    close(go[1]);
    std::string rest;
    EXPECT_TRUE(read_all(p[0], &rest, 120));
    close(p[0]);
    kill(idle, SIGKILL);
    int status;
    waitpid(idle, &status, 0);
    /* All but eight were turned away at once; the eight went when they
     * had sent nothing for the request wait. */
    EXPECT_EQ("closed at once 92\nclosed later 100\n", rest) << service.log();
    /* 92 refusals, a few lines of log. */
    std::string log = service.log();
    size_t lines = 0;
    for (size_t at = log.find("connection refused"); at != std::string::npos;
         at = log.find("connection refused", at + 1))
        lines++;
    EXPECT_LE(lines, static_cast<size_t>(VESKAL_HELPER_REFUSALS_LOGGED)) << log;
    EXPECT_GE(lines, 1u) << log;

    /* The running request was not cut short by the wait for requests. */
    struct pollfd pr = {running, POLLIN, 0};
    EXPECT_EQ(0, poll(&pr, 1, 0));
    put_file(R + "/corvane-cancel", "");
    ASSERT_EQ(0, kill(child, SIGCONT));
    xpc_dictionary reply;
    EXPECT_EQ(0, xpc_receive(running, &reply, HELPER_REPLY_WAIT_MS));
    close(running);
    EXPECT_EQ(3, reply_of(reply).status) << reply_of(reply).err;
}

/* Links and odd files planted at a side file's name: each gets its
 * refusal, and nothing outside the peer's folder changes. */
TEST_F(HelperPeerTest, LinksPlantedAtASideFilesName)
{
    std::string blank = world_.image("blank.img", 8 * MiB);
    Loop loop(blank, "-r");
    NEED_LOOP(loop);
    world_.add_disk("disk8", loop.path(), true);
    Service service(world_, config());
    NEED_SERVICE(service);
    const std::string R = world_.root();
    const std::string outside = world_.dir() + "/outside";
    put_file(outside, "root's own file");
    chmod(outside.c_str(), 0644);

    ASSERT_EQ(0, symlink(outside.c_str(), (R + "/corvane-symlink").c_str()));
    ASSERT_EQ(0, link(outside.c_str(), (R + "/corvane-hardlink").c_str()));
    ASSERT_EQ(0, mkfifo((R + "/corvane-fifo").c_str(), 0600));
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err;   /* its start */
    };
    const std::vector<Case> cases = {
        /* The helper lets a link through (the run never follows one). */
        {{"/dev/rdisk8", "carve", R + "/corvane-symlink"}, 1, "veskal: "},
        {{"/dev/rdisk8", "carve-read", "0", "512", R + "/corvane-symlink"}, 1, "veskal: "},
        {{"--progress", R + "/corvane-symlink", "/dev/rdisk8", "carve", R + "/corvane-list"}, 0, ""},
        /* A second name or a FIFO is turned away by the helper. */
        {{"/dev/rdisk8", "carve", R + "/corvane-hardlink"}, -1, NOT_ACCEPTED},
        {{"/dev/rdisk8", "carve", R + "/corvane-fifo"}, -1, NOT_ACCEPTED},
    };
    for (const Case &c : cases) {
        HelperReply r = service.call(c.args);
        ASSERT_TRUE(r.got) << c.args.back() << service.log();
        EXPECT_EQ(c.status, r.status) << c.args.back() << ": " << r.err;
        EXPECT_EQ(c.err, r.err.substr(0, c.err.size())) << c.args.back();
        EXPECT_EQ("root's own file", read_file(outside));
    }
    struct stat st;
    ASSERT_EQ(0, lstat((R + "/corvane-hardlink").c_str(), &st));
    EXPECT_EQ(2u, st.st_nlink);
    /* The progress file replaced the link at its name; the list is root's
     * (the peer's), mode 0600. */
    ASSERT_EQ(0, lstat((R + "/corvane-symlink").c_str(), &st));
    EXPECT_TRUE(S_ISREG(st.st_mode));
    ASSERT_EQ(0, lstat((R + "/corvane-list").c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 07777);
    EXPECT_EQ(0u, st.st_uid);
}

/* The writer itself, for a link swapped in after the helper looked: every
 * check is made on the open descriptor, and nothing is cut before it. */
TEST_F(HelperPeerTest, TheWriterChecksWhatItOpened)
{
    const std::string dir = user_root(world_, NOBODY);
    ASSERT_FALSE(dir.empty());
    const std::string outside = world_.dir() + "/outside";
    put_file(outside, "root's own file");
    auto owned = [&](const std::string &name, const std::string &content, uid_t uid) {
        put_file(dir + "/" + name, content);
        return chown((dir + "/" + name).c_str(), uid, uid) == 0;
    };
    ASSERT_TRUE(owned("mine", "old content", NOBODY));
    ASSERT_TRUE(owned("roots", "root's content", 0));
    ASSERT_EQ(0, link(outside.c_str(), (dir + "/hardlink").c_str()));
    ASSERT_EQ(0, symlink(outside.c_str(), (dir + "/symlink").c_str()));
    ASSERT_EQ(0, mkfifo((dir + "/fifo").c_str(), 0600));

    ASSERT_EQ(0, setenv(VESKAL_SIDE_OWNER_VARIABLE, "65534:65534", 1));
    struct Case {
        const char *name;
        int result;           /* 0: opened */
        std::string after;    /* the file's content afterwards */
    };
    const std::vector<Case> cases = {
        {"new", 0, ""},
        {"mine", 0, ""},
        {"roots", NTFS_EACCES, "root's content"},
        {"hardlink", NTFS_EMLINK, "root's own file"},
        {"symlink", NTFS_ELOOP, "root's own file"},
        {"fifo", NTFS_ENXIO, ""}, /* opened without waiting for a reader, and refused */
    };
    for (const Case &c : cases) {
        const std::string path = dir + "/" + c.name;
        int fd = veskal_side_open(path.c_str());
        if (c.result == 0) {
            ASSERT_GE(fd, 0) << c.name;
            struct stat st;
            ASSERT_EQ(0, fstat(fd, &st));
            EXPECT_EQ(NOBODY, st.st_uid) << c.name;
            EXPECT_EQ(0600u, st.st_mode & 07777) << c.name;
            close(fd);
        } else {
            EXPECT_EQ(c.result, fd) << c.name;
        }
        if (std::string(c.name) != "fifo") {
            EXPECT_EQ(c.after, read_file(path)) << c.name;
        }
    }
    EXPECT_EQ("root's own file", read_file(outside));

    /* Lists and copies go through it too. */
    FILE *list = veskal_open_list((dir + "/hardlink").c_str());
    EXPECT_EQ(nullptr, list);
    if (list)
        fclose(list);
    veskal_output output;
    EXPECT_EQ(NTFS_EMLINK, veskal_output_open(&output, (dir + "/hardlink").c_str()));
    /* A replaced file (progress, map) is the owner's as well. */
    EXPECT_EQ(0, veskal_side_replace((dir + "/progress").c_str(), "0.5000\n", 7));
    struct stat st;
    ASSERT_EQ(0, lstat((dir + "/progress").c_str(), &st));
    EXPECT_EQ(NOBODY, st.st_uid);
    EXPECT_EQ(0600u, st.st_mode & 07777);
    EXPECT_EQ("root's own file", read_file(outside));
    unsetenv(VESKAL_SIDE_OWNER_VARIABLE);
}

TEST_F(HelperPeerTest, ASocketLeftBehindNeverStopsTheNextStart)
{
    /* A helper killed outright leaves its socket; the next one replaces it. */
    {
        Service first(world_, config());
        NEED_SERVICE(first);
        kill(first.pid(), SIGKILL);
        EXPECT_EQ(0x80 + SIGKILL, first.wait_exit());
    }
    ASSERT_TRUE(exists(world_.dir() + "/helper.sock"));
    Service second(world_, config("idle-exit = 0.3\nidle-check = 0.05\nrequest-wait = 600\n"));
    NEED_SERVICE(second);
    EXPECT_EQ(admitted(), ask(second.socket(), {"/dev/rdisk7", "check"}));
    /* One that still serves is not taken over. A connection it has greeted
     * keeps it serving, however slowly the next one starts. */
    struct sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    ASSERT_LT(second.socket().size(), sizeof addr.sun_path);
    std::memcpy(addr.sun_path, second.socket().c_str(), second.socket().size() + 1);
    const int held = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(held, 0);
    ASSERT_EQ(0, connect(held, reinterpret_cast<struct sockaddr *>(&addr), sizeof addr));
    char greeting[256];
    ASSERT_GT(read(held, greeting, sizeof greeting), 0);
    Service third(world_, config());
    EXPECT_EQ(1, third.wait_exit());
    EXPECT_NE(std::string::npos, third.log().find("Address already in use")) << third.log();
    /* Ending by itself, the helper takes its socket with it. */
    close(held);
    EXPECT_EQ(0, second.wait_exit());
    EXPECT_FALSE(exists(world_.dir() + "/helper.sock"));
}

TEST_F(HelperPeerTest, StartedWithoutItsSocketsFolderItMakesIt)
{
    /* Started directly after a reboot, /run/corvane is gone. */
    const std::string folder = world_.dir() + "/run-corvane";
    const std::string socket = folder + "/helper.sock";
    Service service(world_, config("socket = " + socket + "\n"));
    ASSERT_TRUE(eventually([&] { return service.log().find("serving " + socket + "\n") != std::string::npos; }))
        << service.log();
    struct stat st;
    ASSERT_EQ(0, lstat(folder.c_str(), &st));
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(0u, st.st_uid);
    EXPECT_EQ(0755u, st.st_mode & 07777);
    ASSERT_EQ(0, lstat(socket.c_str(), &st));
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
}

} // namespace

namespace {

/* The identity taken at accept holds for that process only. */
TEST(HelperPeerIdentity, TheProcessTakenAtAcceptAndNoOther)
{
    pid_t pid = fork();
    if (pid == 0) {
        pause();
        _exit(0);
    }
    ASSERT_GT(pid, 0);
    int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    const unsigned long long start = peer_start_time(pid);
    EXPECT_NE(0ull, start);
    if (pidfd >= 0) {
        EXPECT_EQ(pid, peer_pidfd_pid(pidfd));
        EXPECT_TRUE(peer_same_process(pid, pidfd, start));
        /* A pidfd of another process does not stand for this one. */
        EXPECT_FALSE(peer_same_process(getpid(), pidfd, peer_start_time(getpid())));
    }
    EXPECT_TRUE(peer_same_process(pid, -1, start));
    EXPECT_FALSE(peer_same_process(pid, -1, start + 1));
    EXPECT_FALSE(peer_same_process(pid, -1, 0));
    kill(pid, SIGKILL);
    int status;
    waitpid(pid, &status, 0);
    EXPECT_FALSE(peer_same_process(pid, -1, start));
    if (pidfd >= 0) {
        EXPECT_FALSE(peer_same_process(pid, pidfd, start));
        EXPECT_EQ(-1, peer_pidfd_pid(pidfd));
        close(pidfd);
    }

    /* The tools' group counts among the supplementary groups too. */
    peer_requirement req;
    req.has_gid = true;
    req.app_gid = TOOLS;
    req.app_binary = "/proc/self/exe";
    peer_identity who;
    who.pid = getpid();
    who.uid = NOBODY;
    who.gid = NOBODY;
    ASSERT_EQ(0, peer_read_exe(who.pid, &who));
    EXPECT_FALSE(peer_satisfies(who, req));
    who.groups = {100, TOOLS};
    EXPECT_TRUE(peer_satisfies(who, req));
}

} // namespace
