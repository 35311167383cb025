/*
 * The command runner on real programs, and the administrator prompt's
 * argument vector and pkexec's answers.
 */
#include "app_test_support.h"
#include "command_runner.h"
#include "image.h"
#include "memory_process_runner.h"

#include <gtest/gtest.h>

#include <QFile>

#include <sys/stat.h>

namespace {

// Checks CommandRunner against real programs and then its administrator path, with a script or
// MemoryProcessRunner in pkexec's place. runReal builds a runner on QtProcessRunner for a single
// run and awaits the result; tests that need two runs at once, or a different pkexec, build their
// own. What comes back is a CommandResult whose status, output and error are compared separately,
// with -1 as the status of a command that was refused or could not be started.
CommandResult runReal(const QString &path, const QStringList &args)
{
    QtProcessRunner processes;
    CommandRunner runner(processes);
    return await(runner.run(path, args));
}

// The script is closed before it is made executable and run, because Linux refuses to execute a
// file that is still open for writing. Its first line lets it be started by path, with no shell
// named by the caller.
QString writeScript(const TempDir &tmp, const char *name, const char *body)
{
    const QString path = QString::fromStdString(tmp.file(name));
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(QByteArray("#!/bin/sh\n") + body);
    f.close();
    chmod(path.toLocal8Bit().constData(), 0755);
    return path;
}

} // namespace

// A runner that drained one stream to its end before reading the other would hang here: the shell
// would block on the full pipe and never finish.
TEST(CommandRunner, CapturesLargeOutputOnBothStreamsWhole)
{
    /* 500 KiB on each stream, interleaved, far past a pipe's buffer; the
     * shell's own printf writes each KiB, so the run is not 2,000 programs
     * started one after another. */
    const QString script = QStringLiteral(
        "o=$(head -c 1024 /dev/zero | tr '\\0' o); e=$(head -c 1024 /dev/zero | tr '\\0' e); "
        "i=0; while [ $i -lt 500 ]; do printf %s \"$o\"; printf %s \"$e\" >&2; i=$((i+1)); done");
    CommandResult r = runReal(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), script});
    EXPECT_EQ(0, r.status);
    EXPECT_EQ(QString(500 * 1024, QLatin1Char('o')), r.output);
    EXPECT_EQ(QString(500 * 1024, QLatin1Char('e')), r.error);
}

TEST(CommandRunner, StatusAndStreamsOfOrdinaryRuns)
{
    struct Case {
        const char *what;
        QStringList args;
        int status;
        QString out, err;
    };
    // With sh -c, the first word after the script becomes $0, so x is absent from "$@". The
    // remaining four words, the last of them empty, print as a b|, $(id)|, it's| and a lone |,
    // which together make a b|$(id)|it's||.
    const Case cases[] = {
        {"nothing written", {QStringLiteral("-c"), QStringLiteral("true")}, 0, QString(), QString()},
        {"a failure with its text", {QStringLiteral("-c"), QStringLiteral("echo out; echo bad >&2; exit 7")}, 7,
         QStringLiteral("out\n"), QStringLiteral("bad\n")},
        {"standard input reads end of file at once",
         {QStringLiteral("-c"), QStringLiteral("cat; echo \"[$?]\"")}, 0, QStringLiteral("[0]\n"), QString()},
        {"a signal: 128 + its number", {QStringLiteral("-c"), QStringLiteral("echo before; kill -TERM $$")}, 128 + 15,
         QStringLiteral("before\n"), QString()},
        {"invalid UTF-8 becomes U+FFFD",
         {QStringLiteral("-c"), QStringLiteral("printf 'a\\377b'; printf '\\303' >&2")}, 0,
         QStringLiteral("a\uFFFDb"), QStringLiteral("\uFFFD")},
        {"arguments arrive as they are, no shell between",
         {QStringLiteral("-c"), QStringLiteral("printf '%s|' \"$@\""), QStringLiteral("x"), QStringLiteral("a b"),
          QStringLiteral("$(id)"), QStringLiteral("it's"), QString()},
         0, QStringLiteral("a b|$(id)|it's||"), QString()},
    };
    for (const Case &c : cases) {
        CommandResult r = runReal(QStringLiteral("/bin/sh"), c.args);
        // The shell that kills itself with SIGTERM has no exit code of its own, so the runner has
        // to report 128 + 15 = 143, as a shell would.
        EXPECT_EQ(c.status, r.status) << c.what;
        EXPECT_EQ(c.out, r.output) << c.what;
        // The lone \303 on standard error begins a two-byte character that never ends, so the
        // decoder must turn it into U+FFFD when the stream closes rather than drop it.
        EXPECT_EQ(c.err, r.error) << c.what;
    }
}

TEST(CommandRunner, MissingOrRelativeProgramAnswersMinusOne)
{
    TempDir tmp;
    const QString notExecutable = QString::fromStdString(tmp.file("plain"));
    QFile f(notExecutable);
    f.open(QIODevice::WriteOnly);
    f.write("echo hi\n");
    f.close();
    // Three ways to fail: no such file, a file without the execute bit, and a bare name. The last
    // is refused although a search of PATH would normally find sh.
    for (const QString &path : {QString::fromStdString(tmp.file("absent")), notExecutable, QStringLiteral("sh")}) {
        CommandResult r = runReal(path, {QStringLiteral("-c"), QStringLiteral("echo ran")});
        EXPECT_EQ(-1, r.status) << path.toStdString();
        EXPECT_EQ(QString(), r.output) << path.toStdString();
        EXPECT_FALSE(r.error.isEmpty()) << path.toStdString();
    }
}

TEST(CommandRunner, RunsInParallelWithoutSharing)
{
    QtProcessRunner processes;
    CommandRunner runner(processes);
    CommandResult a, b;
    bool doneA = false, doneB = false;
    // The word is taken by value so that the coroutine keeps its own copy across the suspension;
    // the runner is reached through the lambda's capture, so the lambda has to outlive both tasks.
    auto one = [&](QString word, CommandResult *out, bool *done) -> QCoro::Task<> {
        const QStringList args{QString::fromUtf8("-c"), QString::fromUtf8("sleep 0.2; echo ") + word};
        *out = co_await runner.run(QString::fromUtf8("/bin/sh"), args);
        *done = true;
    };
    // A QCoro task runs at once up to its first suspension, so the second command starts while the
    // first is still sleeping.
    auto ta = one(QStringLiteral("first"), &a, &doneA);
    auto tb = one(QStringLiteral("second"), &b, &doneB);
    ASSERT_TRUE(spinUntil([&] { return doneA && doneB; }));
    EXPECT_EQ(QStringLiteral("first\n"), a.output);
    EXPECT_EQ(QStringLiteral("second\n"), b.output);
}

TEST(AdministratorPrompt, HandsTheArgumentVectorToPkexecUnchanged)
{
    /* A stand-in pkexec that prints each argument on its own line: words
     * that would break out of a quoted shell line stay single words. */
    TempDir tmp;
    const QString pkexec = writeScript(tmp, "pkexec", "for a in \"$@\"; do printf '<%s>\\n' \"$a\"; done\n");
    QtProcessRunner processes;
    CommandRunner runner(processes, pkexec);
    const QStringList command = {QStringLiteral("/usr/lib/corvane/veskal"), QStringLiteral("it's"),
                                 QStringLiteral("'; rm -rf / #"), QStringLiteral("a\"b\\c"), QStringLiteral("$(id)"),
                                 QStringLiteral("“quoted” «x»")};
    CommandResult r = await(runner.runAsAdministrator(command, QStringLiteral("Corvane wants to \"check\"")));
    EXPECT_EQ(0, r.status);
    QString expected;
    for (const QString &word : command)
        expected += QLatin1Char('<') + word + QStringLiteral(">\n");
    EXPECT_EQ(expected, r.output);
}

TEST(AdministratorPrompt, PkexecAnswersBecomeTheCallersAnswers)
{
    struct Case {
        int exitCode;
        QByteArray err;
        int status;
        QString error;
    };
    // Only 126, a dismissed prompt, has its text replaced. 127 keeps pkexec's own message when
    // there is one, and 3 is the tool's own failure, passed through unchanged.
    const Case cases[] = {
        {0, "", 0, QString()},
        {126, "Error executing command as another user: Request dismissed\n", 126, QStringLiteral("User canceled.")},
        {127, "Error executing command as another user: Not authorized\n", 127,
         QStringLiteral("Error executing command as another user: Not authorized\n")},
        {127, "", 127, QStringLiteral("Not authorized.")},
        {3, "veskal: stopped\n", 3, QStringLiteral("veskal: stopped\n")},
    };
    for (const Case &c : cases) {
        MemoryProcessRunner processes;
        processes.setHandler([&](const QString &, const QStringList &) {
            return MemoryProcessRunner::exited(c.exitCode, {}, c.err);
        });
        CommandRunner runner(processes);
        CommandResult r = await(runner.runAsAdministrator(
            {QStringLiteral("/usr/sbin/chown"), QStringLiteral("1000:1000"), QStringLiteral("/media/x")},
            QStringLiteral("prompt")));
        EXPECT_EQ(c.status, r.status) << c.exitCode;
        EXPECT_EQ(c.error, r.error) << c.exitCode;
        if (c.status == 126) {
            EXPECT_TRUE(r.detail().toLower().contains(QStringLiteral("user canceled")));
        }
        ASSERT_EQ(1, processes.calls().size());
        EXPECT_EQ(QStringLiteral("/usr/bin/pkexec"), processes.calls()[0].path);
        EXPECT_EQ((QStringList{QStringLiteral("/usr/sbin/chown"), QStringLiteral("1000:1000"),
                               QStringLiteral("/media/x")}),
                  processes.calls()[0].arguments);
    }
}

TEST(AdministratorPrompt, RefusesACommandWithoutAnAbsoluteProgram)
{
    MemoryProcessRunner processes;
    CommandRunner runner(processes);
    // An empty command and a bare program name have to be turned down before a process is started,
    // which the empty call list after the loop confirms.
    for (const QStringList &command : {QStringList(), QStringList{QStringLiteral("chown"), QStringLiteral("x")}}) {
        CommandResult r = await(runner.runAsAdministrator(command, QStringLiteral("p")));
        EXPECT_EQ(-1, r.status);
        EXPECT_FALSE(r.error.isEmpty());
    }
    EXPECT_TRUE(processes.calls().isEmpty());
}
