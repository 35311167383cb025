/*
 * The helper's message channel and its door: the dictionary wire format
 * (a table of malformed frames), one descriptor carried with a message,
 * receive deadlines and early closes, and the peer requirement.
 */
#include "image.h"
#include "peer.h"
#include "xpc.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

// Checks the helper's message channel from both ends and the test for which peers it accepts. The
// small builders below assemble raw frames byte by byte, so the tests can compare the encoder's
// output with independent bytes and feed the decoder frames the encoder would not make. The
// channel tests then run over socket pairs: the helper's end sends a nonce first, and a request is
// accepted only if it comes afterwards and carries that nonce. The last test fills in peer
// identities by hand and compares them with a requirement, then reads a real one from the running
// process.
std::string le32(uint32_t v)
{
    std::string s;
    // Lowest byte first: 100 becomes 64 00 00 00 in hex.
    for (int i = 0; i < 4; i++)
        s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    return s;
}

/* A frame around body, with the length it claims (default: the real one). */
std::string frame(const std::string &body, int64_t claimed = -1)
{
    return "CVX1" + le32(static_cast<uint32_t>(claimed < 0 ? static_cast<int64_t>(body.size()) : claimed)) + body;
}

// Layout is a type byte, a key length byte, the key, then the value. Nothing is checked, so an
// empty key, one holding a NUL or an unknown type can be built. The length has one byte, so a key
// over 255 bytes would be given a wrong length.
std::string entry(uint8_t type, const std::string &key, const std::string &value)
{
    return std::string(1, static_cast<char>(type)) + std::string(1, static_cast<char>(key.size())) + key + value;
}

// The 64-bit value goes out as two 32-bit halves, low half first: -3 is FD followed by seven FF
// bytes.
std::string int_entry(const std::string &key, int64_t v)
{
    return entry(XPC_TYPE_INT64, key, le32(static_cast<uint32_t>(v)) + le32(static_cast<uint32_t>(
                                                                           static_cast<uint64_t>(v) >> 32)));
}

// A string's value is its 4-byte length and then its bytes, with no terminator; "abc" takes 7
// bytes.
std::string str_entry(const std::string &key, const std::string &v)
{
    return entry(XPC_TYPE_STRING, key, le32(static_cast<uint32_t>(v.size())) + v);
}

// Pass -1 for fd when no descriptor came with the frame. Otherwise the decoder takes fd over, and
// the caller must not close it, whether decoding succeeds or fails.
int decode(const std::string &f, int fd, xpc_dictionary *out)
{
    return xpc_decode(reinterpret_cast<const uint8_t *>(f.data()), f.size(), fd, out);
}

// F_GETFD changes nothing and fails on a closed number. The answer means something only while
// nothing else has opened a file that could have reused the number.
bool fd_open(int fd)
{
    return fcntl(fd, F_GETFD) != -1;
}

TEST(HelperChannel, WireFormat)
{
    xpc_dictionary d;
    ASSERT_EQ(0, d.set_int64("n", -3));
    ASSERT_EQ(0, d.set_string("a0", "/dev/rdisk4"));
    ASSERT_EQ(0, d.set_string("e", ""));
    std::string f;
    // Starts at a value that is neither a descriptor nor -1, so the check below proves that the
    // encoder wrote -1 itself.
    int fd = -2;
    ASSERT_EQ(0, xpc_encode(d, &f, &fd));
    EXPECT_EQ(-1, fd);
    /* Little-endian, in the order the keys were set. */
    EXPECT_EQ(frame(le32(3) + int_entry("n", -3) + str_entry("a0", "/dev/rdisk4") + str_entry("e", "")), f);

    xpc_dictionary back;
    ASSERT_EQ(0, decode(f, -1, &back));
    int64_t n = 0;
    EXPECT_TRUE(back.get_int64("n", &n));
    EXPECT_EQ(-3, n);
    ASSERT_NE(nullptr, back.get_string("a0"));
    EXPECT_EQ("/dev/rdisk4", *back.get_string("a0"));
    // A key that exists with another type reads as absent, in both directions, rather than being
    // converted.
    EXPECT_EQ(nullptr, back.get_string("n"));
    EXPECT_FALSE(back.get_int64("a0", &n));

    /* What a dictionary refuses to hold. */
    EXPECT_EQ(-EINVAL, d.set_string("", "x"));
    EXPECT_EQ(-EINVAL, d.set_string(std::string(65, 'k'), "x"));
    // The explicit length 3 keeps the NUL inside the string; built from the literal alone it would
    // end after "a".
    EXPECT_EQ(-EINVAL, d.set_string("k", std::string("a\0b", 3)));
    EXPECT_EQ(-EINVAL, d.set_fd("f", -1));
}

TEST(HelperChannel, MalformedFrames)
{
    TempDir tmp;
    const std::string file = tmp.file("f");
    {
        // The file only has to exist, so that the cases with a descriptor can open it again.
        int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        close(fd);
    }
    // This body is 15 bytes: 4 for the count, then type, key length, one key byte and 8 for the
    // integer. The length cases claim 16 or 14 for it.
    const std::string ok_body = le32(1) + int_entry("n", 2);
    const std::string fd_body = le32(1) + entry(XPC_TYPE_FD, "fd", "");
    struct Case {
        const char *what;
        std::string frame;
        bool with_fd;
    };
    // All 65 entries are really there and well formed, with distinct keys, so only the limit on
    // the count can refuse this frame.
    std::string many = le32(65);
    for (int i = 0; i < 65; i++)
        many += int_entry("k" + std::to_string(i), i);
    // Each frame breaks one rule. In "bytes left over" the claimed length of 16 is true, but the
    // single entry ends at 15. In "key past the end" the key claims 9 bytes and only 3 follow.
    const std::vector<Case> cases = {
        {"too short", "CVX1", false},
        {"bad magic", "CVX2" + le32(static_cast<uint32_t>(ok_body.size())) + ok_body, false},
        {"length past the end", frame(ok_body, static_cast<int64_t>(ok_body.size()) + 1), false},
        {"length short of the end", frame(ok_body, static_cast<int64_t>(ok_body.size()) - 1), false},
        {"bytes left over", frame(ok_body + "x", static_cast<int64_t>(ok_body.size()) + 1), false},
        {"count past the entries", frame(le32(2) + int_entry("n", 2)), false},
        {"too many entries", frame(many), false},
        {"empty key", frame(le32(1) + entry(XPC_TYPE_INT64, "", std::string(8, '\0'))), false},
        {"key past the end", frame(le32(1) + std::string("\x01\x09", 2) + "abc"), false},
        {"key with a NUL", frame(le32(1) + entry(XPC_TYPE_INT64, std::string("a\0", 2), std::string(8, '\0'))),
         false},
        {"duplicate key", frame(le32(2) + int_entry("n", 2) + str_entry("n", "x")), false},
        {"short integer", frame(le32(1) + entry(XPC_TYPE_INT64, "n", "1234")), false},
        {"string past the end", frame(le32(1) + entry(XPC_TYPE_STRING, "s", le32(100) + "abc")), false},
        {"string with a NUL", frame(le32(1) + str_entry("s", std::string("a\0b", 3))), false},
        {"unknown type", frame(le32(1) + entry(9, "x", "")), false},
        {"descriptor entry without a descriptor", frame(fd_body), false},
        {"descriptor without its entry", frame(ok_body), true},
        {"two descriptor entries", frame(le32(2) + entry(XPC_TYPE_FD, "a", "") + entry(XPC_TYPE_FD, "b", "")), true},
    };
    for (const Case &c : cases) {
        // A new descriptor for each case, because the decoder closes the one it is given when it
        // refuses the frame.
        int fd = c.with_fd ? open(file.c_str(), O_RDONLY | O_CLOEXEC) : -1;
        xpc_dictionary out;
        // An entry from before the call shows that a failed decode leaves the dictionary empty,
        // not with its old content or half of the new.
        out.set_int64("stale", 1);
        EXPECT_EQ(-EBADMSG, decode(c.frame, fd, &out)) << c.what;
        EXPECT_EQ(0u, out.size()) << c.what;
        if (fd >= 0) {
            EXPECT_FALSE(fd_open(fd)) << c.what << ": the descriptor is not left open";
        }
    }
    /* The good ones, for contrast. */
    xpc_dictionary out;
    EXPECT_EQ(0, decode(frame(ok_body), -1, &out));
    int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_EQ(0, decode(frame(fd_body), fd, &out));
    // The copy is a descriptor of its own: closing it leaves the dictionary's open, and that one
    // is closed by clear().
    int copy = out.dup_fd("fd");
    EXPECT_GE(copy, 0);
    close(copy);
    out.clear();
    EXPECT_FALSE(fd_open(fd));
}

/*
 * The greeting: a request is read only when written after the nonce went
 * out and carrying it. Table: what the client writes, and when.
 */
TEST(HelperChannel, ARequestIsReadOnlyWithTheNonceOfItsConnection)
{
    xpc_dictionary request;
    request.set_int64("n", 2);
    request.set_string("a0", "/dev/rdisk4");
    request.set_string("a1", "check");
    std::string plain;
    int none;
    ASSERT_EQ(0, xpc_encode(request, &plain, &none));

    enum When { BEFORE, AFTER };
    struct Case {
        const char *name;
        When when;
        std::string bytes; /* "" : the client's own xpc_send_request */
        int greet;         /* xpc_send_nonce's answer */
        int receive;       /* xpc_receive_request's answer */
    };
    // The right form for a nonce, 32 characters, but not the one this connection was given. The
    // frame below thus differs from a good request only in the nonce's value.
    const std::string other_nonce = str_entry("nonce", std::string(32, 'a'));
    const std::string with_other = frame(le32(4) + int_entry("n", 2) + str_entry("a0", "/dev/rdisk4") +
                                         str_entry("a1", "check") + other_nonce);
    const std::vector<Case> cases = {
        {"the client's request", AFTER, "", 0, 0},
        {"a whole request before the greeting", BEFORE, plain, -EPROTO, 0},
        {"one byte before the greeting", BEFORE, "C", -EPROTO, 0},
        {"a request without the nonce", AFTER, plain, 0, -EACCES},
        {"a request with another nonce", AFTER, with_other, 0, -EACCES},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        int sv[2];
        // In each pair sv[0] plays the client and sv[1] the helper.
        ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv));
        if (c.when == BEFORE) {
            ASSERT_EQ(static_cast<ssize_t>(c.bytes.size()), write(sv[0], c.bytes.data(), c.bytes.size()));
        }
        std::string nonce;
        EXPECT_EQ(c.greet, xpc_send_nonce(sv[1], &nonce));
        if (c.greet != 0) {
            EXPECT_TRUE(nonce.empty());
            /* Nothing was sent to the client. */
            char b;
            // With both ends open, -1 from a read that does not wait means nothing is queued; a
            // greeting would have given 1.
            EXPECT_EQ(-1, recv(sv[0], &b, 1, MSG_DONTWAIT));
            close(sv[0]);
            close(sv[1]);
            continue;
        }
        EXPECT_EQ(32u, nonce.size());
        if (c.bytes.empty()) {
            // The client's call reads the greeting, then sends the request with the nonce added.
            // One thread is enough, since the greeting already waits in the socket.
            EXPECT_EQ(0, xpc_send_request(sv[0], request, 10000));
        } else {
            xpc_dictionary greeting;
            // Here the greeting is taken off by hand, so the bytes written next surely come after
            // it and only their nonce can be at fault.
            ASSERT_EQ(0, xpc_receive(sv[0], &greeting, 10000));
            ASSERT_NE(nullptr, greeting.get_string("nonce"));
            EXPECT_EQ(nonce, *greeting.get_string("nonce"));
            ASSERT_EQ(static_cast<ssize_t>(c.bytes.size()), write(sv[0], c.bytes.data(), c.bytes.size()));
        }
        xpc_dictionary got;
        EXPECT_EQ(c.receive, xpc_receive_request(sv[1], &got, 10000, 0, nonce));
        if (c.receive == 0) {
            /* The nonce is the channel's, not the request's. */
            EXPECT_FALSE(got.has("nonce"));
            EXPECT_EQ(3u, got.size());
            ASSERT_NE(nullptr, got.get_string("a1"));
            EXPECT_EQ("check", *got.get_string("a1"));
        } else {
            EXPECT_EQ(0u, got.size());
        }
        close(sv[0]);
        close(sv[1]);
    }

    /* Every connection gets its own nonce. */
    std::vector<std::string> seen;
    // Each nonce is compared with all those before it, 190 pairs for 20 connections.
    for (int i = 0; i < 20; i++) {
        int sv[2];
        ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv));
        std::string nonce;
        ASSERT_EQ(0, xpc_send_nonce(sv[1], &nonce));
        for (const std::string &s : seen)
            EXPECT_NE(s, nonce);
        seen.push_back(nonce);
        close(sv[0]);
        close(sv[1]);
    }

    /* The client sends nothing for a greeting that is not one, and never
     * lets a request of its own carry a nonce. */
    for (const std::string &greeting :
         {frame(le32(1) + str_entry("nonce", "short")), frame(le32(1) + int_entry("nonce", 7)),
          frame(le32(2) + other_nonce + int_entry("n", 2)), frame(le32(1) + str_entry("nonce", std::string(32, 'G')))}) {
        int sv[2];
        ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv));
        ASSERT_EQ(static_cast<ssize_t>(greeting.size()), write(sv[1], greeting.data(), greeting.size()));
        // Four bad greetings: a nonce too short, one that is an integer, a good one with an extra
        // key, and one of the right length with characters outside the accepted set.
        EXPECT_EQ(-EBADMSG, xpc_send_request(sv[0], request, 10000));
        char b;
        EXPECT_EQ(-1, recv(sv[1], &b, 1, MSG_DONTWAIT));
        close(sv[0]);
        close(sv[1]);
    }
    xpc_dictionary carrying;
    carrying.set_string("nonce", std::string(32, 'a'));
    // There is no socket here, so the refusal has to come from looking at the dictionary, before
    // any greeting is read.
    EXPECT_EQ(-EINVAL, xpc_send_request(-1, carrying, 0));
}

TEST(HelperChannel, OneDescriptorTravelsWithTheMessage)
{
    TempDir tmp;
    const std::string file = tmp.file("image");
    int fd = open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    int sv[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv));
    xpc_dictionary d;
    d.set_string("a0", std::string(200000, 'x')); /* more than one read's worth */
    ASSERT_EQ(0, d.set_fd("fd", fd));
    EXPECT_EQ(-EINVAL, d.set_fd("other", fd)); /* one per message */
    // The dictionary holds its own duplicate, so the message can still be sent after the original
    // is closed.
    close(fd);
    // Sending needs its own thread: a message this large can fill the socket's buffer, and the
    // write would then block until the other end reads.
    std::thread sender([&] { EXPECT_EQ(0, xpc_send(sv[0], d)); });
    xpc_dictionary got;
    // Not an ASSERT: returning before the join would destroy a running thread, which ends the
    // whole program.
    EXPECT_EQ(0, xpc_receive(sv[1], &got, 10000));
    sender.join();
    ASSERT_NE(nullptr, got.get_string("a0"));
    EXPECT_EQ(200000u, got.get_string("a0")->size());
    int received = got.dup_fd("fd");
    ASSERT_GE(received, 0);
    struct stat a, b;
    ASSERT_EQ(0, fstat(received, &a));
    ASSERT_EQ(0, stat(file.c_str(), &b));
    // The number may differ on the receiving side; the same inode shows that it is the same file.
    EXPECT_EQ(b.st_ino, a.st_ino);
    EXPECT_TRUE(fcntl(received, F_GETFD) & FD_CLOEXEC);
    close(received);

    /* A deadline, and a peer that closes halfway. */
    EXPECT_EQ(-ETIMEDOUT, xpc_receive(sv[1], &got, 50));
    std::string f;
    int none;
    ASSERT_EQ(0, xpc_encode(d, &f, &none));
    // 100 bytes hold the whole 8-byte header and a little of the body, so the receiver knows how
    // much is due when the end comes.
    ASSERT_EQ(100, write(sv[0], f.data(), 100));
    close(sv[0]);
    EXPECT_EQ(-ECONNRESET, xpc_receive(sv[1], &got, 10000));
    close(sv[1]);

    /* A header that claims more than a message may hold is refused at once. */
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv));
    std::string huge = "CVX1" + le32(XPC_MAX_BODY + 1);
    ASSERT_EQ(8, write(sv[0], huge.data(), huge.size()));
    // The sender stays open and sends no body. A receiver that believed the length would wait out
    // its 10 seconds and answer -ETIMEDOUT instead.
    EXPECT_EQ(-EBADMSG, xpc_receive(sv[1], &got, 10000));
    close(sv[0]);
    close(sv[1]);
}

TEST(HelperPeer, Requirement)
{
    TempDir tmp;
    const std::string app = tmp.file("CorvanePro");
    {
        int fd = open(app.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0755);
        ASSERT_GE(fd, 0);
        close(fd);
    }
    struct stat st;
    ASSERT_EQ(0, stat(app.c_str(), &st));
    peer_requirement req;
    req.has_uid = true;
    req.app_uid = 501;
    req.has_gid = true;
    req.app_gid = 20;
    req.app_binary = app;

    // An identity made by hand. The program is compared by device and inode, so adding one to the
    // inode is enough to make it another program.
    auto who = [&](uid_t uid, gid_t gid, bool app_exe) {
        peer_identity w;
        w.pid = 1234;
        w.uid = uid;
        w.gid = gid;
        w.exe_known = true;
        w.exe_dev = st.st_dev;
        w.exe_ino = app_exe ? st.st_ino : st.st_ino + 1;
        return w;
    };
    // Three ways in, each with the right program: root, the configured user with a foreign group,
    // and a foreign user with the configured group.
    EXPECT_TRUE(peer_satisfies(who(0, 0, true), req));
    EXPECT_TRUE(peer_satisfies(who(501, 100, true), req));
    EXPECT_TRUE(peer_satisfies(who(777, 20, true), req));
    std::string why;
    EXPECT_FALSE(peer_satisfies(who(777, 100, true), req, &why));
    EXPECT_EQ("user 777 is neither root nor the application's", why);
    // Being root does not excuse a peer from running the application's binary.
    EXPECT_FALSE(peer_satisfies(who(0, 0, false), req, &why));
    EXPECT_EQ("process 1234 does not run the application's binary", why);
    peer_identity unknown = who(0, 0, true);
    // Device and inode still match here; the peer is refused because they are not marked as known.
    unknown.exe_known = false;
    EXPECT_FALSE(peer_satisfies(unknown, req));
    /* Without a user or group configured, only root; without the binary, no one. */
    peer_requirement root_only = req;
    root_only.has_uid = root_only.has_gid = false;
    EXPECT_FALSE(peer_satisfies(who(501, 20, true), root_only));
    EXPECT_TRUE(peer_satisfies(who(0, 0, true), root_only));
    peer_requirement no_binary = req;
    // No file of this name was made, so there is nothing to compare a program with, and even root
    // is refused.
    no_binary.app_binary = tmp.file("gone");
    EXPECT_FALSE(peer_satisfies(who(0, 0, true), no_binary));

    /* A process's program, as the kernel shows it. */
    peer_identity self;
    self.pid = getpid();
    ASSERT_EQ(0, peer_read_exe(self.pid, &self));
    struct stat exe;
    ASSERT_EQ(0, stat("/proc/self/exe", &exe));
    EXPECT_EQ(exe.st_ino, self.exe_ino);
    // A failed read also clears the mark left by the successful one above, so an old identity
    // cannot pass for a new one.
    EXPECT_NE(0, peer_read_exe(0, &self));
    EXPECT_FALSE(self.exe_known);

    // Starts at 1 so that the 0 for root must have been written by the lookup.
    uid_t uid = 1;
    EXPECT_TRUE(peer_lookup_user("root", &uid));
    EXPECT_EQ(0u, uid);
    EXPECT_TRUE(peer_lookup_user("4242", &uid));
    EXPECT_EQ(4242u, uid);
    EXPECT_FALSE(peer_lookup_user("no-such-user-here", &uid));
    // 4294967295 is the largest 32-bit value, the same as (uid_t)-1, which calls such as chown
    // take as "leave unchanged". It is refused although 4242, also a bare number without a name,
    // is accepted.
    EXPECT_FALSE(peer_lookup_user("4294967295", &uid));
    gid_t gid = 1;
    EXPECT_TRUE(peer_lookup_group("0", &gid));
    EXPECT_EQ(0u, gid);
}

} // namespace
