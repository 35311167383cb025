/*
 * app_model_views.cpp -- the small operations the drive views call that are
 * not drive actions: the BitLocker prompt, dismissing a problem, the file
 * manager, remembered BitLocker secrets and the BitLocker write permission.
 */
#include "app_model.h"

#include "bitlocker_unlock.h"
#include "detach.h"
#include "write_gate.h"

#include <QPointer>

namespace {
/* Starts a coroutine nobody waits for; it runs to its end on its own. */
} // namespace

// An empty name closes the prompt. A name that matches no drive does nothing, so a prompt already
// open stays.
void AppModel::promptBitLocker(const QString &bsdName)
{
    if (bsdName.isEmpty()) {
        setBitLockerPrompt(std::nullopt);
        return;
    }
    if (std::optional<Drive> d = driveForBSDName(bsdName))
        setBitLockerPrompt(std::move(d));
}

void AppModel::dismissProblem(const QString &bsdName)
{
    // The problem is cleared first, so that the refresh rebuilds the drives without it.
    work_.clearProblem(bsdName);
    refreshDrives();
}

void AppModel::showInFileManager(const QString &bsdName)
{
    std::optional<Drive> d = driveForBSDName(bsdName);
    if (!services_.files || !d || !d->info.mountPath || d->info.mountPath->isEmpty())
        return;
    /* the folder itself, opened, rather than its parent with it selected */
    services_.files->showFolders({*d->info.mountPath});
}

QString AppModel::formatRecoveryKey(const QString &text) const
{
    // The leading "::" picks the free function; without it the member would call itself. Text that
    // gives no key comes back as an empty string.
    return ::formatRecoveryKey(text).value_or(QString());
}

bool AppModel::bitLockerRemembered(const QString &volumeKey) const
{
    // Read from the defaults on each call, so a key remembered or forgotten meanwhile is seen.
    const QStringList names = settings_.defaults().value(QLatin1String(kBitLockerRememberedKey)).toStringList();
    return !volumeKey.isEmpty() && names.contains(volumeKey);
}

void AppModel::rememberBitLockerKey(const QString &secret, bool isRecoveryKey, const QString &volumeKey)
{
    SecretStore &store = services_.secrets ? *services_.secrets : SecretStore::shared();
    // The lambda captures nothing on purpose: parameters are kept in the coroutine's frame, while
    // captures would vanish with the lambda object when this method returns. The store and the
    // defaults go in by reference and must outlive the wait.
    auto run = [](QPointer<AppModel> model, SecretStore &store, SettingsStore &defaults, QString secret,
                  bool isRecoveryKey, QString volumeKey) -> QCoro::Task<> {
        // An empty secret or key stops here without touching the store, and is still reported, as
        // not kept.
        const bool kept = !secret.isEmpty() && !volumeKey.isEmpty() &&
                          co_await ::rememberBitLockerKeyAsync(store, defaults, secret, isRecoveryKey, volumeKey);
        // The model may be destroyed during the wait; the QPointer is then null and no signal is
        // sent.
        if (model)
            emit model->bitLockerKeyRemembered(volumeKey, kept);
    };
    detach(run(this, store, settings_.defaults(), secret, isRecoveryKey, volumeKey));
}

void AppModel::forgetBitLockerKey(const QString &volumeKey)
{
    if (volumeKey.isEmpty())
        return;
    SecretStore &store = services_.secrets ? *services_.secrets : SecretStore::shared();
    ::forgetBitLockerKey(store, settings_.defaults(), volumeKey);
}

void AppModel::recallBitLockerKey(const QString &volumeKey)
{
    SecretStore &store = services_.secrets ? *services_.secrets : SecretStore::shared();
    UserPresence &presence = services_.presence ? *services_.presence : UserPresence::shared();
    // Follows the pattern of rememberBitLockerKey(): no captures, a guarded model and the result
    // by signal.
    auto run = [](QPointer<AppModel> model, UserPresence &presence, SecretStore &store,
                  QString volumeKey) -> QCoro::Task<> {
        std::optional<RecalledSecret> got;
        if (!volumeKey.isEmpty())
            got = co_await ::recallBitLockerKeyAsync(presence, store, volumeKey, bitLockerRecallReason());
        if (!model)
            co_return;
        // Sent for an empty key and a failed recall too, with an invalid value, so a waiting view
        // gets an answer.
        emit model->bitLockerKeyRecalled(
            volumeKey, got ? QVariant(QVariantMap{{QStringLiteral("secret"), got->secret},
                                                  {QStringLiteral("isRecoveryKey"), got->isRecoveryKey}})
                           : QVariant());
    };
    detach(run(this, presence, store, volumeKey));
}

bool AppModel::bitLockerWriteAllowed() const
{
    // Loaded from the gate on each call; a permission that was never set counts as not allowed.
    return loadWriteGate(services_.gate).bitLockerWrite.value_or(false);
}

bool AppModel::setBitLockerWriteAllowed(bool allowed)
{
    return setBitLockerWrite(services_.gate, allowed);
}
