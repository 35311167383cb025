/*
 * The drive actions on twins and the fake clock: mount, unlock and mount,
 * unmount, eject, check and write access, with the bookkeeping they keep
 * (activities, problems, the hold on system mounts, the force request, the
 * session key) and the texts they show.
 */
#include "app_test_support.h"
#include "bitlocker_unlock.h"
#include "drive_actions.h"
#include "extension_probe.h"
#include "force_request.h"
#include "notifications.h"
#include "session_key.h"
#include "texts.h"
#include "fake_clock.h"
#include "fake_user_presence.h"
#include "memory_disk_control.h"
#include "memory_disk_source.h"
#include "memory_helper_channel.h"
#include "memory_helper_service.h"
#include "memory_login_item.h"
#include "memory_notifier.h"
#include "memory_process_runner.h"
#include "memory_secret_store.h"
#include "memory_settings_store.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>
#include <QCoro/QCoroSignal>

using namespace std::chrono_literals;

namespace {

// Runs the drive actions against in-memory twins and checks commands, bookkeeping and texts. In
// the tests built on Rig, a test fills the host's drive list, scripts answers for the system
// commands, the helper channel or the process runner, awaits an action and reads what the twins
// recorded. Hooks on the commands look at state in the middle of an action, and gates hold a
// command open so that two actions overlap. The display language is shared by the whole process,
// so English sets it on entry and on exit, and a test that wants another language switches after
// its Rig exists.
struct English {
    English() { setCurrentLanguage(kLanguageEnglish); }
    ~English() { setCurrentLanguage(kLanguageEnglish); }
};

/* Lets a twin command wait until the test opens it. */
class Gate : public QObject {
    Q_OBJECT
public:
    // Remembers that the gate was opened, since a signal emitted before anyone waits is lost. A
    // command that arrives after release() sees the flag and does not suspend. A test may set it
    // back to false to use the gate again.
    bool open = false;
    void release()
    {
        // The flag goes up before the signal, so code resumed by the signal already finds the gate
        // open.
        open = true;
        emit released();
    }
signals:
    void released();
};

/* The system's commands, answered as the test says. */
class TwinCommands : public VolumeCommands {
public:
    // Holds the text of each command in the order it was asked for. An entry is made before the
    // hook and the gate, so a command that still waits is already listed.
    QStringList calls;
    QHash<QString, CommandResult> answers;   /* by call text; absent: success */
    // There is one hook, so assigning a new one replaces what mountsAs() installed. A test that
    // wants both keeps the old function and calls it from its own.
    std::function<void(const QString &call)> onCall;
    QHash<QString, Gate *> gates;            /* a call waits for its gate */

    // The steps run in a fixed order: record the call, run the hook, wait at the gate, look up the
    // answer. The hook therefore sees the state just before the command's outcome, and an answer
    // changed during the wait still counts. The text is taken by value because the coroutine may
    // suspend, and a reference to the caller's temporary string would dangle by then.
    QCoro::Task<CommandResult> answer(QString call)
    {
        calls << call;
        if (onCall)
            onCall(call);
        // Without the test of the open flag, a call made after release() would wait for a signal
        // that has already gone by.
        if (Gate *g = gates.value(call); g && !g->open)
            co_await qCoro(g, &Gate::released);
        co_return answers.value(call);
    }
    // The recorded text, such as "mount disk4s1", is also the key into answers and gates, so a
    // test must spell it in exactly this form.
    QCoro::Task<CommandResult> mount(DiskInfo volume) override { return answer(QStringLiteral("mount ") + volume.bsdName); }
    QCoro::Task<CommandResult> unmount(DiskInfo volume) override
    {
        return answer(QStringLiteral("unmount ") + volume.bsdName);
    }
    QCoro::Task<CommandResult> powerOff(DiskInfo wholeDisk, bool ejectable) override
    {
        // The ejectable flag shows up in the text: disk6 gives "powerOff disk6" when it is set and
        // "powerOff disk6 (unmountDisk)" when it is not.
        return answer(QStringLiteral("powerOff ") + wholeDisk.bsdName + (ejectable ? QString() : QStringLiteral(" (unmountDisk)")));
    }
    QCoro::Task<CommandResult> release(DiskInfo volume) override
    {
        return answer(QStringLiteral("release ") + volume.bsdName);
    }
};

/* The drive model as the actions see it. */
class TwinHost : public DriveActionsHost {
public:
    // Members are constructed in the order of declaration. The source and the control come before
    // the monitor and the disk actions built from them, just as the settings store, login item and
    // container come before appSettings. Moving one below its user would hand over an object that
    // does not exist yet.
    MemoryDiskSource source;
    MemoryDiskControl control;
    DiskMonitor monitorTwin{source};
    DiskActions actionsTwin{source, control};
    MemorySettingsStore defaults;
    MemoryLoginItem login;
    memory_app_group_container container;
    AppSettings appSettings{defaults, login, container};

    // The tests and the command hooks edit this list directly; it stands for what the app
    // currently knows about the drives.
    QList<Drive> list;
    ExtensionState extension = ExtensionState::enabled;
    DriveWork driveWork;
    // The actions get these sets by reference and write into them, so a test can both prepare an
    // entry beforehand and read the result afterwards.
    QSet<QString> handled, removals, forced;
    std::optional<Drive> prompt;
    int promptSets = 0;
    // Pulled volumes by the key that volumeKey() gives, with the name as value. An entry that is
    // still there after an action means the volume still counts as pulled.
    QMap<QString, QString> pulled;
    QList<EjectedDrive> ejected;
    QStringList released;
    struct Note {
        QString name, text;
        bool ok;
        QString title;
    };
    QList<Note> notes;
    int refreshes = 0;
    std::function<void()> onRefresh;

    // Returns a copy, so an action that holds a drive does not notice later edits of the list. It
    // has to ask again after a command to see the new mounter or state.
    std::optional<Drive> driveForBSDName(const QString &bsdName) override
    {
        for (const Drive &d : list)
            if (d.info.bsdName == bsdName)
                return d;
        return std::nullopt;
    }
    QList<Drive> drives() override { return list; }
    void refreshDrives() override
    {
        ++refreshes;
        if (onRefresh)
            onRefresh();
    }
    ExtensionState extensionState() override { return extension; }
    DriveWork &work() override { return driveWork; }
    QSet<QString> &autoHandled() override { return handled; }
    QSet<QString> &expectedRemovals() override { return removals; }
    QSet<QString> &forceAfterUnlock() override { return forced; }
    void setBitLockerPrompt(std::optional<Drive> drive) override
    {
        prompt = drive;
        ++promptSets;
    }
    bool isPulled(const QString &key) override { return pulled.contains(key); }
    void removePulled(const QString &key) override { pulled.remove(key); }
    void appendEjected(const EjectedDrive &record) override { ejected << record; }
    // Records the disk name and leaves the removals set as it is, so a test can check the entry
    // and its release separately.
    void releaseExpectedRemoval(const QString &whole) override { released << whole; }
    void postDriveNote(const QString &name, const QString &text, bool ok, const QString &title) override
    {
        notes << Note{name, text, ok, title};
    }
    AppSettings &settings() override { return appSettings; }
    DiskMonitor &monitor() override { return monitorTwin; }
    DiskActions &diskActions() override { return actionsTwin; }

    // Unlike driveForBSDName(), gives a pointer into the list so that a hook can change the drive
    // in place. The pointer holds until the list itself is changed, so look the drive up anew each
    // time.
    Drive *find(const QString &bsd)
    {
        for (Drive &d : list)
            if (d.info.bsdName == bsd)
                return &d;
        return nullptr;
    }
};

// Builds an external NTFS volume whose other names follow from the disk name. With the default
// mounter it has no mount path; with another one it looks mounted under /home/u/NTFS, the same
// folder that Rig gives the actions.
Drive makeDrive(const QString &bsd, const QString &name = QStringLiteral("Travel"), Mounter mounter = Mounter::none)
{
    Drive d;
    d.info.bsdName = bsd;
    // The search for the "s" starts at index 4 to pass over the one in "disk". For "disk4s1" it is
    // found at index 5, which leaves "disk4"; "disk1124" has none there and is taken whole.
    d.info.wholeBSDName = bsd.left(bsd.indexOf(QLatin1Char('s'), 4) > 0 ? bsd.indexOf(QLatin1Char('s'), 4) : bsd.size());
    d.info.volumeName = name;
    d.info.volumeUUID = QStringLiteral("UUID-") + bsd;
    // The last character becomes the partition number, so disk6s1 is /dev/sdx1 and disk6s2 is
    // /dev/sdx2. Two drives whose names end alike get the same device path.
    d.info.devicePath = QStringLiteral("/dev/sdx") + bsd.right(1);
    d.info.deviceName = d.info.devicePath;
    d.info.isEjectable = true;
    d.info.mediaContent = QStringLiteral("Windows_NTFS");
    d.mounter = mounter;
    if (mounter != Mounter::none) {
        d.info.mountPath = QStringLiteral("/home/u/NTFS/") + name;
        // The mount type tells our mount from the system's: "fuse.corvane" is ours and "ntfs3"
        // belongs to the system. LinuxVolumeCommands is tested with drives of both kinds.
        d.info.mountType = mounter == Mounter::corvane ? QStringLiteral("fuse.corvane") : QStringLiteral("ntfs3");
        d.info.volumeKind = mounter == Mounter::corvane ? QStringLiteral("corvane") : QStringLiteral("ntfs");
    }
    return d;
}

/* Everything the actions run on, twins all. */
struct Rig {
    // Comes first among the members, so English is set before anything else is built and is set
    // again after everything else is gone. It also means that creating a Rig undoes an earlier
    // choice of language.
    English en;
    TwinHost host;
    TwinCommands commands;
    MemoryHelperChannel channel;
    MemoryHelperService service;
    MemorySettingsStore helperDefaults;
    FakeClock clock;
    // Built from the channel, service, settings and clock above it, so it has to stay below them.
    // The same holds for the runner, the notify channel and the actions further down.
    HelperClient helper{channel, service, helperDefaults, clock, QStringLiteral("/usr/lib/corvane/CorvanePro")};
    MemoryProcessRunner processes;
    CommandRunner runner{processes};
    memory_keychain keys;
    memory_notify_center center;
    NotifyChannel notify{center};
    MemoryNotifier notifier;
    DriveActions actions{host,
                         DriveActions::Services{helper, runner, commands, keys, notify, host.container, clock, &notifier}};

    Rig()
    {
        // The helper has to count as enabled, because otherwise the client sends no request and
        // the scripted channel is not reached. Tests of the refusal set another value.
        service.current = kHelperEnabled;
        actions.mountFolder = QStringLiteral("/home/u/NTFS");
    }

    // A force request is a file in the shared container named after the volume. Its presence is
    // all that is looked at, so this tells whether a request stands at the moment of the call,
    // also from inside a hook.
    bool forceRequested(const QString &bsd)
    {
        return host.container.files.count(forceRequestFileName(bsd.toStdString())) != 0;
    }
    // Publishes a value the way the file system extension would, under the name made of the kind
    // and the volume.
    void post(NotifyKind kind, const QString &bsd, uint64_t value)
    {
        notify.post(notifyName(kind, bsd.toStdString()), value);
    }
    /* The twin mount makes the drive ours, with the state it publishes. */
    void mountsAs(const QString &bsd, bool readOnly = false, uint64_t repairs = 0)
    {
        // The captures are copies apart from the Rig itself, so the hook may outlive the caller's
        // arguments but not the Rig. It changes the listed drive and leaves the command's result
        // to the answers table.
        commands.onCall = [this, bsd, readOnly, repairs](const QString &call) {
            // The hook is called for every command. Without this test the unmount of a volume
            // would also turn it into one that we serve.
            if (call != QStringLiteral("mount ") + bsd)
                return;
            if (Drive *d = host.find(bsd)) {
                d->mounter = Mounter::corvane;
                d->mountedReadOnly = readOnly;
                // A read-only mount is shown as a dirty volume, which gives the drive a state from
                // which its own reason text is worked out.
                d->state = readOnly ? VolumeState::readOnlyDirty : VolumeState::readWrite;
                d->repairs = repairs;
                d->info.mountPath = QStringLiteral("/home/u/NTFS/") + d->info.volumeName;
                d->info.mountType = QStringLiteral("fuse.corvane");
            }
        };
    }
};

// The volume name shared by the BitLocker tests, from which their command texts and notification
// names are built.
const QString kLocked = QStringLiteral("disk4s1");

} // namespace

/* ---- mount ----------------------------------------------------------------------- */

TEST(DriveActionsMount, IgnoresBadNamesAndBusyDrives)
{
    // Each name departs from the form "disk4s1" in one way: another prefix, a missing number, a
    // capital letter, a trailing space, a path before or after it, or nothing at all. The valid
    // drive is in the list, so a lookup that trimmed the name or ignored case would find it and
    // mount it.
    for (const char *name : {"sdb1", "disk", "disk4s", "Disk4s1", "disk4s1 ", "/dev/disk4s1", "disk4s1/..", ""}) {
        Rig rig;
        rig.host.list << makeDrive(QStringLiteral("disk4s1"));
        await(rig.actions.mount(QString::fromLatin1(name), false));
        EXPECT_TRUE(rig.commands.calls.isEmpty()) << name;
        // No refresh either: the name has to be turned down before the drive list is touched.
        EXPECT_EQ(0, rig.host.refreshes) << name;
    }
    Rig rig;
    rig.host.list << makeDrive(QStringLiteral("disk4s1"));
    // The drive is already being ejected. The mount must neither run nor overwrite that activity,
    // since the eject that entered it still relies on it.
    rig.host.driveWork.start(QStringLiteral("disk4s1"), DriveActivity::ejecting);
    await(rig.actions.mount(QStringLiteral("disk4s1"), true));
    EXPECT_TRUE(rig.commands.calls.isEmpty());
    EXPECT_EQ(std::optional(DriveActivity::ejecting), rig.host.driveWork.activity(QStringLiteral("disk4s1")));
}

TEST(DriveActionsMount, ALockedBitLockerVolumeOpensTheUnlockSheet)
{
    Rig rig;
    Drive d = makeDrive(kLocked);
    // With this value and no mounter, the mount takes the volume for a locked one and asks for the
    // password instead of running a command.
    d.bitLocker = bitLockerNotifyValue(3);
    rig.host.list << d;
    // An old problem is put in place so that its removal can be seen when the sheet opens.
    rig.host.driveWork.fail(kLocked, QStringLiteral("old"));
    await(rig.actions.mount(kLocked, true));
    ASSERT_TRUE(rig.host.prompt);
    EXPECT_EQ(kLocked, rig.host.prompt->info.bsdName);
    EXPECT_FALSE(rig.host.driveWork.hasProblem(kLocked));
    EXPECT_TRUE(rig.commands.calls.isEmpty());
    EXPECT_FALSE(rig.host.driveWork.anyBusy());
}

TEST(DriveActionsMount, PostsForceClearsTheHoldAndWithdrawsForceOnceDone)
{
    // Force and failure are crossed, giving four runs. Withdrawing the request and restoring the
    // hold must happen after a failed mount as well as after a good one.
    for (bool force : {false, true}) {
        for (bool fails : {false, true}) {
            Rig rig;
            const QString bsd = QStringLiteral("disk5s2");
            rig.host.list << makeDrive(bsd);
            rig.host.monitorTwin.holdSystemMounts = true;
            rig.mountsAs(bsd);
            // The starting values are chosen so that a hook that did not run is noticed:
            // heldAtMount stays true and activityAtMount stays empty, and both fail the checks
            // below.
            bool forcedAtMount = false, heldAtMount = true;
            std::optional<DriveActivity> activityAtMount;
            // Keeps the hook of mountsAs() before it is replaced in the next statement. It is
            // called at the end of the new one, so the drive becomes ours after the state has been
            // looked at.
            auto mountHook = rig.commands.onCall;
            rig.commands.onCall = [&](const QString &call) {
                forcedAtMount = rig.forceRequested(bsd);
                heldAtMount = rig.host.monitorTwin.holdSystemMounts;
                if (rig.host.driveWork.busy(bsd))
                    activityAtMount = *rig.host.driveWork.activity(bsd);
                // In a failing run the drive stays unmounted, as it would after a real refusal.
                if (!fails)
                    mountHook(call);
            };
            // The spaces and the line break around "no" check that the problem text is trimmed.
            if (fails)
                rig.commands.answers[QStringLiteral("mount ") + bsd] = CommandResult{1, QString(), QStringLiteral("  no\n")};
            await(rig.actions.mount(bsd, force));
            EXPECT_EQ(force, forcedAtMount);
            EXPECT_FALSE(heldAtMount);
            EXPECT_EQ(DriveActivity::mounting, activityAtMount);
            EXPECT_FALSE(rig.forceRequested(bsd)) << "withdrawn after the outcome";
            EXPECT_TRUE(rig.host.monitorTwin.holdSystemMounts) << "restored";
            EXPECT_FALSE(rig.host.driveWork.anyBusy());
            // A volume counts as handled after a mount that worked. A failed one stays out of the
            // set.
            EXPECT_EQ(!fails, rig.host.handled.contains(bsd));
            if (fails) {
                EXPECT_EQ(QStringLiteral("no"), rig.host.driveWork.problemText(bsd));
            }
        }
    }
}

TEST(DriveActionsMount, OverlappingMountsRestoreTheHoldOnlyWhenTheLastEnds)
{
    Rig rig;
    const QString a = QStringLiteral("disk4s1"), b = QStringLiteral("disk5s1");
    rig.host.list << makeDrive(a, QStringLiteral("A")) << makeDrive(b, QStringLiteral("B"));
    rig.host.monitorTwin.holdSystemMounts = true;
    Gate gateA, gateB;
    rig.commands.gates[QStringLiteral("mount ") + a] = &gateA;
    rig.commands.gates[QStringLiteral("mount ") + b] = &gateB;
    // A QCoro task starts at once and runs to its first suspension, so after this line the first
    // mount already waits at its gate. The second one then begins while the first is still open.
    QCoro::Task<> first = rig.actions.mount(a, false);
    QCoro::Task<> second = rig.actions.mount(b, false);
    // Both commands are listed although neither has ended, which proves the overlap that the rest
    // of the test depends on.
    ASSERT_EQ((QStringList{QStringLiteral("mount disk4s1"), QStringLiteral("mount disk5s1")}), rig.commands.calls);
    EXPECT_FALSE(rig.host.monitorTwin.holdSystemMounts);
    gateA.release();
    await(std::move(first));
    // If each mount saved and restored the flag on its own, the first would put back true here
    // while the second still needs the hold off.
    EXPECT_FALSE(rig.host.monitorTwin.holdSystemMounts) << "the second mount still runs";
    gateB.release();
    await(std::move(second));
    // The value from before the first mount has to come back. The second mount found false when it
    // began, so restoring what it saw itself would leave the hold off for good.
    EXPECT_TRUE(rig.host.monitorTwin.holdSystemMounts);

    /* The same in the other order, from a hold that was off. */
    rig.host.monitorTwin.holdSystemMounts = false;
    // The gates stayed open after their release, so they are closed again. Otherwise both mounts
    // would run through without overlapping.
    gateA.open = gateB.open = false;
    first = rig.actions.mount(a, false);
    second = rig.actions.mount(b, false);
    gateB.release();
    await(std::move(second));
    gateA.release();
    await(std::move(first));
    // With the hold off at the start it has to stay off, so the end of the last mount restores the
    // earlier value and does not simply set true.
    EXPECT_FALSE(rig.host.monitorTwin.holdSystemMounts);
}

TEST(DriveActionsMount, FailureTexts)
{
    // The rows give the order of choice. The trimmed error text comes before the output, the
    // output is used when there is no error text, and a fixed sentence stands in when both are
    // blank. A disabled extension goes before all of these, whatever the command said.
    struct Case {
        ExtensionState extension;
        CommandResult result;
        const char *text;
    } cases[] = {
        {ExtensionState::enabled, {1, QStringLiteral("out"), QStringLiteral(" corvanefs: cannot open \n")},
         "corvanefs: cannot open"},
        {ExtensionState::enabled, {1, QStringLiteral(" from output\n"), QString()}, "from output"},
        {ExtensionState::enabled, {1, QStringLiteral(" \n"), QString()}, "The volume could not be mounted."},
        {ExtensionState::disabled, {1, QString(), QStringLiteral("anything")},
         "The Corvane Lumbra file system extension is not enabled in Settings."},
    };
    for (const Case &c : cases) {
        Rig rig;
        rig.host.list << makeDrive(QStringLiteral("disk4s1"));
        rig.host.extension = c.extension;
        rig.commands.answers[QStringLiteral("mount disk4s1")] = c.result;
        await(rig.actions.mount(QStringLiteral("disk4s1"), false));
        EXPECT_EQ(QString::fromUtf8(c.text), rig.host.driveWork.problemText(QStringLiteral("disk4s1")));
        // A failed mount is shown as the drive's problem, not as a notice, and the volume does not
        // count as handled.
        EXPECT_TRUE(rig.notifier.notices.isEmpty());
        EXPECT_FALSE(rig.host.handled.contains(QStringLiteral("disk4s1")));
    }
}

TEST(DriveActionsMount, ResultNotices)
{
    // A repair count of 1 still gives the plain sentence, while 2 gives the one about a drive that
    // had not been ejected. A volume without a name gets a title in the current language.
    struct Case {
        const char *name;
        bool readOnly;
        uint64_t repairs;
        int language;
        const char *title;
        const char *body;
    } cases[] = {
        {"Travel", false, 0, kLanguageEnglish, "Travel", "Ready to read and write."},
        {"Travel", false, 1, kLanguageEnglish, "Travel", "Ready to read and write."},
        {"Travel", false, 2, kLanguageEnglish, "Travel",
         "It had not been ejected last time: checked, repaired, ready to read and write."},
        {"", false, 0, kLanguageFrench, "Sans titre", "Prêt en lecture et écriture."},
        {"", false, 0, kLanguageSpanish, "Sin título", "Listo para leer y escribir."},
    };
    for (const Case &c : cases) {
        Rig rig;
        // This has to follow the creation of the Rig, whose English member has just set the
        // language to English.
        setCurrentLanguage(c.language);
        rig.host.list << makeDrive(QStringLiteral("disk4s1"), QString::fromUtf8(c.name));
        rig.mountsAs(QStringLiteral("disk4s1"), c.readOnly, c.repairs);
        await(rig.actions.mount(QStringLiteral("disk4s1"), false));
        // The size is asserted before the notice is read, because indexing an empty list below
        // would end the whole test program.
        ASSERT_EQ(1, rig.notifier.notices.size()) << c.body;
        EXPECT_EQ(QString::fromUtf8(c.title), rig.notifier.notices[0].title);
        EXPECT_EQ(QString::fromUtf8(c.body), rig.notifier.notices[0].body);
    }
    /* Read-only: the drive's own reason; no notice when switched off. */
    Rig rig;
    rig.host.list << makeDrive(QStringLiteral("disk4s1"));
    rig.mountsAs(QStringLiteral("disk4s1"), true);
    await(rig.actions.mount(QStringLiteral("disk4s1"), false));
    ASSERT_EQ(1, rig.notifier.notices.size());
    // The expected text is taken from the drive itself, so the test follows the wording of the
    // reason. The fixed sentence applies when the drive gives none.
    EXPECT_EQ(rig.host.list[0].readOnlyReasonText().value_or(QStringLiteral("Mounted read-only.")),
              rig.notifier.notices[0].body);
    Rig quiet;
    // The setting silences the notice and nothing else: the mount still runs and the volume still
    // counts as handled, as the last check shows.
    quiet.host.appSettings.setNotifyOnMount(false);
    quiet.host.list << makeDrive(QStringLiteral("disk4s1"));
    quiet.mountsAs(QStringLiteral("disk4s1"));
    await(quiet.actions.mount(QStringLiteral("disk4s1"), false));
    EXPECT_TRUE(quiet.notifier.notices.isEmpty());
    EXPECT_TRUE(quiet.host.handled.contains(QStringLiteral("disk4s1")));
}

TEST(DriveActionsMount, AMountedVolumeIsUnmountedFirst)
{
    /* The system had it: unmounted, then mounted by us. */
    {
        Rig rig;
        rig.host.list << makeDrive(QStringLiteral("disk4s1"), QStringLiteral("Travel"), Mounter::system);
        // The listed drive has to lose its mounter when the unmount runs, because the actions look
        // at the list again to decide how to go on.
        rig.commands.onCall = [&](const QString &call) {
            if (call == QStringLiteral("unmount disk4s1"))
                rig.host.list[0].mounter = Mounter::none;
        };
        await(rig.actions.mount(QStringLiteral("disk4s1"), false));
        EXPECT_EQ((QStringList{QStringLiteral("unmount disk4s1"), QStringLiteral("mount disk4s1")}), rig.commands.calls);
    }
    /* The unmount is refused by both ways: the problem names the holders. */
    {
        Rig rig;
        rig.host.list << makeDrive(QStringLiteral("disk4s1"), QStringLiteral("Travel"), Mounter::system);
        // The volume is also placed in the disk source, so that the monitor's own unmount, the
        // second way, has a disk to be refused on.
        rig.host.source.put(rig.host.list[0].info);
        // The command and the disk action use the same text, "unmount disk4s1", but in separate
        // tables. Both need an entry, or one of the two ways would succeed.
        rig.host.control.refusals[QStringLiteral("unmount disk4s1")] = DiskDissent{DiskStatus::busy, QString()};
        rig.commands.answers[QStringLiteral("unmount disk4s1")] = CommandResult{1, QString(), QStringLiteral("busy")};
        // This is the field output of lsof: a "p" line with the process number, then a "c" line
        // with the command name. "cvim" therefore means the command vim.
        rig.processes.setHandler([](const QString &, const QStringList &) {
            return MemoryProcessRunner::exited(0, "p1\ncvim\n");
        });
        await(rig.actions.mount(QStringLiteral("disk4s1"), false));
        // The mount must not follow a refused unmount, so the list ends after the first command.
        EXPECT_EQ((QStringList{QStringLiteral("unmount disk4s1")}), rig.commands.calls);
        EXPECT_EQ(QStringLiteral("The drive is in use by: vim. Close its files there (or quit that app), then try again."),
                  rig.host.driveWork.problemText(QStringLiteral("disk4s1")));
        EXPECT_FALSE(rig.host.driveWork.anyBusy());
    }
    /* A BitLocker volume we served: after the unmount the sheet opens, and a
     * forced mount waits for the unlock. */
    {
        Rig rig;
        Drive d = makeDrive(kLocked, QStringLiteral("Secret"), Mounter::corvane);
        // The value differs from the 3 of the locked drive used earlier, and the volume is
        // mounted. The sheet must still open once the unmount has gone through.
        d.bitLocker = bitLockerNotifyValue(1);
        rig.host.list << d;
        rig.commands.onCall = [&](const QString &call) {
            if (call == QStringLiteral("unmount ") + kLocked)
                rig.host.list[0].mounter = Mounter::none;
        };
        await(rig.actions.mount(kLocked, true));
        EXPECT_EQ((QStringList{QStringLiteral("unmount disk4s1")}), rig.commands.calls);
        // The wish to force is kept in the host's set until the unlock. unlockAndMount() picks it
        // up from there and turns it into a force request for its own mount.
        EXPECT_TRUE(rig.host.forced.contains(kLocked));
        ASSERT_TRUE(rig.host.prompt);
        EXPECT_EQ(Mounter::none, rig.host.prompt->mounter) << "the drive as listed after the unmount";
        EXPECT_FALSE(rig.host.driveWork.anyBusy());
    }
}

/* ---- unlock and mount ------------------------------------------------------------------- */

namespace {

// The pieces join to 72 hex digits, which is 36 bytes. The tests compare against half the length
// of this string, so it can change as long as it keeps an even number of digits.
const std::string kKeyHex = "0380" "2000" "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

/* A request as the helper read it. */
struct Request {
    QStringList args;
    // Stays empty when the request carried no secret at all, which is different from an empty
    // secret.
    std::optional<std::string> secret;
};

void answerUnlock(Rig &rig, int64_t status, const std::string &out, const std::string &err,
                  std::vector<Request> *requests = nullptr)
{
    // The status and texts are captured by value, but requests is a plain pointer, so the vector
    // has to live as long as the channel is used. The handler does not look at what is asked, so
    // the repair tests use it too.
    rig.channel.setHandler([=](const xpc_dictionary &request, xpc_dictionary *reply) {
        if (requests) {
            Request r;
            // Arguments travel as a count "n" and the entries "a0", "a1" and so on. The loop puts
            // them back in order and passes over an entry that is absent.
            int64_t n = 0;
            request.get_int64("n", &n);
            for (int64_t i = 0; i < n; i++)
                if (const std::string *a = request.get_string("a" + std::to_string(i)))
                    r.args << QString::fromStdString(*a);
            // The secret has its own entry apart from the arguments, so a test can prove that it
            // did not get in among them.
            if (const std::string *secret = request.get_string("secret"))
                r.secret = *secret;
            requests->push_back(r);
        }
        MemoryHelperChannel::makeReply(reply, status, out, err);
        return 0;
    });
}

// A volume that is listed as locked in both places the actions may look at: the BitLocker value
// and the state. It has no mounter, so an unlock can go on to the mount.
Drive lockedDrive()
{
    Drive d = makeDrive(kLocked, QStringLiteral("Secret"));
    d.bitLocker = bitLockerNotifyValue(3);
    d.state = VolumeState::lockedBitLocker;
    return d;
}

} // namespace

TEST(DriveActionsUnlock, UnlocksHandsTheKeyOverMountsAndLeavesNoKey)
{
    Rig rig;
    rig.host.list << lockedDrive();
    // Stands for a forced mount that was put off until the unlock, as the mount test above leaves
    // it behind.
    rig.host.forced.insert(kLocked);
    // A load failure left by an earlier attempt. It has to be cleared before the mount, or it
    // would be read as the outcome of this one.
    rig.post(NotifyKind::loadfail, kLocked, loadFailNotifyValue(kLoadFailNoSessionKey, 0));
    std::vector<Request> requests;
    // The key ends in a line break, as a tool prints it, and must be accepted all the same.
    answerUnlock(rig, 0, kKeyHex + "\n", "", &requests);
    rig.mountsAs(kLocked);
    bool keyAtMount = false, forcedAtMount = false;
    // Starts at 1 so that the check for 0 fails if the hook did not run.
    uint64_t loadfailAtMount = 1;
    auto hook = rig.commands.onCall;
    rig.commands.onCall = [&](const QString &call) {
        secret_bytes key;
        // The key must be readable exactly while the mount command runs. Its length is compared as
        // well: 72 hex digits have to arrive as 36 bytes.
        keyAtMount = readBitLockerSessionKey(rig.keys, kLocked.toStdString(), &key) && key.size() == kKeyHex.size() / 2;
        forcedAtMount = rig.forceRequested(kLocked);
        loadfailAtMount = rig.notify.read(notifyName(NotifyKind::loadfail, kLocked.toStdString()));
        // Comes last, after the state has been looked at. It makes the drive ours, which the
        // unlock needs to count as a success.
        hook(call);
    };
    std::optional<QString> answer = await(rig.actions.unlockAndMount(rig.host.list[0], QStringLiteral("pass word"), false));
    // No text means that there is nothing to tell the user: here the volume is unlocked and
    // mounted.
    EXPECT_EQ(std::nullopt, answer);
    ASSERT_EQ(1u, requests.size());
    EXPECT_TRUE(keyAtMount);
    EXPECT_TRUE(forcedAtMount);
    EXPECT_EQ(0u, loadfailAtMount);
    // The put-off wish is used up by this mount. If it stayed in the set, the next unlock of the
    // volume would be forced too.
    EXPECT_FALSE(rig.host.forced.contains(kLocked));
    EXPECT_FALSE(rig.forceRequested(kLocked));
    EXPECT_TRUE(rig.keys.items.empty()) << "no session key left";
    EXPECT_TRUE(rig.host.handled.contains(kLocked));
    EXPECT_FALSE(rig.host.driveWork.anyBusy());
    ASSERT_EQ(1, rig.notifier.notices.size());
    // The wording differs from that of a plain mount, "Ready to read and write.", so the notice
    // shows which path was taken.
    EXPECT_EQ(QStringLiteral("Unlocked: ready to read and write."), rig.notifier.notices[0].body);
}

TEST(DriveActionsUnlock, EveryFailureLeavesNoSessionKeyAndSaysWhy)
{
    struct Case {
        const char *what;
        int64_t status;
        std::string out, err;
        // Makes storing the key fail. The mount must then not run, since the extension would find
        // no key to open the volume with.
        int keychainError;
        // The load failure decides the sentence before the command's own text does: in the rows
        // where it is set, an error text of just "x" does not show up.
        uint64_t loadfail;
        // When there is no load failure, the command's trimmed text is shown, followed by a note
        // on the step the extension last published.
        uint64_t trace;
        // A line like "corvanefs: cannot load /dev/fd/3: Input/output error" adds its last part to
        // the sentence, with a capital and a full stop: "Input/output error." Other log lines
        // around it are dropped.
        CommandResult mount;
        bool recovery;
        // Tells whether the attempt gets as far as the mount command. A wrong password or a key
        // that cannot be stored ends it earlier.
        bool mountRuns;
        const char *text;
    } cases[] = {
        {"wrong password", 5, "", "wrong", 0, 0, 0, {}, false, false, "That password does not open this drive."},
        {"wrong recovery key", 5, "", "wrong", 0, 0, 0, {}, true, false, "That recovery key does not open this drive."},
        {"keychain refuses", 0, kKeyHex, "", KEYCHAIN_NOT_AVAILABLE, 0, 0, {}, false, false,
         "The key could not be passed to the file system extension (Keychain error -25291)."},
        {"no key at load", 0, kKeyHex, "", 0, loadFailNotifyValue(1, 0), 0, {1, QString(), QStringLiteral("x")}, false, true,
         "The password is right, but the file system extension did not receive the key. Unplug the drive, plug it back "
         "in and unlock it again. (step 1)"},
        {"layer refused", 0, kKeyHex, "", 0, loadFailNotifyValue(2, -5), 0, {1, QString(), QStringLiteral("x")}, false,
         true, "The password is right, but the encrypted volume could not be opened (BitLocker layer, code -5)."},
        {"ntfs inside", 0, kKeyHex, "", 0, loadFailNotifyValue(3, -22), 0, {1, QString(), QStringLiteral("x")}, false,
         true, "The drive was unlocked, but the NTFS volume inside could not be mounted (code -22)."},
        /* the host's reason, among its log lines, follows the sentence */
        {"ntfs inside, with the host's reason", 0, kKeyHex, "", 0, loadFailNotifyValue(3, -22), 0,
         {1, QString(),
          QStringLiteral("2026-12-17 11:02:03.000001 corvanefs[4242] <Error> ca.tevo.corvane.fs:fs: load of disk4s1 "
                         "failed (-22)\ncorvanefs: cannot load /dev/fd/3: the image is shorter than the volume it holds\n")},
         false, true,
         "The drive was unlocked, but the NTFS volume inside could not be mounted (code -22). The image is shorter "
         "than the volume it holds."},
        {"layer refused, with the host's reason", 0, kKeyHex, "", 0, loadFailNotifyValue(2, -5), 0,
         {1, QString(), QStringLiteral("corvanefs: cannot load /dev/fd/3: Input/output error")}, false, true,
         "The password is right, but the encrypted volume could not be opened (BitLocker layer, code -5). Input/output "
         "error."},
        {"detail and trace", 0, kKeyHex, "", 0, 0, traceNotifyValue(50), {1, QString(), QStringLiteral(" it broke \n")},
         false, true, "it broke (extension 2026112903, step 50)"},
        {"mounted, not ours", 0, kKeyHex, "", 0, 0, 0, {}, false, true, "The drive was unlocked but could not be mounted."},
    };
    for (const Case &c : cases) {
        Rig rig;
        rig.host.list << lockedDrive();
        rig.keys.add_error = c.keychainError;
        answerUnlock(rig, c.status, c.out, c.err);
        rig.commands.answers[QStringLiteral("mount ") + kLocked] = c.mount;
        // The values are published while the mount runs and not before, because the unlock clears
        // an old load failure first and would wipe one posted here too early.
        rig.commands.onCall = [&](const QString &) {
            /* what the extension published while it tried */
            rig.post(NotifyKind::loadfail, kLocked, c.loadfail);
            rig.post(NotifyKind::trace, kLocked, c.trace);
        };
        std::optional<QString> answer = await(rig.actions.unlockAndMount(rig.host.list[0], QStringLiteral("pw"), c.recovery));
        // The substitute "(none)" makes an unexpected success show up as a mismatch, since an
        // empty answer stands for one.
        EXPECT_EQ(QString::fromUtf8(c.text), answer.value_or(QStringLiteral("(none)"))) << c.what;
        EXPECT_TRUE(rig.keys.items.empty()) << c.what << ": no session key left";
        EXPECT_EQ(c.mountRuns, !rig.commands.calls.isEmpty()) << c.what;
        EXPECT_FALSE(rig.host.driveWork.anyBusy()) << c.what;
        // The mount did not give us the volume, so it must not be marked as handled. The last row
        // shows that this holds even when the command reports success.
        EXPECT_FALSE(rig.host.handled.contains(kLocked)) << c.what;
        EXPECT_FALSE(rig.forceRequested(kLocked)) << c.what;
    }
}

TEST(DriveActionsUnlock, RefusesWhileBusyOrWithoutTheExtension)
{
    Rig rig;
    rig.host.list << lockedDrive();
    // With the extension disabled the unlock stops with a sentence that the sheet can show, and no
    // request goes to the helper.
    rig.host.extension = ExtensionState::disabled;
    EXPECT_EQ(QStringLiteral("The Corvane Lumbra file system extension is not enabled in Settings."),
              await(rig.actions.unlockAndMount(rig.host.list[0], QStringLiteral("pw"), false)).value_or(QString()));
    rig.host.extension = ExtensionState::enabled;
    rig.host.driveWork.start(kLocked, DriveActivity::unmounting);
    // A busy drive gives no text, the same answer as a success. What tells them apart here is the
    // empty channel, which proves that neither call sent the password anywhere.
    EXPECT_EQ(std::nullopt, await(rig.actions.unlockAndMount(rig.host.list[0], QStringLiteral("pw"), false)));
    EXPECT_TRUE(rig.channel.sent().empty());
}

TEST(DriveActionsUnlock, TraceNotes)
{
    // A value made from a step alone carries the app's own number, and the note shows just that.
    // With another number the note names both. A value of 0 means that nothing was published,
    // which is put down to an older copy of the extension.
    struct Case {
        uint64_t value;
        int language;
        const char *text;
    } cases[] = {
        {traceNotifyValue(50), kLanguageEnglish, "(extension 2026112903, step 50)"},
        {traceNotifyValue(20, 2026010100), kLanguageFrench, "(extension 2026010100 ≠ app 2026112903, step 20)"},
        {0, kLanguageEnglish,
         "(The file system extension that answered is an older copy: quit every copy of the app, log out if needed, "
         "and try again.)"},
        {0, kLanguageSpanish,
         "(La extensión del sistema de archivos que respondió es una copia antigua: cierre todas las copias de la app, "
         "cierre la sesión si hace falta y vuelva a intentarlo.)"},
    };
    for (const Case &c : cases) {
        Rig rig;
        // Set after the Rig, since creating it sets English again.
        setCurrentLanguage(c.language);
        rig.post(NotifyKind::trace, QStringLiteral("disk4s1"), c.value);
        EXPECT_EQ(QString::fromUtf8(c.text), rig.actions.traceNote(QStringLiteral("disk4s1")));
    }
}

/* ---- unlock answers and remembered secrets ----------------------------------------------- */

TEST(BitLockerUnlock, RecoveryKeyFormatting)
{
    // Forty-eight digits in eight groups of six, the one form in which the function gives a key
    // back.
    const QString normal = QStringLiteral("123456-234567-345678-456789-567890-678901-789012-890123");
    // Everything that is not an ASCII digit is dropped before counting, so spaces, letters and
    // line breaks do no harm. The count must then be exactly 48: the rows with 47 and 49 digits
    // fail. In the Arabic-Indic row six characters drop out, which leaves 42.
    struct Case {
        QString input;
        std::optional<QString> expected;
    } cases[] = {
        {normal, normal},
        {QStringLiteral("123456234567345678456789567890678901789012890123"), normal},
        {QStringLiteral("123456 234567 345678 456789\n567890 678901 789012 890123"), normal},
        {QStringLiteral("key: 123456x234567y345678-456789-567890-678901-789012-890123!"), normal},
        {QStringLiteral("12345623456734567845678956789067890178901289012"), std::nullopt},
        {QStringLiteral("1234562345673456784567895678906789017890128901234"), std::nullopt},
        /* Arabic-Indic digits are not ASCII digits */
        {QStringLiteral("١٢٣٤٥٦234567345678456789567890678901789012890123"), std::nullopt},
        {QString(), std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.expected, formatRecoveryKey(c.input)) << c.input.toStdString();
}

TEST(BitLockerUnlock, RepliesBecomeAKeyOrASentence)
{
    // There is no Rig in this test, so the language is set here on its own.
    English en;
    const QString unusable = QStringLiteral("The helper did not return a usable key.");
    // Status 0 still needs a usable key. Forty hex digits give 20 bytes, while 38 are too few, 41
    // are odd and "zz" is not hex. Statuses 4, 5 and 6 have fixed sentences whatever the tool
    // wrote, and for 5 the recovery flag picks the wording. Otherwise the trimmed error text is
    // shown.
    struct Case {
        CommandResult result;
        bool recovery;
        size_t keyBytes;
        QString error;
    } cases[] = {
        {{0, QString::fromStdString(std::string(40, 'a')) + QStringLiteral("\n"), QString()}, false, 20, QString()},
        {{0, QString::fromStdString(std::string(38, 'a')), QString()}, false, 0, unusable},
        {{0, QString::fromStdString(std::string(41, 'a')), QString()}, false, 0, unusable},
        {{0, QString::fromStdString(std::string(40, 'a')) + QStringLiteral("zz"), QString()}, false, 0, unusable},
        {{0, QStringLiteral("  "), QString()}, false, 0, unusable},
        {{4, QString(), QStringLiteral("x")}, false, 0, QStringLiteral("This drive needs its password or its recovery key.")},
        {{5, QString(), QStringLiteral("x")}, true, 0, QStringLiteral("That recovery key does not open this drive.")},
        {{5, QString(), QStringLiteral("x")}, false, 0, QStringLiteral("That password does not open this drive.")},
        {{6, QString(), QString()}, false, 0,
         QStringLiteral("The password is right, but this BitLocker drive is formatted as exFAT or FAT32, not NTFS. "
                        "Corvane Lumbra opens BitLocker drives formatted as NTFS.")},
        {{-1, QString(), QStringLiteral("corvane-helper-unreachable")}, false, 0,
         QStringLiteral("The helper did not answer. Check that the Corvane Lumbra helper service "
                        "(corvane-helper.socket) is enabled and running.")},
        {{1, QStringLiteral("the output"), QStringLiteral(" \n\t")}, false, 0, QStringLiteral("The drive could not be unlocked.")},
        {{1, QStringLiteral(" the output\n"), QString()}, false, 0, QStringLiteral("the output")},
        {{2, QString(), QStringLiteral("veskal: cannot read /dev/rdisk4\n")}, false, 0,
         QStringLiteral("veskal: cannot read /dev/rdisk4")},
    };
    for (const Case &c : cases) {
        UnlockResult r = unlockResultOf(c.result, c.recovery);
        // A failure hands over no key bytes, so a caller can tell the outcome from the key as well
        // as from the error.
        EXPECT_EQ(c.keyBytes, r.key.size()) << c.result.output.toStdString();
        // An empty text in the table stands for no error at all, not for an error with an empty
        // sentence. The last argument rows also show that a blank but present error text keeps the
        // output from being used.
        EXPECT_EQ(c.error.isEmpty() ? std::nullopt : std::optional<QString>(c.error), r.error)
            << c.result.output.toStdString();
    }
}

TEST(BitLockerUnlock, TheSecretTravelsOnlyAsTheRequestsSecret)
{
    Rig rig;
    std::vector<Request> requests;
    answerUnlock(rig, 0, kKeyHex, "", &requests);
    // Without a secret the request carries neither the entry nor the options for it, so the tool
    // is not told to expect one.
    UnlockResult r = await(unlockBitLocker(rig.helper, QStringLiteral("disk4s1"), std::nullopt, false));
    EXPECT_EQ(kKeyHex.size() / 2, r.key.size());
    r = await(unlockBitLocker(rig.helper, QStringLiteral("disk4s1"), QStringLiteral("my secret"), true));
    ASSERT_EQ(2u, requests.size());
    EXPECT_EQ((QStringList{QStringLiteral("/dev/rdisk4s1"), QStringLiteral("bitlocker-key")}), requests[0].args);
    EXPECT_EQ(std::nullopt, requests[0].secret);
    // The arguments name a descriptor number from which the secret is read and say that it is a
    // recovery key. The secret itself stands in its own entry, away from the command line that
    // other processes can list.
    EXPECT_EQ((QStringList{QStringLiteral("--bitlocker-fd"), QStringLiteral("4"), QStringLiteral("--bitlocker-recovery"),
                           QStringLiteral("/dev/rdisk4s1"), QStringLiteral("bitlocker-key")}),
              requests[1].args);
    EXPECT_EQ(std::optional<std::string>("my secret"), requests[1].secret);

    /* Without the helper enabled nothing is sent. */
    Rig off;
    off.service.current = kHelperRequiresApproval;
    // The state after a registration is set as well. If the client tries to register the service,
    // it must still find that approval is missing.
    off.service.afterRegister = kHelperRequiresApproval;
    UnlockResult refused = await(unlockBitLocker(off.helper, QStringLiteral("disk4s1"), QStringLiteral("pw"), false));
    EXPECT_TRUE(off.channel.sent().empty());
    EXPECT_EQ(QStringLiteral("Unlocking needs the Corvane Lumbra helper. Allow it in Settings ▸ Disk tools ▸ “Set up the "
                             "helper…”, then try again."),
              refused.error.value_or(QString()));
}

TEST(BitLockerRemembered, RememberRecallForget)
{
    MemorySecretStore store;
    MemorySettingsStore defaults;
    FakeUserPresence presence;
    const QString key = QStringLiteral("1234-ABCD");
    // The fourth argument says that this is a recovery key; the same call with false further down
    // stores a password.
    ASSERT_TRUE(rememberBitLockerKey(store, defaults, QStringLiteral("123456-234567"), true, key));
    ASSERT_EQ(1u, store.items.size());
    // One leading byte tells the kind, and the secret follows it. Recalling splits the two again,
    // so the caller gets the secret without the letter and the kind as a flag.
    EXPECT_EQ("R123456-234567", store.items[0].bytes);
    EXPECT_EQ(QStringLiteral("Corvane Lumbra – BitLocker"), store.items[0].label);
    EXPECT_EQ(QStringLiteral("ca.tevo.corvane.bitlocker"), store.items[0].schema);
    EXPECT_EQ(QStringLiteral("ca.tevo.corvane.bitlocker"), store.items[0].attributes.value(QStringLiteral("service")));
    // The account is the volume's key, by which the item is found again, replaced and forgotten.
    EXPECT_EQ(key, store.items[0].attributes.value(QStringLiteral("account")));

    std::optional<RecalledSecret> recalled = recallBitLockerKey(presence, store, key, QStringLiteral("unlock"));
    ASSERT_TRUE(recalled);
    EXPECT_TRUE(recalled->isRecoveryKey);
    EXPECT_EQ(QStringLiteral("123456-234567"), recalled->secret);
    EXPECT_EQ(QStringLiteral("unlock"), presence.lastReason);

    /* Remembering again replaces: one item, a password now. */
    ASSERT_TRUE(rememberBitLockerKey(store, defaults, QStringLiteral("pässword"), false, key));
    ASSERT_EQ(1u, store.items.size());
    recalled = recallBitLockerKey(presence, store, key, QStringLiteral("unlock"));
    ASSERT_TRUE(recalled);
    EXPECT_FALSE(recalled->isRecoveryKey);
    EXPECT_EQ(QStringLiteral("pässword"), recalled->secret);

    /* The user not confirming gets nothing, and nothing is read. */
    presence.answer = false;
    // The count of lookups is kept to prove the order: the user has to confirm before the store is
    // asked, so a refusal leaves it unchanged.
    const int lookups = store.lookups;
    EXPECT_FALSE(recallBitLockerKey(presence, store, key, QStringLiteral("unlock")));
    EXPECT_EQ(lookups, store.lookups);
    presence.answer = true;

    /* A one-byte value is no secret. */
    store.items[0].bytes = "P";
    EXPECT_FALSE(recallBitLockerKey(presence, store, key, QStringLiteral("unlock")));

    // Forgetting has two parts, the item in the store and the key in the remembered list. Both are
    // checked, as a key left in the list would point at nothing.
    forgetBitLockerKey(store, defaults, key);
    EXPECT_TRUE(store.items.empty());
    EXPECT_EQ(QStringList(), defaults.value(QStringLiteral("bitLockerRemembered")).toStringList());
}

TEST(BitLockerRemembered, NoSecretServiceNoSecretKept)
{
    MemorySecretStore store;
    // Storing fails from the start. The key must then stay out of the remembered list too, so that
    // the list does not promise a secret that was not kept.
    store.storeStatus = SecretStatus::unavailable;
    MemorySettingsStore defaults;
    EXPECT_FALSE(rememberBitLockerKey(store, defaults, QStringLiteral("pw"), false, QStringLiteral("K")));
    EXPECT_TRUE(store.items.empty());
    EXPECT_EQ(QStringList(), defaults.value(QStringLiteral("bitLockerRemembered")).toStringList());
}

TEST(BitLockerRemembered, TheListKeepsEachKeyOnceNewestLast)
{
    MemorySettingsStore defaults;
    setBitLockerRemembered(defaults, QStringLiteral("A"), true);
    setBitLockerRemembered(defaults, QStringLiteral("B"), true);
    // Adding A again takes it out of its old place and puts it at the end: A, B, A ends as B, A.
    setBitLockerRemembered(defaults, QStringLiteral("A"), true);
    EXPECT_EQ((QStringList{QStringLiteral("B"), QStringLiteral("A")}),
              defaults.value(QStringLiteral("bitLockerRemembered")).toStringList());
    setBitLockerRemembered(defaults, QStringLiteral("B"), false);
    EXPECT_EQ(QStringList{QStringLiteral("A")}, defaults.value(QStringLiteral("bitLockerRemembered")).toStringList());
}

/* ---- unmount, eject and holders -------------------------------------------------------- */

TEST(DriveActionsUnmount, HoldersAndTheInUseSentence)
{
    // Only the "c" lines give names. Three commands are left out, cmds, cmds_stores and lsof
    // itself; a name that comes twice is listed once, as "a" in the third row, and the empty name
    // at its end is dropped.
    struct Case {
        QByteArray lsof;
        QStringList names;
    } cases[] = {
        {"p12\ncmds_stores\np13\ncvim\n", {QStringLiteral("vim")}},
        {"p12\ncmds\np13\ncmds_stores\np14\nclsof\n", {}},
        {"p1\nca\np2\ncb\np3\ncc\np4\ncd\np5\nce\np6\ncf\np7\nca\nc\n", {"a", "b", "c", "d", "e", "f"}},
        {"", {}},
    };
    for (const Case &c : cases) {
        Rig rig;
        // The exit status is 1 in each row, and the names are still read. The output counts here,
        // not the status.
        rig.processes.setHandler([&](const QString &, const QStringList &) { return MemoryProcessRunner::exited(1, c.lsof); });
        EXPECT_EQ(c.names, await(rig.actions.volumeHolders(QStringLiteral("/home/u/NTFS/Travel"))));
        ASSERT_EQ(1, rig.processes.calls().size());
        // The "--" ends the options, so a mount path that begins with a dash is still taken as a
        // path.
        EXPECT_EQ((QStringList{QStringLiteral("-F"), QStringLiteral("c"), QStringLiteral("--"),
                               QStringLiteral("/home/u/NTFS/Travel")}),
                  rig.processes.calls()[0].arguments);
    }
    Rig rig;
    // With no path or an empty one, no process is started at all.
    EXPECT_EQ(QStringList(), await(rig.actions.volumeHolders(std::nullopt)));
    EXPECT_EQ(QStringList(), await(rig.actions.volumeHolders(QString())));
    EXPECT_TRUE(rig.processes.calls().isEmpty());

    English en;
    // Six holders are passed and four are named, which keeps the sentence short.
    EXPECT_EQ(QStringLiteral("The drive is in use by: a, b, c, d. Close its files there (or quit that app), then try again."),
              DriveActions::inUseMessage({"a", "b", "c", "d", "e", "f"}, QStringLiteral("x")));
    // Without holders the caller's own text comes back unchanged, or nothing if it had none. A
    // caller can therefore pass what it knows and show the result.
    EXPECT_EQ(QStringLiteral("fallback"), DriveActions::inUseMessage({}, QStringLiteral("fallback")));
    EXPECT_EQ(std::nullopt, DriveActions::inUseMessage({}, std::nullopt));
    setCurrentLanguage(kLanguageFrench);
    EXPECT_EQ(QStringLiteral("Le disque est utilisé par : vim. Fermez-y ses fichiers (ou quittez cette app), puis réessayez."),
              DriveActions::inUseMessage({QStringLiteral("vim")}, std::nullopt));
    setCurrentLanguage(kLanguageSpanish);
    EXPECT_EQ(QStringLiteral("El disco está en uso por: vim. Cierre allí sus archivos (o salga de esa app) y vuelva a intentarlo."),
              DriveActions::inUseMessage({QStringLiteral("vim")}, std::nullopt));
}

TEST(DriveActionsUnmount, FailureShowsTheCommandsErrorWhenNothingElseIsKnown)
{
    Rig rig;
    Drive d = makeDrive(QStringLiteral("disk4s1"), QStringLiteral("Travel"), Mounter::corvane);
    rig.host.list << d;
    // The volume is known to the disk source, so the monitor's unmount is tried and gives its
    // refusal below.
    rig.host.source.put(d.info);
    /* the monitor's own action refuses with an empty sentence */
    rig.host.control.refusals[QStringLiteral("unmount disk4s1")] = DiskDissent{DiskStatus::error, QStringLiteral(" ")};
    rig.commands.answers[QStringLiteral("unmount disk4s1")] =
        CommandResult{1, QString(), QStringLiteral("fusermount3: failed to unmount: Device or resource busy\n")};
    await(rig.actions.unmount(d));
    const QString text = rig.host.driveWork.problemText(QStringLiteral("disk4s1"));
    // The wording is not fixed here; what counts is that the user is shown something although one
    // of the two sources gave a blank text.
    EXPECT_FALSE(text.isEmpty());
    EXPECT_FALSE(rig.host.handled.contains(QStringLiteral("disk4s1")));
    EXPECT_FALSE(rig.host.driveWork.anyBusy());

    /* success: the takeover leaves it alone from now on */
    Rig ok;
    ok.host.list << d;
    await(ok.actions.unmount(d));
    EXPECT_TRUE(ok.host.handled.contains(QStringLiteral("disk4s1")));
    EXPECT_FALSE(ok.host.driveWork.hasProblem(QStringLiteral("disk4s1")));
}

TEST(DriveActionsUnmount, LeftoverMountPointsAreRemovedOnlyInTheNTFSFolder)
{
    QTemporaryDir tmp;
    const QString folder = tmp.path() + QStringLiteral("/NTFS");
    const QString inside = folder + QStringLiteral("/Travel"), outside = tmp.path() + QStringLiteral("/Travel");
    // Begins with the folder's path as text but leads out of it through "..". Comparing the plain
    // strings would accept it and remove the directory Other.
    const QString sneaky = folder + QStringLiteral("/../Other");
    for (const QString &p : {inside, outside, tmp.path() + QStringLiteral("/Other")})
        ASSERT_TRUE(QDir().mkpath(p));
    DriveActions::removeLeftoverMountPoint(outside, folder);
    DriveActions::removeLeftoverMountPoint(sneaky, folder);
    // The folder itself is not a mount point inside the folder, so it has to stay even though it
    // is a directory we own.
    DriveActions::removeLeftoverMountPoint(folder, folder);
    EXPECT_TRUE(QFileInfo::exists(outside));
    EXPECT_TRUE(QFileInfo::exists(tmp.path() + QStringLiteral("/Other")));
    EXPECT_TRUE(QFileInfo::exists(folder));
    DriveActions::removeLeftoverMountPoint(inside, folder);
    EXPECT_FALSE(QFileInfo::exists(inside));
}

/* A pulled volume's mount is let go of only when it is ours; its empty
 * mount point goes once the mount went. */
TEST(DriveActionsUnmount, APulledVolumesMountIsReleased)
{
    QTemporaryDir tmp;
    Rig rig;
    rig.actions.mountFolder = tmp.path() + QStringLiteral("/NTFS");
    struct Case {
        Mounter mounter;
        int status;
        const char *call;
        // The directory goes when the release reports success. After a failed one the mount may
        // still be there, so its directory has to stay.
        bool pointStays;
    } cases[] = {
        {Mounter::corvane, 0, "release disk6s1", false},
        {Mounter::corvane, 1, "release disk6s1", true},
        {Mounter::system, 0, nullptr, true},
    };
    for (const Case &c : cases) {
        Drive d = makeDrive(QStringLiteral("disk6s1"), QStringLiteral("Travel"), c.mounter);
        d.info.mountPath = rig.actions.mountFolder + QStringLiteral("/Travel");
        // Made anew for each row, since a successful release in the row before has removed it.
        ASSERT_TRUE(QDir().mkpath(*d.info.mountPath));
        // The rows share one Rig, so the calls of the row before are cleared; otherwise they would
        // be counted again.
        rig.commands.calls.clear();
        CommandResult r;
        r.status = c.status;
        rig.commands.answers[QStringLiteral("release disk6s1")] = r;
        await(rig.actions.releasePulled(d.info));
        EXPECT_EQ(c.call ? QStringList{QString::fromLatin1(c.call)} : QStringList(), rig.commands.calls);
        EXPECT_EQ(c.pointStays, QFileInfo::exists(*d.info.mountPath));
    }

    /* on Linux: a lazy detach of our FUSE mount, nothing for another's */
    MemoryProcessRunner processes;
    CommandRunner runner{processes};
    // These are the real Linux commands over a process twin, so the exact program and arguments
    // are checked without running anything.
    LinuxVolumeCommands commands(runner);
    Drive ours = makeDrive(QStringLiteral("disk6s1"), QStringLiteral("Travel"), Mounter::corvane);
    EXPECT_EQ(0, await(commands.release(ours.info)).status);
    ASSERT_EQ(1, processes.calls().size());
    EXPECT_EQ(QStringLiteral("/usr/bin/fusermount3"), processes.calls()[0].path);
    // The options are "-u" for unmounting and "-z" for a lazy detach, which lets the mount go even
    // while files on it are open, since the device behind it has gone.
    EXPECT_EQ((QStringList{QStringLiteral("-u"), QStringLiteral("-z"), QStringLiteral("/home/u/NTFS/Travel")}),
              processes.calls()[0].arguments);
    // For a mount that is not ours the result is a failure, and the process count stays at 1:
    // nothing was started.
    EXPECT_NE(0, await(commands.release(makeDrive(QStringLiteral("disk6s2"), QStringLiteral("Sys"), Mounter::system).info)).status);
    EXPECT_EQ(1, processes.calls().size());
}

namespace {

/* A disk with two NTFS volumes we serve. */
void twoVolumes(Rig &rig)
{
    Drive a = makeDrive(QStringLiteral("disk6s1"), QStringLiteral("One"), Mounter::corvane);
    Drive b = makeDrive(QStringLiteral("disk6s2"), QStringLiteral("Two"), Mounter::corvane);
    rig.host.list << a << b;
    DiskInfo whole;
    // For a whole disk both names are the same. The two volumes carry "disk6" as their whole name
    // too, which is how they are found to belong together.
    whole.bsdName = whole.wholeBSDName = QStringLiteral("disk6");
    whole.isWhole = true;
    whole.devicePath = QStringLiteral("/dev/sdx");
    rig.host.source.put(whole);
    rig.host.source.put(a.info);
    rig.host.source.put(b.info);
    // Started after the source has been filled, so the disk and both volumes are there from the
    // beginning.
    rig.host.monitorTwin.start();
}

} // namespace

TEST(DriveActionsEject, WaitsForTheFinalStatesAndJudgesTheRecord)
{
    struct Case {
        const char *what;
        // The values that the two volumes publish before and after the unmount. In these rows 0
        // ends as a clean close, 7 as a failed write, and 1 as a volume that has not closed yet.
        uint64_t before1, after1, before2, after2;
        bool clean;
        const char *body;
    } cases[] = {
        {"both closed cleanly", 1, 0, 2, 0, true, "Safe to unplug."},
        {"one failed write", 1, 0, 1, 7, false, "Ejected, but a write had failed. Check the drive on Windows."},
        {"one never closed", 1, 0, 1, 1, false, "Ejected, but a write had failed. Check the drive on Windows."},
    };
    for (const Case &c : cases) {
        Rig rig;
        twoVolumes(rig);
        rig.post(NotifyKind::state, QStringLiteral("disk6s1"), c.before1);
        rig.post(NotifyKind::state, QStringLiteral("disk6s2"), c.before2);
        /* the hosts close once both volumes are unmounted, before power-off */
        rig.commands.onCall = [&](const QString &call) {
            if (call == QStringLiteral("unmount disk6s2")) {
                rig.post(NotifyKind::state, QStringLiteral("disk6s1"), c.after1);
                rig.post(NotifyKind::state, QStringLiteral("disk6s2"), c.after2);
            }
            if (call.startsWith(QStringLiteral("powerOff"))) {
                // While the disk is being powered off there must be no record yet, since it tells
                // the user that the drive may be unplugged.
                EXPECT_TRUE(rig.host.ejected.isEmpty());
            }
        };
        // Drops the waits recorded so far, so that the sum at the end belongs to the eject alone.
        rig.clock.clearSleeps();
        /* each wait of the eject moves the twin on */
        await(rig.actions.eject(rig.host.list[0].info));
        ASSERT_EQ(1, rig.host.ejected.size()) << c.what;
        EXPECT_EQ(c.clean, rig.host.ejected[0].clean) << c.what;
        // The record takes its name and device from the volume that the eject was asked for,
        // though both volumes of the disk are involved.
        EXPECT_EQ(QStringLiteral("One"), rig.host.ejected[0].name);
        EXPECT_EQ(QStringLiteral("/dev/sdx1"), rig.host.ejected[0].deviceName);
        ASSERT_EQ(1, rig.notifier.notices.size());
        EXPECT_EQ(QString::fromUtf8(c.body), rig.notifier.notices[0].body) << c.what;
        EXPECT_EQ((QStringList{QStringLiteral("unmount disk6s1"), QStringLiteral("unmount disk6s2"),
                               QStringLiteral("powerOff disk6")}),
                  rig.commands.calls);
        EXPECT_TRUE(rig.host.handled.contains(QStringLiteral("disk6s1")));
        EXPECT_TRUE(rig.host.handled.contains(QStringLiteral("disk6s2")));
        EXPECT_EQ(QStringList{QStringLiteral("disk6")}, rig.host.released);
        // The disk stays entered as an expected removal, and its release was asked of the host.
        // The twin only records that request, so both can be seen here.
        EXPECT_TRUE(rig.host.removals.contains(QStringLiteral("disk6")));
        EXPECT_FALSE(rig.host.driveWork.anyBusy());
        /* a bounded wait: never more than the limit per volume */
        std::chrono::milliseconds waited{0};
        for (auto s : rig.clock.sleeps())
            waited += s;
        // In the third row the second volume stays at 1, so the eject waits until the limit and
        // then goes on with an unclean record. In the other rows the states are final at the first
        // look, and it does not wait at all.
        EXPECT_EQ(c.after2 == 1 ? DriveActions::kFinalStateWait : 0ms, waited) << c.what;
    }
}

TEST(DriveActionsEject, ANonEjectableDiskIsOnlyUnmounted)
{
    Rig rig;
    twoVolumes(rig);
    // A copy is changed and passed, while the listed drive stays ejectable. The flag that decides
    // is therefore the one in the argument.
    DiskInfo info = rig.host.list[0].info;
    info.isEjectable = false;
    await(rig.actions.eject(info));
    // The third command is read with value(), which gives an empty string if there are fewer. A
    // missing call is then a failed check and not an access outside the list.
    EXPECT_EQ(QStringLiteral("powerOff disk6 (unmountDisk)"), rig.commands.calls.value(2));
    EXPECT_EQ(1, rig.host.ejected.size());
}

TEST(DriveActionsEject, FailureNamesEveryVolumesHoldersOnce)
{
    Rig rig;
    twoVolumes(rig);
    rig.commands.answers[QStringLiteral("unmount disk6s1")] =
        CommandResult{1, QString(), QStringLiteral(" fusermount3: Device or resource busy\n")};
    // The second way to unmount has to be refused as well, or the eject would go on after the
    // command's failure.
    rig.host.control.refusals[QStringLiteral("unmount disk6s1")] = DiskDissent{DiskStatus::busy, QString()};
    rig.processes.setHandler([](const QString &, const QStringList &args) {
        // The answer depends on the mount path in the last argument. The volume One is held by vim
        // and bash, Two by bash and less, so the joined list is vim, bash, less, with bash named
        // once.
        return MemoryProcessRunner::exited(0, args.last().endsWith(QStringLiteral("One")) ? "cvim\ncbash\n" : "cbash\ncless\n");
    });
    await(rig.actions.eject(rig.host.list[0].info));
    EXPECT_TRUE(rig.host.ejected.isEmpty());
    EXPECT_EQ(QStringLiteral("The drive is in use by: vim, bash, less. Close its files there (or quit that app), then try again."),
              rig.host.driveWork.problemText(QStringLiteral("disk6s1")));
    EXPECT_TRUE(rig.notifier.notices.isEmpty());
    // The expected removal is let go of after a failure too. Otherwise a later pull of the stick
    // would pass for one that the app had announced.
    EXPECT_EQ(QStringList{QStringLiteral("disk6")}, rig.host.released);
    EXPECT_FALSE(rig.host.driveWork.anyBusy());

    /* No holders: diskutil's stand-in's own text, trimmed. */
    Rig quiet;
    twoVolumes(quiet);
    quiet.commands.answers[QStringLiteral("unmount disk6s1")] =
        CommandResult{1, QString(), QStringLiteral(" fusermount3: Device or resource busy\n")};
    quiet.host.control.refusals[QStringLiteral("unmount disk6s1")] = DiskDissent{DiskStatus::busy, QString()};
    // No process handler is set in this Rig, so no holder is found and the command's own text is
    // shown, without the space and line break around it.
    await(quiet.actions.eject(quiet.host.list[0].info));
    EXPECT_EQ(QStringLiteral("fusermount3: Device or resource busy"), quiet.host.driveWork.problemText(QStringLiteral("disk6s1")));
}

/* ---- check and write access ------------------------------------------------------------- */

TEST(DriveActionsRepair, NotesTheOutcome)
{
    // After a failure the error text is used if there is one, otherwise the output; both are
    // trimmed. In the last row "out" is therefore not shown. The text is set in the middle of the
    // sentence as it is, with no full stop added.
    struct Case {
        const char *name;
        int64_t status;
        std::string out, err;
        bool ok;
        const char *title;
        const char *text;
    } cases[] = {
        {"Travel", 0, "clean\n", "", true, "“Travel”", "Checked: the volume is in order."},
        /* an unnamed volume by its device, as the drive grid names it */
        {"", 0, "", "", true, "“/dev/sdx1”", "Checked: the volume is in order."},
        {"Travel", 1, " 3 problems left \n", "", false, "“Travel”",
         "The check did not complete: 3 problems left Check the drive on Windows."},
        {"Travel", 1, "out", "veskal: cannot repair\n", false, "“Travel”",
         "The check did not complete: veskal: cannot repair Check the drive on Windows."},
    };
    for (const Case &c : cases) {
        Rig rig;
        Drive d = makeDrive(QStringLiteral("disk4s1"), QString::fromUtf8(c.name));
        // The volume is entered as pulled so that the end can be seen: a good check removes the
        // entry, a failed one leaves it, and the drive keeps its warning.
        rig.host.pulled[volumeKey(d.info)] = QStringLiteral("Travel");
        std::vector<Request> requests;
        answerUnlock(rig, c.status, c.out, c.err, &requests);
        rig.actions.runtimeFolder = QStringLiteral("/run/user/1000");
        await(rig.actions.repair(d.info));
        ASSERT_EQ(1, rig.host.notes.size());
        EXPECT_EQ(QString::fromUtf8(c.text), rig.host.notes[0].text);
        EXPECT_EQ(QString::fromUtf8(c.title), rig.host.notes[0].title);
        EXPECT_EQ(c.ok, rig.host.notes[0].ok);
        EXPECT_EQ(!c.ok, rig.host.pulled.contains(volumeKey(d.info)));
        ASSERT_EQ(1u, requests.size());
        // The count is asserted before the entries are read by index. The order is the progress
        // option, its file, the device and the command.
        ASSERT_EQ(4, requests[0].args.size());
        EXPECT_EQ(QStringLiteral("--progress"), requests[0].args[0]);
        // The file name after the prefix is left open, as it may differ from run to run. What is
        // fixed is the folder, which comes from runtimeFolder.
        EXPECT_TRUE(requests[0].args[1].startsWith(QStringLiteral("/run/user/1000/corvane-progress-")))
            << requests[0].args[1].toStdString();
        EXPECT_EQ((QStringList{QStringLiteral("/dev/rdisk4s1"), QStringLiteral("repair")}), requests[0].args.mid(2));
        EXPECT_TRUE(rig.commands.calls.isEmpty()) << "a volume that is not mounted is neither unmounted nor mounted";
    }
}

/* A helper whose repair runs until the test lets it end: it writes its
 * progress into the file the request names, as veskal does, and records
 * the deadline the client gave the request. */
class RunningRepairChannel : public HelperChannel {
public:
    // Holds the reply back, so the test can look at the app while the repair runs and end it when
    // it is done.
    Gate finish;
    std::optional<std::chrono::milliseconds> deadline;
    QStringList args;
    std::function<void()> onRequest;

    // Does its work in the order that the test needs: note the deadline and arguments, run the
    // hook, write the progress, wait, reply. The request is held by a shared pointer, so it stays
    // valid while the coroutine is suspended.
    QCoro::Task<HelperExchange> exchange(std::shared_ptr<xpc_dictionary> request, std::chrono::milliseconds timeout) override
    {
        deadline = timeout;
        int64_t n = 0;
        request->get_int64("n", &n);
        for (int64_t i = 0; i < n; i++)
            args << QString::fromStdString(*request->get_string("a" + std::to_string(i)));
        if (onRequest)
            onRequest();
        // The file is written before the wait, so a reader has a value to find while the repair is
        // still running.
        if (args.size() > 1 && args[0] == QLatin1String("--progress"))
            putText(args[1].toStdString(), "0.25\n");
        if (!finish.open)
            co_await qCoro(&finish, &Gate::released);
        HelperExchange x;
        MemoryHelperChannel::makeReply(&x.reply, 0, "repaired\n", "");
        co_return x;
    }
};

TEST(DriveActionsRepair, UnmountsFirstRunsWithoutADeadlineReportsProgressAndMountsAgain)
{
    Rig rig;
    QTemporaryDir runtime;
    ASSERT_TRUE(runtime.isValid());
    Drive d = makeDrive(QStringLiteral("disk4s1"), QStringLiteral("Travel"), Mounter::corvane);
    rig.host.list << d;
    RunningRepairChannel channel;
    QStringList callsAtRequest;
    // Copies the commands issued up to the moment the helper is asked, which shows what had
    // already happened by then and not just what happened in the end.
    channel.onRequest = [&] { callsAtRequest = rig.commands.calls; };
    // The Rig's own client is tied to its channel from the start, so this test builds a second
    // client and second actions on its channel. The host, commands and notices are still the
    // Rig's, and its checks read them as usual.
    HelperClient helper(channel, rig.service, rig.helperDefaults, rig.clock, QStringLiteral("/usr/lib/corvane/CorvanePro"));
    DriveActions actions(rig.host, DriveActions::Services{helper, rig.runner, rig.commands, rig.keys, rig.notify,
                                                          rig.host.container, rig.clock, &rig.notifier});
    actions.mountFolder = QStringLiteral("/home/u/NTFS");
    // A real directory, because the progress file is really written and read here.
    actions.runtimeFolder = runtime.path();
    QList<double> progress;
    QObject::connect(&actions, &DriveActions::repairProgress, [&](const QString &bsd, double fraction) {
        EXPECT_EQ(QStringLiteral("disk4s1"), bsd);
        progress << fraction;
    });

    // The repair runs to its first wait and comes back as a task. It must be kept until it is
    // awaited further down, since the channel still holds its reply.
    QCoro::Task<> running = actions.repair(d.info);
    // Runs the event loop until a value arrives, which lets the actions read the file while the
    // test itself is waiting.
    ASSERT_TRUE(spinUntil([&] { return !progress.isEmpty(); }, 10000)) << "the progress the tool writes is reported";
    EXPECT_EQ(0.25, progress.last());
    EXPECT_EQ(QStringList{QStringLiteral("unmount disk4s1")}, callsAtRequest)
        << "the volume is unmounted before the repair opens its device";
    ASSERT_TRUE(channel.deadline.has_value());
    // A timeout of zero stands for no limit. A repair may take as long as the volume needs, and
    // cutting it off would leave the volume half repaired.
    EXPECT_EQ(0ms, *channel.deadline) << "no deadline ends a running repair";
    EXPECT_TRUE(rig.host.notes.isEmpty()) << "still running";

    channel.finish.release();
    await(std::move(running));
    ASSERT_EQ(1, rig.host.notes.size());
    EXPECT_EQ(QStringLiteral("Checked: the volume is in order."), rig.host.notes[0].text);
    // The volume was ours before the check, so it is mounted again after it. The last of the
    // commands are joined into the message to help when this fails.
    EXPECT_TRUE(rig.commands.calls.contains(QStringLiteral("mount disk4s1"))) << rig.commands.calls.join(u',').toStdString();
    EXPECT_TRUE(QDir(runtime.path()).entryList(QDir::Files | QDir::Hidden).isEmpty()) << "the progress file is removed";
}

TEST(DriveActionsRepair, AVolumeThatWillNotUnmountIsNotRepaired)
{
    Rig rig;
    Drive d = makeDrive(QStringLiteral("disk4s1"), QStringLiteral("Travel"), Mounter::corvane);
    rig.host.list << d;
    // Both ways of unmounting are refused, here by the command and just below by the disk action.
    // The repair must stop then, since writing to the device under a live mount would damage the
    // volume.
    rig.commands.answers[QStringLiteral("unmount disk4s1")] =
        CommandResult{1, QString(), QStringLiteral("fusermount3: Device or resource busy")};
    rig.host.control.refusals[QStringLiteral("unmount disk4s1")] = DiskDissent{DiskStatus::busy, QString()};
    std::vector<Request> requests;
    answerUnlock(rig, 0, "", "", &requests);
    await(rig.actions.repair(d.info));
    EXPECT_TRUE(requests.empty()) << "nothing is repaired while mounted";
    ASSERT_EQ(1, rig.host.notes.size());
    EXPECT_FALSE(rig.host.notes[0].ok);
    // Only the beginning is compared, as the rest depends on the reason given for the refusal.
    EXPECT_TRUE(rig.host.notes[0].text.startsWith(QStringLiteral("The check did not complete: ")))
        << rig.host.notes[0].text.toStdString();
}

/* A pulled stick of another file system: the system's own checker, with
 * the volume unmounted for it and mounted again after; the helper is not
 * asked (it checks NTFS only). */
TEST(DriveActionsRepair, OtherFileSystemsGoToTheSystemsChecker)
{
    // An empty refusal means that the checker succeeds. The two others show that a status without
    // a text of its own is turned into a sentence.
    struct Case {
        std::optional<DiskDissent> refusal;
        bool ok;
        const char *text;
    } cases[] = {
        {std::nullopt, true, "Checked: the volume is in order."},
        {DiskDissent{DiskStatus::unsupported, QString()}, false,
         "The check did not complete: The system has no checker for this file system."},
        {DiskDissent{DiskStatus::notRepaired, QString()}, false,
         "The check did not complete: The check found damage that could not be repaired."},
    };
    for (const Case &c : cases) {
        Rig rig;
        DiskInfo stick = makeDrive(QStringLiteral("disk4s1"), QStringLiteral("STICK")).info;
        stick.mediaContent = QStringLiteral("EBD0A0A2-B9E5-4433-87C0-68B6B72699C7");
        // The kind and the mount type name a FAT volume. The NTFS helper is passed over for it and
        // the disk actions do the work.
        stick.volumeKind = QStringLiteral("msdos");
        stick.mountPath = QStringLiteral("/media/u/STICK");
        stick.mountType = QStringLiteral("vfat");
        // The stick is placed in the disk source and not in the host's list, because here the work
        // goes through the monitor's disk actions, which take their disks from there.
        rig.host.source.put(stick);
        rig.host.pulled[volumeKey(stick)] = QStringLiteral("STICK");
        if (c.refusal)
            rig.host.control.refusals[QStringLiteral("checkAndRepair disk4s1")] = *c.refusal;
        std::vector<Request> requests;
        answerUnlock(rig, 0, "", "", &requests);
        await(rig.actions.repair(stick));
        // The same three requests are expected in each row, so the stick is mounted again even
        // after a check that failed. They are read from the disk control and not from the system
        // commands, which are not used on this path.
        EXPECT_EQ((QStringList{"unmount disk4s1", "checkAndRepair disk4s1", "mount disk4s1"}), rig.host.control.requests);
        EXPECT_TRUE(requests.empty()) << "the helper was asked to check a FAT volume";
        ASSERT_EQ(1, rig.host.notes.size());
        EXPECT_EQ(QString::fromUtf8(c.text), rig.host.notes[0].text);
        EXPECT_EQ(c.ok, rig.host.notes[0].ok);
        // As with NTFS volumes, the pulled entry goes after a good check and stays after a failed
        // one.
        EXPECT_EQ(!c.ok, rig.host.pulled.contains(volumeKey(stick)));
    }
}

TEST(DriveActionsHelperRefusal, NamesTheDiskAsTheKernelDoes)
{
    /* A loop device standing in for a stick, numbered by its disk sequence
     * number as the kernel keeps it, over a sysfs tree of the test's own. */
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const QString sys = tmp.filePath(QStringLiteral("sys")), dev = tmp.filePath(QStringLiteral("dev"));
    ASSERT_TRUE(QDir().mkpath(sys + QStringLiteral("/block/loop1")) && QDir().mkpath(dev));
    // The kernel's number 1124 leads from the name disk1124 to the directory loop1, and with it to
    // the device file loop1. Both files live under the temporary directory, so no real disk is
    // needed.
    for (const auto &[path, text] : {std::pair{sys + QStringLiteral("/block/loop1/diskseq"), "1124\n"},
                                     std::pair{dev + QStringLiteral("/loop1"), ""}}) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
    }
    const QString refusal = QStringLiteral(" is an internal disk (or the system could not describe it): the helper "
                                           "only works on external disks");
    // What the user should read: the helper's "/dev/rdisk1124" has become the path of loop1, while
    // the rest of the sentence is unchanged.
    const QString shown = QStringLiteral("veskal: ") + dev + QStringLiteral("/loop1") + refusal;

    // The same refusal is sent through both ways that show helper texts, the check and the unlock,
    // as each has to translate the name.
    enum class Action { check, unlock };
    struct Case {
        const char *what;
        Action action;
        QString text;
    } cases[] = {
        {"check", Action::check,
         QStringLiteral("The check did not complete: ") + shown + QStringLiteral(" Check the drive on Windows.")},
        {"unlock", Action::unlock, shown},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Rig rig;
        // Points the lookup of disk names at the test's own tree; it has to be done before the
        // request is sent.
        rig.helper.setDiskNames(disks_config{sys.toStdString(), dev.toStdString(), "", ""});
        // Status -1 alone does not mean that the helper was unreachable. Here it comes with a text
        // of its own, which has to be shown and not replaced by the sentence about the service.
        answerUnlock(rig, -1, "", (QStringLiteral("veskal: /dev/rdisk1124") + refusal).toStdString());
        Drive d = makeDrive(QStringLiteral("disk1124"), QStringLiteral("Stick"));
        if (c.action == Action::check) {
            rig.actions.runtimeFolder = tmp.path();
            await(rig.actions.repair(d.info));
            ASSERT_EQ(1, rig.host.notes.size());
            EXPECT_EQ(c.text, rig.host.notes[0].text);
        } else {
            d.bitLocker = bitLockerNotifyValue(3);
            d.state = VolumeState::lockedBitLocker;
            rig.host.list << d;
            EXPECT_EQ(c.text, await(rig.actions.unlockAndMount(d, QStringLiteral("pw"), false)).value_or(QString()));
        }
        // One request was sent in each case, so the refusal came from the helper's reply and was
        // not followed by another try.
        EXPECT_EQ(1u, rig.channel.sent().size());
    }
}

TEST(DriveActionsWriteAccess, ChownsTheDeviceThroughTheAdministratorPromptThenMounts)
{
    Rig rig;
    Drive d = makeDrive(QStringLiteral("disk4s1"));
    rig.host.list << d;
    // The drive is marked as lacking access, the state from which the user asks for it. The mark
    // has to be gone once the change of owner has worked.
    rig.host.driveWork.needAccess(QStringLiteral("disk4s1"));
    rig.actions.userName = QStringLiteral("alice");
    rig.processes.setHandler([](const QString &, const QStringList &) { return MemoryProcessRunner::exited(0); });
    await(rig.actions.grantWriteAccess(d));
    ASSERT_EQ(1, rig.processes.calls().size());
    EXPECT_EQ(QStringLiteral("/usr/bin/pkexec"), rig.processes.calls()[0].path);
    // Program, user and device are separate arguments, so no shell splits them or reads anything
    // into them.
    EXPECT_EQ((QStringList{QStringLiteral("/usr/bin/chown"), QStringLiteral("alice"), QStringLiteral("/dev/sdx1")}),
              rig.processes.calls()[0].arguments);
    EXPECT_FALSE(rig.host.driveWork.hasProblem(QStringLiteral("disk4s1")));
    EXPECT_EQ(QStringList{QStringLiteral("mount disk4s1")}, rig.commands.calls);
    // The mount that follows is an ordinary one; access to the device must not turn it into a
    // forced mount.
    EXPECT_FALSE(rig.forceRequested(QStringLiteral("disk4s1")));
}

TEST(DriveActionsWriteAccess, RefusalsCancelsAndUnsafeInput)
{
    /* cancelled: no trace, no mount */
    {
        Rig rig;
        Drive d = makeDrive(QStringLiteral("disk4s1"));
        rig.host.list << d;
        rig.actions.userName = QStringLiteral("alice");
        // pkexec ends with 126 when the user dismisses the prompt. That is a choice and not a
        // failure, so no problem is shown.
        rig.processes.setHandler([](const QString &, const QStringList &) { return MemoryProcessRunner::exited(126); });
        await(rig.actions.grantWriteAccess(d));
        EXPECT_FALSE(rig.host.driveWork.anyProblem());
        EXPECT_TRUE(rig.commands.calls.isEmpty());
    }
    /* refused: the problem is pkexec's text */
    {
        Rig rig;
        Drive d = makeDrive(QStringLiteral("disk4s1"));
        rig.host.list << d;
        rig.actions.userName = QStringLiteral("alice");
        rig.processes.setHandler([](const QString &, const QStringList &) {
            // Status 127 is what pkexec gives when the authorization is refused. Its error text is
            // then shown on the drive, trimmed.
            return MemoryProcessRunner::exited(127, "", " Not authorized.\n");
        });
        await(rig.actions.grantWriteAccess(d));
        EXPECT_EQ(QStringLiteral("Not authorized."), rig.host.driveWork.problemText(QStringLiteral("disk4s1")));
        EXPECT_TRUE(rig.commands.calls.isEmpty());
    }
    /* user names and devices that could change the command; internal disks */
    struct Case {
        const char *user;
        const char *device;
        bool internal;
        bool problem;
    } cases[] = {
        {"alice smith", "/dev/sdx1", false, false},
        {"alice;rm", "/dev/sdx1", false, false},
        {"", "/dev/sdx1", false, false},
        {"alice", "/dev/../etc/shadow", false, false},
        {"alice", "/etc/shadow", false, false},
        {"alice", "", false, false},
        {"alice", "/dev/sda1", true, true},
    };
    for (const Case &c : cases) {
        Rig rig;
        Drive d = makeDrive(QStringLiteral("disk4s1"));
        d.info.devicePath = QString::fromUtf8(c.device);
        d.info.isInternal = c.internal;
        rig.host.list << d;
        rig.actions.userName = QString::fromUtf8(c.user);
        // The row without a user name runs with "a b", another name with a space in it.
        if (!*c.user)
            rig.actions.userName = QStringLiteral("a b");
        await(rig.actions.grantWriteAccess(d));
        // Neither the prompt nor a mount may happen, so the input is judged before any process is
        // started.
        EXPECT_TRUE(rig.processes.calls().isEmpty()) << c.user << " " << c.device;
        EXPECT_TRUE(rig.commands.calls.isEmpty());
        EXPECT_EQ(c.problem, rig.host.driveWork.hasProblem(QStringLiteral("disk4s1"))) << c.user << " " << c.device;
    }
}

#include "drive_actions_test.moc"
