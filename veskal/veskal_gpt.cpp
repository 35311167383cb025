/*
 * veskal_gpt.cpp -- resize-part: the NTFS volume of one GPT partition and
 * the partition itself, resized together.
 *
 * The order never leaves a volume larger than its partition: growing
 * writes the partition table first and resizes the volume second (and
 * puts the old table back when the volume cannot grow); shrinking resizes
 * the volume first and writes the table only once that worked. The volume
 * resize is the resize command's own, run on the partition's start. On a
 * block device the kernel is then told the partition's new size, so that
 * its partition device covers the volume at once (a grown volume would
 * otherwise look longer than its device until the table is read again).
 *
 * Both copies of the table are read and checked (signature, sizes, own
 * LBA, header CRC, entry-array CRC) and must hold byte-for-byte the same
 * entries before anything is written; every write recomputes both CRCs of
 * the copy it writes, backup first, then primary, then a flush.
 *
 * GPT header, as read here (little-endian):
 *
 *   offset  size  field
 *   0       8     "EFI PART"
 *   12      4     header size (92 .. sector size)
 *   16      4     CRC32 of the header's first header-size bytes, this field as 0
 *   24      8     LBA of this header
 *   32      8     LBA of the other header
 *   40      8     first usable LBA
 *   48      8     last usable LBA
 *   72      8     first LBA of the entry array
 *   80      4     entries (1 .. 1024)
 *   84      4     bytes per entry (128 .. 4096)
 *   88      4     CRC32 of the entry array (entries x bytes per entry)
 *
 * Entry: bytes 0-15 the type GUID (all zero: unused), 32-39 the first LBA,
 * 40-47 the last LBA (inclusive).
 */
#include "veskal_raw.h"
#include "veskal_volume_cmds.h"

#include "fd_io.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <linux/blkpg.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

typedef unsigned long long ull;

const uint32_t SECTOR_SIZES[] = {512, 4096};
const uint32_t HEADER_BUFFER = 4096;
const uint32_t HEADER_SIZE_MIN = 92;
const uint32_t ENTRY_SIZE_MIN = 128;
const uint32_t ENTRY_SIZE_MAX = 4096;
const uint32_t ENTRY_COUNT_MAX = 1024;
const uint64_t MiB = 1048576;
const uint64_t SMALLEST_PARTITION = 16 * MiB;

uint32_t get32(const uint8_t *p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

uint64_t get64(const uint8_t *p)
{
    return static_cast<uint64_t>(get32(p)) | static_cast<uint64_t>(get32(p + 4)) << 32;
}

void put32(uint8_t *p, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

void put64(uint8_t *p, uint64_t v)
{
    put32(p, static_cast<uint32_t>(v));
    put32(p + 4, static_cast<uint32_t>(v >> 32));
}

/* One copy of the table as it lies on the disk. */
struct gpt_copy {
    uint32_t sector;
    uint32_t count;
    uint32_t entry_size;
    uint32_t header_size;
    uint64_t own_lba;
    uint64_t other_lba;
    uint64_t array_lba;
    uint64_t first_usable;
    uint64_t last_usable;
    uint8_t header[HEADER_BUFFER];
    uint8_t *entries;       /* count x entry_size bytes, rounded up to whole sectors */
    size_t entries_length;  /* the rounded length */
};

void free_copy(gpt_copy *c)
{
    std::free(c->entries);
    c->entries = nullptr;
}

int pread_all(int fd, uint64_t offset, uint8_t *p, size_t length)
{
    int rc = fd_pread_all(fd, offset, p, length);
    return rc < 0 ? veskal_errno_result(-rc) : 0;
}

int pwrite_all(int fd, uint64_t offset, const uint8_t *p, size_t length)
{
    int rc = fd_pwrite_all(fd, offset, p, length);
    return rc < 0 ? veskal_errno_result(-rc) : 0;
}

/* Whether [lba, lba + bytes) lies inside a disk of disk_size bytes. */
bool inside(uint64_t disk_size, uint32_t sector, uint64_t lba, uint64_t bytes)
{
    uint64_t sectors = disk_size / sector;
    return lba < sectors && bytes <= (sectors - lba) * sector;
}

uint32_t header_crc(gpt_copy *c)
{
    uint8_t saved[4];
    std::memcpy(saved, c->header + 16, 4);
    std::memset(c->header + 16, 0, 4);
    uint32_t crc = veskal_crc32(c->header, c->header_size);
    std::memcpy(c->header + 16, saved, 4);
    return crc;
}

/*
 * Reads the copy whose header is at lba. Answers 0, -5 when the header
 * cannot be read, -22 when it is no well-formed header for that place,
 * -92 when a CRC does not match or the entry array cannot be read, -12.
 */
int read_copy(int fd, uint64_t disk_size, uint32_t sector, uint64_t lba, gpt_copy *c)
{
    std::memset(c, 0, sizeof *c);
    c->sector = sector;
    if (!inside(disk_size, sector, lba, sector) || pread_all(fd, lba * sector, c->header, sector) < 0)
        return NTFS_EIO;
    const uint8_t *h = c->header;
    if (std::memcmp(h, "EFI PART", 8) != 0)
        return NTFS_EINVAL;
    c->header_size = get32(h + 12);
    c->own_lba = get64(h + 24);
    c->other_lba = get64(h + 32);
    c->first_usable = get64(h + 40);
    c->last_usable = get64(h + 48);
    c->array_lba = get64(h + 72);
    c->count = get32(h + 80);
    c->entry_size = get32(h + 84);
    if (c->header_size < HEADER_SIZE_MIN || c->header_size > sector || c->entry_size < ENTRY_SIZE_MIN ||
        c->entry_size > ENTRY_SIZE_MAX || c->count < 1 || c->count > ENTRY_COUNT_MAX || c->own_lba != lba)
        return NTFS_EINVAL;
    if (header_crc(c) != get32(h + 16))
        return NTFS_EILSEQ;

    uint64_t bytes = static_cast<uint64_t>(c->count) * c->entry_size;
    c->entries_length = static_cast<size_t>((bytes + sector - 1) / sector * sector);
    c->entries = static_cast<uint8_t *>(std::calloc(c->entries_length, 1));
    if (!c->entries)
        return NTFS_ENOMEM;
    if (!inside(disk_size, sector, c->array_lba, c->entries_length) ||
        pread_all(fd, c->array_lba * sector, c->entries, c->entries_length) < 0 ||
        veskal_crc32(c->entries, static_cast<size_t>(bytes)) != get32(h + 88)) {
        free_copy(c);
        return NTFS_EILSEQ;
    }
    return 0;
}

/* Both CRCs anew, then the entry array and the header. */
int write_copy(int fd, gpt_copy *c)
{
    uint64_t bytes = static_cast<uint64_t>(c->count) * c->entry_size;
    put32(c->header + 88, veskal_crc32(c->entries, static_cast<size_t>(bytes)));
    put32(c->header + 16, 0);
    put32(c->header + 16, veskal_crc32(c->header, c->header_size));
    int rc = pwrite_all(fd, c->array_lba * c->sector, c->entries, c->entries_length);
    if (rc == 0)
        rc = pwrite_all(fd, c->own_lba * c->sector, c->header, c->sector);
    return rc;
}

uint8_t *entry_of(gpt_copy *c, uint32_t index)
{
    return c->entries + static_cast<uint64_t>(index) * c->entry_size;
}

bool entry_unused(const uint8_t *e)
{
    for (int i = 0; i < 16; i++)
        if (e[i] != 0)
            return false;
    return true;
}

int sync_disk(int fd)
{
    if (fsync(fd) != 0 && errno != EINVAL)
        return veskal_errno_result(errno);
    return 0;
}

/* The partition's last LBA set in both copies, written backup first. */
int write_tables(int fd, gpt_copy *primary, gpt_copy *backup, uint32_t index, uint64_t last)
{
    put64(entry_of(primary, index) + 40, last);
    put64(entry_of(backup, index) + 40, last);
    int rc = write_copy(fd, backup);
    if (rc == 0)
        rc = write_copy(fd, primary);
    if (rc == 0)
        rc = sync_disk(fd);
    return rc;
}

/* The resize command on the volume at offset, to bytes; its exit code. */
int resize_volume(veskal_run_state *run, uint64_t offset, uint64_t bytes)
{
    veskal_settings settings = *run->settings;
    char text[32];
    std::snprintf(text, sizeof text, "%llu", static_cast<ull>(bytes));
    char *argv[] = {text, nullptr};
    settings.command = "resize";
    settings.argc = 1;
    settings.argv = argv;
    veskal_run_state state = *run;
    state.settings = &settings;
    state.volume_offset = offset;
    state.vol = nullptr;
    return veskal_cmd_resize(&state);
}

/* Gives the kernel's partition n of the disk fd its new length; when the
 * kernel does not take that, it reads the whole table again (which it
 * refuses while a partition is in use). A disk image has no kernel view. */
void tell_kernel(int fd, int32_t n, uint64_t start, uint64_t length)
{
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISBLK(st.st_mode))
        return;
    struct blkpg_partition part;
    std::memset(&part, 0, sizeof part);
    part.start = static_cast<long long>(start);
    part.length = static_cast<long long>(length);
    part.pno = n;
    struct blkpg_ioctl_arg arg;
    std::memset(&arg, 0, sizeof arg);
    arg.op = BLKPG_RESIZE_PARTITION;
    arg.datalen = sizeof part;
    arg.data = &part;
    if (ioctl(fd, BLKPG, &arg) != 0)
        (void)ioctl(fd, BLKRRPART, 0);
}

int resize_part(veskal_run_state *run, int32_t n, uint64_t bytes, gpt_copy *primary, gpt_copy *backup)
{
    const char *target = run->settings->target;
    FILE *err = run->err;
    const int fd = run->fd;
    const uint64_t disk_size = run->target_size;

    /* The primary table: at LBA 1 of the sector size the disk has (both
     * sizes for an image file). */
    int rc = NTFS_EINVAL;
    for (uint32_t sector : SECTOR_SIZES) {
        if (run->block_size >= 2 && run->block_size != sector)
            continue;
        rc = read_copy(fd, disk_size, sector, 1, primary);
        if (rc == 0)
            break;
        free_copy(primary);
    }
    if (rc == NTFS_ENOMEM) {
        std::fprintf(err, "veskal: out of memory\n");
        return VESKAL_EXIT_ERROR;
    }
    if (rc < 0) {
        std::fprintf(err, "veskal: %s has no readable GPT partition table (only GPT disks can be resized here)\n",
                     target);
        return VESKAL_EXIT_ERROR;
    }
    const uint32_t sector = primary->sector;

    /* The backup must tell the same. */
    rc = read_copy(fd, disk_size, sector, primary->other_lba, backup);
    if (rc == NTFS_ENOMEM) {
        std::fprintf(err, "veskal: out of memory\n");
        return VESKAL_EXIT_ERROR;
    }
    if (rc < 0 || backup->count != primary->count || backup->entry_size != primary->entry_size ||
        std::memcmp(backup->entries, primary->entries,
                    static_cast<size_t>(primary->count) * primary->entry_size) != 0) {
        std::fprintf(err,
                     "veskal: the two copies of the partition table of %s do not agree. Repair the disk first (Disk "
                     "Utility \xE2\x96\xB8 First Aid on the whole disk).\n",
                     target);
        return VESKAL_EXIT_ERROR;
    }

    if (n < 1 || static_cast<uint32_t>(n) > primary->count) {
        std::fprintf(err, "veskal: %s has no partition %d\n", target, n);
        return VESKAL_EXIT_ERROR;
    }
    const uint32_t index = static_cast<uint32_t>(n - 1);
    const uint8_t *e = entry_of(primary, index);
    const uint64_t first = get64(e + 32), old_last = get64(e + 40);
    if (!entry_unused(e) && first != 0 && old_last < first) {
        std::fprintf(err, "veskal: the partition table entry of partition %d of %s is damaged (it ends before it "
                          "starts)\n",
                     n, target);
        return VESKAL_EXIT_ERROR;
    }
    if (entry_unused(e) || first == 0 || old_last < first || old_last >= disk_size / sector) {
        std::fprintf(err, "veskal: partition %d of %s is empty or out of range\n", n, target);
        return VESKAL_EXIT_ERROR;
    }
    file_device whole_ctx;
    ntfs_device whole;
    file_device_init(&whole_ctx, fd, 0, disk_size, run->block_size, false, &whole);
    if (veskal_probe_kind(&whole, first * sector, disk_size) == 0) {
        std::fprintf(err, "veskal: partition %d of %s does not hold an NTFS volume\n", n, target);
        return VESKAL_EXIT_ERROR;
    }

    if (bytes < SMALLEST_PARTITION) {
        std::fprintf(err, "veskal: a partition cannot be that small\n");
        return VESKAL_EXIT_ERROR;
    }
    const uint64_t new_size = bytes / MiB * MiB;
    const uint64_t new_last = first + new_size / sector - 1;
    if (new_last == old_last) {
        std::fprintf(run->out, "partition %d already has that size\n", n);
        return std::fflush(run->out) == 0 ? VESKAL_EXIT_OK : VESKAL_EXIT_ERROR;
    }
    const uint64_t old_size = (old_last - first + 1) * sector;

    if (new_last > old_last) {
        if (new_last > primary->last_usable) {
            std::fprintf(err, "veskal: the disk ends before that\n");
            return VESKAL_EXIT_ERROR;
        }
        for (uint32_t i = 0; i < primary->count; i++) {
            const uint8_t *o = entry_of(primary, i);
            if (i == index || entry_unused(o))
                continue;
            if (get64(o + 32) <= new_last && get64(o + 40) >= first) {
                std::fprintf(err,
                             "veskal: partition %u is in the way: there is not that much free space after "
                             "partition %d\n",
                             i + 1, n);
                return VESKAL_EXIT_ERROR;
            }
        }
        rc = write_tables(fd, primary, backup, index, new_last);
        if (rc < 0) {
            std::fprintf(err, "veskal: writing the partition table of %s: %s\n", target, veskal_result_text(rc));
            return VESKAL_EXIT_ERROR;
        }
        int code = resize_volume(run, first * sector, new_size);
        if (code != VESKAL_EXIT_OK) {
            /* The volume keeps its size: so does its partition. */
            rc = write_tables(fd, primary, backup, index, old_last);
            if (rc < 0)
                std::fprintf(err, "veskal: writing the partition table of %s: %s\n", target, veskal_result_text(rc));
            return code;
        }
    } else {
        int code = resize_volume(run, first * sector, new_size);
        if (code != VESKAL_EXIT_OK)
            return code;
        rc = write_tables(fd, primary, backup, index, new_last);
        if (rc < 0) {
            std::fprintf(err, "veskal: writing the partition table of %s: %s\n", target, veskal_result_text(rc));
            return VESKAL_EXIT_ERROR;
        }
    }
    tell_kernel(fd, n, first * sector, new_size);
    std::fprintf(run->out, "partition %d of %s: %llu -> %llu bytes\n", n, target, static_cast<ull>(old_size),
                 static_cast<ull>(new_size));
    return std::fflush(run->out) == 0 ? VESKAL_EXIT_OK : VESKAL_EXIT_ERROR;
}

} // namespace

uint32_t veskal_crc32(const void *data, size_t length)
{
    static uint32_t table[256];
    static bool ready = false;
    if (!ready) {
        for (uint32_t i = 0; i < 256; i++) {
            uint32_t c = i;
            for (int k = 0; k < 8; k++)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            table[i] = c;
        }
        ready = true;
    }
    const uint8_t *p = static_cast<const uint8_t *>(data);
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < length; i++)
        crc = table[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

int veskal_cmd_resize_part(veskal_run_state *run)
{
    const veskal_settings *s = run->settings;
    uint64_t bytes = 0;
    if (!veskal_parse_decimal(s->argv[1], &bytes)) {
        veskal_usage(run->err);
        return VESKAL_EXIT_USAGE;
    }
    int32_t n = std::atoi(s->argv[0]);
    int code = veskal_raw_hold_exclusively(run);
    if (code != 0)
        return code;
    gpt_copy *copies = static_cast<gpt_copy *>(std::calloc(2, sizeof(gpt_copy)));
    if (!copies) {
        std::fprintf(run->err, "veskal: out of memory\n");
        return VESKAL_EXIT_ERROR;
    }
    code = resize_part(run, n, bytes, &copies[0], &copies[1]);
    free_copy(&copies[0]);
    free_copy(&copies[1]);
    std::free(copies);
    return code;
}
