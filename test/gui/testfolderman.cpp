// The folder registry's operations: finding folders by local path, mapping server paths to
// local files, adding and removing folders, selective sync through a path, the journal check of
// a directory, and the tray's summary and tooltip of the folders' states.
#include "dialogdriver.h"
#include "folderregistryfixture.h"
#include "folderscenario.h"
#include "immutableentry.h"
#include "localfiles.h"
#include "logcapture.h"
#include "temporaryconfig.h"

#include "accountmanager.h"
#include "faulttable.h"
#include "fileserver.h"
#include "folderman.h"
#include "progressinfo.h"
#include "syncengine.h"
#include "utility.h"

#include <QDir>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

using namespace HVC;
using namespace HVC::TestServer;
using namespace TestSupport;

namespace {

// Holds just what marks a finished download as a conflict. It is a shared pointer because the
// engine's itemCompleted signal, through which trayOverallStatus() hands it to a folder, carries
// one.
SyncFileItemPtr conflictItem(const QString &file)
{
    auto item = SyncFileItemPtr::create();
    item->_file = file;
    item->_status = SyncFileItem::Conflict;
    item->_instruction = REZOD_INSTRUCTION_CONFLICT;
    item->_direction = SyncFileItem::Down;
    return item;
}

// One folder's state for the tray: its result's status, paused, with a conflict.
struct FolderState
{
    SyncResult::Status status;
    // The defaults let the data rows name only what matters: {S::Success, true} is paused without
    // a conflict, {S::Success, false, true} has a conflict without being paused.
    bool paused = false;
    bool conflict = false;
};

// The name depends on the index alone, so propagation() can build the same file again when it
// reports progress for something it has counted before.
SyncFileItem progressItem(int index, qint64 size)
{
    SyncFileItem item;
    item._file = QStringLiteral("f%1").arg(index);
    item._size = size;
    item._instruction = REZOD_INSTRUCTION_NEW;
    item._direction = SyncFileItem::Down;
    return item;
}

// A propagation of files of one size: some completed, some in transfer (beyond the totals
// when more are in transfer than remain), optionally after one estimate tick.
std::unique_ptr<ProgressInfo> propagation(int files, qint64 size, int completed, int inTransfer, bool tick)
{
    auto progress = std::make_unique<ProgressInfo>();
    progress->_status = ProgressInfo::Propagation;
    // The totals come first, so that completion and transfer below are measured against files
    // already counted.
    for (int i = 0; i < files; ++i)
        progress->adjustTotalsForFile(progressItem(i, size));
    for (int i = 0; i < completed; ++i)
        progress->setProgressComplete(progressItem(i, size));
    // Indexes continue after the completed files, so no file is both completed and in transfer.
    // With 5 files, 5 completed and 2 in transfer, these are "f5" and "f6", which were never added
    // to the totals. Each is half transferred.
    for (int i = 0; i < inTransfer; ++i)
        progress->setProgressItem(progressItem(completed + i, size), size / 2);
    // Called by name through the meta-object. The object lives in this thread, so the slot runs at
    // once, as a single step of the estimate and without waiting for a timer.
    if (tick)
        QMetaObject::invokeMethod(progress.get(), "updateEstimates");
    return progress;
}

} // namespace

// Lets trayOverallStatus_data() use the list as a column type. The macro specialises a Qt template
// and therefore has to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(QList<FolderState>)

class TestFolderMan : public QObject
{
    Q_OBJECT

    std::unique_ptr<FolderRegistryFixture> _registry;

private slots:
    void initTestCase()
    {
        // One registry serves all tests. The scenarios are locals of the test functions, so they
        // are already gone when cleanup() empties the registry.
        _registry = std::make_unique<FolderRegistryFixture>();
        QVERIFY(_registry->isValid());
    }

    void cleanupTestCase() { _registry.reset(); }

    void cleanup() { _registry->reset(); }

    // "path" is appended to the scenario's local root, and "found" is the expected alias, with an
    // empty string for no folder.
    void folderForPath_data()
    {
        QTest::addColumn<QStringList>("folders");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("found");

        QTest::newRow("a file inside") << QStringList{"Sync"} << "Sync/a/b.txt"
                                       << "Sync";
        QTest::newRow("the folder itself") << QStringList{"Sync"} << "Sync"
                                           << "Sync";
        QTest::newRow("the folder with a slash") << QStringList{"Sync"} << "Sync/"
                                                 << "Sync";
        // The empty path is the local root itself, which contains the folder but does not belong
        // to it.
        QTest::newRow("its parent") << QStringList{"Sync"} << ""
                                    << "";
        // "Sync2" begins with "Sync", so comparing bare prefixes would mix the two up. This row
        // and the next check both directions.
        QTest::newRow("Sync2 is no folder of Sync") << QStringList{"Sync2"} << "Sync"
                                                    << "";
        QTest::newRow("Sync beside Sync2") << QStringList{"Sync", "Sync2"} << "Sync2/x"
                                           << "Sync2";
        QTest::newRow("another case is another folder") << QStringList{"Sync"} << "sync/a.txt"
                                                        << "";
        // The path starts inside "Other" as text, yet leads into "Sync" once ".." is resolved.
        QTest::newRow("dots cleaned first") << QStringList{"Sync", "Other"} << "Other/../Sync/a.txt"
                                            << "Sync";
    }

    // Names are bytes here: "Sync" and "sync" are two folders.
    void folderForPath()
    {
        QFETCH(QStringList, folders);
        QFETCH(QString, path);
        QFETCH(QString, found);
        if (Utility::fsCasePreserving())
            QSKIP("the file system is told to preserve case only");

        FolderScenario scenario;
        QVERIFY(scenario.isValid());
        for (const auto &name : folders)
            QVERIFY(scenario.addFolder(scenario.definition(name)));
        auto *folder = _registry->folderMan().folderForPath(scenario.localRoot() + path);
        // No folder is turned into an empty string, which equals the empty "found" of the rows
        // that expect none.
        QCOMPARE(folder ? folder->alias() : QString(), found);
    }

    // The paths in "found" are relative to the first scenario's local root. "ownAccount" tells
    // whether the search is limited to that scenario's account or runs over all accounts.
    void findFileInLocalFolders_data()
    {
        QTest::addColumn<QString>("serverPath");
        QTest::addColumn<bool>("ownAccount");
        QTest::addColumn<QStringList>("found");

        // Two folders cover the same server file: "P" is bound to "/Photos" and gives "P/a.jpg",
        // while "Root" is bound to "/" and gives "Root/Photos/a.jpg". Both are expected.
        QTest::newRow("below a folder's remote path and below the root")
            << "Photos/a.jpg" << true << QStringList{"P/a.jpg", "Root/Photos/a.jpg"};
        QTest::newRow("with a leading slash")
            << "/Photos/a.jpg" << true << QStringList{"P/a.jpg", "Root/Photos/a.jpg"};
        QTest::newRow("any account") << "/Photos/a.jpg" << false
                                     << QStringList{"P/a.jpg", "Root/Photos/a.jpg"};
        QTest::newRow("a missing file") << "Photos/missing.jpg" << true << QStringList{};
        // Below "Root" this would be "Root/Photos/../../secret.txt", which is "secret.txt" in the
        // local root, next to the sync folders.
        QTest::newRow("dots leaving the folders") << "Photos/../../secret.txt" << true << QStringList{};
        QTest::newRow("dots leaving the root folder") << "../secret.txt" << true << QStringList{};
        // Dots alone are no reason to refuse a path: this one resolves to "Photos/a.jpg", and the
        // folder "x" does not even have to exist.
        QTest::newRow("dots staying inside")
            << "Photos/x/../a.jpg" << true << QStringList{"P/a.jpg", "Root/Photos/a.jpg"};
    }

    // Server paths from the tray's activities and searches lead to existing files inside the
    // folders, never outside them.
    void findFileInLocalFolders()
    {
        QFETCH(QString, serverPath);
        QFETCH(bool, ownAccount);
        QFETCH(QStringList, found);

        FolderScenario scenario;
        FolderScenario other;
        QVERIFY(scenario.isValid() && other.isValid());
        scenario.addFolder(scenario.definition(QStringLiteral("P"), QStringLiteral("/Photos")));
        scenario.addFolder(scenario.definition(QStringLiteral("Root"), QStringLiteral("/")));
        other.addFolder(other.definition(QStringLiteral("Else"), QStringLiteral("/")));
        QVERIFY(writeFile(scenario.localRoot() + "P/a.jpg", "p"));
        QVERIFY(makeDir(scenario.localRoot() + "Root/Photos"));
        QVERIFY(writeFile(scenario.localRoot() + "Root/Photos/a.jpg", "r"));
        // The file outside the folders really exists, so an empty result for the rows with dots
        // comes from the refusal and not from a missing file.
        QVERIFY(writeFile(scenario.localRoot() + "secret.txt", "secret"));
        QVERIFY(makeDir(other.localRoot() + "Else/Photos"));
        QVERIFY(writeFile(other.localRoot() + "Else/Photos/a.jpg", "other account"));

        // A null account stands for a search through the folders of all accounts.
        const auto account = ownAccount ? scenario.accountState()->account() : AccountPtr();
        // In alias order: "Else" of the other account comes first.
        QStringList expected;
        // The other account's copy is expected only in an unrestricted search, and only in rows
        // that find something at all; the rows with missing or refused paths stay empty.
        if (!ownAccount && !found.isEmpty())
            expected << other.localRoot() + "Else/Photos/a.jpg";
        for (const auto &file : found)
            expected << scenario.localRoot() + file;
        // The comparison covers the order too: "Else", "P", "Root".
        QCOMPARE(_registry->folderMan().findFileInLocalFolders(serverPath, account), expected);
    }

    // A new folder is saved, announced and not queued; one sharing its directory with another
    // account's folder is saved among the folders that share one.
    void addFolder()
    {
        FolderScenario first;
        FolderScenario second;
        QVERIFY(first.isValid() && second.isValid());
        const auto definition = first.definition(QStringLiteral("Shared"));

        // The spies and the log capture are in place before the call, since the announcements are
        // expected by the time addFolder() returns.
        QSignalSpy stateChanged(&_registry->folderMan(), &FolderMan::folderSyncStateChange);
        QSignalSpy listChanged(&_registry->folderMan(), &FolderMan::folderListChanged);
        LogCapture log;
        auto *own = _registry->folderMan().addFolder(first.accountState(), definition);
        QVERIFY(own);
        // The registered folder carries the default journal path worked out for its account.
        QCOMPARE(
            own->definition().journalPath, definition.defaultJournalPath(first.accountState()->account()));
        QVERIFY(!own->definition().securityScopedBookmarkData.isEmpty());
        QCOMPARE(stateChanged.count(), 1);
        QCOMPARE(listChanged.count(), 1);
        QVERIFY(!log.contains(QStringLiteral("to sync!")));

        // Only the alias is changed, so both definitions point to the same local directory.
        auto otherDefinition = definition;
        otherDefinition.alias = QStringLiteral("second");
        auto *shared = _registry->folderMan().addFolder(second.accountState(), otherDefinition);
        QVERIFY(shared);
        // Two accounts in one directory must not share a journal, or each would read the other's
        // records as its own.
        QVERIFY(shared->definition().journalPath != own->definition().journalPath);
        auto settings = _registry->config().userSettings();
        // The group tells the two kinds apart: the first folder is stored below "Folders", the
        // later one sharing its directory below "Multifolders", each under its own account's id.
        QVERIFY(settings->contains(QStringLiteral("Accounts/%1/Folders/Shared/localPath")
                                       .arg(first.accountState()->account()->id())));
        QVERIFY(settings->contains(QStringLiteral("Accounts/%1/Multifolders/second/localPath")
                                       .arg(second.accountState()->account()->id())));
    }

    void addFolderRefused_data()
    {
        QTest::addColumn<QString>("reason");
        QTest::newRow("no plug-in for the mode") << "plug-in";
        QTest::newRow("an old journal that cannot be removed") << "journal";
    }

    // Nothing is registered or saved when the folder cannot be added.
    void addFolderRefused()
    {
        QFETCH(QString, reason);

        FolderScenario scenario;
        QVERIFY(scenario.isValid());
        auto definition = scenario.definition(QStringLiteral("Sync"));
        std::unique_ptr<ImmutableEntry> locked;
        DialogDriver driver;
        if (reason == QLatin1String("plug-in")) {
            // Asks for a virtual files mode whose plug-in is not available here, so adding fails
            // without any question to the user.
            definition.virtualFilesMode = Vfs::WindowsCfApi;
        } else {
            // A leftover file is put exactly where the new folder's journal would go, and the
            // immutable flag then keeps it from being removed.
            QVERIFY(writeFile(definition.absoluteJournalPath(), "old journal"));
            locked = std::make_unique<ImmutableEntry>(definition.absoluteJournalPath());
            // Setting the flag can fail, for instance for lack of rights. The case cannot be
            // produced then, so it is skipped and not failed.
            if (!locked->isActive())
                QSKIP("the immutable flag cannot be set here");
            // The answer is arranged beforehand because the message box opens while addFolder() is
            // still running and would otherwise block it.
            driver.clickInMessageBoxes(QStringLiteral("Abort"));
        }

        QSignalSpy listChanged(&_registry->folderMan(), &FolderMan::folderListChanged);
        QCOMPARE(_registry->folderMan().addFolder(scenario.accountState(), definition), nullptr);
        QVERIFY(_registry->folderMan().map().isEmpty());
        QCOMPARE(listChanged.count(), 0);
        // The settings must not even contain an "Accounts" group: a refused folder leaves no
        // partial entry behind.
        QVERIFY(!_registry->config().userSettings()->childGroups().contains(QStringLiteral("Accounts")));
        // Exactly one question was asked; the plug-in case sets no lock and expects no box.
        if (locked)
            QCOMPARE(driver.answered(), 1);
    }

    // An idle folder goes at once, with its settings.
    void removeIdleFolder()
    {
        FolderScenario scenario;
        QVERIFY(scenario.isValid());
        // QPointer turns null when its object is deleted. As no event loop runs between
        // removeFolder() and the check, this shows that an idle folder is deleted within the call.
        QPointer<Folder> folder =
            _registry->folderMan().addFolder(scenario.accountState(), scenario.definition("Sync"));
        QVERIFY(folder);
        QSignalSpy listChanged(&_registry->folderMan(), &FolderMan::folderListChanged);
        _registry->folderMan().removeFolder(folder);
        QVERIFY(!folder);
        QVERIFY(_registry->folderMan().map().isEmpty());
        QCOMPARE(listChanged.count(), 1);
        const QString key = QStringLiteral("Accounts/%1").arg(scenario.accountState()->account()->id());
        auto settings = _registry->config().userSettings();
        settings->beginGroup(key);
        // The groups below the account may remain, but none of them may still hold a folder's
        // entry, whichever kind of folder it was stored as.
        for (const auto &group : settings->childGroups()) {
            settings->beginGroup(group);
            QVERIFY2(settings->childGroups().isEmpty(), qPrintable(group));
            settings->endGroup();
        }

        LogCapture log;
        // A null folder is only logged, so callers do not have to check first.
        _registry->folderMan().removeFolder(nullptr);
        QVERIFY(log.contains(QStringLiteral("Can not remove null folder")));
    }

    // A running folder leaves the registry at once and is deleted after its run has said it ended.
    void removeRunningFolder()
    {
        FolderScenario scenario;
        QVERIFY(scenario.isValid() && scenario.waitConnected());
        QPointer<Folder> folder = scenario.addFolder(scenario.definition(QStringLiteral("Sync")));
        scenario.tree().putFile("slow.txt", "slow");
        // Holding back the download by a second leaves time to remove the folder while its run is
        // under way.
        scenario.server().faults().add(Fault::onPath("slow\\.txt$").method("GET").once().delay(1000));
        QSignalSpy finished(folder.data(), &Folder::syncFinished);
        folder->startSync();
        // In propagation: the run ends later, after the removal, and writes its journal then.
        QTRY_VERIFY_WITH_TIMEOUT(scenario.server().journal().count("GET", "slow\\.txt$") == 1, 20000);

        LogCapture log;
        // Both paths are read now, because the folder object will be gone when they are needed at
        // the end.
        const QString path = folder->path();
        const QString journal = folder->journalDb().databaseFilePath();
        _registry->folderMan().removeFolder(folder);
        // Still alive, though no longer in the registry: the run goes on using the object until it
        // ends.
        QVERIFY(folder);
        QVERIFY(_registry->folderMan().map().isEmpty());
        QVERIFY(finished.wait(60000));
        // The deletion follows the finished signal at some later point, so it is waited for with
        // the event loop running.
        QTRY_VERIFY(!folder);
        QVERIFY(log.contains(QStringLiteral("<========== Sync finished for folder")));
        // The ending run left no journal behind: the directory may become a sync folder again.
        QVERIFY(!QFileInfo::exists(journal));
        QCOMPARE(_registry->folderMan().checkPathValidityForNewFolder(path).first,
            FolderMan::PathValidityResult::Valid);
    }

    // The registry takes absolute local paths, while the journal lists hold paths relative to the
    // folder with a closing slash: ".../Sync/sub" becomes "sub/". The directory is not created
    // here, so the path need not exist on disk.
    void selectiveSyncThroughPath()
    {
        FolderScenario scenario;
        QVERIFY(scenario.isValid());
        auto *folder = scenario.addFolder(scenario.definition(QStringLiteral("Sync")));
        const QString sub = folder->path() + QStringLiteral("sub");
        bool ok = false;
        _registry->folderMan().whitelistFolderPath(sub);
        QCOMPARE(folder->journalDb().getSelectiveSyncList(SyncJournalDb::SelectiveSyncWhiteList, &ok),
            QStringList{"sub/"});
        // Black-listing moves the entry: it leaves the white list as it enters the black one, so a
        // path is never on both.
        _registry->folderMan().blacklistFolderPath(sub);
        QCOMPARE(folder->journalDb().getSelectiveSyncList(SyncJournalDb::SelectiveSyncWhiteList, &ok),
            QStringList{});
        QCOMPARE(folder->journalDb().getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok),
            QStringList{"sub/"});
        // A path in no folder changes nothing.
        _registry->folderMan().blacklistFolderPath(scenario.localRoot() + QStringLiteral("elsewhere"));
    }

    void ignoreHiddenFiles()
    {
        QVERIFY(!_registry->folderMan().ignoreHiddenFiles());
        FolderScenario scenario;
        QVERIFY(scenario.isValid());
        auto *a = scenario.addFolder(scenario.definition(QStringLiteral("A")));
        auto *b = scenario.addFolder(scenario.definition(QStringLiteral("B")));
        // One call on the registry has to reach all registered folders, and the saved settings as
        // well.
        _registry->folderMan().setIgnoreHiddenFiles(true);
        QVERIFY(_registry->folderMan().ignoreHiddenFiles());
        QVERIFY(a->ignoreHiddenFiles() && b->ignoreHiddenFiles());
        // Read back from the settings and not from the folder object, to show that the value has
        // been stored and would survive a restart.
        QVERIFY(_registry->config()
                    .userSettings()
                    ->value(QStringLiteral("Accounts/%1/Folders/B/ignoreHiddenFiles")
                                .arg(scenario.accountState()->account()->id()))
                    .toBool());
    }

    void unsupportedConfiguration_data()
    {
        QTest::addColumn<QStringList>("journals");
        QTest::addColumn<bool>("supported");
        QTest::newRow("one journal") << QStringList{".sync_aaaaaaaaaaaa.db"} << true;
        // The journal name comes in two forms, ".sync_" and "._sync_". One file of each already
        // makes two journals, which means two accounts in one directory.
        QTest::newRow("two journals of two forms")
            << QStringList{".sync_aaaaaaaaaaaa.db", "._sync_bbbbbbbbbbbb.db"} << false;
        // A journal's side file ending in "-wal" and a name without the leading dot are both
        // ignored, so this directory counts as having no journal at all.
        QTest::newRow("other files do not count") << QStringList{".sync_a.db-wal", "sync_b.db"} << true;
    }

    void unsupportedConfiguration()
    {
        QFETCH(QStringList, journals);
        QFETCH(bool, supported);
        // The check only looks at the files in a directory, so no sync folder has to be registered
        // for it.
        QTemporaryDir dir;
        for (const auto &name : journals)
            QVERIFY(writeFile(dir.filePath(name), "db"));
        const auto result = _registry->folderMan().unsupportedConfiguration(dir.path());
        QCOMPARE(bool(result), supported);
        if (!supported) {
            QVERIFY(result.error().startsWith(
                QStringLiteral("The folder %1 is linked to multiple accounts.").arg(dir.path())));
            // The message names the directory three times, once in the sentence checked above and
            // twice more in what follows.
            QCOMPARE(result.error().count(dir.path()), 3);
        }
    }

    void trayOverallStatus_data()
    {
        QTest::addColumn<QList<FolderState>>("folders");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("conflicts");

        using S = SyncResult;
        QTest::newRow("no folders") << QList<FolderState>{} << int(S::Undefined) << false;
        // A single folder is judged differently from an empty list: its undefined state is shown
        // as an error, whereas no folders at all give an undefined one.
        QTest::newRow("one undefined folder") << QList<FolderState>{{S::Undefined}} << int(S::Error) << false;
        // A problem is not passed on as a status of its own; the tray shows success, and
        // unresolved conflicts travel in the separate flag.
        QTest::newRow("one folder with a problem")
            << QList<FolderState>{{S::Problem}} << int(S::Success) << false;
        QTest::newRow("one paused folder with a conflict")
            << QList<FolderState>{{S::Success, true, true}} << int(S::Paused) << true;
        // With several folders the most pressing state wins. The rows from here on show running
        // before success, paused before success and error before paused, with a requested abort
        // counted as paused.
        QTest::newRow("success and running")
            << QList<FolderState>{{S::Success}, {S::SyncRunning}} << int(S::SyncRunning) << false;
        QTest::newRow("success and paused")
            << QList<FolderState>{{S::Success}, {S::Success, true}} << int(S::Paused) << false;
        QTest::newRow("paused and error")
            << QList<FolderState>{{S::Paused}, {S::Error}} << int(S::Error) << false;
        QTest::newRow("abort requested and success")
            << QList<FolderState>{{S::SyncAbortRequested}, {S::Success}} << int(S::Paused) << false;
        QTest::newRow("only not started")
            << QList<FolderState>{{S::NotYetStarted}, {S::NotYetStarted}} << int(S::Undefined) << false;
        // The order of the list matters for the conflict flag: conflicts are gathered only up to
        // the first folder in error. The last row has them the other way round and keeps the flag,
        // and it also shows that a setup error is reported as a plain error.
        QTest::newRow("error first hides the next folder's conflict")
            << QList<FolderState>{{S::Error}, {S::Success, false, true}} << int(S::Error) << false;
        QTest::newRow("a conflict before the error counts")
            << QList<FolderState>{{S::Success, false, true}, {S::SetupError}} << int(S::Error) << true;
    }

    // The tray icon's status and conflict flag from the folders' states.
    void trayOverallStatus()
    {
        QFETCH(QList<FolderState>, folders);
        QFETCH(int, status);
        QFETCH(bool, conflicts);

        FolderScenario scenario;
        QVERIFY(scenario.isValid());
        QList<Folder *> list;
        for (int i = 0; i < folders.size(); ++i) {
            auto *folder = scenario.addFolder(scenario.definition(QStringLiteral("F%1").arg(i)));
            // Emitting the engine's own signal makes the folder take note of a conflict as it
            // would during a run, without needing one.
            if (folders[i].conflict)
                emit folder->syncEngine().itemCompleted(
                    conflictItem(QStringLiteral("c.txt")), ErrorCategory::NoError);
            folder->setSyncPaused(folders[i].paused);
            // The wanted status is set last, so that neither the conflict nor the pausing before
            // it can replace it.
            folder->setSyncState(folders[i].status);
            list << folder;
        }

        // The outputs start with values that would stand out: no row expects SetupError, so a
        // status that was never written fails the test.
        SyncResult::Status overall = SyncResult::SetupError;
        bool unresolved = true;
        const ProgressInfo *progress = nullptr;
        FolderMan::trayOverallStatus(list, &overall, &unresolved, &progress);
        QCOMPARE(int(overall), status);
        QCOMPARE(unresolved, conflicts);
        // Only a single folder hands out its progress.
        QCOMPARE(progress, list.size() == 1 ? &list.first()->syncEngine().progressInfo() : nullptr);
    }

    // "progress" is a small script for tooltip(): empty means no progress object and "discovery"
    // one that is still discovering. Otherwise it holds a word and four numbers: files, size of
    // each, completed, in transfer. The word "tick" adds one estimate step, "files" does not.
    void tooltip_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("conflicts");
        QTest::addColumn<bool>("paused");
        QTest::addColumn<QString>("progress");
        QTest::addColumn<QString>("text");

        using S = SyncResult;
        // Formatted by the same helper as the tooltip, so the rows do not depend on how sizes are
        // written.
        const QString size = Utility::octetsToString(2000);
        QTest::newRow("undefined") << int(S::Undefined) << false << false << ""
                                   << "Undefined state.";
        QTest::newRow("not started") << int(S::NotYetStarted) << false << false << ""
                                     << "Waiting to start syncing.";
        QTest::newRow("preparing") << int(S::SyncPrepare) << false << false << ""
                                   << "Preparing for sync.";
        QTest::newRow("running without progress") << int(S::SyncRunning) << false << false << ""
                                                  << "Sync is running.";
        QTest::newRow("running, still discovering") << int(S::SyncRunning) << false << false << "discovery"
                                                    << "Sync is running.";
        // Five files are counted and completed and two more are in transfer, so the current number
        // is 5 + 2 = 7. The total is raised to match it, as "7 of 5" would make no sense.
        QTest::newRow("files, more current than counted, untrusted")
            << int(S::SyncRunning) << false << false << "files 5 0 5 2"
            << "Syncing 7 of 7";
        // The files have size 0, so the text counts files and not bytes: 2 completed and 1 in
        // transfer make the third of 10.
        QTest::newRow("files, trusted, nothing estimated")
            << int(S::SyncRunning) << false << false << "files 10 0 2 1"
            << "Syncing 3 of 10 (A few seconds left)";
        QTest::newRow("bytes, untrusted") << int(S::SyncRunning) << false << false << "files 1 2000 1 0"
                                          << "Syncing " + size;
        // Half of the 2000 bytes are transferred, yet the text names the full size, so the number
        // shown is the total and not what has been done.
        QTest::newRow("bytes, trusted, nothing estimated")
            << int(S::SyncRunning) << false << false << "files 1 2000 0 1"
            << "Syncing " + size + " (A few seconds left)";
        // The same transfer as in the row above, but after one estimate step: the vague remaining
        // time gives way to a computed one, formatted by the helper from the value 1000.
        QTest::newRow("bytes, trusted estimate")
            << int(S::SyncRunning) << false << false << "tick 1 2000 0 1"
            << "Syncing " + size + " (" + Utility::durationToDescriptiveString1(1000) + " left)";
        QTest::newRow("cancelled") << int(S::SyncAbortRequested) << false << false << ""
                                   << "Sync request was cancelled.";
        QTest::newRow("success") << int(S::Success) << false << false << ""
                                 << "Last sync was successful.";
        QTest::newRow("problem with conflicts") << int(S::Problem) << true << false << ""
                                                << "Sync finished with unresolved conflicts.";
        QTest::newRow("error has no text") << int(S::Error) << false << false << ""
                                           << "";
        // The note about pausing is appended to whatever the status gives. An error gives no text,
        // so the result starts with a blank.
        QTest::newRow("error while paused") << int(S::Error) << false << true << ""
                                            << " (Sync is paused)";
        QTest::newRow("setup error") << int(S::SetupError) << false << false << ""
                                     << "Setup error.";
        // The status and the paused flag are separate inputs and are not checked against each
        // other, so the pause is mentioned twice.
        QTest::newRow("paused and paused") << int(S::Paused) << false << true << ""
                                           << "Sync is paused. (Sync is paused)";
    }

    void tooltip()
    {
        QFETCH(int, status);
        QFETCH(bool, conflicts);
        QFETCH(bool, paused);
        QFETCH(QString, progress);
        QFETCH(QString, text);

        // Stays null for an empty script, so the tooltip function is also tried without any
        // progress.
        std::unique_ptr<ProgressInfo> info;
        if (progress == QLatin1String("discovery")) {
            info = std::make_unique<ProgressInfo>();
            info->_status = ProgressInfo::Discovery;
        } else if (!progress.isEmpty()) {
            // The first part is the word, the other four are the arguments of propagation() in the
            // same order: "files 10 0 2 1" gives 10 files of size 0, 2 completed, 1 in transfer,
            // no tick.
            const auto parts = progress.split(QLatin1Char(' '));
            info = propagation(parts[1].toInt(), parts[2].toLongLong(), parts[3].toInt(), parts[4].toInt(),
                parts[0] == QLatin1String("tick"));
        }
        QCOMPARE(
            FolderMan::trayTooltipStatusString(SyncResult::Status(status), conflicts, paused, info.get()),
            text);
    }
};

QTEST_MAIN(TestFolderMan)
#include "testfolderman.moc"
