// The user-data fetcher against the test server: what it stores in the account, when it
// announces the quota, and how it waits after a failure.
#include "accountstate.h"
#include "serveraccount.h"
#include "temporaryconfig.h"
#include "userinfo.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

#include <limits>

using namespace HVC;
using namespace TestSupport;
using TestServer::Fault;

class TestUserInfo : public QObject
{
    Q_OBJECT

    std::unique_ptr<TemporaryConfig> _config;

private slots:
    void initTestCase() { _config = std::make_unique<TemporaryConfig>(); }

    // The first answer announces the quota, later equal ones do not; id and display name land
    // in the account.
    void storesAndAnnounces()
    {
        ServerAccount fixture;
        fixture.server().user(QStringLiteral("alice"))->displayName = QStringLiteral("Alice A.");
        fixture.server().user(QStringLiteral("alice"))->quotaBytes = 1000000;
        fixture.server().tree(QStringLiteral("alice")).putFile("a.txt", "12345");
        const AccountStatePtr state(new AccountState(fixture.account()));
        state->signOutByUi();

        UserInfo info(state.data(), true, false);
        QSignalSpy quota(&info, &UserInfo::quotaUpdated);
        QSignalSpy last(&info, &UserInfo::fetchedLastInfo);
        info.setActive(true);
        QVERIFY(last.wait(20000));
        QCOMPARE(quota.count(), 1);
        QCOMPARE(quota.first().at(0).toLongLong(), 1000000);
        QCOMPARE(quota.first().at(1).toLongLong(), 5);
        QCOMPARE(fixture.account()->davDisplayName(), QStringLiteral("Alice A."));

        info.slotFetchInfo();
        QVERIFY(last.wait(20000));
        QCOMPARE(quota.count(), 1);
    }

    void quota_data()
    {
        QTest::addColumn<QByteArray>("quota");
        QTest::addColumn<qint64>("total");
        QTest::addColumn<qint64>("used");
        constexpr auto most = std::numeric_limits<qint64>::max();
        constexpr auto least = std::numeric_limits<qint64>::min();
        QTest::newRow("fractions truncated")
            << QByteArray(R"({"quota": 10.9, "used": 1.9})") << qint64(10) << qint64(1);
        QTest::newRow("unlimited total passes")
            << QByteArray(R"({"quota": -3, "used": 7})") << qint64(-3) << qint64(7);
        QTest::newRow("missing values") << QByteArray("{}") << qint64(0) << qint64(0);
        QTest::newRow("texts instead of numbers")
            << QByteArray(R"({"quota": "5", "used": "3"})") << qint64(0) << qint64(0);
        QTest::newRow("beyond 64 bits") << QByteArray(R"({"quota": 1e30, "used": -1e30})") << most << least;
    }

    // The quota is read as the server sends it, truncated to whole bytes; a number past the 64-bit
    // range ends at its edge instead of turning into an arbitrary value.
    void quota()
    {
        QFETCH(QByteArray, quota);
        QFETCH(qint64, total);
        QFETCH(qint64, used);
        ServerAccount fixture;
        const QByteArray body =
            R"({"ocs": {"meta": {"statuscode": 100}, "data": {"id": "alice", "quota": )" + quota + "}}}";
        fixture.server().faults().add(Fault::onPath("cloud/user$").reply(200, body, "application/json"));
        const AccountStatePtr state(new AccountState(fixture.account()));
        state->signOutByUi();
        UserInfo info(state.data(), true, false);
        QSignalSpy announced(&info, &UserInfo::quotaUpdated);
        QSignalSpy last(&info, &UserInfo::fetchedLastInfo);
        info.setActive(true);
        QVERIFY(last.wait(20000));
        QCOMPARE(announced.count(), 1);
        QCOMPARE(announced.first().at(0).toLongLong(), total);
        QCOMPARE(announced.first().at(1).toLongLong(), used);
    }

    // Without the allow-disconnected flag a signed-out account is not asked for.
    void disconnectedNotFetched()
    {
        ServerAccount fixture;
        const AccountStatePtr state(new AccountState(fixture.account()));
        state->signOutByUi();
        UserInfo info(state.data(), false, false);
        info.setActive(true);
        QVERIFY(!info.canGetInfo());
        QTest::qWait(200);
        QCOMPARE(fixture.server().journal().count("GET", "cloud/user"), 0);
    }

    // Activated again soon after an answer, it waits for the rest of the 30 s instead of asking now.
    void reactivationWaitsForTheRest()
    {
        ServerAccount fixture;
        const AccountStatePtr state(new AccountState(fixture.account()));
        state->signOutByUi();
        UserInfo info(state.data(), true, false);
        QSignalSpy last(&info, &UserInfo::fetchedLastInfo);
        info.setActive(true);
        QVERIFY(last.wait(20000));
        info.setActive(false);
        info.setActive(true);
        QTest::qWait(500);
        QCOMPARE(fixture.server().journal().count("GET", "cloud/user"), 1);
    }

    // A failed request is tried again after about 5 s, not 30.
    void retryAfterFailure()
    {
        ServerAccount fixture;
        fixture.server().faults().add(Fault::onPath("cloud/user$").once().reply(500));
        const AccountStatePtr state(new AccountState(fixture.account()));
        state->signOutByUi();
        UserInfo info(state.data(), true, false);
        QSignalSpy last(&info, &UserInfo::fetchedLastInfo);
        QSignalSpy quota(&info, &UserInfo::quotaUpdated);
        QElapsedTimer timer;
        timer.start();
        info.setActive(true);
        // The failed fetch still ends, announcing no made-up quota.
        QVERIFY(last.wait(20000));
        QCOMPARE(quota.count(), 0);
        // The retry is the first request that gets an answer (a failed one may be re-sent at once).
        const auto answered = [&fixture] {
            const auto entries = fixture.server().journal().matching("GET");
            return std::any_of(entries.cbegin(), entries.cend(),
                [](const auto &e) { return e.path.endsWith("cloud/user") && e.status == 200; });
        };
        QTRY_VERIFY_WITH_TIMEOUT(answered(), 20000);
        // A coarse timer, as Qt's are by default, may fire up to 5 % early.
        QVERIFY2(timer.elapsed() >= UserInfo::retryAfterFailureMs * 95 / 100,
            qPrintable(QStringLiteral("retried after %1 ms").arg(timer.elapsed())));
        QTRY_COMPARE_WITH_TIMEOUT(last.count(), 2, 20000);
        QCOMPARE(quota.count(), 1);
    }
};

QTEST_MAIN(TestUserInfo)
#include "testuserinfo.moc"
