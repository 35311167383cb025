/*
 * Resize limits and resize on the twins: veskal's requests asserted
 * literally (through a scripted helper), the disk service's request for a
 * new partition, the limits read from veskal's output and the kernel's
 * partition starts (a small sysfs tree of our own with device nodes), the
 * volumes mounted again, and the sentences in three languages.
 */
#include "app_test_support.h"
#include "tool_test_support.h"
#include "app_name.h"
#include "image.h"
#include "ntfs_image.h"
#include "command_runner.h"
#include "disk_control.h"
#include "file_systems.h"
#include "helper_client.h"
#include "tool_center.h"
#include "tool_drives.h"
#include "tools/format_runs.h"
#include "tools/resize_runs.h"

#include "texts.h"
#include "fake_clock.h"
#include "memory_disk_control.h"
#include "memory_helper_channel.h"
#include "memory_helper_service.h"
#include "memory_process_runner.h"
#include "memory_settings_store.h"
#include "memory_tool_drives.h"
#include "memory_user_authority.h"

#include <gtest/gtest.h>

#include <QHash>
#include <QPair>
#include <QSignalSpy>

#include <functional>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

// Starts and sizes below are multiples of this, so every partition start divides by 512 without a
// remainder when partition() writes it to sysfs.
const qint64 kMiB = 1048576;
// Stands in the expected createPartition requests between the 0 and the file system word. Requests
// are compared as text, so its upper case matters.
const QString kBasic = QStringLiteral("EBD0A0A2-B9E5-4433-87C0-68B6B72699C7");

// A macro because GTEST_SKIP returns from the function it stands in: a helper function would only
// end itself. It has to come before the test builds a Rig, whose constructor calls mknod.
#define NEED_ROOT()                                                                                          \
    do {                                                                                                     \
        if (geteuid() != 0)                                                                                  \
            GTEST_SKIP() << "the helper's disk lists must be root's own and the device nodes need mknod";   \
    } while (0)

// Holds a language for one scope. The destructor goes back to English, not to the language before,
// so two of these must not be nested; it also runs when a failed ASSERT leaves the test early.
struct Language {
    explicit Language(int l) { setCurrentLanguage(l); }
    ~Language() { setCurrentLanguage(kLanguageEnglish); }
};

/* The drive model's twin, whose unmounting of a disk shows in its drives. */
struct Drives : MemoryToolDrives {
    // The base class answers first, and its result is passed on unchanged. With "disk4" and whole
    // set, disk4s1 and disk4s2 both match through wholeBSDName; with "disk4s2" and whole not set,
    // that volume alone does.
    QCoro::Task<CommandResult> unmountDisk(QString bsdName, bool whole) override
    {
        CommandResult r = co_await MemoryToolDrives::unmountDisk(bsdName, whole);
        // A failed unmount leaves the mounters as they were, so the drives still look mounted to
        // whoever reads them next.
        if (r.status == 0)
            for (ToolDrive &d : drives)
                if (d.info.bsdName == bsdName || (whole && d.info.wholeBSDName == bsdName))
                    d.mounter = Mounter::none;
        co_return r;
    }
};

// The whole disk is always disk4, and isWhole follows from comparing the names. A volume of
// another disk needs wholeBSDName, and a whole disk isWhole too, set by the test afterwards, as
// for disk77 in the last test.
DiskInfo diskInfo(const QString &bsd, qint64 size, const QString &name = QString())
{
    DiskInfo d;
    d.bsdName = bsd;
    d.wholeBSDName = QStringLiteral("disk4");
    d.mediaSize = size;
    d.volumeName = name;
    d.isWhole = bsd == d.wholeBSDName;
    return d;
}

/* The fake clock, telling the test of every wait. */
struct Clock : FakeClock {
    std::function<void()> onSleep;
    QCoro::Task<> sleep(std::chrono::milliseconds d) override
    {
        // Runs before the fake clock's own sleep, so whatever the test changes here is already in
        // place when the waiting code wakes and looks again.
        if (onSleep)
            onSleep();
        co_await FakeClock::sleep(d);
    }
};

// A default Reply is a success without output. Tests queue it where an early request must pass so
// that a later one can fail.
struct Reply {
    int64_t status = 0;
    std::string out, err;
};

/*
 * disk4 is a 1000 MiB image file; its partitions are device nodes of a
 * made-up disk "vdz" described by a sysfs tree of our own:
 *   disk4s1  1 MiB .. 101 MiB    (100 MiB)
 *   disk4s2  101 MiB .. 501 MiB  (400 MiB, NTFS "Data")
 *   disk4s3  starts where a shrink of disk4s2 to 300 MiB ends (the new one)
 */
struct Rig {
    // The order of these members counts. The client is built from references to the channel,
    // service, defaults and clock above it, and the center, declared after the twins it is given,
    // is destroyed before them.
    TempDir tmp;
    Drives drives;
    MemoryDiskControl control;
    MemoryHelperChannel channel;
    MemoryHelperService service;
    MemorySettingsStore defaults;
    Clock clock;
    HelperClient client{channel, service, defaults, clock, QStringLiteral("/usr/lib/corvane/CorvanePro")};
    MemoryProcessRunner processes;
    CommandRunner commands{processes};
    MemoryUserAuthority authority;
    // Made at the end of the constructor's setup because its configuration names files that must
    // be written first.
    std::unique_ptr<ToolCenter> center;
    /* veskal's requests without the runner's options, and whether each could be stopped */
    QList<QStringList> requests;
    QList<bool> stoppable;
    /* answers by command word, in turn; none left: status 0, no output */
    QHash<QString, QList<Reply>> replies;
    QStringList stages;
    /* called while a request "runs", with its words */
    std::function<void(const QStringList &)> during;

    // Describes partition n twice, once in the sysfs tree and once as a device node, and the two
    // must agree on the number 240:n. It returns void because ASSERT_EQ can only be used in such a
    // function.
    void partition(int n, qint64 start)
    {
        const std::string dir = tmp.file("sys/devices/virtual/block/vdz/vdz" + std::to_string(n));
        ASSERT_EQ(0, run_command("mkdir -p " + shell_quote(dir)));
        putText(dir + "/partition", std::to_string(n) + "\n");
        // The start is written in units of 512 bytes, as sysfs gives it: 101 MiB is 105906176
        // bytes, so the file holds 206848.
        putText(dir + "/start", std::to_string(start / 512) + "\n");
        putText(dir + "/dev", "240:" + std::to_string(n) + "\n");
        // Two links lead to the same folder, one by name and one by device number, so the
        // partition can be found from "vdz2" as well as from the 240:2 of its node.
        symlink(dir.c_str(), tmp.file("sys/class/block/vdz" + std::to_string(n)).c_str());
        symlink(dir.c_str(), tmp.file("sys/dev/block/240:" + std::to_string(n)).c_str());
        // The minor number is n, as in the "dev" file and the link above. Making a block device
        // node is what needs root here.
        ASSERT_EQ(0, mknod(tmp.file("dev/vdz" + std::to_string(n)).c_str(), S_IFBLK | 0600, makedev(240, n)));
    }

    Rig()
    {
        // The helper counts as enabled and as registered for the very path the client was built
        // with, so the tests start with a helper ready to take requests.
        service.current = kHelperEnabled;
        defaults.setValue(QStringLiteral("helperRegisteredFor"), QStringLiteral("/usr/lib/corvane/CorvanePro"));
        // A real boolean true: RunsOnlyWhenTheUserTurnedItOn shows that the text "true" and the
        // number 1 do not turn resizing on.
        defaults.setValue(QStringLiteral("enableResize"), true);
        // These folders must exist before partition() puts its links and nodes into them. The
        // folders under sys/devices are made by partition() itself.
        for (const char *d : {"run", "dev", "sys/class/block", "sys/dev/block"})
            run_command("mkdir -p " + shell_quote(tmp.file(d)));
        // The mode is set explicitly, here and for the files below, so that it does not depend on
        // the umask of whoever runs the tests.
        chmod(tmp.file("run").c_str(), 0700);
        putText(tmp.file("disk4.img"), "x");
        partition(1, kMiB);
        partition(2, 101 * kMiB);
        // Has a node and a start from the beginning, yet is missing from drives.disks below. A
        // test that wants the drive model to list it adds it when the createPartition request
        // succeeds.
        partition(3, 401 * kMiB);
        // Two lists with different lines: "names" pairs a disk name with its path, as in "disk4s2
        // .../dev/vdz2", while "external" holds the bare paths.
        std::string names = "disk4 " + tmp.file("disk4.img") + "\n", external = tmp.file("disk4.img") + "\n";
        for (int n = 1; n <= 3; n++) {
            names += "disk4s" + std::to_string(n) + " " + tmp.file("dev/vdz" + std::to_string(n)) + "\n";
            external += tmp.file("dev/vdz" + std::to_string(n)) + "\n";
        }
        putText(tmp.file("names"), names);
        putText(tmp.file("external"), external);
        chmod(tmp.file("names").c_str(), 0644);
        chmod(tmp.file("external").c_str(), 0644);
        // Only has to exist and be executable. The answers the tests work with come from the
        // channel's handler below, not from this script.
        putText(tmp.file("veskal"), "#!/bin/sh\nexit 0\n");
        chmod(tmp.file("veskal").c_str(), 0755);

        // Tests pick these by position: 0 is the whole disk, 1 is disk4s1 and 2 is disk4s2, the
        // volume that gets resized. Keep the order when adding a disk.
        drives.disks = {diskInfo("disk4", 1000 * kMiB), diskInfo("disk4s1", 100 * kMiB, "EFI"),
                        diskInfo("disk4s2", 400 * kMiB, "Data")};
        ToolDrive data;
        data.info = drives.disks[2];
        // The two volumes are mounted by different means, so the tests see both kinds taken out of
        // use and mounted again.
        data.mounter = Mounter::corvane;
        ToolDrive other;
        other.info = drives.disks[1];
        other.mounter = Mounter::system;
        drives.drives = {other, data};

        ToolCenterConfig config;
        config.veskalPath = QString::fromStdString(tmp.file("veskal"));
        config.runtimeFolder = QString::fromStdString(tmp.file("run"));
        // Points the lookup of partition starts at the tree made above instead of the machine's
        // own /sys, which knows no vdz.
        config.disks.sys_root = tmp.file("sys");
        config.disks.names_file = tmp.file("names");
        config.disks.external_file = tmp.file("external");
        config.temporaryFolder = QString::fromStdString(tmp.path());
        center = std::make_unique<ToolCenter>(drives, client, commands, authority, clock, config);
        center->setDiskControl(&control);
        center->resize()->setDefaults(&defaults);
        // Each change is kept, including the empty stage at the end of a run, which is why the
        // expected lists end with "".
        QObject::connect(center.get(), &ToolCenter::stageChanged, [this] { stages << center->stage(); });
        // Plays the helper: it splits a request into options and words, records it, lets the test
        // interfere and then sends back the next queued reply.
        channel.setHandler([this](const xpc_dictionary &request, xpc_dictionary *reply) {
            const std::vector<std::string> all = requestArguments(request);
            QStringList words;
            bool cancel = false;
            for (size_t i = 0; i < all.size(); i++) {
                // Each of these options is followed by a value. The extra step skips that value
                // too, which leaves words such as "/dev/rdisk4", "resize-part", "2" and the byte
                // count.
                if (all[i] == "--progress" || all[i] == "--cancel" || all[i] == "--map" || all[i] == "--map-cells") {
                    // Only "--cancel" makes a request count as one that can be stopped; the
                    // progress and map options do not.
                    cancel = cancel || all[i] == "--cancel";
                    i++;
                    continue;
                }
                words << QString::fromStdString(all[i]);
            }
            requests << words;
            stoppable << cancel;
            // Called after the request is recorded and before it is answered, so a change made
            // here, such as a device going away, is in place when the caller gets its reply.
            if (during)
                during(words);
            Reply r;
            // The second word is the command and the first the device. Replies are used up in
            // turn, so two queued under "check" answer the checks before and after the resize;
            // once the list is empty the default success stands.
            if (words.size() >= 2 && !replies[words[1]].isEmpty())
                r = replies[words[1]].takeFirst();
            MemoryHelperChannel::makeReply(reply, r.status, r.out, r.err);
            return 0;
        });
    }

    std::optional<ResizeRuns::Limits> measure(const DiskInfo &volume)
    {
        return await(center->resize()->measureResize(volume));
    }
    // Reads drives.disks[2] at the moment of the call, so a test may first change that entry, for
    // example to take its name away.
    void resize(qint64 size, std::optional<FileSystemChoice> partition = {}, const QString &name = QString())
    {
        await(center->resize()->resize(drives.disks[2], size, partition, name));
    }
    // "(none)" keeps a missing outcome apart from one whose text is empty.
    QString outcome() const { return center->outcome() ? center->outcome()->text : QStringLiteral("(none)"); }
};

const QStringList kCheck{"/dev/rdisk4s2", "check"};

QStringList resizePart(qint64 bytes)
{
    // Goes to the whole disk with the partition's number as a word of its own, whereas the check
    // goes to the partition's device. The size is in bytes: 300 MiB is "314572800".
    return {"/dev/rdisk4", "resize-part", "2", QString::number(bytes)};
}

/* The resize failed with `outcome` before it changed the disk: both
 * volumes were mounted again as they were. */
void expectFailedBeforeAnyChange(const Rig &rig, const char *outcome)
{
    EXPECT_EQ((ToolOutcome{ToolOutcome::failure, QString::fromUtf8(outcome)}), rig.center->outcome());
    // A single "clear" follows the unmount. Runs that did resize show a second one, so this list
    // also tells that the failure came before any change.
    EXPECT_EQ(QStringList({"unmountDisk disk4 whole=1", "clear disk4s2 disk4", "mount disk4s1 force=0",
                           "mount disk4s2 force=0"}),
              rig.drives.calls);
}

QString appName()
{
    // Taken from the program's own display name, so the expected prompts follow it when it
    // changes.
    return QString::fromStdString(appDisplayName());
}

} // namespace

/* ---- limits ------------------------------------------------------------------------------- */

TEST(ToolResizeLimits, NumbersAreReadFromTheFirstLineThatBeginsWithTheKey)
{
    struct Case {
        const char *output;
        // std::nullopt means that no number could be read, which is different from a number that
        // happens to be 0 or negative.
        std::optional<qint64> value;
    };
    // The first line beginning with the key decides, even when its value is unusable: an empty
    // first line is not made up for by a later "minimum bytes: 3". After spaces, tabs and a
    // carriage return are dropped, the rest must be one signed decimal number that fits in 64
    // bits.
    const QList<Case> cases = {
        {"minimum bytes:     1048576\n", 1048576},
        {"x\r\nminimum bytes:\t42 \t\r\ncurrent bytes: 7\n", 42},
        {" minimum bytes: 5\n", std::nullopt},                      /* a leading space does not match */
        {"minimum bytes: 5\nminimum bytes: 6\n", 5},                /* the first wins */
        {"minimum bytes: 9\n minimum bytes: 6\n", 9},
        {"minimum bytes: 12 MB\n", std::nullopt},                   /* a unit word */
        {"minimum bytes:\nminimum bytes: 3\n", std::nullopt},       /* nothing after the key */
        {"minimum bytes:   \t\n", std::nullopt},
        {"minimum bytes: +17", 17},
        {"minimum bytes: -17", -17},
        {"minimum bytes: -", std::nullopt},
        {"minimum bytes: 1,048,576", std::nullopt},
        {"minimum bytes: 9223372036854775807", 9223372036854775807LL},
        {"minimum bytes: 9223372036854775808", std::nullopt},       /* out of range */
        {"Minimum bytes: 5", std::nullopt},                         /* case counts */
        {"minimum bytes:5", 5},
        {"current bytes: 5", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.output);
        EXPECT_EQ(c.value, ResizeRuns::parseResizeNumbers(QStringLiteral("minimum bytes:"), QString::fromUtf8(c.output)));
    }
}

TEST(ToolResizeLimits, TheMaximumIsTheRoomUpToTheNextPartitionInWholeMiB)
{
    using Parts = QList<QPair<QString, qint64>>;
    struct Case {
        const char *what;
        Parts partitions;
        // Size of the whole disk, or std::nullopt when the drive model does not list it.
        std::optional<qint64> disk;
        // Present size of the partition. The result does not fall below it in these cases,
        // whatever the room works out to.
        qint64 mediaSize;
        qint64 maximum;
        const char *bsd = "disk4s1";
    };
    // Worked through for the first case: the disk is 1000 MiB and its last MiB is kept free, so
    // the room ends at 999 MiB. Less the start of 1 MiB and 512 bytes, that is 512 bytes short of
    // 998 MiB, rounded down to 997 MiB. With a partition behind it, the room ends at that start
    // instead: 11 MiB + 512 less 1 MiB gives 10 MiB.
    const QList<Case> cases = {
        {"the last partition: up to the disk's last MiB", {{"disk4s1", kMiB + 512}}, 1000 * kMiB, 500 * kMiB,
         997 * kMiB},
        {"already larger than the room", {{"disk4s1", kMiB + 512}}, 1000 * kMiB, 998 * kMiB, 998 * kMiB},
        {"another starts 10 MiB and 512 bytes after",
         {{"disk4s1", kMiB}, {"disk4s2", 11 * kMiB + 512}}, 1000 * kMiB, 4 * kMiB, 10 * kMiB},
        {"the nearest start after it counts, in any order",
         {{"disk4s3", 300 * kMiB}, {"disk4s1", kMiB}, {"disk4s2", 200 * kMiB}}, 1000 * kMiB, 50 * kMiB, 199 * kMiB},
        {"partitions before it do not", {{"disk4s1", kMiB}, {"disk4s2", 200 * kMiB}}, 1000 * kMiB, 0, 799 * kMiB,
         "disk4s2"},
        {"missing from the list", {{"disk4s2", kMiB}}, 1000 * kMiB, 64 * kMiB, 64 * kMiB},
        {"the disk is not listed", {{"disk4s1", kMiB}}, std::nullopt, 64 * kMiB, 64 * kMiB},
        {"a disk smaller than its partition's start", {{"disk4s1", 900 * kMiB}}, 100 * kMiB, 64 * kMiB, 64 * kMiB},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.maximum, ResizeRuns::resizeMaximum(c.partitions, QString::fromLatin1(c.bsd), c.disk, c.mediaSize));
    }
}

TEST(ToolResizeLimits, MeasuresThroughVeskalAndTheKernelsPartitionStarts)
{
    NEED_ROOT();
    Language en(kLanguageEnglish);
    Rig rig;
    // 73400320 bytes are 70 MiB and 419430400 bytes are 400 MiB, the size the drive model gives
    // for disk4s2.
    rig.replies[QStringLiteral("resize-min")] = {{0, "minimum bytes:     73400320\ncurrent bytes:     419430400\n", ""}};
    // Read from the sysfs tree: 206848 units of 512 bytes are 101 MiB. A whole disk has no start
    // and gives std::nullopt.
    EXPECT_EQ(std::optional<qint64>(101 * kMiB), await(rig.center->resize()->partitionOffset(QStringLiteral("disk4s2"))));
    EXPECT_EQ(std::nullopt, await(rig.center->resize()->partitionOffset(QStringLiteral("disk4"))));

    const std::optional<ResizeRuns::Limits> limits = rig.measure(rig.drives.disks[2]);
    /* disk4s3 is not listed by the drive model: the room runs to the disk's last MiB */
    ASSERT_TRUE(limits);
    // The first two numbers come from the reply. The third is worked out: 1000 MiB less the last
    // one and less the start at 101 MiB leaves 898 MiB.
    EXPECT_EQ((ResizeRuns::Limits{73400320, 419430400, 898 * kMiB}), *limits);
    EXPECT_EQ(QList<QStringList>({{"/dev/rdisk4s2", "resize-min"}}), rig.requests);
    EXPECT_EQ(QList<bool>({false}), rig.stoppable);
    EXPECT_EQ(QStringList({appName() + " needs direct access to the drive to measure it."}), rig.authority.asked);
    // The stage is emptied at the end, and a measurement that succeeds leaves no outcome to show.
    EXPECT_EQ(QStringList({"Measuring the volume…", ""}), rig.stages);
    EXPECT_FALSE(rig.center->outcome());
    EXPECT_FALSE(rig.center->running());
    /* the volume it unmounted is mounted again */
    EXPECT_EQ(QStringList({"unmountDisk disk4s2 whole=0", "mount disk4s2 force=0"}), rig.drives.calls);

    /* the first partition ends where the second starts */
    rig.replies[QStringLiteral("resize-min")] = {{0, "minimum bytes: 1\ncurrent bytes: 2\n", ""}};
    // disk4s1 starts at 1 MiB and disk4s2, which is listed, at 101 MiB, so the room is 100 MiB.
    // The 1 and 2 of the reply are handed on as they are.
    EXPECT_EQ((ResizeRuns::Limits{1, 2, 100 * kMiB}), rig.measure(rig.drives.disks[1]));
}

TEST(ToolResizeLimits, FailuresGiveNoLimitsAndTheFailureSentence)
{
    NEED_ROOT();
    struct Case {
        int language;
        Reply reply;
        const char *outcome; /* "" for none */
    };
    // Status 0 is not enough: both numbers must be there and readable, or the general failure
    // sentence is shown. With a failing status the tool's own words are shown without the leading
    // "veskal: ", and "User canceled." shows nothing at all.
    const QList<Case> cases = {
        {kLanguageEnglish, {0, "minimum bytes: 5\n", ""}, "The operation failed."},
        {kLanguageFrench, {0, "minimum bytes: 5\n", ""}, "L’opération a échoué."},
        {kLanguageSpanish, {0, "current bytes: 5\nminimum bytes: x\n", ""}, "La operación falló."},
        {kLanguageEnglish, {1, "", "veskal: cannot mount /dev/rdisk4s2: the volume is dirty\n"},
         "cannot mount /dev/rdisk4s2: the volume is dirty"},
        {kLanguageEnglish, {1, "", "User canceled."}, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.outcome);
        Language language(c.language);
        Rig rig;
        rig.replies[QStringLiteral("resize-min")] = {c.reply};
        EXPECT_FALSE(rig.measure(rig.drives.disks[2]));
        EXPECT_EQ(*c.outcome ? QString::fromUtf8(c.outcome) : QStringLiteral("(none)"), rig.outcome());
        // The volume is mounted again after a failure too; the "clear" in between does not happen
        // when measuring succeeds.
        EXPECT_EQ(QStringList({"unmountDisk disk4s2 whole=0", "clear disk4s2", "mount disk4s2 force=0"}),
                  rig.drives.calls);
        EXPECT_FALSE(rig.center->running());
        EXPECT_EQ(QString(), rig.center->stage());
    }
}

TEST(ToolResizeLimits, RefusedCallsShowNothing)
{
    NEED_ROOT();
    Rig rig;
    DiskInfo internal = rig.drives.disks[2];
    internal.isInternal = true;
    DiskInfo oddName = rig.drives.disks[2];
    oddName.bsdName = QStringLiteral("sdb2");
    QSignalSpy running(rig.center.get(), &ToolCenter::runningChanged);
    // A whole disk, an internal volume and a name not of the diskNsM form are turned away one by
    // one, each without a change of the running state.
    for (const DiskInfo &v : {rig.drives.disks[0], internal, oddName})
        EXPECT_FALSE(rig.measure(v));
    // Another tool is now running, so even a volume that could be measured is refused. The stage
    // this call sets is cleared from the list, which must stay empty from here on.
    rig.center->beginTool(ToolKind::copy, QStringLiteral("Copying…"));
    rig.stages.clear();
    EXPECT_FALSE(rig.measure(rig.drives.disks[2]));
    // The single change is the one beginTool made; none of the four measurements added one.
    EXPECT_EQ(1, running.count());
    EXPECT_TRUE(rig.stages.isEmpty());
    EXPECT_TRUE(rig.requests.isEmpty());
    EXPECT_TRUE(rig.drives.calls.isEmpty());
    EXPECT_FALSE(rig.center->outcome());
}

/* ---- resize ------------------------------------------------------------------------------- */

TEST(ToolResize, RunsOnlyWhenTheUserTurnedItOn)
{
    NEED_ROOT();
    // Not set, false, the text "true" and the number 1: values that are off, or that would merely
    // convert to true, all leave resizing off.
    const QList<QVariant> values = {QVariant(), QVariant(false), QVariant(QStringLiteral("true")), QVariant(1)};
    for (const QVariant &v : values) {
        SCOPED_TRACE(v.toString().toStdString());
        Rig rig;
        // Replaces the true that the Rig stored, before the resize reads it.
        rig.defaults.setValue(QStringLiteral("enableResize"), v);
        rig.resize(300 * kMiB);
        EXPECT_TRUE(rig.requests.isEmpty());
        EXPECT_TRUE(rig.drives.calls.isEmpty());
        EXPECT_TRUE(rig.stages.isEmpty());
        EXPECT_FALSE(rig.center->outcome());
    }
}

TEST(ToolResize, PartitionNumbers)
{
    const QList<QPair<QString, std::optional<int>>> cases = {
        {"disk4s12", 12}, {"disk10s3", 3}, {"disk4s2", 2}, {"disk4", std::nullopt}, {"", std::nullopt}};
    // The number is what follows the last "s" of a partition's name. "disk4" must give nothing,
    // although the word "disk" has an "s" of its own.
    for (const auto &[name, number] : cases)
        EXPECT_EQ(number, ResizeRuns::resizePartitionNumber(name)) << name.toStdString();
}

TEST(ToolResize, RefusedCallsDoNothing)
{
    NEED_ROOT();
    Rig rig;
    // The copies are taken before isInternal is set on the first one, so each differs from a good
    // volume only in what is changed below.
    DiskInfo internal = rig.drives.disks[2], oddName = internal, noNumber = internal, unlisted = internal;
    internal.isInternal = true;
    oddName.bsdName = QStringLiteral("sdb2");
    // isWhole is still false in this copy, so the whole-disk flag cannot be the reason for the
    // refusal.
    noNumber.bsdName = QStringLiteral("disk4");
    // Well formed, but disk5 is not in drives.disks. It is refused without a word, unlike disk77
    // in the last test, which is listed but has no device.
    unlisted.bsdName = QStringLiteral("disk5s1");
    unlisted.wholeBSDName = QStringLiteral("disk5");
    for (const DiskInfo &v : {rig.drives.disks[0], internal, oddName, noNumber, unlisted})
        await(rig.center->resize()->resize(v, 300 * kMiB, std::nullopt, QString()));
    rig.center->beginTool(ToolKind::copy, QStringLiteral("Copying…"));
    rig.stages.clear();
    rig.resize(300 * kMiB);
    EXPECT_TRUE(rig.stages.isEmpty());
    EXPECT_TRUE(rig.requests.isEmpty());
    EXPECT_TRUE(rig.drives.calls.isEmpty());
    EXPECT_FALSE(rig.center->outcome());
}

TEST(ToolResize, ShrinksWithTheBytesItNamesCheckedBeforeAndAfter)
{
    NEED_ROOT();
    Language en(kLanguageEnglish);
    Rig rig;
    QSignalSpy outcomes(rig.center.get(), &ToolCenter::outcomeChanged);
    /* a size off the MiB grid: the whole MiB below it is sent and named */
    rig.resize(300 * kMiB + 12345);
    // The resize stands between two checks of the same partition. 12345 bytes are less than one
    // MiB, so the request carries 300 MiB exactly.
    EXPECT_EQ(QList<QStringList>({kCheck, resizePart(300 * kMiB), kCheck}), rig.requests);
    EXPECT_EQ(QList<bool>({false, true, false}), rig.stoppable) << "only the resize can be stopped";
    EXPECT_EQ(QStringList({appName() + " needs direct access to the drive to resize the volume."}), rig.authority.asked)
        << "one confirmation, before the first check";
    EXPECT_EQ(QStringList({"Unmounting…", "Checking the volume…", "Shrinking the volume…", "Checking the result…", ""}),
              rig.stages);
    // The sentence names the rounded size that was sent, not the one asked for.
    EXPECT_EQ((ToolOutcome{ToolOutcome::success, QStringLiteral("“Data” is now ") +
                                                     QString::fromStdString(byteCountText(300 * kMiB)) +
                                                     ", with all its files. It was checked before and after."}),
              rig.center->outcome());
    // The only wait when the partition's device stays in place throughout; the next test shows
    // those added when it goes away.
    EXPECT_EQ(QList<std::chrono::milliseconds>({800ms}), rig.clock.sleeps());
    /* both volumes of the disk were taken out of use and come back */
    EXPECT_EQ(QStringList({"unmountDisk disk4 whole=1", "clear disk4s2 disk4", "clear disk4s2 disk4",
                           "mount disk4s1 force=0",
                           "mount disk4s2 force=0"}),
              rig.drives.calls);
    EXPECT_TRUE(rig.control.requests.isEmpty()) << "no new partition was asked for";
    EXPECT_FALSE(rig.center->running());
    EXPECT_EQ(1, outcomes.count()) << "set once, at the end";
}

TEST(ToolResize, TheSecondCheckWaitsForThePartitionsDeviceToComeBack)
{
    NEED_ROOT();
    Language en(kLanguageEnglish);
    for (const bool comesBack : {true, false}) {
        SCOPED_TRACE(comesBack);
        Rig rig;
        // The node is moved aside rather than deleted, so it can be put back under the same name
        // with its device number.
        const std::string node = rig.tmp.file("dev/vdz2"), away = rig.tmp.file("vdz2.away");
        /* the new table is read again: the partition's device goes for a while */
        rig.during = [&](const QStringList &words) {
            if (words.value(1) == QLatin1String("resize-part")) {
                ASSERT_EQ(0, rename(node.c_str(), away.c_str()));
            }
        };
        int waits = 0;
        // Called at the start of each wait. The third one brings the device back, so the look
        // after that wait finds it, which gives exactly three waits of 100 ms.
        rig.clock.onSleep = [&] {
            if (++waits == 3 && comesBack) {
                ASSERT_EQ(0, rename(away.c_str(), node.c_str()));
            }
        };
        rig.resize(300 * kMiB);
        if (comesBack) {
            EXPECT_EQ(QList<std::chrono::milliseconds>({100ms, 100ms, 100ms, 800ms}), rig.clock.sleeps());
            EXPECT_EQ(QList<QStringList>({kCheck, resizePart(300 * kMiB), kCheck}), rig.requests);
            EXPECT_EQ(ToolOutcome::success, rig.center->outcome()->kind) << rig.outcome().toStdString();
        } else {
            /* ten seconds at most, then the check cannot find it */
            EXPECT_EQ(101, rig.clock.sleeps().size());
            // The second check is never sent, since its device cannot be found, yet the outcome
            // must still say that the volume was resized.
            EXPECT_EQ(QList<QStringList>({kCheck, resizePart(300 * kMiB)}), rig.requests);
            EXPECT_TRUE(rig.outcome().startsWith(QStringLiteral("The volume was resized, but the check afterwards")));
        }
    }
}

TEST(ToolResize, TheSameSizeGrowsAndAddsNoPartition)
{
    NEED_ROOT();
    Language en(kLanguageEnglish);
    // 400 MiB is the present size and 600 MiB a larger one. Neither frees any space, so the choice
    // of a file system for a new partition is passed over without an error.
    for (const qint64 size : {400 * kMiB, 600 * kMiB}) {
        Rig rig;
        rig.resize(size, FileSystemChoice::exfat, QStringLiteral("Spare"));
        EXPECT_EQ(QList<QStringList>({kCheck, resizePart(size), kCheck}), rig.requests);
        // The third stage, after unmounting and the first check. value() gives an empty string
        // when the list is shorter, so a missing stage fails the comparison instead of crashing.
        EXPECT_EQ(QStringLiteral("Growing the volume…"), rig.stages.value(2));
        EXPECT_TRUE(rig.control.requests.isEmpty());
        EXPECT_EQ(ToolOutcome::success, rig.center->outcome()->kind);
    }
}

TEST(ToolResize, SentencesInThreeLanguages)
{
    NEED_ROOT();
    struct Case {
        int language;
        const char *expected;
        const char *stage;
    };
    const QList<Case> cases = {
        {kLanguageEnglish, "“disk4s2” is now ", "Shrinking the volume…"},
        {kLanguageFrench, "« disk4s2 » fait maintenant ", "Réduction du volume…"},
        {kLanguageSpanish, "“disk4s2” tiene ahora ", "Reduciendo el volumen…"},
    };
    // Looked up with the language constant itself, so the order here must follow the constants'
    // values: English, French, Spanish.
    const char *tails[] = {", with all its files. It was checked before and after.",
                           ", avec tous ses fichiers. Il a été vérifié avant et après.",
                           ", con todos sus archivos. Se verificó antes y después."};
    for (const Case &c : cases) {
        Language language(c.language);
        Rig rig;
        /* a volume without a name is named by its BSD name */
        rig.drives.disks[2].volumeName.clear();
        rig.resize(200 * kMiB);
        EXPECT_EQ(QString::fromUtf8(c.expected) + QString::fromStdString(byteCountText(200 * kMiB)) +
                      QString::fromUtf8(tails[c.language]),
                  rig.outcome());
        EXPECT_EQ(QString::fromUtf8(c.stage), rig.stages.value(2));
    }
}

TEST(ToolResize, TheFirstCheckStopsEverythingWhenItFindsProblems)
{
    NEED_ROOT();
    struct Case {
        int language;
        Reply check;
        const char *outcome;
    };
    // Problems are recognised by the words of the output, in upper or lower case, and not by the
    // status: "inconsistent" stops the resize even with status 0. A failure without such words
    // shows the tool's own message.
    const QList<Case> cases = {
        {kLanguageEnglish, {1, "Volume is INCONSISTENT\n", ""},
         "The check found problems on this volume, so it was not resized. Nothing was changed. Repair it first "
         "(Rescue ▸ Repair, or chkdsk in Windows)."},
        {kLanguageFrench, {2, "damaged: 3 records\n", "veskal: check failed"},
         "La vérification a trouvé des problèmes sur ce volume : il n’a pas été redimensionné. Rien n’a été modifié. "
         "Réparez-le d’abord (Secours ▸ Réparer, ou chkdsk sous Windows)."},
        {kLanguageSpanish, {0, "inconsistent\n", ""},
         "La verificación encontró problemas en este volumen, así que no se redimensionó. No se cambió nada. "
         "Repárelo primero (Rescate ▸ Reparar, o chkdsk en Windows)."},
        /* any other failure: the tool's own words */
        {kLanguageEnglish, {1, "", "veskal: cannot open /dev/rdisk4s2: Device or resource busy\n"},
         "cannot open /dev/rdisk4s2: Device or resource busy"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.outcome);
        Language language(c.language);
        Rig rig;
        rig.replies[QStringLiteral("check")] = {c.check};
        rig.resize(300 * kMiB);
        // The resize request must never have been sent, which is what the sentence "Nothing was
        // changed" relies on.
        EXPECT_EQ(QList<QStringList>({kCheck}), rig.requests);
        expectFailedBeforeAnyChange(rig, c.outcome);
        EXPECT_FALSE(rig.center->running());
    }
}

TEST(ToolResize, ARefusedConfirmationOrAFailedUnmountEndsQuietly)
{
    NEED_ROOT();
    Language en(kLanguageEnglish);
    {
        Rig rig;
        // The user refuses the one confirmation, which is asked before the first check, so no
        // request reaches the helper.
        rig.authority.answer = false;
        rig.resize(300 * kMiB);
        EXPECT_TRUE(rig.requests.isEmpty());
        EXPECT_FALSE(rig.center->outcome());
        // The disk had been unmounted by then, so a refusal still has to bring the volumes back.
        EXPECT_EQ(QStringLiteral("mount disk4s2 force=0"), rig.drives.calls.last());
    }
    {
        Rig rig;
        // The unmount itself fails, and its error text becomes the outcome as it stands.
        rig.drives.unmountDiskResult = CommandResult{1, QString(), QStringLiteral("The disk is in use.")};
        rig.resize(300 * kMiB);
        EXPECT_TRUE(rig.requests.isEmpty());
        EXPECT_EQ(QStringLiteral("The disk is in use."), rig.outcome());
    }
}

TEST(ToolResize, AStoppedOrRefusedResizeSkipsTheSecondCheck)
{
    NEED_ROOT();
    struct Case {
        int language;
        Reply reply;
        const char *outcome;
    };
    // Status 3 means stopped even without any output, and the word "stopped" means it even with
    // status 1. Both give a sentence of the program's own in the current language; any other
    // refusal is shown in the tool's words.
    const QList<Case> cases = {
        {kLanguageEnglish, {3, "", "veskal: stopped. The volume keeps its old size.\n"},
         "Stopped. The volume is whole and usable at the size it had reached; run the resize again to finish."},
        {kLanguageFrench, {3, "", ""},
         "Arrêté. Le volume est entier et utilisable à la taille atteinte ; relancez le redimensionnement pour "
         "terminer."},
        {kLanguageSpanish, {1, "", "veskal: stopped"},
         "Detenido. El volumen está íntegro y utilizable con el tamaño alcanzado; vuelva a redimensionar para "
         "terminar."},
        {kLanguageEnglish, {1, "", "veskal: partition 3 is in the way: there is not that much free space after partition 2\n"},
         "partition 3 is in the way: there is not that much free space after partition 2"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.outcome);
        Language language(c.language);
        Rig rig;
        rig.replies[QStringLiteral("resize-part")] = {c.reply};
        // A new partition is asked for as well, to show that a shrink which did not finish never
        // goes on to create it.
        rig.resize(300 * kMiB, FileSystemChoice::exfat, QStringLiteral("Spare"));
        EXPECT_EQ(QList<QStringList>({kCheck, resizePart(300 * kMiB)}), rig.requests);
        expectFailedBeforeAnyChange(rig, c.outcome);
        EXPECT_TRUE(rig.control.requests.isEmpty());
    }
}

TEST(ToolResize, ProblemsAfterTheResizeLeaveThatVolumeUnmounted)
{
    NEED_ROOT();
    struct Case {
        int language;
        Reply check;
        const char *outcome;
    };
    // After the resize, every one of these answers gives the same warning. "cannot open" is quoted
    // as it stands when the first check fails, but here it counts as a problem, because the
    // changed volume could not be confirmed.
    const QList<Case> cases = {
        {kLanguageEnglish, {1, "damaged: 1 record\n", ""},
         "The volume was resized, but the check afterwards reported problems. Do not write to it: run “chkdsk /f” on "
         "it in Windows and tell the developer."},
        {kLanguageFrench, {1, "", "veskal: cannot open"},
         "Le volume a été redimensionné, mais la vérification qui a suivi signale des problèmes. N’y écrivez pas : "
         "lancez « chkdsk /f » sous Windows et prévenez le développeur."},
        {kLanguageSpanish, {0, "Inconsistent", ""},
         "El volumen se redimensionó, pero la verificación posterior indicó problemas. No escriba en él: ejecute "
         "«chkdsk /f» en Windows y avise al desarrollador."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.outcome);
        Language language(c.language);
        Rig rig;
        // The first check takes the default success, the second the reply of the case.
        rig.replies[QStringLiteral("check")] = {Reply{}, c.check};
        rig.resize(300 * kMiB, FileSystemChoice::exfat, QStringLiteral("Spare"));
        EXPECT_EQ(QList<QStringList>({kCheck, resizePart(300 * kMiB), kCheck}), rig.requests);
        EXPECT_EQ((ToolOutcome{ToolOutcome::failure, QString::fromUtf8(c.outcome)}), rig.center->outcome());
        // disk4s1 is mounted again and disk4s2 is not, so nothing writes to a volume whose check
        // after the resize failed.
        EXPECT_EQ(QStringList({"unmountDisk disk4 whole=1", "clear disk4s2 disk4", "clear disk4s2 disk4",
                           "mount disk4s1 force=0"}),
                  rig.drives.calls);
        EXPECT_TRUE(rig.control.requests.isEmpty());
    }
}

TEST(ToolResize, AShrinkPutsANewPartitionInTheFreedSpace)
{
    NEED_ROOT();
    struct Case {
        int language;
        FileSystemChoice choice;
        const char *tail;
    };
    const QList<Case> cases = {
        {kLanguageEnglish, FileSystemChoice::exfat, " A new exFAT partition was created in the freed space."},
        {kLanguageFrench, FileSystemChoice::fat32, " Une nouvelle partition FAT32 a été créée dans l’espace libéré."},
        {kLanguageSpanish, FileSystemChoice::exfat, " Se creó una nueva partición exFAT en el espacio liberado."},
    };
    for (const Case &c : cases) {
        Language language(c.language);
        Rig rig;
        // Lists the new partition as soon as the request is accepted. It starts at 401 MiB, so 599
        // MiB are left on the 1000 MiB disk.
        rig.control.onSuccess = [&](const QString &request) {
            if (request.startsWith(QLatin1String("createPartition")))
                rig.drives.disks << diskInfo("disk4s3", 599 * kMiB, "CORVANE");
        };
        QSignalSpy running(rig.center.get(), &ToolCenter::runningChanged);
        rig.resize(300 * kMiB, c.choice, QStringLiteral("Spare"));
        // The name the user typed is used by the format, in capitals for FAT32: "Spare" becomes
        // "SPARE".
        const QString made = c.choice == FileSystemChoice::exfat ? QStringLiteral("format disk4s3 exfat Spare")
                                                                 : QStringLiteral("format disk4s3 vfat SPARE");
        /* the new partition starts where the resized one ends: 101 MiB + 300 MiB */
        EXPECT_EQ(QStringList({"createPartition disk4 " + QString::number(401 * kMiB) + " 0 " + kBasic +
                                   " exfat CORVANE",
                               made}),
                  rig.control.requests);
        EXPECT_TRUE(rig.outcome().endsWith(QString::fromUtf8(c.tail))) << rig.outcome().toStdString();
        EXPECT_EQ(ToolOutcome::success, rig.center->outcome()->kind);
        EXPECT_EQ(QList<std::chrono::milliseconds>({800ms}), rig.clock.sleeps()) << "listed at once: no wait";
        // Each run changes the state twice, on at its start and off at its end.
        EXPECT_EQ(4, running.count()) << "the resize and the format, two runs in a row";
        // Both old volumes are mounted again before the format begins. The format then unmounts
        // disk4s3 alone (whole=0), so they stay in use meanwhile.
        EXPECT_EQ(QStringList({"unmountDisk disk4 whole=1", "clear disk4s2 disk4", "clear disk4s2 disk4", "clear disk4", "mount disk4s1 force=0",
                               "mount disk4s2 force=0", "unmountDisk disk4s3 whole=0", "clear ", "clear disk4s3"}),
                  rig.drives.calls);
    }
}

/* The system may take a few seconds to list a partition it was just told
 * of: the new one is looked for every second until it shows. */
TEST(ToolResize, ANewPartitionListedLateIsStillFormatted)
{
    NEED_ROOT();
    Language en(kLanguageEnglish);
    Rig rig;
    bool made = false;
    int looks = 0;
    rig.control.onSuccess = [&](const QString &request) {
        if (request.startsWith(QLatin1String("createPartition")))
            made = true;
    };
    // A "clear" without names marks a fresh look at all disks. Only those after the partition was
    // made are counted, and the test for exactly 3 adds the disk once, even if later looks follow.
    rig.drives.onClear = [&](const QStringList &names) {
        if (made && names.isEmpty() && ++looks == 3)
            rig.drives.disks << diskInfo("disk4s3", 599 * kMiB, "CORVANE");
    };
    rig.resize(300 * kMiB, FileSystemChoice::exfat, QStringLiteral("Spare"));
    EXPECT_EQ(QStringList({"createPartition disk4 " + QString::number(401 * kMiB) + " 0 " + kBasic + " exfat CORVANE",
                           "format disk4s3 exfat Spare"}),
              rig.control.requests);
    EXPECT_EQ(ToolOutcome::success, rig.center->outcome()->kind) << rig.outcome().toStdString();
    EXPECT_TRUE(rig.outcome().endsWith(" A new exFAT partition was created in the freed space.")) << rig.outcome().toStdString();
    // After the 800 ms of the resize come three waits of one second, matching the three looks
    // until the partition shows.
    EXPECT_EQ(QList<std::chrono::milliseconds>({800ms, 1000ms, 1000ms, 1000ms}), rig.clock.sleeps());
}

TEST(ToolResize, ANewPartitionThatFailsIsReportedWithTheResize)
{
    NEED_ROOT();
    Language en(kLanguageEnglish);
    const QString success = QStringLiteral("“Data” is now ") + QString::fromStdString(byteCountText(300 * kMiB)) +
                            ", with all its files. It was checked before and after.";
    {
        /* the disk service refuses: its words */
        Rig rig;
        // The key must equal the request word for word, or the refusal does not apply. The spaces
        // and the line break around the reason are there to be trimmed.
        rig.control.refusals.insert("createPartition disk4 " + QString::number(401 * kMiB) + " 0 " + kBasic +
                                        " exfat CORVANE",
                                    DiskDissent{DiskStatus::error, QStringLiteral("  No free space\n")});
        rig.resize(300 * kMiB, FileSystemChoice::exfat, QStringLiteral("Spare"));
        // The run counts as a failure, but the sentence begins with the successful resize, so the
        // user knows that the volume itself was changed.
        EXPECT_EQ((ToolOutcome{ToolOutcome::failure,
                               success + " The new partition could not be created: the freed space is still free. No "
                                         "free space"}),
                  rig.center->outcome());
        // The refused request is recorded too; it is the only one, so no format was tried.
        EXPECT_EQ(1, rig.control.requests.size());
    }
    {
        /* accepted, but no new partition shows */
        Rig rig;
        // Nothing adds disk4s3 to the list, so the search ends without result. The sentence is the
        // same as for a refusal, without a reason at its end.
        rig.resize(300 * kMiB, FileSystemChoice::exfat, QStringLiteral("Spare"));
        EXPECT_EQ((ToolOutcome{ToolOutcome::failure,
                               success + " The new partition could not be created: the freed space is still free."}),
                  rig.center->outcome());
        EXPECT_FALSE(rig.center->running());
    }
    {
        /* the format of the new partition fails: both are told */
        Rig rig;
        rig.control.onSuccess = [&](const QString &request) {
            if (request.startsWith(QLatin1String("createPartition")))
                rig.drives.disks << diskInfo("disk4s3", 599 * kMiB, "CORVANE");
        };
        // Creating the partition succeeds and only the format is refused, so its words follow the
        // resize sentence directly, without the claim that the space is still free.
        rig.control.refusals.insert(QStringLiteral("format disk4s3 exfat Spare"),
                                    DiskDissent{DiskStatus::error, QStringLiteral("mkfs.exfat failed")});
        rig.resize(300 * kMiB, FileSystemChoice::exfat, QStringLiteral("Spare"));
        EXPECT_EQ((ToolOutcome{ToolOutcome::failure, success + " mkfs.exfat failed"}), rig.center->outcome());
        EXPECT_FALSE(rig.center->running());
    }
    {
        /* a format that never starts tells nothing: an earlier format's
         * sentence is not taken for its own */
        Rig rig;
        // Leaves a failure behind as the format tool's last outcome, which the next line makes
        // sure of. Without it the case below would prove nothing.
        await(rig.center->format()->format(rig.drives.disks[1], FileSystemChoice::apfs, QStringLiteral("Mac")));
        ASSERT_EQ(ToolOutcome::failure, rig.center->format()->toolOutcome()->kind);
        rig.control.onSuccess = [&](const QString &request) {
            DiskInfo made = diskInfo("disk4s3", 599 * kMiB, "CORVANE");
            // An internal disk is refused by the format without any outcome, so the old failure is
            // still there when the resize looks at the result.
            made.isInternal = true;
            if (request.startsWith(QLatin1String("createPartition")))
                rig.drives.disks << made;
        };
        rig.resize(300 * kMiB, FileSystemChoice::exfat, QStringLiteral("Spare"));
        // Success, with neither the old failure nor a sentence about a new partition added to it.
        EXPECT_EQ((ToolOutcome{ToolOutcome::success, success}), rig.center->outcome());
        // Counts the whole test block: the earlier APFS format made no request either, so the one
        // left is createPartition.
        EXPECT_EQ(1, rig.control.requests.size()) << "no format";
    }
}

TEST(ToolResize, NeverTheDiskHoldingTheSystem)
{
    NEED_ROOT();
    Language en(kLanguageEnglish);
    Rig rig;
    /* a disk holding the system is refused on the real stack (the real
     * runs); here, a name that resolves to no device is refused the same way */
    DiskInfo gone = rig.drives.disks[2];
    // disk77 is in neither the names file nor the device folder. Its whole disk is added to
    // drives.disks below, so the call gets past the listing check that silently stops disk5s1 and
    // fails at finding the device.
    gone.bsdName = QStringLiteral("disk77s2");
    gone.wholeBSDName = QStringLiteral("disk77");
    DiskInfo disk77 = diskInfo("disk77", kMiB * 1000);
    // diskInfo() put disk4 here and left isWhole false, so both are set by hand.
    disk77.wholeBSDName = QStringLiteral("disk77");
    disk77.isWhole = true;
    rig.drives.disks << disk77;
    await(rig.center->resize()->resize(gone, 300 * kMiB, std::nullopt, QString()));
    EXPECT_EQ(QStringLiteral("The disk could not be found."), rig.outcome());
    // Measuring goes through the same refusal and gives the same sentence.
    EXPECT_FALSE(rig.measure(gone));
    EXPECT_EQ(QStringLiteral("The disk could not be found."), rig.outcome());
    /* the same refusal again, after its line went, shows again */
    rig.center->clearOutcome();
    await(rig.center->resize()->resize(gone, 300 * kMiB, std::nullopt, QString()));
    EXPECT_EQ(QStringLiteral("The disk could not be found."), rig.outcome());
    EXPECT_TRUE(rig.requests.isEmpty());
    // The refusal comes before the unmount, so no volume was taken out of use and none has to be
    // mounted again.
    EXPECT_TRUE(rig.drives.calls.isEmpty());
}
