/*
 * peer.cpp -- the helper's peer requirement.
 */
#include "peer.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <vector>

namespace {

// Decides whether a peer process may be accepted, by its user or group and by the program file it
// runs. peer_read_exe records the device and inode of the running program in the identity, and
// must come before peer_satisfies, which compares them with the configured binary.
// peer_same_process guards against a process id that has passed to another process, using the
// start time and, when given, a pidfd. The lookup functions turn a number or a name into an id.
bool parse_id(const std::string &text, unsigned long *out)
{
    if (text.empty() || text.size() > 10)
        return false;
    for (char c : text)
        if (c < '0' || c > '9')
            return false;
    *out = std::strtoul(text.c_str(), nullptr, 10);
    // Excludes 4294967295, which as a 32-bit id is -1, the value system calls use for "no id".
    return *out < 0xFFFFFFFFul;
}

} // namespace

/* Field 22 of /proc/<pid>/stat. */
unsigned long long peer_start_time(pid_t pid)
{
    std::string path = "/proc/" + std::to_string(pid) + "/stat";
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    char text[1024];
    ssize_t n = read(fd, text, sizeof text - 1);
    close(fd);
    if (n <= 0)
        return 0;
    text[n] = 0;
    /* The name in parentheses may hold anything: count from its end. */
    const char *p = std::strrchr(text, ')');
    if (!p)
        return 0;
    p++;
    // p starts at the space before field 3 and each of the 19 rounds moves it one field on, ending
    // at the space before field 22.
    for (int field = 3; field < 22 && p; field++)
        p = std::strchr(p + 1, ' ');
    if (!p)
        return 0;
    return std::strtoull(p + 1, nullptr, 10);
}

/* The process id a pidfd stands for (its fdinfo "Pid:" line), or -1. */
pid_t peer_pidfd_pid(int pidfd)
{
    std::string path = "/proc/self/fdinfo/" + std::to_string(pidfd);
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    char text[4096];
    ssize_t n = read(fd, text, sizeof text - 1);
    close(fd);
    if (n <= 0)
        return -1;
    text[n] = 0;
    // The newline ties the match to the start of a line, and p + 5 skips it and "Pid:".
    const char *p = std::strstr(text, "\nPid:");
    if (!p)
        return -1;
    return static_cast<pid_t>(std::strtol(p + 5, nullptr, 10));
}


int peer_read_exe(pid_t pid, peer_identity *who, const std::string &proc_root)
{
    // Cleared first, so a failure cannot leave an earlier result looking valid.
    who->exe_known = false;
    if (pid <= 0)
        return -ESRCH;
    std::string link = proc_root + "/" + std::to_string(pid) + "/exe";
    struct stat st;
    // stat follows the link to the file being executed, so its identity counts and not its path.
    if (stat(link.c_str(), &st) != 0)
        return -errno;
    who->exe_dev = st.st_dev;
    who->exe_ino = st.st_ino;
    who->exe_known = true;
    return 0;
}

bool peer_same_process(pid_t pid, int pidfd, unsigned long long start_time)
{
    // 0 is what peer_start_time returns on failure; without this test two failed reads would
    // compare as equal.
    if (pid <= 0 || start_time == 0)
        return false;
    if (pidfd >= 0) {
        // Signal 0 delivers nothing and only tests whether the process can be signalled; an error
        // counts as a different process.
        if (syscall(SYS_pidfd_send_signal, pidfd, 0, nullptr, 0) != 0)
            return false;
        if (peer_pidfd_pid(pidfd) != pid)
            return false;
    }
    // A reused pid belongs to a process with another start time. Without a pidfd this comparison
    // alone decides.
    return peer_start_time(pid) == start_time;
}

bool peer_satisfies(const peer_identity &who, const peer_requirement &req, std::string *why)
{
    // The primary and the supplementary groups count alike, but only when has_gid says a group is
    // configured.
    bool in_group = req.has_gid && who.gid == req.app_gid;
    for (gid_t g : who.groups)
        in_group = in_group || (req.has_gid && g == req.app_gid);
    bool user_ok = who.uid == 0 || (req.has_uid && who.uid == req.app_uid) || in_group;
    if (!user_ok) {
        if (why)
            *why = "user " + std::to_string(who.uid) + " is neither root nor the application's";
        return false;
    }
    // Being root satisfies only the user test; the program must match as well. The path is looked
    // up on each call, so after the binary is replaced by a new file, a process still running the
    // old one is refused.
    struct stat st;
    if (req.app_binary.empty() || stat(req.app_binary.c_str(), &st) != 0) {
        if (why)
            *why = "the application's binary is not configured or not there";
        return false;
    }
    if (!who.exe_known || who.exe_dev != st.st_dev || who.exe_ino != st.st_ino) {
        if (why)
            *why = "process " + std::to_string(who.pid) + " does not run the application's binary";
        return false;
    }
    return true;
}

bool peer_lookup_user(const std::string &text, uid_t *out)
{
    unsigned long n;
    // Digits are taken as an id without asking the user database, so the id need not exist there,
    // and an all-digit login name is read as a number.
    if (parse_id(text, &n)) {
        *out = static_cast<uid_t>(n);
        return true;
    }
    std::vector<char> buffer(16384);
    struct passwd pw, *found = nullptr;
    // A missing user gives a return of 0 with found left null, so both are tested.
    if (getpwnam_r(text.c_str(), &pw, buffer.data(), buffer.size(), &found) != 0 || !found)
        return false;
    *out = found->pw_uid;
    return true;
}

bool peer_lookup_group(const std::string &text, gid_t *out)
{
    unsigned long n;
    if (parse_id(text, &n)) {
        *out = static_cast<gid_t>(n);
        return true;
    }
    std::vector<char> buffer(16384);
    struct group gr, *found = nullptr;
    if (getgrnam_r(text.c_str(), &gr, buffer.data(), buffer.size(), &found) != 0 || !found)
        return false;
    *out = found->gr_gid;
    return true;
}
