/*
 * ntfs_image.cpp -- mkntfs images, the ntfs-3g FUSE mount, the varied tree
 * and the listing / reading oracles of ntfs_image.h.
 *
 * Tools run through /bin/sh with LC_ALL=C, so their texts and dates keep one
 * form; names still come out as UTF-8. The FUSE mount is the one exception:
 * ntfs-3g is forked and exec'd directly, kept in the foreground (no_detach)
 * and waited for, because only its exit tells that the image is written back.
 */
#include "ntfs_image.h"

#include "image.h"
#include "test_devices.h"

#include <cerrno>
#include <random>
#include <regex>
#include <sstream>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

namespace {

/* ---- small helpers -------------------------------------------------------- */

void sleep_ms(long ms)
{
    // The nanosecond part must stay below one second: 1500 ms becomes 1 s and 500000000 ns. A
    // signal may end the sleep early, which the callers allow for because they poll in a loop.
    struct timespec ts = {ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&ts, nullptr);
}

std::string temp_base()
{
    const char *base = std::getenv("TMPDIR");
    return base && *base ? base : "/tmp";
}

/* Runs a command with its standard error caught; the error text goes to
 * err (or to our stderr when the command fails and err is null). */
int run_caught(const std::string &command, std::string *out, std::string *err = nullptr)
{
    std::string path = temp_base() + "/corvane-err-XXXXXX";
    int fd = mkstemp(path.data());
    // Without a temporary file the command still runs, but its error text goes straight to our
    // stderr and err keeps its old value.
    if (fd < 0)
        return run_command(command, out);
    close(fd);
    // The redirection is put at the end of the text and so covers the last command in it; pass a
    // single simple command.
    int rc = run_command(command + " 2>" + shell_quote(path), out);
    std::string text;
    if (FILE *f = fopen(path.c_str(), "rb")) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, f)) > 0)
            text.append(buf, n);
        fclose(f);
    }
    unlink(path.c_str());
    if (err)
        *err = text;
    else if (rc != 0)
        fprintf(stderr, "command failed (%d): %s\n%s", rc, command.c_str(), text.c_str());
    return rc;
}

/* The mount point field of /proc/self/mountinfo with its octal escapes undone. */
std::string unescape_mountinfo(const std::string &s)
{
    std::string r;
    for (size_t i = 0; i < s.size(); i++) {
        // "\040" gives 0*64 + 4*8 + 0 = 32, a space. The first digit is limited to 3 so that the
        // value fits a byte. The loop's own step covers the fourth character.
        if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] >= '0' && s[i + 1] <= '3') {
            r += static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0'));
            i += 3;
        } else {
            r += s[i];
        }
    }
    return r;
}


/* ---- deterministic contents ----------------------------------------------- */

uint64_t fnv1a(const std::string &s)
{
    uint64_t h = 1469598103934665603ull;
    // Unsigned, so that bytes of 0x80 and above, as in UTF-8 names, are not sign-extended into the
    // hash.
    for (unsigned char c : s) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return h;
}

/* splitmix64 over (seed, path): each file gets its own repeatable bytes. */
std::string random_bytes(uint32_t seed, const std::string &path, size_t n)
{
    // The state depends on seed and path but not on n, so a longer request begins with the same
    // bytes as a shorter one.
    uint64_t state = fnv1a(path) ^ (static_cast<uint64_t>(seed) * 0x9E3779B97F4A7C15ull);
    std::string out(n, '\0');
    for (size_t i = 0; i < n; i += 8) {
        state += 0x9E3779B97F4A7C15ull;
        uint64_t z = state;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        z ^= z >> 31;
        // The low byte goes first whatever the byte order of the host, and the last word is cut to
        // fit: 100 bytes take 13 rounds, of which the last gives 4 bytes.
        for (size_t k = 0; k < 8 && i + k < n; k++)
            out[i + k] = static_cast<char>(z >> (8 * k));
    }
    return out;
}

/* Compressible lines that still depend on the seed. */
std::string text_bytes(uint32_t seed, const std::string &path, size_t n)
{
    static const char *const words[] = {"alpha", "bravo", "cluster", "record", "index", "stream",
                                        "volume", "runlist", "sector", "bitmap"};
    uint64_t h = fnv1a(path) ^ seed;
    std::string out;
    out.reserve(n + 64);
    for (uint64_t line = 0; out.size() < n; line++) {
        out += "line " + std::to_string(line) + ":";
        for (int w = 0; w < 6; w++) {
            out += ' ';
            out += words[(h + line * 7 + static_cast<uint64_t>(w) * 3) % 10];
        }
        out += '\n';
    }
    // The loop stops after the line that reaches n, so the surplus is cut here and the text may
    // end in the middle of a line.
    out.resize(n);
    return out;
}

/* ---- filling through the mount -------------------------------------------- */

struct Filler {
    // Joined directly with the relative paths, which therefore have to begin with a slash.
    std::string root;
    uint32_t seed;
    // Stays false after the first failure and turns later calls into no-ops, so fill_varied_tree
    // can call one step after another and look at the result once at the end.
    bool ok = true;

    bool fail(const char *what, const std::string &rel)
    {
        fprintf(stderr, "fill_varied_tree: %s %s: %s\n", what, rel.c_str(), strerror(errno));
        ok = false;
        return false;
    }

    bool dir(const std::string &rel)
    {
        if (ok && mkdir((root + rel).c_str(), 0755) != 0)
            return fail("mkdir", rel);
        return ok;
    }

    /* Writes data at offset (into a new or existing file). */
    bool put(const std::string &rel, const std::string &data, uint64_t offset = 0)
    {
        if (!ok)
            return false;
        // There is no O_TRUNC: what the file already holds is kept, so a sparse file can be put
        // together from several calls at different offsets.
        int fd = open((root + rel).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0)
            return fail("create", rel);
        size_t done = 0;
        while (done < data.size()) {
            ssize_t n = pwrite(fd, data.data() + done, data.size() - done, static_cast<off_t>(offset + done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                close(fd);
                return fail("write", rel);
            }
            done += static_cast<size_t>(n);
        }
        // Closing can report a write error that pwrite did not, so its result counts as well.
        if (close(fd) != 0)
            return fail("close", rel);
        return true;
    }

    bool size(const std::string &rel, uint64_t bytes)
    {
        if (!ok)
            return false;
        int fd = open((root + rel).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0)
            return fail("create", rel);
        // Growing a file this way writes no data, which leaves a hole; a smaller size cuts the
        // file. The descriptor is closed in either case before the result is judged.
        bool good = ftruncate(fd, static_cast<off_t>(bytes)) == 0;
        if (close(fd) != 0 || !good)
            return fail("truncate", rel);
        return true;
    }

    bool hard_link(const std::string &from, const std::string &to)
    {
        if (ok && link((root + from).c_str(), (root + to).c_str()) != 0)
            return fail("link", to);
        return ok;
    }

    bool stream(const std::string &rel, const std::string &name, const std::string &value)
    {
        // On an ntfs-3g mount, an extended attribute "user.NAME" stands for the named data stream
        // NAME. Flags of 0 let the call create the stream or replace its contents.
        if (ok && setxattr((root + rel).c_str(), ("user." + name).c_str(), value.data(), value.size(), 0) != 0)
            return fail("named stream", rel + ":" + name);
        return ok;
    }

    /* Sets the compression flag of a folder: files made in it afterwards are compressed. */
    bool compress_folder(const std::string &rel)
    {
        if (!ok)
            return false;
        const char *name = "system.ntfs_attrib_be";
        // The attribute is read in big-endian form, so bits 8 to 15 are in byte 2 on any host. The
        // old value is read first and one bit added, which keeps the folder's other flags.
        uint8_t be[4] = {0, 0, 0, 0};
        if (getxattr((root + rel).c_str(), name, be, sizeof be) != 4)
            return fail("read attributes of", rel);
        be[2] |= 0x08; /* 0x00000800: compressed */
        if (setxattr((root + rel).c_str(), name, be, sizeof be, 0) != 0)
            return fail("compress", rel);
        return true;
    }

    // The path serves here only as a label for the generator. Callers add suffixes such as "@3M"
    // so that different parts of one file get different bytes.
    std::string rnd(const std::string &rel, size_t n) const { return random_bytes(seed, rel, n); }
    std::string txt(const std::string &rel, size_t n) const { return text_bytes(seed, rel, n); }
};

/* Zero-pads a number: pad(7, 2) is "07". */
std::string pad(unsigned v, int width)
{
    char buf[16];
    snprintf(buf, sizeof buf, "%0*u", width, v);
    return buf;
}

std::string repeat(const std::string &unit, int times)
{
    std::string s;
    for (int i = 0; i < times; i++)
        s += unit;
    return s;
}

/* ---- parsing the tools' output -------------------------------------------- */

std::vector<std::string> split_lines(const std::string &text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    // A final newline ends the last line and does not start another, while empty lines in between
    // are kept: "a\n\nb\n" gives "a", "" and "b".
    while (start < text.size()) {
        size_t nl = text.find('\n', start);
        if (nl == std::string::npos)
            nl = text.size();
        lines.push_back(text.substr(start, nl - start));
        start = nl + 1;
    }
    return lines;
}

// Skips spaces, then needs at least one digit; a sign is not accepted. *pos ends just behind the
// last digit, so calls can be chained along a line.
bool read_number(const std::string &s, size_t *pos, uint64_t *value)
{
    while (*pos < s.size() && s[*pos] == ' ')
        ++*pos;
    size_t start = *pos;
    uint64_t v = 0;
    while (*pos < s.size() && s[*pos] >= '0' && s[*pos] <= '9')
        v = v * 10 + static_cast<uint64_t>(s[(*pos)++] - '0');
    *value = v;
    return *pos > start;
}

bool skip_token(const std::string &s, size_t *pos)
{
    while (*pos < s.size() && s[*pos] == ' ')
        ++*pos;
    size_t start = *pos;
    while (*pos < s.size() && s[*pos] != ' ')
        ++*pos;
    return *pos > start;
}

/* One ntfsls -l -i -F line: "%7llu %11lld Mon DD HH:MM YYYY name[/]". */
bool parse_ls_entry(const std::string &line, uint64_t *record, uint64_t *size, std::string *name)
{
    // For "  64  5 Jan 02 10:20 2024 a b.txt" this reads record 64 and size 5, steps over month,
    // day, time and year, and takes "a b.txt" as the name.
    size_t pos = 0;
    if (!read_number(line, &pos, record) || !read_number(line, &pos, size))
        return false;
    for (int t = 0; t < 4; t++)
        if (!skip_token(line, &pos))
            return false;
    // Exactly one space separates the year from the name, so further spaces belong to the name and
    // are kept. A line with nothing behind that space is refused.
    if (pos + 1 >= line.size() || line[pos] != ' ')
        return false;
    *name = line.substr(pos + 1);
    return true;
}

} // namespace

// Compares strings, so the argument must be the absolute path with symbolic links resolved, as
// realpath gives it; a trailing slash would already miss. When the mount table cannot be opened
// the answer is false.
bool is_mounted(const std::string &canonical)
{
    FILE *f = fopen("/proc/self/mountinfo", "r");
    if (!f)
        return false;
    bool found = false;
    char *line = nullptr;
    size_t cap = 0;
    while (!found && getline(&line, &cap, f) > 0) {
        /* id parent major:minor root mountpoint ... */
        const char *p = line;
        // Each round steps past one space, so four rounds reach the fifth field: in "40 25 0:35 /
        // /tmp/mnt rw" p ends at "/tmp/mnt".
        for (int field = 0; field < 4 && p; field++) {
            p = strchr(p, ' ');
            if (p)
                p++;
        }
        if (!p)
            continue;
        const char *end = strchr(p, ' ');
        if (end && unescape_mountinfo(std::string(p, end)) == canonical)
            found = true;
    }
    // getline reuses and enlarges this one buffer, so it is freed once, after the loop.
    free(line);
    fclose(f);
    return found;
}

/* ---- shell -------------------------------------------------------------- */

std::string shell_quote(const std::string &s)
{
    // Tool paths, image names and stream names pass through here before they reach the shell, so
    // spaces, dollar signs and the like in them stay plain characters.
    std::string q = "'";
    for (char c : s) {
        if (c == '\'')
            q += "'\\''";
        else
            q += c;
    }
    return q + "'";
}

int run_command(const std::string &command, std::string *output)
{
    // Puts our own pending output ahead of anything the command prints.
    fflush(nullptr);
    FILE *p = popen(command.c_str(), "r");
    if (!p)
        return -1;
    char buf[65536];
    size_t n;
    // The pipe is read to its end even when no output is wanted, or a talkative command would be
    // cut off. Text is appended, so the caller clears the string when it needs to.
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        if (output)
            output->append(buf, n);
    int status = pclose(p);
    // A command ended by a signal answers -1, like one that could not be started. The shell's 127
    // for an unknown command comes through as an ordinary exit code.
    if (status == -1 || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

std::string find_tool(const std::string &name)
{
    std::vector<std::string> dirs;
    if (const char *path = std::getenv("PATH")) {
        std::string all = path;
        size_t start = 0;
        // When no colon is left, colon becomes the size and start then goes one past it, which
        // ends the loop. Empty entries are dropped: "/a::/b" gives "/a" and "/b".
        while (start <= all.size()) {
            size_t colon = all.find(':', start);
            if (colon == std::string::npos)
                colon = all.size();
            if (colon > start)
                dirs.push_back(all.substr(start, colon - start));
            start = colon + 1;
        }
    }
    // Searched after PATH, because the sbin folders that often hold mkntfs may be absent from an
    // ordinary user's PATH.
    for (const char *d : {"/usr/sbin", "/sbin", "/usr/bin", "/bin"})
        dirs.push_back(d);
    for (const std::string &d : dirs) {
        std::string full = d + "/" + name;
        struct stat st;
        // A folder can pass the X_OK test as well, hence the check for a regular file.
        if (stat(full.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(full.c_str(), X_OK) == 0)
            return full;
    }
    return "";
}

/* ---- tools and FUSE ----------------------------------------------------- */

bool have_ntfs_tools()
{
    // -1 means not yet looked up. The answer is kept for the life of the process, so tools
    // installed meanwhile are not noticed.
    static int known = -1;
    if (known < 0) {
        known = 1;
        for (const char *t : {"mkntfs", "ntfsls", "ntfscat", "ntfsinfo", "ntfscp"})
            if (find_tool(t).empty())
                known = 0;
    }
    return known == 1;
}

bool have_fuse()
{
    static int known = -1;
    if (known >= 0)
        return known == 1;
    // Set before the trial, so that each early return below leaves a remembered "no" and the trial
    // is not repeated.
    known = 0;
    if (access("/dev/fuse", R_OK | W_OK) != 0 || !have_ntfs_tools() || find_tool("ntfs-3g").empty())
        return false;
    // A device node that can be opened does not prove that mounting is allowed, so a 4 MiB volume
    // is formatted, mounted, written to and unmounted once.
    try {
        TempDir tmp;
        MkntfsOptions small;
        small.size = 4ull << 20;
        if (!make_ntfs_image(tmp.file("trial.img"), small))
            return false;
        // Declared after tmp and therefore destroyed before it: the volume is unmounted before the
        // folder that holds it is removed.
        NtfsMount mount(tmp.file("trial.img"), tmp.file("mnt"));
        if (!mount.ok())
            return false;
        int fd = open(tmp.file("mnt/probe").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        bool wrote = fd >= 0 && write(fd, "x", 1) == 1;
        // An open file would keep the mount busy, so the probe is closed before unmount().
        if (fd >= 0)
            close(fd);
        // unmount() stands on the left so that it runs even when the write failed.
        if (mount.unmount() && wrote)
            known = 1;
    } catch (...) {
        // TempDir throws when it cannot make its folder; that counts as FUSE not working.
        known = 0;
    }
    return known == 1;
}

/* ---- mkntfs ------------------------------------------------------------- */

namespace {

// A power of two has a single bit set, which v - 1 clears: 4096 & 4095 is 0, but 6 & 5 is 4. Zero
// is ruled out first.
bool is_pow2(uint32_t v) { return v && !(v & (v - 1)); }

// Stores the low byte first on any host: put_le(p, 512, 2) writes 00 02. get_le is its inverse and
// starts at the highest byte.
void put_le(uint8_t *p, uint64_t v, int bytes)
{
    for (int i = 0; i < bytes; i++)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint64_t get_le(const uint8_t *p, int bytes)
{
    uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; i--)
        v = v << 8 | p[i];
    return v;
}

/* Rewrites a volume formatted with sector size `from` to sector size `to`
 * (smaller): sector size, sectors per cluster, total sectors, and the
 * backup boot sector moved to the last `to` bytes of the image. */
bool resector_volume(const std::string &path, uint64_t image_size, uint32_t from, uint32_t to)
{
    int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return false;
    uint8_t boot[512];
    // Stops before anything is written unless the image is NTFS and really has the sector size
    // that the caller names.
    bool ok = pread(fd, boot, sizeof boot, 0) == static_cast<ssize_t>(sizeof boot) &&
              memcmp(boot + 3, "NTFS    ", 8) == 0 && get_le(boot + 11, 2) == from;
    if (ok) {
        // The cluster keeps its size in bytes, so it counts more of the smaller sectors: one
        // 4096-byte sector per cluster becomes 1 * 4096 / 512 = 8. The count must fit the single
        // byte at offset 13, and more than 128 is refused.
        uint64_t per_cluster = boot[13] * static_cast<uint64_t>(from) / to;
        ok = per_cluster >= 1 && per_cluster <= 128;
        put_le(boot + 11, to, 2);
        boot[13] = static_cast<uint8_t>(per_cluster);
        // The sector of the backup is not counted in the total: a 1 MiB image with 512-byte
        // sectors has 2048 of them and stores 2047.
        put_le(boot + 0x28, image_size / to - 1, 8);
    }
    if (ok) {
        /* The old backup sat in the last `from` bytes; clear it, then place the new one. */
        std::vector<uint8_t> zeros(from, 0);
        // The new backup lies inside the cleared range, so the order matters. For 1 MiB going from
        // 4096 to 512, zeros cover 1044480 up to the end and the new copy goes to 1048064; the
        // other way round it would be wiped.
        ok = pwrite(fd, zeros.data(), from, static_cast<off_t>(image_size / from * from - from)) ==
                 static_cast<ssize_t>(from) &&
             pwrite(fd, boot, sizeof boot, 0) == static_cast<ssize_t>(sizeof boot) &&
             pwrite(fd, boot, sizeof boot, static_cast<off_t>((image_size / to - 1) * to)) ==
                 static_cast<ssize_t>(sizeof boot);
    }
    ok = close(fd) == 0 && ok;
    return ok;
}

} // namespace

bool make_ntfs_image(const std::string &path, const MkntfsOptions &o)
{
    std::string mkntfs = find_tool("mkntfs");
    if (mkntfs.empty() || !is_pow2(o.sector_size) || o.sector_size < 256 || o.sector_size > 4096 ||
        !is_pow2(o.cluster_size) || o.cluster_size < o.sector_size)
        return false;
    // The record size that goes with a sector size: 1024 bytes, or the sector size where that is
    // larger.
    uint32_t natural = o.sector_size > 1024 ? o.sector_size : 1024;
    uint32_t record = o.record_size ? o.record_size : natural;
    // Another record size is reached by formatting with sectors as large as the record, so it must
    // itself be a valid sector size, at most 4096, and fit into a cluster.
    if (record != natural && (!is_pow2(record) || record < natural || record > 4096 || o.cluster_size < record)) {
        fprintf(stderr, "make_ntfs_image: cannot make %u-byte records with %u-byte sectors and %u-byte clusters\n",
                record, o.sector_size, o.cluster_size);
        return false;
    }
    // For 4096-byte records on 512-byte sectors, mkntfs is given 4096 here, and resector_volume
    // later turns the sector fields back to 512 while the records keep their size.
    uint32_t format_sector = record == natural ? o.sector_size : record;

    // Removing the old file instead of overwriting it leaves its contents to anyone who still has
    // it open.
    unlink(path.c_str());
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    // No sector count is passed to mkntfs, so the length of this file sets the size of the volume.
    // It is all hole until mkntfs writes to it.
    bool sized = ftruncate(fd, static_cast<off_t>(o.size)) == 0;
    if (close(fd) != 0 || !sized)
        return false;

    // -F makes mkntfs accept a regular file, -f skips zeroing the volume, which would fill the
    // holes, and -T keeps the current time out of it.
    std::string cmd = "LC_ALL=C " + shell_quote(mkntfs) + " -q -F -f" + (o.fixed_time ? " -T" : "") + " -c " +
                      std::to_string(o.cluster_size) + " -s " + std::to_string(format_sector);
    if (!o.label.empty())
        cmd += " -L " + shell_quote(o.label);
    cmd += " " + shell_quote(path);
    std::string out, err;
    int rc = run_caught(cmd, &out, &err);
    if (rc != 0) {
        fprintf(stderr, "mkntfs failed (%d): %s\n%s%s", rc, cmd.c_str(), out.c_str(), err.c_str());
        return false;
    }
    // Needed only when the format used a borrowed sector size. After a failure here the file stays
    // on disk, so the result has to be checked before it is used.
    if (format_sector != o.sector_size && !resector_volume(path, o.size, format_sector, o.sector_size)) {
        fprintf(stderr, "make_ntfs_image: could not rewrite the sector size of %s\n", path.c_str());
        return false;
    }
    return true;
}

bool make_fragmented_volume(const std::string &path, std::string *content)
{
    MkntfsOptions options;
    options.size = 24ull << 20;
    options.label = "FRAG";
    if (!make_ntfs_image(path, options))
        return false;
    FileDevice dev(path, true);
    ntfs_volume *vol = nullptr;
    if (!dev.ok() || ntfs_mount(dev.dev(), 0, &vol) != 0)
        return false;
    uint64_t frag = 0, other = 0;
    bool ok = ntfs_create(vol, NTFS_ROOT_RECORD, "frag.bin", 0, &frag) == 0 &&
              ntfs_create(vol, NTFS_ROOT_RECORD, "other.bin", 0, &other) == 0;
    // A fixed seed, and a generator whose sequence the C++ standard lays down, give the same
    // contents on each run.
    std::mt19937 gen(11);
    std::string piece(64 * 1024, '\0');
    std::string written;
    for (int i = 0; ok && i < 24; i++) {
        for (char &c : piece)
            c = static_cast<char>(gen());
        // Both files have the same length at this point, so written.size() is the end of either
        // one. A short write counts as a failure.
        ok = ntfs_write(vol, frag, written.size(), piece.data(), piece.size()) == int64_t(piece.size()) &&
             ntfs_write(vol, other, written.size(), piece.data(), piece.size()) == int64_t(piece.size());
        written += piece;
    }
    ok = ok && ntfs_unlink(vol, NTFS_ROOT_RECORD, "other.bin") == 0;
    // Runs after a failed write too, so the volume is not left mounted, and its own failure spoils
    // the result as well.
    if (ntfs_unmount(vol) != 0)
        ok = false;
    // Also handed over when ok is false, so the text means something only after a true result. The
    // early returns above leave it untouched.
    if (content)
        *content = std::move(written);
    return ok;
}

/* ---- the FUSE mount ----------------------------------------------------- */

NtfsMount::NtfsMount(const std::string &image, const std::string &mountpoint, const std::string &options)
    : mountpoint_(mountpoint)
{
    // A constructor cannot answer false: each early return leaves before ok_ is set to true, and
    // the caller has to ask ok() before using the mount.
    std::string ntfs3g = find_tool("ntfs-3g");
    if (ntfs3g.empty())
        return;
    if (mkdir(mountpoint.c_str(), 0755) != 0 && errno != EEXIST)
        return;
    // The mount table lists resolved paths, so is_mounted needs this form. realpath works on an
    // existing folder, hence the mkdir before it.
    char *real = realpath(mountpoint.c_str(), nullptr);
    if (!real)
        return;
    canonical_ = real;
    free(real);
    // With another mount already there, the waiting loop below would take it for ours at once, so
    // this case is refused before the fork.
    if (is_mounted(canonical_)) {
        fprintf(stderr, "NtfsMount: %s is already a mount point\n", canonical_.c_str());
        return;
    }

    std::string log = temp_base() + "/corvane-ntfs3g-XXXXXX";
    int log_fd = mkstemp(log.data());
    if (log_fd < 0)
        return;
    unlink(log.c_str()); /* read back through log_fd only */
    std::string opts = "no_detach" + (options.empty() ? std::string() : "," + options);

    fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0) {
        close(log_fd);
        return;
    }
    // The child reads from /dev/null, so ntfs-3g cannot wait for input from the terminal, and both
    // its output streams go into the log.
    if (pid == 0) {
        int null_fd = open("/dev/null", O_RDONLY);
        if (null_fd >= 0)
            dup2(null_fd, 0);
        dup2(log_fd, 1);
        dup2(log_fd, 2);
        execl(ntfs3g.c_str(), "ntfs-3g", "-o", opts.c_str(), image.c_str(), canonical_.c_str(),
              static_cast<char *>(nullptr));
        // Reached only when execl failed. _exit leaves without running the exit handlers or
        // flushing the stdio buffers copied from the parent.
        _exit(127);
    }
    pid_ = pid;

    /* Wait for the mount to show up, or for ntfs-3g to give up (it exits). */
    for (int waited = 0; waited < 30000; waited += 10) {
        // Looked at every 10 ms for up to about 30 seconds. The mount table decides, since the
        // running child says nothing about whether the volume is mounted yet.
        if (is_mounted(canonical_)) {
            ok_ = true;
            break;
        }
        int status = 0;
        // This call has also reaped the child, so its number may be reused; -1 keeps unmount()
        // from waiting for it or signalling it.
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            break;
        }
        sleep_ms(10);
    }
    if (!ok_) {
        char buf[4096];
        // The child shares this descriptor's file position and has moved it by writing, so the log
        // is read from offset 0 explicitly. One byte is kept for the terminator, and a failed read
        // prints as an empty text.
        ssize_t n = pread(log_fd, buf, sizeof buf - 1, 0);
        buf[n > 0 ? n : 0] = '\0';
        fprintf(stderr, "ntfs-3g could not mount %s on %s:\n%s\n", image.c_str(), canonical_.c_str(), buf);
        // After a timeout ntfs-3g is still running; this detaches a mount that came up late and
        // ends the process.
        unmount();
    }
    close(log_fd);
}

NtfsMount::~NtfsMount()
{
    // After an explicit unmount() both conditions are false, so the work is not done twice.
    if (pid_ > 0 || ok_)
        unmount();
}

// Answers true when the volume was mounted, let go without a lazy detach, ntfs-3g exited with 0 in
// time and no mount is left at the path. A second call therefore answers false.
bool NtfsMount::unmount()
{
    bool was_mounted = ok_;
    ok_ = false;
    bool clean = was_mounted;
    bool detached_lazily = false;
    // The detach has to come before the wait: in the foreground, ntfs-3g keeps serving until its
    // mount is gone.
    if (!canonical_.empty() && is_mounted(canonical_) && !unmount_fuse(canonical_)) {
        fprintf(stderr, "NtfsMount: %s stayed busy and was detached lazily\n", canonical_.c_str());
        detached_lazily = true;
        clean = false;
    }
    if (pid_ > 0) {
        int status = 0;
        /* After a lazy detach ntfs-3g waits for the last open file: do not wait long. */
        if (!wait_child(pid_, detached_lazily ? 2000 : 60000, &status)) {
            fprintf(stderr, "NtfsMount: ntfs-3g (%d) did not exit; it was stopped\n", pid_);
            clean = false;
        } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            clean = false;
        }
        pid_ = -1;
    } else {
        clean = false;
    }
    // Looked up once more, since an exit code of 0 does not show that the mount point is free.
    return clean && !is_mounted(canonical_);
}

// False means that the mount had to be detached lazily, even if it is gone from the table by then:
// files may still be open, and the image may still be changing.
bool unmount_fuse(const std::string &mountpoint)
{
    std::string fusermount = find_tool("fusermount3");
    if (fusermount.empty())
        fusermount = find_tool("fusermount");
    // Takes the error text of the attempts, because run_caught would otherwise print each failed
    // one to stderr.
    std::string quiet;
    // A mount is often busy only for a moment, so there are 50 attempts with 100 ms between them,
    // about 5 seconds besides the commands' own time. Plain umount follows for systems where
    // fusermount is missing or fails.
    for (int attempt = 0; attempt < 50 && is_mounted(mountpoint); attempt++) {
        if (!fusermount.empty())
            run_caught(shell_quote(fusermount) + " -u " + shell_quote(mountpoint), nullptr, &quiet);
        if (is_mounted(mountpoint))
            run_caught("umount " + shell_quote(mountpoint), nullptr, &quiet);
        if (is_mounted(mountpoint))
            sleep_ms(100);
    }
    if (!is_mounted(mountpoint))
        return true;
    if (!fusermount.empty())
        run_caught(shell_quote(fusermount) + " -u -z " + shell_quote(mountpoint), nullptr, &quiet);
    if (is_mounted(mountpoint))
        run_caught("umount -l " + shell_quote(mountpoint), nullptr, &quiet);
    return false;
}

// Answers true only when the child ended by itself within the limit. In every case the wait status
// is stored if asked for, and it is 0 when waitpid failed.
bool wait_child(pid_t pid, int limit_ms, int *status)
{
    int ws = 0;
    pid_t got = 0;
    for (int waited = 0; (got = waitpid(pid, &ws, WNOHANG)) == 0 && waited < limit_ms; waited += 10)
        sleep_ms(10);
    bool in_time = got == pid;
    // 0 means still running. After an error, -1, no signal is sent, because the number may not
    // belong to our child.
    if (got == 0) {
        /* SIGTERM lets a FUSE server close its volume; SIGKILL when even that hangs. */
        kill(pid, SIGTERM);
        for (int waited = 0; waited < 5000 && (got = waitpid(pid, &ws, WNOHANG)) == 0; waited += 10)
            sleep_ms(10);
        if (got == 0) {
            kill(pid, SIGKILL);
            // Waits without a limit, as SIGKILL cannot be caught, and collects the child so that
            // no zombie remains.
            waitpid(pid, &ws, 0);
        }
    }
    if (status)
        *status = ws;
    return in_time;
}

/* ---- the varied tree ---------------------------------------------------- */

bool fill_varied_tree(const std::string &mountpoint, uint32_t seed)
{
    Filler f{mountpoint, seed};

    /* Deep nesting. */
    std::string deep = "/deep";
    f.dir(deep);
    for (unsigned i = 1; i <= 10; i++) {
        deep += "/level" + pad(i, 2);
        f.dir(deep);
    }
    f.put(deep + "/leaf.txt", "leaf\n");

    /* A folder that needs INDX blocks. */
    f.dir("/many");
    // Testing f.ok as well ends the loop at the first failure.
    for (unsigned i = 0; i < 350 && f.ok; i++)
        f.put("/many/file_" + pad(i, 4) + ".txt", "many " + std::to_string(i) + "\n");

    /* Resident files. */
    f.dir("/small");
    f.put("/small/one.txt", "1");
    f.put("/small/r100.bin", f.rnd("/small/r100.bin", 100));
    f.put("/small/r600.bin", f.rnd("/small/r600.bin", 600));

    /* Non-resident files. */
    f.dir("/data");
    // The lengths aim at the edges of clusters: 20123 is odd and ends inside one, 65536 ends
    // exactly on a boundary for sizes up to 64 KiB, and 1048583 is 7 bytes past 1 MiB.
    f.put("/data/multi.bin", f.rnd("/data/multi.bin", 20123));
    f.put("/data/exact.bin", f.rnd("/data/exact.bin", 65536));
    f.put("/data/large.bin", f.rnd("/data/large.bin", (1u << 20) + 7));

    /* Names. */
    f.dir("/names");
    // NTFS allows 255 UTF-16 units in a name, not 255 bytes. The first three reach that limit: 255
    // letters, 255 λ in 510 bytes of UTF-8, and 253 letters plus an emoji that takes two units.
    const std::string names[] = {
        repeat("L", 255),
        repeat("\xce\xbb", 255),                        /* λ x 255 */
        repeat("e", 253) + "\xf0\x9f\x98\x80",          /* + U+1F600 */
        "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e\xe3\x81\xae\xe3\x83\x95\xe3\x82\xa1\xe3\x82\xa4\xe3\x83\xab.txt",
        "\xce\x95\xce\xbb\xce\xbb\xce\xb7\xce\xbd\xce\xb9\xce\xba\xce\xac.txt", /* Ελληνικά */
        "caf\xc3\xa9 d\xc3\xa9j\xc3\xa0 vu.txt",
        "smile \xf0\x9f\x98\x80.txt",
    };
    // Each file contains its own name, so a mixed-up lookup shows in the contents.
    for (const std::string &n : names)
        f.put("/names/" + n, n + "\n");
    const std::string cyr_dir = "/names/\xd0\x9a\xd0\xb0\xd1\x82\xd0\xb0\xd0\xbb\xd0\xbe\xd0\xb3 \xe7\x9b\xae\xe5\xbd\x95";
    const std::string cyr_file = "\xd1\x84\xd0\xb0\xd0\xb9\xd0\xbb.txt"; /* файл.txt */
    f.dir(cyr_dir);
    f.put(cyr_dir + "/" + cyr_file, cyr_file + "\n");

    /* Hard links. */
    f.dir("/links");
    f.dir("/links/sub");
    f.put("/links/target.txt", f.rnd("/links/target.txt", 3000));
    f.hard_link("/links/target.txt", "/links/same_dir_link.txt");
    f.hard_link("/links/target.txt", "/links/sub/other_dir_link.txt");

    /* Named streams. */
    f.dir("/streams");
    f.put("/streams/host.txt", "host\n");
    f.stream("/streams/host.txt", "small", "twenty bytes stream\n");
    // 20000 bytes exceed the largest record make_ntfs_image makes, 4096, so this stream has to lie
    // outside the record, while "small" can stay within it.
    f.stream("/streams/host.txt", "big", f.rnd("/streams/host.txt:big", 20000));
    f.stream("/streams/host.txt", "\xce\xa9mega", "omega\n");
    f.stream("/streams/host.txt", "empty", "");

    /* Sparse files. */
    f.dir("/sparse");
    f.size("/sparse/hole_only.bin", 8u << 20);
    // Three pieces, at 0, at 3 MiB and in the last 100 bytes, leave two holes between them and
    // make the file exactly 8 MiB long.
    f.put("/sparse/holes.bin", f.rnd("/sparse/holes.bin@0", 65536), 0);
    f.put("/sparse/holes.bin", f.rnd("/sparse/holes.bin@3M", 65536), 3u << 20);
    f.put("/sparse/holes.bin", f.rnd("/sparse/holes.bin@end", 100), (8u << 20) - 100);
    f.put("/sparse/tail_hole.bin", f.rnd("/sparse/tail_hole.bin", 4096));
    // The file first gets 4096 bytes and is then grown to 2 MiB, so it ends in a hole and not in
    // data.
    f.size("/sparse/tail_hole.bin", 2u << 20);

    /* Compressed files. */
    f.dir("/compressed");
    // Has to come before the files below, which take over the flag when they are created.
    f.compress_folder("/compressed");
    f.put("/compressed/text.txt", f.txt("/compressed/text.txt", 300 << 10));
    f.put("/compressed/random.bin", f.rnd("/compressed/random.bin", 200 << 10));
    // Four parts of 64 KiB: text that compresses, random bytes that do not, zeros and text again.
    // A compression unit is 16 clusters, so with 4 KiB clusters each part fills exactly one.
    f.put("/compressed/mixed.bin", f.txt("/compressed/mixed.bin@0", 64 << 10) +
                                       f.rnd("/compressed/mixed.bin@64K", 64 << 10) +
                                       std::string(64 << 10, '\0') +
                                       f.txt("/compressed/mixed.bin@192K", 64 << 10));
    // 70013 is 65536 + 4477, so with 64 KiB units the file ends inside its second one.
    f.put("/compressed/odd.txt", f.txt("/compressed/odd.txt", 70013));
    f.put("/compressed/small.txt", f.txt("/compressed/small.txt", 1000));
    // Sized first, then given 20000 bytes at 512 KiB, so a compressed file has a hole on both
    // sides of its data.
    f.size("/compressed/sparse.bin", 1u << 20);
    f.put("/compressed/sparse.bin", f.txt("/compressed/sparse.bin", 20000), 512u << 10);

    /* Empty things. */
    f.put("/empty_file", "");
    f.dir("/empty_dir");

    /* A record that overflows into an attribute list. */
    f.dir("/attrlist");
    f.put("/attrlist/base.bin", f.rnd("/attrlist/base.bin", 5000));
    // Each of these names has 100 characters, or 200 bytes in UTF-16, so 16 of them take 3200
    // bytes, more than a 1024-byte record can hold.
    for (unsigned i = 0; i < 16; i++)
        f.hard_link("/attrlist/base.bin", "/attrlist/link_" + pad(i, 2) + "_" + repeat("L", 92));
    for (unsigned i = 0; i < 8; i++)
        f.stream("/attrlist/base.bin", "s" + std::to_string(i), f.rnd("/attrlist/base.bin:s" + std::to_string(i), 100));

    return f.ok;
}

/* ---- oracles ------------------------------------------------------------ */

bool oracle_list(const std::string &image, std::vector<OracleEntry> *out, bool system_files)
{
    // Cleared before anything can fail. A line that cannot be read ends the listing halfway,
    // though, so the entries count only after a true result.
    out->clear();
    std::string tool = find_tool("ntfsls");
    if (tool.empty())
        return false;
    std::string text, err;
    // -R descends into the folders, -l and -i add size and record number, and -F marks folders
    // with a final slash, on which the parsing below relies.
    std::string cmd = "LC_ALL=C " + shell_quote(tool) + " -f -R -l -i -F -a" + (system_files ? " -s " : " ") +
                      shell_quote(image);
    int rc = run_caught(cmd, &text, &err);
    if (rc != 0) {
        fprintf(stderr, "ntfsls failed (%d) on %s:\n%s", rc, image.c_str(), err.c_str());
        return false;
    }
    std::string folder;
    bool any_heading = false;
    for (const std::string &line : split_lines(text)) {
        if (line.empty())
            continue;
        // Headings look like "/small/:". Dropping the colon leaves "/small/", and "one.txt" then
        // becomes "/small/one.txt"; the root's "/:" leaves "/".
        if (line[0] == '/') {
            if (line.size() < 2 || line.compare(line.size() - 2, 2, "/:") != 0)
                return false;
            folder = line.substr(0, line.size() - 1);
            any_heading = true;
            continue;
        }
        OracleEntry e{};
        std::string name;
        // An unreadable line, or an entry ahead of the first heading, fails the whole listing, so
        // a change in the tool's format cannot pass as a missing file.
        if (!any_heading || !parse_ls_entry(line, &e.record, &e.size, &name)) {
            fprintf(stderr, "oracle_list: cannot read the ntfsls line \"%s\"\n", line.c_str());
            return false;
        }
        if (name == "./" || name == "../")
            continue;
        e.dir = name.back() == '/';
        if (e.dir)
            name.pop_back();
        e.path = folder + name;
        out->push_back(e);
    }
    // An empty volume still prints the root's heading, so output without one is not a listing.
    return any_heading;
}

bool oracle_cat(const std::string &image, const std::string &path, std::string *data, const std::string &stream)
{
    data->clear();
    std::string tool = find_tool("ntfscat");
    if (tool.empty())
        return false;
    std::string cmd = "LC_ALL=C " + shell_quote(tool) + " -f";
    // 0x80 is the type of data attributes. Without a stream name ntfscat reads the file's unnamed
    // data.
    if (!stream.empty())
        cmd += " -a 0x80 -n " + shell_quote(stream);
    cmd += " " + shell_quote(image) + " " + shell_quote(path);
    // No error string is passed, so run_caught itself prints what ntfscat had to say after a
    // failure.
    return run_caught(cmd, data) == 0;
}

// Each "Dumping attribute" line opens an entry with an empty name, and a name line further down
// fills in the latest one. records grows in step with types_and_names, so equal positions belong
// together.
bool oracle_record_attrs(const std::string &image, uint64_t record,
                         std::vector<std::pair<uint32_t, std::string>> *types_and_names,
                         std::vector<uint64_t> *records)
{
    types_and_names->clear();
    if (records)
        records->clear();
    std::string tool = find_tool("ntfsinfo");
    if (tool.empty())
        return false;
    std::string text, err;
    std::string cmd = "LC_ALL=C " + shell_quote(tool) + " -f -i " + std::to_string(record) + " " + shell_quote(image);
    if (run_caught(cmd, &text, &err) != 0) {
        fprintf(stderr, "ntfsinfo failed on %s:\n%s", image.c_str(), err.c_str());
        return false;
    }
    /* ntfsinfo answers 0 even for a record it cannot read: its header line tells. */
    bool dumped = false;
    static const char kAttr[] = "Dumping attribute ";
    static const char kFrom[] = " from mft record ";
    static const char kName[] = "\tAttribute name:";
    for (const std::string &line : split_lines(text)) {
        // rfind with position 0 can match at the start of the line only, so it serves as a prefix
        // test.
        if (line.rfind("Dumping Inode ", 0) == 0) {
            dumped = true;
        } else if (line.rfind(kAttr, 0) == 0) {
            size_t type_at = line.find("(0x");
            size_t from_at = line.find(kFrom);
            if (type_at == std::string::npos || from_at == std::string::npos)
                return false;
            // Parsing starts behind "(0x" and stops at the first character that is no hex digit:
            // "(0x80)" gives 128.
            uint32_t type = static_cast<uint32_t>(strtoul(line.c_str() + type_at + 3, nullptr, 16));
            types_and_names->emplace_back(type, std::string());
            // sizeof counts the terminating zero, so 1 is taken off to land on the first digit of
            // the record number.
            if (records)
                records->push_back(strtoull(line.c_str() + from_at + sizeof kFrom - 1, nullptr, 10));
        } else if (line.rfind(kName, 0) == 0 && !types_and_names->empty()) {
            // Taken from the first quote to the last, so a name that contains a quote stays whole.
            // A line with a single quote has last equal to first and is refused.
            size_t first = line.find('\'');
            size_t last = line.rfind('\'');
            if (first == std::string::npos || last <= first)
                return false;
            types_and_names->back().second = line.substr(first + 1, last - first - 1);
        }
    }
    if (!dumped || types_and_names->empty()) {
        if (!err.empty())
            fprintf(stderr, "ntfsinfo -i %llu: %s", static_cast<unsigned long long>(record), err.c_str());
        return false;
    }
    return true;
}

bool ntfsundelete_scan(const std::string &image, std::vector<UndeleteRow> *rows)
{
    rows->clear();
    std::string tool = find_tool("ntfsundelete");
    if (tool.empty())
        return false;
    // The exit code is ignored, and the table heading below shows whether the scan worked. The
    // UTF-8 locale is for names outside ASCII, and TZ=UTC makes the printed times agree with
    // timegm.
    std::string out;
    /* It exits 1 when it finds nothing to recover. */
    run_command("LC_ALL=C.UTF-8 TZ=UTC " + shell_quote(tool) + " -f -s " + shell_quote(image) + " 2>/dev/null", &out);
    if (out.find("Inode    Flags") == std::string::npos)
        return false;
    // The columns are record, four flag characters, percentage, date, time, size and name. Exactly
    // two spaces are matched before the name, so one that begins with a space keeps it.
    static const std::regex line(R"(^(\d+)\s+(\S{4})\s+(\d+)%\s+(\d{4})-(\d\d)-(\d\d) (\d\d):(\d\d)\s+(\d+)  (.*)$)");
    std::istringstream in(out);
    std::string text;
    while (std::getline(in, text)) {
        std::smatch m;
        // The heading and other lines that are not table rows do not match and are passed over.
        if (!std::regex_match(text, m, line))
            continue;
        struct tm tm = {};
        // struct tm counts years from 1900 and months from 0.
        tm.tm_year = std::stoi(m[4]) - 1900;
        tm.tm_mon = std::stoi(m[5]) - 1;
        tm.tm_mday = std::stoi(m[6]);
        tm.tm_hour = std::stoi(m[7]);
        tm.tm_min = std::stoi(m[8]);
        // The table has no seconds, so times are kept as whole minutes since 1970: 1970-01-02
        // 00:01 is 86460 seconds, stored as 1441.
        rows->push_back({std::stoull(m[1]), m[2], std::stoi(m[3]), static_cast<int64_t>(timegm(&tm)) / 60,
                         std::stoull(m[9]), m[10]});
    }
    return true;
}

std::string make_varied_image(const std::string &path, const MkntfsOptions &options, uint32_t seed)
{
    // Asked first, because have_fuse() is also false without the tools and would then give the
    // wrong reason.
    if (!have_ntfs_tools())
        return "the ntfs-3g tools are not installed";
    if (!have_fuse())
        return "FUSE mounts do not work here";
    if (!make_ntfs_image(path, options))
        return "mkntfs failed";
    NtfsMount mount(path, path + ".mnt");
    // On this return the destructor still unmounts the volume and ends ntfs-3g.
    if (!mount.ok() || !fill_varied_tree(mount.path(), seed))
        return "filling the volume through ntfs-3g failed";
    // Called here and not left to the destructor, which could not report a failure. The image is
    // complete only after a clean end.
    if (!mount.unmount())
        return "the ntfs-3g mount did not end cleanly";
    return "";
}
