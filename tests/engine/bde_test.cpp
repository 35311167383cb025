/*
 * bde_test.cpp -- BitLocker metadata, unlock, key export and the device
 * layer.
 *
 * Two kinds of volume:
 *  - the Windows-made images of the fixtures folder (skipped when it is
 *    absent), checked against cryptsetup bitlkDump and against what Windows
 *    put inside (an NTFS boot sector, a FILE record at 0x2000);
 *  - small volumes built here in memory, protected by clear keys so that no
 *    key stretching is needed, for every method and sector size, the
 *    metadata failures and the offset classes of the device layer.
 *
 * Every password or recovery unlock costs one full key stretch per
 * protector tried, so only a handful of tests do one.
 */
#include "fixtures.h"
#include "image.h"
#include "ntfs_internal.h"
#include "test_devices.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace {

// Decodes two digits at a time. The bound i + 1 < size makes an empty string give an empty vector
// and drops a lone last digit. A pair that does not start with a hex digit makes std::stoul throw,
// which fails the calling test.
std::vector<uint8_t> hex(const std::string &s)
{
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < s.size(); i += 2)
        out.push_back((uint8_t)std::stoul(s.substr(i, 2), nullptr, 16));
    return out;
}

// Reproducible filler: a test can call it again with the same arguments instead of keeping a copy.
// The i >> 7 term stops the bytes from repeating every 256: with seed 0x21, byte 0 is 0x21, byte
// 128 is 0xA2 and byte 256 is 0x23, so neighbouring sectors of a run differ.
std::vector<uint8_t> pattern(size_t n, uint8_t seed)
{
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; i++)
        v[i] = (uint8_t)(seed + i * 29 + (i >> 7));
    return v;
}

/* A handle closed at scope exit. */
struct Bde {
    ntfs_bde *h = nullptr;
    // Runs with a null handle too, when the open failed or the test closed the handle itself. The
    // struct must not be copied, since both copies would then close the same handle.
    ~Bde() { ntfs_bde_close(h); }
    // Hands the address to ntfs_bde_open, which overwrites h. A handle still held must be closed
    // first, or it is lost.
    ntfs_bde **out() { return &h; }
};

// Returns an empty vector when the export fails, so callers notice a failure by the size. On
// success the size is the 4-byte header plus the key, 36 for a 32-byte key.
std::vector<uint8_t> export_key(ntfs_bde *h)
{
    std::vector<uint8_t> blob(NTFS_BDE_BLOB_MAX);
    // Goes in as the capacity of the buffer and comes back as the number of bytes written, which
    // the resize below relies on.
    size_t length = blob.size();
    if (ntfs_bde_export_key(h, blob.data(), &length) != 0)
        return {};
    blob.resize(length);
    return blob;
}

/* ---- volumes built in memory ----------------------------------------------- */

const uint8_t guid_windows7[16] = {0x3b, 0xd6, 0x67, 0x49, 0x29, 0x2e, 0xd8, 0x4a,
                                   0x83, 0x99, 0xf6, 0xa3, 0x39, 0xe3, 0xd0, 0x01};
// build() puts this at 0x1A8 of the first sector, where the other layout has its GUID at 0xA0. The
// three metadata offsets follow directly after the 16 bytes in both layouts.
const uint8_t guid_fat_hosted[16] = {0x3b, 0x4d, 0xa8, 0x92, 0x80, 0xdd, 0x0e, 0x4d,
                                     0x9e, 0x4e, 0xb1, 0xe3, 0x28, 0x4e, 0xae, 0xd8};
// Written into the metadata header and compared with info.guid byte for byte, so the tests of
// built volumes do not depend on how a GUID is printed.
const uint8_t volume_guid[16] = {0x10, 0x32, 0x54, 0x76, 0x98, 0xba, 0xdc, 0xfe,
                                 0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};

// Describes one protector entry for metadata_block(). An empty vector or a false flag leaves out
// the nested entry it stands for, and that is how the unlock tests make incomplete protectors.
struct Protector {
    uint16_t type = NTFS_BDE_PT_CLEAR;
    std::vector<uint8_t> seal;     /* the 32-byte key the VMK is sealed with; empty: no sealed VMK */
    // Has an effect for the clear-key type alone; metadata_block() ignores it for the other types.
    bool clear_entry = true;       /* clear key: store the key itself */
    std::vector<uint8_t> salt;     /* stretched kinds: the stretch-key entry's salt; empty: none */
};

// The complete clear-key protector: the sealing key is also stored in the entry, so
// ntfs_bde_unlock_clear() needs no secret from the caller.
Protector clear_protector()
{
    Protector p;
    p.seal = pattern(32, 0xC1);
    return p;
}

// The recipe build() works from. The three 64 KiB metadata blocks and the volume header area must
// not overlap, must lie inside size and must start and end on sector boundaries, because build()
// classifies whole sectors by their first offset.
struct VolumeLayout {
    uint32_t method = NTFS_BDE_XTS128;
    uint32_t sector_size = 512;
    uint64_t size = 4 << 20;
    uint64_t blocks[3] = {1 << 20, 3 << 19, 7 << 19}; /* 1, 1.5 and 3.5 MiB */
    // 1114112, directly behind the first metadata block, so by default the offsets from 1048576 up
    // to 1122304 form one stretch that reads as zeros.
    uint64_t header_offset = (1 << 20) + 65536;
    // 16 sectors of 512 bytes or 2 of 4096. Sector 1 is therefore relocated at both sizes, which
    // the write test depends on.
    uint64_t header_size = 8192;
    uint64_t encrypted_size = 0; /* 0: the whole volume */
    bool fat_hosted = false;
    bool header_in_entry = false; /* volume header offset and size only in an entry */
    bool ntfs_boot = true;        /* the relocated first sector is an NTFS boot sector */
    // Two layouts that differ in this seed alone give volumes with the same method and structure
    // but different volume keys.
    uint8_t key_seed = 0x21;
    // Mixes one-, two- and three-byte UTF-8 sequences, so the three branches of the UTF-16
    // conversion in metadata_block() run.
    std::string description = "CORVANE Test \xc3\xa9t\xc3\xa9 \xe2\x82\xac";
    std::vector<Protector> protectors = {clear_protector()};
};

// What build() returns: the raw partition in dev, and next to it the key and the plaintext that
// the engine's answers are compared with.
struct Volume {
    VolumeLayout layout;
    std::unique_ptr<MemDevice> dev;
    std::vector<uint8_t> key;       /* the volume key */
    // As long as the device. The metadata blocks and the volume header area stay zero here, as the
    // device layer is expected to present them.
    std::vector<uint8_t> plain;     /* what each volume offset should read as */
};

// Appends one entry with its 8-byte header. The stored size includes the header, so 36 bytes of
// data give 44, and header plus data must stay below 65536 to fit the 16-bit field.
void add_entry(std::vector<uint8_t> &out, uint16_t type, uint16_t value, const std::vector<uint8_t> &data)
{
    // An index is kept rather than a pointer because the resize may move the buffer.
    size_t at = out.size();
    out.resize(at + 8);
    put16(&out[at], (uint16_t)(8 + data.size()));
    put16(&out[at + 2], type);
    put16(&out[at + 4], value);
    put16(&out[at + 6], 1);
    out.insert(out.end(), data.begin(), data.end());
}

/* An AES-CCM entry's data: nonce, encrypted tag, ciphertext. */
std::vector<uint8_t> sealed(const std::vector<uint8_t> &key, const std::vector<uint8_t> &plain, uint8_t nonce_seed)
{
    // The nonce comes from the seed alone, so two records sealed with the same key need different
    // seeds.
    std::vector<uint8_t> out = pattern(12, nonce_seed);
    // Sized before the call because the encryption writes straight into it, the tag at 12 and the
    // ciphertext at 28. A 44-byte record becomes 72 bytes.
    out.resize(12 + 16 + plain.size());
    EXPECT_EQ(ntfs_bde_ccm_encrypt(key.data(), 32, out.data(), 12, nullptr, 0, plain.data(), plain.size(),
                                   out.data() + 28, out.data() + 12, 16),
              0);
    return out;
}

// Takes a volume offset and treats the areas as half-open: with the default layout 1048576 belongs
// to the first block, and 1122304, the end of the header area, is data again.
bool is_metadata(const VolumeLayout &s, uint64_t v)
{
    for (uint64_t b : s.blocks)
        if (v >= b && v < b + 65536)
            return true;
    return v >= s.header_offset && v < s.header_offset + s.header_size;
}

// Builds the 64 KiB block that build() stores three times. The keys form a chain: a protector's
// key seals the VMK, and the VMK seals the volume key together with its method. The entries start
// at 112, after a 64-byte block header and a 48-byte metadata header, and the failure tests patch
// fields at these fixed offsets.
std::vector<uint8_t> metadata_block(const VolumeLayout &s, const std::vector<uint8_t> &key)
{
    // One VMK for all the protectors of the volume, so whichever protector opens leads to the same
    // volume key entry.
    const std::vector<uint8_t> vmk = pattern(32, 0x77);
    // A 12-byte record header followed by the 32-byte key, 44 bytes in all, the size stored in its
    // first field.
    std::vector<uint8_t> vmk_struct(44, 0);
    put16(&vmk_struct[0], 44);
    put16(&vmk_struct[4], 1);
    put16(&vmk_struct[6], 1);
    put16(&vmk_struct[8], 0x2000);
    std::memcpy(&vmk_struct[12], vmk.data(), 32);

    std::vector<uint8_t> entries;
    // Seeds the protector identifier and the CCM nonce. It advances with every sealed VMK, so
    // protectors that share a sealing key still get different nonces.
    uint8_t nonce = 1;
    for (const Protector &p : s.protectors) {
        // The fixed part of a protector is 28 bytes: the identifier, zeros, and the type in the
        // last two. The nested entries follow from 28 on.
        std::vector<uint8_t> data = pattern(16, nonce); /* key identifier */
        data.resize(28, 0);
        put16(&data[26], p.type);
        std::vector<uint8_t> nested;
        if (p.type == NTFS_BDE_PT_CLEAR && p.clear_entry) {
            // The key sits 4 bytes into the entry data, so with the 8-byte entry header it starts
            // 12 bytes into the nested entry. ClearKeyFailuresTable counts on this to damage it.
            std::vector<uint8_t> k(4, 0);
            k.insert(k.end(), p.seal.begin(), p.seal.end());
            add_entry(nested, 0, 1, k);
        }
        // The salt entry has the form of the clear key entry but another value type. Without it a
        // password protector is still listed, but its key cannot be derived.
        if (!p.salt.empty()) {
            std::vector<uint8_t> k(4, 0);
            k.insert(k.end(), p.salt.begin(), p.salt.end());
            add_entry(nested, 0, 3, k);
        }
        // The whole VMK record is sealed, not just the key, so its header is covered by the CCM
        // tag as well.
        if (!p.seal.empty())
            add_entry(nested, 0, 5, sealed(p.seal, vmk_struct, nonce++));
        data.insert(data.end(), nested.begin(), nested.end());
        add_entry(entries, 2, 8, data);
    }
    // The same 12-byte header as the VMK record, but the method field holds the volume's own
    // method. For a 32-byte key the record is 44 bytes.
    std::vector<uint8_t> fvek(12 + key.size(), 0);
    put16(&fvek[0], (uint16_t)fvek.size());
    put16(&fvek[4], 1);
    put16(&fvek[6], 1);
    put16(&fvek[8], (uint16_t)s.method);
    std::memcpy(&fvek[12], key.data(), key.size());
    add_entry(entries, 3, 5, sealed(vmk, fvek, 0x90));
    /* the descriptions used here need no surrogate pairs */
    std::vector<uint8_t> utf16;
    // The lead byte decides how many bytes are taken. The continuation bytes are read without
    // checks, so a description must be complete, well-formed UTF-8.
    for (size_t i = 0; i < s.description.size();) {
        unsigned char c = (unsigned char)s.description[i];
        uint32_t cp;
        if (c < 0x80) {
            cp = c;
            i += 1;
        } else if (c < 0xE0) {
            // C3 A9 gives 3 << 6 | 0x29, which is 0xE9.
            cp = (c & 0x1F) << 6 | (s.description[i + 1] & 0x3F);
            i += 2;
        } else {
            // E2 82 AC gives 0x2000 | 0x80 | 0x2C, which is 0x20AC, stored below as AC 20.
            cp = (c & 0x0F) << 12 | (s.description[i + 1] & 0x3F) << 6 | (s.description[i + 2] & 0x3F);
            i += 3;
        }
        utf16.push_back((uint8_t)cp);
        utf16.push_back((uint8_t)(cp >> 8));
    }
    // A 16-bit zero ends the string and is counted in the entry's size.
    utf16.push_back(0);
    utf16.push_back(0);
    add_entry(entries, 7, 2, utf16);
    // The two header fields of the block stay zero in this case, so the entry is the single place
    // where offset and size can be found.
    if (s.header_in_entry) {
        std::vector<uint8_t> d(16);
        put64(&d[0], s.header_offset);
        put64(&d[8], s.header_size);
        add_entry(entries, 15, 15, d);
    }

    // Fields not set below stay zero. One of them is the field at 12, which the "fully decrypted"
    // case sets to 1.
    std::vector<uint8_t> block(65536, 0);
    std::memcpy(&block[0], "-FVE-FS-", 8);
    put16(&block[10], 2);
    put64(&block[16], s.encrypted_size ? s.encrypted_size : s.size);
    if (!s.header_in_entry) {
        // Counted in sectors, not bytes: 8192 bytes are 16 at a sector size of 512 and 2 at 4096.
        put32(&block[28], (uint32_t)(s.header_size / s.sector_size));
        put64(&block[56], s.header_offset);
    }
    for (int i = 0; i < 3; i++)
        put64(&block[32 + 8 * i], s.blocks[i]);
    // Counts the 48-byte metadata header and the entries but not the 64 bytes before them, so 64
    // plus this value is where the metadata ends within the block.
    put32(&block[64], (uint32_t)(48 + entries.size()));
    put32(&block[68], 1);
    put32(&block[72], 48);
    std::memcpy(&block[80], volume_guid, 16);
    // The method is written twice. The unknown-method tests change the field at 100 alone and
    // expect a refusal, so that is the one the engine goes by.
    put16(&block[100], (uint16_t)s.method);
    put16(&block[102], (uint16_t)s.method);
    std::memcpy(&block[112], entries.data(), entries.size());
    return block;
}

// Fills a sector so that it can be told from its neighbours: the first 8 bytes hold its own volume
// offset, and the filler depends on the sector number. A sector served from the wrong place then
// fails the comparison.
void plain_sector(const VolumeLayout &s, uint64_t v, uint8_t *out)
{
    uint32_t ss = s.sector_size;
    // With 512-byte sectors, byte 8 at offset 1024 is 2 * 131 + 56 = 318, stored as 62.
    for (uint32_t i = 0; i < ss; i++)
        out[i] = (uint8_t)(v / ss * 131 + i * 7);
    put64(out, v);
    // Sector 0 has to look like a boot sector because ntfs_bde_unlock_key() judges a key by it.
    // With ntfs_boot false the 55 AA mark stays and just the name at byte 3 changes.
    if (v == 0) {
        std::memcpy(out + 3, s.ntfs_boot ? "NTFS    " : "MSDOS5.0", 8);
        put16(out + 11, (uint16_t)ss);
        out[510] = 0x55;
        out[511] = 0xAA;
    }
}

/* Builds the raw partition: FVE boot sector, three metadata copies, the
 * relocated first sectors and every other sector encrypted in place (or
 * plain beyond the encrypted size). */
Volume build(const VolumeLayout &s)
{
    // Order matters below: sectors are filled and encrypted first, and the boot sector and the
    // metadata copies go in afterwards, in clear.
    Volume vol;
    vol.layout = s;
    // The length comes from the engine, 16, 32 or 64 bytes by method, so a layout needs to set the
    // method alone.
    vol.key = pattern(ntfs_bde_method_key_length(s.method), s.key_seed);
    std::vector<uint8_t> bytes(s.size, 0);
    vol.plain.assign(s.size, 0);
    ntfs_bde_cipher cipher;
    EXPECT_EQ(ntfs_bde_key_setup(&cipher, s.method, vol.key.data(), (uint32_t)vol.key.size()), 0);
    uint64_t encrypted = s.encrypted_size ? s.encrypted_size : s.size;
    for (uint64_t v = 0; v < s.size; v += s.sector_size) {
        // Skipping is needed for the raw side too. The relocated first sectors were already stored
        // in the header area earlier in this loop, and filling these offsets would overwrite them.
        if (is_metadata(s, v))
            continue; /* reads as zeros */
        uint8_t *p = &vol.plain[v];
        plain_sector(s, v, p);
        // The relocated sectors keep their order within the header area: with the default layout
        // volume offset 4096 is stored at 1118208.
        uint64_t physical = v < s.header_size ? s.header_offset + v : v;
        std::memcpy(&bytes[physical], p, s.sector_size);
        // The first sectors are encrypted even when encrypted_size is small, hence the separate
        // test for them. The cipher is given the physical offset, not the volume offset, so a
        // relocated sector is encrypted for the place where it is stored.
        if (v < s.header_size || v < encrypted)
            ntfs_bde_crypt_sector(&cipher, 1, physical, s.sector_size, &bytes[physical]);
    }
    ntfs_bde_cipher_wipe(&cipher);

    // The raw range below header_size has stayed zero, since its contents were stored in the
    // header area. Just its first sector is filled in, and readers of the decrypted volume never
    // get to see it.
    uint8_t *first = &bytes[0];
    std::memset(first, 0, s.sector_size);
    first[0] = 0xEB;
    first[1] = 0x58;
    first[2] = 0x90;
    put16(first + 11, (uint16_t)s.sector_size);
    // Both positions lie 16 bytes past the GUID of their layout, and the three 64-bit offsets take
    // 24 bytes from there.
    uint32_t offsets_at = s.fat_hosted ? 0x1B8 : 0xB0;
    std::memcpy(first + 3, s.fat_hosted ? "MSWIN4.1" : "-FVE-FS-", 8);
    std::memcpy(first + (s.fat_hosted ? 0x1A8 : 0xA0), s.fat_hosted ? guid_fat_hosted : guid_windows7, 16);
    for (int i = 0; i < 3; i++)
        put64(first + offsets_at + 8 * i, s.blocks[i]);
    first[510] = 0x55;
    first[511] = 0xAA;

    // The copies are identical, so a test that wants a failure has to damage all three.
    std::vector<uint8_t> block = metadata_block(s, vol.key);
    for (uint64_t b : s.blocks)
        std::memcpy(&bytes[b], block.data(), block.size());
    vol.dev = std::make_unique<MemDevice>(std::move(bytes));
    return vol;
}

// Points into the stored raw bytes of metadata copy k, so a change is seen by the next open or
// probe. It uses the layout's offsets, and stays right when a test has altered the ones in the
// boot sector.
uint8_t *copy_at(Volume &vol, int k) { return vol.dev->bytes().data() + vol.layout.blocks[k]; }

// Puts the result code in *rc and returns the buffer even when the read failed. The buffer starts
// out as zeros.
std::vector<uint8_t> read_volume(const ntfs_device &dev, uint64_t offset, uint64_t length, int *rc)
{
    std::vector<uint8_t> out(length);
    *rc = dev.read(dev.context, offset, out.data(), length);
    return out;
}

/* ---- synthetic volumes: the happy paths --------------------------------------- */

struct MethodCase {
    uint32_t method;
    uint32_t key_length;
};

// key_length is the number of key bytes in an exported blob. Both diffuser methods have 64
// whatever their AES strength.
const MethodCase all_methods[] = {
    {NTFS_BDE_AES128_DIFFUSER, 64}, {NTFS_BDE_AES256_DIFFUSER, 64}, {NTFS_BDE_AES128_CBC, 16},
    {NTFS_BDE_AES256_CBC, 32},      {NTFS_BDE_XTS128, 32},          {NTFS_BDE_XTS256, 64},
};

// Takes twelve volumes, six methods at two sector sizes, through the whole cycle: probe, open,
// unlock, full read, key export, writes, and a reopen with the exported key. The reopen shows that
// what was written is stored under that same key.
TEST(BdeVolume, EveryMethodAndSectorSizeUnlocksReadsWritesAndExports)
{
    for (const MethodCase &m : all_methods) {
        for (uint32_t ss : {512u, 4096u}) {
            SCOPED_TRACE(testing::Message() << std::hex << m.method << std::dec << " sector " << ss);
            VolumeLayout layout;
            layout.method = m.method;
            layout.sector_size = ss;
            Volume vol = build(layout);

            ntfs_bde_info info;
            ASSERT_EQ(ntfs_bde_probe(vol.dev->dev(), &info), 0);
            EXPECT_EQ(info.method, m.method);
            EXPECT_EQ(info.protectors, (uint32_t)NTFS_BDE_PROT_CLEAR);
            EXPECT_EQ(info.sector_size, ss);
            EXPECT_EQ(info.volume_size, layout.size);
            EXPECT_EQ(info.partly_encrypted, 0u);
            EXPECT_STREQ(info.description, layout.description.c_str());
            EXPECT_EQ(std::memcmp(info.guid, volume_guid, 16), 0);

            Bde bde;
            ASSERT_EQ(ntfs_bde_open(vol.dev->dev(), bde.out()), 0);
            EXPECT_EQ(ntfs_bde_is_unlocked(bde.h), 0);
            ASSERT_EQ(ntfs_bde_unlock_clear(bde.h), 0);
            EXPECT_EQ(ntfs_bde_is_unlocked(bde.h), 1);
            EXPECT_EQ(ntfs_bde_unlock_clear(bde.h), 0); /* a second unlock changes nothing */

            ntfs_device dev;
            ASSERT_EQ(ntfs_bde_device(bde.h, 1, &dev), 0);
            EXPECT_EQ(dev.size, layout.size);
            EXPECT_EQ(dev.block_size, ss);
            ASSERT_NE(dev.write, nullptr);
            ASSERT_NE(dev.flush, nullptr);
            int rc;
            // One read over the whole volume crosses relocated sectors, encrypted sectors and the
            // zeroed metadata areas.
            std::vector<uint8_t> all = read_volume(dev, 0, layout.size, &rc);
            ASSERT_EQ(rc, 0);
            EXPECT_TRUE(all == vol.plain) << "decrypted volume differs";

            std::vector<uint8_t> blob = export_key(bde.h);
            // Two bytes of method, one of key length, one zero byte, then the key: 20, 36 or 68
            // bytes in all.
            ASSERT_EQ(blob.size(), m.key_length + 4);
            EXPECT_EQ(le16(blob.data()), m.method);
            EXPECT_EQ(blob[2], m.key_length);
            EXPECT_EQ(blob[3], 0);
            EXPECT_TRUE(std::equal(vol.key.begin(), vol.key.end(), blob.begin() + 4));

            /* Write one relocated sector and a run of in-place sectors. */
            std::vector<uint8_t> one = pattern(ss, 0x3C), run = pattern(3 * ss, 0x4D);
            ASSERT_EQ(dev.write(dev.context, ss, one.data(), ss), 0);
            // 2097152 lies between the second block, which ends at 1638400, and the third at
            // 3670016, so the run is stored in place.
            ASSERT_EQ(dev.write(dev.context, 2 << 20, run.data(), run.size()), 0);
            ASSERT_EQ(dev.flush(dev.context), 0);
            EXPECT_EQ(one, pattern(ss, 0x3C)) << "the caller's buffer was changed";
            const uint8_t *raw = vol.dev->bytes().data();
            // Sector 1 is stored in the header area at the same distance from its start, so this
            // is where plaintext would show up.
            EXPECT_NE(std::memcmp(raw + layout.header_offset + ss, one.data(), ss), 0) << "stored in clear";
            EXPECT_NE(std::memcmp(raw + (2 << 20), run.data(), ss), 0) << "stored in clear";
            ntfs_bde_close(bde.h);
            // Cleared after the manual close, or the destructor would close the handle a second
            // time.
            bde.h = nullptr;

            /* A fresh handle with the exported key reads the new data back. */
            ASSERT_EQ(ntfs_bde_open(vol.dev->dev(), bde.out()), 0);
            ASSERT_EQ(ntfs_bde_unlock_key(bde.h, blob.data(), blob.size()), 0);
            ASSERT_EQ(ntfs_bde_device(bde.h, 0, &dev), 0);
            EXPECT_EQ(read_volume(dev, ss, ss, &rc), one);
            EXPECT_EQ(read_volume(dev, 2 << 20, run.size(), &rc), run);
            // Sector 0 was not written, so it must still hold the original data after its
            // neighbour in the relocated area changed.
            EXPECT_EQ(read_volume(dev, 0, ss, &rc), std::vector<uint8_t>(vol.plain.begin(), vol.plain.begin() + ss));
        }
    }
}

TEST(BdeVolume, FatHostedLayoutAndHeaderEntry)
{
    VolumeLayout layout;
    layout.fat_hosted = true;
    // The block's own header fields are zero now, so the two meta checks below pass only if the
    // entry was read.
    layout.header_in_entry = true;
    Volume vol = build(layout);
    uint8_t first[512];
    std::memcpy(first, vol.dev->bytes().data(), 512);
    EXPECT_EQ(ntfs_bde_is_signature(first), 1);

    Bde bde;
    ASSERT_EQ(ntfs_bde_open(vol.dev->dev(), bde.out()), 0);
    EXPECT_EQ(bde.h->meta.header_offset, layout.header_offset);
    EXPECT_EQ(bde.h->meta.header_size, layout.header_size);
    ASSERT_EQ(ntfs_bde_unlock_clear(bde.h), 0);
    ntfs_device dev;
    ASSERT_EQ(ntfs_bde_device(bde.h, 0, &dev), 0);
    int rc;
    EXPECT_EQ(read_volume(dev, 0, 8192, &rc), std::vector<uint8_t>(vol.plain.begin(), vol.plain.begin() + 8192));
}

// The sector's name and GUID decide together. The FAT name alone is not enough, while the FVE name
// is accepted even without a GUID so that such a volume can be refused with a better reason than
// "not BitLocker".
TEST(BdeVolume, SignatureTable)
{
    struct Case {
        const char *oem;
        const uint8_t *guid;
        uint32_t guid_at;
        int expect;
    };
    const Case cases[] = {
        {"-FVE-FS-", guid_windows7, 0xA0, 1},
        {"-FVE-FS-", nullptr, 0, 1}, /* Vista: recognised, refused later */
        {"MSWIN4.1", guid_fat_hosted, 0x1A8, 1},
        {"MSWIN4.1", nullptr, 0, 0}, /* an ordinary FAT volume */
        {"NTFS    ", nullptr, 0, 0},
    };
    for (const Case &c : cases) {
        uint8_t s[512] = {0};
        std::memcpy(s + 3, c.oem, 8);
        // A null GUID leaves the sector's zero bytes where a GUID would be.
        if (c.guid)
            std::memcpy(s + c.guid_at, c.guid, 16);
        EXPECT_EQ(ntfs_bde_is_signature(s), c.expect) << c.oem;
    }
    EXPECT_EQ(ntfs_bde_is_signature(nullptr), 0);
}

/* ---- metadata failures ------------------------------------------------------- */

TEST(BdeMetadata, ProblemsAreToldApart)
{
    struct Case {
        const char *what;
        // A plain function pointer, so the lambdas capture nothing and take what they need from
        // the Volume's layout.
        void (*damage)(Volume &);
        int expect;
    };
    // The metadata damage goes into all three copies, since one good copy would be enough to open
    // the volume. The codes separate "not BitLocker", "not supported", "already decrypted" and
    // "damaged".
    const Case cases[] = {
        {"an NTFS volume", [](Volume &v) { std::memcpy(v.dev->bytes().data() + 3, "NTFS    ", 8); },
         NTFS_BDE_ENOTBDE},
        {"FAT without the BitLocker GUID",
         [](Volume &v) { std::memcpy(v.dev->bytes().data() + 3, "MSWIN4.1", 8); },
         NTFS_BDE_ENOTBDE},
        {"Vista first sector", [](Volume &v) { v.dev->bytes()[0xA0] ^= 1; }, NTFS_BDE_EUNSUP},
        {"1024-byte sectors", [](Volume &v) { put16(v.dev->bytes().data() + 11, 1024); }, NTFS_BDE_EUNSUP},
        {"version 1 metadata",
         [](Volume &v) {
             for (int k = 0; k < 3; k++)
                 put16(copy_at(v, k) + 10, 1);
         },
         NTFS_BDE_EUNSUP},
        {"unknown method",
         [](Volume &v) {
             for (int k = 0; k < 3; k++)
                 put16(copy_at(v, k) + 100, 0x8010);
         },
         NTFS_BDE_EUNSUP},
        {"fully decrypted",
         [](Volume &v) {
             for (int k = 0; k < 3; k++)
                 put16(copy_at(v, k) + 12, 1);
         },
         NTFS_BDE_EDECRYPTED},
        {"every copy without its signature",
         [](Volume &v) {
             for (int k = 0; k < 3; k++)
                 copy_at(v, k)[0] = 'X';
         },
         NTFS_BDE_EDAMAGED},
        {"no copy at all", [](Volume &v) { std::memset(v.dev->bytes().data() + 0xB0, 0, 24); }, NTFS_BDE_EDAMAGED},
        {"copies off the sector grid",
         [](Volume &v) {
             // 100 is not a multiple of the 512-byte sector, although the signature would not be
             // found there either.
             for (int k = 0; k < 3; k++)
                 put64(v.dev->bytes().data() + 0xB0 + 8 * k, v.layout.blocks[k] + 100);
         },
         NTFS_BDE_EDAMAGED},
        {"copies past the end",
         [](Volume &v) {
             // Leaves 512 bytes up to the end of the device, where a block takes 65536.
             for (int k = 0; k < 3; k++)
                 put64(v.dev->bytes().data() + 0xB0 + 8 * k, v.layout.size - 512);
         },
         NTFS_BDE_EDAMAGED},
        {"metadata header version 2",
         [](Volume &v) {
             for (int k = 0; k < 3; k++)
                 put32(copy_at(v, k) + 68, 2);
         },
         NTFS_BDE_EDAMAGED},
        {"metadata size beyond the block",
         [](Volume &v) {
             // 0xFFC1 is 65473; with the 64 bytes in front the metadata would end at 65537, one
             // byte beyond the block.
             for (int k = 0; k < 3; k++)
                 put32(copy_at(v, k) + 64, 0xFFC1);
         },
         NTFS_BDE_EDAMAGED},
        {"volume header past the device",
         [](Volume &v) {
             // The header area is 8192 bytes long, so it would run 4096 bytes past the end.
             for (int k = 0; k < 3; k++)
                 put64(copy_at(v, k) + 56, v.layout.size - 4096);
         },
         NTFS_BDE_EDAMAGED},
        {"volume header off the sector grid",
         [](Volume &v) {
             for (int k = 0; k < 3; k++)
                 put64(copy_at(v, k) + 56, v.layout.header_offset + 8);
         },
         NTFS_BDE_EDAMAGED},
        {"no protector",
         [](Volume &v) {
             for (int k = 0; k < 3; k++)
                 put16(copy_at(v, k) + 112 + 4, 9); /* the first entry (the protector) loses its value type */
         },
         NTFS_BDE_EDAMAGED},
    };
    for (const Case &c : cases) {
        // A fresh volume for each case, because the damage is done in place.
        Volume vol = build(VolumeLayout());
        c.damage(vol);
        ntfs_bde_info info;
        EXPECT_EQ(ntfs_bde_probe(vol.dev->dev(), &info), c.expect) << c.what;
        // The volume size is filled in even when the probe is refused, so a caller can still show
        // it next to the error.
        EXPECT_EQ(info.volume_size, vol.layout.size) << c.what;
        Bde bde;
        EXPECT_EQ(ntfs_bde_open(vol.dev->dev(), bde.out()), c.expect) << c.what;
        // A failed open must leave no handle behind.
        EXPECT_EQ(bde.h, nullptr) << c.what;
    }
}

// A refused probe still reports what it could read. The method comes back as 0 rather than as the
// unknown number.
TEST(BdeMetadata, UnknownMethodStillShowsProtectorsAndDescription)
{
    Volume vol = build(VolumeLayout());
    for (int k = 0; k < 3; k++)
        put16(copy_at(vol, k) + 100, 0x8010);
    ntfs_bde_info info;
    ASSERT_EQ(ntfs_bde_probe(vol.dev->dev(), &info), NTFS_BDE_EUNSUP);
    EXPECT_EQ(info.protectors, (uint32_t)NTFS_BDE_PROT_CLEAR);
    EXPECT_STREQ(info.description, vol.layout.description.c_str());
    EXPECT_EQ(info.sector_size, 512u);
    EXPECT_EQ(info.method, 0u);
}

TEST(BdeMetadata, SmallDeviceAndBadArguments)
{
    // One byte less than 64 KiB, the size of a single metadata block.
    MemDevice small(65535);
    ntfs_bde_info info;
    EXPECT_EQ(ntfs_bde_probe(small.dev(), &info), NTFS_EIO);
    EXPECT_EQ(info.volume_size, 65535u);
    Bde bde;
    EXPECT_EQ(ntfs_bde_open(small.dev(), bde.out()), NTFS_EIO);
    EXPECT_EQ(ntfs_bde_probe(nullptr, &info), NTFS_EINVAL);
    EXPECT_EQ(ntfs_bde_probe(small.dev(), nullptr), NTFS_EINVAL);
    // A copy of the device record, so that dropping the read function leaves the MemDevice's own
    // record usable.
    ntfs_device no_read = *small.dev();
    no_read.read = nullptr;
    EXPECT_EQ(ntfs_bde_open(&no_read, bde.out()), NTFS_EINVAL);
    EXPECT_EQ(ntfs_bde_info_of(nullptr, &info), NTFS_EINVAL);
    EXPECT_EQ(ntfs_bde_is_unlocked(nullptr), 0);
    ntfs_bde_close(nullptr);
}

/* The first acceptable copy is the one used; a damaged later copy never
 * fails a volume whose first copy is good. */
TEST(BdeMetadata, FirstGoodCopyWinsWhateverFollows)
{
    struct Case {
        const char *what;
        // One flag per copy, in the order in which the offsets are listed in the boot sector.
        int damaged[3];
    };
    const Case cases[] = {
        {"third copy damaged", {0, 0, 1}},
        {"second and third damaged", {0, 1, 1}},
        {"first copy damaged", {1, 0, 0}},
        {"only the last is good", {1, 1, 0}},
    };
    for (const Case &c : cases) {
        Volume vol = build(VolumeLayout());
        // The expected header size is 48; zero makes a copy unacceptable although its signature is
        // intact.
        for (int k = 0; k < 3; k++)
            if (c.damaged[k])
                put32(copy_at(vol, k) + 72, 0); /* header size below the minimum */
        /* A copy with an unknown method after a good one changes nothing either. */
        if (!c.damaged[0])
            put16(copy_at(vol, 2) + 100, 0x9000);
        ntfs_bde_info info;
        EXPECT_EQ(ntfs_bde_probe(vol.dev->dev(), &info), 0) << c.what;
        EXPECT_EQ(info.method, vol.layout.method) << c.what;
        EXPECT_EQ(info.protectors, (uint32_t)NTFS_BDE_PROT_CLEAR) << c.what;
        Bde bde;
        ASSERT_EQ(ntfs_bde_open(vol.dev->dev(), bde.out()), 0) << c.what;
        EXPECT_EQ(ntfs_bde_unlock_clear(bde.h), 0) << c.what;
    }
}

TEST(BdeMetadata, CorruptedEntriesNeverReadOutOfBounds)
{
    /* Random damage to the entries of all three copies alike: whatever the
     * parser and the unlock make of it, they stay inside their buffers
     * (AddressSanitizer watches) and answer a result code. */
    Volume vol = build(VolumeLayout());
    // With the default layout the entries end at byte 398, so this covers both headers, all
    // entries and some unused zeros behind them.
    std::vector<uint8_t> good(copy_at(vol, 0), copy_at(vol, 0) + 1024);
    // A fixed seed gives the same damage on every run, so the round number in a failure message is
    // enough to repeat it.
    std::mt19937 rng(20240229);
    int opened = 0;
    for (int round = 0; round < 300; round++) {
        // Starts from the good bytes again, so damage does not pile up from round to round.
        std::vector<uint8_t> block = good;
        int flips = 1 + (int)(rng() % 4);
        for (int f = 0; f < flips; f++) {
            // Offsets 64 to 1023. The first 64 bytes, with the signature and the block offsets,
            // stay intact; otherwise many rounds would end before an entry is parsed.
            uint32_t at = 64 + rng() % (uint32_t)(block.size() - 64);
            // One time in three the byte becomes 00 or FF, extremes that suit size fields;
            // otherwise a single bit flips.
            if (rng() % 3 == 0)
                block[at] = (uint8_t)(rng() % 2 ? 0xFF : 0x00);
            else
                block[at] ^= (uint8_t)(1u << (rng() % 8));
        }
        // The same damage in each copy, so the engine cannot fall back on a good one.
        for (int k = 0; k < 3; k++)
            std::memcpy(copy_at(vol, k), block.data(), block.size());
        Bde bde;
        int rc = ntfs_bde_open(vol.dev->dev(), bde.out());
        // A refusal must be one of the two metadata codes. Another value, such as an I/O error,
        // would mean that a damaged field had been used as an offset without a check.
        ASSERT_TRUE(rc == 0 || rc == NTFS_BDE_EDAMAGED || rc == NTFS_BDE_EUNSUP) << "round " << round << ": " << rc;
        if (rc != 0)
            continue;
        opened++;
        rc = ntfs_bde_unlock_clear(bde.h);
        ASSERT_TRUE(rc == 0 || rc == NTFS_BDE_EKEY || rc == NTFS_BDE_ENOPROT || rc == NTFS_BDE_EDAMAGED ||
                    rc == NTFS_BDE_EUNSUP)
            << "round " << round << ": " << rc;
        if (rc == 0) {
            ntfs_device dev;
            ASSERT_EQ(ntfs_bde_device(bde.h, 0, &dev), 0);
            uint8_t sector[512];
            // The read may fail, because the damage can have changed where the volume header is
            // said to be.
            int r = dev.read(dev.context, 0, sector, sizeof sector);
            EXPECT_TRUE(r == 0 || r == NTFS_EIO) << r;
        }
    }
    // If no round got past the open, the unlock code would not have been tested at all.
    EXPECT_GT(opened, 0);
}

/* ---- unlock failures ------------------------------------------------------------ */

TEST(BdeUnlock, ClearKeyFailuresTable)
{
    struct Case {
        const char *what;
        Protector protector;
        int expect;
    };
    // Each protector lacks exactly one thing: the stored key, the sealed VMK, or the clear-key
    // type. A protector of the right type with a part missing counts as damage, and the absence of
    // the type as "no such protector".
    Protector no_key_entry = clear_protector();
    no_key_entry.clear_entry = false;
    Protector no_sealed_vmk = clear_protector();
    no_sealed_vmk.seal.clear();
    Protector password;
    password.type = NTFS_BDE_PT_PASSWORD;
    password.seal = pattern(32, 0x99);
    password.salt = pattern(16, 0x11);
    const Case cases[] = {
        {"no clear key entry", no_key_entry, NTFS_BDE_EDAMAGED},
        {"no sealed key", no_sealed_vmk, NTFS_BDE_EDAMAGED},
        {"no clear-key protector", password, NTFS_BDE_ENOPROT},
    };
    for (const Case &c : cases) {
        VolumeLayout layout;
        // Replaces the default clear protector. If it stayed, the unlock could succeed through it.
        layout.protectors = {c.protector};
        Volume vol = build(layout);
        Bde bde;
        ASSERT_EQ(ntfs_bde_open(vol.dev->dev(), bde.out()), 0) << c.what;
        EXPECT_EQ(ntfs_bde_unlock_clear(bde.h), c.expect) << c.what;
        EXPECT_EQ(ntfs_bde_is_unlocked(bde.h), 0) << c.what;
    }

    /* A clear key that does not open the sealed key. */
    Volume vol = build(VolumeLayout());
    for (int k = 0; k < 3; k++) {
        // The sum below is 160, the first byte of the stored key. The sealed VMK is untouched, so
        // the CCM tag does not match and the answer is a wrong key, not damaged metadata.
        uint8_t *block = copy_at(vol, k);
        /* protector entry at 112, its nested clear key entry at 112 + 8 + 28, key at + 8 + 4 */
        block[112 + 8 + 28 + 8 + 4] ^= 1;
    }
    Bde again;
    ASSERT_EQ(ntfs_bde_open(vol.dev->dev(), again.out()), 0);
    EXPECT_EQ(ntfs_bde_unlock_clear(again.h), NTFS_BDE_EKEY);
}

TEST(BdeUnlock, StretchedKindsWithoutMatchingProtectorOrSalt)
{
    /* None of these reaches the key stretching. */
    Protector password;
    password.type = NTFS_BDE_PT_PASSWORD;
    password.seal = pattern(32, 0x99); /* no salt */
    VolumeLayout layout;
    // The clear protector is there so that the last line can show that the refused attempts leave
    // the handle usable.
    layout.protectors = {clear_protector(), password};
    Volume vol = build(layout);
    Bde bde;
    ASSERT_EQ(ntfs_bde_open(vol.dev->dev(), bde.out()), 0);
    ntfs_bde_info info;
    ASSERT_EQ(ntfs_bde_info_of(bde.h, &info), 0);
    EXPECT_EQ(info.protectors, (uint32_t)(NTFS_BDE_PROT_CLEAR | NTFS_BDE_PROT_PASSWORD));
    // The metadata has no recovery protector, so a well-formed recovery key has nothing to be
    // tried on.
    EXPECT_EQ(ntfs_bde_unlock_recovery(bde.h, "284867-596541-514998-422114-660297-261613-215424-199408"),
              NTFS_BDE_ENOPROT);
    // A password protector exists but has no salt, so the answer is damage rather than a wrong
    // password.
    EXPECT_EQ(ntfs_bde_unlock_password(bde.h, "password"), NTFS_BDE_EDAMAGED);
    EXPECT_EQ(ntfs_bde_unlock_password(bde.h, "abc\xe2\x82"), NTFS_EINVAL); /* cut off */
    EXPECT_EQ(ntfs_bde_unlock_password(bde.h, "\xf0\x9f\x98"), NTFS_EINVAL);
    EXPECT_EQ(ntfs_bde_unlock_password(bde.h, nullptr), NTFS_EINVAL);
    EXPECT_EQ(ntfs_bde_unlock_password(nullptr, "x"), NTFS_EINVAL);
    EXPECT_EQ(ntfs_bde_unlock_recovery(bde.h, "1234"), NTFS_EINVAL);
    EXPECT_EQ(ntfs_bde_is_unlocked(bde.h), 0);
    EXPECT_EQ(ntfs_bde_unlock_clear(bde.h), 0);
}

TEST(BdeUnlock, ProtectorKindsShowInTheInformation)
{
    struct Case {
        uint16_t type;
        uint32_t bit;
    };
    // Several TPM types share one bit. Type 0x0400 sets no bit, yet the probe still succeeds: an
    // unlisted protector kind is no reason to refuse the volume.
    const Case cases[] = {
        {NTFS_BDE_PT_PASSWORD, NTFS_BDE_PROT_PASSWORD}, {NTFS_BDE_PT_RECOVERY, NTFS_BDE_PROT_RECOVERY},
        {NTFS_BDE_PT_STARTUP, NTFS_BDE_PROT_STARTUP},   {0x0100, NTFS_BDE_PROT_TPM},
        {0x0500, NTFS_BDE_PROT_TPM},                    {0x0400, 0},
    };
    for (const Case &c : cases) {
        Protector p;
        p.type = c.type;
        p.seal = pattern(32, 1);
        VolumeLayout layout;
        layout.protectors = {p};
        Volume vol = build(layout);
        ntfs_bde_info info;
        ASSERT_EQ(ntfs_bde_probe(vol.dev->dev(), &info), 0) << std::hex << c.type;
        EXPECT_EQ(info.protectors, c.bit) << std::hex << c.type;
    }
}

/* Two password protectors: the password of the second one opens the volume
 * (two stretches). The second protector's key was computed independently
 * (Python's hashlib over the same record), so this also pins the UTF-8 to
 * UTF-16 conversion, with a surrogate pair, and the key stretching. */
TEST(BdeUnlock, SecondPasswordProtectorOpensTheVolume)
{
    Protector first;
    first.type = NTFS_BDE_PT_PASSWORD;
    // The first protector fails its tag check, so the unlock has to go on to the second instead of
    // answering "wrong key" at once.
    first.seal = pattern(32, 0xE3); /* some other password's key */
    first.salt = pattern(16, 0x05);
    Protector second;
    second.type = NTFS_BDE_PT_PASSWORD;
    second.seal = hex("f2650b136ae6b73103f0ed3a85466dbd748855aae0f695e853cc1e9da52b4dd6");
    // The bytes 0x40 to 0x4F. The key above was computed from the password and this salt, so
    // changing one of the three means computing the key again.
    for (uint8_t i = 0; i < 16; i++)
        second.salt.push_back((uint8_t)(0x40 + i));
    VolumeLayout layout;
    layout.protectors = {first, second};
    Volume vol = build(layout);
    Bde bde;
    ASSERT_EQ(ntfs_bde_open(vol.dev->dev(), bde.out()), 0);
    /* "Pässwörd€😀" */
    ASSERT_EQ(ntfs_bde_unlock_password(bde.h, "P\xc3\xa4ssw\xc3\xb6rd\xe2\x82\xac\xf0\x9f\x98\x80"), 0);
    EXPECT_EQ(export_key(bde.h).size(), 36u);
}

/* ---- key blobs ----------------------------------------------------------------- */

TEST(BdeKeyBlob, ExportChecks)
{
    Volume vol = build(VolumeLayout());
    Bde bde;
    ASSERT_EQ(ntfs_bde_open(vol.dev->dev(), bde.out()), 0);
    uint8_t buf[NTFS_BDE_BLOB_MAX];
    size_t length = sizeof buf;
    EXPECT_EQ(ntfs_bde_export_key(bde.h, buf, &length), NTFS_EINVAL); /* locked */
    ASSERT_EQ(ntfs_bde_unlock_clear(bde.h), 0);
    // 35 bytes, one less than the 36 needed: a buffer that is too small is refused, not partly
    // filled.
    length = 32 + 3;
    EXPECT_EQ(ntfs_bde_export_key(bde.h, buf, &length), NTFS_EINVAL);
    length = 32 + 4;
    ASSERT_EQ(ntfs_bde_export_key(bde.h, buf, &length), 0);
    EXPECT_EQ(length, 36u);
    ntfs_bde_key_blob blob;
    static_assert(sizeof blob == NTFS_BDE_BLOB_MAX, "the blob record is the byte layout");
    // Fills the first 36 bytes of the record; the rest stays unset, which is why the checks below
    // look at 32 key bytes and no more.
    std::memcpy(&blob, buf, length);
    EXPECT_EQ(blob.method, NTFS_BDE_XTS128);
    EXPECT_EQ(blob.key_length, 32);
    EXPECT_EQ(blob.zero, 0);
    EXPECT_EQ(std::memcmp(blob.key, vol.key.data(), 32), 0);
    EXPECT_EQ(ntfs_bde_export_key(bde.h, nullptr, &length), NTFS_EINVAL);
    EXPECT_EQ(ntfs_bde_export_key(bde.h, buf, nullptr), NTFS_EINVAL);
}

TEST(BdeKeyBlob, UnlockRefusesBlobsThatDoNotFit)
{
    Volume vol = build(VolumeLayout());
    // Same method, same structure, different volume key, so a blob from it is well-formed and
    // fails on its contents.
    VolumeLayout other_spec;
    other_spec.key_seed = 0x99;
    Volume other = build(other_spec);
    std::vector<uint8_t> right(4 + 32), wrong(4 + 32);
    put16(&right[0], NTFS_BDE_XTS128);
    right[2] = 32;
    std::memcpy(&right[4], vol.key.data(), 32);
    put16(&wrong[0], NTFS_BDE_XTS128);
    wrong[2] = 32;
    std::memcpy(&wrong[4], other.key.data(), 32);

    struct Case {
        const char *what;
        std::vector<uint8_t> blob;
        size_t length;
        int expect;
    };
    std::vector<uint8_t> other_method = right, long_key = right, nonzero = right;
    // This method also takes a 32-byte key, so the framing stays valid and the method is the one
    // thing that does not fit.
    put16(&other_method[0], NTFS_BDE_AES256_CBC);
    // Framed correctly for 64 bytes, so the refusal comes from comparing with the volume's method,
    // not from the framing.
    long_key.resize(4 + 64, 0);
    long_key[2] = 64;
    // The length is given apart from the vector, so the first two cases can pass fewer bytes than
    // the blob holds. Bad framing gives NTFS_EINVAL; a proper blob that does not belong to this
    // volume gives NTFS_BDE_EKEY.
    const Case cases[] = {
        {"too short", right, 3, NTFS_EINVAL},
        {"length differs from the framing", right, 35, NTFS_EINVAL},
        {"another method", other_method, 36, NTFS_BDE_EKEY},
        {"another key length", long_key, 68, NTFS_BDE_EKEY},
        {"another volume's key", wrong, 36, NTFS_BDE_EKEY},
    };
    for (const Case &c : cases) {
        Bde bde;
        ASSERT_EQ(ntfs_bde_open(vol.dev->dev(), bde.out()), 0);
        EXPECT_EQ(ntfs_bde_unlock_key(bde.h, c.blob.data(), c.length), c.expect) << c.what;
        EXPECT_EQ(ntfs_bde_is_unlocked(bde.h), 0) << c.what;
        // Looks at the raw bytes of the cipher state in the handle: a refused key must be wiped,
        // including the key that was set up and failed on the boot sector.
        const uint8_t *cipher = reinterpret_cast<const uint8_t *>(&bde.h->cipher);
        for (size_t i = 0; i < sizeof bde.h->cipher; i++)
            ASSERT_EQ(cipher[i], 0) << c.what << ": key material left in the handle";
        ntfs_device dev;
        EXPECT_EQ(ntfs_bde_device(bde.h, 0, &dev), NTFS_EINVAL) << c.what;
    }
    Bde bde;
    ASSERT_EQ(ntfs_bde_open(vol.dev->dev(), bde.out()), 0);
    EXPECT_EQ(ntfs_bde_unlock_key(bde.h, nullptr, 36), NTFS_EINVAL);
    // The right blob opens the volume, so the refusals above were due to the blobs and not to the
    // volume.
    EXPECT_EQ(ntfs_bde_unlock_key(bde.h, right.data(), right.size()), 0);
}

/* The key check asks for an NTFS boot sector, not only for the 55 AA mark
 * that one wrong key in 65536 produces by chance. */
TEST(BdeKeyBlob, UnlockNeedsAnNtfsBootSector)
{
    VolumeLayout layout;
    layout.ntfs_boot = false; /* ends in 55 AA but says MSDOS5.0 */
    Volume vol = build(layout);
    Bde bde;
    ASSERT_EQ(ntfs_bde_open(vol.dev->dev(), bde.out()), 0);
    // The clear-key unlock accepts this volume, so the exported blob holds the right key, and the
    // refusal below comes from the boot sector's name alone.
    ASSERT_EQ(ntfs_bde_unlock_clear(bde.h), 0);
    std::vector<uint8_t> blob = export_key(bde.h);
    Bde again;
    ASSERT_EQ(ntfs_bde_open(vol.dev->dev(), again.out()), 0);
    EXPECT_EQ(ntfs_bde_unlock_key(again.h, blob.data(), blob.size()), NTFS_BDE_EKEY);
    EXPECT_EQ(ntfs_bde_is_unlocked(again.h), 0);
}

TEST(BdeKeyBlob, ReadErrorDuringTheCheckIsPassedOn)
{
    Volume vol = build(VolumeLayout());
    Bde bde;
    ASSERT_EQ(ntfs_bde_open(vol.dev->dev(), bde.out()), 0);
    std::vector<uint8_t> blob(4 + 32);
    put16(&blob[0], NTFS_BDE_XTS128);
    blob[2] = 32;
    std::memcpy(&blob[4], vol.key.data(), 32);
    // Makes the read of the boot sector fail. The caller must get the I/O error, because "wrong
    // key" would blame the key for a device fault. The retry after the reset shows that the handle
    // survived.
    vol.dev->fail_reads_after(1);
    EXPECT_EQ(ntfs_bde_unlock_key(bde.h, blob.data(), blob.size()), NTFS_EIO);
    EXPECT_EQ(ntfs_bde_is_unlocked(bde.h), 0);
    vol.dev->fail_reads_after(0);
    EXPECT_EQ(ntfs_bde_unlock_key(bde.h, blob.data(), blob.size()), 0);
}

/* ---- the device layer ---------------------------------------------------------- */

struct Unlocked {
    // Members are destroyed in reverse order, so the handle is closed before the raw device under
    // it goes away. Keep vol ahead of bde.
    Volume vol;
    Bde bde;
    ntfs_device dev{};
};

// Returned through a unique_ptr so that the struct with its handle is neither copied nor moved.
// The steps use EXPECT because gtest's ASSERT macros need a function that returns void.
std::unique_ptr<Unlocked> unlocked(const VolumeLayout &layout, int allow_write)
{
    auto u = std::make_unique<Unlocked>();
    u->vol = build(layout);
    EXPECT_EQ(ntfs_bde_open(u->vol.dev->dev(), u->bde.out()), 0);
    EXPECT_EQ(ntfs_bde_unlock_clear(u->bde.h), 0);
    EXPECT_EQ(ntfs_bde_device(u->bde.h, allow_write, &u->dev), 0);
    return u;
}

// Checks the map at both edges of each area, first and last sector, where an off-by-one would
// show. The order of precedence is metadata, then relocated or encrypted, then plain.
TEST(BdeDevice, OffsetClasses)
{
    VolumeLayout layout;
    layout.encrypted_size = 3 << 19; /* 1.5 MiB of 4: partly encrypted */
    // The default position of the second copy, 1572864, is exactly where the encrypted part ends,
    // and that offset is wanted here as the first plain one.
    layout.blocks[1] = 3 << 20;      /* keep the second copy beyond the encrypted part */
    auto u = unlocked(layout, 1);
    const ntfs_bde *h = u->bde.h;
    struct Case {
        uint64_t offset;
        int cls;
        uint64_t physical;
    };
    const uint64_t ho = layout.header_offset;
    const Case cases[] = {
        {0, NTFS_BDE_CLASS_RELOCATED, ho},
        {8192 - 512, NTFS_BDE_CLASS_RELOCATED, ho + 8192 - 512},
        {8192, NTFS_BDE_CLASS_ENCRYPTED, 8192},
        {layout.blocks[0] - 512, NTFS_BDE_CLASS_ENCRYPTED, layout.blocks[0] - 512},
        {layout.blocks[0], NTFS_BDE_CLASS_METADATA, 0},
        {layout.blocks[0] + 65536 - 512, NTFS_BDE_CLASS_METADATA, 0},
        {ho, NTFS_BDE_CLASS_METADATA, 0},
        {ho + 8192 - 512, NTFS_BDE_CLASS_METADATA, 0},
        {ho + 8192, NTFS_BDE_CLASS_ENCRYPTED, ho + 8192},
        {layout.encrypted_size - 512, NTFS_BDE_CLASS_ENCRYPTED, layout.encrypted_size - 512},
        {layout.encrypted_size, NTFS_BDE_CLASS_PLAIN, layout.encrypted_size},
        {layout.blocks[1], NTFS_BDE_CLASS_METADATA, 0}, /* metadata wins over plain */
        {layout.blocks[1] + 65536, NTFS_BDE_CLASS_PLAIN, layout.blocks[1] + 65536},
    };
    ntfs_bde_info info;
    ASSERT_EQ(ntfs_bde_info_of(h, &info), 0);
    EXPECT_EQ(info.partly_encrypted, 1u);
    for (const Case &c : cases) {
        uint64_t physical = 0;
        int cls = ntfs_bde_map_offset(h, c.offset, &physical);
        EXPECT_EQ(cls, c.cls) << c.offset;
        // Metadata has no place to read from, so its physical value is not compared.
        if (cls != NTFS_BDE_CLASS_METADATA) {
            EXPECT_EQ(physical, c.physical) << c.offset;
        }
    }

    /* A partly encrypted volume is served read-only, its plain part as stored. */
    EXPECT_EQ(u->dev.write, nullptr);
    EXPECT_EQ(u->dev.flush, nullptr);
    uint8_t sector[512];
    // The transfer function refuses as well, so the missing write pointer is not the only barrier.
    EXPECT_EQ(ntfs_bde_transfer(u->bde.h, 1, 8192, sector, 512), NTFS_EROFS);
    int rc;
    std::vector<uint8_t> tail = read_volume(u->dev, 2 << 20, 65536, &rc);
    ASSERT_EQ(rc, 0);
    // Equal to the raw bytes and to the expected plaintext: nothing was decrypted in the plain
    // part.
    EXPECT_EQ(0, std::memcmp(tail.data(), u->vol.dev->bytes().data() + (2 << 20), 65536));
    EXPECT_EQ(0, std::memcmp(tail.data(), u->vol.plain.data() + (2 << 20), 65536));
    std::vector<uint8_t> all = read_volume(u->dev, 0, layout.size, &rc);
    ASSERT_EQ(rc, 0);
    EXPECT_TRUE(all == u->vol.plain);
}

TEST(BdeDevice, MetadataReadsAsZerosAndRefusesWrites)
{
    VolumeLayout layout;
    auto u = unlocked(layout, 1);
    std::vector<uint8_t> before = u->vol.dev->bytes();
    int rc;
    EXPECT_EQ(read_volume(u->dev, layout.blocks[2], 65536, &rc), std::vector<uint8_t>(65536, 0));
    EXPECT_EQ(read_volume(u->dev, layout.header_offset, 8192, &rc), std::vector<uint8_t>(8192, 0));

    struct Case {
        uint64_t offset, length;
    };
    // The last two cases start on ordinary data and run into metadata. They must be refused as a
    // whole, before their first part is written, which the counter and the comparison below
    // verify.
    const Case cases[] = {
        {layout.blocks[0], 512},
        {layout.blocks[0] + 65536 - 512, 512},
        {layout.header_offset, 512},
        {layout.blocks[1] - 4096, 8192}, /* starts on data, ends in metadata */
        {layout.header_offset - 512, 1024},
    };
    uint64_t writes = u->vol.dev->count('w');
    for (const Case &c : cases) {
        std::vector<uint8_t> data = pattern(c.length, 1);
        EXPECT_EQ(u->dev.write(u->dev.context, c.offset, data.data(), c.length), NTFS_EACCES) << c.offset;
    }
    EXPECT_EQ(u->vol.dev->count('w'), writes) << "a refused write reached the device";
    EXPECT_TRUE(u->vol.dev->bytes() == before);
}

TEST(BdeDevice, PiecesFollowClassesAndThePhysicalOrder)
{
    VolumeLayout layout;
    layout.header_size = 512; /* a one-sector volume header area, away from the copies */
    // 1179648, 64 KiB past the end of the first copy, so the header sector has ordinary data on
    // both sides.
    layout.header_offset = (1 << 20) + 131072;
    auto u = unlocked(layout, 0);
    MemDevice &raw = *u->vol.dev;
    const uint64_t ho = layout.header_offset;

    /* data, the volume header sector, data: two device reads, zeros between */
    raw.clear_calls();
    int rc;
    // Three sectors, with the header sector in the middle. It is filled with zeros without a
    // device read, which splits the request in two.
    std::vector<uint8_t> three = read_volume(u->dev, ho - 512, 1536, &rc);
    ASSERT_EQ(rc, 0);
    ASSERT_EQ(raw.calls().size(), 2u);
    EXPECT_EQ(raw.calls()[0].offset, ho - 512);
    EXPECT_EQ(raw.calls()[0].length, 512u);
    EXPECT_EQ(raw.calls()[1].offset, ho + 512);
    EXPECT_EQ(raw.calls()[1].length, 512u);
    EXPECT_EQ(0, std::memcmp(three.data(), u->vol.plain.data() + ho - 512, 1536));

    /* the relocated sector 0 and sector 1 (in place) are not physically adjacent */
    raw.clear_calls();
    // With a one-sector header area sector 0 comes from the header area and sector 1 from raw
    // offset 512, so one request needs two reads.
    read_volume(u->dev, 0, 1024, &rc);
    ASSERT_EQ(raw.calls().size(), 2u);
    EXPECT_EQ(raw.calls()[0].offset, ho);
    EXPECT_EQ(raw.calls()[1].offset, 512u);

    /* a long run of one class moves in pieces of at most 1 MiB */
    raw.clear_calls();
    // Starts at 1638400 and runs for 1.5 MiB to 3211264, short of the third copy at 3670016, so
    // the size limit is the only cause of a split: 1 MiB and then 512 KiB.
    uint64_t start = layout.blocks[1] + 65536;
    std::vector<uint8_t> big = read_volume(u->dev, start, 3 << 19, &rc);
    ASSERT_EQ(rc, 0);
    ASSERT_EQ(raw.calls().size(), 2u);
    EXPECT_EQ(raw.calls()[0].length, 1u << 20);
    EXPECT_EQ(raw.calls()[1].offset, start + (1 << 20));
    EXPECT_EQ(0, std::memcmp(big.data(), u->vol.plain.data() + start, big.size()));
}

TEST(BdeDevice, RangeAndStateChecks)
{
    VolumeLayout layout;
    auto u = unlocked(layout, 0);
    uint8_t buf[1024];
    EXPECT_EQ(u->dev.write, nullptr);
    EXPECT_EQ(ntfs_bde_transfer(u->bde.h, 1, 8192, buf, 512), NTFS_EROFS);
    // Offset and length must both be multiples of the sector size, and the range must end within
    // the volume. A length of zero at the very end is still accepted.
    EXPECT_EQ(u->dev.read(u->dev.context, 100, buf, 512), NTFS_EIO);
    EXPECT_EQ(u->dev.read(u->dev.context, 512, buf, 100), NTFS_EIO);
    EXPECT_EQ(u->dev.read(u->dev.context, layout.size - 512, buf, 1024), NTFS_EIO);
    EXPECT_EQ(u->dev.read(u->dev.context, layout.size, buf, 0), 0);
    EXPECT_EQ(u->dev.read(u->dev.context, layout.size - 512, buf, 512), 0);

    /* a device read error is passed on */
    u->vol.dev->fail_reads_after(1, NTFS_EIO);
    EXPECT_EQ(u->dev.read(u->dev.context, 8192, buf, 512), NTFS_EIO);
    u->vol.dev->fail_reads_after(0);

    /* writes: refused on a read-only raw device, flushed through when writable */
    Volume vol = build(layout);
    vol.dev->set_writable(false);
    Bde bde;
    ASSERT_EQ(ntfs_bde_open(vol.dev->dev(), bde.out()), 0);
    ntfs_device dev;
    EXPECT_EQ(ntfs_bde_device(bde.h, 1, &dev), NTFS_EINVAL); /* locked */
    ASSERT_EQ(ntfs_bde_unlock_clear(bde.h), 0);
    ASSERT_EQ(ntfs_bde_device(bde.h, 1, &dev), 0);
    // Asking for write access on a read-only raw device is no error; the device simply comes
    // without a write function, so callers have to test the pointer.
    EXPECT_EQ(dev.write, nullptr);
    EXPECT_EQ(ntfs_bde_device(nullptr, 1, &dev), NTFS_EINVAL);
    EXPECT_EQ(ntfs_bde_device(bde.h, 1, nullptr), NTFS_EINVAL);

    auto w = unlocked(layout, 1);
    w->vol.dev->clear_calls();
    ASSERT_EQ(w->dev.flush(w->dev.context), 0);
    EXPECT_EQ(w->vol.dev->count('f'), 1u);
    w->vol.dev->fail_writes_after(1, NTFS_EIO);
    std::vector<uint8_t> data = pattern(512, 2);
    EXPECT_EQ(w->dev.write(w->dev.context, 8192, data.data(), 512), NTFS_EIO);
}

TEST(BdeDevice, RawBlockSizeMustDivideTheSectorSize)
{
    struct Case {
        uint32_t sector_size, raw_block;
        int expect;
    };
    // A volume sector smaller than the raw block could not be written without touching its
    // neighbours, so 512 on 4096 is refused. The other way round, a 4096-byte sector is eight
    // whole raw blocks.
    const Case cases[] = {
        {512, 4096, NTFS_BDE_EUNSUP},
        {4096, 512, 0},
        {4096, 4096, 0},
        {512, 512, 0},
    };
    for (const Case &c : cases) {
        VolumeLayout layout;
        layout.sector_size = c.sector_size;
        Volume built = build(layout);
        // Moves the raw image to a device with another block size. The expected plaintext stays in
        // built.plain.
        MemDevice raw(std::move(built.dev->bytes()), c.raw_block);
        Bde bde;
        /* the metadata is read whatever the raw alignment */
        ASSERT_EQ(ntfs_bde_open(raw.dev(), bde.out()), 0) << c.sector_size << "/" << c.raw_block;
        ASSERT_EQ(ntfs_bde_unlock_clear(bde.h), 0);
        ntfs_device dev;
        EXPECT_EQ(ntfs_bde_device(bde.h, 1, &dev), c.expect) << c.sector_size << "/" << c.raw_block;
        if (c.expect == 0) {
            int rc;
            std::vector<uint8_t> all = read_volume(dev, 0, layout.size, &rc);
            EXPECT_EQ(rc, 0);
            EXPECT_TRUE(all == built.plain);
            std::vector<uint8_t> data = pattern(c.sector_size, 3);
            EXPECT_EQ(dev.write(dev.context, 1 << 19, data.data(), data.size()), 0);
        }
        // Also holds for the refused case, where the metadata reads have already taken place on
        // 4096-byte blocks.
        EXPECT_FALSE(raw.misaligned()) << c.sector_size << "/" << c.raw_block;
    }
}

TEST(BdeDevice, RawReadsAlignToTheDeviceBlock)
{
    // Sixteen whole 4096-byte blocks and 1000 bytes that do not fill another.
    std::vector<uint8_t> bytes = pattern(65536 + 1000, 9);
    MemDevice raw(bytes, 4096);
    uint8_t out[700];
    // Bytes 4000 to 4699 touch the first two blocks, so an aligned reader has to fetch 0 to 8191
    // and cut the piece out.
    ASSERT_EQ(ntfs_bde_raw_read(raw.dev(), 4000, out, sizeof out), 0);
    EXPECT_EQ(0, std::memcmp(out, bytes.data() + 4000, sizeof out));
    EXPECT_FALSE(raw.misaligned());
    /* the last partial block cannot be read whole */
    EXPECT_EQ(ntfs_bde_raw_read(raw.dev(), 65536 + 10, out, 100), NTFS_EIO);
    // Ends at 66537, one byte beyond the device.
    EXPECT_EQ(ntfs_bde_raw_read(raw.dev(), 65536, out, 1001), NTFS_EIO);
    EXPECT_EQ(ntfs_bde_raw_read(raw.dev(), 4096, out, 512), 0);
    // The device answers NTFS_ENXIO, but the raw read reports read failures uniformly as NTFS_EIO.
    raw.fail_reads_after(1, NTFS_ENXIO);
    EXPECT_EQ(ntfs_bde_raw_read(raw.dev(), 0, out, 512), NTFS_EIO);
}

/* ---- Windows-made volumes ------------------------------------------------------- */

struct Fixture {
    const char *file;
    uint32_t method;
    uint32_t protectors;
    const char *blob; /* the volume key, as exported */
};

// The blobs are framed like an export: method, key length, a zero byte, then the key. Tests can
// therefore both compare them with an export and unlock with them, which saves the key stretch.
const Fixture fixtures[] = {
    {"aes_128", NTFS_BDE_AES128_CBC, NTFS_BDE_PROT_PASSWORD, "027a4d722127ce8da4e258ea003e5c70d742d68b"},
    {"aes_128_diffuser", NTFS_BDE_AES128_DIFFUSER, NTFS_BDE_PROT_PASSWORD,
     "0080400010730f695df62a49cd3aa1b1c9ae3edf2229c338a3740830e2b19d2b"
     "83f9cada268af0e0613921085edc89e1b804de354fd265acf4e5c410b47764bb9565666b"},
    {"aes-xts_128", NTFS_BDE_XTS128, NTFS_BDE_PROT_PASSWORD,
     "048020004eb949c473f0edfc379ad041670ddb9c4da0abdb4482a2c8bb47250493aa1ed5"},
    {"recovery_password", NTFS_BDE_XTS128, NTFS_BDE_PROT_PASSWORD | NTFS_BDE_PROT_RECOVERY,
     "048020009a9948cb808a66b275415e599f853060bfa922afd8d3e09c61568dafa32d2611"},
};

// gtest picks this up by name when it prints a parameter; without it a failure would show the raw
// bytes of the struct.
void PrintTo(const Fixture &f, std::ostream *os) { *os << f.file; }

const char *password = "password12!@";
const char *recovery = "284867-596541-514998-422114-660297-261613-215424-199408";

// An unknown name falls back to the first fixture, so a mistyped name shows up as a wrong method
// or key, not as a missing entry.
const Fixture &fixture(const std::string &name)
{
    for (const Fixture &f : fixtures)
        if (name == f.file)
            return f;
    return fixtures[0];
}

/* Unpacks a fixture image into dir; skips the test when fixtures are absent. */
#define UNPACK_OR_SKIP(dir, name, path)                                                   \
    std::string path = (dir).file(std::string(name) + ".bin");                            \
    if (fixtures_dir().empty())                                                           \
        GTEST_SKIP() << "the fixtures folder is absent";                                  \
    ASSERT_TRUE(unpack_fixture(std::string("bitlocker/") + (name) + ".bin.gz", path)) << name

// The ASSERT lines leave this helper but not the test that called it, so the caller goes on after
// a failure here.
void expect_windows_volume(const ntfs_device &dev)
{
    uint8_t boot[512], record[1024];
    ASSERT_EQ(dev.read(dev.context, 0, boot, sizeof boot), 0);
    EXPECT_EQ(std::memcmp(boot + 3, "NTFS    ", 8), 0);
    EXPECT_EQ(boot[510], 0x55);
    EXPECT_EQ(boot[511], 0xAA);
    ASSERT_EQ(dev.read(dev.context, 0x2000, record, sizeof record), 0);
    // In an NTFS file record the four signature bytes are followed by the offset of the update
    // sequence array; the '0' is that offset's low byte, 0x30.
    EXPECT_EQ(std::memcmp(record, "FILE0", 5), 0);
}

class BdeWindows : public testing::TestWithParam<Fixture> {};

/* One key stretch per image: the password (or recovery key) opens it, the
 * decrypted volume is what Windows wrote, the exported key opens it again. */
TEST_P(BdeWindows, UnlocksWithItsSecretAndExportsAWorkingKey)
{
    const Fixture &f = GetParam();
    TempDir dir;
    UNPACK_OR_SKIP(dir, f.file, path);
    FileDevice raw(path, false);
    ASSERT_TRUE(raw.ok());
    Bde bde;
    ASSERT_EQ(ntfs_bde_open(raw.dev(), bde.out()), 0);
    // The recovery image has both protectors and is opened with the recovery key. The other images
    // go through the password, so both ways are covered at one stretch per image.
    if (f.protectors & NTFS_BDE_PROT_RECOVERY)
        ASSERT_EQ(ntfs_bde_unlock_recovery(bde.h, recovery), 0);
    else
        ASSERT_EQ(ntfs_bde_unlock_password(bde.h, password), 0);
    std::vector<uint8_t> blob = export_key(bde.h);
    EXPECT_EQ(blob, hex(f.blob));
    ntfs_device dev;
    ASSERT_EQ(ntfs_bde_device(bde.h, 0, &dev), 0);
    EXPECT_EQ(dev.size, raw.dev()->size);
    EXPECT_EQ(dev.block_size, 512u);
    expect_windows_volume(dev);

    Bde again;
    ASSERT_EQ(ntfs_bde_open(raw.dev(), again.out()), 0);
    // A second handle on the same raw device while the first is still open and unlocked.
    ASSERT_EQ(ntfs_bde_unlock_key(again.h, blob.data(), blob.size()), 0);
    ASSERT_EQ(ntfs_bde_device(again.h, 0, &dev), 0);
    expect_windows_volume(dev);
}

/* Runs cryptsetup bitlkDump and compares what both make of the metadata. */
TEST_P(BdeWindows, AgreesWithBitlkDump)
{
    const Fixture &f = GetParam();
    if (std::system("command -v cryptsetup >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "cryptsetup is not installed";
    TempDir dir;
    UNPACK_OR_SKIP(dir, f.file, path);
    FILE *p = popen(("cryptsetup bitlkDump '" + path + "' 2>&1").c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::map<std::string, std::string> top;
    uint32_t protectors = 0;
    std::vector<uint64_t> metadata_offsets;
    uint64_t header_offset = 0, header_size = 0;
    // The kind of area the parser is in. It holds from the line that names the area until the next
    // such line, so Offset and Size lines are assigned to the area named last before them.
    std::string segment;
    char line[512];
    // Gives an empty string when there is nothing but blanks; the position b is then not used.
    auto trim = [](std::string s) {
        size_t a = s.find_first_not_of(" \t\n"), b = s.find_last_not_of(" \t\n");
        return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
    };
    while (std::fgets(line, sizeof line, p)) {
        std::string s = line;
        size_t colon = s.find(':');
        if (colon == std::string::npos)
            continue;
        std::string key = trim(s.substr(0, colon)), value = trim(s.substr(colon + 1));
        // Takes unindented lines only and keeps the first value of each key, so later keys of the
        // same name inside the protector or segment lists do not replace it.
        if (s[0] != ' ' && s[0] != '\t' && !top.count(key))
            top[key] = value;
        if (s.find("FVE metadata area") != std::string::npos || s.find("Volume header") != std::string::npos)
            segment = value;
        // std::stoull stops at the first character that is not a digit, so a unit after the number
        // does no harm.
        if (key == "Offset" && segment == "FVE metadata area")
            metadata_offsets.push_back(std::stoull(value));
        if (key == "Offset" && segment == "Volume header")
            header_offset = std::stoull(value);
        if (key == "Size" && segment == "Volume header")
            header_size = std::stoull(value);
        // The bits are collected over all protectors. Wording that matches no branch adds no bit,
        // and the comparison with info.protectors then shows the difference.
        if (key == "Protection") {
            if (value == "VMK protected with passphrase")
                protectors |= NTFS_BDE_PROT_PASSWORD;
            else if (value == "VMK protected with recovery passphrase")
                protectors |= NTFS_BDE_PROT_RECOVERY;
            else if (value.find("clear key") != std::string::npos)
                protectors |= NTFS_BDE_PROT_CLEAR;
            else if (value.find("startup key") != std::string::npos)
                protectors |= NTFS_BDE_PROT_STARTUP;
            else if (value.find("TPM") != std::string::npos)
                protectors |= NTFS_BDE_PROT_TPM;
        }
    }
    // Reaps the command and checks its exit status, so output cut short by an error is not
    // compared.
    ASSERT_EQ(pclose(p), 0);
    ASSERT_TRUE(top.count("GUID") && top.count("Cipher mode")) << "unexpected bitlkDump output";

    // The numbers are the key bits the tool prints, not the AES strength: XTS counts both of its
    // keys, so 256 there stands for XTS with AES-128.
    const std::map<std::string, uint32_t> methods = {
        {"cbc-elephant 256", NTFS_BDE_AES128_DIFFUSER}, {"cbc-elephant 512", NTFS_BDE_AES256_DIFFUSER},
        {"cbc-eboiv 128", NTFS_BDE_AES128_CBC},         {"cbc-eboiv 256", NTFS_BDE_AES256_CBC},
        {"xts-plain64 256", NTFS_BDE_XTS128},           {"xts-plain64 512", NTFS_BDE_XTS256},
    };
    // Keeps the text up to the first blank, so a value such as "256 bits" becomes "256" and can be
    // joined to the mode.
    std::string bits = top["Cipher key"].substr(0, top["Cipher key"].find(' '));
    std::string mode = top["Cipher mode"] + " " + bits;
    ASSERT_TRUE(methods.count(mode)) << mode;

    FileDevice raw(path, false);
    ASSERT_TRUE(raw.ok());
    ntfs_bde_info info;
    ASSERT_EQ(ntfs_bde_probe(raw.dev(), &info), 0);
    // A three-way comparison: the engine against the tool, and the engine against the fixture
    // table. An error in the table is then not hidden by the tool, nor the reverse.
    EXPECT_EQ(info.method, methods.at(mode));
    EXPECT_EQ(info.method, f.method);
    EXPECT_EQ(info.protectors, protectors);
    EXPECT_EQ(info.protectors, f.protectors);
    EXPECT_EQ(info.description, top["Description"]);
    EXPECT_EQ(std::to_string(info.sector_size) + " [bytes]", top["Sector size"]);
    char guid[40];
    const uint8_t *g = info.guid;
    // The first three groups of a GUID are stored as little-endian numbers and the last eight
    // bytes in plain order. The text takes 36 characters and a terminator, which fits in 40.
    std::snprintf(guid, sizeof guid, "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x", le32(g), le16(g + 4),
                  le16(g + 6), g[8], g[9], g[10], g[11], g[12], g[13], g[14], g[15]);
    EXPECT_EQ(guid, top["GUID"]);
    EXPECT_EQ(info.volume_size, raw.dev()->size);
    EXPECT_EQ(info.partly_encrypted, 0u);

    Bde bde;
    ASSERT_EQ(ntfs_bde_open(raw.dev(), bde.out()), 0);
    ASSERT_EQ(metadata_offsets.size(), 3u);
    // The order counts: the engine must keep the copies in the order in which the tool lists them.
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(bde.h->meta.block_offsets[i], metadata_offsets[i]);
    EXPECT_EQ(bde.h->meta.header_offset, header_offset);
    EXPECT_EQ(bde.h->meta.header_size, header_size);
}

/* Writing through the layer on a copy, then unlocking again, reads back
 * what was written; the metadata areas refuse writes. No key stretching:
 * the volume keys are known. */
TEST_P(BdeWindows, WritesThroughTheLayerSurviveAReopen)
{
    const Fixture &f = GetParam();
    TempDir dir;
    UNPACK_OR_SKIP(dir, f.file, path);
    const std::vector<uint8_t> blob = hex(f.blob);
    std::vector<uint8_t> one = pattern(512, 0x61), run = pattern(3 * 4096, 0x62);
    std::vector<uint8_t> metadata_before(65536), metadata_after(65536);
    // Declared out here because the comparison at the end needs the offset after the first handle
    // is gone.
    uint64_t block0;
    {
        // The inner block closes the handle and then the file before the image is opened again, so
        // the second half reads what really reached the file.
        FileDevice raw(path, true);
        ASSERT_TRUE(raw.ok());
        Bde bde;
        ASSERT_EQ(ntfs_bde_open(raw.dev(), bde.out()), 0);
        ASSERT_EQ(ntfs_bde_unlock_key(bde.h, blob.data(), blob.size()), 0);
        block0 = bde.h->meta.block_offsets[0];
        // Read through the raw device, since the volume device would return zeros for this range.
        ASSERT_EQ(ntfs_bde_raw_read(raw.dev(), block0, metadata_before.data(), 65536), 0);
        ntfs_device dev;
        ASSERT_EQ(ntfs_bde_device(bde.h, 1, &dev), 0);
        ASSERT_NE(dev.write, nullptr);
        /* sector 3 lies in the relocated area; 1 MiB in place */
        ASSERT_EQ(dev.write(dev.context, 3 * 512, one.data(), one.size()), 0);
        ASSERT_EQ(dev.write(dev.context, 1 << 20, run.data(), run.size()), 0);
        EXPECT_EQ(dev.write(dev.context, block0, one.data(), one.size()), NTFS_EACCES);
        EXPECT_EQ(dev.write(dev.context, bde.h->meta.header_offset, one.data(), one.size()), NTFS_EACCES);
        ASSERT_EQ(dev.flush(dev.context), 0);
        std::vector<uint8_t> stored(512);
        ASSERT_EQ(ntfs_bde_raw_read(raw.dev(), 1 << 20, stored.data(), 512), 0);
        EXPECT_NE(0, std::memcmp(stored.data(), run.data(), 512)) << "written in clear";
    }
    FileDevice raw(path, false);
    ASSERT_TRUE(raw.ok());
    Bde bde;
    ASSERT_EQ(ntfs_bde_open(raw.dev(), bde.out()), 0);
    ASSERT_EQ(ntfs_bde_unlock_key(bde.h, blob.data(), blob.size()), 0);
    ntfs_device dev;
    ASSERT_EQ(ntfs_bde_device(bde.h, 0, &dev), 0);
    // The writes went to offset 1536 and to 1 MiB, so the boot sector and the file record at
    // 0x2000 must have stayed as they were.
    expect_windows_volume(dev);
    std::vector<uint8_t> back(run.size());
    ASSERT_EQ(dev.read(dev.context, 3 * 512, back.data(), 512), 0);
    EXPECT_EQ(0, std::memcmp(back.data(), one.data(), 512));
    ASSERT_EQ(dev.read(dev.context, 1 << 20, back.data(), back.size()), 0);
    EXPECT_EQ(back, run);
    ASSERT_EQ(ntfs_bde_raw_read(raw.dev(), block0, metadata_after.data(), 65536), 0);
    // Neither the accepted writes nor the two refused ones may have changed the first metadata
    // copy.
    EXPECT_EQ(metadata_before, metadata_after);
}

INSTANTIATE_TEST_SUITE_P(Images, BdeWindows, testing::ValuesIn(fixtures),
                         [](const testing::TestParamInfo<Fixture> &info) {
                             std::string name = info.param.file;
                             // gtest allows letters, digits and underscores in a test name, so
                             // "aes-xts_128" becomes "aes_xts_128".
                             for (char &c : name)
                                 if (c == '-')
                                     c = '_';
                             return name;
                         });

TEST(BdeWindowsSecrets, WrongSecretsGiveTheirCodes)
{
    TempDir dir;
    UNPACK_OR_SKIP(dir, "recovery_password", path);
    FileDevice raw(path, false);
    ASSERT_TRUE(raw.ok());
    Bde bde;
    ASSERT_EQ(ntfs_bde_open(raw.dev(), bde.out()), 0);
    /* one stretch each */
    EXPECT_EQ(ntfs_bde_unlock_password(bde.h, "password12!"), NTFS_BDE_EKEY);
    // Every group is a multiple of 11, as the format of a recovery key demands, so this one passes
    // the format check and fails as a wrong key after the stretch.
    EXPECT_EQ(ntfs_bde_unlock_recovery(bde.h, "000000-000011-000022-000033-000044-000055-000066-000077"),
              NTFS_BDE_EKEY);
    // The last group has five digits, so this is an argument error and costs no stretch.
    EXPECT_EQ(ntfs_bde_unlock_recovery(bde.h, "284867-596541-514998-422114-660297-261613-215424-19940"),
              NTFS_EINVAL);
    EXPECT_EQ(ntfs_bde_unlock_clear(bde.h), NTFS_BDE_ENOPROT);
    EXPECT_EQ(ntfs_bde_is_unlocked(bde.h), 0);

    /* the volume key of another XTS volume */
    std::vector<uint8_t> other = hex(fixture("aes-xts_128").blob);
    // Same method and key length as this volume, so it is the boot sector check that has to turn
    // it down.
    EXPECT_EQ(ntfs_bde_unlock_key(bde.h, other.data(), other.size()), NTFS_BDE_EKEY);
    std::vector<uint8_t> cbc = hex(fixture("aes_128").blob);
    // Refused for its method, before the boot sector would matter.
    EXPECT_EQ(ntfs_bde_unlock_key(bde.h, cbc.data(), cbc.size()), NTFS_BDE_EKEY);
    EXPECT_EQ(ntfs_bde_is_unlocked(bde.h), 0);
}

// Both attempts look for a protector kind this image does not have, so they end with
// NTFS_BDE_ENOPROT and without a key stretch.
TEST(BdeWindowsSecrets, RecoveryOnAPasswordOnlyVolume)
{
    TempDir dir;
    UNPACK_OR_SKIP(dir, "aes_128", path);
    FileDevice raw(path, false);
    ASSERT_TRUE(raw.ok());
    Bde bde;
    ASSERT_EQ(ntfs_bde_open(raw.dev(), bde.out()), 0);
    EXPECT_EQ(ntfs_bde_unlock_recovery(bde.h, recovery), NTFS_BDE_ENOPROT);
    EXPECT_EQ(ntfs_bde_unlock_clear(bde.h), NTFS_BDE_ENOPROT);
}

} // namespace
