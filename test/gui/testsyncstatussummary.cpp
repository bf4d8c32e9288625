// The tray window's sync status row as the current account's folders change: their states,
// conflicts, the connection, progress reports, and folders of other accounts.
#include "faulttable.h"
#include "folderregistryfixture.h"
#include "folderscenario.h"
#include "ocsaccountapps.h"

#include "folderman.h"
#include "syncfileitem.h"
#include "syncstatussummary.h"
#include "theme.h"
#include "user.h"
#include "usermodel.h"
#include "utility.h"

#include <QSignalSpy>
#include <QTest>

using namespace HVC;
using namespace HVC::TestServer;
using namespace TestSupport;

namespace {

// Feeds a SyncStatusSummary the signals that folders, the folder manager and the account send, and
// reads back its texts, icon, progress and flags. A test usually builds a FolderScenario with its
// own account and server, adds folders, calls load() on a fresh summary and then reports states
// through showState or progress through the folder's progressInfo signal. Most checks follow the
// signal directly, without a wait, so they also require the summary to update while the signal is
// being delivered. The folder registry is shared by the tests and reset after each one.
struct Row
{
    QString status;
    QString detail;
    QUrl icon;
    bool syncing = false;
};

Row rowOf(const SyncStatusSummary &summary)
{
    // The values are assigned by position, so their order must match the order of the fields in
    // Row.
    return {
        summary.syncStatusString(), summary.syncStatusDetailString(), summary.syncIcon(), summary.syncing()};
}

void showState(Folder *folder, SyncResult::Status status)
{
    // The state is set before the signal goes out, because a listener that reads the folder during
    // the signal must find the new state. Emitting by hand lets a test show a state without a real
    // sync run.
    folder->setSyncState(status);
    emit FolderMan::instance()->folderSyncStateChange(folder);
}

void makeCurrent(AccountState *state)
{
    // The model selects users by id, so the id is looked up from the account state first. The
    // summary is loaded after this call in the tests that use it.
    UserModel::instance()->setCurrentUserId(UserModel::instance()->findUserIdForAccount(state));
}

// Makes the item of a new file to be downloaded. Nothing is transferred: the item only feeds
// ProgressInfo, where its size goes into the byte totals and its name tells it from the others.
SyncFileItem fileOf(const QString &name, qint64 size)
{
    SyncFileItem item;
    item._file = name;
    item._size = size;
    item._instruction = REZOD_INSTRUCTION_NEW;
    item._direction = SyncFileItem::Down;
    return item;
}

} // namespace

// The tests share one FolderRegistryFixture, while scenarios and summaries are local to each test
// and end with it. A test can therefore rely on starting without folders of an earlier one.
class TestSyncStatusSummary : public QObject
{
    Q_OBJECT

    std::unique_ptr<FolderRegistryFixture> _registry;

private slots:
    void initTestCase()
    {
        // If this check fails, QTest runs none of the test functions, so they can use _registry
        // without testing it for null.
        _registry = std::make_unique<FolderRegistryFixture>();
        QVERIFY(_registry->isValid());
    }
    // Here the arrow calls the fixture's own reset() and keeps the object for the next test; the
    // dot in cleanupTestCase() is the unique_ptr's reset() and destroys it.
    void cleanup() { _registry->reset(); }
    void cleanupTestCase() { _registry.reset(); }

    // Before any account the row keeps what it started with.
    void loadWithoutUser()
    {
        // This is the precondition of the test: with a current user, load() would have an account
        // to read from and the initial values would not be what is compared.
        QVERIFY(!UserModel::instance()->currentUser());
        SyncStatusSummary summary;
        QSignalSpy changed(&summary, &SyncStatusSummary::syncStatusStringChanged);
        summary.load();
        QCOMPARE(summary.syncStatusString(), QStringLiteral("All synced!"));
        // The initial icon is syncStatusOk(), while a folder that reports success is compared with
        // ok() in folderState_data().
        QCOMPARE(summary.syncIcon(), Theme::instance()->syncStatusOk());
        QCOMPARE(summary.syncProgress(), 1.0);
        // Equal texts alone would not show that load() left the row alone; the spy also rules out
        // a needless announcement.
        QCOMPARE(changed.count(), 0);
    }

    void folderState_data()
    {
        const Theme *theme = Theme::instance();
        // The state travels as an int and is cast back to SyncResult::Status in folderState().
        QTest::addColumn<int>("state");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("detail");
        QTest::addColumn<QUrl>("icon");
        QTest::addColumn<bool>("syncing");
        QTest::newRow("success") << int(SyncResult::Success) << "All synced!"
                                 << "" << theme->ok() << false;
        // A Problem result alone is no warning. It takes conflicts as well, which
        // conflictIsAWarning() covers with a real run.
        QTest::newRow("problem without conflicts") << int(SyncResult::Problem) << "All synced!"
                                                   << "" << theme->ok() << false;
        QTest::newRow("error") << int(SyncResult::Error) << "Some files couldn't be synced!"
                               << "See below for errors" << theme->error() << false;
        QTest::newRow("setup error") << int(SyncResult::SetupError) << "Some files couldn't be synced!"
                                     << "See below for errors" << theme->error() << false;
        QTest::newRow("preparing") << int(SyncResult::SyncPrepare) << "Checking folder changes"
                                   << "" << theme->sync() << true;
        // Undefined, a folder without a result yet, reads like a run being prepared: checking,
        // with syncing true. These two are the only rows of the table that count as syncing.
        QTest::newRow("undefined") << int(SyncResult::Undefined) << "Checking folder changes"
                                   << "" << theme->sync() << true;
        QTest::newRow("paused") << int(SyncResult::Paused) << "Sync paused"
                                << "" << theme->pause() << false;
        // A requested abort already shows as paused, although the run may still be winding down.
        QTest::newRow("abort requested") << int(SyncResult::SyncAbortRequested) << "Sync paused"
                                         << "" << theme->pause() << false;
    }
    void folderState()
    {
        QFETCH(int, state);
        QFETCH(QString, status);
        QFETCH(QString, detail);
        QFETCH(QUrl, icon);
        QFETCH(bool, syncing);
        FolderScenario scenario;
        QVERIFY(scenario.isValid() && scenario.waitConnected());
        Folder *folder = scenario.addFolder(scenario.definition(QStringLiteral("F")));
        QVERIFY(folder);
        SyncStatusSummary summary;
        // The folder exists before load(), so the summary starts from an account with one folder
        // and showState() changes only that folder's state.
        summary.load();

        showState(folder, SyncResult::Status(state));
        const Row row = rowOf(summary);
        QCOMPARE(row.status, status);
        QCOMPARE(row.detail, detail);
        QCOMPARE(row.icon, icon);
        QCOMPARE(row.syncing, syncing);
    }

    // The first of two folders fails: the second one's success does not hide it, the first
    // one's success does.
    void errorOfOneFolderStays()
    {
        FolderScenario scenario;
        QVERIFY(scenario.isValid() && scenario.waitConnected());
        Folder *first = scenario.addFolder(scenario.definition(QStringLiteral("A")));
        Folder *second = scenario.addFolder(scenario.definition(QStringLiteral("B")));
        QVERIFY(first && second);
        SyncStatusSummary summary;
        summary.load();

        showState(first, SyncResult::Error);
        showState(second, SyncResult::Success);
        QCOMPARE(summary.syncStatusString(), QStringLiteral("Some files couldn't be synced!"));
        // Errors are kept per folder. Reporting B's success takes nothing away from A's entry, so
        // the text stays until A itself reports success; after that folderErrors() is false and
        // the row is back to normal.
        QVERIFY(summary.folderError(first));
        showState(first, SyncResult::Success);
        QCOMPARE(summary.syncStatusString(), QStringLiteral("All synced!"));
        QVERIFY(!summary.folderErrors());
    }

    // A run that succeeded but left a conflict copy is a warning.
    void conflictIsAWarning()
    {
        FolderScenario scenario;
        QVERIFY(scenario.isValid() && scenario.waitConnected());
        // The same name gets different content on both sides before the folder's first run. With
        // no earlier sync to tell which side changed, the run has to treat a.txt as a conflict.
        scenario.tree().putFile("a.txt", "server side");
        auto definition = scenario.definition(QStringLiteral("C"));
        QFile local(definition.localPath + QStringLiteral("a.txt"));
        QVERIFY(local.open(QIODevice::WriteOnly));
        local.write("local side, different");
        // Closing flushes the text to disk, so the run reads the complete file and not an empty
        // one.
        local.close();
        Folder *folder = scenario.addFolder(definition);
        QVERIFY(folder);
        SyncStatusSummary summary;
        summary.load();
        QVERIFY(FolderScenario::sync(folder));
        // This guards the setup: without a conflict the checks below would fail for a reason that
        // has nothing to do with the summary.
        QVERIFY(folder->syncResult().numNewConflictItems() > 0);

        // The signal is emitted directly because showState() would first set a state over the
        // result the run has just left.
        emit FolderMan::instance()->folderSyncStateChange(folder);
        // The warning says "could not" where the error text says "couldn't". The two differ on
        // purpose in these comparisons, so neither can pass for the other.
        QCOMPARE(summary.syncStatusString(), QStringLiteral("Some files could not be synced!"));
        QCOMPARE(summary.syncStatusDetailString(), QStringLiteral("See below for warnings"));
        QCOMPARE(summary.syncIcon(), Theme::instance()->warning());
    }

    void connection()
    {
        FolderScenario scenario;
        QVERIFY(scenario.isValid() && scenario.waitConnected());
        SyncStatusSummary summary;
        summary.load();
        // A connected account without folders has its own text and shows the pause icon, not the
        // success icon.
        QCOMPARE(summary.syncStatusString(), QStringLiteral("No synchronisation configured"));
        QCOMPARE(summary.syncIcon(), Theme::instance()->pause());

        Folder *folder = scenario.addFolder(scenario.definition(QStringLiteral("F")));
        QVERIFY(folder);
        scenario.accountState()->signOutByUi();
        // There is no wait after signing out, so the row must have changed by the time
        // signOutByUi() returns.
        QCOMPARE(summary.syncStatusString(), QStringLiteral("Offline"));
        QCOMPARE(summary.syncStatusDetailString(), QString());
        QCOMPARE(summary.syncIcon(), Theme::instance()->folderOffline());
        // The connection outranks the folders: a success reported while signed out does not turn
        // the row back to "All synced!".
        showState(folder, SyncResult::Success);
        QCOMPARE(summary.syncStatusString(), QStringLiteral("Offline"));
    }

    // The start-up announces the folders it set up once, when the window may have loaded
    // already; a folder removed goes the same way. The row follows the account's folders.
    void folderListChangeAfterLoad_data()
    {
        QTest::addColumn<bool>("added");
        QTest::newRow("folder set up after the load") << true;
        QTest::newRow("last folder removed") << false;
    }

    void folderListChangeAfterLoad()
    {
        QFETCH(bool, added);
        FolderScenario scenario;
        QVERIFY(scenario.isValid() && scenario.waitConnected());
        makeCurrent(scenario.accountState());
        Folder *folder = nullptr;
        // For the removal the folder has to exist before load(); for the addition it must not, so
        // that the summary first settles on an account without folders.
        if (!added) {
            folder = scenario.addFolder(scenario.definition(QStringLiteral("F")));
            QVERIFY(folder);
        }
        SyncStatusSummary summary;
        summary.load();
        if (added) {
            QCOMPARE(summary.syncStatusString(), QStringLiteral("No synchronisation configured"));
            // Registered as the start-up registers its folders, then announced once.
            folder = scenario.addFolder(scenario.definition(QStringLiteral("F")));
            QVERIFY(folder);
            // Only the state is set and no folderSyncStateChange follows. The error can reach the
            // row only if the summary reads the folders' states while it handles
            // folderListChanged.
            folder->setSyncState(SyncResult::Error);
            emit FolderMan::instance()->folderListChanged(FolderMan::instance()->map());
            QCOMPARE(summary.syncStatusString(), QStringLiteral("Some files couldn't be synced!"));
            QVERIFY(summary.folderErrors());
        } else {
            // The error is shown first, so the removal must also clear the entry kept for this
            // folder, not just change the text.
            showState(folder, SyncResult::Error);
            QVERIFY(summary.folderErrors());
            // No signal is emitted by hand here, so the removal itself has to announce the change.
            // The pointer is not used again after this call.
            FolderMan::instance()->removeFolder(folder);
            QCOMPARE(summary.syncStatusString(), QStringLiteral("No synchronisation configured"));
            QVERIFY(!summary.folderErrors());
        }
    }

    // Terms of service waiting: offline, and a folder's state says why.
    void termsOfService()
    {
        FolderScenario scenario;
        QVERIFY(scenario.isValid());
        scenario.server().termsOfService().setHasSigned(false);
        // PROPFIND requests to the DAV path now get a 403 whose body names the exception for
        // unsigned terms. The fault is in place before the wait below, which ends once the account
        // has reached that state.
        scenario.server().faults().add(
            Fault::onPath("^/remote.php/dav/")
                .method("PROPFIND")
                .reply(403,
                    "<?xml version=\"1.0\"?><d:error xmlns:d=\"DAV:\" "
                    "xmlns:s=\"http://sabredav.org/ns\"><s:exception>"
                    "HVA\\TermsOfService\\TermsNotSignedException</s:exception></d:error>"));
        QTRY_COMPARE_WITH_TIMEOUT(
            scenario.accountState()->state(), AccountState::NeedToSignTermsOfService, 30000);
        Folder *folder = scenario.addFolder(scenario.definition(QStringLiteral("F")));
        QVERIFY(folder);
        SyncStatusSummary summary;
        summary.load();
        // The folder reports success, yet the row stays offline; the reason appears in the detail
        // line.
        showState(folder, SyncResult::Success);
        QCOMPARE(summary.syncStatusString(), QStringLiteral("Offline"));
        QCOMPARE(summary.syncStatusDetailString(), QStringLiteral("You need to accept the terms of service"));
    }

    // 3 of 10 files and 30 of 100 MB: both counted together; before any estimate no time left is
    // claimed; a burst of reports is shown once, with the last one's figures.
    void progress()
    {
        FolderScenario scenario;
        QVERIFY(scenario.isValid() && scenario.waitConnected());
        Folder *folder = scenario.addFolder(scenario.definition(QStringLiteral("F")));
        QVERIFY(folder);
        SyncStatusSummary summary;
        summary.load();
        showState(folder, SyncResult::SyncRunning);

        ProgressInfo progress;
        progress._status = ProgressInfo::Propagation;
        constexpr qint64 size = 10'000'000;
        QList<SyncFileItem> items;
        for (int i = 0; i < 10; ++i) {
            items.append(fileOf(QStringLiteral("f%1").arg(i), size));
            // The totals must be complete before files are marked as done: ten files of 10,000,000
            // bytes make 100,000,000 bytes.
            progress.adjustTotalsForFile(items.last());
        }
        for (int i = 0; i < 3; ++i)
            progress.setProgressComplete(items.at(i));
        // The fourth file is under way with 0 bytes done, so it adds nothing to the progress but
        // is the one named in the text.
        progress.setProgressItem(items.at(3), 0);

        // The spy starts after the SyncRunning state was shown, so that change is not among the
        // two counted below.
        QSignalSpy statusChanges(&summary, &SyncStatusSummary::syncStatusStringChanged);
        emit folder->progressInfo(progress);
        // All files have the same size, so 3 of 10 files and 30 of 100 million bytes are both
        // 0.30, whatever weight each share has. QCOMPARE allows a small tolerance for doubles.
        QCOMPARE(summary.syncProgress(), 0.30);
        QCOMPARE(summary.totalFiles(), 10);
        // Three files are done, so the current one is number 3 + 1 = 4.
        QCOMPARE(summary.syncStatusString(), QStringLiteral("Syncing file 4 of 10"));
        QCOMPARE(summary.syncStatusDetailString(),
            QStringLiteral("%1 of %2")
                .arg(Utility::octetsToString(3 * size), Utility::octetsToString(10 * size)));
        QVERIFY(summary.syncing());

        // The burst: every later report lands within the interval; only the last is shown.
        for (int i = 3; i < 9; ++i) {
            progress.setProgressComplete(items.at(i));
            progress.setProgressItem(items.at(i + 1), 0);
            emit folder->progressInfo(progress);
        }
        // Six more reports have gone out, yet the row still shows the first. The held figures
        // appear later, hence the QTRY in the next check: nine files done, the tenth current.
        QCOMPARE(summary.syncStatusString(), QStringLiteral("Syncing file 4 of 10"));
        QTRY_COMPARE(summary.syncStatusString(), QStringLiteral("Syncing file 10 of 10"));
        // One change for file 4 and one for file 10; files 5 to 9 were never announced.
        QCOMPARE(statusChanges.count(), 2);
        QCOMPARE(summary.syncProgress(), 0.9);

        // The run's end is not overwritten by a report held back from before it.
        progress.setProgressComplete(items.at(9));
        emit folder->progressInfo(progress);
        showState(folder, SyncResult::Success);
        // Twice the interval gives a held report time to come through, if one were still pending,
        // before the text is checked.
        QTest::qWait(2 * SyncStatusSummary::progressIntervalMs);
        QCOMPARE(summary.syncStatusString(), QStringLiteral("All synced!"));
        QVERIFY(!summary.syncing());
    }

    // Another account's folder, in error and reporting progress, leaves the row alone.
    void otherAccountChangesNothing()
    {
        FolderScenario mine;
        FolderScenario other;
        QVERIFY(mine.isValid() && mine.waitConnected());
        QVERIFY(other.isValid() && other.waitConnected());
        Folder *own = mine.addFolder(mine.definition(QStringLiteral("Mine")));
        Folder *foreign = other.addFolder(other.definition(QStringLiteral("Other")));
        QVERIFY(own && foreign);
        // Both accounts exist at this point, so the current one is chosen explicitly before the
        // summary loads.
        makeCurrent(mine.accountState());
        SyncStatusSummary summary;
        summary.load();
        showState(own, SyncResult::Success);

        // Both spies start after the own folder's success was shown, so anything they count comes
        // from the foreign folder.
        QSignalSpy status(&summary, &SyncStatusSummary::syncStatusStringChanged);
        QSignalSpy progressSpy(&summary, &SyncStatusSummary::syncProgressChanged);
        showState(foreign, SyncResult::Error);
        ProgressInfo progress;
        const SyncFileItem item = fileOf(QStringLiteral("x"), 100);
        progress.adjustTotalsForFile(item);
        emit foreign->progressInfo(progress);
        // Zero signals is a stricter demand than unchanged text: an update that ended in the same
        // values would be caught as well.
        QCOMPARE(status.count(), 0);
        QCOMPARE(progressSpy.count(), 0);
        QCOMPARE(summary.syncStatusString(), QStringLiteral("All synced!"));

        // Switching to the other account and loading follows it.
        makeCurrent(other.accountState());
        summary.load();
        showState(foreign, SyncResult::Error);
        QCOMPARE(summary.syncStatusString(), QStringLiteral("Some files couldn't be synced!"));
    }

    // A folder whose access must be approved again (forced here: nothing confines this program).
    void sandboxReapproval()
    {
        FolderScenario scenario;
        QVERIFY(scenario.isValid() && scenario.waitConnected());
        Folder *folder = scenario.addFolder(scenario.definition(QStringLiteral("F")));
        QVERIFY(folder);
        SyncStatusSummary summary;
        summary.load();
        folder->setNeedsSandboxBookmark(true);
        // The folder reports success on purpose: the missing approval must win over a good result
        // and show the error icon.
        showState(folder, SyncResult::Success);
        QCOMPARE(summary.syncStatusString(), QStringLiteral("Reauthorization required"));
        QCOMPARE(
            summary.syncStatusDetailString(), QStringLiteral("Please grant access to your sync folders"));
        QCOMPARE(summary.syncIcon(), Theme::instance()->error());
        QVERIFY(summary.needsSandboxReapproval());
        folder->setNeedsSandboxBookmark(false);
        // Clearing the flag on the folder is followed by another state report, which gives the
        // summary the occasion to read it again.
        showState(folder, SyncResult::Success);
        QVERIFY(!summary.needsSandboxReapproval());
    }
};

QTEST_MAIN(TestSyncStatusSummary)
#include "testsyncstatussummary.moc"
