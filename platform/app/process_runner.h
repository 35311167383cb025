/*
 * process_runner.h -- starting a program and collecting what it did.
 *
 * The program is named by an absolute path and gets exactly the given
 * arguments: no shell, no search of the PATH. Standard input is the null
 * device; both output streams are read while the program runs and kept
 * whole, however large; environment and working folder are the caller's.
 */
#ifndef CORVANE_PROCESS_RUNNER_H
#define CORVANE_PROCESS_RUNNER_H

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QCoro/QCoroTask>

#include <functional>

struct ProcessOutcome {
    bool started = false;
    QString launchError;      /* why it could not be started */
    bool signaled = false;    /* ended by a signal; exitCode is the signal */
    int exitCode = 0;
    QByteArray out;
    QByteArray err;
};

class ProcessRunner {
public:
    virtual ~ProcessRunner() = default;
    virtual QCoro::Task<ProcessOutcome> run(QString path, QStringList arguments) = 0;
    /* Starts the program and leaves it running on its own; true when it started. */
    virtual bool startDetached(const QString &path, const QStringList &arguments) = 0;
};

/* Runs real programs through QProcess. */
class QtProcessRunner : public ProcessRunner {
public:
    QCoro::Task<ProcessOutcome> run(QString path, QStringList arguments) override;
    bool startDetached(const QString &path, const QStringList &arguments) override;
};

#endif
