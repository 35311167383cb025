/*
 * Gives the real time in UTC; a wait of zero or less starts no timer.
 */
#include "app_clock.h"

#include <QCoro/QCoroTimer>

QDateTime SystemClock::now() const
{
    return QDateTime::currentDateTimeUtc();
}

QCoro::Task<> SystemClock::sleep(std::chrono::milliseconds d)
{
    if (d.count() > 0)
        co_await QCoro::sleepFor(d);
}

