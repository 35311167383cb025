/*
 * Moves its own time forward by each sleep and completes without really waiting.
 */
#include "fake_clock.h"

FakeClock::FakeClock(QDateTime start) : now_(std::move(start)) {}

QCoro::Task<> FakeClock::sleep(std::chrono::milliseconds d)
{
    sleeps_.append(d);
    advance(d);
    co_return;
}
