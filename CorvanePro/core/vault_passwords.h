/*
 * vault_passwords.h -- saved vault passwords, suggested passwords and the
 * strength score shown while the user types.
 *
 * A saved password is an item of the desktop's password store
 * (secret_store.h) in the "internet password" schema below, found by the
 * server name of vault items, the protocol "https" and the vault's account
 * text, all taken from the vault's header, so the item follows the vault
 * file wherever it is moved. The label and comment name the vault for the
 * user's password manager.
 *
 * Reading a saved password first asks the user to prove they are there
 * (user_presence.h); without that confirmation the store is not touched.
 * Since the store cannot tell whether an item exists without reading it,
 * the user-defaults list "vaultPasswordSaved" names the vault ids (the
 * header's vaultID) for which a password was saved, so that the user is
 * asked only for those. The list holds no secret.
 */
#ifndef CORVANE_VAULT_PASSWORDS_H
#define CORVANE_VAULT_PASSWORDS_H

#include "secret_store.h"
#include "settings_store.h"
#include "user_presence.h"
#include "vault_format.h"

#include <optional>

/* Fixed for good: saved passwords are found again by it. */
inline constexpr const char *kVaultKeychainServer = "vault.corvane.tevo.ca";
inline constexpr const char *kVaultKeychainSchema = "ca.tevo.corvane.InternetPassword";
inline constexpr const char *kVaultPasswordSavedKey = "vaultPasswordSaved";

/* The header's name (or "Vault"), " · ", the first 8 characters of the
 * vault id in upper case. */
QString vaultKeychainAccount(const VaultHeader &header);
/* The attributes that identify the item: server, protocol, account. */
SecretAttributes vaultKeychainQuery(const VaultHeader &header);
QString vaultKeychainLabel(const VaultHeader &header);
QString vaultKeychainComment(const VaultHeader &header);

/* Stores the password for the vault, replacing an earlier one; false when
 * the store refused or no store answers. */
bool saveVaultPassword(const QString &password, const VaultHeader &header,
                       SecretStore &store = SecretStore::shared());

/* The saved password, once the user has confirmed their presence; none
 * when they did not, or nothing is saved, or the store fails. Bytes that
 * are not UTF-8 come back with replacement characters. nothingSaved, when
 * given, tells whether the user confirmed and the store answered that it
 * holds no item for the vault. */
std::optional<QString> loadVaultPassword(const VaultHeader &header, const QString &reason,
                                         UserPresence &presence = UserPresence::shared(),
                                         SecretStore &store = SecretStore::shared(), bool *nothingSaved = nullptr);

/* Whether "vaultPasswordSaved" names the vault, and marking it so. */
bool vaultPasswordSaved(const SettingsStore &defaults, const QUuid &vaultID);
void setVaultPasswordSaved(SettingsStore &defaults, const QUuid &vaultID, bool saved);

/* xxxxxx-xxxxxx-xxxxxx from "abcdefghijkmnopqrstuvwxyz", one letter upper
 * case and one other letter a digit from "23456789". */
QString generateVaultPassword();

/* 0 (empty) to 4. */
int passwordStrength(const QString &password);

#endif
