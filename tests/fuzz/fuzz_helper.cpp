/*
 * The privileged helper's requests as they come off its socket: the frame
 * is decoded into a dictionary, its argument list read as the helper reads
 * it ("n", then "a0".."a{n-1}" as strings) and checked against the
 * whitelist. The checks are the helper's trust boundary, so an accepted
 * list is walked again here by the rules themselves: options and their
 * values, a disk target, a known command, every disk a device path and
 * every side-file path inside the user's temporary root with a "corvane-"
 * name and no "..". A decoded frame encodes back to the same bytes.
 *
 * Input: u8 mode, then either a frame (mode bit 0 clear; bit 1 hands a
 * descriptor along with it) or the argument list itself, NUL-separated
 * (mode bit 0 set).
 */
#include "fuzz_support.h"

#include "veskal_whitelist.h"
#include "xpc.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {
namespace helper_target {

const char ROOT[] = "/run/user/501";

const char *const COMMANDS[] = {"defrag", "fragmentation", "check",      "repair",         "format",
                                "clone",  "wipe",          "deleted",    "undelete",       "carve",
                                "resize-min", "bitlocker-info", "bitlocker-key", "resize-part", "carve-read"};

bool is_digits(const std::string &s, size_t min, size_t max)
{
    if (s.size() < min || s.size() > max)
        return false;
    for (char c : s)
        if (c < '0' || c > '9')
            return false;
    return true;
}

/* "/dev/disk" or "/dev/rdisk", digits, then groups of "s" and digits. */
bool is_disk(const std::string &s)
{
    size_t p;
    if (s.rfind("/dev/disk", 0) == 0)
        p = 9;
    else if (s.rfind("/dev/rdisk", 0) == 0)
        p = 10;
    else
        return false;
    bool digit_needed = true;
    for (; p < s.size(); p++) {
        if (s[p] >= '0' && s[p] <= '9')
            digit_needed = false;
        else if (s[p] == 's' && !digit_needed)
            digit_needed = true;
        else
            return false;
    }
    return !digit_needed;
}

bool is_temp_path(const std::string &s)
{
    std::string root = std::string(ROOT) + "/";
    if (s.size() > 900 || s.size() <= root.size() || s.compare(0, root.size(), root) != 0)
        return false;
    if (s.find("..") != std::string::npos)
        return false;
    return s.compare(s.rfind('/') + 1, 8, "corvane-") == 0;
}

bool in(const veskal_request_plan &plan, int index, bool paths)
{
    const int *list = paths ? plan.paths : plan.disks;
    int count = paths ? plan.path_count : plan.disk_count;
    for (int k = 0; k < count; k++)
        if (list[k] == index)
            return true;
    return false;
}

/* An accepted list, read again by the rules. */
void check_accepted(const std::vector<std::string> &args, const veskal_request_plan &plan)
{
    int n = static_cast<int>(args.size());
    FUZZ_REQUIRE(n >= VESKAL_REQUEST_MIN_ARGS && n <= VESKAL_REQUEST_MAX_ARGS);
    FUZZ_REQUIRE(plan.command != nullptr);
    FUZZ_REQUIRE(plan.disk_count >= 1 && plan.disk_count <= 2);
    FUZZ_REQUIRE(plan.path_count >= 0 && plan.path_count <= VESKAL_REQUEST_MAX_ARGS);
    for (int k = 0; k < plan.disk_count; k++) {
        FUZZ_REQUIRE(plan.disks[k] >= 0 && plan.disks[k] < n);
        FUZZ_REQUIRE(is_disk(args[static_cast<size_t>(plan.disks[k])]));
    }
    for (int k = 0; k < plan.path_count; k++) {
        FUZZ_REQUIRE(plan.paths[k] >= 0 && plan.paths[k] < n);
        FUZZ_REQUIRE(is_temp_path(args[static_cast<size_t>(plan.paths[k])]));
    }

    int i = 0;
    for (; i < n && args[static_cast<size_t>(i)].rfind("--", 0) == 0; i++) {
        const std::string &o = args[static_cast<size_t>(i)];
        if (o == "--erase" || o == "--force" || o == "--bitlocker-recovery")
            continue;
        FUZZ_REQUIRE(i + 1 < n);
        const std::string &v = args[static_cast<size_t>(i + 1)];
        if (o == "--bitlocker-fd")
            FUZZ_REQUIRE(v == "4");
        else if (o == "--progress" || o == "--map" || o == "--cancel")
            FUZZ_REQUIRE(in(plan, i + 1, true));
        else if (o == "--map-cells")
            FUZZ_REQUIRE(is_digits(v, 1, 9));
        else
            FUZZ_REQUIRE(!"an option the helper does not take");
        i++;
    }
    FUZZ_REQUIRE(i + 1 < n && plan.disks[0] == i);
    const std::string &command = args[static_cast<size_t>(i + 1)];
    FUZZ_REQUIRE(command == plan.command);
    bool known = false;
    for (const char *c : COMMANDS)
        known = known || command == c;
    FUZZ_REQUIRE(known);

    /* The command's own arguments: no option, every path and disk known. */
    std::vector<std::string> rest(args.begin() + i + 2, args.end());
    size_t count = rest.size();
    int first = i + 2;
    if (command == "clone") {
        FUZZ_REQUIRE(count >= 1 && count <= 2);
        FUZZ_REQUIRE(rest[0] == "fd:3" || (plan.disk_count == 2 && plan.disks[1] == first));
        FUZZ_REQUIRE(count == 1 || rest[1] == "verify");
    } else {
        FUZZ_REQUIRE(plan.disk_count == 1);
    }
    if (command == "deleted" || command == "carve")
        FUZZ_REQUIRE(count == 1 && in(plan, first, true));
    if (command == "undelete")
        FUZZ_REQUIRE(count == 2 && is_digits(rest[0], 1, 9) && in(plan, first + 1, true));
    if (command == "carve-read")
        FUZZ_REQUIRE(count == 3 && is_digits(rest[0], 1, 18) && is_digits(rest[1], 1, 18) && in(plan, first + 2, true));
    if (command == "resize-part")
        FUZZ_REQUIRE(count == 2 && is_digits(rest[0], 1, 3) && is_digits(rest[1], 1, 18));
    if (command == "wipe") {
        FUZZ_REQUIRE(count <= 2);
        for (const std::string &w : rest)
            FUZZ_REQUIRE(w == "zero" || w == "random" || w == "verify");
    }
    if (command == "format") {
        FUZZ_REQUIRE(count <= 2);
        if (count >= 1) {
            FUZZ_REQUIRE(rest[0].size() <= VESKAL_LABEL_MAX);
            for (unsigned char c : rest[0])
                FUZZ_REQUIRE(c >= 0x20 && c != 0x7F);
        }
        if (count == 2)
            FUZZ_REQUIRE(is_digits(rest[1], 1, 9));
    }
    if (command == "defrag" || command == "fragmentation" || command == "check" || command == "repair" ||
        command == "resize-min" || command == "bitlocker-info" || command == "bitlocker-key")
        FUZZ_REQUIRE(count == 0);

    bool image = false, secret = false;
    for (int j = 0; j < n; j++) {
        image = image || args[static_cast<size_t>(j)] == "fd:3";
        secret = secret || (j + 1 < n && args[static_cast<size_t>(j)] == "--bitlocker-fd");
    }
    FUZZ_REQUIRE(plan.image == image && plan.secret == secret);

    /* Without a temporary root, no side-file path passes. */
    std::vector<const char *> argv;
    for (const std::string &a : args)
        argv.push_back(a.c_str());
    veskal_request_plan again;
    FUZZ_REQUIRE(veskal_whitelist_check(n, argv.data(), "", &again) == (plan.path_count == 0));
}

void check_list(const std::vector<std::string> &args)
{
    std::vector<const char *> argv;
    for (const std::string &a : args)
        argv.push_back(a.c_str());
    veskal_request_plan plan;
    bool accepted = veskal_whitelist_check(static_cast<int>(argv.size()), argv.data(), ROOT, &plan);
    for (const std::string &a : args) {
        veskal_whitelist_disk_path(a.c_str());
        veskal_whitelist_temp_path(a.c_str(), ROOT);
    }
    if (accepted)
        check_accepted(args, plan);
}

/* The argument list of a request, read as the helper reads it; false when
 * the helper refuses before its whitelist. */
bool request_args(const xpc_dictionary &request, std::vector<std::string> *args)
{
    int64_t n = 0;
    if (!request.get_int64("n", &n) || n < VESKAL_REQUEST_MIN_ARGS || n > VESKAL_REQUEST_MAX_ARGS)
        return false;
    for (int64_t i = 0; i < n; i++) {
        char key[32];
        std::snprintf(key, sizeof key, "a%lld", static_cast<long long>(i));
        const std::string *a = request.get_string(key);
        if (!a)
            return false;
        FUZZ_REQUIRE(a->find('\0') == std::string::npos);
        args->push_back(*a);
    }
    return true;
}

} // namespace helper_target
} // namespace

int fuzz_helper(const uint8_t *data, size_t size)
{
    using namespace helper_target;
    if (size < 1)
        return 0;
    uint8_t mode = data[0];
    data++;
    size--;
    std::vector<std::string> args;
    if (mode & 1) {
        std::string cur;
        for (size_t i = 0; i < size && args.size() <= VESKAL_REQUEST_MAX_ARGS; i++) {
            if (data[i] == 0) {
                args.push_back(cur);
                cur.clear();
            } else {
                cur.push_back(static_cast<char>(data[i]));
            }
        }
        args.push_back(cur);
        check_list(args);
        return 0;
    }

    int fd = (mode & 2) ? open("/dev/null", O_RDONLY | O_CLOEXEC) : -1;
    xpc_dictionary request;
    if (xpc_decode(data, size, fd, &request) != 0)
        return 0;
    std::string frame;
    int out_fd = -1;
    /* The receiving side bounds the body; the decoder itself does not. */
    if (size - 8 <= XPC_MAX_BODY) {
        FUZZ_REQUIRE(xpc_encode(request, &frame, &out_fd) == 0);
        FUZZ_REQUIRE(frame.size() == size && std::memcmp(frame.data(), data, size) == 0);
    }
    int copy = request.dup_fd("fd");
    if (copy >= 0)
        close(copy);
    if (request_args(request, &args))
        check_list(args);
    return 0;
}
