/*
 * ntfs_bde_crypto.cpp -- the primitives and the device layer under an
 * unlocked BitLocker volume.
 *
 * Built on the standard library only: SHA-256, AES-128/256 with both
 * directions of round keys, AES-CCM, CBC, the BitLocker sector ciphers
 * (AES-CBC with and without the Elephant diffuser, XTS-AES), the map from
 * volume offsets to partition offsets and the ntfs_device that presents the
 * decrypted volume to ntfs_mount. Where the processor has AES instructions,
 * blocks, CBC and XTS go through them (ntfs_bde_aesni.cpp); the tables here
 * serve every other processor.
 *
 * Invariants:
 *   1. Every buffer that held key material (schedules, sector keys,
 *      keystream, MAC state, digests) is wiped with ntfs_bde_wipe before it
 *      goes out of scope, on failure too.
 *   2. The AES tables are built once per process, on first use, through a
 *      function-local static (the compiler makes that initialisation safe
 *      when two volumes set up keys at the same moment); afterwards they
 *      are read-only.
 *   3. The device layer never touches the metadata areas: reads there give
 *      zeros, writes answer -13 before anything is written.
 *
 * Layer 5 (see ntfs_internal.h).
 */
#include "ntfs_bde_aesni.h"

#include <cstdlib>
#include <cstring>

/* ---- SHA-256 ----------------------------------------------------------- */

namespace {

// Row i is added into t1 in round i of ntfs_bde_sha256_block, so the order of the entries matters
// as much as their values.
const uint32_t sha_k[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

// Starting state for each new digest. ntfs_bde_sha256 and every round of ntfs_bde_stretch copy it,
// because the block function updates its state in place.
const uint32_t sha_init[8] = {
    0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19,
};

// n must be 1 to 31: with n = 0 the left shift would be by 32, which is undefined for a 32-bit
// value. build_tables therefore tests k before it calls this.
inline uint32_t ror32(uint32_t x, unsigned n) { return (x >> n) | (x << (32 - n)); }
// Both shift counts are masked, so a rotation by 0 returns x unchanged. The diffusers depend on
// this, since half of their rotation amounts are 0.
inline uint32_t rol32(uint32_t x, unsigned n) { return (x << (n & 31)) | (x >> ((32 - n) & 31)); }
inline uint32_t be32(const uint8_t *p)
{
    // The casts come before the shifts because a uint8_t promotes to signed int, where a first
    // byte of 0x80 or more shifted by 24 would not fit.
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}
inline void put_be32(uint8_t *p, uint32_t v)
{
    p[0] = (uint8_t)(v >> 24);
    p[1] = (uint8_t)(v >> 16);
    p[2] = (uint8_t)(v >> 8);
    p[3] = (uint8_t)v;
}

void sha_digest_out(const uint32_t state[8], uint8_t out[32])
{
    for (int i = 0; i < 8; i++)
        put_be32(out + 4 * i, state[i]);
}

} // namespace

// Folds one 64-byte block into state and does no padding, so the caller supplies complete blocks,
// padding included. Additions wrap modulo 2^32, as SHA-256 requires.
void ntfs_bde_sha256_block(uint32_t state[8], const uint8_t block[64])
{
    uint32_t w[64];
    for (int i = 0; i < 16; i++)
        w[i] = be32(block + 4 * i);
    // Words 16 to 63 each depend on words 2, 7, 15 and 16 places earlier, so the schedule has to
    // be filled in ascending order.
    for (int i = 16; i < 64; i++) {
        uint32_t s0 = ror32(w[i - 15], 7) ^ ror32(w[i - 15], 18) ^ (w[i - 15] >> 3);
        uint32_t s1 = ror32(w[i - 2], 17) ^ ror32(w[i - 2], 19) ^ (w[i - 2] >> 10);
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
    for (int i = 0; i < 64; i++) {
        uint32_t t1 = h + (ror32(e, 6) ^ ror32(e, 11) ^ ror32(e, 25)) + ((e & f) ^ (~e & g)) + sha_k[i] + w[i];
        uint32_t t2 = (ror32(a, 2) ^ ror32(a, 13) ^ ror32(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
        // The eight variables shift down one place from h to a. The order matters: e takes the old
        // d before d is overwritten, and a is set last from t1 and t2, which were computed on the
        // old values.
        h = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    // The working variables are added to the incoming state rather than replacing it; this is what
    // chains one block to the next.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
    state[5] += f;
    state[6] += g;
    state[7] += h;
    ntfs_bde_wipe(w, sizeof w);
}

// Hashes the full blocks straight from the input, then builds the padded end in tail. With length
// 0 the data pointer is never read, so null is accepted there.
void ntfs_bde_sha256(const void *data, uint64_t length, uint8_t out[32])
{
    const uint8_t *p = static_cast<const uint8_t *>(data);
    uint32_t state[8];
    std::memcpy(state, sha_init, sizeof state);
    uint64_t left = length;
    while (left >= 64) {
        ntfs_bde_sha256_block(state, p);
        p += 64;
        left -= 64;
    }
    uint8_t tail[128] = {0};
    if (left)
        std::memcpy(tail, p, left);
    tail[left] = 0x80;
    // Padding needs one 0x80 byte and eight length bytes. With 55 bytes left, 55 + 1 + 8 is
    // exactly 64 and one block is enough; with 56 left it is 65, so a second block is used.
    uint64_t tail_length = left < 56 ? 64 : 128;
    // The length is stored in bits, big-endian, in the last eight bytes of the final block. The
    // loop writes the lowest byte at tail_length - 1 and works backwards.
    uint64_t bits = length << 3;
    for (int i = 0; i < 8; i++)
        tail[tail_length - 1 - i] = (uint8_t)(bits >> (8 * i));
    ntfs_bde_sha256_block(state, tail);
    if (tail_length == 128)
        ntfs_bde_sha256_block(state, tail + 64);
    sha_digest_out(state, out);
    ntfs_bde_wipe(tail, sizeof tail);
    ntfs_bde_wipe(state, sizeof state);
}

/*
 * BitLocker key stretching: 2^20 SHA-256 rounds over an 88-byte record of
 * last digest, initial digest, salt and a 64-bit counter. The record plus
 * padding is exactly two blocks; the second (salt, counter, padding) only
 * changes in its counter bytes.
 */
void ntfs_bde_stretch(const uint8_t initial[32], const uint8_t salt[16], uint8_t out[32])
{
    // first holds the last digest (bytes 0-31) and the initial digest (32-63); second holds the
    // salt (0-15), the counter (16-23) and fixed padding. The last digest starts as zeros.
    uint8_t first[64];
    uint8_t second[64];
    uint32_t state[8];
    std::memset(first, 0, 32);
    std::memcpy(first + 32, initial, 32);
    std::memset(second, 0, sizeof second);
    std::memcpy(second, salt, 16);
    // Byte 24 of the second block is byte 88 of the message, just after the counter. The length is
    // 88 * 8 = 704 bits, or 0x02C0, so bytes 62 and 63 become 0x02 and 0xC0.
    second[24] = 0x80;
    second[62] = (uint8_t)((88 * 8) >> 8);
    second[63] = (uint8_t)(88 * 8);
    for (uint64_t counter = 0; counter < NTFS_BDE_STRETCH_ROUNDS; counter++) {
        put64(second + 16, counter);
        // Every round is a separate SHA-256 message, so the state restarts from the initial
        // values. Only the digest written back into first carries over to the next round.
        std::memcpy(state, sha_init, sizeof state);
        ntfs_bde_sha256_block(state, first);
        ntfs_bde_sha256_block(state, second);
        sha_digest_out(state, first);
    }
    std::memcpy(out, first, 32);
    ntfs_bde_wipe(first, sizeof first);
    ntfs_bde_wipe(second, sizeof second);
    ntfs_bde_wipe(state, sizeof state);
}

/* ---- AES (FIPS 197) ----------------------------------------------------- */

namespace {

// te and td merge the byte substitution with the column mixing, so a middle round costs four
// lookups and XORs per word. Tables 1 to 3 are table 0 rotated right by 8, 16 and 24 bits, one for
// each byte position in a word.
struct aes_tables {
    uint8_t sbox[256];
    uint8_t inv_sbox[256];
    uint32_t te[4][256];
    uint32_t td[4][256];
};

// Multiplies in the AES field by shift and add: a doubles on each step, with 0x1b folded in when
// its top bit falls out, and is added to r for each set bit of b. For 0x57 times 0x13, r goes
// 0x57, 0xF9, then 0xFE.
uint8_t gf_mul(uint8_t a, uint8_t b)
{
    uint8_t r = 0;
    while (b) {
        if (b & 1)
            r ^= a;
        a = (uint8_t)((a << 1) ^ ((a & 0x80) ? 0x1b : 0));
        b >>= 1;
    }
    return r;
}

aes_tables build_tables()
{
    aes_tables t;
    /* Powers and logarithms of the generator 3 give the inverses. */
    uint8_t pow[256], log[256] = {0};
    uint8_t x = 1;
    // The generator runs through all 255 nonzero values before it repeats, so each of them gets a
    // logarithm. Zero has none and is handled separately below.
    for (int i = 0; i < 255; i++) {
        pow[i] = x;
        log[x] = (uint8_t)i;
        x = gf_mul(x, 3);
    }
    pow[255] = pow[0];
    for (int i = 0; i < 256; i++) {
        // The inverse of i is the power at 255 - log[i]. The modulo covers i = 1, whose logarithm
        // 0 would give index 255 and is brought back to 0. Zero maps to zero, so its S-box entry
        // is just 0x63.
        uint8_t inv = i ? pow[(255 - log[i]) % 255] : 0;
        uint8_t s = inv;
        // XORs the inverse with itself rotated left by 1 to 4 bits, which together with the
        // constant 0x63 forms the AES affine step.
        for (int r = 1; r <= 4; r++)
            s ^= (uint8_t)((inv << r) | (inv >> (8 - r)));
        s ^= 0x63;
        t.sbox[i] = s;
        t.inv_sbox[s] = (uint8_t)i;
    }
    // This needs a loop of its own: inv_sbox is filled in S-box order, so it is complete only
    // after the first loop has ended.
    for (int i = 0; i < 256; i++) {
        uint8_t s = t.sbox[i];
        // The column multiples 2, 1, 1, 3 are packed from the top byte down. For i = 0, s is 0x63,
        // which gives 0xC66363A5; te[1] then holds 0xA5C66363.
        uint32_t e = (uint32_t)gf_mul(s, 2) << 24 | (uint32_t)s << 16 | (uint32_t)s << 8 | gf_mul(s, 3);
        uint8_t v = t.inv_sbox[i];
        uint32_t d = (uint32_t)gf_mul(v, 14) << 24 | (uint32_t)gf_mul(v, 9) << 16 |
                     (uint32_t)gf_mul(v, 13) << 8 | gf_mul(v, 11);
        for (int k = 0; k < 4; k++) {
            t.te[k][i] = k ? ror32(e, 8 * k) : e;
            t.td[k][i] = k ? ror32(d, 8 * k) : d;
        }
    }
    return t;
}

const aes_tables &tables()
{
    static const aes_tables t = build_tables();
    return t;
}

inline uint32_t sub_word(const aes_tables &t, uint32_t w)
{
    return (uint32_t)t.sbox[w >> 24] << 24 | (uint32_t)t.sbox[(w >> 16) & 255] << 16 |
           (uint32_t)t.sbox[(w >> 8) & 255] << 8 | t.sbox[w & 255];
}

} // namespace

// Fills both key schedules, so one ntfs_bde_aes serves either direction. Only 16-byte and 32-byte
// keys are taken; any other length, or a null pointer, leaves aes untouched.
int ntfs_bde_aes_set_key(ntfs_bde_aes *aes, const uint8_t *key, uint32_t key_length)
{
    if (!aes || !key || (key_length != 16 && key_length != 32))
        return NTFS_EINVAL;
    const aes_tables &t = tables();
    // A 16-byte key gives nk = 4, 10 rounds and 44 words; a 32-byte key gives nk = 8, 14 rounds
    // and 60 words. That is four words for each round plus four for the initial XOR.
    uint32_t nk = key_length / 4;
    uint32_t rounds = nk + 6;
    uint32_t total = 4 * (rounds + 1);
    uint32_t *ek = aes->enc;
    for (uint32_t i = 0; i < nk; i++)
        ek[i] = be32(key + 4 * i);
    uint32_t rcon = 1;
    for (uint32_t i = nk; i < total; i++) {
        uint32_t temp = ek[i - 1];
        if (i % nk == 0) {
            temp = sub_word(t, rol32(temp, 8)) ^ (rcon << 24);
            // Doubling in the field rather than with a plain shift matters for 16-byte keys, which
            // use ten constants: after 0x80 come 0x1b and 0x36.
            rcon = gf_mul((uint8_t)rcon, 2);
        } else if (nk > 6 && i % nk == 4) {
            temp = sub_word(t, temp);
        }
        ek[i] = ek[i - nk] ^ temp;
    }
    /* Equivalent inverse cipher: reversed rounds, InvMixColumns on the middle ones. */
    uint32_t *dk = aes->dec;
    for (uint32_t r = 0; r <= rounds; r++)
        for (int c = 0; c < 4; c++) {
            uint32_t w = ek[4 * (rounds - r) + c];
            if (r != 0 && r != rounds)
                w = t.td[0][t.sbox[w >> 24]] ^ t.td[1][t.sbox[(w >> 16) & 255]] ^
                    t.td[2][t.sbox[(w >> 8) & 255]] ^ t.td[3][t.sbox[w & 255]];
            dk[4 * r + c] = w;
        }
    aes->rounds = rounds;
    return 0;
}

namespace {

// Runs AES on four big-endian column words. The whole input is loaded before anything is stored,
// so in and out may be the same block, as the CBC and XTS loops use it.
void table_encrypt(const ntfs_bde_aes *aes, const uint8_t in[16], uint8_t out[16])
{
    const aes_tables &t = tables();
    const uint32_t *rk = aes->enc;
    uint32_t s0 = be32(in) ^ rk[0], s1 = be32(in + 4) ^ rk[1];
    uint32_t s2 = be32(in + 8) ^ rk[2], s3 = be32(in + 12) ^ rk[3];
    for (uint32_t r = 1; r < aes->rounds; r++) {
        rk += 4;
        // The four lookups take their bytes from s0, s1, s2 and s3 in turn; this choice of columns
        // is the ShiftRows step. All four new words go to temporaries because each one still needs
        // the old state.
        uint32_t t0 = t.te[0][s0 >> 24] ^ t.te[1][(s1 >> 16) & 255] ^ t.te[2][(s2 >> 8) & 255] ^ t.te[3][s3 & 255] ^ rk[0];
        uint32_t t1 = t.te[0][s1 >> 24] ^ t.te[1][(s2 >> 16) & 255] ^ t.te[2][(s3 >> 8) & 255] ^ t.te[3][s0 & 255] ^ rk[1];
        uint32_t t2 = t.te[0][s2 >> 24] ^ t.te[1][(s3 >> 16) & 255] ^ t.te[2][(s0 >> 8) & 255] ^ t.te[3][s1 & 255] ^ rk[2];
        uint32_t t3 = t.te[0][s3 >> 24] ^ t.te[1][(s0 >> 16) & 255] ^ t.te[2][(s1 >> 8) & 255] ^ t.te[3][s2 & 255] ^ rk[3];
        s0 = t0;
        s1 = t1;
        s2 = t2;
        s3 = t3;
    }
    rk += 4;
    // The last round has no MixColumns, so it uses the plain S-box instead of te.
    const uint8_t *sb = t.sbox;
    put_be32(out, ((uint32_t)sb[s0 >> 24] << 24 | (uint32_t)sb[(s1 >> 16) & 255] << 16 |
                   (uint32_t)sb[(s2 >> 8) & 255] << 8 | sb[s3 & 255]) ^ rk[0]);
    put_be32(out + 4, ((uint32_t)sb[s1 >> 24] << 24 | (uint32_t)sb[(s2 >> 16) & 255] << 16 |
                       (uint32_t)sb[(s3 >> 8) & 255] << 8 | sb[s0 & 255]) ^ rk[1]);
    put_be32(out + 8, ((uint32_t)sb[s2 >> 24] << 24 | (uint32_t)sb[(s3 >> 16) & 255] << 16 |
                       (uint32_t)sb[(s0 >> 8) & 255] << 8 | sb[s1 & 255]) ^ rk[2]);
    put_be32(out + 12, ((uint32_t)sb[s3 >> 24] << 24 | (uint32_t)sb[(s0 >> 16) & 255] << 16 |
                        (uint32_t)sb[(s1 >> 8) & 255] << 8 | sb[s2 & 255]) ^ rk[3]);
}

// Mirrors table_encrypt with the dec schedule. Because the middle round keys there have already
// been through InvMixColumns, each round can be the same lookup-and-XOR shape. In and out may be
// the same block here too.
void table_decrypt(const ntfs_bde_aes *aes, const uint8_t in[16], uint8_t out[16])
{
    const aes_tables &t = tables();
    const uint32_t *rk = aes->dec;
    uint32_t s0 = be32(in) ^ rk[0], s1 = be32(in + 4) ^ rk[1];
    uint32_t s2 = be32(in + 8) ^ rk[2], s3 = be32(in + 12) ^ rk[3];
    for (uint32_t r = 1; r < aes->rounds; r++) {
        rk += 4;
        // The source columns run the other way from encryption (s0, s3, s2, s1), which undoes
        // ShiftRows.
        uint32_t t0 = t.td[0][s0 >> 24] ^ t.td[1][(s3 >> 16) & 255] ^ t.td[2][(s2 >> 8) & 255] ^ t.td[3][s1 & 255] ^ rk[0];
        uint32_t t1 = t.td[0][s1 >> 24] ^ t.td[1][(s0 >> 16) & 255] ^ t.td[2][(s3 >> 8) & 255] ^ t.td[3][s2 & 255] ^ rk[1];
        uint32_t t2 = t.td[0][s2 >> 24] ^ t.td[1][(s1 >> 16) & 255] ^ t.td[2][(s0 >> 8) & 255] ^ t.td[3][s3 & 255] ^ rk[2];
        uint32_t t3 = t.td[0][s3 >> 24] ^ t.td[1][(s2 >> 16) & 255] ^ t.td[2][(s1 >> 8) & 255] ^ t.td[3][s0 & 255] ^ rk[3];
        s0 = t0;
        s1 = t1;
        s2 = t2;
        s3 = t3;
    }
    rk += 4;
    const uint8_t *ib = t.inv_sbox;
    put_be32(out, ((uint32_t)ib[s0 >> 24] << 24 | (uint32_t)ib[(s3 >> 16) & 255] << 16 |
                   (uint32_t)ib[(s2 >> 8) & 255] << 8 | ib[s1 & 255]) ^ rk[0]);
    put_be32(out + 4, ((uint32_t)ib[s1 >> 24] << 24 | (uint32_t)ib[(s0 >> 16) & 255] << 16 |
                       (uint32_t)ib[(s3 >> 8) & 255] << 8 | ib[s2 & 255]) ^ rk[1]);
    put_be32(out + 8, ((uint32_t)ib[s2 >> 24] << 24 | (uint32_t)ib[(s1 >> 16) & 255] << 16 |
                       (uint32_t)ib[(s0 >> 8) & 255] << 8 | ib[s3 & 255]) ^ rk[2]);
    put_be32(out + 12, ((uint32_t)ib[s3 >> 24] << 24 | (uint32_t)ib[(s2 >> 16) & 255] << 16 |
                        (uint32_t)ib[(s1 >> 8) & 255] << 8 | ib[s0 & 255]) ^ rk[3]);
}

} // namespace

/* The AES instructions where the processor has them, the tables elsewhere:
 * the same bytes either way. */
void ntfs_bde_aes_encrypt(const ntfs_bde_aes *aes, const uint8_t in[16], uint8_t out[16])
{
    if (ntfs_bde_aes_hw())
        ntfs_bde_hw_encrypt(aes, in, out);
    else
        table_encrypt(aes, in, out);
}

void ntfs_bde_aes_decrypt(const ntfs_bde_aes *aes, const uint8_t in[16], uint8_t out[16])
{
    if (ntfs_bde_aes_hw())
        ntfs_bde_hw_decrypt(aes, in, out);
    else
        table_decrypt(aes, in, out);
}

// One block under a key used just once. A null key or a wrong key length is reported by
// ntfs_bde_aes_set_key, and the schedule is wiped on that path as well.
int ntfs_bde_aes_ecb(const uint8_t *key, uint32_t key_length, int encrypt, const uint8_t in[16], uint8_t out[16])
{
    if (!in || !out)
        return NTFS_EINVAL;
    ntfs_bde_aes aes;
    int rc = ntfs_bde_aes_set_key(&aes, key, key_length);
    if (rc == 0) {
        if (encrypt)
            ntfs_bde_aes_encrypt(&aes, in, out);
        else
            ntfs_bde_aes_decrypt(&aes, in, out);
    }
    ntfs_bde_wipe(&aes, sizeof aes);
    return rc;
}

namespace {

// Works in place and expects length to be a multiple of 16, which the callers ensure. The caller's
// iv is only read; chaining goes on in a local copy.
void cbc_run(const ntfs_bde_aes *aes, int encrypt, const uint8_t iv[16], uint8_t *buffer, uint64_t length)
{
    if (ntfs_bde_aes_hw()) {
        ntfs_bde_hw_cbc(aes, encrypt, iv, buffer, length);
        return;
    }
    uint8_t chain[16], saved[16];
    std::memcpy(chain, iv, 16);
    for (uint64_t pos = 0; pos < length; pos += 16) {
        uint8_t *block = buffer + pos;
        if (encrypt) {
            for (int i = 0; i < 16; i++)
                block[i] ^= chain[i];
            table_encrypt(aes, block, block);
            std::memcpy(chain, block, 16);
        } else {
            // Decryption overwrites the ciphertext that the next block must be XORed with, so it
            // is saved first and becomes the chain value afterwards.
            std::memcpy(saved, block, 16);
            table_decrypt(aes, block, block);
            for (int i = 0; i < 16; i++)
                block[i] ^= chain[i];
            std::memcpy(chain, saved, 16);
        }
    }
    ntfs_bde_wipe(chain, sizeof chain);
    ntfs_bde_wipe(saved, sizeof saved);
}

} // namespace

int ntfs_bde_aes_cbc(const uint8_t *key, uint32_t key_length, int encrypt, const uint8_t iv[16], uint8_t *buffer,
                     uint64_t length)
{
    // A null buffer is accepted only with length 0, in which case nothing is processed but the key
    // is still validated.
    if (!iv || (!buffer && length) || length % 16)
        return NTFS_EINVAL;
    ntfs_bde_aes aes;
    int rc = ntfs_bde_aes_set_key(&aes, key, key_length);
    if (rc == 0)
        cbc_run(&aes, encrypt, iv, buffer, length);
    ntfs_bde_wipe(&aes, sizeof aes);
    return rc;
}

/* ---- AES-CCM (NIST SP 800-38C) ------------------------------------------ */

namespace {

/*
 * One CCM pass. Encrypting, the MAC runs over the input and tag receives the
 * encrypted MAC; decrypting, it runs over the output and is compared with
 * tag. in and out may be the same buffer.
 */
int ccm_run(int encrypt, const uint8_t *key, uint32_t key_length, const uint8_t *nonce, uint32_t nonce_length,
            const uint8_t *aad, uint64_t aad_length, const uint8_t *in, uint64_t length, uint8_t *out,
            uint8_t *tag, uint32_t tag_length)
{
    // The tag length must be even and 4 to 16, because the header block stores it as (tag_length -
    // 2) / 2 in three bits. Associated data stays below 0xFF00 bytes, the range in which CCM
    // encodes its length in two bytes.
    if (!nonce || nonce_length < 7 || nonce_length > 13 || tag_length < 4 || tag_length > 16 || tag_length % 2 ||
        !tag || (aad_length && !aad) || (length && (!in || !out)) || aad_length >= 0xFF00)
        return NTFS_EINVAL;
    // The nonce and the counter share 15 bytes, so a longer nonce leaves a smaller message limit.
    // A 12-byte nonce gives l = 3 and messages below 2^24 bytes. The l < 8 test also avoids an
    // undefined shift by 64.
    uint32_t l = 15 - nonce_length;
    if (l < 8 && length >> (8 * l))
        return NTFS_EINVAL;
    ntfs_bde_aes aes;
    int rc = ntfs_bde_aes_set_key(&aes, key, key_length);
    if (rc) {
        ntfs_bde_wipe(&aes, sizeof aes);
        return rc;
    }
    uint8_t mac[16], ctr[16], stream[16], block[16];
    /* B0: flags, nonce, message length. */
    mac[0] = (uint8_t)((aad_length ? 0x40 : 0) | ((tag_length - 2) / 2) << 3 | (l - 1));
    std::memcpy(mac + 1, nonce, nonce_length);
    for (uint32_t i = 0; i < l; i++)
        mac[15 - i] = i < 8 ? (uint8_t)(length >> (8 * i)) : 0;
    ntfs_bde_aes_encrypt(&aes, mac, mac);
    if (aad_length) {
        /* Two length bytes, the associated data, zero padding. */
        uint64_t pos = 0;
        // The first block starts with the two length bytes and so holds at most 14 bytes of data;
        // later blocks hold 16. Clearing block after each use provides the zero padding of a short
        // last block.
        uint32_t fill = 2;
        std::memset(block, 0, 16);
        block[0] = (uint8_t)(aad_length >> 8);
        block[1] = (uint8_t)aad_length;
        while (pos < aad_length) {
            while (fill < 16 && pos < aad_length)
                block[fill++] = aad[pos++];
            for (int i = 0; i < 16; i++)
                mac[i] ^= block[i];
            ntfs_bde_aes_encrypt(&aes, mac, mac);
            std::memset(block, 0, 16);
            fill = 0;
        }
    }
    /* Counter blocks: flags L-1, nonce, counter. */
    ctr[0] = (uint8_t)(l - 1);
    std::memcpy(ctr + 1, nonce, nonce_length);
    // Data counters start at 1. Counter 0 is kept for masking the tag, so its keystream is never
    // used on data.
    for (uint64_t pos = 0, index = 1; pos < length; pos += 16, index++) {
        uint64_t n = length - pos < 16 ? length - pos : 16;
        for (uint32_t i = 0; i < l; i++)
            ctr[15 - i] = i < 8 ? (uint8_t)(index >> (8 * i)) : 0;
        ntfs_bde_aes_encrypt(&aes, ctr, stream);
        std::memset(block, 0, 16);
        for (uint64_t i = 0; i < n; i++) {
            // The input byte is read before the output byte is stored, which is what allows in and
            // out to be one buffer. In both directions the MAC takes the plaintext: the input when
            // encrypting, the XORed result when decrypting.
            uint8_t c = in[pos + i];
            uint8_t plain = encrypt ? c : (uint8_t)(c ^ stream[i]);
            block[i] = plain;
            out[pos + i] = (uint8_t)(c ^ stream[i]);
        }
        // A short last block enters the MAC padded with zeros, since block was cleared before n
        // bytes were copied into it.
        for (int i = 0; i < 16; i++)
            mac[i] ^= block[i];
        ntfs_bde_aes_encrypt(&aes, mac, mac);
    }
    // Sets the counter field back to 0 to get the keystream block that masks the MAC.
    for (uint32_t i = 0; i < l; i++)
        ctr[15 - i] = 0;
    ntfs_bde_aes_encrypt(&aes, ctr, stream);
    if (encrypt) {
        for (uint32_t i = 0; i < tag_length; i++)
            tag[i] = mac[i] ^ stream[i];
    } else {
        // Differences are collected over the whole tag without an early exit, so the work done
        // does not depend on which byte differs.
        uint8_t diff = 0;
        for (uint32_t i = 0; i < tag_length; i++)
            diff |= (uint8_t)(tag[i] ^ mac[i] ^ stream[i]);
        // On a mismatch the output is wiped, so plaintext that failed the check does not reach the
        // caller. If in and out are the same buffer, the ciphertext is gone too.
        if (diff) {
            if (length)
                ntfs_bde_wipe(out, length);
            rc = NTFS_BDE_EKEY;
        }
    }
    ntfs_bde_wipe(mac, sizeof mac);
    ntfs_bde_wipe(stream, sizeof stream);
    ntfs_bde_wipe(block, sizeof block);
    ntfs_bde_wipe(&aes, sizeof aes);
    return rc;
}

} // namespace

int ntfs_bde_ccm_encrypt(const uint8_t *key, uint32_t key_length, const uint8_t *nonce, uint32_t nonce_length,
                         const uint8_t *aad, uint64_t aad_length, const uint8_t *in, uint64_t length, uint8_t *out,
                         uint8_t *tag, uint32_t tag_length)
{
    return ccm_run(1, key, key_length, nonce, nonce_length, aad, aad_length, in, length, out, tag, tag_length);
}

int ntfs_bde_ccm_decrypt(const uint8_t *key, uint32_t key_length, const uint8_t *nonce, uint32_t nonce_length,
                         const uint8_t *aad, uint64_t aad_length, const uint8_t *in, uint64_t length, uint8_t *out,
                         const uint8_t *tag, uint32_t tag_length)
{
    // The cast only fits the shared signature: with encrypt 0, ccm_run reads the tag and never
    // writes it.
    return ccm_run(0, key, key_length, nonce, nonce_length, aad, aad_length, in, length, out,
                   const_cast<uint8_t *>(tag), tag_length);
}

int ntfs_bde_aes_ccm_open(const uint8_t key[32], const uint8_t nonce[12], const uint8_t *input, uint64_t length,
                          uint8_t *out)
{
    // The first 16 bytes are the tag, so length must be at least that; exactly 16 means an empty
    // message. The upper bound is the 2^24 limit that a 12-byte nonce sets in ccm_run.
    if (!key || !nonce || !input || length < 16 || length - 16 >= (1ull << 24))
        return NTFS_EINVAL;
    /* The stored form keeps the encrypted tag first. */
    return ntfs_bde_ccm_decrypt(key, 32, nonce, 12, nullptr, 0, input + 16, length - 16, out, input, 16);
}

/* ---- sector ciphers ------------------------------------------------------ */

uint32_t ntfs_bde_method_key_length(uint32_t method)
{
    // Both diffuser methods take 64 bytes of key, though the 128-bit one uses only bytes 0-15 and
    // 32-47. The result 0 marks an unknown method, and ntfs_bde_key_setup relies on that.
    switch (method) {
    case NTFS_BDE_AES128_DIFFUSER:
    case NTFS_BDE_AES256_DIFFUSER:
    case NTFS_BDE_XTS256:
        return 64;
    case NTFS_BDE_AES128_CBC:
        return 16;
    case NTFS_BDE_AES256_CBC:
    case NTFS_BDE_XTS128:
        return 32;
    default:
        return 0;
    }
}

void ntfs_bde_cipher_wipe(ntfs_bde_cipher *c)
{
    ntfs_bde_wipe(c, sizeof *c);
}

// Prepares c for one method: data is the schedule for the sector contents, second the one for the
// XTS tweak or the diffuser's sector key. A key longer than needed is accepted and its extra bytes
// are ignored.
int ntfs_bde_key_setup(ntfs_bde_cipher *c, uint32_t method, const uint8_t *key, uint32_t key_length)
{
    // Wiping comes before validation, so a failed setup never leaves the previous keys behind. For
    // the same reason key must not point into c.
    ntfs_bde_cipher_wipe(c);
    uint32_t need = ntfs_bde_method_key_length(method);
    if (!need || !key || key_length < need)
        return NTFS_BDE_EUNSUP;
    int rc = 0;
    switch (method) {
    case NTFS_BDE_AES128_DIFFUSER:
        rc = ntfs_bde_aes_set_key(&c->data, key, 16);
        // The second key starts at byte 32 even though the first uses only 16 bytes. XTS128
        // differs: its second key follows directly at byte 16.
        if (!rc)
            rc = ntfs_bde_aes_set_key(&c->second, key + 32, 16);
        break;
    case NTFS_BDE_AES256_DIFFUSER:
        rc = ntfs_bde_aes_set_key(&c->data, key, 32);
        if (!rc)
            rc = ntfs_bde_aes_set_key(&c->second, key + 32, 32);
        break;
    case NTFS_BDE_AES128_CBC:
        rc = ntfs_bde_aes_set_key(&c->data, key, 16);
        break;
    case NTFS_BDE_AES256_CBC:
        rc = ntfs_bde_aes_set_key(&c->data, key, 32);
        break;
    case NTFS_BDE_XTS128:
        rc = ntfs_bde_aes_set_key(&c->data, key, 16);
        if (!rc)
            rc = ntfs_bde_aes_set_key(&c->second, key + 16, 16);
        break;
    case NTFS_BDE_XTS256:
        rc = ntfs_bde_aes_set_key(&c->data, key, 32);
        if (!rc)
            rc = ntfs_bde_aes_set_key(&c->second, key + 32, 32);
        break;
    }
    if (rc) {
        ntfs_bde_cipher_wipe(c);
        return NTFS_BDE_EUNSUP;
    }
    c->method = method;
    std::memcpy(c->key, key, need);
    c->key_length = need;
    return 0;
}

namespace {

/* The Elephant rotation amounts, by word index mod 4. */
const unsigned diffuser_a_rot[4] = {9, 0, 13, 0};
const unsigned diffuser_b_rot[4] = {0, 10, 0, 25};

// The diffusers work on a stack array of this many words, enough for a 4096-byte sector.
enum { MAX_WORDS = 4096 / 4 };

void load_words(uint32_t *d, const uint8_t *sector, uint32_t n)
{
    for (uint32_t i = 0; i < n; i++)
        d[i] = le32(sector + 4 * i);
}

void store_words(uint8_t *sector, const uint32_t *d, uint32_t n)
{
    for (uint32_t i = 0; i < n; i++)
        put32(sector + 4 * i, d[i]);
}

/*
 * The two diffusers differ only in the neighbours they mix in (behind for
 * A, ahead for B), their rotations and their cycle count.
 */
void diffuse(uint8_t *sector, uint32_t size, int encrypt, int ahead, const unsigned rot[4], int cycles)
{
    uint32_t n = size / 4;
    // Sizes below 32 bytes or above 4096 leave the sector unchanged, with no error. The lower
    // bound also keeps n - 5 positive and the neighbours distinct from the word being changed.
    if (n < 8 || n > MAX_WORDS)
        return;
    uint32_t d[MAX_WORDS];
    load_words(d, sector, n);
    // Looking behind is written as adding n - 2 or n - 5, which avoids negative indices. With 128
    // words, near is 126 and far is 123, so word 0 mixes in words 126 and 123.
    uint32_t near = ahead ? 2 : n - 2;  /* i + 2 or i - 2, mod n */
    uint32_t far = ahead ? 5 : n - 5;   /* i + 5 or i - 5, mod n */
    for (int cycle = 0; cycle < cycles; cycle++) {
        if (encrypt) {
            // Encryption undoes the decryption loop step by step: it goes from the last word to
            // the first and subtracts what the other direction adds. Each word then sees its
            // neighbours in the same state as in the opposite pass.
            for (uint32_t k = n; k-- > 0;) {
                uint32_t i = k + near, j = k + far;
                // k and the distance are both below n, so their sum is below 2n and one
                // subtraction wraps it. For k = 5 with 128 words, i = 131 becomes 3 and j = 128
                // becomes 0.
                i -= i >= n ? n : 0;
                j -= j >= n ? n : 0;
                d[k] -= d[i] ^ rol32(d[j], rot[k & 3]);
            }
        } else {
            for (uint32_t k = 0; k < n; k++) {
                uint32_t i = k + near, j = k + far;
                i -= i >= n ? n : 0;
                j -= j >= n ? n : 0;
                d[k] += d[i] ^ rol32(d[j], rot[k & 3]);
            }
        }
    }
    store_words(sector, d, n);
    ntfs_bde_wipe(d, 4 * n);
}

/* Multiplies the XTS tweak by x in GF(2^128), little-endian. */
void xts_double(uint8_t t[16])
{
    uint8_t carry = 0;
    // The top bit of each byte moves into the low bit of the next. A tweak with only byte 0 = 0x80
    // becomes byte 1 = 0x01; with only byte 15 = 0x80, the bit falls off the end and byte 0
    // becomes 0x87.
    for (int i = 0; i < 16; i++) {
        uint8_t next = t[i] >> 7;
        t[i] = (uint8_t)((t[i] << 1) | carry);
        carry = next;
    }
    if (carry)
        t[0] ^= 0x87;
}

} // namespace

void ntfs_bde_diffuser_a(uint8_t *sector, uint32_t size, int encrypt)
{
    diffuse(sector, size, encrypt, 0, diffuser_a_rot, 5);
}

void ntfs_bde_diffuser_b(uint8_t *sector, uint32_t size, int encrypt)
{
    diffuse(sector, size, encrypt, 1, diffuser_b_rot, 3);
}

// Encrypts or decrypts one sector in place. The offset feeds the tweak, or the IV and sector key,
// so a sector can only be decrypted with the offset it was encrypted under.
void ntfs_bde_crypt_sector(const ntfs_bde_cipher *c, int encrypt, uint64_t offset, uint32_t sector_size, uint8_t *sector)
{
    uint8_t block[16] = {0};
    if (c->method == NTFS_BDE_XTS128 || c->method == NTFS_BDE_XTS256) {
        uint8_t tweak[16] = {0};
        // XTS numbers sectors instead of using bytes: offset 8192 with 512-byte sectors gives 16.
        // The tweak is encrypted with the second key in both directions.
        put64(block, offset / sector_size);
        ntfs_bde_aes_encrypt(&c->second, block, tweak);
        if (ntfs_bde_aes_hw()) {
            ntfs_bde_hw_xts(&c->data, encrypt, tweak, sector, sector_size);
            ntfs_bde_wipe(tweak, sizeof tweak);
            ntfs_bde_wipe(block, sizeof block);
            return;
        }
        for (uint32_t pos = 0; pos < sector_size; pos += 16) {
            uint8_t *p = sector + pos;
            for (int i = 0; i < 16; i++)
                p[i] ^= tweak[i];
            if (encrypt)
                table_encrypt(&c->data, p, p);
            else
                table_decrypt(&c->data, p, p);
            for (int i = 0; i < 16; i++)
                p[i] ^= tweak[i];
            // The tweak moves on once per 16-byte block, after it has been XORed in both before
            // and after the cipher.
            xts_double(tweak);
        }
        ntfs_bde_wipe(tweak, sizeof tweak);
        ntfs_bde_wipe(block, sizeof block);
        return;
    }
    uint8_t iv[16];
    // Unlike XTS, the CBC methods encrypt the byte offset itself, under the data key, to get the
    // IV.
    put64(block, offset);
    ntfs_bde_aes_encrypt(&c->data, block, iv);
    int diffuser = c->method == NTFS_BDE_AES128_DIFFUSER || c->method == NTFS_BDE_AES256_DIFFUSER;
    uint8_t sector_key[32];
    if (diffuser) {
        ntfs_bde_aes_encrypt(&c->second, block, sector_key);
        // The two halves of the sector key come from the same block except for this last byte, so
        // it may change only after the IV and the first half have been computed.
        block[15] = 0x80;
        ntfs_bde_aes_encrypt(&c->second, block, sector_key + 16);
    }
    if (encrypt) {
        if (diffuser) {
            // The 32-byte sector key repeats across the sector. Encryption goes key, diffuser A,
            // diffuser B, CBC; decryption below takes exactly the reverse order.
            for (uint32_t i = 0; i < sector_size; i++)
                sector[i] ^= sector_key[i % 32];
            ntfs_bde_diffuser_a(sector, sector_size, 1);
            ntfs_bde_diffuser_b(sector, sector_size, 1);
        }
        cbc_run(&c->data, 1, iv, sector, sector_size);
    } else {
        cbc_run(&c->data, 0, iv, sector, sector_size);
        if (diffuser) {
            ntfs_bde_diffuser_b(sector, sector_size, 0);
            ntfs_bde_diffuser_a(sector, sector_size, 0);
            for (uint32_t i = 0; i < sector_size; i++)
                sector[i] ^= sector_key[i % 32];
        }
    }
    ntfs_bde_wipe(sector_key, sizeof sector_key);
    ntfs_bde_wipe(iv, sizeof iv);
    ntfs_bde_wipe(block, sizeof block);
}

// Each sector is keyed by offset plus its position in the buffer, so the buffer must hold sectors
// that are adjacent on the partition.
void ntfs_bde_crypt_sectors(const ntfs_bde_cipher *c, int encrypt, uint64_t offset, uint32_t sector_size,
                            uint8_t *buffer, uint64_t length)
{
    bool diffuser = c->method == NTFS_BDE_AES128_DIFFUSER || c->method == NTFS_BDE_AES256_DIFFUSER;
    if (!diffuser && ntfs_bde_aes_hw()) {
        ntfs_bde_hw_sectors(c, encrypt, offset, sector_size, buffer, length);
        return;
    }
    // Diffuser methods come this way even with AES instructions present, although the AES steps
    // inside each sector still use them. A remainder shorter than a sector is left as it is.
    for (uint64_t s = 0; s + sector_size <= length; s += sector_size)
        ntfs_bde_crypt_sector(c, encrypt, offset + s, sector_size, buffer + s);
}

int ntfs_bde_sector(uint32_t method, const uint8_t *key, uint32_t key_length, int encrypt, uint64_t offset,
                    uint32_t sector_size, uint8_t *sector)
{
    // Both sizes are multiples of the AES block and fit the diffuser's word array.
    if (!sector || (sector_size != 512 && sector_size != 4096))
        return NTFS_EINVAL;
    ntfs_bde_cipher *c = static_cast<ntfs_bde_cipher *>(std::malloc(sizeof(ntfs_bde_cipher)));
    if (!c)
        return NTFS_ENOMEM;
    int rc = ntfs_bde_key_setup(c, method, key, key_length);
    if (rc == 0)
        ntfs_bde_crypt_sector(c, encrypt, offset, sector_size, sector);
    ntfs_bde_cipher_wipe(c);
    std::free(c);
    return rc;
}

/* ---- raw reads ------------------------------------------------------------ */

int ntfs_bde_raw_read(const ntfs_device *raw, uint64_t offset, void *buffer, uint64_t length)
{
    if (!raw || !raw->read || (!buffer && length))
        return NTFS_EINVAL;
    // Comparing length with what is left after offset avoids computing offset + length before it
    // is known not to overflow.
    if (offset > raw->size || length > raw->size - offset)
        return NTFS_EIO;
    if (length == 0)
        return 0;
    uint64_t bs = raw->block_size < 2 ? 1 : raw->block_size;
    if (offset % bs == 0 && length % bs == 0)
        return raw->read(raw->context, offset, buffer, length) < 0 ? NTFS_EIO : 0;
    // Reads the enclosing whole blocks and copies out the requested part. With 4096-byte blocks,
    // offset 5000 and length 100, the read covers 4096 to 8192 and the copy starts at byte 904.
    uint64_t start = offset - offset % bs;
    uint64_t end = offset + length;
    end = end % bs ? end + (bs - end % bs) : end;
    // A partial block at the end of the device cannot be read whole. With size 10000 and 4096-byte
    // blocks the limit is 8192, so a request ending at 8100 succeeds and one reaching 9000 gives
    // NTFS_EIO.
    uint64_t device_end = raw->size - raw->size % bs;
    if (end > device_end)
        end = device_end;
    if (end < offset + length)
        return NTFS_EIO;
    uint8_t *span = static_cast<uint8_t *>(std::malloc(end - start));
    if (!span)
        return NTFS_ENOMEM;
    int rc = raw->read(raw->context, start, span, end - start) < 0 ? NTFS_EIO : 0;
    if (rc == 0)
        std::memcpy(buffer, span + (offset - start), length);
    std::free(span);
    return rc;
}

/* ---- the decrypted volume as a device -------------------------------------- */

int ntfs_bde_map_offset(const ntfs_bde *bde, uint64_t offset, uint64_t *physical)
{
    const ntfs_bde_meta *m = &bde->meta;
    // The start of the volume is stored elsewhere: with header_offset 0x100000 and a header_size
    // of 8192, volume offset 512 lies at 0x100200. This test comes first, so it wins over the
    // other classes.
    if (offset < m->header_size) {
        *physical = m->header_offset + offset;
        return NTFS_BDE_CLASS_RELOCATED;
    }
    *physical = offset;
    for (int i = 0; i < 3; i++) {
        // A zero entry counts as absent. Checking offset >= b first keeps the unsigned subtraction
        // from wrapping.
        uint64_t b = m->block_offsets[i];
        if (b && offset >= b && offset - b < NTFS_BDE_BLOCK_SIZE)
            return NTFS_BDE_CLASS_METADATA;
    }
    // The stored copy of the header is hidden at its own position, so it can be reached only
    // through the start of the volume. These tests precede the plain one so that metadata beyond
    // encrypted_size stays protected.
    if (offset >= m->header_offset && offset - m->header_offset < m->header_size)
        return NTFS_BDE_CLASS_METADATA;
    if (m->info.partly_encrypted && offset >= m->encrypted_size)
        return NTFS_BDE_CLASS_PLAIN;
    return NTFS_BDE_CLASS_ENCRYPTED;
}

// Splits the range into runs of one class that are adjacent on the partition and handles each with
// a single raw call. Returns 0 or a negative code; after a failure in the loop, earlier pieces
// have already been transferred.
int ntfs_bde_transfer(ntfs_bde *bde, int write, uint64_t offset, void *buffer, uint64_t length)
{
    if (!bde || !bde->unlocked)
        return NTFS_EIO;
    uint32_t ss = bde->sector_size;
    if (offset % ss || length % ss)
        return NTFS_EIO;
    if (offset > bde->raw.size || length > bde->raw.size - offset)
        return NTFS_EIO;
    if (write && (!bde->writable || !bde->raw.write || !bde->transfer))
        return NTFS_EROFS;
    if (length == 0)
        return 0;
    uint8_t *buf = static_cast<uint8_t *>(buffer);
    uint64_t physical;
    if (write) {
        /* Refuse before anything is written, so a refused write changes nothing. */
        for (uint64_t pos = 0; pos < length; pos += ss)
            if (ntfs_bde_map_offset(bde, offset + pos, &physical) == NTFS_BDE_CLASS_METADATA)
                return NTFS_EACCES;
    }
    uint64_t cap = bde->transfer_size ? bde->transfer_size : (uint64_t)NTFS_BDE_TRANSFER_SIZE;
    uint64_t done = 0;
    while (done < length) {
        uint64_t at = offset + done;
        int cls = ntfs_bde_map_offset(bde, at, &physical);
        uint64_t piece = ss;
        // A run ends where the class changes, the physical position jumps or the cap is reached.
        // With a header_size of 8192 and 512-byte sectors, reading 1024 bytes at 7680 takes two
        // pieces, since the second sector is no longer relocated.
        while (piece < cap && piece < length - done) {
            uint64_t next;
            if (ntfs_bde_map_offset(bde, at + piece, &next) != cls || next != physical + piece)
                break;
            piece += ss;
        }
        uint8_t *p = buf + done;
        if (cls == NTFS_BDE_CLASS_METADATA) {
            if (write)
                return NTFS_EACCES;
            std::memset(p, 0, piece);
        } else if (write) {
            // Encryption is done in bde->transfer, which all writes on this volume share, and no
            // lock is taken here. Writes on one bde must therefore not overlap.
            std::memcpy(bde->transfer, p, piece);
            // The cipher gets the physical offset, not the volume offset. For relocated header
            // sectors the two differ, and the wrong one would give a different tweak or IV.
            if (cls != NTFS_BDE_CLASS_PLAIN)
                ntfs_bde_crypt_sectors(&bde->cipher, 1, physical, ss, bde->transfer, piece);
            int rc = bde->raw.write(bde->raw.context, physical, bde->transfer, piece);
            if (rc < 0)
                return rc;
        } else {
            // Reads go straight into the caller's buffer and are decrypted there, so they do not
            // use the transfer buffer.
            int rc = bde->raw.read(bde->raw.context, physical, p, piece);
            if (rc < 0)
                return rc;
            if (cls != NTFS_BDE_CLASS_PLAIN)
                ntfs_bde_crypt_sectors(&bde->cipher, 0, physical, ss, p, piece);
        }
        done += piece;
    }
    return 0;
}

namespace {

int layer_read(void *context, uint64_t offset, void *buffer, uint64_t length)
{
    return ntfs_bde_transfer(static_cast<ntfs_bde *>(context), 0, offset, buffer, length);
}

int layer_write(void *context, uint64_t offset, const void *buffer, uint64_t length)
{
    /* The transfer encrypts a copy; the caller's buffer is never changed. */
    return ntfs_bde_transfer(static_cast<ntfs_bde *>(context), 1, offset, const_cast<void *>(buffer), length);
}

int layer_flush(void *context)
{
    ntfs_bde *bde = static_cast<ntfs_bde *>(context);
    // A raw device without a flush function counts as flushed, so this succeeds.
    if (!bde->raw.flush)
        return 0;
    return bde->raw.flush(bde->raw.context);
}

} // namespace

// Fills out with callbacks that lead to ntfs_bde_transfer. The device borrows bde as its context,
// so bde must stay alive and unlocked for as long as out is used.
int ntfs_bde_device(ntfs_bde *bde, int allow_write, ntfs_device *out)
{
    if (!bde || !out || !bde->unlocked)
        return NTFS_EINVAL;
    uint32_t rbs = bde->raw.block_size;
    // Transfers are made in multiples of the volume's sector size, so that must be a multiple of
    // the raw block size. 512-byte sectors on 4096-byte blocks are refused; a raw block size of 0
    // or 1 sets no limit.
    if (rbs >= 2 && bde->sector_size % rbs)
        return NTFS_BDE_EUNSUP;
    // The buffer stays with bde and is reused when this is called again.
    if (!bde->transfer) {
        bde->transfer = static_cast<uint8_t *>(std::malloc(NTFS_BDE_TRANSFER_SIZE));
        if (!bde->transfer)
            return NTFS_ENOMEM;
        bde->transfer_size = NTFS_BDE_TRANSFER_SIZE;
    }
    // Partly encrypted volumes are presented read-only. The flag lives in bde, not in out, so a
    // later call without allow_write makes writes through an earlier device answer NTFS_EROFS.
    bde->writable = allow_write && bde->raw.write && !bde->meta.info.partly_encrypted ? 1 : 0;
    std::memset(out, 0, sizeof *out);
    out->read = layer_read;
    out->write = bde->writable ? layer_write : nullptr;
    out->flush = bde->writable ? layer_flush : nullptr;
    out->context = bde;
    out->size = bde->raw.size;
    out->block_size = bde->sector_size;
    return 0;
}
