/*
 * ExtensionServices.h -- what the extension uses of the system around it:
 * the notification channel, the shared app-group container (write gate,
 * forced-mount requests) and the keychain (BitLocker session keys), and
 * the extension's log.
 */
#ifndef CORVANEFS_EXTENSION_SERVICES_H
#define CORVANEFS_EXTENSION_SERVICES_H

#include "app_group.h"
#include "keychain.h"
#include "notify_channel.h"
#include "os_log.h"

struct ExtensionServices {
    NotifyChannel *channel = nullptr;
    app_group_container *container = nullptr;
    keychain *keys = nullptr;

    /* The process's own: its notification service, the shared container
     * and its keychain. */
    static ExtensionServices processDefault();
};

/* The extension's log: subsystem "ca.tevo.corvane.fs", category "fs",
 * made once per process. */
const os_logger &fsLog();

#endif
