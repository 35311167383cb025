/*
 * helper_support.h -- what the helper's tests share: requests and replies,
 * a temporary world for an in-process helper (its private folder, disk
 * lists and a stand-in child program), and serving one request through
 * the in-memory connection.
 */
#ifndef CORVANE_TEST_VESKAL_HELPER_SUPPORT_H
#define CORVANE_TEST_VESKAL_HELPER_SUPPORT_H

#include "image.h"
#include "veskal_helper.h"
#include "xpc.h"

#include <cstdint>
#include <string>
#include <vector>

/* The request the application sends for an argument list ("n", "a0" ...). */
xpc_dictionary helper_request(const std::vector<std::string> &args);

struct HelperReply {
    bool got = false;      /* a reply came */
    int64_t status = 0;
    std::string out;
    std::string err;
    bool operator==(const HelperReply &o) const
    {
        return got == o.got && status == o.status && out == o.out && err == o.err;
    }
};
HelperReply reply_of(const xpc_dictionary &d);
/* A refusal as the helper words it. */
HelperReply refusal(const std::string &err);

/* The helper's refusal texts. */
extern const char *const NOT_ACCEPTED;
extern const char *const NO_IMAGE;
extern const char *const NO_SECRET;
std::string internal_disk(const std::string &given);

/*
 * A temporary world: the peer's private folder (run-<uid>, mode 0700),
 * the names list and the external list (root-owned, so only for root),
 * and a stand-in child program. The stand-in, a shell script, acts by the
 * command word it is given:
 *   check          prints its arguments, one per line
 *   fragmentation  prints 1 MiB of "x"
 *   defrag         writes "started" into the file after --progress, then
 *                  waits; SIGTERM makes it exit 3
 *   repair         ends by SIGKILL
 *   wipe           prints "failed" on standard error and exits 7
 *   bitlocker-key  prints what descriptor 4 holds
 *   clone          prints what descriptor 3 holds
 *   resize-min     prints the targets of its open descriptors
 */
class HelperWorld {
public:
    HelperWorld();
    const std::string &dir() const { return tmp_.path(); }
    /* The peer's private folder and a path in it. */
    std::string root() const;
    std::string temp(const std::string &name) const { return root() + "/" + name; }
    /* Names bare ("disk7") as path, taken as external or not. */
    void add_disk(const std::string &bare, const std::string &path, bool external);
    /* A new sparse image file of size bytes. */
    std::string image(const std::string &name, uint64_t size) const;
    std::string stand_in() const { return tmp_.file("stand-in"); }
    /* The configuration of a helper in this world (the real sysfs). */
    veskal_helper_config config() const;

private:
    void write_lists() const;
    TempDir tmp_;
    std::vector<std::pair<std::string, std::string>> names_;
    std::vector<std::string> external_;
};

/* The peer the in-process tests play: this process, as its own user. */
xpc_peer self_peer();

/* Serves one request in this process through the in-memory connection. */
HelperReply serve_once(veskal_helper *h, const xpc_dictionary &request, const xpc_peer &peer = self_peer());
HelperReply serve_args(veskal_helper *h, const std::vector<std::string> &args);

/* Whole-file helpers. */
void put_text(const std::string &path, const std::string &text);

#endif
