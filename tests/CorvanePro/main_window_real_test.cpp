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
        if (!loop.empty())
            run_command("losetup -d " + shell_quote(loop) + " 2>/dev/null");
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
        /* the application's own id, so that it is asked to quit, not the wrapper */
        app.start("xvfb-run", {"-a", "-s", "-screen 0 1280x1024x24", "sh", "-c", "echo $$ > \"$0\"; exec \"$1\"",
                               QString::fromStdString(tmp.file("app.pid")), QString::fromStdString(kBin + "/CorvanePro")});
    }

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

    std::string out;
    ASSERT_EQ(0, run_command("losetup -f --show " + shell_quote(image), &out));
    loop = out.substr(0, out.find('\n'));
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

} // namespace
