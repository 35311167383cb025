/*
 * disks.cpp -- product disk names over the kernel's block devices, and the
 * external-disk rule from sysfs and a root-owned list.
 */
#include "disks.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

std::string trim(const std::string &s)
{
    size_t a = 0, b = s.size();
    while (a < b && (s[a] == ' ' || s[a] == '\t' || s[a] == '\r' || s[a] == '\n'))
        a++;
    while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t' || s[b - 1] == '\r' || s[b - 1] == '\n'))
        b--;
    return s.substr(a, b - a);
}

/* A small sysfs attribute, trimmed; "" when unreadable. */
std::string read_small(const std::string &path)
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return "";
    char buffer[256];
    ssize_t n;
    do
        n = read(fd, buffer, sizeof buffer - 1);
    while (n < 0 && errno == EINTR);
    close(fd);
    if (n <= 0)
        return "";
    return trim(std::string(buffer, static_cast<size_t>(n)));
}

bool exists(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

std::string real_path(const std::string &path)
{
    char *r = realpath(path.c_str(), nullptr);
    if (!r)
        return "";
    std::string s(r);
    std::free(r);
    return s;
}

std::string base_name(const std::string &path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string dir_name(const std::string &path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos || slash == 0 ? "/" : path.substr(0, slash);
}

bool all_digits(const std::string &s, size_t from, size_t to)
{
    if (from >= to)
        return false;
    for (size_t i = from; i < to; i++)
        if (s[i] < '0' || s[i] > '9')
            return false;
    return true;
}

/* The sysfs folder of a kernel block device, links resolved; "" when none. */
std::string sys_dir(const disks_config &cfg, const std::string &kernel_name)
{
    if (kernel_name.empty() || kernel_name.find('/') != std::string::npos || kernel_name[0] == '.')
        return "";
    return real_path(cfg.sys_root + "/class/block/" + kernel_name);
}

/* The sysfs folder of the whole disk a kernel block device belongs to. */
std::string whole_sys_dir(const disks_config &cfg, const std::string &kernel_name)
{
    std::string dir = sys_dir(cfg, kernel_name);
    if (!dir.empty() && exists(dir + "/partition"))
        dir = dir_name(dir);
    return dir;
}

/* The kernel name of a block device node, through <sys>/dev/block/M:m. */
std::string kernel_name_of(const disks_config &cfg, const struct stat &st)
{
    if (!S_ISBLK(st.st_mode))
        return "";
    std::string link = cfg.sys_root + "/dev/block/" + std::to_string(major(st.st_rdev)) + ":" +
                       std::to_string(minor(st.st_rdev));
    std::string target = real_path(link);
    return target.empty() ? "" : base_name(target);
}

bool parse_devnum(const std::string &text, dev_t *out)
{
    size_t colon = text.find(':');
    if (colon == std::string::npos || !all_digits(text, 0, colon) || !all_digits(text, colon + 1, text.size()))
        return false;
    *out = makedev(std::strtoul(text.substr(0, colon).c_str(), nullptr, 10),
                   std::strtoul(text.substr(colon + 1).c_str(), nullptr, 10));
    return true;
}

/* An entry of the names list for bare, or "". */
std::string named_device(const disks_config &cfg, const std::string &bare)
{
    std::vector<std::string> lines;
    if (cfg.names_file.empty() || !disk_read_trusted_list(cfg.names_file, &lines))
        return "";
    for (const std::string &line : lines) {
        size_t space = line.find_first_of(" \t");
        if (space == std::string::npos)
            continue;
        if (line.substr(0, space) == bare)
            return trim(line.substr(space));
    }
    return "";
}

/* The device behind a path of the names list. */
int target_from_path(const disks_config &cfg, const std::string &path, disk_target *out)
{
    struct stat st;
    if (path.empty() || path[0] != '/' || stat(path.c_str(), &st) != 0)
        return -ENOENT;
    if (!S_ISBLK(st.st_mode) && !S_ISREG(st.st_mode))
        return -ENOENT;
    out->device = path;
    out->kernel_name = kernel_name_of(cfg, st);
    return 0;
}

int resolve_whole(const disks_config &cfg, const std::string &bare, disk_target *out)
{
    std::string named = named_device(cfg, bare);
    if (!named.empty())
        return target_from_path(cfg, named, out);
    unsigned long n = std::strtoul(bare.c_str() + 4, nullptr, 10);
    std::vector<std::string> disks = disk_whole_disks(cfg);
    if (bare.size() > 4 + 9 || n >= disks.size())
        return -ENOENT;
    return target_from_path(cfg, cfg.dev_root + "/" + disks[n], out);
}

} // namespace

bool disk_name_less(const std::string &a, const std::string &b)
{
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        bool da = a[i] >= '0' && a[i] <= '9', db = b[j] >= '0' && b[j] <= '9';
        if (da && db) {
            size_t ie = i, je = j;
            while (ie < a.size() && a[ie] >= '0' && a[ie] <= '9')
                ie++;
            while (je < b.size() && b[je] >= '0' && b[je] <= '9')
                je++;
            /* Compare the runs as numbers: drop leading zeros, then length, then digits. */
            size_t is = i, js = j;
            while (is + 1 < ie && a[is] == '0')
                is++;
            while (js + 1 < je && b[js] == '0')
                js++;
            if (ie - is != je - js)
                return ie - is < je - js;
            int c = a.compare(is, ie - is, b, js, je - js);
            if (c != 0)
                return c < 0;
            i = ie;
            j = je;
            continue;
        }
        if (a[i] != b[j])
            return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]);
        i++;
        j++;
    }
    return a.size() - i < b.size() - j;
}

bool disk_bare_name(const std::string &path, std::string *bare)
{
    std::string rest;
    if (path.compare(0, 9, "/dev/disk") == 0)
        rest = path.substr(5);
    else if (path.compare(0, 10, "/dev/rdisk") == 0)
        rest = path.substr(6);
    else
        return false;
    /* rest: "disk", digits, then groups of "s" and digits */
    size_t i = 4, start = i;
    while (i < rest.size() && rest[i] >= '0' && rest[i] <= '9')
        i++;
    if (i == start)
        return false;
    while (i < rest.size()) {
        if (rest[i] != 's')
            return false;
        start = ++i;
        while (i < rest.size() && rest[i] >= '0' && rest[i] <= '9')
            i++;
        if (i == start)
            return false;
    }
    *bare = rest;
    return true;
}

std::vector<std::string> disk_whole_disks(const disks_config &cfg)
{
    std::vector<std::string> names;
    DIR *d = opendir((cfg.sys_root + "/block").c_str());
    if (!d)
        return names;
    while (struct dirent *e = readdir(d)) {
        std::string name = e->d_name;
        if (name.empty() || name[0] == '.')
            continue;
        /* Physical disks have a device behind them; loop, ram, zram and
         * device-mapper ones do not. */
        if (exists(cfg.sys_root + "/block/" + name + "/device"))
            names.push_back(name);
    }
    closedir(d);
    std::sort(names.begin(), names.end(), disk_name_less);
    return names;
}

int disk_resolve(const disks_config &cfg, const std::string &bare, disk_target *out)
{
    *out = disk_target();
    std::string check;
    if (!disk_bare_name("/dev/" + bare, &check))
        return -ENOENT;
    std::string named = named_device(cfg, bare);
    if (!named.empty())
        return target_from_path(cfg, named, out);

    size_t s = bare.find('s', 4);
    if (s == std::string::npos)
        return resolve_whole(cfg, bare, out);
    if (bare.find('s', s + 1) != std::string::npos || bare.size() - s - 1 > 9)
        return -ENOENT; /* slices of slices have no counterpart here */
    unsigned long part = std::strtoul(bare.c_str() + s + 1, nullptr, 10);
    disk_target whole;
    int rc = resolve_whole(cfg, bare.substr(0, s), &whole);
    if (rc != 0)
        return rc;
    std::string dir = sys_dir(cfg, whole.kernel_name);
    if (dir.empty() || part == 0)
        return -ENOENT;
    DIR *d = opendir(dir.c_str());
    if (!d)
        return -ENOENT;
    std::string found;
    while (struct dirent *e = readdir(d)) {
        std::string name = e->d_name;
        if (name.empty() || name[0] == '.' || name.compare(0, whole.kernel_name.size(), whole.kernel_name) != 0)
            continue;
        std::string number = read_small(dir + "/" + name + "/partition");
        if (!number.empty() && all_digits(number, 0, number.size()) &&
            std::strtoul(number.c_str(), nullptr, 10) == part) {
            found = name;
            break;
        }
    }
    closedir(d);
    if (found.empty())
        return -ENOENT;
    return target_from_path(cfg, cfg.dev_root + "/" + found, out);
}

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
    if (!whole_dir.empty())
        has_whole = parse_devnum(read_small(whole_dir + "/dev"), &whole_dev);

    std::vector<std::string> listed;
    if (!cfg.external_file.empty() && disk_read_trusted_list(cfg.external_file, &listed)) {
        for (const std::string &path : listed) {
            struct stat ls;
            if (stat(path.c_str(), &ls) != 0)
                continue;
            bool same;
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

bool disk_read_trusted_list(const std::string &path, std::vector<std::string> *lines)
{
    lines->clear();
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return false;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != 0 || (st.st_mode & 022) != 0 ||
        st.st_size > (1 << 20)) {
        close(fd);
        return false;
    }
    std::string text;
    char buffer[4096];
    for (;;) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        text.append(buffer, static_cast<size_t>(n));
    }
    close(fd);
    size_t start = 0;
    while (start <= text.size()) {
        size_t nl = text.find('\n', start);
        std::string line = trim(text.substr(start, nl == std::string::npos ? std::string::npos : nl - start));
        if (!line.empty() && line[0] != '#')
            lines->push_back(line);
        if (nl == std::string::npos)
            break;
        start = nl + 1;
    }
    return true;
}
