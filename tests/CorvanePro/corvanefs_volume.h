/*
 * corvanefs_volume.h -- an mkntfs volume on a loop device, mounted
 * read/write by our own host (corvanefs), for the tests of the file
 * engines that run against a real NTFS mount.
 */
#ifndef CORVANE_TEST_CORVANEFS_VOLUME_H
#define CORVANE_TEST_CORVANEFS_VOLUME_H

#include "image.h"
#include "ntfs_image.h"

#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace corvanefs_test {

inline std::string hostPath()
{
    return std::string(CORVANE_BINARY_DIR) + "/bin/corvanefs";
}

/* Why the volume cannot be had here (with `tools` besides the ones it
 * needs itself); empty when it can. */
inline std::string missingTools(std::initializer_list<const char *> tools = {})
{
    if (getuid() != 0)
        return "loop devices need root";
    if (access("/dev/fuse", R_OK | W_OK) != 0)
        return "/dev/fuse cannot be used here";
    for (const char *tool : {"losetup", "fusermount3", "mkntfs"})
        if (find_tool(tool).empty())
            return std::string(tool) + " is missing";
    for (const char *tool : tools)
        if (find_tool(tool).empty())
            return std::string(tool) + " is missing";
    if (access(hostPath().c_str(), X_OK) != 0)
        return "corvanefs was not built";
    if (!have_fuse())
        return "FUSE mounts do not work here";
    return "";
}

/* A 96 MiB volume labelled `label`, mounted on the folder `folder` of a
 * temporary folder under the host name `name`; `problem` says why not. */
class Volume {
public:
    Volume(const std::string &label, const std::string &folder, const std::string &name)
    {
        image = dir.file("volume.img");
        mountpoint = dir.file(folder);
        mkdir(mountpoint.c_str(), 0755);
        mkdir(dir.file("runtime").c_str(), 0700);
        mkdir(dir.file("config").c_str(), 0700);
        MkntfsOptions o;
        o.size = 96ull << 20;
        o.label = label;
        if (!make_ntfs_image(image, o)) {
            problem = "mkntfs failed";
            return;
        }
        std::string out;
        if (run_command("losetup -f --show " + shell_quote(image), &out) != 0 || out.empty()) {
            problem = "losetup could not attach the image";
            return;
        }
        loop = out.substr(0, out.find('\n'));
        pid_ = fork();
        if (pid_ == 0) {
            setenv("XDG_RUNTIME_DIR", dir.file("runtime").c_str(), 1);
            setenv("XDG_CONFIG_HOME", dir.file("config").c_str(), 1);
            execl(hostPath().c_str(), hostPath().c_str(), "-f", "--log", dir.file("host.log").c_str(), "--name",
                  name.c_str(), loop.c_str(), mountpoint.c_str(), static_cast<char *>(nullptr));
            _exit(127);
        }
        for (int i = 0; i < 1200 && !is_mounted(mountpoint); i++) {
            int ws;
            if (waitpid(pid_, &ws, WNOHANG) == pid_) {
                pid_ = -1;
                break;
            }
            usleep(50000);
        }
        if (!is_mounted(mountpoint))
            problem = "corvanefs did not mount the volume";
    }
    ~Volume()
    {
        unmount();
        /* only while it still reads our image: once pulled, its number may
         * be another test's */
        if (!loop.empty() && loopReads(image))
            run_command("losetup -d " + shell_quote(loop) + " 2>/dev/null");
    }
    Volume(const Volume &) = delete;
    Volume &operator=(const Volume &) = delete;

    /* True when the host unmounted and ended cleanly. */
    bool unmount()
    {
        if (pid_ <= 0)
            return false;
        bool unmounted = !is_mounted(mountpoint) || unmount_fuse(mountpoint);
        int ws = 0;
        bool exited = wait_child(pid_, 60000, &ws);
        pid_ = -1;
        return unmounted && exited && WIFEXITED(ws) && WEXITSTATUS(ws) == 0;
    }

    TempDir dir;
    std::string image, mountpoint, loop, problem;

private:
    /* Whether the loop device still reads the image, as the kernel names
     * its backing file (absolute, links resolved). */
    bool loopReads(const std::string &path) const
    {
        char *real = realpath(path.c_str(), nullptr);
        if (!real)
            return false;
        const std::string want = real;
        free(real);
        std::ifstream in("/sys/block/" + loop.substr(loop.rfind('/') + 1) + "/loop/backing_file");
        std::string backing;
        std::getline(in, backing);
        return backing == want;
    }

    pid_t pid_ = -1;
};

} // namespace corvanefs_test

#endif
