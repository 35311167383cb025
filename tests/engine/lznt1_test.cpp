/*
 * LZNT1 decompression: hand-built chunks, malformed streams, round trips
 * through a small reference compressor written from the format, and files
 * compressed by the ntfs-3g driver on a volume made by mkntfs.
 */
#include "ntfs_internal.h"

#include "image.h"
#include "ntfs_image.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

/* ---- building streams by hand ----------------------------------------- */

/* One token of a compressed chunk: a literal byte or a raw 16-bit reference. */
struct Token {
    // When true, value is a full 16-bit reference that chunk_data() writes as two bytes; when
    // false, only its low byte is written.
    bool ref;
    uint16_t value;
};

Token lit(uint8_t b) { return {false, b}; }
// For tokens built bit by bit: 0x0FFF with k = 0 asks for offset 1 and length 0xFFF + 3 = 4098,
// more than a chunk can hold.
Token ref_raw(uint16_t token) { return {true, token}; }
/* A reference whose offset field has 4 + k bits (k given by the caller). */
Token ref(unsigned k, unsigned offset, unsigned length)
{
    // Offset minus 1 goes in the top 4 + k bits and length minus 3 in the low 12 - k bits, so
    // ref(0, 2, 9) is 0x1006. Nothing is range-checked: the caller must keep offset within 1 to 16
    // << k and length within 3 to (0xFFF >> k) + 3, or one field spills into the other.
    return {true, (uint16_t)((offset - 1) << (12 - k) | (length - 3))};
}

/* The data of a compressed chunk: a flag byte before every 8 tokens. */
Bytes chunk_data(const std::vector<Token> &tokens)
{
    Bytes out;
    for (size_t i = 0; i < tokens.size(); i += 8) {
        // The flag byte is reserved now and filled in as its tokens are written. It is remembered
        // by index because push_back() may move the buffer.
        size_t flag_at = out.size();
        out.push_back(0);
        for (size_t j = i; j < tokens.size() && j < i + 8; j++) {
            if (tokens[j].ref) {
                // Bit 0 belongs to the first token of the group, and a set bit marks a reference.
                // An incomplete last group leaves its upper bits zero.
                out[flag_at] |= (uint8_t)(1u << (j - i));
                out.push_back((uint8_t)tokens[j].value);
                out.push_back((uint8_t)(tokens[j].value >> 8));
            } else {
                out.push_back((uint8_t)tokens[j].value);
            }
        }
    }
    return out;
}

void append_chunk(Bytes *stream, bool compressed, const Bytes &data)
{
    // The limit comes from the header, whose low 12 bits hold the size minus one. A failed
    // expectation is only recorded and the chunk is still appended.
    EXPECT_TRUE(!data.empty() && data.size() <= 4096) << "a chunk holds 1 to 4096 data bytes";
    // The top four bits tell a compressed chunk (0xB) from a stored one (0x3). One flag byte plus
    // three literals is 4 bytes of data, giving header 0xB003, stored low byte first.
    uint16_t header = (uint16_t)((compressed ? 0xB000 : 0x3000) | (data.size() - 1));
    stream->push_back((uint8_t)header);
    stream->push_back((uint8_t)(header >> 8));
    stream->insert(stream->end(), data.begin(), data.end());
}

// A whole stream of one chunk, with no zero header after it: the end of the input ends the stream.
Bytes compressed_chunk(const std::vector<Token> &tokens)
{
    Bytes s;
    append_chunk(&s, true, chunk_data(tokens));
    return s;
}

/* Decompresses into a heap buffer of exactly dst_length bytes (so that the
 * address sanitizer sees any stray access), first filled with 0xAA. */
int decompress(const Bytes &src, uint64_t dst_length, Bytes *out)
{
    /* A copy of exactly the stream's size: reads past it are caught too. */
    uint8_t *in = static_cast<uint8_t *>(std::malloc(src.size() ? src.size() : 1));
    // An empty vector may have a null data(), which memcpy() must not be given even for zero
    // bytes.
    if (!src.empty())
        std::memcpy(in, src.data(), src.size());
    // Tests expect zeros wherever the stream produces nothing, so an output byte the decompressor
    // forgets to write shows up as 0xAA.
    out->assign(dst_length, 0xAA);
    int r = ntfs_lznt1_decompress(in, src.size(), out->data(), dst_length);
    std::free(in);
    return r;
}

Bytes pattern(size_t n, uint32_t seed)
{
    // Without the i >> 8 term the bytes would repeat exactly every 256 positions; with it, byte
    // 256 is byte 0 plus 1.
    Bytes b(n);
    for (size_t i = 0; i < n; i++)
        b[i] = (uint8_t)(i * 37 + seed * 11 + (i >> 8));
    return b;
}

/* ---- a reference compressor ------------------------------------------- */

/*
 * Greedy LZNT1 with hash chains. At position p of a chunk the offset
 * takes the fewest bits, at least 4, that can express an offset of p.
 * A chunk that does not shrink is stored.
 */
std::vector<Token> chunk_tokens(const uint8_t *c, size_t len, int chain_depth = 64)
{
    std::vector<Token> tokens;
    // head holds the newest position for each hash and prev links each position to the one before
    // it with the same hash; -1 ends a chain. Both are rebuilt on each call, so a match cannot
    // reach into an earlier chunk.
    std::vector<int> head(1 << 12, -1), prev(len, -1);
    // Reads three bytes from i, so callers must make sure that i + 3 <= len. Collisions do no harm
    // because candidates are compared byte by byte.
    auto hash = [&](size_t i) { return (c[i] * 33u * 33u + c[i + 1] * 33u + c[i + 2]) & 0xFFF; };
    auto insert = [&](size_t i) {
        if (i + 3 <= len) {
            unsigned h = hash(i);
            prev[i] = head[h];
            head[h] = (int)i;
        }
    };
    size_t p = 0;
    while (p < len) {
        // The width grows only once p exceeds the current reach: p = 16 still uses 4 bits, p = 17
        // uses 5. The largest p, 4095, needs 12 bits, so k is at most 8. As 1 << bits ends up at
        // least p, every earlier byte of the chunk can be referenced.
        unsigned bits = 4;
        while ((size_t(1) << bits) < p)
            bits++;
        unsigned k = bits - 4;
        size_t max_offset = size_t(1) << bits;
        // Each bit given to the offset halves the length range: the field allows 4098 at k = 0 but
        // only 18 at k = 8. The cap at len - p keeps a match inside the chunk and, through the
        // test for 3 below, keeps hash(p) inside it too.
        size_t max_length = std::min<size_t>((0xFFFu >> k) + 3, len - p);
        size_t best_len = 0, best_off = 0;
        if (p > 0 && max_length >= 3) {
            int depth = chain_depth;
            for (int cand = head[hash(p)]; cand >= 0 && depth-- > 0; cand = prev[cand]) {
                size_t off = p - (size_t)cand;
                if (off > max_offset)
                    break;
                // cand + l may run past p. That is intended: the decoder will have produced those
                // bytes by then, so a run of one byte becomes a literal and a long copy at offset
                // 1.
                size_t l = 0;
                while (l < max_length && c[cand + l] == c[p + l])
                    l++;
                // Candidates come newest first, so the strict comparison keeps the nearest of
                // equally long matches.
                if (l > best_len) {
                    best_len = l;
                    best_off = off;
                }
            }
        }
        // Three is the shortest length a reference can express. A hash collision may leave a
        // shorter best match, which falls through to a literal.
        if (best_len >= 3) {
            tokens.push_back(ref(k, (unsigned)best_off, (unsigned)best_len));
            // Every position the match covers is indexed, so later matches can start inside it.
            // This happens after the search, so a position never finds itself as a candidate.
            for (size_t i = 0; i < best_len; i++)
                insert(p + i);
            p += best_len;
        } else {
            tokens.push_back(lit(c[p]));
            // Indexed only after the search at p, for the same reason as above.
            insert(p);
            p++;
        }
    }
    return tokens;
}

Bytes reference_compress(const uint8_t *data, size_t n)
{
    Bytes out;
    // Each 4096-byte piece is compressed on its own, and only the last may be shorter. Empty input
    // gives an empty stream.
    for (size_t base = 0; base < n; base += 4096) {
        size_t len = std::min<size_t>(4096, n - base);
        const uint8_t *c = data + base;
        std::vector<Token> tokens = chunk_tokens(c, len);
        Bytes body = chunk_data(tokens);
        // Equality also means stored. For 4096 bytes without matches the token form takes 4096 +
        // 512 = 4608 bytes, more than a chunk header can describe, so this test also keeps
        // append_chunk() within its limit.
        if (body.size() < len)
            append_chunk(&out, true, body);
        else
            append_chunk(&out, false, Bytes(c, c + len));
    }
    return out;
}

/* ---- the offset/length split ------------------------------------------ */

TEST(Lznt1, OffsetLengthSplitFollowsThePosition)
{
    /* p: bytes already in the chunk; k: bits moved from length to offset. */
    struct Split {
        // The table straddles each power of two, where an off-by-one in the split would show: 16
        // still has k = 0 and 17 has k = 1. The last entry, 4093, leaves room for just the
        // shortest copy.
        unsigned p, k;
    } splits[] = {
        {1, 0},    {2, 0},    {15, 0},   {16, 0},   {17, 1},   {31, 1},   {32, 1},   {33, 2},
        {63, 2},   {64, 2},   {65, 3},   {127, 3},  {128, 3},  {129, 4},  {255, 4},  {256, 4},
        {257, 5},  {511, 5},  {512, 5},  {513, 6},  {1023, 6}, {1024, 6}, {1025, 7}, {2047, 7},
        {2048, 7}, {2049, 8}, {3000, 8}, {4000, 8}, {4092, 8}, {4093, 8},
    };
    for (const Split &s : splits) {
        SCOPED_TRACE("p=" + std::to_string(s.p));
        Bytes prefix = pattern(s.p, s.p);
        // The smaller of what the length field can hold and what is left of the chunk: 4095 at p =
        // 1, 18 at p = 3000, 3 at p = 4093.
        unsigned max_length = std::min((0xFFFu >> s.k) + 3, 4096 - s.p);
        struct Ref {
            unsigned offset, length;
        } refs[] = {
            {s.p, max_length},                    /* the farthest reach, the longest copy */
            {1, std::min(4u, 4096 - s.p)},        /* offset field 0 */
            {(s.p + 1) / 2, 3},
        };
        for (const Ref &r : refs) {
            if (r.length < 3 || r.offset == 0)
                continue;
            /* The prefix is itself compressed: literals alone would not fit. */
            std::vector<Token> tokens = chunk_tokens(prefix.data(), prefix.size());
            // The tokens before this one produce exactly p bytes, so the decoder meets the
            // reference at position p and has to split it with this k.
            tokens.push_back(ref(s.k, r.offset, r.length));
            // A literal after the copy shows that the decoder resumes at the right place. It is
            // left out when the copy already fills the chunk.
            bool tail = s.p + r.length < 4096;
            if (tail)
                tokens.push_back(lit(0x5A));

            Bytes expected = prefix;
            // Built one byte at a time, so that a length greater than the offset repeats bytes
            // appended by this same loop.
            for (unsigned j = 0; j < r.length; j++) {
                uint8_t b = expected[expected.size() - r.offset];
                expected.push_back(b);
            }
            if (tail)
                expected.push_back(0x5A);
            expected.resize(4096, 0);

            Bytes out;
            ASSERT_EQ(decompress(compressed_chunk(tokens), 4096, &out), 0) << "offset " << r.offset << " length " << r.length;
            EXPECT_EQ(out, expected) << "offset " << r.offset << " length " << r.length;
        }
        /* One byte further back than the chunk holds, where the field allows it. */
        if (s.p < (16u << s.k)) {
            // At p = 17 the 5-bit field reaches back 32 bytes, so offset 18 can be written but
            // points before the chunk. At p = 16 the field stops at 16 and no such token exists.
            // Length 3 always fits here, so the offset alone is at fault.
            std::vector<Token> tokens = chunk_tokens(prefix.data(), prefix.size());
            tokens.push_back(ref(s.k, s.p + 1, 3));
            Bytes out;
            EXPECT_EQ(decompress(compressed_chunk(tokens), 4096, &out), NTFS_EIO);
        }
    }
}

// Where the length exceeds the offset, the copy reads bytes it has itself just written, so it must
// behave like a forward byte-by-byte copy. For example "ab" followed by offset 2, length 9 gives
// 11 bytes, "abababababa".
TEST(Lznt1, OverlappingCopiesRepeatTheirSource)
{
    struct Case {
        std::vector<Token> tokens;
        std::string expected;
    } cases[] = {
        {{lit('x'), ref(0, 1, 20)}, std::string(21, 'x')},
        {{lit('a'), lit('b'), ref(0, 2, 9)}, "abababababa"},
        {{lit('a'), lit('b'), lit('c'), ref(0, 3, 3), ref(0, 6, 9)}, "abcabcabcabcabc"},
        /* a copy right after an overlapping copy keeps reading the output */
        {{lit('1'), lit('2'), ref(0, 2, 4), ref(0, 1, 3), lit('.')}, "121212222."},
    };
    for (const Case &c : cases) {
        Bytes out;
        ASSERT_EQ(decompress(compressed_chunk(c.tokens), 64, &out), 0) << c.expected;
        Bytes expected(c.expected.begin(), c.expected.end());
        expected.resize(64, 0);
        EXPECT_EQ(out, expected);
    }
}

/* ---- chunks and streams ----------------------------------------------- */

TEST(Lznt1, StoredChunkIsCopiedAsItIs)
{
    Bytes data = pattern(4096, 7);
    Bytes stream;
    append_chunk(&stream, false, data); /* header 0x3FFF */
    // Pins the header bytes for the largest stored chunk: 0x3000 | 4095, low byte first.
    ASSERT_EQ(stream[0], 0xFF);
    ASSERT_EQ(stream[1], 0x3F);
    Bytes out;
    ASSERT_EQ(decompress(stream, 4096, &out), 0);
    EXPECT_EQ(out, data);

    /* Into a shorter output only what fits is copied. */
    ASSERT_EQ(decompress(stream, 100, &out), 0);
    EXPECT_EQ(out, Bytes(data.begin(), data.begin() + 100));
}

TEST(Lznt1, EveryChunkStandsForFourKilobytes)
{
    // Three short chunks, each yielding only a few bytes. The rest of each 4096-byte slot must be
    // zeroed and the next chunk must start at the next slot, not right after the data.
    Bytes stream = compressed_chunk({lit('a'), lit('b'), lit('c')});
    append_chunk(&stream, false, {'x', 'y', 'z'});
    append_chunk(&stream, true, chunk_data({lit('q'), ref(0, 1, 5)}));

    // The extra 100 bytes lie past the last chunk's slot and must be zeroed as well.
    Bytes expected(3 * 4096 + 100, 0);
    std::memcpy(expected.data(), "abc", 3);
    std::memcpy(expected.data() + 4096, "xyz", 3);
    std::memcpy(expected.data() + 8192, "qqqqqq", 6);

    Bytes out;
    ASSERT_EQ(decompress(stream, expected.size(), &out), 0);
    EXPECT_EQ(out, expected);

    /* The output ending inside the stream stops it there. */
    ASSERT_EQ(decompress(stream, 4096 + 2, &out), 0);
    EXPECT_EQ(out, Bytes(expected.begin(), expected.begin() + 4096 + 2));
}

TEST(Lznt1, StreamEndsAtZeroHeaderOrShortTail)
{
    // The second chunk is placed after the zero header. If the decoder read on, its 'c' would
    // appear at offset 4096, where zero is expected.
    Bytes first = compressed_chunk({lit('a'), lit('b')});
    Bytes second = compressed_chunk({lit('c')});
    Bytes expected(8192, 0);
    expected[0] = 'a';
    expected[1] = 'b';

    Bytes with_end = first;
    with_end.push_back(0);
    with_end.push_back(0);
    with_end.insert(with_end.end(), second.begin(), second.end());
    Bytes out;
    ASSERT_EQ(decompress(with_end, 8192, &out), 0);
    EXPECT_EQ(out, expected);

    // One leftover byte is too short for a header and counts as the end of the stream, not as
    // damage.
    Bytes with_stray_byte = first;
    with_stray_byte.push_back(0x42);
    ASSERT_EQ(decompress(with_stray_byte, 8192, &out), 0);
    EXPECT_EQ(out, expected);

    // An empty stream is valid and stands for zeros only.
    ASSERT_EQ(decompress({}, 8192, &out), 0);
    EXPECT_EQ(out, Bytes(8192, 0));
}

TEST(Lznt1, FlagByteAtTheChunkEndEndsIt)
{
    std::vector<Token> eight;
    for (char ch : std::string("abcdefgh"))
        eight.push_back(lit((uint8_t)ch));
    // Eight literals fill one flag group exactly, so the chunk is 9 bytes before the extra flag
    // byte. That byte announces eight references, but since no data follows, the chunk must simply
    // end.
    Bytes data = chunk_data(eight);
    data.push_back(0xFF); /* the next group's flag byte, with nothing after it */
    Bytes stream;
    append_chunk(&stream, true, data);
    // Shows that decoding goes on with the next chunk at offset 4096 after the dangling flag byte.
    append_chunk(&stream, true, chunk_data({lit('z')}));
    Bytes out;
    ASSERT_EQ(decompress(stream, 8192, &out), 0);
    Bytes expected(8192, 0);
    std::memcpy(expected.data(), "abcdefgh", 8);
    expected[4096] = 'z';
    EXPECT_EQ(out, expected);
}

TEST(Lznt1, MalformedStreamsAreRejected)
{
    // Fills total bytes with 0x11 and puts the header over the first two, so the size it claims
    // need not match what is there. total must be at least 2.
    auto with_header = [](uint16_t header, size_t total) {
        Bytes b(total, 0x11);
        b[0] = (uint8_t)header;
        b[1] = (uint8_t)(header >> 8);
        return b;
    };
    // The starting bytes are the two header bytes, a flag byte of 0 and 'a'. Byte 2 is therefore
    // the flag byte, and the header's low byte goes from 1 to 2, which means 3 data bytes.
    Bytes truncated_token = compressed_chunk({lit('a')});
    truncated_token[2] |= 0x02;     /* the second token is a reference ... */
    truncated_token.push_back(0x00); /* ... with one byte of its two */
    truncated_token[0] += 1;        /* header counts it */

    // Output does exist before the second chunk, but a reference may only reach back within its
    // own chunk, so this one has no source.
    Bytes second_starts_with_ref = compressed_chunk({lit('a'), lit('b'), lit('c')});
    Bytes next = compressed_chunk({ref(0, 1, 3)});
    second_starts_with_ref.insert(second_starts_with_ref.end(), next.begin(), next.end());

    // At 4094 bytes k is 8, and even the shortest copy, 3 bytes, ends one byte past the chunk.
    Bytes filler = pattern(4094, 3);
    std::vector<Token> long_prefix = chunk_tokens(filler.data(), filler.size());
    long_prefix.push_back(ref(8, 1, 3)); /* two bytes of room left */

    // Each stream breaks one rule. The first two headers claim 4096 and 10 data bytes where 98 and
    // 5 follow. "length beyond the room" needs 1 + 10 = 11 bytes in an output of 10, so running
    // out of output inside a copy is an error too.
    struct Case {
        const char *what;
        Bytes stream;
        uint64_t dst_length;
    } cases[] = {
        {"header 0x3FFF on 100 bytes", with_header(0x3FFF, 100), 8192},
        {"compressed size past the input", with_header(0xB000 | 9, 2 + 5), 8192},
        {"reference first in the chunk", compressed_chunk({ref(0, 1, 3)}), 4096},
        {"reference first in a later chunk", second_starts_with_ref, 8192},
        {"reference cut short", truncated_token, 4096},
        {"offset beyond the output", compressed_chunk({lit('a'), ref(0, 2, 3)}), 4096},
        {"offset beyond the output later", compressed_chunk({lit('a'), lit('b'), lit('c'), ref(0, 4, 3)}), 4096},
        {"length beyond the room", compressed_chunk({lit('a'), ref(0, 1, 10)}), 10},
        {"length beyond a full chunk", compressed_chunk({lit('a'), ref_raw(0x0FFF)}), 4096},
        {"reference two bytes before the end", compressed_chunk(long_prefix), 4096},
        {"literal past the room", compressed_chunk({lit('a'), lit('b'), lit('c')}), 2},
    };
    for (const Case &c : cases) {
        Bytes out;
        EXPECT_EQ(decompress(c.stream, c.dst_length, &out), NTFS_EIO) << c.what;
    }
}

/* ---- round trips through the reference compressor --------------------- */

Bytes make_data(size_t n, int kind, std::mt19937 &rng)
{
    // The random kinds advance the caller's generator, so contents depend on the seed and on the
    // order of calls; reordering them changes the test data.
    Bytes b(n);
    switch (kind) {
    case 0: /* one byte over and over: long overlapping copies */
        std::fill(b.begin(), b.end(), 0x61);
        break;
    case 1: /* a small alphabet: short, frequent matches */
        for (auto &x : b)
            x = (uint8_t)('a' + rng() % 4);
        break;
    case 2: { /* words */
        static const char *words[] = {"volume ", "cluster ", "record ", "index ", "stream ", "the ", "of ", "NTFS\n"};
        std::string s;
        // Grows until at least n bytes are there; the copy below then cuts the last word short if
        // needed.
        while (s.size() < n)
            s += words[rng() % 8];
        std::copy(s.begin(), s.begin() + (ptrdiff_t)n, b.begin());
        break;
    }
    case 3: /* noise: stored chunks */
        for (auto &x : b)
            x = (uint8_t)rng();
        break;
    default: /* noise and repeats mixed, far references */
        // Stretches of 700 bytes alternate between noise and copies from 1500 or 1499 bytes back,
        // the first copy starting at 2100. The occasional one-byte shift breaks long matches into
        // shorter ones.
        for (size_t i = 0; i < n; i++)
            b[i] = (i >= 1500 && (i / 700) % 2) ? b[i - 1500 + (rng() % 3 == 0)] : (uint8_t)rng();
        break;
    }
    return b;
}

TEST(Lznt1, RoundTripsReferenceCompressedData)
{
    std::mt19937 rng(2024);
    // Sizes sit on both sides of the 4096-byte chunk limit, with empty, tiny and several-chunk
    // inputs added.
    const size_t sizes[] = {0, 1, 3, 17, 4095, 4096, 4097, 3 * 4096 + 123, 5 * 4096};
    for (int kind = 0; kind < 5; kind++) {
        for (size_t n : sizes) {
            SCOPED_TRACE("kind " + std::to_string(kind) + " size " + std::to_string(n));
            Bytes data = make_data(n, kind, rng);
            Bytes stream = reference_compress(data.data(), data.size());
            // Noise is stored with two header bytes per chunk and so grows. Small inputs may grow
            // too: one byte becomes a 3-byte stream.
            if (kind != 3 && n >= 4096) {
                EXPECT_LT(stream.size(), n) << "the data should have compressed";
            }

            Bytes out;
            ASSERT_EQ(decompress(stream, n, &out), 0);
            EXPECT_EQ(out, data);

            /* A longer output gets zeros after the data. */
            ASSERT_EQ(decompress(stream, n + 5000, &out), 0);
            Bytes padded = data;
            // 5000 is more than a chunk, so the zeros must cover whole slots for which the stream
            // has no chunk.
            padded.resize(n + 5000, 0);
            EXPECT_EQ(out, padded);
        }
    }
}

TEST(Lznt1, HostileInputNeverEscapesItsBuffers)
{
    std::mt19937 rng(99);
    // Mixed data followed by words gives a valid stream with varied chunks to damage.
    Bytes data = make_data(3 * 4096, 4, rng);
    Bytes words = make_data(2 * 4096, 2, rng);
    data.insert(data.end(), words.begin(), words.end());
    Bytes valid = reference_compress(data.data(), data.size());
    for (int round = 0; round < 1500; round++) {
        Bytes s = valid;
        switch (round % 3) {
        case 0: /* a few flipped bytes */
            // The XOR value is 1 to 255, never 0, so each step really changes the byte it hits.
            for (int i = 0; i < 4; i++)
                s[rng() % s.size()] ^= (uint8_t)(1 + rng() % 255);
            break;
        case 1: /* cut anywhere */
            s.resize(rng() % s.size());
            break;
        default: /* noise */
            s.resize(rng() % 9000);
            for (auto &x : s)
                x = (uint8_t)rng();
            break;
        }
        // Alternates, four rounds at a time, between the full output size and a random one down to
        // 0. Together with round % 3, every kind of damage meets both.
        uint64_t dst_length = (round & 4) ? data.size() : rng() % (data.size() + 1);
        Bytes out;
        int r = decompress(s, dst_length, &out);
        // Damaged input may still happen to decode, so the content is not compared. What matters
        // is that the call returns one of these two codes and makes no stray access the address
        // sanitizer would report.
        ASSERT_TRUE(r == 0 || r == NTFS_EIO) << r;
    }
}

/* ---- files compressed by the ntfs-3g driver --------------------------- */

bool tool_exists(const char *name)
{
    // name goes into the shell command unquoted, so pass only plain tool names.
    std::string cmd = std::string("command -v ") + name + " >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

int run(const std::string &cmd, std::string *out = nullptr)
{
    FILE *p = popen((cmd + " 2>/dev/null").c_str(), "r");
    if (!p)
        return -1;
    char buf[4096];
    size_t n;
    // Reads to the end even when the caller wants no output, so that the command is not blocked or
    // killed writing to a full or closed pipe.
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
        if (out)
            out->append(buf, n);
    // This is a wait status, not an exit code; callers should only test it against 0. It is -1 if
    // popen() failed.
    return pclose(p);
}

std::string sh_quote(const std::string &s)
{
    // Nothing can be escaped inside single quotes, so a quote in the text closes the string, adds
    // an escaped quote and reopens it: it's becomes 'it'\''s'.
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// length clusters of the file from vcn on, found in the image from cluster lcn on.
struct DiskRun {
    uint64_t vcn;
    int64_t lcn; /* -1: hole */
    uint64_t length;
};

struct OnDisk {
    bool compressed = false;
    // A value of 4 means units of 16 clusters.
    unsigned unit_shift = 0; /* log2 of clusters per unit */
    uint64_t size = 0;
    std::vector<DiskRun> runs;
};

/* Reads the unnamed $DATA layout of a file from ntfsinfo's verbose dump. */
bool describe(const std::string &image, const std::string &path, OnDisk *d)
{
    std::string text;
    if (run("ntfsinfo -v -F " + sh_quote(path) + " " + sh_quote(image), &text) != 0)
        return false;
    // Parsing starts at the first $DATA attribute, because the dump uses the same labels for the
    // attributes before it.
    size_t at = text.find("Dumping attribute $DATA");
    if (at == std::string::npos)
        return false;
    std::istringstream in(text.substr(at));
    std::string line;
    bool in_runs = false;
    while (std::getline(in, line)) {
        unsigned long long v;
        if (std::sscanf(line.c_str(), " Attribute flags: 0x%llx", &v) == 1)
            d->compressed = (v & 0xFF) != 0;
        else if (std::sscanf(line.c_str(), " Compression unit: %llu", &v) == 1)
            d->unit_shift = (unsigned)v;
        else if (std::sscanf(line.c_str(), " Data size: %llu", &v) == 1)
            d->size = v;
        else if (line.find("Runlist:") != std::string::npos)
            in_runs = true;
        else if (in_runs) {
            // A row is tried as three numbers first; a hole fails that on its second column and is
            // matched as text. The width 15 leaves room for the terminator in hole. The first line
            // that is neither ends the parse, so later attributes cannot overwrite the fields.
            unsigned long long vcn, lcn, length;
            char hole[16];
            if (std::sscanf(line.c_str(), " 0x%llx 0x%llx 0x%llx", &vcn, &lcn, &length) == 3)
                d->runs.push_back({vcn, (int64_t)lcn, length});
            else if (std::sscanf(line.c_str(), " 0x%llx %15s 0x%llx", &vcn, hole, &length) == 3 &&
                     std::string(hole) == "<HOLE>")
                d->runs.push_back({vcn, -1, length});
            else
                break;
        }
    }
    // A file without any runs counts as a failure. Runs are appended, so d must start out empty.
    return !d->runs.empty();
}

bool write_file(const std::string &path, const Bytes &data)
{
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0)
        return false;
    // One write() call must take everything; a short write counts as failure.
    bool ok = ::write(fd, data.data(), data.size()) == (ssize_t)data.size();
    // fsync() and close() stand before "&& ok" so that they run even after a failed write and the
    // descriptor is not leaked.
    ok = ::fsync(fd) == 0 && ok;
    return ::close(fd) == 0 && ok;
}

TEST(Lznt1, DecompressesFilesWrittenByNtfs3g)
{
    if (!tool_exists("mkntfs") || !tool_exists("ntfs-3g") || !tool_exists("ntfsinfo") || !tool_exists("fusermount3"))
        GTEST_SKIP() << "the ntfs-3g tools (mkntfs, ntfs-3g, ntfsinfo, fusermount3) are not installed";
    if (!have_fuse())
        GTEST_SKIP() << "FUSE mounts with ntfs-3g do not work here";

    TempDir dir;
    // Must match the -c 4096 given to mkntfs below, since it turns cluster numbers into image
    // offsets.
    const uint32_t cluster = 4096;
    std::string image = dir.file("vol.img");
    std::string mnt = dir.file("mnt");
    ASSERT_EQ(run("truncate -s 32M " + sh_quote(image)), 0);
    ASSERT_EQ(run("mkntfs -q -F -f -T -c 4096 " + sh_quote(image)), 0);
    NtfsMount mount(image, mnt);
    ASSERT_TRUE(mount.ok()) << "the ntfs-3g mount of a fresh mkntfs image failed";

    std::mt19937 rng(7);
    struct File {
        const char *name;
        Bytes data;
    } files[] = {
        {"words", make_data(200000, 2, rng)},
        {"noise", make_data(70000, 3, rng)},
        {"mixed", make_data(150000, 4, rng)},
        {"runs", make_data(40000, 0, rng)},
        {"small", make_data(1000, 1, rng)},
    };
    /* In "words": a unit of zeros (left as a hole) and a chunk of noise. */
    std::fill(files[0].data.begin() + 65536, files[0].data.begin() + 131072, 0);
    // Offset 135168 is 33 * 4096, so the noise fills exactly one chunk, with words on both sides:
    // stored and compressed chunks meet in one unit.
    Bytes noise = make_data(4096, 3, rng);
    std::copy(noise.begin(), noise.end(), files[0].data.begin() + 135168);

    std::string folder = mnt + "/c";
    bool written = ::mkdir(folder.c_str(), 0755) == 0;
    const uint8_t compressed_attr[4] = {0x00, 0x00, 0x08, 0x00}; /* 0x800, big-endian */
    // Set on the folder before any file is created, because new files take the compressed
    // attribute from their folder.
    written = written && ::setxattr(folder.c_str(), "system.ntfs_attrib_be", compressed_attr, 4, 0) == 0;
    for (const File &f : files)
        written = written && write_file(folder + "/" + f.name, f.data);
    // Unmounting comes before the assertions so that it also happens after a failed write, and
    // before the image is opened, so that the driver has written everything out.
    bool unmounted = mount.unmount();
    ASSERT_TRUE(written) << "could not write the compressed files";
    ASSERT_TRUE(unmounted);

    int fd = ::open(image.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    // Count how often each way of storing a unit was met; the checks at the end need all three.
    int decompressed_units = 0, stored_units = 0, empty_units = 0;
    for (const File &f : files) {
        SCOPED_TRACE(f.name);
        OnDisk d;
        ASSERT_TRUE(describe(image, std::string("/c/") + f.name, &d));
        ASSERT_TRUE(d.compressed);
        ASSERT_EQ(d.size, f.data.size());
        ASSERT_GT(d.unit_shift, 0u);
        uint64_t unit_clusters = 1ull << d.unit_shift;
        uint64_t unit_bytes = unit_clusters * cluster;

        for (uint64_t first = 0; first * unit_bytes < d.size; first++) {
            uint64_t vcn0 = first * unit_clusters;
            Bytes raw;
            // covered counts the clusters of this unit that the runs describe, holes included;
            // real counts those with data on disk.
            uint64_t real = 0, covered = 0;
            for (uint64_t v = vcn0; v < vcn0 + unit_clusters; v++) {
                const DiskRun *r = nullptr;
                for (const DiskRun &x : d.runs)
                    if (v >= x.vcn && v < x.vcn + x.length)
                        r = &x;
                if (!r)
                    break;
                covered++;
                if (r->lcn < 0)
                    continue;
                real++;
                Bytes c(cluster);
                // The cluster's distance into its run is the same in the file and on disk.
                uint64_t lcn = (uint64_t)r->lcn + (v - r->vcn);
                ASSERT_EQ(::pread(fd, c.data(), cluster, (off_t)(lcn * cluster)), (ssize_t)cluster);
                // Only real clusters are joined, in file order, which yields the unit's stream
                // without its holes.
                raw.insert(raw.end(), c.begin(), c.end());
            }
            // Past the end of the file the unit is expected to be zero, which matters for the last
            // unit.
            Bytes expected(unit_bytes, 0);
            uint64_t offset = first * unit_bytes;
            std::copy(f.data.begin() + offset, f.data.begin() + std::min(d.size, offset + unit_bytes), expected.begin());

            Bytes unit;
            // The layout tells how a unit is stored. With 16 clusters: none on disk means zeros,
            // all 16 means plain data, and fewer, for instance 5 followed by 11 holes, means an
            // LZNT1 stream. Runs that stop before the unit's end also lead to decompression.
            if (real == 0) {
                empty_units++;
                unit.assign(unit_bytes, 0);
            } else if (real == covered && covered == unit_clusters) {
                stored_units++;
                unit = raw;
            } else {
                decompressed_units++;
                ASSERT_EQ(decompress(raw, unit_bytes, &unit), 0) << "unit " << first;
            }
            EXPECT_TRUE(unit == expected) << "unit " << first << " differs";
        }
    }
    ::close(fd);
    // Without these minimums the test could pass with a branch never taken, for example if the
    // driver had stored everything uncompressed.
    EXPECT_GE(decompressed_units, 6);
    EXPECT_GE(stored_units, 1);
    EXPECT_GE(empty_units, 1);
}

} // namespace
