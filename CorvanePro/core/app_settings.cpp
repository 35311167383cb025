/*
 * Keeps the user's choices in memory, filled once by the constructor, and writes each change back
 * as it is made. The setters compare with the held value first, then update the field, store it
 * and emit, so a slot reads the new value and an equal one causes no signal. Launch at login is
 * the exception: its truth lies with the login item, not the defaults. Drive lists pass through
 * driveSet(), which makes equal sets equal lists. setReadOnly() and setAwake() also push both
 * lists to the gate, while the plain list setters leave the gate alone until pushDriveSetsToGate()
 * runs.
 */
#include "app_settings.h"

#include "app_name.h"
#include "write_gate.h"

#include <QDebug>

#include <algorithm>

namespace {
const char kNotifyOnMount[] = "notifyOnMount";
const char kNotifyOnEject[] = "notifyOnEject";
const char kShowMenuBarExtra[] = "showMenuBarExtra";
const char kReduceMotion[] = "reduceMotion";
const char kOnboardingDone[] = "onboardingDone";
const char kLanguage[] = "language";
const char kAppearance[] = "appearance";
const char kReadOnlyDrives[] = "readOnlyDrives";
const char kAwakeDrives[] = "awakeDrives";
const char kDriveSpeeds[] = "driveSpeeds";
// Never read; the constructor only removes it.
const char kAutoMount[] = "autoMount";

// Judges the stored type and not the content, so the text "12" is no number here.
bool isNumber(const QVariant &v)
{
    switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Double:
    case QMetaType::Float:
        return true;
    default:
        return false;
    }
}

/* A stored list of text, or nothing when it is absent or anything else. */
std::optional<QStringList> textList(const QVariant &v)
{
    if (v.typeId() == QMetaType::QStringList)
        return v.toStringList();
    // A list may arrive as QStringList or as a general list of variants. In the second form a
    // single item that is not text rejects the whole list, rather than keeping part of it.
    if (v.typeId() != QMetaType::QVariantList)
        return std::nullopt;
    QStringList out;
    for (const QVariant &item : v.toList()) {
        if (item.typeId() != QMetaType::QString)
            return std::nullopt;
        out.append(item.toString());
    }
    return out;
}

// Checks types only: an empty map passes, and so does an entry that lacks "write" or "read", which
// driveSpeed() later treats as unknown. One wrong entry rejects the whole map.
bool isSpeedMap(const QVariant &v)
{
    if (v.typeId() != QMetaType::QVariantMap)
        return false;
    const QVariantMap outer = v.toMap();
    for (const QVariant &entry : outer) {
        if (entry.typeId() != QMetaType::QVariantMap)
            return false;
        for (const QVariant &n : entry.toMap())
            if (!isNumber(n))
                return false;
    }
    return true;
}

// Prepares a list for the gate, which gets its keys in upper case. The set is built again after
// the change of case, because that can alter the order and create duplicates: "B", "a", "b"
// becomes "A", "B".
std::vector<std::string> upperSorted(const QStringList &keys)
{
    QStringList upper;
    for (const QString &k : keys)
        upper.append(k.toUpper());
    upper = AppSettings::driveSet(upper);
    std::vector<std::string> out;
    for (const QString &k : upper)
        out.push_back(k.toStdString());
    return out;
}
} // namespace

const char *rawValue(AppAppearance appearance)
{
    switch (appearance) {
    case AppAppearance::light:
        return "light";
    case AppAppearance::dark:
        return "dark";
    // Covers system as well as any value outside the enumeration.
    default:
        return "system";
    }
}

std::optional<AppAppearance> appAppearanceFromRaw(const QString &raw)
{
    // Compares against rawValue(), so the spellings live in one place. The match is exact: "Dark"
    // gives nullopt.
    for (AppAppearance a : {AppAppearance::system, AppAppearance::light, AppAppearance::dark})
        if (raw == QLatin1String(rawValue(a)))
            return a;
    return std::nullopt;
}

QStringList AppSettings::driveSet(QStringList keys)
{
    /* By code point: UTF-16 order puts U+E000..U+FFFF after the
     * surrogates of higher planes. */
    std::sort(keys.begin(), keys.end(),
              [](const QString &a, const QString &b) { return a.toUcs4() < b.toUcs4(); });
    // unique() drops only neighbouring duplicates, so it relies on the sort above.
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    return keys;
}

AppSettings::AppSettings(SettingsStore &defaults, LoginItem &loginItem, app_group_container &gate, QObject *parent)
    : QObject(parent), defaults_(defaults), loginItem_(loginItem), gate_(gate)
{
    defaults_.registerDefaults({{QLatin1String(kNotifyOnMount), true},
                                {QLatin1String(kNotifyOnEject), true},
                                {QLatin1String(kShowMenuBarExtra), true}});
    defaults_.remove(QLatin1String(kAutoMount));
    // The fallbacks repeat the values registered above; a default changed in one place must change
    // in the other, and in the field's initializer.
    notifyOnMount_ = readBool(kNotifyOnMount, true);
    notifyOnEject_ = readBool(kNotifyOnEject, true);
    showMenuBarExtra_ = readBool(kShowMenuBarExtra, true);
    reduceMotion_ = readBool(kReduceMotion, false);
    onboardingDone_ = readBool(kOnboardingDone, false);

    // The fields are set directly from here on, not through the setters, so loading writes nothing
    // back and emits nothing.
    const QVariant language = defaults_.stored(QLatin1String(kLanguage));
    if (language.typeId() == QMetaType::QString)
        language_ = appLanguageFromRaw(language.toString().toStdString()).value_or(AppLanguage::system);
    const QVariant appearance = defaults_.stored(QLatin1String(kAppearance));
    if (appearance.typeId() == QMetaType::QString)
        appearance_ = appAppearanceFromRaw(appearance.toString()).value_or(AppAppearance::system);

    readOnlyDrives_ = driveSet(textList(defaults_.stored(QLatin1String(kReadOnlyDrives))).value_or(QStringList()));
    awakeDrives_ = driveSet(textList(defaults_.stored(QLatin1String(kAwakeDrives))).value_or(QStringList()));
    const QVariant speeds = defaults_.stored(QLatin1String(kDriveSpeeds));
    // A map that fails the check is ignored and the speeds stay empty; the stored value is
    // replaced only when a speed is next set.
    if (isSpeedMap(speeds))
        driveSpeeds_ = speeds.toMap();

    launchAtLogin_ = loginItem_.enabled();
    // Needs language_ as read above. From here on the process uses the resolved language.
    setCurrentLanguage(resolveLanguage(language_));
}

bool AppSettings::readBool(const char *key, bool fallback) const
{
    // Only a true boolean counts; the text "true" or the number 1 gives the fallback.
    const QVariant v = defaults_.stored(QLatin1String(key));
    return v.typeId() == QMetaType::Bool ? v.toBool() : fallback;
}

// Shared by the boolean setters: the caller passes the address of its field and the signal to
// emit, and both must belong to the same setting as the key.
void AppSettings::storeBool(bool *field, bool on, const char *key, void (AppSettings::*changed)())
{
    if (*field == on)
        return;
    *field = on;
    defaults_.setValue(QLatin1String(key), on);
    emit(this->*changed)();
}

void AppSettings::setNotifyOnMount(bool on)
{
    storeBool(&notifyOnMount_, on, kNotifyOnMount, &AppSettings::notifyOnMountChanged);
}

void AppSettings::setNotifyOnEject(bool on)
{
    storeBool(&notifyOnEject_, on, kNotifyOnEject, &AppSettings::notifyOnEjectChanged);
}

void AppSettings::setShowMenuBarExtra(bool on)
{
    storeBool(&showMenuBarExtra_, on, kShowMenuBarExtra, &AppSettings::showMenuBarExtraChanged);
}

void AppSettings::setReduceMotion(bool on)
{
    storeBool(&reduceMotion_, on, kReduceMotion, &AppSettings::reduceMotionChanged);
}

void AppSettings::setOnboardingDone(bool on)
{
    storeBool(&onboardingDone_, on, kOnboardingDone, &AppSettings::onboardingDoneChanged);
}

void AppSettings::setLanguage(AppLanguage language)
{
    if (language_ == language)
        return;
    language_ = language;
    defaults_.setValue(QLatin1String(kLanguage), QString::fromLatin1(rawValue(language)));
    // Switched before the signal, so that slots which fetch their texts again get them in the new
    // language.
    setCurrentLanguage(resolveLanguage(language));
    emit languageChanged();
}

void AppSettings::setLanguageRaw(const QString &raw)
{
    if (auto language = appLanguageFromRaw(raw.toStdString()))
        setLanguage(*language);
}

void AppSettings::setAppearance(AppAppearance appearance)
{
    if (appearance_ == appearance)
        return;
    appearance_ = appearance;
    defaults_.setValue(QLatin1String(kAppearance), QString::fromLatin1(rawValue(appearance)));
    emit appearanceChanged();
}

void AppSettings::setAppearanceRaw(const QString &raw)
{
    if (auto appearance = appAppearanceFromRaw(raw))
        setAppearance(*appearance);
}

bool AppSettings::storeDriveSet(QStringList *field, const QStringList &keys, const char *key)
{
    // Compared after sorting and removing duplicates: "B", "A", "B" against a held "A", "B" is no
    // change, so nothing is stored and the caller emits no signal.
    const QStringList set = driveSet(keys);
    if (*field == set)
        return false;
    *field = set;
    defaults_.setValue(QLatin1String(key), set);
    return true;
}

void AppSettings::setAwakeDrives(const QStringList &keys)
{
    if (storeDriveSet(&awakeDrives_, keys, kAwakeDrives))
        emit awakeDrivesChanged();
}

void AppSettings::setReadOnlyDrives(const QStringList &keys)
{
    if (storeDriveSet(&readOnlyDrives_, keys, kReadOnlyDrives))
        emit readOnlyDrivesChanged();
}

void AppSettings::setDriveSpeeds(const QVariantMap &speeds)
{
    if (driveSpeeds_ == speeds)
        return;
    driveSpeeds_ = speeds;
    defaults_.setValue(QLatin1String(kDriveSpeeds), speeds);
    emit driveSpeedsChanged();
}

void AppSettings::setLaunchAtLogin(bool on)
{
    if (launchAtLogin_ == on)
        return;
    QString error;
    // The login item is changed first and the field follows only on success, so the field does not
    // claim a registration that failed.
    if (!loginItem_.setEnabled(on, &error)) {
        qWarning().noquote() << QString::fromStdString(appDisplayName()) +
                                    QStringLiteral(": launch at login could not be changed: ") + error;
        /* Not kept: the switch shows what is registered. Views bound to
         * it take the old value back from the signal. */
        emit launchAtLoginChanged();
        return;
    }
    launchAtLogin_ = on;
    emit launchAtLoginChanged();
}

void AppSettings::setReadOnly(const QString &volumeKey, bool on)
{
    QStringList keys = readOnlyDrives_;
    // A key already present may be appended again, since driveSet() removes the duplicate. Removal
    // compares exactly, letter case included.
    if (on)
        keys.append(volumeKey);
    else
        keys.removeAll(volumeKey);
    setReadOnlyDrives(keys);
    // Runs even when the set did not change, which gives an earlier failed write to the gate
    // another try.
    pushDriveSetsToGate();
}

void AppSettings::setAwake(const QString &volumeKey, bool on)
{
    QStringList keys = awakeDrives_;
    if (on)
        keys.append(volumeKey);
    else
        keys.removeAll(volumeKey);
    setAwakeDrives(keys);
    pushDriveSetsToGate();
}

// Sends both lists together whichever one changed. The upper-case form exists only in what is
// sent; the fields keep the keys as given.
void AppSettings::pushDriveSetsToGate()
{
    /* A failed write is left for the next push. */
    setProtectedVolumes(gate_, upperSorted(readOnlyDrives_), upperSorted(awakeDrives_));
}

std::optional<std::pair<double, double>> AppSettings::driveSpeed(const QString &volumeKey) const
{
    // An unknown volume gives an empty map and so nullopt, the same as an entry with only one of
    // the two numbers.
    const QVariantMap entry = driveSpeeds_.value(volumeKey).toMap();
    if (!entry.contains(QStringLiteral("write")) || !entry.contains(QStringLiteral("read")))
        return std::nullopt;
    return std::make_pair(entry.value(QStringLiteral("write")).toDouble(), entry.value(QStringLiteral("read")).toDouble());
}

void AppSettings::setDriveSpeed(const QString &volumeKey, double write, double read)
{
    QVariantMap speeds = driveSpeeds_;
    // insert() replaces an earlier entry for the volume and leaves the others. Working on a copy
    // lets setDriveSpeeds() compare old and new, so storing the same pair again does nothing.
    speeds.insert(volumeKey, QVariantMap{{QStringLiteral("write"), write}, {QStringLiteral("read"), read}});
    setDriveSpeeds(speeds);
}
