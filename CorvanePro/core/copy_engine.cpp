/*
 * copy_engine.cpp -- a copy run (see copy_engine.h): the scan of what was
 * chosen, the copy of each item under the policy for existing targets,
 * the verify pass, and the worker that runs it off the main thread. The
 * single-file copy and digest are in copy_files.cpp, the folder compare
 * and the inspect scans in copy_finders.cpp.
 */
#include "copy_engine.h"
#include "copy_engine_p.h"

#include "file_paths.h"
#include "texts.h"

#include <QCoreApplication>
#include <QFuture>
#include <QMetaObject>
#include <QPointer>
#include <QString>
#include <QtConcurrent/QtConcurrentRun>

#include <cerrno>
#include <chrono>
#include <dirent.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace {

/* This file's texts; French and Spanish in the catalogue under "CopyEngine". */
struct CopyEngineText {
    Q_DECLARE_TR_FUNCTIONS(CopyEngine)
};

} // namespace

namespace CopyEngine {

namespace {

using FilePaths::errnoText;
using FilePaths::exists;
using FilePaths::join;
using FilePaths::lastComponent;
using FilePaths::makeFolders;
using FilePaths::parentOf;
using Phase = CopyProgress::Phase;

// Shortest time between two progress reports passed on by Throttle::offer.
constexpr auto kReportEvery = std::chrono::milliseconds(120);

/* The folder a path's volume is mounted at: the highest folder above it on
 * the same device. */
std::string volumeOf(const std::string &path)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        return "";
    // Climbs until the parent lies on another device. For /mnt/usb/a/b on a stick mounted at
    // /mnt/usb, the climb passes /mnt/usb/a, then finds /mnt on another device and returns
    // /mnt/usb. A failed stat on the way gives an empty text, which the caller takes as unknown.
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
    // "Photo.JPG" and "photo.jpg" give the same key. It is used only for comparing; files are
    // created under their own spelling.
    return QString::fromStdString(path).toLower().toStdString();
}

std::string noLongerExistsText()
{
    // Looked up on each call and not kept, so the text follows the language in use at that moment.
    return CopyEngineText::tr("no longer exists").toStdString();
}
std::string linkNotCopiedText()
{
    return CopyEngineText::tr("symbolic link not copied").toStdString();
}
std::string notRegularText()
{
    return CopyEngineText::tr("not a regular file").toStdString();
}
std::string insideSourceText()
{
    return CopyEngineText::tr("the destination is inside this folder").toStdString();
}
std::string sameItemText()
{
    return CopyEngineText::tr("the target is the source itself").toStdString();
}
std::string sameNameText()
{
    return CopyEngineText::tr("another chosen item has the same name").toStdString();
}

// One thing to make at the destination, as the scan found it. A folder has size 0, so sizes can be
// summed for the byte total; display is the name used in reports and failure lines.
struct Entry {
    std::string source, destination;
    bool isDirectory = false;
    int64_t size = 0;
    std::string display;
};

// A file renamed into place by the copy pass, kept so that verifyAll can read it back.
struct Copied {
    std::string source, destination;
    int64_t size = 0;
    std::string display;
    bool proved = false; /* already proved before it replaced an old file */
};

// Thins out progress reports so that a run over many small files does not flood the listener. It
// keeps a reference to the callback, which must outlive it, and an empty callback is allowed.
class Throttle {
public:
    explicit Throttle(const CopyProgressFn &report) : report_(report) {}
    void first(const CopyProgress &p)
    {
        // Reports at once, whatever the time since the last one, so that the start of a phase is
        // not lost.
        last_ = std::chrono::steady_clock::now();
        if (report_)
            report_(p);
    }
    void offer(const CopyProgress &p)
    {
        auto now = std::chrono::steady_clock::now();
        // A report that comes too soon is dropped, not kept for later. The figures are running
        // totals, so the next one let through makes up for it.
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
    // The unit of done depends on the phase: entries found while scanning, with total 0 as it is
    // not known yet, and bytes while copying and verifying.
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
    // A folder stands before its contents, so the copy pass makes and counts it first.
    std::vector<Entry> entries;
    std::set<std::string> claimed; /* nameKey of every destination taken */
    // Set when a stop cut a walk short. A folder that merely could not be read leaves it false,
    // and the scan goes on.
    bool stopped = false;

    void failure(const std::string &name, const std::string &reason) { report.failures.push_back(name + ": " + reason); }

    /* Claims a destination; false (with a failure line) when an earlier
     * entry of this run already writes there. */
    bool claim(const std::string &destination, const std::string &display)
    {
        // insert() answers false when the key is already there. A second item whose destination
        // differs only in case is therefore refused instead of overwriting the first within the
        // same run.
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
            // An unreadable folder costs one failure line, and true lets the caller go on with the
            // items beside it.
            failure(root ? displayRoot : lastComponent(folder), errnoText(errno));
            return true;
        }
        report.sourceFolders.push_back(folder);
        for (;;) {
            // readdir returns null both at the end and on an error, and only errno tells them
            // apart, so it must be cleared before each call.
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
                // Leaves by break, not by return, so that the folder is still closed below.
                break;
            }
            if (name == ".DS_Store")
                continue;
            std::string item = join(folder, name);
            // The path below the chosen folder: with sourceRoot /a/Photos, the item
            // /a/Photos/2020/x.jpg gives 2020/x.jpg, which is then appended to the target.
            std::string rel = item.substr(sourceRoot.size() + 1);
            std::string display = displayRoot + "/" + rel;
            struct stat st;
            // lstat looks at a link itself, so a link to a folder is not walked into and cannot
            // lead round in a circle. An item it cannot read stays in the list as a file of size
            // 0, leaving the copy pass to deal with it.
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
            // A folder whose destination is taken is not entered either, so nothing below it is
            // merged into the earlier one.
            if (!claim(e.destination, display))
                continue;
            add(e);
            // A nested walk answers false only after a stop, so this passes the stop up through
            // each level.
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
        // stat follows links, so a link chosen by the user stands for what it points to, unlike
        // links met inside a folder.
        if (stat(src.c_str(), &st) != 0) {
            failure(name.empty() ? src : name, noLongerExistsText());
            return;
        }
        if (name.empty())
            name = src; /* the root folder itself */
        bool isDir = S_ISDIR(st.st_mode);
        // Otherwise the walk could meet the files the run itself writes. A single file cannot
        // contain the destination, so only folders are asked.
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
            // Fails when the source is itself the mount folder, as its parent lies above the
            // volume; the item then goes straight into the destination.
            if (!v.empty() && p.compare(0, v.size(), v) == 0) {
                std::string rest = p.substr(v.size());
                // Cuts the slashes at both ends. For /mnt/usb/DCIM/100/a.jpg the volume is
                // /mnt/usb, rest goes from "/DCIM/100" to "DCIM/100", and the file lands in
                // DCIM/100 under the destination.
                size_t a = rest.find_first_not_of('/'), b = rest.find_last_not_of('/');
                rest = a == std::string::npos ? "" : rest.substr(a, b - a + 1);
                if (!rest.empty())
                    base = join(destination, rest);
            }
        }
        std::string target = join(base, name == "/" ? std::string("root") : name);
        // Names claimed earlier in this run count as taken although nothing is on the disk yet.
        // Choosing a free name for a folder here moves its whole contents along, since walk builds
        // its destinations from target.
        if (policy == ExistingPolicy::keepBoth && (exists(target) || claimed.count(nameKey(target))))
            target = keepBothNameWith(target,
                                      [this](const std::string &c) { return exists(c) || claimed.count(nameKey(c)); });
        if (!claim(target, name))
            return;
        if (!isDir) {
            entries.push_back(Entry{src, target, false, static_cast<int64_t>(st.st_size), name});
            return;
        }
        // The folder gets an entry of its own, so an empty one is created too. The walk's answer
        // is not needed, as a stop is kept in stopped.
        entries.push_back(Entry{src, target, true, 0, name});
        walk(src, src, target, name, true);
    }
};

/* The copy and verify passes of one run, over the entries its scan found. */
struct CopyPass {
    CopyJob &job;
    ExistingPolicy policy;
    bool verify;
    Throttle &throttle;
    CopyReport &report;
    PieceBuffer &buffer;
    // Grows only after a successful rename, so the verify pass reads back files that are in place.
    std::vector<Copied> copied;
    int64_t byteTotal = 0;
    int64_t bytesDone = 0;
    int fileCount = 0;
    int filesDone = 0;

    /* What to do after a step of an entry. */
    enum class Step { goOn, next, stop };

    void failure(const std::string &name, const std::string &reason) { report.failures.push_back(name + ": " + reason); }

    /* The entry is done with, whatever became of it. */
    void finish(const Entry &e)
    {
        // The full size is added even for an item that failed, so the bytes done still reach the
        // total at the end.
        bytesDone += e.size;
        filesDone++;
        throttle.offer(progressOf(Phase::copying, bytesDone, byteTotal, filesDone, fileCount, e.display));
    }

    /* A target left alone; with verify it is compared with its source, so
     * the report can tell whether it is the same. False when a stop came
     * during the comparison. */
    bool skip(const Entry &e)
    {
        if (verify) {
            std::optional<Sha256> a = fileDigest(e.source, job, false, buffer);
            // Without a digest of the source there is nothing to compare, so the target is not
            // read.
            std::optional<Sha256> b = a ? fileDigest(e.destination, job, true, buffer) : std::nullopt;
            // A missing digest has two causes. After a stop the run ends; otherwise a file could
            // not be read, and it is counted as skipped but not as identical.
            if ((!a || !b) && job.isStopped())
                return false;
            if (a && b && *a == *b)
                report.skippedIdentical++;
        }
        report.skipped++;
        bytesDone += e.size;
        filesDone++;
        return true;
    }

    /* The policy's answer to a target that exists (ts): goOn to copy, to
     * target (a free name beside it for keep both) and replacing it when
     * asked; next when the entry is done with (skipped or failed); stop
     * when a stop came. */
    Step existingTarget(const Entry &e, const struct stat &ts, std::string &target, bool &replacing)
    {
        if (policy == ExistingPolicy::skip)
            return skip(e) ? Step::next : Step::stop;
        if (policy == ExistingPolicy::keepBoth) {
            target = keepBothName(target);
            return Step::goOn;
        }
        struct stat ss;
        if (stat(e.source.c_str(), &ss) != 0) {
            failure(e.display, errnoText(errno));
            finish(e);
            return Step::next;
        }
        struct stat tf;
        // The same device and inode mean one file reached by two paths, for example through a hard
        // link, so a copy would only replace the source with itself.
        if (stat(target.c_str(), &tf) == 0 && tf.st_dev == ss.st_dev && tf.st_ino == ss.st_ino) {
            failure(e.display, sameItemText());
            finish(e);
            return Step::next;
        }
        // ts comes from lstat, so a symbolic link at the target also fails this test. A file
        // replaces only a regular file, never a folder or a link.
        if (!S_ISREG(ts.st_mode)) {
            failure(e.display, errnoText(S_ISDIR(ts.st_mode) ? EISDIR : EEXIST));
            finish(e);
            return Step::next;
        }
        if (policy == ExistingPolicy::update) {
            // Target time minus source time in seconds, negative when the source is newer. With
            // equal sizes, a source 1.5 s newer gives -1.5 and is skipped; one 2 s newer gives
            // -2.0, which is not above the limit, and is copied.
            double diff = static_cast<double>(ts.st_mtim.tv_sec - ss.st_mtim.tv_sec) +
                          static_cast<double>(ts.st_mtim.tv_nsec - ss.st_mtim.tv_nsec) / 1e9;
            /* A target of another size is stale whatever its date; one of
             * the same size stays unless the source is newer by 2 s or
             * more. */
            if (static_cast<int64_t>(ts.st_size) == e.size && diff > -2.0)
                return skip(e) ? Step::next : Step::stop;
        }
        // Tells copyFile that an old file is at stake, which makes it prove the copy before the
        // rename when verify is on.
        replacing = true;
        return Step::goOn;
    }

    /* One file: copied to a temporary beside its target, proved first when
     * it replaces an old file under verify, then renamed into place. */
    Step copyFile(const Entry &e)
    {
        std::string target = e.destination;
        bool replacing = false;
        struct stat ts;
        if (lstat(target.c_str(), &ts) == 0) {
            Step step = existingTarget(e, ts, target, replacing);
            if (step != Step::goOn)
                return step;
        }
        std::string folder = parentOf(target);
        if (int err = makeFolders(folder)) {
            failure(e.display, errnoText(err));
            finish(e);
            return Step::next;
        }
        // The temporary lies in the target's own folder because rename cannot cross file systems.
        // Until that rename, an old file stays untouched under its name.
        std::string tmp = join(folder, temporaryName(""));
        FileCopyResult r = copyFileItem(e.source, tmp, job, [&](int64_t written) {
            // bytesDone rises only in finish, so the part of the current file is added just for
            // the report and is not counted twice.
            throttle.offer(progressOf(Phase::copying, bytesDone + written, byteTotal, filesDone, fileCount, e.display));
        }, buffer);
        if (r.status == FileCopyStatus::stopped)
            return Step::stop;
        if (r.status == FileCopyStatus::failed) {
            failure(e.display, r.reason);
            finish(e);
            return Step::next;
        }
        // Set before the rename, so the file does not appear under its final name with the wrong
        // dates; a later run under the update policy compares them.
        copyFileDates(e.source, tmp);
        bool proved = false;
        if (replacing && verify) {
            /* The old file goes only for a copy proved equal to its source. */
            std::optional<Sha256> a = fileDigest(e.source, job, false, buffer);
            std::optional<Sha256> b = a ? fileDigest(tmp, job, true, buffer) : std::nullopt;
            if (!a || !b || *a != *b) {
                // Only the new copy is removed. The old file has not been touched and remains in
                // place.
                unlink(tmp.c_str());
                // Asked before a mismatch is recorded, since a stop also leaves a digest missing
                // and says nothing about the contents.
                if (job.isStopped())
                    return Step::stop;
                report.mismatches.push_back(e.display);
                finish(e);
                return Step::next;
            }
            proved = true;
        }
        if (rename(tmp.c_str(), target.c_str()) != 0) {
            // errno is turned into text before unlink, which could overwrite it.
            failure(e.display, errnoText(errno));
            unlink(tmp.c_str());
            finish(e);
            return Step::next;
        }
        // Records target and not e.destination, because under keep both the file may have gone to
        // another name and the verify pass must read that one.
        copied.push_back(Copied{e.source, target, e.size, e.display, proved});
        report.copiedFiles++;
        report.bytes += e.size;
        finish(e);
        return Step::next;
    }

    void copyAll(const std::vector<Entry> &entries)
    {
        for (const Entry &e : entries)
            if (!e.isDirectory) {
                // Folders are left out of both totals, so the progress figures speak of files
                // alone.
                fileCount++;
                byteTotal += e.size;
            }
        throttle.first(progressOf(Phase::copying, 0, byteTotal, 0, fileCount, ""));
        for (const Entry &e : entries) {
            if (job.isStopped()) {
                report.cancelled = true;
                return;
            }
            if (e.isDirectory) {
                // A folder that cannot be made does not end the run; the files meant for it try
                // again in copyFile and fail with lines of their own.
                if (int err = makeFolders(e.destination))
                    failure(e.display, errnoText(err));
                else
                    report.folders++;
                continue;
            }
            if (copyFile(e) == Step::stop) {
                report.cancelled = true;
                return;
            }
        }
    }

    /* Reads back every copy not proved yet, and its source, and compares
     * their digests. */
    void verifyAll()
    {
        int64_t b = 0;
        for (const Copied &c : copied)
            b += c.size;
        int n = static_cast<int>(copied.size());
        // Each file is read twice, source and copy, so the total is double the bytes copied.
        throttle.first(progressOf(Phase::verifying, 0, 2 * b, 0, n, ""));
        int64_t base = 0;
        for (int k = 0; k < n; k++) {
            const Copied &c = copied[static_cast<size_t>(k)];
            if (job.isStopped()) {
                report.cancelled = true;
                return;
            }
            bool same = c.proved;
            if (!c.proved) {
                std::optional<Sha256> a = fileDigest(c.source, job, false, buffer, [&](int64_t read) {
                    throttle.offer(progressOf(Phase::verifying, base + read, 2 * b, k, n, c.display));
                });
                // The copy's reading is counted after its source's. With files of 10 and 30 bytes
                // the total is 80; the second file has base 20, and reading its copy starts at 20
                // + 30 = 50.
                std::optional<Sha256> d = a ? fileDigest(c.destination, job, true, buffer,
                                                         [&](int64_t read) {
                                                             throttle.offer(progressOf(Phase::verifying,
                                                                                       base + c.size + read, 2 * b,
                                                                                       k, n, c.display));
                                                         })
                                            : std::nullopt;
                if ((!a || !d) && job.isStopped()) {
                    report.cancelled = true;
                    return;
                }
                // A file that could not be read back counts as a mismatch, not as verified.
                same = a && d && *a == *d;
            }
            if (same) {
                report.verified++;
                report.verifiedSources.push_back(c.source);
            } else {
                report.mismatches.push_back(c.display);
            }
            // Added for files proved earlier as well, although they are not read here, so that the
            // positions still add up to the total.
            base += 2 * c.size;
        }
    }
};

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
    // These words are what policyFromRaw reads back, so changing one makes a value kept in the old
    // spelling unknown.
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
    // Searches through rawValue, so the two directions cannot disagree. A new policy must also be
    // added to allPolicies to be found here; the match is exact, and "Skip" gives none.
    for (ExistingPolicy p : allPolicies())
        if (rawValue(p) == raw)
            return p;
    return std::nullopt;
}

/* ---- a run ---- */

CopyReport runCopy(const std::vector<std::string> &sources, const std::string &destination, ExistingPolicy policy,
                   bool verify, bool keepStructure, CopyJob &job, const CopyProgressFn &progress)
{
    // A steady clock, so setting the system time during a run does not distort the duration.
    auto start = std::chrono::steady_clock::now();
    Throttle throttle(progress);
    CopyReport report;
    report.verifyRequested = verify;
    throttle.first(progressOf(Phase::scanning, 0, 0, 0, 0, ""));
    // One buffer serves both the copy and the verify pass, which works because they run one after
    // the other on this thread.
    PieceBuffer buffer;

    std::string dest = standardized(destination);
    // The scan of all sources ends before the first file is copied. The totals are therefore known
    // from the start, and name clashes are found before anything is written.
    Scan scan{job, throttle, report, {}, {}, false};
    for (const std::string &s : sources) {
        if (job.isStopped() || scan.stopped)
            break;
        scan.source(s, dest, policy, keepStructure);
    }

    CopyPass pass{job, policy, verify, throttle, report, buffer, {}};
    pass.copyAll(scan.entries);
    // After a stop the copies already made stay unverified, apart from those proved before they
    // replaced an old file.
    if (verify && !report.cancelled)
        pass.verifyAll();
    report.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return report;
}

} // namespace CopyEngine

/* ---- the worker ---- */

CopyRun::CopyRun(QObject *parent) : QObject(parent), job_(std::make_shared<CopyJob>()) {}

CopyRun::~CopyRun()
{
    // The stop comes first so that the wait is short: the worker gives up at its next check
    // instead of finishing the run. Its queued calls may still arrive later and then find self
    // empty.
    job_->stop();
    future_.waitForFinished();
}

bool CopyRun::start(std::vector<std::string> sources, std::string destination, ExistingPolicy policy, bool verify,
                    bool keepStructure)
{
    // started_ is not cleared when the run ends, so one object serves one run and a second start
    // answers false.
    if (started_)
        return false;
    started_ = true;
    running_ = true;
    // The worker holds its own share of the job, so the stop flag it reads lives as long as it
    // does.
    std::shared_ptr<CopyJob> job = job_;
    QPointer<CopyRun> self(this);
    auto progress = [self](const CopyProgress &p) {
        // The call is queued to the application object and so runs on that object's thread. self
        // is looked at there, not on the worker, and a CopyRun deleted in the meantime is simply
        // passed over.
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
        // Queued from the same thread and to the same object as the progress calls, so it arrives
        // after all of them.
        QMetaObject::invokeMethod(QCoreApplication::instance(), [self, report = std::move(report)]() mutable {
            if (!self)
                return;
            // The report and the running state are set before the signal, so a slot connected to
            // finished already reads the final values.
            self->report_ = std::move(report);
            self->running_ = false;
            Q_EMIT self->finished();
        }, Qt::QueuedConnection);
    });
    return true;
}

void CopyRun::stop()
{
    // Only asks for the stop and returns at once. The run ends at its next check and finished is
    // still sent, with a report of what was done until then.
    job_->stop();
}
