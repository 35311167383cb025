/*
 * Clone and wipe: copies to new and existing image files and to "fd:N",
 * the done lines, the byte map, progress and .info; the refusals (no
 * --erase, unusable descriptors, a destination that is its own source);
 * stops by the cancel file and by SIGTERM during the check; wiping with
 * zeroes and random data, with and without read-back, from an offset.
 *
 * On loop devices (skipped where they cannot be made): the first mebibyte
 * of a device destination held back, a destination too small, overlaps
 * between a device, its partitions and its backing file, the exclusive
 * open against a device someone else holds, and a read-back that reaches
 * the device under a stale page cache.
 */
#include "harness.h"

#include "image.h"
#include "ntfs_image.h"
#include "veskal_raw.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

const uint64_t MiB = 1ull << 20;
const uint64_t SOURCE_SIZE = 3 * MiB + 512 * 1024; /* pieces of 1, 1, 1 and 0.5 MiB */

std::string text_of(int result)
{
    return veskal_result_text(result);
}

/* The stop flag is process-wide: each test that may set it clears it. */
struct StopFlagReset {
    ~StopFlagReset() { veskal_stop = 0; }
};

/* The cells of a map file as numbers. */
std::vector<int> cells_of(const std::string &path)
{
    std::string bytes = read_file(path);
    return std::vector<int>(bytes.begin(), bytes.end());
}

std::vector<int> cells(size_t count, int value)
{
    return std::vector<int>(count, value);
}

/* ---- loop devices ----------------------------------------------------------- */

/* Why loop devices cannot be used here, or "". */
/* ---- clone ------------------------------------------------------------------ */

TEST(VeskalClone, CopiesToImageFiles)
{
    enum Kind { NEW, EXISTING, DESCRIPTOR };
    struct Case {
        const char *what;
        Kind kind;
        bool verify;
    };
    const Case cases[] = {
        {"a new file", NEW, false},
        {"a new file, verified", NEW, true},
        {"a longer existing file with --erase", EXISTING, false},
        {"an open descriptor, verified", DESCRIPTOR, true},
        {"an open descriptor", DESCRIPTOR, false},
    };
    TempDir tmp;
    std::string src = tmp.file("source.img");
    put_file(src, pattern_bytes(SOURCE_SIZE, 1));
    std::string map = tmp.file("map"), progress = tmp.file("progress");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string dest = tmp.file("dest.img");
        unlink(dest.c_str());
        int fd = -1;
        if (c.kind != NEW)
            put_file(dest, std::string(5 * MiB, 'Z')); /* longer: the copy must not keep its tail */
        if (c.kind == DESCRIPTOR) {
            fd = open(dest.c_str(), O_RDWR | O_CLOEXEC);
            ASSERT_GE(fd, 3);
        }
        std::string word = c.kind == DESCRIPTOR ? "fd:" + std::to_string(fd) : dest;
        std::vector<std::string> args = {"--map", map, "--map-cells", "16", "--progress", progress};
        if (c.kind == EXISTING)
            args.push_back("--erase");
        args.insert(args.end(), {src, "clone", word});
        if (c.verify)
            args.push_back("verify");
        ToolResult r = run_tool(args);
        if (fd >= 0)
            close(fd);
        EXPECT_EQ(0, r.code) << r.err;
        EXPECT_EQ("", r.err);
        EXPECT_EQ("copied 3670016 bytes from " + src + " to " + word + (c.verify ? " and verified them" : "") + "\n",
                  r.out);
        EXPECT_TRUE(read_file(dest) == read_file(src)) << "the copy differs from its source";
        EXPECT_EQ(cells(16, c.verify ? 2 : 1), cells_of(map));
        EXPECT_EQ("3670016 3670016\n", read_file(map + ".info"));
        EXPECT_EQ("1.0000\n", read_file(progress));
    }
}

TEST(VeskalClone, Refusals)
{
    TempDir tmp;
    std::string src = tmp.file("source.img");
    put_file(src, pattern_bytes(SOURCE_SIZE, 2));
    const std::string source_digest = file_digest(src);
    std::string existing = tmp.file("existing.img");
    put_file(existing, "keep me\n");
    const std::string existing_digest = file_digest(existing);

    std::string folder = tmp.file("folder");
    ASSERT_EQ(0, mkdir(folder.c_str(), 0755));
    int dir_fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int pipe_fds[2];
    ASSERT_EQ(0, pipe(pipe_fds));
    int src_fd = open(src.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(dir_fd, 3);
    ASSERT_GE(src_fd, 3);
    std::string hard = tmp.file("hard-link.img"), soft = tmp.file("soft-link.img");
    ASSERT_EQ(0, link(src.c_str(), hard.c_str()));
    ASSERT_EQ(0, symlink(src.c_str(), soft.c_str()));

    auto not_open = [](const std::string &word) { return "veskal: " + word + " is not an open image file\n"; };
    auto itself = [&](const std::string &dest) {
        return "veskal: " + dest + " holds " + src + " itself; clone to another drive or file\n";
    };
    struct Case {
        std::string what;
        std::vector<std::string> options;
        std::string dest;
        int code;
        std::string err;
    };
    const std::string fd_dir = "fd:" + std::to_string(dir_fd), fd_pipe = "fd:" + std::to_string(pipe_fds[0]);
    const std::string fd_src = "fd:" + std::to_string(src_fd);
    /* Device names that do not exist: mistyped, never made into image files. */
    const std::string typo = "/dev/corvane-test-" + std::to_string(getpid()) + ".none";
    std::string dev_link = tmp.file("devices");
    ASSERT_EQ(0, symlink("/dev", dev_link.c_str()));
    const std::string typo_by_link = dev_link + "/corvane-test-" + std::to_string(getpid()) + "-link.none";
    auto mistyped = [](const std::string &dest) {
        return "veskal: " + dest + " does not exist: check the device name (no image file is made in /dev)\n";
    };
    const Case cases[] = {
        {"a device name that does not exist", {"--erase"}, typo, 1, mistyped(typo)},
        {"one reached through a link to /dev", {}, typo_by_link, 1, mistyped(typo_by_link)},
        {"an existing file without --erase", {}, existing, 2,
         "veskal: clone overwrites " + existing + ". Pass --erase to confirm.\n"},
        {"a descriptor on a folder", {}, fd_dir, 1, not_open(fd_dir)},
        {"a descriptor on a pipe", {}, fd_pipe, 1, not_open(fd_pipe)},
        {"a descriptor below 3", {}, "fd:2", 1, not_open("fd:2")},
        {"a closed descriptor", {}, "fd:987", 1, not_open("fd:987")},
        {"not a number", {}, "fd:x", 1, not_open("fd:x")},
        {"the source itself", {"--erase"}, src, 1, itself(src)},
        {"a hard link to the source", {"--erase"}, hard, 1, itself(hard)},
        {"a symbolic link to the source", {"--erase"}, soft, 1, itself(soft)},
        {"a descriptor on the source", {}, fd_src, 1, itself(fd_src)},
        {"a folder", {"--erase"}, folder, 1, "veskal: " + folder + ": " + text_of(NTFS_EISDIR) + "\n"},
        {"a missing folder", {}, tmp.file("none/dest.img"), 1,
         "veskal: " + tmp.file("none/dest.img") + ": " + text_of(NTFS_ENOENT) + "\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args = c.options;
        args.insert(args.end(), {src, "clone", c.dest, "verify"});
        ToolResult r = run_tool(args);
        EXPECT_EQ(c.code, r.code);
        EXPECT_EQ(c.err, r.err);
        EXPECT_EQ("", r.out);
        EXPECT_EQ(source_digest, file_digest(src)) << "the source was written";
        EXPECT_EQ(existing_digest, file_digest(existing));
    }
    EXPECT_FALSE(exists(tmp.file("none")));
    EXPECT_FALSE(exists(typo));
    EXPECT_FALSE(exists("/dev/corvane-test-" + std::to_string(getpid()) + "-link.none"));
    close(dir_fd);
    close(pipe_fds[0]);
    close(pipe_fds[1]);
    close(src_fd);
}

TEST(VeskalClone, CancelFileStopsTheCopy)
{
    StopFlagReset reset;
    TempDir tmp;
    std::string src = tmp.file("source.img");
    const std::string data = pattern_bytes(SOURCE_SIZE, 3);
    put_file(src, data);
    std::string cancel = tmp.file("cancel"), map = tmp.file("map"), dest = tmp.file("dest.img");
    put_file(cancel, "");
    ToolResult r = run_tool({"--cancel", cancel, "--map", map, "--map-cells", "16", src, "clone", dest, "verify"});
    EXPECT_EQ(3, r.code);
    EXPECT_EQ("veskal: stopped. The copy on " + dest + " is incomplete.\n", r.err);
    EXPECT_EQ("", r.out);
    /* The first piece was copied, nothing after it. */
    EXPECT_TRUE(read_file(dest) == data.substr(0, MiB));
    std::vector<int> expected = cells(16, 0);
    for (int i = 0; i <= 4; i++) /* 1 MiB of 3.5 over 16 cells: cells 0 to 4 */
        expected[i] = 1;
    EXPECT_EQ(expected, cells_of(map));
    EXPECT_TRUE(exists(cancel)) << "the cancel file belongs to the caller";
}

/* The built program, stopped by SIGTERM while it checks the copy. The
 * program is frozen (SIGSTOP) as soon as its progress shows the copy done;
 * frozen, it is seen to be inside the check (the progress below the end)
 * before the signal is sent, and only then let go. Answers false when it
 * had ended its check before it could be frozen there. */
bool clone_stopped_in_check(const std::string &src, const std::string &dest, const std::string &progress,
                            ToolResult *r)
{
    TempDir tmp;
    std::string out_path = tmp.file("out"), err_path = tmp.file("err");
    unlink(progress.c_str());
    pid_t pid = fork();
    if (pid == 0) {
        int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(out, 1);
        dup2(err, 2);
        std::string bin = veskal_binary();
        execl(bin.c_str(), bin.c_str(), "--erase", "--progress", progress.c_str(), src.c_str(), "clone",
              dest.c_str(), "verify", static_cast<char *>(nullptr));
        _exit(127);
    }
    if (pid < 0)
        return false;
    auto shown = [&] {
        std::string line = read_file(progress);
        return line.empty() ? 0.0 : std::strtod(line.c_str(), nullptr);
    };
    int status = 0;
    bool signalled = false, exited = false;
    /* Bounded: two minutes, then the program is ended and the try fails. */
    for (int waited = 0; !exited && waited < 120000000; waited += 200) {
        exited = waitpid(pid, &status, WNOHANG) == pid;
        if (exited || signalled || shown() < 0.5) {
            usleep(200);
            continue;
        }
        kill(pid, SIGSTOP);
        siginfo_t info{};
        if (waitid(P_PID, static_cast<id_t>(pid), &info, WSTOPPED | WEXITED | WNOWAIT) != 0 ||
            info.si_code != CLD_STOPPED) {
            continue; /* it ended first: reaped above */
        }
        double now = shown();
        if (now < 1.0)
            kill(pid, SIGTERM);
        signalled = now < 1.0;
        kill(pid, SIGCONT);
        if (!signalled)
            break;
    }
    if (!exited) {
        if (!signalled)
            kill(pid, SIGCONT);
        if (!wait_child(pid, 120000, &status))
            ADD_FAILURE() << "the clone did not end";
    }
    r->code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r->out = read_file(out_path);
    r->err = read_file(err_path);
    return signalled && r->code == 3;
}

TEST(VeskalClone, StopDuringTheCheck)
{
    TempDir tmp;
    /* Long enough for the check to be caught in: 24 MiB, sparse but for a
     * few pieces. */
    std::string src = tmp.file("source.img");
    put_file(src, pattern_bytes(MiB, 4));
    ASSERT_TRUE(write_at(src, 20 * MiB, pattern_bytes(MiB, 5).data(), MiB));
    ASSERT_EQ(0, truncate(src.c_str(), static_cast<off_t>(24 * MiB)));
    std::string dest = tmp.file("dest.img"), progress = tmp.file("progress");
    ToolResult r;
    bool stopped = false;
    for (int attempt = 0; attempt < 20 && !stopped; attempt++)
        stopped = clone_stopped_in_check(src, dest, progress, &r);
    ASSERT_TRUE(stopped) << "the check was never caught before its end in 20 runs (last exit " << r.code << ")";
    EXPECT_EQ("veskal: stopped. The copy on " + dest +
                  " is incomplete (all of it was written; the check was not finished).\n",
              r.err);
    EXPECT_EQ("", r.out);
    EXPECT_TRUE(read_file(dest) == read_file(src)) << "the copy itself was complete";
    /* The copy filled the first half of the bar, the check had begun on
     * the second. */
    double shown = std::strtod(read_file(progress).c_str(), nullptr);
    EXPECT_GT(shown, 0.5);
    EXPECT_LT(shown, 1.0);
}

/* The check reads the copy back: a destination handed over write-only
 * cannot be checked, and says where. */
TEST(VeskalClone, CheckThatCannotReadTheCopy)
{
    TempDir tmp;
    std::string src = tmp.file("source.img"), dest = tmp.file("dest.img");
    const std::string data = pattern_bytes(SOURCE_SIZE, 19);
    put_file(src, data);
    int fd = open(dest.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 3);
    const std::string word = "fd:" + std::to_string(fd);
    ToolResult r = run_tool({src, "clone", word, "verify"});
    close(fd);
    EXPECT_EQ(1, r.code);
    EXPECT_EQ("veskal: reading " + word + " at 0: " + text_of(NTFS_EBADF) + "\n", r.err);
    EXPECT_EQ("", r.out);
    EXPECT_TRUE(read_file(dest) == data) << "the copy before the check";
}

TEST(VeskalClone, OntoALoopDevice)
{
    StopFlagReset reset;
    TempDir tmp;
    std::string backing = tmp.file("device.img");
    const std::string old_bytes(4 * MiB, '\xAA');
    put_file(backing, old_bytes);
    LoopDevice loop(backing);
    NEED_LOOP(loop);
    const std::string dev = loop.path();
    std::string src = tmp.file("source.img");
    const std::string data = pattern_bytes(SOURCE_SIZE, 6);
    put_file(src, data);

    /* Stopped at once: the first mebibyte, held back, is left zeroed and
     * nothing else was written. */
    std::string cancel = tmp.file("cancel");
    put_file(cancel, "");
    ToolResult r = run_tool({"--erase", "--cancel", cancel, src, "clone", dev});
    EXPECT_EQ(3, r.code);
    EXPECT_EQ("veskal: stopped. The copy on " + dev + " is incomplete.\n", r.err);
    std::string now = read_file(backing);
    EXPECT_TRUE(now.substr(0, MiB) == std::string(MiB, '\0')) << "the first mebibyte is not zeroed";
    EXPECT_TRUE(now.substr(MiB) == old_bytes.substr(MiB)) << "a stopped clone wrote past its first piece";
    veskal_stop = 0;
    unlink(cancel.c_str());

    /* Complete and checked: the device holds the source, then its old tail. */
    r = run_tool({"--erase", src, "clone", dev, "verify"});
    EXPECT_EQ(0, r.code) << r.err;
    EXPECT_EQ("copied 3670016 bytes from " + src + " to " + dev + " and verified them\n", r.out);
    now = read_file(backing);
    EXPECT_TRUE(now.substr(0, SOURCE_SIZE) == data);
    EXPECT_TRUE(now.substr(SOURCE_SIZE) == old_bytes.substr(SOURCE_SIZE));

    /* A device is an existing path: --erase is needed. */
    r = run_tool({src, "clone", dev});
    EXPECT_EQ(2, r.code);
    EXPECT_EQ("veskal: clone overwrites " + dev + ". Pass --erase to confirm.\n", r.err);

    /* A source larger than the device. */
    std::string big = tmp.file("big.img");
    put_file(big, "");
    ASSERT_EQ(0, truncate(big.c_str(), static_cast<off_t>(5 * MiB)));
    r = run_tool({"--erase", big, "clone", dev});
    EXPECT_EQ(1, r.code);
    EXPECT_EQ("veskal: " + dev + " is smaller than " + big + " (4194304 < 5242880 bytes)\n", r.err);
    EXPECT_TRUE(read_file(backing).substr(0, SOURCE_SIZE) == data) << "a refused clone wrote";
}

TEST(VeskalClone, NeverOntoItsOwnSource)
{
    TempDir tmp;
    std::string backing = tmp.file("disk.img");
    put_file(backing, pattern_bytes(4 * MiB, 7));
    LoopDevice loop(backing);
    NEED_LOOP(loop);
    const std::string dev = loop.path();
    const std::string before = read_file(backing);

    struct Case {
        std::string source, dest;
    };
    const Case cases[] = {
        {dev, dev},     /* the same device */
        {backing, dev}, /* the loop device over the source file */
        {dev, backing}, /* the file behind the source device */
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.source + " -> " + c.dest);
        ToolResult r = run_tool({"--erase", c.source, "clone", c.dest});
        EXPECT_EQ(1, r.code);
        EXPECT_EQ("veskal: " + c.dest + " holds " + c.source + " itself; clone to another drive or file\n", r.err);
        EXPECT_EQ("", r.out);
    }
    EXPECT_TRUE(read_file(backing) == before) << "a refused clone wrote";

    /* The device into a new file beside its backing file (the same file
     * system), and another file onto the device, are fine. */
    std::string copy = tmp.file("copy.img");
    ToolResult r = run_tool({dev, "clone", copy});
    EXPECT_EQ(0, r.code) << r.err;
    EXPECT_TRUE(read_file(copy) == before);
    std::string other = tmp.file("other.img");
    put_file(other, pattern_bytes(2 * MiB, 8));
    r = run_tool({"--erase", other, "clone", dev});
    EXPECT_EQ(0, r.code) << r.err;
}

TEST(VeskalClone, NeverOntoAnOverlappingPartition)
{
    TempDir tmp;
    std::string backing = tmp.file("disk.img");
    put_file(backing, "");
    ASSERT_EQ(0, truncate(backing.c_str(), static_cast<off_t>(8 * MiB)));
    std::string sgdisk = find_tool("sgdisk");
    if (sgdisk.empty())
        GTEST_SKIP() << "sgdisk is not installed";
    ASSERT_EQ(0, run_command(shell_quote(sgdisk) + " -n 1:2048:+4M " + shell_quote(backing) + " >/dev/null 2>&1"));
    LoopDevice loop(backing, "-P");
    NEED_LOOP(loop);
    const std::string dev = loop.path(), part = dev + "p1";
    /* Where the kernel does not scan loop devices for partitions, it is
     * told of the one partition by hand. Closing the disk after it was
     * open for writing makes udev read its table again, which can leave
     * the partition out for a while or for good: each case asks again. */
    auto show_partition = [&] {
        if (!find_tool("udevadm").empty())
            run_command(shell_quote(find_tool("udevadm")) + " settle -t 30 2>/dev/null");
        for (int i = 0; i < 10 && !exists(part); i++)
            usleep(10000);
        if (!exists(part) && !find_tool("addpart").empty()) {
            run_command(shell_quote(find_tool("addpart")) + " " + shell_quote(dev) + " 1 2048 8192 2>/dev/null");
            for (int i = 0; i < 500 && !exists(part); i++)
                usleep(10000);
        }
        return exists(part);
    };
    if (!show_partition())
        GTEST_SKIP() << "the kernel shows no partitions of loop devices here";
    const std::string before = read_file(backing);
    struct Case {
        std::string source, dest;
    };
    const Case cases[] = {
        {dev, part},     /* a partition of the source disk */
        {part, dev},     /* the disk of the source partition */
        {backing, part}, /* a partition of the loop device over the source file */
        {part, backing},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.source + " -> " + c.dest);
        ASSERT_TRUE(show_partition()) << "the partition's node did not come back";
        ToolResult r = run_tool({"--erase", c.source, "clone", c.dest});
        EXPECT_EQ(1, r.code);
        EXPECT_EQ("veskal: " + c.dest + " holds " + c.source + " itself; clone to another drive or file\n", r.err);
    }
    EXPECT_TRUE(read_file(backing) == before) << "a refused clone wrote";
}

/* A block device somebody else holds exclusively (a mounted file system,
 * say) is never opened for writing. */
TEST(VeskalRaw, DeviceHeldElsewhereIsNotWritten)
{
    TempDir tmp;
    std::string backing = tmp.file("device.img");
    const std::string old_bytes = pattern_bytes(4 * MiB, 9);
    put_file(backing, old_bytes);
    LoopDevice loop(backing);
    NEED_LOOP(loop);
    const std::string dev = loop.path();
    std::string src = tmp.file("source.img");
    put_file(src, pattern_bytes(MiB, 10));

    int holder = open(dev.c_str(), O_RDONLY | O_EXCL | O_CLOEXEC);
    ASSERT_GE(holder, 0) << std::strerror(errno);
    const std::string busy = "veskal: " + dev + ": " + text_of(NTFS_EBUSY) + "\n";
    ToolResult r = run_tool({"--erase", dev, "wipe"});
    EXPECT_EQ(1, r.code);
    EXPECT_EQ(busy, r.err);
    r = run_tool({"--erase", src, "clone", dev});
    EXPECT_EQ(1, r.code);
    EXPECT_EQ(busy, r.err);
    r = run_tool({dev, "resize-part", "1", "20000000"});
    EXPECT_EQ(1, r.code);
    EXPECT_EQ(busy, r.err);
    close(holder);
    EXPECT_TRUE(read_file(backing) == old_bytes) << "a held device was written";

    /* Let go, the same wipe runs. */
    r = run_tool({"--erase", dev, "wipe", "verify"});
    EXPECT_EQ(0, r.code) << r.err;
    EXPECT_EQ("wiped " + dev + " with zeroes and read it back\n", r.out);
    EXPECT_TRUE(read_file(backing) == std::string(4 * MiB, '\0'));
}

/* What the page cache of a device holds can be stale: the read-back must
 * see what the device itself returns. A loop device's cache keeps the bytes
 * written through it while its backing file is changed underneath. */
TEST(VeskalRaw, ReadBackReachesTheDevice)
{
    TempDir tmp;
    std::string backing = tmp.file("device.img");
    put_file(backing, std::string(2 * MiB, '\0'));
    LoopDevice loop(backing);
    NEED_LOOP(loop);
    int fd = open(loop.path().c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const std::string cached = pattern_bytes(8192, 11), device = pattern_bytes(8192, 12);
    const uint64_t at = MiB + 4096;
    ASSERT_EQ(8192, pwrite(fd, cached.data(), cached.size(), at));
    ASSERT_EQ(0, fsync(fd));
    /* The cached pages are mapped and locked: nothing on the machine (memory
     * pressure, a dropping of caches) can take them out before the reads. */
    void *pinned = mmap(nullptr, 8192, PROT_READ, MAP_SHARED, fd, static_cast<off_t>(at));
    ASSERT_NE(MAP_FAILED, pinned) << strerror(errno);
    ASSERT_EQ(0, mlock(pinned, 8192)) << strerror(errno);
    struct Unpin {
        void *p;
        ~Unpin() { munmap(p, 8192); }
    } unpin{pinned};
    /* The medium changes behind the cache. */
    int file = open(backing.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(file, 0);
    ASSERT_EQ(8192, pwrite(file, device.data(), device.size(), at));
    ASSERT_EQ(0, fsync(file));
    close(file);
    std::string plain(8192, '\0');
    ASSERT_EQ(8192, pread(fd, plain.data(), plain.size(), at));
    if (plain != cached) {
        close(fd);
        FAIL() << "the device's page cache did not keep the written bytes, locked as they were";
    }

    const size_t capacity = VESKAL_RAW_UNIT + VESKAL_RAW_READBACK_SLACK;
    void *buffer = nullptr;
    ASSERT_EQ(0, posix_memalign(&buffer, VESKAL_RAW_ALIGN, capacity));
    veskal_readback rb;
    veskal_readback_begin(&rb, fd, static_cast<uint8_t *>(buffer), capacity);
    EXPECT_TRUE(rb.direct);
    /* Aligned, and at odd places and lengths (widened inside). */
    struct Case {
        uint64_t offset;
        size_t length;
    };
    for (const Case &c : {Case{at, 8192}, Case{at + 1000, 5000}, Case{at + 513, 1}}) {
        SCOPED_TRACE(c.offset);
        const uint8_t *data = nullptr;
        bool short_read = false;
        ASSERT_EQ(0, veskal_readback_read(&rb, c.offset, c.length, &data, &short_read));
        EXPECT_TRUE(std::string(reinterpret_cast<const char *>(data), c.length) ==
                    device.substr(c.offset - at, c.length));
    }
    /* Past the end: a short read. */
    const uint8_t *data = nullptr;
    bool short_read = false;
    EXPECT_EQ(NTFS_EIO, veskal_readback_read(&rb, 2 * MiB - 512, 1024, &data, &short_read));
    EXPECT_TRUE(short_read);
    veskal_readback_end(&rb);
    EXPECT_EQ(0, fcntl(fd, F_GETFL) & O_DIRECT) << "the descriptor keeps O_DIRECT";
    std::free(buffer);
    close(fd);
}

/* ---- wipe ------------------------------------------------------------------- */

bool all_zero(const std::string &s)
{
    return s.find_first_not_of('\0') == std::string::npos;
}

TEST(VeskalWipe, ZeroesAndRandomData)
{
    struct Case {
        std::vector<std::string> words;
        bool random;
        bool verify;
    };
    const Case cases[] = {
        {{}, false, false},
        {{"zero"}, false, false},
        {{"zero", "verify"}, false, true},
        {{"random"}, true, false},
        {{"verify", "random"}, true, true},
        {{"zero", "random", "verify"}, true, true},
    };
    TempDir tmp;
    std::string img = tmp.file("disk.img"), map = tmp.file("map"), progress = tmp.file("progress");
    std::string previous_random;
    for (const Case &c : cases) {
        std::string words;
        for (const std::string &w : c.words)
            words += w + " ";
        SCOPED_TRACE(words);
        const std::string old_bytes = pattern_bytes(SOURCE_SIZE, 13);
        put_file(img, old_bytes);
        std::vector<std::string> args = {"--erase", "--map", map, "--map-cells", "16", "--progress", progress, img,
                                         "wipe"};
        args.insert(args.end(), c.words.begin(), c.words.end());
        ToolResult r = run_tool(args);
        EXPECT_EQ(0, r.code) << r.err;
        EXPECT_EQ("", r.err);
        EXPECT_EQ("wiped " + img + " with " + (c.random ? "random data" : "zeroes") +
                      (c.verify ? " and read it back" : "") + "\n",
                  r.out);
        std::string now = read_file(img);
        ASSERT_EQ(SOURCE_SIZE, now.size());
        if (!c.random) {
            EXPECT_TRUE(all_zero(now)) << "not all zero";
        } else {
            /* No piece is zero, none repeats another, none is what was there. */
            for (uint64_t at = 0; at < SOURCE_SIZE; at += MiB) {
                std::string piece = now.substr(at, MiB);
                EXPECT_FALSE(all_zero(piece)) << at;
                EXPECT_NE(old_bytes.substr(at, MiB), piece) << at;
                if (at + MiB < SOURCE_SIZE) {
                    EXPECT_NE(now.substr(at + MiB, piece.size()), piece) << at;
                }
            }
            EXPECT_NE(previous_random, now) << "two wipes drew the same data";
            previous_random = now;
        }
        EXPECT_EQ(cells(16, c.verify ? 2 : 1), cells_of(map));
        EXPECT_EQ("3670016 3670016\n", read_file(map + ".info"));
        EXPECT_EQ("1.0000\n", read_file(progress));
    }
}

TEST(VeskalWipe, FromAnOffset)
{
    TempDir tmp;
    std::string img = tmp.file("disk.img"), map = tmp.file("map");
    for (uint64_t offset : {uint64_t{1000}, MiB + 512}) {
        SCOPED_TRACE(offset);
        const std::string old_bytes = pattern_bytes(SOURCE_SIZE, 14);
        put_file(img, old_bytes);
        ToolResult r = run_tool({"--erase", "--offset", std::to_string(offset), "--map", map, "--map-cells", "16",
                                 img, "wipe", "random", "verify"});
        EXPECT_EQ(0, r.code) << r.err;
        std::string now = read_file(img);
        EXPECT_TRUE(now.substr(0, offset) == old_bytes.substr(0, offset)) << "bytes before the offset changed";
        EXPECT_NE(old_bytes.substr(offset, 4096), now.substr(offset, 4096));
        EXPECT_NE(old_bytes.substr(SOURCE_SIZE - 4096), now.substr(SOURCE_SIZE - 4096));
        std::string range = std::to_string(SOURCE_SIZE - offset);
        EXPECT_EQ(range + " " + range + "\n", read_file(map + ".info"));
        EXPECT_EQ(cells(16, 2), cells_of(map));
    }
    /* An offset at the end would wipe nothing. */
    const std::string digest = file_digest(img);
    ToolResult r = run_tool({"--erase", "--offset", std::to_string(SOURCE_SIZE), img, "wipe"});
    EXPECT_EQ(1, r.code);
    EXPECT_EQ("veskal: offset is past the end of " + img + "\n", r.err);
    EXPECT_EQ(digest, file_digest(img));
}

TEST(VeskalWipe, RefusalsLeaveTheTargetAlone)
{
    TempDir tmp;
    std::string img = tmp.file("disk.img");
    put_file(img, pattern_bytes(SOURCE_SIZE, 15));
    const std::string digest = file_digest(img);
    ToolResult r = run_tool({img, "wipe", "random"});
    EXPECT_EQ(2, r.code);
    EXPECT_EQ("veskal: wipe overwrites all of " + img + ". Pass --erase to confirm.\n", r.err);
    for (const char *word : {"ones", "verify2", "Zero"}) {
        SCOPED_TRACE(word);
        r = run_tool({"--erase", img, "wipe", "zero", word});
        EXPECT_EQ(2, r.code);
        EXPECT_EQ(usage_text(), r.err);
    }
    EXPECT_EQ(digest, file_digest(img));
}

TEST(VeskalWipe, CancelFileStopsTheWipe)
{
    StopFlagReset reset;
    TempDir tmp;
    std::string img = tmp.file("disk.img"), map = tmp.file("map"), cancel = tmp.file("cancel");
    const std::string old_bytes = pattern_bytes(SOURCE_SIZE, 16);
    put_file(cancel, "");
    for (bool verify : {false, true}) {
        SCOPED_TRACE(verify);
        veskal_stop = 0;
        put_file(img, old_bytes);
        std::vector<std::string> args = {"--erase", "--cancel", cancel, "--map", map, "--map-cells", "16", img, "wipe"};
        if (verify)
            args.push_back("verify");
        ToolResult r = run_tool(args);
        EXPECT_EQ(3, r.code);
        EXPECT_EQ("veskal: stopped. Part of " + img + " was overwritten, the rest was not.\n", r.err);
        EXPECT_EQ("", r.out);
        std::string now = read_file(img);
        EXPECT_TRUE(all_zero(now.substr(0, MiB)));
        EXPECT_TRUE(now.substr(MiB) == old_bytes.substr(MiB)) << "the rest was written";
        std::vector<int> expected = cells(16, 0);
        for (int i = 0; i <= 4; i++)
            expected[i] = 1;
        EXPECT_EQ(expected, cells_of(map));
    }
}

/* A stop once every byte is written (after the write pass's last piece,
 * or during the read-back) says so: only the check is missing. */
TEST(VeskalWipe, StopDuringTheCheckSaysAllWasOverwritten)
{
    StopFlagReset reset;
    TempDir tmp;
    std::string img = tmp.file("disk.img"), cancel = tmp.file("cancel");
    /* One piece: the stop is seen as the write pass ends. */
    put_file(img, pattern_bytes(600 * 1024, 20));
    put_file(cancel, "");
    ToolResult r = run_tool({"--erase", "--cancel", cancel, img, "wipe", "verify"});
    EXPECT_EQ(3, r.code);
    EXPECT_EQ("veskal: stopped. All of " + img + " was overwritten; the check was not finished.\n", r.err);
    EXPECT_EQ("", r.out);
    EXPECT_TRUE(all_zero(read_file(img)));
}

/* The built program, stopped by SIGTERM once its progress shows the write
 * pass done; answers false when it finished its check first. */
bool wipe_stopped_in_check(const std::string &img, const std::string &progress, ToolResult *r)
{
    TempDir tmp;
    std::string out_path = tmp.file("out"), err_path = tmp.file("err");
    unlink(progress.c_str());
    pid_t pid = fork();
    if (pid == 0) {
        int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(out, 1);
        dup2(err, 2);
        std::string bin = veskal_binary();
        execl(bin.c_str(), bin.c_str(), "--erase", "--progress", progress.c_str(), img.c_str(), "wipe", "random",
              "verify", static_cast<char *>(nullptr));
        _exit(127);
    }
    if (pid < 0)
        return false;
    int status = 0;
    bool signalled = false;
    for (;;) {
        if (waitpid(pid, &status, WNOHANG) == pid)
            break;
        if (!signalled) {
            std::string line = read_file(progress);
            if (!line.empty() && std::strtod(line.c_str(), nullptr) >= 0.5) {
                kill(pid, SIGTERM);
                signalled = true;
            }
        }
        usleep(200);
    }
    r->code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r->out = read_file(out_path);
    r->err = read_file(err_path);
    return r->code == 3;
}

TEST(VeskalWipe, SignalDuringTheCheckSaysAllWasOverwritten)
{
    TempDir tmp;
    std::string img = tmp.file("disk.img"), progress = tmp.file("progress");
    ToolResult r;
    bool stopped = false;
    for (int attempt = 0; attempt < 3 && !stopped; attempt++) {
        put_file(img, "");
        ASSERT_EQ(0, truncate(img.c_str(), static_cast<off_t>(24 * MiB)));
        stopped = wipe_stopped_in_check(img, progress, &r);
    }
    if (!stopped)
        GTEST_SKIP() << "the check finished before the signal arrived (exit " << r.code << ")";
    EXPECT_EQ("veskal: stopped. All of " + img + " was overwritten; the check was not finished.\n", r.err);
    EXPECT_EQ("", r.out);
    std::string now = read_file(img);
    EXPECT_EQ(24 * MiB, now.size());
    for (uint64_t at = 0; at < now.size(); at += MiB)
        EXPECT_FALSE(all_zero(now.substr(at, MiB))) << "piece at " << at << " was not overwritten";
}

/* A one-piece target: a stop asked for on its only piece comes too late
 * to leave anything unwritten, so the wipe is done. */
TEST(VeskalWipe, StopOnTheLastPieceChangesNothing)
{
    StopFlagReset reset;
    TempDir tmp;
    std::string img = tmp.file("disk.img"), cancel = tmp.file("cancel");
    put_file(img, pattern_bytes(600 * 1024, 17));
    put_file(cancel, "");
    ToolResult r = run_tool({"--erase", "--cancel", cancel, img, "wipe"});
    EXPECT_EQ(0, r.code) << r.err;
    EXPECT_EQ("wiped " + img + " with zeroes\n", r.out);
    EXPECT_TRUE(all_zero(read_file(img)));
}

TEST(VeskalWipe, RandomDataOnALoopDevice)
{
    TempDir tmp;
    std::string backing = tmp.file("device.img");
    const std::string old_bytes = pattern_bytes(4 * MiB, 18);
    put_file(backing, old_bytes);
    LoopDevice loop(backing);
    NEED_LOOP(loop);
    ToolResult r = run_tool({"--erase", "--offset", "4096", loop.path(), "wipe", "random", "verify"});
    EXPECT_EQ(0, r.code) << r.err;
    EXPECT_EQ("wiped " + loop.path() + " with random data and read it back\n", r.out);
    std::string now = read_file(backing);
    EXPECT_TRUE(now.substr(0, 4096) == old_bytes.substr(0, 4096));
    EXPECT_NE(old_bytes.substr(4096, MiB), now.substr(4096, MiB));
    EXPECT_FALSE(all_zero(now.substr(3 * MiB)));
}

/* ---- the generator ------------------------------------------------------------ */

TEST(VeskalRaw, XoshiroGenerator)
{
    /* The published xoshiro256** sequence for the state 1, 2, 3, 4. */
    uint8_t seed[32] = {};
    for (int i = 0; i < 4; i++) {
        uint64_t v = static_cast<uint64_t>(i + 1);
        std::memcpy(seed + 8 * i, &v, 8);
    }
    veskal_xoshiro g;
    veskal_xoshiro_seed(&g, seed);
    const uint64_t expected[] = {11520ull, 0ull, 1509978240ull, 1215971899390074240ull, 1216172134540287360ull,
                                 607988272756665600ull};
    for (uint64_t e : expected)
        EXPECT_EQ(e, veskal_xoshiro_next(&g));

    /* An all-zero seed would give zeros forever: its first word is replaced. */
    uint8_t zero[32] = {};
    veskal_xoshiro_seed(&g, zero);
    EXPECT_EQ(0x9E3779B97F4A7C15ull, g.s[0]);
    bool nonzero = false;
    for (int i = 0; i < 8; i++)
        nonzero |= veskal_xoshiro_next(&g) != 0;
    EXPECT_TRUE(nonzero);
}

} // namespace
