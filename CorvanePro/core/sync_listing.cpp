/*
 * sync_listing.cpp -- what a side of a sync holds: the stamp of a path,
 * the key of a name, the escaping of listing fields, and the listing of a
 * whole side, both sides at once (see sync_engine.h).
 */
#include "sync_engine.h"

#include "file_paths.h"

#include <QString>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

using FilePaths::join;

// Builds each side's listing in two forms at once: text lines that start with the key, and a map
// from the path as found to its stamp. One Walk goes by reference through the whole recursion, so
// output, line count and stop flag are shared by every level of that side. The two sides run on
// two threads that have in common only the job, the progress callback and a pair of atomic counts.
// A single path and a walked entry get their stamps from the same conversion, so they can be
// compared field by field.
std::optional<SyncStamp> stampOf(const struct stat &st)
{
    // Size and time stay zero, so adding or removing something inside a folder does not make the
    // folder itself look changed.
    if (S_ISDIR(st.st_mode))
        return SyncStamp{true, 0, 0};
    // Dropping the nanoseconds rounds down on both sides of 1970: 12.9 s gives 12, and -0.5 s,
    // held as -1 s plus half a second, gives -1.
    if (S_ISREG(st.st_mode))
        return SyncStamp{false, static_cast<int64_t>(st.st_size), static_cast<int64_t>(st.st_mtim.tv_sec)};
    return std::nullopt;
}

} // namespace

/* ---- stamps, keys, escaping ---------------------------------------------- */

std::optional<SyncStamp> syncStampAtPath(const std::string &path)
{
    struct stat st;
    if (lstat(path.c_str(), &st) != 0)
        return std::nullopt;
    return stampOf(st);
}

std::string syncKey(const std::string &relativePath)
{
    /* Plain ASCII is already precomposed, and its lower case is its own:
     * most names take this path without a round trip through UTF-16. */
    bool ascii = true;
    // The bytes are read as unsigned char because a signed char would turn 0x80 and above
    // negative, and no name would ever leave the ASCII path.
    for (unsigned char c : relativePath)
        if (c >= 0x80) {
            ascii = false;
            break;
        }
    if (ascii) {
        std::string key = relativePath;
        for (char &c : key)
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c - 'A' + 'a');
        return key;
    }
    // "É" stored as one code point and as "E" plus a combining accent both end as the single code
    // point "é", so the two spellings share a key.
    return QString::fromUtf8(relativePath.data(), static_cast<qsizetype>(relativePath.size()))
        .normalized(QString::NormalizationForm_C)
        .toLower()
        .toStdString();
}

std::string escapeListingField(const std::string &text)
{
    // Tab separates fields and LF separates lines, so neither may appear raw; the backslash is
    // escaped as well to keep the result reversible.
    if (text.find_first_of("\\\t\n") == std::string::npos)
        return text;
    std::string out;
    out.reserve(text.size() + 8);
    for (char c : text) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '\t')
            out += "\\t";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

std::string unescapeListingField(const std::string &text)
{
    if (text.find('\\') == std::string::npos)
        return text;
    std::string out;
    bool escaped = false;
    // One pass from left to right tells an escaped backslash followed by "t" (two backslashes, t)
    // from an escaped tab (one backslash, t); replacing the sequences one kind after another would
    // mix them up.
    for (char c : text) {
        if (escaped) {
            out += c == 't' ? '\t' : c == 'n' ? '\n' : c;
            escaped = false;
        } else if (c == '\\') {
            escaped = true;
        } else {
            out += c;
        }
    }
    return out;
}

const SyncStamp *listingStamp(const std::string &side, const std::string &path, const SyncPlan &plan)
{
    // Any side other than "A" is looked up in B. The returned pointer points into the plan's own
    // map, so it must not outlive the plan.
    const auto &stamps = side == "A" ? plan.listingA.stamps : plan.listingB.stamps;
    auto it = stamps.find(path);
    return it == stamps.end() ? nullptr : &it->second;
}

/* ---- listing ------------------------------------------------------------- */

namespace {

struct Walk {
    CopyJob &job;
    const std::function<void(int)> &progress;
    SyncListing listing;
    int lines = 0;
    bool stopped = false;
};

/* escapeListingField(field) appended to text, without a copy in between */
void appendEscaped(std::string &text, const std::string &field)
{
    if (field.find_first_of("\\\t\n") == std::string::npos)
        text += field;
    else
        text += escapeListingField(field);
}

void appendLine(Walk &w, const std::string &rel, const SyncStamp &stamp)
{
    std::string &text = w.listing.text;
    // The LF goes before each line but the first, so the text never ends in LF and an empty folder
    // gives empty text.
    if (!text.empty())
        text += '\n';
    // "Docs/A.txt" with 12 bytes and time 100 becomes the fields docs/a.txt, f, 12, 100,
    // Docs/A.txt.
    appendEscaped(text, syncKey(rel));
    text += stamp.isFolder ? "\td\t" : "\tf\t";
    // Two 64-bit numbers take at most 20 characters each; with two tabs and the final NUL that is
    // 43, so nothing is cut and n is the true length.
    char numbers[48];
    int n = snprintf(numbers, sizeof numbers, "%lld\t%lld\t", static_cast<long long>(stamp.size),
                     static_cast<long long>(stamp.mtime));
    text.append(numbers, static_cast<size_t>(n));
    appendEscaped(text, rel);
}

/* One folder: its names are read and stated through the folder's own
 * descriptor (no path walk per entry), then visited in name order, each
 * subfolder right after its own line. The descriptor is closed before
 * going down, so a deep tree holds one open folder at a time. */
void walkFolder(Walk &w, const std::string &folder, const std::string &prefix)
{
    int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return; /* an unreadable folder below the root is left out */
    DIR *d = fdopendir(fd);
    if (!d) {
        close(fd);
        return;
    }
    struct Entry {
        std::string name;
        struct stat st;
        bool stated;
    };
    std::vector<Entry> entries;
    while (dirent *e = readdir(d)) {
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
            entries.push_back(Entry{e->d_name, {}, false});
    }
    // readdir gives no fixed order; sorting makes the listing of an unchanged folder the same each
    // time.
    std::sort(entries.begin(), entries.end(), [](const Entry &x, const Entry &y) { return x.name < y.name; });
    for (Entry &e : entries) {
        if (prefix.empty() && e.name == kSyncTrashName)
            continue;
        e.stated = fstatat(fd, e.name.c_str(), &e.st, AT_SYMLINK_NOFOLLOW) == 0;
    }
    // This also closes fd, which fdopendir took over, so every fstatat has to come before it.
    closedir(d);
    std::string rel;
    for (const Entry &e : entries) {
        if (w.job.isStopped()) {
            w.stopped = true;
            return;
        }
        if (prefix.empty() && e.name == kSyncTrashName)
            continue;
        // An entry that vanished between reading the names and its stat is simply not listed.
        if (!e.stated)
            continue;
        std::optional<SyncStamp> stamp = stampOf(e.st);
        if (!stamp) {
            if (S_ISLNK(e.st.st_mode))
                w.listing.leftAlone++;
            continue;
        }
        rel.clear();
        if (!prefix.empty()) {
            rel += prefix;
            rel += '/';
        }
        rel += e.name;
        // A folder with such a name is still entered; the paths below it contain the carriage
        // return too, so each file and folder there is counted as left alone as well.
        if (rel.find('\r') != std::string::npos) {
            w.listing.leftAlone++;
        } else {
            w.listing.stamps.insert_or_assign(rel, *stamp);
            appendLine(w, rel, *stamp);
            if (++w.lines % 500 == 0 && w.progress)
                w.progress(w.lines);
        }
        if (stamp->isFolder) {
            walkFolder(w, join(folder, e.name), rel);
            if (w.stopped)
                return;
        }
    }
}

} // namespace

std::optional<SyncListing> makeListing(const std::string &root, CopyJob &job,
                                       const std::function<void(int)> &progress)
{
    struct stat st;
    if (stat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return std::nullopt;
    // The walk passes over an unreadable folder in silence. Without this probe an unreadable root
    // would come out as an empty side, as if all its files had been deleted.
    DIR *d = opendir(root.c_str());
    if (!d)
        return std::nullopt;
    closedir(d);
    Walk w{job, progress, {}, 0, false};
    walkFolder(w, root, "");
    // The walk looks at the job only before an entry, so a stop after the last one, or in an empty
    // folder, is caught here.
    if (w.stopped || job.isStopped())
        return std::nullopt;
    return std::move(w.listing);
}

std::optional<std::pair<SyncListing, SyncListing>> makeListings(const std::string &rootA, const std::string &rootB,
                                                                CopyJob &job,
                                                                const std::function<void(int)> &progress)
{
    std::atomic<int> countA{0}, countB{0};
    std::function<void(int)> sideA, sideB;
    if (progress) {
        sideA = [&](int n) {
            countA.store(n);
            // With A at 1000 and B at 500 the callback gets 1500. It may be called from both
            // threads at the same moment.
            progress(n + countB.load());
        };
        sideB = [&](int n) {
            countB.store(n);
            progress(countA.load() + n);
        };
    }
    std::optional<SyncListing> b;
    std::thread other([&] { b = makeListing(rootB, job, sideB); });
    std::optional<SyncListing> a = makeListing(rootA, job, sideA);
    // b is written by the other thread and may be read only after this join.
    other.join();
    if (!a || !b)
        return std::nullopt;
    return std::make_pair(std::move(*a), std::move(*b));
}
