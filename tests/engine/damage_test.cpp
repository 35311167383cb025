/*
 * damage_test.cpp -- what a volume's damage must not do: hide the volume
 * (a damaged label), make up data (a chunk that is no LZNT1 chunk), pass
 * for hibernation (stray bytes in a log never used), or leave $MFTMirr
 * stale where it holds more than four records (2 MiB clusters).
 */
#include "read_images.h"
#include "write_support.h"

#include <functional>
#include <string>

namespace {

using Bytes = std::vector<uint8_t>;

/* Offset of the first attribute of a type in a plain record, 0 when none. */
uint32_t attr_of(const uint8_t *rec, uint32_t type)
{
    uint32_t off = le16(rec + NTFS_REC_ATTRS_OFFSET);
    while (le32(rec + off) != NTFS_AT_END) {
        if (le32(rec + off) == type)
            return off;
        off += le32(rec + off + NTFS_ATTR_LENGTH);
    }
    return 0;
}

/* A fresh mkntfs volume in memory with its record map. */
struct Fresh {
    Bytes bytes;
    readtest::MftMap map;
    bool ok = false;
    explicit Fresh(const MkntfsOptions &o)
    {
        std::string path = readtest::mkntfs_image(o);
        if (path.empty() || !readtest::read_file(path, &bytes))
            return;
        MemDevice dev(bytes);
        ok = map.load(dev.dev());
    }
};

TEST(DamagedVolume, AWildLabelLengthDoesNotHideTheVolume)
{
    NEED_NTFS_TOOLS();
    MkntfsOptions o = readtest::small_options();
    o.label = "label";
    Fresh f(o);
    ASSERT_TRUE(f.ok);
    ASSERT_TRUE(f.map.edit(f.bytes, NTFS_REC_VOLUME, [](uint8_t *r) {
        uint32_t a = attr_of(r, NTFS_AT_VOLUME_NAME);
        ASSERT_NE(a, 0u);
        put32(r + a + NTFS_ATTR_VALUE_LENGTH, 0xFFFF);
    }));
    MemDevice dev(f.bytes);
    ntfs_volume *vol = nullptr;
    ASSERT_EQ(ntfs_mount(dev.dev(), NTFS_MOUNT_READONLY, &vol), 0);
    ntfs_statfs_info st;
    ASSERT_EQ(ntfs_statfs(vol, &st), 0);
    EXPECT_STREQ(st.label, "");
    EXPECT_EQ(st.major, 3);
    uint64_t root = 0;
    EXPECT_EQ(ntfs_path_lookup(vol, "/", &root), 0);
    ntfs_unmount(vol);
    /* Writing would go through the damaged record: refused, with the reason, nothing written. */
    Bytes before = dev.bytes();
    EXPECT_EQ(ntfs_mount(dev.dev(), NTFS_MOUNT_REPAIR, &vol), NTFS_EREPAIR);
    EXPECT_STREQ(ntfs_mount_reason(), "system record 3 has damaged attributes");
    EXPECT_TRUE(before == dev.bytes());
}

TEST(DamagedVolume, StrayBytesInALogNeverUsedAreNotHibernation)
{
    NEED_NTFS_TOOLS();
    Fresh f(readtest::small_options());
    ASSERT_TRUE(f.ok);
    uint64_t log = 0;
    {
        MemDevice dev(f.bytes);
        readtest::Mounted m(dev.dev());
        ASSERT_TRUE(m.vol);
        ntfs_attr *h = nullptr;
        ASSERT_EQ(ntfs_attr_open(m.vol, NTFS_REC_LOGFILE, NTFS_AT_DATA, nullptr, 0, &h), 0);
        log = static_cast<uint64_t>(h->rl.runs[0].lcn) << m.vol->cluster_shift;
        ntfs_attr_free(h);
    }
    std::memcpy(f.bytes.data() + log + 8, "\x01\x02\x03\x04", 4);
    MemDevice dev(f.bytes);
    {
        readtest::Mounted m(dev.dev());
        ASSERT_TRUE(m.vol);
        EXPECT_EQ(ntfs_logfile_is_clean(m.vol), 2);
    }
    ntfs_volume *vol = nullptr;
    ASSERT_EQ(ntfs_mount(dev.dev(), NTFS_MOUNT_REPAIR, &vol), 0);
    uint64_t made = 0;
    EXPECT_EQ(ntfs_create(vol, NTFS_ROOT_RECORD, "made", 1, &made), 0);
    EXPECT_EQ(ntfs_unmount(vol), 0);
    /* The reset wrote the log empty again. */
    for (int i = 0; i < 64; i++)
        EXPECT_EQ(dev.bytes()[log + i], 0xFF) << i;
}

TEST(DamagedVolume, AChunkHeaderWithoutItsSignatureIsAnError)
{
    /* 0x8000: "compressed, one byte" but bits 12 to 14 clear. */
    const uint8_t stream[] = {0x00, 0x80, 0x00, 0x00, 0x00, 0x00};
    uint8_t out[4096];
    EXPECT_EQ(ntfs_lznt1_decompress(stream, sizeof stream, out, sizeof out), NTFS_EIO);
    /* The same byte in a proper chunk (0xB000) decodes. */
    const uint8_t good[] = {0x01, 0xB0, 0x00, 'z'};
    EXPECT_EQ(ntfs_lznt1_decompress(good, sizeof good, out, sizeof out), 0);
    EXPECT_EQ(out[0], 'z');
}

TEST(DamagedVolume, MirrorOfTwoMebibyteClustersStaysWholeOnWrites)
{
    WT_REQUIRE_FUSE();
    MkntfsOptions o;
    o.size = 512ull << 20;
    o.cluster_size = 2097152;
    std::string img = wt::fresh_path("mirror-2m");
    ASSERT_TRUE(make_ntfs_image(img, o));
    {
        FileDevice dev(img, true);
        ntfs_volume *vol = nullptr;
        ASSERT_EQ(ntfs_mount(dev.dev(), NTFS_MOUNT_REPAIR, &vol), 0);
        EXPECT_GT(ntfs_mftmirr_records(vol), 4u);
        uint64_t dir = 0, file = 0;
        ASSERT_EQ(ntfs_create(vol, NTFS_ROOT_RECORD, "made", 1, &dir), 0);
        ASSERT_EQ(ntfs_create(vol, dir, "inside.txt", 0, &file), 0);
        ASSERT_EQ(ntfs_write(vol, file, 0, "inside\n", 7), 7);
        ASSERT_EQ(ntfs_unmount(vol), 0);
    }
    EXPECT_TRUE(wt::ntfsfix_ok(img));
    {
        FileDevice dev(img, false);
        readtest::Mounted m(dev.dev());
        ASSERT_TRUE(m.vol);
        ntfs_repair_report r;
        ASSERT_EQ(ntfs_check(m.vol, &r), 0);
        EXPECT_EQ(r.mirror_stale, 0u);
        EXPECT_EQ(ntfs_repair_changes(&r), 0u);
    }
    NtfsMount mount(img, wt::scratch().file("mirror-2m-mnt"));
    ASSERT_TRUE(mount.ok()) << "the ntfs-3g mount refuses the volume";
    Bytes seen;
    EXPECT_TRUE(readtest::read_file(mount.path() + "/made/inside.txt", &seen));
    EXPECT_EQ(std::string(seen.begin(), seen.end()), "inside\n");
    EXPECT_TRUE(mount.unmount());
    std::string text;
    ASSERT_TRUE(oracle_cat(img, "/made/inside.txt", &text));
    EXPECT_EQ(text, "inside\n");
}

TEST(DamagedVolume, CheckFindsAStaleMirrorAndBackupBootSectorAndRepairMendsThem)
{
    NEED_NTFS_TOOLS();
    Fresh f(readtest::small_options());
    ASSERT_TRUE(f.ok);
    std::string img = wt::fresh_path("stale-mirror");
    /* The mirror's copy of record 1 and one byte of the backup boot sector. */
    uint64_t mirr = f.map.mftmirr_cluster << f.map.cluster_shift;
    f.bytes[mirr + f.map.record_size + 100] ^= 0x40;
    f.bytes[f.bytes.size() - 512 + 100] ^= 0x40;
    ASSERT_TRUE(wt::write_file(img, f.bytes));
    EXPECT_FALSE(wt::ntfsfix_ok(img));
    {
        FileDevice dev(img, false);
        readtest::Mounted m(dev.dev());
        ASSERT_TRUE(m.vol);
        ntfs_repair_report r;
        ASSERT_EQ(ntfs_check(m.vol, &r), 0);
        EXPECT_EQ(r.mirror_stale, 1u);
        EXPECT_EQ(r.boot_backup_stale, 1u);
    }
    {
        FileDevice dev(img, true);
        ntfs_volume *vol = nullptr;
        ASSERT_EQ(ntfs_mount(dev.dev(), 0, &vol), 0);
        ntfs_repair_report r;
        ASSERT_EQ(ntfs_repair_now(vol, &r), 0);
        EXPECT_EQ(r.mirror_stale, 1u);
        EXPECT_EQ(r.boot_backup_stale, 1u);
        ASSERT_EQ(ntfs_unmount(vol), 0);
    }
    EXPECT_TRUE(wt::volume_ok(img));
    FileDevice dev(img, false);
    readtest::Mounted m(dev.dev());
    ntfs_repair_report r;
    ASSERT_EQ(ntfs_check(m.vol, &r), 0);
    EXPECT_EQ(ntfs_repair_changes(&r), 0u);
}

TEST(DamagedVolume, CheckSeesSystemFileSizesTheNtfs3gToolsCheck)
{
    NEED_NTFS_TOOLS();
    struct Case {
        const char *what;
        uint64_t record;
        std::function<void(uint8_t *attr)> edit;
        const char *problem;
    } cases[] = {
        {"$UpCase of 2 bytes", NTFS_REC_UPCASE,
         [](uint8_t *a) {
             put64(a + NTFS_ATTR_DATA_SIZE, 2);
             put64(a + NTFS_ATTR_INITIALIZED_SIZE, 2);
         },
         "$UpCase holds 2 bytes, not 131072"},
        {"$LogFile allocated past its runs", NTFS_REC_LOGFILE,
         [](uint8_t *a) { put64(a + NTFS_ATTR_ALLOCATED_SIZE, le64(a + NTFS_ATTR_ALLOCATED_SIZE) + 4096); },
         "system file 2: its allocated size does not match its extents"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Fresh f(readtest::small_options());
        ASSERT_TRUE(f.ok);
        ASSERT_TRUE(f.map.edit(f.bytes, c.record, [&](uint8_t *r) {
            uint32_t a = attr_of(r, NTFS_AT_DATA);
            ASSERT_NE(a, 0u);
            c.edit(r + a);
        }));
        MemDevice dev(f.bytes);
        readtest::Mounted m(dev.dev());
        ASSERT_TRUE(m.vol);
        ntfs_repair_report r;
        EXPECT_EQ(ntfs_check(m.vol, &r), NTFS_EREPAIR);
        EXPECT_STREQ(r.problem, c.problem);
    }
}

} // namespace
