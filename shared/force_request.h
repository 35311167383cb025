/*
 * force_request.h -- the application's request that the extension mount a
 * volume read-write although it is marked dirty (repairing it while it
 * mounts).
 *
 * Such a request changes what is written to a user's volume, so it travels
 * only through the shared container, where no process outside the
 * application and the extension may write: the file
 * "ca.tevo.corvane.force." + BSD name holds "1" while a forced mount is
 * asked for and is absent otherwise. A named state, which any process
 * could set, never forces a mount.
 */
#ifndef CORVANE_SHARED_FORCE_REQUEST_H
#define CORVANE_SHARED_FORCE_REQUEST_H

#include "app_group.h"

#include <string>

/* The request's file name in the container. */
std::string forceRequestFileName(const std::string &bsdName);

/* Application, before every mount: asks for force, or withdraws any earlier
 * request. True when the container holds the request afterwards. */
bool postForceRequest(app_group_container &container, const std::string &bsdName, bool force);
bool postForceRequest(const std::string &bsdName, bool force);

/* Extension, at activation: true when the request is exactly 1. It is
 * taken away in the same step; a request that cannot be taken away does
 * not force, so one request forces at most one mount. */
bool takeForceRequest(app_group_container &container, const std::string &bsdName);
bool takeForceRequest(const std::string &bsdName);

#endif
