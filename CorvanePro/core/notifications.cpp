/*
 * Passes a notice on to the caller's notifier, if any.
 */
#include "notifications.h"

void postNotification(DesktopNotifier *notifier, const QString &title, const QString &body)
{
    if (notifier)
        notifier->notify(title, body);
}
