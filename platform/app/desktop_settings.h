/*
 * desktop_settings.h -- the desktop's own settings the application follows
 * (GNOME's animations and colour scheme), read in the process.
 */
#ifndef CORVANE_DESKTOP_SETTINGS_H
#define CORVANE_DESKTOP_SETTINGS_H

#include <string>

/* One GSettings value as `gsettings get` prints it ("false",
 * "'prefer-dark'"), or "" when its schema or key is not installed. Read
 * through the desktop's settings backend in this process: no program is
 * started and nothing waits on the session bus. */
std::string desktopSetting(const char *schema, const char *key);

#endif
