/*
 * tool_qml_vault.cpp -- the vault tool as the vault pane calls it.
 *
 * The lock and unlock runs are VaultRuns'; the controller follows them
 * like the copy and sync runs, so the tools window shows them like any
 * other run and the stop button reaches the run's own stop token.
 *
 * A saved password is read only after the user has authenticated
 * (loadVaultPassword asks first); both steps may block, so they run on a
 * worker thread and the answer comes back as a queued signal. The user is
 * asked only for a vault marked in "vaultPasswordSaved": the password store
 * cannot tell whether it holds an item without reading it.
 */
#include "tool_center.h"

#include "copy_runs.h"
#include "secret_store.h"
#include "texts.h"
#include "tools/inspect_runs.h"
#include "user_presence.h"
#include "vault_format.h"
#include "vault_passwords.h"
#include "vault_runs.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QThread>
#include <QUrl>

namespace {

QString localPath(const QString &pathOrUrl)
{
    if (pathOrUrl.startsWith(QLatin1String("file:")))
        return QUrl(pathOrUrl).toLocalFile();
    return pathOrUrl;
}

QString tr3(const char *en, const char *fr, const char *es)
{
    return QString::fromUtf8(pickText(en, fr, es));
}

/* The path with its existing part resolved through links, so that two
 * spellings of one folder compare equal; the part not yet there (the
 * vault file itself) is appended as it is written. */
QString resolvedPath(const QString &path)
{
    QFileInfo info(QDir::cleanPath(path));
    QString canonical = info.canonicalFilePath();
    if (!canonical.isEmpty())
        return canonical;
    QString parent = info.absolutePath();
    if (parent == info.absoluteFilePath())
        return parent;
    return QDir::cleanPath(resolvedPath(parent) + QLatin1Char('/') + info.fileName());
}

} // namespace

void ToolCenter::setFileManager(FileManager *files)
{
    fileManager_ = files;
    inspect_->setFileManager(files);
    if (vaultRuns_)
        vaultRuns_->files = files;
}

void ToolCenter::setNotifier(DesktopNotifier *notices)
{
    notices_ = notices;
    copyRuns_->notices = notices;
    if (vaultRuns_)
        vaultRuns_->notices = notices;
}

VaultRuns *ToolCenter::vaultRuns()
{
    if (vaultRuns_)
        return vaultRuns_;
    vaultRuns_ = new VaultRuns(clock_, this);
    VaultRuns *v = vaultRuns_;
    v->files = fileManager_;
    v->notices = notices_;
    v->joinSet(runSet_);
    v->otherToolRunning = [this] { return activeTool().has_value(); };
    followRun(v);
    return v;
}

bool ToolCenter::vaultInsideItems(const QString &vault, const QStringList &items)
{
    const QString file = resolvedPath(localPath(vault));
    for (const QString &item : items) {
        const QString root = resolvedPath(localPath(item));
        if (file == root || file.startsWith(root.endsWith(QLatin1Char('/')) ? root : root + QLatin1Char('/')))
            return true;
    }
    return false;
}

QCoro::Task<> ToolCenter::lockVault(QStringList items, QString vault, QString name, QString password,
                                    bool savePassword, bool trashOriginals)
{
    if (activeTool() || items.isEmpty() || password.isEmpty())
        co_return;
    for (QString &item : items)
        item = localPath(item);
    vault = localPath(vault);
    if (vaultInsideItems(vault, items)) {
        setOutcome(ToolOutcome{ToolOutcome::failure,
                               tr3("The vault cannot be saved inside a file or folder it locks. Choose another place.",
                                   "Le coffre ne peut pas être enregistré dans un fichier ou dossier qu’il verrouille. "
                                   "Choisissez un autre endroit.",
                                   "La bóveda no se puede guardar dentro de un archivo o carpeta que cifra. "
                                   "Elija otro lugar.")});
        co_return;
    }
    VaultRuns *v = vaultRuns();
    if (vaultSecrets_)
        v->store = vaultSecrets_;
    v->defaults = vaultDefaults_;
    co_await v->lockVault(items, vault, name, password, savePassword, trashOriginals);
}

QCoro::Task<> ToolCenter::unlockVault(QString vault, QString password, QString destination)
{
    if (activeTool() || password.isEmpty())
        co_return;
    co_await vaultRuns()->unlockVault(localPath(vault), password, localPath(destination));
}

void ToolCenter::startLockVault(const QStringList &items, const QString &vault, const QString &name,
                                const QString &password, bool savePassword, bool trashOriginals)
{
    QPointer<ToolCenter> self(this);
    [](QPointer<ToolCenter> self, QStringList items, QString vault, QString name, QString password, bool save,
       bool trash) -> QCoro::Task<> {
        co_await self->lockVault(items, vault, name, password, save, trash);
        if (self)
            emit self->vaultLockEnded(self->toolOutcome() && self->toolOutcome()->kind == ToolOutcome::success);
    }(self, items, vault, name, password, savePassword, trashOriginals);
}

void ToolCenter::startUnlockVault(const QString &vault, const QString &password, const QString &destination)
{
    unlockVault(vault, password, destination);
}

QVariantMap ToolCenter::vaultHeaderOf(const QString &vault) const
{
    const QString path = localPath(vault);
    std::optional<VaultHeader> header = VaultEngine::readHeader(path.toStdString());
    return {{QStringLiteral("readable"), header.has_value()},
            {QStringLiteral("name"), header ? header->name : QString()},
            {QStringLiteral("path"), path},
            {QStringLiteral("passwordSaved"), header && vaultDefaults_ &&
                                                           vaultPasswordSaved(*vaultDefaults_, header->vaultID)}};
}

void ToolCenter::fetchSavedVaultPassword(const QString &vault)
{
    const QString path = QDir::cleanPath(localPath(vault));
    std::optional<VaultHeader> header = VaultEngine::readHeader(path.toStdString());
    if (!header || !vaultDefaults_ || !vaultPasswordSaved(*vaultDefaults_, header->vaultID))
        return;
    const QString reason = tr3("use the saved password of \u201c", "utiliser le mot de passe enregistré de « ",
                               "usar la contraseña guardada de \u201c") +
                           header->name + tr3("\u201d", " »", "\u201d");
    UserPresence *presence = vaultPresence_ ? vaultPresence_ : &UserPresence::shared();
    SecretStore *secrets = vaultSecrets_ ? vaultSecrets_ : &SecretStore::shared();
    QPointer<ToolCenter> self(this);
    QThread *worker = QThread::create([self, path, header = *header, reason, presence, secrets] {
        bool nothingSaved = false;
        std::optional<QString> password = loadVaultPassword(header, reason, *presence, *secrets, &nothingSaved);
        if (nothingSaved) {
            /* removed from the password manager since: ask no more */
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [self, id = header.vaultID] {
                    if (self && self->vaultDefaults_)
                        setVaultPasswordSaved(*self->vaultDefaults_, id, false);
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
    connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    worker->start();
}

int ToolCenter::vaultPasswordStrength(const QString &password) const
{
    return passwordStrength(password);
}

QString ToolCenter::suggestVaultPassword() const
{
    return generateVaultPassword();
}

QString ToolCenter::standardizedPath(const QString &pathOrUrl) const
{
    QString path = localPath(pathOrUrl);
    return path.isEmpty() ? path : QDir::cleanPath(path);
}

bool ToolCenter::isFolder(const QString &pathOrUrl) const
{
    return QFileInfo(localPath(pathOrUrl)).isDir();
}
