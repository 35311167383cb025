/*
 * record_test.cpp -- edits of one record's attribute area: find, insert in
 * sorted place, resize, remove, replace a resident value, build resident
 * attributes and stamp times in $STANDARD_INFORMATION.
 *
 * After every edit the area must stay packed, sorted and end with the end
 * marker, with zeros between bytes in use and the record size; a refused
 * edit must leave the record byte for byte as it was.
 */
#include "read_images.h"

#include <string>
#include <vector>

namespace {

using readtest::Bytes;

/* A volume with just what the edits use: record size and an $UpCase table. */
struct EditVolume {
    // Owned by this struct and released in the destructor, so pass EditVolume by reference: a
    // copied one would free the same volume twice.
    ntfs_volume *vol;
    explicit EditVolume(uint32_t record_size = 1024)
    {
        // Zeroed memory, so a field not set below reads as 0 or null. An edit function that comes
        // to depend on another volume field needs that field set here as well.
        vol = static_cast<ntfs_volume *>(calloc(1, sizeof(ntfs_volume)));
        vol->record_size = record_size;
        vol->upcase = static_cast<uint16_t *>(malloc(65536 * 2));
        // Folds ASCII letters alone: 'a' (97) becomes 65, while digits, '$' and non-ASCII units
        // map to themselves. The counter is 32 bits wide because a 16-bit one would wrap to 0
        // before reaching 65536 and the loop would not end.
        for (uint32_t i = 0; i < 65536; i++)
            vol->upcase[i] = static_cast<uint16_t>(i >= 'a' && i <= 'z' ? i - 32 : i);
        ntfs_cache_init(vol);
    }
    // The cache is torn down first, while the volume passed to it is still allocated.
    ~EditVolume()
    {
        ntfs_cache_destroy(vol);
        free(vol->upcase);
        free(vol);
    }
};

// Builds a standalone attribute ready for insertion, trimmed to its padded length, so size() is
// the exact byte count that insert() passes on.
Bytes resident(uint32_t type, const std::u16string &name, const std::string &value, bool indexed = false)
{
    // Room for the worst case: a 24-byte header, up to 6 bytes of padding after the name and up to
    // 7 after the value make at most 37 bytes beyond name and value. The builder gets no buffer
    // size, so this bound has to hold before the call.
    Bytes out(40 + 2 * name.size() + value.size());
    uint32_t len = ntfs_build_resident(out.data(), type, reinterpret_cast<const uint16_t *>(name.data()),
                                       static_cast<uint32_t>(name.size()), value.data(),
                                       static_cast<uint32_t>(value.size()), indexed);
    out.resize(len);
    return out;
}

// An empty record. At 1024 bytes its first attribute goes to offset 56, bytes in use are 64 (56
// plus the 8-byte end) and the next instance number is 0; the numbers expected in the tests below
// start from these.
Bytes fresh_record(uint32_t size = 1024)
{
    Bytes r(size);
    ntfs_rec_init(r.data(), size, 30, 2, NTFS_RECORD_IN_USE);
    return r;
}

// A snapshot of one attribute taken by check_area. The name is a copy, but the offset is a
// position in the record and goes stale once an earlier attribute is inserted, resized or removed,
// which is why the tests walk again after edits.
struct Attr {
    uint32_t type;
    std::u16string name;
    uint16_t instance;
    uint32_t offset;
};

// Cuts each UTF-16 unit down to one char, which keeps ASCII names intact; a name with other
// characters would come out garbled in layout().
std::string narrow(const std::u16string &s) { return std::string(s.begin(), s.end()); }

/* Walks the record and checks the area's invariants; answers the attributes. */
std::vector<Attr> check_area(const EditVolume &ev, const Bytes &r)
{
    std::vector<Attr> out;
    int rc;
    // A positive rc is the offset of an attribute, 0 means the end marker was reached, and a
    // negative value is an error. rc is declared outside the loop so that the check after it can
    // tell a normal end from a malformed area.
    for (rc = ntfs_rec_attr_first(ev.vol, r.data()); rc > 0; rc = ntfs_rec_attr_next(ev.vol, r.data(), rc)) {
        const uint8_t *a = r.data() + rc;
        const uint16_t *n = ntfs_attr_name_of(a);
        out.push_back({le32(a), std::u16string(n, n + a[9]), le16(a + 14), static_cast<uint32_t>(rc)});
    }
    EXPECT_EQ(rc, 0) << "the walk must end at the end marker";
    uint32_t used = le32(r.data() + 24);
    // With no attributes the area ends where the first one would start, read from offset 20 of the
    // record; otherwise it ends at the last attribute's offset plus its length. An empty 1024-byte
    // record gives 56, hence 64 bytes in use.
    uint32_t end = out.empty() ? le16(r.data() + 20) : out.back().offset + le32(r.data() + out.back().offset + 4);
    EXPECT_EQ(used, end + 8) << "bytes in use end 8 bytes after the last attribute";
    EXPECT_EQ(le32(r.data() + end), NTFS_AT_END);
    for (uint32_t i = used; i < r.size(); i++)
        if (r[i] != 0) {
            // One report is enough: the loop stops at the first stray byte, so a long unwiped tail
            // does not flood the output.
            ADD_FAILURE() << "byte " << i << " beyond bytes in use is not zero";
            break;
        }
    for (size_t i = 1; i < out.size(); i++) {
        const Attr &p = out[i - 1], &c = out[i];
        // Equality is allowed, because unnamed attributes of one type may repeat and names such as
        // "B" and "b" collate as equal. Type decides first, and names count just between
        // attributes of the same type.
        bool sorted = p.type < c.type ||
                      (p.type == c.type && ntfs_name_cmp(ev.vol, reinterpret_cast<const uint16_t *>(p.name.data()),
                                                         p.name.size(), c.name.data(), c.name.size()) <= 0);
        EXPECT_TRUE(sorted) << "attribute " << i << " out of order";
    }
    return out;
}

// Turns the order into one comparable string of decimal types and names: an unnamed type 16
// followed by a type 128 named "a" gives "16: 128:a ", with a trailing space that expected strings
// must include.
std::string layout(const std::vector<Attr> &attrs)
{
    std::string s;
    for (const Attr &a : attrs)
        s += std::to_string(a.type) + ":" + narrow(a.name) + " ";
    return s;
}

// Inserts and checks the result code in one step; tests of refusals pass the error as `expected`.
// A mismatch is reported but does not stop the test. `at`, when given, receives the offset where
// the attribute was placed.
void insert(const EditVolume &ev, Bytes &r, const Bytes &attr, int expected = 0, uint32_t *at = nullptr)
{
    EXPECT_EQ(ntfs_rec_insert_attr(ev.vol, r.data(), attr.data(), static_cast<uint32_t>(attr.size()), at), expected);
}

/* ---- building ---------------------------------------------------------------- */

TEST(BuildResident, LayoutOfNamedAndUnnamedAttributes)
{
    Bytes value(72);
    for (size_t i = 0; i < value.size(); i++)
        value[i] = static_cast<uint8_t>(i + 1);
    // Filled with a non-zero pattern, so that padding the builder should zero, and bytes it should
    // leave alone, can be told apart from what was there before.
    Bytes out(256, 0xCC);
    const uint16_t name[3] = {'a', 'b', 'c'};
    // The 3-unit name ends at 24 + 6 = 30 and is padded to 32, where the value starts; 32 + 72 =
    // 104 is already a multiple of 8.
    EXPECT_EQ(ntfs_build_resident(out.data(), NTFS_AT_FILE_NAME, name, 3, value.data(), 72, 1), 104u);
    EXPECT_EQ(le32(out.data()), NTFS_AT_FILE_NAME);
    EXPECT_EQ(le32(out.data() + 4), 104u);
    EXPECT_EQ(out[8], 0);
    EXPECT_EQ(out[9], 3);
    EXPECT_EQ(le16(out.data() + 10), 24);
    EXPECT_EQ(le16(out.data() + 12), 0);
    EXPECT_EQ(le16(out.data() + 14), 0);
    EXPECT_EQ(le32(out.data() + 16), 72u);
    EXPECT_EQ(le16(out.data() + 20), 32);
    EXPECT_EQ(out[22], 1);
    EXPECT_EQ(out[23], 0);
    EXPECT_EQ(std::memcmp(out.data() + 24, name, 6), 0);
    EXPECT_EQ(le16(out.data() + 30), 0) << "padding after the name";
    EXPECT_EQ(std::memcmp(out.data() + 32, value.data(), 72), 0);
    EXPECT_EQ(out[104], 0xCC) << "nothing beyond the attribute is written";

    // An unnamed attribute has its value right after the 24-byte header: 24 + 5 = 29, rounded up
    // to 32.
    EXPECT_EQ(ntfs_build_resident(out.data(), NTFS_AT_DATA, nullptr, 0, "hello", 5, 0), 32u);
    EXPECT_EQ(le16(out.data() + 20), 24);
    EXPECT_EQ(out[22], 0);
    EXPECT_EQ(std::memcmp(out.data() + 24, "hello\0\0\0", 8), 0) << "value padded with zeros";
    /* No value: a zeroed value of that length. */
    std::memset(out.data(), 0xCC, out.size());
    // 24 + 9 = 33 rounds up to 40, so the loop below covers both the 9 value bytes and the 7 bytes
    // of padding.
    EXPECT_EQ(ntfs_build_resident(out.data(), NTFS_AT_DATA, nullptr, 0, nullptr, 9, 0), 40u);
    for (int i = 24; i < 40; i++)
        EXPECT_EQ(out[i], 0) << i;
}

/* ---- finding ----------------------------------------------------------------- */

TEST(RecordFind, TypeAndExactNameWithoutCaseFolding)
{
    EditVolume ev;
    Bytes r = fresh_record();
    insert(ev, r, resident(NTFS_AT_STANDARD_INFORMATION, u"", std::string(48, 's')));
    insert(ev, r, resident(NTFS_AT_DATA, u"", "unnamed"));
    // "Big" and "big" collate as equal, so they end up side by side in insertion order, and a
    // search for "big" has to step past "Big" instead of stopping at the first name that folds the
    // same.
    insert(ev, r, resident(NTFS_AT_DATA, u"Big", "B"));
    insert(ev, r, resident(NTFS_AT_DATA, u"big", "b"));
    std::vector<Attr> attrs = check_area(ev, r);
    ASSERT_EQ(attrs.size(), 4u);
    // Answers the attribute's offset, 0 when there is none, or a negative error. An empty name is
    // passed as a null pointer to ask for the unnamed attribute.
    auto find = [&](uint32_t type, const std::u16string &name) {
        return ntfs_rec_find(ev.vol, r.data(), type, name.empty() ? nullptr : reinterpret_cast<const uint16_t *>(name.data()),
                             static_cast<uint32_t>(name.size()));
    };
    // Takes the offset as it comes from find, so the attribute must exist; an offset of 0 would
    // read the record header as an attribute.
    auto value_of = [&](int off) { return std::string(reinterpret_cast<const char *>(ntfs_attr_value_of(r.data() + off)), ntfs_attr_value_length_of(r.data() + off)); };
    ASSERT_GT(find(NTFS_AT_DATA, u""), 0);
    EXPECT_EQ(value_of(find(NTFS_AT_DATA, u"")), "unnamed");
    EXPECT_EQ(value_of(find(NTFS_AT_DATA, u"big")), "b");
    EXPECT_EQ(value_of(find(NTFS_AT_DATA, u"Big")), "B");
    // Folded, this equals both stored names, and still nothing is found: sorting uses the case
    // table, lookup compares exact units.
    EXPECT_EQ(find(NTFS_AT_DATA, u"BIG"), 0);
    // A prefix of a stored name is no match either; the lengths must agree.
    EXPECT_EQ(find(NTFS_AT_DATA, u"bi"), 0);
    EXPECT_EQ(find(NTFS_AT_FILE_NAME, u""), 0);
    /* A name length with no name counts as unnamed. */
    EXPECT_EQ(ntfs_rec_find(ev.vol, r.data(), NTFS_AT_DATA, nullptr, 3), find(NTFS_AT_DATA, u""));
    EXPECT_EQ(ntfs_rec_has_attr_list(ev.vol, r.data()), 0);
    insert(ev, r, resident(NTFS_AT_ATTRIBUTE_LIST, u"", std::string(32, 'l')));
    EXPECT_EQ(ntfs_rec_has_attr_list(ev.vol, r.data()), 1);
    /* A malformed attribute before the one looked for. */
    put32(r.data() + find(NTFS_AT_DATA, u"") + 4, 12);
    // The unnamed $DATA now claims 12 bytes, less than its own header. The walk meets it before
    // reaching "big", so the answer is an error and not 0, which would wrongly say that the name
    // is absent.
    EXPECT_EQ(find(NTFS_AT_DATA, u"big"), NTFS_EIO);
    // The attribute list (type 32) sorts ahead of the damaged $DATA (type 128), so it is found
    // before the walk gets to the damage.
    EXPECT_EQ(ntfs_rec_has_attr_list(ev.vol, r.data()), 1);
}

/* ---- inserting --------------------------------------------------------------- */

TEST(RecordInsert, SortedPlaceByTypeThenCollatedName)
{
    EditVolume ev;
    Bytes r = fresh_record();
    uint32_t at = 0;
    /* An empty area: the first attribute goes to the first-attribute offset. */
    insert(ev, r, resident(NTFS_AT_DATA, u"a", "1"), 0, &at);
    // Here and after the $STANDARD_INFORMATION insert the answer is 56: the lower type takes over
    // the first place and the attributes already present move up.
    EXPECT_EQ(at, 56u);
    insert(ev, r, resident(NTFS_AT_DATA, u"C", "2"));
    insert(ev, r, resident(NTFS_AT_DATA, u"B", "3"));
    insert(ev, r, resident(NTFS_AT_STANDARD_INFORMATION, u"", std::string(72, 0)), 0, &at);
    EXPECT_EQ(at, 56u);
    insert(ev, r, resident(NTFS_AT_INDEX_ROOT, u"$I30", "r"));
    insert(ev, r, resident(NTFS_AT_FILE_NAME, u"", std::string(80, 'n')));
    insert(ev, r, resident(NTFS_AT_DATA, u"", "unnamed 1"));
    insert(ev, r, resident(NTFS_AT_DATA, u"", "unnamed 2"));
    insert(ev, r, resident(NTFS_AT_DATA, u"b", "4")); /* equal to "B" under $UpCase: after it */
    std::vector<Attr> attrs = check_area(ev, r);
    // Insertion order was a, C, B, 16, $I30, 48, two unnamed and b. Unnamed attributes come before
    // named ones of their type, and $I30 stays last because 144 is greater than 128.
    EXPECT_EQ(layout(attrs), "16: 48: 128: 128: 128:a 128:B 128:b 128:C 144:$I30 ");
    /* Among equals the newer goes last. */
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(ntfs_attr_value_of(r.data() + attrs[2].offset)), 9), "unnamed 1");
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(ntfs_attr_value_of(r.data() + attrs[3].offset)), 9), "unnamed 2");
    /* Instance numbers come from the record in insertion order. */
    EXPECT_EQ(attrs[4].instance, 0);  /* a */
    EXPECT_EQ(attrs[7].instance, 1);  /* C */
    EXPECT_EQ(attrs[8].instance, 4);  /* $I30 */
    EXPECT_EQ(attrs[5].instance, 2);  /* B */
    EXPECT_EQ(attrs[0].instance, 3);  /* $STANDARD_INFORMATION */
    EXPECT_EQ(attrs[6].instance, 8);  /* b */
    // Nine inserts used numbers 0 to 8, and the record's counter at offset 40 holds the next one.
    EXPECT_EQ(le16(r.data() + 40), 9);
}

TEST(RecordInsert, InstanceNumbersWrapInSixteenBits)
{
    EditVolume ev;
    Bytes r = fresh_record();
    // Sets the record's next-instance counter to its highest value; the insert must hand out
    // 0xFFFF itself and then wrap the counter to 0.
    put16(r.data() + 40, 0xFFFF);
    insert(ev, r, resident(NTFS_AT_DATA, u"", "x"));
    EXPECT_EQ(le16(r.data() + 56 + 14), 0xFFFF);
    EXPECT_EQ(le16(r.data() + 40), 0);
}

TEST(RecordInsert, FillingTheLastByteAndRefusals)
{
    for (uint32_t size : {1024u, 4096u}) {
        SCOPED_TRACE(size);
        EditVolume ev(size);
        Bytes r = fresh_record(size);
        insert(ev, r, resident(NTFS_AT_STANDARD_INFORMATION, u"", std::string(72, 1)));
        uint32_t free_space = ntfs_rec_free_space(ev.vol, r.data());
        // For the 1024-byte record, $STANDARD_INFORMATION takes 24 + 72 = 96 bytes, so 160 are in
        // use and 864 are free. The 8-byte end is already counted as used, so an attribute may
        // take the full 864.
        EXPECT_EQ(free_space, size - le32(r.data() + 24));
        /* One byte too many (8, as lengths are multiples of 8): refused, nothing changed. */
        Bytes big = resident(NTFS_AT_DATA, u"", std::string(free_space + 8 - 24, 'x'));
        ASSERT_EQ(big.size(), free_space + 8);
        Bytes before = r;
        // Overwrites the remembered out-of-space location, so that the check after the refusal
        // proves this insert recorded a new one. That check compares the file name alone and
        // leaves the position within the file open.
        ntfs_nospc_at("reset", 0);
        insert(ev, r, big, NTFS_ENOSPC);
        EXPECT_TRUE(r == before);
        EXPECT_EQ(std::string(ntfs_last_nospc()).rfind("ntfs_record.cpp:", 0), 0u) << ntfs_last_nospc();
        /* A length that is not a multiple of 8. */
        Bytes odd = resident(NTFS_AT_DATA, u"", "x");
        // The attribute really is 32 bytes long; the length passed in, 30, is what gets refused.
        EXPECT_EQ(ntfs_rec_insert_attr(ev.vol, r.data(), odd.data(), 30, nullptr), NTFS_EINVAL);
        EXPECT_TRUE(r == before);
        /* Exactly the free space fits and leaves none. */
        Bytes exact = resident(NTFS_AT_DATA, u"", std::string(free_space - 24, 'y'));
        insert(ev, r, exact);
        EXPECT_EQ(ntfs_rec_free_space(ev.vol, r.data()), 0u);
        EXPECT_EQ(le32(r.data() + 24), size);
        check_area(ev, r);
        /* Nothing more fits, not even the smallest attribute. */
        before = r;
        // Even an empty unnamed attribute needs its 24-byte header, and no bytes are left.
        insert(ev, r, resident(NTFS_AT_FILE_NAME, u"", ""), NTFS_ENOSPC);
        EXPECT_TRUE(r == before);
    }
}

TEST(RecordInsert, MalformedAreaIsRefused)
{
    EditVolume ev;
    Bytes r = fresh_record();
    insert(ev, r, resident(NTFS_AT_STANDARD_INFORMATION, u"", std::string(72, 1)));
    // With length 0 a walk would stay on the same attribute for good, so the insert has to give up
    // before it moves anything.
    put32(r.data() + 56 + 4, 0); /* an attribute of length 0 */
    Bytes before = r;
    insert(ev, r, resident(NTFS_AT_DATA, u"", "x"), NTFS_EIO);
    EXPECT_TRUE(r == before);
    // Free space follows from the bytes-in-use field, so the damaged attribute does not affect it:
    // 1024 - 160 = 864.
    EXPECT_EQ(ntfs_rec_free_space(ev.vol, r.data()), 1024u - le32(r.data() + 24));
    put32(r.data() + 24, 5000);
    // Bytes in use beyond the record size give 0; a plain unsigned subtraction would wrap to a
    // huge amount of room.
    EXPECT_EQ(ntfs_rec_free_space(ev.vol, r.data()), 0u);
}

/* ---- resizing, removing, replacing values ------------------------------------- */

TEST(RecordResize, GrowAndShrinkKeepTheAreaPacked)
{
    EditVolume ev;
    Bytes r = fresh_record();
    insert(ev, r, resident(NTFS_AT_STANDARD_INFORMATION, u"", std::string(72, 1)));
    insert(ev, r, resident(NTFS_AT_FILE_NAME, u"", std::string(74, 2)));
    insert(ev, r, resident(NTFS_AT_DATA, u"", std::string(100, 3)));
    std::vector<Attr> attrs = check_area(ev, r);
    // $FILE_NAME is the one resized, since it has a neighbour after it that must move. Its own
    // offset (152) stays valid through the test because nothing before it changes.
    uint32_t fn = attrs[1].offset;
    uint32_t fn_len = le32(r.data() + fn + 4);
    // A copy of the whole $DATA attribute, 128 bytes with header and padding, to compare with
    // after each move.
    Bytes data_attr(r.begin() + attrs[2].offset, r.begin() + attrs[2].offset + le32(r.data() + attrs[2].offset + 4));

    // $FILE_NAME grows from 104 to 120 bytes, so $DATA moves from 256 to 272 and bytes in use go
    // from 392 to 408.
    ASSERT_EQ(ntfs_rec_resize_attr(ev.vol, r.data(), fn, fn_len + 16), 0);
    attrs = check_area(ev, r);
    EXPECT_EQ(le32(r.data() + fn + 4), fn_len + 16);
    for (uint32_t i = fn_len; i < fn_len + 16; i++)
        EXPECT_EQ(r[fn + i], 0) << "new bytes inside the attribute are zero";
    EXPECT_EQ(std::memcmp(r.data() + attrs[2].offset, data_attr.data(), data_attr.size()), 0) << "the next attribute moved intact";

    uint32_t used = le32(r.data() + 24);
    // Down to 112 bytes: $DATA moves back to 264 and bytes in use drop to 400. Bytes 400 to 407,
    // where the old end marker stood, must be wiped, or stale data would lie beyond the area.
    ASSERT_EQ(ntfs_rec_resize_attr(ev.vol, r.data(), fn, fn_len + 8), 0);
    EXPECT_EQ(le32(r.data() + 24), used - 8);
    attrs = check_area(ev, r);
    EXPECT_EQ(std::memcmp(r.data() + attrs[2].offset, data_attr.data(), data_attr.size()), 0);
    /* The 8 bytes freed at the end are zero, right after the end marker. */
    for (uint32_t i = used - 8; i < used; i++)
        EXPECT_EQ(r[i], 0);

    Bytes before = r;
    // 104 + 12 = 116 is not a multiple of 8 and would leave the next attribute misaligned.
    EXPECT_EQ(ntfs_rec_resize_attr(ev.vol, r.data(), fn, fn_len + 12), NTFS_EINVAL);
    EXPECT_TRUE(r == before);
    uint32_t room = ntfs_rec_free_space(ev.vol, r.data());
    // The attribute has 112 bytes and 624 are free, so 736 is the largest length that fits. This
    // asks for 744 and is refused; the resize to 736 below leaves no room.
    EXPECT_EQ(ntfs_rec_resize_attr(ev.vol, r.data(), fn, fn_len + 8 + room + 8), NTFS_ENOSPC);
    EXPECT_TRUE(r == before);
    ASSERT_EQ(ntfs_rec_resize_attr(ev.vol, r.data(), fn, fn_len + 8 + room), 0);
    EXPECT_EQ(ntfs_rec_free_space(ev.vol, r.data()), 0u);
    check_area(ev, r);
}

TEST(RecordRemove, LaterAttributesMoveDownAndTheTailIsZeroed)
{
    EditVolume ev;
    Bytes r = fresh_record();
    insert(ev, r, resident(NTFS_AT_STANDARD_INFORMATION, u"", std::string(72, 1)));
    insert(ev, r, resident(NTFS_AT_FILE_NAME, u"", std::string(74, 2)));
    insert(ev, r, resident(NTFS_AT_DATA, u"", std::string(100, 3)));
    std::vector<Attr> attrs = check_area(ev, r);
    uint32_t fn_len = le32(r.data() + attrs[1].offset + 4);
    uint32_t used = le32(r.data() + 24);
    // From the start of $DATA up to the end marker, which takes the last 8 bytes in use.
    Bytes data_attr(r.begin() + attrs[2].offset, r.begin() + used - 8);
    ntfs_rec_remove_attr(ev.vol, r.data(), attrs[1].offset);
    // Exactly the removed attribute's 104 bytes go: 392 becomes 288, and $DATA slides from 256
    // down to 152.
    EXPECT_EQ(le32(r.data() + 24), used - fn_len);
    attrs = check_area(ev, r);
    ASSERT_EQ(layout(attrs), "16: 128: ");
    EXPECT_EQ(std::memcmp(r.data() + attrs[1].offset, data_attr.data(), data_attr.size()), 0);
    // The last attribute goes first, so the offset noted for the other one still holds without
    // another walk.
    ntfs_rec_remove_attr(ev.vol, r.data(), attrs[1].offset);
    ntfs_rec_remove_attr(ev.vol, r.data(), attrs[0].offset);
    EXPECT_EQ(check_area(ev, r).size(), 0u);
    // Back to the state of a fresh record: first-attribute offset 56 plus the 8-byte end.
    EXPECT_EQ(le32(r.data() + 24), 64u);
}

TEST(RecordSetValue, GrowShrinkAndZeroFill)
{
    EditVolume ev;
    Bytes r = fresh_record();
    insert(ev, r, resident(NTFS_AT_STANDARD_INFORMATION, u"", std::string(72, 1)));
    insert(ev, r, resident(NTFS_AT_DATA, u"nm", "abc"));
    insert(ev, r, resident(NTFS_AT_INDEX_ROOT, u"$I30", std::string(48, 4)));
    // Looked up anew at each use, so no caller holds an offset across an edit. $I30 behind it is
    // there to be pushed back and forth as the value changes size.
    auto data_off = [&]() { return static_cast<uint32_t>(ntfs_rec_find(ev.vol, r.data(), NTFS_AT_DATA, reinterpret_cast<const uint16_t *>(u"nm"), 2)); };
    auto value = [&]() {
        const uint8_t *a = r.data() + data_off();
        return std::string(reinterpret_cast<const char *>(ntfs_attr_value_of(a)), ntfs_attr_value_length_of(a));
    };
    uint32_t value_offset = le16(r.data() + data_off() + 20);
    // The 2-unit name ends at 28 and is padded to 32. Changing the value must leave this offset
    // alone.
    EXPECT_EQ(value_offset, 32u);

    std::string longer(45, 'L');
    ASSERT_EQ(ntfs_rec_set_value(ev.vol, r.data(), data_off(), longer.data(), 45), 0);
    EXPECT_EQ(value(), longer);
    // 32 + 45 = 77 rounds up to 80, so the attribute doubles from 40 bytes and $I30 moves up by
    // 40.
    EXPECT_EQ(le32(r.data() + data_off() + 4), (value_offset + 45 + 7) & ~7u);
    EXPECT_EQ(r[data_off() + value_offset + 45], 0) << "padding after the value is zero";
    check_area(ev, r);

    ASSERT_EQ(ntfs_rec_set_value(ev.vol, r.data(), data_off(), "xy", 2), 0);
    EXPECT_EQ(value(), "xy");
    // 32 + 2 = 34 rounds up to 40. The six bytes after "xy" held parts of the longer value and
    // must be cleared.
    EXPECT_EQ(le32(r.data() + data_off() + 4), 40u);
    for (uint32_t i = 2; i < 8; i++)
        EXPECT_EQ(r[data_off() + value_offset + i], 0);
    check_area(ev, r);

    /* No value: the value grows with zeros and keeps its old bytes. */
    ASSERT_EQ(ntfs_rec_set_value(ev.vol, r.data(), data_off(), nullptr, 20), 0);
    // The attribute grows to 56 bytes (32 + 20 = 52, rounded up), and the added 18 bytes read as
    // zeros.
    EXPECT_EQ(value(), std::string("xy") + std::string(18, '\0'));
    check_area(ev, r);
    ASSERT_EQ(ntfs_rec_set_value(ev.vol, r.data(), data_off(), nullptr, 1), 0);
    EXPECT_EQ(value(), "x");
    // Shrinking without new data keeps the first byte and clears the 'y' that has now become
    // padding.
    EXPECT_EQ(r[data_off() + value_offset + 1], 0);
    check_area(ev, r);

    /* Too big for the record: refused, unchanged. */
    Bytes before = r;
    std::string huge(1024, 'H');
    EXPECT_EQ(ntfs_rec_set_value(ev.vol, r.data(), data_off(), huge.data(), 1024), NTFS_ENOSPC);
    EXPECT_TRUE(r == before);
    uint32_t room = ntfs_rec_free_space(ev.vol, r.data());
    // The attribute is 40 bytes long with an 8-byte value slot and 744 bytes are free, so 752
    // value bytes fit exactly (32 + 752 = 784 = 40 + 744). One more byte rounds up to 792 and is
    // refused.
    EXPECT_EQ(ntfs_rec_set_value(ev.vol, r.data(), data_off(), huge.data(), 8 + room + 1), NTFS_ENOSPC);
    EXPECT_TRUE(r == before);
    ASSERT_EQ(ntfs_rec_set_value(ev.vol, r.data(), data_off(), huge.data(), 8 + room), 0);
    EXPECT_EQ(ntfs_rec_free_space(ev.vol, r.data()), 0u);
    check_area(ev, r);
}

/* ---- stamping times -------------------------------------------------------- */

TEST(SiTouch, OnlyTheChosenTimesChangeAndTheRecordTurnsDirty)
{
    EditVolume ev;
    // `which` is a bit mask: 4 picks the access time, 3 covers modification and change together,
    // and the flags say which of them should move.
    struct Case {
        uint32_t which;
        bool modification, change, access;
    };
    const Case cases[] = {
        {3, true, true, false}, {4, false, false, true}, {0, false, false, false}, {7, true, true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.which);
        ntfs_cache_entry *e = nullptr;
        // The block number differs in each case, so no case gets an entry that an earlier one has
        // already made dirty.
        ASSERT_EQ(ntfs_cache_insert(ev.vol, -1, 30 + c.which, 1024, &e), 0);
        Bytes r = fresh_record();
        // 48 bytes: four 8-byte times and 16 bytes after them. The times start as 1000 to 1003,
        // far below the current time, so a stamped one is easy to tell from an old one.
        std::string si(48, '\0');
        for (int i = 0; i < 4; i++)
            put64(si.data() + 8 * i, 1000 + i);
        insert(ev, r, resident(NTFS_AT_STANDARD_INFORMATION, u"", si));
        std::memcpy(e->data, r.data(), 1024);
        // Taken before the call, so a stamped time is equal or later, even if the clock did not
        // tick in between.
        uint64_t before = ntfs_time_now();
        ntfs_si_touch(ev.vol, e, c.which);
        const uint8_t *v = ntfs_attr_value_of(e->data + 56);
        EXPECT_EQ(le64(v + 0), 1000u) << "creation never changes";
        // Compares "was stamped" with the expectation, so a time that moved without being asked
        // for fails as well as one that did not move.
        EXPECT_EQ(le64(v + 8) >= before, c.modification);
        EXPECT_EQ(le64(v + 16) >= before, c.change);
        EXPECT_EQ(le64(v + 24) >= before, c.access);
        // Holds for mask 0 too: the entry turns dirty although no time has changed.
        EXPECT_EQ(e->dirty, 1u);
        // 56 is the attribute, 24 its header and 32 the four times, which leaves the last 16 bytes
        // of the value.
        EXPECT_EQ(std::memcmp(e->data + 56 + 24 + 32, si.data() + 32, 16), 0) << "bytes past the times untouched";
        ntfs_cache_put(ev.vol, e);
    }
}

TEST(SiTouch, WithoutAUsableStandardInformationNothingHappens)
{
    EditVolume ev;
    // Three records without a usable attribute: none present, one with a 24-byte value that is too
    // short for four 8-byte times, and one that has a name, while the lookup wants the unnamed
    // one.
    const std::vector<std::function<Bytes()>> records = {
        [] { return fresh_record(); },
        [] {
            Bytes r = fresh_record();
            Bytes a = resident(NTFS_AT_STANDARD_INFORMATION, u"", std::string(24, 1));
            // Placed by hand at the first-attribute offset, followed by the end marker and the new
            // bytes-in-use count. 24 + 24 = 48 bytes put the marker at 104 and bytes in use at
            // 112.
            std::memcpy(r.data() + 56, a.data(), a.size());
            put32(r.data() + 56 + a.size(), NTFS_AT_END);
            put32(r.data() + 24, static_cast<uint32_t>(56 + a.size() + 8));
            return r;
        },
        [] {
            Bytes r = fresh_record();
            Bytes a = resident(NTFS_AT_STANDARD_INFORMATION, u"x", std::string(48, 1));
            // The one-unit name pushes the value to offset 32, so the attribute has 80 bytes, the
            // marker sits at 136 and bytes in use are 144.
            std::memcpy(r.data() + 56, a.data(), a.size());
            put32(r.data() + 56 + a.size(), NTFS_AT_END);
            put32(r.data() + 24, static_cast<uint32_t>(56 + a.size() + 8));
            return r;
        },
    };
    uint64_t block = 100;
    for (const auto &make : records) {
        ntfs_cache_entry *e = nullptr;
        ASSERT_EQ(ntfs_cache_insert(ev.vol, -1, block++, 1024, &e), 0);
        Bytes r = make();
        std::memcpy(e->data, r.data(), 1024);
        ntfs_si_touch(ev.vol, e, 7);
        EXPECT_EQ(std::memcmp(e->data, r.data(), 1024), 0);
        // Unlike a successful touch with mask 0, a record without the attribute stays clean, so it
        // is not marked for writing.
        EXPECT_EQ(e->dirty, 0u);
        ntfs_cache_put(ev.vol, e);
    }
}

/* ---- edits on records from a real volume -------------------------------------- */

TEST(RecordEdits, RealRecordsStayReadableByTheOtherTools)
{
    NEED_NTFS_TOOLS();
    std::string path = readtest::mkntfs_image(readtest::small_options());
    ASSERT_FALSE(path.empty());
    Bytes disk = readtest::image_bytes(path);
    readtest::MftMap map;
    {
        MemDevice m(disk);
        ASSERT_TRUE(map.load(m.dev()));
    }
    // Uses the record size found on the volume. The ASCII case table is enough here, since the
    // only name to be sorted is "extra".
    EditVolume ev(map.record_size);
    /* $AttrDef (record 4) gets a named stream in its sorted place; ntfsinfo
     * and ntfscat must read the record as edited. */
    ASSERT_TRUE(map.edit(disk, 4, [&](uint8_t *r) {
        // Edits a copy, because the helpers work on Bytes. A failed ASSERT inside the lambda
        // leaves just the lambda, and then the copy back is skipped and the image keeps its old
        // record.
        Bytes rec(r, r + map.record_size);
        insert(ev, rec, resident(NTFS_AT_DATA, u"extra", "stream value"));
        std::vector<Attr> attrs = check_area(ev, rec);
        // The stream goes behind the unnamed $DATA and becomes the fifth attribute, which is why
        // entry 4 of the tool's list is checked below.
        ASSERT_EQ(layout(attrs), "16: 48: 80: 128: 128:extra ");
        std::memcpy(r, rec.data(), rec.size());
    }));
    std::string edited = readtest::scratch().file("record-edits.img");
    ASSERT_TRUE(readtest::write_file(edited, std::string(disk.begin(), disk.end())));
    std::vector<std::pair<uint32_t, std::string>> attrs;
    ASSERT_TRUE(oracle_record_attrs(edited, 4, &attrs));
    ASSERT_EQ(attrs.size(), 5u);
    EXPECT_EQ(attrs[4].first, NTFS_AT_DATA);
    EXPECT_EQ(attrs[4].second, "extra");
    std::string value;
    ASSERT_TRUE(oracle_cat(edited, "/$AttrDef", &value, "extra"));
    EXPECT_EQ(value, "stream value");
}

} // namespace
