/*
 * ExtensionServices.cpp -- the process's services and the log.
 */
#include "ExtensionServices.h"

#include "write_gate.h"

// Gathers the process's services as plain pointers and makes its log; the channel and the logger
// are never deleted, so their addresses hold until exit.
ExtensionServices ExtensionServices::processDefault()
{
    static NotifyChannel *channel = new NotifyChannel(notify_center_default());
    ExtensionServices s;
    s.channel = channel;
    s.container = &sharedContainer();
    s.keys = &keychain_default();
    return s;
}

const os_logger &fsLog()
{
    static const os_logger *log = new os_logger("ca.tevo.corvane.fs", "fs");
    return *log;
}
