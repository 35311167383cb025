/*
 * ntfs_check.h -- the working state of one check or repair run, shared by
 * its passes: the run and its problems (ntfs_check.cpp), the record walk
 * (ntfs_check_records.cpp), names and links (ntfs_check_names.cpp), the
 * bitmaps (ntfs_check_bitmaps.cpp), the folders' indexes
 * (ntfs_check_indexes.cpp), and the mirror and boot sectors
 * (ntfs_check_boot.cpp). Private to those sources.
 */
#ifndef NTFS_CHECK_H
#define NTFS_CHECK_H

#include "ntfs_internal.h"

#include <cstdlib>
#include <cstring>

namespace chk {

enum : uint8_t {
    ST_NONE = 0,
    ST_FILE = 1,
    ST_DIR = 2,
    ST_EXTENT = 3,
    ST_GONE = 4, /* an extension record found stray, until its names are dropped */
};

/* Records below this number are the system's own: never freed or counted as stray. */
constexpr uint64_t FIRST_CHECKED_RECORD = 24;
/* Records below this number must always be marked in the $MFT bitmap. */
constexpr uint64_t MARKED_SYSTEM_RECORDS = 16;
constexpr uint32_t FN_MIN_LENGTH = 68;

struct extent_entry {
    uint64_t record;
    uint64_t base;
};

struct name_entry {
    uint64_t parent;      /* record number of the folder */
    uint64_t file;        /* the base record of the file */
    uint64_t holder;      /* the record that holds this $FILE_NAME */
    uint64_t offset;      /* of the value copy in the name buffer */
    uint32_t length;      /* of the value copy: 66 + 2 x units */
    uint16_t parent_seq;  /* sequence number of the parent reference */
    uint8_t dropped;
};

struct repair_run {
    ntfs_volume *vol;
    ntfs_repair_report *report;
    int fix;
    int problem;
    uint64_t count;               /* records */
    uint8_t *state;               /* ST_* per record */
    uint16_t *seq;                /* sequence number per readable record */
    uint8_t *disk_bitmap;         /* $Bitmap as read */
    uint64_t disk_bitmap_length;
    uint8_t *disk_mft_bitmap;     /* the $MFT bitmap as read */
    uint64_t disk_mft_bitmap_length;
    uint8_t *rebuilt;             /* the cluster bitmap the records claim */
    uint64_t rebuilt_length;
    extent_entry *extents;
    uint64_t extent_count;
    uint64_t extent_capacity;
    name_entry *names;
    uint64_t name_count;
    uint64_t name_capacity;
    uint8_t *buffer;              /* the $FILE_NAME copies */
    uint64_t buffer_used;
    uint64_t buffer_capacity;
    extent_entry *bad_names;      /* file and holder of each $FILE_NAME too damaged to enter */
    uint64_t bad_name_count;
    uint64_t bad_name_capacity;
    uint64_t *unlinked;           /* base records with names and a link count of 0 */
    uint64_t unlinked_count;
    uint64_t unlinked_capacity;
    /* Counting by digest: names are not kept but summed, and the folders'
     * entries must sum the same (see check_by_digest). */
    int digest;
    int need_table;               /* something only the name table can settle */
    int need_all;                 /* ... and the table must hold every name */
    uint8_t *named;               /* per record: a name reaches the file */
    uint64_t seed;
    uint64_t name_sum[2];
    uint64_t name_total;
    uint64_t *folder_sum;         /* per record: its names' digests less its entries' */
    /* Folders whose names and index the count by digest vouched for (one
     * bit per record): the name table leaves their names out, and the
     * name phases leave their indexes alone (see check_by_digest). Null:
     * every name is kept. */
    uint8_t *sound;
    uint64_t sound_count;         /* records the bits cover */
    uint8_t *named_out;           /* per record (bits): a name left out of the table reaches the file */
    /* Records in use found unreadable (one bit each): their names leave
     * their folders, and a mending pass tells each one (notes: texts
     * back to back, each ending in a NUL). */
    uint8_t *dropped;
    uint64_t dropped_count;
    char *notes;
    uint64_t notes_used;
    uint64_t notes_capacity;
    /* Boot sectors to write when the pass ends mended: where, and what. */
    uint64_t sector_at[2];
    uint8_t *sector_data[2];
    int sectors;
};

inline bool bit_test(const uint8_t *bits, uint64_t n)
{
    return (bits[n >> 3] >> (n & 7)) & 1;
}

inline void bit_put(uint8_t *bits, uint64_t n, bool set)
{
    if (set)
        bits[n >> 3] |= static_cast<uint8_t>(1u << (n & 7));
    else
        bits[n >> 3] &= static_cast<uint8_t>(~(1u << (n & 7)));
}

inline uint8_t *name_value(const repair_run *r, const name_entry &e)
{
    return r->buffer + e.offset;
}

inline uint32_t name_units(const repair_run *r, const name_entry &e)
{
    return name_value(r, e)[NTFS_FN_NAME_LENGTH];
}

inline uint8_t name_space(const repair_run *r, const name_entry &e)
{
    return name_value(r, e)[NTFS_FN_NAMESPACE];
}

/* Room for one more item in a table that starts at `first` items and
 * doubles; false when memory runs out (the table is kept). */
template <typename T> static bool table_room(T **items, uint64_t count, uint64_t *capacity, uint64_t first)
{
    if (count < *capacity)
        return true;
    uint64_t grown_capacity = *capacity ? *capacity * 2 : first;
    auto *grown = static_cast<T *>(realloc(*items, grown_capacity * sizeof(T)));
    if (!grown)
        return false;
    *items = grown;
    *capacity = grown_capacity;
    return true;
}
enum { RUNS_RELEASE = 0, RUNS_CLAIM = 1 };

/* ---- the run and what every pass uses (ntfs_check.cpp) ---- */

/* Keeps the first problem (an NTFS_CHECK_ code and the arguments its text
 * takes); from then on every phase skips its mending. */
void ntfs_repair_problem(repair_run *r, uint32_t code, ...);
/* A sector the repair writes at its end, with the rest of its mends. */
int plan_sector(repair_run *r, uint64_t offset, const uint8_t *data);
/* The whole unnamed attribute of a record in a new buffer (8 spare zero
 * bytes behind it). A short read is -5. */
int ntfs_repair_read_attr(ntfs_volume *vol, uint64_t record, uint32_t type, uint8_t **out, uint64_t *length);
/* The MFT change time of a record's resident $STANDARD_INFORMATION; 0 when unreadable. */
uint64_t ntfs_repair_change_time(ntfs_volume *vol, uint64_t record);

/* Marks a record in use that is freed as unreadable. */
void drop_unreadable(repair_run *r, uint64_t n);
/* Keeps a note's text (its code's format with the arguments given). */
int ntfs_repair_note(repair_run *r, uint32_t code, ...);

/* ---- records (ntfs_check_records.cpp) ---- */

/* Claims (RUNS_CLAIM) or releases the runs of a non-resident attribute. */
int ntfs_repair_check_runs(repair_run *r, const uint8_t *a, int mode, uint64_t record, bool whole);
/* Phase 1, one record; phase 2, the extension records. */
int walk_record(repair_run *r, uint64_t n);
int check_extents(repair_run *r);

/* ---- names and links (ntfs_check_names.cpp) ---- */

bool fn_value_ok(const uint8_t *value, uint32_t value_length);
void name_digest(uint64_t seed, uint64_t file, const uint8_t *value, uint64_t out[2]);
bool sound_folder(const repair_run *r, uint64_t dir);
int add_name(repair_run *r, const uint8_t *value, uint32_t value_length, uint64_t file, uint64_t holder);
int restore_names(repair_run *r);
int place_nameless(repair_run *r);
int adopt_orphans(repair_run *r);
int ntfs_repair_sort_names(repair_run *r);
int settle_replaced(repair_run *r);
int settle_duplicates(repair_run *r);

/* ---- bitmaps (ntfs_check_bitmaps.cpp) ---- */

void check_mft_bitmap_length(repair_run *r);
void compare_bitmaps(repair_run *r);

/* ---- indexes (ntfs_check_indexes.cpp) ---- */

int ntfs_repair_rebuild_dirs(repair_run *r);
int check_by_digest(repair_run *r);

/* ---- mirror and boot sectors (ntfs_check_boot.cpp) ---- */

int check_boot_sector(repair_run *r);
int compare_mirror(repair_run *r);

} // namespace chk

#endif
