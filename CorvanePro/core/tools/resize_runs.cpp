/*
 * resize_runs.cpp -- measuring and resizing an NTFS partition with its
 * volume (see resize_runs.h).
 */
#include "tools/resize_runs.h"

#include "app_settings.h"
#include "detach.h"
#include "disk_control.h"
#include "helper_tool_runner.h"
#include "tool_disk_guard.h"
#include "tool_center.h"
#include "tool_new_volumes.h"
#include "tools/format_runs.h"

#include <QCoreApplication>
#include <QPointer>
#include <QRegularExpression>
#include <QVariantMap>

#include <algorithm>
#include <limits>

namespace {

/* This file's texts; French and Spanish in the catalogue under "ToolResize". */
struct ToolResizeText {
    Q_DECLARE_TR_FUNCTIONS(ToolResize)
};

} // namespace

using namespace std::chrono_literals;
using namespace newvolumes;

namespace {

QString resizeReason()
{
    return ToolResizeText::tr("%1 needs direct access to the drive to resize the volume.")
        .arg(QString::fromStdString(appDisplayName()));
}

/* veskal's check words for a volume with problems, whatever its status. */
bool checkFoundProblems(const CommandResult &check)
{
    // Lowercasing makes the search blind to case. Only the output is searched, not the error text,
    // and the words count even when the command ended with status 0.
    const QString out = check.output.toLower();
    return out.contains(QLatin1String("inconsistent")) || out.contains(QLatin1String("damaged:"));
}

// Builds a command on the device's "/dev/r" node, so "disk4s2" becomes "/dev/rdisk4s2". authorised
// is true for the steps that follow the first check of a resize, since the user confirms once,
// before that check.
HelperRun veskalRun(const QString &bsdName, const QStringList &words, bool authorised, bool stoppable)
{
    HelperRun run;
    run.arguments = QStringList{QStringLiteral("/dev/r") + bsdName} + words;
    run.reason = resizeReason();
    run.authorised = authorised;
    run.stoppable = stoppable;
    return run;
}

/* A true Boolean stored under "enableResize"; anything else is off. */
bool resizeEnabled(const SettingsStore &defaults)
{
    const QVariant v = defaults.value(QString::fromLatin1(DefaultsKey::enableResize));
    // The type is tested as well because toBool() would also turn the text "true" or the number 1
    // into true, and such a value must leave resizing off.
    return v.typeId() == QMetaType::Bool && v.toBool();
}

/* The partitions of the whole disk as listed now, by name. */
QStringList partitionNames(ToolDrives &drives, const QString &wholeBSDName)
{
    // Reads the list afresh at each call, so names taken before and after a change of the
    // partition table can be compared.
    QStringList names;
    for (const DiskInfo &d : drives.toolDisks())
        if (d.wholeBSDName == wholeBSDName && !d.isWhole)
            names << d.bsdName;
    return names;
}

/* The one request a measuring sheet listens to. */
class ResizeMeasure : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    /* Always after the caller has had the request and connected to it. */
    void finish(const QVariant &limits)
    {
        // Queued, because a refused measurement can finish before measureResizeFor() has returned
        // the request. A direct emit would then reach nobody, and the sheet would wait for ever.
        // With this as the context, the call is dropped if the request is destroyed first.
        QMetaObject::invokeMethod(
            this, [this, limits] {
                emit measured(limits);
                // Deleted later and not at once, since the request is still inside its own call
                // here. This also limits it to one answer.
                deleteLater();
            },
            Qt::QueuedConnection);
    }
signals:
    void measured(const QVariant &limits);
};

// Takes the partition by value, as a reference could dangle once the coroutine is suspended. The
// request is held by a QPointer because it may be destroyed while the drive is being measured; the
// answer is then dropped. runs is a plain reference and has to outlive the measurement.
QCoro::Task<> measureInto(ResizeRuns &runs, DiskInfo part, QPointer<ResizeMeasure> request)
{
    // Stays an invalid QVariant unless limits come back, which is how the sheet learns that the
    // volume cannot be measured.
    QVariant answer;
    const std::optional<ResizeRuns::Limits> limits = co_await runs.measureResize(part);
    if (limits)
        answer = QVariantMap{{QStringLiteral("minimum"), qint64(limits->minimum)},
                             {QStringLiteral("current"), qint64(limits->current)},
                             {QStringLiteral("maximum"), qint64(limits->maximum)}};
    if (request)
        request->finish(answer);
}

} // namespace

/* ---- the run ------------------------------------------------------------------------------ */

ResizeRuns::ResizeRuns(ToolCenter &host, HelperToolRunner &runner, ToolDiskGuard &guard, ToolDrives &drives,
                       AppClock &clock, disks_config disks, QObject *parent)
    : ToolRun(parent), host_(host), runner_(runner), guard_(guard), drives_(drives), clock_(clock),
      disks_(std::move(disks))
{
}

// Turns a command's result into the outcome and ends the run with it. Callers return straight
// afterwards without endRun(), whereas the paths that use setOutcome() call endRun() themselves.
// stopped is the sentence for a run the user stopped, where the usual one would not do.
void ResizeRuns::fail(const CommandResult &result, const QString &success, const std::optional<QString> &stopped)
{
    endWith(host_.commandOutcome(result, success, stopped));
}

/* ---- what the resize sheet calls ---------------------------------------------------------- */

QObject *ResizeRuns::measureResizeFor(const QString &bsdName)
{
    // Owned by this controller, so a request that never gets its answer still goes with it.
    auto *request = new ResizeMeasure(this);
    const std::optional<DiskInfo> disk = drives_.listedDisk(bsdName);
    if (!disk) {
        // The caller still gets a request to connect to; its null answer follows from the event
        // loop.
        request->finish(QVariant());
        return request;
    }
    detach(measureInto(*this, *disk, QPointer<ResizeMeasure>(request)));
    return request;
}

void ResizeRuns::resizePartition(const QString &bsdName, qint64 newSize, const QString &choice, const QString &name)
{
    const std::optional<DiskInfo> disk = drives_.listedDisk(bsdName);
    // A size of zero or less is ignored without an outcome, like a name that is not listed.
    if (!disk || newSize <= 0)
        return;
    detach(resize(*disk, newSize, fileSystemChoiceFromRaw(choice), name));
}

/* ---- limits ------------------------------------------------------------------------------- */

std::optional<qint64> ResizeRuns::parseResizeNumbers(const QString &key, const QString &output)
{
    // Blank lines fall away with SkipEmptyParts, so mixed line ends do no harm.
    static const QRegularExpression breaks(QStringLiteral("\r\n|[\n\r\v\f\u0085\u2028\u2029]"));
    for (const QString &line : output.split(breaks, Qt::SkipEmptyParts)) {
        // The first line that begins with the key decides: if its number is malformed the answer
        // is none, and later lines are not tried. With the key "minimum bytes:", the line "minimum
        // bytes: 1048576" leaves "1048576".
        if (!line.startsWith(key))
            continue;
        const QString rest = trimSpacesAndTabs(line.mid(key.size()));
        if (rest.isEmpty())
            return std::nullopt;
        // One leading sign is let through; a sign with nothing after it is no number.
        qsizetype i = rest.front() == QLatin1Char('+') || rest.front() == QLatin1Char('-') ? 1 : 0;
        if (i == rest.size())
            return std::nullopt;
        // The whole rest must be digits, so "512 MB" gives none and not 512.
        for (qsizetype j = i; j < rest.size(); j++)
            if (rest[j] < QLatin1Char('0') || rest[j] > QLatin1Char('9'))
                return std::nullopt;
        bool ok = false;
        const qint64 value = rest.toLongLong(&ok, 10);
        // ok is false when the digits do not fit a qint64, so an overflow also gives none.
        return ok ? std::optional<qint64>(value) : std::nullopt;
    }
    return std::nullopt;
}

QCoro::Task<std::optional<qint64>> ResizeRuns::partitionOffset(QString bsdName)
{
    disk_target target;
    // The listed name is first resolved to the kernel's own device name, under which sysfs keeps
    // its folder.
    if (disk_resolve(disks_, bsdName.toStdString(), &target) != 0 || target.kernel_name.empty())
        co_return std::nullopt;
    const std::string dir = disk_sys_dir(disks_, target.kernel_name);
    // sysfs has a "partition" attribute for partitions only, so a whole disk ends here with none.
    if (dir.empty() || disk_sysfs_read(dir + "/partition").empty())
        co_return std::nullopt;
    /* The kernel counts a partition's start in 512-byte units, whatever
     * the disk's sector size. */
    const QString start = QString::fromStdString(disk_sysfs_read(dir + "/start"));
    bool ok = false;
    const qint64 sectors = start.toLongLong(&ok, 10);
    // The upper bound keeps the multiplication below from overflowing. A start of 2048 units gives
    // 1048576 bytes, which is 1 MiB.
    if (!ok || sectors < 0 || sectors > std::numeric_limits<qint64>::max() / 512)
        co_return std::nullopt;
    co_return sectors * 512;
}

// Takes the partitions in any order. On a disk of 1000 MiB with partitions starting at 1 and 501
// MiB, the first has room for 501 - 1 = 500 MiB, and the second, with none after it, for 999 - 501
// = 498 MiB.
qint64 ResizeRuns::resizeMaximum(const QList<QPair<QString, qint64>> &partitions, const QString &bsdName,
                                 std::optional<qint64> diskSize, qint64 mediaSize)
{
    const auto own = std::find_if(partitions.begin(), partitions.end(),
                                  [&](const QPair<QString, qint64> &p) { return p.first == bsdName; });
    // Without the partition's own start or the disk's size no room can be worked out, so the
    // present size is given and growing is not offered.
    if (own == partitions.end() || !diskSize)
        return mediaSize;
    const qint64 start = own->second;
    // Looks for the nearest start beyond this one. The strict comparison leaves out the partition
    // itself.
    std::optional<qint64> end;
    for (const QPair<QString, qint64> &p : partitions)
        if (p.second > start && (!end || p.second < *end))
            end = p.second;
    // The last partition stops one MiB short of the disk's end, where GPT keeps its backup table.
    if (!end)
        end = *diskSize - kMiB;
    const qint64 room = (*end - start) / kMiB * kMiB;
    // Rounding down can fall below the present size: a partition of 99.5 MiB with no room to spare
    // would come out as 99. The larger value keeps the maximum from lying under what the partition
    // already has.
    return std::max(room, mediaSize);
}

// Refuses silently when busy or when the volume is unsuitable, but with a sentence when the guard
// objects. Once begun, both ways out mount the noted drives again and end the run.
QCoro::Task<std::optional<ResizeRuns::Limits>> ResizeRuns::measureResize(DiskInfo volume)
{
    if (busy() || volume.isWhole || volume.isInternal || !ToolCenter::validBSDName(volume.bsdName))
        co_return std::nullopt;
    if (const std::optional<QString> refusal = guard_.eraseRefusal(volume.wholeBSDName)) {
        refuse(*refusal);
        co_return std::nullopt;
    }
    // Begun before the first co_await, so no other call can slip in between the busy() test and
    // this.
    beginRun(ToolKind::format, ToolResizeText::tr("Measuring the volume…"));
    const QString bsd = volume.bsdName;
    // Noted before unmounting, as afterwards nothing would tell which volumes have to come back.
    const QList<ToolDrive> were = mountedDrivesOf(drives_, volume);
    /* A volume that is not mounted is fine. */
    co_await drives_.unmountDisk(bsd, false);

    HelperRun run;
    run.arguments = {QStringLiteral("/dev/r") + bsd, QStringLiteral("resize-min")};
    run.reason =
        ToolResizeText::tr("%1 needs direct access to the drive to measure it.").arg(QString::fromStdString(appDisplayName()));
    const CommandResult result = co_await runner_.runHelperTool(run, this);
    std::optional<qint64> minimum, current;
    if (result.status == 0) {
        minimum = parseResizeNumbers(QStringLiteral("minimum bytes:"), result.output);
        if (minimum)
            current = parseResizeNumbers(QStringLiteral("current bytes:"), result.output);
    }
    if (result.status != 0 || !minimum || !current) {
        drives_.clearProblems({bsd});
        co_await mountAgain(drives_, were);
        // A command that ended with status 0 but printed no usable numbers is replaced by a plain
        // failure; passed on as it is, it would be told as a success.
        fail(result.status != 0 ? result : CommandResult{1, QString(), QString()}, QString());
        co_return std::nullopt;
    }

    /* The disk's partitions as listed now, each with its start. */
    std::optional<qint64> diskSize;
    // If the whole disk is no longer listed, diskSize stays empty and the maximum falls back to
    // the partition's present size.
    for (const DiskInfo &d : drives_.toolDisks())
        if (d.bsdName == volume.wholeBSDName) {
            diskSize = d.mediaSize;
            break;
        }
    QList<QPair<QString, qint64>> partitions;
    const QStringList names = partitionNames(drives_, volume.wholeBSDName);
    // A partition whose start cannot be read is left out. When that is the measured one,
    // resizeMaximum() answers with its present size.
    for (const QString &name : names)
        if (const std::optional<qint64> offset = co_await partitionOffset(name))
            partitions << QPair<QString, qint64>(name, *offset);
    const qint64 maximum = resizeMaximum(partitions, bsd, diskSize, volume.mediaSize);

    co_await mountAgain(drives_, were);
    // Ends without an outcome: the numbers go back to the caller and there is no sentence to show.
    endRun();
    co_return Limits{*minimum, *current, maximum};
}

/* ---- resize ------------------------------------------------------------------------------- */

std::optional<int> ResizeRuns::resizePartitionNumber(const QString &bsdName)
{
    // "disk4s2" splits into "di", "k4" and "2", giving 2. The whole disk "disk4" ends in "k4",
    // which is not a number, so it gives none.
    const QStringList pieces = bsdName.split(QLatin1Char('s'), Qt::SkipEmptyParts);
    if (pieces.isEmpty())
        return std::nullopt;
    const QString &last = pieces.last();
    // Nine digits at most, since 999999999 still fits an int.
    if (last.isEmpty() || last.size() > 9 ||
        std::any_of(last.begin(), last.end(), [](QChar c) { return c < QLatin1Char('0') || c > QLatin1Char('9'); }))
        return std::nullopt;
    return last.toInt();
}

// Everything that can refuse comes before beginRun(), so a refusal leaves the disk mounted and
// untouched. From there on, each way out has to mount the noted drives again and end the run, here
// or in finishResize().
QCoro::Task<> ResizeRuns::resize(DiskInfo volume, qint64 newSize, std::optional<FileSystemChoice> newPartition,
                                 QString name)
{
    if (defaults_) {
        if (!resizeEnabled(*defaults_))
            co_return;
    } else if (!resizeEnabled(JsonSettingsStore(JsonSettingsStore::defaultFolder()))) {
        co_return;
    }
    if (busy() || volume.isWhole || volume.isInternal || !ToolCenter::validBSDName(volume.bsdName))
        co_return;
    // Needed because "resize-part" is run on the whole disk and told which partition to change by
    // its number.
    const std::optional<int> number = resizePartitionNumber(volume.bsdName);
    if (!number)
        co_return;
    std::optional<DiskInfo> found;
    for (const DiskInfo &d : drives_.toolDisks())
        if (d.bsdName == volume.wholeBSDName && d.isWhole) {
            found = d;
            break;
        }
    if (!found)
        co_return;
    const DiskInfo whole = *found;
    /* The bytes veskal will give the partition, once: the size sent,
     * compared and named. */
    const qint64 bytes = std::max<qint64>(0, newSize) / kMiB * kMiB;
    const qint64 oldSize = volume.mediaSize;
    // The guard is asked about the whole disk, not the partition, because the disk's table is
    // rewritten.
    if (const std::optional<QString> refusal = guard_.eraseRefusal(whole.bsdName)) {
        refuse(*refusal);
        co_return;
    }

    beginRun(ToolKind::format, ToolResizeText::tr("Unmounting…"));
    QStringList both;
    both << volume.bsdName << whole.bsdName;
    const QString checkWord = QStringLiteral("check");
    // The only one of the three commands not marked as authorised, so it must stay the first to
    // run.
    const HelperRun checkBefore = veskalRun(volume.bsdName, QStringList(checkWord), false, false);
    const HelperRun checkAfter = veskalRun(volume.bsdName, QStringList(checkWord), true, false);
    QStringList resizeWords;
    resizeWords << QStringLiteral("resize-part") << QString::number(*number) << QString::number(bytes);
    // The only step that can be stopped; the two checks cannot.
    const HelperRun resizeRun = veskalRun(whole.bsdName, resizeWords, true, true);
    // Covers the whole disk, since its other volumes are unmounted too and have to return.
    const QList<ToolDrive> were = mountedDrivesOf(drives_, whole);
    const CommandResult released = co_await guard_.unmountForTool(whole);
    if (released.status != 0) {
        // Some volumes may already have been unmounted when the release failed, so the noted ones
        // are mounted here as well.
        co_await mountAgain(drives_, were);
        fail(released, QString());
        co_return;
    }

    setStage(ToolResizeText::tr("Checking the volume…"));
    const CommandResult before = co_await runner_.runHelperTool(checkBefore, this);
    // Looked at before the status, so a check that reports problems gets its own advice even when
    // it also ended with an error. The test below is left with checks that failed for another
    // reason.
    if (checkFoundProblems(before)) {
        drives_.clearProblems(both);
        co_await mountAgain(drives_, were);
        setOutcome(ToolOutcome{
            ToolOutcome::failure,
            ToolResizeText::tr("The check found problems on this volume, so it was not resized. Nothing was changed. "
                               "Repair it first (Rescue ▸ Repair, or chkdsk in Windows).")});
        endRun();
        co_return;
    }
    if (before.status != 0) {
        drives_.clearProblems(both);
        co_await mountAgain(drives_, were);
        fail(before, QString());
        co_return;
    }

    // An unchanged size counts as growing, here and in finishResize(), because it frees no space.
    setStage(bytes >= oldSize ? ToolResizeText::tr("Growing the volume…")
                              : ToolResizeText::tr("Shrinking the volume…"));
    const CommandResult resized = co_await runner_.runHelperTool(resizeRun, this);
    if (resized.status != 0) {
        drives_.clearProblems(both);
        co_await mountAgain(drives_, were);
        // The last argument replaces the usual sentence when the user stopped the resize, since
        // part of the move may be done by then.
        fail(resized, QString(),
             ToolResizeText::tr("Stopped. The volume is whole and usable at the size it had reached; run the resize "
                                "again to finish."));
        co_return;
    }

    /* A new table has the system read it again, which can take the
     * partition's device away for a moment: the check waits for it. */
    drives_.clearProblems(both);
    // Waits at most 100 times 100 ms, about ten seconds. If the device has not come back by then
    // the check runs all the same, and its failure is told as a bad result.
    for (int i = 0; i < 100 && guard_.blockOf(volume.bsdName).devicePath.isEmpty(); i++)
        co_await clock_.sleep(100ms);

    setStage(ToolResizeText::tr("Checking the result…"));
    const CommandResult after = co_await runner_.runHelperTool(checkAfter, this);
    // Both are needed: a check can name problems and still end with status 0.
    const bool good = after.status == 0 && !checkFoundProblems(after);
    co_await clock_.sleep(800ms);
    drives_.clearProblems(both);
    if (!good) {
        /* The others of the disk come back; this one stays out of use. */
        QList<ToolDrive> others;
        for (const ToolDrive &w : were)
            if (w.info.bsdName != volume.bsdName)
                others << w;
        co_await mountAgain(drives_, others);
        setOutcome(ToolOutcome{
            ToolOutcome::failure,
            ToolResizeText::tr("The volume was resized, but the check afterwards reported problems. Do not write to it: "
                               "run “chkdsk /f” on it in Windows and tell the developer.")});
        endRun();
        co_return;
    }
    co_await finishResize(volume, whole, bytes, oldSize, newPartition, name, were);
}

// Runs after a good second check, with the disk still unmounted and the run still going. Each path
// mounts the drives and ends the run. From here on the resize itself has worked, so the failures
// told below begin with its success sentence too.
QCoro::Task<> ResizeRuns::finishResize(DiskInfo volume, DiskInfo whole, qint64 bytes, qint64 oldSize,
                                       std::optional<FileSystemChoice> newPartition, QString name,
                                       QList<ToolDrive> were)
{
    const QString label = shownName(volume);
    const QString success = ToolResizeText::tr("“%1” is now %2, with all its files. It was checked before and after.")
                                .arg(label, QString::fromStdString(byteCountText(bytes)));
    // Without a shrink there is no freed space, so a new partition that was asked for is passed
    // over.
    if (bytes >= oldSize || !newPartition) {
        co_await mountAgain(drives_, were);
        setOutcome(ToolOutcome{ToolOutcome::success, success});
        endRun();
        co_return;
    }

    setStage(ToolResizeText::tr("Creating the new partition…"));
    // Taken before the partition is created: the new one is recognised as a name of this disk that
    // is not among these.
    const QStringList noted = partitionNames(drives_, whole.bsdName);
    // Starts as a failure, so only an actual success of the disk service leads to the wait below.
    CommandResult added{1, QString(), QString()};
    const std::optional<qint64> start = co_await partitionOffset(volume.bsdName);
    DiskControl *control = guard_.diskControl();
    if (!control || !start) {
        added = ToolDiskGuard::resultOfDissent(DiskDissent{DiskStatus::notFound, QString()});
    } else {
        /* All the free space from the resized partition's new end. */
        const DiskInfo block = guard_.blockOf(whole.bsdName);
        // A partition starting at 1 MiB and shrunk to 300 MiB puts the new one at 301 MiB.
        const qint64 offset = *start + bytes, size = 0;
        const QString partType = partitionType(FileSystemChoice::exfat, false), fsType = QStringLiteral("exfat"),
                      placeholder = QStringLiteral("CORVANE");
        const std::optional<DiskDissent> d =
            co_await control->createPartition(block, offset, size, partType, fsType, placeholder);
        added = ToolDiskGuard::resultOfDissent(d);
    }
    /* The system lists the new partition once it has read the table again. */
    std::optional<PartitionSlice> slice;
    if (added.status == 0) {
        const QString wholeName = whole.bsdName;
        const std::optional<DiskInfo> listed = co_await guard_.awaitListed([&wholeName, &noted](const DiskInfo &d) {
            return d.wholeBSDName == wholeName && !d.isWhole && !noted.contains(d.bsdName);
        });
        if (listed)
            slice = PartitionSlice{*listed};
    }
    drives_.clearProblems({whole.bsdName});
    // Follows the wait for the new partition, so the table is not being changed while the old
    // volumes come back.
    co_await mountAgain(drives_, were);
    if (!slice) {
        // Reached when the creation failed and also when the new partition was never listed. The
        // error text is preferred, then the output; both may be empty.
        QString message = added.error.trimmed();
        if (message.isEmpty())
            message = added.output.trimmed();
        fail(CommandResult{1, QString(),
                           success + QLatin1Char(' ') +
                               ToolResizeText::tr("The new partition could not be created: the freed space is still free. %1")
                                   .arg(message)},
             QString());
        co_return;
    }

    // Ended before the format begins, because a run is refused while another of its ToolRunSet
    // goes.
    endRun();
    /* The format's outcome, when its run told one. */
    FormatRuns *format = host_.format();
    bool told = false;
    // The format tool may still hold the outcome of an earlier run, so its outcome counts only if
    // it changes during this one. The lambda refers to the local told, which is why the connection
    // is cut right after the format.
    const QMetaObject::Connection telling = connect(format, &ToolRun::outcomeChanged, this, [&told] { told = true; });
    co_await format->format(slice->info, *newPartition, name);
    disconnect(telling);
    const std::optional<ToolOutcome> formatted = told ? format->toolOutcome() : std::nullopt;
    /* One outcome for both runs: the resize worked whatever the format did. */
    if (!formatted) {
        // The format told nothing, so only the resize is reported and no new partition is claimed.
        setOutcome(ToolOutcome{ToolOutcome::success, success});
    } else if (formatted->kind == ToolOutcome::success) {
        setOutcome(ToolOutcome{ToolOutcome::success,
                               success + QLatin1Char(' ') +
                                   ToolResizeText::tr("A new %1 partition was created in the freed space.")
                                       .arg(fileSystemTitle(*newPartition))});
    } else {
        // Shown as a failure so that the format's trouble is noticed, but with the resize's
        // success first, so the user knows the files are still there.
        setOutcome(ToolOutcome{ToolOutcome::failure, success + QLatin1Char(' ') + formatted->text});
    }
}

#include "resize_runs.moc"
