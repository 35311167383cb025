/*
 * vault_passwords_test.cpp -- saved vault passwords (the twin for the
 * edges, a real Secret Service for the round trip), suggested passwords
 * and the strength score.
 */
#include "app_test_support.h"
#include "private_keyring.h"
#include "vault_passwords.h"
#include "fake_user_presence.h"
#include "memory_secret_store.h"

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <set>

namespace {

// The fixed ID makes the item names predictable: its first eight digits, in capitals, are the
// 3F2A9C1E in the account. Two headers made here with the same name therefore stand for the same
// vault.
VaultHeader headerNamed(const QString &name)
{
    VaultHeader h = VaultHeader::make(name);
    h.vaultID = QUuid(QStringLiteral("3f2a9c1e-4b5d-4e6f-8a7b-9c0d1e2f3a4b"));
    return h;
}

} // namespace

TEST(VaultPasswords, ItemNamesForAnEmptyName)
{
    VaultHeader h = headerNamed(QString());
    // An empty name is replaced by the word Vault in the account and the label, while the comment
    // below quotes the name as it is, empty.
    EXPECT_EQ(vaultKeychainAccount(h), QStringLiteral("Vault \u00b7 3F2A9C1E"));
    EXPECT_EQ(vaultKeychainLabel(h), QStringLiteral("Corvane Lumbra \u2013 Vault"));
    EXPECT_EQ(vaultKeychainComment(h),
              QStringLiteral("Password of the encrypted vault \u201c\u201d (3F2A9C1E-4B5D-4E6F-8A7B-9C0D1E2F3A4B)."));
    SecretAttributes q = vaultKeychainQuery(headerNamed(QStringLiteral("Photos")));
    // The query carries just the attributes that identify an item. The comment is stored with the
    // item but stays out of the query.
    EXPECT_EQ(q.size(), 3);
    EXPECT_EQ(q.value(QStringLiteral("server")), QString::fromLatin1(kVaultKeychainServer));
    EXPECT_EQ(q.value(QStringLiteral("protocol")), QStringLiteral("https"));
    EXPECT_EQ(q.value(QStringLiteral("account")), QStringLiteral("Photos \u00b7 3F2A9C1E"));
}

TEST(VaultPasswords, SavingTwiceKeepsOneItemWithTheLaterPassword)
{
    MemorySecretStore store;
    VaultHeader h = headerNamed(QStringLiteral("Taxes"));
    EXPECT_TRUE(saveVaultPassword(QStringLiteral("first"), h, store));
    // The header is unchanged, so the identifying attributes are too, and the second save must
    // replace the first item instead of adding one.
    EXPECT_TRUE(saveVaultPassword(QStringLiteral("second"), h, store));
    ASSERT_EQ(store.items.size(), 1u);
    EXPECT_EQ(store.items[0].bytes, "second");
    EXPECT_EQ(store.items[0].label, QStringLiteral("Corvane Lumbra \u2013 Taxes"));
    EXPECT_EQ(store.items[0].attributes.value(QStringLiteral("comment")), vaultKeychainComment(h));
    /* another vault of the same name is another item */
    VaultHeader other = VaultHeader::make(QStringLiteral("Taxes"));
    // The made header has an ID of its own, which gives another account even though the name is
    // the same.
    EXPECT_TRUE(saveVaultPassword(QStringLiteral("third"), other, store));
    EXPECT_EQ(store.items.size(), 2u);
    FakeUserPresence yes;
    EXPECT_EQ(loadVaultPassword(h, QString(), yes, store), QStringLiteral("second"));
    EXPECT_EQ(loadVaultPassword(other, QString(), yes, store), QStringLiteral("third"));
}

TEST(VaultPasswords, RefusedStoreAnswersFalse)
{
    MemorySecretStore store;
    // Both kinds of refusal come back as a plain false, and neither may leave an item behind.
    for (SecretStatus s : {SecretStatus::failed, SecretStatus::unavailable}) {
        store.storeStatus = s;
        EXPECT_FALSE(saveVaultPassword(QStringLiteral("pw"), headerNamed(QStringLiteral("x")), store));
    }
    EXPECT_TRUE(store.items.empty());
}

TEST(VaultPasswords, ReadOnlyAfterTheUserConfirmed)
{
    MemorySecretStore store;
    VaultHeader h = headerNamed(QStringLiteral("Notes"));
    ASSERT_TRUE(saveVaultPassword(QStringLiteral("pw"), h, store));
    FakeUserPresence no;
    no.answer = false;
    EXPECT_EQ(loadVaultPassword(h, QStringLiteral("open Notes"), no, store), std::nullopt);
    EXPECT_EQ(no.asked, 1);
    // The result alone would not show a lookup made too early and then discarded, so the store's
    // own count is checked: the question comes first, and a refusal ends the call there.
    EXPECT_EQ(store.lookups, 0) << "the store was read before the user confirmed";
    FakeUserPresence yes;
    EXPECT_EQ(loadVaultPassword(h, QStringLiteral("open Notes"), yes, store), QStringLiteral("pw"));
    EXPECT_EQ(yes.lastReason, QStringLiteral("open Notes"));
    // After a confirmation, a store that cannot be reached and an item that does not exist both
    // answer nullopt, so the caller cannot tell them apart from a refusal.
    store.lookupStatus = SecretStatus::unavailable;
    EXPECT_EQ(loadVaultPassword(h, QString(), yes, store), std::nullopt);
    MemorySecretStore empty;
    EXPECT_EQ(loadVaultPassword(headerNamed(QStringLiteral("never saved")), QString(), yes, empty), std::nullopt);
}

TEST(VaultPasswords, BytesThatAreNotUtf8ComeBackReplaced)
{
    MemorySecretStore store;
    VaultHeader h = headerNamed(QStringLiteral("Odd"));
    ASSERT_TRUE(saveVaultPassword(QStringLiteral("x"), h, store));
    // The literal is split because \xffc would be read as one longer hex escape. The four bytes
    // are a, b, 0xFF and c; the third is not valid UTF-8 and comes back as the replacement
    // character U+FFFD.
    store.items[0].bytes = std::string("ab\xff" "c", 4);
    FakeUserPresence yes;
    EXPECT_EQ(loadVaultPassword(h, QString(), yes, store), QStringLiteral("ab\ufffdc"));
}

// The shape is three groups of six joined by dashes: 6 + 1 + 6 + 1 + 6 = 20, which puts the dashes
// at 6 and 13. The rules are checked over 300 passwords, since one random password could meet them
// by chance.
TEST(VaultPasswords, GeneratedPasswords)
{
    std::set<QString> seen;
    for (int round = 0; round < 300; ++round) {
        QString p = generateVaultPassword();
        seen.insert(p);
        ASSERT_EQ(p.size(), 20) << p.toStdString();
        EXPECT_EQ(p[6], QLatin1Char('-'));
        EXPECT_EQ(p[13], QLatin1Char('-'));
        int upper = 0, digit = 0;
        for (QChar c : p) {
            if (c.isUpper())
                ++upper;
            if (c.isDigit()) {
                ++digit;
                // The digits 0 and 1 must not occur.
                EXPECT_TRUE(c >= QLatin1Char('2') && c <= QLatin1Char('9')) << p.toStdString();
            }
            // Lowering the letter first rules out the capital L along with the small one.
            EXPECT_NE(c.toLower(), QLatin1Char('l')) << p.toStdString();
        }
        EXPECT_EQ(upper, 1) << p.toStdString();
        EXPECT_EQ(digit, 1) << p.toStdString();
        // Ties the generator to the score: a change to either that drops a suggested password
        // below the top score fails here.
        EXPECT_EQ(passwordStrength(p), 4) << p.toStdString();
    }
    // Leaves room for a few repeats in 300 rounds, but a generator stuck on a small set of values
    // fails.
    EXPECT_GT(seen.size(), 290u);
}

TEST(VaultPasswords, Strength)
{
    // Length and the kinds of characters both count. Seven characters score 1 even with four
    // kinds, eight score 1 with one kind and 2 with two, and twelve of one kind reach 3. Sixteen
    // of one kind stay at 3, and a second kind lifts them to 4. Length is in characters as the
    // reader sees them: an e with a combining accent is one, so seven such pairs are 7 and not 14.
    const std::pair<const char *, int> cases[] = {
        {"", 0},
        {"a", 1},
        {"Ab1!xyz", 1},
        {"abcd1234", 2},
        {"abcdefgh", 1},
        {"abcdefghijkl", 3},
        {"abcdefghijklmnop", 3},
        {"abcdefgh12345678", 4},
        {"abcdefgH12", 3},
        {"abcdefgh12", 2},
        {"abcdefghij", 1},
        {"abcdefgH1!xy", 4},
        {"abcdefgh12xy", 3},
        {"\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9" "1", 2},  /* é counts as lower case */
        {"e\xcc\x81" "e\xcc\x81" "e\xcc\x81" "e\xcc\x81" "e\xcc\x81" "e\xcc\x81" "e\xcc\x81", 1}, /* 7 characters */
        {"abcdefg \xf0\x9f\x94\x91", 2}, /* a space and a symbol are outside the alphanumerics */
    };
    // The table holds UTF-8 bytes, so fromUtf8 is needed for the accented and symbol rows to be
    // read as intended.
    for (auto &[password, score] : cases)
        EXPECT_EQ(passwordStrength(QString::fromUtf8(password)), score) << password;
}

/* Without any session bus there is no store: saving says so, and nothing
 * falls back to a file. Runs before the session-bus tests so that no
 * service is held yet. */
TEST(VaultPasswordsStore, NoSecretServiceRefuses)
{
    // Both variables belong to the whole process, so they are saved here and put back at the end
    // for the tests that follow.
    QByteArray saved = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    QTemporaryDir home;
    QByteArray savedData = qgetenv("XDG_DATA_HOME");
    // Names a socket that does not exist inside the temporary folder, so connecting to the bus
    // fails.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + home.filePath(QStringLiteral("no-bus")).toUtf8());
    qputenv("XDG_DATA_HOME", home.path().toUtf8());
    SecretServiceStore store;
    EXPECT_FALSE(saveVaultPassword(QStringLiteral("pw"), headerNamed(QStringLiteral("x")), store));
    secret_bytes out;
    // Saving answers a mere false, so the store is also asked directly to show that the reason is
    // unavailable and not failed.
    EXPECT_EQ(store.lookup(QString::fromLatin1(kVaultKeychainSchema), vaultKeychainQuery(headerNamed("x")), &out),
              SecretStatus::unavailable);
    // The data folder was pointed at this empty directory, so a fallback file written there would
    // show up, hidden ones included.
    EXPECT_TRUE(QDir(home.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden).isEmpty());
    // qgetenv answers empty for a variable that was not set, so an empty saved value is restored
    // by unsetting it.
    if (saved.isEmpty())
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    else
        qputenv("DBUS_SESSION_BUS_ADDRESS", saved);
    if (savedData.isEmpty())
        qunsetenv("XDG_DATA_HOME");
    else
        qputenv("XDG_DATA_HOME", savedData);
}

/* A real Secret Service: gnome-keyring on this test's own session bus,
 * keeping its keyrings in a private folder. */
TEST(SessionBusVaultPasswords, SecretServiceRoundTrip)
{
    if (QStandardPaths::findExecutable(QStringLiteral("gnome-keyring-daemon")).isEmpty())
        GTEST_SKIP() << "gnome-keyring-daemon is not installed";
    ASSERT_TRUE(QDBusConnection::sessionBus().isConnected()) << "no session bus";
    // Has to be started before the store is used and stay alive until the last lookup, since it is
    // the service that answers on this bus.
    PrivateKeyring keyring;
    ASSERT_TRUE(keyring.start()) << "the keyring daemon did not take its name";

    SecretServiceStore store;
    VaultHeader h = headerNamed(QStringLiteral("Real keyring"));
    // The letter outside ASCII checks that the text survives its way through the service as well
    // as the act of saving.
    EXPECT_TRUE(saveVaultPassword(QStringLiteral("first p\u00e4ss"), h, store));
    EXPECT_TRUE(saveVaultPassword(QStringLiteral("second p\u00e4ss"), h, store));
    FakeUserPresence yes;
    EXPECT_EQ(loadVaultPassword(h, QString(), yes, store), QStringLiteral("second p\u00e4ss"));
    /* one item, found by the three identifying attributes alone */
    QProcess tool;
    // With --all every match is listed, so an item left over from the first save would appear as a
    // second label line.
    tool.start(QStringLiteral("secret-tool"),
               {QStringLiteral("search"), QStringLiteral("--all"), QStringLiteral("server"),
                QString::fromLatin1(kVaultKeychainServer), QStringLiteral("account"), vaultKeychainAccount(h)});
    ASSERT_TRUE(tool.waitForStarted() && tool.waitForFinished()) << "secret-tool did not run";
    {
        // Both output streams are joined, so the checks do not depend on which one the tool uses
        // for labels and attributes.
        QString out = QString::fromUtf8(tool.readAllStandardOutput() + tool.readAllStandardError());
        EXPECT_EQ(out.count(QStringLiteral("label = ")), 1) << out.toStdString();
        EXPECT_TRUE(out.contains(QStringLiteral("label = Corvane Lumbra \u2013 Real keyring"))) << out.toStdString();
        EXPECT_TRUE(out.contains(QStringLiteral("attribute.protocol = https"))) << out.toStdString();
    }
    FakeUserPresence no;
    no.answer = false;
    EXPECT_EQ(loadVaultPassword(h, QString(), no, store), std::nullopt);
    // The vault ID is the same but the name is part of the account, so under another name nothing
    // is found.
    EXPECT_EQ(loadVaultPassword(headerNamed(QStringLiteral("other")), QString(), yes, store), std::nullopt);
    // Removing takes the same query as looking up. The lookup after it, with the user confirming,
    // shows that the item is really gone from the service.
    EXPECT_EQ(store.remove(QString::fromLatin1(kVaultKeychainSchema), vaultKeychainQuery(h)), SecretStatus::ok);
    EXPECT_EQ(loadVaultPassword(h, QString(), yes, store), std::nullopt);

}
