/*
 * The harness of the journeys through the whole application window: the
 * application's own parts (AppWiring, as main() makes them: the drive model
 * over udev and UDisks2, the drive actions with corvanefs, the tools
 * controller) and its own main window, in the test's process, over the real
 * helper service on a private socket and loop devices. Every step is a mouse
 * click on a named item of the window; every journey ends with its volumes
 * judged by `veskal check`, `ntfsfix -n` and `ntfsresize -i -f`.
 */
#pragma once

#include "app_test_support.h"
#include "real_stack.h"

#include "app_model.h"
#include "app_settings.h"
#include "app_wiring.h"
#include "helper_service.h"
#include "image.h"
#include "ntfs.h"
#include "ntfs_image.h"
#include "settings_store.h"
#include "test_devices.h"
#include "tool_center.h"
#include "user_authority.h"
#include "memory_helper_service.h"
#include "memory_user_authority.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QQmlApplicationEngine>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>


namespace journeys {


inline const std::string kVeskal = CORVANE_BINARY_DIR "/bin/veskal";

/* QML warnings while a journey ran: each one fails it. */
inline QStringList qmlWarnings;
inline QtMessageHandler previousHandler = nullptr;

inline void collectWarnings(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if ((type == QtWarningMsg || type == QtCriticalMsg) &&
        (message.contains(QLatin1String("qrc:/")) || message.contains(QLatin1String(".qml:")) ||
         (context.category && (qstrcmp(context.category, "qml") == 0 || qstrcmp(context.category, "js") == 0))))
        qmlWarnings << message;
    if (previousHandler)
        previousHandler(type, context, message);
}

/* A loop device over an image, partitions scanned; with tableLock its
 * table is left unread by udev (PartitionTableLock). Journeys run side by
 * side: once a disk is ejected or pulled its number may be handed to
 * another journey's image at once, so the device counts as this journey's
 * only while the kernel still names the image as its backing file. */
struct Loop {
    std::string device;
    std::string image; /* absolute, as the kernel gives the backing file */
    std::unique_ptr<PartitionTableLock> tableLock;
    Loop(std::string dev, std::string backing, bool lockTable)
        : device(std::move(dev)), image(std::move(backing)),
          tableLock(lockTable ? std::make_unique<PartitionTableLock>(device) : nullptr)
    {
    }
    ~Loop()
    {
        tableLock.reset();
        if (attached())
            detachLoop(device);
    }
    std::string kernel() const { return device.substr(5); }
    std::string part(int n) const { return device + "p" + std::to_string(n); }
    /* Whether the device is still attached to this journey's image. */
    bool attached() const
    {
        if (device.empty())
            return false;
        std::string backing = readText("/sys/block/" + kernel() + "/loop/backing_file");
        while (!backing.empty() && backing.back() == '\n')
            backing.pop_back();
        return backing == image;
    }
};

/* The absolute path of a file, links resolved, as the kernel names a loop
 * device's backing file. */
inline std::string absolutePath(const std::string &file)
{
    char *real = realpath(file.c_str(), nullptr);
    const std::string path = real ? real : file;
    free(real);
    return path;
}

inline void settlePartitions(const std::string &device)
{
    run_command("udevadm settle -t 30; partx -u " + shell_quote(device) + " 2>/dev/null; partx -a " + shell_quote(device) +
                " 2>/dev/null; udevadm settle -t 30");
}

/* The volume as the three checkers see it. */
inline ::testing::AssertionResult judged(const std::string &volume)
{
    std::string out;
    if (int rc = run_command(shell_quote(kVeskal) + " " + shell_quote(volume) + " check 2>&1", &out); rc != 0)
        return ::testing::AssertionFailure() << "veskal check " << volume << " answered " << rc << ":\n" << out;
    if (int rc = run_command("ntfsfix -n " + shell_quote(volume) + " 2>&1", &out); rc != 0)
        return ::testing::AssertionFailure() << "ntfsfix -n " << volume << " answered " << rc << ":\n" << out;
    if (int rc = run_command("ntfsresize -i -f " + shell_quote(volume) + " 2>&1", &out);
        rc != 0 || out.find("inconsistent") != std::string::npos)
        return ::testing::AssertionFailure() << "ntfsresize -i -f " << volume << " answered " << rc << ":\n" << out;
    return ::testing::AssertionSuccess();
}

/* One figure of `ntfsresize -i -f` ("Current volume size", ...), -1 when absent. */
inline long long ntfsresizeFigure(const std::string &volume, const std::string &label)
{
    std::string out;
    run_command("ntfsresize -i -f " + shell_quote(volume) + " 2>&1", &out);
    const size_t at = out.find(label + ": ");
    return at == std::string::npos ? -1 : std::atoll(out.c_str() + at + label.size() + 2);
}

inline long long deviceBytes(const std::string &device)
{
    std::string size;
    run_command("blockdev --getsize64 " + shell_quote(device), &size);
    return std::atoll(size.c_str());
}

inline QQuickItem *itemNamed(QQuickItem *root, const QString &name)
{
    if (!root || !root->isVisible())
        return nullptr;
    if (root->objectName() == name)
        return root;
    for (QQuickItem *child : root->childItems())
        if (QQuickItem *found = itemNamed(child, name))
            return found;
    return nullptr;
}

/* While a device is throttled (SlowDevice below), every sync of the
 * machine waits for it: sync(2) waits for the writeback of every block
 * device, and a throttled process's writes drain at its few operations a
 * second, minutes for a repair. udisksd's partitioning waits so (a call to
 * lay out a partition on another disk took 105 s instead of 3 s beside a
 * throttled loop device). A journey whose calls wait on such a sync takes
 * this turn shared for its run; a throttle takes it alone while it is on.
 * A lock file, as the real-stack turns. */
class ThrottleTurn {
public:
    enum class Kind { syncs, throttles };
    explicit ThrottleTurn(Kind kind)
    {
        const char *name = "corvane-tests-throttle.lock";
        fd_ = ::open((std::string("/run/lock/") + name).c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
        if (fd_ < 0)
            fd_ = ::open((std::string("/tmp/") + name).c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
        while (fd_ >= 0 && ::flock(fd_, kind == Kind::throttles ? LOCK_EX : LOCK_SH) != 0 && errno == EINTR) {
        }
    }
    ~ThrottleTurn()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    ThrottleTurn(const ThrottleTurn &) = delete;
    ThrottleTurn &operator=(const ThrottleTurn &) = delete;

private:
    int fd_ = -1;
};

/* A device made slow for one process and what it starts: the block I/O
 * controller's throttle (cgroup v1) on that device, for a group of its
 * own holding the process. Empty (ok() false) where the controller is not
 * there. The process is moved back to the root group at the end. */
class SlowDevice {
public:
    SlowDevice(const std::string &device, pid_t pid, unsigned iopsLimit) : pid_(pid)
    {
        struct stat st;
        if (stat(device.c_str(), &st) != 0 || !S_ISBLK(st.st_mode) || access(kRoot, W_OK) != 0)
            return;
        group_ = std::string(kRoot) + "/corvane-journey-" + std::to_string(getpid()) + "-" + std::to_string(pid);
        if (mkdir(group_.c_str(), 0755) != 0 && errno != EEXIST) {
            group_.clear();
            return;
        }
        device_ = std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev));
        ok_ = limit(iopsLimit) && write(group_ + "/cgroup.procs", std::to_string(pid) + "\n");
    }
    /* The limit lifted, and the process and whatever it started that is
     * still running moved back. */
    ~SlowDevice()
    {
        if (group_.empty())
            return;
        limit(0);
        write(std::string(kRoot) + "/cgroup.procs", std::to_string(pid_) + "\n");
        for (const QString &task : QString::fromStdString(readText(group_ + "/cgroup.procs")).split(QLatin1Char('\n'), Qt::SkipEmptyParts))
            write(std::string(kRoot) + "/cgroup.procs", task.toStdString() + "\n");
        rmdir(group_.c_str());
    }
    SlowDevice(const SlowDevice &) = delete;
    SlowDevice &operator=(const SlowDevice &) = delete;
    bool ok() const { return ok_; }

private:
    static constexpr const char *kRoot = "/sys/fs/cgroup/blkio";
    /* taken before the throttle is put on, let go after it is lifted */
    ThrottleTurn turn_{ThrottleTurn::Kind::throttles};
    /* I/O operations a second, read and write each; 0 lifts the limit. */
    bool limit(unsigned iops)
    {
        const std::string rule = device_ + " " + std::to_string(iops) + "\n";
        return write(group_ + "/blkio.throttle.read_iops_device", rule) &&
               write(group_ + "/blkio.throttle.write_iops_device", rule);
    }
    static bool write(const std::string &path, const std::string &text)
    {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0)
            return false;
        const bool done = ::write(fd, text.data(), text.size()) == ssize_t(text.size());
        ::close(fd);
        return done;
    }
    pid_t pid_;
    std::string group_, device_;
    bool ok_ = false;
};

class Journeys : public RealStackTest<Journeys> {
public:
    /* Each journey's drive list, helper and tools see only the loop devices
     * backed by its own images; its helper, home, settings, runtime folder,
     * display and session bus are its own. Partitioning goes through
     * udisksd, which the journeys share, and waits for a sync of the
     * machine: the journeys that format a whole disk (Format,
     * FormatThenPartition, WholeDiskWipe's blank disk) take the throttle's
     * turn (ThrottleTurn) so that they never run while the repair
     * journey's device is slowed.
     * The stick the system mounts is mounted, checked and repaired by
     * udisksd too, and once showed its warning early with others beside
     * it. A removal read only after its partition was added again looked
     * like a pull then; the disk source now tells such a removal apart,
     * but that was the likely cause, not a proven one, and it runs alone. */
    static bool besideOthers(const std::string &test)
    {
        return test != "PulledSystemStick";
    }

    static std::string missing()
    {
        if (geteuid() != 0)
            return "loop devices, FUSE and the system services need root";
        if (!have_ntfs_tools())
            return "the ntfs-3g tools are missing";
        if (access(CORVANE_BINARY_DIR "/bin/corvanefs", X_OK) != 0 || access(kVeskal.c_str(), X_OK) != 0)
            return "corvanefs or veskal was not built";
        if (access("/dev/fuse", R_OK | W_OK) != 0 || !have_fuse())
            return "FUSE mounts do not work here";
        if (find_tool("udisksctl").empty() || find_tool("fusermount3").empty() || find_tool("sgdisk").empty() ||
            find_tool("lsof").empty())
            return "udisks2, fusermount3, sgdisk or lsof is missing";
        return {};
    }

protected:
    void SetUp() override
    {
        if (!started_)
            GTEST_SKIP() << why_;
        qmlWarnings.clear();
        for (const char *d : {"home", "config", "run"})
            mkdir(tmp.file(d).c_str(), 0700);
        for (const char *var : {"HOME", "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR"})
            oldEnv << qgetenv(var);
        qputenv("HOME", QByteArray::fromStdString(tmp.file("home")));
        qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(tmp.file("config")));
        qputenv("XDG_RUNTIME_DIR", QByteArray::fromStdString(tmp.file("run")));
    }
    void TearDown() override
    {
        for (const auto &loop : loops)
            loop->tableLock.reset();
        if (app) {
            /* only the mounts this journey made: the drive list also shows
             * other tests' loop devices and their mounts */
            for (const Drive &d : app->model().drives())
                if (d.info.mountPath && d.mounter == Mounter::corvane && mountedInside(*d.info.mountPath, tmp))
                    run_command("fusermount3 -u " + shell_quote(d.info.mountPath->toStdString()) + " 2>/dev/null");
            for (const auto &loop : loops)
                if (!loop->device.empty())
                    spinUntil([&] { return run_command("fuser -s " + shell_quote(loop->device) + " 2>/dev/null") != 0; }, 10000);
        }
        app.reset();
        helper.reset();
        for (const std::string &path : systemMounts)
            if (readText("/proc/self/mountinfo").find(" " + path + " ") != std::string::npos)
                run_command("umount -l " + shell_quote(path) + " 2>/dev/null");
        loops.clear();
        if (!oldEnv.isEmpty()) {
            qputenv("HOME", oldEnv[0]);
            qputenv("XDG_CONFIG_HOME", oldEnv[1]);
            qputenv("XDG_RUNTIME_DIR", oldEnv[2]);
        }
        EXPECT_EQ(QStringList(), qmlWarnings) << "no QML warnings";
    }

    /* Attaches the image to a free loop device, which the helper and the
     * drive list then count as external; its disk name. lockTable: udev
     * leaves the disk's table unread (PartitionTableLock), the loop device
     * then staying open until the test ends. */
    QString plug(const std::string &image, bool lockTable = false)
    {
        const std::string device = attachLoop(image, true);
        if (device.empty())
            return QString();
        loops.push_back(std::make_unique<Loop>(device, absolutePath(image), lockTable));
        if (lockTable && !loops.back()->tableLock->held())
            return QString();
        writeExternalList();
        run_command("udevadm trigger --action=change " + shell_quote(device) + " 2>/dev/null");
        settleUdev();
        return QString::fromStdString(disk_name_of_kernel(lists, device.substr(5)));
    }
    const Loop &loop(size_t i = 0) const { return *loops.at(i); }
    /* The helper's and the drive list's external list: the loop devices
     * this journey holds now. */
    void writeExternalList()
    {
        std::string external;
        for (const auto &loop : loops)
            if (!loop->device.empty())
                external += loop->device + "\n";
        putText(lists.external_file, external);
    }
    /* Waits for the loop device to let go of this journey's image (the
     * disk ejected or pulled); then its number is forgotten, as it may be
     * another program's by now. */
    bool loopGone(size_t i, int limit_ms)
    {
        Loop &l = *loops.at(i);
        if (!waitFor([&] { return !l.attached(); }, limit_ms))
            return false;
        l.device.clear();
        writeExternalList();
        return true;
    }

    /* The application as main() makes it, over the test's helper, with
     * volumes named in handled left for the user to mount. */
    ::testing::AssertionResult startApp(const QStringList &handled = {}, bool resize = false)
    {
        if (lists.names_file.empty())
            lists = diskLists(tmp, "", "");
        helper = std::make_unique<RealHelper>(tmp, lists);
        if (!helper->ready())
            return ::testing::AssertionFailure() << "the helper did not start: " << helper->log();
        AppWiringOptions options;
        if (helperFromConfiguration) {
            /* as a desktop user meets it: the helper started by hand, found
             * through its configuration, no service registered */
            options.helperConfig = QString::fromStdString(tmp.file("helper.conf"));
        } else {
            service.current = kHelperEnabled;
            options.helperSocket = QString::fromStdString(helper->socket);
            options.helperService = &service;
        }
        options.authority = &authority;
        options.presence = presenceCheck;
        options.disks.names = lists;
        options.disks.loopDevicesAsDisks = true;
        /* only this journey's disks, whatever number they had or now have */
        options.disks.loopFilter = [this](const QString &backing) {
            for (const auto &loop : loops)
                if (!loop->device.empty() && QString::fromStdString(loop->image) == backing)
                    return true;
            return false;
        };
        ToolCenterConfig config = ToolCenterConfig::system();
        config.veskalPath = QString::fromStdString(kVeskal);
        config.runtimeFolder = QString::fromStdString(helper->runtime);
        config.disks = lists;
        options.tools = config;
        options.checkForUpdates = false;
        app = std::make_unique<AppWiring>(options);
        app->settings().setOnboardingDone(true);
        /* the set-up done with the extension on: our host serves */
        app->defaults().setValue(QLatin1String(kExtensionEnabledKey), true);
        if (resize)
            app->defaults().setValue(QStringLiteral("enableResize"), true);
        for (const QString &name : handled)
            app->model().autoHandled().insert(name);
        if (!app->start())
            return ::testing::AssertionFailure() << "the main window was not made";
        window = app->window();
        window->show();
        if (!QTest::qWaitForWindowExposed(window))
            return ::testing::AssertionFailure() << "the main window was not shown";
        /* the window shows first; its view is made just after */
        if (!waitFor([&] { return find(QStringLiteral("rootView")) != nullptr; }, 60000))
            return ::testing::AssertionFailure() << "the main window's view was not made";
        return ::testing::AssertionSuccess();
    }

    std::optional<Drive> drive(const QString &bsd) { return app->model().driveForBSDName(bsd); }
    bool idle(const QString &bsd)
    {
        std::optional<Drive> d = drive(bsd);
        return d && !d->activity;
    }
    std::string problem(const QString &bsd) { return app->model().work().problemText(bsd).toStdString(); }
    /* What the model says of the drive, for a failure's message. */
    std::string described(const QString &bsd)
    {
        const QVariantMap m = app->model().driveItem(drive(bsd).value_or(Drive()));
        QStringList out;
        for (const char *key : {"mounter", "readOnly", "state", "activity", "statusText"})
            out << QLatin1String(key) + QLatin1Char('=') + m.value(QLatin1String(key)).toString();
        std::string mounts;
        run_command("grep corvane /proc/self/mountinfo; ls -la " + tmp.file("home") + "/NTFS; ps -ef | grep [c]orvanefs", &mounts);
        return out.join(QLatin1Char(' ')).toStdString() + " problem=" + problem(bsd) + "\n" + mounts;
    }

    /* The shown item of that name, under the named one when given. */
    QQuickItem *find(const QString &name, const QString &under = QString())
    {
        QCoreApplication::processEvents();
        QQuickItem *root = window->contentItem();
        if (!under.isEmpty())
            root = itemNamed(root, under);
        return itemNamed(root, name);
    }
    template <typename F> bool waitFor(F done, int limit_ms = 60000)
    {
        QElapsedTimer t;
        t.start();
        while (!done() && t.elapsed() < limit_ms)
            QTest::qWait(20);
        return done();
    }
    /* Scrolls the panes the item is in until it shows, as the user does. */
    static void reveal(QQuickItem *item)
    {
        for (QQuickItem *p = item->parentItem(); p; p = p->parentItem()) {
            if (!p->inherits("QQuickFlickable"))
                continue;
            const QRectF r = item->mapRectToItem(p, QRectF(0, 0, item->width(), item->height()));
            const qreal y = p->property("contentY").toReal();
            if (r.top() < 0)
                p->setProperty("contentY", y + r.top() - 10);
            else if (r.bottom() > p->height())
                p->setProperty("contentY", y + std::min(r.top() - 10, r.bottom() - p->height() + 10));
        }
    }
    /* A click in the middle of the item once it is shown, enabled and
     * still (its entrance animation over). The window may make the item
     * again meanwhile (a card rebuilt as its drive changes): then the
     * click fails, saying so, and a click by name looks the item up again. */
    ::testing::AssertionResult click(QQuickItem *target, const QString &what)
    {
        QPointer<QQuickItem> item(target);
        auto gone = [&] { return ::testing::AssertionFailure() << what.toStdString() << " was made again before the click"; };
        if (!item)
            return ::testing::AssertionFailure() << what.toStdString() << " is not in the window";
        if (!waitFor([&] { return !item || (item->isVisible() && item->isEnabled()); }, 10000) || !item)
            return item ? ::testing::AssertionFailure() << what.toStdString() << " is not shown or not enabled" : gone();
        reveal(item);
        /* still: the same place and size over several frames (a row that
         * gained a button lays itself out again) */
        QRectF last(-1e9, -1e9, 0, 0);
        int still = 0;
        waitFor([&] {
            if (!item)
                return true;
            const QRectF at = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
            still = (at.topLeft() - last.topLeft()).manhattanLength() < 0.5 && std::abs(at.width() - last.width()) < 0.5
                        ? still + 1
                        : 0;
            last = at;
            QTest::qWait(40);
            return still >= 6;
        }, 8000);
        if (!item)
            return gone();
        QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, last.center().toPoint());
        QCoreApplication::processEvents();
        return ::testing::AssertionSuccess();
    }
    ::testing::AssertionResult click(const QString &name, const QString &under = QString())
    {
        ::testing::AssertionResult result = ::testing::AssertionFailure();
        for (int attempt = 0; attempt < 3; attempt++) {
            QQuickItem *item = nullptr;
            waitFor([&] { return (item = find(name, under)) != nullptr; }, 10000);
            if ((result = click(item, name)) || !item)
                break;
        }
        return result;
    }
    /* Clicks the named item until the confirmation it asks for shows: under
     * load a click may land while its pane still lays itself out after the
     * step before, and miss. */
    ::testing::AssertionResult clickToConfirm(const QString &name, const QString &under)
    {
        const QString confirm = QStringLiteral("confirmAction");
        for (int attempt = 0; attempt < 3; attempt++) {
            if (find(confirm))
                return ::testing::AssertionSuccess();
            if (auto r = click(name, under); !r)
                return r;
            if (waitFor([&] { return find(confirm) != nullptr; }, 5000))
                return ::testing::AssertionSuccess();
        }
        return ::testing::AssertionFailure() << "three clicks on " << name.toStdString() << " asked for no confirmation";
    }
    /* Types text into the field. */
    ::testing::AssertionResult type(QQuickItem *field, const QString &text)
    {
        if (auto r = click(field, QStringLiteral("the field")); !r)
            return r;
        for (QChar c : text)
            QTest::keyClick(window, c.toLatin1());
        return ::testing::AssertionSuccess();
    }

    /* In the application's open item picker: the folder typed into its
     * location field as a user types it, then the named entries ticked in
     * order, then its confirm button; true once the picker has closed. */
    ::testing::AssertionResult pickIn(const QString &folder, const QStringList &ticks = {})
    {
        QQuickItem *field = nullptr;
        if (!waitFor([&] { return (field = find(QStringLiteral("pickerLocation"))) != nullptr; }, 10000))
            return ::testing::AssertionFailure() << "the picker did not open";
        if (auto r = click(field, QStringLiteral("the picker's location")); !r)
            return r;
        QTest::keyClick(window, Qt::Key_A, Qt::ControlModifier);
        for (QChar c : folder)
            QTest::keyClick(window, c.toLatin1());
        QTest::keyClick(window, Qt::Key_Return);
        QString shown = folder;
        if (shown == QDir::homePath() || shown.startsWith(QDir::homePath() + QLatin1Char('/')))
            shown = QLatin1Char('~') + shown.mid(QDir::homePath().size());
        if (!waitFor([&] { return field->property("text").toString() == shown; }, 5000))
            return ::testing::AssertionFailure() << "the picker did not go to " << folder.toStdString() << " but shows "
                                                 << field->property("text").toString().toStdString();
        for (const QString &name : ticks)
            if (auto r = click(QStringLiteral("pickerRow_") + name); !r)
                return r;
        if (auto r = click(QStringLiteral("pickerAccept")); !r)
            return r;
        if (!waitFor([&] { return find(QStringLiteral("pickerAccept")) == nullptr; }, 10000))
            return ::testing::AssertionFailure() << "the picker stayed open";
        return ::testing::AssertionSuccess();
    }

    /* Opens the tools window at that tool from the main window's dock. */
    ::testing::AssertionResult openTool(const QString &kind, const QString &pane)
    {
        if (auto r = click(QStringLiteral("tile_") + kind, QStringLiteral("toolDock")); !r)
            return r;
        if (!waitFor([&] { return find(pane, QStringLiteral("toolsLayer")) != nullptr; }, 10000))
            return ::testing::AssertionFailure() << "the tools window did not open at " << pane.toStdString();
        return ::testing::AssertionSuccess();
    }
    QQuickItem *pane(const QString &name) { return find(name, QStringLiteral("toolsLayer")); }
    ToolCenter &tools() { return app->tools(); }
    /* Waits for the run the last click started to end with an outcome. */
    std::string runToEnd(bool *sawRunning = nullptr)
    {
        bool running = waitFor([&] { return tools().running().has_value() || tools().outcome().has_value(); }, 10000);
        if (sawRunning)
            *sawRunning = running;
        waitFor([&] { return !tools().running() && tools().outcome(); }, 300000);
        return tools().outcome() ? tools().outcome()->text.toStdString() : std::string("(no outcome)");
    }
    /* Unmounts whatever the application mounted of bsd and its partitions. */
    bool releaseMounts(const QString &bsd)
    {
        /* A mount may still be on its way (the takeover of a volume a tool
         * made or changed): each volume is unmounted once its work is done,
         * until none of the disk's is mounted, and none is taken over again. */
        return waitFor([&] {
            bool released = true;
            const QList<Drive> drives = app->model().drives(); /* unmounting changes the list */
            for (const Drive &d : drives) {
                if (d.info.bsdName != bsd && d.info.wholeBSDName != bsd)
                    continue;
                app->model().autoHandled().insert(d.info.bsdName);
                if (d.activity) {
                    released = false;
                } else if (d.mounter != Mounter::none) {
                    app->model().unmount(d.info.bsdName);
                    released = false;
                }
            }
            return released;
        }, 60000);
    }

    /* A 48 MiB NTFS volume with the label made at the image, plugged, the
     * window started and the volume mounted from its panel; the disk's name
     * and the mount point in the out parameters. */
    ::testing::AssertionResult plugMounted(const std::string &image, const std::string &label, QString *bsdOut,
                                           QString *mountOut)
    {
        MkntfsOptions options;
        options.size = 48ull << 20;
        options.label = label;
        if (!make_ntfs_image(image, options))
            return ::testing::AssertionFailure() << "mkntfs failed";
        lists = diskLists(tmp, "", "");
        const QString bsd = plug(image);
        if (bsd.isEmpty())
            return ::testing::AssertionFailure() << "losetup failed";
        if (auto r = startApp({bsd}); !r)
            return r;
        if (auto r = mountFromPanel(bsd); !r)
            return r;
        *bsdOut = bsd;
        *mountOut = *drive(bsd)->info.mountPath;
        return ::testing::AssertionSuccess();
    }
    /* Mounts the volume writable from its card's panel, as the user does,
     * then closes the panel. */
    ::testing::AssertionResult mountFromPanel(const QString &bsd)
    {
        const QString card = QStringLiteral("card_") + bsd;
        if (!waitFor([&] { return find(card) != nullptr && idle(bsd); }, 60000))
            return ::testing::AssertionFailure() << "the disk's card never showed";
        if (auto r = click(QStringLiteral("name"), card); !r)
            return r;
        QQuickItem *panel = nullptr;
        if (!waitFor([&] { return (panel = find(QStringLiteral("surface-") + bsd, QStringLiteral("drivePanel"))) != nullptr; },
                     10000))
            return ::testing::AssertionFailure() << "the drive panel did not open";
        waitFor([&] { return panel->property("appeared").toBool(); }, 5000);
        if (auto r = click(QStringLiteral("mountButton"), QStringLiteral("drivePanel")); !r)
            return r;
        if (!waitFor([&] { return idle(bsd) && drive(bsd)->mounter == Mounter::corvane && !drive(bsd)->mountedReadOnly; },
                     120000))
            return ::testing::AssertionFailure() << "the volume was not mounted writable: " << described(bsd);
        if (auto r = click(QStringLiteral("closeButton"), QStringLiteral("drivePanel")); !r)
            return r;
        if (!waitFor([&] { return find(QStringLiteral("surface-") + bsd, QStringLiteral("drivePanel")) == nullptr; }, 10000))
            return ::testing::AssertionFailure() << "the drive panel stayed open";
        return ::testing::AssertionSuccess();
    }

    /* Mounts the device through UDisks2 as the desktop's automounter does;
     * the mount point in *path. Mounts made so are let go at the end. */
    ::testing::AssertionResult systemMount(const std::string &device, std::string *path)
    {
        std::string out;
        /* udisksd knows the device once it has handled udev's word of it */
        bool answered = false;
        waitFor([&] {
            if (!answered) {
                settleUdev();
                out.clear();
                answered = run_command("udisksctl mount --no-user-interaction -b " + shell_quote(device) + " 2>&1", &out) == 0 ||
                           out.find("Error looking up object") == std::string::npos;
            }
            return answered;
        }, 30000);
        if (out.find("Mounted ") != 0)
            return ::testing::AssertionFailure() << "udisksctl mount " << device << ": " << out;
        const size_t at = out.find(" at ");
        if (at == std::string::npos)
            return ::testing::AssertionFailure() << "udisksctl named no mount point: " << out;
        *path = trimmed(out.substr(at + 4));
        if (!path->empty() && path->back() == '.')
            path->pop_back();
        systemMounts.push_back(*path);
        return ::testing::AssertionSuccess();
    }
    ::testing::AssertionResult systemUnmount(const std::string &device)
    {
        std::string out;
        if (run_command("udisksctl unmount --no-user-interaction -b " + shell_quote(device) + " 2>&1", &out) != 0)
            return ::testing::AssertionFailure() << "udisksctl unmount " << device << ": " << out;
        return ::testing::AssertionSuccess();
    }
    /* The journey of a stick pulled while corvanefs has it mounted
     * read-write, partitioned or not (app_journeys_drives_test.cpp). */
    void pulledWhileMounted(bool partitioned);
    /* A disk pulled out with a volume still mounted, as udev tells of it:
     * its devices go. A kernel mount keeps a loop device from going, so
     * the loop is only marked to go once the mount is let go
     * (releasePulled). */
    void pullMounted(size_t loopIndex)
    {
        const Loop &l = *loops.at(loopIndex);
        run_command("losetup -d " + shell_quote(l.device) + " 2>/dev/null");
        std::string parts;
        for (int n = 1; n <= 8; n++)
            if (access(l.part(n).c_str(), F_OK) == 0)
                parts += " " + shell_quote(l.part(n));
        run_command("udevadm trigger --action=remove" + parts + " " + shell_quote(l.device) + " 2>/dev/null");
        settleUdev();
    }
    /* The mount the pull left behind let go, and the loop device with it. */
    ::testing::AssertionResult releasePulled(size_t loopIndex, const std::string &mountPath)
    {
        Loop &l = *loops.at(loopIndex);
        run_command("umount -l " + shell_quote(mountPath) + " 2>/dev/null");
        if (!waitFor([&] { return run_command("losetup " + shell_quote(l.device) + " >/dev/null 2>&1") != 0; }, 60000))
            return ::testing::AssertionFailure() << "the loop device " << l.device << " stayed";
        l.device.clear(); /* its number may be another program's by now */
        settleUdev();
        return ::testing::AssertionSuccess();
    }
    /* What the drive list holds, for a failure's message. */
    std::string listedDisks()
    {
        std::string out;
        for (const DiskInfo &d : app->model().toolDisks())
            out += "\n  " + d.bsdName.toStdString() + " " + d.devicePath.toStdString() + " fs=" +
                   d.fileSystemType.toStdString() + " kind=" + d.volumeKind.toStdString() +
                   " mount=" + d.mountPath.value_or(QStringLiteral("-")).toStdString();
        return out + "\nmount table:\n" + readText("/proc/self/mountinfo");
    }

    /* Closes the tools window, opens the disk's card and ejects it from
     * its panel, as the user does; true once the loop device is gone with
     * the disk and the eject is listed clean. The loop's number is then
     * forgotten: it may be another program's by now. */
    ::testing::AssertionResult ejectFromPanel(const QString &bsd, size_t loopIndex = 0)
    {
        if (find(QStringLiteral("toolsView"))) {
            if (auto r = click(QStringLiteral("closeButton"), QStringLiteral("toolsLayer")); !r)
                return r;
            if (!waitFor([&] { return find(QStringLiteral("toolsView")) == nullptr; }, 10000))
                return ::testing::AssertionFailure() << "the tools window stayed open";
        }
        const QString card = QStringLiteral("card_") + bsd;
        QQuickItem *panel = nullptr;
        /* a click while the tools window still fades out may not reach the card */
        for (int attempt = 0; attempt < 3 && !panel; attempt++) {
            if (auto r = click(QStringLiteral("name"), card); !r)
                return r;
            waitFor([&] { return (panel = find(QStringLiteral("surface-") + bsd, QStringLiteral("drivePanel"))) != nullptr; },
                    10000);
        }
        if (!panel)
            return ::testing::AssertionFailure() << "the drive panel did not open";
        waitFor([&] { return panel->property("appeared").toBool(); }, 5000);
        const int before = int(app->model().ejected().size());
        if (auto r = click(QStringLiteral("ejectButton"), QStringLiteral("drivePanel")); !r)
            return r;
        if (!loopGone(loopIndex, 120000))
            return ::testing::AssertionFailure() << "the loop device stayed: " << described(bsd);
        if (!waitFor([&] { return int(app->model().ejected().size()) > before; }, 60000))
            return ::testing::AssertionFailure() << "the eject was not listed";
        if (!app->model().ejected().last().clean)
            return ::testing::AssertionFailure() << "the eject was not clean";
        return ::testing::AssertionSuccess();
    }

    /* Plugs a blank 160 MiB disk (its table left unread by udev with
     * lockTable) and formats it whole as NTFS "Photos" from the format pane,
     * confirmed; the disk's name afterwards in *diskOut, the pane in *paneOut. */
    void formatWholeDisk(bool lockTable, QString *diskOut, QQuickItem **paneOut)
    {
        const std::string image = tmp.file("format.img");
        ASSERT_EQ(0, run_command("truncate -s 160M " + shell_quote(image)));
        lists = diskLists(tmp, "", "");
        const QString bsd = plug(image, lockTable);
        ASSERT_FALSE(bsd.isEmpty()) << "losetup failed";
        const QString s1 = bsd + QStringLiteral("s1"), s2 = bsd + QStringLiteral("s2");
        ASSERT_TRUE(startApp({s1, s2}));
        ASSERT_TRUE(openTool(QStringLiteral("format"), QStringLiteral("formatPane")));
        QQuickItem *format = pane(QStringLiteral("formatPane"));
        ASSERT_TRUE(waitFor([&] {
            format->setProperty("diskID", bsd);
            return format->property("selectedDisk").isValid() && !format->property("selectedDisk").isNull();
        })) << "the disk never reached the format pane";

        ASSERT_TRUE(click(QStringLiteral("chip_ntfs"), QStringLiteral("formatPane")));
        format->setProperty("label", QStringLiteral("Photos"));
        ASSERT_TRUE(clickToConfirm(QStringLiteral("eraseButton"), QStringLiteral("formatPane")));
        EXPECT_FALSE(tools().running()) << "nothing starts before the confirmation";
        ASSERT_TRUE(click(QStringLiteral("confirmAction")));
        EXPECT_EQ("“Photos” is ready, formatted as NTFS.", runToEnd()) << helper->log();
        /* a new partition table may have the kernel number the disk anew */
        const QString disk = QString::fromStdString(disk_name_of_kernel(lists, loop().kernel()));
        ASSERT_FALSE(disk.isEmpty());
        ASSERT_TRUE(releaseMounts(disk)) << problem(disk + QStringLiteral("s1"));
        ASSERT_TRUE(waitFor([&] {
            settlePartitions(loop().device);
            return access(loop().part(1).c_str(), F_OK) == 0;
        }, 30000)) << "the kernel lists the partition";
        EXPECT_TRUE(judged(loop().part(1)));
        EXPECT_EQ(0, run_command("ntfslabel " + shell_quote(loop().part(1)) + " | grep -qx Photos"));
        *diskOut = disk;
        *paneOut = format;
    }

    English en;
    TempDir tmp;
    QList<QByteArray> oldEnv;
    disks_config lists;
    std::vector<std::unique_ptr<Loop>> loops;
    std::vector<std::string> systemMounts;
    std::unique_ptr<RealHelper> helper;
    MemoryHelperService service;
    /* startApp: the application finds the test's helper through the
     * helper's configuration file, as installed, rather than being told
     * its socket over a twin of the service */
    bool helperFromConfiguration = false;
    MemoryUserAuthority authority;
    /* who confirms the user is there (null: polkit's check) */
    UserPresence *presenceCheck = nullptr;
    std::unique_ptr<AppWiring> app;
    QQuickWindow *window = nullptr;
};

} // namespace journeys
