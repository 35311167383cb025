/*
 * The copy pane in the tools window, on screen, over the real tools
 * controller, preset store and two-way sync runs: a folder copied with
 * verification onto an NTFS volume on a loop device mounted by our own
 * host (corvanefs), checked afterwards by the ntfs-3g tools; two folders
 * synchronised, then previewed again with nothing left to do.
 *
 * The window is the application's own QML (CorvanePro.Tools) in a
 * QQuickView; the buttons are clicked with the mouse at the items found by
 * objectName. Folders are handed to the pane as the folder dialog hands
 * them (a file URL), since the desktop's dialog is not ours to drive.
 */
#include "app_objects.h"
#include "app_test_support.h"
#include "corvanefs_volume.h"
#include "sync_test_support.h"
#include "copy_presets.h"
#include "desktop_notifier.h"
#include "foundation.h"
#include "image.h"
#include "notifications.h"
#include "preset_runs.h"
#include "sync_runs.h"
#include "texts.h"
#include "command_runner.h"
#include "helper_client.h"
#include "tool_center.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTest>
#include <QUrl>
#include <QtQml/qqmlextensionplugin.h>

#include <random>

#include "view_modules.h"
#include "memory_helper_channel.h"
#include "memory_helper_service.h"
#include "memory_notifier.h"
#include "memory_process_runner.h"
#include "memory_settings_store.h"
#include "memory_tool_drives.h"
#include "memory_user_authority.h"

QString testProgram()
{
    return QCoreApplication::applicationFilePath();
}

using namespace synctest;

namespace {

QStringList qmlWarnings;
QtMessageHandler previousHandler = nullptr;

void collectWarnings(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    const bool fromQml = (context.category && (qstrcmp(context.category, "qml") == 0 || qstrcmp(context.category, "js") == 0)) ||
                         message.contains(QLatin1String("qrc:/")) || message.contains(QLatin1String(".qml:"));
    if ((type == QtWarningMsg || type == QtCriticalMsg) && fromQml)
        qmlWarnings << message;
    if (previousHandler)
        previousHandler(type, context, message);
}

QQuickItem *itemNamed(QQuickItem *root, const QString &name)
{
    if (!root)
        return nullptr;
    if (root->objectName() == name && root->isVisible())
        return root;
    for (QQuickItem *child : root->childItems())
        if (QQuickItem *found = itemNamed(child, name))
            return found;
    return nullptr;
}

QString fileUrl(const std::string &path)
{
    return QUrl::fromLocalFile(QString::fromStdString(path)).toString();
}

/* The tools controller with its presets and sync runs, as the application
 * wires them; the helper and the administrator prompt are twins that no
 * file tool touches. */
struct Controller {
    TempDir runtime, data;
    MemoryToolDrives drives;
    MemoryHelperChannel channel;
    MemoryHelperService service;
    MemorySettingsStore defaults;
    HelperClient client{channel, service, defaults, systemClock(), QStringLiteral("/x")};
    MemoryProcessRunner processes;
    CommandRunner commands{processes};
    MemoryUserAuthority authority;
    MemoryNotifier notices;
    PresetStore presets{defaults};
    SyncRuns sync{systemClock()};
    std::unique_ptr<ToolCenter> center;

    Controller()
    {
        qputenv("XDG_DATA_HOME", QByteArray::fromStdString(data.path()));
        ToolCenterConfig config;
        config.runtimeFolder = QString::fromStdString(runtime.path());
        center = std::make_unique<ToolCenter>(drives, client, commands, authority, systemClock(), config);
        center->presetRuns()->setPresetStore(&presets);
        center->setSyncRuns(&sync);
        center->setNotifier(&notices);
        sync.notices = &notices;
    }
};

/* The tools window open at the copy tool. */
struct Window {
    QQuickView view;
    QQuickItem *tools = nullptr;
    bool exposed = false;

    explicit Window(ToolCenter &center)
    {
        view.engine()->addImportPath(QStringLiteral("qrc:/corvane/qml"));
        QQmlContext *context = view.engine()->rootContext();
        AppObjects::setDisplayName(*view.engine(), QStringLiteral("Corvane Lumbra"));
        AppObjects::provide<ToolCenter>(*view.engine(), &center);
        QQmlComponent component(view.engine());
        component.setData("import QtQuick\nimport CorvanePro.Core\nimport CorvanePro.Tools\n"
                          "ToolsView { width: 1000; height: 680; tools: ToolCenter; initialTool: \"copy\"\n"
                          "  model: QtObject { property var drives: []; property var toolDisks: [] } }",
                          QUrl(QStringLiteral("qrc:/copy_panes_real_test.qml")));
        QObject *object = component.beginCreate(context);
        tools = qobject_cast<QQuickItem *>(object);
        if (!tools) {
            qWarning() << component.errors();
            delete object;
            return;
        }
        tools->setParentItem(view.contentItem());
        component.completeCreate();
        view.resize(1000, 680);
        view.show();
        exposed = QTest::qWaitForWindowExposed(&view);
    }
    ~Window() { delete tools; }

    QQuickItem *find(const QString &name)
    {
        QCoreApplication::processEvents();
        return itemNamed(view.contentItem(), name);
    }
    QQuickItem *pane() { return find(QStringLiteral("copyPane")); }
    bool enabled(const QString &name)
    {
        QQuickItem *item = find(name);
        return item && item->isEnabled();
    }
    /* A click in the middle of the named item, scrolled into view first;
     * false when it is not shown or not enabled. */
    bool click(const QString &name)
    {
        QQuickItem *item = find(name);
        if (!item || !item->isEnabled())
            return false;
        if (auto *flick = qobject_cast<QQuickItem *>(pane() ? pane()->parentItem()->parentItem()->parentItem() : nullptr)) {
            const QPointF inFlick = item->mapToItem(flick, QPointF(0, item->height()));
            if (inFlick.y() > flick->height())
                flick->setProperty("contentY", flick->property("contentY").toReal() + inFlick.y() - flick->height() + 20);
            QTest::qWait(50);
        }
        const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
        QTest::mouseClick(&view, Qt::LeftButton, {}, centre.toPoint());
        QCoreApplication::processEvents();
        return true;
    }
    void call(const char *method, QVariant a = {}, QVariant b = {})
    {
        if (b.isValid())
            QMetaObject::invokeMethod(pane(), method, Q_ARG(QVariant, a), Q_ARG(QVariant, b));
        else
            QMetaObject::invokeMethod(pane(), method, Q_ARG(QVariant, a));
    }
    template <typename F> bool runUntil(F done, int limit_ms = 120000)
    {
        QElapsedTimer t;
        t.start();
        while (!done() && t.elapsed() < limit_ms)
            QTest::qWait(20);
        return done();
    }
    QString text(const QString &name)
    {
        QQuickItem *item = find(name);
        return item ? item->property("text").toString() : QString();
    }
    /* In the open picker: types the folder into its location field as a
     * user would, then ticks the named entries in order. */
    bool pickIn(const std::string &folder, const QStringList &ticks = {})
    {
        if (!runUntil([&] { return find(QStringLiteral("pickerLocation")) != nullptr; }, 10000))
            return false;
        QQuickItem *field = find(QStringLiteral("pickerLocation"));
        if (!click(QStringLiteral("pickerLocation")))
            return false;
        QTest::keyClick(&view, Qt::Key_A, Qt::ControlModifier);
        for (char ch : folder)
            QTest::keyClick(&view, ch);
        QTest::keyClick(&view, Qt::Key_Return);
        QCoreApplication::processEvents();
        QString shown = QString::fromStdString(folder);
        if (shown.startsWith(QDir::homePath() + QLatin1Char('/')))
            shown = QLatin1Char('~') + shown.mid(QDir::homePath().size());
        if (field->property("text").toString() != shown)
            return false; /* the picker did not go there */
        for (const QString &name : ticks)
            if (!click(QStringLiteral("pickerRow_") + name))
                return false;
        return true;
    }
};

class CopyPanesReal : public ::testing::Test {
protected:
    void SetUp() override
    {
        setCurrentLanguage(kLanguageEnglish);
        qmlWarnings.clear();
    }
    void TearDown() override { EXPECT_EQ(QStringList(), qmlWarnings) << "no QML warnings"; }
};

} // namespace

TEST_F(CopyPanesReal, CopiesAFolderOntoACorvanefsVolumeAndVerifies)
{
    const std::string why = corvanefs_test::missingTools({"ntfsfix"});
    if (!why.empty())
        GTEST_SKIP() << why;
    TempDir local;
    std::mt19937 rng(42);
    std::string big((3 << 20) + 777, '\0');
    for (char &ch : big)
        ch = static_cast<char>(rng());
    put(local.file("Trip/day 1/photo.jpg"), big);
    put(local.file("Trip/day 2/notes.txt"), "a walk by the sea\n");
    put(local.file("Trip/empty.txt"), "");
    corvanefs_test::Volume volume("TRIP", "Backup", "copypane1");
    ASSERT_EQ("", volume.problem);

    Controller c;
    Window w(*c.center);
    ASSERT_TRUE(w.exposed);
    ASSERT_TRUE(w.pane());
    EXPECT_FALSE(w.enabled(QStringLiteral("startCopyButton")));
    /* Through the pane's pickers: the folder ticked and added, then the
     * drive's root (nothing ticked) taken as the destination. */
    ASSERT_TRUE(w.click(QStringLiteral("addItemsButton")));
    ASSERT_TRUE(w.pickIn(local.path(), {QStringLiteral("Trip")}));
    ASSERT_TRUE(w.click(QStringLiteral("pickerAccept")));
    ASSERT_TRUE(w.runUntil([&] { return !w.find(QStringLiteral("pickerAccept")); }, 5000));
    ASSERT_TRUE(w.click(QStringLiteral("chooseButton")));
    ASSERT_TRUE(w.pickIn(volume.mountpoint));
    ASSERT_TRUE(w.click(QStringLiteral("pickerAccept")));
    ASSERT_TRUE(w.runUntil([&] { return !w.find(QStringLiteral("pickerAccept")); }, 5000));
    EXPECT_EQ(fileUrl(volume.mountpoint), w.pane()->property("destination").toString());
    EXPECT_EQ("1 folder", w.text(QStringLiteral("itemSummary")));
    EXPECT_EQ("Copy and verify", w.text(QStringLiteral("startCopyButton")));
    ASSERT_TRUE(w.click(QStringLiteral("startCopyButton")));
    ASSERT_TRUE(w.runUntil([&] { return !c.center->running() && c.center->outcome(); }));
    const ToolOutcome outcome = *c.center->outcome();
    EXPECT_EQ(ToolOutcome::success, outcome.kind) << outcome.text.toStdString();
    EXPECT_TRUE(outcome.text.startsWith(QLatin1String("Copied 3 files"))) << outcome.text.toStdString();
    EXPECT_TRUE(outcome.text.contains(QLatin1String("Every file was read back and is identical (SHA-256)."))) << outcome.text.toStdString();
    /* the window shows the outcome; the list is left as it was */
    EXPECT_TRUE(w.find(QStringLiteral("successBox")));
    EXPECT_EQ(1, w.pane()->property("items").toList().size());
    const auto copied = tree(volume.mountpoint + "/Trip");
    EXPECT_EQ(tree(local.file("Trip")), copied);

    /* the volume as the ntfs-3g tools see it */
    ASSERT_TRUE(volume.unmount()) << "the host did not end cleanly";
    std::string report;
    EXPECT_EQ(0, run_command(find_tool("ntfsfix") + " -n " + shell_quote(volume.image) + " 2>&1", &report)) << report;
    NtfsMount oracle(volume.image, volume.dir.file("oracle"), "ro");
    ASSERT_TRUE(oracle.ok());
    EXPECT_EQ(copied, tree(oracle.path() + "/Trip"));
}

/* The pane's own pickers: a folder and a file added in one selection, an
 * empty folder taken as the destination, and the copy verified there. */
TEST_F(CopyPanesReal, PickersAddAFolderAndChooseAnEmptyFolder)
{
    TempDir local;
    put(local.file("Here/Trip/day 1/notes.txt"), "a walk by the sea\n");
    put(local.file("Here/Trip/map.txt"), std::string(70000, 'm'));
    put(local.file("Here/loose.txt"), "loose\n");
    makeDirs(local.file("Empty"));

    Controller c;
    Window w(*c.center);
    ASSERT_TRUE(w.exposed);
    ASSERT_TRUE(w.click(QStringLiteral("addItemsButton")));
    ASSERT_TRUE(w.pickIn(local.file("Here")));
    EXPECT_FALSE(w.enabled(QStringLiteral("pickerAccept"))) << "nothing ticked yet";
    ASSERT_TRUE(w.click(QStringLiteral("pickerRow_Trip")));
    ASSERT_TRUE(w.click(QStringLiteral("pickerRow_loose.txt")));
    EXPECT_EQ("Add", w.text(QStringLiteral("pickerAccept")));
    ASSERT_TRUE(w.click(QStringLiteral("pickerAccept")));
    ASSERT_TRUE(w.runUntil([&] { return !w.find(QStringLiteral("pickerAccept")); }, 5000)) << "the picker closes";
    EXPECT_EQ((QVariantList{fileUrl(local.file("Here/Trip")), fileUrl(local.file("Here/loose.txt"))}),
              w.pane()->property("items").toList());
    EXPECT_EQ("1 file · 1 folder", w.text(QStringLiteral("itemSummary")));

    /* An empty folder: nothing to tick, and the folder shown is the answer. */
    ASSERT_TRUE(w.click(QStringLiteral("chooseButton")));
    ASSERT_TRUE(w.pickIn(local.file("Empty")));
    EXPECT_TRUE(w.find(QStringLiteral("pickerEmpty")));
    EXPECT_EQ("Copy here", w.text(QStringLiteral("pickerAccept")));
    ASSERT_TRUE(w.click(QStringLiteral("pickerAccept")));
    EXPECT_EQ(fileUrl(local.file("Empty")), w.pane()->property("destination").toString());

    /* Cancelling a picker keeps the destination. */
    ASSERT_TRUE(w.click(QStringLiteral("chooseButton")));
    ASSERT_TRUE(w.pickIn(local.file("Here"), {QStringLiteral("Trip")}));
    ASSERT_TRUE(w.click(QStringLiteral("pickerCancel")));
    ASSERT_TRUE(w.runUntil([&] { return !w.find(QStringLiteral("pickerCancel")); }, 5000));
    EXPECT_EQ(fileUrl(local.file("Empty")), w.pane()->property("destination").toString());

    ASSERT_TRUE(w.click(QStringLiteral("startCopyButton")));
    ASSERT_TRUE(w.runUntil([&] { return !c.center->running() && c.center->outcome(); }));
    EXPECT_EQ(ToolOutcome::success, c.center->outcome()->kind) << c.center->outcome()->text.toStdString();
    EXPECT_EQ(tree(local.file("Here/Trip")), tree(local.file("Empty/Trip")));
    EXPECT_EQ("loose\n", get(local.file("Empty/loose.txt")));
}

TEST_F(CopyPanesReal, SyncsTwoFoldersThenFindsNothingLeftToDo)
{
    TempDir tmp;
    put(tmp.file("A/report.txt"), "first draft\n");
    put(tmp.file("A/pictures/cat.png"), std::string(5000, 'c'));
    put(tmp.file("B/list.txt"), "milk\n");
    Controller c;
    Window w(*c.center);
    ASSERT_TRUE(w.exposed);
    ASSERT_TRUE(w.click(QStringLiteral("segment_1")));
    ASSERT_TRUE(w.pane()->property("syncMode").toBool());
    EXPECT_FALSE(w.enabled(QStringLiteral("previewButton")));
    w.call("syncFolderChosen", QStringLiteral("A"), fileUrl(tmp.file("A")));
    w.call("syncFolderChosen", QStringLiteral("B"), fileUrl(tmp.file("B")));
    const QString key = w.pane()->property("syncKey").toString();
    EXPECT_EQ(c.sync.syncPairIDOf(fileUrl(tmp.file("A")), fileUrl(tmp.file("B"))), key);

    /* the first pass: preview, read the plan, synchronise */
    ASSERT_TRUE(w.click(QStringLiteral("previewButton")));
    ASSERT_TRUE(w.runUntil([&] { return !c.center->running() && w.find(QStringLiteral("planSummary")); }));
    Texts texts;
    EXPECT_EQ(QStringLiteral("2 → B (%1) · 1 → A (%2) · 1 folder").arg(texts.byteCount(5012), texts.byteCount(5)),
              w.text(QStringLiteral("planSummary")));
    ASSERT_TRUE(w.click(QStringLiteral("synchroniseButton")));
    ASSERT_TRUE(w.runUntil([&] { return !c.center->running() && c.center->outcome(); }));
    EXPECT_EQ(ToolOutcome::success, c.center->outcome()->kind) << c.center->outcome()->text.toStdString();
    EXPECT_TRUE(c.center->outcome()->text.contains(QLatin1String("3 files copied"))) << c.center->outcome()->text.toStdString();
    EXPECT_TRUE(w.runUntil([&] { return w.pane()->property("syncPlan").isNull(); }, 5000));
    EXPECT_FALSE(w.find(QStringLiteral("planView")));
    EXPECT_EQ(tree(tmp.file("A")), tree(tmp.file("B")));
    EXPECT_EQ(4u, tree(tmp.file("A")).size()); /* three files and "pictures" */

    /* the second pass has nothing to do */
    ASSERT_TRUE(w.click(QStringLiteral("previewButton")));
    ASSERT_TRUE(w.runUntil([&] { return !c.center->running() && w.find(QStringLiteral("sameFiles")); }));
    EXPECT_EQ("Both folders already hold the same files.", w.find(QStringLiteral("sameFiles"))->childItems().at(1)->property("text").toString());
    EXPECT_FALSE(w.enabled(QStringLiteral("synchroniseButton")));
    EXPECT_FALSE(readSyncState(key.toStdString()).empty());

    /* saved as a preset through the naming dialog: the pair's state goes with it */
    QMetaObject::invokeMethod(w.pane(), "beginSavingPreset");
    ASSERT_TRUE(w.runUntil([&] { return w.find(QStringLiteral("savePresetButton")) != nullptr; }, 5000));
    EXPECT_EQ("B", w.pane()->property("presetName").toString());
    ASSERT_TRUE(w.click(QStringLiteral("savePresetButton")));
    ASSERT_EQ(1, c.presets.presets().size());
    const CopyPreset &saved = c.presets.presets().front();
    EXPECT_EQ("B", saved.name);
    EXPECT_TRUE(saved.isSync());
    EXPECT_EQ(uuidText(saved.id), w.pane()->property("syncJob").toString());
    EXPECT_EQ(readSyncState(key.toStdString()), readSyncState(uuidText(saved.id).toStdString()));
}

/* The scene graph keeps the glyph and image textures it made for a window
 * until the process ends; Qt's own libraries, built without frame
 * pointers, show only their own frame for them. */
extern "C" const char *__lsan_default_suppressions()
{
    return "leak:libQt6Quick.so\nleak:QImageData::create\nleak:QPixmap::fromImage\nleak:ExternalRefCountData::getAndRef\n";
}

int main(int argc, char **argv)
{
    qputenv("QT_QUICK_CONTROLS_STYLE", "Basic");
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    previousHandler = qInstallMessageHandler(collectWarnings);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
