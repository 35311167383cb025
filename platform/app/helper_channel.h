/*
 * helper_channel.h -- one request to the privileged helper and its reply.
 *
 * A request is a dictionary in the helper's framing (xpc.h) sent on a new
 * connection to the helper's socket. Before anything is sent the server's
 * credentials are read from the kernel (SO_PEERCRED): only a server
 * running as root is told anything, since a request may carry a secret
 * or an open file. The request goes out only after the helper's greeting
 * has come, carrying the greeting's nonce (xpc.h). The waits for the
 * greeting and for the reply each end at the deadline.
 *
 * Results: 0 with the reply; -ECONNREFUSED, -ENOENT ... when no one
 * listens; -EPERM when the server is not root (nothing was sent);
 * -ETIMEDOUT when the reply did not come in time; -ECONNRESET when the
 * server went away; -EBADMSG for a reply that is not a message.
 */
#ifndef CORVANE_HELPER_CHANNEL_H
#define CORVANE_HELPER_CHANNEL_H

#include "xpc.h"

#include <QList>
#include <QString>
#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <memory>

struct HelperExchange {
    int result = 0;
    xpc_dictionary reply;
};

class HelperChannel {
public:
    virtual ~HelperChannel() = default;
    /* request is consumed (its secret wiped when it goes). A timeout of 0
     * or less waits for good. */
    virtual QCoro::Task<HelperExchange> exchange(std::shared_ptr<xpc_dictionary> request,
                                                 std::chrono::milliseconds timeout) = 0;
};

/* The helper's Unix socket. Each exchange runs on a thread of its own, so
 * that a run of hours holds no shared worker. */
class SocketHelperChannel : public HelperChannel {
public:
    explicit SocketHelperChannel(QString socketPath);
    QCoro::Task<HelperExchange> exchange(std::shared_ptr<xpc_dictionary> request,
                                         std::chrono::milliseconds timeout) override;
    /* The blocking exchange itself. */
    static int exchangeNow(const std::string &path, const xpc_dictionary &request, int timeout_ms,
                           xpc_dictionary *reply);

private:
    QString path_;
};

#endif
