/*
 * defrag_runs.h -- defragmenting one NTFS volume: unmount, veskal's
 * "defrag" with a live cluster map through the helper runner
 * (helper_tool_runner.h), the report as one sentence, and the volume mounted again after
 * every run that got as far as the command.
 *
 * While a run goes it publishes the map (one byte a cell) and, once the
 * helper tells it, how many bytes of the volume the map shows of how
 * many. A run is refused (silently) while another run of its ToolRunSet
 * goes or when the volume's name does not pass the disk name rule.
 */
#ifndef CORVANE_DEFRAG_RUNS_H
#define CORVANE_DEFRAG_RUNS_H

#include "tool_drives.h"
#include "tool_run.h"

#include <QByteArray>
#include <QPair>
#include <QString>
#include <QVariant>
#include <QCoro/QCoroTask>

#include <optional>

class HelperToolRunner;
class ToolDiskGuard;
class ToolCenter;

class DefragRuns : public ToolRun {
    Q_OBJECT
    Q_PROPERTY(QByteArray map READ map NOTIFY mapChanged)
    /* {shown, total} in bytes, or null while it is not known */
    Q_PROPERTY(QVariant mapCoverage READ mapCoverageValue NOTIFY mapCoverageChanged)

public:
    using Coverage = std::optional<QPair<qint64, qint64>>;

    /* host: the tools controller that publishes the runs while they go;
     * runner: where their commands run; guard: unmounting. */
    DefragRuns(ToolCenter &host, HelperToolRunner &runner, ToolDiskGuard &guard, ToolDrives &drives,
               QObject *parent = nullptr);

    QByteArray map() const { return map_; }
    Coverage mapCoverage() const { return coverage_; }
    QVariant mapCoverageValue() const;

    QCoro::Task<> defragment(ToolDrive drive);
    /* The defragment pane's: the listed drive of that BSD name; a name not
     * listed starts nothing. Returns at once. */
    Q_INVOKABLE void startDefragment(const QString &bsdName);
    /* The sentence of a finished defragmentation, from veskal's report. */
    static QString defragSummary(const QString &output);

Q_SIGNALS:
    void mapChanged();
    void mapCoverageChanged();

private:
    void setMap(const QByteArray &map);
    void setMapCoverage(Coverage coverage);

    ToolCenter &host_;
    HelperToolRunner &runner_;
    ToolDiskGuard &guard_;
    ToolDrives &drives_;
    QByteArray map_;
    Coverage coverage_;
};

#endif
