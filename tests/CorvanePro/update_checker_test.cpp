/*
 * The update check against a real HTTPS server on the loopback (its
 * self-signed certificate trusted by the checker under test only), and the
 * version and link rules as tables.
 */
#include "app_settings.h"
#include "app_test_support.h"
#include "update_checker.h"
#include "fake_clock.h"
#include "memory_settings_store.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QSignalSpy>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QStandardPaths>
#include <QTemporaryDir>

namespace {

/* Answers every request with one fixed status and body. */
class JsonServer : public QObject {
public:
    // Counted once per complete request header, so a test that runs several checks compares
    // differences or the total, not a flag.
    int requests = 0;
    QByteArray status = "200 OK";
    QByteArray body;

    // Answers false when either file cannot be opened or the listen fails. Port 0 lets the system
    // pick a free port, which port() reports afterwards, so this must have succeeded before an
    // address is built from it.
    bool start(const QString &certFile, const QString &keyFile)
    {
        QFile c(certFile), k(keyFile);
        if (!c.open(QIODevice::ReadOnly) || !k.open(QIODevice::ReadOnly))
            return false;
        QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
        conf.setLocalCertificate(QSslCertificate(c.readAll()));
        // The algorithm has to be named for QSslKey and matches the rsa:2048 key that the fixture
        // makes.
        conf.setPrivateKey(QSslKey(k.readAll(), QSsl::Rsa));
        server.setSslConfiguration(conf);
        // With QSslServer this signal comes once the connection is in the pending queue, that is
        // after the TLS handshake. newConnection may come earlier, when nextPendingConnection()
        // would still answer null.
        QObject::connect(&server, &QTcpServer::pendingConnectionAvailable, this, [this] {
            // One signal may stand for several queued sockets, so the queue is drained until null.
            while (QTcpSocket *s = server.nextPendingConnection()) {
                QObject::connect(s, &QTcpSocket::readyRead, this, [this, s] { serve(s); });
                QObject::connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
            }
        });
        return server.listen(QHostAddress::LocalHost, 0);
    }
    quint16 port() const { return server.serverPort(); }

private:
    void serve(QTcpSocket *s)
    {
        // TCP may deliver a request in pieces, so the bytes are gathered per socket until the
        // blank line that ends the header. "GET /x HT" followed by the rest gives two calls here
        // but one answer and one count.
        QByteArray &seen = buffers[s];
        seen += s->readAll();
        if (!seen.contains("\r\n\r\n"))
            return;
        ++requests;
        s->write("HTTP/1.1 " + status + "\r\nContent-Type: application/json\r\nContent-Length: " +
                 QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
        // Closes only after the buffered answer has been written, so the body is not cut short.
        s->disconnectFromHost();
        // The reference seen points into this hash and must not be used after this.
        buffers.remove(s);
    }

    QSslServer server;
    QHash<QTcpSocket *, QByteArray> buffers;
};

// The spy is made before check() so that a signal emitted during the call itself is counted too. A
// check held back by the daily limit must also emit checkFinished, or the wait here fails.
void runCheck(UpdateChecker &checker)
{
    QSignalSpy done(&checker, &UpdateChecker::checkFinished);
    checker.check();
    ASSERT_TRUE(spinUntil([&] { return done.count() == 1; }));
}

class UpdateCheckTest : public ::testing::Test {
protected:
    // A skip or a failed assertion here keeps the test body from running, so the tests may take
    // the certificate and the listening server for granted.
    void SetUp() override
    {
        if (QStandardPaths::findExecutable(QStringLiteral("openssl")).isEmpty())
            GTEST_SKIP() << "openssl is not installed: no test certificate";
        ASSERT_TRUE(dir.isValid());
        cert = dir.filePath(QStringLiteral("cert.pem"));
        key = dir.filePath(QStringLiteral("key.pem"));
        QProcess p;
        // The alternative name has to be localhost because options() asks for that host and TLS
        // compares the two. -nodes leaves the key without a passphrase, so QSslKey can read it
        // directly.
        p.start(QStringLiteral("openssl"),
                {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert, "-days", "36500",
                 "-subj", "/CN=localhost", "-addext", "subjectAltName=DNS:localhost"});
        ASSERT_TRUE(p.waitForFinished(60000));
        ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
        ASSERT_TRUE(server.start(cert, key));
    }

    // Needs a started server, since the port goes into the address. With trusted false, tls is
    // left untouched and the self-signed certificate is not accepted.
    UpdateChecker::Options options(const QString &running, bool trusted = true)
    {
        UpdateChecker::Options o;
        o.document = QUrl(QStringLiteral("https://localhost:%1/apps/corvane-lumbra/pro/version.json").arg(server.port()));
        o.domain = QStringLiteral("localhost");
        o.runningVersion = running;
        if (trusted) {
            QFile c(cert);
            EXPECT_TRUE(c.open(QIODevice::ReadOnly));
            QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
            // Replaces the whole list of authorities for this configuration, leaving the test's
            // own certificate as the single one.
            conf.setCaCertificates({QSslCertificate(c.readAll())});
            o.tls = conf;
        }
        return o;
    }

    /* Runs one check by version running; true when it published. */
    bool check(const QString &running, bool trusted = true)
    {
        // A fresh checker for each call carries nothing over in memory. What one check leaves for
        // the next is in the store, which is how the daily limit is tested.
        checker = std::make_unique<UpdateChecker>(store, clock, network, options(running, trusted));
        QSignalSpy spy(checker.get(), &UpdateChecker::availableChanged);
        runCheck(*checker);
        // availableChanged must fire exactly once for an update and not at all otherwise, so a
        // change without an update fails in whichever test runs it.
        EXPECT_EQ(spy.count(), checker->hasUpdate() ? 1 : 0);
        return checker->hasUpdate();
    }

    // Reads the stored value itself rather than asking the checker. The tests take an invalid
    // QVariant to mean that no check was remembered.
    QVariant lastCheck() const { return store.stored(QLatin1String(DefaultsKey::lastUpdateCheck)); }

    QTemporaryDir dir;
    QString cert, key;
    JsonServer server;
    MemorySettingsStore store;
    FakeClock clock;
    QNetworkAccessManager network;
    // Declared last so that it is destroyed first, before the network, clock and store it was
    // given.
    std::unique_ptr<UpdateChecker> checker;
};

TEST_F(UpdateCheckTest, NewerVersionPublishesAndRemembersTheCheck)
{
    server.body = R"({"version":"2.0","url":"https://localhost/releases/2.0"})";
    ASSERT_TRUE(check(QStringLiteral("1.9")));
    EXPECT_EQ(checker->version(), QStringLiteral("2.0"));
    EXPECT_EQ(checker->url(), QUrl(QStringLiteral("https://localhost/releases/2.0")));
    // The document has no notes key, which gives an empty text and does not make it unusable.
    EXPECT_EQ(checker->notes(), QString());
    EXPECT_EQ(lastCheck(), QVariant(clock.now()));
    EXPECT_EQ(server.requests, 1);
}

TEST_F(UpdateCheckTest, NotesAndExtraKeysAndAnErrorStatusStillCount)
{
    server.status = "500 Internal Server Error";
    // Three more rules in one document: 1.10 is newer than 1.9 because 10 is compared with 9 as a
    // number, a subdomain of the update domain is accepted in the link, and the unknown key size
    // is ignored.
    server.body = R"({"version":"1.10","url":"https://dl.localhost/r","notes":"Faster.","size":3})";
    ASSERT_TRUE(check(QStringLiteral("1.9")));
    EXPECT_EQ(checker->notes(), QStringLiteral("Faster."));
}

TEST_F(UpdateCheckTest, SameOrOlderVersionShowsNothingButRemembersTheCheck)
{
    server.body = R"({"version":"2.0","url":"https://localhost/releases/2.0"})";
    for (const char *running : {"2.0", "2.1", "10.0"}) {
        // The round before stored the current time, and a check zero seconds old holds the next
        // one back. Without this removal the later rounds would pass without asking the server.
        store.remove(QLatin1String(DefaultsKey::lastUpdateCheck));
        EXPECT_FALSE(check(QLatin1String(running))) << running;
        EXPECT_EQ(lastCheck(), QVariant(clock.now())) << running;
    }
}

TEST_F(UpdateCheckTest, UnusableDocumentsStoreNothing)
{
    const char *bodies[] = {
        R"({"version":"9.0","url":"http://localhost/releases/9.0"})",       /* not https */
        R"({"version":"9.0","url":"https://evil.example/releases/9.0"})",   /* foreign host */
        R"({"version":"9.0","url":"https://notlocalhost/r"})",              /* only a suffix */
        R"({"version":"9.0","url":"https://localhost.evil.example/r"})",    /* domain as prefix */
        R"({"version":"9.0","url":"/releases/9.0"})",                       /* relative */
        R"J({"version":"9.0","url":"javascript:alert(1)"})J",
        R"({"version":9,"url":"https://localhost/r"})",                     /* not a text */
        R"({"url":"https://localhost/r"})",
        R"({"version":"9.0"})",
        R"(["9.0","https://localhost/r"])",
        "not json",
        "",
    };
    for (const char *body : bodies) {
        // Version 9.0 is newer than the running 1.0, so where it appears a refusal comes from the
        // rest of the document and not from the comparison.
        server.body = body;
        EXPECT_FALSE(check(QStringLiteral("1.0"))) << body;
        EXPECT_FALSE(lastCheck().isValid()) << body;
    }
    // Proves that each body was really fetched. Had one of them stored a date, the next round
    // would have been held back and the total would fall short.
    EXPECT_EQ(server.requests, int(std::size(bodies)));
}

TEST_F(UpdateCheckTest, AnUntrustedCertificateIsATransportError)
{
    // A document that would be published over a trusted connection, so the certificate alone
    // decides the outcome.
    server.body = R"({"version":"9.0","url":"https://localhost/r"})";
    EXPECT_FALSE(check(QStringLiteral("1.0"), /*trusted=*/false));
    EXPECT_FALSE(lastCheck().isValid());
}

TEST_F(UpdateCheckTest, AskedAtMostOnceADayAndAFutureDateIsStale)
{
    server.body = R"({"version":"9.0","url":"https://localhost/r"})";
    struct Case {
        qint64 agoSeconds; /* negative: in the future */
        // The limit is 86400 seconds, inclusive: at 86399 the check is still held back, at 86400
        // it asks. A date in the future asks at once, so a clock that was set back cannot block
        // checks for long.
        bool asks;
    } cases[] = {{0, false}, {3600, false}, {86399, false}, {86400, true}, {90000, true}, {-60, true}, {-86400 * 30, true}};
    for (const Case &c : cases) {
        // The sign is turned round: 3600 gives an hour ago, -60 a minute ahead. It also overwrites
        // the date that the previous round may have stored.
        store.setValue(QLatin1String(DefaultsKey::lastUpdateCheck), clock.now().addSecs(-c.agoSeconds));
        int before = server.requests;
        check(QStringLiteral("1.0"));
        EXPECT_EQ(server.requests - before, c.asks ? 1 : 0) << c.agoSeconds;
        EXPECT_EQ(checker->hasUpdate(), c.asks) << c.agoSeconds;
    }
    /* a value of another type does not hold the check back */
    store.setValue(QLatin1String(DefaultsKey::lastUpdateCheck), QStringLiteral("yesterday"));
    EXPECT_TRUE(check(QStringLiteral("1.0")));
}

TEST_F(UpdateCheckTest, NoServerStoresNothing)
{
    UpdateChecker::Options o = options(QStringLiteral("1.0"));
    // Listening and closing again yields a port number that was free a moment ago, so the
    // connection is refused instead of reaching some other service.
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
    o.document.setPort(closed.serverPort());
    closed.close();
    UpdateChecker c(store, clock, network, o);
    runCheck(c);
    EXPECT_FALSE(c.hasUpdate());
    EXPECT_FALSE(lastCheck().isValid());
}

TEST(UpdateRules, VersionsCompareByNumberRuns)
{
    // The order must be exactly -1, 0 or 1, since it is compared for equality. Runs of digits
    // count as numbers: 1.02 equals 1.2, and 1.0b2 comes before 1.0b10 because 2 is less than 10.
    // A version that goes on after the other ends is the newer one, as 2.0.1 is to 2.0.
    struct {
        const char *a, *b;
        int order;
    } cases[] = {
        {"2.0", "1.9", 1},   {"1.10", "1.9", 1}, {"1.9", "1.10", -1}, {"2.0", "2.0", 0},  {"2.0.1", "2.0", 1},
        {"2.0", "2.0.1", -1}, {"1.02", "1.2", 0}, {"1.0b2", "1.0b10", -1}, {"1.0b", "1.0a", 1}, {"0", "0.1", -1},
        {"10", "9", 1},       {"", "0", -1},
    };
    for (const auto &c : cases)
        EXPECT_EQ(compareVersions(QLatin1String(c.a), QLatin1String(c.b)), c.order) << c.a << " vs " << c.b;
}

TEST(UpdateRules, HostsOnTheDomain)
{
    // The host must be the domain itself or end in a dot and the domain, whatever the case of its
    // letters. A bare suffix such as eviltevo.ca fails for want of the dot.
    EXPECT_TRUE(hostInUpdateDomain(QStringLiteral("tevo.ca"), QStringLiteral("tevo.ca")));
    EXPECT_TRUE(hostInUpdateDomain(QStringLiteral("www.Tevo.CA"), QStringLiteral("tevo.ca")));
    EXPECT_FALSE(hostInUpdateDomain(QStringLiteral("eviltevo.ca"), QStringLiteral("tevo.ca")));
    EXPECT_FALSE(hostInUpdateDomain(QStringLiteral("tevo.ca.evil.example"), QStringLiteral("tevo.ca")));
    EXPECT_FALSE(hostInUpdateDomain(QString(), QStringLiteral("tevo.ca")));
    EXPECT_FALSE(isAcceptedUpdateLink(QUrl(QStringLiteral("http://tevo.ca/x")), QStringLiteral("tevo.ca")));
    EXPECT_TRUE(isAcceptedUpdateLink(QUrl(QStringLiteral("https://tevo.ca/x")), QStringLiteral("tevo.ca")));
}

} // namespace

namespace {

/* Quitting while the server has not answered drops the request: nothing
 * is stored, nothing is left behind for the sanitizer to find. */
TEST(UpdateCheckShutdown, DestroyedWhileWaiting)
{
    // A plain TCP server that never speaks TLS: the connection opens, the handshake never
    // completes and the request stays pending.
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
    MemorySettingsStore store;
    FakeClock clock;
    UpdateChecker::Options o;
    /* The server by its address: a host name is looked up on a thread of
     * a pool that lingers half a minute after its last lookup, and the wait
     * below would end with it rather than with the network's own thread. */
    o.document = QUrl(QStringLiteral("https://127.0.0.1:%1/v.json").arg(silent.serverPort()));
    o.domain = QStringLiteral("127.0.0.1");
    o.runningVersion = QStringLiteral("1.0");
    // Linux lists one folder per thread of the process here, so the number of entries is the
    // number of threads.
    auto threads = [] {
        return QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size();
    };
    // Taken before the network manager exists, so that a thread it starts is not part of the
    // baseline.
    const qsizetype before = threads();
    {
        QNetworkAccessManager network;
        {
            UpdateChecker checker(store, clock, network, o);
            checker.check();
            // A pending connection shows that the request is under way. Without this wait the
            // checker could be destroyed before anything was started.
            ASSERT_TRUE(spinUntil([&] { return silent.hasPendingConnections(); }));
        }
        // Lets events queued by the dropped request run while the network manager is still alive.
        QCoreApplication::processEvents();
    }
    /* The connection's thread keeps OpenSSL's random generators of its own
     * until it ends: wait for it, or the leak check at exit finds them. */
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // Less is accepted as well as equal, because a thread counted in the baseline may itself have
    // ended by now.
    EXPECT_TRUE(spinUntil([&] { return threads() <= before; })) << "the network's thread did not end";
    EXPECT_FALSE(store.stored(QLatin1String(DefaultsKey::lastUpdateCheck)).isValid());
}

} // namespace
