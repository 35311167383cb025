#include "notifications.h"

namespace {
DesktopNotifier *current = nullptr;
}

void setNotifier(DesktopNotifier *notifier)
{
    current = notifier;
}

DesktopNotifier *notifier()
{
    return current;
}

void postNotification(const QString &title, const QString &body)
{
    if (current)
        current->notify(title, body);
}
