/*
 * main.cpp -- corvanefs: serves an NTFS volume (or an unlocked BitLocker
 * one) on a device or image file at a mount point.
 */
#include "CorvaneFSExtension.h"
#include "fuse_host.h"

#include <cstdio>

int main(int argc, char **argv)
{
    fuse_host_options options;
    std::string message;
    if (!fuse_host_parse(argc, argv, &options, &message)) {
        std::fprintf(stderr, "%s\n%s", message.c_str(), fuse_host_usage());
        return 2;
    }
    if (options.help) {
        std::fputs(fuse_host_usage(), stdout);
        return 0;
    }
    std::shared_ptr<NTFSFileSystem> fs = CorvaneFSExtension::fileSystem();
    return fuse_host_run(*fs, options, [](fskit::Volume &volume) {
        NTFSVolume *ntfs = dynamic_cast<NTFSVolume *>(&volume);
        /* A volume that could not be written back completely stays marked dirty. */
        return ntfs && ntfs->state() == VolumeState::writeError ? 3 : 0;
    });
}
