/*
 * volume_commands.cpp -- the Linux commands for a volume: our FUSE host
 * started on a descriptor of the device, fusermount3 and udisksctl.
 */
#include "volume_commands.h"

#include "disk_control.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusUnixFileDescriptor>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QCoro/QCoroDBusPendingCall>
#include <QCoro/QCoroProcess>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

// Mounts a volume by handing an open device descriptor to the corvanefs host, and unmounts,
// detaches or powers off through fusermount3 and udisksctl. mount() picks a mount point, gets the
// descriptor itself or through UDisks2, starts the host and waits for its exit; the other calls
// check the DiskInfo and pass an argument list to the runner. Refusals made here come back as a
// CommandResult with status 1 and a text, so callers handle them like a failed program. When
// mount() fails after choosing its mount point, it removes the folder again.
QString ntfsMountFolder()
{
    return QDir::homePath() + QStringLiteral("/NTFS");
}

namespace {

/* A descriptor of the device opened through UDisks2 (polkit decides);
 * -1 when refused. */
QCoro::Task<int> openThroughUDisks(QString devicePath, bool writable)
{
    const std::optional<QString> object = co_await udisksBlockObject(devicePath);
    if (!object)
        co_return -1;
    QDBusMessage open = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.UDisks2"), *object,
                                                       QStringLiteral("org.freedesktop.UDisks2.Block"),
                                                       QStringLiteral("OpenDevice"));
    open << (writable ? QStringLiteral("rw") : QStringLiteral("r")) << QVariantMap();
    QDBusPendingCall opened = QDBusConnection::systemBus().asyncCall(open, int(VolumeCommands::kMountTimeout.count()));
    co_await opened;
    const QDBusMessage reply = opened.reply();
    if (reply.type() == QDBusMessage::ErrorMessage || reply.arguments().isEmpty())
        co_return -1;
    QDBusUnixFileDescriptor fd = qvariant_cast<QDBusUnixFileDescriptor>(reply.arguments().at(0));
    if (!fd.isValid())
        co_return -1;
    // QDBusUnixFileDescriptor closes its own descriptor when destroyed, so the caller gets a
    // duplicate to close itself. The lowest number allowed is 3, which keeps it off the standard
    // streams.
    co_return fcntl(fd.fileDescriptor(), F_DUPFD_CLOEXEC, 3);
}

QString hostProgram(const QString &given)
{
    if (!given.isEmpty())
        return given;
    // An executable host beside this program wins over the installed path; a path given by the
    // caller wins over both.
    const QString beside = QCoreApplication::applicationDirPath() + QStringLiteral("/corvanefs");
    if (QFileInfo(beside).isExecutable())
        return beside;
    return QStringLiteral("/usr/libexec/corvane/corvanefs");
}

/* A folder name for the volume: its label without "/" and control
 * characters, the BSD name when nothing is left. */
QString mountName(const DiskInfo &volume)
{
    QString name;
    for (QChar c : volume.volumeName)
        name += (c == QLatin1Char('/') || c.unicode() < 0x20) ? QLatin1Char('_') : c;
    // "." and ".." would name the mount folder itself or its parent, so the BSD name replaces them
    // too.
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        name = volume.bsdName;
    return name;
}

// A missing path is created; an existing one must be a real, empty folder. Hidden entries count as
// content, and a link to a folder is refused, so a mount does not cover files already there.
bool usableMountPoint(const QString &path)
{
    QFileInfo fi(path);
    if (!fi.exists())
        return QDir().mkpath(path);
    return fi.isDir() && !fi.isSymLink() && QDir(path).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
}

CommandResult failure(const QString &text)
{
    CommandResult r;
    r.status = 1;
    r.error = text;
    return r;
}

} // namespace

QCoro::Task<CommandResult> LinuxVolumeCommands::mount(DiskInfo volume)
{
    if (!volume.devicePath.startsWith(QLatin1String("/dev/")))
        co_return failure(QStringLiteral("no device for ") + volume.bsdName);
    if (extensionOn && !extensionOn())
        co_return failure(QStringLiteral("the file system extension is switched off"));
    const QString folder = mountFolder.isEmpty() ? ntfsMountFolder() : mountFolder;
    if (!QDir().mkpath(folder))
        co_return failure(QStringLiteral("cannot make ") + folder);
    QString point = folder + QLatin1Char('/') + mountName(volume);
    // When the plain name is taken, the BSD name is added: a second volume "Data" on disk4s1 gets
    // "Data (disk4s1)".
    if (!usableMountPoint(point)) {
        point = folder + QLatin1Char('/') + mountName(volume) + QStringLiteral(" (") + volume.bsdName + QLatin1Char(')');
        if (!usableMountPoint(point))
            co_return failure(QStringLiteral("cannot make the mount point ") + point);
    }

    /* The device for the host: opened here when the user may, else by
     * UDisks2; read-only when writing is refused both ways. */
    const QByteArray device = QFile::encodeName(volume.devicePath);
    int fd = ::open(device.constData(), O_RDWR | O_CLOEXEC);
    // Only a permission refusal is worth asking UDisks2 about for writing. Another error, such as
    // EROFS from a read-only device, goes straight to the read-only attempt.
    if (fd < 0 && (errno == EACCES || errno == EPERM))
        fd = co_await openThroughUDisks(volume.devicePath, true);
    if (fd < 0)
        fd = ::open(device.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        fd = co_await openThroughUDisks(volume.devicePath, false);
    if (fd < 0) {
        // rmdir() removes only an empty folder, so no files can be lost by this.
        QDir().rmdir(point);
        co_return failure(QStringLiteral("cannot open ") + volume.devicePath + QStringLiteral(": not permitted"));
    }

    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const QString &pair : hostEnvironment) {
        // Split at the first "=", so "A=b=c" sets A to "b=c"; an entry without a name before it is
        // skipped.
        const qsizetype eq = pair.indexOf(QLatin1Char('='));
        if (eq > 0)
            env.insert(pair.left(eq), pair.mid(eq + 1));
    }
    process.setProcessEnvironment(env);
    process.setStandardInputFile(QProcess::nullDevice());
    // Runs in the child between fork and exec. dup2() gives a copy without close-on-exec, but with
    // fd already 3 it would change nothing and leave the flag set, so the flag is cleared instead.
    process.setChildProcessModifier([fd]() {
        /* The device becomes descriptor 3 of the host, open across exec. */
        if (fd == 3)
            fcntl(3, F_SETFD, 0);
        else
            dup2(fd, 3);
    });
    process.start(hostProgram(corvanefs),
                  {QStringLiteral("--name"), volume.bsdName, QStringLiteral("/dev/fd/3"), point});
    const bool started = co_await qCoro(process).waitForStarted();
    bool finished = false;
    if (started)
        finished = co_await qCoro(process).waitForFinished(std::chrono::milliseconds(VolumeCommands::kMountTimeout));
    ::close(fd);
    CommandResult r;
    if (!started) {
        QDir().rmdir(point);
        co_return failure(process.errorString());
    }
    if (!finished) {
        process.kill();
        // Wait for the killed host to end before removing the folder it may have been using.
        process.waitForFinished(5000);
        QDir().rmdir(point);
        co_return failure(QStringLiteral("corvanefs did not answer in time"));
    }
    // 128 is added for a host that crashed, so it cannot look like a success.
    r.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : 128 + process.exitCode();
    r.output = QString::fromUtf8(process.readAllStandardOutput());
    r.error = QString::fromUtf8(process.readAllStandardError()).trimmed();
    if (r.status != 0)
        QDir().rmdir(point);
    co_return r;
}

QCoro::Task<CommandResult> LinuxVolumeCommands::release(DiskInfo volume)
{
    if (!volume.mountPath || volume.mountType != QLatin1String("fuse.corvane"))
        co_return failure(QStringLiteral("not our mount"));
    // -z detaches at once even while files are open in the mount; unmount() leaves it out and so
    // fails on a busy one.
    const QStringList arguments = {QStringLiteral("-u"), QStringLiteral("-z"), *volume.mountPath};
    co_return co_await runner_.run(fusermount, arguments);
}

QCoro::Task<CommandResult> LinuxVolumeCommands::unmount(DiskInfo volume)
{
    if (!volume.mountPath)
        co_return failure(QStringLiteral("not mounted"));
    if (volume.mountType == QLatin1String("fuse.corvane"))
    {
        const QStringList arguments = {QStringLiteral("-u"), *volume.mountPath};
        co_return co_await runner_.run(fusermount, arguments);
    }
    if (!volume.devicePath.startsWith(QLatin1String("/dev/")))
        co_return failure(QStringLiteral("no device for ") + volume.bsdName);
    const QStringList arguments = {QStringLiteral("unmount"), QStringLiteral("--no-user-interaction"), QStringLiteral("-b"),
                                   volume.devicePath};
    co_return co_await runner_.run(udisksctl, arguments);
}

QCoro::Task<CommandResult> LinuxVolumeCommands::powerOff(DiskInfo wholeDisk, bool ejectable)
{
    // Nothing to do for a disk that is not ejectable: a default result is returned and no program
    // runs.
    if (!ejectable)
        co_return CommandResult{};
    if (!wholeDisk.devicePath.startsWith(QLatin1String("/dev/")))
        co_return failure(QStringLiteral("no device for ") + wholeDisk.bsdName);
    const QStringList arguments = {QStringLiteral("power-off"), QStringLiteral("--no-user-interaction"),
                                   QStringLiteral("-b"), wholeDisk.devicePath};
    co_return co_await runner_.run(udisksctl, arguments);
}

