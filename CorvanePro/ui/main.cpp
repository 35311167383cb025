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
#include "aurora.h"
#include "bundle.h"
#include "shell_windows.h"
#include "text_catalogue.h"

#include <QApplication>
#include <QDir>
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

#include <atomic>
#include <csignal>
#include <ctime>
#include <sys/socket.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <unistd.h>

#include "view_modules.h"

/* the windows' own singletons (Shell, MainWindow) */
Q_IMPORT_QML_PLUGIN(CorvanePro_WindowsPlugin)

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

long long monotonicNs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

/* For the tests and benches that drive the real window: with
 * CORVANE_UI_PROBE set to a file, the application writes there, five times
 * a second (every CORVANE_UI_PROBE_INTERVAL ms where set), the drives it
 * lists, which named items of the main window show, whether the main window
 * itself shows, is minimised or covered, how many decoration clocks run
 * and how many milliseconds apart their shared clock ticks, and when its
 * first frame was out and when the first frame with its view made was out
 * (the monotonic clock, in ns; the view's null until then), also at once
 * when each is out. */
void startProbe(QQmlApplicationEngine &engine, AppModel &model, QObject *context)
{
    const QString path = qEnvironmentVariable("CORVANE_UI_PROBE");
    if (path.isEmpty())
        return;
    const int interval = qEnvironmentVariableIntValue("CORVANE_UI_PROBE_INTERVAL");
    auto firstFrame = std::make_shared<std::atomic<long long>>(0);
    auto viewFrame = std::make_shared<std::atomic<long long>>(0);
    auto write = [&engine, &model, path, firstFrame, viewFrame] {
        QJsonObject items;
        QJsonObject main;
        for (QObject *root : engine.rootObjects())
            if (auto *window = qobject_cast<QQuickWindow *>(root); window && window->objectName() == QLatin1String("main")) {
                collectItems(window->contentItem(), items);
                main = QJsonObject{{QStringLiteral("visible"), window->isVisible()},
                                   {QStringLiteral("minimized"), bool(window->windowStates() & Qt::WindowMinimized)},
                                   {QStringLiteral("covered"), window->property("covered").toBool()}};
            }
        QJsonArray drives;
        for (const Drive &d : model.drives())
            drives.append(QJsonObject{{QStringLiteral("bsdName"), d.info.bsdName},
                                      {QStringLiteral("device"), d.info.devicePath},
                                      {QStringLiteral("volumeName"), d.info.volumeName},
                                      {QStringLiteral("mounter"), model.driveItem(d).value(QStringLiteral("mounter")).toString()}});
        QJsonObject probe{{QStringLiteral("drives"), drives},
                          {QStringLiteral("items"), items},
                          {QStringLiteral("window"), main},
                          {QStringLiteral("tickers"), MotionTicker::runningCount()},
                          {QStringLiteral("tickInterval"), MotionTicker::clockInterval()}};
        if (const long long at = firstFrame->load())
            probe.insert(QStringLiteral("firstFrame"), QString::number(at));
        const long long viewAt = viewFrame->load();
        probe.insert(QStringLiteral("viewFrame"), viewAt ? QJsonValue(QString::number(viewAt)) : QJsonValue());
        QSaveFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            return;
        file.write(QJsonDocument(probe).toJson(QJsonDocument::Compact));
        file.commit();
    };
    for (QObject *root : engine.rootObjects()) {
        auto *window = qobject_cast<QQuickWindow *>(root);
        if (!window || window->objectName() != QLatin1String("main"))
            continue;
        /* the times are taken where the frame is swapped (the render thread,
         * where there is one), the file written here; whether a frame holds
         * the view is read as it is synchronised, the main thread waiting */
        auto viewSynced = std::make_shared<std::atomic<bool>>(false);
        QObject::connect(
            window, &QQuickWindow::afterSynchronizing, context,
            [window, viewSynced] {
                if (!viewSynced->load() && window->property("viewShown").toBool())
                    viewSynced->store(true);
            },
            Qt::DirectConnection);
        QObject::connect(
            window, &QQuickWindow::frameSwapped, context,
            [firstFrame, viewFrame, viewSynced, context, write] {
                long long none = 0;
                bool changed = firstFrame->compare_exchange_strong(none, monotonicNs());
                none = 0;
                if (viewSynced->load() && viewFrame->compare_exchange_strong(none, monotonicNs()))
                    changed = true;
                if (changed)
                    QMetaObject::invokeMethod(context, write, Qt::QueuedConnection);
            },
            Qt::DirectConnection);
    }
    auto *timer = new QTimer(context);
    QObject::connect(timer, &QTimer::timeout, context, write);
    timer->start(interval > 0 ? interval : 200);
}

/* Memory given back at the top of the heap only past 64 MiB. Drawn on the
 * processor (no graphics driver), each frame allocates and frees buffers
 * the size of the window; with glibc's default threshold (128 KiB, which
 * glibc raises by itself in some starts and not in others) about one start
 * in two handed them back to the system at every frame and faulted them in
 * again at the next, which doubled or tripled what a frame cost. */
void keepFreedMemory()
{
#ifdef __GLIBC__
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
#endif
}

} // namespace

int main(int argc, char **argv)
{
    keepFreedMemory();
    QApplication app(argc, argv);
    installTextCatalogue();
    const QString name = QString::fromStdString(appDisplayName());
    app.setApplicationDisplayName(name);
    app.setDesktopFileName(QStringLiteral("ca.tevo.corvane.pro"));
    if (const plist_value *v = main_bundle().info_value("CFBundleShortVersionString"); v && v->kind == plist_value::STRING)
        app.setApplicationVersion(QString::fromStdString(v->string));

    quitOnSignals(&app);
    /* a relative path is this start's: the instance that may get it reads
     * it against its own folder */
    const QStringList arguments = portableArguments(app.arguments().mid(1), QDir::currentPath());
    SingleInstance instance(SingleInstance::defaultSocketPath());
    if (!instance.claim(arguments))
        return 0;

    WindowCover cover;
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
