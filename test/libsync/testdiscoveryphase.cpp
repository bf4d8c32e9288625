// The discovery phase: rename maps, cancelled deletions, held-back directory deletions, the
// checks of new and growing folders, permanent deletion requests, and the listing budget that
// the directory jobs share, including directories that end before their listings do.
#include "discoveryscenario.h"
#include "logcapture.h"
#include "suffixvfs.h"
#include "syncjournaldb.h"
#include "temporaryconfig.h"
#include "vfs.h"

#include <QEventLoop>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QThreadPool>
#include <QTimer>

#include <atomic>

using namespace HVC;
using HVC::TestServer::Fault;
using TestSupport::DiscoveryScenario;
using TestSupport::LogCapture;

namespace {

using RenameMap = QMap<QString, QString>;

// Holds the local listing of one directory on its pool thread until opened, so that a test can
// keep that listing in flight while everything else goes on.
class BlockingVfs : public VfsOff
{
public:
    explicit BlockingVfs(const QByteArray &directorySuffix)
        : _directorySuffix(directorySuffix)
    {
    }

    // The answer is false for every entry, so no file is taken for a virtual one; what matters is
    // the delay on the way there. Because the wait happens inside this call, the listing cannot
    // deliver its result until open() is called or the time limit passes.
    bool statTypeVirtualFile(rezod_file_stat_t *, void *data) override
    {
        // Whoever runs the listing must hand over a pointer to a QByteArray with the directory's
        // path, since the cast is unchecked. Only the end of that path is compared, so "/a" holds
        // any directory whose path ends that way and lets the others through without delay.
        const auto *directory = static_cast<const QByteArray *>(data);
        if (!directory->endsWith(_directorySuffix))
            return false;
        // Set before the wait and never reset, so blocked() still tells after open() that the
        // listing had got this far.
        _blocked = true;
        // The wait ends by itself after 12000 sleeps of 5 ms, at least a minute, so a test that
        // fails before calling open() does not leave the thread waiting forever.
        for (int waited = 0; !_open && waited < 60000; waited += 5)
            QThread::msleep(5);
        return false;
    }

    void open() { _open = true; }
    [[nodiscard]] bool blocked() const { return _blocked; }

private:
    QByteArray _directorySuffix;
    // Both flags are shared between the listing's thread and the test's thread without a lock, so
    // they have to be atomic. The suffix needs no such care, as it does not change after
    // construction.
    std::atomic<bool> _open{false};
    std::atomic<bool> _blocked{false};
};

// Notes the highest number of listings in flight, looking between every two events.
class InFlightWatch : public QObject
{
public:
    explicit InFlightWatch(DiscoveryPhase *phase)
        : _phase(phase)
    {
        // An interval of zero makes the timer fire each time the event loop has worked off what
        // was pending. A peak that is reached and left again within one event handler is not seen,
        // so listings must stay out across events to be counted.
        _timer.setInterval(0);
        connect(&_timer, &QTimer::timeout, this,
            [this] { _highest = std::max(_highest, _phase->_listingsInFlight); });
        _timer.start();
    }
    [[nodiscard]] int highest() const { return _highest; }

private:
    // Not owned, and read on every tick, so the phase must stay alive for as long as events are
    // processed while the watch exists.
    DiscoveryPhase *_phase;
    QTimer _timer;
    int _highest = 0;
};

} // namespace

// The tests work at two levels. Some fill the fields of a bare DiscoveryPhase by hand and call one
// method; the others let DiscoveryScenario prepare a local tree, a server and a journal, run a
// whole discovery with discover(), and compare the items or the server's request journal. The
// callback given to discover() is where a test sets options and connects signals.
class TestDiscoveryPhase : public QObject
{
    Q_OBJECT

    TestSupport::TemporaryConfig _config;

private slots:
    void adjustRenamedPath_data()
    {
        QTest::addColumn<RenameMap>("renames");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("expected");

        const RenameMap aToB{{QStringLiteral("A"), QStringLiteral("B")}};
        QTest::newRow("renamed parent") << aToB << QStringLiteral("A/c/d") << QStringLiteral("B/c/d");
        // The lookup begins at the parent, so a rename of "A" moves what is below it but leaves
        // the path "A" as it is.
        QTest::newRow("the path itself is not looked up")
            << aToB << QStringLiteral("A") << QStringLiteral("A");
        // Both "A" and "A/c" are ancestors of "A/c/d". The nearer one is replaced and the search
        // stops there, giving "Z/d"; using "A" would give "B/c/d".
        QTest::newRow("deepest ancestor wins") << RenameMap{{QStringLiteral("A"), QStringLiteral("B")},
            {QStringLiteral("A/c"), QStringLiteral("Z")}}
                                               << QStringLiteral("A/c/d") << QStringLiteral("Z/d");
        // "AB/c" starts with the letter A but its parent is "AB", so whole path components have to
        // be compared.
        QTest::newRow("prefix of a name is no ancestor")
            << aToB << QStringLiteral("AB/c") << QStringLiteral("AB/c");
        QTest::newRow("case matters") << aToB << QStringLiteral("a/c") << QStringLiteral("a/c");
        QTest::newRow("empty path") << aToB << QString() << QString();
    }

    void adjustRenamedPath()
    {
        QFETCH(RenameMap, renames);
        QFETCH(QString, path);
        QFETCH(QString, expected);
        QCOMPARE(HVC::adjustRenamedPath(renames, path), expected);

        // Only the server's renames are filled in. The Down lookup must therefore agree with the
        // free function, while the Up lookup finds no rename and returns the path unchanged.
        DiscoveryPhase phase;
        phase._serverRenames = renames;
        QCOMPARE(phase.adjustRenamedPath(path, SyncFileItem::Down), expected);
        QCOMPARE(phase.adjustRenamedPath(path, SyncFileItem::Up), path);
    }

    void findAndCancelDeletedJob_data()
    {
        // Instructions and item types travel through the table as plain integers and are cast back
        // to their enums in the test.
        QTest::addColumn<int>("instruction");
        QTest::addColumn<int>("type");
        QTest::addColumn<bool>("restoration");
        QTest::addColumn<int>("expectedInstruction");
        QTest::addColumn<bool>("fatal");

        QTest::newRow("remove") << int(REZOD_INSTRUCTION_REMOVE) << int(ItemTypeFile) << false
                                << int(REZOD_INSTRUCTION_NONE) << false;
        QTest::newRow("ignore") << int(REZOD_INSTRUCTION_IGNORE) << int(ItemTypeFile) << false
                                << int(REZOD_INSTRUCTION_NONE) << false;
        // The exception to the row above: for a virtual file the ignore instruction survives the
        // cancellation, although the call still reports the item as found.
        QTest::newRow("ignored placeholder stays ignored")
            << int(REZOD_INSTRUCTION_IGNORE) << int(ItemTypeVirtualFile) << false
            << int(REZOD_INSTRUCTION_IGNORE) << false;
        QTest::newRow("restored placeholder") << int(REZOD_INSTRUCTION_NEW) << int(ItemTypeVirtualFile)
                                              << false << int(REZOD_INSTRUCTION_NONE) << false;
        QTest::newRow("restoration") << int(REZOD_INSTRUCTION_NEW) << int(ItemTypeDirectory) << true
                                     << int(REZOD_INSTRUCTION_NONE) << false;
        // The instruction is reset to NONE here too, so the error is reported in addition to the
        // cancellation and not in place of it.
        QTest::newRow("anything else is a fatal error") << int(REZOD_INSTRUCTION_SYNC) << int(ItemTypeFile)
                                                        << false << int(REZOD_INSTRUCTION_NONE) << true;
    }

    void findAndCancelDeletedJob()
    {
        QFETCH(int, instruction);
        QFETCH(int, type);
        QFETCH(bool, restoration);
        QFETCH(int, expectedInstruction);
        QFETCH(bool, fatal);

        DiscoveryPhase phase;
        auto item = SyncFileItemPtr::create();
        item->_file = QStringLiteral("a/b");
        item->_instruction = SyncInstructions(instruction);
        item->_type = ItemType(type);
        item->_isRestoration = restoration;
        item->_etag = "e1";
        phase._deletedItemsByPath.insert(item->_file, item);
        // The spies have to be in place before the call, because signals emitted earlier would not
        // be recorded.
        QSignalSpy fatalSpy(&phase, &DiscoveryPhase::fatalError);
        QSignalSpy guiSpy(&phase, &DiscoveryPhase::addErrorToGui);

        // A path without a planned deletion gives false and an empty ETag, and must leave the
        // entry for "a/b" alone, which the next call then finds.
        QCOMPARE(phase.findAndCancelDeletedJob(QStringLiteral("a/c")), std::make_pair(false, QByteArray()));
        QCOMPARE(
            phase.findAndCancelDeletedJob(QStringLiteral("a/b")), std::make_pair(true, QByteArray("e1")));
        QCOMPARE(int(item->_instruction), expectedInstruction);
        // Cancelling takes the entry out of the map, so one deletion can be cancelled only once.
        QVERIFY(phase._deletedItemsByPath.isEmpty());
        QCOMPARE(fatalSpy.count(), fatal ? 1 : 0);
        QCOMPARE(guiSpy.count(), fatal ? 1 : 0);
        if (fatal)
            QCOMPARE(
                fatalSpy.first().first().toString(), QStringLiteral("Error while canceling deletion of a/b"));
    }

    // A held deletion that is cancelled never runs; its ETag tells whether the server changed.
    void cancelHeldDeletion()
    {
        DiscoveryScenario scenario;
        QVERIFY(scenario.isValid());
        DiscoveryPhase phase;
        phase._journalDb = &scenario.journal();
        phase._account = scenario.account();
        // The held job needs a parent directory job to be constructed. This one serves only for
        // that and is never started.
        auto root = new ProcessDirectoryJob(&phase, PinState::AlwaysLocal, 0, &phase);
        auto item = SyncFileItemPtr::create();
        item->_file = QStringLiteral("d");
        item->_type = ItemTypeDirectory;
        item->_instruction = REZOD_INSTRUCTION_REMOVE;
        item->_etag = "held";
        // The guarded pointer turns null when the job is destroyed, which is how the test notices
        // the deletion without touching freed memory.
        QPointer<ProcessDirectoryJob> held =
            new ProcessDirectoryJob(ProcessDirectoryJob::PathTuple{QStringLiteral("d"), QStringLiteral("d"),
                                        QStringLiteral("d"), QStringLiteral("d")},
                item, ProcessDirectoryJob::ParentDontExist, ProcessDirectoryJob::ParentDontExist, 0, root);
        // Ownership moves from the root job to the phase, so the held job no longer depends on how
        // long the directory job above it lives.
        held->setParent(&phase);
        phase.enqueueDirectoryToDelete(QStringLiteral("d"), held);
        // Nothing was put into _deletedItemsByPath, so both the true and the ETag "held" must come
        // from the queued job's own item.
        QCOMPARE(
            phase.findAndCancelDeletedJob(QStringLiteral("d")), std::make_pair(true, QByteArray("held")));
        // No event loop runs between the call and this check, so the job has to be destroyed at
        // once and not by a deferred deletion.
        QVERIFY(held.isNull());
        QVERIFY(phase._heldDeletionJobs.isEmpty());
    }

    void deletedParents_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("nearest");
        // "a" and "a/b" are both deleted and both lie above "a/b/c"; the longer one is the
        // expected answer.
        QTest::newRow("below a deletion") << QStringLiteral("a/b/c") << QStringLiteral("a/b");
        // Unlike the rename lookup, this one counts the path itself and not just its ancestors.
        QTest::newRow("the deletion itself") << QStringLiteral("a") << QStringLiteral("a");
        QTest::newRow("sibling with a longer name") << QStringLiteral("ab/c") << QString();
        QTest::newRow("unrelated") << QStringLiteral("x") << QString();
    }

    void deletedParents()
    {
        QFETCH(QString, path);
        QFETCH(QString, nearest);
        DiscoveryPhase phase;
        for (const QString &deleted : {QStringLiteral("a"), QStringLiteral("a/b")}) {
            auto item = SyncFileItemPtr::create();
            item->_file = deleted;
            phase._deletedItemsByPath.insert(deleted, item);
        }
        QCOMPARE(phase.recursiveCheckForDeletedParents(path), !nearest.isEmpty());
        // A null item is turned into an empty string, so the rows without a deleted ancestor use
        // the same comparison as the others.
        const SyncFileItemPtr found = phase.deletedAncestorItem(path);
        QCOMPARE(found ? found->_file : QString(), nearest);
    }

    // Directories deleted on the server run after the main tree, one after the other in path
    // order, each emitting its own item after its content; finished comes once, after all.
    void heldDeletionsRunInOrder()
    {
        DiscoveryScenario scenario;
        // "x" is named and later removed before "a", so the expected order cannot come about by
        // following the order of creation or removal.
        QVERIFY(scenario.baseline({QStringLiteral("x/f"), QStringLiteral("a/f"), QStringLiteral("m")}));
        QVERIFY(scenario.removeServer("x"));
        QVERIFY(scenario.removeServer("a"));
        int finishedCount = 0;
        QStringList order;
        const auto run = scenario.discover([&](DiscoveryPhase &phase) {
            connect(&phase, &DiscoveryPhase::finished, this, [&finishedCount] { ++finishedCount; });
            connect(&phase, &DiscoveryPhase::itemDiscovered, this,
                [&order](const SyncFileItemPtr &item) { order << item->_file; });
        });
        QVERIFY(run.finished);
        // Events are processed a little longer after the run, so that a second finished signal
        // would still be counted.
        QTest::qWait(10);
        QCOMPARE(finishedCount, 1);
        // "m" comes first because it belongs to the main tree. Within each held deletion the
        // content precedes its directory: "a/f" before "a", then "x/f" before "x".
        QCOMPARE(order,
            QStringList({QStringLiteral("m"), QStringLiteral("a/f"), QStringLiteral("a"),
                QStringLiteral("x/f"), QStringLiteral("x")}));
        // The rows are in path order, not in order of emission, so "a" stands before "a/f" here.
        // The unchanged "m" was emitted above but has no row.
        QCOMPARE(run.rows(),
            QStringList({QStringLiteral("a REMOVE Down Directory"), QStringLiteral("a/f REMOVE Down File"),
                QStringLiteral("x REMOVE Down Directory"), QStringLiteral("x/f REMOVE Down File")}));
        QVERIFY(run.phase->_sawServerRemovals);
    }

    void newFolderCheck_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("mounted");
        QTest::addColumn<QStringList>("allowList");
        QTest::addColumn<qint64>("limit");
        QTest::addColumn<bool>("failRequest");
        QTest::addColumn<bool>("heldBack");
        QTest::addColumn<int>("sizeRequests");
        QTest::addColumn<QString>("signal");

        const QStringList none;
        // The folder "big" holds 100 bytes.
        QTest::newRow("external storage accepted by name")
            << QStringLiteral("big") << true << QStringList{QStringLiteral("big/")} << qint64(10) << false
            << false << 0 << QString();
        // Accepting "big/" does not cover a mount below it. The mount is held back without a size
        // request, and the signal carries true as its second argument.
        QTest::newRow("external storage below an accepted folder")
            << QStringLiteral("big/sub") << true << QStringList{QStringLiteral("big/")} << qint64(10) << false
            << true << 0 << QStringLiteral("external");
        // For an ordinary folder an accepted ancestor is enough. The limit of 1 byte would hold it
        // back otherwise, and the zero requests show that the size was never asked for.
        QTest::newRow("accepted ancestor")
            << QStringLiteral("big/sub") << false << QStringList{QStringLiteral("big/")} << qint64(1) << false
            << false << 0 << QString();
        // The limit is the first size held back: 100 bytes against a limit of 100 are too many,
        // while the next row's limit of 101 lets them pass.
        QTest::newRow("size equal to the limit") << QStringLiteral("big") << false << none << qint64(100)
                                                 << false << true << 1 << QStringLiteral("big");
        QTest::newRow("size below the limit")
            << QStringLiteral("big") << false << none << qint64(101) << false << false << 1 << QString();
        // When the size cannot be found out the folder is let through, and no signal is sent.
        QTest::newRow("failed size request")
            << QStringLiteral("big") << false << none << qint64(10) << true << false << 1 << QString();
        // A negative limit switches the size check off, so no request goes out.
        QTest::newRow("no limit") << QStringLiteral("big") << false << none << qint64(-1) << false << false
                                  << 0 << QString();
    }

    void newFolderCheck()
    {
        QFETCH(QString, path);
        QFETCH(bool, mounted);
        QFETCH(QStringList, allowList);
        QFETCH(qint64, limit);
        QFETCH(bool, failRequest);
        QFETCH(bool, heldBack);
        QFETCH(int, sizeRequests);
        QFETCH(QString, signal);

        DiscoveryScenario scenario;
        // The only file lies in "big/sub", so "big" reaches its 100 bytes through its subfolder
        // and not through a file of its own.
        QVERIFY(scenario.writeServer("big/sub/content", QByteArray(100, 'x')));
        if (failRequest)
            scenario.server().faults().add(
                Fault::onPath(QStringLiteral("/big$")).method("PROPFIND").reply(500));
        // Cleared after the setup, so the PROPFIND count below covers nothing but the check
        // itself.
        scenario.server().journal().clear();

        DiscoveryPhase phase;
        phase._account = scenario.account();
        phase._remoteRoot = QStringLiteral("/");
        phase._runOptions._newBigFolderSizeLimit = limit;
        phase._runOptions._confirmExternalStorage = true;
        phase.setSelectiveSyncWhiteList(allowList);
        QSignalSpy bigSpy(&phase, &DiscoveryPhase::newBigFolder);
        RemotePermissions permissions = RemotePermissions::fromServerString(QStringLiteral("RGDNVCK"),
            RemotePermissions::MountedPermissionAlgorithm::KeepServerLetters, QMap<QString, QString>());
        if (mounted)
            permissions.addPermission(RemotePermissions::IsMounted);

        // An empty optional means that the callback has not run, which a plain bool could not tell
        // apart from an answer of false.
        std::optional<bool> answer;
        QEventLoop loop;
        phase.checkSelectiveSyncNewFolder(path, permissions, [&](bool result) {
            answer = result;
            loop.quit();
        });
        // The callback may run before checkSelectiveSyncNewFolder() returns, as in the rows
        // without a size request. Its quit() then reaches a loop that is not running yet, and
        // entering the loop afterwards would wait for the whole timeout.
        if (!answer) {
            // Ends the loop after 20 seconds without an answer, so the test fails at has_value()
            // below and does not hang.
            QTimer::singleShot(20000, &loop, &QEventLoop::quit);
            loop.exec();
        }
        QVERIFY(answer.has_value());
        QCOMPARE(*answer, heldBack);
        QCOMPARE(scenario.server().journal().count("PROPFIND"), sizeRequests);
        if (signal.isEmpty()) {
            QCOMPARE(bigSpy.count(), 0);
        } else {
            QCOMPARE(bigSpy.count(), 1);
            QCOMPARE(bigSpy.first().at(0).toString(), path);
            QCOMPARE(bigSpy.first().at(1).toBool(), signal == QLatin1String("external"));
        }
        // A folder found within the limit is accepted for the rest of the run.
        if (sizeRequests == 1 && !heldBack && !failRequest)
            QVERIFY(phase._selectiveAllowList.contains(path + QLatin1Char('/')));
    }

    void existingFolderNowBig()
    {
        // The setting has to be written before the phase is asked, because
        // notifyExistingFolderOverLimit() must report true for the rest of the test to mean
        // anything.
        _config.userSettings()->setValue(QStringLiteral("notifyExistingFoldersOverLimit"), true);
        DiscoveryScenario scenario;
        QVERIFY(scenario.writeServer("big/content", QByteArray(100, 'x')));
        DiscoveryPhase phase;
        phase._account = scenario.account();
        phase._remoteRoot = QStringLiteral("/");
        phase._runOptions._newBigFolderSizeLimit = 50;
        QVERIFY(phase.notifyExistingFolderOverLimit());
        QSignalSpy spy(&phase, &DiscoveryPhase::existingFolderNowBig);
        phase.checkSelectiveSyncExistingFolder(QStringLiteral("big"));
        // The folder's 100 bytes are over the limit of 50, but the signal comes only once the
        // server has answered, so the event loop has to run here.
        QVERIFY(spy.wait(20000));
        QCOMPARE(spy.first().first().toString(), QStringLiteral("big"));

        // A folder the user already accepted is not checked again.
        phase.setSelectiveSyncWhiteList({QStringLiteral("big/")});
        scenario.server().journal().clear();
        phase.checkSelectiveSyncExistingFolder(QStringLiteral("big"));
        // Gives a request time to reach the server, since a count of zero taken right after the
        // call would prove nothing.
        QTest::qWait(50);
        QCOMPARE(scenario.server().journal().count("PROPFIND"), 0);
        // Takes the setting out again, so the tests that follow run without it.
        _config.userSettings()->remove(QStringLiteral("notifyExistingFoldersOverLimit"));
    }

    void permanentDeletionRequests()
    {
        DiscoveryPhase phase;
        auto upload = SyncFileItemPtr::create();
        upload->_instruction = REZOD_INSTRUCTION_REMOVE;
        upload->_direction = SyncFileItem::Up;
        auto local = SyncFileItemPtr::create();
        local->_instruction = REZOD_INSTRUCTION_REMOVE;
        local->_direction = SyncFileItem::Down;
        phase._deletedItemsByPath.insert(QStringLiteral("up"), upload);
        // This deletion is carried out on the local side. It is listed among the permanent
        // deletions below, yet must keep its normal handling and get no move target.
        phase._deletedItemsByPath.insert(QStringLiteral("down"), local);
        // By source, the target of each encrypted move.
        phase._permanentDeletionPaths = {{QStringLiteral("up"), QStringLiteral("up2")},
            {QStringLiteral("down"), QStringLiteral("down2")},
            {QStringLiteral("gone"), QStringLiteral("gone2")}};

        LogCapture log;
        phase.markPermanentDeletionRequests();
        QCOMPARE(upload->_wantsSpecificActions, SyncFileItem::WantsPermanentDeletion);
        QCOMPARE(upload->_movedTo, QStringLiteral("up2"));
        QCOMPARE(local->_wantsSpecificActions, SyncFileItem::NormalSynchronization);
        QVERIFY(local->_movedTo.isEmpty());
        // Of the three sources only "gone" has no planned deletion, which accounts for the single
        // warning.
        QCOMPARE(log.count(QStringLiteral("didn't find an item for"), QtWarningMsg), 1);
    }

    // New directory jobs start only while fewer listings than the budget are out; with no local
    // reading needed every job costs one server listing, so the budget bounds them exactly.
    void listingBudget_data()
    {
        QTest::addColumn<int>("parallelJobs");
        QTest::addColumn<int>("budget");
        QTest::newRow("two") << 2 << 2;
        // A budget of zero taken literally would let no listing start and the run could never end,
        // so values below one count as one.
        QTest::newRow("zero means one") << 0 << 1;
        QTest::newRow("negative means one") << -3 << 1;
    }

    void listingBudget()
    {
        QFETCH(int, parallelJobs);
        QFETCH(int, budget);

        DiscoveryScenario scenario;
        // Each round makes four items: the folder, its file, its subfolder and the file in that.
        // Eight rounds give the 32 rows expected at the end.
        for (int i = 0; i < 8; ++i) {
            QVERIFY(scenario.writeServer(QStringLiteral("d%1/f").arg(i).toUtf8(), "x"));
            QVERIFY(scenario.writeServer(QStringLiteral("d%1/sub/g").arg(i).toUtf8(), "y"));
        }
        // The delay keeps each listing out long enough for the watch to see several at once. The
        // pattern covers both folder levels but not the root.
        scenario.server().faults().add(
            Fault::onPath(QStringLiteral("/d[0-9](/sub)?$")).method("PROPFIND").delay(30));

        // Declared outside the callback so that it outlives it. It is created inside, as the phase
        // does not exist before.
        std::unique_ptr<InFlightWatch> watch;
        const auto run = scenario.discover([&](DiscoveryPhase &phase) {
            phase._runOptions._parallelNetworkJobs = parallelJobs;
            phase._needsLocalRead = [](const QString &) { return false; };
            watch = std::make_unique<InFlightWatch>(&phase);
        });
        QVERIFY(run.finished);
        // Checked for equality: a run that never reached the budget would fail as well as one that
        // went over it.
        QCOMPARE(watch->highest(), budget);
        // Every listing has to give its place back, or the count would stay above zero after the
        // run.
        QCOMPARE(run.phase->_listingsInFlight, 0);
        QCOMPARE(run.rows().size(), 8 * 4);
    }

    // The budget goes to the subtrees of running children, oldest first, before new children.
    void budgetGoesDepthFirst()
    {
        DiscoveryScenario scenario;
        for (const char *path : {"A/A1/f", "A/A2/f", "B/f", "C/f"})
            QVERIFY(scenario.writeServer(path, "x"));
        // Drops the requests of the setup, so the paths collected below come from the discovery
        // alone.
        scenario.server().journal().clear();
        const auto run = scenario.discover([](DiscoveryPhase &phase) {
            // With one listing at a time the order in which the server sees the requests is the
            // order in which the jobs were given the budget.
            phase._runOptions._parallelNetworkJobs = 1;
            phase._needsLocalRead = [](const QString &) { return false; };
        });
        QVERIFY(run.finished);
        QStringList listed;
        for (const auto &entry : scenario.server().journal().matching("PROPFIND"))
            listed << entry.path.mid(qstrlen("/remote.php/dav/files/alice"));
        // When "/A" is answered, "/B" and "/C" are waiting as well, but the place freed goes to
        // A's subfolders first. Going level by level would list "/B" before "/A/A1".
        QCOMPARE(listed,
            QStringList({QStringLiteral("/"), QStringLiteral("/A"), QStringLiteral("/A/A1"),
                QStringLiteral("/A/A2"), QStringLiteral("/B"), QStringLiteral("/C")}));
    }

    // A directory that ends before its other listing answered gives that listing's place back:
    // with a budget of one, the next directory could never start otherwise.
    void earlyEndReleasesTheBudget()
    {
        DiscoveryScenario scenario;
        QVERIFY(scenario.baseline({QStringLiteral("a/x"), QStringLiteral("b/y")}));
        QVERIFY(scenario.writeServer("a/new", "n"));
        QVERIFY(scenario.writeServer("b/new", "n"));
        // The server refuses to list "a", which ends that directory while its local listing is
        // still held by the BlockingVfs below.
        scenario.server().faults().add(Fault::onPath(QStringLiteral("/a$")).method("PROPFIND").reply(403));
        auto vfs = QSharedPointer<BlockingVfs>::create("/a");

        const auto run = scenario.discover([&](DiscoveryPhase &phase) {
            phase._runOptions._parallelNetworkJobs = 1;
            phase._runOptions._vfs = vfs;
        });
        // Shows that the local listing of "a" really was under way. Without that the run would not
        // have tested an early end at all.
        QVERIFY(vfs->blocked());
        // The late listing is let go only after the run, and the pool is emptied before the
        // checks, so no thread is still inside the vfs when the test ends.
        vfs->open();
        QThreadPool::globalInstance()->waitForDone();
        // Lets the late result be delivered. If it gave its place back a second time, the count
        // checked below would be off zero.
        QTest::qWait(10);

        QVERIFY(run.finished);
        QCOMPARE(run.phase->_listingsInFlight, 0);
        const SyncFileItemPtr a = run.item(QStringLiteral("a"));
        QVERIFY(a);
        // The refusal is reported on the directory itself, with an error text, and does not end
        // the whole run.
        QCOMPARE(a->_instruction, REZOD_INSTRUCTION_IGNORE);
        QVERIFY(!a->_errorString.isEmpty());
        // Nothing below the skipped directory was examined; its sibling was.
        QVERIFY(!run.item(QStringLiteral("a/new")));
        QVERIFY(run.rows().contains(QStringLiteral("b/new NEW Down File")));
    }

    // A plain row beside a placeholder row of one name (a run that hydrated the file and ended
    // before it dropped the placeholder's row): the plain row describes the file, whatever order
    // the journal hands the two rows in.
    void plainRowOutweighsPlaceholderRow()
    {
        DiscoveryScenario scenario;
        const QStringList names{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"),
            QStringLiteral("d"), QStringLiteral("e"), QStringLiteral("f"), QStringLiteral("g"),
            QStringLiteral("h")};
        QVERIFY(scenario.baseline(names));
        // The shared pointer takes over the object that release() gives up, so it is still freed
        // exactly once.
        const QSharedPointer<Vfs> vfs(
            TestSupport::startSuffixVfs(scenario.localRoot(), &scenario.journal()).release());
        QVERIFY(vfs);
        // The baseline has already recorded each plain name. This adds a second row with the
        // suffix and puts no placeholder on disk, so the journal now has two rows for each file.
        for (const QString &name : names) {
            QVERIFY(scenario.journalFixture().addRecord(
                (name + vfs->fileSuffix()).toUtf8(), ItemTypeVirtualFile));
        }

        const auto run = scenario.discover([&](DiscoveryPhase &phase) { phase._runOptions._vfs = vfs; });
        QVERIFY(run.finished);
        // An empty list means that the extra row caused nothing: no download, no removal and no
        // change back into a placeholder.
        QCOMPARE(run.rows(), QStringList());
    }
};

// Runs with a QCoreApplication and no display, which is enough for the timers and network replies
// used here.
QTEST_GUILESS_MAIN(TestDiscoveryPhase)
#include "testdiscoveryphase.moc"
