/*
 * ntfs_unicode.cpp -- text and time conversions: UTF-8 <-> UTF-16, NTFS
 * name collation through $UpCase, NTFS time <-> Unix nanoseconds.
 *
 * Layer 2 (see ntfs_internal.h).
 */
#include "ntfs_internal.h"

#include <climits>
#include <ctime>

namespace {

/* 100 ns intervals between 1601-01-01 and 1970-01-01. */
constexpr uint64_t NTFS_EPOCH_DELTA = 116444736000000000ull;
/* Beyond these NTFS times the nanosecond count leaves the i64 range. */
constexpr uint64_t NTFS_TIME_UNIX_MAX = 208678456368547758ull;
constexpr uint64_t NTFS_TIME_UNIX_MIN = 24211015631452242ull;

constexpr uint32_t REPLACEMENT = 0xFFFD;

inline bool is_continuation(uint8_t b) { return b >= 0x80 && b <= 0xBF; }

/* Largest count an int result can carry. */
inline size_t clamp_capacity(size_t capacity)
{
    return capacity > (size_t)INT_MAX ? (size_t)INT_MAX : capacity;
}

} // namespace

int ntfs_utf8_to_utf16(const char *utf8, uint16_t *out, size_t capacity)
{
    if (!utf8 || (!out && capacity))
        return NTFS_EINVAL;
    capacity = clamp_capacity(capacity);

    const uint8_t *s = (const uint8_t *)utf8;
    size_t n = 0;
    while (*s) {
        uint8_t b = s[0];
        uint32_t cp;
        size_t used;
        if (b < 0x80) {
            cp = b;
            used = 1;
        } else if (b >= 0xC2 && b <= 0xDF) {
            if (!is_continuation(s[1]))
                return NTFS_EILSEQ;
            cp = (uint32_t)(b & 0x1F) << 6 | (s[1] & 0x3F);
            used = 2;
        } else if (b >= 0xE0 && b <= 0xEF) {
            /* Each byte is checked before the next is looked at, so a
             * sequence cut short by the NUL never reads past it. */
            if (!is_continuation(s[1]) || !is_continuation(s[2]))
                return NTFS_EILSEQ;
            cp = (uint32_t)(b & 0x0F) << 12 | (uint32_t)(s[1] & 0x3F) << 6 | (s[2] & 0x3F);
            if (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))
                return NTFS_EILSEQ;
            used = 3;
        } else if (b >= 0xF0 && b <= 0xF7) {
            if (!is_continuation(s[1]) || !is_continuation(s[2]) || !is_continuation(s[3]))
                return NTFS_EILSEQ;
            cp = (uint32_t)(b & 0x07) << 18 | (uint32_t)(s[1] & 0x3F) << 12 |
                 (uint32_t)(s[2] & 0x3F) << 6 | (s[3] & 0x3F);
            if (cp < 0x10000 || cp >= 0x110000)
                return NTFS_EILSEQ;
            used = 4;
        } else {
            return NTFS_EILSEQ;
        }

        if (cp >= 0x10000) {
            if (capacity - n < 2)
                return NTFS_ENAMETOOLONG;
            uint32_t v = cp - 0x10000;
            out[n++] = (uint16_t)(0xD800 | v >> 10);
            out[n++] = (uint16_t)(0xDC00 | (v & 0x3FF));
        } else {
            if (capacity - n < 1)
                return NTFS_ENAMETOOLONG;
            out[n++] = (uint16_t)cp;
        }
        s += used;
    }
    return (int)n;
}

int ntfs_utf16le_to_utf8(const uint16_t *units, size_t count, char *out, size_t capacity)
{
    if ((!units && count) || (!out && capacity))
        return NTFS_EINVAL;
    if (capacity == 0)
        return NTFS_ENAMETOOLONG;
    capacity = clamp_capacity(capacity);

    /* Units may come straight from on-disk structures: read them bytewise. */
    const uint8_t *src = (const uint8_t *)units;
    uint8_t *dst = (uint8_t *)out;
    size_t n = 0;
    size_t i = 0;
    /* Most names are plain ASCII: one byte a unit while they are, with room
     * for the NUL; the first other unit goes on below. */
    const size_t plain = count < capacity - 1 ? count : capacity - 1;
    while (i < plain && src[2 * i + 1] == 0 && src[2 * i] != 0 && src[2 * i] < 0x80) {
        dst[i] = src[2 * i];
        i++;
    }
    n = i;
    while (i < count) {
        uint32_t u = le16(src + 2 * i);
        uint32_t cp;
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < count) {
            uint32_t lo = le16(src + 2 * (i + 1));
            if (lo >= 0xDC00 && lo <= 0xDFFF) {
                cp = 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00);
                i += 2;
            } else {
                cp = REPLACEMENT;
                i += 1;
            }
        } else {
            cp = (u == 0 || (u >= 0xD800 && u <= 0xDFFF)) ? REPLACEMENT : u;
            i += 1;
        }

        size_t len = cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
        if (capacity - n < len + 1) {
            dst[n] = 0; /* leave a terminated prefix of whole characters */
            return NTFS_ENAMETOOLONG;
        }
        switch (len) {
        case 1:
            dst[n] = (uint8_t)cp;
            break;
        case 2:
            dst[n] = (uint8_t)(0xC0 | cp >> 6);
            dst[n + 1] = (uint8_t)(0x80 | (cp & 0x3F));
            break;
        case 3:
            dst[n] = (uint8_t)(0xE0 | cp >> 12);
            dst[n + 1] = (uint8_t)(0x80 | (cp >> 6 & 0x3F));
            dst[n + 2] = (uint8_t)(0x80 | (cp & 0x3F));
            break;
        default:
            dst[n] = (uint8_t)(0xF0 | cp >> 18);
            dst[n + 1] = (uint8_t)(0x80 | (cp >> 12 & 0x3F));
            dst[n + 2] = (uint8_t)(0x80 | (cp >> 6 & 0x3F));
            dst[n + 3] = (uint8_t)(0x80 | (cp & 0x3F));
            break;
        }
        n += len;
    }
    dst[n] = 0;
    return (int)n;
}

int ntfs_name_cmp(const ntfs_volume *vol, const uint16_t *a, size_t a_len, const void *b_le, size_t b_len)
{
    /* Without a loaded $UpCase table the names compare unit by unit. */
    const uint16_t *upcase = vol ? vol->upcase : nullptr;
    const uint8_t *a_bytes = (const uint8_t *)a;
    const uint8_t *b_bytes = (const uint8_t *)b_le;
    size_t common = a_len < b_len ? a_len : b_len;
    for (size_t i = 0; i < common; i++) {
        uint16_t ua = le16(a_bytes + 2 * i);
        uint16_t ub = le16(b_bytes + 2 * i);
        if (upcase) {
            ua = upcase[ua];
            ub = upcase[ub];
        }
        if (ua != ub)
            return ua < ub ? -1 : 1;
    }
    if (a_len != b_len)
        return a_len < b_len ? -1 : 1;
    return 0;
}

int64_t ntfs_time_to_unix_ns(uint64_t ntfs_time)
{
    if (ntfs_time > NTFS_TIME_UNIX_MAX)
        return INT64_MAX;
    if (ntfs_time < NTFS_TIME_UNIX_MIN)
        return INT64_MIN;
    return ((int64_t)ntfs_time - (int64_t)NTFS_EPOCH_DELTA) * 100;
}

uint64_t ntfs_time_from_unix_ns(int64_t ns)
{
    int64_t q = ns / 100;
    if (ns % 100 < 0)
        q -= 1; /* round toward minus infinity */
    /* q lies within +-92233720368547759, so the sum stays positive. */
    return (uint64_t)(q + (int64_t)NTFS_EPOCH_DELTA);
}

uint64_t ntfs_time_now(void)
{
    struct timespec ts;
    if (std::timespec_get(&ts, TIME_UTC) != TIME_UTC)
        return 0;
    int64_t sec = (int64_t)ts.tv_sec;
    int64_t base = (int64_t)NTFS_EPOCH_DELTA + (int64_t)ts.tv_nsec / 100;
    /* Clocks before 1601 or past the year 30828 are not readable times. */
    if (sec < -(base / 10000000) || sec > (INT64_MAX - base) / 10000000)
        return 0;
    return (uint64_t)(sec * 10000000 + base);
}
