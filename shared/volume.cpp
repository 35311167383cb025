/*
 * volume.cpp -- volume states and keys.
 */
#include "volume.h"

#include <algorithm>
#include <clocale>
#include <cwctype>

#include <locale.h>

std::optional<VolumeState> volumeStateFromRaw(uint64_t raw)
{
    if (raw > static_cast<uint64_t>(VolumeState::lockedBitLocker))
        return std::nullopt;
    return static_cast<VolumeState>(raw);
}

std::string volumeKey(const std::string &uuid, const std::string &name, uint64_t mediaSize)
{
    if (!uuid.empty())
        return uuid;
    return name + "|" + std::to_string(mediaSize);
}

namespace {

/* A UTF-8 locale for case mapping whatever the process's locale is. */
locale_t utf8_ctype()
{
    static locale_t loc = [] {
        locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
        if (!l)
            l = newlocale(LC_CTYPE_MASK, "en_US.UTF-8", static_cast<locale_t>(0));
        return l;
    }();
    return loc;
}

void append_utf8(std::string *out, uint32_t cp)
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

/* One code point of well-formed UTF-8 at s[i]; 0 bytes when malformed. */
size_t decode_utf8(const std::string &s, size_t i, uint32_t *cp)
{
    unsigned char c = static_cast<unsigned char>(s[i]);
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
    if (s.size() - i - 1 < extra)
        return 0;
    for (size_t k = 1; k <= extra; k++) {
        unsigned char t = static_cast<unsigned char>(s[i + k]);
        if ((t & 0xC0) != 0x80)
            return 0;
        v = (v << 6) | (t & 0x3F);
    }
    if ((extra == 2 && v < 0x800) || (extra == 3 && (v < 0x10000 || v > 0x10FFFF)) || (v >= 0xD800 && v <= 0xDFFF))
        return 0;
    *cp = v;
    return extra + 1;
}

} // namespace

std::string upperCasedKey(const std::string &key)
{
    locale_t loc = utf8_ctype();
    std::string out;
    out.reserve(key.size());
    for (size_t i = 0; i < key.size();) {
        uint32_t cp;
        size_t n = decode_utf8(key, i, &cp);
        if (n == 0) {
            out.push_back(key[i++]);
            continue;
        }
        if (cp < 0x80)
            cp = (cp >= 'a' && cp <= 'z') ? cp - 32 : cp;
        else if (loc)
            cp = static_cast<uint32_t>(towupper_l(static_cast<wint_t>(cp), loc));
        append_utf8(&out, cp);
        i += n;
    }
    return out;
}

std::vector<std::string> gateKeyList(const std::vector<std::string> &keys)
{
    std::vector<std::string> out;
    out.reserve(keys.size());
    for (const auto &k : keys)
        out.push_back(upperCasedKey(k));
    std::sort(out.begin(), out.end());
    return out;
}

std::array<uint8_t, 16> ntfsVolumeIdentifier(uint64_t serial)
{
    std::array<uint8_t, 16> id{};
    const char *tag = "CORVAN";
    for (int i = 0; i < 6; i++)
        id[i] = static_cast<uint8_t>(tag[i]);
    id[6] = 0x85;
    id[7] = 0x00;
    for (int i = 0; i < 8; i++)
        id[8 + i] = static_cast<uint8_t>(serial >> (56 - 8 * i));
    id[8] = static_cast<uint8_t>((id[8] & 0x3F) | 0x80);
    return id;
}

std::string identifierText(const std::array<uint8_t, 16> &b)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (size_t i = 0; i < b.size(); i++) {
        if (i == 4 || i == 6 || i == 8 || i == 10)
            out.push_back('-');
        out.push_back(digits[b[i] >> 4]);
        out.push_back(digits[b[i] & 15]);
    }
    return out;
}

std::string ntfsVolumeIdentifierText(const std::string &serialHex)
{
    if (serialHex.empty() || serialHex.size() > 16)
        return "";
    uint64_t serial = 0;
    for (char c : serialHex) {
        int v;
        if (c >= '0' && c <= '9')
            v = c - '0';
        else if (c >= 'a' && c <= 'f')
            v = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            v = c - 'A' + 10;
        else
            return "";
        serial = serial << 4 | static_cast<uint64_t>(v);
    }
    return identifierText(ntfsVolumeIdentifier(serial));
}
