/*
 * veskal_maint.cpp -- check, repair, the fragmentation report and
 * defragmentation, with their report lines.
 */
#include "veskal_maint.h"

#include "ntfs.h"
#include "veskal_sidefiles.h"

#include <cstring>
#include <string>

namespace {

// Each command makes one engine call on the mounted volume, then turns the filled report into text
// and a return value. A plain result (0 or an engine code) is passed back for the shared end to
// deal with, while an outcome already printed goes back wrapped by veskal_told. Check, repair and
// the account of the mount's own repair share one printer for the counters. Defrag must first pass
// a full check, whereas fragmentation makes the same engine call in analyse mode without one.
typedef unsigned long long ull;

/* defrag and fragmentation: the engine run and its report lines. */
int defragment(veskal_run_state *run, bool analyse)
{
    veskal_progress progress;
    veskal_progress_init(&progress, run->settings);
    veskal_cluster_map map;
    // The map is optional: if it cannot be set up the run goes on with a null map, and only a map
    // that was set up is freed afterwards.
    bool mapped = veskal_cluster_map_init(&map, run->settings);
    ntfs_defrag_report r;
    std::memset(&r, 0, sizeof r);
    int rc = ntfs_defrag_mapped(run->vol, analyse ? 1 : 0, veskal_progress_callback, &progress, &r,
                                mapped ? &map.map : nullptr);
    if (mapped)
        veskal_cluster_map_free(&map);
    // A cancelled run still prints what was counted up to the stop, and its code is returned all
    // the same. Other failures print no report lines.
    if (rc == 0 || rc == NTFS_ECANCELED) {
        FILE *out = run->out;
        std::fprintf(out, "files with data on disk:   %llu\n", static_cast<ull>(r.files_nonresident));
        std::fprintf(out, "fragmented:                %llu\n", static_cast<ull>(r.fragmented));
        if (!analyse) {
            // The shift divides by 1048576 and drops the rest: 5767168 bytes (5.5 MiB) print as 5,
            // and less than one MiB prints as 0.
            std::fprintf(out, "rewritten:                 %llu (%llu MiB moved)\n", static_cast<ull>(r.rewritten),
                         static_cast<ull>(r.bytes_rewritten >> 20));
            std::fprintf(out, "left as they are:          %llu\n", static_cast<ull>(r.fragmented_left));
        }
        std::fprintf(out, "pieces before / after:     %llu / %llu\n", static_cast<ull>(r.extents_before),
                     static_cast<ull>(r.extents_after));
    }
    return rc;
}

} // namespace

// Walks the codes upwards and stops at the first one that has no table entry or is not a counter.
// The counters must therefore stay together at the front of the table; one placed after another
// kind would not be printed.
void veskal_print_repair_report(FILE *f, const ntfs_repair_report *r)
{
    /* The counters in the table's order: a key, its colon, the value from
     * column 30; the records read with the files and folders among them. */
    for (uint32_t code = NTFS_CHECK_NONE + 1;; code++) {
        const ntfs_check_problem *p = ntfs_check_problem_of(code);
        if (!p || p->kind != NTFS_CHECK_COUNTED)
            break;
        uint64_t value = ntfs_check_count(r, code);
        // A zero is shown only for entries marked always, so the number of lines depends on the
        // report.
        if (!p->always && value == 0)
            continue;
        char key[64];
        std::snprintf(key, sizeof key, "%s:", p->text);
        // Two blanks plus a key padded to 28 characters put the value at column 30, counted from
        // 0. A longer key is not cut here but pushes its value to the right.
        std::fprintf(f, "  %-28s%llu", key, static_cast<ull>(value));
        if (code == NTFS_CHECK_RECORDS_READ)
            std::fprintf(f, " (%llu files, %llu directories)", static_cast<ull>(r->files),
                         static_cast<ull>(r->directories));
        std::fputc('\n', f);
    }
}

void veskal_tell_mount_repair(veskal_run_state *run)
{
    ntfs_repair_report r;
    ntfs_repair_result(run->vol, &r);
    if (!r.ran)
        return;
    // An empty reason selects the general wording about an unclean unmount below.
    const char *reason = ntfs_mount_reason();
    if (reason[0])
        std::fprintf(run->err, "veskal: on %s %s; it was checked and %s.\n", run->settings->target, reason,
                     ntfs_repair_changes(&r) ? "repaired" : "found consistent");
    else
        std::fprintf(run->err, "veskal: %s was not unmounted cleanly; it was checked and %s.\n",
                     run->settings->target, ntfs_repair_changes(&r) ? "repaired" : "found consistent");
    veskal_print_repair_report(run->err, &r);
    /* What it gave up, by name, below its report as a repair command
     * tells it. */
    ntfs_repair_result_notes(
        run->vol, [](void *user, uint32_t, const char *text) { std::fprintf(static_cast<FILE *>(user), "%s\n", text); },
        run->err);
}

int veskal_require_consistent(veskal_run_state *run, const char *what)
{
    ntfs_repair_report r;
    std::memset(&r, 0, sizeof r);
    int rc = ntfs_check(run->vol, &r);
    // Tested ahead of the general failure return because this result comes with a cause in
    // r.problem, which is printed here.
    if (rc == NTFS_EREPAIR) {
        std::fprintf(run->err, "veskal: %s: %s is damaged (%s); nothing was changed.\n", what,
                     run->settings->target, r.problem);
        return veskal_told(VESKAL_EXIT_ERROR);
    }
    if (rc < 0)
        return rc;
    // A check that ran to its end may still have counted changes a repair would make. One such
    // change is enough to refuse.
    if (ntfs_repair_changes(&r) != 0) {
        std::fprintf(run->err, "veskal: %s: %s is not consistent; run \"repair\" first. Nothing was changed.\n",
                     what, run->settings->target);
        return veskal_told(VESKAL_EXIT_ERROR);
    }
    return 0;
}

// The three findings end in different exit constants: OK for consistent, ERROR for repairable,
// USAGE for damage that repair does not handle. They are printed on the output stream, as they are
// the answer asked for. A check that could not run returns its code untold.
int veskal_cmd_check(veskal_run_state *run)
{
    ntfs_repair_report r;
    std::memset(&r, 0, sizeof r);
    int rc = ntfs_check(run->vol, &r);
    if (rc == NTFS_EREPAIR) {
        std::fprintf(run->out, "damaged: %s\n", r.problem);
        return veskal_told(VESKAL_EXIT_USAGE);
    }
    if (rc < 0)
        return rc;
    veskal_print_repair_report(run->out, &r);
    if (ntfs_repair_changes(&r) == 0) {
        std::fprintf(run->out, "consistent\n");
        // Success is wrapped too: a plain 0 would take the ordinary end, where the unmount's
        // result counts.
        return veskal_told(VESKAL_EXIT_OK);
    }
    std::fprintf(run->out, "inconsistent: \"repair\" would fix the above\n");
    return veskal_told(VESKAL_EXIT_ERROR);
}

int veskal_cmd_repair(veskal_run_state *run)
{
    ntfs_repair_report r;
    ntfs_repair_result(run->vol, &r);
    /* The mount's own repair has been told already. */
    if (r.ran)
        return 0;
    /* The mount held back its own writes for the repair: what was written
     * since it, the repair wrote. */
    std::string notes;
    ntfs_set_check_notes(
        run->vol,
        [](void *user, uint32_t, const char *text) {
            *static_cast<std::string *>(user) += text;
            *static_cast<std::string *>(user) += '\n';
        },
        &notes);
    int rc = ntfs_repair_now(run->vol, &r);
    // The handler holds a pointer to the local string, so it has to be taken off before any of the
    // returns below.
    ntfs_set_check_notes(run->vol, nullptr, nullptr);
    // The byte count separates two endings of the same result: only with nothing written may the
    // message say that nothing was changed.
    if (rc == NTFS_EREPAIR && ntfs_bytes_written(run->vol) == 0) {
        std::fprintf(run->err, "veskal: damage this tool does not repair: %s\nNothing was changed.\n", r.problem);
        return veskal_told(VESKAL_EXIT_ERROR);
    }
    if (rc == NTFS_EREPAIR) {
        std::fprintf(run->err,
                     "veskal: damage this tool does not repair: %s\nThe repair stopped after it had written %llu "
                     "bytes to %s; run \"check\" to see the volume as it is now.\n",
                     r.problem, static_cast<ull>(ntfs_bytes_written(run->vol)), run->settings->target);
        return veskal_told(VESKAL_EXIT_ERROR);
    }
    // Any other failure is left for the caller to report, and the notes gathered so far are
    // dropped.
    if (rc < 0)
        return rc;
    std::fprintf(run->out, "%s\n", ntfs_repair_changes(&r) ? "repaired:" : "consistent, nothing to repair:");
    veskal_print_repair_report(run->out, &r);
    /* What the repair gave up, by name: no two spaces in front, so no
     * report line. */
    std::fputs(notes.c_str(), run->out);
    return 0;
}

int veskal_cmd_fragmentation(veskal_run_state *run)
{
    return defragment(run, true);
}

int veskal_cmd_defrag(veskal_run_state *run)
{
    /* Moving clusters on a volume whose runlists or bitmap disagree moves damage around. */
    int rc = veskal_require_consistent(run, "defrag");
    // Compared with 0 rather than tested for a negative value, because a told refusal is positive
    // (0x100 with the exit code) and must stop the defrag as well.
    if (rc != 0)
        return rc;
    return defragment(run, false);
}
