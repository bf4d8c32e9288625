// An account's connection state against the test server, with the check intervals shortened:
// it connects, signs out when the server rejects its credentials, holds back the return after
// maintenance, and keeps its navigation apps current with their ETag.
#include "accountstate.h"
#include "ocsaccountapps.h"
#include "pushnotifications.h"
#include "pushserver.h"
#include "serveraccount.h"
#include "logcapture.h"
#include "temporaryconfig.h"

#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>

using namespace HVC;
using namespace TestSupport;
using TestServer::Fault;

namespace {

// The ids and names come back in connects(), which expects a list of two and looks up "activity"
// to get the name "Activity". Changing an entry here means changing those checks too.
QJsonArray twoApps()
{
    return QJsonArray{
        QJsonObject{{"id", "files"}, {"name", "Files"}, {"href", "https://h/apps/files"},
            {"icon", "https://h/f.svg"}},
        QJsonObject{{"id", "activity"}, {"name", "Activity"}, {"href", "https://h/apps/activity"},
            {"icon", "https://h/a.svg"}},
    };
}

// Polls while the event loop runs, so timers and network replies are handled during the wait. It
// returns true as soon as the state matches, at once if it already does, and false after the
// timeout. A state that begins and ends between two polls goes unnoticed, so only states that last
// a while can be waited for this way.
bool reaches(const AccountStatePtr &state, AccountState::State wanted, int timeoutMs = 30000)
{
    return QTest::qWaitFor([&] { return state->state() == wanted; }, timeoutMs);
}

} // namespace

// Cases that talk to a server build their own ServerAccount and then an AccountState on its
// account. The state is declared after the fixture and so is destroyed before it. What the cases
// share is the temporary configuration and the static timing of AccountState; a case that changes
// the timing saves it first and puts it back at its end.
class TestAccountState : public QObject
{
    Q_OBJECT

    std::unique_ptr<TemporaryConfig> _config;

private slots:
    // Runs once before the first case. The configuration is kept in a member so that it outlives
    // each single case.
    void initTestCase()
    {
        _config = std::make_unique<TemporaryConfig>();
        // The timing is set on the class, not on an object, so it applies to the states created in
        // the cases that follow. A check every 300 ms lets the waits below see several checks
        // within seconds, and the back-off can grow to 2400 ms, eight times the interval.
        AccountState::Timing timing;
        timing.checkIntervalMs = 300;
        timing.maxBackoffMs = 2400;
        // Base and spread together give the range that maintenanceDelay() tests: from 600 ms up
        // to, but not including, 600 + 400 = 1000 ms.
        timing.reconnectDelayBaseMs = 600;
        timing.reconnectDelaySpreadMs = 400;
        AccountState::setTiming(timing);
    }

    void connects()
    {
        ServerAccount fixture;
        fixture.server().navigationApps().setApps(twoApps());
        const AccountStatePtr state(new AccountState(fixture.account()));
        // The spy is attached before the event loop runs again, so an early announcement of the
        // apps cannot be missed.
        QSignalSpy apps(state.data(), &AccountState::hasFetchedNavigationApps);
        QVERIFY(reaches(state, AccountState::Connected));
        QCOMPARE(state->connectionStatus(), ConnectionValidator::Connected);
        QCOMPARE(state->retryCount(), 0);
        // The app list arrives in a reply of its own, which may come after the state has turned
        // Connected, so it gets a separate wait. The list, the lookup and the ETag are read only
        // after that.
        QTRY_VERIFY_WITH_TIMEOUT(!apps.isEmpty(), 20000);
        QCOMPARE(state->appList().size(), 2);
        QCOMPARE(state->findApp(QStringLiteral("activity"))->name(), QStringLiteral("Activity"));
        QCOMPARE(state->findApp(QString()), nullptr);
        QCOMPARE(state->navigationAppsEtagResponseHeader(), fixture.server().navigationApps().etag());
    }

    // The second fetch sends the ETag back; the 304 keeps the list and announces nothing.
    void navigationAppsNotModified()
    {
        ServerAccount fixture;
        fixture.server().navigationApps().setApps(twoApps());
        const AccountStatePtr state(new AccountState(fixture.account()));
        // Connecting fetches the apps by itself, as connects() shows. With the account signed out,
        // the explicit calls below are the fetches that the spy and the journal count.
        state->signOutByUi();
        QSignalSpy apps(state.data(), &AccountState::hasFetchedNavigationApps);
        state->fetchNavigationApps();
        QVERIFY(apps.wait(20000));
        // Kept for the comparison at the end, which shows that the 304 leaves the very same
        // entries in place and does not rebuild or empty the list.
        const auto first = state->appList();
        QCOMPARE(first.size(), 2);

        // Drops the first fetch from the journal, so the count of one below can only be met by the
        // second.
        fixture.server().journal().clear();
        state->fetchNavigationApps();
        QTRY_VERIFY_WITH_TIMEOUT(fixture.server().journal().count("GET", "navigation/apps") == 1, 20000);
        // The journal shows that the server got the request, not that the client has handled the
        // reply. The pause gives a wrong second announcement time to reach the spy before its
        // count is compared.
        QTest::qWait(200);
        QCOMPARE(fixture.server().journal().last().headers.value("If-None-Match"),
            fixture.server().navigationApps().etag());
        QCOMPARE(fixture.server().journal().last().status, 304);
        QCOMPARE(apps.count(), 1);
        QCOMPARE(state->appList(), first);
    }

    // A rejected PROPFIND signs the account out at once.
    void signsOutOn401()
    {
        ServerAccount fixture;
        // Only the root of the user's files is refused. The status document still answers, so the
        // check gets as far as the PROPFIND and the sign-out comes from the 401, not from a server
        // that looks absent.
        fixture.server().faults().add(Fault::onPath("^/remote.php/dav/files/alice/$").reply(401));
        const AccountStatePtr state(new AccountState(fixture.account()));
        QVERIFY(reaches(state, AccountState::SignedOut));
    }

    // After maintenance the first Connected result is held back by the reconnection delay.
    void maintenanceDelay()
    {
        ServerAccount fixture;
        // A local copy is changed and handed back, so the other fields of the status document stay
        // as the server had them. The same copy is used again below to end the maintenance.
        auto document = fixture.server().statusDocument();
        document.insert(QStringLiteral("maintenance"), true);
        fixture.server().setStatusDocument(document);
        const AccountStatePtr state(new AccountState(fixture.account()));
        QVERIFY(reaches(state, AccountState::MaintenanceMode));
        // The delay is chosen within a spread, so the test checks a half-open range and not one
        // value: 600 and 999 pass, 1000 does not.
        QVERIFY(state->reconnectionDelayMs() >= 600 && state->reconnectionDelayMs() < 1000);

        document.insert(QStringLiteral("maintenance"), false);
        fixture.server().setStatusDocument(document);
        // Waits for the result of the last check, not for the state. The two differ during the
        // delay: the check already says Connected while the state still says MaintenanceMode, and
        // the next comparison has to fall into that window of at least 600 ms.
        QVERIFY(QTest::qWaitFor(
            [&] { return state->lastConnectionStatus() == ConnectionValidator::Connected; }, 30000));
        // Held back: still in maintenance until the delay has passed.
        QCOMPARE(state->state(), AccountState::MaintenanceMode);
        QVERIFY(reaches(state, AccountState::Connected));
    }

    // Terms not accepted: announced once; accepting them and connecting announces that.
    void termsOfServiceChangedOnce()
    {
        ServerAccount fixture;
        fixture.server().termsOfService().setHasSigned(false);
        // While the terms stand unsigned the server refuses the WebDAV requests too.
        fixture.server().faults().add(
            Fault::onPath("^/remote.php/dav/")
                .method("PROPFIND")
                .after(1)
                .reply(403,
                    "<?xml version=\"1.0\"?><d:error xmlns:d=\"DAV:\" xmlns:s=\"http://sabredav.org/ns\">"
                    "<s:exception>HVA\\TermsOfService\\TermsNotSignedException</s:exception></d:error>"));
        const AccountStatePtr state(new AccountState(fixture.account()));
        // Counts both directions: one signal for entering the state that waits for the signature
        // and one for leaving it. Argument 1 of the signal carries the new state.
        QSignalSpy terms(state.data(), &AccountState::termsOfServiceChanged);
        QVERIFY(reaches(state, AccountState::NeedToSignTermsOfService));
        // Later checks repeat the result; it is announced once.
        QVERIFY(
            QTest::qWaitFor([&] { return fixture.server().journal().count("PROPFIND", ".") >= 3; }, 30000));
        // At least three PROPFINDs have gone out by now, so a signal for each failed check would
        // have raised this count above one.
        QCOMPARE(terms.count(), 1);
        fixture.server().faults().clear();
        fixture.server().termsOfService().setHasSigned(true);
        QVERIFY(reaches(state, AccountState::Connected));
        // The second signal belongs to the return to Connected, which the state argument of the
        // last entry confirms.
        QCOMPARE(terms.count(), 2);
        QCOMPARE(terms.last().at(1).value<AccountState::State>(), AccountState::Connected);
    }

    // With push up the periodic check rests, but not while the terms wait: signing them is noticed,
    // and a push connection that comes back does not pass for a connection to the files.
    void termsOfServiceSignedWhilePushIsUp()
    {
        ServerAccount fixture;
        TestServer::PushServer push(fixture.server());
        // The push server is up before the AccountState exists, so push can be set up as soon as
        // the account connects.
        QVERIFY(push.start());
        const AccountStatePtr state(new AccountState(fixture.account()));
        QVERIFY(reaches(state, AccountState::Connected));
        // pushNotifications() is tested for null first because this wait can begin before the
        // object exists; being ready is a later step again.
        QTRY_VERIFY_WITH_TIMEOUT(
            fixture.account()->pushNotifications() && fixture.account()->pushNotifications()->isReady(),
            30000);

        // Created after the first Connected, so it records only the changes that the terms cause.
        QSignalSpy terms(state.data(), &AccountState::termsOfServiceChanged);
        fixture.server().termsOfService().setHasSigned(false);
        fixture.server().faults().add(
            Fault::onPath("^/remote.php/dav/")
                .method("PROPFIND")
                .reply(403,
                    "<?xml version=\"1.0\"?><d:error xmlns:d=\"DAV:\" xmlns:s=\"http://sabredav.org/ns\">"
                    "<s:exception>HVA\\TermsOfService\\TermsNotSignedException</s:exception></d:error>"));
        // With push up the periodic check rests, so the changed terms are brought to the account's
        // notice through this signal.
        emit fixture.account()->termsOfServiceNeedToBeChecked();
        QVERIFY(reaches(state, AccountState::NeedToSignTermsOfService));

        // Push reconnects while the terms still wait: the account keeps waiting.
        QSignalSpy pushReady(fixture.account().data(), &Account::pushNotificationsReady);
        // Makes push come up a second time. Readiness normally connects the account, as
        // pushReadyConnects() shows, and this is the case where it must not.
        fixture.account()->trySetupPushNotifications();
        QVERIFY(pushReady.wait(30000));
        // One second covers about three check intervals of 300 ms, enough for a wrong change of
        // state to show.
        QTest::qWait(1000);
        QCOMPARE(state->state(), AccountState::NeedToSignTermsOfService);

        // No signal is emitted after the signing. Connected can be reached only if the account
        // keeps checking by itself while the terms wait.
        fixture.server().faults().clear();
        fixture.server().termsOfService().setHasSigned(true);
        QVERIFY(reaches(state, AccountState::Connected));
        QCOMPARE(terms.last().at(1).value<AccountState::State>(), AccountState::Connected);
    }

    // The expected values grow by 62000 ms for each failure: five give 5 x 62000 = 310000. No
    // failure counts like one, and growth stops at eight, 8 x 62000 = 496000, which 40 failures do
    // not exceed.
    void backoff_data()
    {
        QTest::addColumn<int>("retryCount");
        QTest::addColumn<qint64>("backoffMs");
        QTest::newRow("no failure") << 0 << qint64(62000);
        QTest::newRow("one") << 1 << qint64(62000);
        QTest::newRow("five") << 5 << qint64(310000);
        QTest::newRow("eight") << 8 << qint64(496000);
        QTest::newRow("many") << 40 << qint64(496000);
    }

    void backoff()
    {
        QFETCH(int, retryCount);
        QFETCH(qint64, backoffMs);
        // The rows are computed from the default timing, so the shortened one is set aside for the
        // comparison and then put back for the later cases.
        const auto shortened = AccountState::timing();
        AccountState::setTiming({});
        QCOMPARE(AccountState::checkBackoffMs(retryCount), backoffMs);
        AccountState::setTiming(shortened);
    }

    // After a failed check the periodic one waits out its back-off: it sends nothing until then.
    void failureHoldsTheNextCheckBack()
    {
        const auto shortened = AccountState::timing();
        auto slow = shortened;
        // Ten minutes between checks keeps the periodic timer out of this case, so the slot
        // invoked below is the only trigger.
        slow.checkIntervalMs = 600000;
        AccountState::setTiming(slow);
        ServerAccount fixture;
        fixture.server().faults().add(Fault::onPath("status.php$").reply(500));
        const AccountStatePtr state(new AccountState(fixture.account()));
        QVERIFY(reaches(state, AccountState::NetworkError));
        QCOMPARE(state->retryCount(), 1);
        // Lets traffic of the failed check run out before the journal is emptied; a late entry
        // would spoil the count of zero.
        QTest::qWait(100);
        fixture.server().journal().clear();
        LogCapture log;
        // The slot is called by its name as a string, so renaming it still compiles and fails only
        // here at run time. Caller and object share a thread, so the call runs directly and its
        // log line can be counted on the next line.
        QVERIFY(QMetaObject::invokeMethod(state.data(), "slotCheckConnection"));
        QCOMPARE(log.count(QStringLiteral("timer has not expired")), 1);
        QTest::qWait(200);
        QCOMPARE(fixture.server().journal().entries().size(), 0);
        AccountState::setTiming(shortened);
    }

    // The rows sit on both sides of the limit: a tag 30 seconds old still spares the check, one of
    // 31 seconds does not.
    void etagShortcut_data()
    {
        QTest::addColumn<int>("secondsAgo");
        QTest::addColumn<bool>("checked");
        QTest::newRow("10 s") << 10 << false;
        QTest::newRow("30 s") << 30 << false;
        QTest::newRow("31 s") << 31 << true;
    }

    // A connected account whose folder got the root ETag within the poll interval is not checked.
    void etagShortcut()
    {
        QFETCH(int, secondsAgo);
        QFETCH(bool, checked);
        const auto shortened = AccountState::timing();
        // The long interval keeps periodic checks away, so a PROPFIND seen below stems from the
        // explicit checkConnectivity().
        auto slow = shortened;
        slow.checkIntervalMs = 600000;
        AccountState::setTiming(slow);
        ServerAccount fixture;
        const AccountStatePtr state(new AccountState(fixture.account()));
        QVERIFY(reaches(state, AccountState::Connected));
        QTest::qWait(100);
        fixture.server().journal().clear();
        // The negative offset dates the tag back: with 31 it lies 31 seconds before now.
        state->tagLastSuccessfullETagRequest(QDateTime::currentDateTimeUtc().addSecs(-secondsAgo));
        // The message looked for is a debug one, so its category is switched on for the length of
        // the capture.
        LogCapture log(QStringLiteral("brevora.gui.account.state.debug=true"));
        state->checkConnectivity();
        // When a check is due, a connected account goes straight to the PROPFIND; the count of
        // zero GETs shows that the status document is not asked for again. When none is due, the
        // log line is the evidence.
        if (checked) {
            QTRY_COMPARE_WITH_TIMEOUT(fixture.server().journal().count("PROPFIND", "."), 1, 20000);
            QCOMPARE(fixture.server().journal().count("GET", "."), 0);
        } else {
            QCOMPARE(log.count(QStringLiteral("No connection check needed!")), 1);
        }
        AccountState::setTiming(shortened);
    }

    // Entering ServiceUnavailable checks once more at once; staying there does not.
    void serviceUnavailableRechecksOnce()
    {
        const auto shortened = AccountState::timing();
        auto slow = shortened;
        // With the next periodic check ten minutes away, the second PROPFIND can only be the extra
        // one made on entering the state.
        slow.checkIntervalMs = 600000;
        AccountState::setTiming(slow);
        ServerAccount fixture;
        fixture.server().faults().add(
            Fault::onPath("^/remote.php/dav/files/alice/$").method("PROPFIND").reply(503));
        const AccountStatePtr state(new AccountState(fixture.account()));
        QVERIFY(reaches(state, AccountState::ServiceUnavailable));
        // One request is the check that met the 503, the other the immediate repeat. The repeat
        // gets a 503 too, and the pause that follows shows that it does not start a third.
        QTRY_COMPARE_WITH_TIMEOUT(fixture.server().journal().count("PROPFIND", "."), 2, 20000);
        QTest::qWait(500);
        QCOMPARE(fixture.server().journal().count("PROPFIND", "."), 2);
        AccountState::setTiming(shortened);
    }

    // The availability probe runs in outage states only.
    void availabilityProbe()
    {
        ServerAccount fixture;
        const AccountStatePtr state(new AccountState(fixture.account()));
        QVERIFY(reaches(state, AccountState::Connected));
        QTest::qWait(100);
        fixture.server().journal().clear();
        // Four intervals, 1200 ms with the shortened timing, give a probe that ran while connected
        // ample chance to appear.
        QTest::qWait(4 * AccountState::timing().checkIntervalMs);
        QCOMPARE(fixture.server().journal().count("GET", "^/index.php/204$"), 0);

        // Both paths of the status document fail, so the new attempt cannot succeed through either
        // and ends in NetworkError.
        fixture.server().faults().add(Fault::onPath("^/status.php$").reply(500));
        fixture.server().faults().add(Fault::onPath("^/brevora/status.php$").reply(500));
        state->freshConnectionAttempt();
        QVERIFY(reaches(state, AccountState::NetworkError));
        // Emptied once the outage state is reached, so the probe that is counted was sent during
        // the outage.
        fixture.server().journal().clear();
        QTRY_VERIFY_WITH_TIMEOUT(fixture.server().journal().count("GET", "^/index.php/204$") > 0, 20000);
    }

    // Push notifications that become ready connect the account, whatever it was doing.
    void pushReadyConnects()
    {
        ServerAccount fixture;
        // Credentials that are not ready leave the state in SignedOut, a start from which no check
        // would lead to Connected by itself.
        fixture.credentials()->setReady(false);
        const AccountStatePtr state(new AccountState(fixture.account()));
        QVERIFY(reaches(state, AccountState::SignedOut));
        // The state is compared right after the signal without any wait, so the handler has to
        // change it directly, not through the event loop.
        emit fixture.account()->pushNotificationsReady(fixture.account());
        QCOMPARE(state->state(), AccountState::Connected);
    }

    // A number without a text of its own, here 10, falls back to a general text instead of an
    // empty one.
    void stateTexts()
    {
        QCOMPARE(AccountState::stateString(AccountState::Connected), QStringLiteral("Connected"));
        QCOMPARE(AccountState::stateString(static_cast<AccountState::State>(10)),
            QStringLiteral("Unknown account state"));
    }
};

QTEST_MAIN(TestAccountState)
#include "testaccountstate.moc"
