// The update scheduler with the process-wide updater pointed at the test server: the first
// check 3 s after start, the configured interval and its changes, the switches that turn
// automatic checks off, an interval beyond the timer's range, and the relayed announcement.
#include "configfile.h"
#include "fileserver.h"
#include "hvupdater.h"
#include "logcapture.h"
#include "temporaryconfig.h"
#include "updatehandler.h"
#include "updaterscheduler.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

#include <climits>

using namespace HVC;
using namespace HVC::TestServer;
using namespace TestSupport;

using namespace std::chrono_literals;

namespace {

constexpr int waitMs = 20000;

} // namespace

class TestUpdaterScheduler : public QObject
{
    Q_OBJECT

    std::unique_ptr<TemporaryConfig> _config;
    std::unique_ptr<FileServer> _server;
    UpdateHandler *_updates = nullptr;

    int requests() const { return _server->journal().count("GET", "^/updater/"); }

    // Lets a check in flight end, so the next test starts from a settled updater.
    static void settle()
    {
        auto *updater = qobject_cast<HVUpdater *>(Updater::instance());
        QVERIFY(updater);
        QVERIFY(QTest::qWaitFor(
            [updater] { return updater->downloadState() != HVUpdater::CheckingServer; }, waitMs));
    }

    // Arrival times of the update requests, in milliseconds since the epoch.
    QList<qint64> arrivals() const
    {
        QList<qint64> times;
        for (const auto &entry : _server->journal().matching("GET", "^/updater/"))
            times.append(entry.receivedMs);
        return times;
    }

private slots:
    void initTestCase()
    {
        _config = std::make_unique<TemporaryConfig>();
        _server = std::make_unique<FileServer>();
        auto updates = std::make_unique<UpdateHandler>();
        _updates = updates.get();
        _server->addHandler(std::move(updates));
        QVERIFY(_server->start());
        _updates->setRelease("33.0.7.2", "Tolvary 33.0.7", "https://releases.example/");
        qputenv("HALVANE_UPDATE_URL", _server->url().toString().toUtf8() + "/updater/");
    }

    void init()
    {
        settle();
        _server->journal().clear();
        ConfigFile config;
        config.setSkipUpdateCheck(false);
        config.setAutoUpdateCheck(true);
        _config->userSettings()->remove(QStringLiteral("Tolvary/updateCheckInterval"));
    }

    // With default settings: the first check 3 s after construction, then every 10 hours.
    void defaultTiming()
    {
        QElapsedTimer clock;
        clock.start();
        UpdaterScheduler scheduler(nullptr);
        QCOMPARE(scheduler.checkInterval(), 36000000ms);
        QTest::qWait(2500);
        QCOMPARE(requests(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(requests(), 1, waitMs);
        // A coarse timer may fire up to 5 % early: 2850 ms is still the 3 s timer.
        QVERIFY2(clock.elapsed() >= 2850, qPrintable(QString::number(clock.elapsed())));
        QVERIFY(clock.elapsed() < 8000);
    }

    void configuredInterval_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<qint64>("interval");
        QTest::newRow("below five minutes") << QVariant(60000) << qint64(300000);
        QTest::newRow("two hours") << QVariant(7200000) << qint64(7200000);
        QTest::newRow("at the timer's limit") << QVariant(qint64(INT_MAX)) << qint64(INT_MAX);
        QTest::newRow("beyond the timer's range")
            << QVariant(qint64(30) * 24 * 3600 * 1000) << qint64(INT_MAX);
    }

    // The timer runs on the configured interval, raised to five minutes by the configuration
    // and held within its 32-bit millisecond range with a warning.
    void configuredInterval()
    {
        QFETCH(QVariant, stored);
        QFETCH(qint64, interval);
        _config->userSettings()->setValue(QStringLiteral("Tolvary/updateCheckInterval"), stored);
        LogCapture log;
        UpdaterScheduler scheduler(nullptr, 1h, [] { return ConfigFile().updateCheckInterval(); });
        QCOMPARE(qint64(scheduler.checkInterval().count()), interval);
        const bool clamped = stored.toLongLong() > INT_MAX;
        QCOMPARE(log.count(QStringLiteral("beyond the timer's range"), QtWarningMsg), clamped ? 1 : 0);
    }

    // Each step re-reads the interval: a change applies from the next step, counted from it.
    void changedIntervalAtNextStep()
    {
        auto interval = 300ms;
        LogCapture log;
        UpdaterScheduler scheduler(nullptr, 0ms, [&interval] { return interval; });
        QTRY_VERIFY_WITH_TIMEOUT(requests() >= 3, waitMs);
        settle();

        interval = 900ms;
        _server->journal().clear();
        QTRY_COMPARE_WITH_TIMEOUT(
            log.count(QStringLiteral("Setting new update check interval 900")), 1, waitMs);
        QCOMPARE(scheduler.checkInterval(), 900ms);
        QTRY_VERIFY_WITH_TIMEOUT(arrivals().size() >= 3, waitMs);
        const auto times = arrivals();
        for (qsizetype i = 2; i < times.size(); ++i) {
            const qint64 gap = times[i] - times[i - 1];
            QVERIFY2(gap >= 800 && gap < 2500, qPrintable(QString::number(gap)));
        }
    }

    // An interval beyond the 32-bit range is held at its end instead of wrapping to a short
    // (or negative) one; the warning comes once per configured value.
    void overRangeInterval()
    {
        LogCapture log;
        UpdaterScheduler scheduler(
            nullptr, 0ms, [] { return std::chrono::milliseconds(qint64(INT_MAX) + 1); });
        QCOMPARE(scheduler.checkInterval(), std::chrono::milliseconds(INT_MAX));
        QTRY_COMPARE_WITH_TIMEOUT(requests(), 1, waitMs);
        QCOMPARE(log.count(QStringLiteral("beyond the timer's range"), QtWarningMsg), 1);
        QCOMPARE(log.count(QStringLiteral("Setting new update check interval")), 0);
    }

    void switchedOff_data()
    {
        QTest::addColumn<bool>("skip");
        QTest::addColumn<bool>("autoCheck");
        QTest::newRow("skipUpdateCheck") << true << true;
        QTest::newRow("autoUpdateCheck false") << false << false;
    }

    // The steps go on, but none asks the server.
    void switchedOff()
    {
        QFETCH(bool, skip);
        QFETCH(bool, autoCheck);
        ConfigFile config;
        config.setSkipUpdateCheck(skip);
        config.setAutoUpdateCheck(autoCheck);
        LogCapture log;
        UpdaterScheduler scheduler(nullptr, 0ms, [] { return 100ms; });
        QTRY_VERIFY_WITH_TIMEOUT(
            log.count(QStringLiteral("Skipping update check because of config file")) >= 5, waitMs);
        QCOMPARE(requests(), 0);
    }

    // The updater's announcement leaves through the scheduler; while the release is known,
    // steps reach the updater but send nothing.
    void relaysAnnouncement()
    {
        _updates->setRelease("33.0.8", "Tolvary 33.0.8", "https://releases.example/33.0.8");
        UpdaterScheduler scheduler(nullptr, 0ms, [] { return 150ms; });
        QSignalSpy announced(&scheduler, &UpdaterScheduler::updaterAnnouncement);
        LogCapture log;
        QTRY_COMPARE_WITH_TIMEOUT(announced.size(), 1, waitMs);
        QCOMPARE(announced[0][0].toString(), QStringLiteral("Update Check"));
        QVERIFY(announced[0][1].toString().startsWith(QStringLiteral("New Tolvary 33.0.8 is available.")));
        QCOMPARE(announced[0][2].toUrl(), QUrl(QStringLiteral("https://releases.example/33.0.8")));

        QTRY_VERIFY_WITH_TIMEOUT(
            log.count(QStringLiteral("Update is only available through system, skip check.")) >= 3, waitMs);
        QCOMPARE(requests(), 1);
        QCOMPARE(announced.size(), 1);
    }
};

QTEST_GUILESS_MAIN(TestUpdaterScheduler)
#include "testupdaterscheduler.moc"
