/*
 * Really deletes the item from disk and records its path only when that worked, under one lock.
 */
#include "memory_file_manager.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

bool MemoryFileManager::moveToTrash(const QString &path)
{
    QMutexLocker lock(&mutex_);
    if (cannotTrash.contains(path))
        return false;
    // The added slash keeps "/a/b" from matching "/a/bc/x".
    for (const QString &folder : std::as_const(noTrashUnder))
        if (path.startsWith(folder + QLatin1Char('/')))
            return false;
    const QFileInfo info(path);
    // isDir() follows links, so a link is removed as a file and its target survives.
    const bool gone = info.isDir() && !info.isSymLink() ? QDir(path).removeRecursively() : QFile::remove(path);
    if (gone)
        trashed_ << path;
    return gone;
}

QStringList MemoryFileManager::trashed() const
{
    QMutexLocker lock(&mutex_);
    return trashed_;
}
