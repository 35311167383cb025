/*
 * app_name.h -- the application's display name, used in every title and
 * message that names it.
 */
#ifndef CORVANE_SHARED_APP_NAME_H
#define CORVANE_SHARED_APP_NAME_H

#include "bundle.h"

#include <string>

inline constexpr const char *kDefaultAppDisplayName = "Corvane Lumbra";

/* The bundle's "CFBundleDisplayName" when it is a text that begins with
 * "Corvane Lumbra" and does not contain "File System", else "Corvane Lumbra". */
std::string makeAppDisplayName(bundle_info &bundle);

/* Worked out from the main bundle on first use, then kept. */
const std::string &appDisplayName();

#endif
