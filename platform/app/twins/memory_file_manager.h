/*
 * memory_file_manager.h -- the file manager's twin: keeps what it was asked
 * to show, in order. An item moved to the Trash leaves its place on disk
 * and is recorded, unless its path is one the test says has no Trash.
 */
#ifndef CORVANE_MEMORY_FILE_MANAGER_H
#define CORVANE_MEMORY_FILE_MANAGER_H

#include "file_manager.h"

#include <QMutex>
#include <QSet>

class MemoryFileManager : public FileManager {
public:
    QStringList folders;
    QStringList items;
    /* items that stay where they are: exact paths, and every path under a
     * folder of noTrashUnder */
    QSet<QString> cannotTrash;
    QStringList noTrashUnder;

    void showFolders(const QStringList &paths) override { folders << paths; }
    void showItems(const QStringList &paths) override { items << paths; }
    bool moveToTrash(const QString &path) override;

    /* the items moved to the Trash, in order */
    QStringList trashed() const;

private:
    mutable QMutex mutex_;
    QStringList trashed_;
};

#endif
