// The activity of one file on the test server's activity filter: the query in order, one load
// whichever input comes last, none while a fetch runs, and no request at all for a file id that
// is not a positive number.
#include "filedetails/fileactivitylistmodel.h"
#include "folderman.h"
#include "folderregistryfixture.h"
#include "syncedfile.h"
#include "trayscenario.h"

#include <QSignalSpy>
#include <QTest>
#include <QUrlQuery>

using namespace HVC;
using namespace TestSupport;
using TestServer::Fault;

namespace {

constexpr int waitMs = 10000;
// Anchored at both ends, so requests to other activity paths are not counted.
const char filterPathC[] = "^/ocs/v2.php/apps/activity/api/v2/activity/filter$";

// One test's whole world: a server with a connected account, a folder, a journal record for
// report.txt and three activities. When the connection or the folder fails, valid stays false;
// localPath() uses the folder unchecked, so call isValid() first.
struct Item
{
    explicit Item(const QByteArray &fileId = "00000042oc1d2")
    {
        if (!scenario.isValid() || !scenario.waitConnected())
            return;
        folder = scenario.addFolder(scenario.definition(QStringLiteral("files"), QStringLiteral("/")));
        valid = folder && addSyncedFile(folder, "report.txt", fileId);
        // Two activities of file 42 and one of another file.
        const QDateTime now = QDateTime::currentDateTimeUtc();
        // The ids interleave: activities 1 and 3 belong to file 42, activity 2 to file 7. A
        // filtered load therefore gives two rows, 1 and 3, and the growing timestamps fix their
        // order.
        for (const auto &[id, objectId] : {std::pair{1, 42}, std::pair{2, 7}, std::pair{3, 42}}) {
            QJsonObject activity = scenario.fileActivity(id, QStringLiteral("report.txt"), now.addSecs(id));
            activity.insert(QStringLiteral("object_id"), objectId);
            scenario.activities().addActivity(QStringLiteral("alice"), activity);
        }
    }

    [[nodiscard]] bool isValid() const { return valid; }
    [[nodiscard]] QString localPath() const { return folder->path() + QStringLiteral("report.txt"); }
    // Counts what has arrived so far and does not wait, so let the model settle before relying on
    // the number.
    int requests() { return int(scenario.server().journal().matching("GET", filterPathC).size()); }

    TrayScenario scenario;
    Folder *folder = nullptr;
    bool valid = false;
};

} // namespace

// Each test builds its own Item and model, the model last so that it goes first. Only the registry
// is shared, and it is put back between tests.
class TestFileActivityListModel : public QObject
{
    Q_OBJECT

    std::unique_ptr<FolderRegistryFixture> _registry;

private slots:
    void initTestCase()
    {
        _registry = std::make_unique<FolderRegistryFixture>();
        QVERIFY(_registry->isValid());
        _registry->folderMan().setSyncEnabled(false);
    }

    void cleanupTestCase() { _registry.reset(); }
    // Calls the fixture's own reset() and keeps the object, whereas the line above resets the
    // pointer and destroys it.
    void cleanup() { _registry->reset(); }

    void loadsOnceWhicheverComesLast_data()
    {
        QTest::addColumn<bool>("accountFirst");
        QTest::newRow("account state, then path") << true;
        QTest::newRow("path, then account state") << false;
    }

    // The model needs both an account and a path. Each row sets them in one order and checks that
    // the first alone sends nothing and the second starts a single load.
    void loadsOnceWhicheverComesLast()
    {
        QFETCH(bool, accountFirst);
        Item item;
        QVERIFY(item.isValid());
        FileActivityListModel model;
        if (accountFirst) {
            model.setAccountState(item.scenario.accountState());
            QCOMPARE(item.requests(), 0);
            model.setLocalPath(item.localPath());
        } else {
            model.setLocalPath(item.localPath());
            QCOMPARE(item.requests(), 0);
            model.setAccountState(item.scenario.accountState());
        }
        // Waits for the rows and for the end of the fetch, so the request count is not read while
        // the load is still under way.
        QVERIFY(QTest::qWaitFor([&] { return model.rowCount() == 2 && !model.currentlyFetching(); }, waitMs));
        QCOMPARE(item.requests(), 1);
        // The number is read from the leading digits of the journal's id: 00000042oc1d2 gives 42.
        QCOMPARE(model.fileId(), qint64(42));

        const auto request = item.scenario.server().journal().matching("GET", filterPathC).constFirst();
        // A list and not a map, so the comparison also fixes the order of the parameters.
        const QList<std::pair<QString, QString>> expected{
            {"sort", "asc"}, {"object_type", "files"}, {"object_id", "42"}, {"format", "json"}};
        QCOMPARE(QUrlQuery(QString::fromUtf8(request.query)).queryItems(), expected);
        QCOMPARE(request.headers.value("OCS-APIREQUEST"), QByteArray("true"));
        // Oldest first, one page only, no action buttons.
        QCOMPARE(model.finalList().at(0).id, qint64(1));
        QCOMPARE(model.finalList().at(1).id, qint64(3));
        QVERIFY(!model.canFetchMore({}));
        QVERIFY(model.data(model.index(0), ActivityListModel::ActionsLinksRole).toList().isEmpty());
    }

    void noLoadWhileFetching()
    {
        Item item;
        QVERIFY(item.isValid());
        // Holds back the first reply for half a second, so that load() below is sure to run during
        // the fetch. The fault applies once, so a second request would be answered without the
        // delay.
        item.scenario.server().faults().add(Fault::onPath("activity/filter$").once().delay(500));
        FileActivityListModel model;
        model.setAccountState(item.scenario.accountState());
        model.setLocalPath(item.localPath());
        QVERIFY(model.currentlyFetching());
        model.load();
        QVERIFY(QTest::qWaitFor([&] { return !model.currentlyFetching(); }, waitMs));
        // The load() call made during the fetch was dropped, not queued: only the first request is
        // in the journal.
        QCOMPARE(item.requests(), 1);
    }

    // Three ways to have no positive number: no leading digits, digits that give 0, and no id at
    // all.
    void badFileIdSendsNothing_data()
    {
        QTest::addColumn<QByteArray>("fileId");
        QTest::newRow("letters first") << QByteArray("oc1d2");
        QTest::newRow("zeroes") << QByteArray("00000000oc1d2");
        QTest::newRow("empty") << QByteArray();
    }

    void badFileIdSendsNothing()
    {
        QFETCH(QByteArray, fileId);
        Item item(fileId);
        QVERIFY(item.isValid());
        FileActivityListModel model;
        model.setAccountState(item.scenario.accountState());
        model.setLocalPath(item.localPath());
        // That nothing is sent can only be seen by giving a request time to arrive.
        QTest::qWait(300);
        QCOMPARE(item.requests(), 0);
        QCOMPARE(model.fileId(), qint64(-1));
        QVERIFY(!model.currentlyFetching());
    }

    // Tries two paths on one model: the first lies in no sync folder, the second in the folder but
    // without a record to take a file id from.
    void fileOutsideTheFoldersSendsNothing()
    {
        Item item;
        QVERIFY(item.isValid());
        FileActivityListModel model;
        model.setAccountState(item.scenario.accountState());
        model.setLocalPath(QStringLiteral("/nowhere/report.txt"));
        // In the folder, but unknown to the journal.
        model.setLocalPath(item.folder->path() + QStringLiteral("new.txt"));
        QTest::qWait(300);
        QCOMPARE(item.requests(), 0);
    }
};

QTEST_MAIN(TestFileActivityListModel)
#include "testfileactivitylistmodel.moc"
