/*
 * ntfs.h -- public interface of the NTFS volume engine.
 *
 * The engine reads and writes NTFS volumes on a block device that its caller
 * supplies through an ntfs_device record of callbacks. It has no threads,
 * locks or input/output of its own: one caller at a time per volume.
 *
 * Results: every function that can fail answers 0 (or a non-negative count)
 * on success, else one of the negative result codes below. The numbers are
 * fixed: they are the macOS errno values negated, plus the engine's own
 * codes from -10001. Platform errno values are translated where they enter
 * (device callbacks) and where results leave to the platform.
 *
 * The header is grouped by topic: results, the device, the volume (mount,
 * state, check and repair), files and streams, text and time, folders,
 * and the volume-wide tools (format, defragmentation, resize, BitLocker,
 * deleted files).
 */
#ifndef CORVANE_NTFS_H
#define CORVANE_NTFS_H

#include <cstddef>
#include <cstdint>

/* ---- results ----------------------------------------------------------- */

enum : int {
    NTFS_OK = 0,
    NTFS_EPERM = -1,          /* a system record would change */
    NTFS_ENOENT = -2,         /* no such name or record */
    NTFS_ESRCH = -3,
    NTFS_EINTR = -4,
    NTFS_EIO = -5,            /* malformed on-disk structure, device error */
    NTFS_ENXIO = -6,
    NTFS_E2BIG = -7,
    NTFS_ENOEXEC = -8,
    NTFS_EBADF = -9,
    NTFS_ECHILD = -10,
    NTFS_EDEADLK = -11,
    NTFS_ENOMEM = -12,
    NTFS_EACCES = -13,        /* a write into the BitLocker metadata area */
    NTFS_EFAULT = -14,
    NTFS_ENOTBLK = -15,
    NTFS_EBUSY = -16,
    NTFS_EEXIST = -17,
    NTFS_EXDEV = -18,
    NTFS_ENODEV = -19,
    NTFS_ENOTDIR = -20,
    NTFS_EISDIR = -21,
    NTFS_EINVAL = -22,
    NTFS_ENFILE = -23,
    NTFS_EMFILE = -24,
    NTFS_ENOTTY = -25,
    NTFS_ETXTBSY = -26,
    NTFS_EFBIG = -27,         /* offset or size beyond the 63-bit range */
    NTFS_ENOSPC = -28,        /* see ntfs_last_nospc() for the place */
    NTFS_ESPIPE = -29,
    NTFS_EROFS = -30,
    NTFS_EMLINK = -31,
    NTFS_EPIPE = -32,
    NTFS_EDOM = -33,
    NTFS_ERANGE = -34,
    NTFS_EAGAIN = -35,
    NTFS_ENOTSUP = -45,
    NTFS_ELOOP = -62,
    NTFS_ENAMETOOLONG = -63,
    NTFS_ENOTEMPTY = -66,
    NTFS_ESTALE = -70,
    NTFS_EAUTH = -80,
    NTFS_ECANCELED = -89,     /* a progress callback asked to stop */
    NTFS_EILSEQ = -92,        /* malformed UTF-8 */
    NTFS_ENOATTR = -93,       /* no such attribute or stream */
    NTFS_EOPNOTSUPP = -102,   /* a layout the engine does not handle */

    NTFS_EDIRTY = -10001,     /* marked dirty; writable mount not forced or repaired */
    NTFS_ELOGFILE = -10002,   /* $LogFile not clean (hibernated or not shut down) */
    NTFS_EREPAIR = -10003,    /* repair failed or found damage it does not mend */

    NTFS_BDE_ENOTBDE = -10101,   /* not a BitLocker volume */
    NTFS_BDE_EKEY = -10102,      /* the key did not authenticate */
    NTFS_BDE_ENOPROT = -10103,   /* no protector of the kind tried */
    NTFS_BDE_EUNSUP = -10104,    /* unsupported BitLocker layout */
    NTFS_BDE_EDAMAGED = -10105,  /* BitLocker metadata damaged */
    NTFS_BDE_EDECRYPTED = -10106, /* fully decrypted: the volume's data are no longer encrypted */
};

/* The engine's own text for a result code (never strerror). */
const char *ntfs_strerror(int result);

/* The place ("file:line") where the engine last ran out of space, for this thread. */
const char *ntfs_last_nospc(void);

/* Progress of a long operation: (user, done, total); a nonzero answer
 * stops it with -89. */
typedef int (*ntfs_progress_fn)(void *user, uint64_t done, uint64_t total);

/* ---- the device ------------------------------------------------------- */

/*
 * The caller's device. read and write answer 0 (any non-negative value) on
 * success or a negative result code; a callback must transfer the whole
 * range or fail. The engine never asks for a range outside [0, size).
 */
struct ntfs_device {
    int (*read)(void *context, uint64_t offset, void *buffer, uint64_t length);
    int (*write)(void *context, uint64_t offset, const void *buffer, uint64_t length); /* none: read-only */
    int (*flush)(void *context);                                                      /* may be none */
    void *context;
    uint64_t size;       /* bytes */
    uint32_t block_size; /* transfer alignment; 0 or 1: none */
};

/* The volume handle: opaque to callers. */
struct ntfs_volume;

/* ---- the volume: mount, state, check and repair ----------------------- */

enum : uint32_t {
    NTFS_MOUNT_READONLY = 1,
    NTFS_MOUNT_FORCE = 2,
    NTFS_MOUNT_SHOW_SYSTEM = 4,
    NTFS_MOUNT_REPAIR = 8,
    /* writable, but nothing is written (not even the $LogFile reset or
     * the dirty mark) until ntfs_repair_now has mended the volume */
    NTFS_MOUNT_HOLD = 16,
};

enum { NTFS_LABEL_MAX = 385 }; /* UTF-8 bytes including the NUL */

struct ntfs_statfs_info {
    uint32_t sector_size;
    uint32_t cluster_size;
    uint32_t record_size;
    uint32_t index_block_size;
    uint64_t clusters;
    uint64_t free_clusters; /* pending frees count as free */
    uint64_t serial;
    uint8_t major;
    uint8_t minor;
    uint16_t volume_flags;  /* bit 0: dirty */
    char label[NTFS_LABEL_MAX];
};

/* What one check or repair walk found (and mended). */
struct ntfs_repair_report {
    int32_t ran;
    uint64_t records;
    uint64_t files;
    uint64_t directories;
    uint64_t clusters_released;
    uint64_t clusters_claimed;
    uint32_t record_bits_fixed;
    uint32_t unreadable_records;
    uint32_t stray_extents;
    uint32_t orphans_adopted;
    uint32_t duplicates_renamed;
    uint32_t directories_rebuilt;
    char problem[160];
    uint32_t names_restored;  /* damaged $FILE_NAMEs taken back from their folder's entry */
    uint32_t mirror_stale;    /* records whose $MFTMirr copy differs from the $MFT */
    uint32_t boot_backup_stale; /* 1 when the backup boot sector differs from the boot sector */
    uint32_t boot_restored;     /* 1 when the boot sector is damaged and taken back from its backup */
    uint32_t problem_code;      /* the ntfs_check_code of problem; 0 when none */
};

/*
 * What check and repair find, one code for each kind: counted findings
 * (the report's counters, mended by repair), damage repair does not mend
 * (the report's problem), and notes on what a repair gave up. The table
 * (ntfs_check_problems) is in code order; it gives what was found, what
 * repair does about it, and the text: a counter's report key, or a
 * problem's or note's text as a printf format.
 */
enum ntfs_check_code : uint32_t {
    NTFS_CHECK_NONE = 0,
    /* counted */
    NTFS_CHECK_RECORDS_READ,
    NTFS_CHECK_CLUSTERS_RELEASED,
    NTFS_CHECK_CLUSTERS_CLAIMED,
    NTFS_CHECK_RECORD_BITS,
    NTFS_CHECK_UNREADABLE_RECORDS,
    NTFS_CHECK_STRAY_EXTENTS,
    NTFS_CHECK_ORPHANS,
    NTFS_CHECK_DUPLICATES,
    NTFS_CHECK_INDEXES,
    NTFS_CHECK_BOOT_RESTORED,
    NTFS_CHECK_BOOT_BACKUP_STALE,
    NTFS_CHECK_MIRROR_STALE,
    NTFS_CHECK_NAMES_RESTORED,
    /* damage: records and their attributes */
    NTFS_CHECK_SYSTEM_RECORD_UNREADABLE,
    NTFS_CHECK_SYSTEM_RECORD_FREE,
    NTFS_CHECK_SYSTEM_RECORD_EXTENSION,
    NTFS_CHECK_SYSTEM_ATTRIBUTES_DAMAGED,
    NTFS_CHECK_SYSTEM_ATTRIBUTES_UNORDERED,
    NTFS_CHECK_MFT_ATTRIBUTE_MISSING,
    NTFS_CHECK_UNKNOWN_ATTRIBUTE_TYPE,
    NTFS_CHECK_ATTRIBUTES_DAMAGED,
    NTFS_CHECK_MALFORMED_ATTRIBUTE,
    NTFS_CHECK_STREAM_OVERCLAIMS,
    NTFS_CHECK_EXTENT_LIST_UNREADABLE,
    NTFS_CHECK_EXTENT_OUTSIDE,
    NTFS_CHECK_CLUSTER_SHARED,
    NTFS_CHECK_SYSTEM_LAST_VCN,
    NTFS_CHECK_SYSTEM_ALLOCATED_SIZE,
    NTFS_CHECK_MFTMIRR_MISPLACED,
    NTFS_CHECK_SYSTEM_DATA_FLAGS,
    NTFS_CHECK_SYSTEM_COMPRESSION_UNIT,
    NTFS_CHECK_SYSTEM_LOWEST_VCN,
    NTFS_CHECK_SYSTEM_STANDARD_INFORMATION,
    NTFS_CHECK_SYSTEM_INITIALIZED_PAST,
    NTFS_CHECK_SYSTEM_INITIALIZED_PART,
    NTFS_CHECK_SYSTEM_ENCRYPTED,
    NTFS_CHECK_ROOT_INDEX_ROOT,
    NTFS_CHECK_INDEX_ROOT_DAMAGED,
    NTFS_CHECK_SDH_MISSING,
    NTFS_CHECK_SII_MISSING,
    NTFS_CHECK_VERSION_UNKNOWN,
    NTFS_CHECK_ATTRIBUTE_LIST_DAMAGED,
    NTFS_CHECK_ATTRIBUTE_LIST_UNREADABLE,
    NTFS_CHECK_ATTRIBUTE_LIST_FOREIGN,
    NTFS_CHECK_COMPRESSION_UNREAD,
    NTFS_CHECK_COMPRESSED_DAMAGED,
    /* damage: names and links */
    NTFS_CHECK_NAME_NOT_TAKEN_BACK,
    NTFS_CHECK_NAMELESS_NO_ROOM,
    NTFS_CHECK_NAMELESS_NO_ROOT,
    NTFS_CHECK_NAME_NOT_MOVED,
    NTFS_CHECK_NAME_NOT_REMOVED,
    NTFS_CHECK_NAME_TOO_SHORT,
    NTFS_CHECK_NO_FREE_NAME,
    NTFS_CHECK_NAME_NOT_CHANGED,
    NTFS_CHECK_SAME_NAME_TWICE,
    NTFS_CHECK_SYSTEM_NAMES_SHARED,
    /* damage: bitmaps, indexes, $UpCase, the boot sector */
    NTFS_CHECK_MFT_BITMAP_SHORT,
    NTFS_CHECK_INDEX_NOT_REWRITTEN,
    NTFS_CHECK_UPCASE_SIZE,
    NTFS_CHECK_UPCASE_UNREADABLE,
    NTFS_CHECK_UPCASE_DAMAGED,
    NTFS_CHECK_BOOT_SIZE_CUT,
    NTFS_CHECK_BOOT_RESERVED,
    /* notes of a repair */
    NTFS_CHECK_NAME_DROPPED,
    NTFS_CHECK_CODES
};
enum : uint8_t { NTFS_CHECK_COUNTED = 1, NTFS_CHECK_DAMAGE = 2, NTFS_CHECK_NOTE = 3 };
struct ntfs_check_problem {
    uint32_t code;
    uint8_t kind;        /* NTFS_CHECK_COUNTED, _DAMAGE or _NOTE */
    uint8_t always;      /* a counter printed even when 0 */
    const char *found;   /* what was found */
    const char *repair;  /* what repair does about it */
    const char *text;    /* a counter's report key; a problem's or note's text (printf format) */
};
/* The row of a code; null for NTFS_CHECK_NONE and codes past the table. */
const ntfs_check_problem *ntfs_check_problem_of(uint32_t code);
/* A counter's value in a report (0 for codes that are no counter). */
uint64_t ntfs_check_count(const ntfs_repair_report *report, uint32_t code);

int ntfs_mount(const ntfs_device *dev, uint32_t flags, ntfs_volume **out);

/*
 * Keeps a byte range of the volume out of the engine's hands: its clusters
 * are never allocated, moved or released, and free-space figures count
 * them as in use (whether the bitmap marks them or not). Used for the
 * areas a BitLocker layer keeps for its own metadata. At most 8 ranges;
 * -22 beyond.
 */
int ntfs_reserve_range(ntfs_volume *vol, uint64_t offset, uint64_t length);
/* ntfs_mount with count byte ranges (at most 8) reserved as by
 * ntfs_reserve_range before the mount can allocate anything (a repair at
 * mount may): how a volume inside BitLocker is mounted. */
int ntfs_mount_reserving(const ntfs_device *dev, uint32_t flags, const uint64_t *offsets, const uint64_t *lengths,
                         int count, ntfs_volume **out);

/* Why the last writable mount on this thread refused to write (it then
 * answered -10003), or why it repaired while mounting; "" when neither. */
const char *ntfs_mount_reason(void);

/* Writes back what is pending and frees the volume (also when that fails). */
int ntfs_unmount(ntfs_volume *vol);
int ntfs_sync(ntfs_volume *vol);
int ntfs_statfs(ntfs_volume *vol, ntfs_statfs_info *out);
/* A copy of the cluster bitmap (the caller frees it) and the cluster size. */
int ntfs_bitmap_copy(ntfs_volume *vol, uint8_t **out_bitmap, uint64_t *out_length, uint32_t *out_cluster_size);
/* 1 when the volume was marked dirty as the mount found it (before a
 * writable mount marks it itself until it unmounts), else 0. */
int ntfs_found_dirty(const ntfs_volume *vol);
int ntfs_set_label(ntfs_volume *vol, const char *label);
int ntfs_is_readonly(const ntfs_volume *vol);
void ntfs_set_soft_readonly(ntfs_volume *vol, int on);

/* 1 for a sector that carries the NTFS boot signature (the "NTFS    "
 * system name and the 0x55 0xAA end mark; 512 bytes read), else 0. */
int ntfs_boot_is_signature(const uint8_t *sector);
/* 0 when the boot sector describes a volume that fits a device of
 * device_size bytes (UINT64_MAX: any size), else -22. */
int ntfs_boot_check(const uint8_t *sector, uint64_t device_size);

int ntfs_check(ntfs_volume *vol, ntfs_repair_report *out);
int ntfs_repair_now(ntfs_volume *vol, ntfs_repair_report *out);
/* Bytes written to the volume's device since it was mounted. */
uint64_t ntfs_bytes_written(const ntfs_volume *vol);
/* The report of the repair the last mount ran (ran is 0 when none did). */
void ntfs_repair_result(ntfs_volume *vol, ntfs_repair_report *out);
/* How many corrections a repair report counts (0: nothing to mend). */
uint64_t ntfs_repair_changes(const ntfs_repair_report *report);
/* Asked now and then by check, and by repair before it writes anything:
 * a nonzero answer stops them with -89, nothing changed. NULL: never. */
typedef int (*ntfs_stop_fn)(void *user);
void ntfs_set_stop(ntfs_volume *vol, ntfs_stop_fn stop, void *user);
/* Told, once a repair has written everything, what it gave up that the
 * counters do not name (NTFS_CHECK_NOTE codes, with their text). NULL:
 * nobody. */
typedef void (*ntfs_check_note_fn)(void *user, uint32_t code, const char *text);
void ntfs_set_check_notes(ntfs_volume *vol, ntfs_check_note_fn note, void *user);
/* Tells note, in order, what the repair the last mount ran gave up (the
 * notes ntfs_set_check_notes would have told); nothing when none ran. */
void ntfs_repair_result_notes(ntfs_volume *vol, ntfs_check_note_fn note, void *user);
/* 1 clean, 0 not clean, 2 empty (never used or reset), or an error. */
int ntfs_logfile_is_clean(ntfs_volume *vol);
int ntfs_logfile_reset(ntfs_volume *vol);

/* ---- files: attributes and data --------------------------------------- */

enum : uint8_t { NTFS_KIND_FILE = 1, NTFS_KIND_DIR = 2 };
enum : uint8_t {
    NTFS_STAT_COMPRESSED = 1,
    NTFS_STAT_ENCRYPTED = 2,
    NTFS_STAT_SPARSE = 4,
    NTFS_STAT_REPARSE = 8,
};

struct ntfs_stat {
    uint64_t record;
    uint16_t sequence;
    uint8_t kind;        /* NTFS_KIND_* */
    uint8_t flags;       /* NTFS_STAT_* */
    uint32_t links;
    uint32_t dos_attributes;
    uint32_t reparse_tag;
    uint64_t size;
    uint64_t allocated;  /* the compressed size for compressed or sparse data */
    int64_t creation_ns; /* nanoseconds since 1970-01-01 UTC */
    int64_t modification_ns;
    int64_t change_ns;
    int64_t access_ns;
    /* The same four times as stored: 100 ns units since 1601-01-01 UTC,
     * for the times nanoseconds since 1970 cannot hold (before 1677). */
    uint64_t ntfs_times[4];
};

int ntfs_getattr(ntfs_volume *vol, uint64_t record, ntfs_stat *out);
/* Reads the unnamed data of a file; answers the bytes read. */
int64_t ntfs_read(ntfs_volume *vol, uint64_t record, uint64_t offset, void *buffer, uint64_t length);

/* ---- names, data and named streams ------------------------------------ */

/* Times for ntfs_settimes; NTFS_TIME_KEEP leaves one unchanged. */
static constexpr int64_t NTFS_TIME_KEEP = INT64_MIN;
struct ntfs_times {
    int64_t creation_ns;
    int64_t modification_ns;
    int64_t access_ns;
};

int ntfs_create(ntfs_volume *vol, uint64_t parent, const char *name, int is_dir, uint64_t *out_record);
int ntfs_unlink(ntfs_volume *vol, uint64_t parent, const char *name);
/* As ntfs_unlink, when the name leads to `record` (-70 when it leads to
 * another file). */
int ntfs_unlink_record(ntfs_volume *vol, uint64_t parent, const char *name, uint64_t record);
int ntfs_rename(ntfs_volume *vol, uint64_t old_parent, const char *old_name, uint64_t new_parent, const char *new_name);
int ntfs_link(ntfs_volume *vol, uint64_t record, uint64_t new_parent, const char *name);
/* Writes the unnamed data of a file; answers the bytes written. */
int64_t ntfs_write(ntfs_volume *vol, uint64_t record, uint64_t offset, const void *buffer, uint64_t length);
int ntfs_truncate(ntfs_volume *vol, uint64_t record, uint64_t size);
int ntfs_settimes(ntfs_volume *vol, uint64_t record, const ntfs_times *times);
/* Only read-only, hidden, system and archive (0x27) can change. */
int ntfs_setattrs(ntfs_volume *vol, uint64_t record, uint32_t set, uint32_t clear);

typedef int (*ntfs_stream_list_fn)(void *user, const char *name, uint64_t size, uint64_t capacity);
int ntfs_stream_list(ntfs_volume *vol, uint64_t record, ntfs_stream_list_fn fn, void *user);
int64_t ntfs_stream_size(ntfs_volume *vol, uint64_t record, const char *name);
int64_t ntfs_stream_read(ntfs_volume *vol, uint64_t record, const char *name, uint64_t offset, void *buffer,
                         uint64_t length);
int ntfs_stream_set(ntfs_volume *vol, uint64_t record, const char *name, const void *data, uint64_t length);
int ntfs_stream_delete(ntfs_volume *vol, uint64_t record, const char *name);
/* Free bytes in a file's base record (0 when it has an attribute list). */
int64_t ntfs_record_room(ntfs_volume *vol, uint64_t record);

/* ---- text and time ---------------------------------------------------- */

/* Text: answer units / bytes written, or -63 (too long) / -92 (malformed). */
int ntfs_utf8_to_utf16(const char *utf8, uint16_t *out, size_t capacity);
int ntfs_utf16le_to_utf8(const uint16_t *units, size_t count, char *out, size_t capacity);
/* Collation of NTFS names through the volume's $UpCase table. */
int ntfs_name_cmp(const ntfs_volume *vol, const uint16_t *a, size_t a_len, const void *b_le, size_t b_len);

/* Times: NTFS time counts 100 ns since 1601; the engine hands out ns since 1970. */
int64_t ntfs_time_to_unix_ns(uint64_t ntfs_time);
uint64_t ntfs_time_from_unix_ns(int64_t ns);
uint64_t ntfs_time_now(void);

/* ---- format ----------------------------------------------------------- */

struct ntfs_format_options {
    const char *label;     /* UTF-8, at most 32 UTF-16 units; NULL for none */
    uint32_t cluster_size; /* bytes; 0 means 4096 */
    uint64_t serial;       /* 0 means generated */
    uint64_t format_time;  /* NTFS time stamped on the system files; 0 means now */
};

/* Writes a new, empty NTFS 3.1 volume on the whole device. */
int ntfs_format(const ntfs_device *dev, const ntfs_format_options *options);

/* ---- defragmentation and the cluster map ------------------------------ */

struct ntfs_defrag_report {
    uint64_t files_nonresident; /* files with non-resident data */
    uint64_t fragmented;
    uint64_t rewritten;
    uint64_t fragmented_left;
    uint64_t extents_before;
    uint64_t extents_after;
    uint64_t bytes_rewritten;
};

/* Cell states of a cluster map. */
enum : uint8_t {
    NTFS_CELL_FREE = 0,
    NTFS_CELL_USED = 1,
    NTFS_CELL_FRAGMENTED = 2,
    NTFS_CELL_READING = 3,
    NTFS_CELL_REWRITTEN = 4,
    NTFS_CELL_MFT = 5,
};

struct ntfs_cluster_map;
typedef void (*ntfs_map_changed_fn)(void *user, ntfs_cluster_map *map, int force);

/* A live picture of the volume's clusters: the caller fills the first four
 * fields, the engine sets the next three and owns the rest. */
struct ntfs_cluster_map {
    uint8_t *cells;
    uint32_t cell_count;
    ntfs_map_changed_fn changed;
    void *user;
    uint64_t clusters_shown;
    uint64_t cluster_count;
    uint32_t cluster_size;
    /* engine-owned */
    uint64_t *used;
    uint64_t *fragmented;
    uint8_t *marks;
    uint64_t covered;
    uint64_t *zone_starts;
    uint64_t *zone_lengths;
    uint64_t *zone_offsets;
    uint64_t zone_count;
    uint64_t zone_capacity;
    uint64_t zone_total;
};

int ntfs_defrag_file(ntfs_volume *vol, uint64_t record, int *moved);
int ntfs_defrag(ntfs_volume *vol, int analyse, ntfs_progress_fn progress, void *user, ntfs_defrag_report *out);
int ntfs_defrag_mapped(ntfs_volume *vol, int analyse, ntfs_progress_fn progress, void *user,
                       ntfs_defrag_report *out, ntfs_cluster_map *map);

/* ---- resize ----------------------------------------------------------- */

/* What one resize did, and the first reason it refused or failed. */
struct ntfs_resize_report {
    uint64_t old_clusters;
    uint64_t new_clusters;
    uint64_t clusters_moved;
    uint32_t attributes_relocated;
    char message[160];
};

/* The smallest size in bytes the volume can be shrunk to. */
int ntfs_resize_min(ntfs_volume *vol, uint64_t *out_bytes);
/*
 * Grows or shrinks a writable volume in place to new_size bytes (the
 * device must already hold that many); shrinking first moves everything
 * at or beyond the new end into free space below it. The volume must
 * check clean before, and checks again after. Answers 0; -22 impossible
 * size; -30 not writable; -102 a volume under a BitLocker layer; -10003
 * not consistent; -28 no room; -89 stopped by progress. Every refusal
 * leaves its reason in report->message.
 */
int ntfs_resize(ntfs_volume *vol, uint64_t new_size, ntfs_progress_fn progress, void *user,
                ntfs_resize_report *report);

/* ---- folders: lookup and listing -------------------------------------- */

enum : uint64_t { NTFS_ROOT_RECORD = 5 };
enum { NTFS_NAME_BUFFER = 766 }; /* UTF-8 bytes of the longest name, NUL included */

struct ntfs_dirent {
    uint64_t record;
    const char *name;      /* UTF-8 */
    uint64_t name_length;  /* bytes */
    uint8_t kind;          /* NTFS_KIND_* */
    uint8_t name_space;    /* 0 POSIX, 1 Win32, 2 DOS, 3 Win32 and DOS */
    uint32_t attributes;
    uint64_t size;
    int64_t modification_ns;
    uint64_t position;     /* this entry's position */
    uint64_t next;         /* position to resume after it */
};

typedef int (*ntfs_readdir_fn)(void *user, const ntfs_dirent *entry, char *name_buffer, uint64_t capacity);

int ntfs_lookup(ntfs_volume *vol, uint64_t dir, const char *name, uint64_t *out_record);
int ntfs_path_lookup(ntfs_volume *vol, const char *path, uint64_t *out_record);
int ntfs_get_parent(ntfs_volume *vol, uint64_t record, uint64_t *out_parent);
int ntfs_readdir(ntfs_volume *vol, uint64_t dir, uint64_t start, ntfs_readdir_fn fn, void *user);

/*
 * Where a listing stopped: the position it resumes at and the key of the
 * last entry walked. ntfs_readdir_resume at cursor->next continues right
 * after that key, found again by one descent from the root, so a folder
 * listed in batches costs one walk in all, and names added or removed in
 * between neither repeat nor hide the names that stayed. Any other start
 * walks from the beginning as ntfs_readdir does. The cursor is rewritten
 * by every call; zero it to start afresh.
 */
struct ntfs_dir_cursor {
    uint64_t dir;          /* the folder it belongs to; 0 while unused */
    uint64_t next;         /* the position it resumes at */
    uint64_t ref;          /* the last entry walked: its file reference */
    uint32_t equal_before; /* entries equal to it under $UpCase walked just before it */
    uint32_t name_length;  /* its name in UTF-16 units; 0 when nothing was walked */
    uint16_t name[255];    /* as stored (little-endian units) */
};

int ntfs_readdir_resume(ntfs_volume *vol, uint64_t dir, uint64_t start, ntfs_dir_cursor *cursor, ntfs_readdir_fn fn,
                        void *user);

/* ---- BitLocker -------------------------------------------------------- */

/*
 * An NTFS volume inside a BitLocker partition (Windows 7 and later, also
 * the FAT-hosted layout of removable drives). Open the raw partition, unlock
 * the handle with one of the four unlock calls, then mount the ntfs_device
 * that ntfs_bde_device makes. Keys live only inside the handle and are wiped
 * when it closes; nothing here logs or stores them. Besides -5, -12 and -22
 * the calls answer the NTFS_BDE_E* codes above.
 */

enum : uint32_t { /* encryption methods */
    NTFS_BDE_AES128_DIFFUSER = 0x8000, /* AES-CBC 128 with the Elephant diffuser */
    NTFS_BDE_AES256_DIFFUSER = 0x8001, /* AES-CBC 256 with the Elephant diffuser */
    NTFS_BDE_AES128_CBC = 0x8002,
    NTFS_BDE_AES256_CBC = 0x8003,
    NTFS_BDE_XTS128 = 0x8004,          /* XTS-AES 128 */
    NTFS_BDE_XTS256 = 0x8005,          /* XTS-AES 256 */
};

enum : uint32_t { /* protector bits of ntfs_bde_info */
    NTFS_BDE_PROT_PASSWORD = 1,
    NTFS_BDE_PROT_RECOVERY = 2,  /* 48-digit recovery password */
    NTFS_BDE_PROT_CLEAR = 4,     /* clear key: protection suspended */
    NTFS_BDE_PROT_TPM = 8,
    NTFS_BDE_PROT_STARTUP = 16,  /* startup key */
};

enum {
    NTFS_BDE_DESCRIPTION_MAX = 128,           /* UTF-8 bytes, NUL included */
    NTFS_BDE_KEY_MAX = 64,                    /* longest volume key */
    NTFS_BDE_BLOB_MAX = NTFS_BDE_KEY_MAX + 4, /* longest exported key blob */
};

struct ntfs_bde_info {
    uint32_t protectors;       /* NTFS_BDE_PROT_* */
    uint32_t method;           /* NTFS_BDE_AES128_DIFFUSER ... NTFS_BDE_XTS256 */
    uint32_t sector_size;      /* 512 or 4096 */
    uint64_t volume_size;      /* the partition's size in bytes */
    uint32_t partly_encrypted; /* 1: the encrypted part ends more than 1 MiB before the partition */
    char description[NTFS_BDE_DESCRIPTION_MAX];
    uint8_t guid[16];          /* volume GUID as stored (first three fields little-endian) */
};

/*
 * The exported volume key, the session key handed from the tool to the
 * extension, byte for byte: method (u16 little-endian), key length, a zero
 * byte, then the key (64 bytes for the diffuser and XTS-256 methods, 16 for
 * AES-CBC 128, 32 for AES-CBC 256 and XTS-128). Its length is key length + 4.
 */
struct ntfs_bde_key_blob {
    uint16_t method;
    uint8_t key_length;
    uint8_t zero;
    uint8_t key[NTFS_BDE_KEY_MAX];
};

/* An open BitLocker partition: opaque to callers. */
struct ntfs_bde;

/* 1 for a BitLocker first sector (512 bytes), else 0. */
int ntfs_bde_is_signature(const uint8_t *sector);
/* Fills out with what the metadata says (zeroed first; the volume size and,
 * once the first sector reads, the sector size are always filled). */
int ntfs_bde_probe(const ntfs_device *raw, ntfs_bde_info *out);
/* A locked handle on the raw partition; the device's context must outlive it. */
int ntfs_bde_open(const ntfs_device *raw, ntfs_bde **out);
int ntfs_bde_info_of(const ntfs_bde *bde, ntfs_bde_info *out);
int ntfs_bde_is_unlocked(const ntfs_bde *bde);
/* The volume byte ranges the layer keeps for itself (metadata copies and
 * the relocated first sectors): answers how many (up to 4). A volume
 * mounted through the layer keeps them out of the engine's hands with
 * ntfs_mount_reserving. */
int ntfs_bde_metadata_ranges(const ntfs_bde *bde, uint64_t offsets[4], uint64_t lengths[4]);
/* Unlocks: 0, or -10102 wrong secret, -10103 no such protector, -10104,
 * -10105, -22 malformed input. A handle already unlocked answers 0. */
int ntfs_bde_unlock_password(ntfs_bde *bde, const char *password);
int ntfs_bde_unlock_recovery(ntfs_bde *bde, const char *recovery_password);
int ntfs_bde_unlock_clear(ntfs_bde *bde);
/* With an exported key blob; -10102 when it does not fit this volume. */
int ntfs_bde_unlock_key(ntfs_bde *bde, const void *blob, size_t length);
/* The 48-digit recovery password as its 16 key bytes; 0 or -22. */
int ntfs_bde_recovery_to_bytes(const char *text, uint8_t out[16]);
/* Writes the key blob; *length is the buffer's size in, the blob's out. */
int ntfs_bde_export_key(const ntfs_bde *bde, void *out, size_t *length);
/* The decrypted volume as a device for ntfs_mount (valid until close).
 * Writable only when allow_write is set, the raw device can write and the
 * volume is fully encrypted. */
int ntfs_bde_device(ntfs_bde *bde, int allow_write, ntfs_device *out);
/* Wipes every key and buffer and frees the handle; after ntfs_unmount. */
void ntfs_bde_close(ntfs_bde *bde);

/* ---- deleted files ---------------------------------------------------- */

/*
 * Files whose records are no longer in use but still describe a name and
 * data. The scan and the copy read the volume only (read-only or writable
 * mount) and never change it.
 */

enum : uint32_t { /* ntfs_deleted.state */
    NTFS_DELETED_INTACT = 0,      /* none of its clusters is in use (resident data too) */
    NTFS_DELETED_PARTLY = 1,      /* some are in use again */
    NTFS_DELETED_OVERWRITTEN = 2, /* all are in use again */
};
enum : uint32_t { /* ntfs_deleted.path_state */
    NTFS_DELETED_PATH_UNKNOWN = 0,
    NTFS_DELETED_PATH_KNOWN = 1,
    NTFS_DELETED_PATH_VIA_DELETED = 2, /* known, through a deleted folder */
};
enum { NTFS_DELETED_PATH_MAX = 2048 };

/* One deleted file; the same record is reused for every callback. */
struct ntfs_deleted {
    uint64_t record;
    uint64_t parent;          /* the folder's record number */
    uint64_t size;            /* bytes of data */
    uint64_t clusters;        /* clusters of the data (0 when resident) */
    uint64_t clusters_in_use; /* of them, marked in use now */
    int64_t modification_ns;  /* from the file name, ns since 1970 */
    uint32_t state;           /* NTFS_DELETED_INTACT ... */
    char name[NTFS_NAME_BUFFER];          /* UTF-8; untrusted text */
    char path[NTFS_DELETED_PATH_MAX];     /* folder path, "/" for the root, "" when unknown */
    uint32_t path_state;      /* NTFS_DELETED_PATH_* */
    uint32_t records;         /* file records holding the data (1: the base alone) */
};

/* Answers 0 to go on; anything else ends the scan with -89. */
typedef int (*ntfs_deleted_fn)(void *user, const ntfs_deleted *file);
/* Takes the next bytes of a copied-out file; a nonzero answer ends the copy
 * and is returned as it is. */
typedef int (*ntfs_deleted_write_fn)(void *user, const void *buffer, uint64_t length);

int ntfs_deleted_scan(ntfs_volume *vol, ntfs_deleted_fn fn, void *user, ntfs_progress_fn progress,
                      void *progress_user);
/* -22 bad record number, -17 the record is in use again (or its extension
 * records are), -102 not a plain deleted file (extension record, folder,
 * compressed, encrypted or sparse data), -2 no data (or its attribute
 * list's clusters were reused), -5 damaged, -89 stopped by progress. */
int ntfs_deleted_read(ntfs_volume *vol, uint64_t record, ntfs_deleted_write_fn write, void *user,
                      ntfs_progress_fn progress, void *progress_user);

/* ---- folder index statistics ------------------------------------------ */

/* Process-wide counts of how directory indexes were changed. */
struct ntfs_ix_stats {
    uint64_t splits;       /* INDX blocks split in place */
    uint64_t rewrites;     /* whole indexes rewritten */
    uint64_t collapses;    /* emptied leaves dropped */
    uint64_t replacements; /* removed entries replaced by their predecessor */
};

void ntfs_ix_stats_get(ntfs_ix_stats *out);

#endif
