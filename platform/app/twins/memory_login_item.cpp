/*
 * Counts every attempt, and changes the state only when not told to fail.
 */
#include "memory_login_item.h"

bool MemoryLoginItem::setEnabled(bool value, QString *error)
{
    changes++;
    if (fail) {
        *error = QStringLiteral("the login item could not be changed");
        return false;
    }
    on = value;
    return true;
}
