/*
 * The helpers everything outside the engine shares: whole-buffer descriptor
 * transfers on real pipes, sockets and files, and UTF-8 against Python's
 * strict codec.
 */
#include "fd_io.h"
#include "python_oracle.h"
#include "utf8.h"

#include "image.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

std::vector<uint8_t> pattern(size_t n)
{
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; i++)
        v[i] = static_cast<uint8_t>(i * 131 + i / 251);
    return v;
}

/* A megabyte through a socket whose buffers hold a few kilobytes: both
 * sides see short transfers and must go on until all of it has moved. */
TEST(FdIo, WholeBufferThroughShortTransfers)
{
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    int small = 4096;
    setsockopt(sv[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    setsockopt(sv[1], SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    const std::vector<uint8_t> sent = pattern(1 << 20);
    int write_rc = 1, send_rc = 1;
    std::thread writer([&] {
        write_rc = fd_write_all(sv[0], sent.data(), sent.size() / 2);
        send_rc = fd_send_all(sv[0], sent.data() + sent.size() / 2, sent.size() - sent.size() / 2);
    });
    std::vector<uint8_t> got(sent.size());
    int read_rc = fd_read_all(sv[1], got.data(), got.size());
    writer.join();
    EXPECT_EQ(write_rc, 0);
    EXPECT_EQ(send_rc, 0);
    EXPECT_EQ(read_rc, 0);
    EXPECT_TRUE(got == sent);
    close(sv[0]);
    close(sv[1]);
}

TEST(FdIo, PositionedTransfersAndTheFilesEnd)
{
    TempDir dir;
    int fd = open(dir.file("data").c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    const std::vector<uint8_t> data = pattern(10000);
    bool ended = true;
    ASSERT_EQ(fd_pwrite_all(fd, 5000, data.data(), data.size(), &ended), 0);
    EXPECT_FALSE(ended);

    std::vector<uint8_t> back(data.size());
    ASSERT_EQ(fd_pread_all(fd, 5000, back.data(), back.size(), &ended), 0);
    EXPECT_FALSE(ended);
    EXPECT_TRUE(back == data);

    /* Asked past the end: -EIO, told apart from a failed call. */
    EXPECT_EQ(fd_pread_all(fd, 14000, back.data(), 2000, &ended), -EIO);
    EXPECT_TRUE(ended);
    EXPECT_EQ(fd_pread_upto(fd, 14000, back.data(), 2000), 1000u);
    EXPECT_EQ(0, std::memcmp(back.data(), data.data() + 9000, 1000));

    ASSERT_EQ(lseek(fd, 0, SEEK_SET), 0);
    std::vector<uint8_t> whole(20000);
    EXPECT_EQ(fd_read_upto(fd, whole.data(), whole.size()), 15000u);
    ASSERT_EQ(lseek(fd, 0, SEEK_SET), 0);
    EXPECT_EQ(fd_read_all(fd, whole.data(), whole.size()), -EIO);
    close(fd);
}

TEST(FdIo, FailuresAnswerTheirErrno)
{
    uint8_t byte = 1;
    /* A peer that has gone: EPIPE, and the process is not stopped by SIGPIPE. */
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    close(sv[1]);
    EXPECT_EQ(fd_send_all(sv[0], &byte, 1), -EPIPE);
    close(sv[0]);

    int p[2];
    ASSERT_EQ(pipe(p), 0);
    EXPECT_EQ(fd_pread_all(p[0], 0, &byte, 1), -ESPIPE);
    /* A stop already asked for: nothing is written. */
    volatile std::sig_atomic_t stop = 1;
    EXPECT_EQ(fd_write_all(p[1], &byte, 1, &stop), -ECANCELED);
    close(p[1]);
    EXPECT_EQ(fd_read_upto(p[0], &byte, 1), 0u);
    close(p[0]);
    EXPECT_EQ(fd_write_all(-1, &byte, 1), -EBADF);
}

std::string hex(const std::string &bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

/* Each case decoded by us and by Python's strict UTF-8 codec: the same
 * verdict and code points, and what decodes encodes back to the same bytes. */
TEST(Utf8, AgreesWithPythonsStrictCodec)
{
    if (std::system("python3 -c 'pass' >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "python3 is not installed";
    const std::vector<std::string> cases = {
        "",
        "plain ascii",
        "caf\xC3\xA9",
        "\xE2\x82\xAC euro",
        "\xF0\x9F\x98\x80 astral",
        "\xF4\x8F\xBF\xBF",     /* U+10FFFF */
        "\xF4\x90\x80\x80",     /* beyond U+10FFFF */
        "\xC0\xAF",             /* overlong '/' */
        "\xE0\x80\xAF",         /* overlong, three bytes */
        "\xF0\x8F\xBF\xBF",     /* overlong, four bytes */
        "\xED\xA0\x80",         /* a surrogate */
        "\xED\x9F\xBF",         /* U+D7FF, just below */
        "\xEE\x80\x80",         /* U+E000, just above */
        "\xC3",                 /* cut short */
        "ab\xE2\x82",           /* cut short at the end */
        "\x80",                 /* a lone continuation byte */
        "\xC3\x28",             /* a lead without its continuation */
        "\xF5\x80\x80\x80",     /* no such lead byte */
        "\xFF",
    };
    std::string args;
    for (const std::string &c : cases)
        args += " x" + hex(c);
    TempDir dir;
    std::string out;
    const char *script = "import sys\n"
                         "for a in sys.argv[1:]:\n"
                         "    try:\n"
                         "        t = bytes.fromhex(a[1:]).decode('utf-8')\n"
                         "        print(' '.join('%x' % ord(ch) for ch in t) + ';')\n"
                         "    except UnicodeDecodeError:\n"
                         "        print('bad')\n";
    ASSERT_EQ(run_python(dir.file("utf8.py"), script, args, &out), 0) << out;
    size_t at = 0;
    for (const std::string &c : cases) {
        SCOPED_TRACE(hex(c));
        size_t end = out.find('\n', at);
        ASSERT_NE(end, std::string::npos);
        std::string python = out.substr(at, end - at);
        at = end + 1;
        std::vector<uint32_t> cps;
        bool ok = utf8::decode_all(c, &cps);
        EXPECT_EQ(utf8::valid(c), ok);
        std::string ours = "bad";
        if (ok) {
            ours.clear();
            char buf[16];
            for (size_t i = 0; i < cps.size(); i++) {
                std::snprintf(buf, sizeof buf, i ? " %x" : "%x", cps[i]);
                ours += buf;
            }
            ours += ';';
            std::string again;
            for (uint32_t cp : cps)
                utf8::append(&again, cp);
            EXPECT_EQ(hex(again), hex(c));
        }
        EXPECT_EQ(ours, python);
    }
}

TEST(Utf8, FromUtf16ReplacesUnpairedSurrogates)
{
    struct Case {
        std::vector<uint16_t> units;
        std::string utf8;
    };
    const Case cases[] = {
        {{'a', 0xE9}, "a\xC3\xA9"},
        {{0xD83D, 0xDE00}, "\xF0\x9F\x98\x80"},
        {{0xD83D}, "\xEF\xBF\xBD"},
        {{0xDE00, 'x'}, "\xEF\xBF\xBD" "x"},
        {{0xD83D, 'x', 0xDE00}, "\xEF\xBF\xBD" "x" "\xEF\xBF\xBD"},
        {{0xFFFF}, "\xEF\xBF\xBF"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(hex(utf8::from_utf16(c.units.data(), c.units.size())), hex(c.utf8));
}

} // namespace
