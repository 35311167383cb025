/*
 * byte_map_run.cpp -- the live byte map of a whole-drive run (see
 * byte_map_run.h).
 */
#include "tools/byte_map_run.h"

ByteMapRun::ByteMapRun(AppClock &clock, QObject *parent) : ToolRun(parent), clock_(clock) {}

void ByteMapRun::beginMap(qint64 bytes, bool verifies)
{
    setMap(QByteArray());
    // With no start time, the new run's first map sets its own.
    setStarted(std::nullopt);
    setBytes(bytes);
    setVerifies(verifies);
}

HelperMapSink ByteMapRun::mapSink()
{
    // The sink holds a bare pointer to this object, which must outlive every call of it.
    return [this](const std::optional<QByteArray> &map, const HelperCoverage &, bool last) {
        // A report without a map leaves the last one on show.
        if (!map)
            return;
        // The clock starts with the first map that is not the last, so the time before it is not
        // counted. Later maps keep that start, and a run whose only map is the last one gets none.
        if (!last && !started_)
            setStarted(clock_.now());
        setMap(*map);
    };
}

void ByteMapRun::setMap(const QByteArray &map)
{
    if (map_ == map)
        return;
    map_ = map;
    Q_EMIT mapChanged();
}

void ByteMapRun::setStarted(std::optional<QDateTime> started)
{
    if (started_ == started)
        return;
    started_ = started;
    Q_EMIT startedChanged();
}

void ByteMapRun::setBytes(qint64 bytes)
{
    if (bytes_ == bytes)
        return;
    bytes_ = bytes;
    Q_EMIT bytesChanged();
}

void ByteMapRun::setVerifies(bool verifies)
{
    if (verifies_ == verifies)
        return;
    verifies_ = verifies;
    Q_EMIT verifiesChanged();
}
