/*
 * veskal_raw.h -- the raw-disk commands: clone, wipe and resize-part, and
 * the pieces they share (an exclusive hold on a block device, reading back
 * past the page cache, the wipe generator, the GPT's CRC32).
 *
 * All three run before any volume search, on the target as a whole, and
 * answer their exit code after printing their own messages.
 */
#ifndef CORVANE_VESKAL_RAW_H
#define CORVANE_VESKAL_RAW_H

#include "veskal.h"

#include <cstddef>
#include <cstdint>

/* ---- commands ----------------------------------------------------------- */

/* clone <destination> [verify] (veskal_raw.cpp). */
int veskal_cmd_clone(veskal_run_state *run);
/* wipe [zero|random] [verify] (veskal_raw.cpp). */
int veskal_cmd_wipe(veskal_run_state *run);
/* resize-part <n> <bytes> (veskal_gpt.cpp). */
int veskal_cmd_resize_part(veskal_run_state *run);

/* ---- shared pieces (veskal_raw.cpp) ------------------------------------- */

enum : uint32_t {
    VESKAL_RAW_UNIT = 1048576,  /* bytes of one transfer */
    VESKAL_RAW_ALIGN = 4096,    /* alignment of the transfer buffers */
    /* Room a read-back buffer needs beyond one unit, for the aligned
     * widening of a direct read. */
    VESKAL_RAW_READBACK_SLACK = 2 * VESKAL_RAW_ALIGN,
};

/*
 * When the writing target is a block device, trades run->fd for a
 * descriptor opened with O_EXCL on the same device: the kernel refuses it
 * while a file system is mounted from the device (or anyone else holds it
 * exclusively), so nothing is written underneath a mounted volume. Image
 * files are left as they are. Prints "veskal: <target>: <error>" and
 * answers 1 when the device is busy or cannot be reopened; else 0.
 */
int veskal_raw_hold_exclusively(veskal_run_state *run);

/*
 * Reading back what was written, from the medium rather than the page
 * cache: a block device is read with O_DIRECT (transfers widened to its
 * logical block size, through the aligned buffer); an image file has its
 * cached pages dropped first (after the caller's fsync), so that the
 * reads reach the disk that holds it.
 */
struct veskal_readback {
    int fd;
    bool direct;       /* O_DIRECT was set on fd here, and is cleared by end */
    int saved_flags;   /* the descriptor's status flags before */
    uint32_t align;    /* transfer alignment of direct reads */
    uint8_t *buffer;   /* VESKAL_RAW_ALIGN-aligned */
    size_t capacity;   /* at least VESKAL_RAW_UNIT + VESKAL_RAW_READBACK_SLACK */
};

void veskal_readback_begin(veskal_readback *rb, int fd, uint8_t *buffer, size_t capacity);
/*
 * Reads length bytes (at most VESKAL_RAW_UNIT) at offset; *data points at
 * them inside the buffer. Answers 0, -5 for a short read (end of the
 * medium, *short_read set), or the negative errno.
 */
int veskal_readback_read(veskal_readback *rb, uint64_t offset, size_t length, const uint8_t **data,
                         bool *short_read);
void veskal_readback_end(veskal_readback *rb);

/* The wipe generator: xoshiro256**. */
struct veskal_xoshiro {
    uint64_t s[4];
};

/* Seeds from 32 bytes (four native-order words); an all-zero seed takes
 * 0x9E3779B97F4A7C15 as its first word. */
void veskal_xoshiro_seed(veskal_xoshiro *g, const uint8_t seed[32]);
uint64_t veskal_xoshiro_next(veskal_xoshiro *g);

/* ---- GPT (veskal_gpt.cpp) ------------------------------------------------ */

/* The IEEE 802.3 CRC32 the GPT uses (reflected 0xEDB88320, all-ones start,
 * final inversion). */
uint32_t veskal_crc32(const void *data, size_t length);

#endif
