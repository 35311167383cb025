/*
 * Keeps settings as variants in memory and mirrors them to one JSON file. The constructor loads
 * the file through decode(); setValue() and remove() change values_ and then have save() rewrite
 * the whole file through encode(). Reads go through value(), which asks stored() first and falls
 * back to defaults_, a separate map that is not written to disk. values_ holds only what encode()
 * accepts, and save() relies on that.
 */
#include "settings_store.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QStandardPaths>

namespace {
const char kFileName[] = "settings.json";
}

QVariant SettingsStore::value(const QString &key) const
{
    QVariant v = stored(key);
    return v.isValid() ? v : defaults_.value(key);
}

void SettingsStore::registerDefaults(const QVariantMap &defaults)
{
    // A key registered again takes the newer default; other keys keep theirs.
    for (auto it = defaults.begin(); it != defaults.end(); ++it)
        defaults_.insert(it.key(), it.value());
}

/* ---- the JSON file ---------------------------------------------------------------- */

JsonSettingsStore::JsonSettingsStore(QString folder) : folder_(std::move(folder))
{
    QFile file(filePath());
    if (!file.open(QIODevice::ReadOnly))
        return;
    // Text that does not parse gives an empty object, so the store starts empty. An entry that
    // does not decode is skipped, and the next save() writes the file without it.
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll());
    const QJsonObject root = doc.object();
    for (auto it = root.begin(); it != root.end(); ++it) {
        QVariant v = decode(it.value());
        if (v.isValid())
            values_.insert(it.key(), v);
    }
}

QString JsonSettingsStore::defaultFolder()
{
    QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (base.isEmpty() || !QDir::isAbsolutePath(base))
        base = QDir::homePath() + QStringLiteral("/.config");
    return base + QStringLiteral("/corvane");
}

QString JsonSettingsStore::filePath() const
{
    return folder_ + QLatin1Char('/') + QLatin1String(kFileName);
}

QJsonValue JsonSettingsStore::encode(const QVariant &value)
{
    // The tag records the type that plain JSON would lose: 5 becomes
    // {"type":"integer","value":"5"}. A map's entries sit inside "value", so a setting's own key
    // named "type" cannot be mistaken for the tag.
    auto tagged = [](const char *type, const QJsonValue &v) {
        return QJsonObject{{QStringLiteral("type"), QLatin1String(type)}, {QStringLiteral("value"), v}};
    };
    // Some types widen on the way back: integers load as qlonglong, a float as double and a string
    // list as a variant list. Until a reload, values_ keeps the type that was set.
    switch (value.typeId()) {
    case QMetaType::Bool:
        return tagged("bool", value.toBool());
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::ULong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
        /* as text: a JSON number loses whole numbers past 2^53 */
        return tagged("integer", QString::number(value.toLongLong()));
    case QMetaType::Double:
    case QMetaType::Float:
        return tagged("real", value.toDouble());
    case QMetaType::QString:
        return tagged("string", value.toString());
    case QMetaType::QByteArray:
        return tagged("data", QString::fromLatin1(value.toByteArray().toBase64()));
    case QMetaType::QDateTime: {
        const QDateTime t = value.toDateTime();
        if (!t.isValid())
            return QJsonValue::Undefined;
        // 12:30 at UTC+2 is written as 10:30 with a Z: the instant survives to the millisecond,
        // the zone does not.
        return tagged("date", t.toUTC().toString(Qt::ISODateWithMs));
    }
    case QMetaType::QStringList:
    case QMetaType::QVariantList: {
        QJsonArray items;
        for (const QVariant &item : value.toList()) {
            QJsonValue e = encode(item);
            // One item that cannot be encoded refuses the whole list, at whatever depth, rather
            // than shortening it; maps do the same.
            if (e.isUndefined())
                return QJsonValue::Undefined;
            items.append(e);
        }
        return tagged("list", items);
    }
    case QMetaType::QVariantMap: {
        QJsonObject entries;
        const QVariantMap map = value.toMap();
        for (auto it = map.begin(); it != map.end(); ++it) {
            QJsonValue e = encode(it.value());
            if (e.isUndefined())
                return QJsonValue::Undefined;
            entries.insert(it.key(), e);
        }
        return tagged("map", entries);
    }
    default:
        return QJsonValue::Undefined;
    }
}

// Reverses encode(), with an invalid variant for failure, which a list or map passes up from its
// items. Tag and JSON kind must agree: an integer written by hand as 5 instead of "5" is refused.
// A value that is not an object has an empty tag and falls through to the end.
QVariant JsonSettingsStore::decode(const QJsonValue &tagged)
{
    const QJsonObject o = tagged.toObject();
    const QString type = o.value(QStringLiteral("type")).toString();
    const QJsonValue v = o.value(QStringLiteral("value"));
    if (type == QLatin1String("bool") && v.isBool())
        return v.toBool();
    if (type == QLatin1String("integer") && v.isString()) {
        bool ok = false;
        qlonglong n = v.toString().toLongLong(&ok);
        return ok ? QVariant(n) : QVariant();
    }
    if (type == QLatin1String("real") && v.isDouble())
        return v.toDouble();
    if (type == QLatin1String("string") && v.isString())
        return v.toString();
    if (type == QLatin1String("data") && v.isString())
        return QByteArray::fromBase64(v.toString().toLatin1());
    if (type == QLatin1String("date") && v.isString()) {
        QDateTime t = QDateTime::fromString(v.toString(), Qt::ISODateWithMs);
        return t.isValid() ? QVariant(t) : QVariant();
    }
    if (type == QLatin1String("list") && v.isArray()) {
        QVariantList items;
        for (const QJsonValue &e : v.toArray()) {
            QVariant item = decode(e);
            if (!item.isValid())
                return {};
            items.append(item);
        }
        return items;
    }
    if (type == QLatin1String("map") && v.isObject()) {
        QVariantMap map;
        const QJsonObject entries = v.toObject();
        for (auto it = entries.begin(); it != entries.end(); ++it) {
            QVariant item = decode(it.value());
            if (!item.isValid())
                return {};
            map.insert(it.key(), item);
        }
        return map;
    }
    return {};
}

bool JsonSettingsStore::save()
{
    if (!QDir().mkpath(folder_))
        return false;
    QJsonObject root;
    for (auto it = values_.begin(); it != values_.end(); ++it)
        root.insert(it.key(), encode(it.value()));
    QSaveFile file(filePath());
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // Set before the content is written, so the settings do not pass through a file with wider
    // permissions.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    file.write(QJsonDocument(root).toJson(QJsonDocument::Indented));
    // Fails also when the write above failed, and replaces the old file only on success.
    return file.commit();
}

bool JsonSettingsStore::setValue(const QString &key, const QVariant &value)
{
    if (!value.isValid())
        return remove(key);
    // Checked before values_ changes, so an unsupported type touches nothing. When save() fails
    // the result is false too, but the new value stays in memory.
    if (encode(value).isUndefined())
        return false;
    values_.insert(key, value);
    return save();
}

bool JsonSettingsStore::remove(const QString &key)
{
    // An absent key counts as success and needs no write. After a removal, value() falls back to
    // the default.
    if (!values_.contains(key))
        return true;
    values_.remove(key);
    return save();
}

QVariant JsonSettingsStore::stored(const QString &key) const
{
    // An absent key gives an invalid variant, which value() takes as the sign to use the default.
    return values_.value(key);
}
