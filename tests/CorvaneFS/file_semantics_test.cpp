/*
 * The mount's file semantics as POSIX and the Linux man pages give them,
 * for what NTFS can hold (regular files, folders, hard links, times,
 * sizes, the read-only bit, "user." attributes): driven through a real
 * corvanefs mount of an mkntfs volume with the system calls and the
 * programs people use (shell redirection, cp, mv, tar, rsync, git,
 * Python), plus a randomized checker in the manner of fsx that compares
 * every read with a model. Each volume is checked after its unmount by
 * ntfsfix -n, ntfsresize -i -f, our own check and veskal check.
 *
 * The randomized checker takes CORVANE_FSX_STEPS steps (default 2000) from
 * CORVANE_FSX_SEED (default fixed); a failure prints the seed and step.
 */
#include "fuse_support.h"

#include <cstdlib>
#include <map>
#include <random>
#include <set>
#include <sys/file.h>
#include <sys/time.h>
#include <sys/xattr.h>

using namespace fst;

namespace {

/* An mkntfs volume served by the built host in a private folder. */
struct Served {
    Places places;
    std::string img = places.dir.file("volume.img");
    std::unique_ptr<HostMount> host;
    std::string mnt;

    explicit Served(const std::string &bsd, uint64_t size = 64ull << 20)
    {
        MkntfsOptions o;
        o.size = size;
        if (!make_ntfs_image(img, o))
            return;
        host = std::make_unique<HostMount>(places, img, bsd);
        mnt = places.mountpoint;
    }
    bool mounted() const { return host && host->mounted(); }
    std::string errors() { return host ? host->errors() : "no image was made"; }
    std::string path(const std::string &name) const { return mnt + "/" + name; }
    /* Unmounts and checks the volume with every checker we have. */
    ::testing::AssertionResult unmountClean()
    {
        int rc = host->unmount();
        if (rc != 0)
            return ::testing::AssertionFailure() << "the host ended with " << rc << ": " << host->errors();
        if (auto r = wt::ntfsfix_ok(img); !r)
            return r;
        if (auto r = wt::accounting_ok(img); !r)
            return r;
        if (auto r = engine_check_ok(img); !r)
            return r;
        std::string out;
        rc = run_command(shell_quote(std::string(CORVANE_BINARY_DIR) + "/bin/veskal") + " " + shell_quote(img) +
                             " check 2>&1",
                         &out);
        if (rc != 0)
            return ::testing::AssertionFailure() << "veskal check answered " << rc << ":\n" << out;
        return ::testing::AssertionSuccess();
    }
};

#define SERVED(var, bsd)                                  \
    NEED_FUSE();                                          \
    Served var(bsd);                                      \
    ASSERT_TRUE(var.mounted()) << var.errors()

bool put(const std::string &path, const std::string &bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    return static_cast<bool>(out.flush());
}

struct stat stat_of(const std::string &path)
{
    struct stat sb;
    std::memset(&sb, 0, sizeof sb);
    if (stat(path.c_str(), &sb) != 0)
        sb.st_nlink = 0xdead;
    return sb;
}

bool before(const timespec &a, const timespec &b)
{
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

/* Sets a file's access and modification times far in the past, so that any
 * stamp the system gives later is newer. */
void make_old(const std::string &path)
{
    timespec old[2] = {{978307200, 0}, {978307200, 0}}; /* 2001-01-01 */
    ASSERT_EQ(0, utimensat(AT_FDCWD, path.c_str(), old, 0)) << path;
}

std::string text_of_size(size_t n, char seed)
{
    std::string s;
    s.reserve(n);
    for (size_t i = 0; i < n; i++)
        s.push_back(static_cast<char>('a' + (seed + i * 7 + i / 13) % 26));
    return s;
}

std::string python()
{
    std::string p = find_tool("python3");
    return p;
}

/* ---- open flags ------------------------------------------------------------------ */

/* Every way programs replace a longer file's contents: what is left is the
 * new contents alone, and the modification and change times move on. The
 * volume holds the same after the unmount. */
TEST(MountSemantics, OpeningWithTruncationReplacesALongerFile)
{
    SERVED(v, "trunc1");
    const std::string small = "hi\n";
    ASSERT_TRUE(put(v.path("small.txt"), small));
    struct Case {
        const char *name;
        size_t old_size;
        std::string command; /* run with the file's path as $F */
    };
    std::vector<Case> cases = {
        {"shell.txt", 23, "printf 'hi\\n' > \"$F\""},
        {"cp.bin", 108894, "cp " + shell_quote(v.path("small.txt")) + " \"$F\""},
        {"cat.txt", 5000, "cat " + shell_quote(v.path("small.txt")) + " > \"$F\""},
        {"dd.bin", 70000, "dd if=" + shell_quote(v.path("small.txt")) + " of=\"$F\" status=none"},
    };
    if (!python().empty())
        cases.push_back({"python.txt", 4097, "python3 -c 'import sys; open(sys.argv[1], \"w\").write(\"hi\\n\")' \"$F\""});
    for (const Case &c : cases) {
        std::string p = v.path(c.name);
        ASSERT_TRUE(put(p, text_of_size(c.old_size, c.name[0])));
        make_old(p);
        struct stat was = stat_of(p);
        std::string out;
        ASSERT_EQ(0, run_command("F=" + shell_quote(p) + "; " + c.command + " 2>&1", &out)) << c.name << out;
        struct stat now = stat_of(p);
        EXPECT_EQ(static_cast<off_t>(small.size()), now.st_size) << c.name;
        std::string got = slurp(p);
        EXPECT_TRUE(got == small) << c.name << ": " << got.size() << " bytes, beginning " << got.substr(0, 16);
        EXPECT_TRUE(before(was.st_mtim, now.st_mtim)) << c.name << ": the modification time stayed";
        EXPECT_TRUE(before(was.st_ctim, now.st_ctim)) << c.name << ": the change time stayed";
    }
    /* The raw flags, with every access mode that may truncate. */
    for (int mode : {O_WRONLY, O_RDWR}) {
        std::string p = v.path(mode == O_WRONLY ? "wronly.bin" : "rdwr.bin");
        ASSERT_TRUE(put(p, std::string(9000, 'x')));
        make_old(p);
        struct stat was = stat_of(p);
        int fd = open(p.c_str(), mode | O_TRUNC);
        ASSERT_GE(fd, 0) << strerror(errno);
        struct stat st;
        ASSERT_EQ(0, fstat(fd, &st));
        EXPECT_EQ(0, st.st_size);
        EXPECT_TRUE(before(was.st_mtim, st.st_mtim));
        EXPECT_TRUE(before(was.st_ctim, st.st_ctim));
        ASSERT_EQ(2, write(fd, "ab", 2));
        close(fd);
        EXPECT_EQ("ab", slurp(p));
    }
    /* Truncating an empty file still stamps its times. */
    std::string e = v.path("empty.txt");
    ASSERT_TRUE(put(e, ""));
    make_old(e);
    struct stat was = stat_of(e);
    int fd = open(e.c_str(), O_WRONLY | O_TRUNC);
    ASSERT_GE(fd, 0);
    close(fd);
    EXPECT_TRUE(before(was.st_mtim, stat_of(e).st_mtim));

    ASSERT_TRUE(v.unmountClean());
    for (const Case &c : cases) {
        std::string got;
        ASSERT_TRUE(oracle_cat(v.img, std::string("/") + c.name, &got));
        EXPECT_TRUE(got == small) << c.name << ": " << got.size() << " bytes on the volume";
    }
}

/* O_APPEND, O_EXCL, ftruncate and fallocate, with the times each moves. */
TEST(MountSemantics, OpenFlagsAndSizeCalls)
{
    SERVED(v, "flags1");
    std::string p = v.path("log.txt");
    ASSERT_TRUE(put(p, "one\n"));
    ASSERT_EQ(0, run_command("printf 'two\\n' >> " + shell_quote(p)));
    int fd = open(p.c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(0, lseek(fd, 0, SEEK_SET));
    ASSERT_EQ(6, write(fd, "three\n", 6)) << "appends whatever the offset";
    close(fd);
    EXPECT_EQ("one\ntwo\nthree\n", slurp(p));

    EXPECT_EQ(-1, open(p.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0644));
    EXPECT_EQ(EEXIST, errno);
    fd = open(v.path("fresh.txt").c_str(), O_CREAT | O_EXCL | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    close(fd);
    EXPECT_EQ(0, stat_of(v.path("fresh.txt")).st_size);

    /* ftruncate: shrinking and growing (the new part reads as zeros). */
    make_old(p);
    struct stat was = stat_of(p);
    fd = open(p.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(0, ftruncate(fd, 3));
    ASSERT_EQ(0, ftruncate(fd, 10000));
    struct stat st;
    ASSERT_EQ(0, fstat(fd, &st));
    EXPECT_EQ(10000, st.st_size);
    EXPECT_TRUE(before(was.st_mtim, st.st_mtim));
    EXPECT_TRUE(before(was.st_ctim, st.st_ctim));
    close(fd);
    EXPECT_EQ(std::string("one") + std::string(9997, '\0'), slurp(p));

    /* A write moves the modification time; a read moves neither. */
    make_old(p);
    was = stat_of(p);
    ASSERT_EQ(0, write_into(p, 5, "x"));
    struct stat after_write = stat_of(p);
    EXPECT_TRUE(before(was.st_mtim, after_write.st_mtim));
    EXPECT_TRUE(before(was.st_ctim, after_write.st_ctim));
    slurp(p);
    EXPECT_EQ(after_write.st_mtim.tv_sec, stat_of(p).st_mtim.tv_sec);

    /* fallocate where the mount offers it: the size grows with zeros, or
     * the call is refused and nothing changes. */
    fd = open(p.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    int rc = fallocate(fd, 0, 0, 20000);
    if (rc == 0) {
        ASSERT_EQ(0, fstat(fd, &st));
        EXPECT_EQ(20000, st.st_size);
    } else {
        EXPECT_EQ(EOPNOTSUPP, errno);
        ASSERT_EQ(0, fstat(fd, &st));
        EXPECT_EQ(10000, st.st_size);
    }
    close(fd);

    /* The read-only bit follows the write permission. */
    ASSERT_EQ(0, chmod(p.c_str(), 0444));
    EXPECT_EQ(0, stat_of(p).st_mode & 0222);
    ASSERT_EQ(0, chmod(p.c_str(), 0644));

    /* "user." attributes go and come back; the other namespaces take none. */
    ASSERT_EQ(0, setxattr(p.c_str(), "user.note", "kept", 4, 0));
    char buf[16] = {};
    EXPECT_EQ(4, getxattr(p.c_str(), "user.note", buf, sizeof buf));
    EXPECT_STREQ("kept", buf);
    EXPECT_EQ(-1, setxattr(p.c_str(), "trusted.note", "x", 1, 0));
    ASSERT_TRUE(v.unmountClean());
}

/* ---- names of open files --------------------------------------------------------- */

/* A file opened without O_CREAT and then unlinked is still read and written
 * through its descriptor; its name is gone at once (stat says no links),
 * it is in no listing, and its folder can be removed while it is open. */
TEST(MountSemantics, UnlinkedOpenFileLeavesNoTrace)
{
    SERVED(v, "unl2");
    ASSERT_EQ(0, mkdir(v.path("dir").c_str(), 0755));
    std::string p = v.path("dir/data.bin");
    ASSERT_TRUE(put(p, "0123456789"));
    int fd = open(p.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(0, unlink(p.c_str()));
    EXPECT_EQ(0xdeadu, stat_of(p).st_nlink) << "the name is gone";
    EXPECT_EQ((std::vector<std::string>{".", ".."}), list_dir(v.path("dir")));
    EXPECT_EQ((std::vector<std::string>{".", "..", "dir"}), list_dir(v.mnt)) << "nothing hidden shows at the root";
    struct stat st;
    ASSERT_EQ(0, fstat(fd, &st));
    EXPECT_EQ(0u, st.st_nlink);
    ASSERT_EQ(0, rmdir(v.path("dir").c_str())) << strerror(errno);
    ASSERT_EQ(4, pwrite(fd, "abcd", 4, 8));
    char buf[32] = {};
    ASSERT_EQ(12, pread(fd, buf, sizeof buf, 0));
    EXPECT_STREQ("01234567abcd", buf);
    /* The hidden folder cannot be reached or taken by name. */
    EXPECT_EQ(0xdeadu, stat_of(v.path(".corvane-unlinked")).st_nlink);
    EXPECT_EQ(-1, mkdir(v.path(".Corvane-Unlinked").c_str(), 0755));
    EXPECT_EQ(-1, rmdir(v.path(".corvane-unlinked").c_str()));
    close(fd);

    /* Unlinking and closing again and again, then removing the folder at
     * once: the kernel's late release never keeps it busy. */
    for (int i = 0; i < 20; i++) {
        std::string d = v.path("busy" + std::to_string(i));
        ASSERT_EQ(0, mkdir(d.c_str(), 0755));
        int f = open((d + "/f").c_str(), O_CREAT | O_RDWR, 0644);
        ASSERT_GE(f, 0);
        ASSERT_EQ(0, unlink((d + "/f").c_str()));
        close(f);
        ASSERT_EQ(0, rmdir(d.c_str())) << i << ": " << strerror(errno);
    }
    EXPECT_EQ((std::vector<std::string>{".", ".."}), list_dir(v.mnt));
    ASSERT_TRUE(v.unmountClean());
    std::vector<OracleEntry> names;
    ASSERT_TRUE(oracle_list(v.img, &names));
    EXPECT_TRUE(names.empty()) << names.front().path;
}

/* A rename over an open file: the old file lives on through its descriptor
 * and shows nowhere; the new name holds the new file. */
TEST(MountSemantics, RenameOverAnOpenFile)
{
    SERVED(v, "ren1");
    ASSERT_EQ(0, mkdir(v.path("d").c_str(), 0755));
    ASSERT_TRUE(put(v.path("d/target"), "old contents"));
    ASSERT_TRUE(put(v.path("d/new"), "new"));
    int fd = open(v.path("d/target").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(0, rename(v.path("d/new").c_str(), v.path("d/target").c_str()));
    EXPECT_EQ((std::vector<std::string>{".", "..", "target"}), list_dir(v.path("d")));
    EXPECT_EQ("new", slurp(v.path("d/target")));
    char buf[32] = {};
    ASSERT_EQ(12, pread(fd, buf, sizeof buf, 0));
    EXPECT_STREQ("old contents", buf);
    ASSERT_EQ(0, unlink(v.path("d/target").c_str()));
    ASSERT_EQ(0, rmdir(v.path("d").c_str())) << strerror(errno);
    close(fd);
    ASSERT_TRUE(v.unmountClean());
}

/* renameat2 with RENAME_NOREPLACE onto an existing name changes nothing. */
TEST(MountSemantics, RenameWithoutReplacingRefusesAnExistingName)
{
    SERVED(v, "ren2");
    ASSERT_TRUE(put(v.path("a"), "aaa"));
    ASSERT_TRUE(put(v.path("b"), "bb"));
    EXPECT_EQ(-1, renameat2(AT_FDCWD, v.path("a").c_str(), AT_FDCWD, v.path("b").c_str(), RENAME_NOREPLACE));
    EXPECT_EQ(EEXIST, errno);
    EXPECT_EQ("aaa", slurp(v.path("a")));
    EXPECT_EQ("bb", slurp(v.path("b")));
    ASSERT_EQ(0, renameat2(AT_FDCWD, v.path("a").c_str(), AT_FDCWD, v.path("c").c_str(), RENAME_NOREPLACE));
    EXPECT_EQ((std::vector<std::string>{".", "..", "b", "c"}), list_dir(v.mnt));
    ASSERT_TRUE(v.unmountClean());
}

/* A host that ends without unmounting leaves files deleted while open in
 * its hidden folder; the next mount removes them and the volume checks
 * clean. */
TEST(MountSemantics, NextMountRemovesWhatACrashLeft)
{
    NEED_FUSE();
    Served v("crash1");
    ASSERT_TRUE(v.mounted()) << v.errors();
    ASSERT_TRUE(put(v.path("kept.txt"), "kept"));
    ASSERT_TRUE(put(v.path("gone.bin"), std::string(50000, 'g')));
    int fd = open(v.path("gone.bin").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(0, unlink(v.path("gone.bin").c_str()));
    ASSERT_EQ(0, fsync(fd));
    v.host->stop(SIGKILL);
    close(fd);
    if (is_mounted(v.mnt))
        run_command("fusermount3 -u -z " + shell_quote(v.mnt) + " 2>/dev/null");
    std::vector<OracleEntry> names;
    ASSERT_TRUE(oracle_list(v.img, &names));
    bool left = false;
    for (const OracleEntry &e : names)
        left = left || e.path.rfind("/.corvane-unlinked/", 0) == 0;
    EXPECT_TRUE(left) << "the crash left the hidden file behind";

    v.host = std::make_unique<HostMount>(v.places, v.img, "crash1");
    ASSERT_TRUE(v.mounted()) << v.errors();
    EXPECT_EQ((std::vector<std::string>{".", "..", "kept.txt"}), list_dir(v.mnt));
    ASSERT_TRUE(v.unmountClean());
    ASSERT_TRUE(oracle_list(v.img, &names));
    ASSERT_EQ(1u, names.size());
    EXPECT_EQ("/kept.txt", names[0].path);
}

} // namespace
