/*
 * byte_map_run.h -- a tool run that goes over a whole drive and publishes
 * a live byte map as it goes: the wipe and the clone.
 *
 * While a run goes it publishes the map the helper writes (one byte a
 * cell, values the tool's own), the time the first map arrived, the
 * drive's size and whether the run reads its work back.
 */
#ifndef CORVANE_BYTE_MAP_RUN_H
#define CORVANE_BYTE_MAP_RUN_H

#include "app_clock.h"
#include "tool_helper_run.h"
#include "tool_run.h"

#include <QByteArray>
#include <QDateTime>

#include <optional>

class ByteMapRun : public ToolRun {
    Q_OBJECT
    Q_PROPERTY(QByteArray map READ map NOTIFY mapChanged)
    Q_PROPERTY(QDateTime started READ startedValue NOTIFY startedChanged)
    Q_PROPERTY(qint64 bytes READ bytes NOTIFY bytesChanged)
    Q_PROPERTY(bool verifies READ verifies NOTIFY verifiesChanged)

public:
    QByteArray map() const { return map_; }
    std::optional<QDateTime> started() const { return started_; }
    QDateTime startedValue() const { return started_.value_or(QDateTime()); }
    qint64 bytes() const { return bytes_; }
    bool verifies() const { return verifies_; }

Q_SIGNALS:
    void mapChanged();
    void startedChanged();
    void bytesChanged();
    void verifiesChanged();

protected:
    /* clock: what stamps the first map's arrival. */
    ByteMapRun(AppClock &clock, QObject *parent);

    /* No map yet, over a drive of that size, read back or not. */
    void beginMap(qint64 bytes, bool verifies);
    /* Where the helper run's maps go: each one published, the first
     * before the last stamping the start. */
    HelperMapSink mapSink();
    /* The run's map is over: no start time. */
    void endMap() { setStarted(std::nullopt); }

private:
    void setMap(const QByteArray &map);
    void setStarted(std::optional<QDateTime> started);
    void setBytes(qint64 bytes);
    void setVerifies(bool verifies);

    AppClock &clock_;
    QByteArray map_;
    std::optional<QDateTime> started_;
    qint64 bytes_ = 0;
    bool verifies_ = false;
};

#endif
