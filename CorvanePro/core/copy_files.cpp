/*
 * copy_files.cpp -- one file at a time: its copy, written in pieces and
 * flushed to the device before it counts; its SHA-256 digest, read past
 * the page cache when it proves a copy; its dates; the free names beside
 * it; and what a move removes afterwards.
 */
#include "copy_engine.h"
#include "copy_engine_p.h"

#include "file_paths.h"

#include <QDir>
#include <QString>
#include <QUuid>

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace CopyEngine {

namespace {

using FilePaths::errnoText;
using FilePaths::exists;
using FilePaths::join;
using FilePaths::lastComponent;
using FilePaths::parentOf;

// Reads past the page cache need a buffer on a suitable boundary, and aligned_alloc wants the size
// to be a multiple of the alignment: kPiece is 1024 times 4096, so a change to either number must
// keep that relation.
constexpr size_t kAlign = 4096;

// A job may put its own function in place of the system's write. It has to keep the same contract,
// a byte count or a negative value with errno set, because copyFileItem handles short writes and
// EINTR from either one alike.
ssize_t writeSome(const CopyJob &job, int fd, const void *buf, size_t count)
{
    return job.write ? job.write(fd, buf, count) : ::write(fd, buf, count);
}

/* Reads the whole file at fd into the hash; false on a read error or a stop. */
bool hashAll(int fd, EVP_MD_CTX *ctx, unsigned char *buf, CopyJob &job, const std::function<void(int64_t)> &progress,
             bool *directRefused)
{
    int64_t total = 0;
    for (;;) {
        if (job.isStopped())
            return false;
        ssize_t n = read(fd, buf, kPiece);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            // EINVAL counts as a refusal of O_DIRECT only while nothing has been hashed. No
            // progress has been reported by then either, so the caller can start over without the
            // count running backwards.
            if (errno == EINVAL && total == 0 && directRefused)
                *directRefused = true;
            return false;
        }
        if (n == 0)
            return true;
        EVP_DigestUpdate(ctx, buf, static_cast<size_t>(n));
        total += n;
        if (progress)
            progress(total);
    }
}

} // namespace

// Works on the text alone, so the path need not exist: "/data/./a/../b/" gives "/data/b". A
// relative path is taken from the working directory at the time of the call.
std::string standardized(const std::string &path)
{
    return QDir::cleanPath(QDir(QDir::currentPath()).absoluteFilePath(QString::fromStdString(path))).toStdString();
}

std::string keepBothNameWith(const std::string &path, const std::function<bool(const std::string &)> &taken)
{
    std::string folder = parentOf(path), name = lastComponent(path), base = name, ext;
    size_t dot = name.rfind('.');
    // Only a dot with text on both sides starts an extension. ".profile" and "notes." keep their
    // whole name as base, while "archive.tar.gz" splits at the last dot and becomes "archive.tar
    // 2.gz".
    if (dot != std::string::npos && dot > 0 && dot + 1 < name.size()) {
        base = name.substr(0, dot);
        ext = name.substr(dot + 1);
    }
    auto candidate = [&](const std::string &middle) {
        return join(folder, base + " " + middle + (ext.empty() ? "" : "." + ext));
    };
    for (int i = 2; i < 10000; i++) {
        std::string c = candidate(std::to_string(i));
        if (!taken(c))
            return c;
    }
    // With 2 to 9999 all taken, eight random hex digits stand where the number would.
    return candidate(QUuid::createUuid().toString(QUuid::WithoutBraces).left(8).toUpper().toStdString());
}

std::string sha256Hex(const Sha256 &digest)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(64);
    for (unsigned char b : digest) {
        // High half first, and zeros are kept: byte 0x0a gives "0a", so the text is 64 characters
        // for every digest.
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 15]);
    }
    return out;
}

PieceBuffer::PieceBuffer() : data_(static_cast<unsigned char *>(std::aligned_alloc(kAlign, kPiece))) {}

PieceBuffer::~PieceBuffer()
{
    std::free(data_);
}

std::optional<Sha256> fileDigest(const std::string &path, CopyJob &job, bool fromDevice,
                                 const std::function<void(int64_t)> &progress)
{
    PieceBuffer buffer;
    return fileDigest(path, job, fromDevice, buffer, progress);
}

std::optional<Sha256> fileDigest(const std::string &path, CopyJob &job, bool fromDevice, PieceBuffer &buffer,
                                 const std::function<void(int64_t)> &progress)
{
    if (!buffer)
        return std::nullopt;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!ctx)
        return std::nullopt;
    bool direct = fromDevice;
    // The second round is reached only when a direct read was refused after the open had
    // succeeded; a refusal at open is dealt with inside the same round.
    for (int attempt = 0; attempt < 2; attempt++) {
        int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | (direct ? O_DIRECT : 0));
        if (fd < 0 && direct && errno == EINVAL) {
            direct = false;
            fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        }
        if (fd < 0)
            return std::nullopt;
        // Drops the file's cached pages so that the reads go to the device. Pages not yet written
        // back stay cached, which is why a copy must have been through the fsync in copyFileItem
        // before it is digested here.
        if (fromDevice && !direct)
            posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        // Resets the context for each attempt, so a second pass starts from an empty hash.
        if (EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) {
            close(fd);
            return std::nullopt;
        }
        bool refused = false;
        bool whole = hashAll(fd, ctx.get(), buffer.data(), job, progress, direct ? &refused : nullptr);
        close(fd);
        if (whole) {
            Sha256 out;
            unsigned int len = 0;
            if (EVP_DigestFinal_ex(ctx.get(), out.data(), &len) != 1 || len != out.size())
                return std::nullopt;
            return out;
        }
        // A stop or a real read error ends here; neither is worth a retry.
        if (!refused)
            return std::nullopt;
        direct = false; /* the file system takes O_DIRECT at open but not at read */
    }
    return std::nullopt;
}

FileCopyResult copyFileItem(const std::string &source, const std::string &target, CopyJob &job,
                            const std::function<void(int64_t)> &progress)
{
    PieceBuffer buffer;
    return copyFileItem(source, target, job, progress, buffer);
}

FileCopyResult copyFileItem(const std::string &source, const std::string &target, CopyJob &job,
                            const std::function<void(int64_t)> &progress, PieceBuffer &buffer)
{
    FileCopyResult out;
    if (!buffer) {
        out.reason = errnoText(ENOMEM);
        return out;
    }
    // O_NONBLOCK keeps the open from waiting for a writer when the source is a named pipe; it
    // changes nothing for regular files.
    int in = open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (in < 0) {
        out.reason = errnoText(errno);
        return out;
    }
    // O_EXCL makes an existing target fail with EEXIST. That return comes before end() is defined,
    // so a file this call did not create is never unlinked.
    int fd = open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
        out.reason = errnoText(errno);
        close(in);
        return out;
    }
    // The way out while both descriptors are open. The error arrives by value, so close and unlink
    // cannot overwrite it before it becomes the reason; a stop passes 0 and leaves the reason
    // empty.
    auto end = [&](FileCopyStatus status, int e) {
        close(in);
        close(fd);
        if (status != FileCopyStatus::copied)
            unlink(target.c_str());
        out.status = status;
        if (e)
            out.reason = errnoText(e);
        return out;
    };
    char *buf = reinterpret_cast<char *>(buffer.data());
    int64_t written = 0;
    for (;;) {
        if (job.isStopped())
            return end(FileCopyStatus::stopped, 0);
        ssize_t n = read(in, buf, kPiece);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return end(FileCopyStatus::failed, errno);
        if (n == 0)
            break;
        // A write may take less than it was given: if 1000000 of 4194304 bytes go out, the next
        // round starts at offset 1000000 with 3194304 left.
        for (ssize_t off = 0; off < n;) {
            ssize_t w = writeSome(job, fd, buf + off, static_cast<size_t>(n - off));
            if (w < 0 && errno == EINTR)
                continue;
            if (w < 0)
                return end(FileCopyStatus::failed, errno);
            // Without this a write that takes nothing would repeat forever.
            if (w == 0)
                return end(FileCopyStatus::failed, EIO);
            off += w;
        }
        written += n;
        if (progress)
            progress(written);
    }
    // Errors the system held back while writing come out here, before the caller is told the copy
    // is done.
    if (fsync(fd) != 0)
        return end(FileCopyStatus::failed, errno);
    // Not left to end(), which would close fd a second time and might hit a descriptor another
    // thread has just been given. The status is still failed from its default.
    if (close(fd) != 0) {
        int e = errno;
        close(in);
        unlink(target.c_str());
        out.reason = errnoText(e);
        return out;
    }
    close(in);
    out.status = FileCopyStatus::copied;
    return out;
}

void copyFileDates(const std::string &source, const std::string &target)
{
    struct stat st;
    if (stat(source.c_str(), &st) != 0)
        return;
    // utimensat takes the access time first, then the modification time. Call this once the target
    // is fully written, since a later write would set a new modification time.
    struct timespec times[2] = {st.st_atim, st.st_mtim};
    utimensat(AT_FDCWD, target.c_str(), times, 0);
}

std::string keepBothName(const std::string &path)
{
    return keepBothNameWith(path, [](const std::string &c) { return exists(c); });
}

std::string temporaryName(const std::string &suffix)
{
    return ".corvane-" + QUuid::createUuid().toString(QUuid::WithoutBraces).left(8).toUpper().toStdString() + suffix;
}

bool destinationInsideSource(const std::string &source, const std::string &destination)
{
    struct stat src;
    if (stat(source.c_str(), &src) != 0 || !S_ISDIR(src.st_mode))
        return false;
    /* The deepest existing folder of the destination, links resolved. */
    std::string path = standardized(destination);
    char resolved[PATH_MAX];
    // realpath fails while the last part is missing, so parts are cut off until something exists:
    // with only "/data/photos" present, "/data/photos/new/2024" takes two cuts.
    while (realpath(path.c_str(), resolved) == nullptr) {
        if (path == "/")
            return false;
        path = parentOf(path);
    }
    std::string cur = resolved;
    for (;;) {
        struct stat st;
        if (stat(cur.c_str(), &st) == 0 && st.st_dev == src.st_dev && st.st_ino == src.st_ino)
            return true;
        // The root is compared before the climb ends, so a source of "/" contains every
        // destination.
        if (cur == "/")
            return false;
        cur = parentOf(cur);
    }
}

std::vector<std::string> removeMovedSources(const CopyReport &report)
{
    std::vector<std::string> failures;
    // A file that is already gone counts as removed.
    for (const std::string &file : report.verifiedSources)
        if (unlink(file.c_str()) != 0 && errno != ENOENT)
            failures.push_back(lastComponent(file) + ": " + errnoText(errno));
    // Scan order lists a folder before its contents, so going backwards empties "a/b" before "a"
    // is tried. rmdir refuses a folder that still holds something, with ENOTEMPTY or EEXIST
    // depending on the file system; that folder stays and is not reported.
    for (auto it = report.sourceFolders.rbegin(); it != report.sourceFolders.rend(); ++it)
        if (rmdir(it->c_str()) != 0 && errno != ENOTEMPTY && errno != EEXIST && errno != ENOENT)
            failures.push_back(lastComponent(*it) + ": " + errnoText(errno));
    return failures;
}

ThreadCryptoRelease::~ThreadCryptoRelease()
{
    // Declare the object before anything that digests in the same scope: it is then destroyed
    // last, after the contexts are freed.
    OPENSSL_thread_stop();
}

} // namespace CopyEngine
