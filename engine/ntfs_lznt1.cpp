/*
 * ntfs_lznt1.cpp -- LZNT1 decompression, the compression of NTFS data.
 *
 * A stream is a run of chunks, each a u16 header and up to 4096 data bytes
 * that decode to at most 4096 bytes of output. The input comes straight
 * from the disk: every read and every write is bounds-checked and anything
 * malformed answers -5.
 *
 * Layer 3 (see ntfs_internal.h).
 */
#include "ntfs_internal.h"

namespace {

constexpr uint64_t LZNT1_CHUNK = 4096;
constexpr uint16_t LZNT1_COMPRESSED = 0x8000;
constexpr uint16_t LZNT1_SIZE_MASK = 0x0FFF;
constexpr uint16_t LZNT1_SIGNATURE_MASK = 0x7000;
constexpr uint16_t LZNT1_SIGNATURE = 0x3000;

/*
 * Decodes the data of one compressed chunk into out[0, room). Answers the
 * number of bytes produced, or -5.
 */
int64_t lznt1_chunk(const uint8_t *data, uint64_t size, uint8_t *out, uint64_t room)
{
    uint64_t in = 0;
    uint64_t p = 0;
    while (in < size) {
        uint8_t flags = data[in++];
        for (int bit = 0; bit < 8 && in < size; bit++) {
            if (!(flags >> bit & 1)) {
                if (p >= room)
                    return NTFS_EIO;
                out[p++] = data[in++];
                continue;
            }
            if (size - in < 2 || p == 0)
                return NTFS_EIO;
            uint16_t token = le16(data + in);
            in += 2;
            /* The further into the chunk, the more bits go to the offset:
             * 4 + k of them, where p - 1 halves k times while above 15. */
            unsigned k = 0;
            for (uint64_t q = p - 1; q > 15; q >>= 1)
                k++;
            uint64_t offset = (uint64_t)(token >> (12 - k)) + 1;
            uint64_t length = (uint64_t)(token & (0x0FFFu >> k)) + 3;
            if (offset > p || length > room - p)
                return NTFS_EIO;
            /* Byte by byte: the source may overlap what this copy writes. */
            const uint8_t *from = out + p - offset;
            for (uint64_t j = 0; j < length; j++)
                out[p + j] = from[j];
            p += length;
        }
    }
    return (int64_t)p;
}

} // namespace

int ntfs_lznt1_decompress(const uint8_t *src, uint64_t src_length, uint8_t *dst, uint64_t dst_length)
{
    if ((!src && src_length) || (!dst && dst_length))
        return NTFS_EINVAL;

    uint64_t in = 0;
    uint64_t out = 0;
    while (out < dst_length && src_length - in >= 2) {
        uint16_t header = le16(src + in);
        if (header == 0)
            break;
        /* Bits 12 to 14 of every chunk header are 011: anything else is
         * not a chunk, and decoding it would make up data. */
        if ((header & LZNT1_SIGNATURE_MASK) != LZNT1_SIGNATURE)
            return NTFS_EIO;
        in += 2;
        uint64_t size = (uint64_t)(header & LZNT1_SIZE_MASK) + 1;
        if (size > src_length - in)
            return NTFS_EIO;
        const uint8_t *data = src + in;
        in += size;

        uint64_t room = dst_length - out;
        if (room > LZNT1_CHUNK)
            room = LZNT1_CHUNK;
        uint8_t *chunk = dst + out;
        uint64_t produced;
        if (header & LZNT1_COMPRESSED) {
            int64_t r = lznt1_chunk(data, size, chunk, room);
            if (r < 0)
                return (int)r;
            produced = (uint64_t)r;
        } else {
            produced = size < room ? size : room;
            std::memcpy(chunk, data, produced);
        }
        /* Every chunk stands for a full 4096 bytes of output. */
        std::memset(chunk + produced, 0, room - produced);
        out += room;
    }
    if (out < dst_length)
        std::memset(dst + out, 0, dst_length - out);
    return NTFS_OK;
}
