/*
 * Counts each write, failed ones included, and leaves the values alone on failure. An invalid
 * value removes its key.
 */
#include "memory_settings_store.h"

bool MemorySettingsStore::setValue(const QString &key, const QVariant &value)
{
    writes++;
    if (failWrites)
        return false;
    if (!value.isValid())
        values_.remove(key);
    else
        values_.insert(key, value);
    return true;
}

bool MemorySettingsStore::remove(const QString &key)
{
    writes++;
    if (failWrites)
        return false;
    values_.remove(key);
    return true;
}
