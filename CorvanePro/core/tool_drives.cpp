/*
 * Gives a drive its volume key, such as "Data|1000" without a UUID.
 */
#include "tool_drives.h"

QString ToolDrive::volumeKey() const
{
    if (!info.volumeUUID.isEmpty())
        return info.volumeUUID;
    return info.volumeName + QLatin1Char('|') + QString::number(info.mediaSize);
}

