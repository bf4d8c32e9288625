// One connection check against the test server: the requests of a full check in their order,
// and what each fault of the server makes of the result; the authentication-only check; the
// terms-of-service answers.
#include "accountstate.h"
#include "connectionvalidator.h"
#include "ocsaccountapps.h"
#include "serveraccount.h"
#include "syncjournaldb.h"
#include "temporaryconfig.h"

#include <QFileInfo>
#include <QSignalSpy>
#include <QTest>

using namespace HVC;
using namespace TestSupport;
using TestServer::Fault;

namespace {

// The reply for the 403 that must count as unsigned terms. The row that uses it and the row with
// the body below share path and status code, so only the exception and message texts can tell the
// two apart.
const QByteArray termsNotSignedBody =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
    "<d:error xmlns:d=\"DAV:\" xmlns:s=\"http://sabredav.org/ns\">\n"
    "  <s:exception>HVA\\TermsOfService\\TermsNotSignedException</s:exception>\n"
    "  <s:message>Terms of service not signed!</s:message>\n"
    "</d:error>\n";
const QByteArray otherForbiddenBody = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                                      "<d:error xmlns:d=\"DAV:\" xmlns:s=\"http://sabredav.org/ns\">\n"
                                      "  <s:exception>Sabre\\DAV\\Exception\\Forbidden</s:exception>\n"
                                      "  <s:message>No</s:message>\n"
                                      "</d:error>\n";

// What one run of the validator told, copied out of its signal so that a test can look at it
// afterwards. The defaults are what a run without any result leaves behind: Undefined, no texts,
// not reported.
struct Check
{
    ConnectionValidator::Status status = ConnectionValidator::Undefined;
    QStringList errors;
    // Tells a run that ended from one that ran into the time-out. runCheck() waits on this flag,
    // and wrongUser() checks it first so that a hang shows as a hang.
    bool reported = false;
};

// Runs one validator for the fixture's account; the account state is signed out so that its
// own checks stay quiet.
Check runCheck(ServerAccount &fixture, bool full = true)
{
    const AccountStatePtr state(new AccountState(fixture.account()));
    // Signed out before the validator is created, so no check started by the state itself can add
    // requests to the journal that the tests compare.
    state->signOutByUi();
    auto *validator = new ConnectionValidator(state, {});
    Check check;
    // Connected before either start below, so a result that comes at once is caught too. The
    // validator is also the context object, which ends the connection with it. The flag is set
    // last, when status and texts are already in place.
    QObject::connect(validator, &ConnectionValidator::connectionResult, validator,
        [&check](ConnectionValidator::Status status, const QStringList &errors) {
            check.status = status;
            check.errors = errors;
            check.reported = true;
        });
    // The full check begins at the server, the other one goes straight to the credentials. The
    // outcome of the wait is dropped on purpose: after a time-out the returned status is still
    // Undefined, which equals none of the statuses the tests expect.
    if (full)
        validator->checkServerAndAuth();
    else
        validator->checkAuthentication();
    (void)QTest::qWaitFor([&check] { return check.reported; }, 30000);
    return check;
}

// The check's own requests; the capabilities also start the list of direct editors beside them.
QStringList requestLine(TestServer::FileServer &server)
{
    QStringList lines;
    for (const auto &entry : server.journal().entries()) {
        // The editors' request runs beside the check, so its place in the journal is not fixed.
        // Leaving it out makes the remaining list comparable as a whole, order included.
        if (!entry.path.contains("directEditing"))
            lines << QString::fromLatin1(entry.method + ' ' + entry.path);
    }
    return lines;
}

} // namespace

// The tests that talk to a server build a ServerAccount of their own, so a fault, a changed
// document or a journal entry from one test never shows up in the next. Only the temporary
// configuration is shared.
class TestConnectionValidator : public QObject
{
    Q_OBJECT

    std::unique_ptr<TemporaryConfig> _config;

private slots:
    // Made before the first test function runs and held until the test object goes.
    // serverMoveCarriesTheEncryptionTrust() relies on it to find the trust store below this
    // directory.
    void initTestCase() { _config = std::make_unique<TemporaryConfig>(); }

    // The full check asks in this order, and ends connected.
    void fullCheckOrder()
    {
        ServerAccount fixture;
        QVERIFY(fixture.isValid());
        const auto check = runCheck(fixture);
        QCOMPARE(check.status, ConnectionValidator::Connected);
        QVERIFY(check.errors.isEmpty());
        // The whole list is compared, so a request too many, too few or out of place fails. Other
        // tests build on this order: a stop before the PROPFIND means that no credentials were
        // tried, and a stop at the terms means that the user was not asked for.
        QCOMPARE(requestLine(fixture.server()),
            (QStringList{
                "GET /index.php/204",
                "GET /status.php",
                "PROPFIND /remote.php/dav/files/alice/",
                "GET /ocs/v1.php/cloud/capabilities",
                "GET /ocs/v2.php/apps/terms_of_service/terms",
                "GET /ocs/v1.php/cloud/user",
                "GET /remote.php/dav/avatars/alice/128.png",
            }));
        // The check also leaves the server's version on the account, the same one the status
        // document names.
        QCOMPARE(fixture.account()->serverVersion(),
            fixture.server().statusDocument().value(QStringLiteral("version")).toString());
    }

    void faults_data()
    {
        // A regular expression for the request path on which the server misbehaves; the other
        // requests of the check get their normal answers.
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("reply");
        QTest::addColumn<QByteArray>("body");
        // The expected status travels as an int, a type the data table knows without registration;
        // faults() casts the result in the same way.
        QTest::addColumn<int>("status");
        // Whether the check gets as far as its first authenticated request.
        QTest::addColumn<bool>("propfindSent");
        // Whether the result comes without texts. This is not the same as success: the rows for
        // redirects and for the 503 fail with an empty list.
        QTest::addColumn<bool>("errorsEmpty");

        const QString r204 = QStringLiteral("^/index.php/204$");
        const QString dav = QStringLiteral("^/remote.php/dav/files/alice/$");
        const QString statusPhp = QStringLiteral("status.php$");
        // A 301 or a 307 here ends the check at its first request, so neither the status document
        // nor the PROPFIND follows.
        QTest::newRow("301 on the redirect check")
            << r204 << 301 << QByteArray() << int(ConnectionValidator::StatusRedirect) << false << true;
        QTest::newRow("307 on the redirect check")
            << r204 << 307 << QByteArray() << int(ConnectionValidator::StatusRedirect) << false << true;
        // Not every 3xx code counts as a redirect: with a 300 or a 308 the check carries on to the
        // end and the account is connected.
        QTest::newRow("300 goes on") << r204 << 300 << QByteArray() << int(ConnectionValidator::Connected)
                                     << true << true;
        QTest::newRow("308 goes on") << r204 << 308 << QByteArray() << int(ConnectionValidator::Connected)
                                     << true << true;
        // The status document comes before the PROPFIND, so a 404 on it ends the check with a text
        // and without any authenticated request.
        QTest::newRow("no status document")
            << statusPhp << 404 << QByteArray() << int(ConnectionValidator::StatusNotFound) << false << false;
        QTest::newRow("401 on the PROPFIND")
            << dav << 401 << QByteArray() << int(ConnectionValidator::CredentialsWrong) << true << false;
        QTest::newRow("403 naming the terms")
            << dav << 403 << termsNotSignedBody << int(ConnectionValidator::NeedToSignTermsOfService) << true
            << false;
        // The same code as in the row above, but the body names another exception, so the result
        // is Timeout and the user is not sent to the terms.
        QTest::newRow("403 for another reason")
            << dav << 403 << otherForbiddenBody << int(ConnectionValidator::Timeout) << true << false;
        // The body's text does not become an error text: the status alone says that the server is
        // unavailable.
        QTest::newRow("503 with a text") << dav << 503 << QByteArray("busy")
                                         << int(ConnectionValidator::ServiceUnavailable) << true << true;
    }

    void faults()
    {
        QFETCH(QString, path);
        QFETCH(int, reply);
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        QFETCH(bool, propfindSent);
        QFETCH(bool, errorsEmpty);
        ServerAccount fixture;
        QVERIFY(fixture.isValid());
        // Added before the run, because the faulty request may be the very first one the validator
        // sends.
        fixture.server().faults().add(Fault::onPath(path).reply(reply, body));
        const auto check = runCheck(fixture);
        QCOMPARE(int(check.status), status);
        // Asks only whether the PROPFIND was reached, not how often it was sent.
        QCOMPARE(
            fixture.server().journal().count("PROPFIND", "^/remote.php/dav/files/alice/$") > 0, propfindSent);
        QCOMPARE(check.errors.isEmpty(), errorsEmpty);
    }

    // A status document in maintenance ends the check before any authenticated request.
    void maintenance()
    {
        ServerAccount fixture;
        // Starts from the server's own document and changes a single value, so the result can only
        // come from the maintenance flag.
        auto document = fixture.server().statusDocument();
        document.insert(QStringLiteral("maintenance"), true);
        fixture.server().setStatusDocument(document);
        QCOMPARE(runCheck(fixture).status, ConnectionValidator::MaintenanceMode);
        // The pattern matches any path, so this rules out every PROPFIND, not just the one for the
        // user's files.
        QCOMPARE(fixture.server().journal().count("PROPFIND", "."), 0);
    }

    // The server authenticating another user than the account's is a wrong-credentials result,
    // not a check that never ends.
    void wrongUser()
    {
        ServerAccount fixture;
        // The account still signs in as alice, but the server names somebody else as the
        // authenticated user.
        fixture.server().user(QStringLiteral("alice"))->reportedId = QStringLiteral("mallory");
        const auto check = runCheck(fixture);
        QVERIFY(check.reported);
        QCOMPARE(check.status, ConnectionValidator::CredentialsWrong);
        // The foreign id must not be taken over: the account keeps the user it had.
        QCOMPARE(fixture.account()->davUser(), QStringLiteral("alice"));
    }

    // A user id differing only in case is the same user, spelled as the server does.
    void userIdInOtherCase()
    {
        ServerAccount fixture;
        fixture.server().user(QStringLiteral("alice"))->reportedId = QStringLiteral("Alice");
        QCOMPARE(runCheck(fixture).status, ConnectionValidator::Connected);
        // Unlike in wrongUser(), the check succeeds, and the account takes over the server's
        // spelling of the id.
        QCOMPARE(fixture.account()->davUser(), QStringLiteral("Alice"));
    }

    // Terms not accepted yet: reported by the terms step.
    void termsNotSigned()
    {
        ServerAccount fixture;
        fixture.server().termsOfService().setHasSigned(false);
        QCOMPARE(runCheck(fixture).status, ConnectionValidator::NeedToSignTermsOfService);
        // The user request follows the terms request in a full check, so a count of zero shows
        // that the check stopped at the terms.
        QCOMPARE(fixture.server().journal().count("GET", "^/ocs/v1.php/cloud/user$"), 0);
    }

    // A status document reached over plain http never moves an https account there.
    void noMoveFromHttpsToHttp()
    {
        ServerAccountOptions options;
        options.tls = true;
        ServerAccount fixture(options);
        QVERIFY(fixture.isValid());
        TestServer::FileServer plain;
        QVERIFY(plain.start());
        const auto httpsUrl = fixture.account()->url();
        // Scheme, host and port of the second server, which speaks plain http, with the path of
        // its status document. The https server sends the check there with a 301.
        QUrl target = plain.url();
        target.setPath(QStringLiteral("/status.php"));
        fixture.server().faults().add(Fault::onPath("^/status.php$").redirect(301, target));
        const auto check = runCheck(fixture);
        // The redirect counts as no status document at all, although the target is a running
        // server.
        QCOMPARE(check.status, ConnectionValidator::StatusNotFound);
        QCOMPARE(fixture.account()->url(), httpsUrl);
        // Neither server sees a PROPFIND, so the credentials step is never reached, least of all
        // over plain http.
        QCOMPARE(fixture.server().journal().count("PROPFIND", "."), 0);
        QCOMPARE(plain.journal().count("PROPFIND", "."), 0);
    }

    // A server that moved for good takes the account's store of its encrypted folders' trust
    // along to the new address: the folders stay held to what this device accepted.
    void serverMoveCarriesTheEncryptionTrust()
    {
        ServerAccount fixture;
        QVERIFY(fixture.isValid());
        const auto account = fixture.account();
        // Kept from before the run, since the path of the store changes with the account's
        // address.
        const QString before = account->e2eeTrustStorePath();
        QVERIFY(before.startsWith(_config->configDir()));
        QVERIFY(account->e2eeTrustStore());
        // The entry to look for after the move; its id and its text must come back unchanged.
        account->e2eeTrustStore()->setE2EeFolderTrust("17", R"({"members":["alice"]})");
        // Only the path differs from the old address. The new base is what precedes "/status.php",
        // here "/brevora". The fault's pattern is anchored at the start, so the request at the new
        // address is not redirected again.
        QUrl target = account->url();
        target.setPath(QStringLiteral("/brevora/status.php"));
        fixture.server().faults().add(Fault::onPath("^/status.php$").redirect(301, target));
        (void)runCheck(fixture);
        QCOMPARE(account->url().path(), QStringLiteral("/brevora"));
        const QString after = account->e2eeTrustStorePath();
        QVERIFY(after != before);
        // The store is moved rather than copied: nothing stays behind under the old path.
        QVERIFY(!QFileInfo::exists(before));
        QVERIFY(account->e2eeTrustStore());
        QCOMPARE(account->e2eeTrustStore()->e2EeFolderTrust("17"), QByteArray(R"({"members":["alice"]})"));
    }

    // The check of a connected account is the PROPFIND alone.
    void authenticationOnly()
    {
        ServerAccount fixture;
        const auto check = runCheck(fixture, false);
        QCOMPARE(check.status, ConnectionValidator::Connected);
        // Compared as a whole list, so a status document or capabilities fetched again would fail
        // here.
        QCOMPARE(requestLine(fixture.server()), QStringList{"PROPFIND /remote.php/dav/files/alice/"});
    }

    void termsAnswers_data()
    {
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<bool>("hasSigned");
        QTest::addColumn<bool>("needToSign");
        QTest::newRow("signed") << true << true << false;
        QTest::newRow("not signed") << true << false << true;
        // Nothing is signed here either, but with the app switched off the request fails, and that
        // must not hold the user up.
        QTest::newRow("app missing") << false << false << false;
    }

    // Each check ends with one done(); a failed request means no need to sign.
    void termsAnswers()
    {
        QFETCH(bool, enabled);
        QFETCH(bool, hasSigned);
        QFETCH(bool, needToSign);
        ServerAccount fixture;
        fixture.server().termsOfService().setEnabled(enabled);
        fixture.server().termsOfService().setHasSigned(hasSigned);
        TermsOfServiceChecker checker(fixture.account());
        // Both spies exist before the first start(), so their counts cover both runs.
        QSignalSpy done(&checker, &TermsOfServiceChecker::done);
        QSignalSpy changed(&checker, &TermsOfServiceChecker::needToSignChanged);
        checker.start();
        QVERIFY(done.wait(20000));
        QCOMPARE(checker.needToSign(), needToSign);
        // The second run gets the same answer as the first. It must end with its own done(), but
        // must not report a change again.
        checker.start();
        QVERIFY(done.wait(20000));
        QCOMPARE(done.count(), 2);
        // The unsigned case changes once, from the initial false to true, and the second run finds
        // nothing new. In the other rows the answer equals the initial value, so the signal never
        // comes.
        QCOMPARE(changed.count(), needToSign ? 1 : 0);
    }

    void termsWithoutAccount()
    {
        TermsOfServiceChecker checker;
        QSignalSpy done(&checker, &TermsOfServiceChecker::done);
        checker.start();
        // No event loop runs between start() and this line, so done() has to come from within
        // start() itself when there is no account.
        QCOMPARE(done.count(), 1);
    }
};

// The class with Q_OBJECT lives in this source file rather than in a header, so its generated
// meta-object code has to be included here, after the class.
QTEST_MAIN(TestConnectionValidator)
#include "testconnectionvalidator.moc"
