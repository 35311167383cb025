/*
 * tool_check.cpp -- taking a volume out of use for a disk tool, and check
 * and repair.
 *
 * Check and repair run veskal's "check" or "repair" on the raw device
 * through the helper runner after the volume was unmounted; the report
 * lines become labelled pairs, the verdict one outcome, and the volume is
 * mounted again after every run that got as far as the command, whatever
 * it answered. When repair's own mount found the volume not unmounted
 * cleanly and repaired it, veskal says so on standard error only; the
 * outcome then says the volume was repaired.
 */
#include "tool_center.h"

#include "app_name.h"
#include "texts.h"

#include <QCoreApplication>

namespace {

/* This file's texts; French and Spanish in the catalogue under "ToolCheck". */
struct ToolCheckText {
    Q_DECLARE_TR_FUNCTIONS(ToolCheck)
};

QString pick(const char *en, const char *fr, const char *es)
{
    // The labels hold accented letters as UTF-8 bytes. Their three languages stand in this source,
    // unlike the tr() sentences, which are looked up in the catalogue.
    return QString::fromUtf8(pickText(en, fr, es));
}

QString stillMountedText()
{
    return ToolCheckText::tr("The drive is in use and could not be unmounted.");
}

QString checkReason(const QString &volumeName)
{
    const QString app = QString::fromStdString(appDisplayName());
    // A volume without a name would leave a pair of empty quotes in the sentence.
    const QString name = volumeName.isEmpty() ? ToolCheckText::tr("Untitled") : volumeName;
    return app +
           ToolCheckText::tr(" needs direct access to “") +
           name + ToolCheckText::tr("” to check it.");
}

QString damageText(const QString &detail)
{
    const QString app = QString::fromStdString(appDisplayName());
    // The detail goes last because it may be empty; the text then simply ends after the advice.
    return ToolCheckText::tr("This volume has damage ") +
           app +
           ToolCheckText::tr(" does not repair. Nothing was changed. Run “chkdsk /f” on it in Windows. ") +
           detail;
}

} // namespace

QString trimSpacesAndTabs(const QString &s)
{
    // Narrower than QString::trimmed(), which would take line breaks as well. The second loop
    // stops at b, so a text of blanks alone gives an empty string; " \t12 " gives "12".
    qsizetype b = 0, e = s.size();
    while (b < e && (s[b] == QLatin1Char(' ') || s[b] == QLatin1Char('\t')))
        b++;
    while (e > b && (s[e - 1] == QLatin1Char(' ') || s[e - 1] == QLatin1Char('\t')))
        e--;
    return s.mid(b, e - b);
}

QCoro::Task<CommandResult> ToolCenter::unmountForTool(ToolDiskInfo disk)
{
    CommandResult r = co_await drives_.unmountDisk(disk.bsdName, disk.isWhole);
    if (r.status == 0)
        co_return r;
    // A volume that is not mounted is already in the state the tool needs, so this refusal becomes
    // status 0 with its error text dropped. Other failures go back to the caller, which has to end
    // the run itself.
    if (r.detail().trimmed().toLower().contains(QLatin1String("not mounted")))
        co_return CommandResult{0, r.output, QString()};
    co_return r;
}

QCoro::Task<bool> ToolCenter::unmountDrive(ToolDrive drive)
{
    if (drive.mounter == Mounter::none)
        co_return true;
    co_await drives_.unmount(drive);
    // The answer of unmount() is not used; the drive list decides. A drive that is gone from the
    // list, or listed with no mounter, counts as unmounted.
    const std::optional<ToolDrive> now = drives_.driveForBSDName(drive.info.bsdName);
    if (now && now->mounter != Mounter::none) {
        // There is no command result to pass on, so one is made up: status 1 makes failTool() show
        // the sentence as the failure.
        failTool(CommandResult{1, QString(), stillMountedText()}, QString());
        co_return false;
    }
    co_return true;
}

QString ToolCenter::checkReportLines(const QString &key)
{
    struct Label {
        const char *key, *en, *fr, *es;
    };
    // Each row is the key as the report prints it, then the English, French and Spanish labels.
    // The key is compared exactly, case included, so it must follow the command's wording.
    static const Label labels[] = {
        {"records read", "File records read", "Fiches de fichiers lues", "Registros de archivo leídos"},
        {"clusters marked but unused", "Space marked as used but belonging to nothing",
         "Espace marqué utilisé mais n’appartenant à rien", "Espacio marcado en uso que no pertenece a nada"},
        {"clusters used but unmarked", "Space used by a file but marked free",
         "Espace utilisé par un fichier mais marqué libre", "Espacio usado por un archivo pero marcado libre"},
        {"record bitmap bits wrong", "File-table entries wrongly marked",
         "Entrées de la table des fichiers mal marquées", "Entradas de la tabla de archivos mal marcadas"},
        {"unreadable records", "Unreadable file records", "Fiches de fichiers illisibles",
         "Registros de archivo ilegibles"},
        {"extent records unowned", "Leftover record pieces", "Morceaux de fiches orphelins",
         "Fragmentos de registro sin dueño"},
        {"files without a folder", "Files that lost their folder", "Fichiers ayant perdu leur dossier",
         "Archivos que perdieron su carpeta"},
        {"entries sharing a name", "Entries sharing one name", "Entrées partageant un même nom",
         "Entradas con el mismo nombre"},
        {"directory indexes to redo", "Folder indexes to rebuild", "Index de dossiers à refaire",
         "Índices de carpeta por rehacer"},
    };
    for (const Label &l : labels)
        if (key == QLatin1String(l.key))
            return pick(l.en, l.fr, l.es);
    // An unknown key is its own label, so a new kind of report line still shows, untranslated.
    return key;
}

ToolCenter::ReportPairs ToolCenter::parseCheckReport(const QString &output)
{
    ReportPairs pairs;
    static const QRegularExpression lineBreak(QStringLiteral("\r\n|\n|\r"));
    for (const QString &line : output.split(lineBreak, Qt::SkipEmptyParts)) {
        // Report lines are indented by two spaces. Lines at the margin, such as the "damaged:"
        // verdict, are left to checkVolume().
        if (!line.startsWith(QLatin1String("  ")))
            continue;
        const qsizetype colon = line.indexOf(QLatin1Char(':'));
        QStringList pieces;
        // Split at the first colon, so later ones stay in the value. "  records read: 1200" ends
        // as the label for "records read" with "1200".
        if (colon < 0)
            pieces << line;
        else
            pieces << line.left(colon) << line.mid(colon + 1);
        pieces.removeAll(QString());
        // A line without a colon, or with nothing on one side of it, leaves fewer than two pieces
        // and is skipped.
        if (pieces.size() != 2)
            continue;
        pairs << qMakePair(checkReportLines(trimSpacesAndTabs(pieces[0])), trimSpacesAndTabs(pieces[1]));
    }
    return pairs;
}

/* The end of a run whose outcome was set directly; the stage stays. */
void ToolCenter::endCheckRun()
{
    setRunning(std::nullopt);
    setProgressValue(std::nullopt);
}

QCoro::Task<> ToolCenter::checkVolume(ToolDrive drive, bool repair)
{
    // Must come before beginTool(), which would overwrite the state of a tool under way. Either
    // refusal is silent: no outcome is set.
    if (activeTool() || !validBSDName(drive.info.bsdName))
        co_return;
    const QString bsd = drive.info.bsdName;
    beginTool(ToolKind::rescue, ToolCheckText::tr("Unmounting…"));
    // The last report goes at once, so its lines are not taken for this run's while the command
    // works.
    setCheckReport({});

    if (drive.mounter != Mounter::none) {
        co_await drives_.unmount(drive);
        // Looked up again by name, because drive is a copy from before the unmount and its mounter
        // is out of date.
        const std::optional<ToolDrive> now = drives_.driveForBSDName(bsd);
        if (now && now->mounter != Mounter::none) {
            failTool(CommandResult{1, QString(), stillMountedText()}, QString());
            co_return;
        }
    }
    setStage(repair ? ToolCheckText::tr("Repairing…")
                    : ToolCheckText::tr("Checking…"));

    HelperRun run;
    // For disk2s1 with repair these are "/dev/rdisk2s1" and "repair".
    run.arguments = {QStringLiteral("/dev/r") + bsd, repair ? QStringLiteral("repair") : QStringLiteral("check")};
    run.reason = checkReason(drive.info.volumeName);
    const CommandResult result = co_await runHelperTool(run);

    // Parsed whatever the status, so a run that failed still shows the lines it got out.
    setCheckReport(parseCheckReport(result.output));
    drives_.clearProblems({bsd});
    // Skipped when the drive has gone or was mounted again in the meantime. Whether it was mounted
    // before the run is not asked. The outcome is set after this wait, so the tool counts as
    // running until the mount is done.
    if (const std::optional<ToolDrive> now = drives_.driveForBSDName(bsd); now && now->mounter == Mounter::none)
        co_await drives_.mount(*now, false);

    const QString output = result.output.toLower();
    const QString errorText = result.detail().trimmed().toLower();
    const QString clean = ToolCheckText::tr("No problems found.");
    const QString repaired = ToolCheckText::tr("Repaired. The drive is consistent again.");
    // Damage is tested first, for check and repair alike and whatever the status, so a command
    // that ends with 0 but reports it is not shown as "No problems found."
    if (output.contains(QLatin1String("damaged:")) || errorText.contains(QLatin1String("does not repair"))) {
        QString detail;
        static const QRegularExpression lineBreak(QStringLiteral("\r\n|\n|\r"));
        for (const QString &line : result.output.split(lineBreak, Qt::SkipEmptyParts))
            if (line.startsWith(QLatin1String("damaged:"))) {
                // The first such line counts, and 8 is the length of "damaged:", so "damaged: bad
                // index" gives "bad index". It is cut from the original output, not the lower-case
                // copy, to keep its capitals.
                detail = trimSpacesAndTabs(line.mid(8));
                break;
            }
        setOutcome(ToolOutcome{ToolOutcome::failure, damageText(detail)});
        endCheckRun();
    } else if (!repair) {
        // Found problems are a failure outcome even when the command itself ended with status 0,
        // so failTool() is not used here.
        if (output.contains(QLatin1String("inconsistent"))) {
            setOutcome(ToolOutcome{ToolOutcome::failure,
                                   ToolCheckText::tr("Problems were found. Nothing was changed: click Repair to fix them.")});
            endCheckRun();
        } else {
            failTool(result, clean);
        }
    } else {
        /* The mount's own check reports on standard error only. */
        const bool mountRepaired = result.error.toLower().contains(QLatin1String("was checked and repaired"));
        // The sentence chosen here is used only with status 0. A repair that failed shows the
        // command's error, even if "repaired:" stands in its output.
        failTool(result, output.contains(QLatin1String("repaired:")) || mountRepaired ? repaired : clean);
    }
}
