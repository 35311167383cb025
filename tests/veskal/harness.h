/*
 * harness.h -- running veskal from the tests, in process and as the built
 * program, and the images the tests share.
 */
#ifndef CORVANE_TEST_VESKAL_HARNESS_H
#define CORVANE_TEST_VESKAL_HARNESS_H

#include <cstdint>
#include <string>
#include <vector>

struct ToolResult {
    int code = -1;
    std::string out;
    std::string err;
};

/* veskal_run with these arguments (the program name is added), standard
 * output and error captured. */
ToolResult run_tool(const std::vector<std::string> &args);

/* The built program, as a child process; extra_env ("NAME=value ...")
 * goes in front of it on the shell line. */
ToolResult run_binary(const std::vector<std::string> &args, const std::string &extra_env = "");
/* The built program's path. */
std::string veskal_binary();

/* The whole usage text, as the tool prints it. */
std::string usage_text();

/* The lines of a text (without their newlines; a last unterminated piece counts). */
std::vector<std::string> lines_of(const std::string &text);

std::string read_file(const std::string &path);
/* A digest of a whole file, to see that nothing wrote to it. */
std::string file_digest(const std::string &path);

/* Copies the bytes of src into dest at offset (dest grows as needed; zero
 * blocks are skipped, so dest stays sparse). */
bool copy_into(const std::string &src, const std::string &dest, uint64_t offset);
/* Writes bytes at offset of path (the file is created when missing). */
bool write_at(const std::string &path, uint64_t offset, const void *bytes, size_t length);

/* Writes data as the whole file at path; false when it could not. */
bool put_file(const std::string &path, const std::string &data);
/* True when something (a link too) is at path. */
bool exists(const std::string &path);

/* Repeatable bytes that do not repeat within a file. */
std::string pattern_bytes(size_t n, uint64_t seed);
/* Repeatable bytes from a Mersenne twister seeded with seed. */
std::string random_bytes(size_t n, uint32_t seed);

/* Little-endian loads from and stores into a buffer. */
uint16_t le16(const uint8_t *p);
uint32_t le32(const uint8_t *p);
uint64_t le64(const uint8_t *p);
void put_le32(uint8_t *p, uint32_t v);
void put_le64(uint8_t *p, uint64_t v);

/* A whole disk at path: an MBR whose partition 1 (type 0x07) starts at
 * 1 MiB and is sectors long (0 leaves the length blank), and volume copied
 * there. */
bool write_mbr_disk(const std::string &path, const std::string &volume, uint32_t sectors);

/* A loop device over an image (losetup options such as "-P"), detached by
 * the destructor; ok() is false, with the reason in why(), where loop
 * devices cannot be had (not root, no loop-control, no losetup). */
class LoopDevice {
public:
    explicit LoopDevice(const std::string &image, const std::string &options = "");
    ~LoopDevice();
    LoopDevice(const LoopDevice &) = delete;
    LoopDevice &operator=(const LoopDevice &) = delete;
    bool ok() const { return !path_.empty(); }
    const std::string &path() const { return path_; }
    const std::string &why() const { return why_; }

private:
    std::string path_;
    std::string why_;
};

#define NEED_LOOP(loop)                   \
    do {                                  \
        if (!(loop).ok())                 \
            GTEST_SKIP() << (loop).why(); \
    } while (0)

/* ---- shared images, made once per test program ------------------------- */

/* A 64 MiB mkntfs volume filled with fill_varied_tree, or "" (with the
 * reason in *why) when the ntfs-3g tools or FUSE are missing. With them
 * here, a volume that could not be made fails the calling test. */
std::string varied_volume(std::string *why);

/* A small bare mkntfs volume with /hello.txt ("hello veskal\n"), labelled
 * label, made with ntfscp (no FUSE needed); "" when the tools are missing
 * (with them here, a volume that could not be made fails the calling test). */
std::string small_volume(const std::string &label, uint32_t sector_size = 512);

/* A Windows-made whole-disk fixture ("ntfs/ntfs-ptrn.raw.gz" ...), unpacked
 * once; "" when the fixtures are not here. */
std::string fixture_disk(const std::string &relative);

/* The NTFS partition of a fixture cut out as a bare volume, once; "" when
 * not available. */
std::string fixture_volume(const std::string &relative);

#endif
