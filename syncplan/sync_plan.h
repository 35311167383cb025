/*
 * sync_plan.h -- the two-way sync planner.
 *
 * A pure function of three texts: the listing of side A, the listing of
 * side B and the state the last successful run left behind, plus a date
 * label for conflict names. It answers with a plan text, one line per
 * action or remark, and a record of counts. It reads no file and keeps no
 * state between calls; several calls may run at once on any threads.
 *
 * Texts are UTF-8, lines separated by LF, fields by TAB. Text fields are
 * escaped by their writers (backslash, TAB and LF as "\\", "\t", "\n");
 * the planner never unescapes: it compares keys as byte strings and copies
 * path fields into the plan as they stand.
 *
 *   side listing  key TAB kind TAB size TAB mtime TAB path
 *   state         key TAB kind TAB sizeA TAB mtimeA TAB sizeB TAB mtimeB
 *   plan          caution TAB text
 *                 mkdir TAB side TAB path
 *                 conflict TAB newer side TAB pathA TAB pathB TAB keptAs TAB reason
 *                 copy TAB from side TAB source TAB destination TAB size
 *                 trash TAB side TAB path
 *                 rmdir TAB side TAB path
 *                 note TAB text TAB path
 *
 * kind is "d" (folder) or "f" (file); times are whole seconds since 1970;
 * keys are relative paths, precomposed, lower-cased, then escaped. Every
 * plan line ends with LF; lines of the other texts are skipped when they
 * do not have their exact number of fields.
 */
#ifndef CORVANE_SYNC_PLAN_H
#define CORVANE_SYNC_PLAN_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct sync_plan_counts {
    int32_t toB;       /* copies from A to B */
    int32_t toA;       /* copies from B to A */
    int32_t trashA;    /* files to move to A's sync trash */
    int32_t trashB;    /* files to move to B's sync trash */
    int32_t conflicts;
    int32_t folders;   /* folders to make or remove */
    int32_t notes;
    int32_t caution;   /* 1 when the plan begins with a caution line */
    int64_t bytesToB;
    int64_t bytesToA;
} sync_plan_counts;

/* Plans a sync. state, listingA, listingB and date (the "yyyy-MM-dd" label
 * of conflict names) are NUL-terminated, each may be "". On success (0)
 * *out holds the plan text, never null, for corvane_sync_free, and counts
 * (optional) is filled. -22 when a required pointer is null, -12 when
 * memory runs out; nothing is stored then. */
int32_t corvane_sync_plan(const char *state, const char *listingA, const char *listingB, const char *date, char **out,
                          sync_plan_counts *counts);

/* Releases a plan text (null is allowed). */
void corvane_sync_free(char *text);

#ifdef __cplusplus
}
#endif

#endif
