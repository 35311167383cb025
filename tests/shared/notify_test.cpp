/*
 * The notification channel on the in-memory service, and the per-user
 * folder service on a real temporary runtime folder.
 */
#include "notify.h"
#include "notify_channel.h"

#include "image.h"
#include "ntfs_image.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

namespace {

// Posts, reads and watches names through NotifyChannel on two services with the same calls. The
// in-memory one counts registrations, posts and live tokens, which shows what the channel asks of
// a service; the Linux one keeps each value as decimal text in a file of a private folder. A
// channel registers a name once for posting and keeps that token, while a read registers and
// cancels its own. Watchers are told when dispatch runs. Several Linux services on one folder
// stand for separate processes that share nothing but the files.
const std::string kState = "ca.tevo.corvane.state.disk4s1";

TEST(NotifyChannel, PostingTheSameNameTwiceRegistersItOnce)
{
    memory_notify_center center;
    NotifyChannel channel(center);
    channel.post(kState, 3);
    channel.post(kState, 1);
    // The second post reuses the token of the first, so there is one registration for two posts,
    // and the value is the later one.
    EXPECT_EQ(center.registrations(kState), 1);
    EXPECT_EQ(center.posts(kState), 2);
    EXPECT_EQ(center.peek(kState), 1u);
    EXPECT_EQ(center.live_tokens(), 1u); /* kept until the process ends */
}

TEST(NotifyChannel, ReadingUsesItsOwnTokenAndGivesZeroForUnsetNames)
{
    memory_notify_center center;
    // Two channels on one service, as two users of it would have: values are shared, tokens are
    // not.
    NotifyChannel app(center), extension(center);
    // A name nobody has set reads as 0, so a reader cannot tell it from a stored 0.
    EXPECT_EQ(app.read(kState), 0u);
    extension.post(kState, 9);
    EXPECT_EQ(app.read(kState), 9u);
    EXPECT_EQ(app.read(kState), 9u);
    /* a registration per read, none left open; the poster's one stays */
    EXPECT_EQ(center.registrations(kState), 4);
    EXPECT_EQ(center.live_tokens(), 1u);
}

TEST(NotifyChannel, ANameThatCannotBeRegisteredIsNotPostedAndReadsZero)
{
    memory_notify_center center;
    NotifyChannel channel(center);
    center.poke(kState, 7); /* set by someone before the name went bad */
    center.refuse(kState);
    // The post stops at the refused registration: no post is counted and the 7 stays. The channel
    // reports no error.
    channel.post(kState, 2);
    EXPECT_EQ(center.posts(kState), 0);
    EXPECT_EQ(center.peek(kState), 7u);
    // A read needs a registration too, so it answers 0 although the service still holds 7.
    EXPECT_EQ(channel.read(kState), 0u);
}

TEST(NotifyChannel, WatchersHearPostsNotBareSets)
{
    memory_notify_center center;
    NotifyChannel channel(center);
    int heard = 0, token = 0, heard_token = -1;
    // The callback gets the token of its own registration. heard_token starts at -1, so the
    // comparison below holds only if the callback has set it.
    ASSERT_EQ(center.register_watch(kState, [&](int t) { heard++; heard_token = t; }, &token), NOTIFY_OK);
    center.poke(kState, 4);
    // poke changes the value without a post, so there is nothing to deliver.
    EXPECT_EQ(center.dispatch(), 0);
    channel.post(kState, 1);
    channel.post(kState, 2);
    EXPECT_EQ(center.dispatch(), 1); /* two posts, one delivery */
    EXPECT_EQ(heard, 1);
    EXPECT_EQ(heard_token, token);
    // After the cancel the post still goes through, but dispatch finds no watcher to call.
    center.cancel(token);
    channel.post(kState, 3);
    EXPECT_EQ(center.dispatch(), 0);
}

TEST(NotifyChannel, PostsFromManyThreadsRegisterEachNameOnce)
{
    memory_notify_center center;
    NotifyChannel channel(center);
    std::vector<std::thread> threads;
    // All threads start with names that may not be registered yet. Without a common lock around
    // the lookup and the registration, two of them could both register the same name.
    for (int t = 0; t < 8; t++)
        threads.emplace_back([&channel, t] {
            for (int i = 0; i < 200; i++)
                channel.post("ca.tevo.corvane.free.disk" + std::to_string(i % 5), static_cast<uint64_t>(t));
        });
    // The counters are read only after every thread has ended, so they are final.
    for (auto &th : threads)
        th.join();
    for (int i = 0; i < 5; i++) {
        std::string name = "ca.tevo.corvane.free.disk" + std::to_string(i);
        EXPECT_EQ(center.registrations(name), 1) << name;
        // Each thread makes 200 posts over 5 names, so 40 for each name, and 8 threads make 320.
        // The last value is not checked, as it depends on which thread came last.
        EXPECT_EQ(center.posts(name), 8 * 40) << name;
    }
}

TEST(NotifyChannel, NamesAndValues)
{
    EXPECT_EQ(notifyName(NotifyKind::state, "disk4s1"), "ca.tevo.corvane.state.disk4s1");
    EXPECT_EQ(notifyName(NotifyKind::bitlocker, "disk5s2"), "ca.tevo.corvane.bitlocker.disk5s2");
    EXPECT_EQ(notifyName(NotifyKind::trace, "disk1"), "ca.tevo.corvane.trace.disk1");
    EXPECT_EQ(notifyName(NotifyKind::loadfail, "disk1"), "ca.tevo.corvane.loadfail.disk1");
    EXPECT_EQ(notifyName(NotifyKind::repair, "disk1"), "ca.tevo.corvane.repair.disk1");
    EXPECT_EQ(notifyName(NotifyKind::free, "disk1"), "ca.tevo.corvane.free.disk1");

    /* a password and a recovery key */
    EXPECT_EQ(bitLockerNotifyValue(1 | 2), 769u);
    // Protectors start at bit 8 and bit 0 is set: 3 * 256 + 1 gives the 769 above. All 32
    // protector bits fill bits 8 to 39, so nothing may show from bit 40 up.
    uint64_t all = bitLockerNotifyValue(0xFFFFFFFFu);
    EXPECT_TRUE(bitLockerIsBitLocker(all));
    EXPECT_EQ(bitLockerProtectors(all), 0xFFFFFFFFu);
    EXPECT_EQ(all >> 40, 0u);

    uint64_t trace = traceNotifyValue(55);
    // The stamp sits above the low 16 bits, which hold the step. The stamp is spelled out here, so
    // this line has to change together with kBuildStamp.
    EXPECT_EQ(trace, (uint64_t(2026112903) << 16) | 55);
    EXPECT_EQ(traceStamp(trace), kBuildStamp);
    EXPECT_EQ(traceStep(trace), 55);

    uint64_t fail = loadFailNotifyValue(kLoadFailKeyRefused, -10102);
    // The kind is in the upper half and the code in the lower, as 32-bit two's complement: -10102
    // is FFFFD88A. Widening the code with its sign would fill the upper half with ones and destroy
    // the kind, so it has to be cut to 32 bits first.
    EXPECT_EQ(fail, (uint64_t(2) << 32) | 0xFFFFD88Au);
    EXPECT_EQ(loadFailKind(fail), 2u);
    EXPECT_EQ(loadFailCode(fail), -10102);
    // Even with code 0 the value is not 0, so this failure differs from a name that was never set.
    EXPECT_EQ(loadFailNotifyValue(kLoadFailNoSessionKey, 0), uint64_t(1) << 32);
}

/* ---- the per-user folder service ----------------------------------------- */

std::string slurp(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

// Overwrites the file in place, past the service, so a test can plant text that a post would not
// write. The stream closes on return, so the text is there for the next read.
void spit(const std::string &path, const std::string &text)
{
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << text;
}

TEST(LinuxNotify, ValuesLiveInPrivateFilesWrittenWhole)
{
    TempDir runtime;
    std::string folder = runtime.file("corvane");
    // Two separate services on the same folder: what one posts can reach the other only through
    // the files.
    linux_notify_center extension_side(folder), app_side(folder);
    NotifyChannel extension(extension_side), app(app_side);

    EXPECT_EQ(app.read(kState), 0u);
    struct stat st;
    ASSERT_EQ(stat(folder.c_str(), &st), 0);
    // The folder is there after a mere read, and only its owner may enter it.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_NE(access((folder + "/" + kState).c_str(), F_OK), 0) << "reading must not create the name";

    // The largest 64-bit value, 20 digits long. Parsing it as a signed number would fail or change
    // it.
    extension.post(kState, 18446744073709551615ull);
    EXPECT_EQ(app.read(kState), 18446744073709551615ull);
    EXPECT_EQ(slurp(folder + "/" + kState), "18446744073709551615\n");
    ASSERT_EQ(stat((folder + "/" + kState).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // A much shorter text follows the 20 digits, so any left-over digits would show in the value
    // read.
    extension.post(kState, 2);
    EXPECT_EQ(app.read(kState), 2u);

    /* no companion files left behind */
    int entries = 0;
    DIR *d = opendir(folder.c_str());
    ASSERT_NE(d, nullptr);
    while (struct dirent *e = readdir(d))
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
            entries++;
    closedir(d);
    // Only the file of kState may remain; a temporary file left by either post would raise the
    // count.
    EXPECT_EQ(entries, 1);
}

TEST(LinuxNotify, FileContentsThatAreNotAValueReadAsZero)
{
    TempDir runtime;
    std::string folder = runtime.file("corvane");
    linux_notify_center center(folder);
    NotifyChannel channel(center);
    // A proper post first, so the folder and the file exist and the cases only swap the contents.
    channel.post(kState, 5);
    // The whole text must be a number, with at most one newline after it. 18446744073709551616 is
    // 2 to the 64th, one too large, and must give 0 rather than wrap or stop at the maximum. The
    // long row of zeros ending in 1 is refused for its length, although its value would fit.
    const std::pair<const char *, uint64_t> cases[] = {
        {"", 0},
        {"abc\n", 0},
        {"12 \n", 0},
        {"-1\n", 0},
        {"18446744073709551616\n", 0},
        {"0000000000000000000000000001", 0},
        {"42", 42},
        {"42\n", 42},
    };
    for (const auto &c : cases) {
        spit(folder + "/" + kState, c.first);
        EXPECT_EQ(channel.read(kState), c.second) << '"' << c.first << '"';
    }
    /* a folder where a value should be is not a value either */
    mkdir((folder + "/ca.tevo.corvane.free.disk9").c_str(), 0700);
    EXPECT_EQ(channel.read("ca.tevo.corvane.free.disk9"), 0u);
}

TEST(LinuxNotify, NamesThatAreNotPlainFileNamesAreRefused)
{
    TempDir runtime;
    linux_notify_center center(runtime.file("corvane"));
    // Names become file names in the folder, so slashes, leading dots, blanks and bytes beyond
    // ASCII are refused before a file is touched.
    const char *bad[] = {"", ".hidden", "..", "a/b", "ca.tevo.corvane.state.../../x", "with space", "tab\tname",
                         "caf\xC3\xA9"};
    for (const char *name : bad) {
        int token = -1;
        EXPECT_EQ(center.register_check(name, &token), NOTIFY_INVALID_NAME) << name;
        EXPECT_EQ(center.post(name), NOTIFY_INVALID_NAME) << name;
    }
    int token;
    // The limit lies between these two lengths: 200 characters are accepted, 201 are not.
    EXPECT_EQ(center.register_check(std::string(201, 'a'), &token), NOTIFY_INVALID_NAME);
    EXPECT_EQ(center.register_check(std::string(200, 'a'), &token), NOTIFY_OK);
    // token comes from the successful registration just above; adding 100 gives a number this
    // service has not handed out.
    EXPECT_EQ(center.set_state(token + 100, 1), NOTIFY_INVALID_TOKEN);
}

TEST(LinuxNotify, AFolderOthersCouldUseIsRefused)
{
    TempDir runtime;
    struct Case {
        const char *what;
        std::function<void(const std::string &)> make;
    };
    // The link's target is itself private, so that case can only be refused because of the link.
    // It lies beside the tested paths, not at one of them.
    std::string target = runtime.file("target");
    mkdir(target.c_str(), 0700);
    std::vector<Case> cases = {
        {"group and others may enter", [](const std::string &f) { mkdir(f.c_str(), 0755); chmod(f.c_str(), 0755); }},
        {"others may write", [](const std::string &f) { mkdir(f.c_str(), 0700); chmod(f.c_str(), 0703); }},
        {"a symbolic link to a private folder", [&](const std::string &f) { symlink(target.c_str(), f.c_str()); }},
        {"a file", [](const std::string &f) { spit(f, "x"); }},
    };
    // Giving a folder away needs root, so the case is added only then. Its mode is 0700, which
    // leaves the owner as the only thing wrong with it.
    if (geteuid() == 0)
        cases.push_back({"someone else's", [](const std::string &f) {
                             mkdir(f.c_str(), 0700);
                             chown(f.c_str(), 65534, 65534);
                         }});
    int i = 0;
    for (const auto &c : cases) {
        // A new path for each case, since make expects nothing to be there yet.
        std::string folder = runtime.file("f" + std::to_string(i++));
        c.make(folder);
        linux_notify_center center(folder);
        int token;
        // The name is valid, so the answer is NOTIFY_FAILED and not NOTIFY_INVALID_NAME: the fault
        // lies with the folder.
        EXPECT_EQ(center.register_check(kState, &token), NOTIFY_FAILED) << c.what;
        EXPECT_EQ(center.post(kState), NOTIFY_FAILED) << c.what;
        NotifyChannel channel(center);
        // The channel's post gives no error back, so its user sees the failure only as a value
        // that reads 0.
        channel.post(kState, 1);
        EXPECT_EQ(channel.read(kState), 0u) << c.what;
    }
}

/* Waits (bounded) until fd is readable. */
bool readable(int fd)
{
    struct pollfd p = {fd, POLLIN, 0};
    // The wait is 20 seconds at most. A timeout gives 0 and an error gives -1, so both count as
    // not readable.
    return poll(&p, 1, 20000) == 1;
}

TEST(LinuxNotify, AnotherProcessPostWakesTheWatcher)
{
    TempDir runtime;
    std::string folder = runtime.file("corvane");
    linux_notify_center app(folder);
    int heard = 0, watch_token = -1;
    ASSERT_EQ(app.register_watch(kState, [&](int) { heard++; }, &watch_token), NOTIFY_OK);
    ASSERT_GE(app.watch_fd(), 0);
    // Registering a watch is not itself an event, so nothing waits to be delivered.
    EXPECT_EQ(app.dispatch(), 0);

    /* a bare set, and posts of other names, wake nobody */
    {
        linux_notify_center other(folder);
        NotifyChannel ch(other);
        int t;
        ASSERT_EQ(other.register_check(kState, &t), NOTIFY_OK);
        // Stores 8 without posting. The file changes, but the watcher must stay silent, so a
        // change of the value file alone cannot count as a post.
        ASSERT_EQ(other.set_state(t, 8), NOTIFY_OK);
        ch.post("ca.tevo.corvane.state.disk5s1", 1);
    }
    EXPECT_EQ(app.dispatch(), 0);
    EXPECT_EQ(heard, 0);

    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child makes its own service instead of using the inherited one, so the post reaches
        // the parent only through the folder.
        linux_notify_center extension(folder);
        NotifyChannel ch(extension);
        ch.post(kState, 1);
        // _exit skips destructors and exit handlers. Otherwise the child could remove the
        // temporary folder or go on running tests as a second copy of the parent.
        _exit(0);
    }
    int status = 0;
    // Waiting for the child first means the post is complete before the descriptor is looked at.
    ASSERT_TRUE(wait_child(child, 60000, &status)) << "the posting process did not finish";
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_TRUE(readable(app.watch_fd()));
    EXPECT_EQ(app.dispatch(), 1);
    EXPECT_EQ(heard, 1);
    NotifyChannel reader(app);
    // The child's 1 has replaced the 8 that was set without a post.
    EXPECT_EQ(reader.read(kState), 1u);

    EXPECT_EQ(app.cancel(watch_token), NOTIFY_OK);
    // A cancelled token is no longer known, so a second cancel is an error and not a silent
    // success.
    EXPECT_EQ(app.cancel(watch_token), NOTIFY_INVALID_TOKEN);
    NotifyChannel(app).post(kState, 2);
    EXPECT_EQ(app.dispatch(), 0);
    EXPECT_EQ(heard, 1);
}

TEST(LinuxNotify, DefaultFolderIsInTheRuntimeFolder)
{
    const char *saved = getenv("XDG_RUNTIME_DIR");
    // The copy has to be made before setenv, which may invalidate what saved points to.
    std::string keep = saved ? saved : "";
    setenv("XDG_RUNTIME_DIR", "/run/user/1234", 1);
    EXPECT_EQ(linux_notify_center::default_folder(), "/run/user/1234/corvane");
    setenv("XDG_RUNTIME_DIR", "relative/path", 1);
    // A relative path is not used. The folder falls back to one named after the effective user id,
    // so users do not share it; only that part of the path is checked, not where it lies.
    EXPECT_NE(linux_notify_center::default_folder().find("/corvane-runtime-" + std::to_string(geteuid())),
              std::string::npos);
    if (saved)
        setenv("XDG_RUNTIME_DIR", keep.c_str(), 1);
    else
        unsetenv("XDG_RUNTIME_DIR");
}

} // namespace
