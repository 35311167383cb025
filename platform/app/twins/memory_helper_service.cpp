/*
 * Plays the service manager and the helper from flags the test sets, counting calls whether they
 * succeed or not. Registering needs a running manager; starting directly does not, and only arms
 * the countdown that listening() works off. A refused change leaves the status as it was.
 */
#include "memory_helper_service.h"

QCoro::Task<int> MemoryHelperService::status()
{
    statusReads++;
    co_return running ? current : kHelperNoServiceManager;
}

QCoro::Task<ServiceChange> MemoryHelperService::registerService()
{
    registers++;
    ServiceChange c;
    c.ok = running && !registerFails;
    if (c.ok)
        current = afterRegister;
    else {
        c.error = QString::fromUtf8("registration refused");
        c.code = 1;
    }
    co_return c;
}

QCoro::Task<ServiceChange> MemoryHelperService::unregisterService()
{
    unregisters++;
    ServiceChange c;
    c.ok = running && !unregisterFails;
    if (c.ok)
        current = kHelperNotRegistered;
    else
        c.error = QString::fromUtf8("unregistration refused");
    co_return c;
}

bool MemoryHelperService::listening()
{
    // With startedListensAfter at 2, two looks answer false and the third true; the counter then
    // rests at -1.
    if (!listens && looksToListen_ >= 0 && looksToListen_-- == 0)
        listens = true;
    return listens;
}

QCoro::Task<ServiceChange> MemoryHelperService::startDirectly()
{
    starts++;
    ServiceChange c;
    c.ok = !startFails;
    if (!c.ok)
        c.error = QString::fromUtf8("start refused");
    else
        looksToListen_ = startedListensAfter;
    co_return c;
}
