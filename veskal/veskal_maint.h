/*
 * veskal_maint.h -- the maintenance commands on a mounted volume: check,
 * repair, fragmentation and defrag, and the report of the repair that a
 * writing mount ran by itself.
 */
#ifndef CORVANE_VESKAL_MAINT_H
#define CORVANE_VESKAL_MAINT_H

#include "veskal.h"

/*
 * A mounted command that has told its outcome itself (check, repair)
 * answers VESKAL_TOLD | exit code instead of a result: the shared end then
 * unmounts without counting the unmount's result and exits with that code,
 * printing nothing more.
 */
enum : int { VESKAL_TOLD = 0x100 };

inline int veskal_told(int exit_code)
{
    return VESKAL_TOLD | exit_code;
}

int veskal_cmd_check(veskal_run_state *run);
int veskal_cmd_repair(veskal_run_state *run);
int veskal_cmd_fragmentation(veskal_run_state *run);
int veskal_cmd_defrag(veskal_run_state *run);

/* 0 when check finds the volume consistent; else tells why the command
 * (named by what) does not run and answers the told exit code. */
int veskal_require_consistent(veskal_run_state *run, const char *what);

/* The nine indented lines of a repair report. */
void veskal_print_repair_report(FILE *stream, const ntfs_repair_report *report);

/* After a writing mount: when the mount ran a repair, says so on the
 * error stream with the report's lines. */
void veskal_tell_mount_repair(veskal_run_state *run);

#endif
