/*
 * tool_helper_run.h -- one veskal command line for the helper runner
 * (helper_tool_runner.h), and where the map it draws goes.
 */
#ifndef CORVANE_TOOL_HELPER_RUN_H
#define CORVANE_TOOL_HELPER_RUN_H

#include <QByteArray>
#include <QPair>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

/* The bytes a helper run's map shows, of how many (its ".info" companion). */
using HelperCoverage = std::optional<QPair<qint64, qint64>>;
/* Where a helper run's map goes instead of the maps the runner holds
 * (and the tools controller shows): each whole map read while the
 * command runs (last false), then once after it ended (last true; the map
 * none when the file did not hold a whole map), with the companion's
 * numbers when they could be read. */
using HelperMapSink = std::function<void(const std::optional<QByteArray> &map, const HelperCoverage &coverage, bool last)>;

/* One veskal command line for the runner. */
struct HelperRun {
    QStringList arguments;          /* target, command word, its arguments */
    QString reason;                 /* the sentence of the prompts */
    QString mapFile;                /* "" when the command draws no map */
    bool authorised = false;        /* the user already authenticated in this run */
    bool carveMap = false;
    bool wipeMap = false;
    bool stoppable = false;
    int imageFd = -1;               /* an open image file the request carries */
    std::optional<QStringList> administratorArguments;
    HelperMapSink mapSink;          /* none: the map flags above say where it goes */
};

/* One helper run's side files, as the poll reads them. */
struct HelperPoll {
    quint64 run = 0;                /* the run they belong to */
    QString progressFile;
    QString mapFile;
    bool wipeMap = false;
    bool carveMap = false;
    HelperMapSink mapSink;
};

#endif
