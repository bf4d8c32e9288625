// The scheduler's rules on given times: the pause before the next start, the delay of a folder
// that keeps failing, and what the 5 s tick queues again.
#include "syncschedule.h"

#include <QTest>

using namespace HVC;
using SyncSchedule::TickReason;

// Checks three functions of SyncSchedule against tables of fixed numbers. Each slot ending in
// _data fills the rows, and QTest then runs the slot of the same name once per row, which fetches
// its columns by name and compares one result. Times go in as plain milliseconds, so no clock,
// folder or server takes part and no row depends on another. A column renamed in a table has to be
// renamed in its QFETCH as well.
class TestSyncSchedule : public QObject
{
    Q_OBJECT

private slots:
    void startDelay_data()
    {
        QTest::addColumn<bool>("hasLastRun");
        QTest::addColumn<qint64>("durationMs");
        QTest::addColumn<qint64>("sinceEndMs");
        QTest::addColumn<qint64>("delayMs");

        // The pause is 50 * sqrt(duration in ms), less the time since the run ended: 50 *
        // sqrt(4000) = 3162, and 3162 - 1000 leaves 2162. The casts matter because QTest does not
        // convert a value to its column's type.
        QTest::newRow("4,000 ms run ended 1,000 ms ago")
            << true << qint64(4000) << qint64(1000) << qint64(2162);
        // Without a last run the delay is a flat 100 ms; the duration of 4,000 ms passed along
        // does not count.
        QTest::newRow("no last run") << false << qint64(4000) << qint64(0) << qint64(100);
        QTest::newRow("4 ms run, just ended") << true << qint64(4) << qint64(0) << qint64(100);
        QTest::newRow("25 ms run") << true << qint64(25) << qint64(0) << qint64(250);
        QTest::newRow("400 ms run") << true << qint64(400) << qint64(0) << qint64(1000);
        // 50 * 1200 meets the one-minute cap exactly. The next row exceeds it: about 70,710 is cut
        // to 60,000 first, and only then are the 20,000 ms already waited taken off.
        QTest::newRow("1,440,000 ms run") << true << qint64(1440000) << qint64(0) << qint64(60000);
        QTest::newRow("2,000,000 ms run ended 20 s ago")
            << true << qint64(2000000) << qint64(20000) << qint64(40000);
        // A pause that is over gives 1 ms, not 0 or less: here 0 - 500,000, in the next row 1,000
        // - 1,000.
        QTest::newRow("0 ms run long ago") << true << qint64(0) << qint64(500000) << qint64(1);
        QTest::newRow("pause just passed") << true << qint64(400) << qint64(1000) << qint64(1);
        // 1000 * sqrt(5) / 20 = 111.8, truncated.
        QTest::newRow("5 ms run, truncated") << true << qint64(5) << qint64(0) << qint64(111);
    }

    void startDelay()
    {
        QFETCH(bool, hasLastRun);
        QFETCH(qint64, durationMs);
        QFETCH(qint64, sinceEndMs);
        QFETCH(qint64, delayMs);
        QCOMPARE(SyncSchedule::startDelayMs(hasLastRun, durationMs, sinceEndMs), delayMs);
    }

    void retryDelay_data()
    {
        QTest::addColumn<int>("failures");
        QTest::addColumn<qint64>("delayMs");
        QTest::newRow("none") << 0 << qint64(0);
        QTest::newRow("two") << 2 << qint64(0);
        // The first delay comes with the third failure, and the steps are two failures wide: 3 and
        // 4, 5 and 6, then 7 and up without further growth.
        QTest::newRow("three") << 3 << qint64(10000);
        QTest::newRow("four") << 4 << qint64(10000);
        QTest::newRow("five") << 5 << qint64(30000);
        QTest::newRow("six") << 6 << qint64(30000);
        QTest::newRow("seven") << 7 << qint64(60000);
        QTest::newRow("a hundred") << 100 << qint64(60000);
    }

    void retryDelay()
    {
        QFETCH(int, failures);
        QFETCH(qint64, delayMs);
        QCOMPARE(SyncSchedule::retryDelayMs(failures), delayMs);
    }

    void tick_data()
    {
        QTest::addColumn<qint64>("sinceLastSyncMs");
        QTest::addColumn<int>("failures");
        QTest::addColumn<bool>("delayedFollowUp");
        QTest::addColumn<TickReason>("reason");

        QTest::newRow("quiet folder") << qint64(5000) << 0 << false << TickReason::None;
        // The interval must be exceeded, not just reached, as this row and the next show one
        // millisecond apart.
        QTest::newRow("force interval passed")
            << qint64(7200001) << 0 << false << TickReason::ForceSyncInterval;
        QTest::newRow("force interval reached, not passed")
            << qint64(7200000) << 0 << false << TickReason::None;
        // The retry limit is strict too. A second failure lengthens the wait: 10,001 ms no longer
        // suffice, 60,001 do.
        QTest::newRow("one failure, 10,000 ms") << qint64(10000) << 1 << false << TickReason::None;
        QTest::newRow("one failure, 10,001 ms") << qint64(10001) << 1 << false << TickReason::Retry;
        QTest::newRow("two failures, 10,001 ms") << qint64(10001) << 2 << false << TickReason::None;
        QTest::newRow("two failures, 60,001 ms") << qint64(60001) << 2 << false << TickReason::Retry;
        // With three failures even ten minutes bring no retry, unless a delayed follow-up is
        // pending as in the next row.
        QTest::newRow("three failures, waits for the interval")
            << qint64(600000) << 3 << false << TickReason::None;
        QTest::newRow("three failures, delayed follow-up") << qint64(60001) << 3 << true << TickReason::Retry;
        QTest::newRow("delayed follow-up after success") << qint64(10001) << 0 << true << TickReason::Retry;
        QTest::newRow("delayed follow-up, too early") << qint64(9999) << 0 << true << TickReason::None;
    }

    void tick()
    {
        QFETCH(qint64, sinceLastSyncMs);
        QFETCH(int, failures);
        QFETCH(bool, delayedFollowUp);
        QFETCH(TickReason, reason);
        // All rows share a force interval of 7,200,000 ms (two hours); the force rows in the table
        // are built around it.
        QCOMPARE(SyncSchedule::tickReason(sinceLastSyncMs, 7200000, failures, delayedFollowUp), reason);
    }
};

// No GUI class is used, so a QCoreApplication is enough. The moc include below is needed because
// the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestSyncSchedule)
#include "testsyncschedule.moc"
