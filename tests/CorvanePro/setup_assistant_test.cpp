/*
 * The set-up assistant: the helper's status word with and without a
 * service manager, the kernel's socket table read for a running helper,
 * the helper's group from its configuration, disk access, the helper's
 * set-up on the twins (registration, direct start, failures), FUSE, and
 * the extension's setting. A real listening socket shows as a running
 * helper.
 */
#include "app_test_support.h"
#include "image.h"
#include "setup_assistant.h"
#include "fake_clock.h"
#include "memory_helper_channel.h"
#include "memory_helper_service.h"
#include "memory_settings_store.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

#include <cstring>
#include <numeric>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

// With a service manager the status alone picks the word, and the other two columns change
// nothing. Only kHelperNoServiceManager falls back on them, and there a listening socket outranks
// the file: true/true and false/true both give "enabled", true/false gives "not registered",
// false/false "not found".
TEST(SetupAssistantRules, StatusWordFollowsTheServiceOrTheRunningHelper)
{
    struct Case {
        int status;
        bool installed, listening;
        const char *word;
    } cases[] = {
        {kHelperEnabled, true, false, "enabled"},
        {kHelperNotRegistered, true, true, "not registered"}, /* the unit counts, not a socket */
        {kHelperRequiresApproval, true, false, "requires approval"},
        {kHelperNotFound, true, false, "not found"},
        {kHelperUnknown, true, false, "unknown"},
        {kHelperNoServiceManager, true, true, "enabled"},
        {kHelperNoServiceManager, true, false, "not registered"},
        {kHelperNoServiceManager, false, false, "not found"},
        {kHelperNoServiceManager, false, true, "enabled"},
    };
    // The rows carry no names, so a failure prints the three inputs to tell which one broke.
    for (const Case &c : cases)
        EXPECT_EQ(QString::fromUtf8(c.word), SetupAssistant::statusWord(c.status, c.installed, c.listening))
            << c.status << " " << c.installed << " " << c.listening;
}

TEST(SetupAssistantRules, SocketTableListsOnlyAListeningSocketAtThePath)
{
    // The rows differ where a parser could slip. Flags and St are 00010000 and 01 for the
    // listening sockets but 00000000 and 03 for the connected one, one path holds a space, so it
    // cannot be taken as a single word, and the last row has no path at all.
    const QByteArray table =
        "Num       RefCount Protocol Flags    Type St Inode Path\n"
        "0000000000000000: 00000002 00000000 00010000 0001 01 20001 /run/corvane/helper.sock\n"
        "0000000000000000: 00000003 00000000 00000000 0001 03 20002 /run/corvane/other.sock\n"
        "0000000000000000: 00000002 00000000 00010000 0001 01 20003 /tmp/with space/h.sock\n"
        "0000000000000000: 00000002 00000000 00000000 0002 01 20004\n";
    struct Case {
        const char *path;
        bool listens;
    } cases[] = {
        {"/run/corvane/helper.sock", true},
        {"/run/corvane/other.sock", false},  /* connected, not listening */
        {"/run/corvane/helper.so", false},   /* a prefix is not the path */
        {"/tmp/with space/h.sock", true},
        {"/run/corvane/absent.sock", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.listens, SetupAssistant::tableListens(table, QString::fromUtf8(c.path))) << c.path;
    // An empty table lacks even the header line, so skipping the first line must not assume there
    // is one.
    EXPECT_FALSE(SetupAssistant::tableListens(QByteArray(), QStringLiteral("/run/corvane/helper.sock")));
}

TEST(SetupAssistantRules, GroupIsTheConfigurationsAppGroup)
{
    // The commented line holds the same key and must not count. Blanks before the key and around
    // the value are dropped, so "  app-group =  corvane  " gives "corvane".
    EXPECT_EQ(QStringLiteral("corvane"),
              SetupAssistant::configuredGroup("# app-group = commented\napp-user = x\n  app-group =  corvane  \n"));
    // When the key is repeated, the last line wins.
    EXPECT_EQ(QStringLiteral("second"), SetupAssistant::configuredGroup("app-group = first\napp-group = second\n"));
    // The key is compared whole: "app-groups" merely begins with it and yields no group, the same
    // empty result as an empty configuration.
    EXPECT_EQ(QString(), SetupAssistant::configuredGroup("app-groups = no\nsocket = /x\n"));
    EXPECT_EQ(QString(), SetupAssistant::configuredGroup(QByteArray()));
}

// The in-memory surroundings of one assistant. Each test declares it before the assistant, so it
// is destroyed after it; the assistant is handed references into it and a callback that uses it.
struct Twins {
    TempDir tmp;
    MemoryHelperChannel channel;
    MemoryHelperService service;
    MemorySettingsStore defaults;
    FakeClock clock;
    // Members are initialised in the order they are declared, so the client has to stay below the
    // four objects it is built from.
    HelperClient client{channel, service, defaults, clock, QStringLiteral("/usr/lib/corvane/CorvanePro")};
    QStringList groups{QStringLiteral("corvane")};

    // Every path points into the test's own temporary folder, where the files are absent until a
    // test writes them. No test writes the "unix" table, so no helper appears to listen unless a
    // test names another table.
    SetupAssistant::Options options(bool root = false)
    {
        SetupAssistant::Options o;
        o.socket = QString::fromStdString(tmp.file("helper.sock"));
        o.helperProgram = QString::fromStdString(tmp.file("veskal"));
        o.helperConfig = QString::fromStdString(tmp.file("helper.conf"));
        o.socketTable = QString::fromStdString(tmp.file("unix"));
        o.fuseDevice = QString::fromStdString(tmp.file("fuse"));
        o.fusermountPrograms = {QString::fromStdString(tmp.file("fusermount3"))};
        o.root = root;
        // Captures this, so the struct must not be copied or moved while an assistant uses these
        // options. The list is read at each call, not when the options are made.
        o.inGroup = [this](const QString &g) { return groups.contains(g); };
        return o;
    }
    // Puts an executable script at the helper's program path. Without it the same set-up with no
    // service manager reports "not found" instead of "not registered".
    void installHelper()
    {
        putText(tmp.file("veskal"), "#!/bin/sh\n");
        chmod(tmp.file("veskal").c_str(), 0755);
    }
};

TEST(SetupAssistant, UnderSystemdSetUpRegistersTheUnitAndTheRowFollows)
{
    Twins t;
    // Written before the assistant is built, because the group is expected right after
    // construction, while the helper's state stays "unknown" until the first refresh.
    putText(t.tmp.file("helper.conf"), "app-group = corvane\n");
    SetupAssistant a(t.client, t.service, t.defaults, t.options());
    EXPECT_EQ(QStringLiteral("unknown"), a.helperState());
    EXPECT_EQ(QStringLiteral("corvane"), a.helperGroup());
    EXPECT_TRUE(a.inHelperGroup());

    await(a.refreshHelperTask());
    EXPECT_EQ(QStringLiteral("not registered"), a.helperState());
    EXPECT_FALSE(a.helperEnabled());
    EXPECT_FALSE(a.diskAccess());

    // The spies start after the first refresh, so their counts cover the set-up alone. Disk access
    // goes from false to true once, as the helper becomes enabled for a member of its group.
    QSignalSpy busy(&a, &SetupAssistant::settingUpHelperChanged);
    QSignalSpy access(&a, &SetupAssistant::diskAccessChanged);
    await(a.setUpHelperTask());
    EXPECT_EQ(1, t.service.registers);
    EXPECT_EQ(0, t.service.starts);
    EXPECT_EQ(QStringLiteral("enabled"), a.helperState());
    EXPECT_TRUE(a.helperEnabled());
    EXPECT_TRUE(a.diskAccess());
    EXPECT_EQ(1, access.count());
    EXPECT_EQ(2, busy.count()); /* on, then off */
    EXPECT_FALSE(a.settingUpHelper());
    EXPECT_TRUE(t.clock.sleeps().isEmpty()) << "a registered unit needs no waiting";
}

TEST(SetupAssistant, AFailedRegistrationShowsItsTextUntilOneSucceeds)
{
    Twins t;
    SetupAssistant a(t.client, t.service, t.defaults, t.options());
    QSignalSpy problem(&a, &SetupAssistant::helperProblemChanged);
    // No refresh comes first: the set-up itself has to bring the state up to date, also when
    // registration fails. The problem signal then fires once for the text and once more when the
    // next success clears it.
    t.service.registerFails = true;
    await(a.setUpHelperTask());
    EXPECT_EQ(QStringLiteral("not registered"), a.helperState());
    EXPECT_EQ(QStringLiteral("registration refused [systemctl 1]"), a.helperProblem());
    EXPECT_EQ(1, problem.count());

    t.service.registerFails = false;
    await(a.setUpHelperTask());
    EXPECT_EQ(QStringLiteral("enabled"), a.helperState());
    EXPECT_EQ(QString(), a.helperProblem());
    EXPECT_EQ(2, problem.count());
}

TEST(SetupAssistant, ApprovalPendingLeavesTheHelperNotEnabled)
{
    Twins t;
    // Registration succeeds here but leaves the unit waiting, so success alone must not be taken
    // as enabled.
    t.service.afterRegister = kHelperRequiresApproval;
    SetupAssistant a(t.client, t.service, t.defaults, t.options(true));
    await(a.setUpHelperTask());
    EXPECT_EQ(QStringLiteral("requires approval"), a.helperState());
    EXPECT_FALSE(a.helperEnabled());
    EXPECT_FALSE(a.diskAccess()) << "root too needs a helper that runs";
}

TEST(SetupAssistant, WithoutSystemdSetUpStartsTheHelperDirectlyAndWaitsForItsSocket)
{
    Twins t;
    t.service.running = false;
    t.installHelper();
    SetupAssistant a(t.client, t.service, t.defaults, t.options(true));
    EXPECT_FALSE(a.serviceManager());
    await(a.refreshHelperTask());
    EXPECT_EQ(QStringLiteral("not registered"), a.helperState());

    /* the helper never makes its socket: looked for ten seconds, then told */
    t.service.startedListensAfter = -1;
    await(a.setUpHelperTask());
    EXPECT_EQ(1, t.service.starts);
    EXPECT_EQ(0, t.service.registers);
    EXPECT_EQ(QStringLiteral("not registered"), a.helperState());
    // The fake clock records the sleeps, so the ten seconds cost no real time. Only their sum is
    // checked; the length of each wait may change freely.
    EXPECT_EQ(10000ms, std::accumulate(t.clock.sleeps().cbegin(), t.clock.sleeps().cend(), 0ms));
    EXPECT_EQ(QStringLiteral("systemd is not running; the helper started does not listen on its socket"),
              a.helperProblem());
    EXPECT_FALSE(a.settingUpHelper());

    /* a start that pkexec refuses: no waiting, the reason shows */
    t.clock.clearSleeps();
    // The recorded sleeps were cleared just before, so the emptiness check below speaks for this
    // attempt alone.
    t.service.startFails = true;
    await(a.setUpHelperTask());
    EXPECT_EQ(QStringLiteral("systemd is not running; start refused"), a.helperProblem());
    EXPECT_TRUE(t.clock.sleeps().isEmpty());
}

TEST(SetupAssistant, WithoutSystemdAMissingProgramIsNotFound)
{
    Twins t;
    t.service.running = false;
    SetupAssistant a(t.client, t.service, t.defaults, t.options());
    await(a.refreshHelperTask());
    EXPECT_EQ(QStringLiteral("not found"), a.helperState());
}

/* A socket this test listens on stands for the running helper. */
TEST(SetupAssistant, WithoutSystemdAListeningRootSocketIsARunningHelper)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "the helper's socket must belong to root";
    Twins t;
    t.service.running = false;
    t.installHelper();
    putText(t.tmp.file("helper.conf"), "app-group = corvane\n");
    SetupAssistant::Options o = t.options();
    // The kernel's real table replaces the temporary one, since only the kernel can show the
    // socket opened below passing from bound to listening to closed.
    o.socketTable = QStringLiteral("/proc/net/unix");
    SetupAssistant a(t.client, t.service, t.defaults, o);

    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string path = t.tmp.file("helper.sock");
    // Strictly less, because the copy below takes size() + 1 bytes and the terminating zero must
    // fit in sun_path too.
    ASSERT_LT(path.size(), sizeof addr.sun_path);
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(0, ::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr));
    await(a.refreshHelperTask());
    EXPECT_EQ(QStringLiteral("not registered"), a.helperState()) << "bound but not listening";

    ASSERT_EQ(0, ::listen(fd, 4));
    await(a.refreshHelperTask());
    EXPECT_EQ(QStringLiteral("enabled"), a.helperState());
    EXPECT_TRUE(a.diskAccess()) << "the group member may use the running helper";

    ::close(fd);
    // Closing the descriptor ends the listening but does not unlink the path, so the state must
    // come from the table and not from the file's existence.
    await(a.refreshHelperTask());
    EXPECT_EQ(QStringLiteral("not registered"), a.helperState()) << "a socket file left behind is no helper";
}

TEST(SetupAssistant, DiskAccessNeedsRootOrTheHelpersGroup)
{
    struct Case {
        bool root;
        const char *config;
        bool access;
    } cases[] = {
        {false, "app-group = corvane\n", true},
        {false, "app-group = wheel\n", false},
        {false, "", false},
        {true, "", true},
    };
    for (const Case &c : cases) {
        Twins t;
        // The helper is enabled in every row, which leaves root and the group to decide. The
        // groups hold just "corvane", so "wheel" fails, and an empty configuration names no group
        // to belong to; root passes without one.
        t.service.current = kHelperEnabled;
        putText(t.tmp.file("helper.conf"), c.config);
        SetupAssistant a(t.client, t.service, t.defaults, t.options(c.root));
        await(a.refreshHelperTask());
        EXPECT_EQ(c.access, a.diskAccess()) << c.root << " " << c.config;
    }
}

TEST(SetupAssistant, FuseNeedsACharacterDeviceAndFusermount)
{
    Twins t;
    {
        // The machine is looked at during construction, so each stage builds a new assistant after
        // changing the files.
        SetupAssistant a(t.client, t.service, t.defaults, t.options());
        EXPECT_FALSE(a.fuseAvailable()) << "no device, no program";
    }
    putText(t.tmp.file("fuse"), "");
    putText(t.tmp.file("fusermount3"), "#!/bin/sh\n");
    chmod(t.tmp.file("fusermount3").c_str(), 0755);
    {
        SetupAssistant a(t.client, t.service, t.defaults, t.options());
        EXPECT_FALSE(a.fuseAvailable()) << "a plain file is no FUSE device";
    }
    // A real character device is needed for the positive case; it is borrowed from the system, and
    // the test is skipped where it cannot be read and written.
    if (access("/dev/fuse", R_OK | W_OK) != 0)
        GTEST_SKIP() << "/dev/fuse is not here";
    SetupAssistant::Options o = t.options();
    o.fuseDevice = QStringLiteral("/dev/fuse");
    SetupAssistant a(t.client, t.service, t.defaults, o);
    EXPECT_TRUE(a.fuseAvailable());
    // The device stays and only the program goes, which shows that both are required. The spy is
    // made after construction and so counts just the change found by refreshMachine().
    unlink(t.tmp.file("fusermount3").c_str());
    QSignalSpy spy(&a, &SetupAssistant::fuseAvailableChanged);
    a.refreshMachine();
    EXPECT_FALSE(a.fuseAvailable());
    EXPECT_EQ(1, spy.count());
}

TEST(SetupAssistant, EnablingTheExtensionWritesItsSettingOnce)
{
    Twins t;
    SetupAssistant a(t.client, t.service, t.defaults, t.options());
    QSignalSpy spy(&a, &SetupAssistant::extensionSettingChanged);
    a.enableExtension();
    EXPECT_EQ(QVariant(true), t.defaults.value(QStringLiteral("extensionEnabled")));
    // The setting is already true, so the second call must stay silent; the count covers both
    // calls.
    a.enableExtension();
    EXPECT_EQ(1, spy.count());
}

} // namespace
