/*
 * device_names.cpp -- product disk names over the kernel's block devices.
 */
#include "device_names.h"

#include <algorithm>
#include "sys_paths.h"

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

using sys_paths::all_digits;
using sys_paths::base_name;
using sys_paths::dir_name;
using sys_paths::exists;

// Translates between names such as "disk2s1" and the kernel's block devices, in both directions.
// disk_resolve() goes from name to device and disk_name_of_kernel() from device to name, and both
// use the same order: an entry of the names list, then the disk sequence number, then the place
// among the physical disks. The two must keep to the same order and numbering, or a name given out
// would lead to another disk. Sysfs and the list file are read afresh on each call; no state is
// kept between calls.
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

std::string real_path(const std::string &path)
{
    char *r = realpath(path.c_str(), nullptr);
    if (!r)
        return "";
    std::string s(r);
    std::free(r);
    return s;
}

/* The sysfs folder of a kernel block device, links resolved; "" when none. */
std::string sys_dir(const disks_config &cfg, const std::string &kernel_name)
{
    // A slash or a leading dot could lead out of class/block, so such names have no folder.
    if (kernel_name.empty() || kernel_name.find('/') != std::string::npos || kernel_name[0] == '.')
        return "";
    return real_path(cfg.sys_root + "/class/block/" + kernel_name);
}

/* The sysfs folder of the whole disk a kernel block device belongs to. */

/* The kernel name of a block device node, through <sys>/dev/block/M:m. */
std::string kernel_name_of(const disks_config &cfg, const struct stat &st)
{
    if (!S_ISBLK(st.st_mode))
        return "";
    std::string link = cfg.sys_root + "/dev/block/" + std::to_string(major(st.st_rdev)) + ":" +
                       std::to_string(minor(st.st_rdev));
    // The link for 8:1, for instance, may end in .../sda/sda1, whose last part is the kernel name.
    std::string target = real_path(link);
    return target.empty() ? "" : base_name(target);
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
        // The first entry for the name wins. The rest of the line is the path, so it may contain
        // blanks: "disk5 /srv/my image" gives "/srv/my image".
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
    // Regular files are accepted too, so the list can give a disk image a disk name.
    if (!S_ISBLK(st.st_mode) && !S_ISREG(st.st_mode))
        return -ENOENT;
    out->device = path;
    out->kernel_name = kernel_name_of(cfg, st);
    return 0;
}

/* A disk sequence number as the kernel writes it, short enough to be one. */
bool is_sequence(const std::string &seq)
{
    // Nine digits at most: 999999999 fits an unsigned long even at 32 bits, so strtoul() cannot
    // overflow.
    return !seq.empty() && seq.size() <= 9 && all_digits(seq, 0, seq.size());
}

/* The block devices that have a disk sequence number, with it; empty on a
 * kernel that keeps none. */
std::vector<std::pair<std::string, std::string>> disk_sequences(const disks_config &cfg)
{
    std::vector<std::pair<std::string, std::string>> out;
    DIR *d = opendir((cfg.sys_root + "/block").c_str());
    if (!d)
        return out;
    while (struct dirent *e = readdir(d)) {
        std::string name = e->d_name;
        if (name.empty() || name[0] == '.')
            continue;
        std::string seq = read_small(cfg.sys_root + "/block/" + name + "/diskseq");
        if (is_sequence(seq))
            out.emplace_back(name, seq);
    }
    closedir(d);
    // readdir() has no fixed order. Sorting as numbers puts 9 before 10, which a plain string
    // comparison would not.
    std::sort(out.begin(), out.end(), [](const auto &a, const auto &b) {
        return disk_name_less(a.second, b.second);
    });
    return out;
}

/* The physical whole disks (a "device" link behind them; loop, ram, zram
 * and device-mapper ones have none) in natural order of their names. */
std::vector<std::string> physical_disks(const disks_config &cfg)
{
    std::vector<std::string> names;
    DIR *d = opendir((cfg.sys_root + "/block").c_str());
    if (!d)
        return names;
    while (struct dirent *e = readdir(d)) {
        std::string name = e->d_name;
        if (name.empty() || name[0] == '.')
            continue;
        if (exists(cfg.sys_root + "/block/" + name + "/device"))
            names.push_back(name);
    }
    closedir(d);
    std::sort(names.begin(), names.end(), disk_name_less);
    return names;
}

/* Whole disk number n: by disk sequence number where the kernel keeps
 * them, else by place among the physical disks. */
std::string whole_disk_numbered(const disks_config &cfg, unsigned long n)
{
    std::vector<std::pair<std::string, std::string>> seqs = disk_sequences(cfg);
    // One disk with a sequence number is enough to rule out counting by place, so an unknown
    // number is not found rather than taken as a place. By place the count starts at 0: of sda,
    // sdb and sdc, number 1 is sdb.
    if (!seqs.empty()) {
        for (const auto &[name, seq] : seqs)
            if (std::strtoul(seq.c_str(), nullptr, 10) == n)
                return name;
        return "";
    }
    std::vector<std::string> disks = physical_disks(cfg);
    return n < disks.size() ? disks[n] : "";
}

int resolve_whole(const disks_config &cfg, const std::string &bare, disk_target *out)
{
    std::string named = named_device(cfg, bare);
    if (!named.empty())
        return target_from_path(cfg, named, out);
    // "disk" and at most nine digits, which keeps strtoul() below in range. The names list was
    // asked first, so a longer name can still be listed there.
    if (bare.size() > 4 + 9)
        return -ENOENT;
    std::string kernel = whole_disk_numbered(cfg, std::strtoul(bare.c_str() + 4, nullptr, 10));
    if (kernel.empty())
        return -ENOENT;
    return target_from_path(cfg, cfg.dev_root + "/" + kernel, out);
}

} // namespace

bool disk_name_less(const std::string &a, const std::string &b)
{
    // Walks both names together, comparing runs of digits as numbers and other characters as
    // bytes: "sda2" comes before "sda10", because a run of one digit is a smaller number than a
    // run of two.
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
            // Stops at the last digit, so "000" is compared as "0" and not as an empty run.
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
    // Everything compared so far was equal: the name with less left comes first, "sda" before
    // "sda1".
    return a.size() - i < b.size() - j;
}

bool disk_bare_name(const std::string &path, std::string *bare)
{
    std::string rest;
    // Both forms give the same bare name: "/dev/disk2s1" loses 5 characters and "/dev/rdisk2s1" 6,
    // leaving "disk2s1".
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
    // Same sources and order as whole_disk_numbered(), so in the fallback the index in this list
    // is the disk's number. With sequence numbers, disks without a "device" link are listed too.
    std::vector<std::pair<std::string, std::string>> seqs = disk_sequences(cfg);
    if (seqs.empty())
        return physical_disks(cfg);
    std::vector<std::string> names;
    for (const auto &entry : seqs)
        names.push_back(entry.first);
    return names;
}

std::string disk_name_of_kernel(const disks_config &cfg, const std::string &kernel_name)
{
    std::string dir = sys_dir(cfg, kernel_name);
    if (dir.empty())
        return "";
    /* An exact entry of the names list wins, as it does when resolving. */
    std::vector<std::string> lines;
    if (!cfg.names_file.empty() && disk_read_trusted_list(cfg.names_file, &lines)) {
        // The path of each well-formed entry is followed to its kernel name and compared, so an
        // entry may use a link to the device.
        for (const std::string &line : lines) {
            size_t space = line.find_first_of(" \t");
            if (space == std::string::npos)
                continue;
            std::string bare = line.substr(0, space), check;
            struct stat st;
            if (disk_bare_name("/dev/" + bare, &check) && stat(trim(line.substr(space)).c_str(), &st) == 0 &&
                kernel_name_of(cfg, st) == kernel_name)
                return bare;
        }
    }
    // Sysfs has a "partition" attribute only for partitions, and their folder lies inside the
    // disk's: ".../sda/sda1" gives "sda".
    bool partition = exists(dir + "/partition");
    std::string whole = partition ? base_name(dir_name(dir)) : kernel_name;
    /* The disk's own sequence number; only where it has none are the
     * others looked at (a listing names every disk this way, so reading
     * every disk's number for each would make it quadratic). */
    std::string number = read_small(cfg.sys_root + "/block/" + whole + "/diskseq");
    if (!is_sequence(number)) {
        number.clear();
        // Places count only when no disk has a sequence number, as in whole_disk_numbered().
        // Otherwise this disk gets no name, since a place would be read back as a sequence number.
        if (disk_sequences(cfg).empty()) {
            std::vector<std::string> disks = physical_disks(cfg);
            for (size_t i = 0; i < disks.size(); i++)
                if (disks[i] == whole)
                    number = std::to_string(i);
        }
    }
    if (number.empty())
        return "";
    /* Drop leading zeros so that the name resolves back to this disk. */
    number = std::to_string(std::strtoul(number.c_str(), nullptr, 10));
    if (!partition)
        return "disk" + number;
    if (exists(sys_dir(cfg, whole) + "/partition"))
        return ""; /* a partition of a partition */
    std::string part = read_small(dir + "/partition");
    // disk_resolve() refuses partition 0 and more than nine digits as well, so no name is made
    // here that it would turn down.
    if (part.empty() || part.size() > 9 || !all_digits(part, 0, part.size()) || std::strtoul(part.c_str(), nullptr, 10) == 0)
        return "";
    return "disk" + number + "s" + std::to_string(std::strtoul(part.c_str(), nullptr, 10));
}

int disk_resolve(const disks_config &cfg, const std::string &bare, disk_target *out)
{
    *out = disk_target();
    std::string check;
    if (!disk_bare_name("/dev/" + bare, &check))
        return -ENOENT;
    // An entry for the exact name wins, slices included. Without one, a slice's whole disk is
    // still looked up in the list by resolve_whole().
    std::string named = named_device(cfg, bare);
    if (!named.empty())
        return target_from_path(cfg, named, out);

    // Starts at 4 because "disk" itself contains an "s".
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
    // A disk image has no kernel name and so no sysfs folder; its slices are found only when the
    // list names them.
    if (dir.empty() || part == 0)
        return -ENOENT;
    DIR *d = opendir(dir.c_str());
    if (!d)
        return -ENOENT;
    std::string found;
    // Partitions are folders inside the disk's own. They are matched by their "partition" number,
    // not by the end of their name, since sda1 and nvme0n1p1 are both number 1.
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

std::string disk_sysfs_read(const std::string &path)
{
    return read_small(path);
}

std::string disk_sys_dir(const disks_config &cfg, const std::string &kernel_name)
{
    return sys_dir(cfg, kernel_name);
}

bool disk_config_line(const std::string &line, std::string *key, std::string *value)
{
    // Splits at the first "=", so the value may hold more of them: "names-list = /a=b" gives
    // "names-list" and "/a=b". Blanks before the key or after the value are kept.
    const size_t eq = line.find('=');
    if (eq == std::string::npos)
        return false;
    *key = line.substr(0, eq);
    *value = line.substr(eq + 1);
    while (!key->empty() && (key->back() == ' ' || key->back() == '\t'))
        key->pop_back();
    while (!value->empty() && (value->front() == ' ' || value->front() == '\t'))
        value->erase(0, 1);
    return true;
}

bool disk_config_take(disks_config *cfg, const std::string &key, const std::string &value)
{
    if (key == "names-list")
        cfg->names_file = value;
    else if (key == "external-list")
        cfg->external_file = value;
    else if (key == "sys-root")
        cfg->sys_root = value;
    else if (key == "dev-root")
        cfg->dev_root = value;
    else
        return false;
    return true;
}

bool disk_read_trusted_list(const std::string &path, std::vector<std::string> *lines)
{
    lines->clear();
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return false;
    struct stat st;
    // The list decides which device a disk name opens, so it must be owned by root, with no write
    // permission for group or others (022), and at most 1 MiB long. The descriptor is checked, so
    // the file read is the one examined.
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
    // A final line without a newline is taken too; blank lines and those starting with "#" are
    // dropped. A file with no entries still returns true.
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
