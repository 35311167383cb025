/*
 * fuse_support.h -- what the tests of real FUSE mounts share: whether FUSE
 * can be used here, the places a host uses, the built host serving an image
 * as our child, and reading back what a mount or a volume holds.
 */
#ifndef CORVANE_TEST_FUSE_SUPPORT_H
#define CORVANE_TEST_FUSE_SUPPORT_H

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
#include <sys/wait.h>

namespace fst {

inline std::string host_path()
{
    return std::string(CORVANE_BINARY_DIR) + "/bin/corvanefs";
}

inline bool fuse_usable(std::string *why)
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
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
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
            wait_child(pid_, 30000, nullptr);
        }
        if (errors_ >= 0)
            close(errors_);
    }
    bool mounted() const { return mounted_; }
    /* Unmounts and waits for the host (within_ms at most): its exit
     * status, or -1 when the mount stayed busy (it is then detached) or the
     * host did not end. */
    int unmount(int within_ms = 60000)
    {
        if (pid_ > 0) {
            bool unmounted = !is_mounted(mountpoint_) || unmount_fuse(mountpoint_);
            int rc = reap(within_ms);
            return unmounted ? rc : -1;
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
    /* Waits for the host (a minute at most: then it is stopped and the
     * answer is -1). */
    int reap(int within_ms = 60000)
    {
        int ws = 0;
        if (pid_ > 0)
            status_ = !wait_child(pid_, within_ms, &ws) ? -1 : WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
        pid_ = -1;
        return status_;
    }
    std::string mountpoint_;
    pid_t pid_ = -1;
    int errors_ = -1;
    int status_ = -1;
    bool mounted_ = false;
};

inline std::vector<std::string> list_dir(const std::string &path)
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

inline std::string slurp(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return "<unreadable>";
    std::ostringstream text; /* whole, not a character at a time: files of megabytes */
    text << in.rdbuf();
    return text.str();
}

/* Writes bytes into an existing file at an offset; the errno, 0 on success. */
inline int write_into(const std::string &path, off_t offset, const std::string &bytes)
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
inline ::testing::AssertionResult engine_check_ok(const std::string &img)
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

} // namespace fst

#endif
