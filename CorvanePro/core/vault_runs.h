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
 * goes); the tools controller follows it into its own and offers this
 * object to the views as `tools.vault`. `otherToolRunning` lets the owner
 * refuse a run while another tool works.
 *
 * The pane's two tabs each have their own outcome: `mode` is the tab the
 * pane shows ("lock" or "unlock"; a run starts on its own), a run's outcome
 * is kept for the tab that ran it, and the published outcome is the shown
 * tab's (none when that tab has not run). forgetOutcomes() drops both
 * (another tool was picked).
 *
 * The vault pane calls this object: the starts of a lock and an unlock,
 * a vault file's header, the saved password, the strength of a password
 * and a suggested one, and the vault file handed over by the main window
 * (pendingVault). Paths come as paths or local file URLs.
 *
 * A saved password is read only after the user has authenticated
 * (loadVaultPassword asks first); both steps may block, so they run on a
 * worker thread and the answer comes back as a queued signal. The user is
 * asked only for a vault marked in "vaultPasswordSaved": the password store
 * cannot tell whether it holds an item without reading it.
 *
 * A password is handed to the engine and the password store only, and a
 * saved one goes back to the unlock form as savedVaultPassword's argument:
 * it is never kept in a field nor put into a published text.
 */
#ifndef CORVANE_VAULT_RUNS_H
#define CORVANE_VAULT_RUNS_H

#include "copy_job.h"
#include "tool_run.h"
#include "vault_engine.h"

#include <QDateTime>
#include <QObject>
#include <QStringList>
#include <QUrl>
#include <QVariant>
#include <QVariantMap>
#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

class AppClock;
class DesktopNotifier;
class FileManager;
class SecretStore;
class SettingsStore;
class UserPresence;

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
    /* The tab the vault pane shows: "lock" or "unlock". */
    Q_PROPERTY(QString mode READ mode WRITE setMode NOTIFY modeChanged)
    /* The vault file the unlock form is to open; empty for none. */
    Q_PROPERTY(QUrl pendingVault READ pendingVault WRITE setPendingVault NOTIFY pendingVaultChanged)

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
    QString mode() const { return mode_; }
    void setMode(const QString &mode);
    void forgetOutcomes();
    QUrl pendingVault() const { return pendingVault_; }
    void setPendingVault(const QUrl &url);

    /* Wiring for the owner and for tests. */
    std::function<bool()> otherToolRunning;                  /* refuse while true */
    /* where an unlocked folder is shown and the originals go to the Trash;
     * none: nothing is shown, nothing moved */
    FileManager *files = nullptr;
    DesktopNotifier *notices = nullptr;                      /* where a lock's end is told; none: not told */
    SecretStore *store = nullptr;                            /* default: SecretStore::shared() */
    UserPresence *presence = nullptr;                        /* default: UserPresence::shared() */
    /* Where the vaults with a saved password are marked (vaultPasswordSaved);
     * none: no mark is kept, and no saved password is looked up. */
    SettingsStore *defaults = nullptr;
    /* Tests: called on the run's thread before the engine starts. */
    std::function<void()> beforeEngine;

    /* A lock whose vault file would lie in (or be) one of its items is
     * refused with a failure outcome. */
    QCoro::Task<> lockVault(QStringList items, QString vault, QString name, QString password, bool savePassword,
                            bool trashOriginals);
    QCoro::Task<> unlockVault(QString vault, QString password, QString destination);
    /* Each returns at once; vaultLockEnded follows the lock. */
    Q_INVOKABLE void startLockVault(const QStringList &items, const QString &vault, const QString &name,
                                    const QString &password, bool savePassword, bool trashOriginals);
    Q_INVOKABLE void startUnlockVault(const QString &vault, const QString &password, const QString &destination);
    /* The header of a vault file: readable, name, path (the file's path),
     * passwordSaved (a lock here saved its password, as far as known). */
    Q_INVOKABLE QVariantMap vaultHeaderOf(const QString &vault) const;
    /* For a vault whose password was saved, asks the user to authenticate
     * and only then reads the password; savedVaultPassword follows only
     * when both succeeded. Nothing is asked for another vault. When the
     * store turns out to hold nothing for it, the vault is no longer
     * marked as saved. */
    Q_INVOKABLE void fetchSavedVaultPassword(const QString &vault);
    Q_INVOKABLE int vaultPasswordStrength(const QString &password) const;
    Q_INVOKABLE QString suggestVaultPassword() const;
    /* A path or local file URL as a path with "." and ".." reduced. */
    Q_INVOKABLE QString standardizedPath(const QString &pathOrUrl) const;
    Q_INVOKABLE bool isFolder(const QString &pathOrUrl) const;
    /* The vault file lies in (or is) one of the items, links resolved. */
    static bool vaultInsideItems(const QString &vault, const QStringList &items);

    /* The stop action. */
    Q_INVOKABLE void stopJob();
    /* One progress report, on the object's thread. */
    void applyVaultProgress(const VaultProgress &report, bool locking);

    /* "59 s", "2 min 5 s". */
    static QString elapsedText(const QDateTime &start, const QDateTime &now);

signals:
    void modeChanged();
    void savePasswordChanged();
    void pendingVaultChanged();
    void vaultLockEnded(bool success);
    void savedVaultPassword(const QString &vault, const QString &password);

private:
    VaultEngine::Progress progressClosure(bool locking);
    /* The outcome just published belongs to tab; shown only while it is the pane's. */
    void keepOutcome(const QString &tab);

    AppClock &clock_;
    bool savePassword_ = false;
    QUrl pendingVault_;
    QString mode_ = QStringLiteral("lock");
    std::optional<ToolOutcome> lockOutcome_, unlockOutcome_;
};

#endif
