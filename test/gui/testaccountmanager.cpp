// The account registry against its configuration file, the real Secret Service and the test
// server: restore results and numbering, the settings format read and written back, look-up by
// user id, deletion, and the import of a legacy client's accounts.
#include "accountmanager.h"
#include "configfile.h"
#include "dialogdriver.h"
#include "fileserver.h"
#include "keychainentries.h"
#include "serverclient.h"
#include "servercertificate.h"
#include "temporaryconfig.h"
#include "webflowcredentials.h"

#include <QDir>
#include <QFile>
#include <QPointer>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

using namespace HVC;
using namespace TestSupport;

namespace {

// Writes an INI text as the configuration file.
void writeConfig(const TemporaryConfig &config, const QByteArray &ini)
{
    QFile file(config.configFile());
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(ini);
}

QStringList accountIds()
{
    QStringList ids;
    for (const auto &state : AccountManager::instance()->accounts())
        ids << state->account()->id();
    return ids;
}

AccountPtr accountWithUrl(const QString &url, const QString &davUser)
{
    auto account = AccountManager::createAccount();
    account->setUrl(QUrl(url));
    account->setDavUser(davUser);
    account->setCredentials(new WebFlowCredentials(davUser, QStringLiteral("pw")));
    return account;
}

} // namespace

class TestAccountManager : public QObject
{
    Q_OBJECT

    std::unique_ptr<TemporaryConfig> _config;

private slots:
    // One configuration folder for the run: the settings file's path is fixed on first use.
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        _config = std::make_unique<TemporaryConfig>();
        QVERIFY(_config->isValid());
    }

    void init()
    {
        QDir dir(_config->configDir());
        for (const auto &name : dir.entryList(QDir::Files | QDir::Hidden))
            QVERIFY(dir.remove(name));
    }

    void cleanup() { AccountManager::instance()->shutdown(); }

    // Rows that block an id come last: blocked ids last for the whole run.
    void restore_data()
    {
        QTest::addColumn<QByteArray>("ini");
        QTest::addColumn<int>("result");
        QTest::addColumn<QStringList>("ids");
        QTest::addColumn<QString>("nextId");

        QTest::newRow("empty structure of version 13")
            << QByteArray("[Accounts]\nversion=13\n") << int(AccountManager::AccountsNotFound)
            << QStringList() << "0";
        QTest::newRow("no configuration, no legacy file")
            << QByteArray() << int(AccountManager::AccountsNotFound) << QStringList() << "0";
        QTest::newRow("groups 0, 2 and 5")
            << QByteArray(
                   "[Accounts]\nversion=13\n0\\url=http://a.example\n0\\webflow_user=a\n"
                   "2\\url=http://b.example\n2\\webflow_user=b\n5\\url=http://c.example\n5\\webflow_user=c\n")
            << int(AccountManager::AccountsRestoreSuccess) << QStringList{"0", "2", "5"} << "1";
        QTest::newRow("group without url")
            << QByteArray(
                   "[Accounts]\nversion=13\n0\\webflow_user=a\n1\\url=http://b.example\n1\\webflow_user=b\n")
            << int(AccountManager::AccountsRestoreSuccess) << QStringList{"1"} << "0";
        QTest::newRow("structure of version 14")
            << QByteArray("[Accounts]\nversion=14\n0\\url=http://a.example\n")
            << int(AccountManager::AccountsRestoreSuccessWithSkipped) << QStringList() << "0";
        QTest::newRow("group of version 14")
            << QByteArray("[Accounts]\nversion=13\n0\\url=http://a.example\n0\\webflow_user=a\n"
                          "1\\url=http://new.example\n1\\version=14\n1\\futureKey=x\n"
                          "2\\url=http://b.example\n2\\webflow_user=b\n")
            << int(AccountManager::AccountsRestoreSuccessWithSkipped) << QStringList{"0", "2"} << "3";
    }

    // The restore result, the ids kept from the file, and the id the next account gets; a
    // group too new to read is not rewritten by a save.
    void restore()
    {
        QFETCH(QByteArray, ini);
        QFETCH(int, result);
        QFETCH(QStringList, ids);
        QFETCH(QString, nextId);
        if (!ini.isEmpty())
            writeConfig(*_config, ini);

        auto *manager = AccountManager::instance();
        QSignalSpy initialized(manager, &AccountManager::accountListInitialized);
        QCOMPARE(int(manager->restore(true)), result);
        QCOMPARE(accountIds(), ids);
        QCOMPARE(initialized.count(), ini.isEmpty() ? 0 : 1);

        auto *added =
            manager->addAccount(accountWithUrl(QStringLiteral("http://new.example"), QStringLiteral("n")));
        QCOMPARE(added->account()->id(), nextId);

        manager->save();
        if (ini.contains("1\\version=14")) {
            auto settings = _config->userSettings();
            QCOMPARE(settings->value(QStringLiteral("Accounts/1/futureKey")).toString(), QStringLiteral("x"));
            QCOMPARE(settings->value(QStringLiteral("Accounts/1/version")).toInt(), 14);
        }
    }

    // Old forms are upgraded in memory and written back in the current one.
    void settingsFormat()
    {
        writeConfig(*_config,
            "[BWLimit]\nuseDownloadLimit=1\ndownloadLimit=500\n"
            "[Accounts]\nversion=13\n"
            "0\\url=http://a.example:8080\n0\\http_user=alice\n0\\dav_user=alice\n0\\displayName=Alice\n"
            "0\\networkUploadLimitSetting=-1\n0\\networkDownloadLimitSetting=-2\n"
            "0\\skipE2eeMetadataChecksumValidation=true\n");
        auto *manager = AccountManager::instance();
        QCOMPARE(manager->restore(true), AccountManager::AccountsRestoreSuccess);
        const auto account = manager->accounts().first()->account();
        QCOMPARE(account->credentials()->authType(), QStringLiteral("webflow"));
        QCOMPARE(account->credentialSettings().value(QStringLiteral("webflow_user")).toString(),
            QStringLiteral("alice"));
        QCOMPARE(account->davDisplayName(), QStringLiteral("Alice"));
        QCOMPARE(account->uploadLimitSetting(), Account::AccountNetworkTransferLimitSetting::NoLimit);
        QCOMPARE(account->downloadLimitSetting(), Account::AccountNetworkTransferLimitSetting::ManualLimit);
        QCOMPARE(account->downloadLimit(), 500u);

        {
            auto settings = _config->userSettings();
            // The deprecated automatic limit is rewritten at once; the global limits are gone.
            QCOMPARE(settings->value(QStringLiteral("Accounts/0/networkUploadLimitSetting")).toInt(), 0);
            QVERIFY(!settings->contains(QStringLiteral("BWLimit/downloadLimit")));
        }

        account->setSkipE2eeMetadataChecksumValidation(false);
        manager->save(false);
        auto settings = _config->userSettings();
        settings->beginGroup(QStringLiteral("Accounts/0"));
        QCOMPARE(settings->value(QStringLiteral("authType")).toString(), QStringLiteral("webflow"));
        QCOMPARE(settings->value(QStringLiteral("webflow_user")).toString(), QStringLiteral("alice"));
        QCOMPARE(settings->value(QStringLiteral("http_user")).toString(), QStringLiteral("alice"));
        QCOMPARE(settings->value(QStringLiteral("version")).toInt(), 13);
        QCOMPARE(settings->value(QStringLiteral("networkDownloadLimitSetting")).toInt(), 1);
        QCOMPARE(settings->value(QStringLiteral("networkDownloadLimit")).toInt(), 500);
        QVERIFY(!settings->contains(QStringLiteral("skipE2eeMetadataChecksumValidation")));
        QVERIFY(!settings->allKeys().contains(QStringLiteral("General/CaCertificates")));
        for (const auto &key : settings->allKeys())
            QVERIFY2(!key.contains(QLatin1String("password"), Qt::CaseInsensitive), qPrintable(key));
    }

    // An address stored with the password once typed into it, or with a query, loads without
    // them, and the file is rewritten at once, before any save; a share link keeps its token.
    void storedUserInfoIsDropped_data()
    {
        QTest::addColumn<QByteArray>("url");
        QTest::addColumn<QString>("loaded");
        QTest::addColumn<QString>("stored");
        QTest::newRow("user and password")
            << QByteArray("https://alice:secret@a.example:8443/sub") << "https://a.example:8443/sub"
            << "https://a.example:8443/sub";
        QTest::newRow("share link") << QByteArray("https://alice:secret@a.example/index.php/s/Tok3n")
                                    << "https://Tok3n@a.example"
                                    << "https://a.example/index.php/s/Tok3n";
        // No request carries the address's query: a token in it is dropped like a password.
        QTest::newRow("token in the query")
            << QByteArray("https://a.example/sub?token=secret&x=1") << "https://a.example/sub"
            << "https://a.example/sub";
        QTest::newRow("user, password and query")
            << QByteArray("https://alice:secret@a.example/?access_token=secret") << "https://a.example/"
            << "https://a.example/";
    }
    void storedUserInfoIsDropped()
    {
        QFETCH(QByteArray, url);
        QFETCH(QString, loaded);
        QFETCH(QString, stored);
        writeConfig(*_config,
            "[Accounts]\nversion=13\n0\\url=" + url + "\n0\\webflow_user=alice\n0\\dav_user=alice\n");
        auto *manager = AccountManager::instance();
        QCOMPARE(manager->restore(true), AccountManager::AccountsRestoreSuccess);
        QCOMPARE(manager->accounts().first()->account()->url().toString(), loaded);

        const auto fileText = [this] {
            QFile file(_config->configFile());
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("unreadable secret");
        };
        QVERIFY2(!fileText().contains("secret"), fileText().constData());
        QCOMPARE(_config->userSettings()->value(QStringLiteral("Accounts/0/url")).toString(), stored);
        manager->save(false);
        QVERIFY2(!fileText().contains("secret"), fileText().constData());
        QCOMPARE(_config->userSettings()->value(QStringLiteral("Accounts/0/url")).toString(), stored);
        QCOMPARE(_config->userSettings()->value(QStringLiteral("Accounts/0/webflow_user")).toString(),
            QStringLiteral("alice"));
    }

    // The token settings are read back as stored, default to off and empty, and are written
    // only while set.
    void hardwareTokenSettings()
    {
        writeConfig(*_config,
            "[Accounts]\nversion=13\n"
            "0\\url=http://a.example:8080\n0\\http_user=alice\n0\\dav_user=alice\n"
            "0\\enforceUseHardwareTokenEncryption=true\n"
            "0\\encryptionHardwareTokenDriverPath=/usr/lib/token/module.so\n"
            "1\\url=http://b.example:8080\n1\\http_user=bob\n1\\dav_user=bob\n");
        auto *manager = AccountManager::instance();
        QCOMPARE(manager->restore(true), AccountManager::AccountsRestoreSuccess);
        QCOMPARE(manager->accounts().size(), 2);
        AccountPtr withToken;
        AccountPtr without;
        for (const auto &state : manager->accounts())
            (state->account()->url().host() == QLatin1String("a.example") ? withToken : without) =
                state->account();
        QVERIFY(withToken && without);
        QVERIFY(withToken->enforceUseHardwareTokenEncryption());
        QCOMPARE(withToken->encryptionHardwareTokenDriverPath(), QStringLiteral("/usr/lib/token/module.so"));
        QVERIFY(!without->enforceUseHardwareTokenEncryption());
        QVERIFY(without->encryptionHardwareTokenDriverPath().isEmpty());

        withToken->setEnforceUseHardwareTokenEncryption(false);
        manager->save(false);
        auto settings = _config->userSettings();
        QVERIFY(!settings->contains(QStringLiteral("Accounts/0/enforceUseHardwareTokenEncryption")));
        QCOMPARE(settings->value(QStringLiteral("Accounts/0/encryptionHardwareTokenDriverPath")).toString(),
            QStringLiteral("/usr/lib/token/module.so"));
        QVERIFY(!settings->contains(QStringLiteral("Accounts/1/encryptionHardwareTokenDriverPath")));
    }

    void accountFromUserId_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("userId");
        QTest::addColumn<bool>("found");

        QTest::newRow("port 8443, id without port") << "https://h.example:8443"
                                                    << "u@h.example" << true;
        QTest::newRow("port 8443, id with port") << "https://h.example:8443"
                                                 << "u@h.example:8443" << true;
        QTest::newRow("port 8443, id with another port") << "https://h.example:8443"
                                                         << "u@h.example:9000" << false;
        QTest::newRow("port 443, id without port") << "https://h.example:443"
                                                   << "u@h.example" << true;
        QTest::newRow("port 443, id with port 443") << "https://h.example:443"
                                                    << "u@h.example:443" << false;
        QTest::newRow("no port, id without port") << "https://h.example"
                                                  << "u@h.example" << true;
        QTest::newRow("other user") << "https://h.example"
                                    << "v@h.example" << false;
        QTest::newRow("user in other case") << "https://h.example"
                                            << "U@h.example" << false;
    }

    void accountFromUserId()
    {
        QFETCH(QString, url);
        QFETCH(QString, userId);
        QFETCH(bool, found);
        auto *manager = AccountManager::instance();
        auto *state = manager->addAccount(accountWithUrl(url, QStringLiteral("u")));
        QCOMPARE(manager->accountFromUserId(userId).data(), found ? state : nullptr);
    }

    void deleteAccount_data()
    {
        QTest::addColumn<bool>("revoke");
        QTest::newRow("revoking the app password") << true;
        QTest::newRow("keeping the app password") << false;
    }

    // Deleting revokes the app password while it still authenticates (unless asked not to), then
    // forgets the password, the client certificate and key, the cookies and the settings group.
    void deleteAccount()
    {
        QFETCH(bool, revoke);
        TestServer::FileServer server;
        server.addUser(QStringLiteral("alice"), QStringLiteral("secret"));
        QVERIFY(server.start());
        const auto appPassword = server.addAppPassword(QStringLiteral("alice"));
        const auto certificate = TestServer::ServerCertificate::create({QStringLiteral("client")});

        auto account = AccountManager::createAccount();
        account->setUrl(server.url());
        auto *credentials = new WebFlowCredentials(
            QStringLiteral("alice"), appPassword, certificate.certificate, certificate.key);
        account->setCredentials(credentials);
        auto *manager = AccountManager::instance();
        auto *state = manager->addAccount(account);
        const auto id = account->id();

        QSignalSpy persisted(credentials, &AbstractCredentials::credentialsPersisted);
        manager->save(true);
        QVERIFY(persisted.wait(20000));
        const auto passwordKey =
            AbstractCredentials::keychainKey(server.url().toString(), QStringLiteral("alice"), id);
        const auto keyKey = AbstractCredentials::keychainKey(
            server.url().toString(), QStringLiteral("alice_clientKeyPEM"), id);
        QCOMPARE(readKeychainEntry(passwordKey), std::optional<QByteArray>(appPassword.toUtf8()));
        QVERIFY(readKeychainEntry(keyKey).has_value());
        const auto cookieJar = account->cookieJarPath();
        QVERIFY(QFile::exists(cookieJar));
        QVERIFY(_config->userSettings()->childGroups().contains(QStringLiteral("Accounts")));

        // The registry holds the account alone, so it goes as soon as nothing runs for it any more:
        // what the deletion started must outlive it.
        const QPointer<Account> gone = account.data();
        account.reset();
        server.journal().clear();
        QSignalSpy removed(manager, &AccountManager::accountRemoved);
        using AppToken = AccountManager::AppToken;
        manager->deleteAccount(state, revoke ? AppToken::Revoke : AppToken::Keep);
        QCOMPARE(removed.count(), 1);
        QVERIFY(manager->accounts().isEmpty());
        QVERIFY(!QFile::exists(cookieJar));
        QVERIFY(!_config->userSettings()->childGroups().contains(QStringLiteral("Accounts"))
            || !_config->userSettings()->value(QStringLiteral("Accounts/%1/url").arg(id)).isValid());

        if (revoke) {
            QTRY_VERIFY_WITH_TIMEOUT(
                server.journal().count("DELETE", "^/ocs/v2.php/core/apppassword$") == 1, 20000);
            const auto revocation = server.journal().matching("DELETE").first();
            QCOMPARE(revocation.headers.value("Authorization"),
                QByteArray("Basic ") + QByteArray(QByteArray("alice:") + appPassword.toUtf8()).toBase64());
        }
        // A revocation ends with the server's answer, and then nothing keeps the account.
        QTRY_VERIFY_WITH_TIMEOUT(gone.isNull(), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(!readKeychainEntry(passwordKey).has_value(), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(!readKeychainEntry(keyKey).has_value(), 20000);
        QCOMPARE(server.journal().count("DELETE", "."), revoke ? 1 : 0);

        TestServer::ServerClient client(server, QStringLiteral("alice"), appPassword);
        TestServer::HttpHeaders depth;
        depth.set("Depth", "0");
        QCOMPARE(client.dav("PROPFIND", QString(), {}, depth).status, revoke ? 401 : 207);
    }

    // A sign-out forgets the password but keeps the client certificate for the next login.
    void signOutKeepsCertificate()
    {
        const auto certificate = TestServer::ServerCertificate::create({QStringLiteral("client")});
        auto account = AccountManager::createAccount();
        account->setUrl(QUrl(QStringLiteral("http://127.0.0.1:9/")));
        account->setId(QStringLiteral("77"));
        auto *credentials = new WebFlowCredentials(
            QStringLiteral("bob"), QStringLiteral("pw"), certificate.certificate, certificate.key);
        account->setCredentials(credentials);
        QSignalSpy persisted(credentials, &AbstractCredentials::credentialsPersisted);
        credentials->persist();
        QVERIFY(persisted.wait(20000));
        const auto passwordKey = AbstractCredentials::keychainKey(
            QStringLiteral("http://127.0.0.1:9/"), QStringLiteral("bob"), QStringLiteral("77"));
        const auto certKey = AbstractCredentials::keychainKey(QStringLiteral("http://127.0.0.1:9/"),
            QStringLiteral("bob_clientCertificatePEM"), QStringLiteral("77"));

        credentials->forgetSensitiveData();
        QTRY_VERIFY_WITH_TIMEOUT(!readKeychainEntry(passwordKey).has_value(), 20000);
        QVERIFY(readKeychainEntry(certKey).has_value());
        credentials->forgetSensitiveDataAndCertificates();
        QTRY_VERIFY_WITH_TIMEOUT(!readKeychainEntry(certKey).has_value(), 20000);
    }

    // Three legacy accounts are imported without a question when forced, under their old ids.
    void forcedLegacyImport()
    {
        QFile legacy(_config->configDir() + QStringLiteral("/halvane.cfg"));
        QVERIFY(legacy.open(QIODevice::WriteOnly));
        legacy.write("clientVersion=3.4.0\nmoveToTrash=true\n[Accounts]\nversion=2\n"
                     "3\\url=http://a.example\n3\\webflow_user=a\n"
                     "5\\url=http://b.example\n5\\webflow_user=b\n"
                     "8\\url=http://c.example\n8\\webflow_user=c\n");
        legacy.close();

        DialogDriver driver;
        driver.clickInMessageBoxes(QStringLiteral("Skip"));
        auto *manager = AccountManager::instance();
        manager->setForceLegacyImport(true);
        QCOMPARE(manager->restore(true), AccountManager::AccountsRestoreSuccessFromLegacyVersion);
        manager->setForceLegacyImport(false);
        QCOMPARE(driver.answered(), 0);
        QCOMPARE(accountIds(), (QStringList{"3", "5", "8"}));
        QCOMPARE(ConfigFile().moveToTrash(), true);
        QCOMPARE(ConfigFile().clientPreviousVersionString(), QStringLiteral("3.4.0"));
    }

    // One legacy account: the user is asked, and "Skip" imports nothing at all.
    void legacyImportSkipped()
    {
        QFile legacy(_config->configDir() + QStringLiteral("/halvane.cfg"));
        QVERIFY(legacy.open(QIODevice::WriteOnly));
        legacy.write("moveToTrash=true\n[Accounts]\n0\\url=http://a.example\n0\\webflow_user=a\n");
        legacy.close();

        DialogDriver driver;
        driver.clickInMessageBoxes(QStringLiteral("Skip"));
        QCOMPARE(AccountManager::instance()->restore(true), AccountManager::AccountsNotFound);
        QCOMPARE(driver.answered(), 1);
        QVERIFY(AccountManager::instance()->accounts().isEmpty());
        QCOMPARE(ConfigFile().moveToTrash(), false);
    }

    // Setting the flag twice announces it once.
    void forceLegacyImportFlag()
    {
        auto *manager = AccountManager::instance();
        QSignalSpy changed(manager, &AccountManager::forceLegacyImportChanged);
        manager->setForceLegacyImport(true);
        manager->setForceLegacyImport(true);
        manager->setForceLegacyImport(false);
        QCOMPARE(changed.count(), 2);
    }
};

QTEST_MAIN(TestAccountManager)
#include "testaccountmanager.moc"
