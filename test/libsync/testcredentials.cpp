// The credentials interface: keychain key shapes and the dummy credentials.
#include "accessmanager.h"
#include "account.h"
#include "childprocess.h"
#include "dummycredentials.h"
#include "logcapture.h"

#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace HVC;

// Checks how a keychain key is composed from user, URL and account id, and how the dummy
// credentials answer when there is no real account behind them. The key test is table driven and
// compares the returned key together with the warnings logged on the way. The last two slots
// belong together: secondBindingAborts() runs secondBindingAbortsChild() in a child process,
// because a second setAccount() call ends the process it runs in.
class TestCredentials : public QObject
{
    Q_OBJECT

private slots:
    void keychainKey_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("accountId");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("warning");

        QTest::newRow("slash added") << "https://cloud.example.org"
                                     << "alice"
                                     << "0"
                                     << "alice:https://cloud.example.org/:0"
                                     << "";
        QTest::newRow("slash kept") << "https://cloud.example.org/sub/"
                                    << "alice"
                                    << "3"
                                    << "alice:https://cloud.example.org/sub/:3"
                                    << "";
        QTest::newRow("no account id, no colon") << "https://h"
                                                 << "alice_app-password"
                                                 << ""
                                                 << "alice_app-password:https://h/"
                                                 << "";
        // The expected key is null, not just empty, and keychainKey() tells the two apart.
        QTest::newRow("empty url") << ""
                                   << "alice"
                                   << "0" << QString() << "Empty url in keyChain, error!";
        QTest::newRow("empty user") << "https://h"
                                    << ""
                                    << "0" << QString() << "Error: User is empty!";
        // The URL is tested before the user, so its message is the one expected first.
        QTest::newRow("both empty: url first") << ""
                                               << ""
                                               << "0" << QString() << "Empty url in keyChain, error!";
    }
    void keychainKey()
    {
        QFETCH(QString, url);
        QFETCH(QString, user);
        QFETCH(QString, accountId);
        QFETCH(QString, key);
        QFETCH(QString, warning);

        TestSupport::LogCapture log;
        const QString result = AbstractCredentials::keychainKey(url, user, accountId);
        QCOMPARE(result, key);
        // QString compares null and empty as equal, so the line above cannot notice an empty key
        // where a null one is due.
        QCOMPARE(result.isNull(), key.isNull());
        // The application name never enters the key.
        QCOMPARE(AbstractCredentials::keychainKey(url, user, accountId, QStringLiteral("Tolvary")), key);

        const auto warnings = log.messages("brevora.sync.credentials");
        if (warning.isEmpty()) {
            QVERIFY(warnings.isEmpty());
        } else {
            // keychainKey() was called twice above and a bad input warns once per call.
            QCOMPARE(warnings.size(), 2);
            QCOMPARE(warnings.first(), warning);
        }
    }

    void dummyCredentials()
    {
        DummyCredentials credentials;
        credentials._user = QStringLiteral("bob");
        QCOMPARE(credentials.authType(), QStringLiteral("dummy"));
        QCOMPARE(credentials.user(), QStringLiteral("bob"));
        QVERIFY(credentials.ready());
        QVERIFY(credentials.stillValid(nullptr));
        QVERIFY(!credentials.retryIfNeeded(nullptr));
        QVERIFY(!credentials.wasFetched());

        // The spies are connected before the calls, and the counts are read without running an
        // event loop, so a queued signal would fail here.
        QSignalSpy fetched(&credentials, &AbstractCredentials::fetched);
        QSignalSpy asked(&credentials, &AbstractCredentials::asked);
        credentials.fetchFromKeychain();
        // Reported before the call returns.
        QCOMPARE(fetched.count(), 1);
        QVERIFY(credentials.wasFetched());
        credentials.askFromUser();
        QCOMPARE(asked.count(), 1);

        // The manager comes without a parent, so the caller owns it and the unique_ptr deletes it.
        const std::unique_ptr<QNetworkAccessManager> manager(credentials.createQNAM());
        QVERIFY(qobject_cast<AccessManager *>(manager.get()));
        QVERIFY(!manager->parent());
    }

    void secondBindingAbortsChild()
    {
        // As a private slot this also runs in the normal pass, where the abort would end the whole
        // test program.
        if (!TestSupport::isChildRun())
            QSKIP("runs in a child process of secondBindingAborts");
        const auto account = Account::create();
        DummyCredentials credentials;
        credentials.setAccount(account.data());
        credentials.setAccount(account.data());
    }
    void secondBindingAborts()
    {
        const auto run = TestSupport::runTestFunctionInChild(QStringLiteral("secondBindingAbortsChild"), {});
        QCOMPARE(run.exitStatus, QProcess::CrashExit);
        // Any crash gives CrashExit, so the output must also name the failed condition and its
        // message.
        QVERIFY2(run.output.contains(QStringLiteral("ENFORCE: \"!_account\" in file"))
                && run.output.contains(QStringLiteral("with message: should only setAccount once")),
            qPrintable(run.output));
    }
};

QTEST_GUILESS_MAIN(TestCredentials)
#include "testcredentials.moc"
