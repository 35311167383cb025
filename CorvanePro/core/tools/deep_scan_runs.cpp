/*
 * deep_scan_runs.cpp -- the deep scan (see deep_scan_runs.h).
 */
#include "tools/deep_scan_runs.h"

#include "command_runner.h"
#include "detach.h"
#include "helper_tool_runner.h"
#include "tool_center.h"

#include "app_name.h"
#include "texts.h"

#include <QCoreApplication>
#include <QFile>
#include <QHash>
#include <QRegularExpression>

namespace {

/* This file's texts; French and Spanish in the catalogue under "ToolCarve". */
struct ToolCarveText {
    Q_DECLARE_TR_FUNCTIONS(ToolCarve)
};

// Stricter than Qt's number parsing, which ignores spaces around a number: " 12" is turned down
// here. "+12" passes either way, "-12" only with sign set, and an empty field never.
bool allDigits(const QString &s, bool sign)
{
    static const QRegularExpression unsignedRule(QRegularExpression::anchoredPattern(QStringLiteral("\\+?[0-9]+")));
    static const QRegularExpression signedRule(QRegularExpression::anchoredPattern(QStringLiteral("[+-]?[0-9]+")));
    return (sign ? signedRule : unsignedRule).match(s).hasMatch();
}

} // namespace

// The comparison is exact and in lower case, so "jpg" is a photo while "JPG" would count as a
// document, like every kind not listed.
QString carveTypeName(const QString &kind)
{
    static const QStringList photos = {QStringLiteral("jpg"), QStringLiteral("png"), QStringLiteral("heic"),
                                       QStringLiteral("gif"), QStringLiteral("tif"), QStringLiteral("webp"),
                                       QStringLiteral("cr2"), QStringLiteral("nef"), QStringLiteral("arw"),
                                       QStringLiteral("dng")};
    static const QStringList videos = {QStringLiteral("mp4"), QStringLiteral("mov"), QStringLiteral("avi")};
    static const QStringList sounds = {QStringLiteral("mp3"), QStringLiteral("wav")};
    static const QStringList archives = {QStringLiteral("zip"), QStringLiteral("7z"), QStringLiteral("rar")};
    if (photos.contains(kind))
        return ToolCarveText::tr("photo");
    if (videos.contains(kind))
        return ToolCarveText::tr("video");
    if (sounds.contains(kind))
        return ToolCarveText::tr("audio");
    if (archives.contains(kind))
        return ToolCarveText::tr("archive");
    return ToolCarveText::tr("document");
}

// Each line holds an offset, a length and a kind, separated by tabs. A line that does not fit is
// skipped without an error, so a list cut short still gives its good lines.
QList<DeletedFile> readCarveList(const QByteArray &bytes)
{
    QList<DeletedFile> out;
    QHash<QString, int> counters;
    static const QRegularExpression breaks(QStringLiteral("\r\n|[\n\r\v\f\u0085\u2028\u2029]"));
    for (const QString &line : QString::fromUtf8(bytes).split(breaks, Qt::SkipEmptyParts)) {
        const QStringList f = line.split(QLatin1Char('\t'));
        if (f.size() != 3 || !allDigits(f[0], false) || !allDigits(f[1], true))
            continue;
        bool okOffset = false, okLength = false;
        const quint64 offset = f[0].toULongLong(&okOffset, 10);
        const qint64 length = f[1].toLongLong(&okLength, 10);
        // Digits alone do not prove that a number fits: 18446744073709551616 passes the pattern
        // but overflows 64 bits. Such a line is dropped before the counter moves, so it leaves no
        // gap in the names.
        if (!okOffset || !okLength)
            continue;
        // Each kind counts for itself. A kind seen for the first time starts from zero in the
        // hash, so its first file is number 1.
        const int n = ++counters[f[2]];
        DeletedFile d;
        // For a carved file this field carries the offset from the list.
        d.record = offset;
        d.size = length;
        d.state = DeletedFile::State::intact;
        d.modified = QDateTime::fromMSecsSinceEpoch(-62135769600000LL, Qt::UTC); /* the distant past: year 1 */
        // The third "jpg" becomes "photo-0003.jpg" in English. Four digits are a minimum width, so
        // number 12345 is written in full. The first word is translated and changes with the
        // language.
        d.name = carveTypeName(f[2]) + QLatin1Char('-') + QStringLiteral("%1").arg(n, 4, 10, QLatin1Char('0')) +
                 QLatin1Char('.') + f[2];
        d.carved = true;
        out << d;
    }
    return out;
}

DeepScanRuns::DeepScanRuns(ToolCenter &host, HelperToolRunner &runner, ToolDiskGuard &guard, ToolDrives &drives,
                           DeletedRuns &rescue, QObject *parent)
    : RescueRun(host, runner, guard, drives, parent), rescue_(rescue)
{
}

void DeepScanRuns::deepScanDrive(const QString &bsdName)
{
    if (const std::optional<ToolDrive> drive = drives_.driveForBSDName(bsdName))
        detach(deepScan(*drive));
}

void DeepScanRuns::deepScanDisk(const QString &bsdName)
{
    if (bsdName.isEmpty())
        return;
    for (const DiskInfo &disk : drives_.toolDisks())
        if (disk.bsdName == bsdName) {
            // The coroutine takes its own copy of the disk, so it does not depend on the list
            // being walked here.
            detach(deepScanUnmounted(disk));
            return;
        }
}

// The way in for a listed drive: its volume is unmounted first, and the reading begins only when
// that succeeded.
QCoro::Task<> DeepScanRuns::deepScan(ToolDrive drive)
{
    if (busy() || !ToolCenter::validBSDName(drive.info.bsdName))
        co_return;
    beginRun(ToolKind::rescue, ToolCarveText::tr("Unmounting…"));
    rescue_.clearForScan();
    if (!co_await unmountForScan(drive))
        co_return;
    const QString name =
        drive.info.volumeName.isEmpty() ? ToolCarveText::tr("Untitled") : drive.info.volumeName;
    co_await carve(drive.info.bsdName, name, false);
}

QCoro::Task<> DeepScanRuns::deepScanUnmounted(DiskInfo disk)
{
    // An internal disk is turned away without a message, before any run has begun.
    if (busy() || !ToolCenter::validBSDName(disk.bsdName) || disk.isInternal)
        co_return;
    // There is no unmounting step to announce here, so the stage starts empty until carve sets it.
    beginRun(ToolKind::rescue, QString());
    rescue_.clearForScan();
    // The first name that is not empty is used: the volume's, then the device path, then the BSD
    // name.
    const QString name = !disk.volumeName.isEmpty() ? disk.volumeName
                         : !disk.devicePath.isEmpty() ? disk.devicePath
                                                      : disk.bsdName;
    co_await carve(disk.bsdName, name, true);
}

// Both ways in meet here. The last parameter only chooses the closing sentence of a scan without
// hits, which must not speak of mounting a drive that was not mounted before.
QCoro::Task<> DeepScanRuns::carve(QString bsdName, QString displayName, bool unmountedDisk)
{
    rescue_.openRescue(bsdName);
    setStage(ToolCarveText::tr("Reading the whole drive. This takes about as long as copying it…"));
    const QString list = runner_.sideFile(QStringLiteral("carved"));
    const QString app = QString::fromStdString(appDisplayName());
    HelperRun run;
    run.arguments = {QStringLiteral("/dev/r") + bsdName, QStringLiteral("carve"), list};
    run.reason = ToolCarveText::tr("%1 needs direct access to “%2” to look for deleted files.").arg(app, displayName);
    run.mapFile = runner_.sideFile(QStringLiteral("map"));
    run.carveMap = true;
    run.stoppable = true;
    const CommandResult result = co_await runner_.runHelperTool(run, this);

    const bool stopped = ToolCenter::isStoppedError(result);
    QList<DeletedFile> hits;
    // A stopped scan is read like a finished one, so what was found up to then is kept. After any
    // other failure the list is not opened and there are no hits.
    if (result.status == 0 || stopped) {
        QFile f(list);
        if (f.open(QIODevice::ReadOnly))
            hits = readCarveList(f.readAll());
    }
    // Removed whatever the result was, once the hits are in memory. The second name covers an
    // unfinished list; removing a file that is not there does no harm.
    QFile::remove(list);
    QFile::remove(list + QStringLiteral(".tmp"));
    rescue_.setFiles(hits);

    // With hits the run ends without remountAfterScan; only the path without hits calls it.
    if (!hits.isEmpty()) {
        const QString n = QString::number(hits.size());
        if (stopped) {
            // The outcome is set directly because the stop comes as an error result, while a scan
            // that found files is to be shown as a success.
            setOutcome(ToolOutcome{ToolOutcome::success,
                                   ToolCarveText::tr("Stopped. %1 files were found in the part of the drive that was read. They "
                                                     "have no names: recover them and look inside.")
                                       .arg(n)});
            endRun();
        } else {
            endWith(result,
                    hits.size() == 1
                        ? ToolCarveText::tr("1 file found by its content. It has no name: recover it and look inside.")
                        : ToolCarveText::tr("%1 files found by their content. They have no names: recover them and look inside.")
                              .arg(n));
        }
        co_return;
    }
    // The remount is awaited before the outcome is set, because the sentences for a listed drive
    // say that it was mounted again.
    co_await rescue_.remountAfterScan();
    endWithoutHits(result, stopped, unmountedDisk);
}

// Ends a scan that found nothing. A stop is told apart first, since saying that the drive holds no
// such files would be wrong when only a part of it was read.
void DeepScanRuns::endWithoutHits(const CommandResult &result, bool stopped, bool unmountedDisk)
{
    if (stopped) {
        setOutcome(ToolOutcome{ToolOutcome::failure,
                               unmountedDisk
                                   ? ToolCarveText::tr("Stopped before anything was found.")
                                   : ToolCarveText::tr("Stopped before anything was found. The drive was mounted again.")});
        endRun();
        return;
    }
    endWith(result,
            unmountedDisk
                ? ToolCarveText::tr("The deep scan found no photo, document, sound, video or archive on this drive.")
                : ToolCarveText::tr("The deep scan found no photo, document, sound, video or archive in the free space of this "
                       "drive. The drive was mounted again."));
}
