/*
 * file_manager.h -- showing files and folders in the desktop's file manager.
 *
 * The file manager answers "org.freedesktop.FileManager1" on the session
 * bus. A folder can be shown opened (its contents), or an item shown
 * selected inside the folder that holds it. Calls do not wait for the file
 * manager: when none answers, nothing is shown and nothing is reported.
 *
 * Items go to the desktop's Trash (the freedesktop.org Trash of the drive
 * that holds them), which works without a file manager running.
 */
#ifndef CORVANE_FILE_MANAGER_H
#define CORVANE_FILE_MANAGER_H

#include <QDBusConnection>
#include <QStringList>

class FileManager {
public:
    virtual ~FileManager() = default;
    /* Opens each folder (absolute local paths). */
    virtual void showFolders(const QStringList &paths) = 0;
    /* Opens the folder of each item with the item selected. */
    virtual void showItems(const QStringList &paths) = 0;
    /* Moves the file or folder to the Trash: false when it stays where it
     * is (no Trash on that drive, no permission). Safe from any thread. */
    virtual bool moveToTrash(const QString &path) = 0;
};

class DBusFileManager : public FileManager {
public:
    explicit DBusFileManager(QDBusConnection bus);
    void showFolders(const QStringList &paths) override;
    void showItems(const QStringList &paths) override;
    bool moveToTrash(const QString &path) override;

private:
    void call(const QString &method, const QStringList &paths);
    QDBusConnection bus_;
};

#endif
