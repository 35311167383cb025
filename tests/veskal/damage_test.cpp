/*
 * The tool on damaged volumes: a listing goes on past a folder it cannot
 * read, writes never go through a stale cluster bitmap, cat and get stop
 * on SIGINT and SIGTERM even while their reader does not read, put while
 * its writer does not write, and every long command once a stop is asked.
 */
#include "harness.h"

#include "image.h"
#include "ntfs.h"
#include "ntfs_image.h"
#include "veskal.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace {

/* A small volume: /a/x.txt, /b/ with 200 names (an INDX block), /c/y.txt
 * and /big.bin (4 MiB). Made once; "" when FUSE is not usable. */
std::string small_volume(std::string *why)
{
    static TempDir dir;
    static std::string path, reason;
    static bool tried = false;
    if (!tried) {
        tried = true;
        reason = "FUSE mounts do not work here (or the ntfs-3g tools are missing)";
        if (have_fuse()) {
            std::string image = dir.file("small.img");
            MkntfsOptions o;
            o.size = 24ull << 20;
            bool ok = make_ntfs_image(image, o);
            reason = "the volume could not be made";
            if (ok) {
                NtfsMount mount(image, dir.file("mnt"));
                std::string m = mount.path();
                ok = mount.ok() && mkdir((m + "/a").c_str(), 0755) == 0 && mkdir((m + "/b").c_str(), 0755) == 0 &&
                     mkdir((m + "/c").c_str(), 0755) == 0 && put_file(m + "/a/x.txt", "x\n") &&
                     put_file(m + "/c/y.txt", "y\n") && put_file(m + "/big.bin", random_bytes(4 << 20, 3));
                for (int i = 0; ok && i < 200; i++)
                    ok = put_file(m + "/b/file_" + std::to_string(i) + ".txt", "b\n");
                if (mount.unmount() && ok)
                    path = image;
            }
        }
    }
    *why = reason;
    return path;
}

/* Device offset of the first INDX block of a folder, found with ntfsinfo. */
bool first_index_block(const std::string &image, const std::string &folder, uint64_t *offset)
{
    std::string out;
    if (run_command("ntfsinfo -f -v -F " + shell_quote(folder) + " " + shell_quote(image) + " 2>/dev/null", &out) != 0)
        return false;
    /* The runlist of $INDEX_ALLOCATION: "0x0  0x<lcn>  0x<len>" after its header. */
    size_t at = out.find("$INDEX_ALLOCATION");
    if (at == std::string::npos)
        return false;
    size_t rl = out.find("Runlist:", at);
    if (rl == std::string::npos)
        return false;
    size_t line = out.find('\n', rl);
    unsigned long long vcn = 0, lcn = 0, length = 0;
    if (line == std::string::npos ||
        std::sscanf(out.c_str() + line + 1, " 0x%llx 0x%llx 0x%llx", &vcn, &lcn, &length) != 3)
        return false;
    *offset = lcn * 4096;
    return true;
}

TEST(VeskalDamage, RecursiveListingGoesOnPastADamagedFolder)
{
    std::string why;
    std::string image = small_volume(&why);
    if (image.empty())
        GTEST_SKIP() << why;
    TempDir tmp;
    std::string spoilt = tmp.file("spoilt.img");
    ASSERT_TRUE(copy_into(image, spoilt, 0));
    uint64_t block = 0;
    ASSERT_TRUE(first_index_block(spoilt, "/b", &block));
    ASSERT_EQ("INDX", read_file(spoilt).substr(block, 4));
    ASSERT_TRUE(write_at(spoilt, block, "XXXX", 4));

    ToolResult r = run_tool({spoilt, "ls", "-R", "/"});
    EXPECT_EQ(1, r.code);
    EXPECT_EQ("veskal: /b: Input/output error\n", r.err);
    std::vector<std::string> out = lines_of(r.out);
    for (const char *want : {"/a/", "/a/x.txt", "/b/", "/c/", "/c/y.txt", "/big.bin"})
        EXPECT_NE(std::find(out.begin(), out.end(), want), out.end()) << want << " missing from\n" << r.out;
}

/* Runs the built tool with its standard output on a pipe nobody reads;
 * once the pipe is full (the tool is blocked writing), sends sig. */
void expect_stops_while_blocked(const std::vector<std::string> &args, int sig)
{
    int pipefd[2];
    ASSERT_EQ(0, pipe(pipefd));
    TempDir tmp;
    std::string err_path = tmp.file("err");
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        dup2(pipefd[1], 1);
        int e = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(e, 2);
        close(pipefd[0]);
        std::vector<char *> argv;
        std::string bin = veskal_binary();
        argv.push_back(const_cast<char *>(bin.c_str()));
        for (const std::string &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(bin.c_str(), argv.data());
        _exit(127);
    }
    close(pipefd[1]);
    /* Full pipe: the tool sits in write(). Looked at until it is, or the tool ended. */
    int queued = 0;
    for (;;) {
        ASSERT_EQ(0, ioctl(pipefd[0], FIONREAD, &queued));
        int status;
        if (queued >= 65536 || waitpid(pid, &status, WNOHANG) == pid) {
            ASSERT_GE(queued, 65536) << "the tool ended before the pipe filled";
            break;
        }
        usleep(10000);
    }
    kill(pid, sig);
    int status = 0;
    bool in_time = wait_child(pid, 60000, &status);
    close(pipefd[0]);
    EXPECT_TRUE(in_time) << "the tool went on after the signal";
    ASSERT_TRUE(WIFEXITED(status)) << "ended by a signal";
    EXPECT_EQ(3, WEXITSTATUS(status));
    EXPECT_EQ("veskal: stopped\n", read_file(err_path));
}

TEST(VeskalDamage, CatStopsOnSigtermAndSigintWhileItsReaderIsSlow)
{
    std::string why;
    std::string image = small_volume(&why);
    if (image.empty())
        GTEST_SKIP() << why;
    for (int sig : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(sig);
        expect_stops_while_blocked({image, "cat", "/big.bin"}, sig);
    }
}

TEST(VeskalDamage, PutOnAZeroedBitmapLeavesEveryFileWhole)
{
    std::string why;
    std::string image = small_volume(&why);
    if (image.empty())
        GTEST_SKIP() << why;
    TempDir tmp;
    std::string spoilt = tmp.file("zeroed.img");
    ASSERT_TRUE(copy_into(image, spoilt, 0));
    /* $Bitmap's clusters, from ntfsinfo; zeroed whole. */
    std::string info;
    ASSERT_EQ(0, run_command("ntfsinfo -f -v -i 6 " + shell_quote(spoilt) + " 2>/dev/null", &info));
    size_t at = info.find("Runlist:", info.find("$DATA"));
    ASSERT_NE(at, std::string::npos) << info;
    unsigned long long vcn = 0, lcn = 0, length = 0;
    ASSERT_EQ(3, std::sscanf(info.c_str() + info.find('\n', at) + 1, " 0x%llx 0x%llx 0x%llx", &vcn, &lcn, &length));
    std::string zeros(length * 4096, '\0');
    ASSERT_TRUE(write_at(spoilt, lcn * 4096, zeros.data(), zeros.size()));

    std::string local = tmp.file("new.bin");
    ASSERT_TRUE(put_file(local, random_bytes(5 << 20, 11)));
    ToolResult r = run_tool({spoilt, "put", local, "/new.bin"});
    ASSERT_EQ(0, r.code) << r.err;
    EXPECT_NE(r.err.find("the cluster bitmap shows"), std::string::npos) << r.err;
    std::string data;
    ASSERT_TRUE(oracle_cat(spoilt, "/big.bin", &data));
    EXPECT_TRUE(data == random_bytes(4 << 20, 3)) << "an existing file was overwritten";
    ASSERT_TRUE(oracle_cat(spoilt, "/new.bin", &data));
    EXPECT_TRUE(data == random_bytes(5 << 20, 11));
    r = run_tool({spoilt, "check"});
    EXPECT_EQ(0, r.code) << r.out << r.err;
    EXPECT_EQ(0, run_command("ntfsfix -n " + shell_quote(spoilt) + " >/dev/null 2>&1"));
}

/* The built tool putting from a FIFO whose writer has sent a part and
 * then waits: the signal ends it, and the volume checks consistent. */
TEST(VeskalDamage, PutStopsOnSigtermAndSigintWhileItsWriterIsSlow)
{
    std::string why;
    std::string image = small_volume(&why);
    if (image.empty())
        GTEST_SKIP() << why;
    for (int sig : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(sig);
        TempDir tmp;
        std::string spoilt = tmp.file("put.img"), fifo = tmp.file("fifo"), err_path = tmp.file("err");
        ASSERT_TRUE(copy_into(image, spoilt, 0));
        ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            int e = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(e, 2);
            std::string bin = veskal_binary();
            execl(bin.c_str(), bin.c_str(), spoilt.c_str(), "put", fifo.c_str(), "/slow.bin", nullptr);
            _exit(127);
        }
        int w = open(fifo.c_str(), O_WRONLY);
        ASSERT_GE(w, 0);
        /* More than a pipe holds: once written, the tool has read most of it
         * and waits in read() for the rest, or is about to. */
        std::string part = random_bytes(1 << 20, 9);
        for (size_t done = 0; done < part.size();) {
            ssize_t n = write(w, part.data() + done, part.size() - done);
            ASSERT_GT(n, 0);
            done += static_cast<size_t>(n);
        }
        kill(pid, sig);
        int status = 0;
        bool in_time = wait_child(pid, 60000, &status);
        close(w);
        EXPECT_TRUE(in_time) << "the tool went on after the signal";
        ASSERT_TRUE(WIFEXITED(status)) << "ended by a signal";
        EXPECT_EQ(3, WEXITSTATUS(status));
        EXPECT_EQ("veskal: stopped\n", read_file(err_path));
        ToolResult r = run_tool({spoilt, "check"});
        EXPECT_EQ(0, r.code) << r.out << r.err;
        EXPECT_EQ(0, run_command("ntfsfix -n " + shell_quote(spoilt) + " >/dev/null 2>&1"));
    }
}

/* With a stop asked before it starts (as SIGINT or SIGTERM leaves it),
 * every long command ends with the stopped status, and the volume it was
 * given still checks consistent. */
TEST(VeskalDamage, EveryLongCommandEndsStoppedWhenAStopIsAsked)
{
    std::string why;
    std::string image = small_volume(&why);
    if (image.empty())
        GTEST_SKIP() << why;
    TempDir tmp;
    std::string spoilt = tmp.file("stop.img"), local = tmp.file("local.bin");
    ASSERT_TRUE(copy_into(image, spoilt, 0));
    ASSERT_TRUE(put_file(local, random_bytes(1 << 20, 5)));
    const std::vector<std::vector<std::string>> commands = {
        {spoilt, "check"},
        {spoilt, "repair"},
        {spoilt, "put", local, "/new.bin"},
        {spoilt, "defrag"},
        {spoilt, "fragmentation"},
        {spoilt, "deleted", tmp.file("deleted.txt")},
        {spoilt, "undelete", "40", tmp.file("undeleted.bin")},
        {spoilt, "resize", "20971520"},
        {spoilt, "carve", tmp.file("carved.txt")},
        {spoilt, "get", "/big.bin", tmp.file("got.bin")},
        {spoilt, "cat", "/big.bin"},
        {spoilt, "ls", "-R", "/"},
        {spoilt, "resize-min"},
        {"--erase", spoilt, "clone", tmp.file("clone.img")},
    };
    for (const auto &args : commands) {
        SCOPED_TRACE(args[1] == "clone" || args[0] == "--erase" ? args[2] : args[1]);
        veskal_stop = 1;
        ToolResult r = run_tool(args);
        veskal_stop = 0;
        EXPECT_EQ(3, r.code) << r.out << r.err;
        EXPECT_NE(r.err.find("stopped"), std::string::npos) << r.err;
        ToolResult c = run_tool({spoilt, "check"});
        EXPECT_EQ(0, c.code) << c.out << c.err;
    }
    EXPECT_EQ(0, run_command("ntfsfix -n " + shell_quote(spoilt) + " >/dev/null 2>&1"));
}

} // namespace
