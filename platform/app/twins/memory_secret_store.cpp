/*
 * Keeps secrets in a plain list, found by schema and a subset of their attributes. Storing first
 * removes what matches, and a preset failure returns before the list is touched or searched.
 */
#include "memory_secret_store.h"

namespace {

/* have holds every attribute of want, with the same value. */
bool matches(const SecretAttributes &have, const SecretAttributes &want)
{
    // A missing key yields a null string, which equals an empty one, so contains() must tell them
    // apart. An empty want matches everything.
    for (auto it = want.begin(); it != want.end(); ++it)
        if (have.value(it.key(), QString()) != it.value() || !have.contains(it.key()))
            return false;
    return true;
}

} // namespace

SecretStatus MemorySecretStore::store(const QString &schema, const SecretAttributes &attributes,
                                      const QString &label, const uint8_t *bytes, size_t length)
{
    if (storeStatus != SecretStatus::ok)
        return storeStatus;
    // This also drops items with more attributes: storing {a=1} replaces one kept under {a=1,
    // b=2}.
    remove(schema, attributes);
    items.push_back({schema, attributes, label, std::string(reinterpret_cast<const char *>(bytes), length)});
    return SecretStatus::ok;
}

SecretStatus MemorySecretStore::lookup(const QString &schema, const SecretAttributes &attributes,
                                       secret_bytes *out)
{
    ++lookups;
    if (lookupStatus != SecretStatus::ok)
        return lookupStatus;
    // The oldest match wins when several fit.
    for (const auto &item : items)
        if (item.schema == schema && matches(item.attributes, attributes))
            return out->assign(item.bytes.data(), item.bytes.size()) ? SecretStatus::ok : SecretStatus::failed;
    return SecretStatus::notFound;
}

SecretStatus MemorySecretStore::remove(const QString &schema, const SecretAttributes &attributes)
{
    std::erase_if(items, [&](const Item &i) { return i.schema == schema && matches(i.attributes, attributes); });
    return SecretStatus::ok;
}
