/*
 * Format, partition, delete partition and whole-disk wipe on the twins: the disk service's
 * requests asserted literally, the NTFS placeholder found and written by
 * veskal through a scripted helper, the sizes as sent, the refusals and the
 * sentences in three languages.
 */
#include "app_test_support.h"
#include "tool_test_support.h"
#include "app_name.h"
#include "image.h"
#include "command_runner.h"
#include "disk_control.h"
#include "file_systems.h"
#include "helper_client.h"
#include "tool_center.h"
#include "tool_drives.h"
#include "tools/clone_runs.h"
#include "tools/deep_scan_runs.h"
#include "tools/deleted_runs.h"
#include "tools/recover_runs.h"
#include "tools/format_runs.h"
#include "tools/partition_runs.h"
#include "tools/wipe_runs.h"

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

#include <QDir>
#include <QFile>
#include <QHash>
#include <QSignalSpy>

#include <functional>
#include <sys/stat.h>

using namespace std::chrono_literals;

namespace {

// The rig hands this same path to the helper client and to the setting helperRegisteredFor. The
// two have to stay equal, so both use this constant.
const QString kApp = QStringLiteral("/usr/lib/corvane/CorvanePro");
// The type named in the createPartition requests on a gpt table, whichever file system goes
// inside. The request on a dos table carries 0x0c in the same place instead.
const QString kBasic = QStringLiteral("EBD0A0A2-B9E5-4433-87C0-68B6B72699C7");
// Kept as qint64 so that products such as 800 * kMiB, and kGiB below, are computed in 64 bits.
// Byte sizes here reach 1 << 60, far outside an int.
const qint64 kMiB = 1048576;
const qint64 kGiB = 1024 * kMiB;

/* The request without the runner's side-file options. */
QStringList withoutProgress(const std::vector<std::string> &args)
{
    // Each of the four options is followed by its value, so two words are dropped: the inner i++
    // steps over the value and the loop's own i++ over the option. For example --progress /x
    // --erase /dev/rdisk4 wipe zero becomes --erase /dev/rdisk4 wipe zero. An option standing last
    // without a value just ends the loop. A new option of this kind has to be added here, or the
    // literal comparisons of whole requests fail.
    QStringList out;
    for (size_t i = 0; i < args.size(); i++) {
        if (args[i] == "--progress" || args[i] == "--cancel" || args[i] == "--map" || args[i] == "--map-cells") {
            i++;
            continue;
        }
        out << QString::fromStdString(args[i]);
    }
    return out;
}

// GTEST_SKIP returns from the function it stands in, so this has to be a macro used directly in a
// test body; inside a helper function it would leave the helper and let the test run on. The do
// and while (0) make it one statement that takes a semicolon.
#define NEED_ROOT_FOR_LISTS()                                                                      \
    do {                                                                                           \
        if (geteuid() != 0)                                                                        \
            GTEST_SKIP() << "the helper's disk lists must be root's own (the tests make them as root)"; \
    } while (0)

/* The drive model's twin, whose unmounting of a disk shows in its drives. */
struct Drives : MemoryToolDrives {
    // The names are taken by value because a coroutine keeps its parameters in its own frame: a
    // reference to a caller's temporary could dangle after the co_await.
    QCoro::Task<CommandResult> unmountDisk(QString bsdName, bool whole) override
    {
        // The base twin gives the scripted result first. A status other than 0 leaves the drives
        // as they were, which is what an unmount that failed looks like. On success the named
        // drive turns to Mounter::none, and with whole set so does each drive lying on that disk:
        // unmountDisk disk4 whole=1 also changes disk4s2. Tests that expect a later mount call
        // rely on this change.
        CommandResult r = co_await MemoryToolDrives::unmountDisk(bsdName, whole);
        if (r.status == 0)
            for (ToolDrive &d : drives)
                if (d.info.bsdName == bsdName || (whole && d.info.wholeBSDName == bsdName))
                    d.mounter = Mounter::none;
        co_return r;
    }
};

// Sets the language for the current scope. The destructor runs even when an ASSERT leaves the test
// early, so a French or Spanish case can't leak into the next test. It goes back to English and
// not to the language before, so nesting two of these would not restore the outer one.
struct Language {
    explicit Language(int l) { setCurrentLanguage(l); }
    ~Language() { setCurrentLanguage(kLanguageEnglish); }
};

// Builds a disk or partition as the tools receive it. Whether it is a whole disk follows from the
// two names being equal, so disk4 with disk4 is a disk and disk4s1 with disk4 is a partition. The
// flag isInternal is left alone; tests that need an internal disk set it on their copy.
DiskInfo diskInfo(const QString &bsd, const QString &whole, qint64 size, const QString &name = QString(),
                      const QString &kind = QString())
{
    DiskInfo d;
    d.bsdName = bsd;
    d.wholeBSDName = whole;
    d.mediaSize = size;
    d.volumeName = name;
    d.volumeKind = kind;
    d.isWhole = bsd == whole;
    return d;
}

// The order of the members matters. The helper client and the command runner are built from twins,
// so those twins have to be declared above them. Destruction runs the other way round: the center
// goes before the twins it was built on, and the temporary folder with the disk lists goes last.
struct Rig {
    TempDir tmp;
    Drives drives;
    MemoryDiskControl control;
    MemoryHelperChannel channel;
    MemoryHelperService service;
    MemorySettingsStore defaults;
    FakeClock clock;
    HelperClient client{channel, service, defaults, clock, kApp};
    MemoryProcessRunner processes;
    CommandRunner commands{processes};
    MemoryUserAuthority authority;
    std::unique_ptr<ToolCenter> center;
    /* veskal's requests (without the progress option) and its answer */
    QList<QStringList> requests;
    // The handler reads the status and the error text after it has called during, so a test can
    // set them once for the whole run or choose them anew inside during for each request.
    int64_t replyStatus = 0;
    std::string replyError;
    /* called while a request "runs", with its whole argument list */
    std::function<void(const std::vector<std::string> &)> during;

    // Sets up the ordinary case: an enabled helper, a private runtime folder, disk lists that name
    // image files, and a channel handler that stands in for veskal. A test then changes just the
    // part it is about, for example the reply or the helper's state.
    Rig()
    {
        // With the helper enabled, requests arrive at the channel handler below. The clone test
        // sets kHelperRequiresApproval in a second rig instead, and there the same work arrives at
        // the process runner.
        service.current = kHelperEnabled;
        defaults.setValue(QStringLiteral("helperRegisteredFor"), kApp);
        // Mode 0700 keeps the folder to its owner. The scratch files of a recovery are looked for
        // here by RescueRig::scratchFiles.
        mkdir(tmp.file("run").c_str(), 0700);
        /* disk4 and its partitions are external image files, disk9 is not */
        std::string names, external;
        // A disk name missing from this list is unknown to the helper's lists, which is how
        // disk99999999 gets its refusal although its form is right. A test that needs another disk
        // in a request has to add it here.
        for (const char *n : {"disk4", "disk4s1", "disk4s2", "disk4s3", "disk4s4", "disk5", "disk9"}) {
            putText(tmp.file(std::string(n) + ".img"), "x");
            // Each line of the names list is a disk name, a space and the path of its image, such
            // as disk4s1 followed by the path of disk4s1.img. The external list holds paths alone,
            // one on a line.
            names += std::string(n) + " " + tmp.file(std::string(n) + ".img") + "\n";
            if (std::string(n) != "disk9")
                external += tmp.file(std::string(n) + ".img") + "\n";
        }
        putText(tmp.file("names"), names);
        putText(tmp.file("external"), external);
        // The mode is set outright, so that the lists are writable by their owner alone whatever
        // the umask of the test run. Their owner is the user running the test, hence the root
        // check in the tests that send requests.
        chmod(tmp.file("names").c_str(), 0644);
        chmod(tmp.file("external").c_str(), 0644);
        // The script does no work. Requests are answered by the channel handler or by a process
        // runner's handler, so the configured path just needs to name an executable file.
        putText(tmp.file("veskal"), "#!/bin/sh\nexit 0\n");
        chmod(tmp.file("veskal").c_str(), 0755);

        ToolCenterConfig config;
        config.veskalPath = QString::fromStdString(tmp.file("veskal"));
        config.runtimeFolder = QString::fromStdString(tmp.file("run"));
        config.disks.names_file = tmp.file("names");
        config.disks.external_file = tmp.file("external");
        config.temporaryFolder = QString::fromStdString(tmp.path());
        center = std::make_unique<ToolCenter>(drives, client, commands, authority, clock, config);
        // From here on the table, partition and file system requests are recorded in
        // control.requests as text and reach no real disk service. The tests compare that text
        // word for word, trailing spaces included.
        center->setDiskControl(&control);
        // The order of the three steps counts. The request is stored first, during then sees the
        // center while it is still busy, and the reply is made last from whatever status during
        // left. Since during gets the full argument list, it can find the progress and map paths
        // that the stored request no longer has.
        channel.setHandler([this](const xpc_dictionary &request, xpc_dictionary *reply) {
            requests << withoutProgress(requestArguments(request));
            if (during)
                during(requestArguments(request));
            MemoryHelperChannel::makeReply(reply, replyStatus, "", replyError);
            return 0;
        });
    }

    // The disk is disk4 whatever name is passed, so a drive on another disk needs its wholeBSDName
    // set afterwards, as the clone test does for disk5. The mounter says who has the volume
    // mounted: Mounter::none stands for unmounted, Mounter::corvane lets a test expect a mount
    // again after the work.
    ToolDrive ntfsDrive(const QString &bsd, Mounter mounter)
    {
        ToolDrive d;
        d.info = diskInfo(bsd, QStringLiteral("disk4"), 512 * kMiB, QStringLiteral("Data"));
        d.mounter = mounter;
        return d;
    }
};

// A missing outcome becomes a visible word, so a comparison fails with a readable message where
// reading through an empty optional would be undefined.
QString outcomeText(const ToolCenter &c)
{
    return c.outcome() ? c.outcome()->text : QStringLiteral("(none)");
}

} // namespace

/* ---- format ------------------------------------------------------------------------------ */

TEST(ToolFormat, TheDiskServiceGetsOneRequestPerStep)
{
    NEED_ROOT_FOR_LISTS();
    Language en(kLanguageEnglish);
    struct Case {
        const char *bsd;
        FileSystemChoice choice;
        const char *name;
        QStringList requests;
        const char *outcome;
    };
    // In the expected text, the format of a table ends in a space because it has no volume name.
    // In createPartition, 1048576 is the start, one MiB into the disk, and 0 is the size, so no
    // size is fixed here and it is left to the disk service. The partition tests below expect
    // explicit sizes instead.
    const QList<Case> cases = {
        {"disk4", FileSystemChoice::exfat, "Data",
         {"format disk4 gpt ", "createPartition disk4 1048576 0 " + kBasic + " exfat Data"},
         "“Data” is ready, formatted as exFAT."},
        /* FAT32 gets an MBR table; the name in its cleaned form */
        {"disk4", FileSystemChoice::fat32, "my disk",
         {"format disk4 dos ", "createPartition disk4 1048576 0 0x0c vfat MY DISK"},
         "“MY DISK” is ready, formatted as FAT32."},
        /* a volume: a file system, no table */
        {"disk4s1", FileSystemChoice::exfat, "Share", {"format disk4s1 exfat Share"},
         "“Share” is ready, formatted as exFAT."},
        {"disk4s1", FileSystemChoice::fat32, "Photos", {"format disk4s1 vfat PHOTOS"},
         "“PHOTOS” is ready, formatted as FAT32."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh rig for each case, so that the recorded requests and calls start empty and can
        // be compared as complete lists.
        Rig rig;
        const QString bsd = QString::fromLatin1(c.bsd);
        // The whole disk is disk4 in each case. For the name disk4 the two names match and a table
        // is expected; for disk4s1 they differ and a single file system request is expected.
        await(rig.center->format()->format(diskInfo(bsd, QStringLiteral("disk4"), kGiB), c.choice, QString::fromUtf8(c.name)));
        EXPECT_EQ(c.requests, rig.control.requests);
        EXPECT_EQ(QString::fromUtf8(c.outcome), outcomeText(*rig.center));
        EXPECT_EQ(ToolOutcome::success, rig.center->outcome()->kind);
        // Unmounting comes before the drive list is refreshed, and whole=1 goes with a disk,
        // whole=0 with a volume. The words clear and a space stand for a refresh that names no
        // disk; the second refresh names the target.
        EXPECT_EQ(QStringList({QStringLiteral("unmountDisk %1 whole=%2").arg(bsd).arg(bsd == QLatin1String("disk4") ? 1 : 0),
                               QStringLiteral("clear "), QStringLiteral("clear ") + bsd}),
                  rig.drives.calls);
        EXPECT_TRUE(rig.requests.isEmpty()) << "veskal makes only NTFS";
        EXPECT_FALSE(rig.center->running());
    }
}

TEST(ToolFormat, NTFSOnAWholeDiskWritesThePlaceholderPartition)
{
    NEED_ROOT_FOR_LISTS();
    Language en(kLanguageEnglish);
    Rig rig;
    /* the disk service leaves an EFI partition and the placeholder */
    rig.control.onSuccess = [&](const QString &request) {
        // The hook runs for each request that is granted. Waiting for createPartition keeps the
        // list empty after the table alone was written, as no partition exists at that point.
        if (request.startsWith(QLatin1String("createPartition")))
            rig.drives.disks = {diskInfo("disk4", "disk4", kGiB),
                                diskInfo("disk4s1", "disk4", 200 * kMiB, "EFI", "msdos"),
                                diskInfo("disk4s2", "disk4", 800 * kMiB, "CORVANE", "")};
    };
    // The new partition has to be in the drive model, unmounted, for the mount call expected at
    // the end.
    rig.drives.drives = {rig.ntfsDrive(QStringLiteral("disk4s2"), Mounter::none)};
    // Marks the disk as blank beforehand, so that the empty value checked at the end shows that a
    // successful format takes the mark away.
    rig.center->format()->setBlankDiskID(QStringLiteral("disk4"));
    QStringList stages;
    QObject::connect(rig.center.get(), &ToolCenter::stageChanged, [&] { stages << rig.center->stage(); });

    await(rig.center->format()->format(diskInfo("disk4", "disk4", kGiB), FileSystemChoice::ntfs, QStringLiteral("Data")));
    // The disk service is asked for exFAT under a fixed name, although NTFS was chosen. That
    // partition just reserves the space; veskal then writes NTFS over it with the name the user
    // typed.
    EXPECT_EQ(QStringList({"format disk4 gpt ", "createPartition disk4 1048576 0 " + kBasic + " exfat CORVANE"}),
              rig.control.requests);
    ASSERT_EQ(1, rig.requests.size());
    // The target is the second partition and not the EFI one, and the device is the r form of the
    // name. The partition number comes from the list read after the layout, not from a guess.
    EXPECT_EQ(QStringList({"--erase", "/dev/rdisk4s2", "format", "Data"}), rig.requests[0]);
    EXPECT_EQ((ToolOutcome{ToolOutcome::success, QStringLiteral("“Data” is ready, formatted as NTFS.")}),
              rig.center->outcome());
    EXPECT_EQ(QStringList({QString::fromStdString(appDisplayName()) +
                           " needs direct access to the drive to format it as NTFS."}),
              rig.authority.asked);
    // One pause of 800 ms before the look that finds the partition. No pause of a second follows,
    // because that look already succeeds.
    EXPECT_EQ(QList<std::chrono::milliseconds>({800ms}), rig.clock.sleeps());
    // The empty stage at the end is part of the contract: it shows that the stage line is taken
    // away once the run is over.
    EXPECT_EQ(QStringList({"Erasing…", "Writing the NTFS volume…", ""}), stages);
    // The placeholder is unmounted by its own name before veskal writes, since the system may have
    // mounted the new volume meanwhile. The refresh of disk4s2 comes before its mount.
    EXPECT_EQ(QStringList({"unmountDisk disk4 whole=1", "clear ", "clear ", "unmountDisk disk4s2 whole=0",
                           "clear disk4s2", "mount disk4s2 force=0"}),
              rig.drives.calls);
    EXPECT_FALSE(rig.center->format()->blankDiskID());
}

TEST(ToolFormat, TheNewPartitionIsFoundByNameKindOrSize)
{
    NEED_ROOT_FOR_LISTS();
    Language en(kLanguageEnglish);
    struct Case {
        const char *what;
        QList<DiskInfo> after;
        const char *target; /* "" when none is found */
    };
    // A partition of the right disk is taken if it has the placeholder's name or is an exFAT
    // volume, and an earlier exFAT one wins over a later one with the name. The EFI partition of
    // kind msdos matches neither. If no partition matches, size decides: of 100, 700 and 700 MiB
    // the first of 700 is taken.
    const QList<Case> cases = {
        {"the placeholder name",
         {diskInfo("disk4s1", "disk4", 200 * kMiB, "EFI", "msdos"), diskInfo("disk4s2", "disk4", 800 * kMiB, "CORVANE")},
         "disk4s2"},
        {"an exFAT volume before the name",
         {diskInfo("disk4s1", "disk4", 100 * kMiB, "Other", "ExFAT"), diskInfo("disk4s2", "disk4", 800 * kMiB, "CORVANE")},
         "disk4s1"},
        {"neither: the largest, the earliest of equals",
         {diskInfo("disk4s1", "disk4", 100 * kMiB, "A"), diskInfo("disk4s2", "disk4", 700 * kMiB, "B"),
          diskInfo("disk4s3", "disk4", 700 * kMiB, "C")},
         "disk4s2"},
        {"another disk's partitions only", {diskInfo("disk5s1", "disk5", 800 * kMiB, "CORVANE")}, ""},
        {"no partition at all", {}, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Rig rig;
        QList<DiskInfo> after = c.after;
        // The list appears after the first granted request already. That makes no difference here,
        // as the search comes after the layout is complete.
        rig.control.onSuccess = [&](const QString &) { rig.drives.disks = after; };
        await(rig.center->format()->format(diskInfo("disk4", "disk4", kGiB), FileSystemChoice::ntfs, QStringLiteral("Data")));
        if (*c.target) {
            ASSERT_EQ(1, rig.requests.size());
            // Word 0 of the request is --erase, so the device is word 1.
            EXPECT_EQ(QStringLiteral("/dev/r") + QString::fromLatin1(c.target), rig.requests[0][1]);
        } else {
            EXPECT_TRUE(rig.requests.isEmpty());
            EXPECT_EQ((ToolOutcome{ToolOutcome::failure, QStringLiteral("The new partition could not be found.")}),
                      rig.center->outcome());
        }
    }
}

TEST(ToolFormat, RefusalsTouchNothing)
{
    NEED_ROOT_FOR_LISTS();
    Language en(kLanguageEnglish);
    Rig rig;
    // Counts changes of the running tool. A count of 0 later on shows that the refusals come
    // before a run has begun, not that a run was started and ended quickly.
    QSignalSpy running(rig.center.get(), &ToolCenter::runningChanged);
    DiskInfo internal = diskInfo("disk4", "disk4", kGiB);
    internal.isInternal = true;
    await(rig.center->format()->format(internal, FileSystemChoice::exfat, QStringLiteral("A")));
    // The line break at the end is deliberate: a pattern closed with $ also matches before a final
    // newline, so such a check would accept this name. The name sdb has the wrong form altogether.
    // Both are dropped without a sentence.
    await(rig.center->format()->format(diskInfo("disk4\n", "disk4", kGiB), FileSystemChoice::exfat, QStringLiteral("A")));
    await(rig.center->format()->format(diskInfo("sdb", "sdb", kGiB), FileSystemChoice::exfat, QStringLiteral("A")));
    EXPECT_FALSE(rig.center->outcome());

    /* too small: the size rule's sentence, no stage */
    await(rig.center->format()->format(diskInfo("disk4", "disk4", 512 * kMiB), FileSystemChoice::apfs, QStringLiteral("Mac")));
    // Comparing with an optional also proves that the size rule has a sentence for this size. Had
    // it none, the two sides would differ.
    EXPECT_EQ(fileSystemSizeProblem(512 * kMiB, FileSystemChoice::apfs), std::optional<QString>(outcomeText(*rig.center)));
    /* a name that names no disk */
    await(rig.center->format()->format(diskInfo("disk99999999", "disk99999999", kGiB), FileSystemChoice::exfat, QStringLiteral("A")));
    EXPECT_EQ(QStringLiteral("The disk could not be found."), outcomeText(*rig.center));
    /* the same refusal again, after its line went, shows again */
    rig.center->clearOutcome();
    // Without clearing the outcome in between, the second check could pass on the sentence left by
    // the first call. This way the sentence has to be set again.
    await(rig.center->format()->format(diskInfo("disk99999999", "disk99999999", kGiB), FileSystemChoice::exfat, QStringLiteral("A")));
    EXPECT_EQ(QStringLiteral("The disk could not be found."), outcomeText(*rig.center));
    EXPECT_EQ(0, running.count());
    EXPECT_TRUE(rig.control.requests.isEmpty());
    EXPECT_TRUE(rig.drives.calls.isEmpty());

    /* a tool under way */
    rig.center->beginTool(ToolKind::copy, QStringLiteral("Copying…"));
    // The running signal was counted above, before beginTool, which would change it. A second tool
    // must leave the first one running and send nothing, or two tools could work on drives at the
    // same time.
    await(rig.center->format()->format(diskInfo("disk4", "disk4", kGiB), FileSystemChoice::exfat, QStringLiteral("A")));
    EXPECT_EQ(std::optional<ToolKind>(ToolKind::copy), rig.center->running());
    EXPECT_TRUE(rig.control.requests.isEmpty());
}

TEST(ToolFormat, FailuresOfEachStep)
{
    NEED_ROOT_FOR_LISTS();
    Language en(kLanguageEnglish);
    {
        /* a volume still in use: nothing erased, the failure of the unmount */
        Rig rig;
        // The text given as the error of the unmount is expected as the outcome unchanged.
        rig.drives.unmountDiskResult = CommandResult{1, QString(), QStringLiteral("The volume is busy.")};
        await(rig.center->format()->format(diskInfo("disk4s1", "disk4", kGiB), FileSystemChoice::exfat, QStringLiteral("A")));
        EXPECT_EQ((ToolOutcome{ToolOutcome::failure, QStringLiteral("The volume is busy.")}), rig.center->outcome());
        EXPECT_TRUE(rig.control.requests.isEmpty());
    }
    {
        /* the disk service refuses: its own words, or ours for its status */
        Rig rig;
        // Refusals are looked up by the full text of the request, so the key has to match to the
        // last character. The later key for the gpt table therefore ends in a space.
        rig.control.refusals.insert(QStringLiteral("format disk4s1 exfat A"),
                                    DiskDissent{DiskStatus::error, QStringLiteral("mkfs.exfat failed")});
        await(rig.center->format()->format(diskInfo("disk4s1", "disk4", kGiB), FileSystemChoice::exfat, QStringLiteral("A")));
        EXPECT_EQ((ToolOutcome{ToolOutcome::failure, QStringLiteral("mkfs.exfat failed")}), rig.center->outcome());
        // Here the disk service gives a status and no text, so the sentence is made from the
        // status: busy becomes a disk in use. The table is refused, so the run ends before a
        // partition exists and veskal is not asked.
        rig.control.refusals.insert(QStringLiteral("format disk4 gpt "), DiskDissent{DiskStatus::busy, QString()});
        await(rig.center->format()->format(diskInfo("disk4", "disk4", kGiB), FileSystemChoice::ntfs, QStringLiteral("A")));
        EXPECT_EQ((ToolOutcome{ToolOutcome::failure, QStringLiteral("The disk is in use.")}), rig.center->outcome());
        EXPECT_TRUE(rig.requests.isEmpty());
    }
    {
        /* veskal fails on a volume: its words, and no mount by the model */
        Rig rig;
        rig.drives.drives = {rig.ntfsDrive(QStringLiteral("disk4s1"), Mounter::none)};
        rig.replyStatus = 1;
        rig.replyError = "veskal: the volume is too small\n";
        // Formatting a volume goes in two steps as well: exFAT under the placeholder name from the
        // disk service, then NTFS from veskal. The outcome is veskal's error without its leading
        // name and without the line break.
        await(rig.center->format()->format(diskInfo("disk4s1", "disk4", kGiB), FileSystemChoice::ntfs, QStringLiteral("A")));
        EXPECT_EQ(QStringList({"format disk4s1 exfat CORVANE"}), rig.control.requests);
        EXPECT_EQ((ToolOutcome{ToolOutcome::failure, QStringLiteral("the volume is too small")}), rig.center->outcome());
        EXPECT_FALSE(rig.drives.calls.contains(QStringLiteral("mount disk4s1 force=0")));
        EXPECT_TRUE(rig.clock.sleeps().isEmpty()) << "a volume needs no pause";
    }
    {
        /* the user declines: no outcome */
        Rig rig;
        // Saying no to the authentication is a choice and not an error, so no sentence appears,
        // yet the run still has to end and leave nothing running.
        rig.authority.answer = false;
        await(rig.center->format()->format(diskInfo("disk4s1", "disk4", kGiB), FileSystemChoice::ntfs, QStringLiteral("A")));
        EXPECT_FALSE(rig.center->outcome());
        EXPECT_FALSE(rig.center->running());
    }
}

TEST(ToolFormat, SentencesInThreeLanguages)
{
    NEED_ROOT_FOR_LISTS();
    struct Case {
        int language;
        const char *success, *notFound, *reason;
    };
    const QList<Case> cases = {
        {kLanguageEnglish, "“Data” is ready, formatted as exFAT.", "The new partition could not be found.",
         " needs direct access to the drive to format it as NTFS."},
        {kLanguageFrench, "« Data » est prêt, formaté en exFAT.", "La nouvelle partition est introuvable.",
         " a besoin d’un accès direct au disque pour le formater en NTFS."},
        {kLanguageSpanish, "“Data” está listo, formateado como exFAT.", "No se encontró la nueva partición.",
         " necesita acceso directo al disco para formatearlo como NTFS."},
    };
    for (const Case &c : cases) {
        Language l(c.language);
        Rig rig;
        await(rig.center->format()->format(diskInfo("disk4s1", "disk4", kGiB), FileSystemChoice::exfat, QStringLiteral("Data")));
        EXPECT_EQ(QString::fromUtf8(c.success), outcomeText(*rig.center));
        // The drive model of this rig lists no disks, so the placeholder is never found and the
        // run ends in the sentence wanted here. The fake clock records the pauses in between.
        await(rig.center->format()->format(diskInfo("disk4", "disk4", kGiB), FileSystemChoice::ntfs, QStringLiteral("Data")));
        EXPECT_EQ(QString::fromUtf8(c.notFound), outcomeText(*rig.center));
        // A volume is named by the caller and needs no search, so this format gets as far as
        // asking for authentication even with an empty disk list.
        await(rig.center->format()->format(diskInfo("disk4s1", "disk4", kGiB), FileSystemChoice::ntfs, QStringLiteral("Data")));
        ASSERT_FALSE(rig.authority.asked.isEmpty());
        // The last reason is read, since the rig is shared by three runs and an earlier one may
        // have asked too.
        EXPECT_EQ(QString::fromStdString(appDisplayName()) + QString::fromUtf8(c.reason), rig.authority.asked.last());
    }
}

/* ---- partition --------------------------------------------------------------------------- */

TEST(ToolPartition, BytesAreComputedOnceAndCheckedAsSent)
{
    // Turns a list of percentages into exFAT plans. The name, the id and the file system are the
    // same for each, because the sizes are expected to follow from the shares and the disk size.
    auto plans = [](QList<double> shares) {
        QList<PartitionPlan> out;
        for (double s : shares)
            out << PartitionPlan{QUuid(), QStringLiteral("P"), FileSystemChoice::exfat, s};
        return out;
    };
    /* a 1 GiB disk: 1022 MiB between the first and the last MiB */
    EXPECT_EQ(QList<qint64>({511 * kMiB, 306 * kMiB, 205 * kMiB}), PartitionRuns::partitionBytes(plans({50, 30, 30}), kGiB));
    // 70 % is 715.4, so 715, which leaves 307. The 40 % would be 408 and is cut to those 307, and
    // nothing remains for the last. A size never goes below zero.
    EXPECT_EQ(QList<qint64>({715 * kMiB, 307 * kMiB, 0}), PartitionRuns::partitionBytes(plans({70, 40, 5}), kGiB))
        << "shares above 100: the last gets nothing";
    // 33.4 % of 1022 is 341.3, so 341, and the rest is 681. With a share rounded to 33 % it would
    // be 337.
    EXPECT_EQ(QList<qint64>({341 * kMiB, 681 * kMiB}), PartitionRuns::partitionBytes(plans({33.4, 99}), kGiB))
        << "33.4 % is not rounded to 33 %";
    // A disk of 1 MiB has no room between its first and last MiB. The difference is negative and
    // must come out as 0 for each partition.
    EXPECT_EQ(QList<qint64>({0, 0}), PartitionRuns::partitionBytes(plans({50, 50}), kMiB));
}

TEST(ToolPartition, LaysOutTheDiskThenWritesEachNTFSPartition)
{
    NEED_ROOT_FOR_LISTS();
    Language en(kLanguageEnglish);
    Rig rig;
    // The blank third name is replaced by one with the partition's position, in capitals because
    // it is FAT32: UNTITLED 3. The NTFS plans are first and last, so that positions 1 and 4 show
    // up in their placeholder names.
    const QList<PartitionPlan> plans = {
        {QUuid(), QStringLiteral("Data"), FileSystemChoice::ntfs, 40},
        {QUuid(), QStringLiteral("Share"), FileSystemChoice::exfat, 20},
        {QUuid(), QStringLiteral("   "), FileSystemChoice::fat32, 20},
        {QUuid(), QStringLiteral("Win"), FileSystemChoice::ntfs, 77}, /* the last plan's own share is never used */
    };
    // Each NTFS partition has a placeholder name of its own, CRVNE and its position. With two of
    // them on one disk a shared name could not tell which volume gets which label.
    rig.control.onSuccess = [&](const QString &request) {
        if (request.startsWith(QLatin1String("createPartition")))
            rig.drives.disks = {diskInfo("disk4", "disk4", kGiB), diskInfo("disk4s1", "disk4", 408 * kMiB, "CRVNE1"),
                                diskInfo("disk4s2", "disk4", 204 * kMiB, "Share"),
                                diskInfo("disk4s3", "disk4", 204 * kMiB, "UNTITLED 3"),
                                diskInfo("disk4s4", "disk4", 206 * kMiB, "CRVNE4")};
    };
    QStringList stages;
    QObject::connect(rig.center.get(), &ToolCenter::stageChanged, [&] { stages << rig.center->stage(); });

    await(rig.center->partition()->partition(diskInfo("disk4", "disk4", kGiB), plans));
    // Each start is the previous start plus the previous size. In MiB: 40 % of 1022 is 408 at 1,
    // then 204 at 409, 204 at 613, and the remaining 206 at 817. FAT32 goes in as vfat, yet with
    // the same partition type as the others, because the table is gpt.
    EXPECT_EQ(QStringList({"format disk4 gpt ",
                           "createPartition disk4 1048576 427819008 " + kBasic + " exfat CRVNE1",
                           "createPartition disk4 428867584 213909504 " + kBasic + " exfat Share",
                           "createPartition disk4 642777088 213909504 " + kBasic + " vfat UNTITLED 3",
                           "createPartition disk4 856686592 216006656 " + kBasic + " exfat CRVNE4"}),
              rig.control.requests);
    // The gpt format keeps a second copy of the table at the end of the disk, so the partitions
    // must not reach that far. 1 + 1022 is 1023 of the 1024 MiB.
    EXPECT_EQ(1048576 + 427819008 + 213909504 * 2 + 216006656, kGiB - kMiB) << "the last MiB stays free";
    ASSERT_EQ(2, rig.requests.size());
    EXPECT_EQ(QStringList({"--erase", "/dev/rdisk4s1", "format", "Data"}), rig.requests[0]);
    EXPECT_EQ(QStringList({"--erase", "/dev/rdisk4s4", "format", "Win"}), rig.requests[1]);
    EXPECT_EQ(1, rig.authority.asked.size()) << "one authentication per run";
    // One pause is enough because the hook lists the partitions as soon as they are made. It is
    // 1000 ms here, where a whole-disk format pauses for 800.
    EXPECT_EQ(QList<std::chrono::milliseconds>({1000ms}), rig.clock.sleeps());
    EXPECT_EQ(QStringList({"Partitioning…", "Writing the NTFS volume “Data”…", "Writing the NTFS volume “Win”…", ""}),
              stages);
    EXPECT_EQ((ToolOutcome{ToolOutcome::success,
                           QStringLiteral("The disk now has 4 partitions: Data (NTFS), Share (exFAT), UNTITLED 3 (FAT32), "
                                          "Win (NTFS).")}),
              rig.center->outcome());
    // Each placeholder is unmounted and refreshed by itself right before and after its turn, and
    // the whole disk is refreshed at the very end. No mount follows, and the drive model of this
    // rig holds no drives.
    EXPECT_EQ(QStringList({"unmountDisk disk4 whole=1", "clear ", "clear ", "unmountDisk disk4s1 whole=0",
                           "clear disk4s1", "unmountDisk disk4s4 whole=0", "clear disk4s4", "clear disk4"}),
              rig.drives.calls);
}

TEST(ToolPartition, RefusalsAndFailures)
{
    NEED_ROOT_FOR_LISTS();
    Language en(kLanguageEnglish);
    auto plan = [](const char *name, FileSystemChoice c, double share) {
        return PartitionPlan{QUuid(), QString::fromUtf8(name), c, share};
    };
    const DiskInfo disk = diskInfo("disk4", "disk4", kGiB);
    {
        Rig rig;
        QSignalSpy running(rig.center.get(), &ToolCenter::runningChanged);
        // One plan, five plans and a partition in place of a disk are turned away without a
        // sentence. Two and four plans pass elsewhere in these tests, so the bounds lie there.
        await(rig.center->partition()->partition(disk, {plan("A", FileSystemChoice::exfat, 50)}));
        await(rig.center->partition()->partition(disk, QList<PartitionPlan>(5, plan("A", FileSystemChoice::exfat, 20))));
        await(rig.center->partition()->partition(diskInfo("disk4s1", "disk4", kGiB),
                                                 {plan("A", FileSystemChoice::exfat, 50), plan("B", FileSystemChoice::exfat, 50)}));
        EXPECT_FALSE(rig.center->outcome());
        /* shares 70 and 40: the third partition would have 0 bytes */
        await(rig.center->partition()->partition(disk, {plan("A", FileSystemChoice::exfat, 70), plan("B", FileSystemChoice::exfat, 40),
                                                        plan("C", FileSystemChoice::exfat, 10)}));
        // The number in the sentence counts from 1 and names the partition as the user sees it. 70
        // % takes 715 MiB and the 40 % the other 307, so the third has 0 bytes whatever its own
        // share says.
        EXPECT_EQ(QStringLiteral("Partition 3: ") + *fileSystemSizeProblem(0, FileSystemChoice::exfat),
                  outcomeText(*rig.center));
        /* the same refusal again, after its line went, shows again */
        rig.center->clearOutcome();
        await(rig.center->partition()->partition(disk, {plan("A", FileSystemChoice::exfat, 70), plan("B", FileSystemChoice::exfat, 40),
                                                        plan("C", FileSystemChoice::exfat, 10)}));
        EXPECT_EQ(QStringLiteral("Partition 3: ") + *fileSystemSizeProblem(0, FileSystemChoice::exfat),
                  outcomeText(*rig.center));
        EXPECT_EQ(0, running.count());
        EXPECT_TRUE(rig.control.requests.isEmpty());
    }
    {
        /* the placeholder never shows: not found, veskal never runs */
        Rig rig;
        await(rig.center->partition()->partition(disk, {plan("A", FileSystemChoice::exfat, 50), plan("B", FileSystemChoice::ntfs, 50)}));
        EXPECT_EQ((ToolOutcome{ToolOutcome::failure, QStringLiteral("The new partition could not be found.")}),
                  rig.center->outcome());
        EXPECT_TRUE(rig.requests.isEmpty());
    }
    {
        /* the second partition is refused: the rest are not asked for */
        Rig rig;
        // Half of 1022 MiB is 511, so the first partition runs from 1 to 512 MiB and the second
        // starts at 536870912, with 511 MiB or 535822336 bytes. If the size rule changes, this key
        // no longer matches and the refusal does not happen.
        rig.control.refusals.insert(QStringLiteral("createPartition disk4 536870912 535822336 ") + kBasic +
                                        QStringLiteral(" exfat B"),
                                    DiskDissent{DiskStatus::error, QStringLiteral("No space left")});
        await(rig.center->partition()->partition(disk, {plan("A", FileSystemChoice::exfat, 50), plan("B", FileSystemChoice::exfat, 50)}));
        // A refused request is recorded too: one table, the partition that was made and the one
        // that was refused.
        EXPECT_EQ(3, rig.control.requests.size());
        EXPECT_EQ((ToolOutcome{ToolOutcome::failure, QStringLiteral("No space left")}), rig.center->outcome());
        // The disk has changed although the run failed, since its table and first partition are
        // new, so the drive list has to be refreshed on this path as well.
        EXPECT_EQ(QStringLiteral("clear disk4"), rig.drives.calls.last());
    }
}

/* The system reads a new table again after it is written, which takes the
 * disk's partitions away and lists them anew: the placeholders are looked
 * for again each second until they show, and for a bounded time only. */
TEST(ToolPartition, WaitsForTheTableReadAgain)
{
    NEED_ROOT_FOR_LISTS();
    Language en(kLanguageEnglish);
    const QList<PartitionPlan> plans = {{QUuid(), QStringLiteral("A"), FileSystemChoice::ntfs, 50},
                                        {QUuid(), QStringLiteral("B"), FileSystemChoice::ntfs, 50}};
    const DiskInfo disk = diskInfo("disk4", "disk4", kGiB);
    {
        Rig rig;
        int looks = 0;
        // A refresh without names counts as one look at the disks. The check for recorded requests
        // leaves out a refresh made before the layout, and since && stops at the first false part,
        // looks goes up just for the ones that count.
        rig.drives.onClear = [&](const QStringList &names) {
            /* the table is listed again at the fourth look after the layout */
            if (names.isEmpty() && !rig.control.requests.isEmpty() && ++looks == 4)
                rig.drives.disks = {disk, diskInfo("disk4s1", "disk4", 511 * kMiB, "CRVNE1"),
                                    diskInfo("disk4s2", "disk4", 511 * kMiB, "CRVNE2")};
        };
        await(rig.center->partition()->partition(disk, plans));
        EXPECT_EQ((ToolOutcome{ToolOutcome::success,
                               QStringLiteral("The disk now has 2 partitions: A (NTFS), B (NTFS).")}),
                  rig.center->outcome());
        ASSERT_EQ(2, rig.requests.size());
        EXPECT_EQ(QStringList({"--erase", "/dev/rdisk4s1", "format", "A"}), rig.requests[0]);
        EXPECT_EQ(QStringList({"--erase", "/dev/rdisk4s2", "format", "B"}), rig.requests[1]);
        // The first look comes directly after the layout and a pause follows each look that fails:
        // looks 1, 2 and 3 fail, three pauses pass, and look 4 finds both.
        EXPECT_EQ(QList<std::chrono::milliseconds>({1000ms, 1000ms, 1000ms}), rig.clock.sleeps());
    }
    {
        /* never listed: given up after 30 more looks, veskal never runs */
        Rig rig;
        await(rig.center->partition()->partition(disk, plans));
        EXPECT_EQ((ToolOutcome{ToolOutcome::failure, QStringLiteral("The new partition could not be found.")}),
                  rig.center->outcome());
        EXPECT_TRUE(rig.requests.isEmpty());
        // The usual first pause and 30 further ones make 31. The fake clock notes them without
        // waiting, so this case takes no half minute.
        EXPECT_EQ(QList<std::chrono::milliseconds>(31, 1000ms), rig.clock.sleeps());
    }
    {
        /* a whole-disk format waits the same way for its placeholder */
        Rig rig;
        int looks = 0;
        rig.drives.onClear = [&](const QStringList &names) {
            // Look 1 follows the layout, then 800 ms pass, look 2 fails, 1000 ms pass and look 3
            // finds it. Just the first pause differs from partitioning.
            if (names.isEmpty() && !rig.control.requests.isEmpty() && ++looks == 3)
                rig.drives.disks = {disk, diskInfo("disk4s1", "disk4", 1000 * kMiB, "CORVANE")};
        };
        await(rig.center->format()->format(disk, FileSystemChoice::ntfs, QStringLiteral("Data")));
        ASSERT_EQ(1, rig.requests.size()) << outcomeText(*rig.center).toStdString();
        EXPECT_EQ(QStringLiteral("/dev/rdisk4s1"), rig.requests[0][1]);
        EXPECT_EQ(QList<std::chrono::milliseconds>({800ms, 1000ms}), rig.clock.sleeps());
    }
}

TEST(ToolPartition, SentencesInThreeLanguages)
{
    NEED_ROOT_FOR_LISTS();
    struct Case {
        int language;
        const char *success, *refusal, *stage;
    };
    const QList<Case> cases = {
        {kLanguageEnglish, "The disk now has 2 partitions: A (exFAT), Untitled 2 (exFAT).", "Partition 2: ",
         "Partitioning…"},
        {kLanguageFrench, "Le disque a maintenant 2 partitions : A (exFAT), Untitled 2 (exFAT).", "Partition 2 : ",
         "Partitionnement…"},
        {kLanguageSpanish, "El disco tiene ahora 2 particiones: A (exFAT), Untitled 2 (exFAT).", "Partición 2: ",
         "Particionando…"},
    };
    for (const Case &c : cases) {
        Language l(c.language);
        Rig rig;
        QStringList stages;
        QObject::connect(rig.center.get(), &ToolCenter::stageChanged, [&] { stages << rig.center->stage(); });
        const DiskInfo disk = diskInfo("disk4", "disk4", kGiB);
        // The empty second name becomes Untitled 2. The expected sentences keep that name in
        // English in each language, because it is written to the disk as the volume's label and is
        // not a word of the interface.
        await(rig.center->partition()->partition(disk, {PartitionPlan{QUuid(), "A", FileSystemChoice::exfat, 50},
                                                        PartitionPlan{QUuid(), "", FileSystemChoice::exfat, 50}}));
        EXPECT_EQ(QString::fromUtf8(c.success), outcomeText(*rig.center));
        // Reading with value gives an empty string when no stage was seen, so the comparison fails
        // where an index would be out of range.
        EXPECT_EQ(QString::fromUtf8(c.stage), stages.value(0));
        // 99 % of 1022 MiB is 1011, which leaves 11 MiB for the FAT32 partition, too small for it.
        // The expected text asks the size rule with the bytes computed by partitionBytes, so it
        // holds the size as it would be sent.
        const QList<PartitionPlan> small = {PartitionPlan{QUuid(), "A", FileSystemChoice::exfat, 99},
                                            PartitionPlan{QUuid(), "B", FileSystemChoice::fat32, 1}};
        await(rig.center->partition()->partition(disk, small));
        EXPECT_EQ(QString::fromUtf8(c.refusal) +
                      *fileSystemSizeProblem(PartitionRuns::partitionBytes(small, kGiB)[1], FileSystemChoice::fat32),
                  outcomeText(*rig.center));
    }
}

// Nothing is sent here, so this test needs no root. The list holds the disk itself, a partition of
// disk5 and three partitions out of order. In plain text order disk4s10 would come before disk4s2,
// which is not how the slices lie. A disk that isn't listed gives an empty result.
TEST(ToolPartition, SlicesOfADiskInNaturalOrder)
{
    Rig rig;
    rig.drives.disks = {diskInfo("disk4", "disk4", kGiB), diskInfo("disk4s10", "disk4", kMiB),
                        diskInfo("disk4s2", "disk4", kMiB), diskInfo("disk5s1", "disk5", kMiB),
                        diskInfo("disk4s1", "disk4", kMiB)};
    QStringList names;
    for (const PartitionSlice &s : rig.center->partition()->partitionSlices(diskInfo("disk4", "disk4", kGiB)))
        names << s.id();
    EXPECT_EQ(QStringList({"disk4s1", "disk4s2", "disk4s10"}), names);
    EXPECT_TRUE(rig.center->partition()->partitionSlices(diskInfo("disk6", "disk6", kGiB)).isEmpty());
}

/* ---- delete partition -------------------------------------------------------------------- */

TEST(ToolDeletePartition, DeletesIntoFreeSpaceAndSaysSo)
{
    NEED_ROOT_FOR_LISTS();
    struct Case {
        int language;
        const char *name;
        const char *before, *middle, *after;
    };
    const QList<Case> cases = {
        {kLanguageEnglish, "Share", "The partition “", "” was deleted. Its ",
         " are now free space on the disk; the other partitions were not touched."},
        {kLanguageFrench, "", "La partition « ", " » a été supprimée. Ses ",
         " sont maintenant de l’espace libre sur le disque ; les autres partitions n’ont pas été touchées."},
        {kLanguageSpanish, "Share", "Se eliminó la partición “", "”. Sus ",
         " son ahora espacio libre en el disco; las demás particiones no se tocaron."},
    };
    for (const Case &c : cases) {
        Language l(c.language);
        Rig rig;
        DiskInfo part = diskInfo("disk4s2", "disk4", 300 * kMiB, QString::fromUtf8(c.name));
        // A type different from kBasic and written in small letters. Deleting has to work for it
        // just the same, as the request names the partition and nothing about its content.
        part.mediaContent = QStringLiteral("7c3457ef-0000-11aa-aa11-00306543ecac");
        await(rig.center->partition()->deletePartition(part));
        EXPECT_EQ(QStringList({"deletePartition disk4s2"}), rig.control.requests);
        // Both the partition and its disk are refreshed: the one is gone and the other has free
        // space it did not have before. The pause checked next is 600 ms.
        EXPECT_EQ(QStringList({"unmountDisk disk4s2 whole=0", "clear disk4s2 disk4"}), rig.drives.calls);
        EXPECT_EQ(QList<std::chrono::milliseconds>({600ms}), rig.clock.sleeps());
        // The French case has no volume name, so the sentence falls back to the disk name and does
        // not show empty quotes.
        const QString name = *c.name ? QString::fromUtf8(c.name) : QStringLiteral("disk4s2");
        EXPECT_EQ((ToolOutcome{ToolOutcome::success, QString::fromUtf8(c.before) + name + QString::fromUtf8(c.middle) +
                                                         QString::fromStdString(byteCountText(300 * kMiB)) +
                                                         QString::fromUtf8(c.after)}),
                  rig.center->outcome());
    }
}

TEST(ToolDeletePartition, AFailureStillRefreshesAndMountsTheVolumeAgain)
{
    NEED_ROOT_FOR_LISTS();
    Language en(kLanguageEnglish);
    Rig rig;
    // Mounter::corvane says the volume was mounted before. The unmount turns that to none in the
    // list, so the run has to remember the earlier state in order to mount it again.
    rig.drives.drives = {rig.ntfsDrive(QStringLiteral("disk4s2"), Mounter::corvane)};
    /* the unmount worked; the deletion is refused */
    rig.control.refusals.insert(QStringLiteral("deletePartition disk4s2"), DiskDissent{DiskStatus::notPermitted, {}});
    await(rig.center->partition()->deletePartition(rig.drives.drives[0].info));
    // The mount is the last call and comes after the refresh.
    EXPECT_EQ(QStringLiteral("mount disk4s2 force=0"), rig.drives.calls.last()) << "it was mounted before";
    EXPECT_EQ((ToolOutcome{ToolOutcome::failure, QStringLiteral("You are not allowed to change this disk.")}),
              rig.center->outcome());
    EXPECT_TRUE(rig.drives.calls.contains(QStringLiteral("clear disk4s2 disk4")));

    /* a whole disk, an internal partition: nothing at all */
    Rig other;
    await(other.center->partition()->deletePartition(diskInfo("disk4", "disk4", kGiB)));
    DiskInfo internal = diskInfo("disk4s1", "disk4", kGiB);
    internal.isInternal = true;
    await(other.center->partition()->deletePartition(internal));
    EXPECT_FALSE(other.center->outcome());
    EXPECT_TRUE(other.control.requests.isEmpty());
    EXPECT_TRUE(other.drives.calls.isEmpty());
}

/* ---- whole-disk wipe --------------------------------------------------------------------- */

namespace {

// Finds the word after an option. The bound i + 1 keeps the index in range when the option stands
// last and also when the list is empty; both give an empty string, as does an option that is
// absent. It is meant for the full list passed to during, since the stored requests have lost
// these options.
std::string optionValue(const std::vector<std::string> &args, const std::string &option)
{
    for (size_t i = 0; i + 1 < args.size(); i++)
        if (args[i] == option)
            return args[i + 1];
    return std::string();
}

} // namespace

TEST(ToolWipe, ArgumentsAndStages)
{
    NEED_ROOT_FOR_LISTS();
    Language en(kLanguageEnglish);
    struct Case {
        bool random, verify;
        QStringList arguments;
        const char *stage;
    };
    const QList<Case> cases = {
        {false, false, {"--erase", "/dev/rdisk4", "wipe", "zero"}, "Overwriting the whole disk…"},
        {false, true, {"--erase", "/dev/rdisk4", "wipe", "zero", "verify"},
         "Overwriting the whole disk with zeroes, then reading it back…"},
        {true, false, {"--erase", "/dev/rdisk4", "wipe", "random"}, "Overwriting the whole disk with random data…"},
        {true, true, {"--erase", "/dev/rdisk4", "wipe", "random", "verify"},
         "Overwriting the whole disk with random data, then reading it back…"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.stage);
        Rig rig;
        QString stage;
        bool stoppable = false, cells = false;
        // The stage and whether the helper can be stopped belong to a run in progress, so they are
        // read while the request is being answered. Once the call below has returned, the stage is
        // over.
        rig.during = [&](const std::vector<std::string> &args) {
            stage = rig.center->stage();
            stoppable = rig.center->helperStoppable();
            cells = optionValue(args, "--map-cells") == "1600";
        };
        await(rig.center->wipe()->wipeDisk(diskInfo("disk4", "disk4", kGiB), c.random, c.verify));
        ASSERT_EQ(1, rig.requests.size());
        EXPECT_EQ(c.arguments, rig.requests[0]);
        EXPECT_EQ(QString::fromUtf8(c.stage), stage);
        EXPECT_TRUE(stoppable);
        EXPECT_TRUE(cells);
        // The size and the verify choice can still be read after the run, which the stage can't.
        EXPECT_EQ(kGiB, rig.center->wipe()->bytes());
        EXPECT_EQ(c.verify, rig.center->wipe()->verifies());
        // There is an unmount of the whole disk and a refresh but no mount, as an overwritten disk
        // holds no volume any more.
        EXPECT_EQ(QStringList({"unmountDisk disk4 whole=1", "clear disk4"}), rig.drives.calls);
        EXPECT_EQ(QStringList({QString::fromStdString(appDisplayName()) +
                               " needs direct access to the disk to erase it completely."}),
                  rig.authority.asked);
    }
}

TEST(ToolWipe, OutcomesAndTheBlankDisk)
{
    NEED_ROOT_FOR_LISTS();
    struct Case {
        const char *what;
        int language;
        bool verify;
        int64_t status;
        const char *error;
        char mapCell; /* the final map's cells; 0 = no map written */
        const char *outcome;
        bool success, blank, partial;
    };
    // Status 3 means stopped and gives the same sentence whether the map is absent or filled with
    // 1 or 2. The sentence for unreliable storage comes from the words verification failed, with
    // or without a position. A finished or a stopped wipe leaves the disk marked as blank, and the
    // stopped one as partial too; a failed read-back leaves no mark.
    const QList<Case> cases = {
        {"done", kLanguageEnglish, false, 0, "", 1,
         "Every byte of the disk was overwritten. It is now blank: format it below to use it again.", true, true, false},
        {"done and read back", kLanguageFrench, true, 0, "", 2,
         "Chaque octet du disque a été écrasé puis relu pour vérification. Il est maintenant vierge : formatez-le "
         "ci-dessous pour l’utiliser de nouveau.",
         true, true, false},
        {"stopped while overwriting", kLanguageEnglish, true, 3, "veskal: stopped\n", 0,
         "Stopped. The beginning of the disk was overwritten and the rest still holds its old content. The disk has no "
         "usable layout now: format it below, or erase it again.",
         false, true, true},
        {"stopped while reading back", kLanguageEnglish, true, 3, "veskal: stopped\n", 1,
         "Stopped. The beginning of the disk was overwritten and the rest still holds its old content. The disk has no "
         "usable layout now: format it below, or erase it again.",
         false, true, true},
        {"stopped while reading back, Spanish", kLanguageSpanish, true, 3, "veskal: stopped\n", 2,
         "Detenido. El principio del disco se sobrescribió y el resto conserva su contenido anterior. El disco ya no "
         "tiene una estructura utilizable: formatéelo abajo o bórrelo de nuevo.",
         false, true, true},
        {"stopped, French", kLanguageFrench, false, 3, "veskal: stopped\n", 1,
         "Arrêté. Le début du disque a été écrasé et le reste garde son ancien contenu. Le disque n’a plus de structure "
         "utilisable : formatez-le ci-dessous, ou effacez-le de nouveau.",
         false, true, true},
        {"read-back difference", kLanguageEnglish, true, 1, "veskal: verification failed at byte 4096\n", 2,
         "The disk was overwritten, but reading it back did not give what was written. This drive does not store data "
         "reliably: do not trust it with files.",
         false, false, false},
        {"read-back difference, Spanish", kLanguageSpanish, true, 1, "veskal: verification failed\n", 2,
         "El disco se sobrescribió, pero al releerlo no devolvió lo que se había escrito. Este disco no guarda los "
         "datos de forma fiable: no le confíe archivos.",
         false, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Language l(c.language);
        Rig rig;
        // An older mark on another disk shows which case applies: disk4 means it was replaced, an
        // empty value means it was cleared. Had nothing been set before, a run that never touched
        // the mark would pass the second case.
        rig.center->format()->setBlankDiskID(QStringLiteral("disk5"));
        rig.replyStatus = c.status;
        rig.replyError = c.error;
        rig.during = [&](const std::vector<std::string> &args) {
            // The map is 1600 bytes, one for each cell asked for with --map-cells, and each byte
            // is the number itself and not a digit. With 0 no file is written, as when veskal
            // stops before its first report.
            if (c.mapCell)
                putText(optionValue(args, "--map"), std::string(1600, c.mapCell));
        };
        await(rig.center->wipe()->wipeDisk(diskInfo("disk4", "disk4", kGiB), false, c.verify));
        EXPECT_EQ((ToolOutcome{c.success ? ToolOutcome::success : ToolOutcome::failure, QString::fromUtf8(c.outcome)}),
                  rig.center->outcome());
        EXPECT_EQ(c.blank ? std::optional<QString>(QStringLiteral("disk4")) : std::nullopt, rig.center->format()->blankDiskID());
        if (c.blank) {
            // Whether the blank is partial has a meaning just while a disk is marked, so it is not
            // looked at in the other cases.
            EXPECT_EQ(c.partial, rig.center->format()->blankIsPartial());
        }
        EXPECT_FALSE(rig.center->wipe()->started());
        EXPECT_FALSE(rig.center->running());
    }
}

TEST(ToolWipe, RefusalsAndAnUnmountFailure)
{
    NEED_ROOT_FOR_LISTS();
    Language en(kLanguageEnglish);
    Rig rig;
    QSignalSpy running(rig.center.get(), &ToolCenter::runningChanged);
    // A partition and an internal disk are both refused without a sentence, because a wipe takes a
    // whole external disk.
    await(rig.center->wipe()->wipeDisk(diskInfo("disk4s1", "disk4", kGiB), false, false));
    DiskInfo internal = diskInfo("disk4", "disk4", kGiB);
    internal.isInternal = true;
    await(rig.center->wipe()->wipeDisk(internal, false, false));
    EXPECT_EQ(0, running.count());
    EXPECT_FALSE(rig.center->outcome());
    /* a disk that cannot be found, twice: the second refusal shows too */
    for (int i = 0; i < 2; i++) {
        rig.center->clearOutcome();
        await(rig.center->wipe()->wipeDisk(diskInfo("disk99999999", "disk99999999", kGiB), false, false));
        EXPECT_EQ(QStringLiteral("The disk could not be found."), outcomeText(*rig.center)) << i;
    }
    EXPECT_EQ(0, running.count());
    rig.center->clearOutcome();

    // The mark is set first, so the check after the run shows that it is dropped even though the
    // unmount failed and nothing was overwritten.
    rig.center->format()->setBlankDiskID(QStringLiteral("disk4"));
    rig.drives.unmountDiskResult = CommandResult{1, QString(), QStringLiteral("A volume is in use.")};
    QStringList stages;
    QObject::connect(rig.center.get(), &ToolCenter::stageChanged, [&] { stages << rig.center->stage(); });
    await(rig.center->wipe()->wipeDisk(diskInfo("disk4", "disk4", kGiB), true, true));
    EXPECT_EQ((ToolOutcome{ToolOutcome::failure, QStringLiteral("A volume is in use.")}), rig.center->outcome());
    EXPECT_TRUE(rig.requests.isEmpty());
    EXPECT_FALSE(rig.center->format()->blankDiskID());
    // Unmounting is a stage of its own. The overwriting stage never shows, since the run ends
    // before veskal is asked, and the map stays empty for the same reason.
    EXPECT_EQ(QStringList({"Unmounting…", ""}), stages);
    EXPECT_TRUE(rig.center->wipe()->map().isEmpty());
}

/* ---- clone ------------------------------------------------------------------------------- */

TEST(ToolClone, RefusalsBeforeAnythingStarts)
{
    NEED_ROOT_FOR_LISTS();
    Language en(kLanguageEnglish);
    // Works on a copy, so disk4 and disk5 stay external for the other cases of the table.
    auto internal = [](DiskInfo d) {
        d.isInternal = true;
        return d;
    };
    const DiskInfo disk4 = diskInfo("disk4", "disk4", kGiB), disk4s1 = diskInfo("disk4s1", "disk4", kMiB),
                       disk4s2 = diskInfo("disk4s2", "disk4", kMiB), disk5 = diskInfo("disk5", "disk5", kGiB);
    const QString overlap = QStringLiteral("Source and destination overlap.");
    struct Case {
        const char *what;
        DiskInfo source;
        std::optional<DiskInfo> destination;
        std::optional<QString> image;
        QString outcome; /* "" for none */
    };
    const QString image = QStringLiteral("/nonexistent-folder/x.img");
    // A badly formed name or a missing target is dropped without a sentence. Overlap means the
    // same disk, the disk a partition lies on, or a partition of the source disk, since each would
    // overwrite the source while it is read. An internal destination gets that sentence too. For
    // the size a single byte is enough: kGiB - 1 is refused for kGiB.
    const QList<Case> cases = {
        {"a bad source name", diskInfo("disk4s", "disk4", kGiB), disk5, {}, ""},
        {"a path for a name", diskInfo("/dev/disk4", "disk4", kGiB), disk5, {}, ""},
        {"no destination, no image", disk4, {}, {}, ""},
        {"an internal source, image mode", internal(disk4), {}, image, "The disk tools work on external drives only."},
        {"the same disk", disk4, disk4, {}, overlap},
        {"the source's disk", disk4s1, disk4, {}, overlap},
        {"a partition of the source", disk4, disk4s2, {}, overlap},
        {"an internal destination", disk4, internal(disk5), {}, overlap},
        {"one byte smaller", disk4, diskInfo("disk5", "disk5", kGiB - 1), {}, "The destination is smaller than the source."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Rig rig;
        QSignalSpy running(rig.center.get(), &ToolCenter::runningChanged);
        await(rig.center->clone()->clone(c.source, c.destination, c.image, false));
        EXPECT_EQ(c.outcome.isEmpty() ? QStringLiteral("(none)") : c.outcome, outcomeText(*rig.center));
        EXPECT_EQ(0, running.count());
        EXPECT_TRUE(rig.drives.calls.isEmpty());
    }
    /* the same refusal again, after its line went, shows again */
    {
        Rig again;
        const DiskInfo smaller = diskInfo("disk5", "disk5", kGiB - 1);
        await(again.center->clone()->clone(disk4, smaller, {}, false));
        again.center->clearOutcome();
        await(again.center->clone()->clone(disk4, smaller, {}, false));
        EXPECT_EQ(QStringLiteral("The destination is smaller than the source."), outcomeText(*again.center));
    }
    /* two partitions of one disk pass; an equal size passes */
    Rig rig;
    // Two partitions of one disk share their wholeBSDName but no bytes, so the overlap rule must
    // not stop at comparing disks. Both are 1 MiB, which covers the equal size.
    await(rig.center->clone()->clone(disk4s1, disk4s2, {}, false));
    // When there is no outcome, value_or puts a failure in its place, so the check fails cleanly.
    EXPECT_EQ(ToolOutcome::success, rig.center->outcome().value_or(ToolOutcome{ToolOutcome::failure, {}}).kind);
    /* an image needs room for the whole source */
    DiskInfo huge = diskInfo("disk4", "disk4", qint64(1) << 60);
    await(rig.center->clone()->clone(huge, {}, QString::fromStdString(rig.tmp.file("big.img")), false));
    EXPECT_EQ(QStringLiteral("There is not enough free space there for the image: it needs ") +
                  QString::fromStdString(byteCountText(qint64(1) << 60)) + QLatin1Char('.'),
              outcomeText(*rig.center));
    // The space is checked before the image is created, so a refusal leaves no empty file behind.
    EXPECT_FALSE(QFile::exists(QString::fromStdString(rig.tmp.file("big.img"))));
}

TEST(ToolClone, DiskToDiskLeavesTheCopyUnmounted)
{
    NEED_ROOT_FOR_LISTS();
    struct Case {
        int language;
        const char *outcome;
    };
    const QList<Case> cases = {
        {kLanguageEnglish, " copied and verified, identical to the source. The copy has the same volume identity as "
                           "the source, so it was left unmounted: use one of the two drives at a time."},
        {kLanguageFrench, " copiés et vérifiés, identiques à la source. La copie a la même identité de volume que la "
                          "source : elle est restée démontée. N’utilisez qu’un des deux disques à la fois."},
        {kLanguageSpanish, " copiados y verificados, idénticos al origen. La copia tiene la misma identidad de volumen "
                           "que el origen, así que quedó desmontada: use solo uno de los dos discos a la vez."},
    };
    for (const Case &c : cases) {
        Language l(c.language);
        Rig rig;
        ToolDrive source = rig.ntfsDrive(QStringLiteral("disk4"), Mounter::corvane);
        source.info.wholeBSDName = QStringLiteral("disk4");
        source.info.isWhole = true;
        // The drive is made with disk4 as its disk, and the next line corrects that. Otherwise
        // unmountDisk disk4 whole=1 would count the copy as part of the source and mark it
        // unmounted.
        ToolDrive copy = rig.ntfsDrive(QStringLiteral("disk5"), Mounter::corvane);
        copy.info.wholeBSDName = QStringLiteral("disk5");
        rig.drives.drives = {source, copy};
        QStringList stages;
        rig.during = [&](const std::vector<std::string> &) { stages << rig.center->stage(); };
        await(rig.center->clone()->clone(diskInfo("disk4", "disk4", kGiB), diskInfo("disk5", "disk5", kGiB), {}, true));
        ASSERT_EQ(1, rig.requests.size());
        EXPECT_EQ(QStringList({"--erase", "/dev/rdisk4", "clone", "/dev/rdisk5", "verify"}), rig.requests[0]);
        EXPECT_EQ((ToolOutcome{ToolOutcome::success,
                               QString::fromStdString(byteCountText(kGiB)) + QString::fromUtf8(c.outcome)}),
                  rig.center->outcome());
        // Both drives were mounted before, yet just the source is mounted again. Two volumes with
        // one identity at the same time could be mistaken for each other, so the missing mount of
        // disk5 is the point of this list.
        EXPECT_EQ(QStringList({"unmountDisk disk4 whole=1", "unmountDisk disk5 whole=1", "mount disk4 force=0",
                               "clear disk4 disk5"}),
                  rig.drives.calls);
        EXPECT_EQ(kGiB, rig.center->clone()->bytes());
        EXPECT_TRUE(rig.center->clone()->verifies());
        // pickText follows the current language, so this has to be evaluated while the case's
        // Language is alive.
        EXPECT_EQ(QStringList({QString::fromUtf8(pickText("Copying, then verifying…", "Copie, puis vérification…",
                                                          "Copiando y luego verificando…"))}),
                  stages);
    }
}

TEST(ToolClone, AStoppedImageIsRemovedAndTheSourceMountedAgain)
{
    NEED_ROOT_FOR_LISTS();
    Language en(kLanguageEnglish);
    Rig rig;
    ToolDrive source = rig.ntfsDrive(QStringLiteral("disk4s1"), Mounter::corvane);
    rig.drives.drives = {source};
    const QString image = QString::fromStdString(rig.tmp.file("disk.img"));
    mode_t mode = 0;
    // The image is gone when the run is over, so its mode can be read just while the request is
    // being answered. If there is no file then, mode stays 0 and the comparison with 0600 fails.
    // The mask drops the file type bits.
    rig.during = [&](const std::vector<std::string> &) {
        struct stat st;
        if (stat(image.toLocal8Bit().constData(), &st) == 0)
            mode = st.st_mode & 07777;
    };
    rig.replyStatus = 3;
    rig.replyError = "veskal: stopped\n";
    await(rig.center->clone()->clone(source.info, {}, image, true));
    ASSERT_EQ(1, rig.requests.size());
    // Through the helper the image is named by a descriptor and not by a path, so the file is
    // already open when veskal starts.
    EXPECT_EQ(QStringList({"--erase", "/dev/rdisk4s1", "clone", "fd:3", "verify"}), rig.requests[0]);
    EXPECT_EQ(mode_t(0600), mode) << "the image holds everything on the drive";
    EXPECT_EQ((ToolOutcome{ToolOutcome::failure,
                           QStringLiteral("Stopped. The incomplete image file was removed. The source was not changed.")}),
              rig.center->outcome());
    EXPECT_FALSE(QFile::exists(image));
    // A stopped run still puts things back: the source, mounted before, is mounted again and then
    // refreshed.
    EXPECT_EQ(QStringList({"unmountDisk disk4s1 whole=0", "mount disk4s1 force=0", "clear disk4s1"}), rig.drives.calls);

    /* the administrator road names the image's path instead of the descriptor,
     * and the device the disk's name stands for */
    Rig admin;
    // With the approval outstanding the channel is not used and the command goes to the process
    // runner. This rig has a folder of its own, while the image path still points into the first
    // one.
    admin.service.current = kHelperRequiresApproval;
    admin.processes.setHandler([](const QString &, const QStringList &) { return MemoryProcessRunner::exited(0); });
    await(admin.center->clone()->clone(source.info, {}, image, false));
    ASSERT_EQ(1, admin.processes.calls().size());
    const QStringList words = admin.processes.calls()[0].arguments;
    ASSERT_GE(words.size(), 4);
    // Just the last four words are compared, as the words before them belong to the way the
    // command is started. The device is the image that the names list gives for disk4s1, and
    // verify is absent because false was passed.
    EXPECT_EQ(QStringList({"--erase", QString::fromStdString(admin.tmp.file("disk4s1.img")), "clone", image}),
              words.mid(words.size() - 4));
    EXPECT_TRUE(QFile::exists(image)) << "a finished image stays";
}

/* ---- recovery of deleted files ----------------------------------------------------------- */

namespace {

/* A rig with the rescue of disk4s1 open (a scan that found one file). */
struct RescueRig : Rig {
    // The destination folder. Its last part, out, is what the outcome sentences quote.
    QString out;
    /* what veskal writes into each scratch file, by record; status by record */
    QHash<quint64, QByteArray> content;
    // Records without an entry get status 0 and the content data, so a test lists just the ones
    // that should behave differently.
    QHash<quint64, std::pair<int64_t, std::string>> answers;
    QList<QStringList> recoverRequests;

    RescueRig()
    {
        // Plays veskal for two kinds of request. A scan gets its listing with one row written to
        // the path after the word deleted. A recovery gets its status by record number, and on
        // status 0 its content is written to the last word, the scratch file. A failing record
        // writes nothing.
        during = [this](const std::vector<std::string> &args) {
            for (size_t i = 0; i + 1 < args.size(); i++) {
                if (args[i] == "deleted")
                    putText(args[i + 1], "16\t10\t0\t100\t5\t1\t1\ta.txt\t/\n");
                if (args[i] == "undelete" || args[i] == "carve-read") {
                    const quint64 record = std::stoull(args[i + 1]);
                    const auto a = answers.value(record, {0, ""});
                    // These are the members of Rig, which the handler reads after this function
                    // returns, so each record gets its own answer and an earlier failure does not
                    // stick to the next file.
                    replyStatus = a.first;
                    replyError = a.second;
                    if (a.first == 0)
                        putText(args.back(), content.value(record, "data").toStdString());
                    // Begins one word before the command, at the device, so the options in front
                    // don't matter. A stored request reads device, undelete, record, scratch file;
                    // carve-read has the size before the scratch file.
                    QStringList words;
                    for (size_t k = i - 1; k < args.size(); k++)
                        words << QString::fromStdString(args[k]);
                    recoverRequests << words;
                }
            }
        };
        ToolDrive d = ntfsDrive(QStringLiteral("disk4s1"), Mounter::corvane);
        drives.drives = {d};
        // The scan needs during to be in place and the drive to be listed. It opens the rescue
        // that recover depends on, and it also leaves its request in requests, which is why the
        // recovery tests count recoverRequests.
        await(center->deleted()->scanDeleted(d));
        replyStatus = 0;
        replyError.clear();
        out = QString::fromStdString(tmp.file("out"));
        QDir().mkpath(out);
    }
    // Lists what is left of the scratch files in the runtime folder. An empty list after a run
    // means that they were removed, on failures too.
    QStringList scratchFiles() const
    {
        return QDir(QString::fromStdString(tmp.file("run"))).entryList({QStringLiteral("corvane-recover-*")}, QDir::Files);
    }
};

// The size 4 is the length of the default content data. The date is given in UTC, so comparing it
// with a file's time does not depend on the time zone of the machine.
DeletedFile deleted(quint64 record, const char *name, const char *folder = "/",
                    DeletedFile::FolderState state = DeletedFile::FolderState::exists)
{
    DeletedFile f;
    f.record = record;
    f.name = QString::fromUtf8(name);
    f.folder = QString::fromUtf8(folder);
    f.folderState = state;
    f.size = 4;
    f.modified = QDateTime(QDate(2021, 3, 4), QTime(5, 6, 7), Qt::UTC);
    return f;
}

} // namespace

TEST(ToolRecover, FilesGetNewNamesTheirDatesAndOnlyTheUsersRights)
{
    NEED_ROOT_FOR_LISTS();
    Language en(kLanguageEnglish);
    RescueRig rig;
    ASSERT_EQ(std::optional<QString>(QStringLiteral("disk4s1")), rig.center->deleted()->rescueDriveID());
    // Two names are taken for the photo and one for README, so the numbering has to go on to 3 for
    // the first and start at 2 for the second. The old files must not be written over.
    for (const char *existing : {"photo.jpg", "photo 2.jpg", "README"})
        putText(rig.out.toStdString() + "/" + existing, "old");
    // A carved file is one known by its place and length. Its request therefore carries 3000 as
    // well as 8192, and it is expected to get no date although the helper function set one.
    DeletedFile carved = deleted(8192, "photo-0001.png");
    carved.carved = true;
    carved.size = 3000;
    const QList<DeletedFile> files = {deleted(16, "photo.jpg"), deleted(17, "README"), deleted(18, "a/b:c.txt"),
                                      deleted(19, "   "), deleted(20, ".."), carved};
    rig.content = {{16, "photo"}, {17, "readme"}, {18, "abc"}, {19, "blank"}, {20, "dots"}, {8192, "png"}};
    QStringList stages;
    QObject::connect(rig.center.get(), &ToolCenter::stageChanged, [&] { stages << rig.center->stage(); });
    // The scan in the constructor may have asked already. Clearing the list makes the count below
    // that of the recovery alone.
    rig.authority.asked.clear();

    await(rig.center->recover()->recover(files, rig.out, false));
    EXPECT_EQ((ToolOutcome{ToolOutcome::success,
                           QStringLiteral("6 files recovered into “out”. Open them to check: a recovered file can be "
                                          "damaged if part of it was overwritten.")}),
              rig.center->outcome());
    struct Expect {
        const char *name, *content;
        bool dated;
    };
    // A number goes before the ending, as in photo 3.jpg, or at the end where there is none.
    // Slashes and colons become hyphens. Both the blank name and the two dots turn into file, so
    // the second of them becomes file 2; used as they stand, the dots would name the parent
    // folder.
    for (const Expect &e : {Expect{"photo 3.jpg", "photo", true}, Expect{"README 2", "readme", true},
                            Expect{"a-b-c.txt", "abc", true}, Expect{"file", "blank", true}, Expect{"file 2", "dots", true},
                            Expect{"photo-0001.png", "png", false}}) {
        SCOPED_TRACE(e.name);
        QFile f(rig.out + QLatin1Char('/') + QString::fromUtf8(e.name));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(QByteArray(e.content), f.readAll());
        // Qt reports the rights of the owner and those of the current user separately. The test
        // owns the files, so both pairs are set, and no group or other right may appear.
        EXPECT_EQ(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser,
                  f.permissions());
        EXPECT_EQ(e.dated, f.fileTime(QFileDevice::FileModificationTime) == files[0].modified);
    }
    ASSERT_EQ(6, rig.recoverRequests.size());
    EXPECT_EQ(QStringList({"/dev/rdisk4s1", "undelete", "16"}), rig.recoverRequests[0].mid(0, 3));
    EXPECT_EQ(QStringList({"/dev/rdisk4s1", "carve-read", "8192", "3000"}), rig.recoverRequests[5].mid(0, 4));
    // If two files shared a scratch file, the content of one could end up under the name of the
    // other.
    EXPECT_NE(rig.recoverRequests[0].last(), rig.recoverRequests[1].last()) << "a scratch file of its own";
    EXPECT_EQ(1, rig.authority.asked.size()) << "one confirmation per recovery";
    // The stage shows the name as it was on the drive, slash and colon included, not the cleaned
    // one. Index 2 is the third file, as there is one stage for each file.
    EXPECT_EQ(QStringLiteral("Recovering 3 of 6: a/b:c.txt"), stages.value(2));
    EXPECT_TRUE(rig.scratchFiles().isEmpty());
    EXPECT_EQ(std::optional<QString>(QStringLiteral("disk4s1")), rig.center->deleted()->rescueDriveID()) << "the rescue stays open";
}

TEST(ToolRecover, FormerFoldersAreRebuiltOnlyWhenAsked)
{
    NEED_ROOT_FOR_LISTS();
    Language en(kLanguageEnglish);
    DeletedFile carved = deleted(8192, "c.bin", "/Users/ann");
    carved.carved = true;
    // Folders are cleaned part by part, so /x/a:b becomes x and a-b inside it. A file whose folder
    // state is unknown, and a carved file even though it has a folder set, go straight into the
    // destination, because their former place isn't certain.
    const QList<DeletedFile> files = {deleted(16, "a.txt", "/Users/ann/Docs"), deleted(17, "b.txt", "/x/a:b"),
                                      deleted(18, "u.txt", "/Users/ann", DeletedFile::FolderState::unknown), carved};
    RescueRig rig;
    await(rig.center->recover()->recover(files, rig.out, true));
    for (const char *path : {"/Users/ann/Docs/a.txt", "/x/a-b/b.txt", "/u.txt", "/c.bin"})
        EXPECT_TRUE(QFile::exists(rig.out + QString::fromUtf8(path))) << path;
    // The same files without the option: the four names differ, so they sit side by side in the
    // destination and none of them gets a number.
    RescueRig flat;
    await(flat.center->recover()->recover(files, flat.out, false));
    for (const char *path : {"/a.txt", "/b.txt", "/u.txt", "/c.bin"})
        EXPECT_TRUE(QFile::exists(flat.out + QString::fromUtf8(path))) << path;
}

TEST(ToolRecover, FailuresStopsAndADisconnectedDrive)
{
    NEED_ROOT_FOR_LISTS();
    // Three of the four answers share status 1, so they can be told apart by their text alone. A
    // failed record lets the run go on; the lost drive and the declined authentication end it, as
    // does status 3.
    const std::pair<int64_t, std::string> fails{1, "veskal: record 17 was reused\n"},
        stops{3, "veskal: stopped\n"}, gone{1, "veskal: the drive disconnected during the operation\n"},
        declined{1, "User canceled."};
    struct Case {
        const char *what;
        int language;
        int count;
        QHash<quint64, std::pair<int64_t, std::string>> answers;
        bool success;
        QString outcome;
        int tried;
    };
    const QString tail = QStringLiteral(" Open them to check: a recovered file can be damaged if part of it was overwritten.");
    // One recovered file is enough for success. A stop or a refusal by the user does not put the
    // current file among the failures, whereas the lost drive does: f17 is listed and its sentence
    // follows. At most five names are given. The table is built before a Language exists, so
    // disconnectText relies on English being set at that point.
    const QList<Case> cases = {
        {"the second of three fails", kLanguageEnglish, 3, {{17, fails}}, true,
         "2 files recovered into “out”." + tail + " Could not be recovered: f17.", 3},
        {"seven fail: five names", kLanguageEnglish, 7,
         {{16, fails}, {17, fails}, {18, fails}, {19, fails}, {20, fails}, {21, fails}, {22, fails}}, false,
         "0 files recovered into “out”." + tail + " Could not be recovered: f16, f17, f18, f19, f20.", 7},
        {"stopped at the third of five", kLanguageEnglish, 5, {{18, stops}}, true,
         "2 files recovered into “out”." + tail, 3},
        {"declined at the first", kLanguageEnglish, 3, {{16, declined}}, false, "0 files recovered into “out”." + tail, 1},
        {"the drive went away at the second", kLanguageEnglish, 3, {{17, gone}}, true,
         "1 file recovered into “out”. Open it to check: a recovered file can be damaged if part of it was "
         "overwritten. Could not be recovered: f17. " +
             ToolCenter::disconnectText(),
         2},
        {"French, one file", kLanguageFrench, 2, {{17, fails}}, true,
         "1 fichier récupéré dans « out ». Ouvrez-le pour vérifier : un fichier récupéré peut être endommagé si une "
         "partie a été écrasée. Non récupérés : f17.",
         2},
        {"Spanish, two files", kLanguageSpanish, 3, {{18, fails}}, true,
         "2 archivos recuperados en “out”. Ábralos para comprobarlos: un archivo recuperado puede estar dañado si parte "
         "de él se sobrescribió. No se pudieron recuperar: f18.",
         3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Language l(c.language);
        RescueRig rig;
        rig.answers = c.answers;
        QList<DeletedFile> files;
        // Records count up from 16 and the names carry the same number, so f17 in a sentence is
        // record 17 in the answers.
        for (int i = 0; i < c.count; i++)
            files << deleted(16 + i, ("f" + std::to_string(16 + i)).c_str());
        await(rig.center->recover()->recover(files, rig.out, false));
        EXPECT_EQ((ToolOutcome{c.success ? ToolOutcome::success : ToolOutcome::failure,
                               c.outcome}),
                  rig.center->outcome());
        // The number of requests shows where a run ended: 3 of 3 after a single failure, but 3 of
        // 5 after a stop at the third and 1 of 3 after declining at the first.
        EXPECT_EQ(c.tried, rig.recoverRequests.size());
        EXPECT_TRUE(rig.scratchFiles().isEmpty());
        EXPECT_FALSE(rig.center->running());
        EXPECT_FALSE(rig.center->needsDiskAccess());
    }
}

TEST(ToolRecover, NothingWithoutAnOpenRescue)
{
    NEED_ROOT_FOR_LISTS();
    // The plain rig has made no scan, so there is no drive to read from and the call ends without
    // a sentence or a request.
    Rig rig;
    await(rig.center->recover()->recover({deleted(16, "a")}, QString::fromStdString(rig.tmp.path()), false));
    EXPECT_FALSE(rig.center->outcome());
    EXPECT_TRUE(rig.requests.isEmpty());
    // Spaces and tabs at the ends are cut off before the hyphens go in. A single dot names the
    // folder itself and so becomes file, like the two dots above.
    EXPECT_EQ(QStringLiteral("a-b-c.txt"), RecoverRuns::recoveredFileName(QStringLiteral(" a/b:c.txt\t")));
    EXPECT_EQ(QStringLiteral("file"), RecoverRuns::recoveredFileName(QStringLiteral(".")));
}
