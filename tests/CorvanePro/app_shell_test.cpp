/*
 * The shell's rules: the vault file taken from opened files, the tray
 * label, quitting on the last window, and one instance per user over a
 * real local socket.
 */
#include "app_shell.h"
#include "app_test_support.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTemporaryDir>

namespace {

QUrl file(const char *path)
{
    return QUrl::fromLocalFile(QLatin1String(path));
}

TEST(AppShell, FirstVaultFileIsTakenCaseIgnored)
{
    EXPECT_EQ(firstVaultUrl({file("/a/notes.txt"), file("/a/B.CorvaneVault"), file("/a/c.corvanevault")}),
              file("/a/B.CorvaneVault"));
    EXPECT_EQ(firstVaultUrl({file("/a/notes.txt"), file("/a/corvanevault"), file("/a/x.corvanevault.txt")}),
              std::nullopt);
    EXPECT_EQ(firstVaultUrl({}), std::nullopt);
}

TEST(AppShell, HandoffKeepsTheFileUntilTaken)
{
    VaultHandoff handoff;
    QSignalSpy asked(&handoff, &VaultHandoff::openVaultRequested);
    handoff.openUrls({file("/a/notes.txt")});
    EXPECT_EQ(asked.count(), 0);
    EXPECT_TRUE(handoff.pendingVaultUrl().isEmpty());

    handoff.openUrls({file("/a/notes.txt"), file("/a/v.CORVANEVAULT")});
    ASSERT_EQ(asked.count(), 1);
    EXPECT_EQ(asked.at(0).at(0).toUrl(), file("/a/v.CORVANEVAULT"));
    /* nobody took it: still pending at the next announcement */
    handoff.openUrls({file("/a/v.CORVANEVAULT")});
    EXPECT_EQ(handoff.takePendingVaultUrl(), file("/a/v.CORVANEVAULT"));
    EXPECT_TRUE(handoff.takePendingVaultUrl().isEmpty());
}

TEST(AppShell, ArgumentsBecomeUrls)
{
    QList<QUrl> urls = argumentUrls({"-platform", "v.corvanevault", "/abs/x", "file:///f/y.corvanevault"},
                                    QStringLiteral("/home/u"));
    /* "-platform"'s value is not special: only options are skipped */
    ASSERT_EQ(urls.size(), 3);
    EXPECT_EQ(urls[0], file("/home/u/v.corvanevault"));
    EXPECT_EQ(urls[1], file("/abs/x"));
    EXPECT_EQ(urls[2], file("/f/y.corvanevault"));

    /* a second start hands its files to the first, whose folder is another */
    const QStringList given{"-platform", "sub/a b.corvanevault", "100%25 é.corvanevault", "/abs/x"};
    const QStringList handed = portableArguments(given, QStringLiteral("/home/u/here"));
    EXPECT_EQ(argumentUrls(handed, QStringLiteral("/elsewhere")),
              (QList<QUrl>{file("/home/u/here/sub/a b.corvanevault"), QUrl::fromLocalFile(QStringLiteral("/home/u/here/100%25 é.corvanevault")),
                           file("/abs/x")}));
}

TEST(AppShell, TraySymbolAndCount)
{
    struct {
        bool attention;
        int writable, drives;
        const char *symbol;
    } cases[] = {
        {true, 2, 3, "externaldrive.badge.exclamationmark"},
        {false, 1, 3, "externaldrive.fill.badge.checkmark"},
        {false, 0, 3, "externaldrive.fill"},
        {false, 0, 0, "externaldrive"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(menuBarSymbol(c.attention, c.writable, c.drives), QLatin1String(c.symbol));
    EXPECT_EQ(menuBarCountText(0), QString());
    EXPECT_EQ(menuBarCountText(1), QStringLiteral("1"));
    EXPECT_EQ(menuBarCountText(12), QStringLiteral("12"));
    /* the tray icon on, but no tray on the desktop (stock GNOME): the
     * window would hide where nobody can get it back */
    EXPECT_FALSE(hidesInTray(false, true));
    EXPECT_FALSE(hidesInTray(false, false));
    EXPECT_FALSE(hidesInTray(true, false));
    EXPECT_TRUE(hidesInTray(true, true));
}

TEST(AppShell, SecondStartIsForwardedToTheFirst)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QString path = dir.filePath(QStringLiteral("instance.socket"));

    SingleInstance first(path);
    ASSERT_TRUE(first.claim({}));
    QSignalSpy activated(&first, &SingleInstance::activated);

    SingleInstance second(path);
    EXPECT_FALSE(second.claim({QStringLiteral("/x/v.corvanevault"), QStringLiteral("é ü")}));
    ASSERT_TRUE(spinUntil([&] { return activated.count() == 1; }));
    EXPECT_EQ(activated.at(0).at(0).toStringList(), (QStringList{"/x/v.corvanevault", "é ü"}));

    /* a plain second start raises the first */
    SingleInstance third(path);
    EXPECT_FALSE(third.claim({}));
    ASSERT_TRUE(spinUntil([&] { return activated.count() == 2; }));
    EXPECT_TRUE(activated.at(1).at(0).toStringList().isEmpty());
}

TEST(AppShell, AStaleSocketIsTakenOver)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QString path = dir.filePath(QStringLiteral("instance.socket"));
    {
        QFile stale(path);
        ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    }
    SingleInstance first(path);
    EXPECT_TRUE(first.claim({}));
}

} // namespace
