/*
 * veskal_main.cpp -- the tool's entry: the command table, the order in
 * which a run opens, finds, mounts and dispatches, and the shared end that
 * turns a command's result into a message and an exit code.
 */
#include "veskal.h"
#include "veskal_bitlocker.h"
#include "veskal_carve.h"
#include "veskal_helper.h"
#include "veskal_maint.h"
#include "veskal_raw.h"
#include "veskal_recover.h"
#include "veskal_volume_cmds.h"
#include "veskal_write.h"

#include "host_errno.h"

#include <cstring>
#include <signal.h>

volatile std::sig_atomic_t veskal_stop = 0;

namespace {

/* When a command runs in the course of a run. */
enum command_stage {
    STAGE_RAW,            /* on the target, before any volume search (clone, wipe, format, carve ...) */
    STAGE_UNMOUNTED,      /* on the found volume, before the common mount (resize) */
    STAGE_RAW_DEVICE,     /* on the found volume's device, whatever it holds (bitlocker-info) */
    STAGE_BITLOCKER_KEY,  /* once a BitLocker volume is unlocked (bitlocker-key) */
    STAGE_MOUNTED,        /* on the mounted volume */
};

struct command_def {
    const char *name;
    bool writes;          /* opens the target read-write and mounts for writing */
    command_stage stage;
    int min_args;
    /* Mounted commands answer 0 or a negative result for the shared end;
     * the earlier stages answer their exit code. */
    int (*run)(veskal_run_state *run);
};

/*
 * The commands this build runs. Any other word is an unknown command: the
 * target is opened read-only, the volume mounted read-only, and the usage
 * text printed. The writing commands (put, mkdir, rm, mv, ln, truncate,
 * label, repair, defrag, format, wipe, resize, resize-part), the raw and
 * maintenance commands and the BitLocker ones join this table.
 */
const command_def commands[] = {
    {"info", false, STAGE_MOUNTED, 0, veskal_cmd_info},
    {"ls", false, STAGE_MOUNTED, 0, veskal_cmd_ls},
    {"stat", false, STAGE_MOUNTED, 1, veskal_cmd_stat},
    {"cat", false, STAGE_MOUNTED, 1, veskal_cmd_cat},
    {"get", false, STAGE_MOUNTED, 2, veskal_cmd_get},
    {"put", true, STAGE_MOUNTED, 2, veskal_cmd_put},
    {"mkdir", true, STAGE_MOUNTED, 1, veskal_cmd_mkdir},
    {"rm", true, STAGE_MOUNTED, 1, veskal_cmd_rm},
    {"mv", true, STAGE_MOUNTED, 2, veskal_cmd_mv},
    {"ln", true, STAGE_MOUNTED, 2, veskal_cmd_ln},
    {"truncate", true, STAGE_MOUNTED, 2, veskal_cmd_truncate},
    {"label", true, STAGE_MOUNTED, 1, veskal_cmd_label},
    {"check", false, STAGE_MOUNTED, 0, veskal_cmd_check},
    {"repair", true, STAGE_MOUNTED, 0, veskal_cmd_repair},
    {"fragmentation", false, STAGE_MOUNTED, 0, veskal_cmd_fragmentation},
    {"defrag", true, STAGE_MOUNTED, 0, veskal_cmd_defrag},
    {"format", true, STAGE_RAW, 0, veskal_cmd_format},
    {"resize-min", false, STAGE_MOUNTED, 0, veskal_cmd_resize_min},
    {"resize", true, STAGE_UNMOUNTED, 1, veskal_cmd_resize},
    {"clone", false, STAGE_RAW, 1, veskal_cmd_clone},
    {"wipe", true, STAGE_RAW, 0, veskal_cmd_wipe},
    {"resize-part", true, STAGE_RAW, 2, veskal_cmd_resize_part},
    {"deleted", false, STAGE_MOUNTED, 1, veskal_cmd_deleted},
    {"undelete", false, STAGE_MOUNTED, 2, veskal_cmd_undelete},
    {"carve", false, STAGE_RAW, 1, veskal_cmd_carve},
    {"carve-read", false, STAGE_RAW, 3, veskal_cmd_carve_read},
    {"bitlocker-info", false, STAGE_RAW_DEVICE, 0, veskal_cmd_bitlocker_info},
    {"bitlocker-key", false, STAGE_BITLOCKER_KEY, 0, veskal_cmd_bitlocker_key},
};

const command_def *find_command(const char *word)
{
    for (const command_def &c : commands)
        if (std::strcmp(c.name, word) == 0)
            return &c;
    return nullptr;
}

void on_stop_signal(int)
{
    veskal_stop = 1;
}

/* Check and repair ask this between records while they only read. */
int stop_asked(void *)
{
    return veskal_stop ? 1 : 0;
}

void install_stop_handlers()
{
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_stop_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
}

/* The ls letters and path; false on a letter that is not l, R or a. */
bool parse_ls_arguments(veskal_run_state *run)
{
    const veskal_settings *s = run->settings;
    for (int i = 0; i < s->argc; i++) {
        const char *a = s->argv[i];
        if (a[0] == '-' && a[1] != 0) {
            for (const char *c = a + 1; *c; c++) {
                if (*c == 'l')
                    run->ls_long = true;
                else if (*c == 'R')
                    run->ls_recursive = true;
                else if (*c == 'a')
                    run->mount_flags |= NTFS_MOUNT_SHOW_SYSTEM;
                else
                    return false;
            }
        } else {
            run->ls_path = a;
        }
    }
    return true;
}

void release_volume(veskal_run_state *run)
{
    if (run->bde)
        ntfs_bde_close(run->bde);
    run->bde = nullptr;
}

/* The shared end of a mounted command. */
int finish(veskal_run_state *run, const char *command, int result)
{
    if (result > 0 && (result & VESKAL_TOLD)) {
        /* The command told its outcome itself. */
        std::fflush(run->out);
        ntfs_unmount(run->vol);
        run->vol = nullptr;
        release_volume(run);
        return result & ~VESKAL_TOLD;
    }
    if (std::fflush(run->out) != 0 && result == 0)
        result = NTFS_EIO;
    int unmounted = ntfs_unmount(run->vol);
    run->vol = nullptr;
    if (result == 0 && unmounted < 0)
        result = unmounted;
    release_volume(run);
    if (result == 0)
        return VESKAL_EXIT_OK;
    if (result == NTFS_ECANCELED) {
        std::fprintf(run->err, "veskal: stopped\n");
        return VESKAL_EXIT_STOPPED;
    }
    const char *text = result <= -10000 ? "the volume cannot be used" : veskal_result_text(result);
    std::fprintf(run->err, "veskal: %s: %s\n", command, text);
    return VESKAL_EXIT_ERROR;
}

/* Everything after the target is open. */
int run_on_target(veskal_run_state *run, const command_def *cmd)
{
    const veskal_settings *s = run->settings;
    const bool writes = cmd && cmd->writes;

    /* The whole target, for the volume search and the probe. */
    file_device whole_ctx;
    ntfs_device whole;
    file_device_init(&whole_ctx, run->fd, 0, run->target_size, run->block_size, false, &whole);

    run->volume_offset = s->offset_given ? s->offset : 0;
    if (cmd && cmd->stage == STAGE_RAW) {
        if (s->argc < cmd->min_args) {
            veskal_usage(run->err);
            return VESKAL_EXIT_USAGE;
        }
        return cmd->run(run);
    }

    if (!s->offset_given) {
        int rc = veskal_find_volume(&whole, run->target_size, s->part, run->err, &run->volume_offset);
        if (rc == NTFS_ENOTSUP)
            return VESKAL_EXIT_ERROR;
        if (rc < 0) {
            std::fprintf(run->err, "veskal: %s: no NTFS volume found\n", s->target);
            return VESKAL_EXIT_ERROR;
        }
    }
    if (run->volume_offset >= run->target_size) {
        std::fprintf(run->err, "veskal: offset is past the end of %s\n", s->target);
        return VESKAL_EXIT_ERROR;
    }
    if (cmd && cmd->stage == STAGE_UNMOUNTED) {
        if (s->argc < cmd->min_args) {
            veskal_usage(run->err);
            return VESKAL_EXIT_USAGE;
        }
        return cmd->run(run);
    }

    run->mount_flags = writes ? (s->force ? NTFS_MOUNT_REPAIR | NTFS_MOUNT_FORCE : NTFS_MOUNT_REPAIR)
                              : NTFS_MOUNT_READONLY;
    /* A repair writes nothing, the mount's own marks included, until it
     * has mended the volume. */
    if (writes && std::strcmp(s->command, "repair") == 0)
        run->mount_flags |= NTFS_MOUNT_HOLD;
    run->ls_path = "/";
    if (std::strcmp(s->command, "ls") == 0 && s->argc > 0 && !parse_ls_arguments(run)) {
        veskal_usage(run->err);
        return VESKAL_EXIT_USAGE;
    }

    veskal_build_device(run, writes);
    int kind = veskal_probe_kind(&whole, run->volume_offset, run->target_size);
    if (cmd && cmd->stage == STAGE_RAW_DEVICE)
        return cmd->run(run);

    run->mount_dev = run->target_dev;
    if (kind == 2) {
        if (writes && !s->bitlocker_write) {
            std::fprintf(run->err,
                         "veskal: writing to a BitLocker volume is experimental and off by default. Pass "
                         "--bitlocker-write to allow it, on a drive whose content you have elsewhere.\n");
            return VESKAL_EXIT_USAGE;
        }
        int code = veskal_bitlocker_unlock(run);
        if (code != 0)
            return code;
        if (cmd && cmd->stage == STAGE_BITLOCKER_KEY) {
            code = cmd->run(run);
            release_volume(run);
            return code;
        }
        code = veskal_bitlocker_device(run, writes);
        if (code != 0) {
            release_volume(run);
            return code;
        }
    } else if (cmd && cmd->stage == STAGE_BITLOCKER_KEY) {
        std::fprintf(run->err, "veskal: %s is not a BitLocker volume\n", s->target);
        return VESKAL_EXIT_ERROR;
    }

    /* A repair that would stop on damage it does not mend must not even
     * mount writable (that writes the $LogFile and the dirty mark): a
     * read-only check comes first. */
    if (std::strcmp(s->command, "repair") == 0) {
        ntfs_volume *look = nullptr;
        ntfs_repair_report r;
        std::memset(&r, 0, sizeof r);
        if (ntfs_mount(&run->mount_dev, NTFS_MOUNT_READONLY, &look) == 0) {
            ntfs_set_stop(look, stop_asked, nullptr);
            int rc = ntfs_check(look, &r);
            ntfs_unmount(look);
            if (rc == NTFS_ECANCELED) {
                std::fprintf(run->err, "veskal: stopped\n");
                release_volume(run);
                return VESKAL_EXIT_STOPPED;
            }
            if (rc == NTFS_EREPAIR) {
                std::fprintf(run->err, "veskal: damage this tool does not repair: %s\nNothing was changed.\n",
                             r.problem);
                release_volume(run);
                return VESKAL_EXIT_ERROR;
            }
        }
    }
    int code = veskal_mount(run);
    if (code != 0) {
        release_volume(run);
        return code;
    }
    /* A writing mount may have repaired what an interruption left. */
    if (writes)
        veskal_tell_mount_repair(run);
    if (!cmd || s->argc < cmd->min_args) {
        veskal_usage(run->err);
        ntfs_unmount(run->vol);
        run->vol = nullptr;
        release_volume(run);
        return VESKAL_EXIT_USAGE;
    }
    ntfs_set_stop(run->vol, stop_asked, nullptr);
    /* A stop that came while mounting ends the run before the command. */
    if (veskal_stop)
        return finish(run, s->command, NTFS_ECANCELED);
    return finish(run, s->command, cmd->run(run));
}

} // namespace

const char *veskal_result_text(int result)
{
    if (result == NTFS_ENODEV || result == NTFS_ENXIO)
        return "the drive disconnected during the operation";
    if (result == NTFS_EOPNOTSUPP)
        return "the volume stores this in a way the tool does not read";
    return ntfs_strerror(result);
}

int veskal_errno_result(int host_errno)
{
    return ntfs_result_from_errno(host_errno);
}

int veskal_run(int argc, char **argv, FILE *out, FILE *err)
{
    veskal_settings settings;
    if (argc < 1 || veskal_parse_options(argc - 1, argv + 1, &settings) < 0) {
        veskal_usage(err);
        return VESKAL_EXIT_USAGE;
    }
    const command_def *cmd = find_command(settings.command);

    veskal_run_state run;
    std::memset(&run, 0, sizeof run);
    run.settings = &settings;
    run.out = out;
    run.err = err;
    run.fd = -1;

    int code = veskal_open_target(&run, settings.target, cmd && cmd->writes);
    if (code != 0)
        return code;
    code = run_on_target(&run, cmd);
    veskal_close_target(&run);
    std::fflush(err);
    return code;
}

int veskal_main(int argc, char **argv)
{
    /* Started as root without arguments under the helper's service name
     * ("ca.tevo.corvane.helper"), or with --helper, the program is the
     * privileged helper. */
    const veskal_helper_start helper = veskal_helper_start_of(argc, argv);
    if (helper.wanted)
        return veskal_helper_main(helper);
    install_stop_handlers();
    return veskal_run(argc, argv, stdout, stderr);
}
