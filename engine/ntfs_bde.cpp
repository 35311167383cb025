/*
 * ntfs_bde.cpp -- BitLocker metadata, unlock and key export.
 *
 * Recognises a BitLocker partition (Windows 7 and later, and the FAT-hosted
 * layout of removable drives), parses its FVE metadata, unlocks the volume
 * with a password, a 48-digit recovery password, the clear key of a
 * suspended volume or a previously exported volume key, and exports that
 * key. ntfs_bde_crypto.cpp holds the ciphers and the device layer.
 *
 * Metadata layout (all integers little-endian):
 *
 *   first sector    11 bytes per sector (u16); 3 "-FVE-FS-" with the
 *                   Windows 7 GUID at 0xA0 and block offsets at 0xB0/B8/C0,
 *                   or 3 "MSWIN4.1" with the FAT-hosted GUID at 0x1A8 and
 *                   block offsets at 0x1B8/1C0/1C8
 *   block header    0 "-FVE-FS-"; 10 version (2); 16 encrypted size (u64);
 *                   28 volume header sectors (u32); 32/40/48 block offsets;
 *                   56 volume header offset (u64)
 *   metadata header 64 size (u32); 68 version (1); 72 header size (u32);
 *                   80 volume GUID; 100 encryption method (u16)
 *   entry           0 size (u16); 2 entry type; 4 value type; 6 version;
 *                   8 data
 *
 * Every field read from the partition is untrusted: entry walks stop at the
 * first entry that does not fit, and no offset leaves the 64 KiB block.
 *
 * Invariants: a handle holds the first metadata copy that was accepted (a
 * damaged later copy never matters once an earlier one is good); keys exist
 * only in the handle's cipher and in short-lived buffers that are wiped on
 * every path; nothing here logs or stores key material.
 *
 * Layer 7 (see ntfs_internal.h).
 */
#include "ntfs_internal.h"

#include <cstdlib>
#include <cstring>

namespace {

const uint8_t guid_windows7[16] = {0x3b, 0xd6, 0x67, 0x49, 0x29, 0x2e, 0xd8, 0x4a,
                                   0x83, 0x99, 0xf6, 0xa3, 0x39, 0xe3, 0xd0, 0x01};
const uint8_t guid_fat_hosted[16] = {0x3b, 0x4d, 0xa8, 0x92, 0x80, 0xdd, 0x0e, 0x4d,
                                     0x9e, 0x4e, 0xb1, 0xe3, 0x28, 0x4e, 0xae, 0xd8};

enum : uint16_t {
    ENTRY_VMK = 2,
    ENTRY_FVEK = 3,
    ENTRY_DESCRIPTION = 7,
    ENTRY_VOLUME_HEADER = 15,

    VALUE_KEY = 1,
    VALUE_UNICODE = 2,
    VALUE_STRETCH_KEY = 3,
    VALUE_AES_CCM = 5,
    VALUE_VMK = 8,
    VALUE_OFFSET_SIZE = 15,
};

enum : uint32_t {
    HEADER_AREA = 64,        /* the metadata header starts after the block header */
    MAX_METADATA = 0xFFC0,
    MIN_HEADER = 48,
    CCM_MIN = 40,            /* nonce 12, tag 16, at least 12 bytes of key structure */
    CCM_MAX = 284,
    MAX_HEADER_SIZE = 1048576,
    ONE_MIB = 1048576,
    STATE_DECRYPTED = 1,     /* block header's conversion state: nothing is encrypted */
    VMK_SIZE = 44,           /* a volume master key structure: 12 bytes, a 32-byte key */
};

/* Walks the entries in [pos, end) of a block, one at a time; the walk
 * ends at the first entry that is shorter than its header or runs past end. */
struct entry_walk {
    const uint8_t *base;
    uint32_t pos;
    uint32_t end;
};

bool next_entry(entry_walk *w, uint32_t *at, uint16_t *size, uint16_t *type, uint16_t *value)
{
    if (w->pos >= w->end || w->end - w->pos < 8)
        return false;
    uint16_t s = le16(w->base + w->pos);
    if (s < 8 || s > w->end - w->pos)
        return false;
    *at = w->pos;
    *size = s;
    *type = le16(w->base + w->pos + 2);
    *value = le16(w->base + w->pos + 4);
    w->pos += s;
    return true;
}

uint32_t protector_bit(uint16_t type)
{
    switch (type) {
    case NTFS_BDE_PT_PASSWORD:
        return NTFS_BDE_PROT_PASSWORD;
    case NTFS_BDE_PT_RECOVERY:
        return NTFS_BDE_PROT_RECOVERY;
    case NTFS_BDE_PT_CLEAR:
        return NTFS_BDE_PROT_CLEAR;
    case NTFS_BDE_PT_STARTUP:
        return NTFS_BDE_PROT_STARTUP;
    default:
        return (type >> 8) & 1 ? (uint32_t)NTFS_BDE_PROT_TPM : 0u;
    }
}

/* UTF-16 description to UTF-8: stops at a NUL or the data's end, converts
 * a unit only while fewer than 124 bytes are written, and shows each half
 * of a surrogate pair as "?". Always NUL-terminated. */
void description_to_utf8(const uint8_t *data, uint32_t length, char out[NTFS_BDE_DESCRIPTION_MAX])
{
    uint32_t n = 0;
    for (uint32_t i = 0; i + 1 < length && n < 124; i += 2) {
        uint16_t u = le16(data + i);
        if (u == 0)
            break;
        if (u >= 0xD800 && u <= 0xDFFF) {
            out[n++] = '?';
        } else if (u < 0x80) {
            out[n++] = (char)u;
        } else if (u < 0x800) {
            out[n++] = (char)(0xC0 | (u >> 6));
            out[n++] = (char)(0x80 | (u & 0x3F));
        } else {
            out[n++] = (char)(0xE0 | (u >> 12));
            out[n++] = (char)(0x80 | ((u >> 6) & 0x3F));
            out[n++] = (char)(0x80 | (u & 0x3F));
        }
    }
    out[n] = 0;
}

/* What one metadata copy yields before it is accepted. */
struct copy_parse {
    uint32_t protector_count;
    ntfs_bde_protector protectors[NTFS_BDE_MAX_PROTECTORS];
    uint32_t fvek;
    uint32_t fvek_length;
    uint64_t header_offset;
    uint64_t header_size;
    uint32_t method;
    uint32_t protector_bits;
    char description[NTFS_BDE_DESCRIPTION_MAX];
    uint8_t guid[16];
};

/*
 * Checks and parses one 64 KiB metadata copy (already read into block).
 * Answers 0 when the copy is acceptable, -10104 for an unsupported one
 * (Vista version, unknown method: out holds what could be parsed),
 * -10106 for a fully decrypted volume (out as for -10104), -10105 for a
 * damaged one.
 */
int parse_copy(const uint8_t *block, uint32_t sector_size, uint64_t device_size, copy_parse *out)
{
    std::memset(out, 0, sizeof *out);
    if (std::memcmp(block, "-FVE-FS-", 8) != 0)
        return NTFS_BDE_EDAMAGED;
    uint16_t version = le16(block + 10);
    if (version == 1)
        return NTFS_BDE_EUNSUP;
    if (version != 2)
        return NTFS_BDE_EDAMAGED;
    uint32_t metadata_size = le32(block + HEADER_AREA);
    uint32_t header_size = le32(block + HEADER_AREA + 8);
    if (le32(block + HEADER_AREA + 4) != 1 || header_size < MIN_HEADER || metadata_size > MAX_METADATA ||
        metadata_size < header_size)
        return NTFS_BDE_EDAMAGED;
    std::memcpy(out->guid, block + HEADER_AREA + 16, 16);
    /* Decryption ran to its end but BitLocker was not yet removed: the data
     * are plain, and no key applies to them any more. */
    bool decrypted = le16(block + 12) == STATE_DECRYPTED;
    /* The method is the low half of the field; Windows 10 writes a second
     * copy of it into the high half (or leaves that half zero). */
    out->method = le16(block + HEADER_AREA + 36);
    out->header_offset = le64(block + 56);
    out->header_size = (uint64_t)le32(block + 28) * sector_size;

    bool have_description = false, have_header_entry = false;
    uint64_t entry_header_offset = 0, entry_header_size = 0;
    entry_walk w = {block, HEADER_AREA + header_size, HEADER_AREA + metadata_size};
    uint32_t at;
    uint16_t size, type, value;
    while (next_entry(&w, &at, &size, &type, &value)) {
        const uint8_t *data = block + at + 8;
        uint32_t data_length = size - 8u;
        if (type == ENTRY_VMK && value == VALUE_VMK && data_length > 27) {
            if (out->protector_count < NTFS_BDE_MAX_PROTECTORS) {
                ntfs_bde_protector *p = &out->protectors[out->protector_count++];
                p->type = le16(data + 26);
                p->nested = at + 8 + 28;
                p->nested_length = data_length - 28;
                out->protector_bits |= protector_bit(p->type);
            }
        } else if (type == ENTRY_FVEK && value == VALUE_AES_CCM && data_length >= CCM_MIN) {
            if (!out->fvek) {
                out->fvek = at + 8;
                out->fvek_length = data_length;
            }
        } else if (type == ENTRY_DESCRIPTION && value == VALUE_UNICODE) {
            if (!have_description) {
                description_to_utf8(data, data_length, out->description);
                have_description = true;
            }
        } else if (type == ENTRY_VOLUME_HEADER && value == VALUE_OFFSET_SIZE && data_length > 15) {
            if (!have_header_entry) {
                entry_header_offset = le64(data);
                entry_header_size = le64(data + 8);
                have_header_entry = true;
            }
        }
    }
    if (!out->header_offset)
        out->header_offset = entry_header_offset;
    if (!out->header_size)
        out->header_size = entry_header_size;

    if (decrypted)
        return NTFS_BDE_EDECRYPTED;
    if (!out->fvek || !out->protector_count)
        return NTFS_BDE_EDAMAGED;
    if (!ntfs_bde_method_key_length(out->method))
        return NTFS_BDE_EUNSUP;
    uint64_t ho = out->header_offset, hs = out->header_size;
    if (hs == 0 || hs > MAX_HEADER_SIZE || hs % sector_size || ho % sector_size || ho > device_size ||
        hs > device_size - ho)
        return NTFS_BDE_EDAMAGED;
    return 0;
}

} // namespace

int ntfs_bde_is_signature(const uint8_t *sector)
{
    if (!sector)
        return 0;
    if (std::memcmp(sector + 3, "-FVE-FS-", 8) == 0)
        return 1;
    if (std::memcmp(sector + 3, "MSWIN4.1", 8) == 0 && std::memcmp(sector + 424, guid_fat_hosted, 16) == 0)
        return 1;
    return 0;
}

/*
 * Reads the first sector and the metadata copies of a raw partition into
 * meta (meta->block must hold 64 KiB). The copies are tried in order and
 * the first acceptable one is kept. meta->info is filled as far as the
 * parse got: sector size and volume size always once the first sector was
 * read; protector bits, description and GUID also from a copy with an
 * unknown method.
 */
int ntfs_bde_read_metadata(const ntfs_device *raw, ntfs_bde_meta *meta)
{
    uint8_t *block = meta->block;
    ntfs_bde_info *info = &meta->info;
    if (raw->size < NTFS_BDE_BLOCK_SIZE)
        return NTFS_EIO;
    uint8_t first[512];
    if (ntfs_bde_raw_read(raw, 0, first, sizeof first) != 0)
        return NTFS_EIO;
    uint32_t sector_size = le16(first + 11);
    info->sector_size = sector_size;
    uint32_t offsets_at;
    if (std::memcmp(first + 3, "-FVE-FS-", 8) == 0) {
        if (std::memcmp(first + 0xA0, guid_windows7, 16) != 0)
            return NTFS_BDE_EUNSUP;
        offsets_at = 0xB0;
    } else if (std::memcmp(first + 3, "MSWIN4.1", 8) == 0) {
        if (std::memcmp(first + 0x1A8, guid_fat_hosted, 16) != 0)
            return NTFS_BDE_ENOTBDE;
        offsets_at = 0x1B8;
    } else {
        return NTFS_BDE_ENOTBDE;
    }
    if (sector_size != 512 && sector_size != 4096)
        return NTFS_BDE_EUNSUP;

    uint64_t first_offsets[3];
    for (int i = 0; i < 3; i++)
        first_offsets[i] = le64(first + offsets_at + 8 * i);

    int result = NTFS_BDE_EDAMAGED;
    copy_parse *cp = static_cast<copy_parse *>(std::malloc(sizeof(copy_parse)));
    if (!cp)
        return NTFS_ENOMEM;
    for (int i = 0; i < 3; i++) {
        uint64_t off = first_offsets[i];
        if (off == 0 || off % sector_size || off > raw->size || raw->size - off < NTFS_BDE_BLOCK_SIZE)
            continue;
        if (ntfs_bde_raw_read(raw, off, block, NTFS_BDE_BLOCK_SIZE) != 0)
            continue;
        int rc = parse_copy(block, sector_size, raw->size, cp);
        if ((rc == NTFS_BDE_EUNSUP || rc == NTFS_BDE_EDECRYPTED) && std::memcmp(block, "-FVE-FS-", 8) == 0 &&
            le16(block + 10) == 2) {
            /* Unknown method or nothing encrypted: what the copy says about
             * itself is still worth showing. */
            info->protectors = cp->protector_bits;
            std::memcpy(info->description, cp->description, sizeof info->description);
            std::memcpy(info->guid, cp->guid, sizeof info->guid);
        }
        if (rc != 0) {
            result = rc;
            continue;
        }
        /* The first acceptable copy wins; later copies are not looked at. */
        meta->protector_count = cp->protector_count;
        std::memcpy(meta->protectors, cp->protectors, sizeof meta->protectors);
        meta->fvek = cp->fvek;
        meta->fvek_length = cp->fvek_length;
        meta->header_offset = cp->header_offset;
        meta->header_size = cp->header_size;
        meta->encrypted_size = le64(block + 16);
        meta->method = cp->method;
        for (int k = 0; k < 3; k++) {
            uint64_t b = le64(block + 32 + 8 * k);
            meta->block_offsets[k] = b ? b : first_offsets[k];
        }
        info->protectors = cp->protector_bits;
        info->method = cp->method;
        info->sector_size = sector_size;
        info->volume_size = raw->size;
        info->partly_encrypted =
            meta->encrypted_size && meta->encrypted_size < raw->size && raw->size - meta->encrypted_size > ONE_MIB;
        std::memcpy(info->description, cp->description, sizeof info->description);
        std::memcpy(info->guid, cp->guid, sizeof info->guid);
        result = 0;
        break;
    }
    std::free(cp);
    return result;
}

int ntfs_bde_probe(const ntfs_device *raw, ntfs_bde_info *out)
{
    if (out)
        std::memset(out, 0, sizeof *out);
    if (!raw || !out || !raw->read)
        return NTFS_EINVAL;
    out->volume_size = raw->size;
    ntfs_bde_meta *meta = static_cast<ntfs_bde_meta *>(std::calloc(1, sizeof(ntfs_bde_meta)));
    if (!meta)
        return NTFS_ENOMEM;
    meta->block = static_cast<uint8_t *>(std::malloc(NTFS_BDE_BLOCK_SIZE));
    if (!meta->block) {
        std::free(meta);
        return NTFS_ENOMEM;
    }
    meta->info.volume_size = raw->size;
    int rc = ntfs_bde_read_metadata(raw, meta);
    *out = meta->info;
    std::free(meta->block);
    std::free(meta);
    return rc;
}

int ntfs_bde_open(const ntfs_device *raw, ntfs_bde **out)
{
    if (out)
        *out = nullptr;
    if (!raw || !out || !raw->read)
        return NTFS_EINVAL;
    ntfs_bde *bde = static_cast<ntfs_bde *>(std::calloc(1, sizeof(ntfs_bde)));
    if (!bde)
        return NTFS_ENOMEM;
    bde->raw = *raw;
    bde->meta.block = static_cast<uint8_t *>(std::malloc(NTFS_BDE_BLOCK_SIZE));
    if (!bde->meta.block) {
        std::free(bde);
        return NTFS_ENOMEM;
    }
    bde->meta.info.volume_size = raw->size;
    int rc = ntfs_bde_read_metadata(raw, &bde->meta);
    if (rc != 0) {
        ntfs_bde_close(bde);
        return rc;
    }
    bde->sector_size = bde->meta.info.sector_size;
    *out = bde;
    return 0;
}

int ntfs_bde_info_of(const ntfs_bde *bde, ntfs_bde_info *out)
{
    if (!bde || !out)
        return NTFS_EINVAL;
    *out = bde->meta.info;
    return 0;
}

int ntfs_bde_metadata_ranges(const ntfs_bde *bde, uint64_t offsets[4], uint64_t lengths[4])
{
    if (!bde || !offsets || !lengths)
        return NTFS_EINVAL;
    int n = 0;
    for (int i = 0; i < 3; i++) {
        if (bde->meta.block_offsets[i] == 0)
            continue;
        offsets[n] = bde->meta.block_offsets[i];
        lengths[n] = NTFS_BDE_BLOCK_SIZE;
        n++;
    }
    if (bde->meta.header_size > 0) {
        offsets[n] = bde->meta.header_offset;
        lengths[n] = bde->meta.header_size;
        n++;
    }
    return n;
}

int ntfs_bde_is_unlocked(const ntfs_bde *bde)
{
    return bde && bde->unlocked ? 1 : 0;
}

void ntfs_bde_close(ntfs_bde *bde)
{
    if (!bde)
        return;
    ntfs_bde_cipher_wipe(&bde->cipher);
    if (bde->transfer) {
        ntfs_bde_wipe(bde->transfer, bde->transfer_size);
        std::free(bde->transfer);
    }
    std::free(bde->meta.block);
    ntfs_bde_wipe(bde, sizeof *bde);
    std::free(bde);
}

/* ---- opening the keys ------------------------------------------------------ */

/*
 * True when an AES-CCM entry that did not authenticate under key still
 * decrypts to the frame of a volume master key: its size, the zero that
 * follows and the key value type come out right. A wrong key turns these
 * bytes into noise (a chance of one in 2^48 to match), so the key is the
 * right one and the entry's tag or key bytes are damaged.
 */
static bool damaged_under_right_key(const uint8_t key[32], const uint8_t *data, uint32_t data_length)
{
    uint32_t length = data_length - 28;
    if (length != VMK_SIZE)
        return false;
    uint8_t plain[CCM_MAX];
    uint8_t tag[16];
    /* CCM's counter mode is its own inverse: "encrypting" the ciphertext
     * gives the plaintext without asking the tag. */
    bool fits = ntfs_bde_ccm_encrypt(key, 32, data, 12, nullptr, 0, data + 28, length, plain, tag, 16) == 0 &&
                le16(plain) == VMK_SIZE && le16(plain + 2) == 0 && le16(plain + 4) == VALUE_KEY;
    ntfs_bde_wipe(plain, sizeof plain);
    ntfs_bde_wipe(tag, sizeof tag);
    return fits;
}

int ntfs_bde_open_vmk(ntfs_bde *bde, uint32_t protector, const uint8_t key[32])
{
    if (protector >= bde->meta.protector_count)
        return NTFS_EINVAL;
    const ntfs_bde_protector *p = &bde->meta.protectors[protector];
    const uint8_t *block = bde->meta.block;
    uint8_t vmk_plain[CCM_MAX];
    uint8_t fvek_plain[CCM_MAX];
    uint8_t vmk[32];
    uint32_t plain_length = 0;
    bool tried = false, opened = false, damaged = false;
    entry_walk w = {block, p->nested, p->nested + p->nested_length};
    uint32_t at;
    uint16_t size, type, value;
    while (!opened && next_entry(&w, &at, &size, &type, &value)) {
        uint32_t data_length = size - 8u;
        if (value != VALUE_AES_CCM || data_length < CCM_MIN || data_length > CCM_MAX)
            continue;
        tried = true;
        const uint8_t *data = block + at + 8;
        plain_length = data_length - 28;
        if (ntfs_bde_aes_ccm_open(key, data, data + 12, data_length - 12, vmk_plain) == 0)
            opened = true;
        else if (damaged_under_right_key(key, data, data_length))
            damaged = true;
    }
    int rc = 0;
    if (!opened) {
        rc = tried && !damaged ? NTFS_BDE_EKEY : NTFS_BDE_EDAMAGED;
        goto out;
    }
    {
        uint16_t vmk_size = le16(vmk_plain);
        if (vmk_size < 12 || vmk_size > plain_length || le16(vmk_plain + 4) != VALUE_KEY) {
            rc = NTFS_BDE_EDAMAGED;
            goto out;
        }
        if (vmk_size != VMK_SIZE) {
            rc = NTFS_BDE_EUNSUP;
            goto out;
        }
        std::memcpy(vmk, vmk_plain + 12, 32);

        uint32_t fl = bde->meta.fvek_length;
        if (fl < CCM_MIN || fl > CCM_MAX) {
            rc = NTFS_BDE_EDAMAGED;
            goto out;
        }
        const uint8_t *fv = block + bde->meta.fvek;
        uint32_t fvek_length = fl - 28;
        if (ntfs_bde_aes_ccm_open(vmk, fv, fv + 12, fl - 12, fvek_plain) != 0) {
            rc = NTFS_BDE_EDAMAGED;
            goto out;
        }
        uint16_t fvek_size = le16(fvek_plain);
        if (fvek_size < 12 || fvek_size > fvek_length || le16(fvek_plain + 4) != VALUE_KEY) {
            rc = NTFS_BDE_EDAMAGED;
            goto out;
        }
        uint32_t method = le16(fvek_plain + 8);
        if (!ntfs_bde_method_key_length(method))
            method = bde->meta.method;
        rc = ntfs_bde_key_setup(&bde->cipher, method, fvek_plain + 12, fvek_size - 12u);
        if (rc == 0)
            bde->unlocked = 1;
    }
out:
    ntfs_bde_wipe(vmk_plain, sizeof vmk_plain);
    ntfs_bde_wipe(fvek_plain, sizeof fvek_plain);
    ntfs_bde_wipe(vmk, sizeof vmk);
    return rc;
}

/* The first nested entry of a protector with this value type and at least
 * min_length data bytes; answers its data offset in the block, or 0. */
static uint32_t find_nested(const ntfs_bde *bde, const ntfs_bde_protector *p, uint16_t value_type,
                            uint32_t min_length)
{
    entry_walk w = {bde->meta.block, p->nested, p->nested + p->nested_length};
    uint32_t at;
    uint16_t size, type, value;
    while (next_entry(&w, &at, &size, &type, &value))
        if (value == value_type && size - 8u >= min_length)
            return at + 8;
    return 0;
}

int ntfs_bde_unlock_stretched(ntfs_bde *bde, const uint8_t initial[32], uint16_t type)
{
    if (bde->unlocked)
        return 0;
    int result = NTFS_BDE_ENOPROT;
    for (uint32_t i = 0; i < bde->meta.protector_count; i++) {
        const ntfs_bde_protector *p = &bde->meta.protectors[i];
        if (p->type != type)
            continue;
        uint32_t stretch = find_nested(bde, p, VALUE_STRETCH_KEY, 20);
        if (!stretch) {
            result = NTFS_BDE_EDAMAGED;
            continue;
        }
        uint8_t key[32];
        ntfs_bde_stretch(initial, bde->meta.block + stretch + 4, key);
        result = ntfs_bde_open_vmk(bde, i, key);
        ntfs_bde_wipe(key, sizeof key);
        if (result == 0)
            return 0;
    }
    return result;
}

/* ---- the four ways in ------------------------------------------------------- */

int ntfs_bde_unlock_password(ntfs_bde *bde, const char *password)
{
    if (!bde || !password)
        return NTFS_EINVAL;
    size_t n = std::strlen(password);
    /* A UTF-16 unit never takes less than one byte of UTF-8. */
    uint16_t *units = static_cast<uint16_t *>(std::malloc(n ? 2 * n : 2));
    if (!units)
        return NTFS_ENOMEM;
    const uint8_t *s = reinterpret_cast<const uint8_t *>(password);
    size_t count = 0;
    int rc = 0;
    for (size_t i = 0; i < n;) {
        uint8_t c = s[i];
        uint32_t cp, extra;
        if (c < 0x80) {
            cp = c;
            extra = 0;
        } else if (c < 0xE0) {
            cp = c & 0x1F;
            extra = 1;
        } else if (c < 0xF0) {
            cp = c & 0x0F;
            extra = 2;
        } else {
            cp = c & 0x07;
            extra = 3;
        }
        if (n - i - 1 < extra) {
            rc = NTFS_EINVAL;
            break;
        }
        for (uint32_t k = 1; k <= extra; k++)
            cp = (cp << 6) | (s[i + k] & 0x3F);
        i += 1 + extra;
        if (cp > 0xFFFF) {
            cp -= 0x10000;
            put16(&units[count++], (uint16_t)(0xD800 + ((cp >> 10) & 0x3FF)));
            put16(&units[count++], (uint16_t)(0xDC00 + (cp & 0x3FF)));
        } else {
            put16(&units[count++], (uint16_t)cp);
        }
    }
    uint8_t digest[32];
    if (rc == 0) {
        ntfs_bde_sha256(units, 2 * count, digest);
        ntfs_bde_sha256(digest, 32, digest);
    }
    ntfs_bde_wipe(units, n ? 2 * n : 2);
    std::free(units);
    if (rc == 0)
        rc = ntfs_bde_unlock_stretched(bde, digest, NTFS_BDE_PT_PASSWORD);
    ntfs_bde_wipe(digest, sizeof digest);
    return rc;
}

int ntfs_bde_recovery_to_bytes(const char *text, uint8_t out[16])
{
    if (!text || !out)
        return NTFS_EINVAL;
    uint32_t groups = 0, digits = 0, value = 0;
    int rc = 0;
    for (const char *p = text; *p; p++) {
        char c = *p;
        if (c == '-' || c == ' ' || c == '\t' || c == '\r' || c == '\n')
            continue;
        if (c < '0' || c > '9' || groups == 8) {
            rc = NTFS_EINVAL;
            break;
        }
        value = value * 10 + (uint32_t)(c - '0');
        if (++digits == 6) {
            if (value > 720895 || value % 11) {
                rc = NTFS_EINVAL;
                break;
            }
            put16(out + 2 * groups, (uint16_t)(value / 11));
            groups++;
            digits = 0;
            value = 0;
        }
    }
    if (rc == 0 && (groups != 8 || digits != 0))
        rc = NTFS_EINVAL;
    if (rc != 0)
        ntfs_bde_wipe(out, 16);
    value = 0;
    return rc;
}

int ntfs_bde_unlock_recovery(ntfs_bde *bde, const char *recovery_password)
{
    if (!bde || !recovery_password)
        return NTFS_EINVAL;
    uint8_t bytes[16];
    uint8_t digest[32];
    int rc = ntfs_bde_recovery_to_bytes(recovery_password, bytes);
    if (rc == 0) {
        ntfs_bde_sha256(bytes, sizeof bytes, digest);
        rc = ntfs_bde_unlock_stretched(bde, digest, NTFS_BDE_PT_RECOVERY);
    }
    ntfs_bde_wipe(bytes, sizeof bytes);
    ntfs_bde_wipe(digest, sizeof digest);
    return rc;
}

int ntfs_bde_unlock_clear(ntfs_bde *bde)
{
    if (!bde)
        return NTFS_EINVAL;
    if (bde->unlocked)
        return 0;
    int result = NTFS_BDE_ENOPROT;
    for (uint32_t i = 0; i < bde->meta.protector_count; i++) {
        const ntfs_bde_protector *p = &bde->meta.protectors[i];
        if (p->type != NTFS_BDE_PT_CLEAR)
            continue;
        uint32_t clear = find_nested(bde, p, VALUE_KEY, 36);
        if (!clear) {
            result = NTFS_BDE_EDAMAGED;
            continue;
        }
        result = ntfs_bde_open_vmk(bde, i, bde->meta.block + clear + 4);
        if (result == 0)
            return 0;
    }
    return result;
}

int ntfs_bde_unlock_key(ntfs_bde *bde, const void *blob, size_t length)
{
    if (!bde || !blob)
        return NTFS_EINVAL;
    const uint8_t *b = static_cast<const uint8_t *>(blob);
    if (length < 4 || length != (size_t)b[2] + 4)
        return NTFS_EINVAL;
    if (bde->unlocked)
        return 0;
    uint32_t method = le16(b);
    if (method != bde->meta.method || b[2] != ntfs_bde_method_key_length(method))
        return NTFS_BDE_EKEY;
    int rc = ntfs_bde_key_setup(&bde->cipher, method, b + 4, b[2]);
    if (rc != 0)
        return rc;
    /*
     * A wrong key decrypts to noise: the volume's first sector must come out
     * as an NTFS boot sector, identifier and end mark both, before the key
     * is taken.
     */
    uint32_t ss = bde->sector_size;
    uint8_t *sector = static_cast<uint8_t *>(std::malloc(ss));
    if (!sector) {
        ntfs_bde_cipher_wipe(&bde->cipher);
        return NTFS_ENOMEM;
    }
    uint64_t at = bde->meta.header_offset;
    rc = ntfs_bde_raw_read(&bde->raw, at, sector, ss);
    if (rc == 0) {
        ntfs_bde_crypt_sector(&bde->cipher, 0, at, ss, sector);
        if (!ntfs_boot_is_signature(sector))
            rc = NTFS_BDE_EKEY;
    }
    ntfs_bde_wipe(sector, ss);
    std::free(sector);
    if (rc != 0) {
        ntfs_bde_cipher_wipe(&bde->cipher);
        return rc;
    }
    bde->unlocked = 1;
    return 0;
}

int ntfs_bde_export_key(const ntfs_bde *bde, void *out, size_t *length)
{
    if (!bde || !out || !length || !bde->unlocked)
        return NTFS_EINVAL;
    uint32_t kl = bde->cipher.key_length;
    if (*length < kl + 4)
        return NTFS_EINVAL;
    uint8_t *o = static_cast<uint8_t *>(out);
    put16(o, (uint16_t)bde->cipher.method);
    o[2] = (uint8_t)kl;
    o[3] = 0;
    std::memcpy(o + 4, bde->cipher.key, kl);
    *length = kl + 4;
    return 0;
}
