// When a run's journal writes become durable: finished items are committed in groups, and a
// failed item commits at once what the run did before it. Read through a second connection,
// which sees only what was committed, as a run after a kill would.
#include "discoveryscenario.h"
#include "syncrunrecorder.h"

#include "fileserver.h"
#include "syncengine.h"

#include <QTest>

#include <sqlite3.h>

using namespace HVC;
using namespace TestSupport;

namespace {

// The paths of the journal's committed rows; empty when the file cannot be read.
QStringList committedPaths(const QString &journalPath)
{
    QStringList paths;
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(QFile::encodeName(journalPath).constData(), &db, SQLITE_OPEN_READONLY, nullptr)
        != SQLITE_OK) {
        sqlite3_close(db);
        return paths;
    }
    sqlite3_stmt *statement = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT path FROM metadata", -1, &statement, nullptr) == SQLITE_OK) {
        while (sqlite3_step(statement) == SQLITE_ROW)
            paths << QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(statement, 0)));
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return paths;
}

} // namespace

class TestJournalCommits : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // The journal's default exclusive lock would keep the second connection out.
        qputenv("HALVANE_SQLITE_LOCKING_MODE", "NORMAL");
    }

    void failedItemCommitsWhatCameBefore()
    {
        DiscoveryScenario scenario;
        QVERIFY(scenario.isValid());
        const QStringList good{QStringLiteral("a1"), QStringLiteral("a2"), QStringLiteral("a3")};
        for (const QString &name : good)
            QVERIFY(scenario.writeLocal(name, name.toUtf8()));
        QVERIFY(scenario.writeLocal(QStringLiteral("bad"), "bad"));
        // Answered after the other uploads, well within the group's second.
        scenario.server().faults().add(
            HVC::TestServer::Fault::onPath("/bad$").method("PUT").once().delay(300).reply(500));
        auto engine = scenario.makeEngine();
        SyncRunRecorder recorder(*engine);

        QStringList order;
        QHash<QString, QStringList> committedAt;
        connect(engine.get(), &SyncEngine::itemCompleted, this, [&](const SyncFileItemPtr &item) {
            order << item->_file;
            committedAt.insert(item->_file, committedPaths(scenario.journalFixture().journalPath()));
        });
        QVERIFY(recorder.run());
        QCOMPARE(recorder.finished, QList<bool>{false});

        const qsizetype failedAt = order.indexOf(QStringLiteral("bad"));
        QVERIFY2(failedAt > 0, qPrintable(order.join(QLatin1Char(' '))));
        for (const QString &name : order.mid(0, failedAt)) {
            // Grouped: a finished upload's row waits for the group.
            QVERIFY2(!committedAt.value(name).contains(name), qPrintable(name));
            // The failure commits the rows of what finished before it.
            QVERIFY2(committedAt.value(QStringLiteral("bad")).contains(name), qPrintable(name));
        }
        // The end of the run commits everything.
        QVERIFY(committedPaths(scenario.journalFixture().journalPath()).contains(QStringLiteral("a1")));
    }
};

QTEST_GUILESS_MAIN(TestJournalCommits)
#include "testjournalcommits.moc"
