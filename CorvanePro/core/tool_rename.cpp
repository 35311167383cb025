/*
 * tool_rename.cpp -- a mounted drive gets a new volume name.
 *
 * The name is set on the mount's root folder with FS_IOC_SETFSLABEL; our
 * host writes it into the volume, which keeps it from then on (it reaches
 * the disk with the volume's other changes, at the latest at unmount). The
 * device's label as the system lists it changes only when the system reads
 * the volume again, so the drive model is told the name at once.
 */
#include "tool_center.h"

#include "file_systems.h"
#include "tool_drives.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

/* 0, or the errno of the open or the ioctl. */
int setVolumeLabel(const QString &mountPath, const QString &name)
{
    const QByteArray path = QFile::encodeName(mountPath);
    const QByteArray utf8 = name.toUtf8();
    char label[FSLABEL_MAX] = {};
    if (utf8.size() >= static_cast<qsizetype>(sizeof label))
        return EINVAL;
    std::memcpy(label, utf8.constData(), static_cast<size_t>(utf8.size()));
    const int fd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    const int error = ::ioctl(fd, FS_IOC_SETFSLABEL, label) == 0 ? 0 : errno;
    ::close(fd);
    return error;
}

} // namespace

std::optional<QString> ToolCenter::renameDrive(const ToolDrive &drive, const QString &name)
{
    QString accepted;
    if (std::optional<QString> problem = renameDriveProblem(drive, name, &accepted))
        return problem;
    if (accepted.isEmpty())
        return std::nullopt;
    if (int error = setVolumeLabel(*drive.info.mountPath, accepted))
        return QString::fromLocal8Bit(std::strerror(error));
    drives_.renamed(drive.info.bsdName, accepted);
    return std::nullopt;
}

QString ToolCenter::renameDrive(const QString &bsdName, const QString &name)
{
    std::optional<ToolDrive> drive = drives_.driveForBSDName(bsdName);
    if (!drive)
        return QString();
    return renameDrive(*drive, name).value_or(QString());
}
