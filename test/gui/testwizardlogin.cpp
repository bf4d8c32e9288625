// The wizard's logins on real windows against the test server: the credential test after each
// login page (user data, the authenticated PROPFIND, terms, redirects, the error texts), the
// user-name-and-password page, the browser-login page and the terms-of-service page, and a whole
// set-up from the address to the folder page with the app password in the keychain.
#include "abstractcredentials.h"
#include "accountmanager.h"
#include "configfile.h"
#include "connectionvalidator.h"
#include "fileserver.h"
#include "flow2authcredspage.h"
#include "flow2authwidget.h"
#include "folderman.h"
#include "folderregistryfixture.h"
#include "halvaneadvancedsetuppage.h"
#include "halvanehttpcredspage.h"
#include "halvanesetuppage.h"
#include "halvanesetupwizard.h"
#include "halvanewizard.h"
#include "keychainentries.h"
#include "keychainrefusal.h"
#include "labeltext.h"
#include "logcapture.h"
#include "loginflowhandler.h"
#include "ocsaccountapps.h"
#include "screenshot.h"
#include "termsofservicecheckwidget.h"
#include "termsofservicewizardpage.h"
#include "theme.h"
#include "urlcapture.h"
#include "webflowcredentials.h"
#include "windowtest.h"

#include <QAbstractButton>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace HVC;
using namespace TestSupport;
using HVC::TestServer::Fault;
using HVC::TestServer::FileServer;

namespace {

class Receiver : public QObject
{
    Q_OBJECT
public:
    QList<int> results;

public slots:
    void done(int result)
    {
        results << result;
        FolderMan::instance()->setSyncEnabled(true);
    }
};

constexpr int pageWaitMs = 15000;
const QString davRootC = QStringLiteral("^/remote.php/dav/files/alice/$");
const QByteArray termsBody = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                             "<d:error xmlns:d=\"DAV:\" xmlns:s=\"http://halvane.org/ns/exception\">"
                             "<s:exception>HVA\\TermsOfService\\TermsNotSignedException</s:exception>"
                             "<s:message>Terms of service not signed!</s:message></d:error>";

QByteArray davErrorBody(const QByteArray &exception, const QByteArray &message)
{
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
           "<d:error xmlns:d=\"DAV:\" xmlns:s=\"http://halvane.org/ns/exception\"><s:exception>"
        + exception + "</s:exception><s:message>" + message + "</s:message></d:error>";
}

template <typename T>
T *child(QObject *parent, const char *name)
{
    return parent->findChild<T *>(QString::fromLatin1(name));
}

// Empty when the page's error box spans most of the page, so that each line of its message wraps
// to two lines at most; else what the box looks like.
QString squeezedErrorBox(const QLabel *label, const QWidget *page)
{
    const auto paragraphs = shownText(label)
                                .replace(QChar::LineSeparator, u'\n')
                                .replace(QChar::ParagraphSeparator, u'\n')
                                .split(u'\n')
                                .size();
    const auto lines = label->height() / label->fontMetrics().lineSpacing();
    if (label->width() >= page->width() * 3 / 4 && lines <= 2 * paragraphs)
        return QString();
    return QStringLiteral("error box %1 wide, %2 line(s) for %3 paragraph(s), on a page %4 wide")
        .arg(label->width())
        .arg(lines)
        .arg(paragraphs)
        .arg(page->width());
}

} // namespace

class TestWizardLogin : public QObject
{
    Q_OBJECT

    std::unique_ptr<FolderRegistryFixture> _registry;
    std::unique_ptr<FileServer> _server;
    std::unique_ptr<UrlCapture> _browser;
    Receiver _receiver;

    HalvaneWizard *openWizard(const QString &address)
    {
        ConfigFile().setOverrideServerUrl(address);
        if (address.isEmpty()) {
            Theme::instance()->setOverrideServerUrl(QString());
            Theme::instance()->setForceOverrideServerUrl(false);
        }
        HalvaneSetupWizard::runWizard(&_receiver, SLOT(done(int)));
        auto *controller = HalvaneSetupWizard::running();
        return controller ? controller->wizard() : nullptr;
    }

    void closeWizard()
    {
        auto *controller = HalvaneSetupWizard::running();
        if (!controller)
            return;
        QPointer<HalvaneSetupWizard> guard(controller);
        controller->wizard()->reject();
        QTRY_VERIFY(guard.isNull());
    }

    // Makes the server ask for a user name and password, so the wizard shows page 2.
    void useBasicLogin()
    {
        _server->faults().add(Fault::onPath(QStringLiteral("^/$"))
                                  .method("GET")
                                  .reply(401)
                                  .withHeader("WWW-Authenticate", "Basic realm=\"files\""));
    }

    QUrl serverUrl(const QString &path = QString()) const
    {
        auto url = _server->url();
        url.setPath(path);
        return url;
    }

    // Types the login into page 2 and presses Next.
    void submitLogin(HalvaneWizard *wizard, const QString &user, const QString &password)
    {
        auto *page = wizard->page(WizardCommon::Page_HttpCreds);
        auto *leUser = child<QLineEdit>(page, "leUsername");
        auto *lePassword = child<QLineEdit>(page, "lePassword");
        leUser->clear();
        QTest::keyClicks(leUser, user);
        lePassword->clear();
        QTest::keyClicks(lePassword, password);
        QTest::mouseClick(wizard->button(QWizard::NextButton), Qt::LeftButton);
    }

    // The credential tests sent to paths matching the pattern: PROPFINDs asking for the one
    // property "getlastmodified" (the folder page asks for others), and those refused before
    // their body was read.
    QList<TestServer::JournalEntry> credentialTestRequests(const QString &pathPattern) const
    {
        QList<TestServer::JournalEntry> tests;
        for (const auto &entry : _server->journal().matching("PROPFIND", pathPattern)) {
            if (entry.status == 401
                || (entry.body.contains("getlastmodified") && !entry.body.contains(":size")))
                tests.append(entry);
        }
        return tests;
    }
    int credentialTests(const QString &pathPattern) const
    {
        return int(credentialTestRequests(pathPattern).size());
    }

    QLabel *httpErrorLabel(HalvaneWizard *wizard) const
    {
        return child<QLabel>(wizard->page(WizardCommon::Page_HttpCreds), "errorLabel");
    }

    // Grants the newest login flow v2 token as the user would in the browser.
    bool grantNewestToken(const QString &user = QStringLiteral("alice"))
    {
        const auto tokens = _server->loginFlows().tokens();
        return !tokens.isEmpty() && _server->loginFlows().grant(tokens.last(), user);
    }

private slots:
    void initTestCase()
    {
        _registry = std::make_unique<FolderRegistryFixture>();
        QVERIFY(_registry->isValid());
        _server = std::make_unique<FileServer>();
        _server->addUser(QStringLiteral("alice"), QStringLiteral("secret"), QStringLiteral("Alice A."));
        QVERIFY(_server->start());
        _browser = std::make_unique<UrlCapture>();
    }

    void cleanup()
    {
        closeWizard();
        _server->faults().clear();
        _server->journal().clear();
        _server->termsOfService().setHasSigned(true);
        _server->termsOfService().setRefuseFilesUntilSigned(false);
        _server->setVersion(QStringLiteral("30.0.2.1"));
        _browser->clear();
        _receiver.results.clear();
        ConfigFile().setRemotePollInterval(std::chrono::milliseconds(30000));
    }

    void cleanupTestCase()
    {
        closeWizard();
        _browser.reset();
        _server.reset();
        _registry.reset();
    }

    // User name and password: the user data, then the PROPFIND of the user's root with them;
    // success moves to the folder page, and the page's validatePage lets it go exactly once.
    void httpCredentialsLogin()
    {
        useBasicLogin();
        auto *wizard = openWizard(serverUrl().toString());
        QVERIFY(wizard);
        QTRY_COMPARE_WITH_TIMEOUT(wizard->currentId(), int(WizardCommon::Page_HttpCreds), pageWaitMs);
        auto *tokenLabel = child<QLabel>(wizard->page(WizardCommon::Page_HttpCreds), "tokenLabel");
        QVERIFY(tokenLabel->isVisible());
        QVERIFY(tokenLabel->text().contains(QStringLiteral("/index.php/settings/user/security")));
        _server->journal().clear();

        Screenshot::save(wizard, QStringLiteral("wizard-http-credentials"));
        submitLogin(wizard, QStringLiteral("alice"), QStringLiteral("secret"));
        QTRY_COMPARE_WITH_TIMEOUT(wizard->currentId(), int(WizardCommon::Page_AdvancedSetup), pageWaitMs);

        const auto &journal = _server->journal();
        QCOMPARE(journal.count("GET", QStringLiteral("^/ocs/v1.php/cloud/user$")), 1);
        const auto propfinds = credentialTestRequests(davRootC);
        QCOMPARE(propfinds.size(), 1);
        QCOMPARE(propfinds.first().headers.value("Depth"), QByteArray("0"));
        QVERIFY(propfinds.first().body.contains("getlastmodified"));
        QCOMPARE(propfinds.first().headers.value("Authorization"),
            "Basic " + QByteArray("alice:secret").toBase64());
        QCOMPARE(wizard->account()->davUser(), QStringLiteral("alice"));
        QCOMPARE(wizard->account()->davDisplayName(), QStringLiteral("Alice A."));
        QCOMPARE(wizard->account()->credentials()->authType(), QStringLiteral("http"));
        QCOMPARE(wizard->field(QStringLiteral("HVUrl")).toString(), serverUrl().toString());
        QVERIFY(wizard->configurationLog().last().startsWith(
            QStringLiteral("Trying to connect to %1 at ").arg(Theme::instance()->appNameGUI())));

        // Back on page 2 and Next again: a fresh test, not a pass on the old result.
        wizard->back();
        QCOMPARE(wizard->currentId(), int(WizardCommon::Page_HttpCreds));
        auto *page = qobject_cast<HalvaneHttpCredsPage *>(wizard->page(WizardCommon::Page_HttpCreds));
        QCOMPARE(child<QLineEdit>(page, "leUsername")->text(), QStringLiteral("alice"));
        page->setConnected();
        QVERIFY(page->validatePage());
        _server->journal().clear();
        QVERIFY(!page->validatePage());
        QTRY_COMPARE_WITH_TIMEOUT(credentialTests(davRootC), 1, pageWaitMs);
    }

    // Next pressed again while the test runs: the first answer steps to the folder page once,
    // the second login's answers arrive there and must leave the wizard on it, not finish it.
    void secondNextWhileTesting()
    {
        useBasicLogin();
        auto *wizard = openWizard(serverUrl().toString());
        QVERIFY(wizard);
        QTRY_COMPARE_WITH_TIMEOUT(wizard->currentId(), int(WizardCommon::Page_HttpCreds), pageWaitMs);
        _server->faults().add(
            Fault::onPath(QStringLiteral("^/ocs/v1.php/cloud/user$")).method("GET").delay(500));
        _server->journal().clear();
        const auto accountsBefore = AccountManager::instance()->accounts().size();
        LogCapture log(QStringLiteral("brevora.gui.wizard.info=true"));

        submitLogin(wizard, QStringLiteral("alice"), QStringLiteral("secret"));
        // The second press once the first test runs: the login is in the keychain by then.
        QTRY_VERIFY_WITH_TIMEOUT(
            _server->journal().count("GET", QStringLiteral("^/ocs/v1.php/cloud/user$")) >= 1, pageWaitMs);
        QTest::mouseClick(wizard->button(QWizard::NextButton), Qt::LeftButton);
        QCOMPARE(wizard->currentId(), int(WizardCommon::Page_HttpCreds));

        QTRY_COMPARE_WITH_TIMEOUT(wizard->currentId(), int(WizardCommon::Page_AdvancedSetup), pageWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(
            log.contains(QStringLiteral("Ignoring the answer of a connection test")), pageWaitMs);
        // The second login is dropped after its user data, or after its own test when that was
        // sent before the first one stepped on.
        QVERIFY(credentialTests(davRootC) >= 1 && credentialTests(davRootC) <= 2);
        QCOMPARE(wizard->currentId(), int(WizardCommon::Page_AdvancedSetup));
        QVERIFY(wizard->isVisible());
        QVERIFY(_receiver.results.isEmpty());
        QCOMPARE(AccountManager::instance()->accounts().size(), accountsBefore);
        auto *credentials = wizard->account()->credentials();
        QVERIFY(credentials);
        QCOMPARE(credentials->user(), QStringLiteral("alice"));
        QCOMPARE(credentials->password(), QStringLiteral("secret"));
    }

    // A user name in the address fills the field and starts the test by itself; the address is
    // logged without the password in it.
    void userInAddress()
    {
        useBasicLogin();
        auto address = serverUrl();
        address.setUserName(QStringLiteral("alice"));
        address.setPassword(QStringLiteral("secret"));
        LogCapture log(QStringLiteral("brevora.gui.wizard.debug=true"));
        auto *wizard = openWizard(address.toString());
        QVERIFY(wizard);
        QTRY_COMPARE_WITH_TIMEOUT(wizard->currentId(), int(WizardCommon::Page_AdvancedSetup), pageWaitMs);
        QCOMPARE(credentialTests(davRootC), 1);
        const auto lines = log.messages("brevora.gui.wizard").join(QLatin1Char('\n'));
        QVERIFY2(lines.contains(QStringLiteral("Connect to url:")), qPrintable(lines));
        QVERIFY2(!lines.contains(QStringLiteral("secret")), qPrintable(lines));
    }

    // An old server gets no app-password link.
    // A password typed into the address on the first page: the page takes the user name and
    // password out of it for the credentials page, which tests them at once; the address the
    // wizard shows, the account's URL and the saved configuration hold neither.
    void passwordTypedIntoTheAddress()
    {
        useBasicLogin();
        auto *wizard = openWizard(QString());
        QVERIFY(wizard);
        QVERIFY(QTest::qWaitForWindowExposed(wizard, TestSupport::windowTimeoutMs));
        auto typed = serverUrl();
        typed.setUserName(QStringLiteral("alice"));
        typed.setPassword(QStringLiteral("secret"));
        auto *leUrl = child<QLineEdit>(wizard->setupPage(), "leUrl");
        QTest::keyClicks(leUrl, typed.toString());
        QTest::mouseClick(wizard->button(QWizard::NextButton), Qt::LeftButton);
        QCOMPARE(leUrl->text(), serverUrl().toString());
        QTRY_COMPARE_WITH_TIMEOUT(wizard->currentId(), int(WizardCommon::Page_AdvancedSetup), pageWaitMs);

        auto *credentialsPage = wizard->page(WizardCommon::Page_HttpCreds);
        QCOMPARE(child<QLineEdit>(credentialsPage, "leUsername")->text(), QStringLiteral("alice"));
        const auto appPasswordLink = child<QLabel>(credentialsPage, "tokenLabel")->text();
        QVERIFY2(appPasswordLink.contains(QStringLiteral("/index.php/settings/user/security")),
            qPrintable(appPasswordLink));
        QVERIFY2(!appPasswordLink.contains(QStringLiteral("secret")), qPrintable(appPasswordLink));
        const auto tests = credentialTestRequests(davRootC);
        QCOMPARE(tests.size(), 1);
        QCOMPARE(
            tests.first().headers.value("Authorization"), "Basic " + QByteArray("alice:secret").toBase64());
        const auto account = wizard->account();
        QCOMPARE(account->url().userInfo(), QString());
        QCOMPARE(account->url().port(), serverUrl().port());
        QCOMPARE(wizard->hvUrl(), serverUrl().toString());
        const auto shown = child<QLabel>(wizard->advancedSetupPage(), "serverAddressLabel")->text();
        QVERIFY2(!shown.contains(QStringLiteral("secret")) && !shown.contains(QLatin1Char('@')),
            qPrintable(shown));
        Screenshot::save(wizard, QStringLiteral("wizard-folder-page-typed-password"));

        QTest::mouseClick(wizard->button(QWizard::CustomButton1), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(_receiver.results, QList<int>{1}, pageWaitMs);
        QFile config(ConfigFile().configFile());
        QVERIFY(config.open(QIODevice::ReadOnly));
        const auto saved = config.readAll();
        QVERIFY2(saved.contains(serverUrl().toString().toUtf8()), saved.constData());
        QVERIFY2(!saved.contains("secret"), saved.constData());
        QVERIFY(!saved.contains("alice:"));
        _registry->reset();
    }

    void tokenLabelByVersion()
    {
        _server->setVersion(QStringLiteral("10.0.0.1"));
        useBasicLogin();
        auto *wizard = openWizard(serverUrl().toString());
        QVERIFY(wizard);
        QTRY_COMPARE_WITH_TIMEOUT(wizard->currentId(), int(WizardCommon::Page_HttpCreds), pageWaitMs);
        QVERIFY(!child<QLabel>(wizard->page(WizardCommon::Page_HttpCreds), "tokenLabel")->isVisible());
    }

    void credentialTest_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("password");
        QTest::addColumn<int>("page");
        QTest::addColumn<QString>("error");
        QTest::addColumn<int>("propfinds");

        QTest::newRow("403 terms") << 403 << termsBody << "secret" << int(WizardCommon::Page_TermsOfService)
                                   << "" << 1;
        QTest::newRow("403 other exception")
            << 403 << davErrorBody("Sabre\\DAV\\Exception\\Forbidden", "No files for you") << "secret"
            << int(WizardCommon::Page_HttpCreds) << "No files for you" << 1;
        QTest::newRow("403 without body")
            << 403 << QByteArray() << "secret" << int(WizardCommon::Page_HttpCreds) << "" << 1;
        QTest::newRow("400 terms body is no terms case")
            << 400 << termsBody << "secret" << int(WizardCommon::Page_HttpCreds)
            << "Terms of service not signed!" << 1;
        QTest::newRow("415 terms body is no terms case")
            << 415 << termsBody << "secret" << int(WizardCommon::Page_HttpCreds)
            << "Terms of service not signed!" << 1;
        QTest::newRow("404 counts as a login")
            << 404 << QByteArray() << "secret" << int(WizardCommon::Page_AdvancedSetup) << "" << 1;
        QTest::newRow("wrong password")
            << 0 << QByteArray() << "wrong" << int(WizardCommon::Page_HttpCreds)
            << "Access forbidden by server. To verify that you have proper access, <a href=" << 2;
        QTest::newRow("200 instead of 207")
            << 200 << QByteArray("hello") << "secret" << int(WizardCommon::Page_HttpCreds)
            << "There was an invalid response to an authenticated WebDAV request" << 1;
    }

    // How the PROPFIND's answer ends the test: the terms page, the folder page, or the error on
    // the page.
    void credentialTest()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, password);
        QFETCH(int, page);
        QFETCH(QString, error);
        QFETCH(int, propfinds);

        useBasicLogin();
        auto *wizard = openWizard(serverUrl().toString());
        QVERIFY(wizard);
        QTRY_COMPARE_WITH_TIMEOUT(wizard->currentId(), int(WizardCommon::Page_HttpCreds), pageWaitMs);
        if (status != 0) {
            _server->faults().add(Fault::onPath(davRootC)
                                      .method("PROPFIND")
                                      .reply(status, body, "application/xml; charset=utf-8"));
        }
        // Terms still unsigned keep the wizard on their page until the test has looked: signed
        // ones let it move on within milliseconds, unseen by a poll.
        if (page == WizardCommon::Page_TermsOfService)
            _server->termsOfService().setHasSigned(false);
        submitLogin(wizard, QStringLiteral("alice"), password);
        if (page == WizardCommon::Page_HttpCreds) {
            auto *label = httpErrorLabel(wizard);
            QTRY_VERIFY_WITH_TIMEOUT(label->isVisible(), pageWaitMs);
            QVERIFY2(label->text().contains(error), qPrintable(label->text()));
            QCOMPARE(wizard->currentId(), page);
            QVERIFY(!wizard->needsToAcceptTermsOfService());
        } else {
            QTRY_COMPARE_WITH_TIMEOUT(wizard->currentId(), page, pageWaitMs);
            QCOMPARE(wizard->needsToAcceptTermsOfService(), page == WizardCommon::Page_TermsOfService);
        }
        // One test request; the access manager answers a rejection with the password once more.
        QCOMPARE(credentialTests(davRootC), propfinds);
    }

    void serverMessageIsOnlyText_data()
    {
        QTest::addColumn<bool>("browserLogin");
        QTest::newRow("credentials page") << false;
        QTest::newRow("server page, after the browser login") << true;
    }

    // The server's message after a refused test is shown as it was sent, never as a link.
    void serverMessageIsOnlyText()
    {
        QFETCH(bool, browserLogin);
        const QString hostile =
            QStringLiteral("<a href=\"https://evil.example/\">Click here to sign in again</a>");
        const QByteArray body =
            davErrorBody("Sabre\\DAV\\Exception\\Forbidden", hostile.toHtmlEscaped().toUtf8());
        if (!browserLogin)
            useBasicLogin();
        auto *wizard = openWizard(serverUrl().toString());
        QVERIFY(wizard);
        const auto loginPage =
            browserLogin ? WizardCommon::Page_Flow2AuthCreds : WizardCommon::Page_HttpCreds;
        QTRY_COMPARE_WITH_TIMEOUT(wizard->currentId(), int(loginPage), pageWaitMs);
        _server->faults().add(
            Fault::onPath(davRootC).method("PROPFIND").reply(403, body, "application/xml; charset=utf-8"));
        QLabel *label = nullptr;
        if (browserLogin) {
            QTRY_COMPARE_WITH_TIMEOUT(_browser->urls().size(), 1, pageWaitMs);
            QVERIFY(grantNewestToken());
            emit wizard->onActivate();
            QTRY_COMPARE_WITH_TIMEOUT(wizard->currentId(), int(WizardCommon::Page_ServerSetup), pageWaitMs);
            label = child<QLabel>(wizard->setupPage(), "errorLabel");
        } else {
            submitLogin(wizard, QStringLiteral("alice"), QStringLiteral("secret"));
            label = httpErrorLabel(wizard);
        }
        QTRY_VERIFY_WITH_TIMEOUT(label->isVisible(), pageWaitMs);
        QCOMPARE(shownText(label), hostile);
        QVERIFY(!showsLink(label));
        QCOMPARE(squeezedErrorBox(label, wizard->currentPage()), QString());
        Screenshot::save(wizard,
            browserLogin ? QStringLiteral("wizard-server-page-server-message")
                         : QStringLiteral("wizard-credentials-page-server-message"));
    }

    void authRedirects_data()
    {
        QTest::addColumn<int>("hops");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QString>("finalPath");
        QTest::newRow("one level up") << 1 << true << "/p1";
        QTest::newRow("five rewrites") << 5 << true << "/p5";
        QTest::newRow("six: the bound") << 6 << false << "/p5";
    }

    // A redirect to the WebDAV path below another folder moves the account there and tests
    // again, at most five times.
    void authRedirects()
    {
        QFETCH(int, hops);
        QFETCH(bool, accepted);
        QFETCH(QString, finalPath);

        useBasicLogin();
        auto *wizard = openWizard(serverUrl().toString());
        QVERIFY(wizard);
        QTRY_COMPARE_WITH_TIMEOUT(wizard->currentId(), int(WizardCommon::Page_HttpCreds), pageWaitMs);
        QString from = QString();
        for (int i = 1; i <= hops; ++i) {
            const auto to = QStringLiteral("/p%1").arg(i);
            _server->faults().add(
                Fault::onPath(QStringLiteral("^%1/remote.php/dav/files/alice/$").arg(from))
                    .method("PROPFIND")
                    .redirect(301, serverUrl(to + QStringLiteral("/remote.php/dav/files/alice/"))));
            from = to;
        }
        // The last folder is not served: its 404 counts as a login.
        submitLogin(wizard, QStringLiteral("alice"), QStringLiteral("secret"));
        if (accepted) {
            QTRY_COMPARE_WITH_TIMEOUT(wizard->currentId(), int(WizardCommon::Page_AdvancedSetup), pageWaitMs);
        } else {
            auto *label = httpErrorLabel(wizard);
            QTRY_VERIFY_WITH_TIMEOUT(label->isVisible(), pageWaitMs);
            QVERIFY2(label->text().startsWith(
                         QStringLiteral("The authenticated request to the server was redirected to")),
                qPrintable(label->text()));
            QVERIFY(label->text().contains(QStringLiteral("/p6/remote.php/dav/files/alice/")));
        }
        QCOMPARE(wizard->account()->url().path(), finalPath);
        QCOMPARE(credentialTests(QStringLiteral("/remote.php/dav/files/alice/$")), qMin(hops, 5) + 1);
    }

    // A redirect to the address asked, or elsewhere, fails at once.
    void authRedirectElsewhere_data()
    {
        QTest::addColumn<QString>("target");
        QTest::newRow("the same address") << "/remote.php/dav/files/alice/";
        QTest::newRow("another path") << "/login";
    }

    void authRedirectElsewhere()
    {
        QFETCH(QString, target);
        useBasicLogin();
        auto *wizard = openWizard(serverUrl().toString());
        QVERIFY(wizard);
        QTRY_COMPARE_WITH_TIMEOUT(wizard->currentId(), int(WizardCommon::Page_HttpCreds), pageWaitMs);
        _server->faults().add(Fault::onPath(davRootC).method("PROPFIND").redirect(302, serverUrl(target)));
        submitLogin(wizard, QStringLiteral("alice"), QStringLiteral("secret"));
        auto *label = httpErrorLabel(wizard);
        QTRY_VERIFY_WITH_TIMEOUT(label->isVisible(), pageWaitMs);
        QCOMPARE(label->text(),
            QStringLiteral(
                "The authenticated request to the server was redirected to \"%1\". The URL is bad, the "
                "server is misconfigured.")
                .arg(serverUrl(target).toString()));
        QCOMPARE(credentialTests(davRootC), 1);
        QCOMPARE(wizard->account()->url().path(), QString());
    }

    // The user data may fail: the test still runs, with the credentials' user as DAV user.
    void userDataFails()
    {
        useBasicLogin();
        auto *wizard = openWizard(serverUrl().toString());
        QVERIFY(wizard);
        QTRY_COMPARE_WITH_TIMEOUT(wizard->currentId(), int(WizardCommon::Page_HttpCreds), pageWaitMs);
        _server->faults().add(Fault::onPath(QStringLiteral("cloud/user$")).reply(500));
        LogCapture log;
        submitLogin(wizard, QStringLiteral("alice"), QStringLiteral("secret"));
        QTRY_COMPARE_WITH_TIMEOUT(wizard->currentId(), int(WizardCommon::Page_AdvancedSetup), pageWaitMs);
        QVERIFY(log.contains(QStringLiteral("Could not fetch username.")));
        QCOMPARE(wizard->account()->davUser(), QStringLiteral("alice"));
        QCOMPARE(credentialTests(davRootC), 1);
    }

    // A public share link asks for no user data: its DAV user is the credentials' user.
    void publicShareLink()
    {
        auto *wizard = openWizard(serverUrl(QStringLiteral("/s/AbCdEf")).toString());
        QVERIFY(wizard);
        QTRY_COMPARE_WITH_TIMEOUT(wizard->currentId(), int(WizardCommon::Page_HttpCreds), pageWaitMs);
        _server->journal().clear();
        submitLogin(wizard, QStringLiteral("AbCdEf"), QStringLiteral("pw"));
        QTRY_VERIFY_WITH_TIMEOUT(_server->journal().count("PROPFIND") >= 1, pageWaitMs);
        QCOMPARE(_server->journal().count("GET", QStringLiteral("cloud/user")), 0);
        QCOMPARE(wizard->account()->davUser(), QStringLiteral("AbCdEf"));
        QCOMPARE(wizard->account()->davDisplayName(), QStringLiteral("AbCdEf"));
        auto *error = child<QLabel>(wizard->page(WizardCommon::Page_HttpCreds), "errorLabel");
        // The test server knows no such share: the refusal shows on the page, which stays.
        QTRY_VERIFY_WITH_TIMEOUT(error->isVisible(), pageWaitMs);
        QVERIFY(error->text().startsWith(QStringLiteral("Access forbidden by server.")));
        QCOMPARE(wizard->currentId(), int(WizardCommon::Page_HttpCreds));
    }

    void keychainRefusesTheLogin_data()
    {
        QTest::addColumn<bool>("browserLogin");
        QTest::newRow("browser login") << true;
        QTest::newRow("user name and password") << false;
    }

    // A keychain that keeps nothing: the login page says that the login could not be stored and
    // the keychain's reason, and the set-up goes no further, so no account is left that would
    // be signed out at every start.
    void keychainRefusesTheLogin()
    {
        QFETCH(bool, browserLogin);
        if (!browserLogin)
            useBasicLogin();
        KeychainRefusal refusal(QRegularExpression(QStringLiteral(".")), KeychainRefusal::Writes);
        auto *wizard = openWizard(serverUrl().toString());
        QVERIFY(wizard);
        QLabel *label = nullptr;
        if (browserLogin) {
            QTRY_COMPARE_WITH_TIMEOUT(
                wizard->currentId(), int(WizardCommon::Page_Flow2AuthCreds), pageWaitMs);
            // The link went to the browser: the flow holds its token.
            QTRY_COMPARE_WITH_TIMEOUT(_browser->urls().size(), 1, pageWaitMs);
            QVERIFY(grantNewestToken());
            emit wizard->onActivate();
            label = child<QLabel>(wizard->page(WizardCommon::Page_Flow2AuthCreds), "errorLabel");
        } else {
            QTRY_COMPARE_WITH_TIMEOUT(wizard->currentId(), int(WizardCommon::Page_HttpCreds), pageWaitMs);
            submitLogin(wizard, QStringLiteral("alice"), QStringLiteral("secret"));
            label = httpErrorLabel(wizard);
        }
        QTRY_VERIFY_WITH_TIMEOUT(label->isVisible(), pageWaitMs);
        QVERIFY2(label->text().contains(QStringLiteral("The password could not be stored in the keychain: "
                                                       "Refused by the test")),
            qPrintable(label->text()));
        QVERIFY(!refusal.refusedKeys().isEmpty());
        Screenshot::save(wizard,
            browserLogin ? QStringLiteral("wizard-login-v2-keychain-refused")
                         : QStringLiteral("wizard-login-keychain-refused"));
        QCOMPARE(squeezedErrorBox(label, wizard->currentPage()), QString());

        // Nothing goes on from a login that is not kept.
        QTest::qWait(300);
        QCOMPARE(wizard->currentId(),
            int(browserLogin ? WizardCommon::Page_Flow2AuthCreds : WizardCommon::Page_HttpCreds));
        QCOMPARE(credentialTests(davRootC), 0);
        QVERIFY(AccountManager::instance()->accounts().isEmpty());
        QVERIFY(_receiver.results.isEmpty());
    }

    // The browser login: the link opens in the browser, the granted login is tested with the new
    // app password, which lands in the keychain.
    void loginFlowV2Page()
    {
        auto *wizard = openWizard(serverUrl().toString());
        QVERIFY(wizard);
        QTRY_COMPARE_WITH_TIMEOUT(wizard->currentId(), int(WizardCommon::Page_Flow2AuthCreds), pageWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(_browser->urls().size(), 1, pageWaitMs);
        auto *page = qobject_cast<Flow2AuthCredsPage *>(wizard->currentPage());
        QVERIFY(page);
        QVERIFY(!page->isComplete());
        auto *status = child<QLabel>(page, "statusLabel");
        QTRY_VERIFY_WITH_TIMEOUT(
            status->text().startsWith(QStringLiteral("Waiting for authorization")), pageWaitMs);
        Screenshot::save(wizard, QStringLiteral("wizard-login-v2"));

        QVERIFY(grantNewestToken());
        // Coming back from the browser polls at once.
        emit wizard->onActivate();
        QTRY_COMPARE_WITH_TIMEOUT(wizard->currentId(), int(WizardCommon::Page_AdvancedSetup), pageWaitMs);
        auto *credentials = qobject_cast<WebFlowCredentials *>(wizard->account()->credentials());
        QVERIFY(credentials);
        QCOMPARE(credentials->user(), QStringLiteral("alice"));
        QCOMPARE(_server->userOfAppPassword(credentials->password()), QStringLiteral("alice"));
        const auto key = AbstractCredentials::keychainKey(
            wizard->account()->url().toString(), QStringLiteral("alice"), wizard->account()->id());
        QTRY_COMPARE_WITH_TIMEOUT(
            readKeychainEntry(key).value_or(QByteArray()), credentials->password().toUtf8(), pageWaitMs);
    }

    // A failed test on the browser-login page takes the wizard back to the address page.
    void loginFlowV2Failure()
    {
        auto *wizard = openWizard(serverUrl().toString());
        QVERIFY(wizard);
        QTRY_COMPARE_WITH_TIMEOUT(wizard->currentId(), int(WizardCommon::Page_Flow2AuthCreds), pageWaitMs);
        // The link went to the browser: the flow holds its token.
        QTRY_COMPARE_WITH_TIMEOUT(_browser->urls().size(), 1, pageWaitMs);
        _server->faults().add(Fault::onPath(davRootC)
                                  .method("PROPFIND")
                                  .reply(500, davErrorBody("Sabre\\DAV\\Exception", "Storage is broken")));
        QVERIFY(grantNewestToken());
        emit wizard->onActivate();
        QTRY_COMPARE_WITH_TIMEOUT(wizard->currentId(), int(WizardCommon::Page_ServerSetup), pageWaitMs);
        auto *label = child<QLabel>(wizard->setupPage(), "errorLabel");
        QTRY_VERIFY(label->isVisible());
        QVERIFY2(label->text().contains(QStringLiteral("Storage is broken")), qPrintable(label->text()));
    }

    // Stepping back from the browser-login page stops its flow and forgets the login.
    void loginFlowV2Back()
    {
        auto *wizard = openWizard(serverUrl().toString());
        QVERIFY(wizard);
        QTRY_COMPARE_WITH_TIMEOUT(wizard->currentId(), int(WizardCommon::Page_Flow2AuthCreds), pageWaitMs);
        auto *page = qobject_cast<Flow2AuthCredsPage *>(wizard->currentPage());
        QTRY_VERIFY_WITH_TIMEOUT(!_server->loginFlows().tokens().isEmpty(), pageWaitMs);
        wizard->back();
        QCOMPARE(wizard->currentId(), int(WizardCommon::Page_ServerSetup));
        QVERIFY(!page->flow2AuthWidget()->flow());
        std::unique_ptr<AbstractCredentials> credentials(page->getCredentials());
        QVERIFY(credentials->user().isEmpty());
        QVERIFY(credentials->password().isEmpty());
        // Nothing of the stopped flow is polled any more.
        const int polls = _server->journal().count("POST", QStringLiteral("/login/v2/poll$"));
        emit wizard->onActivate();
        QTest::qWait(200);
        QCOMPARE(_server->journal().count("POST", QStringLiteral("/login/v2/poll$")), polls);
    }

    // The terms page: a countdown from one less than the interval, one check when it ends, the
    // copied message held for three ticks, activation checks at once, and signing moves on.
    void termsOfServicePage()
    {
        ConfigFile().setRemotePollInterval(std::chrono::milliseconds(7500));
        _server->termsOfService().setHasSigned(false);
        _server->termsOfService().setRefuseFilesUntilSigned(true);
        useBasicLogin();
        auto *wizard = openWizard(serverUrl().toString());
        QVERIFY(wizard);
        QTRY_COMPARE_WITH_TIMEOUT(wizard->currentId(), int(WizardCommon::Page_HttpCreds), pageWaitMs);
        _browser->clear();
        submitLogin(wizard, QStringLiteral("alice"), QStringLiteral("secret"));
        QTRY_COMPARE_WITH_TIMEOUT(wizard->currentId(), int(WizardCommon::Page_TermsOfService), pageWaitMs);
        auto *page = qobject_cast<TermsOfServiceWizardPage *>(wizard->currentPage());
        QVERIFY(page);
        QVERIFY(!page->isComplete());
        QCOMPARE(_browser->urls().value(0), wizard->account()->url());

        auto *widget = page->checkWidget();
        // The test drives the ticks itself, from a fresh countdown (a slow machine may have ticked).
        widget->setTickInterval(3600 * 1000);
        auto *status = child<QLabel>(widget, "statusLabel");
        widget->termsNotAcceptedYet();
        QCOMPARE(status->text(), QStringLiteral("Waiting for terms to be accepted\u2026 (7)"));
        const auto termsPath = QStringLiteral("apps/terms_of_service/terms$");
        _server->journal().clear();
        QList<QString> texts;
        connect(widget, &TermsOfServiceCheckWidget::pollNow, this, [&] { texts << QStringLiteral("poll"); });
        // Ticks driven by hand: 6, 5, ... 1 on screen, then a check.
        for (int i = 0; i < 7; ++i) {
            QMetaObject::invokeMethod(widget, "slotPollTimerTimeout");
            texts << status->text();
        }
        QCOMPARE(texts.mid(0, 6),
            QList<QString>({QStringLiteral("Waiting for terms to be accepted\u2026 (6)"),
                QStringLiteral("Waiting for terms to be accepted\u2026 (5)"),
                QStringLiteral("Waiting for terms to be accepted\u2026 (4)"),
                QStringLiteral("Waiting for terms to be accepted\u2026 (3)"),
                QStringLiteral("Waiting for terms to be accepted\u2026 (2)"),
                QStringLiteral("Waiting for terms to be accepted\u2026 (1)")}));
        QCOMPARE(texts.mid(6), QList<QString>({QStringLiteral("poll"), QStringLiteral("Polling\u2026")}));
        // A tick while the check runs changes nothing.
        QMetaObject::invokeMethod(widget, "slotPollTimerTimeout");
        QTRY_COMPARE_WITH_TIMEOUT(
            status->text(), QStringLiteral("Waiting for terms to be accepted\u2026 (7)"), pageWaitMs);
        // One check, and it reached the server; a check the account's connection made before may
        // still arrive late on a loaded machine, so the widget's own polls are what is counted.
        QCOMPARE(texts.count(QStringLiteral("poll")), 1);
        QTRY_VERIFY_WITH_TIMEOUT(_server->journal().count("GET", termsPath) >= 1, pageWaitMs);
        Screenshot::save(wizard, QStringLiteral("wizard-terms"));

        // "Copy Link" holds its message for three ticks while the countdown runs on.
        QTest::mouseClick(child<QPushButton>(widget, "copyLinkButton"), Qt::LeftButton);
        QCOMPARE(status->text(), QStringLiteral("Link copied to clipboard."));
        QVERIFY(!child<QPushButton>(widget, "copyLinkButton")->isEnabled());
        for (int i = 0; i < 3; ++i) {
            QMetaObject::invokeMethod(widget, "slotPollTimerTimeout");
            QCOMPARE(status->text(), QStringLiteral("Link copied to clipboard."));
        }
        QMetaObject::invokeMethod(widget, "slotPollTimerTimeout");
        QCOMPARE(status->text(), QStringLiteral("Waiting for terms to be accepted\u2026 (3)"));

        // A network error leaves the polling text and sends nothing more until activation.
        _server->faults().add(Fault::onPath(termsPath).once().closeBeforeReply());
        emit wizard->onActivate();
        // (The access manager may send a GET on a closed connection once more.)
        QTRY_VERIFY_WITH_TIMEOUT(_server->journal().count("GET", termsPath) >= 2, pageWaitMs);
        QTest::qWait(100);
        QCOMPARE(wizard->currentId(), int(WizardCommon::Page_TermsOfService));

        _server->termsOfService().setHasSigned(true);
        emit wizard->onActivate();
        QTRY_COMPARE_WITH_TIMEOUT(wizard->currentId(), int(WizardCommon::Page_AdvancedSetup), pageWaitMs);
    }

    // The whole road as a person takes it: the tray's entry, the typed address, the browser
    // login through the link the browser got (its form posted as a browser does), the terms
    // signed in the web interface, the folder page, and the app password in the keychain.
    void setupEndToEnd()
    {
        _server->termsOfService().setHasSigned(false);
        _server->termsOfService().setRefuseFilesUntilSigned(true);
        auto *wizard = openWizard(QString());
        QVERIFY(wizard);
        QVERIFY(QTest::qWaitForWindowExposed(wizard, TestSupport::windowTimeoutMs));
        auto *leUrl = child<QLineEdit>(wizard->setupPage(), "leUrl");
        QTest::keyClicks(leUrl, serverUrl().toString());
        QTest::mouseClick(wizard->button(QWizard::NextButton), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(wizard->currentId(), int(WizardCommon::Page_Flow2AuthCreds), pageWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(_browser->urls().size(), 1, pageWaitMs);

        // The browser: the login page, then the form with the user's password.
        QNetworkAccessManager browser;
        const auto link = _browser->urls().first();
        std::unique_ptr<QNetworkReply> page(browser.get(QNetworkRequest(link)));
        QTRY_VERIFY_WITH_TIMEOUT(page->isFinished(), pageWaitMs);
        QVERIFY(page->readAll().contains("name=\"password\""));
        QNetworkRequest form(link);
        form.setHeader(
            QNetworkRequest::ContentTypeHeader, QStringLiteral("application/x-www-form-urlencoded"));
        std::unique_ptr<QNetworkReply> posted(browser.post(form, QByteArray("user=alice&password=secret")));
        QTRY_VERIFY_WITH_TIMEOUT(posted->isFinished(), pageWaitMs);
        QCOMPARE(posted->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);

        emit wizard->onActivate();
        QTRY_COMPARE_WITH_TIMEOUT(wizard->currentId(), int(WizardCommon::Page_TermsOfService), pageWaitMs);

        // Signing in the web interface.
        QNetworkRequest sign(serverUrl(QStringLiteral("/ocs/v2.php/apps/terms_of_service/sign_terms")));
        sign.setRawHeader("OCS-APIREQUEST", "true");
        sign.setRawHeader("Authorization", "Basic " + QByteArray("alice:secret").toBase64());
        std::unique_ptr<QNetworkReply> signedReply(browser.post(sign, QByteArray()));
        QTRY_VERIFY_WITH_TIMEOUT(signedReply->isFinished(), pageWaitMs);
        // Two activations in a row (the window raised twice): the second check's answer comes
        // once the folder page shows and must leave it there, as must a later activation.
        auto *termsPage = wizard->page(WizardCommon::Page_TermsOfService);
        auto *checker = termsPage->findChild<TermsOfServiceChecker *>();
        QVERIFY(checker);
        const auto accountsBefore = AccountManager::instance()->accounts().size();
        QSignalSpy checked(checker, &TermsOfServiceChecker::done);
        emit wizard->onActivate();
        emit wizard->onActivate();
        QTRY_COMPARE_WITH_TIMEOUT(checked.count(), 2, pageWaitMs);
        const auto stillOnFolderPage = [&] {
            QCOMPARE(wizard->currentId(), int(WizardCommon::Page_AdvancedSetup));
            QVERIFY(wizard->isVisible());
            QCOMPARE(AccountManager::instance()->accounts().size(), accountsBefore);
        };
        stillOnFolderPage();
        if (QTest::currentTestFailed())
            return;
        emit wizard->onActivate();
        QVERIFY(!checked.wait(300));
        stillOnFolderPage();
        if (QTest::currentTestFailed())
            return;

        const auto account = wizard->account();
        QPointer<AbstractCredentials> credentials = account->credentials();
        QVERIFY(credentials);
        const auto password = credentials->password();
        QCOMPARE(_server->userOfAppPassword(password), QStringLiteral("alice"));
        const auto key = AbstractCredentials::keychainKey(
            account->url().toString(), QStringLiteral("alice"), account->id());
        QTRY_COMPARE_WITH_TIMEOUT(
            readKeychainEntry(key).value_or(QByteArray()), password.toUtf8(), pageWaitMs);
    }
};

TOLVARY_WINDOW_TEST_MAIN(TestWizardLogin)
#include "testwizardlogin.moc"
