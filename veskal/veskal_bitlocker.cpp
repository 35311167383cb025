/*
 * veskal_bitlocker.cpp -- BitLocker volumes in the tool: opening and
 * unlocking them before the mount.
 *
 * Unlocking is not wired in yet: a BitLocker volume is reported as locked
 * (exit 4) without a secret, and as not yet openable with one.
 */
#include "veskal.h"

int veskal_bitlocker_open(veskal_run_state *run, bool writing)
{
    (void)writing;
    const veskal_settings *s = run->settings;
    if (s->bitlocker_fd < 0) {
        std::fprintf(run->err,
                     "veskal: %s is locked with BitLocker. Give its password (--bitlocker-fd) or its recovery key "
                     "(--bitlocker-fd with --bitlocker-recovery).\n",
                     s->target);
        return VESKAL_EXIT_LOCKED;
    }
    std::fprintf(run->err, "veskal: %s: this version cannot unlock BitLocker volumes yet\n", s->target);
    return VESKAL_EXIT_ERROR;
}
