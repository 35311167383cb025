/*
 * The tools window on screen against the real tools controller, the real
 * helper service and loop devices: a defragmentation started from its pane
 * shows the cluster map and ends with the defragmenter's summary; a whole-
 * disk wipe with read-back, confirmed in its dialog, runs to its verified
 * end, leaves the disk zeroed and offers to format it.
 *
 * The window is the application's own QML (CorvanePro.Tools) in a
 * QQuickView; clicks go through QTest at the items found by objectName.
 * The drive list is given to the view as the drive model publishes it.
 */
#include "app_objects.h"
#include "app_test_support.h"
#include "real_stack.h"
#include "image.h"
#include "ntfs.h"
#include "ntfs_image.h"
#include "test_devices.h"
#include "command_runner.h"
#include "helper_client.h"
#include "tool_center.h"
#include "tool_drives.h"
#include "tools/defrag_runs.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QRegularExpression>
#include <QTest>
#include <QUrl>
#include <QtQml/qqmlextensionplugin.h>

#include <fcntl.h>
#include <random>
#include <unistd.h>

#include "view_modules.h"
#include "memory_helper_service.h"
#include "memory_process_runner.h"
#include "memory_settings_store.h"
#include "memory_tool_drives.h"
#include "memory_user_authority.h"

// Runs two tools from click to result and compares what the controller reports, what the window
// shows and, for the wipe, what the device holds. Stack joins a ToolCenter to the RealHelper's
// socket, and Window loads the tools view over that controller. Each test makes the image, loop
// device, helper, Stack and Window in that order, so that they are torn down in reverse. The
// disk's name has to agree in the helper's lists, in the Stack's drives and in the items given to
// the view. Tests then poll through runUntil(), which keeps events flowing, and main() turns QML
// warnings into a failed run.
QString testProgram()
{
    return QCoreApplication::applicationFilePath();
}

namespace {

// Made after the temporary folder and before the helper, Stack and Window, so it is detached once
// those three are gone and while the image file still exists.
struct Loop {
    std::string device;
    explicit Loop(const std::string &image) : device(attachLoop(image)) {}
    ~Loop() { detachLoop(device); }
};


// Walks the visual tree depth first and returns visible items only. A null result therefore means
// absent or hidden, which the tests use to assert that something is not shown.
QQuickItem *itemNamed(QQuickItem *root, const QString &name)
{
    if (!root)
        return nullptr;
    // A hidden item of the right name does not end the search; its children and the items after it
    // are still looked at.
    if (root->objectName() == name && root->isVisible())
        return root;
    for (QQuickItem *child : root->childItems())
        if (QQuickItem *found = itemNamed(child, name))
            return found;
    return nullptr;
}

/* The window with the tools view over the real controller. */
struct Window {
    QQuickView view;
    QQuickItem *tools = nullptr;

    Window(ToolCenter &center, const QVariantList &drives, const QVariantList &disks, const QString &tool)
    {
        view.engine()->addImportPath(QStringLiteral("qrc:/corvane/qml"));
        QQmlContext *context = view.engine()->rootContext();
        AppObjects::setDisplayName(*view.engine(), QStringLiteral("Corvane Lumbra"));
        AppObjects::provide<ToolCenter>(*view.engine(), &center);
        // The three test properties must be in the context before the component is created, since
        // the QML below reads them by name.
        context->setContextProperty(QStringLiteral("testDrives"), drives);
        context->setContextProperty(QStringLiteral("testDisks"), disks);
        context->setContextProperty(QStringLiteral("testTool"), tool);
        QQmlComponent component(view.engine());
        // The address given with this text starts with qrc:/ and ends in .qml, so a binding error
        // in it is counted by countWarnings().
        component.setData("import QtQuick\nimport CorvanePro.Core\nimport CorvanePro.Tools\n"
                          "ToolsView { width: 1000; height: 680; tools: ToolCenter; initialTool: testTool\n"
                          "  model: QtObject { property var drives: ({ items: testDrives }); property var toolDisks: ({ items: testDisks }) } }",
                          QUrl(QStringLiteral("qrc:/tools_window_real_test.qml")));
        /* in the window before its bindings run, as in the application */
        QObject *object = component.beginCreate(context);
        tools = qobject_cast<QQuickItem *>(object);
        // Covers both a component that failed to load and a root that is not an item; deleting a
        // null object does nothing. tools stays null and exposed false, and each test asserts both
        // before it goes on.
        if (!tools) {
            qWarning() << component.errors();
            delete object;
            return;
        }
        // This makes the content item the visual parent only. The object still belongs to Window,
        // which deletes it.
        tools->setParentItem(view.contentItem());
        component.completeCreate();
        view.resize(1000, 680);
        view.show();
        exposed = QTest::qWaitForWindowExposed(&view);
    }
    bool exposed = false;
    // The destructor's body runs before the members are destroyed, so the item goes while the view
    // and its engine still exist.
    ~Window() { delete tools; }

    // Starts at the window's content item and not at tools, so that items placed beside the view
    // are found as well.
    QQuickItem *find(const QString &name) { return itemNamed(view.contentItem(), name); }
    bool click(const QString &name)
    {
        // find() returns visible items only, so being enabled is all that is left to check.
        QQuickItem *item = find(name);
        if (!item || !item->isEnabled())
            return false;
        const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
        QTest::mouseClick(&view, Qt::LeftButton, {}, centre.toPoint());
        return true;
    }
    /* Lets the window run until done() or the limit. */
    template <typename F> bool runUntil(F done, int limit_ms = 120000)
    {
        QElapsedTimer t;
        t.start();
        // The condition is tested before the first wait and then about every 20 ms; qWait()
        // processes events meanwhile, without which neither the view nor the controller would get
        // on.
        while (!done() && t.elapsed() < limit_ms)
            QTest::qWait(20);
        // Asks once more, so a condition met during the last wait still counts. It also means that
        // done() is called again after it has succeeded, and must then give the same answer.
        return done();
    }
};

class ToolsWindowReal : public RealStackTest<ToolsWindowReal> {
public:
    static std::string missing()
    {
        if (geteuid() != 0)
            return "the helper service and loop devices need root";
        if (!have_ntfs_tools())
            return "mkntfs (ntfs-3g) is not installed";
        return {};
    }
};

// The order of the members matters: commands is built on processes, and the three pointers at the
// end are released in reverse, the center before the client and the client before its channel.
struct Stack {
    MemorySettingsStore defaults;
    MemoryHelperService service;
    MemoryProcessRunner processes;   /* pkexec: must never run */
    CommandRunner commands{processes};
    MemoryUserAuthority authority;
    MemoryToolDrives drives;
    std::unique_ptr<SocketHelperChannel> channel;
    std::unique_ptr<HelperClient> client;
    std::unique_ptr<ToolCenter> center;

    explicit Stack(RealHelper &helper)
    {
        channel = std::make_unique<SocketHelperChannel>(QString::fromStdString(helper.socket));
        // The service is an in-memory one that merely reports the helper as enabled; the helper
        // that does the work is the one behind the socket.
        service.current = kHelperEnabled;
        client = std::make_unique<HelperClient>(*channel, service, defaults, systemClock(), QStringLiteral("/x"));
        ToolCenterConfig config;
        config.veskalPath = QStringLiteral(CORVANE_BINARY_DIR "/bin/veskal");
        // The runtime folder and the disk lists are taken from the running helper, so that both
        // ends work with the same ones.
        config.runtimeFolder = QString::fromStdString(helper.runtime);
        config.disks = helper.disks;
        center = std::make_unique<ToolCenter>(drives, *client, commands, authority, systemClock(), config);
    }
};

// Lays a DiskInfo out under the keys the view gets from the drive model. The model's name comes
// separately, and the serial is not passed on.
QVariantMap diskItem(const DiskInfo &d, const QString &model)
{
    return {{QStringLiteral("bsdName"), d.bsdName},       {QStringLiteral("wholeBSDName"), d.wholeBSDName},
            {QStringLiteral("deviceName"), d.devicePath}, {QStringLiteral("model"), model},
            {QStringLiteral("volumeName"), d.volumeName}, {QStringLiteral("mediaSize"), static_cast<qint64>(d.mediaSize)},
            {QStringLiteral("isWhole"), d.isWhole},       {QStringLiteral("isInternal"), d.isInternal}};
}

} // namespace

TEST_F(ToolsWindowReal, ADefragmentationShowsItsMapAndEndsWithTheSummary)
{
    if (!started_)
        GTEST_SKIP() << why_;
    English en;
    TempDir tmp;
    const std::string image = tmp.file("frag.img");
    ASSERT_TRUE(make_fragmented_volume(image)) << "could not make the fragmented volume";
    Loop loop(image);
    // With position 0, rfind() can match only at the start: "/dev/loop3" gives 0, while an empty
    // name gives npos and fails.
    ASSERT_EQ(0u, loop.device.rfind("/dev/loop", 0)) << "losetup failed";
    RealHelper helper(tmp, diskLists(tmp, "disk7 " + loop.device + "\n", loop.device + "\n"));
    ASSERT_TRUE(helper.ready()) << helper.log();
    Stack s(helper);
    ToolDrive drive;
    drive.info.bsdName = QStringLiteral("disk7");
    drive.info.wholeBSDName = QStringLiteral("disk7");
    drive.info.devicePath = QString::fromStdString(loop.device);
    drive.info.volumeName = QStringLiteral("FRAG");
    drive.info.mediaSize = 24ll << 20;
    // The controller looks the drive up here while the view gets its own copy in item, so both are
    // filled from the same drive.info.
    s.drives.drives = {drive};
    QVariantMap item{{QStringLiteral("bsdName"), drive.info.bsdName},
                     {QStringLiteral("name"), drive.info.volumeName},
                     {QStringLiteral("mounter"), QStringLiteral("none")},
                     {QStringLiteral("freeBytes"), 0},
                     {QStringLiteral("info"), diskItem(drive.info, QStringLiteral("Loop Device"))}};

    Window w(*s.center, {item}, {}, QStringLiteral("defrag"));
    ASSERT_TRUE(w.tools);
    ASSERT_TRUE(w.exposed);
    ASSERT_TRUE(w.find(QStringLiteral("defragPane")));
    EXPECT_EQ(QStringLiteral("disk7"), w.find(QStringLiteral("defragPane"))->property("driveID").toString());
    EXPECT_FALSE(w.find(QStringLiteral("mapLoader")));   /* no map before a run */

    /* while it runs: the window stays on the tool, the map is drawn as it comes */
    bool sawRunning = false, sawLiveMap = false;
    // Connected before the click so that the first map is not missed, and tied to the view so that
    // the connection ends with the window.
    QObject::connect(s.center->defrag(), &DefragRuns::mapChanged, &w.view, [&] {
        if (s.center->running() && w.find(QStringLiteral("cellMap")))
            sawLiveMap = true;
    });
    ASSERT_TRUE(w.click(QStringLiteral("startButton")));
    // sawRunning keeps a look taken before the run has begun from passing for its end.
    ASSERT_TRUE(w.runUntil([&] {
        if (s.center->running()) {
            sawRunning = true;
            if (w.find(QStringLiteral("toolRow_speed")) && w.find(QStringLiteral("toolRow_speed"))->isEnabled())
                return true;   /* a row left enabled while running fails below */
        }
        return sawRunning && !s.center->running();
    })) << helper.log();
    // When the wait above ended early on an enabled row, both halves are true and this fails;
    // after a normal end the second half is false.
    EXPECT_FALSE(w.find(QStringLiteral("toolRow_speed"))->isEnabled() && s.center->running());
    ASSERT_TRUE(s.center->outcome()) << helper.log();
    EXPECT_EQ(ToolOutcome::success, s.center->outcome()->kind) << s.center->outcome()->text.toStdString();

    /* the summary in the status area, the final map under the button */
    static const QRegularExpression summary(
        QStringLiteral("^Files rewritten: ([0-9]+) \\([0-9]+ MiB moved\\)\\. Pieces before / after: ([0-9]+) / ([0-9]+)\\.$"));
    QQuickItem *text = w.find(QStringLiteral("successText"));
    ASSERT_TRUE(text);
    // For example, "Files rewritten: 3 (12 MiB moved). Pieces before / after: 40 / 5." captures 3,
    // 40 and 5: at least one file was rewritten, and 5 is less than 40.
    const QRegularExpressionMatch m = summary.match(text->property("text").toString());
    ASSERT_TRUE(m.hasMatch()) << text->property("text").toString().toStdString();
    EXPECT_GE(m.captured(1).toInt(), 1);
    EXPECT_LT(m.captured(3).toInt(), m.captured(2).toInt());
    QQuickItem *map = w.find(QStringLiteral("cellMap"));
    ASSERT_TRUE(map);
    EXPECT_EQ(1600, map->property("cells").toByteArray().size());
    EXPECT_EQ(s.center->defrag()->map(), map->property("cells").toByteArray());
    EXPECT_GT(map->width(), 400);
    EXPECT_EQ(140, map->height());
    // Printed and not asserted, because a short run may be over before a map is seen on screen.
    std::printf("defragment: map drawn while running: %s\n", sawLiveMap ? "yes" : "no (the run ended within one poll)");
    EXPECT_TRUE(s.processes.calls().isEmpty()) << "every run went through the helper";
}

TEST_F(ToolsWindowReal, AWholeDiskWipeRunsToItsVerifiedEnd)
{
    if (!started_)
        GTEST_SKIP() << why_;
    English en;
    TempDir tmp;
    const std::string image = tmp.file("disk.img");
    {
        /* old content to overwrite */
        std::string junk(32u << 20, '\0');
        // A fixed seed gives the same content in each run. Setting the lowest bit makes every byte
        // odd, 0x40 becoming 0x41, so that none is zero beforehand and each zero found at the end
        // was written by the wipe.
        std::mt19937 gen(3);
        for (char &c : junk)
            c = static_cast<char>(gen() | 1);
        ASSERT_TRUE(putText(image, junk));
    }
    Loop loop(image);
    ASSERT_EQ(0u, loop.device.rfind("/dev/loop", 0)) << "losetup failed";
    RealHelper helper(tmp, diskLists(tmp, "disk8 " + loop.device + "\n", loop.device + "\n"));
    ASSERT_TRUE(helper.ready()) << helper.log();
    Stack s(helper);
    DiskInfo disk;
    disk.bsdName = QStringLiteral("disk8");
    disk.wholeBSDName = QStringLiteral("disk8");
    disk.devicePath = QString::fromStdString(loop.device);
    // 32 MiB, or 33,554,432 bytes: the size of the image written above and of the read at the end,
    // and the figure the dialog's title has to show.
    disk.mediaSize = 32ll << 20;
    disk.isWhole = true;
    disk.serial = QString::fromStdString(image);
    s.drives.disks = {disk};
    // Checked before any click, since the rest of the test erases this disk.
    ASSERT_FALSE(s.center->isSystemDisk(disk.bsdName));

    Window w(*s.center, {}, {diskItem(disk, QStringLiteral("Loop Device"))}, QStringLiteral("wipe"));
    ASSERT_TRUE(w.tools);
    ASSERT_TRUE(w.exposed);
    ASSERT_TRUE(w.click(QStringLiteral("segment_1")));   /* "The whole disk" */
    QQuickItem *pane = w.find(QStringLiteral("wholeDiskWipe"));
    ASSERT_TRUE(pane);
    QQuickItem *menu = w.find(QStringLiteral("diskMenu"));
    ASSERT_TRUE(menu);
    // Picks the entry without opening the menu. A function written in QML takes its arguments as
    // QVariant, so the name is wrapped in one for the call to match.
    QMetaObject::invokeMethod(menu, "choose", Q_ARG(QVariant, QStringLiteral("disk8")));
    ASSERT_EQ(QStringLiteral("disk8"), pane->property("diskID").toString());
    ASSERT_TRUE(w.click(QStringLiteral("verifySwitch")));
    // The click toggles the switch, so this also fails if it was already on to begin with.
    ASSERT_TRUE(pane->property("verify").toBool());
    ASSERT_TRUE(w.click(QStringLiteral("eraseDiskButton")));
    ASSERT_TRUE(w.runUntil([&] { return w.find(QStringLiteral("confirmAction")) != nullptr; }, 5000));
    EXPECT_FALSE(s.center->running());   /* nothing before the confirmation */
    // The title carries the device path, so the loop device is seen to be the target before the
    // erasure is confirmed.
    EXPECT_EQ(QStringLiteral("Erase all of “Loop Device · ") + QString::fromStdString(byteCountText(32ll << 20)) +
                  QStringLiteral(" · whole disk · ") + disk.devicePath + QStringLiteral("”?"),
              w.find(QStringLiteral("confirmTitle"))->property("text").toString());
    ASSERT_TRUE(w.click(QStringLiteral("confirmAction")));

    bool sawRunning = false, sawLine = false;
    ASSERT_TRUE(w.runUntil([&] {
        if (s.center->running())
            sawRunning = true;
        // The line may not exist at a given look; once it has been seen with text, sawLine stays
        // true.
        if (QQuickItem *line = w.find(QStringLiteral("progressLine")))
            sawLine = sawLine || !line->property("text").toString().isEmpty();
        return sawRunning && !s.center->running();
    })) << helper.log();
    ASSERT_TRUE(s.center->outcome()) << helper.log();
    // The extra parentheses keep the commas inside the braces from being read as separating the
    // macro's arguments.
    EXPECT_EQ((ToolOutcome{ToolOutcome::success,
                           QStringLiteral("Every byte of the disk was overwritten and read back to check. It is now blank: "
                                          "format it below to use it again.")}),
              *s.center->outcome())
        << helper.log();
    QQuickItem *text = w.find(QStringLiteral("successText"));
    ASSERT_TRUE(text);
    EXPECT_EQ(s.center->outcome()->text, text->property("text").toString());
    std::printf("wipe: progress line shown while running: %s\n", sawLine ? "yes" : "no (ended within one poll)");

    /* the blank disk is offered a format, which asks before it starts */
    EXPECT_EQ(QStringLiteral("blank"), pane->property("section").toString());
    ASSERT_TRUE(w.click(QStringLiteral("formatButton")));
    ASSERT_TRUE(w.runUntil([&] { return w.find(QStringLiteral("confirmCancel")) != nullptr; }, 5000));
    EXPECT_FALSE(s.center->running());
    // Cancelling is needed for the last check too: a format would write to the disk, and it would
    // no longer read back as zeros.
    ASSERT_TRUE(w.click(QStringLiteral("confirmCancel")));
    ASSERT_TRUE(w.click(QStringLiteral("leaveBlankButton")));
    EXPECT_EQ(QStringLiteral("erase"), pane->property("section").toString());

    /* every byte reads back as zero */
    int fd = ::open(loop.device.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // Filled with ones, so that a byte the read did not reach could not pass for a zero.
    std::string back(32u << 20, '\1');
    // The whole disk has to arrive in a single read; a shorter count fails here.
    ASSERT_EQ(ssize_t(back.size()), ::pread(fd, back.data(), back.size(), 0));
    ::close(fd);
    EXPECT_EQ(std::string::npos, back.find_first_not_of('\0'));
    EXPECT_TRUE(s.processes.calls().isEmpty()) << "every run went through the helper";
}

namespace {

// Kept at file scope because a Qt message handler is a plain function and can carry no state of
// its own.
int qmlWarnings = 0;

/* A warning of the views (a binding's error) fails the run. */
void countWarnings(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    std::fprintf(stderr, "%s\n", qPrintable(message));
    // Both the kind and the place must fit: a warning that names a .qml file counts, while one
    // from elsewhere in Qt is only printed.
    if ((type == QtWarningMsg || type == QtCriticalMsg) &&
        (message.contains(QLatin1String("qrc:/")) || message.contains(QLatin1String(".qml:"))))
        ++qmlWarnings;
}

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    qInstallMessageHandler(countWarnings);
    ::testing::InitGoogleTest(&argc, argv);
    // The result is kept until the warnings have been looked at, so that a run whose tests all
    // passed still ends with 1 when a view complained.
    const int failed = RUN_ALL_TESTS();
    if (qmlWarnings > 0) {
        std::fprintf(stderr, "%d QML warning(s) during the run\n", qmlWarnings);
        return 1;
    }
    return failed;
}
