/*
 * fuse_host.h -- hosts a file-system module on Linux through FUSE: the
 * host takes a device or an image and a mount point, has the module probe,
 * load and activate the volume, then serves it until it is unmounted or
 * the process gets SIGINT, SIGTERM or SIGHUP, and finally deactivates and
 * unloads it.
 *
 *   corvanefs [-f] [-d] [-o OPTIONS] [--name BSDNAME] [--log FILE]
 *             [--log-level LEVEL] DEVICE MOUNTPOINT
 *
 * The -o options go to the module's activation (where "ro" and the like
 * ask for a read-only mount); allow_other and allow_root also go to the
 * kernel. The resource's BSD name, which names the volume's published
 * states, is the device's file name unless --name gives one. Without -f
 * the host detaches once the volume is mounted; its exit status tells the
 * caller whether the mount worked. DEVICE may be "/dev/fd/N": a descriptor
 * the starter opened on the device for us (a user who may not open the
 * device node); the mount table then names the device it was opened on.
 *
 * What the kernel sees: the module's extended attributes are the "user."
 * namespace (the other namespaces hold nothing and take nothing); a
 * directory listing is read whole when the kernel starts reading it and
 * served from there; a file whose last name is removed or replaced while it
 * is open moves into the folder ".corvane-unlinked" at the volume's root
 * until its last close, as the module asks of its host. That folder is never
 * listed, found or taken by name through the mount; a mount empties it when
 * it starts (after a session that ended without unmounting) and removes it
 * when it ends. Open applies O_TRUNC itself (with the times it stamps), and
 * the kernel is offered only the capabilities the handlers honour. Two names
 * that differ only in case find the same file, so the kernel takes a rename
 * between them for a no-op. The volume's name is read and set with
 * FS_IOC_GETFSLABEL and FS_IOC_SETFSLABEL on the mount's root folder
 * (setting: root or the mount's owner, on a writable mount).
 *
 * The kernel keeps names and attributes for 10 s. When a name goes, other
 * names of the same file it holds (other spellings, other hard links) are
 * dropped: kernels from 6.16 on are told to drop every name they hold;
 * older ones are answered a file's names for no time, so that they ask
 * again at each use (the environment variable CORVANEFS_NO_NAME_EXPIRY=1
 * makes the host act so on any kernel).
 */
#ifndef CORVANE_FUSE_HOST_H
#define CORVANE_FUSE_HOST_H

#include "fskit.h"
#include "os_log.h"

#include <functional>
#include <string>
#include <vector>

struct fuse_host_options {
    std::string device;
    std::string mountpoint;
    std::string bsd_name;
    std::vector<std::string> options;  /* -o arguments as given */
    bool foreground = false;
    bool debug = false;
    std::string log_file;
    os_log_level log_level = os_log_level::notice;
    bool help = false;
};

/* The command line; false with a message for the user. */
bool fuse_host_parse(int argc, char **argv, fuse_host_options *out, std::string *message);
const char *fuse_host_usage();

/* Runs the whole life of one mount; the process's exit status. closed, when
 * given, is asked for the status once the volume was deactivated and
 * unloaded (0 when it is clean). */
int fuse_host_run(fskit::UnaryFileSystem &fs, const fuse_host_options &options,
                  std::function<int(fskit::Volume &)> closed = nullptr);

#endif
