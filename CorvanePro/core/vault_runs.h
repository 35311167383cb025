/*
 * vault_runs.h -- the vault tool: one lock or unlock run at a time, its
 * published stage, detail and progress, and one outcome sentence at the
 * end.
 *
 * A run starts the engine (vault_engine.h) on a thread of its own with a
 * new CopyJob as stop token; the engine's progress reports come back to
 * the object's thread as queued calls that hold the object weakly, so a
 * report that arrives after the object is gone is dropped. stopJob() sets
 * the job's flag and the stage "Stopping…"; later reports leave that stage
 * alone. After a lock, the password can be saved in the desktop's password
 * store and the originals moved to the Trash; after an unlock, the new
 * folder is shown in the file manager.
 *
 * The run's state is a ToolRun's (`running` is "encrypt" while a vault run
 * goes); the tools controller follows it into its own. `otherToolRunning`
 * lets the owner refuse a run while another tool works.
 *
 * The password is handed to the engine and the password store only: it is
 * never kept in a field nor put into a published text.
 */
#ifndef CORVANE_VAULT_RUNS_H
#define CORVANE_VAULT_RUNS_H

#include "copy_job.h"
#include "tool_run.h"
#include "vault_engine.h"

#include <QDateTime>
#include <QObject>
#include <QStringList>
#include <QVariant>
#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

class AppClock;
class DesktopNotifier;
class FileManager;
class SecretStore;
class SettingsStore;

class VaultRuns : public ToolRun {
    Q_OBJECT
    Q_PROPERTY(QString running READ running NOTIFY runningChanged)
    Q_PROPERTY(QVariant progress READ progressValue NOTIFY progressChanged)
    Q_PROPERTY(QString stage READ stage NOTIFY stageChanged)
    Q_PROPERTY(QString detail READ detail NOTIFY detailChanged)
    Q_PROPERTY(bool hasOutcome READ hasOutcome NOTIFY outcomeChanged)
    Q_PROPERTY(bool outcomeSuccess READ outcomeSuccess NOTIFY outcomeChanged)
    Q_PROPERTY(QString outcomeText READ outcomeText NOTIFY outcomeChanged)
    /* The vault pane's "Save password" choice: off until the user turns it on. */
    Q_PROPERTY(bool savePassword READ savePassword WRITE setSavePassword NOTIFY savePasswordChanged)

public:
    explicit VaultRuns(AppClock &clock, QObject *parent = nullptr);

    QString running() const { return activeTool() ? rawValue(*activeTool()) : QString(); }
    std::optional<double> progress() const { return fraction(); }
    QVariant progressValue() const { return fractionValue(); }
    const std::optional<ToolOutcome> &outcome() const { return toolOutcome(); }
    bool hasOutcome() const { return outcome().has_value(); }
    bool outcomeSuccess() const { return outcome() && outcome()->kind == ToolOutcome::success; }
    QString outcomeText() const { return outcome() ? outcome()->text : QString(); }
    bool savePassword() const { return savePassword_; }
    void setSavePassword(bool on);

    /* Wiring for the owner and for tests. */
    std::function<bool()> otherToolRunning;                  /* refuse while true */
    /* where an unlocked folder is shown and the originals go to the Trash;
     * none: nothing is shown, nothing moved */
    FileManager *files = nullptr;
    DesktopNotifier *notices = nullptr;                      /* where a lock's end is told; none: not told */
    SecretStore *store = nullptr;                            /* default: SecretStore::shared() */
    /* Where a saved password is marked (vaultPasswordSaved); none: not marked. */
    SettingsStore *defaults = nullptr;
    /* Tests: called on the run's thread before the engine starts. */
    std::function<void()> beforeEngine;

    QCoro::Task<> lockVault(QStringList items, QString vault, QString name, QString password, bool savePassword,
                            bool trashOriginals);
    QCoro::Task<> unlockVault(QString vault, QString password, QString destination);

    /* The stop action. */
    Q_INVOKABLE void stopJob();
    /* One progress report, on the object's thread. */
    void applyVaultProgress(const VaultProgress &report, bool locking);

    /* "59 s", "2 min 5 s". */
    static QString elapsedText(const QDateTime &start, const QDateTime &now);

signals:
    void savePasswordChanged();

private:
    VaultEngine::Progress progressClosure(bool locking);

    AppClock &clock_;
    bool savePassword_ = false;
};

#endif
