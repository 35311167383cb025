/*
 * Sends one request to the helper over a fresh socket and brings back the reply without blocking
 * the awaiting coroutine. exchange() starts a thread that runs the blocking exchangeNow(), and a
 * promise wakes the coroutine once the shared result is filled.
 */
#include "helper_channel.h"

#include <QCoro/QCoroFuture>
#include <QFuture>
#include <QPromise>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

SocketHelperChannel::SocketHelperChannel(QString socketPath) : path_(std::move(socketPath)) {}

int SocketHelperChannel::exchangeNow(const std::string &path, const xpc_dictionary &request, int timeout_ms,
                                     xpc_dictionary *reply)
{
    int sock = xpc_connect(path);
    // A negative value is already the error code, and there is no socket to close yet.
    if (sock < 0)
        return sock;
    struct ucred cred = {};
    socklen_t length = sizeof cred;
    int rc = 0;
    if (getsockopt(sock, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0 || length != sizeof cred)
        rc = -EPERM;
    else if (cred.uid != 0)
        rc = -EPERM;
    // Each step runs only while rc is 0, so the first failure is what the caller gets, and every
    // path reaches the single close().
    if (rc == 0)
        rc = xpc_send_request(sock, request, timeout_ms);
    if (rc == 0)
        rc = xpc_receive(sock, reply, timeout_ms);
    close(sock);
    return rc;
}

QCoro::Task<HelperExchange> SocketHelperChannel::exchange(std::shared_ptr<xpc_dictionary> request,
                                                          std::chrono::milliseconds timeout)
{
    auto result = std::make_shared<HelperExchange>();
    auto done = std::make_shared<QPromise<void>>();
    QFuture<void> finished = done->future();
    done->start();
    const std::string path = path_.toStdString();
    // 1500 ms stays 1500, 0 becomes -1 for no deadline, and anything above INT32_MAX is capped so
    // the cast cannot overflow.
    const int timeout_ms = timeout.count() > 0 ? static_cast<int>(std::min<int64_t>(timeout.count(), INT32_MAX)) : -1;
    /* The thread owns what it uses and deletes itself: a caller that stops
     * waiting leaves it to end on its own. */
    QThread *thread = QThread::create([result, request, done, path, timeout_ms] {
        result->result = exchangeNow(path, *request, timeout_ms, &result->reply);
        /* The request (and the secret in it) goes as soon as it was sent. */
        request->clear();
        // Comes last, since the waiter may move the result out as soon as this wakes it.
        done->finish();
    });
    // Connected before start(), or a quick thread could finish unseen and never be deleted.
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start();
    co_await finished;
    co_return std::move(*result);
}

