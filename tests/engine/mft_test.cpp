/*
 * mft_test.cpp -- update-sequence fixups, formatting records, reading and
 * checking $MFT records, the attribute walk (with attribute lists), and the
 * write-back of cached records (the $MFTMirr copies of records 0 to 3).
 *
 * The walk of every record is checked against ntfsinfo on mkntfs images of
 * several geometries and on the Windows-made volumes.
 */
#include "read_images.h"

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

using readtest::Bytes;
using readtest::MftMap;
using readtest::Mounted;

/* ---- synthetic blocks ------------------------------------------------------ */

/* A plain block with a header for fixups: magic, array offset, count, usn. */
Bytes plain_block(uint32_t length, uint16_t usa = 48, uint16_t usn = 7, const char *magic = "FILE")
{
    Bytes b(length);
    // The seed depends on length and offset alone, so a block has the same filler on every run.
    // Random stride tails matter: with zeros, a decode that forgot to restore them would go
    // unnoticed.
    std::mt19937 rng(length + usa);
    for (uint8_t &x : b)
        x = static_cast<uint8_t>(rng());
    std::memcpy(b.data(), magic, 4);
    put16(b.data() + 4, usa);
    // The array holds the sequence number plus one saved tail for each 512-byte stride, so 1024
    // bytes give a count of 3 and 4096 bytes give 9.
    put16(b.data() + 6, static_cast<uint16_t>(length / 512 + 1));
    // This must come after the random fill, because the array lies inside the filled area.
    put16(b.data() + usa, usn);
    return b;
}

// Takes a block through both directions at three sizes. Encoding writes to a second buffer, so the
// test can check separately what happens to the source, what lands on disk and what decoding
// brings back.
TEST(Fixups, EncodeThenDecodeGivesThePlainBlockBack)
{
    for (uint32_t length : {512u, 1024u, 4096u}) {
        SCOPED_TRACE(length);
        Bytes plain = plain_block(length);
        Bytes source = plain;
        Bytes disk(length);
        ntfs_fixup_encode(source.data(), disk.data(), length);
        /* The source keeps its plain bytes; only its sequence number advances. */
        EXPECT_EQ(le16(source.data() + 48), 8);
        // The expected copy gets the same step from 7 to 8, so the comparison of whole blocks
        // proves that no other source byte moved.
        put16(plain.data() + 48, 8);
        EXPECT_TRUE(source == plain);
        /* On disk every 512-byte stride ends with the sequence number. */
        for (uint32_t i = 1; i <= length / 512; i++) {
            EXPECT_EQ(le16(disk.data() + i * 512 - 2), 8) << "stride " << i;
            // Slot 0 of the array is the sequence number and slot i the real tail of stride i.
            // With i = 1, the bytes at 50 must be those that stood at 510 before encoding.
            EXPECT_EQ(le16(disk.data() + 48 + 2 * i), le16(plain.data() + i * 512 - 2));
        }
        ASSERT_EQ(ntfs_fixup_decode(disk.data(), length, "FILE"), 0);
        /* Decoded, it equals the plain block (the array itself holds the saved tails). */
        uint32_t array_end = 48 + 2 * (length / 512 + 1);
        // Encoding fills the saved tails in the disk buffer and leaves the source's array as
        // random filler, so these bytes differ by design. For 1024 bytes the array ends at 54 and
        // bytes 50 to 53 are taken over; the number at 48 is 8 on both sides already.
        std::memcpy(plain.data() + 50, disk.data() + 50, array_end - 50);
        EXPECT_TRUE(disk == plain);
    }
}

// Covers the step of the sequence number at both ends of its range. Besides 0, the value 0xFFFF is
// skipped too: 0xFFFE is followed by 1, and a block that already holds 0xFFFF also goes to 1.
TEST(Fixups, SequenceNumberWrapsToOneNeverZero)
{
    const std::pair<uint16_t, uint16_t> cases[] = {{0, 1}, {1, 2}, {0xFFFD, 0xFFFE}, {0xFFFE, 1}, {0xFFFF, 1}};
    for (auto [now, next] : cases) {
        Bytes b = plain_block(1024, 48, now);
        Bytes out(1024);
        ntfs_fixup_encode(b.data(), out.data(), 1024);
        EXPECT_EQ(le16(b.data() + 48), next) << "after " << now;
        EXPECT_EQ(le16(out.data() + 510), next);
        EXPECT_EQ(le16(out.data() + 1022), next);
        EXPECT_EQ(ntfs_fixup_decode(out.data(), 1024, "FILE"), 0);
    }
}

TEST(Fixups, TornWriteIsRefusedAndLeavesTheBlockUntouched)
{
    // The first, an inner and the last of the eight strides. With the last one torn, seven good
    // strides come before it, so a decode that restored tails while still checking would already
    // have changed the buffer.
    for (uint32_t torn : {1u, 2u, 8u}) {
        SCOPED_TRACE(torn);
        Bytes plain = plain_block(4096);
        Bytes disk(4096);
        ntfs_fixup_encode(plain.data(), disk.data(), 4096);
        // The flipped byte is the high half of the stride's tail, for stride 2 the byte at 1023,
        // so the tail no longer matches the number in the array.
        disk[torn * 512 - 1] ^= 0x40; /* that stride's sector never reached the disk */
        Bytes before = disk;
        EXPECT_EQ(ntfs_fixup_decode(disk.data(), 4096, "FILE"), NTFS_EIO);
        EXPECT_TRUE(disk == before) << "no stride may be restored before every stride is checked";
    }
}

// Each refused case breaks one rule of the header, while the stride tails are kept matching. A
// refusal therefore comes from the header rule and not from a tail that looks torn.
TEST(Fixups, HeaderRulesOfDecode)
{
    struct Case {
        const char *what;
        uint32_t length;
        uint16_t usa;
        int count_delta;
        const char *magic;
        int expected;
    };
    // For 1024 bytes the array takes 3 * 2 = 6 bytes. At offset 504 it ends at 510, just before
    // the first stride's tail, and is accepted; at 506 it would run over that tail and is refused.
    const Case cases[] = {
        {"good", 1024, 48, 0, "FILE", 0},
        {"good index block", 4096, 40, 0, "INDX", 0},
        {"length below 512", 256, 48, 0, "FILE", NTFS_EIO},
        {"length not a multiple of 512", 1000, 48, 0, "FILE", NTFS_EIO},
        {"other magic", 1024, 48, 0, "BAAD", NTFS_EIO},
        {"count one short", 1024, 48, -1, "FILE", NTFS_EIO},
        {"count one long", 1024, 48, 1, "FILE", NTFS_EIO},
        {"array offset below 8", 1024, 6, 0, "FILE", NTFS_EIO},
        {"odd array offset", 1024, 49, 0, "FILE", NTFS_EIO},
        {"array ends at 510", 1024, 504, 0, "FILE", 0},
        {"array beyond 510", 1024, 506, 0, "FILE", NTFS_EIO},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The 256-byte case still needs room for the array at 48 and for a tail at 510. The
        // further 512 bytes give every case one more stride than its length covers.
        uint32_t alloc = c.length < 512 ? 512 : c.length;
        Bytes b(alloc + 512);
        std::memcpy(b.data(), strcmp(c.magic, "BAAD") == 0 ? "BAAD" : c.magic, 4);
        put16(b.data() + 4, c.usa);
        // The sum is done as int because the delta can be -1. For 1024 bytes the right count is 3,
        // and the two wrong cases store 2 and 4.
        uint16_t count = static_cast<uint16_t>(static_cast<int>(c.length / 512 + 1) + c.count_delta);
        put16(b.data() + 6, count);
        put16(b.data() + c.usa, 0x1234);
        // Tails are set over the whole buffer, past the tested length as well. A decode that
        // believed a count one too long would find a matching third tail, so only the count rule
        // can refuse that case.
        for (uint32_t i = 1; i * 512 <= b.size(); i++)
            put16(b.data() + i * 512 - 2, 0x1234);
        // The "BAAD" block is decoded with "FILE" asked for, which is the mismatch under test. The
        // other cases ask for the magic they carry.
        const char *want = strcmp(c.magic, "BAAD") == 0 ? "FILE" : c.magic;
        EXPECT_EQ(ntfs_fixup_decode(b.data(), c.length, want), c.expected);
    }
}

/* ---- formatting ------------------------------------------------------------ */

TEST(RecordFormat, FreshRecordLayout)
{
    for (uint32_t size : {1024u, 4096u}) {
        SCOPED_TRACE(size);
        // The formatting and record checks used here get by with the record size; the rest of the
        // volume stays zero and no device is attached.
        ntfs_volume vol{};
        vol.record_size = size;
        // The 0xEE filler shows whether formatting clears the whole buffer, and since it does not
        // start with "FILE" there is no earlier sequence number to carry over.
        Bytes r(size, 0xEE);
        ntfs_rec_format(&vol, r.data(), 77, 0, NTFS_RECORD_IN_USE | NTFS_RECORD_IS_DIRECTORY);
        // Attributes start at the first multiple of 8 after the array. With 1024 bytes the array
        // ends at 48 + 6 = 54, giving 56; with 4096 bytes it ends at 48 + 18 = 66, giving 72.
        uint32_t first = size == 1024 ? 56 : 72;
        EXPECT_EQ(std::memcmp(r.data(), "FILE", 4), 0);
        EXPECT_EQ(le16(r.data() + 4), 48);
        EXPECT_EQ(le16(r.data() + 6), size / 512 + 1);
        EXPECT_EQ(le64(r.data() + 8), 0u);
        EXPECT_EQ(le16(r.data() + 16), 1) << "sequence 0 becomes 1";
        EXPECT_EQ(le16(r.data() + 18), 0);
        EXPECT_EQ(le16(r.data() + 20), first);
        EXPECT_EQ(le16(r.data() + 22), 3);
        // Bytes in use count the 4-byte end marker and 4 bytes of padding, so an empty 1024-byte
        // record uses 64.
        EXPECT_EQ(le32(r.data() + 24), first + 8);
        EXPECT_EQ(le32(r.data() + 28), size);
        EXPECT_EQ(le64(r.data() + 32), 0u);
        EXPECT_EQ(le16(r.data() + 40), 0);
        EXPECT_EQ(le32(r.data() + 44), 77u);
        EXPECT_EQ(le16(r.data() + 48), 1) << "a buffer without a record starts at 1";
        EXPECT_EQ(le32(r.data() + first), NTFS_AT_END);
        for (uint32_t i = first + 4; i < size; i++)
            ASSERT_EQ(r[i], 0) << i;
        EXPECT_EQ(ntfs_mft_check_header(&vol, r.data(), 77), 0);
        // 0 means that the record has no attributes. It cannot be mistaken for an offset, as a
        // real attribute lies behind the header.
        EXPECT_EQ(ntfs_rec_attr_first(&vol, r.data()), 0);
        /* It survives the trip through the disk format. */
        Bytes disk(size);
        ntfs_fixup_encode(r.data(), disk.data(), size);
        EXPECT_EQ(ntfs_fixup_decode(disk.data(), size, "FILE"), 0);
    }
}

// A reused record goes on counting from the number found in the buffer, so formatting has to read
// it before it clears the bytes.
TEST(RecordFormat, KeepsTheUpdateSequenceNumberOfTheRecordItReplaces)
{
    ntfs_volume vol{};
    vol.record_size = 1024;
    // 0 is not a valid sequence number and becomes 1. 0xFFFF is kept as it stands, since
    // formatting does not advance the number; the wrap to 1 happens in the encoding step.
    const std::pair<uint16_t, uint16_t> kept[] = {{500, 500}, {0, 1}, {1, 1}, {2, 2}, {0xFFFF, 0xFFFF}};
    for (auto [old_usn, expected] : kept) {
        Bytes r(1024);
        // The first call only makes the buffer a valid record with its array at 48, which is the
        // condition for the second call to keep the number.
        ntfs_rec_format(&vol, r.data(), 1, 9, 0);
        put16(r.data() + 48, old_usn);
        ntfs_rec_format(&vol, r.data(), 2, 9, 1);
        EXPECT_EQ(le16(r.data() + 48), expected) << old_usn;
        EXPECT_EQ(le16(r.data() + 16), 9);
    }
    /* Not a record with array offset 48: start again at 1. */
    Bytes r(1024);
    ntfs_rec_format(&vol, r.data(), 1, 1, 0);
    put16(r.data() + 48, 500);
    // With the array at 42, a 1024-byte record's three slots end at 48. The 500 stored there is
    // then no sequence number and must not be taken for one.
    put16(r.data() + 4, 42);
    ntfs_rec_format(&vol, r.data(), 1, 1, 0);
    EXPECT_EQ(le16(r.data() + 48), 1);
}

/* ---- walking one record ---------------------------------------------------- */

/* A 1024-byte record holding the given attribute bytes at 56, then the end. */
Bytes record_with(const Bytes &attr, uint32_t extra_in_use = 8)
{
    Bytes r(1024);
    ntfs_rec_init(r.data(), 1024, 0, 1, NTFS_RECORD_IN_USE);
    if (!attr.empty())
        std::memcpy(r.data() + 56, attr.data(), attr.size());
    // The marker goes directly behind the attribute bytes, so their size has to be a multiple of 8
    // to keep the layout regular.
    put32(r.data() + 56 + attr.size(), NTFS_AT_END);
    // By default 8 bytes follow the attributes, for the end marker and its padding. A 32-byte
    // attribute gives 56 + 32 + 8 = 96 bytes in use.
    put32(r.data() + 24, static_cast<uint32_t>(56 + attr.size() + extra_in_use));
    return r;
}

// A valid unnamed $DATA attribute with no slack: the 24-byte header and the 8-byte value fill all
// 32 bytes. One more byte of value, or a name longer than four UTF-16 units at offset 24,
// therefore runs past the end.
Bytes resident_attr(uint32_t length = 32)
{
    Bytes a(length);
    put32(a.data(), NTFS_AT_DATA);
    put32(a.data() + 4, length);
    put16(a.data() + 10, 24);
    put32(a.data() + 16, 8);
    put16(a.data() + 20, 24);
    return a;
}

// A valid non-resident $DATA attribute with a 64-byte header. The 8 bytes after it are zero, and a
// zero byte ends the mapping pairs, so it describes no runs.
Bytes nonresident_attr(uint32_t length = 72)
{
    Bytes a(length);
    put32(a.data(), NTFS_AT_DATA);
    put32(a.data() + 4, length);
    a[8] = 1;
    put16(a.data() + 10, 64);
    put16(a.data() + 32, 64);
    return a;
}

// Every case starts from an accepted record and spoils one field. The first attribute starts at
// 56, so 56 is the answer for a good one, 0 for none and NTFS_EIO for a bad one.
TEST(RecordWalk, AttributeChecks)
{
    ntfs_volume vol{};
    vol.record_size = 1024;
    struct Case {
        const char *what;
        Bytes attr;
        std::function<void(Bytes &)> edit; /* on the record */
        int expected;                       /* 56 = accepted */
    };
    // Turns an offset within the attribute into one within the record, so the cases can use the
    // field offsets of the attribute header.
    auto at = [](uint32_t field) { return 56 + field; };
    // Several cases sit one step to either side of a limit. A length of 48 ends at 56 + 48 = 104,
    // beyond the 96 bytes in use. The huge value length, added to the value offset 24 in 32 bits,
    // wraps to 16 and would look as if it fitted, so the check must not overflow. Mapping pairs
    // may start exactly at the attribute's end, 72, but not at 80.
    std::vector<Case> cases = {
        {"resident", resident_attr(), nullptr, 56},
        {"non-resident", nonresident_attr(), nullptr, 56},
        {"length below 24", resident_attr(), [&](Bytes &r) { put32(r.data() + at(4), 16); }, NTFS_EIO},
        {"length not a multiple of 8", resident_attr(), [&](Bytes &r) { put32(r.data() + at(4), 36); }, NTFS_EIO},
        {"length beyond bytes in use", resident_attr(), [&](Bytes &r) { put32(r.data() + at(4), 48); }, NTFS_EIO},
        {"name inside", resident_attr(), [&](Bytes &r) { r[at(9)] = 4; }, 56},
        {"name past the end", resident_attr(), [&](Bytes &r) { r[at(9)] = 5; }, NTFS_EIO},
        {"name offset past the end", resident_attr(),
         [&](Bytes &r) { r[at(9)] = 1; put16(r.data() + at(10), 40); }, NTFS_EIO},
        {"value offset below 24", resident_attr(), [&](Bytes &r) { put16(r.data() + at(20), 16); }, NTFS_EIO},
        {"value past the end", resident_attr(), [&](Bytes &r) { put32(r.data() + at(16), 9); }, NTFS_EIO},
        {"value offset past the end", resident_attr(),
         [&](Bytes &r) { put16(r.data() + at(20), 40); put32(r.data() + at(16), 0); }, NTFS_EIO},
        {"huge value length", resident_attr(), [&](Bytes &r) { put32(r.data() + at(16), 0xFFFFFFF8u); }, NTFS_EIO},
        {"non-resident byte 2", resident_attr(), [&](Bytes &r) { r[at(8)] = 2; }, NTFS_EIO},
        {"non-resident shorter than 64", nonresident_attr(),
         [&](Bytes &r) { put32(r.data() + at(4), 56); put32(r.data() + 56 + 56, NTFS_AT_END); }, NTFS_EIO},
        {"mapping pairs below 64", nonresident_attr(), [&](Bytes &r) { put16(r.data() + at(32), 56); }, NTFS_EIO},
        {"mapping pairs past the end", nonresident_attr(), [&](Bytes &r) { put16(r.data() + at(32), 80); }, NTFS_EIO},
        {"mapping pairs at the end", nonresident_attr(), [&](Bytes &r) { put16(r.data() + at(32), 72); }, 56},
        {"end marker first", Bytes{}, nullptr, 0},
        {"fewer than 4 bytes left", Bytes{}, [&](Bytes &r) { put32(r.data() + 24, 56 + 3); }, NTFS_EIO},
        {"first offset at bytes in use", Bytes{}, [&](Bytes &r) { put32(r.data() + 24, 56); }, NTFS_EIO},
        {"fewer than 24 bytes for an attribute", resident_attr(),
         [&](Bytes &r) { put32(r.data() + 24, 56 + 16); }, NTFS_EIO},
    };
    for (Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Built anew for each case, so that edits do not add up.
        Bytes r = record_with(c.attr);
        if (c.edit)
            c.edit(r);
        EXPECT_EQ(ntfs_rec_attr_first(&vol, r.data()), c.expected);
    }
}

// Stepping has to validate what it lands on just as the first lookup does, including that the end
// marker itself lies within the bytes in use.
TEST(RecordWalk, NextNeedsAnEndMarkerInsideBytesInUse)
{
    ntfs_volume vol{};
    vol.record_size = 1024;
    Bytes two = resident_attr();
    Bytes second = nonresident_attr();
    // The record then holds attributes at 56 and at 56 + 32 = 88, and the end marker at 88 + 72 =
    // 160.
    two.insert(two.end(), second.begin(), second.end());
    Bytes r = record_with(two);
    EXPECT_EQ(ntfs_rec_attr_first(&vol, r.data()), 56);
    EXPECT_EQ(ntfs_rec_attr_next(&vol, r.data(), 56), 88);
    EXPECT_EQ(ntfs_rec_attr_next(&vol, r.data(), 88), 0);
    /* Bytes in use end right after the last attribute: no room for the end marker. */
    put32(r.data() + 24, 56 + 32 + 72);
    // Bytes in use are now 160, so the walk would have to read the marker outside them. That is an
    // error and not a quiet end of the record.
    EXPECT_EQ(ntfs_rec_attr_next(&vol, r.data(), 88), NTFS_EIO);
    /* Bytes in use beyond the record size are cut to it. */
    put32(r.data() + 24, 5000);
    // 5000 is treated as 1024, and the marker at 160 is found as before.
    EXPECT_EQ(ntfs_rec_attr_next(&vol, r.data(), 88), 0);
}

/* ---- reading records from an image ---------------------------------------- */

/* A small mkntfs image loaded into memory, with its $MFT map. */
struct SmallImage {
    std::string path;
    Bytes bytes;
    MftMap map;
    bool ok = false;

    // `ok` stays false on each early return, and the tests look at it before they use the image.
    // The device is needed just to load the map; later calls hand the map the bytes they want it
    // to work on.
    explicit SmallImage(const MkntfsOptions &o = readtest::small_options())
    {
        if (!have_ntfs_tools())
            return;
        path = readtest::mkntfs_image(o);
        if (path.empty())
            return;
        bytes = readtest::image_bytes(path);
        MemDevice m(bytes);
        ok = map.load(m.dev());
    }
};

// This is not wrapped in a block because it has to declare `img` in the scope of the test. The
// tool check comes first, so missing tools are dealt with before `ok` is asserted. The last line
// has no semicolon; the user adds it.
#define NEED_SMALL_IMAGE(img)                                                            \
    NEED_NTFS_TOOLS();                                                                   \
    SmallImage img;                                                                      \
    ASSERT_TRUE(img.ok) << "mkntfs image"

// Follows one record from the number check through the device read to the cache, and shows which
// error belongs to which kind of bad number.
TEST(MftGet, NumbersCachingAndDeviceReads)
{
    NEED_SMALL_IMAGE(img);
    MemDevice m(img.bytes);
    Mounted v(m.dev());
    ASSERT_NE(v.vol, nullptr) << v.rc;
    ntfs_cache_entry *e = nullptr;
    // A number above the limit of the format is a bad argument. A number within the limit but past
    // the end of this $MFT is merely not found, which the next two lines check, the second with
    // the largest legal number.
    EXPECT_EQ(ntfs_mft_get(v, NTFS_MAX_RECORD + 1, &e), NTFS_EINVAL);
    EXPECT_EQ(ntfs_mft_get(v, v->record_count, &e), NTFS_ENOENT);
    EXPECT_EQ(ntfs_mft_get(v, NTFS_MAX_RECORD, &e), NTFS_ENOENT);
    ASSERT_EQ(ntfs_mft_get(v, 7, &e), 0);
    EXPECT_EQ(le32(e->data + 44), 7u);
    // Owner and block number together identify a cache entry. Records share one owner value and
    // use the record number as the block.
    EXPECT_EQ(e->owner, NTFS_OWNER_MFT);
    EXPECT_EQ(e->block, 7u);
    EXPECT_EQ(e->length, img.map.record_size);
    /* Held decoded: the stride ends carry their real bytes again. */
    Bytes plain = img.map.plain(img.bytes, 7);
    EXPECT_EQ(std::memcmp(e->data, plain.data(), plain.size()), 0);
    // Gives the reference back. The entry stays in the cache, which the second read below depends
    // on.
    ntfs_cache_put(v, e);
    m.clear_calls();
    ASSERT_EQ(ntfs_mft_get(v, 7, &e), 0);
    EXPECT_EQ(m.calls().size(), 0u) << "the second read comes from the cache";
    ntfs_cache_put(v, e);
}

// Reading the $MFT needs its runlist, and the runlist is stored in record 0. Record 0 must
// therefore be reachable from the boot sector alone, while any other record has to wait.
TEST(MftGet, BeforeTheMftRunlistIsKnownOnlyRecordZeroReads)
{
    NEED_SMALL_IMAGE(img);
    MemDevice m(img.bytes);
    ntfs_boot_info info;
    ASSERT_EQ(ntfs_boot_parse(img.bytes.data(), img.bytes.size(), &info), 0);
    // Set up by hand, since a mount would already have loaded the runlist. calloc leaves that
    // runlist empty, along with each field not set below.
    ntfs_volume *vol = static_cast<ntfs_volume *>(calloc(1, sizeof(ntfs_volume)));
    vol->dev = *m.dev();
    vol->record_size = info.record_size;
    vol->cluster_size = info.cluster_size;
    vol->cluster_shift = info.cluster_shift;
    vol->clusters = info.clusters;
    vol->mft_cluster = info.mft_cluster;
    // With the largest count, record 1 passes the range check. The NTFS_EIO expected below then
    // comes from the missing runlist and not from the record number.
    vol->record_count = NTFS_MAX_RECORD;
    ASSERT_EQ(ntfs_cache_init(vol), 0);
    ntfs_cache_entry *e = nullptr;
    ASSERT_EQ(ntfs_mft_get(vol, 0, &e), 0);
    ASSERT_EQ(m.calls().size(), 1u);
    // Record 0 sits at the start of the $MFT, so its offset is the boot sector's cluster number
    // turned into bytes, and one read of one record is enough.
    EXPECT_EQ(m.calls()[0].offset, info.mft_cluster << info.cluster_shift);
    EXPECT_EQ(m.calls()[0].length, info.record_size);
    ntfs_cache_put(vol, e);
    m.clear_calls();
    EXPECT_EQ(ntfs_mft_get(vol, 1, &e), NTFS_EIO);
    EXPECT_EQ(m.calls().size(), 0u);
    // The remaining entry is record 0, which was released but is still cached.
    EXPECT_EQ(vol->cache_entries, 1u) << "the failed read leaves nothing cached";
    // No Mounted object owns this volume, so the test frees the cache first and then the volume
    // that holds its bookkeeping.
    ntfs_cache_destroy(vol);
    free(vol);
}

TEST(MftGet, MalformedRecordsAreRefusedAndNotCached)
{
    NEED_SMALL_IMAGE(img);
    const uint64_t R = 7; /* $Boot: not needed by a mount */
    const uint32_t rs = img.map.record_size;
    struct Case {
        const char *what;
        std::function<void(uint8_t *)> plain_edit; /* on the decoded record */
        bool torn;
        int expected;
    };
    // Most edits work on the decoded record, which is encoded again when stored, so the fixups are
    // right and only the edited field can be at fault. A torn stride cannot be made that way and
    // has its own flag. The bytes in use must cover at least the first attribute offset plus 8;
    // the case below stores that offset plus 4.
    const std::vector<Case> cases = {
        {"untouched", [](uint8_t *) {}, false, 0},
        {"torn stride", nullptr, true, NTFS_EIO},
        {"other magic", [](uint8_t *r) { std::memcpy(r, "BAAD", 4); }, false, NTFS_EIO},
        {"bytes in use beyond the record", [rs](uint8_t *r) { put32(r + 24, rs + 8); }, false, NTFS_EIO},
        {"first attribute below 48", [](uint8_t *r) { put16(r + 20, 40); }, false, NTFS_EIO},
        {"first attribute not a multiple of 8", [](uint8_t *r) { put16(r + 20, 60); }, false, NTFS_EIO},
        {"bytes in use below first attribute + 8", [](uint8_t *r) { put32(r + 24, le16(r + 20) + 4); }, false,
         NTFS_EIO},
        {"number at 44 differs", [](uint8_t *r) { put32(r + 44, R + 1); }, false, NTFS_EIO},
        {"number at 44 is only the low 32 bits", [](uint8_t *r) { put32(r + 44, R); }, false, 0},
        {"array offset 42: the number is not checked",
         [](uint8_t *r) {
             // The six bytes are the sequence number and the two saved tails of a 1024-byte
             // record. Moved to 42 they cover 42 to 47, including the number field at 44, so a
             // record laid out like this has no number to compare.
             std::memmove(r + 42, r + 48, 6);
             put16(r + 4, 42);
         },
         false, 0},
    };
    MemDevice m(img.bytes);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Bytes &disk = m.bytes();
        // Puts the whole image back, so that damage from one case does not reach the next.
        std::memcpy(disk.data(), img.bytes.data(), disk.size());
        if (c.torn) {
            Bytes raw(rs);
            ASSERT_TRUE(img.map.raw(disk, R, raw.data(), false));
            // This is the last byte of the last stride's tail. It is changed in the stored form,
            // without a new encoding, so that the mismatch remains.
            raw[rs - 1] ^= 0x11;
            ASSERT_TRUE(img.map.raw(disk, R, raw.data(), true));
        } else {
            ASSERT_TRUE(img.map.edit(disk, R, c.plain_edit));
        }
        // A new mount for each case starts with a new cache, so no record read in an earlier case
        // can answer.
        Mounted v(m.dev());
        ASSERT_NE(v.vol, nullptr) << v.rc;
        // The mount has cached records of its own, so the check is against this count and not
        // against zero.
        uint64_t entries = v->cache_entries;
        ntfs_cache_entry *e = nullptr;
        EXPECT_EQ(ntfs_mft_get(v, R, &e), c.expected);
        if (c.expected == 0) {
            ntfs_cache_put(v, e);
            continue;
        }
        EXPECT_EQ(v->cache_entries, entries);
        /* Refused again from the device, not from a cached copy. */
        m.clear_calls();
        EXPECT_EQ(ntfs_mft_get(v, R, &e), c.expected);
        EXPECT_GT(m.count('r'), 0u);
        ntfs_inode inode;
        // Opening the file has to pass on the same error instead of reporting a damaged record as
        // not found.
        EXPECT_EQ(ntfs_inode_open(v, R, &inode), c.expected);
    }
}

/* ---- opening files and iterating ------------------------------------------- */

struct Seen {
    // One delivered attribute. `record` is the record that holds it, which for a file with an
    // attribute list may be an extension record and not the file's own.
    uint32_t type;
    std::string name;
    uint64_t record;
    bool operator==(const Seen &o) const { return type == o.type && name == o.name && record == o.record; }
};

// GoogleTest finds this by its name and argument type and uses it to print the elements when two
// lists differ.
void PrintTo(const Seen &s, std::ostream *os) { *os << std::hex << "0x" << s.type << std::dec << " '" << s.name << "' @" << s.record; }

std::string utf8_name(const uint8_t *a)
{
    uint32_t n = a[NTFS_ATTR_NAME_LENGTH];
    if (n == 0)
        return "";
    // The length field is one byte, so 255 units are enough for any name. Copying them out avoids
    // reading 16-bit units in place from a byte buffer.
    uint16_t units[255];
    std::memcpy(units, a + le16(a + NTFS_ATTR_NAME_OFFSET), 2 * n);
    char out[NTFS_NAME_BUFFER];
    int len = ntfs_utf16le_to_utf8(units, n, out, sizeof out);
    // A name that cannot be converted becomes "?", so it shows up in a comparison and does not
    // pass for an unnamed attribute.
    return len < 0 ? "?" : std::string(out, static_cast<size_t>(len));
}

/* Walks a file's attributes; answers the last iterator result. */
int walk(ntfs_volume *vol, uint64_t record, std::vector<Seen> *out)
{
    // Cleared before the open, so that a file that fails to open leaves an empty list and not the
    // result of an earlier walk.
    out->clear();
    ntfs_inode inode;
    int rc = ntfs_inode_open(vol, record, &inode);
    if (rc < 0)
        return rc;
    ntfs_attr_iter it;
    ntfs_iter_init(&it, &inode);
    // The iterator answers 1 for each attribute, 0 at the end and a negative code on an error.
    // What was delivered before an error stays in `out`, and callers check that count.
    while ((rc = ntfs_iter_next(&it)) == 1) {
        const uint8_t *a = ntfs_iter_attr(&it);
        out->push_back({ntfs_attr_type_of(a), utf8_name(a), it.current_record});
    }
    // Also reached after an error, because the iterator may still hold cached records. Callers
    // check afterwards that no cache entry is left referenced.
    ntfs_iter_end(&it);
    ntfs_inode_close(&inode);
    return rc;
}

TEST(InodeOpen, RecordsNotInUseAndExtensionRecordsAreNotFiles)
{
    NEED_SMALL_IMAGE(img);
    Bytes disk = img.bytes;
    /* Record 16 as a deleted file leaves it; record 17 an extension of 4. */
    ASSERT_TRUE(img.map.edit(disk, 16, [&](uint8_t *r) {
        // Flags of 0 mean not in use. The header is otherwise valid, so the answer is "not found"
        // and not "malformed".
        ntfs_rec_init(r, img.map.record_size, 16, 2, 0);
    }));
    ASSERT_TRUE(img.map.edit(disk, 17, [&](uint8_t *r) {
        ntfs_rec_init(r, img.map.record_size, 17, 3, NTFS_RECORD_IN_USE);
        // A reference keeps the record number in the low 48 bits and the sequence number in the
        // top 16. A base reference other than 0 is what marks an extension record.
        put64(r + 32, 4 | (4ull << 48));
    }));
    MemDevice m(std::move(disk));
    Mounted v(m.dev());
    ASSERT_NE(v.vol, nullptr);
    ntfs_inode inode;
    EXPECT_EQ(ntfs_inode_open(v, 16, &inode), NTFS_ENOENT);
    EXPECT_EQ(ntfs_inode_open(v, 17, &inode), NTFS_ENOENT);
    EXPECT_EQ(ntfs_inode_open(v, v->record_count, &inode), NTFS_ENOENT);
    /* mkntfs leaves the reserved records 18 to 23 free with 0 in the number
     * field at 44: malformed for the engine, not merely free. */
    EXPECT_EQ(ntfs_inode_open(v, 18, &inode), NTFS_EIO);
    ASSERT_EQ(ntfs_inode_open(v, 4, &inode), 0);
    EXPECT_EQ(inode.attr_list, nullptr);
    // The open inode holds one reference on its base record, and closing it must bring that back
    // to 0.
    EXPECT_EQ(inode.base->refs, 1);
    ntfs_inode_close(&inode);
    /* Nothing stays referenced after failed opens. */
    for (ntfs_cache_entry *e = v->newest; e; e = e->older)
        EXPECT_EQ(e->refs, 0) << "record " << e->block;
}

/*
 * A hand-made attribute list on $AttrDef (record 4): its own attributes
 * listed in order, then a named $DATA "ext" kept in extension record 17.
 */
struct ListedFile {
    std::vector<Seen> expected;
    Bytes list; /* the $ATTRIBUTE_LIST value */
};

// Builds one entry of an $ATTRIBUTE_LIST value. The lowest VCN at offset 8 stays 0, which says
// that the entry describes the start of its attribute.
Bytes list_entry(uint32_t type, const std::u16string &name, uint64_t record, uint16_t seq, uint16_t instance)
{
    // The fixed part is 26 bytes and entries are rounded up to a multiple of 8. Both an unnamed
    // entry (26) and one named "ext" (26 + 6 = 32) come to 32 bytes.
    uint32_t length = (26 + 2 * static_cast<uint32_t>(name.size()) + 7) & ~7u;
    Bytes e(length);
    put32(e.data(), type);
    put16(e.data() + 4, static_cast<uint16_t>(length));
    e[6] = static_cast<uint8_t>(name.size());
    e[7] = 26;
    put64(e.data() + 16, record | static_cast<uint64_t>(seq) << 48);
    // The instance must equal the one in the attribute's own header, as the iterator finds the
    // attribute by type and instance within the named record.
    put16(e.data() + 24, instance);
    std::memcpy(e.data() + 26, name.data(), 2 * name.size());
    return e;
}

/* Inserts attribute bytes into a plain record at offset (before what is there). */
void insert_at(uint8_t *r, uint32_t offset, const Bytes &attr)
{
    // The moved part runs up to the bytes in use and so takes the end marker along. The record
    // needs attr.size() free bytes behind it, and the size should be a multiple of 8 to keep the
    // attributes aligned.
    uint32_t used = le32(r + 24);
    std::memmove(r + offset + attr.size(), r + offset, used - offset);
    std::memcpy(r + offset, attr.data(), attr.size());
    put32(r + 24, used + static_cast<uint32_t>(attr.size()));
}

/* Builds the file; `tweak` may change the list or the extension record first. */
ListedFile make_listed_file(const SmallImage &img, Bytes &disk,
                            const std::function<void(Bytes &list, uint8_t *ext)> &tweak, bool nonresident_list = false)
{
    ListedFile f;
    std::memcpy(disk.data(), img.bytes.data(), disk.size()); /* the device's bytes, fresh */
    const uint32_t rs = img.map.record_size;
    // Read before the list attribute is inserted further down, so the list does not come to name
    // itself.
    Bytes base = img.map.plain(disk, 4);
    uint16_t seq4 = le16(base.data() + 16);
    /* The list names every attribute of the base record, in order. */
    for (int off = le16(base.data() + 20); le32(base.data() + off) != NTFS_AT_END; off += le32(base.data() + off + 4)) {
        const uint8_t *a = base.data() + off;
        Bytes e = list_entry(le32(a), u"", 4, seq4, le16(a + 14));
        f.list.insert(f.list.end(), e.begin(), e.end());
        f.expected.push_back({le32(a), "", 4});
    }
    // Record 17, sequence 3 and instance 5 have to agree with the extension record and its $DATA
    // attribute built below; otherwise the entry leads nowhere.
    Bytes ext_entry = list_entry(NTFS_AT_DATA, u"ext", 17, 3, 5);
    f.list.insert(f.list.end(), ext_entry.begin(), ext_entry.end());
    f.expected.push_back({NTFS_AT_DATA, "ext", 17});

    Bytes ext(rs);
    ntfs_rec_init(ext.data(), rs, 17, 3, NTFS_RECORD_IN_USE);
    // The link back to the base record. The iterator checks it, so an extension that names another
    // base is refused.
    put64(ext.data() + 32, 4 | static_cast<uint64_t>(seq4) << 48);
    Bytes data(48); /* resident $DATA "ext", instance 5, value "extdata!" */
    const std::u16string ext_name = u"ext";
    put32(data.data(), NTFS_AT_DATA);
    put32(data.data() + 4, 48);
    data[9] = 3;
    put16(data.data() + 10, 24);
    put16(data.data() + 14, 5);
    put32(data.data() + 16, 8);
    put16(data.data() + 20, 32);
    std::memcpy(data.data() + 24, ext_name.data(), 6);
    std::memcpy(data.data() + 32, "extdata!", 8);
    insert_at(ext.data(), le16(ext.data() + 20), data);
    // Runs before the list is wrapped in an attribute, so that the attribute's lengths fit the
    // changed list. `expected` is not adjusted and describes the file without a tweak.
    if (tweak)
        tweak(f.list, ext.data());

    /* $ATTRIBUTE_LIST goes after $STANDARD_INFORMATION. */
    Bytes attr;
    if (!nonresident_list) {
        // Only the attribute is rounded up; its value length stays exact. Five entries of 32 bytes
        // make 160, so the attribute takes 184 bytes.
        uint32_t len = (24 + static_cast<uint32_t>(f.list.size()) + 7) & ~7u;
        attr.assign(len, 0);
        put32(attr.data(), NTFS_AT_ATTRIBUTE_LIST);
        put32(attr.data() + 4, len);
        put16(attr.data() + 10, 24);
        put16(attr.data() + 14, 9);
        put32(attr.data() + 16, static_cast<uint32_t>(f.list.size()));
        put16(attr.data() + 20, 24);
        std::memcpy(attr.data() + 24, f.list.data(), f.list.size());
    } else {
        /* The list's bytes in one cluster three quarters into the volume. */
        uint64_t clusters = disk.size() >> img.map.cluster_shift;
        uint64_t lcn = clusters * 3 / 4;
        std::memcpy(disk.data() + (lcn << img.map.cluster_shift), f.list.data(), f.list.size());
        // The zero fill also supplies what is not set below: lowest and highest VCN 0, right for a
        // single cluster, and the zero byte that ends the mapping pairs.
        attr.assign(72, 0);
        put32(attr.data(), NTFS_AT_ATTRIBUTE_LIST);
        put32(attr.data() + 4, 72);
        attr[8] = 1;
        put16(attr.data() + 10, 64);
        put16(attr.data() + 14, 9);
        put16(attr.data() + 32, 64);
        uint64_t cluster = 1ull << img.map.cluster_shift;
        // The three sizes in order: allocated, a whole cluster, then data size and initialized
        // size, both the exact length of the list.
        put64(attr.data() + 40, cluster);
        put64(attr.data() + 48, f.list.size());
        put64(attr.data() + 56, f.list.size());
        /* one run: 1 cluster at lcn (3-byte offset field) */
        attr[64] = 0x31;
        attr[65] = 1;
        // The offset is stored low byte first and is signed, and for a first run it counts from
        // cluster 0. Three bytes are therefore right as long as lcn is below 0x800000.
        attr[66] = static_cast<uint8_t>(lcn);
        attr[67] = static_cast<uint8_t>(lcn >> 8);
        attr[68] = static_cast<uint8_t>(lcn >> 16);
    }
    img.map.edit(disk, 4, [&](uint8_t *r) {
        uint32_t first = le16(r + 20);
        // Attributes are kept in order of type, and the list's type comes directly after that of
        // the record's first attribute, so the new one goes where the first one ends.
        uint32_t after_si = first + le32(r + first + 4);
        insert_at(r, after_si, attr);
    });
    img.map.edit(disk, 17, [&](uint8_t *r) { std::memcpy(r, ext.data(), rs); });
    return f;
}

// The same file is built with the list inside the record and in a cluster of its own. Both must
// load to the same bytes and lead to the same walk, with the last attribute coming from another
// record.
TEST(Iterator, AttributeListVisitsEntriesInListOrderAcrossRecords)
{
    NEED_SMALL_IMAGE(img);
    MemDevice m(img.bytes);
    for (bool nonresident : {false, true}) {
        SCOPED_TRACE(nonresident ? "non-resident list" : "resident list");
        // The bytes are changed before the mount, as a mounted volume could still answer from
        // records it has cached.
        ListedFile f = make_listed_file(img, m.bytes(), nullptr, nonresident);
        Mounted v(m.dev());
        ASSERT_NE(v.vol, nullptr) << v.rc;
        ntfs_inode inode;
        ASSERT_EQ(ntfs_inode_open(v, 4, &inode), 0);
        ASSERT_NE(inode.attr_list, nullptr);
        EXPECT_EQ(inode.attr_list_length, f.list.size());
        EXPECT_EQ(std::memcmp(inode.attr_list, f.list.data(), f.list.size()), 0);
        ntfs_inode_close(&inode);
        std::vector<Seen> seen;
        EXPECT_EQ(walk(v, 4, &seen), 0);
        EXPECT_EQ(seen, f.expected);
        /* The attribute handle layer reads the extension's value. */
        const uint16_t ext_name[] = {'e', 'x', 't'};
        ntfs_attr *h = nullptr;
        ASSERT_EQ(ntfs_attr_open(v, 4, NTFS_AT_DATA, ext_name, 3, &h), 0);
        // Zero-filled, so the 8 bytes read are followed by a terminator and can be compared as a
        // string. The read asks for 16 bytes and gets 8, the length of the value.
        char buf[16] = {};
        EXPECT_EQ(ntfs_attr_pread(v, h, 0, buf, sizeof buf), 8);
        EXPECT_STREQ(buf, "extdata!");
        ntfs_attr_free(h);
        for (ntfs_cache_entry *e = v->newest; e; e = e->older)
            EXPECT_EQ(e->refs, 0) << "record " << e->block << " still referenced";
    }
}

TEST(Iterator, MalformedAttributeListEntries)
{
    NEED_SMALL_IMAGE(img);
    const size_t last = 4; /* index of the "ext" entry: after SI, FN, SD, DATA */
    // Finds an entry by adding up the lengths of those before it. It must run before a tweak
    // changes one of these lengths; for the last entry it gives 4 * 32 = 128.
    auto entry_at = [](Bytes &list, size_t index) {
        size_t pos = 0;
        for (size_t i = 0; i < index; i++)
            pos += le16(list.data() + pos + 4);
        return pos;
    };
    struct Case {
        const char *what;
        std::function<void(Bytes &, uint8_t *)> tweak;
        size_t visited; /* attributes delivered before the answer */
        int answer;
    };
    // Most tweaks spoil the entry for the extension, so the four attributes of the base record are
    // delivered first and the error follows. In the case of the entry longer than the list, 128 +
    // 64 = 192 exceeds the 160 bytes. A rest of 25 bytes is too short to be an entry and counts as
    // a normal end, with all five delivered.
    const std::vector<Case> cases = {
        {"extension record not in use", [](Bytes &, uint8_t *ext) { put16(ext + 22, 0); }, last, NTFS_EIO},
        {"extension of another base", [](Bytes &, uint8_t *ext) { put64(ext + 32, 5); }, last, NTFS_EIO},
        {"no attribute with that instance",
         [&](Bytes &list, uint8_t *) { put16(list.data() + entry_at(list, last) + 24, 9); }, last, NTFS_EIO},
        {"no attribute of that type",
         [&](Bytes &list, uint8_t *) { put32(list.data() + entry_at(list, last), 0x40); }, last, NTFS_EIO},
        {"record beyond the $MFT",
         [&](Bytes &list, uint8_t *) { put64(list.data() + entry_at(list, last) + 16, 5000); }, last, NTFS_EIO},
        /* the list then no longer names every attribute of its base
         * record: refused before any attribute is delivered */
        {"entry shorter than 26 bytes", [&](Bytes &list, uint8_t *) { put16(list.data() + entry_at(list, 1) + 4, 24); },
         0, NTFS_EIO},
        {"entry longer than the list", [&](Bytes &list, uint8_t *) { put16(list.data() + entry_at(list, last) + 4, 64); },
         last, NTFS_EIO},
        {"fewer than 26 bytes left end the list",
         [](Bytes &list, uint8_t *) { list.insert(list.end(), 25, 0xAB); }, last + 1, 0},
    };
    MemDevice m(img.bytes);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ListedFile f = make_listed_file(img, m.bytes(), c.tweak);
        Mounted v(m.dev());
        ASSERT_NE(v.vol, nullptr) << v.rc;
        std::vector<Seen> seen;
        EXPECT_EQ(walk(v, 4, &seen), c.answer);
        // Counts the attributes handed out before the error, which shows that the walk stops at
        // the bad entry and not earlier.
        EXPECT_EQ(seen.size(), c.visited);
        for (ntfs_cache_entry *e = v->newest; e; e = e->older)
            EXPECT_EQ(e->refs, 0) << "record " << e->block << " still referenced";
    }
}

// These limits apply when the list is loaded, so the open itself fails and no iterator is
// involved.
TEST(InodeOpen, NonResidentListRules)
{
    NEED_SMALL_IMAGE(img);
    struct Case {
        const char *what;
        uint64_t lowest_vcn;
        uint64_t size;
        int expected;
    };
    // A 0 in either field leaves the built value alone. 1048577 is 1 MiB plus one byte, the
    // smallest size over the limit.
    const Case cases[] = {
        {"lowest VCN not 0", 1, 0, NTFS_EIO},
        {"over 1 MiB", 0, 1048577, NTFS_EIO},
    };
    MemDevice m(img.bytes);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        make_listed_file(img, m.bytes(), nullptr, true);
        img.map.edit(m.bytes(), 4, [&](uint8_t *r) {
            uint32_t first = le16(r + 20);
            // The list was inserted as the second attribute, so it starts where the first one
            // ends. The assertion below confirms this before any field is overwritten.
            uint8_t *a = r + first + le32(r + first + 4);
            ASSERT_EQ(le32(a), NTFS_AT_ATTRIBUTE_LIST);
            if (c.lowest_vcn)
                put64(a + 16, c.lowest_vcn);
            if (c.size) {
                put64(a + 48, c.size);
                put64(a + 56, c.size);
            }
        });
        Mounted v(m.dev());
        ASSERT_NE(v.vol, nullptr);
        ntfs_inode inode;
        EXPECT_EQ(ntfs_inode_open(v, 4, &inode), c.expected);
        for (ntfs_cache_entry *e = v->newest; e; e = e->older)
            EXPECT_EQ(e->refs, 0);
    }
}

/* ---- every record against ntfsinfo ------------------------------------------ */

/* The type and name list ntfsinfo gives, with the holding records. */
std::vector<Seen> oracle_walk(const std::string &image, uint64_t record, bool *in_use)
{
    // Two lists of equal length, filled together: entry i of `records` tells where entry i of
    // `attrs` is held.
    std::vector<std::pair<uint32_t, std::string>> attrs;
    std::vector<uint64_t> records;
    *in_use = oracle_record_attrs(image, record, &attrs, &records);
    std::vector<Seen> out;
    for (size_t i = 0; *in_use && i < attrs.size(); i++)
        out.push_back({attrs[i].first, attrs[i].second, records[i]});
    return out;
}

/*
 * Compares the engine's walk of the records of an image with ntfsinfo's.
 * A record whose on-disk in-use flag is clear must not open (-2, or -5
 * for the malformed free records mkntfs leaves: 0 in the number field);
 * an extension record must not open as a file (-2); every base record in
 * use is dumped by ntfsinfo and compared attribute by attribute, with the
 * holding record (ntfsinfo also shows the $ATTRIBUTE_LIST itself, which
 * the list does not name).
 * `wanted` picks the records to look at (all when empty).
 */
void compare_records(const std::string &image, const std::function<bool(uint64_t)> &wanted = nullptr)
{
    FileDevice dev(image, false);
    ASSERT_TRUE(dev.ok());
    Mounted v(dev.dev());
    ASSERT_NE(v.vol, nullptr) << "mount: " << v.rc;
    /* First the engine's view of every record, then ntfsinfo on the base
     * records in use, several at a time. */
    struct Rec {
        uint64_t number;
        std::vector<Seen> seen;
        bool has_list = false;
        std::vector<Seen> expected;
        bool oracle_in_use = false;
    };
    std::vector<Rec> files;
    uint64_t extensions = 0, free_records = 0;
    for (uint64_t r = 0; r < v->record_count; r++) {
        if (wanted && !wanted(r))
            continue;
        SCOPED_TRACE("record " + std::to_string(r));
        Bytes raw(v->record_size);
        // Reads the stored record through the $MFT runlist, past the record cache and its checks.
        // This gives a view of the flags that does not depend on the code under test. No decoding
        // is needed, because the header fields used lie well before the first stride's tail.
        ASSERT_EQ(ntfs_rl_pread(v, &v->mft_rl, r * v->record_size, raw.data(), raw.size()), 0);
        bool raw_in_use =
            std::memcmp(raw.data(), "FILE", 4) == 0 && (le16(raw.data() + NTFS_REC_FLAGS) & NTFS_RECORD_IN_USE);
        Rec rec{r, {}, false, {}, false};
        // Done before the record is sorted into a kind, because the result for free and extension
        // records is checked as well.
        int rc = walk(v, r, &rec.seen);
        if (!raw_in_use) {
            EXPECT_TRUE(rc == NTFS_ENOENT || rc == NTFS_EIO) << rc;
            free_records++;
            continue;
        }
        if (le64(raw.data() + NTFS_REC_BASE) != 0) {
            /* ntfsinfo does not dump extension records on their own either. */
            EXPECT_EQ(rc, NTFS_ENOENT) << "an extension record is not a file";
            extensions++;
            continue;
        }
        ASSERT_EQ(rc, 0);
        ntfs_inode inode;
        ASSERT_EQ(ntfs_inode_open(v, r, &inode), 0);
        rec.has_list = inode.attr_list != nullptr;
        // The opened inode and the direct look at the base record must agree on whether there is a
        // list.
        EXPECT_EQ(rec.has_list, ntfs_rec_has_attr_list(v, inode.base->data) == 1);
        ntfs_inode_close(&inode);
        files.push_back(std::move(rec));
    }
    // Each job writes to its own element and the vector does not grow meanwhile, so no lock is
    // needed.
    readtest::parallel_for(files.size(), [&](size_t i) {
        files[i].expected = oracle_walk(image, files[i].number, &files[i].oracle_in_use);
    });
    uint64_t listed = 0;
    for (Rec &rec : files) {
        SCOPED_TRACE("record " + std::to_string(rec.number));
        EXPECT_TRUE(rec.oracle_in_use) << "ntfsinfo does not dump a base record marked in use";
        if (rec.has_list) {
            listed++;
            auto list = std::find_if(rec.expected.begin(), rec.expected.end(),
                                     [](const Seen &x) { return x.type == NTFS_AT_ATTRIBUTE_LIST; });
            // Has to stop the function here, since erasing at the end position is not allowed.
            ASSERT_NE(list, rec.expected.end());
            rec.expected.erase(list);
        }
        // Compares order as well as content, so attributes delivered in another order than
        // ntfsinfo's count as a failure.
        EXPECT_EQ(rec.seen, rec.expected);
    }
    printf("      %s: %zu files (%llu with attribute lists), %llu extension records, %llu free\n", image.c_str(),
           files.size(), static_cast<unsigned long long>(listed), static_cast<unsigned long long>(extensions),
           static_cast<unsigned long long>(free_records));
}

struct Geometry {
    uint32_t sector;
    uint32_t cluster;
    uint32_t record;
};

TEST(WalkOracle, MkntfsGeometriesMatchNtfsinfo)
{
    NEED_NTFS_TOOLS();
    /* Clusters of 512, 4096 and 65536 bytes; sectors (and so records) of 512
     * and 4096 bytes; 4096-byte records on 512-byte sectors. */
    const Geometry geometries[] = {{512, 512, 0}, {4096, 4096, 0}, {4096, 65536, 0}, {512, 4096, 4096}};
    for (const Geometry &g : geometries) {
        SCOPED_TRACE("sector " + std::to_string(g.sector) + " cluster " + std::to_string(g.cluster) + " record " +
                     std::to_string(g.record));
        MkntfsOptions o;
        o.size = 96ull << 20;
        o.sector_size = g.sector;
        o.cluster_size = g.cluster;
        o.record_size = g.record;
        std::string image = readtest::mkntfs_image(o);
        ASSERT_FALSE(image.empty());
        compare_records(image);
    }
}

TEST(WalkOracle, WindowsVolumesMatchNtfsinfo)
{
    NEED_NTFS_TOOLS();
    for (const char *name : {"ntfs-ptrn", "ntfs-lastaccess"}) {
        SCOPED_TRACE(name);
        const readtest::WindowsVolume &w = readtest::windows_volume(name);
        if (w.path.empty())
            GTEST_SKIP() << "the Windows-made fixtures are not available (../shared/fixtures)";
        compare_records(w.path);
    }
}

TEST(WalkOracle, FilledVolumeWithAttributeListsMatchesNtfsinfo)
{
    NEED_NTFS_TOOLS();
    NEED_FUSE();
    const readtest::FilledImage &f = readtest::filled_image(4096, 512);
    ASSERT_FALSE(f.path.empty());
    /* The system files, every file with an attribute list and its extension
     * records, and a sample of the rest (one ntfsinfo run per record). */
    std::set<uint64_t> pick;
    {
        // The inner block closes this device and mount before compare_records opens the image
        // again.
        FileDevice dev(f.path, false);
        Mounted v(dev.dev());
        ASSERT_NE(v.vol, nullptr);
        for (uint64_t r = 0; r < f.varied_records; r++) {
            ntfs_inode inode;
            if (ntfs_inode_open(v, r, &inode) != 0)
                continue;
            if (inode.attr_list) {
                pick.insert(r);
                // Steps through the list by the entry lengths and stops when fewer than 26 bytes
                // remain, as the iterator does. The mask drops the sequence number from each
                // reference, and the set merges records that are named several times.
                for (uint32_t pos = 0; pos + 26 <= inode.attr_list_length; pos += le16(inode.attr_list + pos + 4))
                    pick.insert(le64(inode.attr_list + pos + 16) & NTFS_REF_MASK);
            }
            ntfs_inode_close(&inode);
        }
    }
    EXPECT_GE(pick.size(), 3u) << "the varied tree makes files with attribute lists";
    // Records below 24 are covered whether picked or not, and every sixteenth record stands for
    // the rest of the varied part.
    compare_records(f.path, [&](uint64_t r) { return r < 24 || pick.count(r) || (r < f.varied_records && r % 16 == 0); });
}

/* ---- write-back of cached records ------------------------------------------- */

/* A mount of a MemDevice that the test lets write (the writable mount is
 * not what is tested here: only the cache's write-back). */
struct WritableCache {
    // The order of the members matters: the mount uses the device, so the device must be built
    // first and destroyed last.
    MemDevice mem;
    Mounted v;
    explicit WritableCache(const Bytes &bytes, uint32_t block_size = 0) : mem(bytes, block_size), v(mem.dev())
    {
        if (v.vol)
            v->writable = 1;
    }
    // This body runs before the members are destroyed, so the volume is already read-only when `v`
    // is torn down, and records still dirty are not written then.
    ~WritableCache()
    {
        if (v.vol)
            v->writable = 0; /* nothing more reaches the device */
    }
};

/* Changes a byte of record n in the cache and marks it dirty. */
void touch_record(ntfs_volume *vol, uint64_t n)
{
    ntfs_cache_entry *e = nullptr;
    ASSERT_EQ(ntfs_mft_get(vol, n, &e), 0);
    // With 1024-byte records the array ends at 54 and the first attribute starts at 56, so this is
    // byte 54, which no field uses. The record stays valid, yet its bytes differ from those on
    // disk. A second call would undo the change.
    e->data[le16(e->data + 20) - 2] ^= 0x5A; /* padding before the first attribute */
    // Marked while the reference is still held, so the entry cannot go away between the change and
    // the mark.
    ntfs_cache_dirty(vol, e);
    ntfs_cache_put(vol, e);
}

Bytes cached_plain(ntfs_volume *vol, uint64_t n)
{
    ntfs_cache_entry *e = nullptr;
    EXPECT_EQ(ntfs_mft_get(vol, n, &e), 0);
    // A copy, so the entry can be released before the caller looks at the bytes.
    Bytes b(e->data, e->data + e->length);
    ntfs_cache_put(vol, e);
    return b;
}

/* The record as stored at a device offset, decoded. */
Bytes decoded_at(const Bytes &disk, uint64_t offset, uint32_t size)
{
    Bytes b(disk.begin() + static_cast<long>(offset), disk.begin() + static_cast<long>(offset + size));
    // A record that does not decode comes back empty and so compares unequal to a real one, which
    // fails the test without a separate check.
    if (ntfs_fixup_decode(b.data(), size, "FILE") != 0)
        b.clear();
    return b;
}

TEST(WriteBack, RecordsZeroToThreeAlsoGoToTheMirror)
{
    NEED_SMALL_IMAGE(img);
    // The second pass uses device blocks larger than a record, so that writing one record must
    // keep its neighbours in the same block.
    for (uint32_t block_size : {0u, 4096u}) {
        SCOPED_TRACE("device block size " + std::to_string(block_size));
        WritableCache c(img.bytes, block_size);
        ASSERT_NE(c.v.vol, nullptr);
        ntfs_volume *vol = c.v;
        const uint32_t rs = vol->record_size;
        uint64_t mirror = vol->mftmirr_cluster << vol->cluster_shift;
        touch_record(vol, 2);
        touch_record(vol, 4);
        // Taken before the flush, because encoding advances the number in the cached record as
        // well as on disk.
        uint16_t usn_before = le16(cached_plain(vol, 2).data() + 48);
        // The place a fifth mirror record would take. Comparing it before and after shows that
        // record 4 is not written behind the four real copies.
        Bytes mirror_4_before(c.mem.bytes().begin() + static_cast<long>(mirror + 4 * rs),
                              c.mem.bytes().begin() + static_cast<long>(mirror + 5 * rs));
        c.mem.clear_calls();
        ASSERT_EQ(ntfs_cache_flush(vol), 0);
        EXPECT_EQ(vol->cache_dirty, 0u);
        EXPECT_FALSE(c.mem.misaligned());
        Bytes plain2 = cached_plain(vol, 2);
        EXPECT_EQ(le16(plain2.data() + 48), static_cast<uint16_t>(usn_before + 1)) << "the sequence number advances";
        EXPECT_TRUE(img.map.plain(c.mem.bytes(), 2) == plain2) << "$MFT copy of record 2";
        EXPECT_TRUE(decoded_at(c.mem.bytes(), mirror + 2 * rs, rs) == plain2) << "$MFTMirr copy of record 2";
        EXPECT_TRUE(img.map.plain(c.mem.bytes(), 4) == cached_plain(vol, 4)) << "$MFT copy of record 4";
        Bytes mirror_4_after(c.mem.bytes().begin() + static_cast<long>(mirror + 4 * rs),
                             c.mem.bytes().begin() + static_cast<long>(mirror + 5 * rs));
        EXPECT_TRUE(mirror_4_after == mirror_4_before) << "record 4 has no mirror copy";
        /* Each block is written exactly once, records 0 to 3 twice. */
        uint64_t record_writes = 0;
        for (const DeviceCall &call : c.mem.calls())
            if (call.op == 'w')
                record_writes++;
        // Record 2 goes to the $MFT and to the mirror, record 4 to the $MFT alone: 2 + 1 = 3.
        EXPECT_EQ(record_writes, 3u);
        if (block_size) {
            EXPECT_EQ(c.mem.count('r'), 3u) << "each record write is a read-modify-write of its block";
        }
        /* The other tools agree with what was written. */
        if (block_size == 0) {
            std::string path = readtest::scratch().file("writeback.img");
            ASSERT_TRUE(c.mem.save(path));
            std::string out;
            // With -n ntfsfix only reports and changes nothing. Its error output is collected too,
            // so that it appears in the failure message.
            EXPECT_EQ(run_command(find_tool("ntfsfix") + " -n " + shell_quote(path) + " 2>&1", &out), 0) << out;
        }
    }
}

TEST(WriteBack, MirrorFollowsRecordOneNotTheBootSector)
{
    NEED_SMALL_IMAGE(img);
    Bytes disk = img.bytes;
    uint64_t real_mirror = img.map.mftmirr_cluster;
    uint64_t wrong = real_mirror + 3;
    // Offset 56 of the boot sector holds the cluster of $MFTMirr. The copy of the image now points
    // three clusters too far, while record 1 still has the true place.
    put64(disk.data() + 56, wrong);
    WritableCache c(disk);
    ASSERT_NE(c.v.vol, nullptr);
    ntfs_volume *vol = c.v;
    // The mount takes the place from record 1 and notes in `boot_fix` that the boot sector
    // disagrees.
    EXPECT_EQ(vol->mftmirr_cluster, real_mirror);
    EXPECT_EQ(vol->boot_fix, 1u);
    touch_record(vol, 0);
    c.mem.clear_calls();
    ASSERT_EQ(ntfs_cache_flush(vol), 0);
    const uint32_t rs = vol->record_size;
    EXPECT_TRUE(decoded_at(c.mem.bytes(), real_mirror << vol->cluster_shift, rs) == cached_plain(vol, 0));
    // Looks at reads as well as writes during the flush, so any access at the wrong cluster's
    // offset fails the test.
    for (const DeviceCall &call : c.mem.calls())
        EXPECT_NE(call.offset, wrong << vol->cluster_shift) << "nothing goes where the boot sector points";
}

TEST(WriteBack, FailedMirrorWriteKeepsTheRecordDirty)
{
    NEED_SMALL_IMAGE(img);
    WritableCache c(img.bytes);
    ASSERT_NE(c.v.vol, nullptr);
    ntfs_volume *vol = c.v;
    // The order of these two calls decides the write order: record 4 is touched last, is the most
    // recent and goes out first. The third write is then the mirror copy of record 2.
    touch_record(vol, 2);
    touch_record(vol, 4);
    /* Records are written in recency order: 4 ($MFT), 2 ($MFT), 2 ($MFTMirr). */
    c.mem.fail_writes_after(3, -77);
    // The device's own code comes back unchanged and is not turned into NTFS_EIO.
    EXPECT_EQ(ntfs_cache_flush(vol), -77);
    EXPECT_EQ(vol->cache_dirty, 1u);
    ntfs_cache_entry *e = nullptr;
    ASSERT_EQ(ntfs_mft_get(vol, 2, &e), 0);
    EXPECT_EQ(e->dirty, 1u) << "record 2 waits for its mirror copy";
    ntfs_cache_put(vol, e);
    ASSERT_EQ(ntfs_mft_get(vol, 4, &e), 0);
    EXPECT_EQ(e->dirty, 0u);
    ntfs_cache_put(vol, e);
    /* The next flush writes it again, and only it. */
    c.mem.fail_writes_after(0);
    c.mem.clear_calls();
    EXPECT_EQ(ntfs_cache_flush(vol), 0);
    // Both copies of record 2 are written again, although its $MFT copy had got through the first
    // time. Dirty is kept per record and not per copy.
    EXPECT_EQ(c.mem.count('w'), 2u);
    EXPECT_EQ(vol->cache_dirty, 0u);
    EXPECT_EQ(vol->cache_entries > 0, true);
    for (ntfs_cache_entry *x = vol->newest; x; x = x->older)
        EXPECT_EQ(x->refs, 0);
}

TEST(WriteBack, IndexBlocksFirstAndBlocksOfGoneDirectoriesAreDropped)
{
    NEED_SMALL_IMAGE(img);
    Bytes disk = img.bytes;
    /* Record 16 as a deleted directory leaves it. */
    ASSERT_TRUE(img.map.edit(disk, 16, [&](uint8_t *r) {
        ntfs_rec_init(r, img.map.record_size, 16, 2, NTFS_RECORD_IS_DIRECTORY);
    }));
    WritableCache c(disk);
    ASSERT_NE(c.v.vol, nullptr);
    ntfs_volume *vol = c.v;
    /* The root's first INDX block, changed in the cache. */
    ntfs_dir dir;
    ASSERT_EQ(ntfs_dir_open(vol, NTFS_ROOT_RECORD, &dir), 0);
    ntfs_cache_entry *block = nullptr;
    ASSERT_EQ(ntfs_dir_block(&dir, 0, &block), 0);
    // The byte just before the last stride's tail, 4093 in a 4096-byte block. It is not swapped by
    // the fixups, so the change can be seen directly on disk.
    block->data[block->length - 3] ^= 1;
    ntfs_cache_dirty(vol, block);
    ntfs_cache_put(vol, block);
    /* Blocks of a deleted directory (16) and of a file without an index (4). */
    for (int64_t owner : {16, 4}) {
        ntfs_cache_entry *ghost = nullptr;
        // Index blocks are cached under the record number of their directory, so these two entries
        // claim to belong to records 16 and 4. The flush has to find out that neither has an index
        // to write them to.
        ASSERT_EQ(ntfs_cache_insert(vol, owner, 0, 4096, &ghost), 0);
        std::memcpy(ghost->data, block->data, 4096);
        ntfs_cache_dirty(vol, ghost);
        ntfs_cache_put(vol, ghost);
    }
    // Touched last, so record 5 is the most recent entry. Going by recency alone it would be
    // written first, which makes the order check below meaningful.
    touch_record(vol, 5);
    c.mem.clear_calls();
    ASSERT_EQ(ntfs_cache_flush(vol), 0);
    EXPECT_EQ(vol->cache_dirty, 0u);
    std::vector<DeviceCall> writes;
    for (const DeviceCall &call : c.mem.calls())
        if (call.op == 'w')
            writes.push_back(call);
    ASSERT_EQ(writes.size(), 2u) << "one index block and one record; the others are dropped";
    EXPECT_EQ(writes[0].length, 4096u) << "index blocks go first";
    EXPECT_EQ(writes[1].length, vol->record_size);
    /* The block on disk decodes to the cached plain bytes. */
    Bytes stored(c.mem.bytes().begin() + static_cast<long>(writes[0].offset),
                 c.mem.bytes().begin() + static_cast<long>(writes[0].offset + 4096));
    ASSERT_EQ(ntfs_fixup_decode(stored.data(), 4096, "INDX"), 0);
    // Fetched again because the earlier reference was given back.
    ASSERT_EQ(ntfs_dir_block(&dir, 0, &block), 0);
    // The whole block can be compared, array included: encoding advanced the sequence number in
    // the cached block too, and the saved tails still match because the change was not made in a
    // tail.
    EXPECT_EQ(std::memcmp(stored.data(), block->data, 4096), 0);
    ntfs_cache_put(vol, block);
    // The directory is closed while the volume still exists; `c` takes the volume down at the end
    // of the test.
    ntfs_dir_close(&dir);
}

} // namespace
