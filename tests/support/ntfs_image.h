/*
 * ntfs_image.h -- NTFS images made and read by independent tools (mkntfs,
 * the ntfs-3g FUSE mount, ntfscp, ntfsls, ntfsinfo, ntfscat), for tests
 * that check the engine against a volume it did not write.
 */
#ifndef CORVANE_TEST_NTFS_IMAGE_H
#define CORVANE_TEST_NTFS_IMAGE_H

#include <cstdint>
#include <string>
#include <vector>

struct MkntfsOptions {
    uint64_t size = 64ull << 20;  /* bytes */
    uint32_t sector_size = 512;   /* 512 to 4096; mkntfs makes records of max(1024, sector size) */
    uint32_t cluster_size = 4096;
    std::string label;
    bool fixed_time = true;       /* mkntfs -T: repeatable images */
};

/* True when the ntfs-3g tools are installed (mkntfs, ntfsls ...). */
bool have_ntfs_tools();
/* True when FUSE mounts work here (ntfs-3g can mount an image). */
bool have_fuse();

/* Makes a fresh sparse image with mkntfs. */
bool make_ntfs_image(const std::string &path, const MkntfsOptions &options);

/* An ntfs-3g FUSE mount of an image, unmounted by the destructor (or unmount()). */
class NtfsMount {
public:
    NtfsMount(const std::string &image, const std::string &mountpoint, const std::string &options = "");
    ~NtfsMount();
    NtfsMount(const NtfsMount &) = delete;
    NtfsMount &operator=(const NtfsMount &) = delete;
    bool ok() const { return ok_; }
    const std::string &path() const { return mountpoint_; }
    bool unmount();

private:
    std::string mountpoint_;
    bool ok_ = false;
};

/* Fills a mounted volume with a varied tree: nested folders, small and large
 * files, long and non-Latin names, hard links, named streams, sparse files,
 * compressed files and a folder big enough to need INDX blocks. Answers
 * false when any step fails. The seed makes the contents repeatable. */
bool fill_varied_tree(const std::string &mountpoint, uint32_t seed);

/* Runs a shell command; answers its exit status and, when wanted, its
 * standard output. */
int run_command(const std::string &command, std::string *output = nullptr);

/* Single quotes a string for the shell. */
std::string shell_quote(const std::string &s);

#endif
