/*
 * disks.cpp -- the external-disk rule from sysfs and a root-owned list.
 */
#include "disks.h"

#include "sys_paths.h"

#include <cerrno>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace {

using sys_paths::all_digits;
using sys_paths::base_name;
using sys_paths::dir_name;
using sys_paths::exists;

std::string read_small(const std::string &path)
{
    return disk_sysfs_read(path);
}

// A partition's sysfs folder lies inside its disk's folder and holds a "partition" file, so one
// step up reaches the whole disk: ".../block/sdb/sdb1" gives ".../block/sdb". Empty when the name
// has no sysfs folder.
std::string whole_sys_dir(const disks_config &cfg, const std::string &kernel_name)
{
    std::string dir = disk_sys_dir(cfg, kernel_name);
    if (!dir.empty() && exists(dir + "/partition"))
        dir = dir_name(dir);
    return dir;
}

// Reads the "major:minor" text of a sysfs dev attribute: "8:17" splits at index 1 into makedev(8,
// 17). On false *out keeps its old value.
bool parse_devnum(const std::string &text, dev_t *out)
{
    size_t colon = text.find(':');
    if (colon == std::string::npos || !all_digits(text, 0, colon) || !all_digits(text, colon + 1, text.size()))
        return false;
    *out = makedev(std::strtoul(text.substr(0, colon).c_str(), nullptr, 10),
                   std::strtoul(text.substr(colon + 1).c_str(), nullptr, 10));
    return true;
}

} // namespace

int disk_describe(const disks_config &cfg, const disk_target &target, disk_description *out)
{
    *out = disk_description();
    struct stat st;
    if (target.device.empty())
        return -ENOENT;
    if (stat(target.device.c_str(), &st) != 0)
        return -errno;
    dev_t whole_dev = 0;
    bool has_whole = false;
    std::string whole_dir = whole_sys_dir(cfg, target.kernel_name);
    // Without a sysfs folder, as for an image file, has_whole stays false, so the zero in
    // whole_dev is never compared with a listed device.
    if (!whole_dir.empty())
        has_whole = parse_devnum(read_small(whole_dir + "/dev"), &whole_dev);

    std::vector<std::string> listed;
    if (!cfg.external_file.empty() && disk_read_trusted_list(cfg.external_file, &listed)) {
        for (const std::string &path : listed) {
            struct stat ls;
            if (stat(path.c_str(), &ls) != 0)
                continue;
            bool same;
            // Block devices match by device number, so another node or a link for the same device
            // also counts. Listing a whole disk covers its partitions, but listing one partition
            // does not cover the disk. Other files match by filesystem and inode.
            if (S_ISBLK(st.st_mode))
                same = S_ISBLK(ls.st_mode) && (ls.st_rdev == st.st_rdev || (has_whole && ls.st_rdev == whole_dev));
            else
                same = !S_ISBLK(ls.st_mode) && ls.st_dev == st.st_dev && ls.st_ino == st.st_ino;
            if (same) {
                out->listed = true;
                break;
            }
        }
    }
    if (!whole_dir.empty()) {
        out->removable = read_small(whole_dir + "/removable") == "1";
        std::string name = base_name(whole_dir);
        // The folder has its links resolved, so its path shows the buses the disk hangs on.
        if (whole_dir.find("/usb") != std::string::npos)
            out->transport = "usb";
        else if ((name.compare(0, 6, "mmcblk") == 0 || whole_dir.find("/mmc_host/") != std::string::npos) &&
                 read_small(whole_dir + "/device/type") == "SD")
            out->transport = "sd"; /* an SD card; soldered eMMC storage says "MMC" */
    }
    return 0;
}

bool disk_is_external(const disk_description &d)
{
    return d.listed || d.removable || d.transport == "usb" || d.transport == "sd";
}

