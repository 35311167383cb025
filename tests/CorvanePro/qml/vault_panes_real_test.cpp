/*
 * The vault and inspect panes in a real window over the real tools
 * controller, driven through their QML: a folder locked into a vault and
 * unlocked again (bytes and modification times equal), and a tree with
 * planted duplicates and leftovers inspected and cleaned up with the mouse,
 * the removed items found in the desktop Trash of a private HOME and
 * XDG_DATA_HOME. The save and unlock panels are the desktop's own: the test
 * hands the forms the paths a panel would give; the items to lock are
 * picked in the application's own picker with the mouse and keyboard.
 */
#include "app_objects.h"
#include "app_shell.h"
#include "app_test_support.h"
#include "command_runner.h"
#include "desktop_notifier.h"
#include "file_manager.h"
#include "helper_client.h"
#include "notifications.h"
#include "secret_store.h"
#include "texts.h"
#include "tool_center.h"
#include "user_presence.h"
#include "vault_runs.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QPointer>
#include <QQuickItem>
#include <QQuickView>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <QtQml/qqmlextensionplugin.h>

#include <condition_variable>
#include <memory>
#include <utility>
#include <mutex>
#include <tuple>

#include <fcntl.h>
#include <sys/stat.h>

#include "view_modules.h"
#include "fake_clock.h"
#include "fake_user_presence.h"
#include "memory_helper_channel.h"
#include "memory_helper_service.h"
#include "memory_notifier.h"
#include "memory_process_runner.h"
#include "memory_secret_store.h"
#include "memory_settings_store.h"
#include "memory_tool_drives.h"
#include "memory_user_authority.h"

namespace {

QStringList qmlWarnings;
QtMessageHandler previousHandler = nullptr;

void collectWarnings(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if ((type == QtWarningMsg || type == QtCriticalMsg) &&
        (message.contains(QLatin1String("qrc:/")) || message.contains(QLatin1String(".qml:")) ||
         (context.category && (qstrcmp(context.category, "qml") == 0 || qstrcmp(context.category, "js") == 0))))
        qmlWarnings << message;
    if (previousHandler)
        previousHandler(type, context, message);
}

QQuickItem *findItem(QQuickItem *root, const QString &name)
{
    if (!root)
        return nullptr;
    if (root->objectName() == name && root->isVisible())
        return root;
    for (QQuickItem *child : root->childItems())
        if (QQuickItem *found = findItem(child, name))
            return found;
    return nullptr;
}

/* Every regular file below root: relative path -> (content, mtime s). */
QMap<QString, QPair<QByteArray, qint64>> treeOf(const QString &root)
{
    QMap<QString, QPair<QByteArray, qint64>> out;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QString p = it.next();
        QFile f(p);
        f.open(QIODevice::ReadOnly);
        out.insert(p.mid(root.size() + 1), {f.readAll(), QFileInfo(p).lastModified().toSecsSinceEpoch()});
    }
    return out;
}

/* A presence check that holds its caller until the test lets it answer,
 * as polkit does while the user types their password; it gives up by
 * itself after a while, telling so, so that a window held by it fails the
 * test instead of hanging it. */
class HeldPresence : public UserPresence {
public:
    bool confirm(const QString &) override
    {
        std::unique_lock<std::mutex> lock(m_);
        ++asked_;
        changed_.notify_all();
        if (!changed_.wait_for(lock, std::chrono::seconds(20), [&] { return open_; }))
            gaveUp_ = true;
        return true;
    }
    void release()
    {
        std::lock_guard<std::mutex> lock(m_);
        open_ = true;
        changed_.notify_all();
    }
    int asked()
    {
        std::lock_guard<std::mutex> lock(m_);
        return asked_;
    }
    bool gaveUp()
    {
        std::lock_guard<std::mutex> lock(m_);
        return gaveUp_;
    }

private:
    std::mutex m_;
    std::condition_variable changed_;
    int asked_ = 0;
    bool open_ = false;
    bool gaveUp_ = false;
};

class VaultPanesReal : public ::testing::Test {
protected:
    QTemporaryDir tmp;
    MemoryToolDrives drives;
    MemoryHelperChannel channel;
    MemoryHelperService service;
    MemorySettingsStore defaults;
    FakeClock clock{QDateTime(QDate(2026, 3, 2), QTime(12, 0))};
    HelperClient client{channel, service, defaults, clock, QStringLiteral("/x")};
    MemoryProcessRunner processes;
    CommandRunner commands{processes};
    MemoryUserAuthority authority;
    MemoryNotifier notices;
    /* the desktop's own Trash, in the private HOME */
    DBusFileManager files{QDBusConnection::sessionBus()};
    MemorySecretStore secrets;
    FakeUserPresence presence;
    std::unique_ptr<ToolCenter> center;
    QQuickView view;
    QQuickItem *pane = nullptr;

    void SetUp() override
    {
        QDir(tmp.path()).mkpath("home/.local/share");
        qputenv("HOME", QFile::encodeName(tmp.filePath("home")));
        qputenv("XDG_DATA_HOME", QFile::encodeName(tmp.filePath("home/.local/share")));
        setCurrentLanguage(kLanguageEnglish);
        ToolCenterConfig config;
        config.runtimeFolder = tmp.path();
        center = std::make_unique<ToolCenter>(drives, client, commands, authority, clock, config);
        center->vault()->store = &secrets;
        center->vault()->presence = &presence;
        center->vault()->defaults = &defaults;
        center->setFileManager(&files);
        center->setNotifier(&notices);
        qmlWarnings.clear();
    }
    void TearDown() override
    {
        EXPECT_EQ(QStringList(), qmlWarnings) << "no QML warnings";
    }

    bool show(const char *paneType)
    {
        QFile scene(tmp.filePath("scene.qml"));
        scene.open(QIODevice::WriteOnly);
        scene.write(QByteArray("import QtQuick\nimport CorvanePro.Core\nimport CorvanePro.VaultPanes\nItem { width: 640; height: 900\n  ") + paneType +
                    " { objectName: \"pane\"; width: 600; tools: ToolCenter } }\n");
        scene.close();
        view.engine()->addImportPath(QStringLiteral("qrc:/corvane/qml"));
        AppObjects::provide<ToolCenter>(*view.engine(), center.get());
        AppObjects::setDisplayName(*view.engine(), QStringLiteral("Corvane Lumbra"));
        view.setSource(QUrl::fromLocalFile(scene.fileName()));
        if (view.status() != QQuickView::Ready)
            return false;
        view.show();
        view.requestActivate();
        pane = findItem(view.rootObject(), QStringLiteral("pane"));
        return pane && QTest::qWaitForWindowExposed(&view) && QTest::qWaitForWindowActive(&view);
    }
    QQuickItem *item(const QString &name)
    {
        QCoreApplication::processEvents();
        return findItem(view.contentItem(), name);
    }
    bool click(const QString &name)
    {
        QQuickItem *it = item(name);
        if (!it || !it->isEnabled())
            return false;
        const QPointF at = it->mapToScene(QPointF(it->width() / 2, it->height() / 2));
        QTest::mouseClick(&view, Qt::LeftButton, Qt::NoModifier, at.toPoint());
        QCoreApplication::processEvents();
        return true;
    }
    QString write(const QString &name, const QByteArray &content)
    {
        QString p = tmp.filePath(name);
        QDir().mkpath(QFileInfo(p).path());
        QFile f(p);
        f.open(QIODevice::WriteOnly);
        f.write(content);
        return p;
    }
    /* Typed into the item that has the focus. */
    void type(const char *text)
    {
        for (const char *c = text; *c; ++c)
            QTest::keyClick(&view, *c);
        QCoreApplication::processEvents();
    }
    /* In the open item picker: the folder typed into its location field,
     * then the named entries ticked in order. */
    bool pickIn(const QString &folder, const QStringList &ticks)
    {
        if (!spinUntil([&] { return item(QStringLiteral("pickerLocation")) != nullptr; }, 10000))
            return false;
        if (!click(QStringLiteral("pickerLocation")))
            return false;
        QTest::keyClick(&view, Qt::Key_A, Qt::ControlModifier);
        type(folder.toUtf8().constData());
        QTest::keyClick(&view, Qt::Key_Return);
        QCoreApplication::processEvents();
        for (const QString &name : ticks)
            if (!click(QStringLiteral("pickerRow_") + name))
                return false;
        return true;
    }
    void waitForRun()
    {
        spinUntil([&] { return center->running().has_value(); }, 5000);
        spinUntil([&] { return !center->running(); }, 120000);
    }
};

} // namespace

/* The application's objects as the singletons of one engine: each engine
 * reads what it was handed, one handed nothing reads none of another's, and
 * an engine going away leaves the objects it was lent alone. */
TEST(AppObjects, EachEngineReadsWhatItWasHanded)
{
    using Read = std::pair<QObject *, QString>;
    auto read = [](QQmlEngine &engine) {
        engine.addImportPath(QStringLiteral("qrc:/corvane/qml"));
        QQmlComponent component(&engine);
        component.setData("import QtQml\nimport CorvanePro.Core\n"
                          "QtObject { property QtObject vaults: VaultHandoff; property string name: AppInfo.displayName }",
                          QUrl(QStringLiteral("qrc:/app_objects_test.qml")));
        std::unique_ptr<QObject> object(component.create());
        EXPECT_TRUE(object) << component.errorString().toStdString();
        return object ? Read(object->property("vaults").value<QObject *>(), object->property("name").toString())
                      : Read(nullptr, QString());
    };
    auto *first = new VaultHandoff;
    VaultHandoff second;
    QPointer<QObject> firstWatch(first);
    {
        auto engine = std::make_unique<QQmlEngine>();
        AppObjects::provide<VaultHandoff>(*engine, first);
        AppObjects::setDisplayName(*engine, QStringLiteral("First"));
        QQmlEngine other;
        AppObjects::provide<VaultHandoff>(other, &second);
        AppObjects::setDisplayName(other, QStringLiteral("Second"));
        QQmlEngine bare;

        EXPECT_EQ(Read(first, QStringLiteral("First")), read(*engine));
        EXPECT_EQ(Read(&second, QStringLiteral("Second")), read(other));
        EXPECT_EQ(Read(nullptr, QString()), read(bare));
        engine.reset();
        EXPECT_FALSE(firstWatch.isNull()) << "the engine deleted an object it was lent";
    }
    EXPECT_FALSE(firstWatch.isNull());
    delete first;
}

TEST_F(VaultPanesReal, LocksAFolderAndUnlocksItBack)
{
    write("Papers/2025/return.pdf", QByteArray(700000, 'r'));
    write("Papers/notes.txt", "notes");
    write("Papers/.hidden", "h");
    const QString folder = tmp.filePath("Papers");
    struct timespec old[2] = {{1600000000, 0}, {1600000000, 0}};
    utimensat(AT_FDCWD, QFile::encodeName(folder + "/notes.txt").constData(), old, 0);
    const auto before = treeOf(folder);

    ASSERT_TRUE(show("VaultPane"));
    QQuickItem *lock = item("lockForm");
    ASSERT_TRUE(lock);
    QMetaObject::invokeMethod(lock, "addItems", Q_ARG(QVariant, QVariant(QStringList{QUrl::fromLocalFile(folder).toString()})));
    /* typed into the two fields */
    QQuickItem *password = findItem(item("passwordField"), "passwordInput");
    QQuickItem *confirm = findItem(item("confirmField"), "passwordInput");
    ASSERT_TRUE(password && confirm);
    password->forceActiveFocus();
    type("Blue-Otter-42x");
    confirm->forceActiveFocus();
    type("Blue-Otter-42x");
    ASSERT_TRUE(item("lockButton")->isEnabled());
    EXPECT_FALSE(lock->property("savePassword").toBool());

    /* a vault inside the folder being locked is refused */
    const QString inside = QUrl::fromLocalFile(folder + "/Papers.corvanevault").toString();
    QMetaObject::invokeMethod(lock, "lockInto", Q_ARG(QVariant, inside));
    ASSERT_TRUE(spinUntil([&] { return center->outcome().has_value(); }));
    EXPECT_EQ(center->outcome()->kind, ToolOutcome::failure);
    EXPECT_FALSE(QFile::exists(folder + "/Papers.corvanevault"));
    EXPECT_EQ(lock->property("items").toList().size(), 1);

    QDir().mkpath(tmp.filePath("out"));
    const QString vault = tmp.filePath("out/Papers.corvanevault");
    QMetaObject::invokeMethod(lock, "lockInto", Q_ARG(QVariant, QUrl::fromLocalFile(vault).toString()));
    waitForRun();
    ASSERT_TRUE(center->outcome());
    ASSERT_EQ(center->outcome()->kind, ToolOutcome::success) << center->outcome()->text.toStdString();
    const QString locked = center->outcome()->text;
    ASSERT_TRUE(spinUntil([&] { return lock->property("items").toList().isEmpty(); }));
    EXPECT_EQ(lock->property("password").toString(), QString());

    /* the application hands the vault over: the pane turns to the unlock
     * form, which shows no outcome of the lock's */
    center->vault()->setPendingVault(QUrl::fromLocalFile(vault));
    ASSERT_TRUE(spinUntil([&] { return item("unlockForm") != nullptr; }));
    EXPECT_FALSE(center->outcome()) << center->outcome()->text.toStdString();
    QQuickItem *unlock = item("unlockForm");
    EXPECT_EQ(center->vault()->pendingVault(), QUrl());
    EXPECT_TRUE(item("vaultName"));
    EXPECT_EQ(item("vaultName")->property("text").toString(), QStringLiteral("Papers"));
    EXPECT_FALSE(item("unlockButton")->isEnabled());
    findItem(item("passwordField"), "passwordInput")->forceActiveFocus();
    type("Blue-Otter-42x");
    ASSERT_TRUE(item("unlockButton")->isEnabled());
    QDir().mkpath(tmp.filePath("back"));
    QMetaObject::invokeMethod(unlock, "unlockIntoFolder", Q_ARG(QVariant, QUrl::fromLocalFile(tmp.filePath("back")).toString()));
    waitForRun();
    ASSERT_TRUE(center->outcome());
    ASSERT_EQ(center->outcome()->kind, ToolOutcome::success) << center->outcome()->text.toStdString();
    const QString unlocked = center->outcome()->text;

    /* each form, shown again, shows its own run's outcome */
    for (const auto &[choice, form, text] : {std::tuple{"choice_0", "lockForm", locked},
                                             std::tuple{"choice_1", "unlockForm", unlocked}}) {
        SCOPED_TRACE(form);
        ASSERT_TRUE(click(QString::fromUtf8(choice)));
        ASSERT_TRUE(spinUntil([&] { return item(QString::fromUtf8(form)) != nullptr; }));
        ASSERT_TRUE(center->outcome());
        EXPECT_EQ(text, center->outcome()->text);
    }

    /* the folder comes back under the vault's own folder */
    QString back;
    QDirIterator it(tmp.filePath("back"), {"notes.txt"}, QDir::Files, QDirIterator::Subdirectories);
    if (it.hasNext())
        back = QFileInfo(it.next()).path();
    ASSERT_FALSE(back.isEmpty());
    EXPECT_EQ(treeOf(back), before);
}

/* The saved password of a vault is asked for while the window goes on:
 * the user types elsewhere while the presence question waits, and the
 * password fills the field once they have answered. */
TEST_F(VaultPanesReal, SavedPasswordQuestionLeavesTheWindowFree)
{
    const QString file = write("Notes/today.txt", "today");
    const QString vault = tmp.filePath("Notes.corvanevault");
    bool locked = false;
    QObject::connect(center->vault(), &VaultRuns::vaultLockEnded, center.get(), [&](bool ok) { locked = ok; });
    center->vault()->startLockVault({QUrl::fromLocalFile(file).toString()}, QUrl::fromLocalFile(vault).toString(),
                                    "Notes", "Blue-Otter-42x", true, false);
    ASSERT_TRUE(spinUntil([&] { return locked; }, 120000)) << (center->outcome() ? center->outcome()->text.toStdString() : "");
    ASSERT_TRUE(center->vault()->vaultHeaderOf(vault).value("passwordSaved").toBool());

    HeldPresence held;
    center->vault()->presence = &held;
    ASSERT_TRUE(show("VaultPane"));
    center->vault()->setPendingVault(QUrl::fromLocalFile(vault));
    ASSERT_TRUE(spinUntil([&] { return item("unlockForm") != nullptr; }));
    QQuickItem *unlock = item("unlockForm");
    ASSERT_TRUE(spinUntil([&] { return held.asked() == 1; }, 10000)) << "the user was not asked";

    /* the question is open: the window still takes the user's typing */
    QQuickItem *input = findItem(item("passwordField"), "passwordInput");
    ASSERT_TRUE(input);
    input->forceActiveFocus();
    type("abc");
    EXPECT_EQ(unlock->property("password").toString(), QStringLiteral("abc"));
    EXPECT_FALSE(unlock->property("fromKeychain").toBool());

    held.release();
    ASSERT_TRUE(spinUntil([&] { return unlock->property("fromKeychain").toBool(); }, 10000));
    EXPECT_EQ(unlock->property("password").toString(), QStringLiteral("Blue-Otter-42x"));
    EXPECT_FALSE(held.gaveUp()) << "the window waited for the answer";
    center->vault()->presence = &presence;
}

/* Files and folders are added together through the form's own picker, as
 * the desktop's dialogs cannot take both in one selection. */
TEST_F(VaultPanesReal, LockFormAddsAFolderAndAFileFromItsPicker)
{
    write("Here/Papers/notes.txt", "notes");
    write("Here/loose.txt", "loose");
    ASSERT_TRUE(show("VaultPane"));
    QQuickItem *lock = item("lockForm");
    ASSERT_TRUE(lock);
    ASSERT_TRUE(click("chooseItemsLink"));
    ASSERT_TRUE(pickIn(tmp.filePath("Here"), {"Papers", "loose.txt"}));
    EXPECT_EQ(item("pickerAccept")->property("text").toString(), QStringLiteral("Add"));
    ASSERT_TRUE(click("pickerAccept"));
    ASSERT_TRUE(spinUntil([&] { return item("pickerAccept") == nullptr; }, 5000)) << "the picker closes";
    EXPECT_EQ(lock->property("items").toList(),
              (QVariantList{QUrl::fromLocalFile(tmp.filePath("Here/Papers")).toString(),
                            QUrl::fromLocalFile(tmp.filePath("Here/loose.txt")).toString()}));
    ASSERT_TRUE(item("itemRow_0") && item("itemRow_1"));

    /* more are added to the list, a folder given twice only once */
    ASSERT_TRUE(click("addMoreLink"));
    ASSERT_TRUE(pickIn(tmp.filePath("Here"), {"Papers"}));
    ASSERT_TRUE(click("pickerAccept"));
    ASSERT_TRUE(spinUntil([&] { return item("pickerAccept") == nullptr; }, 5000));
    EXPECT_EQ(lock->property("items").toList().size(), 2);
}

TEST_F(VaultPanesReal, InspectsAndCleansUpIntoTheTrash)
{
    const QByteArray same(16384, 's');
    write("drive/Music/a.flac", same);
    write("drive/Copies/a.flac", same);
    write("drive/Player.app/Contents/Resources/a.flac", same);
    write("drive/.DS_Store", QByteArray(6148, 'x'));
    write("drive/Music/Thumbs.db", QByteArray(2000, 'x'));
    write("drive/._a.flac", QByteArray(4096, 'x'));
    write("drive/$RECYCLE.BIN/S-1-5/old.doc", QByteArray(3000, 'x'));
    write("drive/~$draft.docx", QByteArray(162, 'x'));
    const QString drive = tmp.filePath("drive");

    ASSERT_TRUE(show("InspectPane"));
    EXPECT_FALSE(item("startButton")->isEnabled());
    pane->setProperty("folder", QUrl::fromLocalFile(drive).toString());

    /* duplicates: one group of three, the copy inside the application flagged */
    ASSERT_TRUE(click("choice_1"));
    ASSERT_TRUE(click("startButton"));
    waitForRun();
    ASSERT_TRUE(spinUntil([&] { return pane->property("groups").toList().size() == 1; }));
    QVariantList group = pane->property("groups").toList()[0].toList();
    ASSERT_EQ(group.size(), 3);
    EXPECT_TRUE(group[2].toMap().value("inPackage").toBool() || group[0].toMap().value("inPackage").toBool() ||
                group[1].toMap().value("inPackage").toBool());
    EXPECT_TRUE(item("summaryText")->property("text").toString().startsWith("1 groups · "));

    /* clean-up: only what the system rebuilds starts ticked */
    ASSERT_TRUE(click("choice_2"));
    ASSERT_TRUE(click("startButton"));
    waitForRun();
    ASSERT_TRUE(spinUntil([&] { return pane->property("junk").toList().size() == 5; }));
    QStringList chosen = pane->property("chosen").toStringList();
    chosen.sort();
    EXPECT_EQ(chosen, (QStringList{drive + "/.DS_Store", drive + "/Music/Thumbs.db"}));
    EXPECT_TRUE(item("summaryText")->property("text").toString().startsWith("5 items · "));

    ASSERT_TRUE(click("removeButton"));
    ASSERT_TRUE(spinUntil([&] { return item("confirmAction") != nullptr; }));
    EXPECT_EQ(item("confirmTitle")->property("text").toString(), QStringLiteral("Remove 2 items?"));
    ASSERT_TRUE(click("confirmAction"));
    waitForRun();
    ASSERT_TRUE(spinUntil([&] { return pane->property("summary").toString().startsWith("Moved"); }));
    EXPECT_EQ(pane->property("summary").toString(),
              "Moved 2 items (" + QString::fromStdString(byteCountText(8148)) + ") to the Trash.");
    EXPECT_EQ(pane->property("junk").toList().size(), 3);
    EXPECT_EQ(pane->property("chosen").toStringList(), QStringList());
    EXPECT_FALSE(QFile::exists(drive + "/.DS_Store"));
    EXPECT_TRUE(QFile::exists(drive + "/._a.flac"));
    EXPECT_TRUE(QFile::exists(drive + "/$RECYCLE.BIN/S-1-5/old.doc"));
    QStringList trash = QDir(tmp.filePath("home/.local/share/Trash/files")).entryList(QDir::Files | QDir::Hidden);
    trash.sort();
    EXPECT_EQ(trash, (QStringList{".DS_Store", "Thumbs.db"}));
}

extern "C" const char *__lsan_default_suppressions()
{
    return "leak:libQt6Quick.so\nleak:QImageData::create\nleak:QPixmap::fromImage\nleak:ExternalRefCountData::getAndRef\n";
}

int main(int argc, char **argv)
{
    qputenv("QT_QUICK_CONTROLS_STYLE", "Basic");
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    /* Qt's shader cache in a folder of the program's own: each test moves
     * HOME into its temporary folder, and a cache placed under the first
     * test's HOME would make that folder again after it is removed */
    QTemporaryDir cache;
    qputenv("XDG_CACHE_HOME", QFile::encodeName(cache.path()));
    QGuiApplication app(argc, argv);
    previousHandler = qInstallMessageHandler(collectWarnings);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
