/*
 * main.cpp -- the application's entry: the settings, the notifier and the
 * main window.
 */
#include "app_name.h"
#include "app_settings.h"
#include "desktop_notifier.h"
#include "login_item.h"
#include "notifications.h"
#include "settings_store.h"
#include "write_gate.h"

#include <QDBusConnection>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQmlContext>

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    const QString name = QString::fromStdString(appDisplayName());
    app.setApplicationDisplayName(name);

    JsonSettingsStore defaults(JsonSettingsStore::defaultFolder());
    AutostartLoginItem loginItem(AutostartLoginItem::defaultFolder(), QCoreApplication::applicationFilePath(), name);
    AppSettings settings(defaults, loginItem, sharedContainer());

    DBusNotifier desktopNotifier(QDBusConnection::sessionBus(), name);
    setNotifier(&desktopNotifier);

    QQmlApplicationEngine engine;
    engine.rootContext()->setContextProperty(QStringLiteral("appDisplayName"), name);
    engine.rootContext()->setContextProperty(QStringLiteral("appSettings"), &settings);
    QObject::connect(&engine, &QQmlApplicationEngine::objectCreationFailed, &app,
                     [] { QCoreApplication::exit(1); }, Qt::QueuedConnection);
    engine.load(QUrl(QStringLiteral("qrc:/Main.qml")));
    int code = app.exec();
    setNotifier(nullptr);
    return code;
}
