/*
 * tool_center_config.cpp -- the installed system's configuration of the
 * tools (see tool_center_config.h).
 */
#include "tool_center_config.h"

#include "helper_service.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcessEnvironment>

#include <unistd.h>

ToolCenterConfig ToolCenterConfig::system()
{
    return system(helperConfigPath());
}

ToolCenterConfig ToolCenterConfig::system(const QString &helperConfig)
{
    ToolCenterConfig c;
    const QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    c.runtimeFolder = env.value(QStringLiteral("XDG_RUNTIME_DIR"));
    if (c.runtimeFolder.isEmpty())
        c.runtimeFolder = QStringLiteral("/run/user/") + QString::number(getuid());
    /* Installed, the tool is in /usr/lib/corvane; run from a build tree, it
     * was built beside the application. */
    if (!QFileInfo(c.veskalPath).isExecutable()) {
        const QString beside = QCoreApplication::applicationDirPath() + QStringLiteral("/veskal");
        if (QFileInfo(beside).isExecutable())
            c.veskalPath = beside;
    }
    c.disks = helperDiskNames(helperConfig);
    c.temporaryFolder = QDir::tempPath();
    return c;
}
