/*
 * app_model_views.cpp -- the small operations the drive views call that are
 * not drive actions: the BitLocker prompt, dismissing a problem, the file
 * manager, remembered BitLocker secrets and the BitLocker write permission.
 */
#include "app_model.h"

#include "bitlocker_unlock.h"
#include "write_gate.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QUrl>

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
    problems_.remove(bsdName);
    refreshDrives();
}

void AppModel::showInFileManager(const QString &bsdName)
{
    std::optional<Drive> d = driveForBSDName(bsdName);
    if (!d || !d->info.mountPath || d->info.mountPath->isEmpty())
        return;
    /* the folder itself, opened, rather than its parent with it selected */
    QDBusMessage m = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.FileManager1"),
                                                    QStringLiteral("/org/freedesktop/FileManager1"),
                                                    QStringLiteral("org.freedesktop.FileManager1"),
                                                    QStringLiteral("ShowFolders"));
    m << QStringList{QUrl::fromLocalFile(*d->info.mountPath).toString()} << QString();
    QDBusConnection::sessionBus().call(m, QDBus::NoBlock);
}

QString AppModel::formatRecoveryKey(const QString &text) const
{
    return ::formatRecoveryKey(text).value_or(QString());
}

bool AppModel::bitLockerRemembered(const QString &volumeKey) const
{
    const QStringList names = settings_.defaults().value(QLatin1String(kBitLockerRememberedKey)).toStringList();
    return !volumeKey.isEmpty() && names.contains(volumeKey);
}

bool AppModel::rememberBitLockerKey(const QString &secret, bool isRecoveryKey, const QString &volumeKey)
{
    if (secret.isEmpty() || volumeKey.isEmpty())
        return false;
    SecretStore &store = services_.secrets ? *services_.secrets : SecretStore::shared();
    return ::rememberBitLockerKey(store, settings_.defaults(), secret, isRecoveryKey, volumeKey);
}

void AppModel::forgetBitLockerKey(const QString &volumeKey)
{
    if (volumeKey.isEmpty())
        return;
    SecretStore &store = services_.secrets ? *services_.secrets : SecretStore::shared();
    ::forgetBitLockerKey(store, settings_.defaults(), volumeKey);
}

QVariant AppModel::recallBitLockerKey(const QString &volumeKey)
{
    if (volumeKey.isEmpty())
        return QVariant();
    SecretStore &store = services_.secrets ? *services_.secrets : SecretStore::shared();
    UserPresence &presence = services_.presence ? *services_.presence : UserPresence::shared();
    std::optional<RecalledSecret> got = ::recallBitLockerKey(presence, store, volumeKey, bitLockerRecallReason());
    if (!got)
        return QVariant();
    return QVariantMap{{QStringLiteral("secret"), got->secret}, {QStringLiteral("isRecoveryKey"), got->isRecoveryKey}};
}

bool AppModel::bitLockerWriteAllowed() const
{
    return loadWriteGate(services_.gate).bitLockerWrite.value_or(false);
}

bool AppModel::setBitLockerWriteAllowed(bool allowed)
{
    return setBitLockerWrite(services_.gate, allowed);
}
