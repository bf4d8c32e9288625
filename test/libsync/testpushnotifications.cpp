// Push notifications against the test server's push endpoint: the frames of a login, the signals
// each server message gives, the keep-alive that reconnects a hung connection, refused logins,
// the URL checks that keep the password at the account's server, TLS errors, and messages that
// never end.
#include "account.h"
#include "capabilitiesbuilder.h"
#include "logcapture.h"
#include "peakmemory.h"
#include "pushnotifications.h"
#include "pushserver.h"
#include "serveraccount.h"
#include "temporaryconfig.h"
#include "testcredentials.h"

#include <QJsonArray>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace HVC;
using TestSupport::CapabilitiesBuilder;
using TestSupport::LogCapture;
using TestSupport::ServerAccount;
using TestSupport::ServerAccountOptions;
using TestSupport::TestCredentials;

namespace {

// Every signal of the object as one line, in order.
class SignalRecorder : public QObject
{
public:
    explicit SignalRecorder(PushNotifications *push)
    {
        connect(push, &PushNotifications::ready, this, [this] { lines << QStringLiteral("ready"); });
        connect(push, &PushNotifications::filesChanged, this,
            [this](Account *) { lines << QStringLiteral("files"); });
        connect(push, &PushNotifications::fileIdsChanged, this, [this](Account *, const QList<qint64> &ids) {
            QStringList text;
            for (const qint64 id : ids)
                text << QString::number(id);
            lines << QStringLiteral("ids ") + text.join(QLatin1Char(','));
        });
        connect(push, &PushNotifications::activitiesChanged, this,
            [this](Account *) { lines << QStringLiteral("activities"); });
        connect(push, &PushNotifications::notificationsChanged, this,
            [this](Account *) { lines << QStringLiteral("notifications"); });
        connect(push, &PushNotifications::authenticationFailed, this,
            [this] { lines << QStringLiteral("authentication failed"); });
        connect(push, &PushNotifications::connectionLost, this,
            [this] { lines << QStringLiteral("connection lost"); });
    }

    QStringList lines;
};

const QStringList afterLogin{"ready", "files", "notifications", "activities"};

} // namespace

class TestPushNotifications : public QObject
{
    Q_OBJECT

    TestSupport::TemporaryConfig _config;
    std::unique_ptr<ServerAccount> _fixture;
    std::unique_ptr<TestServer::PushServer> _push;

    AccountPtr account() const { return _fixture->account(); }
    TestServer::FileServer &server() { return _fixture->server(); }

    void startServers(const ServerAccountOptions &options = {})
    {
        _push.reset();
        _fixture = std::make_unique<ServerAccount>(options);
        QVERIFY(_fixture->isValid());
        _push = std::make_unique<TestServer::PushServer>(server());
        QVERIFY(_push->start());
    }

    // The account sets its push object up from the server's capabilities.
    PushNotifications *setUpPush(const AccountPtr &forAccount)
    {
        forAccount->setCapabilities(CapabilitiesBuilder(server().capabilities()).map());
        return forAccount->pushNotifications();
    }

    static CapabilitiesBuilder pushCapabilities(const QString &url)
    {
        return CapabilitiesBuilder()
            .set("notify_push/type", QJsonArray{"files"})
            .set("notify_push/endpoints/websocket", url);
    }

private slots:
    void init() { startServers(); }

    void cleanup()
    {
        _push.reset();
        _fixture.reset();
    }

    void loginFramesAndFirstSignals()
    {
        QSignalSpy accountReady(account().data(), &Account::pushNotificationsReady);
        PushNotifications *push = setUpPush(account());
        QVERIFY(push);
        QVERIFY(!push->isReady());
        SignalRecorder recorder(push);
        QVERIFY(accountReady.wait());
        QCOMPARE(recorder.lines, afterLogin);
        QVERIFY(push->isReady());
        QTRY_COMPARE(_push->receivedFrames(), QStringList({"alice", "secret", "listen notify_file_id"}));
        QCOMPARE(_push->acceptedConnections(), 1);

        // A second "authenticated" is answered like the first.
        _push->sendText(QStringLiteral("alice"), QStringLiteral("authenticated"));
        QTRY_COMPARE(recorder.lines.size(), 8);
        QCOMPARE(recorder.lines.mid(4), afterLogin);
        QTRY_COMPARE(_push->receivedFrames().count("listen notify_file_id"), 2);
    }

    void serverMessages_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("signal");
        QTest::newRow("files") << "notify_file"
                               << "files";
        QTest::newRow("activity") << "notify_activity"
                                  << "activities";
        QTest::newRow("notification") << "notify_notification"
                                      << "notifications";
        QTest::newRow("ids with a duplicate") << "notify_file_id [1, 2, 2]"
                                              << "ids 1,2,2";
        QTest::newRow("ids beyond 32 bits") << "notify_file_id [8589934592]"
                                            << "ids 8589934592";
        QTest::newRow("no ids") << "notify_file_id []"
                                << "";
        QTest::newRow("object instead of ids") << "notify_file_id {\"a\":1}"
                                               << "";
        QTest::newRow("a string beside an id") << "notify_file_id [\"a\", 7]"
                                               << "ids 7";
        QTest::newRow("fraction") << "notify_file_id [1.5]"
                                  << "ids 0";
        QTest::newRow("broken ids") << "notify_file_id [1,"
                                    << "";
        QTest::newRow("no blank after the prefix") << "notify_file_id"
                                                   << "";
        QTest::newRow("capitals") << "NOTIFY_FILE"
                                  << "";
        QTest::newRow("trailing blank") << "notify_file "
                                        << "";
        QTest::newRow("unknown") << "hello"
                                 << "";
    }

    void serverMessages()
    {
        QFETCH(QString, message);
        QFETCH(QString, signal);
        PushNotifications *push = setUpPush(account());
        QSignalSpy ready(push, &PushNotifications::ready);
        QVERIFY(ready.wait());
        SignalRecorder recorder(push);
        LogCapture log;
        _push->sendText(QStringLiteral("alice"), message);
        // A message sent after it tells when it has been handled.
        _push->sendText(QStringLiteral("alice"), QStringLiteral("notify_activity"));
        QTRY_VERIFY(recorder.lines.contains(QStringLiteral("activities")));
        QStringList expected;
        if (!signal.isEmpty())
            expected << signal;
        expected << QStringLiteral("activities");
        QCOMPARE(recorder.lines, expected);
        QCOMPARE(log.contains(QStringLiteral("could not parse received list of file IDs error=")),
            message == QLatin1String("notify_file_id [1,"));
    }

    void serverChangesArriveAtOnce()
    {
        _push->watchUser(QStringLiteral("alice"));
        PushNotifications *push = setUpPush(account());
        QSignalSpy ready(push, &PushNotifications::ready);
        QVERIFY(ready.wait());
        QSignalSpy files(push, &PushNotifications::filesChanged);
        // One message for the changes of one turn.
        server().tree(QStringLiteral("alice")).putFile("A/new.txt", "content");
        server().tree(QStringLiteral("alice")).putFile("A/other.txt", "content");
        QVERIFY(files.wait());
        QCOMPARE(files.first().first().value<Account *>(), account().data());
        QTest::qWait(100);
        QCOMPARE(files.count(), 1);

        // With file ids for the sockets that asked for them.
        QSignalSpy ids(push, &PushNotifications::fileIdsChanged);
        _push->notifyFileIds(QStringLiteral("alice"), {5, 6});
        QVERIFY(ids.wait());
        QCOMPARE(ids.first().at(1).value<QList<qint64>>(), QList<qint64>({5, 6}));
    }

    void missedPongReconnects()
    {
        PushNotifications *push = setUpPush(account());
        push->setPingInterval(100);
        QSignalSpy ready(push, &PushNotifications::ready);
        QVERIFY(ready.wait());
        // Pongs come while the server reads.
        LogCapture log(QStringLiteral("brevora.sync.pushnotifications.debug=true"));
        QTRY_VERIFY(log.count(QStringLiteral("Pong received in time")) >= 2);
        QCOMPARE(_push->acceptedConnections(), 1);

        _push->freezeConnections();
        QTRY_VERIFY_WITH_TIMEOUT(
            log.contains(QStringLiteral("Websocket did not respond with a pong in time. Try to reconnect.")),
            10000);
        QTRY_COMPARE_WITH_TIMEOUT(ready.count(), 2, 10000);
        QCOMPARE(_push->acceptedConnections(), 2);
        QVERIFY(push->isReady());
    }

    void threeRefusedLoginsStopTheObject()
    {
        const AccountPtr wrong = Account::create();
        wrong->setUrl(server().url());
        wrong->setCredentials(new TestCredentials(QStringLiteral("alice"), QStringLiteral("wrong")));
        QSignalSpy disabled(wrong.data(), &Account::pushNotificationsDisabled);
        PushNotifications *push = setUpPush(wrong);
        push->setReconnectTimerInterval(50);
        SignalRecorder recorder(push);
        QVERIFY(disabled.wait(10000));
        QCOMPARE(recorder.lines, QStringList{"authentication failed"});
        QCOMPARE(_push->acceptedConnections(), 3);
        QCOMPARE(_push->receivedFrames().count("wrong"), 3);
        QTest::qWait(300);
        QCOMPARE(_push->acceptedConnections(), 3);
        QVERIFY(!push->isReady());
        QCOMPARE(_push->authenticatedSockets(QStringLiteral("alice")), 0);
    }

    void foreignUrlsAreNeverContacted_data()
    {
        QTest::addColumn<QString>("accountScheme");
        QTest::addColumn<QString>("pushScheme");
        QTest::addColumn<QString>("pushHost");
        QTest::newRow("wss for an http account") << "http"
                                                 << "wss"
                                                 << "127.0.0.1";
        QTest::newRow("ws for an https account") << "https"
                                                 << "ws"
                                                 << "127.0.0.1";
        QTest::newRow("another host") << "http"
                                      << "ws"
                                      << "localhost";
        QTest::newRow("http instead of ws") << "http"
                                            << "http"
                                            << "127.0.0.1";
        QTest::newRow("nothing announced") << "http"
                                           << ""
                                           << "";
    }

    void foreignUrlsAreNeverContacted()
    {
        QFETCH(QString, accountScheme);
        QFETCH(QString, pushScheme);
        QFETCH(QString, pushHost);
        QUrl accountUrl = server().url();
        accountUrl.setScheme(accountScheme);
        account()->setUrl(accountUrl);
        QUrl pushUrl = _push->url();
        pushUrl.setScheme(pushScheme);
        pushUrl.setHost(pushHost);
        LogCapture log;
        account()->setCapabilities(
            pushCapabilities(pushScheme.isEmpty() ? QString() : pushUrl.toString()).map());
        PushNotifications *push = account()->pushNotifications();
        QVERIFY(push);
        QTest::qWait(300);
        QCOMPARE(_push->acceptedConnections(), 0);
        QVERIFY(!push->isReady());
        QVERIFY(log.contains(QStringLiteral("Refusing the push notification URL")));
    }

    void tlsErrorsAreNeverIgnored()
    {
        // The account trusts the test certificate for its requests; the push socket knows
        // only the system's authorities.
        ServerAccountOptions options;
        options.tls = true;
        startServers(options);
        QCOMPARE(_push->url().scheme(), QStringLiteral("wss"));
        QSignalSpy disabled(account().data(), &Account::pushNotificationsDisabled);
        PushNotifications *push = setUpPush(account());
        SignalRecorder recorder(push);
        QVERIFY(disabled.wait(10000));
        QCOMPARE(recorder.lines, QStringList{"authentication failed"});
        QVERIFY(_push->receivedFrames().isEmpty());
    }

    // A message that never ends, whether fast in frames at the bound, in one frame past it, or
    // slowly in small frames between answered pings, closes the socket as a lost connection,
    // the memory it took within a few times the bound.
    void endlessMessageClosesTheSocket_data()
    {
        QTest::addColumn<qint64>("frameBytes");
        QTest::addColumn<int>("intervalMs");
        QTest::addColumn<QString>("warning");

        const qint64 bound = PushNotifications::maxMessageBytes;
        QTest::newRow("frames at the bound") << bound << 0 << QString();
        QTest::newRow("a frame past the bound") << bound + 1 << 0 << QString();
        QTest::newRow("small frames, slowly")
            << qint64(16) << 20 << QStringLiteral("did not complete within");
    }

    void endlessMessageClosesTheSocket()
    {
        QFETCH(qint64, frameBytes);
        QFETCH(int, intervalMs);
        QFETCH(QString, warning);
        PushNotifications *push = setUpPush(account());
        push->setPingInterval(500);
        QSignalSpy ready(push, &PushNotifications::ready);
        QVERIFY(ready.wait());
        SignalRecorder recorder(push);
        LogCapture log;
        TestSupport::PeakMemory peak;
        QVERIFY(peak.isValid());

        _push->sendEndlessMessage(QStringLiteral("alice"), frameBytes, intervalMs);
        QTRY_VERIFY_WITH_TIMEOUT(recorder.lines.contains(QStringLiteral("connection lost")), 20000);
        QVERIFY(!push->isReady());
        QTRY_COMPARE(_push->authenticatedSockets(QStringLiteral("alice")), 0);
        const qint64 grown = peak.growth();
        const qint64 bound = TestSupport::PeakMemory::boundFor(PushNotifications::maxMessageBytes);
        peak.report(QTest::currentDataTag(), bound);
        QVERIFY2(grown <= bound, QByteArray::number(grown).constData());
        if (!warning.isEmpty())
            QVERIFY(log.contains(warning));
    }

    void droppedAccountClosesItsSocket()
    {
        AccountPtr other = Account::create();
        other->setUrl(server().url());
        other->setCredentials(new TestCredentials(QStringLiteral("alice"), QStringLiteral("secret")));
        QSignalSpy ready(setUpPush(other), &PushNotifications::ready);
        QVERIFY(ready.wait());
        QCOMPARE(_push->authenticatedSockets(QStringLiteral("alice")), 1);
        const QPointer<Account> watched = other.data();
        other.reset();
        QVERIFY(watched.isNull());
        QTRY_COMPARE(_push->authenticatedSockets(QStringLiteral("alice")), 0);
    }
};

QTEST_GUILESS_MAIN(TestPushNotifications)
#include "testpushnotifications.moc"
