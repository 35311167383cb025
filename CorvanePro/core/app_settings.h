/*
 * app_settings.h -- the user's choices for the whole application.
 *
 * Each setting is a property read from the user's defaults
 * (settings_store.h) when the object is made and written back as soon as
 * it changes; setting a property to the value it holds does nothing. Some
 * changes act at once: the language becomes the process-wide language,
 * the read-only and keep-awake lists go to the write gate through
 * setReadOnly()/setAwake()/pushDriveSetsToGate(), launch at login
 * registers or removes the autostart entry (login_item.h). A launch-at-
 * login change that could not be made is logged and not kept: the
 * property goes back to what it was. The appearance is applied by the
 * views, which follow the property.
 *
 * Keys of the user's defaults (types as stored):
 *   "notifyOnMount", "notifyOnEject", "showMenuBarExtra"  bool, default true
 *   "reduceMotion", "onboardingDone"                      bool, default false
 *   "language"      text: "system", "english", "french", "spanish"
 *   "appearance"    text: "system", "light", "dark"
 *   "readOnlyDrives", "awakeDrives"  list of text (volume keys as built,
 *                   sorted by code point)
 *   "driveSpeeds"   map: volume key -> {"write": number, "read": number}
 *                   (megabytes per second)
 *   "autoMount"     removed at every start
 *   "pulledVolumes" map of text to text; "bitLockerRemembered" list of
 *   text; "awakeBookmarks" map of text to bytes (read only);
 *   "helperRegisteredFor" text; "lastUpdateCheck" date; "enableResize" bool
 *                   -- kept by the parts that use them.
 * A stored value of the wrong type, or an unknown text, reads as the
 * default.
 */
#ifndef CORVANE_APP_SETTINGS_H
#define CORVANE_APP_SETTINGS_H

#include "app_group.h"
#include "login_item.h"
#include "settings_store.h"
#include "texts.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <optional>
#include <utility>

enum class AppAppearance { system, light, dark };
const char *rawValue(AppAppearance appearance);
std::optional<AppAppearance> appAppearanceFromRaw(const QString &raw);

/* Keys of the user's defaults read or written outside AppSettings. */
namespace DefaultsKey {
inline constexpr const char *pulledVolumes = "pulledVolumes";
inline constexpr const char *bitLockerRemembered = "bitLockerRemembered";
inline constexpr const char *awakeBookmarks = "awakeBookmarks";
inline constexpr const char *helperRegisteredFor = "helperRegisteredFor";
inline constexpr const char *lastUpdateCheck = "lastUpdateCheck";
inline constexpr const char *enableResize = "enableResize";
} // namespace DefaultsKey

class AppSettings : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool notifyOnMount READ notifyOnMount WRITE setNotifyOnMount NOTIFY notifyOnMountChanged)
    Q_PROPERTY(bool notifyOnEject READ notifyOnEject WRITE setNotifyOnEject NOTIFY notifyOnEjectChanged)
    Q_PROPERTY(bool showMenuBarExtra READ showMenuBarExtra WRITE setShowMenuBarExtra NOTIFY showMenuBarExtraChanged)
    Q_PROPERTY(bool reduceMotion READ reduceMotion WRITE setReduceMotion NOTIFY reduceMotionChanged)
    Q_PROPERTY(bool onboardingDone READ onboardingDone WRITE setOnboardingDone NOTIFY onboardingDoneChanged)
    Q_PROPERTY(QString language READ languageRaw WRITE setLanguageRaw NOTIFY languageChanged)
    Q_PROPERTY(QString appearance READ appearanceRaw WRITE setAppearanceRaw NOTIFY appearanceChanged)
    Q_PROPERTY(QStringList awakeDrives READ awakeDrives WRITE setAwakeDrives NOTIFY awakeDrivesChanged)
    Q_PROPERTY(QStringList readOnlyDrives READ readOnlyDrives WRITE setReadOnlyDrives NOTIFY readOnlyDrivesChanged)
    Q_PROPERTY(QVariantMap driveSpeeds READ driveSpeeds WRITE setDriveSpeeds NOTIFY driveSpeedsChanged)
    Q_PROPERTY(bool launchAtLogin READ launchAtLogin WRITE setLaunchAtLogin NOTIFY launchAtLoginChanged)

public:
    /* gate: the shared container holding the write gate. */
    AppSettings(SettingsStore &defaults, LoginItem &loginItem, app_group_container &gate, QObject *parent = nullptr);

    SettingsStore &defaults() { return defaults_; }

    bool notifyOnMount() const { return notifyOnMount_; }
    bool notifyOnEject() const { return notifyOnEject_; }
    bool showMenuBarExtra() const { return showMenuBarExtra_; }
    bool reduceMotion() const { return reduceMotion_; }
    bool onboardingDone() const { return onboardingDone_; }
    AppLanguage language() const { return language_; }
    QString languageRaw() const { return QLatin1String(rawValue(language_)); }
    AppAppearance appearance() const { return appearance_; }
    QString appearanceRaw() const { return QLatin1String(rawValue(appearance_)); }
    /* sorted by code point */
    QStringList awakeDrives() const { return awakeDrives_; }
    QStringList readOnlyDrives() const { return readOnlyDrives_; }
    QVariantMap driveSpeeds() const { return driveSpeeds_; }
    bool launchAtLogin() const { return launchAtLogin_; }

    void setNotifyOnMount(bool on);
    void setNotifyOnEject(bool on);
    void setShowMenuBarExtra(bool on);
    void setReduceMotion(bool on);
    void setOnboardingDone(bool on);
    void setLanguage(AppLanguage language);
    void setLanguageRaw(const QString &raw);      /* an unknown text is ignored */
    void setAppearance(AppAppearance appearance);
    void setAppearanceRaw(const QString &raw);    /* an unknown text is ignored */
    void setAwakeDrives(const QStringList &keys);
    void setReadOnlyDrives(const QStringList &keys);
    void setDriveSpeeds(const QVariantMap &speeds);
    void setLaunchAtLogin(bool on);

    Q_INVOKABLE void setReadOnly(const QString &volumeKey, bool on);
    Q_INVOKABLE void setAwake(const QString &volumeKey, bool on);
    Q_INVOKABLE void pushDriveSetsToGate();
    /* (write, read) when both are known */
    std::optional<std::pair<double, double>> driveSpeed(const QString &volumeKey) const;
    Q_INVOKABLE void setDriveSpeed(const QString &volumeKey, double write, double read);
    /* The read-only default "enableResize": a stored true, else false. */
    Q_INVOKABLE bool resizeEnabled() const
    {
        const QVariant v = defaults_.stored(QLatin1String(DefaultsKey::enableResize));
        return v.typeId() == QMetaType::Bool && v.toBool();
    }

    /* keys as a set: no duplicates, sorted by code point */
    static QStringList driveSet(QStringList keys);

signals:
    void notifyOnMountChanged();
    void notifyOnEjectChanged();
    void showMenuBarExtraChanged();
    void reduceMotionChanged();
    void onboardingDoneChanged();
    void languageChanged();
    void appearanceChanged();
    void awakeDrivesChanged();
    void readOnlyDrivesChanged();
    void driveSpeedsChanged();
    void launchAtLoginChanged();

private:
    bool readBool(const char *key, bool fallback) const;
    void storeBool(bool *field, bool on, const char *key, void (AppSettings::*changed)());
    bool storeDriveSet(QStringList *field, const QStringList &keys, const char *key);

    SettingsStore &defaults_;
    LoginItem &loginItem_;
    app_group_container &gate_;
    bool notifyOnMount_ = true;
    bool notifyOnEject_ = true;
    bool showMenuBarExtra_ = true;
    bool reduceMotion_ = false;
    bool onboardingDone_ = false;
    AppLanguage language_ = AppLanguage::system;
    AppAppearance appearance_ = AppAppearance::system;
    QStringList awakeDrives_;
    QStringList readOnlyDrives_;
    QVariantMap driveSpeeds_;
    bool launchAtLogin_ = false;
};

#endif
