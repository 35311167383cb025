/*
 * sync_state.cpp -- the state of a pair of folders: where its file lives,
 * the pair's name, its lines, and the new state a run leaves (see
 * sync_engine.h).
 */
#include "sync_engine.h"

#include "file_paths.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QString>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

using FilePaths::makeFolders;

/* ---- state --------------------------------------------------------------- */

namespace {

/* Earlier versions kept the state files in <data>/corvane/Sync. Files found
 * there move to the current folder (one already there wins) and the old
 * folder goes once empty, so a pair keeps its history across the move. */
void moveOldStateFiles(const std::string &oldFolder, const std::string &folder)
{
    const std::optional<std::vector<std::string>> names = FilePaths::namesIn(oldFolder);
    if (!names)
        return;
    for (const std::string &name : *names) {
        // The length test also skips a file named just ".state", which has no key in front.
        if (name.size() <= 6 || name.compare(name.size() - 6, 6, ".state") != 0)
            continue;
        std::string from = oldFolder + "/" + name, to = folder + "/" + name;
        struct stat st;
        // lstat also finds a dangling link, so such a name counts as taken. A file that cannot be
        // renamed stays where it is, and the loop goes on with the next.
        if (lstat(to.c_str(), &st) == 0 || rename(from.c_str(), to.c_str()) != 0)
            continue;
    }
    // rmdir removes only an empty folder, so files left behind keep it in place.
    rmdir(oldFolder.c_str());
}

} // namespace

// Gives an empty text when neither variable yields a base folder. syncStateURL calls this for each
// valid key, so even a read creates the folder and tries the move of old files.
std::string syncStateFolder()
{
    QString data = qEnvironmentVariable("XDG_DATA_HOME");
    // A relative XDG_DATA_HOME is ignored, as it would make the place depend on the working
    // directory.
    if (data.isEmpty() || !QDir::isAbsolutePath(data)) {
        QString home = qEnvironmentVariable("HOME");
        if (home.isEmpty())
            return {};
        data = home + "/.local/share";
    }
    std::string folder = (data + "/Corvane Lumbra/Sync").toStdString();
    // The folder must exist before the move, since rename does not create it.
    makeFolders(folder);
    moveOldStateFiles((data + "/corvane/Sync").toStdString(), folder);
    return folder;
}

std::optional<std::string> syncStateURL(const std::string &key)
{
    // The key becomes a file name. With the six characters of ".state", 200 gives 206, below the
    // usual limit of 255 bytes. The character test below keeps out "/" and ".", so a key cannot
    // lead out of the folder.
    if (key.empty() || key.size() > 200)
        return std::nullopt;
    for (char c : key)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_'))
            return std::nullopt;
    std::string folder = syncStateFolder();
    if (folder.empty())
        return std::nullopt;
    return folder + "/" + key + ".state";
}

// The order of the folders counts: swapping them gives another name. Paths are made absolute and
// cleaned, so a trailing slash makes no difference, but symbolic links are not resolved. The
// result is "pair-" and 24 hex digits, which syncStateURL accepts as a key.
std::string syncPairID(const std::string &a, const std::string &b)
{
    auto standard = [](const std::string &p) {
        return QDir::cleanPath(QFileInfo(QString::fromStdString(p)).absoluteFilePath()).toUtf8();
    };
    // The newline keeps the two paths apart. Without it "/a" with "/b/c" and "/a/b" with "/c"
    // would hash the same text.
    QByteArray digest = QCryptographicHash::hash(standard(a) + "\n" + standard(b), QCryptographicHash::Sha256);
    return "pair-" + digest.left(12).toHex().toStdString();
}

namespace {

void appendStateLine(std::string &out, const std::string &key, bool isFolder, int64_t sizeA, int64_t mtimeA,
                     int64_t sizeB, int64_t mtimeB)
{
    // A raw tab would end the key early when newSyncState reads the line back, and a raw newline
    // would split the line. Backslashes are escaped too because that reader unescapes each key.
    if (key.find_first_of("\\\t\n") == std::string::npos)
        out += key;
    else
        out += escapeListingField(key);
    // The longest case fits: 2 characters for the tab and kind, four times a tab and up to 20
    // characters, and the closing null make 87.
    char numbers[96];
    int n = snprintf(numbers, sizeof numbers, "\t%c\t%lld\t%lld\t%lld\t%lld", isFolder ? 'd' : 'f',
                     static_cast<long long>(sizeA), static_cast<long long>(mtimeA), static_cast<long long>(sizeB),
                     static_cast<long long>(mtimeB));
    out.append(numbers, static_cast<size_t>(n));
}

} // namespace

std::string syncStateLine(const std::string &key, bool isFolder, int64_t sizeA, int64_t mtimeA, int64_t sizeB,
                          int64_t mtimeB)
{
    std::string line;
    appendStateLine(line, key, isFolder, sizeA, mtimeA, sizeB, mtimeB);
    return line;
}

// For each key a settled entry decides first. Otherwise a key in neither listing is dropped, one
// on which both sides agree gets a fresh line, and the rest keep their old line if they had one. A
// null report means that nothing was settled.
std::string newSyncState(const SyncReport *report, const SyncPlan &plan)
{
    /* The old lines, both listings and the settled keys, each as a list
     * sorted by key, walked together once in key order. */
    std::vector<std::pair<std::string, std::string_view>> old;
    const std::string &text = plan.oldState;
    for (size_t pos = 0; pos <= text.size();) {
        size_t eol = text.find('\n', pos);
        if (eol == std::string::npos)
            eol = text.size();
        // The views point into plan.oldState, which must stay unchanged until the walk is done.
        // Keeping the whole line lets it be written back without parsing its numbers.
        std::string_view line(text.data() + pos, eol - pos);
        size_t tab = line.find('\t');
        if (!line.empty() && tab != std::string_view::npos)
            old.emplace_back(unescapeListingField(std::string(line.substr(0, tab))), line);
        pos = eol + 1;
    }
    auto byKey = [](const auto &x, const auto &y) { return x.first < y.first; };
    // The sort must be stable: equal keys keep their order in the file, which is how the loop
    // below knows the later line.
    std::stable_sort(old.begin(), old.end(), byKey);
    /* of two lines with one key the later wins */
    size_t kept = 0;
    // Packs the survivors to the front. For keys a, b, b, c the first b is skipped, the second
    // moves to slot 1 and c to slot 2, leaving kept at 3.
    for (size_t i = 0; i < old.size(); i++) {
        if (i + 1 < old.size() && old[i + 1].first == old[i].first)
            continue;
        if (kept != i)
            old[kept] = std::move(old[i]);
        kept++;
    }
    old.resize(kept);

    using Table = std::vector<std::pair<std::string, const SyncStamp *>>;
    // Sorts by syncKey(path), not by the path, and leaves one entry per key, because the walk
    // takes at most one entry from each list per step. The stamp pointers refer into the listing.
    auto table = [&byKey](const SyncListing &listing) {
        Table t;
        t.reserve(listing.stamps.size());
        for (const auto &[path, stamp] : listing.stamps)
            t.emplace_back(syncKey(path), &stamp);
        std::sort(t.begin(), t.end(), byKey);
        t.erase(std::unique(t.begin(), t.end(), [](const auto &x, const auto &y) { return x.first == y.first; }),
                t.end());
        return t;
    };
    const Table ta = table(plan.listingA), tb = table(plan.listingB);

    std::string out;
    out.reserve(text.size() + text.size() / 8 + 1024);
    auto add = [&out](std::string_view line) {
        if (!out.empty())
            out += '\n';
        out += line;
    };
    auto addLine = [&out](const std::string &key, bool isFolder, const SyncStamp &x, const SyncStamp &y) {
        if (!out.empty())
            out += '\n';
        appendStateLine(out, key, isFolder, x.size, x.mtime, y.size, y.mtime);
    };
    auto o = old.begin();
    auto a = ta.begin(), b = tb.begin();
    // The map is already in the order byKey uses. Both iterators are set only with a report, so
    // each use below tests report first.
    std::map<std::string, SyncSettled>::const_iterator s, sEnd;
    if (report) {
        s = report->settled.begin();
        sEnd = report->settled.end();
    }
    for (;;) {
        const std::string *next = nullptr;
        // Picks the smallest key at the heads of the lists. Each list whose head has that key then
        // moves on by one.
        auto consider = [&next](const std::string &key) {
            if (!next || key < *next)
                next = &key;
        };
        if (o != old.end())
            consider(o->first);
        if (a != ta.end())
            consider(a->first);
        if (b != tb.end())
            consider(b->first);
        if (report && s != sEnd)
            consider(s->first);
        if (!next)
            break;
        const std::string &key = *next; /* the lists stay as they are: the element outlives the step */
        const std::string_view *oldLine = nullptr;
        if (o != old.end() && o->first == key)
            oldLine = &(o++)->second;
        const SyncStamp *x = nullptr, *y = nullptr;
        if (a != ta.end() && a->first == key)
            x = (a++)->second;
        if (b != tb.end() && b->first == key)
            y = (b++)->second;
        // The listings have already moved past this key, so the walk can go on without looking at
        // them. A settled entry marked gone writes no line, which removes the key from the state.
        if (report && s != sEnd && s->first == key) {
            const SyncSettled &settled = (s++)->second;
            if (!settled.gone)
                addLine(key, settled.a.isFolder, settled.a, settled.b);
            continue;
        }
        if (!x && !y)
            continue;
        if (x && y) {
            if (x->isFolder && y->isFolder) {
                addLine(key, true, *x, *y);
                continue;
            }
            // Files agree with equal sizes and times at most 2 apart either way: 100 and 102 pass,
            // 100 and 103 do not.
            if (!x->isFolder && !y->isFolder && x->size == y->size && x->mtime - y->mtime <= 2 &&
                y->mtime - x->mtime <= 2) {
                addLine(key, false, *x, *y);
                continue;
            }
        }
        // Reached when the key is on one side only, the kinds differ or the files disagree. The
        // old line keeps what was last recorded; a key without one stays out of the state.
        if (oldLine)
            add(*oldLine);
    }
    return out;
}

// An unusable key, a missing file and an unreadable one all give an empty text, which newSyncState
// takes as no old lines.
std::string readSyncState(const std::string &key)
{
    std::optional<std::string> path = syncStateURL(key);
    if (!path)
        return {};
    QFile f(QString::fromStdString(*path));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll().toStdString();
}

bool writeSyncState(const std::string &key, const std::string &text)
{
    std::optional<std::string> path = syncStateURL(key);
    if (!path)
        return false;
    // QSaveFile writes to a temporary file and replaces the real one only in commit, so a failed
    // or short write leaves the previous state intact.
    QSaveFile f(QString::fromStdString(*path));
    if (!f.open(QIODevice::WriteOnly))
        return false;
    if (f.write(text.data(), static_cast<qint64>(text.size())) != static_cast<qint64>(text.size()))
        return false;
    return f.commit();
}
