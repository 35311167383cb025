/*
 * memory_helper_channel.h -- the in-memory twin of helper_channel.h, for tests.
 */
#ifndef CORVANE_MEMORY_HELPER_CHANNEL_H
#define CORVANE_MEMORY_HELPER_CHANNEL_H

#include "helper_channel.h"

/*
 * The in-memory twin: requests go through the wire encoding (so they look
 * as the helper would read them, descriptors duplicated) and are kept;
 * the handler answers them.
 */
class MemoryHelperChannel : public HelperChannel {
public:
    struct Sent {
        xpc_dictionary request;
        std::chrono::milliseconds timeout;
    };
    using Handler = std::function<int(const xpc_dictionary &request, xpc_dictionary *reply)>;

    void setHandler(Handler handler) { handler_ = std::move(handler); }
    const std::vector<Sent> &sent() const { return sent_; }

    QCoro::Task<HelperExchange> exchange(std::shared_ptr<xpc_dictionary> request,
                                         std::chrono::milliseconds timeout) override;

    /* A reply as the helper words it. */
    static void makeReply(xpc_dictionary *reply, int64_t status, const std::string &out, const std::string &err);

private:
    Handler handler_;
    std::vector<Sent> sent_;
};

#endif
