// The account's SSL decisions against a TLS test server with a self-signed certificate, and the
// user-id fetch that follows the credentials' fetch.
#include "abstractnetworkjob.h"
#include "logcapture.h"
#include "networkjobs.h"
#include "serveraccount.h"
#include "temporaryconfig.h"

#include <QPointer>
#include <QSignalSpy>
#include <QTest>

#include <functional>
#include <memory>

using namespace HVC;
using HVC::TestServer::Fault;
using TestSupport::ServerAccount;

namespace {

// The program's dialog in short: certificates approved before pass silently, anything else is
// "asked" and answered as configured.
class ScriptedSslHandler : public AbstractSslErrorHandler
{
public:
    // Counts each call, while asked counts only those with a certificate not yet approved. The
    // difference is the number of silent passes.
    int calls = 0;
    int asked = 0;
    bool accept = true;
    // Matters only together with accept: if false, the errors are accepted but no certificate is
    // handed back to the account.
    bool remember = true;
    // Runs at the point where a dialog would be open, before the answer is given. It is empty by
    // default and then skipped.
    std::function<void()> whileAsking;

    bool handleErrors(QList<QSslError> errors, const QSslConfiguration &, QList<QSslCertificate> *certs,
        AccountPtr account) override
    {
        ++calls;
        // One unapproved certificate is enough to ask. An empty error list leaves this true and
        // passes silently.
        bool allApproved = true;
        for (const auto &error : errors)
            allApproved = allApproved && account->approvedCerts().contains(error.certificate());
        if (allApproved)
            return true;
        ++asked;
        if (whileAsking)
            whileAsking();
        if (accept && remember) {
            for (const auto &error : errors) {
                // One certificate can raise several errors, for instance for being self-signed and
                // for a wrong host name. The check hands it back once.
                if (!certs->contains(error.certificate()))
                    certs->append(error.certificate());
            }
        }
        return accept;
    }
};

struct Outcome
{
    // The defaults describe a job that never reported: NoError together with status 0. The error
    // alone is therefore no proof of success; check finished or status as well.
    bool finished = false;
    int status = 0;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
};

} // namespace

// init() builds a new server and account for each test, so approved and rejected certificates do
// not carry over. The user-id tests use a second fixture of their own, with other options.
class TestAccountSsl : public QObject
{
    Q_OBJECT

    TestSupport::TemporaryConfig _config;
    std::unique_ptr<ServerAccount> _fixture;
    // Kept only to read the counters and set the answers. The object is handed to the account in
    // init() and never deleted here; the pointer is cleared in cleanup() and when
    // noHandlerRefuses() removes the handler.
    ScriptedSslHandler *_handler = nullptr;

    AccountPtr account() const { return _fixture->account(); }

    // One GET on a fresh connection, so the handshake (and its SSL errors) happens again.
    Outcome get(const QString &path = QStringLiteral("/status.php"))
    {
        // Connections are dropped on the server side and the account's network cache is cleared. A
        // connection kept alive would need no new handshake, and the handler would not be called.
        _fixture->server().closeConnections();
        account()->clearQNAMCache();
        Outcome result;
        auto *job = account()->sendRequest("GET", _fixture->url(path));
        // Connecting after the request was sent is early enough, as the reply is handled in the
        // event loop, which first runs in wait() below. That wait ends only after the signal has
        // been delivered to all its receivers, so the lambda has filled the result by then.
        QSignalSpy finished(job, &SimpleNetworkJob::finishedSignal);
        connect(job, &SimpleNetworkJob::finishedSignal, this, [&result](QNetworkReply *reply) {
            result.finished = true;
            result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            result.error = reply->error();
        });
        // The return value is not checked: after 10 seconds without a reply, the caller gets an
        // Outcome with finished still false.
        finished.wait(10000);
        return result;
    }

private slots:
    void init()
    {
        TestSupport::ServerAccountOptions options;
        options.tls = true;
        // Leaves the self-signed certificate unknown to the account, so that a handshake reports
        // SSL errors and the handler comes into play.
        options.trustCertificate = false;
        _fixture = std::make_unique<ServerAccount>(options);
        QVERIFY(_fixture->isValid());
        _handler = new ScriptedSslHandler;
        account()->setSslErrorHandler(_handler);
    }

    void cleanup()
    {
        _fixture.reset();
        _handler = nullptr;
    }

    void acceptedCertificateIsRemembered()
    {
        QSignalSpy saved(account().data(), &Account::wantsAccountSaved);
        TestSupport::LogCapture log;
        const auto first = get();
        QCOMPARE(first.status, 200);
        QCOMPARE(_handler->asked, 1);
        QCOMPARE(account()->approvedCerts(), QList<QSslCertificate>{_fixture->certificate().certificate});
        QCOMPARE(saved.count(), 1);
        QCOMPARE(log.count(QStringLiteral("Certs are known and trusted! This is not an actual error.")), 1);

        // A new handshake: the handler sees the errors again but need not ask.
        const auto second = get();
        QCOMPARE(second.status, 200);
        // Only a lower limit, since the number of handshakes is not what counts here. What matters
        // is that asked stays at 1.
        QVERIFY(_handler->calls >= 2);
        QCOMPARE(_handler->asked, 1);
        QCOMPARE(account()->approvedCerts().size(), 1);
    }

    void acceptingWithoutCertificatesSavesNothing()
    {
        _handler->remember = false;
        QSignalSpy saved(account().data(), &Account::wantsAccountSaved);
        TestSupport::LogCapture log;
        QCOMPARE(get().status, 200);
        // Accepting lets the request through, but with no certificate handed back there is nothing
        // to store and no reason to save the account.
        QCOMPARE(saved.count(), 0);
        QVERIFY(account()->approvedCerts().isEmpty());
        QCOMPARE(log.count(QStringLiteral("Certs are known and trusted!")), 0);
    }

    void rejectedCertificateFailsWithoutAsking()
    {
        _handler->accept = false;
        const auto first = get();
        QVERIFY(first.finished);
        QCOMPARE(first.error, QNetworkReply::SslHandshakeFailedError);
        QCOMPARE(_handler->asked, 1);
        QCOMPARE(
            account()->rejectedCertificates(), QList<QSslCertificate>{_fixture->certificate().certificate});

        // Created after the first request, so the message counted below belongs to the second
        // handshake.
        TestSupport::LogCapture log;
        const auto second = get();
        QCOMPARE(second.error, QNetworkReply::SslHandshakeFailedError);
        // Still 1: the account refuses from its own list of rejected certificates and does not
        // call the handler a second time.
        QCOMPARE(_handler->calls, 1);
        QCOMPARE(log.count(QStringLiteral("Certs not trusted by user decision, returning.")), 1);
        QCOMPARE(account()->rejectedCertificates().size(), 1);

        // Asked again once the refusals are forgotten.
        account()->resetRejectedCertificates();
        get();
        QCOMPARE(_handler->asked, 2);
    }

    void noHandlerRefuses()
    {
        account()->setSslErrorHandler(nullptr);
        _handler = nullptr;
        TestSupport::LogCapture log;
        const auto result = get();
        QCOMPARE(result.error, QNetworkReply::SslHandshakeFailedError);
        QCOMPARE(log.count(QStringLiteral("called without valid SSL error handler for account")), 1);
        // A refusal for want of a handler is not a decision of the user, so it must not be
        // recorded as one.
        QVERIFY(account()->rejectedCertificates().isEmpty());
    }

    void timeoutIsPausedWhileAsking()
    {
        // Starts as true so that the final check also fails if the callback never runs.
        bool timerRanWhileAsking = true;
        QPointer<SimpleNetworkJob> watched;
        _handler->whileAsking = [&] { timerRanWhileAsking = watched && watched->isTimerRunning(); };
        // The job exists before the handshake starts, so the pointer is set in time.
        _fixture->server().closeConnections();
        // These steps repeat what get() does, because the test needs the job itself before the
        // handshake and get() returns only the outcome.
        account()->clearQNAMCache();
        watched = account()->sendRequest("GET", _fixture->url(QStringLiteral("/status.php")));
        QSignalSpy finished(watched.data(), &SimpleNetworkJob::finishedSignal);
        QVERIFY(finished.wait());
        QCOMPARE(_handler->asked, 1);
        QVERIFY(!timerRanWhileAsking);
    }

    void userIdIsFetchedBeforeCredentialsAreReported()
    {
        TestSupport::ServerAccountOptions options;
        // With no DAV user set, the account has to ask the server for the user id before it
        // reports the credentials.
        options.davUser.clear();
        ServerAccount fixture(options);
        QVERIFY(fixture.isValid());
        fixture.server().user(QStringLiteral("alice"))->loginName = QStringLiteral("alice@example.org");
        fixture.credentials()->setUser(QStringLiteral("alice@example.org"));
        const auto account = fixture.account();
        // While the user id is unknown, davUser() falls back to the login name.
        QCOMPARE(account->davUser(), QStringLiteral("alice@example.org"));

        QSignalSpy fetched(account.data(), &Account::credentialsFetched);
        // Filled inside the signal handler, which proves that the id was already set when the
        // signal was sent. Reading it after wait() would not show that order.
        QString davUserWhenReported;
        connect(account.data(), &Account::credentialsFetched, this,
            [&davUserWhenReported, account] { davUserWhenReported = account->davUser(); });
        account->credentials()->fetchFromKeychain();
        // Nothing is reported within the call itself; the signal has to wait for the server's
        // reply.
        QCOMPARE(fetched.count(), 0);
        QVERIFY(fetched.wait());
        QCOMPARE(fetched.count(), 1);
        QCOMPARE(fetched.at(0).at(0).value<QObject *>(), account->credentials());
        QCOMPARE(davUserWhenReported, QStringLiteral("alice"));

        const auto request = fixture.server().journal().last();
        QCOMPARE(request.path, QByteArray("/ocs/v1.php/cloud/user"));
        QCOMPARE(request.query, QByteArray("format=json"));
        QCOMPARE(request.headers.value("OCS-APIREQUEST"), QByteArray("true"));

        // Known now: the next fetch reports at once, without a request.
        const int requests = fixture.server().journal().size();
        account->credentials()->fetchFromKeychain();
        // Checked without running the event loop, so the second report must have come from within
        // the call.
        QCOMPARE(fetched.count(), 2);
        QCOMPARE(fixture.server().journal().size(), requests);
    }

    void failedUserIdFetchStillReports_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("server error") << 500 << QByteArray();
        // HTTP reports success here while the OCS meta block reports failure, and data is an array
        // instead of an object. The HTTP status alone must not decide.
        QTest::newRow("OCS failure")
            << 200
            << QByteArray("{\"ocs\":{\"meta\":{\"status\":\"failure\",\"statuscode\":997},\"data\":[]}}");
        QTest::newRow("not JSON") << 200 << QByteArray("<html/>");
    }
    void failedUserIdFetchStillReports()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        TestSupport::ServerAccountOptions options;
        options.davUser.clear();
        ServerAccount fixture(options);
        QVERIFY(fixture.isValid());
        fixture.server().faults().add(Fault::onPath(QStringLiteral("^/ocs/v1.php/cloud/user$"))
                                          .reply(status, body, "application/json"));

        QSignalSpy fetched(fixture.account().data(), &Account::credentialsFetched);
        TestSupport::LogCapture log;
        fixture.account()->credentials()->fetchFromKeychain();
        QVERIFY(fetched.wait());
        QCOMPARE(log.count(QStringLiteral("Could not fetch user id. Login will probably not work.")), 1);
        // The DAV user stays unset and falls back to the login name.
        QCOMPARE(fixture.account()->davUser(), QStringLiteral("alice"));
        QCOMPARE(fixture.account()->userIdAtHostWithPort().section(QLatin1Char('@'), 0, 0), QString());
    }
};

QTEST_GUILESS_MAIN(TestAccountSsl)
#include "testaccountssl.moc"
