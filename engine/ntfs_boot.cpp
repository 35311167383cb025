/*
 * ntfs_boot.cpp -- reading an NTFS boot sector: its signature and the
 * geometry it gives, checked against itself and the device size.
 *
 * Layer 6 (see ntfs_internal.h).
 */
#include "ntfs_internal.h"

// Turns the raw bytes of a boot sector into an ntfs_boot_info, or refuses them with NTFS_EINVAL.
// ntfs_boot_parse tests the signature first, then derives sector, cluster and volume size in that
// order, since each check builds on the values before it. The output is zeroed at the start and
// filled only after the last check, so a refused sector leaves it all zero. ntfs_boot_check runs
// the same parse and keeps only the verdict.
static bool is_power_of_two(uint64_t v)
{
    return v != 0 && (v & (v - 1)) == 0;
}

static uint32_t log2_of(uint64_t v)
{
    // Rounds up for other values, so the result is exact only for powers of two.
    uint32_t s = 0;
    while ((1ull << s) < v)
        s++;
    return s;
}

/* Record or index-block size from its boot-sector byte; 0 when invalid. */
static uint32_t boot_block_size(int8_t value, uint32_t cluster_size)
{
    uint64_t size;
    // Positive values count clusters, negative ones give a power of two in bytes: -10 gives 1 <<
    // 10 = 1024.
    if (value > 0)
        size = static_cast<uint64_t>(value) * cluster_size;
    else if (value >= -30 && value <= -1)
        size = 1ull << -value;
    else
        return 0;
    if (!is_power_of_two(size) || size < 512 || size > 65536)
        return 0;
    return static_cast<uint32_t>(size);
}

int ntfs_boot_parse(const uint8_t *b, uint64_t device_size, ntfs_boot_info *out)
{
    std::memset(out, 0, sizeof *out);
    if (!ntfs_boot_is_signature(b))
        return NTFS_EINVAL;
    uint32_t sector = le16(b + 11);
    if (sector != 512 && sector != 1024 && sector != 2048 && sector != 4096)
        return NTFS_EINVAL;
    uint8_t spc_byte = b[13];
    uint64_t spc;
    // Bytes from 244 up encode large clusters as a negative exponent: 244 gives 1 << 12 = 4096
    // sectors, which passes the limit below only with 512-byte sectors.
    if (spc_byte >= 1 && spc_byte <= 128 && is_power_of_two(spc_byte))
        spc = spc_byte;
    else if (spc_byte >= 244)
        spc = 1ull << (256 - spc_byte);
    else
        return NTFS_EINVAL;
    uint64_t cluster = sector * spc;
    if (cluster > 2097152)
        return NTFS_EINVAL;
    uint64_t total = le64(b + 40);
    // The division bounds total first, so total * sector cannot wrap.
    if (total == 0 || total > (1ull << 62) / sector || total * sector > device_size)
        return NTFS_EINVAL;
    // Rounds down: trailing sectors that fill no whole cluster are not counted.
    uint64_t clusters = total / spc;
    if (clusters < 16)
        return NTFS_EINVAL;
    uint64_t mft = le64(b + 48), mirr = le64(b + 56);
    if (mft >= clusters || mirr >= clusters)
        return NTFS_EINVAL;
    uint32_t record = boot_block_size(static_cast<int8_t>(b[64]), static_cast<uint32_t>(cluster));
    uint32_t index = boot_block_size(static_cast<int8_t>(b[68]), static_cast<uint32_t>(cluster));
    if (!record || !index)
        return NTFS_EINVAL;
    out->sector_size = sector;
    out->cluster_size = static_cast<uint32_t>(cluster);
    out->cluster_shift = log2_of(cluster);
    out->record_size = record;
    out->index_block_size = index;
    out->total_sectors = total;
    out->clusters = clusters;
    out->mft_cluster = mft;
    out->mftmirr_cluster = mirr;
    out->serial = le64(b + 72);
    return 0;
}

int ntfs_boot_is_signature(const uint8_t *sector)
{
    // Reads up to byte 511, so the caller must pass at least 512 bytes.
    return std::memcmp(sector + 3, "NTFS    ", 8) == 0 && sector[510] == 0x55 && sector[511] == 0xAA;
}

int ntfs_boot_check(const uint8_t *sector, uint64_t device_size)
{
    ntfs_boot_info info;
    return ntfs_boot_parse(sector, device_size, &info) == 0 ? 0 : NTFS_EINVAL;
}
