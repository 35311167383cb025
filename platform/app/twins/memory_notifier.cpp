/*
 * Keeps each notice, or passes it to the fallback if one is set.
 */
#include "memory_notifier.h"

void MemoryNotifier::notify(const QString &title, const QString &body)
{
    if (serverMissing) {
        if (fallback_)
            fallback_(title, body);
        return;
    }
    notices.append({title, body});
}
