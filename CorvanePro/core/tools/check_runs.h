/*
 * check_runs.h -- the check and repair tool: veskal's "check" or "repair"
 * on a volume taken out of use, its report as a list model and one verdict.
 *
 * A run unmounts the volume, runs the command on the raw device through
 * the helper runner (helper_tool_runner.h), turns the indented report lines into
 * labelled pairs and mounts the volume again after every run that got as
 * far as the command, whatever it answered. When repair's own mount found
 * the volume not unmounted cleanly and repaired it, veskal says so on
 * standard error only; the outcome then says the volume was repaired.
 *
 * A run is refused (silently) while another run of its ToolRunSet goes or
 * when the volume's name does not pass the disk name rule.
 */
#ifndef CORVANE_CHECK_RUNS_H
#define CORVANE_CHECK_RUNS_H

#include "tool_drives.h"
#include "tool_run.h"

#include <QAbstractListModel>
#include <QList>
#include <QPair>
#include <QString>
#include <QCoro/QCoroTask>

class HelperToolRunner;
class ToolCenter;
struct CommandResult;

/* The labelled lines of a check, one row each: roles label and value. */
class CheckReportModel : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(int count READ rowCount NOTIFY countChanged)

public:
    using Pairs = QList<QPair<QString, QString>>;
    enum Role { LabelRole = Qt::UserRole + 1, ValueRole };

    explicit CheckReportModel(QObject *parent = nullptr);

    const Pairs &pairs() const { return pairs_; }
    /* Takes the new lines: rows that differ change, rows beyond the old
     * count are inserted, rows beyond the new count removed. */
    void setPairs(const Pairs &pairs);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

Q_SIGNALS:
    void countChanged();

private:
    Pairs pairs_;
};

class CheckRuns : public ToolRun {
    Q_OBJECT
    Q_PROPERTY(QObject *report READ reportObject CONSTANT)

public:
    using ReportPairs = CheckReportModel::Pairs;

    /* host: the tools controller that publishes the runs while they go;
     * runner: where their commands run. */
    CheckRuns(ToolCenter &host, HelperToolRunner &runner, ToolDrives &drives, QObject *parent = nullptr);

    const ReportPairs &report() const { return report_->pairs(); }
    CheckReportModel *reportModel() const { return report_; }
    QObject *reportObject() const;

    QCoro::Task<> checkVolume(ToolDrive drive, bool repair);
    /* The rescue pane's: the listed drive of that BSD name; a name not
     * listed starts nothing. Returns at once. */
    Q_INVOKABLE void checkDrive(const QString &bsdName, bool repair);

    /* The user's words for one report key; an unknown key as it is. */
    static QString checkReportLines(const QString &key);
    /* The indented "key: value" lines of veskal's report, labelled. */
    static ReportPairs parseCheckReport(const QString &output);

private:
    /* The end of a run whose outcome was set directly; the stage stays. */
    void endCheckRun();
    void publishVerdict(const CommandResult &result, bool repair);

    ToolCenter &host_;
    HelperToolRunner &runner_;
    ToolDrives &drives_;
    CheckReportModel *report_;
};

#endif
