/*
 * ntfs_index.cpp -- changes to a directory's "$I30" index.
 */
#include "ntfs_internal.h"

int ntfs_dir_update_dup(ntfs_volume *vol, uint64_t dir_record, const uint16_t *name, uint32_t name_length,
                        const uint8_t dup[56])
{
    ntfs_cache_entry *rec = nullptr;
    int rc = ntfs_rec_open(vol, dir_record, &rec);
    if (rc < 0)
        return rc;
    bool is_dir = le16(rec->data + NTFS_REC_FLAGS) & NTFS_RECORD_IS_DIRECTORY;
    bool has_list = ntfs_rec_has_attr_list(vol, rec->data);
    if (!is_dir || has_list) {
        ntfs_cache_put(vol, rec);
        return is_dir ? 0 : NTFS_ENOTDIR;
    }
    ntfs_dir dir;
    rc = ntfs_dir_open(vol, dir_record, &dir);
    ntfs_dir_pos pos;
    if (rc == 0) {
        rc = ntfs_dir_find(&dir, name, name_length, &pos);
        ntfs_dir_close(&dir);
    }
    if (rc == 0 && pos.in_root) {
        int off = ntfs_rec_find(vol, rec->data, NTFS_AT_INDEX_ROOT, NTFS_NAME_I30, 4);
        if (off <= 0) {
            rc = NTFS_EIO;
        } else {
            uint8_t *a = rec->data + off;
            if (pos.offset + 16 + 64 > ntfs_attr_value_length_of(a)) {
                rc = NTFS_EIO;
            } else {
                std::memcpy(ntfs_attr_value_of(a) + pos.offset + 16 + 8, dup, 56);
                ntfs_cache_dirty(vol, rec);
                ntfs_acache_drop_type(vol, dir_record, NTFS_AT_INDEX_ROOT);
            }
        }
    } else if (rc == 0) {
        ntfs_dir d2;
        ntfs_cache_entry *block = nullptr;
        rc = ntfs_dir_open(vol, dir_record, &d2);
        if (rc == 0) {
            rc = ntfs_dir_block(&d2, pos.vcn, &block);
            if (rc == 0) {
                std::memcpy(block->data + pos.offset + 16 + 8, dup, 56);
                ntfs_cache_dirty(vol, block);
                ntfs_cache_put(vol, block);
            }
            ntfs_dir_close(&d2);
        }
    }
    ntfs_cache_put(vol, rec);
    return rc;
}
