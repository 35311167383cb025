/*
 * disks.h -- the system's disks under the names the product uses, and
 * whether a disk is external.
 *
 * Names. The product names disks as "/dev/diskN" (whole disk N) and
 * "/dev/diskNsM" (its partition M), with "/dev/rdisk..." as the same disk
 * for raw access. Here they map to the kernel's block devices:
 *   1. a root-owned names list ("disk7 /dev/loop3" per line; tests use it
 *      for loop devices and image files) names a disk or partition exactly;
 *   2. otherwise whole disk N is the N-th (from 0) of the physical block
 *      devices (those in <sys>/block with a "device" link) in natural order
 *      of their kernel names (digit runs compare as numbers), so the numbers
 *      stay put while the same disks are attached;
 *   3. partition M of a whole disk that is a kernel block device is its
 *      partition whose number (<sys>/class/block/<name>/partition) is M.
 * Deeper names (diskNsMsK) have no counterpart here and do not resolve.
 *
 * External disks. A disk counts as external when it, or the whole disk it
 * is a partition of, is removable media, sits on USB, or is an SD card
 * (an MMC device of type "SD"; eMMC storage is internal), as sysfs
 * describes it; or when a root-owned list of devices to
 * treat as external names it (tests list their loop devices and image
 * files there). Anything that cannot be described counts as internal.
 *
 * Lists must be regular files owned by root and writable by no one else;
 * any other list is ignored. Lines are trimmed; empty lines and lines
 * beginning with "#" are skipped.
 */
#ifndef CORVANE_DISKS_H
#define CORVANE_DISKS_H

#include <string>
#include <sys/types.h>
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

/* The kernel names of the physical whole disks, in the order that numbers them. */
std::vector<std::string> disk_whole_disks(const disks_config &cfg);

struct disk_description {
    bool listed = false;       /* named by the external list */
    bool removable = false;    /* sysfs: removable media */
    std::string transport;     /* "usb", "sd" or "" */
};

/* Describes a resolved disk. Answers 0, or a negative errno when the
 * device cannot be looked at. */
int disk_describe(const disks_config &cfg, const disk_target &target, disk_description *out);
bool disk_is_external(const disk_description &d);

/* The lines of a trusted list (root-owned, not writable by group or
 * others, not a link); false when the file is missing or not trusted. */
bool disk_read_trusted_list(const std::string &path, std::vector<std::string> *lines);

/* Natural order: digit runs compare as numbers. */
bool disk_name_less(const std::string &a, const std::string &b);

#endif
