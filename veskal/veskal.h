/*
 * veskal.h -- the pieces of the veskal tool, shared by its sources and its
 * tests.
 *
 * One run of the tool: parse the options, open and measure the target,
 * find the volume in it, mount it with the flags the command needs, run the
 * command, unmount, and turn the result into an exit code and a message.
 * Commands answer 0 or a negative engine result; the shared end prints the
 * message for them.
 */
#ifndef CORVANE_VESKAL_H
#define CORVANE_VESKAL_H

#include "file_device.h"
#include "ntfs.h"

#include <csignal>
#include <cstdint>
#include <cstdio>

/* ---- exit codes ------------------------------------------------------- */

enum : int {
    VESKAL_EXIT_OK = 0,
    VESKAL_EXIT_ERROR = 1,
    VESKAL_EXIT_USAGE = 2,
    VESKAL_EXIT_STOPPED = 3,
    VESKAL_EXIT_LOCKED = 4,      /* BitLocker volume locked, no secret given */
    VESKAL_EXIT_WRONG_KEY = 5,   /* wrong password or recovery key */
    VESKAL_EXIT_NOT_NTFS = 6,    /* bitlocker-key: the volume inside is not NTFS */
};

/* ---- settings (veskal_options.cpp) ------------------------------------ */

struct veskal_settings {
    uint64_t offset;          /* --offset: bytes */
    bool offset_given;
    int32_t part;             /* --part: 1-based */
    bool force;               /* --force */
    bool erase;               /* --erase */
    const char *progress;     /* --progress FILE, or null */
    const char *cancel;       /* --cancel FILE, or null */
    const char *map;          /* --map FILE, or null */
    uint32_t map_cells;       /* --map-cells: 16 to 100000 */
    int32_t bitlocker_fd;     /* --bitlocker-fd: -1 when none */
    bool bitlocker_recovery;  /* --bitlocker-recovery */
    bool bitlocker_write;     /* --bitlocker-write */

    const char *target;       /* the image or device */
    const char *command;      /* the command word */
    int argc;                 /* the command's own arguments */
    char **argv;
};

/* Fills settings from the arguments after the program name. Answers 0, or
 * -1 when the command line is malformed (the caller prints the usage text). */
int veskal_parse_options(int argc, char **argv, veskal_settings *settings);

/* The usage text, as one block. */
void veskal_usage(FILE *err);

/* A number with base prefixes: decimal, "0x" hexadecimal or leading-0 octal.
 * The whole text must be a number that fits in 64 bits. */
bool veskal_parse_u64(const char *text, uint64_t *out);
/* A plain decimal number that fits in 64 bits. */
bool veskal_parse_decimal(const char *text, uint64_t *out);

/* ---- the run ------------------------------------------------------------ */

/* Set by SIGTERM and SIGINT (and by a sighted cancel file); read by the
 * progress callbacks. Never cleared within a process run of the tool. */
extern volatile std::sig_atomic_t veskal_stop;

/* What a command sees of the run. */
struct veskal_run_state {
    const veskal_settings *settings;
    FILE *out;                 /* reports and file bytes */
    FILE *err;                 /* messages */

    int fd;                    /* the target */
    uint64_t target_size;      /* bytes */
    uint32_t block_size;       /* 0 for an image file */
    uint64_t volume_offset;    /* where the volume starts in the target */

    file_device target_dev_ctx;
    ntfs_device target_dev;    /* the volume's bytes of the target */
    ntfs_device mount_dev;     /* what is mounted: the target, or a BitLocker layer */
    ntfs_bde *bde;             /* the open BitLocker handle, or null */
    uint32_t mount_flags;
    ntfs_volume *vol;

    /* ls */
    bool ls_long;
    bool ls_recursive;
    const char *ls_path;
};

/*
 * The tool, as the process entry runs it: the helper test, the signal
 * handlers, then veskal_run on the process's standard streams.
 */
int veskal_main(int argc, char **argv);

/*
 * One run of the command-line tool on the given streams; answers the exit
 * code. argv[0] is the program name. Tests call this directly.
 */
int veskal_run(int argc, char **argv, FILE *out, FILE *err);

/* The text the tool shows for an engine result: "the drive disconnected
 * during the operation" for -19 and -6, else the system error text. */
const char *veskal_result_text(int result);
/* A host errno as an engine result code. */
int veskal_errno_result(int host_errno);

/* ---- target and volume (veskal_target.cpp) ---------------------------- */

/* Opens the target and measures it. Prints its own message; answers 0 or
 * an exit code. */
int veskal_open_target(veskal_run_state *run, const char *target, bool writable);
void veskal_close_target(veskal_run_state *run);

/* 1 NTFS, 2 BitLocker, 0 neither (or unreadable), for the volume at offset. */
int veskal_probe_kind(const ntfs_device *whole, uint64_t offset, uint64_t target_size);

/*
 * Finds the part-th (1-based) NTFS or BitLocker volume in the target: at
 * byte 0, else through the MBR, else through the GPT of 512- or 4096-byte
 * sectors. Answers 0 with the offset, -45 after printing the refusal of a
 * dynamic VHD or VHDX, or another negative result.
 */
int veskal_find_volume(const ntfs_device *whole, uint64_t target_size, int32_t part, FILE *err,
                       uint64_t *out_offset);

/* Builds run->target_dev over the target from run->volume_offset. */
void veskal_build_device(veskal_run_state *run, bool writable);

/* Mounts run->mount_dev with run->mount_flags; prints the mount failure
 * messages and answers 0 or an exit code. */
int veskal_mount(veskal_run_state *run);

/* ---- BitLocker (veskal_bitlocker.cpp) --------------------------------- */

/* Unlocking, the decrypted device and the BitLocker commands are declared
 * in veskal_bitlocker.h. */

/* ---- commands on a mounted volume (veskal_browse.cpp) ----------------- */

int veskal_cmd_info(veskal_run_state *run);
int veskal_cmd_ls(veskal_run_state *run);
int veskal_cmd_stat(veskal_run_state *run);
int veskal_cmd_cat(veskal_run_state *run);
int veskal_cmd_get(veskal_run_state *run);

/* An engine time as "YYYY-MM-DDTHH:MM:SS.fffffffZ" (UTC), or "?" when the
 * calendar cannot show it. buffer holds at least 40 bytes. */
void veskal_format_time(int64_t unix_ns, char *buffer, size_t capacity);
/* The same for an NTFS time as stored (100 ns since 1601), whatever its year. */
void veskal_format_ntfs_time(uint64_t ntfs_time, char *buffer, size_t capacity);

#endif
