// An account's network settings page against the account registry and the real Secret Service:
// what it shows for stored settings, what each control saves, the empty-host rule, the localhost
// note, the transfer limits, the proxy password kept out of the configuration file and in the
// keychain, and the account's next connection made through the proxy given here.
#include "accountmanager.h"
#include "accountstate.h"
#include "folderregistryfixture.h"
#include "folderscenario.h"
#include "forwardingproxy.h"
#include "keychainentries.h"
#include "logcapture.h"
#include "networksettings.h"
#include "screenshot.h"
#include "webflowcredentials.h"
#include "windowtest.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkProxy>
#include <QRadioButton>
#include <QSpinBox>
#include <QTest>

#include <algorithm>

using namespace HVC;
using namespace TestSupport;

using LimitSetting = Account::AccountNetworkTransferLimitSetting;

namespace {

// The search is recursive and needs both the object name and a type the widget can be cast to,
// which is why plain containers such as "manualSettings" are asked for as QWidget. It gives null
// when nothing matches, and the callers use the result directly, so renaming a widget in the page
// means renaming it here too.
template <typename T>
T *child(QWidget *parent, const char *name)
{
    return parent->findChild<T *>(QLatin1String(name));
}

// The click lands 8 pixels from the left edge at half height, on the indicator. A check box or
// radio button reacts only over its indicator and label, so the default click in the centre could
// miss one that the layout has stretched wide.
void clickBox(QAbstractButton *box)
{
    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(8, box->height() / 2));
}

// Types into the field and leaves it, as a person does.
void typeAndLeave(QLineEdit *edit, const QString &text)
{
    // Selecting everything first makes the typed text replace the old text instead of being added
    // to it.
    edit->setFocus();
    edit->selectAll();
    // keyClicks() with an empty string sends no key at all and would leave the old text in place,
    // so the selection is deleted instead.
    if (text.isEmpty())
        QTest::keyClick(edit, Qt::Key_Delete);
    else
        QTest::keyClicks(edit, text);
    // Return makes a line edit emit editingFinished() although the focus stays where it is.
    QTest::keyClick(edit, Qt::Key_Return);
}

} // namespace

// The registry fixture is made once and shared by all tests; each test adds its own accounts,
// opens a page on one of them, works the widgets and then reads the result back from the account
// object, the settings file or the keychain. cleanup() resets the fixture after each test and
// after each data row.
class TestNetworkSettings : public QObject
{
    Q_OBJECT

    std::unique_ptr<FolderRegistryFixture> _registry;

    // An account of the registry on a server nothing answers for, so that no check gets far.
    AccountState *addAccount(const QString &url = QStringLiteral("http://127.0.0.1:9/"))
    {
        auto account = AccountManager::createAccount();
        account->setUrl(QUrl(url));
        account->setDavUser(QStringLiteral("ann"));
        account->setCredentials(new WebFlowCredentials(QStringLiteral("ann"), QStringLiteral("pw")));
        return AccountManager::instance()->addAccount(account);
    }

    // The page has to be on screen because isVisible() of a child is true only when its parents
    // are shown too. A window that isn't exposed in time only gives a warning, and the test then
    // goes on to its own checks. The caller owns the page, and widgets found with child() live no
    // longer than it does.
    std::unique_ptr<NetworkSettings> shownPage(const AccountPtr &account)
    {
        auto page = std::make_unique<NetworkSettings>(account);
        page->show();
        if (!QTest::qWaitForWindowExposed(page.get(), TestSupport::windowTimeoutMs))
            qWarning() << "page not exposed";
        return page;
    }

private slots:
    void initTestCase()
    {
        _registry = std::make_unique<FolderRegistryFixture>();
        QVERIFY(_registry->isValid());
    }

    // Runs after each data row as well. The "remote" row of localhostNote() depends on it, since a
    // localhost account left from an earlier row would make the note show.
    void cleanup() { _registry->reset(); }

    // "port" is what the account stores and "shownPort" what the spin box shows. They differ only
    // in the last row, where a stored 0 comes up as 8080.
    void showsStoredProxy_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<int>("port");
        QTest::addColumn<QString>("checked");
        QTest::addColumn<QString>("comboText");
        QTest::addColumn<int>("shownPort");
        QTest::newRow("no proxy") << int(QNetworkProxy::NoProxy) << 3128 << "noProxyRadioButton" << QString()
                                  << 3128;
        QTest::newRow("system proxy")
            << int(QNetworkProxy::DefaultProxy) << 3128 << "systemProxyRadioButton" << QString() << 3128;
        QTest::newRow("http") << int(QNetworkProxy::HttpProxy) << 3128 << "manualProxyRadioButton"
                              << "HTTP(S) proxy" << 3128;
        QTest::newRow("socks5, port 0") << int(QNetworkProxy::Socks5Proxy) << 0 << "manualProxyRadioButton"
                                        << "SOCKS5 proxy" << 8080;
    }
    void showsStoredProxy()
    {
        QFETCH(int, type);
        QFETCH(int, port);
        QFETCH(QString, checked);
        QFETCH(QString, comboText);
        QFETCH(int, shownPort);
        auto *state = addAccount();
        const auto account = state->account();
        account->setProxySettings(static_cast<QNetworkProxy::ProxyType>(type),
            QStringLiteral("proxy.example"), port, false, QString(), QString());
        auto page = shownPage(account);
        QVERIFY(page->findChild<QRadioButton *>(checked)->isChecked());
        // The type box is compared for a manual proxy only; the other rows leave comboText empty.
        const bool manual = checked == QLatin1String("manualProxyRadioButton");
        QCOMPARE(child<QWidget>(page.get(), "manualSettings")->isVisible(), manual);
        if (manual)
            QCOMPARE(child<QComboBox>(page.get(), "typeComboBox")->currentText(), comboText);
        QCOMPARE(child<QSpinBox>(page.get(), "portSpinBox")->value(), shownPort);
        // Showing the page writes nothing back.
        QCOMPARE(int(account->proxyType()), type);
    }

    // A hand-given proxy without a host is saved as none; with a host, it is saved with its type
    // and port.
    void manualProxyNeedsAHost()
    {
        auto *state = addAccount();
        const auto account = state->account();
        auto page = shownPage(account);
        clickBox(child<QRadioButton>(page.get(), "manualProxyRadioButton"));
        QVERIFY(child<QWidget>(page.get(), "manualSettings")->isVisible());
        auto *host = child<QLineEdit>(page.get(), "hostLineEdit");
        QCOMPARE(host->styleSheet(), QStringLiteral("border: 1px solid red"));
        // The button already stands on manual, yet the account still has no proxy, because the
        // host is empty.
        QCOMPARE(account->proxyType(), QNetworkProxy::NoProxy);

        // The port is set while the host is still missing, so the checks below also show that it
        // isn't lost: 3129 is saved once the host is there.
        child<QSpinBox>(page.get(), "portSpinBox")->setValue(3129);
        typeAndLeave(host, QStringLiteral("proxy.example"));
        QCOMPARE(host->styleSheet(), QString());
        // The type box was never touched, so HTTP is what a manual proxy starts with.
        QCOMPARE(account->proxyType(), QNetworkProxy::HttpProxy);
        QCOMPARE(account->proxyHostName(), QStringLiteral("proxy.example"));
        QCOMPARE(account->proxyPort(), 3129);
        const auto settings = _registry->config().userSettings();
        const auto keys = settings->allKeys();
        // The full key has a prefix that this test doesn't spell out, so it is found by a part of
        // its name. Requiring exactly one match also makes the first() below valid.
        QVERIFY2(keys.filter(QStringLiteral("networkProxyHostName")).size() == 1, qPrintable(keys.join(' ')));
        QCOMPARE(settings->value(keys.filter(QStringLiteral("networkProxyHostName")).first()).toString(),
            QStringLiteral("proxy.example"));

        // Emptied again, and shown again by the program: it turns itself to "No proxy".
        typeAndLeave(host, QString());
        QCOMPARE(account->proxyType(), QNetworkProxy::NoProxy);
        page->hide();
        page->show();
        QVERIFY(child<QRadioButton>(page.get(), "noProxyRadioButton")->isChecked());
    }

    // A login typed in front of the proxy host leaves the host: the user and the password go to
    // their fields (the password to the keychain) when those are empty, and are dropped when
    // they hold a login already; the configuration file never holds the typed password.
    void loginTypedIntoTheHost_data()
    {
        // "storedUser" is in the user field before typing, "user" and "password" are what the
        // account must hold afterwards. In the last row bob's login is typed over carol's: carol
        // stays and the password stays empty, so bob's password is never paired with her name.
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("storedUser");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::newRow("user and password") << "bob:Px-pw7@proxy.example" << QString() << "bob"
                                           << "Px-pw7";
        QTest::newRow("fullwidth @") << QStringLiteral("bob:Px-pw7\uFF20proxy.example") << QString() << "bob"
                                     << "Px-pw7";
        QTest::newRow("a login in the fields already") << "bob:Px-pw7@proxy.example"
                                                       << "carol"
                                                       << "carol" << QString();
    }
    void loginTypedIntoTheHost()
    {
        QFETCH(QString, typed);
        QFETCH(QString, storedUser);
        QFETCH(QString, user);
        QFETCH(QString, password);
        auto *state = addAccount();
        const auto account = state->account();
        // Authentication starts off when no user is stored, so in the first two rows the typed
        // login itself must switch it on for the proxyNeedsAuth() check to hold.
        account->setProxySettings(QNetworkProxy::HttpProxy, QStringLiteral("old.example"), 3128,
            !storedUser.isEmpty(), storedUser, QString());
        auto page = shownPage(account);
        auto *host = child<QLineEdit>(page.get(), "hostLineEdit");
        // Pasted, as the look-alikes cannot be typed here.
        host->setFocus();
        host->setText(typed);
        QTest::keyClick(host, Qt::Key_Return);
        QCOMPARE(host->text(), QStringLiteral("proxy.example"));
        QCOMPARE(account->proxyHostName(), QStringLiteral("proxy.example"));
        QCOMPARE(account->proxyUser(), user);
        QCOMPARE(account->proxyPassword(), password);
        QVERIFY(account->proxyNeedsAuth());
        QCOMPARE(child<QLineEdit>(page.get(), "userLineEdit")->text(), user);
        QVERIFY(child<QWidget>(page.get(), "authWidgets")->isEnabled());
        // The raw bytes are searched, so the password would be found under any key. The check for
        // the new host shows that the file was really written; without it, a missing password
        // would prove nothing.
        const QByteArray config = _registry->config().rawConfigFile();
        QVERIFY2(!config.contains("Px-pw7"), config.constData());
        QVERIFY(config.contains("proxy.example"));
    }

    // Authentication off disables the fields and keeps their text, which is still saved.
    void authenticationOffKeepsTheText()
    {
        auto *state = addAccount();
        const auto account = state->account();
        account->setProxySettings(QNetworkProxy::HttpProxy, QStringLiteral("proxy.example"), 3128, true,
            QStringLiteral("bob"), QString());
        auto page = shownPage(account);
        auto *auth = child<QCheckBox>(page.get(), "authRequiredcheckBox");
        QVERIFY(auth->isChecked());
        QVERIFY(child<QWidget>(page.get(), "authWidgets")->isEnabled());
        clickBox(auth);
        QVERIFY(!child<QWidget>(page.get(), "authWidgets")->isEnabled());
        QCOMPARE(child<QLineEdit>(page.get(), "userLineEdit")->text(), QStringLiteral("bob"));
        QVERIFY(!account->proxyNeedsAuth());
        QCOMPARE(account->proxyUser(), QStringLiteral("bob"));
    }

    // The note shows while a hand-given proxy is chosen and any account is on this machine.
    void localhostNote_data()
    {
        // The rows differ only in the second account, whose page is never opened.
        QTest::addColumn<QString>("otherAccount");
        QTest::addColumn<bool>("noteShown");
        QTest::newRow("localhost") << "http://localhost:9/" << true;
        QTest::newRow("127.0.0.1") << "http://127.0.0.1:9/" << true;
        QTest::newRow("127.1.2.3") << "http://127.1.2.3:9/" << true;
        QTest::newRow("::1") << "http://[::1]:9/" << true;
        QTest::newRow("remote") << "http://192.0.2.1:9/" << false;
    }
    void localhostNote()
    {
        QFETCH(QString, otherAccount);
        QFETCH(bool, noteShown);
        // The page belongs to an account on a remote address, so the note can only come from the
        // other account in the registry.
        auto *state = addAccount(QStringLiteral("http://192.0.2.7:9/"));
        QVERIFY(addAccount(otherAccount));
        auto page = shownPage(state->account());
        auto *note = child<QLabel>(page.get(), "labelLocalhost");
        QVERIFY(!note->isVisible());
        // No host is given, so the account itself still has no proxy; the note follows the chosen
        // button, not the saved type.
        clickBox(child<QRadioButton>(page.get(), "manualProxyRadioButton"));
        QCOMPARE(note->isVisible(), noteShown);
        clickBox(child<QRadioButton>(page.get(), "systemProxyRadioButton"));
        QVERIFY(!note->isVisible());
        QCOMPARE(state->account()->proxyType(), QNetworkProxy::DefaultProxy);
    }

    void transferLimits()
    {
        auto *state = addAccount();
        const auto account = state->account();
        auto page = shownPage(account);
        auto *download = child<QSpinBox>(page.get(), "downloadSpinBox");
        auto *upload = child<QSpinBox>(page.get(), "uploadSpinBox");
        QVERIFY(!download->isVisible());
        QVERIFY(!child<QLabel>(page.get(), "downloadSpinBoxLabel")->isVisible());

        clickBox(child<QRadioButton>(page.get(), "downloadLimitRadioButton"));
        QVERIFY(download->isVisible());
        // Zero is a valid download limit and is kept, while the upload box below has a minimum of
        // 1 and turns 0 into 1.
        download->setValue(0);
        QCOMPARE(download->value(), 0);
        QCOMPARE(account->downloadLimitSetting(), LimitSetting::ManualLimit);
        QCOMPARE(account->downloadLimit(), 0u);
        upload->setValue(0);
        QCOMPARE(upload->value(), 1);
        // The upload limit button was never clicked, so this sets a box whose limit is not in
        // force.
        upload->setValue(250);
        // "No limit" still saves the number.
        QCOMPARE(account->uploadLimitSetting(), LimitSetting::NoLimit);
        QCOMPARE(account->uploadLimit(), 250u);
        Screenshot::save(page.get(), QStringLiteral("settings-network"));
    }

    // Two stored settings that the page shows as "no limit", each tried for download and upload
    // together.
    void legacyLimitsShowAsNoLimit_data()
    {
        QTest::addColumn<int>("setting");
        QTest::newRow("auto") << int(LimitSetting::AutoLimit);
        QTest::newRow("legacy global") << int(LimitSetting::LegacyGlobalLimit);
    }
    void legacyLimitsShowAsNoLimit()
    {
        QFETCH(int, setting);
        auto *state = addAccount();
        const auto account = state->account();
        account->setDownloadLimitSetting(static_cast<LimitSetting>(setting));
        account->setUploadLimitSetting(static_cast<LimitSetting>(setting));
        auto page = shownPage(account);
        QVERIFY(child<QRadioButton>(page.get(), "noDownloadLimitRadioButton")->isChecked());
        QVERIFY(child<QRadioButton>(page.get(), "noUploadLimitRadioButton")->isChecked());
    }

    // The password goes to the keychain, never the configuration file; emptied, its entry goes.
    void proxyPasswordInTheKeychain()
    {
        auto *state = addAccount();
        const auto account = state->account();
        account->setProxySettings(QNetworkProxy::HttpProxy, QStringLiteral("proxy.example"), 3128, true,
            QStringLiteral("bob"), QString());
        auto page = shownPage(account);
        auto *password = child<QLineEdit>(page.get(), "passwordLineEdit");
        // Starts before anything is typed, so that the message about saving can't be missed.
        LogCapture log;
        typeAndLeave(password, QStringLiteral("proxy-secret"));
        QCOMPARE(account->proxyPassword(), QStringLiteral("proxy-secret"));
        // The registry writes in the background.
        QTRY_VERIFY_WITH_TIMEOUT(log.count(QStringLiteral("Saved proxy password to keychain")) >= 1, 30000);
        QVERIFY(!_registry->config().rawConfigFile().contains("proxy-secret"));

        // Read back past the client, under the documented key.
        const QString key = account->userIdAtHostWithPort() + QStringLiteral("_proxy_password");
        QCOMPARE(readKeychainEntry(key), std::optional<QByteArray>("proxy-secret"));

        // Counted before the field is emptied, so that only a deletion logged after this point
        // ends the wait.
        const auto deletions = log.count(QStringLiteral("Deleted proxy password from keychain"));
        typeAndLeave(password, QString());
        QTRY_VERIFY_WITH_TIMEOUT(
            log.count(QStringLiteral("Deleted proxy password from keychain")) > deletions, 30000);
        // A missing entry reads as nullopt, which differs from an entry holding an empty password.
        QCOMPARE(readKeychainEntry(key), std::nullopt);
    }

    // A proxy given on the page carries the account's next connection to its server.
    void nextConnectionThroughTheProxy()
    {
        FolderScenario scenario;
        // The account first connects without a proxy, so the requests seen later come from the
        // change made on the page.
        QVERIFY(scenario.waitConnected());
        auto *state = scenario.accountState();
        const auto account = state->account();
        ForwardingProxy proxy(QHostAddress::LocalHost, quint16(account->url().port()));
        QVERIFY(proxy.start());
        auto page = shownPage(account);
        // Port and host are filled in before the manual button is clicked, so the click finds a
        // complete proxy and the account takes it over at once.
        child<QSpinBox>(page.get(), "portSpinBox")->setValue(proxy.serverPort());
        child<QLineEdit>(page.get(), "hostLineEdit")->setText(QStringLiteral("127.0.0.1"));
        clickBox(child<QRadioButton>(page.get(), "manualProxyRadioButton"));
        QCOMPARE(account->proxyType(), QNetworkProxy::HttpProxy);
        QCOMPARE(account->proxyPort(), int(proxy.serverPort()));

        // The connection check goes through it, and the account is connected again by it.
        const auto carried = [&proxy](const QString &path) {
            const auto requests = proxy.requests();
            return std::any_of(requests.cbegin(), requests.cend(),
                [&path](const QUrl &url) { return url.path().endsWith(path); });
        };
        // This wait comes first because the account was connected before the proxy was set, and
        // isConnected() alone could still report that older connection.
        QTRY_VERIFY_WITH_TIMEOUT(carried(QStringLiteral("/status.php")), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(state->isConnected(), 30000);
        QVERIFY(carried(QStringLiteral("/remote.php/dav/files/alice/")));
        // The list can't be empty here, as the checks above found requests in it; each one must go
        // to the port of the account's own server.
        for (const auto &url : proxy.requests())
            QCOMPARE(url.port(), account->url().port());
    }
};

TOLVARY_WINDOW_TEST_MAIN(TestNetworkSettings)
#include "testnetworksettings.moc"
