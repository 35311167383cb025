/*
 * inspect_runs.cpp -- the inspect scans and the removal of what they
 * found (see inspect_runs.h).
 */
#include "tools/inspect_runs.h"

#include "file_manager.h"
#include "texts.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QRegularExpression>
#include <QSet>
#include <QUrl>
#include <QtConcurrent/QtConcurrentRun>
#include <QCoro/QCoroFuture>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace {

/* This file's texts; French and Spanish in the catalogue under "ToolInspect". */
struct ToolInspectText {
    Q_DECLARE_TR_FUNCTIONS(ToolInspect)
};

QString bytesText(int64_t bytes)
{
    return QString::fromStdString(byteCountText(bytes));
}

QString localPath(const QString &pathOrUrl)
{
    if (pathOrUrl.startsWith(QLatin1String("file:")))
        return QUrl(pathOrUrl).toLocalFile();
    return pathOrUrl;
}

// Trailing slashes are dropped first, so "/a/b/" gives "b". The root "/" gives an empty name, and
// text without a slash comes back whole.
QString lastComponent(const QString &path)
{
    QString p = path;
    while (p.size() > 1 && p.endsWith(QLatin1Char('/')))
        p.chop(1);
    return p.mid(p.lastIndexOf(QLatin1Char('/')) + 1);
}

/* Where a file lies below the chosen folder: "" directly inside it, the
 * folders between joined by "/", or the whole parent path elsewhere. */
QString relativeLocation(const QString &path, const QString &folder)
{
    // With the folder "/m/usb", the file "/m/usb/a/b.txt" has the parent "/m/usb/a" and gives "a";
    // "/m/usb/b.txt" gives "".
    QString parent = QDir::cleanPath(QFileInfo(path).path());
    if (folder.isEmpty())
        return path;
    QString root = QDir::cleanPath(folder);
    if (!parent.startsWith(root))
        return parent;
    QString rest = parent.mid(root.size());
    while (rest.startsWith(QLatin1Char('/')))
        rest.remove(0, 1);
    while (rest.endsWith(QLatin1Char('/')))
        rest.chop(1);
    return rest;
}

/* Modification time in milliseconds; -1 when the item cannot be read. */
qint64 modifiedMs(const struct stat &st)
{
    // Anything finer than a millisecond is cut off: 10 s and 250,999,999 ns give 10250. The scan
    // results and the checks before removal both use this function, so equal times stay equal.
    return static_cast<qint64>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
}

// lstat reads a link itself and not what it points to, so changing the target does not count as
// changing the link.
qint64 modifiedOf(const QString &path)
{
    struct stat st;
    if (lstat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    return modifiedMs(st);
}

// Makes the entry the pane shows and later hands back for removal. Size and time are stored as
// doubles, which hold whole numbers exactly up to 2^53, so the later tests for equality hold. The
// time is read here, when the map is made, and not by the scan.
QVariantMap fileMap(const FoundFile &file, const QString &folder)
{
    QString path = QString::fromStdString(file.url);
    return {{QStringLiteral("path"), path},
            {QStringLiteral("name"), lastComponent(path)},
            {QStringLiteral("location"), relativeLocation(path, folder)},
            {QStringLiteral("size"), static_cast<double>(file.size)},
            {QStringLiteral("modified"), static_cast<double>(modifiedOf(path))},
            {QStringLiteral("note"), QString::fromStdString(file.note)}};
}

/* The bytes below a folder, or a file's own size; none when it is gone. */
std::optional<int64_t> currentSize(const QString &path, CopyJob &job)
{
    // A stop during the folder walk can leave the total short, so the caller must look at the job
    // again before it trusts the number.
    struct stat st;
    QByteArray native = QFile::encodeName(path);
    if (lstat(native.constData(), &st) != 0)
        return std::nullopt;
    if (!S_ISDIR(st.st_mode))
        return static_cast<int64_t>(st.st_size);
    int64_t total = 0;
    CopyEngine::listFolderFiles(native.toStdString(), job, [&](const std::string &, int64_t size) { total += size; });
    return total;
}

// A link whose target is missing still counts as existing, because the link itself is there to be
// removed.
bool exists(const QString &path)
{
    struct stat st;
    return lstat(QFile::encodeName(path).constData(), &st) == 0;
}

enum class Removal { failed, trashed, deleted };

/* To the Trash, or, where that cannot be done (no Trash on the volume, or
 * the item is a trash folder itself), deleted at once. Without a file
 * manager nothing is removed. */
Removal trashOrDelete(const QString &path, FileManager *files, QString *error)
{
    // Missing file manager and failed removal give the same value; in the first case the error
    // text is left alone.
    if (!files)
        return Removal::failed;
    if (files->moveToTrash(path))
        return Removal::trashed;
    QFileInfo info(path);
    // isDir() follows links, so a link to a folder needs the second test: it is removed as a
    // single file, and the folder it points to keeps its contents.
    bool ok = info.isDir() && !info.isSymLink() ? QDir(path).removeRecursively() : QFile::remove(path);
    // The reason is taken from errno, with EACCES when none was set, so a caller that wants the
    // text clears errno first. An item that is gone in spite of the failure leaves the text empty.
    if (!ok && error)
        *error = exists(path) ? QString::fromLocal8Bit(std::strerror(errno ? errno : EACCES)) : QString();
    // Counts as deleted only when the item is really no longer there, not on the word of the
    // remove call alone.
    return ok && !exists(path) ? Removal::deleted : Removal::failed;
}

// Size and time as the scan reported them; the item is removed only while both still match the
// disk.
struct RemovalItem {
    QString path;
    int64_t size = 0;
    qint64 modified = -1;
};

// Filled on the worker thread and handed back by value. gone lists the paths that no longer exist,
// including items that had vanished before their turn and count as failed, so its length need not
// equal trashed plus deleted.
struct RemovalReport {
    int trashed = 0;
    int deleted = 0;
    int failed = 0;
    int64_t trashedBytes = 0;
    int64_t deletedBytes = 0;
    QStringList gone;
};

} // namespace

InspectRuns::InspectRuns(QObject *parent) : ToolRun(parent) {}

/* ---- the runners ---- */

InspectRuns::InspectProgress InspectRuns::inspectDetailPoster()
{
    // Call this after inspectRun_ has been raised, because the number is captured here. Text from
    // run 3 that arrives while run 4 is going is then dropped, even though both are inspect runs.
    quint64 run = inspectRun_;
    QPointer<InspectRuns> self(this);
    return [self, run](const std::string &text) {
        QString t = QString::fromStdString(text);
        // The returned function is called on the worker thread. The text is queued to the
        // application object, which is there even when this object is not, and self is looked at
        // only once the call runs on that object's thread.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, run, t] {
                if (self && self->activeTool() == ToolKind::inspect && self->inspectRun_ == run)
                    self->setDetail(t);
            },
            Qt::QueuedConnection);
    };
}

template <typename T>
QCoro::Task<std::optional<T>> InspectRuns::runInspect(QString stage,
                                                     std::function<T(CopyJob &, const InspectProgress &)> scan)
{
    // The shared body of the four scans: begins a run, works on a pool thread and returns the
    // result, or nothing when another run is going, the job was stopped or this object has gone.
    if (busy())
        co_return std::nullopt;
    beginRun(ToolKind::inspect, stage);
    setDetail(QString());
    // Held jointly by this coroutine, the stop token and the worker, so it lives until the last of
    // them is done.
    auto job = std::make_shared<CopyJob>();
    setStopToken(job);
    ++inspectRun_;
    InspectProgress progress = inspectDetailPoster();
    QPointer<InspectRuns> self(this);
    // The worker captures the job, the poster and the scan but not this object, so a scan may go
    // on after the object is destroyed.
    QFuture<T> future = QtConcurrent::run([job, progress, scan = std::move(scan)] {
        CopyEngine::ThreadCryptoRelease release;
        return scan(*job, progress);
    });
    T result = co_await future;
    // The object may have been destroyed during the wait; no member may be touched before this
    // test.
    if (!self)
        co_return std::nullopt;
    // The token is cleared only while it is still this run's own.
    if (stopToken() == job)
        setStopToken(nullptr);
    resetRun();
    // A stopped scan has seen only part of the folder, so its result is thrown away rather than
    // shown as complete. The run has been reset by then, so the next one can start.
    if (job->isStopped())
        co_return std::nullopt;
    co_return result;
}

// runInspect is a template defined in this source file, so code elsewhere cannot instantiate it
// for itself; this and the three functions below give each result type an ordinary function to
// call.
QCoro::Task<std::optional<InspectRuns::BigFiles>>
InspectRuns::runBigFileScan(QString stage, std::function<BigFiles(CopyJob &, const InspectProgress &)> scan)
{
    return runInspect<BigFiles>(std::move(stage), std::move(scan));
}

QCoro::Task<std::optional<InspectRuns::DuplicateGroups>>
InspectRuns::runDuplicateScan(QString stage, std::function<DuplicateGroups(CopyJob &, const InspectProgress &)> scan)
{
    return runInspect<DuplicateGroups>(std::move(stage), std::move(scan));
}

QCoro::Task<std::optional<std::vector<FoundFile>>>
InspectRuns::runJunkScan(QString stage, std::function<std::vector<FoundFile>(CopyJob &, const InspectProgress &)> scan)
{
    return runInspect<std::vector<FoundFile>>(std::move(stage), std::move(scan));
}

QCoro::Task<std::optional<CompareReport>>
InspectRuns::runFolderCompare(QString stage, std::function<CompareReport(CopyJob &, const InspectProgress &)> scan)
{
    return runInspect<CompareReport>(std::move(stage), std::move(scan));
}

// Runs on the worker thread and uses only its arguments. Every file found goes through
// keepLargestFile, which gets the running count, the byte sum and the list to work on.
InspectRuns::BigFiles InspectRuns::bigFileScan(const std::string &folder, CopyJob &job, const InspectProgress &progress)
{
    const int limit = 200;
    BigFiles out;
    CopyEngine::listFolderFiles(folder, job, [&](const std::string &path, int64_t size) {
        CopyEngine::keepLargestFile(path, size, out.count, out.bytes, out.files, limit, progress);
    });
    // Sorting has to come before the cut, so that the smallest files are the ones dropped: of 230
    // held, the 200 largest stay. Files of equal size keep the order they had in the list.
    std::stable_sort(out.files.begin(), out.files.end(),
                     [](const FoundFile &a, const FoundFile &b) { return a.size > b.size; });
    if (out.files.size() > static_cast<size_t>(limit))
        out.files.resize(limit);
    return out;
}

/* ---- what the results become ---- */

QString InspectRuns::leftoverKind(const QString &path)
{
    // Goes by the name alone; nothing is opened. The words returned are compared as text in
    // leftoverWarning and junkResult, so a renamed kind must be changed there too.
    const QString name = lastComponent(path);
    static const QSet<QString> rebuilt = {QStringLiteral(".Spotlight-V100"), QStringLiteral(".fseventsd"),
                                          QStringLiteral(".DS_Store"),       QStringLiteral("Thumbs.db"),
                                          QStringLiteral("ehthumbs.db"),     QStringLiteral(".apdisk")};
    if (rebuilt.contains(name))
        return QStringLiteral("rebuilt");
    // Matches ".Trash" and ".Trash-1000" but not ".Trash-old", which ends up as "temporary".
    static const QRegularExpression desktopTrash(QStringLiteral("^\\.Trash(-[0-9]+)?$"));
    if (name == QLatin1String(".Trashes") || name == QLatin1String("$RECYCLE.BIN") ||
        desktopTrash.match(name).hasMatch())
        return QStringLiteral("trash");
    if (name == QLatin1String(".DocumentRevisions-V100"))
        return QStringLiteral("versions");
    // Tested after the exact names, none of which begins with "._"; "._.DS_Store" is therefore a
    // companion and not a rebuilt file.
    if (name.startsWith(QLatin1String("._")))
        return QStringLiteral("companion");
    return QStringLiteral("temporary");
}

QString InspectRuns::leftoverWarning(const QString &kind)
{
    // "rebuilt" and "temporary" have no warning and give an empty text.
    if (kind == QLatin1String("trash"))
        return ToolInspectText::tr("Holds files someone put in the Trash: removing it deletes them for good.");
    if (kind == QLatin1String("versions"))
        return ToolInspectText::tr("Holds earlier versions of documents, which cannot be made again.");
    if (kind == QLatin1String("companion"))
        return ToolInspectText::tr("May hold a Mac file’s tags, resource fork or other data, lost without it.");
    return QString();
}

bool InspectRuns::insidePackage(const QString &path)
{
    // Extensions are kept in lower case, because the one taken from the path is lowered before the
    // lookup. An entry with a capital would never match.
    static const QSet<QString> packages = {
        QStringLiteral("app"),       QStringLiteral("bundle"),      QStringLiteral("framework"),
        QStringLiteral("plugin"),    QStringLiteral("kext"),        QStringLiteral("appex"),
        QStringLiteral("pkg"),       QStringLiteral("mpkg"),        QStringLiteral("photoslibrary"),
        QStringLiteral("aplibrary"), QStringLiteral("migratedphotolibrary"), QStringLiteral("fcpbundle"),
        QStringLiteral("imovielibrary"), QStringLiteral("logicx"),  QStringLiteral("band"),
        QStringLiteral("rtfd"),      QStringLiteral("pages"),       QStringLiteral("numbers"),
        QStringLiteral("key"),       QStringLiteral("xcodeproj"),   QStringLiteral("xcworkspace"),
        QStringLiteral("playground"), QStringLiteral("sparsebundle"), QStringLiteral("scptd"),
        QStringLiteral("workflow"),  QStringLiteral("musiclibrary"), QStringLiteral("tvlibrary")};
    const QStringList parts = QDir::cleanPath(path).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    // The last part is left out: "/x/Foo.app/Contents/a" is inside a package, but "/x/Foo.app" is
    // the package itself and gives false.
    for (int i = 0; i + 1 < parts.size(); ++i) {
        int dot = parts[i].lastIndexOf(QLatin1Char('.'));
        // The dot must not come first, so a hidden folder called ".app" is not taken for a
        // package.
        if (dot > 0 && packages.contains(parts[i].mid(dot + 1).toLower()))
            return true;
    }
    return false;
}

QVariantMap InspectRuns::bigFilesResult(const BigFiles &result, const QString &folder)
{
    QVariantList files;
    for (const FoundFile &f : result.files) {
        QVariantMap m = fileMap(f, folder);
        m.insert(QStringLiteral("inPackage"), insidePackage(m.value(QStringLiteral("path")).toString()));
        files << m;
    }
    // The totals come from the scan's own counters, not from the list, which holds at most 200
    // files.
    const QString summary = ToolInspectText::tr("%1 files · %2 in all").arg(QString::number(result.count), bytesText(result.bytes));
    return {{QStringLiteral("files"), files}, {QStringLiteral("summary"), summary}};
}

QVariantMap InspectRuns::duplicatesResult(const DuplicateGroups &groups, const QString &folder)
{
    QVariantList out;
    int64_t wasted = 0;
    for (const auto &group : groups) {
        // An empty group must not reach the sum below: it has no front(), and its unsigned size
        // less one would wrap around.
        if (group.empty())
            continue;
        QVariantList files;
        for (const FoundFile &f : group) {
            QVariantMap m = fileMap(f, folder);
            m.insert(QStringLiteral("inPackage"), insidePackage(m.value(QStringLiteral("path")).toString()));
            files << m;
        }
        // One copy of each group is to be kept: three identical files of 10 MB count as 20 MB. The
        // first file's size stands for all, as the files of a group are identical.
        wasted += static_cast<int64_t>(group.size() - 1) * group.front().size;
        out << QVariant(files);
    }
    QString summary;
    if (out.isEmpty())
        summary = ToolInspectText::tr("No duplicates found.");
    else
        summary = ToolInspectText::tr("%1 groups · %2 could be freed").arg(QString::number(out.size()), bytesText(wasted));
    return {{QStringLiteral("groups"), out}, {QStringLiteral("summary"), summary}};
}

QVariantMap InspectRuns::junkResult(const std::vector<FoundFile> &items, const QString &folder)
{
    QVariantList out;
    QStringList chosen;
    int64_t total = 0;
    for (const FoundFile &f : items) {
        QVariantMap m = fileMap(f, folder);
        const QString path = m.value(QStringLiteral("path")).toString();
        const QString kind = leftoverKind(path);
        // Only what the system makes again is ticked beforehand; anything that could hold a user's
        // data, or is merely "temporary", waits for the user's own choice.
        const bool ticked = kind == QLatin1String("rebuilt");
        m.insert(QStringLiteral("kind"), kind);
        m.insert(QStringLiteral("ticked"), ticked);
        m.insert(QStringLiteral("warning"), leftoverWarning(kind));
        if (ticked)
            chosen << path;
        // The summary counts every item found, not only the ticked ones.
        total += f.size;
        out << m;
    }
    const QString summary = out.isEmpty() ? ToolInspectText::tr("Nothing to clean.")
                                          : ToolInspectText::tr("%1 items · %2").arg(QString::number(out.size()), bytesText(total));
    return {{QStringLiteral("items"), out}, {QStringLiteral("chosen"), chosen}, {QStringLiteral("summary"), summary}};
}

QVariantMap InspectRuns::compareResult(const CompareReport &report)
{
    QStringList lines;
    for (const std::string &p : report.different)
        lines << QStringLiteral("≠  ") + QString::fromStdString(p);
    for (const std::string &p : report.onlyFirst)
        lines << ToolInspectText::tr("Only in the first:  %1").arg(QString::fromStdString(p));
    for (const std::string &p : report.onlySecond)
        lines << ToolInspectText::tr("Only in the second:  %1").arg(QString::fromStdString(p));
    // Cut after the three lists are joined, so the differing files come first: 1500 different and
    // 800 found only in the first leave 1500 and 500 lines. The counts in the summary come from
    // the report and stay complete.
    if (lines.size() > 2000)
        lines = lines.mid(0, 2000);
    const bool differs = !report.different.empty() || !report.onlyFirst.empty() || !report.onlySecond.empty();
    QString summary =
        differs ? ToolInspectText::tr("%1 identical · %2 different · %3 only in the first · %4 only in the second")
                      .arg(QString::number(report.same), QString::number(report.different.size()),
                           QString::number(report.onlyFirst.size()), QString::number(report.onlySecond.size()))
                : ToolInspectText::tr("The two folders are identical: %1 files compared byte for byte.")
                      .arg(QString::number(report.same));
    return {{QStringLiteral("lines"), lines}, {QStringLiteral("summary"), summary}, {QStringLiteral("differs"), differs}};
}

/* ---- what the inspect pane calls ---- */

void InspectRuns::startInspectScan(const QString &mode, const QString &folderText, const QString &otherText)
{
    const QString folder = QDir::cleanPath(localPath(folderText));
    const QString other = otherText.isEmpty() ? QString() : QDir::cleanPath(localPath(otherText));
    // Tests the text as given. A comparison without a second folder starts nothing, and in these
    // cases inspectScanEnded is not sent either.
    if (folderText.isEmpty() || busy() || (mode == QLatin1String("compare") && other.isEmpty()))
        return;
    setOutcome(std::nullopt);
    QPointer<InspectRuns> self(this);
    // The lambda captures nothing on purpose: the closure is gone at the end of this statement,
    // while the coroutine goes on. Parameters are copied into its frame and stay valid after each
    // wait.
    [](QPointer<InspectRuns> self, QString mode, QString folder, QString other) -> QCoro::Task<> {
        const std::string root = folder.toStdString();
        // Stays invalid when the scan was stopped or the mode is unknown. The signal at the end is
        // sent all the same, so the pane learns that the scan is over.
        QVariant result;
        /* Each scan and stage text is made before the co_await: temporaries
         * inside a co_await expression are not safe with this compiler. */
        if (mode == QLatin1String("big")) {
            QString stage = ToolInspectText::tr("Measuring the files…");
            // root is copied into the scan, since it is used on another thread.
            std::function<BigFiles(CopyJob &, const InspectProgress &)> scan =
                [root](CopyJob &job, const InspectProgress &p) { return bigFileScan(root, job, p); };
            std::optional<BigFiles> r = co_await self->runBigFileScan(std::move(stage), std::move(scan));
            if (r)
                result = bigFilesResult(*r, folder);
        } else if (mode == QLatin1String("duplicates")) {
            QString stage =
                ToolInspectText::tr("Looking for identical files…");
            std::function<DuplicateGroups(CopyJob &, const InspectProgress &)> scan =
                [root](CopyJob &job, const InspectProgress &p) { return CopyEngine::findDuplicates(root, job, p); };
            std::optional<DuplicateGroups> r = co_await self->runDuplicateScan(std::move(stage), std::move(scan));
            if (r)
                result = duplicatesResult(*r, folder);
        } else if (mode == QLatin1String("junk")) {
            QString stage = ToolInspectText::tr("Looking for junk…");
            std::function<std::vector<FoundFile>(CopyJob &, const InspectProgress &)> scan =
                [root](CopyJob &job, const InspectProgress &p) { return CopyEngine::findLeftovers(root, job, p); };
            std::optional<std::vector<FoundFile>> r = co_await self->runJunkScan(std::move(stage), std::move(scan));
            if (r)
                result = junkResult(*r, folder);
        } else if (mode == QLatin1String("compare")) {
            const std::string second = other.toStdString();
            QString stage = ToolInspectText::tr("Comparing…");
            std::function<CompareReport(CopyJob &, const InspectProgress &)> scan =
                [root, second](CopyJob &job, const InspectProgress &p) {
                    return CopyEngine::compareFolders(root, second, job, p);
                };
            std::optional<CompareReport> r = co_await self->runFolderCompare(std::move(stage), std::move(scan));
            if (r) {
                // A comparison also leaves an outcome, and differing folders count as a failure.
                // It is set here, after the run has been reset, and only if the object outlived
                // the wait.
                QVariantMap m = compareResult(*r);
                if (self)
                    self->setOutcome(ToolOutcome{m.value(QStringLiteral("differs")).toBool() ? ToolOutcome::failure
                                                                                             : ToolOutcome::success,
                                                 m.value(QStringLiteral("summary")).toString()});
                result = m;
            }
        }
        if (self)
            emit self->inspectScanEnded(mode, result);
    }(self, mode, folder, other);
}

QCoro::Task<QVariantMap> InspectRuns::removeLeftovers(QVariantList list)
{
    // The empty map means that nothing was started; removeInspectItems then sends no signal.
    if (busy() || list.isEmpty())
        co_return QVariantMap{};
    // The list is turned into plain values here, so the worker thread needs nothing from the
    // pane's variants.
    std::vector<RemovalItem> items;
    for (const QVariant &v : list) {
        QVariantMap m = v.toMap();
        items.push_back(RemovalItem{localPath(m.value(QStringLiteral("path")).toString()),
                                    static_cast<int64_t>(m.value(QStringLiteral("size")).toDouble()),
                                    static_cast<qint64>(m.value(QStringLiteral("modified")).toDouble())});
    }
    beginRun(ToolKind::inspect, ToolInspectText::tr("Removing…"));
    setDetail(QString());
    auto job = std::make_shared<CopyJob>();
    setStopToken(job);
    // Raised before the poster is made, so that progress still queued from the scan before cannot
    // show up in this run.
    ++inspectRun_;
    InspectProgress progress = inspectDetailPoster();
    QPointer<InspectRuns> self(this);
    // The file manager is used on the worker thread, so it has to stay usable until the removal
    // ends, even if this object goes first.
    QFuture<RemovalReport> future = QtConcurrent::run([job, progress, items, files = fileManager_] {
        RemovalReport r;
        for (const RemovalItem &item : items) {
            // A stop takes effect between items: what has been removed stays removed and stays in
            // the report.
            if (job->isStopped())
                break;
            progress(lastComponent(item.path).toStdString());
            std::optional<int64_t> size = currentSize(item.path, *job);
            // Looks again because a stop during the measuring may have cut the size short, and the
            // item would wrongly count as changed.
            if (job->isStopped())
                break;
            /* gone already, or changed since the scan: not touched */
            if (!size || *size != item.size || modifiedOf(item.path) != item.modified) {
                r.failed++;
                // An item that had already vanished counts as failed, yet is listed as gone so the
                // pane can drop its entry.
                if (!exists(item.path))
                    r.gone << item.path;
                continue;
            }
            switch (trashOrDelete(item.path, files, nullptr)) {
            case Removal::trashed:
                r.trashed++;
                // The scanned size can be used here, as it was just found equal to the present
                // one.
                r.trashedBytes += item.size;
                break;
            case Removal::deleted:
                r.deleted++;
                r.deletedBytes += item.size;
                break;
            case Removal::failed:
                r.failed++;
                break;
            }
            // The disk is asked instead of the result, so the list says what is really no longer
            // there.
            if (!exists(item.path))
                r.gone << item.path;
        }
        return r;
    });
    RemovalReport report = co_await future;
    if (!self)
        co_return QVariantMap{};
    // Unlike a scan, a stopped removal is still reported, because the items dealt with before the
    // stop are already gone from their places.
    if (stopToken() == job)
        setStopToken(nullptr);
    resetRun();
    /* what went to the Trash still takes room until the Trash is emptied:
     * say where the items went, not that space was freed */
    QStringList sentences;
    if (report.trashed > 0)
        sentences << ToolInspectText::tr("Moved %1 items (%2) to the Trash.")
                         .arg(QString::number(report.trashed), bytesText(report.trashedBytes));
    if (report.deleted > 0)
        sentences << ToolInspectText::tr("Deleted %1 items (%2) for good.")
                         .arg(QString::number(report.deleted), bytesText(report.deletedBytes));
    if (report.trashed + report.deleted == 0)
        sentences << ToolInspectText::tr("Nothing was removed.");
    if (report.failed > 0)
        sentences << ToolInspectText::tr("%1 could not be removed.").arg(report.failed);
    const QString message = sentences.join(QLatin1Char(' '));
    // A failure only when something failed and nothing was removed: three trashed and one failed
    // is a success whose text names the one left. An early stop with no item tried also counts as
    // success, with "Nothing was removed."
    setOutcome(ToolOutcome{report.failed > 0 && report.trashed + report.deleted == 0 ? ToolOutcome::failure
                                                                                    : ToolOutcome::success,
                           message});
    // Both keys are set even when no path is gone, so the map is not empty and the end of the
    // removal is announced.
    co_return QVariantMap{{QStringLiteral("gone"), report.gone}, {QStringLiteral("summary"), message}};
}

void InspectRuns::removeInspectItems(const QVariantList &items)
{
    QPointer<InspectRuns> self(this);
    // Captures nothing, for the same reason as in startInspectScan: the coroutine outlives the
    // closure.
    [](QPointer<InspectRuns> self, QVariantList items) -> QCoro::Task<> {
        QVariantMap result = co_await self->removeLeftovers(items);
        if (self && !result.isEmpty())
            emit self->inspectRemovalEnded(result);
    }(self, items);
}

// Removes one file directly on the calling thread, without a run, progress or stop token. True
// means it was trashed or deleted; each refusal but the one for an empty path leaves a text for
// the user.
bool InspectRuns::deleteInspectFile(const QVariantMap &file)
{
    const QString path = localPath(file.value(QStringLiteral("path")).toString());
    if (path.isEmpty())
        return false;
    struct stat st;
    if (lstat(QFile::encodeName(path).constData(), &st) != 0) {
        refuse(QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    // Compared as doubles, the form in which fileMap stored them. A file rewritten since the scan
    // differs in size or time and is left alone.
    if (static_cast<double>(st.st_size) != file.value(QStringLiteral("size")).toDouble() ||
        static_cast<double>(modifiedMs(st)) != file.value(QStringLiteral("modified")).toDouble()) {
        refuse(ToolInspectText::tr("“%1” changed after the scan: scan again.").arg(lastComponent(path)));
        return false;
    }
    QString error;
    // trashOrDelete reads errno after a failure, and a value left by an earlier call would give
    // the wrong reason.
    errno = 0;
    if (trashOrDelete(path, fileManager_, &error) != Removal::failed)
        return true;
    // The text is empty when there was no file manager or no reason could be read from the disk; a
    // general "permission denied" stands in for it.
    refuse(error.isEmpty() ? QString::fromLocal8Bit(std::strerror(EACCES)) : error);
    return false;
}

void InspectRuns::showInFileManager(const QString &path) const
{
    // Takes a path or a file URL, like the other calls of the pane, and does nothing without a
    // file manager.
    if (fileManager_)
        fileManager_->showItems({localPath(path)});
}
