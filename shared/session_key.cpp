/*
 * session_key.cpp -- storing, reading and deleting the session key item.
 */
#include "session_key.h"
#include "shared_ids.h"

#include "ntfs.h"

#include <cstddef>

// Builds one keychain query per account and uses it to store, read and delete the key item, so
// that all three address the same item. The framing of the bytes is checked only on the way in; a
// read hands back what the keychain holds. Each operation comes in two forms, one taking a
// keychain and one that passes on the process's default.
keychain_query bitLockerSessionQuery(const std::string &account)
{
    keychain_query q;
    q.item_class = keychain_class::generic_password;
    q.service = kBitLockerSessionService;
    q.account = account;
    q.access_group = kKeychainAccessGroup;
    q.data_protection = true;
    return q;
}

bool sessionKeyBlobIsWellFormed(const void *bytes, size_t length)
{
    const size_t head = offsetof(ntfs_bde_key_blob, key);
    // The head must be there before key_length can be read. The total must then match exactly:
    // with a 4-byte head and a key_length of 32, only 36 bytes pass.
    if (!bytes || length < head || length > sizeof(ntfs_bde_key_blob))
        return false;
    const uint8_t *p = static_cast<const uint8_t *>(bytes);
    return length == head + p[offsetof(ntfs_bde_key_blob, key_length)];
}

int storeBitLockerSessionKey(keychain &kc, const void *key, size_t length, const std::string &account)
{
    if (!sessionKeyBlobIsWellFormed(key, length))
        return KEYCHAIN_PARAM;
    // Malformed bytes have returned by now and leave an earlier item in place; from here on, a
    // failing add can leave the account with no item.
    keychain_query q = bitLockerSessionQuery(account);
    kc.remove(q); /* an absent item is normal */
    return kc.add(q, key, length, keychain_accessible::when_unlocked_this_device_only);
}

int storeBitLockerSessionKey(const void *key, size_t length, const std::string &account)
{
    return storeBitLockerSessionKey(keychain_default(), key, length, account);
}

bool readBitLockerSessionKey(keychain &kc, const std::string &account, secret_bytes *out)
{
    if (!out)
        return false;
    // Filled first and moved only on success, so a failed read leaves *out as it was.
    secret_bytes bytes;
    if (kc.copy_data(bitLockerSessionQuery(account), &bytes) != KEYCHAIN_OK)
        return false;
    *out = std::move(bytes);
    return true;
}

bool readBitLockerSessionKey(const std::string &account, secret_bytes *out)
{
    return readBitLockerSessionKey(keychain_default(), account, out);
}

int deleteBitLockerSessionKey(keychain &kc, const std::string &account)
{
    return kc.remove(bitLockerSessionQuery(account));
}

int deleteBitLockerSessionKey(const std::string &account)
{
    return deleteBitLockerSessionKey(keychain_default(), account);
}
