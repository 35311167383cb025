/*
 * vault_passwords.cpp -- saved, suggested and scored vault passwords.
 */
#include "vault_passwords.h"

#include <QTextBoundaryFinder>

#include <openssl/rand.h>

#include <stdexcept>

namespace {

// RAND_bytes reports success only by returning 1, so anything else throws before the uninitialised
// bytes can be used. The exception passes through generateVaultPassword to its caller.
uint32_t random32()
{
    uint8_t b[4];
    if (RAND_bytes(b, 4) != 1)
        throw std::runtime_error("random source failed");
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

uint8_t random8()
{
    uint8_t b;
    if (RAND_bytes(&b, 1) != 1)
        throw std::runtime_error("random source failed");
    return b;
}

// Stands in for an empty name in both the account text and the label, so changing this fallback
// would change the account under which unnamed vaults are looked up.
QString displayName(const VaultHeader &header)
{
    return header.name.isEmpty() ? QStringLiteral("Vault") : header.name;
}

} // namespace

QString vaultKeychainAccount(const VaultHeader &header)
{
    // The first 8 characters are the first group of the UUID, so two vaults with the same name
    // normally still get different accounts. A vault "Photos" with id 1a2b3c4d-... gives "Photos ·
    // 1A2B3C4D".
    QString id = header.vaultID.toString(QUuid::WithoutBraces).toUpper();
    return displayName(header) + QStringLiteral(" \u00b7 ") + id.left(8);
}

// Saving, replacing and loading all go through these three attributes. A change to one of them
// leaves items stored earlier unreachable.
SecretAttributes vaultKeychainQuery(const VaultHeader &header)
{
    return {{QStringLiteral("server"), QString::fromLatin1(kVaultKeychainServer)},
            {QStringLiteral("protocol"), QStringLiteral("https")},
            {QStringLiteral("account"), vaultKeychainAccount(header)}};
}

QString vaultKeychainLabel(const VaultHeader &header)
{
    return QStringLiteral("Corvane Lumbra \u2013 ") + displayName(header);
}

QString vaultKeychainComment(const VaultHeader &header)
{
    return QStringLiteral("Password of the encrypted vault \u201c") + header.name + QStringLiteral("\u201d (") +
           header.vaultID.toString(QUuid::WithoutBraces).toUpper() + QStringLiteral(").");
}

bool saveVaultPassword(const QString &password, const VaultHeader &header, SecretStore &store)
{
    SecretAttributes query = vaultKeychainQuery(header);
    // The removal uses the bare query, without the comment, so it matches an earlier item whatever
    // comment that one carries.
    store.remove(QString::fromLatin1(kVaultKeychainSchema), query);
    SecretAttributes item = query;
    item.insert(QStringLiteral("comment"), vaultKeychainComment(header));
    QByteArray utf8 = password.toUtf8();
    SecretStatus status = store.store(QString::fromLatin1(kVaultKeychainSchema), item, vaultKeychainLabel(header),
                                      reinterpret_cast<const uint8_t *>(utf8.constData()), size_t(utf8.size()));
    // Wipes the UTF-8 copy made here whether or not the store accepted it; the caller's QString
    // remains the caller's to wipe.
    secret_wipe(utf8.data(), size_t(utf8.size()));
    return status == SecretStatus::ok;
}

std::optional<QString> loadVaultPassword(const VaultHeader &header, const QString &reason, UserPresence &presence,
                                         SecretStore &store, bool *nothingSaved)
{
    // Cleared first, so a declined confirmation leaves it false and is not mistaken for a missing
    // item.
    if (nothingSaved)
        *nothingSaved = false;
    if (!presence.confirm(reason))
        return std::nullopt;
    secret_bytes bytes;
    const SecretStatus status =
        store.lookup(QString::fromLatin1(kVaultKeychainSchema), vaultKeychainQuery(header), &bytes);
    if (status != SecretStatus::ok) {
        // Only notFound counts as nothing saved. Any other failure leaves the flag false, so that
        // fetchSavedVaultPassword does not drop its mark because the store failed once.
        if (nothingSaved)
            *nothingSaved = status == SecretStatus::notFound;
        return std::nullopt;
    }
    return QString::fromUtf8(reinterpret_cast<const char *>(bytes.data()), qsizetype(bytes.size()));
}

namespace {
// The list uses QUuid's lower-case form, unlike the upper-case account text. Reading and marking
// both go through here, so their strings compare equal.
QString savedKeyOf(const QUuid &vaultID)
{
    return vaultID.toString(QUuid::WithoutBraces);
}
} // namespace

bool vaultPasswordSaved(const SettingsStore &defaults, const QUuid &vaultID)
{
    return !vaultID.isNull() &&
           defaults.value(QLatin1String(kVaultPasswordSavedKey)).toStringList().contains(savedKeyOf(vaultID));
}

void setVaultPasswordSaved(SettingsStore &defaults, const QUuid &vaultID, bool saved)
{
    if (vaultID.isNull())
        return;
    QStringList list = defaults.value(QLatin1String(kVaultPasswordSavedKey)).toStringList();
    const qsizetype before = list.size();
    // Removing before appending keeps each id in the list at most once. Clearing an id that was
    // not listed returns without writing the settings.
    list.removeAll(savedKeyOf(vaultID));
    if (saved)
        list << savedKeyOf(vaultID);
    else if (list.size() == before)
        return;
    defaults.setValue(QLatin1String(kVaultPasswordSavedKey), list);
}

QString generateVaultPassword()
{
    static const char letters[] = "abcdefghijkmnopqrstuvwxyz";
    static const char digits[] = "23456789";
    QString text;
    for (int group = 0; group < 3; ++group) {
        if (group > 0)
            text += QLatin1Char('-');
        // The 25 must stay equal to the number of letters in the table, which leaves out "l". The
        // same holds for the 8 digits further down.
        for (int i = 0; i < 6; ++i)
            text += QLatin1Char(letters[random32() % 25]);
    }
    // Collects the indexes of the 18 letters, 0-5, 7-12 and 14-19, so that the changes below
    // cannot hit a hyphen.
    QList<int> positions;
    for (int i = 0; i < text.size(); ++i)
        if (text[i] != QLatin1Char('-'))
            positions.push_back(i);
    int upper = positions[random8() % 18];
    text[upper] = text[upper].toUpper();
    int at = random8() % 18;
    int digit = positions[at];
    // The digit must not overwrite the upper-case letter. If both draws give 5, upper is index 5
    // and the digit moves to positions[6], index 7, past the hyphen; a clash at 17 wraps round to
    // 0.
    if (digit == upper)
        digit = positions[(at + 1) % 18];
    text[digit] = QLatin1Char(digits[random32() % 8]);
    return text;
}

int passwordStrength(const QString &password)
{
    if (password.isEmpty())
        return 0;
    bool lower = false, upper = false, digit = false, other = false;
    // Works on code points, so a character outside the basic plane is classified once and not as
    // two surrogates.
    for (char32_t c : password.toUcs4()) {
        switch (QChar::category(c)) {
        case QChar::Letter_Lowercase:
            lower = true;
            break;
        case QChar::Letter_Uppercase:
        case QChar::Letter_Titlecase:
            upper = true;
            break;
        case QChar::Number_DecimalDigit:
            digit = true;
            break;
        // Letters without case, marks and non-decimal numbers add to the length but to no class,
        // so a password made only of them has 0 classes.
        case QChar::Letter_Modifier:
        case QChar::Letter_Other:
        case QChar::Mark_NonSpacing:
        case QChar::Mark_SpacingCombining:
        case QChar::Mark_Enclosing:
        case QChar::Number_Letter:
        case QChar::Number_Other:
            break;
        default:
            other = true;
        }
    }
    int classes = int(lower) + int(upper) + int(digit) + int(other);
    int n = 0;
    // Counts user-perceived characters: an "e" followed by a combining accent is one.
    // toNextBoundary returns the end of each cluster, then -1.
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, password);
    while (graphemes.toNextBoundary() >= 0)
        ++n;
    // Length sets the band and variety moves the score within it. A suggested password has 20
    // characters in 4 classes and scores 4; 11 characters in 4 classes score 3, and 9 in one class
    // score 1.
    if (n >= 16)
        return classes >= 2 ? 4 : 3;
    if (n >= 12)
        return classes >= 3 ? 4 : 3;
    if (n >= 10)
        return classes >= 3 ? 3 : classes == 2 ? 2 : 1;
    if (n >= 8)
        return classes >= 2 ? 2 : 1;
    return 1;
}
