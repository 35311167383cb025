/*
 * copy_engine.cpp -- copy and verify (see copy_engine.h).
 */
#include "copy_engine.h"

#include "file_paths.h"
#include "texts.h"

#include <QCoreApplication>
#include <QDir>
#include <QFuture>
#include <QMetaObject>
#include <QPointer>
#include <QString>
#include <QUuid>
#include <QtConcurrent/QtConcurrentRun>

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>

namespace CopyEngine {

namespace {

using FilePaths::errnoText;
using FilePaths::join;
using FilePaths::lastComponent;
using FilePaths::parentOf;

constexpr auto kReportEvery = std::chrono::milliseconds(120);
constexpr size_t kAlign = 4096;

ssize_t (*g_write)(int, const void *, size_t) = nullptr;

ssize_t writeSome(int fd, const void *buf, size_t count)
{
    return g_write ? g_write(fd, buf, count) : ::write(fd, buf, count);
}

/* Absolute, with ".", ".." and repeated or trailing "/" removed; links are
 * not resolved. */
std::string standardized(const std::string &path)
{
    return QDir::cleanPath(QDir(QDir::currentPath()).absoluteFilePath(QString::fromStdString(path))).toStdString();
}

bool exists(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

/* Makes a folder and the folders above it; 0 or the errno. An existing
 * folder counts as made. */
int makeFolders(const std::string &path)
{
    struct stat st;
    if (stat(path.c_str(), &st) == 0)
        return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
    std::string parent = parentOf(path);
    if (parent != path && parent != "." && parent != "/") {
        if (int e = makeFolders(parent))
            return e;
    }
    if (mkdir(path.c_str(), 0777) == 0)
        return 0;
    int e = errno;
    if (e == EEXIST && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        return 0;
    return e;
}

/* The folder a path's volume is mounted at: the highest folder above it on
 * the same device. */
std::string volumeOf(const std::string &path)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        return "";
    std::string cur = path;
    while (cur != "/") {
        std::string up = parentOf(cur);
        struct stat ps;
        if (stat(up.c_str(), &ps) != 0)
            return "";
        if (ps.st_dev != st.st_dev)
            return cur;
        cur = up;
    }
    return "/";
}

/* A key that treats names differing only in case as one, since the
 * destination may look names up without case. */
std::string nameKey(const std::string &path)
{
    return QString::fromStdString(path).toLower().toStdString();
}

std::string keepBothNameWith(const std::string &path, const std::function<bool(const std::string &)> &taken)
{
    std::string folder = parentOf(path), name = lastComponent(path), base = name, ext;
    size_t dot = name.rfind('.');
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
    return candidate(QUuid::createUuid().toString(QUuid::WithoutBraces).left(8).toUpper().toStdString());
}

std::string noLongerExistsText()
{
    return pickText("no longer exists", "n’existe plus", "ya no existe");
}
std::string linkNotCopiedText()
{
    return pickText("symbolic link not copied", "lien symbolique non copié", "enlace simbólico no copiado");
}
std::string notRegularText()
{
    return pickText("not a regular file", "pas un fichier ordinaire", "no es un archivo normal");
}
std::string insideSourceText()
{
    return pickText("the destination is inside this folder", "la destination se trouve dans ce dossier",
                    "el destino está dentro de esta carpeta");
}
std::string sameItemText()
{
    return pickText("the target is the source itself", "la cible est la source elle-même",
                    "el destino es el propio origen");
}
std::string sameNameText()
{
    return pickText("another chosen item has the same name", "un autre élément choisi porte le même nom",
                    "otro elemento elegido tiene el mismo nombre");
}

struct Entry {
    std::string source, destination;
    bool isDirectory = false;
    int64_t size = 0;
    std::string display;
};

struct Copied {
    std::string source, destination;
    int64_t size = 0;
    std::string display;
    bool proved = false; /* already proved before it replaced an old file */
};

class Throttle {
public:
    explicit Throttle(const CopyProgressFn &report) : report_(report) {}
    void first(const CopyProgress &p)
    {
        last_ = std::chrono::steady_clock::now();
        if (report_)
            report_(p);
    }
    void offer(const CopyProgress &p)
    {
        auto now = std::chrono::steady_clock::now();
        if (now - last_ < kReportEvery)
            return;
        last_ = now;
        if (report_)
            report_(p);
    }

private:
    const CopyProgressFn &report_;
    std::chrono::steady_clock::time_point last_{};
};

CopyProgress progressOf(CopyProgress::Phase phase, int64_t done, int64_t total, int filesDone, int filesTotal,
                        const std::string &current)
{
    CopyProgress p;
    p.phase = phase;
    p.done = done;
    p.total = total;
    p.filesDone = filesDone;
    p.filesTotal = filesTotal;
    p.current = current;
    return p;
}

/* The scan of one run. */
struct Scan {
    CopyJob &job;
    Throttle &throttle;
    CopyReport &report;
    std::vector<Entry> entries;
    std::set<std::string> claimed; /* nameKey of every destination taken */
    bool stopped = false;

    void failure(const std::string &name, const std::string &reason) { report.failures.push_back(name + ": " + reason); }

    /* Claims a destination; false (with a failure line) when an earlier
     * entry of this run already writes there. */
    bool claim(const std::string &destination, const std::string &display)
    {
        if (claimed.insert(nameKey(destination)).second)
            return true;
        failure(display, sameNameText());
        return false;
    }

    void add(const Entry &e)
    {
        entries.push_back(e);
        throttle.offer(progressOf(CopyProgress::Phase::scanning, static_cast<int64_t>(entries.size()), 0, 0, 0,
                                  e.display));
    }

    /* Lists folder (whose destination is target) depth first; folders come
     * before what they hold. False when stopped. */
    bool walk(const std::string &sourceRoot, const std::string &folder, const std::string &target,
              const std::string &displayRoot, bool root)
    {
        DIR *d = opendir(folder.c_str());
        if (!d) {
            failure(root ? displayRoot : lastComponent(folder), errnoText(errno));
            return true;
        }
        report.sourceFolders.push_back(folder);
        for (;;) {
            errno = 0;
            dirent *de = readdir(d);
            if (!de) {
                if (errno != 0)
                    failure(lastComponent(folder), errnoText(errno));
                break;
            }
            std::string name = de->d_name;
            if (name == "." || name == "..")
                continue;
            if (job.isStopped()) {
                stopped = true;
                break;
            }
            if (name == ".DS_Store")
                continue;
            std::string item = join(folder, name);
            std::string rel = item.substr(sourceRoot.size() + 1);
            std::string display = displayRoot + "/" + rel;
            struct stat st;
            bool known = lstat(item.c_str(), &st) == 0;
            if (known && S_ISLNK(st.st_mode)) {
                failure(display, linkNotCopiedText());
                continue;
            }
            if (known && !S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) {
                failure(display, notRegularText());
                continue;
            }
            bool isDir = known && S_ISDIR(st.st_mode);
            Entry e{item, join(target, rel), isDir, known && !isDir ? static_cast<int64_t>(st.st_size) : 0, display};
            if (!claim(e.destination, display))
                continue;
            add(e);
            if (isDir && !walk(sourceRoot, item, target, displayRoot, false))
                break;
        }
        closedir(d);
        return !stopped;
    }

    void source(const std::string &chosen, const std::string &destination, ExistingPolicy policy, bool keepStructure)
    {
        std::string src = standardized(chosen);
        std::string name = lastComponent(src);
        struct stat st;
        if (stat(src.c_str(), &st) != 0) {
            failure(name.empty() ? src : name, noLongerExistsText());
            return;
        }
        if (name.empty())
            name = src; /* the root folder itself */
        bool isDir = S_ISDIR(st.st_mode);
        if (isDir && destinationInsideSource(src, destination)) {
            failure(name, insideSourceText());
            return;
        }
        if (!isDir && !S_ISREG(st.st_mode)) {
            failure(name, notRegularText());
            return;
        }
        std::string base = destination;
        if (keepStructure) {
            std::string v = volumeOf(src), p = parentOf(src);
            if (!v.empty() && p.compare(0, v.size(), v) == 0) {
                std::string rest = p.substr(v.size());
                size_t a = rest.find_first_not_of('/'), b = rest.find_last_not_of('/');
                rest = a == std::string::npos ? "" : rest.substr(a, b - a + 1);
                if (!rest.empty())
                    base = join(destination, rest);
            }
        }
        std::string target = join(base, name == "/" ? std::string("root") : name);
        if (policy == ExistingPolicy::keepBoth && (exists(target) || claimed.count(nameKey(target))))
            target = keepBothNameWith(target,
                                      [this](const std::string &c) { return exists(c) || claimed.count(nameKey(c)); });
        if (!claim(target, name))
            return;
        if (!isDir) {
            entries.push_back(Entry{src, target, false, static_cast<int64_t>(st.st_size), name});
            return;
        }
        entries.push_back(Entry{src, target, true, 0, name});
        walk(src, src, target, name, true);
    }
};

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

/* ---- policies ---- */

const std::vector<ExistingPolicy> &allPolicies()
{
    static const std::vector<ExistingPolicy> all = {ExistingPolicy::skip, ExistingPolicy::replace,
                                                    ExistingPolicy::keepBoth, ExistingPolicy::update};
    return all;
}

std::string rawValue(ExistingPolicy policy)
{
    switch (policy) {
    case ExistingPolicy::skip:
        return "skip";
    case ExistingPolicy::replace:
        return "replace";
    case ExistingPolicy::keepBoth:
        return "keepBoth";
    case ExistingPolicy::update:
        return "update";
    }
    return "skip";
}

std::optional<ExistingPolicy> policyFromRaw(const std::string &raw)
{
    for (ExistingPolicy p : allPolicies())
        if (rawValue(p) == raw)
            return p;
    return std::nullopt;
}

/* ---- shared pieces ---- */

std::string sha256Hex(const Sha256 &digest)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(64);
    for (unsigned char b : digest) {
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
    for (int attempt = 0; attempt < 2; attempt++) {
        int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | (direct ? O_DIRECT : 0));
        if (fd < 0 && direct && errno == EINVAL) {
            direct = false;
            fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        }
        if (fd < 0)
            return std::nullopt;
        if (fromDevice && !direct)
            posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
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
    int in = open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (in < 0) {
        out.reason = errnoText(errno);
        return out;
    }
    int fd = open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
        out.reason = errnoText(errno);
        close(in);
        return out;
    }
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
        for (ssize_t off = 0; off < n;) {
            ssize_t w = writeSome(fd, buf + off, static_cast<size_t>(n - off));
            if (w < 0 && errno == EINTR)
                continue;
            if (w < 0)
                return end(FileCopyStatus::failed, errno);
            if (w == 0)
                return end(FileCopyStatus::failed, EIO);
            off += w;
        }
        written += n;
        if (progress)
            progress(written);
    }
    if (fsync(fd) != 0)
        return end(FileCopyStatus::failed, errno);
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

void setWriteForTesting(ssize_t (*fn)(int, const void *, size_t))
{
    g_write = fn;
}

bool destinationInsideSource(const std::string &source, const std::string &destination)
{
    struct stat src;
    if (stat(source.c_str(), &src) != 0 || !S_ISDIR(src.st_mode))
        return false;
    /* The deepest existing folder of the destination, links resolved. */
    std::string path = standardized(destination);
    char resolved[PATH_MAX];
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
        if (cur == "/")
            return false;
        cur = parentOf(cur);
    }
}

std::vector<std::string> removeMovedSources(const CopyReport &report)
{
    std::vector<std::string> failures;
    for (const std::string &file : report.verifiedSources)
        if (unlink(file.c_str()) != 0 && errno != ENOENT)
            failures.push_back(lastComponent(file) + ": " + errnoText(errno));
    for (auto it = report.sourceFolders.rbegin(); it != report.sourceFolders.rend(); ++it)
        if (rmdir(it->c_str()) != 0 && errno != ENOTEMPTY && errno != EEXIST && errno != ENOENT)
            failures.push_back(lastComponent(*it) + ": " + errnoText(errno));
    return failures;
}

/* ---- folder compare and inspect finders ---- */

namespace {

/* False when stopped. */
bool listBelow(const std::string &folder, CopyJob &job,
               const std::function<void(const std::string &, int64_t)> &visit)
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
        std::string item = join(folder, name);
        struct stat st;
        if (fstatat(dirfd(d), de->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (S_ISREG(st.st_mode))
            visit(item, static_cast<int64_t>(st.st_size));
        else if (S_ISDIR(st.st_mode) && !listBelow(item, job, visit)) {
            going = false;
            break;
        }
    }
    closedir(d);
    return going;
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
            if (++count % 500 == 0 && progress)
                progress(std::to_string(count));
            std::string item = join(folder, name);
            struct stat st;
            if (lstat(item.c_str(), &st) != 0)
                continue;
            if (S_ISDIR(st.st_mode)) {
                if (name == "System Volume Information")
                    continue;
                /* the desktops' trash folders: ".Trash" (shared, one folder
                 * per user inside) and ".Trash-<uid>" */
                bool desktopTrash = name == ".Trash" || (name.rfind(".Trash-", 0) == 0 && name.size() > 7 &&
                                                         name.find_first_not_of("0123456789", 7) == std::string::npos);
                bool trash = name == ".Trashes" || name == "$RECYCLE.BIN" || desktopTrash;
                bool versions = name == ".DocumentRevisions-V100";
                if (name == ".Spotlight-V100" || name == ".fseventsd" || trash || versions) {
                    found.push_back(FoundFile{item, sizeBelow(item, job),
                                              trash ? pickText("Trash left on the drive",
                                                               "Corbeille restée sur le disque",
                                                               "Papelera que quedó en el disco")
                                              : versions ? pickText("Saved versions of documents",
                                                                    "Versions enregistrées de documents",
                                                                    "Versiones guardadas de documentos")
                                                         : pickText("System leftovers (rebuilt when needed)",
                                                                    "Résidus système (recréés au besoin)",
                                                                    "Restos del sistema (se recrean si hace falta)")});
                    continue;
                }
                if (!walk(item)) {
                    going = false;
                    break;
                }
                continue;
            }
            if (!S_ISREG(st.st_mode))
                continue;
            std::string lower = QString::fromStdString(name).toLower().toStdString();
            auto endsWith = [&](const std::string &tail) {
                return lower.size() >= tail.size() && lower.compare(lower.size() - tail.size(), tail.size(), tail) == 0;
            };
            std::string note;
            if (name == ".DS_Store" || name == "Thumbs.db" || name == "ehthumbs.db" || name == ".apdisk")
                note = pickText("Folder view settings and thumbnails", "Réglages d’affichage et vignettes",
                                "Ajustes de vista y miniaturas");
            else if (name.rfind("._", 0) == 0)
                note = pickText("Mac companion file", "Fichier compagnon du Mac", "Archivo auxiliar del Mac");
            else if (name.rfind("~$", 0) == 0 || name.rfind(".corvane-", 0) == 0 || endsWith(".tmp") ||
                     endsWith(".temp"))
                note = pickText("Temporary file", "Fichier temporaire", "Archivo temporal");
            if (!note.empty())
                found.push_back(FoundFile{item, static_cast<int64_t>(st.st_size), note});
        }
        closedir(d);
        return going;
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

/* ---- a run ---- */

CopyReport runCopy(const std::vector<std::string> &sources, const std::string &destination, ExistingPolicy policy,
                   bool verify, bool keepStructure, CopyJob &job, const CopyProgressFn &progress)
{
    using Phase = CopyProgress::Phase;
    auto start = std::chrono::steady_clock::now();
    Throttle throttle(progress);
    CopyReport report;
    report.verifyRequested = verify;
    auto failure = [&](const std::string &name, const std::string &reason) {
        report.failures.push_back(name + ": " + reason);
    };
    throttle.first(progressOf(Phase::scanning, 0, 0, 0, 0, ""));
    PieceBuffer buffer;

    /* Scan. */
    std::string dest = standardized(destination);
    Scan scan{job, throttle, report, {}, {}, false};
    for (const std::string &s : sources) {
        if (job.isStopped() || scan.stopped)
            break;
        scan.source(s, dest, policy, keepStructure);
    }
    const std::vector<Entry> &entries = scan.entries;

    /* Copy. */
    int64_t byteTotal = 0;
    int fileCount = 0;
    for (const Entry &e : entries)
        if (!e.isDirectory) {
            fileCount++;
            byteTotal += e.size;
        }
    throttle.first(progressOf(Phase::copying, 0, byteTotal, 0, fileCount, ""));
    std::vector<Copied> copied;
    int64_t bytesDone = 0;
    int filesDone = 0;
    for (const Entry &e : entries) {
        if (job.isStopped()) {
            report.cancelled = true;
            break;
        }
        if (e.isDirectory) {
            if (int err = makeFolders(e.destination))
                failure(e.display, errnoText(err));
            else
                report.folders++;
            continue;
        }
        auto finish = [&] {
            bytesDone += e.size;
            filesDone++;
            throttle.offer(progressOf(Phase::copying, bytesDone, byteTotal, filesDone, fileCount, e.display));
        };
        /* A target left alone; with verify it is compared with its
         * source, so the report can tell whether it is the same. False
         * when a stop came during the comparison. */
        auto skipIt = [&] {
            if (verify) {
                std::optional<Sha256> a = fileDigest(e.source, job, false, buffer);
                std::optional<Sha256> b = a ? fileDigest(e.destination, job, true, buffer) : std::nullopt;
                if ((!a || !b) && job.isStopped())
                    return false;
                if (a && b && *a == *b)
                    report.skippedIdentical++;
            }
            report.skipped++;
            bytesDone += e.size;
            filesDone++;
            return true;
        };
        std::string target = e.destination;
        struct stat ts;
        bool replacing = false;
        if (lstat(target.c_str(), &ts) == 0) {
            if (policy == ExistingPolicy::skip) {
                if (!skipIt()) {
                    report.cancelled = true;
                    break;
                }
                continue;
            }
            if (policy == ExistingPolicy::keepBoth) {
                target = keepBothName(target);
            } else {
                struct stat ss;
                if (stat(e.source.c_str(), &ss) != 0) {
                    failure(e.display, errnoText(errno));
                    finish();
                    continue;
                }
                struct stat tf;
                if (stat(target.c_str(), &tf) == 0 && tf.st_dev == ss.st_dev && tf.st_ino == ss.st_ino) {
                    failure(e.display, sameItemText());
                    finish();
                    continue;
                }
                if (!S_ISREG(ts.st_mode)) {
                    failure(e.display, errnoText(S_ISDIR(ts.st_mode) ? EISDIR : EEXIST));
                    finish();
                    continue;
                }
                if (policy == ExistingPolicy::update) {
                    double diff = static_cast<double>(ts.st_mtim.tv_sec - ss.st_mtim.tv_sec) +
                                  static_cast<double>(ts.st_mtim.tv_nsec - ss.st_mtim.tv_nsec) / 1e9;
                    /* A target of another size is stale whatever its date;
                     * one of the same size stays unless the source is newer
                     * by 2 s or more. */
                    if (static_cast<int64_t>(ts.st_size) == e.size && diff > -2.0) {
                        if (!skipIt()) {
                            report.cancelled = true;
                            break;
                        }
                        continue;
                    }
                }
                replacing = true;
            }
        }
        std::string folder = parentOf(target);
        if (int err = makeFolders(folder)) {
            failure(e.display, errnoText(err));
            finish();
            continue;
        }
        std::string tmp = join(folder, temporaryName(""));
        FileCopyResult r = copyFileItem(e.source, tmp, job, [&](int64_t written) {
            throttle.offer(progressOf(Phase::copying, bytesDone + written, byteTotal, filesDone, fileCount, e.display));
        }, buffer);
        if (r.status == FileCopyStatus::stopped) {
            report.cancelled = true;
            break;
        }
        if (r.status == FileCopyStatus::failed) {
            failure(e.display, r.reason);
            finish();
            continue;
        }
        copyFileDates(e.source, tmp);
        bool proved = false;
        if (replacing && verify) {
            /* The old file goes only for a copy proved equal to its source. */
            std::optional<Sha256> a = fileDigest(e.source, job, false, buffer);
            std::optional<Sha256> b = a ? fileDigest(tmp, job, true, buffer) : std::nullopt;
            if (!a || !b || *a != *b) {
                unlink(tmp.c_str());
                if (job.isStopped()) {
                    report.cancelled = true;
                    break;
                }
                report.mismatches.push_back(e.display);
                finish();
                continue;
            }
            proved = true;
        }
        if (rename(tmp.c_str(), target.c_str()) != 0) {
            failure(e.display, errnoText(errno));
            unlink(tmp.c_str());
            finish();
            continue;
        }
        copied.push_back(Copied{e.source, target, e.size, e.display, proved});
        report.copiedFiles++;
        report.bytes += e.size;
        finish();
    }

    /* Verify. */
    if (verify && !report.cancelled) {
        int64_t b = 0;
        for (const Copied &c : copied)
            b += c.size;
        int n = static_cast<int>(copied.size());
        throttle.first(progressOf(Phase::verifying, 0, 2 * b, 0, n, ""));
        int64_t base = 0;
        for (int k = 0; k < n; k++) {
            const Copied &c = copied[static_cast<size_t>(k)];
            if (job.isStopped()) {
                report.cancelled = true;
                break;
            }
            bool same = c.proved;
            if (!c.proved) {
                std::optional<Sha256> a = fileDigest(c.source, job, false, buffer, [&](int64_t read) {
                    throttle.offer(progressOf(Phase::verifying, base + read, 2 * b, k, n, c.display));
                });
                std::optional<Sha256> d = a ? fileDigest(c.destination, job, true, buffer,
                                                         [&](int64_t read) {
                                                             throttle.offer(progressOf(Phase::verifying,
                                                                                       base + c.size + read, 2 * b,
                                                                                       k, n, c.display));
                                                         })
                                            : std::nullopt;
                if ((!a || !d) && job.isStopped()) {
                    report.cancelled = true;
                    break;
                }
                same = a && d && *a == *d;
            }
            if (same) {
                report.verified++;
                report.verifiedSources.push_back(c.source);
            } else {
                report.mismatches.push_back(c.display);
            }
            base += 2 * c.size;
        }
    }
    report.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return report;
}

} // namespace CopyEngine

/* ---- the worker ---- */

CopyRun::CopyRun(QObject *parent) : QObject(parent), job_(std::make_shared<CopyJob>()) {}

CopyEngine::ThreadCryptoRelease::~ThreadCryptoRelease()
{
    OPENSSL_thread_stop();
}

CopyRun::~CopyRun()
{
    job_->stop();
    future_.waitForFinished();
}

bool CopyRun::start(std::vector<std::string> sources, std::string destination, ExistingPolicy policy, bool verify,
                    bool keepStructure)
{
    if (started_)
        return false;
    started_ = true;
    running_ = true;
    std::shared_ptr<CopyJob> job = job_;
    QPointer<CopyRun> self(this);
    auto progress = [self](const CopyProgress &p) {
        QMetaObject::invokeMethod(QCoreApplication::instance(), [self, p] {
            if (self)
                Q_EMIT self->progress(p);
        }, Qt::QueuedConnection);
    };
    future_ = QtConcurrent::run([self, job, progress, sources = std::move(sources),
                                 destination = std::move(destination), policy, verify, keepStructure] {
        CopyEngine::ThreadCryptoRelease release;
        CopyReport report =
            CopyEngine::runCopy(sources, destination, policy, verify, keepStructure, *job, progress);
        QMetaObject::invokeMethod(QCoreApplication::instance(), [self, report = std::move(report)]() mutable {
            if (!self)
                return;
            self->report_ = std::move(report);
            self->running_ = false;
            Q_EMIT self->finished();
        }, Qt::QueuedConnection);
    });
    return true;
}

void CopyRun::stop()
{
    job_->stop();
}
