/*
 * veskal_request_rule.cpp -- the whitelist and the external-disk rule as
 * one test of a request.
 */
#include "veskal_request_rule.h"

#include "veskal_helper.h"

#include <cstring>

std::string veskal_internal_disk_text(const std::string &disk)
{
    return "veskal: " + disk + VESKAL_INTERNAL_TEXT;
}

bool veskal_disk_external(const disks_config &disks, const char *arg, std::string *device)
{
    if (!veskal_whitelist_disk_path(arg))
        return false;
    // Both spellings come down to one bare name: "/dev/rdisk4s1" skips 6 characters and
    // "/dev/disk4s1" skips 5, each leaving "disk4s1".
    const char *bare = std::strncmp(arg, "/dev/r", 6) == 0 ? arg + 6 : arg + 5;
    if (std::strlen(bare) > VESKAL_HELPER_DISK_NAME_MAX)
        return false;
    disk_target target;
    if (disk_resolve(disks, bare, &target) != 0)
        return false;
    disk_description d;
    // A disk that cannot be described is answered like an internal one, so a failed lookup never
    // lets a request through.
    if (disk_describe(disks, target, &d) != 0 || !disk_is_external(d))
        return false;
    if (device)
        *device = target.device;
    return true;
}

bool veskal_request_allowed(const std::vector<std::string> &args, const char *temp_root, const disks_config &disks,
                            std::string *refusal)
{
    // These pointers borrow the strings in args, so args must stay unchanged while argv is in use.
    std::vector<const char *> argv;
    for (const std::string &a : args) {
        /* A NUL byte inside a word would cut it short here and on the wire. */
        if (a.find('\0') != std::string::npos) {
            *refusal = VESKAL_REFUSED_TEXT;
            return false;
        }
        argv.push_back(a.c_str());
    }
    veskal_request_plan plan;
    if (!veskal_whitelist_check(static_cast<int>(argv.size()), argv.data(), temp_root, &plan)) {
        *refusal = VESKAL_REFUSED_TEXT;
        return false;
    }
    // The plan holds positions in args, not names, and is read only after the whitelist has
    // accepted the request. The first disk that is not external decides the refusal text; on
    // success *refusal is left untouched.
    for (int k = 0; k < plan.disk_count; k++) {
        const std::string &given = args[static_cast<size_t>(plan.disks[k])];
        if (!veskal_disk_external(disks, given.c_str(), nullptr)) {
            *refusal = veskal_internal_disk_text(given);
            return false;
        }
    }
    return true;
}
