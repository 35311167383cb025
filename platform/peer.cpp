/*
 * peer.cpp -- the helper's peer requirement.
 */
#include "peer.h"

#include <cerrno>
#include <cstdlib>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <vector>

namespace {

bool parse_id(const std::string &text, unsigned long *out)
{
    if (text.empty() || text.size() > 10)
        return false;
    for (char c : text)
        if (c < '0' || c > '9')
            return false;
    *out = std::strtoul(text.c_str(), nullptr, 10);
    return *out < 0xFFFFFFFFul;
}

} // namespace

int peer_read_exe(pid_t pid, peer_identity *who, const std::string &proc_root)
{
    who->exe_known = false;
    if (pid <= 0)
        return -ESRCH;
    std::string link = proc_root + "/" + std::to_string(pid) + "/exe";
    struct stat st;
    if (stat(link.c_str(), &st) != 0)
        return -errno;
    who->exe_dev = st.st_dev;
    who->exe_ino = st.st_ino;
    who->exe_known = true;
    return 0;
}

bool peer_satisfies(const peer_identity &who, const peer_requirement &req, std::string *why)
{
    bool user_ok = who.uid == 0 || (req.has_uid && who.uid == req.app_uid) || (req.has_gid && who.gid == req.app_gid);
    if (!user_ok) {
        if (why)
            *why = "user " + std::to_string(who.uid) + " is neither root nor the application's";
        return false;
    }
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
    if (parse_id(text, &n)) {
        *out = static_cast<uid_t>(n);
        return true;
    }
    std::vector<char> buffer(16384);
    struct passwd pw, *found = nullptr;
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
