// Login-type detection against the test server: every row of the decision (challenge of the
// unauthenticated GET, the capabilities' global-scale desktop login, the server version, the
// forced login flow v2, public share links), the probes' credentials, and answers in any order.
#include "capabilitiesbuilder.h"
#include "configfile.h"
#include "determineauthtypejob.h"
#include "logcapture.h"
#include "serveraccount.h"
#include "temporaryconfig.h"
#include "testcredentials.h"

#include <QJsonObject>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace HVC;
using HVC::TestServer::Fault;
using TestSupport::ServerAccount;
using AuthType = DetermineAuthTypeJob::AuthType;

namespace {

// Log category the captured messages are filtered by, so a count of one cannot be met by the same
// words logged under another category.
const QByteArray category = "brevora.sync.networkjob.determineauthtype";
// A regular expression, hence the escaped dot. The anchors keep a fault or a journal query that
// uses it from catching longer paths.
const QString capabilitiesPattern = QStringLiteral("^/ocs/v2\\.php/cloud/capabilities$");

} // namespace

// One server and account serve the whole class, and init() puts back what a row may have altered
// on the server and in the configuration. The account's server version is not part of that reset,
// so a test whose outcome depends on it sets it first. Most tests go through detect(), while those
// that need to watch or cut short a running job create it themselves.
class TestDetermineAuthType : public QObject
{
    Q_OBJECT

    TestSupport::TemporaryConfig _config;
    std::unique_ptr<ServerAccount> _fixture;
    // The capabilities as the server first reported them: init() restores them, and decision()
    // builds each row's variant on top of them.
    QJsonObject _capabilities;
    QUrl _serverUrl;

    AccountPtr account() const { return _fixture->account(); }
    TestServer::FileServer &server() { return _fixture->server(); }

    // Runs one detection to its end; NoAuthType when nothing came.
    AuthType detect(int *emitted = nullptr, AccountPtr probed = {})
    {
        // The job is created without a parent and is not deleted here, because it deletes itself
        // once it has finished.
        auto job = new DetermineAuthTypeJob(probed ? probed : account());
        QPointer<DetermineAuthTypeJob> guard(job);
        QSignalSpy spy(job, &DetermineAuthTypeJob::authType);
        // The guard turning null is the sign of the end, rather than the signal, so a second
        // emission before the job's deletion is still counted. After ten seconds NoAuthType is
        // returned, which no row expects, so a hanging job fails the comparison.
        job->start();
        if (!QTest::qWaitFor([&] { return guard.isNull(); }, 10000))
            return DetermineAuthTypeJob::NoAuthType;
        // Written only when the job ended in time. On a timeout the caller's own value stays, 0 in
        // decision(), which then differs from the expected 1.
        if (emitted)
            *emitted = spy.count();
        // The spy keeps its recorded arguments after the job is gone, so reading them here is
        // possible although the sender no longer exists.
        return spy.isEmpty() ? DetermineAuthTypeJob::NoAuthType : spy.at(0).at(0).value<AuthType>();
    }

private slots:
    void initTestCase()
    {
        // QSignalSpy stores the signal's argument in a QVariant, which needs the type registered
        // by the time a spy is created.
        qRegisterMetaType<AuthType>();
        _fixture = std::make_unique<ServerAccount>();
        QVERIFY(_fixture->isValid());
        // A session cookie of the credentialed capabilities probe would log the next probes in.
        server().setSessionCookies(false);
        _capabilities = server().capabilities();
        _serverUrl = account()->url();
    }

    void init()
    {
        // Faults and journal entries pile up on the shared server. Without clearing them, a 401 of
        // one row would decide the next, and request counts would include earlier detections.
        server().faults().clear();
        server().journal().clear();
        server().setCapabilities(_capabilities);
        server().setWwwAuthenticate(R"(Basic realm="Tolvary test server")");
        // The flag outlives the temporary ConfigFile object that sets it, so a forced row would
        // otherwise carry over into the next test.
        ConfigFile().setForceLoginV2(false);
    }

    void decision_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<QByteArray>("getChallenge");   // empty: the server's own answer to the GET
        QTest::addColumn<QJsonValue>("desktopLogin");   // undefined: no "globalscale"
        QTest::addColumn<int>("capabilitiesOcsStatus"); // 0: the server's own reply
        QTest::addColumn<bool>("forced");
        QTest::addColumn<bool>("publicLink");
        QTest::addColumn<AuthType>("expected");

        // Undefined differs from an explicit 0: with it decision() adds no entry at all, while 0
        // sends the entry with login switched off.
        const QJsonValue none(QJsonValue::Undefined);
        const auto Basic = DetermineAuthTypeJob::Basic;
        const auto V2 = DetermineAuthTypeJob::LoginFlowV2;
        const auto WebView = DetermineAuthTypeJob::WebViewFlow;
        QTest::newRow("27.0.0") << "27.0.0" << QByteArray() << none << 0 << false << false << V2;
        QTest::newRow("27.0.0 forced") << "27.0.0" << QByteArray() << none << 0 << true << false << V2;
        // A Basic or Bearer challenge to the GET settles on Basic although 27.0.0 alone would give
        // flow v2. The two rows after Bearer show that the scheme is matched by case, and that
        // another scheme leaves the decision to the version.
        QTest::newRow("401 Basic challenge")
            << "27.0.0" << QByteArray(R"(Basic realm="x")") << none << 0 << false << false << Basic;
        QTest::newRow("401 Bearer challenge")
            << "27.0.0" << QByteArray("Bearer") << none << 0 << false << false << Basic;
        QTest::newRow("401 lower-case basic")
            << "27.0.0" << QByteArray(R"(basic realm="x")") << none << 0 << false << false << V2;
        QTest::newRow("401 Negotiate")
            << "27.0.0" << QByteArray("Negotiate") << none << 0 << false << false << V2;
        // The number 1 leads to the web view on a server that would otherwise get flow v2, unless
        // flow v2 is forced. The text "1" and the boolean true do not count as 1 and leave the
        // version to decide.
        QTest::newRow("global scale")
            << "27.0.0" << QByteArray() << QJsonValue(1) << 0 << false << false << WebView;
        QTest::newRow("global scale forced")
            << "27.0.0" << QByteArray() << QJsonValue(1) << 0 << true << false << V2;
        QTest::newRow("global scale without desktop login")
            << "27.0.0" << QByteArray() << QJsonValue(0) << 0 << false << false << V2;
        QTest::newRow("desktop login as text")
            << "27.0.0" << QByteArray() << QJsonValue("1") << 0 << false << false << V2;
        QTest::newRow("desktop login as boolean")
            << "27.0.0" << QByteArray() << QJsonValue(true) << 0 << false << false << V2;
        QTest::newRow("global scale with a Basic challenge")
            << "27.0.0" << QByteArray("Basic") << QJsonValue(1) << 0 << false << false << Basic;
        // The reply has HTTP status 200 and carries desktop login 1, yet the OCS status of 100
        // makes its content count for nothing, so 27.0.0 decides.
        QTest::newRow("capabilities with OCS 100")
            << "27.0.0" << QByteArray() << QJsonValue(1) << 100 << false << false << V2;
        // The version limits from both sides: 16.0.0 gets flow v2 and 15.9.9 the web view, 12.0.0
        // still the web view and 11.0.0 Basic. Forcing lifts 14.0.0 to flow v2 but leaves 11.0.0
        // at Basic.
        QTest::newRow("16.0.0") << "16.0.0" << QByteArray() << none << 0 << false << false << V2;
        QTest::newRow("15.9.9") << "15.9.9" << QByteArray() << none << 0 << false << false << WebView;
        QTest::newRow("14.0.0") << "14.0.0" << QByteArray() << none << 0 << false << false << WebView;
        QTest::newRow("14.0.0 forced") << "14.0.0" << QByteArray() << none << 0 << true << false << V2;
        QTest::newRow("12.0.0") << "12.0.0" << QByteArray() << none << 0 << false << false << WebView;
        QTest::newRow("11.0.0") << "11.0.0" << QByteArray() << none << 0 << false << false << Basic;
        QTest::newRow("11.0.0 forced") << "11.0.0" << QByteArray() << none << 0 << true << false << Basic;
        QTest::newRow("version not set") << "" << QByteArray() << none << 0 << false << false << Basic;
        // Desktop login needs no known version: the same unset version that gives Basic by itself
        // gives the web view here.
        QTest::newRow("version not set, global scale")
            << "" << QByteArray() << QJsonValue(1) << 0 << false << false << WebView;
        QTest::newRow("public share link") << "27.0.0" << QByteArray() << none << 0 << false << true << Basic;
        QTest::newRow("public share link, global scale")
            << "27.0.0" << QByteArray() << QJsonValue(1) << 0 << false << true << Basic;
    }
    void decision()
    {
        QFETCH(QString, version);
        QFETCH(QByteArray, getChallenge);
        QFETCH(QJsonValue, desktopLogin);
        QFETCH(int, capabilitiesOcsStatus);
        QFETCH(bool, forced);
        QFETCH(bool, publicLink);
        QFETCH(AuthType, expected);

        account()->setServerVersion(version);
        ConfigFile().setForceLoginV2(forced);
        AccountPtr probed;
        if (publicLink) {
            // The link gets an account of its own, with the share token as user name and an empty
            // password, so the shared account keeps its URL and credentials. The check below makes
            // sure the row really tests a public link.
            probed = Account::create();
            probed->setUrl(QUrl(_serverUrl.toString() + QStringLiteral("/s/Ab12Cd34")));
            probed->setCredentials(new TestSupport::TestCredentials(QStringLiteral("Ab12Cd34"), QString()));
            probed->setServerVersion(version);
            QVERIFY(probed->isPublicShareLink());
        }
        // Only the GET of the root is answered by the fault. The PROPFIND keeps the server's own
        // challenge, so a changed outcome comes from the GET.
        if (!getChallenge.isEmpty())
            server().faults().add(Fault::onPath(QStringLiteral("^/$"))
                                      .method("GET")
                                      .reply(401)
                                      .withHeader("WWW-Authenticate", getChallenge));
        TestSupport::CapabilitiesBuilder caps(_capabilities);
        if (!desktopLogin.isUndefined())
            caps.set(QStringLiteral("globalscale/desktoplogin"), desktopLogin);
        server().setCapabilities(caps.json());
        if (capabilitiesOcsStatus != 0)
            server().faults().add(Fault::onPath(capabilitiesPattern)
                                      .reply(200, caps.ocsReply(capabilitiesOcsStatus), "application/json"));

        TestSupport::LogCapture log;
        int emitted = 0;
        QCOMPARE(detect(&emitted, probed), expected);
        QCOMPARE(emitted, 1);
        // Only the capabilities' desktop login on a client forced to flow 2 warns about it.
        const bool flow1Warning =
            forced && desktopLogin == QJsonValue(1) && capabilitiesOcsStatus == 0 && !publicLink;
        // In this table the condition holds for "global scale forced" alone. The other forced rows
        // have no desktop login, and the other rows with desktop login 1 are not forced.
        QCOMPARE(
            log.count(QStringLiteral(
                          "Server only supports flow1, but this client was configured to only use flow2"),
                category),
            flow1Warning ? 1 : 0);
        QCOMPARE(log.count(QStringLiteral("Auth type for"), category), 1);
        // Tests that set no version themselves then run with this one instead of the version of
        // the last row.
        account()->setServerVersion(QStringLiteral("30.0.2"));
    }

    // The GET and the PROPFIND must go out without credentials, since a logged-in request would
    // bring no challenge to judge by. The capabilities request carries them. The total of three
    // also rules out a repeated or redirected request.
    void probesAndTheirCredentials()
    {
        account()->setServerVersion(QStringLiteral("27.0.0"));
        QCOMPARE(detect(), DetermineAuthTypeJob::LoginFlowV2);

        const auto gets = server().journal().matching("GET", QStringLiteral("^/$"));
        const auto propfinds =
            server().journal().matching("PROPFIND", QStringLiteral("^/remote.php/dav/files/alice/$"));
        const auto capabilities = server().journal().matching("GET", capabilitiesPattern);
        QCOMPARE(gets.size(), 1);
        QCOMPARE(propfinds.size(), 1);
        QCOMPARE(capabilities.size(), 1);
        QCOMPARE(server().journal().size(), 3);
        QVERIFY(!gets.first().headers.contains("Authorization"));
        QVERIFY(!propfinds.first().headers.contains("Authorization"));
        QVERIFY(capabilities.first().headers.contains("Authorization"));
        QCOMPARE(capabilities.first().headers.value("OCS-APIREQUEST"), QByteArray("true"));
    }

    // Both the GET and the credentialed capabilities request get a 401 here. The detection must
    // still end with Basic, and must not report the account's credentials as invalid on the
    // strength of its own probes.
    void rejectedProbesDoNotInvalidateTheCredentials()
    {
        server().faults().add(
            Fault::onPath(QStringLiteral("^/$")).reply(401).withHeader("WWW-Authenticate", "Basic"));
        server().faults().add(Fault::onPath(capabilitiesPattern).reply(401, "{}"));
        QSignalSpy invalid(account().data(), &Account::invalidCredentials);
        QCOMPARE(detect(), DetermineAuthTypeJob::Basic);
        QCOMPARE(invalid.count(), 0);
    }

    void propfindAnswerIsOnlyLogged_data()
    {
        QTest::addColumn<QByteArray>("challenge");
        QTest::addColumn<QString>("warning");
        // The logged text is the challenge in lower case with its quotes escaped: Basic realm="X"
        // is sent and basic realm=\"x\" is expected.
        QTest::newRow("challenge")
            << QByteArray("Basic realm=\"X\"")
            << QStringLiteral(
                   "Unknown WWW-Authenticate reply to auth-test PROPFIND: \"basic realm=\\\"x\\\"\"");
        QTest::newRow("no challenge")
            << QByteArray() << QStringLiteral("Did not receive WWW-Authenticate reply to auth-test PROPFIND");
    }
    void propfindAnswerIsOnlyLogged()
    {
        QFETCH(QByteArray, challenge);
        QFETCH(QString, warning);
        server().setWwwAuthenticate(challenge);
        TestSupport::LogCapture log;
        account()->setServerVersion(QStringLiteral("27.0.0"));
        // The same Basic scheme that would decide in the GET's answer has no influence here, so
        // flow v2 follows from the version.
        QCOMPARE(detect(), DetermineAuthTypeJob::LoginFlowV2);
        QVERIFY2(log.count(warning, category) == 1, qPrintable(log.messages(category).join('\n')));
        // Both warnings contain this phrase, so a total of one shows that the other warning was
        // not logged as well.
        QCOMPARE(log.count(QStringLiteral("auth-test PROPFIND"), category), 1);
    }

    void answersInAnyOrder_data()
    {
        QTest::addColumn<QString>("latePattern");
        QTest::newRow("GET last") << QStringLiteral("^/$");
        QTest::newRow("PROPFIND last") << QStringLiteral("^/remote.php/dav/files/alice/$");
        QTest::newRow("capabilities last") << capabilitiesPattern;
    }
    void answersInAnyOrder()
    {
        QFETCH(QString, latePattern);
        account()->setServerVersion(QStringLiteral("27.0.0"));
        // The Bearer challenge makes the GET's answer decisive. If the job decided before a late
        // GET came in, the version would give flow v2 instead of Basic.
        server().faults().add(
            Fault::onPath(QStringLiteral("^/$")).reply(401).withHeader("WWW-Authenticate", "Bearer"));
        server().faults().add(Fault::onPath(latePattern).delay(300));

        auto job = new DetermineAuthTypeJob(account());
        QPointer<DetermineAuthTypeJob> guard(job);
        // Stays at -1 if the signal never comes, which tells that case from a decision made with
        // no answer in.
        int answeredWhenDecided = -1;
        AuthType result = DetermineAuthTypeJob::NoAuthType;
        connect(job, &DetermineAuthTypeJob::authType, this, [&](AuthType type) {
            result = type;
            // Counted inside the slot, because the journal at the moment of the decision matters.
            // Entries with a status other than 0 count as answered, so 3 means the job waited for
            // the last probe.
            answeredWhenDecided = 0;
            for (const auto &entry : server().journal().entries())
                answeredWhenDecided += entry.status != 0 ? 1 : 0;
        });
        job->start();
        QTRY_VERIFY(guard.isNull());
        QCOMPARE(result, DetermineAuthTypeJob::Basic);
        QCOMPARE(answeredWhenDecided, 3);
    }

    void destroyedJobEmitsNothing()
    {
        server().faults().add(Fault::onPath(capabilitiesPattern).delay(200));
        auto job = new DetermineAuthTypeJob(account());
        QSignalSpy spy(job, &DetermineAuthTypeJob::authType);
        job->start();
        // After 50 ms the requests are out but the capabilities answer, held for 200 ms, is still
        // due. The 400 ms wait after the deletion lets that answer fall into the time when the job
        // no longer exists.
        QTest::qWait(50);
        delete job;
        QTest::qWait(400);
        QCOMPARE(spy.count(), 0);
        // Shows that the job really had started its three requests, so the silence does not come
        // from a job that never ran.
        QCOMPARE(server().journal().size(), 3);
    }
};

QTEST_GUILESS_MAIN(TestDetermineAuthType)
#include "testdetermineauthtype.moc"
