/*
 * sync_engine.cpp -- planning and running a two-way sync (see
 * sync_engine.h): the trash of each side, the verified copy through a
 * temporary file, and the run over a plan's actions. The listings are in
 * sync_listing.cpp, the pair's state in sync_state.cpp.
 */
#include "sync_engine.h"

#include "copy_engine.h"
#include "sync_plan.h"
#include "file_paths.h"
#include "texts.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QString>
#include <QUuid>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

/* This file's texts; French and Spanish in the catalogue under "SyncEngine". */
struct SyncEngineText {
    Q_DECLARE_TR_FUNCTIONS(SyncEngine)
};

} // namespace

namespace {

using FilePaths::errnoText;
using FilePaths::join;
using FilePaths::lastComponent;
using FilePaths::exists;
using FilePaths::makeFolders;
using FilePaths::parentOf;

// Shortest gap between two progress reports that are not forced.
constexpr auto kReportEvery = std::chrono::milliseconds(120);

// Tells whether an item is still as the listing saw it. Absent both then and now counts as
// agreement, which lets a copy to a new name pass; present on one side of the comparison only does
// not.
bool stampsAgree(const std::optional<SyncStamp> &now, const SyncStamp *listed)
{
    if (!now && !listed)
        return true;
    return now && listed && *now == *listed;
}

const char *otherSide(const std::string &side)
{
    return side == "A" ? "B" : "A";
}

std::optional<CopyEngine::Sha256> digestOf(const std::string &path, CopyJob &job, bool fromDevice,
                                           CopyEngine::PieceBuffer &buffer)
{
    return CopyEngine::fileDigest(path, job, fromDevice, buffer);
}

std::string tempName()
{
    return CopyEngine::temporaryName(".corvane-sync-tmp");
}

} // namespace

/* The counters runSync shares with its workers. */
struct SyncRunState {
    // Every move that a caller may replace goes through this pointer; runSync sets it from its own
    // argument.
    SyncRename rename = ::rename;
    std::chrono::steady_clock::time_point lastReport{};
    int64_t bytesBefore = 0; /* bytes done before the current action */
    int64_t total = 0;
    int actionsDone = 0;
    int actionsTotal = 0;
    CopyEngine::PieceBuffer buffer; /* every copy and digest of the run reads through it */

    // Sends progress for the whole run, at most once per kReportEvery unless now is set. The bytes
    // are those of finished actions plus the current file's: after an action of 100 bytes, 25
    // bytes into one of 50, it reports 125 of 150.
    void report(const CopyProgressFn &progress, const std::string &current, int64_t fileBytes, bool now)
    {
        auto t = std::chrono::steady_clock::now();
        if (!now && t - lastReport < kReportEvery)
            return;
        lastReport = t;
        if (!progress)
            return;
        CopyProgress p;
        p.phase = CopyProgress::Phase::copying;
        p.done = bytesBefore + fileBytes;
        p.total = total;
        p.filesDone = actionsDone;
        p.filesTotal = actionsTotal;
        p.current = current;
        progress(p);
    }
};


/* ---- planning ------------------------------------------------------------ */

std::string syncDateLabel(const QDateTime &now)
{
    // The day is the user's local one, so a moment given in UTC can yield the day before or after.
    return now.toLocalTime().toString(QStringLiteral("yyyy-MM-dd")).toStdString();
}

// Hands the old state and both listings to the C planner and parses its answer: one action or note
// per line, fields separated by tabs. Gives nullopt when the planner reports an error or returns
// no text.
std::optional<SyncPlan> planSync(SyncListing listingA, SyncListing listingB,
                                 const std::string &oldState, const std::string &label)
{
    char *out = nullptr;
    sync_plan_counts counts{};
    if (corvane_sync_plan(oldState.c_str(), listingA.text.c_str(), listingB.text.c_str(), label.c_str(), &out,
                          &counts) != 0 ||
        !out)
        return std::nullopt;
    SyncPlan plan;
    // Copied first, because the planner's buffer is released on the next line.
    std::string text = out;
    corvane_sync_free(out);
    size_t pos = 0;
    while (pos < text.size()) {
        size_t eol = text.find('\n', pos);
        if (eol == std::string::npos)
            eol = text.size();
        std::string line = text.substr(pos, eol - pos);
        pos = eol + 1;
        if (line.empty())
            continue;
        std::vector<std::string> f;
        size_t start = 0;
        for (;;) {
            size_t tab = line.find('\t', start);
            f.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
            if (tab == std::string::npos)
                break;
            start = tab + 1;
        }
        // Unescaped only after the split, so a tab or line break that belongs to a name cannot be
        // taken for a separator. Field 0 is the verb and stays as it is.
        for (size_t i = 1; i < f.size(); i++)
            f[i] = unescapeListingField(f[i]);
        // Pads short lines with empty fields, so that f[1] to f[5] below can be read whatever the
        // line holds.
        f.resize(std::max<size_t>(f.size(), 7));
        SyncAction a;
        // The id equals the action's index in plan.actions; notes and unknown verbs are skipped
        // before the push and use up no id.
        a.id = static_cast<int>(plan.actions.size());
        a.side = f[1];
        a.path = f[2];
        if (f[0] == "mkdir" || f[0] == "rmdir" || f[0] == "trash") {
            a.kind = f[0] == "mkdir"   ? SyncAction::Kind::makeFolder
                     : f[0] == "rmdir" ? SyncAction::Kind::removeFolder
                                       : SyncAction::Kind::trash;
        } else if (f[0] == "copy") {
            a.kind = SyncAction::Kind::copy;
            a.otherPath = f[3];
            char *end = nullptr;
            errno = 0;
            long long size = strtoll(f[4].c_str(), &end, 10);
            // The whole field must be a number in range: "2048" gives 2048, while "", "20x" and an
            // overflowing value give 0. errno is cleared above because strtoll sets it only on
            // failure.
            a.size = (!f[4].empty() && end && *end == '\0' && errno == 0) ? size : 0;
        } else if (f[0] == "conflict") {
            a.kind = SyncAction::Kind::conflict;
            a.otherPath = f[3];
            a.keptAs = f[4];
            a.check = f[5] == "1";
        } else if (f[0] == "note") {
            plan.notes.emplace_back(f[1], f[2]);
            continue;
        } else {
            continue;
        }
        plan.actions.push_back(std::move(a));
    }
    plan.caution = counts.caution != 0;
    plan.toB = counts.toB;
    plan.toA = counts.toA;
    plan.trashA = counts.trashA;
    plan.trashB = counts.trashB;
    plan.conflicts = counts.conflicts;
    plan.folders = counts.folders;
    plan.bytesToB = counts.bytesToB;
    plan.bytesToA = counts.bytesToA;
    // Moved in last, since the planner call above reads their text. The run looks up the listed
    // stamps in these copies, so they must stay with the plan.
    plan.listingA = std::move(listingA);
    plan.listingB = std::move(listingB);
    plan.oldState = oldState;
    plan.label = label;
    return plan;
}

// Tells whether one root is the other or lies inside it. The test climbs from each folder to "/"
// and compares device and inode at each step, not the spelling: "/data/ab" is not inside
// "/data/a", while one folder reached by two mount paths is recognised. A root that cannot be
// resolved gives false.
bool syncRootsNested(const std::string &a, const std::string &b)
{
    char ra[PATH_MAX], rb[PATH_MAX];
    if (!realpath(a.c_str(), ra) || !realpath(b.c_str(), rb))
        return false;
    struct stat sa, sb;
    if (stat(ra, &sa) != 0 || stat(rb, &sb) != 0)
        return false;
    /* Whether the folder `inner` is `outer` or lies somewhere below it. */
    auto within = [](std::string inner, const struct stat &outer) {
        for (;;) {
            struct stat st;
            if (stat(inner.c_str(), &st) == 0 && st.st_dev == outer.st_dev && st.st_ino == outer.st_ino)
                return true;
            // "/" has been compared by now, and climbing on from it would never end.
            if (inner == "/" || inner.empty())
                return false;
            inner = parentOf(inner);
        }
    };
    return within(ra, sb) || within(rb, sa);
}

// Records which folders a plan was made for. Device and inode are kept beside the paths, so a
// different folder at the same path can be told apart; when stat fails they keep their initial
// values.
SyncPlanOrigin syncPlanOrigin(const std::string &rootA, const std::string &rootB, const std::string &key)
{
    SyncPlanOrigin o;
    o.rootA = rootA;
    o.rootB = rootB;
    o.key = key;
    struct stat st;
    if (stat(rootA.c_str(), &st) == 0) {
        o.devA = st.st_dev;
        o.inoA = st.st_ino;
    }
    if (stat(rootB.c_str(), &st) == 0) {
        o.devB = st.st_dev;
        o.inoB = st.st_ino;
    }
    return o;
}

/* ---- running ------------------------------------------------------------- */

namespace {

/* The side's sync trash folder of the plan's day. */
std::string trashFolder(const std::string &root, const SyncPlan &plan)
{
    return join(join(root, kSyncTrashName), plan.label);
}

/* Moves root/path into the sync trash under the same relative path, with
 * " 2", " 3" ... before the extension when the name is in use there.
 * Nothing on success (*where gets the new place), else the reason. */
std::optional<std::string> moveIntoTrash(const std::string &root, const std::string &path, const SyncPlan &plan,
                                         std::string *where, SyncRename rename)
{
    std::string src = join(root, path);
    std::string dest = join(trashFolder(root, plan), path);
    if (int e = makeFolders(parentOf(dest)))
        return errnoText(e);
    // rename replaces an existing file without a word, so a free name is looked for first. With
    // "notes.txt" in use the next tries are "notes 2.txt" and "notes 3.txt". Only the last dot
    // splits: "a.tar.gz" becomes "a.tar 2.gz". A leading dot does not count, so ".profile" becomes
    // ".profile 2".
    if (exists(dest)) {
        std::string folder = parentOf(dest), name = lastComponent(dest);
        size_t dot = name.rfind('.');
        std::string base = name, ext;
        if (dot != std::string::npos && dot > 0) {
            base = name.substr(0, dot);
            ext = name.substr(dot + 1);
        }
        for (int n = 2;; n++) {
            dest = join(folder, base + " " + std::to_string(n) + (ext.empty() ? "" : "." + ext));
            if (!exists(dest))
                break;
        }
    }
    // The trash lies under the same root, so this is normally a move within one file system. Where
    // it is not, rename fails with EXDEV and the item stays in its place.
    if (rename(src.c_str(), dest.c_str()) != 0)
        return errnoText(errno);
    if (where)
        *where = dest;
    return std::nullopt;
}

/* Writes src into a new temporary copy in folder, flushed, with src's
 * dates. copied (tmp set), failed (reason) or stopped; on anything but
 * copied no temporary copy is left. */
SyncCopyOutcome writeTemp(const std::string &src, const std::string &folder, std::string *tmp, CopyJob &job,
                          SyncRunState &state, const CopyProgressFn &progress, const std::string &current)
{
    // The failure branch sets only a reason and relies on the status a new outcome starts with.
    // The temporary copy is made in the folder it will end up in, so that the later rename does
    // not cross file systems.
    SyncCopyOutcome out;
    *tmp = join(folder, tempName());
    CopyEngine::FileCopyResult r = CopyEngine::copyFileItem(
        src, *tmp, job, [&](int64_t written) { state.report(progress, current, written, false); }, state.buffer);
    if (r.status == CopyEngine::FileCopyStatus::stopped) {
        out.status = SyncCopyStatus::stopped;
        return out;
    }
    if (r.status == CopyEngine::FileCopyStatus::failed) {
        out.reason = r.reason;
        return out;
    }
    // Done while the copy still has its temporary name, so the file never appears under its final
    // name with the wrong dates.
    CopyEngine::copyFileDates(src, *tmp);
    out.status = SyncCopyStatus::copied;
    return out;
}

/* Puts the temporary copy at dst. An item already there goes to the side's
 * sync trash first and comes back when the copy cannot be put in place, so
 * no step loses both versions. Nothing on success, else the reason (the
 * temporary copy is then removed). */
std::optional<std::string> placeCopy(const std::string &tmp, const std::string &root, const std::string &path,
                                     const SyncPlan &plan, SyncRename rename)
{
    std::string dst = join(root, path);
    std::string trashed;
    struct stat st;
    // lstat looks at the item itself, so a symbolic link at dst, even a dangling one, is moved to
    // the trash as a link.
    if (lstat(dst.c_str(), &st) == 0) {
        // A file copy does not replace a folder, not even by way of the trash.
        if (S_ISDIR(st.st_mode)) {
            unlink(tmp.c_str());
            return errnoText(EISDIR);
        }
        if (std::optional<std::string> why = moveIntoTrash(root, path, plan, &trashed, rename)) {
            unlink(tmp.c_str());
            return why;
        }
    }
    if (rename(tmp.c_str(), dst.c_str()) == 0)
        return std::nullopt;
    // Turned into text before unlink and the second rename, either of which may overwrite errno.
    std::string why = errnoText(errno);
    unlink(tmp.c_str());
    // trashed is empty when nothing stood at dst, and then there is nothing to bring back. If
    // bringing it back fails too, the reason names the place in the trash where the earlier
    // version remains.
    if (!trashed.empty() && rename(trashed.c_str(), dst.c_str()) != 0) {
        /* the path goes in as its bytes stand, whatever they are */
        const std::string note = SyncEngineText::tr(" (the earlier version is in %1)").toStdString();
        // A translation without "%1" gets the path appended at its end; otherwise the two
        // characters of the marker are cut out and the path put there.
        const size_t at = note.find("%1");
        why += at == std::string::npos ? note + trashed : note.substr(0, at) + trashed + note.substr(at + 2);
    }
    return why;
}

std::string copyReadBackText()
{
    return SyncEngineText::tr("the copy cannot be read back").toStdString();
}

std::string nameTakenText()
{
    return SyncEngineText::tr("that name is taken").toStdString();
}

// Names that do not keep a folder from counting as empty. The rfind from position 0 is a prefix
// test: "._photo.jpg" matches, "a._b" does not.
bool junkName(const std::string &name)
{
    return name == ".DS_Store" || name == "Thumbs.db" || name == "desktop.ini" || name.rfind("._", 0) == 0;
}

} // namespace

std::optional<std::string> moveToSyncTrash(const std::string &side, const std::string &path,
                                           const std::string &rootA, const std::string &rootB, const SyncPlan &plan,
                                           SyncRename rename)
{
    return moveIntoTrash(side == "A" ? rootA : rootB, path, plan, nullptr, rename);
}

// Copies one file from side to the other: check against the listing, write a temporary copy,
// compare digests, check the source again, then put the copy in place. Until placeCopy nothing at
// the destination's final name is touched, so an early exit leaves the old item there. With side
// "A" the source is rootA/path and the target rootB/otherPath.
SyncCopyOutcome copyVerified(const std::string &side, const std::string &path, const std::string &otherPath,
                             bool check, const std::string &rootA, const std::string &rootB, const SyncPlan &plan,
                             CopyJob &job, SyncRunState &state, const CopyProgressFn &progress, bool verify)
{
    const std::string &srcRoot = side == "A" ? rootA : rootB;
    const std::string &dstRoot = side == "A" ? rootB : rootA;
    std::string src = join(srcRoot, path), dst = join(dstRoot, otherPath);
    SyncCopyOutcome out;
    // The plan was decided from the listings, so a change at either end since then makes its
    // decision stale. The action is left undone rather than run on a file the plan never saw.
    if (check && (!stampsAgree(syncStampAtPath(src), listingStamp(side, path, plan)) ||
                  !stampsAgree(syncStampAtPath(dst), listingStamp(otherSide(side), otherPath, plan)))) {
        out.status = SyncCopyStatus::changed;
        return out;
    }
    if (int e = makeFolders(parentOf(dst))) {
        out.reason = errnoText(e);
        return out;
    }
    std::string tmp;
    out = writeTemp(src, parentOf(dst), &tmp, job, state, progress, path);
    if (out.status != SyncCopyStatus::copied)
        return out;
    if (verify) {
        std::optional<CopyEngine::Sha256> a = digestOf(src, job, false, state.buffer);
        std::optional<CopyEngine::Sha256> b = a ? digestOf(tmp, job, true, state.buffer) : std::nullopt;
        // Asked before the digests are compared: a stopped digest may be missing, and would
        // otherwise be reported as a mismatch.
        if (job.isStopped()) {
            unlink(tmp.c_str());
            return SyncCopyOutcome{SyncCopyStatus::stopped, {}, {}};
        }
        // A file that cannot be digested counts as a mismatch too, since its copy has not been
        // proved equal.
        if (!a || !b || *a != *b) {
            unlink(tmp.c_str());
            return SyncCopyOutcome{SyncCopyStatus::mismatch, {}, {}};
        }
    }
    // The source may have been written to during the copy, which would leave a mixture of old and
    // new content in the temporary file.
    if (check && !stampsAgree(syncStampAtPath(src), listingStamp(side, path, plan))) {
        unlink(tmp.c_str());
        return SyncCopyOutcome{SyncCopyStatus::changed, {}, {}};
    }
    if (std::optional<std::string> why = placeCopy(tmp, dstRoot, otherPath, plan, state.rename))
        return SyncCopyOutcome{SyncCopyStatus::failed, {}, *why};
    // The stamp is read from the file in its final place, because the caller records it as the
    // state both sides agreed on.
    std::optional<SyncStamp> now = syncStampAtPath(dst);
    if (!now)
        return SyncCopyOutcome{SyncCopyStatus::failed, {}, copyReadBackText()};
    return SyncCopyOutcome{SyncCopyStatus::copied, *now, {}};
}

namespace {

// Carries out one action per method and gathers the outcome in report. An action that brings the
// two sides into agreement calls settle; one that failed or was postponed leaves no settled entry
// for its path.
struct Runner {
    const SyncPlan &plan;
    const std::string &rootA, &rootB;
    bool verify;
    CopyJob &job;
    const CopyProgressFn &progress;
    SyncRunState state;
    SyncReport report;

    const std::string &root(const std::string &side) const { return side == "A" ? rootA : rootB; }
    void failure(const std::string &name, const std::string &reason) { report.failures.push_back(name + ": " + reason); }
    void settle(const std::string &path, SyncSettled s) { report.settled[syncKey(path)] = s; }
    static SyncStamp listed(const SyncStamp *s) { return s ? *s : SyncStamp{}; }

    void makeFolder(const SyncAction &a)
    {
        if (int e = makeFolders(join(root(a.side), a.path))) {
            failure(a.path, errnoText(e));
            return;
        }
        report.folders++;
        // Folders are recorded with a fixed stamp, present with zeros, on both sides.
        settle(a.path, SyncSettled::same({true, 0, 0}, {true, 0, 0}));
    }

    void copy(const SyncAction &a)
    {
        state.report(progress, a.path, 0, true);
        SyncCopyOutcome o = copyVerified(a.side, a.path, a.otherPath, true, rootA, rootB, plan, job, state, progress,
                                         verify);
        switch (o.status) {
        case SyncCopyStatus::copied: {
            report.copied++;
            report.bytes += a.size;
            // The source's stamp comes from the listing, which copyVerified has just confirmed
            // against the disk. SyncSettled::same takes side A first, so the arguments swap when
            // the copy went from B to A.
            if (const SyncStamp *s = listingStamp(a.side, a.path, plan))
                settle(a.path, a.side == "A" ? SyncSettled::same(*s, o.stamp) : SyncSettled::same(o.stamp, *s));
            break;
        }
        case SyncCopyStatus::failed:
            failure(a.path, o.reason);
            break;
        case SyncCopyStatus::changed:
            report.postponed++;
            break;
        case SyncCopyStatus::mismatch:
            report.mismatches.push_back(a.path);
            break;
        case SyncCopyStatus::stopped:
            break;
        }
        // Added whatever the outcome, because runSync counted this size in the total; otherwise a
        // failed or postponed file would hold the progress back for the rest of the run.
        state.bytesBefore += a.size;
    }

    void trash(const SyncAction &a)
    {
        // A file edited since the listing is not trashed; it is counted as postponed and keeps its
        // place.
        if (!stampsAgree(syncStampAtPath(join(root(a.side), a.path)), listingStamp(a.side, a.path, plan))) {
            report.postponed++;
            return;
        }
        if (std::optional<std::string> why = moveToSyncTrash(a.side, a.path, rootA, rootB, plan, state.rename)) {
            failure(a.path, *why);
            return;
        }
        report.trashed++;
        settle(a.path, SyncSettled::goneBoth());
    }

    void removeFolder(const SyncAction &a)
    {
        std::string folder = join(root(a.side), a.path);
        const std::optional<std::vector<std::string>> names = FilePaths::namesIn(folder);
        // An empty list passes, as does one of junk names only. With anything else inside, or a
        // folder that cannot be read, the folder stays and no failure is recorded.
        if (!names || !std::all_of(names->begin(), names->end(), junkName))
            return;
        for (const std::string &n : *names) {
            std::string p = join(folder, n);
            // Junk entries are deleted outright, not moved to the trash. rmdir serves for a folder
            // with a junk name and succeeds only if it is empty.
            if (unlink(p.c_str()) != 0)
                rmdir(p.c_str());
        }
        // Plain rmdir refuses a folder that is not empty, so an entry that arrived after the
        // listing of names above keeps the folder in place.
        if (rmdir(folder.c_str()) != 0)
            return;
        report.folders++;
        settle(a.path, SyncSettled::goneBoth());
    }

    // Keeps both versions on both sides. N's file keeps the name; O's file is renamed to keptAs.
    // With N = "A", a.txt and the kept name a-kept.txt: B/a.txt becomes B/a-kept.txt, A/a.txt is
    // copied to B/a.txt, and B/a-kept.txt is copied to A/a-kept.txt.
    void conflict(const SyncAction &a)
    {
        const std::string N = a.side, O = otherSide(a.side);
        // In a conflict a.path is the path on A and a.otherPath the one on B, whichever side is
        // named; in a copy, a.path belongs to a.side.
        const std::string &pathN = N == "A" ? a.path : a.otherPath;
        const std::string &pathO = N == "A" ? a.otherPath : a.path;
        const SyncStamp *stampA = listingStamp("A", a.path, plan), *stampB = listingStamp("B", a.otherPath, plan);
        int64_t stepBytes = (stampA ? stampA->size : 0) + (stampB ? stampB->size : 0);
        // Called on every way out, so that the progress advances by the same sum that runSync put
        // into the total for this conflict.
        auto done = [&] { state.bytesBefore += stepBytes; };
        state.report(progress, a.path, 0, true);
        if (!stampsAgree(syncStampAtPath(join(rootA, a.path)), stampA) ||
            !stampsAgree(syncStampAtPath(join(rootB, a.otherPath)), stampB)) {
            report.postponed++;
            done();
            return;
        }
        // Both files may hold the same content under different stamps. Equal digests settle the
        // pair as it stands, with nothing renamed or copied; if a digest cannot be made, the
        // conflict is handled as a real one.
        if (a.check && stampA && stampB) {
            std::optional<CopyEngine::Sha256> da = digestOf(join(rootA, a.path), job, false, state.buffer);
            std::optional<CopyEngine::Sha256> db =
                da ? digestOf(join(rootB, a.otherPath), job, false, state.buffer) : std::nullopt;
            if (job.isStopped()) {
                done();
                return;
            }
            if (da && db && *da == *db) {
                settle(a.path, SyncSettled::same(*stampA, *stampB));
                done();
                return;
            }
        }
        const std::string &rootN = root(N), &rootO = root(O);
        std::string kept = join(rootO, a.keptAs), nameO = join(rootO, pathO), fileN = join(rootN, pathN);
        // Checked because the rename below would replace a file that already has the kept name.
        if (exists(kept)) {
            failure(a.keptAs, nameTakenText());
            done();
            return;
        }
        if (state.rename(nameO.c_str(), kept.c_str()) != 0) {
            failure(pathO, errnoText(errno));
            done();
            return;
        }
        // Gives O's file its name back. Each exit between the rename above and the settling of
        // a.path has to call it, or O would be left with its file only under the kept name.
        auto restore = [&] { ::rename(kept.c_str(), nameO.c_str()); };
        if (int e = makeFolders(parentOf(nameO))) {
            restore();
            failure(pathN, errnoText(e));
            done();
            return;
        }
        std::string tmp;
        SyncCopyOutcome w = writeTemp(fileN, parentOf(nameO), &tmp, job, state, progress, a.path);
        if (w.status != SyncCopyStatus::copied) {
            restore();
            if (w.status == SyncCopyStatus::failed)
                failure(pathN, w.reason);
            done();
            return;
        }
        // The same comparison as in copyVerified, but an exit here must also undo the rename of
        // O's file.
        if (verify) {
            std::optional<CopyEngine::Sha256> x = digestOf(fileN, job, false, state.buffer);
            std::optional<CopyEngine::Sha256> y = x ? digestOf(tmp, job, true, state.buffer) : std::nullopt;
            if (job.isStopped()) {
                unlink(tmp.c_str());
                restore();
                done();
                return;
            }
            if (!x || !y || *x != *y) {
                unlink(tmp.c_str());
                restore();
                report.mismatches.push_back(pathN);
                done();
                return;
            }
        }
        // O's file has been moved aside, so placeCopy normally finds the name free; an item that
        // turned up there since goes to the trash.
        if (std::optional<std::string> why = placeCopy(tmp, rootO, pathO, plan, state.rename)) {
            restore();
            failure(pathN, *why);
            done();
            return;
        }
        std::optional<SyncStamp> now = syncStampAtPath(nameO);
        if (!now) {
            restore();
            failure(pathN, copyReadBackText());
            done();
            return;
        }
        const SyncStamp listedN = listed(N == "A" ? stampA : stampB);
        settle(a.path, N == "A" ? SyncSettled::same(listedN, *now) : SyncSettled::same(*now, listedN));
        // check is false because the kept name is new and stands in neither listing. From here on
        // nothing is undone: O already holds both versions, so a failure only means that N lacks
        // the kept one.
        SyncCopyOutcome k = copyVerified(O, a.keptAs, a.keptAs, false, rootA, rootB, plan, job, state, progress,
                                         verify);
        switch (k.status) {
        case SyncCopyStatus::copied:
            if (std::optional<SyncStamp> keptStamp = syncStampAtPath(kept))
                settle(a.keptAs,
                       O == "A" ? SyncSettled::same(*keptStamp, k.stamp) : SyncSettled::same(k.stamp, *keptStamp));
            // Counted only once both versions are on both sides; a stop during the second copy
            // ends in default and is not counted.
            report.conflicts++;
            break;
        case SyncCopyStatus::failed:
            failure(a.keptAs, k.reason);
            break;
        case SyncCopyStatus::mismatch:
            report.mismatches.push_back(a.keptAs);
            break;
        default:
            break;
        }
        done();
    }
};

} // namespace

// Runs the plan's actions one after another in the order the plan gives, without sorting them. A
// failed action does not end the run; only a stopped job does, and the report then covers what was
// done up to that point.
SyncReport runSync(const SyncPlan &plan, const std::string &rootA, const std::string &rootB, bool verify,
                   CopyJob &job, const CopyProgressFn &progress, SyncRename rename)
{
    auto start = std::chrono::steady_clock::now();
    Runner r{plan, rootA, rootB, verify, job, progress, {}, {}};
    r.state.rename = rename;
    r.report.verifyRequested = verify;
    // Adds up the bytes before anything runs. Only copies and conflicts carry any, and a conflict
    // counts both files: a copy of 300 and a conflict of 40 and 60 give 400. The sum must match
    // what Runner::copy and Runner::conflict add to bytesBefore.
    for (const SyncAction &a : plan.actions) {
        if (a.kind == SyncAction::Kind::copy) {
            r.state.total += a.size;
        } else if (a.kind == SyncAction::Kind::conflict) {
            const SyncStamp *sa = listingStamp("A", a.path, plan), *sb = listingStamp("B", a.otherPath, plan);
            r.state.total += (sa ? sa->size : 0) + (sb ? sb->size : 0);
        }
    }
    r.state.actionsTotal = static_cast<int>(plan.actions.size());
    r.state.report(progress, "", 0, true);
    for (const SyncAction &a : plan.actions) {
        if (job.isStopped())
            break;
        switch (a.kind) {
        case SyncAction::Kind::makeFolder:
            r.makeFolder(a);
            break;
        case SyncAction::Kind::copy:
            r.copy(a);
            break;
        case SyncAction::Kind::conflict:
            r.conflict(a);
            break;
        case SyncAction::Kind::trash:
            r.trash(a);
            break;
        case SyncAction::Kind::removeFolder:
            r.removeFolder(a);
            break;
        }
        // Counts actions dealt with, not successes: failed and postponed ones are included, so the
        // count can reach actionsTotal.
        r.state.actionsDone++;
        r.state.report(progress, a.path, 0, false);
    }
    // Taken from the job itself, so a stop that arrives during the last action is reported as
    // well.
    r.report.cancelled = job.isStopped();
    r.report.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return r.report;
}
