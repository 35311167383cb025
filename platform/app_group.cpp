/*
 * app_group.cpp -- the shared container as a private folder of the user.
 */
#include "app_group.h"

#include "fd_io.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <mutex>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

// Keeps small named files in one private folder per group, with an in-memory twin that answers in
// the same way. Callers get a container from app_group_default(); the exists, read, write and
// remove calls check the name, then open and verify the folder through open_folder() and work
// relative to that descriptor. Writes go to a temporary file that is renamed over the target, so
// readers see whole content. An installed container replaces the default for every group.
bool app_group_file_name_is_valid(const std::string &name)
{
    // 200 leaves room for the temporary name in write_file(): 200 + 3 dots + a pid of up to 10
    // digits + a counter of up to 20 makes 233, within the 255-byte limit on Linux file names.
    if (name.empty() || name == "." || name == ".." || name.size() > 200)
        return false;
    for (char c : name)
        if (c == '/' || c == 0)
            return false;
    return true;
}

linux_app_group_container::linux_app_group_container(std::string folder) : folder_(std::move(folder)) {}

std::string linux_app_group_container::default_folder(const std::string &group)
{
    if (!app_group_file_name_is_valid(group))
        return "";
    std::string config;
    const char *xdg = getenv("XDG_CONFIG_HOME");
    const char *home = getenv("HOME");
    // A relative XDG_CONFIG_HOME or HOME is ignored, as it would make the folder depend on the
    // working directory. With only HOME=/home/u set and group "g" the result is
    // /home/u/.config/corvane/g.
    if (xdg && xdg[0] == '/') {
        config = xdg;
    } else if (home && home[0] == '/') {
        config = std::string(home) + "/.config";
    } else {
        struct passwd pw, *found = nullptr;
        char buf[4096];
        // Last resort: the home folder in the user database for the effective uid, the same uid
        // that open_folder() demands as the owner.
        if (getpwuid_r(geteuid(), &pw, buf, sizeof buf, &found) != 0 || !found || !pw.pw_dir ||
            pw.pw_dir[0] != '/')
            return "";
        config = std::string(pw.pw_dir) + "/.config";
    }
    return config + "/corvane/" + group;
}

namespace {

/* mkdir -p, new folders 0700. */
int make_folders(const std::string &path)
{
    // Cuts at each slash after the root: "/a/b" makes "/a", then "/a/b". EEXIST is accepted even
    // for something that is no folder; the next mkdir() or the open in open_folder() rejects that.
    for (size_t at = 1; at <= path.size(); at++) {
        if (at < path.size() && path[at] != '/')
            continue;
        std::string part = path.substr(0, at);
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
            return -errno;
    }
    return 0;
}


} // namespace

/* The container folder, when it is a real folder of ours that others cannot write. */
int linux_app_group_container::open_folder(bool create, int *fd)
{
    if (folder_.empty() || folder_[0] != '/')
        return -ENODEV;
    if (create) {
        int r = make_folders(folder_);
        if (r != 0)
            return r;
    }
    // A link or a non-folder in the last place is reported as -EACCES, which keeps it apart from
    // -ENOENT for a container not made yet.
    int d = open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (d < 0)
        return errno == ENOENT ? -ENOENT : errno == ELOOP || errno == ENOTDIR ? -EACCES : -errno;
    struct stat st;
    // Checked on the open descriptor, so the folder examined is the one used afterwards. 022 is
    // write permission for group and others: 0755 passes, 0775 does not.
    if (fstat(d, &st) != 0 || st.st_uid != geteuid() || (st.st_mode & 022) != 0) {
        close(d);
        return -EACCES;
    }
    *fd = d;
    return 0;
}

bool linux_app_group_container::available()
{
    return !folder_.empty() && folder_[0] == '/';
}

std::string linux_app_group_container::file_path(const std::string &name)
{
    return available() ? folder_ + "/" + name : "";
}

bool linux_app_group_container::file_exists(const std::string &name)
{
    int d;
    if (!app_group_file_name_is_valid(name) || open_folder(false, &d) != 0)
        return false;
    struct stat st;
    bool found = fstatat(d, name.c_str(), &st, 0) == 0;
    close(d);
    return found;
}

int linux_app_group_container::read_file(const std::string &name, std::vector<uint8_t> *out)
{
    if (!out || !app_group_file_name_is_valid(name))
        return -EINVAL;
    int d, r = open_folder(false, &d);
    if (r != 0)
        return r;
    // O_NONBLOCK keeps a FIFO of this name from blocking the open; the regular-file test below
    // then refuses it.
    int fd = openat(d, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    r = fd < 0 ? -errno : 0;
    close(d);
    if (fd < 0)
        return r;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return -EINVAL;
    }
    if (static_cast<uint64_t>(st.st_size) > APP_GROUP_MAX_FILE) {
        close(fd);
        return -EFBIG;
    }
    std::vector<uint8_t> data;
    uint8_t buf[65536];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            r = -errno;
            close(fd);
            return r;
        }
        if (n == 0)
            break;
        // The file may have grown since fstat(), so the limit is kept while reading too. *out is
        // assigned only after a full read and stays as it was on failure.
        if (data.size() + static_cast<size_t>(n) > APP_GROUP_MAX_FILE) {
            close(fd);
            return -EFBIG;
        }
        data.insert(data.end(), buf, buf + n);
    }
    close(fd);
    *out = std::move(data);
    return 0;
}

int linux_app_group_container::write_file(const std::string &name, const std::vector<uint8_t> &data)
{
    if (!app_group_file_name_is_valid(name))
        return -EINVAL;
    int d, r = open_folder(true, &d);
    if (r != 0)
        return r;
    // The pid keeps processes apart and the counter keeps this container's own writes apart, as in
    // ".state.1234.0".
    std::string temp = "." + name + "." + std::to_string(getpid()) + "." + std::to_string(temp_counter_++);
    int fd = openat(d, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    // An earlier process with the same pid may have left this name behind; remove it and try once
    // more.
    if (fd < 0 && errno == EEXIST) {
        unlinkat(d, temp.c_str(), 0);
        fd = openat(d, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    }
    if (fd < 0) {
        r = -errno;
        close(d);
        return r;
    }
    // Synced before the rename, so that after a crash the name does not lead to unwritten content.
    bool ok = fd_write_all(fd, data.data(), data.size()) == 0 && fsync(fd) == 0;
    r = ok ? 0 : errno ? -errno : -EIO;
    if (close(fd) != 0 && ok) {
        ok = false;
        r = -errno;
    }
    if (ok && renameat(d, temp.c_str(), d, name.c_str()) != 0) {
        ok = false;
        r = -errno;
    }
    // Syncing the folder makes the rename itself last; its result does not change the answer.
    if (!ok)
        unlinkat(d, temp.c_str(), 0);
    else
        fsync(d);
    close(d);
    return ok ? 0 : (r ? r : -EIO);
}

int linux_app_group_container::remove_file(const std::string &name)
{
    if (!app_group_file_name_is_valid(name))
        return -EINVAL;
    int d, r = open_folder(false, &d);
    if (r != 0)
        return r;
    r = unlinkat(d, name.c_str(), 0) == 0 ? 0 : -errno;
    close(d);
    return r;
}

/* ---- in-memory twin ---------------------------------------------------- */

bool memory_app_group_container::available()
{
    return is_available;
}

std::string memory_app_group_container::file_path(const std::string &name)
{
    return is_available ? "memory:/" + name : "";
}

bool memory_app_group_container::file_exists(const std::string &name)
{
    return is_available && files.count(name) != 0;
}

int memory_app_group_container::read_file(const std::string &name, std::vector<uint8_t> *out)
{
    if (!out || !app_group_file_name_is_valid(name))
        return -EINVAL;
    if (!is_available)
        return -ENODEV;
    auto it = files.find(name);
    if (it == files.end())
        return -ENOENT;
    // Writes take any size in the twin; the limit shows up on reading.
    if (it->second.size() > APP_GROUP_MAX_FILE)
        return -EFBIG;
    *out = it->second;
    return 0;
}

int memory_app_group_container::write_file(const std::string &name, const std::vector<uint8_t> &data)
{
    if (!app_group_file_name_is_valid(name))
        return -EINVAL;
    if (!is_available)
        return -ENODEV;
    if (write_error)
        return write_error;
    files[name] = data;
    writes[name]++;
    return 0;
}

int memory_app_group_container::remove_file(const std::string &name)
{
    if (!app_group_file_name_is_valid(name))
        return -EINVAL;
    if (!is_available)
        return -ENODEV;
    if (remove_error)
        return remove_error;
    return files.erase(name) ? 0 : -ENOENT;
}

/* ---- process default --------------------------------------------------- */

namespace {
std::atomic<app_group_container *> installed_container{nullptr};
std::mutex defaults_lock;
std::map<std::string, std::unique_ptr<linux_app_group_container>> defaults;
} // namespace

app_group_container &app_group_default(const std::string &group)
{
    app_group_container *c = installed_container.load();
    if (c)
        return *c;
    std::lock_guard<std::mutex> guard(defaults_lock);
    // Containers are never erased from the map and are held by pointer, so a returned reference
    // stays valid as other groups are added.
    auto &slot = defaults[group];
    if (!slot)
        slot.reset(new linux_app_group_container(linux_app_group_container::default_folder(group)));
    return *slot;
}

void app_group_install(app_group_container *container)
{
    // The pointer is not owned; the caller must keep the container alive while it is installed.
    installed_container.store(container);
}
