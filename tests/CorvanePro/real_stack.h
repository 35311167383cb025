/*
 * What the tests against the real stack share: the system services
 * (system bus, systemd-udevd, udisksd) started by scripts/services when
 * absent, loop devices, and the real helper service on a private socket.
 */
#pragma once

#include "app_test_support.h"
#include "device_names.h"
#include "image.h"
#include "ntfs_image.h"
#include "texts.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>

#include <fstream>
#include <map>
#include <string>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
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
 * the given names and external lists. */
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
                                             disks.names_file + "\nexternal-list = " + disks.external_file + "\n");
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
               spinUntil([&] { return access(socket.c_str(), F_OK) == 0 || process.state() == QProcess::NotRunning; }) &&
               process.state() == QProcess::Running;
    }
    std::string log() const { return readText(tmp.file("helper.log")); }
    ~RealHelper()
    {
        process.terminate();
        process.waitForFinished(60000);
    }
};

/* A suite of tests over the system services: they are started once for
 * the suite unless Suite::missing() names what it lacks here; its tests
 * skip with why_ when they were not. */
/* The tests on the real stack share udev, udisksd, loop device numbers
 * and the user's keyring with each other: one runs at a time, across test
 * processes, while the rest of the suite goes on in parallel. */
class RealStackTurn {
public:
    RealStackTurn()
    {
        fd_ = open("/run/lock/corvane-tests-real-stack.lock", O_CREAT | O_RDWR | O_CLOEXEC, 0600);
        if (fd_ < 0)
            fd_ = open("/tmp/corvane-tests-real-stack.lock", O_CREAT | O_RDWR | O_CLOEXEC, 0600);
        while (fd_ >= 0 && flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
        }
    }
    ~RealStackTurn()
    {
        if (fd_ >= 0)
            close(fd_); /* lets go of the lock */
    }
    RealStackTurn(const RealStackTurn &) = delete;
    RealStackTurn &operator=(const RealStackTurn &) = delete;

private:
    int fd_ = -1;
};

template <typename Suite> class RealStackTest : public ::testing::Test {
protected:
    RealStackTurn turn_;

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
