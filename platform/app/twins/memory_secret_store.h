/*
 * memory_secret_store.h -- the in-memory twin of secret_store.h, for tests.
 */
#ifndef CORVANE_MEMORY_SECRET_STORE_H
#define CORVANE_MEMORY_SECRET_STORE_H

#include "secret_store.h"

/* The in-memory twin for tests. */
class MemorySecretStore : public SecretStore {
public:
    struct Item {
        QString schema;
        SecretAttributes attributes;
        QString label;
        std::string bytes;
    };
    SecretStatus storeStatus = SecretStatus::ok; /* what store answers when not ok */
    SecretStatus lookupStatus = SecretStatus::ok;
    std::vector<Item> items;
    int lookups = 0;

    SecretStatus store(const QString &schema, const SecretAttributes &attributes, const QString &label,
                       const uint8_t *bytes, size_t length) override;
    SecretStatus lookup(const QString &schema, const SecretAttributes &attributes, secret_bytes *out) override;
    SecretStatus remove(const QString &schema, const SecretAttributes &attributes) override;
};

#endif
