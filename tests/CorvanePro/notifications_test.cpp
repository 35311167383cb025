/*
 * Notices: through the process's notifier, and a real round trip to a
 * notification server on a private session bus (ctest runs the SessionBus
 * tests under dbus-run-session).
 */
#include "app_test_support.h"
#include "image.h"
#include "notifications.h"
#include "memory_notifier.h"

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QFile>
#include <QProcess>

/* ---- a stand-in notification server, run as its own process ----------------- */

class NotificationServer : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    explicit NotificationServer(const QString &file) : file_(file) {}

public slots:
    // ExportAllSlots makes this slot callable over the bus, and Qt derives its D-Bus signature
    // from the parameter types, so changing one changes which calls match. One line is appended
    // per call.
    uint Notify(const QString &appName, uint replacesId, const QString &icon, const QString &summary,
                const QString &body, const QStringList &actions, const QVariantMap &hints, int timeout)
    {
        // The file is opened anew for each call and closed as f goes out of scope, so the line is
        // on file before the caller gets its answer.
        QFile f(file_);
        if (f.open(QIODevice::Append)) {
            // Empty values keep their place between the bars: no icon and no actions give "||" at
            // both spots. A missing suppress-sound hint converts to false and is logged as
            // "sound".
            const QString line = QStringList{appName, QString::number(replacesId), icon, summary, body,
                                             actions.join(QLatin1Char(',')),
                                             hints.value(QStringLiteral("suppress-sound")).toBool()
                                                 ? QStringLiteral("silent")
                                                 : QStringLiteral("sound"),
                                             QString::number(timeout)}
                                     .join(QLatin1Char('|'));
            f.write(line.toUtf8() + '\n');
        }
        // The first id is 1, since the notification specification does not allow 0 as an answer. A
        // given replacesId is logged but not reused.
        return ++last_;
    }
    QStringList GetCapabilities() { return {QStringLiteral("body")}; }

private:
    QString file_;
    uint last_ = 0;
};

int notificationServerMain(const QString &file)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    NotificationServer server(file);
    // The object goes on the bus before the name is taken: whoever waits for the name can then
    // call Notify at once.
    if (!bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &server,
                            QDBusConnection::ExportAllSlots) ||
        !bus.registerService(QStringLiteral("org.freedesktop.Notifications")))
        return 2;
    return QCoreApplication::exec();
}

namespace {

QStringList readLines(const QString &path)
{
    QFile f(path);
    // A file that does not exist yet reads as no lines, which lets a test poll before the first
    // notice is written.
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

struct Fallbacks {
    QStringList seen;
    DesktopNotifier::Fallback hook()
    {
        // The hook keeps a pointer to this object, so the object must stay where it is for as long
        // as the hook may be called.
        return [this](const QString &title, const QString &body) { seen.append(title + QLatin1Char('/') + body); };
    }
};

} // namespace

TEST(Notifications, GoToTheNotifierHandedIn)
{
    MemoryNotifier twin;
    Fallbacks tray;
    twin.setFallback(tray.hook());
    // A null notifier is accepted and the notice is dropped: it shows up neither in the twin's
    // notices nor in the tray.
    postNotification(nullptr, QStringLiteral("dropped"), QStringLiteral("no notifier"));
    postNotification(&twin, QStringLiteral("Mounted"), QStringLiteral("USB"));
    postNotification(&twin, QStringLiteral("Mounted"), QStringLiteral("USB"));
    // From here on the twin passes notices to its fallback, so its own list stays at two.
    twin.serverMissing = true;
    postNotification(&twin, QStringLiteral("Ejected"), QStringLiteral("USB"));
    ASSERT_EQ(2, twin.notices.size()) << "the same notice twice is two notices";
    EXPECT_EQ(QStringLiteral("Mounted"), twin.notices[1].title);
    EXPECT_EQ(QStringList{QStringLiteral("Ejected/USB")}, tray.seen);
}

TEST(SessionBus, ANoticeReachesTheDesktopsServer)
{
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        GTEST_SKIP() << "no session bus: ctest runs this test under dbus-run-session";
    QDBusConnection bus = QDBusConnection::sessionBus();
    ASSERT_TRUE(bus.isConnected()) << bus.lastError().message().toStdString();
    TempDir tmp;
    const QString log = QString::fromStdString(tmp.file("notices"));
    QProcess server;
    server.setProcessChannelMode(QProcess::ForwardedChannels);
    // The test program runs again as the server, so the notices cross a real bus between two
    // processes.
    server.start(testProgram(), {QStringLiteral("--notification-server"), log});
    ASSERT_TRUE(server.waitForStarted());
    ASSERT_TRUE(spinUntil([&] {
        return bus.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.Notifications")).value();
    })) << "the stand-in server did not register";

    DBusNotifier notifier(bus, QStringLiteral("Corvane Lumbra"));
    Fallbacks tray;
    notifier.setFallback(tray.hook());
    postNotification(&notifier, QStringLiteral("“USB” mounted"), QStringLiteral("Read & write"));
    postNotification(&notifier, QStringLiteral("“USB” mounted"), QStringLiteral("Read & write"));
    // Two logged lines show that the calls arrived, not that their answers are back here, since
    // each line is written before Notify returns.
    ASSERT_TRUE(spinUntil([&] { return readLines(log).size() >= 2; }));
    /* The server answers in order: once a later call has its answer, both
     * notices have theirs, and the event loop hands them out. */
    QDBusMessage barrier = bus.call(QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("GetCapabilities")));
    ASSERT_EQ(QDBusMessage::ReplyMessage, barrier.type()) << barrier.errorMessage().toStdString();
    // A fallback wrongly run on one of those answers would fill tray.seen here, before it is
    // checked to be empty.
    for (int i = 0; i < 10; i++)
        QCoreApplication::processEvents();
    // In order: application, replaces nothing (0), no icon, summary, body with its plain
    // ampersand, no actions, silent, and -1, which leaves the timeout to the server.
    const QString expected = QStringLiteral("Corvane Lumbra|0||“USB” mounted|Read & write||silent|-1");
    EXPECT_EQ((QStringList{expected, expected}), readLines(log));
    EXPECT_TRUE(tray.seen.isEmpty());

    server.terminate();
    server.waitForFinished();
    // The bus gives up the name on its own time after the process ends; a notice sent earlier
    // might still be addressed to the old server.
    ASSERT_TRUE(spinUntil([&] {
        return !bus.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.Notifications")).value();
    }));
    /* No server answers now: the notice goes to the tray. */
    notifier.notify(QStringLiteral("Ejected"), QStringLiteral("USB"));
    ASSERT_TRUE(spinUntil([&] { return !tray.seen.isEmpty(); }));
    EXPECT_EQ(QStringList{QStringLiteral("Ejected/USB")}, tray.seen);
}

#include "notifications_test.moc"
