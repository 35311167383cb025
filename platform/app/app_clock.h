/*
 * app_clock.h -- the application's time: what time it is and waiting.
 *
 * Every timed step of the application core (pauses between helper
 * restarts, request deadlines, timers of later parts) asks a clock, so
 * tests run them at once with the fake clock: its waits return at once and
 * move its time forward by the time waited, and it remembers each wait.
 */
#ifndef CORVANE_APP_CLOCK_H
#define CORVANE_APP_CLOCK_H

#include <QDateTime>
#include <QList>
#include <QCoro/QCoroTask>

#include <chrono>

class AppClock {
public:
    virtual ~AppClock() = default;
    virtual QDateTime now() const = 0;
    /* Waits d on the caller's event loop without blocking it. */
    virtual QCoro::Task<> sleep(std::chrono::milliseconds d) = 0;
};

class SystemClock : public AppClock {
public:
    QDateTime now() const override;
    QCoro::Task<> sleep(std::chrono::milliseconds d) override;
};

#endif
