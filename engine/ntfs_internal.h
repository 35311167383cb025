/*
 * ntfs_internal.h -- what the engine's layers share with each other and
 * with tests. Not for the engine's callers.
 *
 * Layers, bottom up (a source calls only its own layer and those below):
 *   ntfs_error          1  result codes and their texts
 *   ntfs_unicode        2  UTF-8/UTF-16, name collation, times
 *   ntfs_lznt1          3  LZNT1 decompression
 *   ntfs_bde_aesni      4  AES through the processor's instructions; wiping
 *   ntfs_bde_crypto     5  SHA-256, AES, CCM, the sector ciphers
 *   ntfs_boot           6  the boot sector: signature and geometry
 *   ntfs_bde            7  BitLocker metadata, unlocking, the decrypting device
 *   ntfs_device         8  device access, the ENOSPC place
 *   ntfs_cache          9  the block cache (write-back: vol->cache_write)
 *   ntfs_runlist       10  mapping pairs, runlist lookup, edits and transfers
 *   ntfs_record        11  one record's image: fixups, format, attribute walk, edits
 *   ntfs_mft           12  records through the cache, files and their attribute
 *                          walks, raw records, record write-back
 *   ntfs_attr          13  attribute handles, attribute cache, compressed reads
 *   ntfs_dir           14  index formats, lookup and listing, index-block write-back
 *   ntfs_alloc         15  the cluster bitmap, deferred frees, the $Bitmap loader
 *                          (write-back: vol->write_back)
 *   ntfs_mft_alloc     16  file-record allocation ($MFT growth: vol->grow_mft)
 *   ntfs_attrlist      17  attribute lists and extension records
 *   ntfs_stream        18  writing, sizing and placing values; $MFT growth
 *   ntfs_index_node    19  index layout, update context, paths, nodes, $BITMAP
 *   ntfs_index_rewrite 20  collecting entries, the whole-index rewrite
 *   ntfs_index_update  21  insert, remove, rebalance, duplicated information
 *   ntfs_index_repair  22  reconciling an index with its folder's names
 *   ntfs_flush         23  writing a volume back, the end of an operation
 *   ntfs_undelete      24  deleted files: scan, paths, copying out
 *   ntfs_defrag        25  defragmentation and the cluster map
 *   ntfs_namei         26  namespace operations, file data and attributes
 *   ntfs_validate      27  what writes trust: runlists and bitmap before writing
 *   ntfs_check_problems 28 the table of what check and repair find
 *   ntfs_check_records 28  check: the record walk, extents, extension records
 *   ntfs_check_names   28  check: the name table, names and links
 *   ntfs_check_bitmaps 28  check: the cluster and $MFT bitmaps
 *   ntfs_check_indexes 28  check: folder indexes against their names
 *   ntfs_check_boot    28  check: $MFTMirr and the boot sectors
 *   ntfs_check         28  check and repair: the run of the passes above
 *   ntfs_volume        29  mount, unmount, statistics, $LogFile
 *   ntfs_resize        30  shrinking and growing a volume
 *   ntfs_format        31  making a new volume
 * Each source's header comment gives its layer. Where a lower layer must
 * call a higher one, it calls through a pointer in the volume that the
 * higher layer's function fills when mounting (ntfs_volume.cpp,
 * set_upcalls): the block cache's write-back of records (ntfs_mft) and of
 * index blocks (ntfs_dir), the allocator's write-back of everything
 * (ntfs_flush) and record allocation's growth of the $MFT (ntfs_stream).
 * scripts/layers checks the order over the built objects' symbols.
 *
 * Every structure read from the device is untrusted: bounds are checked
 * and malformed input answers -5 (NTFS_EIO).
 */
#ifndef CORVANE_NTFS_INTERNAL_H
#define CORVANE_NTFS_INTERNAL_H

#include "ntfs.h"

#include <bit>
#include <cstring>

static_assert(std::endian::native == std::endian::little, "the engine keeps UTF-16 names in host order");

/* ---- little-endian access --------------------------------------------- */

static inline uint16_t le16(const void *p) { uint16_t v; std::memcpy(&v, p, 2); return v; }
static inline uint32_t le32(const void *p) { uint32_t v; std::memcpy(&v, p, 4); return v; }
static inline uint64_t le64(const void *p) { uint64_t v; std::memcpy(&v, p, 8); return v; }
static inline void put16(void *p, uint16_t v) { std::memcpy(p, &v, 2); }
static inline void put32(void *p, uint32_t v) { std::memcpy(p, &v, 4); }
static inline void put64(void *p, uint64_t v) { std::memcpy(p, &v, 8); }

/* ---- on-disk constants ------------------------------------------------ */

enum : uint32_t {
    NTFS_AT_STANDARD_INFORMATION = 0x10,
    NTFS_AT_ATTRIBUTE_LIST = 0x20,
    NTFS_AT_FILE_NAME = 0x30,
    NTFS_AT_OBJECT_ID = 0x40,
    NTFS_AT_SECURITY_DESCRIPTOR = 0x50,
    NTFS_AT_VOLUME_NAME = 0x60,
    NTFS_AT_VOLUME_INFORMATION = 0x70,
    NTFS_AT_DATA = 0x80,
    NTFS_AT_INDEX_ROOT = 0x90,
    NTFS_AT_INDEX_ALLOCATION = 0xA0,
    NTFS_AT_BITMAP = 0xB0,
    NTFS_AT_REPARSE_POINT = 0xC0,
    NTFS_AT_EA_INFORMATION = 0xD0,
    NTFS_AT_EA = 0xE0,
    NTFS_AT_LOGGED_UTILITY_STREAM = 0x100,
    NTFS_AT_END = 0xFFFFFFFFu,
};

/* A type an NTFS 3 volume can hold (0xF0, the property set of older
 * volumes, included); anything else is a damaged attribute header. */
static inline bool ntfs_attr_type_known(uint32_t type)
{
    return (type & 0xF) == 0 && type >= NTFS_AT_STANDARD_INFORMATION && type <= NTFS_AT_LOGGED_UTILITY_STREAM;
}

/* System records. */
enum : uint64_t {
    NTFS_REC_MFT = 0,
    NTFS_REC_MFTMIRR = 1,
    NTFS_REC_LOGFILE = 2,
    NTFS_REC_VOLUME = 3,
    NTFS_REC_ATTRDEF = 4,
    NTFS_REC_ROOT = 5,
    NTFS_REC_BITMAP = 6,
    NTFS_REC_BOOT = 7,
    NTFS_REC_BADCLUS = 8,
    NTFS_REC_SECURE = 9,
    NTFS_REC_UPCASE = 10,
    NTFS_REC_EXTEND = 11,
    NTFS_FIRST_USER_RECORD = 16,
    NTFS_FIRST_FREE_RECORD = 24, /* the first the record allocator hands out */
};

/* FILE record header. */
enum : uint32_t {
    NTFS_REC_USA_OFFSET = 4,
    NTFS_REC_USA_COUNT = 6,
    NTFS_REC_LSN = 8,
    NTFS_REC_SEQUENCE = 16,
    NTFS_REC_LINKS = 18,
    NTFS_REC_ATTRS_OFFSET = 20,
    NTFS_REC_FLAGS = 22,
    NTFS_REC_BYTES_IN_USE = 24,
    NTFS_REC_BYTES_ALLOCATED = 28,
    NTFS_REC_BASE = 32,
    NTFS_REC_NEXT_INSTANCE = 40,
    NTFS_REC_NUMBER = 44,
};
enum : uint16_t { NTFS_RECORD_IN_USE = 1, NTFS_RECORD_IS_DIRECTORY = 2 };

/* Attribute header. */
enum : uint32_t {
    NTFS_ATTR_TYPE = 0,
    NTFS_ATTR_LENGTH = 4,
    NTFS_ATTR_NONRESIDENT = 8,
    NTFS_ATTR_NAME_LENGTH = 9,
    NTFS_ATTR_NAME_OFFSET = 10,
    NTFS_ATTR_FLAGS = 12,
    NTFS_ATTR_INSTANCE = 14,
    /* resident */
    NTFS_ATTR_VALUE_LENGTH = 16,
    NTFS_ATTR_VALUE_OFFSET = 20,
    NTFS_ATTR_INDEXED = 22,
    /* non-resident */
    NTFS_ATTR_LOWEST_VCN = 16,
    NTFS_ATTR_HIGHEST_VCN = 24,
    NTFS_ATTR_PAIRS_OFFSET = 32,
    NTFS_ATTR_COMPRESSION_UNIT = 34,
    NTFS_ATTR_ALLOCATED_SIZE = 40,
    NTFS_ATTR_DATA_SIZE = 48,
    NTFS_ATTR_INITIALIZED_SIZE = 56,
    NTFS_ATTR_COMPRESSED_SIZE = 64,
};
enum : uint16_t {
    NTFS_ATTR_FLAG_COMPRESSION_MASK = 0x00FF,
    NTFS_ATTR_FLAG_ENCRYPTED = 0x4000,
    NTFS_ATTR_FLAG_SPARSE = 0x8000,
};

/* $ATTRIBUTE_LIST entry. */
enum : uint32_t {
    NTFS_AL_TYPE = 0,
    NTFS_AL_LENGTH = 4,
    NTFS_AL_NAME_LENGTH = 6,
    NTFS_AL_NAME_OFFSET = 7,
    NTFS_AL_LOWEST_VCN = 8,
    NTFS_AL_REFERENCE = 16,
    NTFS_AL_INSTANCE = 24,
    NTFS_AL_MIN_LENGTH = 26,
};

/* $STANDARD_INFORMATION and $FILE_NAME values. */
enum : uint32_t {
    NTFS_SI_CREATION = 0,
    NTFS_SI_MODIFICATION = 8,
    NTFS_SI_CHANGE = 16,
    NTFS_SI_ACCESS = 24,
    NTFS_SI_ATTRIBUTES = 32,

    NTFS_FN_PARENT = 0,
    NTFS_FN_CREATION = 8,
    NTFS_FN_MODIFICATION = 16,
    NTFS_FN_CHANGE = 24,
    NTFS_FN_ACCESS = 32,
    NTFS_FN_ALLOCATED_SIZE = 40,
    NTFS_FN_DATA_SIZE = 48,
    NTFS_FN_ATTRIBUTES = 56,
    NTFS_FN_REPARSE = 60,
    NTFS_FN_NAME_LENGTH = 64,
    NTFS_FN_NAMESPACE = 65,
    NTFS_FN_NAME = 66,
};
enum : uint8_t { NTFS_NS_POSIX = 0, NTFS_NS_WIN32 = 1, NTFS_NS_DOS = 2, NTFS_NS_WIN32_DOS = 3 };
enum : uint32_t {
    NTFS_FILE_ATTR_READONLY = 0x01,
    NTFS_FILE_ATTR_HIDDEN = 0x02,
    NTFS_FILE_ATTR_SYSTEM = 0x04,
    NTFS_FILE_ATTR_DIRECTORY_OLD = 0x10,
    NTFS_FILE_ATTR_ARCHIVE = 0x20,
    NTFS_FILE_ATTR_SPARSE = 0x200,
    NTFS_FILE_ATTR_REPARSE = 0x400,
    NTFS_FILE_ATTR_COMPRESSED = 0x800,
    NTFS_FILE_ATTR_ENCRYPTED = 0x4000,
    NTFS_FILE_ATTR_DIRECTORY = 0x10000000,
};

static constexpr uint64_t NTFS_REF_MASK = 0x0000FFFFFFFFFFFFull;   /* record number in a reference */
static constexpr uint64_t NTFS_MAX_RECORD = 0x0000FFFFFFFFFFFFull;  /* 2^48 - 1 */
static constexpr int64_t NTFS_LCN_HOLE = -1;                        /* a sparse run */

/* ---- runlists (ntfs_runlist.cpp) -------------------------------------- */

struct ntfs_run {
    uint64_t vcn;
    int64_t lcn;     /* NTFS_LCN_HOLE for a sparse run */
    uint64_t length; /* clusters */
};

struct ntfs_runlist {
    ntfs_run *runs;
    uint64_t count;
    uint64_t capacity;
};

enum : uint64_t { NTFS_RL_MAX_RUNS = 4194304 };

void ntfs_rl_free(ntfs_runlist *rl);
uint64_t ntfs_rl_end(const ntfs_runlist *rl);
int ntfs_rl_decode(const ntfs_volume *vol, ntfs_runlist *rl, const uint8_t *pairs, uint64_t length, uint64_t lowest_vcn);
/* Decodes one piece of an attribute (its mapping pairs, starting at
 * lowest_vcn) into an empty runlist, with a hole standing for the VCNs
 * before it, so that run positions are the attribute's own VCNs. */
int ntfs_rl_decode_from(const ntfs_volume *vol, ntfs_runlist *rl, const uint8_t *pairs, uint64_t length,
                        uint64_t lowest_vcn);
int ntfs_rl_encode(const ntfs_runlist *rl, uint8_t *buffer, uint64_t capacity);
const ntfs_run *ntfs_rl_find(const ntfs_runlist *rl, uint64_t vcn);
int ntfs_rl_pread(ntfs_volume *vol, const ntfs_runlist *rl, uint64_t offset, void *buffer, uint64_t length);
int ntfs_rl_pwrite(ntfs_volume *vol, const ntfs_runlist *rl, uint64_t offset, const void *buffer, uint64_t length);
int ntfs_rl_zero(ntfs_volume *vol, const ntfs_runlist *rl, uint64_t offset, uint64_t length);
int ntfs_rl_append(ntfs_runlist *rl, int64_t lcn, uint64_t length);
void ntfs_rl_truncate(ntfs_runlist *rl, uint64_t vcn);
uint64_t ntfs_rl_real_clusters(const ntfs_runlist *rl);
int ntfs_rl_fill(ntfs_runlist *rl, uint64_t vcn, uint64_t count, int64_t lcn);
int ntfs_rl_push(ntfs_runlist *rl, uint64_t vcn, int64_t lcn, uint64_t length);
void ntfs_rl_merge_at(ntfs_runlist *rl, uint64_t index);
/* Replaces the placement of [vcn, vcn + count) with clusters from lcn on.
 * The stretch must lie inside one allocated run (else -5), which is split
 * into up to three. */
int ntfs_rl_remap(ntfs_runlist *rl, uint64_t vcn, uint64_t count, int64_t lcn);
/* Joins neighbouring runs that are both sparse, or adjacent both in VCN
 * and on disk. */
void ntfs_rl_merge(ntfs_runlist *rl);
/* 1 when [first, end) holds a sparse run. */
int ntfs_rl_range_has_hole(const ntfs_runlist *rl, uint64_t first, uint64_t end);

/* ---- attribute handles (ntfs_attr.cpp) -------------------------------- */

struct ntfs_attr {
    uint64_t record;
    uint32_t type;
    uint8_t non_resident;
    uint8_t compression_unit;
    uint8_t name_length;
    uint16_t flags;
    uint16_t *name;          /* copy of the UTF-16 units, or none */
    uint64_t allocated_size;
    uint64_t data_size;
    uint64_t initialized_size;
    uint64_t compressed_size;
    ntfs_runlist rl;         /* non-resident */
    uint8_t *value;          /* resident: copy of the value */
    int32_t refs;
    uint32_t cached;
    uint64_t last_use;
    uint8_t kind_checked;
    uint8_t is_directory;
    uint8_t unsupported;
    /* Memory charged to the volume's budget for this handle's runlist. */
    ntfs_volume *charged_to;
    uint64_t charged;
};

/* Decoded runlists held by a volume's handles may use at most this much
 * memory, so a crafted image cannot make the engine allocate without bound. */
static constexpr uint64_t NTFS_MEMORY_BUDGET = 256ull << 20;

enum { NTFS_ACACHE_SLOTS = 64 };

/* ---- block cache (ntfs_cache.cpp) ------------------------------------- */

struct ntfs_cache_entry {
    int64_t owner;       /* -1: file record; else the directory record holding this index block */
    uint64_t block;      /* record number or index block VCN */
    uint32_t length;
    int32_t refs;
    uint32_t dirty;
    uint32_t passed;          /* passed by the eviction walk while referenced */
    uint32_t mended;          /* a record the device holds with a damaged header, mended here by check */
    ntfs_cache_entry *next;   /* hash chain */
    ntfs_cache_entry *newer;  /* recency list */
    ntfs_cache_entry *older;
    alignas(8) uint8_t data[]; /* the decoded block */
};

enum : uint64_t {
    NTFS_CACHE_BUCKETS = 4099,
    NTFS_CACHE_SOFT_LIMIT = 512,        /* file records */
    NTFS_CACHE_BLOCKS_SOFT_LIMIT = 2048, /* index blocks */
};
static constexpr int64_t NTFS_OWNER_MFT = -1;

/* Writes one dirty block of a kind back to the device and marks it clean
 * (ntfs_cache_clean). The cache calls up through these: the layer owning a
 * kind sets its callback when the volume is mounted. */
typedef int (*ntfs_cache_write_fn)(ntfs_volume *vol, ntfs_cache_entry *entry);
enum { NTFS_CACHE_RECORD = 0, NTFS_CACHE_INDEX_BLOCK = 1, NTFS_CACHE_KINDS = 2 };

/* ---- the volume -------------------------------------------------------- */

struct ntfs_pending_run {
    uint64_t first;
    uint64_t count;
};

struct ntfs_cluster_map; /* running defragmentation (ntfs_defrag.cpp) */

enum { NTFS_RESERVED_MAX = 8 };

struct ntfs_volume {
    /* 1. device */
    ntfs_device dev;
    /* 2. mount state */
    uint32_t mount_flags;
    int32_t writable;
    uint32_t soft_readonly;
    ntfs_cluster_map *cluster_map;
    uint32_t dirty_set_by_mount;
    /* 3. bounce buffer: one device block */
    uint8_t *bounce;
    /* 4. geometry */
    uint32_t sector_size;
    uint32_t cluster_size;
    uint32_t record_size;
    uint32_t index_block_size;
    uint32_t cluster_shift;
    uint64_t total_sectors;
    uint64_t clusters;
    uint64_t mft_cluster;
    uint64_t mftmirr_cluster;
    uint64_t serial;
    /* 5. the $MFT */
    ntfs_runlist mft_rl;
    uint64_t record_count;
    uint64_t mft_data_bytes;
    uint64_t mft_allocated_bytes;
    uint32_t loading;
    uint32_t boot_fix;
    /* 6. $UpCase */
    uint16_t *upcase; /* 65536 entries */
    /* 7. block cache */
    ntfs_cache_entry **buckets;
    uint64_t bucket_count;
    uint64_t cache_entries;
    uint64_t cache_kind_entries[NTFS_CACHE_KINDS];
    uint64_t cache_dirty;
    ntfs_cache_entry *newest;
    ntfs_cache_entry *oldest;
    ntfs_cache_entry *evict_from[NTFS_CACHE_KINDS]; /* where each kind's next eviction walk starts (null: the oldest) */
    ntfs_cache_write_fn cache_write[NTFS_CACHE_KINDS]; /* records: ntfs_mft_write_record; index blocks: ntfs_dir_write_block */
    /* 8. attribute cache and decompression state */
    ntfs_attr *acache[NTFS_ACACHE_SLOTS];
    uint64_t acache_use;
    uint8_t *unit_buf;
    uint8_t *raw_buf;
    uint64_t unit_buf_size;
    int32_t unit_valid;
    uint64_t unit_record;
    uint32_t unit_type;
    uint8_t unit_name_length;
    uint16_t unit_name[255];
    uint64_t unit_index;
    /* the last attribute list value read from or written to clusters of its
     * own, with the list attribute its base record held (ntfs_mft.cpp) */
    uint64_t list_record;
    uint8_t *list_attr; /* null: none held */
    uint32_t list_attr_length;
    uint8_t *list_value;
    uint32_t list_length;
    /* 9. label and version */
    char label[NTFS_LABEL_MAX];
    uint8_t major;
    uint8_t minor;
    uint16_t volume_flags;
    /* 10. allocator */
    int32_t free_known;
    uint64_t free_clusters;
    uint8_t *bitmap;
    uint64_t bitmap_length;
    uint8_t *bitmap_chunks;   /* one dirty bit per 4096-byte chunk */
    int32_t bitmap_dirty;
    uint64_t next_fit;
    uint64_t alloc_limit;
    uint8_t *mft_bitmap;
    uint64_t mft_bitmap_length;
    int32_t mft_bitmap_dirty;
    uint64_t record_search;
    /* 11. duplicated-information refresh list */
    uint64_t *dup_list;
    uint64_t dup_count;
    uint64_t dup_capacity;
    /* 12. failure */
    int32_t failed;
    uint32_t flush_needed;
    /* 13. pending frees */
    ntfs_pending_run *pending;
    uint64_t pending_count;
    uint64_t pending_capacity;
    uint64_t pending_clusters;
    /* 14. repair done while mounting, and what it gave up (NUL-ended
     * texts one after another, told again by ntfs_repair_result_notes) */
    ntfs_repair_report mount_report;
    char *mount_notes;
    uint64_t mount_notes_used;
    /* asked by check and repair while they only read (ntfs_set_stop) */
    ntfs_stop_fn stop;
    void *stop_user;
    /* told what a repair gave up (ntfs_set_check_notes) */
    ntfs_check_note_fn check_note;
    void *check_note_user;
    /* bytes of decoded runlists held by attribute handles */
    uint64_t rl_bytes;
    /* set while ntfs_flush_all runs, so that nothing inside starts another */
    uint32_t flushing;
    /* bytes written to the device since the mount */
    uint64_t bytes_written;
    /* clusters the layer under the volume keeps for itself (BitLocker
     * metadata): never handed out, never released */
    ntfs_pending_run reserved[NTFS_RESERVED_MAX];
    uint32_t reserved_count;
    /* records $MFTMirr holds (at least 4; a cluster's worth on large clusters) */
    uint64_t mftmirr_records;
    /* Calls lower layers make upward: each set when mounting, by the layer
     * above that owns it (ntfs_volume.cpp, set_upcalls). */
    int (*write_back)(ntfs_volume *vol); /* ntfs_flush_all, for the cluster allocator */
    int (*grow_mft)(ntfs_volume *vol);   /* ntfs_stream_grow_mft, for the record allocator */
};

/* Records $MFTMirr keeps copies of: 0 to this number - 1. */
static inline uint64_t ntfs_mftmirr_records(const ntfs_volume *vol)
{
    return vol->mftmirr_records > 4 ? vol->mftmirr_records : 4;
}

/* ---- the boot sector (ntfs_boot.cpp) --------------------------------- */

struct ntfs_boot_info {
    uint32_t sector_size;
    uint32_t cluster_size;
    uint32_t cluster_shift;
    uint32_t record_size;
    uint32_t index_block_size;
    uint64_t total_sectors;
    uint64_t clusters;
    uint64_t mft_cluster;
    uint64_t mftmirr_cluster;
    uint64_t serial;
};

int ntfs_boot_parse(const uint8_t *sector, uint64_t device_size, ntfs_boot_info *out);

/* ---- device access (ntfs_device.cpp) ---------------------------------- */

int ntfs_dev_read(ntfs_volume *vol, uint64_t offset, void *buffer, uint64_t length);
int ntfs_dev_write(ntfs_volume *vol, uint64_t offset, const void *buffer, uint64_t length);
int ntfs_dev_flush(ntfs_volume *vol);
int ntfs_dev_zero(ntfs_volume *vol, uint64_t offset, uint64_t length);
/* Whether a volume may change: 0, -22 without one, -30 read-only (or soft
 * read-only), -5 failed. meta: the engine's own write-back of its
 * metadata, which soft read-only and the failed state do not stop. */
int ntfs_write_guard(const ntfs_volume *vol, int meta);

/* Records the place that ran out of space; answers -28. */
int ntfs_nospc_at(const char *file, int line);
#define NTFS_NOSPC() ntfs_nospc_at(__FILE__, __LINE__)

/* ---- block cache (ntfs_cache.cpp) ------------------------------------- */

int ntfs_cache_init(ntfs_volume *vol);
void ntfs_cache_destroy(ntfs_volume *vol);
ntfs_cache_entry *ntfs_cache_lookup(ntfs_volume *vol, int64_t owner, uint64_t block);
int ntfs_cache_insert(ntfs_volume *vol, int64_t owner, uint64_t block, uint32_t length, ntfs_cache_entry **out);
void ntfs_cache_put(ntfs_volume *vol, ntfs_cache_entry *entry);
void ntfs_cache_discard(ntfs_volume *vol, ntfs_cache_entry *entry);
void ntfs_cache_dirty(ntfs_volume *vol, ntfs_cache_entry *entry);
void ntfs_cache_drop_owner(ntfs_volume *vol, int64_t owner);
/* Drops every dirty block no one holds: changes that are not to be written. */
void ntfs_cache_drop_dirty(ntfs_volume *vol);
/* Writes every dirty block back through its kind's callback: index blocks
 * first, file records second. The first error, after trying them all. */
int ntfs_cache_flush(ntfs_volume *vol);
/* Marks a block written back (for the write-back callbacks). */
void ntfs_cache_clean(ntfs_volume *vol, ntfs_cache_entry *entry);
void ntfs_cache_free_entry(ntfs_volume *vol, ntfs_cache_entry *entry);

/* ---- one record's image: fixups, format, walk, edits (ntfs_record.cpp) - */

int ntfs_fixup_decode(uint8_t *block, uint64_t length, const char magic[4]);
void ntfs_fixup_encode(uint8_t *block, uint8_t *out, uint64_t length);
/* Writes a dirty cached block back through write, which gets a copy with
 * the fixups applied; the cached image stays decoded. */
int ntfs_fixup_write_back(ntfs_volume *vol, ntfs_cache_entry *entry,
                          int (*write)(ntfs_volume *, ntfs_cache_entry *, const uint8_t *));
void ntfs_rec_format(const ntfs_volume *vol, uint8_t *record, uint32_t number, uint16_t sequence, uint16_t flags);
void ntfs_rec_init(uint8_t *record, uint32_t record_size, uint32_t number, uint16_t sequence, uint16_t flags);
/* Offset of the first attribute of a record of this size (56 for 1 KiB records). */
uint32_t ntfs_rec_first_attr_offset(uint32_t record_size);
int ntfs_rec_attr_check(const ntfs_volume *vol, const uint8_t *record, uint32_t offset);
int ntfs_rec_attr_first(const ntfs_volume *vol, const uint8_t *record);
int ntfs_rec_attr_next(const ntfs_volume *vol, const uint8_t *record, uint32_t offset);
/* Small accessors for an attribute record at a. */
static inline uint32_t ntfs_attr_type_of(const uint8_t *a) { return le32(a + NTFS_ATTR_TYPE); }
static inline uint32_t ntfs_attr_length_of(const uint8_t *a) { return le32(a + NTFS_ATTR_LENGTH); }
static inline const uint16_t *ntfs_attr_name_of(const uint8_t *a) {
    return reinterpret_cast<const uint16_t *>(a + le16(a + NTFS_ATTR_NAME_OFFSET));
}
static inline uint8_t ntfs_attr_name_length_of(const uint8_t *a) { return a[NTFS_ATTR_NAME_LENGTH]; }
static inline uint8_t *ntfs_attr_value_of(uint8_t *a) { return a + le16(a + NTFS_ATTR_VALUE_OFFSET); }
static inline const uint8_t *ntfs_attr_value_of(const uint8_t *a) { return a + le16(a + NTFS_ATTR_VALUE_OFFSET); }
static inline uint32_t ntfs_attr_value_length_of(const uint8_t *a) { return le32(a + NTFS_ATTR_VALUE_LENGTH); }
/* Compares an attribute's name with the given units (no case folding). */
bool ntfs_attr_name_is(const uint8_t *a, const uint16_t *name, uint32_t name_length);

/* In-record attribute edits. */
int ntfs_rec_find(const ntfs_volume *vol, const uint8_t *record, uint32_t type, const uint16_t *name, uint32_t name_length);
int ntfs_rec_has_attr_list(const ntfs_volume *vol, const uint8_t *record);
uint32_t ntfs_rec_free_space(const ntfs_volume *vol, const uint8_t *record);
int ntfs_rec_resize_attr(const ntfs_volume *vol, uint8_t *record, uint32_t offset, uint32_t new_length);
int ntfs_rec_insert_attr(const ntfs_volume *vol, uint8_t *record, const uint8_t *attr, uint32_t length, uint32_t *out_offset);
void ntfs_rec_remove_attr(const ntfs_volume *vol, uint8_t *record, uint32_t offset);
int ntfs_rec_set_value(const ntfs_volume *vol, uint8_t *record, uint32_t offset, const void *value, uint32_t value_length);
uint32_t ntfs_build_resident(uint8_t *out, uint32_t type, const uint16_t *name, uint32_t name_length,
                             const void *value, uint32_t value_length, int indexed);
enum : uint32_t { NTFS_TOUCH_MODIFICATION = 1, NTFS_TOUCH_CHANGE = 2, NTFS_TOUCH_ACCESS = 4 };
void ntfs_si_touch(ntfs_volume *vol, ntfs_cache_entry *record, uint32_t which);

/* ---- records through the cache, files and attribute walks (ntfs_mft.cpp) */

struct ntfs_inode {
    ntfs_volume *vol;
    uint64_t record;
    ntfs_cache_entry *base;
    uint8_t *attr_list;       /* copy of the $ATTRIBUTE_LIST value, or none */
    uint32_t attr_list_length;
};

struct ntfs_attr_iter {
    ntfs_inode *inode;
    ntfs_cache_entry *ext;    /* extension record held, or none */
    uint8_t *image;           /* the current record */
    uint32_t offset;          /* the current attribute in it */
    uint32_t list_pos;
    int32_t started;
    uint64_t current_record;
};

enum : uint32_t { NTFS_ATTR_LIST_MAX = 1048576 };

int ntfs_mft_check_header(const ntfs_volume *vol, const uint8_t *record, uint64_t number);
int ntfs_mft_get(ntfs_volume *vol, uint64_t number, ntfs_cache_entry **out);
/* Writes one dirty file record now, and its $MFTMirr copy (the block
 * cache's write-back of records; also for changes whose records must reach
 * the device in a given order). */
int ntfs_mft_write_record(ntfs_volume *vol, ntfs_cache_entry *entry);
/* A base record in use, from the cache: -2 when free or an extension record. */
int ntfs_mft_open(ntfs_volume *vol, uint64_t number, ntfs_cache_entry **out);
/* Whether a file's record has the directory flag. */
int ntfs_mft_is_dir(ntfs_volume *vol, uint64_t record, int *out);
/* Record `number` read from the device (not the cache unless it holds it
 * changed), fixups decoded and header checked: -2 not a FILE record, -5. */
int ntfs_mft_read_raw(ntfs_volume *vol, uint64_t number, uint8_t *buffer);
/* The same for an image the caller read from the device itself. */
int ntfs_mft_raw_decode(ntfs_volume *vol, uint64_t number, uint8_t *record);
int ntfs_inode_open(ntfs_volume *vol, uint64_t record, ntfs_inode *out);
/* Keeps the value of record's attribute list stored in clusters (attr is
 * the list attribute of its base record), so that opening the file again
 * need not read it back while the base record names the same clusters
 * and size; the caller has written it or read it. Nothing is kept when
 * memory runs short. */
void ntfs_list_keep(ntfs_volume *vol, uint64_t record, const uint8_t *attr, const uint8_t *value, uint32_t length);
/* Lets go of the kept list value when it is record's (any record's when
 * record is ~0): its clusters are about to change or be freed. */
void ntfs_list_forget(ntfs_volume *vol, uint64_t record);
void ntfs_inode_close(ntfs_inode *inode);
void ntfs_iter_init(ntfs_attr_iter *it, ntfs_inode *inode);
int ntfs_iter_next(ntfs_attr_iter *it);
void ntfs_iter_end(ntfs_attr_iter *it);
/* The current attribute of an iterator that answered 1. */
static inline uint8_t *ntfs_iter_attr(const ntfs_attr_iter *it) { return it->image + it->offset; }


/* ---- attribute handles and compressed reads (ntfs_attr.cpp) ----------- */

extern const uint16_t NTFS_NAME_I30[4];

int ntfs_attr_open(ntfs_volume *vol, uint64_t record, uint32_t type, const uint16_t *name, uint32_t name_length, ntfs_attr **out);
void ntfs_attr_free(ntfs_attr *attr);
int64_t ntfs_attr_pread(ntfs_volume *vol, ntfs_attr *attr, uint64_t offset, void *buffer, uint64_t length);
int ntfs_attr_get_named(ntfs_volume *vol, uint64_t record, uint32_t type, const uint16_t *name, uint32_t name_length, ntfs_attr **out);
int ntfs_attr_get(ntfs_volume *vol, uint64_t record, uint32_t type, ntfs_attr **out);
void ntfs_attr_put(ntfs_volume *vol, ntfs_attr *attr);
void ntfs_acache_drop(ntfs_volume *vol, uint64_t record);
void ntfs_acache_drop_type(ntfs_volume *vol, uint64_t record, uint32_t type);
void ntfs_attr_cache_destroy(ntfs_volume *vol);
int ntfs_lznt1_decompress(const uint8_t *src, uint64_t src_length, uint8_t *dst, uint64_t dst_length);

/* ---- mount internals (ntfs_volume.cpp) -------------------------------- */

int ntfs_mount_load_mft(ntfs_volume *vol);
void ntfs_mount_check_mftmirr(ntfs_volume *vol);
int ntfs_mount_load_upcase(ntfs_volume *vol);
int ntfs_mount_load_volume(ntfs_volume *vol);
int ntfs_volume_set_dirty(ntfs_volume *vol, int dirty);
int ntfs_boot_write_mftmirr(ntfs_volume *vol);
int ntfs_logfile_check_restart(const uint8_t *page, uint64_t length, uint64_t *lsn, uint32_t *page_size);

/* ---- cluster allocation (ntfs_alloc.cpp) ------------------------------ */

int ntfs_alloc_init(ntfs_volume *vol);
void ntfs_alloc_destroy(ntfs_volume *vol);
/* The allocator's bitmap is written back in chunks of this many bytes. */
static constexpr uint64_t NTFS_BITMAP_CHUNK = 4096;
int ntfs_cluster_alloc(ntfs_volume *vol, uint64_t count, uint64_t hint, uint64_t slack, uint64_t *out_first,
                       uint64_t *out_length);
int ntfs_cluster_find_run(ntfs_volume *vol, uint64_t count, uint64_t hint, uint64_t slack, uint64_t *out_first,
                          uint64_t *out_length);
void ntfs_cluster_free(ntfs_volume *vol, uint64_t first, uint64_t count);
/* Appends count clusters to a handle's runlist, near its end; on failure
 * nothing stays taken. */
int ntfs_cluster_alloc_to(ntfs_volume *vol, ntfs_attr *h, uint64_t count);
void ntfs_alloc_release(ntfs_volume *vol);
void ntfs_cluster_free_rl(ntfs_volume *vol, const ntfs_runlist *rl, uint64_t vcn);
void ntfs_alloc_replace(ntfs_volume *vol, const uint8_t *bitmap);
void ntfs_alloc_recount(ntfs_volume *vol);
void ntfs_bitmap_set_range(ntfs_volume *vol, uint64_t first, uint64_t count, int set);
/* The allocator's bitmap when loaded (owned 0), else $Bitmap read into a
 * new buffer (owned 1: the caller frees it). */
int ntfs_bitmap_get(ntfs_volume *vol, uint8_t **out, uint64_t *length, int *owned);
uint64_t ntfs_bitmap_next_clear(const uint8_t *bits, uint64_t from, uint64_t end);
uint64_t ntfs_bitmap_clear_run(const uint8_t *bits, uint64_t from, uint64_t end, uint64_t max);
/* Reserved clusters of [base, base + count) whose bit is clear in bits
 * (bit 0 = cluster base, base a multiple of 8): free in the bitmap, yet
 * never to be handed out or counted as free. */
uint64_t ntfs_reserved_free(const ntfs_volume *vol, const uint8_t *bits, uint64_t base, uint64_t count);
/* 1 when any cluster of [first, first + count) is reserved. */
int ntfs_clusters_reserved(const ntfs_volume *vol, uint64_t first, uint64_t count);

/* ---- file-record allocation (ntfs_mft_alloc.cpp) ----------------------- */

int ntfs_mft_alloc(ntfs_volume *vol, uint64_t *out_number, ntfs_cache_entry **out);
/* A record for the $MFT's own extension records: the first free one from
 * 16 on below `end` (records record 0's extent maps, so that the $MFT
 * stays readable from record 0). Never grows the $MFT: -28 when none. */
int ntfs_mft_alloc_mapped(ntfs_volume *vol, uint64_t end, uint64_t *out_number, ntfs_cache_entry **out);
/* How many records ntfs_mft_alloc_mapped could hand out below `end`,
 * counting no further than `enough`. */
uint64_t ntfs_mft_count_mapped(const ntfs_volume *vol, uint64_t end, uint64_t enough);
void ntfs_mft_free(ntfs_volume *vol, uint64_t number, ntfs_cache_entry *entry);
void ntfs_mft_retire(ntfs_volume *vol, uint64_t number, ntfs_cache_entry *entry, const uint8_t *image);
int ntfs_mft_wipe(ntfs_volume *vol, uint64_t number);

/* ---- streams: writing, sizing and placing values (ntfs_stream.cpp) ---- */

enum : uint32_t {
    NTFS_TRUNCATE_NONRESIDENT = 1, /* make a resident value non-resident first */
    NTFS_TRUNCATE_ZERO = 2,        /* zero up to the new size and raise the initialized size */
};

int64_t ntfs_stream_write(ntfs_volume *vol, uint64_t record, uint32_t type, const uint16_t *name,
                          uint32_t name_length, uint64_t offset, const void *buffer, uint64_t length);
int ntfs_stream_truncate(ntfs_volume *vol, uint64_t record, uint32_t type, const uint16_t *name,
                         uint32_t name_length, uint64_t size, uint32_t flags);
/* The same for the engine's own metadata write-back: not stopped by soft
 * read-only or the failed state. */
int64_t ntfs_stream_write_meta(ntfs_volume *vol, uint64_t record, uint32_t type, const uint16_t *name,
                               uint32_t name_length, uint64_t offset, const void *buffer, uint64_t length);
int ntfs_stream_truncate_meta(ntfs_volume *vol, uint64_t record, uint32_t type, const uint16_t *name,
                              uint32_t name_length, uint64_t size, uint32_t flags);
int ntfs_stream_create(ntfs_volume *vol, uint64_t record, uint32_t type, const uint16_t *name, uint32_t name_length);
int ntfs_stream_remove(ntfs_volume *vol, uint64_t record, uint32_t type, const uint16_t *name, uint32_t name_length);
int ntfs_stream_commit(ntfs_volume *vol, ntfs_cache_entry *rec, ntfs_attr *h);
int ntfs_make_room(ntfs_volume *vol, uint64_t record, uint32_t bytes);
int ntfs_stream_resize_resident(ntfs_volume *vol, ntfs_cache_entry *rec, ntfs_attr *h, uint32_t length);
int ntfs_stream_make_nonresident(ntfs_volume *vol, ntfs_cache_entry *rec, uint64_t record, ntfs_attr *h);
int ntfs_stream_resize_nonresident(ntfs_volume *vol, ntfs_cache_entry *rec, uint64_t record, ntfs_attr *h,
                                   uint64_t size, uint32_t flags);
/* placed: an optional record of the clusters placed (see ntfs_stream.cpp). */
int ntfs_stream_fill_holes(ntfs_volume *vol, ntfs_attr *h, uint64_t first_vcn, uint64_t end_vcn, void *placed);
int ntfs_stream_make_room_in(ntfs_volume *vol, ntfs_cache_entry *rec, uint64_t record, uint32_t bytes, const ntfs_attr *keep);
/* Grows the $MFT by 64 records (whole clusters), zeroed before the $MFT
 * claims them (the record allocator's vol->grow_mft). */
int ntfs_stream_grow_mft(ntfs_volume *vol);

/* ---- writing a volume back (ntfs_flush.cpp) --------------------------- */

/* Remembers a file whose duplicated information (times, sizes, attributes
 * in its names and their index entries) the next write-back refreshes. */
void ntfs_dup_mark(ntfs_volume *vol, uint64_t record);
int ntfs_dup_flush(ntfs_volume *vol);
/* Writes the allocator's bitmaps back (the chunks that changed). */
int ntfs_flush_bitmaps(ntfs_volume *vol);
/* Everything back to the device; pending frees released after. A failure
 * puts the volume in the failed state. */
int ntfs_flush_all(ntfs_volume *vol);
/* The end of a change: writes back once enough has gathered. */
void ntfs_op_end(ntfs_volume *vol);

/* ---- defragmentation and cluster map (ntfs_defrag.cpp) --------------- */

uint64_t ntfs_map_cell_of(const ntfs_cluster_map *map, uint64_t cluster, uint64_t *next);
void ntfs_map_account(ntfs_cluster_map *map, uint64_t *counters, uint64_t first, uint64_t count, int sign);
void ntfs_map_mark(ntfs_cluster_map *map, uint64_t first, uint64_t count, uint8_t state);
void ntfs_map_free(ntfs_cluster_map *map);
void ntfs_map_add_zone(void *builder, uint64_t first, uint64_t count);
void ntfs_bitmap_for_each_used(ntfs_volume *vol, void (*fn)(void *user, uint64_t first, uint64_t count), void *user);
int ntfs_for_each_fragment(ntfs_volume *vol, void (*fn)(void *user, uint64_t first, uint64_t count), void *user);

/* ---- namespace operations (ntfs_namei.cpp) ---------------------------- */

int ntfs_name_valid(const uint16_t *units, uint32_t count);
int ntfs_find_name_attr(const ntfs_volume *vol, const uint8_t *record, uint64_t parent, const uint16_t *name,
                        uint32_t length);
int ntfs_find_name_partner(const ntfs_volume *vol, const uint8_t *record, uint64_t parent, uint32_t offset);
int ntfs_make_file_name(ntfs_volume *vol, const uint8_t *tmpl, uint64_t parent, const uint16_t *name,
                        uint32_t length, uint8_t *out);
int ntfs_unlink_entry(ntfs_volume *vol, uint64_t parent, const uint16_t *name, uint32_t length, uint64_t record);
int ntfs_compact_listed(ntfs_volume *vol, uint64_t record, int *rewritten);

/* ---- attribute lists and extension records (ntfs_attrlist.cpp) -------- */

/* Maps the $MFT's first extent (record 0's own $DATA) while mounting, so
 * that the extension records holding the rest can be read. */
int ntfs_al_map_mft(ntfs_volume *vol);

/* Extension records one change of a file may hold at once. */
enum : uint32_t { NTFS_AL_MAX_RECORDS = 1024 };

/* Writes a non-resident handle's runlist over the file's records: split
 * into extents in extension records behind an $ATTRIBUTE_LIST (made,
 * grown or made non-resident as needed), or back into the base record
 * alone, dropping the list, when nothing else lives elsewhere. Extension
 * records left empty are freed. -28 when records or clusters run out. */
int ntfs_al_commit(ntfs_volume *vol, ntfs_cache_entry *base, uint64_t record, ntfs_attr *h);
/* Removes every extent of an attribute from a listed file's records. */
int ntfs_al_remove(ntfs_volume *vol, ntfs_cache_entry *base, uint64_t record, uint32_t type, const uint16_t *name,
                   uint32_t name_length);
/* Inserts an attribute into a listed file's base record, moving other
 * attributes out to make room, and lists it. */
int ntfs_al_insert(ntfs_volume *vol, ntfs_cache_entry *base, uint64_t record, const uint8_t *attr, uint32_t length);
/* One change of a file's attributes over its records: the attribute of
 * old_type with old_instance in record old_record goes (none when
 * old_type is 0), and attr, when given, goes into the base record, other
 * attributes moving out to make room. The file gets an attribute list when
 * it had none and needs one now. -93 when the old attribute is not listed. */
int ntfs_al_replace(ntfs_volume *vol, ntfs_cache_entry *base, uint64_t record, uint32_t old_type, uint64_t old_record,
                    uint16_t old_instance, const uint8_t *attr, uint32_t length);
/* Moves a resident attribute a listed file holds in an extension record
 * into its base record (other attributes moving out to make room), so
 * that it can change in place there; 0 when it is there already. */
int ntfs_al_bring_home(ntfs_volume *vol, ntfs_cache_entry *base, uint64_t record, uint32_t type, const uint16_t *name,
                       uint32_t name_length);
/* Frees `bytes` in a listed file's base record by moving attributes other
 * than keep's (and those that must stay) to extension records. */
int ntfs_al_make_room(ntfs_volume *vol, ntfs_cache_entry *base, uint64_t record, uint32_t bytes, const ntfs_attr *keep);
/* Whether base's attribute list names extension record `record`: 1, 0
 * (also when base cannot be read), or -12. After a cut, an extension
 * record its base no longer lists may still hold runs that the live
 * record holds too: only listed ones count. */
int ntfs_al_lists_record(ntfs_volume *vol, uint64_t base, uint64_t record);

/* ---- check and repair (ntfs_check*.cpp; their shared state: ntfs_check.h) */

int ntfs_repair(ntfs_volume *vol, ntfs_repair_report *report, int fix);

/* ---- what writes trust (ntfs_validate.cpp) ---------------------------- */

/* Bit of a volume's soft_readonly: a writable mount found the runlists or
 * the cluster bitmap unsafe to write with and writes nothing until
 * ntfs_repair_now mends it. Bit 0 is the extension's write gate. */
enum : uint32_t { NTFS_HELD_FOR_REPAIR = 2 };

struct ntfs_validation {
    int unsound;          /* a runlist writes would go through is damaged */
    char reason[160];     /* what, when unsound */
    uint64_t unmarked;    /* clusters files use that the allocator shows free */
    uint8_t *claimed;     /* the clusters the runlists claim, one bit each */
};

/* One walk over the records in use (unmarked clusters are counted when
 * the allocator is loaded). 0 or -12 / read errors of the cache; on 0 the
 * caller ends with ntfs_validation_done. */
int ntfs_validate_for_write(ntfs_volume *vol, ntfs_validation *out);
/* Counts again against the allocator's bitmap as it is now. */
void ntfs_validation_count_unmarked(const ntfs_volume *vol, ntfs_validation *check);
void ntfs_validation_done(ntfs_validation *check);
__attribute__((format(printf, 1, 2))) void ntfs_set_mount_reason(const char *format, ...);

/* ---- directories (ntfs_dir.cpp) --------------------------------------- */

struct ntfs_dir {
    ntfs_volume *vol;
    uint64_t record;
    ntfs_attr *root;
    ntfs_attr *alloc;
    uint32_t block_size;
    uint32_t vcn_shift;
};

struct ntfs_ix_entry {
    const uint8_t *entry;
    const uint8_t *key;
    uint32_t length;
    uint16_t flags;
    uint64_t subnode;
};

enum : uint16_t { NTFS_IE_SUBNODE = 1, NTFS_IE_LAST = 2 };
enum : uint32_t { NTFS_IX_MAX_DEPTH = 31 };

int ntfs_dir_open(ntfs_volume *vol, uint64_t record, ntfs_dir *out);
void ntfs_dir_close(ntfs_dir *dir);
int ntfs_ix_node_entries(const uint8_t *node, uint32_t available, const uint8_t **out_entries, uint32_t *out_length);
int ntfs_ix_entry_at(const uint8_t *entries, uint64_t length, uint32_t pos, ntfs_ix_entry *out);
int ntfs_dir_block(ntfs_dir *dir, uint64_t vcn, ntfs_cache_entry **out);
/* A sub-node's INDX block for a walk over every entry (a listing, a
 * collection), depth levels below the root: -5 past 31 levels or once
 * *visits (counted here) passes max_visits. On success the block is held
 * (ntfs_cache_put) and *entries, *length are its entries. */
int ntfs_dir_subnode(ntfs_dir *dir, uint64_t vcn, uint32_t depth, uint64_t *visits, uint64_t max_visits,
                     ntfs_cache_entry **block, const uint8_t **entries, uint32_t *length);
/* Writes one dirty index block through its directory's $INDEX_ALLOCATION
 * (the block cache's write-back of index blocks). */
int ntfs_dir_write_block(ntfs_volume *vol, ntfs_cache_entry *entry);
int ntfs_dir_lookup_ref(ntfs_volume *vol, uint64_t dir, const uint16_t *name, uint32_t name_length, uint64_t *out_ref);
int ntfs_dir_search(ntfs_dir *dir, const uint16_t *name, uint32_t name_length, uint64_t *out_ref);

/* Where a name's entry sits: in the root value or in the INDX block at vcn,
 * at byte offset `offset` of the root value or of the block. */
struct ntfs_dir_pos {
    int in_root;
    uint64_t vcn;
    uint32_t offset;
    uint64_t ref;
};
int ntfs_dir_find(ntfs_dir *dir, const uint16_t *name, uint32_t name_length, ntfs_dir_pos *out);

/* A place in a directory index met by a name search: the path to it (per
 * level below the root the INDX block's VCN, per level the entry's byte
 * position among the node's entries), the entry's byte offset in the root
 * value or the block, and its file reference. */
struct ntfs_ix_hit {
    uint64_t vcn[NTFS_IX_MAX_DEPTH + 1];
    uint32_t pos[NTFS_IX_MAX_DEPTH + 1];
    uint32_t depth; /* levels: 1 when the entry is in the root */
    uint32_t offset;
    uint64_t ref;
};

/* One search of a name through a directory index, in collation order
 * (ntfs_ix_search_name). Names equal under $UpCase may sit in the sub-nodes
 * of equal entries and in the entries after them, so those are visited
 * until an exact match turns up; with first_equal set, the first entry
 * equal under $UpCase ends the walk and counts as the exact match. */
struct ntfs_ix_search {
    ntfs_dir *dir;
    const uint16_t *name;
    uint32_t length;
    bool first_equal;
    ntfs_ix_hit exact;  /* the entry spelt as the name */
    ntfs_ix_hit folded; /* the first entry equal under $UpCase */
    ntfs_ix_hit leaf;   /* the first entry without sub-node that sorts after the name: where it would go */
    bool have_exact;
    bool have_folded;
    bool have_leaf;
    ntfs_ix_hit cur;    /* the walk's own path */
    uint64_t visits;    /* INDX blocks read so far */
};
/* Runs a search from the root's entries; root is the start of the root
 * value (what hit offsets in the root count from). */
int ntfs_ix_search_name(ntfs_ix_search *s, const uint8_t *root, const uint8_t *entries, uint32_t length);

/* ---- directory index maintenance (ntfs_index_*.cpp) ------------------- */

/* An entry a directory is expected to hold (input of ntfs_dir_reconcile). */
struct ntfs_ix_expected {
    const uint8_t *key;  /* a $FILE_NAME value */
    uint32_t key_length;
    uint64_t ref;        /* file reference, sequence number included */
};

int ntfs_dir_insert(ntfs_volume *vol, uint64_t dir, const uint8_t *key, uint64_t key_length, uint64_t ref);
int ntfs_dir_remove(ntfs_volume *vol, uint64_t dir, const uint16_t *name, uint32_t name_length);
/* A name found in a folder's index with the path to its entry kept, so
 * that it can be removed without another search: ntfs_dir_hold answers
 * the entry's file reference (-102 for a folder whose root an attribute
 * list may hold elsewhere: remove by name there); the holder then either
 * removes the entry or lets it go, and nothing else may change the folder
 * meanwhile. */
struct ntfs_dir_held;
int ntfs_dir_hold(ntfs_volume *vol, uint64_t dir, const uint16_t *name, uint32_t name_length, ntfs_dir_held **out,
                  uint64_t *ref);
uint32_t ntfs_dir_held_name(const ntfs_dir_held *held, const uint16_t **name);
int ntfs_dir_remove_held(ntfs_dir_held *held);
void ntfs_dir_let_go(ntfs_dir_held *held);
int ntfs_dir_update_dup(ntfs_volume *vol, uint64_t dir, const uint16_t *name, uint32_t name_length,
                        const uint8_t dup[56]);
/* Moves every entry into INDX blocks, leaving the root a single last entry. */
int ntfs_dir_shrink_root(ntfs_volume *vol, uint64_t dir);
/* 1 empty, 0 not, or an error. */
int ntfs_dir_is_empty(ntfs_volume *vol, uint64_t dir);
/* Compares the index with the expected entries (in collation order) and,
 * with fix, rewrites it from them when they differ. */
int ntfs_dir_reconcile(ntfs_volume *vol, uint64_t dir, const ntfs_ix_expected *expected, uint64_t count, int fix,
                       int *changed);

/* Calls fn with every entry of a directory's index (key: its $FILE_NAME
 * value; ref: the file reference), in collation order; stops at the
 * first non-zero answer and answers it. -5 when the index is damaged. */
typedef int (*ntfs_dir_entry_fn)(void *user, const uint8_t *key, uint32_t key_length, uint64_t ref);
int ntfs_dir_entries(ntfs_volume *vol, uint64_t dir, ntfs_dir_entry_fn fn, void *user);

/* INDX block layout. */
uint32_t ntfs_ix_usable(uint32_t block_size);      /* bytes of entries a block holds */
uint32_t ntfs_ix_fill_target(uint32_t block_size); /* bytes a rewrite fills a block to */
void ntfs_index_init_block(uint8_t *block, uint32_t block_size, uint64_t vcn, uint32_t index_length, uint8_t flags);

/* ---- BitLocker internals (ntfs_bde.cpp, ntfs_bde_crypto.cpp) ---------- */

enum : uint32_t {
    NTFS_BDE_BLOCK_SIZE = 65536,        /* one FVE metadata copy */
    NTFS_BDE_MAX_PROTECTORS = 16,
    NTFS_BDE_TRANSFER_SIZE = 1048576,   /* the device layer's write buffer */
    NTFS_BDE_STRETCH_ROUNDS = 1048576,
};

enum : uint16_t { /* protection types of a volume master key entry */
    NTFS_BDE_PT_CLEAR = 0x0000,
    NTFS_BDE_PT_STARTUP = 0x0200,
    NTFS_BDE_PT_RECOVERY = 0x0800,
    NTFS_BDE_PT_PASSWORD = 0x2000,
};

enum : int { /* offset classes of ntfs_bde_map_offset */
    NTFS_BDE_CLASS_ENCRYPTED = 0,  /* encrypted in place */
    NTFS_BDE_CLASS_RELOCATED = 1,  /* the first sectors, kept at the volume header offset */
    NTFS_BDE_CLASS_METADATA = 2,   /* a metadata copy or the volume header area: no volume data */
    NTFS_BDE_CLASS_PLAIN = 3,      /* beyond the encrypted part of a partly encrypted volume */
};

/* Encryption and decryption round keys of one AES key. */
struct ntfs_bde_aes {
    uint32_t rounds;  /* 10 or 14 */
    uint32_t enc[60];
    uint32_t dec[60];
};

struct ntfs_bde_cipher {
    uint32_t method;
    ntfs_bde_aes data;     /* data key */
    ntfs_bde_aes second;   /* diffuser sector key, or XTS tweak key */
    uint8_t key[NTFS_BDE_KEY_MAX];
    uint32_t key_length;
};

struct ntfs_bde_protector {
    uint16_t type;           /* NTFS_BDE_PT_* or another protection type */
    uint32_t nested;         /* offset of its nested entries in the metadata block */
    uint32_t nested_length;
};

struct ntfs_bde_meta {
    uint8_t *block;                  /* the accepted metadata copy, 64 KiB */
    uint64_t block_offsets[3];
    uint64_t header_offset;          /* where the volume's first sectors are kept */
    uint64_t header_size;
    uint64_t encrypted_size;
    uint32_t method;
    uint32_t protector_count;
    ntfs_bde_protector protectors[NTFS_BDE_MAX_PROTECTORS];
    uint32_t fvek;                   /* data offset of the encrypted full volume key entry */
    uint32_t fvek_length;
    ntfs_bde_info info;
};

struct ntfs_bde {
    ntfs_device raw;
    ntfs_bde_meta meta;
    uint32_t sector_size;
    ntfs_bde_cipher cipher;
    uint32_t unlocked;
    uint32_t writable;
    uint8_t *transfer;
    uint64_t transfer_size;
};

/* Overwrites n bytes with zeros in a way the compiler keeps. */
void ntfs_bde_wipe(void *p, size_t n);

void ntfs_bde_sha256(const void *data, uint64_t length, uint8_t out[32]);
void ntfs_bde_sha256_block(uint32_t state[8], const uint8_t block[64]);
/* 2^20 SHA-256 rounds over (last digest, initial, salt, counter). */
void ntfs_bde_stretch(const uint8_t initial[32], const uint8_t salt[16], uint8_t out[32]);

int ntfs_bde_aes_set_key(ntfs_bde_aes *aes, const uint8_t *key, uint32_t key_length);
void ntfs_bde_aes_encrypt(const ntfs_bde_aes *aes, const uint8_t in[16], uint8_t out[16]);
void ntfs_bde_aes_decrypt(const ntfs_bde_aes *aes, const uint8_t in[16], uint8_t out[16]);
/* One block with a temporary schedule; -22 unless the key has 16 or 32 bytes. */
int ntfs_bde_aes_ecb(const uint8_t *key, uint32_t key_length, int encrypt, const uint8_t in[16], uint8_t out[16]);
/* CBC in place over whole blocks. */
int ntfs_bde_aes_cbc(const uint8_t *key, uint32_t key_length, int encrypt, const uint8_t iv[16], uint8_t *buffer,
                     uint64_t length);
/* General CCM (nonce 7-13 bytes, even tag 4-16 bytes, associated data below
 * 65280 bytes); decrypt answers -10102 and zeroes out on a tag mismatch. */
int ntfs_bde_ccm_encrypt(const uint8_t *key, uint32_t key_length, const uint8_t *nonce, uint32_t nonce_length,
                         const uint8_t *aad, uint64_t aad_length, const uint8_t *in, uint64_t length, uint8_t *out,
                         uint8_t *tag, uint32_t tag_length);
int ntfs_bde_ccm_decrypt(const uint8_t *key, uint32_t key_length, const uint8_t *nonce, uint32_t nonce_length,
                         const uint8_t *aad, uint64_t aad_length, const uint8_t *in, uint64_t length, uint8_t *out,
                         const uint8_t *tag, uint32_t tag_length);
/* BitLocker's stored form: AES-256, 12-byte nonce, the 16-byte tag first,
 * then the ciphertext (length counts both). */
int ntfs_bde_aes_ccm_open(const uint8_t key[32], const uint8_t nonce[12], const uint8_t *input, uint64_t length,
                          uint8_t *out);

/* Key bytes a method needs (64, 64, 16, 32, 32, 64), 0 for an unknown one. */
uint32_t ntfs_bde_method_key_length(uint32_t method);
int ntfs_bde_key_setup(ntfs_bde_cipher *cipher, uint32_t method, const uint8_t *key, uint32_t key_length);
void ntfs_bde_cipher_wipe(ntfs_bde_cipher *cipher);
/* One sector in place; offset is the sector's physical byte offset. */
void ntfs_bde_crypt_sector(const ntfs_bde_cipher *cipher, int encrypt, uint64_t offset, uint32_t sector_size,
                           uint8_t *sector);
/* Consecutive whole sectors in place, the first at physical offset. */
void ntfs_bde_crypt_sectors(const ntfs_bde_cipher *cipher, int encrypt, uint64_t offset, uint32_t sector_size,
                            uint8_t *buffer, uint64_t length);
/* The same with a temporary cipher: -22 bad sector size, -10104 method or key. */
int ntfs_bde_sector(uint32_t method, const uint8_t *key, uint32_t key_length, int encrypt, uint64_t offset,
                    uint32_t sector_size, uint8_t *sector);
void ntfs_bde_diffuser_a(uint8_t *sector, uint32_t size, int encrypt);
void ntfs_bde_diffuser_b(uint8_t *sector, uint32_t size, int encrypt);

/* Reads any byte range of the raw partition, whatever its block size. */
int ntfs_bde_raw_read(const ntfs_device *raw, uint64_t offset, void *buffer, uint64_t length);
/* Class of a volume offset (NTFS_BDE_CLASS_*) and where it is stored. */
int ntfs_bde_map_offset(const ntfs_bde *bde, uint64_t offset, uint64_t *physical);
int ntfs_bde_transfer(ntfs_bde *bde, int write, uint64_t offset, void *buffer, uint64_t length);

int ntfs_bde_read_metadata(const ntfs_device *raw, ntfs_bde_meta *meta);
int ntfs_bde_open_vmk(ntfs_bde *bde, uint32_t protector, const uint8_t key[32]);
int ntfs_bde_unlock_stretched(ntfs_bde *bde, const uint8_t initial[32], uint16_t type);

/* ---- deleted files (ntfs_undelete.cpp) -------------------------------- */

/* What the deleted-file walk needs from a raw record: offsets of
 * attributes in the image, 0 when absent. */
struct ntfs_raw_summary {
    uint32_t directory; /* the record's directory flag */
    uint32_t list;      /* the $ATTRIBUTE_LIST */
    uint32_t data;      /* the first unnamed $DATA */
    uint32_t name;      /* the best usable $FILE_NAME (a DOS-only name only when no other) */
};

/* Where a deleted file's data lies. */
struct ntfs_deleted_extent {
    uint32_t resident;
    const uint8_t *value;  /* resident: inside the base record's image */
    uint32_t value_length;
    ntfs_runlist rl;       /* non-resident: allocated runs covering size */
    uint64_t size;
    uint64_t initialized;
    uint32_t records;      /* file records holding the data */
};

/* offset when an attribute starts there, 0 at the end, -5 when malformed. */
int ntfs_raw_attr_at(const ntfs_volume *vol, const uint8_t *record, uint32_t offset);
int ntfs_deleted_summary(const ntfs_volume *vol, const uint8_t *record, ntfs_raw_summary *out);
int ntfs_raw_rl_decode(const ntfs_volume *vol, const uint8_t *attr, ntfs_runlist *rl, uint64_t lowest_vcn);
int ntfs_deleted_check_runs(const ntfs_volume *vol, const ntfs_runlist *rl, uint64_t size);
/* bits is needed when the record has an attribute list. */
int ntfs_deleted_data(ntfs_volume *vol, uint64_t number, const uint8_t *record, const ntfs_raw_summary *sum,
                      const uint8_t *bits, uint64_t bits_length, ntfs_deleted_extent *out);
void ntfs_deleted_extent_free(ntfs_deleted_extent *ext);
/* Fills out (NTFS_DELETED_PATH_MAX bytes); answers the path state or -12. */
int ntfs_deleted_path(ntfs_volume *vol, uint64_t parent_ref, char *out);

/* ---- resize (ntfs_resize.cpp) ----------------------------------------- */

/* Copies count clusters from `from` to `to` through buffer (buffer_size
 * bytes, a multiple of the cluster size). */
int ntfs_copy_clusters(ntfs_volume *vol, uint8_t *buffer, uint64_t buffer_size, uint64_t from, uint64_t to,
                       uint64_t count);
/* Rewrites the boot sector's total sectors, $MFT and $MFTMirr clusters
 * from the volume; with backup, also writes the copy at sector
 * total_sectors (first). */
int ntfs_boot_write_size(ntfs_volume *vol, uint64_t total_sectors, int backup);
/* Makes $BadClus:$Bad describe `clusters` clusters: runs beyond are cut,
 * a missing tail becomes sparse, the bad clusters below stay listed. */
int ntfs_badclus_resize(ntfs_volume *vol, uint64_t clusters);

#endif
