/*
 * plist.cpp -- binary property lists written and read, XML ones read.
 *
 * Binary layout: "bplist00", the objects, the offset table (one big-endian
 * offset per object) and a 32-byte trailer: 6 unused bytes, offset size,
 * reference size, object count, top object and offset-table position (the
 * last three u64 big-endian). Each object starts with a marker byte: type
 * in the high nibble, a small count or size in the low one (15: the count
 * follows as an integer object).
 */
#include "plist.h"

#include "utf8.h"

#include <cstdlib>
#include <cstring>

// Converts property lists between a plist_value tree and bytes. Encoding goes through writer,
// which flattens the tree into a numbered object list; put_object then emits each object while
// plist_encode_binary records the offsets for the table and trailer. Decoding picks a format by
// the leading bytes: reader follows object numbers through the offset table, xml_reader moves a
// cursor through the text, and both build the tree recursively under the same depth and node
// limits. The public functions work on local results and store into *out on success, so a failed
// call leaves the caller's value as it was.
plist_value plist_value::make_boolean(bool v)
{
    plist_value p;
    p.kind = BOOLEAN;
    p.boolean = v;
    return p;
}

plist_value plist_value::make_integer(int64_t v)
{
    plist_value p;
    p.kind = INTEGER;
    p.integer = v;
    return p;
}

// Takes the text as it is, without a UTF-8 check. Malformed text surfaces later, when put_string
// refuses it and the whole encoding fails.
plist_value plist_value::make_string(std::string v)
{
    plist_value p;
    p.kind = STRING;
    p.string = std::move(v);
    return p;
}

plist_value plist_value::make_array()
{
    plist_value p;
    p.kind = ARRAY;
    return p;
}

plist_value plist_value::make_dictionary()
{
    plist_value p;
    p.kind = DICTIONARY;
    return p;
}

// Linear search in stored order. Answers nullptr both for a missing key and for a value that is
// not a dictionary, so lookups can be tried without checking the kind first. The pointer refers
// into this value and goes stale when the dictionary is changed or destroyed.
const plist_value *plist_value::find(const std::string &key) const
{
    if (kind != DICTIONARY)
        return nullptr;
    for (const auto &entry : dictionary)
        if (entry.first == key)
            return &entry.second;
    return nullptr;
}

namespace {

/* ---- UTF-8 and UTF-16 ---------------------------------------------------- */

/* Decodes one code point of strict UTF-8 at s[*i]; false when malformed. */
bool utf8_next(const std::string &s, size_t *i, uint32_t *cp)
{
    // A length of 0 marks malformed input and leaves *i where it was, so a loop over a string has
    // to stop on false or it would spin on the same byte.
    size_t length = utf8::decode(s.data(), s.size(), *i, cp);
    *i += length;
    return length != 0;
}



/* ---- Binary writer ------------------------------------------------------- */

struct out_object {
    // Both pointers are borrowed from the tree being encoded, which must stay alive and unchanged
    // until the last put_object. One of the two is set: value for a tree node, key for a
    // dictionary key, which has no plist_value of its own.
    const plist_value *value; /* nullptr: a dictionary key */
    const std::string *key;
    // Object numbers of the children, filled for containers. A dictionary holds its n key numbers
    // first and then its n value numbers, in the same order.
    std::vector<size_t> refs;
};

// Numbers the tree in depth-first order; an object's position in the vector is the number that
// references use. Equal values are not shared: each node and each key gets an object of its own.
struct writer {
    std::vector<out_object> objects;

    // Appends v and everything below it and hands back v's number in *index. The first call on an
    // empty writer therefore puts the root at 0. On false the list is left half built and has to
    // be dropped.
    bool flatten(const plist_value &v, size_t depth, size_t *index)
    {
        if (depth > PLIST_MAX_DEPTH)
            return false;
        // The parent's place is kept as an index, not as a reference: the recursive calls push to
        // the same vector and may move its elements.
        size_t at = objects.size();
        objects.push_back({&v, nullptr, {}});
        if (v.kind == plist_value::ARRAY) {
            for (const auto &child : v.array) {
                size_t r;
                if (!flatten(child, depth + 1, &r))
                    return false;
                // Looked up again after the recursion, since objects may have been reallocated by
                // then.
                objects[at].refs.push_back(r);
            }
        } else if (v.kind == plist_value::DICTIONARY) {
            // All keys are numbered before any value is flattened. For {a: 1, b: 2} at number 0
            // the keys become 1 and 2, the values 3 and 4, and refs ends up as 1, 2, 3, 4.
            std::vector<size_t> keys;
            for (const auto &entry : v.dictionary) {
                keys.push_back(objects.size());
                objects.push_back({nullptr, &entry.first, {}});
            }
            std::vector<size_t> values;
            for (const auto &entry : v.dictionary) {
                size_t r;
                if (!flatten(entry.second, depth + 1, &r))
                    return false;
                values.push_back(r);
            }
            objects[at].refs = keys;
            objects[at].refs.insert(objects[at].refs.end(), values.begin(), values.end());
        }
        *index = at;
        return true;
    }
};

// Writes the low bytes of v, highest first; anything above the given width is dropped, so callers
// take the width from bytes_for or a fixed field size. put_be(out, 300, 2) gives 01 2C.
void put_be(std::vector<uint8_t> *out, uint64_t v, unsigned bytes)
{
    for (unsigned i = bytes; i-- > 0;)
        out->push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Smallest of the widths 1, 2, 4 and 8 that holds v. It skips 3, 5, 6 and 7 because integer
// markers store the width as a power of two.
unsigned bytes_for(uint64_t v)
{
    if (v <= 0xFF)
        return 1;
    if (v <= 0xFFFF)
        return 2;
    if (v <= 0xFFFFFFFFu)
        return 4;
    return 8;
}

// Expects a result of bytes_for; any width other than 1, 2 or 4 is taken as 8.
unsigned log2_of(unsigned bytes)
{
    return bytes == 1 ? 0 : bytes == 2 ? 1 : bytes == 4 ? 2 : 3;
}

// Counts up to 14 share the marker byte, since 15 there announces a separate count. A 20-character
// ASCII string starts 5F 10 14: type 5 with nibble F, a one-byte integer marker, then 20. An array
// of 300 starts AF 11 01 2C.
void put_header(std::vector<uint8_t> *out, unsigned type, uint64_t count)
{
    if (count < 15) {
        out->push_back(static_cast<uint8_t>((type << 4) | count));
        return;
    }
    out->push_back(static_cast<uint8_t>((type << 4) | 0xF));
    unsigned n = bytes_for(count);
    out->push_back(static_cast<uint8_t>(0x10 | log2_of(n)));
    put_be(out, count, n);
}

void put_double(std::vector<uint8_t> *out, double d)
{
    // The bit pattern is copied with memcpy because reading a double through an integer pointer
    // would break the aliasing rules. Going through put_be makes the byte order independent of the
    // machine.
    uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    put_be(out, bits, 8);
}

// Chooses between the two string forms: type 5 with a byte per character when everything is below
// 0x80, otherwise type 6 with UTF-16 units. Malformed UTF-8 is found in the first loop, before
// anything is written to out.
bool put_string(std::vector<uint8_t> *out, const std::string &s)
{
    std::vector<uint32_t> cps;
    bool ascii = true;
    for (size_t i = 0; i < s.size();) {
        uint32_t cp;
        if (!utf8_next(s, &i, &cp))
            return false;
        if (cp >= 0x80)
            ascii = false;
        cps.push_back(cp);
    }
    if (ascii) {
        // For pure ASCII the byte count equals the character count, so s.size() is the right count
        // here.
        put_header(out, 5, s.size());
        out->insert(out->end(), s.begin(), s.end());
        return true;
    }
    std::vector<uint16_t> units;
    for (uint32_t cp : cps) {
        // Code points beyond 16 bits become a surrogate pair. U+1F600 less 0x10000 is 0xF600: the
        // upper ten bits, 0x3D, give D83D and the lower ten, 0x200, give DE00.
        if (cp >= 0x10000) {
            units.push_back(static_cast<uint16_t>(0xD800 + ((cp - 0x10000) >> 10)));
            units.push_back(static_cast<uint16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
        } else {
            units.push_back(static_cast<uint16_t>(cp));
        }
    }
    // The count is in 16-bit units, not in characters or bytes; a surrogate pair counts as two.
    put_header(out, 6, units.size());
    for (uint16_t u : units)
        put_be(out, u, 2);
    return true;
}

// Appends one object; the caller notes the buffer size beforehand as its offset. ref_size must be
// the width that also goes into the trailer. False means malformed UTF-8 or a kind outside the
// ones handled, and out may then hold part of the output.
bool put_object(std::vector<uint8_t> *out, const out_object &o, unsigned ref_size)
{
    if (!o.value)
        return put_string(out, *o.key);
    const plist_value &v = *o.value;
    switch (v.kind) {
    case plist_value::BOOLEAN:
        out->push_back(v.boolean ? 0x09 : 0x08);
        return true;
    case plist_value::INTEGER: {
        // Negative numbers take the full 8 bytes because parse reads shorter integers as unsigned:
        // 200 is written as 10 C8 and comes back as 200, while -1 in one byte would come back as
        // 255.
        unsigned n = v.integer < 0 ? 8 : bytes_for(static_cast<uint64_t>(v.integer));
        out->push_back(static_cast<uint8_t>(0x10 | log2_of(n)));
        put_be(out, static_cast<uint64_t>(v.integer), n);
        return true;
    }
    case plist_value::REAL:
        out->push_back(0x23);
        put_double(out, v.real);
        return true;
    case plist_value::DATE:
        out->push_back(0x33);
        put_double(out, v.real);
        return true;
    case plist_value::DATA:
        put_header(out, 4, v.data.size());
        out->insert(out->end(), v.data.begin(), v.data.end());
        return true;
    case plist_value::STRING:
        return put_string(out, v.string);
    case plist_value::UID: {
        unsigned n = bytes_for(static_cast<uint64_t>(v.integer));
        // A UID marker stores the width less one, unlike the power of two in an integer marker: a
        // two-byte UID starts with 81, a two-byte integer with 11.
        out->push_back(static_cast<uint8_t>(0x80 | (n - 1)));
        put_be(out, static_cast<uint64_t>(v.integer), n);
        return true;
    }
    case plist_value::ARRAY:
    case plist_value::DICTIONARY:
        // A dictionary's count is its number of pairs, half of refs, though all 2n references
        // follow.
        put_header(out, v.kind == plist_value::ARRAY ? 0xA : 0xD,
                   v.kind == plist_value::ARRAY ? o.refs.size() : o.refs.size() / 2);
        for (size_t r : o.refs)
            put_be(out, r, ref_size);
        return true;
    }
    return false;
}

/* ---- Binary reader ------------------------------------------------------- */

uint64_t get_be(const uint8_t *p, unsigned bytes)
{
    uint64_t v = 0;
    for (unsigned i = 0; i < bytes; i++)
        v = (v << 8) | p[i];
    return v;
}

// Decodes objects by number. The plain fields must be filled and cross-checked first, as
// plist_decode_binary does: the methods below rely on the whole offset table lying under limit and
// on ref_size being from 1 to 8.
struct reader {
    const uint8_t *bytes;
    size_t limit; /* objects lie below the trailer */
    uint64_t count;
    unsigned offset_size, ref_size;
    size_t table;
    // One flag per object, set while a container is being expanded. Meeting a set flag means that
    // the container refers to itself, directly or through its children.
    std::vector<uint8_t> visiting;
    // Counts visits, not distinct objects. An object shared by several parents is decoded and
    // counted once for each, so small input whose references fan out into a huge tree still stops
    // at PLIST_MAX_NODES.
    size_t nodes = 0;

    bool object_offset(uint64_t index, size_t *off)
    {
        // index must be below count, which parse tests first; otherwise this would read past the
        // table.
        uint64_t v = get_be(bytes + table + index * offset_size, offset_size);
        // Offsets below 8 would point into the "bplist00" header, those from limit on into the
        // trailer. The check covers the marker byte; the size of what follows is tested per type.
        if (v < 8 || v >= limit)
            return false;
        *off = static_cast<size_t>(v);
        return true;
    }

    /* The count of a sized object: in the marker or in the integer after it. */
    bool sized(size_t off, unsigned info, uint64_t *n, size_t *start)
    {
        if (info != 0xF) {
            *n = info;
            *start = off + 1;
            return true;
        }
        // The marker and its first count byte need two bytes below limit before the width can even
        // be read.
        if (off + 2 > limit)
            return false;
        uint8_t m = bytes[off + 1];
        // The count must itself be an integer object of 1, 2, 4 or 8 bytes. The 16-byte form is
        // refused because the count has to fit in *n.
        if ((m >> 4) != 1 || (m & 0xF) > 3)
            return false;
        unsigned w = 1u << (m & 0xF);
        if (off + 2 + w > limit)
            return false;
        *n = get_be(bytes + off + 2, w);
        *start = off + 2 + w;
        return true;
    }

    /* Whether n items of unit bytes fit from start up to the limit. */
    bool fits(size_t start, uint64_t n, uint64_t unit) const
    {
        // Dividing the room left, instead of multiplying n by unit, keeps a huge n from wrapping
        // round to a small product. start is compared first because limit - start would wrap as
        // well. unit must not be 0.
        return start <= limit && n <= (limit - start) / unit;
    }

    // Decodes the object with this number and, for containers, everything it refers to. *out may
    // be partly filled when the answer is false. The order of the first tests matters: index is
    // compared with count before it is used on visiting.
    bool parse(uint64_t index, size_t depth, plist_value *out)
    {
        if (index >= count || depth > PLIST_MAX_DEPTH || visiting[index] || ++nodes > PLIST_MAX_NODES)
            return false;
        size_t off;
        if (!object_offset(index, &off))
            return false;
        uint8_t marker = bytes[off];
        unsigned type = marker >> 4, info = marker & 0xF;
        uint64_t n;
        size_t start;
        switch (type) {
        case 0x0:
            if (info != 8 && info != 9)
                return false; /* null and fill are not values */
            *out = plist_value::make_boolean(info == 9);
            return true;
        case 0x1: {
            // Checked before any payload byte is read; info 4 is the 16-byte form.
            if (info > 4 || !fits(off + 1, 1, 1u << info))
                return false;
            unsigned w = 1u << info;
            out->kind = plist_value::INTEGER;
            // The value has to fit in 64 signed bits, so the upper half may only repeat the sign
            // of the lower: all ones for a negative number, zero otherwise. With high 0 and low
            // 0x8000000000000000 the number is 2^63, one too large, and is refused.
            if (w == 16) {
                uint64_t high = get_be(bytes + off + 1, 8), low = get_be(bytes + off + 9, 8);
                bool negative = static_cast<int64_t>(low) < 0;
                if (high != (negative ? ~0ull : 0))
                    return false;
                out->integer = static_cast<int64_t>(low);
            } else {
                out->integer = static_cast<int64_t>(get_be(bytes + off + 1, w));
            }
            return true;
        }
        case 0x2:
        case 0x3: {
            // Reals may have 4 or 8 bytes, dates 8 only.
            if ((type == 0x2 && info != 2 && info != 3) || (type == 0x3 && info != 3))
                return false;
            unsigned w = 1u << info;
            if (!fits(off + 1, 1, w))
                return false;
            uint64_t bits = get_be(bytes + off + 1, w);
            double d;
            // A 4-byte real has to be reinterpreted as a float and then widened; its bits placed
            // in a double would give an unrelated number.
            if (w == 4) {
                uint32_t b32 = static_cast<uint32_t>(bits);
                float f;
                std::memcpy(&f, &b32, sizeof f);
                d = f;
            } else {
                std::memcpy(&d, &bits, sizeof d);
            }
            out->kind = type == 0x2 ? plist_value::REAL : plist_value::DATE;
            out->real = d;
            return true;
        }
        case 0x4:
            if (!sized(off, info, &n, &start) || !fits(start, n, 1))
                return false;
            out->kind = plist_value::DATA;
            out->data.assign(bytes + start, bytes + start + n);
            return true;
        case 0x5:
            if (!sized(off, info, &n, &start) || !fits(start, n, 1))
                return false;
            // Bytes from 0x80 up are refused, so that the bytes can be taken over unchanged as
            // valid UTF-8.
            for (uint64_t i = 0; i < n; i++)
                if (bytes[start + i] >= 0x80)
                    return false;
            out->kind = plist_value::STRING;
            out->string.assign(reinterpret_cast<const char *>(bytes + start), n);
            return true;
        case 0x6: {
            if (!sized(off, info, &n, &start) || !fits(start, n, 2))
                return false;
            // n is already bounded by the input through fits, so a forged count cannot ask for
            // more memory than the file's own size warrants.
            std::vector<uint16_t> units(n);
            for (uint64_t i = 0; i < n; i++)
                units[i] = static_cast<uint16_t>(get_be(bytes + start + 2 * i, 2));
            out->kind = plist_value::STRING;
            out->string = utf8::from_utf16(units.data(), units.size());
            return true;
        }
        case 0x8:
            // Any width from 1 to 8 is read, including those such as 3 that put_object does not
            // produce.
            if (info > 7 || !fits(off + 1, 1, info + 1))
                return false;
            out->kind = plist_value::UID;
            out->integer = static_cast<int64_t>(get_be(bytes + off + 1, info + 1));
            return true;
        case 0xA:
        case 0xD: {
            uint64_t per = type == 0xA ? 1 : 2;
            // n > limit is tested before the multiplication, so that n * per cannot overflow for a
            // dictionary's doubled count.
            if (!sized(off, info, &n, &start) || n > limit || !fits(start, n * per, ref_size))
                return false;
            // Set before descending and cleared at the end on success and failure alike. Clearing
            // it lets the same container appear again under another parent, which is sharing and
            // not a cycle.
            visiting[index] = 1;
            bool ok = true;
            if (type == 0xA) {
                *out = plist_value::make_array();
                for (uint64_t i = 0; ok && i < n; i++) {
                    plist_value child;
                    ok = parse(get_be(bytes + start + i * ref_size, ref_size), depth + 1, &child);
                    if (ok)
                        out->array.push_back(std::move(child));
                }
            } else {
                *out = plist_value::make_dictionary();
                for (uint64_t i = 0; ok && i < n; i++) {
                    plist_value key, value;
                    // Key i is at reference i and its value at n + i: with three pairs, the second
                    // key is reference 1 and its value reference 4. The key's kind is checked
                    // before the value is decoded.
                    ok = parse(get_be(bytes + start + i * ref_size, ref_size), depth + 1, &key) &&
                         key.kind == plist_value::STRING &&
                         parse(get_be(bytes + start + (n + i) * ref_size, ref_size), depth + 1, &value);
                    if (!ok)
                        break;
                    // A repeated key keeps its first position and takes the last value.
                    // plist_value::find stops at the first match, so keys are kept unique here.
                    bool replaced = false;
                    for (auto &entry : out->dictionary)
                        if (entry.first == key.string) {
                            entry.second = std::move(value);
                            replaced = true;
                            break;
                        }
                    if (!replaced)
                        out->dictionary.emplace_back(std::move(key.string), std::move(value));
                }
            }
            visiting[index] = 0;
            return ok;
        }
        default:
            return false;
        }
    }
};

/* ---- XML reader ---------------------------------------------------------- */

struct xml_reader {
    const char *p;
    const char *end;
    size_t nodes = 0;

    // Compares the remaining length first, which keeps memcmp from reading beyond end. It does not
    // move p.
    bool starts(const char *s) const
    {
        size_t n = std::strlen(s);
        return static_cast<size_t>(end - p) >= n && std::memcmp(p, s, n) == 0;
    }

    void skip_space()
    {
        while (p < end && (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n'))
            p++;
    }

    // Leaves p just after the first occurrence of s. When there is none, p has moved close to end,
    // so callers treat that as a failure.
    bool skip_past(const char *s)
    {
        size_t n = std::strlen(s);
        while (static_cast<size_t>(end - p) >= n) {
            if (std::memcmp(p, s, n) == 0) {
                p += n;
                return true;
            }
            p++;
        }
        return false;
    }

    /* Whitespace, comments, processing instructions and the doctype. */
    bool skip_misc()
    {
        for (;;) {
            skip_space();
            if (starts("<!--")) {
                if (!skip_past("-->"))
                    return false;
            } else if (starts("<?")) {
                if (!skip_past("?>"))
                    return false;
            } else if (starts("<!DOCTYPE")) {
                if (!skip_past(">"))
                    return false;
            } else {
                return true;
            }
        }
    }

    /* Reads "<name attrs>" or "<name attrs/>"; *empty tells which. */
    bool open_tag(std::string *name, bool *empty)
    {
        if (p >= end || *p != '<')
            return false;
        p++;
        const char *s = p;
        while (p < end && *p != '>' && *p != '/' && *p != ' ' && *p != '\t' && *p != '\r' && *p != '\n')
            p++;
        name->assign(s, p);
        // Rejects an empty name and closing tags, comments, declarations and processing
        // instructions; these are dealt with by close_tag, text and skip_misc.
        if (name->empty() || (*name)[0] == '/' || (*name)[0] == '!' || (*name)[0] == '?')
            return false;
        // Attributes are skipped without being interpreted, but quotes are tracked so that a '>'
        // inside an attribute value does not end the tag.
        char quote = 0;
        while (p < end) {
            if (quote) {
                if (*p == quote)
                    quote = 0;
            } else if (*p == '"' || *p == '\'') {
                quote = *p;
            } else if (*p == '>') {
                *empty = p > s && p[-1] == '/';
                p++;
                return true;
            }
            p++;
        }
        return false;
    }

    // Matches the exact name, so a container closed with another tag fails. Whitespace is allowed
    // before the tag and before its '>'.
    bool close_tag(const std::string &name)
    {
        skip_space();
        if (!starts("</"))
            return false;
        p += 2;
        if (static_cast<size_t>(end - p) < name.size() || std::memcmp(p, name.data(), name.size()) != 0)
            return false;
        p += name.size();
        skip_space();
        if (p >= end || *p != '>')
            return false;
        p++;
        return true;
    }

    /* Character data up to the next tag other than a comment or CDATA. */
    bool text(std::string *out)
    {
        // Stops in front of the next tag without consuming it, leaving that to close_tag. A nested
        // element inside a text value thus fails there, and input that ends before a tag fails
        // here.
        out->clear();
        while (p < end) {
            if (starts("<![CDATA[")) {
                p += 9;
                const char *s = p;
                if (!skip_past("]]>"))
                    return false;
                // skip_past has left p behind the three characters of "]]>", hence p - 3 as the
                // end. The section's content is taken literally, so entities in it stay as
                // written.
                out->append(s, p - 3);
            } else if (starts("<!--")) {
                if (!skip_past("-->"))
                    return false;
            } else if (*p == '<') {
                return true;
            } else if (*p == '&') {
                const char *semi = static_cast<const char *>(std::memchr(p, ';', end - p));
                // Limits the distance from '&' to ';', so that a stray ampersand is not paired
                // with a semicolon far away. The longest named or normal numeric form, such as
                // &#x10FFFF; with a distance of 9, fits.
                if (!semi || semi - p > 12)
                    return false;
                std::string ent(p + 1, semi);
                p = semi + 1;
                if (ent == "lt")
                    out->push_back('<');
                else if (ent == "gt")
                    out->push_back('>');
                else if (ent == "amp")
                    out->push_back('&');
                else if (ent == "quot")
                    out->push_back('"');
                else if (ent == "apos")
                    out->push_back('\'');
                else if (ent.size() > 1 && ent[0] == '#') {
                    bool hex = ent[1] == 'x';
                    uint32_t cp = 0;
                    size_t i = hex ? 2 : 1;
                    if (i >= ent.size())
                        return false;
                    for (; i < ent.size(); i++) {
                        char c = ent[i];
                        uint32_t d;
                        if (c >= '0' && c <= '9')
                            d = c - '0';
                        else if (hex && c >= 'a' && c <= 'f')
                            d = c - 'a' + 10;
                        else if (hex && c >= 'A' && c <= 'F')
                            d = c - 'A' + 10;
                        else
                            return false;
                        cp = cp * (hex ? 16 : 10) + d;
                        // Testing after every digit keeps cp small enough that the next
                        // multiplication by 16 cannot overflow 32 bits. For &#x41; cp goes 4, then
                        // 4 * 16 + 1 = 65, the letter A.
                        if (cp > 0x10FFFF)
                            return false;
                    }
                    // Zero and the surrogate range are not characters that may be written to the
                    // text.
                    if (cp == 0 || (cp >= 0xD800 && cp <= 0xDFFF))
                        return false;
                    utf8::append(out, cp);
                } else {
                    return false;
                }
            } else {
                out->push_back(*p++);
            }
        }
        return false;
    }

    static std::string trimmed(const std::string &s)
    {
        size_t a = s.find_first_not_of(" \t\r\n"), b = s.find_last_not_of(" \t\r\n");
        return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
    }

    // Accepts an optional sign and decimal digits with surrounding whitespace, and refuses
    // anything outside int64_t. The magnitude is gathered unsigned so that the most negative value
    // can be represented before the sign is applied.
    static bool parse_integer(const std::string &t, int64_t *out)
    {
        std::string s = trimmed(t);
        size_t i = 0;
        bool negative = false;
        if (i < s.size() && (s[i] == '-' || s[i] == '+'))
            negative = s[i++] == '-';
        if (i >= s.size())
            return false;
        uint64_t v = 0;
        for (; i < s.size(); i++) {
            if (s[i] < '0' || s[i] > '9')
                return false;
            uint64_t d = static_cast<uint64_t>(s[i] - '0');
            // The overflow test of v * 10 + d, rearranged so that it cannot overflow itself.
            if (v > (UINT64_MAX - d) / 10)
                return false;
            v = v * 10 + d;
        }
        if (negative) {
            // The negative side reaches one further than the positive: -9223372036854775808 is
            // accepted, the same digits without the minus are not.
            if (v > static_cast<uint64_t>(INT64_MAX) + 1)
                return false;
            *out = static_cast<int64_t>(0 - v);
        } else {
            if (v > static_cast<uint64_t>(INT64_MAX))
                return false;
            *out = static_cast<int64_t>(v);
        }
        return true;
    }

    // Days since 1970-01-01 in the Gregorian calendar. Years are counted from March, so the leap
    // day falls at the end and month lengths follow one formula; 400-year eras have a fixed 146097
    // days. For 2001-01-01 y becomes 2000, era 5, doy 306, and 730485 + 306 - 719468 = 11323.
    static int64_t days_from_civil(int64_t y, unsigned m, unsigned d)
    {
        y -= m <= 2;
        int64_t era = (y >= 0 ? y : y - 399) / 400;
        unsigned yoe = static_cast<unsigned>(y - era * 400);
        unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
        unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
        return era * 146097 + static_cast<int64_t>(doe) - 719468;
    }

    /* "YYYY-MM-DDTHH:MM:SSZ" as seconds since 2001-01-01 UTC. */
    static bool parse_date(const std::string &t, double *out)
    {
        std::string s = trimmed(t);
        unsigned v[6];
        const char seps[] = "--T::Z";
        size_t i = 0;
        for (int f = 0; f < 6; f++) {
            size_t digits = f == 0 ? 4 : 2;
            // The extra 1 is the separator after the field, so the s[i++] below stays inside the
            // string.
            if (i + digits + 1 > s.size())
                return false;
            v[f] = 0;
            for (size_t k = 0; k < digits; k++) {
                char c = s[i + k];
                if (c < '0' || c > '9')
                    return false;
                v[f] = v[f] * 10 + static_cast<unsigned>(c - '0');
            }
            i += digits;
            if (s[i++] != seps[f])
                return false;
        }
        // Nothing may follow the Z. Seconds go up to 60 to admit a leap second.
        if (i != s.size() || v[1] < 1 || v[1] > 12 || v[2] < 1 || v[2] > 31 || v[3] > 23 || v[4] > 59 ||
            v[5] > 60)
            return false;
        // Subtracting the day number of 2001-01-01 moves the origin from 1970 to the one dates use
        // in memory. 2001-01-02T00:01:00Z gives 1 * 86400 + 60 = 86460.
        int64_t days = days_from_civil(v[0], v[1], v[2]) - days_from_civil(2001, 1, 1);
        *out = static_cast<double>(days * 86400 + v[3] * 3600 + v[4] * 60 + v[5]);
        return true;
    }

    // Appends to *out, so the caller clears it first. Whitespace is skipped anywhere, since long
    // data is usually wrapped over lines; once a '=' was seen, a further digit is an error.
    static bool parse_base64(const std::string &s, std::vector<uint8_t> *out)
    {
        uint32_t acc = 0;
        int bits = 0;
        bool padding = false;
        for (char c : s) {
            int d;
            if (c >= 'A' && c <= 'Z')
                d = c - 'A';
            else if (c >= 'a' && c <= 'z')
                d = c - 'a' + 26;
            else if (c >= '0' && c <= '9')
                d = c - '0' + 52;
            else if (c == '+')
                d = 62;
            else if (c == '/')
                d = 63;
            else if (c == '=') {
                padding = true;
                continue;
            } else if (c == ' ' || c == '\t' || c == '\r' || c == '\n')
                continue;
            else
                return false;
            if (padding)
                return false;
            acc = (acc << 6) | static_cast<uint32_t>(d);
            bits += 6;
            // A byte is taken as soon as eight bits are there, and the rest stays in acc. "TWE="
            // runs as 12 bits (4D out, 4 left), then 10 bits (61 out, 2 left). Bits left at the
            // end are dropped as padding.
            if (bits >= 8) {
                bits -= 8;
                out->push_back(static_cast<uint8_t>(acc >> bits));
                acc &= (1u << bits) - 1;
            }
        }
        return true;
    }

    // Reads one element with everything in it and calls itself for array items and dictionary
    // values. Dictionary keys are read in place and do not count towards nodes. As in
    // reader::parse, *out may be partly filled on false.
    bool value(size_t depth, plist_value *out)
    {
        if (depth > PLIST_MAX_DEPTH || ++nodes > PLIST_MAX_NODES || !skip_misc())
            return false;
        std::string name, body;
        bool empty = false;
        if (!open_tag(&name, &empty))
            return false;
        if (name == "true" || name == "false") {
            *out = plist_value::make_boolean(name == "true");
            // Both <true/> and <true></true> are accepted; the empty form has no closing tag to
            // read.
            return empty || close_tag(name);
        }
        if (name == "array" || name == "dict") {
            *out = name == "array" ? plist_value::make_array() : plist_value::make_dictionary();
            if (empty)
                return true;
            for (;;) {
                if (!skip_misc())
                    return false;
                // Tested before an item is read, so that an empty container and the end of a
                // filled one take the same path; close_tag then checks the name.
                if (starts("</"))
                    return close_tag(name);
                if (name == "array") {
                    plist_value child;
                    if (!value(depth + 1, &child))
                        return false;
                    out->array.push_back(std::move(child));
                    continue;
                }
                std::string key_name, key;
                bool key_empty = false;
                if (!open_tag(&key_name, &key_empty) || key_name != "key")
                    return false;
                if (!key_empty && (!text(&key) || !close_tag("key")))
                    return false;
                plist_value child;
                if (!value(depth + 1, &child))
                    return false;
                // Same rule as in the binary reader: the last value of a repeated key wins, in the
                // first one's position.
                bool replaced = false;
                for (auto &entry : out->dictionary)
                    if (entry.first == key) {
                        entry.second = std::move(child);
                        replaced = true;
                        break;
                    }
                if (!replaced)
                    out->dictionary.emplace_back(std::move(key), std::move(child));
            }
        }
        // From here on the element is a scalar, and its text is read before the name is examined.
        // An empty element leaves body empty, which is a valid string or data but fails as an
        // integer, real or date.
        if (!empty && (!text(&body) || !close_tag(name)))
            return false;
        if (name == "string") {
            *out = plist_value::make_string(body);
            // The file's bytes reach body unchecked, so the whole string is decoded once to refuse
            // malformed UTF-8.
            for (size_t i = 0; i < body.size();) {
                uint32_t cp;
                if (!utf8_next(body, &i, &cp))
                    return false;
            }
            return true;
        }
        if (name == "integer") {
            out->kind = plist_value::INTEGER;
            return parse_integer(body, &out->integer);
        }
        if (name == "real") {
            std::string t = trimmed(body);
            if (t.empty())
                return false;
            char *stop = nullptr;
            out->kind = plist_value::REAL;
            out->real = std::strtod(t.c_str(), &stop);
            // strtod stops at the first character it cannot use; anything left over makes the
            // number invalid.
            return stop && *stop == 0;
        }
        if (name == "date") {
            out->kind = plist_value::DATE;
            return parse_date(body, &out->real);
        }
        if (name == "data") {
            out->kind = plist_value::DATA;
            out->data.clear();
            return parse_base64(body, &out->data);
        }
        return false;
    }
};

} // namespace

bool plist_encode_binary(const plist_value &value, std::vector<uint8_t> *out)
{
    writer w;
    size_t top;
    if (!w.flatten(value, 0, &top))
        return false;
    // Derived from the object count, which is above every object number, so each reference fits.
    // With 256 objects this gives 2 bytes although the largest number is 255.
    unsigned ref_size = bytes_for(w.objects.size());
    std::vector<uint8_t> buf = {'b', 'p', 'l', 'i', 's', 't', '0', '0'};
    std::vector<uint64_t> offsets;
    for (const auto &o : w.objects) {
        // The offset has to be noted before the object is appended. The first one is 8, just
        // behind the header.
        offsets.push_back(buf.size());
        if (!put_object(&buf, o, ref_size))
            return false;
    }
    uint64_t table = buf.size();
    // The table comes after all objects, so a width that holds its position holds each offset too.
    // A lone true gives the marker 09 at offset 8, a table at 9 with the single byte 08, and 42
    // bytes in all with the trailer.
    unsigned offset_size = bytes_for(table);
    for (uint64_t off : offsets)
        put_be(&buf, off, offset_size);
    for (int i = 0; i < 6; i++)
        buf.push_back(0);
    buf.push_back(static_cast<uint8_t>(offset_size));
    buf.push_back(static_cast<uint8_t>(ref_size));
    put_be(&buf, w.objects.size(), 8);
    put_be(&buf, top, 8);
    put_be(&buf, table, 8);
    *out = std::move(buf);
    return true;
}

bool plist_decode_binary(const uint8_t *bytes, size_t length, plist_value *out)
{
    // The length is tested before the trailer is located, since length - 32 would otherwise wrap.
    if (!bytes || length < 8 + 1 + 32 || std::memcmp(bytes, "bplist00", 8) != 0)
        return false;
    const uint8_t *t = bytes + length - 32;
    reader r;
    r.bytes = bytes;
    r.limit = length - 32;
    r.offset_size = t[6];
    r.ref_size = t[7];
    r.count = get_be(t + 8, 8);
    uint64_t top = get_be(t + 16, 8);
    uint64_t table = get_be(t + 24, 8);
    // Establishes what reader relies on. Comparing count with the room behind table, by division,
    // proves that each table entry lies under the trailer and also bounds the allocation of
    // visiting by the input size. The table cannot start before 9, as at least one object byte
    // follows the header.
    if (r.offset_size < 1 || r.offset_size > 8 || r.ref_size < 1 || r.ref_size > 8 || r.count < 1 ||
        top >= r.count || table < 9 || table > r.limit || r.count > (r.limit - table) / r.offset_size)
        return false;
    r.table = static_cast<size_t>(table);
    r.visiting.assign(r.count, 0);
    plist_value v;
    if (!r.parse(top, 0, &v))
        return false;
    *out = std::move(v);
    return true;
}

bool plist_decode_xml(const uint8_t *bytes, size_t length, plist_value *out)
{
    if (!bytes)
        return false;
    xml_reader x;
    x.p = reinterpret_cast<const char *>(bytes);
    x.end = x.p + length;
    // A UTF-8 byte order mark is stepped over, as skip_misc does not count it as whitespace.
    if (x.starts("\xEF\xBB\xBF"))
        x.p += 3;
    if (!x.skip_misc())
        return false;
    plist_value v;
    // The plist wrapper is optional: a bare value element is read as well. An empty <plist/> is
    // refused because it holds no value.
    if (x.starts("<plist")) {
        std::string name;
        bool empty = false;
        if (!x.open_tag(&name, &empty) || name != "plist" || empty || !x.value(0, &v) ||
            !x.skip_misc() || !x.close_tag("plist"))
            return false;
    } else if (!x.value(0, &v)) {
        return false;
    }
    // Comments and whitespace may follow the value, but any other trailing content fails the whole
    // document.
    if (!x.skip_misc() || x.p != x.end)
        return false;
    *out = std::move(v);
    return true;
}

bool plist_decode(const uint8_t *bytes, size_t length, plist_value *out)
{
    // Only the six letters are compared here, without the version digits. Binary input of a
    // version other than 00 is thus refused by plist_decode_binary and not tried as XML.
    if (bytes && length >= 6 && std::memcmp(bytes, "bplist", 6) == 0)
        return plist_decode_binary(bytes, length, out);
    return plist_decode_xml(bytes, length, out);
}
