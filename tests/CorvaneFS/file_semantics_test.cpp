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

#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <sstream>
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

    /* Synchronous and direct writes land like any other. */
    void *aligned = nullptr;
    ASSERT_EQ(0, posix_memalign(&aligned, 4096, 8192));
    std::memset(aligned, 'D', 8192);
    fd = open(v.path("direct.bin").c_str(), O_CREAT | O_RDWR | O_DIRECT | O_SYNC, 0644);
    ASSERT_GE(fd, 0) << strerror(errno);
    EXPECT_EQ(8192, pwrite(fd, aligned, 8192, 4096));
    std::memset(aligned, 0, 8192);
    EXPECT_EQ(8192, pread(fd, aligned, 8192, 4096));
    EXPECT_EQ('D', static_cast<char *>(aligned)[8191]);
    close(fd);
    free(aligned);
    EXPECT_EQ(std::string(4096, '\0') + std::string(8192, 'D'), slurp(v.path("direct.bin")));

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

/* The times each namespace call moves, as POSIX gives them: the folder's
 * modification and change times for every name made or removed in it, the
 * file's change time for a link, an unlink that leaves names, a rename and
 * a mode change. Times are made old (or read) before each call. */
TEST(MountSemantics, TimesFollowEachCall)
{
    SERVED(v, "times1");
    std::string d = v.path("d"), f = v.path("d/f");
    ASSERT_EQ(0, mkdir(d.c_str(), 0755));
    struct Step {
        const char *what;
        std::function<int()> call;
        bool folder;      /* the folder's mtime and ctime move */
        bool file_ctime;  /* the file's ctime moves */
        bool file_mtime;  /* the file's mtime moves */
    };
    std::vector<Step> steps = {
        {"create", [&] { return put(f, "x") ? 0 : -1; }, true, false, false},
        {"link", [&] { return link(f.c_str(), (d + "/l").c_str()); }, true, true, false},
        {"rename", [&] { return rename((d + "/l").c_str(), (d + "/m").c_str()); }, true, false, false},
        {"unlink one name", [&] { return unlink((d + "/m").c_str()); }, true, true, false},
        {"chmod", [&] { return chmod(f.c_str(), 0444); }, false, true, false},
        {"chmod back", [&] { return chmod(f.c_str(), 0644); }, false, true, false},
        {"write", [&] { return write_into(f, 0, "y"); }, false, true, true},
        {"truncate", [&] { return truncate(f.c_str(), 0); }, false, true, true},
    };
    for (const Step &s : steps) {
        make_old(d);
        if (access(f.c_str(), F_OK) == 0)
            make_old(f);
        struct stat dir_was = stat_of(d), file_was = stat_of(f);
        ASSERT_EQ(0, s.call()) << s.what << ": " << strerror(errno);
        struct stat dir_now = stat_of(d), file_now = stat_of(f);
        EXPECT_EQ(s.folder, before(dir_was.st_mtim, dir_now.st_mtim)) << s.what << ": the folder's mtime";
        if (s.folder) {
            EXPECT_TRUE(before(dir_was.st_ctim, dir_now.st_ctim)) << s.what << ": the folder's ctime";
        }
        if (file_was.st_nlink != 0xdead) {
            if (s.file_ctime) {
                EXPECT_TRUE(before(file_was.st_ctim, file_now.st_ctim)) << s.what << ": the file's ctime";
            }
            EXPECT_EQ(s.file_mtime, before(file_was.st_mtim, file_now.st_mtim)) << s.what << ": the file's mtime";
        }
    }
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

/* A name that differs only in case reaches the same file; once the file
 * goes away or moves under the name it was made with (or under the other
 * spelling), the spelling not used answers what the volume holds at once,
 * not what the kernel remembered. */
void other_spellings_follow(Served &v)
{
    struct Case {
        const char *what;
        std::function<int()> change;
        bool gone; /* "ABC" names nothing afterwards; else it names "xyz"'s file */
        const char *asked = "ABC"; /* the spelling looked at afterwards */
    } cases[] = {
        {"unlink", [&] { return unlink(v.path("abc").c_str()); }, true},
        {"rename away", [&] { return rename(v.path("abc").c_str(), v.path("moved").c_str()); }, true},
        {"rename over", [&] { return rename(v.path("xyz").c_str(), v.path("abc").c_str()); }, false},
        {"unlink by the other spelling", [&] { return unlink(v.path("ABC").c_str()); }, true, "abc"},
        {"rename away by the other spelling", [&] { return rename(v.path("ABC").c_str(), v.path("moved").c_str()); },
         true, "abc"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(put(v.path("abc"), "first"));
        ASSERT_TRUE(put(v.path("xyz"), "second"));
        const struct stat made = stat_of(v.path("abc"));
        const struct stat other = stat_of(v.path("ABC")); /* the kernel now knows both spellings */
        ASSERT_EQ(made.st_ino, other.st_ino);
        const ino_t second = stat_of(v.path("xyz")).st_ino;
        ASSERT_EQ(0, c.change()) << strerror(errno);
        struct stat now;
        if (c.gone) {
            EXPECT_EQ(-1, stat(v.path(c.asked).c_str(), &now));
            EXPECT_EQ(ENOENT, errno);
            EXPECT_EQ(-1, open(v.path(c.asked).c_str(), O_RDONLY));
            EXPECT_EQ(ENOENT, errno);
        } else {
            ASSERT_EQ(0, stat(v.path("ABC").c_str(), &now)) << strerror(errno);
            EXPECT_EQ(second, now.st_ino);
            EXPECT_EQ(1u, now.st_nlink);
            EXPECT_EQ("second", slurp(v.path("ABC")));
        }
        unlink(v.path("abc").c_str());
        unlink(v.path("xyz").c_str());
        unlink(v.path("moved").c_str());
    }
    EXPECT_EQ((std::vector<std::string>{".", ".."}), list_dir(v.mnt));
}

TEST(MountSemantics, OtherSpellingsFollowRemovesAndRenames)
{
    SERVED(v, "spell");
    other_spellings_follow(v);
    ASSERT_TRUE(v.unmountClean());
}

/* The same where the kernel cannot be told to drop the names it holds
 * (kernels before 6.16, forced here): a file's names are answered for no
 * time, a folder's (which the kernel holds under one name only) for the
 * full entry time; a folder reached by another spelling follows its
 * removal too. */
TEST(MountSemantics, OtherSpellingsFollowWhereTheKernelKeepsNames)
{
    struct Forced {
        Forced() { setenv("CORVANEFS_NO_NAME_EXPIRY", "1", 1); }
        ~Forced() { unsetenv("CORVANEFS_NO_NAME_EXPIRY"); }
    } forced;
    SERVED(v, "spell2");
    other_spellings_follow(v);
    ASSERT_EQ(0, mkdir(v.path("sub").c_str(), 0755));
    ASSERT_EQ(stat_of(v.path("sub")).st_ino, stat_of(v.path("SUB")).st_ino);
    ASSERT_EQ(0, rmdir(v.path("sub").c_str())) << strerror(errno);
    struct stat now;
    EXPECT_EQ(-1, stat(v.path("SUB").c_str(), &now));
    EXPECT_EQ(ENOENT, errno);
    ASSERT_TRUE(v.unmountClean());
    const std::string log = v.places.logText();
    EXPECT_NE(std::string::npos, log.find("the kernel keeps no file's name")) << log;
    for (const char *name : {"abc", "ABC", "xyz"})
        EXPECT_NE(std::string::npos, log.find("\"" + std::string(name) + "\" in 1 is answered for no time")) << name;
    EXPECT_EQ(std::string::npos, log.find("\"SUB\" in 1 is answered for no time")) << log;
    EXPECT_EQ(std::string::npos, log.find("\"sub\" in 1 is answered for no time")) << log;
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

/* ---- links ------------------------------------------------------------------------- */

/* Links are made until the file's record can hold no more names; every later
 * try is refused the same way, and the log says so about once a second. */
TEST(MountSemantics, HardLinksUntilTheRecordIsFull)
{
    SERVED(v, "links1");
    std::string p = v.path("target");
    ASSERT_TRUE(put(p, "linked"));
    ASSERT_EQ(0, mkdir(v.path("d").c_str(), 0755));
    int made = 1, refusal = 0;
    for (int i = 0; i < 2000 && !refusal; i++) {
        std::string name = v.path((i % 2 ? "d/l" : "l") + std::to_string(i));
        if (link(p.c_str(), name.c_str()) == 0)
            made++;
        else
            refusal = errno;
    }
    ASSERT_TRUE(refusal == EMLINK || refusal == ENOSPC) << strerror(refusal);
    EXPECT_EQ(static_cast<nlink_t>(made), stat_of(p).st_nlink);
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 300; i++) {
        ASSERT_EQ(-1, link(p.c_str(), v.path("again").c_str()));
        ASSERT_EQ(refusal, errno);
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ("linked", slurp(v.path("d/l1")));
    ASSERT_TRUE(v.unmountClean());
    std::istringstream log(v.places.logText());
    int lines = 0;
    for (std::string line; std::getline(log, line);)
        lines += line.find("no space: answered") != std::string::npos ||
                 line.find("link refused") != std::string::npos;
    EXPECT_LE(lines, 3 + static_cast<int>(seconds)) << "once a second at most";
}

/* ---- ordinary programs -------------------------------------------------------------- */

/* A small tree with the shapes programs meet: nested folders, an empty file
 * and folder, a resident and a large file, spaces and non-ASCII names. */
void make_tree(const std::string &root)
{
    ASSERT_EQ(0, mkdir(root.c_str(), 0755));
    for (const char *d : {"/a", "/a/b", "/a/b/c", "/empty dir", "/caf\xC3\xA9"})
        ASSERT_EQ(0, mkdir((root + d).c_str(), 0755));
    ASSERT_TRUE(put(root + "/a/small.txt", "small\n"));
    ASSERT_TRUE(put(root + "/a/b/medium.bin", text_of_size(70001, 'm')));
    ASSERT_TRUE(put(root + "/a/b/c/large.bin", text_of_size(1300000, 'L')));
    ASSERT_TRUE(put(root + "/empty", ""));
    ASSERT_TRUE(put(root + "/with space.txt", "spaced\n"));
    ASSERT_TRUE(put(root + "/caf\xC3\xA9/men\xC3\xBC.txt", "menu\n"));
}

::testing::AssertionResult same_tree(const std::string &a, const std::string &b)
{
    std::string out;
    int rc = run_command("diff -r " + shell_quote(a) + " " + shell_quote(b) + " 2>&1", &out);
    if (rc != 0)
        return ::testing::AssertionFailure() << "diff -r " << a << " " << b << ":\n" << out;
    return ::testing::AssertionSuccess();
}

/* tar, rsync, cp, mv, shell redirection and Python write trees and files on
 * the mount exactly as they do anywhere else. */
TEST(MountSemantics, ArchiversCopiersAndScripts)
{
    for (const char *tool : {"tar", "rsync", "diff"})
        if (find_tool(tool).empty())
            GTEST_SKIP() << tool << " is missing (scripts/setup installs it)";
    SERVED(v, "tools1");
    TempDir work;
    std::string src = work.file("src");
    make_tree(src);
    std::string out;
    ASSERT_EQ(0, run_command("tar -cf " + shell_quote(work.file("src.tar")) + " -C " + shell_quote(src) + " . 2>&1", &out))
        << out;

    ASSERT_EQ(0, mkdir(v.path("tar").c_str(), 0755));
    ASSERT_EQ(0, run_command("tar -xf " + shell_quote(work.file("src.tar")) + " -C " + shell_quote(v.path("tar")) + " 2>&1",
                             &out))
        << out;
    EXPECT_TRUE(same_tree(src, v.path("tar")));
    /* tar over what it made: every file replaced in place */
    ASSERT_TRUE(put(src + "/a/b/medium.bin", "now short\n"));
    ASSERT_EQ(0, run_command("tar -cf " + shell_quote(work.file("src2.tar")) + " -C " + shell_quote(src) + " . && tar -xf " +
                                 shell_quote(work.file("src2.tar")) + " -C " + shell_quote(v.path("tar")) + " 2>&1",
                             &out))
        << out;
    EXPECT_TRUE(same_tree(src, v.path("tar")));

    ASSERT_EQ(0, run_command("rsync -a " + shell_quote(src + "/") + " " + shell_quote(v.path("rsync")) + " 2>&1", &out))
        << out;
    EXPECT_TRUE(same_tree(src, v.path("rsync")));
    ASSERT_TRUE(put(src + "/a/small.txt", "changed and longer than before\n"));
    ASSERT_TRUE(put(src + "/a/b/c/large.bin", text_of_size(4000, 'q')));
    ASSERT_EQ(0, unlink((src + "/with space.txt").c_str()));
    ASSERT_EQ(0, run_command("rsync -a --delete " + shell_quote(src + "/") + " " + shell_quote(v.path("rsync")) + " 2>&1",
                             &out))
        << out;
    EXPECT_TRUE(same_tree(src, v.path("rsync")));
    ASSERT_EQ(0, run_command("rsync -a --inplace " + shell_quote(v.path("tar") + "/") + " " + shell_quote(v.path("rsync")) +
                                 " 2>&1",
                             &out))
        << out;
    EXPECT_TRUE(same_tree(v.path("tar"), v.path("rsync")));

    ASSERT_EQ(0, run_command("cp -r " + shell_quote(src) + " " + shell_quote(v.path("cp")) + " && mv " +
                                 shell_quote(v.path("cp")) + " " + shell_quote(v.path("moved")) + " 2>&1",
                             &out))
        << out;
    EXPECT_TRUE(same_tree(src, v.path("moved")));
    /* cp over existing longer files keeps only the new contents */
    ASSERT_EQ(0, run_command("cp -r " + shell_quote(src + "/.") + " " + shell_quote(v.path("tar")) + " 2>&1", &out)) << out;
    EXPECT_EQ(slurp(src + "/a/b/c/large.bin"), slurp(v.path("tar/a/b/c/large.bin")));

    std::string f = v.path("shell.txt");
    ASSERT_EQ(0, run_command("printf 'one\\n' > " + shell_quote(f) + " && printf 'two\\n' >> " + shell_quote(f) +
                             " && printf 'x\\n' > " + shell_quote(f) + " && printf 'y\\n' >> " + shell_quote(f)));
    EXPECT_EQ("x\ny\n", slurp(f));

    if (!python().empty()) {
        std::string script = work.file("w.py");
        ASSERT_TRUE(put(script, "import os, sys\n"
                                "d = sys.argv[1]\n"
                                "p = os.path.join(d, 'py.txt')\n"
                                "open(p, 'w').write('a' * 10000)\n"
                                "open(p, 'w').write('short')\n"
                                "open(p, 'a').write('+more')\n"
                                "with open(p, 'r+') as f:\n"
                                "    f.seek(1)\n"
                                "    f.write('HO')\n"
                                "t = os.path.join(d, 'py.tmp')\n"
                                "open(t, 'w').write('replaced')\n"
                                "os.replace(t, os.path.join(d, 'py2.txt'))\n"
                                "open(t, 'w').write('again')\n"
                                "os.replace(t, os.path.join(d, 'py2.txt'))\n"
                                "with open(os.path.join(d, 'py3.bin'), 'xb') as f:\n"
                                "    f.write(bytes(range(256)) * 100)\n"
                                "    f.truncate(300)\n"));
        ASSERT_EQ(0, run_command("python3 " + shell_quote(script) + " " + shell_quote(v.mnt) + " 2>&1", &out)) << out;
        EXPECT_EQ("sHOrt+more", slurp(v.path("py.txt")));
        EXPECT_EQ("again", slurp(v.path("py2.txt")));
        std::string bytes = slurp(v.path("py3.bin"));
        EXPECT_EQ(300u, bytes.size());
        EXPECT_EQ(0xFF, static_cast<uint8_t>(bytes[255]));
        EXPECT_EQ(0xdeadu, stat_of(v.path("py.tmp")).st_nlink);
    }
    ASSERT_TRUE(v.unmountClean());
    std::string got;
    ASSERT_TRUE(oracle_cat(v.img, "/moved/a/small.txt", &got));
    EXPECT_EQ("changed and longer than before\n", got);
}

/* git clone of a small local repository, checkouts back and forth, and a
 * clean status and fsck on the mount. */
TEST(MountSemantics, GitCloneAndCheckout)
{
    if (find_tool("git").empty())
        GTEST_SKIP() << "git is missing (scripts/setup installs it)";
    SERVED(v, "git1");
    TempDir work;
    std::string repo = work.file("repo");
    const std::string git = "git -c user.name=T -c user.email=t@example.invalid -c init.defaultBranch=main "
                            "-c commit.gpgsign=false ";
    make_tree(repo);
    ASSERT_EQ(0, unlink((repo + "/empty").c_str())); /* git keeps no empty folders; files are enough */
    std::string out;
    ASSERT_EQ(0, run_command("cd " + shell_quote(repo) + " && " + git + "init -q && " + git + "add -A && " + git +
                                 "commit -qm one && printf 'two\\n' > a/small.txt && rm a/b/medium.bin && " + git +
                                 "add -A && " + git + "commit -qm two 2>&1",
                             &out))
        << out;
    std::string clone = v.path("clone");
    ASSERT_EQ(0, run_command(git + "clone -q " + shell_quote(repo) + " " + shell_quote(clone) + " 2>&1", &out)) << out;
    EXPECT_EQ("two\n", slurp(clone + "/a/small.txt"));
    EXPECT_EQ(0xdeadu, stat_of(clone + "/a/b/medium.bin").st_nlink);
    ASSERT_EQ(0, run_command(git + "-C " + shell_quote(clone) + " checkout -q HEAD~1 2>&1", &out)) << out;
    EXPECT_EQ("small\n", slurp(clone + "/a/small.txt"));
    EXPECT_EQ(text_of_size(70001, 'm'), slurp(clone + "/a/b/medium.bin"));
    ASSERT_EQ(0, run_command(git + "-C " + shell_quote(clone) + " checkout -q main 2>&1", &out)) << out;
    EXPECT_EQ("two\n", slurp(clone + "/a/small.txt"));
    ASSERT_EQ(0, run_command(git + "-C " + shell_quote(clone) + " status --porcelain 2>&1", &out)) << out;
    EXPECT_EQ("", out);
    ASSERT_EQ(0, run_command(git + "-C " + shell_quote(clone) + " fsck --strict 2>&1", &out)) << out;
    ASSERT_TRUE(v.unmountClean());
}

/* ---- randomized operations against a model ------------------------------------------ */

uint64_t env_number(const char *name, uint64_t fallback)
{
    const char *text = std::getenv(name);
    if (!text || !*text)
        return fallback;
    return std::strtoull(text, nullptr, 0);
}

/* In the manner of fsx: random writes, truncations, renames, links, unlinks,
 * opens and closes (files stay in use after their names go), each followed
 * by what POSIX says must hold; every read is compared with the model. */
class Checker {
public:
    Checker(const std::string &mnt, uint64_t seed) : mnt_(mnt), rng_(seed)
    {
        for (int i = 0; i < 6; i++)
            slots_.push_back("f" + std::to_string(i));
        for (int i = 0; i < 4; i++)
            slots_.push_back("d/g" + std::to_string(i));
    }
    ~Checker() { closeAll(); }
    void closeAll()
    {
        for (auto &o : open_)
            close(o.fd);
        open_.clear();
    }
    bool prepare() { return mkdir((mnt_ + "/d").c_str(), 0755) == 0; }

    /* One step; false with why_ set when the mount and the model differ. */
    bool step()
    {
        switch (pick(13)) {
        case 0: case 1: case 2: return opWrite();
        case 3: case 4: return opRead();
        case 5: return opTruncate();
        case 6: return opCreate();
        case 7: return opRename();
        case 8: return opLink();
        case 9: return opUnlink();
        case 10: return opOpen();
        case 11: return opClose();
        default: return opStat();
        }
    }
    /* Every name listed and read whole. */
    bool verifyAll()
    {
        for (const char *dir : {"", "d"}) {
            std::set<std::string> want, got;
            for (auto &n : names_)
                if ((n.first.rfind("d/", 0) == 0) == (*dir != 0))
                    want.insert(*dir ? n.first.substr(2) : n.first);
            if (!*dir)
                want.insert("d");
            for (const std::string &e : list_dir(mnt_ + "/" + dir))
                if (e != "." && e != "..")
                    got.insert(e);
            if (want != got)
                return fail(std::string("the listing of /") + dir + " differs from the model");
        }
        for (auto &n : names_)
            if (!compareWhole(n.first))
                return false;
        return true;
    }
    std::string why() const { return why_ + "\nlast operations:\n" + history(); }
    std::string last;

private:
    struct OpenFile {
        int fd;
        int inode;
        bool append;
    };

    uint64_t pick(uint64_t n) { return std::uniform_int_distribution<uint64_t>(0, n - 1)(rng_); }
    std::string path(const std::string &slot) const { return mnt_ + "/" + slot; }
    std::string slot() { return slots_[pick(slots_.size())]; }
    bool fail(const std::string &why)
    {
        why_ = why;
        return false;
    }
    void note(const std::string &op)
    {
        last = op;
        ops_.push_back(op);
        if (ops_.size() > 12)
            ops_.erase(ops_.begin());
    }
    std::string history() const
    {
        std::string h;
        for (const std::string &o : ops_)
            h += "  " + o + "\n";
        return h;
    }
    bool inUse(int inode) const
    {
        for (auto &n : names_)
            if (n.second == inode)
                return true;
        for (auto &o : open_)
            if (o.inode == inode)
                return true;
        return false;
    }
    void forgetIfUnused(int inode)
    {
        if (!inUse(inode))
            data_.erase(inode);
    }
    size_t linkCount(int inode) const
    {
        size_t n = 0;
        for (auto &x : names_)
            n += x.second == inode;
        return n;
    }
    std::string bytes(size_t n)
    {
        std::string b(n, '\0');
        char c = static_cast<char>('A' + pick(26));
        for (size_t i = 0; i < n; i++)
            b[i] = static_cast<char>(c + (i % 97 == 0 ? 1 : 0));
        return b;
    }
    size_t length()
    {
        uint64_t r = pick(100);
        return r < 60 ? 1 + pick(600) : r < 95 ? 1 + pick(20000) : 1 + pick(300000);
    }
    bool compare(int fd, int inode, uint64_t off, size_t len, const std::string &what)
    {
        const std::string &want = data_[inode];
        std::string got(len, '\0');
        ssize_t n = pread(fd, got.data(), len, static_cast<off_t>(off));
        if (n < 0)
            return fail(what + ": read failed: " + strerror(errno));
        size_t expect = off >= want.size() ? 0 : std::min(len, want.size() - off);
        if (static_cast<size_t>(n) != expect)
            return fail(what + ": read " + std::to_string(n) + " bytes, the model has " + std::to_string(expect));
        for (size_t i = 0; i < expect; i++)
            if (got[i] != want[off + i])
                return fail(what + ": byte " + std::to_string(off + i) + " differs");
        return true;
    }
    bool compareWhole(const std::string &name)
    {
        int fd = open(path(name).c_str(), O_RDONLY);
        if (fd < 0)
            return fail("open " + name + ": " + strerror(errno));
        struct stat st;
        bool ok = fstat(fd, &st) == 0;
        int inode = names_[name];
        if (!ok || static_cast<size_t>(st.st_size) != data_[inode].size())
            ok = fail(name + ": size " + std::to_string(st.st_size) + ", the model has " +
                      std::to_string(data_[inode].size()));
        else
            ok = compare(fd, inode, 0, data_[inode].size() + 10, "read whole " + name);
        close(fd);
        return ok;
    }
    /* A descriptor on a random file in use (named, or open after its name
     * went); -1 when there is none. */
    int anyFile(int *inode, bool *append, std::string *what)
    {
        if (!open_.empty() && pick(2)) {
            OpenFile &o = open_[pick(open_.size())];
            *inode = o.inode;
            *append = o.append;
            *what = "fd " + std::to_string(o.fd);
            return dup(o.fd);
        }
        if (names_.empty())
            return -1;
        auto it = std::next(names_.begin(), static_cast<long>(pick(names_.size())));
        *inode = it->second;
        *append = false;
        *what = it->first;
        return open(path(it->first).c_str(), O_RDWR);
    }
    bool opWrite()
    {
        int inode;
        bool append;
        std::string what;
        int fd = anyFile(&inode, &append, &what);
        if (fd < 0)
            return opCreate();
        std::string &d = data_[inode];
        uint64_t off = pick(d.size() + 30000);
        std::string b = bytes(length());
        note("write " + what + " at " + std::to_string(off) + " " + std::to_string(b.size()) + " bytes" +
             (append ? " (append)" : ""));
        bool ok = true;
        if (append) {
            ok = write(fd, b.data(), b.size()) == static_cast<ssize_t>(b.size());
            if (ok)
                d += b;
        } else {
            ok = pwrite(fd, b.data(), b.size(), static_cast<off_t>(off)) == static_cast<ssize_t>(b.size());
            if (ok) {
                if (d.size() < off + b.size())
                    d.resize(off + b.size(), '\0');
                d.replace(off, b.size(), b);
            }
        }
        int e = errno;
        close(fd);
        return ok ? true : fail("write: " + std::string(strerror(e)));
    }
    bool opRead()
    {
        int inode;
        bool append;
        std::string what;
        int fd = anyFile(&inode, &append, &what);
        if (fd < 0)
            return true;
        uint64_t off = pick(data_[inode].size() + 1000);
        size_t len = length();
        note("read " + what + " at " + std::to_string(off) + " " + std::to_string(len));
        bool ok = compare(fd, inode, off, len, "read " + what);
        close(fd);
        return ok;
    }
    bool opTruncate()
    {
        int inode;
        bool append;
        std::string what;
        int fd = anyFile(&inode, &append, &what);
        if (fd < 0)
            return true;
        uint64_t size = pick(2) ? pick(data_[inode].size() + 1) : pick(400000);
        note("truncate " + what + " to " + std::to_string(size));
        struct stat before, after;
        fstat(fd, &before);
        bool ok = ftruncate(fd, static_cast<off_t>(size)) == 0;
        int e = errno;
        fstat(fd, &after);
        close(fd);
        if (!ok)
            return fail("ftruncate: " + std::string(strerror(e)));
        data_[inode].resize(size, '\0');
        if (static_cast<uint64_t>(after.st_size) != size)
            return fail("the size after ftruncate is " + std::to_string(after.st_size));
        return true;
    }
    bool opCreate()
    {
        std::string s = slot();
        bool exists = names_.count(s);
        bool trunc = pick(2);
        int flags = O_CREAT | O_RDWR | (trunc ? O_TRUNC : O_EXCL);
        note(std::string("create ") + s + (trunc ? " O_TRUNC" : " O_EXCL"));
        int fd = open(path(s).c_str(), flags, 0644);
        if (!trunc && exists) {
            if (fd >= 0 || errno != EEXIST)
                return fail("O_EXCL over an existing name did not answer EEXIST");
            return true;
        }
        if (fd < 0)
            return fail("create: " + std::string(strerror(errno)));
        if (exists) {
            data_[names_[s]].clear();
        } else {
            names_[s] = next_;
            data_[next_++] = "";
        }
        struct stat st;
        fstat(fd, &st);
        close(fd);
        if (st.st_size != 0)
            return fail("a created or truncated file has " + std::to_string(st.st_size) + " bytes");
        return true;
    }
    bool opRename()
    {
        if (names_.empty())
            return true;
        std::string from = std::next(names_.begin(), static_cast<long>(pick(names_.size())))->first;
        std::string to = slot();
        note("rename " + from + " -> " + to);
        if (rename(path(from).c_str(), path(to).c_str()) != 0)
            return fail("rename: " + std::string(strerror(errno)));
        int inode = names_[from];
        auto over = names_.find(to);
        if (over != names_.end() && over->second == inode)
            return true; /* two names of one file: nothing happens */
        int replaced = over != names_.end() ? over->second : -1;
        names_.erase(from);
        names_[to] = inode;
        if (replaced >= 0)
            forgetIfUnused(replaced);
        return true;
    }
    bool opLink()
    {
        if (names_.empty())
            return true;
        std::string from = std::next(names_.begin(), static_cast<long>(pick(names_.size())))->first;
        std::string to = slot();
        note("link " + from + " -> " + to);
        int rc = link(path(from).c_str(), path(to).c_str());
        if (names_.count(to)) {
            if (rc == 0 || errno != EEXIST)
                return fail("link onto an existing name did not answer EEXIST");
            return true;
        }
        if (rc != 0) {
            /* a record holds only so many names */
            if (errno == ENOSPC || errno == EMLINK)
                return true;
            return fail("link: " + std::string(strerror(errno)));
        }
        names_[to] = names_[from];
        return true;
    }
    bool opUnlink()
    {
        std::string s = slot();
        note("unlink " + s);
        int rc = unlink(path(s).c_str());
        if (!names_.count(s)) {
            if (rc == 0 || errno != ENOENT)
                return fail("unlink of a missing name did not answer ENOENT");
            return true;
        }
        if (rc != 0)
            return fail("unlink: " + std::string(strerror(errno)));
        int inode = names_[s];
        names_.erase(s);
        forgetIfUnused(inode);
        return true;
    }
    bool opOpen()
    {
        if (names_.empty() || open_.size() >= 4)
            return true;
        std::string s = std::next(names_.begin(), static_cast<long>(pick(names_.size())))->first;
        bool append = pick(3) == 0;
        note("open " + s + (append ? " O_APPEND" : ""));
        int fd = open(path(s).c_str(), O_RDWR | (append ? O_APPEND : 0));
        if (fd < 0)
            return fail("open: " + std::string(strerror(errno)));
        open_.push_back({fd, names_[s], append});
        return true;
    }
    bool opClose()
    {
        if (open_.empty())
            return true;
        size_t i = pick(open_.size());
        OpenFile o = open_[i];
        note("close fd " + std::to_string(o.fd));
        open_.erase(open_.begin() + static_cast<long>(i));
        bool ok = compare(o.fd, o.inode, 0, data_[o.inode].size() + 1, "read before close");
        struct stat st;
        if (ok && fstat(o.fd, &st) == 0 && st.st_nlink != linkCount(o.inode))
            ok = fail("fstat says " + std::to_string(st.st_nlink) + " links, the model " +
                      std::to_string(linkCount(o.inode)));
        close(o.fd);
        forgetIfUnused(o.inode);
        return ok;
    }
    bool opStat()
    {
        std::string s = slot();
        note("stat " + s);
        struct stat st;
        int rc = stat(path(s).c_str(), &st);
        if (!names_.count(s))
            return rc != 0 && errno == ENOENT ? true : fail("a missing name answers stat");
        if (rc != 0)
            return fail("stat: " + std::string(strerror(errno)));
        int inode = names_[s];
        if (static_cast<size_t>(st.st_size) != data_[inode].size())
            return fail("stat size " + std::to_string(st.st_size) + ", the model " +
                        std::to_string(data_[inode].size()));
        if (st.st_nlink != linkCount(inode))
            return fail("stat links " + std::to_string(st.st_nlink) + ", the model " +
                        std::to_string(linkCount(inode)));
        return true;
    }

    std::string mnt_;
    std::mt19937_64 rng_;
    std::vector<std::string> slots_;
    std::map<std::string, int> names_; /* name -> file */
    std::map<int, std::string> data_;  /* file -> contents */
    std::vector<OpenFile> open_;
    int next_ = 1;
    std::vector<std::string> ops_;
    std::string why_;
};

TEST(MountSemantics, RandomOperationsMatchAModel)
{
    SERVED(v, "fsx1");
    const uint64_t seed = env_number("CORVANE_FSX_SEED", 20261214);
    const uint64_t steps = env_number("CORVANE_FSX_STEPS", 2000);
    Checker c(v.mnt, seed);
    ASSERT_TRUE(c.prepare());
    bool ok = true;
    uint64_t i = 0;
    for (; i < steps && ok; i++) {
        ok = c.step();
        if (ok && i % 200 == 199)
            ok = c.verifyAll();
    }
    ok = ok && c.verifyAll();
    c.closeAll();
    ASSERT_TRUE(ok) << "CORVANE_FSX_SEED=" << seed << " failed at step " << i << ": " << c.why();
    ASSERT_TRUE(v.unmountClean()) << "CORVANE_FSX_SEED=" << seed;
}

} // namespace
