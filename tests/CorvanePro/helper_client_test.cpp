/*
 * The helper client on the in-memory channel and service with the fake
 * clock; the socket channel against servers that are not the helper; the
 * real veskal helper on a loop device.
 */
#include "app_test_support.h"
#include "helper_client.h"
#include "image.h"
#include "ntfs_image.h"
#include "fake_clock.h"
#include "memory_helper_channel.h"
#include "memory_helper_service.h"
#include "memory_process_runner.h"
#include "memory_settings_store.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QSignalSpy>

#include <algorithm>
#include <poll.h>

#include <cerrno>
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

// Tests the client that sends commands to the root helper, first on doubles and then over real
// sockets. Twins joins one client to an in-memory channel, service, settings store and clock. A
// test scripts the replies or the service state, awaits a client call, then reads what the channel
// recorded, what the service counted and how long the clock was told to sleep. The client works on
// these same objects, so it is declared last: they are built before it and destroyed after it. The
// later tests fork a server or start the real helper, and skip without root.
struct Twins {
    MemoryHelperChannel channel;
    MemoryHelperService service;
    MemorySettingsStore defaults;
    FakeClock clock;
    HelperClient client{channel, service, defaults, clock, QStringLiteral("/usr/lib/corvane/CorvanePro")};
};

/* Replies from a list, one per request; the last one repeats. */
MemoryHelperChannel::Handler replies(std::vector<std::tuple<int64_t, std::string, std::string>> list)
{
    // The handler outlives this call and may be copied as a std::function. Shared pointers keep
    // one list and one position for all copies, so the replies stay in step.
    auto shared = std::make_shared<std::vector<std::tuple<int64_t, std::string, std::string>>>(std::move(list));
    auto next = std::make_shared<size_t>(0);
    return [shared, next](const xpc_dictionary &, xpc_dictionary *reply) {
        // The position stops at the last entry: with a single reply, the second request reads
        // min(1, 0) = 0 again. The list must therefore hold at least one reply.
        const auto &r = (*shared)[std::min(*next, shared->size() - 1)];
        (*next)++;
        MemoryHelperChannel::makeReply(reply, std::get<0>(r), std::get<1>(r), std::get<2>(r));
        // Zero says that the exchange itself worked. A failed exchange is a negative errno value,
        // whatever status a reply carries.
        return 0;
    };
}

// Sorted, so a test can compare the whole set of keys without depending on the order they were
// added in. A key too many fails the comparison just as a missing one does.
std::vector<std::string> keys(const xpc_dictionary &d)
{
    std::vector<std::string> out;
    for (const auto &e : d.entries())
        out.push_back(e.key);
    std::sort(out.begin(), out.end());
    return out;
}

} // namespace

TEST(HelperClient, BuildsTheRequestDictionary)
{
    Twins t;
    t.channel.setHandler(replies({{0, "done", ""}}));
    CommandResult r = await(t.client.run({QStringLiteral("/dev/rdisk4s1"), QStringLiteral("format"), QStringLiteral("Mon disque")}));
    EXPECT_EQ((CommandResult{0, QStringLiteral("done"), QString()}), r);
    ASSERT_EQ(1u, t.channel.sent().size());
    const xpc_dictionary &req = t.channel.sent()[0].request;
    // The full set shows that a request without a file or a secret has no fd or secret key at all,
    // not even an empty one.
    EXPECT_EQ((std::vector<std::string>{"a0", "a1", "a2", "n"}), keys(req));
    int64_t n = 0;
    ASSERT_TRUE(req.get_int64("n", &n));
    EXPECT_EQ(3, n);
    EXPECT_EQ("Mon disque", *req.get_string("a2"));
    EXPECT_EQ(HelperClient::kRequestTimeout, t.channel.sent()[0].timeout);
}

TEST(HelperClient, CarriesTheSecretAndTheImageFileOnlyInTheirKeys)
{
    Twins t;
    t.channel.setHandler(replies({{0, "00112233", ""}}));
    TempDir tmp;
    int image = open(tmp.file("clone.img").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(image, 0);
    CommandResult r = await(t.client.run(
        {QStringLiteral("--bitlocker-fd"), QStringLiteral("4"), QStringLiteral("/dev/rdisk4s1"), QStringLiteral("bitlocker-key")},
        image, HelperSecret(QStringLiteral("pässword"))));
    EXPECT_EQ(0, r.status);
    const xpc_dictionary &req = t.channel.sent()[0].request;
    // The arguments name descriptor 4 as plain words, while the file and the password travel in
    // keys of their own beside them.
    EXPECT_EQ((std::vector<std::string>{"a0", "a1", "a2", "a3", "fd", "n", "secret"}), keys(req));
    EXPECT_EQ("pässword", *req.get_string("secret"));
    // The password must not appear among the arguments, which are ordinary words of a command.
    for (int i = 0; i < 4; i++)
        EXPECT_NE("pässword", *req.get_string("a" + std::to_string(i)));
    /* the helper gets its own descriptor of the same file; ours stays open */
    int theirs = req.dup_fd("fd");
    // The duplicate belongs to this test, which has to close it. The equal inode numbers below
    // show that it refers to the same file.
    ASSERT_GE(theirs, 0);
    struct stat a, b;
    ASSERT_EQ(0, fstat(image, &a));
    ASSERT_EQ(0, fstat(theirs, &b));
    EXPECT_EQ(a.st_ino, b.st_ino);
    close(theirs);
    // Gives 0 while the descriptor is open and the errno value once it is closed, so a failure
    // prints its cause. The client must not close a descriptor that its caller owns.
    EXPECT_EQ(0, fcntl(image, F_GETFD) < 0 ? errno : 0);
    close(image);
}

TEST(HelperClient, SecretsOutsideOneTo400BytesAreNotSent)
{
    struct Case {
        std::string secret;
        bool sent;
    };
    // The length is counted in bytes: 400 is the last that passes and 401 the first that does not.
    // The 200 bytes of 0xC3 are not valid UTF-8 and still go out, so the content is not checked.
    const Case cases[] = {{"", false}, {std::string(400, 'x'), true}, {std::string(401, 'x'), false},
                          {std::string(200, '\xC3') , true}};
    for (const Case &c : cases) {
        Twins t;
        t.channel.setHandler(replies({{0, "", ""}}));
        CommandResult r = await(t.client.run({QStringLiteral("--bitlocker-fd"), QStringLiteral("4"),
                                              QStringLiteral("/dev/rdisk4"), QStringLiteral("bitlocker-key")},
                                             -1, HelperSecret(c.secret)));
        EXPECT_EQ(c.sent ? 1u : 0u, t.channel.sent().size()) << c.secret.size();
        if (!c.sent) {
            // The channel was never called, so this answer is made by the client itself, and it
            // reads the same for an empty secret and for one that is too long.
            EXPECT_EQ((CommandResult{-1, QString(), QStringLiteral("veskal: the request needs a password but does not carry one")}), r);
        }
    }
}

TEST(HelperClient, RequestsTheFramingCannotCarryAreNotSent)
{
    Twins t;
    t.channel.setHandler(replies({{0, "", ""}}));
    // The last argument is a string of one NUL character. A C string ends at its first NUL, so the
    // helper would see an empty argument instead of the one given.
    CommandResult r = await(t.client.run({QStringLiteral("/dev/rdisk4"), QStringLiteral("format"), QString(QChar(0))}));
    EXPECT_EQ((CommandResult{-1, QString(), QStringLiteral("veskal: the helper does not accept this request")}), r);
    /* a closed descriptor */
    r = await(t.client.run({QStringLiteral("/dev/rdisk4"), QStringLiteral("clone"), QStringLiteral("fd:3")}, 1000));
    // No file with number 1000 is expected to be open in this process, so there is nothing to pass
    // on. The client answers by itself instead of sending a request that names a file and has
    // none.
    EXPECT_EQ((CommandResult{-1, QString(), QStringLiteral("veskal: the request names an image file but does not carry one")}), r);
    EXPECT_TRUE(t.channel.sent().empty());
}

TEST(HelperClient, SecretBuffersAreWiped)
{
    /* Long enough to live on the heap; clearing keeps the buffer, so its
     * bytes can be looked at after the wipe. */
    HelperSecret moved(std::string(64, 'k'));
    // Moving must leave the source empty, or a second copy of the secret would stay behind where
    // the later wipe does not reach.
    HelperSecret secret(std::move(moved));
    EXPECT_TRUE(moved.bytes().empty());
    const char *buffer = secret.bytes().data();
    secret.wipe();
    // The pointer was taken before the wipe. An equal address shows that the string still owns
    // this buffer; the test must stop here otherwise, because reading released memory is
    // undefined.
    ASSERT_EQ(buffer, secret.bytes().data());
    EXPECT_TRUE(std::all_of(buffer, buffer + 64, [](char c) { return c == 0; }));
}

TEST(HelperClient, RepliesAndFailuresBecomeCommandResults)
{
    struct Case {
        const char *what;
        MemoryHelperChannel::Handler handler;
        CommandResult want;
    };
    // Lets a case fill the reply by hand, for replies with missing keys or with a status wider
    // than 32 bits.
    auto raw = [](std::function<void(xpc_dictionary *)> fill) -> MemoryHelperChannel::Handler {
        return [fill](const xpc_dictionary &, xpc_dictionary *reply) {
            fill(reply);
            return 0;
        };
    };
    // Stands for an exchange that failed: the reply stays as it was and the negative errno value
    // is all the client gets.
    auto failing = [](int rc) -> MemoryHelperChannel::Handler {
        return [rc](const xpc_dictionary &, xpc_dictionary *) { return rc; };
    };
    const QString unreachable = QStringLiteral("corvane-helper-unreachable");
    // The status 0x100000005 is 2^32 + 5, and its low 32 bits are 5. Missing keys read as status 0
    // and empty texts. The five failed exchanges all end in the same result, so a caller cannot
    // tell a passed deadline from a helper that is not there.
    const Case cases[] = {
        {"a whole reply", replies({{3, "o", "e"}}), {3, QStringLiteral("o"), QStringLiteral("e")}},
        {"status past 32 bits keeps its low 32",
         raw([](xpc_dictionary *d) { d->set_int64("status", 0x100000005LL); }), {5, QString(), QString()}},
        {"a negative status", replies({{-1, "", "veskal: the helper does not accept this request"}}),
         {-1, QString(), QStringLiteral("veskal: the helper does not accept this request")}},
        {"no status, out or err", raw([](xpc_dictionary *) {}), {0, QString(), QString()}},
        {"no helper", failing(-ECONNREFUSED), {-1, QString(), unreachable}},
        {"the helper went away", failing(-ECONNRESET), {-1, QString(), unreachable}},
        {"the deadline passed", failing(-ETIMEDOUT), {-1, QString(), unreachable}},
        {"the server is not root", failing(-EPERM), {-1, QString(), unreachable}},
        {"a malformed reply", failing(-EBADMSG), {-1, QString(), unreachable}},
    };
    for (const Case &c : cases) {
        Twins t;
        t.channel.setHandler(c.handler);
        EXPECT_EQ(c.want, await(t.client.run({QStringLiteral("/dev/rdisk4"), QStringLiteral("check")}))) << c.what;
    }
}

TEST(HelperClient, EachRequestKindHasItsDeadline)
{
    // The deadline is worked out from the arguments alone, before anything is sent. This short
    // request gets two minutes.
    EXPECT_EQ(120000ms, HelperClient::timeoutFor({QStringLiteral("/dev/rdisk4"), QStringLiteral("bitlocker-key")}));
    /* a disk tool's run: no deadline at all (0 waits for good) */
    EXPECT_EQ(0ms, HelperClient::timeoutFor({QStringLiteral("--progress"), QStringLiteral("/run/user/1000/corvane-p"),
                                             QStringLiteral("/dev/rdisk4"), QStringLiteral("defrag")}));
    EXPECT_EQ(0ms, HelperClient::timeoutFor({QStringLiteral("--progress"), QStringLiteral("/run/user/1000/corvane-p"),
                                             QStringLiteral("/dev/rdisk4"), QStringLiteral("repair")}));
}

TEST(HelperClient, NeedsRestartIsCaseSensitive)
{
    EXPECT_TRUE(HelperClient::helperNeedsRestart(QStringLiteral("corvane-helper-restart")));
    EXPECT_TRUE(HelperClient::helperNeedsRestart(QStringLiteral("veskal: the helper does not accept this request")));
    // The two texts that ask for a restart are matched in their exact letter case. An unreachable
    // helper is a different condition and does not count as one of them.
    EXPECT_FALSE(HelperClient::helperNeedsRestart(QStringLiteral("CORVANE-HELPER-RESTART")));
    EXPECT_FALSE(HelperClient::helperNeedsRestart(QStringLiteral("Does Not Accept This Request")));
    EXPECT_FALSE(HelperClient::helperNeedsRestart(QStringLiteral("corvane-helper-unreachable")));
}

TEST(HelperClient, SendRecoversFromARestartAndARefusal)
{
    const auto restart = std::make_tuple(int64_t(-2), std::string(), std::string("corvane-helper-restart"));
    const auto refused = std::make_tuple(int64_t(-1), std::string(), std::string("veskal: the helper does not accept this request"));
    const auto done = std::make_tuple(int64_t(0), std::string("ok"), std::string());
    struct Case {
        const char *what;
        std::vector<std::tuple<int64_t, std::string, std::string>> replies;
        bool restartWorks;
        size_t requests;
        int restarts;
        QList<std::chrono::milliseconds> sleeps;
        int status;
    };
    // A restart answer costs one sleep of 800 ms and a resend. If it comes again, the service is
    // restarted with sleeps of 600 and 400 ms and the request goes out a third time. A refusal
    // goes straight to the service restart. In the last case the single reply repeats, so the
    // second refusal is final: one send restarts the service once at most in these cases.
    const Case cases[] = {
        {"plain success", {done}, true, 1, 0, {}, 0},
        {"restart answer, then success", {restart, done}, true, 2, 0, {800ms}, 0},
        {"restart answered twice: restart the service", {restart, restart, done}, true, 3, 1, {800ms, 600ms, 400ms}, 0},
        {"refusal: restart the service and send again", {refused, done}, true, 2, 1, {600ms, 400ms}, 0},
        {"the restart fails: the refusal stands", {refused, done}, false, 1, 1, {600ms, 400ms}, -1},
        {"still refused after the restart", {refused}, true, 2, 1, {600ms, 400ms}, -1},
    };
    for (const Case &c : cases) {
        Twins t;
        t.service.current = kHelperEnabled;
        // The status the service shows after registering decides whether the restart worked. If it
        // is not enabled, the request is not sent again and the first refusal is returned.
        t.service.afterRegister = c.restartWorks ? kHelperEnabled : kHelperNotRegistered;
        t.channel.setHandler(replies(c.replies));
        CommandResult r = await(t.client.send({QStringLiteral("/dev/rdisk4"), QStringLiteral("check")}, -1,
                                              HelperSecret(std::string("pw"))));
        EXPECT_EQ(c.status, r.status) << c.what;
        EXPECT_EQ(c.requests, t.channel.sent().size()) << c.what;
        // Restarts are counted by the unregister calls, because a restart takes the service down
        // before it registers it again.
        EXPECT_EQ(c.restarts, t.service.unregisters) << c.what;
        EXPECT_EQ(c.sleeps, t.clock.sleeps()) << c.what;
        // The secret may be wiped only after the last attempt; wiping it after the first exchange
        // would leave the resends without it.
        for (const auto &s : t.channel.sent())
            EXPECT_EQ("pw", *s.request.get_string("secret")) << c.what << ": every resend carries the secret";
    }
}

TEST(HelperClient, RegisterHelper)
{
    const QString app = QStringLiteral("/usr/lib/corvane/CorvanePro");
    struct Case {
        const char *what;
        int status;
        QVariant registeredFor;
        bool registerFails;
        int afterRegister;
        int outcome;
        int registers, unregisters;
        QList<std::chrono::milliseconds> sleeps;
        QString lastError;
    };
    // Outcome 0 means the helper can be used, 1 that approval is required and 2 that registering
    // failed. An enabled service is left alone only if the stored path is this copy's. Another
    // path, or none, leads to one unregister and one register with sleeps of 800 and 400 ms
    // between the steps. A service that was not registered has nothing to take down, so it is
    // registered without a sleep.
    const Case cases[] = {
        {"enabled for this copy: nothing changes", kHelperEnabled, app, false, kHelperEnabled, 0, 0, 0, {}, QString()},
        {"enabled for another copy: registered again", kHelperEnabled, QStringLiteral("/opt/old/CorvanePro"), false,
         kHelperEnabled, 0, 1, 1, {800ms, 400ms}, QString()},
        {"enabled, never recorded: registered again", kHelperEnabled, QVariant(), false, kHelperEnabled, 0, 1, 1,
         {800ms, 400ms}, QString()},
        {"masked: requires approval", kHelperRequiresApproval, app, false, kHelperEnabled, 1, 0, 0, {}, QString()},
        {"not registered: registers", kHelperNotRegistered, QVariant(), false, kHelperEnabled, 0, 1, 0, {}, QString()},
        {"not installed and registering fails", kHelperNotFound, QVariant(), true, kHelperEnabled, 2, 1, 0, {},
         QStringLiteral("registration refused [systemctl 1]")},
    };
    for (const Case &c : cases) {
        Twins t;
        t.service.current = c.status;
        t.service.registerFails = c.registerFails;
        t.service.afterRegister = c.afterRegister;
        // An invalid QVariant stands for a setting that was never written, so it is left out of
        // the store.
        if (c.registeredFor.isValid())
            t.defaults.setValue(QStringLiteral("helperRegisteredFor"), c.registeredFor);
        EXPECT_EQ(c.outcome, await(t.client.registerHelper())) << c.what;
        EXPECT_EQ(c.registers, t.service.registers) << c.what;
        EXPECT_EQ(c.unregisters, t.service.unregisters) << c.what;
        EXPECT_EQ(c.sleeps, t.clock.sleeps()) << c.what;
        EXPECT_EQ(c.lastError, t.client.lastHelperRegistrationError()) << c.what;
        // The path is stored even when registering fails: the last case starts without one and
        // ends with this copy's. The stored path alone therefore does not show that the helper is
        // registered.
        EXPECT_EQ(QVariant(app), t.defaults.stored(QStringLiteral("helperRegisteredFor"))) << c.what;
    }
}

TEST(HelperClient, WithoutSystemdTheHelperIsStartedDirectly)
{
    Twins t;
    t.service.running = false;
    // The started helper begins to listen after three waits, so the client has to keep looking
    // after the start has succeeded. The three sleeps counted below are those waits.
    t.service.startedListensAfter = 3;
    QSignalSpy spy(&t.client, &HelperClient::lastHelperRegistrationErrorChanged);
    EXPECT_EQ(0, await(t.client.registerHelper()));
    EXPECT_EQ(1, t.service.starts);
    EXPECT_EQ(0, t.service.registers);
    EXPECT_TRUE(t.service.listening()) << "requests go once the started helper listens";
    EXPECT_EQ(3, t.clock.sleeps().size());
    EXPECT_EQ(QStringLiteral("systemd is not running"), await(t.client.helperStatusText()));
    // The helper from the first part is still listening and would simply be used again. This has
    // to be reset before a failing start can be tried at all.
    t.service.listens = false;
    t.service.startFails = true;
    EXPECT_EQ(2, await(t.client.registerHelper()));
    EXPECT_EQ(QStringLiteral("systemd is not running; start refused"), t.client.lastHelperRegistrationError());
    // The signal is sent on a change of the text. The first registration left it empty and sent
    // nothing, so the count of 1 comes from the failed start.
    EXPECT_EQ(1, spy.count());
    /* a helper that starts and never listens: no request is sent to nobody */
    t.service.startFails = false;
    // With -1 the helper never listens. The client must give up after a bounded wait and report a
    // failure although the start itself succeeded; the fake clock makes that wait take no real
    // time.
    t.service.startedListensAfter = -1;
    EXPECT_EQ(2, await(t.client.registerHelper()));
    EXPECT_EQ(QStringLiteral("systemd is not running; the helper started does not listen on its socket"),
              t.client.lastHelperRegistrationError());
}

TEST(HelperClient, AHelperThatListensIsUsedWithoutRegisteringOrStartingOne)
{
    struct Case {
        const char *what;
        bool systemd;
        int status;
        int outcome;
    } cases[] = {
        {"no systemd: the hand-started helper", false, kHelperNoServiceManager, 0},
        {"systemd, unit not registered", true, kHelperNotRegistered, 0},
        {"systemd, unit not installed", true, kHelperNotFound, 0},
        {"systemd, unit masked", true, kHelperRequiresApproval, 0},
    };
    for (const Case &c : cases) {
        Twins t;
        t.service.running = c.systemd;
        t.service.current = c.status;
        // A helper that already listens comes before any state of the service. A masked unit gives
        // outcome 1 in the registration test above, and gives 0 here.
        t.service.listens = true;
        // Starting and registering are both set to fail, so an attempt at either would show in the
        // outcome as well as in the counters.
        t.service.startFails = true;
        t.service.registerFails = true;
        EXPECT_EQ(c.outcome, await(t.client.registerHelper())) << c.what;
        EXPECT_EQ(0, t.service.starts) << c.what;
        EXPECT_EQ(0, t.service.registers) << c.what;
        EXPECT_EQ(QString(), t.client.lastHelperRegistrationError()) << c.what;
    }
}

TEST(HelperClient, StatusTexts)
{
    // Plain numbers are used instead of the named constants, so a change to a constant's value
    // shows up here. Values outside the list, below or above it, read as unknown.
    const std::pair<int, const char *> cases[] = {
        {0, "not registered"}, {1, "enabled"}, {2, "requires approval"}, {3, "not found"},
        {4, "systemd is not running"}, {-1, "unknown"}, {9, "unknown"}};
    for (const auto &c : cases)
        EXPECT_EQ(QLatin1String(c.second), HelperClient::statusText(c.first));
}

TEST(SystemdHelperService, ReadsSystemctlAndRunsItThroughPkexec)
{
    struct Case {
        ProcessOutcome outcome;
        int status;
    };
    // The word that was printed decides, not the exit code: disabled, masked and bad-setting all
    // come with exit 1. A missing unit prints no word and is known by its error text. An outcome
    // with nothing filled in gives unknown.
    const Case cases[] = {
        {MemoryProcessRunner::exited(0, "enabled\n"), kHelperEnabled},
        {MemoryProcessRunner::exited(1, "disabled\n"), kHelperNotRegistered},
        {MemoryProcessRunner::exited(1, "masked\n"), kHelperRequiresApproval},
        {MemoryProcessRunner::exited(1, "", "Failed to get unit file state for corvane-helper.socket: No such file or directory\n"), kHelperNotFound},
        {MemoryProcessRunner::exited(1, "bad-setting\n"), kHelperUnknown},
        {ProcessOutcome(), kHelperUnknown},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.status, SystemdHelperService::statusFromSystemctl(c.outcome));

    TempDir tmp;
    MemoryProcessRunner processes;
    // pkexec exits with 126 when the user dismisses its dialog, so this code has to become the
    // cancel message and not a general failure.
    processes.setHandler([](const QString &, const QStringList &) { return MemoryProcessRunner::exited(126); });
    SystemdHelperService::Paths paths;
    paths.runtimeFolder = QString::fromStdString(tmp.path());
    SystemdHelperService service(processes, paths);
    // The service manager counts as running when its runtime folder exists. The temporary folder
    // plays that part here, and an absent one does so below.
    ASSERT_TRUE(service.managerRunning());
    ServiceChange change = await(service.registerService());
    EXPECT_FALSE(change.ok);
    EXPECT_EQ(QStringLiteral("User canceled."), change.error);
    // One call in all: the check for the service manager looked at the folder and ran no program.
    ASSERT_EQ(1, processes.calls().size());
    EXPECT_EQ(QStringLiteral("/usr/bin/pkexec"), processes.calls()[0].path);
    EXPECT_EQ((QStringList{QStringLiteral("/usr/bin/systemctl"), QStringLiteral("enable"), QStringLiteral("--now"),
                           QStringLiteral("corvane-helper.socket")}),
              processes.calls()[0].arguments);

    paths.runtimeFolder = QString::fromStdString(tmp.file("absent"));
    SystemdHelperService none(processes, paths);
    EXPECT_EQ(kHelperNoServiceManager, await(none.status()));
    /* pkexec refuses to serve a parent that does not wait for it: the
     * direct start awaits it, and the helper returns once it listens. It
     * runs the helper's program itself, under the helper's own action. */
    processes.clearCalls();
    ServiceChange refused = await(none.startDirectly());
    // A dismissed dialog reads the same on the direct path, and the exit code is kept beside the
    // text.
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(QStringLiteral("User canceled."), refused.error);
    EXPECT_EQ(126, refused.code);
    // Only the exit code differs from the call before, so success rests on how the program ended.
    processes.setHandler([](const QString &, const QStringList &) { return MemoryProcessRunner::exited(0); });
    processes.clearCalls();
    EXPECT_TRUE(await(none.startDirectly()).ok);
    ASSERT_EQ(1, processes.calls().size());
    EXPECT_FALSE(processes.calls()[0].detached);
    EXPECT_EQ(QStringLiteral("/usr/bin/pkexec"), processes.calls()[0].path);
    EXPECT_EQ((QStringList{QStringLiteral("/usr/lib/corvane/veskal"), QStringLiteral("--helper")}),
              processes.calls()[0].arguments);
}

/* ---- real sockets ------------------------------------------------------------------------ */

namespace {

std::string readText(const std::string &path)
{
    QFile f(QString::fromStdString(path));
    // A file that cannot be opened gives a text of its own, so it differs from an empty file and
    // from a count of 0.
    return f.open(QIODevice::ReadOnly) ? f.readAll().toStdString() : std::string("(none)");
}

/*
 * A server in a child process that listens on path as user uid (the
 * kernel records the listener's credentials when it listens), creates
 * ready_file, takes one connection, greets it, replies or not, and writes how many
 * bytes it received (until the client hung up) to count_file.
 */
pid_t fakeServer(const std::string &path, uid_t uid, const std::string &readyFile, const std::string &countFile,
                 bool reply)
{
    // The socket is made and bound in the parent, which is root, so a failure is returned at once
    // and no child has to be reaped.
    int sock = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (sock < 0)
        return -1;
    struct sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    // The path must fit in sun_path with its final NUL, which is 108 bytes on Linux; a longer one
    // would be cut short.
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    if (bind(sock, reinterpret_cast<struct sockaddr *>(&addr), sizeof addr) != 0) {
        close(sock);
        return -1;
    }
    chmod(path.c_str(), 0666);
    // The parent closes its copy and returns, also with -1 if fork failed. The child leaves
    // through _exit on every path, so the test program's exit handlers and buffered output do not
    // run twice.
    pid_t pid = fork();
    if (pid != 0) {
        close(sock);
        return pid;
    }
    // The group goes first: once the user is no longer root, changing the group would be refused.
    // Both must come before listen, or the listener would be recorded as root.
    if (uid != 0 && (setgid(uid) != 0 || setuid(uid) != 0))
        _exit(3);
    if (listen(sock, 4) != 0)
        _exit(4);
    // Created after listen, so whoever sees this file can connect without being turned away.
    int ready = open(readyFile.c_str(), O_WRONLY | O_CREAT, 0666);
    if (ready < 0)
        _exit(5);
    close(ready);
    int conn = accept(sock, nullptr, nullptr);
    if (conn < 0)
        _exit(6);
    /* The helper's greeting comes first (a client that left already
     * makes it fail, which changes nothing). */
    std::string nonce;
    (void)xpc_send_nonce(conn, &nonce);
    // The reply goes out before any request is read. A client that wrongly accepted this server
    // would get a success, so an unreachable result must come from the check of the peer and not
    // from a missing answer.
    if (reply) {
        xpc_dictionary r;
        r.set_int64("status", 0);
        xpc_send(conn, r);
    }
    size_t total = 0;
    char buffer[4096];
    for (;;) {
        struct pollfd p = {conn, POLLIN, 0};
        // Waiting for at most 60 seconds at a time keeps the child from staying behind if the
        // client never hangs up.
        if (poll(&p, 1, 60000) <= 0)
            break;
        ssize_t n = read(conn, buffer, sizeof buffer);
        if (n <= 0)
            break;
        total += static_cast<size_t>(n);
    }
    // Written once the client has gone, so the count is final. The exit codes 3 to 7 each tell
    // which step failed.
    int out = open(countFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    std::string text = std::to_string(total);
    if (out < 0 || write(out, text.data(), text.size()) < 0)
        _exit(7);
    _exit(0);
}

int waitServer(pid_t pid)
{
    int status = 0;
    waitpid(pid, &status, 0);
    // A child ended by a signal gives 128 plus the signal number, as a shell would, so it cannot
    // pass for exit code 0.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

bool waitFile(const std::string &path)
{
    // Looks every 10 ms up to 6000 times, about a minute, then checks once more for the answer.
    for (int i = 0; i < 6000 && access(path.c_str(), F_OK) != 0; i++)
        usleep(10000);
    return access(path.c_str(), F_OK) == 0;
}

// This has to be a macro: GTEST_SKIP returns from the function it stands in, so inside a helper
// function it would leave the test running. The do/while makes it one statement.
#define NEED_ROOT()                                                                      \
    do {                                                                                 \
        if (geteuid() != 0)                                                              \
            GTEST_SKIP() << "servers of other users, the helper and loop devices need root"; \
    } while (0)

} // namespace

/* The application checks and names disks with the lists the helper it
 * talks to uses: those its configuration names. */
TEST(SystemdHelperService, TheApplicationTakesTheHelpersDiskLists)
{
    NEED_ROOT();
    TempDir tmp;
    const std::string path = tmp.file("helper.conf");
    struct Case {
        const char *what;
        const char *text;
        mode_t mode;
        disks_config disks;
    } cases[] = {
        {"lists named", "# the walk's\napp-binary = /usr/bin/CorvanePro\nnames-list = /srv/names\nexternal-list=/srv/ext\n"
                        "sys-root =  /srv/sys\ndev-root= /srv/dev\n",
         0644, {"/srv/sys", "/srv/dev", "/srv/names", "/srv/ext"}},
        {"none named", "app-binary = /usr/bin/CorvanePro\nsocket = /run/x.sock\n", 0644,
         {"/sys", "/dev", "/etc/corvane/disk-names", "/etc/corvane/external-disks"}},
        {"others may change it", "names-list = /srv/names\n", 0666,
         {"/sys", "/dev", "/etc/corvane/disk-names", "/etc/corvane/external-disks"}},
    };
    // The first case mixes spaces before, after and on neither side of the equals sign, and starts
    // with a comment line. A key that is not named keeps its default. A file that others may write
    // is ignored as a whole, so its names-list does not count either.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        {
            // The inner block closes the file, which flushes the text before it is read back.
            QFile f(QString::fromStdString(path));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(c.text);
        }
        // The mode is set outright because the umask would take bits away from the 0666 case when
        // the file is created.
        ASSERT_EQ(0, chmod(path.c_str(), c.mode));
        const disks_config got = helperDiskNames(QString::fromStdString(path));
        EXPECT_EQ(c.disks.names_file, got.names_file);
        EXPECT_EQ(c.disks.external_file, got.external_file);
        EXPECT_EQ(c.disks.sys_root, got.sys_root);
        EXPECT_EQ(c.disks.dev_root, got.dev_root);
    }
    // A missing configuration is not an error and gives the defaults too.
    const disks_config missing = helperDiskNames(QString::fromStdString(tmp.file("none.conf")));
    EXPECT_EQ("/etc/corvane/disk-names", missing.names_file);
}

TEST(SocketHelperChannel, SendsNothingToAServerThatIsNotRoot)
{
    NEED_ROOT();
    TempDir tmp;
    // The server gives up root before it creates its ready and count files, so its user needs
    // write access to this folder.
    chmod(tmp.path().c_str(), 0777);
    const std::string path = tmp.file("helper.sock"), ready = tmp.file("ready"), count = tmp.file("count");
    pid_t server = fakeServer(path, 65534, ready, count, true);
    ASSERT_GT(server, 0);
    ASSERT_TRUE(waitFile(ready));
    SocketHelperChannel channel(QString::fromStdString(path));
    MemorySettingsStore defaults;
    MemoryHelperService service;
    FakeClock clock;
    HelperClient client(channel, service, defaults, clock, QStringLiteral("/x"));
    CommandResult r = await(client.run({QStringLiteral("--bitlocker-fd"), QStringLiteral("4"),
                                        QStringLiteral("/dev/rdisk4"), QStringLiteral("bitlocker-key")},
                                       -1, HelperSecret(std::string("secret-password"))));
    EXPECT_EQ((CommandResult{-1, QString(), QStringLiteral("corvane-helper-unreachable")}), r);
    // Waiting for the child comes first, because the count file is complete only when it has
    // exited.
    EXPECT_EQ(0, waitServer(server));
    EXPECT_EQ("0", readText(count)) << "not one byte reached a server that is not root";
}

TEST(SocketHelperChannel, ARootServerGetsTheRequestAndASilentOneMeetsTheDeadline)
{
    NEED_ROOT();
    TempDir tmp;
    const std::string path = tmp.file("helper.sock"), ready = tmp.file("ready"), count = tmp.file("count");
    // This server runs as root and stays silent, so the client passes the peer check, sends its
    // request and then waits for a reply that does not come.
    pid_t server = fakeServer(path, 0, ready, count, false);
    ASSERT_GT(server, 0);
    ASSERT_TRUE(waitFile(ready));
    xpc_dictionary request, reply;
    request.set_int64("n", 2);
    request.set_string("a0", "/dev/rdisk4");
    request.set_string("a1", "check");
    EXPECT_EQ(-ETIMEDOUT, SocketHelperChannel::exchangeNow(path, request, 200, &reply));
    EXPECT_EQ(0, waitServer(server));
    // Exit code 0 above shows that the count file was written; without that, the text for an
    // unreadable file would satisfy this comparison as well.
    EXPECT_NE("0", readText(count));
    /* nobody listens any more */
    EXPECT_NE(0, SocketHelperChannel::exchangeNow(path, request, 200, &reply));
}

TEST(HelperClient, TalksToTheRealHelperAboutALoopDevice)
{
    NEED_ROOT();
    if (!have_ntfs_tools())
        GTEST_SKIP() << "mkntfs (ntfs-3g) is not installed";
    TempDir tmp;
    const std::string image = tmp.file("volume.img");
    MkntfsOptions options;
    options.size = 16ull << 20;
    options.label = "HELPERTEST";
    ASSERT_TRUE(make_ntfs_image(image, options));

    std::string loop;
    // losetup picks a free device and prints its path with a line break, which is stripped below
    // because the path goes into the lists and into a command.
    ASSERT_EQ(0, run_command("losetup -f --show " + shell_quote(image), &loop)) << "losetup failed";
    while (!loop.empty() && loop.back() == '\n')
        loop.pop_back();
    ASSERT_EQ(0u, loop.rfind("/dev/loop", 0)) << loop;
    // Detaches the device on every way out, including a failed assertion, which returns from the
    // test. It is declared after the folder and before the helper process, so the helper is gone
    // before the detach and the image file is deleted after it.
    struct Detach {
        std::string dev;
        ~Detach() { run_command("losetup -d " + shell_quote(dev)); }
    } detach{loop};

    /* The helper's world: root-owned lists naming the loop device disk7,
     * taken as external; the application is this test program. */
    auto put = [](const std::string &p, const std::string &text) {
        // True only if the whole text was written; the file is closed on return, so the helper
        // reads complete lists.
        QFile f(QString::fromStdString(p));
        return f.open(QIODevice::WriteOnly) && f.write(text.data(), static_cast<qint64>(text.size())) == static_cast<qint64>(text.size());
    };
    const std::string socket = tmp.file("helper.sock"), config = tmp.file("helper.conf");
    // Ties the name disk7 to the loop device, so the requests below for /dev/rdisk7 reach the test
    // image and not a real disk.
    ASSERT_TRUE(put(tmp.file("names"), "disk7 " + loop + "\n"));
    ASSERT_TRUE(put(tmp.file("external"), loop + "\n"));
    ASSERT_TRUE(put(config, "socket = " + socket + "\napp-binary = " + testProgram().toStdString() +
                                "\ntemp-root = " + tmp.path() + "/run-%u\nnames-list = " + tmp.file("names") +
                                "\nexternal-list = " + tmp.file("external") + "\n"));
    // Sets the mode whatever the umask is, so nobody but the owner can change these files.
    for (const char *f : {"names", "external", "helper.conf"})
        chmod(tmp.file(f).c_str(), 0644);

    QProcess helper;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XPC_SERVICE_NAME"), QStringLiteral("ca.tevo.corvane.helper"));
    env.insert(QStringLiteral("CORVANE_HELPER_CONFIG"), QString::fromStdString(config));
    helper.setProcessEnvironment(env);
    helper.setStandardInputFile(QProcess::nullDevice());
    // Both output streams share one log, which the failure messages below print. The error stream
    // appends, so it does not empty the file when it is opened.
    helper.setStandardOutputFile(QString::fromStdString(tmp.file("helper.log")));
    helper.setStandardErrorFile(QString::fromStdString(tmp.file("helper.log")), QIODevice::Append);
    helper.start(QStringLiteral(CORVANE_BINARY_DIR "/bin/veskal"), {});
    ASSERT_TRUE(helper.waitForStarted());
    /* listening, as the application tells it: the socket's file shows at
     * its bind, a moment before the helper listens on it */
    ASSERT_TRUE(spinUntil([&] {
        return helperSocketListening(QString::fromStdString(socket)) || helper.state() == QProcess::NotRunning;
    }));
    ASSERT_EQ(QProcess::Running, helper.state()) << readText(tmp.file("helper.log"));

    SocketHelperChannel channel(QString::fromStdString(socket));
    MemorySettingsStore defaults;
    MemoryHelperService service;
    // The channel and the clock are real, while the service is still the double, so a restart by
    // send would not touch systemd on this machine.
    service.current = kHelperEnabled;
    HelperClient client(channel, service, defaults, systemClock(), QStringLiteral("/x"));

    CommandResult r = await(client.send({QStringLiteral("/dev/rdisk7"), QStringLiteral("check")}));
    EXPECT_EQ(0, r.status) << r.error.toStdString() << "\n" << readText(tmp.file("helper.log"));
    EXPECT_TRUE(r.output.contains(QStringLiteral("records read:"))) << r.output.toStdString();

    /* A request with a secret (the helper hands it to the child on
     * descriptor 4): a plain NTFS volume is no BitLocker volume. */
    r = await(client.send({QStringLiteral("--bitlocker-fd"), QStringLiteral("4"), QStringLiteral("/dev/rdisk7"),
                           QStringLiteral("bitlocker-info")},
                          -1, HelperSecret(std::string("password"))));
    // A volume that is not encrypted is an ordinary answer with status 0, not a failure.
    EXPECT_EQ((CommandResult{0, QStringLiteral("bitlocker:         no\n"), QString()}), r);

    /* Refusals come back as the helper words them. */
    r = await(client.run({QStringLiteral("/dev/rdisk7"), QStringLiteral("ls")}));
    // Asked with run, because send would take this refusal as a reason to restart the service and
    // ask again. With run, the first answer comes back unchanged.
    EXPECT_EQ((CommandResult{-1, QString(), QStringLiteral("veskal: the helper does not accept this request")}), r);

    // The helper is asked to end and waited for while the log, the socket and the loop device
    // still exist; destroying a running QProcess would kill it instead.
    helper.terminate();
    EXPECT_TRUE(helper.waitForFinished(60000));
}
