#include "process_runner.h"

#include <QCoro/QCoroProcess>
#include <QDir>
#include <QProcess>

#include <memory>

QCoro::Task<ProcessOutcome> QtProcessRunner::run(QString path, QStringList arguments)
{
    ProcessOutcome outcome;
    if (!QDir::isAbsolutePath(path)) {
        outcome.launchError = QString::fromUtf8("%1: not an absolute path").arg(path);
        co_return outcome;
    }
    auto process = std::make_unique<QProcess>();
    process->setProgram(path);
    process->setArguments(arguments);
    process->setProcessChannelMode(QProcess::SeparateChannels);
    process->setStandardInputFile(QProcess::nullDevice());
    /* QProcess reads both pipes into its buffers as data comes, so the
     * program never blocks on a full pipe. */
    /* The start itself is a fork and an exec whose failure comes back at
     * once; waiting for it here never holds the event loop for long (an
     * awaited start would wait out its timeout when the exec failed). */
    process->start(QIODevice::ReadOnly);
    if (!process->waitForStarted(-1)) {
        outcome.launchError = process->errorString();
        co_return outcome;
    }
    outcome.started = true;
    co_await qCoro(*process).waitForFinished(-1);
    outcome.out = process->readAllStandardOutput();
    outcome.err = process->readAllStandardError();
    outcome.signaled = process->exitStatus() == QProcess::CrashExit;
    outcome.exitCode = process->exitCode();
    co_return outcome;
}

bool QtProcessRunner::startDetached(const QString &path, const QStringList &arguments)
{
    if (!QDir::isAbsolutePath(path))
        return false;
    QProcess process;
    process.setProgram(path);
    process.setArguments(arguments);
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    return process.startDetached();
}

