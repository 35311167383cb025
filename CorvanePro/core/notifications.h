/*
 * notifications.h -- telling the user about something that happened while
 * they may be looking elsewhere (a drive mounted, ejected, unplugged, a
 * preset that ran by itself).
 *
 * postNotification() hands an immediate, silent notice to the notifier the
 * wiring gave the caller: the desktop's notification server, or the tray's
 * message when no server answers. Callers decide whether a notice is
 * wanted and write it in the user's language. Nothing is retried or
 * reported.
 */
#ifndef CORVANE_NOTIFICATIONS_H
#define CORVANE_NOTIFICATIONS_H

#include "desktop_notifier.h"

#include <QString>

/* To that notifier; none: the notice is dropped. */
void postNotification(DesktopNotifier *notifier, const QString &title, const QString &body);

#endif
