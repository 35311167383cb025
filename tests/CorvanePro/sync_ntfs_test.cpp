/*
 * The two-way sync between a folder on an NTFS volume, served by our own
 * host (corvanefs) from a loop device, and a local folder. The same passes
 * as on temporary trees; afterwards the volume is unmounted and read back
 * through ntfs-3g as an independent reader.
 */
#include "sync_test_support.h"

#include "image.h"
#include "ntfs_image.h"

#include <gtest/gtest.h>

#include <QByteArray>

#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace synctest;

namespace {

std::string hostPath()
{
    return std::string(CORVANE_BINARY_DIR) + "/bin/corvanefs";
}

/* Why the volume cannot be had here; empty when it can. */
std::string missingTools()
{
    if (getuid() != 0)
        return "loop devices need root";
    if (access("/dev/fuse", R_OK | W_OK) != 0)
        return "/dev/fuse cannot be used here";
    for (const char *tool : {"losetup", "fusermount3", "mkntfs"})
        if (find_tool(tool).empty())
            return std::string(tool) + " is missing";
    if (access(hostPath().c_str(), X_OK) != 0)
        return "corvanefs was not built";
    if (!have_fuse())
        return "FUSE mounts do not work here";
    return "";
}

/* An mkntfs volume on a loop device, mounted read/write by corvanefs. */
class NtfsVolume {
public:
    NtfsVolume()
    {
        image = dir.file("volume.img");
        mountpoint = dir.file("mnt");
        mkdir(mountpoint.c_str(), 0755);
        mkdir(dir.file("runtime").c_str(), 0700);
        mkdir(dir.file("config").c_str(), 0700);
        MkntfsOptions o;
        o.size = 96ull << 20;
        o.label = "SyncTest";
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
                  "synctest1", loop.c_str(), mountpoint.c_str(), static_cast<char *>(nullptr));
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
    ~NtfsVolume()
    {
        unmount();
        if (!loop.empty())
            run_command("losetup -d " + shell_quote(loop) + " 2>/dev/null");
    }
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
    pid_t pid_ = -1;
};

TEST(SyncNtfs, PassesAgainstALocalFolder)
{
    std::string why = missingTools();
    if (!why.empty())
        GTEST_SKIP() << why;
    TempDir data, local;
    qputenv("XDG_DATA_HOME", QByteArray::fromStdString(data.path()));
    NtfsVolume volume;
    ASSERT_EQ("", volume.problem);
    const std::string &vol = volume.mountpoint;

    struct Case {
        const char *name;
        bool volumeIsA;
        void (*pass)(const std::string &, const std::string &, const std::string &);
    } cases[] = {
        {"edits", true, editsOnBothSidesConverge},
        {"conflict", false, conflictKeepsBothVersions},
        {"stop", true, stopMidRunLeavesBothSidesWhole},
        {"replace", false, failedReplaceKeepsTheOldVersion},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string onVolume = vol + "/" + c.name, here = local.file(c.name);
        makeDirs(onVolume);
        makeDirs(here);
        std::string key = std::string("pair-ntfs-") + c.name;
        if (c.volumeIsA)
            c.pass(onVolume, here, key);
        else
            c.pass(here, onVolume, key);
        setSyncRenameForTesting(nullptr);
    }
    /* Nested roots are told by identity: on this case-insensitive volume
     * another spelling of a folder is the same folder. */
    struct stat st;
    ASSERT_EQ(0, stat((vol + "/EDITS/Docs").c_str(), &st)) << "the volume looks names up without case";
    EXPECT_TRUE(syncRootsNested(vol + "/edits", vol + "/EDITS/Docs"));
    EXPECT_TRUE(syncRootsNested(vol + "/Edits", vol + "/eDITS"));
    EXPECT_FALSE(syncRootsNested(vol + "/edits", vol + "/conflict"));
    const auto edits = tree(vol + "/edits", true), replace = tree(vol + "/replace", true);
    ASSERT_TRUE(volume.unmount()) << "the host did not end cleanly";

    /* What ntfs-3g reads from the volume is what the local side holds. */
    NtfsMount oracle(volume.image, volume.dir.file("oracle"), "ro");
    ASSERT_TRUE(oracle.ok());
    for (const Case &c : cases)
        EXPECT_EQ(tree(local.file(c.name)), tree(oracle.path() + "/" + c.name)) << c.name;
    EXPECT_EQ(edits, tree(oracle.path() + "/edits", true));
    EXPECT_EQ(replace, tree(oracle.path() + "/replace", true));
    EXPECT_EQ("notes", get(oracle.path() + "/edits/Corvane Sync Trash/2026-03-01/notes.md"));
    EXPECT_EQ("old version", get(oracle.path() + "/replace/Corvane Sync Trash/2026-03-01/r.txt"));
}

} // namespace
