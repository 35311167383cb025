/*
 * tool_center_config.h -- what the tools controller and the plumbing its
 * tools share (helper_tool_runner.h, tool_disk_guard.h) are given of the
 * system.
 */
#ifndef CORVANE_TOOL_CENTER_CONFIG_H
#define CORVANE_TOOL_CENTER_CONFIG_H

#include "disks.h"

#include <QString>
#include <QStringList>

struct ToolCenterConfig {
    QString veskalPath = QStringLiteral("/usr/lib/corvane/veskal");
    /* The user's private runtime folder, where the side files go and the
     * only folder the helper takes them from. */
    QString runtimeFolder;
    /* How the helper resolves disk names and tells external disks: the
     * system's own takes them from the helper's configuration. */
    disks_config disks;
    /* Where a speed test of this computer writes its file. */
    QString temporaryFolder;
    /* Folders whose disks are never erased as a whole, besides "/", the
     * running program and the home folder, which always count. */
    QStringList protectedPaths;

    /* The installed system's: $XDG_RUNTIME_DIR, the disk lists of the
     * helper's configuration at helperConfig (helperDiskNames()); without
     * one, of the file the helper reads (helperConfigPath()). */
    static ToolCenterConfig system();
    static ToolCenterConfig system(const QString &helperConfig);
};

#endif
