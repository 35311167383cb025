/*
 * app_shell.h -- the application shell's rules that need no window:
 * one instance per user, vault files handed to the main window, the tray
 * icon's symbol and count, and when closing the last window quits.
 *
 * One instance: the first start listens on a local socket in the user's
 * runtime folder; a later start connects, sends its arguments (files to
 * open, as paths or URLs) and ends, and the running instance raises its
 * main window and takes the first vault file among them.
 */
#ifndef CORVANE_APP_SHELL_H
#define CORVANE_APP_SHELL_H

#include <QList>
#include <QLocalServer>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

inline constexpr const char *kVaultExtension = "corvanevault";
inline constexpr const char *kOpenVaultNotification = "ca.tevo.corvane.openVault";

/* The first URL whose path extension, lower-cased, is "corvanevault". */
std::optional<QUrl> firstVaultUrl(const QList<QUrl> &urls);

/* Command-line arguments as URLs: a URL with a scheme stays one, anything
 * else is a path taken relative to folder. Options ("-x") are skipped. */
QList<QUrl> argumentUrls(const QStringList &arguments, const QString &folder);
/* The arguments as another process reads them whatever its folder: each
 * as the URL argumentUrls makes of it, in full (options are dropped). */
QStringList portableArguments(const QStringList &arguments, const QString &folder);

/* Whether the main window hides into the tray (when minimised or closed):
 * only while the tray icon is on and the desktop has a tray to show it in.
 * Without one the window minimises as any other, and closing the last
 * window quits. */
inline bool hidesInTray(bool showMenuBarExtra, bool trayAvailable)
{
    return showMenuBarExtra && trayAvailable;
}

/* The tray icon's symbol name, by the first rule that applies. */
QString menuBarSymbol(bool anyDriveNeedsAttention, int writableCount, int driveCount);
/* The count beside it: the mounted drives when 1 or more, else "". */
QString menuBarCountText(int mountedCount);

/*
 * The vault file waiting for the main window. openUrls() keeps the first
 * vault file and announces it; the main window's root view takes it (and
 * clears it) when it hears openVaultRequested. A file no view took stays
 * pending until the next announcement.
 */
class VaultHandoff : public QObject {
    Q_OBJECT
    Q_PROPERTY(QUrl pendingVaultUrl READ pendingVaultUrl NOTIFY pendingVaultUrlChanged)

public:
    using QObject::QObject;
    QUrl pendingVaultUrl() const { return pending_; }
    void openUrls(const QList<QUrl> &urls);
    /* The pending file, cleared; an empty URL when there is none. */
    Q_INVOKABLE QUrl takePendingVaultUrl();

signals:
    void pendingVaultUrlChanged();
    void openVaultRequested(const QUrl &url);

private:
    QUrl pending_;
};

class SingleInstance : public QObject {
    Q_OBJECT

public:
    /* socketPath: where the running instance listens. */
    explicit SingleInstance(QString socketPath, QObject *parent = nullptr);
    /* $XDG_RUNTIME_DIR/corvane-pro.socket (a private folder of the user). */
    static QString defaultSocketPath();

    /* Becomes the running instance (true), or hands arguments to the one
     * already running and answers false. */
    bool claim(const QStringList &arguments);

signals:
    /* A later start's arguments. */
    void activated(const QStringList &arguments);

private:
    void readClient(class QLocalSocket *socket);

    QString path_;
    QLocalServer server_;
};

#endif
