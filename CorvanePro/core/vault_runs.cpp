/*
 * vault_runs.cpp -- lock and unlock runs of the vault tool, and what the
 * vault pane asks of it.
 */
#include "vault_runs.h"

#include "app_clock.h"
#include "file_manager.h"
#include "notifications.h"
#include "secret_store.h"
#include "texts.h"
#include "user_presence.h"
#include "vault_passwords.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QThread>
#include <QCoro/QCoroThread>

#include <exception>
#include <system_error>

namespace {

/* This file's texts; French and Spanish in the catalogue under "VaultRuns". */
struct VaultRunsText {
    Q_DECLARE_TR_FUNCTIONS(VaultRuns)
};

QString localPath(const QString &pathOrUrl)
{
    if (pathOrUrl.startsWith(QLatin1String("file:")))
        return QUrl(pathOrUrl).toLocalFile();
    return pathOrUrl;
}

/* The path with its existing part resolved through links, so that two
 * spellings of one folder compare equal; the part not yet there (the
 * vault file itself) is appended as it is written. */
QString resolvedPath(const QString &path)
{
    QFileInfo info(QDir::cleanPath(path));
    // canonicalFilePath is empty for a path that does not exist, which sends the missing part on
    // to the steps below.
    QString canonical = info.canonicalFilePath();
    if (!canonical.isEmpty())
        return canonical;
    QString parent = info.absolutePath();
    // A path that is its own parent ends the recursion.
    if (parent == info.absoluteFilePath())
        return parent;
    // With /link pointing to /data and no folder "new" yet, /link/new/v resolves to /data/new/v.
    // cleanPath also removes the double slash that appears when the parent is the root.
    return QDir::cleanPath(resolvedPath(parent) + QLatin1Char('/') + info.fileName());
}

QString bytesText(int64_t bytes)
{
    return QString::fromStdString(byteCountText(bytes));
}

/* Overwrites the characters of a password copy held only here. */
void wipe(QString &s)
{
    // QString shares its buffer between copies. On a shared one, data() would first make a private
    // copy and zero that instead, so only an unshared buffer is overwritten; a shared one is just
    // let go.
    if (s.isDetached() && !s.isEmpty())
        std::fill(s.data(), s.data() + s.size(), QChar(u'\0'));
    s.clear();
}

/* The text of a failed run. */
QString failureText(const std::exception_ptr &error)
{
    // Rethrowing lets the catch clauses choose by type. VaultError must come before
    // std::exception, its base: its what() holds only the raw detail, which is empty for a wrong
    // password, while message() is the sentence for the user.
    try {
        std::rethrow_exception(error);
    } catch (const VaultError &e) {
        return QString::fromStdString(e.message());
    } catch (const std::system_error &e) {
        return QString::fromLocal8Bit(e.what());
    } catch (const std::exception &e) {
        return QString::fromLocal8Bit(e.what());
    } catch (...) {
    }
    return QStringLiteral("–");
}

/* Runs work on a thread of its own and waits for it without blocking the
 * caller's event loop. */
QCoro::Task<> runDetached(std::function<void()> work)
{
    // The coroutine frame owns the thread object until the wait is over. An exception leaving work
    // would not reach the awaiting coroutine, so the callers catch engine errors inside it and
    // carry them out in an exception_ptr.
    std::unique_ptr<QThread> thread(QThread::create(std::move(work)));
    thread->start(QThread::HighPriority);
    co_await qCoro(thread.get()).waitForFinished();
}

} // namespace

VaultRuns::VaultRuns(AppClock &clock, QObject *parent) : ToolRun(parent), clock_(clock) {}

void VaultRuns::setSavePassword(bool on)
{
    if (savePassword_ == on)
        return;
    savePassword_ = on;
    emit savePasswordChanged();
}

void VaultRuns::setPendingVault(const QUrl &url)
{
    if (url == pendingVault_)
        return;
    pendingVault_ = url;
    emit pendingVaultChanged();
}

void VaultRuns::stopJob()
{
    stopRun();
}

void VaultRuns::applyVaultProgress(const VaultProgress &report, bool locking)
{
    // Reports arrive through the event queue, so one may be delivered after the run has ended or
    // been stopped; both checks keep it from overwriting the newer state.
    if (activeTool() != ToolKind::encrypt)
        return;
    if (stopToken() && stopToken()->isStopped())
        return;
    // While encrypting, the text shows half of the total but the bar uses all of it, leaving the
    // second half for the check. With a total of 200 MB and 50 MB done, the text says 50 of 100 MB
    // and the bar stands at 0.25.
    if (report.verifying)
        setStage(VaultRunsText::tr("Checking the vault…"));
    else if (locking)
        setStage(VaultRunsText::tr("Encrypting · %1 of %2").arg(bytesText(report.done), bytesText(report.total / 2)));
    else
        setStage(VaultRunsText::tr("Decrypting…"));
    setDetail(report.current);
    // A total below 1 gives no value instead of a division by zero, and a count that runs past the
    // total is capped at 1.0.
    if (report.total >= 1)
        setProgressValue(std::min(1.0, double(report.done) / double(report.total)));
    else
        setProgressValue(std::nullopt);
}

VaultEngine::Progress VaultRuns::progressClosure(bool locking)
{
    // The engine calls the closure on the worker thread. It copies the report and posts it to the
    // application object, which outlives this one if the pane is closed during a run; the weak
    // pointer is tested only once the call is delivered.
    QPointer<VaultRuns> weak(this);
    return [weak, locking](const VaultProgress &report) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [weak, locking, report] {
                if (weak)
                    weak->applyVaultProgress(report, locking);
            },
            Qt::QueuedConnection);
    };
}

QString VaultRuns::elapsedText(const QDateTime &start, const QDateTime &now)
{
    // Part seconds are dropped and minutes are not turned into hours: 59999 ms gives "59 s", 125 s
    // gives "2 min 5 s" and 3725 s gives "62 min 5 s".
    qint64 s = start.msecsTo(now) / 1000;
    if (s < 60)
        return QString::number(s) + QStringLiteral(" s");
    return QString::number(s / 60) + QStringLiteral(" min ") + QString::number(s % 60) + QStringLiteral(" s");
}

// The arguments are taken by value because the coroutine frame must keep them across the wait. The
// engine and the password store work on a separate thread; settings, outcome, Trash and
// notification are handled after it, once the object is known to exist still.
QCoro::Task<> VaultRuns::lockVault(QStringList items, QString vault, QString name, QString password,
                                   bool savePassword, bool trashOriginals)
{
    // A call that cannot start returns without an outcome or a stage, but still wipes its copy of
    // the password.
    if (activeTool() || (otherToolRunning && otherToolRunning()) || items.isEmpty() || password.isEmpty()) {
        wipe(password);
        co_return;
    }
    // Comes before beginRun, because setMode brings up a tab's kept outcome only while no tool is
    // active.
    setMode(QStringLiteral("lock"));
    for (QString &item : items)
        item = localPath(item);
    vault = localPath(vault);
    // A vault inside a locked folder would be part of its own input, and moving the originals to
    // the Trash would take the vault along. The test runs before beginRun, so a refusal has no run
    // to reset.
    if (vaultInsideItems(vault, items)) {
        wipe(password);
        refuse(VaultRunsText::tr("The vault cannot be saved inside a file or folder it locks. Choose another place."));
        keepOutcome(QStringLiteral("lock"));
        co_return;
    }
    // This object may be destroyed while the coroutine waits. After the wait no member may be used
    // until self has been tested.
    QPointer<VaultRuns> self(this);
    beginRun(ToolKind::encrypt, VaultRunsText::tr("Preparing the key…"));
    setDetail(QString());
    auto job = std::make_shared<CopyJob>();
    setStopToken(job);
    const QDateTime start = clock_.now();
    auto progress = progressClosure(true);
    std::optional<VaultResult> result;
    std::exception_ptr error;
    bool saved = false;
    QUuid savedID;
    // The store and the hook are fetched before the wait, so the worker reads no members of this
    // object.
    SecretStore &secrets = store ? *store : SecretStore::shared();
    auto before = beforeEngine;
    // Capturing by reference works because these locals live in the coroutine frame, which stays
    // in place while suspended and does not touch them until the thread has finished.
    co_await runDetached([&] {
        if (before)
            before();
        try {
            result = VaultEngine::lock(items, vault, name, password, *job, progress);
        } catch (...) {
            // Returning here also skips the saving step, so a failed lock leaves no new password
            // in the store.
            error = std::current_exception();
            return;
        }
        /* the password store may block while it answers: not on the
         * caller's thread either */
        if (savePassword) {
            // The store item is named after the header's name and id, so the header is read back
            // from the vault just written. If it cannot be read, the password counts as not saved.
            auto header = VaultEngine::readHeader(vault.toStdString());
            saved = header && saveVaultPassword(password, *header, secrets);
            if (saved)
                savedID = header->vaultID;
        }
    });
    // Done before the test of self, so the copy is wiped even when the object is gone.
    wipe(password);
    if (!self)
        co_return;
    setStopToken(nullptr);
    // Marks the vault only when the store accepted the password. Without the mark, vaultHeaderOf
    // reports none saved and fetchSavedVaultPassword never asks the user.
    if (saved && defaults)
        setVaultPasswordSaved(*defaults, savedID, true);

    if (error) {
        setOutcome(ToolOutcome{ToolOutcome::failure, failureText(error)});
    } else {
        const QString fileName = QFileInfo(vault).fileName();
        QStringList sentences;
        sentences << VaultRunsText::tr("Locked %1 files (%2) in “%3”, then opened it again to check every byte.")
                         .arg(QString::number(result->files), bytesText(result->bytes), fileName);
        // A password that could not be saved does not turn the lock into a failure; the user is
        // told to keep it instead.
        if (savePassword)
            sentences << (saved ? VaultRunsText::tr("Password saved in your password manager.")
                                : VaultRunsText::tr("The password could not be saved: keep it somewhere safe."));
        // Reached only when the engine returned without an exception, so a failed or cancelled
        // lock leaves the originals where they are.
        if (trashOriginals) {
            int moved = 0;
            for (const QString &item : items) {
                // Without a file manager nothing is moved, and a refused move is not counted:
                // three items with one refusal report 2.
                bool ok = files && files->moveToTrash(item);
                moved += ok ? 1 : 0;
            }
            sentences << VaultRunsText::tr("%1 originals moved to the Trash.").arg(moved);
        }
        if (!result->skipped.isEmpty())
            sentences << VaultRunsText::tr("%1 links skipped.").arg(result->skipped.size());
        setOutcome(ToolOutcome{ToolOutcome::success, sentences.join(QLatin1Char(' '))});
        postNotification(notices, VaultRunsText::tr("Vault locked"),
                         fileName + QStringLiteral(" \u00b7 ") + elapsedText(start, clock_.now()));
    }
    // Has to follow setOutcome, since it files whatever toolOutcome() holds at that moment.
    keepOutcome(QStringLiteral("lock"));
    resetRun();
}

// Follows the same course as lockVault: own copies of the arguments, the engine on its own thread,
// the password wiped, then self tested before any member is used.
QCoro::Task<> VaultRuns::unlockVault(QString vault, QString password, QString destination)
{
    if (activeTool() || (otherToolRunning && otherToolRunning()) || password.isEmpty()) {
        wipe(password);
        co_return;
    }
    setMode(QStringLiteral("unlock"));
    vault = localPath(vault);
    destination = localPath(destination);
    QPointer<VaultRuns> self(this);
    beginRun(ToolKind::encrypt,
             VaultRunsText::tr("Checking the password…"));
    setDetail(QString());
    auto job = std::make_shared<CopyJob>();
    setStopToken(job);
    auto progress = progressClosure(false);
    std::optional<std::pair<QString, VaultResult>> result;
    std::exception_ptr error;
    auto before = beforeEngine;
    co_await runDetached([&] {
        if (before)
            before();
        try {
            // Gives the folder that was created along with the counts. Either result or error is
            // set when the thread ends, which is why result is read below without a test.
            result = VaultEngine::unlock(vault, password, destination, *job, progress);
        } catch (...) {
            error = std::current_exception();
        }
    });
    wipe(password);
    if (!self)
        co_return;
    setStopToken(nullptr);
    if (error) {
        setOutcome(ToolOutcome{ToolOutcome::failure, failureText(error)});
    } else {
        const auto &[folder, r] = *result;
        setOutcome(ToolOutcome{ToolOutcome::success, VaultRunsText::tr("Unlocked %1 files (%2) into “%3”. Every block was checked.")
                                                   .arg(QString::number(r.files), bytesText(r.bytes), QFileInfo(folder).fileName())});
        if (files)
            files->showItems({folder});
    }
    keepOutcome(QStringLiteral("unlock"));
    resetRun();
}

// Files the outcome under the tab that started the run, which need not be the tab now shown.
void VaultRuns::keepOutcome(const QString &tab)
{
    (tab == QLatin1String("lock") ? lockOutcome_ : unlockOutcome_) = toolOutcome();
    // The user may change tabs during a run. If a lock ends while "unlock" is shown, its outcome
    // waits in lockOutcome_ and the display returns to the last unlock outcome.
    if (tab != mode_)
        setOutcome(mode_ == QLatin1String("lock") ? lockOutcome_ : unlockOutcome_);
}

void VaultRuns::setMode(const QString &mode)
{
    // Any word other than "lock" and "unlock" is ignored, so the choices between the two outcomes
    // need no third case.
    if (mode_ == mode || (mode != QLatin1String("lock") && mode != QLatin1String("unlock")))
        return;
    mode_ = mode;
    emit modeChanged();
    // During a run only the mode changes; keepOutcome sorts out the display when the run ends.
    if (!activeTool())
        setOutcome(mode_ == QLatin1String("lock") ? lockOutcome_ : unlockOutcome_);
}

void VaultRuns::forgetOutcomes()
{
    lockOutcome_.reset();
    unlockOutcome_.reset();
    // A run in progress keeps its display and files a new outcome when it ends.
    if (!activeTool())
        setOutcome(std::nullopt);
}

/* ---- what the vault pane calls ---------------------------------------------------------- */

bool VaultRuns::vaultInsideItems(const QString &vault, const QStringList &items)
{
    const QString file = resolvedPath(localPath(vault));
    for (const QString &item : items) {
        const QString root = resolvedPath(localPath(item));
        // The slash is added so that only whole path pieces match: /data/a covers /data/a/v but
        // not /data/ab/v. The root folder already ends in one. Equality catches a vault that would
        // replace the item itself.
        if (file == root || file.startsWith(root.endsWith(QLatin1Char('/')) ? root : root + QLatin1Char('/')))
            return true;
    }
    return false;
}

void VaultRuns::startLockVault(const QStringList &items, const QString &vault, const QString &name,
                               const QString &password, bool savePassword, bool trashOriginals)
{
    QPointer<VaultRuns> self(this);
    // The lambda captures nothing and takes everything as parameters. Parameters are copied into
    // the coroutine frame, while captures would vanish with the temporary lambda at the first
    // suspension.
    [](QPointer<VaultRuns> self, QStringList items, QString vault, QString name, QString password, bool save,
       bool trash) -> QCoro::Task<> {
        co_await self->lockVault(items, vault, name, password, save, trash);
        // Tested again because the object may have been destroyed while the lock ran.
        if (self)
            emit self->vaultLockEnded(self->outcomeSuccess());
    }(self, items, vault, name, password, savePassword, trashOriginals);
}

void VaultRuns::startUnlockVault(const QString &vault, const QString &password, const QString &destination)
{
    // A QCoro task starts at once and runs on after its Task object is dropped, so the result need
    // not be kept.
    unlockVault(vault, password, destination);
}

QVariantMap VaultRuns::vaultHeaderOf(const QString &vault) const
{
    const QString path = localPath(vault);
    std::optional<VaultHeader> header = VaultEngine::readHeader(path.toStdString());
    // An unreadable vault still returns its path, with an empty name. passwordSaved comes from the
    // settings list alone, so filling in the pane never makes the user confirm their presence.
    return {{QStringLiteral("readable"), header.has_value()},
            {QStringLiteral("name"), header ? header->name : QString()},
            {QStringLiteral("path"), path},
            {QStringLiteral("passwordSaved"), header && defaults && vaultPasswordSaved(*defaults, header->vaultID)}};
}

// The answer comes as the savedVaultPassword signal. When the header cannot be read, the vault is
// not marked, the user declines or the store fails, no signal is sent.
void VaultRuns::fetchSavedVaultPassword(const QString &vault)
{
    // Cleaned the same way as in standardizedPath, so a receiver can compare the path in the
    // signal with the one it holds.
    const QString path = QDir::cleanPath(localPath(vault));
    std::optional<VaultHeader> header = VaultEngine::readHeader(path.toStdString());
    if (!header || !defaults || !vaultPasswordSaved(*defaults, header->vaultID))
        return;
    const QString reason = VaultRunsText::tr("use the saved password of “%1”").arg(header->name);
    UserPresence *asker = presence ? presence : &UserPresence::shared();
    SecretStore *secrets = store ? store : &SecretStore::shared();
    QPointer<VaultRuns> self(this);
    // Confirmation and lookup may wait for the user, so they run on a thread of their own. It gets
    // copies of the path and header, and self is tested only in the calls posted back.
    QThread *worker = QThread::create([self, path, header = *header, reason, asker, secrets] {
        bool nothingSaved = false;
        std::optional<QString> password = loadVaultPassword(header, reason, *asker, *secrets, &nothingSaved);
        if (nothingSaved) {
            /* removed from the password manager since: ask no more */
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [self, id = header.vaultID] {
                    if (self && self->defaults)
                        setVaultPasswordSaved(*self->defaults, id, false);
                },
                Qt::QueuedConnection);
        }
        if (!password)
            return;
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, path, password = *password] {
                if (self)
                    emit self->savedVaultPassword(path, password);
            },
            Qt::QueuedConnection);
    });
    // Connected before the start so that a quick finish is not missed. Nobody waits for this
    // thread; it deletes itself, even if this object is gone by then.
    connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    worker->start();
}

int VaultRuns::vaultPasswordStrength(const QString &password) const
{
    return passwordStrength(password);
}

QString VaultRuns::suggestVaultPassword() const
{
    return generateVaultPassword();
}

QString VaultRuns::standardizedPath(const QString &pathOrUrl) const
{
    QString path = localPath(pathOrUrl);
    return path.isEmpty() ? path : QDir::cleanPath(path);
}

bool VaultRuns::isFolder(const QString &pathOrUrl) const
{
    // True for a link to a folder as well, and false for a path that does not exist.
    return QFileInfo(localPath(pathOrUrl)).isDir();
}
