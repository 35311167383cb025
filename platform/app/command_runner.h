/*
 * command_runner.h -- every external program the application starts, and
 * the administrator prompt.
 *
 * run() starts the program at an absolute path with exactly the given
 * arguments and comes back with one CommandResult: its exit status, and
 * both output streams whole, decoded as UTF-8 (invalid bytes become
 * U+FFFD). A program that cannot be started answers status -1, no output
 * and the launch error's text. A program ended by a signal answers 128 +
 * the signal's number.
 *
 * runAsAdministrator() runs one program as root through pkexec, which
 * shows the desktop's password prompt. The command is an argument vector
 * (its first word an absolute path) handed to pkexec as it is; no shell
 * line is ever built, so no word can change what runs. pkexec answers 126
 * when the user dismissed the prompt (the result's error then reads "User
 * canceled.") and 127 when the authorization failed (the error is pkexec's
 * message, or "Not authorized."). The prompt's text is set by the polkit
 * action, not per call: the sentence given is not shown.
 */
#ifndef CORVANE_COMMAND_RUNNER_H
#define CORVANE_COMMAND_RUNNER_H

#include "process_runner.h"

#include <QString>
#include <QStringList>
#include <QCoro/QCoroTask>

struct CommandResult {
    qint32 status = 0;
    QString output;
    QString error;
    bool operator==(const CommandResult &o) const = default;
    /* error, or output when error is empty */
    QString detail() const { return error.isEmpty() ? output : error; }
};

class CommandRunner {
public:
    explicit CommandRunner(ProcessRunner &runner, QString pkexec = QStringLiteral("/usr/bin/pkexec"))
        : runner_(runner), pkexec_(std::move(pkexec))
    {
    }

    QCoro::Task<CommandResult> run(QString path, QStringList arguments);
    QCoro::Task<CommandResult> runAsAdministrator(QStringList command, QString prompt);

    static CommandResult resultOf(const ProcessOutcome &outcome);

private:
    ProcessRunner &runner_;
    QString pkexec_;
};

#endif
