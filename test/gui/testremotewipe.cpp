// The remote wipe against the test server and the real Secret Service: an account whose
// credentials the server rejects asks with its stored app password whether it must wipe itself,
// and only a plain JSON true removes it; the confirmation carries nothing of the account's login,
// and a server that answers without end, or a byte at a time, costs a bounded reply.
#include "abstractnetworkjob.h"
#include "accountmanager.h"
#include "accountstate.h"
#include "fileserver.h"
#include "keychainentries.h"
#include "logcapture.h"
#include "mainthreadstalls.h"
#include "peakmemory.h"
#include "remotewipehandler.h"
#include "replyrecorder.h"
#include "replysizelimit.h"
#include "temporaryconfig.h"
#include "timeouts.h"
#include "wipeaccount.h"

#include <QStandardPaths>
#include <QTest>

using namespace HVC;
using namespace HVC::TestServer;
using namespace TestSupport;

namespace {

const QString checkPath = QStringLiteral("^/index.php/core/wipe/check$");

} // namespace

class TestRemoteWipe : public QObject
{
    Q_OBJECT

    std::unique_ptr<TemporaryConfig> _config;

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        _config = std::make_unique<TemporaryConfig>();
        QVERIFY(_config->isValid());
    }

    void cleanup() { AccountManager::instance()->shutdown(); }

    // A wipe the server confirms removes the account with its settings and keychain entry and
    // confirms it with the token alone: no login or cookie of the account. Both requests, like
    // the account's own, went through its access manager, bounded.
    void confirmedWipe()
    {
        WipeServer fixture;
        QVERIFY(fixture.server.start());
        const QString appPassword = fixture.server.addAppPassword(QStringLiteral("alice"));
        QVERIFY(fixture.wipe->orderWipe(fixture.server, appPassword));
        LogCapture log;
        ReplyRecorder recorder;

        const auto account = addWipeableAccount(fixture.server, appPassword)->account();
        const QString key = appPasswordKey(account);
        QTRY_VERIFY_WITH_TIMEOUT(!isRegistered(account), 20000);
        QVERIFY(account->isRemoteWipeRequested());
        QTRY_COMPARE_WITH_TIMEOUT(fixture.wipe->calls("success").size(), 1, 20000);

        const auto success = fixture.wipe->calls("success").first();
        QCOMPARE(success.token, appPassword);
        QCOMPARE(success.status, 200);
        QVERIFY(!success.withAuthorization);
        QVERIFY(!success.withCookie);
        const auto posts = fixture.server.journal().matching("POST");
        QCOMPARE(posts.size(), 2);
        for (const auto &post : posts) {
            QCOMPARE(post.headers.value("Content-Type"), QByteArray("application/x-www-form-urlencoded"));
            QVERIFY(!post.headers.contains("Authorization"));
            QVERIFY(!post.headers.contains("Cookie"));
        }
        const QStringList unbounded = recorder.unbounded(fixture.server.journal());
        QVERIFY2(unbounded.isEmpty(), qPrintable(unbounded.join(QLatin1Char('\n'))));
        QVERIFY(log.contains(QStringLiteral("Starting remote wipe for")));
        QVERIFY(!log.contains(appPassword));
        auto settings = _config->userSettings();
        QVERIFY(!settings->childGroups().contains(QStringLiteral("Accounts"))
            || settings->value(QStringLiteral("Accounts/%1/url").arg(account->id())).isNull());
        QTRY_VERIFY_WITH_TIMEOUT(!readKeychainEntry(key), 20000);
    }

    void declinedWipe_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("warning");

        QTest::newRow("wipe false") << 200 << QByteArray(R"({"wipe":false})") << QString();
        QTest::newRow("wipe as the string true") << 200 << QByteArray(R"({"wipe":"true"})") << QString();
        QTest::newRow("wipe as a number") << 200 << QByteArray(R"({"wipe":1})") << QString();
        QTest::newRow("no wipe member") << 200 << QByteArray(R"({"other":true})") << QString();
        QTest::newRow("an array") << 200 << QByteArray(R"([true])") << QString();
        QTest::newRow("not JSON") << 200 << QByteArray("wipe")
                                  << "Could not parse the JSON returned from the server";
        QTest::newRow("error text with an HTTP error")
            << 400 << QByteArray(R"({"error":"<b>no</b> such device"})")
            << "Error returned from the server: <em>&lt;b&gt;no&lt;/b&gt; such device</em>";
        QTest::newRow("HTTP error") << 503 << QByteArray("busy")
                                    << "There was an error accessing the 'token' endpoint";
        // The check goes out without the login, and a challenge gets none either.
        QTest::newRow("login asked for")
            << 401 << QByteArray(R"({"error":"who"})") << "Error returned from the server: <em>who</em>";
    }

    // Anything but a JSON true keeps the account and its folders and sends no confirmation; the
    // account stays signed out until the user gives credentials again.
    void declinedWipe()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, warning);
        WipeServer fixture;
        fixture.server.faults().add(Fault::onPath(checkPath)
                                        .reply(status, body, "application/json")
                                        .withHeader("WWW-Authenticate", "Basic realm=\"wipe\""));
        // The login is refused, so the account asks.
        fixture.server.faults().add(Fault::onPath("^/remote.php/dav/").reply(401));
        QVERIFY(fixture.server.start());
        const QString appPassword = fixture.server.addAppPassword(QStringLiteral("alice"));
        LogCapture log;

        auto *state = addWipeableAccount(fixture.server, appPassword);
        const auto account = state->account();
        // A challenge is answered once, so the check may go out twice.
        QTRY_VERIFY_WITH_TIMEOUT(fixture.server.journal().count("POST", checkPath) >= 1, 20000);
        QTest::qWait(300);
        QVERIFY(isRegistered(account));
        QVERIFY(!account->isRemoteWipeRequested());
        QCOMPARE(state->state(), AccountState::SignedOut);
        QCOMPARE(fixture.server.journal().count("POST", "^/index.php/core/wipe/success$"), 0);
        if (!warning.isEmpty())
            QVERIFY2(log.count(warning, QtWarningMsg) == 1,
                qPrintable(log.messages("brevora.gui.remotewipe").join('\n')));
        // A challenge is answered as for any request that carries no login: a made-up user.
        for (const auto &check : fixture.server.journal().matching("POST", checkPath)) {
            const QByteArray login = QByteArray::fromBase64(check.headers.value("Authorization").mid(6));
            QVERIFY2(!login.contains(appPassword.toUtf8()) && !login.startsWith("alice:"), login.constData());
        }
    }

    // A check answered without end is cut at the reply bound, within a few times its memory; one
    // answered a byte a second ends at the time-out. Either way the account asks for credentials.
    void unboundedCheckAnswer_data()
    {
        QTest::addColumn<bool>("endless");
        QTest::newRow("endless") << true;
        QTest::newRow("a byte a second") << false;
    }

    void unboundedCheckAnswer()
    {
        QFETCH(bool, endless);
        WipeServer fixture;
        fixture.server.setWorkerThreads(1);
        auto fault = Fault::onPath(checkPath).reply(200, "{", "application/json");
        fixture.server.faults().add(
            endless ? fault.endless(QByteArray(4096, 'x')) : fault.endless("x").slow(1, 1000));
        fixture.server.faults().add(Fault::onPath("^/remote.php/dav/").reply(401));
        QVERIFY(fixture.server.start());
        const QString appPassword = fixture.server.addAppPassword(QStringLiteral("alice"));
        LogCapture log;
        PeakMemory peak;
        QVERIFY(peak.isValid());
        std::unique_ptr<MainThreadStalls> busy;
        if (endless)
            busy = std::make_unique<MainThreadStalls>(fixture.server);
        const int timeoutSeconds = scaledTimeout(3000) / 1000;
        const int savedTimeout = AbstractNetworkJob::httpTimeout;
        if (!endless)
            AbstractNetworkJob::httpTimeout = timeoutSeconds;

        auto *state = addWipeableAccount(fixture.server, appPassword);
        const QString failure = endless ? receivedReplyTooLarge(AbstractNetworkJob::defaultMaxReplyBytes)
                                        : replyTooSlow(qint64(timeoutSeconds) * 1000);
        QTRY_VERIFY_WITH_TIMEOUT(
            log.contains(QStringLiteral("There was an error accessing the 'token' endpoint: <br><em>%1</em>")
                             .arg(failure.toHtmlEscaped())),
            timeoutSeconds * 3000 + 20000);
        AbstractNetworkJob::httpTimeout = savedTimeout;
        busy.reset();
        const qint64 grown = peak.growth();
        const qint64 bound = PeakMemory::boundFor(AbstractNetworkJob::defaultMaxReplyBytes);
        peak.report(endless ? "endless wipe check" : "trickled wipe check", bound);
        QVERIFY2(grown <= bound, QByteArray::number(grown).constData());
        QVERIFY(isRegistered(state->account()));
        QCOMPARE(state->state(), AccountState::SignedOut);
        QTRY_VERIFY(fixture.server.journal().matching("POST", checkPath).value(0).cancelled);
    }

    // Two accounts of one user on one host share their display name: the wipe ordered for the
    // second one removes that one and leaves the first alone.
    void wipeOfTheOwnAccount()
    {
        WipeServer fixture;
        QVERIFY(fixture.server.start());
        const QString first = fixture.server.addAppPassword(QStringLiteral("alice"));
        const QString second = fixture.server.addAppPassword(QStringLiteral("alice"));
        auto *firstState = addWipeableAccount(fixture.server, first);
        QTRY_COMPARE_WITH_TIMEOUT(firstState->state(), AccountState::Connected, 20000);

        QVERIFY(fixture.wipe->orderWipe(fixture.server, second));
        const auto secondAccount = addWipeableAccount(fixture.server, second)->account();
        QCOMPARE(secondAccount->displayName(), firstState->account()->displayName());
        QTRY_VERIFY_WITH_TIMEOUT(!isRegistered(secondAccount), 20000);
        QTRY_COMPARE_WITH_TIMEOUT(fixture.wipe->calls("success").size(), 1, 20000);
        QVERIFY(isRegistered(firstState->account()));
        QVERIFY(!firstState->account()->isRemoteWipeRequested());
        QCOMPARE(firstState->state(), AccountState::Connected);
    }

    // Without an app password in the keychain nothing is asked; an account removed by other
    // means confirms nothing.
    void nothingToAsk()
    {
        WipeServer fixture;
        fixture.server.faults().add(Fault::onPath("^/remote.php/dav/").reply(401));
        QVERIFY(fixture.server.start());
        LogCapture log(QStringLiteral("brevora.gui.remotewipe.debug=true"));
        auto *state = addWipeableAccount(fixture.server, QString());
        QTRY_VERIFY_WITH_TIMEOUT(
            log.contains(QStringLiteral("not checking remote wipe status: app password is empty")), 20000);
        QCOMPARE(state->state(), AccountState::SignedOut);
        AccountManager::instance()->deleteAccount(state);
        QTest::qWait(300);
        QVERIFY(fixture.wipe->calls().isEmpty());
    }
};

QTEST_MAIN(TestRemoteWipe)
#include "testremotewipe.moc"
