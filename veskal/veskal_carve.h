/*
 * veskal_carve.h -- finding files by their content: carve scans an area of
 * the target (its free clusters when it holds a volume that mounts) for the
 * first bytes of known file kinds, measures each hit by walking its format,
 * and lists it; carve-read copies one hit out.
 */
#ifndef CORVANE_VESKAL_CARVE_H
#define CORVANE_VESKAL_CARVE_H

#include "veskal.h"

#include <cstdint>

/* carve <listfile>: raw, from --offset (or 0) to the target's end; answers
 * the exit code. */
int veskal_cmd_carve(veskal_run_state *run);
/* carve-read <offset> <length> <file>: raw; answers the exit code. */
int veskal_cmd_carve_read(veskal_run_state *run);

/*
 * Measures a file starting at byte p of the area [base, base + size) of
 * fd, as the scan does: answers its length and sets *kind to its kind word
 * ("jpg", "png", ...), or answers 0 when nothing there is a file the scan
 * would list (unknown first bytes, a broken structure, fewer than 256
 * bytes, or a file that would run past the area). Reads the area only.
 */
uint64_t veskal_carve_measure(int fd, uint64_t base, uint64_t size, uint64_t p, const char **kind);

#endif
