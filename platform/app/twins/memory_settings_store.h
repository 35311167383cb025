/*
 * memory_settings_store.h -- the in-memory twin of settings_store.h, for tests.
 */
#ifndef CORVANE_MEMORY_SETTINGS_STORE_H
#define CORVANE_MEMORY_SETTINGS_STORE_H

#include "settings_store.h"

/* The in-memory twin: values kept as they are given; writes can be made to
 * fail and are counted. */
class MemorySettingsStore : public SettingsStore {
public:
    bool failWrites = false;
    int writes = 0;

    bool setValue(const QString &key, const QVariant &value) override;
    bool remove(const QString &key) override;
    QVariant stored(const QString &key) const override { return values_.value(key); }
    const QVariantMap &values() const { return values_; }

private:
    QVariantMap values_;
};

#endif
