/*
 * The real application's main window under Xvfb: an NTFS volume on a loop
 * device, served by corvanefs, shows as a card in the drive grid; once it
 * is unmounted and its loop device detached, its card goes and, with no
 * other NTFS drive listed, the empty state takes the grid's place. The
 * window is read through the application's probe file (CORVANE_UI_PROBE).
 */
#include "app_test_support.h"
#include "image.h"
#include "ntfs_image.h"
#include "real_stack.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>

#include <csignal>
#include <sstream>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const std::string kBin = std::string(CORVANE_BINARY_DIR) + "/bin";
constexpr char kLabel[] = "WinGrid"; /* no other test names a volume so */

class RealWindow : public RealStackTest<RealWindow> {
public:
    static std::string missing()
    {
        if (geteuid() != 0)
            return "loop devices need root";
        if (!have_ntfs_tools())
            return "the ntfs-3g tools are missing";
        if (find_tool("losetup").empty() || find_tool("udevadm").empty() || find_tool("xvfb-run").empty())
            return "losetup, udev or xvfb-run is missing";
        if (access((kBin + "/CorvanePro").c_str(), X_OK) != 0 || access((kBin + "/corvanefs").c_str(), X_OK) != 0)
            return "the application or corvanefs was not built";
        if (!have_fuse())
            return "FUSE mounts do not work here";
        return {};
    }

protected:
    void SetUp() override
    {
        if (!started_)
            GTEST_SKIP() << why_;
        for (const char *d : {"home", "config", "run", "run/corvane", "mnt"})
            mkdir(tmp.file(d).c_str(), 0700);
        probe = QString::fromStdString(tmp.file("probe.json"));
    }
    void TearDown() override
    {
        stopHost();
        if (app.state() != QProcess::NotRunning) {
            const pid_t pid = static_cast<pid_t>(std::stol("0" + trimmed(readText(tmp.file("app.pid")))));
            if (pid > 0)
                ::kill(pid, SIGTERM); /* quits as the session's end does */
            if (!app.waitForFinished(60000)) {
                app.kill();
                app.waitForFinished(10000);
            }
        }
        detachLoop(loop);
    }

    void startApp()
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", QString::fromStdString(tmp.file("home")));
        env.insert("XDG_CONFIG_HOME", QString::fromStdString(tmp.file("config")));
        env.insert("XDG_RUNTIME_DIR", QString::fromStdString(tmp.file("run")));
        env.insert("CORVANE_UI_PROBE", probe);
        env.insert("LIBGL_ALWAYS_SOFTWARE", "1");
        env.insert("QT_QPA_PLATFORM", "xcb");
        env.insert("ASAN_OPTIONS", "detect_leaks=0");
        env.remove("DBUS_SESSION_BUS_ADDRESS");
        app.setProcessEnvironment(env);
        app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        /* the application's own id, so that it is asked to quit, not the
         * wrapper; the display, for a second start and for the window's
         * messages */
        app.start("xvfb-run", {"-a", "-s", "-screen 0 1280x1024x24 -ac", "sh", "-c",
                               "echo $$ > \"$0\"; echo \"$DISPLAY\" > \"$0.display\"; exec \"$1\"",
                               QString::fromStdString(tmp.file("app.pid")), QString::fromStdString(kBin + "/CorvanePro")});
    }
    std::string display() const { return trimmed(readText(tmp.file("app.pid.display"))); }

    /* What a window manager tells the main window, sent on the test's X
     * server (which has no window manager, and no tray): "close" asks it to
     * close (WM_DELETE_WINDOW), "iconify" marks it minimised (WM_STATE). */
    ::testing::AssertionResult tellWindow(const std::string &what) const
    {
        std::string tree;
        run_command("DISPLAY=" + shell_quote(display()) + " xwininfo -root -tree 2>&1", &tree);
        /* the main window: the application's, at its default size */
        std::string id;
        std::istringstream lines(tree);
        for (std::string line; std::getline(lines, line);)
            if (line.find("(\"CorvanePro\"") != std::string::npos && line.find(" 1000x680+") != std::string::npos) {
                const size_t at = line.find("0x");
                id = line.substr(at, line.find(' ', at) - at);
            }
        if (id.empty())
            return ::testing::AssertionFailure() << "no main window on " << display() << ":\n" << tree;
        const std::string script = R"(
import ctypes, sys
x = ctypes.cdll.LoadLibrary("libX11.so.6")
x.XOpenDisplay.restype = ctypes.c_void_p
x.XOpenDisplay.argtypes = [ctypes.c_char_p]
x.XInternAtom.restype = ctypes.c_ulong
x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
x.XChangeProperty.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_int,
                              ctypes.c_int, ctypes.c_void_p, ctypes.c_int]
x.XFlush.argtypes = [ctypes.c_void_p]
class ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]
class Event(ctypes.Union):
    _fields_ = [("xclient", ClientMessage), ("pad", ctypes.c_long * 24)]
d = x.XOpenDisplay(None)
if not d:
    sys.exit(2)
w = int(sys.argv[2], 16)
if sys.argv[1] == "close":
    e = Event()
    e.xclient.type = 33
    e.xclient.window = w
    e.xclient.message_type = x.XInternAtom(d, b"WM_PROTOCOLS", 0)
    e.xclient.format = 32
    e.xclient.data[0] = x.XInternAtom(d, b"WM_DELETE_WINDOW", 0)
    x.XSendEvent(d, w, 0, 0, ctypes.byref(e))
else:
    state = x.XInternAtom(d, b"WM_STATE", 0)
    value = (ctypes.c_long * 2)(3, 0)
    x.XChangeProperty(d, w, state, state, 32, 0, value, 2)
x.XFlush(d)
)";
        putText(tmp.file("tell.py"), script);
        std::string out;
        if (run_command("DISPLAY=" + shell_quote(display()) + " python3 " + shell_quote(tmp.file("tell.py")) + " " + what +
                            " " + id + " 2>&1",
                        &out) != 0)
            return ::testing::AssertionFailure() << "python3 could not reach the window: " << out;
        return ::testing::AssertionSuccess();
    }
    bool windowShows(const QJsonObject &w) const { return w.value("window").toObject().value("visible").toBool(); }
    bool windowMinimized(const QJsonObject &w) const { return w.value("window").toObject().value("minimized").toBool(); }

    /* The window as the application last wrote it. */
    QJsonObject window() const
    {
        QFile f(probe);
        if (!f.open(QIODevice::ReadOnly))
            return {};
        return QJsonDocument::fromJson(f.readAll()).object();
    }
    /* The drive the application lists for our loop device, "" for none. */
    /* Our volume: on our loop device and named as we made it. Tests run side
     * by side, and once we let the loop device go another may take it. */
    QString ourDrive(const QJsonObject &w, const QString &mounter = QString()) const
    {
        for (const QJsonValue &d : w.value("drives").toArray())
            if (d.toObject().value("device").toString() == QString::fromStdString(loop) &&
                d.toObject().value("volumeName").toString() == QLatin1String(kLabel) &&
                (mounter.isEmpty() || d.toObject().value("mounter").toString() == mounter))
                return d.toObject().value("bsdName").toString();
        return QString();
    }
    /* Who still has our loop device: its mounts and the processes holding
     * it (a detach waits for the last of them). */
    std::string holders() const
    {
        std::string out;
        run_command("losetup -l " + shell_quote(loop) + "; grep -F " + shell_quote(" " + loop + " ") +
                        " /proc/self/mountinfo; fuser -v " + shell_quote(loop) + " 2>&1",
                    &out);
        return out;
    }
    bool listed(const QJsonObject &w, const QString &bsd) const
    {
        for (const QJsonValue &d : w.value("drives").toArray())
            if (d.toObject().value("bsdName").toString() == bsd)
                return true;
        return false;
    }
    bool shows(const QJsonObject &w, const QString &item) const
    {
        return w.value("items").toObject().value(item).toBool();
    }

    void startHost(const std::string &name)
    {
        host = fork();
        if (host == 0) {
            setenv("XDG_RUNTIME_DIR", tmp.file("run").c_str(), 1);
            setenv("XDG_CONFIG_HOME", tmp.file("config").c_str(), 1);
            int log = open(tmp.file("host.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(log, 1);
            dup2(log, 2);
            const std::string program = kBin + "/corvanefs";
            execl(program.c_str(), program.c_str(), "-f", "--name", name.c_str(), loop.c_str(),
                  tmp.file("mnt").c_str(), static_cast<char *>(nullptr));
            _exit(127);
        }
    }
    bool stopHost()
    {
        if (host <= 0)
            return true;
        bool unmounted = !is_mounted(tmp.file("mnt")) || unmount_fuse(tmp.file("mnt"));
        bool exited = wait_child(host, 60000, nullptr);
        host = -1;
        return unmounted && exited;
    }

    TempDir tmp;
    QString probe;
    QProcess app;
    std::string loop;
    pid_t host = -1;
};

TEST_F(RealWindow, AVolumeServedByCorvanefsShowsInTheGridAndDetachingItShowsTheEmptyState)
{
    MkntfsOptions o;
    o.size = 32ull << 20;
    o.label = kLabel;
    const std::string image = tmp.file("grid.img");
    ASSERT_TRUE(make_ntfs_image(image, o)) << "mkntfs failed";

    startApp();
    ASSERT_TRUE(app.waitForStarted(30000));
    ASSERT_TRUE(spinUntil([&] { return !window().isEmpty(); }, 120000)) << "the window never wrote its probe";
    /* the window's first frame, then a frame of its view with the backdrop
     * under it */
    ASSERT_TRUE(spinUntil([&] { return window().value("viewFrame").isString(); }, 120000))
        << "the window never drew its view";
    QJsonObject shown = window();
    EXPECT_LE(shown.value("firstFrame").toString().toLongLong(), shown.value("viewFrame").toString().toLongLong());
    EXPECT_TRUE(shows(shown, "rootView") && shows(shown, "aurora") && shows(shown, "emptyState"));

    loop = attachLoop(image);
    ASSERT_FALSE(loop.empty()) << "losetup could not attach the image";
    run_command("udevadm settle -t 30");
    QString bsd;
    ASSERT_TRUE(spinUntil([&] { return !(bsd = ourDrive(window())).isEmpty(); }, 120000))
        << "the loop volume never reached the drive list";

    startHost(bsd.toStdString());
    ASSERT_TRUE(spinUntil([&] {
        QJsonObject w = window();
        return ourDrive(w, "corvane") == bsd && shows(w, "card_" + bsd) && shows(w, "driveArea") &&
               !shows(w, "emptyState");
    }, 120000)) << "the mounted volume's card never showed in the grid: " << readText(tmp.file("host.log"));
    EXPECT_TRUE(is_mounted(tmp.file("mnt")));

    ASSERT_TRUE(stopHost());
    ASSERT_EQ(0, run_command("losetup -d " + shell_quote(loop)));
    run_command("udevadm settle -t 30");
    QJsonObject w;
    ASSERT_TRUE(spinUntil([&] {
        w = window();
        /* a card of that name may be another test's volume on the same loop device */
        return ourDrive(w).isEmpty() && (!shows(w, "card_" + bsd) || listed(w, bsd));
    }, 120000)) << "the detached volume's card stayed: "
                 << QJsonDocument(w.value("drives").toArray()).toJson(QJsonDocument::Compact).toStdString()
                 << (shows(w, "card_" + bsd) ? ", its card shows" : ", no card of its name") << "; " << holders();
    loop.clear();
    /* other test programs' volumes may be listed meanwhile; with none, the
     * empty state shows in place of the grid */
    ASSERT_TRUE(spinUntil([&] {
        w = window();
        const bool none = w.value("drives").toArray().isEmpty();
        return shows(w, "emptyState") == none && shows(w, "driveArea") == !none;
    }, 30000)) << QJsonDocument(w).toJson().toStdString();
    if (w.value("drives").toArray().isEmpty()) {
        EXPECT_TRUE(shows(w, "emptyState"));
    }
}

/* The window's endless decorations (the backdrop's drift, the empty
 * state's rings and floating drive, the top bar's pulse, the dock's
 * breathing) tick only while the window is on screen: minimised, or wholly
 * covered by another window, none of their clocks runs; back on screen
 * they run again. */
TEST_F(RealWindow, DecorationsRestWhileTheWindowIsMinimisedOrCovered)
{
    if (find_tool("xwininfo").empty() || find_tool("python3").empty())
        GTEST_SKIP() << "xwininfo or python3 is missing";
    auto tickers = [&] { return window().value("tickers").toInt(-1); };
    auto covered = [&] { return window().value("window").toObject().value("covered").toBool(); };
    startApp();
    ASSERT_TRUE(app.waitForStarted(30000));
    ASSERT_TRUE(spinUntil([&] { return windowShows(window()) && tickers() > 0; }, 120000))
        << "the window's decorations never ran: " << QJsonDocument(window()).toJson().toStdString();

    ASSERT_TRUE(tellWindow("iconify"));
    EXPECT_TRUE(spinUntil([&] { return windowMinimized(window()) && tickers() == 0; }, 30000))
        << "decorations still tick in the minimised window: " << tickers();

    /* brought back (a second start raises it): they run again */
    QProcess second;
    QProcessEnvironment env = app.processEnvironment();
    env.insert("DISPLAY", QString::fromStdString(display()));
    env.remove("CORVANE_UI_PROBE");
    second.setProcessEnvironment(env);
    second.start(QString::fromStdString(kBin + "/CorvanePro"), {});
    ASSERT_TRUE(second.waitForFinished(120000));
    ASSERT_TRUE(spinUntil([&] { return !windowMinimized(window()) && tickers() > 0; }, 30000))
        << "the decorations did not run again once the window came back";

    /* another window over the whole screen, then gone */
    putText(tmp.file("cover.py"), R"(
import ctypes, sys
x = ctypes.cdll.LoadLibrary("libX11.so.6")
x.XOpenDisplay.restype = ctypes.c_void_p
x.XOpenDisplay.argtypes = [ctypes.c_char_p]
x.XDefaultRootWindow.restype = ctypes.c_ulong
x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x.XCreateSimpleWindow.restype = ctypes.c_ulong
x.XCreateSimpleWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                  ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_ulong]
x.XMapRaised.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
x.XFlush.argtypes = [ctypes.c_void_p]
d = x.XOpenDisplay(None)
if not d:
    sys.exit(2)
x.XMapRaised(d, x.XCreateSimpleWindow(d, x.XDefaultRootWindow(d), 0, 0, 1280, 1024, 0, 0, 0))
x.XFlush(d)
sys.stdin.read()
)");
    QProcess cover;
    QProcessEnvironment coverEnv = QProcessEnvironment::systemEnvironment();
    coverEnv.insert("DISPLAY", QString::fromStdString(display()));
    cover.setProcessEnvironment(coverEnv);
    cover.setProcessChannelMode(QProcess::ForwardedChannels);
    cover.start("python3", {QString::fromStdString(tmp.file("cover.py"))});
    ASSERT_TRUE(cover.waitForStarted(30000));
    EXPECT_TRUE(spinUntil([&] { return covered() && tickers() == 0; }, 30000))
        << "decorations still tick in the covered window: " << tickers() << (covered() ? "" : ", never seen covered");
    cover.closeWriteChannel();
    EXPECT_TRUE(cover.waitForFinished(30000));
    EXPECT_TRUE(spinUntil([&] { return !covered() && tickers() > 0; }, 30000))
        << "the decorations did not run again once the window was uncovered";
}

/* A desktop without a tray (stock GNOME; here an X server with no window
 * manager and no tray): the tray icon is on by default, yet the window
 * never hides where nobody could get it back. Minimised it stays a
 * minimised window; a second start brings it up; closing it quits. */
TEST_F(RealWindow, WithoutATrayTheWindowMinimisesAndClosingItQuits)
{
    if (find_tool("xwininfo").empty() || find_tool("python3").empty())
        GTEST_SKIP() << "xwininfo or python3 is missing";
    startApp();
    ASSERT_TRUE(app.waitForStarted(30000));
    ASSERT_TRUE(spinUntil([&] { return windowShows(window()); }, 120000)) << "the window never showed";

    /* minimised as a window manager does it: not hidden into a tray */
    ASSERT_TRUE(tellWindow("iconify"));
    ASSERT_TRUE(spinUntil([&] { return windowMinimized(window()) || !windowShows(window()); }, 30000))
        << "the window never took the minimised state";
    /* some writes of the probe later, it still is a (minimised) window;
     * each write puts a new file in the old one's place, so a write shows
     * as another file even where what it holds has not changed */
    const auto probeFile = [&] {
        struct stat st;
        return ::stat(tmp.file("probe.json").c_str(), &st) == 0 ? st.st_ino : ino_t(0);
    };
    for (int i = 0; i < 5; i++) {
        const ino_t before = probeFile();
        spinUntil([&] { return probeFile() != before; }, 5000);
    }
    EXPECT_TRUE(windowShows(window())) << "the window hid into a tray that is not there";

    /* a second start hands over to the first, which comes up */
    QProcess second;
    QProcessEnvironment env = app.processEnvironment();
    env.insert("DISPLAY", QString::fromStdString(display()));
    env.remove("CORVANE_UI_PROBE");
    second.setProcessEnvironment(env);
    second.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    second.start(QString::fromStdString(kBin + "/CorvanePro"), {});
    ASSERT_TRUE(second.waitForFinished(120000)) << "the second start did not end";
    EXPECT_EQ(0, second.exitCode());
    EXPECT_TRUE(spinUntil([&] {
        const QJsonObject w = window();
        return windowShows(w) && !windowMinimized(w);
    }, 30000)) << "the second start did not bring the window up";
    EXPECT_EQ(QProcess::Running, app.state()) << "the second start took the first one's place";

    /* closed: the application quits */
    ASSERT_TRUE(tellWindow("close"));
    EXPECT_TRUE(app.waitForFinished(120000)) << "closing the window left the application running";
    EXPECT_EQ(QProcess::NormalExit, app.exitStatus());
    EXPECT_EQ(0, app.exitCode());
}

} // namespace
