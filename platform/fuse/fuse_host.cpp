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
#include "ntfs.h"
#include "notify.h"

#include <fuse_lowlevel.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <strings.h>
#include <fcntl.h>
#include <algorithm>
#include <atomic>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <linux/fs.h>
#include <ctime>
#include <sys/wait.h>
#include <unistd.h>
#include <malloc.h>
#include <poll.h>
#include <sys/mman.h>
#include <sched.h>
#include <sys/uio.h>
#include <chrono>
#include <unordered_map>
#include <unordered_set>
#include <string>
#include <vector>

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
    if (error->domain == fskit::Error::module && error->code == fskit::invalidDirectoryCookie)
        return ESTALE;
    if (error->domain != fskit::Error::posix || error->code <= 0)
        return EIO;
    return ntfs_result_to_errno(-error->code);
}

/*
 * The error of a call on an item the kernel found by name. An item whose
 * last name went between the kernel's lookup and this call is stale to the
 * module; to the caller the name is simply not there any more, as a local
 * disk would say.
 */
int gone_errno(const fskit::Error *error)
{
    int e = host_errno(error);
    return e == ESTALE ? ENOENT : e;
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

/* The folder at the volume's root where files whose last name went while
 * they were open wait for their last close. Nobody sees it through the
 * mount: it is not listed, not found, and its name cannot be taken. */
const char kHiddenFolder[] = ".corvane-unlinked";

bool is_hidden_folder_name(const char *name)
{
    return strcasecmp(name, kHiddenFolder) == 0;
}

/* Whether our mount is still in the host's mount table. An unmount ends
 * the connection only when the mount's last copy goes: a process that made
 * its own mount namespace while the volume was mounted (a service started
 * with private mounts) keeps a copy, and the kernel then tells the host
 * nothing. The mount table's file reports every change to it to poll(). */
class mount_watch {
public:
    ~mount_watch()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    /* Finds the mount on `mountpoint` just made; false (and no watching)
     * when the table cannot be read or does not show it. */
    bool start(const std::string &mountpoint)
    {
        char resolved[PATH_MAX];
        if (!realpath(mountpoint.c_str(), resolved))
            return false;
        fd_ = open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
        if (fd_ < 0)
            return false;
        std::string table;
        if (read_table(&table)) {
            for_each_mount(table, [&](const std::string &device, const std::string &point, const std::string &type) {
                if (point == resolved && type.compare(0, 4, "fuse") == 0)
                    device_ = device; /* the last one is on top */
            });
        }
        if (device_.empty()) {
            close(fd_);
            fd_ = -1;
        }
        return fd_ >= 0;
    }
    int fd() const { return fd_; }
    /* Whether the table still holds the mount (or a bind of it). True when
     * it cannot be read. */
    bool still_mounted()
    {
        std::lock_guard<std::mutex> guard(lock_);
        std::string table;
        if (!read_table(&table))
            return true;
        bool found = false;
        for_each_mount(table, [&](const std::string &device, const std::string &, const std::string &) {
            found = found || device == device_;
        });
        return found;
    }

private:
    bool read_table(std::string *out)
    {
        if (lseek(fd_, 0, SEEK_SET) != 0)
            return false;
        char buf[16384];
        for (;;) {
            ssize_t n = read(fd_, buf, sizeof buf);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return false;
            if (n == 0)
                return true;
            out->append(buf, static_cast<size_t>(n));
        }
    }
    /* "36 35 98:0 /mnt1 /mnt/parent rw,noatime master:1 - ext3 /dev/root rw":
     * the device (major:minor), the mount point with \ooo escapes, and
     * the type after the "-". */
    template <typename F> static void for_each_mount(const std::string &table, F &&f)
    {
        size_t at = 0;
        while (at < table.size()) {
            size_t end = table.find('\n', at);
            if (end == std::string::npos)
                end = table.size();
            std::vector<std::string> fields;
            size_t i = at;
            while (i < end) {
                size_t j = table.find(' ', i);
                if (j == std::string::npos || j > end)
                    j = end;
                fields.push_back(table.substr(i, j - i));
                i = j + 1;
            }
            auto dash = std::find(fields.begin(), fields.end(), "-");
            if (fields.size() >= 5 && dash != fields.end() && dash + 1 != fields.end())
                f(fields[2], unescape(fields[4]), *(dash + 1));
            at = end + 1;
        }
    }
    static std::string unescape(const std::string &s)
    {
        std::string out;
        for (size_t i = 0; i < s.size(); i++) {
            if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] >= '0' && s[i + 1] <= '3') {
                out.push_back(static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0')));
                i += 3;
            } else {
                out.push_back(s[i]);
            }
        }
        return out;
    }
    int fd_ = -1;
    std::string device_;
    std::mutex lock_;
};

struct host {
    std::shared_ptr<fskit::Volume> volume;
    fskit::VolumeOperations *ops = nullptr;
    fskit::VolumeReadWriteOperations *rw = nullptr;
    fskit::VolumeXattrOperations *xattr = nullptr;

    /* An open-unlinked file: where it waits for its last close. */
    struct hidden_name {
        fskit::ItemRef directory;
        std::string name;
    };
    /* A name the kernel was answered for a node: the folder's node id and
     * the spelling it asked with. */
    using kernel_name = std::pair<fuse_ino_t, std::string>;
    struct node {
        fskit::ItemRef item;
        uint64_t lookups = 0;
        uint64_t opens = 0;
        std::optional<hidden_name> hidden;
        std::vector<kernel_name> names;
    };
    struct kernel_name_hash {
        size_t operator()(const kernel_name &n) const
        {
            return std::hash<std::string>()(n.second) ^ (std::hash<uint64_t>()(n.first) * 0x9E3779B97F4A7C15ull);
        }
    };
    std::mutex lock;
    std::unordered_map<uint64_t, node> nodes;
    std::unordered_map<const fskit::Item *, uint64_t> ids;
    /* The node each name the kernel holds was answered with (under lock):
     * an unlink finds its item here instead of searching the folder again. */
    std::unordered_map<kernel_name, uint64_t, kernel_name_hash> by_name;
    fuse_session *session = nullptr;
    mount_watch watch;
    /* Set when the mount left the mount table before the connection ended. */
    std::atomic<bool> mount_gone{false};
    /* Folder handles the kernel holds (under lock): a session that ends
     * before their release frees them itself. */
    std::unordered_set<struct dir_handle *> open_dirs;
    uint64_t next_id = FUSE_ROOT_ID + 1;
    uint64_t hidden_count = 0;
    /* Whether the kernel can be told to drop every name it holds (set once
     * the session starts, cleared when the kernel refuses). */
    std::atomic<bool> names_expire{true};

    fskit::ItemRef root;
    /* The hidden folder once found or made (under folder_lock). */
    std::mutex folder_lock;
    fskit::ItemRef folder;

    /* The hidden folder, made the first time it is needed. */
    std::optional<fskit::Error> hidden_folder(fskit::ItemRef *out)
    {
        std::lock_guard<std::mutex> guard(folder_lock);
        if (!folder) {
            auto found = wait_for<fskit::LookupResult>([&](fskit::Reply<fskit::LookupResult> reply) {
                ops->lookupItem(fskit::FileName(kHiddenFolder), root, std::move(reply));
            });
            if (!found.second) {
                folder = found.first.item;
            } else if (host_errno(&*found.second) != ENOENT) {
                return found.second;
            } else {
                auto initial = std::make_shared<fskit::SetAttributesRequest>();
                initial->attributes.mode = 0700;
                initial->attributes.flags = fskit::kItemFlagHidden;
                initial->attributes.valid = fskit::attrMode | fskit::attrFlags;
                auto made = wait_for<fskit::VolumeOperations::CreateReply>(
                    [&](fskit::Reply<fskit::VolumeOperations::CreateReply> reply) {
                        ops->createItem(fskit::FileName(kHiddenFolder), fskit::ItemType::directory, root, initial,
                                        std::move(reply));
                    });
                if (made.second)
                    return made.second;
                folder = made.first.item;
            }
        }
        *out = folder;
        return std::nullopt;
    }

    bool is_folder(const fskit::ItemRef &item)
    {
        std::lock_guard<std::mutex> guard(folder_lock);
        return folder && item == folder;
    }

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
        nodes[id] = node{item, 1, 0, std::nullopt, {}};
        ids[item.get()] = id;
        return id;
    }

    /* The kernel holds the node under this name now (it keeps it for the
     * entry time of the answer, or until it sees the name go itself). */
    void named(uint64_t id, fuse_ino_t parent, const char *name)
    {
        std::lock_guard<std::mutex> guard(lock);
        auto it = nodes.find(id);
        if (it == nodes.end())
            return;
        for (const kernel_name &n : it->second.names)
            if (n.first == parent && n.second == name)
                return;
        it->second.names.emplace_back(parent, name);
        by_name[it->second.names.back()] = id;
    }

    /* Drops a node's names from by_name (under lock). */
    void unname(uint64_t id, const std::vector<kernel_name> &names)
    {
        for (const kernel_name &n : names) {
            auto found = by_name.find(n);
            if (found != by_name.end() && found->second == id)
                by_name.erase(found);
        }
    }

    /* The item the kernel was last answered for a name in a folder, null
     * when it holds none. */
    fskit::ItemRef named_item(fuse_ino_t parent, const std::string &name)
    {
        std::lock_guard<std::mutex> guard(lock);
        auto found = by_name.find(kernel_name{parent, name});
        if (found == by_name.end())
            return nullptr;
        auto it = nodes.find(found->second);
        return it == nodes.end() ? nullptr : it->second.item;
    }

    /* The item lost the name `gone` (which the kernel drops itself) and,
     * after a rename, holds `now`. Other names the kernel may hold for it
     * are spellings the volume's case rules matched, or other hard links:
     * true when there were any, as the kernel's copies of them may now be
     * wrong. */
    bool renamed(const fskit::ItemRef &item, const kernel_name &gone, const std::optional<kernel_name> &now)
    {
        std::lock_guard<std::mutex> guard(lock);
        auto found = ids.find(item.get());
        if (found == ids.end())
            return false;
        std::vector<kernel_name> &names = nodes[found->second].names;
        bool others = false;
        for (const kernel_name &n : names)
            others = others || n != gone;
        unname(found->second, names);
        names.clear();
        if (now) {
            names.push_back(*now);
            by_name[*now] = found->second;
        }
        return others;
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
            if (it->second.lookups > 0 || it->second.opens > 0)
                return;
            gone = it->second.item;
            unname(ino, it->second.names);
            ids.erase(gone.get());
            nodes.erase(it);
        }
        ops->reclaimItem(gone, [](const fskit::Error *) {});
    }

    /* Hands an item the kernel never saw back to the module. */
    void release_unseen(const fskit::ItemRef &item)
    {
        {
            std::lock_guard<std::mutex> guard(lock);
            if (!item || ids.count(item.get()))
                return;
        }
        ops->reclaimItem(item, [](const fskit::Error *) {});
    }

    bool is_open(const fskit::ItemRef &item)
    {
        std::lock_guard<std::mutex> guard(lock);
        auto found = ids.find(item.get());
        return found != ids.end() && nodes[found->second].opens > 0;
    }

    void opened(fuse_ino_t ino)
    {
        std::lock_guard<std::mutex> guard(lock);
        auto it = nodes.find(ino);
        if (it != nodes.end())
            it->second.opens++;
    }

    /* One close; the hidden name to remove once the last one is gone. */
    std::optional<hidden_name> closed(fuse_ino_t ino, fskit::ItemRef *item)
    {
        std::lock_guard<std::mutex> guard(lock);
        auto it = nodes.find(ino);
        if (it == nodes.end())
            return std::nullopt;
        if (it->second.opens > 0)
            it->second.opens--;
        if (it->second.opens > 0 || !it->second.hidden)
            return std::nullopt;
        *item = it->second.item;
        return it->second.hidden; /* kept until hidden_removed: the folder still holds it */
    }

    void hidden_removed(fuse_ino_t ino)
    {
        std::lock_guard<std::mutex> guard(lock);
        auto it = nodes.find(ino);
        if (it != nodes.end())
            it->second.hidden.reset();
    }

    /* Every name still hidden (at the end of the service). */
    std::vector<std::pair<fskit::ItemRef, hidden_name>> take_hidden()
    {
        std::lock_guard<std::mutex> guard(lock);
        std::vector<std::pair<fskit::ItemRef, hidden_name>> out;
        for (auto &n : nodes)
            if (n.second.hidden) {
                out.push_back({n.second.item, *n.second.hidden});
                n.second.hidden.reset();
            }
        return out;
    }

    std::string next_hidden_name(uint64_t file_id)
    {
        std::lock_guard<std::mutex> guard(lock);
        char name[64];
        std::snprintf(name, sizeof name, "%llx-%llx", static_cast<unsigned long long>(file_id),
                      static_cast<unsigned long long>(++hidden_count));
        return name;
    }

    /* Records the hidden name of an item; false when it was closed meanwhile
     * (the caller then removes the name itself). */
    bool keep_hidden(const fskit::ItemRef &item, hidden_name name)
    {
        std::lock_guard<std::mutex> guard(lock);
        auto found = ids.find(item.get());
        if (found == ids.end() || nodes[found->second].opens == 0)
            return false;
        nodes[found->second].hidden = std::move(name);
        return true;
    }

    /* Whether the item of a node waits in the hidden folder. */
    bool is_hidden(fuse_ino_t ino)
    {
        std::lock_guard<std::mutex> guard(lock);
        auto it = nodes.find(ino);
        return it != nodes.end() && it->second.hidden.has_value();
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

/* How long the kernel may trust a name or attributes it was answered. The
 * host is the only way to the volume while it is served, so every change
 * passes through the kernel, which drops or refreshes what it changed
 * itself; the one change it cannot see is a name it holds in another
 * spelling than the one changed, and for those the host expires the
 * kernel's names (expire_kernel_names). */
const double kCacheSeconds = 10.0;

/* The notification that makes every name the kernel holds stale: kernels
 * from 6.16 on (protocol 7.44) take it. Older ones refuse it, and there a
 * file's name is answered for no time at all, so that the kernel asks
 * again each time it is used: the kernel holds a folder under one name
 * only (a lookup by another spelling moves it), but a file under as many
 * as were looked up. CORVANEFS_NO_NAME_EXPIRY=1 in the environment makes
 * the host act as on an older kernel. */
const int32_t kNotifyIncrementEpoch = 8;
const unsigned kEpochProtocolMinor = 44;

bool kernel_can_expire_names(unsigned proto_major, unsigned proto_minor)
{
    const char *forced = std::getenv("CORVANEFS_NO_NAME_EXPIRY");
    if (forced && std::strcmp(forced, "1") == 0)
        return false;
    return proto_major > 7 || (proto_major == 7 && proto_minor >= kEpochProtocolMinor);
}

void expire_kernel_names(host *h)
{
    if (!h->names_expire)
        return; /* the kernel keeps no file's name */
    struct {
        uint32_t len;
        int32_t error;
        uint64_t unique;
    } out{16, kNotifyIncrementEpoch, 0};
    if (write(fuse_session_fd(h->session), &out, sizeof out) != static_cast<ssize_t>(sizeof out)) {
        hostLog().error("the kernel refused to drop the names it holds: %{public}s", std::strerror(errno));
        h->names_expire = false;
    }
}

/* Answers the kernel with an item it now knows one more time, under the
 * name it asked in the folder parent. */
void reply_entry(fuse_req_t req, host *h, fuse_ino_t parent, const std::string &name, const fskit::ItemRef &item,
                 const fskit::ItemAttributes &attributes, fuse_file_info *fi = nullptr)
{
    fuse_entry_param e;
    std::memset(&e, 0, sizeof e);
    e.ino = h->remember(item);
    h->named(e.ino, parent, name.c_str());
    e.attr = to_stat(attributes);
    e.attr_timeout = kCacheSeconds;
    e.entry_timeout = kCacheSeconds;
    if (!h->names_expire && attributes.type != fskit::ItemType::directory) {
        e.entry_timeout = 0.0;
        hostLog().debug("\"%{public}s\" in %llu is answered for no time", name.c_str(),
                        static_cast<unsigned long long>(parent));
    }
    int rc;
    if (fi) {
        h->opened(e.ino);
        rc = fuse_reply_create(req, &e, fi);
        if (rc != 0) {
            fskit::ItemRef ignored;
            h->closed(e.ino, &ignored);
        }
    } else {
        rc = fuse_reply_entry(req, &e);
    }
    if (rc != 0)
        h->forget(e.ino, 1);
}

/* Looks up the item, or answers the kernel ESTALE. */
#define ITEM_OR_STALE(var, h, ino)         \
    fskit::ItemRef var = (h)->item(ino);   \
    if (!var) {                            \
        fuse_reply_err(req, ESTALE);       \
        return;                            \
    }

/* ---- requests ------------------------------------------------------------------ */

/* What the handlers below honour, and nothing more: libfuse offers more by
 * default (killing set-id bits on write ...), each of which would hand
 * the kernel's own work to a server that does not do it.
 *   async read       reads of one file may come in parallel
 *   atomic O_TRUNC   open truncates (and stamps the times) itself
 *   auto inval data  cached pages go when the size or mtime changes
 *   async direct I/O direct reads and writes may come in parallel
 *   parallel dirops  lookups and listings of one folder may overlap
 *   directory ioctls the volume's name is read and set on the root folder
 * Locks (POSIX and flock) stay the kernel's, local to this machine. */
const uint64_t kHonouredCapabilities = FUSE_CAP_ASYNC_READ | FUSE_CAP_ATOMIC_O_TRUNC | FUSE_CAP_AUTO_INVAL_DATA |
                                       FUSE_CAP_ASYNC_DIO | FUSE_CAP_PARALLEL_DIROPS | FUSE_CAP_IOCTL_DIR;

void op_init(void *userdata, fuse_conn_info *conn)
{
    host *h = static_cast<host *>(userdata);
    h->names_expire = kernel_can_expire_names(conn->proto_major, conn->proto_minor);
    hostLog().info("FUSE protocol %u.%u: %{public}s", conn->proto_major, conn->proto_minor,
                   h->names_expire ? "names in other spellings are dropped when a name goes"
                                   : "the kernel keeps no file's name");
    /* Bigger transfers: fewer requests, each a single engine call. */
    conn->max_write = 1u << 20;
    conn->want = conn->capable & kHonouredCapabilities;
    hostLog().debug("kernel capabilities %#llx, accepted %#llx", static_cast<unsigned long long>(conn->capable),
                    static_cast<unsigned long long>(conn->want));
}

void op_lookup(fuse_req_t req, fuse_ino_t parent, const char *name)
{
    fskit::InlineTasks inline_tasks;
    host *h = host_of(req);
    ITEM_OR_STALE(dir, h, parent);
    if (parent == FUSE_ROOT_ID && is_hidden_folder_name(name)) {
        fuse_reply_err(req, ENOENT);
        return;
    }
    std::string n = name;
    h->ops->lookupItem(fskit::FileName(n), dir, [req, h, parent, n](fskit::LookupResult r, const fskit::Error *error) {
        if (error)
            fuse_reply_err(req, host_errno(error));
        else if (h->is_folder(r.item))
            fuse_reply_err(req, ENOENT); /* by another spelling the volume's case rules match */
        else
            reply_entry(req, h, parent, n, r.item, r.attributes);
    });
}

void op_forget(fuse_req_t req, fuse_ino_t ino, uint64_t nlookup)
{
    fskit::InlineTasks inline_tasks;
    host_of(req)->forget(ino, nlookup);
    fuse_reply_none(req);
}

void op_forget_multi(fuse_req_t req, size_t count, fuse_forget_data *forgets)
{
    fskit::InlineTasks inline_tasks;
    host *h = host_of(req);
    for (size_t i = 0; i < count; i++)
        h->forget(forgets[i].ino, forgets[i].nlookup);
    fuse_reply_none(req);
}

void op_getattr(fuse_req_t req, fuse_ino_t ino, fuse_file_info *)
{
    fskit::InlineTasks inline_tasks;
    host *h = host_of(req);
    ITEM_OR_STALE(item, h, ino);
    h->ops->getAttributes(fskit::GetAttributesRequest{}, item, [req, h, ino](fskit::ItemAttributes a, const fskit::Error *error) {
        if (error) {
            fuse_reply_err(req, gone_errno(error));
            return;
        }
        struct stat st = to_stat(a);
        if (h->is_hidden(ino))
            st.st_nlink = 0; /* its names are gone; the hidden one does not count */
        fuse_reply_attr(req, &st, kCacheSeconds);
    });
}

fskit::TimeSpec now_spec()
{
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return fskit::TimeSpec{ts.tv_sec, ts.tv_nsec};
}

void op_setattr(fuse_req_t req, fuse_ino_t ino, struct stat *attr, int to_set, fuse_file_info *)
{
    fskit::InlineTasks inline_tasks;
    host *h = host_of(req);
    ITEM_OR_STALE(item, h, ino);
    auto request = std::make_shared<fskit::SetAttributesRequest>();
    fskit::ItemAttributes &a = request->attributes;
    if (to_set & FUSE_SET_ATTR_MODE) {
        a.mode = attr->st_mode & 07777;
        a.valid |= fskit::attrMode;
    }
    if (to_set & FUSE_SET_ATTR_UID) {
        a.uid = attr->st_uid;
        a.valid |= fskit::attrUID;
    }
    if (to_set & FUSE_SET_ATTR_GID) {
        a.gid = attr->st_gid;
        a.valid |= fskit::attrGID;
    }
    if (to_set & FUSE_SET_ATTR_SIZE) {
        a.size = static_cast<uint64_t>(attr->st_size);
        a.valid |= fskit::attrSize;
    }
    if (to_set & (FUSE_SET_ATTR_ATIME | FUSE_SET_ATTR_ATIME_NOW)) {
        a.accessTime = (to_set & FUSE_SET_ATTR_ATIME_NOW) ? now_spec()
                                                           : fskit::TimeSpec{attr->st_atim.tv_sec, attr->st_atim.tv_nsec};
        a.valid |= fskit::attrAccessTime;
    }
    if (to_set & (FUSE_SET_ATTR_MTIME | FUSE_SET_ATTR_MTIME_NOW)) {
        a.modifyTime = (to_set & FUSE_SET_ATTR_MTIME_NOW) ? now_spec()
                                                           : fskit::TimeSpec{attr->st_mtim.tv_sec, attr->st_mtim.tv_nsec};
        a.valid |= fskit::attrModifyTime;
    }
    if (to_set & FUSE_SET_ATTR_CTIME) {
        a.changeTime = fskit::TimeSpec{attr->st_ctim.tv_sec, attr->st_ctim.tv_nsec};
        a.valid |= fskit::attrChangeTime;
    }
    h->ops->setAttributes(request, item,
                          [req, h, ino](fskit::VolumeOperations::SetAttributesReply r, const fskit::Error *error) {
                              if (error) {
                                  fuse_reply_err(req, gone_errno(error));
                                  return;
                              }
                              struct stat st = to_stat(r.attributes);
                              if (h->is_hidden(ino))
                                  st.st_nlink = 0;
                              fuse_reply_attr(req, &st, kCacheSeconds);
                          });
}

/* ---- directories ---------------------------------------------------------------- */

/* A listing taken whole when the kernel starts (or restarts) reading a
 * directory and served from there: names present throughout are listed
 * exactly once however the directory changes meanwhile, and a large
 * directory is read in one pass instead of one pass per kernel buffer.
 *
 * Entries and names are kept in fixed chunks that never move: a listing
 * grown in one buffer was copied at every doubling, onto freshly faulted
 * pages each time, which cost a folder of 200,000 names more than its walk. */
struct listing {
    struct entry {
        const char *name; /* in one of the name chunks, NUL-terminated */
        fskit::ItemType type;
        uint64_t id;
    };
    static constexpr size_t kEntriesPerChunk = 1024;
    static constexpr size_t kNameChunk = 16 * 1024; /* far more than a name's 766 bytes and NUL */

    void add(const std::string &name, fskit::ItemType type, uint64_t id)
    {
        const size_t bytes = name.size() + 1; /* a name holds no NUL */
        if (name_room - name_used < bytes) {
            name_room = std::max(kNameChunk, bytes);
            name_chunks.emplace_back(new char[name_room]);
            name_used = 0;
        }
        char *at = name_chunks.back().get() + name_used;
        std::memcpy(at, name.c_str(), bytes);
        name_used += bytes;
        if (count % kEntriesPerChunk == 0)
            entry_chunks.emplace_back(new entry[kEntriesPerChunk]);
        entry_chunks.back()[count % kEntriesPerChunk] = entry{at, type, id};
        count++;
    }
    size_t size() const { return count; }
    const entry &operator[](size_t i) const { return entry_chunks[i / kEntriesPerChunk][i % kEntriesPerChunk]; }

private:
    std::vector<std::unique_ptr<entry[]>> entry_chunks;
    std::vector<std::unique_ptr<char[]>> name_chunks;
    size_t name_room = 0; /* bytes of the last name chunk */
    size_t name_used = 0;
    size_t count = 0;
};

struct dir_handle {
    std::mutex lock;
    listing taken;
};

class snapshot_packer : public fskit::DirectoryEntryPacker {
public:
    explicit snapshot_packer(bool root = false) : root_(root) {}
    bool packEntry(const fskit::FileName &name, fskit::ItemType type, uint64_t itemID, uint64_t,
                   const fskit::ItemAttributes *) override
    {
        if (root_ && is_hidden_folder_name(name.data().c_str()))
            return true;
        all.add(name.data(), type, itemID);
        return true;
    }
    listing all;

private:
    bool root_;
};

void forget_dir(host *h, dir_handle *d)
{
    {
        std::lock_guard<std::mutex> guard(h->lock);
        h->open_dirs.erase(d);
    }
    delete d;
}

/* Handles whose release never came: the kernel drops them with the
 * connection. */
void forget_open_dirs(host *h)
{
    std::unordered_set<dir_handle *> left;
    {
        std::lock_guard<std::mutex> guard(h->lock);
        left.swap(h->open_dirs);
    }
    for (dir_handle *d : left)
        delete d;
}

void op_opendir(fuse_req_t req, fuse_ino_t ino, fuse_file_info *fi)
{
    fskit::InlineTasks inline_tasks;
    host *h = host_of(req);
    ITEM_OR_STALE(item, h, ino);
    auto *d = new dir_handle();
    {
        std::lock_guard<std::mutex> guard(h->lock);
        h->open_dirs.insert(d);
    }
    fi->fh = reinterpret_cast<uint64_t>(d);
    if (fuse_reply_open(req, fi) != 0)
        forget_dir(h, d);
}

void op_releasedir(fuse_req_t req, fuse_ino_t, fuse_file_info *fi)
{
    fskit::InlineTasks inline_tasks;
    forget_dir(host_of(req), reinterpret_cast<dir_handle *>(fi->fh));
    fuse_reply_err(req, 0);
}

/* Fills the kernel's buffer from the listing, from position off on. The
 * handle is let go before the reply: once the kernel has the answer, the
 * caller may close the folder, and the release (on another thread) frees
 * the handle and its lock. */
void reply_listing(fuse_req_t req, dir_handle *d, size_t size, off_t off)
{
    std::unique_ptr<char[]> buffer(new char[size ? size : 1]);
    size_t used = 0;
    {
        std::lock_guard<std::mutex> guard(d->lock);
        const listing &all = d->taken;
        for (size_t i = static_cast<size_t>(off); i < all.size(); i++) {
            const listing::entry &e = all[i];
            struct stat st;
            std::memset(&st, 0, sizeof st);
            st.st_ino = e.id;
            st.st_mode = e.type == fskit::ItemType::directory ? S_IFDIR : S_IFREG;
            /* Adds the entry when it fits; its size either way. */
            size_t need = fuse_add_direntry(req, buffer.get() + used, size - used, e.name, &st,
                                            static_cast<off_t>(i + 1));
            if (need > size - used)
                break;
            used += need;
        }
    }
    fuse_reply_buf(req, buffer.get(), used);
}

void op_readdir(fuse_req_t req, fuse_ino_t ino, size_t size, off_t off, fuse_file_info *fi)
{
    fskit::InlineTasks inline_tasks;
    host *h = host_of(req);
    ITEM_OR_STALE(dir, h, ino);
    dir_handle *d = reinterpret_cast<dir_handle *>(fi->fh);
    if (!d || off < 0) {
        fuse_reply_err(req, EINVAL);
        return;
    }
    if (off > 0) {
        reply_listing(req, d, size, off);
        return;
    }
    auto packer = std::make_shared<snapshot_packer>(ino == FUSE_ROOT_ID);
    h->ops->enumerateDirectory(dir, 0, 0, nullptr, packer, [req, d, size, packer](uint64_t, const fskit::Error *error) {
        if (error) {
            fuse_reply_err(req, host_errno(error));
            return;
        }
        {
            std::lock_guard<std::mutex> guard(d->lock);
            d->taken = std::move(packer->all);
        }
        reply_listing(req, d, size, 0);
    });
}

void op_fsyncdir(fuse_req_t req, fuse_ino_t, int, fuse_file_info *)
{
    fskit::InlineTasks inline_tasks;
    host_of(req)->ops->synchronize(0, [req](const fskit::Error *error) { fuse_reply_err(req, host_errno(error)); });
}

/* ---- namespace changes ---------------------------------------------------------- */

/* Creates a file or directory and answers its entry (opened when fi is given). */
void create_item(fuse_req_t req, fuse_ino_t parent, const char *name, fskit::ItemType type, mode_t mode,
                 fuse_file_info *fi)
{
    host *h = host_of(req);
    ITEM_OR_STALE(dir, h, parent);
    if (parent == FUSE_ROOT_ID && is_hidden_folder_name(name)) {
        fuse_reply_err(req, EPERM);
        return;
    }
    auto initial = std::make_shared<fskit::SetAttributesRequest>();
    initial->attributes.mode = mode & 07777;
    initial->attributes.valid = fskit::attrMode;
    std::optional<fuse_file_info> open;
    if (fi)
        open = *fi;
    std::string n = name;
    h->ops->createItem(fskit::FileName(n), type, dir, initial,
                       [req, h, open, parent, n](fskit::VolumeOperations::CreateReply r,
                                                 const fskit::Error *error) mutable {
                           if (error) {
                               fuse_reply_err(req, host_errno(error));
                               return;
                           }
                           reply_entry(req, h, parent, n, r.item, r.attributes, open ? &*open : nullptr);
                       });
}

void op_mknod(fuse_req_t req, fuse_ino_t parent, const char *name, mode_t mode, dev_t)
{
    fskit::InlineTasks inline_tasks;
    create_item(req, parent, name, S_ISREG(mode) ? fskit::ItemType::file : fskit::ItemType::unknown, mode, nullptr);
}

void op_mkdir(fuse_req_t req, fuse_ino_t parent, const char *name, mode_t mode)
{
    fskit::InlineTasks inline_tasks;
    create_item(req, parent, name, fskit::ItemType::directory, mode, nullptr);
}

void op_create(fuse_req_t req, fuse_ino_t parent, const char *name, mode_t mode, fuse_file_info *fi)
{
    fskit::InlineTasks inline_tasks;
    if (!host_of(req)->rw) {
        fuse_reply_err(req, EROFS);
        return;
    }
    create_item(req, parent, name, fskit::ItemType::file, mode, fi);
}

/* Moves an open file whose last name goes away into the hidden folder,
 * where it stays until its last close (what the module asks of its host):
 * its folder can then be listed and removed as if the file were gone. */
void hide_open_file(host *h, const fskit::ItemRef &item, uint64_t file_id, const fskit::ItemRef &dir,
                    const std::string &name, std::function<void(const fskit::Error *)> done)
{
    fskit::ItemRef folder;
    if (std::optional<fskit::Error> failed = h->hidden_folder(&folder)) {
        done(&*failed);
        return;
    }
    std::string hidden = h->next_hidden_name(file_id);
    h->ops->renameItem(item, dir, fskit::FileName(name), fskit::FileName(hidden), folder, nullptr,
                       [h, item, folder, hidden, done](fskit::VolumeOperations::RenameReply, const fskit::Error *error) {
                           if (!error && !h->keep_hidden(item, host::hidden_name{folder, hidden}))
                               h->ops->removeItem(item, fskit::FileName(hidden), folder,
                                                  [](fskit::VolumeOperations::RemoveReply, const fskit::Error *) {});
                           done(error);
                       });
}

/* Removes a name once its item is known (from a lookup: its attributes). */
void remove_found(fuse_req_t req, host *h, const fskit::ItemRef &dir, fuse_ino_t parent, const std::string &n,
                  const fskit::ItemRef &item, const fskit::ItemAttributes &attributes)
{
    auto removed = [req, h, item, parent, n](const fskit::Error *e) {
        if (!e && h->renamed(item, {parent, n}, std::nullopt))
            expire_kernel_names(h);
        fuse_reply_err(req, host_errno(e));
    };
    if (attributes.type != fskit::ItemType::directory && attributes.linkCount <= 1 && h->is_open(item)) {
        hide_open_file(h, item, attributes.fileID, dir, n, removed);
        return;
    }
    h->ops->removeItem(item, fskit::FileName(n), dir,
                       [h, item, removed](fskit::VolumeOperations::RemoveReply, const fskit::Error *e) {
                           h->release_unseen(item);
                           removed(e);
                       });
}

void remove_by_lookup(fuse_req_t req, host *h, const fskit::ItemRef &dir, fuse_ino_t parent, const std::string &n)
{
    h->ops->lookupItem(fskit::FileName(n), dir, [req, h, dir, parent, n](fskit::LookupResult r,
                                                                         const fskit::Error *error) {
        if (error)
            fuse_reply_err(req, host_errno(error));
        else
            remove_found(req, h, dir, parent, n, r.item, r.attributes);
    });
}

void remove_name(fuse_req_t req, fuse_ino_t parent, const char *name)
{
    host *h = host_of(req);
    ITEM_OR_STALE(dir, h, parent);
    if (parent == FUSE_ROOT_ID && is_hidden_folder_name(name)) {
        fuse_reply_err(req, ENOENT);
        return;
    }
    std::string n = name;
    /* The kernel asks to remove a name it holds, so the host answered it
     * with an item: the module removes the name when it still leads there,
     * without a lookup first. An open file takes the lookup (its attributes
     * tell whether it is to wait in the hidden folder), and so does a name
     * that leads elsewhere now. */
    fskit::ItemRef item = h->named_item(parent, n);
    if (!item || h->is_open(item)) {
        remove_by_lookup(req, h, dir, parent, n);
        return;
    }
    h->ops->removeItem(item, fskit::FileName(n), dir,
                       [req, h, dir, parent, n, item](fskit::VolumeOperations::RemoveReply, const fskit::Error *e) {
                           if (e && host_errno(e) == ESTALE) {
                               remove_by_lookup(req, h, dir, parent, n);
                               return;
                           }
                           if (!e && h->renamed(item, {parent, n}, std::nullopt))
                               expire_kernel_names(h);
                           fuse_reply_err(req, host_errno(e));
                       });
}

void op_unlink(fuse_req_t req, fuse_ino_t parent, const char *name)
{
    fskit::InlineTasks inline_tasks;
    remove_name(req, parent, name);
}

void op_rmdir(fuse_req_t req, fuse_ino_t parent, const char *name)
{
    fskit::InlineTasks inline_tasks;
    remove_name(req, parent, name);
}

void op_rename(fuse_req_t req, fuse_ino_t parent, const char *name, fuse_ino_t newparent, const char *newname,
               unsigned int flags)
{
    fskit::InlineTasks inline_tasks;
    host *h = host_of(req);
    ITEM_OR_STALE(from, h, parent);
    ITEM_OR_STALE(to, h, newparent);
    if (flags & ~static_cast<unsigned>(RENAME_NOREPLACE)) {
        fuse_reply_err(req, EINVAL);
        return;
    }
    if (parent == FUSE_ROOT_ID && is_hidden_folder_name(name)) {
        fuse_reply_err(req, ENOENT);
        return;
    }
    if (newparent == FUSE_ROOT_ID && is_hidden_folder_name(newname)) {
        fuse_reply_err(req, EPERM);
        return;
    }
    std::string old_name = name, new_name = newname;
    h->ops->lookupItem(fskit::FileName(old_name), from, [=](fskit::LookupResult src, const fskit::Error *error) {
        if (error) {
            fuse_reply_err(req, host_errno(error));
            return;
        }
        h->ops->lookupItem(fskit::FileName(new_name), to, [=](fskit::LookupResult dst, const fskit::Error *error) {
            if (error && host_errno(error) != ENOENT) {
                fuse_reply_err(req, host_errno(error));
                return;
            }
            fskit::ItemRef over = error ? nullptr : dst.item;
            if (over && over != src.item && (flags & RENAME_NOREPLACE)) {
                h->release_unseen(over);
                fuse_reply_err(req, EEXIST);
                return;
            }
            auto rename = [=](fskit::ItemRef replaced) {
                h->ops->renameItem(src.item, from, fskit::FileName(old_name), fskit::FileName(new_name), to, replaced,
                                   [=](fskit::VolumeOperations::RenameReply, const fskit::Error *e) {
                                       if (!e) {
                                           bool stale = h->renamed(src.item, {parent, old_name},
                                                                   host::kernel_name{newparent, new_name});
                                           if (over && over != src.item)
                                               stale = h->renamed(over, {newparent, new_name}, std::nullopt) || stale;
                                           if (stale)
                                               expire_kernel_names(h);
                                       }
                                       h->release_unseen(replaced);
                                       fuse_reply_err(req, host_errno(e));
                                   });
            };
            if (over && over != src.item && dst.attributes.type != fskit::ItemType::directory &&
                src.attributes.type != fskit::ItemType::directory && dst.attributes.linkCount <= 1 &&
                h->is_open(over)) {
                hide_open_file(h, over, dst.attributes.fileID, to, new_name, [=](const fskit::Error *e) {
                    if (e)
                        fuse_reply_err(req, host_errno(e));
                    else
                        rename(nullptr);
                });
                return;
            }
            rename(over == src.item ? nullptr : over);
        });
    });
}

void op_link(fuse_req_t req, fuse_ino_t ino, fuse_ino_t newparent, const char *newname)
{
    fskit::InlineTasks inline_tasks;
    host *h = host_of(req);
    ITEM_OR_STALE(item, h, ino);
    ITEM_OR_STALE(dir, h, newparent);
    if (newparent == FUSE_ROOT_ID && is_hidden_folder_name(newname)) {
        fuse_reply_err(req, EPERM);
        return;
    }
    std::string n = newname;
    h->ops->createLink(item, fskit::FileName(n), dir,
                       [req, h, item, newparent, n](fskit::VolumeOperations::LinkReply r, const fskit::Error *error) {
                           if (error)
                               fuse_reply_err(req, host_errno(error));
                           else
                               reply_entry(req, h, newparent, n, item, r.attributes);
                       });
}

void op_symlink(fuse_req_t req, const char *link, fuse_ino_t parent, const char *name)
{
    fskit::InlineTasks inline_tasks;
    host *h = host_of(req);
    ITEM_OR_STALE(dir, h, parent);
    std::string n = name;
    h->ops->createSymbolicLink(fskit::FileName(n), dir, std::make_shared<fskit::SetAttributesRequest>(),
                               fskit::FileName(link),
                               [req, h, parent, n](fskit::VolumeOperations::CreateReply r, const fskit::Error *error) {
                                   if (error)
                                       fuse_reply_err(req, host_errno(error));
                                   else
                                       reply_entry(req, h, parent, n, r.item, r.attributes);
                               });
}

void op_readlink(fuse_req_t req, fuse_ino_t ino)
{
    fskit::InlineTasks inline_tasks;
    host *h = host_of(req);
    ITEM_OR_STALE(item, h, ino);
    h->ops->readSymbolicLink(item, [req](fskit::FileName target, const fskit::Error *error) {
        if (error)
            fuse_reply_err(req, host_errno(error));
        else
            fuse_reply_readlink(req, target.data().c_str());
    });
}

/* ---- file data ------------------------------------------------------------------ */

/* One close of ino: the last one of a file whose names all went removes
 * the hidden name it waited under. */
void release_node(host *h, fuse_ino_t ino)
{
    fskit::ItemRef item;
    std::optional<host::hidden_name> hidden = h->closed(ino, &item);
    if (hidden)
        h->ops->removeItem(item, fskit::FileName(hidden->name), hidden->directory,
                           [h, ino](fskit::VolumeOperations::RemoveReply, const fskit::Error *) {
                               h->hidden_removed(ino);
                           });
}

void op_open(fuse_req_t req, fuse_ino_t ino, fuse_file_info *fi)
{
    fskit::InlineTasks inline_tasks;
    host *h = host_of(req);
    ITEM_OR_STALE(item, h, ino);
    if (((fi->flags & O_ACCMODE) != O_RDONLY || (fi->flags & O_TRUNC)) && !h->rw) {
        fuse_reply_err(req, EROFS);
        return;
    }
    /* Counted as open before the item is asked whether it is still there:
     * a name removed from now on leaves it (hidden) until the close, and a
     * name removed since the kernel's lookup makes the open fail as the
     * name not being there. */
    h->opened(ino);
    auto answer = [req, h, ino, fi](const fskit::Error *error) {
        if (error) {
            release_node(h, ino);
            fuse_reply_err(req, gone_errno(error));
        } else if (fuse_reply_open(req, fi) != 0) {
            release_node(h, ino);
        }
    };
    if (!(fi->flags & O_TRUNC)) {
        h->ops->getAttributes(fskit::GetAttributesRequest{}, item,
                              [answer](fskit::ItemAttributes, const fskit::Error *error) { answer(error); });
        return;
    }
    /* The kernel leaves O_TRUNC to us (atomic O_TRUNC): the file is emptied
     * and its modification and change times stamped, as truncate(2) at open
     * would, even when it was empty already. */
    auto request = std::make_shared<fskit::SetAttributesRequest>();
    request->attributes.size = 0;
    request->attributes.modifyTime = now_spec();
    request->attributes.valid = fskit::attrSize | fskit::attrModifyTime;
    h->ops->setAttributes(request, item,
                          [answer](fskit::VolumeOperations::SetAttributesReply, const fskit::Error *error) {
                              answer(error);
                          });
}

void op_release(fuse_req_t req, fuse_ino_t ino, fuse_file_info *)
{
    fskit::InlineTasks inline_tasks;
    release_node(host_of(req), ino);
    fuse_reply_err(req, 0);
}

void op_read(fuse_req_t req, fuse_ino_t ino, size_t size, off_t off, fuse_file_info *)
{
    fskit::InlineTasks inline_tasks;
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
    fskit::InlineTasks inline_tasks;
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
    fskit::InlineTasks inline_tasks;
    host_of(req)->ops->synchronize(0, [req](const fskit::Error *error) { fuse_reply_err(req, host_errno(error)); });
}

void op_statfs(fuse_req_t req, fuse_ino_t)
{
    fskit::InlineTasks inline_tasks;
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

/* ---- extended attributes -------------------------------------------------------- */

/* The module's attributes are this host's "user." namespace; the other
 * namespaces (security, system, trusted) hold nothing here. */
const char kUserPrefix[] = "user.";

std::optional<std::string> user_attribute(const char *name)
{
    if (std::strncmp(name, kUserPrefix, sizeof kUserPrefix - 1) != 0)
        return std::nullopt;
    return std::string(name + sizeof kUserPrefix - 1);
}

void op_setxattr(fuse_req_t req, fuse_ino_t ino, const char *name, const char *value, size_t size, int flags)
{
    fskit::InlineTasks inline_tasks;
    host *h = host_of(req);
    ITEM_OR_STALE(item, h, ino);
    std::optional<std::string> attribute = user_attribute(name);
    if (!attribute || !h->xattr) {
        fuse_reply_err(req, ENOTSUP);
        return;
    }
    fskit::SetXattrPolicy policy = (flags & XATTR_CREATE)    ? fskit::SetXattrPolicy::mustCreate
                                   : (flags & XATTR_REPLACE) ? fskit::SetXattrPolicy::mustReplace
                                                             : fskit::SetXattrPolicy::alwaysSet;
    std::vector<uint8_t> data(value, value + size);
    h->xattr->setXattr(fskit::FileName(*attribute), std::move(data), item, policy,
                       [req](fskit::FreeSpace, const fskit::Error *error) { fuse_reply_err(req, host_errno(error)); });
}

void op_removexattr(fuse_req_t req, fuse_ino_t ino, const char *name)
{
    fskit::InlineTasks inline_tasks;
    host *h = host_of(req);
    ITEM_OR_STALE(item, h, ino);
    std::optional<std::string> attribute = user_attribute(name);
    if (!attribute || !h->xattr) {
        fuse_reply_err(req, attribute ? ENOTSUP : ENODATA);
        return;
    }
    h->xattr->setXattr(fskit::FileName(*attribute), std::nullopt, item, fskit::SetXattrPolicy::deleteXattr,
                       [req](fskit::FreeSpace, const fskit::Error *error) { fuse_reply_err(req, host_errno(error)); });
}

/* Answers a getxattr or listxattr: the size alone when size is 0. */
void reply_xattr_bytes(fuse_req_t req, size_t size, const std::string &bytes)
{
    if (size == 0)
        fuse_reply_xattr(req, bytes.size());
    else if (bytes.size() > size)
        fuse_reply_err(req, ERANGE);
    else
        fuse_reply_buf(req, bytes.data(), bytes.size());
}

void op_getxattr(fuse_req_t req, fuse_ino_t ino, const char *name, size_t size)
{
    fskit::InlineTasks inline_tasks;
    host *h = host_of(req);
    ITEM_OR_STALE(item, h, ino);
    std::optional<std::string> attribute = user_attribute(name);
    if (!attribute || !h->xattr) {
        fuse_reply_err(req, ENODATA);
        return;
    }
    h->xattr->getXattr(fskit::FileName(*attribute), item,
                       [req, size](std::vector<uint8_t> value, const fskit::Error *error) {
                           if (error)
                               fuse_reply_err(req, host_errno(error));
                           else
                               reply_xattr_bytes(req, size, std::string(value.begin(), value.end()));
                       });
}

void op_listxattr(fuse_req_t req, fuse_ino_t ino, size_t size)
{
    fskit::InlineTasks inline_tasks;
    host *h = host_of(req);
    ITEM_OR_STALE(item, h, ino);
    if (!h->xattr) {
        reply_xattr_bytes(req, size, std::string());
        return;
    }
    h->xattr->listXattrs(item, [req, size](std::vector<fskit::FileName> names, const fskit::Error *error) {
        if (error) {
            fuse_reply_err(req, host_errno(error));
            return;
        }
        std::string list;
        for (const fskit::FileName &n : names) {
            list += kUserPrefix;
            list += n.data();
            list.push_back('\0');
        }
        reply_xattr_bytes(req, size, list);
    });
}

/* ---- the volume's name ---------------------------------------------------------- */

/* FS_IOC_GETFSLABEL and FS_IOC_SETFSLABEL, on the mount's root folder only
 * (any other item answers ENOTTY, as a file system without these calls
 * does). Reading is open to whoever reaches the root. Setting is for root
 * and the user the host runs as (the mount's owner), others get EPERM; a
 * read-only mount answers EROFS. The label is at most FSLABEL_MAX bytes
 * with its NUL; what the volume accepts as a name the module decides. */
void op_ioctl(fuse_req_t req, fuse_ino_t ino, unsigned int cmd, void *, fuse_file_info *, unsigned flags,
              const void *in_buf, size_t in_bufsz, size_t out_bufsz)
{
    fskit::InlineTasks inline_tasks;
    host *h = host_of(req);
    if (flags & FUSE_IOCTL_COMPAT) {
        fuse_reply_err(req, ENOSYS);
        return;
    }
    if ((cmd != FS_IOC_GETFSLABEL && cmd != FS_IOC_SETFSLABEL) || ino != FUSE_ROOT_ID) {
        fuse_reply_err(req, ENOTTY);
        return;
    }
    if (cmd == FS_IOC_GETFSLABEL) {
        if (out_bufsz < FSLABEL_MAX) {
            fuse_reply_err(req, EINVAL);
            return;
        }
        char label[FSLABEL_MAX] = {};
        std::string name = h->volume->name().data();
        std::memcpy(label, name.data(), std::min(name.size(), sizeof label - 1));
        fuse_reply_ioctl(req, 0, label, sizeof label);
        return;
    }
    const fuse_ctx *caller = fuse_req_ctx(req);
    if (caller->uid != 0 && caller->uid != getuid()) {
        fuse_reply_err(req, EPERM);
        return;
    }
    auto *rename = dynamic_cast<fskit::VolumeRenameOperations *>(h->volume.get());
    if (!h->rw || (h->ops->requestedMountOptions() & fskit::mountReadOnly)) {
        fuse_reply_err(req, EROFS);
        return;
    }
    if (!rename || rename->isVolumeRenameInhibited()) {
        fuse_reply_err(req, ENOTTY);
        return;
    }
    if (in_bufsz < FSLABEL_MAX) {
        fuse_reply_err(req, EINVAL);
        return;
    }
    const char *bytes = static_cast<const char *>(in_buf);
    size_t length = strnlen(bytes, FSLABEL_MAX);
    if (length == FSLABEL_MAX) {
        fuse_reply_err(req, EINVAL);
        return;
    }
    rename->setVolumeName(fskit::FileName(std::string(bytes, length)),
                          [req](fskit::FileName named, const fskit::Error *error) {
                              if (error) {
                                  fuse_reply_err(req, host_errno(error));
                                  return;
                              }
                              hostLog().notice("volume renamed \"%{public}s\"", named.data().c_str());
                              fuse_reply_ioctl(req, 0, nullptr, 0);
                          });
}

fuse_lowlevel_ops make_ops()
{
    fuse_lowlevel_ops ops;
    std::memset(&ops, 0, sizeof ops);
    ops.init = op_init;
    ops.lookup = op_lookup;
    ops.forget = op_forget;
    ops.forget_multi = op_forget_multi;
    ops.getattr = op_getattr;
    ops.setattr = op_setattr;
    ops.opendir = op_opendir;
    ops.readdir = op_readdir;
    ops.releasedir = op_releasedir;
    ops.fsyncdir = op_fsyncdir;
    ops.mknod = op_mknod;
    ops.mkdir = op_mkdir;
    ops.create = op_create;
    ops.unlink = op_unlink;
    ops.rmdir = op_rmdir;
    ops.rename = op_rename;
    ops.link = op_link;
    ops.symlink = op_symlink;
    ops.readlink = op_readlink;
    ops.open = op_open;
    ops.release = op_release;
    ops.read = op_read;
    ops.write = op_write;
    ops.fsync = op_fsync;
    ops.statfs = op_statfs;
    ops.setxattr = op_setxattr;
    ops.getxattr = op_getxattr;
    ops.listxattr = op_listxattr;
    ops.removexattr = op_removexattr;
    ops.ioctl = op_ioctl;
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

/* Whether the device starts with a BitLocker boot sector: a refused load
 * of such a volume is a key that does not open it. */
bool is_bitlocker(fskit::BlockDeviceResource &resource)
{
    uint8_t sector[512];
    fskit::IOResult got = resource.read(sector, 0, sizeof sector);
    return !got.error && got.bytes == sizeof sector && ntfs_bde_is_signature(sector);
}

std::string describe(const fskit::Error &e)
{
    return std::strerror(host_errno(&e));
}

/* Removes what the hidden folder holds, then the folder: at the start,
 * files a session that ended without unmounting (a crash, a power loss) left
 * there; at the end, those still open. Answers how many files went. */
size_t clear_hidden_folder(host &h)
{
    fskit::ItemRef folder;
    {
        std::lock_guard<std::mutex> guard(h.folder_lock);
        folder = h.folder;
        h.folder = nullptr;
    }
    if (!folder) {
        auto found = wait_for<fskit::LookupResult>([&](fskit::Reply<fskit::LookupResult> reply) {
            h.ops->lookupItem(fskit::FileName(kHiddenFolder), h.root, std::move(reply));
        });
        if (found.second)
            return 0;
        folder = found.first.item;
    }
    auto packer = std::make_shared<snapshot_packer>();
    auto listed = wait_for<uint64_t>([&](fskit::Reply<uint64_t> reply) {
        h.ops->enumerateDirectory(folder, 0, 0, nullptr, packer, std::move(reply));
    });
    size_t removed = 0;
    if (!listed.second) {
        for (size_t i = 0; i < packer->all.size(); i++) {
            const std::string name = packer->all[i].name;
            if (name == "." || name == "..")
                continue;
            auto found = wait_for<fskit::LookupResult>([&](fskit::Reply<fskit::LookupResult> reply) {
                h.ops->lookupItem(fskit::FileName(name), folder, std::move(reply));
            });
            if (found.second)
                continue;
            auto gone = wait_for<fskit::VolumeOperations::RemoveReply>(
                [&](fskit::Reply<fskit::VolumeOperations::RemoveReply> reply) {
                    h.ops->removeItem(found.first.item, fskit::FileName(name), folder, std::move(reply));
                });
            if (!gone.second)
                removed++;
            else
                hostLog().error("cannot remove %{public}s/%{public}s: %{public}s", kHiddenFolder, name.c_str(),
                                describe(*gone.second).c_str());
            h.release_unseen(found.first.item);
        }
    }
    auto gone = wait_for<fskit::VolumeOperations::RemoveReply>(
        [&](fskit::Reply<fskit::VolumeOperations::RemoveReply> reply) {
            h.ops->removeItem(folder, fskit::FileName(kHiddenFolder), h.root, std::move(reply));
        });
    if (gone.second)
        hostLog().error("cannot remove %{public}s: %{public}s", kHiddenFolder, describe(*gone.second).c_str());
    h.release_unseen(folder);
    return removed;
}

/* ---- taking requests ------------------------------------------------------------ */

/* How long the host keeps looking for the next request before it sleeps.
 * Each request a sleeping host is woken for costs two task switches more,
 * and on a virtual machine those cost more than the engine's work: a create
 * through the mount is five round trips, an unlink two. Looking again for a
 * while spares a burst of requests the wake-ups. Measured (create, stat and
 * unlink of 5,000 files, an idle eight-processor virtual machine): 50 us
 * gained most of it, 200 us no more than 100 us. */
constexpr std::chrono::microseconds kLookAgainFor{100};

/* Looking again pays only on a machine that is mostly idle. Where the
 * processors are taken, the caller is woken onto a busy one, or onto the
 * host's own, and waits out the looking: beside stress-ng on every
 * processor create, stat and unlink ran at 0.6 to 0.8 of the rates of a
 * host that sleeps, and beside a build (load average 9 on 8 processors)
 * some rounds of creates at a third. So the host looks again only while
 * at least half the processors are free, both now and over the last
 * minute: tasks ready to run (the host among them) and the load average
 * from /proc/loadavg, read again every 10 ms. */
constexpr std::chrono::milliseconds kSpareProcessorsCheck{10};

bool processors_to_spare()
{
    using clock = std::chrono::steady_clock;
    thread_local clock::time_point checked;
    thread_local bool spare = false;
    clock::time_point now = clock::now();
    if (now - checked < kSpareProcessorsCheck)
        return spare;
    checked = now;
    spare = false;
    int fd = open("/proc/loadavg", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return spare;
    char text[128];
    ssize_t n = read(fd, text, sizeof text - 1);
    close(fd);
    if (n <= 0)
        return spare;
    text[n] = '\0';
    /* "0.28 3.27 4.00 2/345 12345": the load average over a minute, over
     * five and fifteen, then ready/all tasks */
    unsigned minute = 0, ready = 0;
    if (std::sscanf(text, "%u.%*u %*s %*s %u/", &minute, &ready) != 2)
        return spare;
    /* the processors the host may run on, when it is held to fewer */
    cpu_set_t allowed;
    long processors = sched_getaffinity(0, sizeof allowed, &allowed) == 0 ? CPU_COUNT(&allowed)
                                                                         : sysconf(_SC_NPROCESSORS_ONLN);
    unsigned long half = processors > 0 ? static_cast<unsigned long>(processors) / 2 : 0;
    spare = ready + 1 <= half && minute + 1 <= half;
    return spare;
}

ssize_t read_request(int fd, void *buf, size_t size, void *userdata)
{
    using clock = std::chrono::steady_clock;
    host *h = static_cast<host *>(userdata);
    clock::time_point until = clock::now() + kLookAgainFor;
    for (;;) {
        ssize_t n = read(fd, buf, size);
        if (n >= 0 || errno != EAGAIN)
            return n;
        if (clock::now() < until && processors_to_spare()) {
            sched_yield();
            continue;
        }
        pollfd p[2] = {{fd, POLLIN, 0}, {h->watch.fd(), POLLPRI, 0}};
        if (poll(p, p[1].fd >= 0 ? 2 : 1, -1) < 0)
            return -1; /* EINTR: the loop looks whether the session ended */
        if ((p[1].revents & (POLLPRI | POLLERR)) && !h->watch.still_mounted()) {
            /* Unmounted here while a copy of the mount lives on in another
             * mount namespace: the kernel keeps the connection open for
             * that copy and would never tell us. */
            hostLog().info("the mount was removed; the session ends");
            h->mount_gone = true;
            fuse_session_exit(h->session);
            errno = ENODEV;
            return -1;
        }
        until = clock::now() + kLookAgainFor;
    }
}

ssize_t write_reply(int fd, iovec *iov, int count, void *)
{
    return writev(fd, iov, count);
}

/* Ends the connection of a mount already gone from our mount table (a copy
 * may still be held elsewhere: it is cut off). Unmounting the path again
 * could only take down whatever was mounted there since: the session's
 * descriptor is left on a pipe with no reader, which reports an error as a
 * device whose mount went does, and libfuse then only closes it. */
void close_device_of_removed_mount(fuse_session *se)
{
    int p[2];
    if (pipe2(p, O_CLOEXEC) != 0)
        return;
    close(p[0]);
    if (dup3(p[1], fuse_session_fd(se), O_CLOEXEC) < 0)
        hostLog().error("cannot close the FUSE device: %{public}s", std::strerror(errno));
    close(p[1]);
}

/* The device answers "nothing yet" instead of blocking, and the host reads
 * it through read_request. False when the device or libfuse refuses; the
 * host then sleeps on each read. */
bool look_for_requests_a_while(fuse_session *se)
{
    static const fuse_custom_io io = {write_reply, read_request, nullptr, nullptr};
    int fd = fuse_session_fd(se);
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0)
        return false;
    if (fuse_session_custom_io(se, &io, fd) != 0) {
        fcntl(fd, F_SETFL, flags);
        return false;
    }
    return true;
}

/* The heap the requests allocate from. A listing grows the heap a few KiB
 * at a time (the engine's index blocks, the names taken), and the heap of
 * a worker thread grows by exactly what each allocation lacks: 50,000 names
 * cost 2,000 mprotect calls and 2,800 page faults, and their first listing
 * twice the processor time of ntfs-3g's. Every thread allocates from the
 * process's heap instead (the engine lock serialises their work anyway),
 * which grows 64 MiB at a time, of address space only, and whose reserve
 * is marked for huge pages: a few faults then fill a large listing. */
void prepare_heap()
{
    constexpr size_t kReserve = 64u << 20, kHuge = 2u << 20;
    mallopt(M_ARENA_MAX, 1);
    mallopt(M_TOP_PAD, static_cast<int>(kReserve));
    mallopt(M_TRIM_THRESHOLD, static_cast<int>(4 * kReserve));
    mallopt(M_MMAP_THRESHOLD, static_cast<int>(kReserve / 2));
    /* taken from the break and given back: the heap's top then spans the
     * reserve */
    void *probe = malloc(kReserve / 4);
    uintptr_t at = reinterpret_cast<uintptr_t>(probe);
    uintptr_t end = reinterpret_cast<uintptr_t>(sbrk(0));
    /* only when the allocator is glibc's, on the break (not under a
     * sanitizer's allocator) */
    if (probe && at < end && end - at <= 4 * kReserve) {
        uintptr_t from = (at + kHuge - 1) & ~(kHuge - 1), to = end & ~(kHuge - 1);
        if (from < to)
            madvise(reinterpret_cast<void *>(from), to - from, MADV_HUGEPAGE);
    }
    free(probe);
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
           "  --log-level L    debug, info, default, error or fault (default: default)\n"
           "\n"
           "BitLocker volumes are served with their session key, stored as the application stores it: in the\n"
           "keyring of the user corvanefs runs as, a \"user\" key described\n"
           "  corvane:K3W8TZ61VN.ca.tevo.corvane.keys:ca.tevo.corvane.bitlocker.session:BSDNAME\n"
           "(BSDNAME as --name gives it) holding the volume key that \"veskal bitlocker-key\" prints, as bytes:\n"
           "  veskal --bitlocker-fd 3 DEVICE bitlocker-key 3<PASSWORD-FILE | xxd -r -p |\n"
           "    keyctl padd user corvane:K3W8TZ61VN.ca.tevo.corvane.keys:ca.tevo.corvane.bitlocker.session:BSDNAME @u\n"
           "(--bitlocker-recovery when the file holds the recovery key). Without the key the volume is not\n"
           "mounted. It is served read-only unless the write gate allows writing to BitLocker volumes:\n"
           "\"bitLockerWrite\" true in the gate file, $XDG_CONFIG_HOME/corvane/K3W8TZ61VN.ca.tevo.corvane/gate.plist\n"
           "($XDG_CONFIG_HOME defaults to ~/.config; folder mode 0700), for example the XML property list\n"
           "  <plist version=\"1.0\"><dict><key>lockedVolumes</key><array/>\n"
           "  <key>bitLockerWrite</key><true/></dict></plist>\n";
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
    prepare_heap();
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
            return fail(o.device + " is a locked BitLocker volume: unlock it first (corvanefs --help says how)");
        if (host_errno(&*loaded.second) == EACCES && is_bitlocker(*resource))
            return fail(o.device + ": the BitLocker key is not the right one");
        /* the module's own words when it has them, else the error's */
        const std::string why =
            loaded.second->description.empty() ? describe(*loaded.second) : loaded.second->description;
        return fail("cannot load " + o.device + ": " + why);
    }
    host h;
    h.volume = loaded.first;
    h.ops = dynamic_cast<fskit::VolumeOperations *>(h.volume.get());
    h.rw = dynamic_cast<fskit::VolumeReadWriteOperations *>(h.volume.get());
    h.xattr = dynamic_cast<fskit::VolumeXattrOperations *>(h.volume.get());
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
    h.nodes[FUSE_ROOT_ID] = host::node{activated.first, 1, 0, std::nullopt, {}};
    h.ids[activated.first.get()] = FUSE_ROOT_ID;
    h.root = activated.first;
    const bool writable = h.rw && !(h.ops->requestedMountOptions() & fskit::mountReadOnly);
    if (writable) {
        if (size_t left = clear_hidden_folder(h))
            hostLog().notice("removed %zu files that were deleted while open when the volume was last used", left);
    }

    auto deactivate = [&]() {
        wait_for_error([&](fskit::ErrorReply reply) { h.ops->unmount(std::move(reply)); });
        wait_for_error([&](fskit::ErrorReply reply) { h.ops->deactivate(options, std::move(reply)); });
        unload();
    };

    /* The kernel's options: our name and type, read-only when the module
     * asks for it, and the access options the user gave. */
    std::string fsname;
    for (char c : resource->path()) {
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
    h.session = se;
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

    /* One thread takes the requests and serves each itself (the module's
     * tasks run inline). Every engine call holds the one engine lock, so
     * more workers add no parallel work, only hand-offs: the kernel wakes
     * whichever worker sleeps on the device. Measured on a busy machine
     * (create, stat and unlink of 5,000 files, medians of three runs): 16
     * workers reached 0.56x, 0.57x and 0.61x the rates of one; two, eight,
     * and eight with clone_fd did no better than 16. */
    if (!h.watch.start(o.mountpoint))
        hostLog().error("the mount table does not show the mount on %{public}s", o.mountpoint.c_str());
    if (!look_for_requests_a_while(se))
        hostLog().info("requests are waited for by sleeping on each read");
    fuse_loop_config *loop = fuse_loop_cfg_create();
    int rc = -1;
    if (loop) {
        fuse_loop_cfg_set_clone_fd(loop, 0);
        fuse_loop_cfg_set_max_threads(loop, 1);
        rc = fuse_session_loop_mt(se, loop);
        fuse_loop_cfg_destroy(loop);
    }
    if (h.mount_gone)
        close_device_of_removed_mount(se);
    fuse_session_unmount(se);
    fuse_remove_signal_handlers(se);
    fskit::waitForTasks(); /* every request answered before the session goes */
    /* Files still open at the end lose the names they were kept under. */
    for (auto &left : h.take_hidden())
        wait_for<fskit::VolumeOperations::RemoveReply>([&](fskit::Reply<fskit::VolumeOperations::RemoveReply> reply) {
            h.ops->removeItem(left.first, fskit::FileName(left.second.name), left.second.directory, std::move(reply));
        });
    if (writable)
        clear_hidden_folder(h);
    deactivate();
    fskit::waitForTasks();
    fuse_session_destroy(se);
    forget_open_dirs(&h);
    int status = rc < 0 ? 1 : 0;
    if (closed) {
        int c = closed(*h.volume);
        if (c != 0)
            status = c;
    }
    hostLog().info("%{public}s unmounted from %{public}s", o.device.c_str(), o.mountpoint.c_str());
    return status;
}
