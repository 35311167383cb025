/*
 * speed_runs.h -- the speed test: one file written and read back in
 * sequence with the page cache out of the way, on a drive's volume or in
 * the temporary folder.
 *
 * The file is opened with O_DIRECT; a file system that refuses it
 * (EINVAL: tmpfs, some FUSE mounts) gets a plain descriptor instead, and
 * the file's cached pages are dropped (posix_fadvise DONTNEED) after they
 * were flushed and before reading, so the reads still come from the
 * device. The write time includes fsync and close. 1 MB = 2^20 bytes in
 * every rate.
 *
 * The volume's free space is read (statvfs) before anything is written:
 * a test that would not fit is refused, whatever the drive list said. A
 * run is refused (silently) while another run of its ToolRunSet goes. The
 * loop runs on a thread of its own; its samples reach the published state
 * only while the run they belong to goes. The last result goes when any
 * tool of the tools controller begins.
 */
#ifndef CORVANE_SPEED_RUNS_H
#define CORVANE_SPEED_RUNS_H

#include "tool_drives.h"
#include "tool_run.h"

#include <QString>
#include <QVariantMap>
#include <QCoro/QCoroTask>

#include <functional>
#include <optional>
#include <variant>

class ToolCenter;

/* 1 MB = 2^20 bytes in the rates. */
struct SpeedResult {
    double writeMBps = 0;
    double readMBps = 0;
    int megabytes = 0;
    bool operator==(const SpeedResult &) const = default;
};
struct SpeedError {
    QString message;   /* the step word, ": " and the system's error text */
    bool operator==(const SpeedError &) const = default;
};

class SpeedRuns : public ToolRun {
    Q_OBJECT
    /* The last result: writeMBps, readMBps, megabytes; empty for none. */
    Q_PROPERTY(QVariantMap result READ resultMap NOTIFY resultChanged)
    /* The rate of the run under way, MB/s. */
    Q_PROPERTY(double liveSpeed READ liveSpeed NOTIFY liveSpeedChanged)

public:
    using SpeedStore = std::function<void(const QString &volumeKey, double write, double read)>;
    using SpeedReport = std::function<void(bool reading, double fraction, double rate, double seconds)>;

    /* host: the tools controller that publishes the runs while they go;
     * temporaryFolder: where a test of this computer writes its file. */
    SpeedRuns(ToolCenter &host, ToolDrives &drives, QString temporaryFolder, QObject *parent = nullptr);

    std::optional<SpeedResult> result() const { return result_; }
    QVariantMap resultMap() const;
    double liveSpeed() const { return liveSpeed_; }

    /* Where a drive's measurement is stored (the settings' driveSpeeds). */
    void setSpeedStore(SpeedStore store) { speedStore_ = std::move(store); }

    QCoro::Task<> speedTest(ToolDrive drive);
    QCoro::Task<> speedTestThisComputer();
    QCoro::Task<> runSpeedTest(QString folder, int megabytes, std::optional<QString> volumeKey);
    /* The speed pane's: each starts its run and returns at once; a name
     * that names no drive of the list starts nothing. */
    Q_INVOKABLE void startSpeedTest(const QString &bsdName);
    Q_INVOKABLE void startSpeedTestThisComputer();

    static std::variant<SpeedResult, SpeedError> speedTestLoop(const QString &path, int megabytes,
                                                               const SpeedReport &report);
    static QString speedResultText(const SpeedResult &result);

Q_SIGNALS:
    void resultChanged();
    void liveSpeedChanged();

private:
    void setResult(std::optional<SpeedResult> result);
    void setLiveSpeed(double value);

    ToolCenter &host_;
    ToolDrives &drives_;
    QString temporaryFolder_;
    SpeedStore speedStore_;
    std::optional<SpeedResult> result_;
    double liveSpeed_ = 0;
    quint64 speedRun_ = 0;
};

#endif
