/*
 * What the tests against the real stack share: the system services
 * (system bus, systemd-udevd, udisksd) started by scripts/services when
 * absent, loop devices, and the real helper service on a private socket.
 */
#pragma once

#include "app_test_support.h"
#include "device_names.h"
#include "helper_service.h"
#include "image.h"
#include "ntfs_image.h"
#include "texts.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>
#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

inline std::string readText(const std::string &path)
{
    QFile f(QString::fromStdString(path));
    return f.open(QIODevice::ReadOnly) ? f.readAll().toStdString() : std::string("(none)");
}

inline std::string trimmed(std::string s)
{
    while (!s.empty() && (s.back() == '\n' || s.back() == ' '))
        s.pop_back();
    return s;
}

/* English texts for the test, and again after it. */
struct English {
    English() { setCurrentLanguage(kLanguageEnglish); }
    ~English() { setCurrentLanguage(kLanguageEnglish); }
};

inline const std::string &servicesScript()
{
    static const std::string script = std::string(CORVANE_SOURCE_DIR) + "/scripts/services";
    return script;
}

inline constexpr const char *kServicesFailed =
    "scripts/services could not start the system bus, systemd-udevd and udisksd";

/* Starts the system bus, systemd-udevd and udisksd where they are absent. */
inline bool startServices()
{
    return run_command(shell_quote(servicesScript()) + " start >/dev/null") == 0;
}

inline void stopServices()
{
    run_command(shell_quote(servicesScript()) + " stop");
}

/* The file a loop device reads ("" when it is detached), as the kernel
 * names it: the absolute path with links resolved. */
inline std::string loopBackingFile(const std::string &device)
{
    const std::string name = device.substr(device.rfind('/') + 1);
    std::ifstream in("/sys/block/" + name + "/loop/backing_file");
    std::string line;
    std::getline(in, line);
    return line;
}

/* The images this process attached, by device. Tests run side by side: a
 * device pulled or ejected during a test may be another test's by the time
 * this one ends, and a detach by number alone would pull that test's disk
 * from under it. */
inline std::map<std::string, std::string> &attachedLoops()
{
    static std::map<std::string, std::string> loops;
    return loops;
}

/* Attaches the image to a free loop device (partitions scanned when asked);
 * the device path, or empty when it could not be attached. */
inline std::string attachLoop(const std::string &image, bool partitions = false)
{
    std::string out;
    if (run_command(std::string("losetup -f ") + (partitions ? "-P " : "") + "--show " + shell_quote(image), &out) != 0)
        return std::string();
    const std::string device = trimmed(out);
    attachedLoops()[device] = loopBackingFile(device);
    return device;
}

/* Detaches the device while it still reads the image attachLoop gave it. */
inline void detachLoop(const std::string &device)
{
    auto it = attachedLoops().find(device);
    if (it == attachedLoops().end())
        return;
    if (!it->second.empty() && loopBackingFile(device) == it->second)
        run_command("losetup -d " + shell_quote(device) + " 2>/dev/null");
    attachedLoops().erase(it);
}

/* The kernel these tests run on may read no partition tables at all: a
 * disk's partitions then exist only as they are added (partx, BLKPG, the
 * partitioning library as it writes a table), and every re-read of the
 * table -- udev's, once anything that opened the whole disk to write
 * closes it -- drops them all. A shared lock on the whole disk makes udev
 * leave the table unread (it only reports the change), so partitions stay
 * as their writers set them. While the lock is held the disk stays open:
 * what its own cache holds is not dropped on close (blockdev --flushbufs). */
class PartitionTableLock {
public:
    explicit PartitionTableLock(const std::string &device)
    {
        fd_ = ::open(device.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd_ >= 0 && ::flock(fd_, LOCK_SH) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~PartitionTableLock()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    PartitionTableLock(const PartitionTableLock &) = delete;
    PartitionTableLock &operator=(const PartitionTableLock &) = delete;
    bool held() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

/* Waits for udev to have handled what the kernel reported so far. */
inline void settleUdev()
{
    run_command("udevadm settle -t 30");
}

/* Whether a mount point lies inside the test's temporary folder. The
 * app's lists hold every disk of the machine, other test programs' loop
 * devices and their mounts among them: a test ends only the mounts it
 * made, which all sit in its own folder. */
inline bool mountedInside(const QString &mountPath, const TempDir &folder)
{
    char *real = realpath(folder.path().c_str(), nullptr);
    const std::string inside = std::string(real ? real : folder.path().c_str()) + "/";
    free(real);
    return mountPath.toStdString().rfind(inside, 0) == 0;
}

/* The names and external lists in tmp, readable by the helper. */
inline disks_config diskLists(TempDir &tmp, const std::string &names, const std::string &external)
{
    putText(tmp.file("names"), names);
    putText(tmp.file("external"), external);
    chmod(tmp.file("names").c_str(), 0644);
    chmod(tmp.file("external").c_str(), 0644);
    disks_config disks;
    disks.names_file = tmp.file("names");
    disks.external_file = tmp.file("external");
    return disks;
}

/* The real helper on a private socket, serving this test program, with
 * the given names and external lists. A helper ends after two idle
 * minutes, and the service manager starts it again at the next request;
 * nothing starts this one again, so it stays for the whole test: on a
 * busy machine a journey can spend more than two minutes between two
 * requests, and the application then finds no helper and falls back to
 * running the tool as administrator. */
struct RealHelper {
    TempDir &tmp;
    QProcess process;
    std::string socket, runtime;
    disks_config disks;

    RealHelper(TempDir &t, const disks_config &lists) : tmp(t), disks(lists)
    {
        socket = tmp.file("helper.sock");
        runtime = tmp.file("run-0");
        mkdir(runtime.c_str(), 0700);
        putText(tmp.file("helper.conf"), "socket = " + socket + "\napp-binary = " + testProgram().toStdString() +
                                             "\ntemp-root = " + tmp.path() + "/run-%u\nnames-list = " +
                                             disks.names_file + "\nexternal-list = " + disks.external_file +
                                             "\nidle-exit = 86400\n");
        chmod(tmp.file("helper.conf").c_str(), 0644);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XPC_SERVICE_NAME"), QStringLiteral("ca.tevo.corvane.helper"));
        env.insert(QStringLiteral("CORVANE_HELPER_CONFIG"), QString::fromStdString(tmp.file("helper.conf")));
        process.setProcessEnvironment(env);
        process.setStandardInputFile(QProcess::nullDevice());
        process.setStandardOutputFile(QString::fromStdString(tmp.file("helper.log")));
        process.setStandardErrorFile(QString::fromStdString(tmp.file("helper.log")), QIODevice::Append);
        process.start(QStringLiteral(CORVANE_BINARY_DIR "/bin/veskal"), {});
    }
    bool ready()
    {
        return process.waitForStarted() &&
               /* listening, as the application tells it, not only bound */
               spinUntil([&] {
                   return helperSocketListening(QString::fromStdString(socket)) ||
                          process.state() == QProcess::NotRunning;
               }) &&
               process.state() == QProcess::Running;
    }
    std::string log() const { return readText(tmp.file("helper.log")); }
    ~RealHelper()
    {
        process.terminate();
        process.waitForFinished(60000);
    }
};

/* The tests on the real stack share udev, udisksd and the machine's loop
 * devices, and take turns across test programs (and across test runs on
 * one machine): a test whose drive lists admit only its own loop devices
 * (told apart by their backing files) takes one of kSlots turns and runs
 * beside up to kSlots - 1 others; a test that lists every disk of the
 * machine, or acts on disks it did not attach, takes every slot and runs
 * alone. The turns are lock files, so a crashed test lets go of its own.
 * An exclusive test first takes the entry lock and keeps it: new tests
 * queue behind it rather than starving it. When the turn ends, a line on
 * stderr tells how long the test waited for it and how long it held it.
 * ctest keeps the same count (CORVANE_REAL_STACK_SLOTS in tests/CMakeLists.txt,
 * the build's real_stack_resources.json that scripts/test passes), so that
 * a test it runs does not wait in a job slot.
 * The turns are the suite's longest chain: while it holds its turn a test
 * runs ahead of the machine's other work (kAhead niceness lower, where the
 * system allows it: as root), it and what it starts meanwhile; its own
 * processes' waits on one another, on udev and on udisksd are then not
 * drawn out by the tests beside it. */
class RealStackTurn {
public:
    static constexpr int kSlots = 4;
    static constexpr int kAhead = 10;
    enum class Kind { shared, exclusive };

    explicit RealStackTurn(Kind kind = Kind::exclusive) : kind_(kind)
    {
        const auto asked = std::chrono::steady_clock::now();
        entry_ = openLock("");
        lock(entry_);
        if (kind_ == Kind::exclusive) {
            for (int i = 0; i < kSlots; i++) {
                slots_.push_back(openLock("." + std::to_string(i)));
                lock(slots_.back());
            }
        } else {
            std::vector<int> all;
            for (int i = 0; i < kSlots; i++)
                all.push_back(openLock("." + std::to_string(i)));
            /* every slot taken: the first to come free is this test's;
             * the entry lock keeps the others of this machine queued */
            int got = -1;
            while (got < 0) {
                for (int fd : all)
                    if (got < 0 && fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0)
                        got = fd;
                if (got < 0 && std::none_of(all.begin(), all.end(), [](int fd) { return fd >= 0; }))
                    break;
                if (got < 0)
                    usleep(50000);
            }
            for (int fd : all)
                if (fd >= 0 && fd != got)
                    close(fd);
            if (got >= 0)
                slots_.push_back(got);
            if (entry_ >= 0)
                close(entry_);
            entry_ = -1;
        }
        granted_ = std::chrono::steady_clock::now();
        waited_ = granted_ - asked;
        runAhead(-kAhead);
        const ::testing::TestInfo *test = ::testing::UnitTest::GetInstance()->current_test_info();
        if (test)
            name_ = std::string(test->test_suite_name()) + "." + test->name();
    }
    ~RealStackTurn()
    {
        const std::chrono::duration<double> held = std::chrono::steady_clock::now() - granted_;
        runAhead(kAhead);
        for (int fd : slots_)
            close(fd); /* lets go of the slot */
        if (entry_ >= 0)
            close(entry_);
        std::fprintf(stderr, "real-stack turn: %s waited %.1f s, held %.1f s, %s\n", name_.c_str(), waited_.count(),
                     held.count(), kind_ == Kind::exclusive ? "alone" : "beside others");
    }
    RealStackTurn(const RealStackTurn &) = delete;
    RealStackTurn &operator=(const RealStackTurn &) = delete;

private:
    /* Every thread of the process by, a thread started later inheriting
     * its starter's: niceness is a thread's own. Lowering it needs root;
     * elsewhere nothing changes. */
    void runAhead(int by)
    {
        if (by < 0 && geteuid() != 0)
            return;
        if (by > 0 && !ahead_)
            return;
        DIR *tasks = opendir("/proc/self/task");
        if (!tasks)
            return;
        while (const dirent *e = readdir(tasks)) {
            const int tid = std::atoi(e->d_name);
            if (tid <= 0)
                continue;
            errno = 0;
            const int now = getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
            if (errno == 0 && setpriority(PRIO_PROCESS, static_cast<id_t>(tid), now + by) == 0 && by < 0)
                ahead_ = true;
        }
        closedir(tasks);
    }
    static int openLock(const std::string &suffix)
    {
        const std::string name = "corvane-tests-real-stack" + suffix + ".lock";
        int fd = open(("/run/lock/" + name).c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
        if (fd < 0)
            fd = open(("/tmp/" + name).c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
        return fd;
    }
    static void lock(int fd)
    {
        while (fd >= 0 && flock(fd, LOCK_EX) != 0 && errno == EINTR) {
        }
    }

    Kind kind_;
    int entry_ = -1;
    std::vector<int> slots_;
    std::string name_ = "(no test)";
    std::chrono::steady_clock::time_point granted_;
    std::chrono::duration<double> waited_{};
    bool ahead_ = false;
};

/* A suite of tests over the system services: they are started once for
 * the suite unless Suite::missing() names what it lacks here; its tests
 * skip with why_ when they were not. A suite whose tests see only their
 * own loop devices says so in besideOthers() and shares the stack with
 * others of its kind; the rest run alone. */
template <typename Suite> class RealStackTest : public ::testing::Test {
public:
    /* Whether the running test shares the stack with others of its kind. */
    static bool besideOthers(const std::string &test)
    {
        (void)test;
        return false;
    }

protected:
    RealStackTurn turn_{Suite::besideOthers(currentTestName()) ? RealStackTurn::Kind::shared
                                                                : RealStackTurn::Kind::exclusive};

    static std::string currentTestName()
    {
        const ::testing::TestInfo *test = ::testing::UnitTest::GetInstance()->current_test_info();
        return test ? test->name() : "";
    }

    static void SetUpTestSuite()
    {
        if (std::string lacking = Suite::missing(); !lacking.empty())
            why_ = lacking;
        else if (!startServices())
            why_ = kServicesFailed;
        else
            started_ = true;
    }
    static void TearDownTestSuite()
    {
        if (started_)
            stopServices();
        started_ = false;
    }

    static inline bool started_ = false;
    static inline std::string why_;
};
