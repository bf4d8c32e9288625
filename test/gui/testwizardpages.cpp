// The wizard's server address page and its dialogs on real windows: the address clean-up, the
// platform chooser, the connection-method dialog after an https failure, a client certificate
// against a server that requires one, the proxy dialog, the busy indicator and error line, the
// welcome page's slide show, and the legacy account selection.
#include "abstractcredswizardpage.h"
#include "account.h"
#include "addcertificatedialog.h"
#include "clientidentity.h"
#include "configfile.h"
#include "dialogdriver.h"
#include "fileserver.h"
#include "folderregistryfixture.h"
#include "halvaneconnectionmethoddialog.h"
#include "halvanesetuppage.h"
#include "halvanesetupwizard.h"
#include "halvanewizard.h"
#include "labeltext.h"
#include "legacyaccountselectiondialog.h"
#include "linklabel.h"
#include "qprogressindicator.h"
#include "screenshot.h"
#include "servercertificate.h"
#include "slideshow.h"
#include "theme.h"
#include "urlcapture.h"
#include "welcomepage.h"
#include "windowtest.h"
#include "wizardcommon.h"
#include "wizardproxysettingsdialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStyleHints>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include <memory>

using namespace HVC;
using namespace TestSupport;
using HVC::TestServer::FileServer;
using HVC::TestServer::ServerCertificate;
using ProxySettings = WizardProxySettingsDialog::WizardProxySettings;


namespace {

// Upper bound for the two waits in clientCertificate that depend on real TLS connections. The QTRY
// macros poll and go on as soon as the condition holds, so a generous value costs time only when
// the test fails.
constexpr int pageWaitMs = 15000;

// The brand's address settings for one test, restored afterwards.
class ThemeAddress
{
public:
    // The initialisers run before the body, so both old values are read before either is
    // overwritten. A nested second instance would therefore restore the values of the first.
    ThemeAddress(const QString &value, bool forced)
        : _value(Theme::instance()->overrideServerUrl())
        , _forced(Theme::instance()->forceOverrideServerUrl())
    {
        Theme::instance()->setOverrideServerUrl(value);
        Theme::instance()->setForceOverrideServerUrl(forced);
    }
    // Runs on early exits too: a failing QCOMPARE or QVERIFY returns from the test function. The
    // tests declare this object before their wizard, so the wizard is destroyed first and sees the
    // test's address settings for its whole life.
    ~ThemeAddress()
    {
        Theme::instance()->setOverrideServerUrl(_value);
        Theme::instance()->setForceOverrideServerUrl(_forced);
    }

private:
    QString _value;
    bool _forced;
};

// Looks a widget up by object name and type at any depth below the parent, so a wizard finds the
// widgets of its pages. An unknown name or a wrong type gives null after a warning that names the
// child. Many callers use the result directly, so a renamed widget has to be renamed here as well.
template <typename T>
T *child(QObject *parent, const char *name)
{
    auto *found = parent->findChild<T *>(QString::fromLatin1(name));
    if (!found)
        qWarning("no child %s", name);
    return found;
}

// On the indicator: a radio button wider than its text takes clicks only on the indicator and text.
void clickRadio(QRadioButton *button)
{
    // Eight pixels in from the left edge falls on the indicator in a left-to-right layout, and
    // half the height centres the click vertically. legacySelection uses the same point for its
    // check boxes.
    QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(8, button->height() / 2));
}

} // namespace

// Qt Test calls initTestCase first and then each test slot, once per row where a slot with the
// same name and the ending _data exists. Apart from the registry fixture, the tests build their
// own wizard or dialog. Where an action opens a dialog, the DialogDriver is set up before the
// action, because the dialog is answered while that action is still running.
class TestWizardPages : public QObject
{
    Q_OBJECT

    std::unique_ptr<FolderRegistryFixture> _registry;

    // A wizard on the address page, as the controller opens it, with an account for "alice".
    std::unique_ptr<HalvaneWizard> makeWizard()
    {
        // The account and the start page have to be set before restart(), which is the call that
        // enters the start page. welcomeButtons later repeats setStartId() and restart() to move
        // such a wizard to another page. No controller is attached, so a determineAuthType signal
        // is only recorded by a spy.
        auto wizard = std::make_unique<HalvaneWizard>();
        auto account = Account::create();
        account->setDavUser(QStringLiteral("alice"));
        wizard->setAccount(account);
        wizard->setStartId(WizardCommon::Page_ServerSetup);
        wizard->restart();
        wizard->show();
        // Only a warning, because QVERIFY returns without a value and so cannot be used in a
        // function that returns the wizard.
        if (!QTest::qWaitForWindowExposed(wizard.get(), TestSupport::windowTimeoutMs))
            qWarning("wizard not exposed");
        return wizard;
    }

private slots:
    void initTestCase()
    {
        // QSignalSpy stores signal arguments as QVariants, which needs the type known to the
        // meta-type system. proxyDialog reads the accepted settings back from such a variant.
        qRegisterMetaType<ProxySettings>();
        // Held by the test object, so it lasts for the whole run. When the check below fails, Qt
        // Test runs none of the test functions.
        _registry = std::make_unique<FolderRegistryFixture>();
        QVERIFY(_registry->isValid());
    }

    void addressCleanUp_data()
    {
        // "typed" goes into the empty field, "field" is the text expected after leaving it. The
        // expected button states have no column of their own: they follow from whether "field" is
        // empty.
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("field");

        // Only the file name goes here and the slash before it stays, while the DAV rows below
        // lose the slash as well.
        QTest::newRow("index.php") << "https://cloud.example/index.php"
                                   << "https://cloud.example/";
        QTest::newRow("DAV path with /") << "https://cloud.example/remote.php/dav/files/alice/"
                                         << "https://cloud.example";
        QTest::newRow("DAV path without /") << "https://cloud.example/remote.php/dav/files/alice"
                                            << "https://cloud.example";
        QTest::newRow("bare host") << "cloud.example"
                                   << "https://cloud.example";
        // A scheme that is already there is kept: plain http is not raised to https.
        QTest::newRow("with scheme") << "http://cloud.example"
                                     << "http://cloud.example";
        QTest::newRow("blank") << ""
                               << "";
    }

    // What the user types is cleaned up in the field: no "index.php", no WebDAV path, and a
    // bare host gets "https://" when the field is left.
    void addressCleanUp()
    {
        QFETCH(QString, typed);
        QFETCH(QString, field);
        ThemeAddress address(QString(), false);
        auto wizard = makeWizard();
        auto *edit = child<QLineEdit>(wizard.get(), "leUrl");
        QVERIFY(edit && edit->isVisible());
        edit->setFocus();
        // Pasted, as addresses usually arrive.
        edit->insert(typed);
        // Leaving the field.
        QTest::keyClick(edit, Qt::Key_Tab);
        emit edit->editingFinished();
        QCOMPARE(edit->text(), field);
        // CustomButton3 is the proxy button. It follows the same condition as Next: an address
        // must be present.
        QCOMPARE(wizard->button(QWizard::CustomButton3)->isEnabled(), !field.isEmpty());
        QCOMPARE(wizard->button(QWizard::NextButton)->isEnabled(), !field.isEmpty());
    }

    // White space around the address never reaches the check, inner runs reach it as one.
    void addressWhiteSpace()
    {
        ThemeAddress address(QString(), false);
        auto wizard = makeWizard();
        QSignalSpy checks(wizard.get(), &HalvaneWizard::determineAuthType);
        auto *edit = child<QLineEdit>(wizard.get(), "leUrl");
        edit->setText(QStringLiteral("  https://cloud.example/a   b  "));
        QTest::mouseClick(wizard->button(QWizard::NextButton), Qt::LeftButton);
        QCOMPARE(checks.size(), 1);
        QCOMPARE(
            checks.at(0).at(0).toUrl(), QUrl::fromUserInput(QStringLiteral("https://cloud.example/a b")));
        // The check runs: the page waits, Next is off, the indicator turns.
        QCOMPARE(wizard->currentId(), int(WizardCommon::Page_ServerSetup));
        // Nothing in this test answers the check, so the waiting state lasts and can be examined
        // without a race.
        QVERIFY(!wizard->button(QWizard::NextButton)->isEnabled());
        auto *indicator = wizard->setupPage()->findChild<QProgressIndicator *>();
        QVERIFY(indicator && indicator->isVisible() && indicator->isAnimated());
    }

    // "https://" alone has no host: refused on the page, with the connection-method dialog
    // offering no retry over HTTP.
    void schemeAloneRefused()
    {
        ThemeAddress address(QString(), false);
        auto wizard = makeWizard();
        QSignalSpy checks(wizard.get(), &HalvaneWizard::determineAuthType);
        // Starts as true, so the final check passes only if the dialog handler really ran and
        // found the button disabled.
        bool httpRetry = true;
        // Registered before the click on Next: the dialog is already answered when the click
        // returns, as the count read right after it shows.
        DialogDriver driver;
        driver.onDialog(
            [](QDialog *d) { return qobject_cast<HalvaneConnectionMethodDialog *>(d) != nullptr; },
            [&httpRetry](QDialog *d) {
                httpRetry = child<QPushButton>(d, "btnNoTLS")->isEnabled();
                d->reject();
            });
        child<QLineEdit>(wizard.get(), "leUrl")->setText(QStringLiteral("https://"));
        QTest::mouseClick(wizard->button(QWizard::NextButton), Qt::LeftButton);
        // The refusal comes before the signal, so no check is started for an address without a
        // host.
        QCOMPARE(checks.size(), 0);
        QCOMPARE(driver.answered(), 1);
        QVERIFY(!httpRetry);
        auto *error = child<QLabel>(wizard.get(), "errorLabel");
        QVERIFY(error->isVisible());
        QCOMPARE(error->text(), QStringLiteral("Server address does not seem to be valid"));
    }

    // With the brand's forced list of platforms the field stays empty and hidden, the chooser
    // alone enables Next, and the check uses the chosen platform.
    void forcedPlatformChooser()
    {
        // The setting holds a JSON array here instead of a single address. Each entry's "name" is
        // the text in the chooser and its "url" the address to check. The tests for a fixed or a
        // suggested address put a plain address in the same setting.
        ThemeAddress address(
            QStringLiteral("[{\"name\":\"New Platform one.example\",\"url\":\"https://one.example\"},"
                           "{\"name\":\"Legacy Platform legacy.example\",\"url\":\"https://"
                           "legacy.tolvary.org\"}]"),
            true);
        auto wizard = makeWizard();
        auto *edit = child<QLineEdit>(wizard.get(), "leUrl");
        auto *chooser = child<QComboBox>(wizard.get(), "comboBox");
        QVERIFY(!edit->isVisible());
        QVERIFY(chooser->isVisible());
        QCOMPARE(chooser->count(), 2);
        QCOMPARE(chooser->itemText(0), QStringLiteral("New Platform one.example"));
        // Next is on although nothing was typed, because the first entry is already selected.
        QVERIFY(wizard->button(QWizard::NextButton)->isEnabled());

        QSignalSpy checks(wizard.get(), &HalvaneWizard::determineAuthType);
        QTest::mouseClick(wizard->button(QWizard::NextButton), Qt::LeftButton);
        QCOMPARE(checks.size(), 1);
        QCOMPARE(checks.at(0).at(0).toUrl(), QUrl(QStringLiteral("https://one.example")));
        // The chosen address reaches the check without passing through the wizard's address field,
        // which stays empty.
        QVERIFY(wizard->field(QStringLiteral("HVUrl")).toString().isEmpty());

        // Sent directly, without a server's answer. The chooser has to move from entry 0 to entry
        // 1, the legacy platform.
        emit wizard->migrationRequired();
        QCOMPARE(chooser->currentIndex(), 1);
    }

    void proxyButtonWithGivenAddress_data()
    {
        // "builtIn" and "forced" are the brand's settings, "given" is the address handed to the
        // wizard before its page opens, and "enabled" is the expected state of the proxy button.
        QTest::addColumn<QString>("builtIn");
        QTest::addColumn<bool>("forced");
        QTest::addColumn<QString>("given");
        QTest::addColumn<bool>("enabled");

        QTest::newRow("fixed address") << "https://cloud.example" << true << "https://cloud.example" << true;
        // No address is handed over in this row, yet the button is on, since the chooser's
        // selected entry supplies one.
        QTest::newRow("chosen platform")
            << "[{\"name\":\"New Platform one.example\",\"url\":\"https://one.example\"}]" << true << ""
            << true;
        QTest::newRow("suggested address")
            << "https://cloud.example" << false << "https://cloud.example" << true;
        QTest::newRow("nothing given") << "" << false << "" << false;
    }

    // The proxy settings open whenever there is an address to check, also one given before the
    // page opened, which needs the proxy as much as a typed one.
    void proxyButtonWithGivenAddress()
    {
        QFETCH(QString, builtIn);
        QFETCH(bool, forced);
        QFETCH(QString, given);
        QFETCH(bool, enabled);
        ThemeAddress address(builtIn, forced);
        // Built here rather than by makeWizard(), which already enters the page, whereas the
        // address has to be set before restart().
        HalvaneWizard wizard;
        wizard.setAccount(Account::create());
        // As the controller hands it over before the page opens.
        wizard.setHVUrl(given);
        wizard.setStartId(WizardCommon::Page_ServerSetup);
        wizard.restart();
        wizard.show();
        QVERIFY(QTest::qWaitForWindowExposed(&wizard, TestSupport::windowTimeoutMs));
        auto *proxyButton = wizard.button(QWizard::CustomButton3);
        QVERIFY(proxyButton->isVisible());
        QCOMPARE(proxyButton->isEnabled(), enabled);
        // With the button off there is no dialog to open, so the row ends here.
        if (!enabled)
            return;
        // currentDataTag() returns a plain C string. Wrapping the literal in a QByteArray compares
        // the contents instead of two pointers.
        if (QTest::currentDataTag() == QByteArray("chosen platform"))
            Screenshot::save(&wizard, QStringLiteral("wizard-platform-chooser"));
        QTest::mouseClick(proxyButton, Qt::LeftButton);
        auto *dialog = wizard.setupPage()->proxySettingsDialog();
        QVERIFY(dialog);
        QTRY_VERIFY(dialog->isVisible());
        // Closed before the wizard leaves scope, so the test does not end with an open dialog.
        dialog->reject();
    }

    void connectionMethod_data()
    {
        // "button" is the object name of the button to press, or "close" for closing the window.
        // The number in a row's name is the result code the dialog must finish with.
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("button");
        QTest::addColumn<bool>("dialogShown");

        QTest::newRow("http: error line only") << "http://cloud.example"
                                               << "" << false;
        QTest::newRow("https, closed (0)") << "https://cloud.example"
                                           << "close" << true;
        QTest::newRow("https, plain HTTP (1)") << "https://cloud.example"
                                               << "btnNoTLS" << true;
        QTest::newRow("https, client certificate (2)") << "https://cloud.example"
                                                       << "btnClientSideTLS" << true;
        QTest::newRow("https, another address (3)") << "https://cloud.example"
                                                    << "btnBack" << true;
    }

    // An error for an https address first asks how to go on; each answer does what it says.
    void connectionMethod()
    {
        QFETCH(QString, address);
        QFETCH(QString, button);
        QFETCH(bool, dialogShown);

        ThemeAddress brand(QString(), false);
        auto wizard = makeWizard();
        auto *page = wizard->setupPage();
        child<QLineEdit>(wizard.get(), "leUrl")->setText(address);
        // Created after the address is set, so it counts only checks started by the answer to the
        // dialog.
        QSignalSpy checks(wizard.get(), &HalvaneWizard::determineAuthType);

        // The dialog finishes with 0 to 3, so -1 shows that no result arrived.
        int result = -1;
        DialogDriver driver;
        // The handler captures by reference. That works because it runs inside setErrorString(),
        // while the locals are still alive. A failing QVERIFY in it leaves only the handler, but
        // Qt Test still records the failure.
        driver.onDialog(
            [](QDialog *d) { return qobject_cast<HalvaneConnectionMethodDialog *>(d) != nullptr; },
            [&](QDialog *d) {
                QVERIFY(child<QPushButton>(d, "btnNoTLS")->isEnabled());
                QVERIFY(withoutJoiners(child<QLabel>(d, "label")->text())
                            .contains(QStringLiteral("<em>https://cloud.example</em>")));
                if (button == QLatin1String("btnBack"))
                    Screenshot::save(d, QStringLiteral("wizard-connection-method"));
                // Connected before the dialog is answered, since finished() is emitted while it
                // closes and would otherwise be missed.
                QObject::connect(d, &QDialog::finished, [&result](int r) { result = r; });
                if (button == QLatin1String("close"))
                    d->close();
                else
                    QTest::mouseClick(child<QPushButton>(d, button.toLatin1().constData()), Qt::LeftButton);
            });
        // The call is the same for every row. Only the scheme of the address in the field decides
        // whether the dialog appears, and the error line must show the message in either case,
        // also after the dialog was answered.
        page->setErrorString(QStringLiteral("Could not reach the server"), true);

        QCOMPARE(driver.answered(), dialogShown ? 1 : 0);
        auto *error = child<QLabel>(wizard.get(), "errorLabel");
        QVERIFY(error->isVisible());
        QCOMPARE(error->text(), QStringLiteral("Could not reach the server"));
        if (!dialogShown)
            return;
        // value() gives 0 for a key that is not in the map, which is also the code for "close". A
        // new row therefore needs its own entry here.
        const QMap<QString, int> results{
            {"close", 0}, {"btnNoTLS", 1}, {"btnClientSideTLS", 2}, {"btnBack", 3}};
        QCOMPARE(result, results.value(button));
        // The certificate dialog opens for result 2 alone. It stays open after setErrorString()
        // returns, so it can be checked here.
        QCOMPARE(page->certificateDialog()->isVisible(), button == QLatin1String("btnClientSideTLS"));
        if (button == QLatin1String("btnNoTLS")) {
            // A new check starts at once, over plain HTTP.
            QCOMPARE(checks.size(), 1);
            QCOMPARE(checks.at(0).at(0).toUrl().scheme(), QStringLiteral("http"));
            QCOMPARE(child<QLineEdit>(wizard.get(), "leUrl")->text(), QStringLiteral("http://cloud.example"));
        } else {
            QCOMPARE(checks.size(), 0);
        }
        // The client certificate row leaves this dialog open; for the other rows the call changes
        // nothing.
        page->certificateDialog()->hide();
    }

    // The dialog alone: retry disabled on request, markup in the address shown as text.
    void connectionMethodDialog()
    {
        HalvaneConnectionMethodDialog dialog;
        // The address holds both characters that matter in rich text: "&" has to arrive as
        // "&amp;", and "<y>" must not reach the label as a tag.
        dialog.setUrl(QUrl(QStringLiteral("https://cloud.example/a&b?x=<y>")));
        // Passing false is what switches the plain HTTP button off. The two other ways on stay
        // available.
        dialog.setHTTPOnly(false);
        QVERIFY(!child<QPushButton>(&dialog, "btnNoTLS")->isEnabled());
        QVERIFY(child<QPushButton>(&dialog, "btnBack")->isEnabled());
        QVERIFY(child<QPushButton>(&dialog, "btnClientSideTLS")->isEnabled());
        const auto text = child<QLabel>(&dialog, "label")->text();
        QVERIFY2(withoutJoiners(text).contains(QStringLiteral("a&amp;b")), qPrintable(text));
        QVERIFY(!text.contains(QStringLiteral("<y>")));
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Connection failed"));
    }

    // Against a server that requires a client certificate: the failed https check leads to the
    // certificate dialog; a wrong pass phrase is refused there, the right one starts a new
    // check at once, which the server accepts.
    void clientCertificate()
    {
        // One CA serves both directions. It is handed in for the server's leaf and for alice's
        // identity, it is the authority the server demands client certificates from, and it is
        // added to the client's own trust list below. The leaf names the loopback address.
        const auto ca = ServerCertificate::create({}, nullptr, true);
        const auto leaf = ServerCertificate::create({QStringLiteral("127.0.0.1")}, &ca);
        const QByteArray passphrase = "p12-pass";
        const auto identity = makeClientIdentity(ca, passphrase, true);
        QVERIFY(identity);
        QTemporaryDir dir;
        const auto bundlePath = dir.filePath(QStringLiteral("alice.p12"));
        {
            // The inner block closes the file at its end, which writes out the buffered data
            // before the certificate dialog opens it by path.
            QFile bundle(bundlePath);
            QVERIFY(bundle.open(QIODevice::WriteOnly));
            bundle.write(identity->pkcs12);
        }

        FileServer server;
        server.addUser(QStringLiteral("alice"), QStringLiteral("secret"));
        server.setTlsConfiguration(leaf.serverConfiguration(&ca));
        // Requirement, TLS setup and user are all in place before start(), so the first connection
        // already meets the demand for a certificate.
        server.requireClientCertificate({ca.certificate});
        QVERIFY(server.start());
        // The default configuration applies to the whole process. The CA has to be added before
        // the wizard starts its first check, otherwise the server's certificate would be a second
        // reason for the failure, one that a client certificate does not remove.
        const auto savedDefault = QSslConfiguration::defaultConfiguration();
        auto trusting = savedDefault;
        trusting.addCaCertificate(ca.certificate);
        QSslConfiguration::setDefaultConfiguration(trusting);

        // Answers the connection-method dialog with the client certificate button. The check on
        // the count further down expects this to have happened exactly once.
        DialogDriver methods;
        methods.onDialog(
            [](QDialog *d) { return qobject_cast<HalvaneConnectionMethodDialog *>(d) != nullptr; },
            [](QDialog *d) { QTest::mouseClick(child<QPushButton>(d, "btnClientSideTLS"), Qt::LeftButton); });

        // The address comes from the configuration, so this test types nothing and presses no Next
        // before the certificate dialog appears.
        ConfigFile().setOverrideServerUrl(server.url().toString());
        // runWizard() hands nothing back here; the controller it created is fetched through
        // running().
        HalvaneSetupWizard::runWizard(nullptr, nullptr);
        auto *controller = HalvaneSetupWizard::running();
        QVERIFY(controller);
        // Turns null once the controller is deleted. The end of the test uses it to see that the
        // controller goes away after the wizard is rejected.
        QPointer<HalvaneSetupWizard> guard(controller);
        auto *wizard = controller->wizard();
        auto *certificates = wizard->setupPage()->certificateDialog();
        // The dialog comes only after a real connection attempt has failed, so it has to be waited
        // for.
        QTRY_VERIFY_WITH_TIMEOUT(certificates->isVisible(), pageWaitMs);
        QCOMPARE(methods.answered(), 1);

        child<QLineEdit>(certificates, "lineEditCertificatePath")->setText(bundlePath);
        child<QLineEdit>(certificates, "lineEditPWDCertificate")->setText(QStringLiteral("wrong"));
        auto *ok = child<QDialogButtonBox>(certificates, "buttonBox")->button(QDialogButtonBox::Ok);
        QTest::mouseClick(ok, Qt::LeftButton);
        // A refused pass phrase keeps the dialog open with the path still in its field; the second
        // attempt below fills in the pass phrase alone.
        QVERIFY(certificates->isVisible());
        QCOMPARE(child<QLabel>(certificates, "labelErrorCertif")->text(),
            QStringLiteral("Could not load certificate. Maybe wrong password?"));
        // The wizard must not take anything over from a failed attempt.
        QVERIFY(wizard->_clientSslCertificate.isNull());

        // Drops the entries of the earlier attempts, so the first entry read below belongs to the
        // check that follows the right pass phrase.
        server.journal().clear();
        child<QLineEdit>(certificates, "lineEditPWDCertificate")->setText(QString::fromLatin1(passphrase));
        QTest::mouseClick(ok, Qt::LeftButton);
        QVERIFY(!certificates->isVisible());
        QCOMPARE(wizard->_clientSslCertificate, identity->certificate);
        // The wizard keeps the bundle byte for byte as it was in the file, next to the certificate
        // taken from it.
        QCOMPARE(wizard->_clientCertBundle, identity->pkcs12);
        QVERIFY(child<QLineEdit>(certificates, "lineEditCertificatePath")->text().isEmpty());
        // No Next: the new check runs by itself and gets through.
        QTRY_COMPARE_WITH_TIMEOUT(wizard->currentId(), 3, pageWaitMs);
        // first() needs a non-empty list, so this is checked before the entry is read. The entry
        // then shows that the server really received alice's certificate, not only that the page
        // moved on.
        QVERIFY(!server.journal().entries().isEmpty());
        QCOMPARE(server.journal().entries().first().clientCertificate, identity->certificate);

        wizard->reject();
        // Waiting lets the event loop run, so a deletion that is only scheduled by the reject can
        // take place.
        QTRY_VERIFY(guard.isNull());
        // Put back after the controller is gone, so none of its connections changes its trust
        // halfway. The stored address is emptied for the same reason: later tests must start
        // without it.
        QSslConfiguration::setDefaultConfiguration(savedDefault);
        ConfigFile().setOverrideServerUrl(QString());
    }

    // A file that cannot be read only logs; the dialog stays closed.
    void unreadableCertificateFile()
    {
        ThemeAddress brand(QString(), false);
        auto wizard = makeWizard();
        auto *certificates = wizard->setupPage()->certificateDialog();
        certificates->show();
        child<QLineEdit>(certificates, "lineEditCertificatePath")
            ->setText(QStringLiteral("/nonexistent/x.p12"));
        // Has to be announced before the click. Qt Test also fails the test if the message does
        // not come, so this line is the check for the log entry. The quotes around the path are
        // part of the text to match.
        QTest::ignoreMessage(QtWarningMsg, "Failed to open certificate file: \"/nonexistent/x.p12\"");
        QTest::mouseClick(
            child<QDialogButtonBox>(certificates, "buttonBox")->button(QDialogButtonBox::Ok), Qt::LeftButton);
        // Unlike a wrong pass phrase, which keeps the dialog open, an unreadable file closes it.
        QVERIFY(!certificates->isVisible());
    }

    // The proxy dialog's validation, marks and hand-over.
    void proxyDialog()
    {
        WizardProxySettingsDialog dialog(QUrl(QStringLiteral("https://cloud.example")), ProxySettings());
        // One spy for all openings of this dialog. The count runs to 1 after SOCKS5, 2 after the
        // system proxy and 3 after no proxy, and it must stay at 3 after Cancel.
        QSignalSpy accepted(&dialog, &WizardProxySettingsDialog::proxySettingsAccepted);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog, TestSupport::windowTimeoutMs));
        auto *ok = child<QDialogButtonBox>(&dialog, "buttonBox")->button(QDialogButtonBox::Ok);
        auto *manual = child<QRadioButton>(&dialog, "manualProxyRadioButton");
        auto *host = child<QLineEdit>(&dialog, "hostLineEdit");
        auto *user = child<QLineEdit>(&dialog, "userLineEdit");
        auto *password = child<QLineEdit>(&dialog, "passwordLineEdit");
        auto *auth = child<QCheckBox>(&dialog, "authRequiredcheckBox");
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Proxy Settings"));
        QVERIFY(!child<QWidget>(&dialog, "manualSettings")->isVisible());
        QVERIFY(ok->isEnabled());

        // Manual without a host: OK off and the host marked; a host turns it on.
        clickRadio(manual);
        QVERIFY(child<QWidget>(&dialog, "manualSettings")->isVisible());
        QVERIFY(!ok->isEnabled());
        // The mark is exactly this style sheet, and an empty style sheet means unmarked. Both are
        // compared literally, so a change of the border's look has to be made here too.
        QCOMPARE(host->styleSheet(), QStringLiteral("border: 1px solid red"));
        QTest::keyClicks(host, QStringLiteral("proxy.example"));
        QVERIFY(ok->isEnabled());
        QVERIFY(host->styleSheet().isEmpty());

        // Authentication with a user but no password: OK off and the password marked.
        QTest::mouseClick(auth, Qt::LeftButton);
        QVERIFY(child<QWidget>(&dialog, "authWidgets")->isEnabled());
        QTest::keyClicks(user, QStringLiteral("bob"));
        QVERIFY(!ok->isEnabled());
        QCOMPARE(password->styleSheet(), QStringLiteral("border: 1px solid red"));
        // Only the missing value is marked: the user name is filled in, so its field stays plain.
        QVERIFY(user->styleSheet().isEmpty());
        QTest::keyClicks(password, QStringLiteral("pw"));
        QVERIFY(ok->isEnabled());

        // SOCKS5 on port 1080, confirmed.
        auto *type = child<QComboBox>(&dialog, "typeComboBox");
        // Entry 1 of the type list has to arrive as Socks5Proxy in the accepted settings, so the
        // order of the entries matters.
        type->setCurrentIndex(1);
        child<QSpinBox>(&dialog, "portSpinBox")->setValue(1080);
        QTest::mouseClick(ok, Qt::LeftButton);
        QCOMPARE(accepted.size(), 1);
        auto settings = accepted.at(0).at(0).value<ProxySettings>();
        QCOMPARE(settings.type, QNetworkProxy::Socks5Proxy);
        QCOMPARE(settings.host, QStringLiteral("proxy.example"));
        QCOMPARE(settings.port, quint16(1080));
        // The sense is reversed compared with the check box: authentication is switched on, so
        // this value is 0.
        QCOMPARE(settings.authNotRequired, 0);
        QCOMPARE(settings.user, QStringLiteral("bob"));
        QCOMPARE(settings.password, QStringLiteral("pw"));

        // Reopened with what was accepted: the same choice, port and type.
        dialog.setProxySettings(settings);
        dialog.open();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog, TestSupport::windowTimeoutMs));
        QVERIFY(manual->isChecked());
        QCOMPARE(type->currentIndex(), 1);
        QCOMPARE(child<QSpinBox>(&dialog, "portSpinBox")->value(), 1080);

        // "Use system proxy" hands over the default proxy; "No proxy" the typed values unchanged.
        clickRadio(child<QRadioButton>(&dialog, "systemProxyRadioButton"));
        QTest::mouseClick(ok, Qt::LeftButton);
        // last() is the hand-over of the click just made; the earlier one is still in the spy.
        QCOMPARE(accepted.last().at(0).value<ProxySettings>().type, QNetworkProxy::DefaultProxy);
        dialog.open();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog, TestSupport::windowTimeoutMs));
        clickRadio(child<QRadioButton>(&dialog, "noProxyRadioButton"));
        // Makes sure the click landed on the indicator before OK is pressed. Without it a missed
        // click would show up only as a wrong type later.
        QVERIFY(child<QRadioButton>(&dialog, "noProxyRadioButton")->isChecked());
        QVERIFY(ok->isEnabled());
        QTest::mouseClick(ok, Qt::LeftButton);
        settings = accepted.last().at(0).value<ProxySettings>();
        // Only the type changes. Host and user from the SOCKS5 round are still handed over, so a
        // receiver has to go by the type and not by a filled host.
        QCOMPARE(settings.type, QNetworkProxy::NoProxy);
        QCOMPARE(settings.host, QStringLiteral("proxy.example"));
        QCOMPARE(settings.user, QStringLiteral("bob"));
        QCOMPARE(accepted.size(), 3);

        // Cancel hands over nothing.
        dialog.open();
        QTest::mouseClick(
            child<QDialogButtonBox>(&dialog, "buttonBox")->button(QDialogButtonBox::Cancel), Qt::LeftButton);
        QCOMPARE(accepted.size(), 3);
    }

    void proxyLocalhostNote_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("note");

        QTest::newRow("localhost") << "http://localhost:8080" << true;
        // Not only the usual loopback address counts as this machine but also another one from the
        // same range. The next row does the same for IPv6, which needs brackets in a URL.
        QTest::newRow("127.0.0.2") << "http://127.0.0.2" << true;
        QTest::newRow("::1") << "http://[::1]:8080" << true;
        QTest::newRow("other host") << "https://cloud.example" << false;
    }

    // The note that proxies do not apply on this machine shows only with the manual choice.
    void proxyLocalhostNote()
    {
        QFETCH(QString, address);
        QFETCH(bool, note);
        // Built for another host and then given the row's address, so the note has to follow
        // setServerUrl() and not the address from the constructor.
        WizardProxySettingsDialog dialog(QUrl(QStringLiteral("https://elsewhere.example")), ProxySettings());
        dialog.setServerUrl(QUrl(address));
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog, TestSupport::windowTimeoutMs));
        auto *label = child<QLabel>(&dialog, "labelLocalhost");
        // With the default choice the note is hidden even for localhost. It appears with the
        // manual choice and goes away again with the system proxy.
        QVERIFY(!label->isVisible());
        clickRadio(child<QRadioButton>(&dialog, "manualProxyRadioButton"));
        QCOMPARE(label->isVisible(), note);
        clickRadio(child<QRadioButton>(&dialog, "systemProxyRadioButton"));
        QVERIFY(!label->isVisible());
    }

    // The spokes' measures at the two sizes the pages use.
    void indicatorGeometry()
    {
        // The length is the distance between the two radii: 10 - 4 = 6 at size 20, and 32 - 12 =
        // 20 at size 64. All values are whole pixels.
        const auto small = QProgressIndicator::spokeGeometry(20);
        QCOMPARE(small.outerRadius, 10);
        QCOMPARE(small.innerRadius, 4);
        QCOMPARE(small.length, 6);
        QCOMPARE(small.width, 2);
        QCOMPARE(small.cornerRadius, 1);
        const auto large = QProgressIndicator::spokeGeometry(64);
        QCOMPARE(large.outerRadius, 32);
        QCOMPARE(large.innerRadius, 12);
        QCOMPARE(large.length, 20);
        QCOMPARE(large.width, 5);
        QCOMPARE(large.cornerRadius, 2);

        // Stopped and not displayed when stopped: nothing painted; animating: the leading spoke
        // points up from the centre.
        QProgressIndicator indicator;
        // The same size as the second case above, which fixes where the spokes lie. The upper one
        // runs from 32 to 12 pixels off the centre, that is from y = 0 to y = 20, so a pixel at y
        // = 4 is well inside it.
        indicator.resize(64, 64);
        QImage image(64, 64, QImage::Format_ARGB32);
        image.fill(Qt::transparent);
        // DrawChildren alone leaves out the window background. With the default flags the
        // background would be painted and the image would not stay transparent.
        indicator.render(&image, {}, {}, QWidget::DrawChildren);
        QCOMPARE(image.pixelColor(32, 4).alpha(), 0);
        // A long delay keeps the leading spoke at the top until the image is taken.
        indicator.setAnimationDelay(1000);
        indicator.startAnimation();
        QVERIFY(indicator.isAnimated());
        image.fill(Qt::transparent);
        indicator.render(&image, {}, {}, QWidget::DrawChildren);
        QVERIFY(image.pixelColor(31, 4).alpha() > 200);
        // The pixel at y = 60 lies in the opposite spoke, which must be fainter than the leading
        // one. That difference is what makes the turning visible.
        QCOMPARE(image.pixelColor(31, 60).alpha() < image.pixelColor(31, 4).alpha(), true);
        indicator.stopAnimation();
        QVERIFY(!indicator.isAnimated());
        // The hint stays at 20 by 20 although the widget was resized to 64, and the height follows
        // the width, so layouts keep it square.
        QCOMPARE(indicator.sizeHint(), QSize(20, 20));
        QCOMPARE(indicator.heightForWidth(33), 33);
    }

    // The error line keeps its place while hidden, so showing it moves nothing below it.
    void errorLabelKeepsItsSpace()
    {
        QWidget window;
        auto *layout = new QVBoxLayout(&window);
        auto *error = new QLabel(QStringLiteral("Error"), &window);
        auto *below = new QLabel(QStringLiteral("Below"), &window);
        layout->addWidget(error);
        layout->addWidget(below);
        // The stretch takes up the spare height, so the labels keep to their own size and a moved
        // label would show in the geometry.
        layout->addStretch(1);
        // Called before the window is shown: it hides the label, turns on word wrap and sets the
        // colour, all of which is checked below.
        WizardCommon::initErrorLabel(error);
        window.resize(300, 200);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window, TestSupport::windowTimeoutMs));
        QVERIFY(!error->isVisible());
        QVERIFY(error->wordWrap());
        const auto before = below->geometry();
        error->show();
        // Layout changes are carried out by posted events. Without processing them here the
        // geometry would be compared before a shift could happen.
        QCoreApplication::processEvents();
        QCOMPARE(below->geometry(), before);
        QVERIFY(error->styleSheet().contains(QStringLiteral("color: #b94a48;")));
        QCOMPARE(WizardCommon::titleTemplate().arg(QStringLiteral("T")),
            QStringLiteral("<font color=\"%1\" size=\"5\">T</font>")
                .arg(Theme::instance()->wizardHeaderTitleColor().name().toLower()));
    }

    // The welcome page is built with its slides in order, moved by its arrows; the slide show
    // turns on its interval, and a click stops it while a drag does not.
    void slideShow()
    {
        ThemeAddress brand(QString(), false);
        auto wizard = makeWizard();
        auto *welcome = wizard->welcomePage();
        // Called by hand because the wizard started on the address page, so QWizard has not
        // initialised the welcome page itself.
        welcome->initializePage();
        auto *show = welcome->slideShow();
        QCOMPARE(show->captions(),
            QStringList({QStringLiteral("Keep your data secure and under your control"),
                QStringLiteral("Secure collaboration & file exchange"),
                QStringLiteral("Easy-to-use web mail, calendaring & contacts"),
                QStringLiteral("Screensharing, online meetings & web conferences")}));
        QCOMPARE(welcome->nextId(), 1);

        SlideShow slides;
        for (int i = 0; i < 3; ++i)
            slides.addSlide(QPixmap(), QStringLiteral("slide %1").arg(i));
        slides.resize(400, 200);
        slides.show();
        QVERIFY(QTest::qWaitForWindowExposed(&slides, TestSupport::windowTimeoutMs));
        QSignalSpy changed(&slides, &SlideShow::currentSlideChanged);
        QSignalSpy clicked(&slides, &SlideShow::clicked);
        QSignalSpy intervalChanged(&slides, &SlideShow::intervalChanged);

        // Slide 0 is current already, so setting it again must not be reported as a change.
        slides.setCurrentSlide(0);
        QCOMPARE(changed.size(), 0);
        // Both ends wrap: back from slide 0 leads to slide 2, the last of three, and forward from
        // there to slide 0 again. That makes the two changes counted below.
        slides.prevSlide();
        QCOMPARE(slides.currentSlide(), 2);
        QVERIFY(slides.isReverse());
        slides.nextSlide();
        QCOMPARE(slides.currentSlide(), 0);
        QVERIFY(!slides.isReverse());
        QCOMPARE(changed.size(), 2);

        // A release during a transition is no click.
        QVERIFY(slides.isTransitionRunning());
        QTest::mouseClick(&slides, Qt::LeftButton, {}, QPoint(50, 50));
        QCOMPARE(clicked.size(), 0);
        // The transition has to end first, or the clicks that follow would be ignored like the one
        // above.
        QTRY_VERIFY_WITH_TIMEOUT(!slides.isTransitionRunning(), 3000);

        // The platform decides how far the mouse must move for a drag. With a distance of 10, for
        // example, the release at x = 65 is a drag, while the later one at x = 51 is still a
        // click.
        const int drag = QGuiApplication::styleHints()->startDragDistance();
        QTest::mousePress(&slides, Qt::LeftButton, {}, QPoint(50, 50));
        QTest::mouseRelease(&slides, Qt::LeftButton, {}, QPoint(50 + drag + 5, 50));
        QCOMPARE(clicked.size(), 0);
        QTest::mousePress(&slides, Qt::LeftButton, {}, QPoint(50, 50));
        QTest::mouseRelease(&slides, Qt::LeftButton, {}, QPoint(51, 50));
        QCOMPARE(clicked.size(), 1);

        QCOMPARE(slides.interval(), 3500);
        // Zero and negative values start the show but keep the current interval of 3500.
        slides.startShow(0);
        QCOMPARE(slides.interval(), 3500);
        slides.startShow(-5);
        QCOMPARE(slides.interval(), 3500);
        slides.startShow(200);
        QCOMPARE(slides.interval(), 200);
        QVERIFY(slides.isActive());
        // The value is already 200, so no change is reported. The count of 0 covers startShow(200)
        // as well, which changed the interval from 3500 without sending the signal.
        slides.setInterval(200);
        QCOMPARE(intervalChanged.size(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(slides.currentSlide(), 1, 2000);
        slides.stopShow();
        QVERIFY(!slides.isActive());
    }

    // Each welcome slide shows its picture, drawn in colour, not an empty square.
    void welcomeSlidesArePictures()
    {
        ThemeAddress brand(QString(), false);
        // Built here because this test needs the welcome page as its first page, while
        // makeWizard() opens the address page.
        auto wizard = std::make_unique<HalvaneWizard>();
        wizard->setAccount(Account::create());
        wizard->setStartId(WizardCommon::Page_Welcome);
        wizard->restart();
        wizard->show();
        QVERIFY(QTest::qWaitForWindowExposed(wizard.get(), TestSupport::windowTimeoutMs));
        auto *show = wizard->welcomePage()->slideShow();
        QVERIFY(show->isVisible());
        // Otherwise the timer could turn to another slide between choosing one and grabbing it.
        show->stopShow();
        for (int i = 0; i < show->captions().size(); ++i) {
            show->setCurrentSlide(i);
            // During a transition the grabbed image could hold parts of two slides, and the colour
            // of one would hide that the other is empty.
            QTRY_VERIFY_WITH_TIMEOUT(!show->isTransitionRunning(), 3000);
            const QImage picture = show->grab().toImage();
            // The captions are grey on grey: only the picture brings colour.
            int coloured = 0;
            // Saturation runs from 0 for grey to 255 for pure colour, so a pixel counts only when
            // it is clearly coloured. More than 2000 such pixels are needed, about a square of 45
            // by 45. The caption in the failure message tells which slide is empty.
            for (int y = 0; y < picture.height(); ++y) {
                for (int x = 0; x < picture.width(); ++x)
                    coloured += picture.pixelColor(x, y).hsvSaturation() > 80 ? 1 : 0;
            }
            QVERIFY2(coloured > 2000, qPrintable(show->captions().at(i)));
            if (i == 0)
                Screenshot::save(wizard.get(), QStringLiteral("wizard-welcome-slide"));
        }
    }

    // "Log in" leads to the address page; "Sign up with provider" to the embedded login page in
    // registration mode, which a new address clears.
    void welcomeButtons()
    {
        ThemeAddress brand(QString(), false);
        auto wizard = makeWizard();
        wizard->setStartId(WizardCommon::Page_Welcome);
        wizard->restart();
        QCOMPARE(wizard->currentId(), int(WizardCommon::Page_Welcome));
        // This page is left through its own buttons, so the wizard's Next is hidden.
        QVERIFY(!wizard->button(QWizard::NextButton)->isVisible());
        QTest::mouseClick(child<QPushButton>(wizard->welcomePage(), "loginButton"), Qt::LeftButton);
        QCOMPARE(wizard->currentId(), int(WizardCommon::Page_ServerSetup));

        // The start page set above still applies, so this leads back to the welcome page.
        wizard->restart();
        auto *signUp = child<QPushButton>(wizard->welcomePage(), "createAccountButton");
#ifndef TOLVARY_EMBEDDED_LOGIN
        // Without the embedded page there is nowhere to sign up: no button leads there.
        QVERIFY(signUp->isHidden());
        // Ends the test in a build without the embedded page. The lines below are still compiled
        // there, so the names they use have to exist in both builds.
        return;
#endif
        QVERIFY(!signUp->isHidden());
        QTest::mouseClick(signUp, Qt::LeftButton);
        QCOMPARE(wizard->currentId(), int(WizardCommon::Page_WebView));
        QVERIFY(wizard->registration());
        // The cast brings the credentials page to the type page() returns, so that the two
        // pointers can be compared. In registration mode the credentials page has to be the
        // embedded login page.
        QCOMPARE(
            static_cast<QWizardPage *>(wizard->credentialsPage()), wizard->page(WizardCommon::Page_WebView));
        wizard->setHVUrl(QStringLiteral("https://cloud.example"));
        QVERIFY(!wizard->registration());
    }

    // "Host your own server" opens the documentation through the browser handler.
    void hostYourOwnServerLink()
    {
        ThemeAddress brand(QString(), false);
        auto wizard = makeWizard();
        // Has to exist before the click, so that the address ends up in its list.
        UrlCapture urls;
        auto *link = child<LinkLabel>(wizard->welcomePage(), "hostYourOwnServerLabel");
        QSignalSpy clicked(link, &LinkLabel::clicked);
        // The wizard is on the address page at this point; the event goes straight to the label,
        // so the welcome page need not be the current one.
        QTest::mouseClick(link, Qt::LeftButton);
        QCOMPARE(clicked.size(), 1);
        QCOMPARE(urls.urls().size(), 1);
        // Only path and fragment are compared, so the test does not depend on the host of the
        // documentation.
        QCOMPARE(urls.urls().first().path(), QStringLiteral("/server/latest/admin_manual/installation/"));
        QCOMPARE(urls.urls().first().fragment(), QStringLiteral("installation"));
    }

    void legacySelection_data()
    {
        QTest::addColumn<QStringList>("ids");
        QTest::addColumn<QStringList>("uncheck");
        QTest::addColumn<bool>("accept");
        QTest::addColumn<QStringList>("selected");

        // The ids are sorted as text, not as numbers, which is why "10" comes before "2". The
        // accounts go in unsorted to make the sorting visible.
        QTest::newRow("all, sorted by id")
            << QStringList{"2", "10", "1", "0"} << QStringList{} << true << QStringList{"0", "1", "10", "2"};
        QTest::newRow("one unchecked")
            << QStringList{"2", "10", "1", "0"} << QStringList{"10"} << true << QStringList{"0", "1", "2"};
        // Accepting with nothing checked is allowed and gives an empty list, which differs from
        // Cancel in the dialog's result.
        QTest::newRow("none") << QStringList{"1", "0"} << QStringList{"0", "1"} << true << QStringList{};
        // Two accounts with the same id still get a check box each, but the id is returned once.
        QTest::newRow("duplicate ids") << QStringList{"3", "3"} << QStringList{} << true << QStringList{"3"};
        QTest::newRow("cancel") << QStringList{"1", "0"} << QStringList{} << false << QStringList{};
    }

    // The accounts of a legacy configuration, chosen by check boxes.
    void legacySelection()
    {
        QFETCH(QStringList, ids);
        QFETCH(QStringList, uncheck);
        QFETCH(bool, accept);
        QFETCH(QStringList, selected);

        QList<LegacyAccountSelectionDialog::AccountItem> items;
        for (const auto &id : ids)
            items.append({id, QStringLiteral("Account %1 - https://host%1.example").arg(id)});
        LegacyAccountSelectionDialog dialog(items);
        int result = -1;
        DialogDriver driver;
        driver.onDialog([](QDialog *d) { return qobject_cast<LegacyAccountSelectionDialog *>(d) != nullptr; },
            [&](QDialog *d) {
                // Counts every check box in the dialog, so an additional one that is not an
                // account would break this test.
                const auto boxes = d->findChildren<QCheckBox *>();
                QCOMPARE(boxes.size(), ids.size());
                for (auto *box : boxes) {
                    QVERIFY(box->isChecked());
                    for (const auto &id : uncheck) {
                        // The blank after the number ends the id; without it "Account 1" would
                        // also match the box of account 10.
                        if (box->text().startsWith(QStringLiteral("Account %1 ").arg(id)))
                            QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(8, box->height() / 2));
                    }
                }
                auto *buttons = child<QDialogButtonBox>(d, "buttonBox");
                QTest::mouseClick(buttons->button(accept ? QDialogButtonBox::Ok : QDialogButtonBox::Cancel),
                    Qt::LeftButton);
            });
        // Blocks until the dialog is closed, so the driver has to be registered beforehand and
        // answers from within this call.
        result = dialog.exec();
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Legacy import"));
        QCOMPARE(result, accept ? int(QDialog::Accepted) : int(QDialog::Rejected));
        if (accept)
            QCOMPARE(dialog.selectedAccountIds(), selected);
    }

    // A refused experimental question still answers: the callback hears false.
    void experimentalQuestionAnswered()
    {
        QWidget receiver;
        receiver.show();
        QList<bool> answers;
        DialogDriver driver;
        driver.onDialog([](QDialog *d) { return qobject_cast<QMessageBox *>(d) != nullptr; },
            [](QDialog *d) {
                // The button is found by its label, so the test depends on that wording. The cast
                // is valid because the first function lets only message boxes through.
                for (auto *b : static_cast<QMessageBox *>(d)->buttons()) {
                    if (b->text() == QLatin1String("Stay safe"))
                        QTest::mouseClick(b, Qt::LeftButton);
                }
            });
        HalvaneWizard::askExperimentalVirtualFilesFeature(
            &receiver, [&answers](bool enable) { answers << enable; });
        // Waits for the callback, and the size of 1 also means it was called just once. The list
        // is captured by reference and has to outlive the question.
        QTRY_COMPARE(answers.size(), 1);
        QCOMPARE(answers.first(), false);
    }
};

// The test class is declared in a .cpp file with Q_OBJECT, so its moc output has to be included
// here, after the class definition.
TOLVARY_WINDOW_TEST_MAIN(TestWizardPages)
#include "testwizardpages.moc"
