/*
 * app_shell.cpp -- single instance, vault hand-off and tray label rules.
 */
#include "app_shell.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocalSocket>
#include <QStandardPaths>

namespace {
// Size limit in bytes for one connection's message. readClient aborts a connection holding more
// than this and peeks at no more than this.
constexpr qint64 kMaxMessage = 64 * 1024;
constexpr int kConnectMs = 1000;
} // namespace

std::optional<QUrl> firstVaultUrl(const QList<QUrl> &urls)
{
    for (const QUrl &url : urls) {
        // Only the text after the last dot counts, in any case: "Work.CorvaneVault" matches,
        // "work.corvanevault.zip" does not.
        if (QFileInfo(url.path()).suffix().toLower() == QLatin1String(kVaultExtension))
            return url;
    }
    return std::nullopt;
}

QList<QUrl> argumentUrls(const QStringList &arguments, const QString &folder)
{
    QList<QUrl> urls;
    for (const QString &arg : arguments) {
        if (arg.isEmpty() || arg.startsWith(QLatin1Char('-')))
            continue;
        QUrl url(arg);
        if (url.isValid() && url.scheme().size() > 1) /* "C:" is not a scheme */
            urls << url;
        else
            urls << QUrl::fromLocalFile(QDir(folder).absoluteFilePath(arg));
    }
    return urls;
}

QStringList portableArguments(const QStringList &arguments, const QString &folder)
{
    QStringList out;
    // The full text carries a scheme, so argumentUrls in the receiving process keeps it as a URL
    // and that process's own folder no longer matters.
    for (const QUrl &url : argumentUrls(arguments, folder))
        out << url.toString(QUrl::FullyEncoded);
    return out;
}

QString menuBarSymbol(bool anyDriveNeedsAttention, int writableCount, int driveCount)
{
    // The order ranks the states: one drive needing attention hides that others are writable, and
    // a writable drive hides the plain "drives present" symbol.
    if (anyDriveNeedsAttention)
        return QStringLiteral("externaldrive.badge.exclamationmark");
    if (writableCount > 0)
        return QStringLiteral("externaldrive.fill.badge.checkmark");
    if (driveCount > 0)
        return QStringLiteral("externaldrive.fill");
    return QStringLiteral("externaldrive");
}

QString menuBarCountText(int mountedCount)
{
    return mountedCount >= 1 ? QString::number(mountedCount) : QString();
}

void VaultHandoff::openUrls(const QList<QUrl> &urls)
{
    std::optional<QUrl> vault = firstVaultUrl(urls);
    if (!vault)
        return;
    // The property signal is sent only for a different file, while openVaultRequested below is
    // sent each time, so opening the same file twice still reaches the view.
    if (pending_ != *vault) {
        pending_ = *vault;
        emit pendingVaultUrlChanged();
    }
    emit openVaultRequested(*vault);
}

QUrl VaultHandoff::takePendingVaultUrl()
{
    QUrl url = pending_;
    if (!pending_.isEmpty()) {
        pending_.clear();
        emit pendingVaultUrlChanged();
    }
    return url;
}

SingleInstance::SingleInstance(QString socketPath, QObject *parent) : QObject(parent), path_(std::move(socketPath))
{
    // Limits the socket to the same user. It takes effect when listen() creates the socket, so it
    // must be set before claim().
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    connect(&server_, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket *socket = server_.nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            // readClient runs both as bytes arrive and when the sender closes; its "done" property
            // keeps a message from being handled twice.
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readClient(socket); });
            connect(socket, &QLocalSocket::readChannelFinished, this, [this, socket] { readClient(socket); });
        }
    });
}

QString SingleInstance::defaultSocketPath()
{
    QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    return QDir(folder).filePath(QStringLiteral("corvane-pro.socket"));
}

bool SingleInstance::claim(const QStringList &arguments)
{
    QLocalSocket peer;
    peer.connectToServer(path_);
    if (peer.waitForConnected(kConnectMs)) {
        QByteArray message = QJsonDocument(QJsonArray::fromStringList(arguments)).toJson(QJsonDocument::Compact);
        // write() only fills a buffer. The wait below pushes it out here, with no event loop
        // needed.
        peer.write(message);
        peer.waitForBytesWritten(kConnectMs);
        peer.disconnectFromServer();
        return false;
    }
    /* nobody answers: a socket left by an instance that died is removed */
    QLocalServer::removeServer(path_);
    return server_.listen(path_);
}

void SingleInstance::readClient(QLocalSocket *socket)
{
    if (socket->property("done").toBool())
        return;
    if (socket->bytesAvailable() > kMaxMessage) {
        socket->setProperty("done", true);
        socket->abort();
        return;
    }
    if (socket->state() == QLocalSocket::ConnectedState && !socket->atEnd() &&
        socket->bytesAvailable() < kMaxMessage) {
        /* wait for the whole message: the sender closes when done */
        QJsonParseError err;
        // peek leaves the bytes in the socket, so a half-arrived message such as ["a","b is kept
        // and parsed again with what follows. A whole array goes on without waiting for the close.
        QJsonDocument doc = QJsonDocument::fromJson(socket->peek(kMaxMessage), &err);
        if (err.error != QJsonParseError::NoError)
            return;
    }
    QJsonDocument doc = QJsonDocument::fromJson(socket->readAll());
    socket->setProperty("done", true);
    if (!doc.isArray())
        return;
    QStringList arguments;
    for (const QJsonValue &v : doc.array()) {
        if (v.isString())
            arguments << v.toString();
    }
    emit activated(arguments);
}
