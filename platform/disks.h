/*
 * disks.h -- the system's disks under the names the product uses
 * (device_names.h), and whether a disk is external.
 *
 * Names. The product names disks as "/dev/diskN" (whole disk N) and
 * "/dev/diskNsM" (its partition M), with "/dev/rdisk..." as the same disk
 * for raw access. Here they map to the kernel's block devices:
 *   1. a root-owned names list ("disk7 /dev/loop3" per line; tests use it
 *      for loop devices and image files) names a disk or partition exactly;
 *   2. otherwise whole disk N is the block device whose disk sequence
 *      number (<sys>/block/X/diskseq) is N; the kernel never gives a number
 *      twice while it runs, so a name cannot move to another disk when
 *      disks come and go between a listing and a request;
 *   2a. a kernel without disk sequence numbers: whole disk N is the N-th
 *      (from 0) of the physical block devices (those in <sys>/block with a
 *      "device" link) in natural order of their kernel names (digit runs
 *      compare as numbers);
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

#include "device_names.h"

#include <string>
#include <sys/types.h>
#include <vector>

struct disk_description {
    bool listed = false;       /* named by the external list */
    bool removable = false;    /* sysfs: removable media */
    std::string transport;     /* "usb", "sd" or "" */
};

/* Describes a resolved disk. Answers 0, or a negative errno when the
 * device cannot be looked at. */
int disk_describe(const disks_config &cfg, const disk_target &target, disk_description *out);
bool disk_is_external(const disk_description &d);

#endif
