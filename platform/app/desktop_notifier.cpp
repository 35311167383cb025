/*
 * Sends each notice as an asynchronous D-Bus call, so the caller does not wait for the server. The
 * fallback gets the same title and body in two cases: at once when the bus is not connected, or
 * later when the reply is an error. That later step needs a running event loop.
 */
#include "desktop_notifier.h"

#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QVariantMap>

namespace {
const char kService[] = "org.freedesktop.Notifications";
const char kPath[] = "/org/freedesktop/Notifications";
const char kInterface[] = "org.freedesktop.Notifications";
} // namespace

DBusNotifier::DBusNotifier(QDBusConnection bus, QString appName) : bus_(std::move(bus)), appName_(std::move(appName))
{
}

void DBusNotifier::notify(const QString &title, const QString &body)
{
    QDBusMessage call = QDBusMessage::createMethodCall(QLatin1String(kService), QLatin1String(kPath),
                                                       QLatin1String(kInterface), QStringLiteral("Notify"));
    QVariantMap hints;
    hints.insert(QStringLiteral("suppress-sound"), true);
    /* app name, replaces id (0: a new notice), icon, summary, body,
     * actions, hints, expiry (-1: the server's choice) */
    call << appName_ << 0u << QString() << title << body << QStringList() << hints << -1;
    if (!bus_.isConnected()) {
        if (fallback_)
            fallback_(title, body);
        return;
    }
    auto *watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call));
    // The handler works on copies and does not capture this, so it can still run after the
    // notifier is destroyed.
    Fallback fallback = fallback_;
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [watcher, fallback, title, body] {
                         if (watcher->isError() && fallback)
                             fallback(title, body);
                         // The watcher has no parent and must free itself, but not while its own
                         // signal is being delivered.
                         watcher->deleteLater();
                     });
}

