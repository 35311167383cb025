/*
 * veskal_request_rule.h -- the helper's whole rule for one request: the
 * whitelist (veskal_whitelist.h) and the external-disk rule, as one
 * function that the helper applies to every request and the application
 * applies before it sends one by any road.
 *
 * veskal_request_allowed answers true, or false with the reply text the
 * helper gives for that refusal in *refusal:
 *   VESKAL_REFUSED_TEXT        the request fails the whitelist;
 *   "veskal: " + disk + VESKAL_INTERNAL_TEXT
 *                              a disk argument is not an external disk (or
 *                              cannot be described).
 */
#ifndef CORVANE_VESKAL_REQUEST_RULE_H
#define CORVANE_VESKAL_REQUEST_RULE_H

#include "disks.h"
#include "veskal_whitelist.h"

#include <string>
#include <vector>

inline constexpr const char VESKAL_REFUSED_TEXT[] = "veskal: the helper does not accept this request";
inline constexpr const char VESKAL_INTERNAL_TEXT[] =
    " is an internal disk (or the system could not describe it): the helper only works on external disks";

/* The reply text for a disk argument that is not external. */
std::string veskal_internal_disk_text(const std::string &disk);

/* The disk argument ("/dev/disk4s1", "/dev/rdisk4s1") names an external
 * disk; *device (when given) is the device it resolved to. */
bool veskal_disk_external(const disks_config &disks, const char *arg, std::string *device);

/* The whitelist for temp_root, then every disk argument external. */
bool veskal_request_allowed(const std::vector<std::string> &args, const char *temp_root, const disks_config &disks,
                            std::string *refusal);

#endif
