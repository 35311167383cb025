/*
 * check_runs.cpp -- the check and repair tool (see check_runs.h).
 */
#include "tools/check_runs.h"

#include "app_name.h"
#include "command_runner.h"
#include "detach.h"
#include "texts.h"
#include "helper_tool_runner.h"
#include "tool_disk_guard.h"
#include "tool_center.h"

#include <QCoreApplication>
#include <QRegularExpression>

namespace {

/* This file's texts; French and Spanish in the catalogue under "ToolCheck". */
struct ToolCheckText {
    Q_DECLARE_TR_FUNCTIONS(ToolCheck)
};

// Builds the reason that checkVolume hands to the helper run. A volume without a name is shown as
// the translated "Untitled", so the quotes in the sentence are not left empty.
QString checkReason(const QString &volumeName)
{
    const QString app = QString::fromStdString(appDisplayName());
    const QString name = volumeName.isEmpty() ? ToolCheckText::tr("Untitled") : volumeName;
    // Both values go into one arg() call, which fills the places in a single pass: a volume that
    // is itself named "%1" is shown as it is and not replaced again.
    return ToolCheckText::tr("%1 needs direct access to “%2” to check it.").arg(app, name);
}

QString damageText(const QString &detail)
{
    const QString app = QString::fromStdString(appDisplayName());
    return ToolCheckText::tr("This volume has damage %1 does not repair. Nothing was changed. Run “chkdsk /f” on it in Windows. %2")
        .arg(app, detail);
}

} // namespace

/* ---- the report --------------------------------------------------------------------------- */

CheckReportModel::CheckReportModel(QObject *parent) : QAbstractListModel(parent) {}

// Updates the rows in place instead of resetting the model, so attached views keep the rows that
// did not change. Setting an empty list on an empty model emits nothing.
void CheckReportModel::setPairs(const Pairs &pairs)
{
    const qsizetype common = std::min(pairs_.size(), pairs.size());
    for (qsizetype i = 0; i < common; i++)
        if (pairs_[i] != pairs[i]) {
            // The new pair is stored before dataChanged goes out, because a view may read the row
            // back while it handles the signal.
            pairs_[i] = pairs[i];
            const QModelIndex at = index(int(i));
            Q_EMIT dataChanged(at, at, {LabelRole, ValueRole});
        }
    if (pairs.size() > pairs_.size()) {
        // The last row of the range is inclusive: going from 2 rows to 5 announces rows 2 to 4.
        // The list may grow only between the begin and end calls.
        beginInsertRows(QModelIndex(), int(pairs_.size()), int(pairs.size() - 1));
        pairs_.append(pairs.mid(pairs_.size()));
        endInsertRows();
        Q_EMIT countChanged();
    } else if (pairs.size() < pairs_.size()) {
        // Going from 5 rows to 3 announces rows 3 to 4 as removed, and the resize then keeps the
        // first three, which the loop above has already brought up to date.
        beginRemoveRows(QModelIndex(), int(pairs.size()), int(pairs_.size() - 1));
        pairs_.resize(pairs.size());
        endRemoveRows();
        Q_EMIT countChanged();
    }
}

int CheckReportModel::rowCount(const QModelIndex &parent) const
{
    // The model is flat: a valid parent is one of its rows, and a row has no children.
    return parent.isValid() ? 0 : int(pairs_.size());
}

QVariant CheckReportModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= pairs_.size())
        return {};
    const auto &pair = pairs_[index.row()];
    if (role == LabelRole)
        return pair.first;
    if (role == ValueRole)
        return pair.second;
    return {};
}

QHash<int, QByteArray> CheckReportModel::roleNames() const
{
    // These are the names by which QML delegates reach the two roles; renaming one here breaks the
    // delegates that use it.
    return {{LabelRole, "label"}, {ValueRole, "value"}};
}

/* ---- the runs ----------------------------------------------------------------------------- */

CheckRuns::CheckRuns(ToolCenter &host, HelperToolRunner &runner, ToolDrives &drives, QObject *parent)
    : ToolRun(parent), host_(host), runner_(runner), drives_(drives), report_(new CheckReportModel(this))
{
}

QObject *CheckRuns::reportObject() const
{
    return report_;
}

QString CheckRuns::checkReportLines(const QString &key)
{
    struct Label {
        const char *key, *text;
    };
    // The table is built once and holds the untranslated texts, only marked for the catalogue. The
    // lookup happens in tr() at each call, so a later language change still takes effect.
    static const Label labels[] = {
        {"records read", QT_TRANSLATE_NOOP("ToolCheck", "File records read")},
        {"clusters marked but unused", QT_TRANSLATE_NOOP("ToolCheck", "Space marked as used but belonging to nothing")},
        {"clusters used but unmarked", QT_TRANSLATE_NOOP("ToolCheck", "Space used by a file but marked free")},
        {"record bitmap bits wrong", QT_TRANSLATE_NOOP("ToolCheck", "File-table entries wrongly marked")},
        {"unreadable records", QT_TRANSLATE_NOOP("ToolCheck", "Unreadable file records")},
        {"extent records unowned", QT_TRANSLATE_NOOP("ToolCheck", "Leftover record pieces")},
        {"files without a folder", QT_TRANSLATE_NOOP("ToolCheck", "Files that lost their folder")},
        {"entries sharing a name", QT_TRANSLATE_NOOP("ToolCheck", "Entries sharing one name")},
        {"directory indexes to redo", QT_TRANSLATE_NOOP("ToolCheck", "Folder indexes to rebuild")},
    };
    for (const Label &l : labels)
        if (key == QLatin1String(l.key))
            return ToolCheckText::tr(l.text);
    // A key missing from the table still gives the user a row, in the helper's own words.
    return key;
}

CheckRuns::ReportPairs CheckRuns::parseCheckReport(const QString &output)
{
    ReportPairs pairs;
    // The two-character break stands first in the pattern, so a CR LF pair is matched as one
    // break.
    static const QRegularExpression lineBreak(QStringLiteral("\r\n|\n|\r"));
    for (const QString &line : output.split(lineBreak, Qt::SkipEmptyParts)) {
        if (!line.startsWith(QLatin1String("  ")))
            continue;
        // Only the first colon splits the line, so a value may hold colons itself: "  a: b: c"
        // gives the key "a" and the value "b: c".
        const qsizetype colon = line.indexOf(QLatin1Char(':'));
        QStringList pieces;
        if (colon < 0)
            pieces << line;
        else
            pieces << line.left(colon) << line.mid(colon + 1);
        // Drops an empty value, so "  key:" is left with one piece and is skipped, like a line
        // without a colon. "  records read: 1200" keeps two and becomes "File records read" with
        // "1200".
        pieces.removeAll(QString());
        if (pieces.size() != 2)
            continue;
        pairs << qMakePair(checkReportLines(trimSpacesAndTabs(pieces[0])), trimSpacesAndTabs(pieces[1]));
    }
    return pairs;
}

void CheckRuns::endCheckRun()
{
    setRunning(std::nullopt);
    setProgressValue(std::nullopt);
}

void CheckRuns::checkDrive(const QString &bsdName, bool repair)
{
    if (const std::optional<ToolDrive> drive = drives_.driveForBSDName(bsdName))
        detach(checkVolume(*drive, repair));
}

// The drive is taken by value because the coroutine outlives the caller's copy: checkDrive returns
// while the run is still waiting.
QCoro::Task<> CheckRuns::checkVolume(ToolDrive drive, bool repair)
{
    // Nothing is awaited between this test and beginRun, so a second request on the same thread
    // cannot slip in between them.
    if (activeTool() || othersRunning() || !ToolCenter::validBSDName(drive.info.bsdName))
        co_return;
    const QString bsd = drive.info.bsdName;
    beginRun(ToolKind::rescue, ToolCheckText::tr("Unmounting…"));
    report_->setPairs({});

    if (drive.mounter != Mounter::none) {
        co_await drives_.unmount(drive);
        // The drive parameter is a copy from before the unmount, so the current state is looked up
        // again by name. The listing decides whether the unmount worked; a drive that has left the
        // list does not stop the run here.
        const std::optional<ToolDrive> now = drives_.driveForBSDName(bsd);
        if (now && now->mounter != Mounter::none) {
            // A failed command result is made up here, so this refusal gets its outcome in the
            // same way as a real command failure.
            setOutcome(host_.commandOutcome(CommandResult{1, QString(), ToolDiskGuard::stillMountedText()}, QString()));
            endRun();
            co_return;
        }
    }
    setStage(repair ? ToolCheckText::tr("Repairing…")
                    : ToolCheckText::tr("Checking…"));

    HelperRun run;
    // The "r" selects the raw device: disk4s1 becomes /dev/rdisk4s1.
    run.arguments = {QStringLiteral("/dev/r") + bsd, repair ? QStringLiteral("repair") : QStringLiteral("check")};
    run.reason = checkReason(drive.info.volumeName);
    const CommandResult result = co_await runner_.runHelperTool(run, this);

    report_->setPairs(parseCheckReport(result.output));
    drives_.clearProblems({bsd});
    // Looked up once more after the wait: a volume that has gone, or that something mounted
    // meanwhile, is left alone.
    if (const std::optional<ToolDrive> now = drives_.driveForBSDName(bsd); now && now->mounter == Mounter::none)
        co_await drives_.mount(*now, false);
    publishVerdict(result, repair);
}

// The order of the branches matters: damage that cannot be repaired wins over everything else, for
// a check and a repair alike, and only then do the two modes part. Matching is done on lower-cased
// copies of the output.
void CheckRuns::publishVerdict(const CommandResult &result, bool repair)
{
    const QString output = result.output.toLower();
    const QString errorText = result.detail().trimmed().toLower();
    const QString clean = ToolCheckText::tr("No problems found.");
    const QString repaired = ToolCheckText::tr("Repaired. The drive is consistent again.");
    if (output.contains(QLatin1String("damaged:")) || errorText.contains(QLatin1String("does not repair"))) {
        QString detail;
        static const QRegularExpression lineBreak(QStringLiteral("\r\n|\n|\r"));
        for (const QString &line : result.output.split(lineBreak, Qt::SkipEmptyParts))
            if (line.startsWith(QLatin1String("damaged:"))) {
                // The 8 is the length of "damaged:". The line comes from the output as written,
                // not the lower-cased copy, so the detail keeps its capitals. Without such a line
                // the detail stays empty.
                detail = trimSpacesAndTabs(line.mid(8));
                break;
            }
        setOutcome(ToolOutcome{ToolOutcome::failure, damageText(detail)});
        endCheckRun();
    } else if (!repair && output.contains(QLatin1String("inconsistent"))) {
        setOutcome(ToolOutcome{ToolOutcome::failure,
                               ToolCheckText::tr("Problems were found. Nothing was changed: click Repair to fix them.")});
        endCheckRun();
    } else if (!repair) {
        setOutcome(host_.commandOutcome(result, clean));
        endRun();
    } else {
        /* The mount's own check reports on standard error only. */
        const bool mountRepaired = result.error.toLower().contains(QLatin1String("was checked and repaired"));
        setOutcome(host_.commandOutcome(result, output.contains(QLatin1String("repaired:")) || mountRepaired ? repaired
                                                                                                           : clean));
        endRun();
    }
}
