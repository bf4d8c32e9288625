// A run refuses to start when the sync folder's disk has less free space than the critical
// limit. The limits are read once per process, so this case has an executable of its own.
#include "discoveryscenario.h"
#include "syncrunrecorder.h"

#include "fileserver.h"
#include "halvanepropagator.h"
#include "requestjournal.h"
#include "syncengine.h"
#include "utility.h"

#include <QTest>

using namespace HVC;
using namespace TestSupport;

class TestSyncEngineDiskSpace : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // More than any disk has: the limit is never met.
        qputenv("HALVANE_FREE_SPACE_BYTES", "1000000000000000000");
        qputenv("HALVANE_CRITICAL_FREE_SPACE_BYTES", "1000000000000000000");
    }

    void tooLittleSpaceRefusesTheRun()
    {
        DiscoveryScenario scenario;
        QVERIFY(scenario.isValid());
        QVERIFY(scenario.baseline({QStringLiteral("a.txt")}));
        auto engine = scenario.makeEngine();
        SyncRunRecorder recorder(*engine);

        QVERIFY(recorder.run());
        QCOMPARE(recorder.finished, QList<bool>{false});
        QCOMPARE(recorder.errors.size(), 1);
        // The free space itself may move while the test runs; the limit does not.
        const QString message = recorder.errors.first().first;
        QVERIFY2(message.startsWith(QStringLiteral("Only ")), qPrintable(message));
        QVERIFY2(message.endsWith(QStringLiteral(" are available, need at least %1 to start")
                                      .arg(Utility::octetsToString(criticalFreeSpaceLimit()))),
            qPrintable(message));
        QCOMPARE(engine->isAnotherSyncNeeded(), SyncEngine::DelayedFollowUp);
        QCOMPARE(scenario.server().journal().count("PROPFIND", "."), 0);
    }
};

QTEST_GUILESS_MAIN(TestSyncEngineDiskSpace)
#include "testsyncenginediskspace.moc"
