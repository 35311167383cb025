/*
 * deleted_runs.cpp -- the rescue list and the deleted-file scan (see
 * deleted_runs.h).
 */
#include "tools/deleted_runs.h"

#include "command_runner.h"
#include "detach.h"
#include "helper_tool_runner.h"
#include "tool_disk_guard.h"
#include "tool_center.h"

#include "app_name.h"
#include "texts.h"

#include <QCoreApplication>
#include <QFile>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>

namespace {

/* This file's texts; French and Spanish in the catalogue under "ToolDeleted". */
struct ToolDeletedText {
    Q_DECLARE_TR_FUNCTIONS(ToolDeleted)
};

bool matches(const QString &s, const char *pattern)
{
    // The pattern must cover the whole text, so "12x" does not pass as 12.
    return QRegularExpression(QRegularExpression::anchoredPattern(QString::fromLatin1(pattern))).match(s).hasMatch();
}

// The pattern comes before the conversion because Qt's own parser also takes surrounding spaces,
// which a list field must not have. A minus sign is refused, and a number past 64 bits, such as
// 18446744073709551616, passes the pattern but fails in toULongLong and gives nullopt.
std::optional<quint64> unsignedField(const QString &s)
{
    if (!matches(s, "\\+?[0-9]+"))
        return std::nullopt;
    bool ok = false;
    quint64 v = s.toULongLong(&ok, 10);
    return ok ? std::optional<quint64>(v) : std::nullopt;
}

std::optional<qint64> signedField(const QString &s)
{
    if (!matches(s, "[+-]?[0-9]+"))
        return std::nullopt;
    bool ok = false;
    qint64 v = s.toLongLong(&ok, 10);
    return ok ? std::optional<qint64>(v) : std::nullopt;
}

std::optional<double> realField(const QString &s)
{
    if (!matches(s, "[+-]?([0-9]+(\\.[0-9]*)?|\\.[0-9]+)([eE][+-]?[0-9]+)?"))
        return std::nullopt;
    bool ok = false;
    double v = s.toDouble(&ok);
    // The caller rounds the value to whole milliseconds, which has no meaning for an infinite one,
    // so only finite values pass.
    return ok && std::isfinite(v) ? std::optional<double>(v) : std::nullopt;
}

bool hexDigit(uint c)
{
    // The second line of ranges is the fullwidth forms of 0-9, A-F and a-f, which count as hex
    // digits too.
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') ||
           (c >= 0xFF10 && c <= 0xFF19) || (c >= 0xFF21 && c <= 0xFF26) || (c >= 0xFF41 && c <= 0xFF46);
}

} // namespace

QString unescapeListField(const QString &field)
{
    // Most of the work is spared for a field without a backslash, which is returned as it is.
    if (!field.contains(QLatin1Char('\\')))
        return field;
    QString out;
    bool escape = false;
    // One pass with one flag: a backslash is held back and the next character decides what is
    // written. Backslash and t give a tab, two backslashes give one, and an unknown escape gives
    // the character itself. Undoing the escapes with one replacement after another would misread
    // an escaped backslash followed by t. A lone backslash at the end is dropped.
    for (QChar c : field) {
        if (!escape) {
            if (c == QLatin1Char('\\'))
                escape = true;
            else
                out += c;
            continue;
        }
        if (c == QLatin1Char('t'))
            out += QLatin1Char('\t');
        else if (c == QLatin1Char('n'))
            out += QLatin1Char('\n');
        else if (c == QLatin1Char('r'))
            out += QLatin1Char('\r');
        else
            out += c;
        escape = false;
    }
    return out;
}

void sortDeletedFiles(QList<DeletedFile> &files)
{
    // The numbers of the State values are the sort order, so renumbering them reorders the list.
    // The stable sort keeps entries of equal state and time in the order the helper listed them.
    std::stable_sort(files.begin(), files.end(), [](const DeletedFile &a, const DeletedFile &b) {
        if (a.state != b.state)
            return static_cast<int>(a.state) < static_cast<int>(b.state);
        return a.modified > b.modified;
    });
}

QList<DeletedFile> readDeletedList(const QByteArray &bytes)
{
    QList<DeletedFile> out;
    const QString text = QString::fromUtf8(bytes);
    // A line feed straight after a carriage return does not end an entry.
    static const QRegularExpression lineFeed(QStringLiteral("(?<!\r)\n"));
    for (const QString &line : text.split(lineFeed, Qt::SkipEmptyParts)) {
        const QStringList f = line.split(QLatin1Char('\t'));
        // An entry is nine tab-separated fields: record, size, state, time, two that matter less
        // or not at all here, and the name and folder at the end. Splitting comes before
        // unescaping, because a tab inside a name is written as an escape and would otherwise add
        // a field.
        if (f.size() != 9)
            continue;
        const auto record = unsignedField(f[0]);
        const auto size = signedField(f[1]);
        const auto state = signedField(f[2]);
        const auto seconds = realField(f[3]);
        // The state is checked against 0 to 2 before the cast below, so no value without a name
        // gets into the enum.
        if (!record || !size || !state || *state < 0 || *state > 2 || !seconds)
            continue;
        DeletedFile d;
        d.record = *record;
        d.size = *size;
        d.state = static_cast<DeletedFile::State>(*state);
        // The time is in seconds since 1970 with a fraction: 1.5 becomes 1500 ms, in UTC.
        d.modified = QDateTime::fromMSecsSinceEpoch(std::llround(*seconds * 1000), Qt::UTC);
        d.name = unescapeListField(f[7]);
        const auto folderState = signedField(f[5]);
        // A missing, unreadable or other folder state does not drop the entry; it keeps
        // FolderState::unknown and an empty folder, and the folder field is ignored.
        if (folderState && (*folderState == 1 || *folderState == 2)) {
            d.folderState = static_cast<DeletedFile::FolderState>(*folderState);
            d.folder = unescapeListField(f[8]);
        }
        out << d;
    }
    return out;
}

bool DeletedFile::isHiddenSystemEntry() const
{
    // A carved entry has a made-up name and no folder from the volume, so rules about names say
    // nothing about it.
    if (carved)
        return false;
    static const QStringList systemFolders = {QStringLiteral(".fseventsd"), QStringLiteral(".spotlight-v100"),
                                              QStringLiteral(".temporaryitems"), QStringLiteral(".documentrevisions-v100"),
                                              QStringLiteral("system volume information")};
    bool inBin = false;
    // One system folder anywhere in the path hides the entry. A recycle bin is only noted here,
    // since what lies in it may be a file the user wants back.
    for (const QString &part : folder.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        const QString lower = part.toLower();
        if (systemFolders.contains(lower))
            return true;
        if (lower == QLatin1String("$recycle.bin"))
            inBin = true;
    }
    const QString n = name.toLower();
    if (n == QLatin1String(".ds_store") || n.startsWith(QLatin1String("._")) || n == QLatin1String("desktop.ini") ||
        n == QLatin1String("thumbs.db") || n.startsWith(QLatin1String(".corvane-")) || n == QLatin1String("fseventsd-uuid"))
        return true;
    // Hides names of exactly 16 hex digits, such as "0011223344556677"; "0011223344556677.jpg"
    // stays visible. Counting code points rather than UTF-16 units keeps the length right for
    // characters outside the basic plane.
    const QList<uint> scalars = name.toUcs4();
    if (scalars.size() == 16 && std::all_of(scalars.begin(), scalars.end(), hexDigit))
        return true;
    // Windows keeps a binned file as a pair: "$I" holds its old path and deletion time, "$R" its
    // content. Only the first is hidden.
    if (inBin)
        return n.startsWith(QLatin1String("$i"));
    return false;
}

QStringList DeletedFile::recycleFolderLabel() const
{
    QStringList out;
    bool bin = false;
    for (const QString &part : folder.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        // Only the part straight after a bin is dropped, when it is a user number or a Windows
        // security identifier: ".Trashes/501/Photos" becomes Trash, Photos. The flag is cleared at
        // once, so a folder named "2019" further down stays in the label.
        if (bin && (matches(part, "[+-]?[0-9]+") || part.toUpper().startsWith(QLatin1String("S-1-")))) {
            bin = false;
            continue;
        }
        const QString lower = part.toLower();
        if (lower == QLatin1String(".trashes")) {
            out << ToolDeletedText::tr("Trash");
            bin = true;
        } else if (lower == QLatin1String("$recycle.bin")) {
            out << ToolDeletedText::tr("Recycle Bin");
            bin = true;
        } else {
            out << part;
            bin = false;
        }
    }
    return out;
}

/* ---- the list ------------------------------------------------------------------------------ */

DeletedFileList::DeletedFileList(QObject *parent) : QAbstractListModel(parent) {}

void DeletedFileList::setFiles(const QList<DeletedFile> &files)
{
    /* the entries of the same records at both ends stay rows; the rows
     * between them go and the new ones come in their place */
    const qsizetype oldRows = files_.size(), newRows = files.size();
    // Rows are matched by record alone; an entry whose other fields changed still counts as the
    // same row and is updated further down.
    qsizetype head = 0, tail = 0;
    while (head < std::min(oldRows, newRows) && files_[head].record == files[head].record)
        head++;
    // The tail may use only what the head left over, so no row is counted twice. Going from
    // records 7 to 7, 7 gives head 1 and tail 0, and one row is inserted.
    while (tail < std::min(oldRows, newRows) - head &&
           files_[oldRows - 1 - tail].record == files[newRows - 1 - tail].record)
        tail++;
    if (oldRows - head - tail > 0) {
        beginRemoveRows(QModelIndex(), int(head), int(oldRows - tail - 1));
        files_.remove(head, oldRows - head - tail);
        endRemoveRows();
    }
    if (newRows - head - tail > 0) {
        beginInsertRows(QModelIndex(), int(head), int(newRows - tail - 1));
        files_.insert(head, newRows - head - tail, DeletedFile());
        // The placeholders are filled before endInsertRows, because views may read the new rows as
        // soon as that call tells them.
        std::copy(files.begin() + head, files.begin() + (newRows - tail), files_.begin() + head);
        endInsertRows();
    }
    qsizetype first = -1, last = -1;
    for (qsizetype row = 0; row < newRows; row++) {
        // The rows just inserted already hold their new entries, so the loop jumps over them. From
        // records 1, 2, 4 to 1, 5, 6, 4, head and tail are 1, row 1 is replaced by two rows, and
        // the loop goes from row 0 to row 3. With no tail the jump lands on newRows, hence the
        // check after it.
        if (row == head)
            row = std::max(head, newRows - tail);
        if (row >= newRows)
            break;
        if (!(files_[row] == files[row])) {
            files_[row] = files[row];
            if (first < 0)
                first = row;
            last = row;
        }
    }
    // One signal spans the first to the last changed row, and may include unchanged rows between
    // them.
    if (first >= 0)
        Q_EMIT dataChanged(index(int(first)), index(int(last)));
    if (oldRows != newRows)
        Q_EMIT countChanged();
}

int DeletedFileList::rowCount(const QModelIndex &parent) const
{
    // A flat list: rows have no children, so a valid parent has none.
    return parent.isValid() ? 0 : int(files_.size());
}

QVariant DeletedFileList::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= files_.size())
        return {};
    const DeletedFile &d = files_[index.row()];
    switch (role) {
    case RecordRole: return QVariant::fromValue<quint64>(d.record);
    case SizeRole: return d.size;
    case StateRole: return static_cast<int>(d.state);
    case ModifiedRole: return d.modified;
    case NameRole: return d.name;
    case CarvedRole: return d.carved;
    case FolderRole: return d.folder;
    case FolderStateRole: return static_cast<int>(d.folderState);
    case HiddenRole: return d.isHiddenSystemEntry();
    }
    return {};
}

// These are the names QML delegates read the roles by; renaming one breaks its users without a
// compile error.
QHash<int, QByteArray> DeletedFileList::roleNames() const
{
    return {{RecordRole, "record"}, {SizeRole, "size"},     {StateRole, "state"},
            {ModifiedRole, "modified"}, {NameRole, "name"}, {CarvedRole, "carved"},
            {FolderRole, "folder"},  {FolderStateRole, "folderState"}, {HiddenRole, "hidden"}};
}

/* ---- what the rescue runs share ---------------------------------------------------------- */

RescueRun::RescueRun(ToolCenter &host, HelperToolRunner &runner, ToolDiskGuard &guard, ToolDrives &drives,
                     QObject *parent)
    : ToolRun(parent), host_(host), runner_(runner), guard_(guard), drives_(drives)
{
}

QCoro::Task<bool> RescueRun::unmountForScan(ToolDrive drive)
{
    if (drive.mounter == Mounter::none)
        co_return true;
    // Success is judged by looking the drive up again afterwards. A drive no longer listed counts
    // as unmounted.
    co_await drives_.unmount(drive);
    const std::optional<ToolDrive> now = drives_.driveForBSDName(drive.info.bsdName);
    if (now && now->mounter != Mounter::none) {
        // This already ends the run, so a caller that gets false must simply return and not end it
        // again.
        endWith(CommandResult{1, QString(), ToolDiskGuard::stillMountedText()}, QString());
        co_return false;
    }
    co_return true;
}

void RescueRun::endWith(const CommandResult &result, const QString &success, const std::optional<QString> &stopped)
{
    setOutcome(host_.commandOutcome(result, success, stopped));
    endRun();
}

/* ---- the scan ------------------------------------------------------------------------------ */

DeletedRuns::DeletedRuns(ToolCenter &host, HelperToolRunner &runner, ToolDiskGuard &guard, ToolDrives &drives,
                         QObject *parent)
    : RescueRun(host, runner, guard, drives, parent), files_(new DeletedFileList(this))
{
}

QObject *DeletedRuns::filesObject() const
{
    return files_;
}

void DeletedRuns::setRescueDriveID(std::optional<QString> id)
{
    // The signal goes out only on a real change, and nullopt means that no rescue is open.
    if (rescueDriveID_ == id)
        return;
    rescueDriveID_ = std::move(id);
    Q_EMIT rescueDriveIDChanged();
}

void DeletedRuns::clearForScan()
{
    files_->setFiles({});
    runner_.clearCarveMap();
}

void DeletedRuns::scanDeletedOn(const QString &bsdName)
{
    if (const std::optional<ToolDrive> drive = drives_.driveForBSDName(bsdName))
        detach(scanDeleted(*drive));
}

void DeletedRuns::handBackAfterScan()
{
    detach(remountAfterScan());
}

QCoro::Task<> DeletedRuns::scanDeleted(ToolDrive drive)
{
    if (busy() || !ToolCenter::validBSDName(drive.info.bsdName))
        co_return;
    const QString bsd = drive.info.bsdName;
    beginRun(ToolKind::rescue, ToolDeletedText::tr("Unmounting…"));
    clearForScan();
    if (!co_await unmountForScan(drive))
        co_return;
    // The rescue opens only once the drive is out of use; from here on remountAfterScan knows
    // which drive to give back.
    setRescueDriveID(bsd);
    setStage(ToolDeletedText::tr("Reading the file table…"));

    const QString list = runner_.sideFile(QStringLiteral("deleted"));
    const QString app = QString::fromStdString(appDisplayName());
    const QString name =
        drive.info.volumeName.isEmpty() ? ToolDeletedText::tr("Untitled") : drive.info.volumeName;
    HelperRun run;
    run.arguments = {QStringLiteral("/dev/r") + bsd, QStringLiteral("deleted"), list};
    run.reason = ToolDeletedText::tr("%1 needs direct access to “%2” to look for deleted files.").arg(app, name);
    run.stoppable = true;
    const CommandResult result = co_await runner_.runHelperTool(run, this);

    // The list stays empty when the command failed or was stopped, or when its file cannot be
    // opened. All these cases then take the path for nothing found below, which mounts the drive
    // again, as the stopped text says.
    QList<DeletedFile> files;
    if (result.status == 0) {
        QFile f(list);
        if (f.open(QIODevice::ReadOnly))
            files = readDeletedList(f.readAll());
    }
    // The side file and its ".tmp" sibling go after every outcome, so that no later scan can read
    // an old list.
    QFile::remove(list);
    QFile::remove(list + QStringLiteral(".tmp"));
    sortDeletedFiles(files);
    files_->setFiles(files);

    const QString stopped = ToolDeletedText::tr("Stopped. The drive was mounted again.");
    if (!files.isEmpty()) {
        // The number told leaves out the hidden entries, though they are in the model: 5 entries
        // of which 4 are hidden read as "1 deleted file found".
        const qsizetype visible =
            std::count_if(files.begin(), files.end(), [](const DeletedFile &d) { return !d.isHiddenSystemEntry(); });
        const QString found =
            visible == 1 ? ToolDeletedText::tr("1 deleted file found. Tick it to recover it.")
                         : ToolDeletedText::tr("%1 deleted files found. Choose the ones to recover.").arg(QString::number(visible));
        endWith(result, found, stopped);
        co_return;
    }
    /* Nothing found: the rescue closes at once. */
    co_await remountAfterScan();
    // The outcome must be set after remountAfterScan, which clears it.
    endWith(result,
            ToolDeletedText::tr("No deleted file can be found on this drive any more. The drive was mounted again."),
            stopped);
}

QCoro::Task<> DeletedRuns::remountAfterScan()
{
    // With no rescue open there is nothing to close, so a second call does nothing.
    if (!rescueDriveID_)
        co_return;
    // The name is copied first because the next line clears the member, and the lookup and
    // mounting below still need it.
    const QString bsd = *rescueDriveID_;
    setRescueDriveID(std::nullopt);
    files_->setFiles({});
    /* the outcome shown may be another rescue run's (a deep scan's) */
    setOutcome(std::nullopt);
    host_.clearOutcome();
    drives_.clearProblems({bsd});
    if (const std::optional<ToolDrive> now = drives_.driveForBSDName(bsd); now && now->mounter == Mounter::none)
        co_await drives_.mount(*now, false);
}
