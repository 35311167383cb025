/*
 * mount_test.cpp -- the mount's verdicts on hand-edited images: boot-sector
 * rules, the $MFT bootstrap, $UpCase and $Volume, NTFS 1.2, the $LogFile
 * restart-page table and the dirty flag; what a read-only mount answers
 * (statistics against the ntfs-3g tools, nothing ever written).
 */
#include "read_images.h"

#include <memory>
#include <string>
#include <vector>

namespace {

using readtest::Bytes;
using readtest::MftMap;
using readtest::Mounted;

/* ---- boot-sector rules ------------------------------------------------------- */

/* A valid boot sector of an 8 MiB volume with 4 KiB clusters. */
Bytes boot_sector()
{
    // The buffer starts zeroed, so the fields not set below stay 0. The values fit each other: a
    // test that changes one field must often move another, such as the $MFTMirr cluster, to keep
    // the rest valid.
    Bytes b(512);
    b[0] = 0xEB;
    b[1] = 0x52;
    b[2] = 0x90;
    std::memcpy(b.data() + 3, "NTFS    ", 8);
    put16(b.data() + 11, 512);
    // 8 sectors of 512 bytes make the 4096-byte cluster.
    b[13] = 8;
    // One sector fewer than the 16384 that fill 8 MiB, because the last sector of the device holds
    // the backup boot sector.
    put64(b.data() + 40, 16383);
    put64(b.data() + 48, 4);
    put64(b.data() + 56, 1023);
    // As a signed byte 0xF6 is -10, which means 2^10 = 1024 bytes for a record. A positive value
    // counts clusters, as the next line does: 1 cluster of 4096 bytes for an index block.
    b[64] = 0xF6;
    b[68] = 1;
    put64(b.data() + 72, 0x1122334455667788ull);
    b[510] = 0x55;
    b[511] = 0xAA;
    return b;
}

TEST(BootSector, FieldsOfAValidSector)
{
    Bytes b = boot_sector();
    ntfs_boot_info info;
    ASSERT_EQ(ntfs_boot_parse(b.data(), 8ull << 20, &info), 0);
    EXPECT_EQ(info.sector_size, 512u);
    EXPECT_EQ(info.cluster_size, 4096u);
    EXPECT_EQ(info.cluster_shift, 12u);
    EXPECT_EQ(info.record_size, 1024u);
    EXPECT_EQ(info.index_block_size, 4096u);
    EXPECT_EQ(info.total_sectors, 16383u);
    // 16383 sectors / 8 per cluster is 2047 and 7 sectors over; the incomplete last cluster does
    // not count.
    EXPECT_EQ(info.clusters, 2047u);
    EXPECT_EQ(info.mft_cluster, 4u);
    EXPECT_EQ(info.mftmirr_cluster, 1023u);
    EXPECT_EQ(info.serial, 0x1122334455667788ull);
}

/* The public checks the tool and the extension use: the signature alone,
 * and whether the sector describes a volume that fits a device. */
TEST(BootSector, PublicChecks)
{
    struct Case {
        const char *what;
        size_t at;      /* byte changed; SIZE_MAX: none */
        uint8_t value;
        int signature;  /* ntfs_boot_is_signature */
        bool sound;     /* ntfs_boot_check on any device size */
    };
    // The last two cases keep the signature and break only the geometry: byte 12 set to 3 makes
    // the sector size 0x0300 = 768, and 3 sectors per cluster is no power of two. They show that
    // ntfs_boot_is_signature looks at the name and the end marks and leaves the sizes to
    // ntfs_boot_check.
    const Case cases[] = {
        {"intact", SIZE_MAX, 0, 1, true},
        {"system name", 3, 'X', 0, false},
        {"system name's last space", 10, 0, 0, false},
        {"first end mark", 510, 0x00, 0, false},
        {"second end mark", 511, 0x00, 0, false},
        {"sector size", 12, 0x03, 1, false},
        {"sectors per cluster", 13, 3, 1, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Bytes b = boot_sector();
        if (c.at != SIZE_MAX)
            b[c.at] = c.value;
        EXPECT_EQ(ntfs_boot_is_signature(b.data()), c.signature);
        // UINT64_MAX takes the device size out of the verdict, so only the sector's own fields
        // decide. The 8 MiB of the next line hold 16384 sectors, enough for the 16383 claimed, so
        // the answer must be the same.
        EXPECT_EQ(ntfs_boot_check(b.data(), UINT64_MAX) == 0, c.sound);
        EXPECT_EQ(ntfs_boot_check(b.data(), 8ull << 20) == 0, c.sound);
    }
    /* 16383 sectors of 512 bytes: a device one sector short cannot hold it. */
    Bytes b = boot_sector();
    EXPECT_EQ(ntfs_boot_check(b.data(), 16383ull * 512), 0);
    EXPECT_EQ(ntfs_boot_check(b.data(), 16382ull * 512), NTFS_EINVAL);
}

TEST(BootSector, RulesTable)
{
    struct Case {
        const char *what;
        // Applied to a fresh valid sector, so a case lists just the bytes that differ from
        // boot_sector().
        std::function<void(uint8_t *)> edit;
        uint64_t device;
        int expected;
        uint32_t cluster; /* when accepted */
        uint32_t record;
        uint32_t index;
    };
    const uint64_t MiB = 1 << 20;
    // Builds an edit that sets nothing but the total sector count at byte 40.
    auto sectors = [](uint64_t n) { return [n](uint8_t *b) { put64(b + 40, n); }; };
    // Size bytes of the form 0xF4 are negative powers: 0x100 - 0xF4 = 12, so 2^12 = 4096 sectors,
    // or 4096 bytes for a record or index block. Some edits move a second field to keep the rest
    // valid: with 128 sectors per cluster the volume has 16383 / 128 = 127 clusters, so $MFTMirr
    // must leave cluster 1023. At the upper limit, 2^53 sectors of 512 bytes are exactly 2^62
    // bytes.
    const std::vector<Case> cases = {
        {"OEM name", [](uint8_t *b) { b[10] = 'X'; }, 8 * MiB, NTFS_EINVAL, 0, 0, 0},
        {"no 55 AA", [](uint8_t *b) { b[511] = 0; }, 8 * MiB, NTFS_EINVAL, 0, 0, 0},
        {"256-byte sectors", [](uint8_t *b) { put16(b + 11, 256); }, 8 * MiB, NTFS_EINVAL, 0, 0, 0},
        {"1024-byte sectors", [](uint8_t *b) { put16(b + 11, 1024); b[13] = 4; put64(b + 40, 8191); }, 8 * MiB, 0,
         4096, 1024, 4096},
        {"3000-byte sectors", [](uint8_t *b) { put16(b + 11, 3000); }, 8 * MiB, NTFS_EINVAL, 0, 0, 0},
        {"0 sectors per cluster", [](uint8_t *b) { b[13] = 0; }, 8 * MiB, NTFS_EINVAL, 0, 0, 0},
        {"3 sectors per cluster", [](uint8_t *b) { b[13] = 3; }, 8 * MiB, NTFS_EINVAL, 0, 0, 0},
        {"128 sectors per cluster", [](uint8_t *b) { b[13] = 128; put64(b + 56, 10); }, 8 * MiB, 0, 65536, 1024, 65536},
        {"0x81 sectors per cluster", [](uint8_t *b) { b[13] = 0x81; }, 8 * MiB, NTFS_EINVAL, 0, 0, 0},
        {"0xF3 sectors per cluster", [](uint8_t *b) { b[13] = 0xF3; }, 8 * MiB, NTFS_EINVAL, 0, 0, 0},
        {"0xF4: 4096 sectors of 512 bytes",
         [](uint8_t *b) { b[13] = 0xF4; put64(b + 40, 64 * 4096); put64(b + 48, 4); put64(b + 56, 5); b[68] = 0xF4; },
         128 * MiB, 0, 2 * 1024 * 1024, 1024, 4096},
        {"0xF4 with 4096-byte sectors: clusters over 2 MiB",
         [](uint8_t *b) { put16(b + 11, 4096); b[13] = 0xF4; put64(b + 40, 16 * 4096); }, 512 * MiB, NTFS_EINVAL, 0,
         0, 0},
        {"0xFF: 2 sectors", [](uint8_t *b) { b[13] = 0xFF; put64(b + 56, 100); }, 8 * MiB, 0, 1024, 1024, 1024},
        {"0 total sectors", sectors(0), 8 * MiB, NTFS_EINVAL, 0, 0, 0},
        {"volume fills the device", sectors(16384), 8 * MiB, 0, 4096, 1024, 4096},
        {"volume larger than the device", sectors(16385), 8 * MiB, NTFS_EINVAL, 0, 0, 0},
        {"2^62 bytes of sectors", sectors(1ull << 53), UINT64_MAX, 0, 4096, 1024, 4096},
        {"one sector beyond 2^62 bytes", sectors((1ull << 53) + 1), UINT64_MAX, NTFS_EINVAL, 0, 0, 0},
        {"fewer than 16 clusters", [](uint8_t *b) { put64(b + 40, 15 * 8 + 7); put64(b + 56, 5); }, 8 * MiB,
         NTFS_EINVAL, 0, 0, 0},
        {"exactly 16 clusters", [](uint8_t *b) { put64(b + 40, 16 * 8); put64(b + 48, 4); put64(b + 56, 15); }, 8 * MiB, 0,
         4096, 1024, 4096},
        {"$MFT cluster at the end", [](uint8_t *b) { put64(b + 48, 2047); }, 8 * MiB, NTFS_EINVAL, 0, 0, 0},
        {"$MFTMirr cluster at the end", [](uint8_t *b) { put64(b + 56, 2047); }, 8 * MiB, NTFS_EINVAL, 0, 0, 0},
        {"$MFTMirr on the last cluster", [](uint8_t *b) { put64(b + 56, 2046); }, 8 * MiB, 0, 4096, 1024, 4096},
        {"record byte 0", [](uint8_t *b) { b[64] = 0; }, 8 * MiB, NTFS_EINVAL, 0, 0, 0},
        {"record byte 0xE1 (-31)", [](uint8_t *b) { b[64] = 0xE1; }, 8 * MiB, NTFS_EINVAL, 0, 0, 0},
        {"record byte 0xE2 (-30): 1 GiB", [](uint8_t *b) { b[64] = 0xE2; }, 8 * MiB, NTFS_EINVAL, 0, 0, 0},
        {"record byte 0xF8 (-8): 256 bytes", [](uint8_t *b) { b[64] = 0xF8; }, 8 * MiB, NTFS_EINVAL, 0, 0, 0},
        {"record byte 0xF7 (-9): 512 bytes", [](uint8_t *b) { b[64] = 0xF7; }, 8 * MiB, 0, 4096, 512, 4096},
        {"record byte 0xF0 (-16): 64 KiB", [](uint8_t *b) { b[64] = 0xF0; }, 8 * MiB, 0, 4096, 65536, 4096},
        {"record byte 0xEF (-17): 128 KiB", [](uint8_t *b) { b[64] = 0xEF; }, 8 * MiB, NTFS_EINVAL, 0, 0, 0},
        {"record byte 2 with 512-byte clusters", [](uint8_t *b) { b[13] = 1; b[64] = 2; put64(b + 56, 100); }, 8 * MiB,
         0, 512, 1024, 512},
        {"record byte 3 with 512-byte clusters: 1536", [](uint8_t *b) { b[13] = 1; b[64] = 3; }, 8 * MiB, NTFS_EINVAL, 0,
         0, 0},
        {"record byte 1 with 4 KiB clusters", [](uint8_t *b) { b[64] = 1; }, 8 * MiB, 0, 4096, 4096, 4096},
        {"record byte 32 with 4 KiB clusters: 128 KiB", [](uint8_t *b) { b[64] = 32; }, 8 * MiB, NTFS_EINVAL, 0, 0, 0},
        {"index byte 0", [](uint8_t *b) { b[68] = 0; }, 8 * MiB, NTFS_EINVAL, 0, 0, 0},
        {"index byte 0xF4 (-12)", [](uint8_t *b) { b[68] = 0xF4; }, 8 * MiB, 0, 4096, 1024, 4096},
        {"index byte 0xF8 (-8)", [](uint8_t *b) { b[68] = 0xF8; }, 8 * MiB, NTFS_EINVAL, 0, 0, 0},
        {"index byte 16 with 4 KiB clusters", [](uint8_t *b) { b[68] = 16; }, 8 * MiB, 0, 4096, 1024, 65536},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Bytes b = boot_sector();
        c.edit(b.data());
        ntfs_boot_info info;
        // An ASSERT, because info may be looked at only after a successful parse; a wrong verdict
        // ends the table at that case, and the trace names it.
        ASSERT_EQ(ntfs_boot_parse(b.data(), c.device, &info), c.expected);
        if (c.expected == 0) {
            EXPECT_EQ(info.cluster_size, c.cluster);
            EXPECT_EQ(1u << info.cluster_shift, c.cluster);
            EXPECT_EQ(info.record_size, c.record);
            EXPECT_EQ(info.index_block_size, c.index);
            // Worked out again from the parsed sector size, so it also holds for the 1024-byte
            // sectors: 8191 / (4096 / 1024) = 2047 clusters.
            EXPECT_EQ(info.clusters, info.total_sectors / (c.cluster / info.sector_size));
        }
    }
}

/* ---- mounting hand-edited images ------------------------------------------------- */

/*
 * A small image: `disk` is the image as the test edits it, `mem` the device
 * the test mounts; fresh() copies the first into the second (no new
 * allocation per case).
 */
struct Image {
    // Edits made here reach the device only with the next fresh(), and then stay for every later
    // one. Edits made to the bytes fresh() returns last until the next fresh().
    Bytes disk;
    std::unique_ptr<MemDevice> mem;
    // Loaded once from the unedited image. It finds a record by the original $MFT runs, whatever a
    // test has since done to record 0.
    MftMap map;
    // Stays false when the tools are missing, mkntfs fails or the map does not load. In the first
    // two cases mem is null as well, so fresh() must not be called before ok has been checked.
    bool ok = false;
    explicit Image(const MkntfsOptions &o = readtest::small_options())
    {
        if (!have_ntfs_tools())
            return;
        std::string path = readtest::mkntfs_image(o);
        if (path.empty())
            return;
        disk = readtest::image_bytes(path);
        mem = std::make_unique<MemDevice>(disk);
        ok = map.load(mem->dev());
    }
    /* The device's bytes as a fresh copy of disk, for one case to edit. */
    Bytes &fresh()
    {
        // Copies in place over the existing buffer, which must therefore stay as long as disk.
        // This also undoes whatever an earlier writable mount or edit left on the device.
        std::memcpy(mem->bytes().data(), disk.data(), disk.size());
        // The copy starts with an empty call log, so a test's counts of reads and writes begin
        // with its own mount.
        mem->clear_calls();
        return mem->bytes();
    }
    MemDevice &fresh_device()
    {
        fresh();
        return *mem;
    }
    /* Byte offset of the data of an attribute's first run (record, type). */
    uint64_t data_offset(uint64_t record, uint32_t type)
    {
        // Mounts a fresh copy, which wipes any edits in the device's bytes. Ask for the offset
        // first and edit afterwards.
        Mounted v(fresh_device().dev());
        ntfs_attr *h = nullptr;
        // 0 stands for every failure, and below also for a resident attribute or one without runs.
        // Callers must check for it, since writing at offset 0 would hit the boot sector.
        if (!v.vol || ntfs_attr_open(v, record, type, nullptr, 0, &h) != 0)
            return 0;
        // The cluster number times the cluster size: with a shift of 12, a first run at cluster
        // 100 gives byte 409600. Only the first run is looked at, so the offset is good for as
        // many bytes as that run covers.
        uint64_t at = h->non_resident && h->rl.count ? static_cast<uint64_t>(h->rl.runs[0].lcn) << v->cluster_shift : 0;
        ntfs_attr_free(h);
        return at;
    }
    // Changes disk and not the device, so the edit shows in every fresh copy made after it.
    bool edit_volume_information(const std::function<void(uint8_t *value)> &fn)
    {
        // Record 3 is $Volume. If it has no $VOLUME_INFORMATION, fn is not called, and the result
        // is still the one map.edit gives.
        return map.edit(disk, 3, [&](uint8_t *r) {
            uint32_t off = readtest::find_attr(r, NTFS_AT_VOLUME_INFORMATION);
            // Offsets fn uses count from the start of the value, not of the attribute: bytes 8 and
            // 9 are the major and minor version, 10 and 11 the flags.
            if (off)
                fn(r + off + le16(r + off + NTFS_ATTR_VALUE_OFFSET));
        });
    }
};

// A macro and not a function, because a failed ASSERT_TRUE returns from the function it stands in,
// which has to be the test itself, and because img must live in the test's scope.
#define NEED_IMAGE(img)                                                                  \
    NEED_NTFS_TOOLS();                                                                   \
    Image img;                                                                           \
    ASSERT_TRUE(img.ok) << "mkntfs image"

/* Mounts read-only; answers the result; checks that nothing was written. */
int mount_ro(MemDevice &m, uint32_t block_size = 0, ntfs_statfs_info *info = nullptr)
{
    // Changes the device itself for the length of this call; it is put back to 0 at the end so
    // that the next mount of the same device does not inherit it.
    m.dev()->block_size = block_size;
    m.clear_calls();
    ntfs_volume *vol = nullptr;
    int rc = ntfs_mount(m.dev(), NTFS_MOUNT_READONLY, &vol);
    if (rc == 0) {
        EXPECT_NE(vol, nullptr);
        // Asked while the volume is still mounted; on a failed mount the caller's info stays
        // unfilled, so callers check the result before they use it.
        if (info) {
            EXPECT_EQ(ntfs_statfs(vol, info), 0);
        }
        EXPECT_EQ(ntfs_unmount(vol), 0);
    } else {
        EXPECT_EQ(vol, nullptr) << "no handle after a failed mount";
    }
    // Counted after the unmount, so a write made while closing would show as well.
    EXPECT_EQ(m.count('w'), 0u) << "a read-only mount writes nothing";
    EXPECT_FALSE(m.misaligned());
    EXPECT_FALSE(m.out_of_range());
    m.dev()->block_size = 0;
    return rc;
}

TEST(Mount, ArgumentsAndDeviceRules)
{
    NEED_IMAGE(img);
    MemDevice &m = img.fresh_device();
    // Starts as an invalid address, so a call that read through the incoming handle would crash.
    // It is usable only after the one successful mount below.
    ntfs_volume *vol = reinterpret_cast<ntfs_volume *>(0x1);
    EXPECT_EQ(ntfs_mount(nullptr, NTFS_MOUNT_READONLY, &vol), NTFS_EINVAL);
    EXPECT_EQ(ntfs_mount(m.dev(), NTFS_MOUNT_READONLY, nullptr), NTFS_EINVAL);
    // Each case changes one field of a local copy, and copying the device again undoes the case
    // before. The real device keeps its callbacks and size.
    ntfs_device dev = *m.dev();
    dev.read = nullptr;
    EXPECT_EQ(ntfs_mount(&dev, NTFS_MOUNT_READONLY, &vol), NTFS_EINVAL);
    dev = *m.dev();
    // Without a write callback a writable mount cannot work, and NTFS_MOUNT_FORCE must not talk
    // the library into it.
    dev.write = nullptr;
    EXPECT_EQ(ntfs_mount(&dev, 0, &vol), NTFS_EROFS) << "writable mount of a read-only device";
    EXPECT_EQ(ntfs_mount(&dev, NTFS_MOUNT_FORCE, &vol), NTFS_EROFS);
    dev = *m.dev();
    // One byte over 1 MiB, the largest block size the next test mounts with.
    dev.block_size = 1048577;
    EXPECT_EQ(ntfs_mount(&dev, NTFS_MOUNT_READONLY, &vol), NTFS_EINVAL);
    dev = *m.dev();
    // One byte short of the smallest boot sector.
    dev.size = 511;
    EXPECT_EQ(ntfs_mount(&dev, NTFS_MOUNT_READONLY, &vol), NTFS_EINVAL);
    // The log was emptied by fresh_device(), so this covers all the refused calls above.
    EXPECT_EQ(m.calls().size(), 0u) << "argument errors touch nothing";
    /* A read-only mount needs no write callback; the caller's record may go away. */
    {
        // The record lives on the heap and is deleted while the volume is mounted. The mount must
        // have copied it: the lookup and the unmount that follow would otherwise go through freed
        // memory.
        ntfs_device *copy = new ntfs_device(*m.dev());
        copy->write = nullptr;
        copy->flush = nullptr;
        ASSERT_EQ(ntfs_mount(copy, NTFS_MOUNT_READONLY, &vol), 0);
        delete copy;
        uint64_t root = 0;
        EXPECT_EQ(ntfs_path_lookup(vol, "/$MFT", &root), 0);
        EXPECT_EQ(ntfs_unmount(vol), 0);
    }
    EXPECT_EQ(ntfs_unmount(nullptr), NTFS_EINVAL);
    EXPECT_EQ(m.count('w'), 0u);
}

TEST(Mount, BlockSizesUpToOneMiB)
{
    NEED_IMAGE(img);
    // 65536 and 1048576 are larger than the image's 4 KiB clusters and its records, so reads must
    // be widened to whole blocks; mount_ro() fails the test if one is misaligned or runs past the
    // end of the device.
    for (uint32_t bs : {0u, 512u, 4096u, 65536u, 1048576u}) {
        SCOPED_TRACE(bs);
        ntfs_statfs_info info;
        EXPECT_EQ(mount_ro(img.fresh_device(), bs, &info), 0);
        EXPECT_STREQ(info.label, "ReadTest");
    }
}

TEST(Mount, BadBootSectorReadsNothingMore)
{
    NEED_IMAGE(img);
    /* Neither the boot sector nor its backup in the last sector describes
     * a volume: the boot sector is read, then once the end of the device
     * where a backup of any sector size sits, and nothing else. */
    Bytes &disk = img.fresh();
    // 0x81 sectors per cluster is one of the values the rules table refuses. The signature stays
    // intact, so the sector is turned down for its geometry alone.
    disk[13] = 0x81;
    // The same byte in the backup, which takes up the last 512 bytes of the device. Left intact,
    // it would let the mount succeed.
    disk[disk.size() - 512 + 13] = 0x81;
    MemDevice &m = *img.mem;
    ntfs_volume *vol = nullptr;
    EXPECT_EQ(ntfs_mount(m.dev(), NTFS_MOUNT_READONLY, &vol), NTFS_EINVAL);
    // Must hold before the entries are indexed below.
    ASSERT_EQ(m.calls().size(), 2u);
    EXPECT_EQ(m.calls()[0].offset, 0u);
    EXPECT_EQ(m.calls()[0].length, 512u);
    // The read has to end exactly at the device's end; at most 4096 bytes are needed to reach the
    // start of a backup in the largest sector.
    EXPECT_EQ(m.calls()[1].offset + m.calls()[1].length, disk.size());
    EXPECT_LE(m.calls()[1].length, 4096u);
    /* A failing first read is answered as the device answered it. */
    MemDevice &failing = img.fresh_device();
    // The code has to come through unchanged, not turned into NTFS_EIO or the NTFS_EINVAL of a bad
    // boot sector.
    failing.fail_reads_after(1, -77);
    EXPECT_EQ(ntfs_mount(failing.dev(), NTFS_MOUNT_READONLY, &vol), -77);
}

TEST(Mount, BootSectorTooDamagedIsTakenFromItsBackupAndHeldForRepair)
{
    NEED_IMAGE(img);
    Bytes &disk = img.fresh();
    // Taken before the damage, to compare with what the repair writes back.
    const Bytes primary(disk.begin(), disk.begin() + 512);
    /* No signature, no sector size: only the backup describes the volume. */
    std::memset(disk.data() + 3, 0, 10);
    MemDevice &m = *img.mem;
    ntfs_statfs_info info;
    // mount_ro() also checks that nothing was written, so the damaged sector is still on the
    // device for the two mounts that follow.
    ASSERT_EQ(mount_ro(m, 0, &info), 0);
    EXPECT_STREQ(info.label, "ReadTest");
    {
        // The inner scope ends this mount before the same device is mounted writable.
        Mounted v(m.dev());
        ASSERT_TRUE(v.vol);
        ntfs_repair_report r;
        ASSERT_EQ(ntfs_check(v, &r), 0) << r.problem;
        EXPECT_EQ(r.boot_restored, 1u);
        EXPECT_EQ(ntfs_check_count(&r, NTFS_CHECK_BOOT_RESTORED), 1u);
    }
    /* Writable: nothing is written until a repair has put the boot sector back. */
    m.clear_calls();
    ntfs_volume *vol = nullptr;
    ASSERT_EQ(ntfs_mount(m.dev(), 0, &vol), 0);
    uint64_t made = 0;
    // The mount was granted as writable, yet the volume holds back changes until the boot sector
    // is repaired; the same call on the same handle succeeds after ntfs_repair_now().
    EXPECT_EQ(ntfs_create(vol, NTFS_ROOT_RECORD, "early.txt", 0, &made), NTFS_EROFS);
    EXPECT_EQ(m.count('w'), 0u);
    ntfs_repair_report r;
    ASSERT_EQ(ntfs_repair_now(vol, &r), 0) << r.problem;
    EXPECT_EQ(r.boot_restored, 1u);
    EXPECT_TRUE(std::equal(primary.begin(), primary.end(), m.bytes().begin())) << "the boot sector is put back";
    EXPECT_EQ(ntfs_create(vol, NTFS_ROOT_RECORD, "after.txt", 0, &made), 0);
    EXPECT_EQ(ntfs_unmount(vol), 0);
    // A new mount reads everything from the device again. With no changes left to make, both the
    // restored boot sector and the file created after the repair have to be consistent on disk.
    Mounted v(m.dev());
    ASSERT_TRUE(v.vol);
    EXPECT_EQ(ntfs_check(v, &r), 0) << r.problem;
    EXPECT_EQ(ntfs_repair_changes(&r), 0u);
}

TEST(Mount, MftBootstrapRules)
{
    NEED_IMAGE(img);
    const uint32_t rs = img.map.record_size;
    {
        /* Record 0 copied to a free cluster and the boot sector pointed at it:
         * it reads, but its own first run does not start there. */
        SCOPED_TRACE("first run elsewhere");
        Bytes &disk = img.fresh();
        // Any free cluster below the volume's end will do; at 4 KiB per cluster, 1700 is byte
        // 6963200 of the 8 MiB.
        uint64_t elsewhere = 1700;
        std::memcpy(disk.data() + (elsewhere << 12), disk.data() + (img.map.mft_cluster << 12), rs);
        put64(disk.data() + 48, elsewhere);
        EXPECT_EQ(mount_ro(*img.mem), NTFS_EIO);
    }
    {
        SCOPED_TRACE("fewer than 16 records");
        Bytes &disk = img.fresh();
        ASSERT_TRUE(img.map.edit(disk, 0, [&](uint8_t *r) {
            uint8_t *a = r + readtest::find_attr(r, NTFS_AT_DATA);
            // Only the initialized size shrinks; the runs and the allocated size still cover all
            // the records. So it is this size that limits how many records count.
            put64(a + NTFS_ATTR_INITIALIZED_SIZE, 15ull * rs);
        }));
        EXPECT_EQ(mount_ro(*img.mem), NTFS_EIO);
        // Works on the same copy without a fresh() between, and changes the one field from 15 to
        // 16 records, the smallest number accepted.
        ASSERT_TRUE(img.map.edit(disk, 0, [&](uint8_t *r) {
            uint8_t *a = r + readtest::find_attr(r, NTFS_AT_DATA);
            put64(a + NTFS_ATTR_INITIALIZED_SIZE, 16ull * rs);
        }));
        MemDevice &m = *img.mem;
        Mounted v(m.dev());
        ASSERT_NE(v.vol, nullptr) << "16 records are enough";
        EXPECT_EQ(v->record_count, 16u);
        EXPECT_EQ(v->mft_data_bytes, 16ull * rs);
        ntfs_cache_entry *e = nullptr;
        // Numbers 0 to 15 exist, so 16 is the first one past the end, although its bytes are still
        // there on disk. The call fails, so there is no entry to give back.
        EXPECT_EQ(ntfs_mft_get(v, 16, &e), NTFS_ENOENT) << "records past the initialized size do not exist";
    }
    {
        SCOPED_TRACE("no $DATA in record 0");
        Bytes &disk = img.fresh();
        ASSERT_TRUE(img.map.edit(disk, 0, [&](uint8_t *r) {
            // Hides the attribute by giving it a type nobody asks for. Its length and the rest of
            // the record stay as they were, so the record still parses.
            put32(r + readtest::find_attr(r, NTFS_AT_DATA), NTFS_AT_DATA + 1);
        }));
        EXPECT_EQ(mount_ro(*img.mem), NTFS_EIO);
    }
    {
        /* A good run, then a pair that points past the volume's end: the
         * mount fails, and the run read first is let go (the sanitizer's
         * leak check sees it otherwise). */
        SCOPED_TRACE("bad pair after a good one in record 0");
        Bytes &disk = img.fresh();
        ASSERT_TRUE(img.map.edit(disk, 0, [&](uint8_t *r) {
            uint8_t *a = r + readtest::find_attr(r, NTFS_AT_DATA);
            uint8_t *p = a + le16(a + NTFS_ATTR_PAIRS_OFFSET);
            // The header byte holds two counts: the low half says how many bytes give the length,
            // the high half how many give the cluster offset. A header of 0x21 is thus followed by
            // 1 + 2 bytes, 4 in all.
            p += 1 + (p[0] & 0x0f) + (p[0] >> 4); /* past the first pair */
            ASSERT_EQ(*p, 0) << "record 0's $DATA has one run";
            // The second pair takes 4 bytes and the closing zero 1. They must fit before the
            // attribute's end, or they would overwrite the next attribute.
            ASSERT_GE(a + le32(a + 4) - p, 5) << "room for a second pair";
            // Length 1, offset 0x7fff: one cluster, 32767 clusters after the start of the first
            // run, on a volume of about 2000. The final 0 ends the list again.
            const uint8_t pair[] = {0x21, 0x01, 0xff, 0x7f, 0x00};
            std::memcpy(p, pair, sizeof pair);
        }));
        EXPECT_EQ(mount_ro(*img.mem), NTFS_EIO);
    }
    {
        SCOPED_TRACE("torn record 0");
        Bytes &disk = img.fresh();
        // The last two bytes of each 512-byte sector of a record repeat its update sequence
        // number. One flipped bit makes the first sector differ, as if the record had been written
        // only in part. It is changed in the raw image, not through map.edit.
        disk[(img.map.mft_cluster << 12) + 510] ^= 1;
        EXPECT_EQ(mount_ro(*img.mem), NTFS_EIO);
    }
    {
        SCOPED_TRACE("record count and sizes");
        MemDevice &m = img.fresh_device();
        Mounted v(m.dev());
        ASSERT_NE(v.vol, nullptr);
        // Records 0 to 26; the test of the split $MFT finds the last of them as /$Extend/$Reparse.
        EXPECT_EQ(v->record_count, 27u) << "what ntfsinfo shows for a fresh 8 MiB volume";
        EXPECT_EQ(v->mft_allocated_bytes, ntfs_rl_end(&v->mft_rl) << 12);
        EXPECT_EQ(v->loading, 0u);
    }
}

/*
 * $MFT's own $DATA in two extents, the second kept in an extension record
 * listed by record 0's $ATTRIBUTE_LIST (as on large Windows volumes): the
 * mount must read that record through the part of the runlist it knows.
 */
void split_mft_data(Image &img, Bytes &disk, uint64_t extension)
{
    const uint32_t rs = img.map.record_size;
    // The layout below cuts one run in two, so the image must start with exactly one. A failed
    // ASSERT here leaves only this helper; the calling test goes on.
    ASSERT_EQ(img.map.runs.size(), 1u);
    const ntfs_run all = img.map.runs[0];
    // The first extent takes 4 clusters, so at least 5 are needed to leave something for the
    // second.
    ASSERT_GE(all.length, 5u);
    // 16 records of 1024 bytes are 16384 bytes, and 16384 >> 12 = 4 clusters.
    uint64_t first = 16 * rs >> img.map.cluster_shift; /* clusters of records 0 to 15 */
    // A copy from before any edit. Offsets found in it hold for this copy only; the edit of record
    // 0 looks up its own.
    Bytes base = img.map.plain(disk, 0);
    uint16_t seq0 = le16(base.data() + NTFS_REC_SEQUENCE);
    Bytes list;
    // Builds one unnamed list entry: 26 bytes of fields, padded to a multiple of 8, which gives
    // 32. The name offset at byte 7 is set to 26 although no name follows.
    auto add = [&](uint32_t type, uint64_t low, uint64_t rec, uint16_t seq, uint16_t instance) {
        Bytes e(32);
        put32(e.data(), type);
        put16(e.data() + 4, 32);
        e[7] = 26;
        put64(e.data() + 8, low);
        // A file reference: the record number in the low 48 bits, its sequence number in the top
        // 16. Record 15 with sequence 1 is 0x000100000000000F.
        put64(e.data() + 16, rec | static_cast<uint64_t>(seq) << 48);
        put16(e.data() + 24, instance);
        list.insert(list.end(), e.begin(), e.end());
    };
    uint32_t data_off = readtest::find_attr(base.data(), NTFS_AT_DATA);
    uint32_t bitmap_off = readtest::find_attr(base.data(), NTFS_AT_BITMAP);
    uint32_t fn_off = readtest::find_attr(base.data(), NTFS_AT_FILE_NAME);
    // The entries go in by ascending type, and the two $DATA entries by ascending first VCN. The
    // instance numbers of the others are read from the record, so that each entry names the
    // attribute that is really there.
    add(NTFS_AT_STANDARD_INFORMATION, 0, 0, seq0, 0);
    add(NTFS_AT_FILE_NAME, 0, 0, seq0, le16(base.data() + fn_off + 14));
    add(NTFS_AT_DATA, 0, 0, seq0, le16(base.data() + data_off + 14));
    // The sequence 1 must be the one the extension record is given below, or the reference would
    // be stale.
    add(NTFS_AT_DATA, first, extension, 1, 0);
    add(NTFS_AT_BITMAP, 0, 0, seq0, le16(base.data() + bitmap_off + 14));
    /* Record 0: the first extent only, and the list after $STANDARD_INFORMATION. */
    readtest::NonResident head;
    head.lowest_vcn = 0;
    head.highest_vcn = first - 1;
    // The sizes describe the whole $DATA, not this extent. Only the extent that starts at VCN 0
    // carries them, so the tail sets none.
    head.allocated = le64(base.data() + data_off + NTFS_ATTR_ALLOCATED_SIZE);
    head.size = le64(base.data() + data_off + NTFS_ATTR_DATA_SIZE);
    head.initialized = le64(base.data() + data_off + NTFS_ATTR_INITIALIZED_SIZE);
    head.instance = le16(base.data() + data_off + 14);
    head.runs = {{0, all.lcn, first}};
    Bytes head_attr = readtest::make_nonresident(head);
    // $DATA is replaced first and the list inserted after it, since inserting the list moves every
    // attribute behind $STANDARD_INFORMATION and would make the offset found here wrong.
    ASSERT_TRUE(img.map.edit(disk, 0, [&](uint8_t *r) {
        uint32_t at = readtest::find_attr(r, NTFS_AT_DATA);
        uint32_t used = le32(r + NTFS_REC_BYTES_IN_USE);
        uint32_t old_len = le32(r + at + 4);
        // Closes or opens the gap before the new attribute is written, as its length may differ
        // from the old one. The ranges overlap, hence memmove.
        std::memmove(r + at + head_attr.size(), r + at + old_len, used - at - old_len);
        std::memcpy(r + at, head_attr.data(), head_attr.size());
        used = used - old_len + static_cast<uint32_t>(head_attr.size());
        put32(r + NTFS_REC_BYTES_IN_USE, used);
        Bytes la = readtest::make_resident(NTFS_AT_ATTRIBUTE_LIST, u"", list.data(), static_cast<uint32_t>(list.size()), 7);
        // The offset at byte 20 leads to the first attribute, here taken to be
        // $STANDARD_INFORMATION, and its length at byte 4 leads to the next. The list belongs
        // there because attributes are kept in order of type.
        uint32_t after_si = le16(r + 20) + le32(r + le16(r + 20) + 4);
        std::memmove(r + after_si + la.size(), r + after_si, used - after_si);
        std::memcpy(r + after_si, la.data(), la.size());
        put32(r + NTFS_REC_BYTES_IN_USE, used + static_cast<uint32_t>(la.size()));
        // Clears what the moves left behind the last attribute, so no old bytes remain past the
        // used length.
        std::memset(r + le32(r + NTFS_REC_BYTES_IN_USE), 0, rs - le32(r + NTFS_REC_BYTES_IN_USE));
    }));
    /* $MFTMirr keeps the same record 0. */
    Bytes raw0(rs);
    // The mirror needs the record in its on-disk form, so it is copied raw after the edit rather
    // than edited a second time.
    ASSERT_TRUE(img.map.raw(disk, 0, raw0.data(), false));
    std::memcpy(disk.data() + (img.map.mftmirr_cluster << img.map.cluster_shift), raw0.data(), rs);
    /* The extension record: the rest of the runs. */
    readtest::NonResident tail;
    tail.lowest_vcn = first;
    tail.highest_vcn = all.length - 1;
    // Both start values move on by the same amount: with 4 clusters in the first extent, the tail
    // maps VCN 4 to the old first cluster plus 4. No data moves; only its description is split.
    tail.runs = {{first, all.lcn + static_cast<int64_t>(first), all.length - first}};
    Bytes tail_attr = readtest::make_nonresident(tail);
    // The map still knows the original single run, so it reaches the extension record even when
    // that record lies in the second extent.
    ASSERT_TRUE(img.map.edit(disk, extension, [&](uint8_t *r) {
        ntfs_rec_init(r, rs, static_cast<uint32_t>(extension), 1, NTFS_RECORD_IN_USE);
        // The reference back to the base record. Its number is 0, so only the sequence number in
        // the top 16 bits is to be seen.
        put64(r + NTFS_REC_BASE, static_cast<uint64_t>(seq0) << 48);
        readtest::append_attr(r, tail_attr);
    }));
}

TEST(Mount, MftDataContinuedInAnExtensionRecord)
{
    NEED_IMAGE(img);
    {
        SCOPED_TRACE("extension record inside the first extent");
        Bytes &disk = img.fresh();
        // 15 is the last record of the first extent, so the runs in record 0 alone are enough to
        // read it.
        split_mft_data(img, disk, 15);
        MemDevice &m = *img.mem;
        Mounted v(m.dev());
        ASSERT_NE(v.vol, nullptr) << v.rc;
        EXPECT_EQ(v->record_count, 27u);
        // The two runs touch on disk, yet they stay two, one from each extent.
        ASSERT_EQ(v->mft_rl.count, 2u);
        EXPECT_EQ(ntfs_rl_end(&v->mft_rl), img.map.runs[0].length);
        uint64_t rec = 0;
        EXPECT_EQ(ntfs_path_lookup(v, "/$Extend/$Reparse", &rec), 0) << "records past the first extent read";
        // Record 26 starts at byte 26624 of $MFT, which is in cluster 6 and so beyond the 4
        // clusters of the first extent.
        EXPECT_EQ(rec, 26u);
        // Saved to a file because ntfsinfo works on a path, not on the device in memory.
        ASSERT_TRUE(img.mem->save(readtest::scratch().file("split-mft.img")));
        std::vector<std::pair<uint32_t, std::string>> attrs;
        std::vector<uint64_t> where;
        ASSERT_TRUE(oracle_record_attrs(readtest::scratch().file("split-mft.img"), 0, &attrs, &where))
            << "ntfsinfo reads the hand-made layout too";
        // The five attributes listed and the list itself. By type they come as standard
        // information, list, file name, $DATA, $DATA and bitmap, so index 4 is the second $DATA.
        ASSERT_EQ(where.size(), 6u);
        EXPECT_EQ(where[4], 15u);
    }
    {
        /* An extension the known runs cannot reach: refused, not guessed. */
        SCOPED_TRACE("extension record past the first extent");
        Bytes &disk = img.fresh();
        // Record 20 lies in cluster 5 of $MFT, in the second extent. Finding it would take the
        // very run it holds.
        split_mft_data(img, disk, 20);
        EXPECT_EQ(mount_ro(*img.mem), NTFS_EIO);
    }
}

TEST(Mount, UpcaseAndVolumeRecords)
{
    NEED_IMAGE(img);
    {
        SCOPED_TRACE("no $UpCase data");
        Bytes &disk = img.fresh();
        // Record 10 is $UpCase. Without its table names cannot be compared, so the mount has to
        // fail.
        ASSERT_TRUE(img.map.edit(disk, 10, [&](uint8_t *r) {
            put32(r + readtest::find_attr(r, NTFS_AT_DATA), NTFS_AT_DATA + 1);
        }));
        EXPECT_EQ(mount_ro(*img.mem), NTFS_EIO);
    }
    {
        SCOPED_TRACE("short $UpCase: the rest maps to itself");
        Bytes &disk = img.fresh();
        ASSERT_TRUE(img.map.edit(disk, 10, [&](uint8_t *r) {
            uint8_t *a = r + readtest::find_attr(r, NTFS_AT_DATA);
            // 100 bytes are 50 units of 16 bits, for the codes 0 to 49. '0' is 48 and still comes
            // from the table; 'a' is 97 and has to fall back to itself.
            put64(a + NTFS_ATTR_DATA_SIZE, 100);
            put64(a + NTFS_ATTR_INITIALIZED_SIZE, 100);
        }));
        MemDevice &m = *img.mem;
        Mounted v(m.dev());
        ASSERT_NE(v.vol, nullptr);
        EXPECT_EQ(v->upcase['0'], '0');
        EXPECT_EQ(v->upcase['a'], 'a') << "beyond the 50 units read";
        EXPECT_EQ(v->upcase[0x3B1], 0x3B1);
    }
    {
        // The counterpart on an unedited image: with the full table the same two letters do map to
        // capitals.
        MemDevice &m = img.fresh_device();
        Mounted v(m.dev());
        ASSERT_NE(v.vol, nullptr);
        EXPECT_EQ(v->upcase['a'], 'A');
        EXPECT_EQ(v->upcase[0x3B1], 0x391) << "Greek alpha";
        EXPECT_EQ(v->upcase['A'], 'A');
    }
    {
        SCOPED_TRACE("no $VOLUME_INFORMATION");
        Bytes &disk = img.fresh();
        ASSERT_TRUE(img.map.edit(disk, 3, [&](uint8_t *r) {
            put32(r + readtest::find_attr(r, NTFS_AT_VOLUME_INFORMATION), NTFS_AT_VOLUME_INFORMATION + 1);
        }));
        EXPECT_EQ(mount_ro(*img.mem), NTFS_EIO);
    }
    {
        SCOPED_TRACE("$VOLUME_INFORMATION of 11 bytes");
        Bytes &disk = img.fresh();
        ASSERT_TRUE(img.map.edit(disk, 3, [&](uint8_t *r) {
            // The flags are bytes 10 and 11 of the value, so 11 bytes cut them in half and the
            // dirty bit could not be relied on.
            put32(r + readtest::find_attr(r, NTFS_AT_VOLUME_INFORMATION) + NTFS_ATTR_VALUE_LENGTH, 11);
        }));
        EXPECT_EQ(mount_ro(*img.mem), NTFS_EIO);
    }
    {
        SCOPED_TRACE("no $VOLUME_NAME: empty label");
        Bytes &disk = img.fresh();
        ASSERT_TRUE(img.map.edit(disk, 3, [&](uint8_t *r) {
            // A missing name is no damage, unlike the missing $VOLUME_INFORMATION above: the mount
            // goes on without a label.
            put32(r + readtest::find_attr(r, NTFS_AT_VOLUME_NAME), NTFS_AT_VOLUME_NAME + 1);
        }));
        ntfs_statfs_info info;
        ASSERT_EQ(mount_ro(*img.mem, 0, &info), 0);
        EXPECT_STREQ(info.label, "");
    }
}

TEST(Mount, LabelsAgainstNtfslabel)
{
    NEED_NTFS_TOOLS();
    // Two labels with characters of two and three bytes in UTF-8, and one of a single character.
    const char *labels[] = {"Données été", "日本語ラベル", "x"};
    for (const char *label : labels) {
        SCOPED_TRACE(label);
        MkntfsOptions o = readtest::small_options();
        o.label = label;
        std::string path = readtest::mkntfs_image(o);
        ASSERT_FALSE(path.empty());
        std::string shown;
        ASSERT_EQ(run_command(shell_quote(find_tool("ntfslabel")) + " -f " + shell_quote(path), &shown), 0);
        // The tool ends its answer with a line break, which is not part of the label.
        while (!shown.empty() && (shown.back() == '\n' || shown.back() == ' '))
            shown.pop_back();
        FileDevice dev(path, false);
        Mounted v(dev.dev());
        ASSERT_NE(v.vol, nullptr);
        ntfs_statfs_info info;
        ASSERT_EQ(ntfs_statfs(v, &info), 0);
        // Compared twice: with what the tool reads from the image, and with the string given to
        // mkntfs, so a conversion both readers got wrong would still show.
        EXPECT_EQ(std::string(info.label), shown);
        EXPECT_EQ(std::string(info.label), label);
    }
}

/* ---- version and dirty flag ---------------------------------------------------------- */

/* A writable mount that must be refused before any write. */
int mount_rw_refused(MemDevice &m, uint32_t flags)
{
    m.clear_calls();
    ntfs_volume *vol = nullptr;
    int rc = ntfs_mount(m.dev(), flags, &vol);
    if (rc == 0) {
        ADD_FAILURE() << "the writable mount went ahead";
        // Clearing this before the unmount keeps the failed case from changing the image the later
        // cases use. The handle stays set, so the check for a null handle fails too.
        vol->writable = 0; /* leave the test's image alone */
        ntfs_unmount(vol);
    }
    EXPECT_EQ(vol, nullptr);
    EXPECT_EQ(m.count('w'), 0u) << "refused before any write";
    return rc;
}

TEST(Mount, VersionOnePointTwoMountsReadOnly)
{
    NEED_IMAGE(img);
    // Edits disk, so all three mounts below see version 1.2.
    ASSERT_TRUE(img.edit_volume_information([](uint8_t *v) {
        v[8] = 1;
        v[9] = 2;
    }));
    ntfs_statfs_info info;
    ASSERT_EQ(mount_ro(img.fresh_device(), 0, &info), 0);
    EXPECT_EQ(info.major, 1);
    EXPECT_EQ(info.minor, 2);
    EXPECT_EQ(mount_rw_refused(img.fresh_device(), 0), NTFS_EOPNOTSUPP);
    // Force and repair are for dirty volumes; they do not lift the limit on the version.
    EXPECT_EQ(mount_rw_refused(img.fresh_device(), NTFS_MOUNT_FORCE | NTFS_MOUNT_REPAIR), NTFS_EOPNOTSUPP);
}

TEST(Mount, DirtyVolumeMountsReadOnlyAndSaysSo)
{
    NEED_IMAGE(img);
    ntfs_statfs_info info;
    ASSERT_EQ(mount_ro(img.fresh_device(), 0, &info), 0);
    // Bit 0 of the flags is the dirty bit; a fresh volume has it clear.
    EXPECT_EQ(info.volume_flags & 1, 0);
    EXPECT_EQ(info.major, 3);
    EXPECT_EQ(info.minor, 1);
    // The dirty bit and one more, to see that statfs answers the flags whole and not just the bit
    // the mount looks at.
    ASSERT_TRUE(img.edit_volume_information([](uint8_t *v) { put16(v + 10, 0x0081); }));
    ASSERT_EQ(mount_ro(img.fresh_device(), 0, &info), 0);
    EXPECT_EQ(info.volume_flags, 0x0081);
    /* With a reset (empty) $LogFile only the repair flag may take it writable. */
    EXPECT_EQ(mount_rw_refused(img.fresh_device(), 0), NTFS_EDIRTY);
    /* A clean, not empty $LogFile: repair needs force too. */
    uint64_t log = img.data_offset(NTFS_REC_LOGFILE, NTFS_AT_DATA);
    ASSERT_NE(log, 0u);
    Bytes &disk = img.fresh();
    // Covers both 4096-byte pages. The second stays zero, which is neither empty (0xFF) nor a
    // valid page, so the first alone decides.
    std::memset(disk.data() + log, 0, 8192);
    std::memcpy(disk.data() + log, "RSTR", 4);
    put32(disk.data() + log + 16, 4096);
    put16(disk.data() + log + 24, 48);
    // The restart area starts at 48. 0xFFFF at its byte 12 marks the log as clean, as put_page()
    // does for a Clean page.
    put16(disk.data() + log + 48 + 12, 0xFFFF);
    EXPECT_EQ(mount_rw_refused(*img.mem, NTFS_MOUNT_REPAIR), NTFS_EDIRTY);
}

/* ---- the $LogFile restart-page table ------------------------------------------------- */

enum PageKind { Empty, Clean, CleanByFlag, NotClean, BadMagic, AreaLow, AreaHigh, AreaMax };

/* A 512-byte restart page (the rest of its 4096 bytes left as they are). */
void put_page(uint8_t *p, PageKind kind, uint64_t lsn = 0, uint32_t page_size = 4096)
{
    // An empty page is one filled with 0xFF, not with zeros; the other arguments do not matter for
    // it.
    if (kind == Empty) {
        std::memset(p, 0xFF, 512);
        return;
    }
    std::memset(p, 0, 512);
    std::memcpy(p, kind == BadMagic ? "RCRD" : "RSTR", 4);
    put32(p + 16, page_size);
    // A restart area may start at 464 at most, where 48 bytes are left before byte 512. 472 is
    // just past that, and 48 is the ordinary place.
    uint16_t area = kind == AreaLow ? 22 : kind == AreaHigh ? 472 : kind == AreaMax ? 464 : 48;
    put16(p + 24, area);
    if (area + 16 <= 512) {
        put64(p + area, lsn);
        // Either mark makes a page clean: 0xFFFF at byte 12 of the area, or the bit of value 2 at
        // byte 14. All the other kinds get neither, so they would read as not clean if they were
        // accepted.
        put16(p + area + 12, kind == Clean || kind == AreaMax ? 0xFFFF : 0);
        put16(p + area + 14, kind == CleanByFlag ? 2 : 0);
    }
}

TEST(LogFile, RestartPageTable)
{
    NEED_IMAGE(img);
    uint64_t log = img.data_offset(NTFS_REC_LOGFILE, NTFS_AT_DATA);
    ASSERT_NE(log, 0u);
    {
        MemDevice &m = img.fresh_device();
        Mounted v(m.dev());
        ASSERT_NE(v.vol, nullptr);
        // The three answers are 2 for an empty log, 1 for a clean one and 0 for one that is not
        // clean.
        EXPECT_EQ(ntfs_logfile_is_clean(v), 2) << "mkntfs leaves the $LogFile empty";
    }
    struct Case {
        const char *what;
        PageKind first;
        uint64_t lsn1;
        PageKind second;
        uint64_t lsn2;
        int expected;
    };
    // Of two valid pages the one with the higher LSN decides, and the first wins a tie. The order
    // matters for pages that are not valid: an empty first page with an invalid second counts as
    // empty (2), but an invalid first page with an empty second counts as not clean (0). In the
    // last case 0x8000000000000000 would be negative as a signed number and lose to 1.
    const Case cases[] = {
        {"both empty", Empty, 0, Empty, 0, 2},
        {"first empty, second clean", Empty, 0, Clean, 5, 1},
        {"first empty, second not clean", Empty, 0, NotClean, 5, 0},
        {"first empty, second invalid", Empty, 0, BadMagic, 5, 2},
        {"clean, second invalid", Clean, 10, BadMagic, 0, 1},
        {"clean by the flag bit", CleanByFlag, 10, Empty, 0, 1},
        {"not clean, second empty", NotClean, 10, Empty, 0, 0},
        {"not clean 10, clean 20", NotClean, 10, Clean, 20, 1},
        {"clean 20, not clean 10", Clean, 20, NotClean, 10, 1},
        {"not clean 20, clean 10", NotClean, 20, Clean, 10, 0},
        {"clean 10, not clean 20", Clean, 10, NotClean, 20, 0},
        {"a tie goes to the first: clean", Clean, 10, NotClean, 10, 1},
        {"a tie goes to the first: not clean", NotClean, 10, Clean, 10, 0},
        {"first invalid, second clean", BadMagic, 0, Clean, 1, 1},
        {"first invalid, second not clean", BadMagic, 0, NotClean, 1, 0},
        {"first invalid, second empty", BadMagic, 0, Empty, 0, 0},
        {"both invalid", BadMagic, 0, BadMagic, 0, 0},
        {"restart area below 24", AreaLow, 10, Clean, 1, 1},
        {"restart area beyond 464", AreaHigh, 10, NotClean, 1, 0},
        {"restart area at 464", AreaMax, 10, Empty, 0, 1},
        {"LSNs compare as unsigned", NotClean, 1, Clean, 0x8000000000000000ull, 1},
    };
    // One copy serves the whole table, since each case writes both pages anew and the mounts may
    // write nothing.
    MemDevice &m = img.fresh_device();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        put_page(m.bytes().data() + log, c.first, c.lsn1);
        // The second page sits 4096 bytes on because that is the page size put_page() writes into
        // the first by default.
        put_page(m.bytes().data() + log + 4096, c.second, c.lsn2);
        Mounted v(m.dev());
        ASSERT_NE(v.vol, nullptr);
        EXPECT_EQ(ntfs_logfile_is_clean(v), c.expected);
        // Ends the read-only mount before the same device is mounted again.
        v.reset();
        if (c.expected == 0) {
            EXPECT_EQ(mount_rw_refused(m, NTFS_MOUNT_FORCE | NTFS_MOUNT_REPAIR), NTFS_ELOGFILE)
                << "not clean refuses a writable mount whatever the flags";
            EXPECT_EQ(mount_rw_refused(m, 0), NTFS_ELOGFILE);
        }
    }
}

TEST(LogFile, SecondPageFollowsTheFirstPagesSystemPageSize)
{
    NEED_IMAGE(img);
    uint64_t log = img.data_offset(NTFS_REC_LOGFILE, NTFS_AT_DATA);
    ASSERT_NE(log, 0u);
    struct Case {
        const char *what;
        PageKind first;
        uint32_t page_size;
        int expected; /* clean pages wait at 512 and 4096, a newer not-clean one at 8192 */
    };
    // The first page has LSN 10, the later ones 30 and 40, so whichever second page is found
    // decides. 0 means the one at 8192 was read, 1 a clean one nearer the start. A size that is
    // not usable falls back to 4096.
    const Case cases[] = {
        {"8192", NotClean, 8192, 0},
        {"512", NotClean, 512, 1},
        {"not a power of two: 4096", NotClean, 3000, 1},
        {"below 512: 4096", NotClean, 256, 1},
        {"above 1 MiB: 4096", NotClean, 2097152, 1},
        {"an empty first page: 4096", Empty, 8192, 1},
    };
    MemDevice &m = img.fresh_device();
    uint8_t *p = m.bytes().data() + log;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Clears all four 4096-byte blocks, so no page of the case before is left over.
        std::memset(p, 0xFF, 16384);
        put_page(p, c.first, 10, c.page_size);
        // Directly behind the first page's 512 bytes. This is why put_page() touches no more than
        // 512 bytes.
        put_page(p + 512, Clean, 30);
        put_page(p + 4096, Clean, 30);
        put_page(p + 8192, NotClean, 40);
        Mounted v(m.dev());
        ASSERT_NE(v.vol, nullptr);
        EXPECT_EQ(ntfs_logfile_is_clean(v), c.expected);
    }
}

TEST(LogFile, WindowsVolumesWereShutDownCleanly)
{
    for (const char *name : {"ntfs-ptrn", "ntfs-lastaccess"}) {
        SCOPED_TRACE(name);
        const readtest::WindowsVolume &w = readtest::windows_volume(name);
        // Skips the whole test, not just this volume, as soon as one fixture is missing.
        if (w.path.empty())
            GTEST_SKIP() << "the Windows-made fixtures are not available (../shared/fixtures)";
        FileDevice dev(w.path, false);
        Mounted v(dev.dev());
        ASSERT_NE(v.vol, nullptr);
        EXPECT_EQ(ntfs_logfile_is_clean(v), 1);
    }
}

/* ---- what a read-only mount answers ----------------------------------------------------- */

/* Free clusters counted from $Bitmap as ntfscat reads it. */
int64_t oracle_free_clusters(const std::string &image, uint64_t clusters)
{
    std::string bitmap;
    // A bitmap too short for the volume is an error too, so the loop below never reads past its
    // end. -1 can match no real count, so the caller's comparison fails.
    if (!oracle_cat(image, "/$Bitmap", &bitmap) || bitmap.size() * 8 < clusters)
        return -1;
    uint64_t used = 0;
    for (uint64_t i = 0; i < clusters; i++)
        used += (static_cast<uint8_t>(bitmap[i / 8]) >> (i % 8)) & 1;
    return static_cast<int64_t>(clusters - used);
}

/* "Key: value" from ntfsinfo -m. */
std::string ntfsinfo_field(const std::string &text, const std::string &key)
{
    // The first match counts, even inside a longer key, so a key must be given as fully as needed
    // to be found in its own line.
    size_t at = text.find(key + ":");
    if (at == std::string::npos)
        return "";
    size_t start = at + key.size() + 1;
    size_t end = text.find('\n', start);
    // Without a line break end is npos, and the count is then so large that substr takes the rest
    // of the text.
    std::string v = text.substr(start, end - start);
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t'))
        v.erase(v.begin());
    return v;
}

void check_statfs_against_tools(const std::string &image, const char *label)
{
    FileDevice dev(image, false);
    Mounted v(dev.dev());
    ASSERT_NE(v.vol, nullptr) << v.rc;
    ntfs_statfs_info info;
    EXPECT_EQ(ntfs_statfs(nullptr, &info), NTFS_EINVAL);
    EXPECT_EQ(ntfs_statfs(v, nullptr), NTFS_EINVAL);
    ASSERT_EQ(ntfs_statfs(v, &info), 0);
    std::string text;
    // Warnings are dropped so that only the tool's report is searched for keys.
    ASSERT_EQ(run_command(shell_quote(find_tool("ntfsinfo")) + " -f -m " + shell_quote(image) + " 2>/dev/null", &text), 0);
    EXPECT_EQ(std::to_string(info.sector_size), ntfsinfo_field(text, "Sector Size"));
    EXPECT_EQ(std::to_string(info.cluster_size), ntfsinfo_field(text, "Cluster Size"));
    EXPECT_EQ(std::to_string(info.index_block_size), ntfsinfo_field(text, "Index Block Size"));
    EXPECT_EQ(std::to_string(info.record_size), ntfsinfo_field(text, "MFT Record Size"));
    EXPECT_EQ(std::to_string(info.clusters), ntfsinfo_field(text, "Volume Size in Clusters"));
    EXPECT_EQ(std::to_string(info.major) + "." + std::to_string(info.minor), ntfsinfo_field(text, "Volume Version"));
    char flags[16];
    // Four hex digits with leading zeros, to match the tool's text: flags of 0x81 give "0x0081".
    snprintf(flags, sizeof flags, "0x%04x", info.volume_flags);
    EXPECT_EQ(flags, ntfsinfo_field(text, "Volume Flags"));
    EXPECT_STREQ(info.label, label);
    EXPECT_EQ(static_cast<int64_t>(info.free_clusters), oracle_free_clusters(image, info.clusters));
    /* Counted once and kept. */
    ntfs_statfs_info again;
    ASSERT_EQ(ntfs_statfs(v, &again), 0);
    EXPECT_EQ(again.free_clusters, info.free_clusters);
    /* Nothing on a read-only mount writes. */
    EXPECT_EQ(ntfs_sync(v), 0);
    EXPECT_EQ(ntfs_flush_all(v), 0);
    ntfs_op_end(v);
    uint8_t byte = 0;
    EXPECT_EQ(ntfs_dev_write(v, 0, &byte, 1), NTFS_EROFS);
}

TEST(Statfs, FreshVolumesOfThreeClusterSizesMatchTheTools)
{
    NEED_NTFS_TOOLS();
    for (uint32_t cluster : {512u, 4096u, 65536u}) {
        SCOPED_TRACE(cluster);
        MkntfsOptions o = readtest::small_options();
        o.cluster_size = cluster;
        // The same size for all three, so the number of clusters, and with it the length of
        // $Bitmap, differs by a factor of 128 between the first and the last.
        o.size = 24ull << 20;
        std::string path = readtest::mkntfs_image(o);
        ASSERT_FALSE(path.empty());
        check_statfs_against_tools(path, "ReadTest");
    }
}

TEST(Statfs, WindowsVolumesMatchTheTools)
{
    NEED_NTFS_TOOLS();
    for (const char *name : {"ntfs-ptrn", "ntfs-lastaccess"}) {
        SCOPED_TRACE(name);
        const readtest::WindowsVolume &w = readtest::windows_volume(name);
        if (w.path.empty())
            GTEST_SKIP() << "the Windows-made fixtures are not available (../shared/fixtures)";
        check_statfs_against_tools(w.path, w.label.c_str());
    }
}

TEST(Statfs, BitmapShorterThanTheVolumeIsMalformed)
{
    NEED_IMAGE(img);
    Bytes &disk = img.fresh();
    // Record 6 is $Bitmap. 255 bytes hold bits for 2040 clusters, so the last 7 have none.
    ASSERT_TRUE(img.map.edit(disk, 6, [&](uint8_t *r) {
        uint8_t *a = r + readtest::find_attr(r, NTFS_AT_DATA);
        put64(a + NTFS_ATTR_DATA_SIZE, 255); /* 2047 clusters need 256 bytes */
        put64(a + NTFS_ATTR_INITIALIZED_SIZE, 255);
    }));
    MemDevice &m = *img.mem;
    Mounted v(m.dev());
    // The mount itself succeeds; the short bitmap is noticed when the free clusters are counted.
    ASSERT_NE(v.vol, nullptr);
    ntfs_statfs_info info;
    EXPECT_EQ(ntfs_statfs(v, &info), NTFS_EIO);
}

} // namespace
