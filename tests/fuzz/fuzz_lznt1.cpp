/*
 * LZNT1 compression units as read from a compressed file's clusters,
 * decoded into an output of a chosen size: the decoder must stay inside
 * both buffers and fill every output byte (a second decode into a buffer
 * full of another byte gives the same result).
 *
 * Input: u16 output size (up to 64 KiB, the largest unit), then the
 * compressed bytes.
 */
#include "fuzz_support.h"

int fuzz_lznt1(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    uint64_t out_length = le16(data) + 1u;
    const uint8_t *src = data + 2;
    uint64_t src_length = size - 2;
    /* Exact-size heap buffers, so that ASan sees any step outside. */
    uint8_t *in = static_cast<uint8_t *>(malloc(src_length ? src_length : 1));
    uint8_t *a = static_cast<uint8_t *>(malloc(out_length));
    uint8_t *b = static_cast<uint8_t *>(malloc(out_length));
    if (in && a && b) {
        std::memcpy(in, src, src_length);
        std::memset(a, 0x00, out_length);
        std::memset(b, 0xFF, out_length);
        int ra = ntfs_lznt1_decompress(in, src_length, a, out_length);
        int rb = ntfs_lznt1_decompress(in, src_length, b, out_length);
        FUZZ_REQUIRE(ra == rb);
        if (ra == 0)
            FUZZ_REQUIRE(std::memcmp(a, b, out_length) == 0);
    }
    free(in);
    free(a);
    free(b);
    return 0;
}
