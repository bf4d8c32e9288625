// The account's keychain copy of its app password against the real Secret Service: one key for
// writing, reading and deleting (also when the DAV user differs from the login name), UTF-8
// both ways, the write-once flag, refused writes, and the read on rejected credentials.
#include "account.h"
#include "keychainentries.h"
#include "keychainrefusal.h"
#include "logcapture.h"
#include "serveraccount.h"
#include "temporaryconfig.h"

#include <QSignalSpy>
#include <QTest>

using namespace HVC;
using namespace TestSupport;

namespace {
// What the account logs about its app password is checked against this test's own rules.
[[maybe_unused]] const bool ownLoggingRules = dropCallerLoggingRules();
} // namespace

class TestAppPassword : public QObject
{
    Q_OBJECT

    TemporaryConfig _config;
    std::unique_ptr<ServerAccount> _fixture;

    AccountPtr account() const { return _fixture->account(); }

    // The entry's key: the login name (the credentials' user), never the DAV user.
    QString key() const
    {
        return QStringLiteral("alice_app-password:") + account()->url().toString() + QStringLiteral("/:")
            + account()->id();
    }

    QString retrieve()
    {
        QSignalSpy retrieved(account().data(), &Account::appPasswordRetrieved);
        account()->retrieveAppPassword();
        if (!retrieved.wait())
            return QStringLiteral("<no answer>");
        return retrieved.at(0).at(0).toString();
    }

    void makeFixture(const QString &davUser)
    {
        ServerAccountOptions options;
        options.davUser = davUser;
        _fixture = std::make_unique<ServerAccount>(options);
    }

private slots:
    void init() { makeFixture(QStringLiteral("alice")); }

    void cleanup()
    {
        if (_fixture && account())
            deleteKeychainEntry(key());
        _fixture.reset();
    }

    void writeReadDelete_data()
    {
        QTest::addColumn<QString>("davUser");
        QTest::newRow("dav user is the login name") << QStringLiteral("alice");
        QTest::newRow("dav user differs") << QStringLiteral("a1b2-c3");
    }
    void writeReadDelete()
    {
        QFETCH(QString, davUser);
        makeFixture(davUser);
        const QString appPassword = QStringLiteral("äpp-pässwörd-€");
        LogCapture log;

        account()->writeAppPasswordOnce(appPassword);
        QTRY_COMPARE(log.count(QStringLiteral("appPassword stored in keychain")), 1);
        QCOMPARE(readKeychainEntry(key()), std::optional<QByteArray>(appPassword.toUtf8()));
        QCOMPARE(retrieve(), appPassword);

        account()->deleteAppPassword();
        QTRY_COMPARE(log.count(QStringLiteral("appPassword deleted from keychain")), 1);
        QVERIFY(!readKeychainEntry(key()));
        QCOMPARE(retrieve(), QString());
        QCOMPARE(log.count(appPassword), 0);
    }

    // Once written, later writes do nothing until a deletion has finished.
    void writesOnce()
    {
        LogCapture log;
        account()->writeAppPasswordOnce(QStringLiteral("first"));
        QTRY_COMPARE(log.count(QStringLiteral("appPassword stored in keychain")), 1);
        account()->writeAppPasswordOnce(QStringLiteral("second"));
        QCOMPARE(retrieve(), QStringLiteral("first"));
        QCOMPARE(log.count(QStringLiteral("appPassword stored in keychain")), 1);

        account()->deleteAppPassword();
        QTRY_COMPARE(log.count(QStringLiteral("appPassword deleted from keychain")), 1);
        account()->writeAppPasswordOnce(QStringLiteral("second"));
        QTRY_COMPARE(log.count(QStringLiteral("appPassword stored in keychain")), 2);
        QCOMPARE(retrieve(), QStringLiteral("second"));
    }

    void nothingToWrite_data()
    {
        QTest::addColumn<QString>("appPassword");
        QTest::addColumn<QString>("accountId");
        QTest::newRow("empty password") << QString() << QStringLiteral("0");
        QTest::newRow("account without id") << QStringLiteral("pw") << QString();
    }
    void nothingToWrite()
    {
        QFETCH(QString, appPassword);
        QFETCH(QString, accountId);
        {
            KeychainRefusal anyWrite(QRegularExpression(QStringLiteral(".")));
            account()->setId(accountId);
            account()->writeAppPasswordOnce(appPassword);
            QTest::qWait(100);
            QVERIFY(anyWrite.refusedKeys().isEmpty());
        }
        // The flag stayed down: a proper write goes through.
        account()->setId(QStringLiteral("0"));
        LogCapture log;
        account()->writeAppPasswordOnce(QStringLiteral("pw"));
        QTRY_COMPARE(log.count(QStringLiteral("appPassword stored in keychain")), 1);
    }

    // A refused write is not retried; a deletion, even of a missing entry, allows the next one.
    void refusedWriteWaitsForADeletion()
    {
        LogCapture log;
        {
            KeychainRefusal refusal(QRegularExpression(QRegularExpression::escape(key())));
            account()->writeAppPasswordOnce(QStringLiteral("pw"));
            QTRY_COMPARE(log.count(QStringLiteral("Unable to store appPassword in keychain")), 1);
            QCOMPARE(refusal.refusedKeys(), QStringList{key()});
        }
        KeychainRefusal anyWrite(QRegularExpression(QStringLiteral(".")));
        account()->writeAppPasswordOnce(QStringLiteral("pw"));
        QTest::qWait(100);
        QVERIFY(anyWrite.refusedKeys().isEmpty());

        account()->deleteAppPassword();
        // The Secret Service reports the deletion of a missing entry as success.
        QTRY_COMPARE(log.count(QStringLiteral("appPassword deleted from keychain"))
                + log.count(QStringLiteral("no appPassword entry found")),
            1);
        account()->writeAppPasswordOnce(QStringLiteral("pw"));
        QTRY_COMPARE(anyWrite.refusedKeys().size(), 1);
    }

    void deletingWithoutUrlDoesNothing()
    {
        account()->setUrl(QUrl());
        // Its info and warning lines only: a debug line may name the key without any keychain work.
        LogCapture log(QStringLiteral("brevora.sync.account.debug=false"));
        account()->deleteAppPassword();
        QCOMPARE(log.count(QStringLiteral("Empty url in keyChain, error!")), 1);
        QTest::qWait(100);
        QCOMPARE(log.count(QStringLiteral("appPassword")), 0);
    }

    // Rejected credentials make the account read the app password (the remote-wipe check needs
    // it) and report them.
    void invalidCredentialsReadTheAppPassword()
    {
        LogCapture log;
        account()->writeAppPasswordOnce(QStringLiteral("wipe-check"));
        QTRY_COMPARE(log.count(QStringLiteral("appPassword stored in keychain")), 1);

        QSignalSpy retrieved(account().data(), &Account::appPasswordRetrieved);
        QSignalSpy invalid(account().data(), &Account::invalidCredentials);
        account()->handleInvalidCredentials();
        QCOMPARE(invalid.count(), 1);
        QVERIFY(retrieved.wait());
        QCOMPARE(retrieved.count(), 1);
        QCOMPARE(retrieved.at(0).at(0).toString(), QStringLiteral("wipe-check"));
    }
};

QTEST_GUILESS_MAIN(TestAppPassword)
#include "testapppassword.moc"
