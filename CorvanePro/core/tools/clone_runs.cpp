/*
 * clone_runs.cpp -- the block-for-block copy of a drive or volume (see
 * clone_runs.h).
 */
#include "tools/clone_runs.h"

#include "app_name.h"
#include "command_runner.h"
#include "detach.h"
#include "texts.h"
#include "helper_tool_runner.h"
#include "tool_disk_guard.h"
#include "tool_center.h"
#include "tool_new_volumes.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

/* This file's texts; French and Spanish in the catalogue under "ToolClone". */
struct ToolCloneText {
    Q_DECLARE_TR_FUNCTIONS(ToolClone)
};

/* A file URL or a plain path as a local path; "" for anything else. */
QString localPathOf(const QString &text)
{
    if (text.isEmpty())
        return {};
    const QUrl url(text);
    if (url.isLocalFile())
        return url.toLocalFile();
    if (text.startsWith(QLatin1Char('/')))
        return text;
    return {};
}

} // namespace

using namespace newvolumes;

CloneRuns::CloneRuns(ToolCenter &host, HelperToolRunner &runner, ToolDiskGuard &guard, ToolDrives &drives,
                     AppClock &clock, QObject *parent)
    : ByteMapRun(clock, parent), host_(host), runner_(runner), guard_(guard), drives_(drives)
{
}

// Despite its name this also ends a copy that went well: clone sends every result of the helper
// through it, with the sentences for success and for a stop.
void CloneRuns::fail(const CommandResult &result, const QString &success, const std::optional<QString> &stopped)
{
    endWith(host_.commandOutcome(result, success, stopped));
}

void CloneRuns::cloneDisk(const QString &source, const QString &destination, const QString &image, bool verify)
{
    const std::optional<DiskInfo> from = drives_.listedDisk(source);
    if (!from)
        return;
    if (!destination.isEmpty()) {
        const std::optional<DiskInfo> onto = drives_.listedDisk(destination);
        if (onto)
            detach(clone(*from, onto, std::nullopt, verify));
        // A destination that is named but not listed ends here, so the request never turns into an
        // image copy by falling through.
        return;
    }
    const QString path = localPathOf(image);
    if (!path.isEmpty())
        detach(clone(*from, std::nullopt, path, verify));
}

std::optional<QString> CloneRuns::refusalOf(const DiskInfo &source, const std::optional<DiskInfo> &destination,
                                            const std::optional<QString> &image) const
{
    if (source.isInternal)
        return ToolCloneText::tr("The disk tools work on external drives only.");
    if (destination) {
        const DiskInfo &d = *destination;
        // Overlap is looked for both ways: disk4 onto disk4s1 and disk4s1 onto disk4 are both
        // refused. Two partitions of one disk, disk4s1 onto disk4s2, pass this test. An invalid
        // name or an internal destination gets the same sentence.
        if (!ToolCenter::validBSDName(d.bsdName) || d.isInternal || d.bsdName == source.bsdName ||
            d.wholeBSDName == source.bsdName || source.wholeBSDName == d.bsdName)
            return ToolCloneText::tr("Source and destination overlap.");
        // Equal sizes are accepted, since the copy needs no more room than the source has.
        if (d.mediaSize < source.mediaSize)
            return ToolCloneText::tr("The destination is smaller than the source.");
        return guard_.eraseRefusal(d.bsdName);
    }
    if (!image || image->isEmpty())
        return QString();
    const QString folder = QFileInfo(*image).absolutePath();
    // For a partition the whole disk is tested: with disk4s1 as the source, a folder on disk4s2 is
    // refused too.
    const QString sourceDisk = source.wholeBSDName.isEmpty() ? source.bsdName : source.wholeBSDName;
    if (guard_.pathIsOnDisk({folder}, sourceDisk))
        return ToolCloneText::tr("The image cannot be stored on the drive being copied. Choose a folder on another drive.");
    struct statvfs fs;
    // Both factors are widened to 64 bits before the product: 250,000,000 blocks of 4096 bytes are
    // 1,024,000,000,000 bytes. f_bavail counts what an ordinary user may fill, without reserved
    // blocks. When statvfs fails this test is passed over, and creating the file later shows
    // whether the folder is usable.
    if (statvfs(QFile::encodeName(folder).constData(), &fs) == 0 &&
        qint64(fs.f_bavail) * qint64(fs.f_frsize) < source.mediaSize) {
        const QString size = QString::fromStdString(byteCountText(source.mediaSize));
        return ToolCloneText::tr("There is not enough free space there for the image: it needs %1.").arg(size);
    }
    return std::nullopt;
}

// Takes the source out of use first, then the destination. On false the caller must only return,
// because the outcome is already set.
QCoro::Task<bool> CloneRuns::release(DiskInfo source, std::optional<DiskInfo> destination,
                                     QList<ToolDrive> sourceWere)
{
    const CommandResult released = co_await guard_.unmountForTool(source);
    if (released.status != 0) {
        // The source's volumes come back before the outcome is published; a failed unmount may
        // already have taken some of them out.
        co_await mountAgain(drives_, sourceWere);
        fail(released, QString());
        co_return false;
    }
    if (destination) {
        const CommandResult freed = co_await guard_.unmountForTool(*destination);
        if (freed.status != 0) {
            co_await mountAgain(drives_, sourceWere);
            fail(freed, QString());
            co_return false;
        }
    }
    co_return true;
}

// All parameters are copies, since the coroutine goes on after cloneDisk has returned.
QCoro::Task<> CloneRuns::clone(DiskInfo source, std::optional<DiskInfo> destination, std::optional<QString> image,
                               bool verify)
{
    if (busy() || !ToolCenter::validBSDName(source.bsdName))
        co_return;
    if (const std::optional<QString> refusal = refusalOf(source, destination, image)) {
        if (!refusal->isEmpty())
            refuse(*refusal);
        co_return;
    }

    beginRun(ToolKind::clone, ToolCloneText::tr("Unmounting…"));
    // This list must be made before release: once the volumes are unmounted, nothing tells which
    // of them were mounted at the start.
    const QList<ToolDrive> sourceWere = mountedDrivesOf(drives_, source);
    if (!co_await release(source, destination, sourceWere))
        co_return;

    QStringList arguments{QStringLiteral("--erase"), QStringLiteral("/dev/r") + source.bsdName, QStringLiteral("clone")};
    std::optional<QStringList> administrator;
    int fd = -1;
    if (destination) {
        arguments << QStringLiteral("/dev/r") + destination->bsdName;
    } else {
        // An existing file is emptied, which is why this comes only after the refusals and the
        // unmounting. O_NOFOLLOW makes the open fail when the last part of the path is a symbolic
        // link, and O_CLOEXEC keeps the descriptor out of programs started by a plain exec.
        fd = ::open(QFile::encodeName(*image).constData(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) {
            co_await mountAgain(drives_, sourceWere);
            fail(CommandResult{1, QString(), ToolCloneText::tr("The image file could not be created there.")},
                 QString());
            co_return;
        }
        // The copy is taken before "fd:3" is added, so the two lists differ only in how they name
        // the target. The path is made absolute so that it does not depend on the working
        // directory of the process that reads it.
        administrator = arguments;
        *administrator << QFileInfo(*image).absoluteFilePath();
        arguments << QStringLiteral("fd:3");
    }
    if (verify) {
        arguments << QStringLiteral("verify");
        if (administrator)
            *administrator << QStringLiteral("verify");
    }
    setStage(verify ? ToolCloneText::tr("Copying, then verifying…") : ToolCloneText::tr("Copying…"));
    // Clears the former run's map before the helper can send the first one of this run.
    beginMap(source.mediaSize, verify);

    HelperRun run =
        runner_.wipingRun(arguments, ToolCloneText::tr("%1 needs direct access to both drives to copy one onto the other.")
                                         .arg(QString::fromStdString(appDisplayName())));
    run.administratorArguments = administrator;
    // The descriptor stays owned here: it has to remain open until the helper run is over and is
    // closed just after it. It is -1 when the target is a drive.
    run.imageFd = fd;
    run.mapSink = mapSink();
    const CommandResult result = co_await runner_.runHelperTool(run, this);
    endMap();
    if (fd >= 0) {
        ::close(fd);
        // Any status but zero, a stop included, removes the image, so no partial copy is left
        // looking like a whole one.
        if (result.status != 0)
            QFile::remove(*image);
    }
    co_await mountAgain(drives_, sourceWere);
    QStringList cleared{source.bsdName};
    if (destination)
        cleared << destination->bsdName;
    drives_.clearProblems(cleared);

    const QString size = QString::fromStdString(byteCountText(source.mediaSize));
    QString success = (verify ? ToolCloneText::tr("%1 copied and verified, identical to the source.")
                              : ToolCloneText::tr("%1 copied."))
                          .arg(size);
    // Added only for a drive; an image file is not a second mounted copy. The sentence starts with
    // a space because it follows another.
    if (destination)
        success += ToolCloneText::tr(" The copy has the same volume identity as the source, so it was left unmounted: use one of "
                                     "the two drives at a time.");
    const QString stopped =
        destination ? ToolCloneText::tr("Stopped. The copy on the destination is incomplete: do not use it as it is. Clone again, or "
                                        "format it. The source was not changed.")
                    : ToolCloneText::tr("Stopped. The incomplete image file was removed. The source was not changed.");
    fail(result, success, stopped);
}
