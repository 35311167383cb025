/*
 * bitlocker_unlock.h -- unlocking a BitLocker volume through the helper,
 * and the passwords and recovery keys the user asks us to remember.
 *
 * The application never opens a BitLocker volume itself: the privileged
 * helper runs "veskal ... /dev/rDISK bitlocker-key", the secret travelling
 * only as the request's secret (descriptor 4 of the tool), and the tool
 * prints the volume key blob in hexadecimal. The key comes back in a
 * secret_bytes buffer, wiped when it goes, and is never logged.
 *
 * Remembered secrets live in the Secret Service (secret_store.h) under the
 * schema and service "ca.tevo.corvane.bitlocker", one item per volume key,
 * valued "P" + password or "R" + recovery key, labelled "Corvane Lumbra –
 * BitLocker". Reading one back first asks polkit whether the user is
 * present (user_presence.h). Without a Secret Service nothing is stored:
 * there is no plain-file fallback. The user-defaults list
 * "bitLockerRemembered" names the volume keys that have an item.
 */
#ifndef CORVANE_BITLOCKER_UNLOCK_H
#define CORVANE_BITLOCKER_UNLOCK_H

#include "helper_client.h"
#include "keychain.h"
#include "secret_store.h"
#include "settings_store.h"
#include "user_presence.h"

#include <QString>
#include <QCoro/QCoroTask>

#include <optional>
#include <utility>

inline constexpr const char *kBitLockerRememberedService = "ca.tevo.corvane.bitlocker";
inline constexpr const char *kBitLockerRememberedLabel = "Corvane Lumbra \u2013 BitLocker";
inline constexpr const char *kBitLockerRememberedKey = "bitLockerRemembered";

/* Exactly one of key and error is set. */
struct UnlockResult {
    secret_bytes key;
    std::optional<QString> error;
};

/* The helper's arguments for an unlock of the volume. */
QStringList bitLockerKeyArguments(const QString &bsdName, bool withSecret, bool isRecoveryKey);

/* Turns a finished request into the key or the sentence for the user. */
UnlockResult unlockResultOf(const CommandResult &result, bool isRecoveryKey);

QCoro::Task<UnlockResult> unlockBitLocker(HelperClient &helper, QString bsdName, std::optional<QString> secret,
                                          bool isRecoveryKey);

/* The 48 digits in eight dash-joined groups of six; none when the text
 * holds another number of ASCII digits. */
std::optional<QString> formatRecoveryKey(const QString &text);

/* The item's attributes for a volume key. */
SecretAttributes bitLockerKeyQuery(const QString &volumeKey);

void setBitLockerRemembered(SettingsStore &defaults, const QString &volumeKey, bool remembered);
void forgetBitLockerKey(SecretStore &store, SettingsStore &defaults, const QString &volumeKey);
/* True when the secret is stored; false (and nothing kept) when the Secret
 * Service is missing or refuses. */
bool rememberBitLockerKey(SecretStore &store, SettingsStore &defaults, const QString &secret, bool isRecoveryKey,
                          const QString &volumeKey);
struct RecalledSecret {
    QString secret;
    bool isRecoveryKey = false;
};
/* After the user confirmed their presence, the remembered secret. */
std::optional<RecalledSecret> recallBitLockerKey(UserPresence &presence, SecretStore &store, const QString &volumeKey,
                                                 const QString &reason);
/* The same two for the GUI thread: the Secret Service and polkit are
 * awaited without holding it. */
QCoro::Task<bool> rememberBitLockerKeyAsync(SecretStore &store, SettingsStore &defaults, QString secret,
                                            bool isRecoveryKey, QString volumeKey);
QCoro::Task<std::optional<RecalledSecret>> recallBitLockerKeyAsync(UserPresence &presence, SecretStore &store,
                                                                   QString volumeKey, QString reason);
/* "unlock the BitLocker drive" in the current language. */
QString bitLockerRecallReason();

#endif
