#include "app_clock.h"

#include <QCoro/QCoroTimer>

namespace {
SystemClock system_clock;
AppClock *shared_clock = &system_clock;
} // namespace

AppClock &AppClock::shared()
{
    return *shared_clock;
}

void AppClock::setShared(AppClock *clock)
{
    shared_clock = clock ? clock : &system_clock;
}

QDateTime SystemClock::now() const
{
    return QDateTime::currentDateTimeUtc();
}

QCoro::Task<> SystemClock::sleep(std::chrono::milliseconds d)
{
    if (d.count() > 0)
        co_await QCoro::sleepFor(d);
}

