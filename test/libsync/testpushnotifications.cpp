// Push notifications against the test server's push endpoint: the frames of a login, the signals
// each server message gives, the keep-alive that reconnects a hung connection, refused logins,
// the URL checks that keep the password at the account's server, TLS errors, messages that
// never end, a server that never answers the connection, and a flood of large messages.
#include "account.h"
#include "capabilitiesbuilder.h"
#include "childprocess.h"
#include "logcapture.h"
#include "logger.h"
#include "peakmemory.h"
#include "pushnotifications.h"
#include "pushserver.h"
#include "serveraccount.h"
#include "temporaryconfig.h"
#include "testcredentials.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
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
        // The recorder is the context object of each connection, so the connections end with the
        // recorder as well as with the push object. A test that creates it after the login
        // therefore records nothing of that login, and one that creates it right after setUpPush()
        // sees the login from its first signal.
        connect(push, &PushNotifications::ready, this, [this] { lines << QStringLiteral("ready"); });
        connect(push, &PushNotifications::filesChanged, this,
            [this](Account *) { lines << QStringLiteral("files"); });
        // The ids are joined in the order they came, duplicates included: 1, 2, 2 becomes "ids
        // 1,2,2". An empty list would still leave a line, "ids " with nothing behind it, so a test
        // that expects no line at all proves that the signal was not emitted.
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

// The lines one accepted login gives, in this order. Tests cut the recorded lines with mid() to
// compare just one login with it, so a signal added to the login or moved within it has to be
// changed here.
const QStringList afterLogin{"ready", "files", "notifications", "activities"};

// Carries the path of the log file from floodIsBounded() to floodChild() in the child process. An
// empty value reads the same as an unset one and means a run without a log file.
const char floodLogVariable[] = "TOLVARY_PUSH_FLOOD_LOG";
// The log's bound grows with this count: 300 messages at 512 bytes each allow 153600 bytes.
constexpr int floodMessages = 300;
// What the log of the whole flood may take: a line of a few hundred bytes for each message.
constexpr qint64 floodLogBound = floodMessages * 512;
// What the process may keep once the flood has passed.
constexpr qint64 afterFloodBound = qint64(16) * 1024 * 1024;

} // namespace

class TestPushNotifications : public QObject
{
    Q_OBJECT

    TestSupport::TemporaryConfig _config;
    // The push server is built on the file server inside the fixture. Members are destroyed in
    // reverse order, so the push server has to stay declared after the fixture.
    std::unique_ptr<ServerAccount> _fixture;
    std::unique_ptr<TestServer::PushServer> _push;

    AccountPtr account() const { return _fixture->account(); }
    TestServer::FileServer &server() { return _fixture->server(); }

    void startServers(const ServerAccountOptions &options = {})
    {
        // The old push server goes before the assignment below destroys the fixture whose file
        // server it was built on. This matters when a test calls startServers() a second time,
        // after init() has already started a pair.
        _push.reset();
        _fixture = std::make_unique<ServerAccount>(options);
        QVERIFY(_fixture->isValid());
        _push = std::make_unique<TestServer::PushServer>(server());
        QVERIFY(_push->start());
    }

    // The account sets its push object up from the server's capabilities.
    PushNotifications *setUpPush(const AccountPtr &forAccount)
    {
        // Capabilities are read from the server at the time of the call, so the push server has to
        // be started first. Callers attach spies and recorders to the returned object before they
        // let the event loop run, which is how they catch the first signals of the connection.
        // They never delete the object.
        forAccount->setCapabilities(CapabilitiesBuilder(server().capabilities()).map());
        return forAccount->pushNotifications();
    }

    static CapabilitiesBuilder pushCapabilities(const QString &url)
    {
        // Announces a websocket URL of the test's choosing in place of the server's own, for the
        // tests that need a URL the account has to turn down.
        return CapabilitiesBuilder()
            .set("notify_push/type", QJsonArray{"files"})
            .set("notify_push/endpoints/websocket", url);
    }

private slots:
    // Qt Test calls init() and cleanup() around each test function and each data row, so every row
    // starts with new servers, a new account and connection counts from zero.
    void init() { startServers(); }

    void cleanup()
    {
        _push.reset();
        _fixture.reset();
    }

    void loginFramesAndFirstSignals()
    {
        // The spy exists before the push object is set up, so the signal cannot slip by between
        // the two.
        QSignalSpy accountReady(account().data(), &Account::pushNotificationsReady);
        PushNotifications *push = setUpPush(account());
        QVERIFY(push);
        QVERIFY(!push->isReady());
        SignalRecorder recorder(push);
        QVERIFY(accountReady.wait());
        // Compared without a retry: all four signals have to be out by the time the account
        // reports that it is ready, not some time later.
        QCOMPARE(recorder.lines, afterLogin);
        QVERIFY(push->isReady());
        // This one is retried, because the client can be ready while its last frame is still on
        // the way to the server. The order counts: user name, password, then the request for file
        // ids.
        QTRY_COMPARE(_push->receivedFrames(), QStringList({"alice", "secret", "listen notify_file_id"}));
        QCOMPARE(_push->acceptedConnections(), 1);

        // A second "authenticated" is answered like the first.
        _push->sendText(QStringLiteral("alice"), QStringLiteral("authenticated"));
        // Four lines from the first login and four from the repeated answer make 8, and mid(4)
        // leaves the second set. The request for file ids goes out again too, which brings its
        // count to 2, still over the same connection.
        QTRY_COMPARE(recorder.lines.size(), 8);
        QCOMPARE(recorder.lines.mid(4), afterLogin);
        QTRY_COMPARE(_push->receivedFrames().count("listen notify_file_id"), 2);
    }

    void serverMessages_data()
    {
        QTest::addColumn<QString>("message");
        // An empty text means that the message must give no signal at all.
        QTest::addColumn<QString>("signal");
        QTest::newRow("files") << "notify_file"
                               << "files";
        QTest::newRow("activity") << "notify_activity"
                                  << "activities";
        QTest::newRow("notification") << "notify_notification"
                                      << "notifications";
        QTest::newRow("ids with a duplicate") << "notify_file_id [1, 2, 2]"
                                              << "ids 1,2,2";
        // 8589934592 is 2 to the power of 33. An id cut to 32 bits anywhere on its way would
        // arrive as 0.
        QTest::newRow("ids beyond 32 bits") << "notify_file_id [8589934592]"
                                            << "ids 8589934592";
        QTest::newRow("no ids") << "notify_file_id []"
                                << "";
        QTest::newRow("object instead of ids") << "notify_file_id {\"a\":1}"
                                               << "";
        QTest::newRow("a string beside an id") << "notify_file_id [\"a\", 7]"
                                               << "ids 7";
        // A number that is not whole still counts as an entry and arrives as id 0, unlike the
        // string in the row above, which is left out of the list.
        QTest::newRow("fraction") << "notify_file_id [1.5]"
                                  << "ids 0";
        // The one row whose text is not valid JSON, and so the one for which the parse warning is
        // expected at the end of serverMessages().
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
        // Created after the login, so that its four lines are not mixed with those of the message
        // under test.
        SignalRecorder recorder(push);
        LogCapture log;
        _push->sendText(QStringLiteral("alice"), message);
        // A message sent after it tells when it has been handled.
        _push->sendText(QStringLiteral("alice"), QStringLiteral("notify_activity"));
        QTRY_VERIFY(recorder.lines.contains(QStringLiteral("activities")));
        QStringList expected;
        // For "notify_file" the expected lines are "files" and "activities"; for "hello" there is
        // just "activities", from the message sent behind it.
        if (!signal.isEmpty())
            expected << signal;
        expected << QStringLiteral("activities");
        QCOMPARE(recorder.lines, expected);
        // Both sides are booleans, so the check works in two directions: the broken list has to
        // log the warning, and every other row must not, including the object that stands where a
        // list belongs.
        QCOMPARE(log.contains(QStringLiteral("could not parse received list of file IDs error=")),
            message == QLatin1String("notify_file_id [1,"));
    }

    void serverChangesArriveAtOnce()
    {
        _push->watchUser(QStringLiteral("alice"));
        PushNotifications *push = setUpPush(account());
        QSignalSpy ready(push, &PushNotifications::ready);
        QVERIFY(ready.wait());
        // A login emits filesChanged as well. The spy starts after it, so the count of 1 below
        // belongs to the server's changes alone.
        QSignalSpy files(push, &PushNotifications::filesChanged);
        // One message for the changes of one turn.
        server().tree(QStringLiteral("alice")).putFile("A/new.txt", "content");
        // No event loop runs between the two writes, which is what makes them changes of one turn.
        server().tree(QStringLiteral("alice")).putFile("A/other.txt", "content");
        QVERIFY(files.wait());
        QCOMPARE(files.first().first().value<Account *>(), account().data());
        // Leaves time for a second message to arrive, which would raise the count to 2.
        QTest::qWait(100);
        QCOMPARE(files.count(), 1);

        // With file ids for the sockets that asked for them.
        QSignalSpy ids(push, &PushNotifications::fileIdsChanged);
        _push->notifyFileIds(QStringLiteral("alice"), {5, 6});
        QVERIFY(ids.wait());
        // Argument 0 is the account, argument 1 the list of ids.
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
        // Two pongs show that the keep-alive repeats, and the single accepted connection shows
        // that an answered ping does not lead to a reconnect. The pong lines are debug output,
        // which is why the capture above switches that level on for the category.
        QTRY_VERIFY(log.count(QStringLiteral("Pong received in time")) >= 2);
        QCOMPARE(_push->acceptedConnections(), 1);

        _push->freezeConnections();
        QTRY_VERIFY_WITH_TIMEOUT(
            log.contains(QStringLiteral("Websocket did not respond with a pong in time. Try to reconnect.")),
            10000);
        // The spy still holds the first login, so 2 means exactly one more. The server must have
        // accepted a second connection for it, as the frozen one cannot answer.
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
        // A short interval lets all three attempts pass well within the wait of 10 seconds.
        push->setReconnectTimerInterval(50);
        SignalRecorder recorder(push);
        QVERIFY(disabled.wait(10000));
        // Three logins are refused but one signal is given: the failures before the last are
        // retried without telling the listener.
        QCOMPARE(recorder.lines, QStringList{"authentication failed"});
        QCOMPARE(_push->acceptedConnections(), 3);
        QCOMPARE(_push->receivedFrames().count("wrong"), 3);
        // Six times the retry interval of 50 ms, so a fourth attempt would show up in the count of
        // connections.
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
        // Over plain ws the password of an https account would cross the network unencrypted.
        QTest::newRow("ws for an https account") << "https"
                                                 << "ws"
                                                 << "127.0.0.1";
        QTest::newRow("another host") << "http"
                                      << "ws"
                                      << "localhost";
        QTest::newRow("http instead of ws") << "http"
                                            << "http"
                                            << "127.0.0.1";
        // Both push columns are empty, so the capability holds an empty URL. The refusal has to be
        // logged for this row too.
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
        // The port stays that of the running push server; just scheme and host are replaced. A
        // client that ignored the mismatch would thus have a real listener to connect to, which
        // gives the count of 0 below its meaning.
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
        // Replaces the plain servers that init() started.
        startServers(options);
        // Checks the test's own premise: with any other scheme, the failure below could come from
        // the URL check and not from TLS.
        QCOMPARE(_push->url().scheme(), QStringLiteral("wss"));
        QSignalSpy disabled(account().data(), &Account::pushNotificationsDisabled);
        PushNotifications *push = setUpPush(account());
        SignalRecorder recorder(push);
        QVERIFY(disabled.wait(10000));
        // A TLS error is reported as a failed authentication, not as a lost connection. The empty
        // list of frames shows that neither the user name nor the password left the client.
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
        // A frame of exactly the bound is not too large by itself, so this row depends on the
        // frames of one message being added up. The next row goes over with its first frame.
        QTest::newRow("frames at the bound") << bound << 0 << QString();
        QTest::newRow("a frame past the bound") << bound + 1 << 0 << QString();
        // 16 bytes every 20 ms are 800 bytes a second, or 16000 in the 20 seconds the test waits.
        // Here the limit on time has to end the message, hence the warning this row expects. With
        // a ping interval of 500 ms, about 25 frames pass between two pings.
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
        // Read once, so that the value compared is also the value printed when the check fails.
        const qint64 grown = peak.growth();
        const qint64 bound = TestSupport::PeakMemory::boundFor(PushNotifications::maxMessageBytes);
        peak.report(QTest::currentDataTag(), bound);
        QVERIFY2(grown <= bound, QByteArray::number(grown).constData());
        if (!warning.isEmpty())
            QVERIFY(log.contains(warning));
    }

    // A peer that accepts the connection and then says nothing is a lost connection once the
    // handshake time-out passes, and the account tries again as after any loss.
    void silentPeerIsALostConnection_data()
    {
        QTest::addColumn<int>("silence");
        // The enum travels as an int, because a column of its own type would need that type
        // registered with Qt's meta-type system. The test casts it back.
        QTest::newRow("no answer to the upgrade") << int(TestServer::PushServer::Silence::Upgrade);
        QTest::newRow("no answer to the login") << int(TestServer::PushServer::Silence::Login);
    }

    void silentPeerIsALostConnection()
    {
        QFETCH(int, silence);
        const auto silenceKind = TestServer::PushServer::Silence(silence);
        _push->setSilence(silenceKind);
        // Keeps the retry after the loss short. The silence above is set before the push object
        // exists, so that the very first connection already meets it.
        account()->setPushNotificationsReconnectInterval(50);
        QSignalSpy disabled(account().data(), &Account::pushNotificationsDisabled);
        QSignalSpy accountReady(account().data(), &Account::pushNotificationsReady);
        LogCapture log;
        PushNotifications *push = setUpPush(account());
        QVERIFY(push);
        // Long enough for the login frames to arrive on a loaded machine.
        push->setHandshakeTimeout(3000);
        SignalRecorder recorder(push);
        QVERIFY(disabled.wait(20000));
        QCOMPARE(recorder.lines, QStringList{"connection lost"});
        QCOMPARE(_push->acceptedConnections(), 1);
        QVERIFY(log.contains(QStringLiteral("did not answer the connection and login within 3000 ms")));
        // A silent login has completed the upgrade, so the user name and password arrive, but the
        // request for file ids does not, as it waits for the server's answer. Without an upgrade
        // there is no websocket to carry any frame.
        if (silenceKind == TestServer::PushServer::Silence::Login)
            QCOMPARE(_push->receivedFrames(), QStringList({"alice", "secret"}));
        else
            QVERIFY(_push->receivedFrames().isEmpty());

        // Answered again: the retry connects.
        push->setHandshakeTimeout(30000);
        // The time-out was raised first, to 30 seconds, which is longer than the wait below, so
        // the short one cannot cut off the retry. The same push object and recorder go on across
        // the loss; mid(1) skips the line "connection lost".
        _push->setSilence(TestServer::PushServer::Silence::None);
        QVERIFY(accountReady.wait(20000));
        QCOMPARE(_push->acceptedConnections(), 2);
        QVERIFY(push->isReady());
        QCOMPARE(recorder.lines.mid(1), afterLogin);
    }

    // An upgrade answered with a status line that never ends, sent as fast as the program
    // reads: the program holds no more of it than a few messages' worth, and it is a lost
    // connection once the handshake time-out passes.
    void endlessHandshakeHeadIsBounded()
    {
        _push->setSilence(TestServer::PushServer::Silence::EndlessHead);
        // Puts the next attempt far beyond the end of the test, so that the memory measured and
        // the single recorded line belong to one connection.
        account()->setPushNotificationsReconnectInterval(60000);
        QSignalSpy disabled(account().data(), &Account::pushNotificationsDisabled);
        // Starts before the push object is set up, so that the whole handshake falls within the
        // measurement.
        TestSupport::PeakMemory peak;
        QVERIFY(peak.isValid());
        PushNotifications *push = setUpPush(account());
        QVERIFY(push);
        push->setHandshakeTimeout(3000);
        SignalRecorder recorder(push);
        QVERIFY(disabled.wait(20000));
        QCOMPARE(recorder.lines, QStringList{"connection lost"});
        const qint64 grown = peak.growth();
        const qint64 bound = TestSupport::PeakMemory::boundFor(PushNotifications::maxMessageBytes);
        peak.report("endless handshake head", bound);
        QVERIFY2(grown <= bound, QByteArray::number(grown).constData());
        _push->setSilence(TestServer::PushServer::Silence::None);
    }

    // 300 messages of about the largest size allowed, of control characters a quoted line
    // writes six times as long: the log names each by its kind and size, the process's memory
    // stays within a few messages at its peak, and it comes back to about where it was, with
    // and without a log file (the crash ring keeps the last lines in both).
    void floodIsBounded_data()
    {
        QTest::addColumn<bool>("toFile");
        QTest::newRow("into a log file") << true;
        QTest::newRow("without a log file") << false;
    }

    void floodIsBounded()
    {
        QFETCH(bool, toFile);
        QTemporaryDir dir;
        QProcessEnvironment env;
        env.insert(QString::fromLatin1(floodLogVariable),
            toFile ? dir.filePath(QStringLiteral("flood.log")) : QString());
        // The flood gets a process of its own because memory and the logger belong to a process as
        // a whole, and earlier tests would blur the figures. The 240 seconds leave room for the
        // child's own wait of 180.
        const auto run = TestSupport::runTestFunctionInChild(QStringLiteral("floodChild"), env, 240000);
        for (const auto &line : run.output.split(QLatin1Char('\n'))) {
            // Passes on the measurements the child wrote to stderr, so that they can be read after
            // a successful run too.
            if (line.startsWith(QLatin1String("peak memory:")) || line.startsWith(QLatin1String("log size:")))
                qInfo().noquote() << line;
        }
        QVERIFY2(run.passed(), qPrintable(run.output.right(3000)));
    }

    void floodChild()
    {
        // Being a private slot, this function is also called in an ordinary run of the test
        // program, where it has to skip itself.
        if (!TestSupport::isChildRun())
            QSKIP("runs in a child process");
        // The program's own logger, as in the program: every message passes through it.
        Logger *logger = Logger::instance();
        const QString logFile = qEnvironmentVariable(floodLogVariable);
        if (!logFile.isEmpty())
            logger->setLogFile(logFile);

        PushNotifications *push = setUpPush(account());
        QSignalSpy ready(push, &PushNotifications::ready);
        QVERIFY(ready.wait());
        QSignalSpy activities(push, &PushNotifications::activitiesChanged);
        // Each U+0001 takes one byte in UTF-8, so the message stays 64 bytes below the bound and
        // is accepted as a whole. It matches no known message and gives no signal.
        const QString message(PushNotifications::maxMessageBytes - 64, QChar(0x01));
        // Taken after the login and after the message was built, so that neither counts as memory
        // kept by the flood.
        const qint64 before = TestSupport::PeakMemory::residentBytes();
        {
            TestSupport::PeakMemory peak;
            QVERIFY(peak.isValid());
            // The text sent last marks the end: its one activitiesChanged tells that the flood
            // before it has been handled. The spy was created after the login, whose own signal
            // would otherwise end the wait at once.
            _push->sendFlood(
                QStringLiteral("alice"), message, floodMessages, QStringLiteral("notify_activity"));
            QTRY_COMPARE_WITH_TIMEOUT(activities.count(), 1, 180000);
            const qint64 bound = TestSupport::PeakMemory::boundFor(PushNotifications::maxMessageBytes);
            peak.report("push flood", bound);
            QVERIFY2(peak.growth() <= bound, QByteArray::number(peak.growth()).constData());
        }
        QVERIFY(push->isReady());

        // May be negative when the process gives back more than it took, which passes the check as
        // well.
        const qint64 kept = TestSupport::PeakMemory::residentBytes() - before;
        std::fprintf(stderr, "peak memory: after the flood: kept %lld bytes, bound %lld bytes\n",
            static_cast<long long>(kept),
            static_cast<long long>(TestSupport::PeakMemory::boundOf(afterFloodBound)));
        QVERIFY2(
            kept <= TestSupport::PeakMemory::boundOf(afterFloodBound), QByteArray::number(kept).constData());

        if (!logFile.isEmpty()) {
            // Takes the logger off the file before its size is read.
            logger->setLogFile(QString());
            const qint64 size = QFileInfo(logFile).size();
            std::fprintf(stderr, "log size: %lld bytes, bound %lld bytes\n", static_cast<long long>(size),
                static_cast<long long>(floodLogBound));
            QVERIFY2(size <= floodLogBound, QByteArray::number(size).constData());
        }
    }

    void droppedAccountClosesItsSocket()
    {
        AccountPtr other = Account::create();
        other->setUrl(server().url());
        other->setCredentials(new TestCredentials(QStringLiteral("alice"), QStringLiteral("secret")));
        // The push object is used just to attach the spy and no pointer to it is kept, as it must
        // not be touched once the account is gone.
        QSignalSpy ready(setUpPush(other), &PushNotifications::ready);
        QVERIFY(ready.wait());
        QCOMPARE(_push->authenticatedSockets(QStringLiteral("alice")), 1);
        const QPointer<Account> watched = other.data();
        other.reset();
        // The guarded pointer turns null when the object is destroyed, so this proves that the
        // test held the last strong reference and that the open push connection does not keep its
        // account alive.
        QVERIFY(watched.isNull());
        // Retried, since the server learns of the closed socket only once the event loop runs.
        QTRY_COMPARE(_push->authenticatedSockets(QStringLiteral("alice")), 0);
    }
};

QTEST_GUILESS_MAIN(TestPushNotifications)
#include "testpushnotifications.moc"
