// The server probes against the test server: what counts as a usable status document, the
// "brevora/" retry, permanent redirects that move the server URL, TLS session data kept in the
// account, time-outs, and the redirect probe on "index.php/204".
#include "checkserverjob.h"
#include "logcapture.h"
#include "serveraccount.h"
#include "servermove.h"
#include "temporaryconfig.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace HVC;
using HVC::TestServer::Fault;
using TestSupport::ServerAccount;

namespace {

// Warnings are counted in this logging category, so that messages from other parts of the library
// do not change the count.
const QByteArray checkServerCategory = "brevora.sync.networkjob.checkserver";

// What one CheckServerJob reported.
struct Outcome
{
    enum Kind { None, Found, NotFound, TimedOut } kind = None;
    QUrl url;
    QJsonObject info;
    // Minus one means that `instanceNotFound` was not emitted. It differs from 0, which a reply
    // without any HTTP status gives.
    int notFoundStatus = -1;
    // All three signals count here, so a job that reports twice is noticed even though the later
    // report overwrites "kind". The underscore is needed because Qt defines `signals` as a macro.
    int signals_ = 0;
};

// Takes a job that has not been started and returns once the job has deleted itself. Callers must
// not use the pointer afterwards; what they want to ask the job has to be read in a slot connected
// before this call.
Outcome runCheck(CheckServerJob *job, int waitMs = 10000)
{
    Outcome outcome;
    // The end is recognised by the job's deletion and not by its first signal, so a second signal
    // sent before the deletion is still counted.
    QPointer<CheckServerJob> guard(job);
    QObject::connect(job, &CheckServerJob::instanceFound, job, [&](const QUrl &url, const QJsonObject &info) {
        outcome.kind = Outcome::Found;
        outcome.url = url;
        outcome.info = info;
        ++outcome.signals_;
    });
    QObject::connect(job, &CheckServerJob::instanceNotFound, job, [&](QNetworkReply *reply) {
        outcome.kind = Outcome::NotFound;
        outcome.notFoundStatus = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        ++outcome.signals_;
    });
    QObject::connect(job, &CheckServerJob::timeout, job, [&](const QUrl &url) {
        outcome.kind = Outcome::TimedOut;
        outcome.url = url;
        ++outcome.signals_;
    });
    job->start();
    // The job is gone once it has reported.
    if (!QTest::qWaitFor([&] { return guard.isNull(); }, waitMs))
        qWarning("check server job did not end");
    return outcome;
}

// Compact output has no line breaks or indentation, so the body is hardly longer than the values
// put into it.
QByteArray jsonOf(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

} // namespace

// One server serves most tests, unlike a fixture built per row, so `init()` has to bring it back
// to a neutral state before each one. Tests that need TLS or a second host start another server
// themselves.
class TestCheckServerJob : public QObject
{
    Q_OBJECT

    TestSupport::TemporaryConfig _config;
    // The pointer is filled in `initTestCase()`, where a server that does not start can be
    // reported as a failure. It is declared after the configuration, so the server account is
    // destroyed before the temporary configuration.
    std::unique_ptr<ServerAccount> _fixture;

    AccountPtr account() const { return _fixture->account(); }
    TestServer::FileServer &server() { return _fixture->server(); }
    // Replaces the complete path and keeps scheme, host and port, so callers have to include
    // "/sub" themselves where they mean the account's server.
    QUrl serverUrl(const QString &decodedPath) const
    {
        QUrl url = _fixture->server().url();
        url.setPath(decodedPath);
        return url;
    }
    QByteArray statusJson() { return jsonOf(server().statusDocument()); }

private slots:
    void initTestCase()
    {
        TestSupport::ServerAccountOptions options;
        // The server lives below a path so that a moved URL can be told from an unmoved one:
        // "/new" and "/sub" differ, and a lost base path would show as well.
        options.basePath = "/sub";
        _fixture = std::make_unique<ServerAccount>(options);
        QVERIFY(_fixture->isValid());
    }

    // Qt Test calls this before every data row. Many faults here have no `once()` and would
    // otherwise answer the requests of the next row, and the request counts would add up.
    void init()
    {
        server().faults().clear();
        server().journal().clear();
    }

    void statusDocument_data()
    {
        QTest::addColumn<int>("status"); // of status.php; 0: the server's own answer
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("retryStatus"); // of brevora/status.php; 0: the server's own answer
        QTest::addColumn<bool>("found");
        QTest::addColumn<int>("requests");
        QTest::addColumn<QString>("warning");

        // The document is valid JSON of more than 5000 bytes. Complete, it would parse and be
        // accepted, so the expected "not valid JSON" warning shows that it was cut before parsing.
        const QByteArray padded =
            jsonOf(QJsonObject{{"installed", true}, {"padding", QString(5000, QLatin1Char('x'))}});
        QTest::newRow("the server's document") << 0 << QByteArray() << 0 << true << 1 << QString();
        // Found means that a usable status document was read. Whether the server is installed is a
        // separate question, answered by `installed()` from the same document.
        QTest::newRow("not installed still found")
            << 200 << jsonOf(QJsonObject{{"installed", false}, {"version", "30.0.2.1"}}) << 0 << true << 1
            << QString();
        // Of the statuses tested here, 404 alone leads to a second request. The rows with 401, 403
        // and 500 expect a single one.
        QTest::newRow("404 then found below brevora/")
            << 404 << QByteArray("nope") << 0 << true << 2 << QString();
        QTest::newRow("404 twice") << 404 << QByteArray("nope") << 404 << false << 2
                                   << QStringLiteral("error: status.php replied ");
        QTest::newRow("403 without retry") << 403 << QByteArray("forbidden") << 0 << false << 1
                                           << QStringLiteral("error: status.php replied ");
        QTest::newRow("500 without retry")
            << 500 << QByteArray("boom") << 0 << false << 1 << QStringLiteral("error: status.php replied ");
        QTest::newRow("401 without retry")
            << 401 << QByteArray() << 0 << false << 1 << QStringLiteral("error: status.php replied ");
        // An empty body is reported like a bad status and not as broken JSON, even though the
        // status is 200.
        QTest::newRow("empty 200") << 200 << QByteArray() << 0 << false << 1
                                   << QStringLiteral("error: status.php replied ");
        QTest::newRow("5000 bytes cut at 4096")
            << 200 << padded << 0 << false << 1
            << QStringLiteral("status.php from server is not valid JSON!");
        // This row and the next one are valid JSON but no status document, since an object with
        // "installed" is required. They get another warning than text that cannot be parsed.
        QTest::newRow("JSON array") << 200 << QByteArray(R"([{"installed":true}])") << 0 << false << 1
                                    << QStringLiteral("No proper answer on ");
        QTest::newRow("object without installed") << 200 << QByteArray(R"({"version":"30.0.2.1"})") << 0
                                                  << false << 1 << QStringLiteral("No proper answer on ");
        QTest::newRow("HTML page") << 200 << QByteArray("<html>portal</html>") << 0 << false << 1
                                   << QStringLiteral("status.php from server is not valid JSON!");
    }
    void statusDocument()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(int, retryStatus);
        QFETCH(bool, found);
        QFETCH(int, requests);
        QFETCH(QString, warning);
        // The pattern is anchored at the start, so this fault does not also answer
        // "/sub/brevora/status.php". The retry can then be controlled on its own, or be left to
        // the server's normal answer.
        if (status != 0)
            server().faults().add(
                Fault::onPath(QStringLiteral("^/sub/status\\.php$")).reply(status, body, "application/json"));
        if (retryStatus != 0)
            server().faults().add(
                Fault::onPath(QStringLiteral("^/sub/brevora/status\\.php$")).reply(retryStatus, "nope"));

        // The spy and the log capture have to exist before the job runs, as both see just what
        // happens from then on.
        QSignalSpy invalidCredentials(account().data(), &Account::invalidCredentials);
        TestSupport::LogCapture log;
        const auto outcome = runCheck(new CheckServerJob(account()));
        QCOMPARE(outcome.signals_, 1);
        QCOMPARE(outcome.kind, found ? Outcome::Found : Outcome::NotFound);
        // The count is checked before the entries are accessed by index. The first request goes to
        // the plain path in all rows, and the one below "brevora/" can only be the second.
        QCOMPARE(server().journal().size(), requests);
        QCOMPARE(server().journal().entries().at(0).path, QByteArray("/sub/status.php"));
        if (requests == 2)
            QCOMPARE(server().journal().entries().at(1).path, QByteArray("/sub/brevora/status.php"));
        // A probe needs no login: a 401 says nothing about the account's credentials.
        QCOMPARE(invalidCredentials.count(), 0);

        if (found) {
            // The retry under "brevora/" does not move the server URL.
            QCOMPARE(outcome.url, account()->url());
            // With status 200 the expected document is the body of the fault. With 0, or 404
            // followed by a successful retry, it is the server's own.
            const QJsonObject expected =
                status == 200 ? QJsonDocument::fromJson(body).object() : server().statusDocument();
            QCOMPARE(outcome.info, expected);
            QCOMPARE(CheckServerJob::installed(outcome.info), expected.value("installed").toBool());
        } else {
            // The reported status is that of the last answer: the retry's if one was configured,
            // otherwise the first one's.
            QCOMPARE(outcome.notFoundStatus, retryStatus != 0 ? retryStatus : status);
            // The warning has to appear exactly once. On failure the captured messages are
            // printed, which shows the text that was logged instead.
            QVERIFY2(log.count(warning, checkServerCategory) == 1,
                qPrintable(log.messages(checkServerCategory).join('\n')));
        }
    }

    void fieldReaders_data()
    {
        QTest::addColumn<QJsonObject>("info");
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("versionString");
        QTest::addColumn<bool>("installed");
        QTest::newRow("complete") << QJsonObject{{"installed", true}, {"version", "30.0.2.1"},
            {"versionstring", "30.0.2"}}
                                  << QStringLiteral("30.0.2.1") << QStringLiteral("30.0.2") << true;
        // Values of the wrong type are not converted: the string "true" is not true, and the
        // number 30 does not become "30". They read like missing values.
        QTest::newRow("wrong types") << QJsonObject{{"installed", "true"}, {"version", 30},
            {"versionstring", QJsonArray()}}
                                     << QString() << QString() << false;
        QTest::newRow("empty") << QJsonObject() << QString() << QString() << false;
    }
    void fieldReaders()
    {
        QFETCH(QJsonObject, info);
        QFETCH(QString, version);
        QFETCH(QString, versionString);
        QFETCH(bool, installed);
        QCOMPARE(CheckServerJob::version(info), version);
        QCOMPARE(CheckServerJob::versionString(info), versionString);
        QCOMPARE(CheckServerJob::installed(info), installed);
    }

    void redirects_data()
    {
        QTest::addColumn<QList<int>>("statuses"); // one redirect per hop
        QTest::addColumn<QStringList>("hops");    // decoded paths; the last one serves the document
        QTest::addColumn<bool>("notFoundFirst");  // status.php answers 404, the hops start below brevora/
        QTest::addColumn<QString>("serverPath");  // of the reported server URL

        // The server URL is the target without the final "/status.php", so "/new/status.php" gives
        // "/new".
        QTest::newRow("301 moves the server")
            << QList<int>{301} << QStringList{"/new/status.php"} << false << "/new";
        QTest::newRow("308 moves the server")
            << QList<int>{308} << QStringList{"/new/status.php"} << false << "/new";
        QTest::newRow("two permanent redirects")
            << QList<int>{301, 301} << QStringList{"/a/status.php", "/b/status.php"} << false << "/b";
        // After a temporary redirect a later permanent one no longer counts. The document comes
        // from "/b", but the path to it ran through a hop that may change, so the URL stays at
        // "/sub".
        QTest::newRow("302 then 301 keeps the URL")
            << QList<int>{302, 301} << QStringList{"/a/status.php", "/b/status.php"} << false << "/sub";
        // The permanent hop comes first and moves the URL to "/a". The temporary one after it is
        // followed for the document without moving the URL again.
        QTest::newRow("301 then 302 keeps the first move")
            << QList<int>{301, 302} << QStringList{"/a/status.php", "/b/status.php"} << false << "/a";
        // A target that does not end in "/status.php" gives no server URL to derive. The document
        // is still used and the old URL kept.
        QTest::newRow("301 to another document")
            << QList<int>{301} << QStringList{"/new/status.php.bak"} << false << "/sub";
        // The file name is compared with case, so "Status.php" does not count as the status
        // document.
        QTest::newRow("301 to Status.php")
            << QList<int>{301} << QStringList{"/new/Status.php"} << false << "/sub";
        // In the retry, too, just the file name is cut off, which leaves "brevora" in the new URL:
        // "/moved/brevora/status.php" becomes "/moved/brevora".
        QTest::newRow("permanent redirect of the retry")
            << QList<int>{301} << QStringList{"/moved/brevora/status.php"} << true << "/moved/brevora";
    }
    void redirects()
    {
        QFETCH(QList<int>, statuses);
        QFETCH(QStringList, hops);
        QFETCH(bool, notFoundFirst);
        QFETCH(QString, serverPath);

        QString from = QStringLiteral("/sub/status.php");
        if (notFoundFirst) {
            server().faults().add(Fault::onPath(QStringLiteral("^/sub/status\\.php$")).reply(404, "nope"));
            from = QStringLiteral("/sub/brevora/status.php");
        }
        // Each hop is redirected from the one before it, and the first from the path the job asks
        // for. For "/a/status.php" and "/b/status.php" this gives "/sub/status.php" to
        // "/a/status.php", then "/a/status.php" to "/b/status.php".
        for (int i = 0; i < hops.size(); ++i) {
            const QString source = i == 0 ? from : hops.at(i - 1);
            // The path is escaped and anchored at both ends, because its dots would otherwise
            // match any character and "/new/status.php" would match "/new/status.php.bak" too.
            server().faults().add(
                Fault::onPath(QLatin1Char('^') + QRegularExpression::escape(source) + QLatin1Char('$'))
                    .redirect(statuses.at(i), serverUrl(hops.at(i))));
        }
        server().faults().add(
            Fault::onPath(QLatin1Char('^') + QRegularExpression::escape(hops.last()) + QLatin1Char('$'))
                .reply(200, statusJson(), "application/json"));

        const auto outcome = runCheck(new CheckServerJob(account()));
        QCOMPARE(outcome.kind, Outcome::Found);
        QCOMPARE(outcome.url, serverUrl(serverPath));
        // There is one request for the first path and one per hop, plus the 404 where the retry is
        // tested. Two hops make three requests, and so does the retry row with its single hop.
        QCOMPARE(server().journal().size(), hops.size() + (notFoundFirst ? 2 : 1));
    }

    // Credentials follow the account's URL: which redirects may move it, for the set-up's
    // authenticated check and for the status document.
    void serverMoveRule_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("setupFollows");
        QTest::addColumn<bool>("statusFollows");
        const QString a = QStringLiteral("https://a.example/");
        QTest::newRow("301 on the same origin") << a << "https://a.example/new/" << 301 << true << true;
        // The explicit port 443 is the default of https, so this target has the same origin as one
        // without a port.
        QTest::newRow("308 on the same origin") << a << "https://a.example:443/x/" << 308 << true << true;
        QTest::newRow("302 on the same origin") << a << "https://a.example/new/" << 302 << false << false;
        QTest::newRow("307 on the same origin") << a << "https://a.example/new/" << 307 << false << false;
        QTest::newRow("303") << a << "https://a.example/new/" << 303 << false << false;
        QTest::newRow("https to http, same host") << a << "http://a.example/" << 301 << false << false;
        QTest::newRow("https to http, other host") << a << "http://b.example/" << 301 << false << false;
        // This row and the next show where the two rules part. Another https origin is accepted
        // for the status document, while the set-up's check, which sends credentials, has to stay
        // on its origin.
        QTest::newRow("https to another https host") << a << "https://b.example/" << 301 << false << true;
        QTest::newRow("https to another port") << a << "https://a.example:8443/" << 301 << false << true;
        // Going from http to https on the same host changes the origin but gains encryption, so
        // both rules accept it. On another host, as in the next row, both refuse.
        QTest::newRow("http to https, same host") << "http://a.example/"
                                                  << "https://a.example/" << 301 << true << true;
        QTest::newRow("http to https, other host") << "http://a.example/"
                                                   << "https://b.example/" << 301 << false << false;
        QTest::newRow("http to another http host") << "http://a.example/"
                                                   << "http://b.example/" << 308 << false << false;
        QTest::newRow("http, same origin") << "http://a.example:8080/"
                                           << "http://a.example:8080/s/" << 301 << true << true;
        QTest::newRow("to a file URL") << a << "file:///etc/" << 301 << false << false;
    }
    void serverMoveRule()
    {
        QFETCH(QString, from);
        QFETCH(QString, to);
        QFETCH(int, status);
        QFETCH(bool, setupFollows);
        QFETCH(bool, statusFollows);
        // An empty string means that the move is allowed; otherwise the string holds the reason
        // for the refusal.
        QCOMPARE(
            serverMoveRefusal(QUrl(from), QUrl(to), status, ServerMoveKind::AuthenticatedRedirect).isEmpty(),
            setupFollows);
        QCOMPARE(serverMoveRefusal(QUrl(from), QUrl(to), status, ServerMoveKind::StatusDocument).isEmpty(),
            statusFollows);
    }

    // A permanent move whose target carries a user name and password moves the server without
    // them: the new URL is stored as the account's, and nothing logs the password.
    void permanentMoveLeavesTheUserInfo()
    {
        QUrl target = serverUrl(QStringLiteral("/new/status.php"));
        // The password is a text that does not occur elsewhere in the test, so one hit in the log
        // is enough to prove that it was written out.
        target.setUserInfo(QStringLiteral("mallory:St0len-pw7"));
        server().faults().add(Fault::onPath(QStringLiteral("^/sub/status\\.php$")).redirect(301, target));
        server().faults().add(Fault::onPath(QStringLiteral("^/new/status\\.php$"))
                                  .reply(200, statusJson(), "application/json"));
        TestSupport::LogCapture log;
        const auto outcome = runCheck(new CheckServerJob(account()));
        QCOMPARE(outcome.kind, Outcome::Found);
        // The comparison with a URL built without user information already fails if some is left;
        // the check after it makes the cause plain.
        QCOMPARE(outcome.url, serverUrl(QStringLiteral("/new")));
        QVERIFY(outcome.url.userInfo().isEmpty());
        // No category is given here, so the captured messages are searched whatever part of the
        // library wrote them.
        QCOMPARE(log.count(QStringLiteral("St0len-pw7")), 0);
    }

    // A permanent move of an http server's status document to another host is followed for the
    // document, but the server URL stays and the refusal names both.
    void moveOfAnHttpServerToAnotherHostIsRefused()
    {
        // A second server takes the part of the foreign host. It has its own fault table, so the
        // document at the target must be set up there and not at the shared server.
        TestServer::FileServer other;
        QVERIFY(other.start());
        QUrl target = other.url();
        target.setPath(QStringLiteral("/new/status.php"));
        server().faults().add(Fault::onPath(QStringLiteral("^/sub/status\\.php$")).redirect(301, target));
        other.faults().add(Fault::onPath(QStringLiteral("^/new/status\\.php$"))
                               .reply(200, statusJson(), "application/json"));
        auto *job = new CheckServerJob(account());
        QString refused;
        // `refusedMove()` is read while the signal is delivered, because the job no longer exists
        // when `runCheck()` returns.
        connect(job, &CheckServerJob::instanceFound, this, [&refused, job] { refused = job->refusedMove(); });
        const auto outcome = runCheck(job);
        QCOMPARE(outcome.kind, Outcome::Found);
        // The document was found at the other server, yet the reported URL is still the old one.
        // Both facts together show that following a redirect and moving the server are decided
        // separately.
        QCOMPARE(outcome.url, serverUrl(QStringLiteral("/sub")));
        QVERIFY2(refused.contains(target.toString())
                && refused.contains(serverUrl(QStringLiteral("/sub")).toString()),
            qPrintable(refused));
    }

    // The status document is read whole: an endless one ends the probe past its bound.
    void endlessStatusDocumentIsNotFound()
    {
        // The body starts as correct JSON and goes on with spaces, which JSON permits between its
        // parts. The size limit has to end the job, since the text alone gives no reason to stop.
        server().faults().add(Fault::onPath(QStringLiteral("^/sub/status\\.php$"))
                                  .reply(200, R"({"installed":true,)")
                                  .endless(" "));
        auto *job = new CheckServerJob(account());
        // The deadline is read before the start, while the job certainly still exists.
        QCOMPARE(job->replyDeadlineMsec(), qint64(AbstractNetworkJob::httpTimeoutMsec()));
        QString error;
        connect(job, &CheckServerJob::instanceNotFound, this, [&error, job] { error = job->errorString(); });
        const auto outcome = runCheck(job, 20000);
        QCOMPARE(outcome.kind, Outcome::NotFound);
        // The limit is 1024 * 1024 = 1048576 bytes. Checking the text makes sure that the job
        // ended because of the size and not because of a time-out.
        QVERIFY2(
            error.contains(QStringLiteral("larger than the 1048576 bytes it may have")), qPrintable(error));
        // The reply has no end of its own, so its connection is closed here and does not stay open
        // into the next test.
        server().closeConnections();
    }

    // The target is the very URL that was asked for, which would loop if followed. The job gives
    // up after one request and reports the 301 itself as the status.
    void refusedRedirectIsNotFound()
    {
        server().faults().add(
            Fault::onPath(QStringLiteral("^/sub/status\\.php$")).redirect(301, serverUrl("/sub/status.php")));
        const auto outcome = runCheck(new CheckServerJob(account()));
        QCOMPARE(outcome.kind, Outcome::NotFound);
        QCOMPARE(outcome.notFoundStatus, 301);
        QCOMPARE(server().journal().size(), 1);
    }

    void timeoutReportsOnlyTheTimeout()
    {
        server().faults().add(Fault::onPath(QStringLiteral("^/sub/status\\.php$")).neverAnswer());
        auto job = new CheckServerJob(account());
        // 200 ms is far below the 10 seconds that `runCheck()` waits, so the job's own time-out
        // comes first and the test stays fast.
        job->setTimeout(200);
        const auto outcome = runCheck(job);
        QCOMPARE(outcome.kind, Outcome::TimedOut);
        // One signal in total means that the time-out is not followed by `instanceNotFound`. The
        // URL reported with it is that of the request, not that of the server.
        QCOMPARE(outcome.signals_, 1);
        QCOMPARE(outcome.url, serverUrl("/sub/status.php"));
        server().closeConnections();
    }

    void mergeKeepsWhatTheConfigurationLacks()
    {
        const auto chain = QList<QSslCertificate>{_fixture->certificate().certificate};
        const auto ciphers = QSslConfiguration::supportedCiphers();
        // `first()` needs a non-empty list, and without a TLS backend there would be no ciphers.
        QVERIFY(!ciphers.isEmpty());
        auto probed = Account::create();
        probed->setPeerCertificateChain(chain);
        probed->setSessionCipher(ciphers.first());
        probed->setSessionTicket("ticket-1");

        // An empty configuration has no chain, cipher or ticket. Merging it must leave the stored
        // values alone and not clear them.
        mergeSslConfigurationForSslButton(QSslConfiguration(), probed);
        QCOMPARE(probed->peerCertificateChain(), chain);
        QCOMPARE(probed->sessionCipher(), ciphers.first());
        QCOMPARE(probed->sessionTicket(), QByteArray("ticket-1"));

        // Just the ticket is set here, so it alone is replaced. Chain and cipher stay as they
        // were, which shows that each value is merged by itself.
        QSslConfiguration withTicket;
        withTicket.setSessionTicket("ticket-2");
        mergeSslConfigurationForSslButton(withTicket, probed);
        QCOMPARE(probed->peerCertificateChain(), chain);
        QCOMPARE(probed->sessionCipher(), ciphers.first());
        QCOMPARE(probed->sessionTicket(), QByteArray("ticket-2"));
    }

    void tlsProbeKeepsTheSessionData()
    {
        TestSupport::ServerAccountOptions options;
        options.tls = true;
        // The shared server is set up without TLS, so this test starts its own and counts the
        // requests in that server's journal.
        ServerAccount tls(options);
        QVERIFY(tls.isValid());
        const auto probed = tls.account();

        TestSupport::LogCapture log;
        const auto outcome = runCheck(new CheckServerJob(probed));
        QCOMPARE(outcome.kind, Outcome::Found);
        QVERIFY(!probed->peerCertificateChain().isEmpty());
        QCOMPARE(probed->peerCertificateChain().first(), tls.certificate().certificate);
        QVERIFY(!probed->sessionCipher().isNull());
        // Either the session ticket was kept, or its absence was reported.
        const int ticketWarnings = log.count(
            QStringLiteral("No SSL session identifier / session ticket is used"), checkServerCategory);
        // Whether a session ticket is issued depends on the TLS library and version, so both
        // results are accepted. What must hold is that a missing ticket gives exactly one warning
        // and a present one gives none.
        QCOMPARE(ticketWarnings, probed->sessionTicket().isEmpty() ? 1 : 0);

        // The account now sends with the probe's configuration: later requests must still trust
        // the server.
        const auto second = runCheck(new CheckServerJob(probed));
        QCOMPARE(second.kind, Outcome::Found);
        QCOMPARE(tls.server().journal().size(), 2);
    }

    void redirectProbe_data()
    {
        // The two columns show that the probe passes on the redirect's own status: a 302 is
        // reported as 302 and not as the status of its target.
        QTest::addColumn<int>("redirect"); // 0: the server's own 204
        QTest::addColumn<int>("status");
        QTest::newRow("no middle box") << 0 << 204;
        QTest::newRow("captive portal 302") << 302 << 302;
        QTest::newRow("307") << 307 << 307;
        QTest::newRow("301") << 301 << 301;
    }
    void redirectProbe()
    {
        QFETCH(int, redirect);
        QFETCH(int, status);
        const QUrl portal = serverUrl(QStringLiteral("/portal/login"));
        if (redirect != 0)
            server().faults().add(
                Fault::onPath(QStringLiteral("^/sub/index\\.php/204$")).redirect(redirect, portal));

        // The message about the redirect is a debug message, so the rule turns on debug output for
        // this category before the job runs.
        TestSupport::LogCapture log(
            QStringLiteral("brevora.sync.networkjob.checkredirectcostfreeurl.debug=true"));
        // The job deletes itself. The guarded pointer makes that visible, and the test waits for
        // it below so that no job is left over for the next row.
        QPointer<CheckRedirectCostFreeUrlJob> job = new CheckRedirectCostFreeUrlJob(account());
        QSignalSpy finished(job.data(), &CheckRedirectCostFreeUrlJob::jobFinished);
        job->start();
        // The spy is connected before the start, and the signal arrives through the event loop
        // that `wait()` runs.
        QVERIFY(finished.wait());
        QCOMPARE(finished.at(0).at(0).toInt(), status);
        QTRY_VERIFY(job.isNull());
        // Never followed.
        QCOMPARE(server().journal().size(), 1);
        QCOMPARE(server().journal().last().path, QByteArray("/sub/index.php/204"));
        // A normal 204 must not log anything about a redirect. With a redirect there is one
        // message, and it has to name the target.
        QCOMPARE(log.count(QStringLiteral("Redirecting cost-free URL")), redirect != 0 ? 1 : 0);
        if (redirect != 0)
            QVERIFY(log.contains(portal.toString()));
    }

    void redirectProbeTimeout()
    {
        server().faults().add(Fault::onPath(QStringLiteral("^/sub/index\\.php/204$")).neverAnswer());
        QPointer<CheckRedirectCostFreeUrlJob> job = new CheckRedirectCostFreeUrlJob(account());
        // Both signals write to one list, so that their order can be compared and not just their
        // number.
        QStringList events;
        connect(job, &CheckRedirectCostFreeUrlJob::timeout, this,
            [&](const QUrl &url) { events << QStringLiteral("timeout ") + url.path(); });
        connect(job, &CheckRedirectCostFreeUrlJob::jobFinished, this,
            [&](int statusCode) { events << QStringLiteral("finished ") + QString::number(statusCode); });
        job->setTimeout(200);
        job->start();
        QTRY_VERIFY(job.isNull());
        // Unlike the status probe, this job emits `jobFinished` after the time-out as well. The
        // status is 0 because no HTTP answer arrived, so code that waits for `jobFinished` alone
        // still gets a result.
        QCOMPARE(events,
            (QStringList{QStringLiteral("timeout /sub/index.php/204"), QStringLiteral("finished 0")}));
        // The server still holds the unanswered request, so its connection is closed before the
        // test ends.
        server().closeConnections();
    }
};

// Network replies, timers and the jobs' deferred deletion need an event loop but no display, so a
// core application is enough.
QTEST_GUILESS_MAIN(TestCheckServerJob)
#include "testcheckserverjob.moc"
