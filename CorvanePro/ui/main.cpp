/*
 * main.cpp -- the application's entry: one instance per user, the
 * settings, the update check, the drive model with its actions, the
 * tools, the main window, the tray icon and the help and settings
 * windows.
 */
#include "app_model.h"
#include "app_name.h"
#include "app_shell.h"
#include "app_wiring.h"
#include "bundle.h"

#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSaveFile>
#include <QSocketNotifier>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

#include "view_modules.h"

namespace {

int quitPipe[2] = {-1, -1};

void onQuitSignal(int)
{
    char c = 1;
    [[maybe_unused]] ssize_t n = ::write(quitPipe[1], &c, 1);
}

/* SIGTERM (the session ending) and SIGINT quit as the user's Quit does:
 * through the event loop, so every window and object closes in order. */
void quitOnSignals(QObject *context)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, quitPipe) != 0)
        return;
    auto *notifier = new QSocketNotifier(quitPipe[0], QSocketNotifier::Read, context);
    QObject::connect(notifier, &QSocketNotifier::activated, context, [] { QCoreApplication::quit(); });
    struct sigaction sa = {};
    sa.sa_handler = onQuitSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &sa, nullptr);
    ::sigaction(SIGINT, &sa, nullptr);
}

/* Every item under item whose name is set, with whether it shows. */
void collectItems(QQuickItem *item, QJsonObject &out)
{
    if (!item)
        return;
    if (!item->objectName().isEmpty() && !out.contains(item->objectName()))
        out.insert(item->objectName(), item->isVisible());
    const QList<QQuickItem *> children = item->childItems();
    for (QQuickItem *child : children)
        collectItems(child, out);
}

/* For the tests that drive the real window: with CORVANE_UI_PROBE set to a
 * file, the application writes there, five times a second, the drives it
 * lists, which named items of the main window show, and whether the main
 * window itself shows or is minimised. */
void startProbe(QQmlApplicationEngine &engine, AppModel &model, QObject *context)
{
    const QString path = qEnvironmentVariable("CORVANE_UI_PROBE");
    if (path.isEmpty())
        return;
    auto *timer = new QTimer(context);
    QObject::connect(timer, &QTimer::timeout, context, [&engine, &model, path] {
        QJsonObject items;
        QJsonObject main;
        for (QObject *root : engine.rootObjects())
            if (auto *window = qobject_cast<QQuickWindow *>(root); window && window->objectName() == QLatin1String("main")) {
                collectItems(window->contentItem(), items);
                main = QJsonObject{{QStringLiteral("visible"), window->isVisible()},
                                   {QStringLiteral("minimized"), bool(window->windowStates() & Qt::WindowMinimized)}};
            }
        QJsonArray drives;
        for (const Drive &d : model.drives())
            drives.append(QJsonObject{{QStringLiteral("bsdName"), d.info.bsdName},
                                      {QStringLiteral("device"), d.info.devicePath},
                                      {QStringLiteral("volumeName"), d.info.volumeName},
                                      {QStringLiteral("mounter"), AppModel::driveItem(d).value(QStringLiteral("mounter")).toString()}});
        QSaveFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            return;
        file.write(QJsonDocument(QJsonObject{{QStringLiteral("drives"), drives},
                                             {QStringLiteral("items"), items},
                                             {QStringLiteral("window"), main}})
                       .toJson(QJsonDocument::Compact));
        file.commit();
    });
    timer->start(200);
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const QString name = QString::fromStdString(appDisplayName());
    app.setApplicationDisplayName(name);
    app.setDesktopFileName(QStringLiteral("ca.tevo.corvane.pro"));
    if (const plist_value *v = main_bundle().info_value("CFBundleShortVersionString"); v && v->kind == plist_value::STRING)
        app.setApplicationVersion(QString::fromStdString(v->string));

    quitOnSignals(&app);
    QStringList arguments = app.arguments().mid(1);
    SingleInstance instance(SingleInstance::defaultSocketPath());
    if (!instance.claim(arguments))
        return 0;

    AppWiring wiring;
    QObject::connect(&wiring.engine(), &QQmlApplicationEngine::objectCreationFailed, &app,
                     [] { QCoreApplication::exit(1); }, Qt::QueuedConnection);
    wiring.start();
    startProbe(wiring.engine(), wiring.model(), &app);

    /* a later start raises the window and hands over its vault file */
    QObject::connect(&instance, &SingleInstance::activated, &app,
                     [&](const QStringList &args) { wiring.openArguments(args, true); });
    wiring.openArguments(arguments, false);

    return app.exec();
}
