// Proxy authentication against a loopback proxy that demands credentials: from the keychain
// without a question, one question shared by two accounts, Cancel that stops the questions,
// and silence for a proxy the user configured explicitly.
#include "accountmanager.h"
#include "authproxy.h"
#include "dialogdriver.h"
#include "keychainentries.h"
#include "proxyauthdialog.h"
#include "temporaryconfig.h"
#include "webflowcredentials.h"

#include <QAuthenticator>
#include <QLineEdit>
#include <QNetworkReply>
#include <QSettings>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>

#include <optional>

using namespace HVC;
using namespace TestSupport;

namespace {

AccountPtr proxiedAccount(
    QNetworkProxy::ProxyType type = QNetworkProxy::DefaultProxy, const QNetworkProxy &explicitProxy = {})
{
    auto account = AccountManager::createAccount();
    account->setUrl(QUrl(QStringLiteral("http://server.invalid")));
    account->setCredentials(new WebFlowCredentials(QStringLiteral("u"), QStringLiteral("p")));
    account->setProxyType(type);
    if (type == QNetworkProxy::HttpProxy) {
        account->setProxyHostName(explicitProxy.hostName());
        account->setProxyPort(explicitProxy.port());
    }
    return account;
}

QNetworkReply *get(const AccountPtr &account)
{
    return account->sendRawRequest("GET", QUrl(QStringLiteral("http://server.invalid/status.php")));
}

// What the handler answers to one demand of the proxy, raised as the account's access manager raises it.
QAuthenticator ask(const AccountPtr &account, const QNetworkProxy &proxy)
{
    QAuthenticator authenticator;
    emit account->proxyAuthenticationRequired(proxy, &authenticator);
    return authenticator;
}

bool finished(QNetworkReply *reply)
{
    return QTest::qWaitFor([reply] { return reply->isFinished(); }, 20000);
}

// Types the credentials into the proxy dialog, as a user would.
void type(QDialog *dialog, const QString &user, const QString &password)
{
    dialog->findChild<QLineEdit *>(QStringLiteral("usernameEdit"))->setText(user);
    dialog->findChild<QLineEdit *>(QStringLiteral("passwordEdit"))->setText(password);
}

// Fills the proxy dialog and accepts, or cancels it.
void answerProxyDialogs(
    DialogDriver &driver, const QString &user, const QString &password, bool accept = true)
{
    driver.onDialog([](QDialog *dialog) { return qobject_cast<ProxyAuthDialog *>(dialog) != nullptr; },
        [user, password, accept](QDialog *dialog) {
            if (!accept) {
                dialog->reject();
                return;
            }
            type(dialog, user, password);
            dialog->accept();
        });
}

} // namespace

class TestProxyAuthHandler : public QObject
{
    Q_OBJECT

    std::unique_ptr<TemporaryConfig> _config;

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        _config = std::make_unique<TemporaryConfig>();
    }

    void cleanup() { QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy); }

    void credentialsFromTheKeychain()
    {
        const QNetworkProxy proxy(QNetworkProxy::HttpProxy, QStringLiteral("proxy.example"), 3128);
        const auto key = QStringLiteral("proxy.example:3128");
        {
            auto settings = _config->userSettings();
            settings->setValue(
                QStringLiteral("Proxy/Credentials/%1/username").arg(key), QStringLiteral("stored"));
        }
        QVERIFY(writeKeychainEntry(key + QStringLiteral("/password"), "from-keychain"));

        DialogDriver driver;
        answerProxyDialogs(driver, QStringLiteral("x"), QStringLiteral("y"));
        const auto account = proxiedAccount();
        const auto answer = ask(account, proxy);
        QCOMPARE(answer.user(), QStringLiteral("stored"));
        QCOMPARE(answer.password(), QStringLiteral("from-keychain"));
        QCOMPARE(driver.answered(), 0);

        // The same manager asking again means the answer was wrong: the user is asked at once.
        const auto again = ask(account, proxy);
        QCOMPARE(driver.answered(), 1);
        QCOMPARE(again.user(), QStringLiteral("x"));
        deleteKeychainEntry(key + QStringLiteral("/password"));
    }

    // Two accounts behind one proxy share the one question; what was typed is remembered.
    void oneDialogForTwoAccounts()
    {
        AuthProxy proxy(QStringLiteral("typed"), QStringLiteral("secret"));
        QVERIFY(proxy.start());
        QNetworkProxy::setApplicationProxy(proxy.proxy());
        DialogDriver driver;
        answerProxyDialogs(driver, QStringLiteral("typed"), QStringLiteral("secret"));

        auto first = proxiedAccount();
        auto second = proxiedAccount();
        auto *firstReply = get(first);
        auto *secondReply = get(second);
        QVERIFY(finished(firstReply));
        QVERIFY(finished(secondReply));
        QCOMPARE(firstReply->error(), QNetworkReply::NoError);
        QCOMPARE(secondReply->error(), QNetworkReply::NoError);
        QCOMPARE(driver.answered(), 1);

        QCOMPARE(_config->userSettings()
                     ->value(QStringLiteral("Proxy/Credentials/%1/username").arg(proxy.key()))
                     .toString(),
            QStringLiteral("typed"));
        QCOMPARE(readKeychainEntry(proxy.key() + QStringLiteral("/password")),
            std::optional<QByteArray>("secret"));
        QVERIFY(!_config->rawConfigFile().contains("secret"));
        deleteKeychainEntry(proxy.key() + QStringLiteral("/password"));
    }

    // A request that arrives while the typed credentials are written to the keychain gets them
    // too, without a second question (on a busy machine the second account's request comes then).
    void requestWhileStoring()
    {
        const QNetworkProxy proxy(QNetworkProxy::HttpProxy, QStringLiteral("storing.example"), 3128);
        const auto first = proxiedAccount();
        const auto second = proxiedAccount();
        std::optional<QAuthenticator> secondAnswer;
        DialogDriver driver;
        driver.onDialog([](QDialog *dialog) { return qobject_cast<ProxyAuthDialog *>(dialog) != nullptr; },
            [&](QDialog *dialog) {
                type(dialog, QStringLiteral("typed"), QStringLiteral("secret"));
                // Runs once the dialog's wait is over: inside the wait for the keychain write.
                QTimer::singleShot(0, [&] { secondAnswer = ask(second, proxy); });
                dialog->accept();
            });

        const auto firstAnswer = ask(first, proxy);
        QCOMPARE(firstAnswer.user(), QStringLiteral("typed"));
        QVERIFY(QTest::qWaitFor([&] { return secondAnswer.has_value(); }, 20000));
        QCOMPARE(secondAnswer->user(), QStringLiteral("typed"));
        QCOMPARE(secondAnswer->password(), QStringLiteral("secret"));
        QCOMPARE(driver.answered(), 1);
        deleteKeychainEntry(QStringLiteral("storing.example:3128/password"));
    }

    // A demand that comes once the user answered, before the first wait has returned, takes the
    // answer: it waited for the dialog's end, which had passed, and held the first demand beneath it.
    void requestRightAfterTheAnswer()
    {
        const QNetworkProxy proxy(QNetworkProxy::HttpProxy, QStringLiteral("answered.example"), 3128);
        const auto first = proxiedAccount();
        const auto second = proxiedAccount();
        std::optional<QAuthenticator> secondAnswer;
        DialogDriver driver;
        driver.onDialog([](QDialog *dialog) { return qobject_cast<ProxyAuthDialog *>(dialog) != nullptr; },
            [&](QDialog *dialog) {
                type(dialog, QStringLiteral("typed"), QStringLiteral("secret"));
                dialog->accept();
                // Still inside the first demand's wait, which has not returned yet.
                secondAnswer = ask(second, proxy);
            });

        const auto firstAnswer = ask(first, proxy);
        QCOMPARE(firstAnswer.user(), QStringLiteral("typed"));
        QVERIFY(secondAnswer.has_value());
        QCOMPARE(secondAnswer->user(), QStringLiteral("typed"));
        QCOMPARE(secondAnswer->password(), QStringLiteral("secret"));
        QCOMPARE(driver.answered(), 1);
        deleteKeychainEntry(QStringLiteral("answered.example:3128/password"));
    }

    // After Cancel the proxy gets no answer and the user no further question, until another
    // proxy asks.
    void cancelBlocks()
    {
        const QNetworkProxy proxy(QNetworkProxy::HttpProxy, QStringLiteral("cancelled.example"), 8080);
        DialogDriver driver;
        answerProxyDialogs(driver, {}, {}, false);
        QVERIFY(ask(proxiedAccount(), proxy).user().isEmpty());
        QCOMPARE(driver.answered(), 1);
        QVERIFY(ask(proxiedAccount(), proxy).user().isEmpty());
        QCOMPARE(driver.answered(), 1);

        answerProxyDialogs(driver, QStringLiteral("o"), QStringLiteral("p"));
        const QNetworkProxy other(QNetworkProxy::HttpProxy, QStringLiteral("other.example"), 8080);
        QCOMPARE(ask(proxiedAccount(), other).user(), QStringLiteral("o"));
        QCOMPARE(driver.answered(), 2);
        deleteKeychainEntry(QStringLiteral("other.example:8080/password"));
    }

    // A proxy the user configured with its own settings is left to them: no question.
    void explicitProxyIsNotAnswered()
    {
        const QNetworkProxy proxy(QNetworkProxy::HttpProxy, QStringLiteral("explicit.example"), 3128);
        DialogDriver driver;
        answerProxyDialogs(driver, QStringLiteral("a"), QStringLiteral("b"));
        QVERIFY(ask(proxiedAccount(QNetworkProxy::HttpProxy, proxy), proxy).user().isEmpty());
        // Blocked for that proxy whoever asks next.
        QVERIFY(ask(proxiedAccount(), proxy).user().isEmpty());
        QCOMPARE(driver.answered(), 0);
    }
};

QTEST_MAIN(TestProxyAuthHandler)
#include "testproxyauthhandler.moc"
