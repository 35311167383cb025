/*
 * The drive panel in a real window over the real drive model: a loop
 * device holding an NTFS volume seen through udev, our FUSE host
 * corvanefs, fusermount3 and UDisks2, and the real helper service. The
 * test presses the panel's Mount, Unmount, Read-only, Eject, Rename and
 * Mount read/write buttons with the mouse and checks that the volume does
 * what they say.
 */
#include "app_objects.h"
#include "../app_test_support.h"
#include "../real_stack.h"
#include "app_model.h"
#include "extension_probe.h"
#include "desktop_notifier.h"
#include "disk_source.h"
#include "ntfs_image.h"
#include "app_settings.h"
#include "disk_control.h"
#include "drive_actions.h"
#include "helper_channel.h"
#include "helper_client.h"
#include "helper_service.h"
#include "keychain.h"
#include "login_item.h"
#include "notifications.h"
#include "notify_channel.h"
#include "process_runner.h"
#include "settings_store.h"
#include "test_devices.h"
#include "texts.h"
#include "command_runner.h"
#include "tool_center.h"
#include "user_authority.h"
#include "write_gate.h"
#include "memory_extension_probe.h"
#include "memory_helper_service.h"
#include "memory_login_item.h"
#include "memory_notifier.h"
#include "memory_settings_store.h"
#include "memory_user_authority.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QQuickStyle>
#include <QTest>
#include <QUrl>
#include <QtQml/qqmlextensionplugin.h>

#include <cstring>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

// Runs the drive panel against a real loop disk and presses its buttons with synthetic mouse
// clicks. The fixture's bringUp makes an NTFS image, attaches it, starts the helper, joins it to
// the model, and shows the panel in a window. The tests then press a button, wait until the model
// reports the drive idle in the expected state, and compare the visible buttons and the files on
// the volume. At the end the ntfs-3g tools read the image or device directly, so the result is
// judged apart from the model. TearDown takes the window down first, then the mounts, then the
// model, because each still relies on the next.
Q_IMPORT_QML_PLUGIN(CorvanePro_CorePlugin)
Q_IMPORT_QML_PLUGIN(CorvanePro_FoundationPlugin)
Q_IMPORT_QML_PLUGIN(CorvanePro_DrivesPlugin)

QString testProgram()
{
    // Qt knows this path only once an application object exists, which is why main makes one
    // before any test runs.
    return QCoreApplication::applicationFilePath();
}

namespace {

// Ties the attachment to a scope: the device is attached in the initializer, and udev is settled
// before the constructor returns, so code that follows finds its events handled.
struct Loop {
    std::string device;
    explicit Loop(const std::string &image) : device(attachLoop(image)) { settleUdev(); }
    ~Loop() { detachLoop(device); }
};

/* The desktop user's runtime and settings folders, private to the test. */
struct UserFolders {
    std::string runtime, config;
    // What the two variables held before the test, put back by the destructor so that a later test
    // in this process does not inherit deleted folders.
    QByteArray oldRuntime, oldConfig;
    explicit UserFolders(TempDir &tmp) : runtime(tmp.file("runtime")), config(tmp.file("config"))
    {
        // The XDG rules ask for a runtime folder that only its owner can enter, hence mode 0700.
        mkdir(runtime.c_str(), 0700);
        mkdir(config.c_str(), 0700);
        oldRuntime = qgetenv("XDG_RUNTIME_DIR");
        oldConfig = qgetenv("XDG_CONFIG_HOME");
        qputenv("XDG_RUNTIME_DIR", QByteArray::fromStdString(runtime));
        qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(config));
    }
    ~UserFolders()
    {
        qputenv("XDG_RUNTIME_DIR", oldRuntime);
        qputenv("XDG_CONFIG_HOME", oldConfig);
    }
};

/* The panel of disk7, fed the drive's entry of the model's list. */
const char *const kPanelWindow = R"(
import QtQuick
import CorvanePro.Core
import CorvanePro.Drives
Item {
    width: 800; height: 520
    property int closes: 0
    readonly property var current: {
        const list = AppModel.drives.items
        for (let i = 0; i < list.length; ++i)
            if (list[i].bsdName === "disk7") return list[i]
        return null
    }
    DriveDetailView {
        objectName: "panel"
        drive: parent.current
        model: AppModel
        settings: AppSettings
        tools: ToolCenter
        onClose: parent.closes++
    }
}
)";

class RealDrivePanel : public RealStackTest<RealDrivePanel> {
public:
    // Answers with the first obstacle found, or an empty string when everything needed is there.
    // The text is meant for a reader of the skip message.
    static std::string missing()
    {
        if (geteuid() != 0)
            return "loop devices, FUSE and the system services need root";
        if (!have_ntfs_tools())
            return "the ntfs-3g tools are missing";
        // The host comes from the build tree, not from an installed package, so the test exercises
        // the binary built with it.
        if (access(CORVANE_BINARY_DIR "/bin/corvanefs", X_OK) != 0)
            return "corvanefs was not built";
        if (access("/dev/fuse", R_OK | W_OK) != 0 || !have_fuse())
            return "FUSE mounts do not work here";
        if (find_tool("udisksctl").empty() || find_tool("fusermount3").empty() || find_tool("lsof").empty())
            return "udisks2, lsof or fusermount3 is missing";
        return {};
    }

protected:
    // Also runs after a bringUp that stopped half way, so model and loop are tested for null
    // before use.
    void TearDown() override
    {
        // The QML engine holds plain pointers to the model, settings and tools, so the window goes
        // before them; the tools go next because they were built on the model's toolDrives().
        view.reset();
        tools.reset();
        if (model)
            for (const Drive &d : model->drives())
                if (d.info.mountPath && d.mounter == Mounter::corvane && mountedInside(*d.info.mountPath, tmp))
                    run_command("fusermount3 -u " + shell_quote(d.info.mountPath->toStdString()) + " 2>/dev/null");
        // fuser -s exits with 0 while some process has the device open, so a non-zero answer means
        // it is free. The unmount command can return before the FUSE host has finished with the
        // device, and detaching must wait for that. After an eject the name is empty and there is
        // nothing to wait for.
        if (loop && !loop->device.empty())
            spinUntil([&] { return run_command("fuser -s " + shell_quote(loop->device) + " 2>/dev/null") != 0; }, 10000);
        model.reset();
    }

    /* The helper, the drive model over a loop device of a new volume of
     * that label named disk7, and the panel in a window; the tools
     * controller too when asked. */
    void bringUp(const std::string &image, const std::string &label, bool withTools)
    {
        MkntfsOptions o;
        // 32 shifted left by 20 is 33,554,432 bytes, that is 32 MiB.
        o.size = 32ull << 20;
        o.label = label;
        ASSERT_TRUE(make_ntfs_image(image, o)) << "mkntfs failed";
        loop = std::make_unique<Loop>(image);
        // rfind with position 0 matches only at the start, so this accepts "/dev/loop3" and turns
        // down an empty name, for which it gives npos.
        ASSERT_EQ(0u, loop->device.rfind("/dev/loop", 0)) << "no loop device";
        // With /dev/loop3 the two texts are "disk7 /dev/loop3" and "/dev/loop3", each ended by a
        // newline. The helper, the disk source and the tools are all given these same lists, so
        // they agree on which device disk7 is.
        const disks_config lists = diskLists(tmp, "disk7 " + loop->device + "\n", loop->device + "\n");
        // A change event makes udev probe the device again, so its record of the volume is fresh
        // before the disk source reads it.
        run_command("udevadm trigger --action=change " + shell_quote(loop->device) + " 2>/dev/null");
        settleUdev();

        // The helper must be ready before the channel is made, since the channel is given its
        // socket path.
        real = std::make_unique<RealHelper>(tmp, lists);
        ASSERT_TRUE(real->ready()) << real->log();
        channel = std::make_unique<SocketHelperChannel>(QString::fromStdString(real->socket));
        // The in-memory service stands for the system's registration of the helper; the helper
        // process behind the socket is real.
        service.current = kHelperEnabled;
        helper = std::make_unique<HelperClient>(*channel, service, helperDefaults, systemClock(), QStringLiteral("/x"));

        // Made before the notification center, which lives in a folder below this runtime folder.
        folders = std::make_unique<UserFolders>(tmp);
        center = std::make_unique<linux_notify_center>(folders->runtime + "/corvane");
        notify = std::make_unique<NotifyChannel>(*center);
        container = std::make_unique<linux_app_group_container>(linux_app_group_container::default_folder(kAppGroupIdentifier));
        settings = std::make_unique<AppSettings>(defaults, login, *container);
        UdevDiskSource::Options so;
        so.names = lists;
        // The volume sits on a loop device, which has to count as a disk for the model to list it.
        so.loopDevicesAsDisks = true;
        source = std::make_unique<UdevDiskSource>(so);
        commands = std::make_unique<LinuxVolumeCommands>(runner);
        commands->corvanefs = QStringLiteral(CORVANE_BINARY_DIR "/bin/corvanefs");
        // Mount points go below the temporary folder, which is how TearDown recognises the mounts
        // it may remove.
        commands->mountFolder = QString::fromStdString(tmp.file("NTFS"));

        /* the extension is on; the model would take the new volume over itself:
         * it is marked handled, so the user's presses are what mounts it */
        probe.answer = ExtensionState::enabled;
        model = std::make_unique<AppModel>(*settings, AppModelServices{.disks = *source, .extension = probe,
                                                                         .clock = systemClock(), .notify = *center,
                                                                         .gate = *container, .keeper = keeper,
                                                                         .notices = &notifier});
        // Has to come before driveActions() is used below.
        model->setDriveActions(
            DriveActions::Services{*helper, runner, *commands, keys, *notify, *container, systemClock(), &notifier},
            control);
        model->driveActions()->mountFolder = commands->mountFolder;
        // Set before start(), so the mark is already there when the model begins to look at
        // drives.
        model->autoHandled().insert(QStringLiteral("disk7"));
        model->start();
        // Waits for the label as well as the drive, because a device can be listed before its
        // volume has been read. The test of drive() comes first so that an absent drive is never
        // dereferenced.
        ASSERT_TRUE(spinUntil([&] { model->refreshDrives(); return drive() && drive()->info.volumeName == QString::fromStdString(label); }))
            << "the loop device did not show up as disk7";
        // The tests start from an unmounted volume; without this a mount made by something else
        // could pass for the effect of a press.
        ASSERT_EQ(Mounter::none, drive()->mounter);

        view = std::make_unique<QQuickView>();
        view->engine()->addImportPath(QStringLiteral("qrc:/corvane/qml"));
        AppObjects::setDisplayName(*view->engine(), QStringLiteral("Corvane Lumbra"));
        // The QML names AppModel, AppSettings and ToolCenter are looked up when the panel is
        // created, so all three are provided before setSource.
        AppObjects::provide<AppModel>(*view->engine(), model.get());
        AppObjects::provide<AppSettings>(*view->engine(), settings.get());
        // The tools controller works with the helper's own runtime folder and disk lists, so both
        // sides see the same state.
        if (withTools) {
            ToolCenterConfig config;
            config.veskalPath = QStringLiteral(CORVANE_BINARY_DIR "/bin/veskal");
            config.runtimeFolder = QString::fromStdString(real->runtime);
            config.disks = lists;
            tools = std::make_unique<ToolCenter>(model->toolDrives(), *helper, runner, authority, systemClock(), config);
        }
        // Null when withTools is false; the panel then offers no renameButton, which the first
        // test relies on.
        AppObjects::provide<ToolCenter>(*view->engine(), tools.get());
        putText(tmp.file("panel.qml"), kPanelWindow);
        view->setSource(QUrl::fromLocalFile(QString::fromStdString(tmp.file("panel.qml"))));
        // A local file is loaded at once, so the status is already final here and an error in the
        // QML shows up as a failure.
        ASSERT_EQ(QQuickView::Ready, view->status());
        view->show();
        // Mouse events and animations need a window that is really on the screen.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    }

    // Asks the model afresh and returns a copy, so a value kept by a test does not follow later
    // changes.
    std::optional<Drive> drive() { return model->driveForBSDName(QStringLiteral("disk7")); }
    // False for a drive that is not listed, so "idle() && drive()->mounter" dereferences only a
    // drive that is there.
    bool idle()
    {
        std::optional<Drive> d = drive();
        return d && !d->activity;
    }

    /* The visible button of that name in the window, pressed with the mouse. */
    ::testing::AssertionResult press(const char *name)
    {
        QQuickItem *button = view->rootObject()->findChild<QQuickItem *>(QLatin1String(name));
        if (!button)
            return ::testing::AssertionFailure() << name << " is not in the panel";
        // A button may exist but be hidden or disabled for the drive's present state, so it gets
        // ten seconds to become usable.
        if (!spinUntil([&] { return button->isVisible() && button->isEnabled(); }, 10000))
            return ::testing::AssertionFailure() << name << " is not shown";
        /* the entrance animation ends and the panel stands still */
        spinUntil([&] { return view->rootObject()->findChild<QQuickItem *>(QStringLiteral("panel"))
                                   ->property("appeared").toBool(); }, 5000);
        // Even a wait of 0 handles one round of events, which lets pending layout work finish
        // before the position is taken.
        QTest::qWait(0);
        // The middle of the button in scene coordinates: a button of 80 by 32 whose corner is at
        // (600, 440) is clicked at (640, 456).
        const QPointF centre = button->mapToScene(QPointF(button->width() / 2, button->height() / 2));
        QTest::mouseClick(view.get(), Qt::LeftButton, Qt::NoModifier, centre.toPoint());
        // Success means that the click was sent, not that the action worked or ended; callers wait
        // for its effect on the drive.
        return ::testing::AssertionSuccess();
    }
    // Names come out in the order of this list, not in the order on the screen, so the expected
    // lists in the tests must follow it. Missing and hidden buttons are both left out.
    QStringList shownButtons()
    {
        QStringList out;
        for (const char *name : {"showButton", "renameButton", "mountReadWriteButton", "unmountButton", "unlockButton",
                                 "mountButton", "readOnlyButton", "ejectButton"}) {
            QQuickItem *b = view->rootObject()->findChild<QQuickItem *>(QLatin1String(name));
            if (b && b->isVisible())
                out << QLatin1String(name);
        }
        return out;
    }

    English en;
    // Members are destroyed in reverse order of declaration. The folder stands before the loop
    // device and everything that uses it, so it is deleted after the image has been detached.
    TempDir tmp;
    std::unique_ptr<Loop> loop;
    std::unique_ptr<UserFolders> folders;
    std::unique_ptr<linux_notify_center> center;
    std::unique_ptr<NotifyChannel> notify;
    std::unique_ptr<linux_app_group_container> container;
    MemorySettingsStore defaults;
    MemoryLoginItem login;
    std::unique_ptr<AppSettings> settings;
    std::unique_ptr<UdevDiskSource> source;
    MemoryExtensionProbe probe;
    LinuxDiskControl control;
    QtProcessRunner processes;
    // Holds a reference to processes, which therefore has to be declared above it.
    CommandRunner runner{processes};
    std::unique_ptr<LinuxVolumeCommands> commands;
    kernel_keychain keys;
    MemoryHelperService service;
    MemorySettingsStore helperDefaults;
    std::unique_ptr<SocketHelperChannel> channel;
    std::unique_ptr<HelperClient> helper;
    MemoryNotifier notifier;
    AwakeKeeper keeper{systemClock()};
    std::unique_ptr<RealHelper> real;
    std::unique_ptr<AppModel> model;
    MemoryUserAuthority authority;
    std::unique_ptr<ToolCenter> tools;
    std::unique_ptr<QQuickView> view;
};

// A macro and not a method because GTEST_SKIP returns from the function it stands in; it must
// leave the test body itself. The do/while makes it one statement that takes a semicolon.
#define NEED_STACK()              \
    do {                          \
        if (!started_)            \
            GTEST_SKIP() << why_; \
    } while (0)

} // namespace

// One volume goes through writable mount, unmount, read-only mount and eject. The file written in
// the first step is read again in the later ones, which shows that the data survives each change.
TEST_F(RealDrivePanel, MountReadOnlyAndEjectDoWhatTheySay)
{
    NEED_STACK();
    // The path is kept because the last checks read the image file after the loop device is gone.
    const std::string image = tmp.file("volume.img");
    bringUp(image, "PANEL", false);
    // An ASSERT inside bringUp leaves only bringUp, so the test has to stop by itself.
    if (HasFatalFailure())
        return;

    /* Mount read/write: served by corvanefs, writable */
    EXPECT_EQ((QStringList{"mountButton", "readOnlyButton", "ejectButton"}), shownButtons());
    ASSERT_TRUE(press("mountButton"));
    // Both conditions are needed: the drive must be served by corvanefs and the action must be
    // over, or the next press could meet a busy panel.
    ASSERT_TRUE(spinUntil([&] { return idle() && drive()->mounter == Mounter::corvane; }, 60000))
        << model->work().problemText(QStringLiteral("disk7")).toStdString();
    std::optional<Drive> d = drive();
    ASSERT_TRUE(d->info.mountPath);
    EXPECT_EQ(QStringLiteral("fuse.corvane"), d->info.mountType);
    EXPECT_FALSE(d->mountedReadOnly);
    {
        // The block closes the file, which writes its data out and leaves nothing open that would
        // keep the volume busy at the unmount.
        QFile f(*d->info.mountPath + QStringLiteral("/written.txt"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << "the volume is writable";
        EXPECT_EQ(2, f.write("ok"));
    }
    EXPECT_EQ((QStringList{"showButton", "unmountButton", "ejectButton"}), shownButtons()) << "no tools: no rename";

    /* Unmount, then Read-only: kept read-only and mounted so */
    ASSERT_TRUE(press("unmountButton"));
    ASSERT_TRUE(spinUntil([&] { return idle() && drive()->mounter == Mounter::none; }, 60000))
        << model->work().problemText(QStringLiteral("disk7")).toStdString();
    ASSERT_TRUE(press("readOnlyButton"));
    ASSERT_TRUE(spinUntil([&] { return idle() && drive()->mounter == Mounter::corvane; }, 60000))
        << model->work().problemText(QStringLiteral("disk7")).toStdString();
    // The choice is remembered in the settings under the volume's key, not only applied to this
    // mount.
    EXPECT_TRUE(settings->readOnlyDrives().contains(drive()->volumeKey()));
    EXPECT_TRUE(drive()->mountedReadOnly);
    EXPECT_EQ(VolumeState::readOnlyRequested, drive()->state);
    {
        // Opening for writing would create the file, so the refusal comes from the mount. The
        // earlier file must still be readable.
        QFile f(*drive()->info.mountPath + QStringLiteral("/refused.txt"));
        EXPECT_FALSE(f.open(QIODevice::WriteOnly)) << "the volume refuses writes";
        QFile kept(*drive()->info.mountPath + QStringLiteral("/written.txt"));
        ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
        EXPECT_EQ(QByteArray("ok"), kept.readAll());
    }
    EXPECT_EQ((QStringList{"showButton", "unmountButton", "ejectButton"}), shownButtons());

    /* Eject: unmounted, the disk powered off (the loop device goes), the panel closed */
    QObject *root = view->rootObject();
    ASSERT_TRUE(press("ejectButton"));
    // The window's onClose handler counts, so exactly 1 also shows that the panel did not ask to
    // close twice.
    ASSERT_TRUE(spinUntil([&] { return root->property("closes").toInt() == 1; }, 60000));
    // losetup with a device name fails once nothing is attached to it.
    EXPECT_TRUE(spinUntil([&] { return run_command("losetup " + shell_quote(loop->device) + " >/dev/null 2>&1") != 0; }, 20000))
        << "the loop device was detached as the disk's power-off";
    // The number may be given to another image at once, so the name is forgotten and TearDown no
    // longer waits on it.
    loop->device.clear();
    // Has to stop the test on an empty list, as the next line reads its first entry.
    ASSERT_EQ(1, model->ejected().size());
    EXPECT_TRUE(model->ejected()[0].clean);
    std::string check;
    // With -n ntfsfix only reports and writes nothing, so the check cannot mend what it is
    // judging.
    EXPECT_EQ(0, run_command("ntfsfix -n " + shell_quote(image) + " 2>&1", &check)) << check;
    std::string cat;
    EXPECT_EQ(0, run_command("ntfscat " + shell_quote(image) + " written.txt 2>&1", &cat));
    EXPECT_EQ("ok", cat);
}

/* Rename from the panel, then a mount left read-only by a stale gate made
 * writable again with the panel's Mount read/write: the volume keeps its
 * new name on disk and every checker finds it clean. */
TEST_F(RealDrivePanel, RenameAndMountReadWriteAgain)
{
    NEED_STACK();
    const std::string image = tmp.file("volume.img");
    bringUp(image, "PANEL", true);
    if (HasFatalFailure())
        return;
    // The two accented letters test the encoding on the way to the disk: 17 characters become 19
    // bytes in UTF-8.
    const QString name = QString::fromUtf8("Archives été 2026");

    ASSERT_TRUE(press("mountButton"));
    ASSERT_TRUE(spinUntil([&] { return idle() && drive()->mounter == Mounter::corvane; }, 60000))
        << model->work().problemText(QStringLiteral("disk7")).toStdString();
    ASSERT_FALSE(drive()->mountedReadOnly);
    EXPECT_EQ((QStringList{"showButton", "renameButton", "unmountButton", "ejectButton"}), shownButtons());

    /* Rename: the dialog starts from the current name; typed over, confirmed */
    QObject *panel = view->rootObject()->findChild<QObject *>(QStringLiteral("panel"));
    QObject *dialog = panel->findChild<QObject *>(QStringLiteral("renameDialog"));
    ASSERT_TRUE(dialog);
    ASSERT_TRUE(press("renameButton"));
    ASSERT_TRUE(spinUntil([&] { return dialog->property("opened").toBool(); }, 5000));
    // A popup shows its content in the window's overlay, so the field and the button are looked up
    // from its content item.
    auto *content = dialog->property("contentItem").value<QQuickItem *>();
    ASSERT_TRUE(content);
    auto *field = content->findChild<QQuickItem *>(QStringLiteral("renameField"));
    auto *confirm = content->findChild<QQuickItem *>(QStringLiteral("renameConfirmButton"));
    ASSERT_TRUE(field && confirm);
    EXPECT_EQ(QStringLiteral("PANEL"), field->property("text").toString());
    // The click gives the field the focus; key events sent to the window reach whichever item has
    // it.
    QTest::mouseClick(view.get(), Qt::LeftButton, Qt::NoModifier,
                      field->mapToScene(QPointF(field->width() / 2, field->height() / 2)).toPoint());
    ASSERT_TRUE(spinUntil([&] { return field->hasActiveFocus(); }, 5000));
    // Selects the old name and deletes it, so that nothing of "PANEL" is left in front of the new
    // one.
    QTest::keyClick(view.get(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(view.get(), Qt::Key_Backspace);
    // Sent as key events carrying text, because keyClick takes plain characters and could not type
    // "é". Two spaces in front and one behind are added on purpose.
    for (QChar c : QStringLiteral("  ") + name + QStringLiteral(" "))
        QTest::sendKeyEvent(QTest::Click, view.get(), Qt::Key_unknown, QString(c), Qt::NoModifier);
    // The panel keeps the text as typed; the spaces are gone only from the name the volume gets,
    // as the next wait expects.
    EXPECT_EQ(QStringLiteral("  ") + name + QStringLiteral(" "), panel->property("newName").toString());
    QTest::mouseClick(view.get(), Qt::LeftButton, Qt::NoModifier,
                      confirm->mapToScene(QPointF(confirm->width() / 2, confirm->height() / 2)).toPoint());
    ASSERT_TRUE(spinUntil([&] { return drive()->info.volumeName == name; }, 10000))
        << drive()->info.volumeName.toStdString();
    // An invalid value is QML's undefined, which here means that no error was set.
    EXPECT_FALSE(panel->property("renameError").isValid()) << panel->property("renameError").toString().toStdString();
    QObject *shown = panel->findChild<QObject *>(QStringLiteral("name"));
    ASSERT_TRUE(shown);
    EXPECT_TRUE(spinUntil([&] { return shown->property("text").toString() == name; }, 5000))
        << shown->property("text").toString().toStdString();
    {
        // The ioctl needs an open file on the mounted volume, and its root folder will do. It asks
        // the file system that is running, not the model's copy of the name.
        const int fd = open(drive()->info.mountPath->toLocal8Bit().constData(), O_RDONLY | O_DIRECTORY);
        ASSERT_GE(fd, 0);
        // Filled with zeros, so the label read from it is terminated even if the call fails.
        char label[FSLABEL_MAX] = {};
        EXPECT_EQ(0, ioctl(fd, FS_IOC_GETFSLABEL, label));
        close(fd);
        EXPECT_EQ(name, QString::fromUtf8(label)) << "the mounted volume holds the name";
    }

    /* A gate that still holds the volume read-only (a push that failed):
     * the panel offers Mount read/write, and the core remounts it so */
    const std::string key = upperCasedKey(drive()->volumeKey().toStdString());
    // Written straight to the container, so the drive is not added to the settings' read-only list
    // as a press of Read-only would do.
    ASSERT_TRUE(setProtectedVolumes(*container, {key}, {}));
    // The test unmounts nothing here: the mounted volume itself has to turn read-only when the
    // gate changes.
    ASSERT_TRUE(spinUntil([&] { model->refreshDrives(); return drive()->state == VolumeState::readOnlyRequested; }, 30000));
    EXPECT_TRUE(drive()->mountedReadOnly);
    // No renameButton while the volume is read-only; it is expected back after the remount.
    EXPECT_EQ((QStringList{"showButton", "mountReadWriteButton", "unmountButton", "ejectButton"}), shownButtons());
    ASSERT_TRUE(press("mountReadWriteButton"));
    // Waits only for the end of the work, so a failed remount is reported at once by the next
    // check with the model's reason, not after a full minute.
    ASSERT_TRUE(spinUntil([&] { return idle(); }, 60000));
    ASSERT_EQ(Mounter::corvane, drive()->mounter)
        << "left unmounted: " << model->work().problemText(QStringLiteral("disk7")).toStdString();
    EXPECT_FALSE(drive()->mountedReadOnly);
    EXPECT_EQ(VolumeState::readWrite, drive()->state);
    {
        QFile f(*drive()->info.mountPath + QStringLiteral("/after.txt"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << "the volume is writable again";
        EXPECT_EQ(5, f.write("again"));
    }
    EXPECT_EQ(name, drive()->info.volumeName);
    EXPECT_EQ((QStringList{"showButton", "renameButton", "unmountButton", "ejectButton"}), shownButtons());

    ASSERT_TRUE(press("unmountButton"));
    ASSERT_TRUE(spinUntil([&] { return idle() && drive()->mounter == Mounter::none; }, 60000))
        << model->work().problemText(QStringLiteral("disk7")).toStdString();
    EXPECT_EQ(name, drive()->info.volumeName) << "the card keeps the name once unmounted";
    std::string out;
    // Here the disk was unmounted but not ejected, so the device is still attached and can be read
    // directly. ntfslabel ends the name with a newline, which the comparison includes.
    EXPECT_EQ(0, run_command("ntfslabel " + shell_quote(loop->device) + " 2>&1", &out)) << out;
    EXPECT_EQ(name.toStdString() + "\n", out);
    std::string check, fix;
    EXPECT_EQ(0, run_command(shell_quote(CORVANE_BINARY_DIR "/bin/veskal") + " " + shell_quote(loop->device) +
                                 " check 2>&1", &check)) << check;
    EXPECT_EQ(0, run_command("ntfsfix -n " + shell_quote(loop->device) + " 2>&1", &fix)) << fix;
    std::string cat;
    // Reads the file from the raw device, which shows that the data written after the remount
    // reached the disk.
    EXPECT_EQ(0, run_command("ntfscat " + shell_quote(loop->device) + " after.txt 2>&1", &cat));
    EXPECT_EQ("again", cat);
}

// The tests run inside this function without exec(), so events are handled only while a test waits
// or sends input.
int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    // A style must be chosen before the first Controls item is loaded. A fixed one keeps the
    // panel's look independent of the desktop's setting.
    QQuickStyle::setStyle(QStringLiteral("Basic"));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
