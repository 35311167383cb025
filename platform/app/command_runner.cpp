/*
 * Turns the outcome of a process into one status and two texts. Both ways of running end in the
 * same conversion: the administrator path checks its command, then goes through run() with pkexec
 * as the program. After that it touches only the error text, so the status reaches the caller
 * unchanged.
 */
#include "command_runner.h"

#include <QDir>

namespace {
const int kPkexecDismissed = 126;
const int kPkexecNotAuthorized = 127;
} // namespace

CommandResult CommandRunner::resultOf(const ProcessOutcome &outcome)
{
    CommandResult r;
    if (!outcome.started) {
        r.status = -1;
        r.error = outcome.launchError.isEmpty() ? QString::fromUtf8("the program could not be started")
                                                : outcome.launchError;
        return r;
    }
    // With signaled set, exitCode holds the signal's number: signal 9 gives 137.
    r.status = outcome.signaled ? 128 + outcome.exitCode : outcome.exitCode;
    r.output = QString::fromUtf8(outcome.out);
    r.error = QString::fromUtf8(outcome.err);
    return r;
}

QCoro::Task<CommandResult> CommandRunner::run(QString path, QStringList arguments)
{
    ProcessOutcome outcome = co_await runner_.run(path, arguments);
    co_return resultOf(outcome);
}

QCoro::Task<CommandResult> CommandRunner::runAsAdministrator(QStringList command, QString prompt)
{
    Q_UNUSED(prompt);
    // The empty test comes first because first() needs an element.
    if (command.isEmpty() || !QDir::isAbsolutePath(command.first())) {
        CommandResult r;
        r.status = -1;
        r.error = QString::fromUtf8("the command must start with an absolute path");
        co_return r;
    }
    CommandResult r = co_await run(pkexec_, command);
    if (r.status == kPkexecDismissed)
        r.error = QString::fromUtf8("User canceled.");
    else if (r.status == kPkexecNotAuthorized && r.error.trimmed().isEmpty())
        r.error = QString::fromUtf8("Not authorized.");
    co_return r;
}
