/*
 * fake_clock.h -- the in-memory twin of app_clock.h, for tests.
 */
#ifndef CORVANE_FAKE_CLOCK_H
#define CORVANE_FAKE_CLOCK_H

#include "app_clock.h"

class FakeClock : public AppClock {
public:
    explicit FakeClock(QDateTime start = QDateTime(QDate(2026, 1, 1), QTime(12, 0), Qt::UTC));
    QDateTime now() const override { return now_; }
    QCoro::Task<> sleep(std::chrono::milliseconds d) override;

    void advance(std::chrono::milliseconds d) { now_ = now_.addMSecs(d.count()); }
    void set(const QDateTime &t) { now_ = t; }
    /* Every wait asked for, in order. */
    const QList<std::chrono::milliseconds> &sleeps() const { return sleeps_; }
    void clearSleeps() { sleeps_.clear(); }

private:
    QDateTime now_;
    QList<std::chrono::milliseconds> sleeps_;
};

#endif
