// The scheduler with real folders against the test server: the queue and its switch, one run at
// a time (also for lock changes), forced syncs, the retry delay of a removed folder, a removal
// before the finished signal, ETag checks one at a time, pushes and account states; and end to
// end with the real watcher: a new file is uploaded, an office lock file locks and unlocks its
// document.
#include "capabilitiesbuilder.h"
#include "configfile.h"
#include "folderman.h"
#include "folderscenario.h"
#include "folderwatcher.h"
#include "localfiles.h"
#include "logcapture.h"
#include "progressdispatcher.h"
#include "pushnotifications.h"
#include "pushserver.h"
#include "syncengine.h"
#include "syncjournaldb.h"
#include "temporaryconfig.h"
#include "accountmanager.h"

#include <QFileInfo>
#include <QPointer>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>

#include <algorithm>

using namespace HVC;
using TestSupport::FolderScenario;

[[maybe_unused]] const bool ownLoggingRules = TestSupport::dropCallerLoggingRules();

namespace {
constexpr int runTimeoutMs = 60000;

int countWithHeader(TestServer::FileServer &server, const QByteArray &method, const QByteArray &header,
    const QByteArray &value)
{
    int count = 0;
    for (const auto &entry : server.journal().matching(method))
        count += entry.headers.value(header) == value ? 1 : 0;
    return count;
}

// The folders' runs in the order they started, and the most that went on at once (from the
// start signal to the finished signal).
struct RunOrder
{
    explicit RunOrder(std::initializer_list<Folder *> folders)
    {
        for (auto *folder : folders) {
            QObject::connect(folder, &Folder::syncStarted, &context, [this, folder] {
                mostAtOnce = std::max(mostAtOnce, ++running);
                started << folder->alias();
            });
            QObject::connect(folder, &Folder::syncFinished, &context, [this] { --running; });
        }
    }

    QObject context;
    int running = 0;
    int mostAtOnce = 0;
    QStringList started;
};
}

class TestFolderScheduling : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestSupport::TemporaryConfig> _config;
    std::unique_ptr<FolderMan> _folderMan;

    // Until the runs and ETag checks that follow the set-up runs are over.
    bool settle()
    {
        _folderMan->setSyncEnabled(true);
        return QTest::qWaitFor(
            [this] {
                const auto folders = _folderMan->map();
                // A run the queue has started has a current folder before its engine runs.
                return _folderMan->scheduleQueue().isEmpty() && !_folderMan->currentSyncFolder()
                    && !_folderMan->isAnySyncRunning()
                    && std::none_of(folders.cbegin(), folders.cend(), [](Folder *f) { return f->etagJob(); });
            },
            runTimeoutMs);
    }

    // A connected scenario with one synced folder of that name (its own server folder).
    Folder *syncedFolder(FolderScenario &scenario, const QString &name)
    {
        scenario.tree().mkpath(name.toUtf8());
        auto *folder = scenario.addFolder(scenario.definition(name, QLatin1Char('/') + name));
        if (folder && !FolderScenario::sync(folder, runTimeoutMs))
            return nullptr;
        return folder;
    }

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        QCoreApplication::addLibraryPath(QStringLiteral(TOLVARY_PLUGIN_BUILD_DIR));
        _config = std::make_unique<TestSupport::TemporaryConfig>();
        QVERIFY(_config->isValid());
        // A poll far away: whatever syncs here was started by something else.
        ConfigFile().setRemotePollInterval(std::chrono::minutes(10));
        _folderMan = std::make_unique<FolderMan>();
    }

    void cleanupTestCase() { _folderMan.reset(); }

    void cleanup()
    {
        _folderMan->setSyncEnabled(true);
        _folderMan->unloadAndDeleteAllFolders();
        AccountManager::instance()->shutdown();
    }

    // With the switch off, the start timer starts nothing and the folder stays queued.
    void disabledSwitchKeepsTheQueue()
    {
        FolderScenario scenario;
        QVERIFY(scenario.isValid() && scenario.waitConnected());
        auto *folder = syncedFolder(scenario, QStringLiteral("A"));
        QVERIFY(folder);
        TestSupport::LogCapture log;
        _folderMan->setSyncEnabled(false);
        _folderMan->scheduleFolder(folder);
        QCOMPARE(_folderMan->scheduleQueue(), QList<Folder *>{folder});
        QTRY_VERIFY(log.contains("FolderMan: Syncing is disabled, no scheduling."));
        QCOMPARE(_folderMan->scheduleQueue(), QList<Folder *>{folder});
        QVERIFY(!folder->isSyncRunning());

        // Scheduling a queued folder again neither queues it twice nor resets it.
        _folderMan->scheduleFolder(folder);
        QCOMPARE(_folderMan->scheduleQueue().size(), 1);

        QSignalSpy stateChanged(_folderMan.get(), &FolderMan::folderSyncStateChange);
        QSignalSpy finished(folder, &Folder::syncFinished);
        _folderMan->setSyncEnabled(true);
        QCOMPARE(stateChanged.count(), 1);
        QVERIFY(finished.wait(runTimeoutMs));
        QVERIFY(_folderMan->scheduleQueue().isEmpty());
        // Enabling again starts nothing, yet tells of the overall state once more.
        stateChanged.clear();
        _folderMan->setSyncEnabled(true);
        QCOMPARE(stateChanged.count(), 1);
        QCOMPARE(stateChanged.first().first().value<Folder *>(), nullptr);
    }

    void forceSync_data()
    {
        QTest::addColumn<bool>("paused");
        QTest::newRow("paused folder") << true;
        QTest::newRow("running folder") << false;
    }

    // The target ends once at the front; a running one is terminated and starts again after.
    void forceSync()
    {
        QFETCH(bool, paused);
        FolderScenario scenario;
        QVERIFY(scenario.isValid() && scenario.waitConnected());
        auto *a = syncedFolder(scenario, QStringLiteral("A"));
        auto *b = syncedFolder(scenario, QStringLiteral("B"));
        QVERIFY(a && b);
        _folderMan->setSyncEnabled(false);
        _folderMan->scheduleFolder(a);
        if (paused) {
            b->setSyncPaused(true);
        } else {
            // The server answers slowly, so the run is still going when it is forced.
            scenario.server().faults().add(
                TestServer::Fault::onPath(".*/B.*").method("PROPFIND").delay(3000).once());
            b->startSync();
            QTRY_VERIFY(b->isSyncRunning());
        }
        _folderMan->forceSyncForFolder(b);
        QCOMPARE(_folderMan->scheduleQueue(), (QList<Folder *>{b, a}));
        QVERIFY(!b->syncPaused());

        QSignalSpy finished(b, &Folder::syncFinished);
        _folderMan->setSyncEnabled(true);
        QVERIFY(finished.wait(runTimeoutMs));
        if (!paused)
            QTRY_VERIFY_WITH_TIMEOUT(finished.count() >= 2 || b->isSyncRunning(), runTimeoutMs);
    }

    // A download of another folder that a forced run cut (edit locally forces one) is no error:
    // no failed item reaches the tray, the file gets no blacklist row, the folder shows no
    // problem, and its next run brings the file.
    void forcedRunCutsAnotherDownloadWithoutError()
    {
        FolderScenario scenario;
        QVERIFY(scenario.isValid() && scenario.waitConnected());
        auto *a = syncedFolder(scenario, QStringLiteral("A"));
        auto *b = syncedFolder(scenario, QStringLiteral("B"));
        QVERIFY(a && b);
        _folderMan->setSyncEnabled(false);
        const QByteArray content(64 * 1024, 'c');
        scenario.tree().putFile("A/cut.bin", content);
        // Headers at once, then the body a trickle: the cut comes in its middle.
        scenario.server().faults().add(
            TestServer::Fault::onPath("A/cut\\.bin$").method("GET").once().slowBody(512, 100));
        // The connections end with this function, as the values they write to.
        QList<SyncFileItemPtr> reported;
        qint64 received = 0;
        QObject listening;
        connect(ProgressDispatcher::instance(), &ProgressDispatcher::itemCompleted, &listening,
            [&reported](const QString &, const SyncFileItemPtr &item) { reported.append(item); });
        connect(&a->syncEngine(), &SyncEngine::transmissionProgress, &listening,
            [&received](const ProgressInfo &progress) { received = progress.completedSize(); });

        QSignalSpy finished(a, &Folder::syncFinished);
        a->startSync();
        QVERIFY(QTest::qWaitFor([&] { return received > 0; }, runTimeoutMs));
        QVERIFY(received < content.size());
        _folderMan->forceSyncForFolder(b);
        QVERIFY(finished.wait(runTimeoutMs));
        for (const SyncFileItemPtr &item : std::as_const(reported))
            QVERIFY2(item->_file != QStringLiteral("cut.bin"), qPrintable(item->_errorString));
        QVERIFY(!a->journalDb().errorBlacklistEntry(QStringLiteral("cut.bin")).isValid());
        QVERIFY(
            a->syncResult().status() != SyncResult::Problem && a->syncResult().status() != SyncResult::Error);

        _folderMan->setSyncEnabled(true);
        QTRY_VERIFY_WITH_TIMEOUT(
            QFileInfo(a->path() + QStringLiteral("cut.bin")).size() == content.size(), runTimeoutMs);
    }

    // A folder whose runs keep failing waits before it is queued; one removed meanwhile is never queued.
    void removedFolderIsNotQueuedAfterItsDelay()
    {
        FolderScenario scenario;
        QVERIFY(scenario.isValid() && scenario.waitConnected());
        auto *folder = syncedFolder(scenario, QStringLiteral("A"));
        QVERIFY(folder);
        scenario.server().faults().add(TestServer::Fault::onPath(".*/A.*").method("PROPFIND").reply(500));
        for (int i = 0; i < 3; ++i)
            QVERIFY(FolderScenario::sync(folder, runTimeoutMs));
        QCOMPARE(folder->consecutiveFailingSyncs(), 3);

        TestSupport::LogCapture log;
        _folderMan->setSyncEnabled(false);
        _folderMan->scheduleFolder(folder);
        QVERIFY(log.contains("going to delay the next sync run due to too many synchronization errors 10s"));
        QVERIFY(_folderMan->scheduleQueue().isEmpty());
        _folderMan->removeFolder(folder);
        QTRY_VERIFY_WITH_TIMEOUT(
            log.contains("A folder removed during its retry delay is not queued"), 30000);
        QVERIFY(_folderMan->scheduleQueue().isEmpty());
    }

    // Folders queued while one runs wait for it, then start one after another in queue order;
    // no two runs ever overlap.
    void oneRunAtATime()
    {
        FolderScenario scenario;
        QVERIFY(scenario.isValid() && scenario.waitConnected());
        auto *a = syncedFolder(scenario, QStringLiteral("A"));
        auto *b = syncedFolder(scenario, QStringLiteral("B"));
        auto *c = syncedFolder(scenario, QStringLiteral("C"));
        QVERIFY(a && b && c);
        QVERIFY(settle());

        RunOrder order({a, b, c});
        // A's listing is slow, so the others are queued while it runs.
        scenario.server().faults().add(
            TestServer::Fault::onPath("/A/?$").method("PROPFIND").delay(2000).once());
        _folderMan->scheduleFolder(a);
        QTRY_VERIFY_WITH_TIMEOUT(a->isSyncRunning(), runTimeoutMs);
        _folderMan->scheduleFolder(c);
        _folderMan->scheduleFolder(b);
        QCOMPARE(_folderMan->scheduleQueue(), (QList<Folder *>{c, b}));

        QSignalSpy finishedB(b, &Folder::syncFinished);
        QVERIFY(finishedB.wait(runTimeoutMs));
        QCOMPARE(order.started.mid(0, 3), (QStringList{"A", "C", "B"}));
        QCOMPARE(order.mostAtOnce, 1);
    }

    // A folder removed after its run ended but before it said so (its finished signal comes
    // 200 ms later and goes with it) does not hold the queue back.
    void removalBeforeTheFinishedSignalFreesTheQueue()
    {
        FolderScenario scenario;
        QVERIFY(scenario.isValid() && scenario.waitConnected());
        QPointer<Folder> a = syncedFolder(scenario, QStringLiteral("A"));
        auto *b = syncedFolder(scenario, QStringLiteral("B"));
        QVERIFY(a && b);
        QVERIFY(settle());
        QObject context;
        connect(a, &Folder::syncStateChange, &context, [this, a, b, &context] {
            if (a->syncResult().status() != SyncResult::Success || a->isSyncRunning())
                return;
            QObject::disconnect(a, nullptr, &context, nullptr);
            QTimer::singleShot(0, _folderMan.get(), [this, a, b] {
                QVERIFY(a && _folderMan->currentSyncFolder() == a);
                _folderMan->removeFolder(a);
                _folderMan->scheduleFolder(b);
            });
        });
        QSignalSpy finishedB(b, &Folder::syncFinished);
        _folderMan->scheduleFolder(a);
        QVERIFY(finishedB.wait(runTimeoutMs));
        QVERIFY(!a);
        QCOMPARE(_folderMan->currentSyncFolder(), nullptr);
    }

    // A running folder queued again keeps what its run has gathered: a failed item still makes
    // the run count as failed.
    void queueingARunningFolderKeepsItsResult()
    {
        FolderScenario scenario;
        QVERIFY(scenario.isValid() && scenario.waitConnected());
        auto *folder = syncedFolder(scenario, QStringLiteral("A"));
        QVERIFY(folder);
        scenario.tree().putFile("A/bad.txt", "bad");
        scenario.tree().putFile("A/slow.txt", "slow");
        scenario.server().faults().add(TestServer::Fault::onPath("bad\\.txt$").method("GET").reply(500));
        scenario.server().faults().add(TestServer::Fault::onPath("slow\\.txt$").method("GET").delay(3000));
        _folderMan->setSyncEnabled(false);
        QSignalSpy finished(folder, &Folder::syncFinished);
        folder->startSync();
        QTRY_VERIFY_WITH_TIMEOUT(folder->syncResult().numErrorItems() >= 1, runTimeoutMs);
        QVERIFY(folder->isSyncRunning());
        _folderMan->scheduleFolder(folder);
        QCOMPARE(_folderMan->scheduleQueue(), QList<Folder *>{folder});
        QVERIFY(finished.wait(runTimeoutMs));
        QVERIFY(folder->syncResult().numErrorItems() >= 1);
        QCOMPARE(folder->consecutiveFailingSyncs(), 1);
    }

    // ETag checks run one at a time, in alias order; a changed ETag queues the folder.
    void etagChecksOneAtATime()
    {
        FolderScenario scenario;
        QVERIFY(scenario.isValid() && scenario.waitConnected());
        auto *a = syncedFolder(scenario, QStringLiteral("A"));
        auto *b = syncedFolder(scenario, QStringLiteral("B"));
        QVERIFY(a && b);
        _folderMan->setSyncEnabled(false);

        TestSupport::LogCapture log;
        _folderMan->runEtagJobIfPossible(a);
        QVERIFY(log.contains("Can not run etag job: Polltime not reached"));

        scenario.tree().putFile("B/new.txt", "new");
        scenario.server().journal().clear();
        scenario.server().faults().add(TestServer::Fault::onPath(".*").method("PROPFIND").delay(500));
        b->slotRunEtagJob();
        a->slotRunEtagJob();
        QPointer<RequestEtagJob> jobA = a->etagJob();
        QPointer<RequestEtagJob> jobB = b->etagJob();
        QVERIFY(jobA && jobB);
        QTRY_COMPARE(scenario.server().journal().count("PROPFIND"), 1);
        QVERIFY(scenario.server().journal().last().path.endsWith("/A"));
        QVERIFY(jobB);
        QTRY_VERIFY(!jobA);
        QTRY_COMPARE(scenario.server().journal().count("PROPFIND"), 2);
        QVERIFY(scenario.server().journal().last().path.endsWith("/B"));
        QTRY_VERIFY(!jobB);
        // Only B's root changed. Every ETag reply turns the switch on again, so B may start at once.
        QTRY_VERIFY(log.contains(QStringLiteral("Schedule folder  \"B\"  to sync!")));
        QCOMPARE(log.count(QStringLiteral("-> CHANGED")), 1);
        QVERIFY(!log.contains(QStringLiteral("Schedule folder  \"A\"  to sync!")));
        QVERIFY(_folderMan->isSyncEnabled());
    }

    // One account's ETag check held by its server holds back the checks of no other account.
    void stalledAccountHoldsBackNoOther()
    {
        FolderScenario first;
        FolderScenario second;
        QVERIFY(first.isValid() && second.isValid() && first.waitConnected() && second.waitConnected());
        auto *a = syncedFolder(first, QStringLiteral("A"));
        auto *b = syncedFolder(second, QStringLiteral("B"));
        QVERIFY(a && b);
        QVERIFY(settle());
        _folderMan->setSyncEnabled(false);

        const auto gate = std::make_shared<TestServer::FaultGate>();
        first.server().faults().add(TestServer::Fault::onPath(".*").method("PROPFIND").heldBy(gate));
        first.server().journal().clear();
        second.server().journal().clear();
        a->slotRunEtagJob();
        b->slotRunEtagJob();
        QPointer<RequestEtagJob> jobA = a->etagJob();
        QPointer<RequestEtagJob> jobB = b->etagJob();
        QVERIFY(jobA && jobB);
        QTRY_COMPARE(first.server().journal().count("PROPFIND"), 1);
        QTRY_VERIFY(!jobB);
        QCOMPARE(second.server().journal().count("PROPFIND"), 1);
        QVERIFY(jobA);
        gate->release();
        QTRY_VERIFY(!jobA);
    }

    // A file push queues the account's folders at once; file ids only the folders that hold them.
    void pushesScheduleFolders()
    {
        FolderScenario scenario;
        QVERIFY(scenario.isValid());
        TestServer::PushServer push(scenario.server());
        QVERIFY(push.start());
        scenario.accountState()->account()->setCapabilities(
            TestSupport::CapabilitiesBuilder(scenario.server().capabilities()).map());
        QVERIFY(scenario.waitConnected());
        auto *a = syncedFolder(scenario, QStringLiteral("A"));
        auto *b = syncedFolder(scenario, QStringLiteral("B"));
        QVERIFY(a && b);
        QTRY_VERIFY(FolderMan::pushNotificationsFilesReady(scenario.accountState()->account()));
        // Every folder list change connects again; the connections stay unique.
        _folderMan->slotConnectToPushNotifications(scenario.accountState()->account());

        TestSupport::LogCapture log(QStringLiteral("brevora.gui.folder.manager.debug=true"));
        QMetaObject::invokeMethod(_folderMan.get(), "slotEtagPollTimerTimeout");
        QVERIFY(log.contains("Number of folders that don't use push notifications: 0"));

        QVERIFY(settle());
        QTest::qWait(500);
        QVERIFY(settle());
        _folderMan->setSyncEnabled(false);
        push.notifyFileIds(QStringLiteral("alice"), {a->rootFileId()});
        QTRY_COMPARE(_folderMan->scheduleQueue(), QList<Folder *>{a});
        QTRY_VERIFY(log.contains("no matching file ids, ignoring folder=B"));
        QCOMPARE(log.count("reason=notify_file_id"), 1);

        // A notify_file ends in a listing of both folders, with the poll ten minutes away.
        scenario.server().journal().clear();
        push.notifyFilesChanged(QStringLiteral("alice"));
        QTRY_COMPARE(_folderMan->scheduleQueue(), (QList<Folder *>{a, b}));
        QCOMPARE(log.count("reason=notify_file"), 2 + 1);
        QSignalSpy finishedB(b, &Folder::syncFinished);
        _folderMan->setSyncEnabled(true);
        QVERIFY(finishedB.wait(runTimeoutMs));
        QVERIFY(scenario.server().journal().count("PROPFIND", "/A/?$") >= 1);
        QVERIFY(scenario.server().journal().count("PROPFIND", "/B/?$") >= 1);
    }

    // A disconnected account leaves the queue; another account's folders keep their place.
    void disconnectDequeuesOnlyThatAccount()
    {
        FolderScenario first;
        FolderScenario second;
        QVERIFY(first.isValid() && second.isValid() && first.waitConnected() && second.waitConnected());
        auto *a = syncedFolder(first, QStringLiteral("A"));
        auto *b = syncedFolder(second, QStringLiteral("B"));
        auto *c = syncedFolder(first, QStringLiteral("C"));
        QVERIFY(a && b && c);
        connect(first.accountState(), &AccountState::stateChanged, _folderMan.get(),
            &FolderMan::slotAccountStateChanged);
        _folderMan->setSyncEnabled(false);
        _folderMan->scheduleFolder(a);
        _folderMan->scheduleFolder(b);
        _folderMan->scheduleFolder(c);
        QCOMPARE(_folderMan->scheduleQueue(), (QList<Folder *>{a, b, c}));
        first.accountState()->signOutByUi();
        QTRY_COMPARE(_folderMan->scheduleQueue(), QList<Folder *>{b});
    }

    // End to end with the real watcher: a new local file gives one upload.
    void newLocalFileGivesOnePut()
    {
        FolderScenario scenario;
        QVERIFY(scenario.isValid() && scenario.waitConnected());
        auto *folder = syncedFolder(scenario, QStringLiteral("A"));
        QVERIFY(folder && folder->folderWatcher());
        scenario.server().journal().clear();
        QVERIFY(TestSupport::writeFile(folder->path() + "new.txt", "hello"));
        // Waited for on the server: on a busy machine a run queued before the write can end
        // first, without the file.
        QTRY_COMPARE_WITH_TIMEOUT(scenario.tree().contentOf("A/new.txt"), QByteArray("hello"), runTimeoutMs);
        QTRY_VERIFY_WITH_TIMEOUT(!folder->isSyncRunning(), runTimeoutMs);
        // The run's own writes come back from the watcher; they start nothing more.
        QTest::qWait(3000);
        QCOMPARE(scenario.server().journal().count("PUT"), 1);
    }

    // An office lock file beside a synced document locks it on the server; its removal unlocks it.
    void officeLockFileLocksTheDocument()
    {
        FolderScenario scenario;
        QVERIFY(scenario.isValid());
        scenario.server().mergeCapabilities(
            TestSupport::CapabilitiesBuilder().set("files/locking", "1.0").json());
        scenario.accountState()->account()->setCapabilities(
            TestSupport::CapabilitiesBuilder(scenario.server().capabilities()).map());
        QVERIFY(scenario.waitConnected());
        QVERIFY(scenario.accountState()->account()->capabilities().filesLockAvailable());
        scenario.tree().mkpath("A");
        scenario.tree().putFile("A/x.odt", "document");
        auto *folder = syncedFolder(scenario, QStringLiteral("A"));
        QVERIFY(folder);
        QVERIFY(QFileInfo::exists(folder->path() + "x.odt"));
        scenario.server().journal().clear();

        QSignalSpy finished(folder, &Folder::syncFinished);
        QVERIFY(TestSupport::writeFile(folder->path() + ".~lock.x.odt#", "lock"));
        QTRY_COMPARE_WITH_TIMEOUT(
            countWithHeader(scenario.server(), "LOCK", "X-User-Lock", "1"), 1, runTimeoutMs);
        QVERIFY(finished.wait(runTimeoutMs));
        QCOMPARE(scenario.server().journal().count("LOCK"), 1);

        finished.clear();
        QVERIFY(QFile::remove(folder->path() + ".~lock.x.odt#"));
        QTRY_COMPARE_WITH_TIMEOUT(
            countWithHeader(scenario.server(), "UNLOCK", "X-User-Lock", "1"), 1, runTimeoutMs);
        QVERIFY(finished.wait(runTimeoutMs));
        QCOMPARE(scenario.server().journal().count("UNLOCK"), 1);
        QCOMPARE(scenario.server().journal().count("LOCK"), 1);
    }

    // A lock taken while another folder syncs queues the document's folder instead of starting
    // a second run beside the first.
    void lockWhileAnotherFolderSyncsWaitsItsTurn()
    {
        FolderScenario scenario;
        QVERIFY(scenario.isValid());
        scenario.server().mergeCapabilities(
            TestSupport::CapabilitiesBuilder().set("files/locking", "1.0").json());
        scenario.accountState()->account()->setCapabilities(
            TestSupport::CapabilitiesBuilder(scenario.server().capabilities()).map());
        QVERIFY(scenario.waitConnected());
        scenario.tree().mkpath("A");
        scenario.tree().putFile("A/x.odt", "document");
        auto *a = syncedFolder(scenario, QStringLiteral("A"));
        auto *b = syncedFolder(scenario, QStringLiteral("B"));
        QVERIFY(a && b);
        QVERIFY(settle());

        RunOrder order({a, b});
        // B's listing is slow: A's lock is taken while B runs.
        scenario.server().faults().add(
            TestServer::Fault::onPath("/B/?$").method("PROPFIND").delay(4000).once());
        _folderMan->scheduleFolder(b);
        QTRY_VERIFY_WITH_TIMEOUT(b->isSyncRunning(), runTimeoutMs);
        scenario.server().journal().clear();
        QSignalSpy finishedA(a, &Folder::syncFinished);
        QVERIFY(TestSupport::writeFile(a->path() + ".~lock.x.odt#", "lock"));
        QTRY_COMPARE_WITH_TIMEOUT(
            countWithHeader(scenario.server(), "LOCK", "X-User-Lock", "1"), 1, runTimeoutMs);
        QVERIFY(b->isSyncRunning());
        QVERIFY(finishedA.wait(runTimeoutMs));
        QCOMPARE(order.started.mid(0, 2), (QStringList{"B", "A"}));
        QCOMPARE(order.mostAtOnce, 1);
    }

    // A delayed-run timer of the engine asks the scheduler: a paused folder stays idle, and a
    // folder whose timer fires while another runs waits its turn.
    void delayedRunGoesThroughTheScheduler()
    {
        FolderScenario scenario;
        QVERIFY(scenario.waitConnected());
        auto *a = syncedFolder(scenario, QStringLiteral("A"));
        auto *b = syncedFolder(scenario, QStringLiteral("B"));
        QVERIFY(a && b);
        QVERIFY(settle());

        {
            RunOrder order({a, b});
            scenario.server().faults().add(
                TestServer::Fault::onPath("/B/?$").method("PROPFIND").delay(3000).once());
            _folderMan->scheduleFolder(b);
            QTRY_VERIFY_WITH_TIMEOUT(b->isSyncRunning(), runTimeoutMs);
            emit a->syncEngine().delayedSyncRunDue();
            QVERIFY(settle());
            QCOMPARE(order.started, (QStringList{"B", "A"}));
            QCOMPARE(order.mostAtOnce, 1);
        }

        a->setSyncPaused(true);
        RunOrder order({a, b});
        emit a->syncEngine().delayedSyncRunDue();
        QTest::qWait(1500);
        QVERIFY(order.started.isEmpty());
        QVERIFY(!_folderMan->scheduleQueue().contains(a));
    }

    // Lock answers belong to the folder that asked: A's refused lock, answered first, leaves B's
    // request pending, and B's success starts B's run at once.
    void lockAnswersGoToTheirFolder()
    {
        FolderScenario scenario;
        QVERIFY(scenario.isValid());
        scenario.server().mergeCapabilities(
            TestSupport::CapabilitiesBuilder().set("files/locking", "1.0").json());
        scenario.accountState()->account()->setCapabilities(
            TestSupport::CapabilitiesBuilder(scenario.server().capabilities()).map());
        QVERIFY(scenario.waitConnected());
        scenario.tree().mkpath("A");
        scenario.tree().putFile("A/a.odt", "document");
        scenario.tree().mkpath("B");
        scenario.tree().putFile("B/b.odt", "document");
        auto *a = syncedFolder(scenario, QStringLiteral("A"));
        auto *b = syncedFolder(scenario, QStringLiteral("B"));
        QVERIFY(a && b);
        QVERIFY(settle());

        scenario.server().faults().add(TestServer::Fault::onPath("/A/a\\.odt$").method("LOCK").reply(500));
        scenario.server().faults().add(TestServer::Fault::onPath("/B/b\\.odt$").method("LOCK").delay(1500));
        QSignalSpy startedA(a, &Folder::syncStarted);
        QSignalSpy startedB(b, &Folder::syncStarted);
        b->slotLockedFilesFound({b->path() + QStringLiteral("b.odt")});
        a->slotLockedFilesFound({a->path() + QStringLiteral("a.odt")});
        QTRY_VERIFY_WITH_TIMEOUT(
            !startedB.isEmpty() || _folderMan->scheduleQueue().contains(b), runTimeoutMs);
        QVERIFY(settle());
        QCOMPARE(startedA.count(), 0);
        QCOMPARE(scenario.server().journal().count("LOCK"), 2);
    }
};

QTEST_MAIN(TestFolderScheduling)
#include "testfolderscheduling.moc"
