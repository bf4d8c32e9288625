// The setup controller on a real wizard window: one wizard at a time with synchronisation off,
// the server check against the test server (time-outs, the redirect probe and its rewrites, the
// second check, the error texts), the retry-over-HTTP advice, the login page chosen by the
// server's login method, and a manual proxy that carries the check.
#include "accountmanager.h"
#include "checkserverjob.h"
#include "configfile.h"
#include "dialogdriver.h"
#include "fileserver.h"
#include "folderman.h"
#include "folderregistryfixture.h"
#include "forwardingproxy.h"
#include "halvanesetuppage.h"
#include "halvanesetupwizard.h"
#include "halvanewizard.h"
#include "labeltext.h"
#include "flow2authcredspage.h"
#include "flow2authwidget.h"
#include "logcapture.h"
#include "loginflowhandler.h"
#include "networkjobs.h"
#include "screenshot.h"
#include "servercertificate.h"
#include "theme.h"
#include "urlcapture.h"
#include "windowtest.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTcpServer>
#include <QTest>
#include <QWindow>

#include <memory>

using namespace HVC;
using namespace TestSupport;
using HVC::TestServer::Fault;
using HVC::TestServer::FileServer;
using HVC::TestServer::ServerCertificate;

namespace {

// Stands for the application: takes the result and turns synchronisation on again.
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

// Each page waits on the test server's answers: a sanitized build under load takes several times
// as long to reach the next one.
constexpr int pageWaitMs = TestSupport::scaledTimeout(15000);

} // namespace

class TestSetupWizard : public QObject
{
    Q_OBJECT

    std::unique_ptr<FolderRegistryFixture> _registry;
    std::unique_ptr<FileServer> _server;
    ServerCertificate _tlsCertificate;
    Receiver _receiver;
    // The browser-login page opens its link: caught here, no browser starts.
    std::unique_ptr<UrlCapture> _browser;

    // Opens the wizard as the tray does, with the address given as the configuration's
    // "overrideServerUrl" (checked at once) or, when empty, typed later.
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

    // Closes the wizard the way a user does and waits until its controller is gone.
    void closeWizard()
    {
        auto *controller = HalvaneSetupWizard::running();
        if (!controller)
            return;
        QPointer<HalvaneSetupWizard> guard(controller);
        controller->wizard()->reject();
        QTRY_VERIFY(guard.isNull());
    }

    CheckServerJob *runningCheck() const
    {
        auto *controller = HalvaneSetupWizard::running();
        return controller ? controller->findChild<CheckServerJob *>() : nullptr;
    }

    QLabel *errorLabel(HalvaneWizard *wizard) const
    {
        return wizard->setupPage()->findChild<QLabel *>(QStringLiteral("errorLabel"));
    }

    QUrl serverUrl(const QString &path = QString()) const
    {
        auto url = _server->url();
        url.setPath(path);
        return url;
    }

private slots:
    void initTestCase()
    {
        _registry = std::make_unique<FolderRegistryFixture>();
        QVERIFY(_registry->isValid());
        _server = std::make_unique<FileServer>();
        _server->addUser(QStringLiteral("alice"), QStringLiteral("secret"));
        QVERIFY(_server->start());
        _tlsCertificate = ServerCertificate::create();
        QVERIFY(!_tlsCertificate.isNull());
        _browser = std::make_unique<UrlCapture>();
    }

    void cleanup()
    {
        closeWizard();
        _server->faults().clear();
        _server->journal().clear();
        ConfigFile().setForceLoginV2(false);
        ConfigFile().setRemotePollInterval(std::chrono::milliseconds(30000));
        _receiver.results.clear();
    }

    void cleanupTestCase()
    {
        closeWizard();
        _server.reset();
        _registry.reset();
    }

    // One wizard at a time: a second request raises it and leaves the second receiver out;
    // synchronisation is off while it is open and back on through the receiver after closing.
    void oneWizardAtATime()
    {
        Receiver second;
        auto *wizard = openWizard(QString());
        QVERIFY(wizard);
        QVERIFY(QTest::qWaitForWindowExposed(wizard, TestSupport::windowTimeoutMs));
        QVERIFY(!FolderMan::instance()->isSyncEnabled());
        QCOMPARE(wizard->currentId(), int(WizardCommon::Page_ServerSetup));
        QCOMPARE(
            wizard->windowTitle(), QStringLiteral("Add %1 account").arg(Theme::instance()->appNameGUI()));

        auto *controller = HalvaneSetupWizard::running();
        HalvaneSetupWizard::runWizard(&second, SLOT(done(int)));
        QCOMPARE(HalvaneSetupWizard::running(), controller);
        int wizards = 0;
        for (auto *widget : QApplication::topLevelWidgets())
            wizards += qobject_cast<HalvaneWizard *>(widget) && widget->isVisible() ? 1 : 0;
        QCOMPARE(wizards, 1);
        QVERIFY(HalvaneSetupWizard::bringWizardToFrontIfVisible());

        QPointer<HalvaneSetupWizard> guard(controller);
        QTest::keyClick(wizard, Qt::Key_Escape);
        // The pointer goes with the window, before the controller is deleted.
        QVERIFY(!HalvaneSetupWizard::bringWizardToFrontIfVisible());
        QTRY_COMPARE(_receiver.results, QList<int>{0});
        QVERIFY(second.results.isEmpty());
        QVERIFY(FolderMan::instance()->isSyncEnabled());
        QTRY_VERIFY(guard.isNull());
        QVERIFY(AccountManager::instance()->accounts().isEmpty());

        // A later request builds a new wizard.
        QVERIFY(openWizard(QString()));
        QVERIFY(HalvaneSetupWizard::running() != nullptr);
    }

    void closingEndsTheSetup_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("window manager's close") << "window";
        QTest::newRow("close event") << "close";
        QTest::newRow("Escape") << "escape";
    }

    // Closing the wizard while the browser login waits ends the set-up as Cancel does: the
    // login is polled no more, so one granted later is never collected, nothing is registered,
    // and the next request (a tray click, a second start) opens a new wizard.
    void closingEndsTheSetup()
    {
        QFETCH(QString, how);
        // Five countdown ticks of 20 ms between polls.
        ConfigFile().setRemotePollInterval(std::chrono::milliseconds(5000));
        auto *wizard = openWizard(serverUrl().toString());
        QVERIFY(wizard);
        auto *loginPage = qobject_cast<Flow2AuthCredsPage *>(wizard->page(WizardCommon::Page_Flow2AuthCreds));
        loginPage->flow2AuthWidget()->setTickInterval(20);
        QTRY_COMPARE_WITH_TIMEOUT(wizard->currentId(), int(WizardCommon::Page_Flow2AuthCreds), pageWaitMs);
        QVERIFY(QTest::qWaitForWindowExposed(wizard, TestSupport::windowTimeoutMs));
        const auto pollPath = QStringLiteral("/login/v2/poll$");
        QTRY_VERIFY_WITH_TIMEOUT(_server->journal().count("POST", pollPath) >= 2, pageWaitMs);

        QPointer<HalvaneWizard> window(wizard);
        QPointer<HalvaneSetupWizard> controller(HalvaneSetupWizard::running());
        if (how == QLatin1String("window"))
            QVERIFY(wizard->windowHandle()->close());
        else if (how == QLatin1String("close"))
            QVERIFY(wizard->close());
        else
            QTest::keyClick(wizard, Qt::Key_Escape);
        QVERIFY(!window || !window->isVisible());
        QVERIFY(!HalvaneSetupWizard::bringWizardToFrontIfVisible());
        QTRY_COMPARE(_receiver.results, QList<int>{0});
        QTRY_VERIFY(controller.isNull());
        QTRY_VERIFY(window.isNull());
        QVERIFY(FolderMan::instance()->isSyncEnabled());

        // The user finishes the login in the browser after all.
        const int polls = _server->journal().count("POST", pollPath);
        QVERIFY(_server->loginFlows().grant(_server->loginFlows().tokens().last(), QStringLiteral("alice")));
        QTest::qWait(500);
        QCOMPARE(_server->journal().count("POST", pollPath), polls);
        QVERIFY(AccountManager::instance()->accounts().isEmpty());

        auto *again = openWizard(QString());
        QVERIFY(again);
        QVERIFY(QTest::qWaitForWindowExposed(again, TestSupport::windowTimeoutMs));
        QVERIFY(HalvaneSetupWizard::bringWizardToFrontIfVisible());
    }

    // An address fixed by --overrideserverurl that refuses: the page says why and how to name
    // another address, and its Retry checks it again, which succeeds once the server is there.
    void fixedAddressRetry()
    {
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        const auto port = closed.serverPort();
        closed.close();

        auto *wizard = openWizard(QStringLiteral("http://127.0.0.1:%1").arg(port));
        QVERIFY(wizard);
        auto *label = errorLabel(wizard);
        QTRY_VERIFY_WITH_TIMEOUT(label->isVisible(), 30000);
        QVERIFY2(label->text().contains(QStringLiteral("Connection refused")), qPrintable(label->text()));
        QVERIFY2(withoutJoiners(label->text())
                     .contains(QStringLiteral("run it once with --overrideserverurl and the right address")),
            qPrintable(label->text()));
        QVERIFY(!wizard->findChild<QLineEdit *>(QStringLiteral("leUrl"))->isEnabled());
        auto *retry = wizard->button(QWizard::CommitButton);
        QVERIFY(retry->isVisible());
        QVERIFY(retry->isEnabled());
        QCOMPARE(retry->text(), QStringLiteral("Retry"));
        QVERIFY(wizard->button(QWizard::CustomButton3)->isEnabled());
        Screenshot::save(wizard, QStringLiteral("wizard-fixed-address-refused"));

        FileServer late;
        late.addUser(QStringLiteral("alice"), QStringLiteral("secret"));
        QVERIFY(late.start(QHostAddress::LocalHost, port));
        QTest::mouseClick(retry, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(wizard->currentId(), int(WizardCommon::Page_Flow2AuthCreds), pageWaitMs);
        QCOMPARE(late.journal().count("GET", QStringLiteral("^/status\\.php$")), 1);
        closeWizard();
    }

    // An https address fixed by --overrideserverurl that refuses: the question names its first
    // choice for what it does, as the address cannot change there, and the box and the page keep
    // the option and the address whole on one line however narrow they are.
    void fixedAddressConnectionMethod()
    {
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        const auto address = QStringLiteral("https://127.0.0.1:%1").arg(closed.serverPort());
        closed.close();
        const QStringList whole{QStringLiteral("--overrideserverurl"), address};

        QString choice;
        QString question;
        QStringList splitInBox;
        DialogDriver methods;
        methods.onDialog(
            [](QDialog *dialog) {
                return dialog->objectName() == QLatin1String("HalvaneConnectionMethodDialog");
            },
            [&](QDialog *dialog) {
                auto *back = dialog->findChild<QPushButton *>(QStringLiteral("btnBack"));
                choice = back->text();
                auto *label = dialog->findChild<QLabel *>(QStringLiteral("label"));
                question = label->text();
                splitInBox = partsSplitAcrossLines(label, whole);
                Screenshot::save(dialog, QStringLiteral("wizard-connection-method-fixed-address"));
                QTest::mouseClick(back, Qt::LeftButton);
            });

        auto *wizard = openWizard(address);
        QVERIFY(wizard);
        auto *label = errorLabel(wizard);
        QTRY_VERIFY_WITH_TIMEOUT(label->isVisible(), 30000);
        QCOMPARE(methods.answered(), 1);
        QCOMPARE(choice, QStringLiteral("Close"));
        // The reason names the address that failed; the question after it does not repeat it.
        QCOMPARE(question.count(QStringLiteral("Failed to connect")), 1);
        QVERIFY2(question.endsWith(QStringLiteral("<p>How do you wish to proceed?</p></body></html>")),
            qPrintable(question));
        QVERIFY2(splitInBox.isEmpty(), qPrintable(splitInBox.mid(0, 4).join(QStringLiteral(", "))));
        const auto splitOnPage = partsSplitAcrossLines(label, whole);
        QVERIFY2(splitOnPage.isEmpty(), qPrintable(splitOnPage.mid(0, 4).join(QStringLiteral(", "))));
        QVERIFY(wizard->button(QWizard::CommitButton)->isEnabled());
        Screenshot::save(wizard, QStringLiteral("wizard-fixed-address-refused-tls"));
        closeWizard();
    }

    // Cancel on the folder page with an address fixed by --overrideserverurl starts again as
    // the wizard opened: the page holds the address and checks it at once, without a complaint,
    // and the login follows again.
    void cancelWithFixedAddress()
    {
        // Five countdown ticks of 20 ms between polls: the granted login is collected at once.
        ConfigFile().setRemotePollInterval(std::chrono::milliseconds(5000));
        // The server still holds the flows of the tests before: this wizard's is the next one,
        // which the page asks for once it shows.
        const auto earlierFlows = _server->loginFlows().tokens().size();
        auto *wizard = openWizard(serverUrl().toString());
        QVERIFY(wizard);
        qobject_cast<Flow2AuthCredsPage *>(wizard->page(WizardCommon::Page_Flow2AuthCreds))
            ->flow2AuthWidget()
            ->setTickInterval(20);
        QTRY_COMPARE_WITH_TIMEOUT(wizard->currentId(), int(WizardCommon::Page_Flow2AuthCreds), pageWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(_server->loginFlows().tokens().size() > earlierFlows, pageWaitMs);
        QVERIFY(_server->loginFlows().grant(
            _server->loginFlows().tokens().at(earlierFlows), QStringLiteral("alice")));
        QTRY_COMPARE_WITH_TIMEOUT(wizard->currentId(), int(WizardCommon::Page_AdvancedSetup), pageWaitMs);
        QVERIFY(QTest::qWaitForWindowExposed(wizard, TestSupport::windowTimeoutMs));
        _server->journal().clear();
        const auto tokens = _server->loginFlows().tokens().size();
        // Long enough to see the page while it checks.
        _server->faults().add(Fault::onPath(QStringLiteral("status\\.php$")).once().delay(1000));

        auto *cancel = wizard->findChild<QAbstractButton *>(QStringLiteral("cancelButton"));
        QVERIFY(cancel);
        QVERIFY(cancel->isVisible());
        QTest::mouseClick(cancel, Qt::LeftButton);
        QCOMPARE(wizard->currentId(), int(WizardCommon::Page_ServerSetup));
        auto *leUrl = wizard->findChild<QLineEdit *>(QStringLiteral("leUrl"));
        QCOMPARE(leUrl->text(), serverUrl().toString());
        QVERIFY(!leUrl->isEnabled());
        auto *label = errorLabel(wizard);
        QVERIFY2(!label->isVisible(), qPrintable(label->text()));
        QVERIFY(wizard->findChild<QAbstractButton *>(QStringLiteral("proxySettingsButton"))->isEnabled());
        QVERIFY(wizard->setupPage()->isChecking());
        Screenshot::save(wizard, QStringLiteral("wizard-fixed-address-cancelled"));

        QTRY_COMPARE_WITH_TIMEOUT(wizard->currentId(), int(WizardCommon::Page_Flow2AuthCreds), pageWaitMs);
        QCOMPARE(_server->journal().count("GET", QStringLiteral("^/status\\.php$")), 1);
        QTRY_COMPARE_WITH_TIMEOUT(_server->loginFlows().tokens().size(), tokens + 1, pageWaitMs);
        QVERIFY(!label->isVisible());
        closeWizard();
    }

    void loginPageByMethod_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("serverFault");
        QTest::addColumn<bool>("forceLoginV2");
        QTest::addColumn<int>("page");
        QTest::addColumn<int>("pageCount");

        // A build without the embedded login page has no page for the web flow: the browser
        // flow takes its place.
#ifdef TOLVARY_EMBEDDED_LOGIN
        const int pages = 7;
        const int webFlowPage = 4;
#else
        const int pages = 6;
        const int webFlowPage = 3;
#endif
        QTest::newRow("login flow v2") << ""
                                       << "" << false << 3 << pages;
        QTest::newRow("basic challenge") << ""
                                         << "basic" << false << 2 << pages;
        QTest::newRow("web flow") << ""
                                  << "webflow" << false << webFlowPage << pages;
        QTest::newRow("web flow, forceLoginV2") << ""
                                                << "webflow" << true << 3 << 6;
        QTest::newRow("public share link") << "/s/AbCdEf"
                                           << "" << false << 2 << pages;
    }

    // The server is found through status.php and its login method decides the next page.
    void loginPageByMethod()
    {
        QFETCH(QString, path);
        QFETCH(QString, serverFault);
        QFETCH(bool, forceLoginV2);
        QFETCH(int, page);
        QFETCH(int, pageCount);

        ConfigFile().setForceLoginV2(forceLoginV2);
        if (serverFault == QLatin1String("basic")) {
            _server->faults().add(Fault::onPath(QStringLiteral("^/$"))
                                      .method("GET")
                                      .reply(401)
                                      .withHeader("WWW-Authenticate", "Basic realm=\"files\""));
        }
        QJsonObject savedCapabilities = _server->capabilities();
        if (serverFault == QLatin1String("webflow"))
            _server->mergeCapabilities({{QStringLiteral("globalscale"), QJsonObject{{"desktoplogin", 1}}}});

        LogCapture log(QStringLiteral("brevora.gui.wizard.debug=true"));
        auto *wizard = openWizard(serverUrl(path).toString());
        QVERIFY(wizard);
        QCOMPARE(wizard->pageIds().size(), pageCount);
        QTRY_COMPARE_WITH_TIMEOUT(wizard->currentId(), page, pageWaitMs);
        _server->setCapabilities(savedCapabilities);

        const bool shareLink = !path.isEmpty();
        QCOMPARE(wizard->account()->isPublicShareLink(), shareLink);
        // A share link needs no detection of the login method.
        QCOMPARE(_server->journal().count("PROPFIND", QStringLiteral("^/remote.php/dav")), shareLink ? 0 : 1);
        QCOMPARE(wizard->account()->serverVersion(), _server->statusDocument().value("version").toString());
        const auto logged = wizard->configurationLog().value(0);
        QVERIFY2(logged.startsWith(QStringLiteral("<font color=\"green\">Successfully connected to ")),
            qPrintable(logged));
        QVERIFY2(
            logged.contains(QStringLiteral("127.0.0.1:%1").arg(_server->url().port())), qPrintable(logged));
        QVERIFY2(logged.contains(QStringLiteral(": %1 version ").arg(Theme::instance()->appNameGUI())),
            qPrintable(logged));
        QVERIFY(log.contains(QStringLiteral("Setup-Log: ")));
    }

    // Each status.php check waits 10 s for http and 30 s for https; a check that times out
    // ends with the time-out text at once, without a redirect probe.
    void checkTimeouts()
    {
        _server->faults().add(Fault::onPath(QStringLiteral("status\\.php$")).neverAnswer());
        auto *wizard = openWizard(serverUrl().toString());
        QVERIFY(wizard);
        CheckServerJob *job = nullptr;
        QTRY_VERIFY((job = runningCheck()) != nullptr);
        QCOMPARE(job->timeoutMsec(), qint64(10000));

        // The seam: the test shortens the running job's time-out.
        job->setTimeout(50);
        auto *label = errorLabel(wizard);
        QTRY_VERIFY(label->isVisible());
        // Followed by how to name another address: this one came from the configuration.
        QVERIFY2(withoutJoiners(label->text())
                     .startsWith(QStringLiteral("Timeout while trying to connect to %1 at %2.<br/><br/>")
                                     .arg(Theme::instance()->appNameGUI(),
                                         serverUrl(QStringLiteral("/status.php")).toString())),
            qPrintable(label->text()));
        QCOMPARE(wizard->currentId(), int(WizardCommon::Page_ServerSetup));
        QVERIFY(!wizard->setupPage()->isChecking());
        QCOMPARE(_server->journal().count("GET", QStringLiteral("^/$")), 0);
        closeWizard();

        FileServer tls;
        tls.setTlsConfiguration(_tlsCertificate.serverConfiguration());
        tls.faults().add(Fault::onPath(QStringLiteral("status\\.php$")).neverAnswer());
        QVERIFY(tls.start());
        const auto savedDefault = QSslConfiguration::defaultConfiguration();
        auto trusting = savedDefault;
        trusting.addCaCertificate(_tlsCertificate.certificate);
        QSslConfiguration::setDefaultConfiguration(trusting);
        QVERIFY(openWizard(tls.url().toString()));
        QTRY_VERIFY((job = runningCheck()) != nullptr);
        QCOMPARE(job->timeoutMsec(), qint64(30000));
        closeWizard();
        QSslConfiguration::setDefaultConfiguration(savedDefault);
    }

    void redirectProbe_data()
    {
        QTest::addColumn<QList<int>>("chain");
        QTest::addColumn<QString>("finalPath");

        QTest::newRow("301 then 308: two rewrites") << QList<int>{301, 308} << "/hop2";
        QTest::newRow("302 then 301: none") << QList<int>{302, 301} << "/start";
        QTest::newRow("301, 302, 301: one") << QList<int>{301, 302, 301} << "/hop1";
    }

    // After the first check finds nothing, a GET of the address follows its redirects; only an
    // unbroken run of permanent ones from the start moves the address, and the second check
    // asks there. Its failure shows the escaped address and error.
    void redirectProbe()
    {
        QFETCH(QList<int>, chain);
        QFETCH(QString, finalPath);

        QString from = QStringLiteral("/start");
        for (int i = 0; i < chain.size(); ++i) {
            const auto to = QStringLiteral("/hop%1").arg(i + 1);
            _server->faults().add(Fault::onPath(QStringLiteral("^%1$").arg(from))
                                      .method("GET")
                                      .redirect(chain.at(i), serverUrl(to)));
            from = to;
        }

        auto *wizard = openWizard(serverUrl(QStringLiteral("/start")).toString());
        QVERIFY(wizard);
        auto *label = errorLabel(wizard);
        QTRY_VERIFY_WITH_TIMEOUT(label->isVisible(), pageWaitMs);

        QCOMPARE(wizard->account()->url().path(), finalPath);
        // The first check asked at the start, the second where the probe ended.
        const bool moved = finalPath != QLatin1String("/start");
        QCOMPARE(_server->journal().count("GET", QStringLiteral("^/start/status\\.php$")), moved ? 1 : 2);
        if (moved)
            QCOMPARE(_server->journal().count("GET", QStringLiteral("^%1/status\\.php$").arg(finalPath)), 1);
        QVERIFY2(withoutJoiners(label->text())
                     .startsWith(QStringLiteral("Failed to connect to %1 at %2:<br/>")
                                     .arg(Theme::instance()->appNameGUI(), serverUrl(finalPath).toString())),
            qPrintable(label->text()));
    }

    // A probe that gets no answer gives up after at most 2 s, and the second check still runs.
    void secondCheckAfterFailedProbe()
    {
        _server->faults().add(Fault::onPath(QStringLiteral("^/quiet$")).method("GET").neverAnswer());
        auto *wizard = openWizard(serverUrl(QStringLiteral("/quiet")).toString());
        QVERIFY(wizard);
        SimpleNetworkJob *probe = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT(
            (probe = HalvaneSetupWizard::running()->findChild<SimpleNetworkJob *>()) != nullptr, pageWaitMs);
        QVERIFY(probe->timeoutMsec() <= 2000);
        QTRY_VERIFY_WITH_TIMEOUT(errorLabel(wizard)->isVisible(), pageWaitMs);
        QCOMPARE(_server->journal().count("GET", QStringLiteral("^/quiet/status\\.php$")), 2);
    }

    // Markup in the address and the error reaches the page as text, and the user info typed
    // with the address never reaches the page, the configuration log or the log.
    void failureTextEscapedWithoutUserInfo()
    {
        LogCapture log(QStringLiteral("brevora.gui.wizard.debug=true"));
        auto address = serverUrl(QStringLiteral("/a&b"));
        address.setUserName(QStringLiteral("alice"));
        address.setPassword(QStringLiteral("pw-not-shown"));
        auto *wizard = openWizard(address.toString());
        QVERIFY(wizard);
        auto *label = errorLabel(wizard);
        QTRY_VERIFY_WITH_TIMEOUT(label->isVisible(), pageWaitMs);
        QVERIFY2(
            withoutJoiners(label->text()).contains(QStringLiteral("/a&amp;b")), qPrintable(label->text()));
        QVERIFY(!withoutJoiners(label->text()).contains(QStringLiteral("/a&b")));
        QVERIFY(!label->text().contains(QStringLiteral("pw-not-shown")));
        for (const auto &line : log.messages())
            QVERIFY2(!line.contains(QStringLiteral("pw-not-shown")), qPrintable(line));
        closeWizard();

        // The same address that does answer: the configuration log has no password either.
        auto good = serverUrl();
        good.setUserName(QStringLiteral("alice"));
        good.setPassword(QStringLiteral("pw-not-shown"));
        wizard = openWizard(good.toString());
        QTRY_COMPARE_WITH_TIMEOUT(wizard->currentId(), 3, pageWaitMs);
        QVERIFY(!wizard->configurationLog().isEmpty());
        for (const auto &line : wizard->configurationLog())
            QVERIFY2(!line.contains(QStringLiteral("pw-not-shown")), qPrintable(line));
        for (const auto &line : log.messages())
            QVERIFY2(!line.contains(QStringLiteral("pw-not-shown")), qPrintable(line));
    }

    void networkReason_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("reason");

        QTest::newRow("refused port") << "http://127.0.0.1:%1"
                                      << "Connection refused";
        QTest::newRow("refused port over TLS, a different URL chosen") << "https://127.0.0.1:%1"
                                                                       << "Connection refused";
        QTest::newRow("unknown host") << "http://host.invalid"
                                      << "host.invalid not found";
        QTest::newRow("unknown host over TLS") << "https://host.invalid"
                                               << "host.invalid not found";
    }

    // A server that cannot be reached at all: the page says the network's own reason, not a
    // general text, also after "Select a different URL" in the TLS question, which says the
    // reason before it asks.
    void networkReason()
    {
        QFETCH(QString, address);
        QFETCH(QString, reason);

        // A port nobody listens on: taken, then given back.
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        const auto port = closed.serverPort();
        closed.close();

        QString question;
        DialogDriver methods;
        methods.onDialog(
            [](QDialog *dialog) {
                return dialog->objectName() == QLatin1String("HalvaneConnectionMethodDialog");
            },
            [&question](QDialog *dialog) {
                question = dialog->findChild<QLabel *>(QStringLiteral("label"))->text();
                if (QTest::currentDataTag() == QByteArray("unknown host over TLS"))
                    Screenshot::save(dialog, QStringLiteral("wizard-connection-method-unknown-host"));
                QTest::mouseClick(
                    dialog->findChild<QPushButton *>(QStringLiteral("btnBack")), Qt::LeftButton);
            });

        auto *wizard = openWizard(address.contains(QLatin1String("%1")) ? address.arg(port) : address);
        QVERIFY(wizard);
        auto *label = errorLabel(wizard);
        QTRY_VERIFY_WITH_TIMEOUT(label->isVisible(), 30000);
        QVERIFY2(label->text().contains(reason), qPrintable(label->text()));
        QVERIFY2(!label->text().contains(QStringLiteral("An unexpected error occurred")),
            qPrintable(label->text()));
        QCOMPARE(methods.answered(), address.startsWith(QLatin1String("https")) ? 1 : 0);
        if (methods.answered()) {
            const auto reasonAt = question.indexOf(reason);
            QVERIFY2(reasonAt >= 0, qPrintable(question));
            QVERIFY2(reasonAt < question.indexOf(QStringLiteral("How do you wish to proceed?")),
                qPrintable(question));
        }
        if (QTest::currentDataTag() == QByteArray("refused port"))
            Screenshot::save(wizard, QStringLiteral("wizard-connection-refused"));
    }

    // An address that is no longer valid when the check ends is reported as such.
    void invalidUrl()
    {
        _server->faults().add(Fault::onPath(QStringLiteral("status\\.php$")).neverAnswer());
        auto *wizard = openWizard(serverUrl().toString());
        QVERIFY(wizard);
        QTRY_VERIFY(runningCheck() != nullptr);
        QNetworkAccessManager nam;
        auto *reply = nam.get(QNetworkRequest(serverUrl(QStringLiteral("/missing"))));
        QSignalSpy finished(reply, &QNetworkReply::finished);
        QVERIFY(finished.wait());
        wizard->account()->setUrl(QUrl());
        QVERIFY(QMetaObject::invokeMethod(
            HalvaneSetupWizard::running(), "slotNoServerFound", Q_ARG(QNetworkReply *, reply)));
        QVERIFY2(errorLabel(wizard)->text().startsWith(QStringLiteral("Invalid URL<br/>")),
            qPrintable(errorLabel(wizard)->text()));
        reply->deleteLater();
    }

    void downgradeAdvice_data()
    {
        QTest::addColumn<bool>("tls");
        QTest::addColumn<QString>("fault");
        QTest::addColumn<bool>("advised");

        QTest::newRow("https, server error") << true << "500" << true;
        QTest::newRow("https, connection closed") << true << "close" << true;
        QTest::newRow("https, no error") << true << "" << false;
        QTest::newRow("https, 404") << true << "404" << false;
        QTest::newRow("https, 401") << true << "401" << false;
        QTest::newRow("https, host not found") << true << "nohost" << false;
        QTest::newRow("https, server error under HSTS") << true << "500hsts" << false;
        QTest::newRow("http, server error") << false << "500" << false;
    }

    // Retrying without TLS is offered only for an https failure that is not a plain answer
    // of the server, and never when the server asks for strict transport security.
    void downgradeAdvice()
    {
        QFETCH(bool, tls);
        QFETCH(QString, fault);
        QFETCH(bool, advised);

        FileServer server;
        if (tls)
            server.setTlsConfiguration(_tlsCertificate.serverConfiguration());
        auto rule = Fault::onPath(QStringLiteral("^/probe$"));
        if (fault == QLatin1String("500"))
            server.faults().add(rule.reply(500));
        else if (fault == QLatin1String("500hsts"))
            server.faults().add(rule.reply(500).withHeader("Strict-Transport-Security", "max-age=31536000"));
        else if (fault == QLatin1String("404"))
            server.faults().add(rule.reply(404));
        else if (fault == QLatin1String("401"))
            server.faults().add(rule.reply(401));
        else if (fault == QLatin1String("close"))
            server.faults().add(rule.closeBeforeReply());
        else
            server.faults().add(rule.reply(200, "ok"));
        QVERIFY(server.start());

        QUrl url = server.url();
        url.setPath(QStringLiteral("/probe"));
        if (fault == QLatin1String("nohost"))
            url = QUrl(QStringLiteral("https://host.invalid/probe"));
        QNetworkAccessManager nam;
        QNetworkRequest request(url);
        auto ssl = QSslConfiguration::defaultConfiguration();
        ssl.addCaCertificate(_tlsCertificate.certificate);
        request.setSslConfiguration(ssl);
        std::unique_ptr<QNetworkReply> reply(nam.get(request));
        QSignalSpy finished(reply.get(), &QNetworkReply::finished);
        QVERIFY(finished.wait(20000));
        QCOMPARE(HalvaneSetupWizard::checkDowngradeAdvised(reply.get()), advised);
    }

    // A refused certificate fails the check and leaves the retry offer; the refusal is
    // forgotten afterwards, so the next attempt asks again.
    void rejectedCertificatesCleared()
    {
        FileServer tls;
        tls.setTlsConfiguration(_tlsCertificate.serverConfiguration());
        QVERIFY(tls.start());

        DialogDriver answers;
        answers.onDialog(
            [](QDialog *dialog) { return dialog->objectName() == QLatin1String("HVC__SslErrorDialog"); },
            [](QDialog *dialog) { dialog->reject(); });
        bool httpRetryEnabled = false;
        DialogDriver methods;
        methods.onDialog(
            [](QDialog *dialog) {
                return dialog->objectName() == QLatin1String("HalvaneConnectionMethodDialog");
            },
            [&httpRetryEnabled](QDialog *dialog) {
                httpRetryEnabled = dialog->findChild<QPushButton *>(QStringLiteral("btnNoTLS"))->isEnabled();
                QTest::mouseClick(
                    dialog->findChild<QPushButton *>(QStringLiteral("btnBack")), Qt::LeftButton);
            });

        auto *wizard = openWizard(tls.url().toString());
        QVERIFY(wizard);
        QTRY_VERIFY_WITH_TIMEOUT(errorLabel(wizard)->isVisible(), pageWaitMs);
        QCOMPARE(answers.answered(), 1);
        QCOMPARE(methods.answered(), 1);
        QVERIFY(httpRetryEnabled);
        QVERIFY(wizard->account()->rejectedCertificates().isEmpty());
    }

    // The address typed with a manual proxy goes out through that proxy, under a host name
    // that only the proxy can reach. A login typed in front of the proxy's host becomes the
    // proxy's user and password, not part of its host name.
    void manualProxyCarriesTheCheck_data()
    {
        QTest::addColumn<QString>("typedHost");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::newRow("host alone") << "127.0.0.1" << QString() << QString();
        QTest::newRow("login typed into the host") << "bob:Px-pw9@127.0.0.1"
                                                   << "bob"
                                                   << "Px-pw9";
    }
    void manualProxyCarriesTheCheck()
    {
        QFETCH(QString, typedHost);
        QFETCH(QString, user);
        QFETCH(QString, password);
        ForwardingProxy proxy(QHostAddress::LocalHost, _server->url().port());
        QVERIFY(proxy.start());

        auto *wizard = openWizard(QString());
        QVERIFY(wizard);
        QVERIFY(QTest::qWaitForWindowExposed(wizard, TestSupport::windowTimeoutMs));
        auto *field = wizard->findChild<QLineEdit *>(QStringLiteral("leUrl"));
        QVERIFY(field && field->isVisible() && field->isEnabled());
        const auto address = QStringLiteral("http://files.proxied.example:%1").arg(_server->url().port());
        QTest::keyClicks(field, address);
        auto *proxyButton = wizard->button(QWizard::CustomButton3);
        QVERIFY(proxyButton->isVisible() && proxyButton->isEnabled());
        Screenshot::save(wizard, QStringLiteral("wizard-server-address"));

        QTest::mouseClick(proxyButton, Qt::LeftButton);
        auto *dialog = wizard->setupPage()->proxySettingsDialog();
        QVERIFY(dialog);
        QTRY_VERIFY(dialog->isVisible());
        QTest::mouseClick(
            dialog->findChild<QRadioButton *>(QStringLiteral("manualProxyRadioButton")), Qt::LeftButton);
        QTest::keyClicks(dialog->findChild<QLineEdit *>(QStringLiteral("hostLineEdit")), typedHost);
        auto *port = dialog->findChild<QSpinBox *>(QStringLiteral("portSpinBox"));
        port->setValue(proxy.serverPort());
        if (user.isEmpty())
            Screenshot::save(dialog, QStringLiteral("wizard-proxy"));
        auto *buttons = dialog->findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"));
        QTest::mouseClick(buttons->button(QDialogButtonBox::Ok), Qt::LeftButton);
        QVERIFY(!dialog->isVisible());
        QCOMPARE(wizard->setupPage()->proxySettings().type, QNetworkProxy::HttpProxy);

        QTest::mouseClick(wizard->button(QWizard::NextButton), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(wizard->currentId(), 3, pageWaitMs);
        QVERIFY(proxy.requestCount() >= 2);
        QCOMPARE(proxy.requests().first().host(), QStringLiteral("files.proxied.example"));
        QCOMPARE(proxy.requests().first().path(), QStringLiteral("/status.php"));
        QCOMPARE(wizard->account()->proxyType(), QNetworkProxy::HttpProxy);
        QCOMPARE(wizard->account()->proxyHostName(), QStringLiteral("127.0.0.1"));
        QCOMPARE(wizard->account()->proxyNeedsAuth(), !user.isEmpty());
        QCOMPARE(wizard->account()->proxyUser(), user);
        QCOMPARE(wizard->account()->proxyPassword(), password);
        if (!user.isEmpty()) {
            // The dialog shows where the login went.
            QCOMPARE(dialog->findChild<QLineEdit *>(QStringLiteral("hostLineEdit"))->text(),
                QStringLiteral("127.0.0.1"));
            QCOMPARE(dialog->findChild<QLineEdit *>(QStringLiteral("userLineEdit"))->text(), user);
            QVERIFY(dialog->findChild<QCheckBox *>(QStringLiteral("authRequiredcheckBox"))->isChecked());
        }
    }
};

TOLVARY_WINDOW_TEST_MAIN(TestSetupWizard)
#include "testsetupwizard.moc"
