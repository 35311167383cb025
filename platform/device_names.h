/*
 * device_names.h -- the product's disk names and the kernel's block devices,
 * both ways. The helper resolves the names it is sent; the application
 * names the disks it lists; both go through here, so they always agree.
 *
 * The product names disks "diskN" (whole disk N) and "diskNsM" (its
 * partition M); "/dev/diskN" and "/dev/rdiskN" are paths of the same disk.
 * These names stay inside the product (and on the helper's wire); users see
 * the kernel's names ("/dev/sdb1").
 *
 *   1. A root-owned names list ("disk7 /dev/loop3" per line; tests use it
 *      for loop devices and image files) names a disk or partition exactly.
 *   2. Otherwise whole disk N is the block device whose disk sequence
 *      number (<sys>/block/X/diskseq) is N. The kernel never hands out a
 *      number twice while it runs, so a name cannot move to another disk
 *      when disks come and go between a listing and a request.
 *   3. A kernel without disk sequence numbers (no block device has one):
 *      whole disk N is the N-th (from 0) of the physical block devices
 *      (those in <sys>/block with a "device" link) in natural order of
 *      their kernel names (digit runs compare as numbers).
 *   4. Partition M of a whole disk that is a kernel block device is its
 *      partition whose number (<sys>/class/block/<name>/partition) is M.
 * Deeper names (diskNsMsK) have no counterpart here and do not resolve.
 */
#ifndef CORVANE_DEVICE_NAMES_H
#define CORVANE_DEVICE_NAMES_H

#include <string>
#include <vector>

struct disks_config {
    std::string sys_root = "/sys";
    std::string dev_root = "/dev";
    std::string names_file;      /* "" or the names list */
    std::string external_file;   /* "" or the list of devices taken as external */
};

/* The bare name of a product disk path: "/dev/disk4s1" and "/dev/rdisk4s1"
 * give "disk4s1". False unless the path is "/dev/disk" or "/dev/rdisk",
 * digits, then any number of groups of "s" and digits. */
bool disk_bare_name(const std::string &path, std::string *bare);

/* What a product name stands for. */
struct disk_target {
    std::string device;        /* the path to open */
    std::string kernel_name;   /* e.g. "sdb1"; "" when it is no kernel block device */
};

/* Resolves a bare name ("disk4", "disk4s1"). Answers 0 or -ENOENT. */
int disk_resolve(const disks_config &cfg, const std::string &bare, disk_target *out);

/* The product name of a kernel block device ("sdb1" -> "disk9s1"); "" when
 * it has none (a partition of a partition, a device the rules above do not
 * number, or a name that is no block device). */
std::string disk_name_of_kernel(const disks_config &cfg, const std::string &kernel_name);

/* The kernel names of the whole disks that have product names, in the order
 * of their numbers. */
std::vector<std::string> disk_whole_disks(const disks_config &cfg);

/* The lines of a trusted list (root-owned, not writable by group or
 * others, not a link); false when the file is missing or not trusted. */
bool disk_read_trusted_list(const std::string &path, std::vector<std::string> *lines);

/* A "key = value" line of the helper's configuration: false when it has no
 * "="; the blanks around the "=" are not part of either. */
bool disk_config_line(const std::string &line, std::string *key, std::string *value);
/* Takes a configuration key that names where the disks are listed or found
 * (names-list, external-list, sys-root, dev-root): false for other keys. */
bool disk_config_take(disks_config *cfg, const std::string &key, const std::string &value);

/* Natural order: digit runs compare as numbers. */
bool disk_name_less(const std::string &a, const std::string &b);

/* A small sysfs attribute, trimmed; "" when unreadable. */
std::string disk_sysfs_read(const std::string &path);
/* The sysfs folder of a kernel block device, links resolved; "" when none. */
std::string disk_sys_dir(const disks_config &cfg, const std::string &kernel_name);

#endif
