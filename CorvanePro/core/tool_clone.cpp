/*
 * tool_clone.cpp -- copying a whole external drive or volume block for
 * block onto another one, or into a new image file, by "veskal clone"
 * through the helper runner with a live byte map.
 *
 * The image file is made here, by the user's process (mode 0600: it holds
 * everything on the drive), and reaches the helper as descriptor 3; only
 * the administrator road names its path. An image is refused on the drive
 * being copied (also under stacked devices) and where its folder has less
 * free space than the source's size; a destination drive is refused when
 * it holds the system, this program or the home folder.
 *
 * The source's volumes that were mounted are mounted again on every exit
 * after they were taken out of use. A cloned destination carries the
 * source's volume identity: it stays unmounted so the two are never
 * mounted together, and the closing sentence says so.
 */
#include "tool_center.h"

#include "app_name.h"
#include "texts.h"
#include "tool_new_volumes.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

/* This file's texts; French and Spanish in the catalogue under "ToolClone". */
struct ToolCloneText {
    Q_DECLARE_TR_FUNCTIONS(ToolClone)
};

} // namespace

using namespace newvolumes;

QCoro::Task<> ToolCenter::clone(DiskInfo source, std::optional<DiskInfo> destination,
                                std::optional<QString> image, bool verify)
{
    if (activeTool() || !validBSDName(source.bsdName))
        co_return;
    if (source.isInternal) {
        refuseRun(ToolCloneText::tr("The disk tools work on external drives only."));
        co_return;
    }
    if (destination) {
        const DiskInfo &d = *destination;
        if (!validBSDName(d.bsdName) || d.isInternal || d.bsdName == source.bsdName ||
            d.wholeBSDName == source.bsdName || source.wholeBSDName == d.bsdName) {
            refuseRun(ToolCloneText::tr("Source and destination overlap."));
            co_return;
        }
        if (d.mediaSize < source.mediaSize) {
            refuseRun(ToolCloneText::tr("The destination is smaller than the source."));
            co_return;
        }
        if (const std::optional<QString> refusal = eraseRefusal(d.bsdName)) {
            refuseRun(*refusal);
            co_return;
        }
    } else {
        if (!image || image->isEmpty())
            co_return;
        const QString folder = QFileInfo(*image).absolutePath();
        const QString sourceDisk = source.wholeBSDName.isEmpty() ? source.bsdName : source.wholeBSDName;
        if (pathIsOnDisk({folder}, sourceDisk)) {
            refuseRun(ToolCloneText::tr("The image cannot be stored on the drive being copied. Choose a folder on another drive."));
            co_return;
        }
        struct statvfs fs;
        if (statvfs(QFile::encodeName(folder).constData(), &fs) == 0 &&
            qint64(fs.f_bavail) * qint64(fs.f_frsize) < source.mediaSize) {
            const QString size = QString::fromStdString(byteCountText(source.mediaSize));
            refuseRun(ToolCloneText::tr("There is not enough free space there for the image: it needs ") +
                   size + QLatin1Char('.'));
            co_return;
        }
    }

    beginTool(ToolKind::clone, ToolCloneText::tr("Unmounting…"));
    const QList<ToolDrive> sourceWere = mountedDrivesOf(drives_, source);
    const CommandResult released = co_await unmountForTool(source);
    if (released.status != 0) {
        co_await mountAgain(drives_, sourceWere);
        failTool(released, QString());
        co_return;
    }
    if (destination) {
        const CommandResult freed = co_await unmountForTool(*destination);
        if (freed.status != 0) {
            co_await mountAgain(drives_, sourceWere);
            failTool(freed, QString());
            co_return;
        }
    }

    QStringList arguments{QStringLiteral("--erase"), QStringLiteral("/dev/r") + source.bsdName, QStringLiteral("clone")};
    std::optional<QStringList> administrator;
    int fd = -1;
    if (destination) {
        arguments << QStringLiteral("/dev/r") + destination->bsdName;
    } else {
        fd = ::open(QFile::encodeName(*image).constData(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) {
            co_await mountAgain(drives_, sourceWere);
            failTool(CommandResult{1, QString(),
                                   ToolCloneText::tr("The image file could not be created there.")},
                     QString());
            co_return;
        }
        administrator = arguments;
        *administrator << QFileInfo(*image).absoluteFilePath();
        arguments << QStringLiteral("fd:3");
    }
    if (verify) {
        arguments << QStringLiteral("verify");
        if (administrator)
            *administrator << QStringLiteral("verify");
    }
    setStage(verify ? ToolCloneText::tr("Copying, then verifying…")
                    : ToolCloneText::tr("Copying…"));
    setWipeMap(QByteArray());
    setWipeStarted(std::nullopt);
    setWipeBytes(source.mediaSize);
    setWipeVerifies(verify);

    HelperRun run = wipingRun(arguments, ToolCloneText::tr(" needs direct access to both drives to copy one onto the other."));
    run.administratorArguments = administrator;
    run.imageFd = fd;
    const CommandResult result = co_await runHelperTool(run);
    setWipeStarted(std::nullopt);
    if (fd >= 0) {
        ::close(fd);
        if (result.status != 0)
            QFile::remove(*image);
    }
    co_await mountAgain(drives_, sourceWere);
    QStringList cleared{source.bsdName};
    if (destination)
        cleared << destination->bsdName;
    drives_.clearProblems(cleared);

    const QString size = QString::fromStdString(byteCountText(source.mediaSize));
    QString success = size + (verify ? ToolCloneText::tr(" copied and verified, identical to the source.")
                                     : ToolCloneText::tr(" copied."));
    if (destination)
        success += ToolCloneText::tr(" The copy has the same volume identity as the source, so it was left unmounted: use one of "
                        "the two drives at a time.");
    const QString stopped =
        destination ? ToolCloneText::tr("Stopped. The copy on the destination is incomplete: do not use it as it is. Clone again, or "
                           "format it. The source was not changed.")
                    : ToolCloneText::tr("Stopped. The incomplete image file was removed. The source was not changed.");
    failTool(result, success, stopped);
}
