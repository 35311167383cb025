/*
 * utf8.h -- UTF-8 encoding, strict decoding and validation, and UTF-16 to
 * UTF-8. Header-only, on the standard library alone.
 *
 * Decoding takes well-formed UTF-8 only: no overlong forms, no surrogates,
 * nothing beyond U+10FFFF, no sequence cut short.
 */
#ifndef CORVANE_UTF8_H
#define CORVANE_UTF8_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace utf8 {

/* Appends the UTF-8 form of the code point cp (at most U+10FFFF). */
inline void append(std::string *out, uint32_t cp)
{
    if (cp < 0x80) {
        out->push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

/* The code point at p[at] of the n bytes at p: answers how many bytes it
 * takes, 0 when the bytes there are not well-formed UTF-8. */
inline size_t decode(const void *p, size_t n, size_t at, uint32_t *cp)
{
    const unsigned char *s = static_cast<const unsigned char *>(p);
    if (at >= n)
        return 0;
    unsigned char c = s[at];
    size_t extra;
    uint32_t v;
    if (c < 0x80) {
        *cp = c;
        return 1;
    } else if (c >= 0xC2 && c <= 0xDF) {
        extra = 1;
        v = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        extra = 2;
        v = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        extra = 3;
        v = c & 0x07;
    } else {
        return 0;
    }
    if (n - at - 1 < extra)
        return 0;
    for (size_t k = 1; k <= extra; k++) {
        unsigned char t = s[at + k];
        if ((t & 0xC0) != 0x80)
            return 0;
        v = (v << 6) | (t & 0x3F);
    }
    if ((extra == 2 && v < 0x800) || (extra == 3 && (v < 0x10000 || v > 0x10FFFF)) || (v >= 0xD800 && v <= 0xDFFF))
        return 0;
    *cp = v;
    return 1 + extra;
}

/* All code points of s into *out (when given); false when s is not
 * well-formed UTF-8. */
inline bool decode_all(const std::string &s, std::vector<uint32_t> *out)
{
    for (size_t i = 0; i < s.size();) {
        uint32_t cp;
        size_t len = decode(s.data(), s.size(), i, &cp);
        if (len == 0)
            return false;
        if (out)
            out->push_back(cp);
        i += len;
    }
    return true;
}

inline bool valid(const std::string &s) { return decode_all(s, nullptr); }

/* UTF-16 units (host order) to UTF-8; an unpaired surrogate becomes U+FFFD. */
inline std::string from_utf16(const uint16_t *units, size_t count)
{
    std::string out;
    for (size_t i = 0; i < count; i++) {
        uint32_t u = units[i];
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < count && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
            u = 0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00);
            i++;
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            u = 0xFFFD;
        }
        append(&out, u);
    }
    return out;
}

} // namespace utf8

#endif
