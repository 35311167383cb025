/*
 * copy_finders.cpp -- the folder compare and the inspect scans: the files
 * below a folder, the duplicates among them (same size, then same first
 * block, then same digest, on a few threads), the leftovers systems and
 * programs leave on a drive, and the largest files.
 */
#include "copy_engine.h"
#include "copy_engine_p.h"

#include "file_paths.h"
#include "texts.h"

#include <QCoreApplication>
#include <QString>

#include <openssl/evp.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

/* This file's texts; French and Spanish in the catalogue under "CopyFinders". */
struct CopyFindersText {
    Q_DECLARE_TR_FUNCTIONS(CopyFinders)
};

} // namespace

namespace CopyEngine {

using FilePaths::join;
using FilePaths::lastComponent;

namespace {

/* Each entry of folder (links not followed) that can be looked at goes to
 * entry, with its path, until the job stops or entry says to stop (false).
 * False when stopped. */
bool eachEntry(const std::string &folder, CopyJob &job,
               const std::function<bool(const std::string &name, const std::string &path, const struct stat &st)> &entry)
{
    DIR *d = opendir(folder.c_str());
    if (!d)
        return true;
    bool going = true;
    while (dirent *de = readdir(d)) {
        std::string name = de->d_name;
        if (name == "." || name == "..")
            continue;
        if (job.isStopped()) {
            going = false;
            break;
        }
        struct stat st;
        if (fstatat(dirfd(d), de->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (!entry(name, join(folder, name), st)) {
            going = false;
            break;
        }
    }
    closedir(d);
    return going;
}

/* False when stopped. */
bool listBelow(const std::string &folder, CopyJob &job,
               const std::function<void(const std::string &, int64_t)> &visit)
{
    return eachEntry(folder, job, [&](const std::string &, const std::string &item, const struct stat &st) {
        if (S_ISREG(st.st_mode))
            visit(item, static_cast<int64_t>(st.st_size));
        else if (S_ISDIR(st.st_mode))
            return listBelow(item, job, visit);
        return true;
    });
}

std::map<std::string, int64_t> comparable(const std::string &root, CopyJob &job, const TextProgressFn &progress)
{
    std::map<std::string, int64_t> files;
    std::string base = standardized(root);
    listFolderFiles(base, job, [&](const std::string &path, int64_t size) {
        std::string name = lastComponent(path);
        if (name == ".DS_Store" || name.rfind("._", 0) == 0)
            return;
        files[path.substr(base.size() + (base == "/" ? 0 : 1))] = size;
        if (files.size() % 500 == 0 && progress)
            progress(std::to_string(files.size()));
    });
    return files;
}

std::optional<std::string> digestText(const std::string &path, CopyJob &job, PieceBuffer &buffer)
{
    std::optional<Sha256> d = fileDigest(path, job, false, buffer);
    return d ? std::optional<std::string>(sha256Hex(*d)) : std::nullopt;
}

void sortLargestFirst(std::vector<FoundFile> &list)
{
    std::stable_sort(list.begin(), list.end(), [](const FoundFile &a, const FoundFile &b) { return a.size > b.size; });
}

/* The total of the regular files below folder; a stop ends it early. */
int64_t sizeBelow(const std::string &folder, CopyJob &job)
{
    int64_t total = 0;
    listBelow(folder, job, [&](const std::string &, int64_t size) { total += size; });
    return total;
}

struct Leftovers {
    CopyJob &job;
    const TextProgressFn &progress;
    std::vector<FoundFile> found;
    long count = 0;

    /* False when stopped. */
    bool walk(const std::string &folder)
    {
        return eachEntry(folder, job, [this](const std::string &name, const std::string &item, const struct stat &st) {
            if (++count % 500 == 0 && progress)
                progress(std::to_string(count));
            if (S_ISDIR(st.st_mode))
                return folderEntry(name, item);
            if (S_ISREG(st.st_mode))
                fileEntry(name, item, static_cast<int64_t>(st.st_size));
            return true;
        });
    }

    /* A folder of leftovers is found whole; another is walked. False when
     * stopped. */
    bool folderEntry(const std::string &name, const std::string &item)
    {
        if (name == "System Volume Information")
            return true;
        /* the desktops' trash folders: ".Trash" (shared, one folder per user
         * inside) and ".Trash-<uid>" */
        bool desktopTrash = name == ".Trash" || (name.rfind(".Trash-", 0) == 0 && name.size() > 7 &&
                                                 name.find_first_not_of("0123456789", 7) == std::string::npos);
        bool trash = name == ".Trashes" || name == "$RECYCLE.BIN" || desktopTrash;
        bool versions = name == ".DocumentRevisions-V100";
        if (name == ".Spotlight-V100" || name == ".fseventsd" || trash || versions) {
            found.push_back(FoundFile{item, sizeBelow(item, job),
                                      trash ? CopyFindersText::tr("Trash left on the drive").toStdString()
                                      : versions ? CopyFindersText::tr("Saved versions of documents").toStdString()
                                                 : CopyFindersText::tr("System leftovers (rebuilt when needed)").toStdString()});
            return true;
        }
        return walk(item);
    }

    /* A file left by a system or a program is found. */
    void fileEntry(const std::string &name, const std::string &item, int64_t size)
    {
        std::string lower = QString::fromStdString(name).toLower().toStdString();
        auto endsWith = [&](const std::string &tail) {
            return lower.size() >= tail.size() && lower.compare(lower.size() - tail.size(), tail.size(), tail) == 0;
        };
        std::string note;
        if (name == ".DS_Store" || name == "Thumbs.db" || name == "ehthumbs.db" || name == ".apdisk")
            note = CopyFindersText::tr("Folder view settings and thumbnails").toStdString();
        else if (name.rfind("._", 0) == 0)
            note = CopyFindersText::tr("Mac companion file").toStdString();
        else if (name.rfind("~$", 0) == 0 || name.rfind(".corvane-", 0) == 0 || endsWith(".tmp") ||
                 endsWith(".temp"))
            note = CopyFindersText::tr("Temporary file").toStdString();
        if (!note.empty())
            found.push_back(FoundFile{item, size, note});
    }
};

} // namespace

void listFolderFiles(const std::string &root, CopyJob &job,
                     const std::function<void(const std::string &path, int64_t size)> &visit)
{
    listBelow(root, job, visit);
}

CompareReport compareFolders(const std::string &first, const std::string &second, CopyJob &job,
                             const TextProgressFn &progress)
{
    CompareReport report;
    std::map<std::string, int64_t> a = comparable(first, job, progress);
    std::map<std::string, int64_t> b = comparable(second, job, progress);
    std::vector<std::string> common;
    for (const auto &[path, size] : a) {
        (void)size;
        if (b.count(path))
            common.push_back(path);
        else
            report.onlyFirst.push_back(path);
    }
    for (const auto &[path, size] : b) {
        (void)size;
        if (!a.count(path))
            report.onlySecond.push_back(path);
    }
    PieceBuffer buffer;
    for (size_t i = 0; i < common.size(); i++) {
        const std::string &path = common[i];
        if (job.isStopped())
            return report;
        if (progress)
            progress(std::to_string(i + 1) + " / " + std::to_string(common.size()) + " · " + path);
        if (a[path] != b[path]) {
            report.different.push_back(path);
            continue;
        }
        /* A file that cannot be read to its end has no digest: it is never
         * taken for equal. */
        std::optional<std::string> x = digestText(join(first, path), job, buffer);
        std::optional<std::string> y = x ? digestText(join(second, path), job, buffer) : std::nullopt;
        if (x && y && *x == *y)
            report.same++;
        else if (!job.isStopped())
            report.different.push_back(path);
    }
    return report;
}

namespace {

/* Same-size files are first told apart by their first block; only those
 * sharing it with another are read on to the end. */
constexpr size_t kFirstBlock = 65536;

using HashContext = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

HashContext newHash()
{
    HashContext ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (ctx && EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1)
        ctx.reset();
    return ctx;
}

/* Reads up to count bytes at offset into buf, fewer only at the end of the
 * file; -1 on a read error. */
ssize_t readAt(int fd, unsigned char *buf, size_t count, int64_t offset)
{
    size_t got = 0;
    while (got < count) {
        ssize_t n = pread(fd, buf + got, count - got, static_cast<off_t>(offset) + static_cast<off_t>(got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -1;
        if (n == 0)
            break;
        got += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(got);
}

/* The digests of files that all had size when listed; none for a file that
 * cannot be read from its first byte to exactly that size, for one whose
 * first block no other file shares (it can equal none of them), and for
 * every file after a stop. */
std::vector<std::optional<Sha256>> digestSameSize(int64_t size, const std::vector<std::string> &paths, CopyJob &job,
                                                  PieceBuffer &buffer)
{
    const size_t n = paths.size();
    std::vector<std::optional<Sha256>> out(n);
    if (!buffer)
        return out;
    unsigned char *buf = buffer.data();
    auto finish = [](EVP_MD_CTX *ctx) -> std::optional<Sha256> {
        Sha256 d;
        unsigned int len = 0;
        if (EVP_DigestFinal_ex(ctx, d.data(), &len) != 1 || len != d.size())
            return std::nullopt;
        return d;
    };
    /* First pass: the first block, or the whole file when it is no longer
     * than one block (then one byte more is asked, so a file that grew is
     * seen). */
    const bool whole = static_cast<uint64_t>(size) <= kFirstBlock;
    const size_t want = whole ? static_cast<size_t>(size) + 1 : kFirstBlock;
    std::vector<HashContext> running;
    std::vector<std::optional<Sha256>> head(n);
    running.reserve(n);
    for (size_t i = 0; i < n; i++) {
        running.emplace_back(nullptr, &EVP_MD_CTX_free);
        if (job.isStopped())
            return std::vector<std::optional<Sha256>>(n);
        int fd = open(paths[i].c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;
        ssize_t got = readAt(fd, buf, want, 0);
        close(fd);
        if (got < 0 || static_cast<size_t>(got) != (whole ? static_cast<size_t>(size) : kFirstBlock))
            continue;
        HashContext ctx = newHash();
        if (!ctx || EVP_DigestUpdate(ctx.get(), buf, static_cast<size_t>(got)) != 1)
            continue;
        if (whole) {
            out[i] = finish(ctx.get());
            continue;
        }
        HashContext probe(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
        if (!probe || EVP_MD_CTX_copy_ex(probe.get(), ctx.get()) != 1)
            continue;
        head[i] = finish(probe.get());
        if (head[i])
            running[i] = std::move(ctx);
    }
    if (whole)
        return out;
    /* Second pass: the rest of every file whose first block another one
     * shares. */
    std::map<Sha256, int> heads;
    for (const std::optional<Sha256> &h : head)
        if (h)
            heads[*h]++;
    for (size_t i = 0; i < n; i++) {
        if (!head[i] || heads[*head[i]] < 2)
            continue;
        if (job.isStopped())
            return std::vector<std::optional<Sha256>>(n);
        int fd = open(paths[i].c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;
        int64_t at = static_cast<int64_t>(kFirstBlock);
        bool ok = true;
        for (;;) {
            if (job.isStopped()) {
                close(fd);
                return std::vector<std::optional<Sha256>>(n);
            }
            ssize_t got = readAt(fd, buf, kPiece, at);
            if (got < 0) {
                ok = false;
                break;
            }
            if (got == 0)
                break;
            EVP_DigestUpdate(running[i].get(), buf, static_cast<size_t>(got));
            at += got;
            if (at > size)
                break; /* grew since it was listed */
        }
        close(fd);
        if (ok && at == size)
            out[i] = finish(running[i].get());
        running[i].reset();
    }
    return out;
}

/* Digests the size groups on a few threads of their own, each with its own
 * buffer; the caller takes the results in the groups' order. */
class SameSizeDigests {
public:
    using Group = std::pair<int64_t, const std::vector<std::string> *>;

    SameSizeDigests(const std::vector<Group> &groups, CopyJob &job, unsigned threads)
        : groups_(groups), job_(job), results_(groups.size()), ready_(groups.size(), false)
    {
        for (unsigned t = 0; t < threads; t++)
            workers_.emplace_back([this] { work(); });
    }
    ~SameSizeDigests()
    {
        {
            std::lock_guard<std::mutex> hold(lock_);
            quit_ = true;
        }
        for (std::thread &t : workers_)
            t.join();
    }
    /* Waits for group i and hands over its digests. */
    std::vector<std::optional<Sha256>> take(size_t i)
    {
        std::unique_lock<std::mutex> hold(lock_);
        done_.wait(hold, [&] { return ready_[i]; });
        return std::move(results_[i]);
    }

private:
    void work()
    {
        ThreadCryptoRelease release;
        PieceBuffer buffer;
        for (;;) {
            size_t i;
            {
                std::lock_guard<std::mutex> hold(lock_);
                if (quit_ || next_ == groups_.size())
                    return;
                i = next_++;
            }
            std::vector<std::optional<Sha256>> r =
                digestSameSize(groups_[i].first, *groups_[i].second, job_, buffer);
            {
                std::lock_guard<std::mutex> hold(lock_);
                results_[i] = std::move(r);
                ready_[i] = true;
            }
            done_.notify_all();
        }
    }

    const std::vector<Group> &groups_;
    CopyJob &job_;
    std::vector<std::vector<std::optional<Sha256>>> results_;
    std::vector<bool> ready_;
    size_t next_ = 0;
    bool quit_ = false;
    std::mutex lock_;
    std::condition_variable done_;
    std::vector<std::thread> workers_;
};

} // namespace

std::vector<std::vector<FoundFile>> findDuplicates(const std::string &root, CopyJob &job,
                                                   const TextProgressFn &progress)
{
    std::map<int64_t, std::vector<std::string>> bySize;
    long files = 0;
    listFolderFiles(root, job, [&](const std::string &path, int64_t size) {
        files++;
        if (size >= 4096)
            bySize[size].push_back(path);
        if (files % 500 == 0 && progress)
            progress(std::to_string(files));
    });
    size_t total = 0;
    std::vector<SameSizeDigests::Group> sizes;
    for (const auto &[size, paths] : bySize)
        if (paths.size() >= 2) {
            total += paths.size();
            sizes.emplace_back(size, &paths);
        }
    if (job.isStopped())
        return {};
    unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
    threads = static_cast<unsigned>(std::min<size_t>(threads, std::max<size_t>(sizes.size(), 1)));
    SameSizeDigests digests(sizes, job, threads);
    std::vector<std::vector<FoundFile>> groups;
    size_t n = 0;
    for (size_t g = 0; g < sizes.size(); g++) {
        const auto &[size, paths] = sizes[g];
        std::vector<std::optional<Sha256>> digest = digests.take(g);
        std::map<Sha256, std::vector<std::string>> byDigest;
        std::vector<Sha256> digestOrder;
        for (size_t i = 0; i < paths->size(); i++) {
            if (job.isStopped())
                return {};
            n++;
            if (progress)
                progress(std::to_string(n) + " / " + std::to_string(total) + " · " + lastComponent((*paths)[i]));
            if (!digest[i])
                continue;
            std::vector<std::string> &same = byDigest[*digest[i]];
            if (same.empty())
                digestOrder.push_back(*digest[i]);
            same.push_back((*paths)[i]);
        }
        for (const Sha256 &d : digestOrder) {
            std::vector<std::string> &same = byDigest[d];
            if (same.size() < 2)
                continue;
            std::sort(same.begin(), same.end());
            std::vector<FoundFile> group;
            for (const std::string &path : same)
                group.push_back(FoundFile{path, size, ""});
            groups.push_back(std::move(group));
        }
    }
    if (job.isStopped())
        return {};
    std::stable_sort(groups.begin(), groups.end(), [](const auto &x, const auto &y) {
        return static_cast<int64_t>(x.size() - 1) * x.front().size > static_cast<int64_t>(y.size() - 1) * y.front().size;
    });
    if (groups.size() > 300)
        groups.resize(300);
    return groups;
}

std::vector<FoundFile> findLeftovers(const std::string &root, CopyJob &job, const TextProgressFn &progress)
{
    Leftovers scan{job, progress, {}, 0};
    if (!scan.walk(root) || job.isStopped())
        return {};
    sortLargestFirst(scan.found);
    return scan.found;
}

void keepLargestFile(const std::string &path, int64_t size, int &count, int64_t &bytes, std::vector<FoundFile> &list,
                     int limit, const TextProgressFn &progress)
{
    count++;
    bytes += size;
    list.push_back(FoundFile{path, size, ""});
    if (list.size() > 4 * static_cast<size_t>(limit)) {
        sortLargestFirst(list);
        list.resize(static_cast<size_t>(limit));
    }
    if (count % 500 == 0 && progress)
        progress(std::to_string(count));
}

} // namespace CopyEngine
