/*
 * AppSettings on the in-memory store, login item and gate; the JSON store
 * and the autostart entry on real files; values surviving a restart of
 * the process.
 */
#include "app_settings.h"
#include "app_test_support.h"
#include "desktop_settings.h"
#include "image.h"
#include "write_gate.h"
#include "memory_login_item.h"
#include "memory_settings_store.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QSize>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>

namespace {

// Checks how AppSettings mediates between a settings store, a login item and the write gate, first
// in memory and then with JsonSettingsStore and AutostartLoginItem on real files. A test changes a
// setting through AppSettings and looks at the objects behind it, which are therefore created
// first and outlive it. The restart test splits writing and reading between two processes, and the
// desktop settings are read in a child process for each case. The display language is shared by
// the whole process, so tests that change it end by returning to English.
struct World {
    MemorySettingsStore store;
    MemoryLoginItem login;
    memory_app_group_container gate;
};

std::vector<std::string> strings(std::initializer_list<const char *> items)
{
    return std::vector<std::string>(items.begin(), items.end());
}

} // namespace

TEST(AppSettings, FirstStartReadsTheRegisteredDefaults)
{
    World w;
    w.store.setValue(QStringLiteral("autoMount"), true);
    w.store.writes = 0;
    AppSettings s(w.store, w.login, w.gate);
    EXPECT_TRUE(s.notifyOnMount());
    EXPECT_TRUE(s.notifyOnEject());
    EXPECT_TRUE(s.showMenuBarExtra());
    EXPECT_FALSE(s.reduceMotion());
    EXPECT_FALSE(s.onboardingDone());
    EXPECT_EQ(AppLanguage::system, s.language());
    EXPECT_EQ(AppAppearance::system, s.appearance());
    EXPECT_TRUE(s.readOnlyDrives().isEmpty());
    EXPECT_TRUE(s.driveSpeeds().isEmpty());
    EXPECT_FALSE(s.launchAtLogin());
    /* the legacy key is gone; the defaults are registered, not written */
    EXPECT_FALSE(w.store.contains(QStringLiteral("autoMount")));
    // value() falls back to a registered default, while contains() sees only what was stored, so
    // both lines together show that the default was registered without being saved.
    EXPECT_EQ(QVariant(true), w.store.value(QStringLiteral("notifyOnMount")));
    EXPECT_FALSE(w.store.contains(QStringLiteral("notifyOnMount")));
    EXPECT_EQ(0, w.gate.writes["gate.plist"]);
}

TEST(AppSettings, StoredValuesOfTheWrongShapeReadAsDefaults)
{
    struct Case {
        const char *key;
        QVariant stored;
    };
    // A value of the wrong shape is dropped whole, not repaired: the list holding A and 5 reads as
    // empty rather than as A alone, and the plain string A is not taken for a list of one. One bad
    // entry in driveSpeeds likewise leaves no speeds.
    const Case cases[] = {
        {"notifyOnMount", QStringLiteral("no")},
        {"language", QStringLiteral("german")},
        {"language", 3},
        {"appearance", QStringLiteral("sepia")},
        {"readOnlyDrives", QVariantList{QStringLiteral("A"), 5}},
        {"awakeDrives", QStringLiteral("A")},
        {"driveSpeeds", QVariantMap{{QStringLiteral("K"), QVariantMap{{QStringLiteral("write"), QStringLiteral("fast")}}}}},
        {"driveSpeeds", QVariantMap{{QStringLiteral("K"), 5}}},
    };
    for (const Case &c : cases) {
        World w;
        w.store.setValue(QLatin1String(c.key), c.stored);
        AppSettings s(w.store, w.login, w.gate);
        EXPECT_TRUE(s.notifyOnMount()) << c.key;
        EXPECT_EQ(AppLanguage::system, s.language()) << c.key;
        EXPECT_EQ(AppAppearance::system, s.appearance()) << c.key;
        EXPECT_TRUE(s.readOnlyDrives().isEmpty()) << c.key;
        EXPECT_TRUE(s.awakeDrives().isEmpty()) << c.key;
        EXPECT_TRUE(s.driveSpeeds().isEmpty()) << c.key;
    }
}

TEST(AppSettings, ChangesAreStoredOnceAndSignalledOnce)
{
    World w;
    AppSettings s(w.store, w.login, w.gate);
    QSignalSpy mount(&s, &AppSettings::notifyOnMountChanged);
    QSignalSpy language(&s, &AppSettings::languageChanged);
    QSignalSpy appearance(&s, &AppSettings::appearanceChanged);
    QSignalSpy readOnly(&s, &AppSettings::readOnlyDrivesChanged);

    s.setNotifyOnMount(false);
    s.setNotifyOnMount(false);
    EXPECT_EQ(1, mount.count());
    EXPECT_EQ(QVariant(false), w.store.stored(QStringLiteral("notifyOnMount")));

    // Three calls, one change: the raw name french equals the language just set, and klingon is no
    // known language and is ignored. The store keeps the name, and the texts of the process switch
    // at the same moment.
    s.setLanguage(AppLanguage::french);
    s.setLanguageRaw(QStringLiteral("french"));
    s.setLanguageRaw(QStringLiteral("klingon"));
    EXPECT_EQ(1, language.count());
    EXPECT_EQ(QVariant(QStringLiteral("french")), w.store.stored(QStringLiteral("language")));
    EXPECT_EQ(kLanguageFrench, currentLanguage());
    s.setLanguage(AppLanguage::spanish);
    EXPECT_EQ(kLanguageSpanish, currentLanguage());
    s.setLanguage(AppLanguage::english);
    EXPECT_EQ(kLanguageEnglish, currentLanguage());

    s.setAppearance(AppAppearance::dark);
    s.setAppearanceRaw(QStringLiteral("system"));
    EXPECT_EQ(2, appearance.count());
    EXPECT_EQ(QVariant(QStringLiteral("system")), w.store.stored(QStringLiteral("appearance")));

    s.setReadOnlyDrives({QStringLiteral("b"), QStringLiteral("A")});
    const int writes = w.store.writes;
    s.setReadOnlyDrives({QStringLiteral("A"), QStringLiteral("b")});
    EXPECT_EQ(writes, w.store.writes) << "setting the same set writes nothing";
    EXPECT_EQ(1, readOnly.count());
    // setReadOnlyDrives stores and signals but leaves the gate as it was; setReadOnly and
    // setAwake, used further down, are the calls that also bring the gate up to date.
    EXPECT_EQ(w.gate.writes["gate.plist"], 0) << "the set's own change does not push the gate";
}

TEST(AppSettings, DriveSetsAreSortedByCodePoint)
{
    /* U+FF21 (fullwidth A) sorts before U+1F600 by code point, after it
     * by UTF-16 unit. */
    const QString emoji = QString::fromUcs4(U"\U0001F600");
    const QString fullwidth = QString::fromUcs4(U"\uFF21");
    World w;
    AppSettings s(w.store, w.login, w.gate);
    // Five names go in and four come out, since z is given twice. By code point the order is Z
    // (U+005A), z (U+007A), U+FF21, U+1F600. The emoji is held as the units D83D DE00, and D83D is
    // less than FF21, so a plain QString comparison would put it before the fullwidth letter.
    s.setAwakeDrives({emoji, fullwidth, QStringLiteral("z"), QStringLiteral("Z"), QStringLiteral("z")});
    EXPECT_EQ((QStringList{QStringLiteral("Z"), QStringLiteral("z"), fullwidth, emoji}), s.awakeDrives());
    EXPECT_EQ(QVariant(s.awakeDrives()), w.store.stored(QStringLiteral("awakeDrives")));
}

TEST(AppSettings, ReadOnlyAndAwakeSwitchesPushUpperCasedKeysToTheGate)
{
    World w;
    AppSettings s(w.store, w.login, w.gate);
    s.setReadOnly(QStringLiteral("vol|1000"), true);
    s.setAwake(QStringLiteral("1234-abcd"), true);
    // The store keeps the key as the caller gave it and the gate's copy is upper-cased, vol|1000
    // becoming VOL|1000. Code that compares a stored key with a gate entry has to allow for that.
    EXPECT_EQ(QVariant(QStringList{QStringLiteral("vol|1000")}), w.store.stored(QStringLiteral("readOnlyDrives")));
    WriteGate gate = loadWriteGate(w.gate);
    EXPECT_EQ(strings({"VOL|1000"}), gate.lockedVolumes);
    ASSERT_TRUE(gate.awakeVolumes.has_value());
    EXPECT_EQ(strings({"1234-ABCD"}), *gate.awakeVolumes);

    /* Removing the last awake key stores an empty list and drops
     * "awakeVolumes" from the gate. */
    s.setAwake(QStringLiteral("1234-abcd"), false);
    EXPECT_EQ(QVariant(QStringList()), w.store.stored(QStringLiteral("awakeDrives")));
    gate = loadWriteGate(w.gate);
    // Absent and empty are different states here: the store holds an empty list while the gate has
    // no awakeVolumes at all. The locked volumes must survive that rewrite.
    EXPECT_FALSE(gate.awakeVolumes.has_value());
    EXPECT_EQ(strings({"VOL|1000"}), gate.lockedVolumes);
}

TEST(AppSettings, DriveSpeeds)
{
    World w;
    w.store.setValue(QStringLiteral("driveSpeeds"),
                     QVariantMap{{QStringLiteral("half"), QVariantMap{{QStringLiteral("write"), 10}}}});
    AppSettings s(w.store, w.login, w.gate);
    EXPECT_FALSE(s.driveSpeed(QStringLiteral("half")).has_value()) << "an entry without \"read\"";
    EXPECT_FALSE(s.driveSpeed(QStringLiteral("absent")).has_value());
    QSignalSpy spy(&s, &AppSettings::driveSpeedsChanged);
    s.setDriveSpeed(QStringLiteral("half"), 120.5, 300);
    s.setDriveSpeed(QStringLiteral("half"), 120.5, 300);
    EXPECT_EQ(1, spy.count());
    auto speed = s.driveSpeed(QStringLiteral("half"));
    ASSERT_TRUE(speed.has_value());
    EXPECT_EQ(120.5, speed->first);
    EXPECT_EQ(300, speed->second);
    EXPECT_EQ(QVariant(s.driveSpeeds()), w.store.stored(QStringLiteral("driveSpeeds")));
}

TEST(AppSettings, LaunchAtLoginIsKeptOnlyWhenRegistered)
{
    World w;
    AppSettings s(w.store, w.login, w.gate);
    QSignalSpy spy(&s, &AppSettings::launchAtLoginChanged);
    s.setLaunchAtLogin(false);
    EXPECT_EQ(0, w.login.changes) << "the current value touches nothing";
    s.setLaunchAtLogin(true);
    EXPECT_TRUE(s.launchAtLogin());
    EXPECT_TRUE(w.login.on);

    // From here the login item refuses changes. The setting stays true, yet it signals again,
    // which makes two with the first change: a switch in a view that already moved to off would
    // otherwise stay there.
    w.login.fail = true;
    s.setLaunchAtLogin(false);
    EXPECT_TRUE(s.launchAtLogin()) << "a failed change is not kept";
    EXPECT_TRUE(w.login.on);
    EXPECT_EQ(2, spy.count()) << "views bound to the switch are told it went back";
    // The login item itself is the record of this setting; a copy in the store could disagree with
    // it after a failed change.
    EXPECT_FALSE(w.store.contains(QStringLiteral("launchAtLogin")));

    World fresh;
    fresh.login.on = true;
    AppSettings started(fresh.store, fresh.login, fresh.gate);
    EXPECT_TRUE(started.launchAtLogin()) << "read from the login item at start";
}

/* ---- real files ---------------------------------------------------------------------------- */

TEST(JsonSettingsStore, EveryKindOfValueSurvivesANewStore)
{
    TempDir tmp;
    const QString folder = QString::fromStdString(tmp.file("corvane"));
    const QDateTime when = QDateTime::fromMSecsSinceEpoch(1781234567890LL, Qt::UTC);
    const QVariantMap nested{{QStringLiteral("inner"), QVariantMap{{QStringLiteral("write"), 12.5},
                                                                   {QStringLiteral("read"), qlonglong(1) << 60}}},
                             {QStringLiteral("list"), QVariantList{true, QStringLiteral("é")}}};
    {
        // The block ends the first store before the second one opens the same folder, so what is
        // read below comes from the file and not from the first store's memory.
        JsonSettingsStore store(folder);
        EXPECT_TRUE(store.setValue(QStringLiteral("bool"), false));
        EXPECT_TRUE(store.setValue(QStringLiteral("text"), QStringLiteral("Disque “externe”")));
        EXPECT_TRUE(store.setValue(QStringLiteral("list"), QStringList{QStringLiteral("a"), QStringLiteral("b")}));
        EXPECT_TRUE(store.setValue(QStringLiteral("map"), nested));
        EXPECT_TRUE(store.setValue(QStringLiteral("date"), when));
        // The length is given because the data begins with a zero byte; taken as a C string it
        // would be empty.
        EXPECT_TRUE(store.setValue(QStringLiteral("data"), QByteArray("\0\1\2", 3)));
        EXPECT_TRUE(store.setValue(QStringLiteral("gone"), 1));
        EXPECT_TRUE(store.remove(QStringLiteral("gone")));
        EXPECT_FALSE(store.setValue(QStringLiteral("object"), QVariant::fromValue(QSize(1, 2))))
            << "a value the store cannot keep is refused";
    }
    JsonSettingsStore again(folder);
    EXPECT_EQ(QVariant(false), again.stored(QStringLiteral("bool")));
    // The equality above would also accept a number 0, since QVariant converts between numeric
    // types when comparing, so the type is checked on its own.
    EXPECT_EQ(QMetaType::Bool, again.stored(QStringLiteral("bool")).typeId());
    EXPECT_EQ(QVariant(QStringLiteral("Disque “externe”")), again.stored(QStringLiteral("text")));
    EXPECT_EQ((QStringList{QStringLiteral("a"), QStringLiteral("b")}), again.stored(QStringLiteral("list")).toStringList());
    EXPECT_EQ(QVariant(nested), again.stored(QStringLiteral("map")));
    EXPECT_EQ(qlonglong(1) << 60, again.stored(QStringLiteral("map")).toMap()[QStringLiteral("inner")].toMap()[QStringLiteral("read")].toLongLong());
    EXPECT_EQ(when, again.stored(QStringLiteral("date")).toDateTime());
    EXPECT_EQ(QByteArray("\0\1\2", 3), again.stored(QStringLiteral("data")).toByteArray());
    EXPECT_FALSE(again.contains(QStringLiteral("gone")));
    EXPECT_FALSE(again.contains(QStringLiteral("object")));
}

TEST(JsonSettingsStore, ABrokenFileReadsAsEmpty)
{
    TempDir tmp;
    const QString folder = QString::fromStdString(tmp.path());
    // Text that is not JSON, JSON that is an array instead of an object, and an object whose
    // entries are unusable: k claims bool but holds a string, and u is a bare number without type
    // and value.
    for (const QByteArray &text : {QByteArray("{not json"), QByteArray("[1,2]"),
                                   QByteArray("{\"k\": {\"type\": \"bool\", \"value\": \"yes\"}, \"u\": 5}")}) {
        // Opening with WriteOnly truncates, so each round replaces what the previous one left,
        // including the value its store saved.
        QFile f(folder + QStringLiteral("/settings.json"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
        f.close();
        JsonSettingsStore store(folder);
        EXPECT_FALSE(store.contains(QStringLiteral("k"))) << text.constData();
        EXPECT_FALSE(store.contains(QStringLiteral("u"))) << text.constData();
        EXPECT_TRUE(store.setValue(QStringLiteral("k"), true));
    }
}

// The writing half of SurvivesARestartOfTheProcess, run in a child process. Of the three objects
// only the store reaches the disk; the login item and gate vanish with the process. The values are
// repeated as expectations in that test, so the two have to change together.
int settingsWriterMain(const QString &folder)
{
    JsonSettingsStore store(folder);
    MemoryLoginItem login;
    memory_app_group_container gate;
    AppSettings s(store, login, gate);
    s.setNotifyOnEject(false);
    s.setOnboardingDone(true);
    s.setLanguage(AppLanguage::spanish);
    s.setAppearance(AppAppearance::dark);
    s.setReadOnly(QStringLiteral("uuid-1"), true);
    s.setAwake(QStringLiteral("name|2048"), true);
    s.setDriveSpeed(QStringLiteral("uuid-1"), 80, 95.5);
    store.setValue(QLatin1String(DefaultsKey::lastUpdateCheck), QDateTime::fromMSecsSinceEpoch(1781000000000LL, Qt::UTC));
    store.setValue(QLatin1String(DefaultsKey::pulledVolumes), QVariantMap{{QStringLiteral("uuid-2"), QStringLiteral("Backup")}});
    return 0;
}

TEST(AppSettings, SurvivesARestartOfTheProcess)
{
    TempDir tmp;
    const QString folder = QString::fromStdString(tmp.file("corvane"));
    QProcess writer;
    writer.start(testProgram(), {QStringLiteral("--settings-writer"), folder});
    // Waits up to two minutes. The store below is opened only after the child has ended, when its
    // file is complete.
    ASSERT_TRUE(writer.waitForFinished(120000));
    ASSERT_EQ(0, writer.exitCode()) << writer.readAllStandardError().constData();

    JsonSettingsStore store(folder);
    MemoryLoginItem login;
    memory_app_group_container gate;
    AppSettings s(store, login, gate);
    EXPECT_TRUE(s.notifyOnMount());
    EXPECT_FALSE(s.notifyOnEject());
    EXPECT_TRUE(s.onboardingDone());
    EXPECT_EQ(AppLanguage::spanish, s.language());
    // Constructing AppSettings applied the stored language to this process too, which is why the
    // test puts English back at the end.
    EXPECT_EQ(kLanguageSpanish, currentLanguage());
    EXPECT_EQ(AppAppearance::dark, s.appearance());
    EXPECT_EQ(QStringList{QStringLiteral("uuid-1")}, s.readOnlyDrives());
    EXPECT_EQ(QStringList{QStringLiteral("name|2048")}, s.awakeDrives());
    ASSERT_TRUE(s.driveSpeed(QStringLiteral("uuid-1")).has_value());
    EXPECT_EQ(95.5, s.driveSpeed(QStringLiteral("uuid-1"))->second);
    EXPECT_EQ(QDateTime::fromMSecsSinceEpoch(1781000000000LL, Qt::UTC),
              store.value(QLatin1String(DefaultsKey::lastUpdateCheck)).toDateTime());
    EXPECT_EQ(QVariant(QVariantMap{{QStringLiteral("uuid-2"), QStringLiteral("Backup")}}),
              store.value(QLatin1String(DefaultsKey::pulledVolumes)));
    s.setLanguage(AppLanguage::english);
}

TEST(AutostartLoginItem, WritesReadsAndRemovesTheEntry)
{
    TempDir tmp;
    const QString folder = QString::fromStdString(tmp.file("autostart"));
    // Each special character takes its own path into the Exec line: the quote becomes \" inside
    // the quoted argument and then \\" in the file, $HOME becomes \\$HOME, and 100% becomes 100%%.
    // Without the last two a launcher could expand the variable or take the percent sign for a
    // field code.
    const QString program = QStringLiteral("/opt/My \"Apps\"/$HOME/100%/Corvane");
    AutostartLoginItem item(folder, program, QStringLiteral("Corvane Lumbra"));
    EXPECT_FALSE(item.enabled());
    QString error;
    ASSERT_TRUE(item.setEnabled(true, &error)) << error.toStdString();
    EXPECT_TRUE(item.enabled());
    QFile f(item.filePath());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(f.readAll());
    EXPECT_TRUE(text.startsWith(QStringLiteral("[Desktop Entry]\n"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("Type=Application\n")));
    EXPECT_TRUE(text.contains(QStringLiteral("Name=Corvane Lumbra\n")));
    /* quoted for Exec: \" \$ inside quotes, backslashes doubled by the
     * value escape, % doubled */
    EXPECT_TRUE(text.contains(QStringLiteral("Exec=\"/opt/My \\\\\"Apps\\\\\"/\\\\$HOME/100%%/Corvane\"\n")))
        << text.toStdString();

    /* an entry the user switched off in the desktop's settings */
    f.close();
    QFile off(item.filePath());
    ASSERT_TRUE(off.open(QIODevice::Append));
    off.write("Hidden=true\n");
    off.close();
    // Being enabled is judged by the entry's content, not only by the file's existence:
    // Hidden=true counts as off.
    EXPECT_FALSE(item.enabled());

    ASSERT_TRUE(item.setEnabled(false, &error));
    EXPECT_FALSE(QFile::exists(item.filePath()));
    EXPECT_TRUE(item.setEnabled(false, &error)) << "removing an absent entry is fine";
}

TEST(AutostartLoginItem, AFailedRegistrationIsNotKeptBySettings)
{
    TempDir tmp;
    /* the autostart folder cannot be made: a file stands in its way */
    QFile blocker(QString::fromStdString(tmp.file("blocker")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // The parent of this path is a regular file, so creating the folder fails for root as well,
    // whom missing permissions would not stop.
    AutostartLoginItem item(blocker.fileName() + QStringLiteral("/autostart"), QStringLiteral("/usr/bin/x"),
                            QStringLiteral("Corvane Lumbra"));
    MemorySettingsStore store;
    memory_app_group_container gate;
    AppSettings s(store, item, gate);
    s.setLaunchAtLogin(true);
    EXPECT_FALSE(s.launchAtLogin());
    EXPECT_FALSE(item.enabled());
}

TEST(JsonSettingsStore, LivesInTheUsersConfigurationFolder)
{
    const QByteArray saved = qgetenv("XDG_CONFIG_HOME");
    // qgetenv gives an empty value both for an unset variable and for an empty one, so whether it
    // was set is remembered separately for the restoring step.
    const bool had = qEnvironmentVariableIsSet("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", "/home/u/.cfg");
    EXPECT_EQ(QStringLiteral("/home/u/.cfg/corvane"), JsonSettingsStore::defaultFolder());
    EXPECT_EQ(QStringLiteral("/home/u/.cfg/autostart"), AutostartLoginItem::defaultFolder());
    /* a relative value is not a configuration folder */
    qputenv("XDG_CONFIG_HOME", "cfg");
    EXPECT_EQ(QDir::homePath() + QStringLiteral("/.config/corvane"), JsonSettingsStore::defaultFolder());
    qunsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(QDir::homePath() + QStringLiteral("/.config/autostart"), AutostartLoginItem::defaultFolder());
    if (had)
        qputenv("XDG_CONFIG_HOME", saved);

    TempDir tmp;
    JsonSettingsStore store(QString::fromStdString(tmp.file("corvane")));
    ASSERT_TRUE(store.setValue(QStringLiteral("onboardingDone"), true));
    struct stat st;
    ASSERT_EQ(0, stat(store.filePath().toLocal8Bit().constData(), &st));
    EXPECT_EQ(0600u, st.st_mode & 0777u) << "the user's settings are theirs alone";
}

namespace {

/* In a process of its own (the desktop's settings backend is chosen once
 * per process): GSettings on a key file under folder, whose text is
 * keyfile; exits 0 when the setting reads as expected. The process ends
 * without unwinding, so it removes its own copy of the test's folder,
 * tmp, first. */
[[noreturn]] void readDesktopSettingFrom(const TempDir &tmp, const std::string &folder, const std::string &keyfile,
                                         const char *schema, const char *key, const std::string &expected)
{
    ::setenv("GSETTINGS_BACKEND", "keyfile", 1);
    ::setenv("XDG_CONFIG_HOME", folder.c_str(), 1);
    // GLib's keyfile backend looks for glib-2.0/settings/keyfile under XDG_CONFIG_HOME, so the
    // variables and the file must all be in place before the first setting is read.
    const std::string dir = folder + "/glib-2.0/settings";
    QDir().mkpath(QString::fromStdString(dir));
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
    // file before the setting is read.
    std::ofstream(dir + "/keyfile") << keyfile;
    const std::string got = desktopSetting(schema, key);
    std::error_code ignored;
    std::filesystem::remove_all(tmp.path(), ignored);
    if (got != expected) {
        fprintf(stderr, "read [%s] instead of [%s]\n", got.c_str(), expected.c_str());
        std::_Exit(1);
    }
    std::_Exit(0);
}

} // namespace

TEST(DesktopSettings, ReadsTheDesktopsAnimationsAndSchemeInTheProcess)
{
    // In this style the child starts the test program again and runs this test from its beginning
    // up to its own case, so the loop has to go through the cases in the same order on each run.
    GTEST_FLAG_SET(death_test_style, "threadsafe"); /* a fresh process for each case */
    TempDir tmp;
    const std::string set = "[org/gnome/desktop/interface]\nenable-animations=false\ncolor-scheme='prefer-dark'\n";
    // Values come back in GVariant text form, so a string keeps its single quotes and a boolean
    // has none. The last two cases ask for a key and a schema that do not exist; GSettings itself
    // aborts the process on those, so desktopSetting has to look them up first for the child to
    // reach its own exit.
    struct Case {
        const char *keyfile;
        const char *schema;
        const char *key;
        const char *expected;
    } cases[] = {
        {set.c_str(), "org.gnome.desktop.interface", "enable-animations", "false"},
        {set.c_str(), "org.gnome.desktop.interface", "color-scheme", "'prefer-dark'"},
        {"", "org.gnome.desktop.interface", "enable-animations", "true"},
        {"", "org.gnome.desktop.interface", "color-scheme", "'default'"},
        {set.c_str(), "org.gnome.desktop.interface", "no-such-key", ""},
        {set.c_str(), "ca.tevo.no.such.schema", "enable-animations", ""},
    };
    int i = 0;
    for (const Case &c : cases) {
        // A folder for each case, config0 to config5, keeps one case's key file from being read by
        // another.
        const std::string folder = tmp.file("config" + std::to_string(i++));
        EXPECT_EXIT(readDesktopSettingFrom(tmp, folder, c.keyfile, c.schema, c.key, c.expected),
                    ::testing::ExitedWithCode(0), "")
            << c.schema << " " << c.key;
    }
}
