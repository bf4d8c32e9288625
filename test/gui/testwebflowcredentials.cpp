// Browser-login credentials: what they put on requests (and to whom), the keychain round trip
// with the real Secret Service, and failed writes reported as failures.
#include "account.h"
#include "credentialsfactory.h"
#include "httpcredentialsgui.h"
#include "logcapture.h"
#include "fileserver.h"
#include "getfilejob.h"
#include "keychainentries.h"
#include "keychainrefusal.h"
#include "propfindjob.h"
#include "servercertificate.h"
#include "temporaryconfig.h"
#include "webflowcredentials.h"

#include <QBuffer>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTest>

using namespace HVC;
using namespace TestSupport;

namespace {

// A running test server with the user alice, and an account that logs in there with an app
// password. setUp() has to succeed first; until then credentials is null and the account has no
// URL. Each test makes its own, so journals and faults are not shared between tests.
struct Fixture
{
    TestServer::FileServer server;
    AccountPtr account = Account::create();
    // The credentials setUp() puts on the account. keychainRoundTrip() replaces them on the
    // account and does not use this pointer after that.
    WebFlowCredentials *credentials = nullptr;
    QString appPassword;

    // The id becomes part of the keychain key, so the tests that write to the keychain pass ids of
    // their own, 41 and 42, and stay clear of each other's entries.
    bool setUp(const QString &accountId = QStringLiteral("4"))
    {
        server.addUser(QStringLiteral("alice"), QStringLiteral("secret"));
        if (!server.start())
            return false;
        appPassword = server.addAppPassword(QStringLiteral("alice"));
        account->setUrl(server.url());
        account->setId(accountId);
        credentials = new WebFlowCredentials(QStringLiteral("alice"), appPassword);
        account->setCredentials(credentials);
        return true;
    }

    // A PROPFIND of the DAV root; the HTTP status.
    int propfind()
    {
        auto *job = new PropfindJob(account, QStringLiteral("/"));
        job->setProperties({"getlastmodified"});
        // The job reports through one of two signals. Both spies are set up before start(), so
        // neither outcome can be missed.
        QSignalSpy ok(job, &PropfindJob::result);
        QSignalSpy failed(job, &PropfindJob::finishedWithError);
        job->start();
        // Gives up after 20 seconds with -1, which keeps a hanging request apart from a refused
        // one.
        if (!QTest::qWaitFor([&] { return !ok.isEmpty() || !failed.isEmpty(); }, 20000))
            return -1;
        // The number is not read from the reply: 207, Multi-Status, stands for the job's success
        // signal, and 0 for any error it reports.
        return ok.isEmpty() ? 0 : 207;
    }
};

} // namespace

class TestWebFlowCredentials : public QObject
{
    Q_OBJECT

    std::unique_ptr<TemporaryConfig> _config;

private slots:
    // Set up before any test creates an account and kept until the test object goes.
    void initTestCase() { _config = std::make_unique<TemporaryConfig>(); }

    // The app password authenticates requests to the account's server.
    void authenticates()
    {
        Fixture f;
        QVERIFY(f.setUp());
        QCOMPARE(f.propfind(), 207);
        // The Basic scheme of HTTP: user name, colon and password, encoded together as Base64. It
        // is built by hand here, so the check does not depend on the client's own encoding.
        const QByteArray expected =
            QByteArray("Basic ") + QByteArray("alice:" + f.appPassword.toUtf8()).toBase64();
        QCOMPARE(f.server.journal().last().headers.value("Authorization"), expected);
    }

    // A redirect to another server carries neither the app password nor the certificate.
    void crossOriginRedirectCarriesNoCredentials()
    {
        Fixture f;
        QVERIFY(f.setUp());
        // A second server has an address of its own, which makes it a different origin. It has no
        // users.
        TestServer::FileServer other;
        QVERIFY(other.start());
        const auto target = other.davUrl(QStringLiteral("alice"));
        // Status 307 makes the client repeat the request with the same method, so a PROPFIND is
        // what arrives at the other server and can be looked up there as such.
        f.server.faults().add(
            TestServer::Fault::onPath("^/remote.php/dav/files/alice/$").redirect(307, target));
        // The result is of no interest, since the other server doesn't know alice; what counts is
        // the headers that reached it.
        f.propfind();
        QTRY_VERIFY_WITH_TIMEOUT(!other.journal().matching("PROPFIND").isEmpty(), 20000);
        const auto atOther = other.journal().matching("PROPFIND").first();
        QVERIFY(atOther.headers.value("Authorization").isEmpty());
        QVERIFY(atOther.clientCertificate.isNull());
        // The counterpart: the first request did carry the header, so its absence at the other
        // server is due to the change of origin and not to credentials that were never applied.
        QVERIFY(!f.server.journal().matching("PROPFIND").first().headers.value("Authorization").isEmpty());
    }

    // A direct download carries its token in the query: the request log of these credentials
    // names the URL without it.
    void directDownloadTokenStaysOutOfTheLog()
    {
        Fixture f;
        QVERIFY(f.setUp());
        // Starts before the job is created, so everything the request logs is captured.
        LogCapture log;
        QBuffer sink;
        sink.open(QIODevice::WriteOnly);
        auto directUrl = f.server.url();
        directUrl.setPath(QStringLiteral("/direct/file.txt"));
        directUrl.setQuery(QStringLiteral("token=t0ps3cr3tT0ken"));
        auto *job = new GETFileJob(f.account, directUrl, &sink, {}, {}, 0);
        QSignalSpy done(job, &GETFileJob::finishedSignal);
        job->start();
        QVERIFY(done.wait(20000));
        // Waits for the log line about the finished request. Without it, the count of zero at the
        // end would also hold for a log that is still empty.
        QTRY_VERIFY(log.count(QStringLiteral("request finished")) > 0);
        // The path must be there, so the token is missing because the query was cut off and not
        // because the URL was left out.
        QVERIFY(log.count(QStringLiteral("/direct/file.txt")) > 0);
        QCOMPARE(log.count(QStringLiteral("t0ps3cr3tT0ken")), 0);
    }

    void stillValid_data()
    {
        QTest::addColumn<int>("error");
        QTest::addColumn<bool>("valid");
        // Only a refused login speaks against the credentials. A missing page or an aborted
        // request says nothing about the password, so those rows stay valid.
        QTest::newRow("authentication required") << int(QNetworkReply::AuthenticationRequiredError) << false;
        QTest::newRow("not found") << int(QNetworkReply::ContentNotFoundError) << true;
        QTest::newRow("time-out") << int(QNetworkReply::OperationCanceledError) << true;
        QTest::newRow("no error") << int(QNetworkReply::NoError) << true;
    }

    void stillValid()
    {
        QFETCH(int, error);
        QFETCH(bool, valid);
        Fixture f;
        QVERIFY(f.setUp());
        // The 401 is provoked on the DAV path; the other rows use status.php, answered with 404,
        // aborted or left alone.
        const auto path = error == QNetworkReply::AuthenticationRequiredError
            ? QStringLiteral("/remote.php/dav/files/alice/")
            : QStringLiteral("/status.php");
        if (error == QNetworkReply::ContentNotFoundError)
            f.server.faults().add(TestServer::Fault::onPath("^/status.php$").reply(404));
        if (error == QNetworkReply::AuthenticationRequiredError)
            f.server.faults().add(TestServer::Fault::onPath("^/remote.php").reply(401));
        QNetworkRequest request(f.server.url().resolved(QUrl(path)));
        auto *reply = f.account->sendRawRequest("GET", request.url(), request);
        // Aborted before the event loop has run, so no answer can arrive first; Qt reports this as
        // OperationCanceledError.
        if (error == QNetworkReply::OperationCanceledError)
            reply->abort();
        QTRY_VERIFY_WITH_TIMEOUT(reply->isFinished(), 20000);
        // Makes sure that the row's error really came about before the credentials are asked about
        // it.
        QCOMPARE(int(reply->error()), error);
        QCOMPARE(f.credentials->stillValid(reply), valid);
        reply->deleteLater();
    }

    void factory_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("authType");
        QTest::addColumn<bool>("warned");
        QTest::newRow("webflow") << "webflow"
                                 << "webflow" << false;
        QTest::newRow("http") << "http"
                              << "http" << false;
        // An empty type counts as "http" and gives no warning, unlike a name that is not known.
        QTest::newRow("empty") << ""
                               << "http" << false;
        QTest::newRow("dummy") << "dummy"
                               << "dummy" << false;
        // Type names are case-sensitive, so "WebFlow" is unknown: it falls back to "dummy" and
        // warns. Asking for "dummy" by name gives the same kind without the warning.
        QTest::newRow("case differs") << "WebFlow"
                                      << "dummy" << true;
        QTest::newRow("unknown") << "shibboleth"
                                 << "dummy" << true;
    }

    void factory()
    {
        QFETCH(QString, type);
        QFETCH(QString, authType);
        QFETCH(bool, warned);
        LogCapture log;
        std::unique_ptr<AbstractCredentials> credentials(CredentialsFactory::create(type));
        QCOMPARE(credentials->authType(), authType);
        QCOMPARE(log.count(QStringLiteral("Unknown credentials type:"), QtWarningMsg), warned ? 1 : 0);
    }

    void appPasswordLink_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("link");
        // The URL ends in a slash here and not in the rows below, and the link has a single slash
        // either way. A sub-path such as /cloud is kept.
        QTest::newRow("13 and later") << "https://h.example/"
                                      << "28.0.1"
                                      << "https://h.example/index.php/settings/user/security";
        QTest::newRow("12") << "https://h.example"
                            << "12.0.5"
                            << "https://h.example/index.php/settings/personal#security";
        QTest::newRow("11") << "https://h.example/cloud"
                            << "11.0.0"
                            << "https://h.example/cloud/index.php/settings/user/security#security";
        QTest::newRow("10") << "https://h.example"
                            << "10.0.0"
                            << "";
        // An account whose server version is not known yet gets no text, just like one with
        // version 10.
        QTest::newRow("unknown") << "https://h.example"
                                 << ""
                                 << "";
    }

    void appPasswordLink()
    {
        QFETCH(QString, url);
        QFETCH(QString, version);
        QFETCH(QString, link);
        auto account = Account::create();
        account->setUrl(QUrl(url));
        account->setServerVersion(version);
        const auto text = HttpCredentialsGui::requestAppPasswordText(account.data());
        // An empty link column means no text at all, not a sentence with an empty link.
        if (link.isEmpty())
            QVERIFY(text.isEmpty());
        else
            QCOMPARE(text,
                QStringLiteral(
                    "<a href=\"%1\">Click here</a> to request an app password from the web interface.")
                    .arg(link));
    }

    // Written to the keychain, read back by fresh credentials of the same account.
    void keychainRoundTrip()
    {
        Fixture f;
        QVERIFY(f.setUp(QStringLiteral("41")));
        // A small authority made for the test signs the client certificate, so all the parts
        // differ: certificate, key and CA list must each come back in their own place.
        const auto ca = TestServer::ServerCertificate::create({QStringLiteral("ca")}, nullptr, true);
        const auto leaf = TestServer::ServerCertificate::create({QStringLiteral("client")}, &ca);
        auto *stored = new WebFlowCredentials(
            QStringLiteral("alice"), f.appPassword, leaf.certificate, leaf.key, {ca.certificate});
        f.account->setCredentials(stored);
        QSignalSpy persisted(stored, &AbstractCredentials::credentialsPersisted);
        stored->persist();
        // The write is asynchronous and has to be complete before other credentials read from the
        // keychain.
        QVERIFY(persisted.wait(20000));

        // Created without user or password, so whatever it holds after the fetch came from the
        // keychain. It has to be on the account first, because URL and account id are part of the
        // key.
        auto *fresh = new WebFlowCredentials;
        f.account->setCredentials(fresh);
        // Not ready before the fetch and ready after it; this check gives the later one its
        // meaning.
        QVERIFY(!fresh->ready());
        QSignalSpy fetched(fresh, &AbstractCredentials::fetched);
        fresh->fetchFromKeychain();
        QVERIFY(fetched.wait(20000));
        QVERIFY(fresh->ready());
        QCOMPARE(fresh->password(), f.appPassword);
        QCOMPARE(fresh->clientCertificate(), leaf.certificate);
        QCOMPARE(fresh->clientKey().toPem(), leaf.key.toPem());
        QCOMPARE(fresh->caCertificates(), QList<QSslCertificate>{ca.certificate});
        fresh->forgetSensitiveDataAndCertificates();
    }

    // A keychain that refuses the password makes persist() a failure, never a success.
    void refusedWriteIsReported()
    {
        Fixture f;
        QVERIFY(f.setUp(QStringLiteral("42")));
        // Matches keys that start with "alice:" and end in ":42", the id given to setUp(), so
        // entries of other accounts are not affected. The refusal has to be in place before
        // persist() is called.
        KeychainRefusal refusal(QRegularExpression(QStringLiteral("^alice:.*:42$")));
        QSignalSpy persisted(f.credentials, &AbstractCredentials::credentialsPersisted);
        QSignalSpy failed(f.credentials, &WebFlowCredentials::persistFailed);
        f.credentials->persist();
        QVERIFY(failed.wait(20000));
        // Looked at after the failure has been reported, so it shows that persist() did not
        // announce both outcomes.
        QVERIFY(persisted.isEmpty());
        // One key was refused once: the write is not tried again under the same or another
        // matching key.
        QCOMPARE(refusal.refusedKeys().size(), 1);
        // The key is put together from URL, user and id as for a real entry, and the keychain is
        // read directly to show that nothing was stored under it.
        QVERIFY(!readKeychainEntry(AbstractCredentials::keychainKey(f.server.url().toString(),
                                       QStringLiteral("alice"), QStringLiteral("42")))
                     .has_value());
    }
};

QTEST_MAIN(TestWebFlowCredentials)
#include "testwebflowcredentials.moc"
