/*
 * fixtures.cpp -- finding, unpacking and slicing the Windows-made images.
 *
 * Unpacking streams `gzip -dc` into the destination and leaves every
 * all-zero 64 KiB block as a hole, so a 1 GiB disk image that is mostly
 * empty costs little room in the temporary folder.
 */
#include "fixtures.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// Serves both as the read size and as the unit in which zeros are looked for, so a run of zeros
// shorter than a chunk is written out like other data.
const size_t kChunk = 64 * 1024;

bool is_dir(const std::string &path)
{
    struct stat st;
    return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool all_zero(const uint8_t *p, size_t n)
{
    // Comparing the block with itself shifted by one byte shows that each byte equals the next,
    // and the first is known to be 0. For {0, 0, 5} it compares {0, 0} with {0, 5} and fails. The
    // length is tested first because p[0] must not be read when n is 0.
    return n == 0 || (p[0] == 0 && memcmp(p, p + 1, n - 1) == 0);
}

bool write_all_at(int fd, const uint8_t *p, size_t length, uint64_t offset)
{
    while (length > 0) {
        ssize_t n = pwrite(fd, p, length, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR)
            continue;
        // A result of 0 counts as failure too, since retrying without progress could loop forever.
        if (n <= 0)
            return false;
        p += n;
        offset += static_cast<uint64_t>(n);
        length -= static_cast<size_t>(n);
    }
    return true;
}

/* Writes one chunk at offset unless it is all zeros (then it stays a hole). */
bool put_sparse(int fd, const uint8_t *p, size_t length, uint64_t offset)
{
    return all_zero(p, length) || write_all_at(fd, p, length, offset);
}

std::string shell_quoted(const std::string &s)
{
    // Inside single quotes the shell takes everything literally except the quote itself, which is
    // closed, escaped and reopened: it's becomes 'it'\''s'.
    std::string q = "'";
    for (char c : s) {
        if (c == '\'')
            q += "'\\''";
        else
            q += c;
    }
    return q + "'";
}

} // namespace

std::string fixtures_dir()
{
    const char *env = std::getenv("CORVANE_FIXTURES");
    // A variable that is set but empty counts as unset. One that names a missing folder gives "",
    // with no fallback to the default folder.
    std::string dir = env && *env ? std::string(env) : std::string(CORVANE_SOURCE_DIR "/../shared/fixtures");
    return is_dir(dir) ? dir : std::string();
}

bool unpack_fixture(const std::string &relative, const std::string &dest)
{
    std::string dir = fixtures_dir();
    if (dir.empty())
        return false;
    std::string source = dir + "/" + relative;
    // Tested before dest is opened, so a missing fixture leaves an existing dest as it was.
    if (access(source.c_str(), R_OK) != 0)
        return false;

    int fd = open(dest.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    FILE *in = popen(("gzip -dc " + shell_quoted(source)).c_str(), "r");
    if (!in) {
        close(fd);
        return false;
    }
    std::vector<uint8_t> buf(kChunk);
    uint64_t at = 0;
    bool ok = true;
    for (;;) {
        size_t n = fread(buf.data(), 1, kChunk, in);
        if (n == 0)
            break;
        // After a failed write the loop goes on reading without writing, so gzip can run to its
        // end instead of dying on a closed pipe.
        ok = ok && put_sparse(fd, buf.data(), n, at);
        at += n;
    }
    int status = pclose(in);
    // A damaged archive may yield data before gzip notices, so its exit status decides whether the
    // bytes count.
    ok = ok && status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    // Skipped zeros at the end do not lengthen the file. With 128 KiB whose second half is zero,
    // only 65536 bytes are written and this sets the length to 131072.
    ok = ok && ftruncate(fd, static_cast<off_t>(at)) == 0;
    ok = close(fd) == 0 && ok;
    if (!ok)
        unlink(dest.c_str());
    return ok;
}

bool mbr_partition(const std::string &image, int index, PartitionExtent *out)
{
    if (index < 0 || index > 3)
        return false;
    int fd = open(image.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    uint8_t sector[512];
    ssize_t n = pread(fd, sector, sizeof sector, 0);
    close(fd);
    if (n != static_cast<ssize_t>(sizeof sector) || sector[510] != 0x55 || sector[511] != 0xAA)
        return false;
    /* A volume boot sector (NTFS, BitLocker) carries the same signature, and
     * boot code where the table would be: not a partitioned disk. */
    if (memcmp(sector + 3, "NTFS    ", 8) == 0 || memcmp(sector + 3, "-FVE-FS-", 8) == 0)
        return false;
    // The status bytes of all four entries are checked, not just the wanted one, because boot code
    // in this place would rarely hold 0x00 or 0x80 four times.
    for (int i = 0; i < 4; i++) {
        uint8_t status = sector[446 + 16 * i];
        if (status != 0x00 && status != 0x80)
            return false;
    }
    const uint8_t *e = sector + 446 + 16 * index;
    // The top byte is widened to unsigned before the shift, since a value of 0x80 or more shifted
    // by 24 does not fit a signed int.
    uint32_t start = e[8] | e[9] << 8 | e[10] << 16 | static_cast<uint32_t>(e[11]) << 24;
    uint32_t count = e[12] | e[13] << 8 | e[14] << 16 | static_cast<uint32_t>(e[15]) << 24;
    if (e[4] == 0 || start == 0 || count == 0)
        return false;
    // Widened before the multiplication: sector 8388608 times 512 is 2^32, which would wrap to 0
    // in 32 bits.
    out->offset = static_cast<uint64_t>(start) * 512;
    out->size = static_cast<uint64_t>(count) * 512;
    out->type = e[4];
    return true;
}

bool extract_range(const std::string &src, uint64_t offset, uint64_t size, const std::string &dest)
{
    int in = open(src.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return false;
    struct stat st;
    // Written as a subtraction because offset + size could overflow. In a 100-byte file, offset 60
    // leaves 40 bytes, so a size of 50 is refused before dest is touched.
    if (fstat(in, &st) != 0 || offset > static_cast<uint64_t>(st.st_size) ||
        size > static_cast<uint64_t>(st.st_size) - offset) {
        close(in);
        return false;
    }
    int out = open(dest.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0) {
        close(in);
        return false;
    }
    std::vector<uint8_t> buf(kChunk);
    bool ok = true;
    for (uint64_t done = 0; ok && done < size;) {
        size_t want = size - done < kChunk ? static_cast<size_t>(size - done) : kChunk;
        ssize_t n = pread(in, buf.data(), want, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        // The range was checked against the file size, so an end of file here means that src
        // shrank meanwhile.
        if (n <= 0) {
            ok = false;
            break;
        }
        ok = put_sparse(out, buf.data(), static_cast<size_t>(n), done);
        done += static_cast<uint64_t>(n);
    }
    ok = ok && ftruncate(out, static_cast<off_t>(size)) == 0;
    ok = close(out) == 0 && ok;
    close(in);
    if (!ok)
        unlink(dest.c_str());
    return ok;
}
