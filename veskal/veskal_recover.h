/*
 * veskal_recover.h -- listing and copying out deleted files that the file
 * table still describes: deleted and undelete.
 */
#ifndef CORVANE_VESKAL_RECOVER_H
#define CORVANE_VESKAL_RECOVER_H

#include "veskal.h"

#include <cstdio>

/* deleted <listfile>: on the volume mounted read-only; answers 0 or a result. */
int veskal_cmd_deleted(veskal_run_state *run);
/* undelete <record> <file>: on the volume mounted read-only; answers 0 or a result. */
int veskal_cmd_undelete(veskal_run_state *run);

/*
 * One line of the deleted list for a file the scan reported. Names and
 * paths come from the disk: tab, newline, carriage return and backslash
 * are written as "\t", "\n", "\r" and "\\", so every file stays on one
 * line of nine fields. Answers 0, or -5 when the stream failed.
 */
int veskal_deleted_line(FILE *list, const ntfs_deleted *file);

/*
 * Creates or truncates a list file for writing, never through a symbolic
 * link at its name. Answers the stream, or null with errno set.
 */
FILE *veskal_open_list(const char *path);

/*
 * An output file for bytes taken from the disk: created or truncated,
 * never through a symbolic link (mode 0644).
 */
struct veskal_output {
    int fd;
    const char *path;
    bool regular;     /* a regular file: removed again when the copy fails */
    uint64_t device;  /* what was opened, to remove only that */
    uint64_t inode;
};

/* Answers 0 with out filled, or a negative result (nothing is made). */
int veskal_output_open(veskal_output *out, const char *path);
/*
 * Closes the output; when result is not 0 (or the close fails) the file is
 * removed, but only when it is the regular file that was opened: a device
 * or a file put in its place meanwhile stays. Answers the run's result.
 */
int veskal_output_close(veskal_output *out, int result);
/* Writes all of length bytes, repeating interrupted writes; 0 or a result. */
int veskal_write_all(int fd, const void *buffer, uint64_t length);

#endif
