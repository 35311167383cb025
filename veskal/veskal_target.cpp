/*
 * veskal_target.cpp -- opening and measuring the target, finding the
 * volume inside it (at byte 0, through the MBR or the GPT), the device
 * over it and the mount with its messages.
 */
#include "veskal.h"

#include "ntfs.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

uint32_t le32(const uint8_t *p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

uint64_t le64(const uint8_t *p)
{
    return static_cast<uint64_t>(le32(p)) | static_cast<uint64_t>(le32(p + 4)) << 32;
}

const uint64_t FINDER_READ = 65536; /* bytes read from the start of the target */
const uint64_t PROBE_READ = 4096;
const uint32_t MBR_ENTRIES = 446;
const uint32_t GPT_ENTRY_SIZE_MIN = 128;
const uint32_t GPT_ENTRY_SIZE_MAX = 4096;
const uint32_t GPT_ENTRY_COUNT_MAX = 1024;
const uint32_t SECTOR_SIZES[] = {512, 4096}; /* tried in this order */

struct finder_state {
    const ntfs_device *whole;
    uint64_t target_size;
    int32_t part;
    int32_t found;
    uint64_t offset;
};

/* Counts a volume at offset when it probes as NTFS or BitLocker; true once
 * the count reaches the wanted partition. */
bool count_volume(finder_state *f, uint64_t offset)
{
    if (veskal_probe_kind(f->whole, offset, f->target_size) == 0)
        return false;
    if (++f->found < f->part)
        return false;
    f->offset = offset;
    return true;
}

/* The GPT whose header sits at LBA 1 of the given sector size, when there
 * is one. Answers 1 found, 0 go on, or a negative result. */
int search_gpt(finder_state *f, const uint8_t *head, uint64_t head_length, uint32_t sector)
{
    if (head_length < 2ull * sector || std::memcmp(head + sector, "EFI PART", 8) != 0)
        return 0;
    const uint8_t *h = head + sector;
    uint32_t entry_size = le32(h + 84);
    uint32_t entry_count = le32(h + 80);
    if (entry_size < GPT_ENTRY_SIZE_MIN || entry_size > GPT_ENTRY_SIZE_MAX || entry_count > GPT_ENTRY_COUNT_MAX)
        return NTFS_EINVAL;
    uint64_t array_lba = le64(h + 72);
    uint64_t sectors = f->target_size / sector;
    uint64_t bytes = static_cast<uint64_t>(entry_size) * entry_count;
    uint64_t length = (bytes + 4095) / 4096 * 4096;
    if (length == 0)
        return 0;
    /* An entry array that does not lie inside the target cannot be read. */
    if (array_lba >= sectors || length > f->target_size - array_lba * sector)
        return NTFS_EIO;
    uint8_t *array = static_cast<uint8_t *>(std::malloc(length));
    if (!array)
        return NTFS_ENOMEM;
    if (f->whole->read(f->whole->context, array_lba * sector, array, length) < 0) {
        std::free(array);
        return NTFS_EIO;
    }
    int answer = 0;
    for (uint32_t i = 0; i < entry_count && answer == 0; i++) {
        uint64_t first = le64(array + static_cast<uint64_t>(i) * entry_size + 32);
        if (first == 0 || first > sectors)
            continue;
        if (count_volume(f, first * sector))
            answer = 1;
    }
    std::free(array);
    return answer;
}

} // namespace

int veskal_probe_kind(const ntfs_device *whole, uint64_t offset, uint64_t target_size)
{
    if (offset % 512 != 0 || offset > target_size || target_size - offset < PROBE_READ)
        return 0;
    uint8_t sector[PROBE_READ];
    if (whole->read(whole->context, offset, sector, sizeof sector) < 0)
        return 0;
    if (ntfs_boot_is_signature(sector))
        return 1;
    if (ntfs_bde_is_signature(sector))
        return 2;
    return 0;
}

/* The target's last sector holds an NTFS boot sector of a volume that
 * ends just before it: the backup of a volume that starts at 0. */
static bool backup_boot_at_end(const ntfs_device *whole, uint64_t target_size)
{
    uint8_t sector[512];
    for (uint64_t size = 512; size <= 4096; size *= 2) {
        uint64_t last = (target_size / size - 1) * size;
        if (whole->read(whole->context, last, sector, sizeof sector) >= 0 && ntfs_boot_is_signature(sector) &&
            static_cast<uint64_t>(sector[11] | sector[12] << 8) == size && le64(sector + 40) * size == last)
            return true;
    }
    return false;
}

int veskal_find_volume(const ntfs_device *whole, uint64_t target_size, int32_t part, FILE *err,
                       uint64_t *out_offset)
{
    if (target_size < 8192)
        return NTFS_EIO;
    uint64_t length = target_size < FINDER_READ ? target_size / 4096 * 4096 : FINDER_READ;
    uint8_t *head = static_cast<uint8_t *>(std::malloc(length));
    if (!head)
        return NTFS_ENOMEM;
    if (whole->read(whole->context, 0, head, length) < 0) {
        std::free(head);
        return NTFS_EIO;
    }
    int rc = NTFS_ENOENT;
    finder_state f = {whole, target_size, part, 0, 0};
    if (ntfs_boot_is_signature(head) || ntfs_bde_is_signature(head)) {
        f.offset = 0;
        rc = 0;
    } else if (std::memcmp(head, "conectix", 8) == 0) {
        /* A dynamic VHD keeps a copy of its footer in front of its blocks. */
        std::fprintf(err, "veskal: this is a dynamic VHD; create a \"Fixed size\" VHD instead\n");
        rc = NTFS_ENOTSUP;
    } else if (std::memcmp(head, "vhdxfile", 8) == 0) {
        std::fprintf(err, "veskal: VHDX is not supported; create a \"Fixed size\" VHD instead\n");
        rc = NTFS_ENOTSUP;
    } else if (head[510] != 0x55 || head[511] != 0xAA) {
        rc = NTFS_EINVAL;
    } else {
        for (int e = 0; e < 4 && rc == NTFS_ENOENT; e++) {
            const uint8_t *entry = head + MBR_ENTRIES + 16 * e;
            uint8_t type = entry[4];
            if (type == 0)
                continue;
            if (type == 0xEE) {
                for (uint32_t sector : SECTOR_SIZES) {
                    int found = search_gpt(&f, head, length, sector);
                    if (found != 0) {
                        rc = found < 0 ? found : 0;
                        break;
                    }
                }
                continue;
            }
            uint64_t lba = le32(entry + 8);
            for (uint32_t sector : SECTOR_SIZES) {
                uint64_t offset = lba * sector;
                if (offset == 0 || veskal_probe_kind(whole, offset, target_size) == 0)
                    continue;
                if (count_volume(&f, offset))
                    rc = 0;
                break;
            }
        }
    }
    std::free(head);
    /* A volume whose boot sector is too damaged to name it: its backup in
     * the target's last sector does (the engine mounts it from there). */
    if ((rc == NTFS_ENOENT || rc == NTFS_EINVAL) && part == 1 && backup_boot_at_end(whole, target_size)) {
        f.offset = 0;
        rc = 0;
    }
    if (rc == 0)
        *out_offset = f.offset;
    return rc;
}

int veskal_open_target(veskal_run_state *run, const char *target, bool writable)
{
    FILE *err = run->err;
    int fd = open(target, (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC);
    if (fd < 0) {
        std::fprintf(err, "veskal: %s: %s\n", target, veskal_result_text(veskal_errno_result(errno)));
        return VESKAL_EXIT_ERROR;
    }
    struct stat st;
    uint64_t size = 0;
    uint32_t block_size = 0;
    int rc = 0;
    if (fstat(fd, &st) != 0) {
        rc = veskal_errno_result(errno);
    } else if (S_ISREG(st.st_mode)) {
        size = static_cast<uint64_t>(st.st_size);
    } else {
        rc = file_device_size(fd, &size);
        block_size = file_device_sector_size(fd);
    }
    if (rc < 0) {
        std::fprintf(err, "veskal: %s: cannot get size: %s\n", target, veskal_result_text(rc));
        close(fd);
        return VESKAL_EXIT_ERROR;
    }
    run->fd = fd;
    run->target_size = size;
    run->block_size = block_size;
    return 0;
}

void veskal_close_target(veskal_run_state *run)
{
    if (run->fd >= 0)
        close(run->fd);
    run->fd = -1;
}

void veskal_build_device(veskal_run_state *run, bool writable)
{
    uint64_t offset = run->volume_offset;
    uint64_t size = offset < run->target_size ? run->target_size - offset : 0;
    file_device_init(&run->target_dev_ctx, run->fd, offset, size, run->block_size, writable, &run->target_dev);
}

/* True when the boot sector would be sound on a device long enough for it. */
static bool boot_says_longer(veskal_run_state *run)
{
    const ntfs_device *dev = &run->mount_dev;
    uint64_t length = dev->block_size > 512 ? dev->block_size : 512;
    if (dev->size < length)
        return false;
    uint8_t *sector = static_cast<uint8_t *>(std::malloc(length));
    bool longer = sector && dev->read(dev->context, 0, sector, length) == 0 &&
                  ntfs_boot_check(sector, UINT64_MAX) == 0 && ntfs_boot_check(sector, dev->size) != 0;
    std::free(sector);
    return longer;
}

int veskal_mount(veskal_run_state *run)
{
    const char *target = run->settings->target;
    FILE *err = run->err;
    /* Inside BitLocker, the layer's metadata areas lie within the volume:
     * the engine must never hand out their clusters. */
    uint64_t offsets[4], lengths[4];
    int ranges = run->bde ? ntfs_bde_metadata_ranges(run->bde, offsets, lengths) : 0;
    int rc = ranges < 0 ? ranges
                        : ntfs_mount_reserving(&run->mount_dev, run->mount_flags, offsets, lengths, ranges, &run->vol);
    const char *reason = ntfs_mount_reason();
    if (rc == NTFS_EREPAIR && reason[0]) {
        std::fprintf(err,
                     "veskal: %s is damaged where writing would go: %s.\n"
                     "Nothing was changed. Run \"chkdsk /f\" on it in Windows. (\"check\" says what is wrong.)\n",
                     target, reason);
    } else if (rc == NTFS_EREPAIR) {
        std::fprintf(err,
                     "veskal: %s was not unmounted cleanly and has damage this tool does not repair.\n"
                     "Nothing was changed. Run \"chkdsk /f\" on it in Windows. (\"check\" says what is wrong.)\n",
                     target);
    } else if (rc == NTFS_ELOGFILE) {
        std::fprintf(err,
                     "veskal: Windows did not fully shut down on %s (hibernation or Fast Startup).\n"
                     "Start Windows, choose Restart or shut down with Shift held, then try again.\n",
                     target);
    } else if (rc == NTFS_EDIRTY) {
        std::fprintf(err, "veskal: %s is marked dirty. Run \"chkdsk /f\" on it in Windows first (or pass --force).\n",
                     target);
    } else if (rc == NTFS_EINVAL && boot_says_longer(run)) {
        std::fprintf(err, "veskal: cannot mount %s: the image is shorter than the volume it holds\n", target);
    } else if (rc == NTFS_EINVAL) {
        std::fprintf(err, "veskal: cannot mount %s: its boot sector is damaged or not NTFS\n", target);
    } else if (rc < 0) {
        std::fprintf(err, "veskal: cannot mount %s: %s\n", target, veskal_result_text(rc));
    }
    if (rc < 0) {
        run->vol = nullptr;
        return VESKAL_EXIT_ERROR;
    }
    return 0;
}
