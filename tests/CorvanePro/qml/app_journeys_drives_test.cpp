/*
 * Journeys of drives that are not simply plugged and ejected: a BitLocker
 * volume unlocked with a password the user asked to remember, then again
 * with the remembered one; a locked one left alone until the user unlocks
 * it; an NTFS disk pulled out while mounted.
 *
 * Both run on a session bus of their own (ctest starts them under
 * dbus-run-session): gnome-keyring is the Secret Service, and dunst is
 * the desktop's notification server.
 */
#include "app_objects.h"
#include "journeys.h"

#include "extension_probe.h"
#include "bitlocker_unlock.h"
#include "fixtures.h"
#include "notifications.h"
#include "preset_runs.h"
#include "private_keyring.h"
#include "secret_store.h"
#include "user_presence.h"
#include "fake_user_presence.h"

#include <QDBusConnection>
#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QFile>
#include <QPointer>
#include <QProcess>
#include <QQmlContext>
#include <QSignalSpy>
#include <QWindow>

using namespace journeys;

namespace {

const char *const kPassword = "password12!@";

/* The volume key of the fixture aes-xts_128, as "veskal bitlocker-key"
 * prints it. */
const char *const kFixtureKey = "048020004eb949c473f0edfc379ad041670ddb9c4da0abdb4482a2c8bb47250493aa1ed5";
const uint64_t kInsideSize = 16ull << 20;

std::vector<uint8_t> fixtureKey()
{
    const std::string hex = kFixtureKey;
    std::vector<uint8_t> blob;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        blob.push_back(uint8_t(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return blob;
}

/* The Windows-made BitLocker image holds only what a key check needs; a
 * small volume made by mkntfs, holding inside.txt, is written into it
 * through the engine's BitLocker layer under the image's own volume key. */
::testing::AssertionResult putVolumeInside(TempDir &tmp, const std::string &image)
{
    const uint64_t MiB = 1ull << 20;
    MkntfsOptions o;
    o.size = kInsideSize;
    o.label = "Inside";
    const std::string inner = tmp.file("inner.img");
    if (!make_ntfs_image(inner, o))
        return ::testing::AssertionFailure() << "mkntfs failed";
    putText(tmp.file("inside.txt"), "locked away");
    if (run_command("ntfscp " + shell_quote(inner) + " " + shell_quote(tmp.file("inside.txt")) + " inside.txt") != 0)
        return ::testing::AssertionFailure() << "ntfscp failed";
    const std::vector<uint8_t> blob = fixtureKey();
    FileDevice raw(image, true);
    ntfs_bde *bde = nullptr;
    if (!raw.ok() || ntfs_bde_open(raw.dev(), &bde) != 0)
        return ::testing::AssertionFailure() << "the BitLocker image did not open";
    ntfs_device dev{};
    bool ok = ntfs_bde_unlock_key(bde, blob.data(), blob.size()) == 0 && ntfs_bde_device(bde, 1, &dev) == 0;
    QFile in(QString::fromStdString(inner));
    ok = ok && in.open(QIODevice::ReadOnly);
    for (uint64_t at = 0; ok && at < kInsideSize; at += MiB) {
        const QByteArray chunk = in.read(qint64(MiB));
        ok = chunk.size() == qsizetype(MiB) && dev.write(dev.context, at, chunk.constData(), MiB) == 0;
    }
    ok = ok && dev.flush(dev.context) == 0;
    ntfs_bde_close(bde);
    return ok ? ::testing::AssertionSuccess() : ::testing::AssertionFailure() << "the volume was not written inside";
}

/* The volume inside, read through the engine's BitLocker layer with the
 * password, copied to a plain image for the ntfs-3g tools. */
::testing::AssertionResult decryptedCopy(const std::string &image, const std::string &out)
{
    const uint64_t MiB = 1ull << 20;
    FileDevice raw(image, false);
    ntfs_bde *bde = nullptr;
    if (!raw.ok() || ntfs_bde_open(raw.dev(), &bde) != 0)
        return ::testing::AssertionFailure() << "the BitLocker image did not open";
    ntfs_device dev{};
    bool ok = ntfs_bde_unlock_password(bde, kPassword) == 0 && ntfs_bde_device(bde, 0, &dev) == 0;
    QFile copy(QString::fromStdString(out));
    ok = ok && copy.open(QIODevice::WriteOnly);
    std::vector<char> chunk(MiB);
    for (uint64_t at = 0; ok && at < kInsideSize; at += MiB)
        ok = dev.read(dev.context, at, chunk.data(), MiB) == 0 && copy.write(chunk.data(), qint64(MiB)) == qint64(MiB);
    ntfs_bde_close(bde);
    return ok ? ::testing::AssertionSuccess() : ::testing::AssertionFailure() << "the volume inside was not read";
}

/* A real notification server for a journey: dunst, a child of the test on
 * its session bus and display, with a config file of its own at `config`
 * so that no user's settings reach it. What it received is read back from
 * its history. */
class NotificationDaemon {
public:
    explicit NotificationDaemon(const std::string &config) : config_(QString::fromStdString(config)) {}
    ~NotificationDaemon()
    {
        if (daemon_.state() != QProcess::NotRunning) {
            daemon_.terminate();
            if (!daemon_.waitForFinished(10000))
                daemon_.kill();
            daemon_.waitForFinished(10000);
        }
    }
    NotificationDaemon(const NotificationDaemon &) = delete;
    NotificationDaemon &operator=(const NotificationDaemon &) = delete;

    /* Starts the daemon; true once the notification server's name is its
     * own (and not that of one the bus started on its own). */
    ::testing::AssertionResult start()
    {
        QFile file(config_);
        /* no idle hold, no focus lookup, no limit on what is shown at once;
         * its popups off the screen, where they take no hover from the
         * window under test */
        const QByteArray text = "[global]\n"
                                "    follow = none\n"
                                "    origin = top-left\n"
                                "    offset = 5000x5000\n"
                                "    idle_threshold = 0\n"
                                "    notification_limit = 0\n"
                                "    history_length = 100\n";
        if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size())
            return ::testing::AssertionFailure() << "the config file was not written";
        file.close();
        daemon_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        daemon_.start(QStringLiteral("dunst"), {QStringLiteral("-config"), config_});
        if (!daemon_.waitForStarted())
            return ::testing::AssertionFailure() << "dunst did not start: " << daemon_.errorString().toStdString();
        spinUntil([&] { return ours() || daemon_.state() == QProcess::NotRunning; });
        if (!ours())
            return ::testing::AssertionFailure()
                   << "dunst did not take the notification server's name (it needs a display; DISPLAY is \""
                   << qgetenv("DISPLAY").toStdString() << "\")";
        return ::testing::AssertionSuccess();
    }

    /* The notices it received, as "summary|body". The ones still shown are
     * closed first: only closed ones are in its history. */
    QStringList received() const
    {
        QDBusConnection bus = QDBusConnection::sessionBus();
        bus.call(command(QStringLiteral("NotificationCloseAll")));
        const QDBusMessage reply = bus.call(command(QStringLiteral("NotificationListHistory")));
        QStringList out;
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return {QStringLiteral("no history: ") + reply.errorMessage()};
        const auto history = qdbus_cast<QList<QVariantMap>>(reply.arguments().constFirst());
        for (const QVariantMap &notice : history)
            out << notice.value(QStringLiteral("summary")).toString() + QLatin1Char('|') +
                       notice.value(QStringLiteral("body")).toString();
        return out;
    }

private:
    static QDBusMessage command(const QString &member)
    {
        return QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.Notifications"),
                                              QStringLiteral("/org/freedesktop/Notifications"),
                                              QStringLiteral("org.dunstproject.cmd0"), member);
    }
    bool ours() const
    {
        QDBusConnectionInterface *bus = QDBusConnection::sessionBus().interface();
        const QString name = QStringLiteral("org.freedesktop.Notifications");
        if (!bus->isServiceRegistered(name).value())
            return false;
        const QDBusReply<uint> pid = bus->servicePid(name);
        return pid.isValid() && qint64(pid.value()) == daemon_.processId();
    }

    QString config_;
    QProcess daemon_;
};

bool haveSessionBus()
{
    return !qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS") && QDBusConnection::sessionBus().isConnected();
}

/* Every file under the folder that holds the text. */
std::string filesHolding(const std::string &folder, const std::string &text)
{
    std::string out;
    run_command("grep -rlF --exclude='*.img' -e " + shell_quote(text) + " " + shell_quote(folder) + " 2>/dev/null", &out);
    return out;
}

} // namespace

/* A locked BitLocker volume: the card offers Unlock; the sheet takes the
 * password and, asked to, remembers it in the Secret Service; the volume
 * inside is served read-only by corvanefs. Plugged again, the remembered
 * password unlocks it from the sheet without typing. */
TEST_F(Journeys, BitLockerRememberedPassword)
{
    if (!haveSessionBus())
        GTEST_SKIP() << "no session bus: ctest runs this journey under dbus-run-session";
    if (find_tool("gnome-keyring-daemon").empty())
        GTEST_SKIP() << "gnome-keyring-daemon is not installed";
    PrivateKeyring keyring;
    ASSERT_TRUE(keyring.start()) << "the keyring daemon did not take the Secret Service's name";
    /* the notices this journey posts go to a server of its own, before the
     * bus starts an installed one with the user's settings */
    NotificationDaemon notices(tmp.file("dunstrc"));
    if (!find_tool("dunst").empty()) {
        ASSERT_TRUE(notices.start());
    }
    /* the desktop's agent that asks for the user's own password before a
     * saved secret is read: the user confirms */
    FakeUserPresence presence;
    presenceCheck = &presence;

    const std::string image = tmp.file("bitlocker.img");
    if (fixtures_dir().empty())
        GTEST_SKIP() << "the fixtures folder is absent (../shared/fixtures)";
    ASSERT_TRUE(unpack_fixture("bitlocker/aes-xts_128.bin.gz", image));
    ASSERT_TRUE(putVolumeInside(tmp, image));
    lists = diskLists(tmp, "", "");
    /* the helper started by hand from its configuration, as on a desktop
     * without systemd: the application finds it there */
    helperFromConfiguration = true;
    ASSERT_TRUE(startApp());
    /* the extension turned on, as the set-up assistant leaves it: a plugged
     * volume is taken over by corvanefs */
    app->defaults().setValue(QLatin1String(kExtensionEnabledKey), true);
    app->model().checkExtension();
    ASSERT_TRUE(waitFor([&] { return app->model().extensionState() == ExtensionState::enabled; }, 30000))
        << "the extension is on";

    /* Plugged: the card shows it locked and offers Unlock. */
    auto lockedCard = [&](const QString &bsd) -> ::testing::AssertionResult {
        const QString card = QStringLiteral("card_") + bsd;
        if (!waitFor([&] { return find(card) != nullptr; }, 60000))
            return ::testing::AssertionFailure() << "the plugged disk's card never showed";
        if (!waitFor([&] { return idle(bsd) && (drive(bsd)->bitLocker & 1) && drive(bsd)->mounter == Mounter::none; }, 90000))
            return ::testing::AssertionFailure() << "the drive was not found locked: " << described(bsd);
        if (drive(bsd)->status().kind != DriveStatus::lockedBitLocker)
            return ::testing::AssertionFailure() << "status: " << described(bsd);
        /* the mount tried as it was plugged may have opened the sheet itself */
        if (find(QStringLiteral("unlockSheet")))
            return ::testing::AssertionSuccess();
        return click(QStringLiteral("unlockButton"), card);
    };
    auto unlocked = [&](const QString &bsd) -> ::testing::AssertionResult {
        if (!waitFor([&] { return find(QStringLiteral("unlockSheet")) == nullptr; }, 120000)) {
            QQuickItem *problemText = find(QStringLiteral("problemText"), QStringLiteral("unlockSheet"));
            return ::testing::AssertionFailure()
                   << "the sheet stayed: " << (problemText ? problemText->property("text").toString().toStdString() : "")
                   << "\n" << helper->log();
        }
        if (!waitFor([&] { return idle(bsd) && drive(bsd)->mounter == Mounter::corvane && drive(bsd)->info.mountPath; }, 90000))
            return ::testing::AssertionFailure() << "not mounted: " << described(bsd);
        if (!drive(bsd)->mountedReadOnly)
            return ::testing::AssertionFailure() << "BitLocker volumes are served read-only until writing is allowed";
        QFile inside(*drive(bsd)->info.mountPath + QStringLiteral("/inside.txt"));
        if (!inside.open(QIODevice::ReadOnly))
            return ::testing::AssertionFailure() << "inside.txt is not in the unlocked volume";
        const QByteArray got = inside.readAll();
        if (got != QByteArray("locked away"))
            return ::testing::AssertionFailure() << "inside.txt reads " << got.toStdString();
        return ::testing::AssertionSuccess();
    };
    auto ejected = [&](const QString &bsd) -> ::testing::AssertionResult {
        const QString card = QStringLiteral("card_") + bsd;
        /* The card is laid out anew as the unlocked volume's mount shows, and
         * on a busy machine that may still happen after it looked settled:
         * the button is clicked once it stayed the same item a while, and
         * clicked again if it was made anew or the eject did not start. */
        ::testing::AssertionResult clicked = ::testing::AssertionFailure() << "the eject button never settled";
        for (int attempt = 0; attempt < 4; attempt++) {
            QPointer<QQuickItem> button;
            int same = 0;
            waitFor([&] {
                QQuickItem *now = find(QStringLiteral("ejectButton"), card);
                same = now && now == button.data() ? same + 1 : 0;
                button = now;
                QTest::qWait(50);
                return same >= 20;
            }, 60000);
            clicked = click(button.data(), QStringLiteral("ejectButton"));
            if (clicked && waitFor([&] { return find(card) == nullptr || !idle(bsd); }, 10000))
                break;
            if (clicked)
                clicked = ::testing::AssertionFailure() << "the click on Eject started nothing: " << described(bsd);
        }
        if (!clicked)
            return clicked;
        if (!waitFor([&] { return find(card) == nullptr; }, 120000))
            return ::testing::AssertionFailure() << "the card stayed: " << described(bsd);
        if (!loopGone(loops.size() - 1, 30000))
            return ::testing::AssertionFailure() << "the loop device was not detached as the disk's power-off";
        return ::testing::AssertionSuccess();
    };

    QString bsd = plug(image);
    ASSERT_FALSE(bsd.isEmpty()) << "losetup failed";
    ASSERT_TRUE(lockedCard(bsd));
    ASSERT_TRUE(waitFor([&] { return find(QStringLiteral("unlockSheet")) != nullptr; }, 10000)) << "the unlock sheet opened";
    const QString volumeKey = drive(bsd)->volumeKey();
    ASSERT_FALSE(volumeKey.isEmpty());
    EXPECT_EQ(nullptr, find(QStringLiteral("savedRow"), QStringLiteral("unlockSheet"))) << "nothing remembered yet";
    /* a wrong password first: the helper's answer, in the sheet */
    ASSERT_TRUE(type(find(QStringLiteral("passwordField"), QStringLiteral("unlockSheet")), QStringLiteral("not it")));
    ASSERT_TRUE(click(QStringLiteral("unlockButton"), QStringLiteral("unlockSheet")));
    ASSERT_TRUE(waitFor([&] {
        QQuickItem *text = find(QStringLiteral("problemText"), QStringLiteral("unlockSheet"));
        return text && !text->property("text").toString().isEmpty();
    }, 120000)) << helper->log();
    EXPECT_EQ(QStringLiteral("That password does not open this drive."),
              find(QStringLiteral("problemText"), QStringLiteral("unlockSheet"))->property("text").toString())
        << helper->log();
    EXPECT_NE(std::string::npos, helper->log().find("bitlocker-key")) << "the helper was asked: " << helper->log();
    /* the typed text is kept: the user selects it and types again */
    ASSERT_TRUE(click(find(QStringLiteral("passwordField"), QStringLiteral("unlockSheet")), QStringLiteral("the field")));
    QTest::keyClick(window, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(window, Qt::Key_Backspace);
    ASSERT_TRUE(type(find(QStringLiteral("passwordField"), QStringLiteral("unlockSheet")), QString::fromLatin1(kPassword)));
    ASSERT_TRUE(click(QStringLiteral("rememberBox"), QStringLiteral("unlockSheet")));
    ASSERT_TRUE(click(QStringLiteral("unlockButton"), QStringLiteral("unlockSheet")));
    ASSERT_TRUE(unlocked(bsd));
    EXPECT_EQ(0, presence.asked) << "a typed password needs no presence check";

    /* Remembered in the Secret Service, named in the settings, and nowhere
     * in a plain file. */
    EXPECT_TRUE(waitFor([&] { return app->model().bitLockerRemembered(volumeKey); }, 30000))
        << "the Secret Service's answer never came back";
    EXPECT_EQ(QStringList{volumeKey}, app->defaults().value(QLatin1String(kBitLockerRememberedKey)).toStringList());
    {
        SecretServiceStore store;
        secret_bytes stored;
        ASSERT_EQ(SecretStatus::ok,
                  store.lookup(QLatin1String(kBitLockerRememberedService), bitLockerKeyQuery(volumeKey), &stored));
        EXPECT_EQ(std::string("P") + kPassword, std::string(reinterpret_cast<const char *>(stored.data()), stored.size()));
    }
    EXPECT_EQ("", filesHolding(tmp.path(), kPassword)) << "the password is in a plain file";
    EXPECT_EQ("", filesHolding(keyring.path().toStdString(), kPassword)) << "the keyring keeps it in clear";

    ASSERT_TRUE(ejected(bsd));

    /* Plugged again: the sheet offers the remembered password, which
     * unlocks it once the user confirmed they are there. */
    bsd = plug(image);
    ASSERT_FALSE(bsd.isEmpty()) << "losetup failed";
    ASSERT_TRUE(lockedCard(bsd));
    ASSERT_TRUE(waitFor([&] { return find(QStringLiteral("savedRow"), QStringLiteral("unlockSheet")) != nullptr; }, 10000))
        << "the sheet offers the remembered password";
    ASSERT_TRUE(click(QStringLiteral("savedUnlockButton"), QStringLiteral("unlockSheet")));
    ASSERT_TRUE(unlocked(bsd));
    EXPECT_EQ(1, presence.asked) << "the saved password is read only after the user confirmed";
    EXPECT_EQ(bitLockerRecallReason(), presence.lastReason);
    ASSERT_TRUE(ejected(bsd));

    /* The BitLocker layer still reads as one, and the volume inside is
     * whole: read with the password, it checks clean and holds the file. */
    std::string dump;
    EXPECT_EQ(0, run_command("cryptsetup bitlkDump " + shell_quote(image) + " 2>&1", &dump)) << dump;
    EXPECT_NE(std::string::npos, dump.find("VMK protected with passphrase")) << dump;
    std::string check;
    putText(tmp.file("password"), kPassword);
    EXPECT_EQ(0, run_command(shell_quote(kVeskal) + " --bitlocker-fd 3 " + shell_quote(image) + " check 2>&1 3<" +
                                 shell_quote(tmp.file("password")),
                             &check))
        << check;
    unlink(tmp.file("password").c_str());
    const std::string inside = tmp.file("inside-copy.img");
    ASSERT_TRUE(decryptedCopy(image, inside));
    EXPECT_TRUE(judged(inside));
    std::string cat;
    EXPECT_EQ(0, run_command("ntfscat " + shell_quote(inside) + " inside.txt 2>&1", &cat));
    EXPECT_EQ("locked away", cat);
    keyring.stop();
}

/* A locked BitLocker volume plugged while the extension is on: nothing is
 * started on it (a mount could only fail), its card says it is locked and
 * asks for nothing else, and its Unlock button opens the unlock sheet. */
TEST_F(Journeys, BitLockerLockedIsNotMounted)
{
    const std::string image = tmp.file("bitlocker.img");
    if (fixtures_dir().empty())
        GTEST_SKIP() << "the fixtures folder is absent (../shared/fixtures)";
    ASSERT_TRUE(unpack_fixture("bitlocker/aes-xts_128.bin.gz", image));
    lists = diskLists(tmp, "", "");
    ASSERT_TRUE(startApp());
    app->defaults().setValue(QLatin1String(kExtensionEnabledKey), true);
    app->model().checkExtension();
    ASSERT_TRUE(waitFor([&] { return app->model().extensionState() == ExtensionState::enabled; }, 30000))
        << "the extension is on";

    const QString bsd = plug(image);
    ASSERT_FALSE(bsd.isEmpty()) << "losetup failed";
    const QString card = QStringLiteral("card_") + bsd;
    ASSERT_TRUE(waitFor([&] { return find(card) != nullptr; }, 60000)) << "the plugged disk's card never showed";
    /* the takeover has looked at it and whatever it started has ended */
    ASSERT_TRUE(waitFor([&] {
        return app->model().autoHandled().contains(bsd) && app->model().takeoversRunning() == 0 && idle(bsd);
    }, 60000)) << described(bsd);
    EXPECT_EQ("", problem(bsd)) << "a mount was tried on the locked volume";
    EXPECT_EQ(Mounter::none, drive(bsd)->mounter);
    EXPECT_EQ(DriveStatus::lockedBitLocker, drive(bsd)->status().kind) << described(bsd);
    EXPECT_EQ(nullptr, find(QStringLiteral("unlockSheet"))) << "the sheet opens when the user asks";
    std::string mounts;
    run_command("grep -F " + shell_quote(loop().device) + " /proc/self/mountinfo", &mounts);
    EXPECT_EQ("", mounts);

    QQuickItem *pill = nullptr;
    ASSERT_TRUE(waitFor([&] {
        pill = find(QStringLiteral("statusPill"), card);
        pill = pill ? itemNamed(pill, QStringLiteral("label")) : nullptr;
        return pill && pill->property("text").toString() == QStringLiteral("Locked (BitLocker)");
    }, 10000)) << "the card's status: " << (pill ? pill->property("text").toString().toStdString() : "none");
    QQuickItem *attention = find(QStringLiteral("attention"), card);
    EXPECT_TRUE(!attention || !attention->isVisible()) << "the card asks for attention beyond the lock";

    ASSERT_TRUE(click(QStringLiteral("unlockButton"), card));
    ASSERT_TRUE(waitFor([&] { return find(QStringLiteral("unlockSheet")) != nullptr; }, 10000)) << "the unlock sheet opened";
    EXPECT_NE(nullptr, find(QStringLiteral("passwordField"), QStringLiteral("unlockSheet")));
}

/* A desktop with no notification server and no tray (the test's X server
 * has neither): a notice the application posts while the user is in
 * another window is not lost, the main window shows it as a toast, once. */
TEST_F(Journeys, NoticesWithoutANotificationServer)
{
    /* no session bus at all: nothing can be asked to start a server */
    const QByteArray bus = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    qputenv("DBUS_SESSION_BUS_ADDRESS", QByteArray("unix:path=") + QByteArray::fromStdString(tmp.file("no-bus")));
    struct RestoreBus {
        QByteArray value;
        ~RestoreBus() { value.isNull() ? qunsetenv("DBUS_SESSION_BUS_ADDRESS") : qputenv("DBUS_SESSION_BUS_ADDRESS", value); }
    } restoreBus{bus};
    if (QDBusConnection::sessionBus().isConnected())
        GTEST_SKIP() << "this process already holds a session bus";
    ASSERT_TRUE(startApp());
    /* the user is in another window */
    QWindow elsewhere;
    elsewhere.resize(200, 200);
    elsewhere.show();
    elsewhere.requestActivate();
    ASSERT_TRUE(waitFor([&] { return elsewhere.isActive() && !window->isActive(); }, 10000))
        << "the other window did not take the focus";

    const QString title = QStringLiteral("\u201cNotice\u201d was mounted");
    const QString body = QStringLiteral("Ready to read and write.");
    postNotification(&app->notifier(), title, body);
    QQuickItem *toast = nullptr;
    ASSERT_TRUE(waitFor([&] { return (toast = find(QStringLiteral("autoRunToast"))) != nullptr; }, 30000))
        << "the notice was lost";
    EXPECT_EQ(body, toast->property("detail").toString());
    EXPECT_EQ(title, toast->property("title").toString());

    /* the same notice the window already shows as a note is not shown twice */
    const QVariant shown = app->tools().presetRuns()->autoRunNoteValue();
    postNotification(&app->notifier(), title, body);
    QTest::qWait(500);
    EXPECT_EQ(shown, app->tools().presetRuns()->autoRunNoteValue());
}

/* An NTFS disk mounted read-write by corvanefs as it is plugged, written
 * through its mount, then pulled out without Eject: the window tells the
 * user, the desktop's notification server gets the same notice, the card
 * goes, no mount of it is left, and the volume is remembered as pulled.
 * What was written and flushed before the pull is on the disk. The disk is
 * partitioned (a GPT disk with one NTFS partition) or not (the volume on
 * the whole disk, as some sticks are formatted). */
void Journeys::pulledWhileMounted(bool partitioned)
{
    if (!haveSessionBus())
        GTEST_SKIP() << "no session bus: ctest runs this journey under dbus-run-session";
    if (find_tool("dunst").empty())
        GTEST_SKIP() << "dunst is not installed (scripts/setup installs it)";
    NotificationDaemon notices(tmp.file("dunstrc"));
    ASSERT_TRUE(notices.start());

    /* a GPT disk with one 40 MiB NTFS partition named PULLED, or the
     * volume alone */
    const std::string volume = tmp.file("volume.img");
    const std::string image = partitioned ? tmp.file("pulled.img") : volume;
    MkntfsOptions o;
    o.size = 40ull << 20;
    o.label = "PULLED";
    /* a serial of its own: the drive list knows volumes by it, and other
     * tests' repeatable images share theirs */
    o.fixed_time = false;
    ASSERT_TRUE(make_ntfs_image(volume, o)) << "mkntfs failed";
    std::string out;
    if (partitioned) {
        ASSERT_EQ(0, run_command("truncate -s 64M " + shell_quote(image) + " && sgdisk -n 1:2048:+40M -t 1:0700 " +
                                     shell_quote(image) + " 2>&1 && dd if=" + shell_quote(volume) + " of=" +
                                     shell_quote(image) + " bs=1M seek=1 conv=notrunc status=none 2>&1",
                                 &out))
            << out;
    }
    lists = diskLists(tmp, "", "");
    /* the helper started by hand from its configuration, as on a desktop
     * without systemd: the application finds it there */
    helperFromConfiguration = true;
    ASSERT_TRUE(startApp());
    /* the extension turned on, as the set-up assistant leaves it: a plugged
     * volume is taken over by corvanefs */
    app->defaults().setValue(QLatin1String(kExtensionEnabledKey), true);
    app->model().checkExtension();
    ASSERT_TRUE(waitFor([&] { return app->model().extensionState() == ExtensionState::enabled; }, 30000))
        << "the extension is on";

    /* Plugged: mounted read-write by corvanefs without a click. */
    const QString bsd = plug(image);
    ASSERT_FALSE(bsd.isEmpty()) << "losetup failed";
    if (partitioned)
        settlePartitions(loop().device);
    const QString s1 = partitioned ? bsd + QStringLiteral("s1") : bsd;
    ASSERT_TRUE(waitFor([&] { return find(QStringLiteral("card_") + s1) != nullptr || find(QStringLiteral("card_") + bsd); },
                        60000))
        << "the plugged disk's card never showed";
    ASSERT_TRUE(waitFor([&] {
        return idle(s1) && drive(s1)->mounter == Mounter::corvane && !drive(s1)->mountedReadOnly &&
               drive(s1)->state == VolumeState::readWrite;
    }, 120000)) << described(s1);
    const Drive mounted = *drive(s1);
    ASSERT_TRUE(mounted.info.mountPath);
    EXPECT_EQ(QStringLiteral("fuse.corvane"), mounted.info.mountType);
    const QString mountPath = *mounted.info.mountPath;
    /* whatever happens below, no mount of this journey is left behind */
    struct Release {
        std::string path;
        ~Release() { run_command("fusermount3 -u -z " + shell_quote(path) + " 2>/dev/null"); }
    } release{mountPath.toStdString()};
    const std::string written = "written before the pull\n";
    {
        QFile f(mountPath + QStringLiteral("/written.txt"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << "the volume is writable";
        ASSERT_EQ(qint64(written.size()), f.write(written.data(), qint64(written.size())));
        ASSERT_TRUE(f.flush());
        EXPECT_EQ(0, fsync(f.handle())) << "the write reaches the disk";
    }
    {
        /* and so does its name in the folder */
        const int folder = ::open(mountPath.toLocal8Bit().constData(), O_RDONLY | O_DIRECTORY);
        ASSERT_GE(folder, 0);
        EXPECT_EQ(0, fsync(folder));
        ::close(folder);
    }

    /* Pulled: the kernel's disk goes as the loop device is let go, and udev
     * tells of the partition and the disk going. */
    ASSERT_EQ(0, run_command("losetup -d " + shell_quote(loop().device) + " 2>&1", &out)) << out;
    run_command("udevadm trigger --action=remove " + (partitioned ? shell_quote(loop().part(1)) + " " : std::string()) +
                shell_quote(loop().device) + " 2>/dev/null; udevadm settle -t 30");

    const QString title = QStringLiteral("\u201CPULLED\u201D was unplugged without being ejected");
    const QString body = QStringLiteral("Something being written may be incomplete. The next time it is plugged in, ") +
                         AppObjects::displayName(app->engine()) +
                         QStringLiteral(" checks it or offers to. Use Eject before unplugging.");
    ASSERT_TRUE(waitFor([&] { return find(QStringLiteral("autoRunToast")) != nullptr; }, 60000))
        << "the window never told of the pull: " << described(s1);
    QQuickItem *toast = find(QStringLiteral("autoRunToast"));
    EXPECT_EQ(title, toast->property("title").toString());
    EXPECT_EQ(body, toast->property("detail").toString());
    QStringList received;
    EXPECT_TRUE(waitFor([&] {
        received = notices.received();
        return received.contains(title + QLatin1Char('|') + body);
    }, 30000)) << "dunst received:\n" << received.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(QStringLiteral("PULLED"), app->model().pulledVolumes().value(mounted.volumeKey()))
        << mounted.volumeKey().toStdString() << " not in "
        << QStringList(app->model().pulledVolumes().keys()).join(QLatin1Char(' ')).toStdString();
    EXPECT_TRUE(waitFor([&] { return find(QStringLiteral("card_") + s1) == nullptr && find(QStringLiteral("card_") + bsd) == nullptr; },
                        60000))
        << "the card went with the disk";
    EXPECT_TRUE(waitFor([&] {
        return readText("/proc/self/mountinfo").find(" " + mountPath.toStdString() + " ") == std::string::npos;
    }, 60000)) << "a stale mount of the pulled volume is left:\n" << readText("/proc/self/mountinfo");
    EXPECT_TRUE(loopGone(0, 60000))
        << "the loop device is still held";

    /* The disk as it was left: the volume checks clean but for the dirty
     * flag a pulled volume may carry, and holds what was flushed. */
    const std::string left = tmp.file("left.img");
    ASSERT_EQ(0, run_command("dd if=" + shell_quote(image) + " of=" + shell_quote(left) +
                                 (partitioned ? " bs=1M skip=1 count=40" : " bs=1M") + " status=none 2>&1",
                             &out))
        << out;
    std::string fix;
    const int fixed = run_command("ntfsfix -n " + shell_quote(left) + " 2>&1", &fix);
    std::cout << "[ pulled  ] ntfsfix -n answered " << fixed << ":\n" << fix;
    std::string check;
    const int checked = run_command(shell_quote(kVeskal) + " " + shell_quote(left) + " check 2>&1", &check);
    std::cout << "[ pulled  ] veskal check answered " << checked << ":\n" << check;
    std::string cat;
    EXPECT_EQ(0, run_command("ntfscat " + shell_quote(left) + " written.txt 2>&1", &cat));
    EXPECT_EQ(written, cat);
    /* once its dirty flag is cleared, the three checkers find it whole */
    ASSERT_EQ(0, run_command("ntfsfix -d " + shell_quote(left) + " 2>&1", &fix)) << fix;
    EXPECT_TRUE(judged(left));
}

TEST_F(Journeys, PulledWithoutEject)
{
    pulledWhileMounted(true);
}

TEST_F(Journeys, PulledStickWithoutAPartitionTable)
{
    pulledWhileMounted(false);
}


/* A stick the system mounts by itself (ext4 here: this kernel has no FAT),
 * mounted by UDisks2 and pulled while mounted. Plugged in again and mounted
 * by the system, it is listed among the other drives as unplugged without
 * ejecting, and its check and repair runs the system's checker through
 * UDisks2, which clears the warning. */
TEST_F(Journeys, PulledSystemStick)
{
    if (find_tool("mkfs.ext4").empty() || find_tool("e2fsck").empty())
        GTEST_SKIP() << "e2fsprogs is missing";
    const std::string image = tmp.file("stick.img"), volume = tmp.file("ext4.img");
    std::string out;
    ASSERT_EQ(0, run_command("truncate -s 24M " + shell_quote(volume) + " && mkfs.ext4 -q -L STICK " + shell_quote(volume) +
                                 " 2>&1 && truncate -s 32M " + shell_quote(image) + " && sgdisk -n 1:2048:+24M -t 1:8300 " +
                                 shell_quote(image) + " 2>&1 >/dev/null && dd if=" + shell_quote(volume) + " of=" +
                                 shell_quote(image) + " bs=1M seek=1 conv=notrunc status=none 2>&1",
                             &out))
        << out;
    lists = diskLists(tmp, "", "");
    ASSERT_TRUE(startApp());

    /* Plugged and mounted by the system: the drive list knows the mount. */
    QString bsd = plug(image);
    ASSERT_FALSE(bsd.isEmpty()) << "losetup failed";
    settlePartitions(loop().device);
    QString s1 = bsd + QStringLiteral("s1");
    std::string mountPath;
    ASSERT_TRUE(systemMount(loop().part(1), &mountPath));
    auto mountedThere = [&](const QString &name) -> std::optional<DiskInfo> {
        for (const DiskInfo &d : app->model().toolDisks())
            if (d.bsdName == name && d.mountPath && *d.mountPath == QString::fromStdString(mountPath))
                return d;
        return std::nullopt;
    };
    ASSERT_TRUE(waitFor([&] { return mountedThere(s1).has_value(); }, 30000))
        << "the system's mount of " << s1.toStdString() << " at [" << mountPath << "] never reached the drive list: " << listedDisks();
    const DiskInfo mounted = *mountedThere(s1);
    EXPECT_EQ(QStringLiteral("ext4"), mounted.fileSystemType);
    EXPECT_EQ(QStringLiteral("ext4"), mounted.volumeKind);
    ASSERT_TRUE(waitFor([&] { return find(QStringLiteral("otherDrive_") + s1) != nullptr; }, 10000))
        << "the stick is not among the other drives";
    EXPECT_EQ(nullptr, find(QStringLiteral("warning"), QStringLiteral("otherDrive_") + s1)) << "no warning before the pull";

    /* Pulled while mounted: the devices go as udev tells of it (a kernel
     * mount keeps a loop device from going, so udev's word comes first),
     * then the mount left behind is let go and the loop device with it. */
    pullMounted(0);
    const QString key = mounted.volumeUUID;
    ASSERT_FALSE(key.isEmpty());
    ASSERT_TRUE(waitFor([&] { return app->model().pulledVolumes().contains(key); }, 30000))
        << "the pull was not noticed: " << QStringList(app->model().pulledVolumes().keys()).join(QLatin1Char(' ')).toStdString();
    ASSERT_TRUE(releasePulled(0, mountPath));
    EXPECT_EQ(QStringLiteral("STICK"), app->model().pulledVolumes().value(key));
    EXPECT_TRUE(waitFor([&] { return find(QStringLiteral("otherDrive_") + s1) == nullptr; }, 30000)) << "the row went with the stick";

    /* Plugged in again and mounted by the system: the row warns and offers
     * the check. */
    bsd = plug(image);
    ASSERT_FALSE(bsd.isEmpty()) << "losetup failed";
    settlePartitions(loop(1).device);
    s1 = bsd + QStringLiteral("s1");
    ASSERT_TRUE(systemMount(loop(1).part(1), &mountPath));
    ASSERT_TRUE(waitFor([&] { return mountedThere(s1).has_value(); }, 30000))
        << "the system's mount never reached the drive list: " << listedDisks();
    const QString row = QStringLiteral("otherDrive_") + s1;
    ASSERT_TRUE(waitFor([&] { return find(QStringLiteral("warning"), row) != nullptr; }, 10000))
        << "the row does not warn of the pull";
    QQuickItem *check = find(QStringLiteral("checkButton"), row);
    ASSERT_TRUE(check);
    EXPECT_EQ(QStringLiteral("Check and repair"), check->property("text").toString());

    /* Check and repair: e2fsck through UDisks2, the stick unmounted for it
     * and mounted again; the warning goes. */
    QSignalSpy notes(&app->model(), &AppModel::driveNote);
    ASSERT_TRUE(click(check, QStringLiteral("Check and repair")));
    ASSERT_TRUE(waitFor([&] { return !notes.isEmpty(); }, 120000)) << "the check never ended";
    EXPECT_EQ(QStringLiteral("Checked: the volume is in order."), notes.first().at(1).toString());
    EXPECT_TRUE(notes.first().at(2).toBool());
    EXPECT_FALSE(app->model().pulledVolumes().contains(key));
    EXPECT_TRUE(waitFor([&] { return mountedThere(s1).has_value() && find(row) != nullptr &&
                                     find(QStringLiteral("warning"), row) == nullptr; },
                        30000))
        << "the stick is mounted again without the warning: " << listedDisks();
    ASSERT_TRUE(systemUnmount(loop(1).part(1)));
    EXPECT_EQ(0, run_command("e2fsck -fn " + shell_quote(loop(1).part(1)) + " 2>&1", &out)) << out;
}
