/*
 * veskal_volume_cmds.cpp -- format, resize-min and resize.
 *
 * Both writing commands keep to the partition that holds the volume: on a
 * partitioned target the device handed to the engine ends where that
 * partition ends, so neither a new volume nor a grown one reaches into the
 * partitions after it or the backup GPT at the end of the disk.
 */
#include "veskal_volume_cmds.h"
#include "veskal_maint.h"

#include "veskal_sidefiles.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace {

// Gives the %llu conversions in the messages below the exact argument type they need, since
// uint64_t may be a different type of the same width.
typedef unsigned long long ull;

// Builds a little-endian value byte by byte, so p needs no alignment. The casts come before the
// shifts because a byte promoted to int could shift into the sign bit at 24.
uint32_t get32(const uint8_t *p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

uint64_t get64(const uint8_t *p)
{
    return static_cast<uint64_t>(get32(p)) | static_cast<uint64_t>(get32(p + 4)) << 32;
}

// These limits apply before an entry array is read. The lower one keeps the fields read from an
// entry (bytes 32 to 47) inside it; together the upper ones cap the array at 4096 * 1024 bytes, 4
// MiB.
const uint32_t GPT_ENTRY_SIZE_MIN = 128;
const uint32_t GPT_ENTRY_SIZE_MAX = 4096;
const uint32_t GPT_ENTRY_COUNT_MAX = 1024;

/* Folds one partition [start, end) into the answer for offset. */
void consider(uint64_t offset, uint64_t start, uint64_t end, bool *found, uint64_t *partition_end, uint64_t *next)
{
    if (end <= start)
        return;
    // The first partition starting at offset wins; a later one with the same start matches no
    // branch and is ignored. With offset 1000, a partition [1000, 5000) gives partition_end 5000,
    // while [6000, 9000) lowers next to 6000.
    if (start == offset && !*found) {
        *found = true;
        *partition_end = end;
    } else if (start > offset && start < *next) {
        *next = start;
    } else if (start < offset && end > offset && end < *next) {
        *next = end; /* offset lies inside this partition */
    }
}

/* The GPT behind a protective MBR, for one sector size. Answers 1 when a
 * header was there, 0 when not, or a negative result. */
int read_gpt(const ntfs_device *whole, uint64_t target_size, uint32_t sector, uint64_t offset, bool *found,
             uint64_t *partition_end, uint64_t *next, bool *damaged)
{
    // The header is the second sector, so the target must hold at least two.
    if (target_size < 2ull * sector)
        return 0;
    uint8_t *h = static_cast<uint8_t *>(std::malloc(sector));
    if (!h)
        return NTFS_ENOMEM;
    int rc = whole->read(whole->context, sector, h, sector);
    // A missing signature answers 0, which lets the caller try the other sector size; a failed
    // read ends the search.
    if (rc < 0 || std::memcmp(h, "EFI PART", 8) != 0) {
        std::free(h);
        return rc < 0 ? rc : 0;
    }
    uint64_t last_usable = get64(h + 48);
    uint64_t array_lba = get64(h + 72);
    uint32_t count = get32(h + 80), size = get32(h + 84);
    std::free(h);
    // Checked before the sizes are multiplied and allocated, as both come straight from the disk.
    if (size < GPT_ENTRY_SIZE_MIN || size > GPT_ENTRY_SIZE_MAX || count > GPT_ENTRY_COUNT_MAX)
        return NTFS_EINVAL;
    uint64_t sectors = target_size / sector;
    uint64_t bytes = static_cast<uint64_t>(size) * count;
    // The first test keeps array_lba * sector below target_size, so neither the product can
    // overflow nor the subtraction wrap.
    if (array_lba >= sectors || bytes > target_size - array_lba * sector)
        return NTFS_EIO;
    /* Nothing may reach past the last usable sector: the backup table follows. */
    if (last_usable < sectors && (last_usable + 1) * sector > offset && (last_usable + 1) * sector < *next)
        *next = (last_usable + 1) * sector;
    // With no entries malloc(0) may answer null, which would pass for running out of memory; one
    // byte avoids that.
    uint8_t *array = static_cast<uint8_t *>(std::malloc(bytes ? bytes : 1));
    if (!array)
        return NTFS_ENOMEM;
    rc = bytes ? whole->read(whole->context, array_lba * sector, array, bytes) : 0;
    for (uint32_t i = 0; rc >= 0 && i < count; i++) {
        const uint8_t *e = array + static_cast<uint64_t>(i) * size;
        uint64_t first = get64(e + 32), last = get64(e + 40);
        // An entry that starts at offset but ends before its start is flagged here because the
        // next test drops it. Otherwise the caller would take the place for a gap between
        // partitions.
        if (first != 0 && last < first && first < sectors && first * sector == offset)
            *damaged = true;
        // Requiring last below sectors also keeps (last + 1) * sector from overflowing. The last
        // sector is inclusive, hence the + 1: sectors 2048 to 4095 of 512 bytes become [1048576,
        // 2097152).
        if (first == 0 || last < first || last >= sectors)
            continue;
        consider(offset, first * sector, (last + 1) * sector, found, partition_end, next);
    }
    std::free(array);
    // A header counts as present even with an empty array, so the caller does not go on to the
    // other sector size.
    return rc < 0 ? rc : 1;
}

/* veskal_result_text, with the "not consistent" reading of engine codes. */
const char *refusal_text(int rc)
{
    return rc <= -10000 ? "the volume is not consistent" : veskal_result_text(rc);
}

} // namespace

// Starts from "the whole target" and narrows that as the partition table is read. The kind and end
// are final only when the answer is 0; after a negative result they still hold the starting
// values.
int veskal_volume_extent(const ntfs_device *whole, uint64_t target_size, uint32_t block_size, uint64_t offset,
                         veskal_extent_kind *kind, uint64_t *end)
{
    *kind = VESKAL_EXTENT_WHOLE;
    *end = target_size;
    if (target_size < 512)
        return 0;
    uint8_t mbr[512];
    int rc = whole->read(whole->context, 0, mbr, sizeof mbr);
    if (rc < 0)
        return rc;
    // A boot sector can end in 55 AA too, so an unpartitioned volume is ruled out first; its boot
    // code would otherwise be read as partition entries.
    if (mbr[510] != 0x55 || mbr[511] != 0xAA || ntfs_boot_is_signature(mbr) ||
        ntfs_bde_is_signature(mbr))
        return 0;

    bool partitioned = false, found = false, damaged = false;
    // next is the nearest boundary after offset seen so far. It starts at the end of the target
    // and is only lowered, so the order of the entries does not matter.
    uint64_t partition_end = 0, next = target_size;
    // MBR entries count in sectors. A regular file has block size 0 and so starts with 512.
    uint32_t unit = block_size >= 4096 ? 4096 : 512;
    for (int i = 0; i < 4; i++) {
        const uint8_t *e = mbr + 446 + 16 * i;
        uint8_t type = e[4];
        uint64_t start = get32(e + 8), count = get32(e + 12);
        // Unused entries and those with an impossible status byte are skipped without counting as
        // partitions; a table of nothing else leaves the target whole.
        if (type == 0 || (e[0] != 0 && e[0] != 0x80) || start == 0 || count == 0)
            continue;
        // Set before the GPT is looked for: a protective entry without a readable header still
        // makes the target partitioned, and offset then counts as lying between partitions.
        partitioned = true;
        if (type == 0xEE) {
            for (uint32_t sector : {512u, 4096u}) {
                rc = read_gpt(whole, target_size, sector, offset, &found, &partition_end, &next, &damaged);
                if (rc != 0)
                    break;
            }
            if (rc < 0)
                return rc;
            continue;
        }
        // The values are 64-bit, so even the largest 32-bit start and count times 4096 fit.
        uint64_t s = start * unit, t = (start + count) * unit;
        // An extended partition just limits the room. One that starts exactly at offset brings
        // next down to offset and leaves none.
        if (type == 0x05 || type == 0x0F || type == 0x85) {
            /* A container of logical partitions is never a volume's own. */
            if (s >= offset && s < next)
                next = s;
            continue;
        }
        consider(offset, s, t, &found, &partition_end, &next);
        // veskal_find_volume tries both sector sizes, so an image without a known block size may
        // have its volume at a 4096-byte multiple. Start 256 is byte 131072 in 512-byte units but
        // 1048576 in 4096-byte ones.
        if (!found && unit == 512 && start * 4096 == offset)
            consider(offset, start * 4096, (start + count) * 4096, &found, &partition_end, &next);
    }
    if (!partitioned)
        return 0;
    // A sound match outranks a damaged entry at the same offset. A partition claiming more than
    // the target holds is cut to the target, and a damaged one gets no room at all.
    if (found) {
        *kind = VESKAL_EXTENT_PARTITION;
        *end = partition_end < target_size ? partition_end : target_size;
    } else if (damaged) {
        *kind = VESKAL_EXTENT_DAMAGED;
        *end = offset;
    } else {
        *kind = VESKAL_EXTENT_BETWEEN;
        *end = next < target_size ? next : target_size;
    }
    return 0;
}

/* ---- format -------------------------------------------------------------- */

int veskal_cmd_format(veskal_run_state *run)
{
    const veskal_settings *s = run->settings;
    // Refused before the target is read or written.
    if (!s->erase) {
        std::fprintf(run->err, "veskal: format erases %s. Pass --erase to confirm.\n", s->target);
        return VESKAL_EXIT_USAGE;
    }
    ntfs_format_options options;
    // A label or cluster size that was not given reaches ntfs_format as null or 0.
    std::memset(&options, 0, sizeof options);
    if (s->argc >= 1)
        options.label = s->argv[0];
    if (s->argc >= 2) {
        uint64_t cluster = 0;
        // The range is tested before the narrowing cast: 4294971392 would otherwise turn into a
        // plausible 4096.
        if (!veskal_parse_u64(s->argv[1], &cluster) || cluster > UINT32_MAX) {
            veskal_usage(run->err);
            return VESKAL_EXIT_USAGE;
        }
        options.cluster_size = static_cast<uint32_t>(cluster);
    }

    uint64_t offset = run->volume_offset;
    uint64_t end = run->target_size;
    // Without a given offset the partition table is not consulted, and the new volume may take
    // everything from volume_offset to the end of the target.
    if (s->offset_given) {
        file_device whole_ctx;
        ntfs_device whole;
        // A read-only view from byte 0, because partition tables use positions counted from the
        // start of the target.
        file_device_init(&whole_ctx, run->fd, 0, run->target_size, run->block_size, false, &whole);
        veskal_extent_kind kind;
        int rc = veskal_volume_extent(&whole, run->target_size, run->block_size, offset, &kind, &end);
        if (rc < 0) {
            std::fprintf(run->err, "veskal: format failed: %s\n", veskal_result_text(rc));
            return VESKAL_EXIT_ERROR;
        }
        if (kind == VESKAL_EXTENT_DAMAGED) {
            std::fprintf(run->err,
                         "veskal: format refused: the partition table entry of %s at offset %llu is damaged (it "
                         "ends before it starts)\n",
                         s->target, static_cast<ull>(offset));
            return VESKAL_EXIT_ERROR;
        }
        // Stricter than resize, which accepts this kind and merely stops at the next boundary.
        if (kind == VESKAL_EXTENT_BETWEEN) {
            std::fprintf(run->err,
                         "veskal: format refused: no partition of %s starts at offset %llu, and a volume there "
                         "would overwrite the partitions after it\n",
                         s->target, static_cast<ull>(offset));
            return VESKAL_EXIT_ERROR;
        }
    }
    file_device ctx;
    ntfs_device dev;
    // The device's length is what confines the engine to the partition. An offset at or past the
    // end gives length 0 instead of a wrapped subtraction.
    file_device_init(&ctx, run->fd, offset, offset < end ? end - offset : 0, run->block_size, true, &dev);
    int rc = ntfs_format(&dev, &options);
    if (rc < 0) {
        std::fprintf(run->err, "veskal: format failed: %s\n", veskal_result_text(rc));
        return VESKAL_EXIT_ERROR;
    }
    std::fprintf(run->out, "formatted %s as NTFS\n", s->target);
    // A success line that cannot be delivered makes the exit an error, although the volume is
    // already formatted by then.
    return std::fflush(run->out) == 0 ? VESKAL_EXIT_OK : VESKAL_EXIT_ERROR;
}

/* ---- resize-min ---------------------------------------------------------- */

int veskal_cmd_resize_min(veskal_run_state *run)
{
    uint64_t minimum = 0;
    int rc = veskal_require_consistent(run, "resize-min");
    if (rc != 0)
        return rc;
    rc = ntfs_resize_min(run->vol, &minimum);
    // Negative engine results go back to the caller unchanged, with no message printed here.
    if (rc < 0)
        return rc;
    ntfs_statfs_info info;
    rc = ntfs_statfs(run->vol, &info);
    if (rc < 0)
        return rc;
    std::fprintf(run->out, "minimum bytes:     %llu\n", static_cast<ull>(minimum));
    // The extra sector is the backup boot sector, which follows the last cluster: 25600 clusters
    // of 4096 bytes with 512-byte sectors give 104858112.
    std::fprintf(run->out, "current bytes:     %llu\n",
                 static_cast<ull>(info.clusters * info.cluster_size + info.sector_size));
    return 0;
}

/* ---- resize -------------------------------------------------------------- */

int veskal_cmd_resize(veskal_run_state *run)
{
    const veskal_settings *s = run->settings;
    FILE *err = run->err;
    uint64_t bytes = 0;
    if (!veskal_parse_decimal(s->argv[0], &bytes)) {
        veskal_usage(err);
        return VESKAL_EXIT_USAGE;
    }

    /* The volume may reach no further than its partition. */
    file_device whole_ctx;
    ntfs_device whole;
    file_device_init(&whole_ctx, run->fd, 0, run->target_size, run->block_size, false, &whole);
    veskal_extent_kind kind;
    uint64_t end = run->target_size;
    int rc = veskal_volume_extent(&whole, run->target_size, run->block_size, run->volume_offset, &kind, &end);
    if (rc < 0) {
        std::fprintf(err, "veskal: cannot mount %s: %s\n", s->target, veskal_result_text(rc));
        return VESKAL_EXIT_ERROR;
    }
    if (kind == VESKAL_EXTENT_DAMAGED) {
        std::fprintf(err,
                     "veskal: cannot mount %s: the partition table entry of this volume is damaged (it ends before "
                     "it starts)\n",
                     s->target);
        return VESKAL_EXIT_ERROR;
    }
    // Tested before mounting so that the user gets this explanation rather than a mount failure.
    if (veskal_probe_kind(&whole, run->volume_offset, run->target_size) == 2) {
        std::fprintf(err, "veskal: resize refused: %s is encrypted with BitLocker, whose metadata stays at fixed "
                          "places; decrypt it in Windows first\n",
                     s->target);
        return VESKAL_EXIT_ERROR;
    }
    uint64_t offset = run->volume_offset;
    // Must come before the mount: the volume works through this device, whose length may exceed
    // the volume's present size and is the limit for growing it.
    file_device_init(&run->target_dev_ctx, run->fd, offset, offset < end ? end - offset : 0, run->block_size, true,
                     &run->target_dev);

    ntfs_volume *vol = nullptr;
    // Mounted with flags 0, so the run's own mount flags cannot let an unclean volume through. The
    // handle stays local and is released below rather than through run->vol.
    rc = ntfs_mount(&run->target_dev, 0, &vol);
    if (rc == NTFS_EDIRTY || rc == NTFS_EREPAIR) {
        std::fprintf(err,
                     "veskal: %s was not ejected cleanly. Run \"repair\" (or chkdsk in Windows) first; a volume is "
                     "only resized when it is known to be consistent.\n",
                     s->target);
        return VESKAL_EXIT_ERROR;
    }
    if (rc == NTFS_ELOGFILE) {
        std::fprintf(err, "veskal: Windows did not fully shut down on %s (hibernation or Fast Startup).\n", s->target);
        return VESKAL_EXIT_ERROR;
    }
    if (rc < 0) {
        std::fprintf(err, "veskal: cannot mount %s: %s\n", s->target, veskal_result_text(rc));
        return VESKAL_EXIT_ERROR;
    }

    veskal_progress progress;
    veskal_progress_init(&progress, s);
    ntfs_resize_report report;
    // Zeroed so that the message reads as empty if the resize never starts or leaves none.
    std::memset(&report, 0, sizeof report);
    /* A stop that came while mounting ends the run before anything moves. */
    rc = veskal_progress_poll(&progress) ? NTFS_ECANCELED
                                         : ntfs_resize(vol, bytes, veskal_progress_callback, &progress, &report);
    // Unmounted whatever the resize answered. Its result is kept apart so that a stop or refusal
    // is reported first.
    int unmounted = ntfs_unmount(vol);
    if (rc == NTFS_ECANCELED) {
        std::fprintf(err, "veskal: stopped. The volume keeps its old size; the files already moved stay where they "
                          "are.\n");
        return VESKAL_EXIT_STOPPED;
    }
    if (rc < 0) {
        // The engine's own message is preferred; without one the code is put into words.
        std::fprintf(err, "veskal: resize refused: %s\n", report.message[0] ? report.message : refusal_text(rc));
        return VESKAL_EXIT_ERROR;
    }
    // Reached when the resize itself succeeded; a failed unmount still makes the run an error, and
    // no summary is printed.
    if (unmounted < 0) {
        std::fprintf(err, "veskal: %s: %s\n", s->target, veskal_result_text(unmounted));
        return VESKAL_EXIT_ERROR;
    }
    std::fprintf(run->out, "clusters before / after:   %llu / %llu\n", static_cast<ull>(report.old_clusters),
                 static_cast<ull>(report.new_clusters));
    std::fprintf(run->out, "clusters moved:            %llu\n", static_cast<ull>(report.clusters_moved));
    std::fprintf(run->out, "file records changed:      %u\n", report.attributes_relocated);
    return std::fflush(run->out) == 0 ? VESKAL_EXIT_OK : VESKAL_EXIT_ERROR;
}
