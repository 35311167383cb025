/*
 * veskal_helper.cpp -- the privileged helper: the service loop, the peer
 * requirement at the door, and the handling of one request: restart test,
 * whitelist, external disks, side-file folders, image file, secret, the
 * child veskal and its reply.
 *
 * Threads: the main thread accepts connections and decides when the
 * service ends; each accepted connection gets its own thread, which reads
 * its request, runs the child and replies. One mutex guards the counters,
 * the child table and the disk cache; it is never held across a spawn or
 * a wait.
 *
 * When the service ends:
 *   - idle: no connection open, no request in flight, none waiting to be
 *     accepted, and the last activity idle-exit seconds ago (a helper that
 *     made its own socket has no idle end unless its configuration names
 *     one: nothing would start it again). A connection
 *     counts from the moment it is accepted, so a request that has arrived
 *     always gets its reply first;
 *   - after a restart reply (its executable changed): restart-delay
 *     seconds later, once every other request has finished and its child
 *     was reaped (requests that arrive meanwhile get the restart reply
 *     too);
 *   - SIGTERM or SIGINT: every child gets SIGTERM, and the service ends
 *     once their requests have replied.
 */
#include "veskal_helper.h"

#include "veskal.h"
#include "veskal_request_rule.h"
#include "veskal_sidefiles.h"
#include "veskal_whitelist.h"

#include "polkit.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <map>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char **environ;

struct child_slot {
    pid_t pid;                       /* 0: empty */
    const xpc_connection *conn;
};

struct veskal_helper {
    veskal_helper_config cfg;
    std::string exe_path;
    bool exe_from_proc = false;      /* the service: the children run /proc/self/exe's path */
    bool exe_known = false;
    struct stat exe_stat;

    std::mutex lock;
    std::condition_variable changed;
    int in_flight = 0;
    int connections = 0;             /* accepted and not yet closed (the service) */
    std::map<uid_t, int> connections_of; /* the same, per user */
    double refusals_since = 0;       /* refused connections: the current log window */
    int refusals_logged = 0;         /* lines written in it */
    int refusals_quiet = 0;          /* refusals not written in it */
    double last_activity = 0;
    child_slot slots[VESKAL_HELPER_SLOTS] = {};
    bool cache_valid = false;
    std::string cache_path;          /* "/dev/diskN..." as the product names it */
    std::string cache_device;        /* what it resolved to */
    double cache_time = 0;
    unsigned descriptions = 0;
    bool restart_pending = false;
    double restart_at = 0;
    int wake_fd = -1;                /* the service loop's eventfd: state it waits on changed */
};

namespace {

const char *const REFUSED_TEXT = VESKAL_REFUSED_TEXT;
const char IMAGE_TEXT[] = "veskal: the request names an image file but does not carry one";
const char SECRET_TEXT[] = "veskal: the request needs a password but does not carry one";
const char RESTART_TEXT[] = "corvane-helper-restart";
const int FIRST_FOLDER_FD = 5;       /* the side-file folders in the child */
const int HIGH_FD = 64;              /* descriptors handed to a child are moved up here first */
/* Longest name of a side file: the tool writes "<name>.info.tmp" beside a
 * map, and a name whose companion cannot be made is refused, not cut. */
const size_t SIDE_NAME_MAX = NAME_MAX - sizeof ".info.tmp" + 1;

double now_seconds()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

/* Tells the service loop (when there is one) to look at the state again;
 * called after each change it waits on, with or without the lock. */
void wake(const veskal_helper *h)
{
    if (h->wake_fd >= 0) {
        uint64_t one = 1;
        ssize_t n = write(h->wake_fd, &one, sizeof one);
        (void)n;
    }
}

void close_fd(int *fd)
{
    if (*fd >= 0)
        close(*fd);
    *fd = -1;
}

/* fd moved to HIGH_FD or above (close-on-exec), so that no descriptor the
 * child is given lands on a number another one is headed for. */
int move_high(int fd)
{
    if (fd < 0 || fd >= HIGH_FD)
        return fd;
    int high = fcntl(fd, F_DUPFD_CLOEXEC, HIGH_FD);
    close(fd);
    return high;
}

struct outcome {
    int64_t status = VESKAL_HELPER_REFUSED;
    std::string out;
    std::string err;
};

void refuse(outcome *o, const std::string &text)
{
    o->status = VESKAL_HELPER_REFUSED;
    o->out.clear();
    o->err = text;
}

std::string system_text(int e)
{
    return std::strerror(e);
}

/* The restart test: the executable is gone, or not the file it was. */
bool executable_changed(const veskal_helper *h)
{
    if (!h->exe_known || h->exe_path.empty())
        return true;
    struct stat now;
    if (stat(h->exe_path.c_str(), &now) != 0)
        return true;
    return now.st_ino != h->exe_stat.st_ino || now.st_mtim.tv_sec != h->exe_stat.st_mtim.tv_sec ||
           now.st_size != h->exe_stat.st_size;
}

bool current_executable(const veskal_helper *h, std::string *path)
{
    if (!h->exe_from_proc) {
        *path = h->exe_path;
        return !path->empty();
    }
    char buffer[4096];
    ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0 || n >= static_cast<ssize_t>(sizeof buffer - 1))
        return false;
    path->assign(buffer, static_cast<size_t>(n));
    return true;
}

/* The peer's private folder: the configured root with "%u" as its user id. */
std::string temp_root_for(const veskal_helper *h, uid_t uid)
{
    std::string root;
    const std::string &t = h->cfg.temp_root;
    for (size_t i = 0; i < t.size(); i++) {
        if (t[i] == '%' && i + 1 < t.size() && t[i + 1] == 'u') {
            root += std::to_string(uid);
            i++;
        } else {
            root += t[i];
        }
    }
    while (root.size() > 1 && root.back() == '/')
        root.pop_back();
    return root;
}

/* ---- the external-disk rule --------------------------------------------------- */

/* A whitelisted disk argument must name an external disk; *device is what
 * the child opens. */
bool external_disk(veskal_helper *h, const char *arg, std::string *device)
{
    const char *bare = std::strncmp(arg, "/dev/r", 6) == 0 ? arg + 6 : arg + 5;
    if (std::strlen(bare) > VESKAL_HELPER_DISK_NAME_MAX)
        return false;
    const std::string product = std::string("/dev/") + bare;
    const double began = now_seconds();
    disk_target target;
    if (disk_resolve(h->cfg.disks, bare, &target) != 0)
        return false;
    {
        std::lock_guard<std::mutex> guard(h->lock);
        if (h->cache_valid && h->cache_path == product && h->cache_device == target.device &&
            began - h->cache_time < h->cfg.disk_cache_time) {
            *device = target.device;
            return true;
        }
        h->descriptions++;
    }
    disk_description d;
    if (disk_describe(h->cfg.disks, target, &d) != 0 || !disk_is_external(d))
        return false;
    {
        std::lock_guard<std::mutex> guard(h->lock);
        h->cache_valid = true;
        h->cache_path = product;
        h->cache_device = target.device;
        h->cache_time = began;
    }
    *device = target.device;
    return true;
}

/* ---- side-file folders ------------------------------------------------------- */

/* A folder the peer alone may change. */
bool private_folder(int fd, uid_t uid)
{
    struct stat st;
    return fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == uid && (st.st_mode & 022) == 0;
}

/*
 * Opens the folder that holds path (inside root) one component at a time,
 * never through a link, each folder the peer's own; *name gets the last
 * component. An existing entry of that name must be a link (the child
 * never follows one) or a regular file with a single name. Answers the
 * folder's descriptor or -1.
 */
int open_side_folder(const std::string &root, uid_t uid, const char *path, std::string *name)
{
    int fd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return -1;
    if (!private_folder(fd, uid)) {
        close(fd);
        return -1;
    }
    const std::string rest(path + root.size() + 1);
    size_t start = 0;
    for (;;) {
        size_t slash = rest.find('/', start);
        if (slash == std::string::npos) {
            *name = rest.substr(start);
            break;
        }
        std::string component = rest.substr(start, slash - start);
        start = slash + 1;
        if (component.empty() || component == ".")
            continue;
        int next = openat(fd, component.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        close(fd);
        if (next < 0)
            return -1;
        fd = next;
        if (!private_folder(fd, uid)) {
            close(fd);
            return -1;
        }
    }
    struct stat st;
    bool ok = !name->empty() && name->size() <= SIDE_NAME_MAX;
    if (ok && fstatat(fd, name->c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
        ok = S_ISLNK(st.st_mode) || (S_ISREG(st.st_mode) && st.st_nlink == 1);
    else if (ok)
        ok = errno == ENOENT;
    if (!ok) {
        close(fd);
        return -1;
    }
    return fd;
}

/* ---- children ------------------------------------------------------------------ */

void stop_children_of(veskal_helper *h, const xpc_connection *conn)
{
    std::lock_guard<std::mutex> guard(h->lock);
    for (child_slot &s : h->slots)
        if (s.conn == conn && s.pid > 0)
            kill(s.pid, SIGTERM);
}

/* Everything one request holds; released by its destructor. */
struct request_run {
    int image = -1;
    int secret_read = -1;
    int out_read = -1, out_write = -1;
    int err_read = -1, err_write = -1;
    int folders[VESKAL_REQUEST_MAX_ARGS];
    int folder_count = 0;
    char *out = nullptr;
    char *err = nullptr;
    size_t out_length = 0, err_length = 0;

    request_run()
    {
        for (int &f : folders)
            f = -1;
    }
    ~request_run()
    {
        close_fd(&image);
        close_fd(&secret_read);
        close_fd(&out_read);
        close_fd(&out_write);
        close_fd(&err_read);
        close_fd(&err_write);
        for (int &f : folders)
            close_fd(&f);
        std::free(out);
        std::free(err);
    }
};

/* Reads what is there of one output pipe; false at its end. */
bool drain(int fd, char *buffer, size_t *length)
{
    char chunk[4096];
    ssize_t n;
    do
        n = read(fd, chunk, sizeof chunk);
    while (n < 0 && errno == EINTR);
    if (n <= 0)
        return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    size_t room = VESKAL_HELPER_OUTPUT_MAX - *length;
    size_t keep = static_cast<size_t>(n) < room ? static_cast<size_t>(n) : room;
    std::memcpy(buffer + *length, chunk, keep);
    *length += keep;
    return true;
}

/* Collects the child's output until both pipes end and the child has
 * exited; stops the child when the client goes away meanwhile. Answers the
 * wait status. */
int collect(veskal_helper *h, xpc_connection *conn, pid_t pid, request_run *r)
{
    bool watching = conn->watch_fd() >= 0;
    auto watch_event = [&](short revents) {
        if (revents && conn->peer_gone()) {
            stop_children_of(h, conn);
            watching = false;
        }
    };
    while (r->out_read >= 0 || r->err_read >= 0) {
        struct pollfd p[3] = {{r->out_read, POLLIN, 0}, {r->err_read, POLLIN, 0},
                              {watching ? conn->watch_fd() : -1, POLLIN, 0}};
        if (poll(p, 3, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (p[0].revents && !drain(r->out_read, r->out, &r->out_length))
            close_fd(&r->out_read);
        if (p[1].revents && !drain(r->err_read, r->err, &r->err_length))
            close_fd(&r->err_read);
        if (watching)
            watch_event(p[2].revents);
    }
    /* A child that closed its output early is still waited for, and still
     * stopped when the client goes. */
    int status = 0;
    for (;;) {
        pid_t w = waitpid(pid, &status, watching ? WNOHANG : 0);
        if (w == pid)
            break;
        if (w < 0) {
            if (errno == EINTR)
                continue;
            status = 0;
            break;
        }
        struct pollfd p = {conn->watch_fd(), POLLIN, 0};
        int n = poll(&p, 1, 100);
        if (n > 0)
            watch_event(p.revents);
    }
    return status;
}

/* The child: the program with the arguments after it, descriptors as the
 * header says. Answers 0 with *pid or a positive errno. */
int spawn_child(const std::string &exe, const std::vector<std::string> &args, const xpc_peer &peer, request_run *r,
                pid_t *pid)
{
    /* The helper's environment, and the user the side files are made for. */
    const std::string owner_prefix = std::string(VESKAL_SIDE_OWNER_VARIABLE) + "=";
    std::vector<std::string> env_text;
    for (char **e = environ; *e; e++)
        if (std::strncmp(*e, owner_prefix.c_str(), owner_prefix.size()) != 0)
            env_text.push_back(*e);
    env_text.push_back(owner_prefix + std::to_string(peer.uid) + ":" + std::to_string(peer.gid));
    std::vector<char *> envp;
    for (std::string &e : env_text)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    std::vector<char *> argv;
    argv.push_back(const_cast<char *>(exe.c_str()));
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, r->out_write, 1);
    posix_spawn_file_actions_adddup2(&actions, r->err_write, 2);
    if (r->image >= 0)
        posix_spawn_file_actions_adddup2(&actions, r->image, 3);
    if (r->secret_read >= 0)
        posix_spawn_file_actions_adddup2(&actions, r->secret_read, 4);
    for (int k = 0; k < r->folder_count; k++)
        posix_spawn_file_actions_adddup2(&actions, r->folders[k], FIRST_FOLDER_FD + k);
    /* The helper's own descriptors are close-on-exec; this also keeps back
     * any it was started with. Descriptors 3 and 4 go unless given. */
    if (r->image < 0)
        posix_spawn_file_actions_addclose(&actions, 3);
    if (r->secret_read < 0)
        posix_spawn_file_actions_addclose(&actions, 4);
    posix_spawn_file_actions_addclosefrom_np(&actions, FIRST_FOLDER_FD + r->folder_count);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (int s : {SIGTERM, SIGINT, SIGPIPE, SIGHUP, SIGQUIT, SIGCHLD})
        sigaddset(&defaults, s);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    int rc = posix_spawn(pid, exe.c_str(), &actions, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    return rc;
}

bool make_pipe(int *read_end, int *write_end)
{
    int p[2];
    if (pipe2(p, O_CLOEXEC) != 0)
        return false;
    *read_end = move_high(p[0]);
    *write_end = move_high(p[1]);
    return *read_end >= 0 && *write_end >= 0;
}

/* The request's own secret line into a pipe for descriptor 4. */
bool secret_pipe(const xpc_dictionary &request, request_run *r)
{
    const std::string *secret = request.get_string("secret");
    if (!secret || secret->empty() || secret->size() > VESKAL_HELPER_SECRET_MAX)
        return false;
    int write_end = -1;
    if (!make_pipe(&r->secret_read, &write_end)) {
        close_fd(&write_end);
        return false;
    }
    char line[VESKAL_HELPER_SECRET_MAX + 1];
    std::memcpy(line, secret->data(), secret->size());
    line[secret->size()] = '\n';
    size_t length = secret->size() + 1, done = 0;
    bool ok = true;
    while (done < length) {
        ssize_t n = write(write_end, line + done, length - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        done += static_cast<size_t>(n);
    }
    explicit_bzero(line, sizeof line);
    close(write_end);
    return ok;
}

/* One request, from its dictionary to its outcome. */
void handle(veskal_helper *h, xpc_connection *conn, const xpc_dictionary &request, outcome *o)
{
    /* The program the children run was replaced: answer so, and end soon
     * so that the new one serves the next connection. */
    if (executable_changed(h)) {
        o->status = VESKAL_HELPER_RESTART;
        o->err = RESTART_TEXT;
        std::lock_guard<std::mutex> guard(h->lock);
        if (!h->restart_pending) {
            h->restart_pending = true;
            h->restart_at = now_seconds() + h->cfg.restart_delay;
        }
        h->changed.notify_all();
        wake(h);
        return;
    }

    int64_t n = 0;
    std::string exe;
    if (!request.get_int64("n", &n) || n < VESKAL_REQUEST_MIN_ARGS || n > VESKAL_REQUEST_MAX_ARGS ||
        !current_executable(h, &exe))
        return refuse(o, REFUSED_TEXT);
    std::vector<std::string> args;
    for (int64_t i = 0; i < n; i++) {
        char key[32];
        std::snprintf(key, sizeof key, "a%lld", static_cast<long long>(i));
        const std::string *a = request.get_string(key);
        if (!a)
            return refuse(o, REFUSED_TEXT);
        args.push_back(*a);
    }

    request_run r;
    r.out = static_cast<char *>(std::calloc(VESKAL_HELPER_OUTPUT_MAX + 1, 1));
    r.err = static_cast<char *>(std::calloc(VESKAL_HELPER_OUTPUT_MAX + 1, 1));
    if (!r.out || !r.err)
        return refuse(o, "");

    std::vector<const char *> argv;
    for (const std::string &a : args)
        argv.push_back(a.c_str());
    const std::string root = temp_root_for(h, conn->peer().uid);
    veskal_request_plan plan;
    if (!veskal_whitelist_check(static_cast<int>(argv.size()), argv.data(), root.c_str(), &plan))
        return refuse(o, REFUSED_TEXT);

    /* Every disk must be external; the child opens what it resolved to. */
    std::vector<std::string> child_args = args;
    for (int k = 0; k < plan.disk_count; k++) {
        const std::string &given = args[static_cast<size_t>(plan.disks[k])];
        std::string device;
        if (!external_disk(h, given.c_str(), &device))
            return refuse(o, veskal_internal_disk_text(given));
        child_args[static_cast<size_t>(plan.disks[k])] = device;
    }

    /* Side files through folders opened here, as the peer's own. */
    for (int k = 0; k < plan.path_count; k++) {
        std::string name;
        int fd = move_high(open_side_folder(root, conn->peer().uid, args[static_cast<size_t>(plan.paths[k])].c_str(),
                                            &name));
        if (fd < 0)
            return refuse(o, REFUSED_TEXT);
        r.folders[r.folder_count] = fd;
        child_args[static_cast<size_t>(plan.paths[k])] =
            "/proc/self/fd/" + std::to_string(FIRST_FOLDER_FD + r.folder_count) + "/" + name;
        r.folder_count++;
    }

    if (plan.image) {
        r.image = move_high(request.dup_fd("fd"));
        struct stat st;
        if (r.image < 0 || fstat(r.image, &st) != 0 || !S_ISREG(st.st_mode))
            return refuse(o, IMAGE_TEXT);
    }
    if (plan.secret && !secret_pipe(request, &r))
        return refuse(o, SECRET_TEXT);

    if (!make_pipe(&r.out_read, &r.out_write) || !make_pipe(&r.err_read, &r.err_write))
        return refuse(o, "veskal: " + system_text(errno));
    fcntl(r.out_read, F_SETFL, O_NONBLOCK);
    fcntl(r.err_read, F_SETFL, O_NONBLOCK);

    /* A child must be stoppable when its client goes: without a free slot
     * the request is not run. */
    int slot = -1;
    {
        std::lock_guard<std::mutex> guard(h->lock);
        for (int k = 0; k < VESKAL_HELPER_SLOTS && slot < 0; k++)
            if (h->slots[k].pid == 0 && h->slots[k].conn == nullptr)
                slot = k;
        if (slot >= 0)
            h->slots[slot].conn = conn; /* reserved */
    }
    if (slot < 0)
        return refuse(o, "veskal: could not start: " + system_text(EAGAIN));

    pid_t pid = 0;
    int rc = spawn_child(exe, child_args, conn->peer(), &r, &pid);
    close_fd(&r.out_write);
    close_fd(&r.err_write);
    close_fd(&r.secret_read);
    if (rc != 0) {
        std::lock_guard<std::mutex> guard(h->lock);
        h->slots[slot] = child_slot{0, nullptr};
        return refuse(o, "veskal: could not start: " + system_text(rc));
    }
    {
        std::lock_guard<std::mutex> guard(h->lock);
        h->slots[slot].pid = pid;
    }
    int status = collect(h, conn, pid, &r);
    {
        std::lock_guard<std::mutex> guard(h->lock);
        h->slots[slot] = child_slot{0, nullptr};
        h->changed.notify_all();
    }
    if (WIFSIGNALED(status))
        o->status = 0x80 + WTERMSIG(status);
    else
        o->status = WEXITSTATUS(status);
    /* The reply's texts end at a NUL byte, as strings do. */
    o->out.assign(r.out, strnlen(r.out, r.out_length));
    o->err.assign(r.err, strnlen(r.err, r.err_length));
    if (h->cfg.log_requests)
        std::fprintf(stderr, "veskal helper: process %d (user %u): %s: status %lld\n",
                     static_cast<int>(conn->peer().pid), static_cast<unsigned>(conn->peer().uid), plan.command,
                     static_cast<long long>(o->status));
}

/* ---- authorisation ---------------------------------------------------------------- */

/*
 * The request's own check, made when it has arrived (its bytes all written
 * by the process that connected, xpc_socket_connection): that process is
 * still the one taken at accept, still runs the application's binary, and
 * the system's authority lets it run our action; then, once more, that it
 * is still the same process. Where the authority cannot be asked, only
 * root is let through.
 */
bool authorized(veskal_helper *h, xpc_connection *conn, std::string *why)
{
    const xpc_peer &peer = conn->peer();
    if (!peer_same_process(peer.pid, peer.pidfd, peer.start_time)) {
        *why = "process " + std::to_string(peer.pid) + " is not the one that connected";
        return false;
    }
    peer_identity who;
    who.pid = peer.pid;
    who.uid = peer.uid;
    who.gid = peer.gid;
    who.groups = peer.groups;
    if (peer_read_exe(who.pid, &who) != 0 || !peer_satisfies(who, h->cfg.peer, why))
        return false;
    if (!peer_same_process(peer.pid, peer.pidfd, peer.start_time)) {
        *why = "process " + std::to_string(peer.pid) + " is not the one that connected";
        return false;
    }
    polkit_subject subject;
    subject.pid = peer.pid;
    subject.pidfd = peer.pidfd;
    subject.start_time = peer.start_time;
    subject.uid = peer.uid;
    std::string trouble;
    polkit_answer answer = polkit_check(subject, VESKAL_HELPER_ACTION, true, h->cfg.authorization_timeout_ms, &trouble);
    if (answer == POLKIT_NOT_AUTHORIZED) {
        *why = "user " + std::to_string(peer.uid) + " is not authorised";
        return false;
    }
    if (answer == POLKIT_UNAVAILABLE && peer.uid != 0) {
        *why = "the authority cannot be asked (" + trouble + ")";
        return false;
    }
    if (!peer_same_process(peer.pid, peer.pidfd, peer.start_time)) {
        *why = "process " + std::to_string(peer.pid) + " ended while it was authorised";
        return false;
    }
    return true;
}

/* ---- configuration ----------------------------------------------------------------- */

bool parse_seconds(const std::string &v, double *out)
{
    char *end = nullptr;
    double d = std::strtod(v.c_str(), &end);
    if (v.empty() || *end != 0 || !(d > 0) || d > 86400 * 365)
        return false;
    *out = d;
    return true;
}

} // namespace

/* ---- request handling ------------------------------------------------------------------ */

veskal_helper *veskal_helper_new(const veskal_helper_config &cfg, const std::string &exe_path)
{
    veskal_helper *h = new veskal_helper;
    h->cfg = cfg;
    h->exe_path = exe_path;
    if (!exe_path.empty() && stat(exe_path.c_str(), &h->exe_stat) == 0)
        h->exe_known = true;
    else
        h->exe_path.clear();
    h->last_activity = now_seconds();
    return h;
}

void veskal_helper_free(veskal_helper *h)
{
    delete h;
}

void veskal_helper_serve(veskal_helper *h, xpc_connection *conn)
{
    xpc_dictionary request;
    int rc = conn->receive(&request, h->cfg.request_timeout_ms);
    if (rc == -EPERM && h->cfg.log_requests)
        std::fprintf(stderr, "veskal helper: process %d (user %u): refused: the request was written by another process\n",
                     static_cast<int>(conn->peer().pid), static_cast<unsigned>(conn->peer().uid));
    /* Written before the process was looked at (it may have run another
     * program then): the connection is closed without a word. */
    if ((rc == -EPROTO || rc == -EACCES) && h->cfg.log_requests)
        std::fprintf(stderr, "veskal helper: process %d (user %u): refused: %s; connection closed\n",
                     static_cast<int>(conn->peer().pid), static_cast<unsigned>(conn->peer().uid),
                     rc == -EPROTO ? "it wrote before the helper looked at it"
                                   : "the request does not carry the connection's nonce");
    if (rc != 0 && rc != -EBADMSG && rc != -EPERM)
        return; /* no request came: nothing to answer */
    {
        std::lock_guard<std::mutex> guard(h->lock);
        h->in_flight++;
        h->last_activity = now_seconds();
    }
    outcome o;
    std::string why;
    if (rc != 0)
        refuse(&o, REFUSED_TEXT);
    else if (h->cfg.authorize && !authorized(h, conn, &why))
        refuse(&o, REFUSED_TEXT);
    else
        handle(h, conn, request, &o);
    if (!why.empty() && h->cfg.log_requests)
        std::fprintf(stderr, "veskal helper: process %d (user %u): not authorised: %s\n",
                     static_cast<int>(conn->peer().pid), static_cast<unsigned>(conn->peer().uid), why.c_str());
    request.clear();
    if (o.status == VESKAL_HELPER_REFUSED && h->cfg.log_requests)
        std::fprintf(stderr, "veskal helper: process %d (user %u): refused: %s\n", static_cast<int>(conn->peer().pid),
                     static_cast<unsigned>(conn->peer().uid), o.err.c_str());
    xpc_dictionary reply;
    reply.set_int64("status", o.status);
    reply.set_string("out", o.out);
    reply.set_string("err", o.err);
    conn->reply(reply);
    {
        std::lock_guard<std::mutex> guard(h->lock);
        h->in_flight--;
        h->last_activity = now_seconds();
        h->changed.notify_all();
    }
    wake(h);
}

veskal_helper_stats veskal_helper_get_stats(veskal_helper *h)
{
    std::lock_guard<std::mutex> guard(h->lock);
    veskal_helper_stats s;
    s.in_flight = h->in_flight;
    s.children = 0;
    for (const child_slot &c : h->slots)
        if (c.pid > 0 || c.conn)
            s.children++;
    s.descriptions = h->descriptions;
    s.restart_pending = h->restart_pending;
    return s;
}

double veskal_helper_idle_exit(const veskal_helper_config &cfg, bool socket_activated)
{
    return socket_activated || cfg.idle_exit_named ? cfg.idle_exit : -1;
}

int veskal_helper_load_config(const std::string &path, veskal_helper_config *cfg, std::string *why)
{
    *cfg = veskal_helper_config();
    cfg->disks.names_file = "/etc/corvane/disk-names";
    cfg->disks.external_file = "/etc/corvane/external-disks";
    std::vector<std::string> lines;
    if (!disk_read_trusted_list(path, &lines)) {
        *why = path + " is missing, or not a file that only root can change";
        return -1;
    }
    for (const std::string &line : lines) {
        std::string key, value;
        if (!disk_config_line(line, &key, &value)) {
            *why = "cannot read the line \"" + line + "\" of " + path;
            return -1;
        }
        bool ok = true;
        if (disk_config_take(&cfg->disks, key, value)) {
            /* where the disks are listed or found */
        } else if (key == "socket")
            cfg->socket_path = value;
        else if (key == "app-binary")
            cfg->peer.app_binary = value;
        else if (key == "app-user")
            ok = cfg->peer.has_uid = peer_lookup_user(value, &cfg->peer.app_uid);
        else if (key == "app-group")
            ok = cfg->peer.has_gid = peer_lookup_group(value, &cfg->peer.app_gid);
        else if (key == "temp-root")
            ok = !value.empty() && value[0] == '/';
        else if (key == "idle-exit")
            ok = cfg->idle_exit_named = parse_seconds(value, &cfg->idle_exit);
        else if (key == "idle-check")
            ok = parse_seconds(value, &cfg->idle_check);
        else if (key == "request-wait") {
            double seconds = 0;
            ok = parse_seconds(value, &seconds) && seconds <= 600;
            if (ok)
                cfg->request_timeout_ms = static_cast<int>(seconds * 1000) > 0 ? static_cast<int>(seconds * 1000) : 1;
        }
        else
            ok = false;
        if (key == "temp-root" && ok)
            cfg->temp_root = value;
        if (!ok) {
            *why = "cannot use \"" + line + "\" of " + path;
            return -1;
        }
    }
    if (cfg->peer.app_binary.empty() || cfg->peer.app_binary[0] != '/') {
        *why = path + " names no application binary (app-binary)";
        return -1;
    }
    return 0;
}

veskal_helper_start veskal_helper_start_of(int argc, char **argv)
{
    veskal_helper_start start;
    if (geteuid() != 0)
        return start;
    const char *name = std::getenv("XPC_SERVICE_NAME");
    const char *config = std::getenv("CORVANE_HELPER_CONFIG");
    if (argc <= 1 && name && std::strcmp(name, VESKAL_HELPER_SERVICE) == 0) {
        start.wanted = true;
    } else if ((argc == 2 || argc == 3) && std::strcmp(argv[1], "--helper") == 0) {
        start.wanted = true;
        start.background = true;
        config = argc == 3 ? argv[2] : nullptr;
    }
    start.config = config && *config ? config : "/etc/corvane/helper.conf";
    return start;
}

/* ---- the service --------------------------------------------------------------------------- */

namespace {

/* The listening socket systemd passed (LISTEN_FDS), or -1. */
int activated_socket()
{
    const char *pid = std::getenv("LISTEN_PID");
    const char *fds = std::getenv("LISTEN_FDS");
    if (!pid || !fds || std::strtol(pid, nullptr, 10) != getpid() || std::strtol(fds, nullptr, 10) < 1)
        return -1;
    int fd = 3;
    int type = 0;
    socklen_t length = sizeof type;
    if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) != 0 || type != SOCK_STREAM)
        return -1;
    fcntl(fd, F_SETFD, FD_CLOEXEC);
    unsetenv("LISTEN_PID");
    unsetenv("LISTEN_FDS");
    unsetenv("LISTEN_FDNAMES");
    return fd;
}

bool pending_connection(int listener)
{
    struct pollfd p = {listener, POLLIN, 0};
    return poll(&p, 1, 0) > 0 && (p.revents & POLLIN);
}

void connection_thread(veskal_helper *h, xpc_socket_connection *conn)
{
    veskal_helper_serve(h, conn);
    uid_t uid = conn->peer().uid;
    delete conn;
    std::lock_guard<std::mutex> guard(h->lock);
    h->connections--;
    if (--h->connections_of[uid] <= 0)
        h->connections_of.erase(uid);
    h->last_activity = now_seconds();
    h->changed.notify_all();
    wake(h);
}

/* One line per refused connection, at most a few per window; the rest are
 * counted and told once the window has passed. */
void log_refusal(veskal_helper *h, const std::string &why)
{
    std::lock_guard<std::mutex> guard(h->lock);
    double now = now_seconds();
    if (now - h->refusals_since >= h->cfg.refusal_log_window) {
        if (h->refusals_quiet > 0)
            std::fprintf(stderr, "veskal helper: %d more connections refused\n", h->refusals_quiet);
        h->refusals_since = now;
        h->refusals_logged = 0;
        h->refusals_quiet = 0;
    }
    if (h->refusals_logged < VESKAL_HELPER_REFUSALS_LOGGED) {
        h->refusals_logged++;
        std::fprintf(stderr, "veskal helper: connection refused: %s\n", why.c_str());
    } else {
        h->refusals_quiet++;
    }
}

/* A new connection: the limits, the peer requirement, then its own thread. */
void accept_one(veskal_helper *h, int listener)
{
    int sock = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (sock < 0)
        return;
    xpc_socket_connection *conn = new xpc_socket_connection(sock);
    const xpc_peer &peer = conn->peer();
    bool room = false;
    if (conn->ok()) {
        std::lock_guard<std::mutex> guard(h->lock);
        auto mine = h->connections_of.find(peer.uid);
        int open = mine == h->connections_of.end() ? 0 : mine->second;
        room = h->connections < VESKAL_HELPER_CONNECTIONS_MAX && open < VESKAL_HELPER_CONNECTIONS_PER_USER;
        if (room) {
            h->connections++;
            h->connections_of[peer.uid]++;
            h->last_activity = now_seconds();
        }
    }
    if (!room) {
        std::string why = conn->ok() ? "too many connections of user " + std::to_string(peer.uid)
                                     : "its credentials cannot be read";
        delete conn;
        log_refusal(h, why);
        return;
    }
    peer_identity who;
    who.pid = peer.pid;
    who.uid = peer.uid;
    who.gid = peer.gid;
    who.groups = peer.groups;
    std::string why = "process " + std::to_string(peer.pid) + " cannot be looked at";
    if (peer_read_exe(who.pid, &who) != 0 || !peer_satisfies(who, h->cfg.peer, &why)) {
        log_refusal(h, why);
        uid_t uid = peer.uid;
        delete conn;
        std::lock_guard<std::mutex> guard(h->lock);
        h->connections--;
        if (--h->connections_of[uid] <= 0)
            h->connections_of.erase(uid);
        return;
    }
    std::thread(connection_thread, h, conn).detach();
}

/* The socket file this helper made (not systemd's), for removal at the end. */
struct own_socket {
    std::string path;
    dev_t dev = 0;
    ino_t ino = 0;
    bool made = false;
};
own_socket g_socket;

/* Ends the service; the socket file goes when this helper made it and it
 * is still that one, so that no stale socket stays behind. */
[[noreturn]] void leave(int code)
{
    struct stat st;
    if (g_socket.made && lstat(g_socket.path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_dev == g_socket.dev &&
        st.st_ino == g_socket.ino)
        unlink(g_socket.path.c_str());
    std::fflush(stderr);
    _exit(code);
}

/* The pipe a helper started in the background tells its starter on that
 * it listens (-1: started in the foreground, or already told). */
int g_ready_fd = -1;

/* Started in the background, the starter waits here, before any thread
 * is made, until the service listens, and answers 0; or the exit status
 * of a service that could not start, whose reason is already on standard
 * error. The service goes on in the child, in a session of its own; there
 * the answer is -1. */
int start_in_background()
{
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0) {
        std::fprintf(stderr, "veskal helper: %s\n", std::strerror(errno));
        return VESKAL_EXIT_ERROR;
    }
    const pid_t child = fork();
    if (child < 0) {
        std::fprintf(stderr, "veskal helper: %s\n", std::strerror(errno));
        return VESKAL_EXIT_ERROR;
    }
    if (child == 0) {
        close(ready[0]);
        g_ready_fd = ready[1];
        setsid();
        if (chdir("/") != 0)
            std::fprintf(stderr, "veskal helper: /: %s\n", std::strerror(errno));
        return -1;
    }
    close(ready[1]);
    char byte = 0;
    ssize_t got;
    do
        got = read(ready[0], &byte, 1);
    while (got < 0 && errno == EINTR);
    close(ready[0]);
    if (got == 1)
        return 0;
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) != 0 ? WEXITSTATUS(status) : VESKAL_EXIT_ERROR;
}

/* The service listens: a starter waiting in the background start returns
 * now, and the service lets go of its streams (the starter's pipes). */
void tell_starter_ready()
{
    if (g_ready_fd < 0)
        return;
    std::fflush(stderr);
    const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null >= 0) {
        for (int fd = 0; fd <= 2; fd++)
            dup2(null, fd);
        if (null > 2)
            close(null);
    }
    const char byte = 1;
    ssize_t put = write(g_ready_fd, &byte, 1);
    (void)put;
    close(g_ready_fd);
    g_ready_fd = -1;
}

} // namespace

int veskal_helper_main(const veskal_helper_start &start)
{
    if (start.background) {
        const int starter = start_in_background();
        if (starter >= 0)
            return starter;
    }
    const std::string &config_path = start.config;
    veskal_helper_config cfg;
    std::string why;
    if (veskal_helper_load_config(config_path, &cfg, &why) != 0) {
        std::fprintf(stderr, "veskal helper: %s\n", why.c_str());
        return VESKAL_EXIT_ERROR;
    }

    /* The own executable and its status now, for the restart test. */
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    std::string exe = n > 0 && n < static_cast<ssize_t>(sizeof self - 1) ? std::string(self, static_cast<size_t>(n)) : "";

    /* SIGTERM and SIGINT are read in the loop; threads and children inherit
     * the mask, children get it cleared. */
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    int signals = signalfd(-1, &stop_signals, SFD_CLOEXEC | SFD_NONBLOCK);
    signal(SIGPIPE, SIG_IGN);

    int listener = activated_socket();
    const double idle_exit = veskal_helper_idle_exit(cfg, listener >= 0);
    if (listener < 0) {
        /* Started directly (no socket unit), the socket's folder under
         * /run is gone after a reboot: make it, root's and readable by all
         * (the socket itself keeps out whoever it must). */
        const size_t slash = cfg.socket_path.rfind('/');
        const std::string folder = slash == std::string::npos ? std::string() : cfg.socket_path.substr(0, slash);
        if (!folder.empty()) {
            if (mkdir(folder.c_str(), 0755) == 0)
                chmod(folder.c_str(), 0755); /* whatever the umask */
            else if (errno != EEXIST)
                std::fprintf(stderr, "veskal helper: %s: %s\n", folder.c_str(), std::strerror(errno));
        }
        /* root and the application's group (the users allowed to use the
         * tools) may connect; no one else reaches the service. */
        listener = xpc_listen(cfg.socket_path, 0660, cfg.peer.has_gid ? cfg.peer.app_gid : 0);
        if (listener < 0) {
            std::fprintf(stderr, "veskal helper: %s: %s\n", cfg.socket_path.c_str(), std::strerror(-listener));
            return VESKAL_EXIT_ERROR;
        }
        struct stat st;
        if (stat(cfg.socket_path.c_str(), &st) == 0) {
            g_socket.path = cfg.socket_path;
            g_socket.dev = st.st_dev;
            g_socket.ino = st.st_ino;
            g_socket.made = true;
        }
    } else {
        /* The writer of every request must be told (SCM_CREDENTIALS). */
        int on = 1;
        if (setsockopt(listener, SOL_SOCKET, SO_PASSCRED, &on, sizeof on) != 0) {
            std::fprintf(stderr, "veskal helper: %s\n", std::strerror(errno));
            return VESKAL_EXIT_ERROR;
        }
    }

    /* accept never blocks on a connection that went away after the poll. */
    fcntl(listener, F_SETFL, fcntl(listener, F_GETFL) | O_NONBLOCK);

    veskal_helper *h = veskal_helper_new(cfg, exe);
    h->exe_from_proc = true;
    /* Connection threads wake the loop when a restart is due or a request
     * ends, so that neither waits for the next idle look. */
    h->wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (h->wake_fd < 0) {
        std::fprintf(stderr, "veskal helper: %s\n", std::strerror(errno));
        return VESKAL_EXIT_ERROR;
    }
    std::fprintf(stderr, "veskal helper: serving %s\n", cfg.socket_path.c_str());
    tell_starter_ready();

    bool stopping = false;
    double next_idle_check = now_seconds() + cfg.idle_check;
    for (;;) {
        double now = now_seconds();
        double wait = next_idle_check - now;
        {
            std::unique_lock<std::mutex> guard(h->lock);
            bool quiet = h->connections == 0 && h->in_flight == 0;
            if ((stopping || (h->restart_pending && now >= h->restart_at)) && quiet)
                leave(0);
            if (h->restart_pending && h->restart_at - now < wait)
                wait = h->restart_at - now;
            if (stopping)
                wait = 0.05;
            /* Stopping: every child gets SIGTERM, also one that started
             * after the signal came. */
            if (stopping)
                for (child_slot &s : h->slots)
                    if (s.pid > 0)
                        kill(s.pid, SIGTERM);
        }
        struct pollfd p[3] = {{stopping ? -1 : listener, POLLIN, 0}, {signals, POLLIN, 0}, {h->wake_fd, POLLIN, 0}};
        int timeout = wait <= 0 ? 0 : static_cast<int>(wait * 1000) + 1;
        int ready = poll(p, 3, timeout);
        if (ready < 0 && errno != EINTR)
            break;
        if (ready > 0 && (p[2].revents & POLLIN)) {
            uint64_t count;
            ssize_t got = read(h->wake_fd, &count, sizeof count);
            (void)got;
        }
        if (ready > 0 && (p[1].revents & POLLIN)) {
            struct signalfd_siginfo info;
            while (read(signals, &info, sizeof info) == static_cast<ssize_t>(sizeof info))
                stopping = true;
        }
        if (ready > 0 && !stopping && (p[0].revents & POLLIN))
            accept_one(h, listener);
        now = now_seconds();
        if (now >= next_idle_check) {
            next_idle_check = now + cfg.idle_check;
            std::lock_guard<std::mutex> guard(h->lock);
            if (idle_exit >= 0 && h->connections == 0 && h->in_flight == 0 && now - h->last_activity >= idle_exit &&
                !pending_connection(listener))
                leave(0);
        }
    }
    std::fprintf(stderr, "veskal helper: %s\n", std::strerror(errno));
    leave(VESKAL_EXIT_ERROR);
}
