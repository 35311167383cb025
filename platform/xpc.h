/*
 * xpc.h -- the message channel between the application and its privileged
 * helper: dictionaries of 64-bit integers, strings and at most one open
 * file, carried one request and one reply per connection over a Unix-domain
 * stream socket.
 *
 * Wire format (all integers little-endian). A message is one frame:
 *
 *   offset  size  what
 *   0       4     magic "CVX1"
 *   4       4     body length in bytes (at most XPC_MAX_BODY)
 *   8       ...   body
 *
 * The body is a u32 entry count (at most XPC_MAX_ENTRIES) followed by the
 * entries, each:
 *
 *   1       type: 1 int64, 2 string, 3 file descriptor
 *   1       key length, 1 to XPC_MAX_KEY
 *   n       key bytes (no NUL)
 *   value   int64: 8 bytes; string: u32 length then the bytes (no NUL);
 *           file descriptor: nothing here
 *
 * Keys are unique within a message. A message carries at most one file
 * descriptor entry; the descriptor itself travels as SCM_RIGHTS ancillary
 * data with the frame's first bytes. Anything else (a bad magic, lengths
 * that run past the body, bytes left over, a descriptor without its entry
 * or an entry without its descriptor) makes the message malformed.
 *
 * A connection carries one greeting from the service, then exactly one
 * request from the client, then one reply from the service; the client
 * keeps its end open until the reply has come and the service takes the
 * end of the connection before that as the client going away.
 *
 * The greeting is a message whose one entry "nonce" holds XPC_NONCE_BYTES
 * bytes from the kernel's random source as lowercase hex digits. The
 * service sends it once it has looked at the process that connected; the
 * client reads it first and sends its request with the same "nonce" entry
 * added. So a request is only read when it was written after the service
 * looked: bytes that were waiting before the greeting went out, and a
 * request without the connection's nonce, are refused (-EPROTO and
 * -EACCES below), since a process may write a request and only then exec
 * the program the service checks.
 *
 * Results are 0 or a negative errno (-EBADMSG for a malformed message,
 * -ECONNRESET when the peer closed before a whole message came, -ETIMEDOUT
 * when a receive deadline passed).
 */
#ifndef CORVANE_XPC_H
#define CORVANE_XPC_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <sys/types.h>

enum : size_t {
    XPC_MAX_BODY = 1u << 20,
    XPC_MAX_ENTRIES = 64,
    XPC_MAX_KEY = 64,
    XPC_NONCE_BYTES = 16,
};

enum xpc_type : uint8_t {
    XPC_TYPE_INT64 = 1,
    XPC_TYPE_STRING = 2,
    XPC_TYPE_FD = 3,
};

/*
 * A dictionary. It owns the descriptor of its file entry (closed when the
 * entry is replaced or the dictionary goes) and overwrites its strings with
 * zeros when it goes, since a request may carry a secret.
 */
class xpc_dictionary {
public:
    xpc_dictionary() = default;
    ~xpc_dictionary();
    xpc_dictionary(const xpc_dictionary &) = delete;
    xpc_dictionary &operator=(const xpc_dictionary &) = delete;
    xpc_dictionary(xpc_dictionary &&other) noexcept;
    xpc_dictionary &operator=(xpc_dictionary &&other) noexcept;

    /* Setting a key replaces an earlier value of any type. Keys are 1 to
     * XPC_MAX_KEY bytes; a string must not hold a NUL byte. Answers 0 or
     * -EINVAL (-EMFILE when a duplicate cannot be made for set_fd). */
    int set_int64(const std::string &key, int64_t value);
    int set_string(const std::string &key, const std::string &value);
    /* Stores a duplicate of fd; the caller keeps its own. */
    int set_fd(const std::string &key, int fd);
    /* Takes fd itself (the dictionary closes it). */
    int adopt_fd(const std::string &key, int fd);

    bool get_int64(const std::string &key, int64_t *value) const;
    /* The string of key, or null when absent or of another type. */
    const std::string *get_string(const std::string &key) const;
    /* A new close-on-exec duplicate of key's descriptor, or -1. */
    int dup_fd(const std::string &key) const;
    bool has(const std::string &key) const;
    /* Drops key (its string wiped, its descriptor closed); false when absent. */
    bool remove(const std::string &key);
    size_t size() const { return entries_.size(); }
    void clear();

    struct entry {
        std::string key;
        xpc_type type;
        int64_t number;
        std::string text;
        int fd;
    };
    const std::vector<entry> &entries() const { return entries_; }

private:
    entry *find(const std::string &key);
    const entry *find(const std::string &key) const;
    entry *slot(const std::string &key);
    std::vector<entry> entries_;
};

/* The frame of d; *fd receives the descriptor to send with it (-1: none).
 * Answers 0 or -EMSGSIZE. */
int xpc_encode(const xpc_dictionary &d, std::string *frame, int *fd);
/*
 * Parses one whole frame. fd is the descriptor that came with it (-1:
 * none); it is taken in every case (kept by *out, or closed). Answers 0 or
 * -EBADMSG.
 */
int xpc_decode(const uint8_t *frame, size_t length, int fd, xpc_dictionary *out);

/* Writes d on a connected socket (without SIGPIPE). */
int xpc_send(int sock, const xpc_dictionary &d);
/*
 * Reads one message from a connected socket. timeout_ms < 0 waits for
 * good; otherwise the whole message must arrive within it. Descriptors
 * arrive close-on-exec; extra ones are closed.
 */
int xpc_receive(int sock, xpc_dictionary *out, int timeout_ms);
/*
 * As xpc_receive, and every piece of the message must have been written by
 * process sender (the kernel's word, SCM_CREDENTIALS: the receiving socket
 * needs SO_PASSCRED, set before anything was sent); -EPERM otherwise.
 * sender 0 takes any writer.
 */
int xpc_receive_from(int sock, xpc_dictionary *out, int timeout_ms, pid_t sender);

/*
 * A listening socket at path with the given mode and group (-1: left as
 * made), close-on-exec, with SO_PASSCRED set so that the writer of every
 * message can be told. A socket there that no one listens on any more is
 * replaced; one that still answers gives -EADDRINUSE, and anything else
 * that is not a socket -EEXIST. Answers the descriptor or a negative errno.
 */
int xpc_listen(const std::string &path, mode_t mode, gid_t group = static_cast<gid_t>(-1));
/* A connected socket to path, close-on-exec, or a negative errno. */
int xpc_connect(const std::string &path);

/*
 * The greeting. The service's side: refuses a peer that has already
 * written something (-EPROTO; -ECONNRESET when it has gone), else sends a
 * fresh nonce (returned in *nonce) without waiting.
 */
int xpc_send_nonce(int sock, std::string *nonce);
/* The service reads the request: as xpc_receive_from, then -EACCES unless
 * it carries nonce, which is taken out of *out. */
int xpc_receive_request(int sock, xpc_dictionary *out, int timeout_ms, pid_t sender, const std::string &nonce);
/* The client's side: reads the greeting (within timeout_ms, < 0: for good;
 * -EBADMSG when it is not one) and sends request with its nonce. request
 * itself must not hold "nonce" (-EINVAL). */
int xpc_send_request(int sock, const xpc_dictionary &request, int timeout_ms);

/* One request and its reply over a new connection. */
int xpc_call(const std::string &path, const xpc_dictionary &request, xpc_dictionary *reply);

/* ---- the service's side of a connection ---------------------------------- */

/* The connecting process as the kernel reports it, taken when the
 * connection is accepted. */
struct xpc_peer {
    pid_t pid = -1;
    uid_t uid = static_cast<uid_t>(-1);
    gid_t gid = static_cast<gid_t>(-1);
    std::vector<gid_t> groups;       /* supplementary groups (SO_PEERGROUPS) */
    int pidfd = -1;                  /* the process itself (SO_PEERPIDFD), -1 where the kernel has none;
                                      * owned by the connection */
    unsigned long long start_time = 0; /* its start time (clock ticks after boot), 0: unknown */
};

class xpc_connection {
public:
    virtual ~xpc_connection() = default;
    /* The one request of the connection. */
    virtual int receive(xpc_dictionary *request, int timeout_ms) = 0;
    /* The reply; a peer that went away makes it fail, which changes nothing. */
    virtual int reply(const xpc_dictionary &reply) = 0;
    virtual const xpc_peer &peer() const = 0;
    /*
     * A descriptor to poll (POLLIN) while the request runs: it turns ready
     * when something happens on the connection. peer_gone() then says
     * whether the peer went away (it may read and drop stray bytes).
     */
    virtual int watch_fd() const = 0;
    virtual bool peer_gone() = 0;
};

/*
 * A connection accepted on a listening socket; it closes the socket. The
 * request must be written by the process that connected (see
 * xpc_receive_from); the listening socket must have had SO_PASSCRED.
 * receive() greets the peer first (xpc_send_nonce), so it must be called
 * only after the peer was looked at.
 */
class xpc_socket_connection : public xpc_connection {
public:
    /* sock: the accepted socket; its peer is read with SO_PEERCRED,
     * SO_PEERGROUPS and SO_PEERPIDFD, its start time from /proc. */
    explicit xpc_socket_connection(int sock);
    ~xpc_socket_connection() override;
    xpc_socket_connection(const xpc_socket_connection &) = delete;
    xpc_socket_connection &operator=(const xpc_socket_connection &) = delete;
    int receive(xpc_dictionary *request, int timeout_ms) override;
    int reply(const xpc_dictionary &reply) override;
    const xpc_peer &peer() const override { return peer_; }
    int watch_fd() const override { return sock_; }
    bool peer_gone() override;
    /* False when the peer's credentials could not be read. */
    bool ok() const { return peer_ok_; }

private:
    int sock_;
    xpc_peer peer_;
    bool peer_ok_ = false;
    bool gone_ = false;
};

/*
 * The in-memory twin: the request is handed in by the test (passed through
 * the wire encoding, so descriptors are duplicated as they would be), the
 * reply is kept, and hang_up() plays the client going away.
 */
class xpc_memory_connection : public xpc_connection {
public:
    xpc_memory_connection(const xpc_dictionary &request, const xpc_peer &peer);
    ~xpc_memory_connection() override;
    xpc_memory_connection(const xpc_memory_connection &) = delete;
    xpc_memory_connection &operator=(const xpc_memory_connection &) = delete;
    int receive(xpc_dictionary *request, int timeout_ms) override;
    int reply(const xpc_dictionary &reply) override;
    const xpc_peer &peer() const override { return peer_; }
    int watch_fd() const override { return pipe_[0]; }
    bool peer_gone() override;

    /* The client goes away (safe from another thread). */
    void hang_up();
    /* Set once reply() was called; the reply as the client would read it. */
    bool replied() const { return replied_; }
    const xpc_dictionary &last_reply() const { return reply_; }

private:
    std::string frame_;
    int frame_fd_ = -1;
    int decode_result_ = 0;
    xpc_peer peer_;
    int pipe_[2] = {-1, -1};
    bool replied_ = false;
    xpc_dictionary reply_;
};

#endif
