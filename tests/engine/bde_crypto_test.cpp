/*
 * bde_crypto_test.cpp -- the BitLocker primitives against published vectors:
 * SHA-256 (FIPS 180-4), AES (FIPS 197), CBC (NIST SP 800-38A), CCM (NIST SP
 * 800-38C) and XTS (IEEE 1619), plus the properties of the sector ciphers
 * and diffusers that the Windows-made images cannot show on their own
 * (encryption direction, 256-bit variants, 4096-byte sectors). The vector
 * tests run twice, through the processor's AES instructions and through
 * the tables, and the two are compared on runs of sectors of every method.
 */
#include "ntfs_bde_aesni.h"
#include "ntfs_internal.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// Reads two digits per byte, so "2b7e" gives 0x2b, 0x7e and an empty string gives an empty vector.
// A trailing odd digit is dropped without notice, so the vectors must have an even number of
// digits.
std::vector<uint8_t> hex(const std::string &s)
{
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < s.size(); i += 2)
        out.push_back((uint8_t)std::stoul(s.substr(i, 2), nullptr, 16));
    return out;
}

// Writes the high nibble first and in lower case. Results are compared as text, so the expected
// strings in the vectors must be lower case too: 0xC4 comes out as "c4" and would not match "C4".
std::string to_hex(const uint8_t *p, size_t n)
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; i++) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

// Hashes exactly message.size() bytes, so the empty message reaches the hash with length 0 and no
// terminating null is counted.
std::string sha_hex(const std::string &message)
{
    uint8_t d[32];
    ntfs_bde_sha256(message.data(), message.size(), d);
    return to_hex(d, 32);
}

/* Runs a test through the AES instructions (skipped on a processor
 * without them) or through the tables. */
class BdeImpl : public ::testing::TestWithParam<bool> {
protected:
    // The switch is set before the processor is asked, so a setting left by earlier code cannot
    // decide the answer. The skip keeps the body from running through the tables under the name of
    // the instructions.
    void SetUp() override
    {
        ntfs_bde_aes_hw_allow(GetParam() ? 1 : 0);
        if (GetParam() && !ntfs_bde_aes_hw())
            GTEST_SKIP() << "this processor has no AES instructions";
    }
    // The switch belongs to the process, not to the fixture object, so it is turned on again for
    // the plain TEST cases that may follow. GoogleTest also calls this when SetUp skipped the
    // test.
    void TearDown() override { ntfs_bde_aes_hw_allow(1); }
};

/* ---- SHA-256 ------------------------------------------------------------- */

struct ShaCase {
    std::string message;
    const char *digest;
};

TEST(BdeSha256, PublishedAndPaddingBoundaryVectors)
{
    // Padding adds one marker byte and an eight-byte length. 55 bytes make 55 + 9 = 64, exactly
    // one block, while 56 spill into a second. In the same way 119 bytes fill two blocks and 120
    // need a third. The million-byte message exercises a long run of blocks.
    const ShaCase cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrs"
         "tnopqrstu",
         "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
        /* around the one-block / two-block padding boundary */
        {std::string(55, 'a'), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
        {std::string(56, 'a'), "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
        {std::string(63, 'a'), "7d3e74a05d7db15bce4ad9ec0658ea98e3f06eeecf16b4c6fff2da457ddc2f34"},
        {std::string(64, 'a'), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
        {std::string(65, 'a'), "635361c48bb9eab14198e76ea8ab7f1a41685d6ad62aa9146d301d4f17eb0ae0"},
        {std::string(119, 'a'), "31eba51c313a5c08226adf18d4a359cfdfd8d2e816b13f4af952f7ea6584dcfb"},
        {std::string(120, 'a'), "2f3d335432c70b580af0e8e1b3674a7c020d683aa5f73aaaedfdc55af904c21c"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const ShaCase &c : cases)
        EXPECT_EQ(sha_hex(c.message), c.digest) << "message length " << c.message.size();
}

/* ---- AES ----------------------------------------------------------------- */

struct AesCase {
    // Hex strings; the number of key digits selects the key size, 32 digits for 128 bits and 64
    // for 256. The CBC test leaves plain null because its cases share one plaintext, so code that
    // loops over those cases must not pass that field to hex().
    const char *key, *plain, *cipher;
};

// The argument after the key length is the direction, 1 to encrypt and 0 to decrypt. Decryption
// starts from the computed block rather than the published one, so an encryption error also shows
// up in the second comparison.
TEST_P(BdeImpl, AesFips197VectorsBothDirections)
{
    const AesCase cases[] = {
        {"000102030405060708090a0b0c0d0e0f", "00112233445566778899aabbccddeeff", "69c4e0d86a7b0430d8cdb78070b4c55a"},
        {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", "00112233445566778899aabbccddeeff",
         "8ea2b7ca516745bfeafc49904b496089"},
        {"2b7e151628aed2a6abf7158809cf4f3c", "3243f6a8885a308d313198a2e0370734", "3925841d02dc09fbdc118597196a0b32"},
    };
    for (const AesCase &c : cases) {
        std::vector<uint8_t> key = hex(c.key), plain = hex(c.plain);
        uint8_t out[16], back[16];
        ASSERT_EQ(ntfs_bde_aes_ecb(key.data(), (uint32_t)key.size(), 1, plain.data(), out), 0);
        EXPECT_EQ(to_hex(out, 16), c.cipher);
        ASSERT_EQ(ntfs_bde_aes_ecb(key.data(), (uint32_t)key.size(), 0, out, back), 0);
        EXPECT_EQ(to_hex(back, 16), c.plain);
    }
}

TEST(BdeAes, RefusesKeysOtherThan128And256Bits)
{
    // 24 bytes is a valid AES-192 key, yet it must be refused like the malformed lengths. The
    // value 33 is larger than the array, so the length has to be judged before any key byte is
    // read.
    uint8_t key[32] = {0}, in[16] = {0}, out[16];
    for (uint32_t length : {0u, 15u, 24u, 31u, 33u})
        EXPECT_EQ(ntfs_bde_aes_ecb(key, length, 1, in, out), NTFS_EINVAL) << length;
}

TEST(BdeAes, TablesBuiltSafelyWhenThreadsStartTogether)
{
    /* Each test runs in a fresh process, so here the tables are built by
     * whichever of these threads comes first. */
    const std::vector<uint8_t> key = hex("000102030405060708090a0b0c0d0e0f"),
                               plain = hex("00112233445566778899aabbccddeeff");
    // One slot per thread, so no lock is needed. A slot stays empty if its call fails, and the
    // comparison after the joins then reports it.
    std::string results[8];
    std::vector<std::thread> threads;
    // t is captured by value because the loop goes on changing it while the threads run. The key,
    // plaintext and results are captured by reference, which holds because the threads are joined
    // before these go out of scope.
    for (int t = 0; t < 8; t++)
        threads.emplace_back([&, t] {
            uint8_t out[16];
            if (ntfs_bde_aes_ecb(key.data(), 16, 1, plain.data(), out) == 0)
                results[t] = to_hex(out, 16);
        });
    for (std::thread &t : threads)
        t.join();
    // Checked on the main thread once the joins are done, so the results are complete and no
    // assertion runs inside a worker.
    for (const std::string &r : results)
        EXPECT_EQ(r, "69c4e0d86a7b0430d8cdb78070b4c55a");
}

// The plaintext is 64 bytes, four blocks, so the second to fourth blocks check the chaining and
// not just the IV.
TEST_P(BdeImpl, CbcSp80038aVectors)
{
    const std::vector<uint8_t> iv = hex("000102030405060708090a0b0c0d0e0f");
    const std::string plain = "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
                              "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710";
    const AesCase cases[] = {
        {"2b7e151628aed2a6abf7158809cf4f3c", nullptr,
         "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
         "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7"},
        {"603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4", nullptr,
         "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d"
         "39f23369a9d9bacfa530e26304231461b2eb05e2c39be9fcda6c19078c6a9d1b"},
    };
    for (const AesCase &c : cases) {
        std::vector<uint8_t> key = hex(c.key), buf = hex(plain);
        // Works in place: buf holds the ciphertext after this call and is the input of the
        // decryption below. The IV is const and passed afresh both times, so the chaining state of
        // the first call cannot carry over into the second.
        ASSERT_EQ(ntfs_bde_aes_cbc(key.data(), (uint32_t)key.size(), 1, iv.data(), buf.data(), buf.size()), 0);
        EXPECT_EQ(to_hex(buf.data(), buf.size()), c.cipher);
        ASSERT_EQ(ntfs_bde_aes_cbc(key.data(), (uint32_t)key.size(), 0, iv.data(), buf.data(), buf.size()), 0);
        EXPECT_EQ(to_hex(buf.data(), buf.size()), plain);
    }
}

/* ---- CCM ----------------------------------------------------------------- */

struct CcmCase {
    // cipher_and_tag is the ciphertext followed directly by the tag. In the first case the four
    // bytes 7162015b are the ciphertext and 4dac255d is the tag.
    const char *nonce, *aad, *plain, *cipher_and_tag;
    // In bytes. The cases use 4, 6 and 8, together with nonces of 7, 8 and 12 bytes, so neither
    // size may be taken as fixed by the general CCM functions.
    uint32_t tag_length;
};

TEST_P(BdeImpl, CcmSp80038cExamplesSealAndOpen)
{
    const std::vector<uint8_t> key = hex("404142434445464748494a4b4c4d4e4f");
    const CcmCase cases[] = {
        {"10111213141516", "0001020304050607", "20212223", "7162015b4dac255d", 4},
        {"1011121314151617", "000102030405060708090a0b0c0d0e0f", "202122232425262728292a2b2c2d2e2f",
         "d2a1f0e051ea5f62081a7792073d593d1fc64fbfaccd", 6},
        {"101112131415161718191a1b", "000102030405060708090a0b0c0d0e0f10111213",
         "202122232425262728292a2b2c2d2e2f3031323334353637",
         "e3b201a9f5b71a7a9b1ceaeccd97e70b6176aad9a4428aa5484392fbc1b09951", 8},
    };
    for (const CcmCase &c : cases) {
        // These are fresh copies for each case, which is why the associated data can be damaged
        // further down without spoiling the next case.
        std::vector<uint8_t> nonce = hex(c.nonce), aad = hex(c.aad), plain = hex(c.plain);
        std::vector<uint8_t> out(plain.size()), tag(c.tag_length);
        ASSERT_EQ(ntfs_bde_ccm_encrypt(key.data(), 16, nonce.data(), (uint32_t)nonce.size(), aad.data(), aad.size(),
                                       plain.data(), plain.size(), out.data(), tag.data(), c.tag_length),
                  0);
        EXPECT_EQ(to_hex(out.data(), out.size()) + to_hex(tag.data(), tag.size()), c.cipher_and_tag);

        std::vector<uint8_t> back(plain.size());
        ASSERT_EQ(ntfs_bde_ccm_decrypt(key.data(), 16, nonce.data(), (uint32_t)nonce.size(), aad.data(), aad.size(),
                                       out.data(), out.size(), back.data(), tag.data(), c.tag_length),
                  0);
        EXPECT_EQ(back, plain);

        /* Any changed bit fails authentication and leaves no plaintext behind. */
        std::vector<uint8_t> bad = out;
        // Only the ciphertext copy is changed; the tag, nonce and associated data stay valid, so
        // the refusal can only come from this one bit.
        bad[0] ^= 1;
        EXPECT_EQ(ntfs_bde_ccm_decrypt(key.data(), 16, nonce.data(), (uint32_t)nonce.size(), aad.data(), aad.size(),
                                       bad.data(), bad.size(), back.data(), tag.data(), c.tag_length),
                  NTFS_BDE_EKEY);
        // back still held the correct plaintext from the successful call above, so zeros here show
        // that the failed call cleared the buffer and did not merely leave it alone.
        EXPECT_EQ(back, std::vector<uint8_t>(plain.size(), 0));
        // The ciphertext passed next is the intact one, so this shows that the associated data is
        // covered by the tag even though it is not encrypted.
        aad[0] ^= 0x80;
        EXPECT_EQ(ntfs_bde_ccm_decrypt(key.data(), 16, nonce.data(), (uint32_t)nonce.size(), aad.data(), aad.size(),
                                       out.data(), out.size(), back.data(), tag.data(), c.tag_length),
                  NTFS_BDE_EKEY);
    }
}

/* BitLocker's stored form: AES-256, 12-byte nonce, encrypted tag first. */
TEST_P(BdeImpl, CcmStoredFormOpensAndRejects)
{
    // The 44-byte message is not a multiple of 16, so its last block is a partial one of 12 bytes.
    std::vector<uint8_t> key(32), nonce(12), plain(44);
    for (size_t i = 0; i < key.size(); i++)
        key[i] = (uint8_t)(0xA0 + i);
    for (size_t i = 0; i < nonce.size(); i++)
        nonce[i] = (uint8_t)(i * 3);
    for (size_t i = 0; i < plain.size(); i++)
        plain[i] = (uint8_t)(i ^ 0x5A);
    // The layout is 16 tag bytes and then the ciphertext, 60 bytes in all. The general function
    // takes separate pointers for the two, so the tag is sent to offset 0 and the ciphertext to
    // offset 16.
    std::vector<uint8_t> stored(16 + plain.size());
    ASSERT_EQ(ntfs_bde_ccm_encrypt(key.data(), 32, nonce.data(), 12, nullptr, 0, plain.data(), plain.size(),
                                   stored.data() + 16, stored.data(), 16),
              0);
    std::vector<uint8_t> out(plain.size());
    // The opening function takes no key, nonce or tag length: it expects 32, 12 and 16 bytes. It
    // writes 16 bytes fewer than the stored length, so out has room for 44.
    ASSERT_EQ(ntfs_bde_aes_ccm_open(key.data(), nonce.data(), stored.data(), stored.size(), out.data()), 0);
    EXPECT_EQ(out, plain);

    std::vector<uint8_t> wrong = key;
    // Changing the last key byte makes the test notice code that uses only the first part of the
    // 32 bytes.
    wrong[31] ^= 1;
    EXPECT_EQ(ntfs_bde_aes_ccm_open(wrong.data(), nonce.data(), stored.data(), stored.size(), out.data()),
              NTFS_BDE_EKEY);
    // out held the right plaintext from the call before, so the zeros must have been written by
    // the refused call.
    EXPECT_EQ(out, std::vector<uint8_t>(plain.size(), 0));
    stored[15] ^= 0x10; /* last tag byte */
    EXPECT_EQ(ntfs_bde_aes_ccm_open(key.data(), nonce.data(), stored.data(), stored.size(), out.data()),
              NTFS_BDE_EKEY);
    // Fifteen bytes cannot hold a tag, so this is an argument error and not a failed
    // authentication. Callers can tell a malformed record from a wrong key by the two codes.
    EXPECT_EQ(ntfs_bde_aes_ccm_open(key.data(), nonce.data(), stored.data(), 15, out.data()), NTFS_EINVAL);
    /* a tag alone is a valid (empty) message */
    uint8_t tag_only[16];
    ASSERT_EQ(ntfs_bde_ccm_encrypt(key.data(), 32, nonce.data(), 12, nullptr, 0, nullptr, 0, nullptr, tag_only, 16),
              0);
    EXPECT_EQ(ntfs_bde_aes_ccm_open(key.data(), nonce.data(), tag_only, 16, out.data()), 0);
}

/* ---- XTS (IEEE 1619) through the BitLocker sector cipher ------------------ */

struct XtsCase {
    uint32_t method;
    const char *key1, *key2;
    // Data unit number, counted in sectors and not in bytes; the test multiplies it by 512 to get
    // the offset.
    uint64_t unit;
    // Null selects the plain counting pattern for the whole sector.
    const char *plain_head; /* the rest of the 512-byte sector follows the pattern below */
    // May cover less than the sector. The test compares as many bytes as are given, 32 for the
    // first three cases and 64 for the others.
    const char *cipher_head;
};

TEST_P(BdeImpl, XtsIeee1619Vectors)
{
    const XtsCase cases[] = {
        {NTFS_BDE_XTS128, "00000000000000000000000000000000", "00000000000000000000000000000000", 0,
         "0000000000000000000000000000000000000000000000000000000000000000",
         "917cf69ebd68b2ec9b9fe9a3eadda692cd43d2f59598ed858c02c2652fbf922e"},
        {NTFS_BDE_XTS128, "11111111111111111111111111111111", "22222222222222222222222222222222", 0x3333333333,
         "4444444444444444444444444444444444444444444444444444444444444444",
         "c454185e6a16936e39334038acef838bfb186fff7480adc4289382ecd6d394f0"},
        {NTFS_BDE_XTS128, "fffefdfcfbfaf9f8f7f6f5f4f3f2f1f0", "22222222222222222222222222222222", 0x3333333333,
         "4444444444444444444444444444444444444444444444444444444444444444",
         "af85336b597afc1a900b2eb21ec949d292df4c047e0b21532186a5971a227a89"},
        /* vectors 4 and 10: a 512-byte data unit of 0x00..0xff twice */
        {NTFS_BDE_XTS128, "27182818284590452353602874713526", "31415926535897932384626433832795", 0, nullptr,
         "27a7479befa1d476489f308cd4cfa6e2a96e4bbe3208ff25287dd3819616e89c"
         "c78cf7f5e543445f8333d8fa7f56000005279fa5d8b5e4ad40e736ddb4d35412"},
        {NTFS_BDE_XTS256, "2718281828459045235360287471352662497757247093699959574966967627",
         "3141592653589793238462643383279502884197169399375105820974944592", 0xff, nullptr,
         "1c3b3a102f770386e4836c99e370cf9bea00803f5e482357a4ae12d414a3e63b"
         "5d31e276f8fe4a8d66b317f9ac683f44680a86ac35adfc3345befecb4bb188fd"},
    };
    for (const XtsCase &c : cases) {
        std::vector<uint8_t> key = hex(c.key1), key2 = hex(c.key2);
        // The sector cipher takes both XTS keys as one buffer, data key first and tweak key
        // second: 16 + 16 = 32 bytes for XTS128 and 32 + 32 = 64 for XTS256.
        key.insert(key.end(), key2.begin(), key2.end());
        std::vector<uint8_t> sector(512);
        // The cast wraps at 256, so a 512-byte sector holds 0x00 to 0xff twice.
        for (size_t i = 0; i < sector.size(); i++)
            sector[i] = (uint8_t)i;
        if (c.plain_head) {
            std::vector<uint8_t> head = hex(c.plain_head);
            // Only the head is replaced. XTS encrypts each block from its own plaintext and its
            // position in the unit, so what follows the head does not affect the ciphertext
            // compared.
            std::memcpy(sector.data(), head.data(), head.size());
        }
        std::vector<uint8_t> plain = sector;
        /* The data unit number is the byte offset divided by the sector size. */
        ASSERT_EQ(ntfs_bde_sector(c.method, key.data(), (uint32_t)key.size(), 1, c.unit * 512, 512, sector.data()), 0);
        std::string expect = c.cipher_head;
        // Two hex digits stand for one byte, hence the division by two. Unit 0x3333333333 was
        // passed as byte offset 0x666666666600, so the offset must be carried in 64 bits.
        EXPECT_EQ(to_hex(sector.data(), expect.size() / 2), expect) << "unit " << c.unit;
        ASSERT_EQ(ntfs_bde_sector(c.method, key.data(), (uint32_t)key.size(), 0, c.unit * 512, 512, sector.data()), 0);
        // Compares all 512 bytes, including those for which no expected ciphertext is listed.
        EXPECT_EQ(sector, plain);
    }
}

TEST_P(BdeImpl, XtsFourKSectorsAreNumberedByFourKUnits)
{
    std::vector<uint8_t> key(32);
    for (size_t i = 0; i < key.size(); i++)
        key[i] = (uint8_t)(i * 7 + 1);
    std::vector<uint8_t> big(4096), small(512);
    for (size_t i = 0; i < big.size(); i++)
        big[i] = (uint8_t)(i * 13);
    std::memcpy(small.data(), big.data(), 512);
    /* The 4096-byte sector at offset 8192 is data unit 2; so is the 512-byte
     * sector at offset 1024. Their first 512 bytes must agree. */
    ASSERT_EQ(ntfs_bde_sector(NTFS_BDE_XTS128, key.data(), 32, 1, 8192, 4096, big.data()), 0);
    ASSERT_EQ(ntfs_bde_sector(NTFS_BDE_XTS128, key.data(), 32, 1, 1024, 512, small.data()), 0);
    // If units were counted in 512 bytes whatever the sector size, the large sector would be unit
    // 8192 / 512 = 16 and the two would differ.
    EXPECT_EQ(std::memcmp(big.data(), small.data(), 512), 0);
}

/* ---- the six sector methods ------------------------------------------------ */

struct Method {
    uint32_t method;
    // The shortest key the method accepts, in bytes. RefusesBadArguments relies on this by passing
    // one byte less and expecting a refusal.
    uint32_t key_length;
};

// The loops below run over this table, so a method added here is also covered by the round-trip,
// short-key and instruction comparison tests. Both diffuser methods take 64 bytes because the
// sector key starts at byte 32, even with 128-bit keys.
const Method methods[] = {
    {NTFS_BDE_AES128_DIFFUSER, 64}, {NTFS_BDE_AES256_DIFFUSER, 64}, {NTFS_BDE_AES128_CBC, 16},
    {NTFS_BDE_AES256_CBC, 32},      {NTFS_BDE_XTS128, 32},          {NTFS_BDE_XTS256, 64},
};

// Deterministic filler. Since 31 * 256 is a multiple of 256, the first two terms repeat every 256
// bytes; adding i >> 8 shifts each such run by one. With seed 7, byte 0 is 7 and byte 256 is 8, so
// mixed-up stretches of a sector do not look alike.
std::vector<uint8_t> pattern(size_t n, uint8_t seed)
{
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; i++)
        v[i] = (uint8_t)(seed + i * 31 + (i >> 8));
    return v;
}

TEST_P(BdeImpl, EveryMethodRoundTripsAndDependsOnOffset)
{
    for (const Method &m : methods) {
        for (uint32_t ss : {512u, 4096u}) {
            std::vector<uint8_t> key = pattern(m.key_length, 0x31);
            std::vector<uint8_t> plain = pattern(ss, 7), a = plain, b = plain;
            // Offsets are bytes and multiples of the sector size: 5120 and 5632 for 512-byte
            // sectors, 40960 and 45056 for 4096. Data and key are the same in both calls, so a
            // difference between a and b can only come from the offset.
            ASSERT_EQ(ntfs_bde_sector(m.method, key.data(), m.key_length, 1, 10 * ss, ss, a.data()), 0);
            ASSERT_EQ(ntfs_bde_sector(m.method, key.data(), m.key_length, 1, 11 * ss, ss, b.data()), 0);
            EXPECT_NE(a, plain) << std::hex << m.method;
            EXPECT_NE(a, b) << std::hex << m.method << " same ciphertext at two offsets";
            ASSERT_EQ(ntfs_bde_sector(m.method, key.data(), m.key_length, 0, 10 * ss, ss, a.data()), 0);
            EXPECT_EQ(a, plain) << std::hex << m.method << " sector " << std::dec << ss;
        }
    }
}

TEST(BdeSector, KeyHalvesAreUsedAsTheMethodSays)
{
    /* A longer key is accepted and its surplus ignored; for the diffuser
     * methods bytes 16-31 (128-bit) are not part of either key. */
    std::vector<uint8_t> key = pattern(64, 3), other = key, longer = key;
    // All sixteen bytes of the gap are inverted, so using any one of them would change the
    // ciphertext.
    for (size_t i = 16; i < 32; i++)
        other[i] ^= 0xFF;
    // Appends sixteen bytes of 0xEE after the 64 that the method needs; the first 64 stay equal to
    // key.
    longer.resize(80, 0xEE);
    std::vector<uint8_t> a = pattern(512, 1), b = a, c = a;
    ASSERT_EQ(ntfs_bde_sector(NTFS_BDE_AES128_DIFFUSER, key.data(), 64, 1, 4096, 512, a.data()), 0);
    ASSERT_EQ(ntfs_bde_sector(NTFS_BDE_AES128_DIFFUSER, other.data(), 64, 1, 4096, 512, b.data()), 0);
    ASSERT_EQ(ntfs_bde_sector(NTFS_BDE_AES128_DIFFUSER, longer.data(), 80, 1, 4096, 512, c.data()), 0);
    EXPECT_EQ(a, b);
    EXPECT_EQ(a, c);
    /* ... while the sector key (bytes 32-47) matters. */
    other = key;
    other[40] ^= 1;
    // b was encrypted in place above and has to be filled again, or the comparison would differ
    // for the wrong reason.
    b = pattern(512, 1);
    ASSERT_EQ(ntfs_bde_sector(NTFS_BDE_AES128_DIFFUSER, other.data(), 64, 1, 4096, 512, b.data()), 0);
    EXPECT_NE(a, b);
}

TEST(BdeSector, DiffuserMethodsDifferFromPlainCbc)
{
    /* Same data key and IV: only the diffuser layers tell the two apart. */
    std::vector<uint8_t> key = pattern(64, 9);
    // CBC is given just the first 16 of the 64 key bytes, which are the data key of the diffuser
    // method as well.
    std::vector<uint8_t> with = pattern(512, 2), without = with;
    ASSERT_EQ(ntfs_bde_sector(NTFS_BDE_AES128_DIFFUSER, key.data(), 64, 1, 0, 512, with.data()), 0);
    ASSERT_EQ(ntfs_bde_sector(NTFS_BDE_AES128_CBC, key.data(), 16, 1, 0, 512, without.data()), 0);
    EXPECT_NE(with, without);
}

TEST(BdeSector, RefusesBadArguments)
{
    std::vector<uint8_t> key(64, 1), sector(4096, 0);
    // 1024 is a power of two and a multiple of the AES block, but it is not an accepted sector
    // size here. Bad sizes give NTFS_EINVAL, while unknown methods and short keys give
    // NTFS_BDE_EUNSUP.
    EXPECT_EQ(ntfs_bde_sector(NTFS_BDE_XTS128, key.data(), 32, 1, 0, 1024, sector.data()), NTFS_EINVAL);
    EXPECT_EQ(ntfs_bde_sector(NTFS_BDE_XTS128, key.data(), 32, 1, 0, 0, sector.data()), NTFS_EINVAL);
    EXPECT_EQ(ntfs_bde_sector(0x8006, key.data(), 64, 1, 0, 512, sector.data()), NTFS_BDE_EUNSUP);
    EXPECT_EQ(ntfs_bde_sector(0x7FFF, key.data(), 64, 1, 0, 512, sector.data()), NTFS_BDE_EUNSUP);
    for (const Method &m : methods)
        EXPECT_EQ(ntfs_bde_sector(m.method, key.data(), m.key_length - 1, 1, 0, 512, sector.data()), NTFS_BDE_EUNSUP)
            << std::hex << m.method;
    // One buffer served all the refused calls, so a single check at the end shows that none of
    // them wrote to it.
    EXPECT_EQ(sector, std::vector<uint8_t>(4096, 0));
}

TEST(BdeDiffuser, EachDirectionUndoesTheOther)
{
    for (uint32_t ss : {512u, 4096u}) {
        for (int which = 0; which < 2; which++) {
            // Both diffusers have the same signature, so the choice yields one function pointer
            // and the same steps serve A and B.
            auto run = which ? ntfs_bde_diffuser_b : ntfs_bde_diffuser_a;
            // Starting from either direction matters: undoing an encryption and undoing a
            // decryption are checked separately for each diffuser.
            for (int encrypt = 0; encrypt < 2; encrypt++) {
                std::vector<uint8_t> plain = pattern(ss, (uint8_t)(which * 2 + encrypt)), d = plain;
                run(d.data(), ss, encrypt);
                EXPECT_NE(d, plain);
                run(d.data(), ss, !encrypt);
                EXPECT_EQ(d, plain) << ss << " diffuser " << which << " encrypt " << encrypt;
            }
        }
    }
}

TEST(BdeDiffuser, ForwardPassSpreadsOneBitOverTheWholeSector)
{
    /* Diffuser A decrypting and diffuser B encrypting feed each updated word
     * into the next, so one bit reaches every word of the sector. */
    for (uint32_t ss : {512u, 4096u}) {
        for (int which = 0; which < 2; which++) {
            std::vector<uint8_t> d(ss, 0);
            // The rest of the sector is zero, and the diffusers only add, xor and rotate words, so
            // a word the bit never reaches stays zero. Starting in the middle means the earlier
            // words are reached only by wrapping round the end.
            d[ss / 2] = 1;
            if (which)
                ntfs_bde_diffuser_b(d.data(), ss, 1);
            else
                ntfs_bde_diffuser_a(d.data(), ss, 0);
            size_t zero_words = 0;
            for (uint32_t i = 0; i < ss; i += 4)
                zero_words += le32(d.data() + i) == 0;
            // A sector has 128 or 1024 words. A few are allowed to be zero, since a word that was
            // reached can still cancel to zero by chance.
            EXPECT_LT(zero_words, 8u) << ss << " diffuser " << which;
        }
    }
}

/* The instructions against the tables: runs of 1 to 17 sectors (a partial
 * and several whole batches of eight, each sector a whole number of
 * eight-block batches), single sectors, and CBC over lengths with and
 * without a tail after the batches. */
TEST(BdeAesInstructions, SameBytesAsTheTables)
{
    if (!ntfs_bde_aes_hw())
        GTEST_SKIP() << "this processor has no AES instructions";
    for (const Method &m : methods) {
        std::vector<uint8_t> key = pattern(m.key_length, 0x4D);
        ntfs_bde_cipher c;
        // Set up once and then used with the switch in both positions, so the prepared cipher must
        // hold what both paths need.
        ASSERT_EQ(ntfs_bde_key_setup(&c, m.method, key.data(), m.key_length), 0);
        for (uint32_t ss : {512u, 4096u})
            for (uint64_t count : {1u, 7u, 8u, 9u, 17u})
                for (int encrypt = 0; encrypt < 2; encrypt++) {
                    // Lies above 4 GiB, at 12884901888 + 2560 for 512-byte sectors, so a path that
                    // kept only the low 32 bits of the offset would give different bytes. The odd
                    // start also keeps the run from beginning on a multiple of eight sectors.
                    const uint64_t offset = (3ull << 32) + 5 * ss;
                    // Three equal copies, because the calls work in place: one for the tables, one
                    // for the instructions in a run, one for the instructions sector by sector.
                    std::vector<uint8_t> tables = pattern(ss * count, (uint8_t)count), hw = tables, one = tables;
                    ntfs_bde_aes_hw_allow(0);
                    ntfs_bde_crypt_sectors(&c, encrypt, offset, ss, tables.data(), tables.size());
                    ntfs_bde_aes_hw_allow(1);
                    ntfs_bde_crypt_sectors(&c, encrypt, offset, ss, hw.data(), hw.size());
                    // The offset has to advance by hand here, as the run function does for itself;
                    // otherwise the later sectors would be encrypted as if they were the first.
                    for (uint64_t i = 0; i < count; i++)
                        ntfs_bde_crypt_sector(&c, encrypt, offset + i * ss, ss, one.data() + i * ss);
                    EXPECT_EQ(hw, tables) << std::hex << m.method << std::dec << " sector " << ss << " count "
                                          << count << " encrypt " << encrypt;
                    EXPECT_EQ(one, tables) << std::hex << m.method << std::dec << " sector " << ss;
                }
        ntfs_bde_cipher_wipe(&c);
    }
    const std::vector<uint8_t> iv = pattern(16, 0xC3);
    for (uint32_t key_length : {16u, 32u})
        for (uint64_t blocks : {1u, 8u, 11u, 16u, 19u})
            for (int encrypt = 0; encrypt < 2; encrypt++) {
                std::vector<uint8_t> key = pattern(key_length, 0x21);
                std::vector<uint8_t> tables = pattern(16 * blocks, 0x70), hw = tables;
                ntfs_bde_aes_hw_allow(0);
                ASSERT_EQ(ntfs_bde_aes_cbc(key.data(), key_length, encrypt, iv.data(), tables.data(), tables.size()),
                          0);
                ntfs_bde_aes_hw_allow(1);
                ASSERT_EQ(ntfs_bde_aes_cbc(key.data(), key_length, encrypt, iv.data(), hw.data(), hw.size()), 0);
                EXPECT_EQ(hw, tables) << key_length << " " << blocks << " blocks, encrypt " << encrypt;
            }
}

/* ---- recovery passwords ------------------------------------------------------ */

TEST(BdeRecovery, TextToKeyBytes)
{
    const char *good = "284867-596541-514998-422114-660297-261613-215424-199408";
    uint8_t a[16], b[16];
    ASSERT_EQ(ntfs_bde_recovery_to_bytes(good, a), 0);
    /* 284867 / 11 = 25897 = 0x6529, stored little-endian */
    EXPECT_EQ(a[0], 0x29);
    EXPECT_EQ(a[1], 0x65);
    // The eight six-digit groups divided by 11, each fitting in 16 bits, so they fill the 16 key
    // bytes in order. The second is 596541 / 11 = 54231.
    const uint16_t groups[8] = {25897, 54231, 46818, 38374, 60027, 23783, 19584, 18128};
    for (int i = 0; i < 8; i++)
        EXPECT_EQ(le16(a + 2 * i), groups[i]) << i;

    // Digits are counted in sixes and separators are passed over wherever they stand: missing,
    // doubled, mixed with white space or even inside a group, as in "2848-67".
    const char *same[] = {
        "284867596541514998422114660297261613215424199408",
        " 284867 596541\t514998-422114\r\n660297--261613 215424 199408\n",
        "2848-67596541514998422114660297261613215424199408",
    };
    for (const char *s : same) {
        ASSERT_EQ(ntfs_bde_recovery_to_bytes(s, b), 0) << s;
        EXPECT_EQ(std::memcmp(a, b, 16), 0) << s;
    }

    // 720896 is 11 * 65536, so it passes the divisibility rule and is refused only because 65536
    // does not fit in 16 bits. 284868 is in range but leaves a remainder of 1.
    const char *bad[] = {
        "",
        "284867-596541-514998-422114-660297-261613-215424",          /* seven groups */
        "284867-596541-514998-422114-660297-261613-215424-19940",    /* trailing partial group */
        "284867-596541-514998-422114-660297-261613-215424-199408-1", /* a ninth group starts */
        "720896-596541-514998-422114-660297-261613-215424-199408",   /* above 720895 */
        "284868-596541-514998-422114-660297-261613-215424-199408",   /* not divisible by 11 */
        "284867-596541-514998-422114-660297-261613-215424-19940a",   /* not a digit */
        "284867_596541-514998-422114-660297-261613-215424-199408",   /* unknown separator */
    };
    for (const char *s : bad) {
        // Filled with a non-zero value so that the zeros expected afterwards prove that the
        // refused call cleared the output, including groups converted before the fault was found.
        std::memset(b, 0xAA, 16);
        EXPECT_EQ(ntfs_bde_recovery_to_bytes(s, b), NTFS_EINVAL) << s;
        EXPECT_EQ(std::memcmp(b, std::vector<uint8_t>(16, 0).data(), 16), 0) << "partial key left behind: " << s;
    }
    /* the largest group value is accepted (720895 itself is not a multiple of 11) */
    ASSERT_EQ(ntfs_bde_recovery_to_bytes("720885-000000-000000-000000-000000-000000-000000-000011", b), 0);
    // 720885 / 11 = 65535, the largest 16-bit value. The zero groups between are valid, and the
    // last one, 000011, gives 1 at byte 14.
    EXPECT_EQ(le16(b), 65535);
    EXPECT_EQ(le16(b + 14), 1);
}

/* ---- wiping ---------------------------------------------------------------- */

TEST(BdeWipe, ClearsTheBytesAndTheCipher)
{
    uint8_t buf[40];
    std::memset(buf, 0x5C, sizeof buf);
    // Wipes bytes 4 to 35. Bytes 3 and 36 are the neighbours on either side and must keep 0x5C.
    ntfs_bde_wipe(buf + 4, 32);
    EXPECT_EQ(buf[3], 0x5C);
    EXPECT_EQ(buf[36], 0x5C);
    for (int i = 4; i < 36; i++)
        EXPECT_EQ(buf[i], 0) << i;

    ntfs_bde_cipher c;
    std::vector<uint8_t> key = pattern(64, 5);
    ASSERT_EQ(ntfs_bde_key_setup(&c, NTFS_BDE_XTS256, key.data(), 64), 0);
    EXPECT_EQ(c.key_length, 64u);
    // The key is kept in the cipher as given, so the wipe has real key bytes to remove.
    EXPECT_EQ(std::memcmp(c.key, key.data(), 64), 0);
    ntfs_bde_cipher_wipe(&c);
    // Looks at the cipher as raw bytes, so every field and any padding is checked without naming
    // it. The pointer stays valid for the second check, which reuses the same object.
    const uint8_t *raw = reinterpret_cast<const uint8_t *>(&c);
    for (size_t i = 0; i < sizeof c; i++)
        ASSERT_EQ(raw[i], 0) << i;
    /* a refused setup leaves nothing either */
    std::memset(&c, 0x77, sizeof c);
    // One byte short of the 64 that XTS256 needs. The object was filled with 0x77 first, so the
    // zeros below must come from the refused call itself.
    EXPECT_EQ(ntfs_bde_key_setup(&c, NTFS_BDE_XTS256, key.data(), 63), NTFS_BDE_EUNSUP);
    for (size_t i = 0; i < sizeof c; i++)
        ASSERT_EQ(raw[i], 0) << i;
}

// Runs each TEST_P above twice. The names give results such as
// Aes/BdeImpl.CbcSp80038aVectors/Tables in place of a bare index; GoogleTest accepts only letters,
// digits and underscores in them, and they must differ.
INSTANTIATE_TEST_SUITE_P(Aes, BdeImpl, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool> &info) {
                             return std::string(info.param ? "Instructions" : "Tables");
                         });

} // namespace
