/*
 * Captures what veskal returns and prints, either by calling veskal_run on temporary streams or
 * through a shell command with a time limit; both routes end in a ToolResult. The byte and file
 * helpers build on each other, so that write_mbr_disk lays down a boot sector with write_at and
 * then a volume with copy_into. The image makers keep their results in function-local statics,
 * failures included, and put their files in one shared folder. An empty path means there is no
 * image. The caches take no lock, so calls must come from one thread at a time.
 */
#include "harness.h"

#include "fixtures.h"
#include "image.h"
#include "ntfs_image.h"
#include "veskal.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <sstream>

namespace {

// The stream has just been written through the same FILE, so it must be flushed and repositioned
// before C allows reading from it. The caller still owns f and closes it.
std::string read_stream(FILE *f)
{
    std::string s;
    std::fflush(f);
    std::rewind(f);
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        s.append(buf, n);
    return s;
}

/* One folder for the images a test program shares; removed at exit. */
TempDir &shared_dir()
{
    static TempDir dir;
    return dir;
}

} // namespace

ToolResult run_tool(const std::vector<std::string> &args)
{
    // argv needs writable, terminated strings, hence the copies. The vector must be complete
    // before any pointer is taken: a later push_back could move the strings and leave argv
    // dangling.
    std::vector<std::string> copies;
    copies.push_back("veskal");
    copies.insert(copies.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (std::string &s : copies)
        argv.push_back(s.data());
    // The closing null is not counted in argc: two arguments give argc 3 and four pointers.
    argv.push_back(nullptr);
    FILE *out = std::tmpfile();
    FILE *err = std::tmpfile();
    ToolResult r;
    if (!out || !err) {
        if (out)
            std::fclose(out);
        if (err)
            std::fclose(err);
        // Without both streams nothing is run, and the code stays at its initial -1.
        return r;
    }
    r.code = veskal_run(static_cast<int>(copies.size()), argv.data(), out, err);
    r.out = read_stream(out);
    r.err = read_stream(err);
    std::fclose(out);
    std::fclose(err);
    return r;
}

std::string veskal_binary()
{
    return CORVANE_BINARY_DIR "/bin/veskal";
}

ToolResult run_binary(const std::vector<std::string> &args, const std::string &extra_env)
{
    // Declared first so that the folder with the captured stderr outlives the read_file call at
    // the end.
    TempDir tmp;
    std::string err_path = tmp.file("stderr");
    // extra_env goes in unquoted, since the shell must see it as assignments; a value with spaces
    // has to arrive already quoted. The arguments below are quoted one by one and reach the
    // program unchanged.
    std::string command = extra_env.empty() ? "" : extra_env + " ";
    /* Bounded: a run that hangs ends with status 124 instead of holding the suite. */
    command += "timeout -k 5 300 " + shell_quote(veskal_binary());
    for (const std::string &a : args)
        command += " " + shell_quote(a);
    // Standard error goes to its own file because run_command fills r.out with standard output.
    // With /dev/null as input, a read from stdin ends at once instead of waiting.
    command += " 2>" + shell_quote(err_path) + " </dev/null";
    ToolResult r;
    r.code = run_command(command, &r.out);
    r.err = read_file(err_path);
    return r;
}

std::string usage_text()
{
    FILE *f = std::tmpfile();
    if (!f)
        return "";
    veskal_usage(f);
    std::string s = read_stream(f);
    std::fclose(f);
    return s;
}

std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    // "a\n\nb" gives "a", "" and "b". "a\n" gives just "a", because start then equals the size; an
    // empty text gives no lines.
    while (start < text.size()) {
        size_t nl = text.find('\n', start);
        if (nl == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, nl - start));
        start = nl + 1;
    }
    return lines;
}

std::string read_file(const std::string &path)
{
    // A file that cannot be opened reads as "", the same as an empty one.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Joins the byte count, a hash of the contents and the modification time, so rewriting the same
// bytes shows up too once the time has moved. Returns "" when the file cannot be opened.
std::string file_digest(const std::string &path)
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return "";
    std::vector<uint64_t> buf(1 << 17);
    uint64_t h = 0x9e3779b97f4a7c15ull, total = 0;
    for (;;) {
        ssize_t n = read(fd, buf.data(), buf.size() * 8);
        if (n <= 0)
            break;
        size_t words = (static_cast<size_t>(n) + 7) / 8;
        // The hash takes whole 8-byte words, so stale buffer bytes after a short tail are cleared
        // first. With n = 13, two words are hashed and bytes 13 to 15 are zeroed; total still
        // tells such a tail from real zeros.
        if (n % 8)
            std::memset(reinterpret_cast<uint8_t *>(buf.data()) + n, 0, 8 - n % 8);
        for (size_t i = 0; i < words; i++) {
            h ^= buf[i] + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
            h *= 0xff51afd7ed558ccdull;
        }
        total += static_cast<uint64_t>(n);
    }
    close(fd);
    struct stat st;
    stat(path.c_str(), &st);
    return std::to_string(total) + ":" + std::to_string(h) + ":" + std::to_string(st.st_mtim.tv_sec) + "." +
           std::to_string(st.st_mtim.tv_nsec);
}

bool copy_into(const std::string &src, const std::string &dest, uint64_t offset)
{
    int in = open(src.c_str(), O_RDONLY | O_CLOEXEC);
    // No O_TRUNC: bytes of dest outside the copied range must survive, such as the boot sector
    // write_mbr_disk has already put there.
    int out = open(dest.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    bool ok = in >= 0 && out >= 0;
    std::vector<uint8_t> buf(1 << 16), zero(1 << 16, 0);
    uint64_t at = 0;
    while (ok) {
        ssize_t n = pread(in, buf.data(), buf.size(), static_cast<off_t>(at));
        if (n < 0)
            ok = false;
        if (n <= 0)
            break;
        // A skipped zero block leaves what dest already holds at that place, so the target range
        // has to be new or zero beforehand.
        if (std::memcmp(buf.data(), zero.data(), static_cast<size_t>(n)) != 0 &&
            pwrite(out, buf.data(), static_cast<size_t>(n), static_cast<off_t>(offset + at)) != n)
            ok = false;
        at += static_cast<uint64_t>(n);
    }
    struct stat st;
    // Skipped blocks at the end leave dest too short. With a 128 KiB source whose second half is
    // zero, copied to 1 MiB, writing stops at 1 MiB + 64 KiB and this extends the file to 1 MiB +
    // 128 KiB. A longer dest is never cut.
    if (ok && fstat(out, &st) == 0 && static_cast<uint64_t>(st.st_size) < offset + at)
        ok = ftruncate(out, static_cast<off_t>(offset + at)) == 0;
    if (in >= 0)
        close(in);
    if (out >= 0)
        close(out);
    return ok;
}

bool write_at(const std::string &path, uint64_t offset, const void *bytes, size_t length)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    bool ok = pwrite(fd, bytes, length, static_cast<off_t>(offset)) == static_cast<ssize_t>(length);
    // close stands first in the expression so that it runs after a failed write as well.
    return close(fd) == 0 && ok;
}

bool put_file(const std::string &path, const std::string &data)
{
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << data;
    return static_cast<bool>(f);
}

bool exists(const std::string &path)
{
    struct stat st;
    // lstat does not follow links, so a dangling link counts as existing.
    return lstat(path.c_str(), &st) == 0;
}

std::string pattern_bytes(size_t n, uint64_t seed)
{
    std::string s(n, '\0');
    // The shift-and-xor steps would keep a zero state at zero forever; the added 1 lets seed 0
    // start from 1, which makes its first byte 0x40.
    uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
    for (size_t i = 0; i < n; i++) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        s[i] = static_cast<char>(x >> 24);
    }
    return s;
}

std::string random_bytes(size_t n, uint32_t seed)
{
    // One generator step per byte, keeping the low 8 bits. The standard fixes the output of
    // mt19937, so a seed gives the same bytes everywhere, and a shorter result is a prefix of a
    // longer one.
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (char &c : s)
        c = static_cast<char>(gen());
    return s;
}

uint16_t le16(const uint8_t *p)
{
    // Built byte by byte, so p needs no alignment and the host's byte order does not matter: 0x34
    // 0x12 gives 0x1234.
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

uint32_t le32(const uint8_t *p)
{
    // The upper half is widened before the shift; as a promoted int, a value of 0x8000 or more
    // would overflow when shifted by 16.
    return static_cast<uint32_t>(le16(p)) | static_cast<uint32_t>(le16(p + 2)) << 16;
}

uint64_t le64(const uint8_t *p)
{
    return static_cast<uint64_t>(le32(p)) | static_cast<uint64_t>(le32(p + 4)) << 32;
}

void put_le32(uint8_t *p, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

void put_le64(uint8_t *p, uint64_t v)
{
    for (int i = 0; i < 8; i++)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

bool write_mbr_disk(const std::string &path, const std::string &volume, uint32_t sectors)
{
    uint8_t mbr[512] = {};
    // The first partition entry starts at byte 446, with the type at +4, the first sector at +8
    // and the sector count at +12. Sector 2048 times 512 bytes is 1 MiB, which must match the
    // offset given to copy_into below.
    mbr[446 + 4] = 0x07;
    put_le32(mbr + 446 + 8, 2048);
    put_le32(mbr + 446 + 12, sectors);
    mbr[510] = 0x55;
    mbr[511] = 0xAA;
    return write_at(path, 0, mbr, sizeof mbr) && copy_into(volume, path, 1ull << 20);
}

std::string varied_volume(std::string *why)
{
    static std::string path;
    static std::string reason;
    static bool tried = false;
    if (!tried) {
        // Set before the attempt, so a failure is not retried; later calls get the same empty path
        // and reason.
        tried = true;
        std::string image = shared_dir().file("varied.img");
        reason = make_varied_image(image, MkntfsOptions{}, 4);
        if (reason.empty())
            path = image;
    }
    if (why)
        *why = reason;
    /* With the tools and FUSE here, a volume that could not be made fails
     * the test that asked for it, whatever that test does next. */
    if (path.empty() && have_ntfs_tools() && have_fuse())
        ADD_FAILURE() << "the varied volume could not be made: " << reason;
    return path;
}

/* Makes one small volume (the n-th of the program); "" when it could not. */
static std::string make_small_volume(const std::string &label, uint32_t sector_size, size_t n)
{
    std::string path;
    if (have_ntfs_tools()) {
        std::string image = shared_dir().file("small-" + std::to_string(n) + ".img");
        std::string hello = shared_dir().file("hello.txt");
        MkntfsOptions o;
        o.size = 8ull << 20;
        o.sector_size = sector_size;
        // A cluster cannot be smaller than a sector: 512-byte sectors get 4096-byte clusters,
        // 8192-byte sectors get 8192.
        o.cluster_size = sector_size > 4096 ? sector_size : 4096;
        o.label = label;
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before ntfscp reads it.
        std::ofstream(hello, std::ios::binary) << "hello veskal\n";
        if (make_ntfs_image(image, o) &&
            run_command(shell_quote(find_tool("ntfscp")) + " -f " + shell_quote(image) + " " + shell_quote(hello) +
                        " hello.txt >/dev/null 2>&1") == 0)
            path = image;
    }
    return path;
}

std::string small_volume(const std::string &label, uint32_t sector_size)
{
    static std::map<std::string, std::string> made;
    std::string key = label + "/" + std::to_string(sector_size);
    auto it = made.find(key);
    // made.size() is read before the insertion, so each new key gets its own file number. A failed
    // "" is stored too, and the check below then fails each test that asks for that volume, not
    // just the first.
    if (it == made.end())
        it = made.emplace(key, make_small_volume(label, sector_size, made.size())).first;
    if (it->second.empty() && have_ntfs_tools())
        ADD_FAILURE() << "the ntfs-3g tools are here, yet the small volume " << key << " could not be made";
    return it->second;
}

std::string fixture_disk(const std::string &relative)
{
    static std::map<std::string, std::string> unpacked;
    auto it = unpacked.find(relative);
    if (it != unpacked.end())
        return it->second;
    // The number comes from the map size before this entry is added, which keeps file names
    // distinct without using relative, which may contain slashes.
    std::string dest = shared_dir().file("fixture-" + std::to_string(unpacked.size()) + ".raw");
    std::string path = !fixtures_dir().empty() && unpack_fixture(relative, dest) ? dest : "";
    unpacked[relative] = path;
    return path;
}

std::string fixture_volume(const std::string &relative)
{
    static std::map<std::string, std::string> cut;
    auto it = cut.find(relative);
    if (it != cut.end())
        return it->second;
    std::string disk = fixture_disk(relative);
    std::string path;
    PartitionExtent part{};
    // mbr_partition fills part, and extract_range then cuts that extent out. A failure at either
    // step, or a missing disk, is cached as "".
    if (!disk.empty() && mbr_partition(disk, 0, &part)) {
        std::string dest = shared_dir().file("fixture-volume-" + std::to_string(cut.size()) + ".raw");
        if (extract_range(disk, part.offset, part.size, dest))
            path = dest;
    }
    cut[relative] = path;
    return path;
}

/* ---- loop devices ------------------------------------------------------------ */

LoopDevice::LoopDevice(const std::string &image, const std::string &options)
{
    // The first obstacle found becomes the reason, and path_ stays empty, which is what ok()
    // tests.
    if (geteuid() != 0)
        why_ = "loop devices need root";
    else if (access("/dev/loop-control", F_OK) != 0)
        why_ = "no /dev/loop-control here";
    else if (find_tool("losetup").empty())
        why_ = "losetup is not installed";
    if (!why_.empty())
        return;
    std::string out;
    // --show makes losetup print the device it attached, which is the only way to learn which one
    // -f picked. options is left unquoted so that it can hold several switches or none.
    if (run_command(shell_quote(find_tool("losetup")) + " -f --show " + options + " " + shell_quote(image) +
                        " 2>/dev/null",
                    &out) != 0 ||
        out.empty()) {
        why_ = "losetup could not attach a loop device";
        return;
    }
    // The trailing newline has to go: path_ is quoted for the shell later, and "/dev/loop0\n"
    // would name no device.
    while (!out.empty() && (out.back() == '\n' || out.back() == ' '))
        out.pop_back();
    path_ = out;
}

LoopDevice::~LoopDevice()
{
    // An empty path_ means nothing was attached, so there is nothing to detach. Copying is deleted
    // in the class, so a device is not detached twice.
    if (!path_.empty())
        run_command(shell_quote(find_tool("losetup")) + " -d " + shell_quote(path_) + " 2>/dev/null");
}
