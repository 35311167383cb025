/*
 * veskal_whitelist.h -- the argument lists the privileged helper runs.
 *
 * A request is the tool's argument list without a program path. It is
 * read in order: options, the target, the command and the command's own
 * arguments. Options are "--erase", "--force", "--bitlocker-recovery",
 * "--bitlocker-fd 4", "--progress/--map/--cancel PATH" with an allowed
 * temporary path, and "--map-cells" with 1-9 digits; any other word that
 * begins with "--" refuses. The target is a disk device path. Each command
 * the helper runs has one row in the table of request kinds (name and the
 * validator of its arguments); every other command refuses.
 *
 * Allowed temporary path: inside the requesting user's temporary root
 * (the root itself plus "/"), at most 900 bytes, no "..", and a last
 * component that begins with "corvane-".
 */
#ifndef CORVANE_VESKAL_WHITELIST_H
#define CORVANE_VESKAL_WHITELIST_H

#include <cstddef>

enum : int {
    VESKAL_REQUEST_MIN_ARGS = 2,
    VESKAL_REQUEST_MAX_ARGS = 20,
    VESKAL_TEMP_PATH_MAX = 900,
    VESKAL_LABEL_MAX = 96,
};

/* What an accepted request needs from the helper besides running it. */
struct veskal_request_plan {
    const char *command;
    int disks[2];        /* argument indices of disk device paths, the target first */
    int disk_count;
    int paths[VESKAL_REQUEST_MAX_ARGS]; /* argument indices of temporary paths, in order */
    int path_count;
    bool image;          /* an argument is exactly "fd:3": the request must carry a file */
    bool secret;         /* "--bitlocker-fd" stands before the last argument: it must carry a secret */
};

/*
 * True when the helper accepts argv[0..argc-1]; plan tells the rest.
 * temp_root is the requesting user's temporary root, without a trailing
 * "/" ("" allows no temporary path).
 */
bool veskal_whitelist_check(int argc, const char *const *argv, const char *temp_root, veskal_request_plan *plan);

/* "/dev/disk" or "/dev/rdisk", digits, then groups of "s" and digits. */
bool veskal_whitelist_disk_path(const char *arg);
/* The allowed temporary path rule above. */
bool veskal_whitelist_temp_path(const char *arg, const char *temp_root);

#endif
