/*
 * minimal_window -- the least a Qt Quick program does to put a window on
 * screen: one QML window of the main window's default size with a coloured
 * ground, loaded by a QML engine, nothing else. The floor that the
 * application's start is measured against (bench/idle_window.py start).
 *
 *   minimal_window FILE
 *
 * On its first frame it writes the monotonic clock (CLOCK_MONOTONIC, in
 * nanoseconds) to FILE, then stays up until it is asked to quit (SIGTERM).
 */
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QSaveFile>
#include <QSocketNotifier>

#include <atomic>
#include <csignal>
#include <ctime>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int quitPipe[2] = {-1, -1};

void onQuitSignal(int)
{
    char c = 1;
    [[maybe_unused]] ssize_t n = ::write(quitPipe[1], &c, 1);
}

long long monotonicNs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    if (argc < 2)
        return 2;
    const QString out = QString::fromLocal8Bit(argv[1]);
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, quitPipe) == 0) {
        auto *notifier = new QSocketNotifier(quitPipe[0], QSocketNotifier::Read, &app);
        QObject::connect(notifier, &QSocketNotifier::activated, &app, [] { QCoreApplication::quit(); });
        struct sigaction sa = {};
        sa.sa_handler = onQuitSignal;
        sigemptyset(&sa.sa_mask);
        ::sigaction(SIGTERM, &sa, nullptr);
    }
    QQmlApplicationEngine engine;
    engine.loadData("import QtQuick\n"
                    "Window { width: 1000; height: 680; visible: true; color: \"#030820\" }\n");
    auto *window = engine.rootObjects().isEmpty() ? nullptr : qobject_cast<QQuickWindow *>(engine.rootObjects().first());
    if (!window)
        return 1;
    /* the frame's time is taken where the frame is swapped (the render
     * thread, where there is one), the file written on the main thread */
    auto stamped = std::make_shared<std::atomic<long long>>(0);
    QObject::connect(
        window, &QQuickWindow::frameSwapped, window,
        [stamped, &app, out] {
            long long expected = 0;
            if (!stamped->compare_exchange_strong(expected, monotonicNs()))
                return;
            QMetaObject::invokeMethod(&app, [stamped, out] {
                QSaveFile f(out);
                if (f.open(QIODevice::WriteOnly)) {
                    f.write(QByteArray::number(stamped->load()));
                    f.commit();
                }
            });
        },
        Qt::DirectConnection);
    return app.exec();
}
