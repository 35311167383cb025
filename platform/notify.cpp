/*
 * notify.cpp -- named states as files in a folder private to the user.
 */
#include "notify.h"

#include "fd_io.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

// Keeps each named value as a small file in one folder and turns inotify events on that folder
// into handler calls. Registering checks the name, opens the folder on first need and hands out a
// token; set_state and get_state turn the token back into the name and work on that file. A post
// opens and closes the file, and dispatch picks up the resulting event. lock_ guards the
// descriptors, the tokens and the counters, but value files are read and written, and handlers
// run, outside it.
bool notify_name_is_valid(const std::string &name)
{
    if (name.empty() || name.size() > 200 || name[0] == '.')
        return false;
    for (char c : name)
        if (c <= 0x20 || c >= 0x7F || c == '/')
            return false;
    return true;
}

linux_notify_center::linux_notify_center(std::string folder) : folder_(std::move(folder)) {}

// Takes no lock, so no other thread may still be inside a call: set_state, get_state and post use
// copies of dir_fd_ after releasing lock_.
linux_notify_center::~linux_notify_center()
{
    if (inotify_fd_ >= 0)
        close(inotify_fd_);
    if (dir_fd_ >= 0)
        close(dir_fd_);
}

std::string linux_notify_center::default_folder()
{
    const char *xdg = getenv("XDG_RUNTIME_DIR");
    // A relative path would name a different folder in each working directory, so it is ignored.
    // "/run/user/1000" gives "/run/user/1000/corvane".
    if (xdg && xdg[0] == '/')
        return std::string(xdg) + "/corvane";
    const char *tmp = getenv("TMPDIR");
    std::string base = tmp && tmp[0] == '/' ? tmp : "/tmp";
    // Users may share the temporary folder, so the effective uid keeps them apart, as in
    // "/tmp/corvane-runtime-1000".
    return base + "/corvane-runtime-" + std::to_string(geteuid());
}

/* Opens the folder once, making it when missing, and insists that it is a
 * real folder of ours that no one else can enter. */
int linux_notify_center::open_folder_locked()
{
    if (dir_fd_ >= 0)
        return NOTIFY_OK;
    if (folder_.empty() || folder_[0] != '/')
        return NOTIFY_FAILED;
    if (mkdir(folder_.c_str(), 0700) != 0 && errno != EEXIST)
        return NOTIFY_FAILED;
    int fd = open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return NOTIFY_FAILED;
    struct stat st;
    // The checks read the open descriptor, so the folder judged here is the one openat uses later.
    // 077 covers group and others: mode 0750 leaves 050 and is refused, 0700 leaves 0.
    if (fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 077) != 0) {
        close(fd);
        return NOTIFY_FAILED;
    }
    dir_fd_ = fd;
    return NOTIFY_OK;
}

// The caller holds lock_, which is not recursive, so nothing here may lock it again. *token is
// written only on success.
int linux_notify_center::add_token_locked(const std::string &name, bool watch, notify_handler handler,
                                          int *token)
{
    if (!token)
        return NOTIFY_INVALID_TOKEN;
    if (!notify_name_is_valid(name))
        return NOTIFY_INVALID_NAME;
    int status = open_folder_locked();
    if (status != NOTIFY_OK)
        return status;
    // The first watcher creates the inotify descriptor, and its single watch on the folder serves
    // all names. It is stored only once the watch is in place, so after a failure the next
    // registration tries again.
    if (watch && inotify_fd_ < 0) {
        int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (fd < 0)
            return NOTIFY_FAILED;
        if (inotify_add_watch(fd, folder_.c_str(), IN_CLOSE_WRITE | IN_ONLYDIR) < 0) {
            close(fd);
            return NOTIFY_FAILED;
        }
        inotify_fd_ = fd;
    }
    // Tokens only count up, so a cancelled one is not handed out again; stopping at INT_MAX keeps
    // the increment from overflowing.
    if (next_token_ == INT_MAX)
        return NOTIFY_FAILED;
    int t = next_token_++;
    entry &e = tokens_[t];
    e.name = name;
    e.watch = watch;
    e.handler = std::move(handler);
    *token = t;
    return NOTIFY_OK;
}

int linux_notify_center::register_check(const std::string &name, int *token)
{
    std::lock_guard<std::mutex> guard(lock_);
    return add_token_locked(name, false, nullptr, token);
}

int linux_notify_center::register_watch(const std::string &name, notify_handler handler, int *token)
{
    std::lock_guard<std::mutex> guard(lock_);
    return add_token_locked(name, true, std::move(handler), token);
}

// Copies the name out, so the caller can go on using it even if another thread cancels the token
// meanwhile.
bool linux_notify_center::name_of(int token, std::string *name)
{
    std::lock_guard<std::mutex> guard(lock_);
    auto it = tokens_.find(token);
    if (it == tokens_.end())
        return false;
    *name = it->second.name;
    return true;
}

namespace {


/* The file's text as a value: decimal digits and an optional newline;
 * anything else (an empty file included) is 0. */
uint64_t parse_state(const char *buf, size_t n)
{
    if (n > 0 && buf[n - 1] == '\n')
        n--;
    // UINT64_MAX has 20 digits, so longer text cannot be a value.
    if (n == 0 || n > 20)
        return 0;
    uint64_t v = 0;
    for (size_t i = 0; i < n; i++) {
        if (buf[i] < '0' || buf[i] > '9')
            return 0;
        uint64_t d = static_cast<uint64_t>(buf[i] - '0');
        // Tests before multiplying, since v * 10 + d would wrap silently. For 18446744073709551616
        // the last step has v = 1844674407370955161 and d = 6, the limit is 1844674407370955160,
        // and the result is 0; with a final 5 it still fits.
        if (v > (UINT64_MAX - d) / 10)
            return 0;
        v = v * 10 + d;
    }
    return v;
}

} // namespace

int linux_notify_center::set_state(int token, uint64_t value)
{
    std::string name;
    // A registered token also proves that the folder is open, because registration fails
    // otherwise.
    if (!name_of(token, &name))
        return NOTIFY_INVALID_TOKEN;
    int dir;
    std::string temp;
    {
        std::lock_guard<std::mutex> guard(lock_);
        dir = dir_fd_;
        // Valid names cannot begin with a dot, so the close event of this temporary file matches
        // no watcher, and setting stays silent. The pid and the counter keep concurrent writers
        // apart.
        temp = "." + name + "." + std::to_string(getpid()) + "." + std::to_string(temp_counter_++);
    }
    int fd = openat(dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno == EEXIST) {
        /* left behind by an earlier process with our pid */
        unlinkat(dir, temp.c_str(), 0);
        fd = openat(dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    }
    if (fd < 0)
        return NOTIFY_FAILED;
    std::string text = std::to_string(value) + "\n";
    bool ok = fd_write_all(fd, text.data(), text.size()) == 0;
    // close comes first in the expression so that it runs even after a failed write.
    ok = close(fd) == 0 && ok;
    // The rename swaps the whole file at once, so a reader finds the old value or the new one, not
    // a partial text.
    if (!ok || renameat(dir, temp.c_str(), dir, name.c_str()) != 0) {
        unlinkat(dir, temp.c_str(), 0);
        return NOTIFY_FAILED;
    }
    return NOTIFY_OK;
}

int linux_notify_center::get_state(int token, uint64_t *value)
{
    std::string name;
    if (!value || !name_of(token, &name))
        return NOTIFY_INVALID_TOKEN;
    int dir;
    {
        std::lock_guard<std::mutex> guard(lock_);
        dir = dir_fd_;
    }
    *value = 0;
    // O_NONBLOCK keeps the open from hanging if the name turns out to be a FIFO; the type check
    // below then rejects it.
    int fd = openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT ? NOTIFY_OK : NOTIFY_FAILED;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return NOTIFY_OK; /* not one of our files: nothing set */
    }
    char buf[32];
    // A full buffer holds 32 bytes, more than the 21 of the longest value with its newline, and so
    // reads as 0. A negative result would become a huge size_t and end the same way.
    size_t n = static_cast<size_t>(fd_read_upto(fd, buf, sizeof buf));
    close(fd);
    *value = n < sizeof buf ? parse_state(buf, n) : 0;
    return NOTIFY_OK;
}

int linux_notify_center::post(const std::string &name)
{
    if (!notify_name_is_valid(name))
        return NOTIFY_INVALID_NAME;
    int dir;
    {
        // A post needs no token, so it may be the first call to open the folder.
        std::lock_guard<std::mutex> guard(lock_);
        int status = open_folder_locked();
        if (status != NOTIFY_OK)
            return status;
        dir = dir_fd_;
    }
    /* Opening for writing and closing changes nothing but tells inotify;
     * a name never set gets an empty file, which still reads as 0. */
    int fd = openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0)
        return NOTIFY_FAILED;
    close(fd);
    return NOTIFY_OK;
}

int linux_notify_center::cancel(int token)
{
    std::lock_guard<std::mutex> guard(lock_);
    return tokens_.erase(token) ? NOTIFY_OK : NOTIFY_INVALID_TOKEN;
}

int linux_notify_center::watch_fd()
{
    std::lock_guard<std::mutex> guard(lock_);
    return inotify_fd_;
}

int linux_notify_center::dispatch()
{
    std::vector<std::pair<int, notify_handler>> due;
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (inotify_fd_ < 0)
            return 0;
        std::set<std::string> posted;
        bool everything = false;
        alignas(struct inotify_event) char buf[4096];
        // Drains the non-blocking descriptor until read has nothing left; the set merges repeated
        // posts of a name into one.
        for (;;) {
            ssize_t n = read(inotify_fd_, buf, sizeof buf);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            for (char *p = buf; p < buf + n;) {
                auto *ev = reinterpret_cast<struct inotify_event *>(p);
                if (ev->mask & IN_Q_OVERFLOW)
                    everything = true; /* posts were lost: tell every watcher */
                else if ((ev->mask & IN_CLOSE_WRITE) && ev->len > 0)
                    posted.insert(std::string(ev->name));
                // Records vary in length: ev->len counts the padded name after the fixed header.
                p += sizeof(struct inotify_event) + ev->len;
            }
        }
        for (const auto &t : tokens_)
            if (t.second.watch && (everything || posted.count(t.second.name)))
                due.emplace_back(t.first, t.second.handler);
    }
    // The lock is released by now, so a handler may register, post or cancel. It runs from a copy,
    // even if an earlier handler in this round cancelled its token.
    for (auto &d : due)
        if (d.second)
            d.second(d.first);
    return static_cast<int>(due.size());
}

namespace {
std::atomic<notify_center *> installed_center{nullptr};
}

notify_center &notify_center_default()
{
    notify_center *c = installed_center.load();
    if (c)
        return *c;
    static linux_notify_center system_center(linux_notify_center::default_folder());
    return system_center;
}

// Stores only the pointer: the caller keeps ownership, and the object must outlive its use.
void notify_center_install(notify_center *center)
{
    installed_center.store(center);
}
