/*
 * veskal_volume_cmds.h -- making and resizing volumes: format, resize-min
 * and resize, and where a partition around a volume ends.
 */
#ifndef CORVANE_VESKAL_VOLUME_CMDS_H
#define CORVANE_VESKAL_VOLUME_CMDS_H

#include "veskal.h"

/* format [label] [cluster]: raw, before any volume search; answers the exit code. */
int veskal_cmd_format(veskal_run_state *run);
/* resize-min: on the volume mounted read-only; answers 0 or a result. */
int veskal_cmd_resize_min(veskal_run_state *run);
/* resize <bytes>: on the found volume with its own mount; answers the exit code. */
int veskal_cmd_resize(veskal_run_state *run);

/* How far a volume starting at `offset` of the target may reach. */
enum veskal_extent_kind {
    VESKAL_EXTENT_WHOLE = 0,     /* no partition table: to the end of the target */
    VESKAL_EXTENT_PARTITION = 1, /* a partition starts at offset: to its end */
    VESKAL_EXTENT_BETWEEN = 2,   /* partitioned, none starts there: to the next partition or table */
    VESKAL_EXTENT_DAMAGED = 3,   /* the partition table entry starting there ends before it starts */
};

/*
 * Reads the MBR (and a GPT behind a protective MBR) of the target and says
 * where a volume at offset must end (bytes from the start of the target).
 * A first sector that is itself a volume (NTFS, BitLocker) is no table.
 */
int veskal_volume_extent(const ntfs_device *whole, uint64_t target_size, uint32_t block_size, uint64_t offset,
                         veskal_extent_kind *kind, uint64_t *end);

#endif
