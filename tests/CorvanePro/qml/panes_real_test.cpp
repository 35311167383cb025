/*
 * The format, rescue and clone panes driven through their real QML, with
 * the mouse, over the real tools controller, the real helper, udev and
 * udisksd on loop devices: a disk formatted and then partitioned from the
 * format pane, a damaged volume checked and repaired (after the repair's
 * confirmation), a deleted file listed and recovered byte for byte, a
 * volume cloned into an image file. The drive list the panes read is the
 * disks udev describes now; mounting is the model's twin.
 */
#include "app_objects.h"
#include "app_test_support.h"
#include "real_stack.h"
#include "image.h"
#include "ntfs.h"
#include "ntfs_image.h"
#include "test_devices.h"
#include "command_runner.h"
#include "disk_control.h"
#include "helper_client.h"
#include "tool_center.h"
#include "tool_drives.h"
#include "tools/deep_scan_runs.h"
#include "tools/deleted_runs.h"
#include "tools/recover_runs.h"
#include "tool_panes.h"

#include "texts.h"
#include "item_list_model.h"
#include "memory_helper_service.h"
#include "memory_process_runner.h"
#include "memory_settings_store.h"
#include "memory_tool_drives.h"
#include "memory_user_authority.h"

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QSignalSpy>
#include <QTest>
#include <QUrl>
#include <QtQml/qqmlextensionplugin.h>

#include <sys/stat.h>
#include <unistd.h>

// Each pane test attaches a loop device, then builds a Stack of helper, tools controller, drive
// model and window, loads one pane from a small generated scene and clicks items found by object
// name. The test waits for the controller's outcome text, then checks the device or the files with
// separate tools. Panes see disks through a snapshot, which has to be refreshed after a run
// changes them. The Loop is declared before the Stack, so the device is detached only after
// everything using it is gone. The last test needs no device: it counts the row signals of the
// deleted-files model.
Q_IMPORT_QML_PLUGIN(CorvanePro_CorePlugin)
Q_IMPORT_QML_PLUGIN(CorvanePro_FoundationPlugin)
Q_IMPORT_QML_PLUGIN(CorvanePro_ToolPanesPlugin)

QString testProgram()
{
    // Needs the application object, so it may be called only once main() has built it. Unlike the
    // helpers below, it has external linkage.
    return QCoreApplication::applicationFilePath();
}

namespace {

/* QML warnings while a test ran: each one fails it. */
QStringList qmlWarnings;
QtMessageHandler previousHandler = nullptr;

// Runs for every Qt message of the process. It only records here, and the fixture's TearDown()
// turns what was recorded into a failure of the test that was running.
void collectWarnings(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    // A message counts when its text names a QML source or its category is exactly "qml" or "js".
    // The category may be null, so it is tested before qstrcmp reads it.
    if ((type == QtWarningMsg || type == QtCriticalMsg) &&
        (message.contains(QLatin1String("qrc:/")) || message.contains(QLatin1String(".qml:")) ||
         (context.category && (qstrcmp(context.category, "qml") == 0 || qstrcmp(context.category, "js") == 0))))
        qmlWarnings << message;
    // Collected or not, each message is passed on, so the log stays complete. The pointer is still
    // null for a message that arrives between installing the handler and storing the previous one.
    if (previousHandler)
        previousHandler(type, context, message);
}

/* The drive model as the panes read it: its disks and NTFS drives. */
class PaneModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(ItemListModel *toolDisks READ toolDisks CONSTANT)
    Q_PROPERTY(ItemListModel *drives READ drives CONSTANT)
public:
    // Only a reference is kept: the drive source has to outlive this model. Both lists stay empty
    // until the first refresh().
    explicit PaneModel(ToolDrives &source) : source_(source) {}
    ItemListModel *toolDisks() { return &disks_; }
    ItemListModel *drives() { return &drives_; }
    QStringList mounted;
    Q_INVOKABLE void mount(const QString &bsdName, bool) { mounted << bsdName; }
    // Takes a new snapshot: disks come from the source, NTFS drives from the argument. Nothing
    // calls this when a disk changes, so a test calls it again after a run, and an empty argument
    // empties the drive list.
    void refresh(const QList<ToolDrive> &ntfsDrives)
    {
        QList<QVariantMap> disks;
        for (const DiskInfo &d : source_.toolDisks())
            disks << QVariantMap{{QStringLiteral("bsdName"), d.bsdName},
                                 {QStringLiteral("wholeBSDName"), d.wholeBSDName},
                                 {QStringLiteral("deviceName"), d.devicePath},
                                 {QStringLiteral("model"), QString()},
                                 {QStringLiteral("volumeName"), d.volumeName},
                                 {QStringLiteral("fileSystem"), d.volumeKind},
                                 {QStringLiteral("volumeKind"), d.volumeKind},
                                 {QStringLiteral("mediaContent"), d.mediaContent},
                                 {QStringLiteral("mediaSize"), static_cast<qint64>(d.mediaSize)},
                                 {QStringLiteral("isWhole"), d.isWhole},
                                 {QStringLiteral("isNTFS"), d.volumeKind.contains(QLatin1String("ntfs"))}};
        QList<QVariantMap> drives;
        // Every drive is given as unmounted with mounter "none", whatever its ToolDrive says, and
        // its total and its capacity are both the media size.
        for (const ToolDrive &d : ntfsDrives)
            drives << QVariantMap{{QStringLiteral("bsdName"), d.info.bsdName},
                                  {QStringLiteral("name"), d.info.volumeName},
                                  {QStringLiteral("deviceName"), d.info.devicePath},
                                  {QStringLiteral("totalBytes"), static_cast<qint64>(d.info.mediaSize)},
                                  {QStringLiteral("capacityBytes"), static_cast<qint64>(d.info.mediaSize)},
                                  {QStringLiteral("mounter"), QStringLiteral("none")},
                                  {QStringLiteral("mounted"), false}};
        disks_.setItems(disks);
        drives_.setItems(drives);
        emit changed();
    }
signals:
    void changed();

private:
    ToolDrives &source_;
    ItemListModel disks_{"bsdName", {"bsdName", "wholeBSDName", "deviceName", "volumeName", "mediaSize", "isWhole"}};
    ItemListModel drives_{"bsdName", {"bsdName", "name", "deviceName", "totalBytes", "mounter"}};
};

/* A loop device over a sparse image, partitions scanned. */
struct Loop {
    // Empty when truncate failed, so a test checks it before using the other members.
    std::string device;
    Loop(const std::string &image, const std::string &size = std::string())
    {
        // With a size, the file is first made or resized to it. Without one, the image is attached
        // as it is, which is what the tests with a prepared volume need.
        if (size.empty() || run_command("truncate -s " + size + " " + shell_quote(image)) == 0)
            device = attachLoop(image, true);
        // udev handles the new device in the background; waiting here lets the constructor return
        // with its description and nodes in place.
        settleUdev();
    }
    ~Loop() { detachLoop(device); }
    // The kernel puts a "p" between a disk name ending in a digit and the partition number:
    // /dev/loop3 and 1 give /dev/loop3p1.
    std::string part(int n) const { return device + "p" + std::to_string(n); }
    // Dropping the five characters of "/dev/" turns /dev/loop3 into loop3, the kernel name to look
    // up. An empty device would make substr throw.
    QString bsd() const { return QString::fromStdString(disk_name_of_kernel(disks_config(), device.substr(5))); }
};

void settlePartitions(const std::string &device)
{
    // The update handles partitions the kernel already knows and the add brings in new ones.
    // Either may fail because there is nothing for it to do, so the steps are joined with
    // semicolons and their errors dropped. The last settle waits for the nodes these changes
    // cause.
    run_command("udevadm settle -t 30; partx -u " + shell_quote(device) + " 2>/dev/null; partx -a " + shell_quote(device) +
                " 2>/dev/null; udevadm settle -t 30");
}

/* The drive model's twin over the disks udev describes now; the NTFS
 * drives and their mounting are the twin's. */
struct UdevToolDrives : MemoryToolDrives {
    // Loop devices are not taken as disks unless this option is set. A test that sets whole also
    // starts this source before it shows the pane.
    UdevDiskSource source{[] {
        UdevDiskSource::Options o;
        o.loopDevicesAsDisks = true;
        return o;
    }()};
    QString whole;
    std::string device;
    QList<DiskInfo> toolDisks() override
    {
        QList<DiskInfo> out;
        // With no disk named, the list is the one held by the twin, so tests that only fill in
        // drives need no udev source.
        if (whole.isEmpty())
            return disks;
        // The whole disk goes first, then its volumes. A disk that udev cannot describe is left
        // out without an error.
        if (std::optional<DiskInfo> d = source.describe(whole))
            out << *d;
        // The volumes may include the disk itself, which is already in the list; skipping it by
        // name keeps each name from appearing twice.
        for (const DiskInfo &d : source.volumesOf(whole))
            if (d.bsdName != whole)
                out << d;
        return out;
    }
    void clearProblems(const QStringList &bsdNames) override
    {
        // After the twin's own work, this call is also used as the moment to bring the kernel's
        // partition nodes up to date with the disk.
        MemoryToolDrives::clearProblems(bsdNames);
        if (!device.empty())
            settlePartitions(device);
    }
};

std::string blkid(const std::string &device, const char *tag)
{
    std::string out;
    // Low-level probing reads the device itself and not blkid's cache, which could still hold the
    // label from before a format. A missing tag or a failed command gives an empty string.
    run_command("blkid -p -o value -s " + std::string(tag) + " " + shell_quote(device) + " 2>/dev/null", &out);
    return trimmed(out);
}

// Searches depth first through the visual children and returns the first match. The pointer is
// good only while the scene keeps that item, so look items up again after a step that may rebuild
// them.
QQuickItem *findItem(QQuickItem *root, const QString &name)
{
    if (!root)
        return nullptr;
    // isVisible() is also false when a parent is hidden, so an item in a closed section counts as
    // absent. The tests rely on this to see whether a confirmation is up.
    if (root->objectName() == name && root->isVisible())
        return root;
    for (QQuickItem *child : root->childItems())
        if (QQuickItem *found = findItem(child, name))
            return found;
    return nullptr;
}

class RealPanes : public RealStackTest<RealPanes> {
public:
    // Returns the first reason the tests cannot run here, or an empty string when everything they
    // need is present.
    static std::string missing()
    {
        if (geteuid() != 0)
            return "the system services and loop devices need root";
        if (!have_ntfs_tools())
            return "the ntfs-3g tools are missing";
        if (find_tool("udisksctl").empty() || find_tool("udevadm").empty() || find_tool("sgdisk").empty() ||
            find_tool("fsck.exfat").empty())
            return "udisks2, udev, gdisk or exfatprogs is missing";
        return {};
    }

protected:
    void SetUp() override
    {
        // GTEST_SKIP returns from SetUp() and the test body is not run, but TearDown() still is.
        if (!started_)
            GTEST_SKIP() << why_;
        // The tests compare whole English sentences, so the language is fixed and does not follow
        // the machine's.
        setCurrentLanguage(kLanguageEnglish);
        qmlWarnings.clear();
    }
    void TearDown() override
    {
        // The test body's Stack is already destroyed here, so warnings raised while the window and
        // its engine close count too. Comparing lists prints the messages themselves on failure.
        EXPECT_EQ(QStringList(), qmlWarnings) << "no QML warnings";
        setCurrentLanguage(kLanguageEnglish);
    }

    /* The tools controller over the real helper, a pane over it in a window. */
    struct Stack {
        // Member order matters: members are destroyed in reverse, so the view and its bindings go
        // first, then the model and the controller, then what those refer to, and the helper last.
        RealHelper helper;
        SocketHelperChannel channel;
        MemorySettingsStore defaults;
        MemoryHelperService service;
        HelperClient client;
        MemoryProcessRunner processes; /* pkexec: must never run */
        CommandRunner commands{processes};
        MemoryUserAuthority authority;
        // Shared by the controller and the pane's model, so both work from the same disks.
        UdevToolDrives drives;
        LinuxDiskControl control;
        std::unique_ptr<ToolCenter> center;
        PaneModel model{drives};
        QQuickView view;
        QQuickItem *pane = nullptr;

        Stack(TempDir &tmp, const disks_config &lists)
            : helper(tmp, lists), channel(QString::fromStdString(helper.socket)),
              client(channel, service, defaults, systemClock(), QStringLiteral("/x"))
        {
            // The helper service is a twin, so it is told to report the helper as enabled; the
            // real helper is reached through the socket channel.
            service.current = kHelperEnabled;
            ToolCenterConfig config;
            config.veskalPath = QStringLiteral(CORVANE_BINARY_DIR "/bin/veskal");
            config.runtimeFolder = QString::fromStdString(helper.runtime);
            // The controller gets the same disk lists as the helper, so a disk name means the same
            // device on both sides.
            config.disks = helper.disks;
            center = std::make_unique<ToolCenter>(drives, client, commands, authority, systemClock(), config);
            center->setDiskControl(&control);
        }
        /* Shows the pane (FormatPane, RescuePane, ClonePane) over the controller. */
        bool show(TempDir &tmp, const char *paneType)
        {
            // Filled before the scene loads, so a choice the pane makes at start, such as the
            // first NTFS drive, already has entries to work on.
            model.refresh(drives.drives);
            const std::string qml = std::string("import QtQuick\nimport CorvanePro.Core\nimport CorvanePro.ToolPanes\n") + "Item { width: 640; height: 900\n" +
                                    "  " + paneType + " { objectName: \"pane\"; width: 600; tools: ToolCenter; model: paneModel } }\n";
            putText(tmp.file("scene.qml"), qml);
            view.engine()->addImportPath(QStringLiteral("qrc:/corvane/qml"));
            // The controller, the model and the display name are all set before setSource().
            // Bindings are evaluated during loading, and a name missing then would raise a QML
            // warning, which fails the test.
            AppObjects::provide<ToolCenter>(*view.engine(), center.get());
            view.rootContext()->setContextProperty(QStringLiteral("paneModel"), &model);
            AppObjects::setDisplayName(*view.engine(), QStringLiteral("Corvane Lumbra"));
            view.setSource(QUrl::fromLocalFile(QString::fromStdString(tmp.file("scene.qml"))));
            if (view.status() != QQuickView::Ready)
                return false;
            view.show();
            pane = findItem(view.rootObject(), QStringLiteral("pane"));
            // False too when the pane is not found or the window is not exposed in time. Mouse
            // events need the exposed window.
            return pane && QTest::qWaitForWindowExposed(&view);
        }
        QQuickItem *item(const QString &name)
        {
            // Lets queued signals and deferred deletions run first, so the search sees the scene
            // as the last step left it. The search starts at the window's content item, which also
            // reaches items placed outside the scene's root.
            QCoreApplication::processEvents();
            return findItem(view.contentItem(), name);
        }
        /* A click in the middle of the named item; false when it is not shown or not enabled. */
        bool click(const QString &name)
        {
            QQuickItem *it = item(name);
            if (!it || !it->isEnabled())
                return false;
            return click(it);
        }
        bool click(QQuickItem *it)
        {
            // An item at (20, 40) of 100 by 30 is clicked at (70, 55). The event goes to whatever
            // lies on top at that point, so the item must be inside the window and uncovered; true
            // means only that the click was sent.
            const QPointF at = it->mapToScene(QPointF(it->width() / 2, it->height() / 2));
            QTest::mouseClick(&view, Qt::LeftButton, Qt::NoModifier, at.toPoint());
            QCoreApplication::processEvents();
            return true;
        }
        /* Waits for the run the last click started to end with an outcome. */
        std::string runToEnd()
        {
            // Seeing the run start matters when an earlier outcome is still there: after a check,
            // its text could otherwise be taken for the result of the repair just confirmed.
            spinUntil([&] { return center->running().has_value(); }, 5000);
            // Four minutes is the limit for a real tool run. On a timeout the test does not hang:
            // the text returned is then "(none)" or an older outcome, and the caller's comparison
            // reports it.
            spinUntil([&] { return !center->running() && center->outcome(); }, 240000);
            return center->outcome() ? center->outcome()->text.toStdString() : std::string("(none)");
        }
    };

    // Belongs to the fixture, so the folder with images, scene and runtime files outlives the Loop
    // and Stack of the test body.
    TempDir tmp;
};

DeletedFile listed(quint64 record, const char *name, const char *folder = "Docs")
{
    DeletedFile f;
    f.record = record;
    // Gives each record its own size: record 3 has 300 bytes.
    f.size = qint64(record) * 100;
    f.name = QString::fromUtf8(name);
    f.folder = QString::fromUtf8(folder);
    f.folderState = DeletedFile::FolderState::exists;
    return f;
}

QStringList shownNames(const DeletedFileModel &model)
{
    QStringList out;
    for (int row = 0; row < model.rowCount(); ++row)
        out << model.data(model.index(row), DeletedFileModel::NameRole).toString();
    return out;
}

} // namespace

TEST_F(RealPanes, FormatsALoopDiskThenPartitionsItFromTheFormatPane)
{
    Loop loop(tmp.file("disk.img"), "400M");
    ASSERT_FALSE(loop.device.empty()) << "losetup failed";
    Stack s(tmp, diskLists(tmp, "", loop.device + "\n"));
    ASSERT_TRUE(s.helper.ready()) << s.helper.log();
    // The disk's name depends on which loop device was free, so it is asked for and not written
    // down. These three lines come before show(), whose refresh reads the disks.
    s.drives.whole = loop.bsd();
    s.drives.device = loop.device;
    s.drives.source.start();
    ASSERT_TRUE(s.show(tmp, "FormatPane"));

    /* the user picks the disk, exFAT and a name, then erases after the confirmation */
    s.pane->setProperty("diskID", loop.bsd());
    ASSERT_TRUE(s.click(QStringLiteral("chip_exfat")));
    EXPECT_EQ(QStringLiteral("exfat"), s.pane->property("choice").toString());
    s.pane->setProperty("label", QStringLiteral("Photos"));
    ASSERT_TRUE(s.click(QStringLiteral("eraseButton")));
    ASSERT_TRUE(spinUntil([&] { return s.item(QStringLiteral("confirmAction")) != nullptr; }, 5000));
    EXPECT_TRUE(s.center->outcome() == std::nullopt && !s.center->running()) << "nothing starts before the confirmation";
    ASSERT_TRUE(s.click(QStringLiteral("confirmAction")));
    EXPECT_EQ("“Photos” is ready, formatted as exFAT.", s.runToEnd()) << s.helper.log();
    std::string out;
    // The volume is expected in the first partition, not on the bare disk. With -n the checker
    // changes nothing, so it judges what the format wrote.
    EXPECT_EQ(0, run_command("fsck.exfat -n " + shell_quote(loop.part(1)) + " 2>&1", &out)) << out;
    EXPECT_EQ("Photos", blkid(loop.part(1), "LABEL"));

    /* the same disk split into the two default halves, both NTFS */
    s.model.refresh({});
    ASSERT_TRUE(s.item(QStringLiteral("partitionBar"))) << "the disk's partitions are shown";
    ASSERT_TRUE(s.click(QStringLiteral("splitSwitch")));
    ASSERT_TRUE(s.item(QStringLiteral("partitionEditor")));
    ASSERT_TRUE(s.click(QStringLiteral("eraseButton")));
    ASSERT_TRUE(spinUntil([&] { return s.item(QStringLiteral("confirmAction")) != nullptr; }, 5000));
    ASSERT_TRUE(s.click(QStringLiteral("confirmAction")));
    const std::string done = s.runToEnd();
    // The outcome is stored first, then the nodes of the new table are awaited, since the checks
    // below open p1 and p2 by path.
    settlePartitions(loop.device);
    EXPECT_EQ("The disk now has 2 partitions: Untitled 1 (NTFS), Untitled 2 (NTFS).", done) << s.helper.log();
    EXPECT_EQ(0, run_command("sgdisk -v " + shell_quote(loop.device) + " 2>&1", &out)) << out;
    settlePartitions(loop.device);
    EXPECT_EQ(0, run_command("ntfsfix -n " + shell_quote(loop.part(1)) + " 2>&1", &out)) << out;
    EXPECT_EQ(0, run_command("ntfsfix -n " + shell_quote(loop.part(2)) + " 2>&1", &out)) << out;
    s.model.refresh({});
    // The pane names partitions in the disk's own naming, so the kernel's p2 is looked for here as
    // the disk name followed by "s2".
    EXPECT_TRUE(s.item(QStringLiteral("sliceRow_") + loop.bsd() + QStringLiteral("s2")));
    EXPECT_TRUE(s.processes.calls().isEmpty()) << "every veskal run went through the helper";
}

TEST_F(RealPanes, ChecksThenRepairsADamagedVolumeAfterTheConfirmation)
{
    const std::string image = tmp.file("damaged.img");
    // The damaged volume is unpacked into the temporary folder, so the repair writes to a copy and
    // the stored image can be used again.
    ASSERT_EQ(0, run_command("gzip -dc " + shell_quote(CORVANE_SOURCE_DIR "/tests/damage/f_bitmap_zeroed/image.gz") +
                             " > " + shell_quote(image)));
    Loop loop(image);
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test. An empty device gives npos and fails it.
    ASSERT_EQ(0u, loop.device.rfind("/dev/loop", 0)) << "losetup failed";
    // Ties the fixed name disk7 to whichever loop device was given, so the drive below can use
    // that name.
    Stack s(tmp, diskLists(tmp, "disk7 " + loop.device + "\n", loop.device + "\n"));
    ASSERT_TRUE(s.helper.ready()) << s.helper.log();
    ToolDrive drive;
    drive.info.bsdName = QStringLiteral("disk7");
    drive.info.wholeBSDName = QStringLiteral("disk7");
    drive.info.devicePath = QString::fromStdString(loop.device);
    drive.info.volumeName = QStringLiteral("DAMAGED");
    s.drives.drives = {drive};
    ASSERT_TRUE(s.show(tmp, "RescuePane"));
    EXPECT_EQ(QStringLiteral("disk7"), s.pane->property("driveID").toString()) << "the first NTFS drive is chosen";

    ASSERT_TRUE(s.click(QStringLiteral("checkButton")));
    EXPECT_EQ("Problems were found. Nothing was changed: click Repair to fix them.", s.runToEnd()) << s.helper.log();
    /* the report's problem rows are highlighted, the records read never */
    QQuickItem *first = s.item(QStringLiteral("reportRow_0"));
    ASSERT_TRUE(first);
    EXPECT_FALSE(first->property("highlighted").toBool());
    int highlighted = 0;
    // Looks at rows 1 to 8 and skips those the report does not have. One highlighted row is
    // enough, so the test does not depend on the report's exact length.
    for (int i = 1; i < 9; i++)
        if (QQuickItem *row = s.item(QStringLiteral("reportRow_%1").arg(i)))
            highlighted += row->property("highlighted").toBool() ? 1 : 0;
    EXPECT_GE(highlighted, 1);

    ASSERT_TRUE(s.click(QStringLiteral("repairButton")));
    ASSERT_TRUE(spinUntil([&] { return s.item(QStringLiteral("confirmAction")) != nullptr; }, 5000));
    QQuickItem *title = s.item(QStringLiteral("confirmTitle"));
    ASSERT_TRUE(title);
    // Only the start is compared; the part of the title after the dot is left open.
    EXPECT_TRUE(title->property("text").toString().startsWith(QStringLiteral("Repair “DAMAGED · ")))
        << title->property("text").toString().toStdString();
    EXPECT_FALSE(s.center->running().has_value()) << "a repair waits for its confirmation";
    ASSERT_TRUE(s.click(QStringLiteral("confirmAction")));
    EXPECT_EQ("Repaired. The drive is consistent again.", s.runToEnd()) << s.helper.log();
    std::string out;
    EXPECT_EQ(0, run_command("ntfsfix -n " + shell_quote(loop.device) + " 2>&1", &out)) << out;
    EXPECT_TRUE(s.processes.calls().isEmpty());
}

TEST_F(RealPanes, ListsDeletedFilesAndRecoversOneByteExact)
{
    const std::string image = tmp.file("deleted.img");
    MkntfsOptions options;
    options.size = 16ull << 20;
    options.label = "LOST";
    ASSERT_TRUE(make_ntfs_image(image, options));
    std::string data(300000, '\0');
    // Gives 7, 138, 18 and so on, repeating every 251 bytes. As 251 divides no power of two,
    // neighbouring clusters differ, so a swapped, repeated or zeroed cluster would show in the
    // comparison.
    for (size_t i = 0; i < data.size(); i++)
        data[i] = char((i * 131 + 7) % 251);
    {
        // The inner scope closes the file before the loop device is attached over it, and the
        // unmount has by then written the volume out.
        FileDevice dev(image, true);
        ntfs_volume *vol = nullptr;
        ASSERT_TRUE(dev.ok());
        ASSERT_EQ(0, ntfs_mount(dev.dev(), 0, &vol));
        uint64_t photos = 0, gone = 0;
        ASSERT_EQ(0, ntfs_create(vol, NTFS_ROOT_RECORD, "Photos", 1, &photos));
        ASSERT_EQ(0, ntfs_create(vol, photos, "gone day.jpg", 0, &gone));
        ASSERT_EQ(int64_t(data.size()), ntfs_write(vol, gone, 0, data.data(), data.size()));
        // Deleted only after its contents are written: the name and the clusters are given up, but
        // the data stays in place for the scan to find. At 300000 bytes it is far too large to sit
        // inside a file record.
        ASSERT_EQ(0, ntfs_unlink(vol, photos, "gone day.jpg"));
        ASSERT_EQ(0, ntfs_unmount(vol));
    }
    Loop loop(image);
    ASSERT_EQ(0u, loop.device.rfind("/dev/loop", 0)) << "losetup failed";
    Stack s(tmp, diskLists(tmp, "disk7 " + loop.device + "\n", loop.device + "\n"));
    ASSERT_TRUE(s.helper.ready()) << s.helper.log();
    ToolDrive drive;
    drive.info.bsdName = QStringLiteral("disk7");
    drive.info.devicePath = QString::fromStdString(loop.device);
    drive.info.volumeName = QStringLiteral("LOST");
    // Marks the drive as mounted by the app, so there is a mount to give back at the end of the
    // rescue.
    drive.mounter = Mounter::corvane;
    s.drives.drives = {drive};
    ASSERT_TRUE(s.show(tmp, "RescuePane"));

    ASSERT_TRUE(s.click(QStringLiteral("segment_1")));
    EXPECT_TRUE(s.pane->property("recovering").toBool());
    ASSERT_TRUE(s.click(QStringLiteral("findDeletedButton")));
    EXPECT_EQ("1 deleted file found. Tick it to recover it.", s.runToEnd()) << s.helper.log();
    ASSERT_TRUE(s.item(QStringLiteral("deletedList")));
    QQuickItem *row = nullptr;
    // The row number is not assumed: up to 20 rows are tried until one carries the name, because a
    // scan may list entries in another order.
    for (int i = 0; i < 20 && !row; i++)
        if (QQuickItem *r = s.item(QStringLiteral("fileRow_%1").arg(i)); r && r->property("name") == QStringLiteral("gone day.jpg"))
            row = r;
    ASSERT_TRUE(row) << "the deleted file is listed";
    EXPECT_EQ(QStringLiteral("Photos"), row->property("folderLine").toString());
    ASSERT_TRUE(s.click(row));
    QQuickItem *recoverButton = s.item(QStringLiteral("recoverButton"));
    ASSERT_TRUE(recoverButton);
    EXPECT_EQ(QStringLiteral("Recover 1 file…"), recoverButton->property("text").toString());

    /* the folder the panel gives, on another disk */
    const std::string out = tmp.file("out");
    mkdir(out.c_str(), 0755);
    // Calls the pane's function directly in place of a folder dialog. A QML function takes its
    // arguments as QVariant, hence the wrapping.
    QMetaObject::invokeMethod(s.pane, "recoverInto", Q_ARG(QVariant, QVariant(QUrl::fromLocalFile(QString::fromStdString(out)).toString())));
    const std::string done = s.runToEnd();
    QFile back(QString::fromStdString(out + "/Photos/gone day.jpg"));
    ASSERT_TRUE(back.open(QIODevice::ReadOnly)) << done << "\n" << s.helper.log();
    // Compared inside EXPECT_TRUE so that a mismatch does not print 300000 bytes twice.
    EXPECT_TRUE(back.readAll() == QByteArray::fromStdString(data)) << "recovered byte for byte";

    EXPECT_FALSE(s.drives.calls.contains(QStringLiteral("mount disk7 force=0"))) << "the list keeps the drive unmounted";
    QQuickItem *handBack = s.item(QStringLiteral("handBackButton"));
    ASSERT_TRUE(handBack);
    EXPECT_EQ(QStringLiteral("Done: mount the drive again"), handBack->property("text").toString());
    ASSERT_TRUE(s.click(handBack));
    // Giving the drive back takes a while; the rescue's drive ID becoming empty is the sign that
    // it is finished, and only then is the last call looked at.
    ASSERT_TRUE(spinUntil([&] { return !s.center->deleted()->rescueDriveID(); }, 30000));
    EXPECT_EQ(QStringLiteral("mount disk7 force=0"), s.drives.calls.last());
    EXPECT_TRUE(s.item(QStringLiteral("findDeletedButton"))) << "back at the start of the section";
    EXPECT_TRUE(s.processes.calls().isEmpty());
}

TEST_F(RealPanes, ClonesAVolumeIntoAnImageFileFromTheClonePane)
{
    const std::string image = tmp.file("source.img");
    MkntfsOptions options;
    options.size = 24ull << 20;
    options.label = "SOURCE";
    ASSERT_TRUE(make_ntfs_image(image, options));
    Loop loop(image);
    ASSERT_EQ(0u, loop.device.rfind("/dev/loop", 0)) << "losetup failed";
    Stack s(tmp, diskLists(tmp, "", loop.device + "\n"));
    ASSERT_TRUE(s.helper.ready()) << s.helper.log();
    s.drives.whole = loop.bsd();
    s.drives.device = loop.device;
    s.drives.source.start();
    ASSERT_TRUE(s.show(tmp, "ClonePane"));

    s.pane->setProperty("sourceID", loop.bsd());
    // With a source but no target yet, the button has to stay disabled.
    EXPECT_FALSE(s.item(QStringLiteral("cloneButton"))->isEnabled());
    ASSERT_TRUE(s.click(QStringLiteral("segment_1")));
    EXPECT_TRUE(s.pane->property("toImage").toBool());
    const std::string copy = tmp.file("SOURCE.img");
    // Stands in for the file dialog. The copy differs from source.img only in the case of its
    // name, so the temporary folder must be on a case-sensitive file system.
    s.pane->setProperty("imageURL", QUrl::fromLocalFile(QString::fromStdString(copy)).toString());
    ASSERT_TRUE(s.click(QStringLiteral("cloneButton")));
    const std::string done = s.runToEnd();
    // A missing outcome is replaced by a failure, so a run that never ended fails this line
    // instead of reading an empty optional.
    EXPECT_EQ(ToolOutcome::success, s.center->outcome().value_or(ToolOutcome{ToolOutcome::failure, {}}).kind)
        << done << "\n" << s.helper.log();
    std::string out;
    // Fails on the first differing byte and also when one side is shorter, so the image must match
    // the device in length too.
    EXPECT_EQ(0, run_command("cmp " + shell_quote(loop.device) + " " + shell_quote(copy) + " 2>&1", &out)) << out;
    EXPECT_TRUE(s.processes.calls().isEmpty());
}

/* The scene graph keeps the glyph and image textures it made for a window
 * until the process ends; Qt's own libraries, built without frame
 * pointers, show only their own frame for them. */
extern "C" const char *__lsan_default_suppressions()
{
    // LeakSanitizer looks this function up by its C name. Each line hides leaks whose stack has a
    // frame matching that text.
    return "leak:libQt6Quick.so\nleak:QImageData::create\nleak:QPixmap::fromImage\nleak:ExternalRefCountData::getAndRef\n";
}

int main(int argc, char **argv)
{
    // Has to be set before the first Qt Quick Controls type is loaded, since the style is fixed
    // from then on.
    qputenv("QT_QUICK_CONTROLS_STYLE", "Basic");
    // Applies only when the caller chose no platform, so the tests run without a display but can
    // still be watched in real windows.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    previousHandler = qInstallMessageHandler(collectWarnings);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

/* The pane's list follows the rescue list and the leftovers switch row by
 * row: a list of a hundred thousand entries is never thrown away and made
 * again because one entry changed, and the ticks and the scroll stay. */
TEST(DeletedFileRows, FollowTheListAndTheLeftoversSwitchWithoutAReset)
{
    // The last three fields count signals, not rows: the first step shows two new rows but expects
    // one insertion, because they arrive together.
    struct Step {
        const char *what;
        std::optional<QList<DeletedFile>> files;   /* the rescue list's next entries; none: the switch */
        bool showSystem;
        QStringList shown;
        int inserted, removed, changed;
    };
    const DeletedFile a = listed(1, "a.txt"), b = listed(2, "b.txt"), c = listed(3, "c.txt");
    const DeletedFile store = listed(4, ".DS_Store"), thumbs = listed(5, "Thumbs.db");
    DeletedFile renamed = b;
    renamed.name = QStringLiteral("b2.txt");
    // Each step starts from the state the one before left, so the order matters. A step with files
    // does not touch the switch; its showSystem value only tells the reader how the switch stands.
    const QList<Step> steps = {
        {"a scan fills the list", QList<DeletedFile>{a, store, b}, false, {"a.txt", "b.txt"}, 1, 0, 0},
        {"one entry changes", QList<DeletedFile>{a, store, renamed}, false, {"a.txt", "b2.txt"}, 0, 0, 1},
        {"leftovers shown", std::nullopt, true, {"a.txt", ".DS_Store", "b2.txt"}, 1, 0, 0},
        {"an entry in the middle goes", QList<DeletedFile>{a, renamed}, true, {"a.txt", "b2.txt"}, 0, 1, 0},
        {"an entry comes last", QList<DeletedFile>{a, renamed, c}, true, {"a.txt", "b2.txt", "c.txt"}, 1, 0, 0},
        {"an entry comes first", QList<DeletedFile>{thumbs, a, renamed, c}, true,
         {"Thumbs.db", "a.txt", "b2.txt", "c.txt"}, 1, 0, 0},
        {"leftovers hidden", std::nullopt, false, {"a.txt", "b2.txt", "c.txt"}, 0, 1, 0},
    };
    DeletedFileList list;
    DeletedFileModel model;
    // The testers check each model's structure whenever it signals a change and abort the run at
    // the first inconsistency.
    QAbstractItemModelTester listTester(&list, QAbstractItemModelTester::FailureReportingMode::Fatal);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    model.setSource(&list);
    const auto follow = [&](const Step &step) {
        SCOPED_TRACE(step.what);
        // The spies live for one step only, so each count covers just that step's change.
        QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
        QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
        QSignalSpy listReset(&list, &QAbstractItemModel::modelReset);
        if (step.files)
            list.setFiles(*step.files);
        else
            model.setShowSystem(step.showSystem);
        EXPECT_EQ(step.shown, shownNames(model));
        EXPECT_EQ(0, reset.count() + listReset.count());
        EXPECT_EQ(step.inserted, inserted.count());
        EXPECT_EQ(step.removed, removed.count());
        EXPECT_EQ(step.changed, changed.count());
        EXPECT_EQ(model.rowCount(), model.count());
    };
    // The first step runs alone because a row must exist before it can be ticked. Row 0 is then
    // a.txt, record 1.
    follow(steps[0]);
    model.toggle(0);
    for (qsizetype i = 1; i < steps.size(); i++)
        follow(steps[i]);
    // In between, Thumbs.db pushed a.txt down to row 1 and hiding the leftovers brought it back,
    // so a tick kept by row number would have moved to another entry.
    EXPECT_EQ(QVariantList{QVariant::fromValue<quint64>(1)}, model.chosenRecords()) << "the tick stays with its entry";
    // An empty list has to remove the three shown rows in one signal, again without a reset.
    follow({"the rescue closes", QList<DeletedFile>{}, false, {}, 0, 1, 0});
    EXPECT_EQ(0, model.totalCount());
}

#include "panes_real_test.moc"
