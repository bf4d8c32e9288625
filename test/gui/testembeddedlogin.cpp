// The embedded login page: the result address and its decoding, the Accept-Language rule, the
// https-only navigation and result rules, the wizard's sizes, and the server's own login form in
// the wizard (Qt WebEngine on the session's display), which logs in and passes the credential
// test.
#ifdef TOLVARY_EMBEDDED_LOGIN
#include "configfile.h"
#include "fileserver.h"
#include "folderman.h"
#include "folderregistryfixture.h"
#include "halvanesetupwizard.h"
#include "halvanewizard.h"
#include "screenshot.h"
#include "theme.h"
#include "urlcapture.h"
#include "utility.h"
#include "webview.h"
#include "webviewpage.h"

#include <QJsonObject>
#include <QLocale>
#include <QMessageBox>
#include <QPointer>
#include <QWebEngineProfile>
#endif
#include "windowtest.h"

#include <QSet>
#include <QSignalSpy>
#include <QTest>

using namespace HVC;
using namespace TestSupport;

#ifdef TOLVARY_EMBEDDED_LOGIN
namespace {

// Upper limit in milliseconds for each wait on the web engine or the wizard. The waits end as soon
// as their condition holds, so the full time is spent only on a failure.
constexpr int waitMs = 30000;

// The navigation rule as the engine asks it.
class ProbePage : public WebEnginePage
{
public:
    using WebEnginePage::WebEnginePage;
    // Makes the protected rule callable, so a test gets the answer for an address without loading
    // it. The final true says main frame.
    bool ask(const QUrl &url)
    {
        return acceptNavigationRequest(url, QWebEnginePage::NavigationTypeLinkClicked, true);
    }
};

// The wizard reports to this object through a slot named as text, so the class needs Q_OBJECT and
// the moc include at the end of the file.
class Receiver : public QObject
{
    Q_OBJECT
public slots:
    // The result code is ignored: sync is enabled after a rejected wizard just as after an
    // accepted one.
    void done(int) { FolderMan::instance()->setSyncEnabled(true); }
};

// Closes the warnings the page shows and counts them.
int closeWarnings()
{
    // Runs pending events first, so that a warning whose showing is still queued is counted too.
    QApplication::processEvents();
    int closed = 0;
    // The list is a copy, and close() deletes a widget at most through deleteLater(), so the
    // pointers stay valid during the loop.
    for (auto *widget : QApplication::topLevelWidgets()) {
        if (widget->objectName() == QLatin1String("webViewWarning") && widget->isVisible()) {
            widget->close();
            ++closed;
        }
    }
    return closed;
}

} // namespace
#endif

class TestEmbeddedLogin : public QObject
{
    Q_OBJECT

#ifdef TOLVARY_EMBEDDED_LOGIN
    std::unique_ptr<FolderRegistryFixture> _registry;
    Receiver _receiver;
#endif

private slots:
#ifdef TOLVARY_EMBEDDED_LOGIN
    void initTestCase()
    {
        _registry = std::make_unique<FolderRegistryFixture>();
        // A failure here in initTestCase() keeps the test functions from running without a usable
        // registry.
        QVERIFY(_registry->isValid());
    }

    void resultAddress_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("server");

        // The plus becomes a blank and %40 becomes @.
        QTest::newRow("blank as +, escapes")
            << "bv://login/server:https://cloud.example&user:al+ice&password:p%40ss"
            << "al ice"
            << "p@ss"
            << "https://cloud.example";
        // Order matters: the address is split at & and + is turned into a blank before the escapes
        // are decoded. Decoding first would cut the password at %26 and turn a%2Bb into "a b".
        QTest::newRow("escaped + and & stay in the value")
            << "bv://login/server:https://c.example&user:a%2Bb%40x.org&password:x%26y%2Bz"
            << "a+b@x.org"
            << "x&y+z"
            << "https://c.example";
        // The two escaped bytes C3 BC form one letter. The server comes last here, so the parts
        // may stand in any order.
        QTest::newRow("UTF-8") << "bv://login/user:J%C3%BCrgen&password:pw&server:https://c.example"
                               << QString::fromUtf8("J\xc3\xbcrgen") << "pw"
                               << "https://c.example";
        QTest::newRow("server without scheme") << "bv://login/server:c.example&user:u&password:p"
                                               << "u"
                                               << "p"
                                               << "https://c.example";
        // The value has colons of its own, so only the first colon of a part separates name from
        // value.
        QTest::newRow("http server kept") << "bv://login/server:http://c.example:8080&user:u&password:p"
                                          << "u"
                                          << "p"
                                          << "http://c.example:8080";
        QTest::newRow("later part wins") << "bv://login/user:a&user:b&password:p&server:https://c"
                                         << "b"
                                         << "p"
                                         << "https://c";
        QTest::newRow("parts missing") << "bv://login/nothing"
                                       << ""
                                       << ""
                                       << "https://";
    }

    void resultAddress()
    {
        QFETCH(QString, address);
        QFETCH(QString, user);
        QFETCH(QString, password);
        QFETCH(QString, server);
        const auto result = parseWebLoginResult(QUrl(address));
        QCOMPARE(result.user, user);
        QCOMPARE(result.password, password);
        QCOMPARE(result.server, server);
    }

    void acceptLanguage_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("header");
        // The underscore becomes a hyphen, then English and the wildcard follow as fallbacks.
        QTest::newRow("de_DE") << "de_DE"
                               << "de-DE,en,*";
        // A locale that starts with an English region gets no second English entry.
        QTest::newRow("en_US") << "en_US"
                               << "en-US,*";
        QTest::newRow("C") << "C"
                           << "en,*";
        // Without a region the name does not count as English already, so the fallback is added
        // and en stands twice.
        QTest::newRow("bare en") << "en"
                                 << "en,en,*";
    }

    void acceptLanguage()
    {
        QFETCH(QString, locale);
        QFETCH(QString, header);
        QCOMPARE(acceptLanguageForLocale(locale), header);
    }

    void wizardSize_data()
    {
        QTest::addColumn<QSize>("wizard");
        QTest::addColumn<QSize>("screen");
        QTest::addColumn<QSize>("expected");
        // Doubled to 1200x1000, which is below the screen in both directions.
        QTest::newRow("twice fits") << QSize(600, 500) << QSize(1920, 1080) << QSize(1200, 1000);
        // Doubled, the height of 1000 exceeds 900; one and a half times gives 900x750, which fits.
        QTest::newRow("one and a half") << QSize(600, 500) << QSize(1440, 900) << QSize(900, 750);
        // Even one and a half times the height, 750, exceeds 720.
        QTest::newRow("neither fits") << QSize(600, 500) << QSize(1280, 720) << QSize();
        // One and a half times gives 900x720, as wide as the screen. The size must be strictly
        // smaller, so there is no result.
        QTest::newRow("equal is no fit") << QSize(600, 480) << QSize(900, 1000) << QSize();
    }

    void wizardSize()
    {
        QFETCH(QSize, wizard);
        QFETCH(QSize, screen);
        QFETCH(QSize, expected);
        // An absent result is compared as the invalid QSize(), which the rows use for "no
        // enlargement".
        QCOMPARE(WebViewPage::enlargedWizardSize(wizard, screen).value_or(QSize()), expected);
    }

    // Over https only https and the result scheme are followed; over http everything.
    void navigationRule()
    {
        // Declared before the page so that it is destroyed after it; Qt WebEngine requires a
        // profile to outlive its pages.
        QWebEngineProfile profile;
        ProbePage page(&profile);
        page.setUrl(QUrl(QStringLiteral("https://127.0.0.1:1/")));
        QVERIFY(page.isHttpsOnly());
        QVERIFY(page.ask(QUrl(QStringLiteral("https://127.0.0.1:1/next"))));
        QVERIFY(page.ask(QUrl(QStringLiteral("bv://login/user:a"))));
        QVERIFY(!page.ask(QUrl(QStringLiteral("http://127.0.0.1:1/plain"))));
        // Exactly one warning: the refused address raised it and the two accepted ones raised
        // none. Closing it also keeps it out of the next count.
        QCOMPARE(closeWarnings(), 1);

        // The same page follows the scheme of the address last set, so the rule is lifted here.
        page.setUrl(QUrl(QStringLiteral("http://127.0.0.1:1/")));
        QVERIFY(page.ask(QUrl(QStringLiteral("http://127.0.0.1:1/plain"))));
        QCOMPARE(closeWarnings(), 0);
    }

    // A login begun over https never hands on a plain-http server (its app password would
    // travel unencrypted).
    void httpsLoginNeedsHttpsServer()
    {
        WebView view;
        view.setUrl(QUrl(QStringLiteral("https://127.0.0.1:1/index.php/login/flow")));
        // Emitting the handler's signal directly feeds the view a login result without the engine
        // loading anything.
        auto *handler = view.findChild<WebViewPageUrlSchemeHandler *>();
        QVERIFY(handler);
        QSignalSpy caught(&view, &WebView::urlCatched);
        emit handler->urlCatched(
            QStringLiteral("alice"), QStringLiteral("pw"), QStringLiteral("http://c.example"));
        QCOMPARE(caught.size(), 0);
        QCOMPARE(closeWarnings(), 1);
        emit handler->urlCatched(
            QStringLiteral("alice"), QStringLiteral("pw"), QStringLiteral("https://c.example"));
        // The spy's count is cumulative: this is the first result passed on, and the http case
        // below brings it to two.
        QCOMPARE(caught.size(), 1);

        // Over http the check does not apply.
        view.setUrl(QUrl(QStringLiteral("http://127.0.0.1:1/index.php/login/flow")));
        emit handler->urlCatched(
            QStringLiteral("alice"), QStringLiteral("pw"), QStringLiteral("http://c.example"));
        QCOMPARE(caught.size(), 2);
    }

    // The wizard's page 4 on a server that asks for its own login page: the form logs in
    // "al ice", the result address is caught, and the wizard tests that login.
    void wizardLogsInThroughServerForm()
    {
        TestServer::FileServer server;
        server.addUser(QStringLiteral("al ice"), QStringLiteral("p@ss"));
        server.mergeCapabilities({{ QStringLiteral("globalscale"), QJsonObject { { "desktoplogin", 1 } } }});
        QVERIFY(server.start());
        UrlCapture browser;
        // Both settings are written before runWizard(), so the wizard finds them from its start.
        ConfigFile().setForceLoginV2(false);
        ConfigFile().setOverrideServerUrl(server.url().toString());
        HalvaneSetupWizard::runWizard(&_receiver, SLOT(done(int)));
        auto *controller = HalvaneSetupWizard::running();
        QVERIFY(controller);
        auto *wizard = controller->wizard();
        // Nothing is clicked here: with the server address preset, the wizard gets to the login
        // page by itself.
        QTRY_COMPARE_WITH_TIMEOUT(wizard->currentId(), int(WizardCommon::Page_WebView), waitMs);
        auto *page = qobject_cast<WebViewPage *>(wizard->currentPage());
        QVERIFY(page && page->webView());
        QCOMPARE(page->loginUrl(), QUrl(server.url().toString() + QStringLiteral("/index.php/login/flow")));

        // wait() sees only signals emitted after it is called, so nothing that runs the event loop
        // may come between reaching the page and this wait.
        QSignalSpy loaded(page->webView()->page(), &QWebEnginePage::loadFinished);
        QVERIFY(loaded.wait(waitMs));
        QVERIFY(loaded.first().first().toBool());
        // With no matching request value(0) yields an empty entry, so the header checks below fail
        // instead of reading past the end.
        const auto get = server.journal().matching("GET", QStringLiteral("^/index.php/login/flow$")).value(0);
        QCOMPARE(get.headers.value("OCS-APIREQUEST"), QByteArray("true"));
        QCOMPARE(get.headers.value("User-Agent"), Utility::userAgentString());
        QCOMPARE(QString::fromUtf8(get.headers.value("Accept-Language")),
            acceptLanguageForLocale(QLocale::system().name()));
        // A page loaded is not yet drawn: the picture waits for the first frame with the form in it,
        // more than the one colour of an empty page.
        const auto drawn = [&] {
            // Each try grabs the view anew and samples every third pixel in both directions,
            // stopping after the row that brings the third colour.
            const QImage view = page->webView()->grab().toImage();
            QSet<QRgb> colours;
            for (int y = 0; y < view.height() && colours.size() < 3; y += 3) {
                for (int x = 0; x < view.width(); x += 3)
                    colours.insert(view.pixel(x, y));
            }
            return colours.size() >= 3;
        };
        QTRY_VERIFY_WITH_TIMEOUT(drawn(), waitMs);
        Screenshot::save(wizard, QStringLiteral("wizard-embedded-login"));

        // The script runs asynchronously, so its effect is awaited through the wizard's page
        // change below.
        page->webView()->page()->runJavaScript(
            QStringLiteral("document.getElementById('user').value = 'al ice';"
                           "document.getElementById('password').value = 'p@ss';"
                           "document.querySelector('form').submit();"));
        QTRY_COMPARE_WITH_TIMEOUT(wizard->currentId(), int(WizardCommon::Page_AdvancedSetup), waitMs);

        // The form's own request carries no OCS header; the test used the caught login.
        const auto post =
            server.journal().matching("POST", QStringLiteral("^/index.php/login/flow$")).value(0);
        QVERIFY(!post.headers.contains("OCS-APIREQUEST"));
        const auto propfind =
            server.journal().matching("PROPFIND", QStringLiteral("^/remote.php/dav/files/al ice/$")).value(0);
        // Skips the six characters of "Basic " before decoding the user:password pair.
        const auto credentials = QByteArray::fromBase64(propfind.headers.value("Authorization").mid(6));
        // The prefix is checked first because the next line cuts off its seven characters to get
        // the password.
        QVERIFY2(credentials.startsWith("al ice:"), credentials.constData());
        // The server finds the user by the password sent, which shows that it is an app password
        // it issued, not the one typed into the form.
        QCOMPARE(server.userOfAppPassword(QString::fromUtf8(credentials.mid(7))), QStringLiteral("al ice"));
        QCOMPARE(wizard->account()->credentials()->authType(), QStringLiteral("webflow"));

        // Becomes null when the controller is deleted. Waiting for that keeps the wizard from
        // outliving the local server it talks to.
        QPointer<HalvaneSetupWizard> guard(controller);
        wizard->reject();
        QTRY_VERIFY(guard.isNull());
    }
#else
    // Without the embedded login this is the only test, so the run reports a skip with its reason
    // instead of passing with nothing tested.
    void embeddedLoginNotBuilt()
    {
        QSKIP("built without TOLVARY_EMBEDDED_LOGIN");
    }
#endif
};

TOLVARY_WINDOW_TEST_MAIN(TestEmbeddedLogin)
#include "testembeddedlogin.moc"
