/*
 * vault_engine.cpp -- lock and unlock runs over the vault format.
 */
#include "vault_engine.h"

#include "file_paths.h"
#include "texts.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

using FilePaths::lastComponent;

// 4 MiB (4 * 1024 * 1024). lock reads file content in pieces of this size, which bounds both the
// memory it needs and the work done between two looks at the stop flag.
constexpr size_t kLockPiece = 4194304;
constexpr auto kReportInterval = std::chrono::milliseconds(120);

// Must be called straight after the failing call, since any library call in between may change
// errno.
[[noreturn]] void throwErrno(const std::string &path)
{
    throw std::system_error(errno, std::generic_category(), path);
}

// Owns one descriptor, with -1 meaning none. Copying is deleted so that two objects can't both
// close the same number. The destructor drops close errors, so code that must learn of a failed
// write calls close(path) itself.
struct Fd {
    int fd = -1;
    Fd() = default;
    explicit Fd(int f) : fd(f) {}
    ~Fd() { closeQuietly(); }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    // May be called repeatedly: after the first call fd is -1 and nothing more happens. unlock
    // depends on this when it reuses one Fd for file after file.
    void closeQuietly()
    {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
    /* close that reports its failure */
    void close(const std::string &path)
    {
        // The member is cleared before the close, so if this throws, the destructor doesn't close
        // the same number again, which might by then belong to another file.
        int f = fd;
        fd = -1;
        // EINTR is not counted as a failure, because on Linux the descriptor has been released
        // even then and closing it again would be wrong.
        if (f >= 0 && ::close(f) != 0 && errno != EINTR)
            throwErrno(path);
    }
};

class Throttle {
public:
    // Answering true also starts the next interval, so ask only when a report will follow. The
    // first call is true; afterwards more than 120 ms must have passed. The steady clock keeps
    // changes of the system time out of it.
    bool due()
    {
        auto now = std::chrono::steady_clock::now();
        if (last_ && now - *last_ <= kReportInterval)
            return false;
        last_ = now;
        return true;
    }
    void mark() { last_ = std::chrono::steady_clock::now(); }

private:
    std::optional<std::chrono::steady_clock::time_point> last_; /* none: the distant past */
};

// Seconds since 1970 as a double, the form a record stores. For present-day times neighbouring
// doubles lie about 0.24 microseconds apart, so the last nanosecond digits are rounded.
double modificationTime(const struct stat &st)
{
    return double(st.st_mtim.tv_sec) + double(st.st_mtim.tv_nsec) / 1e9;
}

double nowSeconds()
{
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// One future record. path starts with the chosen item's own name and goes on with "/" below it.
// size is what was seen while gathering, and lock later holds the file to it; it is 0 for folders
// and for items that lstat could not examine.
struct Entry {
    std::string source;  /* where the item is read from */
    std::string path;    /* record path */
    bool isFolder;
    int64_t size;
};

/* An absolute, lexically clean path without a trailing "/". */
std::string standardized(const QString &item)
{
    // "/home/a/../b/" becomes "/home/b/" here and "/home/b" after the loop, so lastComponent gets
    // a name to return. The root "/" keeps its one slash. The cleaning works on the text alone and
    // does not look at links on disk.
    fs::path p = fs::absolute(fs::path(item.toStdString())).lexically_normal();
    std::string s = p.string();
    while (s.size() > 1 && s.back() == '/')
        s.pop_back();
    return s;
}

// Falls back to the given path when it can't be resolved, so gather still has something to
// compare. The buffer comes from realpath's own allocation and has to be freed here.
std::string realPath(const std::string &path)
{
    char *r = ::realpath(path.c_str(), nullptr);
    if (!r)
        return path;
    std::string s(r);
    free(r);
    return s;
}

/* Everything below a chosen folder, depth first, names in byte order so a
 * vault of the same tree always holds the same records. */
void enumerate(const std::string &dir, const std::string &recordDir, std::vector<Entry> &entries,
               QStringList &skipped)
{
    std::optional<std::vector<std::string>> names = FilePaths::namesIn(dir);
    if (!names)
        return; /* a branch that cannot be read is passed over */
    std::sort(names->begin(), names->end());
    for (const auto &name : *names) {
        std::string source = dir + "/" + name;
        std::string record = recordDir + "/" + name;
        if (name == ".DS_Store")
            continue;
        struct stat st;
        // An item that can't be examined is kept as an empty file instead of being dropped without
        // a word: if it still can't be opened when lock reaches it, the run fails there with its
        // path.
        if (::lstat(source.c_str(), &st) != 0) {
            entries.push_back({source, record, false, 0});
            continue;
        }
        // lstat reports the link itself, so links are not followed and a link back to a parent
        // folder can't make the recursion endless.
        if (S_ISLNK(st.st_mode)) {
            skipped.push_back(QString::fromStdString(record));
        } else if (S_ISDIR(st.st_mode)) {
            // The folder goes in ahead of its contents. unlock relies on this order when it walks
            // its list of folders backwards to reach the deepest first.
            entries.push_back({source, record, true, 0});
            enumerate(source, record, entries, skipped);
        } else if (S_ISREG(st.st_mode)) {
            entries.push_back({source, record, false, int64_t(st.st_size)});
        } else {
            /* pipes, sockets and devices have no content to keep, and
             * reading one could wait forever */
            skipped.push_back(QString::fromStdString(record));
        }
    }
}

// Type, two length bytes (low byte first), path and eight time bytes, so 11 bytes plus the path. A
// path of 300 bytes has the length bytes 2c 01. gather has already refused paths above 65535
// bytes, which two bytes could not express.
std::vector<uint8_t> recordHead(uint8_t type, const std::string &path, double time)
{
    std::vector<uint8_t> head;
    head.reserve(11 + path.size());
    head.push_back(type);
    head.push_back(uint8_t(path.size() & 0xff));
    head.push_back(uint8_t(path.size() >> 8));
    head.insert(head.end(), path.begin(), path.end());
    uint64_t bits;
    std::memcpy(&bits, &time, 8);
    auto b = littleEndianUInt64(bits);
    head.insert(head.end(), b.begin(), b.end());
    return head;
}

// The file goes into the destination's own folder so that the final rename stays within one file
// system. Eight random bytes give 16 hex digits; each snprintf also writes a terminator that the
// next one overwrites, hence 17 characters.
std::string temporaryVaultPath(const std::string &destination)
{
    uint8_t r[8];
    if (RAND_bytes(r, sizeof r) != 1)
        throw VaultError::io(VaultText::couldNotCreate());
    char hex[17];
    for (int i = 0; i < 8; ++i)
        std::snprintf(hex + 2 * i, 3, "%02x", r[i]);
    fs::path dest(destination);
    return (dest.parent_path() / (".corvane-" + std::string(hex) + ".tmp")).string();
}

void makeFolders(const std::string &path)
{
    /* mkdir -p inside the run's own new folder */
    std::string built;
    // Each round takes the path up to the next slash: "/a/b" gives "", "/a" and "/a/b", and the
    // empty one is passed over. Without a further slash, start moves beyond the end and the loop
    // stops.
    size_t start = 0;
    while (start <= path.size()) {
        size_t slash = path.find('/', start);
        built = path.substr(0, slash);
        start = slash == std::string::npos ? path.size() + 1 : slash + 1;
        if (built.empty())
            continue;
        if (::mkdir(built.c_str(), 0777) != 0) {
            if (errno != EEXIST)
                throwErrno(built);
            struct stat st;
            if (::lstat(built.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
                // lstat may have succeeded and left an unrelated errno, so the reason is set by
                // hand for throwErrno.
                errno = ENOTDIR;
                throwErrno(built);
            }
        }
    }
}

/* The chosen items and everything under the folders among them, refused
 * when two share a name, when the vault would land inside one of them, or
 * when a path is too long for its record. */
std::vector<Entry> gather(const QStringList &items, const std::string &dest, QStringList &skipped)
{
    // Only the parent folder is resolved, as the vault itself may not exist yet. With links
    // resolved on both sides, a destination reached through a link is still recognised as lying
    // inside a chosen folder.
    std::string destReal = realPath(fs::path(dest).parent_path().string()) + "/" + lastComponent(dest);
    std::vector<Entry> entries;
    std::vector<std::string> chosenNames;
    for (const QString &item : items) {
        std::string source = standardized(item);
        std::string recordName = lastComponent(source);
        struct stat st;
        // stat follows links, so a chosen item that is itself a link is packed as what it points
        // to, unlike links found inside folders.
        if (::stat(source.c_str(), &st) != 0) {
            if (errno == ENOENT || errno == ENOTDIR)
                throw VaultError::io(recordName + ": " + VaultText::notFound());
            throwErrno(source);
        }
        // Records start with the last component alone, so "/a/notes" and "/b/notes" would both
        // unpack to "notes".
        if (std::find(chosenNames.begin(), chosenNames.end(), recordName) != chosenNames.end())
            throw VaultError::io(recordName + ": " + VaultText::sameName());
        chosenNames.push_back(recordName);
        std::string itemReal = realPath(source);
        // The added slash makes the prefix end at a whole name: "/data/photos/v" lies inside
        // "/data/photos" but not inside "/data/pho".
        if (destReal == itemReal || (S_ISDIR(st.st_mode) && destReal.rfind(itemReal + "/", 0) == 0))
            throw VaultError::io(VaultText::insideItem());
        if (S_ISDIR(st.st_mode)) {
            entries.push_back({source, recordName, true, 0});
            enumerate(source, recordName, entries, skipped);
        } else {
            entries.push_back({source, recordName, false, int64_t(st.st_size)});
        }
    }
    for (const auto &e : entries)
        if (e.path.size() > 0xFFFF)
            throw VaultError::io(e.path.substr(0, 200) + "…: " + VaultText::nameTooLong());
    return entries;
}

/* The check pass: the packed vault read back from the device (its cached
 * pages dropped first) must give the digest of what was written. */
void readBack(const std::string &temp, const VaultKey &key, CopyJob &job, const std::array<uint8_t, 32> &written,
              const std::function<void(int64_t)> &checkedSoFar)
{
    Fd in(::open(temp.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.fd < 0)
        throwErrno(temp);
    ::posix_fadvise(in.fd, 0, 0, POSIX_FADV_DONTNEED);
    VaultHeader again = VaultHeader::read(in.fd);
    SealedReader reader(in.fd, key, again);
    int64_t checked = 0;
    // The handlers write nothing: no target is returned, so no file time is set, and pieces are
    // just counted. Content bytes alone are counted, not record heads, so the count ends at the
    // same total that lock computed.
    VaultEngine::readRecords(
        reader, job, [](bool, const std::string &, double) { return std::optional<std::string>(); },
        [&](const uint8_t *, size_t n) {
            checked += int64_t(n);
            checkedSoFar(checked);
        });
    // Parsing shows that the stream is well formed; the digest also covers record heads and the
    // end mark, so it ties the file to exactly the bytes that were packed.
    if (reader.plainDigest() != written)
        throw VaultError::damaged(VaultText::checkFailed());
}

} // namespace

namespace VaultEngine {

VaultResult lock(const QStringList &items, const QString &destination, const QString &name,
                 const QString &password, CopyJob &job, const Progress &progress)
{
    // The header comes first because its salt and rounds go into the key.
    VaultHeader header = VaultHeader::make(name);
    std::unique_ptr<VaultKey> key;
    {
        QString nfc = password.normalized(QString::NormalizationForm_C);
        key = deriveVaultKey(nfc, header);
    }
    if (!key)
        throw VaultError::io(VaultText::pbkdf2());

    VaultResult result;
    result.vaultID = header.vaultID;
    result.name = name;

    std::string dest = standardized(destination);
    // Runs before the temporary file is created, so a refused item leaves nothing on disk.
    std::vector<Entry> entries = gather(items, dest, result.skipped);
    int64_t total = 0;
    for (const auto &e : entries)
        total += e.size;

    /* pack into a temporary file beside the destination */
    std::string temp = temporaryVaultPath(dest);
    // O_EXCL fails if the name is already taken. The guard that deletes the file is set up after
    // this check, so a file that was there before is neither overwritten nor removed.
    Fd out(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (out.fd < 0)
        throw VaultError::io(VaultText::couldNotCreate());
    bool finished = false;
    // Declared after the three objects it refers to, and therefore destroyed before them. It
    // closes and deletes the partial vault on every way out, exceptions included, until finished
    // is set.
    struct RemovePartial {
        Fd &out;
        const std::string &temp;
        bool &finished;
        ~RemovePartial()
        {
            out.closeQuietly();
            if (!finished)
                ::unlink(temp.c_str());
        }
    } removePartial{out, temp, finished};

    auto stopCheck = [&] {
        if (job.isStopped())
            throw VaultError::cancelled();
    };
    Throttle throttle;
    int64_t packed = 0;
    std::array<uint8_t, 32> written;
    {
        // The writer puts the header into the file as it is constructed. The block ends its life,
        // and wipes its copy of the key, before the check pass starts.
        SealedWriter writer(out.fd, *key, header);
        std::vector<uint8_t> piece;
        for (const Entry &e : entries) {
            stopCheck();
            struct stat st;
            double time = ::stat(e.source.c_str(), &st) == 0 ? modificationTime(st) : nowSeconds();
            writer.write(recordHead(e.isFolder ? 1 : 2, e.path, time));
            if (e.isFolder)
                continue;
            /* never wait on a chosen pipe or device: it reads as empty or
             * fails, and a regular file is not affected */
            Fd in(::open(e.source.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
            if (in.fd < 0)
                throwErrno(e.source);
            // The size is written ahead of the content, so exactly that many bytes must follow or
            // the reader would take content for the next record. The two size checks below enforce
            // this.
            auto sizeBytes = littleEndianUInt64(uint64_t(e.size));
            writer.write(sizeBytes.data(), 8);
            if (piece.empty())
                piece.resize(kLockPiece);
            int64_t remaining = e.size;
            while (remaining > 0) {
                stopCheck();
                // A file of 10 MiB is read as 4, 4 and 2 MiB. readUpTo returns less than asked
                // only at the end of the file, so a short piece means the file has shrunk.
                size_t want = size_t(std::min<int64_t>(remaining, int64_t(kLockPiece)));
                size_t got = readUpTo(in.fd, piece.data(), want);
                if (got < want)
                    throw VaultError::io(e.path + ": " + VaultText::changedWhileLocking());
                writer.write(piece.data(), got);
                remaining -= int64_t(got);
                packed += int64_t(got);
                // The total is twice the content because every byte is packed and then checked:
                // with 100 bytes, packing reports up to 100 of 200 and the check goes on from
                // there.
                if (progress && throttle.due())
                    progress({packed, 2 * total, QString::fromStdString(e.path), false});
            }
            /* a file that grew since it was gathered would be cut short */
            uint8_t extra;
            if (readUpTo(in.fd, &extra, 1) != 0)
                throw VaultError::io(e.path + ": " + VaultText::changedWhileLocking());
            result.files += 1;
            result.bytes += e.size;
        }
        if (!piece.empty())
            OPENSSL_cleanse(piece.data(), piece.size());
        // Type 0 ends the record stream. finish() then seals what is still buffered as the final
        // chunk, without which the reader would call the vault cut off.
        uint8_t end = 0;
        writer.write(&end, 1);
        writer.finish();
        // Has to come before the check pass: pages not yet written to the device can't be dropped
        // from the cache, and the check would then read memory instead of the disk.
        if (::fsync(out.fd) != 0)
            throwErrno(temp);
        out.close(temp);
        written = writer.plainDigest();
    }

    if (progress) {
        progress({total, 2 * total, QString(), true});
        throttle.mark();
    }

    readBack(temp, *key, job, written, [&](int64_t checked) {
        if (progress && throttle.due())
            progress({total + checked, 2 * total, QString(), true});
    });
    // Replaces the destination in one step. finished is set only afterwards, so a failed rename
    // still has the temporary file removed.
    if (::rename(temp.c_str(), dest.c_str()) != 0)
        throwErrno(dest);
    finished = true;
    return result;
}

// "a/b:c" becomes "a-b-c", since a slash would add a folder level. The leading dot is tested after
// trimming, so " .x" gives "Vault", as do ".." and names of nothing but spaces.
QString folderName(const QString &headerName)
{
    if (headerName.isEmpty())
        return QStringLiteral("Vault");
    QString n = headerName;
    n.replace(QLatin1Char('/'), QLatin1Char('-')).replace(QLatin1Char(':'), QLatin1Char('-'));
    n = n.trimmed();
    if (n.isEmpty() || n.startsWith(QLatin1Char('.')))
        return QStringLiteral("Vault");
    return n;
}

std::pair<QString, VaultResult> unlock(const QString &vault, const QString &password, const QString &destination,
                                       CopyJob &job, const Progress &progress)
{
    std::string vaultPath = vault.toStdString();
    Fd in(::open(vaultPath.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.fd < 0)
        throwErrno(vaultPath);
    struct stat vst;
    int64_t vaultSize = ::fstat(in.fd, &vst) == 0 ? int64_t(vst.st_size) : 0;

    VaultHeader header = VaultHeader::read(in.fd);
    // Each password attempt consumes a chunk, so the place where the chunks begin is kept for
    // going back.
    off_t chunksAt = ::lseek(in.fd, 0, SEEK_CUR);
    if (chunksAt < 0)
        throwErrno(vaultPath);

    /* the typed password, then its NFC form when that differs */
    QStringList candidates{password};
    QString nfc = password.normalized(QString::NormalizationForm_C);
    if (nfc != password)
        candidates.push_back(nfc);
    std::unique_ptr<VaultKey> key;
    std::unique_ptr<SealedReader> reader;
    for (qsizetype i = 0; i < candidates.size(); ++i) {
        key = deriveVaultKey(candidates[i], header);
        if (!key)
            throw VaultError::io(VaultText::pbkdf2());
        if (::lseek(in.fd, chunksAt, SEEK_SET) < 0)
            throwErrno(vaultPath);
        // A new reader per attempt starts again at chunk 0. It keeps its own copy of the key, so
        // the earlier reader may outlive the key replaced above. No plaintext digest is asked for,
        // as there is none to compare with here.
        reader = std::make_unique<SealedReader>(in.fd, *key, header, false);
        try {
            // Opening the first chunk is the password test. Its plaintext stays in the reader's
            // buffer, so readRecords carries on from it without seeking back.
            reader->nextChunk();
            break;
        } catch (const VaultError &e) {
            // Only a wrong password leads on to the next candidate; damage, or failure of the last
            // candidate, goes to the caller.
            if (e.kind() != VaultError::Kind::wrongPassword || i + 1 == candidates.size())
                throw;
        }
    }

    VaultResult result;
    result.vaultID = header.vaultID;
    result.name = header.name;

    std::string base = fs::path(destination.toStdString()).lexically_normal().string();
    while (base.size() > 1 && base.back() == '/')
        base.pop_back();
    std::string name = folderName(header.name).toStdString();
    std::string folder;
    bool created = false;
    Fd output;
    std::vector<std::pair<std::string, double>> folderTimes;
    Throttle throttle;

    auto createFolder = [&] {
        // Tries "Name", "Name 2", "Name 3" and so on. mkdir itself is the test, so no other
        // process can take the name between a check and the creation. Errors other than EEXIST end
        // the search.
        for (int n = 1;; ++n) {
            std::string candidate = base + "/" + name;
            if (n > 1)
                candidate.append(" ").append(std::to_string(n));
            if (::mkdir(candidate.c_str(), 0777) == 0) {
                folder = candidate;
                break;
            }
            if (errno != EEXIST || n == INT_MAX)
                throwErrno(candidate);
        }
        created = true;
    };
    auto extractEntry = [&](bool isFolder, const std::string &path, double time) -> std::optional<std::string> {
        if (!created)
            createFolder();
        output.closeQuietly();
        std::string target = folder + "/" + path;
        if (isFolder) {
            makeFolders(target);
            setModificationTime(target, time);
            folderTimes.emplace_back(target, time);
            return std::nullopt;
        }
        // A file's parent folders are made here too, so its record does not depend on a folder
        // record having come first.
        makeFolders(fs::path(target).parent_path().string());
        int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0)
            throw VaultError::io(path + ": " + VaultText::couldNotWrite());
        output.fd = fd;
        // Writing the content will move this time again, so the path is returned and readRecords
        // sets the time once more after the last piece.
        setModificationTime(target, time);
        result.files += 1;
        return target;
    };
    auto writePiece = [&](const uint8_t *bytes, size_t n) {
        writeAll(output.fd, bytes, n);
        result.bytes += int64_t(n);
        // The content total isn't known in advance, so progress is measured in sealed bytes read
        // against the vault's size. The minimum of 1 keeps the total from being 0 when fstat
        // failed.
        if (progress && throttle.due())
            progress({reader->cipherRead(), std::max<int64_t>(vaultSize, 1), QString(), false});
    };

    try {
        readRecords(*reader, job, extractEntry, writePiece);
    } catch (...) {
        // The partial folder goes before the error is passed on. The error_code form of remove_all
        // reports its failures there instead of throwing, so the original exception survives.
        output.closeQuietly();
        if (created) {
            std::error_code ignored;
            fs::remove_all(folder, ignored);
        }
        throw;
    }
    output.closeQuietly();
    if (!created)
        createFolder(); /* a vault of nothing opens into an empty folder */
    /* folders last, deepest first: filling them moved their times */
    for (auto it = folderTimes.rbegin(); it != folderTimes.rend(); ++it)
        setModificationTime(it->first, it->second);
    return {QString::fromStdString(folder), result};
}

} // namespace VaultEngine
