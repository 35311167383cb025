/*
 * session_key.h -- the BitLocker session key item: how the application
 * hands the key of an unlocked BitLocker volume to the extension.
 *
 * A generic-password item of the service "ca.tevo.corvane.bitlocker.session"
 * in the shared access group, its account the volume's BSD name, its data
 * the exported volume key blob (struct ntfs_bde_key_blob, key length + 4
 * bytes). It exists from just before the volume's mount until the mount
 * flow knows the outcome.
 */
#ifndef CORVANE_SHARED_SESSION_KEY_H
#define CORVANE_SHARED_SESSION_KEY_H

#include "keychain.h"

#include <cstddef>
#include <string>

/* The item's query: class, service, account, access group, data protection. */
keychain_query bitLockerSessionQuery(const std::string &account);

/* Whether bytes are framed as an exported key blob: at least the 4-byte
 * head, key length + 4 bytes in all, no longer than the longest blob. */
bool sessionKeyBlobIsWellFormed(const void *bytes, size_t length);

/* Replaces the account's item with the key (any earlier one is deleted
 * first); the keychain status of the add, KEYCHAIN_PARAM for bytes that are
 * not a key blob. The caller wipes its copy of the key. */
int storeBitLockerSessionKey(keychain &kc, const void *key, size_t length, const std::string &account);
int storeBitLockerSessionKey(const void *key, size_t length, const std::string &account);

/* The item's bytes; false when there is none or the keychain fails. */
bool readBitLockerSessionKey(keychain &kc, const std::string &account, secret_bytes *out);
bool readBitLockerSessionKey(const std::string &account, secret_bytes *out);

/* Deletes the item; the keychain status (KEYCHAIN_ITEM_NOT_FOUND when absent). */
int deleteBitLockerSessionKey(keychain &kc, const std::string &account);
int deleteBitLockerSessionKey(const std::string &account);

#endif
