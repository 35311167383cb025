/*
 * volume_commands.h -- mounting a volume with our FUSE host, unmounting
 * and powering off, as the drive actions ask for them.
 *
 * Beside DiskControl (UDisks2 over D-Bus, which the drive actions fall
 * back on when a command fails), these are the commands a user's own
 * tools would run: the FUSE host corvanefs for our mounts, "fusermount3"
 * to end them, "udisksctl" for the system's mounts and to power a disk
 * off. Each answers like a program run (CommandResult), so its error text
 * reaches the user as the program wrote it. Tests give the drive actions
 * a twin of VolumeCommands.
 */
#ifndef CORVANE_VOLUME_COMMANDS_H
#define CORVANE_VOLUME_COMMANDS_H

#include "command_runner.h"
#include "disk_source.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>

/* The system's commands for a volume; each answers like a program run. */
class VolumeCommands {
public:
    /* How long a mount may take before its host is given up. */
    static constexpr std::chrono::milliseconds kMountTimeout{120'000};

    virtual ~VolumeCommands() = default;
    /* Mounts the volume with our FUSE host. */
    virtual QCoro::Task<CommandResult> mount(DiskInfo volume) = 0;
    /* Unmounts one mounted volume. */
    virtual QCoro::Task<CommandResult> unmount(DiskInfo volume) = 0;
    /* Powers off a whole disk whose volumes are unmounted, when it is
     * ejectable; a disk that is not only needed its volumes unmounted. */
    virtual QCoro::Task<CommandResult> powerOff(DiskInfo wholeDisk, bool ejectable) = 0;
    /* Lets go of the mount of a volume whose disk went without an eject.
     * The Linux commands detach our FUSE mount lazily: files may still be
     * open in it, and nothing can be written to the gone disk any more. */
    virtual QCoro::Task<CommandResult> release(DiskInfo volume) { return unmount(std::move(volume)); }
};

/*
 * The Linux commands.
 *
 * mount: the mount point is a folder named after the volume in
 * ntfsMountFolder() (~/NTFS), made when missing. The device is opened by
 * this process when the user may open it, else through UDisks2's
 * Block.OpenDevice, which polkit authorises like any removable-disk mount
 * of the desktop; either way corvanefs gets the open descriptor as
 * descriptor 3 ("/dev/fd/3") and runs as the user, so the states it
 * publishes, the write gate and the session key it reads are the user's.
 * While the extension is switched off (extensionOn answers false) no volume
 * goes to the host, as the system hands none to a disabled file-system
 * extension: mount fails and nothing is opened or made.
 * It detaches once the volume is mounted; its exit status and error text
 * are the command's. A host that does not answer within kMountTimeout is
 * killed.
 *
 * unmount: "fusermount3 -u" for our mounts ("fuse.corvane"), "udisksctl
 * unmount" for the system's. powerOff: "udisksctl power-off".
 */
class LinuxVolumeCommands : public VolumeCommands {
public:
    explicit LinuxVolumeCommands(CommandRunner &runner) : runner_(runner) {}
    QCoro::Task<CommandResult> mount(DiskInfo volume) override;
    QCoro::Task<CommandResult> unmount(DiskInfo volume) override;
    QCoro::Task<CommandResult> powerOff(DiskInfo wholeDisk, bool ejectable) override;
    QCoro::Task<CommandResult> release(DiskInfo volume) override;

    QString corvanefs;   /* the host's path; default: beside this program, else /usr/libexec/corvane */
    QString fusermount = QStringLiteral("/usr/bin/fusermount3");
    QString udisksctl = QStringLiteral("/usr/bin/udisksctl");
    /* The folder mount points are made in; default ntfsMountFolder(). */
    QString mountFolder;
    /* Extra environment for the host (tests point it at private folders). */
    QStringList hostEnvironment;
    /* The extension's switch (the set-up step's setting); unset: on. */
    std::function<bool()> extensionOn;

private:
    CommandRunner &runner_;
};

/* ~/NTFS: where our mount points are made, and the only place leftover
 * mount points are ever removed from. */
QString ntfsMountFolder();

#endif
