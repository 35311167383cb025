/*
 * ntfs_bde_aesni.h -- AES through the processor's AES instructions, for the
 * BitLocker ciphers of ntfs_bde_crypto.cpp.
 *
 * The functions take the same round keys as the table implementation
 * (ntfs_bde_aes: big-endian words, the decryption keys in the equivalent
 * inverse cipher's order) and give the same bytes. They may be called only
 * while ntfs_bde_aes_hw() answers 1.
 */
#ifndef NTFS_BDE_AESNI_H
#define NTFS_BDE_AESNI_H

#include "ntfs_internal.h"

/* 1 when the AES instructions are present and allowed, else 0. */
int ntfs_bde_aes_hw(void);
/* 0 keeps every call on the tables, 1 (the default) uses the instructions
 * where the processor has them; tests run the same vectors both ways. */
void ntfs_bde_aes_hw_allow(int allow);

void ntfs_bde_hw_encrypt(const ntfs_bde_aes *aes, const uint8_t in[16], uint8_t out[16]);
void ntfs_bde_hw_decrypt(const ntfs_bde_aes *aes, const uint8_t in[16], uint8_t out[16]);
/* CBC in place over whole blocks. */
void ntfs_bde_hw_cbc(const ntfs_bde_aes *aes, int encrypt, const uint8_t iv[16], uint8_t *buffer, uint64_t length);
/* XTS in place over whole blocks; tweak is the encrypted first tweak. */
void ntfs_bde_hw_xts(const ntfs_bde_aes *aes, int encrypt, const uint8_t tweak[16], uint8_t *buffer,
                     uint64_t length);
/* Whole sectors of an XTS or plain CBC method in place (not the diffuser
 * methods); offset is the first sector's physical byte offset. */
void ntfs_bde_hw_sectors(const ntfs_bde_cipher *c, int encrypt, uint64_t offset, uint32_t sector_size,
                         uint8_t *buffer, uint64_t length);

#endif
