/*
 * memory_notifier.h -- the in-memory twin of desktop_notifier.h, for tests.
 */
#ifndef CORVANE_MEMORY_NOTIFIER_H
#define CORVANE_MEMORY_NOTIFIER_H

#include "desktop_notifier.h"

class MemoryNotifier : public DesktopNotifier {
public:
    struct Notice {
        QString title, body;
    };
    /* No server: every notice goes to the fallback. */
    bool serverMissing = false;
    QList<Notice> notices;
    void notify(const QString &title, const QString &body) override;
};

#endif
