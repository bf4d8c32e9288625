// HTTP credentials against the real Secret Service and the test server: what persist() stores
// and where, fetching with the move from the older keychain location (also when the keychain
// refuses a write), which requests carry the Basic header and the client certificate, rejected
// passwords, and forgetting.
#include "account.h"
#include "clientidentity.h"
#include "cookiejar.h"
#include "httpcredentials.h"
#include "keychainentries.h"
#include "keychainrefusal.h"
#include "logcapture.h"
#include "networkjobs.h"
#include "replywait.h"
#include "serveraccount.h"
#include "temporaryconfig.h"

#include <QNetworkCookie>
#include <QNetworkReply>
#include <QProcess>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace HVC;
using namespace TestSupport;
using HVC::TestServer::Fault;
using HVC::TestServer::ServerCertificate;

namespace {

const QString certSuffix = QStringLiteral("_clientCertificatePEM");
const QString keySuffix = QStringLiteral("_clientKeyPEM");
const QString bundlePasswordSuffix = QStringLiteral("_clientCertPassword");

// The program's password dialog derives from the credentials; this one only reports.
class Credentials : public HttpCredentials
{
    Q_OBJECT
public:
    using HttpCredentials::HttpCredentials;
    void askFromUser() override { emit asked(); }

    QString fetchErrorString() const { return _fetchErrorString; }
    QString previousPassword() const { return _previousPassword; }
    bool holdsBundle() const { return !_clientCertBundle.isEmpty() || !_clientCertPassword.isEmpty(); }
    QSslCertificate clientCertificate() const { return _clientSslCertificate; }
    QSslKey clientKey() const { return _clientSslKey; }
    void setClientCertificate(const QSslCertificate &certificate, const QSslKey &key)
    {
        _clientSslCertificate = certificate;
        _clientSslKey = key;
    }
};

} // namespace

class TestHttpCredentials : public QObject
{
    Q_OBJECT

    TemporaryConfig _config;
    std::unique_ptr<ServerAccount> _fixture;
    ServerCertificate _clientCa;
    std::optional<ClientIdentity> _identity;
    const QByteArray _bundlePassword = "bündel-pass";

    AccountPtr account() const { return _fixture->account(); }
    TestServer::FileServer &server() { return _fixture->server(); }

    // The key of an entry as the Part's shape has it: user+suffix ":" url "/" [":" id].
    QString key(const QString &suffix, bool olderLocation = false,
        const QString &user = QStringLiteral("alice")) const
    {
        QString k = user + suffix + QLatin1Char(':') + account()->url().toString() + QLatin1Char('/');
        if (!olderLocation)
            k += QStringLiteral(":") + account()->id();
        return k;
    }

    // Installs the credentials on the fixture's account (the account owns them).
    Credentials *install(Credentials *credentials)
    {
        account()->setCredentials(credentials);
        return credentials;
    }

    // Fresh credentials as the program makes them at start-up: only the user name is known.
    Credentials *installStored(
        const QVariantMap &settings = {{QStringLiteral("http_user"), QStringLiteral("alice")}})
    {
        account()->setCredentialSettings(settings);
        return install(new Credentials);
    }

    void fetch(Credentials *credentials, int expectedFetches = 1)
    {
        QSignalSpy fetched(credentials, &AbstractCredentials::fetched);
        credentials->fetchFromKeychain();
        QVERIFY(fetched.wait());
        QTest::qWait(50);
        QCOMPARE(fetched.count(), expectedFetches);
        QVERIFY(credentials->wasFetched());
    }

    // Removes every entry this test may have made for its account.
    void cleanKeychain()
    {
        if (!_fixture || !account())
            return;
        for (const auto &suffix : {QString(), certSuffix, keySuffix, bundlePasswordSuffix}) {
            deleteKeychainEntry(key(suffix));
            deleteKeychainEntry(key(suffix, true));
        }
    }

    QByteArray basic(const QString &user, const QString &password) const
    {
        return "Basic " + (user + QLatin1Char(':') + password).toUtf8().toBase64();
    }

private slots:
    void initTestCase()
    {
        _clientCa = ServerCertificate::create({}, nullptr, true);
        QVERIFY(!_clientCa.isNull());
        _identity = makeClientIdentity(_clientCa, _bundlePassword);
        QVERIFY(_identity);
    }

    void init()
    {
        ServerAccountOptions options;
        const QString function = QString::fromLatin1(QTest::currentTestFunction());
        options.tls = function.contains(QStringLiteral("Certificate"));
        if (options.tls)
            options.clientCertificateAuthorities = {_clientCa.certificate};
        _fixture = std::make_unique<ServerAccount>(options);
        QVERIFY(_fixture->isValid());
    }

    void cleanup()
    {
        cleanKeychain();
        _fixture.reset();
    }

    void persistStoresEachSecretUnderItsKey_data()
    {
        QTest::addColumn<bool>("pem");
        QTest::addColumn<bool>("bundle");
        QTest::newRow("password only") << false << false;
        QTest::newRow("pem certificate and key") << true << false;
        QTest::newRow("pkcs12 bundle") << false << true;
    }
    void persistStoresEachSecretUnderItsKey()
    {
        QFETCH(bool, pem);
        QFETCH(bool, bundle);
        LogCapture log;
        auto *credentials =
            install(bundle ? new Credentials(
                        QStringLiteral("alice"), QStringLiteral("sécret"), _identity->pkcs12, _bundlePassword)
                           : new Credentials(QStringLiteral("alice"), QStringLiteral("sécret")));
        if (pem)
            credentials->setClientCertificate(_identity->certificate, QSslKey(_identity->keyPem, QSsl::Ec));
        QSignalSpy saved(account().data(), &Account::wantsAccountSaved);

        credentials->persist();
        QCOMPARE(saved.count(), 1);
        QCOMPARE(account()->credentialSettings().value(QStringLiteral("http_user")).toString(),
            QStringLiteral("alice"));
        QCOMPARE(account()->credentialSettings().contains(QStringLiteral("http_clientCertPkcs12")), bundle);
        if (bundle) {
            QCOMPARE(
                account()->credentialSettings().value(QStringLiteral("http_clientCertPkcs12")).toByteArray(),
                _identity->pkcs12);
            QVERIFY(!credentials->holdsBundle());
        }

        // The password is written last.
        QTRY_COMPARE(
            readKeychainEntry(key(QString())), std::optional<QByteArray>(QStringLiteral("sécret").toUtf8()));
        QCOMPARE(readKeychainEntry(key(bundlePasswordSuffix)),
            bundle ? std::optional<QByteArray>(_bundlePassword) : std::nullopt);
        QCOMPARE(readKeychainEntry(key(certSuffix)),
            pem ? std::optional<QByteArray>(_identity->certificate.toPem()) : std::nullopt);
        QCOMPARE(readKeychainEntry(key(keySuffix)).has_value(), pem);
        if (pem)
            QCOMPARE(QSslKey(*readKeychainEntry(key(keySuffix)), QSsl::Ec), credentials->clientKey());
        // Nothing at the older location, nothing secret anywhere else.
        QVERIFY(!readKeychainEntry(key(QString(), true)));
        for (const auto &value : account()->credentialSettings())
            QVERIFY(!value.toString().contains(QStringLiteral("sécret")));
        QVERIFY(!_config.rawConfigFile().contains(QStringLiteral("sécret").toUtf8()));
        QCOMPARE(log.count(QStringLiteral("sécret")), 0);
    }

    void persistWithoutUserTouchesNothing()
    {
        KeychainRefusal anyWrite(QRegularExpression(QStringLiteral(".")));
        auto *credentials = install(new Credentials(QString(), QStringLiteral("secret")));
        QSignalSpy saved(account().data(), &Account::wantsAccountSaved);
        credentials->persist();
        QTest::qWait(100);
        QCOMPARE(saved.count(), 0);
        QVERIFY(account()->credentialSettings().isEmpty());
        QVERIFY(anyWrite.refusedKeys().isEmpty());
    }

    void fetchFindsThePassword_data()
    {
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<bool>("present");
        QTest::addColumn<bool>("ready");
        QTest::newRow("present") << QStringLiteral("pässword").toUtf8() << true << true;
        QTest::newRow("missing everywhere") << QByteArray() << false << false;
        QTest::newRow("present but empty") << QByteArray() << true << false;
    }
    void fetchFindsThePassword()
    {
        QFETCH(QByteArray, stored);
        QFETCH(bool, present);
        QFETCH(bool, ready);
        if (present)
            QVERIFY(writeKeychainEntry(key(QString()), stored));
        auto *credentials = installStored();
        QCOMPARE(credentials->user(), QStringLiteral("alice"));
        QVERIFY(!credentials->ready());

        LogCapture log;
        fetch(credentials);
        QCOMPARE(credentials->ready(), ready);
        QCOMPARE(credentials->password(), ready ? QString::fromUtf8(stored) : QString());
        // Only a keychain failure has a text for the password dialog; a missing entry has none.
        QCOMPARE(credentials->fetchErrorString(), QString());
        QCOMPARE(log.count(QStringLiteral("attempting to read from legacy locations")), present ? 0 : 1);
        QCOMPARE(log.count(QStringLiteral("Migrated old keychain entries")), 0);
    }

    void fetchAfterUserInputOnlyRereadsTheUser()
    {
        account()->setCredentialSettings({{QStringLiteral("http_user"), QStringLiteral("alice")}});
        auto *credentials = install(new Credentials(QStringLiteral("typed"), QStringLiteral("secret")));
        QSignalSpy fetched(credentials, &AbstractCredentials::fetched);
        credentials->fetchFromKeychain();
        QCOMPARE(fetched.count(), 1);
        QCOMPARE(credentials->user(), QStringLiteral("alice"));
        QVERIFY(credentials->ready());
    }

    // Entries only at the older location (no account id) move to the current one. Each old
    // entry is deleted only after its replacement was written: a refused write keeps it.
    void migrationKeepsWhatCouldNotBeWritten_data()
    {
        QTest::addColumn<QString>("refused");
        QTest::newRow("all written") << QStringLiteral("none");
        QTest::newRow("password refused") << QString();
        QTest::newRow("certificate refused") << certSuffix;
        QTest::newRow("key refused") << keySuffix;
    }
    void migrationKeepsWhatCouldNotBeWritten()
    {
        QFETCH(QString, refused);
        const QMap<QString, QByteArray> old{{QString(), "legacy password"},
            {certSuffix, _identity->certificatePem}, {keySuffix, _identity->keyPem}};
        for (auto it = old.cbegin(); it != old.cend(); ++it)
            QVERIFY(writeKeychainEntry(key(it.key(), true), it.value()));

        KeychainRefusal refusal(QRegularExpression(
            QStringLiteral("^") + QRegularExpression::escape(key(refused)) + QStringLiteral("$")));
        LogCapture log;
        auto *credentials = installStored();
        fetch(credentials);
        QVERIFY(credentials->ready());
        QCOMPARE(credentials->password(), QStringLiteral("legacy password"));
        QCOMPARE(credentials->clientCertificate(), _identity->certificate);
        QVERIFY(!credentials->clientKey().isNull());

        QTRY_VERIFY(log.contains(QStringLiteral("Migrated old keychain entries"))
            || log.contains(QStringLiteral("Error while writing password")));
        QCOMPARE(log.count(QStringLiteral("Migrated old keychain entries")), refused.isEmpty() ? 0 : 1);
        QCOMPARE(refusal.refusedKeys().size(), refused == QStringLiteral("none") ? 0 : 1);
        for (auto it = old.cbegin(); it != old.cend(); ++it) {
            const bool moved = it.key() != refused;
            const QByteArray expected = it.key() == keySuffix ? credentials->clientKey().toPem() : it.value();
            if (moved) {
                QTRY_VERIFY2(!readKeychainEntry(key(it.key(), true)), qPrintable(it.key()));
                QCOMPARE(readKeychainEntry(key(it.key())), std::optional<QByteArray>(expected));
            } else {
                QCOMPARE(readKeychainEntry(key(it.key(), true)), std::optional<QByteArray>(it.value()));
                QVERIFY(!readKeychainEntry(key(it.key())));
            }
        }
        QCOMPARE(log.count(QStringLiteral("legacy password")), 0);
    }

    void requestsCarryTheBasicHeaderOnlyToTheAccountServer_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<bool>("skip");
        QTest::addColumn<QString>("userInfo");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QByteArray>("expected");
        const QByteArray alice = basic(QStringLiteral("alice"), QStringLiteral("s€cret"));
        QTest::newRow("account server") << "self" << false << QString() << "s€cret" << alice;
        QTest::newRow("another host name") << "localhost" << false << QString() << "s€cret" << QByteArray();
        QTest::newRow("another port") << "other" << false << QString() << "s€cret" << QByteArray();
        QTest::newRow("skip attribute") << "self" << true << QString() << "s€cret" << QByteArray();
        QTest::newRow("url user info without password")
            << "self" << false << "bob:pw" << QString() << basic(QStringLiteral("bob"), QStringLiteral("pw"));
        QTest::newRow("credentials win over url") << "self" << false << "bob:pw"
                                                  << "s€cret" << alice;
        QTest::newRow("url user info elsewhere")
            << "localhost" << false << "bob:pw" << QString() << QByteArray();
    }
    void requestsCarryTheBasicHeaderOnlyToTheAccountServer()
    {
        QFETCH(QString, target);
        QFETCH(bool, skip);
        QFETCH(QString, userInfo);
        QFETCH(QString, password);
        QFETCH(QByteArray, expected);
        install(new Credentials(QStringLiteral("alice"), password));

        TestServer::FileServer other;
        QVERIFY(other.start());
        TestServer::FileServer *receiver = target == QStringLiteral("other") ? &other : &server();
        QUrl url = receiver->url();
        if (target == QStringLiteral("localhost"))
            url.setHost(QStringLiteral("localhost"));
        url.setPath(QStringLiteral("/status.php"));
        if (!userInfo.isEmpty())
            url.setUserInfo(userInfo);

        QNetworkRequest request(url);
        if (skip)
            request.setAttribute(SkipCredentialsAttribute, true);
        QNetworkReply *reply = account()->networkAccessManager()->get(request);
        QVERIFY(waitForFinished(reply));
        reply->deleteLater();
        QCOMPARE(receiver->journal().size(), 1);
        QCOMPARE(receiver->journal().last().headers.value("Authorization"), expected);
    }

    // The server refuses the password: the reply is marked, the credentials are no longer
    // valid, and the account reports it.
    void rejectedPasswordReachesTheAccount()
    {
        server().setWwwAuthenticate(R"(Basic realm="Tolvary")");
        auto *credentials = install(new Credentials(QStringLiteral("alice"), QStringLiteral("wrong")));
        QSignalSpy invalid(account().data(), &Account::invalidCredentials);
        LogCapture log;

        bool stillValid = true;
        bool marked = false;
        auto *job = new SimpleNetworkJob(account());
        connect(job, &SimpleNetworkJob::finishedSignal, this, [&](QNetworkReply *reply) {
            stillValid = credentials->stillValid(reply);
            marked = reply->property("halvane-authentication-failed").toBool();
        });
        job->startRequest("PROPFIND", account()->davUrl());
        QTRY_COMPARE(invalid.count(), 1);
        QVERIFY(!stillValid);
        QVERIFY(marked);
        // The access manager answers the first challenge with a random user, so there may be two.
        QVERIFY(log.count(QStringLiteral("Stop request: Authentication failed for")) >= 1);
        QCOMPARE(log.count(QStringLiteral("wrong")), 0);
    }

    void stillValid_data()
    {
        QTest::addColumn<QString>("outcome");
        QTest::addColumn<bool>("valid");
        QTest::newRow("success") << "ok" << true;
        QTest::newRow("not found") << "404" << true;
        QTest::newRow("authentication required") << "401" << false;
        QTest::newRow("cancelled") << "cancel" << true;
        QTest::newRow("cancelled after a refused login") << "cancel-marked" << false;
    }
    void stillValid()
    {
        QFETCH(QString, outcome);
        QFETCH(bool, valid);
        auto *credentials = install(new Credentials(QStringLiteral("alice"), QStringLiteral("secret")));
        QUrl url = _fixture->url(QStringLiteral("/status.php"));
        if (outcome == QStringLiteral("404"))
            url = _fixture->url(QStringLiteral("/missing"));
        QNetworkRequest request(url);
        if (outcome == QStringLiteral("401")) {
            request.setUrl(account()->davUrl());
            request.setAttribute(SkipCredentialsAttribute, true);
            server().setSessionCookies(false);
        }
        if (outcome.startsWith(QStringLiteral("cancel")))
            server().faults().add(Fault::onAny().neverAnswer());

        QNetworkReply *reply = account()->networkAccessManager()->get(request);
        if (outcome.startsWith(QStringLiteral("cancel"))) {
            QTRY_COMPARE(server().journal().size(), 1);
            if (outcome.endsWith(QStringLiteral("marked")))
                reply->setProperty("halvane-authentication-failed", true);
            reply->abort();
        }
        QVERIFY(waitForFinished(reply));
        QCOMPARE(credentials->stillValid(reply), valid);
        delete reply;
    }

    // The server (TLS, client certificates from a test CA required) sees the certificate of the
    // bundle or the PEM entries on the handshake. Requests that skip credentials still carry it;
    // requests for another host do not, and that server refuses them.
    void clientCertificateOnTheHandshake_data()
    {
        QTest::addColumn<QString>("source");
        QTest::newRow("bundle from user input") << "input";
        QTest::newRow("bundle from settings and keychain") << "bundle";
        QTest::newRow("pem entries in the keychain") << "pem";
        QTest::newRow("pem entries at the older location") << "legacy pem";
    }
    void clientCertificateOnTheHandshake()
    {
        QFETCH(QString, source);
        Credentials *credentials = nullptr;
        if (source == QStringLiteral("input")) {
            credentials = install(new Credentials(
                QStringLiteral("alice"), QStringLiteral("secret"), _identity->pkcs12, _bundlePassword));
        } else if (source == QStringLiteral("bundle")) {
            QVERIFY(writeKeychainEntry(key(bundlePasswordSuffix), _bundlePassword));
            QVERIFY(writeKeychainEntry(key(QString()), "secret"));
            credentials = installStored({{QStringLiteral("http_user"), QStringLiteral("alice")},
                {QStringLiteral("http_clientCertPkcs12"), _identity->pkcs12}});
            fetch(credentials);
            QVERIFY(!credentials->holdsBundle());
        } else {
            const bool older = source.startsWith(QStringLiteral("legacy"));
            QVERIFY(writeKeychainEntry(key(certSuffix, older), _identity->certificatePem));
            QVERIFY(writeKeychainEntry(key(keySuffix, older), _identity->keyPem));
            QVERIFY(writeKeychainEntry(key(QString(), older), "secret"));
            credentials = installStored();
            fetch(credentials);
        }
        QVERIFY(credentials->ready());
        QCOMPARE(credentials->clientCertificate(), _identity->certificate);

        const QSslConfiguration ssl = account()->getOrCreateSslConfig();
        const auto send = [&](const QUrl &url, bool skip) {
            QNetworkRequest request(url);
            request.setSslConfiguration(ssl);
            if (skip)
                request.setAttribute(SkipCredentialsAttribute, true);
            QNetworkReply *reply = account()->networkAccessManager()->get(request);
            waitForFinished(reply);
            reply->deleteLater();
            return reply->error();
        };

        QCOMPARE(send(_fixture->url(QStringLiteral("/status.php")), false), QNetworkReply::NoError);
        QCOMPARE(server().journal().size(), 1);
        QCOMPARE(server().journal().last().clientCertificate, _identity->certificate);
        QCOMPARE(server().journal().last().headers.value("Authorization"),
            basic(QStringLiteral("alice"), QStringLiteral("secret")));

        server().closeConnections();
        QCOMPARE(send(_fixture->url(QStringLiteral("/status.php")), true), QNetworkReply::NoError);
        QCOMPARE(server().journal().size(), 2);
        QCOMPARE(server().journal().last().clientCertificate, _identity->certificate);
        QVERIFY(!server().journal().last().headers.contains("Authorization"));

        QUrl elsewhere = _fixture->url(QStringLiteral("/status.php"));
        elsewhere.setHost(QStringLiteral("localhost"));
        QVERIFY(send(elsewhere, false) != QNetworkReply::NoError);
        QCOMPARE(server().journal().size(), 2);
    }

    void invalidBundleIsReported()
    {
        LogCapture log;
        Credentials credentials(QStringLiteral("alice"), QStringLiteral("secret"), "not a bundle", "x");
        QCOMPARE(
            log.count(QStringLiteral("pkcs12 client cert bundle passed to HttpCredentials must be valid")),
            1);
        QVERIFY(credentials.ready());
        QVERIFY(credentials.clientCertificate().isNull());
    }

    void invalidateTokenForgetsThePassword()
    {
        auto *credentials = install(new Credentials(QStringLiteral("alice"), QStringLiteral("secret")));
        credentials->setClientCertificate(_identity->certificate, QSslKey(_identity->keyPem, QSsl::Ec));
        credentials->persist();
        QTRY_VERIFY(readKeychainEntry(key(QString())));
        QNetworkCookie cookie("tv_session", "abc");
        cookie.setDomain(QStringLiteral("127.0.0.1"));
        QVERIFY(account()->networkAccessManager()->cookieJar()->insertCookie(cookie));

        credentials->invalidateToken();
        QVERIFY(!credentials->ready());
        QVERIFY(credentials->password().isEmpty());
        QCOMPARE(credentials->previousPassword(), QStringLiteral("secret"));
        QVERIFY(qobject_cast<CookieJar *>(account()->networkAccessManager()->cookieJar())
                    ->allCookies()
                    .isEmpty());
        QTRY_VERIFY(!readKeychainEntry(key(QString())));

        // A second call finds no password and keeps the first one's.
        credentials->invalidateToken();
        QCOMPARE(credentials->previousPassword(), QStringLiteral("secret"));

        credentials->forgetSensitiveData();
        QVERIFY(credentials->previousPassword().isEmpty());
        // The certificate entries stay for the next login.
        QVERIFY(readKeychainEntry(key(certSuffix)));
        QVERIFY(readKeychainEntry(key(keySuffix)));
        QCOMPARE(account()->credentialSettings().value(QStringLiteral("http_user")).toString(),
            QStringLiteral("alice"));
    }

    void invalidateTokenWithoutUserStops()
    {
        auto *credentials = install(new Credentials(QString(), QStringLiteral("secret")));
        LogCapture log;
        credentials->invalidateToken();
        QCOMPARE(log.count(QStringLiteral("InvalidateToken: User is empty, bailing out!")), 1);
        QCOMPARE(credentials->previousPassword(), QStringLiteral("secret"));
    }
};

QTEST_GUILESS_MAIN(TestHttpCredentials)
#include "testhttpcredentials.moc"
