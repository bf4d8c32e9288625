// The access manager against the test server: what every request carries, the request id, the
// redirect policy, the HTTP/2 switch and the answer to an unexpected authentication challenge.
#include "accessmanager.h"
#include "childprocess.h"
#include "cookiejar.h"
#include "fileserver.h"
#include "logcapture.h"
#include "replywait.h"
#include "utility.h"

#include <QCoreApplication>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QSet>
#include <QTest>

#include <memory>

using namespace HVC;
using HVC::TestServer::Fault;
using HVC::TestServer::FileServer;

namespace {
const QRegularExpression requestIdPattern(
    QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"));
}

class TestAccessManager : public QObject
{
    Q_OBJECT

    std::unique_ptr<FileServer> _server;

    QUrl url(const QString &path) const { return QUrl(_server->url().toString() + path); }

    // Sends and waits; the reply belongs to the manager.
    QNetworkReply *send(
        AccessManager &manager, const QByteArray &verb, QNetworkRequest request, const QByteArray &body = {})
    {
        QNetworkReply *reply = manager.sendCustomRequest(request, verb, body);
        [&] { QVERIFY(TestSupport::waitForFinished(reply)); }();
        return reply;
    }

private slots:
    void initTestCase()
    {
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

    void decoration_data()
    {
        QTest::addColumn<QByteArray>("verb");
        QTest::addColumn<QByteArray>("userAgent");
        QTest::addColumn<QByteArray>("accept");
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QByteArray>("expectedUserAgent");
        QTest::addColumn<QByteArray>("expectedContentType");

        const QByteArray system = Utility::userAgentString();
        QTest::newRow("GET gets the system agent")
            << QByteArray("GET") << QByteArray() << QByteArray() << QByteArray() << system << QByteArray();
        QTest::newRow("own agent kept") << QByteArray("GET") << QByteArray("probe/1.0") << QByteArray()
                                        << QByteArray() << QByteArray("probe/1.0") << QByteArray();
        QTest::newRow("own Accept replaced")
            << QByteArray("GET") << QByteArray() << QByteArray("application/json") << QByteArray() << system
            << QByteArray();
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
        if (!userAgent.isEmpty())
            request.setHeader(QNetworkRequest::UserAgentHeader, userAgent);
        if (!accept.isEmpty())
            request.setRawHeader("Accept", accept);
        if (!contentType.isEmpty())
            request.setHeader(QNetworkRequest::ContentTypeHeader, contentType);
        send(manager, verb, request, verb == "GET" ? QByteArray() : QByteArray("<x/>"));

        QCOMPARE(_server->journal().size(), 1);
        const auto entry = _server->journal().last();
        QCOMPARE(entry.method, verb);
        QCOMPARE(entry.headers.value("User-Agent"), expectedUserAgent);
        QCOMPARE(entry.headers.value("Accept"), QByteArray("*/*"));
        QCOMPARE(entry.headers.value("Content-Type"), expectedContentType);
        QVERIFY(requestIdPattern.match(QString::fromLatin1(entry.headers.value("X-Request-ID"))).hasMatch());
    }

    // The agent is kept between requests, but a new application name shows in the next one.
    void userAgentFollowsApplicationName()
    {
        const QString before = QCoreApplication::applicationName();
        AccessManager manager;
        QCoreApplication::setApplicationName(QStringLiteral("first-name"));
        send(manager, "GET", QNetworkRequest(url(QStringLiteral("/status.php"))));
        QCoreApplication::setApplicationName(QStringLiteral("second-name"));
        send(manager, "GET", QNetworkRequest(url(QStringLiteral("/status.php"))));
        QCoreApplication::setApplicationName(before);

        const auto entries = _server->journal().entries();
        QCOMPARE(entries.size(), 2);
        QVERIFY(entries.at(0).headers.value("User-Agent").contains("first-name"));
        QVERIFY(entries.at(1).headers.value("User-Agent").contains("second-name"));
    }

    void requestIdIsNewOnEverySend()
    {
        AccessManager manager;
        QNetworkRequest request(url(QStringLiteral("/status.php")));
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
        QCOMPARE(second->request().rawHeader("X-Request-ID"), secondId);
        // Version 4 and the RFC 4122 variant in every one, none twice.
        QSet<QByteArray> ids;
        for (int i = 0; i < 1000; ++i) {
            const QByteArray id = AccessManager::generateRequestId();
            QVERIFY2(requestIdPattern.match(QString::fromLatin1(id)).hasMatch(), id.constData());
            ids.insert(id);
        }
        QCOMPARE(ids.size(), 1000);
    }

    void redirectsAreLeftToTheCaller()
    {
        _server->faults().add(
            Fault::onPath(QStringLiteral("^/moved$")).redirect(302, url(QStringLiteral("/status.php"))));
        AccessManager manager;

        const auto reply = send(manager, "GET", QNetworkRequest(url(QStringLiteral("/moved"))));
        QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 302);
        QCOMPARE(reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl(),
            url(QStringLiteral("/status.php")));
        QCOMPARE(_server->journal().size(), 1);

        // A caller's own policy stands.
        QNetworkRequest following(url(QStringLiteral("/moved")));
        following.setAttribute(
            QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
        const auto followed = send(manager, "GET", following);
        QCOMPARE(followed->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
        QCOMPARE(_server->journal().count("GET", QStringLiteral("^/status\\.php$")), 1);
        _server->faults().clear();
    }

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
        QCOMPARE(entries.size(), 2);
        QVERIFY(!entries.at(0).headers.contains("Authorization"));
        const QByteArray basic = entries.at(1).headers.value("Authorization");
        QVERIFY(basic.startsWith("Basic "));
        const QByteArray decoded = QByteArray::fromBase64(basic.mid(6));
        QVERIFY2(QRegularExpression(QStringLiteral("^\\{[0-9a-f-]{36}\\}:$"))
                     .match(QString::fromLatin1(decoded))
                     .hasMatch(),
            decoded.constData());
    }

    void cookiesTravelThroughTheJar()
    {
        AccessManager manager;
        QVERIFY(qobject_cast<CookieJar *>(manager.cookieJar()));
        QVERIFY(manager.isStrictTransportSecurityEnabled());

        // A successful login sets the server's session cookie; the next request sends it back.
        QNetworkRequest login(_server->davUrl(QStringLiteral("alice")));
        login.setRawHeader("Authorization", "Basic " + QByteArray("alice:secret").toBase64());
        send(manager, "PROPFIND", login);
        const auto cookies = manager.cookieJar()->cookiesForUrl(_server->url());
        QVERIFY(!cookies.isEmpty());

        send(manager, "PROPFIND", QNetworkRequest(_server->davUrl(QStringLiteral("alice"))));
        QVERIFY(_server->journal().last().headers.value("Cookie").contains(cookies.first().name()));
        QCOMPARE(_server->journal().last().status, 207);
    }

    void http2SwitchChild()
    {
        if (!TestSupport::isChildRun())
            QSKIP("runs in a child process of http2Switch");
        AccessManager manager;
        const bool expected = qEnvironmentVariableIntValue("TEST_EXPECT_HTTP2") == 1;
        // Nothing needs to answer: the attribute is set when the request is created.
        const auto secure = manager.get(QNetworkRequest(QUrl(QStringLiteral("https://127.0.0.1:1/"))));
        QCOMPARE(secure->request().attribute(QNetworkRequest::Http2AllowedAttribute).isValid(), true);
        QCOMPARE(secure->request().attribute(QNetworkRequest::Http2AllowedAttribute).toBool(), expected);
        const auto plain = manager.get(QNetworkRequest(QUrl(QStringLiteral("http://127.0.0.1:1/"))));
        QVERIFY(!plain->request().attribute(QNetworkRequest::Http2AllowedAttribute).isValid());
        secure->abort();
        plain->abort();
    }
    void http2Switch_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("allowed");
        QTest::newRow("empty") << "" << false;
        QTest::newRow("1") << "1" << true;
        QTest::newRow("2") << "2" << false;
        QTest::newRow("word") << "true" << false;
    }
    void http2Switch()
    {
        QFETCH(QString, value);
        QFETCH(bool, allowed);
        QProcessEnvironment environment;
        environment.insert(QStringLiteral("HALVANE_HTTP2_ENABLED"), value);
        environment.insert(
            QStringLiteral("TEST_EXPECT_HTTP2"), allowed ? QStringLiteral("1") : QStringLiteral("0"));
        const auto run = TestSupport::runTestFunctionInChild(QStringLiteral("http2SwitchChild"), environment);
        QVERIFY2(run.passed(), qPrintable(run.output));
    }
};

QTEST_GUILESS_MAIN(TestAccessManager)
#include "testaccessmanager.moc"
