/*
 * ntfs_image.h -- NTFS images made and read by independent tools (mkntfs,
 * the ntfs-3g FUSE mount, ntfscp, ntfsls, ntfsinfo, ntfscat), for tests
 * that check the engine against a volume it did not write.
 *
 * The tools are found on PATH or in /usr/sbin and /sbin; the listing and
 * reading oracles pass -f, so they also read volumes marked dirty. Every
 * helper answers false (and prints the tool's complaint on stderr) when a
 * tool fails; none throws.
 */
#ifndef CORVANE_TEST_NTFS_IMAGE_H
#define CORVANE_TEST_NTFS_IMAGE_H

#include <cstdint>
#include <sys/types.h>
#include <string>
#include <utility>
#include <vector>

/*
 * What mkntfs (ntfs-3g 2022.10.3) makes, checked with ntfsinfo -m:
 *
 *   sector size   record size   index block size
 *   256, 512      1024          4096
 *   1024          1024          4096
 *   2048          2048          4096
 *   4096          4096          4096
 *
 * whatever the cluster size (512 to 64 KiB; never below the sector size).
 * Update sequences always protect 512-byte strides. mkntfs has no record
 * size option: a record_size above that table (2048 or 4096 on smaller
 * sectors, as Windows' large-record format makes) is obtained by formatting
 * with the record size as sector size and then rewriting the sector size
 * and sector counts of both boot sectors; it needs a cluster size of at
 * least the record size. The ntfs-3g tools accept such volumes.
 *
 * Compression (the folder flag used by fill_varied_tree) only takes effect
 * with clusters of 4 KiB or less; the ntfs-3g mount silently writes plain
 * data on larger clusters.
 */
struct MkntfsOptions {
    uint64_t size = 64ull << 20;  /* bytes */
    uint32_t sector_size = 512;   /* 256 to 4096 */
    uint32_t cluster_size = 4096;
    uint32_t record_size = 0;     /* 0: mkntfs's choice, max(1024, sector size) */
    std::string label;
    bool fixed_time = true;       /* mkntfs -T: repeatable images (byte for byte) */
};

/* True when the ntfs-3g tools are installed (mkntfs, ntfsls ...). */
bool have_ntfs_tools();
/* True when FUSE mounts work here: /dev/fuse is usable and a trial ntfs-3g
 * mount of a small image succeeds and unmounts cleanly. Tried once per process. */
bool have_fuse();

/* True when something is mounted on the path (as /proc/self/mountinfo shows it). */
bool is_mounted(const std::string &mountpoint);

/* Unmounts a FUSE mount. The kernel answers busy while anything looks at
 * the mount, and anything on the machine may (a statfs of every mount, a
 * scan): retried for about five seconds, then detached lazily. True when
 * it was unmounted in time rather than detached. */
bool unmount_fuse(const std::string &mountpoint);

/* Waits up to limit_ms for a child to exit, then stops it (SIGTERM, five
 * seconds, SIGKILL). True when it exited by itself in time; *status gets
 * its wait status either way. */
bool wait_child(pid_t pid, int limit_ms, int *status);

/* Makes a fresh sparse image with mkntfs (any old file at path is replaced). */
bool make_ntfs_image(const std::string &path, const MkntfsOptions &options);
/* A 24 MiB mkntfs volume "FRAG" at `path` with "/frag.bin" (1.5 MiB) in many
 * pieces: written 64 KiB at a time in turn with "/other.bin", which is then
 * removed. Its bytes in *content when asked. False when it could not be made. */
bool make_fragmented_volume(const std::string &path, std::string *content = nullptr);

/*
 * An ntfs-3g FUSE mount of an image, unmounted by the destructor (or
 * unmount()). The mountpoint is made when missing. ntfs-3g runs in the
 * foreground as our child, so unmount() returns only once it has written
 * the volume back and exited: the image is then clean and complete, ready
 * for the engine or the other tools.
 */
class NtfsMount {
public:
    NtfsMount(const std::string &image, const std::string &mountpoint, const std::string &options = "");
    ~NtfsMount();
    NtfsMount(const NtfsMount &) = delete;
    NtfsMount &operator=(const NtfsMount &) = delete;
    bool ok() const { return ok_; }
    const std::string &path() const { return mountpoint_; }
    /* True when the mount is gone and ntfs-3g exited cleanly. Even when it
     * answers false, nothing stays mounted and no ntfs-3g stays running. */
    bool unmount();

private:
    std::string mountpoint_;
    std::string canonical_;  /* as /proc/self/mountinfo shows it */
    int pid_ = -1;           /* the ntfs-3g process */
    bool ok_ = false;
};

/*
 * Fills a mounted volume with a varied tree. Answers false when any step
 * fails. The seed makes the contents repeatable (times and record numbers
 * are whatever ntfs-3g picks). "random" below means pseudo-random bytes
 * drawn from the seed and the file's path; "text" means compressible lines.
 *
 *   /deep/level01/.../level10/leaf.txt          11 folders deep, "leaf\n"
 *   /many/file_0000.txt .. file_0349.txt        350 names: INDX blocks; "many N\n"
 *   /small/one.txt, r100.bin, r600.bin          1, 100, 600 bytes: resident
 *   /data/multi.bin, exact.bin, large.bin       20123, 65536, 1 MiB + 7 random bytes
 *   /names/                                     255 UTF-16 units of ASCII ("L" x 255),
 *                                               of Greek ("λ" x 255), 253 "e" + U+1F600
 *                                               (a surrogate pair ending a 255-unit name),
 *                                               "日本語のファイル.txt", "Ελληνικά.txt",
 *                                               "café déjà vu.txt" (NFC), "smile 😀.txt",
 *                                               folder "Каталог 目录" holding "файл.txt";
 *                                               each file holds its own name and "\n"
 *   /links/target.txt                           3000 random bytes, 3 names: also
 *                                               /links/same_dir_link.txt and
 *                                               /links/sub/other_dir_link.txt
 *   /streams/host.txt                           "host\n" plus named streams "small"
 *                                               (20 bytes), "big" (20000 random bytes,
 *                                               non-resident), "Ωmega" ("omega\n"),
 *                                               "empty" (0 bytes)
 *   /sparse/ (each file carries the sparse flag)
 *   /sparse/hole_only.bin                       8 MiB, no data at all
 *   /sparse/holes.bin                           8 MiB: 64 KiB random at 0 and at 3 MiB,
 *                                               100 random bytes ending at 8 MiB
 *   /sparse/tail_hole.bin                       4096 random bytes, then extended to 2 MiB
 *   /compressed/ (folder with the compression flag; with clusters <= 4 KiB,
 *                 every file made in it is compressed)
 *       text.txt    300 KiB text               random.bin  200 KiB random
 *       mixed.bin   256 KiB in 64 KiB parts: text, random, zeros, text
 *       odd.txt     70013 bytes text (a partial last compression unit)
 *       small.txt   1000 bytes text (flagged compressed, data resident)
 *       sparse.bin  1 MiB, 20000 bytes text at 512 KiB
 *   /empty_file (0 bytes), /empty_dir/
 *   /attrlist/base.bin                          5000 random bytes, 16 more names
 *                                               link_00_LLL...L .. link_15_... (100 units
 *                                               each) and named streams s0..s7 (100
 *                                               bytes each): its record overflows into
 *                                               extension records with an attribute
 *                                               list, with 1024- to 4096-byte records
 *
 * About 4 MiB of data; takes well under a second on a 64 MiB image.
 */
bool fill_varied_tree(const std::string &mountpoint, uint32_t seed);

/* Makes an mkntfs image at path and fills it with fill_varied_tree(seed)
 * through the ntfs-3g mount (at path + ".mnt"): "" when done, else why it
 * could not (the tools or FUSE missing, or a step that failed). */
std::string make_varied_image(const std::string &path, const MkntfsOptions &options, uint32_t seed);

/* ---- oracles: what the ntfs-3g tools read in an image ------------------ */

struct OracleEntry {
    uint64_t record;
    bool dir;
    uint64_t size;     /* of the unnamed data; 0 for folders */
    std::string path;  /* "/a/b.txt", UTF-8, no trailing slash */
};

/*
 * Every name of the volume, recursively, in the order ntfsls lists them
 * (per folder, in collation order, a folder's listing after its parent's).
 * A file with several hard links appears once per name; DOS (8.3) names
 * and "." / ".." are left out; the root itself is not listed. system_files
 * adds the metafiles ($MFT ... and /$Extend/...). From `ntfsls -f -R -l -i
 * -F -a [-s]`.
 */
bool oracle_list(const std::string &image, std::vector<OracleEntry> *out, bool system_files = false);

/* The unnamed data of a file (or the named stream `stream`), from ntfscat. */
bool oracle_cat(const std::string &image, const std::string &path, std::string *data,
                const std::string &stream = "");

/*
 * The attributes of one file record, in the order ntfsinfo -i dumps them
 * (attribute-list order when the file has one, so attributes held in
 * extension records are included): each attribute's type code and name
 * ("" when unnamed, "$I30" for folder indexes). When records is given, it
 * receives the record each attribute lives in. False when the record is
 * not in use or cannot be read.
 */
bool oracle_record_attrs(const std::string &image, uint64_t record,
                         std::vector<std::pair<uint32_t, std::string>> *types_and_names,
                         std::vector<uint64_t> *records = nullptr);

/* One row of `ntfsundelete -s`, read with TZ=UTC. */
struct UndeleteRow {
    uint64_t record;
    std::string flags;
    int percent;
    int64_t minute; /* minutes since 1970, UTC */
    uint64_t size;
    std::string name;
};

/* ntfsundelete's scan of an image, row by row; false when the tool is
 * missing or printed no listing. */
bool ntfsundelete_scan(const std::string &image, std::vector<UndeleteRow> *rows);

/* ---- shell ------------------------------------------------------------- */

/* Runs a shell command; answers its exit status (-1 when it could not run or
 * was killed) and, when wanted, its standard output. */
int run_command(const std::string &command, std::string *output = nullptr);

/* Single quotes a string for the shell. */
std::string shell_quote(const std::string &s);

/* The full path of an installed tool (PATH, then /usr/sbin and /sbin), or "". */
std::string find_tool(const std::string &name);

#endif
