/*
 * settings_store.h -- the user's defaults: a typed key-value store.
 *
 * Values keep their type across a restart: bool, whole and real numbers,
 * text, bytes, date-time, lists and maps of text to any of these, nested.
 * Registered defaults answer for keys that hold no value; they are never
 * written.
 *
 * The Linux store is one JSON file, "settings.json" in
 * $XDG_CONFIG_HOME/corvane/ (~/.config/corvane/), in which every value is
 * tagged with its type. Each change replaces the file atomically at once.
 * A file that cannot be read or parsed reads as empty; a value whose tag
 * is unknown reads as absent.
 */
#ifndef CORVANE_SETTINGS_STORE_H
#define CORVANE_SETTINGS_STORE_H

#include <QJsonValue>
#include <QString>
#include <QVariant>
#include <QVariantMap>

class SettingsStore {
public:
    virtual ~SettingsStore() = default;
    /* The stored value, else the registered default, else an invalid value. */
    QVariant value(const QString &key) const;
    bool contains(const QString &key) const { return stored(key).isValid(); }
    void registerDefaults(const QVariantMap &defaults);
    /* Stores value (an invalid value removes the key). False when it could
     * not be written. */
    virtual bool setValue(const QString &key, const QVariant &value) = 0;
    virtual bool remove(const QString &key) = 0;
    /* The value stored under key, or an invalid value. */
    virtual QVariant stored(const QString &key) const = 0;

private:
    QVariantMap defaults_;
};

class JsonSettingsStore : public SettingsStore {
public:
    /* folder: where "settings.json" lives (made when missing). */
    explicit JsonSettingsStore(QString folder);
    /* $XDG_CONFIG_HOME/corvane, or ~/.config/corvane. */
    static QString defaultFolder();
    QString filePath() const;

    bool setValue(const QString &key, const QVariant &value) override;
    bool remove(const QString &key) override;
    QVariant stored(const QString &key) const override;

    /* The tagged form of a value and back; an invalid value on either side
     * when the value cannot be kept. */
    static QJsonValue encode(const QVariant &value);
    static QVariant decode(const QJsonValue &tagged);

private:
    bool save();
    QString folder_;
    QVariantMap values_;
};

#endif
