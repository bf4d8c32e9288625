// The access manager against the test server: what every request carries, the request id, the
// redirect policy, the HTTP/2 switch, the answer to an unexpected authentication challenge, and
// the bounds every reply of the program gets.
#include "abstractnetworkjob.h"
#include "accessmanager.h"
#include "childprocess.h"
#include "cookiejar.h"
#include "fileserver.h"
#include "logcapture.h"
#include "networkjobs.h"
#include "replyrecorder.h"
#include "replysizelimit.h"
#include "replywait.h"
#include "syncclient.h"
#include "temporaryconfig.h"
#include "utility.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDirIterator>
#include <QFile>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace HVC;
using HVC::TestServer::Fault;
using HVC::TestServer::FileServer;

namespace {
// The tests send requests through the access manager to one in-process FileServer and compare what
// its journal recorded with what the reply reports. initTestCase() starts that server once. init()
// empties the journal before every test function and data row, so journal counts start from zero.
// Faults change how the server answers a path, and they stay until a test clears them. The HTTP/2
// tests instead run a function of this same program again in a child process, where no server
// exists. One further test sends nothing and searches the source tree as text.
const QRegularExpression requestIdPattern(
    QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"));
}

// _server is null in a child run, so a function meant for the child must not use url(), the
// journal or the faults.
class TestAccessManager : public QObject
{
    Q_OBJECT

    std::unique_ptr<FileServer> _server;

    // The path is appended as plain text, so it has to bring its own leading slash.
    QUrl url(const QString &path) const { return QUrl(_server->url().toString() + path); }

    // Sends and waits; the reply belongs to the manager.
    QNetworkReply *send(
        AccessManager &manager, const QByteArray &verb, QNetworkRequest request, const QByteArray &body = {})
    {
        // Going through sendCustomRequest() even for GET lets one helper serve WebDAV verbs such
        // as PROPFIND as well.
        QNetworkReply *reply = manager.sendCustomRequest(request, verb, body);
        // QVERIFY expands to a bare return on failure, which does not compile in a function that
        // returns a pointer. The lambda takes that return. A timed-out wait therefore marks the
        // test as failed, but send() still hands back the reply and the caller goes on.
        [&] { QVERIFY(TestSupport::waitForFinished(reply)); }();
        return reply;
    }

private slots:
    void initTestCase()
    {
        // Qt Test runs this slot in the child process too. Returning early leaves _server null
        // there, which init() allows for.
        if (TestSupport::isChildRun())
            return;
        _server = std::make_unique<FileServer>();
        _server->addUser(QStringLiteral("alice"), QStringLiteral("secret"));
        QVERIFY(_server->start());
    }

    void init()
    {
        if (_server)
            _server->journal().clear();
    }

    // An empty input column means that the caller does not set the header at all. An empty
    // expected Content-Type means that none arrived, since looking up a missing header gives an
    // empty value.
    void decoration_data()
    {
        QTest::addColumn<QByteArray>("verb");
        QTest::addColumn<QByteArray>("userAgent");
        QTest::addColumn<QByteArray>("accept");
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QByteArray>("expectedUserAgent");
        QTest::addColumn<QByteArray>("expectedContentType");

        // The expectation comes from the same utility function, so the rows check that its agent
        // is sent, not how its text is made up.
        const QByteArray system = Utility::userAgentString();
        QTest::newRow("GET gets the system agent")
            << QByteArray("GET") << QByteArray() << QByteArray() << QByteArray() << system << QByteArray();
        QTest::newRow("own agent kept") << QByteArray("GET") << QByteArray("probe/1.0") << QByteArray()
                                        << QByteArray() << QByteArray("probe/1.0") << QByteArray();
        QTest::newRow("own Accept replaced")
            << QByteArray("GET") << QByteArray() << QByteArray("application/json") << QByteArray() << system
            << QByteArray();
        // For PROPFIND the caller's application/json must arrive as text/xml. The PROPPATCH and
        // PUT rows below show that this override is tied to the verb.
        QTest::newRow("PROPFIND content type forced")
            << QByteArray("PROPFIND") << QByteArray() << QByteArray() << QByteArray("application/json")
            << system << QByteArray("text/xml; charset=utf-8");
        QTest::newRow("PROPFIND without content type")
            << QByteArray("PROPFIND") << QByteArray() << QByteArray() << QByteArray() << system
            << QByteArray("text/xml; charset=utf-8");
        QTest::newRow("PROPPATCH keeps its own")
            << QByteArray("PROPPATCH") << QByteArray() << QByteArray() << QByteArray("application/xml")
            << system << QByteArray("application/xml");
        QTest::newRow("PUT keeps its own")
            << QByteArray("PUT") << QByteArray() << QByteArray() << QByteArray("application/octet-stream")
            << system << QByteArray("application/octet-stream");
    }
    void decoration()
    {
        QFETCH(QByteArray, verb);
        QFETCH(QByteArray, userAgent);
        QFETCH(QByteArray, accept);
        QFETCH(QByteArray, contentType);
        QFETCH(QByteArray, expectedUserAgent);
        QFETCH(QByteArray, expectedContentType);

        AccessManager manager;
        QNetworkRequest request(url(QStringLiteral("/status.php")));
        // Headers are set only for non-empty columns, so a row without a value tests a missing
        // header and not an empty one.
        if (!userAgent.isEmpty())
            request.setHeader(QNetworkRequest::UserAgentHeader, userAgent);
        if (!accept.isEmpty())
            request.setRawHeader("Accept", accept);
        if (!contentType.isEmpty())
            request.setHeader(QNetworkRequest::ContentTypeHeader, contentType);
        // GET goes out without a body; the other verbs carry a small one.
        send(manager, verb, request, verb == "GET" ? QByteArray() : QByteArray("<x/>"));

        // Exactly one entry also rules out a hidden retry or a followed redirect, so last() is
        // sure to be the request just sent.
        QCOMPARE(_server->journal().size(), 1);
        const auto entry = _server->journal().last();
        QCOMPARE(entry.method, verb);
        QCOMPARE(entry.headers.value("User-Agent"), expectedUserAgent);
        QCOMPARE(entry.headers.value("Accept"), QByteArray("*/*"));
        QCOMPARE(entry.headers.value("Content-Type"), expectedContentType);
        // The id is random, so only its form can be compared here.
        QVERIFY(requestIdPattern.match(QString::fromLatin1(entry.headers.value("X-Request-ID"))).hasMatch());
    }

    // The agent is kept between requests, but a new application name shows in the next one.
    void userAgentFollowsApplicationName()
    {
        // The application name is global to the process, so it is saved here and put back below.
        const QString before = QCoreApplication::applicationName();
        // Both sends share this manager on purpose. With one manager per send, an agent that had
        // been kept too long would go unnoticed.
        AccessManager manager;
        QCoreApplication::setApplicationName(QStringLiteral("first-name"));
        send(manager, "GET", QNetworkRequest(url(QStringLiteral("/status.php"))));
        QCoreApplication::setApplicationName(QStringLiteral("second-name"));
        send(manager, "GET", QNetworkRequest(url(QStringLiteral("/status.php"))));
        // The name is restored before the first check, because a failing QCOMPARE returns at once
        // and would leave "second-name" to the tests that follow.
        QCoreApplication::setApplicationName(before);

        const auto entries = _server->journal().entries();
        QCOMPARE(entries.size(), 2);
        QVERIFY(entries.at(0).headers.value("User-Agent").contains("first-name"));
        QVERIFY(entries.at(1).headers.value("User-Agent").contains("second-name"));
    }

    // Sends one request object twice, with an id already set by the caller. Neither send may use
    // that id, and the two may not share one.
    void requestIdIsNewOnEverySend()
    {
        AccessManager manager;
        QNetworkRequest request(url(QStringLiteral("/status.php")));
        // This value does not fit requestIdPattern, so the pattern checks below would fail if it
        // were passed through.
        request.setRawHeader("X-Request-ID", "chosen-by-caller");
        const auto first = send(manager, "GET", request);
        const auto second = send(manager, "GET", request);

        const auto entries = _server->journal().entries();
        QCOMPARE(entries.size(), 2);
        const QByteArray firstId = entries.at(0).headers.value("X-Request-ID");
        const QByteArray secondId = entries.at(1).headers.value("X-Request-ID");
        QVERIFY(requestIdPattern.match(QString::fromLatin1(firstId)).hasMatch());
        QVERIFY(requestIdPattern.match(QString::fromLatin1(secondId)).hasMatch());
        QVERIFY(firstId != secondId);
        // The reply's request carries the id that was sent.
        QCOMPARE(first->request().rawHeader("X-Request-ID"), firstId);
        // Having the sent id on the reply lets code that holds only the reply name the same
        // request as the server does.
        QCOMPARE(second->request().rawHeader("X-Request-ID"), secondId);
        // Version 4 and the RFC 4122 variant in every one, none twice.
        QSet<QByteArray> ids;
        // The generator is called directly here, which allows many samples without any network
        // traffic.
        for (int i = 0; i < 1000; ++i) {
            const QByteArray id = AccessManager::generateRequestId();
            QVERIFY2(requestIdPattern.match(QString::fromLatin1(id)).hasMatch(), id.constData());
            ids.insert(id);
        }
        // The set drops duplicates, so a single repeated id would leave 999 entries.
        QCOMPARE(ids.size(), 1000);
    }

    // Covers both sides of the policy: without a wish from the caller the 302 itself is the
    // result, and with an explicit policy on the request the redirect is followed.
    void redirectsAreLeftToTheCaller()
    {
        // The pattern is anchored at both ends, so the fault hits /moved alone and the redirect
        // target still gets its normal answer.
        _server->faults().add(
            Fault::onPath(QStringLiteral("^/moved$")).redirect(302, url(QStringLiteral("/status.php"))));
        AccessManager manager;

        const auto reply = send(manager, "GET", QNetworkRequest(url(QStringLiteral("/moved"))));
        QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 302);
        QCOMPARE(reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl(),
            url(QStringLiteral("/status.php")));
        // One journal entry proves that the target was reported in the attribute but not fetched.
        QCOMPARE(_server->journal().size(), 1);

        // A caller's own policy stands.
        QNetworkRequest following(url(QStringLiteral("/moved")));
        // This policy lets Qt follow redirects that do not go from https to http. Both addresses
        // here are on the same server, so the scheme stays the same.
        following.setAttribute(
            QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
        const auto followed = send(manager, "GET", following);
        QCOMPARE(followed->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
        // The journal was not cleared between the two sends, so a count of one covers both: none
        // from the first and one from the second.
        QCOMPARE(_server->journal().count("GET", QStringLiteral("^/status\\.php$")), 1);
        _server->faults().clear();
    }

    // The request names no user, so the server challenges it. The manager has to answer with
    // something that fails cleanly, without waiting for input and without trying again and again.
    void unexpectedChallengeEndsInAuthenticationError()
    {
        AccessManager manager;
        TestSupport::LogCapture log;
        const auto reply =
            send(manager, "PROPFIND", QNetworkRequest(_server->davUrl(QStringLiteral("alice"))));
        QCOMPARE(reply->error(), QNetworkReply::AuthenticationRequiredError);
        QCOMPARE(
            log.count(QStringLiteral("Server requested authentication and we didn't provide a user")), 1);

        // The answer to the challenge was a random user in braces with no password.
        const auto entries = _server->journal().entries();
        // The first entry is the bare request and the second is the repeat with the made-up user.
        // A third would mean that the manager answers a repeated challenge as well.
        QCOMPARE(entries.size(), 2);
        QVERIFY(!entries.at(0).headers.contains("Authorization"));
        const QByteArray basic = entries.at(1).headers.value("Authorization");
        QVERIFY(basic.startsWith("Basic "));
        // The first six characters are "Basic " with its blank; the rest is the base64 of user and
        // password.
        const QByteArray decoded = QByteArray::fromBase64(basic.mid(6));
        // The 36 characters between the braces are the length of a UUID in text form, 32 hex
        // digits and 4 hyphens. The colon right before the end of the pattern means an empty
        // password.
        QVERIFY2(QRegularExpression(QStringLiteral("^\\{[0-9a-f-]{36}\\}:$"))
                     .match(QString::fromLatin1(decoded))
                     .hasMatch(),
            decoded.constData());
    }

    void cookiesTravelThroughTheJar()
    {
        AccessManager manager;
        // The test installs no jar, so the manager must have brought this one itself.
        QVERIFY(qobject_cast<CookieJar *>(manager.cookieJar()));
        QVERIFY(manager.isStrictTransportSecurityEnabled());

        // A successful login sets the server's session cookie; the next request sends it back.
        QNetworkRequest login(_server->davUrl(QStringLiteral("alice")));
        // Setting the header by hand logs in on the first request, so no challenge is involved.
        login.setRawHeader("Authorization", "Basic " + QByteArray("alice:secret").toBase64());
        send(manager, "PROPFIND", login);
        // Asking by URL returns just the cookies whose domain and path match, which are those the
        // next request may carry.
        const auto cookies = manager.cookieJar()->cookiesForUrl(_server->url());
        QVERIFY(!cookies.isEmpty());

        // This request has no Authorization header of its own, so the 207 checked below depends on
        // the session cookie.
        send(manager, "PROPFIND", QNetworkRequest(_server->davUrl(QStringLiteral("alice"))));
        QVERIFY(_server->journal().last().headers.value("Cookie").contains(cookies.first().name()));
        QCOMPARE(_server->journal().last().status, 207);
    }

    // A reply nobody else bounds is cut at its bound, or at its deadline when it trickles: by
    // default the network jobs' bound and time-out, or those its request names.
    void repliesAreBounded_data()
    {
        QTest::addColumn<Fault>("fault");
        // Zero stands for "not named" in this column and in the next one; repliesAreBounded() then
        // leaves the attribute off the request.
        QTest::addColumn<qint64>("maxBytes"); // 0: the request names none
        QTest::addColumn<qint64>("deadlineMsec");
        QTest::addColumn<QString>("refusal");

        const qint64 defaultBound = AbstractNetworkJob::defaultMaxReplyBytes;
        // The body never ends, so only the count of bytes received can stop it, and the expected
        // text is the one for received data.
        QTest::newRow("endless body, default bound")
            << Fault::onPath(QStringLiteral("^/endless$")).reply(200, "{").endless(QByteArray(4096, 'x'))
            << qint64(0) << qint64(0) << receivedReplyTooLarge(defaultBound);
        // The 2000 announced bytes already exceed the bound of 1000, so the refusal names both
        // numbers and is not the one for received data.
        QTest::newRow("announced length past a named bound")
            << Fault::onPath(QStringLiteral("^/endless$")).reply(200, QByteArray(2000, 'x')) << qint64(1000)
            << qint64(0) << announcedReplyTooLarge(2000, 1000);
        // Only the deadline is named, so the default size bound applies too. The expected text
        // shows that the 500 ms ran out first.
        QTest::newRow("trickle past a named deadline")
            << Fault::onPath(QStringLiteral("^/endless$")).reply(200, "{").endless("x").slow(1, 100)
            << qint64(0) << qint64(500) << replyTooSlow(500);
    }

    void repliesAreBounded()
    {
        QFETCH(Fault, fault);
        QFETCH(qint64, maxBytes);
        QFETCH(qint64, deadlineMsec);
        QFETCH(QString, refusal);
        _server->faults().add(fault);
        AccessManager manager;
        QNetworkRequest request(url(QStringLiteral("/endless")));
        if (maxBytes > 0)
            request.setAttribute(MaxReplyBytesAttribute, maxBytes);
        if (deadlineMsec > 0)
            request.setAttribute(ReplyDeadlineAttribute, deadlineMsec);
        // get() is used in place of send() because the buffer size has to be read before the wait,
        // while the reply is still running.
        QNetworkReply *reply = manager.get(request);
        // A limited read buffer keeps Qt from piling up unread data in memory. It has to be in
        // place as soon as the reply exists, before any data arrives.
        QCOMPARE(reply->readBufferSize(),
            readBufferSizeFor(maxBytes > 0 ? maxBytes : AbstractNetworkJob::defaultMaxReplyBytes));
        // The default-bound row must first receive data up to the full bound, so the wait is far
        // longer than the 500 ms deadline in the table.
        QVERIFY(TestSupport::waitForFinished(reply, 60000));
        // This is the error that an aborted reply reports. It does not tell why the reply was cut,
        // so the refusal text is compared as well.
        QCOMPARE(reply->error(), QNetworkReply::OperationCanceledError);
        QCOMPARE(replySizeRefusal(reply), refusal);
        _server->faults().clear();
    }

    // A trickle with no deadline named ends at the HTTP time-out, read when the request is made.
    void defaultDeadlineIsTheHttpTimeout()
    {
        _server->faults().add(
            Fault::onPath(QStringLiteral("^/endless$")).reply(200, "{").endless("x").slow(1, 200));
        AccessManager manager;
        // httpTimeout is static and shared by the whole program, so it is changed for one call
        // only.
        const int saved = AbstractNetworkJob::httpTimeout;
        AbstractNetworkJob::httpTimeout = 1;
        QNetworkReply *reply = manager.get(QNetworkRequest(url(QStringLiteral("/endless"))));
        // The old value is back before the reply has had time to run out. The reply can still end
        // after one second only if its deadline was fixed inside get().
        AbstractNetworkJob::httpTimeout = saved;
        QVERIFY(TestSupport::waitForFinished(reply, 20000));
        // The time-out is held in seconds and the deadline in milliseconds, so 1 becomes 1000.
        QCOMPARE(replySizeRefusal(reply), replyTooSlow(1000));
        _server->faults().clear();
    }

    // The program's requests, as a sync run, its jobs and the account's raw requests send them:
    // every one the server saw went through an access manager and had a bounded read buffer and
    // a running time-out.
    void programRequestsAreBounded()
    {
        // Declared first and so destroyed last: the temporary settings outlive the client that
        // uses them.
        TestSupport::TemporaryConfig config;
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        auto &tree = _server->tree(QStringLiteral("alice"));
        // Each side starts with a file the other lacks, so the first run has to download one and
        // upload the other.
        tree.mkpath("Remote/Inner");
        tree.putFile("Remote/Inner/down.txt", "from the server");
        QDir(folder.path()).mkpath(QStringLiteral("Local"));
        QFile up(folder.path() + QStringLiteral("/Local/up.txt"));
        QVERIFY(up.open(QIODevice::WriteOnly));
        up.write("from the client");
        // The text must reach the file before its time is set. Written out later by close(), it
        // would give the file a fresh modification time again.
        up.flush();
        // Older than the run, or the run takes it for a file still being written.
        QVERIFY(up.setFileTime(QDateTime::currentDateTime().addSecs(-60), QFileDevice::FileModificationTime));
        up.close();

        // The recorder has to exist before the client, or the client's first requests would be in
        // the journal without a record.
        TestSupport::ReplyRecorder recorder;
        TestSupport::SyncClientOptions options;
        options.serverUrl = _server->url();
        options.localRoot = folder.path() + QLatin1Char('/');
        TestSupport::SyncClient client(options);
        QVERIFY(client.run());
        QVERIFY(client.lastRunSucceeded());
        // One check for each direction: the server's file has arrived locally, and the local file
        // is on the server.
        QVERIFY(QFile::exists(folder.path() + QStringLiteral("/Remote/Inner/down.txt")));
        QVERIFY(tree.find("Local/up.txt"));

        // A renamed and a deleted file.
        QVERIFY(QFile::rename(folder.path() + QStringLiteral("/Local/up.txt"),
            folder.path() + QStringLiteral("/Local/moved.txt")));
        QVERIFY(QFile::remove(folder.path() + QStringLiteral("/Remote/Inner/down.txt")));
        // The second run carries the local rename and deletion to the server, which gives the MOVE
        // and DELETE requests counted below.
        QVERIFY(client.run());
        QVERIFY(tree.find("Local/moved.txt"));

        const AccountPtr account = client.account();
        auto *simple = account->sendRequest(QByteArrayLiteral("GET"), url(QStringLiteral("/status.php")));
        // The spy may be attached after the request is sent because no event loop runs in between
        // to deliver the answer.
        QSignalSpy simpleDone(simple, &SimpleNetworkJob::finishedSignal);
        QVERIFY(simpleDone.wait());
        // The server is told to answer /icon itself, so the icon job gets a picture type without a
        // real file in the tree.
        _server->faults().add(Fault::onPath(QStringLiteral("^/icon$")).reply(200, "x", "image/png"));
        auto *icon = new IconJob(account, url(QStringLiteral("/icon")));
        QSignalSpy iconDone(icon, &IconJob::jobFinished);
        QVERIFY(iconDone.wait());
        QNetworkReply *raw =
            account->sendRawRequest(QByteArrayLiteral("GET"), url(QStringLiteral("/status.php")));
        QVERIFY(TestSupport::waitForFinished(raw));
        // A raw reply has no job that would delete it, so the test does.
        raw->deleteLater();
        _server->faults().clear();

        // These counts keep the final check meaningful: without an upload, a move and a deletion,
        // "nothing unbounded" would say little about a sync run.
        QVERIFY(_server->journal().count("PUT") >= 1);
        QVERIFY(_server->journal().count("MOVE") >= 1);
        QVERIFY(_server->journal().count("DELETE") >= 1);
        // The server's journal is the reference, so a request that bypassed the recorder is listed
        // as well.
        const QStringList unbounded = recorder.unbounded(_server->journal());
        QVERIFY2(unbounded.isEmpty(), qPrintable(unbounded.join(QLatin1Char('\n'))));
    }

    // The program makes its access managers in one place: the account's credentials, and the
    // two plain ones of the QML engine and the update check. A manager of its own, or a push
    // socket without size limits, would take replies past every bound.
    void networkAccessIsMadeInOnePlace()
    {
        // Matches a manager made with new, make_unique or make_shared, one declared as a variable,
        // and a class derived from it. A pointer such as "QNetworkAccessManager *manager" does not
        // match, because a star follows where the pattern wants a name.
        const QRegularExpression ownManager(QStringLiteral(
            R"((new\s+QNetworkAccessManager\b|make_(unique|shared)<\s*QNetworkAccessManager\s*>|\bQNetworkAccessManager\s+[A-Za-z_]\w*\s*[;({=]|public\s+QNetworkAccessManager\b))"));
        const QRegularExpression webSocket(
            QStringLiteral(R"(new\s+QWebSocket\b|\bQWebSocket\s+[A-Za-z_]\w*\s*[;({])"));
        QStringList faults;
        for (const QString &dir : {QStringLiteral("/src/libsync"), QStringLiteral("/src/gui")}) {
            // The sources are read from the path compiled in, so the source tree must be there
            // when the test runs.
            QDirIterator files(QStringLiteral(TOLVARY_SOURCE_DIR) + dir,
                {QStringLiteral("*.cpp"), QStringLiteral("*.h")}, QDir::Files, QDirIterator::Subdirectories);
            while (files.hasNext()) {
                const QString path = files.next();
                QFile file(path);
                QVERIFY(file.open(QIODevice::ReadOnly));
                const QString text = QString::fromUtf8(file.readAll());
                // The one header exempt from the search, as it holds the derived manager class
                // itself.
                const bool theManager = path.endsWith(QStringLiteral("/src/libsync/accessmanager.h"));
                if (!theManager && text.contains(ownManager))
                    faults << path + QStringLiteral(": makes a network access manager of its own");
                // The check works per file: both setters must appear in the same file that creates
                // the socket, whichever socket they are called on.
                if (text.contains(webSocket)
                    && !(text.contains(QStringLiteral("setMaxAllowedIncomingMessageSize"))
                        && text.contains(QStringLiteral("setMaxAllowedIncomingFrameSize"))))
                    faults << path + QStringLiteral(": a WebSocket without size limits");
            }
        }
        // Offenders are collected first, so one run names every file and not just the first.
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QLatin1Char('\n'))));
    }

    // Qt Test also calls this slot in a normal run, where it skips itself. Its real caller is
    // http2Switch(), which starts it once per data row.
    void http2SwitchChild()
    {
        if (!TestSupport::isChildRun())
            QSKIP("runs in a child process of http2Switch");
        AccessManager manager;
        // The parent passes the expected result as 1 or 0 through the environment, since the child
        // cannot see the data row.
        const bool expected = qEnvironmentVariableIntValue("TEST_EXPECT_HTTP2") == 1;
        // Nothing needs to answer: the attribute is set when the request is created.
        const auto secure = manager.get(QNetworkRequest(QUrl(QStringLiteral("https://127.0.0.1:1/"))));
        // The attribute must be present even when the expected value is false. If it were missing,
        // Qt's own default would decide.
        QCOMPARE(secure->request().attribute(QNetworkRequest::Http2AllowedAttribute).isValid(), true);
        QCOMPARE(secure->request().attribute(QNetworkRequest::Http2AllowedAttribute).toBool(), expected);
        const auto plain = manager.get(QNetworkRequest(QUrl(QStringLiteral("http://127.0.0.1:1/"))));
        // For plain http the manager leaves the attribute alone, whatever the switch says.
        QVERIFY(!plain->request().attribute(QNetworkRequest::Http2AllowedAttribute).isValid());
        secure->abort();
        plain->abort();
    }
    // Only the exact value 1 turns HTTP/2 on. Neither another number nor the word "true" is
    // enough.
    void http2Switch_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("allowed");
        QTest::newRow("empty") << "" << false;
        QTest::newRow("1") << "1" << true;
        QTest::newRow("2") << "2" << false;
        QTest::newRow("word") << "true" << false;
    }
    // A new process for each row gives every value an environment of its own, and the parent's
    // stays untouched.
    void http2Switch()
    {
        QFETCH(QString, value);
        QFETCH(bool, allowed);
        QProcessEnvironment environment;
        environment.insert(QStringLiteral("HALVANE_HTTP2_ENABLED"), value);
        environment.insert(
            QStringLiteral("TEST_EXPECT_HTTP2"), allowed ? QStringLiteral("1") : QStringLiteral("0"));
        const auto run = TestSupport::runTestFunctionInChild(QStringLiteral("http2SwitchChild"), environment);
        // The child's output becomes the failure message, or the check that failed in there would
        // stay unknown.
        QVERIFY2(run.passed(), qPrintable(run.output));
    }
};

// Provides a QCoreApplication without a GUI, which is enough for the event loop that the network
// replies need.
QTEST_GUILESS_MAIN(TestAccessManager)
#include "testaccessmanager.moc"
