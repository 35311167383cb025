/*
 * Answers a request in memory after passing it through the real encoding and decoding, so the
 * handler sees the decoded form. A failure at either step skips the handler, yet the exchange is
 * still recorded.
 */
#include "memory_helper_channel.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>

QCoro::Task<HelperExchange> MemoryHelperChannel::exchange(std::shared_ptr<xpc_dictionary> request,
                                                          std::chrono::milliseconds timeout)
{
    HelperExchange x;
    std::string frame;
    int fd = -1;
    Sent sent{xpc_dictionary(), timeout};
    x.result = xpc_encode(*request, &frame, &fd);
    // Duplicated before the request is cleared, so the decoded request has a descriptor of its
    // own.
    int copy = x.result == 0 && fd >= 0 ? fcntl(fd, F_DUPFD_CLOEXEC, 0) : -1;
    request->clear();
    if (x.result == 0)
        x.result = xpc_decode(reinterpret_cast<const uint8_t *>(frame.data()), frame.size(), copy, &sent.request);
    std::fill(frame.begin(), frame.end(), '\0');
    if (x.result == 0)
        x.result = handler_ ? handler_(sent.request, &x.reply) : -ECONNREFUSED;
    // Recorded after the handler ran, which therefore sees only earlier exchanges in sent().
    sent_.push_back(std::move(sent));
    co_return x;
}

void MemoryHelperChannel::makeReply(xpc_dictionary *reply, int64_t status, const std::string &out,
                                    const std::string &err)
{
    reply->clear();
    reply->set_int64("status", status);
    reply->set_string("out", out);
    reply->set_string("err", err);
}
