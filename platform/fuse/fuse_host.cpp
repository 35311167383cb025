/*
 * fuse_host.cpp -- the FUSE low-level session that serves a module's volume.
 *
 * Kernel node ids map to the module's items: the root is FUSE_ROOT_ID,
 * every other item gets a node id the first time a lookup answers it and
 * keeps it until the kernel forgets all its lookups, when the item is
 * reclaimed. Each request is handed to the volume, whose reply (from a
 * task of the module) answers the kernel.
 */
#define FUSE_USE_VERSION 312
#include "fuse_host.h"

#include "file_resource.h"
#include "host_errno.h"
#include "notify.h"

#include <fuse_lowlevel.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <future>
#include <map>
#include <mutex>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <unordered_map>

namespace {

const os_logger &hostLog()
{
    static const os_logger *log = new os_logger("ca.tevo.corvane.fs", "host");
    return *log;
}

/* A module error as a host errno. */
int host_errno(const fskit::Error *error)
{
    if (!error)
        return 0;
    if (error->domain != fskit::Error::posix || error->code <= 0)
        return EIO;
    return ntfs_result_to_errno(-error->code);
}

/* Calls a module function with a reply and waits for the answer. */
template <class T> std::pair<T, std::optional<fskit::Error>> wait_for(std::function<void(fskit::Reply<T>)> call)
{
    auto promise = std::make_shared<std::promise<std::pair<T, std::optional<fskit::Error>>>>();
    auto future = promise->get_future();
    call([promise](T result, const fskit::Error *error) {
        promise->set_value({std::move(result), error ? std::optional<fskit::Error>(*error) : std::nullopt});
    });
    return future.get();
}

std::optional<fskit::Error> wait_for_error(std::function<void(fskit::ErrorReply)> call)
{
    auto promise = std::make_shared<std::promise<std::optional<fskit::Error>>>();
    auto future = promise->get_future();
    call([promise](const fskit::Error *error) {
        promise->set_value(error ? std::optional<fskit::Error>(*error) : std::nullopt);
    });
    return future.get();
}

struct host {
    std::shared_ptr<fskit::Volume> volume;
    fskit::VolumeOperations *ops = nullptr;
    fskit::VolumeReadWriteOperations *rw = nullptr;

    struct node {
        fskit::ItemRef item;
        uint64_t lookups = 0;
    };
    std::mutex lock;
    std::unordered_map<uint64_t, node> nodes;
    std::map<const fskit::Item *, uint64_t> ids;
    uint64_t next_id = FUSE_ROOT_ID + 1;

    fskit::ItemRef item(fuse_ino_t ino)
    {
        std::lock_guard<std::mutex> guard(lock);
        auto it = nodes.find(ino);
        return it == nodes.end() ? nullptr : it->second.item;
    }

    /* One more kernel lookup of an item: its node id. */
    uint64_t remember(const fskit::ItemRef &item)
    {
        std::lock_guard<std::mutex> guard(lock);
        auto found = ids.find(item.get());
        if (found != ids.end()) {
            nodes[found->second].lookups++;
            return found->second;
        }
        uint64_t id = next_id++;
        nodes[id] = node{item, 1};
        ids[item.get()] = id;
        return id;
    }

    void forget(fuse_ino_t ino, uint64_t count)
    {
        fskit::ItemRef gone;
        {
            std::lock_guard<std::mutex> guard(lock);
            auto it = nodes.find(ino);
            if (it == nodes.end() || ino == FUSE_ROOT_ID)
                return;
            it->second.lookups = it->second.lookups > count ? it->second.lookups - count : 0;
            if (it->second.lookups > 0)
                return;
            gone = it->second.item;
            ids.erase(gone.get());
            nodes.erase(it);
        }
        ops->reclaimItem(gone, [](const fskit::Error *) {});
    }
};

host *host_of(fuse_req_t req)
{
    return static_cast<host *>(fuse_req_userdata(req));
}

struct stat to_stat(const fskit::ItemAttributes &a)
{
    struct stat st;
    std::memset(&st, 0, sizeof st);
    st.st_ino = a.fileID;
    mode_t type = a.type == fskit::ItemType::directory ? S_IFDIR : a.type == fskit::ItemType::symlink ? S_IFLNK
                                                                                                      : S_IFREG;
    st.st_mode = type | (a.mode & 07777);
    st.st_nlink = a.linkCount;
    st.st_uid = a.uid;
    st.st_gid = a.gid;
    st.st_size = static_cast<off_t>(a.size);
    st.st_blocks = static_cast<blkcnt_t>((a.allocSize + 511) / 512);
    st.st_blksize = 4096;
    st.st_atim.tv_sec = a.accessTime.seconds;
    st.st_atim.tv_nsec = a.accessTime.nanoseconds;
    st.st_mtim.tv_sec = a.modifyTime.seconds;
    st.st_mtim.tv_nsec = a.modifyTime.nanoseconds;
    st.st_ctim.tv_sec = a.changeTime.seconds;
    st.st_ctim.tv_nsec = a.changeTime.nanoseconds;
    return st;
}

const double kCacheSeconds = 1.0;

/* ---- requests ------------------------------------------------------------------ */

void op_lookup(fuse_req_t req, fuse_ino_t parent, const char *name)
{
    host *h = host_of(req);
    fskit::ItemRef dir = h->item(parent);
    if (!dir) {
        fuse_reply_err(req, ESTALE);
        return;
    }
    h->ops->lookupItem(fskit::FileName(name), dir, [req, h](fskit::LookupResult r, const fskit::Error *error) {
        if (error) {
            fuse_reply_err(req, host_errno(error));
            return;
        }
        fuse_entry_param e;
        std::memset(&e, 0, sizeof e);
        e.ino = h->remember(r.item);
        e.attr = to_stat(r.attributes);
        e.attr_timeout = kCacheSeconds;
        e.entry_timeout = kCacheSeconds;
        if (fuse_reply_entry(req, &e) != 0)
            h->forget(e.ino, 1);
    });
}

void op_forget(fuse_req_t req, fuse_ino_t ino, uint64_t nlookup)
{
    host_of(req)->forget(ino, nlookup);
    fuse_reply_none(req);
}

void op_forget_multi(fuse_req_t req, size_t count, fuse_forget_data *forgets)
{
    host *h = host_of(req);
    for (size_t i = 0; i < count; i++)
        h->forget(forgets[i].ino, forgets[i].nlookup);
    fuse_reply_none(req);
}

void op_getattr(fuse_req_t req, fuse_ino_t ino, fuse_file_info *)
{
    host *h = host_of(req);
    fskit::ItemRef item = h->item(ino);
    if (!item) {
        fuse_reply_err(req, ESTALE);
        return;
    }
    h->ops->getAttributes(fskit::GetAttributesRequest{}, item, [req](fskit::ItemAttributes a, const fskit::Error *error) {
        if (error) {
            fuse_reply_err(req, host_errno(error));
            return;
        }
        struct stat st = to_stat(a);
        fuse_reply_attr(req, &st, kCacheSeconds);
    });
}

/* Packs entries into the kernel's buffer until it is full. */
class fuse_packer : public fskit::DirectoryEntryPacker {
public:
    fuse_packer(fuse_req_t req, size_t size) : req_(req), buffer_(size) {}
    bool packEntry(const fskit::FileName &name, fskit::ItemType type, uint64_t itemID, uint64_t nextCookie,
                   const fskit::ItemAttributes *) override
    {
        struct stat st;
        std::memset(&st, 0, sizeof st);
        st.st_ino = itemID;
        st.st_mode = type == fskit::ItemType::directory ? S_IFDIR : S_IFREG;
        size_t room = buffer_.size() - used_;
        size_t need = fuse_add_direntry(req_, nullptr, 0, name.data().c_str(), nullptr, 0);
        if (need > room)
            return false;
        fuse_add_direntry(req_, buffer_.data() + used_, room, name.data().c_str(), &st,
                          static_cast<off_t>(nextCookie));
        used_ += need;
        return true;
    }
    const char *data() const { return buffer_.data(); }
    size_t used() const { return used_; }

private:
    fuse_req_t req_;
    std::vector<char> buffer_;
    size_t used_ = 0;
};

void op_readdir(fuse_req_t req, fuse_ino_t ino, size_t size, off_t off, fuse_file_info *)
{
    host *h = host_of(req);
    fskit::ItemRef dir = h->item(ino);
    if (!dir) {
        fuse_reply_err(req, ESTALE);
        return;
    }
    auto packer = std::make_shared<fuse_packer>(req, size);
    h->ops->enumerateDirectory(dir, static_cast<uint64_t>(off), 0, nullptr, packer,
                               [req, packer](uint64_t, const fskit::Error *error) {
                                   if (error && packer->used() == 0)
                                       fuse_reply_err(req, host_errno(error));
                                   else
                                       fuse_reply_buf(req, packer->data(), packer->used());
                               });
}

void op_open(fuse_req_t req, fuse_ino_t ino, fuse_file_info *fi)
{
    host *h = host_of(req);
    if (!h->item(ino)) {
        fuse_reply_err(req, ESTALE);
        return;
    }
    if ((fi->flags & O_ACCMODE) != O_RDONLY && !h->rw) {
        fuse_reply_err(req, EROFS);
        return;
    }
    fuse_reply_open(req, fi);
}

void op_read(fuse_req_t req, fuse_ino_t ino, size_t size, off_t off, fuse_file_info *)
{
    host *h = host_of(req);
    fskit::ItemRef item = h->item(ino);
    if (!item || !h->rw) {
        fuse_reply_err(req, item ? ENOSYS : ESTALE);
        return;
    }
    auto buffer = std::make_shared<std::vector<char>>(size);
    h->rw->read(item, off, size, buffer->data(), buffer->size(),
                [req, buffer](fskit::VolumeReadWriteOperations::ReadReply r, const fskit::Error *error) {
                    if (error)
                        fuse_reply_err(req, host_errno(error));
                    else
                        fuse_reply_buf(req, buffer->data(), r.count);
                });
}

void op_write(fuse_req_t req, fuse_ino_t ino, const char *buf, size_t size, off_t off, fuse_file_info *)
{
    host *h = host_of(req);
    fskit::ItemRef item = h->item(ino);
    if (!item || !h->rw) {
        fuse_reply_err(req, item ? ENOSYS : ESTALE);
        return;
    }
    auto contents = std::make_shared<const std::vector<uint8_t>>(buf, buf + size);
    h->rw->write(contents, item, off, [req](fskit::VolumeReadWriteOperations::WriteReply r, const fskit::Error *error) {
        if (error)
            fuse_reply_err(req, host_errno(error));
        else
            fuse_reply_write(req, r.count);
    });
}

void op_fsync(fuse_req_t req, fuse_ino_t, int, fuse_file_info *)
{
    host_of(req)->ops->synchronize(0, [req](const fskit::Error *error) { fuse_reply_err(req, host_errno(error)); });
}

void op_statfs(fuse_req_t req, fuse_ino_t)
{
    host *h = host_of(req);
    fskit::startTask([req, h]() {
        fskit::StatFSResult r = h->ops->volumeStatistics();
        struct statvfs st;
        std::memset(&st, 0, sizeof st);
        st.f_bsize = r.blockSize;
        st.f_frsize = r.blockSize;
        st.f_blocks = r.totalBlocks;
        st.f_bfree = r.freeBlocks;
        st.f_bavail = r.availableBlocks;
        st.f_files = r.totalFiles;
        st.f_ffree = r.freeFiles;
        st.f_favail = r.freeFiles;
        st.f_namemax = h->ops->maximumNameLength();
        fuse_reply_statfs(req, &st);
    });
}

fuse_lowlevel_ops make_ops()
{
    fuse_lowlevel_ops ops;
    std::memset(&ops, 0, sizeof ops);
    ops.lookup = op_lookup;
    ops.forget = op_forget;
    ops.forget_multi = op_forget_multi;
    ops.getattr = op_getattr;
    ops.readdir = op_readdir;
    ops.open = op_open;
    ops.read = op_read;
    ops.write = op_write;
    ops.fsync = op_fsync;
    ops.statfs = op_statfs;
    return ops;
}

/* ---- detaching ---------------------------------------------------------------- */

/* Without -f: the parent waits for the child's verdict on the mount and
 * exits with it; the child goes on serving. */
int detach(int *status_fd)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return -1;
    pid_t pid = fork();
    if (pid < 0)
        return -1;
    if (pid > 0) {
        close(fds[1]);
        unsigned char status = 1;
        ssize_t n;
        do {
            n = ::read(fds[0], &status, 1);
        } while (n < 0 && errno == EINTR);
        if (n != 1) {
            int ws = 0;
            waitpid(pid, &ws, 0);
            status = WIFEXITED(ws) ? static_cast<unsigned char>(WEXITSTATUS(ws)) : 1;
        }
        _exit(status);
    }
    close(fds[0]);
    setsid();
    *status_fd = fds[1];
    return 0;
}

void tell_parent(int *status_fd, unsigned char status)
{
    if (*status_fd < 0)
        return;
    ssize_t n;
    do {
        n = ::write(*status_fd, &status, 1);
    } while (n < 0 && errno == EINTR);
    close(*status_fd);
    *status_fd = -1;
}

void quiet_stdio()
{
    int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null < 0)
        return;
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    if (null > 2)
        close(null);
}

std::string describe(const fskit::Error &e)
{
    return std::strerror(host_errno(&e));
}

} // namespace

/* ---- the command line ------------------------------------------------------------ */

const char *fuse_host_usage()
{
    return "usage: corvanefs [-f] [-d] [-o OPTIONS] [--name BSDNAME] [--log FILE] [--log-level LEVEL] "
           "DEVICE MOUNTPOINT\n"
           "  -f               stay in the foreground\n"
           "  -d               show the FUSE requests (implies -f)\n"
           "  -o OPTIONS       mount options (ro asks for a read-only mount; allow_other, allow_root)\n"
           "  --name BSDNAME   the name the volume's states are published under (default: the device's file name)\n"
           "  --log FILE       append the log to FILE instead of standard error\n"
           "  --log-level L    debug, info, default, error or fault (default: default)\n";
}

bool fuse_host_parse(int argc, char **argv, fuse_host_options *out, std::string *message)
{
    std::vector<std::string> positional;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        auto value = [&](std::string *into) {
            if (i + 1 >= argc) {
                *message = "corvanefs: " + a + " needs a value";
                return false;
            }
            *into = argv[++i];
            return true;
        };
        if (a == "-h" || a == "--help") {
            out->help = true;
            return true;
        } else if (a == "-f") {
            out->foreground = true;
        } else if (a == "-d") {
            out->debug = true;
            out->foreground = true;
        } else if (a == "-o") {
            std::string v;
            if (!value(&v))
                return false;
            out->options.push_back(v);
        } else if (a.rfind("-o", 0) == 0 && a.size() > 2) {
            out->options.push_back(a.substr(2));
        } else if (a == "--name") {
            if (!value(&out->bsd_name))
                return false;
        } else if (a == "--log") {
            if (!value(&out->log_file))
                return false;
        } else if (a == "--log-level") {
            std::string v;
            if (!value(&v))
                return false;
            if (!os_log_level_from_name(v, &out->log_level)) {
                *message = "corvanefs: unknown log level " + v;
                return false;
            }
        } else if (a.size() > 1 && a[0] == '-') {
            *message = "corvanefs: unknown option " + a;
            return false;
        } else {
            positional.push_back(a);
        }
    }
    if (positional.size() != 2) {
        *message = "corvanefs: a device and a mount point are needed";
        return false;
    }
    out->device = positional[0];
    out->mountpoint = positional[1];
    return true;
}

/* ---- the run --------------------------------------------------------------------- */

int fuse_host_run(fskit::UnaryFileSystem &fs, const fuse_host_options &o, std::function<int(fskit::Volume &)> closed)
{
    if (!o.log_file.empty() && !os_log_to_file(o.log_file)) {
        std::fprintf(stderr, "corvanefs: cannot write the log to %s: %s\n", o.log_file.c_str(), std::strerror(errno));
        return 1;
    }
    os_log_set_threshold(o.log_level);
    fs.didFinishLoading();

    int status_fd = -1;
    if (!o.foreground && detach(&status_fd) != 0) {
        std::fprintf(stderr, "corvanefs: cannot detach: %s\n", std::strerror(errno));
        return 1;
    }
    auto fail = [&](const std::string &text) {
        std::fprintf(stderr, "corvanefs: %s\n", text.c_str());
        tell_parent(&status_fd, 1);
        return 1;
    };

    int open_error = 0;
    std::shared_ptr<file_block_resource> resource = file_block_resource::open(o.device, o.bsd_name, false, &open_error);
    if (!resource)
        return fail("cannot open " + o.device + ": " + std::strerror(ntfs_result_to_errno(open_error)));
    if (!notify_name_is_valid("ca.tevo.corvane.state." + resource->BSDName()))
        hostLog().error("%{public}s cannot name published states; use --name", resource->BSDName().c_str());

    auto probed = wait_for<fskit::ProbeResult>(
        [&](fskit::Reply<fskit::ProbeResult> reply) { fs.probeResource(resource, std::move(reply)); });
    if (probed.second)
        return fail("cannot probe " + o.device + ": " + describe(*probed.second));
    if (probed.first.kind == fskit::ProbeResult::notRecognized)
        return fail(o.device + " holds no NTFS or BitLocker volume");
    if (probed.first.kind == fskit::ProbeResult::recognized)
        return fail(o.device + " holds an NTFS volume that cannot be read");

    fskit::TaskOptions options{o.options};
    auto loaded = wait_for<std::shared_ptr<fskit::Volume>>([&](fskit::Reply<std::shared_ptr<fskit::Volume>> reply) {
        fs.loadResource(resource, options, std::move(reply));
    });
    if (loaded.second) {
        if (loaded.second->domain == fskit::Error::posix && loaded.second->code == 80)
            return fail(o.device + " is a locked BitLocker volume: unlock it first");
        return fail("cannot load " + o.device + ": " + describe(*loaded.second));
    }
    host h;
    h.volume = loaded.first;
    h.ops = dynamic_cast<fskit::VolumeOperations *>(h.volume.get());
    h.rw = dynamic_cast<fskit::VolumeReadWriteOperations *>(h.volume.get());
    auto unload = [&]() {
        wait_for_error([&](fskit::ErrorReply reply) { fs.unloadResource(resource, options, std::move(reply)); });
    };
    if (!h.ops) {
        unload();
        return fail("the module's volume serves no operations");
    }

    auto activated = wait_for<fskit::ItemRef>(
        [&](fskit::Reply<fskit::ItemRef> reply) { h.ops->activate(options, std::move(reply)); });
    if (activated.second) {
        unload();
        return fail("cannot activate " + o.device + ": " + describe(*activated.second));
    }
    h.nodes[FUSE_ROOT_ID] = host::node{activated.first, 1};
    h.ids[activated.first.get()] = FUSE_ROOT_ID;

    auto deactivate = [&]() {
        wait_for_error([&](fskit::ErrorReply reply) { h.ops->unmount(std::move(reply)); });
        wait_for_error([&](fskit::ErrorReply reply) { h.ops->deactivate(options, std::move(reply)); });
        unload();
    };

    /* The kernel's options: our name and type, read-only when the module
     * asks for it, and the access options the user gave. */
    std::string fsname;
    for (char c : o.device) {
        if (c == ',' || c == '\\')
            fsname.push_back('\\');
        fsname.push_back(c);
    }
    std::string kernel = "fsname=" + fsname + ",subtype=corvane,default_permissions";
    if (h.ops->requestedMountOptions() & fskit::mountReadOnly)
        kernel += ",ro";
    for (const std::string &list : o.options) {
        size_t i = 0;
        while (i <= list.size()) {
            size_t j = list.find(',', i);
            if (j == std::string::npos)
                j = list.size();
            std::string piece = list.substr(i, j - i);
            if (piece == "allow_other" || piece == "allow_root")
                kernel += "," + piece;
            i = j + 1;
        }
    }
    std::vector<std::string> arg_strings = {"corvanefs", "-o", kernel};
    if (o.debug)
        arg_strings.push_back("-d");
    std::vector<char *> argv;
    for (std::string &s : arg_strings)
        argv.push_back(s.data());
    fuse_args args = FUSE_ARGS_INIT(static_cast<int>(argv.size()), argv.data());
    fuse_lowlevel_ops ops = make_ops();
    fuse_session *se = fuse_session_new(&args, &ops, sizeof ops, &h);
    fuse_opt_free_args(&args);
    if (!se) {
        deactivate();
        return fail("cannot start a FUSE session");
    }
    if (fuse_set_signal_handlers(se) != 0 || fuse_session_mount(se, o.mountpoint.c_str()) != 0) {
        fuse_remove_signal_handlers(se);
        fuse_session_destroy(se);
        deactivate();
        return fail("cannot mount on " + o.mountpoint);
    }
    hostLog().info("serving %{public}s on %{public}s", o.device.c_str(), o.mountpoint.c_str());
    if (status_fd >= 0) {
        tell_parent(&status_fd, 0);
        if (chdir("/") != 0) {
            /* nothing depends on the working folder */
        }
        quiet_stdio();
    }

    int rc = fuse_session_loop(se);
    fuse_session_unmount(se);
    fuse_remove_signal_handlers(se);
    fskit::waitForTasks(); /* every request answered before the session goes */
    deactivate();
    fskit::waitForTasks();
    fuse_session_destroy(se);
    int status = rc < 0 ? 1 : 0;
    if (closed) {
        int c = closed(*h.volume);
        if (c != 0)
            status = c;
    }
    hostLog().info("%{public}s unmounted from %{public}s", o.device.c_str(), o.mountpoint.c_str());
    return status;
}
