// The HTTP log: request and response lines, header and body redaction, the preview limit and
// the content types that get a preview.
#include "accessmanager.h"
#include "fileserver.h"
#include "httplogger.h"
#include "logcapture.h"
#include "replywait.h"

#include <QBuffer>
#include <QLoggingCategory>
#include <QNetworkCookieJar>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QTest>

#include <memory>

using namespace HVC;
using HVC::TestServer::Fault;
using HVC::TestServer::FileServer;

namespace {
const QByteArray category = "sync.httplogger";
const QString enableRule = QStringLiteral("sync.httplogger.info=true");
}

class TestHttpLogger : public QObject
{
    Q_OBJECT

    std::unique_ptr<FileServer> _server;

    QUrl url(const QString &path) const { return QUrl(_server->url().toString() + path); }

    // Sends through a fresh access manager while the log is on, and returns the logger's lines.
    QStringList exchange(const QByteArray &verb, QNetworkRequest request, QIODevice *body = nullptr)
    {
        TestSupport::LogCapture log(enableRule);
        AccessManager manager;
        QNetworkReply *reply = manager.sendCustomRequest(request, verb, body);
        [&] { QVERIFY(TestSupport::waitForFinished(reply)); }();
        return log.messages(category);
    }

    QStringList exchange(const QByteArray &verb, QNetworkRequest request, const QByteArray &body,
        const QByteArray &contentType)
    {
        request.setHeader(QNetworkRequest::ContentTypeHeader, contentType);
        QBuffer buffer;
        buffer.setData(body);
        return exchange(verb, request, &buffer);
    }

private slots:
    void initTestCase()
    {
        _server = std::make_unique<FileServer>();
        _server->addUser(QStringLiteral("alice"), QStringLiteral("secret"));
        QVERIFY(_server->start());
    }

    void cleanup() { _server->faults().clear(); }

    void requestAndResponseLines()
    {
        const auto lines = exchange("GET", QNetworkRequest(url(QStringLiteral("/status.php"))));
        QCOMPARE(lines.size(), 2);

        const auto request = QRegularExpression(
            QStringLiteral("^([0-9a-f-]{36}): Request: GET (\\S+) Header: \\{ (.*, )?\\} Data: \\[\\]$"))
                                 .match(lines.at(0));
        QVERIFY2(request.hasMatch(), qPrintable(lines.at(0)));
        QCOMPARE(request.captured(2), url(QStringLiteral("/status.php")).toString());
        const QString id = request.captured(1);
        QVERIFY(request.captured(3).contains(QStringLiteral("Accept: */*, ")));
        QVERIFY(request.captured(3).contains(QStringLiteral("X-Request-ID: ") + id + QStringLiteral(", ")));

        // The response line carries the same id, the status and the JSON body of status.php.
        QVERIFY2(lines.at(1).startsWith(id + QStringLiteral(": Response: GET 200 ")
                     + url(QStringLiteral("/status.php")).toString() + QStringLiteral(" Header: { ")),
            qPrintable(lines.at(1)));
        QVERIFY(lines.at(1).contains(QStringLiteral("Content-Type: application/json")));
        QVERIFY(lines.at(1).contains(QStringLiteral("} Data: [{")));
        QVERIFY(lines.at(1).endsWith(QStringLiteral("}]")));
    }

    void multistatusBodyIsShown()
    {
        QNetworkRequest request(_server->davUrl(QStringLiteral("alice")));
        request.setRawHeader("Authorization", "Basic " + QByteArray("alice:secret").toBase64());
        request.setRawHeader("Depth", "0");
        const auto lines = exchange("PROPFIND", request);
        QCOMPARE(lines.size(), 2);
        QVERIFY2(lines.at(1).contains(QStringLiteral(": Response: PROPFIND 207 ")), qPrintable(lines.at(1)));
        QVERIFY(lines.at(1).contains(QStringLiteral("multistatus")));
    }

    void secretsAreHidden_data()
    {
        QTest::addColumn<QByteArray>("header");
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<QString>("logged");
        QTest::newRow("bearer") << QByteArray("Authorization") << QByteArray("Bearer s3cr3t")
                                << "Authorization: Bearer [redacted], ";
        QTest::newRow("basic") << QByteArray("Authorization") << QByteArray("Basic s3cr3t")
                               << "Authorization: Basic [redacted], ";
        QTest::newRow("any other scheme") << QByteArray("Authorization") << QByteArray("Digest s3cr3t")
                                          << "Authorization: Basic [redacted], ";
        QTest::newRow("proxy") << QByteArray("Proxy-Authorization") << QByteArray("Basic s3cr3t")
                               << "Proxy-Authorization: Basic [redacted], ";
        QTest::newRow("cookie") << QByteArray("Cookie") << QByteArray("session=s3cr3t")
                                << "Cookie: [redacted], ";
        QTest::newRow("e2e token") << QByteArray("e2e-token") << QByteArray("s3cr3t")
                                   << "e2e-token: [redacted], ";
        QTest::newRow("other token") << QByteArray("X-Auth-Token") << QByteArray("s3cr3t")
                                     << "X-Auth-Token: [redacted], ";
    }
    void secretsAreHidden()
    {
        QFETCH(QByteArray, header);
        QFETCH(QByteArray, value);
        QFETCH(QString, logged);

        QNetworkRequest request(url(QStringLiteral("/status.php")));
        request.setRawHeader(header, value);
        const auto lines = exchange("GET", request);
        QCOMPARE(lines.size(), 2);
        QVERIFY2(lines.at(0).contains(logged), qPrintable(lines.at(0)));
        for (const auto &line : lines)
            QVERIFY2(!line.contains(QStringLiteral("s3cr3t")), qPrintable(line));
    }

    void cookiesOfTheJarAndOfTheServerAreHidden()
    {
        TestSupport::LogCapture log(enableRule);
        AccessManager manager;
        QNetworkRequest login(_server->davUrl(QStringLiteral("alice")));
        login.setRawHeader("Authorization", "Basic " + QByteArray("alice:secret").toBase64());
        QVERIFY(TestSupport::waitForFinished(manager.sendCustomRequest(login, "PROPFIND")));
        const auto cookies = manager.cookieJar()->cookiesForUrl(_server->url());
        QVERIFY(!cookies.isEmpty());
        // The jar fills the second request's Cookie header.
        QVERIFY(
            TestSupport::waitForFinished(manager.get(QNetworkRequest(url(QStringLiteral("/status.php"))))));

        const auto lines = log.messages(category);
        QCOMPARE(lines.size(), 4);
        QVERIFY2(lines.at(1).contains(QStringLiteral("Set-Cookie: [redacted], ")), qPrintable(lines.at(1)));
        QVERIFY2(lines.at(2).contains(QStringLiteral("Cookie: [redacted], ")), qPrintable(lines.at(2)));
        for (const auto &line : lines)
            QVERIFY2(!line.contains(QString::fromLatin1(cookies.first().value())), qPrintable(line));
    }

    void userInfoIsNotLogged()
    {
        QUrl withUser = url(QStringLiteral("/status.php"));
        withUser.setUserName(QStringLiteral("bob"));
        withUser.setPassword(QStringLiteral("pa55word"));
        const auto lines = exchange("GET", QNetworkRequest(withUser));
        QCOMPARE(lines.size(), 2);
        for (const auto &line : lines) {
            QVERIFY2(!line.contains(QStringLiteral("pa55word")) && !line.contains(QStringLiteral("bob@")),
                qPrintable(line));
        }
    }

    // A header that holds an address (a redirect's Location, the target of a MOVE) is logged
    // without the address's user information.
    void addressesInHeadersLoseTheirLogin_data()
    {
        QTest::addColumn<bool>("response");
        QTest::addColumn<QByteArray>("header");
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<QString>("logged");
        QTest::newRow("Location") << true << QByteArray("Location")
                                  << QByteArray("http://mallory:Hdr-pw1@127.0.0.1:1/elsewhere/")
                                  << "Location: http://***@127.0.0.1:1/elsewhere/, ";
        QTest::newRow("Content-Location") << true << QByteArray("Content-Location")
                                          << QByteArray("https://u:p%40ss-Hdr-pw2@other.example/a")
                                          << "Content-Location: https://***@other.example/a, ";
        QTest::newRow("Link") << true << QByteArray("Link")
                              << QByteArray("<https://u:Hdr-pw3@other.example/next>; rel=next")
                              << "Link: <https://***@other.example/next>; rel=next, ";
        QTest::newRow("Destination") << false << QByteArray("Destination")
                                     << QByteArray("http://u:Hdr-pw4@127.0.0.1:1/new")
                                     << "Destination: http://***@127.0.0.1:1/new, ";
    }
    void addressesInHeadersLoseTheirLogin()
    {
        QFETCH(bool, response);
        QFETCH(QByteArray, header);
        QFETCH(QByteArray, value);
        QFETCH(QString, logged);
        QNetworkRequest request(url(QStringLiteral("/status.php")));
        if (response) {
            _server->faults().add(Fault::onPath(QStringLiteral("^/status.php$")).withHeader(header, value));
        } else {
            request.setRawHeader(header, value);
        }
        const auto lines = exchange("GET", request);
        QCOMPARE(lines.size(), 2);
        const auto &line = lines.at(response ? 1 : 0);
        QVERIFY2(line.contains(logged), qPrintable(line));
        for (const auto &any : lines)
            QVERIFY2(!any.contains(QStringLiteral("Hdr-pw")), qPrintable(any));
    }

    void bodyPreview_data()
    {
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("data");

        QTest::newRow("json") << QByteArray("application/json") << QByteArray("{\"a\":1}") << "{\"a\":1}";
        QTest::newRow("json with charset")
            << QByteArray("application/json; charset=utf-8") << QByteArray("{\"a\":1}") << "{\"a\":1}";
        QTest::newRow("json-like name is no json")
            << QByteArray("application/jsonx") << QByteArray("{\"a\":1}")
            << "7 bytes of application/jsonx data";
        QTest::newRow("text") << QByteArray("text/plain") << QByteArray("hello") << "hello";
        QTest::newRow("xml") << QByteArray("application/xml") << QByteArray("<a/>") << "<a/>";
        QTest::newRow("binary") << QByteArray("application/octet-stream") << QByteArray(10, 'x')
                                << "10 bytes of application/octet-stream data";
        QTest::newRow("json password")
            << QByteArray("application/json") << QByteArray("{\"user\":\"bob\",\"password\":\"hunter2\"}")
            << "{\"user\":\"bob\",\"password\":\"[redacted]\"}";
        QTest::newRow("json app token")
            << QByteArray("application/json") << QByteArray("{\"appToken\": \"abc\\\"def\"}")
            << "{\"appToken\": \"[redacted]\"}";
        QTest::newRow("form app password")
            << QByteArray("application/x-www-form-urlencoded")
            << QByteArray("user=bob&appPassword=hunter2&x=1") << "user=bob&appPassword=[redacted]&x=1";
        QTest::newRow("xml password")
            << QByteArray("text/xml") << QByteArray("<d:a><s:password>hunter2</s:password></d:a>")
            << "<d:a><s:password>[redacted]</s:password></d:a>";
    }
    void bodyPreview()
    {
        QFETCH(QByteArray, contentType);
        QFETCH(QByteArray, body);
        QFETCH(QString, data);

        _server->faults().add(Fault::onPath(QStringLiteral("^/echo$")).reply(200));
        const auto lines = exchange("PUT", QNetworkRequest(url(QStringLiteral("/echo"))), body, contentType);
        QCOMPARE(lines.size(), 2);
        QVERIFY2(lines.at(0).endsWith(QStringLiteral("} Data: [") + data + QStringLiteral("]")),
            qPrintable(lines.at(0)));
    }

    void previewStopsAtOneMebibyte()
    {
        _server->faults().add(Fault::onPath(QStringLiteral("^/echo$")).reply(200));
        const QByteArray body = QByteArray(3 * 1024 * 1024, 'a');
        const auto lines =
            exchange("PUT", QNetworkRequest(url(QStringLiteral("/echo"))), body, "application/json");
        QCOMPARE(lines.size(), 2);
        QVERIFY(lines.at(0).endsWith(
            QString(1048576, QLatin1Char('a')) + QStringLiteral("...(2097152bytes elided)]")));
        QVERIFY(!lines.at(0).contains(QString(1048577, QLatin1Char('a'))));
        // The whole body still went out: the preview does not consume it.
        QCOMPARE(_server->journal().last().body.size(), body.size());
    }

    void silentWhileSwitchedOff()
    {
        TestSupport::LogCapture log;
        AccessManager manager;
        QNetworkReply *reply = manager.get(QNetworkRequest(url(QStringLiteral("/status.php"))));
        // Switching on afterwards brings no response line for a request made while off.
        QLoggingCategory::setFilterRules(enableRule);
        QVERIFY(TestSupport::waitForFinished(reply));
        QVERIFY(log.messages(category).isEmpty());
    }

    void requestVerb_data()
    {
        QTest::addColumn<int>("operation");
        QTest::addColumn<QByteArray>("customVerb");
        QTest::addColumn<QByteArray>("verb");
        QTest::newRow("head") << int(QNetworkAccessManager::HeadOperation) << QByteArray()
                              << QByteArray("HEAD");
        QTest::newRow("get") << int(QNetworkAccessManager::GetOperation) << QByteArray() << QByteArray("GET");
        QTest::newRow("put") << int(QNetworkAccessManager::PutOperation) << QByteArray() << QByteArray("PUT");
        QTest::newRow("post") << int(QNetworkAccessManager::PostOperation) << QByteArray()
                              << QByteArray("POST");
        QTest::newRow("delete") << int(QNetworkAccessManager::DeleteOperation) << QByteArray()
                                << QByteArray("DELETE");
        QTest::newRow("custom") << int(QNetworkAccessManager::CustomOperation) << QByteArray("MKCOL")
                                << QByteArray("MKCOL");
        QTest::newRow("custom without verb")
            << int(QNetworkAccessManager::CustomOperation) << QByteArray() << QByteArray();
        QTest::newRow("unknown") << int(QNetworkAccessManager::UnknownOperation) << QByteArray("X")
                                 << QByteArray();
    }
    void requestVerb()
    {
        QFETCH(int, operation);
        QFETCH(QByteArray, customVerb);
        QFETCH(QByteArray, verb);
        QNetworkRequest request;
        if (!customVerb.isEmpty())
            request.setAttribute(QNetworkRequest::CustomVerbAttribute, customVerb);
        QCOMPARE(HttpLogger::requestVerb(QNetworkAccessManager::Operation(operation), request), verb);
    }
};

QTEST_GUILESS_MAIN(TestHttpLogger)
#include "testhttplogger.moc"
