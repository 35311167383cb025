/*
 * xpc.cpp -- dictionaries, their wire encoding, and the Unix-domain socket
 * transport between the application and the helper.
 */
#include "xpc.h"

#include "fd_io.h"
#include "peer.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// Turns dictionaries of integers, strings and at most one descriptor into frames and back, and
// carries them over a Unix socket or, in xpc_memory_connection, within the process. A frame is the
// magic, a little-endian body length and the body: an entry count, then the entries. On a socket
// the service speaks first: it sends a random nonce, and the request must carry it back to be
// accepted. The send, receive and codec functions report failure as a negative errno. Dictionaries
// own their descriptors, and texts and frames are zeroed when they are done with.
const char MAGIC[4] = {'C', 'V', 'X', '1'};
#ifdef SO_PEERPIDFD
const int XPC_SO_PEERPIDFD = SO_PEERPIDFD;
#else
const int XPC_SO_PEERPIDFD = 77; /* Linux 6.5 and later */
#endif
// Four bytes of magic and four of body length; the entry count already belongs to the body.
const size_t HEADER = 8;

// Uses explicit_bzero because the compiler may drop a plain memset of memory that is not read
// again. The string keeps its length, so a caller that reuses it must clear or assign it.
void wipe(std::string &s)
{
    if (!s.empty())
        explicit_bzero(s.data(), s.size());
}

// Low byte first whatever the host order: 0x01020304 goes out as 04 03 02 01.
void put_u32(std::string *out, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        out->push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// Each byte is widened before its shift, since p[3] << 24 on a plain int could reach the sign bit.
uint32_t get_u32(const uint8_t *p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

// The encoder stores a key's size in a single byte, so XPC_MAX_KEY must not exceed 255.
bool key_ok(const std::string &key)
{
    return !key.empty() && key.size() <= XPC_MAX_KEY && key.find('\0') == std::string::npos;
}

void close_fd(int fd)
{
    if (fd >= 0)
        close(fd);
}

/* Milliseconds left until deadline (a CLOCK_MONOTONIC time in ms), or -1
 * to wait for good. */
int64_t now_ms()
{
    // Answers the current monotonic time, from which callers build deadlines and subtract: 12 s
    // and 345678901 ns give 12345. Changes to the wall clock do not move it.
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

/* Waits until sock is readable. Answers 0, -ETIMEDOUT or a negative errno. */
int wait_readable(int sock, int64_t deadline)
{
    for (;;) {
        int wait = -1;
        if (deadline >= 0) {
            int64_t left = deadline - now_ms();
            if (left <= 0)
                return -ETIMEDOUT;
            // Long waits are cut into slices of at most a minute, which keeps the 64-bit remainder
            // within poll's int. A slice that runs out gives n == 0, and the loop measures the
            // time left again.
            wait = left > 60000 ? 60000 : static_cast<int>(left);
        }
        struct pollfd p = {sock, POLLIN, 0};
        int n = poll(&p, 1, wait);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return -errno;
        }
        // A hang-up or socket error also ends the wait here; the read that follows reports it.
        if (n > 0)
            return 0;
    }
}


bool fill_address(const std::string &path, struct sockaddr_un *addr)
{
    std::memset(addr, 0, sizeof *addr);
    addr->sun_family = AF_UNIX;
    // The path must leave room for its terminator, which the copy below includes. An empty path is
    // refused because Linux would not bind it to a name in the file system.
    if (path.empty() || path.size() >= sizeof addr->sun_path)
        return false;
    std::memcpy(addr->sun_path, path.c_str(), path.size() + 1);
    return true;
}

} // namespace

/* ---- dictionaries ---------------------------------------------------------- */

xpc_dictionary::~xpc_dictionary()
{
    clear();
}

xpc_dictionary::xpc_dictionary(xpc_dictionary &&other) noexcept : entries_(std::move(other.entries_))
{
    // Descriptors are plain ints, so the source must end up empty, or both dictionaries would
    // close the same one.
    other.entries_.clear();
}

xpc_dictionary &xpc_dictionary::operator=(xpc_dictionary &&other) noexcept
{
    // Without this test, assigning a dictionary to itself would clear the very entries it is about
    // to take.
    if (this != &other) {
        clear();
        entries_ = std::move(other.entries_);
        other.entries_.clear();
    }
    return *this;
}

void xpc_dictionary::clear()
{
    for (entry &e : entries_) {
        wipe(e.text);
        close_fd(e.fd);
    }
    entries_.clear();
}

xpc_dictionary::entry *xpc_dictionary::find(const std::string &key)
{
    for (entry &e : entries_)
        if (e.key == key)
            return &e;
    return nullptr;
}

const xpc_dictionary::entry *xpc_dictionary::find(const std::string &key) const
{
    for (const entry &e : entries_)
        if (e.key == key)
            return &e;
    return nullptr;
}

// Finds or adds the entry for key and strips it of its old value, so a replaced text is zeroed and
// a replaced descriptor closed. A replaced entry keeps its place in the order. The type is left
// for the setter to fill in, which must happen before the entry is used.
xpc_dictionary::entry *xpc_dictionary::slot(const std::string &key)
{
    entry *e = find(key);
    if (e) {
        wipe(e->text);
        e->text.clear();
        close_fd(e->fd);
    } else {
        entries_.push_back(entry{key, XPC_TYPE_INT64, 0, std::string(), -1});
        e = &entries_.back();
    }
    e->number = 0;
    // The old descriptor is closed by now; leaving its number here would get it closed a second
    // time later.
    e->fd = -1;
    return e;
}

int xpc_dictionary::set_int64(const std::string &key, int64_t value)
{
    if (!key_ok(key))
        return -EINVAL;
    entry *e = slot(key);
    e->type = XPC_TYPE_INT64;
    e->number = value;
    return 0;
}

int xpc_dictionary::set_string(const std::string &key, const std::string &value)
{
    // A zero byte is refused, so a text means the same to code that reads it as a C string.
    if (!key_ok(key) || value.find('\0') != std::string::npos)
        return -EINVAL;
    entry *e = slot(key);
    e->type = XPC_TYPE_STRING;
    e->text = value;
    return 0;
}

int xpc_dictionary::set_fd(const std::string &key, int fd)
{
    if (!key_ok(key) || fd < 0)
        return -EINVAL;
    // The dictionary gets a duplicate, so the caller still owns fd and must close it. The
    // duplicate is not inherited across exec.
    int copy = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0)
        return -errno;
    return adopt_fd(key, copy);
}

// Takes ownership of fd whatever the outcome: on failure it is closed here, so the caller must not
// touch it again.
int xpc_dictionary::adopt_fd(const std::string &key, int fd)
{
    if (!key_ok(key) || fd < 0) {
        close_fd(fd);
        return -EINVAL;
    }
    // Only a descriptor under another key is a conflict; under the same key, slot closes the old
    // one and the new one takes its place.
    for (const entry &e : entries_) {
        if (e.type == XPC_TYPE_FD && e.key != key) {
            close(fd); /* one descriptor per message */
            return -EINVAL;
        }
    }
    entry *e = slot(key);
    e->type = XPC_TYPE_FD;
    e->fd = fd;
    return 0;
}

bool xpc_dictionary::get_int64(const std::string &key, int64_t *value) const
{
    const entry *e = find(key);
    // A missing key and an entry of another type look the same to the caller, and *value is left
    // as it was.
    if (!e || e->type != XPC_TYPE_INT64)
        return false;
    *value = e->number;
    return true;
}

// The pointer leads into the entry itself, so it must not be used after that entry is replaced or
// removed or the dictionary is cleared.
const std::string *xpc_dictionary::get_string(const std::string &key) const
{
    const entry *e = find(key);
    return e && e->type == XPC_TYPE_STRING ? &e->text : nullptr;
}

// The caller owns the duplicate and closes it. A failed duplication gives -1, just like a missing
// entry.
int xpc_dictionary::dup_fd(const std::string &key) const
{
    const entry *e = find(key);
    if (!e || e->type != XPC_TYPE_FD || e->fd < 0)
        return -1;
    return fcntl(e->fd, F_DUPFD_CLOEXEC, 0);
}

bool xpc_dictionary::has(const std::string &key) const
{
    return find(key) != nullptr;
}

bool xpc_dictionary::remove(const std::string &key)
{
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        if (it->key == key) {
            wipe(it->text);
            close_fd(it->fd);
            // Erasing invalidates the iterator, so the loop must end here; keys are unique, so
            // there is no second match to look for.
            entries_.erase(it);
            return true;
        }
    }
    return false;
}

/* ---- wire encoding --------------------------------------------------------- */

namespace {

/* The frame of d, with one more string entry when extra_key is given. */
int encode(const xpc_dictionary &d, const std::string *extra_key, const std::string *extra_text, std::string *frame,
           int *fd)
{
    *fd = -1;
    // The extra entry counts against the limit too, so a request already at XPC_MAX_ENTRIES cannot
    // also carry a nonce.
    const size_t count = d.entries().size() + (extra_key ? 1 : 0);
    if (count > XPC_MAX_ENTRIES)
        return -EMSGSIZE;
    // Pointers are gathered instead of entries, so no further copies of the texts are made that
    // would need wiping. extra is declared at function level because its address goes into this
    // list.
    std::vector<const xpc_dictionary::entry *> entries;
    for (const xpc_dictionary::entry &e : d.entries())
        entries.push_back(&e);
    xpc_dictionary::entry extra{extra_key ? *extra_key : std::string(), XPC_TYPE_STRING, 0,
                                extra_text ? *extra_text : std::string(), -1};
    if (extra_key)
        entries.push_back(&extra);
    // For one integer under the key "a", the body is 4 bytes of count, 1 of type, 1 of key size, 1
    // of key and 8 of value: 15 bytes, in a frame of 23.
    std::string body;
    put_u32(&body, static_cast<uint32_t>(count));
    for (const xpc_dictionary::entry *entry : entries) {
        const xpc_dictionary::entry &e = *entry;
        body.push_back(static_cast<char>(e.type));
        body.push_back(static_cast<char>(e.key.size()));
        body += e.key;
        if (e.type == XPC_TYPE_INT64) {
            // Goes through unsigned so the shift is well defined: -2 is sent as the halves
            // 0xFFFFFFFE and 0xFFFFFFFF, low half first.
            uint64_t v = static_cast<uint64_t>(e.number);
            put_u32(&body, static_cast<uint32_t>(v));
            put_u32(&body, static_cast<uint32_t>(v >> 32));
        } else if (e.type == XPC_TYPE_STRING) {
            // Checked before the text is appended, so an oversized one is not copied and its size
            // is known to be within the limit when it is cast to 32 bits.
            if (e.text.size() > XPC_MAX_BODY) {
                wipe(body);
                wipe(extra.text);
                return -EMSGSIZE;
            }
            put_u32(&body, static_cast<uint32_t>(e.text.size()));
            body += e.text;
        } else {
            *fd = e.fd;
        }
        if (body.size() > XPC_MAX_BODY) {
            wipe(body);
            wipe(extra.text);
            return -EMSGSIZE;
        }
    }
    // The caller's string may still hold an earlier frame, which is zeroed before it is
    // overwritten.
    wipe(*frame);
    frame->assign(MAGIC, sizeof MAGIC);
    put_u32(frame, static_cast<uint32_t>(body.size()));
    *frame += body;
    wipe(body);
    wipe(extra.text);
    return 0;
}

} // namespace

// The descriptor put in *fd is borrowed: d still owns it, so d must live until the frame is sent,
// and the caller must not close it.
int xpc_encode(const xpc_dictionary &d, std::string *frame, int *fd)
{
    return encode(d, nullptr, nullptr, frame, fd);
}

// Takes ownership of fd: on success it belongs to *out, on failure it is closed. *out is emptied
// at the start and again on failure, so a half-read message never reaches the caller.
int xpc_decode(const uint8_t *frame, size_t length, int fd, xpc_dictionary *out)
{
    out->clear();
    // Starts out as a failure, so each goto done refuses the frame; only the check after the loop
    // sets it to 0.
    int result = -EBADMSG;
    bool fd_used = false;
    // Declared without initial values because a goto may not jump over an initialization in the
    // same scope.
    const uint8_t *p, *end;
    uint32_t count;
    // The length test comes first, as it covers the reads after it. The stated body length must
    // match exactly: a frame of 23 bytes must say 15.
    if (length < HEADER + 4 || std::memcmp(frame, MAGIC, 4) != 0 || get_u32(frame + 4) != length - HEADER)
        goto done;
    p = frame + HEADER;
    end = frame + length;
    count = get_u32(p);
    p += 4;
    if (count > XPC_MAX_ENTRIES)
        goto done;
    for (uint32_t i = 0; i < count; i++) {
        // Each read is first checked against the bytes left, so p never passes end and end - p
        // stays non-negative for the casts below.
        if (end - p < 2)
            goto done;
        uint8_t type = p[0];
        size_t key_length = p[1];
        p += 2;
        if (key_length == 0 || key_length > XPC_MAX_KEY || static_cast<size_t>(end - p) < key_length)
            goto done;
        std::string key(reinterpret_cast<const char *>(p), key_length);
        p += key_length;
        // A repeated key is refused here, because the setters would quietly replace the earlier
        // value.
        if (!key_ok(key) || out->has(key))
            goto done;
        if (type == XPC_TYPE_INT64) {
            if (end - p < 8)
                goto done;
            uint64_t v = static_cast<uint64_t>(get_u32(p)) | static_cast<uint64_t>(get_u32(p + 4)) << 32;
            p += 8;
            out->set_int64(key, static_cast<int64_t>(v));
        } else if (type == XPC_TYPE_STRING) {
            if (end - p < 4)
                goto done;
            size_t n = get_u32(p);
            p += 4;
            if (static_cast<size_t>(end - p) < n)
                goto done;
            std::string text(reinterpret_cast<const char *>(p), n);
            p += n;
            int rc = out->set_string(key, text);
            // The temporary copy is zeroed before the result is looked at, so a refused text is
            // wiped too.
            wipe(text);
            if (rc != 0)
                goto done;
        } else if (type == XPC_TYPE_FD) {
            // Refuses an entry that names a descriptor when none arrived, and a second entry
            // claiming the same one.
            if (fd < 0 || fd_used)
                goto done;
            // Set before the call because adopt_fd owns fd from then on, and the cleanup below
            // must not close it again.
            fd_used = true;
            out->adopt_fd(key, fd);
        } else {
            goto done;
        }
    }
    // Bytes left after the last entry, or a descriptor no entry claimed, make the whole frame
    // invalid.
    if (p == end && (fd < 0 || fd_used))
        result = 0;
done:
    if (result != 0) {
        // A descriptor already handed over is closed by the clear below instead.
        if (!fd_used)
            close_fd(fd);
        out->clear();
    }
    return result;
}

/* ---- socket transport -------------------------------------------------------- */

namespace {

/* Writes frame on sock, fd (-1: none) with its first byte. flags adds to
 * MSG_NOSIGNAL; with MSG_DONTWAIT the whole frame must go at once. The
 * frame is wiped. */
int send_frame(int sock, std::string &frame, int fd, int flags)
{
    int rc;
    /* The descriptor rides with the first byte. */
    struct msghdr msg;
    std::memset(&msg, 0, sizeof msg);
    struct iovec iov = {frame.data(), frame.size()};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    // The union of header and descriptor is read through a cmsghdr pointer, so the byte array
    // needs that type's alignment.
    alignas(struct cmsghdr) char control[CMSG_SPACE(sizeof(int))];
    if (fd >= 0) {
        std::memset(control, 0, sizeof control);
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        struct cmsghdr *c = CMSG_FIRSTHDR(&msg);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(c), &fd, sizeof fd);
    }
    ssize_t n;
    // An interrupted call that reports EINTR has sent nothing, so repeating it cannot duplicate
    // bytes or the descriptor.
    do
        n = sendmsg(sock, &msg, MSG_NOSIGNAL | flags);
    while (n < 0 && errno == EINTR);
    if (n < 0) {
        rc = -errno;
        wipe(frame);
        return rc;
    }
    // A partial write leaves the peer with a cut frame, so after this -EAGAIN the connection
    // cannot carry another message.
    if ((flags & MSG_DONTWAIT) && static_cast<size_t>(n) != frame.size())
        rc = -EAGAIN;
    else
        rc = fd_send_all(sock, frame.data() + n, frame.size() - static_cast<size_t>(n));
    wipe(frame);
    return rc;
}

// Accepts just the form xpc_send_nonce produces: two lowercase hex digits for each random byte.
bool nonce_text_ok(const std::string &text)
{
    if (text.size() != 2 * XPC_NONCE_BYTES)
        return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    return true;
}

/* Compares without leaving the place of the first difference in the time taken. */
bool same_secret(const std::string &a, const std::string &b)
{
    if (a.size() != b.size())
        return false;
    // Differences are gathered with OR over the whole length, so the loop does not stop at the
    // first one; one differing bit leaves diff non-zero.
    unsigned char diff = 0;
    for (size_t i = 0; i < a.size(); i++)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

} // namespace

int xpc_send(int sock, const xpc_dictionary &d)
{
    std::string frame;
    int fd = -1;
    int rc = xpc_encode(d, &frame, &fd);
    if (rc != 0)
        return rc;
    return send_frame(sock, frame, fd, 0);
}

int xpc_receive(int sock, xpc_dictionary *out, int timeout_ms)
{
    // A sender of 0 turns off the check of who wrote the bytes.
    return xpc_receive_from(sock, out, timeout_ms, 0);
}

int xpc_receive_from(int sock, xpc_dictionary *out, int timeout_ms, pid_t sender)
{
    out->clear();
    // One deadline covers the whole frame, so a peer that sends a byte at a time cannot stretch
    // the timeout.
    const int64_t deadline = timeout_ms < 0 ? -1 : now_ms() + timeout_ms;
    std::string buffer;
    size_t wanted = HEADER;
    int fd = -1;
    int rc = 0;
    while (buffer.size() < wanted) {
        rc = wait_readable(sock, deadline);
        if (rc != 0)
            break;
        char chunk[65536];
        // Never asks for more than the current part of the frame, so bytes of a following message
        // stay in the socket.
        size_t room = wanted - buffer.size();
        struct iovec iov = {chunk, room < sizeof chunk ? room : sizeof chunk};
        struct msghdr msg;
        std::memset(&msg, 0, sizeof msg);
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        // Room for four descriptors and one set of credentials; more than fits sets MSG_CTRUNC and
        // is refused below.
        alignas(struct cmsghdr) char control[CMSG_SPACE(4 * sizeof(int)) + CMSG_SPACE(sizeof(struct ucred))];
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        // MSG_DONTWAIT sends a false wake-up back to wait_readable, which honours the deadline,
        // instead of blocking here.
        ssize_t n = recvmsg(sock, &msg, MSG_CMSG_CLOEXEC | MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)
                continue;
            rc = -errno;
            break;
        }
        // Stays 0 when the kernel attached no credentials, so a caller that names a sender then
        // gets -EPERM. Credentials arrive only on sockets with SO_PASSCRED set.
        pid_t wrote = 0;
        for (struct cmsghdr *c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
            if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_CREDENTIALS &&
                c->cmsg_len >= CMSG_LEN(sizeof(struct ucred))) {
                struct ucred cred;
                std::memcpy(&cred, CMSG_DATA(c), sizeof cred);
                wrote = cred.pid;
                continue;
            }
            if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS)
                continue;
            // What remains after the header is an array of ints: 8 bytes of payload mean two
            // descriptors.
            size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
            for (size_t i = 0; i < count; i++) {
                int got;
                std::memcpy(&got, CMSG_DATA(c) + i * sizeof(int), sizeof got);
                if (fd < 0 && buffer.empty())
                    fd = got;
                else
                    close(got); /* one descriptor, with the first bytes only */
            }
        }
        // Tested only after the loop above has collected the descriptors, so those that did arrive
        // are closed and do not leak.
        if (msg.msg_flags & MSG_CTRUNC) {
            rc = -EBADMSG;
            break;
        }
        if (n == 0) {
            rc = -ECONNRESET;
            break;
        }
        /* Every byte must come from the process that connected: the kernel
         * names the writer of each piece, and never joins pieces of
         * different writers into one read. */
        if (sender > 0 && wrote != sender) {
            explicit_bzero(chunk, static_cast<size_t>(n));
            rc = -EPERM;
            break;
        }
        buffer.append(chunk, static_cast<size_t>(n));
        explicit_bzero(chunk, static_cast<size_t>(n));
        // True once, when the header is complete. The length is checked before wanted grows; a
        // body of 15 makes it 23. A body of 0 ends the loop at 8 bytes, and xpc_decode refuses
        // that as too short.
        if (wanted == HEADER && buffer.size() == HEADER) {
            if (std::memcmp(buffer.data(), MAGIC, 4) != 0) {
                rc = -EBADMSG;
                break;
            }
            uint32_t body = get_u32(reinterpret_cast<const uint8_t *>(buffer.data()) + 4);
            if (body > XPC_MAX_BODY) {
                rc = -EBADMSG;
                break;
            }
            wanted = HEADER + body;
        }
    }
    if (rc != 0) {
        close_fd(fd);
        wipe(buffer);
        return rc;
    }
    // fd passes to xpc_decode here, so it is not closed again in this function.
    rc = xpc_decode(reinterpret_cast<const uint8_t *>(buffer.data()), buffer.size(), fd, out);
    wipe(buffer);
    return rc;
}

int xpc_listen(const std::string &path, mode_t mode, gid_t group)
{
    struct sockaddr_un addr;
    if (!fill_address(path, &addr))
        return -ENAMETOOLONG;
    struct stat st;
    // lstat does not follow a link, so a symbolic link at path counts as something other than a
    // socket and gives -EEXIST.
    if (lstat(path.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode))
            return -EEXIST;
        /* A socket someone still serves stays; a stale one goes. */
        int probe = xpc_connect(path);
        if (probe >= 0) {
            close(probe);
            return -EADDRINUSE;
        }
        // A refused connection means nobody listens any more, and -ENOENT that the path has just
        // gone. Other errors do not prove the socket stale, so it is left alone.
        if (probe != -ECONNREFUSED && probe != -ENOENT)
            return probe;
        if (unlink(path.c_str()) != 0 && errno != ENOENT)
            return -errno;
    }
    int sock = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (sock < 0)
        return -errno;
    int on = 1;
    // Accepted connections inherit this option on Linux, and xpc_receive_from depends on it to
    // learn who wrote each piece.
    if (setsockopt(sock, SOL_SOCKET, SO_PASSCRED, &on, sizeof on) != 0) {
        int e = errno;
        close(sock);
        return -e;
    }
    /* Bound with no access for anyone, then given its group and opened up
     * to the mode: no moment with wider access than asked. */
    mode_t old = umask(0777);
    int rc = bind(sock, reinterpret_cast<struct sockaddr *>(&addr), sizeof addr);
    int e = errno;
    umask(old);
    // The group changes before the mode opens up; the other way round, the old group would briefly
    // have the access meant for the new one.
    if (rc == 0 && group != static_cast<gid_t>(-1) && chown(path.c_str(), static_cast<uid_t>(-1), group) != 0)
        rc = -1, e = errno;
    if (rc == 0 && chmod(path.c_str(), mode) != 0)
        rc = -1, e = errno;
    // Clients are refused until this call, so nobody connects before group and mode are in place.
    if (rc == 0 && listen(sock, 64) != 0)
        rc = -1, e = errno;
    if (rc != 0) {
        close(sock);
        return -e;
    }
    return sock;
}

int xpc_connect(const std::string &path)
{
    struct sockaddr_un addr;
    if (!fill_address(path, &addr))
        return -ENAMETOOLONG;
    int sock = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (sock < 0)
        return -errno;
    int rc;
    do
        rc = connect(sock, reinterpret_cast<struct sockaddr *>(&addr), sizeof addr);
    while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        // Saved first, as close may change errno.
        int e = errno;
        close(sock);
        return -e;
    }
    return sock;
}

int xpc_send_nonce(int sock, std::string *nonce)
{
    // Any failure leaves the nonce empty, and xpc_receive_request refuses an empty one.
    nonce->clear();
    /* Anything already here was written before the peer was looked at. */
    char c;
    ssize_t n;
    do
        n = recv(sock, &c, 1, MSG_PEEK | MSG_DONTWAIT);
    while (n < 0 && errno == EINTR);
    if (n > 0)
        return -EPROTO;
    if (n == 0)
        return -ECONNRESET;
    // An empty but open connection is the wanted case, and it shows up as EAGAIN.
    if (errno != EAGAIN && errno != EWOULDBLOCK)
        return -errno;
    unsigned char random[XPC_NONCE_BYTES];
    size_t got = 0;
    // getrandom may be interrupted or return fewer bytes than asked, so the loop goes on until the
    // buffer is full.
    while (got < sizeof random) {
        ssize_t r = getrandom(random + got, sizeof random - got, 0);
        if (r < 0) {
            if (errno == EINTR)
                continue;
            return -errno;
        }
        got += static_cast<size_t>(r);
    }
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (unsigned char b : random) {
        // High half first: the byte 0xA7 becomes "a7".
        text.push_back(digits[b >> 4]);
        text.push_back(digits[b & 15]);
    }
    explicit_bzero(random, sizeof random);
    xpc_dictionary greeting;
    greeting.set_string("nonce", text);
    std::string frame;
    int fd = -1;
    int rc = xpc_encode(greeting, &frame, &fd);
    /* A new connection has room for it: never wait on the peer here. */
    if (rc == 0)
        rc = send_frame(sock, frame, -1, MSG_DONTWAIT);
    // Handed to the caller only once the greeting has gone out in full.
    if (rc == 0)
        *nonce = text;
    wipe(text);
    return rc;
}

int xpc_receive_request(int sock, xpc_dictionary *out, int timeout_ms, pid_t sender, const std::string &nonce)
{
    int rc = xpc_receive_from(sock, out, timeout_ms, sender);
    if (rc != 0)
        return rc;
    const std::string *carried = out->get_string("nonce");
    // A wrong or missing nonce empties the dictionary, which also closes any descriptor the
    // request brought.
    if (nonce.empty() || !carried || !same_secret(*carried, nonce)) {
        out->clear();
        return -EACCES;
    }
    // Callers see just the client's own entries. carried points into the removed entry and must
    // not be used after this.
    out->remove("nonce");
    return 0;
}

int xpc_send_request(int sock, const xpc_dictionary &request, int timeout_ms)
{
    static const std::string key = "nonce";
    // The nonce is added under this key; with a second entry of the same name the receiver would
    // refuse the frame as a duplicate.
    if (request.has(key))
        return -EINVAL;
    xpc_dictionary greeting;
    int rc = xpc_receive(sock, &greeting, timeout_ms);
    if (rc != 0)
        return rc;
    const std::string *nonce = greeting.get_string(key);
    // The greeting must hold the nonce and nothing else, in the exact form the service writes.
    if (greeting.size() != 1 || !nonce || !nonce_text_ok(*nonce))
        return -EBADMSG;
    std::string frame;
    int fd = -1;
    // The nonce goes into the frame as an extra last entry, so the caller's request is neither
    // copied nor changed.
    rc = encode(request, &key, nonce, &frame, &fd);
    if (rc != 0)
        return rc;
    return send_frame(sock, frame, fd, 0);
}

// Connects, waits for the greeting, sends the request and reads one reply, then closes the
// connection. Neither wait has a time limit, so a silent service blocks the caller.
int xpc_call(const std::string &path, const xpc_dictionary &request, xpc_dictionary *reply)
{
    int sock = xpc_connect(path);
    if (sock < 0)
        return sock;
    int rc = xpc_send_request(sock, request, -1);
    if (rc == 0)
        rc = xpc_receive(sock, reply, -1);
    close(sock);
    return rc;
}

/* ---- the service's side -------------------------------------------------------- */

xpc_socket_connection::xpc_socket_connection(int sock) : sock_(sock)
{
    struct ucred cred;
    socklen_t length = sizeof cred;
    if (getsockopt(sock_, SOL_SOCKET, SO_PEERCRED, &cred, &length) == 0 && length == sizeof cred) {
        peer_.pid = cred.pid;
        peer_.uid = cred.uid;
        peer_.gid = cred.gid;
        // The kernel reports pid 0 for a peer it cannot name in this pid namespace, and such a
        // peer is not accepted as known.
        peer_ok_ = cred.pid > 0;
    }
    gid_t groups[256];
    length = sizeof groups;
    // On success length holds the bytes written, so 12 bytes are three groups. With more than 256
    // groups the call fails and the list is left as it was.
    if (getsockopt(sock_, SOL_SOCKET, SO_PEERGROUPS, groups, &length) == 0)
        peer_.groups.assign(groups, groups + length / sizeof(gid_t));
    int pidfd = -1;
    length = sizeof pidfd;
    // Kernels without this option fail the call, and the peer is then known by pid and start time.
    if (getsockopt(sock_, SOL_SOCKET, XPC_SO_PEERPIDFD, &pidfd, &length) == 0 && length == sizeof pidfd && pidfd >= 0)
        peer_.pidfd = pidfd;
    if (peer_ok_)
        peer_.start_time = peer_start_time(peer_.pid);
    /* The process behind a pidfd: the same one SO_PEERCRED names, or none. */
    if (peer_ok_ && (peer_.start_time == 0 || (peer_.pidfd >= 0 && peer_pidfd_pid(peer_.pidfd) != peer_.pid)))
        peer_ok_ = false;
}

xpc_socket_connection::~xpc_socket_connection()
{
    close_fd(sock_);
    close_fd(peer_.pidfd);
}

// Each call sends a new nonce and then accepts a request only if it carries that nonce back.
int xpc_socket_connection::receive(xpc_dictionary *request, int timeout_ms)
{
    std::string nonce;
    int rc = xpc_send_nonce(sock_, &nonce);
    if (rc == 0)
        rc = xpc_receive_request(sock_, request, timeout_ms, peer_.pid, nonce);
    wipe(nonce);
    return rc;
}

int xpc_socket_connection::reply(const xpc_dictionary &reply)
{
    return xpc_send(sock_, reply);
}

bool xpc_socket_connection::peer_gone()
{
    // Once the peer is seen to be gone the answer stays true, without another read of the socket.
    if (gone_)
        return true;
    /* Nothing is expected after the request: stray bytes are dropped, the
     * end of the stream or an error means the client went away. */
    for (;;) {
        char scrap[4096];
        ssize_t n = recv(sock_, scrap, sizeof scrap, MSG_DONTWAIT);
        if (n > 0)
            continue;
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
            gone_ = true;
        return gone_;
    }
}

/* ---- the in-memory twin ------------------------------------------------------- */

xpc_memory_connection::xpc_memory_connection(const xpc_dictionary &request, const xpc_peer &peer) : peer_(peer)
{
    int fd = -1;
    // Encoding here puts the request through the same limits as the socket path; a failure is kept
    // and returned by receive.
    decode_result_ = xpc_encode(request, &frame_, &fd);
    if (decode_result_ == 0 && fd >= 0) {
        // The encoded descriptor belongs to request, which the caller may destroy before receive
        // runs, so a duplicate is kept.
        frame_fd_ = fcntl(fd, F_DUPFD_CLOEXEC, 0);
        if (frame_fd_ < 0)
            decode_result_ = -errno;
    }
    // The pipe stands in for the peer: it is present while the write end is open. Non-blocking
    // mode lets peer_gone ask without waiting.
    if (pipe2(pipe_, O_CLOEXEC | O_NONBLOCK) != 0)
        pipe_[0] = pipe_[1] = -1;
}

xpc_memory_connection::~xpc_memory_connection()
{
    wipe(frame_);
    close_fd(frame_fd_);
    close_fd(pipe_[0]);
    close_fd(pipe_[1]);
}

int xpc_memory_connection::receive(xpc_dictionary *request, int)
{
    if (decode_result_ != 0)
        return decode_result_;
    int fd = frame_fd_;
    // xpc_decode owns the descriptor from here, so the member is reset and the destructor cannot
    // close it again.
    frame_fd_ = -1;
    return xpc_decode(reinterpret_cast<const uint8_t *>(frame_.data()), frame_.size(), fd, request);
}

int xpc_memory_connection::reply(const xpc_dictionary &reply)
{
    std::string frame;
    int fd = -1;
    int rc = xpc_encode(reply, &frame, &fd);
    if (rc == 0) {
        // xpc_decode takes ownership of what it is given, while fd still belongs to reply, so it
        // gets a duplicate.
        int copy = fd >= 0 ? fcntl(fd, F_DUPFD_CLOEXEC, 0) : -1;
        rc = xpc_decode(reinterpret_cast<const uint8_t *>(frame.data()), frame.size(), copy, &reply_);
    }
    replied_ = true;
    return rc;
}

bool xpc_memory_connection::peer_gone()
{
    char c;
    ssize_t n;
    do
        n = read(pipe_[0], &c, 1);
    while (n < 0 && errno == EINTR);
    // End of file means the write end is closed. While it is open, the empty pipe gives -1 with
    // EAGAIN, so the peer counts as present.
    return n == 0;
}

void xpc_memory_connection::hang_up()
{
    int fd = pipe_[1];
    // Reset to -1, so a second call and the destructor find nothing left to close.
    pipe_[1] = -1;
    close_fd(fd);
}
