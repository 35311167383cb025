/*
 * The file manager's calls in a real round trip to a stand-in file manager
 * on the session bus (ctest runs the SessionBus tests under
 * dbus-run-session): the method each show uses and the URIs it sends.
 */
#include "app_test_support.h"
#include "file_manager.h"

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>

namespace {

class FileManagerStandIn : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")

public:
    QStringList calls;

public slots:
    void ShowFolders(const QStringList &uris, const QString &startupId)
    {
        calls << QStringLiteral("folders ") + uris.join(QLatin1Char(' ')) + QLatin1Char('|') + startupId;
    }
    void ShowItems(const QStringList &uris, const QString &startupId)
    {
        calls << QStringLiteral("items ") + uris.join(QLatin1Char(' ')) + QLatin1Char('|') + startupId;
    }
};

} // namespace

TEST(SessionBus, ShowingFilesReachesTheDesktopsFileManager)
{
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        GTEST_SKIP() << "no session bus: ctest runs this test under dbus-run-session";
    const QString name = QStringLiteral("org.freedesktop.FileManager1");
    /* the stand-in answers on a connection of its own, as another program would */
    QDBusConnection server = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("file-manager"));
    ASSERT_TRUE(server.isConnected()) << server.lastError().message().toStdString();
    FileManagerStandIn standIn;
    ASSERT_TRUE(server.registerObject(QStringLiteral("/org/freedesktop/FileManager1"), &standIn,
                                      QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(server.registerService(name)) << server.lastError().message().toStdString();

    DBusFileManager files(QDBusConnection::sessionBus());
    files.showFolders({QStringLiteral("/media/u/My Disk")});
    files.showItems({QStringLiteral("/tmp/a b#c.txt"), QStringLiteral("/tmp/Été")});
    files.showItems({});
    EXPECT_TRUE(spinUntil([&] { return standIn.calls.size() >= 2; }));
    /* answered in order: once a later call has its answer, no other show is on its way */
    QDBusMessage barrier = QDBusConnection::sessionBus().call(QDBusMessage::createMethodCall(
        name, QStringLiteral("/org/freedesktop/FileManager1"), QStringLiteral("org.freedesktop.DBus.Peer"),
        QStringLiteral("Ping")));
    EXPECT_EQ(QDBusMessage::ReplyMessage, barrier.type()) << barrier.errorMessage().toStdString();
    for (int i = 0; i < 10; i++)
        QCoreApplication::processEvents();
    EXPECT_EQ(standIn.calls, (QStringList{QStringLiteral("folders file:///media/u/My Disk|"),
                                          QStringLiteral("items file:///tmp/a b%23c.txt file:///tmp/Été|")}));

    server.unregisterService(name);
    server.unregisterObject(QStringLiteral("/org/freedesktop/FileManager1"));
    QDBusConnection::disconnectFromBus(QStringLiteral("file-manager"));
}

#include "file_manager_test.moc"
