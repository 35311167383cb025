/*
 * bitlocker_unlock.cpp -- the unlock request and its answer, recovery-key
 * formatting, and the remembered secrets.
 */
#include "bitlocker_unlock.h"

#include "app_name.h"
#include "texts.h"

#include <QCoreApplication>
#include <QVariant>

namespace {

/* This file's texts; French and Spanish in the catalogue under "BitLockerUnlock". */
struct BitLockerUnlockText {
    Q_DECLARE_TR_FUNCTIONS(BitLockerUnlock)
};

QString appName()
{
    return QString::fromStdString(appDisplayName());
}

int hexValue(QChar c)
{
    // Takes either case and gives -1 for anything else, which ends the key in unlockResultOf. For
    // example 'b' is 98 - 97 + 10 = 11.
    const char16_t u = c.unicode();
    if (u >= '0' && u <= '9')
        return u - '0';
    if (u >= 'a' && u <= 'f')
        return u - 'a' + 10;
    if (u >= 'A' && u <= 'F')
        return u - 'A' + 10;
    return -1;
}

const QString &schema()
{
    static const QString s = QString::fromLatin1(kBitLockerRememberedService);
    return s;
}

/* Overwrites a text that held key material when it goes. */
struct WipedText {
    // A reference, not a copy: the guard must be declared after the text it watches, so that it is
    // destroyed first and wipes memory that still exists.
    QString &text;
    ~WipedText()
    {
        if (!text.isEmpty())
            secret_wipe(text.data(), size_t(text.size()) * sizeof(QChar));
    }
};

} // namespace

QStringList bitLockerKeyArguments(const QString &bsdName, bool withSecret, bool isRecoveryKey)
{
    QStringList arguments;
    if (withSecret) {
        // The descriptor option and the recovery flag appear only with a secret; isRecoveryKey
        // alone adds nothing. With a recovery key for "disk4s1" the list is --bitlocker-fd 4
        // --bitlocker-recovery /dev/rdisk4s1 bitlocker-key.
        arguments << QStringLiteral("--bitlocker-fd") << QStringLiteral("4");
        if (isRecoveryKey)
            arguments << QStringLiteral("--bitlocker-recovery");
    }
    arguments << QStringLiteral("/dev/r") + bsdName << QStringLiteral("bitlocker-key");
    return arguments;
}

UnlockResult unlockResultOf(const CommandResult &result, bool isRecoveryKey)
{
    UnlockResult answer;
    if (result.status == 0) {
        QString text = result.output.trimmed();
        WipedText wipeText{text};
        /* Pairs of hexadecimal digits from the start, up to the first pair
         * that is not one; a lone last digit is left over. */
        secret_bytes key;
        // Half the text's length is the most bytes its pairs can give; an odd length rounds down.
        // The decoded length is kept apart in n.
        if (!key.resize(size_t(text.size() / 2))) {
            answer.error = BitLockerUnlockText::tr("The helper did not return a usable key.");
            return answer;
        }
        size_t n = 0;
        for (qsizetype i = 0; i + 1 < text.size(); i += 2) {
            const int hi = hexValue(text[i]);
            const int lo = hexValue(text[i + 1]);
            if (hi < 0 || lo < 0)
                break;
            // The first digit is the high half of the byte: "3f" gives 3 << 4 | 15 = 63.
            key.data()[n++] = uint8_t(hi << 4 | lo);
        }
        // The digits must fill the whole trimmed text and give at least 20 bytes. 41 digits decode
        // to 20 bytes, but 20 * 2 is not 41, so the answer is refused; a stray character in the
        // middle fails the same way.
        if (n >= 20 && qsizetype(n) * 2 == text.size()) {
            answer.key = std::move(key);
            return answer;
        }
        answer.error = BitLockerUnlockText::tr("The helper did not return a usable key.");
        return answer;
    }
    const QString app = appName();
    // These statuses have a sentence of their own, whatever the tool printed. Others leave the
    // switch and are judged by their text below.
    switch (result.status) {
    case 4:
        answer.error = BitLockerUnlockText::tr("This drive needs its password or its recovery key.");
        return answer;
    case 5:
        answer.error = isRecoveryKey ? BitLockerUnlockText::tr("That recovery key does not open this drive.")
                                     : BitLockerUnlockText::tr("That password does not open this drive.");
        return answer;
    case 6:
        answer.error = BitLockerUnlockText::tr("The password is right, but this BitLocker drive is formatted as exFAT or FAT32, not NTFS. "
                                               "%1 opens BitLocker drives formatted as NTFS.")
                           .arg(app);
        return answer;
    default:
        break;
    }
    // Compared with the whole error text, before the general case, which would otherwise show this
    // marker to the user as it stands.
    if (result.error == QLatin1String("corvane-helper-unreachable")) {
        answer.error =
            BitLockerUnlockText::tr("The helper did not answer. Check that the %1 helper service (corvane-helper.socket) is enabled "
                                    "and running.")
                .arg(app);
        return answer;
    }
    // The error text is preferred and the output is used only when that is empty. If nothing but
    // white space remains, a general sentence stands in, so a failure is never reported without
    // words.
    const QString detail = (result.error.isEmpty() ? result.output : result.error).trimmed();
    answer.error = detail.isEmpty() ? BitLockerUnlockText::tr("The drive could not be unlocked.")
                                    : detail;
    return answer;
}

QCoro::Task<UnlockResult> unlockBitLocker(HelperClient &helper, QString bsdName, std::optional<QString> secret,
                                          bool isRecoveryKey)
{
    const int registration = co_await helper.registerHelper();
    // Any answer but 0 ends the unlock before the secret is wrapped or a request is sent.
    if (registration != 0) {
        UnlockResult refused;
        const QString app = appName();
        refused.error = BitLockerUnlockText::tr("Unlocking needs the %1 helper. Allow it in Settings ▸ Disk tools ▸ “Set up the "
                                                "helper…”, then try again.")
                            .arg(app);
        co_return refused;
    }
    const QStringList arguments = bitLockerKeyArguments(bsdName, secret.has_value(), isRecoveryKey);
    std::optional<HelperSecret> carried;
    // Filled under the same condition that adds the descriptor option to the arguments, so the
    // tool is told to read a secret exactly when one is sent.
    if (secret)
        carried.emplace(*secret);
    /* send() resends after a helper restart, at most three requests, each
     * within the helper's request deadline. */
    CommandResult result = co_await helper.send(arguments, -1, std::move(carried));
    // The answer must be made before the wipe below, since it decodes the key from the same output
    // text.
    UnlockResult answer = unlockResultOf(result, isRecoveryKey);
    /* The reply's text held the key in hexadecimal: wipe it. */
    if (!result.output.isEmpty())
        secret_wipe(result.output.data(), size_t(result.output.size()) * sizeof(QChar));
    co_return answer;
}

std::optional<QString> formatRecoveryKey(const QString &text)
{
    // Everything but ASCII digits is dropped first, so spaces, dashes or line breaks in pasted
    // text do no harm, and digits of other scripts do not count towards the 48.
    QString digits;
    for (QChar c : text)
        if (c.unicode() >= '0' && c.unicode() <= '9')
            digits += c;
    if (digits.size() != 48)
        return std::nullopt;
    QStringList groups;
    // Group i starts at digit i * 6: group 0 takes digits 0 to 5 and group 7 takes digits 42 to
    // 47, the last ones.
    for (int i = 0; i < 8; ++i)
        groups << digits.mid(i * 6, 6);
    return groups.join(QLatin1Char('-'));
}

SecretAttributes bitLockerKeyQuery(const QString &volumeKey)
{
    // Storing, looking up and removing all build their attributes here. A change to them would
    // leave items stored earlier out of reach.
    return {{QStringLiteral("service"), schema()}, {QStringLiteral("account"), volumeKey}};
}

void setBitLockerRemembered(SettingsStore &defaults, const QString &volumeKey, bool remembered)
{
    QStringList list = defaults.value(QLatin1String(kBitLockerRememberedKey)).toStringList();
    // Taking out old entries first keeps a volume from being listed twice; one remembered again
    // moves to the end.
    list.removeAll(volumeKey);
    if (remembered)
        list << volumeKey;
    defaults.setValue(QLatin1String(kBitLockerRememberedKey), list);
}

void forgetBitLockerKey(SecretStore &store, SettingsStore &defaults, const QString &volumeKey)
{
    store.remove(schema(), bitLockerKeyQuery(volumeKey));
    setBitLockerRemembered(defaults, volumeKey, false);
}

bool rememberBitLockerKey(SecretStore &store, SettingsStore &defaults, const QString &secret, bool isRecoveryKey,
                          const QString &volumeKey)
{
    // The old item and its list entry go before the new secret is stored, so a refused store does
    // not leave the volume listed as remembered.
    forgetBitLockerKey(store, defaults, volumeKey);
    // One letter in front records which kind of secret follows: the password "abc" is stored as
    // "Pabc". decodeRecalled relies on this form.
    QByteArray value = (isRecoveryKey ? QStringLiteral("R") : QStringLiteral("P")).toUtf8() + secret.toUtf8();
    const SecretStatus status = store.store(schema(), bitLockerKeyQuery(volumeKey),
                                            QString::fromUtf8(kBitLockerRememberedLabel),
                                            reinterpret_cast<const uint8_t *>(value.constData()), size_t(value.size()));
    // Wiped before the status is looked at, so the buffer is cleared on failure as well as on
    // success.
    secret_wipe(value.data(), size_t(value.size()));
    if (status != SecretStatus::ok)
        return false;
    setBitLockerRemembered(defaults, volumeKey, true);
    return true;
}

/* A remembered secret as stored: "P" or "R" (recovery key), then the text. */
static RecalledSecret decodeRecalled(const secret_bytes &bytes)
{
    RecalledSecret recalled;
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(bytes.data()), qsizetype(bytes.size()));
    // Only "R" marks a recovery key; any other first letter is read as a password. The letter is
    // then cut off, so "Pabc" gives back "abc".
    recalled.isRecoveryKey = text.startsWith(QLatin1Char('R'));
    recalled.secret = text.mid(1);
    return recalled;
}

std::optional<RecalledSecret> recallBitLockerKey(UserPresence &presence, SecretStore &store, const QString &volumeKey,
                                                 const QString &reason)
{
    // The question comes before the lookup: without a confirmation the secret is not read from the
    // store at all.
    if (!presence.confirm(reason))
        return std::nullopt;
    secret_bytes bytes;
    // One byte would be the kind letter with no secret behind it, so it counts as nothing
    // remembered.
    if (store.lookup(schema(), bitLockerKeyQuery(volumeKey), &bytes) != SecretStatus::ok || bytes.size() <= 1)
        return std::nullopt;
    return decodeRecalled(bytes);
}

QCoro::Task<bool> rememberBitLockerKeyAsync(SecretStore &store, SettingsStore &defaults, QString secret,
                                            bool isRecoveryKey, QString volumeKey)
{
    // This follows the order of rememberBitLockerKey. The strings are taken by value and kept as
    // locals because the coroutine may be suspended longer than the caller's own live; the store
    // and the defaults are references and must outlast it.
    const QString name = schema();
    const SecretAttributes query = bitLockerKeyQuery(volumeKey);
    co_await store.removeAsync(name, query);
    setBitLockerRemembered(defaults, volumeKey, false);
    QByteArray value = (isRecoveryKey ? QStringLiteral("R") : QStringLiteral("P")).toUtf8() + secret.toUtf8();
    const QString label = QString::fromUtf8(kBitLockerRememberedLabel);
    const SecretStatus status = co_await store.storeAsync(name, query, label, value);
    // The buffer has to stay intact until the store has answered, so it is wiped only after the
    // await, and before either return.
    secret_wipe(value.data(), size_t(value.size()));
    if (status != SecretStatus::ok)
        co_return false;
    setBitLockerRemembered(defaults, volumeKey, true);
    co_return true;
}

QCoro::Task<std::optional<RecalledSecret>> recallBitLockerKeyAsync(UserPresence &presence, SecretStore &store,
                                                                   QString volumeKey, QString reason)
{
    // As in the blocking version, a refusal ends here, before the store is asked.
    if (!co_await presence.confirmAsync(reason))
        co_return std::nullopt;
    // Lives in the coroutine's frame, so the address given to lookupAsync stays valid while this
    // is suspended.
    secret_bytes bytes;
    const QString name = schema();
    const SecretAttributes query = bitLockerKeyQuery(volumeKey);
    const SecretStatus found = co_await store.lookupAsync(name, query, &bytes);
    if (found != SecretStatus::ok || bytes.size() <= 1)
        co_return std::nullopt;
    co_return decodeRecalled(bytes);
}

QString bitLockerRecallReason()
{
    return BitLockerUnlockText::tr("unlock the BitLocker drive");
}
