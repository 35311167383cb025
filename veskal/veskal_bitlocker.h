/*
 * veskal_bitlocker.h -- BitLocker volumes in the tool: unlocking them
 * before the mount, the decrypted device the mount uses, and the
 * bitlocker-info and bitlocker-key commands.
 *
 * The secret (a password or a 48-digit recovery key) arrives on a
 * descriptor, never on the command line; it and every key copy the tool
 * holds are wiped as soon as they are used. Nothing here prints a secret;
 * bitlocker-key prints the volume key because that is its job.
 */
#ifndef CORVANE_VESKAL_BITLOCKER_H
#define CORVANE_VESKAL_BITLOCKER_H

#include "veskal.h"

/* The longest secret line read from the descriptor, in bytes. */
enum { VESKAL_SECRET_MAX = 511 };

/* What the tool says about a BitLocker result. */
const char *veskal_bde_text(int result);

/*
 * Reads one line (up to a newline, the end of input or `capacity - 1`
 * bytes; trailing carriage returns dropped) from fd one byte at a time, so
 * that nothing after the line is consumed. Answers its length.
 */
size_t veskal_read_secret(int fd, char *buffer, size_t capacity);

/* Overwrites n bytes with zeros in a way the compiler keeps. */
void veskal_wipe(void *p, size_t n);

/*
 * Opens the BitLocker volume under run->target_dev (run->bde) and unlocks
 * it: with the secret on --bitlocker-fd (a recovery key with
 * --bitlocker-recovery), else with the clear key of a volume whose
 * protection is suspended. Prints its own messages; answers 0 or an exit
 * code (the handle is then closed or was never opened).
 */
int veskal_bitlocker_unlock(veskal_run_state *run);

/*
 * Makes run->mount_dev the decrypted volume of the unlocked run->bde,
 * writable when the command writes. Prints its own messages; answers 0 or
 * an exit code.
 */
int veskal_bitlocker_device(veskal_run_state *run, bool writing);

/* bitlocker-info: what protects the volume at the volume offset; answers
 * the exit code. */
int veskal_cmd_bitlocker_info(veskal_run_state *run);

/* bitlocker-key: the volume key of the unlocked run->bde as hexadecimal;
 * answers the exit code. */
int veskal_cmd_bitlocker_key(veskal_run_state *run);

#endif
