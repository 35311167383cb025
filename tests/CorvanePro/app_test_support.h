/*
 * app_test_support.h -- what the application's tests share: waiting for a
 * coroutine on the event loop, a bounded wait for a condition, and the
 * test program's second roles (started by tests as separate processes).
 */
#ifndef CORVANE_TEST_APP_SUPPORT_H
#define CORVANE_TEST_APP_SUPPORT_H

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QString>
#include <QThread>
#include <QCoro/QCoroTask>

#include "app_clock.h"
#include "command_runner.h"

#include <ostream>
#include <string>

/* Readable failures. */
inline void PrintTo(const QString &s, std::ostream *os)
{
    *os << '"' << s.toStdString() << '"';
}
inline void PrintTo(const CommandResult &r, std::ostream *os)
{
    *os << "{status " << r.status << ", output \"" << r.output.toStdString() << "\", error \""
        << r.error.toStdString() << "\"}";
}

/* Runs the task to its end on a nested event loop. */
/* The system's clock, for the tests that run in real time. */
inline AppClock &systemClock()
{
    static SystemClock clock;
    return clock;
}

template <typename T> T await(QCoro::Task<T> &&task)
{
    return QCoro::waitFor(std::move(task));
}
inline void await(QCoro::Task<> &&task)
{
    QCoro::waitFor(std::move(task));
}

/* Spins the event loop until done() holds or the limit passes. */
template <typename F> bool spinUntil(F done, int limit_ms = 30000)
{
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < limit_ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return done();
}

/* Writes text as the whole file at path. */
inline bool putText(const std::string &path, const std::string &text)
{
    QFile f(QString::fromStdString(path));
    return f.open(QIODevice::WriteOnly) && f.write(text.data(), qint64(text.size())) == qint64(text.size());
}

/* This test program's path. */
QString testProgram();

/* Second roles, chosen by the first argument:
 *   --notification-server FILE   serves org.freedesktop.Notifications on
 *                                the session bus, one line per notice in FILE
 *   --settings-writer FOLDER     makes AppSettings on FOLDER's store and
 *                                writes every kind of value, then ends */
int notificationServerMain(const QString &file);
int settingsWriterMain(const QString &folder);

#endif
