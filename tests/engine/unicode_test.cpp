/*
 * Text and time conversions: UTF-8 <-> UTF-16, name collation, NTFS times.
 * The C library's iconv serves as an independent converter for random text.
 */
#include "ntfs_internal.h"

#include <gtest/gtest.h>

#include <iconv.h>

#include <climits>
#include <cstdlib>
#include <ctime>
#include <random>
#include <string>
#include <vector>

namespace {

// Conversion failures come back as an empty vector, the same as an empty name, so callers must
// look at *result to tell them apart. The input goes through c_str(), so text after an embedded
// NUL is not converted.
std::vector<uint16_t> to_utf16(const std::string &s, int *result, size_t capacity = 1024)
{
    std::vector<uint16_t> out(capacity + 1, 0xEEEE);
    *result = ntfs_utf8_to_utf16(s.c_str(), out.data(), capacity);
    out.resize(*result > 0 ? (size_t)*result : 0);
    return out;
}

// Here capacity is in bytes and includes the terminator. A negative result yields an empty string
// with the code left in *result; on success the NUL must sit right after the counted bytes.
std::string to_utf8(const std::vector<uint16_t> &units, int *result, size_t capacity = 4096)
{
    // The 'Z' fill makes a missing terminator visible: in a zeroed buffer the NUL check below
    // would pass even if the converter wrote none.
    std::vector<char> out(capacity + 1, 'Z');
    *result = ntfs_utf16le_to_utf8(units.data(), units.size(), out.data(), capacity);
    if (*result < 0)
        return {};
    EXPECT_EQ(out[(size_t)*result], '\0');
    return std::string(out.data(), (size_t)*result);
}

/* Converts with iconv; false when iconv refuses. */
bool iconv_convert(const char *to, const char *from, const std::string &in, std::string *out)
{
    // iconv_open takes the target first. Callers name the byte order, as in "UTF-16LE", because
    // plain "UTF-16" may prepend a byte order mark and spoil the byte comparison.
    iconv_t cd = iconv_open(to, from);
    if (cd == (iconv_t)-1)
        return false;
    // Four output bytes per input byte covers the pairs used here: ASCII to UTF-16LE only doubles,
    // and UTF-32LE to UTF-8 never grows. Running out of room therefore cannot pass for a refusal.
    std::string buffer(in.size() * 4 + 16, '\0');
    char *src = const_cast<char *>(in.data());
    size_t src_left = in.size();
    char *dst = buffer.data();
    size_t dst_left = buffer.size();
    size_t r = iconv(cd, &src, &src_left, &dst, &dst_left);
    iconv_close(cd);
    if (r == (size_t)-1 || src_left != 0)
        return false;
    // dst_left is the unused tail. For "a" to UTF-16LE the buffer starts at 20 bytes, 18 stay
    // free, and 2 are kept.
    buffer.resize(buffer.size() - dst_left);
    *out = buffer;
    return true;
}

/* ---- UTF-8 to UTF-16 -------------------------------------------------- */

TEST(Utf8ToUtf16, EncodesEachSequenceLength)
{
    // Rows sit on both sides of each length change: 0x7F/0x80, 0x7FF/0x800 and 0xFFFF/0x10000. For
    // a pair, U+1F600 minus 0x10000 is 0xF600; its top ten bits, 0x3D, give 0xD83D and its low
    // ten, 0x200, give 0xDE00.
    struct Case {
        const char *utf8;
        std::vector<uint16_t> units;
    } cases[] = {
        {"", {}},
        {"a", {0x61}},
        {"\x7F", {0x7F}},
        {"\xC2\x80", {0x80}},
        {"\xC3\xA9t\xC3\xA9", {0xE9, 0x74, 0xE9}},
        {"\xDF\xBF", {0x7FF}},
        {"\xE0\xA0\x80", {0x800}},
        {"\xE4\xB8\xAD\xE6\x96\x87", {0x4E2D, 0x6587}},
        {"\xED\x9F\xBF", {0xD7FF}},  /* just below the surrogates */
        {"\xEE\x80\x80", {0xE000}},  /* just above them */
        {"\xEF\xBF\xBF", {0xFFFF}},
        {"\xF0\x90\x80\x80", {0xD800, 0xDC00}},
        {"\xF0\x9F\x98\x80", {0xD83D, 0xDE00}},
        {"\xF4\x8F\xBF\xBF", {0xDBFF, 0xDFFF}},
        {"x\xF0\x9F\x98\x80y", {0x78, 0xD83D, 0xDE00, 0x79}},
    };
    for (const Case &c : cases) {
        int r;
        std::vector<uint16_t> got = to_utf16(c.utf8, &r);
        // The count is checked apart from the units because an error also leaves the vector empty,
        // which would satisfy the "" row.
        EXPECT_EQ(r, (int)c.units.size()) << c.utf8;
        EXPECT_EQ(got, c.units) << c.utf8;
    }
}

TEST(Utf8ToUtf16, RejectsMalformedInput)
{
    // Some second bytes are in the 0x80-0xBF range yet still wrong for their lead: E0 needs at
    // least A0, F0 at least 90, ED at most 9F and F4 at most 8F. E0 9F BF, for instance, would
    // decode to 0x7FF, which already has a two-byte form.
    const char *cases[] = {
        "\x80",                 /* continuation without a lead */
        "a\xBF",
        "\xC0\x80",             /* overlong lead bytes */
        "\xC1\xBF",
        "\xC2",                 /* cut short by the NUL */
        "\xC2\x41",             /* continuation out of range */
        "\xC2\xC0",
        "\xE0\x80\x80",         /* overlong three-byte forms */
        "\xE0\x9F\xBF",
        "\xE2\x82",             /* cut short */
        "\xE2\x28\xA1",
        "\xED\xA0\x80",         /* encoded surrogates */
        "\xED\xBF\xBF",
        "\xF0\x8F\xBF\xBF",     /* overlong four-byte form */
        "\xF0\x9F\x98",         /* cut short */
        "\xF4\x90\x80\x80",     /* above U+10FFFF */
        "\xF5\x80\x80\x80",
        "\xF7\xBF\xBF\xBF",
        "\xF8\x88\x80\x80\x80", /* five-byte lead */
        "\xFC\x84\x80\x80\x80\x80",
        "\xFE",
        "\xFF",
        "ok\xE9",               /* Latin-1, not UTF-8 */
    };
    for (const char *c : cases) {
        // With 64 units of room no row can run out of space, so NTFS_EILSEQ can only come from the
        // bytes themselves.
        std::vector<uint16_t> out(64);
        EXPECT_EQ(ntfs_utf8_to_utf16(c, out.data(), out.size()), NTFS_EILSEQ) << ::testing::PrintToString(std::string(c));
    }
}

TEST(Utf8ToUtf16, CapacityLimits)
{
    // Capacity counts UTF-16 units with no terminator, so "abc" fits in exactly 3. The opposite
    // direction does reserve room for a NUL.
    struct Case {
        const char *utf8;
        size_t capacity;
        int result;
    } cases[] = {
        {"", 0, 0},
        {"a", 0, NTFS_ENAMETOOLONG},
        {"abc", 3, 3},
        {"abc", 2, NTFS_ENAMETOOLONG},
        {"\xF0\x9F\x98\x80", 1, NTFS_ENAMETOOLONG}, /* a pair never splits */
        {"\xF0\x9F\x98\x80", 2, 2},
        {"a\xF0\x9F\x98\x80", 2, NTFS_ENAMETOOLONG},
        {"a\xF0\x9F\x98\x80", 3, 3},
    };
    for (const Case &c : cases) {
        // Eight marker units follow the capacity the converter is told about, and they must
        // survive failing rows too. What a failed call leaves below the capacity is not checked.
        std::vector<uint16_t> out(c.capacity + 8, 0xEEEE);
        EXPECT_EQ(ntfs_utf8_to_utf16(c.utf8, out.data(), c.capacity), c.result) << c.utf8 << " cap " << c.capacity;
        for (size_t i = c.capacity; i < out.size(); i++)
            EXPECT_EQ(out[i], 0xEEEE) << "wrote past the capacity";
    }
    // An empty name needs no output buffer, so a null pointer with zero capacity must succeed.
    EXPECT_EQ(ntfs_utf8_to_utf16("", nullptr, 0), 0);
}

/* ---- UTF-16LE to UTF-8 ------------------------------------------------ */

TEST(Utf16ToUtf8, EncodesAndReplacesBadUnits)
{
    // Each unpaired surrogate or zero unit becomes one U+FFFD (EF BF BD), so these names do not
    // convert back to the same units. A high surrogate without its low partner consumes only
    // itself: in D800 D800 DC00 the second D800 still pairs up, giving U+10000. Literals are split
    // before letters such as "a" because a hex escape would otherwise swallow them.
    struct Case {
        std::vector<uint16_t> units;
        const char *utf8;
    } cases[] = {
        {{}, ""},
        {{0x41}, "A"},
        {{0x7F}, "\x7F"},
        {{0x80}, "\xC2\x80"},
        {{0x7FF}, "\xDF\xBF"},
        {{0x800}, "\xE0\xA0\x80"},
        {{0xFFFF}, "\xEF\xBF\xBF"},
        {{0xD83D, 0xDE00}, "\xF0\x9F\x98\x80"},
        {{0xDBFF, 0xDFFF}, "\xF4\x8F\xBF\xBF"},
        {{0xD800}, "\xEF\xBF\xBD"},                            /* lone high */
        {{0xDC00}, "\xEF\xBF\xBD"},                            /* lone low */
        {{0xD800, 0x61}, "\xEF\xBF\xBD" "a"},
        {{0xDC00, 0xD800}, "\xEF\xBF\xBD\xEF\xBF\xBD"},        /* wrong order */
        {{0xD800, 0xD800, 0xDC00}, "\xEF\xBF\xBD\xF0\x90\x80\x80"},
        {{0x61, 0x0000, 0x62}, "a\xEF\xBF\xBD" "b"},           /* zero unit */
        {{0x61, 0x7F, 0xE9, 0x62, 0x100, 0x63}, "a\x7F\xC3\xA9" "b\xC4\x80" "c"}, /* plain runs between others */
        {{0x41, 0x42, 0xDC00}, "AB\xEF\xBF\xBD"},
    };
    for (const Case &c : cases) {
        int r;
        std::string got = to_utf8(c.units, &r);
        EXPECT_EQ(r, (int)std::strlen(c.utf8)) << ::testing::PrintToString(c.units);
        EXPECT_EQ(got, c.utf8) << ::testing::PrintToString(c.units);
    }
}

TEST(Utf16ToUtf8, CapacityCountsTheNul)
{
    // When space runs out, the output still holds a terminated prefix of whole characters. For 61
    // 62 E9 the need is 1 + 1 + 2 + 1 = 5 bytes, so at capacity 4 the accented letter is dropped
    // entirely and "ab" remains.
    struct Case {
        std::vector<uint16_t> units;
        size_t capacity;
        int result;
        const char *kept; /* what the output holds afterwards */
    } cases[] = {
        {{}, 0, NTFS_ENAMETOOLONG, nullptr},
        {{}, 1, 0, ""},
        {{0x61, 0x62, 0x63}, 4, 3, "abc"},
        {{0x61, 0x62, 0x63}, 3, NTFS_ENAMETOOLONG, "ab"},
        {{0x61, 0x62, 0x63}, 1, NTFS_ENAMETOOLONG, ""},
        {{0x61, 0x62, 0xE9}, 4, NTFS_ENAMETOOLONG, "ab"},
        {{0x61, 0x62, 0xE9}, 5, 4, "ab\xC3\xA9"},
        {{0x4E2D}, 3, NTFS_ENAMETOOLONG, ""},
        {{0x4E2D}, 4, 3, "\xE4\xB8\xAD"},
        {{0x61, 0xD83D, 0xDE00}, 5, NTFS_ENAMETOOLONG, "a"},
        {{0x61, 0xD83D, 0xDE00}, 6, 5, "a\xF0\x9F\x98\x80"},
    };
    for (const Case &c : cases) {
        std::vector<char> out(c.capacity + 8, 'Z');
        EXPECT_EQ(ntfs_utf16le_to_utf8(c.units.data(), c.units.size(), out.data(), c.capacity), c.result)
            << ::testing::PrintToString(c.units) << " cap " << c.capacity;
        for (size_t i = c.capacity; i < out.size(); i++)
            EXPECT_EQ(out[i], 'Z') << "wrote past the capacity";
        // With capacity 0 nothing may be written, not even a NUL, so there is no string to compare
        // and reading one would run through the 'Z' bytes.
        if (c.kept) {
            EXPECT_STREQ(out.data(), c.kept);
        }
    }
}

TEST(Utf16ToUtf8, ReadsUnalignedUnits)
{
    /* Names inside on-disk keys need not be 2-byte aligned. */
    alignas(4) uint8_t raw[16] = {0};
    // Little-endian bytes of D83D DE00 00E9. The length passed below is 3 units, not 6 bytes; the
    // result of 6 is 4 UTF-8 bytes for the pair plus 2 for E9.
    const uint8_t le[] = {0x3D, 0xD8, 0x00, 0xDE, 0xE9, 0x00};
    std::memcpy(raw + 1, le, sizeof le);
    char out[16];
    ASSERT_EQ(ntfs_utf16le_to_utf8(reinterpret_cast<const uint16_t *>(raw + 1), 3, out, sizeof out), 6);
    EXPECT_STREQ(out, "\xF0\x9F\x98\x80\xC3\xA9");
}

/* ---- round trips ------------------------------------------------------ */

TEST(UnicodeRoundTrip, VariedNames)
{
    // The last name holds "e" followed by a combining accent (CC 81). Output must match byte for
    // byte, so a converter that composed or otherwise normalized characters would fail here.
    const char *names[] = {
        "plain.txt",
        "R\xC3\xA9sum\xC3\xA9 fran\xC3\xA7" "ais \xC3\xBC\xC3\x9F",          /* accents */
        "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE3\x83\x95\xE3\x82\xA1\xE3\x82\xA4\xE3\x83\xAB", /* Japanese */
        "\xED\x95\x9C\xEA\xB8\x80 \xE4\xB8\xAD\xE6\x96\x87",                /* Korean, Chinese */
        "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 \xCE\xB1\xCE\xB2\xCE\xB3", /* Cyrillic, Greek */
        "\xF0\x9F\x98\x80\xF0\x9F\x8E\x89\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD", /* emoji, skin tone */
        "\xF0\xA0\x80\x8B\xF0\xAF\xA0\x80 ext-B",                           /* CJK outside the BMP */
        "mix e\xCC\x81 \xD8\xA7\xD9\x84\xD8\xB9\xD8\xB1\xD8\xA8\xD9\x8A\xD8\xA9 \xF0\x9F\x87\xA8\xF0\x9F\x87\xA6",
    };
    for (const char *name : names) {
        int r16;
        std::vector<uint16_t> units = to_utf16(name, &r16);
        ASSERT_GE(r16, 0) << name;
        std::string expected16;
        ASSERT_TRUE(iconv_convert("UTF-16LE", "UTF-8", name, &expected16));
        // Equal sizes are asserted first, since memcmp below reads expected16.size() bytes from
        // both buffers.
        ASSERT_EQ(expected16.size(), units.size() * 2) << name;
        EXPECT_EQ(std::memcmp(expected16.data(), units.data(), expected16.size()), 0) << name;
        int r8;
        EXPECT_EQ(to_utf8(units, &r8), name);
        EXPECT_EQ(r8, (int)std::strlen(name));
    }
}

TEST(UnicodeRoundTrip, RandomCodePointsAgreeWithIconv)
{
    // A fixed seed gives the same sequence on each run, so a failing round can be reproduced.
    std::mt19937 rng(12345);
    // Picks one of four ranges first, matching UTF-8 lengths of one to four bytes. A plain draw
    // over all code points would be mostly four-byte ones. Zero is left out because to_utf16 stops
    // at a NUL, and surrogates from the third range are drawn again.
    auto random_code_point = [&]() -> uint32_t {
        for (;;) {
            uint32_t cp;
            switch (rng() % 4) {
            case 0: cp = 1 + rng() % 0x7F; break;
            case 1: cp = 0x80 + rng() % (0x800 - 0x80); break;
            case 2: cp = 0x800 + rng() % (0x10000 - 0x800); break;
            default: cp = 0x10000 + rng() % (0x110000 - 0x10000); break;
            }
            if (cp < 0xD800 || cp > 0xDFFF)
                return cp;
        }
    };
    for (int round = 0; round < 200; round++) {
        std::string utf32;
        // Lengths run from 0 to 39, so empty names occur too, and the longest needs at most 78
        // units or 156 bytes, well within the helpers' default capacities.
        size_t length = rng() % 40;
        for (size_t i = 0; i < length; i++) {
            uint32_t cp = random_code_point();
            // Copies the integer's bytes as they lie in memory and labels them UTF-32LE below,
            // which relies on a little-endian host.
            utf32.append(reinterpret_cast<const char *>(&cp), 4);
        }
        std::string utf8, utf16;
        // Both expected encodings come from the same UTF-32 text, so neither depends on the
        // converters under test.
        ASSERT_TRUE(iconv_convert("UTF-8", "UTF-32LE", utf32, &utf8));
        ASSERT_TRUE(iconv_convert("UTF-16LE", "UTF-32LE", utf32, &utf16));

        int r16;
        std::vector<uint16_t> units = to_utf16(utf8, &r16);
        ASSERT_EQ(r16, (int)utf16.size() / 2);
        ASSERT_EQ(std::memcmp(units.data(), utf16.data(), utf16.size()), 0);
        /* Exactly enough room works; one unit less does not. */
        if (r16 > 0) {
            std::vector<uint16_t> tight((size_t)r16);
            EXPECT_EQ(ntfs_utf8_to_utf16(utf8.c_str(), tight.data(), tight.size()), r16);
            EXPECT_EQ(ntfs_utf8_to_utf16(utf8.c_str(), tight.data(), tight.size() - 1), NTFS_ENAMETOOLONG);
        }

        int r8;
        EXPECT_EQ(to_utf8(units, &r8), utf8);
        // The extra byte is for the NUL and also keeps size() - 1 from wrapping: for an empty name
        // the short call gets capacity 0 and must still fail.
        std::vector<char> tight(utf8.size() + 1);
        EXPECT_EQ(ntfs_utf16le_to_utf8(units.data(), units.size(), tight.data(), tight.size()), (int)utf8.size());
        EXPECT_EQ(ntfs_utf16le_to_utf8(units.data(), units.size(), tight.data(), tight.size() - 1), NTFS_ENAMETOOLONG);
    }
}

/* ---- name collation --------------------------------------------------- */

struct UpcaseVolume {
    // A zeroed volume in which only upcase is set, so the comparison under test may depend on no
    // other field. upcase points into table, so both must live as long as the comparisons; vol is
    // owned here and must not be shared by copying.
    ntfs_volume *vol;
    std::vector<uint16_t> table;
    UpcaseVolume()
        : vol(static_cast<ntfs_volume *>(std::calloc(1, sizeof(ntfs_volume)))), table(65536)
    {
        // Starting from the identity mapping gives all 65536 units an entry, so those without a
        // case pair compare as themselves.
        for (uint32_t i = 0; i < 65536; i++)
            table[i] = (uint16_t)i;
        for (uint32_t c = 'a'; c <= 'z'; c++)
            table[c] = (uint16_t)(c - 'a' + 'A');
        table[0xE9] = 0xC9; /* e acute */
        vol->upcase = table.data();
    }
    ~UpcaseVolume() { std::free(vol); }
};

// For names that must be valid; a conversion error fails the calling test rather than quietly
// comparing an empty name.
std::vector<uint16_t> units_of(const char *ascii_or_utf8)
{
    int r;
    std::vector<uint16_t> u = to_utf16(ascii_or_utf8, &r);
    EXPECT_GE(r, 0);
    return u;
}

// Reduces a comparison result to -1, 0 or 1, because only its sign is checked, not its size.
int sign(int v) { return (v > 0) - (v < 0); }

TEST(NameCollation, ComparesThroughUpcase)
{
    UpcaseVolume uv;
    // "abc" against "ABD" is decided at the third unit, 0x43 < 0x44. When one name is a prefix of
    // the other, the shorter sorts first. Read as signed, 0x8000 would be negative and wrongly
    // sort before 0x41.
    struct Case {
        std::vector<uint16_t> a, b;
        int expected;
    } cases[] = {
        {units_of("abc"), units_of("ABD"), -1},
        {units_of("ABD"), units_of("abc"), 1},
        {units_of("ab"), units_of("AB"), 0},
        {units_of("AB"), units_of("ab"), 0},
        {units_of("ab"), units_of("abc"), -1},
        {units_of("abc"), units_of("ab"), 1},
        {units_of(""), units_of(""), 0},
        {units_of(""), units_of("a"), -1},
        /* '_' (0x5F) sorts after 'a' once 'a' maps to 'A' (0x41). */
        {units_of("_"), units_of("a"), 1},
        {units_of("\xC3\xA9t\xC3\xA9"), units_of("\xC3\x89T\xC3\x89"), 0},
        /* Units above 0x7FFF compare as unsigned values. */
        {{0x8000}, {0x0041}, 1},
        {{0xFFFF}, {0x8000}, 1},
        {{0x0041, 0x0042}, {0x0041, 0xFFFF}, -1},
    };
    for (const Case &c : cases) {
        /* The second name is raw little-endian bytes at an odd address. */
        std::vector<uint8_t> raw(c.b.size() * 2 + 1);
        std::memcpy(raw.data() + 1, c.b.data(), c.b.size() * 2);
        // Both lengths are in units, although the second name is passed as bytes.
        int r = ntfs_name_cmp(uv.vol, c.a.data(), c.a.size(), raw.data() + 1, c.b.size());
        EXPECT_EQ(sign(r), c.expected) << ::testing::PrintToString(c.a) << " vs " << ::testing::PrintToString(c.b);
    }
}

/* ---- times ------------------------------------------------------------ */

constexpr uint64_t EPOCH_1970 = 116444736000000000ull;

TEST(Times, ConversionsAndClamps)
{
    // NTFS times count 100 ns ticks from 1601, and EPOCH_1970 is the tick count at the Unix epoch.
    // Going from nanoseconds to ticks rounds down, not toward zero: -1 ns lands on tick -1 and
    // -101 ns on tick -2.
    EXPECT_EQ(ntfs_time_to_unix_ns(EPOCH_1970), 0);
    EXPECT_EQ(ntfs_time_from_unix_ns(0), EPOCH_1970);
    EXPECT_EQ(ntfs_time_from_unix_ns(-1), EPOCH_1970 - 1);
    EXPECT_EQ(ntfs_time_from_unix_ns(-100), EPOCH_1970 - 1);
    EXPECT_EQ(ntfs_time_from_unix_ns(-101), EPOCH_1970 - 2);
    EXPECT_EQ(ntfs_time_from_unix_ns(99), EPOCH_1970);
    EXPECT_EQ(ntfs_time_from_unix_ns(100), EPOCH_1970 + 1);
    EXPECT_EQ(ntfs_time_to_unix_ns(EPOCH_1970 - 1), -100);
    EXPECT_EQ(ntfs_time_to_unix_ns(0), INT64_MIN); /* 1601 is before the i64 range */
    /* 2000-01-01 00:00:00 UTC: 946684800 s after 1970. */
    EXPECT_EQ(ntfs_time_to_unix_ns(125911584000000000ull), 946684800000000000ll);

    /* The edges of the representable range and one step beyond them. */
    EXPECT_EQ(ntfs_time_to_unix_ns(208678456368547758ull), 9223372036854775800ll);
    EXPECT_EQ(ntfs_time_to_unix_ns(208678456368547759ull), INT64_MAX);
    EXPECT_EQ(ntfs_time_to_unix_ns(UINT64_MAX), INT64_MAX);
    // This value would turn negative if cast to a signed type, yet it must clamp to the upper end.
    EXPECT_EQ(ntfs_time_to_unix_ns(1ull << 63), INT64_MAX);
    EXPECT_EQ(ntfs_time_to_unix_ns(24211015631452242ull), -9223372036854775800ll);
    EXPECT_EQ(ntfs_time_to_unix_ns(24211015631452241ull), INT64_MIN);
    EXPECT_EQ(ntfs_time_from_unix_ns(INT64_MAX), 208678456368547758ull);
    // INT64_MIN ends in 808, so rounding down gives tick -92233720368547759, one beyond the last
    // exactly representable one. Converting that tick back clamps to INT64_MIN.
    EXPECT_EQ(ntfs_time_from_unix_ns(INT64_MIN), 24211015631452241ull);
}

TEST(Times, RoundTrips)
{
    const int64_t ns_values[] = {0, -1, 1, -99, -100, 123456789, -123456789, 1700000000123456700ll,
                                 -9223372036854775800ll, 9223372036854775800ll};
    for (int64_t ns : ns_values) {
        // C++ division truncates toward zero, so negative values with a remainder need one more
        // step down: -1 gives 0, then -100, while -100 stays put. INT64_MIN cannot join the list,
        // since that extra step would overflow.
        int64_t floored = ns / 100 * 100;
        if (ns % 100 < 0)
            floored -= 100;
        EXPECT_EQ(ntfs_time_to_unix_ns(ntfs_time_from_unix_ns(ns)), floored) << ns;
    }
    // Only ticks within the int64 nanosecond range can survive the trip; the two long values are
    // its first and last, and anything outside would come back clamped.
    const uint64_t times[] = {EPOCH_1970, EPOCH_1970 - 1, EPOCH_1970 + 1, 24211015631452242ull,
                              208678456368547758ull, 133000000000000000ull};
    for (uint64_t t : times)
        EXPECT_EQ(ntfs_time_from_unix_ns(ntfs_time_to_unix_ns(t)), t) << t;
}

TEST(Times, NowFollowsTheSystemClock)
{
    // Reading the clock before and after brackets the call, so the test needs no tolerance. The
    // bounds are inclusive because all three readings may fall in the same second.
    time_t before = std::time(nullptr);
    uint64_t now = ntfs_time_now();
    time_t after = std::time(nullptr);
    ASSERT_NE(now, 0u);
    // There are 10,000,000 ticks in a second. A time before 1970 would wrap to a huge unsigned
    // value and fail the upper bound.
    uint64_t seconds = (now - EPOCH_1970) / 10000000;
    EXPECT_GE(seconds, (uint64_t)before);
    EXPECT_LE(seconds, (uint64_t)after);
}

} // namespace
