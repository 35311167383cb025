/*
 * memory_file_manager.h -- the file manager's twin: keeps what it was asked
 * to show, in order.
 */
#ifndef CORVANE_MEMORY_FILE_MANAGER_H
#define CORVANE_MEMORY_FILE_MANAGER_H

#include "file_manager.h"

class MemoryFileManager : public FileManager {
public:
    QStringList folders;
    QStringList items;

    void showFolders(const QStringList &paths) override { folders << paths; }
    void showItems(const QStringList &paths) override { items << paths; }
};

#endif
