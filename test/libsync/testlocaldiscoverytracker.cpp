// Which directories a run reads from disk: the folder's record of touched paths across runs,
// and the engine's reduction of the path set and its per-directory decision.
#include "temporaryjournal.h"

#include "localdiscoverytracker.h"
#include "syncengine.h"

#include <QTest>

using namespace HVC;
using namespace TestSupport;
using Style = LocalDiscoveryEnums::LocalDiscoveryStyle;

namespace {

// The set sorts by UTF-16 code unit and drops duplicates, so '-' (0x2D) and '.' (0x2E) sort before
// '/' (0x2F), and '0' (0x30) just after it. The reduction rows are built around this order.
std::set<QString> pathSet(const QStringList &paths)
{
    return std::set<QString>(paths.cbegin(), paths.cend());
}

// The instruction is the same for plain and renamed items, so the tracker can tell them apart only
// by status and by a non-empty rename target.
SyncFileItemPtr completedItem(
    const QString &file, SyncFileItem::Status status, const QString &renameTarget = QString())
{
    auto item = SyncFileItemPtr::create();
    item->_file = file;
    item->_renameTarget = renameTarget;
    item->_instruction = REZOD_INSTRUCTION_SYNC;
    item->_status = status;
    return item;
}

} // namespace

class TestLocalDiscoveryTracker : public QObject
{
    Q_OBJECT

    struct Engine
    {
        Engine()
            : engine(AccountPtr(), folder.folderPath(), SyncOptions(), QStringLiteral("/"), &folder.journal())
        {
        }
        // Must stay declared before engine: members are built in declaration order and destroyed
        // in reverse, so the journal whose address the engine gets exists first and outlives it.
        TemporaryJournal folder;
        SyncEngine engine;
    };

private slots:
    void reduction_data()
    {
        QTest::addColumn<QStringList>("paths");
        QTest::addColumn<QStringList>("kept");
        // Sorted, the set reads a, a-b, a.b, a/b, ab: two siblings stand between the folder a and
        // its child a/b.
        QTest::newRow("separators below '0'")
            << QStringList{"a", "a-b", "a.b", "a/b", "ab"} << QStringList{"a", "ab"};
        QTest::newRow("folder with a slash") << QStringList{"a/", "a/b"} << QStringList{"a/"};
        // '0' directly follows '/' in code order, which makes foo0 the closest name that is
        // neither foo nor below it.
        QTest::newRow("digit is no separator")
            << QStringList{"foo", "foo0", "foobar"} << QStringList{"foo", "foo0", "foobar"};
    }

    void reduction()
    {
        QFETCH(QStringList, paths);
        QFETCH(QStringList, kept);
        Engine e;
        e.engine.setLocalDiscoveryOptions(Style::DatabaseAndFilesystem, pathSet(paths));
        for (const QString &path : kept)
            QVERIFY2(e.engine.shouldDiscoverLocally(path), qPrintable(path));
        // Whatever was dropped still counts through the path that covers it.
        for (const QString &path : paths)
            QVERIFY2(e.engine.shouldDiscoverLocally(path), qPrintable(path));
    }

    void shouldDiscoverLocally_data()
    {
        QTest::addColumn<QStringList>("listed");
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("read");
        const QStringList ax{QStringLiteral("A/X")};
        QTest::newRow("the listed path") << ax << "A/X" << true;
        QTest::newRow("a folder above it") << ax << "A" << true;
        QTest::newRow("the root") << ax << "" << true;
        QTest::newRow("inside it") << ax << "A/X/Y" << true;
        // A sibling, not a child, yet expected to be read: '-' and '.' sort below '/', as in the
        // reduction rows.
        QTest::newRow("dash after it") << ax << "A/X-1" << true;
        QTest::newRow("dot after it") << ax << "A/X.txt" << true;
        QTest::newRow("a longer name") << ax << "A/XZ" << false;
        QTest::newRow("elsewhere") << ax << "B" << false;
        // A listed path has to match from the root on, not somewhere inside a longer path.
        QTest::newRow("same name deeper elsewhere") << ax << "B/A/X" << false;
        // With nothing listed, not even the root is read, although it lies above whatever could be
        // listed.
        QTest::newRow("empty list, root") << QStringList{} << "" << false;
    }

    void shouldDiscoverLocally()
    {
        QFETCH(QStringList, listed);
        QFETCH(QString, path);
        QFETCH(bool, read);
        Engine e;
        e.engine.setLocalDiscoveryOptions(Style::DatabaseAndFilesystem, pathSet(listed));
        QCOMPARE(e.engine.shouldDiscoverLocally(path), read);

        // With this style the list plays no part: the rows that expect false above must yield true
        // here.
        e.engine.setLocalDiscoveryOptions(Style::FilesystemOnly, pathSet(listed));
        QVERIFY(e.engine.shouldDiscoverLocally(path));
    }

    void trackerKeepsFailuresForTheNextRun()
    {
        LocalDiscoveryTracker tracker;
        tracker.addTouchedPath(QStringLiteral("ok.txt"));
        tracker.addTouchedPath(QStringLiteral("bad.txt"));
        tracker.addTouchedPath(QStringLiteral("old.txt"));
        tracker.startSyncPartialDiscovery();
        // Starting a run empties the visible set, so paths touched during the run are collected
        // for the next one. The old paths stay with the tracker until the run ends.
        QVERIFY(tracker.localDiscoveryPaths().empty());

        tracker.slotItemCompleted(completedItem(QStringLiteral("ok.txt"), SyncFileItem::Success));
        tracker.slotItemCompleted(completedItem(QStringLiteral("bad.txt"), SyncFileItem::NormalError));
        // A finished rename settles its source path: neither old.txt nor new.txt is in the set
        // checked below.
        tracker.slotItemCompleted(
            completedItem(QStringLiteral("old.txt"), SyncFileItem::Success, QStringLiteral("new.txt")));
        tracker.slotSyncFinished(true);
        // The failed item is read again, even though the run as a whole succeeded.
        QCOMPARE(tracker.localDiscoveryPaths(), pathSet({QStringLiteral("bad.txt")}));

        // A failed run hands on every path it was given and did not finish.
        tracker.addTouchedPath(QStringLiteral("x.txt"));
        tracker.addTouchedPath(QStringLiteral("y.txt"));
        tracker.startSyncPartialDiscovery();
        tracker.slotItemCompleted(completedItem(QStringLiteral("x.txt"), SyncFileItem::Success));
        tracker.slotSyncFinished(false);
        // bad.txt was carried over from the first run and never completed in this one, so it is
        // handed on a second time.
        QCOMPARE(
            tracker.localDiscoveryPaths(), pathSet({QStringLiteral("bad.txt"), QStringLiteral("y.txt")}));

        // A full run reads every directory, so the paths still waiting here need no further
        // record.
        tracker.startSyncFullDiscovery();
        QVERIFY(tracker.localDiscoveryPaths().empty());
    }
};

QTEST_GUILESS_MAIN(TestLocalDiscoveryTracker)
#include "testlocaldiscoverytracker.moc"
