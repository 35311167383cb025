/*
 * ntfs_bde_aesni.cpp -- AES-128/256 block, CBC and XTS through the AES
 * instructions (compiler intrinsics, chosen at run time).
 *
 * Built for x86-64 only (elsewhere every call stays on the tables). Only
 * the functions here are compiled for the AES instructions (through a
 * target attribute), so the rest of the engine keeps running on any
 * processor; ntfs_bde_aes_hw() asks the processor once. Decryption in CBC
 * and both directions of XTS work on eight blocks at a time, which keeps
 * the AES units busy; CBC encryption is a chain and goes one block at a
 * time.
 *
 * Round keys are loaded from the table implementation's schedule (each
 * 32-bit word byte-swapped into AES byte order) into a local array that is
 * wiped before returning, like every other buffer that held key material.
 * The wiping (ntfs_bde_wipe) lives here, at the bottom of the BitLocker
 * code, for every part of it.
 *
 * Layer 4 (see ntfs_internal.h).
 */
#include "ntfs_bde_aesni.h"

#include <cstring>

/* ---- wiping ------------------------------------------------------------ */

namespace {
/* Called through a volatile pointer, so the compiler cannot prove the
 * stores dead and drop them. */
void *(*volatile wipe_memset)(void *, int, size_t) = std::memset;
}

void ntfs_bde_wipe(void *p, size_t n)
{
    if (p && n)
        wipe_memset(p, 0, n);
}

namespace {
int hw_allowed = 1;
}

void ntfs_bde_aes_hw_allow(int allow)
{
    hw_allowed = allow ? 1 : 0;
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))

#include <immintrin.h>

#define NTFS_HW_TARGET __attribute__((target("aes,ssse3")))

namespace {

bool hw_present()
{
    static const bool present = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("aes") && __builtin_cpu_supports("ssse3");
    }();
    return present;
}

enum { BATCH = 8, MAX_ROUNDS = 14 };

/* Round keys in AES byte order. */
struct hw_keys {
    __m128i k[MAX_ROUNDS + 1];
};

NTFS_HW_TARGET inline void load_keys(hw_keys *out, const uint32_t *words, uint32_t rounds)
{
    const __m128i swap = _mm_set_epi8(12, 13, 14, 15, 8, 9, 10, 11, 4, 5, 6, 7, 0, 1, 2, 3);
    for (uint32_t r = 0; r <= rounds; r++)
        out->k[r] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(words + 4 * r)), swap);
}

NTFS_HW_TARGET inline __m128i enc1(const hw_keys *k, uint32_t rounds, __m128i b)
{
    b = _mm_xor_si128(b, k->k[0]);
    for (uint32_t r = 1; r < rounds; r++)
        b = _mm_aesenc_si128(b, k->k[r]);
    return _mm_aesenclast_si128(b, k->k[rounds]);
}

NTFS_HW_TARGET inline __m128i dec1(const hw_keys *k, uint32_t rounds, __m128i b)
{
    b = _mm_xor_si128(b, k->k[0]);
    for (uint32_t r = 1; r < rounds; r++)
        b = _mm_aesdec_si128(b, k->k[r]);
    return _mm_aesdeclast_si128(b, k->k[rounds]);
}

/* Eight blocks through the cipher side by side. */
NTFS_HW_TARGET inline void crypt8(const hw_keys *k, uint32_t rounds, int encrypt, __m128i b[BATCH])
{
    for (int i = 0; i < BATCH; i++)
        b[i] = _mm_xor_si128(b[i], k->k[0]);
    if (encrypt) {
        for (uint32_t r = 1; r < rounds; r++) {
            __m128i rk = k->k[r];
            for (int i = 0; i < BATCH; i++)
                b[i] = _mm_aesenc_si128(b[i], rk);
        }
        for (int i = 0; i < BATCH; i++)
            b[i] = _mm_aesenclast_si128(b[i], k->k[rounds]);
    } else {
        for (uint32_t r = 1; r < rounds; r++) {
            __m128i rk = k->k[r];
            for (int i = 0; i < BATCH; i++)
                b[i] = _mm_aesdec_si128(b[i], rk);
        }
        for (int i = 0; i < BATCH; i++)
            b[i] = _mm_aesdeclast_si128(b[i], k->k[rounds]);
    }
}

/* The XTS tweak times x in GF(2^128), the value little-endian. */
NTFS_HW_TARGET inline __m128i xts_next(__m128i t)
{
    __m128i carry = _mm_shuffle_epi32(_mm_srai_epi32(t, 31), 0x93);
    carry = _mm_and_si128(carry, _mm_set_epi32(1, 1, 1, 0x87));
    return _mm_xor_si128(_mm_slli_epi32(t, 1), carry);
}

/* The tweak times x^8: one byte's shift, the byte shifted out folded back
 * in. The eight tweaks of a batch advance this way side by side. */
NTFS_HW_TARGET inline __m128i xts_next8(__m128i t)
{
    __m128i top = _mm_srli_si128(t, 15);
    __m128i fold = _mm_xor_si128(_mm_xor_si128(top, _mm_slli_epi16(top, 1)),
                                 _mm_xor_si128(_mm_slli_epi16(top, 2), _mm_slli_epi16(top, 7)));
    return _mm_xor_si128(_mm_slli_si128(t, 1), fold);
}

inline __m128i load(const uint8_t *p)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
}

inline void store(uint8_t *p, __m128i v)
{
    _mm_storeu_si128(reinterpret_cast<__m128i *>(p), v);
}

} // namespace

int ntfs_bde_aes_hw(void)
{
    return hw_allowed && hw_present() ? 1 : 0;
}

NTFS_HW_TARGET void ntfs_bde_hw_encrypt(const ntfs_bde_aes *aes, const uint8_t in[16], uint8_t out[16])
{
    hw_keys k;
    load_keys(&k, aes->enc, aes->rounds);
    store(out, enc1(&k, aes->rounds, load(in)));
    ntfs_bde_wipe(&k, sizeof k);
}

NTFS_HW_TARGET void ntfs_bde_hw_decrypt(const ntfs_bde_aes *aes, const uint8_t in[16], uint8_t out[16])
{
    hw_keys k;
    load_keys(&k, aes->dec, aes->rounds);
    store(out, dec1(&k, aes->rounds, load(in)));
    ntfs_bde_wipe(&k, sizeof k);
}

namespace {

/* XTS over whole blocks with loaded keys, from tweak t. */
NTFS_HW_TARGET inline void xts_run(const hw_keys *k, uint32_t rounds, int encrypt, __m128i t, uint8_t *buffer,
                                   uint64_t length)
{
    uint64_t pos = 0;
    __m128i b[BATCH], tw[BATCH];
    if (length >= 16 * BATCH) {
        for (int i = 0; i < BATCH; i++) {
            tw[i] = t;
            t = xts_next(t);
        }
        for (;;) {
            for (int i = 0; i < BATCH; i++)
                b[i] = _mm_xor_si128(load(buffer + pos + 16 * i), tw[i]);
            crypt8(k, rounds, encrypt, b);
            for (int i = 0; i < BATCH; i++) {
                store(buffer + pos + 16 * i, _mm_xor_si128(b[i], tw[i]));
                tw[i] = xts_next8(tw[i]);
            }
            pos += 16 * BATCH;
            if (pos + 16 * BATCH > length)
                break;
        }
        t = tw[0];
    }
    for (; pos + 16 <= length; pos += 16) {
        __m128i x = _mm_xor_si128(load(buffer + pos), t);
        x = encrypt ? enc1(k, rounds, x) : dec1(k, rounds, x);
        store(buffer + pos, _mm_xor_si128(x, t));
        t = xts_next(t);
    }
    ntfs_bde_wipe(tw, sizeof tw);
}

/* CBC decryption over whole blocks with loaded keys. */
NTFS_HW_TARGET inline void cbc_decrypt_run(const hw_keys *k, uint32_t rounds, __m128i chain, uint8_t *buffer,
                                           uint64_t length)
{
    uint64_t pos = 0;
    __m128i b[BATCH], c[BATCH];
    for (; pos + 16 * BATCH <= length; pos += 16 * BATCH) {
        for (int i = 0; i < BATCH; i++)
            b[i] = c[i] = load(buffer + pos + 16 * i);
        crypt8(k, rounds, 0, b);
        store(buffer + pos, _mm_xor_si128(b[0], chain));
        for (int i = 1; i < BATCH; i++)
            store(buffer + pos + 16 * i, _mm_xor_si128(b[i], c[i - 1]));
        chain = c[BATCH - 1];
    }
    for (; pos + 16 <= length; pos += 16) {
        __m128i cipher = load(buffer + pos);
        store(buffer + pos, _mm_xor_si128(dec1(k, rounds, cipher), chain));
        chain = cipher;
    }
}

NTFS_HW_TARGET inline void cbc_encrypt_run(const hw_keys *k, uint32_t rounds, __m128i chain, uint8_t *buffer,
                                           uint64_t length)
{
    for (uint64_t pos = 0; pos + 16 <= length; pos += 16) {
        chain = enc1(k, rounds, _mm_xor_si128(load(buffer + pos), chain));
        store(buffer + pos, chain);
    }
}

} // namespace

NTFS_HW_TARGET void ntfs_bde_hw_cbc(const ntfs_bde_aes *aes, int encrypt, const uint8_t iv[16], uint8_t *buffer,
                                    uint64_t length)
{
    hw_keys k;
    load_keys(&k, encrypt ? aes->enc : aes->dec, aes->rounds);
    if (encrypt)
        cbc_encrypt_run(&k, aes->rounds, load(iv), buffer, length);
    else
        cbc_decrypt_run(&k, aes->rounds, load(iv), buffer, length);
    ntfs_bde_wipe(&k, sizeof k);
}

NTFS_HW_TARGET void ntfs_bde_hw_xts(const ntfs_bde_aes *aes, int encrypt, const uint8_t tweak[16], uint8_t *buffer,
                                    uint64_t length)
{
    hw_keys k;
    load_keys(&k, encrypt ? aes->enc : aes->dec, aes->rounds);
    xts_run(&k, aes->rounds, encrypt, load(tweak), buffer, length);
    ntfs_bde_wipe(&k, sizeof k);
}

NTFS_HW_TARGET void ntfs_bde_hw_sectors(const ntfs_bde_cipher *c, int encrypt, uint64_t offset, uint32_t sector_size,
                                        uint8_t *buffer, uint64_t length)
{
    const bool xts = c->method == NTFS_BDE_XTS128 || c->method == NTFS_BDE_XTS256;
    /* The per-sector values (XTS tweaks, CBC IVs) eight sectors at a time:
     * the block number or byte offset, little-endian, through the tweak
     * key or the data key. */
    const ntfs_bde_aes *first = xts ? &c->second : &c->data;
    struct {
        hw_keys first, data;
        __m128i start[BATCH];
    } s;
    load_keys(&s.first, first->enc, first->rounds);
    load_keys(&s.data, encrypt ? c->data.enc : c->data.dec, c->data.rounds);
    const uint32_t rounds = c->data.rounds;
    uint64_t sectors = length / sector_size;
    for (uint64_t done = 0; done < sectors; done += BATCH) {
        uint64_t n = sectors - done < (uint64_t)BATCH ? sectors - done : (uint64_t)BATCH;
        for (int i = 0; i < BATCH; i++) {
            uint64_t at = offset + (done + (uint64_t)i) * sector_size;
            s.start[i] = _mm_set_epi64x(0, (long long)(xts ? at / sector_size : at));
        }
        crypt8(&s.first, first->rounds, 1, s.start);
        for (uint64_t i = 0; i < n; i++) {
            uint8_t *sector = buffer + (done + i) * sector_size;
            if (xts)
                xts_run(&s.data, rounds, encrypt, s.start[i], sector, sector_size);
            else if (encrypt)
                cbc_encrypt_run(&s.data, rounds, s.start[i], sector, sector_size);
            else
                cbc_decrypt_run(&s.data, rounds, s.start[i], sector, sector_size);
        }
    }
    ntfs_bde_wipe(&s, sizeof s);
}

#else /* not x86-64 (or no target attributes): the tables serve every call */

int ntfs_bde_aes_hw(void)
{
    return 0;
}

void ntfs_bde_hw_encrypt(const ntfs_bde_aes *aes, const uint8_t in[16], uint8_t out[16])
{
    ntfs_bde_aes_encrypt(aes, in, out);
}

void ntfs_bde_hw_decrypt(const ntfs_bde_aes *aes, const uint8_t in[16], uint8_t out[16])
{
    ntfs_bde_aes_decrypt(aes, in, out);
}

void ntfs_bde_hw_cbc(const ntfs_bde_aes *, int, const uint8_t *, uint8_t *, uint64_t) {}

void ntfs_bde_hw_xts(const ntfs_bde_aes *, int, const uint8_t *, uint8_t *, uint64_t) {}

void ntfs_bde_hw_sectors(const ntfs_bde_cipher *, int, uint64_t, uint32_t, uint8_t *, uint64_t) {}

#endif
