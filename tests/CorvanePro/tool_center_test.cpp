/*
 * The tools controller on its twins: the drive model, the helper channel
 * and service, the process runner behind pkexec, the user's authority and
 * the fake clock. The helper's request rule runs for real on lists that
 * name image files as disks.
 */
#include "app_test_support.h"
#include "tool_test_support.h"
#include "app_name.h"
#include "image.h"
#include "command_runner.h"
#include "copy_job.h"
#include "helper_client.h"
#include "helper_tool_runner.h"
#include "tool_center.h"
#include "tool_disk_guard.h"
#include "tool_drives.h"
#include "tool_helper_run.h"
#include "tools/deep_scan_runs.h"
#include "tools/deleted_runs.h"
#include "tools/recover_runs.h"
#include "tools/erase_runs.h"
#include "tools/wipe_runs.h"
#include "copy_runs.h"
#include "tools/check_runs.h"
#include "tools/defrag_runs.h"
#include "tools/format_runs.h"
#include "tools/speed_runs.h"

#include "texts.h"
#include "fake_clock.h"
#include "memory_helper_channel.h"
#include "memory_helper_service.h"
#include "memory_process_runner.h"
#include "memory_settings_store.h"
#include "memory_tool_drives.h"
#include "memory_user_authority.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPair>
#include <QSignalSpy>

#include <cerrno>
#include <cstring>
#include <functional>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

// The path the helper client believes the app runs from; the rig stores the same path as the one
// the helper was registered for.
const QString kApp = QStringLiteral("/usr/lib/corvane/CorvanePro");

QString q(const std::string &s)
{
    return QString::fromStdString(s);
}

/* The words after an option in a request. */
std::string optionValue(const std::vector<std::string> &args, const std::string &option)
{
    // The bound i + 1 keeps an option that is the last word from reading past the end. Such an
    // option, like one that is absent, gives an empty text; of two equal options the first counts.
    for (size_t i = 0; i + 1 < args.size(); i++)
        if (args[i] == option)
            return args[i + 1];
    return std::string();
}

// What the helper sends back for one request: the exit status of its tool, or a negative number
// when it ran none, and the two output streams.
struct Reply {
    int64_t status = 0;
    std::string out, err;
};

// Everything a tool run touches, held in memory except for a temporary folder. The client, the
// commands and the controller keep references to members declared above them, so the order of
// declaration matters: the controller comes after what it uses and is destroyed before it.
struct Rig {
    TempDir tmp;
    MemoryToolDrives drives;
    MemoryHelperChannel channel;
    MemoryHelperService service;
    MemorySettingsStore defaults;
    FakeClock clock;
    HelperClient client{channel, service, defaults, clock, kApp};
    MemoryProcessRunner processes;
    CommandRunner commands{processes};
    MemoryUserAuthority authority;
    std::unique_ptr<ToolCenter> center;
    QString runtime;
    /* The helper's answers, one per request; the last one repeats. */
    std::vector<Reply> replies{{0, "", ""}};
    // Counts the requests answered so far and picks the next reply. A test that replaces the
    // replies during its life can set it back to 0 to start with the first.
    size_t sent = 0;
    /* Called while a request is "running", before its reply. */
    std::function<void(const std::vector<std::string> &args)> during;

    Rig()
    {
        // The default is a helper that is enabled and registered for this very app, so a test that
        // changes nothing takes the helper road. Tests of the other road change the status.
        service.current = kHelperEnabled;
        defaults.setValue(QStringLiteral("helperRegisteredFor"), kApp);
        runtime = q(tmp.file("run"));
        // Made by hand because the side files go in here; later an empty listing of this folder is
        // the proof that a run cleaned up.
        mkdir(tmp.file("run").c_str(), 0700);
        /* disk4 (and its partition disk4s1) are external, disk9 is not. */
        for (const char *f : {"disk4.img", "disk4s1.img", "disk9.img"})
            putText(tmp.file(f), "x");
        // Each line gives a name and the file it stands for. A request for /dev/rdisk4s1 therefore
        // resolves to disk4s1.img, and messages and pkexec arguments carry that path.
        putText(tmp.file("names"), "disk4 " + tmp.file("disk4.img") + "\ndisk4s1 " + tmp.file("disk4s1.img") +
                                       "\ndisk9 " + tmp.file("disk9.img") + "\n");
        // disk9 is left out on purpose: it has a name but is not external, so requests that touch
        // it must be refused.
        putText(tmp.file("external"), tmp.file("disk4.img") + "\n" + tmp.file("disk4s1.img") + "\n");
        // Sets the modes outright, because the umask of whoever runs the tests could have given
        // the lists other ones.
        chmod(tmp.file("names").c_str(), 0644);
        chmod(tmp.file("external").c_str(), 0644);
        // The runner looks for an executable tool before it does anything else. This script
        // satisfies that check; its content plays no part, since pkexec's runs are answered in
        // memory.
        putText(tmp.file("veskal"), "#!/bin/sh\nexit 0\n");
        chmod(tmp.file("veskal").c_str(), 0755);

        ToolCenterConfig config;
        config.veskalPath = q(tmp.file("veskal"));
        config.runtimeFolder = runtime;
        config.disks.names_file = tmp.file("names");
        config.disks.external_file = tmp.file("external");
        config.temporaryFolder = q(tmp.path());
        center = std::make_unique<ToolCenter>(drives, client, commands, authority, clock, config);

        // Plays the helper. The reply index stops at the last entry, so with two replies a third
        // request gets the second again; the list must hold at least one reply or size() - 1 would
        // wrap around. The handler keeps this rig's address, so a rig must not be moved.
        channel.setHandler([this](const xpc_dictionary &request, xpc_dictionary *reply) {
            const Reply &r = replies[std::min(sent, replies.size() - 1)];
            sent++;
            // Runs before the reply is made, so what the hook writes into the side files is there
            // when the controller sees the run end, as with a real tool.
            if (during)
                during(requestArguments(request));
            MemoryHelperChannel::makeReply(reply, r.status, r.out, r.err);
            return 0;
        });
    }

    /* pkexec's runs. */
    QList<MemoryProcessRunner::Call> pkexecCalls() const { return processes.calls(); }

    QStringList sideFiles() const { return QDir(runtime).entryList(QDir::Files | QDir::Hidden | QDir::System); }

    // The whole disk is disk4 whatever name is passed, so a test with another disk in mind has to
    // set that field itself. With Mounter::none no mount path is set, as for a volume out of use.
    ToolDrive drive(const QString &bsd, Mounter mounter = Mounter::corvane)
    {
        ToolDrive d;
        d.info.bsdName = bsd;
        d.info.wholeBSDName = QStringLiteral("disk4");
        d.info.volumeName = QStringLiteral("Backup");
        d.info.devicePath = QStringLiteral("/dev/sdb1");
        d.mounter = mounter;
        if (mounter != Mounter::none)
            d.info.mountPath = QStringLiteral("/media/user/Backup");
        return d;
    }
};

// Just the tests whose requests go through the disk lists need this; the others run as an ordinary
// user.
#define NEED_ROOT()                                                                                \
    do {                                                                                           \
        if (geteuid() != 0)                                                                        \
            GTEST_SKIP() << "the helper's disk lists must be root's own (the tests make them as root)"; \
    } while (0)

// The tool's report as it is printed: nine lines, each indented by two spaces, which the parser
// relies on. One count is 3, so a row in the wrong place shows up.
const std::string kReport = "  records read:               1200 (1000 files, 200 directories)\n"
                            "  clusters marked but unused: 0\n"
                            "  clusters used but unmarked: 3\n"
                            "  record bitmap bits wrong:   0\n"
                            "  unreadable records:         0\n"
                            "  extent records unowned:     0\n"
                            "  files without a folder:     0\n"
                            "  entries sharing a name:     0\n"
                            "  directory indexes to redo:  0\n";

// The language is one setting for the whole program. It is set again on the way out so that a test
// that switched to French or Spanish, or failed halfway, does not change the texts of the next
// one.
struct English {
    English() { setCurrentLanguage(kLanguageEnglish); }
    ~English() { setCurrentLanguage(kLanguageEnglish); }
};

} // namespace

/* ---- the end of a run --------------------------------------------------------------------- */

TEST(ToolCenter, FailToolClassifiesResults)
{
    English en;
    Rig rig;
    const QString disconnect = ToolCenter::disconnectText();
    // One row per way a run can end. An outcome of nullopt means none may be shown, as when the
    // user cancels; an empty success text still gives a success. What stands up to and including
    // "veskal: " is cut: "mount: veskal: format failed: too small" is shown as "format failed: too
    // small".
    struct Case {
        CommandResult result;
        QString success;
        std::optional<QString> stopped;
        std::optional<ToolOutcome> outcome;
        bool diskAccess;
    } cases[] = {
        {{0, {}, {}}, QString(), std::nullopt, ToolOutcome{ToolOutcome::success, QString()}, false},
        {{0, {}, QStringLiteral("noise")}, QStringLiteral("Done."), std::nullopt, ToolOutcome{ToolOutcome::success, QStringLiteral("Done.")}, false},
        {{1, {}, QStringLiteral("execution error: User canceled. (-128)")}, QString(), std::nullopt, std::nullopt, false},
        {{3, {}, {}}, QString(), std::nullopt, ToolOutcome{ToolOutcome::failure, QStringLiteral("Stopped.")}, false},
        {{3, {}, {}}, QString(), QStringLiteral("Halted here."), ToolOutcome{ToolOutcome::failure, QStringLiteral("Halted here.")}, false},
        {{1, {}, QStringLiteral("veskal: stopped")}, QString(), std::nullopt, ToolOutcome{ToolOutcome::failure, QStringLiteral("Stopped.")}, false},
        {{1, {}, QStringLiteral("veskal: read failed: Device Not Configured\n")}, QString(), std::nullopt,
         ToolOutcome{ToolOutcome::failure, disconnect + QStringLiteral(" (read failed: Device Not Configured)")}, false},
        {{1, {}, QStringLiteral("veskal: the drive disconnected during the operation")}, QString(), std::nullopt,
         ToolOutcome{ToolOutcome::failure, disconnect + QStringLiteral(" (the drive disconnected during the operation)")}, false},
        {{1, {}, QStringLiteral("veskal: open /dev/rdisk4: Operation Not Permitted")}, QString(), std::nullopt,
         ToolOutcome{ToolOutcome::failure, QString()}, true},
        {{1, QStringLiteral(" \n"), QStringLiteral("  \n")}, QString(), std::nullopt,
         ToolOutcome{ToolOutcome::failure, QStringLiteral("The operation failed.")}, false},
        {{1, QStringLiteral("from the output"), {}}, QString(), std::nullopt,
         ToolOutcome{ToolOutcome::failure, QStringLiteral("from the output")}, false},
        {{1, {}, QStringLiteral("mount: veskal: format failed: too small")}, QString(), std::nullopt,
         ToolOutcome{ToolOutcome::failure, QStringLiteral("format failed: too small")}, false},
    };
    for (const Case &c : cases) {
        // Each case starts a run of its own, which clears the outcome of the case before; the
        // progress set next has to be gone again once the run has ended.
        rig.center->beginTool(ToolKind::format, QStringLiteral("Working…"));
        rig.center->setProgress(0.4);
        rig.center->failTool(c.result, c.success, c.stopped);
        SCOPED_TRACE(c.result.error.toStdString());
        EXPECT_FALSE(rig.center->running());
        EXPECT_FALSE(rig.center->progress());
        EXPECT_EQ(QString(), rig.center->stage());
        EXPECT_EQ(c.diskAccess, rig.center->needsDiskAccess());
        // An assertion and not an expectation, because the branches below dereference the outcome.
        ASSERT_EQ(c.outcome.has_value(), rig.center->outcome().has_value());
        // The refused permission is answered with advice that names the app, so the text is tested
        // for what it must and must not contain: the system's own words are not to be shown.
        if (c.diskAccess) {
            EXPECT_EQ(ToolOutcome::failure, rig.center->outcome()->kind);
            EXPECT_FALSE(rig.center->outcome()->text.contains(QStringLiteral("Operation Not Permitted")));
            EXPECT_TRUE(rig.center->outcome()->text.contains(QString::fromStdString(appDisplayName())));
        } else if (c.outcome) {
            EXPECT_EQ(*c.outcome, *rig.center->outcome());
        }
    }
    /* at most 160 characters of the reason */
    rig.center->beginTool(ToolKind::wipe, QString());
    // The prefix is cut before the length is counted: "no such device " has 15 characters, so 145
    // of the 300 x remain, which makes 160.
    rig.center->failTool({1, {}, QStringLiteral("veskal: no such device ") + QString(300, QLatin1Char('x'))}, QString());
    EXPECT_EQ(disconnect + QStringLiteral(" (no such device ") + QString(145, QLatin1Char('x')) + QLatin1Char(')'),
              rig.center->outcome()->text);
}

// The panes redraw on these signals, so a value that is set again unchanged must stay silent, and
// a new run must not show what the last one left.
TEST(ToolCenter, PublishesOnlyChangesAndBeginClearsTheLastRun)
{
    Rig rig;
    QSignalSpy running(rig.center.get(), &ToolCenter::runningChanged);
    QSignalSpy progress(rig.center.get(), &ToolCenter::progressChanged);
    QSignalSpy outcome(rig.center.get(), &ToolCenter::outcomeChanged);
    rig.center->beginTool(ToolKind::rescue, QStringLiteral("A"));
    EXPECT_EQ(QStringLiteral("rescue"), rig.center->property("running").toString());
    // With no progress the property is an invalid QVariant, which a pane can tell from a progress
    // of 0.
    EXPECT_FALSE(rig.center->property("progress").isValid());
    // Values outside 0 to 1 are brought to the nearest end: -0.5 becomes 0 and 1.7 becomes 1.
    rig.center->setProgress(-0.5);
    EXPECT_EQ(0.0, *rig.center->progress());
    rig.center->setProgress(1.7);
    EXPECT_EQ(1.0, *rig.center->progress());
    rig.center->setProgress(1.0);
    // The two changes are from no value to 0 and from 0 to 1; setting 1.0 again after 1.7 was cut
    // to 1 adds none.
    EXPECT_EQ(2, progress.count()) << "the same value again is no change";
    rig.center->failTool({1, {}, QStringLiteral("bad")}, QString());
    // Once for the start and once for the end of the run.
    EXPECT_EQ(2, running.count());
    EXPECT_EQ(1, outcome.count());
    rig.center->beginTool(ToolKind::speed, QStringLiteral("B"));
    EXPECT_FALSE(rig.center->outcome());
    // The second signal comes from the start of the new run, which takes the old outcome away.
    EXPECT_EQ(2, outcome.count());
    rig.center->resetTool();
    EXPECT_FALSE(rig.center->running());
}

TEST(ToolCenter, StopTokens)
{
    Rig rig;
    EXPECT_FALSE(rig.center->canStop());
    // There are two ways to stop: a cancel file for a run of the helper, and a stop flag for a
    // copy job. This one finds no file and leaves the stage as it was.
    rig.center->stopHelper();
    EXPECT_EQ(QString(), rig.center->stage()) << "no cancel file: nothing happens";
    // Shows the stopping text even with no job set.
    rig.center->stopJob();
    EXPECT_EQ(QStringLiteral("Stopping…"), rig.center->stage());

    auto job = std::make_shared<CopyJob>();
    rig.center->setCopyJob(job);
    // A job alone is not enough: something must be running too, or a Stop button would stay on
    // after the copy.
    EXPECT_FALSE(rig.center->canStop()) << "a job left behind while nothing runs";
    rig.center->beginTool(ToolKind::copy, QString());
    EXPECT_TRUE(rig.center->canStop());
    // The flag is set on the shared job object, which the copy would look at; the run itself is
    // not ended by this call.
    rig.center->stopJob();
    EXPECT_TRUE(job->isStopped());
    rig.center->resetTool();
    // After the reset, the job set earlier must not make this new run stoppable.
    rig.center->beginTool(ToolKind::speed, QString());
    EXPECT_FALSE(rig.center->canStop()) << "the speed test cannot be stopped";
}

TEST(ToolCenter, KindsAndNames)
{
    QStringList raws;
    for (ToolKind k : allToolKinds())
        raws << rawValue(k);
    // These words are matched by text elsewhere, so the test pins both their spelling and their
    // order.
    EXPECT_EQ(QStringLiteral("copy encrypt speed wipe inspect defrag format clone rescue"), raws.join(QLatin1Char(' ')));
    EXPECT_EQ(ToolKind::rescue, toolKindFromRaw(QStringLiteral("rescue")));
    // The lookup is exact about case, and an unknown word gives no kind.
    EXPECT_FALSE(toolKindFromRaw(QStringLiteral("Rescue")));
    // The rule is "disk", digits, and then any number of groups of "s" and digits, so disk1s2s3
    // passes although it is an unusual name.
    for (const char *ok : {"disk4", "disk4s2", "disk12s3", "disk1s2s3"})
        EXPECT_TRUE(ToolCenter::validBSDName(QString::fromLatin1(ok))) << ok;
    // The last entry guards the end of the pattern: in a regular expression a plain $ also matches
    // before a final line feed, which would let "disk4\n" through.
    for (const char *bad : {"disk4s", "rdisk4", "disk4s1x", "disk 4", "disk", "/dev/disk4", "disk4\n"})
        EXPECT_FALSE(ToolCenter::validBSDName(QString::fromLatin1(bad))) << bad;
}

/* Runs of one set take turns: each sees the others' runs, not its own,
 * and a run that is gone no longer counts. */
TEST(ToolCenter, RunsOfOneSetTakeTurns)
{
    // The runs share ownership of the set, and the set has to cope with a member that is destroyed
    // before the others.
    auto set = std::make_shared<ToolRunSet>();
    ToolRun a, b, outside;
    // On the heap so that it can be destroyed in the middle of the test while the other two live
    // on.
    auto gone = std::make_unique<ToolRun>();
    for (ToolRun *run : {&a, &b, gone.get()})
        run->joinSet(set);
    EXPECT_FALSE(a.othersRunning());
    outside.beginRun(ToolKind::speed, QStringLiteral("elsewhere"));
    EXPECT_FALSE(a.othersRunning()) << "a run of no set";
    gone->beginRun(ToolKind::wipe, QStringLiteral("busy"));
    EXPECT_TRUE(a.othersRunning());
    EXPECT_TRUE(b.othersRunning());
    // It is the one that runs, and its own run must not hold it back.
    EXPECT_FALSE(gone->othersRunning());
    // Destroyed while its run still goes, without endRun. If the set kept counting it, the other
    // tools would be blocked for good.
    gone.reset();
    EXPECT_FALSE(a.othersRunning());
    b.beginRun(ToolKind::copy, QString());
    EXPECT_TRUE(a.othersRunning());
    b.endRun();
    EXPECT_FALSE(a.othersRunning());
}

/* ---- the helper runner --------------------------------------------------------------------- */

namespace {

/* What a run's map sink was handed, call by call. */
struct Sunk {
    // Empty when the map was not there or had the wrong size; the coverage can still be present
    // then, because the two are read independently.
    std::optional<QByteArray> map;
    std::optional<QPair<qint64, qint64>> coverage;
    // True for the reading made at the end of the run, false for those made while it goes.
    bool last = false;
};

HelperMapSink sinkInto(std::vector<Sunk> &sunk)
{
    // Keeps a reference to the caller's vector, which must therefore outlive the run the sink is
    // given to.
    return [&sunk](const std::optional<QByteArray> &map, const HelperCoverage &coverage, bool last) {
        sunk.push_back(Sunk{map, coverage, last});
    };
}

} // namespace

// Two runs follow the side files through their whole life: a plain one with just a progress file,
// then a stoppable one that also has a cancel file, a map and the map's companion.
TEST(ToolCenterRunner, OptionsSideFilesAndTheEnd)
{
    NEED_ROOT();
    Rig rig;
    std::vector<std::string> seen;
    int interval = 0;
    bool stoppable = false;
    // What holds only while a run goes is noted here and compared after it, since the runner puts
    // these values back at the end.
    rig.during = [&](const std::vector<std::string> &args) {
        seen = args;
        interval = rig.center->helperRuns().pollInterval();
        stoppable = rig.center->helperStoppable();
        putText(optionValue(args, "--progress"), "0.5000\n");
        // A half-written progress file beside the real one. The poll must not read its 0.6, and
        // the end of the run has to remove it too.
        putText(optionValue(args, "--progress") + ".tmp", "0.6");
        // Polls by hand, so the test does not wait for a timer or depend on when it fires.
        rig.center->helperRuns().pollHelperFiles(*rig.center->helperRuns().currentPoll());
    };
    HelperRun run;
    run.arguments = {QStringLiteral("/dev/rdisk4s1"), QStringLiteral("check")};
    CommandResult r = await(rig.center->helperRuns().runHelperTool(run));
    EXPECT_EQ(0, r.status);
    // An option and its path, then the device and the command. There is no --cancel, because this
    // run did not ask to be stoppable.
    ASSERT_EQ(4u, seen.size());
    EXPECT_EQ("--progress", seen[0]);
    EXPECT_EQ(0u, seen[1].rfind(rig.runtime.toStdString() + "/corvane-progress-", 0)) << seen[1];
    // "/corvane-progress-" has 18 characters; the 36 that follow are the length of a UUID without
    // braces, which keeps the names of two runs apart.
    EXPECT_EQ(36u, seen[1].size() - size_t(rig.runtime.size() + 18));
    EXPECT_EQ("/dev/rdisk4s1", seen[2]);
    EXPECT_EQ(350, interval);
    EXPECT_FALSE(stoppable);
    // Clearing the progress is left to whoever ends the tool; the runner by itself does not do it.
    EXPECT_EQ(0.5, rig.center->progress().value_or(-1)) << "the runner leaves the last progress";
    EXPECT_EQ(QStringList(), rig.sideFiles());
    // An interval of 0 and no current poll are the idle state, in which a late tick finds nothing
    // to do.
    EXPECT_EQ(0, rig.center->helperRuns().pollInterval());
    EXPECT_FALSE(rig.center->helperRuns().currentPoll());

    /* stoppable, with a map */
    const QString map = rig.runtime + QStringLiteral("/corvane-map-1");
    std::vector<Sunk> sunk;
    const HelperMapSink sink = sinkInto(sunk);
    std::string cancel;
    rig.during = [&](const std::vector<std::string> &args) {
        seen = args;
        interval = rig.center->helperRuns().pollInterval();
        stoppable = rig.center->helperStoppable() && rig.center->canStop();
        cancel = optionValue(args, "--cancel");
        // The path told to the tool and the one the controller will create must be the same, or a
        // stop would go unheard.
        EXPECT_EQ(q(cancel), rig.center->helperRuns().cancelFile().value_or(QString()));
        // Stopping creates the cancel file, whose existence is the whole signal; the tool is
        // expected to notice it and end by itself.
        rig.center->stopHelper();
        EXPECT_EQ(0, access(cancel.c_str(), F_OK));
        EXPECT_EQ(QStringLiteral("Stopping…"), rig.center->stage());
        putText(map.toStdString(), std::string(1600, '\1'));
        putText(map.toStdString() + ".info", "4096 1048576\n");
        rig.center->helperRuns().pollHelperFiles(*rig.center->helperRuns().currentPoll());
        // A failed assertion in here leaves just this hook, so the test goes on to its later
        // checks.
        ASSERT_EQ(1u, sunk.size());
        EXPECT_EQ(QByteArray(1600, '\1'), sunk[0].map);
        EXPECT_EQ((QPair<qint64, qint64>(4096, 1048576)), sunk[0].coverage.value_or(QPair<qint64, qint64>()));
        EXPECT_FALSE(sunk[0].last);
        // Changed after the poll, so the values 2 and 1/2 can reach the sink only if the runner
        // reads the files once more at the end, before it deletes them.
        putText(map.toStdString(), std::string(1600, '\2'));
        putText(map.toStdString() + ".info", "1 2\n");
    };
    rig.replies = {{3, "", "veskal: stopped\n"}};
    rig.sent = 0;
    run.arguments = {QStringLiteral("/dev/rdisk4s1"), QStringLiteral("defrag")};
    run.mapFile = map;
    run.stoppable = true;
    run.mapSink = sink;
    // canStop needs a running tool as well as a cancel file, so the tool is begun before the run;
    // the first run above had no need of this.
    rig.center->beginTool(ToolKind::defrag, QString());
    r = await(rig.center->helperRuns().runHelperTool(run));
    EXPECT_EQ(3, r.status);
    // Four options with their values, for progress, cancel, map and map cells, then the device and
    // the command.
    ASSERT_EQ(10u, seen.size());
    EXPECT_EQ("--cancel", seen[2]);
    EXPECT_EQ((std::vector<std::string>{"--map", map.toStdString(), "--map-cells", "1600", "/dev/rdisk4s1", "defrag"}),
              std::vector<std::string>(seen.begin() + 4, seen.end()));
    // This run, with its map and cancel file, is polled at 100 where the plain one had 350, so the
    // picture follows the work more closely.
    EXPECT_EQ(100, interval);
    EXPECT_TRUE(stoppable);
    EXPECT_FALSE(rig.center->helperStoppable());
    EXPECT_FALSE(rig.center->helperRuns().cancelFile());
    // One reading by the poll and one at the end, and no more.
    ASSERT_EQ(2u, sunk.size());
    EXPECT_EQ(QByteArray(1600, '\2'), sunk[1].map) << "the end reads the last map";
    EXPECT_EQ((QPair<qint64, qint64>(1, 2)), sunk[1].coverage.value_or(QPair<qint64, qint64>()));
    EXPECT_TRUE(sunk[1].last);
    EXPECT_EQ(QStringList(), rig.sideFiles()) << "cancel, map and companion files are gone";
    // The runner hands status 3 back as it came; turning it into the "Stopped." the user sees is
    // failTool's part.
    rig.center->failTool(r, QString());
    EXPECT_EQ(QStringLiteral("Stopped."), rig.center->outcome()->text);
}

TEST(ToolCenterRunner, MapsOfAnotherSizeAndCoverageRules)
{
    NEED_ROOT();
    Rig rig;
    // The hooks hold a reference to this text, so one variable serves the runs of all cases; it
    // must be set to the run's path before the run starts.
    QString map;
    // The companion file counts when it holds exactly two numbers and the second is not 0. Words
    // between them are ignored, so "bytes 10 of 20" gives 10 and 20, while "1 2 3" and "10 0" give
    // nothing.
    struct Case {
        std::string info;
        std::optional<QPair<qint64, qint64>> coverage;
    } cases[] = {{"10 20\n", QPair<qint64, qint64>(10, 20)},
                 {"bytes 10 of 20\n", QPair<qint64, qint64>(10, 20)},
                 {"10\n", std::nullopt},
                 {"10 0\n", std::nullopt},
                 {"1 2 3\n", std::nullopt},
                 {"none\n", std::nullopt}};
    for (const Case &c : cases) {
        Rig fresh;
        fresh.during = [&](const std::vector<std::string> &) {
            // One byte short of the 1600 cells asked for, as when the tool is caught in the middle
            // of writing.
            putText(map.toStdString(), std::string(1599, '\1'));
            putText(map.toStdString() + ".info", c.info);
            fresh.center->helperRuns().pollHelperFiles(*fresh.center->helperRuns().currentPoll());
        };
        HelperRun run;
        run.arguments = {QStringLiteral("/dev/rdisk4s1"), QStringLiteral("defrag")};
        run.mapFile = fresh.runtime + QStringLiteral("/corvane-map-2");
        map = run.mapFile;
        std::vector<Sunk> sunk;
        run.mapSink = sinkInto(sunk);
        await(fresh.center->helperRuns().runHelperTool(run));
        // The poll skips the sink while no whole map can be read, even if the coverage is good.
        // The end calls it once in any case, so the receiver learns that the run is over.
        ASSERT_EQ(1u, sunk.size()) << "1599 bytes are never handed over while running";
        EXPECT_FALSE(sunk[0].map) << "nor at the end";
        EXPECT_TRUE(sunk[0].last);
        EXPECT_EQ(c.coverage, sunk[0].coverage) << c.info;
        EXPECT_EQ(QStringList(), fresh.sideFiles());
    }
    /* 1601 bytes, wipe map: never published either; 1600 is, with the start time */
    rig.during = [&](const std::vector<std::string> &) {
        // One cell too many is refused like one too few. The right size then passes in the same
        // run, which shows that a bad map does not stop later ones.
        putText(map.toStdString(), std::string(1601, '\1'));
        rig.center->helperRuns().pollHelperFiles(*rig.center->helperRuns().currentPoll());
        EXPECT_EQ(QByteArray(), rig.center->wipeMap());
        EXPECT_FALSE(rig.center->helperRuns().wipeStarted());
        putText(map.toStdString(), std::string(1600, '\1'));
        rig.center->helperRuns().pollHelperFiles(*rig.center->helperRuns().currentPoll());
    };
    HelperRun run;
    run.arguments = {QStringLiteral("/dev/rdisk4"), QStringLiteral("wipe")};
    run.mapFile = rig.runtime + QStringLiteral("/corvane-map-3");
    map = run.mapFile;
    // With this flag the map goes to the controller's own wipe map and no sink is needed.
    run.wipeMap = true;
    await(rig.center->helperRuns().runHelperTool(run));
    EXPECT_EQ(QByteArray(1600, '\1'), rig.center->wipeMap());
    // The start time is taken when the first whole map arrives, not when the run begins, and it is
    // still there after the end. The fake clock does not move here, so the two times are equal.
    EXPECT_EQ(rig.clock.now(), rig.center->helperRuns().wipeStarted().value_or(QDateTime()));
}

// A timer tick can arrive after its run has ended. The poll carries the paths of its own run, and
// the runner has to see that it is no longer the current one.
TEST(ToolCenterRunner, APollOfAnEndedRunChangesNothing)
{
    NEED_ROOT();
    Rig rig;
    // A copy of the poll outlives its run here and plays the late tick.
    std::optional<HelperPoll> saved;
    rig.during = [&](const std::vector<std::string> &) { saved = rig.center->helperRuns().currentPoll(); };
    HelperRun run;
    run.arguments = {QStringLiteral("/dev/rdisk4s1"), QStringLiteral("check")};
    await(rig.center->helperRuns().runHelperTool(run));
    ASSERT_TRUE(saved);
    // Puts the deleted progress file back, so there is something to read: the poll must be refused
    // for its age and not for a missing file.
    putText(saved->progressFile.toStdString(), "0.9000\n");
    QSignalSpy progress(rig.center.get(), &ToolCenter::progressChanged);
    rig.center->helperRuns().pollHelperFiles(*saved);
    EXPECT_EQ(0, progress.count());
    EXPECT_FALSE(rig.center->progress());
    // Removed by hand, because the run that owned this name is over and will not clean it up.
    QFile::remove(saved->progressFile);
    /* nor does it in the next run */
    rig.during = [&](const std::vector<std::string> &) {
        // Now a run is going, so "something runs" cannot be the test: the old poll has to differ
        // from the current one.
        putText(saved->progressFile.toStdString(), "0.9000\n");
        rig.center->helperRuns().pollHelperFiles(*saved);
        EXPECT_FALSE(rig.center->progress());
        QFile::remove(saved->progressFile);
    };
    await(rig.center->helperRuns().runHelperTool(run));
}

TEST(ToolCenterRunner, UnparsableProgressChangesNothing)
{
    NEED_ROOT();
    Rig rig;
    rig.during = [&](const std::vector<std::string> &args) {
        // "nan" and "inf" are accepted by the usual text-to-number conversion, so they need a
        // refusal of their own; as a progress they would defeat the limit to 0 and 1.
        for (const char *text : {"", "half\n", "nan\n", "inf\n"}) {
            putText(optionValue(args, "--progress"), text);
            rig.center->helperRuns().pollHelperFiles(*rig.center->helperRuns().currentPoll());
            EXPECT_FALSE(rig.center->progress()) << text;
        }
        // Shows that the run still listens after the bad texts, and that 1.5 is brought down to 1.
        putText(optionValue(args, "--progress"), "1.5\n");
        rig.center->helperRuns().pollHelperFiles(*rig.center->helperRuns().currentPoll());
        EXPECT_EQ(1.0, rig.center->progress().value_or(-1));
    };
    HelperRun run;
    run.arguments = {QStringLiteral("/dev/rdisk4s1"), QStringLiteral("check")};
    await(rig.center->helperRuns().runHelperTool(run));
}

/* The scripted helper: each case's replies and what the run comes to. */
TEST(ToolCenterRunner, RoadsOfTheScriptedHelper)
{
    NEED_ROOT();
    English en;
    // A helper that cannot be reached, needs approval or keeps asking for a restart leads to
    // pkexec. One that refuses the request does not: a refusal must not be got around by asking
    // for the administrator's password. A general refusal is tried once more after a restart,
    // since an older helper may not know the request.
    struct Case {
        const char *name;
        std::vector<Reply> replies;
        int serviceStatus;
        bool userAgrees;
        // What pkexec would come to. Several refusal cases set a successful one, so a run that
        // wrongly took that road would show it in the result.
        ProcessOutcome pkexec;
        size_t requests;          /* sent to the helper */
        bool administrator;       /* pkexec ran */
        CommandResult result;
        // Whether the panes must ask the user to allow the helper in the system's settings.
        bool approval;
    } cases[] = {
        {"done", {{0, "ok\n", ""}}, kHelperEnabled, true, {}, 1, false, {0, QStringLiteral("ok\n"), QString()}, false},
        {"replaced once", {{-2, "", "corvane-helper-restart"}, {0, "ok\n", ""}}, kHelperEnabled, true, {}, 2, false,
         {0, QStringLiteral("ok\n"), QString()}, false},
        {"replaced for good", {{-2, "", "corvane-helper-restart"}}, kHelperEnabled, true,
         MemoryProcessRunner::exited(0, "admin\n"), 3, true, {0, QStringLiteral("admin\n"), QString()}, false},
        {"refused", {{-1, "", "veskal: the helper does not accept this request"}}, kHelperEnabled, true,
         MemoryProcessRunner::exited(0, "admin\n"), 2, false,
         {-1, QString(), QStringLiteral("veskal: the helper does not accept this request")}, false},
        {"refused, then accepted after the restart",
         {{-1, "", "veskal: the helper does not accept this request"}, {0, "ok\n", ""}}, kHelperEnabled, true, {}, 2,
         false, {0, QStringLiteral("ok\n"), QString()}, false},
        {"unreachable", {{-1, "", "corvane-helper-unreachable"}}, kHelperEnabled, true,
         MemoryProcessRunner::exited(1, "", "veskal: bad\n"), 1, true, {1, QString(), QStringLiteral("veskal: bad\n")},
         false},
        {"approval needed", {{0, "ok\n", ""}}, kHelperRequiresApproval, true, MemoryProcessRunner::exited(0, "admin\n"),
         0, true, {0, QStringLiteral("admin\n"), QString()}, true},
        {"authentication refused", {{0, "ok\n", ""}}, kHelperEnabled, false, {}, 0, false,
         {1, QString(), QStringLiteral("User canceled.")}, false},
        {"administrator prompt dismissed", {{-1, "", "corvane-helper-unreachable"}}, kHelperEnabled, true,
         MemoryProcessRunner::exited(126), 1, true, {126, QString(), QStringLiteral("User canceled.")}, false},
        {"not an external disk", {{-1, "", "veskal: /dev/rdisk4s1 is an internal disk (or the system could not describe "
                                           "it): the helper only works on external disks"}},
         kHelperEnabled, true, MemoryProcessRunner::exited(0), 1, false,
         {-1, QString(), QStringLiteral("veskal: /dev/rdisk4s1 is an internal disk (or the system could not describe it): "
                                        "the helper only works on external disks")},
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new rig for each case, because the requests and questions are counted from zero.
        Rig rig;
        rig.replies = c.replies;
        rig.service.current = c.serviceStatus;
        rig.authority.answer = c.userAgrees;
        rig.processes.setHandler([&](const QString &, const QStringList &) { return c.pkexec; });
        std::string progress;
        rig.during = [&](const std::vector<std::string> &args) {
            // The tool has left a progress file on every road that reaches the helper, and all of
            // them must remove it.
            progress = optionValue(args, "--progress");
            putText(progress, "0.2500\n");
        };
        HelperRun run;
        run.arguments = {QStringLiteral("/dev/rdisk4s1"), QStringLiteral("check")};
        run.reason = QStringLiteral("Corvane needs direct access.");
        CommandResult r = await(rig.center->helperRuns().runHelperTool(run));
        /* the user is told the name the system knows the disk by */
        CommandResult shown = c.result;
        // The table is written with the request's name for the device; the disk list turns
        // /dev/rdisk4s1 into the path of disk4s1.img, which exists under a temporary name known
        // only now.
        shown.error.replace(QStringLiteral("/dev/rdisk4s1"), q(rig.tmp.file("disk4s1.img")));
        EXPECT_EQ(shown, r);
        // "replaced for good" sends three requests before it gives up, "authentication refused"
        // sends none.
        EXPECT_EQ(c.requests, rig.channel.sent().size());
        EXPECT_EQ(c.administrator, !rig.pkexecCalls().isEmpty());
        if (c.administrator) {
            const auto call = rig.pkexecCalls().first();
            EXPECT_EQ(QStringLiteral("/usr/bin/pkexec"), call.path);
            // The tool's full path, --progress and its file, then the device and the command. The
            // path must be absolute, as pkexec runs it as another user.
            ASSERT_EQ(5, call.arguments.size());
            EXPECT_EQ(QFileInfo(q(rig.tmp.file("veskal"))).absoluteFilePath(), call.arguments[0]);
            EXPECT_EQ(QStringLiteral("--progress"), call.arguments[1]);
            /* veskal, run as administrator, is handed the device the name stands for */
            EXPECT_EQ((QStringList{q(rig.tmp.file("disk4s1.img")), QStringLiteral("check")}), call.arguments.mid(3));
        }
        EXPECT_EQ(c.approval, rig.center->helperNeedsApproval());
        // On the administrator road pkexec asks by itself, so the controller does not ask as well;
        // a repeated request to the helper brings no second question.
        EXPECT_EQ(c.serviceStatus == kHelperEnabled ? 1 : 0, rig.authority.asked.size()) << "asked once, on the helper road";
        EXPECT_EQ(QStringList(), rig.sideFiles());
        // The wait gives the new helper time to come up. It goes through the clock, so the fake
        // one notes it and the test does not really sleep.
        if (std::string(c.name) == "replaced once") {
            EXPECT_TRUE(rig.clock.sleeps().contains(800ms));
        }
    }
}

TEST(ToolCenterRunner, AuthorisedRunsAskNoOneAndRegistrationProblemsAreShown)
{
    NEED_ROOT();
    Rig rig;
    HelperRun run;
    run.arguments = {QStringLiteral("/dev/rdisk4s1"), QStringLiteral("check")};
    // Set when the question was already asked for this piece of work, so that a job of several
    // runs does not ask again for each.
    run.authorised = true;
    await(rig.center->helperRuns().runHelperTool(run));
    EXPECT_TRUE(rig.authority.asked.isEmpty());
    EXPECT_EQ(1u, rig.channel.sent().size());

    /* registration fails: the problem is shown, the administrator road runs */
    rig.service.current = kHelperNotFound;
    // Registration is tried during the run because the service was not found, and it fails.
    rig.service.registerFails = true;
    await(rig.center->helperRuns().runHelperTool(run));
    // The service's status comes first and the error of the attempt after it, so the user sees
    // both what is wrong and what was tried.
    EXPECT_EQ(QStringLiteral("not found. registration refused [systemctl 1]"), rig.center->helperProblem());
    EXPECT_EQ(1, rig.pkexecCalls().size());
    /* without systemd, and the helper could not be started: the status is
     * said once */
    rig.service.running = false;
    rig.service.startFails = true;
    await(rig.center->helperRuns().runHelperTool(run));
    EXPECT_EQ(QStringLiteral("systemd is not running; start refused"), rig.center->helperProblem());
    EXPECT_EQ(2, rig.pkexecCalls().size());
    rig.service.running = true;
    /* the next run starts without the last run's hints */
    rig.service.current = kHelperEnabled;
    // Placed after the failed runs, so it counts just the one change from the old text to an empty
    // one.
    QSignalSpy problem(rig.center.get(), &ToolCenter::helperProblemChanged);
    await(rig.center->helperRuns().runHelperTool(run));
    EXPECT_EQ(QString(), rig.center->helperProblem());
    EXPECT_EQ(1, problem.count());
}

// The administrator road has no helper to judge the request, so the controller has to apply the
// same rule itself, before it picks a road and before it asks the user.
TEST(ToolCenterRunner, TheHelpersRuleIsAppliedBeforeEitherRoad)
{
    NEED_ROOT();
    Rig rig;
    /* the helper is not registered: the administrator road would run */
    rig.service.current = kHelperNotFound;
    rig.service.registerFails = true;
    // Even after the attempt to register it the service stays unknown, so a request that passed
    // the rule would go to pkexec.
    rig.service.afterRegister = kHelperNotFound;
    // Besides a disk that is not external, the rule turns down unknown commands, extra options,
    // names that are not of the /dev/rdisk form, a list file outside the runtime folder and
    // control characters in a label. For a clone both disks are judged: rdisk4 is external, but
    // rdisk9 as the other end is not.
    struct Case {
        QStringList arguments;
        QString refusal;
    } cases[] = {
        {{QStringLiteral("/dev/rdisk9"), QStringLiteral("check")},
         QStringLiteral("veskal: /dev/rdisk9 is an internal disk (or the system could not describe it): the helper only "
                        "works on external disks")},
        {{QStringLiteral("/dev/rdisk4s1"), QStringLiteral("ls")}, QStringLiteral("veskal: the helper does not accept this request")},
        {{QStringLiteral("/dev/rdisk4s1"), QStringLiteral("repair"), QStringLiteral("--force")},
         QStringLiteral("veskal: the helper does not accept this request")},
        {{QStringLiteral("--offset"), QStringLiteral("0"), QStringLiteral("/dev/rdisk4"), QStringLiteral("check")},
         QStringLiteral("veskal: the helper does not accept this request")},
        {{QStringLiteral("/dev/sda"), QStringLiteral("check")}, QStringLiteral("veskal: the helper does not accept this request")},
        {{QStringLiteral("/dev/rdisk4"), QStringLiteral("clone"), QStringLiteral("/dev/rdisk9")},
         QStringLiteral("veskal: /dev/rdisk9 is an internal disk (or the system could not describe it): the helper only "
                        "works on external disks")},
        {{QStringLiteral("/dev/rdisk4"), QStringLiteral("deleted"), QStringLiteral("/tmp/corvane-list")},
         QStringLiteral("veskal: the helper does not accept this request")},
        {{QStringLiteral("/dev/rdisk4"), QStringLiteral("format"), QStringLiteral("bad\x01label")},
         QStringLiteral("veskal: the helper does not accept this request")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.arguments.join(QLatin1Char(' ')).toStdString());
        HelperRun run;
        run.arguments = c.arguments;
        CommandResult r = await(rig.center->helperRuns().runHelperTool(run));
        QString shown = c.refusal;
        // Just the messages about an internal disk carry a name; for the others this replacement
        // finds nothing and changes nothing.
        shown.replace(QStringLiteral("/dev/rdisk9"), q(rig.tmp.file("disk9.img")));
        EXPECT_EQ((CommandResult{-1, QString(), shown}), r);
        // A refusal arrives as status -1 and must still end a tool as an ordinary failure with a
        // text.
        rig.center->beginTool(ToolKind::format, QString());
        rig.center->failTool(r, QString());
        EXPECT_EQ(ToolOutcome::failure, rig.center->outcome()->kind);
    }
    // Checked once for all cases: had one request slipped through, one of these lists would not be
    // empty.
    EXPECT_TRUE(rig.pkexecCalls().isEmpty()) << "a refused request never reaches the administrator road";
    EXPECT_TRUE(rig.channel.sent().empty());
    EXPECT_TRUE(rig.authority.asked.isEmpty());
    EXPECT_EQ(QStringList(), rig.sideFiles());

    /* The administrator's own words may only name the image file where the helper's carry it. */
    putText(rig.tmp.file("image.dmg"), "");
    HelperRun clone;
    // The helper is given the image as an open descriptor, fd:3, but pkexec starts a new program
    // that has no such descriptor and needs the path. That is why the two roads can have different
    // words.
    clone.arguments = {QStringLiteral("--erase"), QStringLiteral("/dev/rdisk4"), QStringLiteral("clone"), QStringLiteral("fd:3")};
    clone.administratorArguments = QStringList{QStringLiteral("--erase"), QStringLiteral("/dev/rdisk9"),
                                               QStringLiteral("clone"), q(rig.tmp.file("image.dmg"))};
    // The second wording names rdisk9 where the helper's has rdisk4. Had just the first wording
    // been judged, this would erase a disk that the rule protects.
    EXPECT_EQ(-1, await(rig.center->helperRuns().runHelperTool(clone)).status);
    EXPECT_TRUE(rig.pkexecCalls().isEmpty());
    clone.administratorArguments = QStringList{QStringLiteral("--erase"), QStringLiteral("/dev/rdisk4"),
                                               QStringLiteral("clone"), q(rig.tmp.file("image.dmg"))};
    // Here the wordings differ in the image alone, so the run is allowed and pkexec gets the path
    // in place of fd:3.
    EXPECT_EQ(0, await(rig.center->helperRuns().runHelperTool(clone)).status);
    ASSERT_EQ(1, rig.pkexecCalls().size());
    EXPECT_EQ(q(rig.tmp.file("image.dmg")), rig.pkexecCalls().first().arguments.last());
}

TEST(ToolCenterRunner, AMissingToolTouchesNothing)
{
    Rig rig;
    ToolCenterConfig config;
    config.veskalPath = q(rig.tmp.file("no-such-veskal"));
    config.runtimeFolder = rig.runtime;
    // A second controller on the rig's parts, since the rig's own was built with a tool that
    // exists.
    ToolCenter center(rig.drives, rig.client, rig.commands, rig.authority, rig.clock, config);
    HelperRun run;
    run.arguments = {QStringLiteral("/dev/rdisk4s1"), QStringLiteral("check")};
    // The tool is looked for first, so this needs no root: the disk lists are not reached, and
    // neither a request nor a side file is made.
    CommandResult r = await(center.helperRuns().runHelperTool(run));
    EXPECT_EQ((CommandResult{-1, QString(), QStringLiteral("The helper tool is missing from the app. Reinstall the app.")}), r);
    EXPECT_TRUE(rig.channel.sent().empty());
    EXPECT_EQ(QStringList(), rig.sideFiles());
}


TEST(ToolCenterRunner, TheSystemsConfigurationFindsTheToolBuiltBesideTheApplication)
{
    /* This program runs from the build tree, where veskal is built beside it;
     * an installed system has it in /usr/lib/corvane. Either way it is found. */
    const QFileInfo tool(ToolCenterConfig::system().veskalPath);
    // Both conditions are tested because a folder can carry the execute bit as well.
    EXPECT_TRUE(tool.isFile() && tool.isExecutable()) << tool.filePath().toStdString();
}
/* ---- unmounting ------------------------------------------------------------------------------ */

TEST(ToolCenterUnmount, UnmountForTool)
{
    Rig rig;
    DiskInfo part;
    part.bsdName = QStringLiteral("disk4s2");
    DiskInfo whole;
    whole.bsdName = QStringLiteral("disk4");
    whole.isWhole = true;
    // The guard passes on whether the whole disk is meant, because unmounting a whole disk has to
    // cover its partitions too.
    await(rig.center->diskGuard().unmountForTool(part));
    await(rig.center->diskGuard().unmountForTool(whole));
    EXPECT_EQ((QStringList{QStringLiteral("unmountDisk disk4s2 whole=0"), QStringLiteral("unmountDisk disk4 whole=1")}),
              rig.drives.calls);
    // A disk that is not mounted is already in the wanted state, so that error becomes success,
    // whatever its case. Standard output is consulted when the error text is empty: with "busy" as
    // the error, "not mounted" in the output does not help.
    struct Case {
        CommandResult answer, result;
    } cases[] = {
        {{1, QStringLiteral("out"), QStringLiteral("Volume is NOT MOUNTED\n")}, {0, QStringLiteral("out"), QString()}},
        {{1, QStringLiteral("disk4s2 not mounted"), QString()}, {0, QStringLiteral("disk4s2 not mounted"), QString()}},
        {{1, QStringLiteral("not mounted"), QStringLiteral("busy")}, {1, QStringLiteral("not mounted"), QStringLiteral("busy")}},
        {{-1, QString(), QStringLiteral("no udisks")}, {-1, QString(), QStringLiteral("no udisks")}},
    };
    for (const Case &c : cases) {
        rig.drives.unmountDiskResult = c.answer;
        // The output is kept when the failure is turned into a success, but the error text is
        // emptied so that it is not shown later.
        EXPECT_EQ(c.result, await(rig.center->diskGuard().unmountForTool(part)));
    }
}

/* ---- check and repair ---------------------------------------------------------------------- */

namespace {

// One scripted answer of the tool and what the user should see for it.
struct CheckRun {
    const char *name;
    bool repair;
    Reply reply;
    // Text and kind are compared together, so a right sentence shown with the wrong kind fails
    // too.
    std::optional<ToolOutcome> outcome;
    // Nine when the report came on standard output and 0 otherwise: a report on the error stream
    // is not shown as a table, even in the cases where the mount already did the repair.
    int reportLines;
};

} // namespace

TEST(ToolCenterCheck, VerdictsReportsAndTheRemount)
{
    NEED_ROOT();
    English en;
    const QString app = QString::fromStdString(appDisplayName());
    // The tool's own finding is put behind this sentence when a check reports it. A refused repair
    // shows the sentence alone, which is why it ends in a space there.
    const QString damage = QStringLiteral("This volume has damage ") + app +
                           QStringLiteral(" does not repair. Nothing was changed. Run “chkdsk /f” on it in Windows. ");
    // A check uses its status as the verdict: 0 is clean, 1 has problems that repair can mend, 2
    // has damage it cannot. A repair ends with 0 both when it mended something and when there was
    // nothing to do, so the two are told apart by the tool's words.
    const CheckRun cases[] = {
        {"clean check", false, {0, kReport + "consistent\n", ""}, ToolOutcome{ToolOutcome::success, QStringLiteral("No problems found.")}, 9},
        {"check with problems", false, {1, kReport + "inconsistent: \"repair\" would fix the above\n", ""},
         ToolOutcome{ToolOutcome::failure, QStringLiteral("Problems were found. Nothing was changed: click Repair to fix them.")}, 9},
        {"damage found by a check", false, {2, "damaged: the $MFT mirror does not match\n", ""},
         ToolOutcome{ToolOutcome::failure, damage + QStringLiteral("the $MFT mirror does not match")}, 0},
        {"repair", true, {0, "repaired:\n" + kReport, ""},
         ToolOutcome{ToolOutcome::success, QStringLiteral("Repaired. The drive is consistent again.")}, 9},
        {"repair of a consistent volume", true, {0, "consistent, nothing to repair:\n" + kReport, ""},
         ToolOutcome{ToolOutcome::success, QStringLiteral("No problems found.")}, 9},
        {"repaired by the mount", true,
         {0, "", "veskal: /dev/rdisk4s1 was not unmounted cleanly; it was checked and repaired.\n" + kReport},
         ToolOutcome{ToolOutcome::success, QStringLiteral("Repaired. The drive is consistent again.")}, 0},
        {"found consistent by the mount", true,
         {0, "", "veskal: /dev/rdisk4s1 was not unmounted cleanly; it was checked and found consistent.\n" + kReport},
         ToolOutcome{ToolOutcome::success, QStringLiteral("No problems found.")}, 0},
        {"repair refused for damage", true,
         {1, "", "veskal: damage this tool does not repair: bad index\nNothing was changed.\n"},
         ToolOutcome{ToolOutcome::failure, damage}, 0},
        {"stopped", false, {3, "", "veskal: stopped\n"}, ToolOutcome{ToolOutcome::failure, QStringLiteral("Stopped.")}, 0},
        {"open failed", false, {1, "", "veskal: cannot open /dev/rdisk4s1: Input/output error\n"},
         ToolOutcome{ToolOutcome::failure, QStringLiteral("cannot open /dev/rdisk4s1: Input/output error")}, 0},
    };
    for (const CheckRun &c : cases) {
        SCOPED_TRACE(c.name);
        // The volume's earlier state must not change the verdict; it decides whether an unmount
        // comes first.
        for (Mounter before : {Mounter::corvane, Mounter::none}) {
            Rig rig;
            rig.drives.drives = {rig.drive(QStringLiteral("disk4s1"), before)};
            rig.replies = {c.reply};
            std::vector<std::string> seen;
            QString stage;
            rig.during = [&](const std::vector<std::string> &args) {
                seen = args;
                stage = rig.center->stage();
                EXPECT_EQ(Mounter::none, rig.drives.drives[0].mounter) << "the volume is out of use";
            };
            await(rig.center->check()->checkVolume(rig.drives.drives[0], c.repair));
            // The progress option with its file, the device and the command: a check has neither a
            // cancel file nor a map.
            ASSERT_EQ(4u, seen.size());
            EXPECT_EQ("/dev/rdisk4s1", seen[2]);
            EXPECT_EQ(c.repair ? "repair" : "check", seen[3]);
            EXPECT_EQ(c.repair ? QStringLiteral("Repairing…") : QStringLiteral("Checking…"), stage);
            // Takes the text between the curly quotes of the question, so the test holds the
            // drive's name and leaves the rest of the wording free. value(0) gives an empty text
            // if nobody was asked.
            EXPECT_EQ(QStringLiteral("Backup"), rig.authority.asked.value(0).section(QStringLiteral("“"), 1).section(QStringLiteral("”"), 0, 0));
            EXPECT_EQ(c.outcome, rig.center->outcome());
            EXPECT_EQ(c.reportLines, rig.center->check()->report().size());
            EXPECT_FALSE(rig.center->running());
            EXPECT_FALSE(rig.center->progress());
            // The unmount is skipped for a volume that was not in use, but the mount at the end is
            // not: a drive that was just checked is offered for use either way.
            QStringList expected;
            if (before != Mounter::none)
                expected << QStringLiteral("unmount disk4s1");
            expected << QStringLiteral("clear disk4s1") << QStringLiteral("mount disk4s1 force=0");
            EXPECT_EQ(expected, rig.drives.calls) << "mounted again on every end";
            EXPECT_EQ(QStringList(), rig.sideFiles());
        }
    }
}

TEST(ToolCenterCheck, ReportLabels)
{
    English en;
    // Four lines are added to the nine and one survives. "odd key" is split at its first colon and
    // keeps "a: b"; a line without indent, without a colon or without a value is dropped. That
    // makes ten.
    const auto pairs = CheckRuns::parseCheckReport(QString::fromStdString(kReport) +
                                                    QStringLiteral("  odd key: a: b\nnot indented: 1\n  nocolon\n  empty:\n"));
    ASSERT_EQ(10, pairs.size());
    EXPECT_EQ(qMakePair(QStringLiteral("File records read"), QStringLiteral("1200 (1000 files, 200 directories)")), pairs[0]);
    EXPECT_EQ(qMakePair(QStringLiteral("Space used by a file but marked free"), QStringLiteral("3")), pairs[2]);
    EXPECT_EQ(qMakePair(QStringLiteral("Folder indexes to rebuild"), QStringLiteral("0")), pairs[8]);
    // A label without a translation is shown as the tool wrote it, so a newer tool's line is not
    // lost.
    EXPECT_EQ(qMakePair(QStringLiteral("odd key"), QStringLiteral("a: b")), pairs[9]);
    setCurrentLanguage(kLanguageFrench);
    // The language is looked up at each call, so a report already parsed keeps its old labels
    // until it is made again.
    EXPECT_EQ(QStringLiteral("Index de dossiers à refaire"), CheckRuns::checkReportLines(QStringLiteral("directory indexes to redo")));
    setCurrentLanguage(kLanguageSpanish);
    EXPECT_EQ(QStringLiteral("Registros de archivo leídos"), CheckRuns::checkReportLines(QStringLiteral("records read")));
    // The lookup is exact about case: with a capital R this is an unknown key and comes back
    // unchanged.
    EXPECT_EQ(QStringLiteral("Records read"), CheckRuns::checkReportLines(QStringLiteral("Records read")));
}

TEST(ToolCenterCheck, RefusalsAndAVolumeStillInUse)
{
    NEED_ROOT();
    English en;
    Rig rig;
    // The second drive's name ends in an x and fails the name rule, which keeps an odd name from
    // becoming part of a device path.
    rig.drives.drives = {rig.drive(QStringLiteral("disk4s1")), rig.drive(QStringLiteral("disk4s1x"))};
    /* a name that does not pass, or a tool already running: nothing at all */
    await(rig.center->check()->checkVolume(rig.drives.drives[1], false));
    // The copy's stage text is the witness: a check that began anyway would replace it.
    rig.center->beginTool(ToolKind::copy, QStringLiteral("Copying…"));
    await(rig.center->check()->checkVolume(rig.drives.drives[0], false));
    EXPECT_EQ(QStringLiteral("Copying…"), rig.center->stage());
    EXPECT_FALSE(rig.center->outcome());
    EXPECT_TRUE(rig.drives.calls.isEmpty());
    EXPECT_TRUE(rig.channel.sent().empty());
    rig.center->resetTool();

    // From here the unmount is refused, as when a program has a file open on the drive.
    rig.drives.unmountFails = true;
    await(rig.center->check()->checkVolume(rig.drives.drives[0], true));
    EXPECT_EQ((ToolOutcome{ToolOutcome::failure, QStringLiteral("The drive is in use and could not be unmounted.")}),
              rig.center->outcome());
    // Since the volume never left its mount there is nothing to mount again, and running the tool
    // on a volume in use could damage it.
    EXPECT_EQ(QStringList{QStringLiteral("unmount disk4s1")}, rig.drives.calls) << "no run, no remount";
    EXPECT_TRUE(rig.channel.sent().empty());
    EXPECT_FALSE(rig.center->running());

    /* unmountDrive: the same step for the other rescue tools */
    EXPECT_FALSE(await(rig.center->unmountDrive(rig.drives.drives[0])));
    rig.drives.unmountFails = false;
    EXPECT_TRUE(await(rig.center->unmountDrive(rig.drives.drives[0])));
    // The drive is out of use by now, and asking again still succeeds, so callers need not look at
    // its state first.
    EXPECT_TRUE(await(rig.center->unmountDrive(rig.drives.drives[0])));
}

/* The check runs as a tool of its own: refused while another run of the
 * set goes, published by the tools controller while it goes, and its
 * outcome no longer the controller's once another tool began. */
TEST(ToolCenterCheck, ItsRunTakesTurnsAndShowsAsTheControllers)
{
    NEED_ROOT();
    English en;
    Rig rig;
    // The tool's own object, to compare its view of the run with the controller's.
    CheckRuns &check = *rig.center->check();
    rig.drives.drives = {rig.drive(QStringLiteral("disk4s1"), Mounter::none)};
    rig.replies = {{0, kReport + "consistent\n", ""}};

    // Begun on the copy's object and not on the controller, so the refusal has to come through the
    // shared set of runs.
    rig.center->copyRuns()->beginRun(ToolKind::copy, QStringLiteral("Copying…"));
    await(check.checkVolume(rig.drives.drives[0], false));
    EXPECT_TRUE(rig.drives.calls.isEmpty()) << "a copy goes: no check";
    EXPECT_FALSE(check.activeTool());
    rig.center->copyRuns()->endRun();

    // Noted during the run, because both are empty again once it has ended.
    std::optional<ToolKind> seenByCenter, seenByCheck;
    rig.during = [&](const std::vector<std::string> &) {
        seenByCenter = rig.center->running();
        seenByCheck = check.activeTool();
    };
    await(check.checkVolume(rig.drives.drives[0], false));
    // A check counts as part of the rescue pane's kind, there is no separate one for it.
    EXPECT_EQ(ToolKind::rescue, seenByCenter);
    EXPECT_EQ(ToolKind::rescue, seenByCheck);
    const ToolOutcome clean{ToolOutcome::success, QStringLiteral("No problems found.")};
    EXPECT_EQ(clean, check.toolOutcome());
    EXPECT_EQ(clean, rig.center->outcome());
    EXPECT_EQ(9, check.reportModel()->rowCount());
    EXPECT_FALSE(rig.center->running());

    rig.center->beginTool(ToolKind::speed, QStringLiteral("Writing…"));
    // Starting another tool clears the controller's outcome but leaves the check's own, so a pane
    // that shows the check still has its result.
    EXPECT_FALSE(rig.center->outcome());
    EXPECT_EQ(clean, check.toolOutcome()) << "the check keeps its own";
    // A hook left in place would overwrite the kinds noted above if the refused check ran after
    // all.
    rig.during = nullptr;
    await(check.checkVolume(rig.drives.drives[0], false));
    EXPECT_EQ(QStringLiteral("Writing…"), rig.center->stage()) << "no check while the speed test goes";
    rig.center->resetTool();
}

/* The report model changes the rows that differ, inserts and removes at
 * the end, and never resets. */
TEST(ToolCenterCheck, TheReportModelChangesRowsInPlace)
{
    CheckReportModel model;
    // A reset would make a view drop its rows and scroll position, so the test watches for it
    // through all three changes.
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    // Built from UTF-8 text, so the rows below stay short enough to read.
    const auto pair = [](const char *a, const char *b) { return qMakePair(QString::fromUtf8(a), QString::fromUtf8(b)); };

    model.setPairs({pair("Read", "1200"), pair("Lost", "0"), pair("Indexes", "3")});
    ASSERT_EQ(1, inserted.count());
    // The signal's arguments are the parent, the first row and the last: three rows put into an
    // empty model are one insertion of 0 to 2.
    EXPECT_EQ(0, inserted[0][1].toInt());
    EXPECT_EQ(2, inserted[0][2].toInt());
    EXPECT_EQ(0, changed.count());

    model.setPairs({pair("Read", "1200"), pair("Lost", "2"), pair("Indexes", "3")});
    // Two of the three rows are equal to the old ones, so the single signal has to cover row 1
    // alone.
    ASSERT_EQ(1, changed.count());
    EXPECT_EQ(1, changed[0][0].toModelIndex().row());
    EXPECT_EQ(1, changed[0][1].toModelIndex().row());
    EXPECT_EQ(QStringLiteral("2"), model.data(model.index(1), CheckReportModel::ValueRole).toString());

    // From three rows to one: rows 1 to 2 are taken away and row 0 is changed, which brings the
    // count of changes to 2 over the whole test.
    model.setPairs({pair("Read", "7")});
    ASSERT_EQ(1, removed.count());
    EXPECT_EQ(1, removed[0][1].toInt());
    EXPECT_EQ(2, removed[0][2].toInt());
    EXPECT_EQ(2, changed.count());
    EXPECT_EQ(1, model.rowCount());
    EXPECT_EQ(QStringLiteral("Read"), model.data(model.index(0), CheckReportModel::LabelRole).toString());
    // A QML delegate reads the values by these names, so they are part of what the panes depend
    // on.
    EXPECT_EQ(QByteArray("label"), model.roleNames().value(CheckReportModel::LabelRole));
    EXPECT_EQ(QByteArray("value"), model.roleNames().value(CheckReportModel::ValueRole));
    EXPECT_EQ(0, reset.count());
}

/* ---- renaming a drive ---------------------------------------------------------------------- */

/* Every way renameDrive answers before it asks the system, in the three
 * languages, and the system's refusal: the drive model hears of no new name. */
TEST(ToolCenterRename, RefusalsAndNothingToDo)
{
    English en;
    Rig rig;
    const QString ruleEn = QString::fromUtf8("A drive name can have up to 32 characters, without \\ / : * ? \" < > |.");
    const QString ruleFr =
        QString::fromUtf8("Un nom de disque peut compter jusqu’à 32 caractères, sans \\ / : * ? \" < > |.");
    const QString ruleEs =
        QString::fromUtf8("El nombre de un disco puede tener hasta 32 caracteres, sin \\ / : * ? \" < > |.");
    const QString mountEn = QStringLiteral("The drive must be mounted read/write to be renamed.");
    const QString mountFr = QString::fromUtf8("Le disque doit être monté en écriture pour être renommé.");
    const QString mountEs = QStringLiteral("El disco debe estar montado en escritura para cambiarle el nombre.");

    // The mount path does not exist. A rename that passes every check then fails with ENOENT,
    // which proves that the system was asked without touching a real volume.
    ToolDrive mounted = rig.drive(QStringLiteral("disk4s1"));
    mounted.info.mountPath = q(rig.tmp.file("not-there"));
    // A nameless drive is shown as Untitled in the user's language, so typing that word back must
    // count as no change.
    ToolDrive untitled = mounted;
    untitled.info.volumeName.clear();
    ToolDrive readOnly = mounted;
    readOnly.mountedReadOnly = true;
    ToolDrive unmounted = rig.drive(QStringLiteral("disk4s1"), Mounter::none);
    // Says it is mounted but has no path to work on, so it gets the same answer as an unmounted
    // drive.
    ToolDrive pathless = mounted;
    pathless.info.mountPath.reset();
    ToolDrive system = rig.drive(QStringLiteral("disk4s1"), Mounter::system);
    system.info.mountPath = mounted.info.mountPath;
    // The é takes two bytes in UTF-8 but one UTF-16 unit, so this is exactly 32 and allowed; a
    // count in bytes would refuse it.
    const QString units32 = QString(31, QLatin1Char('n')) + QString::fromUtf8("é");
    // The emoji is one character to the eye and two UTF-16 units, so 31 + 2 = 33 is one too many.
    const QString units33 = QString(31, QLatin1Char('n')) + QString::fromUtf8("😀"); /* 31 + a surrogate pair */

    // The rows also fix the order of the checks: nothing to do, then the name rule, then the
    // mount, then the system. "Backup" on a read-only drive is no change and gets no complaint,
    // and "a|b" on an unmounted drive hears of the name first.
    struct Case {
        const char *what;
        int language;
        ToolDrive drive;
        QString name;
        std::optional<QString> answer;
    } cases[] = {
        {"empty", kLanguageEnglish, mounted, QString(), std::nullopt},
        {"only white space and line ends", kLanguageEnglish, mounted, QStringLiteral(" \t\r\n "), std::nullopt},
        {"the current name, trimmed", kLanguageEnglish, mounted, QStringLiteral("  Backup\n"), std::nullopt},
        {"Untitled for a nameless drive", kLanguageEnglish, untitled, QStringLiteral("Untitled"), std::nullopt},
        {"Sans titre in French", kLanguageFrench, untitled, QStringLiteral(" Sans titre"), std::nullopt},
        {"Sin título in Spanish", kLanguageSpanish, untitled, QString::fromUtf8("Sin título"), std::nullopt},
        {"the current name on a read-only drive", kLanguageEnglish, readOnly, QStringLiteral("Backup"), std::nullopt},
        {"33 UTF-16 units", kLanguageEnglish, mounted, units33, ruleEn},
        {"a backslash", kLanguageEnglish, mounted, QStringLiteral("a\\b"), ruleEn},
        {"a slash", kLanguageFrench, mounted, QStringLiteral("a/b"), ruleFr},
        {"a colon", kLanguageSpanish, mounted, QStringLiteral("a:b"), ruleEs},
        {"an asterisk", kLanguageEnglish, mounted, QStringLiteral("a*"), ruleEn},
        {"a question mark", kLanguageEnglish, mounted, QStringLiteral("a?"), ruleEn},
        {"a double quote", kLanguageEnglish, mounted, QStringLiteral("\"a\""), ruleEn},
        {"less-than", kLanguageEnglish, mounted, QStringLiteral("<a"), ruleEn},
        {"greater-than", kLanguageEnglish, mounted, QStringLiteral("a>"), ruleEn},
        {"a vertical bar", kLanguageEnglish, mounted, QStringLiteral("a|b"), ruleEn},
        {"the name rule before the mount", kLanguageEnglish, unmounted, QStringLiteral("a|b"), ruleEn},
        {"not mounted", kLanguageEnglish, unmounted, QStringLiteral("New"), mountEn},
        {"mounted read-only", kLanguageFrench, readOnly, QStringLiteral("New"), mountFr},
        {"no mount path", kLanguageSpanish, pathless, QStringLiteral("New"), mountEs},
        {"the system's refusal", kLanguageEnglish, mounted, units32, QString::fromLocal8Bit(std::strerror(ENOENT))},
        {"mounted by the system: it is asked too", kLanguageEnglish, system, QStringLiteral("New"),
         QString::fromLocal8Bit(std::strerror(ENOENT))},
    };
    for (const Case &c : cases) {
        // Set for each row before the call, as both the answer and the word for a nameless drive
        // follow the language.
        setCurrentLanguage(c.language);
        EXPECT_EQ(c.answer, rig.center->renameDrive(c.drive, c.name)) << c.what;
    }
    setCurrentLanguage(kLanguageEnglish);
    EXPECT_TRUE(rig.drives.calls.isEmpty()) << rig.drives.calls.join(QLatin1Char(',')).toStdString();

    /* the panel's call: by BSD name, "" for no text and for a name not listed */
    rig.drives.drives = {readOnly};
    EXPECT_EQ(mountEn, rig.center->renameDrive(QStringLiteral("disk4s1"), QStringLiteral("New")));
    // For the panel "nothing to do" is an empty text and not an absent one.
    EXPECT_EQ(QString(), rig.center->renameDrive(QStringLiteral("disk4s1"), QStringLiteral(" Backup ")));
    // The drive is looked up before the name is judged: for one not listed there is no complaint
    // even about "a|b".
    EXPECT_EQ(QString(), rig.center->renameDrive(QStringLiteral("disk5s1"), QStringLiteral("a|b")));
    EXPECT_TRUE(rig.drives.calls.isEmpty());
}

// Refusing is the user's own choice, so no error is shown, but the volume was taken out of use for
// the check and has to come back.
TEST(ToolCenterCheck, ARefusedAuthenticationEndsWithoutAnOutcomeButRemounts)
{
    NEED_ROOT();
    Rig rig;
    rig.drives.drives = {rig.drive(QStringLiteral("disk4s1"))};
    rig.authority.answer = false;
    await(rig.center->check()->checkVolume(rig.drives.drives[0], false));
    EXPECT_FALSE(rig.center->outcome());
    EXPECT_FALSE(rig.center->running());
    EXPECT_TRUE(rig.drives.calls.contains(QStringLiteral("mount disk4s1 force=0")));
    EXPECT_EQ(QStringList(), rig.sideFiles());
}

/* ---- speed test ------------------------------------------------------------------------------- */

TEST(ToolCenterSpeed, ResultSentence)
{
    English en;
    // The figures are write, read and the size of the test file; the size is not part of the
    // sentence. Values are rounded to the nearest whole: 87.5 gives 88 and 310.49 gives 310.
    EXPECT_EQ(QStringLiteral("Write 88 MB/s · Read 310 MB/s"), SpeedRuns::speedResultText({87.5, 310.49, 512}));
    setCurrentLanguage(kLanguageFrench);
    EXPECT_EQ(QStringLiteral("Écriture 1 Mo/s · Lecture 0 Mo/s"), SpeedRuns::speedResultText({0.5, 0.49, 128}));
    setCurrentLanguage(kLanguageSpanish);
    // 2.5 becomes 3, so halves go up and not to the even neighbour, as some formatting functions
    // would do.
    EXPECT_EQ(QStringLiteral("Escritura 3 MB/s · Lectura 2 MB/s"), SpeedRuns::speedResultText({2.5, 2.4, 128}));
}

TEST(ToolCenterSpeed, DrivesThatAreNotTested)
{
    English en;
    Rig rig;
    ToolDrive d = rig.drive(QStringLiteral("disk4s1"));
    d.info.mountPath = q(rig.tmp.path());
    // 209715200 is 200 MiB to the byte, and that is still refused: more than this has to be free
    // before a test file is written.
    d.freeBytes = 209715200;
    await(rig.center->speed()->speedTest(d));
    EXPECT_EQ((ToolOutcome{ToolOutcome::failure, QStringLiteral("Not enough free space for a test file.")}),
              rig.center->outcome());
    EXPECT_FALSE(rig.center->running());
    // One TiB, so lack of space cannot be the reason for the next refusal.
    d.freeBytes = 1LL << 40;
    d.mountedReadOnly = true;
    await(rig.center->speed()->speedTest(d));
    EXPECT_EQ((ToolOutcome{ToolOutcome::failure, QStringLiteral("The speed test needs to write: this drive is read-only.")}),
              rig.center->outcome());
    ToolDrive unmounted = rig.drive(QStringLiteral("disk4s1"), Mounter::none);
    // Beginning a run and dropping it clears the refusal shown before, so the next check tells "no
    // outcome" from an old one.
    rig.center->beginTool(ToolKind::copy, QString());
    rig.center->resetTool();
    // With no mount path there is nowhere to write, and the call ends without a word.
    await(rig.center->speed()->speedTest(unmounted));
    EXPECT_FALSE(rig.center->outcome());
    EXPECT_EQ(QStringList(), QDir(q(rig.tmp.path())).entryList({QStringLiteral(".corvane-speed-*")}, QDir::Hidden | QDir::Files));
}

// Really writes and reads 16 MB in the temporary folder, so the figures are not known beforehand;
// the test holds what must be true of any result.
TEST(ToolCenterSpeed, ARunPublishesItsResultAndLeavesNoFile)
{
    English en;
    Rig rig;
    QString key;
    double write = 0, read = 0;
    rig.center->speed()->setSpeedStore([&](const QString &k, double w, double r) {
        key = k;
        write = w;
        read = r;
    });
    QList<double> progress;
    // The signal also comes when the progress is taken away at the end, and that one has no value
    // to note.
    QObject::connect(rig.center.get(), &ToolCenter::progressChanged, [&] {
        if (rig.center->progress())
            progress << *rig.center->progress();
    });
    QStringList stages;
    QObject::connect(rig.center.get(), &ToolCenter::stageChanged, [&] { stages << rig.center->stage(); });
    // Goes in below speedTest, which would pick the size by the free space; here the size and the
    // key are given directly to keep the test short.
    await(rig.center->speed()->runSpeedTest(q(rig.tmp.path()), 16, QStringLiteral("VOL-KEY")));
    ASSERT_TRUE(rig.center->speed()->result());
    EXPECT_EQ(16, rig.center->speed()->result()->megabytes);
    EXPECT_GT(rig.center->speed()->result()->writeMBps, 0);
    EXPECT_EQ(QStringLiteral("VOL-KEY"), key);
    // Compared exactly, because the store must get the very numbers of the result and not rounded
    // ones.
    EXPECT_EQ(rig.center->speed()->result()->writeMBps, write);
    EXPECT_EQ(rig.center->speed()->result()->readMBps, read);
    EXPECT_EQ(SpeedRuns::speedResultText(*rig.center->speed()->result()), rig.center->outcome()->text);
    EXPECT_FALSE(rig.center->running());
    EXPECT_EQ(QString(), rig.center->stage());
    ASSERT_FALSE(progress.isEmpty());
    EXPECT_EQ(0.0, progress.first());
    // Writing and reading share one bar, so it must not fall back when the second half begins.
    for (qsizetype i = 1; i < progress.size(); i++)
        EXPECT_LE(progress[i - 1], progress[i]);
    EXPECT_LE(progress.last(), 1.0);
    EXPECT_EQ(QStringLiteral("Writing…"), stages.value(0));
    EXPECT_EQ(QStringList(), QDir(q(rig.tmp.path())).entryList({QStringLiteral(".corvane-speed-*")}, QDir::Hidden | QDir::Files));
}

/* A small tmpfs (where older kernels refuse O_DIRECT, so the cache is
 * dropped instead): a test larger than the space ends with the write
 * error, and the free-space check refuses it before writing. */
TEST(ToolCenterSpeed, AFullVolumeAndAFileSystemWithoutDirectIO)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "mounting a tmpfs needs root";
    English en;
    TempDir tmp;
    const std::string dir = tmp.file("small");
    mkdir(dir.c_str(), 0700);
    // 12 MiB hold the first test file of 4 but not the second of 16.
    ASSERT_EQ(0, mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=12m")) << std::strerror(errno);
    // Destroyed before the temporary folder, which could not be removed while something is mounted
    // in it.
    struct Unmount {
        std::string d;
        ~Unmount() { umount2(d.c_str(), MNT_DETACH); }
    } unmount{dir};

    // The loop is called directly, without the controller and its free-space check, so that it can
    // run into a full volume. The empty last argument means nobody is told of the progress.
    auto r = SpeedRuns::speedTestLoop(q(dir + "/.corvane-speed-A.tmp"), 4, {});
    // The error is read just when the assertion fails, and then the variant does hold it; read at
    // another time it would throw.
    ASSERT_TRUE(std::holds_alternative<SpeedResult>(r)) << std::get<SpeedError>(r).message.toStdString();
    EXPECT_EQ(4, std::get<SpeedResult>(r).megabytes);

    r = SpeedRuns::speedTestLoop(q(dir + "/.corvane-speed-B.tmp"), 16, {});
    ASSERT_TRUE(std::holds_alternative<SpeedError>(r));
    // An error is the name of the step and the system's text, here ENOSPC from a write.
    EXPECT_EQ(QStringLiteral("write: ") + QString::fromLocal8Bit(std::strerror(ENOSPC)), std::get<SpeedError>(r).message);
    // Neither the finished test nor the broken one may leave its file, or a full drive would stay
    // full.
    EXPECT_EQ(QStringList(), QDir(q(dir)).entryList(QDir::Files | QDir::Hidden));

    /* the free-space check refuses before anything is written */
    Rig rig;
    await(rig.center->speed()->runSpeedTest(q(dir), 16, QStringLiteral("K")));
    EXPECT_EQ((ToolOutcome{ToolOutcome::failure, QStringLiteral("Not enough free space for a test file.")}),
              rig.center->outcome());
    EXPECT_FALSE(rig.center->running());

    /* an open that fails: the step word and the system's text */
    r = SpeedRuns::speedTestLoop(q(dir + "/missing/.corvane-speed-C.tmp"), 4, {});
    // The step is "open" this time: the folder is missing, so no file was made and there is
    // nothing to remove.
    ASSERT_TRUE(std::holds_alternative<SpeedError>(r));
    EXPECT_EQ(QStringLiteral("open: ") + QString::fromLocal8Bit(std::strerror(ENOENT)), std::get<SpeedError>(r).message);
}

/* ---- defragment -------------------------------------------------------------------------------- */

TEST(ToolCenterDefrag, ReportSummaries)
{
    English en;
    // Of the five lines two are used: what follows the colon in the one that begins with
    // "rewritten" and in the one that begins with "pieces", with the blanks trimmed.
    EXPECT_EQ(QStringLiteral("Files rewritten: 3 (12 MiB moved). Pieces before / after: 40 / 9."),
              DefragRuns::defragSummary(QStringLiteral("files with data on disk:    10\nfragmented:                 4\n"
                                                       "rewritten:                  3 (12 MiB moved)\n"
                                                       "left as they are:           1\npieces before / after:      40 / 9\n")));
    // A missing count is shown as 0 and missing pieces as nothing, so an empty report still gives
    // a whole sentence.
    EXPECT_EQ(QStringLiteral("Files rewritten: 0. Pieces before / after: ."), DefragRuns::defragSummary(QString()));
    // The word has to stand at the start of its line; with an indent it is not recognised and the
    // count falls back to 0.
    EXPECT_EQ(QStringLiteral("Files rewritten: 0. Pieces before / after: ."),
              DefragRuns::defragSummary(QStringLiteral("  rewritten: 5\n")));
    // A line without a colon is taken whole, hence the odd "rewritten". It also shows that a
    // carriage return with line feed and the character U+2028 both end a line.
    EXPECT_EQ(QStringLiteral("Files rewritten: rewritten. Pieces before / after: 1 / 1."),
              DefragRuns::defragSummary(QStringLiteral("rewritten\r\npieces: 1 / 1\u2028")));
    setCurrentLanguage(kLanguageFrench);
    EXPECT_EQ(QStringLiteral("Fichiers réécrits : 2. Morceaux avant / après : 4 / 2."),
              DefragRuns::defragSummary(QStringLiteral("rewritten: 2\npieces: 4 / 2\n")));
}

TEST(ToolCenterDefrag, RunsWithAMapStopsAndMountsAgain)
{
    NEED_ROOT();
    English en;
    const QString stopText = QStringLiteral(
        "Stopped. The files already rewritten stay rewritten; the others were left as they were. Nothing is lost.");
    // The third case is stopped and yet has a report: the stop sentence wins over the summary,
    // because the user needs to hear that the files are intact.
    struct Case {
        Mounter before;
        Reply reply;
        std::optional<ToolOutcome> outcome;
    } cases[] = {
        {Mounter::corvane, {0, "rewritten:                  3 (12 MiB moved)\npieces before / after:      40 / 9\n", ""},
         ToolOutcome{ToolOutcome::success, QStringLiteral("Files rewritten: 3 (12 MiB moved). Pieces before / after: 40 / 9.")}},
        {Mounter::none, {0, "", ""}, ToolOutcome{ToolOutcome::success, QStringLiteral("Files rewritten: 0. Pieces before / after: .")}},
        {Mounter::system, {3, "rewritten: 1\npieces: 2 / 1\n", "veskal: stopped\n"}, ToolOutcome{ToolOutcome::failure, stopText}},
        {Mounter::corvane, {1, "", "veskal: defrag failed: Input/output error\n"},
         ToolOutcome{ToolOutcome::failure, QStringLiteral("defrag failed: Input/output error")}},
    };
    for (const Case &c : cases) {
        Rig rig;
        rig.drives.drives = {rig.drive(QStringLiteral("disk4s1"), c.before)};
        // Without a volume name the question has to fall back to "Untitled".
        rig.drives.drives[0].info.volumeName.clear();
        rig.replies = {c.reply};
        std::vector<std::string> seen;
        rig.during = [&](const std::vector<std::string> &args) {
            seen = args;
            EXPECT_EQ(QStringLiteral("Rewriting fragmented files…"), rig.center->stage());
            EXPECT_TRUE(rig.center->canStop());
            const std::string map = optionValue(args, "--map");
            /* while it runs, the first coverage told stays; the end reads the last */
            putText(map, std::string(1600, '\4'));
            // 4096 is handed over by the first poll and 8192 written for the second, which must
            // not replace it. The numbers written last reach the controller through the reading at
            // the end.
            putText(map + ".info", "4096 25165824\n");
            rig.center->helperRuns().pollHelperFiles(*rig.center->helperRuns().currentPoll());
            putText(map + ".info", "8192 25165824\n");
            rig.center->helperRuns().pollHelperFiles(*rig.center->helperRuns().currentPoll());
            EXPECT_EQ(QByteArray(1600, '\4'), rig.center->defrag()->map());
            EXPECT_EQ((QPair<qint64, qint64>(4096, 25165824)), rig.center->defrag()->mapCoverage().value_or(QPair<qint64, qint64>()));
            putText(map, std::string(1600, '\5'));
            putText(map + ".info", "8388608 25165824\n");
        };
        /* the last run's map is emptied when the next one starts */
        await(rig.center->defrag()->defragment(rig.drives.drives[0]));
        // As many words as for any stoppable run with a map: four options with their values, the
        // device and the command.
        ASSERT_EQ(10u, seen.size());
        // Starts at the seventh word, behind the options whose values are paths with a random
        // part.
        EXPECT_EQ((std::vector<std::string>{"--map-cells", "1600", "/dev/rdisk4s1", "defrag"}),
                  std::vector<std::string>(seen.begin() + 6, seen.end()));
        EXPECT_EQ(0u, seen[5].rfind(rig.runtime.toStdString() + "/corvane-map-", 0));
        EXPECT_EQ(c.outcome, rig.center->outcome());
        // The map written after the last poll, which shows that a stopped or failed run keeps its
        // final picture as well.
        EXPECT_EQ(QByteArray(1600, '\5'), rig.center->defrag()->map());
        EXPECT_EQ((QPair<qint64, qint64>(8388608, 25165824)), rig.center->defrag()->mapCoverage().value_or(QPair<qint64, qint64>()));
        EXPECT_TRUE(rig.authority.asked.value(0).contains(QStringLiteral("“Untitled” to defragment it.")));
        // A drive that was not in use is not unmounted first, but like the others it is mounted
        // afterwards.
        EXPECT_EQ(c.before != Mounter::none, rig.drives.calls.contains(QStringLiteral("unmount disk4s1")));
        EXPECT_EQ(QStringLiteral("mount disk4s1 force=0"), rig.drives.calls.last());
        EXPECT_EQ(QStringList(), rig.sideFiles());
        EXPECT_FALSE(rig.center->running());
        EXPECT_FALSE(rig.center->canStop());

        rig.drives.calls.clear();
        rig.replies = {{0, "", ""}};
        // Without the hook no map is written, so what the pane shows after this run can only be
        // what the start left: nothing.
        rig.during = nullptr;
        await(rig.center->defrag()->defragment(rig.drives.drives[0]));
        EXPECT_EQ(QByteArray(), rig.center->defrag()->map());
        EXPECT_FALSE(rig.center->defrag()->mapCoverage());
    }
}

TEST(ToolCenterDefrag, RefusalsAndABusyDrive)
{
    NEED_ROOT();
    English en;
    Rig rig;
    // The first name fails the name rule; the second is a good one, used while a copy goes and
    // then with a failing unmount.
    rig.drives.drives = {rig.drive(QStringLiteral("disk4s1x")), rig.drive(QStringLiteral("disk4s1"))};
    await(rig.center->defrag()->defragment(rig.drives.drives[0]));
    rig.center->beginTool(ToolKind::copy, QStringLiteral("Copying…"));
    await(rig.center->defrag()->defragment(rig.drives.drives[1]));
    // The copy's text still stands, so the refused start changed nothing of the run in progress.
    EXPECT_EQ(QStringLiteral("Copying…"), rig.center->stage());
    EXPECT_TRUE(rig.drives.calls.isEmpty());
    rig.center->resetTool();
    rig.drives.unmountFails = true;
    await(rig.center->defrag()->defragment(rig.drives.drives[1]));
    EXPECT_EQ((ToolOutcome{ToolOutcome::failure, QStringLiteral("The drive is in use and could not be unmounted.")}),
              rig.center->outcome());
    // No mount follows: the volume was not taken away, so there is nothing to give back.
    EXPECT_EQ(QStringList{QStringLiteral("unmount disk4s1")}, rig.drives.calls);
    EXPECT_TRUE(rig.channel.sent().empty());
    setCurrentLanguage(kLanguageSpanish);
    rig.drives.unmountFails = false;
    rig.drives.drives[1].info.volumeName.clear();
    await(rig.center->defrag()->defragment(rig.drives.drives[1]));
    // The question uses the language set at that moment, also for the word that replaces the
    // missing name.
    EXPECT_TRUE(rig.authority.asked.last().endsWith(QStringLiteral("“Sin título” para desfragmentarlo.")));
}

/* ---- deleted files ------------------------------------------------------------------------------ */

TEST(ToolCenterDeleted, ReadingTheList)
{
    // A line has nine fields between tabs. Those used here are the record, the size, the state,
    // the time in seconds, the folder's state as the sixth, then the name and the folder as the
    // last two. A line that does not fit is left out and the rest still count.
    const QByteArray list =
        "16\t100\t0\t1700000000\t5\t1\t1\ta\\tb\t/Photos\n"
        "17\t100\t0\t1700000000\t5\t1\t1\teight\n"                              /* 8 fields */
        "18\t100\t0\t1700000000\t5\t1\t1\tten\t/\textra\n"                       /* 10 fields */
        "19\t100\t3\t1700000000\t5\t1\t1\tstate3\t/\n"
        "20\t100\t-1\t1700000000\t5\t1\t1\tstateneg\t/\n"
        "\t100\t0\t1700000000\t5\t1\t1\tnorecord\t/\n"
        "21\t100\t0\tsoon\t5\t1\t1\tbadtime\t/\n"
        "+22\t-5\t2\t1700000000.5\t5\t7\t1\tc\\\\d\\\t/Ignored\n"
        "\n"
        "23\t1\t1\t0\t5\t2\t1\t\\x\\n\\r\t/Old\\tDir\n"
        "24\t1\t1\t0\t5\t\t1\tline\r\nbreak\t/X\n";
    const QList<DeletedFile> files = readDeletedList(list);
    // Records 16, 22, 23 and 24 remain. The others fall for a wrong number of fields, a state
    // outside 0 to 2, a missing record or a time that is no number.
    ASSERT_EQ(4, files.size());
    EXPECT_EQ(16u, files[0].record);
    // A tab inside a name is written as a backslash and a t, so it cannot be taken for the end of
    // the field.
    EXPECT_EQ(QStringLiteral("a\tb"), files[0].name);
    EXPECT_EQ(DeletedFile::FolderState::exists, files[0].folderState);
    EXPECT_EQ(QStringLiteral("/Photos"), files[0].folder);
    EXPECT_EQ(QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC), files[0].modified);
    // The plus sign in front of the number is accepted, and so is a negative size.
    EXPECT_EQ(22u, files[1].record);
    EXPECT_EQ(-5, files[1].size);
    EXPECT_EQ(DeletedFile::State::overwritten, files[1].state);
    EXPECT_EQ(QStringLiteral("c\\d"), files[1].name) << "a backslash at the end disappears";
    // A folder state of 7 is not known. The line is kept, but its folder is dropped, because a
    // path that may not be true must not be shown.
    EXPECT_EQ(DeletedFile::FolderState::unknown, files[1].folderState);
    EXPECT_EQ(QString(), files[1].folder);
    // The fraction of a second is kept: .5 becomes 500 milliseconds.
    EXPECT_EQ(1700000000500, files[1].modified.toMSecsSinceEpoch());
    // A backslash before a letter without a meaning, as in \x, goes away and leaves the letter.
    EXPECT_EQ(QStringLiteral("x\n\r"), files[2].name);
    EXPECT_EQ(DeletedFile::FolderState::deleted, files[2].folderState);
    EXPECT_EQ(QStringLiteral("/Old\tDir"), files[2].folder);
    EXPECT_EQ(QStringLiteral("line\r\nbreak"), files[3].name) << "a carriage return and line feed end no line";
    // An empty folder state is treated like an unknown number, not like the 0 it might be read as.
    EXPECT_EQ(DeletedFile::FolderState::unknown, files[3].folderState);
}

TEST(ToolCenterDeleted, OrderHiddenEntriesAndBinLabels)
{
    English en;
    // Builds an entry with what the sorting and the labels look at; the hour is enough to put
    // entries in order of time.
    auto file = [](const char *name, DeletedFile::State state, int hour, const char *folder = "") {
        DeletedFile d;
        d.name = QString::fromUtf8(name);
        d.state = state;
        d.modified = QDateTime(QDate(2026, 1, 1), QTime(hour, 0), Qt::UTC);
        d.folder = QString::fromUtf8(folder);
        return d;
    };
    QList<DeletedFile> files = {file("p", DeletedFile::State::partial, 12), file("ten", DeletedFile::State::intact, 10),
                                file("eleven", DeletedFile::State::intact, 11)};
    // Files that can be recovered whole come first, and among equals the newest: 11 o'clock, then
    // 10. The partial one is the latest of the three and still comes last.
    sortDeletedFiles(files);
    EXPECT_EQ(QStringLiteral("eleven ten p"),
              (QStringList{files[0].name, files[1].name, files[2].name}).join(QLatin1Char(' ')));

    struct Case {
        const char *name, *folder;
        bool hidden;
    } cases[] = {
        {"holiday.jpg", "/Photos", false},
        {".DS_Store", "/", true},
        {"._x", "/", true},
        {"Thumbs.db", "/", true},
        {".corvane-speed-1.tmp", "/", true},
        {"0123456789abcdef", "/", true},
        {"0123456789ABCDE", "/", false},
        {"0123456789abcdef0", "/", false},
        {"０１２３４５６７８９ａｂｃｄｅｆ", "/", true},
        {"x.txt", "/System Volume Information", true},
        {"$IABC123.docx", "/$Recycle.Bin/S-1-5-21-1000", true},
        {"$rABC123.docx", "/$Recycle.Bin/S-1-5-21-1000", false},
        {"$iABC.docx", "/Documents", false},
    };
    for (const Case &c : cases) {
        DeletedFile d = file(c.name, DeletedFile::State::intact, 1, c.folder);
        EXPECT_EQ(c.hidden, d.isHiddenSystemEntry()) << c.name;
        // A file found by its content was given its name by the scan, so the name rules must not
        // hide it.
        d.carved = true;
        EXPECT_FALSE(d.isHiddenSystemEntry());
    }
    // The folder named after the user's identifier is dropped, as it would tell the reader
    // nothing.
    EXPECT_EQ(QStringList{QStringLiteral("Recycle Bin")},
              file("x", DeletedFile::State::intact, 1, "/$Recycle.Bin/S-1-5-21-1000").recycleFolderLabel());
    // The user number 501 is dropped behind .Trashes, while the folder below it stays. In
    // /Photos/501 the same number is an ordinary folder and is kept.
    EXPECT_EQ((QStringList{QStringLiteral("Trash"), QStringLiteral("old")}),
              file("x", DeletedFile::State::intact, 1, "/.Trashes/501/old").recycleFolderLabel());
    EXPECT_EQ((QStringList{QStringLiteral("Photos"), QStringLiteral("501")}),
              file("x", DeletedFile::State::intact, 1, "/Photos/501").recycleFolderLabel());
    setCurrentLanguage(kLanguageFrench);
    // Found without a leading slash and in capitals too, since Windows has written the name both
    // ways.
    EXPECT_EQ(QStringList{QStringLiteral("Corbeille de Windows")},
              file("x", DeletedFile::State::intact, 1, "$RECYCLE.BIN").recycleFolderLabel());
    EXPECT_EQ(QStringList(), file("x", DeletedFile::State::intact, 1, "").recycleFolderLabel());
}

TEST(ToolCenterDeleted, ScansOpenARescueOrMountAgain)
{
    NEED_ROOT();
    English en;
    // Two visible files and one hidden. The entry for .DS_Store is intact and therefore sorts
    // before b.txt, which has state 1.
    const std::string visibleTwo = "16\t10\t0\t100\t5\t1\t1\ta.txt\t/\n17\t10\t1\t200\t5\t1\t1\tb.txt\t/\n"
                                   "18\t10\t0\t50\t5\t1\t1\t.DS_Store\t/\n";
    // The text counts the visible files and the list holds the hidden ones too: 2 in the sentence,
    // 3 in the list. Whether the rescue stays open depends on the whole list, so a single hidden
    // entry is enough to keep the drive unmounted.
    struct Case {
        const char *name;
        Reply reply;
        std::string list;
        std::optional<ToolOutcome> outcome;
        int files;
        bool rescueOpen;
    } cases[] = {
        {"two visible", {0, "", ""}, visibleTwo,
         ToolOutcome{ToolOutcome::success, QStringLiteral("2 deleted files found. Choose the ones to recover.")}, 3, true},
        {"one visible", {0, "", ""}, "16\t10\t0\t100\t5\t1\t1\ta.txt\t/\n",
         ToolOutcome{ToolOutcome::success, QStringLiteral("1 deleted file found. Tick it to recover it.")}, 1, true},
        {"only hidden ones: the rescue stays open, counting none", {0, "", ""},
         "18\t10\t0\t300\t5\t1\t1\t.DS_Store\t/\n",
         ToolOutcome{ToolOutcome::success, QStringLiteral("0 deleted files found. Choose the ones to recover.")}, 1,
         true},
        {"none", {0, "", ""}, "",
         ToolOutcome{ToolOutcome::success,
                     QStringLiteral("No deleted file can be found on this drive any more. The drive was mounted again.")},
         0, false},
        {"stopped", {3, "", "veskal: stopped\n"}, visibleTwo,
         ToolOutcome{ToolOutcome::failure, QStringLiteral("Stopped. The drive was mounted again.")}, 0, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.drives.drives = {rig.drive(QStringLiteral("disk4s1"))};
        rig.replies = {c.reply};
        std::vector<std::string> seen;
        rig.during = [&](const std::vector<std::string> &args) {
            seen = args;
            // The rescue is marked from the start of the scan, not from its end, so the panes know
            // the drive is taken while the table is read.
            EXPECT_EQ(QStringLiteral("disk4s1"), rig.center->deleted()->rescueDriveID().value_or(QString()));
            EXPECT_EQ(QStringLiteral("Reading the file table…"), rig.center->stage());
            // The list file's path is the last word of the request; writing it here is what the
            // real tool would do.
            putText(args.back(), c.list);
        };
        await(rig.center->deleted()->scanDeleted(rig.drives.drives[0]));
        // Progress and cancel with their files, the device, the command and the list file. There
        // is no map for this scan.
        ASSERT_EQ(7u, seen.size());
        EXPECT_EQ("--cancel", seen[2]);
        EXPECT_EQ("/dev/rdisk4s1", seen[4]);
        EXPECT_EQ("deleted", seen[5]);
        EXPECT_EQ(0u, seen[6].rfind(rig.runtime.toStdString() + "/corvane-deleted-", 0));
        EXPECT_EQ(c.outcome, rig.center->outcome());
        // In the stopped case two visible files were already in the list file, and they are thrown
        // away: the drive goes back into use, which could overwrite them.
        EXPECT_EQ(c.files, rig.center->deleted()->deletedFiles().size());
        EXPECT_EQ(c.rescueOpen, rig.center->deleted()->rescueDriveID().has_value());
        // A drive is either kept for the rescue or mounted again, never both and never neither.
        EXPECT_EQ(c.rescueOpen, !rig.drives.calls.contains(QStringLiteral("mount disk4s1 force=0")));
        EXPECT_EQ(QStringList(), rig.sideFiles()) << "the list file is gone too";
        EXPECT_FALSE(rig.center->running());
        if (c.rescueOpen) {
            // Just the first place is looked at; both names are accepted because one case has
            // nothing but the hidden entry.
            const QString first = rig.center->deleted()->deletedFiles()[0].name;
            EXPECT_TRUE(first == QLatin1String("a.txt") || first == QLatin1String(".DS_Store")) << first.toStdString();
            // Ends the rescue: drive, list and outcome are cleared together, so no file can be
            // ticked for a drive that is in use again.
            await(rig.center->deleted()->remountAfterScan());
            EXPECT_FALSE(rig.center->deleted()->rescueDriveID());
            EXPECT_TRUE(rig.center->deleted()->deletedFiles().isEmpty());
            EXPECT_FALSE(rig.center->outcome());
            EXPECT_EQ(QStringLiteral("mount disk4s1 force=0"), rig.drives.calls.last());
        }
    }
}

TEST(ToolCenterDeleted, RemountAfterScanLeavesOthersMounts)
{
    NEED_ROOT();
    Rig rig;
    // With no rescue open there is no drive to give back, and nothing is asked of the system.
    await(rig.center->deleted()->remountAfterScan());
    EXPECT_TRUE(rig.drives.calls.isEmpty());
    rig.drives.drives = {rig.drive(QStringLiteral("disk4s1"))};
    rig.during = [&](const std::vector<std::string> &args) {
        putText(args.back(), "16\t10\t0\t100\t5\t1\t1\ta.txt\t/\n");
    };
    await(rig.center->deleted()->scanDeleted(rig.drives.drives[0]));
    ASSERT_TRUE(rig.center->deleted()->rescueDriveID());
    // As if the desktop had mounted the drive on its own while the rescue was open.
    rig.drives.drives[0].mounter = Mounter::system;
    rig.drives.calls.clear();
    await(rig.center->deleted()->remountAfterScan());
    EXPECT_FALSE(rig.center->deleted()->rescueDriveID());
    // The note that keeps the drive back is cleared, but no mount follows, because the drive is
    // already in use by someone else.
    EXPECT_EQ(QStringList{QStringLiteral("clear disk4s1")}, rig.drives.calls);
}

/* ---- deep scan ------------------------------------------------------------------------------------ */

TEST(ToolCenterCarve, ReadingTheCarveList)
{
    English en;
    // A line is position, size and type. Lines with two or four fields or without a position or
    // size are dropped; an unknown or even empty type is kept and called a document. The first
    // line ends with a carriage return, which must not become part of its type.
    const QList<DeletedFile> hits = readCarveList("512\t1000\tjpg\r\n1024\t300\tpng\n2048\t400\tjpg\n"
                                                  "4096\t500\n4096\t500\tpdf\textra\n\t1\tjpg\n1\t\tjpg\n"
                                                  "8192\t600\tweird\n9216\t700\t\n");
    QStringList names;
    for (const DeletedFile &d : hits)
        names << d.name;
    // The numbers run separately for each type, so the second picture in the list is
    // photo-0001.png and the third photo-0002.jpg.
    EXPECT_EQ((QStringList{QStringLiteral("photo-0001.jpg"), QStringLiteral("photo-0001.png"),
                           QStringLiteral("photo-0002.jpg"), QStringLiteral("document-0001.weird"),
                           QStringLiteral("document-0001.")}),
              names);
    ASSERT_EQ(5, hits.size());
    // The position takes the place of the record number, which a file without a table entry does
    // not have.
    EXPECT_EQ(512u, hits[0].record);
    EXPECT_EQ(1000, hits[0].size);
    EXPECT_TRUE(hits[0].carved);
    EXPECT_EQ(DeletedFile::FolderState::unknown, hits[0].folderState);
    // No date is known for such a file. A date before 1900 keeps it valid for sorting and puts it
    // behind any real one.
    EXPECT_LT(hits[0].modified, QDateTime(QDate(1900, 1, 1), QTime(0, 0), Qt::UTC));
    setCurrentLanguage(kLanguageSpanish);
    // Position 0 is a good one: a file may begin at the very first byte.
    EXPECT_EQ(QStringLiteral("foto-0001.jpg"), readCarveList("0\t300\tjpg\n").value(0).name);
    EXPECT_EQ(QStringLiteral("vídeo"), carveTypeName(QStringLiteral("mov")));
    EXPECT_EQ(QStringLiteral("archivo"), carveTypeName(QStringLiteral("7z")));
    // The types are compared with their case, so JPG is unknown and falls back to the general
    // word.
    EXPECT_EQ(QStringLiteral("documento"), carveTypeName(QStringLiteral("JPG")));
}

TEST(ToolCenterCarve, ScansTheirOutcomesAndTheRescue)
{
    NEED_ROOT();
    English en;
    // A stopped scan with a hit is a success, because the list is good as far as it goes. A failed
    // scan drops its hits although the list has one. When a volume was in use, the sentences add
    // that it was mounted again.
    struct Case {
        const char *name;
        bool unmounted;
        Reply reply;
        std::string list;
        std::optional<ToolOutcome> outcome;
        int hits;
        bool rescueOpen;
    } cases[] = {
        {"two hits", false, {0, "found: 2\n", ""}, "512\t1000\tjpg\n4096\t300\tzip\n",
         ToolOutcome{ToolOutcome::success, QStringLiteral("2 files found by their content. They have no names: recover them and look inside.")}, 2, true},
        {"one hit", true, {0, "found: 1\n", ""}, "512\t1000\tjpg\n",
         ToolOutcome{ToolOutcome::success, QStringLiteral("1 file found by its content. It has no name: recover it and look inside.")}, 1, true},
        {"stopped after one hit", false, {3, "found: 1\n", "veskal: stopped. The list holds what was found so far.\n"},
         "512\t1000\tjpg\n",
         ToolOutcome{ToolOutcome::success, QStringLiteral("Stopped. 1 files were found in the part of the drive that was read. They have no names: recover them and look inside.")}, 1, true},
        {"stopped before a hit", false, {3, "", "veskal: stopped\n"}, "",
         ToolOutcome{ToolOutcome::failure, QStringLiteral("Stopped before anything was found. The drive was mounted again.")}, 0, false},
        {"stopped before a hit, any disk", true, {3, "", "veskal: stopped\n"}, "",
         ToolOutcome{ToolOutcome::failure, QStringLiteral("Stopped before anything was found.")}, 0, false},
        {"nothing", false, {0, "found: 0\n", ""}, "",
         ToolOutcome{ToolOutcome::success, QStringLiteral("The deep scan found no photo, document, sound, video or archive in the free space of this drive. The drive was mounted again.")}, 0, false},
        {"nothing, any disk", true, {0, "found: 0\n", ""}, "",
         ToolOutcome{ToolOutcome::success, QStringLiteral("The deep scan found no photo, document, sound, video or archive on this drive.")}, 0, false},
        {"failed", false, {1, "", "veskal: read error at byte 4096\n"}, "512\t1000\tjpg\n",
         ToolOutcome{ToolOutcome::failure, QStringLiteral("read error at byte 4096")}, 0, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.drives.drives = {rig.drive(QStringLiteral("disk4s1"), c.unmounted ? Mounter::none : Mounter::corvane)};
        rig.replies = {c.reply};
        std::vector<std::string> seen;
        // Writes both files as the tool would before it ends: the list named last and the map
        // behind its option.
        rig.during = [&](const std::vector<std::string> &args) {
            seen = args;
            putText(args.back(), c.list);
            putText(optionValue(args, "--map"), std::string(1600, '\2'));
        };
        if (c.unmounted) {
            // The scan of any disk takes the plain disk description. Without a volume name the
            // question names the device instead.
            DiskInfo disk = rig.drives.drives[0].info;
            disk.volumeName.clear();
            await(rig.center->deepScan()->deepScanUnmounted(disk));
            EXPECT_TRUE(rig.authority.asked.value(0).contains(QStringLiteral("“/dev/sdb1” to look for deleted files.")));
        } else {
            await(rig.center->deepScan()->deepScan(rig.drives.drives[0]));
        }
        ASSERT_EQ(11u, seen.size());
        // Leaves out the last word, the list file, whose name has a random part and is tested by
        // its beginning.
        EXPECT_EQ((std::vector<std::string>{"--map-cells", "1600", "/dev/rdisk4s1", "carve"}),
                  std::vector<std::string>(seen.begin() + 6, seen.end() - 1));
        EXPECT_EQ(0u, seen.back().rfind(rig.runtime.toStdString() + "/corvane-carved-", 0));
        EXPECT_EQ(c.outcome, rig.center->outcome());
        EXPECT_EQ(c.hits, rig.center->deleted()->deletedFiles().size());
        // Holds after a stop and a failure too, so the user can see how far the scan came.
        EXPECT_EQ(QByteArray(1600, '\2'), rig.center->carveMap());
        EXPECT_EQ(c.rescueOpen, rig.center->deleted()->rescueDriveID().has_value());
        EXPECT_EQ(c.rescueOpen, !rig.drives.calls.contains(QStringLiteral("mount disk4s1 force=0")));
        // The scan of a disk that is not in use skips the unmount of a volume altogether.
        EXPECT_EQ(c.unmounted, !rig.drives.calls.contains(QStringLiteral("unmount disk4s1")));
        EXPECT_EQ(QStringList(), rig.sideFiles());
        EXPECT_FALSE(rig.center->running());
    }
}

// Refused before the rule on the disk lists is reached, so this needs no root. There is no outcome
// either, and nothing is sent.
TEST(ToolCenterCarve, InternalDisksAreNotScanned)
{
    Rig rig;
    DiskInfo disk;
    disk.bsdName = QStringLiteral("disk0");
    disk.isInternal = true;
    await(rig.center->deepScan()->deepScanUnmounted(disk));
    EXPECT_FALSE(rig.center->outcome());
    EXPECT_FALSE(rig.center->running());
    EXPECT_TRUE(rig.channel.sent().empty());
}

/* ---- what the panes call ---------------------------------------------------------------- */

TEST(ToolCenterPanes, TheHelpersHintsGoWhenAnyRunStarts)
{
    NEED_ROOT();
    Rig rig;
    // Makes the run below leave a problem text behind, as it cannot register the helper.
    rig.service.current = kHelperNotFound;
    rig.service.registerFails = true;
    HelperRun run;
    run.arguments = {QStringLiteral("/dev/rdisk4s1"), QStringLiteral("check")};
    await(rig.center->helperRuns().runHelperTool(run));
    ASSERT_FALSE(rig.center->helperProblem().isEmpty());
    /* a run without the helper (a speed test) starts without them */
    rig.center->beginTool(ToolKind::speed, QStringLiteral("Writing…"));
    // The hint belongs to the run that met the problem; shown beside a speed test, which needs no
    // helper, it would mislead.
    EXPECT_EQ(QString(), rig.center->helperProblem());
    EXPECT_FALSE(rig.center->helperNeedsApproval());
    rig.center->endRun();
}

TEST(ToolCenterPanes, ABlankDiskIsKnownByItsDeviceSizeAndSerial)
{
    // Everything but device, size and serial is the same for each disk made here, so a case can
    // differ from the remembered disk in one of the three alone.
    auto disk = [](const char *device, qint64 size, const char *serial) {
        DiskInfo d;
        d.bsdName = QStringLiteral("disk4");
        d.wholeBSDName = QStringLiteral("disk4");
        d.devicePath = QString::fromLatin1(device);
        d.mediaSize = size;
        d.serial = QString::fromLatin1(serial);
        d.isWhole = true;
        return d;
    };
    struct Case {
        const char *what;
        QList<DiskInfo> listed;
        bool kept;
    };
    // The disk that was erased and is now offered for formatting.
    const DiskInfo wiped = disk("/dev/sdb", 64000000000, "SanDisk_Extreme_4C53");
    const QList<Case> cases = {
        {"still there", {wiped}, true},
        {"gone", {}, false},
        {"another disk under the same name", {disk("/dev/sdb", 64000000000, "Kingston_DT_0042")}, false},
        {"another size", {disk("/dev/sdb", 32000000000, "SanDisk_Extreme_4C53")}, false},
        {"another device", {disk("/dev/sdc", 64000000000, "SanDisk_Extreme_4C53")}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Rig rig;
        // The description is remembered before the name is marked as blank, since a name like
        // disk4 can pass to the next disk that is plugged in.
        rig.center->format()->rememberBlankDisk(wiped);
        rig.center->format()->setBlankDiskID(QStringLiteral("disk4"));
        rig.drives.disks = c.listed;
        // Made after the name was set, so it counts only what the check changes.
        QSignalSpy changed(rig.center->format(), &FormatRuns::blankDiskIDChanged);
        rig.center->format()->checkBlankDisk();
        EXPECT_EQ(c.kept, rig.center->format()->blankDiskID().has_value());
        EXPECT_EQ(c.kept ? 0 : 1, changed.count());
        /* once gone, the same disk coming back is not blank-marked again */
        rig.drives.disks = {wiped};
        // The mark was removed when the disk was missed. Its return is no proof that it is still
        // blank, so it must not be offered for formatting without a question.
        rig.center->format()->checkBlankDisk();
        EXPECT_EQ(c.kept, rig.center->format()->blankDiskID().has_value());
        /* a format of another disk under that name starts nothing */
        rig.center->format()->setBlankDiskID(QStringLiteral("disk4"));
        // Remembered again, because the check above may have forgotten it; the start that follows
        // then fails for the serial number alone.
        rig.center->format()->rememberBlankDisk(wiped);
        rig.drives.disks = {disk("/dev/sdb", 64000000000, "Other")};
        QSignalSpy running(rig.center.get(), &ToolCenter::runningChanged);
        // The user agreed to format one particular disk. The name now belongs to another, so no
        // run may begin and nothing may be erased.
        rig.center->format()->startFormatBlankDisk(QStringLiteral("disk4"), QStringLiteral("exfat"), QString());
        EXPECT_EQ(0, running.count());
        rig.center->format()->leaveBlank();
        EXPECT_FALSE(rig.center->format()->blankDiskID());
    }
}

TEST(ToolCenterPanes, StartsLookTheirTargetsUpAndNeverEraseAnUnknownDisk)
{
    NEED_ROOT();
    Rig rig;
    QSignalSpy running(rig.center.get(), &ToolCenter::runningChanged);
    /* names that name nothing start nothing */
    rig.center->erase()->startEraseFreeSpace(QStringLiteral("disk4s1"));
    // Neither list of the model has an entry, so each of these calls has a good name but no
    // target.
    rig.center->wipe()->startWipe(QStringLiteral("disk4"), false, false);
    rig.center->defrag()->startDefragment(QStringLiteral("disk4s1"));
    rig.center->speed()->startSpeedTest(QStringLiteral("disk4s1"));
    rig.center->format()->startFormatBlankDisk(QStringLiteral("disk4"), QStringLiteral("ntfs"), QString());
    // One spy on the controller covers them all, because the runs of the single tools are
    // published through it.
    EXPECT_EQ(0, running.count());
    EXPECT_FALSE(rig.center->outcome());
    /* a drive whose disk cannot be told apart from the system's is refused */
    rig.drives.drives = {rig.drive(QStringLiteral("disk77s1"))};
    // disk77s1 is not in the names list, so its device cannot be found. In doubt it counts as the
    // system's disk, which is the answer that erases nothing.
    EXPECT_TRUE(rig.center->isSystemDisk(QStringLiteral("disk77s1")));
    rig.center->erase()->startEraseFreeSpace(QStringLiteral("disk77s1"));
    EXPECT_EQ(0, running.count());
    // Unlike a name that is not listed, a drive the user can see gets a reason for the refusal,
    // though no run began.
    ASSERT_TRUE(rig.center->outcome());
    EXPECT_EQ(ToolOutcome::failure, rig.center->outcome()->kind);
    // The text can be dismissed without starting another tool.
    rig.center->clearOutcome();
    EXPECT_FALSE(rig.center->outcome());
}
