/*
 * Property lists: our binary writer read by plistlib, plistlib's binary
 * and XML output read by us, and malformed input refused without harm.
 */
#include "plist.h"
#include "python_oracle.h"

#include "image.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>

namespace {

// Structural equality: the kinds must match, then the field that kind uses is compared, recursing
// through arrays and dictionaries. Dictionary entries are compared by position, so the same pairs
// in another order count as different; this is why the Python script dumps with sort_keys=False.
bool same(const plist_value &a, const plist_value &b)
{
    if (a.kind != b.kind)
        return false;
    switch (a.kind) {
    case plist_value::BOOLEAN: return a.boolean == b.boolean;
    case plist_value::INTEGER:
    case plist_value::UID: return a.integer == b.integer;
    // Exact comparison with no tolerance, so a sample value has to survive the round trip bit for
    // bit; -2.5 and 700000000.0 both have exact binary forms.
    case plist_value::REAL:
    case plist_value::DATE: return a.real == b.real;
    case plist_value::DATA: return a.data == b.data;
    case plist_value::STRING: return a.string == b.string;
    case plist_value::ARRAY:
        if (a.array.size() != b.array.size())
            return false;
        for (size_t i = 0; i < a.array.size(); i++)
            if (!same(a.array[i], b.array[i]))
                return false;
        return true;
    case plist_value::DICTIONARY:
        if (a.dictionary.size() != b.dictionary.size())
            return false;
        for (size_t i = 0; i < a.dictionary.size(); i++)
            if (a.dictionary[i].first != b.dictionary[i].first || !same(a.dictionary[i].second, b.dictionary[i].second))
                return false;
        return true;
    }
    // Reached when the kind matches no case above; such values compare unequal, so a kind added
    // later fails the tests until it gets a case here.
    return false;
}

// A date is kept in the same field as a real, as seconds since 2001-01-01 UTC, so the two differ
// just in their kind.
plist_value real(double d, bool date = false)
{
    plist_value v;
    v.kind = date ? plist_value::DATE : plist_value::REAL;
    v.real = d;
    return v;
}

// Makes n bytes counting up by 7 modulo 256: 0, 7, 14 and so on, with index 37 giving 259 - 256 =
// 3. As 7 is odd, each byte value turns up once in 256 bytes, so shifted or dropped bytes show up.
// Zero gives an empty blob.
plist_value data(size_t n)
{
    plist_value v;
    v.kind = plist_value::DATA;
    for (size_t i = 0; i < n; i++)
        v.data.push_back(static_cast<uint8_t>(i * 7));
    return v;
}

/* A tree with every kind an XML list can hold, wide enough for two-byte
 * references and with text that needs UTF-16. */
plist_value sample_tree()
{
    plist_value root = plist_value::make_dictionary();
    root.dictionary.emplace_back("ascii", plist_value::make_string("disk4s1"));
    root.dictionary.emplace_back("accented", plist_value::make_string("Clé USB été"));
    // The four bytes encode U+1F4BE, which lies above U+FFFF and so takes a surrogate pair in
    // UTF-16.
    root.dictionary.emplace_back("astral", plist_value::make_string("vol \xF0\x9F\x92\xBE"));
    root.dictionary.emplace_back("empty", plist_value::make_string(""));
    root.dictionary.emplace_back("markup", plist_value::make_string("<a & \"b\">"));
    plist_value ints = plist_value::make_array();
    // Values on both sides of the integer widths of the binary form: 255 fits one byte and 256
    // needs two, 65535 fits two and 65536 needs four, 4294967296 needs eight. The negative ones
    // check that the sign survives.
    for (int64_t v : {int64_t(0), int64_t(255), int64_t(256), int64_t(65535), int64_t(65536),
                      int64_t(4294967296), int64_t(-1), INT64_MIN, INT64_MAX})
        ints.array.push_back(plist_value::make_integer(v));
    root.dictionary.emplace_back("ints", ints);
    root.dictionary.emplace_back("yes", plist_value::make_boolean(true));
    root.dictionary.emplace_back("no", plist_value::make_boolean(false));
    root.dictionary.emplace_back("real", real(-2.5));
    root.dictionary.emplace_back("date", real(700000000.0, true));
    // A count above 14 does not fit the low half of the type byte and follows as a separate
    // integer; 300 is also above 255, so that integer takes two bytes.
    root.dictionary.emplace_back("blob", data(300));
    root.dictionary.emplace_back("noblob", data(0));
    plist_value wide = plist_value::make_array();
    // The strings are all different, so sharing equal objects could not bring the object count
    // down to what a one-byte reference can address.
    for (int i = 0; i < 300; i++)
        wide.array.push_back(plist_value::make_string("K" + std::to_string(i)));
    root.dictionary.emplace_back("wide", wide);
    // Empty containers inside another one: they have a count of zero and no references after it.
    plist_value nested = plist_value::make_dictionary();
    nested.dictionary.emplace_back("inner", plist_value::make_array());
    nested.dictionary.emplace_back("dict", plist_value::make_dictionary());
    root.dictionary.emplace_back("nested", nested);
    return root;
}

// A file that cannot be opened gives an empty vector, which the decoder refuses, so a missing
// output file shows up as a failed decode.
std::vector<uint8_t> read_bytes(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// The stream is closed when the function returns, so the bytes are on file before Python is
// started to read them.
void write_bytes(const std::string &path, const std::vector<uint8_t> &bytes)
{
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

/* Loads argv[1] with plistlib (it must take it) and writes it again in both forms. */
const char *kRewrite = R"(
import plistlib, sys
with open(sys.argv[1], 'rb') as f:
    v = plistlib.load(f)
with open(sys.argv[2], 'wb') as f:
    plistlib.dump(v, f, fmt=plistlib.FMT_BINARY, sort_keys=False)
with open(sys.argv[3], 'wb') as f:
    plistlib.dump(v, f, fmt=plistlib.FMT_XML, sort_keys=False)
print(len(v))
)";

TEST(Plist, PlistlibReadsOursAndWeReadPlistlibsBothForms)
{
    if (!have_plistlib())
        GTEST_SKIP() << "python3 with plistlib is not installed";
    TempDir dir;
    plist_value tree = sample_tree();
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(plist_encode_binary(tree, &bytes));
    write_bytes(dir.file("ours.plist"), bytes);
    std::string out;
    // The three paths become argv[1] to argv[3] of the script: the input, then the binary and the
    // XML output. A traceback lands in out as well, since run_python merges standard error into
    // it, and is printed on failure.
    ASSERT_EQ(run_python(dir.file("rewrite.py"), kRewrite,
                         shell_quoted(dir.file("ours.plist")) + " " + shell_quoted(dir.file("bin.plist")) + " " +
                             shell_quoted(dir.file("xml.plist")),
                         &out),
              0)
        << out;
    // The script prints the number of top-level entries, here 14. The match is exact, so a warning
    // from Python would fail it too.
    EXPECT_EQ(out, std::to_string(tree.dictionary.size()) + "\n");

    // Both forms go through the same plist_decode call, which has to tell binary from XML by the
    // content.
    for (const char *name : {"bin.plist", "xml.plist"}) {
        std::vector<uint8_t> theirs = read_bytes(dir.file(name));
        plist_value back;
        ASSERT_TRUE(plist_decode(theirs.data(), theirs.size(), &back)) << name;
        EXPECT_TRUE(same(tree, back)) << name;
    }
    plist_value ours;
    ASSERT_TRUE(plist_decode(bytes.data(), bytes.size(), &ours));
    EXPECT_TRUE(same(tree, ours));
}

TEST(Plist, UidsAndStringsOutsideUtf8)
{
    // A UID is tested apart from sample_tree because that tree also has to pass through XML, which
    // has no element for it.
    plist_value uid;
    uid.kind = plist_value::UID;
    // 70000 is above 65535, so the value does not fit in two bytes.
    uid.integer = 70000;
    plist_value arr = plist_value::make_array();
    arr.array.push_back(uid);
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(plist_encode_binary(arr, &bytes));
    plist_value back;
    ASSERT_TRUE(plist_decode(bytes.data(), bytes.size(), &back));
    EXPECT_TRUE(same(arr, back));

    /* text that is not UTF-8 has no property-list form */
    for (const char *bad : {"\xC3", "\xC0\xAF", "\xED\xA0\x80", "\xF8\x88\x80\x80\x80"})
        EXPECT_FALSE(plist_encode_binary(plist_value::make_string(bad), &bytes)) << bad;
}

/* Builds a binary list by hand: objects (already encoded) and a trailer. */
std::vector<uint8_t> hand_made(const std::vector<std::vector<uint8_t>> &objects, uint64_t top = 0,
                               uint8_t ref_size = 1)
{
    // The header takes eight bytes, so the first object is at offset 8.
    std::vector<uint8_t> b = {'b', 'p', 'l', 'i', 's', 't', '0', '0'};
    std::vector<uint8_t> offsets;
    for (const auto &o : objects) {
        // Offsets are one byte wide, so each object must start below 256; a larger list would wrap
        // here and point at the wrong place.
        offsets.push_back(static_cast<uint8_t>(b.size()));
        b.insert(b.end(), o.begin(), o.end());
    }
    uint64_t table = b.size();
    b.insert(b.end(), offsets.begin(), offsets.end());
    // The trailer is 32 bytes: these six zeros, the offset size, the reference size, and three
    // 64-bit numbers.
    for (int i = 0; i < 6; i++)
        b.push_back(0);
    b.push_back(1);
    b.push_back(ref_size);
    // Object count, top object and table position, each written high byte first: the shift runs
    // from 56 down to 0.
    for (uint64_t v : {uint64_t(objects.size()), top, table})
        for (int i = 7; i >= 0; i--)
            b.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return b;
}

TEST(Plist, MalformedBinaryIsRefused)
{
    struct Case {
        const char *what;
        std::vector<uint8_t> bytes;
    };
    // An object's high half-byte is its type and the low half its count or size. 0xA1 0x00 is an
    // array of one whose reference 0 is the array itself. In 0xD1 0x01 0x02 the key is object 1
    // and the value object 2. The string length 0x7FFFFFFFFFFFFFFF would overflow if added to a
    // position before being checked. In the 16-byte integer the 1 ends the upper half, making the
    // value 2^64.
    std::vector<Case> cases = {
        {"array holding itself", hand_made({{0xA1, 0x00}})},
        {"reference past the objects", hand_made({{0xA1, 0x05}})},
        {"dictionary with an integer key", hand_made({{0xD1, 0x01, 0x02}, {0x10, 0x07}, {0x09}})},
        {"string longer than the file", hand_made({{0x5F, 0x13, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}})},
        {"array count past the file", hand_made({{0xAF, 0x12, 0x10, 0x00, 0x00, 0x00}})},
        {"non-ASCII bytes in an ASCII string", hand_made({{0x52, 'a', 0xE9}})},
        {"null object", hand_made({{0x00}})},
        {"unknown type", hand_made({{0x70}})},
        {"16-byte integer beyond 64 bits", hand_made({{0x14, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0}})},
        {"top object out of range", hand_made({{0x09}}, 3)},
        {"reference size 0", hand_made({{0x09}}, 0, 0)},
    };
    for (const auto &c : cases) {
        plist_value v;
        EXPECT_FALSE(plist_decode(c.bytes.data(), c.bytes.size(), &v)) << c.what;
    }
    /* the well-formed neighbour of the cases above reads */
    std::vector<uint8_t> good = hand_made({{0xD1, 0x01, 0x02}, {0x51, 'k'}, {0x09}});
    plist_value v;
    ASSERT_TRUE(plist_decode(good.data(), good.size(), &v));
    // Must be an ASSERT, since the next line dereferences the pointer.
    ASSERT_NE(v.find("k"), nullptr);
    EXPECT_TRUE(v.find("k")->boolean);

    /* every cut-short copy of a real list is refused */
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(plist_encode_binary(sample_tree(), &bytes));
    // Calls the binary reader directly, so prefixes shorter than the eight-byte header are judged
    // by it as well. The loop stops one short of the full size, which would be a valid list.
    for (size_t n = 0; n < bytes.size(); n++)
        EXPECT_FALSE(plist_decode_binary(bytes.data(), n, &v)) << n;
}

TEST(Plist, NestingAndSharedSubtreesAreBounded)
{
    /* 60 nested arrays read, 100 do not */
    for (size_t depth : {size_t(60), size_t(100)}) {
        plist_value v = plist_value::make_array();
        // Wraps the value from the inside out, starting from an empty innermost array; the moves
        // avoid copying the whole tree at each level.
        for (size_t i = 0; i < depth; i++) {
            plist_value outer = plist_value::make_array();
            outer.array.push_back(std::move(v));
            v = std::move(outer);
        }
        std::vector<uint8_t> bytes;
        bool encoded = plist_encode_binary(v, &bytes);
        // The encoder applies the depth limit itself, so a tree that is too deep yields no bytes
        // and the round ends there.
        EXPECT_EQ(encoded, depth <= PLIST_MAX_DEPTH);
        if (!encoded)
            continue;
        plist_value back;
        EXPECT_TRUE(plist_decode(bytes.data(), bytes.size(), &back));
    }
    /* 40 levels of arrays each naming the next level twice: 2^40 values
     * if expanded; refused once the node budget runs out */
    std::vector<std::vector<uint8_t>> objects;
    // Object i names object i + 1 twice, and object 39 names object 40, the boolean added below.
    // With three bytes per array that last object starts at 8 + 40 * 3 = 128, which still fits
    // hand_made's one-byte offsets.
    for (uint8_t i = 0; i < 40; i++)
        objects.push_back({0xA2, static_cast<uint8_t>(i + 1), static_cast<uint8_t>(i + 1)});
    objects.push_back({0x09});
    std::vector<uint8_t> bomb = hand_made(objects);
    plist_value v;
    EXPECT_FALSE(plist_decode(bomb.data(), bomb.size(), &v));

    // The tags are balanced, so nesting depth is the reason left for refusing this text.
    std::string deep_xml = "<plist>";
    for (int i = 0; i < 100; i++)
        deep_xml += "<array>";
    for (int i = 0; i < 100; i++)
        deep_xml += "</array>";
    deep_xml += "</plist>";
    EXPECT_FALSE(plist_decode(reinterpret_cast<const uint8_t *>(deep_xml.data()), deep_xml.size(), &v));
}

TEST(Plist, XmlForms)
{
    struct Case {
        const char *xml;
        bool ok;
    };
    // Entries 0 and 2 are decoded again below by index, so new cases belong after them. Among the
    // refused ones, 99999999999999999999 exceeds even an unsigned 64-bit integer, whose limit is
    // about 1.8 * 10^19.
    const Case cases[] = {
        {"<?xml version=\"1.0\"?><!DOCTYPE plist><plist version=\"1.0\"><dict><key>a</key><string>x&amp;y&#233;&#x1F4BE;</string></dict></plist>", true},
        {"<plist><dict><!-- note --><key>a</key><true/><key>b</key><integer> -42 </integer></dict></plist>", true},
        {"<plist><array><string><![CDATA[<raw>]]></string><string/><data>AAEC\n/w==</data><date>2024-02-29T12:00:00Z</date><real>1.5</real></array></plist>", true},
        {"<plist><dict><key>a</key></dict></plist>", false},
        {"<plist><dict><key>a</key><string>x</dict></plist>", false},
        {"<plist><array><string>x</string></array></plist>trailing", false},
        {"<plist><integer>99999999999999999999</integer></plist>", false},
        {"<plist><integer>12x</integer></plist>", false},
        {"<plist><string>&bogus;</string></plist>", false},
        {"<plist><string>&#0;</string></plist>", false},
        {"<plist><unknown/></plist>", false},
        {"<plist><date>2024-13-01T00:00:00Z</date></plist>", false},
        {"<plist><data>AA*A</data></plist>", false},
        {"", false},
        {"not a list", false},
    };
    for (const auto &c : cases) {
        plist_value v;
        EXPECT_EQ(plist_decode(reinterpret_cast<const uint8_t *>(c.xml), strlen(c.xml), &v), c.ok) << c.xml;
    }
    plist_value v;
    const char *x = cases[0].xml;
    ASSERT_TRUE(plist_decode(reinterpret_cast<const uint8_t *>(x), strlen(x), &v));
    EXPECT_EQ(v.find("a")->string, "x&y\xC3\xA9\xF0\x9F\x92\xBE");
    x = cases[2].xml;
    ASSERT_TRUE(plist_decode(reinterpret_cast<const uint8_t *>(x), strlen(x), &v));
    ASSERT_EQ(v.array.size(), 5u);
    EXPECT_EQ(v.array[0].string, "<raw>");
    // AAEC decodes to 0, 1, 2 and /w== to 0xFF; the line break between them has to be skipped.
    EXPECT_EQ(v.array[2].data, (std::vector<uint8_t>{0, 1, 2, 0xFF}));
    /* 2024-02-29 12:00 UTC is 730900800 s after 2001-01-01 */
    EXPECT_EQ(v.array[3].real, 730900800.0);
}

TEST(Plist, DamagedCopiesNeverCrash)
{
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(plist_encode_binary(sample_tree(), &bytes));
    // A fixed seed makes each run damage the same bytes, so a crash can be repeated.
    uint32_t seed = 12345;
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        // The low bits of such a generator repeat after a few steps, so the lowest eight are
        // dropped.
        return seed >> 8;
    };
    for (int round = 0; round < 1000; round++) {
        std::vector<uint8_t> copy = bytes;
        int flips = 1 + static_cast<int>(next() % 4);
        for (int i = 0; i < flips; i++) {
            /* aim at the trailer and offset table half the time */
            size_t at = (next() & 1) ? copy.size() - 1 - next() % 64 : next() % copy.size();
            // The new byte may equal the old one, so a copy can stay intact or still be a valid
            // list; that is why the decoder's answer is not checked below.
            copy[at] = static_cast<uint8_t>(next());
        }
        plist_value v;
        plist_decode(copy.data(), copy.size(), &v); /* any answer but a crash */
    }
}

} // namespace
