/*
 * ntfs_device.cpp -- device access and the ENOSPC place.
 *
 * Device access checks every range against the device size and splits
 * transfers on devices with a block size: an unaligned head and tail go
 * through the volume's one-block bounce buffer (read-modify-write when
 * writing), the aligned middle goes straight to the caller's buffer. Head
 * and tail blocks never reach past the device's end.
 *
 * Layer 8 (see ntfs_internal.h).
 */
#include "ntfs_internal.h"

#include <cstdio>
#include <cstdlib>

/* ---- device access ----------------------------------------------------- */

static int dev_result(int rc)
{
    return rc < 0 ? rc : 0;
}

static int ensure_bounce(ntfs_volume *vol)
{
    if (!vol->bounce) {
        vol->bounce = static_cast<uint8_t *>(malloc(vol->dev.block_size));
        if (!vol->bounce)
            return NTFS_ENOMEM;
    }
    return 0;
}

/* Bytes of the device block starting at blk (the last block may be short). */
static uint64_t block_span(const ntfs_volume *vol, uint64_t blk)
{
    uint64_t bs = vol->dev.block_size;
    uint64_t left = vol->dev.size - blk;
    return left < bs ? left : bs;
}

int ntfs_dev_read(ntfs_volume *vol, uint64_t offset, void *buffer, uint64_t length)
{
    if (length == 0)
        return 0;
    if (offset > vol->dev.size || vol->dev.size - offset < length)
        return NTFS_EIO;
    uint64_t bs = vol->dev.block_size;
    if (bs <= 1)
        return dev_result(vol->dev.read(vol->dev.context, offset, buffer, length));

    int rc = ensure_bounce(vol);
    if (rc < 0)
        return rc;
    uint8_t *out = static_cast<uint8_t *>(buffer);
    uint64_t in_block = offset % bs;
    if (in_block != 0) {
        uint64_t blk = offset - in_block;
        rc = dev_result(vol->dev.read(vol->dev.context, blk, vol->bounce, block_span(vol, blk)));
        if (rc < 0)
            return rc;
        uint64_t n = bs - in_block < length ? bs - in_block : length;
        std::memcpy(out, vol->bounce + in_block, n);
        out += n;
        offset += n;
        length -= n;
    }
    uint64_t middle = length - length % bs;
    if (middle > 0) {
        rc = dev_result(vol->dev.read(vol->dev.context, offset, out, middle));
        if (rc < 0)
            return rc;
        out += middle;
        offset += middle;
        length -= middle;
    }
    if (length > 0) {
        rc = dev_result(vol->dev.read(vol->dev.context, offset, vol->bounce, block_span(vol, offset)));
        if (rc < 0)
            return rc;
        std::memcpy(out, vol->bounce, length);
    }
    return 0;
}

/* Read-modify-write of part of the block at blk through the bounce buffer. */
static int dev_patch_block(ntfs_volume *vol, uint64_t blk, uint64_t at, const uint8_t *src, uint64_t n)
{
    uint64_t span = block_span(vol, blk);
    int rc = dev_result(vol->dev.read(vol->dev.context, blk, vol->bounce, span));
    if (rc < 0)
        return rc;
    std::memcpy(vol->bounce + at, src, n);
    return dev_result(vol->dev.write(vol->dev.context, blk, vol->bounce, span));
}

int ntfs_dev_write(ntfs_volume *vol, uint64_t offset, const void *buffer, uint64_t length)
{
    if (length == 0)
        return 0;
    if (!vol->writable || !vol->dev.write)
        return NTFS_EROFS;
    if (offset > vol->dev.size || vol->dev.size - offset < length)
        return NTFS_EIO;
    vol->flush_needed = 1;
    vol->bytes_written += length;
    uint64_t bs = vol->dev.block_size;
    if (bs <= 1)
        return dev_result(vol->dev.write(vol->dev.context, offset, buffer, length));

    int rc = ensure_bounce(vol);
    if (rc < 0)
        return rc;
    const uint8_t *in = static_cast<const uint8_t *>(buffer);
    uint64_t in_block = offset % bs;
    if (in_block != 0) {
        uint64_t n = bs - in_block < length ? bs - in_block : length;
        rc = dev_patch_block(vol, offset - in_block, in_block, in, n);
        if (rc < 0)
            return rc;
        in += n;
        offset += n;
        length -= n;
    }
    uint64_t middle = length - length % bs;
    if (middle > 0) {
        rc = dev_result(vol->dev.write(vol->dev.context, offset, in, middle));
        if (rc < 0)
            return rc;
        in += middle;
        offset += middle;
        length -= middle;
    }
    if (length > 0)
        return dev_patch_block(vol, offset, 0, in, length);
    return 0;
}

int ntfs_dev_flush(ntfs_volume *vol)
{
    if (!vol->dev.flush || !vol->flush_needed)
        return 0;
    int rc = vol->dev.flush(vol->dev.context);
    if (rc < 0)
        return rc;
    vol->flush_needed = 0;
    return 0;
}

int ntfs_dev_zero(ntfs_volume *vol, uint64_t offset, uint64_t length)
{
    static const uint8_t zeros[65536] = {};
    while (length > 0) {
        uint64_t n = length < sizeof zeros ? length : sizeof zeros;
        int rc = ntfs_dev_write(vol, offset, zeros, n);
        if (rc < 0)
            return rc;
        offset += n;
        length -= n;
    }
    return 0;
}

/* ---- the place that last ran out of space ------------------------------ */

/* ---- whether a volume may change --------------------------------------- */

int ntfs_write_guard(const ntfs_volume *vol, int meta)
{
    if (!vol)
        return NTFS_EINVAL;
    if (!vol->writable || (!meta && vol->soft_readonly))
        return NTFS_EROFS;
    if (!meta && vol->failed)
        return NTFS_EIO;
    return 0;
}

/* ---- the ENOSPC place ---------------------------------------------------- */

/* Per thread: the extension serves several volumes from several threads. */
static thread_local char nospc_place[96];

int ntfs_nospc_at(const char *file, int line)
{
    const char *base = std::strrchr(file, '/');
    base = base ? base + 1 : file;
    std::snprintf(nospc_place, sizeof nospc_place, "%s:%d", base, line);
    return NTFS_ENOSPC;
}

const char *ntfs_last_nospc(void)
{
    return nospc_place;
}
