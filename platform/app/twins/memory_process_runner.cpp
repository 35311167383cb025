/*
 * Records each call before answering it, so a handler already finds its own run in calls().
 * Nothing is started: startDetached() returns the preset result, and exited() builds outcomes for
 * handlers.
 */
#include "memory_process_runner.h"

QCoro::Task<ProcessOutcome> MemoryProcessRunner::run(QString path, QStringList arguments)
{
    calls_.append({path, arguments, false});
    co_return handler_ ? handler_(path, arguments) : exited(0);
}

bool MemoryProcessRunner::startDetached(const QString &path, const QStringList &arguments)
{
    calls_.append({path, arguments, true});
    return detached_;
}

ProcessOutcome MemoryProcessRunner::exited(int code, const QByteArray &out, const QByteArray &err)
{
    ProcessOutcome o;
    o.started = true;
    o.exitCode = code;
    o.out = out;
    o.err = err;
    return o;
}
