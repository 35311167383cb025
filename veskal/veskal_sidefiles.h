/*
 * veskal_sidefiles.h -- the small files through which a long run talks to
 * whoever started it: the progress file, the cancel file, and the map file
 * with its ".info" companion.
 *
 * Every file another process reads is replaced whole: the bytes go into a
 * fresh "<path>.tmp", created exclusively and never through a symbolic
 * link, which is then renamed over the path. A reader sees the old or the
 * new content, never a mix, and a link planted at either name is never
 * followed (the rename replaces a link at the path itself).
 *
 * Failures to write these files never stop a run: the writers skip the
 * write and the run goes on.
 *
 * Run by the privileged helper, the tool writes these files, the lists and
 * the recovered and carved files into the requesting user's folder; the
 * helper names that user in the environment (VESKAL_SIDE_OWNER_VARIABLE,
 * "uid:gid"). Every such file is then the user's own, mode 0600, and an
 * existing file is written only when the open descriptor shows a regular
 * file with a single name that already belongs to the user.
 */
#ifndef CORVANE_VESKAL_SIDEFILES_H
#define CORVANE_VESKAL_SIDEFILES_H

#include "veskal.h"

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <sys/types.h>

enum : size_t {
    /* Room for a side file's path with a suffix; a longer one is not written. */
    VESKAL_SIDE_PATH_MAX = 1100,
};

/* Seconds between two looks at the cancel file. */
constexpr double VESKAL_CANCEL_INTERVAL = 0.2;
/* Least seconds between two map writes (the final one always happens). */
constexpr double VESKAL_CLUSTER_MAP_INTERVAL = 0.08;
constexpr double VESKAL_BYTE_MAP_INTERVAL = 0.1;

/* The environment variable naming the user side files are made for. */
#define VESKAL_SIDE_OWNER_VARIABLE "CORVANE_SIDE_OWNER"

/* The user side files are made for, when the environment names one. */
bool veskal_side_owner(uid_t *uid, gid_t *gid);

/*
 * Opens path to be written from its start (a list, a recovered or carved
 * file): once, never through a symbolic link. A file made here is given to
 * the side-file owner (mode 0600); an existing one is checked on the
 * descriptor (with an owner: a regular file, one link, the owner's) before
 * it is cut to nothing. Answers the descriptor (close-on-exec) or a
 * negative result; nothing is changed when it fails.
 */
int veskal_side_open(const char *path);

/*
 * Replaces path with the given bytes through "<path>.tmp" and a rename.
 * A companion left behind by an earlier run (or planted there) is removed
 * first, never followed or written through. Answers 0 or a negative result;
 * the companion never stays behind after a failure.
 */
int veskal_side_replace(const char *path, const void *data, size_t length);

/* Seconds on the monotonic clock. */
double veskal_monotonic_seconds(void);

/* ---- progress and cancel ------------------------------------------------ */

/*
 * Progress of one run and its cancel polling. A run made of several passes
 * (a copy, then a read-back) sets its stage so that the passes fill the
 * fraction once: stage i of n shows (i + done / total) / n.
 */
struct veskal_progress {
    const char *path;        /* progress file, or null */
    const char *cancel;      /* cancel file, or null */
    double cancel_interval;  /* seconds between looks at the cancel file */
    bool cancel_looked;      /* last_cancel is valid */
    double last_cancel;      /* monotonic seconds of the last look */
    uint32_t stage;
    uint32_t stages;         /* at least 1 */
};

/* From the run's --progress and --cancel (either may be absent). */
void veskal_progress_init(veskal_progress *p, const veskal_settings *settings);
void veskal_progress_set_stage(veskal_progress *p, uint32_t stage, uint32_t stages);

/*
 * Writes the fraction done ("%.4f\n") when total is not 0 and a progress
 * file was named, then answers veskal_progress_poll. Every call writes:
 * the engine calls it at its own pace.
 */
int veskal_progress_report(veskal_progress *p, uint64_t done, uint64_t total);

/*
 * 1 when the run must stop, else 0: the stop flag is set (SIGTERM, SIGINT,
 * or an earlier sight of the cancel file), or the cancel file exists. The
 * cancel file is looked at no more than once per cancel interval; seeing
 * it sets the stop flag for the rest of the run.
 */
int veskal_progress_poll(veskal_progress *p);

/* veskal_progress_report as an engine progress callback (user: the
 * veskal_progress). */
int veskal_progress_callback(void *user, uint64_t done, uint64_t total);

/* ---- maps --------------------------------------------------------------- */

/*
 * Rewrites a map file: N cell bytes, at most once per interval unless the
 * write is final. Before the first map of a run it writes the companion
 * "<map>.info": one line with the bytes the map shows and the total bytes.
 */
struct veskal_map_writer {
    const char *path;       /* map file, or null: nothing is written */
    double interval;
    bool wrote;             /* last_write is valid */
    double last_write;
    bool info_written;
};

void veskal_map_writer_init(veskal_map_writer *w, const char *path, double interval);
/* Answers true when the map was written now. */
bool veskal_map_write(veskal_map_writer *w, const uint8_t *cells, uint32_t count, uint64_t shown_bytes,
                      uint64_t total_bytes, bool final);

/*
 * The engine's live cluster map written to --map (fragmentation, defrag):
 * the cells are the run's own, the engine fills and changes them and calls
 * veskal_cluster_map_changed.
 */
struct veskal_cluster_map {
    ntfs_cluster_map map;
    veskal_map_writer writer;
};

/* Allocates --map-cells cells for --map. Answers false without a map file
 * or when memory runs out (the run then goes without a map). */
bool veskal_cluster_map_init(veskal_cluster_map *m, const veskal_settings *settings);
void veskal_cluster_map_free(veskal_cluster_map *m);
/* The engine's change callback (user: the veskal_cluster_map). */
void veskal_cluster_map_changed(void *user, ntfs_cluster_map *map, int final);

/*
 * A map over the bytes of an area (clone, wipe, carve): cell i covers the
 * i-th of N equal slices of total bytes.
 */
struct veskal_byte_map {
    uint8_t *cells;         /* null without a map */
    uint32_t count;
    uint64_t total;
    veskal_map_writer writer;
};

/* With --map and a non-empty area: N zeroed cells. Answers 0 (also without
 * a map: cells stay null and nothing is ever written) or -12. */
int veskal_byte_map_init(veskal_byte_map *m, const veskal_settings *settings, uint64_t total);
void veskal_byte_map_free(veskal_byte_map *m);
/* The cells of bytes [start, end) take state; with only_untouched, only
 * cells still 0 do. */
void veskal_byte_map_mark(veskal_byte_map *m, uint64_t start, uint64_t end, uint8_t state, bool only_untouched);
void veskal_byte_map_write(veskal_byte_map *m, bool final);

#endif
