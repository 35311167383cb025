/*
 * veskal_write.h -- the commands that change files and names on a volume
 * mounted for writing: put, mkdir, rm, mv, ln, truncate and label.
 *
 * Each answers 0 or a negative result for the shared end of the run and
 * prints nothing on success.
 */
#ifndef CORVANE_VESKAL_WRITE_H
#define CORVANE_VESKAL_WRITE_H

#include "veskal.h"

int veskal_cmd_put(veskal_run_state *run);
int veskal_cmd_mkdir(veskal_run_state *run);
int veskal_cmd_rm(veskal_run_state *run);
int veskal_cmd_mv(veskal_run_state *run);
int veskal_cmd_ln(veskal_run_state *run);
int veskal_cmd_truncate(veskal_run_state *run);
int veskal_cmd_label(veskal_run_state *run);

/*
 * Splits a volume path into its parent folder (looked up from the root)
 * and its last name: trailing "/" are dropped (a lone "/" stays), the text
 * after the last "/" is the name and the text before it the parent ("/"
 * when empty); a path without "/" names an entry of the root. The name is
 * copied into name (capacity bytes). Answers 0, -22 for an empty name, -63
 * when the name does not fit, -12, or the parent's lookup failure.
 */
int veskal_split_path(ntfs_volume *vol, const char *path, uint64_t *parent, char *name, size_t capacity);

#endif
