/*
 * copy_presets.h -- saved copy and two-way sync jobs, and the one list of
 * them kept in the user's defaults.
 *
 * The list is stored under "copyPresets" as one bytes value: the UTF-8
 * JSON array of every preset, in the list's order, each object's keys in
 * the order of CopyPreset's fields ("sync" and "lastRun" left out when
 * absent). Each element is read on its own: an element that cannot be read
 * is kept as it stands and written back after the readable presets, so one
 * damaged preset never costs the others.
 *
 * On Linux the bookmark of an item is the UTF-8 bytes of its absolute path.
 */
#ifndef CORVANE_COPY_PRESETS_H
#define CORVANE_COPY_PRESETS_H

#include "item_list_model.h"
#include "settings_store.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonValue>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUuid>
#include <QVariantList>

#include <functional>
#include <optional>

namespace DefaultsKey {
inline constexpr const char *copyPresets = "copyPresets";
} // namespace DefaultsKey

/* The bookmark of the item at path, and the path a bookmark names. */
QByteArray bookmarkForPath(const QString &path);
QString pathFromBookmark(const QByteArray &bookmark);

struct CopyPreset {
    QUuid id;
    QString name;
    QList<QByteArray> sources;
    QByteArray destination;
    QString policy;
    bool verify = true;
    bool keepStructure = false;
    bool onPlug = false;
    bool daily = false;
    std::optional<bool> sync;
    std::optional<QDateTime> lastRun;

    /* A new copy preset: a fresh id, onPlug and daily off, no last run. */
    static CopyPreset make(QString name, QList<QByteArray> sources, QByteArray destination, QString policy,
                           bool verify, bool keepStructure);
    bool isSync() const { return sync.value_or(false); }

    /* The JSON object text, keys in field order. */
    QByteArray toJson() const;
    /* None when a required key is missing or a value has the wrong form;
     * unknown keys are ignored. */
    static std::optional<CopyPreset> fromJson(const QJsonValue &value);

    bool operator==(const CopyPreset &other) const;
};

/* The upper-case hyphenated text of an id. */
QString uuidText(const QUuid &id);

class PresetStore : public QObject {
    Q_OBJECT
    /* The presets as a list model keyed by id, in the list's order: its
     * "item" role each preset as a map of its JSON keys (bookmarks as
     * Base64 texts), every key a role of its own. */
    Q_PROPERTY(ItemListModel *presets READ presetModel CONSTANT)

public:
    /* Loads the list from defaults. */
    explicit PresetStore(SettingsStore &defaults, QObject *parent = nullptr);

    const QList<CopyPreset> &presets() const { return presets_; }
    ItemListModel *presetModel() { return &presetModel_; }
    /* Stored elements that could not be read, kept for the next save. */
    const QList<QJsonValue> &unreadable() const { return unreadable_; }

    /* Writes the whole list; false when the defaults could not be written. */
    bool save();
    /* Replaces every preset of the same name (case counts, canonically
     * equivalent forms are equal) by this one, at the end, and saves.
     * Refused (false, nothing changes) for a copy preset whose destination
     * is one of its folder sources or lies inside one. */
    bool add(const CopyPreset &preset);
    /* Puts preset in place of the one with its id (lastRun, onPlug, daily
     * changes) and saves; false when no preset has that id or when a copy
     * preset's destination lies inside a source. */
    bool update(const CopyPreset &preset);
    /* Sets lastRun of the first preset with this id and saves; false
     * (nothing saved) when no preset has it. */
    bool stampLastRun(const QUuid &id, const QDateTime &when);
    /* Removes every preset with this id and saves, also when none had it. */
    void remove(const QUuid &id);

    /* Whether a copy preset would be refused: its destination is one of
     * its folder sources or lies inside one. */
    static bool destinationInsideSource(const CopyPreset &preset);

signals:
    void presetsChanged();

private:
    /* hands the list to presetModel_, then says presetsChanged */
    void publish();

    SettingsStore &defaults_;
    QList<CopyPreset> presets_;
    QList<QJsonValue> unreadable_;
    ItemListModel presetModel_;
};

/*
 * The decision of the presets' schedule. The candidates are the presets
 * with onPlug or daily on; each check is told whether a preset's
 * destination is reachable now and answers the preset to start, if any:
 *   - with onPlug, a reachable candidate that was not among the reachable
 *     candidates of the previous check (its drive has just appeared, or
 *     it has just become a candidate);
 *   - with daily, a reachable candidate that has not run on today's
 *     (local) date.
 * The first in list order wins; the others wait for a later check, where
 * only the daily rule can start them.
 *
 * No candidate: the remembered set becomes empty. While busy (a tool
 * runs) nothing is looked at and the remembered set stays, so a drive
 * plugged in during a run is judged against the state before it. The
 * first check that looks only remembers.
 */
class PresetSchedule {
public:
    std::optional<QUuid> check(const QList<CopyPreset> &presets,
                               const std::function<bool(const CopyPreset &)> &reachable, const QDateTime &now,
                               bool busy);
    /* The reachable candidates of the last check that looked. */
    const std::optional<QSet<QUuid>> &reachable() const { return reachable_; }

private:
    std::optional<QSet<QUuid>> reachable_;
};

#endif
