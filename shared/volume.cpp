/*
 * volume.cpp -- volume states and keys.
 */
#include "volume.h"

#include "utf8.h"

#include <algorithm>
#include <clocale>
#include <cwctype>

#include <locale.h>

// Turns the raw numbers and texts that describe a volume into checked or canonical forms: states,
// keys, key lists and identifiers. gateKeyList passes each key through upperCasedKey before
// sorting, and ntfsVolumeIdentifierText parses a serial number, then chains ntfsVolumeIdentifier
// and identifierText. The only shared state is the case-mapping locale, made on first use.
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
    // Made once and kept for the life of the process. It stays null when neither locale exists,
    // and upperCasedKey then changes ASCII letters only.
    static locale_t loc = [] {
        locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
        if (!l)
            l = newlocale(LC_CTYPE_MASK, "en_US.UTF-8", static_cast<locale_t>(0));
        return l;
    }();
    return loc;
}



} // namespace

std::string upperCasedKey(const std::string &key)
{
    locale_t loc = utf8_ctype();
    std::string out;
    out.reserve(key.size());
    for (size_t i = 0; i < key.size();) {
        uint32_t cp;
        size_t n = utf8::decode(key.data(), key.size(), i, &cp);
        // A byte that does not decode is copied unchanged and the scan moves on by one, so the
        // loop still advances.
        if (n == 0) {
            out.push_back(key[i++]);
            continue;
        }
        if (cp < 0x80)
            cp = (cp >= 'a' && cp <= 'z') ? cp - 32 : cp;
        else if (loc)
            cp = static_cast<uint32_t>(towupper_l(static_cast<wint_t>(cp), loc));
        utf8::append(&out, cp);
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
    // Sorting after the upper-casing gives the same keys one order however the settings list them;
    // duplicates stay.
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
    // Only the low six bits of the serial's first byte survive: 0x45 becomes 0x05, then 0x85, so
    // serial 45C6257E5C25BA9A gives the text 434F5256-414E-8500-85C6-257E5C25BA9A.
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
    // Sixteen digits fill the 64 bits exactly, so the shift below cannot lose one; a shorter text
    // counts as having leading zeros.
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
