/*
 * The set-up wizard on screen on a machine where the helper is not
 * running and no systemd runs: its disk-access step's button starts the
 * real helper directly through pkexec (the documented direct start, with
 * a configuration of the test's own), the page turns to "done" once the
 * helper listens, and a check of an NTFS volume on a loop device then
 * goes through that helper.
 *
 * The wizard is the application's own QML (CorvanePro.Shell) in a
 * QQuickView; clicks go through QTest at the items found by objectName.
 * The helper started here is stopped by its process id, read from its
 * socket (SO_PEERCRED).
 */
#include "app_objects.h"
#include "app_test_support.h"
#include "image.h"
#include "ntfs_image.h"
#include "real_stack.h"
#include "setup_assistant.h"

#include <gtest/gtest.h>

#include <QFileInfo>
#include <QGuiApplication>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include <csignal>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "view_modules.h"
#include "memory_settings_store.h"

// Builds a whole helper set-up inside a temporary folder and walks the wizard through it with
// mouse clicks. The test makes the image, loop device, lists and configuration first, then the
// objects from the process runner up to SetupAssistant, and last the view that shows them. One
// socket path ties it together: it is written to the configuration and given to the service, the
// channel and the assistant. The fixture keeps that path too, since TearDown finds the process to
// stop by asking who listens there.
QString testProgram()
{
    return QCoreApplication::applicationFilePath();
}

namespace {

// Used both to start the helper and, near the end of the test, to check through /proc that the
// process answering on the socket runs this very file.
const QString kVeskal = QStringLiteral(CORVANE_BINARY_DIR "/bin/veskal");

// Holds a loop device for as long as the object lives. It is a local of the test body while the
// image lies in the fixture's folder, so the device is detached before that folder goes.
struct Loop {
    std::string device;
    explicit Loop(const std::string &image) : device(attachLoop(image)) {}
    ~Loop() { detachLoop(device); }
};

/* The process listening on a Unix socket, 0 when none answers. */
pid_t listenerOf(const std::string &path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return 0;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), std::min(path.size() + 1, sizeof addr.sun_path));
    pid_t pid = 0;
    // A socket file with nobody listening refuses the connection, which leaves pid at 0, just like
    // a path that does not exist.
    if (::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0) {
        ucred cred{};
        socklen_t len = sizeof cred;
        // On the connecting side of a Unix stream socket these are the credentials taken when the
        // other end called listen(), so the pid is the listener's without a byte being exchanged.
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0)
            pid = cred.pid;
    }
    ::close(fd);
    return pid;
}

class SetupReal : public RealStackTest<SetupReal> {
public:
    // Names the first requirement that is not met; an empty string means that nothing is missing.
    static std::string missing()
    {
        if (geteuid() != 0)
            return "the helper and loop devices need root";
        if (!have_ntfs_tools())
            return "the ntfs-3g tools are missing";
        if (find_tool("losetup").empty() || access("/usr/bin/pkexec", X_OK) != 0)
            return "losetup or pkexec is missing";
        if (!QFileInfo(kVeskal).isExecutable())
            return "veskal was not built";
        return {};
    }

protected:
    void SetUp() override
    {
        if (!started_)
            GTEST_SKIP() << why_;
    }
    // Runs after a skip and after a failed ASSERT as well. An empty socket then means the body
    // never got as far as choosing a path, so there is no helper to look for.
    void TearDown() override
    {
        /* the helper this test started, found by its socket */
        if (!socket.empty()) {
            // The test for pid > 0 matters: kill() with 0 would signal this program's own process
            // group.
            if (const pid_t pid = listenerOf(socket); pid > 0)
                ::kill(pid, SIGTERM);
            // Waits for the socket to disappear, for up to 60 seconds, while the folder holding it
            // still exists. When no helper ever ran there is no socket and the wait ends at once.
            spinUntil([&] { return access(socket.c_str(), F_OK) != 0; }, 60000);
        }
    }

    TempDir tmp;
    std::string socket;
};

// Searches the QObject tree below root, which must not be null, and finds hidden items too.
// Whether an item can be seen is for the caller to check.
QQuickItem *named(QQuickItem *root, const char *name)
{
    return root->findChild<QQuickItem *>(QString::fromLatin1(name));
}

// True says only that the click was sent, not that anything reacted to it, so callers wait for the
// effect afterwards.
bool click(QQuickView &view, QQuickItem *item)
{
    if (!item || !item->isVisible() || !item->isEnabled())
        return false;
    const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    QTest::mouseClick(&view, Qt::LeftButton, Qt::NoModifier, centre.toPoint());
    return true;
}

TEST_F(SetupReal, TheWizardStartsTheHelperDirectlyAndACheckGoesThroughIt)
{
    English english;
    const std::string image = tmp.file("vol.img");
    MkntfsOptions options;
    options.size = 16ull << 20;
    options.label = "SETUP";
    ASSERT_TRUE(make_ntfs_image(image, options)) << "mkntfs failed";
    Loop loop(image);
    ASSERT_FALSE(loop.device.empty()) << "no loop device";

    /* the helper's world: its configuration, lists and socket in the test's folder */
    socket = tmp.file("helper.sock");
    // Gives the loop device the name disk7; the check at the end asks for it as /dev/rdisk7.
    const disks_config lists = diskLists(tmp, "disk7 " + loop.device + "\n", loop.device + "\n");
    // The temp-root written below ends in run-%u; the test runs as user 0, hence run-0.
    mkdir(tmp.file("run-0").c_str(), 0700);
    ASSERT_TRUE(putText(tmp.file("helper.conf"),
                        "socket = " + socket + "\napp-binary = " + testProgram().toStdString() + "\napp-group = root\n" +
                            "temp-root = " + tmp.path() + "/run-%u\nnames-list = " + lists.names_file +
                            "\nexternal-list = " + lists.external_file + "\n"));
    // Sets the mode outright, so that the umask of the run has no say in it.
    chmod(tmp.file("helper.conf").c_str(), 0644);
    // With a socket already there, its presence later would prove nothing about the button.
    ASSERT_NE(0, access(socket.c_str(), F_OK)) << "no helper runs yet";

    QtProcessRunner processes;
    SystemdHelperService::Paths paths;
    // This folder is never created, which is how the service is told that no systemd runs;
    // serviceManager() is expected to be false below.
    paths.runtimeFolder = QString::fromStdString(tmp.file("no-systemd"));
    paths.helper = kVeskal;
    paths.config = QString::fromStdString(tmp.file("helper.conf"));
    paths.socket = QString::fromStdString(socket);
    SystemdHelperService service(processes, paths);
    SocketHelperChannel channel(QString::fromStdString(socket));
    MemorySettingsStore defaults;
    HelperClient client(channel, service, defaults, systemClock(), QStringLiteral("/x"));
    SetupAssistant::Options o;
    o.socket = QString::fromStdString(socket);
    o.helperProgram = kVeskal;
    o.helperConfig = QString::fromStdString(tmp.file("helper.conf"));
    SetupAssistant assistant(client, service, defaults, o);
    EXPECT_FALSE(assistant.serviceManager());
    EXPECT_EQ(QStringLiteral("root"), assistant.helperGroup());
    await(assistant.refreshHelperTask());
    ASSERT_EQ(QStringLiteral("not registered"), assistant.helperState());

    const std::string qml = tmp.file("wizard.qml");
    ASSERT_TRUE(putText(qml, "import QtQuick\nimport CorvanePro.Core\nimport CorvanePro.Shell\n"
                             "SetupWizard { width: 1000; height: 680; setup: SetupAssistant\n"
                             "  model: QtObject { property string extensionState: \"enabled\"; function checkExtension() {} }\n"
                             "  settings: QtObject { property bool notifyOnMount: true; property bool notifyOnEject: true;"
                             " property bool launchAtLogin: false } }\n"));
    // Declared after the assistant and therefore destroyed before it, so no binding outlives the
    // object it reads.
    QQuickView view;
    view.engine()->addImportPath(QStringLiteral("qrc:/corvane/qml"));
    AppObjects::setDisplayName(*view.engine(), QStringLiteral("Corvane Lumbra"));
    // Must come before setSource(): the wizard's QML names SetupAssistant and resolves it while
    // loading.
    AppObjects::provide<SetupAssistant>(*view.engine(), &assistant);
    view.setSource(QUrl::fromLocalFile(QString::fromStdString(qml)));
    auto *wizard = view.rootObject();
    ASSERT_TRUE(wizard) << "the wizard did not load";
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));

    /* forward twice: welcome, extension, disk access */
    auto current = [&] {
        // Looks the page up afresh at each call and answers an empty string when there is none, so
        // a comparison simply fails in the middle of a change of page.
        QQuickItem *area = named(wizard, "stepArea");
        auto *page = area ? area->property("currentItem").value<QQuickItem *>() : nullptr;
        return page ? page->objectName() : QString();
    };
    for (const char *page : {"extensionStep", "diskAccessStep"}) {
        ASSERT_TRUE(click(view, named(wizard, "forwardButton")));
        ASSERT_TRUE(spinUntil([&] {
            return current() == QLatin1String(page) && !named(wizard, "stepArea")->property("busy").toBool();
        }, 10000)) << page;
    }
    QQuickItem *diskPage = named(wizard, "stepArea")->property("currentItem").value<QQuickItem *>();
    ASSERT_TRUE(spinUntil([&] {
        QQuickItem *b = named(diskPage, "setUpHelperButton");
        return b && b->isVisible() && b->isEnabled();
    }, 10000));
    /* a sliding page takes no clicks: wait until it has come to rest */
    ASSERT_TRUE(spinUntil([&] { return !named(wizard, "stepArea")->property("busy").toBool(); }, 10000));
    ASSERT_TRUE(click(view, named(diskPage, "setUpHelperButton")));
    // Either state will do, because a quick set-up may be over between two looks.
    ASSERT_TRUE(spinUntil([&] { return assistant.settingUpHelper() || assistant.helperEnabled(); }, 10000))
        << "the button did not set the helper up";

    ASSERT_TRUE(spinUntil([&] { return assistant.helperEnabled(); }, 60000))
        << "the helper never listened: " << assistant.helperState().toStdString() << " · "
        << assistant.helperProblem().toStdString() << "; socket there: " << (access(socket.c_str(), F_OK) == 0);
    EXPECT_TRUE(assistant.diskAccess());
    ASSERT_TRUE(spinUntil([&] { return named(diskPage, "diskAccessStatus")->property("done").toBool(); }, 10000));
    EXPECT_FALSE(named(diskPage, "setUpHelperButton")->isVisible());
    EXPECT_EQ(QStringLiteral("Helper: enabled"), named(diskPage, "helperStatus")->property("text").toString());

    /* the helper runs as root, started through pkexec */
    struct stat st;
    // lstat() looks at the socket's own entry and follows no link, so the owner is that of whoever
    // created it.
    ASSERT_EQ(0, lstat(socket.c_str(), &st));
    EXPECT_EQ(0u, st.st_uid);
    const pid_t helperPid = listenerOf(socket);
    ASSERT_GT(helperPid, 0);
    EXPECT_EQ(kVeskal.toStdString(), QFileInfo(QStringLiteral("/proc/%1/exe").arg(helperPid)).symLinkTarget().toStdString());

    CommandResult r = await(client.send({QStringLiteral("/dev/rdisk7"), QStringLiteral("check")}));
    EXPECT_EQ(0, r.status) << r.error.toStdString();
    EXPECT_TRUE(r.output.contains(QStringLiteral("records read:"))) << r.output.toStdString();
}

} // namespace

int main(int argc, char **argv)
{
    // Must exist before the test body runs: testProgram() asks it for the program's path, and the
    // view needs it.
    QGuiApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
