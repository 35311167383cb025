/*
 * helper_support.h -- what the helper's tests share: requests and replies,
 * a temporary world for an in-process helper (its private folder, disk
 * lists and a stand-in child program), and serving one request through
 * the in-memory connection.
 */
#ifndef CORVANE_TEST_VESKAL_HELPER_SUPPORT_H
#define CORVANE_TEST_VESKAL_HELPER_SUPPORT_H

#include "harness.h"
#include "image.h"
#include "ntfs_image.h"
#include "veskal_helper.h"
#include "xpc.h"

#include <gtest/gtest.h>

#include <ostream>

#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

/* The request the application sends for an argument list ("n", "a0" ...). */
xpc_dictionary helper_request(const std::vector<std::string> &args);

struct HelperReply {
    bool got = false;      /* a reply came */
    int64_t status = 0;
    std::string out;
    std::string err;
    bool operator==(const HelperReply &o) const
    {
        return got == o.got && status == o.status && out == o.out && err == o.err;
    }
};
/* How a failed comparison shows a reply. */
void PrintTo(const HelperReply &r, std::ostream *os);
HelperReply reply_of(const xpc_dictionary &d);
/* A refusal as the helper words it. */
HelperReply refusal(const std::string &err);

/* The helper's refusal texts. */
extern const char *const NOT_ACCEPTED;
extern const char *const NO_IMAGE;
extern const char *const NO_SECRET;
std::string internal_disk(const std::string &given);

/*
 * A temporary world: the peer's private folder (run-<uid>, mode 0700),
 * the names list and the external list (root-owned, so only for root),
 * and a stand-in child program. The stand-in, a shell script, acts by the
 * command word it is given:
 *   check          prints its arguments, one per line
 *   fragmentation  prints 1 MiB of "x"
 *   defrag         writes "started" into the file after --progress, then
 *                  waits; SIGTERM makes it exit 3 (after 60 s it gives up
 *                  with 4)
 *   repair         ends by SIGKILL
 *   wipe           prints "failed" on standard error and exits 7
 *   bitlocker-key  prints what descriptor 4 holds
 *   clone          prints what descriptor 3 holds
 *   resize-min     prints the targets of its open descriptors
 */
class HelperWorld {
public:
    HelperWorld();
    const std::string &dir() const { return tmp_.path(); }
    /* The peer's private folder and a path in it. */
    std::string root() const;
    std::string temp(const std::string &name) const { return root() + "/" + name; }
    /* Names bare ("disk7") as path, taken as external or not. */
    void add_disk(const std::string &bare, const std::string &path, bool external);
    /* A new sparse image file of size bytes. */
    std::string image(const std::string &name, uint64_t size) const;
    std::string stand_in() const { return tmp_.file("stand-in"); }
    /* The configuration of a helper in this world (the real sysfs). */
    veskal_helper_config config() const;

private:
    void write_lists() const;
    TempDir tmp_;
    std::vector<std::pair<std::string, std::string>> names_;
    std::vector<std::string> external_;
};

/* The peer the in-process tests play: this process, as its own user. */
xpc_peer self_peer();

/* Serves one request in this process through the in-memory connection. */
HelperReply serve_once(veskal_helper *h, const xpc_dictionary &request, const xpc_peer &peer = self_peer());
HelperReply serve_args(veskal_helper *h, const std::vector<std::string> &args);

/* ---- the helper as a service, on loop devices ------------------------------------ */

/* Waits (bounded, polling) until done() holds. */
template <typename F> inline bool eventually(F done, double seconds = 60)
{
    for (int i = 0; i < static_cast<int>(seconds * 100); i++) {
        if (done())
            return true;
        usleep(10000);
    }
    return done();
}

inline std::string self_exe()
{
    char buffer[4096];
    ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : "";
}

#define NEED_ROOT()                                                          \
    do {                                                                     \
        if (geteuid() != 0)                                                  \
            GTEST_SKIP() << "the helper runs as root and trusts root-owned lists only"; \
    } while (0)

using Loop = LoopDevice;

/* A child process of pid (of any of its threads: the helper's running
 * veskal), or -1. */
pid_t child_of(pid_t pid);

/* How long a test waits for the helper's reply before it gives up. */
const int HELPER_REPLY_WAIT_MS = 300000;

/*
 * The built veskal started by hand as the helper of a world. Its polkit is
 * the one on the bus that $DBUS_SYSTEM_BUS_ADDRESS in env names; without
 * one, a bus that is not there (so only root is served).
 */
class Service {
public:
    explicit Service(HelperWorld &world, const std::string &extra = "", const std::string &exe = veskal_binary(),
                     const std::string &app = self_exe(), const std::vector<std::string> &env = {})
        : log_(world.dir() + "/helper-" + std::to_string(++count_) + ".log")
    {
        socket_ = world.dir() + "/helper.sock";
        config_ = world.dir() + "/helper-" + std::to_string(count_) + ".conf";
        put_file(config_, "# a helper for the tests\n"
                          "socket = " + socket_ + "\n"
                          "app-binary = " + app + "\n"
                          "temp-root = " + world.dir() + "/run-%u\n"
                          "names-list = " + world.dir() + "/names\n"
                          "external-list = " + world.dir() + "/external\n" + extra);
        chmod(config_.c_str(), 0644);
        /* A socket file left there stays: the helper replaces it. */

        std::vector<std::string> env_text;
        for (char **e = environ; *e; e++)
            if (std::strncmp(*e, "XPC_SERVICE_NAME=", 17) != 0 && std::strncmp(*e, "CORVANE_HELPER_CONFIG=", 22) != 0 &&
                std::strncmp(*e, "DBUS_SYSTEM_BUS_ADDRESS=", 24) != 0)
                env_text.push_back(*e);
        env_text.push_back("XPC_SERVICE_NAME=ca.tevo.corvane.helper");
        env_text.push_back("CORVANE_HELPER_CONFIG=" + config_);
        bool bus = false;
        for (const std::string &e : env) {
            env_text.push_back(e);
            bus = bus || e.compare(0, 24, "DBUS_SYSTEM_BUS_ADDRESS=") == 0;
        }
        if (!bus)
            env_text.push_back("DBUS_SYSTEM_BUS_ADDRESS=unix:path=" + world.dir() + "/no-bus");
        std::vector<char *> envp;
        for (std::string &s : env_text)
            envp.push_back(s.data());
        envp.push_back(nullptr);
        std::string program = exe;
        char *argv[] = {program.data(), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, log_.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, envp.data()) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Service()
    {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            int status;
            waitpid(pid_, &status, 0);
        }
    }
    Service(const Service &) = delete;
    Service &operator=(const Service &) = delete;

    /* Ready to take connections (it says it serves its socket); false
     * when it ended. */
    bool ready()
    {
        auto serving = [&] { return log().find("veskal helper: serving " + socket_ + "\n") != std::string::npos; };
        return pid_ > 0 && eventually([&] { return serving() || exited(); }) && !exited();
    }
    pid_t pid() const { return pid_; }
    bool exited()
    {
        if (pid_ <= 0)
            return true;
        int status;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 0x80 + WTERMSIG(status);
            return true;
        }
        return false;
    }
    /* The exit status once the service ended by itself, or -1. */
    int wait_exit(double seconds = 60)
    {
        return eventually([&] { return exited(); }, seconds) ? exit_status_ : -1;
    }
    HelperReply call(const xpc_dictionary &request)
    {
        int sock = send(request);
        if (sock < 0)
            return HelperReply();
        xpc_dictionary reply;
        int rc = xpc_receive(sock, &reply, HELPER_REPLY_WAIT_MS);
        close(sock);
        return rc == 0 ? reply_of(reply) : HelperReply();
    }
    HelperReply call(const std::vector<std::string> &args) { return call(helper_request(args)); }
    /* A connection with the request sent, left open. */
    int send(const xpc_dictionary &request)
    {
        int sock = xpc_connect(socket_);
        if (sock >= 0 && xpc_send_request(sock, request, HELPER_REPLY_WAIT_MS) != 0) {
            close(sock);
            return -1;
        }
        return sock;
    }
    std::string log() const { return read_file(log_); }
    const std::string &socket() const { return socket_; }

private:
    std::string log_, socket_, config_;
    pid_t pid_ = -1;
    int exit_status_ = -1;
    static inline int count_ = 0;
};


#define NEED_SERVICE(service)                                                    \
    do {                                                                         \
        ASSERT_TRUE((service).ready()) << "the helper did not start:\n" << (service).log(); \
    } while (0)

#endif
