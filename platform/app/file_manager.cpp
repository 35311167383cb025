/*
 * Asks the desktop's file manager over D-Bus to show folders or items, and hands trashing to Qt
 * without using the bus. Both show methods pass through call(), which turns local paths into file
 * URIs and sends one message for the whole list.
 */
#include "file_manager.h"

#include <QDBusMessage>
#include <QFile>
#include <QUrl>

namespace {
const char kService[] = "org.freedesktop.FileManager1";
const char kPath[] = "/org/freedesktop/FileManager1";
const char kInterface[] = "org.freedesktop.FileManager1";
} // namespace

DBusFileManager::DBusFileManager(QDBusConnection bus) : bus_(std::move(bus)) {}

void DBusFileManager::showFolders(const QStringList &paths)
{
    call(QStringLiteral("ShowFolders"), paths);
}

void DBusFileManager::showItems(const QStringList &paths)
{
    call(QStringLiteral("ShowItems"), paths);
}

bool DBusFileManager::moveToTrash(const QString &path)
{
    return QFile::moveToTrash(path);
}

void DBusFileManager::call(const QString &method, const QStringList &paths)
{
    // An empty list sends no message at all.
    if (paths.isEmpty())
        return;
    QStringList uris;
    for (const QString &path : paths)
        uris << QUrl::fromLocalFile(path).toString();
    QDBusMessage m = QDBusMessage::createMethodCall(QLatin1String(kService), QLatin1String(kPath),
                                                    QLatin1String(kInterface), method);
    /* the URIs, and the startup id (none) */
    m << uris << QString();
    // NoBlock queues the message and returns at once, so an error reply never reaches the caller.
    bus_.call(m, QDBus::NoBlock);
}
