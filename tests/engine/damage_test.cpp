/*
 * damage_test.cpp -- what a volume's damage must not do: hide the volume
 * (a damaged label), make up data (a chunk that is no LZNT1 chunk, an
 * attribute list cut short, compression units read in the wrong size),
 * pass for hibernation (stray bytes in a log never used), leave $MFTMirr
 * stale where it holds more than four records (2 MiB clusters), or go
 * unseen by check where reads refuse it.
 */
#include "attrlist_support.h"
#include "read_images.h"
#include "write_support.h"

#include <sys/xattr.h>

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
        uint32_t code;
        const char *problem; /* as the report shows it */
    } cases[] = {
        {"$UpCase of 2 bytes", NTFS_REC_UPCASE,
         [](uint8_t *a) {
             put64(a + NTFS_ATTR_DATA_SIZE, 2);
             put64(a + NTFS_ATTR_INITIALIZED_SIZE, 2);
         },
         NTFS_CHECK_UPCASE_SIZE, "$UpCase holds 2 bytes, not 131072"},
        {"$LogFile allocated past its runs", NTFS_REC_LOGFILE,
         [](uint8_t *a) { put64(a + NTFS_ATTR_ALLOCATED_SIZE, le64(a + NTFS_ATTR_ALLOCATED_SIZE) + 4096); },
         NTFS_CHECK_SYSTEM_ALLOCATED_SIZE, "system file 2: its allocated size does not match its extents"},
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
        EXPECT_EQ(r.problem_code, c.code) << r.problem;
        EXPECT_STREQ(r.problem, c.problem);
    }
}

/* What a file reads: its bytes, or the error when the read fails. */
struct ReadBack {
    int64_t rc = 0;
    Bytes data;
};

ReadBack read_whole(ntfs_volume *vol, uint64_t rec, uint64_t size)
{
    ReadBack r;
    r.data.resize(size + 1);
    r.rc = ntfs_read(vol, rec, 0, r.data.data(), r.data.size());
    r.data.resize(r.rc > 0 ? static_cast<size_t>(r.rc) : 0);
    return r;
}

/* The record and first cluster of an attribute of the file at path. */
struct Located {
    uint64_t record = 0;
    int64_t lcn = -1; /* non-resident: its first run's cluster */
};

Located locate(Bytes &bytes, const char *path, uint32_t type)
{
    Located l;
    MemDevice dev(bytes);
    readtest::Mounted m(dev.dev());
    if (!m.vol || ntfs_path_lookup(m.vol, path, &l.record) != 0)
        return l;
    ntfs_attr *h = nullptr;
    if (ntfs_attr_open(m.vol, l.record, type, nullptr, 0, &h) == 0) {
        if (h->non_resident && h->rl.count > 0)
            l.lcn = h->rl.runs[0].lcn;
        ntfs_attr_free(h);
    }
    return l;
}

/* A damaged file reads as an error, never as other bytes than it holds,
 * and check finds the problem (code) and names it (problem, as shown). */
void expect_refused_and_found(Bytes &bytes, uint64_t rec, const Bytes &written, uint32_t code,
                              const std::string &problem)
{
    MemDevice dev(bytes);
    readtest::Mounted m(dev.dev());
    ASSERT_TRUE(m.vol);
    ReadBack got = read_whole(m.vol, rec, written.size());
    EXPECT_LT(got.rc, 0) << "read " << got.rc << " bytes"
                         << (got.data == written ? "" : ", other than those written");
    ntfs_repair_report r;
    EXPECT_EQ(ntfs_check(m.vol, &r), NTFS_EREPAIR);
    EXPECT_EQ(r.problem_code, code) << r.problem;
    EXPECT_EQ(std::string(r.problem), problem);
}

TEST(DamagedVolume, AnAttributeListThatLeavesOutAttributesIsAnError)
{
    WT_REQUIRE_FUSE();
    std::string img = wt::links_image();
    ASSERT_FALSE(img.empty());
    Bytes pristine;
    ASSERT_TRUE(wt::read_file(img, &pristine));
    Located list = locate(pristine, "/list.bin", NTFS_AT_DATA);
    ASSERT_NE(list.record, 0u);
    readtest::MftMap map;
    {
        MemDevice dev(pristine);
        ASSERT_TRUE(map.load(dev.dev()));
        /* The volume as made reads back whole and checks clean. */
        readtest::Mounted m(dev.dev());
        ASSERT_TRUE(m.vol);
        ReadBack got = read_whole(m.vol, list.record, wt::links_data().size());
        EXPECT_TRUE(got.data == wt::links_data());
        ntfs_repair_report r;
        EXPECT_EQ(ntfs_check(m.vol, &r), 0) << r.problem;
    }
    /* Edits the list's size field (value length or data size) and its
     * entries, where the list is kept (in the record or in its clusters). */
    auto edit_list = [&](Bytes &b, const std::function<void(uint8_t *size, uint8_t *entries)> &fn) {
        ASSERT_TRUE(map.edit(b, list.record, [&](uint8_t *r) {
            uint32_t a = attr_of(r, NTFS_AT_ATTRIBUTE_LIST);
            ASSERT_NE(a, 0u);
            bool resident = r[a + NTFS_ATTR_NONRESIDENT] == 0;
            uint8_t *size = r + a + (resident ? NTFS_ATTR_VALUE_LENGTH : NTFS_ATTR_DATA_SIZE);
            ASSERT_LT(le32(size), 65536u);
            uint8_t *entries = nullptr;
            if (resident) {
                entries = r + a + le16(r + a + NTFS_ATTR_VALUE_OFFSET);
            } else {
                /* The first mapping pair: the cluster its entries start at. */
                const uint8_t *pair = r + a + le16(r + a + NTFS_ATTR_PAIRS_OFFSET);
                uint32_t length_bytes = pair[0] & 15, offset_bytes = pair[0] >> 4;
                ASSERT_TRUE(offset_bytes > 0 && offset_bytes <= 8);
                int64_t lcn = 0;
                for (uint32_t i = 0; i < offset_bytes; i++)
                    lcn |= static_cast<int64_t>(pair[1 + length_bytes + i]) << (8 * i);
                entries = b.data() + (static_cast<uint64_t>(lcn) << map.cluster_shift);
            }
            fn(size, entries);
        }));
    };
    struct Case {
        const char *what;
        std::function<void(uint8_t *size, uint8_t *entries)> damage;
    } cases[] = {
        /* The two low bytes of the list's size: the list reads empty. */
        {"size zeroed", [](uint8_t *size, uint8_t *) { put16(size, 0); }},
        /* Cut after its first entry: the base record's data goes unlisted. */
        {"cut after one entry", [](uint8_t *size, uint8_t *entries) { put16(size, le16(entries + NTFS_AL_LENGTH)); }},
        /* The first entry's instance: it names no attribute. */
        {"instance of an entry changed", [](uint8_t *, uint8_t *entries) { put16(entries + NTFS_AL_INSTANCE, 0x7777); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Bytes bytes = pristine;
        ASSERT_NO_FATAL_FAILURE(edit_list(bytes, c.damage));
        std::string problem = "record " + std::to_string(list.record) + ": its attribute list is damaged";
        ASSERT_NO_FATAL_FAILURE(
            expect_refused_and_found(bytes, list.record, wt::links_data(), NTFS_CHECK_ATTRIBUTE_LIST_DAMAGED, problem));
        MemDevice dev(bytes);
        readtest::Mounted m(dev.dev());
        ASSERT_TRUE(m.vol);
        ntfs_stat st;
        EXPECT_EQ(ntfs_getattr(m.vol, list.record, &st), NTFS_EIO) << "size " << st.size << ", links " << st.links;
    }
}

/* 200,000 bytes of text that LZNT1 shrinks: several compression units. */
Bytes compressible_text()
{
    std::string s;
    for (int i = 0; s.size() < 200000; i++)
        s += "line " + std::to_string(100000 + i) + " of a text that compresses well\n";
    s.resize(200000);
    return Bytes(s.begin(), s.end());
}

/* A volume with /c/z.txt (compressible_text()) written by the ntfs-3g
 * mount into a folder marked compressed. */
std::string compressed_image()
{
    return wt::made_through_mount("ntfs3g-compressed.img", 16ull << 20, [](NtfsMount &m) {
        std::string dir = m.path() + "/c";
        const uint8_t compressed[4] = {0x00, 0x00, 0x08, 0x00}; /* FILE_ATTRIBUTE_COMPRESSED, big-endian */
        bool ok = mkdir(dir.c_str(), 0755) == 0 &&
                  setxattr(dir.c_str(), "system.ntfs_attrib_be", compressed, sizeof compressed, 0) == 0 &&
                  wt::put_mounted(dir + "/z.txt", compressible_text());
        return m.unmount() && ok;
    });
}

TEST(DamagedVolume, CompressedDataTheReaderDoesNotDecodeIsAnErrorAndCheckFindsIt)
{
    WT_REQUIRE_FUSE();
    std::string img = compressed_image();
    ASSERT_FALSE(img.empty());
    Bytes pristine;
    ASSERT_TRUE(wt::read_file(img, &pristine));
    Located data = locate(pristine, "/c/z.txt", NTFS_AT_DATA);
    ASSERT_NE(data.record, 0u);
    ASSERT_GE(data.lcn, 0);
    readtest::MftMap map;
    {
        MemDevice dev(pristine);
        ASSERT_TRUE(map.load(dev.dev()));
        /* As written: compressed, read back whole, and check reads it too. */
        readtest::Mounted m(dev.dev());
        ASSERT_TRUE(m.vol);
        ntfs_stat st;
        ASSERT_EQ(ntfs_getattr(m.vol, data.record, &st), 0);
        ASSERT_TRUE(st.flags & NTFS_STAT_COMPRESSED);
        ASSERT_LT(st.allocated, st.size);
        EXPECT_TRUE(read_whole(m.vol, data.record, 200000).data == compressible_text());
        ntfs_repair_report r;
        EXPECT_EQ(ntfs_check(m.vol, &r), 0) << r.problem;
    }
    const std::string rec = "record " + std::to_string(data.record);
    const std::string unread = rec + ": its data is compressed in a way this tool does not read";
    auto unit = [&](uint8_t value) {
        return [&, value](Bytes &b) {
            ASSERT_TRUE(map.edit(b, data.record, [value](uint8_t *r) {
                uint32_t a = attr_of(r, NTFS_AT_DATA);
                ASSERT_NE(a, 0u);
                ASSERT_EQ(r[a + NTFS_ATTR_COMPRESSION_UNIT], 4);
                r[a + NTFS_ATTR_COMPRESSION_UNIT] = value;
            }));
        };
    };
    struct Case {
        const char *what;
        std::function<void(Bytes &)> damage;
        uint32_t code;
        std::string problem;
        bool ntfs3g_refuses;
    } cases[] = {
        {"compression unit 2", unit(2), NTFS_CHECK_COMPRESSION_UNREAD, unread, true},
        {"compression unit 3", unit(3), NTFS_CHECK_COMPRESSION_UNREAD, unread, true},
        {"compression unit 5", unit(5), NTFS_CHECK_COMPRESSION_UNREAD, unread, true},
        {"first chunk header zeroed",
         [&](Bytes &b) { put16(b.data() + (static_cast<uint64_t>(data.lcn) << map.cluster_shift), 0); },
         NTFS_CHECK_COMPRESSED_DAMAGED, rec + ": its compressed data is damaged", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Bytes bytes = pristine;
        ASSERT_NO_FATAL_FAILURE(c.damage(bytes));
        ASSERT_NO_FATAL_FAILURE(
            expect_refused_and_found(bytes, data.record, compressible_text(), c.code, c.problem));
        if (c.ntfs3g_refuses) {
            std::string damaged = wt::fresh_path("compressed-damaged");
            ASSERT_TRUE(wt::write_file(damaged, bytes));
            std::string text;
            EXPECT_FALSE(oracle_cat(damaged, "/c/z.txt", &text)) << "ntfs-3g reads the file";
        }
    }
}

TEST(DamagedVolume, MirrorOfTwoMebibyteClustersIsComparedForTheSystemRecords)
{
    WT_REQUIRE_TOOLS();
    MkntfsOptions o;
    o.size = 128ull << 20;
    o.cluster_size = 2097152;
    struct Case {
        const char *what;
        std::vector<std::pair<uint64_t, int>> flipped; /* record of the mirror, byte in it (-1: after its end) */
        uint32_t stale;
    } cases[] = {
        /* Copies past the system files and bytes behind a record's end
         * may differ on a sound volume: ntfs-3g finds it in order. */
        {"record 24 and the bytes behind record 10", {{24, 100}, {10, -1}}, 0},
        {"record 10 itself", {{10, 100}}, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string img = wt::fresh_path("mirror-2m-case");
        ASSERT_TRUE(make_ntfs_image(img, o));
        readtest::MftMap map;
        {
            FileDevice dev(img, false);
            ASSERT_TRUE(map.load(dev.dev()));
        }
        FILE *f = fopen(img.c_str(), "r+b");
        ASSERT_TRUE(f);
        for (const auto &[n, byte] : c.flipped) {
            uint64_t rec = (map.mftmirr_cluster << map.cluster_shift) + n * map.record_size;
            uint8_t head[32] = {}, x = 0;
            ASSERT_EQ(fseek(f, static_cast<long>(rec), SEEK_SET), 0);
            ASSERT_EQ(fread(head, 1, sizeof head, f), sizeof head);
            ASSERT_TRUE(le16(head + NTFS_REC_FLAGS) & NTFS_RECORD_IN_USE);
            uint64_t at = rec + (byte < 0 ? le32(head + NTFS_REC_BYTES_IN_USE) + 8 : static_cast<uint64_t>(byte));
            ASSERT_EQ(fseek(f, static_cast<long>(at), SEEK_SET), 0);
            ASSERT_EQ(fread(&x, 1, 1, f), 1u);
            x ^= 0x40;
            ASSERT_EQ(fseek(f, static_cast<long>(at), SEEK_SET), 0);
            ASSERT_EQ(fwrite(&x, 1, 1, f), 1u);
        }
        ASSERT_EQ(fclose(f), 0);
        EXPECT_EQ(wt::ntfsfix_ok(img), c.stale == 0);
        FileDevice dev(img, false);
        readtest::Mounted m(dev.dev());
        ASSERT_TRUE(m.vol);
        ntfs_repair_report r;
        EXPECT_EQ(ntfs_check(m.vol, &r), 0) << r.problem;
        EXPECT_EQ(r.mirror_stale, c.stale);
        EXPECT_EQ(ntfs_repair_changes(&r), c.stale);
    }
}

} // namespace
