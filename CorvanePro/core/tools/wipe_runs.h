/*
 * wipe_runs.h -- overwriting every byte of one external whole disk with
 * zeroes or random data, optionally read back, by "veskal wipe" through
 * the tools controller's helper runs, with a live byte map.
 *
 * The disk holding the system, this program or the home folder is never
 * wiped. A completed or stopped wipe leaves the disk without a layout and
 * the tools controller names it as the blank disk for the format offer; a
 * stopped one, in either pass, counts as partial.
 *
 * While a run goes it publishes the map (one byte a cell: 0 old content,
 * 1 overwritten, 2 read back), the time the first map arrived, the disk's
 * size and whether it reads back. A run is refused (silently) while
 * another run of its ToolRunSet goes.
 */
#ifndef CORVANE_WIPE_RUNS_H
#define CORVANE_WIPE_RUNS_H

#include "app_clock.h"
#include "tool_drives.h"
#include "tool_run.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QCoro/QCoroTask>

#include <optional>

class ToolCenter;

class WipeRuns : public ToolRun {
    Q_OBJECT
    Q_PROPERTY(QByteArray map READ map NOTIFY mapChanged)
    Q_PROPERTY(QDateTime started READ startedValue NOTIFY startedChanged)
    Q_PROPERTY(qint64 bytes READ bytes NOTIFY bytesChanged)
    Q_PROPERTY(bool verifies READ verifies NOTIFY verifiesChanged)

public:
    /* host: the tools controller whose helper runs, unmounting and disk
     * guard the runs use, which publishes them while they go and keeps
     * the blank disk. */
    WipeRuns(ToolCenter &host, ToolDrives &drives, AppClock &clock, QObject *parent = nullptr);

    QByteArray map() const { return map_; }
    std::optional<QDateTime> started() const { return started_; }
    QDateTime startedValue() const { return started_.value_or(QDateTime()); }
    qint64 bytes() const { return bytes_; }
    bool verifies() const { return verifies_; }

    QCoro::Task<> wipeDisk(DiskInfo disk, bool random, bool verify);
    /* The wipe pane's: the listed tool disk of that name; a name not
     * listed starts nothing. Returns at once. */
    Q_INVOKABLE void startWipe(const QString &bsdName, bool random, bool verify);

Q_SIGNALS:
    void mapChanged();
    void startedChanged();
    void bytesChanged();
    void verifiesChanged();

private:
    bool busy() const { return activeTool() || othersRunning(); }
    void fail(const CommandResult &result, const QString &success, const std::optional<QString> &stopped = {});
    /* A refusal before any run: shown even when it is the last one again. */
    void refuse(const QString &text);
    void setMap(const QByteArray &map);
    void setStarted(std::optional<QDateTime> started);
    void setBytes(qint64 bytes);
    void setVerifies(bool verifies);

    ToolCenter &host_;
    ToolDrives &drives_;
    AppClock &clock_;
    QByteArray map_;
    std::optional<QDateTime> started_;
    qint64 bytes_ = 0;
    bool verifies_ = false;
};

#endif
