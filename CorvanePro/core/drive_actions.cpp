/*
 * drive_actions.cpp -- the mount, unlock, unmount, eject, check and
 * write-access flows, and the Linux commands under them.
 */
#include "drive_actions.h"

#include "app_name.h"
#include "bitlocker_unlock.h"
#include "extension_probe.h"
#include "force_request.h"
#include "notifications.h"
#include "session_key.h"
#include "texts.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTimer>
#include <QUuid>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <pwd.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

/* This file's texts; French and Spanish in the catalogue under "DriveActions". */
struct DriveActionsText {
    Q_DECLARE_TR_FUNCTIONS(DriveActions)
};

QString appName()
{
    // appDisplayName() gives a std::string; the texts here need a QString.
    return QString::fromStdString(appDisplayName());
}

QString untitled()
{
    return DriveActionsText::tr("Untitled");
}

QString extensionNotEnabledText()
{
    /* Linux: the extension is our FUSE host, installed with the
     * application; "not enabled" means corvanefs cannot be used. */
    return DriveActionsText::tr("The %1 file system extension is not enabled in Settings.").arg(appName());
}

QString mountFailedText()
{
    return DriveActionsText::tr("The volume could not be mounted.");
}

/* A sentence's trim: white space and line ends at both ends. */
QString trimmed(const QString &text)
{
    return text.trimmed();
}

/* The reason our FUSE host gave for a volume it could not load: its line
 * "corvanefs: cannot load DEVICE: REASON" among its log lines, as a
 * sentence of its own ("The image is shorter than the volume it holds.");
 * "" when it gave none. */
QString hostLoadReason(const std::optional<QString> &detail)
{
    // Returns an empty string for three cases alike: no detail, no matching line, and a matching
    // line without a reason. The caller then adds nothing to its own sentence.
    if (!detail)
        return QString();
    const QString lead = QStringLiteral("corvanefs: cannot load ");
    const QStringList lines = detail->split(QLatin1Char('\n'));
    // Read from the end, so the latest matching line counts when the log holds several.
    for (auto line = lines.crbegin(); line != lines.crend(); ++line) {
        const QString text = line->trimmed();
        if (!text.startsWith(lead))
            continue;
        // The search starts behind the lead, or it would stop at the colon after "corvanefs". From
        // "corvanefs: cannot load /dev/sdb1: bad boot sector" it takes "bad boot sector", which
        // leaves here as "Bad boot sector."
        const qsizetype colon = text.indexOf(QStringLiteral(": "), lead.size());
        QString reason = colon < 0 ? QString() : text.mid(colon + 2).trimmed();
        if (reason.isEmpty())
            return QString();
        reason[0] = reason[0].toUpper();
        if (!reason.endsWith(QLatin1Char('.')))
            reason += QLatin1Char('.');
        return reason;
    }
    return QString();
}

/* Deletes the volume's session key when it goes out of scope, so that no
 * path out of an unlock-and-mount leaves one behind. */
struct SessionKeyGuard {
    // Held by reference, so the key store must outlive the guard; the account name is a copy of
    // its own.
    keychain &kc;
    std::string account;
    ~SessionKeyGuard() { deleteBitLockerSessionKey(kc, account); }
};

/* The final states a served volume publishes when it closes. */
bool isFinalState(uint64_t value)
{
    // Any other value means the volume has not finished closing; eject() polls until it sees one
    // of these two or its time is up.
    return value == uint64_t(VolumeState::unknown) || value == uint64_t(VolumeState::writeError);
}

/* Processes that never count as holders of a volume. */
const QStringList &notHolders()
{
    static const QStringList names = {QStringLiteral("mds"), QStringLiteral("mds_stores"), QStringLiteral("lsof")};
    return names;
}

} // namespace

/* ---- the flows ------------------------------------------------------------------- */

DriveActions::DriveActions(DriveActionsHost &host, Services services, QObject *parent)
    : QObject(parent), host_(host), s_(services)
{
}

// Accepts a whole disk ("disk4"), a slice ("disk4s1") and nested slices ("disk4s1s2"); refuses
// "disk", "sda1" and "/dev/disk4". The flows test this before the name goes into a request, a
// notification name or a device path.
bool DriveActions::isValidBSDName(const QString &name)
{
    static const QRegularExpression re(QStringLiteral("^disk[0-9]+(s[0-9]+)*$"));
    return re.match(name).hasMatch();
}

void DriveActions::beginHold()
{
    /* The first of overlapping mounts remembers the flag; the last one
     * puts it back. */
    if (holds_++ == 0) {
        // Say the flag is true and mounts A and B overlap: A saves true and sets false, B just
        // raises the count to 2, A's end lowers it to 1, and B's end reaches 0 and restores true.
        // If B saved as well, it would save false and the flag would stay off.
        heldValue_ = host_.monitor().holdSystemMounts;
        host_.monitor().holdSystemMounts = false;
    }
}

void DriveActions::endHold()
{
    // The first test keeps an unmatched call from taking the count below 0, which would make the
    // next beginHold() skip its save.
    if (holds_ > 0 && --holds_ == 0)
        host_.monitor().holdSystemMounts = heldValue_;
}

DiskInfo DriveActions::diskInfoOf(const QString &bsdName) const
{
    DiskInfo info;
    // The application's own drive comes first, then the monitor's list of all disks. A name known
    // to neither gives a default record.
    if (std::optional<Drive> drive = host_.driveForBSDName(bsdName))
        info = drive->info;
    else
        info = host_.monitor().allDisks().value(bsdName);
    // Set last, so the commands get a name even when both lookups found nothing.
    info.bsdName = bsdName;
    return info;
}

// None means mounted; any text, even an empty one, means failure. Callers must therefore test
// whether there is a value, not whether it is empty, as mount() does before it puts in a general
// sentence.
QCoro::Task<std::optional<QString>> DriveActions::mountDevice(QString bsdName)
{
    DiskInfo info = diskInfoOf(bsdName);
    // The hold covers the wait for the command, and nothing between the two calls may return
    // early, or the flag would stay off.
    beginHold();
    CommandResult r = co_await s_.commands.mount(info);
    endHold();
    if (r.status == 0)
        co_return std::nullopt;
    co_return trimmed(r.detail());
}

QString DriveActions::mountResultText(const Drive &drive) const
{
    // Three steps: writable through our host, else the reason the state gives, else a plain
    // sentence. The last is for mounts whose state has no reason, such as one of ours mounted
    // read-only while its state is unknown.
    if (drive.mounter == Mounter::corvane && !drive.mountedReadOnly && drive.state != VolumeState::writeError) {
        if (drive.repairs > 1)
            return DriveActionsText::tr("It had not been ejected last time: checked, repaired, ready to read and write.");
        return DriveActionsText::tr("Ready to read and write.");
    }
    if (std::optional<QString> reason = drive.readOnlyReasonText())
        return *reason;
    return DriveActionsText::tr("Mounted read-only.");
}

// Also serves as a remount: a volume that is mounted already, by our host or by the system, is
// unmounted first. A BitLocker volume does not get as far as the mount command here; it ends at
// the unlock prompt, and unlockAndMount() goes on from there.
QCoro::Task<> DriveActions::mount(QString bsdName, bool force)
{
    // The busy test comes before start(), so a second request for a disk that is being worked on
    // drops out without touching the first one's state.
    if (!isValidBSDName(bsdName) || host_.work().busy(bsdName))
        co_return;
    std::optional<Drive> drive = host_.driveForBSDName(bsdName);
    // A locked volume needs a secret first. No activity has been started yet, so this return owes
    // no finish().
    if (drive && bitLockerIsBitLocker(drive->bitLocker) && drive->mounter == Mounter::none) {
        host_.work().clearProblem(bsdName);
        host_.setBitLockerPrompt(drive);
        co_return;
    }
    host_.work().clearProblem(bsdName);
    host_.work().start(bsdName, DriveActivity::mounting);
    host_.refreshDrives();

    // Looked up again because refreshDrives() may have rebuilt the list since the first lookup.
    std::optional<Drive> current = host_.driveForBSDName(bsdName);
    if (current && current->mounter != Mounter::none) {
        std::optional<QString> failure = co_await unmountVolume(bsdName, current->info.mountPath);
        if (failure) {
            host_.work().fail(bsdName, *failure);
            host_.work().finish(bsdName);
            host_.refreshDrives();
            co_return;
        }
        // Just for our own mounts; a folder the system's mounter made is not touched.
        if (current->mounter == Mounter::corvane)
            removeLeftoverMountPoint(current->info.mountPath);
        // Unmounting closed the encrypted volume, so it has to be unlocked again. The force wish
        // would be lost with this call; it is kept in forceAfterUnlock(), from which
        // unlockAndMount() takes it.
        if (bitLockerIsBitLocker(current->bitLocker)) {
            if (force)
                host_.forceAfterUnlock().insert(bsdName);
            // Rescan first, then refresh: the prompt should get the drive as it is after the
            // unmount. If it can't be found any more, the copy from before serves.
            host_.monitor().rescan();
            host_.refreshDrives();
            std::optional<Drive> now = host_.driveForBSDName(bsdName);
            host_.setBitLockerPrompt(now ? now : current);
            host_.work().finish(bsdName);
            host_.refreshDrives();
            co_return;
        }
    }

    // The gate's sets and the force request must be in place before the mount command starts,
    // since what is posted later comes too late for this mount.
    host_.settings().pushDriveSetsToGate();
    postForceRequest(s_.container, bsdName.toStdString(), force);
    std::optional<QString> detail = co_await mountDevice(bsdName);
    /* The extension took a request it used; one it never saw must not
     * force a later mount. */
    postForceRequest(s_.container, bsdName.toStdString(), false);

    if (detail) {
        QString text;
        // When the extension is not enabled, that is the sentence shown, and the command's own
        // words are dropped; an empty detail gets the general text.
        if (host_.extensionState() == ExtensionState::enabled)
            text = detail->isEmpty() ? mountFailedText() : *detail;
        else
            text = extensionNotEnabledText();
        host_.work().fail(bsdName, text);
        host_.monitor().rescan();
        host_.refreshDrives();
    } else {
        // Marked before the rescan and the refresh, so that whatever those two set off already
        // finds the volume handled.
        host_.autoHandled().insert(bsdName);
        host_.monitor().rescan();
        host_.refreshDrives();
        if (host_.settings().notifyOnMount()) {
            // Read anew, since the mount has changed mounter, state and flags. A drive that has
            // vanished meanwhile gets no notification.
            if (std::optional<Drive> mounted = host_.driveForBSDName(bsdName))
                postNotification(s_.notices,
                                 mounted->info.volumeName.isEmpty() ? untitled() : mounted->info.volumeName,
                                 mountResultText(*mounted));
        }
    }
    // Both branches meet here. A way out without finish() would leave the disk busy, and each
    // later flow that tests busy() would refuse it.
    host_.work().finish(bsdName);
    host_.refreshDrives();
}

QString DriveActions::traceNote(const QString &bsdName)
{
    // The value packs a build stamp and a step; 0 is taken as no trace published at all, and gets
    // the sentence about an older copy.
    const uint64_t value = s_.notify.read(notifyName(NotifyKind::trace, bsdName.toStdString()));
    if (value == 0)
        return DriveActionsText::tr("(The file system extension that answered is an older copy: quit every copy of the app, log out "
                    "if needed, and try again.)");
    const uint32_t stamp = traceStamp(value);
    QString text = QStringLiteral("(extension ") + QString::number(stamp);
    // The application's stamp is added just when the two differ. With stamp 20 and step 3, an
    // application of stamp 20 gives "(extension 20, step 3)", and one of stamp 21 gives
    // "(extension 20 ≠ app 21, step 3)".
    if (stamp != kAppBuildStamp)
        text += QStringLiteral(" \u2260 app ") + QString::number(kAppBuildStamp);
    text += QStringLiteral(", step ") + QString::number(traceStep(value)) + QStringLiteral(")");
    return text;
}

// Unlocks through the helper, hands the key to the file system host through the session key store,
// then mounts. It returns a sentence for the prompt to show. None means success, but also that the
// name was invalid or the disk busy and nothing was done.
QCoro::Task<std::optional<QString>> DriveActions::unlockAndMount(Drive drive, std::optional<QString> secret,
                                                                 bool isRecoveryKey)
{
    const QString bsdName = drive.info.bsdName;
    if (!isValidBSDName(bsdName) || host_.work().busy(bsdName))
        co_return std::nullopt;
    // Tested before start(), so this way out has no activity to end.
    if (host_.extensionState() != ExtensionState::enabled)
        co_return extensionNotEnabledText();
    host_.work().clearProblem(bsdName);
    host_.work().start(bsdName, DriveActivity::mounting);
    host_.refreshDrives();

    const std::string account = bsdName.toStdString();
    /* From here on, every way out deletes the session key. */
    SessionKeyGuard keyGuard{s_.sessionKeys, account};
    // Ends the activity on every way out from here on. The guard above deletes the key but does
    // not do this, so each co_return below needs its own call.
    auto finish = [&]() {
        host_.work().finish(bsdName);
        host_.refreshDrives();
    };

    UnlockResult unlocked = co_await unlockBitLocker(s_.helper, bsdName, std::move(secret), isRecoveryKey);
    if (unlocked.error) {
        finish();
        co_return unlocked.error;
    }
    const int stored = storeBitLockerSessionKey(s_.sessionKeys, unlocked.key.data(), unlocked.key.size(), account);
    // Emptied whether storing worked or not, as nothing below needs this copy.
    unlocked.key.clear();
    if (stored != 0) {
        finish();
        co_return DriveActionsText::tr("The key could not be passed to the file system extension (Keychain error %1).")
            .arg(QString::number(stored));
    }

    host_.settings().pushDriveSetsToGate();
    // Set to 0 before the mount, so that a failure code read afterwards belongs to this attempt
    // and not to an earlier one.
    s_.notify.post(notifyName(NotifyKind::loadfail, account), 0);
    // remove() tells whether the name was in the set and takes it out in the same step, so a
    // remembered force serves one attempt.
    const bool force = host_.forceAfterUnlock().remove(bsdName);
    postForceRequest(s_.container, account, force);

    std::optional<QString> detail = co_await mountDevice(bsdName);
    postForceRequest(s_.container, account, false);
    host_.monitor().rescan();
    host_.refreshDrives();

    std::optional<Drive> mounted = host_.driveForBSDName(bsdName);
    // The command's success is not enough: the volume must also show up as mounted by our host. If
    // the command reports success but the system's driver holds the volume, or the drive is gone,
    // the flow goes on to the failure sentences.
    if (!detail && mounted && mounted->mounter == Mounter::corvane) {
        host_.autoHandled().insert(bsdName);
        if (host_.settings().notifyOnMount()) {
            const bool writable = !mounted->mountedReadOnly && mounted->state != VolumeState::writeError;
            postNotification(s_.notices, mounted->info.volumeName.isEmpty() ? untitled() : mounted->info.volumeName,
                             writable ? DriveActionsText::tr("Unlocked: ready to read and write.")
                                      : DriveActionsText::tr("Unlocked, read-only."));
        }
        // Done by hand before finish() ends the busy state and refreshes the views; the guard's
        // deletion at the return then comes second.
        deleteBitLockerSessionKey(s_.sessionKeys, account);
        finish();
        co_return std::nullopt;
    }

    const uint64_t loadfail = s_.notify.read(notifyName(NotifyKind::loadfail, account));
    const QString code = QString::number(loadFailCode(loadfail));
    /* where the host said why the volume inside did not load, its words follow */
    const QString reason = hostLoadReason(detail);
    const QString because = reason.isEmpty() ? QString() : QStringLiteral(" ") + reason;
    QString sentence;
    // The published code chooses the sentence. Without a known code, the command's own words are
    // shown with the trace note. Where the command gave none, or reported success without a mount
    // of ours, the general sentence remains.
    switch (loadFailKind(loadfail)) {
    case kLoadFailNoSessionKey:
        sentence = DriveActionsText::tr("The password is right, but the file system extension did not receive the key. Unplug the drive, "
                        "plug it back in and unlock it again. (step 1)");
        break;
    case kLoadFailKeyRefused:
        sentence =
            DriveActionsText::tr("The password is right, but the encrypted volume could not be opened (BitLocker layer, code %1).")
                .arg(code) +
            because;
        break;
    case kLoadFailMountFailed:
        sentence = DriveActionsText::tr("The drive was unlocked, but the NTFS volume inside could not be mounted (code %1).")
                       .arg(code) +
                   because;
        break;
    default:
        if (detail && !detail->trimmed().isEmpty())
            sentence = detail->trimmed() + QLatin1Char(' ') + traceNote(bsdName);
        else
            sentence = DriveActionsText::tr("The drive was unlocked but could not be mounted.");
        break;
    }
    deleteBitLockerSessionKey(s_.sessionKeys, account);
    finish();
    co_return sentence;
}

/* ---- unmount and eject ------------------------------------------------------------- */

std::optional<QString> DriveActions::inUseMessage(const QStringList &names, const std::optional<QString> &fallback)
{
    // Without holders the fallback comes back as it is, and may itself be none.
    if (names.isEmpty())
        return fallback;
    // Names the first four holders at most: with six, the last two are left out.
    return DriveActionsText::tr("The drive is in use by: %1. Close its files there (or quit that app), then try again.")
        .arg(names.mid(0, 4).join(QStringLiteral(", ")));
}

QCoro::Task<QStringList> DriveActions::volumeHolders(std::optional<QString> mountPath)
{
    QStringList names;
    if (!mountPath || mountPath->isEmpty())
        co_return names;
    // "-F c" makes lsof print one field a line, each led by its letter, and "--" ends the options,
    // so a mount path that starts with a dash is still read as a path.
    const QStringList arguments = {QStringLiteral("-F"), QStringLiteral("c"), QStringLiteral("--"), *mountPath};
    CommandResult r = co_await s_.runner.run(lsof, arguments);
    const QStringList &ignored = notHolders();
    // From the lines "p812", "cbash", "p900", "cbash" the result is the single name "bash":
    // process lines are skipped, the letter is cut off and repeats are dropped. The exit status is
    // not looked at; a failed run just yields whatever names it printed.
    for (const QString &line : r.output.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        if (!line.startsWith(QLatin1Char('c')))
            continue;
        const QString name = line.mid(1);
        if (name.isEmpty() || names.contains(name) || ignored.contains(name))
            continue;
        names << name;
    }
    co_return names;
}

QCoro::Task<> DriveActions::releasePulled(DiskInfo info)
{
    // Acts on a mount of our FUSE type alone; a system mount of a pulled disk is left as it is.
    if (!info.mountPath || info.mountType != QLatin1String("fuse.corvane"))
        co_return;
    // Copied before the record is moved into the command, since info.mountPath can't be relied on
    // after that.
    const std::optional<QString> mountPath = info.mountPath;
    CommandResult r = co_await s_.commands.release(std::move(info));
    if (r.status == 0)
        removeLeftoverMountPoint(mountPath);
}

void DriveActions::removeLeftoverMountPoint(const std::optional<QString> &mountPath, const QString &folder)
{
    // The slash belongs to the prefix: with the folder "/media/ntfs", "/media/ntfs/Data" passes,
    // while "/media/ntfs2/Data" and the folder itself do not. An empty folder is refused because
    // its prefix would be "/", which fits every absolute path.
    if (!mountPath || folder.isEmpty() || !mountPath->startsWith(folder + QLatin1Char('/')))
        return;
    // The prefix test compares text, so a path such as "/media/ntfs/../x" would pass it and yet
    // lead out of the folder.
    if (mountPath->contains(QLatin1String("/../")) || mountPath->endsWith(QLatin1String("/..")))
        return;
    // This one file would keep the folder from being empty, and rmdir() removes empty folders
    // alone. A folder with anything else in it stays, and so does one that still has a volume
    // mounted on it.
    QFile::remove(*mountPath + QStringLiteral("/.DS_Store"));
    QDir().rmdir(*mountPath);
}

void DriveActions::removeLeftoverMountPoint(const std::optional<QString> &mountPath) const
{
    // A set mountFolder takes precedence over the usual folder.
    removeLeftoverMountPoint(mountPath, mountFolder.isEmpty() ? ntfsMountFolder() : mountFolder);
}

// Tries the unmount command first and the disk actions second; none means that one of them
// succeeded. The processes holding the volume are looked up after both have refused, because
// naming them helps the user more than either error text.
QCoro::Task<std::optional<QString>> DriveActions::unmountVolume(QString bsdName, std::optional<QString> mountPath)
{
    // The caller's mount path replaces the one in the record, which may have changed or gone since
    // the caller read it.
    DiskInfo info = diskInfoOf(bsdName);
    if (mountPath)
        info.mountPath = mountPath;
    CommandResult r = co_await s_.commands.unmount(info);
    if (r.status == 0)
        co_return std::nullopt;
    std::optional<QString> sentence = co_await host_.diskActions().unmount(bsdName, false);
    if (!sentence)
        co_return std::nullopt;
    const QStringList holders = co_await volumeHolders(mountPath);
    // The second attempt's sentence comes before the first command's detail, and both give way to
    // the list of holders when there is one.
    const QString fallback = !sentence->isEmpty() ? *sentence : trimmed(r.detail());
    co_return inUseMessage(holders, fallback);
}

QCoro::Task<> DriveActions::unmount(Drive drive)
{
    const QString bsdName = drive.info.bsdName;
    if (!isValidBSDName(bsdName) || host_.work().busy(bsdName))
        co_return;
    host_.work().clearProblem(bsdName);
    host_.work().start(bsdName, DriveActivity::unmounting);
    host_.refreshDrives();
    std::optional<QString> failure = co_await unmountVolume(bsdName, drive.info.mountPath);
    if (failure) {
        host_.work().fail(bsdName, *failure);
    } else {
        // Marks the volume as dealt with, so that the takeover does not mount again what the user
        // has just unmounted.
        host_.autoHandled().insert(bsdName);
        if (drive.mounter == Mounter::corvane)
            removeLeftoverMountPoint(drive.info.mountPath);
    }
    // Done after a failure as well: the attempt may have changed the record.
    host_.monitor().rescan();
    host_.work().finish(bsdName);
    host_.refreshDrives();
}

QCoro::Task<> DriveActions::eject(DiskInfo info)
{
    const QString bsdName = info.bsdName;
    const QString whole = info.wholeBSDName;
    if (!isValidBSDName(bsdName) || !isValidBSDName(whole) || host_.work().busy(bsdName))
        co_return;
    host_.work().clearProblem(bsdName);
    // Copied before anything is unmounted: the loops below need each volume's mounter and mount
    // path as they were, and a later refresh would show them unmounted.
    QList<Drive> siblings;
    for (const Drive &d : host_.drives())
        if (d.info.wholeBSDName == whole)
            siblings << d;
    host_.work().start(bsdName, DriveActivity::ejecting);
    host_.refreshDrives();
    // Entered before the first unmount and released at the end on success and failure alike, so
    // the removal counts as expected for the whole time the disk may vanish.
    host_.expectedRemovals().insert(whole);

    /* Every mounted volume of the disk is unmounted first; a volume we
     * served then writes its last changes and publishes its final state,
     * which the eject waits for (bounded) before the disk is powered off. */
    CommandResult r;
    // Stops at the first refusal. The power-off is then skipped, since r.status is not 0, and the
    // disk actions get their turn below.
    for (const Drive &d : siblings) {
        if (d.mounter == Mounter::none || !d.info.mountPath)
            continue;
        r = co_await s_.commands.unmount(d.info);
        if (r.status != 0)
            break;
    }
    bool clean = true;
    // A coroutine that captures by reference: it must be awaited while this frame is alive, as
    // both calls do. It also marks each sibling as handled, served by us or not.
    auto settle = [&]() -> QCoro::Task<> {
        for (const Drive &d : siblings) {
            host_.autoHandled().insert(d.info.bsdName);
            if (d.mounter != Mounter::corvane)
                continue;
            removeLeftoverMountPoint(d.info.mountPath);
            const std::string name = notifyName(NotifyKind::state, d.info.bsdName.toStdString());
            uint64_t state = s_.notify.read(name);
            // The limit applies to each volume, not to the disk: with three volumes of ours the
            // wait can last up to three times kFinalStateWait. In between, the state is read every
            // 100 ms.
            const QDateTime until = s_.clock.now().addMSecs(kFinalStateWait.count());
            while (!isFinalState(state) && s_.clock.now() < until) {
                co_await s_.clock.sleep(100ms);
                state = s_.notify.read(name);
            }
            /* A volume that never said it closed cleanly is not called safe. */
            if (!isFinalState(state) || state == uint64_t(VolumeState::writeError))
                clean = false;
        }
    };
    bool ok = false;
    bool settled = false;
    if (r.status == 0) {
        // Before the power-off, because a volume of ours may still be writing its last changes
        // after its unmount command has returned.
        co_await settle();
        settled = true;
        DiskInfo wholeInfo = host_.monitor().allDisks().value(whole);
        wholeInfo.bsdName = whole;
        r = co_await s_.commands.powerOff(wholeInfo, info.isEjectable);
        ok = r.status == 0;
    }
    // The second way, taken when an unmount or the power-off was refused; its success counts as a
    // full eject.
    if (!ok) {
        std::optional<QString> sentence = co_await host_.diskActions().eject(whole);
        ok = !sentence;
    }
    if (ok) {
        // Runs here just when the first way did not get that far, so the waiting is not done
        // twice.
        if (!settled)
            co_await settle();
        EjectedDrive record;
        record.id = QUuid::createUuid();
        record.name = info.volumeName.isEmpty() ? untitled() : info.volumeName;
        record.deviceName = info.deviceName;
        record.clean = clean;
        record.date = s_.clock.now();
        host_.appendEjected(record);
        if (host_.settings().notifyOnEject())
            postNotification(s_.notices, record.name,
                             clean ? DriveActionsText::tr("Safe to unplug.")
                                   : DriveActionsText::tr("Ejected, but a write had failed. Check the drive on Windows."));
        host_.monitor().rescan();
    } else {
        // Holders of all the disk's volumes go into one list without repeats, as one process may
        // have files open on several of them.
        QStringList holders;
        for (const Drive &d : siblings)
            for (const QString &name : co_await volumeHolders(d.info.mountPath))
                if (!holders.contains(name))
                    holders << name;
        const QString fallback = trimmed(r.detail());
        host_.work().fail(bsdName, inUseMessage(holders, fallback).value_or(QString()));
        host_.monitor().rescan();
    }
    host_.releaseExpectedRemoval(whole);
    host_.work().finish(bsdName);
    host_.refreshDrives();
}

bool DriveActions::wasPulled(const DiskInfo &info)
{
    // Keyed by volumeKey() and not by the disk name, because a drive plugged in again may come
    // back as "disk5s1" where it was "disk4s1".
    return host_.isPulled(volumeKey(info));
}

void DriveActions::forgetPulled(const DiskInfo &info)
{
    host_.removePulled(volumeKey(info));
}

/* ---- check and write access --------------------------------------------------------- */

QCoro::Task<> DriveActions::repair(DiskInfo info)
{
    const QString bsdName = info.bsdName;
    if (!isValidBSDName(bsdName))
        co_return;
    const QString name = shownName(info);
    // Here checkAndRepair() does the unmounting and remounting itself, so none of the steps below
    // are needed for these volumes.
    if (!isNTFSVolume(info)) {
        /* another file system: the system's own checker for its type */
        std::optional<QString> failure = co_await host_.diskActions().checkAndRepair(bsdName);
        if (!failure)
            forgetPulled(info);
        const QString text =
            failure ? DriveActionsText::tr("The check did not complete: %1").arg(*failure)
                    : DriveActionsText::tr("Checked: the volume is in order.");
        host_.postDriveNote(name, text, !failure, QStringLiteral("\u201c") + name + QStringLiteral("\u201d"));
        co_return;
    }
    const QString title = QStringLiteral("\u201c") + name + QStringLiteral("\u201d");
    auto failedText = [](const QString &detail) {
        return DriveActionsText::tr("The check did not complete: %1 Check the drive on Windows.").arg(trimmed(detail));
    };
    /* The repair opens the device to write: nothing may have it mounted
     * meanwhile. The takeover leaves it alone until it is mounted again. */
    const std::optional<Drive> before = host_.driveForBSDName(bsdName);
    // Either record may know of the mount: the caller's may be older than the drive list, and a
    // disk missing from that list has just the caller's.
    const bool wasMounted = info.mountPath.has_value() || (before && before->info.mountPath);
    if (wasMounted) {
        host_.autoHandled().insert(bsdName);
        // Reading before is valid here: if info has no path, wasMounted can be true just because
        // before exists and has one.
        const std::optional<QString> mountPath = info.mountPath ? info.mountPath : before->info.mountPath;
        if (std::optional<QString> refused = co_await unmountVolume(bsdName, mountPath)) {
            // The volume is still mounted after a refusal, so there is nothing to mount again.
            host_.postDriveNote(name, failedText(*refused), false, title);
            co_return;
        }
        if (before && before->mounter == Mounter::corvane)
            removeLeftoverMountPoint(mountPath);
        host_.monitor().rescan();
        host_.refreshDrives();
    }

    /* The helper's check with repair, on the raw device; its progress is
     * read from the file it keeps in the user's runtime folder. */
    QString folder = runtimeFolder;
    // The set folder first, then XDG_RUNTIME_DIR, then the usual place, such as "/run/user/1000"
    // for user id 1000.
    if (folder.isEmpty())
        folder = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (folder.isEmpty())
        folder = QStringLiteral("/run/user/") + QString::number(getuid());
    // A fresh UUID in the name keeps two checks running at once from reading each other's
    // progress.
    const QString progressFile = folder + QStringLiteral("/corvane-progress-") +
                                 QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    QTimer poll;
    poll.setInterval(350);
    // Below the range of real values, so that a first reading of 0 differs from it and is
    // reported.
    double shown = -1;
    // The slot holds a reference to shown, which lives in this coroutine's frame along with the
    // timer. The timer is stopped once the helper has answered, and goes out of scope with the
    // frame.
    connect(&poll, &QTimer::timeout, this, [this, &shown, progressFile, bsdName] {
        QFile f(progressFile);
        if (!f.open(QIODevice::ReadOnly))
            return;
        bool ok = false;
        const double value = QString::fromUtf8(f.readAll()).trimmed().toDouble(&ok);
        // An empty or half-written file does not parse as a number and is passed over until the
        // next tick. A reading of 0.42 seen twice in a row is sent once.
        if (ok && std::isfinite(value) && value != shown) {
            shown = std::clamp(value, 0.0, 1.0);
            emit repairProgress(bsdName, shown);
        }
    });
    poll.start();
    const QStringList arguments = {QStringLiteral("--progress"), progressFile, QStringLiteral("/dev/r") + bsdName,
                                   QStringLiteral("repair")};
    CommandResult r = co_await s_.helper.send(arguments);
    poll.stop();
    QFile::remove(progressFile);
    QFile::remove(progressFile + QStringLiteral(".tmp"));
    QString text;
    bool ok = r.status == 0;
    if (ok) {
        // The mark for a pulled drive goes just after a check that succeeded; a failed one leaves
        // it for the next attempt.
        forgetPulled(info);
        text = DriveActionsText::tr("Checked: the volume is in order.");
    } else {
        text = failedText(r.detail());
    }
    /* mounted again as it was: by our host, or by the system */
    if (wasMounted && before && before->mounter == Mounter::corvane) {
        co_await mount(bsdName, false);
    } else if (wasMounted) {
        co_await host_.diskActions().mount(bsdName, false);
        host_.monitor().rescan();
        host_.refreshDrives();
    }
    host_.postDriveNote(name, text, ok, title);
}

QCoro::Task<> DriveActions::grantWriteAccess(Drive drive)
{
    // A set userName comes first, then the login name of the running user. If neither gives a
    // name, the pattern below refuses the empty text and the flow ends.
    QString user = userName;
    if (user.isEmpty()) {
        if (const passwd *pw = getpwuid(getuid()))
            user = QString::fromLocal8Bit(pw->pw_name);
    }
    const QString bsdName = drive.info.bsdName;
    if (!isValidBSDName(bsdName))
        co_return;
    // Colons and spaces are refused: chown reads "user:group" as a change of group too, and this
    // command runs as administrator.
    static const QRegularExpression userRe(QStringLiteral("^[A-Za-z0-9._-]+$"));
    if (!userRe.match(user).hasMatch())
        co_return;
    static const QRegularExpression deviceRe(QStringLiteral("^/dev/[A-Za-z0-9_-]+(/[A-Za-z0-9_.-]+)*$"));
    // The pattern allows dots in the later parts of the path, so "/dev/mapper/.." would fit it;
    // the second test refuses that. "/dev/sda1" and "/dev/mapper/data" pass both.
    if (!deviceRe.match(drive.info.devicePath).hasMatch() || drive.info.devicePath.contains(QLatin1String("/..")))
        co_return;
    if (drive.info.isInternal) {
        /* The system's own disks are never handed to a user. */
        host_.work().fail(bsdName, DriveActionsText::tr("Write access is given only to external drives."));
        host_.refreshDrives();
        co_return;
    }
    const QString name = drive.info.volumeName.isEmpty() ? untitled() : drive.info.volumeName;
    const QString prompt = DriveActionsText::tr("%1 needs permission to open “%2” for writing.").arg(appName(), name);
    const QStringList command = {chown, user, drive.info.devicePath};
    CommandResult r = co_await s_.runner.runAsAdministrator(command, prompt);
    if (r.status == 0) {
        host_.work().clearProblem(bsdName);
        // Mounted again, because the change of owner does not alter how the volume is mounted now;
        // mount() unmounts it first where needed.
        co_await mount(bsdName, false);
        co_return;
    }
    const QString detail = trimmed(r.detail());
    // Cancelling the password prompt is the user's choice and not a failure: no new problem is
    // set, and one shown earlier stays, since it has not been cleared on this path.
    if (detail.toLower().contains(QLatin1String("user canceled")))
        co_return;
    host_.work().fail(bsdName, detail);
    host_.refreshDrives();
}

/* Compiled here, not with the other meta-object code: tool_drives.h has
 * a Mounter of its own. */
#include "moc_drive_actions.cpp"
