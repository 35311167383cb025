/*
 * preset_runs.h -- the saved copy and sync presets as the application runs
 * them: on request, when their drive is plugged in, or once a day; the
 * copy pane's saving, flags and removal of presets; and the note the main
 * window and the tray show after a preset ran by itself.
 *
 * A preset's run goes through the copy runs (a copy preset, always as a
 * copy) or the two-way sync runs (a sync preset); the run's outcome is the
 * preset's. The schedule (PresetSchedule) picks at most one due preset per
 * check; the check comes every 30 s and twice on a change of the disk list
 * (at once and 3 s later). Every run is stamped with its lastRun, whatever
 * its end, so a daily preset that failed waits for the next day.
 *
 * PresetRuns runs nothing itself. It is a ToolRun of the shared set so that
 * no preset starts while another tool runs, and so that the failure of a
 * preset whose folders cannot be found shows in the tools window as any
 * refusal does.
 *
 * Bookmarks are paths here, so a bookmark "resolves" when its path exists.
 * Time comes from the injected clock; everything runs on the main thread.
 */
#ifndef CORVANE_PRESET_RUNS_H
#define CORVANE_PRESET_RUNS_H

#include "copy_presets.h"
#include "tool_run.h"

#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <QVariant>
#include <QVariantMap>
#include <QCoro/QCoroTask>

#include <optional>

class AppClock;
class CopyRuns;
class QTimer;
class SyncRuns;

class PresetRuns : public ToolRun {
    Q_OBJECT
    /* The saved presets (a PresetStore), set once by the shell before any
     * view is made. */
    Q_PROPERTY(QObject *presetStore READ presetStoreObject CONSTANT)
    /* To QML: the note as a map (id, name, text, ok, title), or null. */
    Q_PROPERTY(QVariant autoRunNote READ autoRunNoteValue NOTIFY autoRunNoteChanged)

public:
    /* The note the main window and the tray show after a preset ran by
     * itself, or a drive note of the application core. Every note has a
     * new id, so the same text twice still counts as a new note. */
    struct AutoRunNote {
        QUuid id;
        QString name;
        QString text;
        bool ok = false;
        std::optional<QString> title;
        bool operator==(const AutoRunNote &) const = default;
    };

    PresetRuns(CopyRuns &copy, AppClock &clock, QObject *parent = nullptr);

    /* The saved presets the schedule and runPreset read and stamp, and the
     * two-way sync that runs the sync presets; none: nothing is saved or
     * run, and sync presets do not run. Set once by the shell. */
    void setPresetStore(PresetStore *store) { presets_ = store; }
    PresetStore *presetStore() const { return presets_; }
    QObject *presetStoreObject() const;
    void setSyncRuns(SyncRuns *sync) { syncRuns_ = sync; }

    /* ---- runs and the schedule ---- */
    /* Starts the 30 s schedule timer; its first tick comes 30 s later. */
    void startSchedule();
    /* Runs one preset (copy presets always as a copy), then stamps its
     * lastRun. Does nothing while a tool runs. */
    QCoro::Task<> runPreset(CopyPreset preset);
    /* The copy pane's run-now action. */
    Q_INVOKABLE void runPresetNow(const QString &id);
    /* Records which candidates' destinations are reachable and starts at
     * most one due preset; publishes a note when it ran one. */
    QCoro::Task<> checkSchedule();
    /* The timer's action, and the action on "ca.tevo.corvane.disksChanged"
     * (a check at once and another 3 s after it). */
    void scheduleTick();
    void disksChangedTask();
    /* The candidates whose destination was reachable at the last check
     * that looked; none before the first. */
    std::optional<QSet<QUuid>> reachablePresets() const { return schedule_.reachable(); }

    /* ---- what the copy pane calls ---- */
    /* Saves the copy form's selection as a preset; sources that are gone
     * are left out. Answers the new id, or "" when nothing was saved (an
     * empty name, no destination, no source left, or a destination inside
     * a source). */
    Q_INVOKABLE QString saveCopyPreset(const QString &name, const QStringList &sources, const QString &destination,
                                       const QString &policy, bool verify, bool keepStructure);
    /* Saves the sync pair as a preset and hands it the pair's state file
     * (the one of currentKey); a reviewed plan of that pair and key is
     * bound to the new preset's key. Answers the new id, or "". */
    Q_INVOKABLE QString saveSyncPreset(const QString &name, const QString &folderA, const QString &folderB,
                                       bool verify, const QString &currentKey);
    /* flag "onPlug" or "daily"; false when no preset has the id. */
    Q_INVOKABLE bool setPresetFlag(const QString &id, const QString &flag, bool on);
    Q_INVOKABLE void removePreset(const QString &id);

    /* ---- the auto-run note ---- */
    /* A drive note's user info ("name", "text", "ok", "title") into
     * autoRunNote; values of the wrong kind count as absent. */
    void showDriveNote(const QVariantMap &userInfo);
    /* A note about a drive becomes the auto-run note, under a new id. */
    void receiveDriveNote(const QString &name, const QString &text, bool ok, const QString &title);
    std::optional<AutoRunNote> autoRunNote() const { return autoRunNote_; }
    QVariantMap autoRunNoteMap() const;
    QVariant autoRunNoteValue() const { return autoRunNote_ ? QVariant(autoRunNoteMap()) : QVariant(); }
    Q_INVOKABLE void clearAutoRunNote() { setAutoRunNote(std::nullopt); }
    /* Clears the note only while it is still the one with this id. */
    Q_INVOKABLE void expireAutoRunNote(const QString &id);

Q_SIGNALS:
    void autoRunNoteChanged();

private:
    void setAutoRunNote(std::optional<AutoRunNote> note);
    /* runPreset's work; answers the outcome the run ended with (none when
     * it did not start or ended without one). */
    QCoro::Task<std::optional<ToolOutcome>> runPresetFor(CopyPreset preset);

    CopyRuns &copy_;
    AppClock &clock_;
    PresetStore *presets_ = nullptr;
    SyncRuns *syncRuns_ = nullptr;
    PresetSchedule schedule_;
    QTimer *scheduleTimer_ = nullptr;
    std::optional<AutoRunNote> autoRunNote_;
};

#endif
