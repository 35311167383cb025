/*
 * awake_keeper.h -- keeps spinning disks awake that the extension does not
 * serve, by rewriting a small file at each volume's root every 30 s.
 *
 * Targets: mounted volumes, not whole disks, not NTFS (the extension keeps
 * those awake through the write gate), on a disk that may spin, whose
 * volume key is in the user's "awakeDrives" (compared exactly). While there
 * is a target a repeating 30 s timer runs; the first touch is made when the
 * timer is made.
 *
 * The touch file ".corvane-keep-awake" holds the current time (whole
 * seconds since 1970, UTC, one line). The volume may be anyone's: the file
 * is opened relative to the volume's root without following a symbolic
 * link, and only a regular file is written or removed; anything else
 * planted there is left alone. Touches run one after another on a thread of
 * the keeper's own; every failure is silent and the next firing tries
 * again.
 */
#ifndef CORVANE_AWAKE_KEEPER_H
#define CORVANE_AWAKE_KEEPER_H

#include "app_clock.h"
#include "app_settings.h"
#include "disk_source.h"

#include <QList>
#include <QObject>
#include <QThreadPool>
#include <QTimer>

#include <memory>

class AwakeKeeper : public QObject {
    Q_OBJECT
public:
    struct Target {
        QString key;
        QString path;
        bool operator==(const Target &) const = default;
    };

    explicit AwakeKeeper(AppClock &clock, QObject *parent = nullptr);
    ~AwakeKeeper() override;

    void update(const QList<DiskInfo> &disks, const AppSettings &settings);
    void stop(const DiskInfo &disk);
    void touchAll();

    /* The file operation at one volume root; seconds: the time to write. */
    static void touch(const QString &root, bool remove, qint64 seconds);

    const QList<Target> &targets() const { return targets_; }
    bool timerRunning() const { return timer_ != nullptr; }
    /* Waits until every queued touch has run (tests). */
    void waitForTouches();

private:
    void queueTouch(const QString &root, bool remove);

    AppClock &clock_;
    std::unique_ptr<QTimer> timer_;
    QList<Target> targets_;
    QThreadPool queue_;
};

#endif
