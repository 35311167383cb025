/*
 * copy_engine.h -- copying files and folders into a destination folder and
 * proving each copy by reading both sides back and comparing SHA-256
 * digests.
 *
 * Everything here is a synchronous call on the caller's thread; a run reads
 * its CopyJob's stop flag before each item and each 4 MiB piece. A copy is
 * written to a ".corvane-" temporary file beside its target, flushed to the
 * device, and only then renamed to its real name; when it replaces an
 * existing file and verification was asked for, it is proved before the
 * rename, so a stop, an error or a bad copy always leaves the old file.
 *
 * The single-file copy, the date copy and the file digest are shared with
 * the two-way sync.
 */
#ifndef CORVANE_COPY_ENGINE_H
#define CORVANE_COPY_ENGINE_H

#include "copy_job.h"

#include <QFuture>
#include <QObject>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

enum class ExistingPolicy { skip, replace, keepBoth, update };

struct CopyReport {
    int copiedFiles = 0;
    int folders = 0;
    int64_t bytes = 0;
    int skipped = 0;
    /* Of the skipped targets, those read and found equal to their source
     * (by digest); only a run with verify compares them. */
    int skippedIdentical = 0;
    int verified = 0;
    bool verifyRequested = false;
    std::vector<std::string> failures;   /* "name: reason" */
    std::vector<std::string> mismatches; /* display names */
    bool cancelled = false;
    double seconds = 0;
    /* Source files whose copy was proved equal to them, in copy order. */
    std::vector<std::string> verifiedSources;
    /* Source folders the run walked, in scan order (a folder before what
     * it holds). */
    std::vector<std::string> sourceFolders;
};

/* A file (or leftover folder) one of the inspect scans found. */
struct FoundFile {
    std::string url;
    int64_t size = 0;   /* a leftover folder: the regular files inside it */
    std::string note;   /* why a leftover was listed; empty otherwise */

    const std::string &id() const { return url; }
    bool operator==(const FoundFile &other) const = default;
};

/* Comparing a first folder with a second, by relative path. */
struct CompareReport {
    int same = 0;
    std::vector<std::string> different;  /* ascending */
    std::vector<std::string> onlyFirst;  /* ascending */
    std::vector<std::string> onlySecond; /* ascending */
};

namespace CopyEngine {

constexpr size_t kPiece = 4194304;

/* ---- policies ---- */
const std::vector<ExistingPolicy> &allPolicies();
std::string rawValue(ExistingPolicy policy);
/* None for a text that is none of the four. */
std::optional<ExistingPolicy> policyFromRaw(const std::string &raw);

/* ---- a run ---- */
CopyReport runCopy(const std::vector<std::string> &sources, const std::string &destination, ExistingPolicy policy,
                   bool verify, bool keepStructure, CopyJob &job, const CopyProgressFn &progress);

/* What a move does after a run: removes the source files of
 * report.verifiedSources, then those of report.sourceFolders that are left
 * empty, deepest first. Nothing else is touched. Returns one "name: reason"
 * line per item that could not be removed. */
std::vector<std::string> removeMovedSources(const CopyReport &report);

/* Whether a run of these sources into destination is refused because the
 * destination is one of the folder sources or lies inside one (judged by
 * device and inode of the destination and each folder above it, so links
 * and other spellings on case-insensitive volumes count). */
bool destinationInsideSource(const std::string &source, const std::string &destination);

/* ---- shared pieces ---- */

/* The piece buffer of a run: 4 MiB, aligned for reads past the page cache,
 * never filled in advance. A run makes one and hands it to every copy and
 * digest it does, so a small file costs no allocation of its own. */
class PieceBuffer {
public:
    PieceBuffer();
    ~PieceBuffer();
    PieceBuffer(const PieceBuffer &) = delete;
    PieceBuffer &operator=(const PieceBuffer &) = delete;
    unsigned char *data() const { return data_; }
    explicit operator bool() const { return data_ != nullptr; }

private:
    unsigned char *data_ = nullptr;
};

enum class FileCopyStatus { copied, stopped, failed };
struct FileCopyResult {
    FileCopyStatus status = FileCopyStatus::failed;
    std::string reason; /* failed: the system's text of the error */
};

/* Copies source into target, which must not exist yet (it is created
 * exclusively), in 4 MiB pieces, reading the stop flag before each; calls
 * progress with the bytes written so far; flushes the copy to the device.
 * On anything but copied, target is removed. */
FileCopyResult copyFileItem(const std::string &source, const std::string &target, CopyJob &job,
                            const std::function<void(int64_t)> &progress);
/* The same through the caller's buffer. */
FileCopyResult copyFileItem(const std::string &source, const std::string &target, CopyJob &job,
                            const std::function<void(int64_t)> &progress, PieceBuffer &buffer);

/* Gives target the modification (and access) time of source; failures are
 * ignored. */
void copyFileDates(const std::string &source, const std::string &target);

using Sha256 = std::array<unsigned char, 32>;
/* 64 lower-case hexadecimal digits. */
std::string sha256Hex(const Sha256 &digest);

/* The SHA-256 of a whole file, read in 4 MiB pieces with the stop flag read
 * before each; with fromDevice the page cache is bypassed (O_DIRECT, or
 * dropping the file's cached pages where the file system refuses it).
 * progress gets the bytes read so far. None when the file cannot be opened,
 * a read fails before its end, or the job was stopped. */
std::optional<Sha256> fileDigest(const std::string &path, CopyJob &job, bool fromDevice,
                                 const std::function<void(int64_t)> &progress = {});
/* The same through the caller's buffer. */
std::optional<Sha256> fileDigest(const std::string &path, CopyJob &job, bool fromDevice, PieceBuffer &buffer,
                                 const std::function<void(int64_t)> &progress = {});

/* Frees what libcrypto keeps for the calling thread. Pool threads outlive
 * the work that digested files on them; their work ends with this. */
struct ThreadCryptoRelease {
    ThreadCryptoRelease() = default;
    ThreadCryptoRelease(const ThreadCryptoRelease &) = delete;
    ThreadCryptoRelease &operator=(const ThreadCryptoRelease &) = delete;
    ~ThreadCryptoRelease();
};

/* The free name beside an existing item: "report 2.pdf", "Photos 2". */
std::string keepBothName(const std::string &path);

/* A name for a temporary file in folder: ".corvane-" and 8 hex digits,
 * then suffix. */
std::string temporaryName(const std::string &suffix);

/* ---- folder compare and inspect finders ---- */
using TextProgressFn = std::function<void(const std::string &)>;

/* Calls visit once per regular file below root (links not followed), with
 * its path and size; unreadable folders are passed over; a stop ends the
 * listing. */
void listFolderFiles(const std::string &root, CopyJob &job,
                     const std::function<void(const std::string &path, int64_t size)> &visit);
/* Files on both sides with equal size and digest are the same; ".DS_Store"
 * and "._" files are left out. A stop returns what was found so far. */
CompareReport compareFolders(const std::string &first, const std::string &second, CopyJob &job,
                             const TextProgressFn &progress);
/* Groups of identical files of 4096 bytes or more, most wasted space first,
 * at most 300; empty after a stop. */
std::vector<std::vector<FoundFile>> findDuplicates(const std::string &root, CopyJob &job,
                                                   const TextProgressFn &progress);
/* System and temporary leftovers, largest first; empty after a stop. */
std::vector<FoundFile> findLeftovers(const std::string &root, CopyJob &job, const TextProgressFn &progress);
/* The per-file step of the big-files scan: keeps between limit and
 * 4 x limit of the largest files in list. */
void keepLargestFile(const std::string &path, int64_t size, int &count, int64_t &bytes, std::vector<FoundFile> &list,
                     int limit, const TextProgressFn &progress);

} // namespace CopyEngine

/* Runs one copy on a worker thread: progress and the end arrive on the
 * thread that owns the object (the main thread). One run per object. */
class CopyRun : public QObject {
    Q_OBJECT
public:
    explicit CopyRun(QObject *parent = nullptr);
    ~CopyRun() override;

    /* Starts the run; false when one was already started. */
    bool start(std::vector<std::string> sources, std::string destination, ExistingPolicy policy, bool verify,
               bool keepStructure);
    /* Asks the run to stop at its next item or piece. */
    void stop();
    bool running() const { return running_; }
    const CopyReport &report() const { return report_; }

Q_SIGNALS:
    void progress(const CopyProgress &progress);
    void finished();

private:
    std::shared_ptr<CopyJob> job_;
    QFuture<void> future_;
    CopyReport report_;
    bool started_ = false;
    bool running_ = false;
};

#endif
