/*
 * attr_test.cpp -- attribute handles: opening (extents, sizes, malformed
 * layouts), the 64-slot attribute cache and its memory budget, reads of
 * plain, sparse and LZNT1-compressed data with the one decompressed unit
 * kept per volume, ntfs_getattr and ntfs_read.
 *
 * The hand-made attributes live on $AttrDef (record 4) and free records of
 * a small mkntfs image; their data in clusters the image leaves free.
 */
#include "read_images.h"

#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

using readtest::append_attr;
using readtest::Bytes;
using readtest::make_nonresident;
using readtest::make_resident;
using readtest::MftMap;
using readtest::Mounted;
using readtest::NonResident;

// First of the free clusters, at byte 1600 << 12 = 6553600 of the disk. The largest layout built
// here takes 256 clusters from it, 1600 to 1855, which stays inside the free range. A longer run
// must keep below 2046.
const uint64_t kFreeLcn = 1600; /* clusters 1536 to 2046 are free on the small image */

/* A small image in a MemDevice whose bytes the tests edit in place. */
struct Image {
    std::unique_ptr<MemDevice> mem;
    MftMap map;
    // Stays false on each early return of the constructor. NEED_IMAGE checks it before a test
    // touches mem, which may still be null then.
    bool ok = false;
    Image()
    {
        if (!have_ntfs_tools())
            return;
        std::string path = readtest::mkntfs_image(readtest::small_options());
        if (path.empty())
            return;
        mem = std::make_unique<MemDevice>(readtest::image_bytes(path));
        // The cluster size is part of the check because cluster() shifts by a fixed 12 and the
        // tests count in units of 4096 bytes.
        ok = map.load(mem->dev()) && map.cluster_shift == 12;
    }
    Bytes &disk() { return mem->bytes(); }
    // Points straight into the device's bytes with no range check, so callers must stay inside the
    // image. Cluster 1600 gives offset 6553600.
    uint8_t *cluster(uint64_t lcn) { return disk().data() + (lcn << 12); }
    /* Makes record n an in-use base file holding $STANDARD_INFORMATION and the given attributes. */
    bool make_file(uint64_t n, const std::vector<Bytes> &attrs, uint16_t flags = NTFS_RECORD_IN_USE)
    {
        // Carries the result of the appends out of the lambda, since map.edit reports only on the
        // edit itself. Once one attribute does not fit, the && skips the rest and make_file
        // returns false.
        bool fits = true;
        bool edited = map.edit(disk(), n, [&](uint8_t *r) {
            ntfs_rec_init(r, map.record_size, static_cast<uint32_t>(n), 1, flags);
            // The value holds four times at offsets 0, 8, 16 and 24, each 10000000 units of 100 ns
            // (one second) after the one before, so a mix-up of two times shows. The attribute
            // word 0x20 follows at offset 32. LinksTimesReparseAndSparseFlags relies on these
            // numbers.
            std::string si(72, '\0');
            for (int i = 0; i < 4; i++)
                put64(si.data() + 8 * i, 132000000000000000ull + i * 10000000ull);
            put32(si.data() + 32, 0x20);
            fits = append_attr(r, make_resident(NTFS_AT_STANDARD_INFORMATION, u"", si));
            // Attributes are written in the order given, without sorting. The malformed-layout
            // tests depend on that, and other callers must list them in ascending type order
            // themselves.
            for (const Bytes &a : attrs)
                fits = fits && append_attr(r, a);
        });
        return edited && fits;
    }
};

// Expands to plain statements instead of a block so that img stays visible in the rest of the
// test. It therefore cannot be the body of an unbraced if, and can be used only once per scope.
#define NEED_IMAGE(img)                                                                  \
    NEED_NTFS_TOOLS();                                                                   \
    Image img;                                                                           \
    ASSERT_TRUE(img.ok) << "mkntfs image"

// The pointer is into the caller's string. With a literal, as in units(u"x"), the string is a
// temporary that lives until the end of the full expression, so the result may be passed to a call
// but not stored.
const uint16_t *units(const std::u16string &s) { return reinterpret_cast<const uint16_t *>(s.data()); }

// Reads up to length bytes and returns just those the read reported. A failed read and a read at
// the end both give an empty string, so a test that must tell them apart passes n.
std::string pread_all(ntfs_volume *vol, ntfs_attr *h, uint64_t offset, uint64_t length, int64_t *n = nullptr)
{
    // Prefilled with 0x77 and not zeros: where zeros are expected, a byte that the read counts but
    // never writes then fails the comparison.
    std::string out(length, '\x77');
    int64_t got = ntfs_attr_pread(vol, h, offset, out.data(), length);
    if (n)
        *n = got;
    out.resize(got > 0 ? static_cast<size_t>(got) : 0);
    return out;
}

/* ---- opening ------------------------------------------------------------------- */

TEST(AttrOpen, SizesFlagsAndDefaultNames)
{
    NEED_IMAGE(img);
    MemDevice &m = *img.mem;
    Mounted v(m.dev());
    ASSERT_NE(v.vol, nullptr);
    ntfs_attr *h = nullptr;
    /* $BITMAP of record 0 is unnamed; of a folder it is "$I30". */
    ASSERT_EQ(ntfs_attr_get(v, 0, NTFS_AT_BITMAP, &h), 0);
    EXPECT_EQ(h->name_length, 0);
    EXPECT_EQ(h->record, 0u);
    ntfs_attr_put(v, h);
    ASSERT_EQ(ntfs_attr_get(v, 5, NTFS_AT_BITMAP, &h), 0);
    // An ASSERT, because the memcmp below reads 8 bytes, that is 4 UTF-16 units, from the handle's
    // name.
    ASSERT_EQ(h->name_length, 4);
    EXPECT_EQ(std::memcmp(h->name, NTFS_NAME_I30, 8), 0);
    ntfs_attr_put(v, h);
    ASSERT_EQ(ntfs_attr_get(v, 5, NTFS_AT_INDEX_ROOT, &h), 0);
    EXPECT_EQ(h->non_resident, 0);
    ntfs_attr_put(v, h);
    EXPECT_EQ(ntfs_attr_get(v, 4, NTFS_AT_BITMAP, &h), NTFS_ENOATTR);
    EXPECT_EQ(ntfs_attr_get(v, 16, NTFS_AT_DATA, &h), NTFS_EIO) << "a free record mkntfs left malformed";
    /* Resident sizes: the value length, allocated rounded up to 8. */
    ASSERT_EQ(ntfs_attr_open(v, 3, NTFS_AT_VOLUME_NAME, nullptr, 0, &h), 0);
    // Eight characters of two bytes make 16, already a multiple of 8, so all four sizes agree. The
    // 12-byte $VOLUME_INFORMATION below shows the rounding: 12 becomes 16.
    EXPECT_EQ(h->data_size, 16u) << "\"ReadTest\" in UTF-16";
    EXPECT_EQ(h->initialized_size, 16u);
    EXPECT_EQ(h->allocated_size, 16u);
    EXPECT_EQ(h->compressed_size, 16u);
    // Handles from ntfs_attr_open belong to the caller and end with ntfs_attr_free. Those from
    // ntfs_attr_get are counted references and go back with ntfs_attr_put.
    ntfs_attr_free(h);
    ASSERT_EQ(ntfs_attr_open(v, 3, NTFS_AT_VOLUME_INFORMATION, nullptr, 0, &h), 0);
    EXPECT_EQ(h->data_size, 12u);
    EXPECT_EQ(h->allocated_size, 16u);
    ntfs_attr_free(h);
    /* Names are compared unit for unit: "$i30" is not "$I30". */
    const std::u16string lower = u"$i30";
    EXPECT_EQ(ntfs_attr_open(v, 5, NTFS_AT_INDEX_ROOT, units(lower), 4, &h), NTFS_ENOATTR);
    // For ntfs_attr_open a null name means the unnamed attribute and nothing else. It does not
    // fall back to "$I30" as ntfs_attr_get did above for the same folder.
    EXPECT_EQ(ntfs_attr_open(v, 5, NTFS_AT_INDEX_ROOT, nullptr, 0, &h), NTFS_ENOATTR);
}

TEST(AttrOpen, ExtentsJoinAndMalformedLayouts)
{
    NEED_IMAGE(img);
    /* Record 16: $DATA "x" in two extents, VCN 0-1 and 2-3. */
    auto extent = [](uint64_t low, uint64_t high, uint64_t lcn, bool first) {
        NonResident n;
        n.name = u"x";
        n.lowest_vcn = low;
        n.highest_vcn = high;
        // Only the extent marked first carries the sizes: 16384 bytes allocated and 16374 of data.
        // The flag is independent of low, so a case can put the sizes on an extent that starts at
        // VCN 2.
        if (first) {
            n.allocated = 4 * 4096;
            n.size = 4 * 4096 - 10;
            n.initialized = 4 * 4096 - 10;
        }
        // The run covers the whole extent: extent(2, 3, 1610, false) gives VCN 2 at cluster 1610
        // for 3 - 2 + 1 = 2 clusters.
        n.runs = {{low, static_cast<int64_t>(lcn), high - low + 1}};
        return make_nonresident(n);
    };
    struct Case {
        const char *what;
        std::vector<Bytes> attrs;
        int expected;
    };
    Bytes resident_x = make_resident(NTFS_AT_DATA, u"x", "resident");
    NonResident negative;
    negative.name = u"x";
    // Bit 63 set makes the size negative when taken as a signed 64-bit number.
    negative.size = 1ull << 63;
    negative.runs = {{0, static_cast<int64_t>(kFreeLcn), 1}};
    // Initialized size 4000 over a data size of 100 is not refused: the handle opens with the
    // initialized size cut to 100, as checked at the end of the loop.
    NonResident bigger_init;
    bigger_init.name = u"x";
    bigger_init.allocated = 4096;
    bigger_init.size = 100;
    bigger_init.initialized = 4000;
    bigger_init.runs = {{0, static_cast<int64_t>(kFreeLcn), 1}};
    const std::vector<Case> cases = {
        {"two extents", {extent(0, 1, kFreeLcn, true), extent(2, 3, kFreeLcn + 10, false)}, 0},
        {"first extent not at VCN 0", {extent(2, 3, kFreeLcn + 10, true)}, NTFS_EIO},
        {"extents out of order", {extent(2, 3, kFreeLcn + 10, false), extent(0, 1, kFreeLcn, true)}, NTFS_EIO},
        {"resident after non-resident", {extent(0, 1, kFreeLcn, true), resident_x}, NTFS_EIO},
        {"negative data size", {make_nonresident(negative)}, NTFS_EIO},
        {"initialized size above the data size", {make_nonresident(bigger_init)}, 0},
    };
    // Each case rewrites record 16 and mounts the image again, so no handle or decoded record from
    // the case before can answer for it.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(img.make_file(16, c.attrs));
        MemDevice &m = *img.mem;
        Mounted v(m.dev());
        ASSERT_NE(v.vol, nullptr);
        ntfs_attr *h = nullptr;
        uint64_t budget_before = v->rl_bytes;
        int rc = ntfs_attr_open(v, 16, NTFS_AT_DATA, units(u"x"), 1, &h);
        EXPECT_EQ(rc, c.expected);
        // The unnamed $DATA is missing in each case, and the answer is NTFS_ENOATTR even where the
        // stream "x" is malformed: extents under another name do not affect the search.
        ntfs_attr *unnamed = nullptr;
        EXPECT_EQ(ntfs_attr_open(v, 16, NTFS_AT_DATA, nullptr, 0, &unnamed), NTFS_ENOATTR);
        if (rc == 0)
            ntfs_attr_free(h);
        if (c.expected != 0) {
            // Some layouts fail after a good first extent. Whatever was charged for it by then
            // must have been given back, or each failed open would shrink the budget for good.
            EXPECT_EQ(v->rl_bytes, budget_before);
            continue;
        }
        ASSERT_EQ(ntfs_attr_open(v, 16, NTFS_AT_DATA, units(u"x"), 1, &h), 0);
        EXPECT_LE(h->initialized_size, h->data_size);
        if (std::string(c.what) == "two extents") {
            // The extents lie at clusters 1600-1601 and 1610-1611, which do not touch, so the
            // joined runlist keeps two runs. The second run starts at VCN 2, counted from the
            // start of the stream and not of its extent.
            ASSERT_EQ(h->rl.count, 2u);
            EXPECT_EQ(h->rl.runs[1].vcn, 2u);
            EXPECT_EQ(h->rl.runs[1].lcn, static_cast<int64_t>(kFreeLcn + 10));
            EXPECT_EQ(h->data_size, 4 * 4096u - 10);
            EXPECT_EQ(h->compressed_size, h->allocated_size) << "no compressed size field";
        } else {
            EXPECT_EQ(h->initialized_size, 100u);
        }
        EXPECT_GT(v->rl_bytes, budget_before) << "the runlist is charged to the volume";
        ntfs_attr_free(h);
        EXPECT_EQ(v->rl_bytes, budget_before) << "and given back when the handle goes";
    }
}

// The reverse of the "resident after non-resident" case: here the resident value comes first and
// the extent second, and the open must look past the first match to notice it.
TEST(AttrOpen, NonResidentAfterResidentOfTheSameNameIsMalformed)
{
    NEED_IMAGE(img);
    NonResident n;
    n.name = u"x";
    n.allocated = 4096;
    n.size = 10;
    n.initialized = 10;
    n.runs = {{0, static_cast<int64_t>(kFreeLcn), 1}};
    ASSERT_TRUE(img.make_file(16, {make_resident(NTFS_AT_DATA, u"x", "resident"), make_nonresident(n)}));
    MemDevice &m = *img.mem;
    Mounted v(m.dev());
    ASSERT_NE(v.vol, nullptr);
    ntfs_attr *h = nullptr;
    EXPECT_EQ(ntfs_attr_open(v, 16, NTFS_AT_DATA, units(u"x"), 1, &h), NTFS_EIO);
}

/* ---- reading -------------------------------------------------------------------- */

TEST(AttrRead, EndsInitializedSizeAndHoles)
{
    NEED_IMAGE(img);
    std::string first(4096, '\0'), third(4096, '\0');
    // Upper case in the first cluster and lower case in the third, so data taken from the wrong
    // cluster is seen at once.
    for (size_t i = 0; i < 4096; i++) {
        first[i] = static_cast<char>('A' + i % 26);
        third[i] = static_cast<char>('a' + i % 26);
    }
    std::memcpy(img.cluster(kFreeLcn), first.data(), 4096);
    std::memcpy(img.cluster(kFreeLcn + 1), third.data(), 4096);
    NonResident n;
    n.allocated = 3 * 4096;
    // The size is 12288 - 96 = 12192, so the last cluster gives 4000 bytes and the end of the data
    // falls inside a cluster.
    n.size = 3 * 4096 - 96;
    n.initialized = n.size;
    n.runs = {{0, static_cast<int64_t>(kFreeLcn), 1}, {1, NTFS_LCN_HOLE, 1}, {2, static_cast<int64_t>(kFreeLcn + 1), 1}};
    // Shares the clusters of the unnamed stream. Bytes 100 to 4095 of the first one hold letters
    // on disk, so zeros there can come only from the initialized size.
    NonResident short_init = n;
    short_init.name = u"init";
    short_init.initialized = 100;
    ASSERT_TRUE(img.make_file(16, {make_nonresident(n), make_nonresident(short_init),
                                   make_resident(NTFS_AT_DATA, u"res", "resident value")}));
    MemDevice &m = *img.mem;
    Mounted v(m.dev());
    ASSERT_NE(v.vol, nullptr);
    ntfs_attr *h = nullptr;
    ASSERT_EQ(ntfs_attr_open(v, 16, NTFS_AT_DATA, nullptr, 0, &h), 0);
    std::string all = first + std::string(4096, '\0') + third.substr(0, 4000);
    int64_t got = 0;
    EXPECT_EQ(pread_all(v, h, 0, 1 << 20, &got), all);
    EXPECT_EQ(got, static_cast<int64_t>(all.size()));
    // Six bytes come from the first cluster (4090 to 4095) and fourteen zeros from the hole, which
    // has no cluster on disk.
    EXPECT_EQ(pread_all(v, h, 4090, 20), all.substr(4090, 20)) << "across the hole";
    EXPECT_EQ(pread_all(v, h, all.size() - 4, 10, &got), all.substr(all.size() - 4)) << "4 bytes before the end";
    EXPECT_EQ(got, 4);
    pread_all(v, h, all.size(), 10, &got);
    EXPECT_EQ(got, 0) << "at the data size";
    // An offset far past the end is answered with 0 bytes like one exactly at the end, not with an
    // error.
    pread_all(v, h, 1ull << 62, 10, &got);
    EXPECT_EQ(got, 0);
    pread_all(v, h, 5, 0, &got);
    EXPECT_EQ(got, 0);
    ntfs_attr_free(h);
    /* Past the initialized size the data reads as zeros, whatever the clusters hold. */
    ASSERT_EQ(ntfs_attr_open(v, 16, NTFS_AT_DATA, units(u"init"), 4, &h), 0);
    std::string expected = first.substr(0, 100) + std::string(all.size() - 100, '\0');
    EXPECT_EQ(pread_all(v, h, 0, 1 << 20, &got), expected);
    // Bytes 50 to 149 straddle the initialized size: 50 letters, then 50 zeros.
    EXPECT_EQ(pread_all(v, h, 50, 100), expected.substr(50, 100));
    ntfs_attr_free(h);
    ASSERT_EQ(ntfs_attr_open(v, 16, NTFS_AT_DATA, units(u"res"), 3, &h), 0);
    EXPECT_EQ(pread_all(v, h, 0, 100), "resident value");
    EXPECT_EQ(pread_all(v, h, 9, 100), "value");
    ntfs_attr_free(h);
}

/* One LZNT1 chunk: "abc" then a back-reference that repeats it to 103 bytes. */
Bytes lznt1_abc()
{
    // The header 0xB005 marks a compressed chunk of 5 + 3 = 8 bytes, header included. Flag byte
    // 0x08 means three literals and then a back-reference. At position 3 the token 0x2061 has 4
    // offset bits: distance 2 + 1 = 3 and length 0x61 + 3 = 100. That makes 3 + 100 = 103 bytes,
    // the copy overlapping its own output.
    return Bytes{0x05, 0xB0, 0x08, 'a', 'b', 'c', 0x61, 0x20};
}

// The plain form of a unit holding just lznt1_abc(): 34 times "abc", one "a", then zeros, since
// what a stream does not fill reads as zeros. unit_size must be at least 103, or the subtraction
// wraps.
std::string abc_unit(size_t unit_size)
{
    std::string s;
    while (s.size() < 103)
        s += "abc";
    s.resize(103);
    return s + std::string(unit_size - 103, '\0');
}

/*
 * A compressed stream of 4 units of 16 clusters (64 KiB each):
 *   unit 0: 16 real clusters, stored as they are;
 *   unit 1: no real cluster (zeros);
 *   unit 2: 1 real cluster holding an LZNT1 stream, 15 sparse;
 *   unit 3: 2 real clusters of LZNT1 (a stored 4096-byte chunk, then the abc chunk), 14 sparse.
 */
struct CompressedLayout {
    std::string expected;
    NonResident attr;
};

// Writes the data into clusters lcn to lcn + 18 and returns the attribute that maps them with the
// bytes a reader should get. The attribute is not yet in any record; the caller passes it to
// make_file. Two layouts on one image must start at least 19 clusters apart and use different fill
// values to be told apart.
CompressedLayout compressed_layout(Image &img, uint64_t lcn, const std::u16string &name, char fill)
{
    CompressedLayout c;
    const uint64_t unit = 65536;
    std::string u0(unit, '\0');
    for (size_t i = 0; i < unit; i++)
        u0[i] = static_cast<char>(fill + i % 7);
    std::memcpy(img.cluster(lcn), u0.data(), unit);
    Bytes abc = lznt1_abc();
    // The cluster is cleared first because the stream is only 8 bytes long: the zero chunk header
    // after it ends the stream.
    std::memset(img.cluster(lcn + 16), 0, 4096);
    std::memcpy(img.cluster(lcn + 16), abc.data(), abc.size());
    std::string stored(4096, '\0');
    for (size_t i = 0; i < 4096; i++)
        stored[i] = static_cast<char>(fill ^ (i * 31));
    Bytes u3(8192, 0);
    // Bit 15 is clear, so the chunk is stored as it is. The low 12 bits give 0xFFF + 3 = 4098
    // bytes, the 2-byte header and 4096 of data.
    put16(u3.data(), 0x3FFF); /* stored chunk of 4096 bytes */
    std::memcpy(u3.data() + 2, stored.data(), 4096);
    // The second chunk starts at byte 4098, in the second cluster. The stream ends at 4098 + 8 =
    // 4106, which is why this unit needs two real clusters.
    std::memcpy(u3.data() + 2 + 4096, abc.data(), abc.size());
    std::memcpy(img.cluster(lcn + 17), u3.data(), 8192);
    // A chunk stands for 4096 bytes of output, so the abc chunk gives 103 bytes and is then padded
    // with zeros to the end of its 4096.
    std::string abc_full = abc_unit(4096).substr(0, 4096);
    c.expected = u0 + std::string(unit, '\0') + abc_unit(unit) + stored + abc_full + std::string(unit - 8192, '\0');
    NonResident &n = c.attr;
    n.name = name;
    n.flags = 1;
    // The unit is a power of two in clusters: 1 << 4 = 16, or 65536 bytes with clusters of 4096.
    n.compression_unit = 4;
    n.with_compressed_field = true;
    n.allocated = 4 * unit;
    // 262144 - 1000 = 261144, so the last unit is cut short. The cut falls in the zeros after its
    // two chunks, and expected is trimmed to match below.
    n.size = 4 * unit - 1000;
    n.initialized = n.size;
    // Only the real clusters count: 16 + 0 + 1 + 2 = 19. The holes are in the allocated size but
    // not in this one.
    n.compressed = 19 * 4096;
    // Within each unit the real clusters come first and a hole fills the rest. How many are real
    // tells the kind of unit: all 16 is stored, none is zeros, and anything between is an LZNT1
    // stream.
    n.runs = {{0, static_cast<int64_t>(lcn), 16},
              {16, NTFS_LCN_HOLE, 16},
              {32, static_cast<int64_t>(lcn + 16), 1},
              {33, NTFS_LCN_HOLE, 15},
              {48, static_cast<int64_t>(lcn + 17), 2},
              {50, NTFS_LCN_HOLE, 14}};
    c.expected.resize(n.size);
    return c;
}

TEST(AttrRead, CompressedUnitsStoredSparseAndDecompressed)
{
    NEED_IMAGE(img);
    CompressedLayout c = compressed_layout(img, kFreeLcn, u"", 'k');
    ASSERT_TRUE(img.make_file(16, {make_nonresident(c.attr)}));
    MemDevice &m = *img.mem;
    Mounted v(m.dev());
    ASSERT_NE(v.vol, nullptr);
    ntfs_attr *h = nullptr;
    ASSERT_EQ(ntfs_attr_open(v, 16, NTFS_AT_DATA, nullptr, 0, &h), 0);
    EXPECT_EQ(h->compressed_size, 19 * 4096u);
    int64_t got = 0;
    std::string all = pread_all(v, h, 0, 1 << 20, &got);
    ASSERT_EQ(got, static_cast<int64_t>(c.expected.size()));
    // The strings are compared with == inside EXPECT_TRUE, so a failure names the unit and does
    // not print 64 KiB of bytes. In unit 3 both substr calls stop at the 64536 bytes that are
    // left.
    for (size_t u = 0; u < 4; u++)
        EXPECT_TRUE(all.substr(u * 65536, 65536) == c.expected.substr(u * 65536, 65536)) << "unit " << u;
    /* Small reads inside one unit decompress it once (unit 3 is held now). */
    m.clear_calls();
    // 82 reads, all inside unit 2. The first replaces the held unit 3 and is the one device read
    // counted below. The other 81 must be served from memory.
    for (uint64_t at = 2 * 65536; at < 2 * 65536 + 8192; at += 100)
        ASSERT_EQ(pread_all(v, h, at, 100), c.expected.substr(at, 100)) << at;
    EXPECT_EQ(m.count('r'), 1u) << "the held unit serves the later reads";
    /* Across unit edges. */
    EXPECT_EQ(pread_all(v, h, 65536 - 10, 20), c.expected.substr(65536 - 10, 20));
    // 65436 bytes come from unit 2 and 100 from unit 3, so one call needs two decompressed units
    // in turn while only one can be held.
    EXPECT_EQ(pread_all(v, h, 2 * 65536 + 100, 65536), c.expected.substr(2 * 65536 + 100, 65536));
    ntfs_attr_free(h);
    /* ntfs_getattr: compressed, allocated from the compressed size. */
    ntfs_stat st;
    ASSERT_EQ(ntfs_getattr(v, 16, &st), 0);
    EXPECT_EQ(st.size, c.expected.size());
    EXPECT_EQ(st.allocated, 19 * 4096u);
    EXPECT_EQ(st.flags, NTFS_STAT_COMPRESSED);
    std::string via_read;
    EXPECT_EQ(readtest::read_all(v, 16, &via_read, 5000), static_cast<int64_t>(c.expected.size()));
    EXPECT_TRUE(via_read == c.expected);
}

// Both streams compete for the one unit held per volume, and each pair of reads uses the same
// offset in both. A held unit recognised by its number alone would give the second stream the
// first one's bytes.
TEST(AttrRead, TwoCompressedStreamsReadAlternately)
{
    NEED_IMAGE(img);
    CompressedLayout a = compressed_layout(img, kFreeLcn, u"one", 'a');
    CompressedLayout b = compressed_layout(img, kFreeLcn + 40, u"two", 'q');
    ASSERT_TRUE(img.make_file(16, {make_nonresident(a.attr), make_nonresident(b.attr)}));
    MemDevice &m = *img.mem;
    Mounted v(m.dev());
    ASSERT_NE(v.vol, nullptr);
    ntfs_attr *one = nullptr, *two = nullptr;
    ASSERT_EQ(ntfs_attr_get_named(v, 16, NTFS_AT_DATA, units(u"one"), 3, &one), 0);
    ASSERT_EQ(ntfs_attr_get_named(v, 16, NTFS_AT_DATA, units(u"two"), 3, &two), 0);
    // Offsets in unit 3 tell the streams apart because the stored chunk depends on fill. Unit 2
    // decodes to the same text in both. The read at 3 * 65536 + 4000 runs on past 4096, from the
    // stored chunk into the abc chunk.
    for (uint64_t at : {0ull, 3 * 65536ull, 100ull, 3 * 65536ull + 4000, 2 * 65536ull}) {
        EXPECT_EQ(pread_all(v, one, at, 300), a.expected.substr(at, 300)) << at;
        EXPECT_EQ(pread_all(v, two, at, 300), b.expected.substr(at, 300)) << at;
    }
    ntfs_attr_put(v, one);
    ntfs_attr_put(v, two);
    /* Dropping the file's handles forgets the held unit too. */
    ASSERT_EQ(ntfs_attr_get_named(v, 16, NTFS_AT_DATA, units(u"one"), 3, &one), 0);
    // Unit 3 has to be decompressed to be read, so this leaves a held unit that belongs to record
    // 16 for the drops below to act on.
    pread_all(v, one, 3 * 65536, 10);
    ntfs_attr_put(v, one);
    EXPECT_EQ(v->unit_valid, 1);
    ntfs_acache_drop_type(v, 16, NTFS_AT_DATA);
    EXPECT_EQ(v->unit_valid, 1) << "dropping one type leaves the unit";
    ntfs_acache_drop(v, 17);
    EXPECT_EQ(v->unit_valid, 1) << "another record's drop leaves it";
    ntfs_acache_drop(v, 16);
    EXPECT_EQ(v->unit_valid, 0);
}

TEST(AttrRead, UnsupportedLayoutsAnswer102)
{
    NEED_IMAGE(img);
    struct Case {
        const char *what;
        uint16_t flags;
        uint8_t unit;
        uint32_t cluster_bits; /* 0: the image's 4096 */
        int expected;
    };
    // With 4096-byte clusters only unit 4 is accepted. Unit 8 would be 256 clusters or exactly 1
    // MiB, and is refused although the run below covers it in full.
    const Case cases[] = {
        {"encrypted", 0x4000, 0, 0, NTFS_EOPNOTSUPP},
        {"compression method 2", 2, 4, 0, NTFS_EOPNOTSUPP},
        {"compression unit 0", 1, 0, 0, NTFS_EOPNOTSUPP},
        {"compression unit 9", 1, 9, 0, NTFS_EOPNOTSUPP},
        {"compression unit 8", 1, 8, 0, NTFS_EOPNOTSUPP},
        {"compression unit 2", 1, 2, 0, NTFS_EOPNOTSUPP},
        {"unit of 16 clusters", 1, 4, 0, 4096},
        {"plain", 0, 0, 0, 4096},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        NonResident n;
        n.flags = c.flags;
        n.compression_unit = c.unit;
        n.allocated = 1 << 20;
        n.size = 4096;
        n.initialized = 4096;
        // 256 real clusters match the allocated size of 1 MiB. In the accepted compressed case all
        // 16 clusters of the first unit are real, so it is read as stored and the free clusters
        // need no LZNT1 data.
        n.runs = {{0, static_cast<int64_t>(kFreeLcn), 256}};
        ASSERT_TRUE(img.make_file(16, {make_nonresident(n)}));
        MemDevice &m = *img.mem;
        Mounted v(m.dev());
        ASSERT_NE(v.vol, nullptr);
        char buf[4096];
        EXPECT_EQ(ntfs_read(v, 16, 0, buf, sizeof buf), c.expected);
    }
}

TEST(AttrRead, CompressionUnitSizeRulesFollowTheClusterSize)
{
    NEED_NTFS_TOOLS();
    /* Units are 16 clusters (unit 4) and then a multiple of 4096 bytes up
     * to 1 MiB: 512-byte clusters give 8 KiB, 64 KiB clusters 1 MiB; units
     * of other sizes (unit 3, unit 5 of 2 MiB) are not read. */
    struct Case {
        uint32_t cluster;
        uint8_t unit;
        int expected;
    };
    // The unit sizes in bytes are 1024, 4096, 8192, 2 MiB and 1 MiB. The second is a multiple of
    // 4096 and still refused, because 1 << 3 is only 8 clusters.
    const Case cases[] = {{512, 1, NTFS_EOPNOTSUPP}, {512, 3, NTFS_EOPNOTSUPP}, {512, 4, 16},
                           {65536, 5, NTFS_EOPNOTSUPP}, {65536, 4, 16}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.cluster) + " unit " + std::to_string(c.unit));
        // Each case formats its own image, since the Image struct accepts clusters of 4096 bytes
        // only.
        MkntfsOptions o = readtest::small_options();
        o.cluster_size = c.cluster;
        std::string path = readtest::mkntfs_image(o);
        ASSERT_FALSE(path.empty());
        MemDevice m(readtest::image_bytes(path));
        Bytes &disk = m.bytes();
        MftMap map;
        ASSERT_TRUE(map.load(m.dev()));
        /* Every cluster of the unit is real: the unit is stored as it is. */
        uint64_t unit_clusters = 1ull << c.unit;
        // Counted back from the end of the device because the number of clusters changes with
        // their size. The unit ends two clusters before the end.
        uint64_t lcn = disk.size() / c.cluster - unit_clusters - 2; /* below the backup boot sector */
        std::memset(disk.data() + lcn * c.cluster, 'u', 16);
        NonResident n;
        n.flags = 1;
        n.compression_unit = c.unit;
        n.allocated = unit_clusters * c.cluster;
        n.size = 16;
        n.initialized = 16;
        n.runs = {{0, static_cast<int64_t>(lcn), unit_clusters}};
        ASSERT_TRUE(map.edit(disk, 4, [&](uint8_t *r) { append_attr(r, make_nonresident([&] {
                                                                NonResident x = n;
                                                                // The stream is named so that it stands beside the
                                                                // unnamed $DATA that record 4 already has.
                                                                x.name = u"c";
                                                                return x;
                                                            }())); }));
        Mounted v(m.dev());
        ASSERT_NE(v.vol, nullptr);
        ntfs_attr *h = nullptr;
        // The open must succeed even for units that cannot be read: an unsupported size is
        // reported by the read, not by the open.
        ASSERT_EQ(ntfs_attr_open(v, 4, NTFS_AT_DATA, units(u"c"), 1, &h), 0);
        char buf[16];
        EXPECT_EQ(ntfs_attr_pread(v, h, 0, buf, 16), c.expected);
        if (c.expected == 16) {
            EXPECT_EQ(std::string(buf, 16), std::string(16, 'u'));
        }
        ntfs_attr_free(h);
    }
}

/* ---- the attribute cache ----------------------------------------------------------- */

/* Records 16 to 23 as files with 9 named resident streams each: 72 handles. */
bool make_many_streams(Image &img)
{
    for (uint64_t r = 16; r < 24; r++) {
        std::vector<Bytes> attrs;
        for (int i = 0; i < 9; i++) {
            std::u16string name = u"s";
            name += static_cast<char16_t>('0' + i);
            // The value names its own record and stream, such as "r17s3", so reading a handle
            // proves which attribute it stands for.
            attrs.push_back(make_resident(NTFS_AT_DATA, name, "r" + std::to_string(r) + "s" + std::to_string(i)));
        }
        if (!img.make_file(r, attrs))
            return false;
    }
    return true;
}

// Maps 0 to 71 onto the streams of make_many_streams: index 64 is record 16 + 64 / 9 = 23, stream
// 64 % 9 = 1. The handle comes back referenced, and the caller must give it back with
// ntfs_attr_put.
ntfs_attr *get_stream(ntfs_volume *vol, int index)
{
    std::u16string name = u"s";
    name += static_cast<char16_t>('0' + index % 9);
    ntfs_attr *h = nullptr;
    EXPECT_EQ(ntfs_attr_get_named(vol, 16 + index / 9, NTFS_AT_DATA, units(name), 2, &h), 0);
    return h;
}

std::string value_of(ntfs_volume *vol, ntfs_attr *h) { return pread_all(vol, h, 0, 64); }

// Compares addresses and never looks inside h, so it does not depend on the handle still being
// alive.
bool in_cache(ntfs_volume *vol, const ntfs_attr *h)
{
    for (ntfs_attr *slot : vol->acache)
        if (slot == h)
            return true;
    return false;
}

TEST(AttrCache, HitsMissesAndTheSixtyFifthHandle)
{
    NEED_IMAGE(img);
    ASSERT_TRUE(make_many_streams(img));
    MemDevice &m = *img.mem;
    Mounted v(m.dev());
    ASSERT_NE(v.vol, nullptr);
    // The handles are kept referenced on purpose: with 64 slots all in use, the cache has nothing
    // it may replace when the next one is asked for.
    std::vector<ntfs_attr *> held;
    for (int i = 0; i < 64; i++) {
        held.push_back(get_stream(v, i));
        ASSERT_NE(held.back(), nullptr);
        EXPECT_EQ(held.back()->cached, 1u);
    }
    /* A hit answers the same handle with one more reference. */
    ntfs_attr *again = get_stream(v, 10);
    EXPECT_EQ(again, held[10]);
    EXPECT_EQ(again->refs, 2);
    ntfs_attr_put(v, again);
    /* Every slot is referenced: the 65th handle works, uncached. */
    ntfs_attr *extra = get_stream(v, 64);
    ASSERT_NE(extra, nullptr);
    EXPECT_EQ(extra->cached, 0u);
    EXPECT_FALSE(in_cache(v, extra));
    EXPECT_EQ(value_of(v, extra), "r23s1");
    ntfs_attr_put(v, extra); /* freed here (ASan reports it otherwise) */
    for (int i = 0; i < 64; i++)
        EXPECT_EQ(value_of(v, held[i]), "r" + std::to_string(16 + i / 9) + "s" + std::to_string(i % 9));
    /* Given back, the handles stay cached; the least recently used one makes room. */
    for (ntfs_attr *h : held)
        ntfs_attr_put(v, h);
    // The handles were got and given back in the order 0 to 63. Using 0 once more leaves 1 as the
    // oldest, so the newcomer must take the place of 1 and not of 0 or 2.
    ntfs_attr_put(v, get_stream(v, 0)); /* 0 is now the most recent */
    ntfs_attr *newcomer = get_stream(v, 65);
    EXPECT_EQ(newcomer->cached, 1u);
    EXPECT_TRUE(in_cache(v, held[0]));
    EXPECT_FALSE(in_cache(v, held[1])) << "the least recently used handle was replaced";
    EXPECT_TRUE(in_cache(v, held[2]));
    ntfs_attr_put(v, newcomer);
}

// A drop takes handles out of the cache but must not free one that a caller still holds. Here a is
// held and b is already given back when record 16 is dropped, and b is not touched afterwards.
TEST(AttrCache, DroppingAFileKeepsHandlesInUseAlive)
{
    NEED_IMAGE(img);
    ASSERT_TRUE(make_many_streams(img));
    MemDevice &m = *img.mem;
    Mounted v(m.dev());
    ASSERT_NE(v.vol, nullptr);
    ntfs_attr *a = get_stream(v, 0);  /* record 16 */
    ntfs_attr *b = get_stream(v, 1);  /* record 16 */
    ntfs_attr *c = get_stream(v, 9);  /* record 17 */
    ntfs_attr_put(v, b);
    ntfs_acache_drop(v, 16);
    EXPECT_FALSE(in_cache(v, a));
    EXPECT_EQ(a->cached, 0u);
    EXPECT_EQ(value_of(v, a), "r16s0") << "a handle in use survives the drop";
    EXPECT_TRUE(in_cache(v, c));
    ntfs_attr_put(v, a); /* the last put frees it */
    // With the old handle detached, this get has to open the stream again, and the new handle is
    // cached as usual.
    ntfs_attr *a2 = get_stream(v, 0);
    EXPECT_EQ(a2->cached, 1u);
    EXPECT_EQ(value_of(v, a2), "r16s0");
    ntfs_attr_put(v, a2);
    // Dropping by type follows the same rule: c is still referenced, so it only loses its slot and
    // lives until the put below.
    ntfs_acache_drop_type(v, 17, NTFS_AT_DATA);
    EXPECT_EQ(c->cached, 0u);
    ntfs_attr_put(v, c);
}

/* ---- the memory budget of decoded runlists ----------------------------------------- */

TEST(AttrBudget, GoingOverTheBudgetIsAnErrorNotAnAllocation)
{
    NEED_IMAGE(img);
    /* Record 16: a sparse stream of 200 runs (alternating holes and clusters). */
    NonResident n;
    n.allocated = 200ull * 4096;
    n.size = n.allocated;
    n.initialized = n.allocated;
    // Even entries are clusters and odd ones holes, so no two neighbours can be joined and all 200
    // runs stay separate. The 100 real runs share 64 clusters, which does no harm as they are only
    // read.
    for (uint64_t i = 0; i < 200; i++)
        n.runs.push_back({i, i % 2 ? NTFS_LCN_HOLE : static_cast<int64_t>(kFreeLcn + (i / 2) % 64), 1});
    ASSERT_TRUE(img.make_file(16, {make_nonresident(n)}));
    MemDevice &m = *img.mem;
    Mounted v(m.dev());
    ASSERT_NE(v.vol, nullptr);
    ntfs_attr *h = nullptr;
    ASSERT_EQ(ntfs_attr_get(v, 16, NTFS_AT_DATA, &h), 0);
    // What this runlist costs is measured and not assumed; the budgets set by hand below are
    // worked out from it.
    uint64_t one = h->charged;
    EXPECT_GE(one, 200 * sizeof(ntfs_run));
    ntfs_attr_put(v, h);
    ntfs_acache_drop(v, 16);
    // With nothing charged after the drop, the counter can be overwritten by hand without losing
    // track of a live handle.
    ASSERT_EQ(v->rl_bytes, 0u);

    /* Others' runlists already use all but a little of the budget. */
    v->rl_bytes = NTFS_MEMORY_BUDGET - one / 2;
    ntfs_attr *mft = nullptr;
    // Only one / 2 bytes are left for a runlist that needs one, and no cached handle can be given
    // up to make room.
    EXPECT_EQ(ntfs_attr_get(v, 16, NTFS_AT_DATA, &h), NTFS_ENOMEM);
    EXPECT_EQ(v->rl_bytes, NTFS_MEMORY_BUDGET - one / 2) << "a refused handle is not charged";
    char buf[16];
    EXPECT_EQ(ntfs_read(v, 16, 0, buf, sizeof buf), NTFS_ENOMEM);
    EXPECT_EQ(ntfs_attr_open(v, 16, NTFS_AT_DATA, nullptr, 0, &h), NTFS_ENOMEM);
    /* Resident attributes need no runlist and still open. */
    EXPECT_EQ(ntfs_attr_get(v, 3, NTFS_AT_VOLUME_NAME, &h), 0);
    ntfs_attr_put(v, h);
    /* A cached handle nobody uses is given up to make room; one in use is not. */
    v->rl_bytes = 0;
    ASSERT_EQ(ntfs_attr_get(v, 0, NTFS_AT_DATA, &mft), 0); /* charged, stays referenced */
    ntfs_attr *bitmap = nullptr;
    ASSERT_EQ(ntfs_attr_get(v, 6, NTFS_AT_DATA, &bitmap), 0);
    ntfs_attr_put(v, bitmap); /* charged, cached, unreferenced */
    // Leaves one - 1 bytes, a single byte too few. The figure takes in the charges of mft and
    // bitmap, so giving up the unused bitmap handle frees enough for the stream to fit.
    v->rl_bytes = NTFS_MEMORY_BUDGET - one + 1; /* pretend the rest is used */
    ASSERT_EQ(ntfs_attr_get(v, 16, NTFS_AT_DATA, &h), 0);
    // Searches by record and type and not by the bitmap pointer, which may already be freed. Empty
    // slots are null and are skipped.
    bool bitmap_cached = false;
    for (ntfs_attr *slot : v->acache)
        bitmap_cached |= slot && slot->record == 6 && slot->type == NTFS_AT_DATA;
    EXPECT_FALSE(bitmap_cached) << "the unused handle was given up";
    EXPECT_TRUE(in_cache(v, mft));
    EXPECT_LE(v->rl_bytes, NTFS_MEMORY_BUDGET);
    ntfs_attr_put(v, h);
    ntfs_attr_put(v, mft);
    /* Undo the pretence so the handles' charges balance at unmount. */
    ntfs_attr_cache_destroy(v);
    // Must come after the cache is destroyed: that step takes the real charges off the counter,
    // and only the invented remainder is cleared here.
    v->rl_bytes = 0;
}

/* ---- ntfs_getattr and ntfs_read ------------------------------------------------------- */

TEST(GetAttr, SystemFilesOfAFreshVolume)
{
    NEED_IMAGE(img);
    MemDevice &m = *img.mem;
    Mounted v(m.dev());
    ASSERT_NE(v.vol, nullptr);
    ntfs_stat st;
    EXPECT_EQ(ntfs_getattr(nullptr, 5, &st), NTFS_EINVAL);
    EXPECT_EQ(ntfs_getattr(v, 5, nullptr), NTFS_EINVAL);
    ASSERT_EQ(ntfs_getattr(v, 5, &st), 0);
    EXPECT_EQ(st.record, 5u);
    EXPECT_EQ(st.kind, NTFS_KIND_DIR);
    EXPECT_EQ(st.size, 0u);
    EXPECT_EQ(st.allocated, 0u);
    EXPECT_EQ(st.sequence, 5);
    EXPECT_EQ(st.links, 1u) << "one Win32-and-DOS name";
    EXPECT_EQ(st.dos_attributes, 0x26u) << "as ntfsinfo shows: hidden, system, archive";
    EXPECT_EQ(st.modification_ns, 0) << "mkntfs -T stamps 1970-01-01";
    ASSERT_EQ(ntfs_getattr(v, 10, &st), 0);
    EXPECT_EQ(st.kind, NTFS_KIND_FILE);
    // $UpCase holds one two-byte entry for each of 65536 UTF-16 units: 131072 bytes, exactly 32
    // clusters, so size and allocated size agree.
    EXPECT_EQ(st.size, 131072u);
    EXPECT_EQ(st.allocated, 131072u);
    EXPECT_EQ(st.flags, 0);
    ASSERT_EQ(ntfs_getattr(v, 8, &st), 0); /* $BadClus: unnamed $DATA empty, "$Bad" sparse */
    EXPECT_EQ(st.size, 0u);
    EXPECT_EQ(ntfs_getattr(v, 16, &st), NTFS_EIO);
    EXPECT_EQ(ntfs_getattr(v, 1ull << 40, &st), NTFS_ENOENT);
}

TEST(GetAttr, LinksTimesReparseAndSparseFlags)
{
    NEED_IMAGE(img);
    // Builds a $FILE_NAME value: 66 fixed bytes, then the name. The parent reference is record 5
    // with sequence number 5 in the top 16 bits. Byte 64 is the length in UTF-16 units, not bytes,
    // and byte 65 the namespace: 0 POSIX, 1 Win32, 2 DOS.
    auto file_name = [](const std::u16string &name, uint8_t ns) {
        std::string v(66 + 2 * name.size(), '\0');
        put64(v.data(), 5 | (5ull << 48));
        v[64] = static_cast<char>(name.size());
        v[65] = static_cast<char>(ns);
        std::memcpy(v.data() + 66, name.data(), 2 * name.size());
        return make_resident(NTFS_AT_FILE_NAME, u"", v);
    };
    // 16 clusters, of which one is real, so the allocated size of 65536 and the compressed size of
    // 4096 differ and the test can tell which one ntfs_getattr reports.
    NonResident sparse;
    sparse.flags = 0x8000;
    sparse.with_compressed_field = true;
    sparse.allocated = 16 * 4096;
    sparse.size = 16 * 4096 - 5;
    sparse.initialized = sparse.size;
    sparse.compressed = 4096;
    sparse.runs = {{0, static_cast<int64_t>(kFreeLcn), 1}, {1, NTFS_LCN_HOLE, 15}};
    std::string reparse(12, '\0');
    put32(reparse.data(), 0xA000000C); /* a symbolic link */
    ASSERT_TRUE(img.make_file(16, {file_name(u"LONGFI~1.TXT", 2), file_name(u"long file name.txt", 1),
                                   file_name(u"second link", 0), make_nonresident(sparse),
                                   make_resident(NTFS_AT_REPARSE_POINT, u"", reparse)}));
    MemDevice &m = *img.mem;
    Mounted v(m.dev());
    ASSERT_NE(v.vol, nullptr);
    ntfs_stat st;
    ASSERT_EQ(ntfs_getattr(v, 16, &st), 0);
    EXPECT_EQ(st.links, 2u) << "the DOS name is not a link";
    EXPECT_EQ(st.kind, NTFS_KIND_FILE);
    EXPECT_EQ(st.size, 16 * 4096u - 5);
    EXPECT_EQ(st.allocated, 4096u) << "the compressed size for sparse data";
    EXPECT_EQ(st.flags, NTFS_STAT_SPARSE | NTFS_STAT_REPARSE);
    EXPECT_EQ(st.reparse_tag, 0xA000000Cu);
    EXPECT_EQ(st.dos_attributes, 0x20u);
    // 116444736000000000 is the distance from 1601 to 1970 in units of 100 ns. The result is
    // 15555264000000000 * 100 ns, or 1555526400 seconds after 1970. The access time is the fourth
    // one written by make_file, hence 3 seconds later.
    EXPECT_EQ(st.creation_ns, (132000000000000000ll - 116444736000000000ll) * 100);
    EXPECT_EQ(st.access_ns, (132000000000000000ll + 30000000ll - 116444736000000000ll) * 100);
    EXPECT_EQ(st.sequence, 1);
    char buf[8];
    EXPECT_EQ(ntfs_read(v, 16, 0, buf, 8), 8) << "a symbolic link's data reads";
}

TEST(Read, DirectoriesMissingDataAndDeduplicatedFiles)
{
    NEED_IMAGE(img);
    // Only the tag in the first four bytes differs between the files below, so the different
    // answers of ntfs_read come from the tag alone.
    auto with_tag = [](uint32_t tag) {
        std::string value(8, '\0');
        put32(value.data(), tag);
        return make_resident(NTFS_AT_REPARSE_POINT, u"", value);
    };
    ASSERT_TRUE(img.make_file(16, {}));                                       /* no $DATA */
    ASSERT_TRUE(img.make_file(17, {make_resident(NTFS_AT_DATA, u"", "dedup"), with_tag(0x80000013)}));
    ASSERT_TRUE(img.make_file(18, {make_resident(NTFS_AT_DATA, u"", "wof"), with_tag(0x80000017)}));
    ASSERT_TRUE(img.make_file(19, {make_resident(NTFS_AT_DATA, u"", "other"), with_tag(0x8000001B)}));
    ASSERT_TRUE(img.make_file(20, {make_resident(NTFS_AT_DATA, u"", "in a dir")},
                              NTFS_RECORD_IN_USE | NTFS_RECORD_IS_DIRECTORY));
    MemDevice &m = *img.mem;
    Mounted v(m.dev());
    ASSERT_NE(v.vol, nullptr);
    // Zeroed so that the 5 bytes of "other", which are read without a terminator, can be compared
    // as a C string.
    char buf[32] = {};
    EXPECT_EQ(ntfs_read(nullptr, 19, 0, buf, 8), NTFS_EINVAL);
    EXPECT_EQ(ntfs_read(v, 19, 0, nullptr, 8), NTFS_EINVAL);
    // A null buffer is accepted when nothing is to be read; with a length of 8 the same call is an
    // error.
    EXPECT_EQ(ntfs_read(v, 19, 0, nullptr, 0), 0);
    EXPECT_EQ(ntfs_read(v, 5, 0, buf, 8), NTFS_EISDIR) << "the root has no $DATA";
    EXPECT_EQ(ntfs_read(v, 16, 0, buf, 8), 0) << "a file without $DATA is empty";
    EXPECT_EQ(ntfs_read(v, 17, 0, buf, 8), NTFS_EOPNOTSUPP);
    EXPECT_EQ(ntfs_read(v, 18, 0, buf, 8), NTFS_EOPNOTSUPP);
    EXPECT_EQ(ntfs_read(v, 19, 0, buf, 8), 5);
    EXPECT_STREQ(buf, "other");
    // This record does have an unnamed $DATA, so the answer comes from the directory flag and not
    // from missing data.
    EXPECT_EQ(ntfs_read(v, 20, 0, buf, 8), NTFS_EISDIR);
    EXPECT_EQ(ntfs_read(v, 20, 0, buf, 8), NTFS_EISDIR) << "learnt once, answered again";
    EXPECT_EQ(ntfs_read(v, 24, 0, buf, 8), 0) << "$Extend/$Quota: a view index, not a folder, without data";
    EXPECT_EQ(ntfs_read(v, 3000, 0, buf, 8), NTFS_ENOENT);
}

} // namespace
