/*
 * tool_panes.cpp -- the rescue list model and the panes' shared rules.
 */
#include "tool_panes.h"

#include "file_systems.h"
#include "foundation.h"
#include "texts.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QUrl>
#include <QLocale>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

/* This file's texts; French and Spanish in the catalogue under "ToolPanes". */
struct ToolPanesText {
    // Gives the free functions and classes below a tr() under one shared context.
    Q_DECLARE_TR_FUNCTIONS(ToolPanes)
};

QString byteText(qint64 bytes)
{
    return QString::fromStdString(byteCountText(bytes));
}

QString modifiedText(const QDateTime &when)
{
    if (!when.isValid())
        return {};
    // The locale follows the application's own language, not the system's: 1 is French, 2 Spanish,
    // and anything else uses the English locale. Only the order of the date is chosen here; month
    // names and the short time come from the locale.
    const int language = currentLanguage();
    const QLocale locale(language == 1 ? QStringLiteral("fr_FR") : language == 2 ? QStringLiteral("es_ES")
                                                                                 : QStringLiteral("en_US"));
    const QDateTime local = when.toLocalTime();
    const QString date = locale.toString(local.date(), language == 0 ? QStringLiteral("MMM d, yyyy")
                                                                     : QStringLiteral("d MMM yyyy"));
    return date + QLatin1Char(' ') + locale.toString(local.time(), QLocale::ShortFormat);
}

// typedBytes() rounds sizes down to a multiple of this.
constexpr qint64 kMiB = 1048576;

} // namespace

/* ---- the rescue list -------------------------------------------------------------- */

bool ReadableDrives::acceptsItem(const QVariantMap &drive) const
{
    // Leaves out a BitLocker drive that is not mounted. Missing fields read as false, so a drive
    // that says nothing about BitLocker is kept.
    return !(drive.value(QStringLiteral("isBitLocker")).toBool() && !drive.value(QStringLiteral("mounted")).toBool());
}

// files_ holds every entry, hidden_ one flag for each of them, and visible_ the ascending indexes
// into files_ that are shown as rows. chosen_ holds record numbers instead of rows, so ticks stay
// with their files when rows move.
DeletedFileModel::DeletedFileModel(QObject *parent) : QAbstractListModel(parent) {}

int DeletedFileModel::rowCount(const QModelIndex &parent) const
{
    // A flat list: a row has no children.
    return parent.isValid() ? 0 : int(visible_.size());
}

QHash<int, QByteArray> DeletedFileModel::roleNames() const
{
    return {{RecordRole, "record"},         {NameRole, "name"},           {FolderLineRole, "folderLine"},
            {ModifiedTextRole, "modifiedText"}, {SizeTextRole, "sizeText"}, {BadgeTextRole, "badgeText"},
            {BadgeKindRole, "badgeKind"},   {CarvedRole, "carved"},       {TickedRole, "ticked"}};
}

QString DeletedFileModel::stateLabel(DeletedFile::State state)
{
    // There is no default case, so a compiler can warn when a state is added without a label.
    switch (state) {
    case DeletedFile::State::intact: return ToolPanesText::tr("Intact");
    case DeletedFile::State::partial: return ToolPanesText::tr("Partly overwritten");
    case DeletedFile::State::overwritten: return ToolPanesText::tr("Overwritten");
    }
    return {};
}

QString DeletedFileModel::folderLine(const DeletedFile &file)
{
    switch (file.folderState) {
    case DeletedFile::FolderState::unknown:
        return ToolPanesText::tr("Folder no longer known");
    case DeletedFile::FolderState::exists: return file.recycleFolderLabel().join(QLatin1Char('/'));
    case DeletedFile::FolderState::deleted:
        return file.recycleFolderLabel().join(QLatin1Char('/')) + QStringLiteral(" · ") +
               ToolPanesText::tr("folder deleted too");
    }
    return {};
}

QVariant DeletedFileModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= visible_.size())
        return {};
    // A row is looked up in two steps: with visible_ = {0, 2}, row 1 is files_[2].
    const DeletedFile &f = files_.at(visible_.at(index.row()));
    switch (role) {
    case RecordRole: return QVariant::fromValue<quint64>(f.record);
    case NameRole: return f.name;
    // An entry found by its content shows no folder or date, and its badge says so instead of
    // giving a state.
    case FolderLineRole: return f.carved ? QString() : folderLine(f);
    case ModifiedTextRole: return f.carved ? QString() : modifiedText(f.modified);
    case SizeTextRole: return byteText(f.size);
    case BadgeTextRole: return f.carved ? ToolPanesText::tr("By content") : stateLabel(f.state);
    case BadgeKindRole:
        if (f.carved)
            return QStringLiteral("carved");
        // These are fixed keywords for the view to choose by, not translated, which is why
        // setLanguage() does not announce this role.
        return f.state == DeletedFile::State::intact    ? QStringLiteral("intact")
               : f.state == DeletedFile::State::partial ? QStringLiteral("partial")
                                                        : QStringLiteral("overwritten");
    case CarvedRole: return f.carved;
    case TickedRole: return chosen_.contains(f.record);
    }
    return {};
}

// language_ only detects the change. data() takes its words from tr() and currentLanguage(), so
// those must already be switched when this is called, or the views would read the old texts again.
void DeletedFileModel::setLanguage(int language)
{
    if (language_ == language)
        return;
    language_ = language;
    emit languageChanged();
    if (!visible_.isEmpty())
        emit dataChanged(index(0), index(int(visible_.size()) - 1),
                         {FolderLineRole, ModifiedTextRole, SizeTextRole, BadgeTextRole});
}

void DeletedFileModel::setSource(QAbstractItemModel *source)
{
    if (source_ == source)
        return;
    // The old source's connections go first, or its changes would keep reloading this list from
    // the new one.
    for (const QMetaObject::Connection &c : std::as_const(sourceConnections_))
        disconnect(c);
    sourceConnections_.clear();
    source_ = source;
    if (source) {
        // Whatever the source reports, the whole list is read again; takeFiles() then works out
        // which rows really differ.
        const auto changed = [this] { reload(); };
        sourceConnections_ << connect(source, &QAbstractItemModel::rowsInserted, this, changed)
                           << connect(source, &QAbstractItemModel::rowsRemoved, this, changed)
                           << connect(source, &QAbstractItemModel::rowsMoved, this, changed)
                           << connect(source, &QAbstractItemModel::dataChanged, this, changed)
                           << connect(source, &QAbstractItemModel::modelReset, this, changed)
                           << connect(source, &QAbstractItemModel::layoutChanged, this, changed);
    }
    emit sourceChanged();
    reload();
}

DeletedFile DeletedFileModel::fromMap(const QVariantMap &m)
{
    DeletedFile f;
    f.record = m.value(QStringLiteral("record")).toULongLong();
    f.size = m.value(QStringLiteral("size")).toLongLong();
    // Clamped before the cast so that the enum stays within its three cases: 7 becomes 2, and a
    // missing state becomes 0.
    f.state = static_cast<DeletedFile::State>(std::clamp(m.value(QStringLiteral("state")).toInt(), 0, 2));
    f.modified = m.value(QStringLiteral("modified")).toDateTime();
    f.name = m.value(QStringLiteral("name")).toString();
    f.carved = m.value(QStringLiteral("carved")).toBool();
    f.folder = m.value(QStringLiteral("folder")).toString();
    f.folderState =
        static_cast<DeletedFile::FolderState>(std::clamp(m.value(QStringLiteral("folderState")).toInt(), 0, 2));
    return f;
}

// A DeletedFileList hands over its entries directly, which avoids a QVariantMap per row. With no
// source the list is empty.
QList<DeletedFile> DeletedFileModel::readSource() const
{
    if (auto *list = qobject_cast<DeletedFileList *>(source_.data()))
        return list->files();
    QList<DeletedFile> files;
    if (!source_)
        return files;
    /* another model with the list's roles, read by their names */
    const QHash<int, QByteArray> roles = source_->roleNames();
    const int rows = source_->rowCount();
    files.reserve(rows);
    for (int row = 0; row < rows; ++row) {
        const QModelIndex at = source_->index(row, 0);
        QVariantMap m;
        for (auto it = roles.cbegin(); it != roles.cend(); ++it)
            m.insert(QString::fromUtf8(it.value()), source_->data(at, it.key()));
        files << fromMap(m);
    }
    return files;
}

void DeletedFileModel::reload()
{
    takeFiles(readSource());
}

// Keeps the order of files, so the result ascends; showRows() relies on that. hidden must have one
// flag for each file.
QList<int> DeletedFileModel::visibleOf(const QList<DeletedFile> &files, const QList<bool> &hidden) const
{
    QList<int> out;
    out.reserve(files.size());
    for (int i = 0; i < files.size(); ++i)
        if (showSystem_ || !hidden.at(i))
            out << i;
    return out;
}

// Replaces the list while telling views as little as possible, so that scroll position and
// delegates can survive. Rows equal by record at the start (head) and end (tail) are kept, and the
// middle is removed and inserted. Old records 1 2 3 4 against new 1 9 4 give head 1 and tail 1:
// rows 1 to 2 go, then one row comes in at 1.
void DeletedFileModel::takeFiles(QList<DeletedFile> files)
{
    QList<bool> hidden;
    hidden.reserve(files.size());
    int hiddenCount = 0;
    for (const DeletedFile &f : files) {
        const bool h = f.isHiddenSystemEntry();
        hidden << h;
        hiddenCount += h ? 1 : 0;
    }
    const QList<int> next = visibleOf(files, hidden);
    const auto before = [&](qsizetype row) -> const DeletedFile & { return files_.at(visible_.at(row)); };
    const auto after = [&](qsizetype row) -> const DeletedFile & { return files.at(next.at(row)); };
    const qsizetype oldRows = visible_.size(), newRows = next.size();
    qsizetype head = 0, tail = 0;
    while (head < std::min(oldRows, newRows) && before(head).record == after(head).record)
        ++head;
    // The limit leaves out the rows already in head, so that none is counted at both ends of a
    // list with repeated records.
    while (tail < std::min(oldRows, newRows) - head &&
           before(oldRows - 1 - tail).record == after(newRows - 1 - tail).record)
        ++tail;
    /* the kept rows whose entry changed, as new rows */
    qsizetype firstChanged = -1, lastChanged = -1;
    for (qsizetype row = 0; row < newRows; ++row) {
        // Jumps over the new middle, whose rows are announced as inserted anyway.
        if (row == head)
            row = std::max(head, newRows - tail);
        if (row >= newRows)
            break;
        // Rows in the tail have shifted by the change in length: with 4 old and 3 new rows, new
        // row 2 was old row 3.
        const qsizetype old = row < head ? row : row - (newRows - oldRows);
        if (!(before(old) == after(row))) {
            if (firstChanged < 0)
                firstChanged = row;
            lastChanged = row;
        }
    }

    // Removal comes while files_ still holds the old entries, because the remaining indexes in
    // visible_ refer to them.
    if (oldRows - head - tail > 0) {
        beginRemoveRows(QModelIndex(), int(head), int(oldRows - tail - 1));
        visible_.remove(head, oldRows - head - tail);
        endRemoveRows();
    }
    const bool inserting = newRows - head - tail > 0;
    if (inserting)
        beginInsertRows(QModelIndex(), int(head), int(newRows - tail - 1));
    // files_ and visible_ must change together, since each index is valid for one list only. When
    // rows are added this happens between begin and end, as QAbstractItemModel requires.
    files_ = std::move(files);
    hidden_ = std::move(hidden);
    hiddenCount_ = hiddenCount;
    visible_ = next;
    if (inserting)
        endInsertRows();
    // Sent last because the numbers are those of the new rows. It is one range from the first
    // change to the last, so unchanged rows between them are read again too.
    if (firstChanged >= 0)
        emit dataChanged(index(int(firstChanged)), index(int(lastChanged)));
    emit listChanged();
}

// Walks both lists together and turns each run of differences into one removal or insertion. From
// {0, 1, 2, 5} to {0, 2, 3, 5}: 0 matches, index 1 is removed at row 1, 2 matches, 3 is inserted
// at row 2, and 5 matches.
void DeletedFileModel::showRows(const QList<int> &next)
{
    /* both lists ascend through files_ */
    qsizetype row = 0, at = 0;
    while (row < visible_.size() || at < next.size()) {
        if (row < visible_.size() && at < next.size() && visible_.at(row) == next.at(at)) {
            ++row;
            ++at;
            continue;
        }
        if (row < visible_.size() && (at == next.size() || visible_.at(row) < next.at(at))) {
            qsizetype end = row;
            while (end < visible_.size() && (at == next.size() || visible_.at(end) < next.at(at)))
                ++end;
            beginRemoveRows(QModelIndex(), int(row), int(end - 1));
            visible_.remove(row, end - row);
            endRemoveRows();
            continue;
        }
        qsizetype end = at;
        while (end < next.size() && (row == visible_.size() || next.at(end) < visible_.at(row)))
            ++end;
        beginInsertRows(QModelIndex(), int(row), int(row + (end - at) - 1));
        // Makes room with zeros, which are overwritten before endInsertRows() lets the views read
        // the rows.
        visible_.insert(row, end - at, 0);
        std::copy(next.begin() + at, next.begin() + end, visible_.begin() + row);
        endInsertRows();
        // The new rows are already right, so both positions move past them.
        row += end - at;
        at = end;
    }
}

void DeletedFileModel::setShowSystem(bool on)
{
    if (showSystem_ == on)
        return;
    // Set before visibleOf(), which reads it.
    showSystem_ = on;
    showRows(visibleOf(files_, hidden_));
    // Hiding system entries also drops their ticks, so no file stays chosen out of sight. The rows
    // still shown keep theirs, so no tick needs repainting.
    if (!on) {
        QSet<quint64> kept;
        for (int i : std::as_const(visible_))
            if (chosen_.contains(files_.at(i).record))
                kept.insert(files_.at(i).record);
        if (kept != chosen_) {
            chosen_ = kept;
            emit chosenChanged();
        }
    }
    emit showSystemChanged();
    emit listChanged();
}

void DeletedFileModel::toggle(int row)
{
    if (row < 0 || row >= visible_.size())
        return;
    const quint64 record = files_.at(visible_.at(row)).record;
    // remove() tells whether the record was there, so one lookup both unticks a ticked row and
    // finds one to tick.
    if (!chosen_.remove(record))
        chosen_.insert(record);
    const QModelIndex at = index(row);
    emit dataChanged(at, at, {TickedRole});
    emit chosenChanged();
}

// Replaces the choice instead of adding to it. In a carved list every visible row is taken;
// otherwise only intact files are, so a partly overwritten file ticked by hand loses its tick.
void DeletedFileModel::selectAll()
{
    const bool all = listIsCarved();
    QSet<quint64> next;
    for (int i : std::as_const(visible_))
        if (all || files_.at(i).state == DeletedFile::State::intact)
            next.insert(files_.at(i).record);
    if (next == chosen_)
        return;
    chosen_ = std::move(next);
    if (!visible_.isEmpty())
        emit dataChanged(index(0), index(int(visible_.size()) - 1), {TickedRole});
    emit chosenChanged();
}

void DeletedFileModel::clearChosen()
{
    if (chosen_.isEmpty())
        return;
    chosen_.clear();
    if (!visible_.isEmpty())
        emit dataChanged(index(0), index(int(visible_.size()) - 1), {TickedRole});
    emit chosenChanged();
}

bool DeletedFileModel::isChosen(const QVariant &record) const
{
    return chosen_.contains(record.toULongLong());
}

// Walks the rows, not the set, so the records come in display order and a chosen record without a
// visible row is left out.
QVariantList DeletedFileModel::chosenRecords() const
{
    QVariantList out;
    for (int i : visible_)
        if (chosen_.contains(files_.at(i).record))
            out << QVariant::fromValue<quint64>(files_.at(i).record);
    return out;
}

QVariantList DeletedFileModel::visibleRecords() const
{
    QVariantList out;
    out.reserve(visible_.size());
    for (int i : visible_)
        out << QVariant::fromValue<quint64>(files_.at(i).record);
    return out;
}

QString DeletedFileModel::folderLineAt(int row) const
{
    if (row < 0 || row >= visible_.size())
        return {};
    // Goes through data(), so a carved entry gives an empty line here as well.
    return data(index(row), FolderLineRole).toString();
}

/* ---- shared rules ------------------------------------------------------------------ */

QStringList DiskPanes::allFileSystems() const
{
    QStringList out;
    for (FileSystemChoice c : allFileSystemChoices())
        out << rawValue(c);
    return out;
}

QString DiskPanes::fileSystemTitle(const QString &choice) const
{
    const std::optional<FileSystemChoice> c = fileSystemChoiceFromRaw(choice);
    // The leading :: is needed: without it the name would mean this method, not the free function.
    // An unknown choice gives an empty text.
    return c ? ::fileSystemTitle(*c) : QString();
}

QString DiskPanes::fileSystemDetail(const QString &choice) const
{
    const std::optional<FileSystemChoice> c = fileSystemChoiceFromRaw(choice);
    return c ? ::fileSystemDetail(*c) : QString();
}

QString DiskPanes::sizeProblem(double bytes, const QString &choice) const
{
    const std::optional<FileSystemChoice> c = fileSystemChoiceFromRaw(choice);
    // Checked before the cast to qint64, which is undefined for infinity or NaN. An empty result
    // means that no problem is reported.
    if (!c || !std::isfinite(bytes))
        return {};
    return fileSystemSizeProblem(qint64(bytes), *c).value_or(QString());
}

QString DiskPanes::diskLabel(const QVariantMap &disk) const
{
    return Texts::diskLabel(disk);
}

bool DiskPanes::isEfi(const QString &mediaContent) const
{
    return mediaContent == QLatin1String("EFI") ||
           mediaContent.toUpper() == QLatin1String("C12A7328-F81F-11D2-BA4B-00A0C93EC93B");
}

// Reads gigabytes of 10^9 bytes and rounds down to whole MiB: "0.5" is 500000000 bytes, or 476
// whole MiB, so 499122176. Returns -1 for text that is not a positive number, but 0 for one below
// a MiB such as "0.001", so callers must test for both.
double DiskPanes::typedBytes(const QString &text) const
{
    // Accepts "12", "12.", "12,5" and ".5"; signs, exponents, spaces and grouped thousands are
    // refused.
    static const QRegularExpression number(QStringLiteral("^(?:[0-9]+(?:[.,][0-9]*)?|[.,][0-9]+)$"));
    if (!number.match(text).hasMatch())
        return -1;
    QString plain = text;
    plain.replace(QLatin1Char(','), QLatin1Char('.'));
    bool ok = false;
    const double gb = plain.toDouble(&ok);
    if (!ok || !std::isfinite(gb) || gb <= 0)
        return -1;
    const double raw = std::trunc(gb * 1e9);
    // The limit lies just under the largest qint64, so the cast below cannot overflow.
    if (!std::isfinite(raw) || raw >= 9.2e18)
        return -1;
    const qint64 bytes = qint64(raw) / kMiB * kMiB;
    return double(bytes);
}

double DiskPanes::newSize(const QString &text, double minimum, double maximum, double now) const
{
    // The limits apply to the rounded size, the one that is returned.
    const double bytes = typedBytes(text);
    if (bytes <= 0 || bytes < minimum || bytes > maximum)
        return -1;
    /* what was typed, before the MiB rounding, against the present size */
    QString plain = text;
    plain.replace(QLatin1Char(','), QLatin1Char('.'));
    // Two decimals are what gigabytes() shows, so a difference under 0.01 GB counts as no change.
    // A size of 500107862016 shows as "500.11"; typing that back is about 2.1 MB off and gives -1.
    // The half byte absorbs floating-point error at the limit.
    if (std::fabs(plain.toDouble() * 1e9 - now) < 1e7 - 0.5)
        return -1;
    // The rounding can still land exactly on the present size.
    if (bytes == now)
        return -1;
    return bytes;
}

QString DiskPanes::gigabytes(double bytes) const
{
    // asprintf() writes a point in any locale, and typedBytes() can read the result back.
    return QString::asprintf("%.2f", bytes / 1e9);
}

double DiskPanes::roundHalfAway(double v) const
{
    // Halves go away from zero: -2.5 gives -3, where JavaScript's Math.round gives -2.
    return std::round(v);
}

// Limits one share so that the last partition, which takes what remains, keeps at least 5 percent.
// With shares {40, 30, 30}, asking 80 for index 0 leaves others = 30 and a cap of 65, so the last
// one gets 5. The cap itself does not fall below 5, even when the others leave less.
double DiskPanes::cappedShare(const QVariantList &shares, int index, double value) const
{
    double others = 0;
    for (int i = 0; i + 1 < shares.size(); ++i)
        if (i != index)
            others += shares.at(i).toDouble();
    const double cap = std::max(5.0, 95.0 - others);
    const double v = std::max(5.0, std::round(value));
    return std::min(cap, v);
}

// The stored last share is ignored and worked out from the rest: {40, 30, 10} becomes {40, 30,
// 30}, and a single share becomes 100. When the others exceed 100 the last is 0.
QVariantList DiskPanes::effectiveShares(const QVariantList &shares) const
{
    QVariantList out;
    if (shares.isEmpty())
        return out;
    double sum = 0;
    for (int i = 0; i + 1 < shares.size(); ++i) {
        out << shares.at(i).toDouble();
        sum += shares.at(i).toDouble();
    }
    out << std::max(0.0, 100.0 - sum);
    return out;
}

// Checks the sizes the partitions would really get, the last one's remainder included, and returns
// the first problem with the partition counted from 1.
QString DiskPanes::planProblem(const QVariantList &plans, double totalBytes) const
{
    QVariantList shares;
    for (const QVariant &p : plans)
        shares << p.toMap().value(QStringLiteral("share"));
    const QVariantList eff = effectiveShares(shares);
    for (int i = 0; i < plans.size(); ++i) {
        const double bytes = std::trunc(eff.at(i).toDouble() * totalBytes / 100.0);
        const QString text = sizeProblem(bytes, plans.at(i).toMap().value(QStringLiteral("choice")).toString());
        if (!text.isEmpty())
            return ToolPanesText::tr("Partition %1: %2").arg(QString::number(i + 1), text);
    }
    return {};
}

QString DiskPanes::timeLeftText(double progress, double elapsed) const
{
    // An estimate from so little progress or time would jump about, so none is given up to 0.5
    // percent or 20 seconds. The negated test also refuses an elapsed time that is NaN.
    if (!std::isfinite(progress) || progress <= 0.005 || !(elapsed > 20))
        return {};
    // Assumes the rest goes at the average speed so far: 0.25 done after 600 seconds leaves 0.75 *
    // 600 / 0.25 = 1800 seconds, or 30 minutes. From 90 minutes on the text uses hours, and 90
    // itself rounds to 2.
    double minutes = std::round((1 - progress) * elapsed / progress / 60.0);
    if (minutes < 2)
        minutes = 1;
    if (minutes < 90)
        return ToolPanesText::tr("about %1 min left").arg(qint64(minutes));
    const qint64 hours = qint64(std::round(minutes / 60.0));
    return ToolPanesText::tr("about %1 h left").arg(hours);
}

QString DiskPanes::abbreviatedPath(const QString &urlOrPath) const
{
    const QUrl url(urlOrPath);
    const QString path = url.isLocalFile() ? url.toLocalFile() : urlOrPath;
    const QString home = QDir::homePath();
    // The added slash stops a home of "/home/a" from matching "/home/ab". A home of "/" is left
    // out because every absolute path would begin with it.
    if (!home.isEmpty() && home != QLatin1String("/") && (path == home || path.startsWith(home + QLatin1Char('/'))))
        return QLatin1Char('~') + path.mid(home.size());
    return path;
}

QString DiskPanes::homeFileUrl(const QString &name) const
{
    // fromLocalFile() escapes what a URL cannot hold as it stands, such as a percent sign in the
    // name.
    return QUrl::fromLocalFile(QDir::homePath() + QLatin1Char('/') + name).toString();
}

QVariantList DiskPanes::mapCells(const QVariant &map) const
{
    QVariantList out;
    if (map.typeId() == QMetaType::QByteArray) {
        const QByteArray bytes = map.toByteArray();
        out.reserve(bytes.size());
        // Through unsigned char, since a plain char may be signed and would turn 200 into -56.
        for (char c : bytes)
            out << int(static_cast<unsigned char>(c));
        return out;
    }
    for (const QVariant &v : map.toList())
        out << v.toInt();
    return out;
}

// The reverse of mapCells(). Bytes pass through unchanged; list values are clamped so that they
// fit a byte, and 300 becomes 255 instead of wrapping to 44.
QByteArray DiskPanes::mapBytes(const QVariant &map) const
{
    if (map.typeId() == QMetaType::QByteArray)
        return map.toByteArray();
    QByteArray out;
    const QVariantList cells = map.toList();
    out.reserve(cells.size());
    for (const QVariant &v : cells)
        out.append(char(std::clamp(v.toInt(), 0, 255)));
    return out;
}
