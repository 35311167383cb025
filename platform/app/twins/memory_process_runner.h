/*
 * memory_process_runner.h -- the in-memory twin of process_runner.h, for tests.
 */
#ifndef CORVANE_MEMORY_PROCESS_RUNNER_H
#define CORVANE_MEMORY_PROCESS_RUNNER_H

#include "process_runner.h"

/*
 * The in-memory twin: each run is answered by the handler, and every call
 * (runs and detached starts) is kept in order.
 */
class MemoryProcessRunner : public ProcessRunner {
public:
    struct Call {
        QString path;
        QStringList arguments;
        bool detached;
    };
    using Handler = std::function<ProcessOutcome(const QString &path, const QStringList &arguments)>;

    /* Without a handler every run ends with status 0 and no output. */
    void setHandler(Handler handler) { handler_ = std::move(handler); }
    void setDetachedResult(bool started) { detached_ = started; }
    const QList<Call> &calls() const { return calls_; }
    void clearCalls() { calls_.clear(); }

    QCoro::Task<ProcessOutcome> run(QString path, QStringList arguments) override;
    bool startDetached(const QString &path, const QStringList &arguments) override;

    static ProcessOutcome exited(int code, const QByteArray &out = {}, const QByteArray &err = {});

private:
    Handler handler_;
    bool detached_ = true;
    QList<Call> calls_;
};

#endif
